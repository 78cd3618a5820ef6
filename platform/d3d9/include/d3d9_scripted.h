// A Direct3D object that describes a machine given by the caller instead of the
// one the program runs on: its adapters, display modes, device types, capability
// records and the formats and multisample types each device type accepts. Tests of
// device enumeration, selection and creation script other machines with it.
//
// Devices created from a scripted machine render with the port's software
// rasterizer, but report the scripted capabilities and their scripted Direct3D
// object.
#pragma once

#include <string>
#include <vector>

#include "d3d9.h"

namespace ks::d3d9 {

struct ScriptedMultisample {
  D3DMULTISAMPLE_TYPE type = D3DMULTISAMPLE_NONE;
  DWORD quality_levels = 1;
};

struct ScriptedDeviceType {
  D3DDEVTYPE type = D3DDEVTYPE_REF;
  // DeviceType and AdapterOrdinal are filled in by the scripted object.
  D3DCAPS9 caps{};
  // Back-buffer formats CheckDeviceType accepts, for any adapter format the adapter
  // has modes in; windowed configurations also need the adapter format to be the
  // desktop format.
  std::vector<D3DFORMAT> back_buffer_formats;
  bool windowed = true;
  bool fullscreen = true;
  // CheckDeviceFormat with D3DUSAGE_DEPTHSTENCIL; CheckDepthStencilMatch accepts
  // every pair of an accepted back-buffer format and one of these.
  std::vector<D3DFORMAT> depth_stencil_formats;
  // CheckDeviceFormat with D3DRTYPE_TEXTURE (any usage other than depth-stencil).
  std::vector<D3DFORMAT> texture_formats;
  // CheckDeviceMultiSampleType, for every accepted back-buffer format.
  std::vector<ScriptedMultisample> multisample_types = {{D3DMULTISAMPLE_NONE, 1}};
  // What CreateDevice returns for this device type; on success the device is real.
  HRESULT create_result = D3D_OK;
};

struct ScriptedAdapter {
  std::string description = "Scripted adapter";
  std::string driver = "scripted.dll";
  std::string device_name = "\\\\.\\DISPLAY1";
  D3DDISPLAYMODE desktop_mode = {1024, 768, 60, D3DFMT_X8R8G8B8};
  // Modes of every format, in the order EnumAdapterModes lists them per format.
  std::vector<D3DDISPLAYMODE> modes;
  std::vector<ScriptedDeviceType> device_types;
  // When not S_OK, EnumAdapterModes fails with this code.
  HRESULT enum_modes_result = S_OK;
};

struct ScriptedMachine {
  std::vector<ScriptedAdapter> adapters;
};

// A new Direct3D object (one reference) answering from the script.
IDirect3D9* CreateScriptedDirect3D(const ScriptedMachine& machine);

// The capabilities of the port's software device, as a starting point for scripts.
D3DCAPS9 SoftwareDeviceCaps();

}  // namespace ks::d3d9
