// The scan over scripted machines: what enters the catalog, in which order, and
// what the application's policy keeps out.
#include <gtest/gtest.h>

#include <com_object.h>

#include <vector>

#include "device_enumerator.h"
#include "scripted_machines.h"

namespace {

using namespace device_test;

// Runs the device scan over scripted machines and compares the catalog it builds: adapters, then
// their display modes and device types, then the configurations of each device type. Scanned takes
// a machine and gives back the scan's result beside the enumerator that holds the records. Two
// tests give one machine to both the base and the application enumerator, which separates what the
// scan finds from what the application's policy removes. The later tests cover dropped records,
// failing scans and the reference held on the Direct3D object.
std::vector<D3DDISPLAYMODE> ModesOf(const DeviceEnumerator& enumerator, size_t adapter = 0) {
  return enumerator.Adapters().at(adapter)->displayModes;
}

// D3DDISPLAYMODE is a plain C structure with no equality operator. All four fields count, since
// the mixed machine has modes that differ only in refresh rate (1024 x 768 at 59 and 75 Hz) or
// only in format (640 x 480 at 60 Hz).
bool SameMode(const D3DDISPLAYMODE& a, const D3DDISPLAYMODE& b) {
  return a.Width == b.Width && a.Height == b.Height && a.RefreshRate == b.RefreshRate &&
         a.Format == b.Format;
}

// The checks are EXPECT because gtest's ASSERT macros need a function returning void; at() then
// throws on an empty list where operator[] would read past its end. The returned reference points
// into the enumerator's catalog, so the enumerator has to outlive it.
const DeviceTypeRecord& OnlyDevice(const DeviceEnumerator& enumerator) {
  EXPECT_EQ(enumerator.Adapters().size(), 1u);
  EXPECT_EQ(enumerator.Adapters().at(0)->deviceTypes.size(), 1u);
  return *enumerator.Adapters().at(0)->deviceTypes.at(0);
}

// Each mode that gets left out breaks a single rule: 320 x 240 and 512 x 384 are too small though
// their rates are fine, 1024 x 768 at 59 Hz is just under the rate limit, 800 x 600 reports no
// rate, and the A2R10G10B10 mode has a format outside the table.
ScriptedMachine MixedModeMachine() {
  ScriptedMachine machine;
  machine.adapters.push_back(Adapter(
      "Mixed modes", Mode(1024, 768, 60),
      {Mode(320, 240, 60), Mode(640, 480, 60), Mode(800, 600, 0), Mode(1024, 768, 59),
       Mode(1024, 768, 75), Mode(640, 480, 60, D3DFMT_R5G6B5), Mode(512, 384, 85, D3DFMT_R5G6B5),
       Mode(1600, 1200, 60, D3DFMT_A2R10G10B10)},
      {Device(D3DDEVTYPE_HAL, 0, {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5})}));
  return machine;
}

TEST(DeviceEnumerator, DisplayModesFollowTheAdapterFormatTableAndThePolicy) {
  Scanned<DeviceEnumerator> base(MixedModeMachine());
  ASSERT_EQ(base.result, S_OK);
  const std::vector<D3DDISPLAYMODE> all = ModesOf(base.enumerator);
  // Every mode of the three table formats, X8R8G8B8 ones first; A2R10G10B10 is never asked.
  const D3DDISPLAYMODE expectedAll[] = {
      Mode(320, 240, 60), Mode(640, 480, 60), Mode(800, 600, 0), Mode(1024, 768, 59),
      Mode(1024, 768, 75), Mode(640, 480, 60, D3DFMT_R5G6B5), Mode(512, 384, 85, D3DFMT_R5G6B5)};
  // Fatal, because the loop below indexes both lists by the length of the first.
  ASSERT_EQ(all.size(), std::size(expectedAll));
  for (size_t i = 0; i < all.size(); ++i) EXPECT_TRUE(SameMode(all[i], expectedAll[i])) << i;

  Scanned<AppDeviceEnumerator> app(MixedModeMachine());
  ASSERT_EQ(app.result, S_OK);
  const std::vector<D3DDISPLAYMODE> kept = ModesOf(app.enumerator);
  // Below 640 x 480, below 60 Hz or reporting 0 Hz: left out.
  const D3DDISPLAYMODE expectedKept[] = {Mode(640, 480, 60), Mode(1024, 768, 75),
                                         Mode(640, 480, 60, D3DFMT_R5G6B5)};
  // Of the seven modes the base scan lists, two go for their size and two for their rate, which
  // leaves three in their original order.
  ASSERT_EQ(kept.size(), std::size(expectedKept));
  for (size_t i = 0; i < kept.size(); ++i) EXPECT_TRUE(SameMode(kept[i], expectedKept[i])) << i;
}

TEST(DeviceEnumerator, ConfigurationsComeFromTheAdaptersOwnFormatsFullscreenFirst) {
  ScriptedMachine machine;
  machine.adapters.push_back(Adapter(
      "Only X8R8G8B8", Mode(1024, 768, 60), {Mode(640, 480, 60), Mode(1024, 768, 60)},
      {Device(D3DDEVTYPE_HAL, 0, {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_R5G6B5})}));
  Scanned<AppDeviceEnumerator> scanned(machine);
  ASSERT_EQ(scanned.result, S_OK);
  const DeviceTypeRecord& hal = OnlyDevice(scanned.enumerator);
  EXPECT_EQ(hal.deviceType, D3DDEVTYPE_HAL);

  struct Expected {
    D3DFORMAT backBuffer;
    bool windowed;
  } const expected[] = {
      // Back-buffer table order: A8R8G8B8 before X8R8G8B8 before R5G6B5. A 16-bit
      // back buffer cannot be shown fullscreen on a 32-bit display, only in a window.
      {D3DFMT_A8R8G8B8, false}, {D3DFMT_A8R8G8B8, true}, {D3DFMT_X8R8G8B8, false},
      {D3DFMT_X8R8G8B8, true},  {D3DFMT_R5G6B5, true},
  };
  // Three back-buffer formats, each fullscreen and windowed, would make six configurations; the
  // fullscreen R5G6B5 one falls out, leaving five.
  ASSERT_EQ(hal.configurations.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    const DeviceConfiguration& c = *hal.configurations[i];
    // The adapter has modes in X8R8G8B8 only, so no other adapter format may appear, even though
    // the device itself also takes R5G6B5.
    EXPECT_EQ(c.adapterFormat, D3DFMT_X8R8G8B8) << i;
    EXPECT_EQ(c.backBufferFormat, expected[i].backBuffer) << i;
    EXPECT_EQ(c.windowed, expected[i].windowed) << i;
    EXPECT_EQ(c.adapterOrdinal, 0u);
    EXPECT_EQ(c.deviceType, D3DDEVTYPE_HAL);
    EXPECT_EQ(c.caps.DevCaps, hal.caps.DevCaps);
    // Depth formats in table order: D16 before D24S8.
    EXPECT_EQ(c.depthStencilFormats, (std::vector<D3DFORMAT>{D3DFMT_D16, D3DFMT_D24S8})) << i;
  }
}

TEST(DeviceEnumerator, VertexProcessingFollowsTheCapsAndMixedIsNeverListedByTheApplication) {
  struct Case {
    DWORD devCaps;
    std::vector<VERTEXPROCESSING_TYPE> base;
    std::vector<VERTEXPROCESSING_TYPE> app;
  } const cases[] = {
      {0, {SOFTWARE_VP}, {SOFTWARE_VP}},
      {D3DDEVCAPS_HWTRANSFORMANDLIGHT,
       {HARDWARE_VP, MIXED_VP, SOFTWARE_VP},
       {HARDWARE_VP, SOFTWARE_VP}},
      {D3DDEVCAPS_HWTRANSFORMANDLIGHT | D3DDEVCAPS_PUREDEVICE,
       {PURE_HARDWARE_VP, HARDWARE_VP, MIXED_VP, SOFTWARE_VP},
       {PURE_HARDWARE_VP, HARDWARE_VP, SOFTWARE_VP}},
      {D3DDEVCAPS_PUREDEVICE, {SOFTWARE_VP}, {SOFTWARE_VP}},  // pure without T&L means nothing
  };
  // Both enumerators scan the same machine, so a difference between their lists can come only from
  // the application's policy. With hardware T&L the base lists MIXED_VP between hardware and
  // software, and the application's list is the same without it.
  for (const Case& c : cases) {
    ScriptedMachine machine;
    machine.adapters.push_back(
        Adapter("VP", Mode(800, 600, 60), {Mode(800, 600, 60)}, {Device(D3DDEVTYPE_HAL, c.devCaps)}));
    Scanned<DeviceEnumerator> base(machine);
    Scanned<AppDeviceEnumerator> app(machine);
    for (const auto& configuration : OnlyDevice(base.enumerator).configurations)
      EXPECT_EQ(configuration->vertexProcessingTypes, c.base) << c.devCaps;
    for (const auto& configuration : OnlyDevice(app.enumerator).configurations)
      EXPECT_EQ(configuration->vertexProcessingTypes, c.app) << c.devCaps;
  }
}

TEST(DeviceEnumerator, PresentIntervalsDefaultAlwaysAndNoMultiFrameIntervalsWindowed) {
  const DWORD all = D3DPRESENT_INTERVAL_IMMEDIATE | D3DPRESENT_INTERVAL_ONE | D3DPRESENT_INTERVAL_TWO |
                    D3DPRESENT_INTERVAL_THREE | D3DPRESENT_INTERVAL_FOUR;
  // D3DPRESENT_INTERVAL_DEFAULT is 0 and so has no capability bit to test; it is expected even
  // when the caps are 0. When the caps hold only INTERVAL_TWO, fullscreen gets DEFAULT and TWO,
  // while windowed is left with DEFAULT.
  struct Case {
    DWORD caps;
    std::vector<UINT> fullscreen;
    std::vector<UINT> windowed;
  } const cases[] = {
      {0, {D3DPRESENT_INTERVAL_DEFAULT}, {D3DPRESENT_INTERVAL_DEFAULT}},
      {all,
       {D3DPRESENT_INTERVAL_IMMEDIATE, D3DPRESENT_INTERVAL_DEFAULT, D3DPRESENT_INTERVAL_ONE,
        D3DPRESENT_INTERVAL_TWO, D3DPRESENT_INTERVAL_THREE, D3DPRESENT_INTERVAL_FOUR},
       {D3DPRESENT_INTERVAL_IMMEDIATE, D3DPRESENT_INTERVAL_DEFAULT, D3DPRESENT_INTERVAL_ONE}},
      {D3DPRESENT_INTERVAL_TWO,
       {D3DPRESENT_INTERVAL_DEFAULT, D3DPRESENT_INTERVAL_TWO},
       {D3DPRESENT_INTERVAL_DEFAULT}},
  };
  for (const Case& c : cases) {
    ScriptedMachine machine;
    machine.adapters.push_back(Adapter("Intervals", Mode(800, 600, 60), {Mode(800, 600, 60)},
                                       {Device(D3DDEVTYPE_HAL, 0, {D3DFMT_X8R8G8B8}, c.caps)}));
    Scanned<AppDeviceEnumerator> scanned(machine);
    const DeviceTypeRecord& hal = OnlyDevice(scanned.enumerator);
    // One back-buffer format gives two configurations, fullscreen at index 0 and windowed at index
    // 1; the two checks below rely on that order.
    ASSERT_EQ(hal.configurations.size(), 2u);
    EXPECT_EQ(hal.configurations[0]->presentIntervals, c.fullscreen) << c.caps;
    EXPECT_EQ(hal.configurations[1]->presentIntervals, c.windowed) << c.caps;
  }
}

TEST(DeviceEnumerator, MultisampleQualitiesStayBesideTheirTypes) {
  ScriptedMachine machine;
  ScriptedDeviceType hal = Device(D3DDEVTYPE_HAL);
  hal.multisample_types = {{D3DMULTISAMPLE_NONE, 1}, {D3DMULTISAMPLE_NONMASKABLE, 3},
                           {D3DMULTISAMPLE_4_SAMPLES, 2}};
  machine.adapters.push_back(Adapter("MSAA", Mode(800, 600, 60), {Mode(800, 600, 60)}, {hal}));
  Scanned<AppDeviceEnumerator> scanned(machine);
  for (const auto& configuration : OnlyDevice(scanned.enumerator).configurations) {
    EXPECT_EQ(configuration->multisampleTypes,
              (std::vector<D3DMULTISAMPLE_TYPE>{D3DMULTISAMPLE_NONE, D3DMULTISAMPLE_NONMASKABLE,
                                                D3DMULTISAMPLE_4_SAMPLES}));
    // The two vectors run in parallel: the quality count at an index belongs to the type at that
    // index, so NONMASKABLE at index 1 has 3 levels. Sorting or filtering one without the other
    // would pair counts with the wrong types.
    EXPECT_EQ(configuration->multisampleQualities, (std::vector<DWORD>{1, 3, 2}));
  }
}

// Rejects every depth-stencil format but D16, and counts what the hooks saw.
class PickyEnumerator : public AppDeviceEnumerator {
 public:
  // Counts calls to the depth hook, to show that the scan really goes through the override.
  int depthOffers = 0;

 protected:
  bool AcceptDepthStencilFormat(const D3DFORMAT& format) override {
    ++depthOffers;
    return format == D3DFMT_D16;
  }
  // Vetoes one pairing of format and window mode: A8R8G8B8 is refused in a window but still
  // accepted fullscreen.
  bool AcceptBackBufferFormat(const D3DFORMAT& format, bool windowed) override {
    return !(format == D3DFMT_A8R8G8B8 && windowed);
  }
};

TEST(DeviceEnumerator, RecordsThatComeOutEmptyAreDroppedAndTheScanGoesOn) {
  ScriptedMachine machine;
  ScriptedDeviceType noDepth = Device(D3DDEVTYPE_HAL);
  noDepth.depth_stencil_formats = {D3DFMT_D24S8};  // rejected by the hook: no configuration
  ScriptedDeviceType ref = Device(D3DDEVTYPE_REF, 0, {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8});
  ScriptedDeviceType undithered = Device(D3DDEVTYPE_SW);
  undithered.caps.RasterCaps = 0;  // fails the application's device policy
  machine.adapters.push_back(
      Adapter("First", Mode(800, 600, 60), {Mode(800, 600, 60)}, {noDepth, undithered, ref}));
  machine.adapters.push_back(Adapter("Slow screen", Mode(800, 600, 0), {Mode(800, 600, 0)},
                                     {Device(D3DDEVTYPE_HAL)}));
  machine.adapters.push_back(Adapter("Third", Mode(800, 600, 60), {Mode(800, 600, 60)},
                                     {Device(D3DDEVTYPE_HAL)}));

  Scanned<PickyEnumerator> scanned(machine);
  ASSERT_EQ(scanned.result, S_OK);
  const auto& adapters = scanned.enumerator.Adapters();
  // The adapter reporting only 0 Hz has no modes and leaves the catalog.
  ASSERT_EQ(adapters.size(), 2u);
  EXPECT_EQ(adapters[0]->adapterOrdinal, 0u);
  EXPECT_STREQ(adapters[0]->identifier.Description, "First");
  // The ordinal is the adapter's number on the machine, not its place in the catalog: the third
  // adapter sits at index 1 but keeps ordinal 2, the number Direct3D calls expect.
  EXPECT_EQ(adapters[1]->adapterOrdinal, 2u);

  // Of the three device types on the first adapter, HAL loses its only depth format and SW fails
  // the device policy, so REF remains although it was listed last.
  ASSERT_EQ(adapters[0]->deviceTypes.size(), 1u);
  const DeviceTypeRecord& kept = *adapters[0]->deviceTypes[0];
  EXPECT_EQ(kept.deviceType, D3DDEVTYPE_REF);
  ASSERT_EQ(kept.configurations.size(), 3u);  // the windowed A8R8G8B8 one was vetoed
  EXPECT_EQ(kept.configurations[0]->backBufferFormat, D3DFMT_A8R8G8B8);
  EXPECT_FALSE(kept.configurations[0]->windowed);
  EXPECT_EQ(kept.configurations[1]->backBufferFormat, D3DFMT_X8R8G8B8);
  EXPECT_FALSE(kept.configurations[1]->windowed);
  EXPECT_TRUE(kept.configurations[2]->windowed);
  EXPECT_GT(scanned.enumerator.depthOffers, 0);
}

TEST(DeviceEnumerator, EmptyMachineNullObjectAndFailingModeEnumeration) {
  // A machine without adapters is no error: the scan succeeds with an empty catalog, unlike the
  // null object below, which gives E_FAIL.
  Scanned<AppDeviceEnumerator> empty{ScriptedMachine{}};
  EXPECT_EQ(empty.result, S_OK);
  EXPECT_TRUE(empty.enumerator.Adapters().empty());

  AppDeviceEnumerator none;
  EXPECT_EQ(none.Scan(nullptr), E_FAIL);
  EXPECT_TRUE(none.Adapters().empty());

  ScriptedMachine machine;
  machine.adapters.push_back(
      Adapter("Good", Mode(800, 600, 60), {Mode(800, 600, 60)}, {Device(D3DDEVTYPE_HAL)}));
  ScriptedAdapter broken =
      Adapter("Broken", Mode(800, 600, 60), {Mode(800, 600, 60)}, {Device(D3DDEVTYPE_HAL)});
  broken.enum_modes_result = D3DERR_INVALIDCALL;
  machine.adapters.push_back(broken);
  machine.adapters.push_back(
      Adapter("Never reached", Mode(800, 600, 60), {Mode(800, 600, 60)}, {Device(D3DDEVTYPE_HAL)}));
  Scanned<AppDeviceEnumerator> failing(machine);
  // The scan hands back the failing call's own code and stops there. The adapter finished before
  // the failure stays in the catalog; a scan that went on to the last adapter would leave two.
  EXPECT_EQ(failing.result, D3DERR_INVALIDCALL);
  ASSERT_EQ(failing.enumerator.Adapters().size(), 1u);
  EXPECT_STREQ(failing.enumerator.Adapters()[0]->identifier.Description, "Good");
}

TEST(DeviceEnumerator, HoldsOneReferenceOnTheDirect3DObjectUntilDestroyed) {
  ScriptedMachine machine;
  machine.adapters.push_back(
      Adapter("One", Mode(800, 600, 60), {Mode(800, 600, 60)}, {Device(D3DDEVTYPE_HAL)}));
  IDirect3D9* direct3d = ks::d3d9::CreateScriptedDirect3D(machine);
  ASSERT_NE(direct3d, nullptr);
  {
    AppDeviceEnumerator enumerator;
    ASSERT_EQ(enumerator.Scan(direct3d), S_OK);
    EXPECT_EQ(enumerator.Direct3D(), direct3d);
    // One reference from creation, one held by the enumerator and this one make 3. The Release
    // below takes this one back at once, so the enumerator's is the only extra left when the block
    // ends.
    EXPECT_EQ(direct3d->AddRef(), 3u);
    direct3d->Release();
  }
  // The enumerator's destructor has given up its reference by now, so dropping the creator's
  // reaches 0; a leaked reference would leave 1.
  EXPECT_EQ(direct3d->Release(), 0u);
}

}  // namespace
