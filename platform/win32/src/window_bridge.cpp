// The bridge through which Direct3D reaches windows: client sizes, presenting a
// frame into a client area, the native X11 window and display for an OpenGL window
// surface, and the screen's modes and name.
#include <QGuiApplication>
#include <QScreen>
#include <QtGui/qguiapplication_platform.h>

#include <string>

#include <d3d9_window_bridge.h>

#include "port_state.h"

namespace ks::win32 {
namespace {

// GetClientRect puts the client area's top-left corner at zero, so right and bottom are the width
// and height. Either output pointer may be null; for a dead handle the result is false and neither
// output is written.
bool ClientSizeOf(HWND window, int* width, int* height) {
  RECT client{};
  if (!GetClientRect(window, &client)) return false;
  if (width != nullptr) *width = client.right;
  if (height != nullptr) *height = client.bottom;
  return true;
}

// True means the arguments were good and the window is live, not that something was drawn: a
// window whose client is no ClientWidget, such as a built-in control, skips the frame and still
// reports true.
bool PresentPixels(HWND handle, const void* pixels, int width, int height, int stride_bytes) {
  Window* window = FromHandle(handle);
  if (window == nullptr || pixels == nullptr || width <= 0 || height <= 0) return false;
  if (auto* client = dynamic_cast<ClientWidget*>(window->client.data())) {
    client->Present(pixels, width, height, stride_bytes);
  }
  return true;
}

void SetNativeRepaint(HWND handle, void (*repaint)(void* context), void* context) {
  Window* window = FromHandle(handle);
  if (window == nullptr) return;
  if (auto* client = dynamic_cast<ClientWidget*>(window->client.data())) client->SetNativeRepaint(repaint, context);
}

bool OnXcb() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

// The platform and widget checks come first because UseNativeSurface ends Qt's painting of the
// client. A call that returns 0 therefore leaves the widget as it was. winId then makes Qt create
// the native window if it has none yet.
unsigned long NativeWindow(HWND handle) {
  Window* window = FromHandle(handle);
  if (window == nullptr || !OnXcb()) return 0;
  auto* client = dynamic_cast<ClientWidget*>(window->client.data());
  if (client == nullptr) return 0;
  client->UseNativeSurface();
  return static_cast<unsigned long>(client->winId());
}

void* NativeDisplay() {
#if QT_CONFIG(xcb)
  if (!OnXcb()) return nullptr;
  if (auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>()) {
    return x11->display();
  }
#endif
  return nullptr;
}

d3d9::ScreenMode ModeOf(const QScreen* screen) {
  d3d9::ScreenMode mode;
  if (screen == nullptr) {
    mode.width = 800;
    mode.height = 600;
    mode.refresh_hz = 60;
    mode.bits_per_pixel = 32;
    return mode;
  }
  // Qt gives the geometry in device-independent pixels, so the ratio turns it into physical ones:
  // 1280 x 720 at a ratio of 1.5 becomes 1920 x 1080.
  QSize size = screen->geometry().size() * screen->devicePixelRatio();
  mode.width = size.width();
  mode.height = size.height();
  // Adding 0.5 before the cast rounds to the nearest whole rate, so 59.94 becomes 60. A screen
  // that reports no rate gets 60 as well.
  mode.refresh_hz = static_cast<int>(screen->refreshRate() + 0.5);
  if (mode.refresh_hz <= 0) mode.refresh_hz = 60;
  // Depths of 24 and above are reported as 32 bits per pixel; a 16-bit screen stays 16.
  mode.bits_per_pixel = screen->depth() >= 24 ? 32 : screen->depth();
  return mode;
}

bool DesktopMode(d3d9::ScreenMode* mode) {
  if (mode == nullptr) return false;
  *mode = ModeOf(QGuiApplication::primaryScreen());
  return true;
}

// Qt cannot switch the screen's mode, so the one mode offered is the current one.
int ScreenModes(d3d9::ScreenMode* modes, int capacity) {
  // The count is 1 even when no buffer is passed, so a caller can ask for the number first.
  if (modes != nullptr && capacity >= 1) modes[0] = ModeOf(QGuiApplication::primaryScreen());
  return 1;
}

const char* ScreenName() {
  // Static because the caller receives a pointer into it; the text holds until the next call
  // rewrites it.
  static std::string name;
  QScreen* screen = QGuiApplication::primaryScreen();
  QString text = screen != nullptr ? screen->name() : QString();
  if (screen != nullptr && !screen->model().isEmpty()) {
    text = screen->manufacturer().isEmpty() ? screen->model()
                                            : screen->manufacturer() + " " + screen->model();
  }
  if (text.isEmpty()) text = QStringLiteral("screen");
  QSize size = screen != nullptr ? screen->geometry().size() : QSize(800, 600);
  name = QStringLiteral("%1 (%2, %3 x %4)")
             .arg(text, QGuiApplication::platformName())
             .arg(size.width())
             .arg(size.height())
             .toStdString();
  return name.c_str();
}

}  // namespace

void InstallWindowBridge() {
  // Static because SetWindowBridge is given its address, which must stay valid after this function
  // returns.
  static d3d9::WindowBridge bridge;
  bridge.get_client_size = ClientSizeOf;
  bridge.present_pixels = PresentPixels;
  bridge.get_native_window = NativeWindow;
  bridge.get_native_display = NativeDisplay;
  bridge.get_desktop_mode = DesktopMode;
  bridge.get_screen_modes = ScreenModes;
  bridge.get_screen_name = ScreenName;
  bridge.set_native_repaint = SetNativeRepaint;
  d3d9::SetWindowBridge(&bridge);
}

}  // namespace ks::win32

void InitCommonControls() { ks::win32::EnsureApplication(); }

// The application object is created even when the structure is refused; the result only tells
// whether dwSize matches exactly.
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) {
  ks::win32::EnsureApplication();
  return init != nullptr && init->dwSize == sizeof(INITCOMMONCONTROLSEX) ? TRUE : FALSE;
}
