// The animation controller: named outputs bound to frame matrices, a list of
// registered sets, and tracks that play those sets.
//
// The controller talks to sets only through ID3DXAnimationSet, so a set of any
// implementation plays the same way. Per track it keeps the set's animation ->
// output binding, checked against the set on every evaluation (animation count
// and name pointers), so a set that is replaced or gains or loses animations is
// bound afresh instead of being played through a stale table.
//
// Blending: the tracks of one priority are averaged by weight (weights are
// normalised per output over the tracks that animate it: scale and translation
// by weighted mean, rotation by successive slerp); the high-priority result then
// takes the priority-blend share of the final pose where both priorities animate
// a frame. Outputs that no playing track animates are left as they are.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include <com_object.h>
#include <d3dx9anim.h>

#include "anim_internal.h"

namespace ks::d3dx9::anim {
namespace {

struct Output {
  std::string name;
  D3DXMATRIX* matrix = nullptr;
  D3DXVECTOR3* scale = nullptr;
  D3DXQUATERNION* rotation = nullptr;
  D3DXVECTOR3* translation = nullptr;
};

// One animation of a set that drives a registered output.
struct Binding {
  UINT animation;
  UINT output;
};

struct Track {
  ID3DXAnimationSet* set = nullptr;  // one reference, held by the track
  D3DXTRACK_DESC desc{D3DXPRIORITY_LOW, 1.0f, 1.0f, 0.0, TRUE};
  // The binding of set's animations, valid while set, the output list and the
  // set's animation names are what they were when it was built.
  std::vector<Binding> bindings;
  std::vector<LPCSTR> bound_names;  // every animation's name pointer, by index
  unsigned bound_outputs_generation = 0;
  bool bound = false;
};

// Blend accumulator of one output for one priority.
struct Blend {
  float weight = 0.0f;
  D3DXVECTOR3 scale{0.0f, 0.0f, 0.0f};
  D3DXVECTOR3 translation{0.0f, 0.0f, 0.0f};
  D3DXQUATERNION rotation{0.0f, 0.0f, 0.0f, 1.0f};

  void Add(float w, const D3DXVECTOR3& s, const D3DXQUATERNION& r, const D3DXVECTOR3& t) {
    const float total = weight + w;
    const float share = w / total;
    if (weight == 0.0f) {
      rotation = r;
    } else {
      D3DXQUATERNION mixed;
      D3DXQuaternionSlerp(&mixed, &rotation, &r, share);
      rotation = mixed;
    }
    scale = Lerp(scale, s, share);
    translation = Lerp(translation, t, share);
    weight = total;
  }
};

// Writes scale x rotation x translation (row vectors) into m.
void Compose(D3DXMATRIX* m, const D3DXVECTOR3& s, const D3DXQUATERNION& r, const D3DXVECTOR3& t) {
  D3DXMatrixRotationQuaternion(m, &r);
  m->_11 *= s.x, m->_12 *= s.x, m->_13 *= s.x;
  m->_21 *= s.y, m->_22 *= s.y, m->_23 *= s.y;
  m->_31 *= s.z, m->_32 *= s.z, m->_33 *= s.z;
  m->_41 = t.x, m->_42 = t.y, m->_43 = t.z;
}

// Upper bound on callback keys handed out per track and step, so that a set
// whose searches do not advance, or a huge step over a short period, cannot
// keep AdvanceTime busy without end.
constexpr int kMaxCallbacksPerStep = 1 << 16;

class AnimationController final : public com::ComObject<ID3DXAnimationController> {
 public:
  AnimationController(UINT max_outputs, UINT max_sets, UINT max_tracks, UINT max_events)
      : max_outputs_(max_outputs), max_sets_(max_sets), max_tracks_(max_tracks), max_events_(max_events) {}

  ~AnimationController() override {
    for (auto& [index, track] : tracks_) com::SafeRelease(track.set);
    for (ID3DXAnimationSet*& set : sets_) com::SafeRelease(set);
  }

  UINT GetMaxNumAnimationOutputs() override { return max_outputs_; }
  UINT GetMaxNumAnimationSets() override { return max_sets_; }
  UINT GetMaxNumTracks() override { return max_tracks_; }
  UINT GetMaxNumEvents() override { return max_events_; }

  HRESULT RegisterAnimationOutput(LPCSTR name, D3DXMATRIX* matrix, D3DXVECTOR3* scale, D3DXQUATERNION* rotation,
                                  D3DXVECTOR3* translation) override {
    if (name == nullptr) return kInvalidCall;
    if (matrix == nullptr && scale == nullptr && rotation == nullptr && translation == nullptr) return kInvalidCall;
    // A name is bound once: the first frame of a name keeps it, as a search of
    // the hierarchy by name finds that frame first.
    if (outputs_.size() >= max_outputs_ || output_index_.find(name) != output_index_.end()) return kInvalidCall;
    try {
      outputs_.push_back(Output{name, matrix, scale, rotation, translation});
      output_index_.emplace(name, outputs_.size() - 1);
    } catch (const std::bad_alloc&) {
      if (output_index_.size() < outputs_.size()) outputs_.pop_back();
      return E_OUTOFMEMORY;
    }
    ++outputs_generation_;
    return S_OK;
  }

  HRESULT RegisterAnimationSet(LPD3DXANIMATIONSET set) override {
    if (set == nullptr || sets_.size() >= max_sets_) return kInvalidCall;
    if (std::find(sets_.begin(), sets_.end(), set) != sets_.end()) return kInvalidCall;
    try {
      sets_.push_back(set);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    set->AddRef();
    return S_OK;
  }

  HRESULT UnregisterAnimationSet(LPD3DXANIMATIONSET set) override {
    const auto found = std::find(sets_.begin(), sets_.end(), set);
    if (set == nullptr || found == sets_.end()) return kInvalidCall;
    // A removed set stops playing: the controller plays only sets it holds.
    for (auto& [index, track] : tracks_) {
      if (track.set == set) AssignSet(track, nullptr);
    }
    sets_.erase(found);
    set->Release();
    return S_OK;
  }

  UINT GetNumAnimationSets() override { return static_cast<UINT>(sets_.size()); }

  HRESULT GetAnimationSet(UINT index, LPD3DXANIMATIONSET* out) override {
    if (out == nullptr) return kInvalidCall;
    *out = nullptr;
    if (index >= sets_.size()) return kInvalidCall;
    *out = sets_[index];
    (*out)->AddRef();
    return S_OK;
  }

  HRESULT GetAnimationSetByName(LPCSTR name, LPD3DXANIMATIONSET* out) override {
    if (out == nullptr) return kInvalidCall;
    *out = nullptr;
    if (name == nullptr) return kInvalidCall;
    for (ID3DXAnimationSet* set : sets_) {
      const LPCSTR set_name = set->GetName();
      if (set_name != nullptr && std::strcmp(set_name, name) == 0) {
        *out = set;
        set->AddRef();
        return S_OK;
      }
    }
    return kNotFound;
  }

  HRESULT AdvanceTime(DOUBLE step, LPD3DXANIMATIONCALLBACKHANDLER handler) override;

  HRESULT ResetTime() override {
    time_ = 0.0;
    return S_OK;
  }
  DOUBLE GetTime() override { return time_; }

  HRESULT SetTrackAnimationSet(UINT index, LPD3DXANIMATIONSET set) override {
    if (set != nullptr && std::find(sets_.begin(), sets_.end(), set) == sets_.end()) return kInvalidCall;
    Track* track = TrackAt(index);
    if (track == nullptr) return index < max_tracks_ ? E_OUTOFMEMORY : kInvalidCall;
    AssignSet(*track, set);
    return S_OK;
  }

  HRESULT GetTrackAnimationSet(UINT index, LPD3DXANIMATIONSET* out) override {
    if (out == nullptr) return kInvalidCall;
    *out = nullptr;
    if (index >= max_tracks_) return kInvalidCall;
    const auto found = tracks_.find(index);
    if (found != tracks_.end() && found->second.set != nullptr) {
      *out = found->second.set;
      (*out)->AddRef();
    }
    return S_OK;
  }

  HRESULT SetTrackPriority(UINT index, D3DXPRIORITY_TYPE priority) override {
    if (priority != D3DXPRIORITY_LOW && priority != D3DXPRIORITY_HIGH) return kInvalidCall;
    return Change(index, [&](D3DXTRACK_DESC& d) { d.Priority = priority; });
  }
  HRESULT SetTrackSpeed(UINT index, FLOAT speed) override {
    if (!std::isfinite(speed)) return kInvalidCall;
    return Change(index, [&](D3DXTRACK_DESC& d) { d.Speed = speed; });
  }
  HRESULT SetTrackWeight(UINT index, FLOAT weight) override {
    if (!std::isfinite(weight)) return kInvalidCall;
    return Change(index, [&](D3DXTRACK_DESC& d) { d.Weight = weight; });
  }
  HRESULT SetTrackPosition(UINT index, DOUBLE position) override {
    if (!std::isfinite(position)) return kInvalidCall;
    return Change(index, [&](D3DXTRACK_DESC& d) { d.Position = position; });
  }
  HRESULT SetTrackEnable(UINT index, BOOL enable) override {
    return Change(index, [&](D3DXTRACK_DESC& d) { d.Enable = enable ? TRUE : FALSE; });
  }
  HRESULT SetTrackDesc(UINT index, LPD3DXTRACK_DESC desc) override {
    if (desc == nullptr) return kInvalidCall;
    if (desc->Priority != D3DXPRIORITY_LOW && desc->Priority != D3DXPRIORITY_HIGH) return kInvalidCall;
    if (!std::isfinite(desc->Weight) || !std::isfinite(desc->Speed) || !std::isfinite(desc->Position)) {
      return kInvalidCall;
    }
    return Change(index, [&](D3DXTRACK_DESC& d) {
      d = *desc;
      d.Enable = desc->Enable ? TRUE : FALSE;
    });
  }
  HRESULT GetTrackDesc(UINT index, LPD3DXTRACK_DESC desc) override {
    if (desc == nullptr || index >= max_tracks_) return kInvalidCall;
    const auto found = tracks_.find(index);
    *desc = found != tracks_.end() ? found->second.desc : Track().desc;
    return S_OK;
  }

  HRESULT SetPriorityBlend(FLOAT weight) override {
    if (!(weight >= 0.0f && weight <= 1.0f)) return kInvalidCall;
    priority_blend_ = weight;
    return S_OK;
  }
  FLOAT GetPriorityBlend() override { return priority_blend_; }

  // Timed events are not offered: nothing is keyed (handle 0), and no handle is valid.
  D3DXEVENTHANDLE KeyTrackSpeed(UINT, FLOAT, DOUBLE, DOUBLE, D3DXTRANSITION_TYPE) override { return 0; }
  D3DXEVENTHANDLE KeyTrackWeight(UINT, FLOAT, DOUBLE, DOUBLE, D3DXTRANSITION_TYPE) override { return 0; }
  D3DXEVENTHANDLE KeyTrackPosition(UINT, DOUBLE, DOUBLE) override { return 0; }
  D3DXEVENTHANDLE KeyTrackEnable(UINT, BOOL, DOUBLE) override { return 0; }
  D3DXEVENTHANDLE KeyPriorityBlend(FLOAT, DOUBLE, DOUBLE, D3DXTRANSITION_TYPE) override { return 0; }
  HRESULT UnkeyEvent(D3DXEVENTHANDLE) override { return kInvalidCall; }
  HRESULT UnkeyAllTrackEvents(UINT index) override { return index < max_tracks_ ? S_OK : kInvalidCall; }
  HRESULT UnkeyAllPriorityBlends() override { return S_OK; }
  D3DXEVENTHANDLE GetCurrentTrackEvent(UINT, D3DXEVENT_TYPE) override { return 0; }
  D3DXEVENTHANDLE GetCurrentPriorityBlend() override { return 0; }
  D3DXEVENTHANDLE GetUpcomingTrackEvent(UINT, D3DXEVENTHANDLE) override { return 0; }
  D3DXEVENTHANDLE GetUpcomingPriorityBlend(D3DXEVENTHANDLE) override { return 0; }
  HRESULT ValidateEvent(D3DXEVENTHANDLE) override { return kInvalidCall; }
  HRESULT GetEventDesc(D3DXEVENTHANDLE, LPD3DXEVENT_DESC) override { return kInvalidCall; }

  HRESULT CloneAnimationController(UINT max_outputs, UINT max_sets, UINT max_tracks, UINT max_events,
                                   ID3DXAnimationController** out) override {
    if (out == nullptr) return kInvalidCall;
    *out = nullptr;
    if (max_outputs < outputs_.size() || max_sets < sets_.size()) return kInvalidCall;
    AnimationController* clone = nullptr;
    try {
      clone = new AnimationController(max_outputs, max_sets, max_tracks, max_events);
      clone->outputs_ = outputs_;
      clone->output_index_ = output_index_;
      clone->sets_.reserve(sets_.size());
      for (ID3DXAnimationSet* set : sets_) {
        clone->sets_.push_back(set);
        set->AddRef();
      }
      // Tracks beyond the new track limit are dropped with their sets.
      for (const auto& [index, track] : tracks_) {
        if (index >= max_tracks) break;
        Track& copy = clone->tracks_[index];
        copy.desc = track.desc;
        clone->AssignSet(copy, track.set);
      }
    } catch (const std::bad_alloc&) {
      if (clone != nullptr) clone->Release();
      return E_OUTOFMEMORY;
    }
    clone->time_ = time_;
    clone->priority_blend_ = priority_blend_;
    *out = clone;
    return S_OK;
  }

 protected:
  bool SupportsInterface(REFIID iid) const override { return iid == IID_ID3DXAnimationController; }

 private:
  // The track record for index, created on first use; none beyond the limit.
  Track* TrackAt(UINT index) {
    if (index >= max_tracks_) return nullptr;
    try {
      return &tracks_[index];
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }

  template <class Edit>
  HRESULT Change(UINT index, Edit edit) {
    Track* track = TrackAt(index);
    if (track == nullptr) return index < max_tracks_ ? E_OUTOFMEMORY : kInvalidCall;
    edit(track->desc);
    return S_OK;
  }

  void AssignSet(Track& track, ID3DXAnimationSet* set) {
    if (set != nullptr) set->AddRef();
    com::SafeRelease(track.set);
    track.set = set;
    track.bound = false;
  }

  // Makes track.bindings match its set and the outputs; false if that cannot
  // be done (out of memory), in which case the track is not evaluated.
  bool Bind(Track& track);

  // Hands the callback keys met while moving from one position to the other
  // (the start included, the end excluded) to the handler.
  void PassCallbacks(UINT index, ID3DXAnimationSet* set, double from, double to,
                     ID3DXAnimationCallbackHandler* handler);

  UINT max_outputs_;
  UINT max_sets_;
  UINT max_tracks_;
  UINT max_events_;
  std::vector<Output> outputs_;
  std::unordered_map<std::string, size_t> output_index_;
  unsigned outputs_generation_ = 0;
  std::vector<ID3DXAnimationSet*> sets_;  // one reference each
  // Only tracks that have been used exist, so a large track limit costs nothing.
  std::map<UINT, Track> tracks_;
  double time_ = 0.0;
  float priority_blend_ = 1.0f;
  // Scratch of AdvanceTime, kept between calls: one accumulator per output and
  // priority, and the outputs touched in this evaluation.
  std::vector<Blend> blends_;
  std::vector<size_t> touched_;
};

bool AnimationController::Bind(Track& track) {
  ID3DXAnimationSet* set = track.set;
  const UINT count = set->GetNumAnimations();
  if (track.bound && track.bound_outputs_generation == outputs_generation_ && track.bound_names.size() == count) {
    bool same = true;
    for (UINT i = 0; i < count && same; ++i) {
      LPCSTR name = nullptr;
      same = SUCCEEDED(set->GetAnimationNameByIndex(i, &name)) && name == track.bound_names[i];
    }
    if (same) return true;
  }
  track.bound = false;
  try {
    track.bindings.clear();
    track.bound_names.assign(count, nullptr);
    for (UINT i = 0; i < count; ++i) {
      LPCSTR name = nullptr;
      if (FAILED(set->GetAnimationNameByIndex(i, &name)) || name == nullptr) continue;
      track.bound_names[i] = name;
      const auto found = output_index_.find(name);
      if (found != output_index_.end()) track.bindings.push_back(Binding{i, static_cast<UINT>(found->second)});
    }
  } catch (const std::bad_alloc&) {
    track.bindings.clear();
    return false;
  }
  track.bound_outputs_generation = outputs_generation_;
  track.bound = true;
  return true;
}

void AnimationController::PassCallbacks(UINT index, ID3DXAnimationSet* set, double from, double to,
                                        ID3DXAnimationCallbackHandler* handler) {
  const bool forward = to > from;
  const DWORD behind = forward ? 0 : D3DXCALLBACK_SEARCH_BEHIND_INITIAL_POSITION;
  double at = from;
  DWORD flags = behind;
  for (int passed = 0; passed < kMaxCallbacksPerStep; ++passed) {
    double key_position = 0.0;
    LPVOID data = nullptr;
    if (FAILED(set->GetCallback(at, flags, &key_position, &data))) return;
    if (forward ? !(key_position < to) : !(key_position > to)) return;
    // A search that does not move on would return the same key for ever.
    if (passed > 0 && (forward ? !(key_position > at) : !(key_position < at))) return;
    handler->HandleCallback(index, data);
    at = key_position;
    flags = behind | D3DXCALLBACK_SEARCH_EXCLUDING_INITIAL_POSITION;
  }
}

HRESULT AnimationController::AdvanceTime(DOUBLE step, LPD3DXANIMATIONCALLBACKHANDLER handler) {
  if (!std::isfinite(step)) return kInvalidCall;
  time_ += step;

  // Move the tracks, handing out the callback keys they pass.
  for (auto& [index, track] : tracks_) {
    if (!track.desc.Enable) continue;
    const double from = track.desc.Position;
    const double to = from + step * track.desc.Speed;
    if (!std::isfinite(to)) continue;  // a step that overflows leaves the track where it is
    track.desc.Position = to;
    if (handler != nullptr && track.set != nullptr && to != from) {
      // The handler may change the controller (even take this set off its track
      // and out of the controller), so the walk holds its own reference.
      ID3DXAnimationSet* set = track.set;
      set->AddRef();
      PassCallbacks(index, set, from, to, handler);
      set->Release();
    }
  }

  // Evaluate every playing track into the blend accumulators.
  try {
    if (blends_.size() != 2 * outputs_.size()) blends_.assign(2 * outputs_.size(), Blend{});
    touched_.reserve(outputs_.size());
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  touched_.clear();
  for (auto& [index, track] : tracks_) {
    if (!track.desc.Enable || track.set == nullptr || !(track.desc.Weight > 0.0f)) continue;
    if (!Bind(track)) continue;
    ID3DXAnimationSet* set = track.set;
    const double periodic = set->GetPeriodicPosition(track.desc.Position);
    const size_t priority = track.desc.Priority == D3DXPRIORITY_HIGH ? 1 : 0;
    for (const Binding& binding : track.bindings) {
      D3DXVECTOR3 s, t;
      D3DXQUATERNION r;
      if (FAILED(set->GetSRT(periodic, binding.animation, &s, &r, &t))) continue;
      Blend* pair = &blends_[2 * binding.output];
      if (pair[0].weight == 0.0f && pair[1].weight == 0.0f) touched_.push_back(binding.output);
      pair[priority].Add(track.desc.Weight, s, r, t);
    }
  }

  // Write the touched outputs and clear their accumulators for the next call.
  for (const size_t index : touched_) {
    Blend* pair = &blends_[2 * index];
    Blend result = pair[1].weight > 0.0f ? pair[1] : pair[0];
    if (pair[0].weight > 0.0f && pair[1].weight > 0.0f && priority_blend_ < 1.0f) {
      const float share = priority_blend_;
      result.scale = Lerp(pair[0].scale, pair[1].scale, share);
      result.translation = Lerp(pair[0].translation, pair[1].translation, share);
      D3DXQuaternionSlerp(&result.rotation, &pair[0].rotation, &pair[1].rotation, share);
    }
    const Output& output = outputs_[index];
    if (output.scale != nullptr) *output.scale = result.scale;
    if (output.rotation != nullptr) *output.rotation = result.rotation;
    if (output.translation != nullptr) *output.translation = result.translation;
    if (output.matrix != nullptr) Compose(output.matrix, result.scale, result.rotation, result.translation);
    pair[0] = Blend{};
    pair[1] = Blend{};
  }
  return S_OK;
}

}  // namespace
}  // namespace ks::d3dx9::anim

HRESULT WINAPI D3DXCreateAnimationController(UINT MaxNumMatrices, UINT MaxNumAnimationSets, UINT MaxNumTracks,
                                             UINT MaxNumEvents, LPD3DXANIMATIONCONTROLLER* ppAnimController) {
  using namespace ks::d3dx9::anim;
  if (ppAnimController == nullptr) return kInvalidCall;
  *ppAnimController = nullptr;
  try {
    *ppAnimController = new AnimationController(MaxNumMatrices, MaxNumAnimationSets, MaxNumTracks, MaxNumEvents);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}
