// The application object's lifecycle: start-up (display, capabilities, default
// model, view, render states), the message loop and the ordered shutdown.
#include "app_shell.h"

#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <keyshear_resources.h>

#include "device_enumerator.h"
#include "shell_keys.h"
#include "startup_options.h"
#include "startup_view.h"

namespace {

constexpr char kTitle[] = "Keyshear";
constexpr int kWindowSize = 400;
constexpr int kWindowLeft = 50;

// Copies with malloc, so the result must go to std::free. The size includes the terminator: the 14
// characters of the default path take 15 bytes. Returns null when memory runs out.
char* HeapCopy(const char* text) {
  const std::size_t size = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(size));
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}

void FatalMessage(HWND owner, const char* text) {
  MessageBoxA(owner, text, "Fatal Error!", MB_ICONERROR);
}

// A start-up failure that shows no message: its reason goes to the error stream.
void ReportSilentFailure(const char* reason) { std::fprintf(stderr, "keyshear: %s\n", reason); }

}  // namespace

AppShell::AppShell() : createDirect3D(Direct3DCreate9) {}

AppShell::~AppShell() {
  // Has to run in the destructor body, while the model and dialog members it uses still exist.
  Shutdown();
  // The members go in reverse order after this: the dialog, the timer, the avatar
  // (with its camera) and the model.
}

bool AppShell::Startup(HINSTANCE, LPSTR commandLine, int) {
  startupExitCode = 0;
  const bool fileGiven = commandLine != nullptr && *commandLine != '\0';
  std::free(modelPath);
  modelPath = HeapCopy(fileGiven ? commandLine : kDefaultModelPath);
  if (modelPath == nullptr) {
    ReportSilentFailure("out of memory");
    startupExitCode = 1;
  } else if (CreateDisplay() && CheckDeviceCaps()) {
    // Without a model that opens, the program still starts: empty, having said why.
    if (fileGiven) {
      OpenModelFile(commandLine);
    } else {
      OpenDefaultModel();
    }
    InitView();
    // A file of the user's own is framed as every opened model is; the default model
    // keeps the start-up view made for it.
    if (fileGiven && model.Root != nullptr) FrameModel();
    ApplyRenderStates();
    return true;
  }
  Shutdown();
  return false;
}

bool AppShell::CreateDisplay() {
  // Destroyed on every way out, after the shell has taken its own device reference.
  AppDeviceEnumerator enumerator;

  direct3d = createDirect3D ? createDirect3D(D3D_SDK_VERSION) : nullptr;
  if (direct3d == nullptr) {
    FatalMessage(window, "No compatible Direct3D object could be created.");
    return false;
  }
  if (FAILED(enumerator.Scan(direct3d))) {
    FatalMessage(window, "Device enumeration failed. The application will now exit.");
    return false;
  }

  D3DDISPLAYMODE request{};
  request.Width = 640;
  request.Height = 480;
  request.RefreshRate = 0;
  request.Format = D3DFMT_UNKNOWN;
  enumerator.ChooseFullscreenSettings(settings, &request, requireHal, requireRef);
  // The windowed choice comes last, so a windowed configuration wins when one exists.
  enumerator.ChooseWindowedSettings(settings, requireHal, requireRef);

  if (FAILED(enumerator.CreateWindowAndDevice(settings, 0, nullptr, MainWindowProc, kTitle, kWindowSize,
                                               kWindowSize, this))) {
    FatalMessage(window, "Device creation failed. The application will now exit.");
    // A window the enumerator made stays ours to destroy at shutdown.
    window = enumerator.Window();
    return false;
  }
  window = enumerator.Window();
  // A fullscreen start has no status line; the device was made for the whole screen.
  if (!settings.windowed && statusLine != nullptr) ShowWindow(statusLine, SW_HIDE);
  device = enumerator.AcquireDevice();

  HINSTANCE module = GetModuleHandleA(nullptr);
  icon = LoadIconA(module, MAKEINTRESOURCEA(IDI_MAIN_ICON));
  menu = LoadMenuA(module, MAKEINTRESOURCEA(IDR_MAIN_MENU));
  SetClassLongPtrA(window, GCLP_HICON, reinterpret_cast<LONG_PTR>(icon));

  if (settings.windowed) SetMenu(window, menu);  // a fullscreen start has no menu
  CheckMenuRadioItem(menu, ID_FILLMODE_SOLID, ID_FILLMODE_WIREFRAME, ID_FILLMODE_SOLID, MF_BYCOMMAND);
  CheckMenuRadioItem(menu, ID_CAMERA_FIRST_PERSON, ID_CAMERA_ORBIT, ID_CAMERA_ORBIT, MF_BYCOMMAND);
  accelerators = CreateShellAccelerators();
  DragAcceptFiles(window, TRUE);  // models dropped from a file manager open
  UpdatePlaybackMenu();
  recentFiles = RecentFiles(RecentFiles::DefaultLocation());
  recentFiles.Load();
  UpdateRecentFilesMenu();

  RECT rect{};
  GetWindowRect(window, &rect);
  SetWindowPos(window, nullptr, kWindowLeft, rect.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);

  GetClientRect(window, &rect);
  clientLeft = rect.left;
  clientTop = rect.top;
  clientWidth = rect.right - rect.left;
  clientHeight = rect.bottom - rect.top;

  if (!optionsDialog.Create(window, &model)) {
    ReportSilentFailure("the \"Animation Options\" dialog could not be created");
    startupExitCode = 1;
    return false;
  }
  ShowWindow(window, SW_SHOW);
  return true;
}

void AppShell::InitView() {
  active = true;
  SetUpStartupView(&avatar, static_cast<DWORD>(clientLeft), static_cast<DWORD>(clientTop),
                   static_cast<DWORD>(clientWidth), static_cast<DWORD>(clientHeight));
  camera = avatar.camera;
}

int AppShell::RunMessageLoop() {
  MSG message{};
  for (;;) {
    if (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) return 0;
      ProcessMessage(message);
    } else {
      AdvanceFrame();
    }
  }
}

void AppShell::ProcessMessage(MSG& message) {
  if (accelerators != nullptr && TranslateAcceleratorA(window, accelerators, &message)) return;
  if (optionsDialog.RouteDialogMessage(&message)) return;
  TranslateMessage(&message);
  DispatchMessageA(&message);
}

bool AppShell::Shutdown() {
  ReleaseTextures();
  if (device != nullptr) device->Release();
  device = nullptr;
  if (direct3d != nullptr) direct3d->Release();
  direct3d = nullptr;
  optionsDialog.Destroy();
  if (menu != nullptr) DestroyMenu(menu);
  menu = nullptr;
  if (accelerators != nullptr) DestroyAcceleratorTable(accelerators);
  accelerators = nullptr;
  playback = Playback{};
  if (window != nullptr) {
    SetMenu(window, nullptr);
    DestroyWindow(window);
  }
  window = nullptr;
  statusLine = nullptr;  // went with the window
  shownStatus.clear();
  std::free(modelPath);
  modelPath = nullptr;
  return true;
}

void RegisterProgramResources() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  InitCommonControls();
  ks::win32::RegisterResources(nullptr, KeyshearResources());
}

int RunProgram(AppShell& app, HINSTANCE instance, LPSTR commandLine, int showCommand) {
  if (!app.Startup(instance, commandLine, showCommand)) return app.startupExitCode;
  const int code = app.RunMessageLoop();
  app.Shutdown();
  return code;
}
