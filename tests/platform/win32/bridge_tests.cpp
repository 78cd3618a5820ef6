// The bridge Direct3D presents through: client sizes and frames shown in the client
// area, pixel for pixel.
#include <QImage>

#include <d3d9_window_bridge.h>

#include "win32_test_support.h"

namespace ks::win32::testing {
namespace {

using BridgeTest = PortTest;

TEST_F(BridgeTest, PresentedPixelsFillTheClientArea) {
  const d3d9::WindowBridge* bridge = d3d9::GetWindowBridge();
  ASSERT_NE(bridge, nullptr);
  HWND window = TopLevel("present", 200, 150);
  ShowWindow(window, SW_SHOW);
  Pump();
  int width = 0;
  int height = 0;
  ASSERT_TRUE(bridge->get_client_size(window, &width, &height));
  RECT client{};
  GetClientRect(window, &client);
  EXPECT_EQ(width, client.right);
  EXPECT_EQ(height, client.bottom);

  // Left half blue, right half red: B, G, R, X bytes.
  std::vector<uint32_t> pixels(static_cast<size_t>(width * height));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      pixels[static_cast<size_t>(y * width + x)] = x < width / 2 ? 0x000000FFu : 0x00FF0000u;
    }
  }
  ASSERT_TRUE(bridge->present_pixels(window, pixels.data(), width, height, width * 4));
  QWidget* frame = WidgetForWindow(window);
  QImage shot = frame->grab().toImage();
  ASSERT_EQ(shot.size(), QSize(width, height));  // no menu: the frame is the client area
  EXPECT_EQ(QColor(shot.pixel(2, height / 2)), QColor(0, 0, 255));
  EXPECT_EQ(QColor(shot.pixel(width - 3, height / 2)), QColor(255, 0, 0));

  EXPECT_EQ(bridge->get_native_window(window), 0u);  // offscreen: nothing for EGL
  d3d9::ScreenMode mode;
  ASSERT_TRUE(bridge->get_desktop_mode(&mode));
  EXPECT_GT(mode.width, 0);
  EXPECT_EQ(mode.bits_per_pixel, 32);
  EXPECT_GE(bridge->get_screen_modes(&mode, 1), 1);
  EXPECT_NE(std::string(bridge->get_screen_name()), "");

  DestroyWindow(window);
  EXPECT_FALSE(bridge->get_client_size(window, &width, &height));
  EXPECT_FALSE(bridge->present_pixels(window, pixels.data(), width, height, width * 4));
}

}  // namespace
}  // namespace ks::win32::testing
