#include "avatar.h"

#include <cmath>
#include <new>

#include "camera.h"

namespace {

constexpr float kPitchLimit = 89.0f;  // degrees either way; never quite straight up
constexpr float kRollLimit = 20.0f;   // degrees either way
constexpr float kFullTurn = 360.0f;
// Slightly more than 2/pi (0.6366198): turns asin(|n.y|) into a 0..1 blend
// between the horizontal and the vertical speed limit.
constexpr float kSlopeBlend = 0.6366223f;

// Adds delta to total, keeping total within -limit..limit, and returns the part of
// delta that was actually applied.
float ClipAccumulated(float& total, float delta, float limit) {
  total += delta;
  if (total > limit) {
    delta -= total - limit;
    total = limit;
  }
  if (total < -limit) {
    delta -= total + limit;
    total = -limit;
  }
  return delta;
}

D3DXVECTOR3 OffsetInRotatedFrame(const D3DXVECTOR3& offset, float yaw, float pitch, float roll) {
  D3DXMATRIX rotation;
  D3DXMatrixRotationYawPitchRoll(&rotation, yaw * kDegreesToRadians, pitch * kDegreesToRadians,
                                 roll * kDegreesToRadians);
  D3DXVECTOR3 result;
  D3DXVec3TransformCoord(&result, &offset, &rotation);
  return result;
}

void TransformNormal(D3DXVECTOR3& v, const D3DXMATRIX& m) { D3DXVec3TransformNormal(&v, &v, &m); }

}  // namespace

Avatar::Avatar()
    : cameraOffset(0.0f, 0.0f, 0.0f),
      acceleration(0.0f, 0.0f, 0.0f),
      position(0.0f, 0.0f, 0.0f),
      up(0.0f, 1.0f, 0.0f),
      right(1.0f, 0.0f, 0.0f),
      look(0.0f, 0.0f, 1.0f),
      velocity(0.0f, 0.0f, 0.0f) {}

Avatar::~Avatar() { delete camera; }

bool Avatar::SetCameraMode(int newMode) {
  if (camera != nullptr && newMode == mode) return true;

  Camera* created = nullptr;
  if (newMode == 1) {
    created = new (std::nothrow) FirstPersonCamera(camera);
    if (created == nullptr) return false;
    // The avatar steps to where the offset put the camera (measured from the
    // origin), stands upright and keeps only the horizontal part of its heading.
    position = OffsetInRotatedFrame(cameraOffset, yaw, pitch, roll);
    cameraOffset = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    up = D3DXVECTOR3(0.0f, 1.0f, 0.0f);
    look.y = 0.0f;
    right.y = 0.0f;
    D3DXVec3Normalize(&look, &look);
    D3DXVec3Normalize(&right, &right);
  } else if (newMode == 2) {
    created = new (std::nothrow) OrbitCamera(camera);
    if (created == nullptr) return false;
    // Back to the origin, facing where the camera faced, so the orbit starts from
    // the current viewing direction.
    position = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    if (camera != nullptr) {
      look = camera->GetLook();
      up = camera->GetUp();
      right = camera->GetRight();
    }
  } else {
    return false;
  }

  mode = newMode;
  created->AttachToAvatar(this);
  delete camera;
  camera = created;
  return true;
}

void Avatar::SetCameraOffset(const D3DXVECTOR3& offset) {
  cameraOffset = offset;
  const D3DXVECTOR3 p = OffsetInRotatedFrame(offset, yaw, pitch, roll);
  if (camera != nullptr) camera->SetPosition(position + p);
}

void Avatar::Rotate(float pitchDelta, float yawDelta, float rollDelta) {
  if (camera == nullptr) return;

  if (pitchDelta != 0.0f) pitchDelta = ClipAccumulated(pitch, pitchDelta, kPitchLimit);
  if (yawDelta != 0.0f) {
    yaw += yawDelta;
    if (yaw > kFullTurn) yaw -= kFullTurn;
    if (yaw < 0.0f) yaw += kFullTurn;
  }
  if (rollDelta != 0.0f) rollDelta = ClipAccumulated(roll, rollDelta, kRollLimit);

  camera->Rotate(pitchDelta, yawDelta, rollDelta);

  D3DXMATRIX m;
  if (mode == 2) {
    if (yawDelta != 0.0f) {
      const D3DXVECTOR3 worldUp(0.0f, 1.0f, 0.0f);
      D3DXMatrixRotationAxis(&m, &worldUp, yawDelta * kDegreesToRadians);
      TransformNormal(look, m);
      TransformNormal(right, m);
      TransformNormal(up, m);
    }
    if (pitchDelta != 0.0f) {
      D3DXMatrixRotationAxis(&m, &right, pitchDelta * kDegreesToRadians);
      TransformNormal(look, m);
      TransformNormal(up, m);
    }
  } else if (yawDelta != 0.0f) {
    // Pitch and roll turn only the first-person camera, never the avatar.
    D3DXMatrixRotationAxis(&m, &up, yawDelta * kDegreesToRadians);
    TransformNormal(look, m);
    TransformNormal(right, m);
  }

  D3DXVec3Normalize(&look, &look);
  D3DXVec3Cross(&right, &up, &look);
  D3DXVec3Normalize(&right, &right);
  D3DXVec3Cross(&up, &look, &right);
  D3DXVec3Normalize(&up, &up);
}

void Avatar::Move(const D3DXVECTOR3& delta, bool toVelocity) {
  if (mode != 1) return;
  if (toVelocity) {
    velocity += delta;
  } else {
    position += delta;
    if (camera != nullptr) camera->Move(delta);
  }
}

void Avatar::ApplyDirections(unsigned flags, float amount, bool toVelocity) {
  if (mode != 1) return;
  D3DXVECTOR3 d(0.0f, 0.0f, 0.0f);
  // Forward follows the camera's look, so looking up and walking forward climbs.
  const D3DXVECTOR3 forward = camera != nullptr ? camera->GetLook() : look;
  if (flags & kForward) d += forward * amount;
  if (flags & kBackward) d -= forward * amount;
  if (flags & kRight) d += right * amount;
  if (flags & kLeft) d -= right * amount;
  if (flags & kUp) d += up * amount;
  if (flags & kDown) d -= up * amount;
  if (flags != 0) Move(d, toVelocity);
}

void Avatar::Update(float elapsed) {
  if (mode == 1) {
    velocity += acceleration * elapsed;

    D3DXVECTOR3 direction;
    D3DXVec3Normalize(&direction, &velocity);
    // A normalised component can round a hair above 1; asin would then give NaN.
    const float vertical = std::fmin(std::fabs(direction.y), 1.0f);
    const float slope = std::asin(vertical) * kSlopeBlend;
    const float limit = maxHorizontalSpeed + slope * (maxVerticalSpeed - maxHorizontalSpeed);
    const float speed = D3DXVec3Length(&velocity);
    if (speed > limit) velocity = direction * limit;

    const D3DXVECTOR3 step = velocity * elapsed;
    position += step;
    if (camera != nullptr) {
      camera->Move(step);
      camera->Update(elapsed, cameraLag);
    }

    // Friction slows the avatar down to a standstill but never reverses it.
    // Taking away the whole speed sets the velocity to exactly zero rather than to
    // the rounding left over from subtracting it along the normalised direction.
    const float remaining = D3DXVec3Length(&velocity);
    const float deceleration = elapsed * friction;
    if (deceleration >= remaining) {
      velocity = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    } else {
      const D3DXVECTOR3 backwards = -velocity;
      D3DXVECTOR3 against;
      D3DXVec3Normalize(&against, &backwards);
      velocity += against * deceleration;
    }
  } else if (camera != nullptr) {
    camera->Update(elapsed, cameraLag);
  }
}

void Avatar::SetOrbitCentre(const D3DXVECTOR3& centre) {
  if (mode == 2) position = centre;
}

void Avatar::ClearRoll() {
  roll = 0.0f;
  const D3DXVECTOR3 worldUp(0.0f, 1.0f, 0.0f);
  D3DXVECTOR3 level;
  D3DXVec3Cross(&level, &worldUp, &look);
  // Looking straight up or down leaves no horizon to level against.
  if (D3DXVec3LengthSq(&level) > 1e-8f) {
    D3DXVec3Normalize(&right, &level);
    D3DXVec3Cross(&up, &look, &right);
    D3DXVec3Normalize(&up, &up);
  }
  if (mode == 2 && camera != nullptr) camera->LookAt(position);
}

void Avatar::ResetOrientation() {
  up = D3DXVECTOR3(0.0f, 1.0f, 0.0f);
  right = D3DXVECTOR3(1.0f, 0.0f, 0.0f);
  look = D3DXVECTOR3(0.0f, 0.0f, 1.0f);
  pitch = 0.0f;
  yaw = 0.0f;
  roll = 0.0f;
}
