// Set management on a model loaded from a small .x file: rename, order, delete,
// playback type, ticks per second both ways, closed loops and merges, each checked
// in memory and, where the file carries it, after a save and a reload.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <d3dx9.h>

#include "animated_model.h"
#include "gltf_model.h"
#include "set_definition.h"
#include "set_management.h"
#include "set_test_model.h"

namespace {

using set_test::Keyframed;
using set_test::SetNames;
using Status = SetOperationStatus;

// Each test gets its own fixture, and with it an empty folder, a device and an unloaded model. The
// usual course is Load, an operation on the model, a look at the sets in memory, and SaveAndReload
// where the result has to survive the file.
class SetManagement : public ::testing::Test {
 protected:
  // May be called repeatedly in one test; the same file is overwritten and the model loaded anew.
  // A failing ASSERT leaves this function only, and the test itself goes on.
  void Load(const std::string& text) {
    const std::string path = folder.Write("model.x", text);
    ASSERT_EQ(S_OK, model.Load(path.c_str(), D3DXMESH_MANAGED, device.device, false))
        << ks::d3dx9::GetLastLoadError();
  }
  // Saves as text and loads the result into `model` again.
  void SaveAndReload() {
    // The result replaces the contents of `model`, so sets have to be fetched again afterwards.
    // Text format keeps the round trip within the .x format.
    const std::string path = folder / "saved.x";
    ASSERT_EQ(S_OK, model.Save(path.c_str(), D3DXF_FILEFORMAT_TEXT)) << ks::d3dx9::GetLastLoadError();
    ASSERT_EQ(S_OK, model.Load(path.c_str(), D3DXMESH_MANAGED, device.device, false))
        << ks::d3dx9::GetLastLoadError();
  }
  // Times come back in ticks, not seconds. Translation keys are read unless `rotation` is set. The
  // keys are copied out before the set's reference is given back, so the result stays valid after
  // later operations.
  std::vector<float> KeyTimes(UINT set, UINT animation, bool rotation = false) {
    ID3DXKeyframedAnimationSet* keyframed = Keyframed(model, set);
    std::vector<float> times;
    if (rotation) {
      std::vector<D3DXKEY_QUATERNION> keys(keyframed->GetNumRotationKeys(animation));
      if (!keys.empty()) keyframed->GetRotationKeys(animation, keys.data());
      for (const auto& k : keys) times.push_back(k.Time);
    } else {
      std::vector<D3DXKEY_VECTOR3> keys(keyframed->GetNumTranslationKeys(animation));
      if (!keys.empty()) keyframed->GetTranslationKeys(animation, keys.data());
      for (const auto& k : keys) times.push_back(k.Time);
    }
    keyframed->Release();
    return times;
  }
  // The time is in seconds, so the tick it reaches depends on the set's rate: 0.1 s is tick 3 at
  // 30 ticks per second and tick 9 at 90.
  D3DXVECTOR3 TranslationAt(UINT set, UINT animation, double seconds) {
    ID3DXKeyframedAnimationSet* keyframed = Keyframed(model, set);
    D3DXVECTOR3 s, t;
    D3DXQUATERNION r;
    keyframed->GetSRT(seconds, animation, &s, &r, &t);
    keyframed->Release();
    return t;
  }
  double TicksPerSecond(UINT set) {
    ID3DXKeyframedAnimationSet* keyframed = Keyframed(model, set);
    const double tps = keyframed->GetSourceTicksPerSecond();
    keyframed->Release();
    return tps;
  }
  // Tells a rate the loader had to assume from one that was stated, which the number alone can't:
  // 4800 may be either.
  bool Assumed(UINT set) {
    ID3DXAnimationSet* s = model.GetAnimationSet(set);
    const bool assumed = ks::d3dx9::IsTicksPerSecondAssumed(s);
    s->Release();
    return assumed;
  }

  // Members are destroyed in reverse order: the model goes first, while the device its meshes
  // belong to still exists, and the folder goes last. Keep this order.
  set_test::TempFolder folder;
  set_test::ReferenceDevice device;
  AnimatedModel model;
};

TEST_F(SetManagement, RenameCleansTheNameAndRefusesOneTakenInAnyCase) {
  // `names` is the whole list after the call. In the refused rows it equals the list as loaded,
  // which shows that nothing was changed.
  struct Case {
    UINT index;
    const char* typed;
    Status status;
    std::vector<std::string> names;
  } cases[] = {
      {0, "Walk Cycle-2", Status::Done, {"Walk_Cycle_2", "Run", "Jump"}},
      {0, "WALK", Status::Done, {"WALK", "Run", "Jump"}},  // its own name in another case
      {0, "RUN", Status::DuplicateName, {"Walk", "Run", "Jump"}},
      {2, "walk", Status::DuplicateName, {"Walk", "Run", "Jump"}},
      {1, "", Status::MissingName, {"Walk", "Run", "Jump"}},
      {3, "Sprint", Status::NoSuchSet, {"Walk", "Run", "Jump"}},
  };
  for (const Case& c : cases) {
    // Loaded again for each row, since a rename that succeeds would change the names the next row
    // starts from.
    Load(set_test::ModelText());
    const SetOperationResult result = RenameAnimationSet(model, c.index, c.typed);
    EXPECT_EQ(c.status, result.Status) << c.typed;
    // A message is present exactly when the operation failed.
    EXPECT_EQ(result.Succeeded(), result.Message.empty()) << result.Message;
    EXPECT_EQ(c.names, SetNames(model)) << c.typed;
  }
  Load(set_test::ModelText());
  // The message quotes the name as the existing set spells it, 'Run', not as it was typed.
  EXPECT_EQ("An animation set named 'Run' already exists. Names must be unique.",
            RenameAnimationSet(model, 0, "rUn").Message);
}

TEST_F(SetManagement, RenamedSetKeepsItsKeysPlaybackAndPlaceOnTrackZero) {
  Load(set_test::ModelText("30"));
  // Playing once differs from the looping a set may otherwise have, so a rename that loses the
  // playback type is noticed.
  ASSERT_TRUE(SetAnimationSetPlayback(model, 1, D3DXPLAY_ONCE).Succeeded());
  ID3DXAnimationSet* before = model.GetAnimationSet(1);
  model.SetTrackAnimationSet(0, before);
  // The controller's track holds the set itself, so the reference from GetAnimationSet can go.
  before->Release();

  ASSERT_TRUE(RenameAnimationSet(model, 1, "Sprint").Succeeded());
  ID3DXKeyframedAnimationSet* renamed = Keyframed(model, 1);
  EXPECT_STREQ("Sprint", renamed->GetName());
  EXPECT_EQ(D3DXPLAY_ONCE, renamed->GetPlaybackType());
  EXPECT_EQ(30.0, renamed->GetSourceTicksPerSecond());
  EXPECT_EQ(1u, renamed->GetNumScaleKeys(0));
  EXPECT_EQ((std::vector<float>{0, 15}), KeyTimes(1, 0));
  ID3DXAnimationSet* track = nullptr;
  model.Controller->GetTrackAnimationSet(0, &track);
  // Track 0 must play the very object now listed at index 1. A rename that puts another object in
  // the list has to update the track as well.
  EXPECT_EQ(static_cast<ID3DXAnimationSet*>(renamed), track);
  if (track != nullptr) track->Release();
  renamed->Release();
}

TEST_F(SetManagement, OrderListsEverySetOnce) {
  // Position i of `order` holds the old index of the set that goes there, so {2, 0, 1} puts Jump
  // first. In the last row Jump is missing too, but the index out of range is what gets reported.
  struct Case {
    std::vector<UINT> order;
    Status status;
    std::vector<std::string> names;
    std::string message;
  } cases[] = {
      {{2, 0, 1}, Status::Done, {"Jump", "Walk", "Run"}, ""},
      {{0, 1}, Status::InvalidOrder, {"Walk", "Run", "Jump"},
       "The order must list every animation set once: 'Jump' is missing."},
      {{0, 1, 1, 2}, Status::InvalidOrder, {"Walk", "Run", "Jump"},
       "The order must list every animation set once: 'Run' is listed twice."},
      {{0, 1, 3}, Status::InvalidOrder, {"Walk", "Run", "Jump"},
       "The order names animation set 3, but the model holds 3."},
  };
  for (const Case& c : cases) {
    Load(set_test::ModelText());
    const SetOperationResult result = ReorderAnimationSets(model, c.order);
    EXPECT_EQ(c.status, result.Status);
    EXPECT_EQ(c.message, result.Message);
    EXPECT_EQ(c.names, SetNames(model));
  }
  Load(set_test::ModelText());
  // NewIndexOf runs the other way, from old index to new: Walk went from 0 to 1, Run from 1 to 2
  // and Jump from 2 to 0.
  EXPECT_EQ((std::vector<int>{1, 2, 0}), ReorderAnimationSets(model, {2, 0, 1}).NewIndexOf);
}

TEST_F(SetManagement, MoveAndDeleteRenumberTheSets) {
  Load(set_test::ModelText());
  // The target is the index the set has after the move: Walk ends at 2, and Run and Jump each move
  // up by one.
  SetOperationResult moved = MoveAnimationSet(model, 0, 2);
  ASSERT_TRUE(moved.Succeeded()) << moved.Message;
  EXPECT_EQ((std::vector<std::string>{"Run", "Jump", "Walk"}), SetNames(model));
  EXPECT_EQ((std::vector<int>{2, 0, 1}), moved.NewIndexOf);
  // With three sets the last valid target is 2.
  EXPECT_EQ(Status::NoSuchSet, MoveAnimationSet(model, 0, 3).Status);

  // Jump sits at index 1 after the move. It is put on track 0 so that deleting it also has to
  // clear the track.
  ID3DXAnimationSet* jump = model.GetAnimationSet(1);
  model.SetTrackAnimationSet(0, jump);
  jump->Release();
  const SetOperationResult deleted = DeleteAnimationSet(model, 1);
  ASSERT_TRUE(deleted.Succeeded());
  EXPECT_EQ((std::vector<std::string>{"Run", "Walk"}), SetNames(model));
  // The deleted set maps to -1, and Walk, behind it, closes the gap from 2 to 1.
  EXPECT_EQ((std::vector<int>{0, -1, 1}), deleted.NewIndexOf);
  ID3DXAnimationSet* track = nullptr;
  model.Controller->GetTrackAnimationSet(0, &track);
  EXPECT_EQ(nullptr, track);  // the deleted set no longer plays

  SaveAndReload();
  EXPECT_EQ((std::vector<std::string>{"Run", "Walk"}), SetNames(model));
}

TEST_F(SetManagement, PlaybackTypeIsSavedAndReadBack) {
  Load(set_test::ModelText());
  // A cut, as the Animation Options dialog makes one, then made to play once.
  SetDefinition cut{};
  std::snprintf(cut.Name, sizeof(cut.Name), "Step");
  cut.SourceSet = 0;
  cut.RangeStart = 5;
  cut.RangeEnd = 15;
  ASSERT_EQ(S_OK, model.ApplySetDefinitions(1, &cut));
  // The cut replaced the three loaded sets, so it is now index 0.
  ASSERT_TRUE(SetAnimationSetPlayback(model, 0, D3DXPLAY_ONCE).Succeeded());
  SaveAndReload();
  ID3DXKeyframedAnimationSet* step = Keyframed(model, 0);
  EXPECT_STREQ("Step", step->GetName());
  EXPECT_EQ(D3DXPLAY_ONCE, step->GetPlaybackType());
  step->Release();

  // Switching back after a reload checks the other direction: a set read as playing once must be
  // saved as looping again.
  ASSERT_TRUE(SetAnimationSetPlayback(model, 0, D3DXPLAY_LOOP).Succeeded());
  SaveAndReload();
  step = Keyframed(model, 0);
  EXPECT_EQ(D3DXPLAY_LOOP, step->GetPlaybackType());
  step->Release();
}

TEST_F(SetManagement, AssumedRateIsKnownAndEverySaveGivesOne) {
  // No rate is given in this text, so the loader falls back on 4800 and marks the rate as assumed.
  Load(set_test::ModelText());
  EXPECT_EQ(4800.0, TicksPerSecond(0));
  EXPECT_TRUE(Assumed(0));
  // The braces leave SourceSet at 0, so the cut is taken from the first set.
  SetDefinition cut{};
  std::snprintf(cut.Name, sizeof(cut.Name), "Step");
  cut.RangeStart = 0;
  cut.RangeEnd = 10;
  ASSERT_EQ(S_OK, model.ApplySetDefinitions(1, &cut));
  EXPECT_TRUE(Assumed(0));  // a cut plays at its source's rate, assumed as it was

  // The save writes the rate out. The number stays 4800, but after the reload it is a stated rate
  // and no longer an assumed one.
  SaveAndReload();
  EXPECT_EQ(4800.0, TicksPerSecond(0));
  EXPECT_FALSE(Assumed(0));

  Load(set_test::ModelText("30"));
  EXPECT_FALSE(Assumed(0));
  Load(set_test::ModelText());
  ASSERT_TRUE(SetAnimationSetTicksPerSecond(model, 1, 4800, false).Succeeded());  // the assumed rate confirmed
  // Confirming the rate clears the mark on set 1 alone, although its number did not change.
  EXPECT_TRUE(Assumed(0));
  EXPECT_FALSE(Assumed(1));
}

// Walk's Hips keys lie at ticks 0, 10 and 20 of a 30-ticks-per-second set.
TEST_F(SetManagement, TicksPerSecondChangeKeepsTicksOrSpeed) {
  // With keepSpeed a key moves to its tick times rate / 30, rounded to a whole tick: at 40, tick
  // 10 becomes 13.33 and then 13. Without it the ticks stay and playback changes speed. `merged`
  // counts keys lost because two landed on one tick; the leg's keys at 0 and 20 never meet in
  // these rows.
  struct Case {
    UINT rate;
    bool keepSpeed;
    std::vector<float> hipsTimes;
    std::vector<float> legTimes;
    UINT merged;
  } cases[] = {
      {60, false, {0, 10, 20}, {0, 20}, 0},    // twice as fast
      {45, true, {0, 15, 30}, {0, 30}, 0},     // exact
      {40, true, {0, 13, 27}, {0, 27}, 0},     // 13.33 and 26.67 rounded to whole ticks
      {10, true, {0, 3, 7}, {0, 7}, 0},        // 3.33 and 6.67
      {1, true, {0, 1}, {0, 1}, 1},            // 0.33 meets the first key; the first stays
      {2, true, {0, 1}, {0, 1}, 1},            // 0.67 and 1.33 meet at 1; the last stays
  };
  for (const Case& c : cases) {
    Load(set_test::ModelText("30"));
    const SetOperationResult result = SetAnimationSetTicksPerSecond(model, 0, c.rate, c.keepSpeed);
    ASSERT_TRUE(result.Succeeded()) << result.Message;
    EXPECT_EQ(c.merged, result.MergedKeys) << c.rate;
    // The scale applied to the key times, for example 45 / 30 = 1.5. It is 1 when the ticks are
    // kept, whatever the rate.
    EXPECT_EQ(c.keepSpeed ? c.rate / 30.0 : 1.0, result.TickScale);
    EXPECT_EQ(static_cast<double>(c.rate), TicksPerSecond(0));
    EXPECT_EQ(c.hipsTimes, KeyTimes(0, 0)) << c.rate;
    EXPECT_EQ(c.legTimes, KeyTimes(0, 1, true)) << c.rate;
  }

  // Keeping the speed keeps the pose at a given second; keeping the ticks does not.
  Load(set_test::ModelText("30"));
  // The middle Hips key, with x = 1, moves from tick 10 to 15. At 0.1 s the set is at tick 4.5,
  // and 4.5 / 15 gives x = 0.3, as 3 / 10 did before.
  ASSERT_TRUE(SetAnimationSetTicksPerSecond(model, 0, 45, true).Succeeded());
  EXPECT_NEAR(0.3f, TranslationAt(0, 0, 0.1).x, 1e-5f);  // tick 4.5 of 45, as tick 3 of 30 was
  // The keys stay at 0, 15 and 30 while the rate doubles, so the same 0.1 s now reaches tick 9,
  // and 9 / 15 = 0.6.
  ASSERT_TRUE(SetAnimationSetTicksPerSecond(model, 0, 90, false).Succeeded());
  EXPECT_NEAR(0.6f, TranslationAt(0, 0, 0.1).x, 1e-5f);  // tick 9 of 90

  SaveAndReload();
  EXPECT_EQ(90.0, TicksPerSecond(0));
  // Rates belong to single sets: the second one still has the rate it was loaded with.
  EXPECT_EQ(30.0, TicksPerSecond(1));
  EXPECT_EQ((std::vector<float>{0, 15, 30}), KeyTimes(0, 0));
}

TEST_F(SetManagement, TicksPerSecondRefusals) {
  Load(set_test::ModelText("30"));
  EXPECT_EQ(Status::InvalidRate, SetAnimationSetTicksPerSecond(model, 0, 0, false).Status);
  // Walk's last key at tick 20 would move to 20 * 30000000 / 30 = 20000000. Key times are floats,
  // which hold whole numbers exactly only up to 2^24 = 16777216; beyond that neighbouring ticks
  // could fall together.
  const SetOperationResult late = SetAnimationSetTicksPerSecond(model, 0, 30000000, true);
  EXPECT_EQ(Status::KeysTooLate, late.Status);
  EXPECT_EQ("At 30000000 ticks per second the keys of 'Walk' would reach tick 20000000, beyond 16777216, the "
            "last tick a key time holds exactly.",
            late.Message);
  // The refusal came before anything was changed, so the old rate still holds.
  EXPECT_EQ(30.0, TicksPerSecond(0));
  // Without rescaling the keys the same rate is fine.
  EXPECT_TRUE(SetAnimationSetTicksPerSecond(model, 0, 30000000, false).Succeeded());
}

TEST_F(SetManagement, CloseLoopGivesEachKindsLastKeyTheFirstValue) {
  Load(set_test::ModelText());
  ASSERT_TRUE(CloseAnimationSetLoop(model, 0).Succeeded());
  ASSERT_TRUE(CloseAnimationSetLoop(model, 2).Succeeded());  // one key only
  ASSERT_TRUE(CloseAnimationSetLoop(model, 1).Succeeded());  // a single scale key beside two translation keys
  ID3DXKeyframedAnimationSet* walk = Keyframed(model, 0);
  D3DXKEY_VECTOR3 translation{};
  // Key 2 is the last of three. It keeps its time, so the set's length stays the same; only its
  // value becomes that of key 0.
  walk->GetTranslationKey(0, 2, &translation);
  EXPECT_EQ(20.0f, translation.Time);
  EXPECT_EQ(D3DXVECTOR3(0, 0, 0), translation.Value);
  walk->GetTranslationKey(0, 1, &translation);
  EXPECT_EQ(D3DXVECTOR3(1, 0, 0), translation.Value);  // keys between the ends are kept
  D3DXKEY_QUATERNION first{}, last{};
  walk->GetRotationKey(1, 0, &first);
  walk->GetRotationKey(1, 1, &last);
  // Compared exactly, because the value is copied and not computed.
  EXPECT_EQ(first.Value, last.Value);
  EXPECT_EQ(0u, walk->GetNumScaleKeys(0));  // no key of a kind: none made
  EXPECT_EQ(0u, walk->GetNumTranslationKeys(1));
  walk->Release();

  ID3DXKeyframedAnimationSet* jump = Keyframed(model, 2);
  jump->GetTranslationKey(0, 0, &translation);
  // A lone key is first and last at once, so closing the loop leaves it as it was.
  EXPECT_EQ(D3DXVECTOR3(0, 5, 0), translation.Value);
  EXPECT_EQ(1u, jump->GetNumTranslationKeys(0));
  jump->Release();
  ID3DXKeyframedAnimationSet* run = Keyframed(model, 1);
  EXPECT_EQ(1u, run->GetNumScaleKeys(0));
  // The kinds are handled separately: Run's single scale key does not stop its translation keys
  // from being closed.
  run->GetTranslationKey(0, 1, &translation);
  EXPECT_EQ(D3DXVECTOR3(0, 0, 0), translation.Value);
  run->Release();
}

TEST_F(SetManagement, MergeAddsWhatDrivesTheModelsFrames) {
  Load(set_test::ModelText());
  // The source's sets are handed to the merge through `Sets`, and the report is filled along the
  // way for DescribeMergeReport to put into words.
  MergeSource source;
  ASSERT_TRUE(source.Load(folder.Write("other.x", set_test::kSetsOnly).c_str()).Succeeded()) << ks::d3dx9::GetLastLoadError();
  ASSERT_EQ(3u, source.Sets.size());
  MergeReport report;
  const SetOperationResult result = MergeAnimationSets(model, source.Sets, &report);
  ASSERT_TRUE(result.Succeeded()) << result.Message;
  // New sets go behind the existing ones. Walk is already taken and becomes Walk_2, while Wave is
  // free and keeps its name.
  EXPECT_EQ((std::vector<std::string>{"Walk", "Run", "Jump", "Walk_2", "Wave"}), SetNames(model));
  EXPECT_EQ("Added 'Walk' as 'Walk_2' (1 animation)\n"
            "Added 'Wave' (1 animation)\n"
            "Dropped from 'Walk' the animations of frames the model does not have: Tail\n"
            "Not added: 'Fly' (none of its animations drives a frame of the model)\n",
            DescribeMergeReport(report));

  ID3DXKeyframedAnimationSet* walk2 = Keyframed(model, 3);
  // A merged set keeps its own rate and playback type instead of taking on those of the model it
  // joins.
  EXPECT_EQ(24.0, walk2->GetSourceTicksPerSecond());
  EXPECT_EQ(D3DXPLAY_ONCE, walk2->GetPlaybackType());
  // The animation for Tail was dropped because the model has no such frame, which leaves one.
  EXPECT_EQ(1u, walk2->GetNumAnimations());
  walk2->Release();

  // The merged set drives the model's frame.
  ID3DXAnimationSet* set = model.GetAnimationSet(3);
  model.SetTrackAnimationSet(0, set);
  set->Release();
  model.SetTrackPosition(0, 0.5);
  // Advancing by zero seconds leaves the track at 0.5 s but makes the controller write the pose
  // into the frames; setting the position alone does not.
  model.AdvanceTime(0.0, true, nullptr);
  const D3DXFRAME* hips = D3DXFrameFind(model.Root, "Hips");
  // _43 is the z part of the translation in a D3DX matrix.
  EXPECT_NEAR(4.5f, hips->TransformationMatrix._43, 1e-5f);

  SaveAndReload();
  EXPECT_EQ((std::vector<std::string>{"Walk", "Run", "Jump", "Walk_2", "Wave"}), SetNames(model));
  EXPECT_EQ(24.0, TicksPerSecond(3));
}

TEST_F(SetManagement, MergeIntoAModelWithoutAnimationMakesItsController) {
  Load(std::string("xof 0303txt 0032\n") + set_test::kFrames);
  // The merge below must create a controller itself, so the test first makes sure that there is
  // none.
  ASSERT_EQ(nullptr, model.Controller);
  MergeSource source;
  ASSERT_TRUE(source.Load(folder.Write("other.x", set_test::kSetsOnly).c_str()).Succeeded());
  // Keep takes indices into `Sets` and drops the rest; index 2 is Wave. The report is optional,
  // hence the null in the merge.
  source.Keep({2});
  ASSERT_TRUE(MergeAnimationSets(model, source.Sets, nullptr).Succeeded());
  EXPECT_EQ((std::vector<std::string>{"Wave"}), SetNames(model));
  SaveAndReload();
  EXPECT_EQ((std::vector<std::string>{"Wave"}), SetNames(model));
}

TEST_F(SetManagement, MergeTakesTheSetsOfAGltfFile) {
  Load(set_test::ModelText("30"));
  // The same model as glTF: its sets drive the same frames and play as they do here.
  ks::xfile::XModel source;
  ks::xfile::Error error;
  // The same text that Load read is parsed a second time and written as binary glTF, so the merged
  // set can be checked against the model's own Walk.
  ASSERT_TRUE(ks::xfile::LoadModelFromMemory(set_test::ModelText("30"), "model.x", source, error)) << error.message;
  ks::gltf::WriteResult written;
  const std::string glb = folder / "model.glb";
  ASSERT_TRUE(ks::gltf::WriteModel(source, glb, ks::gltf::Container::Glb, "", {}, written, error)) << error.message;

  MergeSource sets;
  ASSERT_TRUE(sets.Load(glb.c_str()).Succeeded());
  sets.Keep({0});
  ASSERT_TRUE(MergeAnimationSets(model, sets.Sets, nullptr).Succeeded());
  EXPECT_EQ((std::vector<std::string>{"Walk", "Run", "Jump", "Walk_2"}), SetNames(model));
  EXPECT_FALSE(Assumed(3));  // glTF times are seconds: nothing about the speed was assumed
  // Compared at the same second, not the same tick, because the two sets need not share a rate.
  // The tolerance is wider than elsewhere to allow for the conversion to seconds and back.
  EXPECT_NEAR(TranslationAt(0, 0, 0.5).x, TranslationAt(3, 0, 0.5).x, 1e-4f);

  MergeSource broken;
  // The four bytes are the start of a binary glTF header with nothing behind them, so reading
  // fails, and the message must name the file.
  const SetOperationResult refused = broken.Load(folder.Write("broken.glb", "glTF").c_str());
  EXPECT_EQ(Status::LoadFailed, refused.Status);
  EXPECT_NE(std::string::npos, refused.Message.find("broken.glb")) << refused.Message;
}

TEST_F(SetManagement, MergeThatAddsNothingLeavesTheModelAsItWas) {
  Load(set_test::ModelText());
  // The first source loads, but Wing is no frame of the model, so the merge refuses it. The second
  // breaks off inside a key, and the third is well formed but holds no sets; both fail while
  // loading.
  struct Case {
    std::string text;
    Status status;
    std::string message;  // its start
  } cases[] = {
      {"xof 0303txt 0032\nAnimationSet Fly { Animation { {Wing} AnimationKey { 2; 1; 0;3;0,0,0;;; } } }\n",
       Status::NothingMatched, "None of the animations drives a frame of the model"},
      {"xof 0303txt 0032\nAnimationSet Fly { Animation { {Wing} AnimationKey { 2; 1; 0;3;0,0", Status::LoadFailed,
       folder / "source.x" + ": line"},
      {"xof 0303txt 0032\nFrame Hips {}\n", Status::LoadFailed,
       folder / "source.x" + ": the file holds no animation sets"},
  };
  // The model is loaded once for all rows, since none of them may change it.
  for (const Case& c : cases) {
    MergeSource source;
    SetOperationResult result = source.Load(folder.Write("source.x", c.text).c_str());
    // Merging is tried only after a successful load, so `result` is that of the step that failed.
    if (result.Succeeded()) result = MergeAnimationSets(model, source.Sets, nullptr);
    EXPECT_EQ(c.status, result.Status);
    // Position 0 means that the message begins with the expected text; what follows it is left
    // open.
    EXPECT_EQ(0u, result.Message.find(c.message)) << result.Message;
    EXPECT_EQ((std::vector<std::string>{"Walk", "Run", "Jump"}), SetNames(model));
  }
  MergeSource missing;
  EXPECT_EQ(Status::LoadFailed, missing.Load((folder / "absent.x").c_str()).Status);
}

TEST_F(SetManagement, OperationsWithoutAnimationAreRefused) {
  Load(std::string("xof 0303txt 0032\n") + set_test::kFrames);
  EXPECT_EQ(Status::NoAnimation, RenameAnimationSet(model, 0, "Walk").Status);
  EXPECT_EQ(Status::NoAnimation, DeleteAnimationSet(model, 0).Status);
  EXPECT_EQ(Status::NoAnimation, MoveAnimationSet(model, 0, 0).Status);
  EXPECT_EQ(Status::NoAnimation, CloseAnimationSetLoop(model, 0).Status);
  // A model that was never loaded is refused even with an empty list of sets, and the status names
  // the missing animation, not the empty list.
  AnimatedModel empty;
  MergeSource none;
  EXPECT_EQ(Status::NoAnimation, MergeAnimationSets(empty, none.Sets, nullptr).Status);
}

}  // namespace
