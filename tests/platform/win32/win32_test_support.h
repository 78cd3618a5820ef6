// Shared helpers of the window-system tests: a recording window class and a message
// pump that runs the queue dry the way the program's loop does.
#pragma once

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <windows.h>

#include "window_manager.h"

namespace ks::win32::testing {

// The parameters are stored raw. A pointer carried in lparam may no longer be valid when a test
// reads the entry.
struct Recorded {
  HWND window;
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
};

// Messages seen by RecordingProc, in arrival order.
inline std::vector<Recorded>& Log() {
  static std::vector<Recorded> log;
  return log;
}

// The first group is recorded and swallowed; for WM_CLOSE this keeps the window alive, as the
// default handling would destroy it. WM_SIZE and WM_ACTIVATE are recorded but still get their
// default handling. Messages from WM_USER upwards return their own number, so a sender can check
// that the result came back: WM_USER + 5 returns 0x405.
inline LRESULT CALLBACK RecordingProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COMMAND:
    case WM_HSCROLL:
    case WM_KILLFOCUS:
    case WM_SETFOCUS:
    case WM_INITMENUPOPUP:
    case WM_CLOSE:
      Log().push_back({window, message, wparam, lparam});
      return 0;
    case WM_SIZE:
    case WM_ACTIVATE:
      Log().push_back({window, message, wparam, lparam});
      return DefWindowProcA(window, message, wparam, lparam);
    default:
      if (message >= WM_USER) {
        Log().push_back({window, message, wparam, lparam});
        return static_cast<LRESULT>(message);
      }
      return DefWindowProcA(window, message, wparam, lparam);
  }
}

// Registers the class on first use. A failed registration leaves the flag false, so the next call
// tries again.
inline const char* RecordingClass() {
  static bool registered = false;
  if (!registered) {
    WNDCLASSEXA description{};
    description.cbSize = sizeof(description);
    description.lpfnWndProc = RecordingProc;
    description.hInstance = GetModuleHandleA(nullptr);
    description.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    description.lpszClassName = "KsTestRecorder";
    registered = RegisterClassExA(&description) != 0;
  }
  return "KsTestRecorder";
}

// Retrieves and dispatches every waiting message (offering each to `dialog` first);
// returns false when WM_QUIT came.
inline bool Pump(HWND dialog = nullptr) {
  MSG msg{};
  // The limit ends the loop even when handling a message keeps posting another one; running into
  // it also returns true.
  for (int turns = 0; turns < 10000; ++turns) {
    if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) return true;
    if (msg.message == WM_QUIT) return false;
    // A message the dialog has taken is already dispatched, so handling it again would deliver it
    // twice.
    if (dialog != nullptr && IsDialogMessageA(dialog, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return true;
}

// Drops whatever earlier tests left in the queue.
inline void DrainQueue() {
  MSG msg{};
  // Nothing is dispatched here, and a leftover WM_QUIT is removed too, so it can't end the next
  // test's Pump early.
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
}

class PortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The application must exist before the window system is used, and the log is cleared last so
    // that it starts empty for the test.
    EnsureApplication();
    DrainQueue();
    Log().clear();
  }
  void TearDown() override {
    for (HWND window : windows_) {
      // A test may have destroyed the window itself, and a failed creation leaves null in the
      // list; both are skipped.
      if (IsWindow(window)) DestroyWindow(window);
    }
    DrainQueue();
  }
  // The window is created hidden and is destroyed in TearDown.
  HWND TopLevel(const char* title = "Test", int width = 300, int height = 200) {
    HWND window = CreateWindowExA(0, RecordingClass(), title, WS_OVERLAPPEDWINDOW, 20, 20, width,
                                  height, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    windows_.push_back(window);
    return window;
  }
  // Not added to windows_, because destroying the parent destroys its children. For a child window
  // the menu argument carries the control identifier.
  HWND Child(HWND parent, const char* class_name, const char* text, DWORD style, int id, int x = 10,
             int y = 10, int width = 120, int height = 24) {
    return CreateWindowExA(0, class_name, text, WS_CHILD | WS_VISIBLE | style, x, y, width,
                           height, parent, reinterpret_cast<HMENU>(static_cast<LONG_PTR>(id)),
                           GetModuleHandleA(nullptr), nullptr);
  }
  // Hands a window that the test created by other means to TearDown for destruction.
  void Keep(HWND window) { windows_.push_back(window); }

  std::vector<Recorded> Commands() const {
    std::vector<Recorded> commands;
    for (const Recorded& entry : Log()) {
      if (entry.message == WM_COMMAND) commands.push_back(entry);
    }
    return commands;
  }

 private:
  std::vector<HWND> windows_;
};

}  // namespace ks::win32::testing
