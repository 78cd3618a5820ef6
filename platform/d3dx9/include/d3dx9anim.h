// Animation: keyframed animation sets and the animation controller that plays
// them on tracks and writes the animated frames' matrices.
//
// Units: every position, period and time step of these interfaces is in
// seconds (double). Key times inside a keyframed set are in the set's ticks
// (float); seconds = ticks / GetSourceTicksPerSecond().
//
// Use:
//   1. D3DXCreateKeyframedAnimationSet makes an empty set; RegisterAnimationSRTKeys
//      adds one animation (the keys of one named frame) at a time.
//   2. D3DXCreateAnimationController makes a controller with fixed limits;
//      RegisterAnimationOutput binds a frame name to the matrix it drives and
//      RegisterAnimationSet adds a set (the controller takes its own reference).
//   3. SetTrackAnimationSet puts a set on a track; AdvanceTime moves every enabled
//      track and writes scale x rotation x translation into each bound matrix.
//
// Every interface returned through an out pointer carries one reference that
// the receiver releases.
#pragma once

#include <d3d9.h>

#include "d3dx9math.h"

struct D3DXFRAME;
struct ID3DXBuffer;

// How a set maps a track position onto its period.
enum D3DXPLAYBACK_TYPE : int {
  D3DXPLAY_LOOP = 0,      // position modulo the period
  D3DXPLAY_ONCE = 1,      // clamped to [0, period]
  D3DXPLAY_PINGPONG = 2,  // forwards, then backwards, every other period
  D3DXPLAY_FORCE_DWORD = 0x7fffffff,
};

// One key of a scale or translation animation. Time is in ticks of the set.
struct D3DXKEY_VECTOR3 {
  FLOAT Time;
  D3DXVECTOR3 Value;
};
using LPD3DXKEY_VECTOR3 = D3DXKEY_VECTOR3*;

// One key of a rotation animation. Time is in ticks of the set. Value holds the
// rotation that GetSRT reports with x, y and z negated (w kept).
struct D3DXKEY_QUATERNION {
  FLOAT Time;
  D3DXQUATERNION Value;
};
using LPD3DXKEY_QUATERNION = D3DXKEY_QUATERNION*;

// One callback key of a set. Time is in ticks; the data pointer is the owner's.
struct D3DXKEY_CALLBACK {
  FLOAT Time;
  LPVOID pCallbackData;
};
using LPD3DXKEY_CALLBACK = D3DXKEY_CALLBACK*;

enum D3DXCOMPRESSION_FLAGS : int {
  D3DXCOMPRESS_DEFAULT = 0x00,
  D3DXCOMPRESS_FORCE_DWORD = 0x7fffffff,
};

// Flags of ID3DXAnimationSet::GetCallback.
enum D3DXCALLBACK_SEARCH_FLAGS : int {
  // Skip a key lying exactly on the starting position.
  D3DXCALLBACK_SEARCH_EXCLUDING_INITIAL_POSITION = 0x01,
  // Search towards earlier positions instead of later ones.
  D3DXCALLBACK_SEARCH_BEHIND_INITIAL_POSITION = 0x02,
  D3DXCALLBACK_SEARCH_FORCE_DWORD = 0x7fffffff,
};

enum D3DXPRIORITY_TYPE : int {
  D3DXPRIORITY_LOW = 0,
  D3DXPRIORITY_HIGH = 1,
  D3DXPRIORITY_FORCE_DWORD = 0x7fffffff,
};

// The state of one track of a controller.
struct D3DXTRACK_DESC {
  D3DXPRIORITY_TYPE Priority;
  FLOAT Weight;
  FLOAT Speed;
  DOUBLE Position;  // seconds, not wrapped into the set's period
  BOOL Enable;
};
using LPD3DXTRACK_DESC = D3DXTRACK_DESC*;

enum D3DXEVENT_TYPE : int {
  D3DXEVENT_TRACKSPEED = 0,
  D3DXEVENT_TRACKWEIGHT = 1,
  D3DXEVENT_TRACKPOSITION = 2,
  D3DXEVENT_TRACKENABLE = 3,
  D3DXEVENT_PRIORITYBLEND = 4,
  D3DXEVENT_FORCE_DWORD = 0x7fffffff,
};

enum D3DXTRANSITION_TYPE : int {
  D3DXTRANSITION_LINEAR = 0x000,
  D3DXTRANSITION_EASEINEASEOUT = 0x001,
  D3DXTRANSITION_FORCE_DWORD = 0x7fffffff,
};

struct D3DXEVENT_DESC {
  D3DXEVENT_TYPE Type;
  UINT Track;
  DOUBLE StartTime;
  DOUBLE Duration;
  D3DXTRANSITION_TYPE Transition;
  union {
    FLOAT Weight;
    FLOAT Speed;
    DOUBLE Position;
    BOOL Enable;
  };
};
using LPD3DXEVENT_DESC = D3DXEVENT_DESC*;

// Handle of a keyed event; 0 is never a valid handle.
using D3DXEVENTHANDLE = DWORD;
using LPD3DXEVENTHANDLE = D3DXEVENTHANDLE*;

KS_DEFINE_GUID(IID_ID3DXAnimationSet, 0x698cfb3f, 0x9289, 0x4d95, 0x9a, 0x57, 0x33, 0xa9, 0x4b, 0x5a, 0x65, 0xf9);
KS_DEFINE_GUID(IID_ID3DXKeyframedAnimationSet, 0xfa4e8e3a, 0x9786, 0x407d, 0x8b, 0x4c, 0x59, 0x95, 0x89, 0x37, 0x64,
               0xaf);
KS_DEFINE_GUID(IID_ID3DXCompressedAnimationSet, 0x6cc2480d, 0x3808, 0x4739, 0x9f, 0x88, 0xde, 0x49, 0xfa, 0xcd, 0x8d,
               0x4c);
KS_DEFINE_GUID(IID_ID3DXAnimationController, 0xac8948ec, 0xf86d, 0x43e2, 0x96, 0xde, 0x31, 0xfc, 0x35, 0xf9, 0x6d,
               0x9e);

// A set of animations, each the scale, rotation and translation of one named
// frame over time. The controller reads sets only through this interface, so
// any implementation plays like the library's keyframed set.
struct ID3DXAnimationSet : public IUnknown {
  // The set's name (may be none); valid while the set lives.
  virtual LPCSTR GetName() = 0;
  // Length of one period in seconds.
  virtual DOUBLE GetPeriod() = 0;
  // Maps a track position (seconds, any value) into the period as the set's
  // playback type says.
  virtual DOUBLE GetPeriodicPosition(DOUBLE Position) = 0;
  virtual UINT GetNumAnimations() = 0;
  // The name of animation Index (the frame it drives); valid while the set lives.
  virtual HRESULT GetAnimationNameByIndex(UINT Index, LPCSTR* ppName) = 0;
  // First animation whose name equals pName exactly; D3DERR_NOTFOUND if none.
  virtual HRESULT GetAnimationIndexByName(LPCSTR pName, UINT* pIndex) = 0;
  // Scale, rotation and translation of one animation at a periodic position in
  // seconds. All three outputs are required.
  virtual HRESULT GetSRT(DOUBLE PeriodicPosition, UINT Animation, D3DXVECTOR3* pScale, D3DXQUATERNION* pRotation,
                         D3DXVECTOR3* pTranslation) = 0;
  // The next (or, with D3DXCALLBACK_SEARCH_BEHIND_INITIAL_POSITION, previous)
  // callback key from Position, searching across periods. The position out is in
  // the same time line as Position (not wrapped). D3DERR_NOTFOUND without keys.
  virtual HRESULT GetCallback(DOUBLE Position, DWORD Flags, DOUBLE* pCallbackPosition, LPVOID* ppCallbackData) = 0;

 protected:
  ~ID3DXAnimationSet() = default;
};
using LPD3DXANIMATIONSET = ID3DXAnimationSet*;

// The editable animation set: keys in ticks, per animation and per kind.
//
// Invariants of a keyframed set (kept by every call that changes it):
//   1. Key times of each kind of each animation are ascending; RegisterAnimationSRTKeys
//      and the key setters refuse keys that would break the order.
//   2. Ticks per second is above zero and finite.
//   3. The period is the largest scale, rotation or translation key time of any
//      animation, divided by the ticks per second (0 for a set without keys).
//   4. Callback keys are ascending in time; their data pointers are never touched.
//   5. Animation indices are dense (0 .. GetNumAnimations() - 1), in registration
//      order; an unregistered animation's later animations move down by one.
//   6. GetSRT before the first key gives the first key's value, after the last
//      key the last key's value; a kind without keys gives the identity value.
struct ID3DXKeyframedAnimationSet : public ID3DXAnimationSet {
  virtual D3DXPLAYBACK_TYPE GetPlaybackType() = 0;
  virtual DOUBLE GetSourceTicksPerSecond() = 0;

  virtual UINT GetNumScaleKeys(UINT Animation) = 0;
  // Copies every scale key of the animation into the caller's array.
  virtual HRESULT GetScaleKeys(UINT Animation, LPD3DXKEY_VECTOR3 pScaleKeys) = 0;
  virtual HRESULT GetScaleKey(UINT Animation, UINT Key, LPD3DXKEY_VECTOR3 pScaleKey) = 0;
  virtual HRESULT SetScaleKey(UINT Animation, UINT Key, LPD3DXKEY_VECTOR3 pScaleKey) = 0;

  virtual UINT GetNumTranslationKeys(UINT Animation) = 0;
  virtual HRESULT GetTranslationKeys(UINT Animation, LPD3DXKEY_VECTOR3 pTranslationKeys) = 0;
  virtual HRESULT GetTranslationKey(UINT Animation, UINT Key, LPD3DXKEY_VECTOR3 pTranslationKey) = 0;
  virtual HRESULT SetTranslationKey(UINT Animation, UINT Key, LPD3DXKEY_VECTOR3 pTranslationKey) = 0;

  virtual UINT GetNumRotationKeys(UINT Animation) = 0;
  virtual HRESULT GetRotationKeys(UINT Animation, LPD3DXKEY_QUATERNION pRotationKeys) = 0;
  virtual HRESULT GetRotationKey(UINT Animation, UINT Key, LPD3DXKEY_QUATERNION pRotationKey) = 0;
  virtual HRESULT SetRotationKey(UINT Animation, UINT Key, LPD3DXKEY_QUATERNION pRotationKey) = 0;

  virtual UINT GetNumCallbackKeys() = 0;
  virtual HRESULT GetCallbackKeys(LPD3DXKEY_CALLBACK pCallbackKeys) = 0;
  virtual HRESULT GetCallbackKey(UINT Key, LPD3DXKEY_CALLBACK pCallbackKey) = 0;
  virtual HRESULT SetCallbackKey(UINT Key, LPD3DXKEY_CALLBACK pCallbackKey) = 0;

  virtual HRESULT UnregisterScaleKey(UINT Animation, UINT Key) = 0;
  virtual HRESULT UnregisterRotationKey(UINT Animation, UINT Key) = 0;
  virtual HRESULT UnregisterTranslationKey(UINT Animation, UINT Key) = 0;

  // Adds one animation, copying the keys in (any array may be none when its
  // count is 0). The new animation's index goes to pAnimationIndex when given.
  virtual HRESULT RegisterAnimationSRTKeys(LPCSTR pName, UINT NumScaleKeys, UINT NumRotationKeys,
                                           UINT NumTranslationKeys, const D3DXKEY_VECTOR3* pScaleKeys,
                                           const D3DXKEY_QUATERNION* pRotationKeys,
                                           const D3DXKEY_VECTOR3* pTranslationKeys, DWORD* pAnimationIndex) = 0;

  // Compression into a compressed set's data is not offered: E_NOTIMPL.
  virtual HRESULT Compress(DWORD Flags, FLOAT Lossiness, D3DXFRAME* pHierarchy, ID3DXBuffer** ppCompressedData) = 0;

  virtual HRESULT UnregisterAnimation(UINT Index) = 0;

 protected:
  ~ID3DXKeyframedAnimationSet() = default;
};
using LPD3DXKEYFRAMEDANIMATIONSET = ID3DXKeyframedAnimationSet*;

// Receives the callback keys a controller passes while advancing time. It is not
// reference-counted: the caller keeps it alive for the duration of AdvanceTime.
struct ID3DXAnimationCallbackHandler {
  virtual HRESULT HandleCallback(UINT Track, LPVOID pCallbackData) = 0;

 protected:
  ~ID3DXAnimationCallbackHandler() = default;
};
using LPD3DXANIMATIONCALLBACKHANDLER = ID3DXAnimationCallbackHandler*;

// Plays animation sets on tracks and writes the animated frames' matrices.
struct ID3DXAnimationController : public IUnknown {
  virtual UINT GetMaxNumAnimationOutputs() = 0;
  virtual UINT GetMaxNumAnimationSets() = 0;
  virtual UINT GetMaxNumTracks() = 0;
  virtual UINT GetMaxNumEvents() = 0;

  // Binds the animations named pName to the given outputs (any may be none;
  // at least one must be given). A name already bound keeps its first outputs:
  // registering it again fails with D3DERR_INVALIDCALL.
  virtual HRESULT RegisterAnimationOutput(LPCSTR pName, D3DXMATRIX* pMatrix, D3DXVECTOR3* pScale,
                                          D3DXQUATERNION* pRotation, D3DXVECTOR3* pTranslation) = 0;

  // Adds a set at the end of the list; the controller takes its own reference.
  virtual HRESULT RegisterAnimationSet(LPD3DXANIMATIONSET pAnimSet) = 0;
  // Removes a set (and takes it off every track); later sets move up by one.
  virtual HRESULT UnregisterAnimationSet(LPD3DXANIMATIONSET pAnimSet) = 0;
  virtual UINT GetNumAnimationSets() = 0;
  // The set at Index with a new reference; D3DERR_INVALIDCALL out of range.
  virtual HRESULT GetAnimationSet(UINT Index, LPD3DXANIMATIONSET* ppAnimationSet) = 0;
  // The first set whose name equals szName exactly, with a new reference.
  virtual HRESULT GetAnimationSetByName(LPCSTR szName, LPD3DXANIMATIONSET* ppAnimationSet) = 0;

  // Moves global time and every enabled track by TimeDelta (seconds, times the
  // track's speed), hands the callback keys passed on each track to the handler
  // (may be none; a key on the step's start is passed, one on its end is left for
  // the next step), then evaluates every enabled track with a set and a weight
  // above 0 at its set's periodic position and writes the bound outputs. With a
  // step of 0 the outputs show exactly the pose at the tracks' positions.
  virtual HRESULT AdvanceTime(DOUBLE TimeDelta, LPD3DXANIMATIONCALLBACKHANDLER pCallbackHandler) = 0;
  // Global time back to 0; track positions stay.
  virtual HRESULT ResetTime() = 0;
  virtual DOUBLE GetTime() = 0;

  // Puts a registered set (or none) on a track.
  virtual HRESULT SetTrackAnimationSet(UINT Track, LPD3DXANIMATIONSET pAnimSet) = 0;
  // The track's set with a new reference, or none.
  virtual HRESULT GetTrackAnimationSet(UINT Track, LPD3DXANIMATIONSET* ppAnimSet) = 0;
  virtual HRESULT SetTrackPriority(UINT Track, D3DXPRIORITY_TYPE Priority) = 0;
  virtual HRESULT SetTrackSpeed(UINT Track, FLOAT Speed) = 0;
  virtual HRESULT SetTrackWeight(UINT Track, FLOAT Weight) = 0;
  virtual HRESULT SetTrackPosition(UINT Track, DOUBLE Position) = 0;
  virtual HRESULT SetTrackEnable(UINT Track, BOOL Enable) = 0;
  virtual HRESULT SetTrackDesc(UINT Track, LPD3DXTRACK_DESC pDesc) = 0;
  virtual HRESULT GetTrackDesc(UINT Track, LPD3DXTRACK_DESC pDesc) = 0;

  // Share of the high-priority tracks in the pose of a frame that tracks of both
  // priorities animate, 0 to 1 (1 after creation: high priority wins).
  virtual HRESULT SetPriorityBlend(FLOAT BlendWeight) = 0;
  virtual FLOAT GetPriorityBlend() = 0;

  // Timed changes of track state. Events are not offered by this controller:
  // the Key* calls key nothing and return 0, no handle is valid, and the event
  // limit is only kept (and handed to clones).
  virtual D3DXEVENTHANDLE KeyTrackSpeed(UINT Track, FLOAT NewSpeed, DOUBLE StartTime, DOUBLE Duration,
                                        D3DXTRANSITION_TYPE Transition) = 0;
  virtual D3DXEVENTHANDLE KeyTrackWeight(UINT Track, FLOAT NewWeight, DOUBLE StartTime, DOUBLE Duration,
                                         D3DXTRANSITION_TYPE Transition) = 0;
  virtual D3DXEVENTHANDLE KeyTrackPosition(UINT Track, DOUBLE NewPosition, DOUBLE StartTime) = 0;
  virtual D3DXEVENTHANDLE KeyTrackEnable(UINT Track, BOOL NewEnable, DOUBLE StartTime) = 0;
  virtual D3DXEVENTHANDLE KeyPriorityBlend(FLOAT NewBlendWeight, DOUBLE StartTime, DOUBLE Duration,
                                           D3DXTRANSITION_TYPE Transition) = 0;
  virtual HRESULT UnkeyEvent(D3DXEVENTHANDLE hEvent) = 0;
  virtual HRESULT UnkeyAllTrackEvents(UINT Track) = 0;
  virtual HRESULT UnkeyAllPriorityBlends() = 0;
  virtual D3DXEVENTHANDLE GetCurrentTrackEvent(UINT Track, D3DXEVENT_TYPE EventType) = 0;
  virtual D3DXEVENTHANDLE GetCurrentPriorityBlend() = 0;
  virtual D3DXEVENTHANDLE GetUpcomingTrackEvent(UINT Track, D3DXEVENTHANDLE hEvent) = 0;
  virtual D3DXEVENTHANDLE GetUpcomingPriorityBlend(D3DXEVENTHANDLE hEvent) = 0;
  virtual HRESULT ValidateEvent(D3DXEVENTHANDLE hEvent) = 0;
  virtual HRESULT GetEventDesc(D3DXEVENTHANDLE hEvent, LPD3DXEVENT_DESC pDesc) = 0;

  // A new controller with the given limits holding the same outputs, sets (the
  // same set objects, with references of its own), track states, global time and
  // priority blend. Fails with D3DERR_INVALIDCALL when the output or set limit is
  // below what the controller holds now; tracks beyond the new track limit are
  // left behind.
  virtual HRESULT CloneAnimationController(UINT MaxNumAnimationOutputs, UINT MaxNumAnimationSets,
                                           UINT MaxNumTracks, UINT MaxNumEvents,
                                           ID3DXAnimationController** ppAnimController) = 0;

 protected:
  ~ID3DXAnimationController() = default;
};
using LPD3DXANIMATIONCONTROLLER = ID3DXAnimationController*;

// An empty keyframed set. pName may be none; TicksPerSecond must be above 0;
// the callback keys (ascending in time; the array may be none when the count is
// 0) are copied in. NumAnimations is the set's room for animations:
// RegisterAnimationSRTKeys fails once that many are registered.
HRESULT WINAPI D3DXCreateKeyframedAnimationSet(LPCSTR pName, DOUBLE TicksPerSecond, D3DXPLAYBACK_TYPE Playback,
                                               UINT NumAnimations, UINT NumCallbackKeys,
                                               const D3DXKEY_CALLBACK* pCallbackKeys,
                                               LPD3DXKEYFRAMEDANIMATIONSET* ppAnimationSet);

// A controller with room for the given numbers of outputs, sets, tracks and
// events. Every track starts enabled, with weight 1, speed 1, position 0, low
// priority and no set.
//
// Blending: per frame, the tracks of one priority are averaged by their weights
// (normalised over the tracks that animate that frame; tracks of weight 0 or
// below take no part); see SetPriorityBlend for the two priorities.
HRESULT WINAPI D3DXCreateAnimationController(UINT MaxNumMatrices, UINT MaxNumAnimationSets, UINT MaxNumTracks,
                                             UINT MaxNumEvents, LPD3DXANIMATIONCONTROLLER* ppAnimController);

namespace ks::d3dx9 {

// Whether a keyframed set's ticks per second were assumed rather than given: the
// .x loader reads a set that no AnimTicksPerSecond precedes at 4800 ticks per
// second and marks it so. Sets made by D3DXCreateKeyframedAnimationSet have a
// given rate; any other set answers false.
bool IsTicksPerSecondAssumed(ID3DXAnimationSet* set);
// Marks a set made by D3DXCreateKeyframedAnimationSet; D3DERR_INVALIDCALL for
// any other set.
HRESULT SetTicksPerSecondAssumed(ID3DXAnimationSet* set, bool assumed);

}  // namespace ks::d3dx9
