// Renaming, ordering, deleting, playback type, ticks per second and closed loops
// of the model's animation sets.
#include <algorithm>
#include <cmath>

#include <com_object.h>
#include <d3dx9.h>
#include <winbase.h>

#include "animated_model.h"
#include "set_definition.h"
#include "set_management.h"
#include "set_rebuild.h"

using ks::com::SafeRelease;
using set_rebuild::Refused;
using set_rebuild::SetList;

namespace {

// The last whole tick a key's single-precision time holds exactly (2^24): rescaled
// keys beyond it would no longer lie on whole ticks.
constexpr double kLastExactTick = 16777216.0;

std::string Quoted(ID3DXAnimationSet* set) { return "'" + set_rebuild::NameOf(set) + "'"; }

// The message reads the set's name, so the set must still be alive when this is called; callers
// pass entries of their SetList.
SetOperationResult LibraryRefused(ID3DXAnimationSet* set, HRESULT hr) {
  return Refused(SetOperationStatus::Failed,
                 "The animation set " + Quoted(set) + " could not be changed (" + set_rebuild::HexCode(hr) + ").");
}

// The model's sets, or the reason why the operation on set `index` cannot run.
bool CheckIndex(AnimatedModel& model, const SetList& list, UINT index, SetOperationResult* refusal) {
  // An empty list is refused before the index is looked at. Index 0 therefore passes whenever
  // there is any set, which lets ReorderAnimationSets use it to check the model alone.
  if (model.Root == nullptr || model.Controller == nullptr || list.sets.empty()) {
    *refusal = Refused(SetOperationStatus::NoAnimation, "The model holds no animation sets.");
    return false;
  }
  if (index >= list.sets.size()) {
    *refusal = Refused(SetOperationStatus::NoSuchSet, "There is no animation set " + std::to_string(index) +
                                                          ": the model holds " + std::to_string(list.sets.size()) +
                                                          ".");
    return false;
  }
  return true;
}

// Set `index` rebuilt with `changes`, put in the old one's place (on track 0 too
// when the old one played there).
SetOperationResult ReplaceByRebuild(AnimatedModel& model, SetList& list, UINT index,
                                    ID3DXKeyframedAnimationSet* source, const set_rebuild::Changes& changes) {
  // The copy is built first and swapped in afterwards, so a failed Rebuild changes nothing in the
  // model. On success the result carries the number of merged keys that Rebuild reported.
  SetOperationResult result;
  ID3DXKeyframedAnimationSet* built = nullptr;
  HRESULT hr = set_rebuild::Rebuild(source, changes, &built, &result.MergedKeys);
  if (FAILED(hr)) return LibraryRefused(list.sets[index], hr);

  // The change is made in a copy of the list, because list.sets[index] must still name the old set
  // for the track comparison and for the error messages.
  std::vector<ID3DXAnimationSet*> sets = list.sets;
  sets[index] = built;
  ID3DXAnimationSet* track = set_rebuild::TrackSet(model);
  // `newTrack` is a borrowed pointer without a reference of its own. It may equal `track`, which
  // is why `track` is released only after ReplaceSets has used it.
  ID3DXAnimationSet* newTrack = track == list.sets[index] ? built : track;
  hr = set_rebuild::ReplaceSets(model, sets, newTrack);
  SafeRelease(track);
  built->Release();  // the controller holds it now, or it was refused
  if (FAILED(hr)) return LibraryRefused(list.sets[index], hr);
  return result;
}

// The keyframed set at `index`, or the reason why it cannot be changed.
ID3DXKeyframedAnimationSet* KeyframedAt(const SetList& list, UINT index, SetOperationResult* refusal) {
  // The pointer returned carries a reference, which the caller must release once it is done with
  // the set.
  ID3DXKeyframedAnimationSet* keyframed = set_rebuild::AsKeyframed(list.sets[index]);
  if (keyframed == nullptr) {
    *refusal = Refused(SetOperationStatus::NotKeyframed,
                       "The animation set " + Quoted(list.sets[index]) + " holds no keys that can be changed.");
  }
  return keyframed;
}

// Gives the last key of one kind of animation j the value of the first; a kind with
// fewer than two keys stays as it is.
template <class Key>
void CloseKeys(ID3DXKeyframedAnimationSet* set, UINT j, UINT (ID3DXKeyframedAnimationSet::*count)(UINT),
               HRESULT (ID3DXKeyframedAnimationSet::*get)(UINT, UINT, Key*),
               HRESULT (ID3DXKeyframedAnimationSet::*put)(UINT, UINT, Key*)) {
  // Keys at ticks 0, 30 and 60 with values A, B and C end up as A, B and A. The last key is read
  // before it is written back, so its time is kept and only the value changes. If either read
  // fails, nothing is written.
  const UINT n = (set->*count)(j);
  if (n < 2) return;
  Key first{}, last{};
  if (FAILED((set->*get)(j, 0, &first)) || FAILED((set->*get)(j, n - 1, &last))) return;
  last.Value = first.Value;
  (set->*put)(j, n - 1, &last);
}

}  // namespace

// A rename rebuilds the set under the new name, and the index stays the same. Only a keyframed set
// can be renamed.
SetOperationResult RenameAnimationSet(AnimatedModel& model, UINT index, const char* typedName) {
  SetList list(model);
  SetOperationResult refusal;
  if (!CheckIndex(model, list, index, &refusal)) return refusal;
  if (typedName == nullptr || typedName[0] == '\0') {
    return Refused(SetOperationStatus::MissingName, "An animation set must have a name.");
  }
  char name[SetDefinitionNameSize];
  // The duplicate check and the rebuild both use the cleaned name, since that is the one the set
  // will carry, not the text as typed.
  CleanSetDefinitionName(typedName, name);
  for (UINT i = 0; i < list.sets.size(); ++i) {
    const char* other = list.sets[i]->GetName();
    // The set itself is left out of the comparison, so that "walk" can be renamed to "Walk".
    if (i != index && other != nullptr && _stricmp(other, name) == 0) {
      return Refused(SetOperationStatus::DuplicateName, "An animation set named '" + std::string(other) +
                                                            "' already exists. Names must be unique.");
    }
  }
  ID3DXKeyframedAnimationSet* source = KeyframedAt(list, index, &refusal);
  if (source == nullptr) return refusal;
  SetOperationResult result;
  const char* present = source->GetName();
  // This comparison heeds case, unlike the one above: a change of case alone rebuilds the set,
  // while an identical name succeeds without touching the model.
  if (present == nullptr || std::string(present) != name) {
    set_rebuild::Changes changes = set_rebuild::Unchanged(source);
    changes.name = name;
    result = ReplaceByRebuild(model, list, index, source, changes);
  }
  source->Release();
  return result;
}

// order[place] is the present index of the set that goes to `place`, and NewIndexOf in the result
// is the inverse. For the order 2, 0, 1 it is 1, 2, 0: set 0 moves to place 1, set 1 to place 2
// and set 2 to place 0.
SetOperationResult ReorderAnimationSets(AnimatedModel& model, const std::vector<UINT>& order) {
  SetList list(model);
  SetOperationResult refusal;
  if (!CheckIndex(model, list, 0, &refusal)) return refusal;
  const UINT count = static_cast<UINT>(list.sets.size());
  // -1 means not placed yet. The first loop uses it to find indices listed twice, the second to
  // find missing ones; an order that passes both lists each set exactly once.
  std::vector<int> newIndexOf(count, -1);
  for (UINT place = 0; place < order.size(); ++place) {
    const UINT old = order[place];
    if (old >= count) {
      return Refused(SetOperationStatus::InvalidOrder, "The order names animation set " + std::to_string(old) +
                                                           ", but the model holds " + std::to_string(count) + ".");
    }
    if (newIndexOf[old] >= 0) {
      return Refused(SetOperationStatus::InvalidOrder, "The order must list every animation set once: " +
                                                           Quoted(list.sets[old]) + " is listed twice.");
    }
    newIndexOf[old] = static_cast<int>(place);
  }
  for (UINT old = 0; old < count; ++old) {
    if (newIndexOf[old] < 0) {
      return Refused(SetOperationStatus::InvalidOrder, "The order must list every animation set once: " +
                                                           Quoted(list.sets[old]) + " is missing.");
    }
  }
  // The same set objects are registered again in another order. Nothing is rebuilt, so sets that
  // are not keyframed can be moved too, and the set on the track is handed back unchanged.
  std::vector<ID3DXAnimationSet*> sets;
  for (const UINT old : order) sets.push_back(list.sets[old]);
  ID3DXAnimationSet* track = set_rebuild::TrackSet(model);
  const HRESULT hr = set_rebuild::ReplaceSets(model, sets, track);
  SafeRelease(track);
  if (FAILED(hr)) return LibraryRefused(list.sets[0], hr);
  SetOperationResult result;
  result.NewIndexOf = std::move(newIndexOf);
  return result;
}

SetOperationResult MoveAnimationSet(AnimatedModel& model, UINT from, UINT to) {
  const UINT count = model.GetNumAnimationSets();
  if (from >= count || to >= count) {
    SetList list(model);
    SetOperationResult refusal;
    // If either index is out of range, the larger one is, so this call fills in the refusal. A
    // model without sets gets the NoAnimation message instead.
    CheckIndex(model, list, std::max(from, to), &refusal);
    return refusal;
  }
  std::vector<UINT> order;
  for (UINT i = 0; i < count; ++i) {
    if (i != from) order.push_back(i);
  }
  // `to` is the place in the finished order. Since `from` has been left out, `to` is at most the
  // length of the list, and inserting there is valid. Moving 0 to 2 among four sets gives 1, 2, 0,
  // 3.
  order.insert(order.begin() + to, from);
  return ReorderAnimationSets(model, order);
}

SetOperationResult DeleteAnimationSet(AnimatedModel& model, UINT index) {
  SetList list(model);
  SetOperationResult refusal;
  if (!CheckIndex(model, list, index, &refusal)) return refusal;
  std::vector<ID3DXAnimationSet*> sets;
  SetOperationResult result;
  for (UINT i = 0; i < list.sets.size(); ++i) {
    // The number of sets kept so far is the new index of the next one, and -1 marks the deleted
    // set. Deleting set 1 of three gives 0, -1, 1.
    result.NewIndexOf.push_back(i == index ? -1 : static_cast<int>(sets.size()));
    if (i != index) sets.push_back(list.sets[i]);
  }
  ID3DXAnimationSet* track = set_rebuild::TrackSet(model);
  // If the deleted set was the one on the track, null is passed, so that the track is not asked to
  // go on with a set that is no longer in the list.
  const HRESULT hr = set_rebuild::ReplaceSets(model, sets, track == list.sets[index] ? nullptr : track);
  SafeRelease(track);
  if (FAILED(hr)) return LibraryRefused(list.sets[index], hr);
  return result;
}

SetOperationResult SetAnimationSetPlayback(AnimatedModel& model, UINT index, D3DXPLAYBACK_TYPE playback) {
  SetList list(model);
  SetOperationResult refusal;
  if (!CheckIndex(model, list, index, &refusal)) return refusal;
  ID3DXKeyframedAnimationSet* source = KeyframedAt(list, index, &refusal);
  if (source == nullptr) return refusal;
  SetOperationResult result;
  // A keyframed set receives its playback type on creation and has no setter for it, hence the
  // rebuild. If the type is already the wanted one, the call succeeds and the model stays
  // untouched.
  if (source->GetPlaybackType() != playback) {
    set_rebuild::Changes changes = set_rebuild::Unchanged(source);
    changes.playback = playback;
    result = ReplaceByRebuild(model, list, index, source, changes);
  }
  source->Release();
  return result;
}

// With `keepSpeed` the key ticks are scaled along with the rate. Going from 4800 to 30, the scale
// is 0.00625, and a key at tick 4800 moves to tick 30, still one second in. Without it the key
// stays at tick 4800 and is reached after 160 seconds.
SetOperationResult SetAnimationSetTicksPerSecond(AnimatedModel& model, UINT index, UINT ticksPerSecond,
                                                 bool keepSpeed) {
  SetList list(model);
  SetOperationResult refusal;
  if (!CheckIndex(model, list, index, &refusal)) return refusal;
  if (ticksPerSecond == 0) return Refused(SetOperationStatus::InvalidRate, "Ticks per second must be 1 or more.");
  ID3DXKeyframedAnimationSet* source = KeyframedAt(list, index, &refusal);
  if (source == nullptr) return refusal;

  const double present = source->GetSourceTicksPerSecond();
  const double wanted = static_cast<double>(ticksPerSecond);
  SetOperationResult result;
  // A rate that was only assumed goes through the rebuild even if the number is the same, because
  // the new set must no longer be marked as assumed.
  if (present != wanted || ks::d3dx9::IsTicksPerSecondAssumed(source)) {
    set_rebuild::Changes changes = set_rebuild::Unchanged(source);
    changes.ticksPerSecond = wanted;
    changes.ticksPerSecondAssumed = false;
    if (keepSpeed) changes.tickScale = wanted / present;
    // The limit is tested before anything is rebuilt, so a refusal leaves the model as it was. A
    // last key at tick 48000, scaled from 4800 to 4800000 ticks per second, would reach 48000000
    // and is refused.
    const double last = set_rebuild::LastKeyTickAfterScale(source, changes.tickScale);
    if (last > kLastExactTick) {
      result = Refused(SetOperationStatus::KeysTooLate,
                       "At " + std::to_string(ticksPerSecond) + " ticks per second the keys of " +
                           Quoted(source) + " would reach tick " + std::to_string(static_cast<unsigned long long>(last)) +
                           ", beyond 16777216, the last tick a key time holds exactly.");
    } else {
      result = ReplaceByRebuild(model, list, index, source, changes);
      if (result.Succeeded()) {
        // These two tell the caller which set's ticks changed and by what factor, so they are
        // filled in only once the new set is in place.
        result.RescaledSet = index;
        result.TickScale = changes.tickScale;
      }
    }
  }
  source->Release();
  return result;
}

// Unlike the other operations, this one writes into the existing set, so the set list and the
// track stay as they are. It reports success even if no kind had enough keys to change.
SetOperationResult CloseAnimationSetLoop(AnimatedModel& model, UINT index) {
  SetList list(model);
  SetOperationResult refusal;
  if (!CheckIndex(model, list, index, &refusal)) return refusal;
  ID3DXKeyframedAnimationSet* set = KeyframedAt(list, index, &refusal);
  if (set == nullptr) return refusal;
  // Values change in place: the keys keep their times, so the order they must
  // keep holds, and every holder of the set sees the closed loop at once.
  for (UINT j = 0; j < set->GetNumAnimations(); ++j) {
    // Each kind is closed on its own, so an animation may have its rotation closed while a scale
    // with a single key stays as it is.
    CloseKeys(set, j, &ID3DXKeyframedAnimationSet::GetNumScaleKeys, &ID3DXKeyframedAnimationSet::GetScaleKey,
              &ID3DXKeyframedAnimationSet::SetScaleKey);
    CloseKeys(set, j, &ID3DXKeyframedAnimationSet::GetNumRotationKeys, &ID3DXKeyframedAnimationSet::GetRotationKey,
              &ID3DXKeyframedAnimationSet::SetRotationKey);
    CloseKeys(set, j, &ID3DXKeyframedAnimationSet::GetNumTranslationKeys,
              &ID3DXKeyframedAnimationSet::GetTranslationKey, &ID3DXKeyframedAnimationSet::SetTranslationKey);
  }
  set->Release();
  return {};
}
