// Skin information, CPU skinning, and conversion to blended meshes whose subsets
// skin exactly as the CPU does.
#include <com_object.h>
#include <d3dx9mesh.h>

#include <gtest/gtest.h>

#include "mesh_fixtures.h"

namespace ks::test {
namespace {

// Checks skin information and the two conversions to blended meshes against one shared fixture, a
// six-face strip whose weights on each vertex sum to one. The conversion tests first skin the
// strip's vertices with UpdateSkinnedMesh under a pose, then convert the mesh and blend its
// vertices again in BlendOnDevice, using the matrices the bone combination table names. The vertex
// remap leads from a converted vertex back to the CPU result it must match. The other tests cover
// the skin's own bookkeeping: influences, limits, cached counts, cloning and remapping.
class SkinTest : public FakeDeviceTest {};

// Field order and size must match kPosNormal, position then normal, because arrays of this struct
// are used directly as vertex data for meshes and for UpdateSkinnedMesh.
struct PosNormal {
  float x, y, z, nx, ny, nz;
};
constexpr DWORD kPosNormal = D3DFVF_XYZ | D3DFVF_NORMAL;

// A strip of 6 faces over 8 vertices (pairs along x), skinned by 5 bones so that
// faces need different bone sets; vertex 7 has three influences.
void MakeSkinnedStrip(IDirect3DDevice9* device, ID3DXMesh** mesh, ID3DXSkinInfo** skin) {
  // Vertex 2i lies at (i, 0, 0) and vertex 2i + 1 at (i, 1, 0), so quad q uses vertices 2q to 2q +
  // 3. Quad 1, for example, becomes faces (2, 3, 5) and (2, 5, 4).
  std::vector<PosNormal> vertices;
  for (int i = 0; i < 4; ++i) {
    vertices.push_back({float(i), 0, 0, 0, 0, -1});
    vertices.push_back({float(i), 1, 0, 0, 0, -1});
  }
  std::vector<uint32_t> indices;
  for (uint32_t q = 0; q < 3; ++q)
    for (uint32_t k : {0u, 1u, 3u, 0u, 3u, 2u}) indices.push_back(q * 2 + k);
  // ASSERT macros return from the enclosing function, which therefore has to be void; that is why
  // the mesh and skin come back through pointers. A failure here ends only this helper, not the
  // test that called it.
  ASSERT_EQ(D3DXCreateMeshFVF(6, 8, D3DXMESH_MANAGED, kPosNormal, device, mesh), D3D_OK);
  // The middle quad has attribute 1 and splits the faces of attribute 0 into two separate runs, so
  // a conversion has to regroup faces and the face remap is not trivially the identity.
  Fill(*mesh, vertices, indices, {0, 0, 1, 1, 0, 0});
  ASSERT_EQ(D3DXCreateSkinInfoFVF(8, kPosNormal, 5, skin), D3D_OK);
  const DWORD v0[] = {0, 1, 2, 3};
  const float w0[] = {1.0f, 1.0f, 0.5f, 0.5f};
  const DWORD v1[] = {2, 3, 4, 5};
  const float w1[] = {0.5f, 0.5f, 1.0f, 0.25f};
  const DWORD v2[] = {5, 6};
  const float w2[] = {0.75f, 1.0f};
  const DWORD v3[] = {7};
  const float w3[] = {0.5f};
  const DWORD v4[] = {7};
  const float w4[] = {0.25f};
  ASSERT_EQ((*skin)->SetBoneInfluence(0, 4, v0, w0), D3D_OK);
  ASSERT_EQ((*skin)->SetBoneInfluence(1, 4, v1, w1), D3D_OK);
  ASSERT_EQ((*skin)->SetBoneInfluence(2, 2, v2, w2), D3D_OK);
  ASSERT_EQ((*skin)->SetBoneInfluence(3, 1, v3, w3), D3D_OK);
  ASSERT_EQ((*skin)->SetBoneInfluence(4, 1, v4, w4), D3D_OK);
  // Setting bone 2 a second time replaces its list instead of adding to it, so the bone ends with
  // three influences, not five. The added 0.25 brings vertex 7 to 0.25 + 0.5 + 0.25 = 1 over bones
  // 2, 3 and 4.
  const DWORD v2b[] = {5, 6, 7};
  const float w2b[] = {0.75f, 1.0f, 0.25f};
  ASSERT_EQ((*skin)->SetBoneInfluence(2, 3, v2b, w2b), D3D_OK);
}

// Bone matrices that move each bone differently.
std::vector<D3DXMATRIX> Pose(DWORD bones) {
  std::vector<D3DXMATRIX> pose(bones);
  for (DWORD b = 0; b < bones; ++b) {
    D3DXMATRIX r, t;
    D3DXMatrixRotationZ(&r, 0.3f * (b + 1));
    D3DXMatrixTranslation(&t, float(b), float(b * b), 1.0f);
    // With row vectors the left factor applies first: the bone rotates about the origin, then
    // moves. Bone 2 turns by 0.9 radians and shifts by (2, 4, 1). Even bone 0 is not the identity,
    // so a vertex left unskinned shows up as a mismatch.
    pose[b] = r * t;
  }
  return pose;
}

TEST_F(SkinTest, BonesInfluencesAndLimits) {
  Ref<ID3DXMesh> mesh;
  Ref<ID3DXSkinInfo> skin;
  MakeSkinnedStrip(device_, &mesh.p, &skin.p);
  EXPECT_EQ(skin->GetNumBones(), 5u);
  EXPECT_EQ(skin->GetBoneName(0), nullptr);
  ASSERT_EQ(skin->SetBoneName(1, "Forearm"), D3D_OK);
  EXPECT_STREQ(skin->GetBoneName(1), "Forearm");
  EXPECT_TRUE(D3DXMatrixIsIdentity(skin->GetBoneOffsetMatrix(4)));
  D3DXMATRIX offset;
  D3DXMatrixTranslation(&offset, 1, 2, 3);
  ASSERT_EQ(skin->SetBoneOffsetMatrix(4, &offset), D3D_OK);
  EXPECT_EQ(*skin->GetBoneOffsetMatrix(4), offset);
  EXPECT_EQ(skin->GetBoneOffsetMatrix(5), nullptr);

  EXPECT_EQ(skin->GetNumBoneInfluences(2), 3u);
  DWORD vertices[3];
  float weights[3];
  ASSERT_EQ(skin->GetBoneInfluence(2, vertices, weights), D3D_OK);
  EXPECT_EQ(vertices[2], 7u);
  EXPECT_EQ(weights[0], 0.75f);
  DWORD index = 0;
  // The index is a position in the bone's own list, not a vertex number: bone 1 holds vertices 2,
  // 3, 4, 5, so vertex 4 is at position 2.
  ASSERT_EQ(skin->FindBoneVertexInfluenceIndex(1, 4, &index), D3D_OK);
  EXPECT_EQ(index, 2u);

  DWORD most = 0;
  ASSERT_EQ(skin->GetMaxVertexInfluences(&most), D3D_OK);
  EXPECT_EQ(most, 3u);  // vertex 7: bones 2, 3, 4
  Ref<IDirect3DIndexBuffer9> ib;
  ASSERT_EQ(mesh->GetIndexBuffer(&ib), D3D_OK);
  ASSERT_EQ(skin->GetMaxFaceInfluences(ib, 6, &most), D3D_OK);
  EXPECT_EQ(most, 4u);  // the last quad: vertices 4..7 use bones 1..4
  EXPECT_EQ(skin->GetMaxFaceInfluences(ib, 7, &most), D3DERR_INVALIDCALL);  // more faces than the buffer holds
  // Asked again once the influences or the faces changed, the skin counts anew: it
  // answers what a fresh copy of it counts.
  auto freshCount = [&](IDirect3DIndexBuffer9* buffer) {
    // The copy has not counted anything for this buffer yet, so it cannot repeat a stale answer of
    // the original. It must also carry over the minimum influence, or the comparison at 0.3 below
    // would fail.
    Ref<ID3DXSkinInfo> copy;
    EXPECT_EQ(skin->Clone(&copy.p), D3D_OK);
    DWORD n = 0;
    EXPECT_EQ(copy->GetMaxFaceInfluences(buffer, 6, &n), D3D_OK);
    return n;
  };
  // Counting once with the old settings gives the skin an answer it could wrongly reuse after the
  // threshold changes.
  ASSERT_EQ(skin->GetMaxFaceInfluences(ib, 6, &most), D3D_OK);
  EXPECT_EQ(most, 4u);
  skin->SetMinBoneInfluence(0.3f);
  ASSERT_EQ(skin->GetMaxFaceInfluences(ib, 6, &most), D3D_OK);
  EXPECT_EQ(most, freshCount(ib));
  // At 0.3, vertex 5 loses bone 1 and vertex 7 keeps only bone 3. Face (4, 5, 7) then needs bones
  // 1, 2 and 3, one fewer than before.
  EXPECT_EQ(most, 3u);
  skin->SetMinBoneInfluence(0.0f);
  void* indexData = nullptr;
  ASSERT_EQ(ib->Lock(0, 0, &indexData, 0), D3D_OK);
  // The strip was created without D3DXMESH_32BIT, so its indices are 16-bit, and 6 faces take 18
  // of them. Vertices 0 to 2 use just bones 0 and 1, so the count has to fall below the earlier 4
  // although the buffer is the same object.
  for (int i = 0; i < 18; ++i) static_cast<WORD*>(indexData)[i] = static_cast<WORD>(i % 3);  // every face on vertices 0..2
  ib->Unlock();
  ASSERT_EQ(skin->GetMaxFaceInfluences(ib, 6, &most), D3D_OK);
  EXPECT_EQ(most, freshCount(ib));
  EXPECT_LT(most, 4u);
  skin->SetMinBoneInfluence(0.3f);
  ASSERT_EQ(skin->GetMaxVertexInfluences(&most), D3D_OK);
  EXPECT_EQ(most, 2u);  // weights below 0.3 no longer count
  skin->SetMinBoneInfluence(0.0f);

  const DWORD outside[] = {8};
  const float one[] = {1};
  EXPECT_EQ(skin->SetBoneInfluence(0, 1, outside, one), D3DERR_INVALIDCALL);
  // vertices[0] still holds 5 from the query of bone 2, a valid vertex, so the call can only be
  // refused for the bone number: 5 is one past the last bone.
  EXPECT_EQ(skin->SetBoneInfluence(5, 1, vertices, one), D3DERR_INVALIDCALL);
  ID3DXSkinInfo* none = nullptr;
  EXPECT_EQ(D3DXCreateSkinInfoFVF(8, kPosNormal, 0xFFFFFFFFu, &none), D3DERR_INVALIDCALL);
}

TEST_F(SkinTest, UpdateSkinnedMeshBlendsPositionsAndNormals) {
  Ref<ID3DXSkinInfo> skin;
  ASSERT_EQ(D3DXCreateSkinInfoFVF(3, kPosNormal, 2, &skin), D3D_OK);
  const DWORD v0[] = {0, 1};
  const float w0[] = {0.5f, 1.0f};
  const DWORD v1[] = {0};
  const float w1[] = {0.5f};
  skin->SetBoneInfluence(0, 2, v0, w0);
  skin->SetBoneInfluence(1, 1, v1, w1);
  D3DXMATRIX bones[2];
  D3DXMatrixTranslation(&bones[0], 1, 0, 0);
  D3DXMATRIX rotation, translation;
  D3DXMatrixRotationZ(&rotation, D3DX_PI / 2);
  D3DXMatrixTranslation(&translation, 0, 2, 0);
  // Rotation comes first, so bone 1 takes (1, 0, 0) to (0, 1, 0) and then to (0, 3, 0). In the
  // opposite order the translation would be rotated as well.
  bones[1] = rotation * translation;
  const PosNormal source[3] = {{1, 0, 0, 1, 0, 0}, {0, 1, 0, 0, 1, 0}, {5, 5, 5, 0, 0, 1}};
  PosNormal skinned[3];
  // The null argument stands for the optional inverse-transpose matrices, so normals are turned by
  // the bone matrices themselves. Translation must not reach them: bone 0 leaves the normal (1, 0,
  // 0) as it is.
  ASSERT_EQ(skin->UpdateSkinnedMesh(bones, nullptr, source, skinned), D3D_OK);
  // Vertex 0: half of (2, 0, 0) plus half of the rotated (0, 1, 0) moved up by 2.
  EXPECT_NEAR(skinned[0].x, 1.0f, 1e-5f);
  EXPECT_NEAR(skinned[0].y, 1.5f, 1e-5f);
  EXPECT_NEAR(skinned[0].z, 0.0f, 1e-5f);
  // Its normal: (1,0,0) and (0,1,0) averaged, renormalised.
  EXPECT_NEAR(skinned[0].nx, std::sqrt(0.5f), 1e-5f);
  EXPECT_NEAR(skinned[0].ny, std::sqrt(0.5f), 1e-5f);
  EXPECT_NEAR(skinned[1].x, 1.0f, 1e-5f);
  EXPECT_NEAR(skinned[1].y, 1.0f, 1e-5f);
  // No bone: unchanged.
  EXPECT_EQ(skinned[2].x, 5.0f);
  EXPECT_EQ(skinned[2].nz, 1.0f);
  // In place gives the same.
  PosNormal inPlace[3] = {source[0], source[1], source[2]};
  ASSERT_EQ(skin->UpdateSkinnedMesh(bones, nullptr, inPlace, inPlace), D3D_OK);
  // A bytewise comparison works because the struct is all floats with no padding. It demands
  // identical results, not merely close ones, when source and destination are the same array.
  EXPECT_EQ(std::memcmp(inPlace, skinned, sizeof(skinned)), 0);
}

// What a fixed-function device computes for one blended vertex: `weights` explicit
// weights, the last matrix taking one minus their sum.
D3DXVECTOR3 BlendOnDevice(const D3DXVECTOR3& p, const float* weights, int explicitWeights,
                          const std::vector<const D3DXMATRIX*>& matrices) {
  D3DXVECTOR3 sum(0, 0, 0);
  float rest = 1.0f;
  // The loop makes explicitWeights + 1 passes, so `matrices` needs at least that many entries.
  // Weights 0.25 and 0.5 leave 0.25 for the third matrix; with no explicit weights the single
  // matrix gets the full 1.
  for (int i = 0; i <= explicitWeights; ++i) {
    const float w = i < explicitWeights ? weights[i] : rest;
    if (i < explicitWeights) rest -= w;
    if (w == 0.0f) continue;
    D3DXVECTOR3 t;
    D3DXVec3TransformCoord(&t, &p, matrices[i]);
    sum += t * w;
  }
  return sum;
}

TEST_F(SkinTest, IndexedBlendedSubsetsSkinLikeTheCpu) {
  Ref<ID3DXMesh> mesh;
  Ref<ID3DXSkinInfo> skin;
  MakeSkinnedStrip(device_, &mesh.p, &skin.p);
  const std::vector<D3DXMATRIX> pose = Pose(5);
  // Skinned in place from a copy of the strip's vertices, so the mesh itself stays in its rest
  // position for the conversions below.
  std::vector<PosNormal> expected = Vertices<PosNormal>(mesh);
  ASSERT_EQ(skin->UpdateSkinnedMesh(pose.data(), nullptr, expected.data(), expected.data()), D3D_OK);

  // Attribute 0 needs all five bones, 0 and 1 in the first quad and 1 to 4 in the last. A palette
  // of 4 therefore forces it into several subsets, while one of 5 is just large enough and 64
  // leaves slots unused.
  for (DWORD palette : {4u, 5u, 64u}) {
    SCOPED_TRACE(palette);
    Ref<ID3DXMesh> blended;
    Ref<ID3DXBuffer> table, vertexRemap;
    DWORD maxInfluences = 0, combinations = 0;
    std::vector<DWORD> faceRemap(6);
    ASSERT_EQ(skin->ConvertToIndexedBlendedMesh(mesh, D3DXMESHOPT_VERTEXCACHE | D3DXMESH_MANAGED, palette, nullptr,
                                                nullptr, faceRemap.data(), &vertexRemap, &maxInfluences,
                                                &combinations, &table, &blended),
              D3D_OK);
    EXPECT_EQ(maxInfluences, 3u);
    EXPECT_EQ(blended->GetFVF(), D3DFVF_XYZB3 | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_NORMAL);
    // The optimisation flag passed along with D3DXMESH_MANAGED steers the conversion only and must
    // not show up among the new mesh's options.
    EXPECT_EQ(blended->GetOptions(), D3DXMESH_MANAGED);
    EXPECT_EQ(blended->GetNumFaces(), 6u);
    // Attribute 0 (4 faces) and attribute 1 (2 faces) never share a subset; a large
    // palette needs one subset per attribute.
    if (palette == 64) {
      EXPECT_EQ(combinations, 2u);
    }
    EXPECT_GE(combinations, 2u);
    // The buffer holds the records and their bone id arrays together. Each record is given a full
    // palette of 4-byte ids, including slots it does not use.
    ASSERT_EQ(table->GetBufferSize(), combinations * (sizeof(D3DXBONECOMBINATION) + palette * 4));
    const auto* records = static_cast<const D3DXBONECOMBINATION*>(table->GetBufferPointer());
    const std::vector<DWORD> ids = Attributes(blended);
    const std::vector<uint32_t> idx = Indices(blended);
    const DWORD* remap = static_cast<const DWORD*>(vertexRemap->GetBufferPointer());
    const std::vector<DWORD> oldIds = {0, 0, 1, 1, 0, 0};
    // Mirrors the FVF checked above: of the three blend values the last is the four packed index
    // bytes, which leaves two stored weights. The third influence gets one minus their sum. w0 and
    // w1 stay adjacent because BlendOnDevice is handed the address of w0.
    struct Blended {
      float x, y, z, w0, w1;
      BYTE index[4];
      float nx, ny, nz;
    };
    const std::vector<Blended> vertices = Vertices<Blended>(blended);
    DWORD faces = 0;
    for (DWORD c = 0; c < combinations; ++c) {
      const D3DXBONECOMBINATION& r = records[c];
      // Each subset must begin where the previous one ended. Together with the total of 6 after
      // the loop, this shows that the subsets cover the faces without gaps or overlaps.
      EXPECT_EQ(r.FaceStart, faces);
      faces += r.FaceCount;
      for (DWORD f = r.FaceStart; f < r.FaceStart + r.FaceCount; ++f) {
        EXPECT_EQ(ids[f], c);  // attribute id i = combination i
        EXPECT_EQ(r.AttribId, oldIds[faceRemap[f]]);
        for (int k = 0; k < 3; ++k) {
          const uint32_t v = idx[f * 3 + k];
          ASSERT_GE(v, r.VertexStart);
          ASSERT_LT(v, r.VertexStart + r.VertexCount);
          const Blended& b = vertices[v];
          std::vector<const D3DXMATRIX*> matrices;
          for (int j = 0; j < 3; ++j) {
            // Checked for all three influences, even those of zero weight, because the index is
            // used to read BoneId, which has `palette` entries.
            ASSERT_LT(b.index[j], palette);
            const DWORD bone = r.BoneId[b.index[j]];
            // UINT32_MAX marks an unused slot. Bone 0's matrix merely fills the place;
            // BlendOnDevice skips zero weights, so it affects the position only if a vertex
            // wrongly gives that slot weight.
            matrices.push_back(bone == UINT32_MAX ? &pose[0] : &pose[bone]);
          }
          const D3DXVECTOR3 p = BlendOnDevice({b.x, b.y, b.z}, &b.w0, 2, matrices);
          // remap[v] is the original vertex behind new vertex v. Several new vertices may share
          // one original, since a vertex used by two subsets can need different palette indices in
          // each.
          const PosNormal& want = expected[remap[v]];
          EXPECT_NEAR(p.x, want.x, 1e-4f);
          EXPECT_NEAR(p.y, want.y, 1e-4f);
          EXPECT_NEAR(p.z, want.z, 1e-4f);
        }
      }
      DWORD used = 0;
      for (DWORD j = 0; j < palette; ++j) used += r.BoneId[j] != UINT32_MAX;
      EXPECT_LE(used, palette);
    }
    EXPECT_EQ(faces, 6u);
    // The subsets come out in the cache order the mesh optimisation keeps, with
    // vertices numbered by first use: optimising a copy (ordered afresh) moves
    // nothing, and neither does optimising the blended mesh itself.
    Ref<ID3DXMesh> copy;
    ASSERT_EQ(blended->CloneMeshFVF(D3DXMESH_MANAGED, blended->GetFVF(), device_, &copy.p), D3D_OK);
    for (ID3DXMesh* optimised : {copy.p, blended.p}) {
      std::vector<DWORD> again(6);
      ASSERT_EQ(optimised->OptimizeInplace(D3DXMESHOPT_VERTEXCACHE, nullptr, nullptr, again.data(), nullptr), D3D_OK);
      for (DWORD f = 0; f < 6; ++f) EXPECT_EQ(again[f], f);
      // The face remap alone would not reveal renumbered vertices, so the indices are also
      // compared with those read before optimising.
      EXPECT_EQ(Indices(optimised), idx);
    }
  }
  // A face with four bones cannot fit a palette of three.
  Ref<ID3DXMesh> blended;
  EXPECT_EQ(skin->ConvertToIndexedBlendedMesh(mesh, D3DXMESH_MANAGED, 3, nullptr, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, &blended),
            D3DERR_INVALIDCALL);
}

TEST_F(SkinTest, NonIndexedSubsetsUseMatrixSlotsInBoneOrder) {
  Ref<ID3DXMesh> mesh;
  Ref<ID3DXSkinInfo> skin;
  MakeSkinnedStrip(device_, &mesh.p, &skin.p);
  const std::vector<D3DXMATRIX> pose = Pose(5);
  std::vector<PosNormal> expected = Vertices<PosNormal>(mesh);
  ASSERT_EQ(skin->UpdateSkinnedMesh(pose.data(), nullptr, expected.data(), expected.data()), D3D_OK);

  Ref<ID3DXMesh> blended;
  Ref<ID3DXBuffer> table, vertexRemap;
  DWORD maxFaceInfluences = 0, combinations = 0;
  // One entry per face edge: 6 faces times 3.
  std::vector<DWORD> adjacency(18), adjacencyOut(18);
  ASSERT_EQ(mesh->GenerateAdjacency(0.0f, adjacency.data()), D3D_OK);
  ASSERT_EQ(skin->ConvertToBlendedMesh(mesh, D3DXMESH_MANAGED, adjacency.data(), adjacencyOut.data(), nullptr,
                                       &vertexRemap, &maxFaceInfluences, &combinations, &table, &blended),
            D3D_OK);
  EXPECT_EQ(maxFaceInfluences, 4u);
  // Without palette indices all three blend values are weights, and with the implied last one they
  // serve the four matrices that the widest face needs.
  EXPECT_EQ(blended->GetFVF(), D3DFVF_XYZB3 | D3DFVF_NORMAL);
  ExpectAdjacencyConsistent(blended, adjacencyOut);
  const auto* records = static_cast<const D3DXBONECOMBINATION*>(table->GetBufferPointer());
  const std::vector<uint32_t> idx = Indices(blended);
  const DWORD* remap = static_cast<const DWORD*>(vertexRemap->GetBufferPointer());
  // Weight j belongs to matrix slot j of the subset, so no indices are stored and a vertex has to
  // keep a weight, possibly zero, for the subset's other bones too.
  struct Blended {
    float x, y, z, w[3], nx, ny, nz;
  };
  const std::vector<Blended> vertices = Vertices<Blended>(blended);
  for (DWORD c = 0; c < combinations; ++c) {
    const D3DXBONECOMBINATION& r = records[c];
    // As drawn: matrices 0..last set from the bone ids, blend over last + 1.
    int last = -1;
    // The highest used slot decides how many weights are read. A subset with bones in slots 0 and
    // 1 has last = 1: w[0] is explicit and matrix 1 takes the rest.
    std::vector<const D3DXMATRIX*> matrices;
    for (DWORD j = 0; j < maxFaceInfluences; ++j) {
      if (r.BoneId[j] != UINT32_MAX) last = static_cast<int>(j);
      matrices.push_back(r.BoneId[j] == UINT32_MAX ? &pose[0] : &pose[r.BoneId[j]]);
    }
    // With last at -1, BlendOnDevice would make no pass and return the origin for every vertex.
    ASSERT_GE(last, 0);
    for (DWORD f = r.FaceStart; f < r.FaceStart + r.FaceCount; ++f)
      for (int k = 0; k < 3; ++k) {
        const Blended& b = vertices[idx[f * 3 + k]];
        const D3DXVECTOR3 p = BlendOnDevice({b.x, b.y, b.z}, b.w, last, matrices);
        const PosNormal& want = expected[remap[idx[f * 3 + k]]];
        EXPECT_NEAR(p.x, want.x, 1e-4f);
        EXPECT_NEAR(p.y, want.y, 1e-4f);
      }
  }
}

TEST_F(SkinTest, CloneIsDeepAndRemapFollowsSplitVertices) {
  Ref<ID3DXMesh> mesh;
  Ref<ID3DXSkinInfo> skin;
  MakeSkinnedStrip(device_, &mesh.p, &skin.p);
  skin->SetBoneName(0, "Root");
  Ref<ID3DXSkinInfo> copy;
  ASSERT_EQ(skin->Clone(&copy), D3D_OK);
  skin->SetBoneName(0, "Changed");
  EXPECT_STREQ(copy->GetBoneName(0), "Root");
  EXPECT_EQ(copy->GetNumBoneInfluences(1), 4u);

  // New vertices 0 and 1 both come from old vertex 5; new vertex 2 from old 0.
  DWORD remap[] = {5, 5, 0};
  // Entry n names the old vertex that new vertex n comes from. Bone 1 loses vertices 2, 3 and 4
  // and keeps vertex 5 as new vertices 0 and 1, each with the full 0.25: a split copies the
  // weight, it does not divide it.
  ASSERT_EQ(copy->Remap(3, remap), D3D_OK);
  EXPECT_EQ(copy->GetNumBoneInfluences(0), 1u);  // old vertex 0
  EXPECT_EQ(copy->GetNumBoneInfluences(1), 2u);  // old vertex 5, twice
  // Bone 3 influenced only old vertex 7, which no new vertex comes from, so its list becomes empty
  // while the bone itself remains.
  EXPECT_EQ(copy->GetNumBoneInfluences(3), 0u);
  DWORD vertices[2];
  float weights[2];
  copy->GetBoneInfluence(1, vertices, weights);
  EXPECT_EQ(vertices[0], 0u);
  EXPECT_EQ(vertices[1], 1u);
  EXPECT_EQ(weights[0], 0.25f);
  DWORD bad[] = {9};
  EXPECT_EQ(copy->Remap(1, bad), D3DERR_INVALIDCALL);
}

}  // namespace
}  // namespace ks::test
