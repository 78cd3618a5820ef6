// The model's operations on its animation controller, on a model whose hierarchy
// and controller the test builds itself.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <com_object.h>

#include "animated_model.h"
#include "callback_animation_set.h"

namespace {

// Callback data: a COM object whose destruction the live-object count shows.
class Token final : public ks::com::ComObject<IUnknown> {
 protected:
  // Tokens are only counted, so no interface beyond the base is needed.
  bool SupportsInterface(REFIID) const override { return false; }
};

// A keyframed set with one animation of `frame`: translation keys at ticks 0 and
// `last_tick` moving x from 0 to 10, 10 ticks per second.
ID3DXKeyframedAnimationSet* MakeSet(const char* name, float last_tick, const char* frame = "bone") {
  ID3DXKeyframedAnimationSet* set = nullptr;
  // The set is returned with one reference, which UseController gives up after registering it.
  EXPECT_EQ(S_OK, D3DXCreateKeyframedAnimationSet(name, 10.0, D3DXPLAY_LOOP, 1, 0, nullptr, &set));
  // Two keys make the expected x easy to work out. With last_tick 10 the set lasts one second, so
  // 0.5 s is tick 5 and x = 5; with 30 it lasts three seconds and x = 5 falls at 1.5 s.
  const D3DXKEY_VECTOR3 moves[] = {{0.0f, {0, 0, 0}}, {last_tick, {10, 0, 0}}};
  EXPECT_EQ(S_OK, set->RegisterAnimationSRTKeys(frame, 0, 0, 2, nullptr, nullptr, moves, nullptr));
  return set;
}

// Needs neither a device nor a file: the model gets a single frame named "bone", and each test
// adds the controller it wants.
class AnimationControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    baseline_ = ks::com::LiveObjectCount();
    HierarchyBuilder builder(&model_);
    D3DXFRAME* frame = nullptr;
    ASSERT_EQ(S_OK, builder.CreateFrame("bone", &frame));
    model_.Root = static_cast<ModelFrame*>(frame);
  }
  void TearDown() override {
    // The hierarchy is one frame made here; the rest goes through Unload.
    HierarchyBuilder builder(&model_);
    builder.DestroyFrame(model_.Root);
    // The frame has just been destroyed, so Unload must not find it and destroy it again.
    model_.Root = nullptr;
    model_.Unload();
    EXPECT_EQ(baseline_, ks::com::LiveObjectCount());
  }

  // A controller with the given limits holding `sets` in order, bound to the frame.
  void UseController(UINT max_sets, UINT tracks, UINT outputs, UINT events,
                     const std::vector<ID3DXAnimationSet*>& sets) {
    // The D3DX call takes outputs before sets, unlike this helper's own parameters. It also
    // overwrites the pointer, so a test calling this twice has to release the first controller
    // itself.
    ASSERT_EQ(S_OK, D3DXCreateAnimationController(outputs, max_sets, tracks, events, &model_.Controller));
    // The name must equal the animation's name in MakeSet, or the set would move nothing. The
    // controller writes straight into the frame's matrix, so it must not be advanced once the
    // frame is gone.
    ASSERT_EQ(S_OK, model_.Controller->RegisterAnimationOutput("bone", &model_.Root->TransformationMatrix, nullptr,
                                                              nullptr, nullptr));
    for (ID3DXAnimationSet* set : sets) {
      ASSERT_EQ(S_OK, model_.Controller->RegisterAnimationSet(set));
      // Registering took a reference, so from here the controller alone keeps the set alive.
      set->Release();
    }
  }

  // Returns the sets in the controller's order as borrowed pointers. Once an operation has
  // replaced the sets, an older list serves only for comparing identities and must not be called
  // through.
  std::vector<ID3DXAnimationSet*> Sets() {
    std::vector<ID3DXAnimationSet*> sets;
    for (UINT i = 0; i < model_.GetNumAnimationSets(); ++i) {
      ID3DXAnimationSet* set = model_.GetAnimationSet(i);
      sets.push_back(set);
      set->Release();  // the controller keeps it alive
    }
    return sets;
  }

  // Borrowed in the same way as in Sets; null when the track has no set.
  ID3DXAnimationSet* TrackSet(UINT track) {
    ID3DXAnimationSet* set = nullptr;
    model_.Controller->GetTrackAnimationSet(track, &set);
    if (set != nullptr) set->Release();
    return set;
  }

  long baseline_ = 0;
  AnimatedModel model_;
};

TEST(AnimationControlEmpty, OperationsWithoutAControllerChangeNothing) {
  AnimatedModel model;
  EXPECT_EQ(0u, model.GetNumAnimationSets());
  EXPECT_EQ(nullptr, model.GetAnimationSet(0));
  EXPECT_EQ(D3DERR_INVALIDCALL, model.SetTrackAnimationSet(0, nullptr));
  EXPECT_EQ(D3DERR_INVALIDCALL, model.SetTrackPosition(0, 1.0));
  EXPECT_EQ(D3DERR_INVALIDCALL, model.AddCallbackKeys());
  EXPECT_EQ(D3DERR_INVALIDCALL, model.ConvertToCallbackSets());
  // Succeeds without a controller because the request is remembered: the minimum of three sets is
  // kept, while asking for zero tracks leaves the minimum at two.
  EXPECT_EQ(S_OK, model.EnsureControllerCapacity(3, 0, 0, 0, 0));
  EXPECT_EQ(3u, model.MinAnimationSets);
  EXPECT_EQ(2u, model.MinTracks);
  // These return nothing to check; the point is that they cope with a null controller.
  model.AdvanceTime(1.0, true, nullptr);
  model.ResetTime(true);
  model.ReleaseCallbackData();
}

TEST_F(AnimationControlTest, EnsureCapacityClonesOnlyAControllerThatFallsShort) {
  // One track is below the minimum of two, so even a request of all zeros must replace this
  // controller.
  UseController(1, 1, 1, 30, {MakeSet("one", 10)});
  ID3DXAnimationController* before = model_.Controller;
  ASSERT_EQ(S_OK, model_.EnsureControllerCapacity(0, 0, 0, 0, 0));
  EXPECT_NE(before, model_.Controller);
  EXPECT_EQ(2u, model_.Controller->GetMaxNumTracks());
  EXPECT_EQ(1u, model_.GetNumAnimationSets());

  // UseController overwrites the pointer, so the clone has to be released first.
  ks::com::SafeRelease(model_.Controller);
  // Every limit here is already high enough, so the same controller must stay, with its larger
  // limits not cut down.
  UseController(5, 4, 2, 64, {MakeSet("one", 10)});
  before = model_.Controller;
  ASSERT_EQ(S_OK, model_.EnsureControllerCapacity(0, 0, 0, 0, 0));
  EXPECT_EQ(before, model_.Controller);
  EXPECT_EQ(4u, model_.Controller->GetMaxNumTracks());
  EXPECT_EQ(5u, model_.Controller->GetMaxNumAnimationSets());
}

TEST_F(AnimationControlTest, TrackPositionThenAdvanceByZeroShowsThePose) {
  UseController(1, 2, 1, 30, {MakeSet("one", 10)});
  D3DXMATRIX world;
  D3DXMatrixTranslation(&world, 0, -9, 0);
  // Set before the pose is made, so the later advance has to combine the frame with a world matrix
  // it was given earlier.
  model_.SetWorldMatrix(&world, true);
  ID3DXAnimationSet* set = model_.GetAnimationSet(0);
  ASSERT_NE(nullptr, set);
  ASSERT_EQ(S_OK, model_.SetTrackAnimationSet(0, set));
  set->Release();
  ASSERT_EQ(S_OK, model_.SetTrackPosition(0, 0.5));  // tick 5 of 10: x = 5
  model_.AdvanceTime(0.0, true, nullptr);
  // The local matrix holds only the animation's x = 5; the world's y = -9 appears only in the
  // combined matrix.
  EXPECT_NEAR(5.0f, model_.Root->TransformationMatrix._41, 1e-4);
  EXPECT_NEAR(5.0f, model_.Root->CombinedMatrix._41, 1e-4);
  EXPECT_NEAR(-9.0f, model_.Root->CombinedMatrix._42, 1e-4);
}

// Returning zero means the set gets no keys, so there is no reason to rebuild it.
UINT NoKeys(void*, const char*, ID3DXKeyframedAnimationSet*, D3DXKEY_CALLBACK*) { return 0; }

TEST_F(AnimationControlTest, CallbackKeysOfNoneLeaveEverySetAsItWas) {
  UseController(3, 2, 1, 30, {MakeSet("one", 10), MakeSet("two", 20), MakeSet("three", 30)});
  const std::vector<ID3DXAnimationSet*> before = Sets();
  // Written straight into the slot, without SetCallback. The cast hides the signature from the
  // compiler, so the function must match what the slot expects.
  model_.Callbacks[kCallbackKeysCallbackSlot] = {reinterpret_cast<void (*)()>(&NoKeys), nullptr};
  ASSERT_EQ(S_OK, model_.AddCallbackKeys());
  EXPECT_EQ(before, Sets());
  EXPECT_EQ(before[0], TrackSet(0));
}

// Hands out keys at ticks 0, 10, 10 and 20 (two at the same position), each with a
// token, and remembers the file name and set it was asked about.
struct KeySource {
  std::vector<std::string> asked;
  std::string file;
  // How many of the four ticks to use; it must not exceed 4, the length of the array in Fill.
  UINT count = 4;

  // Static, so that it fits a plain function pointer; the instance arrives through the context.
  static UINT Fill(void* context, const char* fileName, ID3DXKeyframedAnimationSet* set, D3DXKEY_CALLBACK* keys) {
    auto* self = static_cast<KeySource*>(context);
    self->asked.push_back(set->GetName());
    self->file = fileName;
    const float ticks[] = {0.0f, 10.0f, 10.0f, 20.0f};
    for (UINT i = 0; i < self->count; ++i) keys[i] = {ticks[i], static_cast<IUnknown*>(new Token())};
    return self->count;
  }
};

TEST_F(AnimationControlTest, CallbackKeysRebuildEverySetAndTheirDataIsReleasedOnce) {
  // At 30 ticks the sets outlast the last key at tick 20, so every key lies within the period.
  UseController(2, 2, 1, 30, {MakeSet("one", 30), MakeSet("two", 30)});
  KeySource source;
  // No file was loaded, so the name that the callback should receive is filled in by hand.
  std::strcpy(model_.FileName, "model.x");
  model_.Callbacks[kCallbackKeysCallbackSlot] = {reinterpret_cast<void (*)()>(&KeySource::Fill), &source};
  const long before_keys = ks::com::LiveObjectCount();
  const std::vector<ID3DXAnimationSet*> before = Sets();
  ASSERT_EQ(S_OK, model_.AddCallbackKeys());

  EXPECT_EQ((std::vector<std::string>{"one", "two"}), source.asked);
  EXPECT_EQ("model.x", source.file);
  const std::vector<ID3DXAnimationSet*> after = Sets();
  ASSERT_EQ(2u, after.size());
  // A keyframed set takes its callback keys when it is created, so adding keys means a new set in
  // the old one's place.
  EXPECT_NE(before[0], after[0]);
  EXPECT_STREQ("one", after[0]->GetName());
  EXPECT_STREQ("two", after[1]->GetName());
  // The track must be moved to the replacement, or it would go on playing the old set.
  EXPECT_EQ(after[0], TrackSet(0));
  // The rebuilt set plays as before and carries the keys.
  D3DXVECTOR3 s, t;
  D3DXQUATERNION r;
  ASSERT_EQ(S_OK, after[1]->GetSRT(1.5, 0, &s, &r, &t));
  EXPECT_NEAR(5.0f, t.x, 1e-4);
  double position = 0;
  // 0.5 s is tick 5, so the next key is at tick 10, which is 1.0 s at ten ticks per second.
  ASSERT_EQ(S_OK, after[0]->GetCallback(0.5, D3DXCALLBACK_SEARCH_EXCLUDING_INITIAL_POSITION, &position, nullptr));
  EXPECT_NEAR(1.0, position, 1e-9);

  // Eight tokens live: four keys per set, two of them at the same position.
  EXPECT_EQ(before_keys + 8, ks::com::LiveObjectCount());
  // Only the tokens go; the sets stay. The two keys at tick 10 are the hard case: a walk from one
  // position to the next would pass over the second and leave its token alive.
  model_.ReleaseCallbackData();
  EXPECT_EQ(before_keys, ks::com::LiveObjectCount());
}

TEST_F(AnimationControlTest, CallbackDataOfConvertedSetsIsReleasedOnce) {
  UseController(2, 2, 1, 30, {MakeSet("one", 30)});
  KeySource source;
  // Here the shared position is also the last one, so the release must not stop at the first key
  // it finds there.
  source.count = 3;  // ticks 0, 10, 10
  model_.Callbacks[kCallbackKeysCallbackSlot] = {reinterpret_cast<void (*)()>(&KeySource::Fill), &source};
  const long before_keys = ks::com::LiveObjectCount();
  ASSERT_EQ(S_OK, model_.AddCallbackKeys());
  ASSERT_EQ(S_OK, model_.ConvertToCallbackSets());
  // Each converted set takes the place of one old set, so the three tokens remain the only
  // difference. The count is of objects, not references.
  EXPECT_EQ(before_keys + 3, ks::com::LiveObjectCount());
  model_.ReleaseCallbackData();
  EXPECT_EQ(before_keys, ks::com::LiveObjectCount());
}

TEST_F(AnimationControlTest, ConvertToCallbackSetsReplacesKeyframedSetsInOrder) {
  ID3DXKeyframedAnimationSet* keyframed = MakeSet("kept", 10);
  // Starts with one reference, which UseController gives up like those from MakeSet. The test's
  // own hold on the keyframed set is no longer needed after this.
  CallbackAnimationSet* already = new CallbackAnimationSet(keyframed);
  keyframed->Release();
  // The set that is already converted sits in the middle, so a conversion that registered it out
  // of turn would change the order.
  UseController(3, 2, 1, 30, {MakeSet("one", 10), already, MakeSet("three", 10)});
  const std::vector<ID3DXAnimationSet*> before = Sets();
  ASSERT_EQ(S_OK, model_.ConvertToCallbackSets());
  const std::vector<ID3DXAnimationSet*> after = Sets();
  ASSERT_EQ(3u, after.size());
  EXPECT_NE(before[0], after[0]);
  EXPECT_EQ(before[1], after[1]);  // not keyframed: registered again unchanged
  EXPECT_NE(before[2], after[2]);
  const char* names[] = {"one", "kept", "three"};
  for (UINT i = 0; i < 3; ++i) {
    EXPECT_STREQ(names[i], after[i]->GetName());
    void* own = nullptr;
    ASSERT_EQ(S_OK, after[i]->QueryInterface(IID_CallbackAnimationSet, &own));
    static_cast<IUnknown*>(own)->Release();
  }
  // Track 0 played the first set before, so it must now play that set's replacement.
  EXPECT_EQ(after[0], TrackSet(0));
  // The converted set drives the frame like the original.
  model_.SetTrackPosition(0, 0.5);
  model_.AdvanceTime(0.0, true, nullptr);
  EXPECT_NEAR(5.0f, model_.Root->CombinedMatrix._41, 1e-4);
}

}  // namespace
