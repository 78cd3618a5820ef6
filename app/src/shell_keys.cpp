// The desktop program's accelerator keys and its "About Keyshear" box.
#include "shell_keys.h"

#include <string>

#include "resource.h"
#include "startup_options.h"

// FVIRTKEY makes the letters virtual key codes, so Caps Lock does not matter, and the Ctrl, Shift
// and Alt flags count only together with it. The caller owns the returned table.
HACCEL CreateShellAccelerators() {
  static const ACCEL kKeys[] = {
      {FVIRTKEY | FCONTROL, 'O', ID_FILE_OPEN_MODEL},
      {FVIRTKEY | FCONTROL | FSHIFT, 'S', ID_FILE_SAVE_AS},
      {FVIRTKEY | FCONTROL, 'Q', ID_FILE_EXIT},
      {FVIRTKEY, VK_F1, ID_HELP_ABOUT},
      {FVIRTKEY | FALT, VK_RETURN, ID_VIEW_TOGGLE_FULLSCREEN},
  };
  return CreateAcceleratorTableA(kKeys, static_cast<int>(sizeof kKeys / sizeof kKeys[0]));
}

void ShowAboutBox(HWND owner) {
  // This key list is written by hand, so a change to kKeys has to be repeated here. Space, Esc and
  // the mouse have no entry in that table. The box is modal: the call returns once the user closes
  // it.
  const std::string text = std::string("Keyshear ") + ProgramVersion() +
                           "\n\nCuts new, named animation sets out of the sets of animated, skinned DirectX .x "
                           "models.\n\nLicence: MIT\n\n"
                           "Keys\n"
                           "Ctrl+O\tOpen\n"
                           "Ctrl+Shift+S\tSave As\n"
                           "Ctrl+Q\tExit\n"
                           "Space\tPlay / Pause\n"
                           "Alt+Enter\tFullscreen / windowed\n"
                           "F1\tThis box\n"
                           "Esc\tExit (in the main window)\n"
                           "Mouse: left drag turns the camera, right drag zooms; arrows and Page Up/Down move "
                           "in first-person mode.";
  MessageBoxA(owner, text.c_str(), "About Keyshear", MB_OK | MB_ICONINFORMATION);
}
