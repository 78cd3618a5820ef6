// Builds dialogs 9 and 103 from Keyshear's compiled templates through the window
// system, shows them for a moment and saves a picture of each:
//
//   dialog_screenshots <output folder>
//
// Run by screenshot_dialogs.sh under Xvfb (or with QT_QPA_PLATFORM=offscreen); the
// pictures are for people to look at, not test data.
#include <windows.h>

#include <commctrl.h>

#include <QPixmap>
#include <QWidget>

#include <cstdio>
#include <string>

#include <keyshear_resources.h>

#include "window_manager.h"

namespace {

INT_PTR CALLBACK QuietDialogProc(HWND, UINT message, WPARAM, LPARAM) {
  return message == WM_INITDIALOG ? TRUE : FALSE;
}

// Lets the window system and Qt settle for about `milliseconds`.
void Pump(DWORD milliseconds) {
  DWORD start = timeGetTime();
  MSG msg;
  while (timeGetTime() - start < milliseconds) {
    if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
}

bool Save(HWND dialog, const std::string& path) {
  QWidget* widget = ks::win32::WidgetForWindow(dialog);
  if (!widget) return false;
  return widget->window()->grab().save(QString::fromStdString(path));
}

}  // namespace

// Shows one dialog alone, lets it settle and saves its picture.
bool Shoot(WORD id, const std::string& path) {
  HWND dialog = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(id), nullptr, QuietDialogProc, 0);
  if (!dialog) {
    std::fprintf(stderr, "dialog_screenshots: dialog %u could not be created\n", id);
    return false;
  }
  SetWindowPos(dialog, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  ShowWindow(dialog, SW_SHOW);
  Pump(1500);
  bool saved = Save(dialog, path);
  if (!saved) std::fprintf(stderr, "dialog_screenshots: could not save %s\n", path.c_str());
  else std::printf("%s\n", path.c_str());
  DestroyWindow(dialog);
  Pump(100);
  return saved;
}

int main(int argc, char** argv) {
  std::string folder = argc > 1 ? argv[1] : ".";
  InitCommonControls();
  ks::win32::RegisterResources(nullptr, KeyshearResources());
  bool ok = Shoot(IDD_ANIMATION_OPTIONS, folder + "/dialog9_animation_options.png");
  ok = Shoot(IDD_DIRECT3D_SETTINGS, folder + "/dialog103_direct3d_settings.png") && ok;
  return ok ? 0 : 1;
}
