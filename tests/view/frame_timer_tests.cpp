// Frame timer against a scripted clock: the performance counter runs at 1024 units
// per second so that frame times are exact binary fractions.
#include <gtest/gtest.h>

#include <cstring>

#include "frame_timer.h"

namespace {

struct FakeClock {
  static inline bool hasCounter = true;
  static inline LONGLONG counter = 0;
  static inline LONGLONG stepPerRead = 0;  // added after every counter read
  static inline DWORD milliseconds = 0;
  static inline int counterReads = 0;

  static BOOL Frequency(LARGE_INTEGER* frequency) {
    frequency->QuadPart = hasCounter ? 1024 : 0;
    return hasCounter ? TRUE : FALSE;
  }
  static BOOL Counter(LARGE_INTEGER* count) {
    ++counterReads;
    count->QuadPart = counter;
    counter += stepPerRead;
    return TRUE;
  }
  static DWORD Milliseconds() { return milliseconds; }

  static FrameClock Make() { return FrameClock{&Frequency, &Counter, &Milliseconds}; }
  static void Reset() {
    hasCounter = true;
    counter = 0;
    stepPerRead = 0;
    milliseconds = 0;
    counterReads = 0;
  }
};

class FrameTimerTest : public ::testing::Test {
 protected:
  void SetUp() override { FakeClock::Reset(); }
  // Advances the fake counter by the given number of 1/1024-second units, then ticks.
  static void TickAfter(FrameTimer& timer, LONGLONG units) {
    FakeClock::counter += units;
    timer.Tick(0.0f);
  }
};

TEST_F(FrameTimerTest, FirstSlowTickIsLeftOutOfTheHistoryButEndsTheCountingPeriod) {
  FrameTimer timer(FakeClock::Make());
  EXPECT_TRUE(timer.UsesPerformanceCounter());
  EXPECT_EQ(timer.GetFrameTime(), 0.0f);
  EXPECT_EQ(timer.GetFrameRate(nullptr), 0u);

  TickAfter(timer, 2560);  // 2.5 s of start-up
  EXPECT_EQ(timer.GetSampleCount(), 0u);
  EXPECT_EQ(timer.GetFrameTime(), 0.0f);
  EXPECT_EQ(timer.GetFrameRate(nullptr), 1u);

  TickAfter(timer, 16);  // the first ordinary frame
  EXPECT_EQ(timer.GetSampleCount(), 1u);
  EXPECT_EQ(timer.GetFrameTime(), 16.0f / 1024.0f);
}

TEST_F(FrameTimerTest, OutlierEdgeIsOneSecondFromTheAverage) {
  struct Case {
    LONGLONG units;
    bool recorded;
  } const cases[] = {
      {1024, false},  // exactly 1.0 s from an average of 0
      {1023, true},   // 0.999 s
      {1, true},
  };
  for (const Case& c : cases) {
    FakeClock::Reset();
    FrameTimer timer(FakeClock::Make());
    TickAfter(timer, c.units);
    EXPECT_EQ(timer.GetSampleCount(), c.recorded ? 1u : 0u) << c.units;
  }

  // Against a non-zero average: 0.25 s average, then 1.25 s is exactly 1.0 away.
  FrameTimer timer(FakeClock::Make());
  TickAfter(timer, 256);
  TickAfter(timer, 1280);
  EXPECT_EQ(timer.GetSampleCount(), 1u);
  TickAfter(timer, 1279);
  EXPECT_EQ(timer.GetSampleCount(), 2u);
}

TEST_F(FrameTimerTest, HistoryKeepsTheNewestFiftySamples) {
  FrameTimer timer(FakeClock::Make());
  for (LONGLONG i = 1; i <= 51; ++i) TickAfter(timer, i);  // sample i is i/1024 s
  EXPECT_EQ(timer.GetSampleCount(), 50u);
  EXPECT_EQ(timer.GetSample(0), 51.0f / 1024.0f);
  EXPECT_EQ(timer.GetSample(49), 2.0f / 1024.0f);  // the first sample was pushed out
  // Mean of 2..51 units.
  EXPECT_FLOAT_EQ(timer.GetFrameTime(), (2.0f + 51.0f) / 2.0f / 1024.0f);
}

TEST_F(FrameTimerTest, StalledFrameLeavesHistoryAloneAndCountsFrames) {
  FrameTimer timer(FakeClock::Make());
  for (int i = 0; i < 10; ++i) TickAfter(timer, 64);  // 10 frames of 1/16 s
  EXPECT_EQ(timer.GetSampleCount(), 10u);
  EXPECT_EQ(timer.GetFrameRate(nullptr), 0u);  // 0.625 s so far

  TickAfter(timer, 3 * 1024);  // a modal dialog held the loop for 3 s
  EXPECT_EQ(timer.GetSampleCount(), 10u);
  EXPECT_EQ(timer.GetFrameTime(), 64.0f / 1024.0f);
  EXPECT_EQ(timer.GetFrameRate(nullptr), 11u);

  // The time beyond the period was dropped: the next period starts from zero.
  for (int i = 0; i < 16; ++i) TickAfter(timer, 64);  // exactly 1.0 s: not yet over
  EXPECT_EQ(timer.GetFrameRate(nullptr), 11u);
  TickAfter(timer, 64);
  EXPECT_EQ(timer.GetFrameRate(nullptr), 17u);
}

TEST_F(FrameTimerTest, FrameRateText) {
  FrameTimer timer(FakeClock::Make());
  char text[16];
  std::memset(text, 'x', sizeof text);
  EXPECT_EQ(timer.GetFrameRate(text), 0u);
  EXPECT_STREQ(text, "0 FPS");

  for (int i = 0; i < 61; ++i) TickAfter(timer, 17);  // 61 * 17 > 1024
  EXPECT_EQ(timer.GetFrameRate(text), 61u);
  EXPECT_STREQ(text, "61 FPS");
}

TEST_F(FrameTimerTest, MillisecondClockFallbackMeasuresAcrossTheWrap) {
  FakeClock::hasCounter = false;
  FakeClock::milliseconds = 0xFFFFFF00u;  // 256 ms before the wrap
  FrameTimer timer(FakeClock::Make());
  EXPECT_FALSE(timer.UsesPerformanceCounter());

  FakeClock::milliseconds = 0x10;  // 16 ms after it
  timer.Tick(0.0f);
  EXPECT_EQ(timer.GetSampleCount(), 1u);
  EXPECT_FLOAT_EQ(timer.GetFrameTime(), 0.272f);
  EXPECT_EQ(FakeClock::counterReads, 0);
}

TEST_F(FrameTimerTest, CounterGoingBackwardsRecordsNoNegativeTime) {
  FakeClock::counter = 10000;
  FrameTimer timer(FakeClock::Make());
  FakeClock::counter = 9000;
  timer.Tick(0.0f);
  EXPECT_EQ(timer.GetSample(0), 0.0f);
  EXPECT_EQ(timer.GetFrameTime(), 0.0f);
  TickAfter(timer, 32);  // measured from the new reading
  EXPECT_EQ(timer.GetSample(0), 32.0f / 1024.0f);
}

TEST_F(FrameTimerTest, FrameRateCapWaitsOnlyWhenPositive) {
  FakeClock::stepPerRead = 8;  // every read moves the clock on by 1/128 s
  FrameTimer timer(FakeClock::Make());
  FakeClock::counterReads = 0;
  timer.Tick(16.0f);  // at most 16 frames per second: waits for 1/16 s
  EXPECT_EQ(timer.GetSample(0), 64.0f / 1024.0f);
  EXPECT_EQ(FakeClock::counterReads, 8);

  for (float cap : {0.0f, -5.0f}) {
    FakeClock::counterReads = 0;
    timer.Tick(cap);
    EXPECT_EQ(FakeClock::counterReads, 1) << cap;
  }
}

}  // namespace
