// Present parameters and behaviour flags from a settings record.
#include "device_enumerator.h"

// Assigns every field of the structure, so the caller need not clear it first. The mode comes from
// the half that settings.windowed selects.
void BuildPresentParameters(D3DPRESENT_PARAMETERS& out, const DeviceSettings& settings,
                            DWORD extraPresentFlags) {
  const ModeSettings& s = settings.Current();
  // In a window, a size of 0 makes Direct3D take the client area of the window; fullscreen needs
  // the exact size of a display mode.
  out.BackBufferWidth = settings.windowed ? 0 : s.displayMode.Width;
  out.BackBufferHeight = settings.windowed ? 0 : s.displayMode.Height;
  out.BackBufferFormat = s.backBufferFormat;
  out.BackBufferCount = 1;
  out.MultiSampleType = s.multisampleType;
  out.MultiSampleQuality = s.multisampleQuality;
  // Direct3D 9 permits multisampling with this swap effect only.
  out.SwapEffect = D3DSWAPEFFECT_DISCARD;
  out.hDeviceWindow = nullptr;  // the focus window given to CreateDevice serves
  out.Windowed = settings.windowed ? TRUE : FALSE;
  out.EnableAutoDepthStencil = TRUE;
  out.AutoDepthStencilFormat = s.depthStencilFormat;
  out.Flags = extraPresentFlags | D3DPRESENTFLAG_DISCARD_DEPTHSTENCIL;
  // Must be 0 in windowed mode, where the desktop sets the rate.
  out.FullScreen_RefreshRateInHz = settings.windowed ? 0 : s.displayMode.RefreshRate;
  out.PresentationInterval = s.presentInterval;
}

// CreateDevice needs exactly one of the vertex processing flags. D3DCREATE_PUREDEVICE is added
// only next to the hardware flag.
DWORD BehaviourFlags(VERTEXPROCESSING_TYPE vertexProcessing, DWORD extraBehaviourFlags) {
  switch (vertexProcessing) {
    case PURE_HARDWARE_VP:
      return extraBehaviourFlags | D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE;
    case HARDWARE_VP:
      return extraBehaviourFlags | D3DCREATE_HARDWARE_VERTEXPROCESSING;
    case MIXED_VP:
      return extraBehaviourFlags | D3DCREATE_MIXED_VERTEXPROCESSING;
    case SOFTWARE_VP:
      return extraBehaviourFlags | D3DCREATE_SOFTWARE_VERTEXPROCESSING;
  }
  return extraBehaviourFlags;
}
