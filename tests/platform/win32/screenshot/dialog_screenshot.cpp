// Shows dialogs 9 and 103 on the real X server the program runs on (Xvfb for the
// script beside this file) and saves what the screen shows: one PNG per dialog and
// one of the whole screen.
//
//   dialog_screenshot <output folder>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>
#include <commctrl.h>

#include <d3d9_window_bridge.h>
#include <keyshear_resources.h>

#include "window_manager.h"

namespace {

// Both dialogs are created with this procedure, so it names controls without asking which dialog
// it was given. WM_INITDIALOG arrives inside CreateDialogParamA, so the content is in place before
// either window is moved or photographed. FALSE leaves every other message to the standard dialog
// handling.
INT_PTR CALLBACK ShowcaseProc(HWND dialog, UINT message, WPARAM, LPARAM) {
  if (message != WM_INITDIALOG) return FALSE;
  // A little content, so that lists and edits show how they draw their items.
  for (const char* name : {"Walk", "Idle", "Run", "Attack"}) {
    SendDlgItemMessageA(dialog, IDC_SOURCE_SETS, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
  }
  // The maximum goes first because a trackbar clamps positions to its range: with the usual
  // default maximum of 100, a position of 1800 would end as 100.
  SendDlgItemMessageA(dialog, IDC_POSITION_TRACKBAR, TBM_SETRANGEMAX, FALSE, 4800);
  // One tick per 800 units divides 4800 into six equal intervals.
  SendDlgItemMessageA(dialog, IDC_POSITION_TRACKBAR, TBM_SETTICFREQ, 800, 0);
  SendDlgItemMessageA(dialog, IDC_POSITION_TRACKBAR, TBM_SETPOS, TRUE, 1800);
  // The start is set without a redraw and the end with one, so the bar repaints with both ends
  // known. 1000 to 2400 matches the two range edits below.
  SendDlgItemMessageA(dialog, IDC_POSITION_TRACKBAR, TBM_SETSELSTART, FALSE, 1000);
  SendDlgItemMessageA(dialog, IDC_POSITION_TRACKBAR, TBM_SETSELEND, TRUE, 2400);
  SetDlgItemTextA(dialog, IDC_POSITION_EDIT, "1800");
  SetDlgItemTextA(dialog, IDC_RANGE_START_EDIT, "1000");
  SetDlgItemTextA(dialog, IDC_RANGE_END_EDIT, "2400");
  SetDlgItemTextA(dialog, IDC_NEW_SET_NAME, "Walk");
  SetDlgItemTextA(dialog, IDC_DEFINITION_DETAILS, "Name: Walk\r\nSource: Walk\r\nRange: 1000 - 2400");
  SendDlgItemMessageA(dialog, IDC_ADAPTER_COMBO, CB_ADDSTRING, 0,
                      reinterpret_cast<LPARAM>("Screen 0"));
  // Adding an item does not select it; without this the closed combo box would show an empty
  // field.
  SendDlgItemMessageA(dialog, IDC_ADAPTER_COMBO, CB_SETCURSEL, 0, 0);
  SendDlgItemMessageA(dialog, IDC_DEVICE_COMBO, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("HAL"));
  SendDlgItemMessageA(dialog, IDC_DEVICE_COMBO, CB_SETCURSEL, 0, 0);
  CheckRadioButton(dialog, IDC_WINDOWED_RADIO, IDC_FULLSCREEN_RADIO, IDC_WINDOWED_RADIO);
  return TRUE;
}

// Pumps for a fixed time instead of stopping at an empty queue, because the X server answers with
// new events after the first ones are handled. The short sleep keeps the wait from using a whole
// processor core.
void Settle(int milliseconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  MSG msg{};
  while (std::chrono::steady_clock::now() < end) {
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Reads the pixels back from the screen instead of asking the widget to render itself, so the
// picture shows what the X server really displays. The window must therefore be shown and painted
// first. False means no widget, no screen or a file that could not be written.
bool Save(HWND window, const std::string& path) {
  QWidget* widget = ks::win32::WidgetForWindow(window);
  QScreen* screen = QGuiApplication::primaryScreen();
  if (widget == nullptr || screen == nullptr) return false;
  QPixmap shot = screen->grabWindow(widget->winId());
  return shot.save(QString::fromStdString(path));
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder = argc > 1 ? argv[1] : ".";
  // This comes before the dialogs, the menu and the icon are asked for, since all of them are
  // looked up by identifier among the registered resources.
  ks::win32::RegisterResources(nullptr, KeyshearResources());
  HWND options = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(IDD_ANIMATION_OPTIONS), nullptr,
                                    ShowcaseProc, 0);
  HWND settings = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(IDD_DIRECT3D_SETTINGS), nullptr,
                                     ShowcaseProc, 0);
  if (options == nullptr || settings == nullptr) {
    std::fprintf(stderr, "the dialogs could not be created\n");
    return 1;
  }
  // A main window with menu 101 and a frame presented into its client area.
  WNDCLASSA main_class{};
  main_class.style = CS_HREDRAW | CS_VREDRAW;
  main_class.lpfnWndProc = DefWindowProcA;
  main_class.hInstance = GetModuleHandleA(nullptr);
  main_class.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  main_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  main_class.lpszClassName = "Keyshear";
  RegisterClassA(&main_class);
  HWND main = CreateWindowExA(0, "Keyshear", "Keyshear", WS_OVERLAPPEDWINDOW, 800, 10, 400, 400,
                              nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
  // The menu bar takes its height from the client area, so it is attached before GetClientRect
  // measures the size of the frame.
  SetMenu(main, LoadMenuA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDR_MAIN_MENU)));
  SetClassLongPtrA(main, GCLP_HICON,
                   reinterpret_cast<LONG_PTR>(LoadIconA(GetModuleHandleA(nullptr),
                                                        MAKEINTRESOURCEA(IDI_MAIN_ICON))));
  ShowWindow(main, SW_SHOW);
  RECT client{};
  GetClientRect(main, &client);
  std::vector<uint32_t> frame(static_cast<size_t>(client.right * client.bottom));
  for (int y = 0; y < client.bottom; ++y) {
    for (int x = 0; x < client.right; ++x) {
      // Pixels are 0x00RRGGBB, row by row from the top, and only green changes. With a client
      // height of 320, row 160 gives 160 * 64 / 320 = 32, so green falls from 0xD3 to 0xB3. The
      // drop stays below 64, so it can't borrow from red.
      frame[static_cast<size_t>(y * client.right + x)] =
          0x0079D3FFu - static_cast<uint32_t>((y * 0x40 / std::max<LONG>(1, client.bottom)) << 8);
    }
  }
  if (const ks::d3d9::WindowBridge* bridge = ks::d3d9::GetWindowBridge()) {
    // The window gets time to appear and paint its white background first; a background painted
    // later would cover the presented frame.
    Settle(200);
    bridge->present_pixels(main, frame.data(), client.right, client.bottom, client.right * 4);
  }

  SetWindowPos(options, nullptr, 10, 10, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  ShowWindow(options, SW_SHOW);
  RECT below{};
  GetWindowRect(options, &below);
  // The real bottom edge of the first dialog decides the place of the second: a bottom at 310 puts
  // it at 320, so they don't overlap. SWP_NOSIZE makes the two zero sizes irrelevant.
  SetWindowPos(settings, nullptr, 10, below.bottom + 10, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  Settle(800);
  // The first failure stops the chain, so later pictures are not written and the exit code becomes
  // 1.
  bool ok = Save(options, folder + "/dialog_9.png") && Save(settings, folder + "/dialog_103.png") &&
            Save(main, folder + "/main_window.png");
  QScreen* screen = QGuiApplication::primaryScreen();
  // Window 0 stands for the whole screen. The pointer is only used when ok is true, which means
  // Save has already found a primary screen.
  ok = ok && screen->grabWindow(0).save(QString::fromStdString(folder + "/screen.png"));
  std::printf("%s\n", ok ? "saved dialog_9.png, dialog_103.png, main_window.png and screen.png" : "saving failed");
  DestroyWindow(main);
  DestroyWindow(settings);
  DestroyWindow(options);
  return ok ? 0 : 1;
}
