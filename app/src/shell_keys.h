// The desktop program's keys beyond the original menu: the accelerator table the
// message loop translates (they work while the options dialog has the focus too),
// and the "About Keyshear" box that lists them.
//
//   Ctrl+O "&Open", Ctrl+Shift+S "Save &As", Ctrl+Q "E&xit", F1 "About Keyshear",
//   Alt+Enter fullscreen / windowed. Space ("&Play" / "&Pause") belongs to the main
//   window only, so that it still presses the dialog's buttons.
#pragma once

#include <windows.h>

HACCEL CreateShellAccelerators();
void ShowAboutBox(HWND owner);
