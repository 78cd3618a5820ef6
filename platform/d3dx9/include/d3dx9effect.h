// Effects: only the part of ID3DXEffect that drawing a mesh subset through an
// effect's passes needs. The port compiles no effects and creates none; a caller
// that holds an effect (for example one supplied by an application callback) can
// drive it through these calls.
#pragma once

#include <d3d9.h>

KS_DEFINE_GUID(IID_ID3DXEffect, 0xf6ceb4b3, 0x4e4c, 0x40dd, 0xb8, 0x83, 0x8d, 0x8d, 0xe5, 0xea, 0x0c, 0xd5);

// Begin flags: which device state the effect saves and restores around its passes.
#define D3DXFX_DONOTSAVESTATE (1 << 0)
#define D3DXFX_DONOTSAVESHADERSTATE (1 << 1)
#define D3DXFX_DONOTSAVESAMPLERSTATE (1 << 2)

struct ID3DXEffect : public IUnknown {
  // Starts the active technique and reports its number of passes.
  virtual HRESULT Begin(UINT* pPasses, DWORD Flags) = 0;
  // Applies the state of one pass to the device.
  virtual HRESULT BeginPass(UINT Pass) = 0;
  // Pushes parameter changes made inside a pass to the device.
  virtual HRESULT CommitChanges() = 0;
  virtual HRESULT EndPass() = 0;
  virtual HRESULT End() = 0;

 protected:
  ~ID3DXEffect() = default;
};
using LPD3DXEFFECT = ID3DXEffect*;
