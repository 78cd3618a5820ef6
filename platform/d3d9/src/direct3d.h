// The Direct3D object: a description of the machine's adapters and device types
// (real, or scripted by tests) and the format checks and device creation that
// answer from it.
#pragma once

#include <vector>

#include <com_object.h>

#include "d3d9.h"
#include "d3d9_scripted.h"

namespace ks::d3d9 {

enum class BackendKind { kSoftware, kGl };

class Direct3D final : public com::ComObject<IDirect3D9> {
 public:
  Direct3D(const ScriptedMachine& machine, std::vector<std::vector<BackendKind>> backends, bool scripted);

  HRESULT RegisterSoftwareDevice(void* initialize_function) override;
  UINT GetAdapterCount() override;
  HRESULT GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9* identifier) override;
  UINT GetAdapterModeCount(UINT adapter, D3DFORMAT format) override;
  HRESULT EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE* out) override;
  HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) override;
  HRESULT CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapter_format, D3DFORMAT back_buffer_format,
                          BOOL windowed) override;
  HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapter_format, DWORD usage,
                            D3DRESOURCETYPE resource_type, D3DFORMAT check_format) override;
  HRESULT CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT surface_format, BOOL windowed,
                                     D3DMULTISAMPLE_TYPE multisample, DWORD* quality_levels) override;
  HRESULT CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapter_format,
                                 D3DFORMAT render_target_format, D3DFORMAT depth_stencil_format) override;
  HRESULT CheckDeviceFormatConversion(UINT adapter, D3DDEVTYPE type, D3DFORMAT source, D3DFORMAT target) override;
  HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) override;
  HMONITOR GetAdapterMonitor(UINT adapter) override;
  HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus_window, DWORD behavior_flags,
                       D3DPRESENT_PARAMETERS* parameters, IDirect3DDevice9** device) override;

  // Checks presentation parameters for a device of this adapter and type and fills
  // in what they leave to the runtime (sizes of a windowed back buffer, format,
  // count). The device uses it again for Reset.
  HRESULT ValidatePresentation(UINT adapter, D3DDEVTYPE type, HWND focus_window,
                               D3DPRESENT_PARAMETERS* parameters);
  // The device type's description, or null.
  const ScriptedDeviceType* FindDeviceType(UINT adapter, D3DDEVTYPE type) const;
  bool FindBackend(UINT adapter, D3DDEVTYPE type, BackendKind* kind) const;

 protected:
  bool SupportsInterface(REFIID iid) const override { return iid == IID_IDirect3D9; }

 private:
  bool HasAdapterFormat(UINT adapter, D3DFORMAT format) const;

  ScriptedMachine machine_;
  std::vector<std::vector<BackendKind>> backends_;
  bool scripted_;
};

// Builds the description of the machine the program runs on.
ScriptedMachine DescribeRealMachine(std::vector<std::vector<BackendKind>>* backends);

}  // namespace ks::d3d9
