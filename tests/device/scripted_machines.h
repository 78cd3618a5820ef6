// Machines for the device tests, scripted through the Direct3D port's seam.
#pragma once

#include <d3d9.h>
#include <d3d9_scripted.h>

#include <initializer_list>

#include "device_enumerator.h"

namespace device_test {

using ks::d3d9::ScriptedAdapter;
using ks::d3d9::ScriptedDeviceType;
using ks::d3d9::ScriptedMachine;

// Capabilities that pass the application's device policy, plus the given device
// and presentation capabilities.
inline D3DCAPS9 PolicyCaps(DWORD devCaps, DWORD presentationIntervals) {
  D3DCAPS9 caps{};
  caps.RasterCaps = D3DPRASTERCAPS_DITHER;
  caps.ShadeCaps = D3DPSHADECAPS_COLORGOURAUDRGB;
  caps.PrimitiveMiscCaps = D3DPMISCCAPS_CULLCCW;
  caps.ZCmpCaps = D3DPCMPCAPS_LESSEQUAL;
  caps.DevCaps = devCaps;
  caps.PresentationIntervals = presentationIntervals;
  return caps;
}

inline ScriptedDeviceType Device(D3DDEVTYPE type, DWORD devCaps = 0,
                                 std::initializer_list<D3DFORMAT> backBuffers = {D3DFMT_X8R8G8B8},
                                 DWORD intervals = D3DPRESENT_INTERVAL_IMMEDIATE | D3DPRESENT_INTERVAL_ONE) {
  ScriptedDeviceType device;
  device.type = type;
  device.caps = PolicyCaps(devCaps, intervals);
  device.back_buffer_formats = backBuffers;
  device.depth_stencil_formats = {D3DFMT_D24S8, D3DFMT_D16};
  return device;
}

inline D3DDISPLAYMODE Mode(UINT width, UINT height, UINT hz, D3DFORMAT format = D3DFMT_X8R8G8B8) {
  return D3DDISPLAYMODE{width, height, hz, format};
}

inline ScriptedAdapter Adapter(const char* description, D3DDISPLAYMODE desktop,
                               std::initializer_list<D3DDISPLAYMODE> modes,
                               std::initializer_list<ScriptedDeviceType> devices) {
  ScriptedAdapter adapter;
  adapter.description = description;
  adapter.desktop_mode = desktop;
  adapter.modes = modes;
  adapter.device_types = devices;
  return adapter;
}

// A scanned enumerator of type E over a scripted machine; releases the object it
// made (the enumerator keeps its own reference).
template <class E>
struct Scanned {
  explicit Scanned(const ScriptedMachine& machine) {
    IDirect3D9* direct3d = ks::d3d9::CreateScriptedDirect3D(machine);
    result = enumerator.Scan(direct3d);
    if (direct3d != nullptr) direct3d->Release();
  }
  E enumerator;
  HRESULT result = E_FAIL;
};

// The program's start-up choice on a scanned enumerator: fullscreen settings for
// 640 x 480, then the windowed ones.
inline DeviceSettings StartupSettings(DeviceEnumerator& enumerator) {
  DeviceSettings settings{};
  const D3DDISPLAYMODE request = {640, 480, 0, D3DFMT_UNKNOWN};
  enumerator.ChooseFullscreenSettings(settings, &request, false, false);
  enumerator.ChooseWindowedSettings(settings, false, false);
  return settings;
}

}  // namespace device_test
