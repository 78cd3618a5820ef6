// Present parameters and behaviour flags from a settings record.
#include <gtest/gtest.h>

#include "device_enumerator.h"

namespace {

// Checks how a settings record becomes the arguments for creating a Direct3D 9 device, without
// creating one. The sample record's windowed and fullscreen halves differ in mode, formats,
// multisampling and present interval, so a value taken from the wrong half shows up as a mismatch.
// The tests then flip the windowed switch or pass extra flags and compare the results.
DeviceSettings Sample() {
  DeviceSettings settings{};
  settings.windowedSettings.displayMode = {1280, 1024, 75, D3DFMT_X8R8G8B8};
  settings.windowedSettings.backBufferFormat = D3DFMT_X8R8G8B8;
  settings.windowedSettings.depthStencilFormat = D3DFMT_D24S8;
  settings.windowedSettings.presentInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  settings.fullscreenSettings.displayMode = {800, 600, 85, D3DFMT_R5G6B5};
  settings.fullscreenSettings.backBufferFormat = D3DFMT_R5G6B5;
  settings.fullscreenSettings.depthStencilFormat = D3DFMT_D16;
  settings.fullscreenSettings.multisampleType = D3DMULTISAMPLE_4_SAMPLES;
  settings.fullscreenSettings.multisampleQuality = 2;
  settings.fullscreenSettings.presentInterval = D3DPRESENT_INTERVAL_ONE;
  return settings;
}

TEST(BuildPresentParameters, WindowedFollowsTheClientAreaFullscreenTheMode) {
  DeviceSettings settings = Sample();
  D3DPRESENT_PARAMETERS p;
  // Junk in every byte keeps a field the builder forgets from passing as zero or null, such as
  // hDeviceWindow.
  std::memset(&p, 0xCC, sizeof p);

  settings.windowed = true;
  BuildPresentParameters(p, settings, 0);
  // Direct3D sizes a windowed back buffer from the client area when both sizes are 0, so the 1280
  // x 1024 of the windowed half must not come through.
  EXPECT_EQ(p.BackBufferWidth, 0u);
  EXPECT_EQ(p.BackBufferHeight, 0u);
  EXPECT_EQ(p.FullScreen_RefreshRateInHz, 0u);
  EXPECT_EQ(p.BackBufferFormat, D3DFMT_X8R8G8B8);
  EXPECT_EQ(p.BackBufferCount, 1u);
  EXPECT_EQ(p.MultiSampleType, D3DMULTISAMPLE_NONE);
  EXPECT_EQ(p.MultiSampleQuality, 0u);
  EXPECT_EQ(p.SwapEffect, D3DSWAPEFFECT_DISCARD);
  EXPECT_EQ(p.hDeviceWindow, nullptr);
  EXPECT_EQ(p.Windowed, TRUE);
  EXPECT_EQ(p.EnableAutoDepthStencil, TRUE);
  EXPECT_EQ(p.AutoDepthStencilFormat, D3DFMT_D24S8);
  EXPECT_EQ(p.Flags, D3DPRESENTFLAG_DISCARD_DEPTHSTENCIL);
  EXPECT_EQ(p.PresentationInterval, D3DPRESENT_INTERVAL_IMMEDIATE);

  settings.windowed = false;
  // The structure is reused as the windowed call left it, so the zero sizes and the windowed
  // formats have to be overwritten.
  BuildPresentParameters(p, settings, D3DPRESENTFLAG_LOCKABLE_BACKBUFFER);
  EXPECT_EQ(p.BackBufferWidth, 800u);
  EXPECT_EQ(p.BackBufferHeight, 600u);
  EXPECT_EQ(p.FullScreen_RefreshRateInHz, 85u);
  EXPECT_EQ(p.BackBufferFormat, D3DFMT_R5G6B5);
  EXPECT_EQ(p.MultiSampleType, D3DMULTISAMPLE_4_SAMPLES);
  EXPECT_EQ(p.MultiSampleQuality, 2u);
  EXPECT_EQ(p.Windowed, FALSE);
  EXPECT_EQ(p.AutoDepthStencilFormat, D3DFMT_D16);
  // The caller's flag is joined to the depth-stencil discard flag and doesn't replace it.
  EXPECT_EQ(p.Flags, D3DPRESENTFLAG_LOCKABLE_BACKBUFFER | D3DPRESENTFLAG_DISCARD_DEPTHSTENCIL);
  EXPECT_EQ(p.PresentationInterval, D3DPRESENT_INTERVAL_ONE);
}

TEST(BehaviourFlags, OneVertexProcessingChoiceEach) {
  struct Case {
    VERTEXPROCESSING_TYPE type;
    DWORD flags;
  } const cases[] = {
      {PURE_HARDWARE_VP, D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE},
      {HARDWARE_VP, D3DCREATE_HARDWARE_VERTEXPROCESSING},
      {MIXED_VP, D3DCREATE_MIXED_VERTEXPROCESSING},
      {SOFTWARE_VP, D3DCREATE_SOFTWARE_VERTEXPROCESSING},
      {static_cast<VERTEXPROCESSING_TYPE>(0), 0},
  };
  // Extra flags must be ORed in unchanged. Type 0 contributes no bit, so with the extra flag its
  // result is D3DCREATE_FPU_PRESERVE alone.
  for (const Case& c : cases) {
    EXPECT_EQ(BehaviourFlags(c.type, 0), c.flags) << c.type;
    EXPECT_EQ(BehaviourFlags(c.type, D3DCREATE_FPU_PRESERVE), c.flags | D3DCREATE_FPU_PRESERVE);
  }
}

}  // namespace
