// A set's timeline in ticks, as both programs show it: how many ticks long a set is,
// and where on its track a tick is placed. The "Animation Options" dialog, its
// "Duplicate Set", and keyshear-cli's info, pose, render and split all go through
// these, so a set has one length and a tick one pose everywhere.
//
//   const UINT n = SetLengthInTicks(set);                 // 55 for keys up to tick 55
//   model.SetTrackPosition(0, TrackPositionOfTick(set, n));   // the last key's pose
//
// No window system: only the set's interface is used.
#pragma once

#include <wintypes.h>

#include <d3dx9anim.h>

// True for a tick rate a position can be divided by: positive and finite.
bool IsUsableTickRate(double ticksPerSecond);

// The length in ticks of a set of `period` seconds at `ticksPerSecond`. The product
// of the two is rounded when it lies within a millionth of a tick of a whole number
// (a period that spans a whole number of ticks comes back as that number, though
// 55 / 4800 x 4800 is 54.99999...), truncated otherwise. 0 for an unusable rate, a
// period that is not positive, or NaN; at most 4294967295, the last tick a key can
// have.
UINT SetLengthInTicks(double period, double ticksPerSecond);
// The same of `set`'s period and ticks per second; 0 without a set.
UINT SetLengthInTicks(ID3DXKeyframedAnimationSet* set);

// The track position, in seconds, that shows tick `tick` of a set of `period` seconds
// at `ticksPerSecond`: tick / ticksPerSecond, but no later than a ten-thousandth of a
// tick before the period, so that the set's last tick (and any beyond it) shows its
// last key's pose and a looping set does not wrap to its first pose. 0 for a tick
// that is not positive or an unusable rate.
double TrackPositionOfTick(double tick, double period, double ticksPerSecond);
// The same of `set`'s period and ticks per second; 0 without a set.
double TrackPositionOfTick(ID3DXKeyframedAnimationSet* set, double tick);
