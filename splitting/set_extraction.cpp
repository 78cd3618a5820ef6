// Set extraction: one keyframed set per definition, cut out of its source set by the
// definition's tick range, replacing every set the model's controller holds.
//
// What the cut keeps, per animation and per kind of key (scale, rotation,
// translation), with the range [RangeStart, RangeEnd] in source ticks, both ends
// included, and L = RangeEnd - RangeStart:
//
//   source keys      k0 ------ k1 ------ k2 ------ k3          (ticks 0, 100, 200, 300)
//   range                 [50 ................ 250]
//   new keys              S(50)   k1'       k2'    S(250)      (ticks 0, 50, 150, 200)
//
//   - keys inside the range are copied with their values unchanged and their times
//     moved back by RangeStart (so the range starts at tick 0);
//   - a key lying exactly on an end becomes that end's key; where no key lies on an
//     end, a key is added there whose value is the source's own pose at that tick
//     (GetSRT; rotations turned back into key form by negating x, y and z);
//   - a range with no source key of a kind inside gets both edge keys, so the cut
//     still moves from the pose at its start to the pose at its end;
//   - a kind the source animation has no keys of stays without keys: the source shows
//     that kind's identity value at every position, and so does the cut;
//   - callback keys are not carried over.
// The new set keeps the source's ticks per second and playback type, and its
// animations keep the source's order and frame names.
#include <algorithm>
#include <memory>
#include <new>

#include <com_object.h>

#include "animated_model.h"
#include "set_definition.h"

using ks::com::SafeRelease;

namespace {

// The keys of one kind of one animation, gathered into `out` (room for n + 2).
// `keys` are the source's n keys in ascending time; v0 and v1 are the values at the
// range's start and end. Returns the number of keys written.
template <typename Key, typename Value>
UINT GatherKeys(const Key* keys, UINT n, double rangeStart, double rangeEnd, const Value& v0, const Value& v1,
                Key* out) {
  const double length = rangeEnd - rangeStart;
  // Keys before the range start are skipped; a binary search finds the first one
  // that is not, exactly where a linear skip would stop.
  const Key* first = std::lower_bound(keys, keys + n, rangeStart, [](const Key& key, double tick) {
    return static_cast<double>(key.Time) < tick;
  });
  UINT m = 0;
  for (const Key* key = first; key != keys + n; ++key) {
    const double t = static_cast<double>(key->Time);
    if (t > rangeEnd) break;
    if (m == 0 && t != rangeStart) {
      out[0].Time = 0.0f;
      out[0].Value = v0;
      m = 1;
    }
    out[m].Time = static_cast<float>(t - rangeStart);
    out[m].Value = key->Value;
    ++m;
  }
  if (m == 0) {
    // No source key inside: the pose at the start, then the pose at the end.
    out[0].Time = 0.0f;
    out[0].Value = v0;
    m = 1;
  }
  const float endTime = static_cast<float>(length);
  const bool endPresent = static_cast<double>(out[m - 1].Time) == length || out[m - 1].Time == endTime;
  if (!endPresent) {
    out[m].Time = endTime;
    out[m].Value = v1;
    ++m;
  }
  return m;
}

// One kind's source and output arrays; both empty when the source has no key of it.
template <typename Key>
struct KeyArrays {
  std::unique_ptr<Key[]> source;
  std::unique_ptr<Key[]> output;
  UINT count = 0;   // source keys
  UINT written = 0; // output keys

  bool Allocate(UINT n) {
    count = n;
    if (n == 0) return true;
    source.reset(new (std::nothrow) Key[n]);
    output.reset(new (std::nothrow) Key[static_cast<size_t>(n) + 2]);
    return source != nullptr && output != nullptr;
  }
};

// Adds animation j of `source`, cut to the definition's range, to `target`. False
// only when memory for the key arrays runs out.
bool ExtractAnimation(ID3DXKeyframedAnimationSet* source, UINT j, const SetDefinition& definition,
                      ID3DXKeyframedAnimationSet* target) {
  const char* name = nullptr;
  if (FAILED(source->GetAnimationNameByIndex(j, &name))) name = nullptr;
  KeyArrays<D3DXKEY_VECTOR3> scale;
  KeyArrays<D3DXKEY_QUATERNION> rotation;
  KeyArrays<D3DXKEY_VECTOR3> translation;
  if (!scale.Allocate(source->GetNumScaleKeys(j)) || !rotation.Allocate(source->GetNumRotationKeys(j)) ||
      !translation.Allocate(source->GetNumTranslationKeys(j))) {
    return false;
  }
  // A read that fails leaves that kind without keys rather than with garbage.
  if (scale.count > 0 && FAILED(source->GetScaleKeys(j, scale.source.get()))) scale.count = 0;
  if (rotation.count > 0 && FAILED(source->GetRotationKeys(j, rotation.source.get()))) rotation.count = 0;
  if (translation.count > 0 && FAILED(source->GetTranslationKeys(j, translation.source.get()))) {
    translation.count = 0;
  }

  const double ticksPerSecond = source->GetSourceTicksPerSecond();
  D3DXVECTOR3 s0(1.0f, 1.0f, 1.0f), s1(1.0f, 1.0f, 1.0f);
  D3DXVECTOR3 t0(0.0f, 0.0f, 0.0f), t1(0.0f, 0.0f, 0.0f);
  D3DXQUATERNION r0(0.0f, 0.0f, 0.0f, 1.0f), r1(0.0f, 0.0f, 0.0f, 1.0f);
  source->GetSRT(definition.RangeStart / ticksPerSecond, j, &s0, &r0, &t0);
  source->GetSRT(definition.RangeEnd / ticksPerSecond, j, &s1, &r1, &t1);
  // GetSRT reports the rotation itself; rotation keys hold it with x, y, z negated.
  r0 = D3DXQUATERNION(-r0.x, -r0.y, -r0.z, r0.w);
  r1 = D3DXQUATERNION(-r1.x, -r1.y, -r1.z, r1.w);

  if (scale.count > 0) {
    scale.written = GatherKeys(scale.source.get(), scale.count, definition.RangeStart, definition.RangeEnd, s0, s1,
                               scale.output.get());
  }
  if (rotation.count > 0) {
    rotation.written = GatherKeys(rotation.source.get(), rotation.count, definition.RangeStart,
                                  definition.RangeEnd, r0, r1, rotation.output.get());
  }
  if (translation.count > 0) {
    translation.written = GatherKeys(translation.source.get(), translation.count, definition.RangeStart,
                                     definition.RangeEnd, t0, t1, translation.output.get());
  }
  // A refused animation is simply missing from the new set.
  target->RegisterAnimationSRTKeys(name, scale.written, rotation.written, translation.written, scale.output.get(),
                                   rotation.output.get(), translation.output.get(), nullptr);
  return true;
}

// The set of one definition, or null when its source cannot be had, is not
// keyframed, or the new set cannot be made.
ID3DXKeyframedAnimationSet* BuildSet(ID3DXAnimationController* controller, const SetDefinition& definition) {
  ID3DXAnimationSet* set = nullptr;
  if (FAILED(controller->GetAnimationSet(definition.SourceSet, &set)) || set == nullptr) return nullptr;
  ID3DXKeyframedAnimationSet* source = nullptr;
  const HRESULT asked = set->QueryInterface(IID_ID3DXKeyframedAnimationSet, reinterpret_cast<void**>(&source));
  set->Release();
  if (FAILED(asked) || source == nullptr) return nullptr;

  const UINT animations = source->GetNumAnimations();
  ID3DXKeyframedAnimationSet* built = nullptr;
  if (FAILED(D3DXCreateKeyframedAnimationSet(definition.Name, source->GetSourceTicksPerSecond(),
                                             source->GetPlaybackType(), animations, 0, nullptr, &built))) {
    source->Release();
    return nullptr;
  }
  // A cut plays at its source's rate, given or assumed.
  if (ks::d3dx9::IsTicksPerSecondAssumed(source)) ks::d3dx9::SetTicksPerSecondAssumed(built, true);
  for (UINT j = 0; j < animations; ++j) {
    if (!ExtractAnimation(source, j, definition, built)) {
      SafeRelease(built);
      break;
    }
  }
  source->Release();
  return built;
}

}  // namespace

HRESULT AnimatedModel::ApplySetDefinitions(UINT count, SetDefinition* definitions) {
  if (Controller == nullptr || Root == nullptr || count == 0 || definitions == nullptr) {
    return D3DERR_INVALIDCALL;
  }

  // Room for `count` sets: the sets held now all go before the new ones come in.
  if (Controller->GetMaxNumAnimationSets() < count) {
    ID3DXAnimationController* clone = nullptr;
    const HRESULT hr = Controller->CloneAnimationController(Controller->GetMaxNumAnimationOutputs(), count,
                                                            Controller->GetMaxNumTracks(),
                                                            Controller->GetMaxNumEvents(), &clone);
    if (FAILED(hr)) return hr;
    Controller->Release();
    Controller = clone;
  }

  for (UINT i = 0; i < count; ++i) definitions[i].NewSet = BuildSet(Controller, definitions[i]);

  while (Controller->GetNumAnimationSets() > 0) {
    ID3DXAnimationSet* set = nullptr;
    if (FAILED(Controller->GetAnimationSet(0, &set)) || set == nullptr) break;
    const HRESULT removed = Controller->UnregisterAnimationSet(set);
    set->Release();
    if (FAILED(removed)) break;  // a controller that refuses would loop for ever
  }

  for (UINT i = 0; i < count; ++i) {
    if (definitions[i].NewSet == nullptr) continue;
    Controller->RegisterAnimationSet(definitions[i].NewSet);
    SafeRelease(definitions[i].NewSet);
  }

  ID3DXAnimationSet* first = nullptr;
  if (SUCCEEDED(Controller->GetAnimationSet(0, &first)) && first != nullptr) {
    Controller->SetTrackAnimationSet(0, first);
    first->Release();
  }
  return S_OK;
}
