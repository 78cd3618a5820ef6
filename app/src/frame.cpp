// One idle turn of the message loop: the frame timer, the frame rate in the title,
// recovery of a lost device, keyboard and mouse into the avatar, and one drawn frame
// of the model in the pose the options dialog last set. The animation is never
// advanced here.
#include <cstdio>

#include "app_shell.h"
#include "device_enumerator.h"

namespace {

// Keyboard state as GetKeyboardState fills it, the title and the frame-rate text.
BYTE keyState[256];
char titleText[256];
char frameRateText[32];

constexpr D3DCOLOR kClearColour = 0x0079D3FF;
constexpr float kMouseScale = 0.33333334f;  // a third of a degree per pixel

bool IsDown(int virtualKey) { return (keyState[virtualKey] & 0xF0) != 0; }

}  // namespace

void AppShell::AdvanceFrame() {
  timer.Tick(0.0f);
  if (!active) return;

  if (timer.GetFrameRate(nullptr) != shownFrameRate) {
    shownFrameRate = timer.GetFrameRate(frameRateText);
    std::snprintf(titleText, sizeof titleText, "Keyshear : %s", frameRateText);
    SetWindowTextA(window, titleText);
  }

  if (deviceLost) {
    if (device == nullptr || device->TestCooperativeLevel() != D3DERR_DEVICENOTRESET) return;
    AppDeviceEnumerator enumerator;
    enumerator.ResetDevice(device, settings, window);
    ApplyRenderStates();
    deviceLost = false;
  }
  if (device == nullptr) return;

  ProcessInput();
  AdvancePlayback();
  UpdateStatusLine();

  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kClearColour, 1.0f, 0);
  device->BeginScene();
  model.Draw();
  device->EndScene();
  if (FAILED(device->Present(nullptr, nullptr, nullptr, nullptr))) {
    deviceLost = true;
    return;
  }
  ++presentedFrames;
  if (frameLimit != 0 && presentedFrames == frameLimit) PostQuitMessage(0);
}

void AppShell::ProcessInput() {
  if (GetForegroundWindow() != window || !GetKeyboardState(keyState)) return;
  if (camera == nullptr) return;

  unsigned directions = 0;
  if (camera->GetMode() == 1) {
    if (IsDown(VK_UP)) directions |= Avatar::kForward;
    if (IsDown(VK_DOWN)) directions |= Avatar::kBackward;
    if (IsDown(VK_LEFT)) directions |= Avatar::kLeft;
    if (IsDown(VK_RIGHT)) directions |= Avatar::kRight;
    if (IsDown(VK_PRIOR)) directions |= Avatar::kUp;
    if (IsDown(VK_NEXT)) directions |= Avatar::kDown;
    const float topSpeed = IsDown(VK_SHIFT) ? 170.0f : 90.0f;
    avatar.maxHorizontalSpeed = topSpeed;
    avatar.maxVerticalSpeed = topSpeed;
  }

  int movedX = 0;
  int movedY = 0;
  if (GetCapture() == window) {
    // The cursor stays where the button went down; each frame sees only the movement
    // since the previous one.
    SetCursor(nullptr);
    POINT cursor{};
    GetCursorPos(&cursor);
    movedX = cursor.x - dragAnchor.x;
    movedY = cursor.y - dragAnchor.y;
    SetCursorPos(dragAnchor.x, dragAnchor.y);
  }
  const float dx = static_cast<float>(movedX) * kMouseScale;
  const float dy = static_cast<float>(movedY) * kMouseScale;

  if (dx != 0.0f || dy != 0.0f) {
    if (camera->GetMode() == 2) {
      if (IsDown(VK_RBUTTON)) {
        float z = avatar.cameraOffset.z - dy;
        if (z >= -closestOrbit) z = -closestOrbit;
        avatar.SetCameraOffset(D3DXVECTOR3(0.0f, 0.0f, z));
      } else if (IsDown(VK_LBUTTON)) {
        avatar.Rotate(dy, dx, 0.0f);
      } else if (IsDown(VK_MBUTTON)) {
        PanOrbit(movedX, movedY);
      }
    } else if (IsDown(VK_RBUTTON)) {
      avatar.Rotate(dy, 0.0f, -dx);
    } else {
      avatar.Rotate(dy, dx, 0.0f);
    }
  }

  if (directions != 0) avatar.ApplyDirections(directions, timer.GetFrameTime() * 500.0f, true);
  avatar.Update(timer.GetFrameTime());
  camera->ApplyView(device);
}
