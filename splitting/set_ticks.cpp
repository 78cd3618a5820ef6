// A set's length in ticks and the track position of a tick: see set_ticks.h.
#include "set_ticks.h"

#include <cmath>

namespace {

// The last tick a key can have: key times are 32-bit unsigned tick counts.
constexpr double kLastTick = 4294967295.0;
// How close to a whole number a length has to be to count as that number; the
// division that made the period errs by far less, a real fraction by far more.
constexpr double kWholeTickTolerance = 1e-6;
// How far before the period the end of a set is placed, in ticks.
constexpr double kEndMargin = 1e-4;

}  // namespace

bool IsUsableTickRate(double ticksPerSecond) { return ticksPerSecond > 0.0 && std::isfinite(ticksPerSecond); }

UINT SetLengthInTicks(double period, double ticksPerSecond) {
  if (!IsUsableTickRate(ticksPerSecond)) return 0;
  const double ticks = period * ticksPerSecond;
  if (!(ticks > 0.0)) return 0;
  if (ticks >= kLastTick) return 0xFFFFFFFFu;
  const double whole = std::round(ticks);
  if (std::fabs(ticks - whole) <= kWholeTickTolerance) return static_cast<UINT>(whole);
  return static_cast<UINT>(ticks);
}

UINT SetLengthInTicks(ID3DXKeyframedAnimationSet* set) {
  if (set == nullptr) return 0;
  return SetLengthInTicks(set->GetPeriod(), set->GetSourceTicksPerSecond());
}

double TrackPositionOfTick(double tick, double period, double ticksPerSecond) {
  if (!IsUsableTickRate(ticksPerSecond) || !(tick > 0.0) || !(period > 0.0)) return 0.0;
  double end = period - kEndMargin / ticksPerSecond;
  // A period so long that the margin vanishes in it: the last position before it.
  if (!(end < period)) end = std::nextafter(period, 0.0);
  if (!(end > 0.0)) return 0.0;
  const double position = tick / ticksPerSecond;
  return position < end ? position : end;
}

double TrackPositionOfTick(ID3DXKeyframedAnimationSet* set, double tick) {
  if (set == nullptr) return 0.0;
  return TrackPositionOfTick(tick, set->GetPeriod(), set->GetSourceTicksPerSecond());
}
