// Playback of the set selected in the options dialog on track 0: "&Play" / "&Pause",
// "&Loop Range" and "Speed" of the "&Animation" menu. The position is kept in ticks of
// the set with its fractions, so that slow speeds and low tick rates still move
// smoothly; the trackbar and the position edit show it truncated.
#pragma once

#include <d3dx9.h>

struct Playback {
  bool playing = false;
  bool loopRange = false;
  double speed = 1.0;
  double tick = 0.0;  // the position, in ticks of `set`
  // The set being played (not owned: compared with the dialog's selection, so that
  // choosing another set, applying or opening stops playback).
  ID3DXKeyframedAnimationSet* set = nullptr;
  unsigned shownTick = 0;  // the trackbar position playback last wrote
};

// The tick after `frameSeconds` at `speed` from `tick`, at `ticksPerSecond`, playing
// from `first` to `last` and then again from `first`: past `last` it wraps around
// into the loop (a loop of no length stays at `first`). A tick before `first`, where
// the user put it, plays on towards the loop.
double NextPlaybackTick(double tick, double frameSeconds, double speed, double ticksPerSecond, double first,
                        double last);
