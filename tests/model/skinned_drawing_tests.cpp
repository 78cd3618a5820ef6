// Drawing a skinned corpus model with each of the three skinning methods on the
// software device gives the same picture, and the same picture as the bind-pose
// mesh skinned on the CPU by the skin itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <com_object.h>
#include <d3d9_testing.h>

#include "animated_model.h"
#include "drawing_test_support.h"
#include "model_test_support.h"

namespace {

// Compares the pictures that the skinning methods draw with a reference whose vertices are skinned
// on the CPU, on software devices with chosen blending limits. BoneTransforms builds the matrices,
// SkinOnCpu applies them to a copy of the bind-pose mesh, and Bounds and RenderReference use the
// result to frame and draw the scene. All of these read the frames' combined matrices, so a model
// has to be posed before they are called. Further tests cover devices with too little blending,
// drawing by material and the skeleton overlay.
constexpr UINT kSize = 96;

using model_test::Compare;
using model_test::Difference;
using model_test::ForEachContainer;
using model_test::Image;
using model_test::Pose;
using model_test::Render;
using model_test::SetScene;

// The bone matrices of a skinned container (offset times the bone's frame), taken
// from the skin and the hierarchy directly rather than from the container.
std::vector<D3DXMATRIX> BoneTransforms(AnimatedModel& model, ModelFrame* holder, ModelMeshContainer* c) {
  std::vector<D3DXMATRIX> result(c->pSkinInfo->GetNumBones());
  for (DWORD b = 0; b < result.size(); ++b) {
    D3DXFRAME* bearer = D3DXFrameFind(model.Root, c->pSkinInfo->GetBoneName(b));
    // Bones are tied to frames by name alone. A bone without a frame follows the frame that holds
    // the mesh, and its offset matrix is then left out.
    if (bearer == nullptr) {
      result[b] = holder->CombinedMatrix;
    } else {
      // With Direct3D's row vectors the left matrix acts first: the offset takes a vertex from
      // mesh space to bone space, then the frame's matrix takes it to world space.
      D3DXMatrixMultiply(&result[b], c->pSkinInfo->GetBoneOffsetMatrix(b),
                         &static_cast<ModelFrame*>(bearer)->CombinedMatrix);
    }
  }
  return result;
}

// The bind-pose mesh of a skinned container, with normals, skinned on the CPU.
ID3DXMesh* SkinOnCpu(AnimatedModel& model, ModelFrame* holder, ModelMeshContainer* c, IDirect3DDevice9* device) {
  // Skinning reads one copy and writes another, so the container's own mesh stays in its bind
  // pose. The source copy is released here; the target is handed to the caller, who must release
  // it.
  ID3DXMesh* source = nullptr;
  ID3DXMesh* target = nullptr;
  const DWORD fvf = c->MeshData.pMesh->GetFVF() | D3DFVF_NORMAL;
  EXPECT_EQ(S_OK, c->MeshData.pMesh->CloneMeshFVF(D3DXMESH_MANAGED, fvf, device, &source));
  EXPECT_EQ(S_OK, c->MeshData.pMesh->CloneMeshFVF(D3DXMESH_MANAGED, fvf, device, &target));
  // Cloning to a format with normals doesn't compute them, so they are made here when the loaded
  // mesh had none. This has to precede the skinning, which turns the source's normals along with
  // its positions.
  if ((c->MeshData.pMesh->GetFVF() & D3DFVF_NORMAL) == 0) D3DXComputeNormals(source, nullptr);
  const std::vector<D3DXMATRIX> bones = BoneTransforms(model, holder, c);
  void* from = nullptr;
  void* to = nullptr;
  EXPECT_EQ(S_OK, source->LockVertexBuffer(D3DLOCK_READONLY, &from));
  EXPECT_EQ(S_OK, target->LockVertexBuffer(0, &to));
  EXPECT_EQ(S_OK, c->pSkinInfo->UpdateSkinnedMesh(bones.data(), nullptr, from, to));
  target->UnlockVertexBuffer();
  source->UnlockVertexBuffer();
  source->Release();
  return target;
}

// World-space bounds of the posed model, from its CPU-skinned vertices.
void Bounds(AnimatedModel& model, IDirect3DDevice9* device, D3DXVECTOR3* low, D3DXVECTOR3* high) {
  *low = D3DXVECTOR3(FLT_MAX, FLT_MAX, FLT_MAX);
  *high = D3DXVECTOR3(-FLT_MAX, -FLT_MAX, -FLT_MAX);
  // The bounds start inverted, low at the largest float and high at its negative, so the first
  // vertex sets both. A model without vertices would leave them inverted.
  ForEachContainer(model.Root, [&](ModelFrame* frame, ModelMeshContainer* c) {
    ID3DXMesh* mesh = nullptr;
    if (c->pSkinInfo != nullptr) {
      mesh = SkinOnCpu(model, frame, c, device);
    } else {
      mesh = c->MeshData.pMesh;
      // The extra reference lets the one Release at the end serve both branches: it frees a
      // CPU-skinned copy but leaves the container's own mesh alive.
      mesh->AddRef();
    }
    BYTE* data = nullptr;
    ASSERT_EQ(S_OK, mesh->LockVertexBuffer(D3DLOCK_READONLY, reinterpret_cast<void**>(&data)));
    for (DWORD v = 0; v < mesh->GetNumVertices(); ++v) {
      D3DXVECTOR3 p = *reinterpret_cast<const D3DXVECTOR3*>(data + v * mesh->GetNumBytesPerVertex());
      // CPU-skinned vertices are already in world space, because their bone matrices include the
      // frames' transforms; applying the frame again would move them twice.
      if (c->pSkinInfo == nullptr) D3DXVec3TransformCoord(&p, &p, &frame->CombinedMatrix);
      low->x = std::min(low->x, p.x), low->y = std::min(low->y, p.y), low->z = std::min(low->z, p.z);
      high->x = std::max(high->x, p.x), high->y = std::max(high->y, p.y), high->z = std::max(high->z, p.z);
    }
    mesh->UnlockVertexBuffer();
    mesh->Release();
  });
}

// The CPU-skinned reference: every skinned container's bind-pose mesh skinned by
// the skin, drawn in world space with the container's materials.
Image RenderReference(AnimatedModel& model, IDirect3DDevice9* device) {
  return Render(device, [&] {
    ForEachContainer(model.Root, [&](ModelFrame* frame, ModelMeshContainer* c) {
      if (c->pSkinInfo == nullptr) {
        device->SetTransform(D3DTS_WORLD, &frame->CombinedMatrix);
        c->DrawMesh->DrawAll();
        return;
      }
      ID3DXMesh* skinned = SkinOnCpu(model, frame, c, device);
      D3DXMATRIX identity;
      D3DXMatrixIdentity(&identity);
      // The skinned vertices are in world space already, so the world transform must be identity.
      // An unskinned container drawn earlier may have left its frame's matrix set.
      device->SetTransform(D3DTS_WORLD, &identity);
      // The loop index serves as both material index and attribute id, so subset m is drawn with
      // material m.
      for (DWORD m = 0; m < c->NumMaterials; ++m) {
        D3DMATERIAL9 material = c->pMaterials[m].MatD3D;
        // The material's own ambient colour is replaced with white, so the scene's ambient light
        // reaches the reference unscaled.
        material.Ambient = {1, 1, 1, 1};
        device->SetMaterial(&material);
        device->SetTexture(0, nullptr);
        skinned->DrawSubset(m);
      }
      skinned->Release();
    });
  });
}

class SkinnedDrawingTest : public ::testing::TestWithParam<const char*> {};

TEST_P(SkinnedDrawingTest, ThreeMethodsAndTheCpuSkinnedMeshAgree) {
  const D3DCAPS9 software = ks::d3d9::SoftwareDeviceCaps();
  IDirect3DDevice9* device =
      model_test::MakeDevice(software.MaxVertexBlendMatrices, software.MaxVertexBlendMatrixIndex, kSize, kSize);
  ASSERT_NE(nullptr, device);
  // Counted while the device exists, so the matching check at the end comes before the device's
  // release, not after it.
  const long baseline = ks::com::LiveObjectCount();
  const std::string path = model_test::Corpus(GetParam());

  AnimatedModel models[3];
  const DWORD methods[3] = {SkinningIndexed, SkinningNonIndexed, SkinningSoftware};
  for (int m = 0; m < 3; ++m) {
    models[m].SkinningPreference = methods[m];
    ASSERT_EQ(S_OK, models[m].Load(path.c_str(), D3DXMESH_MANAGED, device, false));
    ForEachContainer(models[m].Root, [&](ModelFrame*, ModelMeshContainer* c) {
      if (c->pSkinInfo != nullptr) {
        EXPECT_EQ(methods[m], c->SkinningMethod);
      }
    });
  }
  // One period serves for all three models, as they are loaded from the same file.
  ID3DXAnimationSet* set = models[0].GetAnimationSet(0);
  ASSERT_NE(nullptr, set);
  const double period = set->GetPeriod();
  set->Release();

  // Shares of the period keep the sampled times inside the animation whatever its length: for a
  // period of 2 s they give 0, 0.74 and 1.42 s.
  for (double share : {0.0, 0.37, 0.71}) {
    const double seconds = period * share;
    SCOPED_TRACE("at " + std::to_string(seconds) + " s");
    for (AnimatedModel& model : models) Pose(model, seconds);
    D3DXVECTOR3 low, high;
    // The models share one pose time, so one set of bounds, and with it one scene, frames the
    // reference and all three drawings alike.
    Bounds(models[2], device, &low, &high);
    SetScene(device, low, high);
    const Image reference = RenderReference(models[2], device);
    for (int m = 0; m < 3; ++m) {
      const Image image = Render(device, [&] { models[m].Draw(); });
      const Difference d = Compare(reference, image);
      EXPECT_GT(d.covered, 0.05) << "method " << methods[m] << " drew almost nothing";
      EXPECT_LT(d.share, 0.01) << "method " << methods[m];
    }
  }
  // The models live until the end of the test body, later than the count check, so they are
  // unloaded by hand first.
  for (AnimatedModel& model : models) model.Unload();
  // The device keeps the buffers of the last draw bound.
  device->SetStreamSource(0, nullptr, 0, 0);
  device->SetIndices(nullptr);
  EXPECT_EQ(baseline, ks::com::LiveObjectCount());
  device->Release();
}

INSTANTIATE_TEST_SUITE_P(Corpus, SkinnedDrawingTest, ::testing::Values("Testwuson.X", "anim_test.x"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                           const std::string file = param.param;
                           // GoogleTest allows letters, digits and underscores in these names, so
                           // the extension is cut off with its dot: "anim_test.x" becomes
                           // "anim_test".
                           return file.substr(0, file.find('.'));
                         });

// Devices whose blending falls short: the excess combinations (NonIndexed) or the
// whole palette (Indexed) go to software vertex processing and the picture stays.
TEST(SkinnedDrawingShortDevice, FewBlendMatricesStillDrawThePose) {
  // The arguments are the limits on blend matrices and on the matrix index. The first device
  // allows 4 and 255, while the others allow a single blend matrix, with a highest index of 0 and
  // 2.
  IDirect3DDevice9* full = model_test::MakeDevice(4, 255, kSize, kSize);
  IDirect3DDevice9* nonIndexed = model_test::MakeDevice(1, 0, kSize, kSize);
  IDirect3DDevice9* indexed = model_test::MakeDevice(1, 2, kSize, kSize);
  ASSERT_TRUE(full != nullptr && nonIndexed != nullptr && indexed != nullptr);
  const std::string path = model_test::Corpus("Testwuson.X");
  AnimatedModel reference, blended, palette;
  reference.SkinningPreference = SkinningSoftware;
  palette.SkinningPreference = kSkinningAutomatic | kSkinningPreferIndexed;
  ASSERT_EQ(S_OK, reference.Load(path.c_str(), D3DXMESH_MANAGED, full, false));
  ASSERT_EQ(S_OK, blended.Load(path.c_str(), D3DXMESH_MANAGED, nonIndexed, false));
  ASSERT_EQ(S_OK, palette.Load(path.c_str(), D3DXMESH_MANAGED, indexed, false));
  ForEachContainer(blended.Root, [](ModelFrame*, ModelMeshContainer* c) {
    if (c->pSkinInfo == nullptr) return;
    EXPECT_EQ(static_cast<DWORD>(SkinningNonIndexed), c->SkinningMethod);
    // Fewer hardware groups than bone combinations means that some combinations exceed this
    // device's blending; without that, the test would never reach the mixed path.
    EXPECT_LT(c->HardwareGroupCount, c->BoneCombinationCount);
  });
  ForEachContainer(palette.Root, [](ModelFrame*, ModelMeshContainer* c) {
    if (c->pSkinInfo == nullptr) return;
    EXPECT_EQ(static_cast<DWORD>(SkinningIndexed), c->SkinningMethod);
    EXPECT_EQ(1, c->UseSoftwareVertexProcessing);
  });
  for (AnimatedModel* model : {&reference, &blended, &palette}) Pose(*model, 0.4);
  D3DXVECTOR3 low, high;
  Bounds(reference, full, &low, &high);
  Image images[3];
  IDirect3DDevice9* devices[3] = {full, nonIndexed, indexed};
  AnimatedModel* models[3] = {&reference, &blended, &palette};
  for (int i = 0; i < 3; ++i) {
    SetScene(devices[i], low, high);
    images[i] = Render(devices[i], [&] { models[i]->Draw(); });
    // Mixed devices keep the vertex processing mode as state, so a draw that switched to software
    // and left it on would affect whatever is drawn next.
    EXPECT_FALSE(devices[i]->GetSoftwareVertexProcessing()) << "drawing restores hardware processing";
  }
  EXPECT_LT(Compare(images[0], images[1]).share, 0.01);
  EXPECT_LT(Compare(images[0], images[2]).share, 0.01);
  EXPECT_GT(Compare(images[0], images[1]).covered, 0.05);
  // Each model is unloaded while the device it was loaded on still exists.
  for (AnimatedModel* model : models) model->Unload();
  full->Release();
  nonIndexed->Release();
  indexed->Release();
}

// The alpha byte is masked off and black counts as background, so a face shaded to pure black
// would count as not covered. Returning 0 or 1 lets callers add up the results.
size_t Covered(const Image& image, size_t i) { return (image[i] & 0xFFFFFF) != 0 ? 1 : 0; }

// Each attribute id draws only its own faces: together they cover what Draw covers.
TEST(ModelDrawing, DrawAttributeDrawsOnlyThatMaterial) {
  IDirect3DDevice9* device = model_test::MakeDevice(4, 255, kSize, kSize);
  ASSERT_NE(nullptr, device);
  AnimatedModel model;
  ASSERT_EQ(S_OK, model.Load(model_test::Corpus("kwxport_test_cubewithvcolors.x").c_str(), D3DXMESH_MANAGED, device,
                             false));
  // This test calls no Pose; the world matrix is set here instead, ahead of Bounds, which reads
  // the frames' combined matrices.
  model.SetWorldMatrix(nullptr, true);
  D3DXVECTOR3 low, high;
  Bounds(model, device, &low, &high);
  SetScene(device, low, high);
  // Look at the cube from a corner so that several faces show.
  const D3DXVECTOR3 centre = (low + high) * 0.5f, extent = high - low;
  // The offset runs along the box's diagonal: a cube from -1 to 1 has extent 2 on each axis, which
  // puts the eye at 3.2, 3.2, 3.2. The new view and projection must follow SetScene, whose camera
  // they replace.
  const D3DXVECTOR3 eye = centre + extent * 1.6f, up(0, 1, 0);
  D3DXMATRIX view;
  D3DXMatrixLookAtLH(&view, &eye, &centre, &up);
  device->SetTransform(D3DTS_VIEW, &view);
  D3DXMATRIX projection;
  D3DXMatrixPerspectiveFovLH(&projection, D3DX_PI / 3, 1.0f, 0.01f, 100.0f * D3DXVec3Length(&extent));
  device->SetTransform(D3DTS_PROJECTION, &projection);

  const Image all = Render(device, [&] { model.Draw(); });
  Image parts[3];
  for (DWORD id = 0; id < 3; ++id) parts[id] = Render(device, [&] { model.DrawAttribute(id); });
  // Every pixel of the whole model shows one material's face, which that material
  // alone also shows there; a covered pixel of a part lies inside the whole's outline.
  size_t allCovered = 0, unexplained = 0, outside = 0;
  size_t partShown[3] = {};
  for (size_t i = 0; i < all.size(); ++i) {
    allCovered += Covered(all, i);
    // Background pixels need no explanation. A covered pixel needs at least one part with exactly
    // the same colour at that place.
    bool explained = Covered(all, i) == 0;
    for (int id = 0; id < 3; ++id) {
      if (Covered(all, i) != 0 && parts[id][i] == all[i]) {
        explained = true;
        ++partShown[id];
      }
      // Counted per part, so one stray pixel drawn by two materials adds two; the expected total
      // is zero either way.
      if (Covered(parts[id], i) != 0 && Covered(all, i) == 0) ++outside;
    }
    unexplained += explained ? 0 : 1;
  }
  // The limits scale with the picture: at 96 x 96, or 9,216 pixels, more than 460 must be covered
  // and fewer than 46 may go unexplained. The small allowance leaves room for pixels along the
  // edges between faces.
  EXPECT_GT(allCovered, all.size() / 20);
  EXPECT_LT(unexplained, all.size() / 200);
  EXPECT_EQ(0u, outside);
  for (int id = 0; id < 3; ++id) {
    EXPECT_GT(partShown[id], 0u) << "material " << id;
    // Without this check, a DrawAttribute that ignored its id and drew everything would pass all
    // the pixel counts above.
    EXPECT_NE(all, parts[id]) << "material " << id << " alone draws the whole model";
  }
  // An id outside the three drawn above must leave the picture blank, with no fallback to another
  // material.
  const Image none = Render(device, [&] { model.DrawAttribute(7); });
  for (size_t i = 0; i < none.size(); ++i) ASSERT_EQ(0u, Covered(none, i));
  model.Unload();
  device->SetStreamSource(0, nullptr, 0, 0);
  device->SetIndices(nullptr);
  device->Release();
}

// The skeleton's pyramids are drawn unlit over everything, in their three colours.
TEST(ModelDrawing, DrawSkeletonDrawsTheBonesOverTheModel) {
  IDirect3DDevice9* device = model_test::MakeDevice(4, 255, kSize, kSize);
  ASSERT_NE(nullptr, device);
  AnimatedModel model;
  ASSERT_EQ(S_OK, model.Load(model_test::Corpus("Testwuson.X").c_str(), D3DXMESH_MANAGED, device, false));
  Pose(model, 0.0);
  D3DXVECTOR3 low, high;
  Bounds(model, device, &low, &high);
  SetScene(device, low, high);
  // Both draws share one Render call, so the bones are drawn onto the finished model and against
  // its depth values.
  const Image image = Render(device, [&] {
    model.Draw();
    model.DrawSkeleton(nullptr);
  });
  size_t red = 0, green = 0, blue = 0;
  for (std::uint32_t p : image) {
    red += (p & 0xFFFFFF) == 0xFF0000 ? 1 : 0;
    // The match is exact apart from alpha, so a pyramid shaded by the scene's lights would not be
    // counted.
    green += (p & 0xFFFFFF) == 0x00FF00 ? 1 : 0;
    blue += (p & 0xFFFFFF) == 0x0000FF ? 1 : 0;
  }
  EXPECT_GT(green, 0u);
  EXPECT_GT(blue, 0u);
  // Read after the skeleton has been drawn, these show that lighting and the usual depth
  // comparison are in force again for the next draw.
  DWORD lighting = 0, zfunc = 0;
  device->GetRenderState(D3DRS_LIGHTING, &lighting);
  device->GetRenderState(D3DRS_ZFUNC, &zfunc);
  EXPECT_EQ(static_cast<DWORD>(TRUE), lighting);
  EXPECT_EQ(static_cast<DWORD>(D3DCMP_LESSEQUAL), zfunc);
  model.Unload();
  device->Release();
}

}  // namespace
