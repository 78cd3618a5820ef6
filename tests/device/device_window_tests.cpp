// Window and device creation and reset through the real window system and
// Direct3D port, and the catalog of this machine.
#include <gtest/gtest.h>

#include <d3d9_testing.h>
#include <windows.h>

#include <string>
#include <vector>

#include "device_enumerator.h"
#include "scripted_machines.h"

namespace {

using namespace device_test;

// Takes settings all the way to a live window and device. The tests on the real port go from
// Direct3DCreate9 through Scan and a chooser to CreateWindowAndDevice, then fetch the results with
// Window and AcquireDevice; each acquired device is a reference the test must release. The fixture
// destroys the window a test has stored in it and then releases the Direct3D object. The scripted
// tests cover what needs a chosen machine, a fullscreen start and a refused device, and destroy
// their windows themselves.
LRESULT CALLBACK PlainWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcA(window, message, wparam, lparam);
}

// The outer rectangle in screen coordinates, frame included. Right and bottom are exclusive, so
// right minus left is the width.
RECT WindowRect(HWND window) {
  RECT rect{};
  GetWindowRect(window, &rect);
  return rect;
}

class RealPort : public ::testing::Test {
 protected:
  void SetUp() override {
    direct3d = Direct3DCreate9(D3D_SDK_VERSION);
    // A fatal failure here skips the test body, but TearDown still runs, which is why it checks
    // both pointers.
    ASSERT_NE(direct3d, nullptr);
  }
  void TearDown() override {
    if (window != nullptr) DestroyWindow(window);
    if (direct3d != nullptr) direct3d->Release();
  }
  IDirect3D9* direct3d = nullptr;
  // Stays null until a test stores its window here; from then on TearDown owns its destruction.
  HWND window = nullptr;
};

// Which of the capabilities the application requires of a device are missing.
std::string MissingPolicyCaps(const D3DCAPS9& caps) {
  // Every name is added with a leading space, so callers can append the result directly after a
  // word. Empty means nothing is missing.
  std::string missing;
  if (!(caps.RasterCaps & D3DPRASTERCAPS_DITHER)) missing += " D3DPRASTERCAPS_DITHER";
  if (!(caps.ShadeCaps & D3DPSHADECAPS_COLORGOURAUDRGB)) missing += " D3DPSHADECAPS_COLORGOURAUDRGB";
  if (!(caps.PrimitiveMiscCaps & D3DPMISCCAPS_CULLCCW)) missing += " D3DPMISCCAPS_CULLCCW";
  if (!(caps.ZCmpCaps & D3DPCMPCAPS_LESSEQUAL)) missing += " D3DPCMPCAPS_LESSEQUAL";
  return missing;
}

// What keeps this build's devices out of the application's catalog, or empty.
std::string WhyNoDevice(IDirect3D9* direct3d) {
  std::string why;
  // Looks at adapter 0 only. A device refused by GetDeviceCaps is reported as not offered; one
  // lacking a capability gives, for example, " REF lacks D3DPRASTERCAPS_DITHER;".
  for (D3DDEVTYPE type : {D3DDEVTYPE_HAL, D3DDEVTYPE_REF}) {
    D3DCAPS9 caps{};
    if (FAILED(direct3d->GetDeviceCaps(0, type, &caps))) {
      why += std::string(" ") + (type == D3DDEVTYPE_HAL ? "HAL" : "REF") + " not offered;";
    } else if (!MissingPolicyCaps(caps).empty()) {
      why += std::string(" ") + (type == D3DDEVTYPE_HAL ? "HAL" : "REF") + " lacks" + MissingPolicyCaps(caps) + ";";
    }
  }
  return why;
}

// Conditions that hold for any device record, with or without the application's policy: every
// configuration must offer at least one choice in each list, or there would be nothing to select.
void ExpectHonestLists(const DeviceTypeRecord& record) {
  EXPECT_FALSE(record.configurations.empty());
  for (const auto& c : record.configurations) {
    EXPECT_FALSE(c->depthStencilFormats.empty());
    EXPECT_FALSE(c->multisampleTypes.empty());
    // The two lists run in parallel: entry i of the qualities belongs to entry i of the types.
    EXPECT_EQ(c->multisampleTypes.size(), c->multisampleQualities.size());
    EXPECT_FALSE(c->vertexProcessingTypes.empty());
    // The default interval must be in every list, while a window must never be offered a wait of
    // two or four retraces.
    bool hasDefault = false;
    for (UINT interval : c->presentIntervals) {
      hasDefault = hasDefault || interval == D3DPRESENT_INTERVAL_DEFAULT;
      if (c->windowed) {
        EXPECT_NE(interval, D3DPRESENT_INTERVAL_TWO);
        EXPECT_NE(interval, D3DPRESENT_INTERVAL_FOUR);
      }
    }
    EXPECT_TRUE(hasDefault);
  }
}

TEST_F(RealPort, CatalogListsHalAndReferenceWithinThePolicy) {
  // The plain enumerator applies no application policy, so it shows what the port itself offers.
  // The derived one below filters the same port.
  DeviceEnumerator everything;
  ASSERT_EQ(everything.Scan(direct3d), S_OK);
  ASSERT_EQ(everything.Adapters().size(), 1u);
  EXPECT_NE(everything.Adapters()[0]->identifier.Description[0], '\0');
  bool hasReference = false;
  for (const auto& record : everything.Adapters()[0]->deviceTypes) {
    EXPECT_NE(record->deviceType, D3DDEVTYPE_SW);  // no software device is registered
    hasReference = hasReference || record->deviceType == D3DDEVTYPE_REF;
    ExpectHonestLists(*record);
  }
  EXPECT_TRUE(hasReference);

  AppDeviceEnumerator enumerator;
  ASSERT_EQ(enumerator.Scan(direct3d), S_OK);
  const std::string why = WhyNoDevice(direct3d);
  // Skips if either device is ruled out, because the final comparison demands both, in order.
  if (!why.empty()) GTEST_SKIP() << "the application's device policy cannot admit both devices:" << why;
  ASSERT_FALSE(enumerator.Adapters().empty());
  const AdapterRecord& adapter = *enumerator.Adapters()[0];
  for (const D3DDISPLAYMODE& mode : adapter.displayModes) {
    // These lower bounds are the application's policy, so the plain enumerator's modes are not
    // held to them.
    EXPECT_GE(mode.Width, 640u);
    EXPECT_GE(mode.Height, 480u);
    EXPECT_GE(mode.RefreshRate, 60u);
  }
  std::vector<D3DDEVTYPE> types;
  for (const auto& record : adapter.deviceTypes) {
    types.push_back(record->deviceType);
    ExpectHonestLists(*record);
    for (const auto& c : record->configurations)
      for (VERTEXPROCESSING_TYPE vp : c->vertexProcessingTypes) EXPECT_NE(vp, MIXED_VP);
  }
  // The OpenGL device first, then the port's own rasterizer.
  EXPECT_EQ(types, (std::vector<D3DDEVTYPE>{D3DDEVTYPE_HAL, D3DDEVTYPE_REF}));
}

TEST_F(RealPort, StartupSettingsCreateAWorkingWindowedDevice) {
  AppDeviceEnumerator enumerator;
  ASSERT_EQ(enumerator.Scan(direct3d), S_OK);
  // An empty catalog means that the policy turned the devices away, which depends on the build, so
  // it is a skip and not a failure.
  if (enumerator.Adapters().empty())
    GTEST_SKIP() << "no device passes the application's device policy:" << WhyNoDevice(direct3d);
  const DeviceSettings settings = StartupSettings(enumerator);
  ASSERT_TRUE(settings.windowed);

  ASSERT_EQ(enumerator.CreateWindowAndDevice(settings, 0, nullptr, &PlainWindowProc, "Keyshear test",
                                             400, 400, nullptr),
            S_OK);
  // Stored in the fixture before any further assertion, so the window is destroyed even if one of
  // them fails.
  window = enumerator.Window();
  IDirect3DDevice9* device = enumerator.AcquireDevice();
  ASSERT_NE(device, nullptr);
  // Clearing depth as well as colour only succeeds if the device was made with a depth buffer.
  EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF336699, 1.0f, 0), S_OK);
  EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), S_OK);
  device->Release();
}

// The reference device is always there: window creation, the device, its back
// buffer, a windowed reset, and every depth format the catalog lists for it.
TEST_F(RealPort, ReferenceDeviceInAWindow) {
  // Uses the plain enumerator, so the test still runs when the application's policy would refuse
  // the reference device.
  DeviceEnumerator catalog;
  ASSERT_EQ(catalog.Scan(direct3d), S_OK);
  DeviceSettings settings{};
  ASSERT_TRUE(catalog.ChooseWindowedSettings(settings, false, true));
  ASSERT_EQ(settings.windowedSettings.deviceType, D3DDEVTYPE_REF);

  ASSERT_EQ(catalog.CreateWindowAndDevice(settings, 0, nullptr, &PlainWindowProc, "Keyshear REF", 400,
                                          400, nullptr),
            S_OK);
  window = catalog.Window();
  ASSERT_NE(window, nullptr);
  // Masking with the expected bits leaves other style bits, such as visibility, out of the
  // comparison.
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE)) & WS_OVERLAPPEDWINDOW,
            static_cast<DWORD>(WS_OVERLAPPEDWINDOW));
  const RECT rect = WindowRect(window);
  EXPECT_EQ(rect.right - rect.left, 400);
  EXPECT_EQ(rect.bottom - rect.top, 400);

  IDirect3DDevice9* device = catalog.AcquireDevice();
  ASSERT_NE(device, nullptr);
  IDirect3DDevice9* again = catalog.AcquireDevice();  // a second, separate reference
  // Both calls return the same object, but each has added a reference, so each needs its own
  // Release.
  EXPECT_EQ(again, device);
  again->Release();

  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF336699, 1.0f, 0), S_OK);
  std::vector<std::uint32_t> pixels;
  int width = 0, height = 0;
  // Read before Present, since what the back buffer holds afterwards depends on the swap effect.
  ASSERT_EQ(ks::d3d9::ReadBackBuffer(device, &pixels, &width, &height), S_OK);
  RECT client{};
  // A client rectangle starts at (0, 0), so right and bottom are its width and height.
  GetClientRect(window, &client);
  EXPECT_EQ(width, client.right);  // the windowed back buffer follows the client area
  EXPECT_EQ(height, client.bottom);
  ASSERT_FALSE(pixels.empty());
  // The mask drops the alpha byte: the clear colour 0xFF336699 leaves 0x336699.
  EXPECT_EQ(pixels[pixels.size() / 2] & 0xFFFFFF, 0x336699u);
  EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), S_OK);

  // A windowed reset puts the window back at (50, 50), 400 x 400.
  SetWindowPos(window, nullptr, 120, 130, 500, 450, SWP_NOZORDER);
  EXPECT_EQ(catalog.ResetDevice(device, settings, window), S_OK);
  const RECT reset = WindowRect(window);
  EXPECT_EQ(reset.left, 50);
  EXPECT_EQ(reset.top, 50);
  EXPECT_EQ(reset.right - reset.left, 400);
  EXPECT_EQ(reset.bottom - reset.top, 400);
  device->Release();

  // Every listed depth format really makes a device, on the same window.
  const DeviceConfiguration* chosen = nullptr;
  // Finds the configuration the chooser picked by its device type, windowed state and both
  // formats. The pointer refers into the catalog, so the catalog must stay alive and unscanned
  // while it is used.
  for (const auto& record : catalog.Adapters()[0]->deviceTypes) {
    for (const auto& c : record->configurations) {
      if (chosen == nullptr && c->deviceType == D3DDEVTYPE_REF && c->windowed &&
          c->backBufferFormat == settings.windowedSettings.backBufferFormat &&
          c->adapterFormat == settings.windowedSettings.displayMode.Format) {
        chosen = c.get();
      }
    }
  }
  ASSERT_NE(chosen, nullptr);
  for (D3DFORMAT depth : chosen->depthStencilFormats) {
    // A fresh copy each time, so only the depth format differs from settings that are known to
    // work.
    DeviceSettings variant = settings;
    variant.windowedSettings.depthStencilFormat = depth;
    DeviceEnumerator creator;
    ASSERT_EQ(creator.Scan(direct3d), S_OK);
    // Passing an existing window makes the enumerator adopt it, so no window procedure, title or
    // size is needed.
    EXPECT_EQ(creator.CreateWindowAndDevice(variant, 0, window, nullptr, nullptr, CW_USEDEFAULT,
                                            CW_USEDEFAULT, nullptr),
              S_OK)
        << depth;
    // A newly made window would escape TearDown, which destroys only the stored one.
    EXPECT_EQ(creator.Window(), window);
  }
}

TEST(ScriptedPort, FullscreenStartupMakesAPopupOfTheModesSize) {
  ScriptedMachine machine;
  machine.adapters.push_back(Adapter("Popup", Mode(1024, 768, 60),
                                     {Mode(640, 480, 60), Mode(1024, 768, 60)},
                                     {Device(D3DDEVTYPE_REF)}));
  Scanned<AppDeviceEnumerator> scanned(machine);
  DeviceSettings settings{};
  const D3DDISPLAYMODE request = {640, 480, 0, D3DFMT_UNKNOWN};
  ASSERT_TRUE(scanned.enumerator.ChooseFullscreenSettings(settings, &request, false, false));
  ASSERT_EQ(scanned.enumerator.CreateWindowAndDevice(settings, 0, nullptr, &PlainWindowProc,
                                                     "Keyshear popup", 400, 400, nullptr),
            S_OK);
  HWND window = scanned.enumerator.Window();
  const RECT rect = WindowRect(window);
  EXPECT_EQ(rect.left, 0);
  EXPECT_EQ(rect.top, 0);
  EXPECT_EQ(rect.right, 640);
  EXPECT_EQ(rect.bottom, 480);
  // WS_CAPTION is in the mask but not in the expected value, so the check also proves that there
  // is no caption.
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE)) & (WS_POPUP | WS_VISIBLE | WS_CAPTION),
            static_cast<DWORD>(WS_POPUP | WS_VISIBLE));

  // "Change Device" back to a window restyles the same window and keeps its
  // rectangle, which is then the former fullscreen one.
  ASSERT_TRUE(scanned.enumerator.ChooseWindowedSettings(settings, false, false));
  // A second enumerator takes over the window made by the first, over the same scripted machine.
  Scanned<AppDeviceEnumerator> again(machine);
  ASSERT_EQ(again.enumerator.CreateWindowAndDevice(settings, 0, window, nullptr, nullptr, CW_USEDEFAULT,
                                                   CW_USEDEFAULT, nullptr),
            S_OK);
  EXPECT_EQ(again.enumerator.Window(), window);
  const RECT kept = WindowRect(window);
  EXPECT_EQ(kept.left, 0);
  EXPECT_EQ(kept.top, 0);
  EXPECT_EQ(kept.right, 640);
  EXPECT_EQ(kept.bottom, 480);
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE)) & WS_OVERLAPPEDWINDOW,
            static_cast<DWORD>(WS_OVERLAPPEDWINDOW));
  DestroyWindow(window);
}

// The window is created before the device, so a refused device leaves a window behind, which the
// test has to destroy.
TEST(ScriptedPort, FailedCreationKeepsNoDevice) {
  ScriptedMachine machine;
  ScriptedDeviceType refusing = Device(D3DDEVTYPE_REF);
  // The scan still lists this device and the chooser picks it; only creating it fails, and that
  // code must reach the caller unchanged.
  refusing.create_result = D3DERR_NOTAVAILABLE;
  machine.adapters.push_back(Adapter("Refusing", Mode(1024, 768, 60), {Mode(1024, 768, 60)}, {refusing}));
  Scanned<AppDeviceEnumerator> scanned(machine);
  DeviceSettings settings{};
  ASSERT_TRUE(scanned.enumerator.ChooseWindowedSettings(settings, false, false));
  EXPECT_EQ(scanned.enumerator.CreateWindowAndDevice(settings, 0, nullptr, &PlainWindowProc,
                                                     "Keyshear refused", 400, 400, nullptr),
            D3DERR_NOTAVAILABLE);
  EXPECT_EQ(scanned.enumerator.AcquireDevice(), nullptr);
  EXPECT_NE(scanned.enumerator.Window(), nullptr);
  DestroyWindow(scanned.enumerator.Window());
}

}  // namespace
