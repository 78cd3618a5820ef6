// The main window's procedure: quitting, resizing with a device reset, mouse capture
// for camera dragging, and the commands of menu 101 (files, device, camera modes,
// fill mode and texture filtering).
#include "app_shell.h"
#include "animation_sets_dialog.h"
#include "device_enumerator.h"
#include "device_settings_dialog.h"
#include "shell_keys.h"

#include <commctrl.h>

// The last argument given to window creation must be the AppShell pointer, since it is stored here
// without a check and cast back for every later message.
LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  // Windows sends some messages, such as WM_NCCREATE, before WM_CREATE; the user data is still
  // zero then, so they get the default handling.
  auto* app = reinterpret_cast<AppShell*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (app != nullptr) return app->WindowProc(window, message, wParam, lParam);
  return DefWindowProcA(window, message, wParam, lParam);
}

LRESULT AppShell::WindowProc(HWND target, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      // The status line goes below the view before the device takes the client size.
      statusLine = CreateWindowExA(0, STATUSCLASSNAMEA, "", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, target, nullptr,
                                   GetModuleHandleA(nullptr), nullptr);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_CLOSE:
      // The window lives on until Shutdown destroys it.
      if (ConfirmDiscardChanges()) PostQuitMessage(0);
      return 0;
    case WM_SIZE:
      OnSize(wParam);
      return 0;
    case WM_KEYDOWN:
      if (wParam == VK_ESCAPE && ConfirmDiscardChanges()) PostQuitMessage(0);
      // The view keys, which the "&View" menu shows; not with Ctrl or Alt held.
      if (GetKeyState(VK_CONTROL) >= 0 && GetKeyState(VK_MENU) >= 0) {
        if (wParam == 'F') FrameModel();
        if (wParam == VK_HOME) ResetView();
      }
      if (wParam == VK_SPACE) OnCommand(ID_ANIMATION_PLAY);
      return 0;
    case WM_COMMAND:
      if (LOWORD(wParam) == ID_FILE_EXIT) {
        SendMessageA(window, WM_CLOSE, 0, 0);
        return 0;
      }
      OnCommand(LOWORD(wParam));
      return DefWindowProcA(target, message, wParam, lParam);
    case WM_DROPFILES:
      OnDropFiles(reinterpret_cast<HDROP>(wParam));
      return 0;
    case WM_INITMENUPOPUP:
      // A recent file that went away since is greyed before the user sees it.
      if (reinterpret_cast<HMENU>(wParam) == RecentFilesMenu()) GreyMissingRecentFiles();
      return DefWindowProcA(target, message, wParam, lParam);
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
      SetCapture(window);
      GetCursorPos(&dragAnchor);
      return 0;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
      ReleaseCapture();
      return 0;
    case WM_MBUTTONDOWN:
      // The middle button pans the orbit centre; first-person mode has no use for it.
      if (camera != nullptr && camera->GetMode() == 2) {
        SetCapture(window);
        GetCursorPos(&dragAnchor);
      }
      return 0;
    case WM_MBUTTONUP:
      if (GetCapture() == window) ReleaseCapture();
      return 0;
    case WM_MOUSEWHEEL:
      ZoomOrbit(GET_WHEEL_DELTA_WPARAM(wParam));
      return 0;
    default:
      return DefWindowProcA(target, message, wParam, lParam);
  }
}

void AppShell::OnDropFiles(HDROP drop) {
  // A model dropped from a file manager opens as "&Open" opens it; of several, the
  // first.
  std::string file;
  const UINT length = DragQueryFileA(drop, 0, nullptr, 0);
  if (length > 0) {
    file.resize(length + 1);
    file.resize(DragQueryFileA(drop, 0, file.data(), length + 1));
  }
  DragFinish(drop);
  if (file.empty() || !ConfirmDiscardChanges()) return;
  OpenModelFile(file.c_str());
}

void AppShell::OnSize(WPARAM kind) {
  if (kind == SIZE_MINIMIZED) {
    active = false;
    return;
  }
  active = true;
  RECT rect{};
  GetClientRect(window, &rect);
  clientWidth = rect.right - rect.left;
  clientHeight = rect.bottom - rect.top;
  if (device == nullptr) return;
  ApplyCameraViewport();
  AppDeviceEnumerator enumerator;
  enumerator.ResetDevice(device, settings, nullptr);  // the back buffer follows the client area
  ApplyRenderStates();
}

void AppShell::OnCommand(int command) {
  switch (command) {
    case ID_FILE_OPEN_MODEL:
      OpenModel();
      return;
    case ID_FILE_SAVE_AS:
      SaveModelAs();
      return;
    case ID_FILE_CHANGE_DEVICE:
      ChangeDevice();
      return;
    case ID_VIEW_TOGGLE_FULLSCREEN:
      ToggleFullscreen();
      return;
    case ID_HELP_ABOUT:
      ShowAboutBox(window);
      return;
    case ID_ANIMATION_PLAY:
      if (playback.playing) {
        StopPlayback();
      } else {
        StartPlayback();
      }
      return;
    case ID_ANIMATION_LOOP_RANGE:
      playback.loopRange = !playback.loopRange;
      UpdatePlaybackMenu();
      return;
    case ID_ANIMATION_SPEED_QUARTER:
    case ID_ANIMATION_SPEED_HALF:
    case ID_ANIMATION_SPEED_NORMAL:
    case ID_ANIMATION_SPEED_DOUBLE:
      SetPlaybackSpeed(command);
      return;
    case ID_CAMERA_FIRST_PERSON:
      SwitchToFirstPerson();
      return;
    case ID_CAMERA_ORBIT:
      SwitchToOrbit();
      return;
    case ID_VIEW_FRAME_MODEL:
      FrameModel();
      return;
    case ID_VIEW_RESET:
      ResetView();
      return;
    case ID_FILLMODE_SOLID:
      // Takes effect at once, without a new capability check.
      fillMode = D3DFILL_SOLID;
      if (device != nullptr) device->SetRenderState(D3DRS_FILLMODE, fillMode);
      UpdateMenuChecks();
      return;
    case ID_FILLMODE_WIREFRAME:
      fillMode = D3DFILL_WIREFRAME;
      ApplyRenderStates();
      return;
    case ID_ANIMATION_SETS: {
      // Modal: changes apply to the model at once and reach the options dialog.
      AnimationSetsDialog sets;
      sets.Show(window, &model, &optionsDialog);
      return;
    }
    default:
      break;
  }
  if (command >= ID_FILE_RECENT_FIRST && command <= ID_FILE_RECENT_LAST) {
    const auto index = static_cast<std::size_t>(command - ID_FILE_RECENT_FIRST);
    if (index < recentFiles.Files().size() && ConfirmDiscardChanges()) {
      const std::string file = recentFiles.Files()[index];  // the list changes as it opens
      OpenModelFile(file.c_str());
    }
    return;
  }
  if (command >= ID_MIPFILTER_NONE && command <= ID_MIPFILTER_LINEAR) {
    mipFilter = static_cast<D3DTEXTUREFILTERTYPE>(command - ID_MIPFILTER_NONE);
  } else if (command >= ID_MINFILTER_NONE && command <= ID_MINFILTER_ANISOTROPIC) {
    minFilter = static_cast<D3DTEXTUREFILTERTYPE>(command - ID_MINFILTER_NONE);
  } else if (command >= ID_MAGFILTER_NONE && command <= ID_MAGFILTER_ANISOTROPIC) {
    magFilter = static_cast<D3DTEXTUREFILTERTYPE>(command - ID_MAGFILTER_NONE);
  } else if (command >= ID_MAXANISOTROPY_1 && command <= ID_MAXANISOTROPY_64) {
    maxAnisotropy = 1u << (command - ID_MAXANISOTROPY_1);
  } else {
    return;
  }
  ApplyRenderStates();
}

// The camera pointer is read again after the mode change because OnSize and ChangeDevice set the
// viewport through it. Every motion value that SwitchToOrbit changes is set here too, so nothing
// is left over from the other mode.
void AppShell::SwitchToFirstPerson() {
  CheckMenuRadioItem(menu, ID_CAMERA_FIRST_PERSON, ID_CAMERA_ORBIT, ID_CAMERA_FIRST_PERSON, MF_BYCOMMAND);
  avatar.SetCameraMode(1);
  camera = avatar.camera;
  avatar.acceleration = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
  avatar.friction = 400.0f;
  avatar.maxHorizontalSpeed = 90.0f;
  avatar.maxVerticalSpeed = 90.0f;
  avatar.SetCameraOffset(D3DXVECTOR3(0.0f, 0.0f, 0.0f));
  avatar.cameraLag = 0.0f;
}

void AppShell::SwitchToOrbit() {
  CheckMenuRadioItem(menu, ID_CAMERA_FIRST_PERSON, ID_CAMERA_ORBIT, ID_CAMERA_ORBIT, MF_BYCOMMAND);
  avatar.SetCameraMode(2);
  camera = avatar.camera;
  // The orbit takes the first-person camera's heading and pitch, but a roll there
  // would tilt every turn about the model.
  avatar.ClearRoll();
  avatar.acceleration = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
  avatar.friction = 0.0f;
  avatar.maxHorizontalSpeed = 0.0f;
  avatar.maxVerticalSpeed = 0.0f;
  avatar.SetCameraOffset(D3DXVECTOR3(0.0f, 0.0f, -40.0f));
  avatar.cameraLag = 0.0f;
}

void AppShell::ChangeDevice() {
  AppDeviceEnumerator enumerator;
  DeviceSettingsDialog dialog;

  if (MessageBoxA(window,
                  "Restarting the device without saving will cause all changes to be lost.\r\n\r\n"
                  "Are you sure you wish to continue?",
                  "Warning!", MB_YESNO | MB_ICONWARNING) == IDNO) {
    return;
  }
  // The model is reloaded from its file below: work not in it is offered a save first.
  if (!ConfirmDiscardChanges()) return;
  ReleaseTextures();
  StopPlayback();

  if (FAILED(enumerator.Scan(direct3d))) {
    MessageBoxA(window, "Device enumeration failed. The application will now exit.", "Fatal Error!",
                MB_ICONERROR);
    PostQuitMessage(0);
    return;
  }
  if (dialog.Show(enumerator, &settings, nullptr) != IDOK) {
    // Nothing changed, but the model is already gone: bring it back from its file so
    // the view does not stay empty.
    LoadModel();
    return;
  }
  settings = dialog.ChosenSettings();
  RecreateDevice(enumerator);
}

void AppShell::RecreateDevice(AppDeviceEnumerator& enumerator) {
  ReleaseTextures();
  if (device != nullptr) device->Release();
  device = nullptr;
  // The status line stands below a windowed view only; the device then takes the
  // client area that is left.
  if (statusLine != nullptr) ShowWindow(statusLine, settings.windowed ? SW_SHOWNA : SW_HIDE);
  if (FAILED(enumerator.CreateWindowAndDevice(settings, 0, window, nullptr, nullptr, CW_USEDEFAULT,
                                               CW_USEDEFAULT, nullptr))) {
    MessageBoxA(window, "Device creation failed. The application will now exit.", "Fatal Error!",
                MB_ICONERROR);
    PostQuitMessage(0);
    return;
  }
  device = enumerator.AcquireDevice();

  if (!settings.windowed) {
    clientWidth = static_cast<int>(settings.fullscreenSettings.displayMode.Width);
    clientHeight = static_cast<int>(settings.fullscreenSettings.displayMode.Height);
  } else {
    RECT rect{};
    GetClientRect(window, &rect);
    clientWidth = rect.right - rect.left;
    clientHeight = rect.bottom - rect.top;
  }
  ApplyCameraViewport();
  if (settings.windowed) SetMenu(window, menu);
  // The options dialog would stand over a fullscreen view; it comes back with the window.
  if (optionsDialog.Window != nullptr) ShowWindow(optionsDialog.Window, settings.windowed ? SW_SHOW : SW_HIDE);
  LoadModel();  // every set added but not saved is gone, as the warning said
  ApplyRenderStates();
}

void AppShell::ToggleFullscreen() {
  // Both halves of the settings were chosen at start-up; a half that never qualified
  // has no display mode to switch to.
  const ModeSettings& other = settings.windowed ? settings.fullscreenSettings : settings.windowedSettings;
  if (!settings.windowed || other.displayMode.Width != 0) {
    if (!ConfirmDiscardChanges()) return;  // the new device reloads the model
    StopPlayback();
    AppDeviceEnumerator enumerator;
    if (FAILED(enumerator.Scan(direct3d))) {
      MessageBoxA(window, "Device enumeration failed. The application will now exit.", "Fatal Error!",
                  MB_ICONERROR);
      PostQuitMessage(0);
      return;
    }
    settings.windowed = !settings.windowed;
    RecreateDevice(enumerator);
    return;
  }
  MessageBeep(0);
}
