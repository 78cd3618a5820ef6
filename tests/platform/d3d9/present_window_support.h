// Shared by the tests that present a device's frame into a real window of the
// window system: a message pump and a shown top-level test window.
#pragma once

#include <windows.h>

#include <commctrl.h>

namespace ks::d3d9::testing {

// Dispatches every message that arrives during the next `milliseconds`.
inline void PumpFor(DWORD milliseconds) {
  const DWORD start = timeGetTime();
  MSG msg;
  do {
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  } while (timeGetTime() - start < milliseconds);
}

// Registers `class_name` with the default procedure and shows an overlapped window
// of that class at the given rectangle, letting it settle for `settle_ms`.
// Returns null when the window cannot be made.
inline HWND ShowTestWindow(const char* class_name, const char* title, int x, int y, int width, int height,
                           DWORD settle_ms) {
  InitCommonControls();
  WNDCLASSA window_class{};
  window_class.lpfnWndProc = DefWindowProcA;
  window_class.lpszClassName = class_name;
  RegisterClassA(&window_class);
  HWND window = CreateWindowExA(0, class_name, title, WS_OVERLAPPEDWINDOW, x, y, width, height, nullptr, nullptr,
                                nullptr, nullptr);
  if (window == nullptr) return nullptr;
  ShowWindow(window, SW_SHOW);
  PumpFor(settle_ms);
  return window;
}

}  // namespace ks::d3d9::testing
