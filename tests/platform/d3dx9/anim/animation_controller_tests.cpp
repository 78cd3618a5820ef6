// The animation controller: set registration, tracks, blending, callbacks,
// cloning and what it writes into (and leaves in) the frames' matrices.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "anim_test_support.h"

namespace ks::anim_test {
namespace {

ID3DXAnimationController* MakeController(UINT outputs = 8, UINT sets = 8, UINT tracks = 2, UINT events = 0) {
  ID3DXAnimationController* controller = nullptr;
  EXPECT_EQ(D3DXCreateAnimationController(outputs, sets, tracks, events, &controller), S_OK);
  return controller;
}

// A set that holds one frame still: translation (x, 0, 0) over a 1-second period.
ID3DXKeyframedAnimationSet* Still(const char* set_name, const char* frame, float x) {
  return MakeSet(set_name, 10.0, D3DXPLAY_LOOP, {{frame, {}, {}, {V(0, x, 0, 0), V(10, x, 0, 0)}}});
}

D3DXMATRIX Poisoned() {
  D3DXMATRIX m;
  for (float& f : m.m[0]) f = 7.0f;
  for (int r = 1; r < 4; ++r) std::memcpy(m.m[r], m.m[0], sizeof m.m[0]);
  return m;
}

D3DXMATRIX Srt(const D3DXVECTOR3& s, const D3DXQUATERNION& r, const D3DXVECTOR3& t) {
  D3DXMATRIX ms, mr, mt;
  D3DXMatrixScaling(&ms, s.x, s.y, s.z);
  D3DXMatrixRotationQuaternion(&mr, &r);
  D3DXMatrixTranslation(&mt, t.x, t.y, t.z);
  return ms * mr * mt;
}

TEST(ControllerSets, RegisterUnregisterKeepOrderAndReferences) {
  Ref<ID3DXAnimationController> controller(MakeController(1, 3));
  Ref<ID3DXKeyframedAnimationSet> a(Still("A", "f", 0)), b(Still("B", "f", 1)), c(Still("C", "f", 2)),
      d(Still("D", "f", 3));
  for (ID3DXAnimationSet* set : {a.p, b.p, c.p}) ASSERT_EQ(controller->RegisterAnimationSet(set), S_OK);
  EXPECT_EQ(controller->RegisterAnimationSet(d.p), D3DERR_INVALIDCALL);  // beyond the set limit
  EXPECT_EQ(controller->RegisterAnimationSet(nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(controller->GetNumAnimationSets(), 3u);
  EXPECT_EQ(a->AddRef(), 3u);  // ours, the controller's, and this one
  a->Release();

  ASSERT_EQ(controller->UnregisterAnimationSet(b.p), S_OK);
  EXPECT_EQ(controller->UnregisterAnimationSet(b.p), D3DERR_INVALIDCALL);
  EXPECT_EQ(b->AddRef(), 2u);  // the controller let go of its reference
  b->Release();
  EXPECT_EQ(controller->RegisterAnimationSet(a.p), D3DERR_INVALIDCALL);  // already there
  ASSERT_EQ(controller->RegisterAnimationSet(d.p), S_OK);                 // added at the end

  const char* expected[] = {"A", "C", "D"};
  for (UINT i = 0; i < 3; ++i) {
    Ref<ID3DXAnimationSet> set;
    ASSERT_EQ(controller->GetAnimationSet(i, set.out()), S_OK);
    EXPECT_STREQ(set->GetName(), expected[i]);
  }
  Ref<ID3DXAnimationSet> missing;
  EXPECT_EQ(controller->GetAnimationSet(3, missing.out()), D3DERR_INVALIDCALL);
  EXPECT_EQ(missing.p, nullptr);

  Ref<ID3DXAnimationSet> by_name;
  ASSERT_EQ(controller->GetAnimationSetByName("C", by_name.out()), S_OK);
  EXPECT_EQ(by_name.p, static_cast<ID3DXAnimationSet*>(c.p));
  Ref<ID3DXAnimationSet> no_name;
  EXPECT_EQ(controller->GetAnimationSetByName("B", no_name.out()), D3DERR_NOTFOUND);
}

TEST(ControllerSets, ReleasingTheControllerReleasesItsSets) {
  const long before = com::LiveObjectCount();
  {
    Ref<ID3DXAnimationController> controller(MakeController());
    ID3DXKeyframedAnimationSet* set = Still("A", "f", 0);
    controller->RegisterAnimationSet(set);
    controller->SetTrackAnimationSet(0, set);
    set->Release();
  }
  EXPECT_EQ(com::LiveObjectCount(), before);
}

TEST(ControllerTracks, PoseAtATrackPositionWithAZeroStep) {
  // Scrubbing: SetTrackPosition then a step of 0 shows exactly the pose there.
  const float quarter = static_cast<float>(M_PI / 2);
  Ref<ID3DXKeyframedAnimationSet> set(MakeSet(
      "walk", 10.0, D3DXPLAY_LOOP,
      {{"hip", {V(0, 1), V(20, 3)}, {Q(0, Stored(YRotation(0))), Q(20, Stored(YRotation(quarter)))},
        {V(0, 0, 0, 0), V(20, 4, 2, 0)}}}));
  Ref<ID3DXAnimationController> controller(MakeController());
  D3DXMATRIX hip = Poisoned();
  D3DXVECTOR3 scale, translation;
  D3DXQUATERNION rotation;
  ASSERT_EQ(controller->RegisterAnimationOutput("hip", &hip, &scale, &rotation, &translation), S_OK);
  ASSERT_EQ(controller->RegisterAnimationSet(set.p), S_OK);
  ASSERT_EQ(controller->SetTrackAnimationSet(0, set.p), S_OK);

  for (double position : {0.5, 1.5, 0.25, 1.999}) {
    SCOPED_TRACE(position);
    ASSERT_EQ(controller->SetTrackPosition(0, position), S_OK);
    ASSERT_EQ(controller->AdvanceTime(0.0, nullptr), S_OK);
    D3DXVECTOR3 s, t;
    D3DXQUATERNION r;
    ASSERT_EQ(set->GetSRT(set->GetPeriodicPosition(position), 0, &s, &r, &t), S_OK);
    ExpectNear(hip, Srt(s, r, t));
    ExpectNear(scale, s);
    ExpectNear(translation, t);
    ExpectSameRotation(rotation, r);
  }
  const float f = 0.5f;  // at 1 second, half way: scale 2, 45 degrees, (2, 1, 0)
  controller->SetTrackPosition(0, 1.0);
  controller->AdvanceTime(0.0, nullptr);
  ExpectNear(hip, Srt(D3DXVECTOR3(2, 2, 2), YRotation(quarter * f), D3DXVECTOR3(2, 1, 0)));
  EXPECT_EQ(controller->GetTime(), 0.0);  // a zero step moves no time
}

TEST(ControllerTracks, FramesNoPlayingSetAnimatesKeepTheirMatrix) {
  Ref<ID3DXKeyframedAnimationSet> set(Still("A", "arm", 5));
  Ref<ID3DXAnimationController> controller(MakeController(8, 8, 3));
  D3DXMATRIX arm = Poisoned(), leg = Poisoned();
  controller->RegisterAnimationOutput("arm", &arm, nullptr, nullptr, nullptr);
  controller->RegisterAnimationOutput("leg", &leg, nullptr, nullptr, nullptr);
  controller->RegisterAnimationSet(set.p);

  // No set on any track: nothing is written.
  ASSERT_EQ(controller->AdvanceTime(0.1, nullptr), S_OK);
  ExpectNear(arm, Poisoned(), 0);
  ExpectNear(leg, Poisoned(), 0);

  // A set on track 2 animates "arm" only; a disabled track takes no part.
  ASSERT_EQ(controller->SetTrackAnimationSet(2, set.p), S_OK);
  ASSERT_EQ(controller->SetTrackEnable(2, FALSE), S_OK);
  controller->AdvanceTime(0.1, nullptr);
  ExpectNear(arm, Poisoned(), 0);
  ASSERT_EQ(controller->SetTrackEnable(2, TRUE), S_OK);
  controller->AdvanceTime(0.1, nullptr);
  ExpectNear(arm, Srt(D3DXVECTOR3(1, 1, 1), D3DXQUATERNION(0, 0, 0, 1), D3DXVECTOR3(5, 0, 0)));
  ExpectNear(leg, Poisoned(), 0);

  // Taking the set off the track stops the writes.
  arm = Poisoned();
  ASSERT_EQ(controller->SetTrackAnimationSet(2, nullptr), S_OK);
  controller->AdvanceTime(0.1, nullptr);
  ExpectNear(arm, Poisoned(), 0);
}

TEST(ControllerTracks, StateLimitsAndDefaults) {
  Ref<ID3DXAnimationController> controller(MakeController(8, 8, 2));
  Ref<ID3DXKeyframedAnimationSet> set(Still("A", "f", 0)), stranger(Still("B", "f", 0));
  controller->RegisterAnimationSet(set.p);

  D3DXTRACK_DESC desc{};
  ASSERT_EQ(controller->GetTrackDesc(1, &desc), S_OK);
  EXPECT_EQ(desc.Priority, D3DXPRIORITY_LOW);
  EXPECT_EQ(desc.Weight, 1.0f);
  EXPECT_EQ(desc.Speed, 1.0f);
  EXPECT_EQ(desc.Position, 0.0);
  EXPECT_EQ(desc.Enable, TRUE);

  EXPECT_EQ(controller->SetTrackAnimationSet(2, set.p), D3DERR_INVALIDCALL);  // beyond the track limit
  EXPECT_EQ(controller->SetTrackSpeed(2, 1.0f), D3DERR_INVALIDCALL);
  EXPECT_EQ(controller->GetTrackDesc(2, &desc), D3DERR_INVALIDCALL);
  EXPECT_EQ(controller->SetTrackAnimationSet(0, stranger.p), D3DERR_INVALIDCALL);  // not registered

  ASSERT_EQ(controller->SetTrackAnimationSet(1, set.p), S_OK);
  Ref<ID3DXAnimationSet> on_track;
  ASSERT_EQ(controller->GetTrackAnimationSet(1, on_track.out()), S_OK);
  EXPECT_EQ(on_track.p, static_cast<ID3DXAnimationSet*>(set.p));
  Ref<ID3DXAnimationSet> empty_track;
  ASSERT_EQ(controller->GetTrackAnimationSet(0, empty_track.out()), S_OK);
  EXPECT_EQ(empty_track.p, nullptr);

  // Time and positions: a track moves by step x speed; disabled tracks stay.
  controller->SetTrackSpeed(1, 2.0f);
  controller->SetTrackPosition(0, 5.0);
  controller->SetTrackEnable(0, FALSE);
  controller->AdvanceTime(0.25, nullptr);
  controller->AdvanceTime(0.5, nullptr);
  EXPECT_DOUBLE_EQ(controller->GetTime(), 0.75);
  controller->GetTrackDesc(1, &desc);
  EXPECT_DOUBLE_EQ(desc.Position, 1.5);
  controller->GetTrackDesc(0, &desc);
  EXPECT_DOUBLE_EQ(desc.Position, 5.0);
  ASSERT_EQ(controller->ResetTime(), S_OK);
  EXPECT_EQ(controller->GetTime(), 0.0);
  controller->GetTrackDesc(1, &desc);
  EXPECT_DOUBLE_EQ(desc.Position, 1.5);  // resetting global time leaves the tracks where they are

  // Unregistering a set takes it off its tracks.
  ASSERT_EQ(controller->UnregisterAnimationSet(set.p), S_OK);
  Ref<ID3DXAnimationSet> after;
  controller->GetTrackAnimationSet(1, after.out());
  EXPECT_EQ(after.p, nullptr);
}

// Two tracks animate the same frame: set A holds x = 0, set B holds x = 10.
struct BlendCase {
  float weight_a, weight_b;
  D3DXPRIORITY_TYPE priority_b;
  float priority_blend;
  float x;
};

TEST(ControllerBlending, TwoTracksBlendByWeightAndPriority) {
  const BlendCase cases[] = {
      {1, 1, D3DXPRIORITY_LOW, 1, 5},       {1, 3, D3DXPRIORITY_LOW, 1, 7.5f},
      {2, 0, D3DXPRIORITY_LOW, 1, 0},       {0.5f, 0, D3DXPRIORITY_LOW, 1, 0},
      {1, 1, D3DXPRIORITY_HIGH, 1, 10},     {1, 1, D3DXPRIORITY_HIGH, 0.25f, 2.5f},
      {1, 1, D3DXPRIORITY_HIGH, 0, 0},
  };
  for (const BlendCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.weight_a << " / " << c.weight_b << " priority " << c.priority_b
                                    << " blend " << c.priority_blend);
    Ref<ID3DXKeyframedAnimationSet> a(Still("A", "f", 0)), b(Still("B", "f", 10));
    Ref<ID3DXAnimationController> controller(MakeController());
    D3DXVECTOR3 translation(-1, -1, -1);
    controller->RegisterAnimationOutput("f", nullptr, nullptr, nullptr, &translation);
    controller->RegisterAnimationSet(a.p);
    controller->RegisterAnimationSet(b.p);
    controller->SetTrackAnimationSet(0, a.p);
    controller->SetTrackAnimationSet(1, b.p);
    controller->SetTrackWeight(0, c.weight_a);
    controller->SetTrackWeight(1, c.weight_b);
    controller->SetTrackPriority(1, c.priority_b);
    ASSERT_EQ(controller->SetPriorityBlend(c.priority_blend), S_OK);
    controller->AdvanceTime(0.1, nullptr);
    EXPECT_NEAR(translation.x, c.x, kTolerance);
  }
}

TEST(ControllerBlending, RotationsBlendAlongTheShortArc) {
  const float quarter = static_cast<float>(M_PI / 2);
  Ref<ID3DXKeyframedAnimationSet> a(MakeSet("A", 10, D3DXPLAY_LOOP, {{"f", {}, {Q(0, Stored(YRotation(0)))}, {}}}));
  // B holds the quarter turn stored as -q.
  Ref<ID3DXKeyframedAnimationSet> b(
      MakeSet("B", 10, D3DXPLAY_LOOP, {{"f", {}, {Q(0, -Stored(YRotation(quarter)))}, {}}}));
  Ref<ID3DXAnimationController> controller(MakeController());
  D3DXQUATERNION rotation;
  controller->RegisterAnimationOutput("f", nullptr, nullptr, &rotation, nullptr);
  controller->RegisterAnimationSet(a.p);
  controller->RegisterAnimationSet(b.p);
  controller->SetTrackAnimationSet(0, a.p);
  controller->SetTrackAnimationSet(1, b.p);
  controller->AdvanceTime(0, nullptr);
  ExpectSameRotation(rotation, YRotation(quarter / 2));
}

// Records the callback data handed out, by track.
struct Recorder final : ID3DXAnimationCallbackHandler {
  std::vector<std::pair<UINT, void*>> calls;
  HRESULT HandleCallback(UINT track, LPVOID data) override {
    calls.emplace_back(track, data);
    return S_OK;
  }
};

// Callback keys at ticks 25 and 75 of a 1-second loop (100 ticks per second).
//
//   position: 0    .25   .5    .75   1    1.25      1.75   2
//   keys:          k0          k1         k0         k1
//   steps:    |-.2-|.1|---.5----|----.5---|  then 1.0 at speed -1 back to 0.3
TEST(ControllerCallbacks, KeysPassedDuringAStepGoToTheHandler) {
  int k0 = 0, k1 = 0;
  const std::vector<D3DXKEY_CALLBACK> keys = {{25, &k0}, {75, &k1}};
  Ref<ID3DXKeyframedAnimationSet> set(MakeSet("s", 100, D3DXPLAY_LOOP, {{"f", {V(0, 1), V(100, 1)}, {}, {}}}, keys));
  Ref<ID3DXAnimationController> controller(MakeController(8, 8, 2));
  controller->RegisterAnimationSet(set.p);
  controller->SetTrackAnimationSet(1, set.p);

  struct Step {
    double step;
    std::vector<void*> expected;
  };
  // Table of (step, data expected in order); the start of a step is included,
  // its end excluded, so a key lying on a step boundary fires exactly once.
  const Step table[] = {
      {0.2, {}},            // [0, 0.2)
      {0.05, {}},           // [0.2, 0.25)
      {0.05, {&k0}},        // [0.25, 0.3)
      {0.5, {&k1}},         // [0.3, 0.8)
      {0.5, {&k0}},         // [0.8, 1.3)
      {0.0, {}},            // no movement, no keys
      {2.0, {&k1, &k0, &k1, &k0}},  // [1.3, 3.3): two periods
  };
  for (const Step& s : table) {
    SCOPED_TRACE(s.step);
    Recorder recorder;
    ASSERT_EQ(controller->AdvanceTime(s.step, &recorder), S_OK);
    ASSERT_EQ(recorder.calls.size(), s.expected.size());
    for (size_t i = 0; i < s.expected.size(); ++i) {
      EXPECT_EQ(recorder.calls[i].first, 1u);
      EXPECT_EQ(recorder.calls[i].second, s.expected[i]);
    }
  }

  // Playing backwards hands the keys out in reverse order.
  controller->SetTrackPosition(1, 1.3);
  controller->SetTrackSpeed(1, -1.0f);
  Recorder backwards;
  controller->AdvanceTime(1.0, &backwards);  // (0.3, 1.3]
  ASSERT_EQ(backwards.calls.size(), 2u);
  EXPECT_EQ(backwards.calls[0].second, &k0);  // 1.25
  EXPECT_EQ(backwards.calls[1].second, &k1);  // 0.75
}

// A handler that takes the playing set out of the controller when called.
struct Unregisterer final : ID3DXAnimationCallbackHandler {
  ID3DXAnimationController* controller;
  ID3DXAnimationSet* set;
  int calls = 0;
  HRESULT HandleCallback(UINT, LPVOID) override {
    ++calls;
    controller->UnregisterAnimationSet(set);
    return S_OK;
  }
};

TEST(ControllerCallbacks, HandlerMayChangeTheControllerDuringTheStep) {
  const std::vector<D3DXKEY_CALLBACK> keys = {{25, nullptr}, {75, nullptr}};
  ID3DXKeyframedAnimationSet* set = MakeSet("s", 100, D3DXPLAY_LOOP, {{"f", {V(0, 1), V(100, 1)}, {}, {}}}, keys);
  Ref<ID3DXAnimationController> controller(MakeController());
  controller->RegisterAnimationSet(set);
  controller->SetTrackAnimationSet(0, set);
  set->Release();  // the controller's references are the only ones left
  Unregisterer handler;
  handler.controller = controller.p;
  handler.set = set;
  ASSERT_EQ(controller->AdvanceTime(1.0, &handler), S_OK);
  EXPECT_EQ(handler.calls, 2);  // the walk of this step finishes on the set it started with
  EXPECT_EQ(controller->GetNumAnimationSets(), 0u);
  Ref<ID3DXAnimationSet> on_track;
  controller->GetTrackAnimationSet(0, on_track.out());
  EXPECT_EQ(on_track.p, nullptr);
}

TEST(ControllerClone, KeepsOutputsSetsAndTrackStateWithNewLimits) {
  Ref<ID3DXKeyframedAnimationSet> a(Still("A", "f", 1)), b(Still("B", "f", 3));
  Ref<ID3DXAnimationController> controller(MakeController(1, 2, 1, 30));
  D3DXVECTOR3 translation(0, 0, 0);
  controller->RegisterAnimationOutput("f", nullptr, nullptr, nullptr, &translation);
  controller->RegisterAnimationSet(a.p);
  controller->RegisterAnimationSet(b.p);
  controller->SetTrackAnimationSet(0, b.p);
  controller->SetTrackPosition(0, 0.4);
  controller->SetTrackSpeed(0, 0.5f);
  controller->AdvanceTime(0.2, nullptr);

  Ref<ID3DXAnimationController> clone;
  EXPECT_EQ(controller->CloneAnimationController(1, 1, 2, 64, clone.out()), D3DERR_INVALIDCALL);  // 2 sets held
  EXPECT_EQ(controller->CloneAnimationController(0, 2, 2, 64, clone.out()), D3DERR_INVALIDCALL);  // 1 output held
  ASSERT_EQ(controller->CloneAnimationController(1, 5, 2, 64, clone.out()), S_OK);
  EXPECT_EQ(clone->GetMaxNumAnimationOutputs(), 1u);
  EXPECT_EQ(clone->GetMaxNumAnimationSets(), 5u);
  EXPECT_EQ(clone->GetMaxNumTracks(), 2u);
  EXPECT_EQ(clone->GetMaxNumEvents(), 64u);
  EXPECT_DOUBLE_EQ(clone->GetTime(), 0.2);
  ASSERT_EQ(clone->GetNumAnimationSets(), 2u);
  Ref<ID3DXAnimationSet> first;
  clone->GetAnimationSet(0, first.out());
  EXPECT_EQ(first.p, static_cast<ID3DXAnimationSet*>(a.p));  // the same set objects
  Ref<ID3DXAnimationSet> on_track;
  clone->GetTrackAnimationSet(0, on_track.out());
  EXPECT_EQ(on_track.p, static_cast<ID3DXAnimationSet*>(b.p));
  D3DXTRACK_DESC desc{};
  clone->GetTrackDesc(0, &desc);
  EXPECT_DOUBLE_EQ(desc.Position, 0.5);
  EXPECT_EQ(desc.Speed, 0.5f);

  // The clone drives the same outputs; the original is independent of it.
  translation = D3DXVECTOR3(0, 0, 0);
  clone->AdvanceTime(0.0, nullptr);
  EXPECT_EQ(translation.x, 3.0f);
  clone->SetTrackAnimationSet(0, a.p);
  clone->AdvanceTime(0.0, nullptr);
  EXPECT_EQ(translation.x, 1.0f);
  controller->AdvanceTime(0.0, nullptr);
  EXPECT_EQ(translation.x, 3.0f);

  // A clone with fewer tracks keeps the first ones.
  Ref<ID3DXAnimationController> narrow;
  ASSERT_EQ(clone->CloneAnimationController(1, 2, 0, 0, narrow.out()), S_OK);
  Ref<ID3DXAnimationSet> gone;
  EXPECT_EQ(narrow->GetTrackAnimationSet(0, gone.out()), D3DERR_INVALIDCALL);
}

TEST(ControllerOutputs, BindingFollowsOutputsAndSetsThatChange) {
  Ref<ID3DXAnimationController> controller(MakeController(2));
  ID3DXKeyframedAnimationSet* raw = nullptr;
  ASSERT_EQ(D3DXCreateKeyframedAnimationSet("grow", 10, D3DXPLAY_LOOP, 2, 0, nullptr, &raw), S_OK);
  Ref<ID3DXKeyframedAnimationSet> set(raw);
  const D3DXKEY_VECTOR3 one[] = {V(0, 1, 0, 0)};
  const D3DXKEY_VECTOR3 two[] = {V(0, 2, 0, 0)};
  set->RegisterAnimationSRTKeys("a", 0, 0, 1, nullptr, nullptr, one, nullptr);
  controller->RegisterAnimationSet(set.p);
  controller->SetTrackAnimationSet(0, set.p);

  D3DXVECTOR3 a(0, 0, 0), b(0, 0, 0);
  controller->AdvanceTime(0, nullptr);  // no output registered yet: nothing to write
  ASSERT_EQ(controller->RegisterAnimationOutput("a", nullptr, nullptr, nullptr, &a), S_OK);
  ASSERT_EQ(controller->RegisterAnimationOutput("b", nullptr, nullptr, nullptr, &b), S_OK);
  D3DXVECTOR3 c;
  EXPECT_EQ(controller->RegisterAnimationOutput("c", nullptr, nullptr, nullptr, &c), D3DERR_INVALIDCALL);  // limit
  EXPECT_EQ(controller->RegisterAnimationOutput("a", nullptr, nullptr, nullptr, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(controller->RegisterAnimationOutput(nullptr, nullptr, nullptr, nullptr, &a), D3DERR_INVALIDCALL);
  controller->AdvanceTime(0, nullptr);
  EXPECT_EQ(a.x, 1.0f);
  EXPECT_EQ(b.x, 0.0f);

  // The set gains an animation while it plays, then loses its first one.
  set->RegisterAnimationSRTKeys("b", 0, 0, 1, nullptr, nullptr, two, nullptr);
  controller->AdvanceTime(0, nullptr);
  EXPECT_EQ(b.x, 2.0f);
  a = D3DXVECTOR3(0, 0, 0);
  b = D3DXVECTOR3(0, 0, 0);
  set->UnregisterAnimation(0);
  controller->AdvanceTime(0, nullptr);
  EXPECT_EQ(a.x, 0.0f);
  EXPECT_EQ(b.x, 2.0f);

  // A second frame of the same name does not take the name over.
  Ref<ID3DXAnimationController> roomy(MakeController(3));
  D3DXVECTOR3 first(0, 0, 0), second(0, 0, 0);
  ASSERT_EQ(roomy->RegisterAnimationOutput("b", nullptr, nullptr, nullptr, &first), S_OK);
  EXPECT_EQ(roomy->RegisterAnimationOutput("b", nullptr, nullptr, nullptr, &second), D3DERR_INVALIDCALL);
  roomy->RegisterAnimationSet(set.p);
  roomy->SetTrackAnimationSet(0, set.p);
  roomy->AdvanceTime(0, nullptr);
  EXPECT_EQ(first.x, 2.0f);
  EXPECT_EQ(second.x, 0.0f);
}

TEST(ControllerOutputs, RefusesBadArguments) {
  ID3DXAnimationController* controller = nullptr;
  EXPECT_EQ(D3DXCreateAnimationController(1, 1, 1, 1, nullptr), D3DERR_INVALIDCALL);
  // Limits are only limits: nothing is allocated for them up front.
  ASSERT_EQ(D3DXCreateAnimationController(0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, &controller), S_OK);
  Ref<ID3DXAnimationController> owner(controller);
  EXPECT_EQ(controller->AdvanceTime(NAN, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(controller->SetTrackPosition(0, INFINITY), D3DERR_INVALIDCALL);
  EXPECT_EQ(controller->SetPriorityBlend(1.5f), D3DERR_INVALIDCALL);
  EXPECT_EQ(controller->GetAnimationSet(0, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(controller->KeyTrackSpeed(0, 2.0f, 0.0, 1.0, D3DXTRANSITION_LINEAR), 0u);  // events are not offered
  void* object = nullptr;
  EXPECT_EQ(controller->QueryInterface(IID_ID3DXAnimationController, &object), S_OK);
  static_cast<ID3DXAnimationController*>(object)->Release();
  EXPECT_EQ(controller->QueryInterface(IID_ID3DXAnimationSet, &object), E_NOINTERFACE);
}

}  // namespace
}  // namespace ks::anim_test

namespace ks::anim_test {
namespace {

struct CountingHandler final : ID3DXAnimationCallbackHandler {
  int calls = 0;
  HRESULT HandleCallback(UINT, LPVOID) override {
    ++calls;
    return S_OK;
  }
};

// A long random mix of the calls the system makes (sets taken out and put back,
// tracks changed, clones replacing the controller, steps both ways) must leave
// every output written only with finite values and release everything at the end.
TEST(ControllerRandomUse, MixedCallsStayConsistentAndReleaseEverything) {
  const long before = com::LiveObjectCount();
  {
    std::uint32_t state = 2024;
    const auto next = [&](std::uint32_t n) {
      state = state * 1664525u + 1013904223u;
      return (state >> 8) % n;
    };
    const char* frames[] = {"a", "b", "c", "d"};
    D3DXMATRIX matrices[4];
    for (D3DXMATRIX& m : matrices) D3DXMatrixIdentity(&m);
    ID3DXAnimationController* controller = MakeController(4, 4, 3);
    for (int f = 0; f < 4; ++f) controller->RegisterAnimationOutput(frames[f], &matrices[f], nullptr, nullptr, nullptr);
    const D3DXPLAYBACK_TYPE playbacks[] = {D3DXPLAY_LOOP, D3DXPLAY_ONCE, D3DXPLAY_PINGPONG};
    CountingHandler handler;
    for (int step = 0; step < 3000; ++step) {
      switch (next(7)) {
        case 0: {  // a new set animating a random subset of the frames
          const std::vector<D3DXKEY_CALLBACK> keys = {{static_cast<float>(next(10)), nullptr},
                                                      {static_cast<float>(10 + next(10)), nullptr}};
          ID3DXKeyframedAnimationSet* set = MakeSet("s", 1 + next(50), playbacks[next(3)], {}, keys);
          // Room for none: registration must be refused, not overrun.
          const D3DXKEY_VECTOR3 t[] = {V(0, 1, 2, 3), V(static_cast<float>(1 + next(30)), 3, 2, 1)};
          EXPECT_EQ(set->RegisterAnimationSRTKeys(frames[next(4)], 0, 0, 2, nullptr, nullptr, t, nullptr),
                    D3DERR_INVALIDCALL);
          ID3DXKeyframedAnimationSet* roomy = nullptr;
          D3DXCreateKeyframedAnimationSet("r", 1 + next(50), playbacks[next(3)], 4, 2, keys.data(), &roomy);
          for (int f = 0; f < 4; ++f) {
            if (next(2)) roomy->RegisterAnimationSRTKeys(frames[f], 0, 0, 2, nullptr, nullptr, t, nullptr);
          }
          controller->RegisterAnimationSet(roomy);
          set->Release();
          roomy->Release();
          break;
        }
        case 1: {  // take a set out
          Ref<ID3DXAnimationSet> set;
          if (SUCCEEDED(controller->GetAnimationSet(next(4), set.out()))) controller->UnregisterAnimationSet(set.p);
          break;
        }
        case 2: {  // put a set (or none) on a track
          Ref<ID3DXAnimationSet> set;
          controller->GetAnimationSet(next(5), set.out());
          controller->SetTrackAnimationSet(next(3), set.p);
          break;
        }
        case 3:
          controller->SetTrackPosition(next(3), static_cast<double>(next(1000)) / 100.0 - 3.0);
          controller->SetTrackSpeed(next(3), static_cast<float>(next(5)) - 2.0f);
          controller->SetTrackWeight(next(3), static_cast<float>(next(3)));
          controller->SetTrackPriority(next(3), next(2) ? D3DXPRIORITY_HIGH : D3DXPRIORITY_LOW);
          break;
        case 4: {  // replace the controller by a clone
          ID3DXAnimationController* clone = nullptr;
          if (SUCCEEDED(controller->CloneAnimationController(4, 4 + next(2), 1 + next(3), 0, &clone))) {
            controller->Release();
            controller = clone;
          }
          break;
        }
        default:
          EXPECT_EQ(controller->AdvanceTime(static_cast<double>(next(100)) / 60.0, next(2) ? &handler : nullptr),
                    S_OK);
          for (const D3DXMATRIX& m : matrices) {
            for (int i = 0; i < 16; ++i) ASSERT_TRUE(std::isfinite(m.m[i / 4][i % 4]));
          }
          break;
      }
    }
    EXPECT_GT(handler.calls, 0);
    controller->Release();
  }
  EXPECT_EQ(com::LiveObjectCount(), before);
}

}  // namespace
}  // namespace ks::anim_test
