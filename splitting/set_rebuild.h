// What the set operations share: reading the controller's sets, rebuilding a
// keyframed set with other properties, and putting a new list of sets in place.
// Internal to splitting/.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <d3dx9anim.h>

#include "set_management.h"

class AnimatedModel;

namespace set_rebuild {

// A refused operation's result.
SetOperationResult Refused(SetOperationStatus status, std::string message);

// A library code as messages show it ("0x8876086C").
std::string HexCode(HRESULT hr);

// The model's sets in controller order, one reference each (released by the
// holder's destructor).
class SetList {
 public:
  explicit SetList(AnimatedModel& model);
  ~SetList();
  SetList(const SetList&) = delete;
  SetList& operator=(const SetList&) = delete;

  std::vector<ID3DXAnimationSet*> sets;
};

// The keyframed interface of `set` (one reference), or null.
ID3DXKeyframedAnimationSet* AsKeyframed(ID3DXAnimationSet* set);

// A set's name as messages quote it.
std::string NameOf(ID3DXAnimationSet* set);

// What a rebuilt set differs in. Key times (callback keys too) are multiplied by
// tickScale; a scale other than 1 puts the animation keys on whole ticks, one key
// per tick and kind. Animations for which keepAnimation answers false are left out.
struct Changes {
  const char* name = nullptr;
  double ticksPerSecond = 0.0;
  D3DXPLAYBACK_TYPE playback = D3DXPLAY_LOOP;
  bool ticksPerSecondAssumed = false;
  double tickScale = 1.0;
  std::function<bool(const char* frame)> keepAnimation;
};

// The changes that rebuild `source` as it is.
Changes Unchanged(ID3DXKeyframedAnimationSet* source);

// A new keyframed set with the animations, keys and callback keys of `source` and
// the given changes. `mergedKeys` (may be null) counts keys dropped because a
// rescale put them on the tick of another.
HRESULT Rebuild(ID3DXKeyframedAnimationSet* source, const Changes& changes, ID3DXKeyframedAnimationSet** built,
                UINT* mergedKeys);

// The largest key time of `set` (callback keys included) after multiplying by
// `scale` and rounding.
double LastKeyTickAfterScale(ID3DXKeyframedAnimationSet* set, double scale);

// Makes `sets` the controller's sets in that order, enlarging the controller when it
// has room for fewer, and puts `trackSet` (one of them, or null) on track 0. On a
// failure the controller keeps the sets it had.
HRESULT ReplaceSets(AnimatedModel& model, const std::vector<ID3DXAnimationSet*>& sets, ID3DXAnimationSet* trackSet);

// The set on track 0 (one reference), or null.
ID3DXAnimationSet* TrackSet(AnimatedModel& model);

}  // namespace set_rebuild
