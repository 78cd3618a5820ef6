/*
 * Keeps an eye position and three axes and turns them, with the viewport, clip planes and field of
 * view, into Direct3D view and projection matrices. The two camera kinds differ in who steers
 * them: the first-person one is turned by deltas passed to Rotate, while the orbiting one reads
 * the avatar's axes and offset in Update and works out its own place. Both read the avatar through
 * a back pointer, so turning and aiming do nothing until AttachToAvatar has run. Avatar::Rotate
 * calls the camera before turning its own axes, so Rotate here sees the avatar's axes from before
 * that turn.
 */
#include "camera.h"

#include <cmath>

#include "avatar.h"

namespace {

// Below this remaining distance the orbit camera covers the rest in one step, so a
// lagging camera does not creep toward its target forever.
constexpr float kSnapDistance = 0.01f;

}  // namespace

Camera::Camera()
    : viewport{0, 0, 640, 480, 0.0f, 1.0f},
      position(0.0f, 0.0f, 0.0f),
      up(0.0f, 1.0f, 0.0f),
      look(0.0f, 0.0f, 1.0f),
      right(1.0f, 0.0f, 0.0f) {
  // GetView writes only the first three columns, so the fourth column of 0, 0, 0, 1 set here has
  // to stay intact.
  D3DXMatrixIdentity(&view);
  D3DXMatrixIdentity(&projection);
}

Camera::~Camera() = default;

void Camera::AttachToAvatar(Avatar* newAvatar) { avatar = newAvatar; }

void Camera::DetachFromAvatar() { avatar = nullptr; }

// OrbitCamera does not override this, so Avatar::SetCameraOffset shifts an orbiting eye at once,
// without lag, and the next Update continues from there.
void Camera::SetPosition(const D3DXVECTOR3& newPosition) {
  position = newPosition;
  viewDirty = true;
}

void Camera::Move(const D3DXVECTOR3& delta) {
  position += delta;
  viewDirty = true;
}

void Camera::Rotate(float, float, float) {}

void Camera::Update(float, float) {}

void Camera::CopyFrom(const Camera*) {}

// Sits in the base class because a derived class may not read protected members through a Camera
// pointer. The avatar link is not copied, so a new camera still has to be attached; a null source
// leaves the constructor's defaults.
void Camera::CopyCameraState(const Camera* source) {
  if (source == nullptr) return;
  position = source->position;
  right = source->right;
  look = source->look;
  up = source->up;
  fieldOfView = source->fieldOfView;
  nearPlane = source->nearPlane;
  farPlane = source->farPlane;
  viewport = source->viewport;
  viewDirty = true;
  projectionDirty = true;
}

void Camera::SetViewport(DWORD x, DWORD y, DWORD width, DWORD height, float newNearPlane,
                         float newFarPlane, IDirect3DDevice9* device) {
  viewport.X = x;
  viewport.Y = y;
  viewport.Width = width;
  viewport.Height = height;
  viewport.MinZ = 0.0f;
  viewport.MaxZ = 1.0f;
  nearPlane = newNearPlane;
  farPlane = newFarPlane;
  projectionDirty = true;
  if (device != nullptr) device->SetViewport(&viewport);
}

const D3DXMATRIX* Camera::GetView() {
  if (viewDirty) {
    // Removes the drift that repeated rotations leave in the axes. Look keeps its direction, and
    // right and up are rebuilt around it. The operand order matters: up (0,1,0) cross look (0,0,1)
    // gives right (1,0,0), and swapping them would mirror the view.
    D3DXVec3Normalize(&look, &look);
    D3DXVec3Cross(&right, &up, &look);
    D3DXVec3Normalize(&right, &right);
    D3DXVec3Cross(&up, &look, &right);
    D3DXVec3Normalize(&up, &up);

    view._11 = right.x;
    view._12 = up.x;
    view._13 = look.x;
    view._21 = right.y;
    view._22 = up.y;
    view._23 = look.y;
    view._31 = right.z;
    view._32 = up.z;
    view._33 = look.z;
    // Uses the axes just rebuilt. An eye at (0,0,-5) looking along +z gets _43 = 5, which puts the
    // world origin 5 units in front.
    view._41 = -D3DXVec3Dot(&position, &right);
    view._42 = -D3DXVec3Dot(&position, &up);
    view._43 = -D3DXVec3Dot(&position, &look);
    viewDirty = false;
  }
  return &view;
}

const D3DXMATRIX* Camera::GetProjection() {
  if (projectionDirty) {
    // A window whose client area has collapsed to nothing (height or width 0, but
    // not minimised) would make the aspect ratio infinite or zero and fill the
    // projection with infinities; a square aspect keeps it finite until the next
    // resize brings a real size.
    float aspect = 1.0f;
    if (viewport.Width != 0 && viewport.Height != 0) {
      // The casts prevent integer division, which would turn 640 by 480 into 1 instead of about
      // 1.333.
      aspect = static_cast<float>(viewport.Width) / static_cast<float>(viewport.Height);
    }
    D3DXMatrixPerspectiveFovLH(&projection, fieldOfView * kDegreesToRadians, aspect, nearPlane,
                               farPlane);
    projectionDirty = false;
  }
  return &projection;
}

void Camera::ApplyView(IDirect3DDevice9* device) {
  if (device != nullptr) device->SetTransform(D3DTS_VIEW, GetView());
}

void Camera::ApplyProjection(IDirect3DDevice9* device) {
  if (device != nullptr) device->SetTransform(D3DTS_PROJECTION, GetProjection());
}

void Camera::LookAt(const D3DXVECTOR3& target) {
  if (avatar == nullptr) return;
  D3DXMATRIX m;
  D3DXMatrixLookAtLH(&m, &position, &target, &avatar->GetUp());
  // The axes are the columns of a view matrix, so each is read downwards. The translation row is
  // ignored because GetView derives it from position.
  right = D3DXVECTOR3(m._11, m._21, m._31);
  up = D3DXVECTOR3(m._12, m._22, m._32);
  look = D3DXVECTOR3(m._13, m._23, m._33);
  viewDirty = true;
}

// --- FirstPersonCamera ---

FirstPersonCamera::FirstPersonCamera(const Camera* source) { FirstPersonCamera::CopyFrom(source); }

void FirstPersonCamera::CopyFrom(const Camera* source) { CopyCameraState(source); }

void FirstPersonCamera::Rotate(float pitch, float yaw, float roll) {
  if (avatar == nullptr) return;
  D3DXMATRIX m;
  // Captures m by reference, so each call applies the rotation built just before it.
  auto turnAxes = [&] {
    D3DXVec3TransformNormal(&look, &look, &m);
    D3DXVec3TransformNormal(&up, &up, &m);
    D3DXVec3TransformNormal(&right, &right, &m);
  };
  if (pitch != 0.0f) {
    D3DXMatrixRotationAxis(&m, &right, pitch * kDegreesToRadians);
    turnAxes();
  }
  if (yaw != 0.0f) {
    // About the avatar's upright axis, so pitching down and then turning does not
    // tilt the horizon.
    D3DXMatrixRotationAxis(&m, &avatar->GetUp(), yaw * kDegreesToRadians);
    turnAxes();
  }
  if (roll != 0.0f) {
    D3DXMatrixRotationAxis(&m, &avatar->GetLook(), roll * kDegreesToRadians);
    // The rotation passes through the origin, so the eye is made relative to the avatar first and
    // moved back afterwards. An eye exactly at the avatar stays put.
    const D3DXVECTOR3 center = avatar->GetPosition();
    const D3DXVECTOR3 fromCenter = position - center;
    D3DXVec3TransformCoord(&position, &fromCenter, &m);
    position += center;
    turnAxes();
  }
  viewDirty = true;
}

// --- OrbitCamera ---

OrbitCamera::OrbitCamera(const Camera* source) { OrbitCamera::CopyFrom(source); }

void OrbitCamera::CopyFrom(const Camera* source) { CopyCameraState(source); }

void OrbitCamera::Move(const D3DXVECTOR3&) {}

void OrbitCamera::Update(float elapsed, float lag) {
  if (avatar == nullptr) return;
  // With elapsed 0.25 and lag 0.5 the factor is 0.5, so a distance of 10 gives a step of 5. A
  // frame longer than the lag gives a factor above 1, which the cap on step below keeps from
  // overshooting.
  const float factor = lag != 0.0f ? elapsed / lag : 1.0f;

  const D3DXVECTOR3& axisRight = avatar->GetRight();
  const D3DXVECTOR3& axisUp = avatar->GetUp();
  const D3DXVECTOR3& axisLook = avatar->GetLook();
  // The rows are the avatar's axes, so an offset of (0,0,-10) becomes 10 units backwards along its
  // look.
  const D3DXMATRIX axes(axisRight.x, axisRight.y, axisRight.z, 0.0f,  //
                        axisUp.x, axisUp.y, axisUp.z, 0.0f,           //
                        axisLook.x, axisLook.y, axisLook.z, 0.0f,     //
                        0.0f, 0.0f, 0.0f, 1.0f);
  D3DXVECTOR3 offset;
  D3DXVec3TransformCoord(&offset, &avatar->cameraOffset, &axes);
  const D3DXVECTOR3 desired = avatar->GetPosition() + offset;

  const D3DXVECTOR3 delta = desired - position;
  const float distance = D3DXVec3Length(&delta);
  D3DXVECTOR3 direction;
  D3DXVec3Normalize(&direction, &delta);

  float step = distance * factor;
  if (step > distance) step = distance;
  if (distance < kSnapDistance) step = distance;
  if (step <= 0.0f) return;  // in place: not even re-aimed

  position += direction * step;
  // Has to follow the move, since LookAt aims from the current position.
  LookAt(avatar->GetPosition());
  viewDirty = true;
}
