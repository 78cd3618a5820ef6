// A model whose skinned mesh has 90,000 vertices, more than 16-bit indices address:
// it opens, draws the same on the software and the OpenGL device, has a set cut out
// of its animation, saves and opens again; a device that cannot draw it says why.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <com_object.h>
#include <d3d9.h>
#include <d3d9_testing.h>
#include <unistd.h>

#include "animated_model.h"
#include "drawing_test_support.h"
#include "large_model.h"
#include "model_test_support.h"
#include "set_definition.h"

namespace {

using model_test::Compare;
using model_test::ForEachContainer;
using model_test::Image;
using model_test::kLargeGridFaces;
using model_test::kLargeGridVertices;
using ::testing::HasSubstr;

// Checks a skinned grid whose vertex count is past the reach of 16-bit indices, from loading
// through drawing to saving. The fixture writes the model file once into a temporary folder, and
// each test loads its own copies through AnimatedModel. Pictures are taken by posing a model at a
// time, setting a fixed scene and rendering, then compared by the share of differing pixels. Tests
// hold their models in an inner block, so these are gone before the device is released and the
// count of live COM objects is compared with the one taken at construction.
constexpr UINT kSize = 96;

// Wide enough for every pose of set "Bend".
const D3DXVECTOR3 kLow(-20.0f, -5.0f, -1.0f), kHigh(35.0f, 45.0f, 1.0f);

// A windowless device of `type`, or null when the machine has none.
IDirect3DDevice9* MakeDevice(D3DDEVTYPE type) {
  return model_test::CreateWindowlessDevice(Direct3DCreate9(D3D_SDK_VERSION), type,
                                            D3DCREATE_HARDWARE_VERTEXPROCESSING, kSize, kSize, D3DFMT_D24X8);
}

// The one container of the model, which must hold the whole grid with 32-bit indices.
ModelMeshContainer* GridOf(AnimatedModel& model) {
  // If the hierarchy held several containers, the last one visited would be kept. The null check
  // after the expectation stops the later lines from dereferencing a missing grid.
  ModelMeshContainer* grid = nullptr;
  ForEachContainer(model.Root, [&](ModelFrame*, ModelMeshContainer* c) { grid = c; });
  EXPECT_NE(nullptr, grid);
  if (grid == nullptr) return nullptr;
  EXPECT_STREQ("Grid", grid->Name);
  EXPECT_EQ(kLargeGridVertices, grid->MeshData.pMesh->GetNumVertices());
  EXPECT_EQ(kLargeGridFaces, grid->MeshData.pMesh->GetNumFaces());
  EXPECT_NE(nullptr, grid->pSkinInfo);
  EXPECT_NE(0u, grid->SkinningMethod);
  // The mesh made for drawing may hold more vertices than the loaded one, so its count is checked
  // as a lower bound, while 32-bit indices are required.
  ID3DXMesh* drawn = grid->DrawMesh->Mesh;
  EXPECT_GE(drawn->GetNumVertices(), kLargeGridVertices);
  EXPECT_NE(0u, drawn->GetOptions() & D3DXMESH_32BIT);
  return grid;
}

// The pose comes first, then the scene, then the draw. The bounds are the same constants for every
// pose, so a difference between two times comes from the moved bones and not from a camera that
// followed them.
Image DrawAt(AnimatedModel& model, IDirect3DDevice9* device, double seconds) {
  model_test::Pose(model, seconds);
  model_test::SetScene(device, kLow, kHigh);
  return model_test::Render(device, [&] { model.Draw(); });
}

class LargeMeshTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps test processes running side by side from writing to, or deleting, each
    // other's files.
    folder_ = std::filesystem::temp_directory_path() / ("keyshear_large_mesh_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder_);
    std::string why;
    written_ = model_test::WriteLargeSkinnedModel(Path("large.x"), &why);
    EXPECT_TRUE(written_) << why;
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(folder_); }
  static std::string Path(const char* name) { return (folder_ / name).string(); }

  // A failed write in the suite's setup doesn't stop the tests by itself; this assertion makes
  // each one fail before its body tries to load the file.
  void SetUp() override { ASSERT_TRUE(written_); }

  static std::filesystem::path folder_;
  static bool written_;
  // Initialised when the fixture object is built, which happens anew for each test and before its
  // body makes a device. Ending at this count therefore means that the device is gone too.
  long baseline_ = ks::com::LiveObjectCount();
};

std::filesystem::path LargeMeshTest::folder_;
bool LargeMeshTest::written_ = false;

TEST_F(LargeMeshTest, OpensAndDrawsTheSameOnTheSoftwareAndTheOpenGlDevice) {
  IDirect3DDevice9* ref = MakeDevice(D3DDEVTYPE_REF);
  ASSERT_NE(nullptr, ref);
  IDirect3DDevice9* hal = MakeDevice(D3DDEVTYPE_HAL);
  // The software device already exists and has to be released on this path. A missing HAL device
  // is a failure unless the environment variable announces it, so a lost OpenGL device can't pass
  // as a skipped test.
  if (hal == nullptr) {
    ref->Release();
    if (std::getenv("KEYSHEAR_EXPECT_NO_HAL") != nullptr) GTEST_SKIP() << "no OpenGL device on this machine";
    FAIL() << "no HAL device";
  }
  {
    AnimatedModel onRef, onHal;
    ASSERT_EQ(S_OK, onRef.Load(Path("large.x").c_str(), D3DXMESH_MANAGED, ref, false)) << ks::d3dx9::GetLastLoadError();
    ASSERT_EQ(S_OK, onHal.Load(Path("large.x").c_str(), D3DXMESH_MANAGED, hal, false)) << ks::d3dx9::GetLastLoadError();
    GridOf(onRef);
    GridOf(onHal);
    // "Bend" runs at 30 ticks per second, so 0.9 s is tick 27, just short of the peak at tick 30.
    // At 0.0 s the bones have neither turned nor lifted.
    for (double seconds : {0.0, 0.9}) {
      SCOPED_TRACE("at " + std::to_string(seconds) + " s");
      const Image software = DrawAt(onRef, ref, seconds);
      const Image opengl = DrawAt(onHal, hal, seconds);
      const model_test::Difference d = Compare(software, opengl);
      // Two blank pictures would agree perfectly, so the coverage is checked along with the
      // difference.
      EXPECT_GT(d.covered, 0.1) << "the grid is hardly drawn";
      EXPECT_LT(d.share, 0.01);
    }
    // The pose moves the grid: the two pictures are not of the bind pose alone.
    EXPECT_GT(Compare(DrawAt(onRef, ref, 0.0), DrawAt(onRef, ref, 0.9)).share, 0.05);
  }
  // The last draw leaves the mesh's buffers bound; unbinding them drops the device's hold on them
  // before the count is compared.
  for (IDirect3DDevice9* device : {ref, hal}) {
    device->SetStreamSource(0, nullptr, 0, 0);
    device->SetIndices(nullptr);
    device->Release();
  }
  EXPECT_EQ(baseline_, ks::com::LiveObjectCount());
}

// Each skinning method draws the large mesh as the others do.
TEST_F(LargeMeshTest, EverySkinningMethodDrawsItAlike) {
  IDirect3DDevice9* device = MakeDevice(D3DDEVTYPE_REF);
  ASSERT_NE(nullptr, device);
  {
    AnimatedModel models[3];
    const DWORD methods[3] = {SkinningIndexed, SkinningNonIndexed, SkinningSoftware};
    Image images[3];
    for (int m = 0; m < 3; ++m) {
      // The preference is set before Load, and the container's method is checked right after it,
      // so a silent fallback to another method can't pass as agreement.
      models[m].SkinningPreference = methods[m];
      ASSERT_EQ(S_OK, models[m].Load(Path("large.x").c_str(), D3DXMESH_MANAGED, device, false))
          << ks::d3dx9::GetLastLoadError();
      EXPECT_EQ(methods[m], GridOf(models[m])->SkinningMethod);
      images[m] = DrawAt(models[m], device, 0.9);
    }
    EXPECT_GT(Compare(images[0], images[1]).covered, 0.1);
    EXPECT_LT(Compare(images[0], images[1]).share, 0.01);
    EXPECT_LT(Compare(images[0], images[2]).share, 0.01);
  }
  device->SetStreamSource(0, nullptr, 0, 0);
  device->SetIndices(nullptr);
  device->Release();
  EXPECT_EQ(baseline_, ks::com::LiveObjectCount());
}

TEST_F(LargeMeshTest, ASetCutFromItIsSavedAndOpensAgain) {
  IDirect3DDevice9* device = MakeDevice(D3DDEVTYPE_REF);
  ASSERT_NE(nullptr, device);
  {
    AnimatedModel model;
    ASSERT_EQ(S_OK, model.Load(Path("large.x").c_str(), D3DXMESH_MANAGED, device, false))
        << ks::d3dx9::GetLastLoadError();
    SetDefinition definitions[1] = {};
    const NewDefinitionRequest request{true, 0, 10, 40, "Middle"};
    // The range from tick 10 to tick 40 is checked against zero earlier definitions, and the
    // accepted result lands in the entry that ApplySetDefinitions then reads.
    ASSERT_EQ(DefinitionCheckResult::Accepted, CheckNewDefinition(definitions, 0, request, &definitions[0]));
    ASSERT_EQ(S_OK, model.ApplySetDefinitions(1, definitions));
    ASSERT_EQ(1u, model.GetNumAnimationSets());
    // Half a second is 15 ticks into the cut, which is tick 25 of "Bend", so the bones are well
    // away from the bind pose when the picture is taken.
    const Image cut = DrawAt(model, device, 0.5);
    ASSERT_EQ(S_OK, model.Save(Path("cut.x").c_str(), D3DXF_FILEFORMAT_BINARY)) << ks::d3dx9::GetLastLoadError();

    AnimatedModel again;
    ASSERT_EQ(S_OK, again.Load(Path("cut.x").c_str(), D3DXMESH_MANAGED, device, false))
        << ks::d3dx9::GetLastLoadError();
    GridOf(again);
    ASSERT_EQ(1u, again.GetNumAnimationSets());
    ID3DXAnimationSet* set = again.GetAnimationSet(0);
    ASSERT_NE(nullptr, set);
    EXPECT_STREQ("Middle", set->GetName());
    EXPECT_NEAR(1.0, set->GetPeriod(), 1e-6) << "30 ticks at 30 ticks per second";
    // The test holds a reference to the set it was given; keeping it would leave the live object
    // count above the baseline.
    set->Release();
    const Image reloaded = DrawAt(again, device, 0.5);
    EXPECT_GT(Compare(cut, reloaded).covered, 0.1);
    EXPECT_LT(Compare(cut, reloaded).share, 0.01);
  }
  device->SetStreamSource(0, nullptr, 0, 0);
  device->SetIndices(nullptr);
  device->Release();
  EXPECT_EQ(baseline_, ks::com::LiveObjectCount());
}

// A device that draws 32-bit indices only up to vertex 65,535 cannot draw the grid:
// the load is refused with the file, the mesh and the limit named.
TEST_F(LargeMeshTest, ADeviceThatCannotDrawItSaysWhichLimitWasPassed) {
  D3DCAPS9 caps = ks::d3d9::SoftwareDeviceCaps();
  // The highest index allowed becomes 65,535, while the grid's last vertex is number 89,999.
  caps.MaxVertexIndex = 0xFFFF;
  IDirect3DDevice9* device = model_test::MakeDeviceWithCaps(caps, kSize, kSize);
  ASSERT_NE(nullptr, device);
  {
    AnimatedModel model;
    EXPECT_TRUE(FAILED(model.Load(Path("large.x").c_str(), D3DXMESH_MANAGED, device, false)));
    const std::string why = ks::d3dx9::GetLastLoadError();
    EXPECT_THAT(why, HasSubstr(Path("large.x")));
    EXPECT_THAT(why, HasSubstr("mesh 'Grid'"));
    EXPECT_THAT(why, HasSubstr("90000 vertices are more than the device draws (its MaxVertexIndex is 65535)"));
  }
  // The load was refused and nothing was drawn, so there are no buffers to unbind first.
  device->Release();
  EXPECT_EQ(baseline_, ks::com::LiveObjectCount());
}

}  // namespace
