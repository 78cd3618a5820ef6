// Turning a DeviceSettings record into a window and a device, and resetting it.
#include "device_enumerator.h"

namespace {

// A popup window has no frame or caption, so its client area equals the window rectangle and can
// cover the display mode exactly. WS_VISIBLE is part of the style because nothing else in the
// fullscreen paths shows the window.
constexpr DWORD kFullscreenStyle = WS_POPUP | WS_VISIBLE;

// Where a windowed reset puts the window back, whatever it was before.
constexpr int kResetLeft = 50;
constexpr int kResetTop = 50;
// Width and height of the whole window, frame included, so the client area comes out smaller than
// 400 x 400.
constexpr int kResetSize = 400;

// SetMenu only detaches the menu and does not destroy it, so whoever owns the handle can attach it
// again later.
void StyleForFullscreen(HWND window, const ModeSettings& mode) {
  SetMenu(window, nullptr);
  SetWindowLongA(window, GWL_STYLE, static_cast<LONG>(kFullscreenStyle));
  SetWindowPos(window, nullptr, 0, 0, static_cast<int>(mode.displayMode.Width),
               static_cast<int>(mode.displayMode.Height), SWP_NOZORDER);
}

}  // namespace

HRESULT DeviceEnumerator::CreateWindowAndDevice(const DeviceSettings& settings,
                                                DWORD extraBehaviourFlags, HWND existingWindow,
                                                WNDPROC windowProc, const char* title, int width,
                                                int height, void* createParam) {
  const ModeSettings& s = settings.Current();
  // Tested before any window work, so a call without a prior Scan leaves no window behind.
  if (direct3d == nullptr) return E_FAIL;

  if (existingWindow == nullptr) {
    WNDCLASSA windowClass{};
    windowClass.style = CS_BYTEALIGNCLIENT | CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = windowProc;
    windowClass.cbClsExtra = 0;
    windowClass.cbWndExtra = 0;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.hIcon = nullptr;
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    windowClass.lpszMenuName = nullptr;
    // The title doubles as the class name. A later call with the same title therefore reuses the
    // class registered first, along with that call's windowProc.
    windowClass.lpszClassName = title;
    RegisterClassA(&windowClass);  // a second registration fails; creation decides

    if (settings.windowed) {
      // Width and height include the frame. The style lacks WS_VISIBLE, so the caller has to show
      // a new windowed window, while a fullscreen one appears at once. WM_CREATE arrives during
      // this call, before the member is assigned, so the window procedure cannot rely on Window()
      // yet.
      window = CreateWindowExA(0, title, title, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                               width, height, nullptr, nullptr, windowClass.hInstance, createParam);
    } else {
      window = CreateWindowExA(0, title, title, kFullscreenStyle, 0, 0,
                               static_cast<int>(s.displayMode.Width),
                               static_cast<int>(s.displayMode.Height), nullptr, nullptr,
                               windowClass.hInstance, createParam);
    }
    if (window == nullptr) return E_FAIL;
  } else {
    window = existingWindow;
    if (settings.windowed) {
      // Keeps the window's current rectangle; the caller puts the menu back.
      RECT rect{};
      GetWindowRect(window, &rect);
      SetWindowLongA(window, GWL_STYLE, static_cast<LONG>(WS_OVERLAPPEDWINDOW));
      SetWindowPos(window, HWND_NOTOPMOST, rect.left, rect.top, rect.right - rect.left,
                   rect.bottom - rect.top, SWP_SHOWWINDOW | SWP_NOACTIVATE);
    } else {
      StyleForFullscreen(window, s);
    }
  }

  D3DPRESENT_PARAMETERS parameters{};
  BuildPresentParameters(parameters, settings, 0);
  const DWORD behaviour = BehaviourFlags(s.vertexProcessing, extraBehaviourFlags);

  if (device != nullptr) {
    device->Release();
    device = nullptr;
  }
  const HRESULT hr = direct3d->CreateDevice(s.adapterOrdinal, s.deviceType, window, behaviour,
                                            &parameters, &device);
  // Only the device is dropped on failure; the window stays open and Window() still returns it.
  if (FAILED(hr)) {
    if (device != nullptr) device->Release();
    device = nullptr;
    return hr;
  }
  return S_OK;
}

HRESULT DeviceEnumerator::ResetDevice(IDirect3DDevice9* target, const DeviceSettings& settings,
                                      HWND targetWindow) {
  if (target == nullptr) return D3DERR_INVALIDCALL;
  D3DPRESENT_PARAMETERS parameters{};
  BuildPresentParameters(parameters, settings, 0);
  if (targetWindow != nullptr) {
    if (settings.windowed) {
      SetWindowLongA(targetWindow, GWL_STYLE, static_cast<LONG>(WS_OVERLAPPEDWINDOW));
      SetWindowPos(targetWindow, HWND_NOTOPMOST, kResetLeft, kResetTop, kResetSize, kResetSize,
                   SWP_SHOWWINDOW | SWP_NOACTIVATE);
    } else {
      StyleForFullscreen(targetWindow, settings.Current());
    }
  }
  // Reset comes after the restyling because a windowed back buffer of size 0 takes its size from
  // the client area at this moment.
  const HRESULT hr = target->Reset(&parameters);
  return FAILED(hr) ? hr : S_OK;
}

// The enumerator keeps its own reference until its destructor or the next CreateWindowAndDevice,
// so the caller must release the one added here.
IDirect3DDevice9* DeviceEnumerator::AcquireDevice() {
  if (device != nullptr) device->AddRef();
  return device;
}
