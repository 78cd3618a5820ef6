// Keyframed animation sets: sampling, playback types, callback searches and the
// checks on what goes in.

#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "anim_test_support.h"

namespace ks::anim_test {
namespace {

// Timeline (ticks; 10 ticks per second):
//
//   tick:        0    10   15   20        30        40   50
//   scale:            1 ------- 3 ------------------- 5
//   translation: 0 --------------------------------- 8
//   samples:     ^    ^    ^    ^         ^         ^    ^   then back to 15 and 12.5
struct SampleCase {
  double tick;
  float scale;
  float translation_x;
};

TEST(KeyframedSetSampling, InterpolatesAtBetweenBeforeAndAfterKeys) {
  Ref<ID3DXKeyframedAnimationSet> set(MakeSet(
      "walk", 10.0, D3DXPLAY_LOOP,
      {{"hip", {V(10, 1), V(20, 3), V(40, 5)}, {}, {V(0, 0, 0, 0), V(40, 8, 0, 0)}}}));
  const SampleCase cases[] = {
      {0, 1, 0},      // before the first scale key: the first key's value
      {10, 1, 2},     // on a key
      {15, 2, 3},     // between keys
      {20, 3, 4},     // on an inner key
      {30, 4, 6},     // between keys of a longer interval
      {40, 5, 8},     // on the last key
      {50, 5, 8},     // after the last key: the last key's value
      {15, 2, 3},     // backward jump restarts the search
      {12.5, 1.5, 2.5},
  };
  for (const SampleCase& c : cases) {
    SCOPED_TRACE(c.tick);
    D3DXVECTOR3 s, t;
    D3DXQUATERNION r;
    ASSERT_EQ(set->GetSRT(c.tick / 10.0, 0, &s, &r, &t), S_OK);
    ExpectNear(s, D3DXVECTOR3(c.scale, c.scale, c.scale));
    ExpectNear(t, D3DXVECTOR3(c.translation_x, 0, 0));
    ExpectSameRotation(r, D3DXQUATERNION(0, 0, 0, 1));  // no rotation keys: identity

    // A fresh set, with no search to resume, gives the same answer.
    Ref<ID3DXKeyframedAnimationSet> fresh(MakeSet(
        "walk", 10.0, D3DXPLAY_LOOP,
        {{"hip", {V(10, 1), V(20, 3), V(40, 5)}, {}, {V(0, 0, 0, 0), V(40, 8, 0, 0)}}}));
    D3DXVECTOR3 s2, t2;
    D3DXQUATERNION r2;
    ASSERT_EQ(fresh->GetSRT(c.tick / 10.0, 0, &s2, &r2, &t2), S_OK);
    ExpectNear(s2, s, 0);
    ExpectNear(t2, t, 0);
  }
}

TEST(KeyframedSetSampling, ForwardPlaybackOverManyKeysMatchesRandomAccess) {
  // 1000 keys, sampled forward in small steps and then at the same positions in
  // a scrambled order: the resumed search must find the same intervals.
  std::vector<D3DXKEY_VECTOR3> keys;
  for (int i = 0; i < 1000; ++i) keys.push_back(V(static_cast<float>(i * 3), static_cast<float>(i % 7)));
  ID3DXKeyframedAnimationSet* raw = nullptr;
  ASSERT_EQ(D3DXCreateKeyframedAnimationSet("s", 30, D3DXPLAY_LOOP, 1, 0, nullptr, &raw), S_OK);
  Ref<ID3DXKeyframedAnimationSet> set(raw);
  ASSERT_EQ(set->RegisterAnimationSRTKeys("a", 0, 0, 1000, nullptr, nullptr, keys.data(), nullptr), S_OK);
  std::vector<float> forward;
  for (int i = 0; i * 0.0123 < set->GetPeriod(); ++i) {
    D3DXVECTOR3 s, t;
    D3DXQUATERNION r;
    set->GetSRT(i * 0.0123, 0, &s, &r, &t);
    forward.push_back(t.x);
  }
  std::uint32_t state = 12345;
  for (size_t n = 0; n < forward.size(); ++n) {
    state = state * 1664525u + 1013904223u;
    const size_t i = state % forward.size();
    D3DXVECTOR3 s, t;
    D3DXQUATERNION r;
    set->GetSRT(static_cast<int>(i) * 0.0123, 0, &s, &r, &t);
    ASSERT_EQ(t.x, forward[i]) << i;
  }
}

TEST(KeyframedSetSampling, RotationKeysHoldTheReportedRotationWithXyzNegated) {
  const float quarter = static_cast<float>(M_PI / 2);
  Ref<ID3DXKeyframedAnimationSet> set(MakeSet(
      "turn", 100.0, D3DXPLAY_LOOP,
      {{"spine", {}, {Q(0, Stored(YRotation(0))), Q(100, Stored(YRotation(quarter)))}, {}},
       // The second key is stored as -q: the same rotation, on the other side of
       // the sphere. Slerp must still take the short (45 degree) way.
       {"neck", {}, {Q(0, Stored(YRotation(0))), Q(100, -Stored(YRotation(quarter)))}, {}}}));
  for (UINT animation = 0; animation < 2; ++animation) {
    SCOPED_TRACE(animation);
    D3DXVECTOR3 s, t;
    D3DXQUATERNION r;
    ASSERT_EQ(set->GetSRT(1.0, animation, &s, &r, &t), S_OK);
    ExpectSameRotation(r, YRotation(quarter));
    ASSERT_EQ(set->GetSRT(0.5, animation, &s, &r, &t), S_OK);
    ExpectSameRotation(r, YRotation(quarter / 2));
    ASSERT_EQ(set->GetSRT(0.25, animation, &s, &r, &t), S_OK);
    ExpectSameRotation(r, YRotation(quarter / 4));
  }
  // The reported rotation itself, not only up to sign: the y component is
  // positive (the key's is negative).
  D3DXVECTOR3 s, t;
  D3DXQUATERNION r;
  set->GetSRT(1.0, 0, &s, &r, &t);
  EXPECT_GT(r.y, 0.0f);
  EXPECT_GT(r.w, 0.0f);
}

TEST(KeyframedSetSampling, SingleKeyAndMissingKinds) {
  Ref<ID3DXKeyframedAnimationSet> set(
      MakeSet("s", 100.0, D3DXPLAY_LOOP, {{"one", {V(30, 2)}, {}, {}}, {"none", {}, {}, {}}}));
  for (double position : {0.0, 0.3, 0.9, 5.0}) {
    D3DXVECTOR3 s, t;
    D3DXQUATERNION r;
    ASSERT_EQ(set->GetSRT(position, 0, &s, &r, &t), S_OK);
    ExpectNear(s, D3DXVECTOR3(2, 2, 2));
    ASSERT_EQ(set->GetSRT(position, 1, &s, &r, &t), S_OK);
    ExpectNear(s, D3DXVECTOR3(1, 1, 1));
    ExpectNear(t, D3DXVECTOR3(0, 0, 0));
    ExpectSameRotation(r, D3DXQUATERNION(0, 0, 0, 1));
  }
}

TEST(KeyframedSetSampling, RefusesMissingOutputsAndAnimations) {
  Ref<ID3DXKeyframedAnimationSet> set(MakeSet("s", 100.0, D3DXPLAY_LOOP, {{"a", {V(0, 1)}, {}, {}}}));
  D3DXVECTOR3 s, t;
  D3DXQUATERNION r;
  EXPECT_EQ(set->GetSRT(0, 1, &s, &r, &t), D3DERR_INVALIDCALL);
  EXPECT_EQ(set->GetSRT(0, 0, nullptr, &r, &t), D3DERR_INVALIDCALL);
  EXPECT_EQ(set->GetSRT(0, 0, &s, nullptr, &t), D3DERR_INVALIDCALL);
  EXPECT_EQ(set->GetSRT(0, 0, &s, &r, nullptr), D3DERR_INVALIDCALL);
}

// One period of 1 second: the last key is at tick 100, 100 ticks per second.
struct PeriodicCase {
  D3DXPLAYBACK_TYPE playback;
  double position;
  double periodic;
};

TEST(KeyframedSetPlayback, PeriodicPositionAtAndBeyondThePeriod) {
  const PeriodicCase cases[] = {
      {D3DXPLAY_LOOP, 0.5, 0.5},      {D3DXPLAY_LOOP, 1.0, 0.0},      {D3DXPLAY_LOOP, 2.5, 0.5},
      {D3DXPLAY_LOOP, -0.25, 0.75},   {D3DXPLAY_ONCE, 0.5, 0.5},      {D3DXPLAY_ONCE, 1.0, 1.0},
      {D3DXPLAY_ONCE, 2.5, 1.0},      {D3DXPLAY_ONCE, -0.25, 0.0},    {D3DXPLAY_PINGPONG, 0.5, 0.5},
      {D3DXPLAY_PINGPONG, 1.0, 1.0},  {D3DXPLAY_PINGPONG, 1.25, 0.75}, {D3DXPLAY_PINGPONG, 2.0, 0.0},
      {D3DXPLAY_PINGPONG, 2.5, 0.5},  {D3DXPLAY_PINGPONG, -0.25, 0.25},
  };
  for (const PeriodicCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "playback " << c.playback << " at " << c.position);
    Ref<ID3DXKeyframedAnimationSet> set(MakeSet("s", 100.0, c.playback, {{"a", {V(0, 0), V(100, 1)}, {}, {}}}));
    EXPECT_EQ(set->GetPlaybackType(), c.playback);
    EXPECT_DOUBLE_EQ(set->GetPeriod(), 1.0);
    EXPECT_NEAR(set->GetPeriodicPosition(c.position), c.periodic, 1e-12);
  }
}

TEST(KeyframedSetPlayback, PeriodFollowsTheLastKeyOfAnyAnimation) {
  Ref<ID3DXKeyframedAnimationSet> set(MakeSet("s", 24.0, D3DXPLAY_LOOP,
                                              {{"a", {V(0, 1), V(24, 1)}, {}, {}},
                                               {"b", {}, {Q(0, YRotation(0)), Q(72, YRotation(1))}, {}},
                                               {"c", {}, {}, {V(48, 0)}}}));
  EXPECT_DOUBLE_EQ(set->GetPeriod(), 3.0);
  ASSERT_EQ(set->UnregisterAnimation(1), S_OK);
  EXPECT_DOUBLE_EQ(set->GetPeriod(), 2.0);
  LPCSTR name = nullptr;
  ASSERT_EQ(set->GetAnimationNameByIndex(1, &name), S_OK);
  EXPECT_STREQ(name, "c");  // later animations moved down
  // Without keys the period is 0 and every position maps to 0.
  Ref<ID3DXKeyframedAnimationSet> empty(MakeSet("e", 24.0, D3DXPLAY_LOOP, {}));
  EXPECT_EQ(empty->GetPeriod(), 0.0);
  EXPECT_EQ(empty->GetPeriodicPosition(5.0), 0.0);
}

// Callback keys at ticks 25 and 75 of a 1-second period, 100 ticks per second.
//
//   period:   -1 ........... 0 ............ 1 ............ 2
//   loop:       25    75  |  25    75   |  25    75
//   pingpong:  (cycle of 2 s)   25  75  | 125  175 (mirrored: 75's data, then 25's)
struct CallbackCase {
  D3DXPLAYBACK_TYPE playback;
  double from;
  DWORD flags;
  HRESULT result;
  double position;  // when found
  int key;          // index of the key whose data comes back
};

constexpr DWORD kExcl = D3DXCALLBACK_SEARCH_EXCLUDING_INITIAL_POSITION;
constexpr DWORD kBack = D3DXCALLBACK_SEARCH_BEHIND_INITIAL_POSITION;

TEST(KeyframedSetCallbacks, SearchesForwardAndBackwardAcrossPeriods) {
  int data[2];
  const std::vector<D3DXKEY_CALLBACK> keys = {{25, &data[0]}, {75, &data[1]}};
  const CallbackCase cases[] = {
      {D3DXPLAY_LOOP, 0.0, 0, S_OK, 0.25, 0},
      {D3DXPLAY_LOOP, 0.875, 0, S_OK, 1.25, 0},  // wraps into the next period
      {D3DXPLAY_LOOP, 0.125, kBack, S_OK, -0.25, 1},  // wraps into the previous period
      {D3DXPLAY_LOOP, 0.25, 0, S_OK, 0.25, 0},         // the start itself
      {D3DXPLAY_LOOP, 0.25, kExcl, S_OK, 0.75, 1},
      {D3DXPLAY_LOOP, 0.75, kExcl, S_OK, 1.25, 0},
      {D3DXPLAY_LOOP, 0.75, kBack, S_OK, 0.75, 1},
      {D3DXPLAY_LOOP, 0.75, kBack | kExcl, S_OK, 0.25, 0},
      {D3DXPLAY_LOOP, 0.25, kBack | kExcl, S_OK, -0.25, 1},
      {D3DXPLAY_LOOP, 3.5, 0, S_OK, 3.75, 1},
      {D3DXPLAY_LOOP, -0.5, 0, S_OK, -0.25, 1},  // negative positions
      {D3DXPLAY_LOOP, -0.25, kBack | kExcl, S_OK, -0.75, 0},
      {D3DXPLAY_ONCE, 0.5, 0, S_OK, 0.75, 1},
      {D3DXPLAY_ONCE, 0.8, 0, D3DERR_NOTFOUND, 0, 0},  // no later period
      {D3DXPLAY_ONCE, 5.0, kBack, S_OK, 0.75, 1},
      {D3DXPLAY_ONCE, 0.25, kBack | kExcl, D3DERR_NOTFOUND, 0, 0},
      {D3DXPLAY_PINGPONG, 0.8, 0, S_OK, 1.25, 1},  // the way back meets 75 first
      {D3DXPLAY_PINGPONG, 1.25, kExcl, S_OK, 1.75, 0},
      {D3DXPLAY_PINGPONG, 1.8, 0, S_OK, 2.25, 0},
      {D3DXPLAY_PINGPONG, 0.1, kBack, S_OK, -0.25, 0},
  };
  for (const CallbackCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "playback " << c.playback << " from " << c.from << " flags " << c.flags);
    Ref<ID3DXKeyframedAnimationSet> set(MakeSet("s", 100.0, c.playback, {{"a", {V(0, 1), V(100, 1)}, {}, {}}}, keys));
    double position = -99;
    LPVOID found = nullptr;
    ASSERT_EQ(set->GetCallback(c.from, c.flags, &position, &found), c.result);
    if (c.result != S_OK) continue;
    EXPECT_NEAR(position, c.position, 1e-12);
    EXPECT_EQ(found, &data[c.key]);
  }
}

TEST(KeyframedSetCallbacks, KeysAreCopiedAndOutputsAreOptional) {
  int data = 0;
  std::vector<D3DXKEY_CALLBACK> keys = {{0, nullptr}, {10, &data}, {20, nullptr}};
  Ref<ID3DXKeyframedAnimationSet> set(MakeSet("s", 10.0, D3DXPLAY_LOOP, {{"a", {V(0, 1), V(30, 1)}, {}, {}}}, keys));
  keys[1].Time = 99;  // the set holds its own copy
  ASSERT_EQ(set->GetNumCallbackKeys(), 3u);
  D3DXKEY_CALLBACK out[3];
  ASSERT_EQ(set->GetCallbackKeys(out), S_OK);
  EXPECT_EQ(out[1].Time, 10.0f);
  EXPECT_EQ(out[1].pCallbackData, &data);
  EXPECT_EQ(set->GetCallback(0.5, 0, nullptr, nullptr), S_OK);

  // Walking every key of the first period, as the model does to release their data.
  int visited = 0;
  double position = 0.0;
  DWORD flags = 0;
  while (SUCCEEDED(set->GetCallback(position, flags, &position, nullptr)) && position < set->GetPeriod()) {
    ++visited;
    flags = kExcl;
  }
  EXPECT_EQ(visited, 3);

  Ref<ID3DXKeyframedAnimationSet> none(MakeSet("s", 10.0, D3DXPLAY_LOOP, {{"a", {V(0, 1), V(30, 1)}, {}, {}}}));
  EXPECT_EQ(none->GetCallback(0, 0, &position, nullptr), D3DERR_NOTFOUND);
}

TEST(KeyframedSetContents, NamesKeysAndInterfaces) {
  Ref<ID3DXKeyframedAnimationSet> set(MakeSet(
      "Wuson_Run", 4800.0, D3DXPLAY_LOOP,
      {{"Bip01", {V(0, 1), V(10, 2)}, {Q(0, YRotation(0))}, {V(0, 1, 2, 3), V(5, 1, 2, 3), V(10, 1, 2, 3)}},
       {"Bip01_Head", {}, {}, {}}}));
  EXPECT_STREQ(set->GetName(), "Wuson_Run");
  EXPECT_EQ(set->GetSourceTicksPerSecond(), 4800.0);
  EXPECT_EQ(set->GetNumAnimations(), 2u);
  UINT index = 99;
  EXPECT_EQ(set->GetAnimationIndexByName("Bip01_Head", &index), S_OK);
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(set->GetAnimationIndexByName("bip01_head", &index), D3DERR_NOTFOUND);  // case matters
  EXPECT_EQ(set->GetAnimationIndexByName(nullptr, &index), D3DERR_INVALIDCALL);
  LPCSTR name = nullptr;
  EXPECT_EQ(set->GetAnimationNameByIndex(2, &name), D3DERR_INVALIDCALL);

  EXPECT_EQ(set->GetNumScaleKeys(0), 2u);
  EXPECT_EQ(set->GetNumRotationKeys(0), 1u);
  EXPECT_EQ(set->GetNumTranslationKeys(0), 3u);
  EXPECT_EQ(set->GetNumTranslationKeys(7), 0u);
  D3DXKEY_VECTOR3 translations[3];
  ASSERT_EQ(set->GetTranslationKeys(0, translations), S_OK);
  EXPECT_EQ(translations[1].Time, 5.0f);
  ExpectNear(translations[2].Value, D3DXVECTOR3(1, 2, 3));

  // Setting a key keeps the order; a key that would break it is refused.
  D3DXKEY_VECTOR3 key = V(7, 4, 5, 6);
  EXPECT_EQ(set->SetTranslationKey(0, 1, &key), S_OK);
  key.Time = 11;
  EXPECT_EQ(set->SetTranslationKey(0, 1, &key), D3DERR_INVALIDCALL);
  D3DXKEY_VECTOR3 read{};
  ASSERT_EQ(set->GetTranslationKey(0, 1, &read), S_OK);
  EXPECT_EQ(read.Time, 7.0f);
  EXPECT_EQ(set->UnregisterScaleKey(0, 1), S_OK);
  EXPECT_EQ(set->GetNumScaleKeys(0), 1u);
  EXPECT_DOUBLE_EQ(set->GetPeriod(), 10.0 / 4800.0);  // still the last translation key

  // The set answers as a set and as a keyframed set, and nothing else.
  void* object = nullptr;
  EXPECT_EQ(set->QueryInterface(IID_ID3DXAnimationSet, &object), S_OK);
  static_cast<ID3DXAnimationSet*>(object)->Release();
  EXPECT_EQ(set->QueryInterface(IID_ID3DXKeyframedAnimationSet, &object), S_OK);
  static_cast<ID3DXKeyframedAnimationSet*>(object)->Release();
  EXPECT_EQ(set->QueryInterface(IID_IUnknown, &object), S_OK);
  static_cast<IUnknown*>(object)->Release();
  EXPECT_EQ(set->QueryInterface(IID_ID3DXAnimationController, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);

  ID3DXBuffer* compressed = nullptr;
  EXPECT_EQ(set->Compress(0, 0.5f, nullptr, &compressed), E_NOTIMPL);
}

TEST(KeyframedSetContents, RefusesBadInput) {
  ID3DXKeyframedAnimationSet* set = nullptr;
  const D3DXKEY_CALLBACK unordered[] = {{20, nullptr}, {10, nullptr}};
  EXPECT_EQ(D3DXCreateKeyframedAnimationSet("s", 0.0, D3DXPLAY_LOOP, 1, 0, nullptr, &set), D3DERR_INVALIDCALL);
  EXPECT_EQ(D3DXCreateKeyframedAnimationSet("s", NAN, D3DXPLAY_LOOP, 1, 0, nullptr, &set), D3DERR_INVALIDCALL);
  EXPECT_EQ(D3DXCreateKeyframedAnimationSet("s", 30, static_cast<D3DXPLAYBACK_TYPE>(7), 1, 0, nullptr, &set),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(D3DXCreateKeyframedAnimationSet("s", 30, D3DXPLAY_LOOP, 1, 2, nullptr, &set), D3DERR_INVALIDCALL);
  EXPECT_EQ(D3DXCreateKeyframedAnimationSet("s", 30, D3DXPLAY_LOOP, 1, 2, unordered, &set), D3DERR_INVALIDCALL);
  EXPECT_EQ(D3DXCreateKeyframedAnimationSet("s", 30, D3DXPLAY_LOOP, 1, 0, nullptr, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(set, nullptr);

  // A set without a name is allowed; its room for animations is a limit.
  ASSERT_EQ(D3DXCreateKeyframedAnimationSet(nullptr, 30, D3DXPLAY_LOOP, 1, 0, nullptr, &set), S_OK);
  Ref<ID3DXKeyframedAnimationSet> owner(set);
  EXPECT_EQ(set->GetName(), nullptr);
  const D3DXKEY_VECTOR3 ordered[] = {V(0, 1), V(5, 1)};
  const D3DXKEY_VECTOR3 backwards[] = {V(5, 1), V(0, 1)};
  const D3DXKEY_VECTOR3 negative[] = {V(-1, 1)};
  EXPECT_EQ(set->RegisterAnimationSRTKeys(nullptr, 2, 0, 0, ordered, nullptr, nullptr, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(set->RegisterAnimationSRTKeys("a", 2, 0, 0, nullptr, nullptr, nullptr, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(set->RegisterAnimationSRTKeys("a", 0, 1, 0, nullptr, nullptr, nullptr, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(set->RegisterAnimationSRTKeys("a", 2, 0, 0, backwards, nullptr, nullptr, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(set->RegisterAnimationSRTKeys("a", 0, 0, 1, nullptr, nullptr, negative, nullptr), D3DERR_INVALIDCALL);
  DWORD index = 99;
  EXPECT_EQ(set->RegisterAnimationSRTKeys("a", 2, 0, 0, ordered, nullptr, nullptr, &index), S_OK);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(set->RegisterAnimationSRTKeys("b", 2, 0, 0, ordered, nullptr, nullptr, &index), D3DERR_INVALIDCALL);
  EXPECT_EQ(set->GetNumAnimations(), 1u);
}

TEST(KeyframedSetContents, ReleasesEverythingItMade) {
  const long before = com::LiveObjectCount();
  {
    Ref<ID3DXKeyframedAnimationSet> set(MakeSet("s", 30, D3DXPLAY_LOOP, {{"a", {V(0, 1)}, {}, {}}}));
    EXPECT_EQ(com::LiveObjectCount(), before + 1);
  }
  EXPECT_EQ(com::LiveObjectCount(), before);
}

}  // namespace
}  // namespace ks::anim_test
