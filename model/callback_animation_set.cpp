/*
 * Copies a keyframed animation set into arrays of its own and then answers pose and callback
 * queries from them without the source. The constructor reads names, callback keys and the three
 * key channels of each animation, and throws an HRESULT if a step fails. GetSRT blends
 * neighbouring keys and remembers where it stopped in each channel, so playing forwards does not
 * search from the start again; it therefore changes state and must not run on one set from two
 * threads at once. GetCallback searches the callback keys in either direction, wrapping round the
 * period. Key times are in ticks, while positions passed in and out are in seconds.
 */
#include "callback_animation_set.h"

#include <cmath>
#include <cstring>
#include <new>

namespace {

// Null comes back both for a null name and for a failed allocation, so callers test the source
// name first to tell the two apart.
char* CopyName(const char* name) {
  if (name == nullptr) return nullptr;
  const size_t length = std::strlen(name);
  char* copy = new (std::nothrow) char[length + 1];
  if (copy != nullptr) std::memcpy(copy, name, length + 1);
  return copy;
}

// A count of 0 gives null without an error; a failed allocation throws, so callers need no check
// of their own.
template <class T>
T* AllocateKeys(UINT count) {
  if (count == 0) return nullptr;
  T* keys = new (std::nothrow) T[count];
  if (keys == nullptr) throw E_OUTOFMEMORY;
  return keys;
}

void Check(HRESULT hr) {
  if (FAILED(hr)) throw hr;
}

// Position of `t` (ticks) among the key times: the first interval k (from `start`)
// with key k <= t <= key k+1, and the blend factor in it. Before the first key the
// first key's value applies, after the last the last key's; both come back with
// `found` false and `k` naming the key to use.
template <class Key>
bool FindInterval(const Key* keys, UINT count, UINT start, double t, UINT* k, float* s) {
  if (t < static_cast<double>(keys[0].Time)) {
    *k = 0;
    return false;
  }
  // The search starts at the interval found last time, which is right only while t does not go
  // backwards; GetSRT resets the start when it does.
  for (UINT i = start; i + 1 < count; ++i) {
    const double t0 = keys[i].Time;
    const double t1 = keys[i + 1].Time;
    // With keys at 10 and 20 ticks, t = 15 gives s = 0.5. A t exactly on a shared key matches the
    // earlier interval with s = 1, which yields the same value. Two keys at the same time would
    // divide by zero, so s is then 0.
    if (t0 <= t && t <= t1) {
      *k = i;
      *s = t1 > t0 ? static_cast<float>((t - t0) / (t1 - t0)) : 0.0f;
      return true;
    }
  }
  *k = count - 1;
  return false;
}

// Rotation keys hold the rotation with x, y and z negated.
D3DXQUATERNION Conjugated(const D3DXQUATERNION& q) { return D3DXQUATERNION(-q.x, -q.y, -q.z, q.w); }

}  // namespace

// Copies the source through its keyframed interface and keeps no reference to it. Callback data
// pointers are copied as they are, without AddRef, so the source and the copy must not both give
// the data back.
CallbackAnimationSet::CallbackAnimationSet(ID3DXAnimationSet* source) {
  if (source == nullptr) throw D3DERR_INVALIDCALL;
  void* found = nullptr;
  HRESULT hr = source->QueryInterface(IID_ID3DXKeyframedAnimationSet, &found);
  if (FAILED(hr) || found == nullptr) throw FAILED(hr) ? hr : E_NOINTERFACE;
  auto* keyframed = static_cast<ID3DXKeyframedAnimationSet*>(found);
  try {
    if (keyframed->GetName() != nullptr) {
      Name = CopyName(keyframed->GetName());
      if (Name == nullptr) throw E_OUTOFMEMORY;
    }
    Period = keyframed->GetPeriod();
    TicksPerSecond = keyframed->GetSourceTicksPerSecond();

    const UINT callbackCount = keyframed->GetNumCallbackKeys();
    CallbackKeys = AllocateKeys<D3DXKEY_CALLBACK>(callbackCount);
    CallbackKeyCount = callbackCount;
    if (callbackCount > 0) Check(keyframed->GetCallbackKeys(CallbackKeys));

    const UINT animationCount = keyframed->GetNumAnimations();
    if (animationCount > 0) {
      // The trailing parentheses zero the records, so Free can delete the pointers of one that was
      // never filled.
      Animations = new (std::nothrow) AnimationKeys[animationCount]();
      if (Animations == nullptr) throw E_OUTOFMEMORY;
      // Set before the records are filled, so that Free reaches those already done if a later read
      // throws.
      AnimationCount = animationCount;
      for (UINT j = 0; j < animationCount; ++j) {
        AnimationKeys& record = Animations[j];
        const char* animationName = nullptr;
        Check(keyframed->GetAnimationNameByIndex(j, &animationName));
        if (animationName != nullptr) {
          record.Name = CopyName(animationName);
          if (record.Name == nullptr) throw E_OUTOFMEMORY;
        }
        record.TicksPerSecond = TicksPerSecond;
        const UINT scales = keyframed->GetNumScaleKeys(j);
        const UINT rotations = keyframed->GetNumRotationKeys(j);
        const UINT translations = keyframed->GetNumTranslationKeys(j);
        record.ScaleKeys = AllocateKeys<D3DXKEY_VECTOR3>(scales);
        record.ScaleKeyCount = scales;
        record.RotationKeys = AllocateKeys<D3DXKEY_QUATERNION>(rotations);
        record.RotationKeyCount = rotations;
        record.TranslationKeys = AllocateKeys<D3DXKEY_VECTOR3>(translations);
        record.TranslationKeyCount = translations;
        if (scales > 0) Check(keyframed->GetScaleKeys(j, record.ScaleKeys));
        if (rotations > 0) Check(keyframed->GetRotationKeys(j, record.RotationKeys));
        if (translations > 0) Check(keyframed->GetTranslationKeys(j, record.TranslationKeys));
      }
    }
  } catch (HRESULT) {
    keyframed->Release();
    // The destructor does not run for an object whose constructor throws, so the arrays have to be
    // freed here.
    Free();
    throw;
  }
  keyframed->Release();
}

CallbackAnimationSet::~CallbackAnimationSet() { Free(); }

// Works on a partly built set as well, since deleting null does nothing. The callback data behind
// the keys is not released here; AnimatedModel::ReleaseCallbackData does that.
void CallbackAnimationSet::Free() {
  for (UINT j = 0; j < AnimationCount; ++j) {
    delete[] Animations[j].Name;
    delete[] Animations[j].ScaleKeys;
    delete[] Animations[j].RotationKeys;
    delete[] Animations[j].TranslationKeys;
  }
  delete[] Animations;
  Animations = nullptr;
  AnimationCount = 0;
  delete[] CallbackKeys;
  CallbackKeys = nullptr;
  CallbackKeyCount = 0;
  delete[] Name;
  Name = nullptr;
}

// IID_CallbackAnimationSet is what ReleaseCallbackData asks for to reach the key array directly.
bool CallbackAnimationSet::SupportsInterface(REFIID iid) const {
  return iid == IID_ID3DXAnimationSet || iid == IID_CallbackAnimationSet;
}

DOUBLE CallbackAnimationSet::GetPeriodicPosition(DOUBLE position) {
  // A set without a period (no keys) has only one position.
  if (!(Period > 0.0)) return 0.0;
  // The remainder takes the sign of the position, so a negative one is shifted up: with a period
  // of 2, position -0.5 gives 1.5 and 5 gives 1.
  double r = std::fmod(position, Period);
  if (r < 0.0) r += Period;
  return r;
}

HRESULT CallbackAnimationSet::GetAnimationNameByIndex(UINT index, LPCSTR* name) {
  if (name == nullptr || index >= AnimationCount) return D3DERR_INVALIDCALL;
  *name = Animations[index].Name;
  return S_OK;
}

HRESULT CallbackAnimationSet::GetAnimationIndexByName(LPCSTR name, UINT* index) {
  if (name == nullptr || index == nullptr) return D3DERR_INVALIDCALL;
  for (UINT j = 0; j < AnimationCount; ++j) {
    if (Animations[j].Name != nullptr && std::strcmp(Animations[j].Name, name) == 0) {
      *index = j;
      return S_OK;
    }
  }
  return D3DERR_NOTFOUND;
}

// Starts from scale 1, no rotation and no translation, so a channel without keys leaves its
// default in place. The position is used as given and not wrapped into the period.
HRESULT CallbackAnimationSet::GetSRT(DOUBLE position, UINT animation, D3DXVECTOR3* scale, D3DXQUATERNION* rotation,
                                     D3DXVECTOR3* translation) {
  if (animation >= AnimationCount) return D3DERR_INVALIDCALL;
  if (scale == nullptr || rotation == nullptr || translation == nullptr) return D3DERR_INVALIDCALL;
  AnimationKeys& record = Animations[animation];
  *scale = D3DXVECTOR3(1.0f, 1.0f, 1.0f);
  *rotation = D3DXQUATERNION(0.0f, 0.0f, 0.0f, 1.0f);
  *translation = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
  // Going backwards, as after a loop or a rewind, makes the remembered intervals useless, because
  // the search only moves forward from them.
  if (position < record.LastPosition) {
    record.LastScaleKey = 0;
    record.LastRotationKey = 0;
    record.LastTranslationKey = 0;
  }
  record.LastPosition = position;
  const double t = position * record.TicksPerSecond;

  UINT k = 0;
  float s = 0.0f;
  if (record.ScaleKeyCount > 0) {
    const D3DXKEY_VECTOR3* keys = record.ScaleKeys;
    // A true result guarantees that key k + 1 exists. On false, k names the first or last key,
    // whose value is held without blending.
    if (FindInterval(keys, record.ScaleKeyCount, record.LastScaleKey, t, &k, &s)) {
      *scale = keys[k].Value + s * (keys[k + 1].Value - keys[k].Value);
    } else {
      *scale = keys[k].Value;
    }
    record.LastScaleKey = k;
  }
  if (record.RotationKeyCount > 0) {
    const D3DXKEY_QUATERNION* keys = record.RotationKeys;
    if (FindInterval(keys, record.RotationKeyCount, record.LastRotationKey, t, &k, &s)) {
      // Both ends are conjugated before the slerp, so the blend runs between the actual rotations.
      const D3DXQUATERNION from = Conjugated(keys[k].Value);
      const D3DXQUATERNION to = Conjugated(keys[k + 1].Value);
      D3DXQuaternionSlerp(rotation, &from, &to, s);
    } else {
      *rotation = Conjugated(keys[k].Value);
    }
    record.LastRotationKey = k;
  }
  if (record.TranslationKeyCount > 0) {
    const D3DXKEY_VECTOR3* keys = record.TranslationKeys;
    if (FindInterval(keys, record.TranslationKeyCount, record.LastTranslationKey, t, &k, &s)) {
      *translation = keys[k].Value + s * (keys[k + 1].Value - keys[k].Value);
    } else {
      *translation = keys[k].Value;
    }
    record.LastTranslationKey = k;
  }
  return S_OK;
}

// Finds the nearest callback key at or after the position, or at or before it with the BEHIND
// flag. The EXCLUDING flag passes over a key exactly at the position. Either output pointer may be
// null.
HRESULT CallbackAnimationSet::GetCallback(DOUBLE position, DWORD flags, DOUBLE* callbackPosition,
                                          LPVOID* callbackData) {
  if (CallbackKeyCount == 0) return D3DERR_NOTFOUND;
  // Without a period every key lies in the one and only period that starts at 0.
  const bool periodic = Period > 0.0;
  const double r = periodic ? std::fmod(position, Period) : position;
  const double rt = r * TicksPerSecond;
  // The tick at which the current period starts. With a period of 2 seconds, 10 ticks per second
  // and position 5, r is 1, rt is 10, base is 40 and p is 20.
  double base = position * TicksPerSecond - rt;
  const double p = periodic ? Period * TicksPerSecond : 0.0;
  const bool excluding = (flags & D3DXCALLBACK_SEARCH_EXCLUDING_INITIAL_POSITION) != 0;
  const UINT last = CallbackKeyCount - 1;

  UINT k = 0;
  if ((flags & D3DXCALLBACK_SEARCH_BEHIND_INITIAL_POSITION) == 0) {
    bool found = false;
    for (UINT i = 0; i < CallbackKeyCount; ++i) {
      if (static_cast<double>(CallbackKeys[i].Time) >= rt) {
        k = i;
        found = true;
        break;
      }
    }
    // No key is left in this period, so the first key of the next one is taken. Continuing the
    // example with a single key at tick 5: base becomes 60 and the result is 65 / 10 = 6.5
    // seconds.
    if (!found) {
      k = 0;
      base += p;
    }
    // Stepping off the last key wraps to the first and moves base on by a period, so a set with
    // one key finds that same key one period later.
    if (excluding && static_cast<double>(CallbackKeys[k].Time) == rt) {
      if (k == last) {
        k = 0;
        base += p;
      } else {
        ++k;
      }
    }
  } else {
    // The mirror image of the forward search: it runs from the last key down, and wrapping takes
    // the last key of the period before, hence the subtraction of p.
    bool found = false;
    for (UINT i = CallbackKeyCount; i-- > 0;) {
      if (static_cast<double>(CallbackKeys[i].Time) <= rt) {
        k = i;
        found = true;
        break;
      }
    }
    if (!found) {
      k = last;
      base -= p;
    }
    if (excluding && static_cast<double>(CallbackKeys[k].Time) == rt) {
      if (k == 0) {
        k = last;
        base -= p;
      } else {
        --k;
      }
    }
  }
  // Adding base turns the key's tick within the period back into a position on the caller's
  // unwrapped time line.
  if (callbackPosition != nullptr) *callbackPosition = (CallbackKeys[k].Time + base) / TicksPerSecond;
  if (callbackData != nullptr) *callbackData = CallbackKeys[k].pCallbackData;
  return S_OK;
}
