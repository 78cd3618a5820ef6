#include "frame_timer.h"

#include <cmath>
#include <cstdio>

namespace {

BOOL SystemFrequency(LARGE_INTEGER* frequency) { return QueryPerformanceFrequency(frequency); }
BOOL SystemCounter(LARGE_INTEGER* count) { return QueryPerformanceCounter(count); }
DWORD SystemMilliseconds() { return timeGetTime(); }

// A frame whose time differs from the running average by this much or more is a
// stall, not a frame rate: it is kept out of the history.
constexpr float kOutlierSeconds = 1.0f;
// Length of one frame-rate counting period.
constexpr float kCountingPeriodSeconds = 1.0f;

}  // namespace

const FrameClock& SystemFrameClock() {
  static const FrameClock clock{&SystemFrequency, &SystemCounter, &SystemMilliseconds};
  return clock;
}

FrameTimer::FrameTimer() : FrameTimer(SystemFrameClock()) {}

FrameTimer::FrameTimer(const FrameClock& clockFunctions) : clock(clockFunctions) {
  LARGE_INTEGER value{};
  if (clock.queryFrequency(&value) && value.QuadPart > 0) {
    frequency = value.QuadPart;
    usePerformanceCounter = true;
    last = ReadCounter();
    secondsPerTick = static_cast<float>(1.0 / static_cast<double>(frequency));
  } else {
    usePerformanceCounter = false;
    last = ReadCounter();
    secondsPerTick = 0.001f;
  }
}

FrameTimer::~FrameTimer() = default;

std::int64_t FrameTimer::ReadCounter() const {
  if (usePerformanceCounter) {
    LARGE_INTEGER value{};
    clock.queryCounter(&value);
    return value.QuadPart;
  }
  // The millisecond clock widened with a zero upper half.
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(clock.milliseconds()));
}

float FrameTimer::ElapsedSince(std::int64_t reading) const {
  std::int64_t difference = reading - last;
  if (!usePerformanceCounter) {
    // The millisecond clock wraps at 2^32 (about every 49.7 days); counting the
    // difference modulo 2^32 measures the frame across the wrap correctly.
    difference = static_cast<std::int64_t>(static_cast<DWORD>(static_cast<std::uint64_t>(difference)));
  }
  // A clock that steps backwards gives no frame time rather than a negative one,
  // which would otherwise run movement and the counting period in reverse.
  if (difference < 0) difference = 0;
  return static_cast<float>(static_cast<double>(difference) * secondsPerTick);
}

void FrameTimer::Tick(float maxFrameRate) {
  current = ReadCounter();
  float elapsed = ElapsedSince(current);
  if (maxFrameRate > 0.0f) {
    const float minimum = 1.0f / maxFrameRate;
    while (elapsed < minimum) {
      current = ReadCounter();
      elapsed = ElapsedSince(current);
    }
  }
  last = current;

  if (std::fabs(elapsed - frameTime) < kOutlierSeconds) {
    for (std::uint32_t i = kMaxSamples - 1; i > 0; --i) samples[i] = samples[i - 1];
    samples[0] = elapsed;
    if (sampleCount < kMaxSamples) ++sampleCount;
  }

  ++frameCount;
  periodTime += elapsed;
  if (periodTime > kCountingPeriodSeconds) {
    frameRate = frameCount;
    frameCount = 0;
    periodTime = 0.0f;  // the time beyond the period is dropped, not carried over
  }

  frameTime = 0.0f;
  if (sampleCount > 0) {
    float sum = 0.0f;
    for (std::uint32_t i = 0; i < sampleCount; ++i) sum += samples[i];
    frameTime = sum / static_cast<float>(sampleCount);
  }
}

std::uint32_t FrameTimer::GetFrameRate(char* text) const {
  if (text != nullptr) std::snprintf(text, 16, "%u FPS", static_cast<unsigned>(frameRate));
  return frameRate;
}
