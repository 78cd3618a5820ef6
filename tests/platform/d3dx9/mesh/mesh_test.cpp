// The mesh object: creation, vertex formats, cloning, locks, adjacency and drawing.
#include <cmath>
#include <utility>

#include <com_object.h>
#include <d3dx9mesh.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mesh_fixtures.h"

namespace ks::test {
namespace {

using ::testing::HasSubstr;

// Checks the D3DX mesh object by calling it on a fake device and comparing results, buffers and
// recorded draws. Most tests create a mesh, fill its vertices, indices and attribute ids, make the
// call in question and read the outcome back. The fake device lists the draws it receives, and its
// creation failures and vertex index limit can be set by a test. Mesh holders are locals of the
// test body, so they are released before the fixture tears down the device and looks for leaked
// objects.
class MeshTest : public FakeDeviceTest {};

// Takes each format to a declaration and back. The exact bits must return, so the declaration may
// lose nothing that the format said.
TEST_F(MeshTest, VertexFormatsMatchTheirDeclarations) {
  // Sizes are summed by component. XYZB4 with LASTBETA_UBYTE4 is 12 for position, 12 for three
  // float weights and 4 for the packed indices; normal and texture coordinates bring it to 48.
  // TEXCOORDSIZE3(1) widens only the second texture set, from 8 bytes to 12.
  struct Case {
    DWORD fvf;
    UINT size;
  } cases[] = {
      {D3DFVF_XYZ, 12},
      {kPosNormalTex, 32},
      {D3DFVF_XYZRHW | D3DFVF_DIFFUSE, 20},
      {D3DFVF_XYZB4 | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_NORMAL | D3DFVF_TEX1, 12 + 12 + 4 + 12 + 8},
      {D3DFVF_XYZB2 | D3DFVF_NORMAL, 12 + 8 + 12},
      {D3DFVF_XYZ | D3DFVF_TEX2 | D3DFVF_TEXCOORDSIZE3(1), 12 + 8 + 12},
      {D3DFVF_XYZ | D3DFVF_PSIZE | D3DFVF_DIFFUSE | D3DFVF_SPECULAR, 24},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(D3DXGetFVFVertexSize(c.fvf), c.size) << std::hex << c.fvf;
    D3DVERTEXELEMENT9 declaration[MAX_FVF_DECL_SIZE];
    ASSERT_EQ(D3DXDeclaratorFromFVF(c.fvf, declaration), D3D_OK);
    EXPECT_EQ(D3DXGetDeclVertexSize(declaration, 0), c.size);
    DWORD back = 0;
    ASSERT_EQ(D3DXFVFFromDeclarator(declaration, &back), D3D_OK);
    EXPECT_EQ(back, c.fvf);
  }
  D3DVERTEXELEMENT9 declaration[MAX_FVF_DECL_SIZE];
  EXPECT_EQ(D3DXDeclaratorFromFVF(D3DFVF_XYZB5, declaration), D3DERR_INVALIDCALL);  // five weights
  EXPECT_EQ(D3DXDeclaratorFromFVF(0x00000001, declaration), D3DERR_INVALIDCALL);    // reserved bit
}

TEST_F(MeshTest, CreateReportsShapeAndRejectsImpossibleMeshes) {
  Ref<ID3DXMesh> mesh;
  ASSERT_EQ(D3DXCreateMeshFVF(2, 4, D3DXMESH_MANAGED, kPosNormalTex, device_, &mesh), D3D_OK);
  EXPECT_EQ(mesh->GetNumFaces(), 2u);
  EXPECT_EQ(mesh->GetNumVertices(), 4u);
  EXPECT_EQ(mesh->GetFVF(), kPosNormalTex);
  EXPECT_EQ(mesh->GetOptions(), static_cast<DWORD>(D3DXMESH_MANAGED));
  EXPECT_EQ(mesh->GetNumBytesPerVertex(), 32u);
  Ref<IDirect3DDevice9> device;
  ASSERT_EQ(mesh->GetDevice(&device), D3D_OK);
  EXPECT_EQ(device.p, static_cast<IDirect3DDevice9*>(device_));
  Ref<IDirect3DIndexBuffer9> ib;
  ASSERT_EQ(mesh->GetIndexBuffer(&ib), D3D_OK);
  D3DINDEXBUFFER_DESC desc;
  ib->GetDesc(&desc);
  // Without D3DXMESH_32BIT the mesh gets 16-bit indices, and the managed option must reach the
  // buffer's pool.
  EXPECT_EQ(desc.Format, D3DFMT_INDEX16);
  EXPECT_EQ(desc.Pool, D3DPOOL_MANAGED);
  ID3DXMesh* asMesh = nullptr;
  ASSERT_EQ(mesh->QueryInterface(IID_ID3DXMesh, reinterpret_cast<void**>(&asMesh)), S_OK);
  // QueryInterface added a reference that no holder owns; without this release the fixture would
  // report a leak.
  asMesh->Release();

  // Starts as a non-null junk value, so the null check below proves that a failed creation clears
  // the out pointer. It is never dereferenced.
  ID3DXMesh* bad = reinterpret_cast<ID3DXMesh*>(1);
  EXPECT_EQ(D3DXCreateMeshFVF(1, 70000, D3DXMESH_MANAGED, D3DFVF_XYZ, device_, &bad), D3DERR_INVALIDCALL);
  EXPECT_EQ(bad, nullptr);
  EXPECT_THAT(ks::d3dx9::GetLastMeshError(D3DERR_INVALIDCALL), HasSubstr("more than 16-bit indices address (65535)"));
  EXPECT_STREQ(ks::d3dx9::GetLastMeshError(E_OUTOFMEMORY), "") << "a reason explains only its own failure";
  EXPECT_EQ(D3DXCreateMeshFVF(0, 3, D3DXMESH_MANAGED, D3DFVF_XYZ, device_, &bad), D3DERR_INVALIDCALL);
  EXPECT_EQ(D3DXCreateMeshFVF(1, 3, D3DXMESH_MANAGED, D3DFVF_XYZ, nullptr, &bad), D3DERR_INVALIDCALL);
  // Makes the device itself refuse. The test asks only for some failure code, and the flag must be
  // cleared again for the creation that follows.
  device_->failCreation = true;
  EXPECT_TRUE(FAILED(D3DXCreateMeshFVF(1, 3, D3DXMESH_MANAGED, D3DFVF_XYZ, device_, &bad)));
  device_->failCreation = false;
  Ref<ID3DXMesh> wide;
  // The vertex count refused above is accepted once the indices are 32 bits wide.
  ASSERT_EQ(D3DXCreateMeshFVF(1, 70000, D3DXMESH_MANAGED | D3DXMESH_32BIT, D3DFVF_XYZ, device_, &wide), D3D_OK);

  // Limits that remain say which limit was passed.
  struct Refusal {
    DWORD faces, vertices, options, fvf;
    DWORD maxVertexIndex;
    const char* reason;
  };
  // Each row passes one limit while staying within the others. 0x60000000 faces need 12 bytes of
  // indices each, about 19.3 billion. 0x8000000 vertices of 32 bytes make 4294967296 bytes, one
  // more than the limit and exactly 0 if multiplied in 32 bits; the vertex index limit is raised
  // there so that it does not refuse first.
  const Refusal refusals[] = {
      {1, 70000, D3DXMESH_MANAGED | D3DXMESH_32BIT, D3DFVF_XYZ, 0xFFFF, "its MaxVertexIndex is 65535"},
      {0x60000000, 3, D3DXMESH_MANAGED | D3DXMESH_32BIT, D3DFVF_XYZ, 0xFFFFFF,
       "bytes of indices, more than a buffer holds (4294967295)"},
      {1, 0x8000000, D3DXMESH_MANAGED | D3DXMESH_32BIT, D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1, 0xFFFFFFFF,
       "bytes, more than a buffer holds (4294967295)"},
  };
  for (const Refusal& r : refusals) {
    device_->caps.MaxVertexIndex = r.maxVertexIndex;
    // Cleared each round, so that a reason left by an earlier refusal cannot satisfy the check.
    ks::d3dx9::ClearLastMeshError();
    EXPECT_EQ(D3DXCreateMeshFVF(r.faces, r.vertices, r.options, r.fvf, device_, &bad), D3DERR_INVALIDCALL);
    EXPECT_THAT(ks::d3dx9::GetLastMeshError(D3DERR_INVALIDCALL), HasSubstr(r.reason));
  }
  device_->caps.MaxVertexIndex = 0x00FFFFFF;
}

TEST_F(MeshTest, CloneAddsAndDropsComponents) {
  Ref<ID3DXMesh> source;
  ASSERT_EQ(D3DXCreateMeshFVF(1, 3, D3DXMESH_SYSTEMMEM, D3DFVF_XYZ | D3DFVF_TEX1, device_, &source), D3D_OK);
  struct PosTex {
    float x, y, z, u, v;
  };
  // The single face gets id 5 rather than the default 0, so the check on the clone shows that
  // attributes are copied.
  Fill<PosTex>(source, {{1, 2, 3, 0.5f, 0.25f}, {4, 5, 6, 1, 0}, {7, 8, 9, 0, 1}}, {0, 1, 2}, {5});

  Ref<ID3DXMesh> clone;
  const DWORD fvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1;
  // Pool, index width and vertex format all change in one clone, while the indices and ids must
  // come through unchanged.
  ASSERT_EQ(source->CloneMeshFVF(D3DXMESH_MANAGED | D3DXMESH_32BIT, fvf, device_, &clone), D3D_OK);
  EXPECT_EQ(clone->GetFVF(), fvf);
  EXPECT_EQ(clone->GetOptions(), static_cast<DWORD>(D3DXMESH_MANAGED | D3DXMESH_32BIT));
  // Fields follow the fixed order of FVF components: position, normal, diffuse, texture
  // coordinates, 36 bytes in all.
  struct Full {
    float x, y, z, nx, ny, nz;
    DWORD diffuse;
    float u, v;
  };
  const std::vector<Full> out = Vertices<Full>(clone);
  EXPECT_EQ(out[0].x, 1.0f);
  EXPECT_EQ(out[2].z, 9.0f);
  // Components the source lacks get defaults: a zero normal and, below, an opaque white diffuse
  // colour.
  EXPECT_EQ(out[0].nx, 0.0f);
  EXPECT_EQ(out[0].nz, 0.0f);
  EXPECT_EQ(out[1].diffuse, 0xFFFFFFFFu);
  EXPECT_EQ(out[0].u, 0.5f);
  EXPECT_EQ(out[0].v, 0.25f);
  EXPECT_EQ(Indices(clone), (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_EQ(Attributes(clone), (std::vector<DWORD>{5}));

  Ref<ID3DXMesh> positions;
  // The way back: components are dropped and the indices return to 16 bits, with the positions
  // intact.
  ASSERT_EQ(clone->CloneMeshFVF(D3DXMESH_MANAGED, D3DFVF_XYZ, device_, &positions), D3D_OK);
  const auto xyz = Vertices<D3DXVECTOR3>(positions);
  EXPECT_EQ(xyz[1], D3DXVECTOR3(4, 5, 6));
  ID3DXMesh* none = nullptr;
  // Five weights have no declaration, so there is no format to convert to. A plain pointer will
  // do, as no mesh is expected.
  EXPECT_EQ(clone->CloneMeshFVF(D3DXMESH_MANAGED, D3DFVF_XYZB5, device_, &none), D3DERR_INVALIDCALL);
}

TEST_F(MeshTest, AdjacencyJoinsSplitCornersWithinEpsilon) {
  // Two faces of a quad whose shared edge uses separate vertices, one a little off.
  Ref<ID3DXMesh> mesh;
  ASSERT_EQ(D3DXCreateMeshFVF(2, 6, D3DXMESH_MANAGED, D3DFVF_XYZ, device_, &mesh), D3D_OK);
  Fill<D3DXVECTOR3>(mesh, {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 0}, {1, 1.0005f, 0}, {1, 0, 0}},
                    {0, 1, 2, 3, 4, 5});
  std::vector<DWORD> adjacency(6);
  // Vertices 0 and 3 coincide, but 2 and 4 differ by 0.0005 in y. At epsilon 0 only one end of the
  // diagonal is joined, so no edge pairs.
  ASSERT_EQ(mesh->GenerateAdjacency(0.0f, adjacency.data()), D3D_OK);
  EXPECT_EQ(adjacency, (std::vector<DWORD>(6, 0xFFFFFFFFu)));
  // Now 4 counts as 2. Edge 2 of face 0 runs 2 to 0 and edge 0 of face 1 runs 0 to 2, so entry 2
  // names face 1 and entry 3 names face 0.
  ASSERT_EQ(mesh->GenerateAdjacency(0.001f, adjacency.data()), D3D_OK);
  EXPECT_EQ(adjacency, (std::vector<DWORD>{0xFFFFFFFFu, 0xFFFFFFFFu, 1, 0, 0xFFFFFFFFu, 0xFFFFFFFFu}));

  std::vector<DWORD> reps(6);
  // Each vertex maps to one that stands for its place: 3 to 0 and 4 to 2, the rest to themselves.
  // Converting back must restore the same adjacency.
  ASSERT_EQ(mesh->ConvertAdjacencyToPointReps(adjacency.data(), reps.data()), D3D_OK);
  EXPECT_EQ(reps, (std::vector<DWORD>{0, 1, 2, 0, 2, 5}));
  std::vector<DWORD> back(6);
  ASSERT_EQ(mesh->ConvertPointRepsToAdjacency(reps.data(), back.data()), D3D_OK);
  EXPECT_EQ(back, adjacency);
  EXPECT_EQ(mesh->GenerateAdjacency(-1.0f, adjacency.data()), D3DERR_INVALIDCALL);
}

TEST_F(MeshTest, AdjacencyAskedAgainFollowsWhatChanged) {
  // The split quad again: each change of epsilon, positions or faces between two
  // questions shows in the answer.
  Ref<ID3DXMesh> mesh;
  ASSERT_EQ(D3DXCreateMeshFVF(2, 6, D3DXMESH_MANAGED, D3DFVF_XYZ, device_, &mesh), D3D_OK);
  Fill<D3DXVECTOR3>(mesh, {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 0}, {1, 1.0005f, 0}, {1, 0, 0}},
                    {0, 1, 2, 3, 4, 5});
  const std::vector<DWORD> joined{0xFFFFFFFFu, 0xFFFFFFFFu, 1, 0, 0xFFFFFFFFu, 0xFFFFFFFFu};
  const std::vector<DWORD> apart(6, 0xFFFFFFFFu);
  std::vector<DWORD> adjacency(6);
  // Returns a copy, so a later question cannot alter an answer already being compared.
  auto ask = [&](float epsilon) {
    EXPECT_EQ(mesh->GenerateAdjacency(epsilon, adjacency.data()), D3D_OK);
    return adjacency;
  };
  // Asks the same thing twice, then changes epsilon and returns to it. An answer kept from an
  // earlier question must not be given for another epsilon.
  EXPECT_EQ(ask(0.001f), joined);
  EXPECT_EQ(ask(0.001f), joined);
  EXPECT_EQ(ask(0.0f), apart);
  EXPECT_EQ(ask(0.001f), joined);
  // Moves vertex 4, the corner that is slightly off, through an ordinary writing lock, which is
  // all the mesh gets to learn of the change.
  auto moveCorner = [&](float y) {
    D3DXVECTOR3* vertices = nullptr;
    ASSERT_EQ(mesh->LockVertexBuffer(0, reinterpret_cast<void**>(&vertices)), D3D_OK);
    vertices[4].y = y;
    mesh->UnlockVertexBuffer();
  };
  // At y = 1.5 the corner is 0.5 from vertex 2, far beyond the epsilon, so the diagonal comes
  // apart; moving it back must join it again.
  moveCorner(1.5f);
  EXPECT_EQ(ask(0.001f), apart);
  moveCorner(1.0005f);
  EXPECT_EQ(ask(0.001f), joined);
  // WORD is right here because the mesh was created without 32-bit indices. The swap turns 3,4,5
  // into 5,4,3, whose middle edge runs 4 to 3, that is 2 to 0 by place, just as in the first face;
  // only opposite directions pair.
  WORD* indices = nullptr;
  ASSERT_EQ(mesh->LockIndexBuffer(0, reinterpret_cast<void**>(&indices)), D3D_OK);
  std::swap(indices[3], indices[5]);  // the second face turned over: its edge runs the same way as the first's
  mesh->UnlockIndexBuffer();
  EXPECT_EQ(ask(0.001f), apart);
}

TEST_F(MeshTest, NearPositionsAreFoundOnEitherSideOfZeroAndFarOut) {
  // The split quad of the test above, moved to places where points are hashed on
  // negative cells, straddle cell boundaries or lie far from the origin.
  const D3DXVECTOR3 offsets[] = {{-0.5005f, -7.25f, -0.001f}, {-1000.0f, 250.0f, -3.0f}, {0.0004f, -0.0004f, 0.0f},
                                 {-123456.0f, 0.0f, 98304.0f}};
  // The first offset puts the quad across zero, with x from -0.5005 to 0.4995; the third starts
  // within half an epsilon of zero on x and y.
  for (const D3DXVECTOR3& o : offsets) {
    SCOPED_TRACE(testing::Message() << o.x << ", " << o.y << ", " << o.z);
    // Near 123456 neighbouring floats are 1/128 apart, wider than the epsilon. The far quad
    // therefore uses a side of 64 and no gap, so its split corners are equal and must still be
    // found.
    const float step = std::fabs(o.x) > 10000.0f ? 64.0f : 1.0f;  // a quad the floats can still tell apart
    const float off = std::fabs(o.x) > 10000.0f ? 0.0f : 0.0005f;
    Ref<ID3DXMesh> mesh;
    ASSERT_EQ(D3DXCreateMeshFVF(2, 6, D3DXMESH_MANAGED, D3DFVF_XYZ, device_, &mesh), D3D_OK);
    Fill<D3DXVECTOR3>(mesh,
                      {o, o + D3DXVECTOR3(0, step, 0), o + D3DXVECTOR3(step, step, 0), o,
                       o + D3DXVECTOR3(step, step + off, 0), o + D3DXVECTOR3(step, 0, 0)},
                      {0, 1, 2, 3, 4, 5});
    std::vector<DWORD> adjacency(6);
    ASSERT_EQ(mesh->GenerateAdjacency(0.001f, adjacency.data()), D3D_OK);
    EXPECT_EQ(adjacency, (std::vector<DWORD>{0xFFFFFFFFu, 0xFFFFFFFFu, 1, 0, 0xFFFFFFFFu, 0xFFFFFFFFu}));
  }
  // All corners at one place far out: the cells are as narrow as they get, and the
  // points still find each other.
  Ref<ID3DXMesh> mesh;
  ASSERT_EQ(D3DXCreateMeshFVF(2, 6, D3DXMESH_MANAGED, D3DFVF_XYZ, device_, &mesh), D3D_OK);
  // At 1e15 adjacent floats lie about 67 million apart, so an epsilon means nothing and only equal
  // positions can match.
  const D3DXVECTOR3 far(1e15f, -1e15f, 3e14f);
  Fill<D3DXVECTOR3>(mesh, std::vector<D3DXVECTOR3>(6, far), {0, 1, 2, 3, 4, 5});
  // Welds in place: the same mesh object reports one vertex afterwards.
  ASSERT_EQ(D3DXWeldVertices(mesh, 0, nullptr, nullptr, nullptr, nullptr, nullptr), D3D_OK);
  EXPECT_EQ(mesh->GetNumVertices(), 1u);
}

TEST_F(MeshTest, IndicesOutOfRangeAreRefusedNotFollowed) {
  Ref<ID3DXMesh> mesh;
  ASSERT_EQ(D3DXCreateMeshFVF(1, 3, D3DXMESH_MANAGED, kPosNormalTex, device_, &mesh), D3D_OK);
  // Three vertices allow indices 0 to 2. The fill writes 999 as given, so each call below has to
  // check the indices itself before reading vertices through them.
  Fill<PosNormalTex>(mesh, std::vector<PosNormalTex>(3, PosNormalTex{}), {0, 1, 999});
  std::vector<DWORD> adjacency(3);
  EXPECT_EQ(mesh->GenerateAdjacency(0.0f, adjacency.data()), D3DERR_INVALIDCALL);
  EXPECT_EQ(D3DXComputeNormals(mesh, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(D3DXWeldVertices(mesh, 0, nullptr, nullptr, nullptr, nullptr, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(mesh->OptimizeInplace(D3DXMESHOPT_VERTEXCACHE, nullptr, nullptr, nullptr, nullptr), D3DERR_INVALIDCALL);
  Ref<ID3DXMesh> clone;
  // Cloning is held to the same check, even though the target format only drops components.
  EXPECT_EQ(mesh->CloneMeshFVF(D3DXMESH_MANAGED, D3DFVF_XYZ, device_, &clone), D3DERR_INVALIDCALL);
}

TEST_F(MeshTest, DrawSubsetDrawsTheTableRangeOrTheMatchingRuns) {
  Ref<ID3DXMesh> cube;
  MakeCube(device_, kPosNormalTex, &cube.p);
  // Without a table: the faces carrying the id, run by run.
  ASSERT_EQ(cube->DrawSubset(2), D3D_OK);
  ASSERT_EQ(device_->draws.size(), 1u);
  // Side 2 of the cube is faces 4 and 5. They are adjacent, so they form one run: one draw from
  // index 12 with two triangles.
  EXPECT_EQ(device_->draws[0].startIndex, 4u * 3);
  EXPECT_EQ(device_->draws[0].primitiveCount, 2u);
  EXPECT_EQ(device_->draws[0].type, D3DPT_TRIANGLELIST);
  EXPECT_EQ(device_->draws[0].fvf, kPosNormalTex);
  EXPECT_EQ(device_->draws[0].stride, 32u);
  // An id that no face carries is not an error; the call succeeds and the draw count stays at 1.
  EXPECT_EQ(cube->DrawSubset(9), D3D_OK);
  EXPECT_EQ(device_->draws.size(), 1u);

  // Columns are id, first face, face count, first vertex, vertex count. In the attribute buffer id
  // 3 still marks only two faces, so a draw of 8 triangles from index 4 * 3 = 12 shows that the
  // table takes precedence.
  const D3DXATTRIBUTERANGE table[] = {{7, 0, 4, 0, 8}, {3, 4, 8, 8, 16}};
  ASSERT_EQ(cube->SetAttributeTable(table, 2), D3D_OK);
  ASSERT_EQ(cube->DrawSubset(3), D3D_OK);
  ASSERT_EQ(device_->draws.size(), 2u);
  const FakeDraw& d = device_->draws[1];
  EXPECT_EQ(d.startIndex, 12u);
  EXPECT_EQ(d.primitiveCount, 8u);
  EXPECT_EQ(d.minVertex, 8u);
  EXPECT_EQ(d.numVertices, 16u);
  DWORD size = 0;
  // A null table asks for the number of entries alone.
  ASSERT_EQ(cube->GetAttributeTable(nullptr, &size), D3D_OK);
  EXPECT_EQ(size, 2u);
  // Faces 10 to 13 run past the cube's 12 faces, so the table is refused when set rather than when
  // drawn.
  const D3DXATTRIBUTERANGE outside[] = {{0, 10, 4, 0, 8}};
  EXPECT_EQ(cube->SetAttributeTable(outside, 1), D3DERR_INVALIDCALL);
}

TEST_F(MeshTest, DeclarationMeshesHaveNoFvfAndDrawThroughADeclaration) {
  // An FVF cannot express a tangent, so this mesh reports 0 as its format. Its stride is 12 + 12 +
  // 8 = 32.
  const D3DVERTEXELEMENT9 declaration[] = {
      {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
      {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TANGENT, 0},
      {0, 24, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
      D3DDECL_END()};
  Ref<ID3DXMesh> mesh;
  ASSERT_EQ(D3DXCreateMesh(1, 3, D3DXMESH_MANAGED, declaration, device_, &mesh), D3D_OK);
  EXPECT_EQ(mesh->GetFVF(), 0u);
  EXPECT_EQ(mesh->GetNumBytesPerVertex(), 32u);
  D3DVERTEXELEMENT9 back[MAX_FVF_DECL_SIZE];
  ASSERT_EQ(mesh->GetDeclaration(back), D3D_OK);
  // The length leaves out the end marker: three elements from an array of four.
  EXPECT_EQ(D3DXGetDeclLength(back), 3u);
  EXPECT_EQ(back[1].Usage, D3DDECLUSAGE_TANGENT);
  // This struct serves only because it is also 32 bytes; its normal lands where the tangent is
  // declared.
  Fill<PosNormalTex>(mesh, std::vector<PosNormalTex>(3, PosNormalTex{}), {0, 1, 2});
  ASSERT_EQ(mesh->DrawSubset(0), D3D_OK);
  ASSERT_EQ(device_->draws.size(), 1u);
  // With no FVF to set, drawing must have given the device a vertex declaration.
  EXPECT_NE(device_->declaration, nullptr);
  EXPECT_EQ(device_->draws[0].stride, 32u);

  // Cloning to an FVF keeps position and texture coordinates, drops the tangent.
  Ref<ID3DXMesh> clone;
  ASSERT_EQ(mesh->CloneMeshFVF(D3DXMESH_MANAGED, D3DFVF_XYZ | D3DFVF_TEX1, device_, &clone), D3D_OK);
  EXPECT_EQ(clone->GetNumBytesPerVertex(), 20u);
  // The normal starts at byte 8, inside the position's bytes 0 to 11, so creation must refuse the
  // declaration.
  const D3DVERTEXELEMENT9 overlapping[] = {
      {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
      {0, 8, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0}, D3DDECL_END()};
  ID3DXMesh* none = nullptr;
  EXPECT_EQ(D3DXCreateMesh(1, 3, D3DXMESH_MANAGED, overlapping, device_, &none), D3DERR_INVALIDCALL);
}

// The contents are read before anything is written to the buffer, so the zeros can only come from
// its creation. A null out pointer is refused with an error code.
TEST_F(MeshTest, BufferIsZeroedAndSized) {
  Ref<ID3DXBuffer> buffer;
  ASSERT_EQ(D3DXCreateBuffer(12, &buffer), D3D_OK);
  EXPECT_EQ(buffer->GetBufferSize(), 12u);
  const BYTE* bytes = static_cast<const BYTE*>(buffer->GetBufferPointer());
  EXPECT_TRUE(std::all_of(bytes, bytes + 12, [](BYTE b) { return b == 0; }));
  EXPECT_EQ(D3DXCreateBuffer(4, nullptr), D3DERR_INVALIDCALL);
}

}  // namespace
}  // namespace ks::test
