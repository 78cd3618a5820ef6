// The device configuration in force: a plain value record, copied whole wherever
// it goes. Both halves are always present; `windowed` says which one is used.
#pragma once

#include <cstdint>

#include <d3d9.h>

// How vertices are processed on the device. The values are part of the settings
// record and of the settings dialog's item data.
enum VERTEXPROCESSING_TYPE : std::uint32_t {
  SOFTWARE_VP = 1,
  MIXED_VP = 2,
  HARDWARE_VP = 3,
  PURE_HARDWARE_VP = 4,
};

struct ModeSettings {
  UINT adapterOrdinal;
  // Fullscreen: the display mode to switch to. Windowed: the desktop mode at the
  // time of the choice; only its Format (the adapter format) matters there.
  D3DDISPLAYMODE displayMode;
  D3DDEVTYPE deviceType;
  D3DFORMAT backBufferFormat;
  D3DFORMAT depthStencilFormat;
  D3DMULTISAMPLE_TYPE multisampleType;
  DWORD multisampleQuality;  // 0 .. reported quality count - 1
  VERTEXPROCESSING_TYPE vertexProcessing;
  UINT presentInterval;  // a D3DPRESENT_INTERVAL_* value
};

struct DeviceSettings {
  bool windowed;
  ModeSettings windowedSettings;
  ModeSettings fullscreenSettings;

  // The half in force.
  ModeSettings& Current() { return windowed ? windowedSettings : fullscreenSettings; }
  const ModeSettings& Current() const { return windowed ? windowedSettings : fullscreenSettings; }
};
