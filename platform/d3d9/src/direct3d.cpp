/*
 * Answers adapter and format queries, checks presentation parameters and creates devices, all from
 * one machine description held in memory. Direct3DCreate9 fills that description through
 * DescribeRealMachine, while CreateScriptedDirect3D takes one from its caller. The queries share a
 * pattern: an adapter index out of range gives D3DERR_INVALIDCALL, and a device type or format
 * missing from the description gives D3DERR_NOTAVAILABLE. CreateDevice runs the same checks
 * through ValidatePresentation, so what enumeration refuses cannot be created either. The backend
 * lists run parallel to each adapter's device types, and the index shared by the two must stay in
 * step.
 */
#include "direct3d.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "backend.h"
#include "d3d9_window_bridge.h"
#include "device.h"

namespace ks::d3d9 {
namespace {

bool Contains(const std::vector<D3DFORMAT>& list, D3DFORMAT format) {
  return std::find(list.begin(), list.end(), format) != list.end();
}

// The colour channels a display format shows, alpha ignored.
D3DFORMAT DisplayEquivalent(D3DFORMAT format) {
  // An A8R8G8B8 back buffer is shown as X8R8G8B8. Formats outside the two alpha cases pass through
  // unchanged, D3DFMT_UNKNOWN included, so callers still have to look the result up in a format
  // list.
  switch (format) {
    case D3DFMT_A8R8G8B8: return D3DFMT_X8R8G8B8;
    case D3DFMT_A1R5G5B5: return D3DFMT_X1R5G5B5;
    default: return format;
  }
}

// Depths other than 16, such as 24 or 0, become X8R8G8B8. A 16-bit desktop is reported as 5:6:5,
// not 5:5:5.
D3DFORMAT FormatForDepth(int bits_per_pixel) {
  return bits_per_pixel == 16 ? D3DFMT_R5G6B5 : D3DFMT_X8R8G8B8;
}

constexpr D3DFORMAT kAdapterFormats[] = {D3DFMT_X8R8G8B8, D3DFMT_X1R5G5B5, D3DFMT_R5G6B5};

// Text longer than the array is cut and still ends in a null. Passing the text through "%s" keeps
// a percent sign in a screen name from being read as a format.
void CopyText(char* out, std::size_t capacity, const std::string& text) {
  std::snprintf(out, capacity, "%s", text.c_str());
}

}  // namespace

// This is the baseline for both device types: REF reports it directly, and the GL probe starts
// from a copy. The struct begins zeroed, so a capability not set here reads as absent; the shader
// versions stay 0, which tells programs to use the fixed-function pipeline.
D3DCAPS9 SoftwareDeviceCaps() {
  D3DCAPS9 caps{};
  caps.DeviceType = D3DDEVTYPE_REF;
  caps.Caps2 = D3DCAPS2_CANMANAGERESOURCE | D3DCAPS2_DYNAMICTEXTURES;
  caps.Caps3 = D3DCAPS3_COPY_TO_VIDMEM | D3DCAPS3_COPY_TO_SYSTEMMEM;
  // ValidatePresentation tests the requested interval against these bits, so adding a longer
  // interval here makes it acceptable in full screen.
  caps.PresentationIntervals = D3DPRESENT_INTERVAL_IMMEDIATE | D3DPRESENT_INTERVAL_ONE;
  // CreateDevice reads two of these bits: without HWTRANSFORMANDLIGHT it refuses hardware and
  // mixed vertex processing, and without PUREDEVICE it refuses pure devices.
  caps.DevCaps = D3DDEVCAPS_EXECUTESYSTEMMEMORY | D3DDEVCAPS_TLVERTEXSYSTEMMEMORY | D3DDEVCAPS_TEXTURESYSTEMMEMORY |
                 D3DDEVCAPS_DRAWPRIMTLVERTEX | D3DDEVCAPS_CANRENDERAFTERFLIP | D3DDEVCAPS_DRAWPRIMITIVES2 |
                 D3DDEVCAPS_DRAWPRIMITIVES2EX | D3DDEVCAPS_HWTRANSFORMANDLIGHT | D3DDEVCAPS_HWRASTERIZATION |
                 D3DDEVCAPS_PUREDEVICE;
  caps.PrimitiveMiscCaps = D3DPMISCCAPS_MASKZ | D3DPMISCCAPS_CULLNONE | D3DPMISCCAPS_CULLCW | D3DPMISCCAPS_CULLCCW |
                           D3DPMISCCAPS_COLORWRITEENABLE | D3DPMISCCAPS_CLIPTLVERTS;
  caps.RasterCaps = D3DPRASTERCAPS_DITHER | D3DPRASTERCAPS_ZTEST | D3DPRASTERCAPS_ANISOTROPY | D3DPRASTERCAPS_MIPMAPLODBIAS |
                    D3DPRASTERCAPS_COLORPERSPECTIVE | D3DPRASTERCAPS_SCISSORTEST;
  // The comparison caps are eight single bits, from NEVER to ALWAYS, so 0xff claims every
  // comparison function for depth, and likewise for alpha below.
  caps.ZCmpCaps = 0xff;
  caps.AlphaCmpCaps = 0xff;
  caps.SrcBlendCaps = D3DPBLENDCAPS_ZERO | D3DPBLENDCAPS_ONE | D3DPBLENDCAPS_SRCCOLOR | D3DPBLENDCAPS_INVSRCCOLOR |
                      D3DPBLENDCAPS_SRCALPHA | D3DPBLENDCAPS_INVSRCALPHA | D3DPBLENDCAPS_DESTCOLOR |
                      D3DPBLENDCAPS_INVDESTCOLOR;
  caps.DestBlendCaps = caps.SrcBlendCaps;
  caps.ShadeCaps = D3DPSHADECAPS_COLORGOURAUDRGB | D3DPSHADECAPS_SPECULARGOURAUDRGB | D3DPSHADECAPS_ALPHAGOURAUDBLEND;
  // The power-of-two flag is left out, which tells programs that texture sizes are not limited to
  // powers of two. No cube or volume flag is set, matching CheckDeviceFormat, which refuses those
  // resource types.
  caps.TextureCaps = D3DPTEXTURECAPS_PERSPECTIVE | D3DPTEXTURECAPS_ALPHA | D3DPTEXTURECAPS_MIPMAP |
                     D3DPTEXTURECAPS_TEXREPEATNOTSCALEDBYSIZE;
  caps.TextureFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MINFANISOTROPIC |
                           D3DPTFILTERCAPS_MIPFPOINT | D3DPTFILTERCAPS_MIPFLINEAR | D3DPTFILTERCAPS_MAGFPOINT |
                           D3DPTFILTERCAPS_MAGFLINEAR | D3DPTFILTERCAPS_MAGFANISOTROPIC;
  caps.TextureAddressCaps = D3DPTADDRESSCAPS_WRAP | D3DPTADDRESSCAPS_MIRROR | D3DPTADDRESSCAPS_CLAMP |
                            D3DPTADDRESSCAPS_BORDER | D3DPTADDRESSCAPS_INDEPENDENTUV;
  caps.LineCaps = D3DLINECAPS_TEXTURE | D3DLINECAPS_ZTEST | D3DLINECAPS_BLEND | D3DLINECAPS_ALPHACMP;
  caps.MaxTextureWidth = 4096;
  caps.MaxTextureHeight = 4096;
  caps.MaxTextureRepeat = 8192;
  caps.MaxTextureAspectRatio = 4096;
  caps.MaxAnisotropy = 16;
  caps.MaxVertexW = 1e10f;
  caps.GuardBandLeft = -32768.f;
  caps.GuardBandTop = -32768.f;
  caps.GuardBandRight = 32767.f;
  caps.GuardBandBottom = 32767.f;
  // The low word counts texture coordinate sets; 8 is also the largest count LayoutFromFvf
  // accepts.
  caps.FVFCaps = 8;
  caps.TextureOpCaps = D3DTEXOPCAPS_DISABLE | D3DTEXOPCAPS_SELECTARG1 | D3DTEXOPCAPS_SELECTARG2 |
                       D3DTEXOPCAPS_MODULATE | D3DTEXOPCAPS_MODULATE2X | D3DTEXOPCAPS_MODULATE4X | D3DTEXOPCAPS_ADD;
  caps.MaxTextureBlendStages = 1;
  caps.MaxSimultaneousTextures = 1;
  caps.VertexProcessingCaps = D3DVTXPCAPS_MATERIALSOURCE7 | D3DVTXPCAPS_DIRECTIONALLIGHTS | D3DVTXPCAPS_LOCALVIEWER;
  caps.MaxActiveLights = 8;
  caps.MaxVertexBlendMatrices = 4;
  caps.MaxVertexBlendMatrixIndex = 255;
  caps.MaxPointSize = 1.f;
  // A highest vertex index above 0xffff tells programs that 32-bit indices work, in line with
  // CheckDeviceFormat accepting D3DFMT_INDEX32.
  caps.MaxPrimitiveCount = 0x00ffffff;
  caps.MaxVertexIndex = 0x00ffffff;
  caps.MaxStreams = 1;
  caps.MaxStreamStride = 508;
  caps.NumberOfAdaptersInGroup = 1;
  caps.DeclTypes = D3DDTCAPS_UBYTE4;
  caps.NumSimultaneousRTs = 1;
  return caps;
}

// Produces one adapter, with HAL first if the GL probe succeeds and REF after it. The caller's
// list, which must not be null, gains one entry for this adapter, whose order has to match
// device_types because FindBackend uses the same index for both.
ScriptedMachine DescribeRealMachine(std::vector<std::vector<BackendKind>>* backends) {
  const WindowBridge* bridge = GetWindowBridge();
  ScriptedAdapter adapter;
  std::string screen = "headless screen";
  ScreenMode desktop{1024, 768, 60, 32};
  std::vector<ScreenMode> modes;
  if (bridge != nullptr) {
    // The name is copied into the string, and a null name leaves the headless placeholder in
    // place.
    if (bridge->get_screen_name != nullptr && bridge->get_screen_name() != nullptr) screen = bridge->get_screen_name();
    ScreenMode current;
    // The reported mode replaces the 1024x768 default only when the call succeeds and both sizes
    // are positive.
    if (bridge->get_desktop_mode != nullptr && bridge->get_desktop_mode(&current) && current.width > 0 &&
        current.height > 0) {
      desktop = current;
    }
    if (bridge->get_screen_modes != nullptr) {
      // The bridge writes into 64 prepared slots, and its count is clamped before the list is cut
      // to length: -1 becomes 0 and 200 becomes 64. A count of 0 leaves the list empty and brings
      // in the built-in sizes below.
      modes.resize(64);
      const int count = bridge->get_screen_modes(modes.data(), static_cast<int>(modes.size()));
      modes.resize(static_cast<std::size_t>(std::clamp(count, 0, 64)));
    }
  }
  if (modes.empty()) {
    static constexpr int kSizes[][2] = {{640, 480}, {800, 600}, {1024, 768}, {1280, 720}, {1280, 1024}, {1920, 1080}};
    for (const auto& size : kSizes) modes.push_back({size[0], size[1], 60, 32});
    // The desktop size has to be among the modes, or a program could not go full screen at it. A
    // 2560x1440 desktop adds a seventh entry, while a 1920x1080 one is already listed and adds
    // nothing.
    if (std::none_of(modes.begin(), modes.end(), [&](const ScreenMode& m) {
          return m.width == desktop.width && m.height == desktop.height;
        })) {
      modes.push_back(desktop);
    }
  }
  // This must come before the cast to UINT, which would turn -1 into a huge refresh rate.
  if (desktop.refresh_hz <= 0) desktop.refresh_hz = 60;
  adapter.description = "Keyshear Direct3D adapter (" + screen + ")";
  adapter.driver = "keyshear_d3d9";
  adapter.device_name = "\\\\.\\DISPLAY1";
  adapter.desktop_mode = {static_cast<UINT>(desktop.width), static_cast<UINT>(desktop.height),
                          static_cast<UINT>(desktop.refresh_hz), FormatForDepth(desktop.bits_per_pixel)};
  // The screen can show every size it offers in each of the three display formats.
  for (D3DFORMAT format : kAdapterFormats) {
    for (const ScreenMode& m : modes) {
      // Sizes of zero or less are dropped, since a negative one would become enormous as a UINT.
      // With the six built-in sizes, the two loops give 18 modes, grouped by format and in screen
      // order within each group; that order fixes the indices EnumAdapterModes hands out.
      if (m.width <= 0 || m.height <= 0) continue;
      adapter.modes.push_back({static_cast<UINT>(m.width), static_cast<UINT>(m.height),
                               static_cast<UINT>(std::max(0, m.refresh_hz)), format});
    }
  }
  std::vector<BackendKind> kinds;
  GlBackendInfo gl;
  // The probe is given the software caps, retagged as HAL, as starting values, so whatever it
  // leaves alone is what the HAL device reports.
  gl.caps = SoftwareDeviceCaps();
  gl.caps.DeviceType = D3DDEVTYPE_HAL;
  // When the probe fails there is no HAL entry, so HAL queries answer D3DERR_NOTAVAILABLE and only
  // REF can be created.
  if (ProbeGlBackend(&gl)) {
    ScriptedDeviceType hal;
    hal.type = D3DDEVTYPE_HAL;
    hal.caps = gl.caps;
    hal.back_buffer_formats = gl.back_buffer_formats;
    hal.depth_stencil_formats = gl.depth_stencil_formats;
    hal.texture_formats = gl.texture_formats;
    hal.multisample_types.clear();
    for (const auto& [type, quality] : gl.multisample_types) hal.multisample_types.push_back({type, quality});
    // Multisample type NONE needs an entry with at least one quality level. ValidatePresentation
    // looks up even the plain case, so an empty list would reject every set of parameters.
    if (hal.multisample_types.empty()) hal.multisample_types.push_back({D3DMULTISAMPLE_NONE, 1});
    adapter.device_types.push_back(hal);
    // Pushed together with the device type above, so both lists keep the same index.
    kinds.push_back(BackendKind::kGl);
  }
  ScriptedDeviceType ref;
  ref.type = D3DDEVTYPE_REF;
  ref.caps = SoftwareDeviceCaps();
  ref.back_buffer_formats = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_A1R5G5B5, D3DFMT_X1R5G5B5};
  // None of these depth formats has stencil bits, so a request for D24S8 on REF is refused.
  ref.depth_stencil_formats = {D3DFMT_D32, D3DFMT_D24X8, D3DFMT_D16};
  // These are the formats DescribeFormat and the decoders in formats.cpp handle. A format added
  // here needs a size and a decoder there, or its texels decode to 0.
  ref.texture_formats = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_A8B8G8R8, D3DFMT_X8B8G8R8, D3DFMT_R8G8B8,
                         D3DFMT_R5G6B5,   D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4, D3DFMT_X4R4G4B4,
                         D3DFMT_A8,       D3DFMT_L8,       D3DFMT_A8L8,     D3DFMT_DXT1,     D3DFMT_DXT2,
                         D3DFMT_DXT3,     D3DFMT_DXT4,     D3DFMT_DXT5};
  ref.multisample_types = {{D3DMULTISAMPLE_NONE, 1}};
  adapter.device_types.push_back(ref);
  kinds.push_back(BackendKind::kSoftware);
  backends->push_back(kinds);
  ScriptedMachine machine;
  machine.adapters.push_back(adapter);
  return machine;
}

// Keeps its own copy of the description, then stamps each device type's caps with its type and
// adapter index. Whatever the description held in those three fields is overwritten, so
// GetDeviceCaps agrees with the arguments used to ask.
Direct3D::Direct3D(const ScriptedMachine& machine, std::vector<std::vector<BackendKind>> backends, bool scripted)
    : machine_(machine), backends_(std::move(backends)), scripted_(scripted) {
  for (std::size_t a = 0; a < machine_.adapters.size(); ++a) {
    for (ScriptedDeviceType& type : machine_.adapters[a].device_types) {
      type.caps.DeviceType = type.type;
      type.caps.AdapterOrdinal = static_cast<UINT>(a);
      type.caps.MasterAdapterOrdinal = static_cast<UINT>(a);
    }
  }
}

HRESULT Direct3D::RegisterSoftwareDevice(void*) { return D3DERR_NOTAVAILABLE; }

UINT Direct3D::GetAdapterCount() { return static_cast<UINT>(machine_.adapters.size()); }

HRESULT Direct3D::GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9* identifier) {
  if (adapter >= machine_.adapters.size() || identifier == nullptr) return D3DERR_INVALIDCALL;
  const ScriptedAdapter& a = machine_.adapters[adapter];
  // Clears the fields that are not set below, such as the subsystem id and revision, so the
  // caller's old contents do not show through.
  std::memset(identifier, 0, sizeof(*identifier));
  CopyText(identifier->Driver, sizeof(identifier->Driver), a.driver);
  CopyText(identifier->Description, sizeof(identifier->Description), a.description);
  CopyText(identifier->DeviceName, sizeof(identifier->DeviceName), a.device_name);
  // The four 16-bit parts, from the top, are product, version, subversion and build, so this reads
  // as 9.0.0.1.
  identifier->DriverVersion.QuadPart = (9LL << 48) | 1;
  identifier->VendorId = 0x4b53;  // "KS"
  // The adapter index is added here and to the first GUID field, so several adapters can be told
  // apart: adapter 1 gets device id 0x0d0a.
  identifier->DeviceId = 0x0d09 + adapter;
  identifier->DeviceIdentifier = {0x4b534433u + adapter, 0x0009, 0x0009, {'k', 'e', 'y', 's', 'h', 'e', 'a', 'r'}};
  identifier->WHQLLevel = 0;  // not a certified driver, whatever the flags ask
  return D3D_OK;
}

// There is no error code to return, so a bad adapter index counts as zero modes, just like a
// format the adapter does not list.
UINT Direct3D::GetAdapterModeCount(UINT adapter, D3DFORMAT format) {
  if (adapter >= machine_.adapters.size()) return 0;
  const auto& modes = machine_.adapters[adapter].modes;
  return static_cast<UINT>(std::count_if(modes.begin(), modes.end(), [&](const D3DDISPLAYMODE& m) { return m.Format == format; }));
}

HRESULT Direct3D::EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE* out) {
  if (adapter >= machine_.adapters.size() || out == nullptr) return D3DERR_INVALIDCALL;
  const ScriptedAdapter& a = machine_.adapters[adapter];
  // A description can force enumeration to fail. The stored result is returned before any lookup,
  // whatever format or index was asked for.
  if (a.enum_modes_result != S_OK) return a.enum_modes_result;
  // The index counts only modes of the requested format. If the list holds X8R8G8B8 640x480,
  // R5G6B5 640x480 and X8R8G8B8 800x600, mode 1 of X8R8G8B8 is 800x600 and mode 2 fails.
  UINT index = 0;
  for (const D3DDISPLAYMODE& m : a.modes) {
    if (m.Format != format) continue;
    if (index++ == mode) {
      *out = m;
      return D3D_OK;
    }
  }
  return D3DERR_INVALIDCALL;
}

HRESULT Direct3D::GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) {
  if (adapter >= machine_.adapters.size() || mode == nullptr) return D3DERR_INVALIDCALL;
  *mode = machine_.adapters[adapter].desktop_mode;
  return D3D_OK;
}

// Returns a pointer into machine_, valid as long as this object lives, and the first match if a
// type is listed twice. A bad adapter also gives null, so callers check the index first in order
// to report D3DERR_INVALIDCALL for it.
const ScriptedDeviceType* Direct3D::FindDeviceType(UINT adapter, D3DDEVTYPE type) const {
  if (adapter >= machine_.adapters.size()) return nullptr;
  for (const ScriptedDeviceType& t : machine_.adapters[adapter].device_types) {
    if (t.type == type) return &t;
  }
  return nullptr;
}

// Returns false, leaving *kind untouched, only for an unknown adapter or device type. A scripted
// object, or a device type with no entry in the backend lists, gets the software backend.
bool Direct3D::FindBackend(UINT adapter, D3DDEVTYPE type, BackendKind* kind) const {
  if (adapter >= machine_.adapters.size()) return false;
  const auto& types = machine_.adapters[adapter].device_types;
  for (std::size_t i = 0; i < types.size(); ++i) {
    if (types[i].type != type) continue;
    *kind = scripted_ || adapter >= backends_.size() || i >= backends_[adapter].size() ? BackendKind::kSoftware
                                                                                        : backends_[adapter][i];
    return true;
  }
  return false;
}

// Indexes without a range check, so callers must test the adapter first. A format counts as
// supported when at least one mode uses it.
bool Direct3D::HasAdapterFormat(UINT adapter, D3DFORMAT format) const {
  const auto& modes = machine_.adapters[adapter].modes;
  return std::any_of(modes.begin(), modes.end(), [&](const D3DDISPLAYMODE& m) { return m.Format == format; });
}

HRESULT Direct3D::CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapter_format,
                                  D3DFORMAT back_buffer_format, BOOL windowed) {
  if (adapter >= machine_.adapters.size()) return D3DERR_INVALIDCALL;
  const ScriptedDeviceType* t = FindDeviceType(adapter, type);
  if (t == nullptr) return D3DERR_NOTAVAILABLE;
  if (!HasAdapterFormat(adapter, adapter_format)) return D3DERR_NOTAVAILABLE;
  // D3DFMT_UNKNOWN gets no special treatment here and fails unless listed. ValidatePresentation
  // therefore replaces it with the desktop format before calling.
  if (!Contains(t->back_buffer_formats, back_buffer_format)) return D3DERR_NOTAVAILABLE;
  if (windowed) {
    // A windowed back buffer is shown on the desktop as it is: any format the
    // device renders to is converted when presented.
    if (!t->windowed) return D3DERR_NOTAVAILABLE;
    // A window cannot change the display mode: with an X8R8G8B8 desktop, asking about R5G6B5
    // windowed is refused even though full-screen modes offer it.
    if (adapter_format != machine_.adapters[adapter].desktop_mode.Format) return D3DERR_NOTAVAILABLE;
    return D3D_OK;
  }
  if (!t->fullscreen) return D3DERR_NOTAVAILABLE;
  // Nothing is converted in full screen, so the colour layout must match the display. A8R8G8B8 on
  // X8R8G8B8 passes, while A1R5G5B5 on R5G6B5 fails.
  return DisplayEquivalent(back_buffer_format) == adapter_format ? D3D_OK : D3DERR_NOTAVAILABLE;
}

HRESULT Direct3D::CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapter_format, DWORD usage,
                                    D3DRESOURCETYPE resource_type, D3DFORMAT check_format) {
  if (adapter >= machine_.adapters.size()) return D3DERR_INVALIDCALL;
  const ScriptedDeviceType* t = FindDeviceType(adapter, type);
  if (t == nullptr || !HasAdapterFormat(adapter, adapter_format)) return D3DERR_NOTAVAILABLE;
  constexpr DWORD kQueries = D3DUSAGE_QUERY_FILTER | D3DUSAGE_QUERY_WRAPANDMIP;
  // These usage bits do not change the answer and are let through.
  constexpr DWORD kPlain = D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY | D3DUSAGE_SOFTWAREPROCESSING | kQueries;
  if (usage & D3DUSAGE_DEPTHSTENCIL) {
    // Depth combined with render target or mip generation is refused, and the next check limits
    // depth formats to surfaces, so depth textures are not offered.
    if (usage & ~(D3DUSAGE_DEPTHSTENCIL | kPlain)) return D3DERR_NOTAVAILABLE;
    if (resource_type != D3DRTYPE_SURFACE) return D3DERR_NOTAVAILABLE;
    return Contains(t->depth_stencil_formats, check_format) ? D3D_OK : D3DERR_NOTAVAILABLE;
  }
  switch (resource_type) {
    case D3DRTYPE_SURFACE:
      // Only surfaces can be render targets. A plain surface falls through to the texture rules,
      // where D3DUSAGE_RENDERTARGET is not an accepted bit, so render-target textures are refused.
      if (usage & D3DUSAGE_RENDERTARGET) {
        return Contains(t->back_buffer_formats, check_format) ? D3D_OK : D3DERR_NOTAVAILABLE;
      }
      [[fallthrough]];
    case D3DRTYPE_TEXTURE: {
      // Asking for automatic mip levels still succeeds below, but with D3DOK_NOAUTOGEN. That is a
      // success code, so a caller testing only for failure carries on.
      if (usage & ~(kPlain | D3DUSAGE_AUTOGENMIPMAP)) return D3DERR_NOTAVAILABLE;
      if (!Contains(t->texture_formats, check_format)) return D3DERR_NOTAVAILABLE;
      // Mip levels are never generated by the device.
      return (usage & D3DUSAGE_AUTOGENMIPMAP) ? D3DOK_NOAUTOGEN : D3D_OK;
    }
    case D3DRTYPE_VERTEXBUFFER: return check_format == D3DFMT_VERTEXDATA ? D3D_OK : D3DERR_NOTAVAILABLE;
    case D3DRTYPE_INDEXBUFFER:
      return check_format == D3DFMT_INDEX16 || check_format == D3DFMT_INDEX32 ? D3D_OK : D3DERR_NOTAVAILABLE;
    default: return D3DERR_NOTAVAILABLE;
  }
}

HRESULT Direct3D::CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT surface_format, BOOL windowed,
                                             D3DMULTISAMPLE_TYPE multisample, DWORD* quality_levels) {
  // Cleared before any check, so a failed call leaves 0 levels and not the caller's old value.
  if (quality_levels != nullptr) *quality_levels = 0;
  if (adapter >= machine_.adapters.size()) return D3DERR_INVALIDCALL;
  const ScriptedDeviceType* t = FindDeviceType(adapter, type);
  if (t == nullptr) return D3DERR_NOTAVAILABLE;
  if (windowed ? !t->windowed : !t->fullscreen) return D3DERR_NOTAVAILABLE;
  // Depth formats are accepted as well as colour ones, because a depth surface has to be
  // multisampled like the target it is used with.
  if (!Contains(t->back_buffer_formats, surface_format) && !Contains(t->depth_stencil_formats, surface_format)) {
    return D3DERR_NOTAVAILABLE;
  }
  for (const ScriptedMultisample& m : t->multisample_types) {
    if (m.type != multisample) continue;
    if (quality_levels != nullptr) *quality_levels = m.quality_levels;
    return D3D_OK;
  }
  return D3DERR_NOTAVAILABLE;
}

// Any listed render target format goes with any listed depth format, with no rule about equal bit
// depths: R5G6B5 with D32 passes on REF.
HRESULT Direct3D::CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapter_format,
                                         D3DFORMAT render_target_format, D3DFORMAT depth_stencil_format) {
  if (adapter >= machine_.adapters.size()) return D3DERR_INVALIDCALL;
  const ScriptedDeviceType* t = FindDeviceType(adapter, type);
  if (t == nullptr || !HasAdapterFormat(adapter, adapter_format)) return D3DERR_NOTAVAILABLE;
  return Contains(t->back_buffer_formats, render_target_format) && Contains(t->depth_stencil_formats, depth_stencil_format)
             ? D3D_OK
             : D3DERR_NOTAVAILABLE;
}

// Conversion is offered only between formats that are both valid back buffers; a texture-only
// format such as L8 on REF is refused on either side.
HRESULT Direct3D::CheckDeviceFormatConversion(UINT adapter, D3DDEVTYPE type, D3DFORMAT source, D3DFORMAT target) {
  if (adapter >= machine_.adapters.size()) return D3DERR_INVALIDCALL;
  const ScriptedDeviceType* t = FindDeviceType(adapter, type);
  if (t == nullptr) return D3DERR_NOTAVAILABLE;
  return Contains(t->back_buffer_formats, source) && Contains(t->back_buffer_formats, target) ? D3D_OK
                                                                                             : D3DERR_NOTAVAILABLE;
}

HRESULT Direct3D::GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) {
  if (adapter >= machine_.adapters.size() || caps == nullptr) return D3DERR_INVALIDCALL;
  const ScriptedDeviceType* t = FindDeviceType(adapter, type);
  if (t == nullptr) return D3DERR_NOTAVAILABLE;
  *caps = t->caps;
  return D3D_OK;
}

HMONITOR Direct3D::GetAdapterMonitor(UINT adapter) {
  if (adapter >= machine_.adapters.size()) return nullptr;
  // A stable non-null token per adapter; nothing dereferences it.
  return reinterpret_cast<HMONITOR>(static_cast<std::uintptr_t>(0x1000 + adapter));
}

// Fills defaults into pp as it goes, before the checks that depend on them. A failure can leave pp
// partly changed, so a caller that must keep its values passes a copy, as CreateDevice does.
HRESULT Direct3D::ValidatePresentation(UINT adapter, D3DDEVTYPE type, HWND focus_window,
                                       D3DPRESENT_PARAMETERS* pp) {
  if (pp == nullptr || adapter >= machine_.adapters.size()) return D3DERR_INVALIDCALL;
  const ScriptedDeviceType* t = FindDeviceType(adapter, type);
  if (t == nullptr) return D3DERR_NOTAVAILABLE;
  const ScriptedAdapter& a = machine_.adapters[adapter];
  // Valid swap effects run from DISCARD (1) to COPY (3), so a structure left all zero is rejected
  // here.
  if (pp->SwapEffect < D3DSWAPEFFECT_DISCARD || pp->SwapEffect > D3DSWAPEFFECT_COPY) return D3DERR_INVALIDCALL;
  if (pp->BackBufferCount > D3DPRESENT_BACK_BUFFERS_MAX) return D3DERR_INVALIDCALL;
  // COPY works with a single back buffer. A count of 0 passes because it becomes 1 at the end.
  if (pp->SwapEffect == D3DSWAPEFFECT_COPY && pp->BackBufferCount > 1) return D3DERR_INVALIDCALL;
  HWND window = pp->hDeviceWindow != nullptr ? pp->hDeviceWindow : focus_window;
  const WindowBridge* bridge = GetWindowBridge();
  if (pp->Windowed) {
    if (pp->FullScreen_RefreshRateInHz != 0) return D3DERR_INVALIDCALL;
    if (pp->BackBufferFormat == D3DFMT_UNKNOWN) pp->BackBufferFormat = a.desktop_mode.Format;
    // Only the missing dimension is taken from the window: a request of 640x0 in an 800x600 client
    // area becomes 640x600. A client area with no size gives 1, so the back buffer is never empty.
    if (pp->BackBufferWidth == 0 || pp->BackBufferHeight == 0) {
      int w = 0;
      int h = 0;
      if (window == nullptr || bridge == nullptr || bridge->get_client_size == nullptr ||
          !bridge->get_client_size(window, &w, &h)) {
        return D3DERR_INVALIDCALL;
      }
      if (pp->BackBufferWidth == 0) pp->BackBufferWidth = static_cast<UINT>(std::max(1, w));
      if (pp->BackBufferHeight == 0) pp->BackBufferHeight = static_cast<UINT>(std::max(1, h));
    }
    if (FAILED(CheckDeviceType(adapter, type, a.desktop_mode.Format, pp->BackBufferFormat, TRUE))) {
      return D3DERR_INVALIDCALL;
    }
  } else {
    // Full screen fills in neither format nor size; both must be given and match a listed mode
    // exactly. A refresh rate of 0 accepts any rate listed for that size.
    const D3DFORMAT display = DisplayEquivalent(pp->BackBufferFormat);
    if (FAILED(CheckDeviceType(adapter, type, display, pp->BackBufferFormat, FALSE))) return D3DERR_INVALIDCALL;
    const bool mode_exists = std::any_of(a.modes.begin(), a.modes.end(), [&](const D3DDISPLAYMODE& m) {
      return m.Format == display && m.Width == pp->BackBufferWidth && m.Height == pp->BackBufferHeight &&
             (pp->FullScreen_RefreshRateInHz == 0 || m.RefreshRate == pp->FullScreen_RefreshRateInHz);
    });
    if (!mode_exists) return D3DERR_INVALIDCALL;
  }
  if (pp->BackBufferWidth > 16384 || pp->BackBufferHeight > 16384) return D3DERR_INVALIDCALL;
  // Quality must be below the number of levels. NONE with one level allows quality 0 and rejects
  // 1. The call runs before the comparison, so levels is already filled when it is read.
  DWORD levels = 0;
  if (FAILED(CheckDeviceMultiSampleType(adapter, type, pp->BackBufferFormat, pp->Windowed, pp->MultiSampleType,
                                        &levels)) ||
      pp->MultiSampleQuality >= levels) {
    return D3DERR_INVALIDCALL;
  }
  if (pp->MultiSampleType != D3DMULTISAMPLE_NONE && pp->SwapEffect != D3DSWAPEFFECT_DISCARD) {
    return D3DERR_INVALIDCALL;
  }
  if (pp->EnableAutoDepthStencil) {
    // The depth checks need the format actually on screen: the desktop's in a window, or the back
    // buffer's display equivalent in full screen.
    const D3DFORMAT adapter_format = pp->Windowed ? a.desktop_mode.Format : DisplayEquivalent(pp->BackBufferFormat);
    if (FAILED(CheckDeviceFormat(adapter, type, adapter_format, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE,
                                 pp->AutoDepthStencilFormat)) ||
        FAILED(CheckDepthStencilMatch(adapter, type, adapter_format, pp->BackBufferFormat,
                                      pp->AutoDepthStencilFormat))) {
      return D3DERR_INVALIDCALL;
    }
  }
  const DWORD interval = pp->PresentationInterval;
  // DEFAULT is 0 and would fail the caps test, so it is skipped. Other values must be one bit:
  // ONE|TWO is 3, and 3 & 2 is not 0, so it is rejected.
  if (interval != D3DPRESENT_INTERVAL_DEFAULT) {
    const bool single_bit = (interval & (interval - 1)) == 0;
    if (!single_bit || (t->caps.PresentationIntervals & interval) == 0) return D3DERR_INVALIDCALL;
    if (pp->Windowed && interval != D3DPRESENT_INTERVAL_ONE && interval != D3DPRESENT_INTERVAL_IMMEDIATE) {
      return D3DERR_INVALIDCALL;
    }
  }
  if (pp->BackBufferCount == 0) pp->BackBufferCount = 1;
  return D3D_OK;
}

HRESULT Direct3D::CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus_window, DWORD behavior_flags,
                               D3DPRESENT_PARAMETERS* parameters, IDirect3DDevice9** device) {
  if (device == nullptr) return D3DERR_INVALIDCALL;
  *device = nullptr;
  if (parameters == nullptr || adapter >= machine_.adapters.size()) return D3DERR_INVALIDCALL;
  const ScriptedDeviceType* t = FindDeviceType(adapter, type);
  if (t == nullptr) return D3DERR_NOTAVAILABLE;
  const DWORD vp = behavior_flags & (D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING |
                                     D3DCREATE_MIXED_VERTEXPROCESSING);
  // Comparing the masked bits for equality demands exactly one of the three modes; none at all, or
  // SOFTWARE together with HARDWARE, is refused.
  if (vp != D3DCREATE_SOFTWARE_VERTEXPROCESSING && vp != D3DCREATE_HARDWARE_VERTEXPROCESSING &&
      vp != D3DCREATE_MIXED_VERTEXPROCESSING) {
    return D3DERR_INVALIDCALL;
  }
  if (vp != D3DCREATE_SOFTWARE_VERTEXPROCESSING && (t->caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) == 0) {
    return D3DERR_INVALIDCALL;
  }
  if ((behavior_flags & D3DCREATE_PUREDEVICE) &&
      (vp != D3DCREATE_HARDWARE_VERTEXPROCESSING || (t->caps.DevCaps & D3DDEVCAPS_PUREDEVICE) == 0)) {
    return D3DERR_INVALIDCALL;
  }
  // A forced creation failure comes after the flag checks and before the presentation checks, so
  // bad flags still report their own error.
  if (FAILED(t->create_result)) return t->create_result;
  // Validation works on a copy. The filled-in values reach the caller only after the device
  // exists, so a failed call leaves the parameters as they were.
  D3DPRESENT_PARAMETERS pp = *parameters;
  const HRESULT valid = ValidatePresentation(adapter, type, focus_window, &pp);
  if (FAILED(valid)) return valid;
  BackendKind kind = BackendKind::kSoftware;
  // The result can be ignored because FindDeviceType has already found this type on this adapter.
  FindBackend(adapter, type, &kind);
  const HRESULT hr = CreateDeviceObject(this, adapter, type, focus_window, behavior_flags, pp, t->caps, kind, device);
  if (SUCCEEDED(hr)) *parameters = pp;
  return hr;
}

// With no backend lists and the scripted flag set, FindBackend picks software for every device
// type, HAL included, so no GL backend is used.
IDirect3D9* CreateScriptedDirect3D(const ScriptedMachine& machine) {
  return new Direct3D(machine, {}, true);
}

}  // namespace ks::d3d9

IDirect3D9* Direct3DCreate9(UINT sdk_version) {
  // A program built against a different SDK version gets null, before the machine is examined.
  if (sdk_version != D3D_SDK_VERSION) return nullptr;
  std::vector<std::vector<ks::d3d9::BackendKind>> backends;
  ks::d3d9::ScriptedMachine machine = ks::d3d9::DescribeRealMachine(&backends);
  return new ks::d3d9::Direct3D(machine, std::move(backends), false);
}
