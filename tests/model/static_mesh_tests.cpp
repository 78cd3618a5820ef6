// StaticMesh: the attribute table, attaching, drawing subsets with their entries
// (seen in the pixels of the software device), and adjacency after cleaning.
#include "static_mesh.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <com_object.h>
#include <d3d9_testing.h>

#include "model_test_support.h"

namespace {

using model_test::MakeDevice;
using model_test::MakeRibbon;
using model_test::SkinnedRibbon;

// Draws a ribbon of six quads, each a subset of its own, through StaticMesh and reads the pixel in
// the middle of a quad to see whether it was drawn and in which colour. The materials only glow
// and ambient is off, so an untextured quad shows its material's exact colour or the black of the
// clear. The fixture counts live objects before it creates the device and again after tearing
// everything down, so a test that leaves a reference behind fails there. The adjacency test brings
// a mesh of its own.
constexpr UINT kSize = 64;

// Emissive light needs no lamp, and black diffuse adds nothing to it: (0, 1, 0) comes out as
// 0x00FF00.
D3DMATERIAL9 Glowing(float r, float g, float b) {
  D3DMATERIAL9 material = {};
  material.Emissive = {r, g, b, 1};
  material.Diffuse = {0, 0, 0, 1};
  return material;
}

// Counts the passes an effect is asked for; `passes` of them, or a failing Begin.
class CountingEffect final : public ks::com::ComObject<ID3DXEffect> {
 public:
  UINT passes = 2;
  bool failBegin = false;
  int begun = 0, passesBegun = 0, passesEnded = 0, ended = 0;

  HRESULT Begin(UINT* count, DWORD) override {
    // A failing Begin returns before it counts or writes the number of passes, so `begun` holds
    // successes only.
    if (failBegin) return E_FAIL;
    ++begun;
    *count = passes;
    return S_OK;
  }
  HRESULT BeginPass(UINT) override { return ++passesBegun, S_OK; }
  HRESULT CommitChanges() override { return S_OK; }
  HRESULT EndPass() override { return ++passesEnded, S_OK; }
  HRESULT End() override { return ++ended, S_OK; }

 protected:
  bool SupportsInterface(REFIID iid) const override { return iid == IID_ID3DXEffect; }
};

// A ribbon of six quads along x whose quad s has attribute id s, seen from the
// front through an orthographic camera so that quad s covers a column of pixels.
class StaticMeshTest : public ::testing::Test {
 protected:
  void SetUp() override {
    baseline_ = ks::com::LiveObjectCount();
    device_ = MakeDevice(4, 255, kSize, kSize);
    ASSERT_NE(nullptr, device_);
    // With no bones MakeRibbon returns before it creates skin info, so `ribbon_` holds a mesh and
    // its adjacency only.
    MakeRibbon(device_, 6, 0, 0, true, &ribbon_);
    DWORD* ids = nullptr;
    ASSERT_EQ(S_OK, ribbon_.mesh->LockAttributeBuffer(0, &ids));
    // Two faces make a quad: faces 0 and 1 get id 0, faces 10 and 11 get id 5.
    for (DWORD f = 0; f < 12; ++f) ids[f] = f / 2;
    ribbon_.mesh->UnlockAttributeBuffer();

    D3DXMATRIX world, view, projection;
    D3DXMatrixIdentity(&world);
    // The ribbon runs from x = 0 to 6, so this centres it and puts it 5 deep. At 6.4 units across
    // 64 pixels a unit is 10 pixels wide, and the ribbon leaves 2 pixels free on either side.
    D3DXMatrixTranslation(&view, -3.0f, 0.0f, 5.0f);
    D3DXMatrixOrthoLH(&projection, 6.4f, 6.4f, 1.0f, 10.0f);
    device_->SetTransform(D3DTS_WORLD, &world);
    device_->SetTransform(D3DTS_VIEW, &view);
    device_->SetTransform(D3DTS_PROJECTION, &projection);
    device_->SetRenderState(D3DRS_LIGHTING, TRUE);
    device_->SetRenderState(D3DRS_AMBIENT, 0);
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  }
  void TearDown() override {
    // `mesh_` and `ribbon_` are destroyed only after TearDown, too late for the count below, so
    // their references are given up here.
    mesh_.Clear();
    // The device keeps the buffers and texture of the last draw bound.
    device_->SetStreamSource(0, nullptr, 0, 0);
    device_->SetIndices(nullptr);
    device_->SetTexture(0, nullptr);
    ks::com::SafeRelease(ribbon_.mesh);
    ks::com::SafeRelease(texture_);
    if (device_ != nullptr) device_->Release();
    EXPECT_EQ(baseline_, ks::com::LiveObjectCount());
  }

  // Three entries: red, green, blue; entry 1 carries a texture.
  void FillTable() {
    ASSERT_EQ(S_OK, mesh_.Attach(ribbon_.mesh, nullptr, false));
    ASSERT_EQ(0, mesh_.AddAttributes(3));
    mesh_.Attributes()[0].Material = Glowing(1, 0, 0);
    mesh_.Attributes()[1].Material = Glowing(0, 1, 0);
    mesh_.Attributes()[2].Material = Glowing(0, 0, 1);
    ASSERT_EQ(S_OK, device_->CreateTexture(2, 2, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &texture_, nullptr));
    D3DLOCKED_RECT locked = {};
    ASSERT_EQ(S_OK, texture_->LockRect(0, &locked, nullptr, 0));
    for (int y = 0; y < 2; ++y) {
      auto* row = reinterpret_cast<std::uint32_t*>(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch);
      row[0] = row[1] = 0xFFFFFFFF;
    }
    texture_->UnlockRect(0);
    // One reference goes to the entry, which Clear gives back, and the other stays in `texture_`
    // for TearDown.
    texture_->AddRef();
    mesh_.Attributes()[1].Texture = texture_;
  }

  template <class Draw>
  std::vector<std::uint32_t> Render(Draw draw) {
    device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    device_->BeginScene();
    draw();
    device_->EndScene();
    std::vector<std::uint32_t> pixels;
    int width = 0, height = 0;
    EXPECT_EQ(S_OK, ks::d3d9::ReadBackBuffer(device_, &pixels, &width, &height));
    return pixels;
  }

  // The colour in the middle of quad s.
  static std::uint32_t Quad(const std::vector<std::uint32_t>& pixels, int s) {
    // Undoes the camera: quad 0 has its middle at x = 0.5, which is -0.78125 across the view and
    // lands on pixel 7; quad 5 lands on 57. Row 32 is the height of y = 0, inside the ribbon's 10
    // rows.
    const int x = static_cast<int>(((s + 0.5f - 3.0f) / 3.2f + 1.0f) * 0.5f * kSize);
    return pixels[(kSize / 2) * kSize + x] & 0xFFFFFF;
  }

  D3DMATERIAL9 DeviceMaterial() {
    D3DMATERIAL9 material = {};
    device_->GetMaterial(&material);
    return material;
  }

  long baseline_ = 0;
  IDirect3DDevice9* device_ = nullptr;
  SkinnedRibbon ribbon_;
  IDirect3DTexture9* texture_ = nullptr;
  StaticMesh mesh_;
};

TEST_F(StaticMeshTest, AddAttributesKeepsTheOldEntriesAndZeroesTheNew) {
  ASSERT_EQ(0, mesh_.AddAttributes(2));
  mesh_.Attributes()[1].Material = Glowing(0, 1, 0);
  ASSERT_EQ(S_OK, device_->CreateTexture(2, 2, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &texture_, nullptr));
  texture_->AddRef();
  mesh_.Attributes()[1].Texture = texture_;
  ASSERT_EQ(2, mesh_.AddAttributes(3));
  ASSERT_EQ(5u, mesh_.AttributeCount);
  EXPECT_EQ(texture_, mesh_.Attributes()[1].Texture);
  EXPECT_EQ(1.0f, mesh_.Attributes()[1].Material.Emissive.g);
  const AttributeEntry zero = {};
  // Comparing raw bytes covers the pointers too: a stray texture or effect in a new entry would
  // later be released.
  for (int i = 2; i < 5; ++i) EXPECT_EQ(0, std::memcmp(&zero, &mesh_.Attributes()[i], sizeof(zero)));
  mesh_.Clear();
  EXPECT_EQ(nullptr, mesh_.Attributes());
  // AddRef returns the new count, here 2, so taking off 1 gives the count before it: only
  // `texture_` still holds the texture. The Release below undoes this AddRef.
  EXPECT_EQ(1u, texture_->AddRef() - 1) << "Clear gave the entry's reference back";
  texture_->Release();
}

TEST_F(StaticMeshTest, AttachWithKeepSwapsOnlyTheMesh) {
  FillTable();
  SkinnedRibbon other;
  MakeRibbon(device_, 2, 0, 0, true, &other);
  ASSERT_EQ(S_OK, mesh_.Attach(other.mesh, nullptr, true));
  EXPECT_EQ(other.mesh, mesh_.Mesh);
  EXPECT_EQ(3u, mesh_.AttributeCount);
  ASSERT_EQ(S_OK, mesh_.Attach(ribbon_.mesh, nullptr, true));
  EXPECT_EQ(ribbon_.mesh, mesh_.Mesh);
  EXPECT_EQ(texture_, mesh_.Attributes()[1].Texture);
  const auto before = Render([&] { mesh_.DrawAll(); });
  EXPECT_EQ(0xFF0000u, Quad(before, 0));

  ID3DXMesh* held = mesh_.GetMesh();
  EXPECT_EQ(ribbon_.mesh, held);
  held->Release();

  // After both failed calls the mesh is gone but the three entries are still in place, even though
  // the first call asks not to keep them.
  EXPECT_EQ(D3DERR_INVALIDCALL, mesh_.Attach(nullptr, nullptr, false));
  ID3DXBuffer* notAMesh = nullptr;
  ASSERT_EQ(S_OK, D3DXCreateBuffer(16, &notAMesh));
  EXPECT_EQ(E_NOINTERFACE, mesh_.Attach(notAMesh, nullptr, true));
  EXPECT_EQ(nullptr, mesh_.Mesh);
  EXPECT_EQ(3u, mesh_.AttributeCount);
  notAMesh->Release();
  EXPECT_EQ(D3DERR_INVALIDCALL, mesh_.GenerateAdjacency(0.001f));
  EXPECT_EQ(D3DERR_INVALIDCALL, mesh_.WeldVertices(0, nullptr));
  EXPECT_EQ(D3DERR_INVALIDCALL, mesh_.Optimize(0, nullptr, nullptr));
}

TEST_F(StaticMeshTest, SubsetsDrawWithTheirEntries) {
  FillTable();
  // Subset 5 with entry 2: only quad 5, in blue; entry 2's material stays set.
  auto pixels = Render([&] { mesh_.DrawSubset(5, 2); });
  EXPECT_EQ(0x0000FFu, Quad(pixels, 5));
  for (int s = 0; s < 5; ++s) EXPECT_EQ(0u, Quad(pixels, s)) << s;
  EXPECT_EQ(1.0f, DeviceMaterial().Emissive.b);

  // Entry -1: the subset's own entry, with its texture.
  pixels = Render([&] { mesh_.DrawSubset(1); });
  EXPECT_EQ(0x00FF00u, Quad(pixels, 1) & 0x00FF00u);
  IDirect3DBaseTexture9* bound = nullptr;
  device_->GetTexture(0, &bound);
  EXPECT_EQ(static_cast<IDirect3DBaseTexture9*>(texture_), bound);
  if (bound != nullptr) bound->Release();

  // An entry equal to the table's size draws with the device's material.
  const D3DMATERIAL9 white = Glowing(1, 1, 1);
  // The draw before left entry 1's material and texture on the device, so both are replaced; white
  // pixels then show that no entry was applied.
  device_->SetMaterial(&white);
  device_->SetTexture(0, nullptr);
  pixels = Render([&] { mesh_.DrawSubset(4, 3); });
  EXPECT_EQ(0xFFFFFFu, Quad(pixels, 4));
  EXPECT_EQ(1.0f, DeviceMaterial().Emissive.g);

  // DrawAll: subsets 0 to 2 in their colours; quads 3 to 5 have no entry.
  pixels = Render([&] { mesh_.DrawAll(); });
  EXPECT_EQ(0xFF0000u, Quad(pixels, 0));
  EXPECT_EQ(0x0000FFu, Quad(pixels, 2));
  EXPECT_EQ(0u, Quad(pixels, 3));
}

TEST_F(StaticMeshTest, AnEmptyTableDrawsOnlyExplicitSubsets) {
  ASSERT_EQ(S_OK, mesh_.Attach(ribbon_.mesh, nullptr, false));
  const D3DMATERIAL9 white = Glowing(1, 1, 1);
  device_->SetMaterial(&white);
  auto pixels = Render([&] { mesh_.DrawAll(); });
  for (int s = 0; s < 6; ++s) EXPECT_EQ(0u, Quad(pixels, s));
  // Subset 0 asks for its own entry, which an empty table lacks, so the device's white stays in
  // force.
  pixels = Render([&] { mesh_.DrawSubset(0, -1); });
  EXPECT_EQ(0xFFFFFFu, Quad(pixels, 0));
  EXPECT_EQ(0u, Quad(pixels, 1));
}

TEST_F(StaticMeshTest, EffectsDrawOncePerPassAndAFailedBeginDrawsNothing) {
  FillTable();
  auto* effect = new CountingEffect();
  mesh_.Attributes()[2].Effect = effect;  // the entry takes the creation reference
  Render([&] { mesh_.DrawSubset(2); });
  EXPECT_EQ(1, effect->begun);
  EXPECT_EQ(2, effect->passesBegun);
  EXPECT_EQ(2, effect->passesEnded);
  EXPECT_EQ(1, effect->ended);
  effect->failBegin = true;
  // After a failed Begin there is no plain drawing instead and no End, so `ended` stays at 1.
  const auto pixels = Render([&] { mesh_.DrawSubset(2); });
  EXPECT_EQ(0u, Quad(pixels, 2));
  EXPECT_EQ(1, effect->ended);
}

// Two quads 0.3 apart share no vertex: adjacent with a tolerance of 0.5, not with 0.001.
TEST_F(StaticMeshTest, CleaningRegeneratesTheAdjacencyWithTheFixedTolerance) {
  ID3DXMesh* pair = nullptr;
  ASSERT_EQ(S_OK, D3DXCreateMeshFVF(4, 8, D3DXMESH_MANAGED, D3DFVF_XYZ | D3DFVF_NORMAL, device_, &pair));
  float* v = nullptr;
  ASSERT_EQ(S_OK, pair->LockVertexBuffer(0, reinterpret_cast<void**>(&v)));
  // The gap from 1 to 1.3 lies within the tolerance of 0.5, but the corners of one quad are 1
  // apart, so the loose tolerance joins the quads across the gap without merging a quad's own
  // corners.
  const float xs[8] = {0, 0, 1, 1, 1.3f, 1.3f, 2.3f, 2.3f};
  for (int i = 0; i < 8; ++i) {
    float* p = v + 6 * i;
    p[0] = xs[i], p[1] = (i % 2 == 0) ? -0.5f : 0.5f, p[2] = 0, p[3] = 0, p[4] = 0, p[5] = -1;
  }
  pair->UnlockVertexBuffer();
  WORD* idx = nullptr;
  ASSERT_EQ(S_OK, pair->LockIndexBuffer(0, reinterpret_cast<void**>(&idx)));
  const WORD faces[12] = {0, 1, 2, 1, 3, 2, 4, 5, 6, 5, 7, 6};
  std::memcpy(idx, faces, sizeof(faces));
  pair->UnlockIndexBuffer();
  DWORD* ids = nullptr;
  ASSERT_EQ(S_OK, pair->LockAttributeBuffer(0, &ids));
  for (int f = 0; f < 4; ++f) ids[f] = 0;
  pair->UnlockAttributeBuffer();

  ASSERT_EQ(S_OK, mesh_.Attach(pair, nullptr, false));
  pair->Release();
  // Both lambdas read `mesh_.Mesh` when called, so they follow a mesh that welding or optimizing
  // has replaced.
  const auto exact = [&] {
    std::vector<DWORD> expected(3 * mesh_.Mesh->GetNumFaces());
    mesh_.Mesh->GenerateAdjacency(0.001f, expected.data());
    return expected;
  };
  const auto held = [&] {
    const auto* data = static_cast<const DWORD*>(mesh_.Adjacency->GetBufferPointer());
    return std::vector<DWORD>(data, data + 3 * mesh_.Mesh->GetNumFaces());
  };
  ASSERT_EQ(S_OK, mesh_.GenerateAdjacency(0.5f));
  const std::vector<DWORD> loose = held();
  // If the two tolerances gave the same adjacency, the comparisons below would prove nothing.
  EXPECT_NE(exact(), loose);
  ASSERT_EQ(S_OK, mesh_.WeldVertices(0, nullptr));
  EXPECT_EQ(exact(), held());
  // Puts the loose adjacency back, so that the match below is the work of Optimize and not left
  // from welding.
  ASSERT_EQ(S_OK, mesh_.GenerateAdjacency(0.5f));
  ID3DXBuffer* faceRemap = nullptr;
  ASSERT_EQ(S_OK, mesh_.Optimize(D3DXMESHOPT_VERTEXCACHE, &faceRemap, nullptr));
  EXPECT_EQ(exact(), held());
  ASSERT_NE(nullptr, faceRemap);
  // One DWORD per face: 16 bytes for four faces.
  EXPECT_EQ(4u * mesh_.Mesh->GetNumFaces(), faceRemap->GetBufferSize());
  faceRemap->Release();
}

}  // namespace
