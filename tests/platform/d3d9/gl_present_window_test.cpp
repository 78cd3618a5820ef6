// Present from the OpenGL device into a real window of the window system. Under
// Qt's offscreen platform the frame is read back and painted into the client
// area, where the test finds it; under Xvfb (gl_present_window_screenshot.sh) it
// goes through an EGL window surface on the client area's X11 window, and the
// script keeps a picture of the screen for people to look at.
#include <windows.h>

#include <d3d9.h>
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QWidget>

#include <cstdlib>
#include <string>

#include "present_window_support.h"
#include "window_manager.h"

namespace {

using ks::d3d9::testing::PumpFor;
using ks::d3d9::testing::ShowTestWindow;

TEST(GlPresentWindow, FrameAppearsUprightInTheClientArea) {
  HWND window = ShowTestWindow("KeyshearGlPresentTest", "OpenGL present test", 20, 20, 320, 240, /*settle_ms=*/100);
  ASSERT_NE(nullptr, window);
  RECT client{};
  GetClientRect(window, &client);
  ASSERT_GT(client.right, 0);

  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(nullptr, d3d);
  D3DCAPS9 caps;
  if (FAILED(d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps))) {
    d3d->Release();
    DestroyWindow(window);
    GTEST_SKIP() << "no OpenGL device on this machine";
  }
  D3DPRESENT_PARAMETERS pp{};
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.Windowed = TRUE;
  pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  IDirect3DDevice9* device = nullptr;
  ASSERT_EQ(D3D_OK, d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device));
  EXPECT_EQ(static_cast<UINT>(client.right), pp.BackBufferWidth);

  // A red quad in the top-left quarter and a green band along the top edge tell
  // which way up the frame arrived.
  struct Vertex {
    float x, y, z, rhw;
    D3DCOLOR color;
  };
  const float w = static_cast<float>(pp.BackBufferWidth);
  const float h = static_cast<float>(pp.BackBufferHeight);
  const Vertex quad[4] = {{0, h * 0.1f, 0.5f, 1, 0xffff0000}, {w * 0.5f, h * 0.1f, 0.5f, 1, 0xffff0000},
                          {0, h * 0.5f, 0.5f, 1, 0xffff0000}, {w * 0.5f, h * 0.5f, 0.5f, 1, 0xffff0000}};
  const Vertex band[4] = {{0, 0, 0.5f, 1, 0xff00ff00}, {w, 0, 0.5f, 1, 0xff00ff00},
                          {0, h * 0.1f, 0.5f, 1, 0xff00ff00}, {w, h * 0.1f, 0.5f, 1, 0xff00ff00}};
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetRenderState(D3DRS_LIGHTING, FALSE);
  device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
  for (int frame = 0; frame < 20; ++frame) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff0040c0, 1.f, 0);
    device->BeginScene();
    ASSERT_EQ(D3D_OK, device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex)));
    ASSERT_EQ(D3D_OK, device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, band, sizeof(Vertex)));
    device->EndScene();
    ASSERT_EQ(D3D_OK, device->Present(nullptr, nullptr, nullptr, nullptr));
    PumpFor(20);
  }
  if (std::getenv("KEYSHEAR_SCREENSHOT_DIR") != nullptr) {
    // Frames keep coming while the script takes its picture of the screen.
    const DWORD start = timeGetTime();
    while (timeGetTime() - start < 2500) {
      device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff0040c0, 1.f, 0);
      device->BeginScene();
      device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex));
      device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, band, sizeof(Vertex));
      device->EndScene();
      device->Present(nullptr, nullptr, nullptr, nullptr);
      PumpFor(15);
    }
  }

  if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
    QWidget* widget = ks::win32::WidgetForWindow(window);
    ASSERT_NE(nullptr, widget);
    const QImage shown = widget->grab().toImage();
    ASSERT_GE(shown.width(), client.right);
    auto at = [&](double fx, double fy) {
      return shown.pixel(static_cast<int>(fx * client.right), static_cast<int>(fy * client.bottom)) & 0xffffff;
    };
    EXPECT_EQ(0x00ff00u, at(0.5, 0.03));
    EXPECT_EQ(0xff0000u, at(0.25, 0.3));
    EXPECT_EQ(0x0040c0u, at(0.75, 0.3));
    EXPECT_EQ(0x0040c0u, at(0.25, 0.8));
  }
  device->Release();
  d3d->Release();
  DestroyWindow(window);
  PumpFor(20);
}

}  // namespace
