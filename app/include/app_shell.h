// The application object: the one AppShell of the program owns the Direct3D object
// and device, the main window and its menu, the animated model, the avatar and its
// camera, the frame timer, the "Animation Options" dialog, the texture cache and the
// render-state choices.
//
//   static AppShell app;                       // before the entry function runs
//   int WinMain(...) {
//     if (!app.Startup(instance, commandLine, show)) return 0;
//     int code = app.RunMessageLoop();
//     app.Shutdown();
//     return code;
//   }
//
// One thread. A failure of start-up tears everything down again; the program then
// exits with startupExitCode (0 after a failure the user was shown, 1 after one only
// written to the error stream). A model that cannot be opened is not such a failure:
// the program starts without one and says why in an "Open Failed" box. Shutdown may
// run any number of times; the destructor runs it once more and then destroys the
// members in reverse order.
//
// Every interface kept in a field holds one reference. A texture handed out by the
// cache is borrowed: the cache keeps its reference until ReleaseTextures.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <d3d9.h>
#include <d3dx9.h>
#include <shellapi.h>
#include <windows.h>

#include "animated_model.h"
#include "animation_options_dialog.h"
#include "avatar.h"
#include "camera.h"
#include "device_settings.h"
#include "frame_timer.h"
#include "playback.h"
#include "recent_files.h"
#include "resource.h"  // commands of menu 101, resource identifiers

// One texture of the cache. The entry is found by the file its name resolved to (the
// folder of the model, each component matched without regard to letter case), so two
// materials naming one file in different case share it, and a model opened from
// another folder does not get the textures of an earlier model that happened to use
// the same name.
struct TextureCacheEntry {
  char* name = nullptr;                   // the name exactly as the model asked for it
  std::string file;                       // the file it resolved to and was loaded from (an
                                          // image the model file holds: NUL, that file, NUL, name)
  IDirect3DTexture9* texture = nullptr;   // one reference, owned by the cache
};

// The number of distinct textures the cache is meant for; it grows past it rather
// than overflowing or refusing a model that asks for more.
inline constexpr std::uint32_t kInitialTextureCacheSize = 10000;

class AppDeviceEnumerator;

class AppShell {
 public:
  AppShell();
  virtual ~AppShell();

  AppShell(const AppShell&) = delete;
  AppShell& operator=(const AppShell&) = delete;

  // Lifecycle. `commandLine` is the model file to open instead of the default one
  // (null or empty for the default); the other arguments are not used. False means
  // everything has been torn down again (the program then exits with
  // startupExitCode).
  bool Startup(HINSTANCE instance, LPSTR commandLine, int showCommand);
  bool CreateDisplay();
  void InitView();
  // Runs until WM_QUIT; always 0.
  int RunMessageLoop();
  // One message of the loop: the program's accelerator keys, then the options
  // dialog's keyboard handling, else translated and dispatched.
  void ProcessMessage(MSG& message);
  // Releases everything in order; safe to call again. Always true.
  bool Shutdown();

  // One idle turn of the loop: timer, title, lost-device recovery, input, drawing.
  void AdvanceFrame();

  // The main window's messages (MainWindowProc hands them here once WM_CREATE has
  // stored the object in the window's user data).
  LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void ChangeDevice();
  // Alt+Enter: the fullscreen settings chosen at start-up, or back to the windowed
  // ones, on a new device as "&Change Device" makes it (the model is reloaded, so
  // unsaved work is offered a save first).
  void ToggleFullscreen();

  // Playback of the set selected in the options dialog ("&Animation" menu).
  void StartPlayback();
  void StopPlayback();
  // One frame of playback: frame time x speed further, the trackbar and position
  // edit following; a position the user set since is taken up first.
  void AdvancePlayback();

  // Model files and the texture cache.
  bool LoadModel();
  bool OpenModel();
  bool SaveModelAs();
  void ReleaseTextures();
  // Opens `file` as "&Open" does once a file is chosen: into a model of its own, shown
  // only when it loaded; otherwise the current model stays and an "Open Failed" box
  // gives the loader's reason.
  bool OpenModelFile(const char* file);
  // The default model from the first of DefaultModelCandidates() that opens; an "Open
  // Failed" box when none does.
  bool OpenDefaultModel();
  // Saves the model to `file` in a D3DXF_FILEFORMAT_ form, as "Save &As" does once a
  // file is chosen; a failure shows a "Save Failed" box with the reason and changes
  // nothing (neither the file that was there nor modelPath).
  bool SaveModelFile(const char* file, DWORD format);

  // Work that is not in the model's file: sets made by Apply Changes, or definitions
  // the options dialog holds that were not applied.
  bool HasUnsavedChanges() const;
  // Before the model is dropped (quitting, opening another, a device change that
  // reloads it): with unsaved work asks "Save changes to FILE?" (Yes runs "Save &As").
  // True when the caller may go on: nothing to lose, No, or Yes and a successful save.
  bool ConfirmDiscardChanges();

  // The "&View" menu and the orbit camera's wheel zoom and middle-button pan (in
  // view_commands.cpp). FrameModel fits the posed model's bounding sphere into the
  // view, in orbit mode; ResetView does it from the start-up direction, without roll.
  void FrameModel();
  void ResetView();
  // Wheel delta as WM_MOUSEWHEEL gives it (120 a notch, positive away from the user:
  // nearer). Orbit mode only.
  void ZoomOrbit(int wheelDelta);
  // Moves the orbit centre so that the model follows a drag of this many pixels.
  void PanOrbit(int dx, int dy);
  // The camera's viewport of the client area, with the current clip planes.
  void ApplyCameraViewport();

  // Render states, capabilities and the menu's radio marks.
  bool CheckDeviceCaps();
  void ApplyRenderStates();
  void UpdateMenuChecks();

  // The texture for `fileName` from the cache, loading it on a miss from the image of
  // that name the loading model's file embeds, or else from the folder of the current
  // model; null when it cannot be loaded. Borrowed.
  IDirect3DTexture9* LoadTexture(const char* fileName);

  AnimatedModel model;
  Avatar avatar;
  Camera* camera = nullptr;  // the avatar's current camera; not owned
  FrameTimer timer;
  std::uint32_t shownFrameRate = 0;
  HWND window = nullptr;
  HICON icon = nullptr;
  HMENU menu = nullptr;
  AnimationOptionsDialog optionsDialog;
  bool deviceLost = false;
  bool active = false;
  IDirect3D9* direct3d = nullptr;
  IDirect3DDevice9* device = nullptr;
  DeviceSettings settings{};
  D3DFILLMODE fillMode = D3DFILL_SOLID;
  D3DTEXTUREFILTERTYPE magFilter = D3DTEXF_LINEAR;
  D3DTEXTUREFILTERTYPE minFilter = D3DTEXF_LINEAR;
  D3DTEXTUREFILTERTYPE mipFilter = D3DTEXF_LINEAR;
  std::uint32_t maxAnisotropy = 1;
  D3DFORMAT textureFormat = D3DFMT_UNKNOWN;
  D3DFORMAT alphaTextureFormat = D3DFMT_UNKNOWN;
  bool magFilterSupported[10] = {};
  bool minFilterSupported[10] = {};
  bool mipFilterSupported[10] = {};
  std::uint32_t maxAnisotropyLevel = 0;
  int clientLeft = 0;
  int clientTop = 0;
  int clientWidth = 0;
  int clientHeight = 0;
  POINT dragAnchor{};
  // Clip planes, and the nearest the orbit camera comes to its centre (by drag or
  // wheel). These defaults suit models of the default model's size; framing a much
  // smaller or larger model moves them so that it is neither clipped nor unreachable.
  float viewNearPlane = 1.01f;
  float viewFarPlane = 5000.0f;
  float closestOrbit = 5.0f;
  char* modelPath = nullptr;
  std::vector<TextureCacheEntry*> textures;
  std::uint32_t textureCount = 0;
  // Index of the entries by the file they were loaded from.
  std::unordered_map<std::string, std::uint32_t> textureIndex;
  // Files whose texture failed during the current model load: each is said once
  // and not tried again until the next load.
  std::unordered_set<std::string> failedTextures;
  // Their names as the model gives them, in the order they failed, for the status line.
  std::vector<std::string> failedTextureNames;
  // The model whose file is loading (the shown one or a candidate): textures it asks
  // for are looked for among the images its file holds before any file is read.
  const AnimatedModel* loadingModel = nullptr;

  // Seams for tests and benchmarks; the program leaves them as they are.
  // Makes the Direct3D object (Direct3DCreate9 by default).
  std::function<IDirect3D9*(UINT sdkVersion)> createDirect3D;
  // Passed to the start-up choosers: limit the search to HAL or to REF devices.
  bool requireHal = false;
  bool requireRef = false;
  // When nonzero, the loop quits after this many presented frames.
  std::uint64_t frameLimit = 0;
  // Frames presented successfully since start-up.
  std::uint64_t presentedFrames = 0;
  // What the entry function returns when start-up fails.
  int startupExitCode = 0;
  HACCEL accelerators = nullptr;
  Playback playback;
  HWND statusLine = nullptr;  // below the view, windowed only
  std::string shownStatus;
  RecentFiles recentFiles;

 private:
  void ProcessInput();
  void SwitchToFirstPerson();
  void SwitchToOrbit();
  void OnSize(WPARAM kind);
  void OnCommand(int command);
  void OnDropFiles(HDROP drop);
  // Releases the device and makes one for `settings` with the scanned `enumerator`,
  // restyling the window, as the end of "&Change Device" does; the model is
  // reloaded from modelPath.
  void RecreateDevice(AppDeviceEnumerator& enumerator);
  void UpdatePlaybackMenu();
  // The speed of one of the "Speed" items, and its check mark.
  void SetPlaybackSpeed(UINT command);
  // The status line follows the dialog's set and the trackbar (set only on change).
  void UpdateStatusLine();
  // The "Recent Files" pop-up of the File menu (null when there is none), and its
  // items rebuilt from recentFiles (files that are gone greyed).
  HMENU RecentFilesMenu() const;
  void UpdateRecentFilesMenu();
  void GreyMissingRecentFiles();
  void RememberFile(const char* file);
  // The translation (0, -9, 0) every model stands on, and the dialog told.
  void PlaceLoadedModel();
  // Loads `file` into a model of its own and on success makes it the current model and
  // modelPath; on failure nothing changes and `reason` says why (file, where, what).
  bool LoadIntoView(const char* file, std::string* reason);
  void ShowOpenFailed(const std::string& reason);
};

// The window class procedure of the main window.
LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Texture callback (slot 0) of the model; context is the AppShell.
IDirect3DTexture9* TextureLoadCallback(void* context, const char* fileName);

// Makes the program's resources (menu 101, icon 102, dialogs 9 and 103) and the
// common controls known to the window system. Call once before Startup.
void RegisterProgramResources();

// The program entry: Startup, the message loop and Shutdown on `app`.
int RunProgram(AppShell& app, HINSTANCE instance, LPSTR commandLine, int showCommand);
