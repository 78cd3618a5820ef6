// The "&View" menu and the orbit camera's wheel and pan: framing the posed model,
// returning to the start-up direction, zooming by notches and moving the orbit centre
// with the mouse. All of them work on the orbit camera; framing switches to it.
#include <algorithm>
#include <cmath>

#include "app_shell.h"
#include "framing.h"
#include "posed_bounds.h"
#include "startup_view.h"

namespace {

constexpr float kDefaultNearPlane = 1.01f;
constexpr float kDefaultFarPlane = 5000.0f;
constexpr float kDefaultClosestOrbit = 5.0f;
constexpr float kStartupDistance = 35.0f;
// A model that is a single point is framed as a sphere of this radius.
constexpr float kPointRadius = 1.0f;
// Each wheel notch toward the screen takes the camera this much nearer.
constexpr float kZoomPerNotch = 0.85f;

}  // namespace

void AppShell::ApplyCameraViewport() {
  if (camera == nullptr) return;
  camera->SetViewport(static_cast<DWORD>(clientLeft), static_cast<DWORD>(clientTop),
                      static_cast<DWORD>(clientWidth), static_cast<DWORD>(clientHeight), viewNearPlane,
                      viewFarPlane, nullptr);
  // The device keeps the projection it was given until render states are applied
  // again; new clip planes take effect now.
  camera->ApplyProjection(device);
}

void AppShell::FrameModel() {
  if (camera == nullptr) return;  // no view yet
  if (camera->GetMode() != 2) SwitchToOrbit();
  BoundingSphere sphere;
  if (!PosedBoundingSphere(model, &sphere)) return;
  const float radius = sphere.radius > 1e-6f ? sphere.radius : kPointRadius;

  const D3DVIEWPORT9& viewport = camera->GetViewport();
  const float aspect =
      viewport.Height != 0 ? static_cast<float>(viewport.Width) / static_cast<float>(viewport.Height) : 1.0f;
  const float distance = FramingDistance(radius, camera->fieldOfView, aspect);

  // The default planes and zoom limit stay unless the model does not fit them: a
  // small model brings the near plane and the nearest orbit in (the camera may come
  // as close as the sphere's surface plus the near plane), a large one pushes the
  // far plane out to leave room for zooming out.
  viewNearPlane = std::min(kDefaultNearPlane, 0.5f * (distance - radius));
  viewFarPlane = std::max(kDefaultFarPlane, 4.0f * (distance + radius));
  closestOrbit = std::min(kDefaultClosestOrbit, radius + viewNearPlane);

  avatar.SetOrbitCentre(sphere.centre);
  avatar.SetCameraOffset(D3DXVECTOR3(0.0f, 0.0f, -distance));
  ApplyCameraViewport();
}

void AppShell::ResetView() {
  SwitchToOrbit();
  if (camera == nullptr) return;
  avatar.ResetOrientation();
  avatar.Rotate(kStartupPitch, kStartupYaw, 0.0f);
  // Without a model to frame, the start-up view.
  viewNearPlane = kDefaultNearPlane;
  viewFarPlane = kDefaultFarPlane;
  closestOrbit = kDefaultClosestOrbit;
  avatar.SetOrbitCentre(D3DXVECTOR3(0.0f, 0.0f, 0.0f));
  avatar.SetCameraOffset(D3DXVECTOR3(0.0f, 0.0f, -kStartupDistance));
  ApplyCameraViewport();
  FrameModel();
}

void AppShell::ZoomOrbit(int wheelDelta) {
  if (camera == nullptr || camera->GetMode() != 2 || wheelDelta == 0) return;
  const float notches = static_cast<float>(wheelDelta) / static_cast<float>(WHEEL_DELTA);
  float z = avatar.cameraOffset.z * std::pow(kZoomPerNotch, notches);
  if (z >= -closestOrbit) z = -closestOrbit;
  avatar.SetCameraOffset(D3DXVECTOR3(0.0f, 0.0f, z));
}

void AppShell::PanOrbit(int dx, int dy) {
  if (camera == nullptr || camera->GetMode() != 2 || (dx == 0 && dy == 0)) return;
  const D3DVIEWPORT9& viewport = camera->GetViewport();
  if (viewport.Height == 0) return;
  // One pixel at the orbit centre's depth: the model moves with the cursor.
  const float distance = D3DXVec3Length(&avatar.cameraOffset);
  const float halfHeight = distance * std::tan(camera->fieldOfView * kDegreesToRadians * 0.5f);
  const float perPixel = 2.0f * halfHeight / static_cast<float>(viewport.Height);
  const D3DXVECTOR3 centre = avatar.GetPosition() - camera->GetRight() * (static_cast<float>(dx) * perPixel) +
                             camera->GetUp() * (static_cast<float>(dy) * perPixel);
  avatar.SetOrbitCentre(centre);
}
