// The model's own animation set: a copy of a keyframed set's keys that answers the
// controller's questions itself.
//
// Built from an ID3DXKeyframedAnimationSet, it copies the name, period, ticks per
// second, callback keys (the data pointers are copied, not referenced: the model
// gives them back) and every animation's scale, rotation and translation keys.
// GetSRT interpolates (linear for scale and translation, spherical for rotation),
// resuming the key search where the previous question for the same animation ended,
// so playing forwards costs about one comparison per key kind; a jump backwards
// restarts from the first key. GetCallback finds the next or previous callback key
// across periods.
//
// It does not offer ID3DXKeyframedAnimationSet, so code that needs keys treats it as
// a set that is not keyframed; IID_CallbackAnimationSet recognises it.
#pragma once

#include <d3dx9.h>

#include <com_object.h>

// {5B23B100-E885-4F63-B02E-50FC99BA03DD}
KS_DEFINE_GUID(IID_CallbackAnimationSet, 0x5b23b100, 0xe885, 0x4f63, 0xb0, 0x2e, 0x50, 0xfc, 0x99, 0xba, 0x03, 0xdd);

// One animation's copy of its keys (times in ticks, ascending) and where the
// previous evaluation found its key intervals.
struct AnimationKeys {
  char* Name;
  D3DXKEY_VECTOR3* ScaleKeys;
  D3DXKEY_VECTOR3* TranslationKeys;
  D3DXKEY_QUATERNION* RotationKeys;
  UINT ScaleKeyCount;
  UINT TranslationKeyCount;
  UINT RotationKeyCount;
  double TicksPerSecond;
  UINT LastScaleKey;
  UINT LastRotationKey;
  UINT LastTranslationKey;
  double LastPosition;  // seconds
};

class CallbackAnimationSet final : public ks::com::ComObject<ID3DXAnimationSet> {
 public:
  // Copies `source`, which must offer ID3DXKeyframedAnimationSet. The new set has
  // one reference. A failing step throws its HRESULT (E_NOINTERFACE for a set that
  // is not keyframed, E_OUTOFMEMORY, or the code of the failing read); nothing is
  // left behind.
  explicit CallbackAnimationSet(ID3DXAnimationSet* source);

  LPCSTR GetName() override { return Name; }
  DOUBLE GetPeriod() override { return Period; }
  DOUBLE GetPeriodicPosition(DOUBLE position) override;
  UINT GetNumAnimations() override { return AnimationCount; }
  HRESULT GetAnimationNameByIndex(UINT index, LPCSTR* name) override;
  HRESULT GetAnimationIndexByName(LPCSTR name, UINT* index) override;
  HRESULT GetSRT(DOUBLE periodicPosition, UINT animation, D3DXVECTOR3* scale, D3DXQUATERNION* rotation,
                 D3DXVECTOR3* translation) override;
  HRESULT GetCallback(DOUBLE position, DWORD flags, DOUBLE* callbackPosition, LPVOID* callbackData) override;

  char* Name = nullptr;
  AnimationKeys* Animations = nullptr;
  UINT AnimationCount = 0;
  D3DXKEY_CALLBACK* CallbackKeys = nullptr;
  UINT CallbackKeyCount = 0;
  double Period = 0.0;          // seconds
  double TicksPerSecond = 0.0;

 protected:
  ~CallbackAnimationSet() override;
  bool SupportsInterface(REFIID iid) const override;

 private:
  void Free();
};
