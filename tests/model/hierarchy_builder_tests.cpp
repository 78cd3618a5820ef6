// The hierarchy builder: frames, mesh containers, materials and the skinning method
// chosen for devices whose blending capabilities each test picks.
#include "hierarchy_builder.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include <com_object.h>

#include "animated_model.h"
#include "model_test_support.h"

namespace {

using model_test::MakeDevice;
using model_test::MakeRibbon;
using model_test::SkinnedRibbon;

// A model that owns a device and builds containers through its builder.
class BuilderTest : public ::testing::Test {
 protected:
  // Unload also releases the device that UseDevice gave the model, so here the baseline is the
  // count before any device existed.
  void TearDown() override {
    model_.Unload();
    EXPECT_EQ(baseline_, ks::com::LiveObjectCount());
  }

  // Must come before MakeRibbon and Build, which use model_.Device. The two limits are the device
  // capabilities from which the builder chooses a skinning method.
  void UseDevice(DWORD maxBlend, DWORD maxIndex) {
    IDirect3DDevice9* device = MakeDevice(maxBlend, maxIndex);
    ASSERT_NE(nullptr, device);
    model_.Device = device;  // the model releases it at Unload
    // Load is not called in these tests, so the mesh options are set by hand. The builder compares
    // an unskinned mesh with them to decide whether to clone it.
    model_.MeshOptions = D3DXMESH_MANAGED;
  }

  // Makes the call a file loader would make for one mesh. The container is not linked into
  // model_.Root, so the test has to pass it to Destroy itself.
  ModelMeshContainer* Build(ID3DXMesh* mesh, ID3DXSkinInfo* skin, const std::vector<DWORD>& adjacency,
                            std::vector<D3DXMATERIAL> materials = {model_test::WhiteMaterial()}) {
    HierarchyBuilder builder(&model_);
    D3DXMESHDATA data = {};
    data.Type = D3DXMESHTYPE_MESH;
    data.pMesh = mesh;
    // One zeroed effect instance for each material, as the two arrays share one count.
    std::vector<D3DXEFFECTINSTANCE> effects(materials.size());
    D3DXMESHCONTAINER* container = nullptr;
    const HRESULT hr = builder.CreateMeshContainer("mesh", &data, materials.data(), effects.data(),
                                                   static_cast<DWORD>(materials.size()),
                                                   adjacency.empty() ? nullptr : adjacency.data(), skin, &container);
    // EXPECT rather than ASSERT, because ASSERT cannot return from a function with a result. On
    // failure container stays null, which the callers test for.
    EXPECT_EQ(S_OK, hr);
    return static_cast<ModelMeshContainer*>(container);
  }

  // Uses a new builder: a container does not depend on the builder that made it, only on the
  // model.
  void Destroy(ModelMeshContainer* container) {
    HierarchyBuilder builder(&model_);
    EXPECT_EQ(S_OK, builder.DestroyMeshContainer(container));
  }

  // Initialised while the fixture is constructed and declared before model_, so it is read before
  // the test has created anything.
  long baseline_ = ks::com::LiveObjectCount();
  AnimatedModel model_;
};

// Counts the bones a group really uses. UINT_MAX marks an unused entry, which may lie between used
// ones: {3, UINT_MAX, 5, UINT_MAX} with 4 entries gives 2.
DWORD BonesOf(const D3DXBONECOMBINATION& combination, DWORD entries) {
  DWORD count = 0;
  for (DWORD j = 0; j < entries; ++j) count += combination.BoneId[j] != UINT_MAX ? 1 : 0;
  return count;
}

// One row: the device's limits, the preference, the shape of the ribbon, and the result expected
// from them. The name also becomes the test's name.
struct SkinningCase {
  const char* name;
  DWORD maxBlend;        // MaxVertexBlendMatrices
  DWORD maxIndex;        // MaxVertexBlendMatrixIndex
  DWORD preference;      // SkinningPreference
  DWORD bones;
  // A face can need one bone more than its vertices: with 3 for each vertex a face needs 4, which
  // a device with 4 blend matrices can still draw.
  DWORD perVertex;       // bones per vertex; faces get one more
  DWORD method;          // expected
  DWORD palette;         // expected PaletteSize (Indexed)
  bool software;         // Indexed: UseSoftwareVertexProcessing; NonIndexed: some groups in software
  // A ribbon of n segments has 2(n + 1) vertices and 2n faces, so 12 segments make 26 vertices.
  DWORD segments;        // of the ribbon: 45,000 make 90,002 vertices, past 16-bit indices
};

// Preference 4 leaves the choice to the device's limits; adding 8 turns it to non-indexed where
// both methods fit, and adding 16 to indexed where neither does. The palette is the smaller of
// bone count and device limit: index 255 means 256 matrices, halved to 128 for meshes with
// normals, so 300 bones give 128 and 20 bones give 20.
const SkinningCase kSkinningCases[] = {
    {"no index, 4 matrices, faces within 4", 4, 0, 4, 8, 3, SkinningNonIndexed, 0, false, 12},
    {"no index, 2 matrices, faces need 3", 2, 0, 4, 8, 2, SkinningNonIndexed, 0, true, 12},
    {"no blending at all", 0, 0, 4, 8, 2, SkinningNonIndexed, 0, true, 12},
    {"index 255 with normals: palette 128", 4, 255, 4, 300, 2, SkinningIndexed, 128, false, 12},
    {"index 255, fewer bones than the palette", 4, 255, 4, 20, 2, SkinningIndexed, 20, false, 12},
    {"both fit, non-indexed preferred", 4, 255, 4 | 8, 20, 2, SkinningNonIndexed, 0, false, 12},
    {"neither fits, indexed preferred", 1, 2, 4 | 16, 20, 3, SkinningIndexed, 20, true, 12},
    {"neither fits", 1, 2, 4, 20, 3, SkinningNonIndexed, 0, true, 12},
    {"software requested", 4, 255, 3, 8, 2, SkinningSoftware, 0, false, 12},
    {"large mesh, indexed", 4, 255, 4, 300, 2, SkinningIndexed, 128, false, 45000},
    {"large mesh, non-indexed", 4, 0, 4, 8, 3, SkinningNonIndexed, 0, false, 45000},
    {"large mesh, software", 4, 255, 3, 8, 2, SkinningSoftware, 0, false, 45000},
};

// Combines the fixture with the table, so a row gets its own device, model and leak check.
class SkinningMethodTest : public BuilderTest, public ::testing::WithParamInterface<SkinningCase> {};

TEST_P(SkinningMethodTest, ChoosesAndConvertsForTheDevice) {
  const SkinningCase& c = GetParam();
  UseDevice(c.maxBlend, c.maxIndex);
  // Has to be set before Build, because the method is chosen while the container is created.
  model_.SkinningPreference = c.preference;
  SkinnedRibbon ribbon;
  MakeRibbon(model_.Device, c.segments, c.bones, c.perVertex, true, &ribbon);
  ModelMeshContainer* container = Build(ribbon.mesh, ribbon.skin, ribbon.adjacency);
  ASSERT_NE(nullptr, container);

  EXPECT_EQ(c.method, container->SkinningMethod);
  EXPECT_EQ(ribbon.mesh, container->MeshData.pMesh) << "a skinned container keeps the mesh as read";
  EXPECT_EQ(ribbon.skin, container->pSkinInfo);
  ASSERT_NE(nullptr, container->DrawMesh);
  ASSERT_NE(nullptr, container->DrawMesh->Mesh);
  const DWORD options = container->DrawMesh->Mesh->GetOptions();
  const bool softwareMesh = (options & D3DXMESH_SOFTWAREPROCESSING) == D3DXMESH_SOFTWAREPROCESSING;
  // Every mesh the container draws keeps 32-bit indices when it needs them, and
  // 16-bit ones when it fits.
  const bool large = ribbon.mesh->GetNumVertices() > ks::d3dx9::kMax16BitIndexedVertices;
  EXPECT_EQ(large, (options & D3DXMESH_32BIT) != 0);
  // Splitting a mesh into bone groups can duplicate vertices that groups share, so the drawn mesh
  // may have more of them but not fewer.
  EXPECT_GE(container->DrawMesh->Mesh->GetNumVertices(), ribbon.mesh->GetNumVertices());
  // Not every method makes a SkinnedCopy; where there is one, it follows the same rule for index
  // size.
  if (container->SkinnedCopy != nullptr) {
    EXPECT_EQ(large, (container->SkinnedCopy->GetOptions() & D3DXMESH_32BIT) != 0);
  }

  if (c.method == SkinningIndexed) {
    EXPECT_EQ(c.palette, container->PaletteSize);
    EXPECT_EQ(c.software ? 1 : 0, container->UseSoftwareVertexProcessing);
    EXPECT_EQ(c.software, softwareMesh);
    EXPECT_GT(container->BoneCombinationCount, 0u);
    // The adjacency is needed for the conversion and is dropped afterwards; just the software
    // method keeps it.
    EXPECT_EQ(nullptr, container->pAdjacency);
  } else if (c.method == SkinningNonIndexed) {
    ASSERT_NE(nullptr, container->GroupOrder);
    ASSERT_NE(nullptr, container->BoneCombinations);
    const auto* combinations =
        static_cast<const D3DXBONECOMBINATION*>(container->BoneCombinations->GetBufferPointer());
    const DWORD count = container->BoneCombinationCount;
    // At least one group must fall outside the hardware part when the row expects software, and
    // none otherwise.
    EXPECT_EQ(c.software, container->HardwareGroupCount < count);
    // A single group beyond the device's limit is enough to have the whole mesh created for
    // software processing.
    EXPECT_EQ(c.software, softwareMesh);
    // With no blend matrices even a group with one bone is over the limit, so the hardware part is
    // empty.
    if (c.maxBlend == 0) {
      EXPECT_EQ(0u, container->HardwareGroupCount);
    }
    // Hardware groups first, each part in table order; every combination once.
    std::vector<bool> seen(count, false);
    for (DWORD k = 0; k < count; ++k) {
      // k is the place in drawing order, i the group's index in the combination table.
      const DWORD i = container->GroupOrder[k];
      ASSERT_LT(i, count);
      EXPECT_FALSE(seen[i]);
      seen[i] = true;
      // A group belongs to the hardware part if its bones fit the device's limit: with 2 matrices,
      // a group of 3 bones goes to software.
      const bool hardware = BonesOf(combinations[i], container->MaxInfluences) <= c.maxBlend;
      EXPECT_EQ(k < container->HardwareGroupCount, hardware) << "group " << k;
      // Compares neighbours within one part only, since the index may fall where the parts meet.
      // Groups of 2, 3, 2 and 3 bones with a limit of 2 give the order 0, 2, 1, 3 and a hardware
      // count of 2; the step from 2 down to 1 is the border.
      if (k > 0 && (k < container->HardwareGroupCount) == (k - 1 < container->HardwareGroupCount)) {
        EXPECT_LT(container->GroupOrder[k - 1], i);
      }
    }
    EXPECT_EQ(nullptr, container->pAdjacency);
  } else {
    EXPECT_NE(nullptr, container->SkinnedCopy);
    EXPECT_NE(nullptr, container->pAdjacency) << "the software method keeps the adjacency";
    // The software method works without bone groups, so there is no combination table to count.
    EXPECT_EQ(0u, container->BoneCombinationCount);
  }
  // Unload would not reach this container, as it hangs on no frame; left alone it would fail the
  // count in TearDown.
  Destroy(container);
}

INSTANTIATE_TEST_SUITE_P(Devices, SkinningMethodTest, ::testing::ValuesIn(kSkinningCases),
                         [](const ::testing::TestParamInfo<SkinningCase>& param) {
                           std::string name;
                           for (const char* p = param.param.name; *p != '\0'; ++p) {
                             // Test names may not hold spaces or punctuation, so "neither fits"
                             // becomes "neitherfits". Rows must still differ after this filter,
                             // since duplicate names are rejected.
                             if ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9')) {
                               name += *p;
                             }
                           }
                           return name;
                         });

TEST_F(BuilderTest, AMeshWithoutNormalsGetsTheFullPaletteOfTheDevice) {
  UseDevice(4, 255);
  SkinnedRibbon ribbon;
  MakeRibbon(model_.Device, 12, 300, 2, false, &ribbon);
  // Filled by hand to call the conversion directly. The skin pointer is borrowed from the ribbon
  // without a reference, so it is not released below.
  ModelMeshContainer container = {};
  container.pSkinInfo = ribbon.skin;
  HierarchyBuilder builder(&model_);
  ID3DXMesh* blended = nullptr;
  ASSERT_EQ(S_OK, builder.GenerateSkinnedMesh(&container, ribbon.mesh, &blended));
  EXPECT_EQ(static_cast<DWORD>(SkinningIndexed), container.SkinningMethod);
  // 300 bones exceed the device's 256 matrices, so the limit decides. The same device gives a mesh
  // with normals 128.
  EXPECT_EQ(256u, container.PaletteSize);
  EXPECT_EQ(0, container.UseSoftwareVertexProcessing);
  // The converted mesh and the combination table belong to the caller here; no
  // DestroyMeshContainer runs to release them.
  blended->Release();
  ks::com::SafeRelease(container.BoneCombinations);
}

// Reads the normal of vertex 0 of a mesh with XYZ | NORMAL.
D3DXVECTOR3 FirstNormal(ID3DXMesh* mesh) {
  float* v = nullptr;
  EXPECT_EQ(S_OK, mesh->LockVertexBuffer(D3DLOCK_READONLY, reinterpret_cast<void**>(&v)));
  // The position takes floats 0 to 2, so the normal starts at float 3.
  const D3DXVECTOR3 normal(v[3], v[4], v[5]);
  mesh->UnlockVertexBuffer();
  return normal;
}

TEST_F(BuilderTest, UnskinnedMeshesGetNormalsAndAreWelded) {
  UseDevice(4, 255);
  // Without normals: computed from the geometry (the ribbon faces -z or +z).
  SkinnedRibbon plain;
  // With zero bones the ribbon is an ordinary mesh; false leaves out its normals.
  MakeRibbon(model_.Device, 4, 0, 0, false, &plain);
  ModelMeshContainer* container = Build(plain.mesh, nullptr, plain.adjacency);
  ASSERT_NE(nullptr, container);
  ID3DXMesh* drawn = container->MeshData.pMesh;
  EXPECT_EQ(drawn, container->DrawMesh->Mesh) << "an unskinned container's MeshData is the mesh drawn";
  // Adding normals changes the vertex format, which takes a new mesh.
  EXPECT_NE(plain.mesh, drawn);
  EXPECT_NE(0u, drawn->GetFVF() & D3DFVF_NORMAL);
  // Compared as a whole: 10 vertices fit 16-bit indices, so no 32-bit flag may appear.
  EXPECT_EQ(static_cast<DWORD>(D3DXMESH_MANAGED), drawn->GetOptions());
  EXPECT_NEAR(1.0f, std::fabs(FirstNormal(drawn).z), 1e-4);
  EXPECT_EQ(nullptr, container->pAdjacency);
  EXPECT_EQ(0u, container->SkinningMethod);
  Destroy(container);

  // With normals but other creation options: cloned, normals kept as they were.
  SkinnedRibbon system;
  MakeRibbon(model_.Device, 4, 0, 0, true, &system, D3DXMESH_SYSTEMMEM);
  float* v = nullptr;
  ASSERT_EQ(S_OK, system.mesh->LockVertexBuffer(0, reinterpret_cast<void**>(&v)));
  // The stride in floats, because v is a float pointer.
  const DWORD stride = system.mesh->GetNumBytesPerVertex() / sizeof(float);
  for (DWORD i = 0; i < system.mesh->GetNumVertices(); ++i) {
    // Points the normals along x, which the geometry cannot yield because the ribbon faces along
    // z. Normals computed anew would have x near 0 and fail the check after the build.
    v[i * stride + 3] = 1.0f;
    v[i * stride + 5] = 0.0f;
  }
  system.mesh->UnlockVertexBuffer();
  container = Build(system.mesh, nullptr, system.adjacency);
  ASSERT_NE(nullptr, container);
  // The system-memory option differs from the model's mesh options, so a clone is made although
  // the vertex format already fits.
  EXPECT_NE(system.mesh, container->DrawMesh->Mesh);
  EXPECT_EQ(static_cast<DWORD>(D3DXMESH_MANAGED), container->DrawMesh->Mesh->GetOptions());
  EXPECT_NEAR(1.0f, FirstNormal(container->DrawMesh->Mesh).x, 1e-6);
  Destroy(container);

  // With normals and the load's options: the loader's mesh itself.
  SkinnedRibbon managed;
  MakeRibbon(model_.Device, 4, 0, 0, true, &managed);
  container = Build(managed.mesh, nullptr, managed.adjacency);
  ASSERT_NE(nullptr, container);
  // Format and options both match, so the builder keeps the mesh and does not copy it.
  EXPECT_EQ(managed.mesh, container->DrawMesh->Mesh);
  Destroy(container);

  // More vertices than 16-bit indices address (90,002): the clone keeps 32-bit
  // indices, and a mesh that has the load's options with them is not cloned at all.
  for (bool normals : {false, true}) {
    SCOPED_TRACE(normals ? "with normals" : "without normals");
    SkinnedRibbon large;
    MakeRibbon(model_.Device, 45000, 0, 0, normals, &large);
    container = Build(large.mesh, nullptr, large.adjacency);
    ASSERT_NE(nullptr, container);
    drawn = container->DrawMesh->Mesh;
    // Only the ribbon without normals needs a clone; the other one must come through as the same
    // object.
    EXPECT_EQ(normals, large.mesh == drawn);
    EXPECT_EQ(static_cast<DWORD>(D3DXMESH_MANAGED | D3DXMESH_32BIT), drawn->GetOptions());
    EXPECT_EQ(large.mesh->GetNumVertices(), drawn->GetNumVertices());
    EXPECT_NEAR(1.0f, std::fabs(FirstNormal(drawn).z), 1e-4);
    DWORD ranges = 0;
    // A null table pointer asks for the number of ranges alone.
    EXPECT_EQ(S_OK, drawn->GetAttributeTable(nullptr, &ranges));
    EXPECT_EQ(1u, ranges) << "optimised: one range for its one material";
    Destroy(container);
  }
}

// Context for the texture callback: it records the requested names in order and answers each
// request with the same texture.
struct TextureLog {
  std::vector<std::string> names;
  IDirect3DTexture9* texture = nullptr;

  static IDirect3DTexture9* Serve(void* context, const char* fileName) {
    auto* self = static_cast<TextureLog*>(context);
    self->names.push_back(fileName != nullptr ? fileName : "(none)");
    // Returned without adding a reference. The reference count checked in the test shows that the
    // container's entries take their own.
    return self->texture;
  }
};

TEST_F(BuilderTest, EveryMaterialAsksForItsTextureAndKeepsTheFilesAmbient) {
  UseDevice(4, 255);
  TextureLog log;
  ASSERT_EQ(S_OK, model_.Device->CreateTexture(4, 4, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &log.texture, nullptr));
  ASSERT_TRUE(model_.SetCallback(kTextureCallbackSlot, &TextureLog::Serve, &log));
  char names[4][8] = {"a.bmp", "b.bmp", "c.bmp", "d.bmp"};
  std::vector<D3DXMATERIAL> materials;
  for (int i = 0; i < 5; ++i) {
    // Four names serve five materials: index 2 gets none, and later ones shift down by one, so
    // material 3 takes names[2], "c.bmp".
    D3DXMATERIAL m = model_test::WhiteMaterial(i == 2 ? nullptr : names[i < 2 ? i : i - 1]);
    // A different red for each material, so a mixed-up order or an overwritten value shows.
    m.MatD3D.Ambient = {0.1f * static_cast<float>(i), 0.0f, 0.0f, 1.0f};
    materials.push_back(m);
  }
  SkinnedRibbon plain;
  MakeRibbon(model_.Device, 4, 0, 0, true, &plain);
  ModelMeshContainer* container = Build(plain.mesh, nullptr, plain.adjacency, materials);
  ASSERT_NE(nullptr, container);
  EXPECT_EQ((std::vector<std::string>{"a.bmp", "b.bmp", "(none)", "c.bmp", "d.bmp"}), log.names);
  ASSERT_EQ(5u, container->NumMaterials);
  ASSERT_EQ(5u, container->DrawMesh->AttributeCount);
  for (int i = 0; i < 5; ++i) {
    const AttributeEntry& entry = container->DrawMesh->Attributes()[i];
    // The materials used for drawing get a white ambient, while pMaterials keeps the file's
    // values. The two copies have to stay separate.
    EXPECT_EQ(1.0f, entry.Material.Ambient.r);
    EXPECT_EQ(1.0f, entry.Material.Ambient.g);
    EXPECT_EQ(log.texture, entry.Texture);
    EXPECT_FLOAT_EQ(0.1f * static_cast<float>(i), container->pMaterials[i].MatD3D.Ambient.r);
  }
  EXPECT_EQ(nullptr, container->pMaterials[2].pTextureFilename);
  EXPECT_STREQ("c.bmp", container->pMaterials[3].pTextureFilename);
  EXPECT_NE(names[2], container->pMaterials[3].pTextureFilename) << "names are copied";
  // The container holds its own references to the texture.
  EXPECT_EQ(7u, log.texture->AddRef());  // the test's, five entries', this one
  log.texture->Release();
  Destroy(container);
  // The test's own reference is the last one, so zero shows that destroying the container released
  // all five of its references.
  EXPECT_EQ(0u, log.texture->Release());
}

// Remaps material i to the id in `ids`.
struct Remap {
  // Read in the order of the calls, one id for each material; there must be at least as many ids
  // as materials, as the index is not checked.
  std::vector<DWORD> ids;
  int calls = 0;
  static DWORD Map(void* context, const char*, const D3DMATERIAL9* material, const D3DXEFFECTINSTANCE*) {
    auto* self = static_cast<Remap*>(context);
    // The callback sees the material after its ambient has been set to white, not as the file gave
    // it.
    EXPECT_EQ(1.0f, material->Ambient.r);
    return self->ids[self->calls++];
  }
};

std::vector<DWORD> FaceIds(ID3DXMesh* mesh) {
  DWORD* ids = nullptr;
  EXPECT_EQ(S_OK, mesh->LockAttributeBuffer(D3DLOCK_READONLY, &ids));
  // Copied while the buffer is locked, because the pointer is not valid after the unlock.
  std::vector<DWORD> result(ids, ids + mesh->GetNumFaces());
  mesh->UnlockAttributeBuffer();
  return result;
}

TEST_F(BuilderTest, RemapCallbackRewritesFaceAndCombinationIds) {
  UseDevice(4, 255);
  Remap remap{{7}};
  ASSERT_TRUE(model_.SetCallback(kMaterialRemapCallbackSlot, &Remap::Map, &remap));
  SkinnedRibbon plain;
  MakeRibbon(model_.Device, 4, 0, 0, true, &plain);
  ModelMeshContainer* container = Build(plain.mesh, nullptr, plain.adjacency);
  ASSERT_NE(nullptr, container);
  EXPECT_EQ(1, remap.calls);
  EXPECT_EQ(nullptr, container->pMaterials) << "remap mode keeps no materials";
  EXPECT_EQ(nullptr, container->DrawMesh->AttributeTable);
  // Four segments make 8 faces, and each of them must carry the new id 7 in place of 0.
  EXPECT_EQ(std::vector<DWORD>(8, 7), FaceIds(container->DrawMesh->Mesh));
  Destroy(container);

  // Each material's own index leaves the ids as they are.
  remap = {{0}};
  SkinnedRibbon same;
  MakeRibbon(model_.Device, 4, 0, 0, true, &same);
  container = Build(same.mesh, nullptr, same.adjacency);
  ASSERT_NE(nullptr, container);
  EXPECT_EQ(std::vector<DWORD>(8, 0), FaceIds(container->DrawMesh->Mesh));
  Destroy(container);

  // Skinned (indexed): the bone combinations carry the new id.
  remap = {{3}};
  SkinnedRibbon skinned;
  MakeRibbon(model_.Device, 8, 6, 2, true, &skinned);
  container = Build(skinned.mesh, skinned.skin, skinned.adjacency);
  ASSERT_NE(nullptr, container);
  ASSERT_EQ(static_cast<DWORD>(SkinningIndexed), container->SkinningMethod);
  const auto* combinations = static_cast<const D3DXBONECOMBINATION*>(container->BoneCombinations->GetBufferPointer());
  // The groups have material ids of their own, so rewriting the faces alone would leave the table
  // with the old ones.
  for (DWORD i = 0; i < container->BoneCombinationCount; ++i) EXPECT_EQ(3u, combinations[i].AttribId);
  Destroy(container);
}

TEST_F(BuilderTest, FramesAndRefusals) {
  UseDevice(4, 255);
  HierarchyBuilder builder(&model_);
  D3DXFRAME* frame = nullptr;
  ASSERT_EQ(S_OK, builder.CreateFrame("root", &frame));
  EXPECT_STREQ("root", frame->Name);
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  EXPECT_EQ(identity, static_cast<D3DXMATRIX>(frame->TransformationMatrix));
  // CombinedMatrix starts as zeros, unlike the transformation matrix; it has no usable value until
  // the model computes its frames.
  EXPECT_EQ(0.0f, static_cast<ModelFrame*>(frame)->CombinedMatrix._11);
  EXPECT_EQ(S_OK, builder.DestroyFrame(frame));
  ASSERT_EQ(S_OK, builder.CreateFrame(nullptr, &frame));
  EXPECT_EQ(nullptr, frame->Name);
  EXPECT_EQ(S_OK, builder.DestroyFrame(frame));
  // Destroying null succeeds, for frames and containers alike.
  EXPECT_EQ(S_OK, builder.DestroyFrame(nullptr));
  EXPECT_EQ(S_OK, builder.DestroyMeshContainer(nullptr));

  SkinnedRibbon plain;
  MakeRibbon(model_.Device, 2, 0, 0, true, &plain);
  D3DXMESHDATA progressive = {};
  // The pointer is that of an ordinary mesh, so the refusal has to come from the type field.
  progressive.Type = D3DXMESHTYPE_PMESH;
  progressive.pMesh = plain.mesh;
  // A marker value that is not dereferenced; it tells an untouched out value from one set to null.
  D3DXMESHCONTAINER* container = reinterpret_cast<D3DXMESHCONTAINER*>(1);
  EXPECT_EQ(E_FAIL, builder.CreateMeshContainer("p", &progressive, nullptr, nullptr, 0, nullptr, nullptr, &container));
  EXPECT_EQ(reinterpret_cast<D3DXMESHCONTAINER*>(1), container) << "the out value is left untouched";
}

// A file may hold very many sibling frames: walking them must not grow the stack.
TEST_F(BuilderTest, VeryManySiblingFramesAreWalkedWithoutRecursion) {
  UseDevice(4, 255);
  HierarchyBuilder builder(&model_);
  // With one nested call for each sibling, a walk would need 200,000 stack frames.
  constexpr int kFrames = 200000;
  std::vector<D3DXFRAME*> frames(kFrames);
  for (int i = 0; i < kFrames; ++i) {
    ASSERT_EQ(S_OK, builder.CreateFrame("f", &frames[i]));
    if (i > 0) frames[i - 1]->pFrameSibling = frames[i];
  }
  // Attached by hand, so that the model's own walks run over the chain.
  model_.Root = static_cast<ModelFrame*>(frames[0]);
  D3DXMATRIX up;
  D3DXMatrixTranslation(&up, 0, 1, 0);
  model_.SetWorldMatrix(&up, true);
  // The last frame is moved only if the walk reached the end of the chain.
  EXPECT_EQ(1.0f, static_cast<ModelFrame*>(frames[kFrames - 1])->CombinedMatrix._42);
  EXPECT_EQ(S_OK, model_.SetupBoneMatrixPointers(model_.Root));
  ASSERT_EQ(S_OK, model_.Device->BeginScene());
  model_.Draw();
  model_.DrawSkeleton(nullptr);
  model_.Device->EndScene();
  for (D3DXFRAME* frame : frames) builder.DestroyFrame(frame);
  // The frames are already destroyed, so Unload in TearDown must not find them through Root.
  model_.Root = nullptr;
}

// A conversion that fails leaves nothing of the container behind.
TEST_F(BuilderTest, AFailedConversionLeavesNothingBehind) {
  UseDevice(4, 255);
  SkinnedRibbon ribbon;
  MakeRibbon(model_.Device, 6, 4, 2, true, &ribbon);
  // Counted after the ribbon is made, so its mesh and skin are part of the number to return to.
  const long before = ks::com::LiveObjectCount();
  // The software method clones the mesh for the model's device; without one the
  // clone fails.
  model_.SkinningPreference = SkinningSoftware;
  IDirect3DDevice9* device = model_.Device;
  // The pointer is kept in a local variable and put back afterwards; otherwise Unload could not
  // release the device.
  model_.Device = nullptr;
  HierarchyBuilder builder(&model_);
  D3DXMESHDATA data = {};
  data.Type = D3DXMESHTYPE_MESH;
  data.pMesh = ribbon.mesh;
  D3DXMATERIAL material = model_test::WhiteMaterial();
  D3DXMESHCONTAINER* container = reinterpret_cast<D3DXMESHCONTAINER*>(1);
  EXPECT_TRUE(FAILED(builder.CreateMeshContainer("m", &data, &material, nullptr, 1, ribbon.adjacency.data(),
                                                 ribbon.skin, &container)));
  // Not even a half-built container may be handed out, as the caller could not tell what in it is
  // valid.
  EXPECT_EQ(reinterpret_cast<D3DXMESHCONTAINER*>(1), container);
  model_.Device = device;
  // Equality shows that the partly built container released the references it had taken on mesh
  // and skin.
  EXPECT_EQ(before, ks::com::LiveObjectCount());
}

}  // namespace
