// Two top-level windows shown together, as the program starts: the main window and
// the modeless options dialog beside it.

#include "win32_test_support.h"

#include <winres_format.h>
#include <keyshear_resources.h>

namespace ks::win32::testing {
namespace {

INT_PTR CALLBACK QuietDialogProc(HWND, UINT message, WPARAM, LPARAM) {
  return message == WM_INITDIALOG ? TRUE : FALSE;
}

TEST(Activation, TwoVisibleTopLevelWindowsLetTheLoopRunDry) {
  RegisterResources(nullptr, KeyshearResources());
  HWND main = CreateWindowExA(0, RecordingClass(), "Keyshear", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                              CW_USEDEFAULT, 400, 400, nullptr, nullptr, GetModuleHandleA(nullptr),
                              nullptr);
  ASSERT_NE(main, nullptr);
  HWND dialog = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(9), main,
                                   QuietDialogProc, 0);
  ASSERT_NE(dialog, nullptr);
  ShowWindow(dialog, SW_SHOW);
  ShowWindow(main, SW_SHOW);

  // Activation reported by Qt must not be requested back from Qt: offscreen, each
  // request queues another activation and the two windows would trade it forever.
  MSG msg{};
  int idle_turns = 0;
  for (int turn = 0; turn < 500 && idle_turns < 20; ++turn) {
    if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      ++idle_turns;
      continue;
    }
    if (IsDialogMessageA(dialog, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  EXPECT_EQ(idle_turns, 20);
  EXPECT_TRUE(GetActiveWindow() == main || GetActiveWindow() == dialog);

  DestroyWindow(dialog);
  DestroyWindow(main);
}

}  // namespace
}  // namespace ks::win32::testing
