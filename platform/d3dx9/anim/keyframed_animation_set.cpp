// The keyframed animation set: animations of scale, rotation and translation
// keys (times in ticks, ascending), a playback type and callback keys.
//
// Sampling resumes the key search where the previous sample of the same
// animation and kind ended, so playing forward costs a comparison or two per
// kind; any other jump falls back to a binary search.

#include <algorithm>
#include <cmath>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <com_object.h>
#include <d3dx9anim.h>

#include "anim_internal.h"

namespace ks::d3dx9::anim {
namespace {

// Keys of one kind of one animation, with the intervals the last samples found.
// Two cursors are kept so that one set played on two tracks at once (a blend of
// a set with itself, or a cross-fade) still resumes each track's search.
template <class Key>
struct KeyTrack {
  // Held in ascending Time order: KeysInOrder checks an array before it is stored and FitsAt
  // checks a replacement, since the search in Find and the use of back() as the latest time depend
  // on it.
  std::vector<Key> keys;
  size_t cursor[2] = {0, 0};  // index of the key that starts an interval found lately
  unsigned recent = 0;        // the cursor that found the last interval

  // Index k of the interval [keys[k], keys[k+1]) holding tick t, for
  // keys[0].Time <= t < keys.back().Time.
  size_t Find(double t) {
    // The last key starts no interval, so valid results run from 0 to last - 1 and keys[k + 1]
    // exists for each.
    const size_t last = keys.size() - 1;
    for (unsigned attempt = 0; attempt < 2; ++attempt) {
      // The cursor that succeeded last is tried first, then the other one, because recent ^ 1
      // flips between 0 and 1.
      const unsigned slot = recent ^ attempt;
      size_t k = cursor[slot] < last ? cursor[slot] : 0;
      // The walk below only moves forward, so a cursor whose key lies after t cannot reach the
      // interval. This test also covers a key whose time was changed after the cursor was stored.
      if (!(keys[k].Time <= t)) continue;
      // Forward playback: the same interval or one of the next two.
      for (int step = 0; step < 3 && k < last; ++step, ++k) {
        // Strict comparison steps over intervals of zero length. With times 0, 10, 10, 20 and t =
        // 10, k goes 0, 1, 2 and stops at 2, the same answer the binary search gives, so the later
        // of two equal keys takes effect.
        if (t < keys[k + 1].Time) {
          recent = slot;
          return cursor[slot] = k;
        }
      }
    }
    // Finds the first key later than t. The precondition puts it after keys[0] and no further than
    // the last key, so subtracting 1 below stays within 0 to last - 1.
    const auto after = std::upper_bound(keys.begin(), keys.end(), t,
                                        [](double tick, const Key& key) { return tick < key.Time; });
    // A jump: the cursor used less lately follows it.
    recent ^= 1;
    // Storing the result in the other cursor leaves the first track's place intact: with two
    // tracks near ticks 100 and 900, each ends up with a cursor of its own instead of both
    // overwriting one.
    return cursor[recent] = static_cast<size_t>(after - keys.begin()) - 1;
  }

  // Needed when keys are removed, because the stored indices then refer to different keys. recent
  // may keep its value, as both cursors are equal afterwards.
  void ResetCursors() { cursor[0] = cursor[1] = 0; }

  // Interpolation weight of tick t in interval k.
  float Weight(size_t k, double t) const {
    // Find returns only intervals whose end is later than their start, so the divisor is positive.
    // The arithmetic is done in double and narrowed last: keys at 10 and 20 with t = 12.5 give
    // 0.25.
    return static_cast<float>((t - keys[k].Time) / (static_cast<double>(keys[k + 1].Time) - keys[k].Time));
  }
};

// Takes the track by non-const reference because Find moves its cursors. The identity value stands
// in for a kind that has no keys: ones for scale, zeros for translation.
D3DXVECTOR3 SampleVector(KeyTrack<D3DXKEY_VECTOR3>& track, double t, const D3DXVECTOR3& identity) {
  const auto& keys = track.keys;
  if (keys.empty()) return identity;
  // The first value holds before the track begins and the last value holds after it ends. Find has
  // no interval for ticks outside that range, so both tests must come before it.
  if (t <= keys.front().Time) return keys.front().Value;
  if (t >= keys.back().Time) return keys.back().Value;
  const size_t k = track.Find(t);
  return Lerp(keys[k].Value, keys[k + 1].Value, track.Weight(k, t));
}

// Follows the same steps as SampleVector. Each key value returned or blended passes through
// KeyRotation first, so the held ends agree with the interpolated stretch between them.
D3DXQUATERNION SampleRotation(KeyTrack<D3DXKEY_QUATERNION>& track, double t) {
  const auto& keys = track.keys;
  if (keys.empty()) return D3DXQUATERNION(0.0f, 0.0f, 0.0f, 1.0f);
  if (t <= keys.front().Time) return KeyRotation(keys.front().Value);
  if (t >= keys.back().Time) return KeyRotation(keys.back().Value);
  const size_t k = track.Find(t);
  const D3DXQUATERNION a = KeyRotation(keys[k].Value);
  const D3DXQUATERNION b = KeyRotation(keys[k + 1].Value);
  D3DXQUATERNION out;
  D3DXQuaternionSlerp(&out, &a, &b, track.Weight(k, t));  // takes the short arc
  return out;
}

// The three kinds are independent: each has its own key count, times and cursors, and any of them
// may be empty.
struct Animation {
  std::string name;
  KeyTrack<D3DXKEY_VECTOR3> scale;
  KeyTrack<D3DXKEY_QUATERNION> rotation;
  KeyTrack<D3DXKEY_VECTOR3> translation;
};

// True if the key times are finite, not negative and ascending (equal neighbours allowed).
template <class Key>
bool KeysInOrder(const Key* keys, size_t count) {
  // With a count of zero nothing is read, so a null array is accepted then; callers reject null
  // with a nonzero count beforehand.
  for (size_t i = 0; i < count; ++i) {
    // NaN has to be refused explicitly, since it compares false with everything and would pass the
    // order test below.
    if (!std::isfinite(keys[i].Time) || keys[i].Time < 0.0f) return false;
    if (i > 0 && keys[i].Time < keys[i - 1].Time) return false;
  }
  return true;
}

// True if key may replace keys[index] without breaking the order.
template <class Key>
bool FitsAt(const std::vector<Key>& keys, size_t index, const Key& key) {
  // Only the neighbours matter, not the key being replaced: with times 0, 10, 20, index 1 accepts
  // any time from 0 to 20, both included. The first key is bounded below by zero alone, and the
  // last has no upper bound but being finite.
  if (!std::isfinite(key.Time) || key.Time < 0.0f) return false;
  if (index > 0 && key.Time < keys[index - 1].Time) return false;
  if (index + 1 < keys.size() && keys[index + 1].Time < key.Time) return false;
  return true;
}

// No buffer size is passed, so out must have room for the number of keys the matching count method
// reports. A null out fails even when there are no keys.
template <class Key>
HRESULT CopyKeysOut(const std::vector<Key>& keys, Key* out) {
  if (out == nullptr) return kInvalidCall;
  std::copy(keys.begin(), keys.end(), out);
  return S_OK;
}

// The index test also rejects any request on an empty list. On failure out is left untouched.
template <class Key>
HRESULT CopyKeyOut(const std::vector<Key>& keys, UINT index, Key* out) {
  if (out == nullptr || index >= keys.size()) return kInvalidCall;
  *out = keys[index];
  return S_OK;
}

// Key times and the period are stored in ticks, while positions passed in and out are in seconds;
// ticks_per_second_ converts between them. Changes to scale, rotation or translation keys must end
// in UpdatePeriod, because GetPeriod, GetPeriodicPosition and GetCallback use the stored period.
// Animations are addressed by their position in animations_.
class KeyframedAnimationSet final : public com::ComObject<ID3DXKeyframedAnimationSet> {
 public:
  // Checks nothing itself: D3DXCreateKeyframedAnimationSet has already made sure that the rate is
  // positive and finite, the playback type known and the callback keys in order.
  KeyframedAnimationSet(LPCSTR name, double ticks_per_second, D3DXPLAYBACK_TYPE playback, UINT animation_capacity,
                        const D3DXKEY_CALLBACK* callback_keys, UINT callback_key_count)
      : ticks_per_second_(ticks_per_second),
        playback_(playback),
        animation_capacity_(animation_capacity),
        callback_keys_(callback_keys, callback_keys + callback_key_count) {
    // A null name stays distinct from an empty one, so GetName can return null for a set created
    // without a name.
    if (name != nullptr) name_ = name;
  }

  // ID3DXAnimationSet

  LPCSTR GetName() override { return name_ ? name_->c_str() : nullptr; }
  // In seconds: a last key at tick 60 with 30 ticks per second gives 2.0. Without any keys the
  // period is 0.
  DOUBLE GetPeriod() override { return period_ticks_ / ticks_per_second_; }

  // Folds any position in seconds into the range of one period, according to the playback type.
  // GetSRT does not do this itself, so the caller is expected to pass it the result.
  DOUBLE GetPeriodicPosition(DOUBLE position) override {
    const double period = GetPeriod();
    // A zero period would make fmod return NaN, as would an infinite position, so both give 0.
    // Writing the test as !(period > 0.0) catches NaN as well.
    if (!(period > 0.0) || !std::isfinite(position)) return 0.0;
    switch (playback_) {
      case D3DXPLAY_ONCE:
        return std::clamp(position, 0.0, period);
      case D3DXPLAY_PINGPONG: {
        // One full cycle is there and back, hence twice the period. With a period of 2, position 3
        // is on the way back and gives 4 - 3 = 1; position -1 is first lifted to 3 and also gives
        // 1.
        double r = std::fmod(position, 2.0 * period);
        if (r < 0.0) r += 2.0 * period;
        return r > period ? 2.0 * period - r : r;
      }
      default: {
        double r = std::fmod(position, period);
        // fmod keeps the sign of the position, so negative results are moved up by one period:
        // with a period of 2, -0.5 becomes 1.5. Position 2.0 itself wraps to 0, the start.
        if (r < 0.0) r += period;
        return r;
      }
    }
  }

  UINT GetNumAnimations() override { return static_cast<UINT>(animations_.size()); }

  // The returned pointer refers to the string inside animations_, so it should not be kept across
  // registering or unregistering animations, which can move or destroy that string.
  HRESULT GetAnimationNameByIndex(UINT index, LPCSTR* name) override {
    if (name == nullptr || index >= animations_.size()) return kInvalidCall;
    *name = animations_[index].name.c_str();
    return S_OK;
  }

  HRESULT GetAnimationIndexByName(LPCSTR name, UINT* index) override {
    if (name == nullptr || index == nullptr) return kInvalidCall;
    for (size_t i = 0; i < animations_.size(); ++i) {
      // An exact, case-sensitive comparison. Registration does not refuse a name already in use,
      // so the lowest index wins among duplicates.
      if (animations_[i].name == name) {
        *index = static_cast<UINT>(i);
        return S_OK;
      }
    }
    return kNotFound;
  }

  HRESULT GetSRT(DOUBLE periodic_position, UINT animation, D3DXVECTOR3* scale, D3DXQUATERNION* rotation,
                 D3DXVECTOR3* translation) override {
    if (animation >= animations_.size() || scale == nullptr || rotation == nullptr || translation == nullptr) {
      return kInvalidCall;
    }
    Animation& a = animations_[animation];
    // Keys are in ticks, so the position in seconds is converted once for all three kinds. It is
    // not wrapped here: a position past the end gets the last key values.
    const double tick = periodic_position * ticks_per_second_;
    *scale = SampleVector(a.scale, tick, D3DXVECTOR3(1.0f, 1.0f, 1.0f));
    *rotation = SampleRotation(a.rotation, tick);
    *translation = SampleVector(a.translation, tick, D3DXVECTOR3(0.0f, 0.0f, 0.0f));
    return S_OK;
  }

  HRESULT GetCallback(DOUBLE position, DWORD flags, DOUBLE* callback_position, LPVOID* callback_data) override;

  // ID3DXKeyframedAnimationSet

  D3DXPLAYBACK_TYPE GetPlaybackType() override { return playback_; }
  DOUBLE GetSourceTicksPerSecond() override { return ticks_per_second_; }

  // Not of the interface: whether the rate came from a file that did not state one.
  bool ticks_per_second_assumed = false;

  // The scale, translation and rotation methods share the Count, SetKey and EraseKey templates;
  // the pointer to member selects which track of the animation they work on.
  UINT GetNumScaleKeys(UINT animation) override { return Count(animation, &Animation::scale); }
  HRESULT GetScaleKeys(UINT animation, LPD3DXKEY_VECTOR3 keys) override {
    if (animation >= animations_.size()) return kInvalidCall;
    return CopyKeysOut(animations_[animation].scale.keys, keys);
  }
  HRESULT GetScaleKey(UINT animation, UINT key, LPD3DXKEY_VECTOR3 out) override {
    if (animation >= animations_.size()) return kInvalidCall;
    return CopyKeyOut(animations_[animation].scale.keys, key, out);
  }
  HRESULT SetScaleKey(UINT animation, UINT key, LPD3DXKEY_VECTOR3 value) override {
    return SetKey(animation, key, value, &Animation::scale);
  }

  UINT GetNumTranslationKeys(UINT animation) override { return Count(animation, &Animation::translation); }
  HRESULT GetTranslationKeys(UINT animation, LPD3DXKEY_VECTOR3 keys) override {
    if (animation >= animations_.size()) return kInvalidCall;
    return CopyKeysOut(animations_[animation].translation.keys, keys);
  }
  HRESULT GetTranslationKey(UINT animation, UINT key, LPD3DXKEY_VECTOR3 out) override {
    if (animation >= animations_.size()) return kInvalidCall;
    return CopyKeyOut(animations_[animation].translation.keys, key, out);
  }
  HRESULT SetTranslationKey(UINT animation, UINT key, LPD3DXKEY_VECTOR3 value) override {
    return SetKey(animation, key, value, &Animation::translation);
  }

  UINT GetNumRotationKeys(UINT animation) override { return Count(animation, &Animation::rotation); }
  HRESULT GetRotationKeys(UINT animation, LPD3DXKEY_QUATERNION keys) override {
    if (animation >= animations_.size()) return kInvalidCall;
    return CopyKeysOut(animations_[animation].rotation.keys, keys);
  }
  HRESULT GetRotationKey(UINT animation, UINT key, LPD3DXKEY_QUATERNION out) override {
    if (animation >= animations_.size()) return kInvalidCall;
    return CopyKeyOut(animations_[animation].rotation.keys, key, out);
  }
  HRESULT SetRotationKey(UINT animation, UINT key, LPD3DXKEY_QUATERNION value) override {
    return SetKey(animation, key, value, &Animation::rotation);
  }

  UINT GetNumCallbackKeys() override { return static_cast<UINT>(callback_keys_.size()); }
  HRESULT GetCallbackKeys(LPD3DXKEY_CALLBACK keys) override { return CopyKeysOut(callback_keys_, keys); }
  HRESULT GetCallbackKey(UINT key, LPD3DXKEY_CALLBACK out) override { return CopyKeyOut(callback_keys_, key, out); }
  // Callback keys do not contribute to the period, so UpdatePeriod is not needed here. The new
  // time must still fit between its neighbours, since GetCallback scans the keys in order.
  HRESULT SetCallbackKey(UINT key, LPD3DXKEY_CALLBACK value) override {
    if (value == nullptr || key >= callback_keys_.size() || !FitsAt(callback_keys_, key, *value)) return kInvalidCall;
    callback_keys_[key] = *value;
    return S_OK;
  }

  HRESULT UnregisterScaleKey(UINT animation, UINT key) override { return EraseKey(animation, key, &Animation::scale); }
  HRESULT UnregisterRotationKey(UINT animation, UINT key) override {
    return EraseKey(animation, key, &Animation::rotation);
  }
  HRESULT UnregisterTranslationKey(UINT animation, UINT key) override {
    return EraseKey(animation, key, &Animation::translation);
  }

  HRESULT RegisterAnimationSRTKeys(LPCSTR name, UINT scale_count, UINT rotation_count, UINT translation_count,
                                   const D3DXKEY_VECTOR3* scale_keys, const D3DXKEY_QUATERNION* rotation_keys,
                                   const D3DXKEY_VECTOR3* translation_keys, DWORD* animation_index) override {
    // The capacity given at creation is a hard limit on the animations held at one time;
    // unregistering one frees its place.
    if (name == nullptr || animations_.size() >= animation_capacity_) return kInvalidCall;
    // A null array is valid only with a count of zero. This must precede KeysInOrder, which reads
    // the arrays without testing for null.
    if ((scale_count > 0 && scale_keys == nullptr) || (rotation_count > 0 && rotation_keys == nullptr) ||
        (translation_count > 0 && translation_keys == nullptr)) {
      return kInvalidCall;
    }
    if (!KeysInOrder(scale_keys, scale_count) || !KeysInOrder(rotation_keys, rotation_count) ||
        !KeysInOrder(translation_keys, translation_count)) {
      return kInvalidCall;
    }
    try {
      // The animation is built completely in a local and then appended, so running out of memory
      // at any step leaves the set as it was.
      Animation a;
      a.name = name;
      a.scale.keys.assign(scale_keys, scale_keys + scale_count);
      a.rotation.keys.assign(rotation_keys, rotation_keys + rotation_count);
      a.translation.keys.assign(translation_keys, translation_keys + translation_count);
      animations_.push_back(std::move(a));
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    UpdatePeriod();
    // The index is optional for the caller. It is a position rather than a lasting handle, and
    // shifts when an earlier animation is unregistered.
    if (animation_index != nullptr) *animation_index = static_cast<DWORD>(animations_.size() - 1);
    return S_OK;
  }

  HRESULT Compress(DWORD, FLOAT, D3DXFRAME*, ID3DXBuffer** compressed) override {
    // The output is cleared even though compression is not implemented, so the caller does not go
    // on to use a stale pointer.
    if (compressed != nullptr) *compressed = nullptr;
    return E_NOTIMPL;
  }

  HRESULT UnregisterAnimation(UINT index) override {
    if (index >= animations_.size()) return kInvalidCall;
    // Later animations move down by one: after index 1 of three is removed, the former index 2 is
    // index 1. The period may shrink if the removed animation held the latest key.
    animations_.erase(animations_.begin() + index);
    UpdatePeriod();
    return S_OK;
  }

 protected:
  bool SupportsInterface(REFIID iid) const override {
    return iid == IID_ID3DXAnimationSet || iid == IID_ID3DXKeyframedAnimationSet;
  }

 private:
  template <class Key>
  UINT Count(UINT animation, KeyTrack<Key> Animation::*kind) const {
    // An animation index out of range reports zero keys, as the return type has no room for an
    // error.
    return animation < animations_.size() ? static_cast<UINT>((animations_[animation].*kind).keys.size()) : 0;
  }

  // The number of keys does not change, so the cursors remain valid indices and are kept; Find
  // compares times again before it relies on them.
  template <class Key>
  HRESULT SetKey(UINT animation, UINT key, const Key* value, KeyTrack<Key> Animation::*kind) {
    if (animation >= animations_.size() || value == nullptr) return kInvalidCall;
    auto& keys = (animations_[animation].*kind).keys;
    if (key >= keys.size() || !FitsAt(keys, key, *value)) return kInvalidCall;
    keys[key] = *value;
    // Moving the last key of a track can lengthen or shorten the whole set.
    UpdatePeriod();
    return S_OK;
  }

  template <class Key>
  HRESULT EraseKey(UINT animation, UINT key, KeyTrack<Key> Animation::*kind) {
    if (animation >= animations_.size()) return kInvalidCall;
    auto& track = animations_[animation].*kind;
    if (key >= track.keys.size()) return kInvalidCall;
    track.keys.erase(track.keys.begin() + key);
    // Keys after the removed one have moved down by one, so the stored positions no longer match
    // the intervals found. Removing the only key is allowed, and the kind then samples as its
    // identity.
    track.ResetCursors();
    UpdatePeriod();
    return S_OK;
  }

  // Takes the latest key time over all animations and kinds; back() is enough because each track
  // is ascending. The period is shared, so an animation that ends earlier holds its last values
  // until the set's period is over.
  void UpdatePeriod() {
    double last = 0.0;
    for (const Animation& a : animations_) {
      if (!a.scale.keys.empty()) last = std::max(last, static_cast<double>(a.scale.keys.back().Time));
      if (!a.rotation.keys.empty()) last = std::max(last, static_cast<double>(a.rotation.keys.back().Time));
      if (!a.translation.keys.empty()) last = std::max(last, static_cast<double>(a.translation.keys.back().Time));
    }
    period_ticks_ = last;
  }

  std::optional<std::string> name_;
  // Positive and finite, as it is used as a divisor.
  double ticks_per_second_;
  D3DXPLAYBACK_TYPE playback_;
  // Only a limit checked at registration; no space is reserved for it.
  size_t animation_capacity_;
  std::vector<D3DXKEY_CALLBACK> callback_keys_;
  std::vector<Animation> animations_;
  // Derived from animations_ by UpdatePeriod and never set by a caller.
  double period_ticks_ = 0.0;
};

// Callback keys repeat every period when the set loops, and are mirrored in every
// second period when it plays ping-pong. A set that plays once (or has no period)
// has its keys at their own times only.
HRESULT KeyframedAnimationSet::GetCallback(DOUBLE position, DWORD flags, DOUBLE* callback_position,
                                           LPVOID* callback_data) {
  // The search starts from an unfolded position in seconds, and the result is on that same time
  // line, so it may lie in a later or an earlier cycle than the start.
  if (callback_keys_.empty() || !std::isfinite(position)) return kNotFound;
  const bool backward = (flags & D3DXCALLBACK_SEARCH_BEHIND_INITIAL_POSITION) != 0;
  const bool excluding = (flags & D3DXCALLBACK_SEARCH_EXCLUDING_INITIAL_POSITION) != 0;
  const double tps = ticks_per_second_;

  // The keys of one cycle, in ticks from the cycle's start, ascending.
  const bool repeats = period_ticks_ > 0.0 && playback_ != D3DXPLAY_ONCE;
  const bool mirrored = repeats && playback_ == D3DXPLAY_PINGPONG;
  const size_t n = callback_keys_.size();
  // In ping-pong the n keys are followed by n mirrored slots, which stand for the way back.
  const size_t cycle_count = mirrored ? 2 * n : n;
  const auto key_time = [&](size_t i) -> double {
    // Slots from n on walk the keys in reverse. With a period of 100 and keys at 10 and 40, the
    // four slots are 10, 40, 200 - 40 = 160 and 200 - 10 = 190.
    return i < n ? callback_keys_[i].Time : 2.0 * period_ticks_ - callback_keys_[2 * n - 1 - i].Time;
  };
  const auto key_data = [&](size_t i) -> LPVOID {
    return i < n ? callback_keys_[i].pCallbackData : callback_keys_[2 * n - 1 - i].pCallbackData;
  };
  // Ping-pong reflects the keys at the period; a key at the turning point or at
  // the start would be met twice at the same instant, so its mirror is skipped.
  const auto counts = [&](size_t i) -> bool {
    if (i < n) return true;
    const double t = callback_keys_[2 * n - 1 - i].Time;
    // With a period of 100, a key at 100 mirrors to 100 itself, and a key at 0 mirrors to 200,
    // which is tick 0 of the next cycle.
    return t != period_ticks_ && t != 0.0;
  };

  // Without repetition the position is compared directly with the key times, and a search that
  // runs past the last or first key finds nothing.
  if (!repeats) {
    const double tick = position * tps;
    if (!backward) {
      for (size_t i = 0; i < n; ++i) {
        const double t = callback_keys_[i].Time;
        // Among keys with equal times the forward search meets the lowest index first and the
        // backward search the highest. Excluding the initial position skips all keys at exactly
        // that tick.
        if (t > tick || (t == tick && !excluding)) {
          if (callback_position != nullptr) *callback_position = t / tps;
          if (callback_data != nullptr) *callback_data = callback_keys_[i].pCallbackData;
          return S_OK;
        }
      }
    } else {
      // The index is unsigned, so it is tested before being decremented; the loop visits n - 1
      // down to 0.
      for (size_t i = n; i-- > 0;) {
        const double t = callback_keys_[i].Time;
        if (t < tick || (t == tick && !excluding)) {
          if (callback_position != nullptr) *callback_position = t / tps;
          if (callback_data != nullptr) *callback_data = callback_keys_[i].pCallbackData;
          return S_OK;
        }
      }
    }
    return kNotFound;
  }

  // Split the position into the start of its cycle and the offset within it.
  const double cycle_seconds = (mirrored ? 2.0 : 1.0) * period_ticks_ / tps;
  const double cycle_ticks = cycle_seconds * tps;
  double offset = std::fmod(position, cycle_seconds);
  // fmod returns a negative offset for a negative position. With a cycle of 2 seconds, -0.5
  // becomes offset 1.5 in the cycle that starts at -2.
  if (offset < 0.0) offset += cycle_seconds;
  // base is the tick at which the current cycle starts and rt the tick within it. Looping with a
  // period of 100 ticks at 50 per second, position 5 gives offset 1, base 200 and rt 50.
  double base = (position - offset) * tps;
  const double rt = offset * tps;

  size_t k = 0;
  bool found = false;
  if (!backward) {
    for (size_t i = 0; i < cycle_count; ++i) {
      if (!counts(i)) continue;
      const double t = key_time(i);
      if (t > rt || (t == rt && !excluding)) {
        k = i;
        found = true;
        break;
      }
    }
    // Continuing that example with keys at 10 and 40: neither is at or after 50, so base becomes
    // 300 and the key at 10 is reported at 310 / 50 = 6.2 seconds.
    if (!found) {
      // The first key of the next cycle.
      base += cycle_ticks;
      for (size_t i = 0; i < cycle_count && !found; ++i) {
        if (counts(i)) k = i, found = true;
      }
    }
  } else {
    // Searching backward in the same example stops at the key at 40, reported at (200 + 40) / 50 =
    // 4.8 seconds.
    for (size_t i = cycle_count; i-- > 0;) {
      if (!counts(i)) continue;
      const double t = key_time(i);
      if (t < rt || (t == rt && !excluding)) {
        k = i;
        found = true;
        break;
      }
    }
    if (!found) {
      // The last key of the previous cycle.
      base -= cycle_ticks;
      // Slots that counts rejects are passed over here too: a single ping-pong key at 0 has its
      // mirror skipped, so slot 0 is taken.
      for (size_t i = cycle_count; i-- > 0 && !found;) {
        if (counts(i)) k = i, found = true;
      }
    }
  }
  if (!found) return kNotFound;
  // Adding base turns the tick within the cycle back into a position on the caller's time line.
  // Both outputs are optional.
  if (callback_position != nullptr) *callback_position = (key_time(k) + base) / tps;
  if (callback_data != nullptr) *callback_data = key_data(k);
  return S_OK;
}

}  // namespace
}  // namespace ks::d3dx9::anim

namespace ks::d3dx9 {

// The flag exists only on this implementation, so the cast finds out whether the set is one; a
// null pointer or another kind of set gives false.
bool IsTicksPerSecondAssumed(ID3DXAnimationSet* set) {
  const auto* keyframed = dynamic_cast<const anim::KeyframedAnimationSet*>(set);
  return keyframed != nullptr && keyframed->ticks_per_second_assumed;
}

// Unlike the query above, a set of another kind is reported as an error, since the flag could not
// be stored.
HRESULT SetTicksPerSecondAssumed(ID3DXAnimationSet* set, bool assumed) {
  auto* keyframed = dynamic_cast<anim::KeyframedAnimationSet*>(set);
  if (keyframed == nullptr) return anim::kInvalidCall;
  keyframed->ticks_per_second_assumed = assumed;
  return S_OK;
}

}  // namespace ks::d3dx9

HRESULT WINAPI D3DXCreateKeyframedAnimationSet(LPCSTR pName, DOUBLE TicksPerSecond, D3DXPLAYBACK_TYPE Playback,
                                               UINT NumAnimations, UINT NumCallbackKeys,
                                               const D3DXKEY_CALLBACK* pCallbackKeys,
                                               LPD3DXKEYFRAMEDANIMATIONSET* ppAnimationSet) {
  using namespace ks::d3dx9::anim;
  // Once this test has passed the output is cleared, so each later failure leaves the caller with
  // null.
  if (ppAnimationSet == nullptr) return kInvalidCall;
  *ppAnimationSet = nullptr;
  // The negated comparison rejects NaN along with zero and negative rates.
  if (!(TicksPerSecond > 0.0) || !std::isfinite(TicksPerSecond)) return kInvalidCall;
  // Values outside the three types are refused here because GetPeriodicPosition would treat them
  // as looping.
  if (Playback != D3DXPLAY_LOOP && Playback != D3DXPLAY_ONCE && Playback != D3DXPLAY_PINGPONG) return kInvalidCall;
  if (NumCallbackKeys > 0 && pCallbackKeys == nullptr) return kInvalidCall;
  // Runs after the null test above, as it reads every key in the array.
  if (!KeysInOrder(pCallbackKeys, NumCallbackKeys)) return kInvalidCall;
  try {
    *ppAnimationSet =
        new KeyframedAnimationSet(pName, TicksPerSecond, Playback, NumAnimations, pCallbackKeys, NumCallbackKeys);
  } catch (const std::bad_alloc&) {
    // Allocation failure is turned into a result code, so this exception does not leave through
    // the C-style entry point.
    return E_OUTOFMEMORY;
  }
  return S_OK;
}
