// Rebuilding keyframed sets with other properties, and putting a new list of sets
// into the model's controller.
#include "set_rebuild.h"

#include <cmath>
#include <cstdio>
#include <new>

#include <com_object.h>
#include <d3dx9.h>

#include "animated_model.h"
#include "set_ticks.h"

using ks::com::SafeRelease;

namespace set_rebuild {
namespace {

// Multiplies the key times by `scale` and puts them on whole ticks. Keys that land
// on one tick are one too many for a file, which stores whole ticks: the first
// and the last key of the kind hold the ends of the motion and keep their places
// (the last winning if both meet); between them the key that lay nearest stays.
template <class Key>
void RescaleKeys(std::vector<Key>& keys, double scale, UINT* merged) {
  // A scale of exactly 1 returns before any rounding, so a set rebuilt only for its name or rate
  // keeps fractional key times.
  if (scale == 1.0 || keys.empty()) return;
  std::vector<Key> out;
  out.reserve(keys.size());
  double keptDistance = 0.0;
  bool keptIsFirst = false;
  // With scale 0.5, keys at 0, 1, 2, 3, 4 land on 0, 0.5, 1, 1.5, 2 and round to 0, 1, 1, 2, 2. On
  // tick 1 the key from 2 replaces the one from 1 (distance 0 against 0.5); on tick 2 the key from
  // 4 wins as the last. Three keys remain and two count as merged.
  for (size_t i = 0; i < keys.size(); ++i) {
    const double exact = static_cast<double>(keys[i].Time) * scale;
    const double tick = std::round(exact);
    const double distance = std::fabs(exact - tick);
    Key key = keys[i];
    key.Time = static_cast<float>(tick);
    // Compared after narrowing to float, so neighbouring ticks above 16777216 that share one float
    // value merge too.
    if (!out.empty() && out.back().Time == key.Time) {
      if (merged != nullptr) ++*merged;
      const bool isLast = i + 1 == keys.size();
      // The comparison is strict: of two equally near keys the earlier one stays.
      if (isLast || (!keptIsFirst && distance < keptDistance)) {
        out.back() = key;
        keptDistance = distance;
        keptIsFirst = false;
      }
      continue;
    }
    out.push_back(key);
    keptDistance = distance;
    keptIsFirst = i == 0;
  }
  keys.swap(out);
}

template <class Key, class Count, class Read>
HRESULT ReadKeys(ID3DXKeyframedAnimationSet* set, UINT animation, Count count, Read read, std::vector<Key>* keys) {
  // Replaces whatever the vector held, since Rebuild reuses the same three vectors for each
  // animation. A kind without keys succeeds without calling `read`.
  keys->assign((set->*count)(animation), Key{});
  if (keys->empty()) return S_OK;
  return (set->*read)(animation, keys->data());
}

}  // namespace

SetOperationResult Refused(SetOperationStatus status, std::string message) {
  SetOperationResult result;
  result.Status = status;
  result.Message = std::move(message);
  return result;
}

std::string HexCode(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(hr));
  return text;
}

SetList::SetList(AnimatedModel& model) {
  const UINT count = model.GetNumAnimationSets();
  sets.reserve(count);
  for (UINT i = 0; i < count; ++i) {
    if (ID3DXAnimationSet* set = model.GetAnimationSet(i)) sets.push_back(set);
  }
}

SetList::~SetList() {
  for (ID3DXAnimationSet*& set : sets) SafeRelease(set);
}

ID3DXKeyframedAnimationSet* AsKeyframed(ID3DXAnimationSet* set) {
  if (set == nullptr) return nullptr;
  ID3DXKeyframedAnimationSet* keyframed = nullptr;
  // The query adds a reference of its own; the caller still owns the one behind `set`.
  if (FAILED(set->QueryInterface(IID_ID3DXKeyframedAnimationSet, reinterpret_cast<void**>(&keyframed)))) {
    return nullptr;
  }
  return keyframed;
}

std::string NameOf(ID3DXAnimationSet* set) {
  const char* name = set != nullptr ? set->GetName() : nullptr;
  return name != nullptr && name[0] != '\0' ? name : "Unnamed Animation Set";
}

Changes Unchanged(ID3DXKeyframedAnimationSet* source) {
  Changes changes;
  // The pointer is borrowed from `source`, not copied, so `source` has to outlive the Changes
  // unless the name is replaced.
  changes.name = source->GetName();
  changes.ticksPerSecond = source->GetSourceTicksPerSecond();
  changes.playback = source->GetPlaybackType();
  changes.ticksPerSecondAssumed = ks::d3dx9::IsTicksPerSecondAssumed(source);
  return changes;
}

// Chooses the animations, creates an empty set of that size, then copies the keys animation by
// animation, rescaling them on the way. On success the caller owns the one reference in `built`;
// on a failure it stays null.
HRESULT Rebuild(ID3DXKeyframedAnimationSet* source, const Changes& changes, ID3DXKeyframedAnimationSet** built,
                UINT* mergedKeys) {
  *built = nullptr;
  try {
    std::vector<D3DXKEY_CALLBACK> callbacks(source->GetNumCallbackKeys());
    if (!callbacks.empty()) {
      const HRESULT hr = source->GetCallbackKeys(callbacks.data());
      if (FAILED(hr)) return hr;
    }
    // Callback keys mark moments, not samples of a motion: they are moved with the
    // keys but kept where they land, however close.
    for (D3DXKEY_CALLBACK& key : callbacks) key.Time = static_cast<float>(key.Time * changes.tickScale);

    // Source indices of the animations to keep, gathered first because the new set is created with
    // a fixed number of animations.
    std::vector<UINT> kept;
    for (UINT j = 0; j < source->GetNumAnimations(); ++j) {
      const char* frame = nullptr;
      // An unreadable name reaches `keepAnimation` as null, so the predicate has to accept null.
      if (FAILED(source->GetAnimationNameByIndex(j, &frame))) frame = nullptr;
      if (!changes.keepAnimation || changes.keepAnimation(frame)) kept.push_back(j);
    }

    ID3DXKeyframedAnimationSet* set = nullptr;
    HRESULT hr = D3DXCreateKeyframedAnimationSet(changes.name, changes.ticksPerSecond, changes.playback,
                                                 static_cast<UINT>(kept.size()),
                                                 static_cast<UINT>(callbacks.size()),
                                                 callbacks.empty() ? nullptr : callbacks.data(), &set);
    if (FAILED(hr)) return hr;
    // Creating the set takes no such flag, so it is put on the new set separately.
    if (changes.ticksPerSecondAssumed) ks::d3dx9::SetTicksPerSecondAssumed(set, true);

    std::vector<D3DXKEY_VECTOR3> scales, translations;
    std::vector<D3DXKEY_QUATERNION> rotations;
    for (const UINT j : kept) {
      const char* frame = nullptr;
      source->GetAnimationNameByIndex(j, &frame);
      hr = ReadKeys(source, j, &ID3DXKeyframedAnimationSet::GetNumScaleKeys,
                    &ID3DXKeyframedAnimationSet::GetScaleKeys, &scales);
      if (SUCCEEDED(hr)) {
        hr = ReadKeys(source, j, &ID3DXKeyframedAnimationSet::GetNumRotationKeys,
                      &ID3DXKeyframedAnimationSet::GetRotationKeys, &rotations);
      }
      if (SUCCEEDED(hr)) {
        hr = ReadKeys(source, j, &ID3DXKeyframedAnimationSet::GetNumTranslationKeys,
                      &ID3DXKeyframedAnimationSet::GetTranslationKeys, &translations);
      }
      if (SUCCEEDED(hr)) {
        // Each kind is rescaled on its own: a rotation key and a scale key on the same tick do not
        // displace each other.
        RescaleKeys(scales, changes.tickScale, mergedKeys);
        RescaleKeys(rotations, changes.tickScale, mergedKeys);
        RescaleKeys(translations, changes.tickScale, mergedKeys);
        hr = set->RegisterAnimationSRTKeys(frame, static_cast<UINT>(scales.size()),
                                           static_cast<UINT>(rotations.size()),
                                           static_cast<UINT>(translations.size()), scales.data(), rotations.data(),
                                           translations.data(), nullptr);
      }
      if (FAILED(hr)) {
        // Drops the partly filled set, which has not been handed to the caller yet.
        set->Release();
        return hr;
      }
    }
    *built = set;
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

double LastKeyTickAfterScale(ID3DXKeyframedAnimationSet* set, double scale) {
  // The length is the last key's tick; callback keys may lie beyond it.
  double last = SetLengthInTicks(set);
  // With a length of 100 ticks, a last callback key at 120 and a scale of 0.5 the answer is 60,
  // not 50. If the callback key can't be read, the length alone counts.
  const UINT callbacks = set->GetNumCallbackKeys();
  if (callbacks > 0) {
    D3DXKEY_CALLBACK key{};
    if (SUCCEEDED(set->GetCallbackKey(callbacks - 1, &key))) last = std::max(last, static_cast<double>(key.Time));
  }
  // Stays a double, so a result beyond 32 bits reaches the caller unwrapped.
  return std::round(last * scale);
}

// Works in three steps: make room, take the old sets out, register the new ones. If a registration
// fails, the new ones are taken out again and the old ones return in their former order.
HRESULT ReplaceSets(AnimatedModel& model, const std::vector<ID3DXAnimationSet*>& sets, ID3DXAnimationSet* trackSet) {
  if (model.Controller == nullptr) return D3DERR_INVALIDCALL;
  const UINT wanted = static_cast<UINT>(sets.size());
  // A controller's capacity is fixed when it is created, so more room means a clone with a higher
  // set limit and the other limits unchanged. The clone takes the model's place, so controller
  // pointers read before this call must not be used after it. It also stays in place if a later
  // step fails.
  if (model.Controller->GetMaxNumAnimationSets() < wanted) {
    ID3DXAnimationController* clone = nullptr;
    const HRESULT hr = model.Controller->CloneAnimationController(
        model.Controller->GetMaxNumAnimationOutputs(), wanted, model.Controller->GetMaxNumTracks(),
        model.Controller->GetMaxNumEvents(), &clone);
    if (FAILED(hr)) return hr;
    model.Controller->Release();
    model.Controller = clone;
  }
  ID3DXAnimationController* controller = model.Controller;
  // Holds a reference to each old set, which keeps them alive while they are unregistered and lets
  // the failure path register them again.
  SetList old(model);
  // Read before the sets are unregistered, so that a rollback can put the same set back on the
  // track.
  ID3DXAnimationSet* oldTrack = TrackSet(model);
  for (ID3DXAnimationSet* set : old.sets) controller->UnregisterAnimationSet(set);
  HRESULT hr = S_OK;
  for (ID3DXAnimationSet* set : sets) {
    if (FAILED(hr = controller->RegisterAnimationSet(set))) break;
  }
  if (FAILED(hr)) {
    while (controller->GetNumAnimationSets() > 0) {
      ID3DXAnimationSet* set = nullptr;
      // Index 0 each time, because the remaining sets move down after a removal. Leaving on an
      // error keeps the loop from running forever.
      if (FAILED(controller->GetAnimationSet(0, &set)) || set == nullptr) break;
      controller->UnregisterAnimationSet(set);
      // Gives back the reference that GetAnimationSet added.
      set->Release();
    }
    for (ID3DXAnimationSet* set : old.sets) controller->RegisterAnimationSet(set);
    trackSet = oldTrack;
  }
  // Reached on success and after a rollback alike; `trackSet` then names the new or the former
  // set.
  controller->SetTrackAnimationSet(0, trackSet);
  SafeRelease(oldTrack);
  return hr;
}

ID3DXAnimationSet* TrackSet(AnimatedModel& model) {
  if (model.Controller == nullptr) return nullptr;
  ID3DXAnimationSet* set = nullptr;
  // A track without a set gives null as well, so callers can't tell it from a missing controller.
  if (FAILED(model.Controller->GetTrackAnimationSet(0, &set))) return nullptr;
  return set;
}

}  // namespace set_rebuild

ID3DXKeyframedAnimationSet* KeyframedSetAt(AnimatedModel& model, UINT index) {
  ID3DXAnimationSet* set = model.GetAnimationSet(index);
  ID3DXKeyframedAnimationSet* keyframed = set_rebuild::AsKeyframed(set);
  // The keyframed interface has its own reference, so releasing this one leaves the result valid.
  // The caller releases the result, which is null for a set of another kind.
  if (set != nullptr) set->Release();
  return keyframed;
}
