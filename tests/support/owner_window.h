// A plain top-level window titled "Keyshear" to own the dialogs under test, as the
// program's main window does. Making the first one also brings up the window system.
#pragma once

#include <windows.h>

namespace test_owner {

inline LRESULT CALLBACK OwnerProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcA(window, message, wparam, lparam);
}

inline HWND MakeOwnerWindow() {
  static bool registered = false;
  if (!registered) {
    WNDCLASSEXA description{};
    description.cbSize = sizeof(description);
    description.lpfnWndProc = OwnerProc;
    description.hInstance = GetModuleHandleA(nullptr);
    description.lpszClassName = "KsTestDialogOwner";
    registered = RegisterClassExA(&description) != 0;
  }
  HWND owner = CreateWindowExA(0, "KsTestDialogOwner", "Keyshear", WS_OVERLAPPEDWINDOW, 30, 40, 400, 400, nullptr,
                               nullptr, GetModuleHandleA(nullptr), nullptr);
  ShowWindow(owner, SW_SHOW);
  return owner;
}

}  // namespace test_owner
