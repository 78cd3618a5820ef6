// Playback positions.
#include "playback.h"

#include <cmath>

// A position past last wraps by its distance from first: with a range of 100 to 200, 230 becomes
// 130. An empty range restarts at first.
double NextPlaybackTick(double tick, double frameSeconds, double speed, double ticksPerSecond, double first,
                        double last) {
  double next = tick + frameSeconds * speed * ticksPerSecond;
  if (!(next <= last)) {  // also a position that is no number
    const double length = last - first;
    next = length > 0.0 && std::isfinite(next) ? first + std::fmod(next - first, length) : first;
    if (next < first) next = first;
  }
  return next;
}
