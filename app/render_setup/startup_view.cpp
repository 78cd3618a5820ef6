// The start-up view: see startup_view.h.
#include "startup_view.h"

#include "avatar.h"
#include "camera.h"

// Applies the start-up view to an avatar and its camera. The camera pointer is read only after the
// mode change and the turn, so the lens settings reach whichever camera the avatar holds by then.
void SetUpStartupView(Avatar* avatar, DWORD left, DWORD top, DWORD width, DWORD height) {
  if (avatar == nullptr) return;
  avatar->SetCameraMode(2);
  avatar->acceleration = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
  avatar->maxHorizontalSpeed = 0.0f;
  avatar->maxVerticalSpeed = 0.0f;
  avatar->friction = 0.0f;
  avatar->SetCameraOffset(D3DXVECTOR3(0.0f, 0.0f, -35.0f));
  avatar->cameraLag = 0.0f;
  avatar->Rotate(kStartupPitch, kStartupYaw, 0.0f);
  Camera* camera = avatar->camera;
  if (camera == nullptr) return;
  camera->fieldOfView = 70.0f;
  camera->projectionDirty = true;
  camera->SetViewport(left, top, width, height, 1.01f, 5000.0f, nullptr);
}
