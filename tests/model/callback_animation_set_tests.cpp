// The model's callback animation set against the keyframed set it copies.
#include "callback_animation_set.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <com_object.h>

namespace {

// Timeline (ticks, 100 per second, loop):
//   animation "a": scale     0 ........ 100        (1,1,1) -> (3,3,3)
//                  rotation  0 ... 50 ... 100      three orientations
//                  translate    10 ......... 60    first key after 0
//   animation "b": scale     40                    one key only
//   callback keys:  25 ...... 75
ID3DXKeyframedAnimationSet* MakeSource(void* data25, void* data75) {
  // Key times are in ticks, so at 100 ticks per second the callbacks fall at 0.25 s and 0.75 s.
  // The data pointers are only compared, never dereferenced here.
  const D3DXKEY_CALLBACK callbacks[] = {{25.0f, data25}, {75.0f, data75}};
  ID3DXKeyframedAnimationSet* set = nullptr;
  // EXPECT is used because ASSERT needs a function that returns void, and this one returns the
  // set.
  EXPECT_EQ(S_OK, D3DXCreateKeyframedAnimationSet("walk", 100.0, D3DXPLAY_LOOP, 2, 2, callbacks, &set));
  const D3DXKEY_VECTOR3 scales[] = {{0.0f, {1, 1, 1}}, {100.0f, {3, 3, 3}}};
  D3DXQUATERNION q1, q2;
  D3DXQuaternionRotationYawPitchRoll(&q1, 1.0f, 0.3f, 0.0f);
  D3DXQuaternionRotationYawPitchRoll(&q2, -0.5f, 0.0f, 1.2f);
  const D3DXKEY_QUATERNION rotations[] = {{0.0f, {0, 0, 0, 1}}, {50.0f, q1}, {100.0f, q2}};
  // Tick 10 is 0.1 s, so position 0.05 lies before the first translation key and anything past 0.6
  // lies after the last.
  const D3DXKEY_VECTOR3 translations[] = {{10.0f, {0, 1, 2}}, {60.0f, {5, -1, 4}}};
  EXPECT_EQ(S_OK, set->RegisterAnimationSRTKeys("a", 2, 3, 2, scales, rotations, translations, nullptr));
  const D3DXKEY_VECTOR3 single[] = {{40.0f, {2, 4, 8}}};
  EXPECT_EQ(S_OK, set->RegisterAnimationSRTKeys("b", 1, 0, 0, single, nullptr, nullptr, nullptr));
  return set;
}

void ExpectNear(const D3DXVECTOR3& expected, const D3DXVECTOR3& actual, const char* what, double position) {
  EXPECT_NEAR(expected.x, actual.x, 1e-5) << what << " at " << position;
  EXPECT_NEAR(expected.y, actual.y, 1e-5) << what << " at " << position;
  EXPECT_NEAR(expected.z, actual.z, 1e-5) << what << " at " << position;
}

// Two quaternions for the same rotation may differ in sign.
void ExpectSameRotation(const D3DXQUATERNION& expected, const D3DXQUATERNION& actual, double position) {
  // For unit quaternions this is the cosine of half the angle between the rotations, and it
  // changes sign when one of them is negated. A tolerance of 1e-5 therefore allows about 0.009
  // radians.
  const float dot = expected.x * actual.x + expected.y * actual.y + expected.z * actual.z + expected.w * actual.w;
  EXPECT_NEAR(1.0f, std::fabs(dot), 1e-5) << "rotation at " << position;
}

// Gives each test a keyframed set and a callback set built from it, so both can be asked the same
// question. A test must give back every reference it takes, or TearDown fails.
class CallbackAnimationSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Taken before either set exists, so the comparison in TearDown covers both.
    baseline_ = ks::com::LiveObjectCount();
    source_ = MakeSource(&data25_, &data75_);
    copy_ = new CallbackAnimationSet(source_);
  }
  void TearDown() override {
    // The copy goes first, so a reference it might hold on the source is gone before the source's
    // count has to reach zero.
    EXPECT_EQ(0u, copy_->Release());
    EXPECT_EQ(0u, source_->Release());
    EXPECT_EQ(baseline_, ks::com::LiveObjectCount());
  }

  long baseline_ = 0;
  int data25_ = 25;
  int data75_ = 75;
  ID3DXKeyframedAnimationSet* source_ = nullptr;
  CallbackAnimationSet* copy_ = nullptr;
};

TEST_F(CallbackAnimationSetTest, CopiesTheSourcesProperties) {
  EXPECT_STREQ("walk", copy_->GetName());
  EXPECT_DOUBLE_EQ(source_->GetPeriod(), copy_->GetPeriod());
  EXPECT_DOUBLE_EQ(1.0, copy_->GetPeriod());
  ASSERT_EQ(2u, copy_->GetNumAnimations());
  LPCSTR name = nullptr;
  EXPECT_EQ(S_OK, copy_->GetAnimationNameByIndex(1, &name));
  EXPECT_STREQ("b", name);
  EXPECT_EQ(D3DERR_INVALIDCALL, copy_->GetAnimationNameByIndex(2, &name));
  EXPECT_EQ(D3DERR_INVALIDCALL, copy_->GetAnimationNameByIndex(0, nullptr));
  UINT index = 9;
  EXPECT_EQ(S_OK, copy_->GetAnimationIndexByName("b", &index));
  EXPECT_EQ(1u, index);
  EXPECT_EQ(D3DERR_NOTFOUND, copy_->GetAnimationIndexByName("B", &index));
  EXPECT_EQ(D3DERR_INVALIDCALL, copy_->GetAnimationIndexByName(nullptr, &index));
}

TEST_F(CallbackAnimationSetTest, AnswersTheInterfacesItOffers) {
  // Starts non-null, so the check below shows that a refused query clears the pointer.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(E_NOINTERFACE, copy_->QueryInterface(IID_ID3DXKeyframedAnimationSet, &out));
  EXPECT_EQ(nullptr, out);
  for (const IID& iid : {IID_IUnknown, IID_ID3DXAnimationSet, IID_CallbackAnimationSet}) {
    ASSERT_EQ(S_OK, copy_->QueryInterface(iid, &out));
    // The query added a reference to the same count; giving it back through copy_ must leave just
    // the fixture's own.
    EXPECT_EQ(1u, copy_->Release());
  }
}

TEST_F(CallbackAnimationSetTest, PeriodicPositionWrapsIntoThePeriod) {
  // The period is 1 s: -0.25 + 1 = 0.75, 2.5 loses two periods, and an exact multiple such as 3.0
  // gives the start rather than the end.
  EXPECT_DOUBLE_EQ(0.75, copy_->GetPeriodicPosition(-0.25));
  EXPECT_DOUBLE_EQ(0.5, copy_->GetPeriodicPosition(2.5));
  EXPECT_DOUBLE_EQ(0.0, copy_->GetPeriodicPosition(3.0));
}

// Positions played in this order: forwards, a jump back, beyond the last key,
// before the first translation key, on keys.
TEST_F(CallbackAnimationSetTest, GetSrtMatchesTheKeyframedSourceOverATable) {
  // One copy answers the whole list, so the order is part of the test: 0.8 followed by 0.2 steps
  // backwards. Sorting the values would lose those steps.
  const double positions[] = {0.0, 0.05, 0.1, 0.25, 0.5, 0.55, 0.8, 0.2, 0.21, 0.6, 1.0, 2.0, 0.05, 0.0, 0.75, 0.3};
  for (double position : positions) {
    for (UINT animation = 0; animation < 2; ++animation) {
      D3DXVECTOR3 s0, t0, s1, t1;
      D3DXQUATERNION r0, r1;
      ASSERT_EQ(S_OK, source_->GetSRT(position, animation, &s0, &r0, &t0));
      ASSERT_EQ(S_OK, copy_->GetSRT(position, animation, &s1, &r1, &t1));
      ExpectNear(s0, s1, "scale", position);
      ExpectNear(t0, t1, "translation", position);
      ExpectSameRotation(r0, r1, position);
    }
  }
}

TEST_F(CallbackAnimationSetTest, GetSrtInterpolatesAndHoldsTheEnds) {
  D3DXVECTOR3 s, t;
  D3DXQUATERNION r;
  ASSERT_EQ(S_OK, copy_->GetSRT(0.25, 0, &s, &r, &t));
  // Tick 25 is a quarter of the way from 1 to 3: 1 + 2 * 0.25 = 1.5.
  ExpectNear({1.5f, 1.5f, 1.5f}, s, "scale", 0.25);
  // GetSRT does not wrap the position: 2.0 s is tick 200, past the last key, so 3 is held. Wrapped
  // to 0 it would give 1.
  ASSERT_EQ(S_OK, copy_->GetSRT(2.0, 0, &s, &r, &t));
  ExpectNear({3, 3, 3}, s, "scale", 2.0);
  // One key: its value everywhere; no rotation or translation keys: identity.
  for (double position : {0.0, 0.4, 0.9}) {
    ASSERT_EQ(S_OK, copy_->GetSRT(position, 1, &s, &r, &t));
    ExpectNear({2, 4, 8}, s, "scale", position);
    ExpectNear({0, 0, 0}, t, "translation", position);
    ExpectSameRotation({0, 0, 0, 1}, r, position);
  }
  // A jump back gives what a fresh set gives.
  D3DXVECTOR3 fresh_s, fresh_t;
  D3DXQUATERNION fresh_r;
  CallbackAnimationSet* fresh = new CallbackAnimationSet(source_);
  // Played only to make 0.2 a step backwards for this set; the fresh one goes there directly.
  ASSERT_EQ(S_OK, copy_->GetSRT(0.8, 0, &s, &r, &t));
  ASSERT_EQ(S_OK, copy_->GetSRT(0.2, 0, &s, &r, &t));
  ASSERT_EQ(S_OK, fresh->GetSRT(0.2, 0, &fresh_s, &fresh_r, &fresh_t));
  ExpectNear(fresh_s, s, "scale", 0.2);
  ExpectNear(fresh_t, t, "translation", 0.2);
  ExpectSameRotation(fresh_r, r, 0.2);
  fresh->Release();

  EXPECT_EQ(D3DERR_INVALIDCALL, copy_->GetSRT(0.0, 2, &s, &r, &t));
  EXPECT_EQ(D3DERR_INVALIDCALL, copy_->GetSRT(0.0, 0, nullptr, &r, &t));
}

TEST_F(CallbackAnimationSetTest, GetCallbackSearchesAcrossPeriodsLikeTheSource) {
  const DWORD ahead = 0;
  const DWORD excluding = D3DXCALLBACK_SEARCH_EXCLUDING_INITIAL_POSITION;
  const DWORD behind = D3DXCALLBACK_SEARCH_BEHIND_INITIAL_POSITION;
  // Expected positions are not wrapped into the period. Ahead of 0.875 both keys have passed, so
  // the answer is 0.25 + 1 = 1.25; behind 0.125 it is 0.75 - 1 = -0.25. A key exactly at the start
  // position counts unless the excluding flag is set.
  struct Case {
    double position;
    DWORD flags;
    double expected;
    void* data;
  } cases[] = {
      {0.875, ahead, 1.25, &data25_},
      {0.125, behind, -0.25, &data75_},
      {0.25, ahead, 0.25, &data25_},
      {0.25, excluding, 0.75, &data75_},
      {0.75, excluding, 1.25, &data25_},
      {0.25, behind | excluding, -0.25, &data75_},
      {0.75, behind, 0.75, &data75_},
      {3.5, ahead, 3.75, &data75_},
      {3.1, behind, 2.75, &data75_},
      {0.0, ahead, 0.25, &data25_},
  };
  for (const Case& c : cases) {
    // Matches no expected value, so a call that succeeds without writing is noticed.
    double position = -99.0;
    void* data = nullptr;
    ASSERT_EQ(S_OK, copy_->GetCallback(c.position, c.flags, &position, &data));
    EXPECT_NEAR(c.expected, position, 1e-9) << c.position << " flags " << c.flags;
    EXPECT_EQ(c.data, data) << c.position << " flags " << c.flags;
    double source_position = -99.0;
    void* source_data = nullptr;
    ASSERT_EQ(S_OK, source_->GetCallback(c.position, c.flags, &source_position, &source_data));
    EXPECT_NEAR(source_position, position, 1e-9) << c.position << " flags " << c.flags;
    EXPECT_EQ(source_data, data);
  }
  EXPECT_EQ(S_OK, copy_->GetCallback(0.5, 0, nullptr, nullptr));
}

TEST(CallbackAnimationSetCreation, RefusesASetThatIsNotKeyframed) {
  const long baseline = ks::com::LiveObjectCount();
  ID3DXKeyframedAnimationSet* source = MakeSource(nullptr, nullptr);
  CallbackAnimationSet* first = new CallbackAnimationSet(source);
  // Stays S_OK if nothing is thrown, which fails the expectation below.
  HRESULT caught = S_OK;
  try {
    // When the constructor throws, the new expression frees the memory itself, so there is no
    // pointer to release here.
    new CallbackAnimationSet(first);
  } catch (HRESULT hr) {
    caught = hr;
  }
  EXPECT_EQ(E_NOINTERFACE, caught);
  first->Release();
  source->Release();
  EXPECT_EQ(baseline, ks::com::LiveObjectCount());
}

TEST(CallbackAnimationSetCreation, ASetWithoutCallbackKeysHasNone) {
  ID3DXKeyframedAnimationSet* source = nullptr;
  ASSERT_EQ(S_OK, D3DXCreateKeyframedAnimationSet(nullptr, 30.0, D3DXPLAY_LOOP, 0, 0, nullptr, &source));
  CallbackAnimationSet* copy = new CallbackAnimationSet(source);
  EXPECT_EQ(nullptr, copy->GetName());
  EXPECT_EQ(0u, copy->GetNumAnimations());
  double position = 0;
  // With no key to find in any period, the search has to end with an error instead of going round
  // the loop.
  EXPECT_EQ(D3DERR_NOTFOUND, copy->GetCallback(0.0, 0, &position, nullptr));
  copy->Release();
  source->Release();
}

}  // namespace
