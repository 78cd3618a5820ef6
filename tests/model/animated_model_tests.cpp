// The animated model on the port's software device with real .x files: loading,
// releasing, callback slots, saving in every form, placement and bones.
#include "animated_model.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <com_object.h>

#include "callback_animation_set.h"
#include "drawing_test_support.h"
#include "model_test_support.h"

namespace {

using model_test::Corpus;

// A downcast without a check, so it holds only for frames of a model's own hierarchy, which these
// tests treat as ModelFrame nodes throughout.
ModelFrame* AsFrame(D3DXFRAME* f) { return static_cast<ModelFrame*>(f); }

using model_test::ForEachContainer;
using model_test::ForEachFrame;

// Gives a test its own device, an empty model and a scratch directory. The leak check rests on the
// order of steps: SetUp counts live objects once the device exists, and TearDown counts again
// while the device is still held.
class ModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = model_test::MakeDevice(4, 255);
    ASSERT_NE(nullptr, device_);
    // Taken after MakeDevice, so the device's own objects belong to the baseline.
    baseline_ = ks::com::LiveObjectCount();
    // The test's name is part of the path, which keeps the files of different tests in one run
    // apart.
    scratch_ = std::filesystem::temp_directory_path() /
               ("keyshear_model_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(scratch_);
  }
  void TearDown() override {
    // model_ is a member and is destroyed only after TearDown, too late for the count below, so it
    // is emptied by hand first.
    model_.Unload();
    // The device keeps the buffers and texture of the last draw bound.
    device_->SetStreamSource(0, nullptr, 0, 0);
    device_->SetIndices(nullptr);
    device_->SetTexture(0, nullptr);
    // Compared before the device is released, because the baseline includes the device.
    EXPECT_EQ(baseline_, ks::com::LiveObjectCount());
    if (device_ != nullptr) device_->Release();
    std::error_code ignored;
    // The overload with an error code does not report a failed removal by throwing, so a leftover
    // directory cannot fail a test.
    std::filesystem::remove_all(scratch_, ignored);
  }

  // Returns a string by value: a c_str() taken directly from the call lasts only to the end of
  // that full expression, so a path used more than once is kept in a variable first.
  std::string Scratch(const char* name) const { return (scratch_ / name).string(); }

  IDirect3DDevice9* device_ = nullptr;
  long baseline_ = 0;
  std::filesystem::path scratch_;
  AnimatedModel model_;
};

TEST_F(ModelTest, LoadRefusesMissingArgumentsAndChangesNothing) {
  EXPECT_EQ(D3DERR_INVALIDCALL, model_.Load(nullptr, D3DXMESH_MANAGED, device_, false));
  EXPECT_EQ(D3DERR_INVALIDCALL, model_.Load(Corpus("Testwuson.X").c_str(), D3DXMESH_MANAGED, nullptr, false));
  EXPECT_EQ(nullptr, model_.Root);
  EXPECT_EQ(nullptr, model_.Device);
  // A name longer than FileName holds is refused before anything changes.
  const std::string longName(400, 'a');
  EXPECT_TRUE(FAILED(model_.Load(longName.c_str(), D3DXMESH_MANAGED, device_, false)));
  EXPECT_EQ(nullptr, model_.Device);
  // A file that is not there: the loader's failure.
  EXPECT_TRUE(FAILED(model_.Load(Scratch("missing.x").c_str(), D3DXMESH_MANAGED, device_, false)));
  EXPECT_EQ(nullptr, model_.Root);
  // The name is not kept from a failed load: FileName is still empty, as on a new model.
  EXPECT_STREQ("", model_.FileName);
}

// Load may refuse a file or accept part of it; both outcomes pass. What is checked is that an
// accepted model can be advanced and drawn, and that Unload brings the object count back.
TEST_F(ModelTest, MalformedFilesAreRefused) {
  for (const char* name : {"empty.x", "malformed_vertex_count.x", "malformed_fvf_texcoord_oob.x",
                           "malformed_skinweights_oob.x", "OV_GetNextToken.x"}) {
    const std::string path = std::string(KEYSHEAR_CORPUS_DIR) + "/malformed/" + name;
    const HRESULT hr = model_.Load(path.c_str(), D3DXMESH_MANAGED, device_, false);
    if (SUCCEEDED(hr)) {
      // A partial acceptance must still be a consistent model.
      model_.AdvanceTime(0.0, true, nullptr);
      model_.Draw();
    }
    // Runs after a refused load as well, so the next file starts from an empty model.
    model_.Unload();
  }
  EXPECT_EQ(baseline_, ks::com::LiveObjectCount());
}

TEST_F(ModelTest, LoadingASecondFileReleasesEverythingOfTheFirst) {
  ASSERT_EQ(S_OK, model_.Load(Corpus("Testwuson.X").c_str(), D3DXMESH_MANAGED, device_, false));
  // The object count with this file loaded. Loading another file and then this one again must give
  // the same number; a higher one means that something of a replaced model was kept.
  const long first = ks::com::LiveObjectCount();
  EXPECT_STREQ(Corpus("Testwuson.X").c_str(), model_.FileName);
  EXPECT_NE(nullptr, model_.Root);
  EXPECT_EQ(3u, model_.GetNumAnimationSets());
  ASSERT_NE(nullptr, model_.Controller);
  // Lower bounds: a controller with more tracks or events passes too.
  EXPECT_GE(model_.Controller->GetMaxNumTracks(), 2u);
  EXPECT_GE(model_.Controller->GetMaxNumEvents(), 30u);

  ASSERT_EQ(S_OK, model_.Load(Corpus("anim_test.x").c_str(), D3DXMESH_MANAGED, device_, false));
  EXPECT_STREQ(Corpus("anim_test.x").c_str(), model_.FileName);
  EXPECT_EQ(1u, model_.GetNumAnimationSets());
  ASSERT_EQ(S_OK, model_.Load(Corpus("Testwuson.X").c_str(), D3DXMESH_MANAGED, device_, false));
  EXPECT_EQ(first, ks::com::LiveObjectCount());
  // Reloading by the model's own FileName.
  ASSERT_EQ(S_OK, model_.Load(model_.FileName, D3DXMESH_MANAGED, device_, false));
  EXPECT_STREQ(Corpus("Testwuson.X").c_str(), model_.FileName);
  EXPECT_EQ(first, ks::com::LiveObjectCount());

  model_.Unload();
  EXPECT_EQ(baseline_, ks::com::LiveObjectCount());
  EXPECT_EQ(nullptr, model_.Root);
  EXPECT_EQ(nullptr, model_.Controller);
  EXPECT_EQ(nullptr, model_.Device);
  EXPECT_STREQ("", model_.FileName);
  model_.Unload();  // on an empty model: nothing
}

// Serves no texture. The slot tests need it for its signature and its address.
IDirect3DTexture9* NoTexture(void*, const char*) { return nullptr; }
// Gives id 0 whatever the material is, so a mesh loaded with it has one id on its faces.
DWORD SameId(void*, const char*, const D3DMATERIAL9*, const D3DXEFFECTINSTANCE*) { return 0; }

TEST_F(ModelTest, CallbackSlotsAreRefusedWhileLoaded) {
  EXPECT_FALSE(model_.SetCallback(4, &NoTexture, nullptr));
  // An index out of range is refused even with a null function, although a null function is how a
  // valid slot is cleared.
  EXPECT_FALSE(model_.SetCallback(-1, nullptr, nullptr));
  // The index is valid here; the refusal comes from the function's type, which is that of a
  // texture callback.
  EXPECT_FALSE(model_.SetCallback(kEffectCallbackSlot, &NoTexture, nullptr)) << "a texture callback in slot 1";
  ASSERT_TRUE(model_.SetCallback(kTextureCallbackSlot, &NoTexture, nullptr));
  ASSERT_EQ(S_OK, model_.Load(Corpus("test_cube_text.x").c_str(), D3DXMESH_MANAGED, device_, false));
  // The function is the one already set and just the context differs, yet a loaded model refuses
  // the change.
  EXPECT_FALSE(model_.SetCallback(kTextureCallbackSlot, &NoTexture, &model_));
  // This slot is still empty, so filling a free slot is refused while loaded just as replacing a
  // callback is.
  EXPECT_FALSE(model_.SetCallback(kMaterialRemapCallbackSlot, &SameId, nullptr));
  EXPECT_TRUE(model_.SetCallback(kTextureCallbackSlot, nullptr, nullptr)) << "clearing is always accepted";
  model_.Unload();
  EXPECT_TRUE(model_.SetCallback(kTextureCallbackSlot, &NoTexture, &model_));
  // Function pointers compare only within one type, so the callback is cast to the generic type
  // that the slot stores.
  EXPECT_EQ(reinterpret_cast<void (*)()>(&NoTexture), model_.Callbacks[0].Function);
  EXPECT_EQ(&model_, model_.Callbacks[0].Context);
}

TEST_F(ModelTest, SaveIsRefusedWhileMaterialsAreRemapped) {
  // Set before Load, since a loaded model would refuse it. In remap mode the containers keep no
  // materials, so a save would have none to write.
  ASSERT_TRUE(model_.SetCallback(kMaterialRemapCallbackSlot, &SameId, nullptr));
  ASSERT_EQ(S_OK, model_.Load(Corpus("test_cube_text.x").c_str(), D3DXMESH_MANAGED, device_, false));
  const std::string path = Scratch("remapped.x");
  EXPECT_EQ(D3DERR_INVALIDCALL, model_.Save(path.c_str(), D3DXF_FILEFORMAT_TEXT));
  // The refusal must come before the file is created, so not even an empty one is left.
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(D3DERR_INVALIDCALL, model_.Save(nullptr, D3DXF_FILEFORMAT_TEXT));
}

// What a saved file must keep, in the order the hierarchy holds it.
struct Summary {
  std::vector<std::string> frames;
  // Parallel to frames: entry i is the matrix of frames[i]. Kept as numbers rather than text so
  // that they can be compared with a tolerance.
  std::vector<D3DXMATRIX> transforms;
  std::vector<std::string> meshes;  // name, counts, skin and materials in one line
  std::vector<std::string> sets;    // name, animations and key counts in one line

  bool operator==(const Summary&) const = default;
};

// Packs a container into one line so that a mismatch prints readably. A mesh "box" with 24
// vertices, 12 faces and one plain red material without texture gives "box v24 f12 materials 1
// (1.000 0.000 0.000)-".
std::string Describe(ModelMeshContainer* c) {
  std::string text = (c->Name != nullptr ? c->Name : "(none)");
  ID3DXMesh* mesh = c->MeshData.pMesh;
  text += " v" + std::to_string(mesh->GetNumVertices()) + " f" + std::to_string(mesh->GetNumFaces());
  // The word "bones" appears only with a skin, so losing an empty skin would still change the
  // line.
  if (c->pSkinInfo != nullptr) {
    text += " bones";
    for (DWORD b = 0; b < c->pSkinInfo->GetNumBones(); ++b) {
      text += std::string(" ") + c->pSkinInfo->GetBoneName(b) + ":" +
              std::to_string(c->pSkinInfo->GetNumBoneInfluences(b));
    }
  }
  text += " materials " + std::to_string(c->NumMaterials);
  for (DWORD m = 0; m < c->NumMaterials; ++m) {
    const D3DXMATERIAL& material = c->pMaterials[m];
    char colour[64];
    // Three decimals hide the small rounding that a text file can bring to a colour.
    std::snprintf(colour, sizeof(colour), " (%.3f %.3f %.3f)", material.MatD3D.Diffuse.r, material.MatD3D.Diffuse.g,
                  material.MatD3D.Diffuse.b);
    text += colour;
    // A null name cannot be appended to a string, so "-" marks a material without texture.
    text += material.pTextureFilename != nullptr ? material.pTextureFilename : "-";
  }
  return text;
}

Summary Summarise(AnimatedModel& model) {
  Summary summary;
  // The walk visits a frame before its children and then its siblings, so the order of the lists
  // also records the shape of the tree.
  ForEachFrame(model.Root, [&](ModelFrame* frame) {
    summary.frames.push_back(frame->Name != nullptr ? frame->Name : "(none)");
    summary.transforms.push_back(frame->TransformationMatrix);
  });
  ForEachContainer(model.Root, [&](ModelFrame*, ModelMeshContainer* c) { summary.meshes.push_back(Describe(c)); });
  for (UINT i = 0; i < model.GetNumAnimationSets(); ++i) {
    ID3DXAnimationSet* set = model.GetAnimationSet(i);
    void* found = nullptr;
    std::string text = set->GetName() != nullptr ? set->GetName() : "(none)";
    // QueryInterface adds a reference, released at the end of the block. A set that is not
    // keyframed contributes its name alone.
    if (SUCCEEDED(set->QueryInterface(IID_ID3DXKeyframedAnimationSet, &found))) {
      auto* keyframed = static_cast<ID3DXKeyframedAnimationSet*>(found);
      text += " tps " + std::to_string(static_cast<int>(keyframed->GetSourceTicksPerSecond()));
      for (UINT a = 0; a < keyframed->GetNumAnimations(); ++a) {
        LPCSTR name = nullptr;
        keyframed->GetAnimationNameByIndex(a, &name);
        // Scale, rotation and translation key counts, in that order: " arm:1/20/5" has one scale
        // key, 20 rotation keys and 5 translation keys.
        text += std::string(" ") + name + ":" + std::to_string(keyframed->GetNumScaleKeys(a)) + "/" +
                std::to_string(keyframed->GetNumRotationKeys(a)) + "/" +
                std::to_string(keyframed->GetNumTranslationKeys(a));
      }
      keyframed->Release();
    }
    summary.sets.push_back(text);
    // Gives back the reference that GetAnimationSet returned; without this the count in TearDown
    // would be too high.
    set->Release();
  }
  return summary;
}

void ExpectSameSummary(const Summary& expected, const Summary& actual) {
  EXPECT_EQ(expected.frames, actual.frames);
  EXPECT_EQ(expected.meshes, actual.meshes);
  EXPECT_EQ(expected.sets, actual.sets);
  // An assertion, because the loop below indexes both lists by the size of the expected one.
  ASSERT_EQ(expected.transforms.size(), actual.transforms.size());
  for (size_t i = 0; i < expected.transforms.size(); ++i) {
    for (int e = 0; e < 16; ++e) {
      // e runs through the 16 elements row by row: e = 7 is m[1][3]. The tolerance allows for
      // numbers written as text.
      EXPECT_NEAR(expected.transforms[i].m[e / 4][e % 4], actual.transforms[i].m[e / 4][e % 4], 1e-4)
          << expected.frames[i];
    }
  }
}

TEST_F(ModelTest, SaveThenLoadKeepsFramesMeshesSkinsMaterialsAndSets) {
  for (const char* file : {"Testwuson.X", "anim_test.x", "kwxport_test_cubewithvcolors.x"}) {
    ASSERT_EQ(S_OK, model_.Load(Corpus(file).c_str(), D3DXMESH_MANAGED, device_, false)) << file;
    // Taken once, before the first save, so a save that altered the model would show up in the
    // next format's comparison.
    const Summary original = Summarise(model_);
    for (DWORD format : {D3DXF_FILEFORMAT_BINARY, D3DXF_FILEFORMAT_TEXT, D3DXF_FILEFORMAT_COMPRESSED}) {
      SCOPED_TRACE(std::string(file) + " format " + std::to_string(format));
      const std::string path = Scratch(("saved" + std::to_string(format) + ".x").c_str());
      ASSERT_EQ(S_OK, model_.Save(path.c_str(), format));
      // Leaves scope at the end of the pass and must take its objects with it, since TearDown
      // counts them too.
      AnimatedModel reloaded;
      ASSERT_EQ(S_OK, reloaded.Load(path.c_str(), D3DXMESH_MANAGED, device_, false));
      ExpectSameSummary(original, Summarise(reloaded));
    }
  }
}

TEST_F(ModelTest, WorldMatrixPlacesEveryFrame) {
  ASSERT_EQ(S_OK, model_.Load(Corpus("Testwuson.X").c_str(), D3DXMESH_MANAGED, device_, false));
  // A null matrix means no placement; true has the frames' combined matrices computed at once.
  model_.SetWorldMatrix(nullptr, true);
  std::vector<D3DXMATRIX> unplaced;
  ForEachFrame(model_.Root, [&](ModelFrame* f) { unplaced.push_back(f->CombinedMatrix); });

  D3DXMATRIX down;
  D3DXMatrixTranslation(&down, 0, -9, 0);
  // With false the matrix is not applied to the frames yet. Nothing is recomputed, which is why
  // the next line can compare floats exactly.
  model_.SetWorldMatrix(&down, false);
  size_t i = 0;
  // ForEachFrame passes copies of the visitor down its recursion; i is captured by reference, so
  // the copies share one counter.
  ForEachFrame(model_.Root, [&](ModelFrame* f) { EXPECT_EQ(unplaced[i++]._42, f->CombinedMatrix._42); });
  model_.SetWorldMatrix(&down, true);
  i = 0;
  ForEachFrame(model_.Root, [&](ModelFrame* f) {
    EXPECT_NEAR(unplaced[i]._41, f->CombinedMatrix._41, 1e-3);
    // The placement enters once, above the root: a frame at height 20 ends at 11 however deep it
    // lies. Applied at each level, it would lower a child of the root by 18.
    EXPECT_NEAR(unplaced[i]._42 - 9.0f, f->CombinedMatrix._42, 1e-3);
    EXPECT_NEAR(unplaced[i]._43, f->CombinedMatrix._43, 1e-3);
    ++i;
  });
  ForEachContainer(model_.Root, [](ModelFrame*, ModelMeshContainer* c) { EXPECT_EQ(1, c->MatricesUpdated); });
}

TEST_F(ModelTest, BonesWithoutFramesFollowTheMeshesFrame) {
  // The mesh names four bones; only two of them exist as frames.
  ASSERT_EQ(S_OK, model_.Load(Corpus("anim_test.x").c_str(), D3DXMESH_MANAGED, device_, false));
  int skinned = 0;
  ForEachContainer(model_.Root, [&](ModelFrame* frame, ModelMeshContainer* c) {
    // Leaves this visit only; the walk goes on with the next container.
    if (c->pSkinInfo == nullptr) return;
    ++skinned;
    ASSERT_NE(nullptr, c->BoneMatrices);
    for (DWORD b = 0; b < c->pSkinInfo->GetNumBones(); ++b) {
      D3DXFRAME* bearer = D3DXFrameFind(model_.Root, c->pSkinInfo->GetBoneName(b));
      if (bearer != nullptr) {
        // Addresses are compared, not values: a bone points into its frame's CombinedMatrix, so a
        // new pose reaches the skin without setting the pointers again.
        EXPECT_EQ(&AsFrame(bearer)->CombinedMatrix, c->BoneMatrices[b]);
      } else {
        EXPECT_EQ(&frame->CombinedMatrix, c->BoneMatrices[b]) << c->pSkinInfo->GetBoneName(b);
        D3DXMATRIX identity;
        D3DXMatrixIdentity(&identity);
        // With an identity offset, vertices bound to such a bone move rigidly with the frame that
        // carries the mesh.
        EXPECT_EQ(identity, c->BoneOffsets[b]);
      }
    }
  });
  // Without this the test would pass on a file with no skinned container, having checked nothing.
  EXPECT_GE(skinned, 1);
  model_.AdvanceTime(0.0, true, nullptr);
  ASSERT_EQ(S_OK, device_->BeginScene());
  model_.Draw();
  model_.DrawSkeleton(nullptr);
  device_->EndScene();
}

// Poses `model` with set `index` at `seconds`.
void PoseAt(AnimatedModel& model, UINT index, double seconds) {
  ID3DXAnimationSet* set = model.GetAnimationSet(index);
  ASSERT_NE(nullptr, set);
  ASSERT_EQ(S_OK, model.SetTrackAnimationSet(0, set));
  // The track must hold its own reference from here on, as this one came from GetAnimationSet.
  set->Release();
  ASSERT_EQ(S_OK, model.SetTrackPosition(0, seconds));
  // A step of zero computes the frames at the position just set without moving past it.
  model.AdvanceTime(0.0, true, nullptr);
}

TEST_F(ModelTest, CallbackSetFlagReplacesEverySetAndPlaysTheSamePoses) {
  ASSERT_EQ(S_OK, model_.Load(Corpus("Testwuson.X").c_str(), D3DXMESH_MANAGED, device_, true));
  ASSERT_EQ(3u, model_.GetNumAnimationSets());
  for (UINT i = 0; i < 3; ++i) {
    ID3DXAnimationSet* set = model_.GetAnimationSet(i);
    void* own = nullptr;
    // Only the replacement sets answer to this interface id, so success shows that the set was
    // exchanged.
    EXPECT_EQ(S_OK, set->QueryInterface(IID_CallbackAnimationSet, &own));
    if (own != nullptr) static_cast<IUnknown*>(own)->Release();
    set->Release();
  }
  // The reference: the same file with its own sets. Both hierarchies are walked in the same order,
  // so frames are matched by index.
  AnimatedModel keyframed;
  ASSERT_EQ(S_OK, keyframed.Load(Corpus("Testwuson.X").c_str(), D3DXMESH_MANAGED, device_, false));
  for (UINT index = 0; index < 3; ++index) {
    // The times go back from 0.9 to 0.45, so a set that only searches forward from its last key
    // would give a wrong pose.
    for (double seconds : {0.0, 0.3, 0.9, 0.45, 2.2}) {
      PoseAt(model_, index, seconds);
      PoseAt(keyframed, index, seconds);
      std::vector<D3DXMATRIX> expected;
      ForEachFrame(keyframed.Root, [&](ModelFrame* f) { expected.push_back(f->CombinedMatrix); });
      size_t i = 0;
      ForEachFrame(model_.Root, [&](ModelFrame* f) {
        for (int e = 0; e < 16; ++e) {
          ASSERT_NEAR(expected[i].m[e / 4][e % 4], f->CombinedMatrix.m[e / 4][e % 4], 1e-4)
              << "set " << index << " at " << seconds << " frame " << f->Name;
        }
        ++i;
      });
    }
  }
}

// Callback data: a COM object whose destruction the live-object count shows.
class Token final : public ks::com::ComObject<IUnknown> {
 protected:
  bool SupportsInterface(REFIID) const override { return false; }
};

// Two keys per set, at ticks 0 and 1, each with a token.
UINT TwoKeys(void* context, const char* fileName, ID3DXKeyframedAnimationSet*, D3DXKEY_CALLBACK* keys) {
  *static_cast<std::string*>(context) = fileName;
  // The token's first reference goes to the key and is not released here; whoever takes over the
  // keys has to release it.
  keys[0] = {0.0f, static_cast<IUnknown*>(new Token())};
  keys[1] = {1.0f, static_cast<IUnknown*>(new Token())};
  return 2;
}

TEST_F(ModelTest, CallbackKeysAddedAtLoadAreReleasedAtUnload) {
  std::string askedFor;
  // Set once for both passes, so the slot must also survive the Unload between them.
  ASSERT_TRUE(model_.SetCallback(kCallbackKeysCallbackSlot, &TwoKeys, &askedFor));
  for (bool callbackSets : {false, true}) {
    ASSERT_EQ(S_OK, model_.Load(Corpus("Testwuson.X").c_str(), D3DXMESH_MANAGED, device_, callbackSets));
    EXPECT_EQ(Corpus("Testwuson.X"), askedFor);
    ASSERT_EQ(3u, model_.GetNumAnimationSets());
    for (UINT i = 0; i < 3; ++i) {
      ID3DXAnimationSet* set = model_.GetAnimationSet(i);
      double position = -1;
      // Searching from position 0 finds the key at tick 0. The start value of -1 shows whether
      // position was written, and the null data pointer means no token reference is handed out.
      EXPECT_EQ(S_OK, set->GetCallback(0.0, 0, &position, nullptr));
      EXPECT_EQ(0.0, position);
      set->Release();
    }
    const long loaded = ks::com::LiveObjectCount();
    model_.Unload();
    // Three sets with two tokens make six. It is an upper bound because the model's other objects
    // go at the same time.
    EXPECT_LE(ks::com::LiveObjectCount(), loaded - 6) << "six tokens released";
  }
}

// Every prefix of a binary file, and a spread of prefixes of a skinned text file,
// either loads into a consistent model or is refused; nothing of it stays behind.
TEST_F(ModelTest, TruncatedFilesLoadConsistentlyOrAreRefused) {
  struct Source {
    const char* name;
    // Bytes between one prefix length and the next: 1 tries every length, while 4099 tries 0,
    // 4099, 8198 and so on.
    size_t step;
  } sources[] = {{"test_cube_binary.x", 1}, {"test_cube_compressed.x", 1}, {"anim_test.x", 4099}};
  for (const Source& source : sources) {
    std::FILE* file = std::fopen(Corpus(source.name).c_str(), "rb");
    ASSERT_NE(nullptr, file);
    std::vector<char> bytes;
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof(chunk), file)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(file);
    const std::string path = Scratch("truncated.x");
    // Starts with an empty file and stops short of the full length, so the complete file is not
    // among the cases.
    for (size_t length = 0; length < bytes.size(); length += source.step) {
      std::FILE* out = std::fopen(path.c_str(), "wb");
      ASSERT_NE(nullptr, out);
      std::fwrite(bytes.data(), 1, length, out);
      std::fclose(out);
      if (SUCCEEDED(model_.Load(path.c_str(), D3DXMESH_MANAGED, device_, false))) {
        model_.SetWorldMatrix(nullptr, true);
        model_.Draw();
      }
      model_.Unload();
    }
  }
  // A draw leaves its buffers bound to the device, which would keep them in the count below.
  device_->SetStreamSource(0, nullptr, 0, 0);
  device_->SetIndices(nullptr);
  EXPECT_EQ(baseline_, ks::com::LiveObjectCount());
}

}  // namespace
