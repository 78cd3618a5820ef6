// The Direct3D object: adapter, mode and capability queries, format checks,
// device creation rules, and the scripted-machine seam.
#include <d3d9.h>
#include <gtest/gtest.h>

#include <com_object.h>

#include <cstring>
#include <string>

#include "d3d9_scripted.h"
#include "d3d9_test_util.h"
#include "d3d9_window_bridge.h"

namespace ks::d3d9::test {
namespace {

// Runs the queries and CreateDevice of a Direct3D object and checks the returned codes and
// filled-in structures. The fixture makes a fresh object before a test and compares the count of
// live COM objects afterwards, so a leaked reference fails the test that leaked it. Tests that
// need another environment make a second object, either while a window bridge is installed or from
// a script built by TwoAdapterMachine, and must release it themselves. Device creation tests start
// from the parameters of Windowed and change what they are about.
class Direct3DTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Counted before the object exists, so TearDown can demand exactly this number again.
    live_before_ = com::LiveObjectCount();
    d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(nullptr, d3d_);
  }
  void TearDown() override {
    // Must come before the comparison, or the fixture's own object would still be counted.
    com::SafeRelease(d3d_);
    EXPECT_EQ(live_before_, com::LiveObjectCount());
  }
  IDirect3D9* d3d_ = nullptr;
  long live_before_ = 0;
};

TEST_F(Direct3DTest, OnlyTheSdkVersionOfThisPortCreatesAnObject) {
  // 31 is one below the accepted version 32. The refusal shows as a null pointer, since this
  // function returns no HRESULT.
  EXPECT_EQ(nullptr, Direct3DCreate9(31));
  EXPECT_EQ(32u, D3D_SDK_VERSION);
}

TEST_F(Direct3DTest, AdapterZeroIsTheHeadlessScreenWithoutABridge) {
  // With one adapter, index 0 is valid and index 1 is the first one refused.
  ASSERT_EQ(1u, d3d_->GetAdapterCount());
  D3DADAPTER_IDENTIFIER9 id;
  ASSERT_EQ(D3D_OK, d3d_->GetAdapterIdentifier(0, 0, &id));
  EXPECT_NE(std::string::npos, std::string(id.Description).find("Keyshear")) << id.Description;
  EXPECT_EQ(D3DERR_INVALIDCALL, d3d_->GetAdapterIdentifier(1, 0, &id));
  D3DDISPLAYMODE desktop;
  ASSERT_EQ(D3D_OK, d3d_->GetAdapterDisplayMode(0, &desktop));
  EXPECT_EQ(D3DFMT_X8R8G8B8, desktop.Format);
  EXPECT_GT(desktop.Width, 0u);
  // Display formats have no alpha channel, so these three have modes while A8R8G8B8 below has
  // none.
  for (D3DFORMAT format : {D3DFMT_X8R8G8B8, D3DFMT_X1R5G5B5, D3DFMT_R5G6B5}) {
    const UINT count = d3d_->GetAdapterModeCount(0, format);
    ASSERT_GT(count, 0u) << format;
    for (UINT i = 0; i < count; ++i) {
      D3DDISPLAYMODE mode;
      ASSERT_EQ(D3D_OK, d3d_->EnumAdapterModes(0, format, i, &mode));
      EXPECT_EQ(format, mode.Format);
      EXPECT_GE(mode.Width, 640u);
      EXPECT_EQ(60u, mode.RefreshRate);
    }
    D3DDISPLAYMODE mode;
    // Valid indices run from 0 to count - 1, so `count` itself is the first that must be refused.
    EXPECT_EQ(D3DERR_INVALIDCALL, d3d_->EnumAdapterModes(0, format, count, &mode));
  }
  // The function returns a plain number, so an unsupported format is reported as zero modes and
  // not as an error.
  EXPECT_EQ(0u, d3d_->GetAdapterModeCount(0, D3DFMT_A8R8G8B8));
}

TEST_F(Direct3DTest, ScreenModesComeFromTheWindowBridge) {
  // Static storage lets the lambda below read the array without a capture. The members are width,
  // height, refresh rate and bits per pixel.
  static const ScreenMode kModes[] = {{800, 600, 75, 32}, {1600, 900, 60, 32}};
  WindowBridge bridge;
  // A 16-bit desktop, unlike the headless one, so the expected format below is R5G6B5 and not
  // X8R8G8B8.
  bridge.get_desktop_mode = [](ScreenMode* mode) {
    *mode = {1600, 900, 60, 16};
    return true;
  };
  // Writes no more than `capacity` entries, yet returns the full number of modes.
  bridge.get_screen_modes = [](ScreenMode* modes, int capacity) {
    for (int i = 0; i < 2 && i < capacity; ++i) modes[i] = kModes[i];
    return 2;
  };
  bridge.get_screen_name = [] { return "Test Screen"; };
  SetWindowBridge(&bridge);
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  // The bridge is removed before the queries, so the answers must come from what the object
  // obtained while being created.
  SetWindowBridge(nullptr);
  D3DDISPLAYMODE desktop;
  ASSERT_EQ(D3D_OK, d3d->GetAdapterDisplayMode(0, &desktop));
  EXPECT_EQ(1600u, desktop.Width);
  EXPECT_EQ(D3DFMT_R5G6B5, desktop.Format);
  // Both listed modes are 32 bits deep and still count for a 16-bit format: the list supplies
  // sizes and rates, and the depth does not filter it.
  EXPECT_EQ(2u, d3d->GetAdapterModeCount(0, D3DFMT_X1R5G5B5));
  D3DDISPLAYMODE mode;
  // Index 0 is the first entry of kModes, so the order of the bridge is kept.
  ASSERT_EQ(D3D_OK, d3d->EnumAdapterModes(0, D3DFMT_R5G6B5, 0, &mode));
  EXPECT_EQ(800u, mode.Width);
  EXPECT_EQ(75u, mode.RefreshRate);
  D3DADAPTER_IDENTIFIER9 id;
  d3d->GetAdapterIdentifier(0, 0, &id);
  EXPECT_NE(std::string::npos, std::string(id.Description).find("Test Screen"));
  // TearDown releases d3d_ alone; without this call the live object count would not match.
  d3d->Release();
}

TEST_F(Direct3DTest, ReferenceDeviceCapabilitiesAreThoseItImplements) {
  D3DCAPS9 caps;
  ASSERT_EQ(D3D_OK, d3d_->GetDeviceCaps(0, D3DDEVTYPE_REF, &caps));
  EXPECT_EQ(D3DDEVTYPE_REF, caps.DeviceType);
  EXPECT_EQ(0u, caps.AdapterOrdinal);
  const DWORD filters = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MINFANISOTROPIC |
                        D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MAGFLINEAR | D3DPTFILTERCAPS_MAGFANISOTROPIC |
                        D3DPTFILTERCAPS_MIPFPOINT | D3DPTFILTERCAPS_MIPFLINEAR;
  // Comparing with the whole mask requires each listed bit; a test for nonzero would pass with a
  // single one.
  EXPECT_EQ(filters, caps.TextureFilterCaps & filters);
  EXPECT_EQ(16u, caps.MaxAnisotropy);
  EXPECT_EQ(4u, caps.MaxVertexBlendMatrices);
  // The highest index is 255, which makes a palette of 256 matrices numbered from 0.
  EXPECT_EQ(255u, caps.MaxVertexBlendMatrixIndex);
  EXPECT_NE(0u, caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT);
  EXPECT_NE(0u, caps.PresentationIntervals & D3DPRESENT_INTERVAL_IMMEDIATE);
  EXPECT_EQ(0u, caps.PresentationIntervals & D3DPRESENT_INTERVAL_TWO);
  // The software device type is not registered.
  EXPECT_EQ(D3DERR_NOTAVAILABLE, d3d_->GetDeviceCaps(0, D3DDEVTYPE_SW, &caps));
  // An adapter out of range is an invalid call, while a missing device type on a valid adapter is
  // "not available".
  EXPECT_EQ(D3DERR_INVALIDCALL, d3d_->GetDeviceCaps(1, D3DDEVTYPE_REF, &caps));
  // HAL either works (with hardware transform and lighting) or is plainly absent.
  const HRESULT hal = d3d_->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps);
  // Both outcomes are accepted, so the test can run on machines with and without a usable OpenGL
  // device.
  if (SUCCEEDED(hal)) {
    EXPECT_NE(0u, caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT);
  } else {
    EXPECT_EQ(D3DERR_NOTAVAILABLE, hal);
    IDirect3DDevice9* device = nullptr;
    // Filled in member order: a 64 by 64 windowed back buffer without automatic depth buffer. The
    // values are ordinary, so the refusal has to come from the device type.
    D3DPRESENT_PARAMETERS pp{64, 64, D3DFMT_X8R8G8B8, 1, D3DMULTISAMPLE_NONE, 0, D3DSWAPEFFECT_DISCARD,
                             nullptr, TRUE, FALSE, D3DFMT_UNKNOWN, 0, 0, 0};
    EXPECT_EQ(D3DERR_NOTAVAILABLE,
              d3d_->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device));
    EXPECT_EQ(nullptr, device);
  }
}

TEST_F(Direct3DTest, FormatChecksOfTheReferenceDevice) {
  const D3DDEVTYPE ref = D3DDEVTYPE_REF;
  // One row holds the display format, the back buffer format, whether it is windowed, and the
  // result expected.
  struct TypeCase {
    D3DFORMAT adapter, back_buffer;
    BOOL windowed;
    HRESULT expected;
  };
  // Windowed rows must name the desktop's X8R8G8B8 as display format but may use a different back
  // buffer, such as R5G6B5. Fullscreen, the two may differ in alpha only: X1R5G5B5 goes with
  // A1R5G5B5, but R5G6B5 does not go with X8R8G8B8.
  const TypeCase types[] = {
      {D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, TRUE, D3D_OK},
      {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, TRUE, D3D_OK},
      {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, TRUE, D3D_OK},
      {D3DFMT_R5G6B5, D3DFMT_R5G6B5, TRUE, D3DERR_NOTAVAILABLE},  // not the desktop format
      {D3DFMT_R5G6B5, D3DFMT_R5G6B5, FALSE, D3D_OK},
      {D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5, FALSE, D3D_OK},
      {D3DFMT_R5G6B5, D3DFMT_X8R8G8B8, FALSE, D3DERR_NOTAVAILABLE},
      {D3DFMT_X8R8G8B8, D3DFMT_R3G3B2, TRUE, D3DERR_NOTAVAILABLE},
      {D3DFMT_X8R8G8B8, D3DFMT_A2B10G10R10, FALSE, D3DERR_NOTAVAILABLE},
      {D3DFMT_A8R8G8B8, D3DFMT_A8R8G8B8, FALSE, D3DERR_NOTAVAILABLE},  // no such display format
  };
  for (const TypeCase& c : types) {
    EXPECT_EQ(c.expected, d3d_->CheckDeviceType(0, ref, c.adapter, c.back_buffer, c.windowed))
        << c.adapter << " " << c.back_buffer << " " << c.windowed;
  }
  for (D3DFORMAT texture : {D3DFMT_DXT1, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_DXT3,
                            D3DFMT_A8R8G8B8, D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4}) {
    EXPECT_EQ(D3D_OK, d3d_->CheckDeviceFormat(0, ref, D3DFMT_X8R8G8B8, 0, D3DRTYPE_TEXTURE, texture)) << texture;
  }
  EXPECT_EQ(D3DERR_NOTAVAILABLE, d3d_->CheckDeviceFormat(0, ref, D3DFMT_X8R8G8B8, 0, D3DRTYPE_TEXTURE, D3DFMT_P8));
  // The loop above accepted X8R8G8B8 as a plain texture, so here the render target usage is what
  // gets refused, and in the next check the cube texture type.
  EXPECT_EQ(D3DERR_NOTAVAILABLE, d3d_->CheckDeviceFormat(0, ref, D3DFMT_X8R8G8B8, D3DUSAGE_RENDERTARGET,
                                                         D3DRTYPE_TEXTURE, D3DFMT_X8R8G8B8));
  EXPECT_EQ(D3DERR_NOTAVAILABLE, d3d_->CheckDeviceFormat(0, ref, D3DFMT_X8R8G8B8, 0, D3DRTYPE_CUBETEXTURE,
                                                         D3DFMT_X8R8G8B8));
  // D3DOK_NOAUTOGEN is a success code: the texture can be created, but its mip levels are not
  // generated. Testing with SUCCEEDED would not tell it from D3D_OK.
  EXPECT_EQ(D3DOK_NOAUTOGEN, d3d_->CheckDeviceFormat(0, ref, D3DFMT_X8R8G8B8, D3DUSAGE_AUTOGENMIPMAP,
                                                     D3DRTYPE_TEXTURE, D3DFMT_X8R8G8B8));
  // A depth format must pass both on its own and in combination with the display and back buffer
  // formats.
  for (D3DFORMAT depth : {D3DFMT_D32, D3DFMT_D24X8, D3DFMT_D16}) {
    EXPECT_EQ(D3D_OK, d3d_->CheckDeviceFormat(0, ref, D3DFMT_X8R8G8B8, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, depth));
    EXPECT_EQ(D3D_OK, d3d_->CheckDepthStencilMatch(0, ref, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, depth));
  }
  // No stencil buffer: formats with stencil bits are refused.
  for (D3DFORMAT depth : {D3DFMT_D24S8, D3DFMT_D24X4S4, D3DFMT_D15S1}) {
    EXPECT_EQ(D3DERR_NOTAVAILABLE,
              d3d_->CheckDeviceFormat(0, ref, D3DFMT_X8R8G8B8, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, depth));
  }
  // 99 is neither of the expected answers, so the checks prove that the call writes the value: 1
  // for the supported type and 0 even when it refuses.
  DWORD quality = 99;
  EXPECT_EQ(D3D_OK, d3d_->CheckDeviceMultiSampleType(0, ref, D3DFMT_X8R8G8B8, TRUE, D3DMULTISAMPLE_NONE, &quality));
  EXPECT_EQ(1u, quality);
  EXPECT_EQ(D3DERR_NOTAVAILABLE,
            d3d_->CheckDeviceMultiSampleType(0, ref, D3DFMT_X8R8G8B8, TRUE, D3DMULTISAMPLE_4_SAMPLES, &quality));
  EXPECT_EQ(0u, quality);
}

// Returns windowed parameters with a D16 depth buffer. Members not set here stay zero, among them
// the back buffer count, the refresh rate and the device window. Callers that go fullscreen must
// also replace the unknown format.
D3DPRESENT_PARAMETERS Windowed(UINT width, UINT height) {
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = width;
  pp.BackBufferHeight = height;
  // Asks for the current display format, which CreateDevice writes back into the structure.
  pp.BackBufferFormat = D3DFMT_UNKNOWN;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.Windowed = TRUE;
  pp.EnableAutoDepthStencil = TRUE;
  pp.AutoDepthStencilFormat = D3DFMT_D16;
  return pp;
}

TEST_F(Direct3DTest, CreateDeviceRefusesWhatTheDeviceCannotDo) {
  // A case is a set of creation flags plus one edit to good parameters, so that a refusal can be
  // traced to that single change.
  struct Case {
    const char* what;
    DWORD flags;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*edit)(D3DPRESENT_PARAMETERS*);
  };
  // The first three rows concern flags: exactly one kind of vertex processing must be named, and a
  // pure device cannot go with the software kind. The others keep valid flags and spoil the
  // parameters. A zero width fails because there is also no window to take the size from.
  const Case cases[] = {
      {"no vertex processing", 0, [](D3DPRESENT_PARAMETERS*) {}},
      {"two vertex processings", D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING,
       [](D3DPRESENT_PARAMETERS*) {}},
      {"pure software", D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE, [](D3DPRESENT_PARAMETERS*) {}},
      {"no size and no window", D3DCREATE_SOFTWARE_VERTEXPROCESSING,
       [](D3DPRESENT_PARAMETERS* pp) { pp->BackBufferWidth = 0; }},
      {"stencil depth", D3DCREATE_SOFTWARE_VERTEXPROCESSING,
       [](D3DPRESENT_PARAMETERS* pp) { pp->AutoDepthStencilFormat = D3DFMT_D24S8; }},
      {"multisampling", D3DCREATE_SOFTWARE_VERTEXPROCESSING,
       [](D3DPRESENT_PARAMETERS* pp) { pp->MultiSampleType = D3DMULTISAMPLE_2_SAMPLES; }},
      {"quality level", D3DCREATE_SOFTWARE_VERTEXPROCESSING, [](D3DPRESENT_PARAMETERS* pp) { pp->MultiSampleQuality = 1; }},
      {"windowed interval two", D3DCREATE_SOFTWARE_VERTEXPROCESSING,
       [](D3DPRESENT_PARAMETERS* pp) { pp->PresentationInterval = D3DPRESENT_INTERVAL_TWO; }},
      {"fullscreen size without a mode", D3DCREATE_SOFTWARE_VERTEXPROCESSING,
       [](D3DPRESENT_PARAMETERS* pp) {
         // Fullscreen also needs an explicit format, so it is set here to leave the size, 123 by
         // 48, as the reason for the refusal.
         pp->Windowed = FALSE;
         pp->BackBufferFormat = D3DFMT_X8R8G8B8;
         pp->BackBufferWidth = 123;
       }},
      {"windowed refresh rate", D3DCREATE_SOFTWARE_VERTEXPROCESSING,
       [](D3DPRESENT_PARAMETERS* pp) { pp->FullScreen_RefreshRateInHz = 60; }},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so no edit carries over to the next.
    D3DPRESENT_PARAMETERS pp = Windowed(64, 48);
    c.edit(&pp);
    // A pointer that is not null and is not dereferenced: the check below then proves that a
    // failed call stores null.
    IDirect3DDevice9* device = reinterpret_cast<IDirect3DDevice9*>(1);
    EXPECT_EQ(D3DERR_INVALIDCALL, d3d_->CreateDevice(0, D3DDEVTYPE_REF, nullptr, c.flags, &pp, &device)) << c.what;
    EXPECT_EQ(nullptr, device) << c.what;
  }
}

TEST_F(Direct3DTest, CreateDeviceFillsInTheParametersAndHoldsTheObject) {
  D3DPRESENT_PARAMETERS pp = Windowed(64, 48);
  IDirect3DDevice9* device = nullptr;
  ASSERT_EQ(D3D_OK, d3d_->CreateDevice(0, D3DDEVTYPE_REF, nullptr, D3DCREATE_MIXED_VERTEXPROCESSING, &pp, &device));
  // The parameters are updated in place: the unknown format becomes that of the desktop, and the
  // back buffer count of 0 becomes 1.
  EXPECT_EQ(D3DFMT_X8R8G8B8, pp.BackBufferFormat);
  EXPECT_EQ(1u, pp.BackBufferCount);
  IDirect3D9* owner = nullptr;
  ASSERT_EQ(D3D_OK, device->GetDirect3D(&owner));
  EXPECT_EQ(d3d_, owner);
  // GetDirect3D added a reference; keeping it would raise the counts checked below by one.
  owner->Release();
  D3DDEVICE_CREATION_PARAMETERS creation;
  ASSERT_EQ(D3D_OK, device->GetCreationParameters(&creation));
  EXPECT_EQ(D3DDEVTYPE_REF, creation.DeviceType);
  EXPECT_EQ(static_cast<DWORD>(D3DCREATE_MIXED_VERTEXPROCESSING), creation.BehaviorFlags);
  // The device keeps the Direct3D object alive.
  d3d_->AddRef();
  // An AddRef followed by Release reads the count without changing it. Two references remain: the
  // fixture's and the device's.
  EXPECT_EQ(2u, d3d_->Release());
  EXPECT_EQ(0u, device->Release());
  d3d_->AddRef();
  // Destroying the device gave its reference back, which leaves the fixture's alone.
  EXPECT_EQ(1u, d3d_->Release());
}

TEST_F(Direct3DTest, FullscreenDeviceUsesAListedMode) {
  // The headless mode list must contain 800 by 600 at 60 Hz for this to succeed.
  D3DPRESENT_PARAMETERS pp = Windowed(800, 600);
  pp.Windowed = FALSE;
  pp.BackBufferFormat = D3DFMT_R5G6B5;
  pp.FullScreen_RefreshRateInHz = 60;
  IDirect3DDevice9* device = nullptr;
  ASSERT_EQ(D3D_OK, d3d_->CreateDevice(0, D3DDEVTYPE_REF, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device));
  D3DDISPLAYMODE mode;
  ASSERT_EQ(D3D_OK, device->GetDisplayMode(0, &mode));
  // The device reports its own fullscreen mode here; the headless desktop is X8R8G8B8, not R5G6B5.
  EXPECT_EQ(800u, mode.Width);
  EXPECT_EQ(D3DFMT_R5G6B5, mode.Format);
  device->Release();
}

// Builds a script whose answers differ from the software device's, so a test can tell which one
// replied. The first adapter has a HAL device and no REF; the second has no device types and fails
// to enumerate modes.
ScriptedMachine TwoAdapterMachine() {
  ScriptedMachine machine;
  ScriptedAdapter first;
  first.description = "First adapter";
  // Two modes share X8R8G8B8 and one is R5G6B5, so counts and indices must be worked out per
  // format.
  first.modes = {{640, 480, 60, D3DFMT_X8R8G8B8}, {320, 200, 70, D3DFMT_X8R8G8B8}, {1024, 768, 0, D3DFMT_R5G6B5}};
  ScriptedDeviceType hal;
  hal.type = D3DDEVTYPE_HAL;
  // Starts from complete capabilities and then alters two: anisotropy drops from 16 to 4, and pure
  // devices are no longer offered.
  hal.caps = SoftwareDeviceCaps();
  hal.caps.MaxAnisotropy = 4;
  hal.caps.DevCaps &= ~D3DDEVCAPS_PUREDEVICE;
  hal.back_buffer_formats = {D3DFMT_X8R8G8B8};
  hal.depth_stencil_formats = {D3DFMT_D24S8};
  hal.texture_formats = {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8};
  // Pairs of a multisample type and its number of quality levels.
  hal.multisample_types = {{D3DMULTISAMPLE_NONE, 1}, {D3DMULTISAMPLE_4_SAMPLES, 3}};
  // The list receives a copy of `hal`, so its members must be set before this line.
  first.device_types = {hal};
  ScriptedAdapter second;
  second.description = "Second adapter";
  second.modes = {{800, 600, 60, D3DFMT_X8R8G8B8}};
  second.enum_modes_result = E_OUTOFMEMORY;
  machine.adapters = {first, second};
  return machine;
}

TEST_F(Direct3DTest, ScriptedMachineAnswersFromItsScript) {
  IDirect3D9* d3d = CreateScriptedDirect3D(TwoAdapterMachine());
  ASSERT_EQ(2u, d3d->GetAdapterCount());
  D3DADAPTER_IDENTIFIER9 id;
  d3d->GetAdapterIdentifier(1, 0, &id);
  EXPECT_STREQ("Second adapter", id.Description);
  EXPECT_EQ(2u, d3d->GetAdapterModeCount(0, D3DFMT_X8R8G8B8));
  D3DDISPLAYMODE mode;
  // Index 1 counts within the X8R8G8B8 modes and so gives 320 by 200.
  ASSERT_EQ(D3D_OK, d3d->EnumAdapterModes(0, D3DFMT_X8R8G8B8, 1, &mode));
  EXPECT_EQ(320u, mode.Width);
  // The second adapter does list a mode at index 0, so the error is the scripted one and not a
  // range error.
  EXPECT_EQ(E_OUTOFMEMORY, d3d->EnumAdapterModes(1, D3DFMT_X8R8G8B8, 0, &mode));
  D3DCAPS9 caps;
  ASSERT_EQ(D3D_OK, d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps));
  EXPECT_EQ(4u, caps.MaxAnisotropy);
  EXPECT_EQ(D3DDEVTYPE_HAL, caps.DeviceType);
  // A script stands in for the whole machine: REF is missing because it lists none, and adapter 1
  // has no HAL for the same reason.
  EXPECT_EQ(D3DERR_NOTAVAILABLE, d3d->GetDeviceCaps(0, D3DDEVTYPE_REF, &caps));
  EXPECT_EQ(D3DERR_NOTAVAILABLE, d3d->GetDeviceCaps(1, D3DDEVTYPE_HAL, &caps));
  DWORD quality = 0;
  EXPECT_EQ(D3D_OK, d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, FALSE,
                                                    D3DMULTISAMPLE_4_SAMPLES, &quality));
  EXPECT_EQ(3u, quality);
  // R5G6B5 is a display format here through the 1024 by 768 mode. D24S8, refused by the software
  // device, passes because the script names it.
  EXPECT_EQ(D3D_OK, d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_R5G6B5, D3DUSAGE_DEPTHSTENCIL,
                                           D3DRTYPE_SURFACE, D3DFMT_D24S8));
  EXPECT_EQ(D3DERR_NOTAVAILABLE,
            d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0, D3DRTYPE_TEXTURE, D3DFMT_DXT1));

  // A device of the scripted machine renders, and reports the script.
  D3DPRESENT_PARAMETERS pp = Windowed(32, 32);
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.AutoDepthStencilFormat = D3DFMT_D24S8;
  pp.Windowed = FALSE;
  pp.BackBufferWidth = 640;
  pp.BackBufferHeight = 480;
  IDirect3DDevice9* device = nullptr;
  // The next call succeeds with the same parameters and without the pure device flag, so that flag
  // alone causes this refusal.
  EXPECT_EQ(D3DERR_INVALIDCALL,
            d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE,
                              &pp, &device));
  ASSERT_EQ(D3D_OK, d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device));
  ASSERT_EQ(D3D_OK, device->GetDeviceCaps(&caps));
  EXPECT_EQ(4u, caps.MaxAnisotropy);
  EXPECT_EQ(D3D_OK, device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff336699, 1.f, 0));
  // The scripted device really draws: the cleared colour comes back from the first pixel.
  EXPECT_EQ(0xff336699u, ReadBack(device).pixels[0]);
  device->Release();
  d3d->Release();
}

TEST_F(Direct3DTest, ScriptedCreationFailureIsReturned) {
  ScriptedMachine machine = TwoAdapterMachine();
  // Changed in the script before the object is made from it.
  machine.adapters[0].device_types[0].create_result = D3DERR_OUTOFVIDEOMEMORY;
  IDirect3D9* d3d = CreateScriptedDirect3D(machine);
  D3DPRESENT_PARAMETERS pp = Windowed(640, 480);
  pp.Windowed = FALSE;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  // Windowed asks for D16, which this script does not list. Turning the depth buffer off keeps the
  // request acceptable, so the scripted error is what comes back.
  pp.EnableAutoDepthStencil = FALSE;
  IDirect3DDevice9* device = nullptr;
  EXPECT_EQ(D3DERR_OUTOFVIDEOMEMORY,
            d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device));
  EXPECT_EQ(nullptr, device);
  d3d->Release();
}

}  // namespace
}  // namespace ks::d3d9::test
