// The windowed and fullscreen choosers on scripted machines.
#include <gtest/gtest.h>

#include <cstring>

#include "device_enumerator.h"
#include "scripted_machines.h"

namespace {

using namespace device_test;

// Runs the windowed and fullscreen choosers over invented machines and checks which configuration
// each writes into its half of a DeviceSettings record. A test describes adapters, devices and
// modes in a ScriptedMachine, wraps it in Scanned to get a filled enumerator, and calls a chooser.
// Of the two flags passed last, the first demands a HAL device and the second a reference device.
// A successful call also sets the record's windowed flag, so the order of two calls decides which
// half is in force. A failed call must leave the whole record as it was.
const D3DDISPLAYMODE kStartRequest = {640, 480, 0, D3DFMT_UNKNOWN};

// A record with a recognisable value in every field.
DeviceSettings Poisoned() {
  ModeSettings mode{};
  mode.adapterOrdinal = 77;
  mode.displayMode = {123, 45, 6, D3DFMT_A8};
  mode.deviceType = D3DDEVTYPE_NULLREF;
  mode.backBufferFormat = D3DFMT_A4L4;
  mode.depthStencilFormat = D3DFMT_D15S1;
  mode.multisampleType = D3DMULTISAMPLE_9_SAMPLES;
  mode.multisampleQuality = 99;
  mode.vertexProcessing = MIXED_VP;
  mode.presentInterval = D3DPRESENT_INTERVAL_FOUR;
  DeviceSettings settings{};
  // True, so that a failing fullscreen chooser which still cleared the flag would be noticed.
  settings.windowed = true;
  settings.windowedSettings = mode;
  settings.fullscreenSettings = mode;
  // The halves differ only in this ordinal, 77 against 78, so copying one half over the other also
  // shows up.
  settings.fullscreenSettings.adapterOrdinal = 78;
  return settings;
}

// Builds the pattern afresh and compares both halves byte for byte, so a stray write to a field
// that no test names still counts as a change.
bool Untouched(const DeviceSettings& settings) {
  const DeviceSettings poisoned = Poisoned();
  return settings.windowed == poisoned.windowed &&
         std::memcmp(&settings.windowedSettings, &poisoned.windowedSettings, sizeof(ModeSettings)) == 0 &&
         std::memcmp(&settings.fullscreenSettings, &poisoned.fullscreenSettings, sizeof(ModeSettings)) == 0;
}

// The device lists A8R8G8B8 before the desktop's X8R8G8B8, so simply taking the first windowed
// configuration would fail here.
TEST(ChooseWindowedSettings, PrefersAHalBackBufferInTheDesktopFormat) {
  ScriptedMachine machine;
  machine.adapters.push_back(Adapter(
      "Desktop X8R8G8B8", Mode(1280, 1024, 75), {Mode(640, 480, 60), Mode(1280, 1024, 75)},
      {Device(D3DDEVTYPE_HAL, D3DDEVCAPS_HWTRANSFORMANDLIGHT, {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8}),
       Device(D3DDEVTYPE_REF)}));
  Scanned<AppDeviceEnumerator> scanned(machine);
  DeviceSettings settings{};
  // With both flags false either device type may win; the HAL is expected although a reference
  // device is present too.
  ASSERT_TRUE(scanned.enumerator.ChooseWindowedSettings(settings, false, false));
  EXPECT_TRUE(settings.windowed);
  const ModeSettings& s = settings.windowedSettings;
  EXPECT_EQ(s.adapterOrdinal, 0u);
  EXPECT_EQ(s.deviceType, D3DDEVTYPE_HAL);
  EXPECT_EQ(s.backBufferFormat, D3DFMT_X8R8G8B8);  // not the earlier A8R8G8B8
  EXPECT_EQ(s.displayMode.Width, 1280u);
  EXPECT_EQ(s.displayMode.RefreshRate, 75u);
  EXPECT_EQ(s.displayMode.Format, D3DFMT_X8R8G8B8);
  EXPECT_EQ(s.depthStencilFormat, D3DFMT_D16);
  EXPECT_EQ(s.multisampleType, D3DMULTISAMPLE_NONE);
  EXPECT_EQ(s.multisampleQuality, 0u);
  // The scripted HAL has hardware transform and lighting but not the pure-device capability, so
  // HARDWARE_VP is the best it can offer.
  EXPECT_EQ(s.vertexProcessing, HARDWARE_VP);
  EXPECT_EQ(s.presentInterval, D3DPRESENT_INTERVAL_IMMEDIATE);
}

// Two machines, one rule: the search covers all adapters, but the format to match and the mode
// written come from adapter 0.
TEST(ChooseWindowedSettings, ComparesEveryAdapterWithTheDesktopOfAdapterZero) {
  // Adapter 0 runs fullscreen only; adapter 1 has the windowed HAL.
  ScriptedDeviceType fullscreenOnly = Device(D3DDEVTYPE_HAL);
  // Without a windowed mode adapter 0 contributes no windowed configuration, which forces the
  // search on to adapter 1.
  fullscreenOnly.windowed = false;
  ScriptedMachine machine;
  machine.adapters.push_back(
      Adapter("Primary", Mode(1024, 768, 60), {Mode(1024, 768, 60)}, {fullscreenOnly}));
  machine.adapters.push_back(
      Adapter("Secondary", Mode(1600, 1200, 85), {Mode(1600, 1200, 85)}, {Device(D3DDEVTYPE_HAL)}));
  Scanned<AppDeviceEnumerator> scanned(machine);
  DeviceSettings settings{};
  ASSERT_TRUE(scanned.enumerator.ChooseWindowedSettings(settings, false, false));
  EXPECT_EQ(settings.windowedSettings.adapterOrdinal, 1u);
  // The desktop mode written is adapter 0's.
  EXPECT_EQ(settings.windowedSettings.displayMode.Width, 1024u);
  // Adapter 1's own desktop runs at 85 Hz, so 60 can only have come from adapter 0.
  EXPECT_EQ(settings.windowedSettings.displayMode.RefreshRate, 60u);

  // Desktops in different formats: adapter 1's windowed HAL is in R5G6B5 and does
  // not count against adapter 0's X8R8G8B8 desktop, so adapter 0's REF wins.
  ScriptedMachine twoFormats;
  twoFormats.adapters.push_back(
      Adapter("X8R8G8B8 desktop", Mode(1024, 768, 60), {Mode(1024, 768, 60)}, {Device(D3DDEVTYPE_REF)}));
  twoFormats.adapters.push_back(Adapter(
      "R5G6B5 desktop", Mode(1024, 768, 60, D3DFMT_R5G6B5), {Mode(1024, 768, 60, D3DFMT_R5G6B5)},
      {Device(D3DDEVTYPE_HAL, 0, {D3DFMT_R5G6B5})}));
  Scanned<AppDeviceEnumerator> second(twoFormats);
  // Both adapters must have survived the scan; if the second were missing, the reference device
  // would win without any comparison of formats.
  ASSERT_EQ(second.enumerator.Adapters().size(), 2u);
  DeviceSettings chosen{};
  ASSERT_TRUE(second.enumerator.ChooseWindowedSettings(chosen, false, false));
  EXPECT_EQ(chosen.windowedSettings.adapterOrdinal, 0u);
  EXPECT_EQ(chosen.windowedSettings.deviceType, D3DDEVTYPE_REF);
}

// Demanding a HAL must fail for both choosers and write nothing; without that demand both settle
// for the reference device.
TEST(Choosers, OnlyAReferenceDevice) {
  ScriptedMachine machine;
  machine.adapters.push_back(Adapter("Software only", Mode(1024, 768, 60),
                                     {Mode(640, 480, 60), Mode(1024, 768, 60)},
                                     {Device(D3DDEVTYPE_REF, 0, {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8},
                                             D3DPRESENT_INTERVAL_ONE)}));
  Scanned<AppDeviceEnumerator> scanned(machine);

  DeviceSettings settings = Poisoned();
  EXPECT_FALSE(scanned.enumerator.ChooseWindowedSettings(settings, true, false));
  EXPECT_FALSE(scanned.enumerator.ChooseFullscreenSettings(settings, &kStartRequest, true, false));
  EXPECT_TRUE(Untouched(settings));

  // Fullscreen goes first because each success sets the windowed flag: the later windowed call
  // leaves it true, as checked below.
  ASSERT_TRUE(scanned.enumerator.ChooseFullscreenSettings(settings, &kStartRequest, false, true));
  ASSERT_TRUE(scanned.enumerator.ChooseWindowedSettings(settings, false, false));
  EXPECT_TRUE(settings.windowed);
  // Both halves have to agree on everything but the display mode, so one loop checks them.
  for (const ModeSettings* s : {&settings.windowedSettings, &settings.fullscreenSettings}) {
    // The first qualifying reference configuration: A8R8G8B8 comes first in the table.
    EXPECT_EQ(s->deviceType, D3DDEVTYPE_REF);
    EXPECT_EQ(s->backBufferFormat, D3DFMT_A8R8G8B8);
    // The device is scripted with no capability bits, which leaves software vertex processing
    // alone.
    EXPECT_EQ(s->vertexProcessing, SOFTWARE_VP);
    EXPECT_EQ(s->presentInterval, D3DPRESENT_INTERVAL_DEFAULT);  // immediate is not offered
  }
  // The start request is 640 x 480 and the machine has exactly that mode at the desktop's 60 Hz.
  EXPECT_EQ(settings.fullscreenSettings.displayMode.Width, 640u);
}

TEST(Choosers, NoWindowedConfigurationLeavesTheApplicationFullscreen) {
  ScriptedDeviceType fullscreenOnly = Device(D3DDEVTYPE_HAL);
  fullscreenOnly.windowed = false;
  ScriptedMachine machine;
  machine.adapters.push_back(Adapter("Fullscreen only", Mode(1024, 768, 60),
                                     {Mode(640, 480, 60), Mode(1024, 768, 60)}, {fullscreenOnly}));
  Scanned<AppDeviceEnumerator> scanned(machine);

  DeviceSettings settings = Poisoned();
  EXPECT_FALSE(scanned.enumerator.ChooseWindowedSettings(settings, false, false));
  EXPECT_TRUE(Untouched(settings));

  // The start-up order: fullscreen first, then windowed.
  DeviceSettings startup{};
  EXPECT_TRUE(scanned.enumerator.ChooseFullscreenSettings(startup, &kStartRequest, false, false));
  // The failed windowed call must not disturb the fullscreen result just written, or the
  // application would start with the wrong half in force.
  EXPECT_FALSE(scanned.enumerator.ChooseWindowedSettings(startup, false, false));
  EXPECT_FALSE(startup.windowed);
  // Current() gives the half that the windowed flag selects, here the fullscreen one.
  EXPECT_EQ(startup.Current().displayMode.Width, 640u);
  EXPECT_EQ(startup.Current().displayMode.Height, 480u);

  // An enumerator that was never scanned has no adapters, so both choosers must fail, with or
  // without a requested mode. The record still holds the poison pattern from above.
  AppDeviceEnumerator empty;
  EXPECT_FALSE(empty.ChooseWindowedSettings(settings, false, false));
  EXPECT_FALSE(empty.ChooseFullscreenSettings(settings, nullptr, false, false));
  EXPECT_TRUE(Untouched(settings));
}

// The pick has three stages: the requested size at the desktop's rate, then the last mode of the
// requested width, then the first mode of all. In the second row the desktop runs at 85 Hz and 640
// x 480 has no such rate, so the last 640-wide mode, 75 Hz, is taken. In the third row the last
// 640-wide mode is 640 x 512, which wins over 640 x 480.
TEST(ChooseFullscreenSettings, ModePick) {
  struct Case {
    const char* what;
    // The start request carries a rate of 0, so the desktop's rate is the one an exact match
    // needs.
    UINT desktopHz;
    std::initializer_list<D3DDISPLAYMODE> modes;
    D3DDISPLAYMODE expected;
  } const cases[] = {
      {"exact match at the desktop's rate", 60,
       {Mode(640, 480, 60), Mode(640, 480, 72), Mode(640, 480, 75)}, Mode(640, 480, 60)},
      {"no exact match: the last mode of the width", 85,
       {Mode(640, 480, 60), Mode(640, 480, 72), Mode(640, 480, 75), Mode(800, 600, 85)},
       Mode(640, 480, 75)},
      {"height never decides", 85,
       {Mode(640, 480, 60), Mode(640, 480, 75), Mode(640, 512, 60), Mode(800, 600, 85)},
       Mode(640, 512, 60)},
      {"no mode of the width: the first mode", 60,
       {Mode(800, 600, 60), Mode(1024, 768, 60)}, Mode(800, 600, 60)},
  };
  for (const Case& c : cases) {
    ScriptedMachine machine;
    machine.adapters.push_back(
        Adapter("Modes", Mode(1024, 768, c.desktopHz), c.modes, {Device(D3DDEVTYPE_HAL)}));
    Scanned<AppDeviceEnumerator> scanned(machine);
    DeviceSettings settings{};
    // Set beforehand so that the check below proves the chooser clears it.
    settings.windowed = true;
    ASSERT_TRUE(scanned.enumerator.ChooseFullscreenSettings(settings, &kStartRequest, false, false))
        << c.what;
    EXPECT_FALSE(settings.windowed);
    const D3DDISPLAYMODE& picked = settings.fullscreenSettings.displayMode;
    EXPECT_EQ(picked.Width, c.expected.Width) << c.what;
    EXPECT_EQ(picked.Height, c.expected.Height) << c.what;
    // In the first two rows all the 640-wide modes have the same size, so only the rate tells the
    // right pick from a wrong one.
    EXPECT_EQ(picked.RefreshRate, c.expected.RefreshRate) << c.what;
  }
}

// The reference device is listed before the HAL, and X8R8G8B8 before R5G6B5 in both modes and back
// buffers, so taking the first of anything gives a wrong answer.
TEST(ChooseFullscreenSettings, PrefersTheTargetFormatWithAMatchingBackBuffer) {
  ScriptedMachine machine;
  machine.adapters.push_back(Adapter(
      "16-bit desktop", Mode(1024, 768, 60, D3DFMT_R5G6B5),
      {Mode(640, 480, 60), Mode(640, 480, 60, D3DFMT_R5G6B5), Mode(1024, 768, 60, D3DFMT_R5G6B5)},
      {Device(D3DDEVTYPE_REF), Device(D3DDEVTYPE_HAL, 0, {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5})}));
  Scanned<AppDeviceEnumerator> scanned(machine);
  DeviceSettings settings{};
  // The start request's format is D3DFMT_UNKNOWN, so the desktop's R5G6B5 becomes the target.
  ASSERT_TRUE(scanned.enumerator.ChooseFullscreenSettings(settings, &kStartRequest, false, false));
  // A reference into the record, so the checks after the second chooser call below see its new
  // values.
  const ModeSettings& s = settings.fullscreenSettings;
  EXPECT_EQ(s.deviceType, D3DDEVTYPE_HAL);
  EXPECT_EQ(s.displayMode.Format, D3DFMT_R5G6B5);
  EXPECT_EQ(s.backBufferFormat, D3DFMT_R5G6B5);
  EXPECT_EQ(s.displayMode.Width, 640u);

  // Asking for a format picks it even though the desktop is in another.
  const D3DDISPLAYMODE request32 = {0, 0, 0, D3DFMT_X8R8G8B8};
  ASSERT_TRUE(scanned.enumerator.ChooseFullscreenSettings(settings, &request32, false, false));
  EXPECT_EQ(s.displayMode.Format, D3DFMT_X8R8G8B8);
  EXPECT_EQ(s.backBufferFormat, D3DFMT_X8R8G8B8);
  EXPECT_EQ(s.displayMode.Width, 640u);  // the only X8R8G8B8 mode
}

}  // namespace
