// The model's operations on its animation controller: sets and tracks, time,
// capacity, callback keys and the release of their data.
#include <algorithm>
#include <memory>
#include <new>

#include <com_object.h>
#include <vector>

#include "animated_model.h"
#include "callback_animation_set.h"

using ks::com::SafeRelease;

// With no controller the count is 0, so a loop over the sets, such as the one in
// ReleaseCallbackData, does nothing.
UINT AnimatedModel::GetNumAnimationSets() {
  return Controller != nullptr ? Controller->GetNumAnimationSets() : 0;
}

// The set comes back with a reference that the caller must release. Null stands both for a missing
// controller and for a failed lookup.
ID3DXAnimationSet* AnimatedModel::GetAnimationSet(UINT index) {
  if (Controller == nullptr) return nullptr;
  ID3DXAnimationSet* set = nullptr;
  if (FAILED(Controller->GetAnimationSet(index, &set))) return nullptr;
  return set;
}

HRESULT AnimatedModel::SetTrackAnimationSet(UINT track, ID3DXAnimationSet* set) {
  if (Controller == nullptr) return D3DERR_INVALIDCALL;
  return Controller->SetTrackAnimationSet(track, set);
}

HRESULT AnimatedModel::SetTrackPosition(UINT track, double position) {
  if (Controller == nullptr) return D3DERR_INVALIDCALL;
  return Controller->SetTrackPosition(track, position);
}

// Frame matrices are refreshed even when there is no controller, so a model without animation
// still follows WorldMatrix. The controller goes first, because the refresh has to see the
// matrices it has just written.
void AnimatedModel::ResetTime(bool update) {
  if (Root == nullptr) return;
  if (Controller != nullptr) Controller->ResetTime();
  if (update) UpdateFrameMatrices(Root, &WorldMatrix);
}

// The handler receives the callback keys passed during this step, while the frame matrices still
// hold the previous pose; they are recomputed only afterwards, and only when update is set.
void AnimatedModel::AdvanceTime(double step, bool update, ID3DXAnimationCallbackHandler* handler) {
  if (Root == nullptr) return;
  if (Controller != nullptr) Controller->AdvanceTime(step, handler);
  if (update) UpdateFrameMatrices(Root, &WorldMatrix);
}

// An argument of 0 keeps the minimum stored earlier. The minimums are stored before the controller
// is looked at, so without one the call still succeeds and just remembers them.
HRESULT AnimatedModel::EnsureControllerCapacity(UINT sets, UINT tracks, UINT outputs, UINT events,
                                                UINT callbackKeys) {
  if (sets > 0) MinAnimationSets = sets;
  if (tracks > 0) MinTracks = tracks;
  if (outputs > 0) MinAnimationOutputs = outputs;
  if (events > 0) MinEvents = events;
  if (callbackKeys > 0) CallbackKeyCapacity = callbackKeys;
  if (Controller == nullptr) return S_OK;

  const UINT presentOutputs = Controller->GetMaxNumAnimationOutputs();
  const UINT presentSets = Controller->GetMaxNumAnimationSets();
  const UINT presentTracks = Controller->GetMaxNumTracks();
  const UINT presentEvents = Controller->GetMaxNumEvents();
  // The comparison uses the stored minimums, not the arguments, so a minimum recorded while there
  // was no controller takes effect on a later call.
  if (presentOutputs >= MinAnimationOutputs && presentSets >= MinAnimationSets && presentTracks >= MinTracks &&
      presentEvents >= MinEvents) {
    return S_OK;
  }
  ID3DXAnimationController* clone = nullptr;
  // A controller's limits are fixed when it is created, so growing means cloning. Taking the
  // larger of both numbers keeps a limit from shrinking: with 4 sets and 2 tracks present and
  // minimums of 8 and 1, the clone gets 8 sets and 2 tracks.
  const HRESULT hr = Controller->CloneAnimationController(
      std::max(presentOutputs, MinAnimationOutputs), std::max(presentSets, MinAnimationSets),
      std::max(presentTracks, MinTracks), std::max(presentEvents, MinEvents), &clone);
  if (FAILED(hr)) return hr;
  // The old controller is let go only once the clone exists, so a failed clone leaves the model as
  // it was. A controller pointer fetched before this call must not be used afterwards.
  Controller->Release();
  Controller = clone;
  return S_OK;
}

// Moves the sets from the controller into a new array that holds one reference to each. A
// successful call must be followed by PutSetsBack, which registers them again and frees the array;
// on failure there is nothing to put back.
HRESULT AnimatedModel::TakeSetsOut(ID3DXAnimationSet*** sets, UINT* count) {
  *sets = nullptr;
  *count = 0;
  const UINT n = GetNumAnimationSets();
  if (n == 0) return D3DERR_INVALIDCALL;
  auto* taken = new (std::nothrow) ID3DXAnimationSet*[n];
  if (taken == nullptr) return E_OUTOFMEMORY;
  UINT got = 0;
  for (UINT i = 0; i < n; ++i) {
    // Index 0 is read each time because unregistering moves the remaining sets down. With three
    // sets, counting up would skip the second one.
    ID3DXAnimationSet* set = GetAnimationSet(0);
    if (set == nullptr) break;
    // The reference from GetAnimationSet passes to the array and keeps the set alive once the
    // controller has dropped it.
    taken[got++] = set;
    Controller->UnregisterAnimationSet(set);
  }
  *sets = taken;
  *count = got;
  return S_OK;
}

// Takes over both the array and its references; the caller must use neither afterwards.
void AnimatedModel::PutSetsBack(ID3DXAnimationSet** sets, UINT count) {
  for (UINT i = 0; i < count; ++i) Controller->RegisterAnimationSet(sets[i]);
  // Registration gives the controller its own reference, so the array's can go now, but not
  // before.
  for (UINT i = 0; i < count; ++i) SafeRelease(sets[i]);
  delete[] sets;
  // Track 0 is given the first set again, as the sets it could play were unregistered in between.
  // The other tracks are not assigned here.
  if (ID3DXAnimationSet* first = GetAnimationSet(0)) {
    Controller->SetTrackAnimationSet(0, first);
    first->Release();
  }
}

namespace {

// Releases the data of callback keys that did not make it into a set: the model owns
// one reference to each, and nothing else would give it back.
void ReleaseKeyData(D3DXKEY_CALLBACK* keys, UINT count) {
  for (UINT i = 0; i < count; ++i) {
    void* data = keys[i].pCallbackData;
    // The data must be a COM object stored as an IUnknown pointer. Two keys that share one object
    // need two references, since each key gives one back.
    if (data != nullptr) static_cast<IUnknown*>(data)->Release();
  }
}

// The animation j of `source` registered on `target`; false when a read or the
// registration fails.
bool CopyAnimation(ID3DXKeyframedAnimationSet* source, UINT j, ID3DXKeyframedAnimationSet* target) {
  const char* name = nullptr;
  if (FAILED(source->GetAnimationNameByIndex(j, &name))) return false;
  const UINT scaleCount = source->GetNumScaleKeys(j);
  const UINT rotationCount = source->GetNumRotationKeys(j);
  const UINT translationCount = source->GetNumTranslationKeys(j);
  std::unique_ptr<D3DXKEY_VECTOR3[]> scales(scaleCount > 0 ? new (std::nothrow) D3DXKEY_VECTOR3[scaleCount] : nullptr);
  std::unique_ptr<D3DXKEY_QUATERNION[]> rotations(
      rotationCount > 0 ? new (std::nothrow) D3DXKEY_QUATERNION[rotationCount] : nullptr);
  std::unique_ptr<D3DXKEY_VECTOR3[]> translations(
      translationCount > 0 ? new (std::nothrow) D3DXKEY_VECTOR3[translationCount] : nullptr);
  // A null array is fine for a count of 0 and means a failed allocation otherwise, which is why
  // each count is tested along with its pointer.
  if ((scaleCount > 0 && !scales) || (rotationCount > 0 && !rotations) || (translationCount > 0 && !translations)) {
    return false;
  }
  if (scaleCount > 0 && FAILED(source->GetScaleKeys(j, scales.get()))) return false;
  if (rotationCount > 0 && FAILED(source->GetRotationKeys(j, rotations.get()))) return false;
  if (translationCount > 0 && FAILED(source->GetTranslationKeys(j, translations.get()))) return false;
  return SUCCEEDED(target->RegisterAnimationSRTKeys(name, scaleCount, rotationCount, translationCount, scales.get(),
                                                    rotations.get(), translations.get(), nullptr));
}

}  // namespace

// Callback keys are handed over when a keyframed set is created, so a set that gains keys is
// rebuilt: the callback fills the buffer, a new set is created with those keys, and the animations
// are copied across. A set that is not keyframed, gets no keys or fails to rebuild goes back
// unchanged.
HRESULT AnimatedModel::AddCallbackKeys() {
  if (Controller == nullptr || GetNumAnimationSets() == 0) return D3DERR_INVALIDCALL;
  const CallbackKeysCallback callback = GetCallbackKeysCallback();
  // Allocated before the sets are taken out, so running out of memory here leaves them registered.
  std::unique_ptr<D3DXKEY_CALLBACK[]> keys(new (std::nothrow) D3DXKEY_CALLBACK[CallbackKeyCapacity]);
  if (!keys) return E_OUTOFMEMORY;
  ID3DXAnimationSet** sets = nullptr;
  UINT count = 0;
  const HRESULT hr = TakeSetsOut(&sets, &count);
  if (FAILED(hr)) return hr;

  for (UINT i = 0; i < count && callback != nullptr; ++i) {
    void* found = nullptr;
    if (FAILED(sets[i]->QueryInterface(IID_ID3DXKeyframedAnimationSet, &found)) || found == nullptr) continue;
    auto* keyframed = static_cast<ID3DXKeyframedAnimationSet*>(found);
    UINT n = callback(Callbacks[kCallbackKeysCallbackSlot].Context, FileName, keyframed, keys.get());
    // Never read beyond the buffer the callback was given.
    n = std::min(n, CallbackKeyCapacity);
    if (n > 0) {
      ID3DXKeyframedAnimationSet* rebuilt = nullptr;
      // Name, tick rate and playback type are carried over, so the key times, which are in ticks,
      // keep their meaning in the new set.
      if (FAILED(D3DXCreateKeyframedAnimationSet(keyframed->GetName(), keyframed->GetSourceTicksPerSecond(),
                                                 keyframed->GetPlaybackType(), keyframed->GetNumAnimations(), n,
                                                 keys.get(), &rebuilt))) {
        ReleaseKeyData(keys.get(), n);
      } else {
        bool complete = true;
        const UINT animations = keyframed->GetNumAnimations();
        for (UINT j = 0; j < animations && complete; ++j) complete = CopyAnimation(keyframed, j, rebuilt);
        if (complete) {
          // The array's reference moves to the new set. The old one stays valid until the end of
          // the pass through the reference held by keyframed.
          sets[i]->Release();
          sets[i] = rebuilt;
        } else {
          // Releasing the half-built set does not release the key data, which it holds as plain
          // pointers, so that is given back separately.
          rebuilt->Release();
          ReleaseKeyData(keys.get(), n);
        }
      }
    }
    keyframed->Release();
  }
  PutSetsBack(sets, count);
  return S_OK;
}

// Gives back the one reference the model owns for each callback key, by one of three routes
// depending on the kind of set.
void AnimatedModel::ReleaseCallbackData() {
  const UINT count = GetNumAnimationSets();
  for (UINT i = 0; i < count; ++i) {
    ID3DXAnimationSet* set = GetAnimationSet(i);
    if (set == nullptr) continue;
    // Sets whose keys can be read are walked key by key, so that two keys at the
    // same position each give their data back, and each key is cleared once its data
    // is released; any other set is walked through its callback search, which visits
    // every position of the first period once.
    std::vector<D3DXKEY_CALLBACK> keys;
    void* found = nullptr;
    if (SUCCEEDED(set->QueryInterface(IID_ID3DXKeyframedAnimationSet, &found)) && found != nullptr) {
      auto* keyframed = static_cast<ID3DXKeyframedAnimationSet*>(found);
      keys.resize(keyframed->GetNumCallbackKeys());
      // After a failed read the contents are unknown, so the list is emptied and no pointer from
      // it is released.
      if (!keys.empty() && FAILED(keyframed->GetCallbackKeys(keys.data()))) keys.clear();
      for (UINT k = 0; k < keys.size(); ++k) {
        if (keys[k].pCallbackData == nullptr) continue;
        static_cast<IUnknown*>(keys[k].pCallbackData)->Release();
        // The key must not point at the released object any more: whoever still
        // holds the set, or a second release, would use it.
        D3DXKEY_CALLBACK cleared = {keys[k].Time, nullptr};
        keyframed->SetCallbackKey(k, &cleared);
      }
      keyframed->Release();
    } else if (SUCCEEDED(set->QueryInterface(IID_CallbackAnimationSet, &found)) && found != nullptr) {
      // The model's own set exposes its key array, so the data is released and cleared in place
      // without any search.
      auto* own = static_cast<CallbackAnimationSet*>(static_cast<ID3DXAnimationSet*>(found));
      for (UINT k = 0; k < own->CallbackKeyCount; ++k) {
        if (own->CallbackKeys[k].pCallbackData != nullptr) {
          static_cast<IUnknown*>(own->CallbackKeys[k].pCallbackData)->Release();
          own->CallbackKeys[k].pCallbackData = nullptr;
        }
      }
      own->Release();
    } else {
      const double period = set->GetPeriod();
      double position = 0.0;
      void* data = nullptr;
      HRESULT hr = set->GetCallback(0.0, 0, &position, &data);
      // The search runs on into the next period, so reaching the period ends the walk. With a
      // period of 2 and keys at 0.5 and 1.5, the third search gives 2.5 and the loop stops before
      // releasing the first key's data twice.
      while (SUCCEEDED(hr) && position < period) {
        if (data != nullptr) static_cast<IUnknown*>(data)->Release();
        const double from = position;
        hr = set->GetCallback(from, D3DXCALLBACK_SEARCH_EXCLUDING_INITIAL_POSITION, &position, &data);
        // A search that does not move forward would never end.
        if (SUCCEEDED(hr) && !(position > from)) break;
      }
    }
    set->Release();
  }
}

// Conversion is done set by set, and one that cannot be converted goes back beside the converted
// ones, so S_OK does not mean that all of them changed.
HRESULT AnimatedModel::ConvertToCallbackSets() {
  if (Controller == nullptr || GetNumAnimationSets() == 0) return D3DERR_INVALIDCALL;
  ID3DXAnimationSet** sets = nullptr;
  UINT count = 0;
  const HRESULT hr = TakeSetsOut(&sets, &count);
  if (FAILED(hr)) return hr;
  for (UINT i = 0; i < count; ++i) {
    CallbackAnimationSet* converted = nullptr;
    try {
      converted = new CallbackAnimationSet(sets[i]);
    } catch (HRESULT) {
      continue;  // not keyframed, or out of memory: the set stays as it is
    } catch (const std::bad_alloc&) {
      continue;
    }
    // The converted set has copied what it needs, so the source can go. The callback data pointers
    // were copied without a new reference; the one reference per key now belongs with the
    // converted set.
    sets[i]->Release();
    sets[i] = converted;
  }
  PutSetsBack(sets, count);
  return S_OK;
}
