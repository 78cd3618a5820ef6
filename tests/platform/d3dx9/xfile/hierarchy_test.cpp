// D3DXLoadMeshHierarchyFromX and D3DXSaveMeshHierarchyToFile through a recording
// allocator on a stand-in device: what the builder is handed, what the controller
// holds, saving in every form, and that failures leave nothing behind.
#include <d3dx9.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "atomic_file.h"
#include "fake_device.h"
#include "xfile_model.h"
#include "xfile_test_support.h"

namespace {

using ks::test::FakeDevice;

char* Copy(const char* s) {
  if (s == nullptr) return nullptr;
  char* out = new char[std::strlen(s) + 1];
  std::strcpy(out, s);
  return out;
}

// Copies what it is given, as an application's allocator must, and counts what lives.
class RecordingAllocator : public ID3DXAllocateHierarchy {
 public:
  int liveFrames = 0, liveContainers = 0;
  int refuseMeshAfter = -1;  // refuse the n-th mesh container (0-based)
  int meshes = 0;
  std::vector<DWORD> effectFiles;  // per container: materials whose effect instance names a file
  // Per container, every material as handed over: power, texture, effect file and
  // the effect's defaults with their bytes.
  std::vector<std::vector<std::string>> materialsSeen;
  std::map<std::string, DWORD> adjacencyFaces;
  int adjacencyMismatches = 0;

  HRESULT CreateFrame(LPCSTR name, LPD3DXFRAME* out) override {
    *out = nullptr;
    auto* f = new D3DXFRAME{};
    f->Name = Copy(name);
    D3DXMatrixIdentity(&f->TransformationMatrix);
    ++liveFrames;
    *out = f;
    return S_OK;
  }
  HRESULT CreateMeshContainer(LPCSTR name, const D3DXMESHDATA* data, const D3DXMATERIAL* materials,
                              const D3DXEFFECTINSTANCE* effects, DWORD n, const DWORD* adjacency, LPD3DXSKININFO skin,
                              LPD3DXMESHCONTAINER* out) override {
    if (meshes++ == refuseMeshAfter) return E_FAIL;
    auto* c = new D3DXMESHCONTAINER{};
    c->Name = Copy(name);
    c->MeshData.Type = data->Type;
    c->MeshData.pMesh = data->pMesh;
    c->MeshData.pMesh->AddRef();
    c->NumMaterials = n;
    c->pMaterials = n > 0 ? new D3DXMATERIAL[n] : nullptr;
    DWORD withEffect = 0;
    for (DWORD i = 0; i < n; ++i) {
      c->pMaterials[i] = materials[i];
      c->pMaterials[i].pTextureFilename = Copy(materials[i].pTextureFilename);
      if (effects[i].pEffectFilename != nullptr) ++withEffect;
    }
    effectFiles.push_back(withEffect);
    std::vector<std::string>& seen = materialsSeen.emplace_back();
    for (DWORD i = 0; i < n; ++i) {
      const D3DXEFFECTINSTANCE& e = effects[i];
      std::string d = "p" + std::to_string(static_cast<int>(materials[i].MatD3D.Power)) + " " +
                      (materials[i].pTextureFilename != nullptr ? materials[i].pTextureFilename : "-") + " " +
                      (e.pEffectFilename != nullptr ? e.pEffectFilename : "-");
      if (e.NumDefaults > 0 && e.pDefaults == nullptr) d += " defaults missing";
      for (DWORD k = 0; k < e.NumDefaults && e.pDefaults != nullptr; ++k) {
        const D3DXEFFECTDEFAULT& def = e.pDefaults[k];
        d += " " + std::string(def.pParamName) + "/" + std::to_string(def.Type) + ":";
        const auto* bytes = static_cast<const unsigned char*>(def.pValue);
        for (DWORD b = 0; b < def.NumBytes; ++b) d += std::to_string(bytes[b]) + (b + 1 < def.NumBytes ? "," : "");
      }
      seen.push_back(d);
    }
    if (adjacency != nullptr) {
      adjacencyFaces[name != nullptr ? name : ""] = data->pMesh->GetNumFaces();
      // The loader's adjacency is what the mesh itself reports for coincident corners.
      std::vector<DWORD> own(data->pMesh->GetNumFaces() * 3);
      data->pMesh->GenerateAdjacency(0.0f, own.data());
      if (!std::equal(own.begin(), own.end(), adjacency)) {
        ++adjacencyMismatches;
        for (std::size_t i = 0; i < own.size(); ++i) {
          if (own[i] != adjacency[i]) {
            ADD_FAILURE() << (name != nullptr ? name : "") << ": adjacency entry " << i << " is " << adjacency[i]
                          << ", the mesh says " << own[i];
            break;
          }
        }
      }
    }
    c->pSkinInfo = skin;
    if (skin != nullptr) skin->AddRef();
    ++liveContainers;
    *out = c;
    return S_OK;
  }
  HRESULT DestroyFrame(LPD3DXFRAME f) override {
    if (f == nullptr) return S_OK;
    delete[] f->Name;
    delete f;
    --liveFrames;
    return S_OK;
  }
  HRESULT DestroyMeshContainer(LPD3DXMESHCONTAINER c) override {
    if (c == nullptr) return S_OK;
    for (DWORD i = 0; i < c->NumMaterials; ++i) delete[] c->pMaterials[i].pTextureFilename;
    delete[] c->pMaterials;
    if (c->MeshData.pMesh != nullptr) c->MeshData.pMesh->Release();
    if (c->pSkinInfo != nullptr) c->pSkinInfo->Release();
    delete[] c->Name;
    delete c;
    --liveContainers;
    return S_OK;
  }
};

class HierarchyTest : public testing::Test {
 protected:
  void SetUp() override {
    startObjects_ = ks::com::LiveObjectCount();
    device_ = new FakeDevice;
    // One folder per test: CTest runs the tests of this fixture in parallel processes,
    // and one test's clean-up must not remove another's files.
    dir_ = std::string(KEYSHEAR_BINARY_DIR) + "/hierarchy_test_tmp/" +
           testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    EXPECT_EQ(alloc_.liveFrames, 0);
    EXPECT_EQ(alloc_.liveContainers, 0);
    device_->Release();
    std::filesystem::remove_all(dir_);
    EXPECT_EQ(ks::com::LiveObjectCount(), startObjects_) << "objects left behind";
  }

  struct Loaded {
    LPD3DXFRAME root = nullptr;
    LPD3DXANIMATIONCONTROLLER controller = nullptr;
  };
  HRESULT Load(const std::string& path, Loaded& out) {
    return D3DXLoadMeshHierarchyFromX(path.c_str(), D3DXMESH_MANAGED, device_, &alloc_, nullptr, &out.root,
                                      &out.controller);
  }
  void Unload(Loaded& l) {
    if (l.root != nullptr) {
      EXPECT_EQ(D3DXFrameDestroy(l.root, &alloc_), S_OK);
    }
    if (l.controller != nullptr) l.controller->Release();
    l = Loaded();
  }

  // Saves `mesh` as the only mesh of a binary file, loads it and checks that the
  // builder was handed adjacency for every face, equal to the mesh's own.
  void ExpectLoadedWithItsOwnAdjacency(const ks::xfile::XMesh& mesh) {
    using namespace ks::xfile;
    XModel model;
    model.frames.emplace_back();
    model.frames[0].meshes.push_back(mesh);
    Document doc;
    Error error;
    std::string bytes;
    ASSERT_TRUE(ModelToDocument(model, doc, error) && WriteDocument(doc, WriteFormat::Binary, bytes, error))
        << error.message;
    const std::string path = dir_ + "/" + mesh.name + ".x";
    ASSERT_TRUE(WriteFileAtomically(path, bytes, error)) << error.message;
    Loaded l;
    ASSERT_EQ(Load(path, l), S_OK) << ks::d3dx9::GetLastLoadError();
    EXPECT_EQ(alloc_.adjacencyFaces[mesh.name], mesh.indices.size() / 3);
    EXPECT_EQ(alloc_.adjacencyMismatches, 0);
    Unload(l);
  }

  long startObjects_ = 0;
  FakeDevice* device_ = nullptr;
  RecordingAllocator alloc_;
  std::string dir_;
};

struct Summary {
  std::vector<std::string> frames;
  std::vector<std::string> meshes;  // name, faces, vertices, materials, textures, bones
  std::vector<std::string> sets;    // name, ticks, playback, animations, keys
};

void Describe(const D3DXFRAME* f, Summary& s) {
  for (; f != nullptr; f = f->pFrameSibling) {
    s.frames.push_back(f->Name != nullptr ? f->Name : "(none)");
    for (const D3DXMESHCONTAINER* c = f->pMeshContainer; c != nullptr; c = c->pNextMeshContainer) {
      std::string d = std::string(c->Name != nullptr ? c->Name : "") + " f" + std::to_string(c->MeshData.pMesh->GetNumFaces()) +
                      " v" + std::to_string(c->MeshData.pMesh->GetNumVertices()) + " fvf" +
                      std::to_string(c->MeshData.pMesh->GetFVF()) + " m" + std::to_string(c->NumMaterials);
      for (DWORD i = 0; i < c->NumMaterials; ++i) {
        d += " t:" + std::string(c->pMaterials[i].pTextureFilename != nullptr ? c->pMaterials[i].pTextureFilename : "-");
      }
      if (c->pSkinInfo != nullptr) {
        d += " bones" + std::to_string(c->pSkinInfo->GetNumBones());
        for (DWORD b = 0; b < c->pSkinInfo->GetNumBones(); ++b) {
          d += " " + std::string(c->pSkinInfo->GetBoneName(b)) + ":" + std::to_string(c->pSkinInfo->GetNumBoneInfluences(b));
        }
      }
      s.meshes.push_back(d);
    }
    Describe(f->pFrameFirstChild, s);
  }
}

void Describe(ID3DXAnimationController* controller, Summary& s) {
  if (controller == nullptr) return;
  for (UINT i = 0; i < controller->GetNumAnimationSets(); ++i) {
    ID3DXAnimationSet* set = nullptr;
    ASSERT_EQ(controller->GetAnimationSet(i, &set), S_OK);
    ID3DXKeyframedAnimationSet* kf = nullptr;
    ASSERT_EQ(set->QueryInterface(IID_ID3DXKeyframedAnimationSet, reinterpret_cast<void**>(&kf)), S_OK);
    std::string d = std::string(kf->GetName()) + " tps" + std::to_string(kf->GetSourceTicksPerSecond()) + " p" +
                    std::to_string(kf->GetPlaybackType()) + " a" + std::to_string(kf->GetNumAnimations());
    for (UINT a = 0; a < kf->GetNumAnimations(); ++a) {
      LPCSTR name = nullptr;
      kf->GetAnimationNameByIndex(a, &name);
      d += " " + std::string(name) + ":" + std::to_string(kf->GetNumScaleKeys(a)) + "/" +
           std::to_string(kf->GetNumRotationKeys(a)) + "/" + std::to_string(kf->GetNumTranslationKeys(a));
    }
    s.sets.push_back(d);
    kf->Release();
    set->Release();
  }
}

const char* const kFiles[] = {"x/test_cube_text.x",  "x/test_cube_binary.x", "x/test_cube_compressed.x",
                              "x/kwxport_test_cubewithvcolors.x", "x/anim_test.x", "x/Testwuson.X",
                              "x/fromtruespace_bin32.x"};

TEST_F(HierarchyTest, CorpusLoadsSavesInEveryFormAndLoadsAlike) {
  for (const char* file : kFiles) {
    SCOPED_TRACE(file);
    Loaded first;
    ASSERT_EQ(Load(ks::test::CorpusPath(file), first), S_OK) << ks::d3dx9::GetLastLoadError();
    EXPECT_STREQ(ks::d3dx9::GetLastLoadError(), "");
    Summary expected;
    Describe(first.root, expected);
    Describe(first.controller, expected);
    ASSERT_FALSE(expected.meshes.empty());
    for (DWORD format : {D3DXF_FILEFORMAT_BINARY, D3DXF_FILEFORMAT_TEXT, D3DXF_FILEFORMAT_COMPRESSED}) {
      const std::string saved = dir_ + "/saved" + std::to_string(format) + ".x";
      ASSERT_EQ(D3DXSaveMeshHierarchyToFile(saved.c_str(), format, first.root, first.controller, nullptr), S_OK)
          << ks::d3dx9::GetLastLoadError();
      Loaded again;
      ASSERT_EQ(Load(saved, again), S_OK) << ks::d3dx9::GetLastLoadError();
      Summary got;
      Describe(again.root, got);
      Describe(again.controller, got);
      EXPECT_EQ(got.frames, expected.frames);
      EXPECT_EQ(got.meshes, expected.meshes);
      EXPECT_EQ(got.sets, expected.sets);
      Unload(again);
    }
    Unload(first);
  }
  EXPECT_EQ(alloc_.adjacencyMismatches, 0);
}

// A mesh large enough to have its adjacency worked out beside its creation, on
// several threads, is handed the adjacency the mesh itself reports.
TEST_F(HierarchyTest, LargeMeshGetsTheMeshsOwnAdjacency) {
  using namespace ks::xfile;
  constexpr std::uint32_t n = 120;  // 28322 triangles
  XMesh grid;
  grid.name = "grid";
  grid.has_name = true;
  grid.vertex_count = n * n;
  for (std::uint32_t y = 0; y < n; ++y) {
    for (std::uint32_t x = 0; x < n; ++x) grid.positions.insert(grid.positions.end(), {float(x), float((x * y) % 7), float(y)});
  }
  for (std::uint32_t y = 0; y + 1 < n; ++y) {
    for (std::uint32_t x = 0; x + 1 < n; ++x) {
      const std::uint32_t a = y * n + x;
      grid.indices.insert(grid.indices.end(), {a, a + n, a + 1, a + 1, a + n, a + n + 1});
      grid.attributes.insert(grid.attributes.end(), {0, 0});
    }
  }
  ASSERT_EQ(grid.indices.size() / 3, 2 * (n - 1) * (n - 1));
  ExpectLoadedWithItsOwnAdjacency(grid);
}

// Pairing follows winding and takes half-edges one to one: a large mesh with edges
// of three faces and faces of opposite winding gets the mesh's own adjacency too.
TEST_F(HierarchyTest, LargeMeshWithEdgesOfManyFacesGetsTheMeshsOwnAdjacency) {
  using namespace ks::xfile;
  constexpr std::uint32_t n = 110;  // 23762 grid triangles
  XMesh grid;
  grid.name = "fins";
  grid.has_name = true;
  auto add = [&](float x, float y, float z) {
    grid.positions.insert(grid.positions.end(), {x, y, z});
    return grid.vertex_count++;
  };
  auto face = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    grid.indices.insert(grid.indices.end(), {a, b, c});
    grid.attributes.push_back(0);
  };
  for (std::uint32_t y = 0; y < n; ++y) {
    for (std::uint32_t x = 0; x < n; ++x) add(float(x), 0, float(y));
  }
  for (std::uint32_t y = 0; y + 1 < n; ++y) {
    for (std::uint32_t x = 0; x + 1 < n; ++x) {
      const std::uint32_t a = y * n + x;
      face(a, a + n, a + 1);
      face(a + 1, a + n, a + n + 1);
    }
  }
  // Fins on the inner edge (a + n, a + 1) of some quads: a third face the way the
  // second face of the quad runs it, then one the way the first does, on split
  // corners; and the first face of some quads once more in opposite winding.
  for (std::uint32_t q = 0; q < 300; ++q) {
    const std::uint32_t x = q % (n - 1), y = (q * 7) % (n - 1), a = y * n + x;
    const std::uint32_t tip = add(float(x) + 0.5f, 1.0f + float(q % 3), float(y) + 0.5f);
    if (q % 3 == 0) face(a + 1, a + n, tip);
    if (q % 3 == 1) face(add(float(x), 0, float(y + 1)), add(float(x + 1), 0, float(y)), tip);
    if (q % 3 == 2) face(a, a + 1, a + n);
  }
  ASSERT_GE(grid.indices.size() / 3, std::size_t{20000});  // the loader's threaded path
  ExpectLoadedWithItsOwnAdjacency(grid);
}

TEST_F(HierarchyTest, WhatTheBuilderAndControllerAreGiven) {
  Loaded l;
  ASSERT_EQ(Load(ks::test::CorpusPath("x/Testwuson.X"), l), S_OK) << ks::d3dx9::GetLastLoadError();
  ASSERT_NE(l.controller, nullptr);
  EXPECT_EQ(l.controller->GetNumAnimationSets(), 3u);
  LPD3DXFRAME neck = D3DXFrameFind(l.root, "Neck");
  ASSERT_NE(neck, nullptr);
  EXPECT_STREQ(neck->Name, "Neck");
  EXPECT_EQ(D3DXFrameFind(l.root, "NoSuchFrame"), nullptr);
  // The skinned mesh keeps positions, normals and texture coordinates, and has its adjacency.
  const D3DXMESHCONTAINER* c = D3DXFrameFind(l.root, "Wuson")->pMeshContainer;
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->MeshData.pMesh->GetFVF(), D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
  EXPECT_EQ(c->MeshData.pMesh->GetOptions() & D3DXMESH_MANAGED, DWORD{D3DXMESH_MANAGED});
  EXPECT_EQ(c->NumMaterials, 1u);  // a mesh without materials gets one plain material
  ASSERT_NE(c->pSkinInfo, nullptr);
  EXPECT_EQ(c->pSkinInfo->GetNumBones(), 37u);
  EXPECT_EQ(alloc_.adjacencyFaces["mesh_Wuson"], 3732u);

  // Posing the bind set at 0 reproduces the frames' own matrices: the rotation keys
  // are kept in the form whose x, y, z GetSRT negates.
  ID3DXAnimationSet* bind = nullptr;
  ASSERT_EQ(l.controller->GetAnimationSetByName("Wuson_Bind", &bind), S_OK);
  UINT index = 0;
  ASSERT_EQ(bind->GetAnimationIndexByName("Pelvis", &index), S_OK);
  D3DXVECTOR3 scale, translation;
  D3DXQUATERNION rotation;
  ASSERT_EQ(bind->GetSRT(0.0, index, &scale, &rotation, &translation), S_OK);
  D3DXMATRIX s, r, t, posed;
  D3DXMatrixScaling(&s, scale.x, scale.y, scale.z);
  D3DXMatrixRotationQuaternion(&r, &rotation);
  D3DXMatrixTranslation(&t, translation.x, translation.y, translation.z);
  D3DXMatrixMultiply(&posed, &s, &r);
  D3DXMatrixMultiply(&posed, &posed, &t);
  const D3DXMATRIX& frame = D3DXFrameFind(l.root, "Pelvis")->TransformationMatrix;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(posed.m[i][j], frame.m[i][j], 2e-3f) << i << "," << j;
  }
  bind->Release();

  // The controller drives the frames' matrices.
  ID3DXAnimationSet* run = nullptr;
  ASSERT_EQ(l.controller->GetAnimationSet(0, &run), S_OK);
  ASSERT_EQ(l.controller->SetTrackAnimationSet(0, run), S_OK);
  run->Release();
  const D3DXMATRIX before = D3DXFrameFind(l.root, "Root")->TransformationMatrix;
  ASSERT_EQ(l.controller->AdvanceTime(0.3, nullptr), S_OK);
  EXPECT_NE(std::memcmp(&before, &D3DXFrameFind(l.root, "Root")->TransformationMatrix, sizeof before), 0);
  Unload(l);

  // A file without animation has no controller; text materials pass their texture names.
  ASSERT_EQ(Load(ks::test::CorpusPath("x/kwxport_test_cubewithvcolors.x"), l), S_OK);
  EXPECT_EQ(l.controller, nullptr);
  const D3DXMESHCONTAINER* box = l.root->pMeshContainer;
  ASSERT_EQ(box->NumMaterials, 3u);
  EXPECT_NE(std::strstr(box->pMaterials[1].pTextureFilename, "top.tga"), nullptr);
  EXPECT_EQ(box->MeshData.pMesh->GetFVF() & D3DFVF_DIFFUSE, DWORD{D3DFVF_DIFFUSE});
  Unload(l);
}

// Materials past the few a mesh usually has, and effect instances with every kind
// of default, reach the builder in file order with their values.
TEST_F(HierarchyTest, ManyMaterialsAndTheirEffectsReachTheBuilder) {
  const std::string path = dir_ + "/effects.x";
  std::ofstream(path) << R"(xof 0303txt 0032
Mesh quad {
  4; 0;0;0;, 1;0;0;, 1;1;0;, 0;1;0;;
  2; 3;0,1,2;, 3;0,2,3;;
  MeshMaterialList {
    6; 2; 0, 5;;
    Material { 1;1;1;1;; 0; 0;0;0;; 0;0;0;; }
    Material { 1;1;1;1;; 1; 0;0;0;; 0;0;0;; TextureFilename { "one.png"; } }
    Material { 1;1;1;1;; 2; 0;0;0;; 0;0;0;;
      EffectInstance { "two.fx"; EffectParamDWord { "passes"; 258; } }
    }
    Material { 1;1;1;1;; 3; 0;0;0;; 0;0;0;; }
    Material { 1;1;1;1;; 4; 0;0;0;; 0;0;0;; }
    Material { 1;1;1;1;; 5; 0;0;0;; 0;0;0;;
      EffectInstance { "five.fx";
        EffectParamFloats { "tint"; 2; 1.0, 2.0; }
        EffectParamString { "mode"; "ab"; }
      }
    }
  }
}
)";
  Loaded l;
  ASSERT_EQ(Load(path, l), S_OK) << ks::d3dx9::GetLastLoadError();
  ASSERT_EQ(alloc_.materialsSeen.size(), 1u);
  EXPECT_EQ(alloc_.materialsSeen[0],
            (std::vector<std::string>{"p0 - -", "p1 one.png -", "p2 - two.fx passes/3:2,1,0,0", "p3 - -", "p4 - -",
                                      "p5 - five.fx tint/2:0,0,128,63,0,0,0,64 mode/1:97,98,0"}));
  EXPECT_EQ(alloc_.effectFiles, (std::vector<DWORD>{2}));
  Unload(l);
}

TEST_F(HierarchyTest, FailuresLeaveNothingAndSayWhy) {
  for (const char* file : {"malformed/empty.x", "malformed/malformed_vertex_count.x",
                           "malformed/malformed_fvf_texcoord_oob.x", "malformed/malformed_skinweights_oob.x",
                           "malformed/OV_GetNextToken.x", "x/no_such_file.x"}) {
    SCOPED_TRACE(file);
    Loaded l;
    l.root = reinterpret_cast<LPD3DXFRAME>(&alloc_);  // the outputs are cleared
    const HRESULT hr = Load(ks::test::CorpusPath(file), l);
    EXPECT_TRUE(FAILED(hr));
    EXPECT_EQ(l.root, nullptr);
    EXPECT_EQ(l.controller, nullptr);
    const std::string why = ks::d3dx9::GetLastLoadError();
    EXPECT_NE(why.find(file), std::string::npos) << why;
    EXPECT_EQ(alloc_.liveFrames, 0);
  }
  // A builder that refuses the second mesh: everything made so far is destroyed.
  alloc_.refuseMeshAfter = 0;
  Loaded l;
  EXPECT_EQ(Load(ks::test::CorpusPath("x/anim_test.x"), l), E_FAIL);
  EXPECT_EQ(l.root, nullptr);
  EXPECT_EQ(alloc_.liveFrames, 0);
  EXPECT_EQ(alloc_.liveContainers, 0);
  EXPECT_NE(std::string(ks::d3dx9::GetLastLoadError()).find("refused mesh 'pCylinderShape1': E_FAIL"), std::string::npos)
      << ks::d3dx9::GetLastLoadError();
  EXPECT_EQ(D3DXLoadMeshHierarchyFromX(nullptr, 0, device_, &alloc_, nullptr, &l.root, nullptr), D3DERR_INVALIDCALL);
}

TEST_F(HierarchyTest, AFailedSaveKeepsTheOldFile) {
  Loaded l;
  ASSERT_EQ(Load(ks::test::CorpusPath("x/test_cube_text.x"), l), S_OK);
  const std::string path = dir_ + "/keep.x";
  { std::ofstream(path) << "previous"; }
  // A container the writer cannot read (not a plain mesh) fails the save.
  l.root->pFrameFirstChild->pMeshContainer->MeshData.Type = D3DXMESHTYPE_PMESH;
  EXPECT_EQ(D3DXSaveMeshHierarchyToFile(path.c_str(), D3DXF_FILEFORMAT_TEXT, l.root, l.controller, nullptr),
            D3DERR_INVALIDCALL);
  l.root->pFrameFirstChild->pMeshContainer->MeshData.Type = D3DXMESHTYPE_MESH;
  EXPECT_EQ(D3DXSaveMeshHierarchyToFile(path.c_str(), 7, l.root, l.controller, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(D3DXSaveMeshHierarchyToFile((dir_ + "/missing/dir.x").c_str(), D3DXF_FILEFORMAT_BINARY, l.root,
                                        l.controller, nullptr),
            E_FAIL);
  std::ifstream in(path);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "previous");
  // Backslashes in a path name the same file.
  const std::string windowsStyle = dir_ + "\\keep.x";
  ASSERT_EQ(D3DXSaveMeshHierarchyToFile(windowsStyle.c_str(), D3DXF_FILEFORMAT_TEXT, l.root, l.controller, nullptr), S_OK)
      << ks::d3dx9::GetLastLoadError();
  Loaded again;
  EXPECT_EQ(Load(windowsStyle, again), S_OK) << ks::d3dx9::GetLastLoadError();
  Unload(again);
  Unload(l);
}

}  // namespace
