// Devices without a window for the tests: the programs' own windowless creation,
// on the real Direct3D object or a scripted one.
#pragma once

#include <d3d9.h>

namespace test_device {

// A windowless device of `type` from `d3d` (whose reference it takes over), width ×
// height with a depth buffer of `depth`; null when there is none.
inline IDirect3DDevice9* CreateWindowlessDevice(IDirect3D9* d3d, D3DDEVTYPE type, DWORD behavior, UINT width,
                                                UINT height, D3DFORMAT depth) {
  if (d3d == nullptr) return nullptr;
  D3DPRESENT_PARAMETERS parameters = {};
  parameters.BackBufferWidth = width;
  parameters.BackBufferHeight = height;
  parameters.BackBufferFormat = D3DFMT_X8R8G8B8;
  parameters.BackBufferCount = 1;
  parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
  parameters.Windowed = TRUE;
  parameters.EnableAutoDepthStencil = TRUE;
  parameters.AutoDepthStencilFormat = depth;
  IDirect3DDevice9* device = nullptr;
  const HRESULT hr = d3d->CreateDevice(0, type, nullptr, behavior, &parameters, &device);
  d3d->Release();
  return SUCCEEDED(hr) ? device : nullptr;
}

}  // namespace test_device
