// How Direct3D reaches the screen and the windows of the window system without
// depending on it. The window system (platform/win32) installs a bridge when it
// starts; without one (tests, the command-line tool) devices render offscreen and
// adapter 0 describes a fixed headless screen.
#pragma once

#include <wintypes.h>

namespace ks::d3d9 {

struct ScreenMode {
  int width = 0;
  int height = 0;
  int refresh_hz = 0;
  int bits_per_pixel = 0;
};

struct WindowBridge {
  // Client area of a live window in pixels; false when the handle is not a window.
  bool (*get_client_size)(HWND window, int* width, int* height) = nullptr;
  // Shows one frame in the window's client area. Pixels are 32-bit B, G, R, X
  // bytes, rows top first, `stride_bytes` apart. False when the window is gone.
  bool (*present_pixels)(HWND window, const void* pixels, int width, int height,
                         int stride_bytes) = nullptr;
  // The native (X11) window id of the client area for a GL window surface, or 0
  // when the window system has none (the offscreen platform).
  unsigned long (*get_native_window)(HWND window) = nullptr;
  // The native display connection (an X11 Display*) matching get_native_window,
  // or null.
  void* (*get_native_display)() = nullptr;
  // The screen's current mode, and the modes it offers (mode_count in/out).
  bool (*get_desktop_mode)(ScreenMode* mode) = nullptr;
  int (*get_screen_modes)(ScreenMode* modes, int mode_capacity) = nullptr;
  // A readable name of the screen, for the adapter identifier.
  const char* (*get_screen_name)() = nullptr;
  // A device that presents into a window's native surface (which the window system
  // does not paint) registers how to show its last frame there again, or withdraws
  // it with a null `repaint`; the window system calls it whenever the window is
  // exposed, since no frame comes while a menu or modal dialog is open.
  void (*set_native_repaint)(HWND window, void (*repaint)(void* context), void* context) = nullptr;
};

// Installs the bridge (the pointer must stay valid), or removes it with null.
void SetWindowBridge(const WindowBridge* bridge);
const WindowBridge* GetWindowBridge();

}  // namespace ks::d3d9
