// Measures the time between frames, smooths it over the last 50 frame times, and
// counts frames per second for the window title.
//
// The high-resolution performance counter is preferred; without one the
// millisecond clock serves. A frame time that differs from the current average by
// a second or more (a start-up, a stall behind a modal dialog) is left out of the
// history but still counts toward the frame rate.
#pragma once

#include <cstdint>

#include <winbase.h>

// The clocks a FrameTimer reads. Production code uses SystemFrameClock(); tests
// hand in their own functions.
struct FrameClock {
  BOOL (*queryFrequency)(LARGE_INTEGER* frequency);
  BOOL (*queryCounter)(LARGE_INTEGER* count);
  DWORD (*milliseconds)();
};

// QueryPerformanceFrequency, QueryPerformanceCounter and timeGetTime.
const FrameClock& SystemFrameClock();

class FrameTimer {
 public:
  static constexpr std::uint32_t kMaxSamples = 50;

  FrameTimer();
  // Reads time from the given clock functions (all three must be set).
  explicit FrameTimer(const FrameClock& clock);
  virtual ~FrameTimer();

  // Once per frame. With maxFrameRate > 0 it busy-waits until at least
  // 1 / maxFrameRate seconds have passed since the previous tick.
  void Tick(float maxFrameRate);
  // Frames counted in the last completed second (0 until the first one ends).
  // With text, also writes the rate as "<digits> FPS"; text must hold 16 bytes.
  std::uint32_t GetFrameRate(char* text) const;
  // The mean of the recorded frame times in seconds; 0 while none is recorded.
  float GetFrameTime() const { return frameTime; }

  // For tests and diagnostics.
  std::uint32_t GetSampleCount() const { return sampleCount; }
  float GetSample(std::uint32_t index) const { return index < kMaxSamples ? samples[index] : 0.0f; }
  bool UsesPerformanceCounter() const { return usePerformanceCounter; }

 private:
  std::int64_t ReadCounter() const;
  // Seconds from last to reading, never negative.
  float ElapsedSince(std::int64_t reading) const;

  bool usePerformanceCounter = false;
  float secondsPerTick = 0.001f;
  float frameTime = 0.0f;
  std::int64_t current = 0;
  std::int64_t last = 0;
  std::int64_t frequency = 0;
  float samples[kMaxSamples] = {};
  std::uint32_t sampleCount = 0;
  std::uint32_t frameRate = 0;
  std::uint32_t frameCount = 0;
  float periodTime = 0.0f;
  FrameClock clock;
};
