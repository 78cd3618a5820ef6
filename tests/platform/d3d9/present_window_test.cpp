// Present through the window system: a REF device created on a real window of the
// port shows its frame in the window's client area, and its back buffer follows
// the client size. Runs under Qt's offscreen platform, or under Xvfb with
// present_window_screenshot.sh, which also takes a picture of the screen.
#include <windows.h>

#include <d3d9.h>
#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>

#include <cstdlib>
#include <string>

#include "present_window_support.h"
#include "window_manager.h"

namespace {

using ks::d3d9::testing::PumpFor;
using ks::d3d9::testing::ShowTestWindow;

TEST(PresentWindow, FrameAppearsInTheClientArea) {
  HWND window = ShowTestWindow("KeyshearPresentTest", "Present test", 10, 10, 240, 180, /*settle_ms=*/50);
  ASSERT_NE(nullptr, window);
  RECT client{};
  GetClientRect(window, &client);
  ASSERT_GT(client.right, 0);

  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  D3DPRESENT_PARAMETERS pp{};
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.Windowed = TRUE;
  pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  IDirect3DDevice9* device = nullptr;
  ASSERT_EQ(D3D_OK, d3d->CreateDevice(0, D3DDEVTYPE_REF, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device));
  EXPECT_EQ(static_cast<UINT>(client.right), pp.BackBufferWidth);
  EXPECT_EQ(static_cast<UINT>(client.bottom), pp.BackBufferHeight);

  struct Vertex {
    float x, y, z, rhw;
    D3DCOLOR color;
  };
  const float w = static_cast<float>(pp.BackBufferWidth);
  const float h = static_cast<float>(pp.BackBufferHeight);
  const Vertex quad[4] = {{w * 0.25f, h * 0.25f, 0.5f, 1, 0xffff0000},
                          {w * 0.75f, h * 0.25f, 0.5f, 1, 0xffff0000},
                          {w * 0.25f, h * 0.75f, 0.5f, 1, 0xffff0000},
                          {w * 0.75f, h * 0.75f, 0.5f, 1, 0xffff0000}};
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff0040c0, 1.f, 0);
  device->BeginScene();
  ASSERT_EQ(D3D_OK, device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex)));
  device->EndScene();
  ASSERT_EQ(D3D_OK, device->Present(nullptr, nullptr, nullptr, nullptr));
  PumpFor(200);

  QWidget* widget = ks::win32::WidgetForWindow(window);
  ASSERT_NE(nullptr, widget);
  const QImage shown = widget->grab().toImage();
  if (const char* folder = std::getenv("KEYSHEAR_SCREENSHOT_DIR")) {
    shown.save(QString::fromStdString(std::string(folder) + "/present_window.png"));
    PumpFor(1500);  // while the script takes its picture of the screen
  }
  // Find the client area's colours in the window's picture.
  int blue = 0;
  int red = 0;
  for (int y = 0; y < shown.height(); ++y) {
    for (int x = 0; x < shown.width(); ++x) {
      const QRgb c = shown.pixel(x, y) & 0xffffff;
      if (c == 0x0040c0) ++blue;
      if (c == 0xff0000) ++red;
    }
  }
  const int area = client.right * client.bottom;
  EXPECT_NEAR(area / 4, red, area / 20) << "red " << red << " blue " << blue;
  EXPECT_NEAR(area * 3 / 4, blue, area / 20) << "red " << red << " blue " << blue;

  device->Release();
  d3d->Release();
  DestroyWindow(window);
  PumpFor(20);
}

}  // namespace
