// A set's length in ticks and the track position of a tick, on plain numbers and on
// keyframed sets played by a controller.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include <d3dx9.h>

#include "set_ticks.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInfinity = std::numeric_limits<double>::infinity();

TEST(SetTicks, APeriodOfAWholeNumberOfTicksHasThatLength) {
  struct Rate {
    double ticksPerSecond;
    std::vector<UINT> lengths;
  } rates[] = {
      {4800, {1, 55, 79, 97, 110, 123, 4640, 4800, 43200, 1000003}},
      {24, {1, 7, 41, 49, 97, 1000}},
      {30, {1, 7, 29, 49, 97, 1001}},
      {60, {1, 7, 41, 59, 113, 3600}},
      {25, {3, 17, 99}},
      {29.97, {1, 30, 299, 1799}},
      {1, {1, 2, 3, 65535, 4294967295u}},
  };
  // The fault this guards against: plain truncation loses a tick here.
  ASSERT_LT(55.0 / 4800.0 * 4800.0, 55.0);
  for (const Rate& rate : rates) {
    for (const UINT n : rate.lengths) {
      const double period = n / rate.ticksPerSecond;  // as a keyframed set computes its period
      EXPECT_EQ(SetLengthInTicks(period, rate.ticksPerSecond), n) << n << " ticks at " << rate.ticksPerSecond;
    }
  }
}

TEST(SetTicks, OtherLengthsAreTruncatedAndUnusableSetsHaveNone) {
  struct {
    double ticks;  // period x ticks per second at 4800
    UINT length;
  } cases[] = {
      {54.5, 54}, {54.99999, 54}, {54.9999999999, 55}, {55.0000000001, 55}, {55.00001, 55}, {0.5, 0},
      {0.0, 0},   {-3.0, 0},      {4294967294.5, 4294967294u},              {4294967295.0, 4294967295u},
      {1e12, 4294967295u},
  };
  for (const auto& c : cases) EXPECT_EQ(SetLengthInTicks(c.ticks / 4800.0, 4800.0), c.length) << c.ticks;
  for (const double rate : {0.0, -4800.0, kNaN, kInfinity}) {
    EXPECT_EQ(SetLengthInTicks(1.0, rate), 0u) << rate;
    EXPECT_EQ(TrackPositionOfTick(10.0, 1.0, rate), 0.0) << rate;
    EXPECT_FALSE(IsUsableTickRate(rate));
  }
  EXPECT_EQ(SetLengthInTicks(kNaN, 4800.0), 0u);
  EXPECT_EQ(SetLengthInTicks(kInfinity, 4800.0), 4294967295u);
  EXPECT_EQ(SetLengthInTicks(nullptr), 0u);
  EXPECT_EQ(TrackPositionOfTick(nullptr, 5.0), 0.0);
}

TEST(SetTicks, ATickIsPlacedAtItsTimeAndTheEndJustBeforeThePeriod) {
  const double period = 55.0 / 4800.0;
  EXPECT_EQ(TrackPositionOfTick(0.0, period, 4800.0), 0.0);
  EXPECT_EQ(TrackPositionOfTick(-5.0, period, 4800.0), 0.0);
  EXPECT_EQ(TrackPositionOfTick(kNaN, period, 4800.0), 0.0);
  EXPECT_EQ(TrackPositionOfTick(24.0, period, 4800.0), 24.0 / 4800.0);
  EXPECT_EQ(TrackPositionOfTick(10.0, 0.0, 4800.0), 0.0);  // a set without length has one position
  for (const double tick : {55.0, 54.99999999, 56.0, 1e9, kInfinity}) {
    const double position = TrackPositionOfTick(tick, period, 4800.0);
    EXPECT_LT(position, period) << tick;
    EXPECT_LT((period - position) * 4800.0, 1e-3) << tick;
  }
  // Where a ten-thousandth of a tick is lost in the period, the last position before it.
  const double huge = 1e13;
  EXPECT_LT(TrackPositionOfTick(2e13, huge, 1.0), huge);
}

// A looping set of one animation moving "Bone" along x by one unit per tick from tick 0
// to its last key at `last`, and a controller that plays it into `matrix`.
struct LoopingTake {
  explicit LoopingTake(float last, double ticksPerSecond = 4800.0) {
    D3DXCreateKeyframedAnimationSet("Take", ticksPerSecond, D3DXPLAY_LOOP, 1, 0, nullptr, &set);
    D3DXKEY_VECTOR3 keys[] = {{0.0f, {0, 0, 0}}, {last, {last, 0, 0}}};
    set->RegisterAnimationSRTKeys("Bone", 0, 0, 2, nullptr, nullptr, keys, nullptr);
    D3DXCreateAnimationController(1, 1, 1, 4, &controller);
    controller->RegisterAnimationOutput("Bone", &matrix, nullptr, nullptr, nullptr);
    controller->RegisterAnimationSet(set);
    controller->SetTrackAnimationSet(0, set);
  }
  ~LoopingTake() {
    controller->Release();
    set->Release();
  }
  float XAt(double tick) {
    controller->SetTrackPosition(0, TrackPositionOfTick(set, tick));
    controller->AdvanceTime(0.0, nullptr);
    return matrix._41;
  }

  ID3DXKeyframedAnimationSet* set = nullptr;
  ID3DXAnimationController* controller = nullptr;
  D3DXMATRIX matrix;
};

TEST(SetTicks, TheLastTickOfALoopingSetShowsItsLastKey) {
  for (const float last : {55.0f, 79.0f, 97.0f, 123.0f, 4640.0f}) {
    LoopingTake take(last);
    ASSERT_EQ(SetLengthInTicks(take.set), static_cast<UINT>(last));
    EXPECT_NEAR(take.XAt(last), last, 1e-3) << last;          // not wrapped to tick 0, nor half a tick short
    EXPECT_NEAR(take.XAt(last + 100.0), last, 1e-3) << last;  // beyond the end: still the end
    EXPECT_NEAR(take.XAt(last / 2.0), last / 2.0, 1e-3) << last;
  }
}

}  // namespace
