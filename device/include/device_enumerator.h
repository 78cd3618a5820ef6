// The catalog of every rendering configuration the machine offers and the
// application accepts, and the operations built on it: choosing start-up settings,
// creating the main window and the device, resetting the device.
//
// Use, once per enumerator object:
//   AppDeviceEnumerator enumerator;
//   enumerator.Scan(direct3d);                       // fills the catalog
//   enumerator.ChooseFullscreenSettings(settings, &request, false, false);
//   enumerator.ChooseWindowedSettings(settings, false, false);
//   enumerator.CreateWindowAndDevice(settings, 0, nullptr, proc, "Keyshear", 400, 400, app);
//   IDirect3DDevice9* device = enumerator.AcquireDevice();   // the caller's reference
//
// The catalog: adapters (ordinal order) -> device types (HAL, SW, REF) ->
// configurations (adapter format x back-buffer format x fullscreen/windowed, in
// that order), each configuration with its depth-stencil formats, multisample
// types and quality counts, vertex processing types and present intervals. Every
// record kept has non-empty lists; a record that comes out empty is dropped. The
// seven Accept* hooks let a subclass veto candidates; the base accepts everything.
#pragma once

#include <memory>
#include <vector>

#include <d3d9.h>
#include <windows.h>

#include "device_settings.h"

struct DeviceConfiguration {
  UINT adapterOrdinal = 0;
  D3DDEVTYPE deviceType{};
  D3DCAPS9 caps{};
  D3DFORMAT adapterFormat{};
  D3DFORMAT backBufferFormat{};
  bool windowed = false;
  std::vector<D3DMULTISAMPLE_TYPE> multisampleTypes;
  // Parallel to multisampleTypes: the quality-level count reported for each type.
  std::vector<DWORD> multisampleQualities;
  std::vector<D3DFORMAT> depthStencilFormats;
  std::vector<VERTEXPROCESSING_TYPE> vertexProcessingTypes;
  std::vector<UINT> presentIntervals;
};

struct DeviceTypeRecord {
  D3DDEVTYPE deviceType{};
  D3DCAPS9 caps{};
  std::vector<std::unique_ptr<DeviceConfiguration>> configurations;
};

struct AdapterRecord {
  UINT adapterOrdinal = 0;
  D3DADAPTER_IDENTIFIER9 identifier{};  // Description names the adapter
  std::vector<D3DDISPLAYMODE> displayModes;
  std::vector<std::unique_ptr<DeviceTypeRecord>> deviceTypes;
};

class DeviceEnumerator {
 public:
  DeviceEnumerator();
  // Releases the Direct3D object and the device (each if present) and frees the
  // catalog.
  virtual ~DeviceEnumerator();

  DeviceEnumerator(const DeviceEnumerator&) = delete;
  DeviceEnumerator& operator=(const DeviceEnumerator&) = delete;

  // Takes a reference on direct3d and catalogs it. E_FAIL for null; otherwise S_OK
  // (also with an empty catalog), the failure of EnumAdapterModes, or
  // E_OUTOFMEMORY. Call once per object.
  HRESULT Scan(IDirect3D9* direct3d);

  const std::vector<std::unique_ptr<AdapterRecord>>& Adapters() const { return adapters; }
  IDirect3D9* Direct3D() const { return direct3d; }
  HWND Window() const { return window; }

  // The best windowed configuration in the desktop format of adapter 0: writes
  // settings.windowedSettings and sets windowed. False (settings untouched) when
  // none qualifies. requireHal / requireRef limit the search to that device type.
  bool ChooseWindowedSettings(DeviceSettings& settings, bool requireHal, bool requireRef);
  // The best fullscreen configuration for request (null, or zero fields, mean the
  // desktop's values): writes settings.fullscreenSettings and clears windowed.
  bool ChooseFullscreenSettings(DeviceSettings& settings, const D3DDISPLAYMODE* request,
                                bool requireHal, bool requireRef);

  // Creates the main window (existingWindow null) or restyles the given one for
  // the settings in force, then the device. S_OK, E_FAIL when the window cannot be
  // made, or the failure of CreateDevice (no device is kept then).
  HRESULT CreateWindowAndDevice(const DeviceSettings& settings, DWORD extraBehaviourFlags,
                                HWND existingWindow, WNDPROC windowProc, const char* title,
                                int width, int height, void* createParam);
  // Restyles window (if given) for the settings in force and resets device with
  // their present parameters. Uses no state of the enumerator.
  HRESULT ResetDevice(IDirect3DDevice9* device, const DeviceSettings& settings, HWND window);
  // The created device with one more reference for the caller, or null.
  IDirect3DDevice9* AcquireDevice();

 protected:
  // Hooks: true admits the candidate. The base admits everything.
  virtual bool AcceptDisplayMode(const D3DDISPLAYMODE& mode);
  virtual bool AcceptDeviceType(const D3DDEVTYPE& deviceType, const D3DCAPS9& caps);
  virtual bool AcceptBackBufferFormat(const D3DFORMAT& format, bool windowed);
  virtual bool AcceptDepthStencilFormat(const D3DFORMAT& format);
  virtual bool AcceptMultisampleType(const D3DMULTISAMPLE_TYPE& type);
  virtual bool AcceptVertexProcessing(const VERTEXPROCESSING_TYPE& type);
  virtual bool AcceptPresentInterval(const DWORD& interval);

 private:
  HRESULT ScanAdapters();
  HRESULT ScanDisplayModes(AdapterRecord& adapter);
  HRESULT ScanDeviceTypes(AdapterRecord& adapter);
  HRESULT ScanConfigurations(const AdapterRecord& adapter, DeviceTypeRecord& record);
  HRESULT ScanDepthStencilFormats(DeviceConfiguration& configuration);
  HRESULT ScanMultisampleTypes(DeviceConfiguration& configuration);
  HRESULT ScanVertexProcessing(DeviceConfiguration& configuration);
  HRESULT ScanPresentIntervals(DeviceConfiguration& configuration);

  IDirect3D9* direct3d = nullptr;
  IDirect3DDevice9* device = nullptr;
  HWND window = nullptr;
  std::vector<std::unique_ptr<AdapterRecord>> adapters;
};

// The application's policy: display modes of at least 640 x 480 at 60 Hz or more;
// devices that dither, shade Gouraud in colour, cull counter-clockwise faces and
// compare depth less-or-equal; every vertex processing type but MIXED_VP.
class AppDeviceEnumerator : public DeviceEnumerator {
 protected:
  bool AcceptDisplayMode(const D3DDISPLAYMODE& mode) override;
  bool AcceptDeviceType(const D3DDEVTYPE& deviceType, const D3DCAPS9& caps) override;
  bool AcceptVertexProcessing(const VERTEXPROCESSING_TYPE& type) override;
};

// Fills all fourteen fields of out from settings.Current(): windowed back buffers
// follow the client area (size 0), fullscreen ones the display mode.
void BuildPresentParameters(D3DPRESENT_PARAMETERS& out, const DeviceSettings& settings,
                            DWORD extraPresentFlags);

// The behaviour flags for CreateDevice: extra flags plus those of the vertex
// processing type.
DWORD BehaviourFlags(VERTEXPROCESSING_TYPE vertexProcessing, DWORD extraBehaviourFlags);
