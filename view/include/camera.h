// The viewer's cameras: an abstract Camera holding eye position, orientation,
// clip planes and viewport, and its two kinds.
//
//   FirstPersonCamera  turns about its own right axis and the avatar's up and look
//                      axes; moves with the avatar.
//   OrbitCamera        ignores Move and Rotate; every Update places it at the
//                      avatar's camera offset (expressed in the avatar's axes) and
//                      aims it at the avatar.
//
// Cameras are created, attached and deleted by the Avatar that carries them. Both
// matrices are built lazily: setters only mark them dirty, GetView/GetProjection
// rebuild them. Angles are degrees; matrices and vectors are row vectors in a
// left-handed frame, as the D3DX math is.
#pragma once

#include <d3d9.h>
#include <d3dx9math.h>

class Avatar;

// Degrees to radians with the factor the view has always used (the float nearest
// to pi/180, written out so every build turns exactly the same way).
inline constexpr float kDegreesToRadians = 0.017453292f;

class Camera {
 public:
  Camera();
  virtual ~Camera();

  Camera(const Camera&) = delete;
  Camera& operator=(const Camera&) = delete;

  // The avatar link is not owned; the avatar outlives its camera.
  virtual void AttachToAvatar(Avatar* avatar);
  virtual void DetachFromAvatar();
  virtual void SetPosition(const D3DXVECTOR3& position);
  virtual void Move(const D3DXVECTOR3& delta);
  // Deltas in degrees. The base camera does not turn.
  virtual void Rotate(float pitch, float yaw, float roll);
  // Called once per frame with the frame time in seconds and the lag time handed
  // down by the avatar (0 means none).
  virtual void Update(float elapsed, float lag);
  // Copies eye, axes, field of view, clip planes and viewport from source (null:
  // nothing) and marks both matrices dirty. The base camera copies nothing.
  virtual void CopyFrom(const Camera* source);
  // 1 for first person, 2 for orbit.
  virtual int GetMode() const = 0;

  // Records the viewport (MinZ 0, MaxZ 1) and clip planes and marks the projection
  // dirty. With a device, also sets the device's viewport.
  void SetViewport(DWORD x, DWORD y, DWORD width, DWORD height, float nearPlane,
                   float farPlane, IDirect3DDevice9* device);
  // The matrices, rebuilt first when dirty. The pointers stay valid for the
  // camera's life.
  const D3DXMATRIX* GetView();
  const D3DXMATRIX* GetProjection();
  // SetTransform of the view or projection on the device; nothing with null.
  void ApplyView(IDirect3DDevice9* device);
  void ApplyProjection(IDirect3DDevice9* device);
  // Turns the camera toward target, keeping the avatar's up as up. Needs an avatar.
  void LookAt(const D3DXVECTOR3& target);

  Avatar* GetAvatar() const { return avatar; }
  const D3DXVECTOR3& GetPosition() const { return position; }
  const D3DXVECTOR3& GetUp() const { return up; }
  const D3DXVECTOR3& GetLook() const { return look; }
  const D3DXVECTOR3& GetRight() const { return right; }
  const D3DVIEWPORT9& GetViewport() const { return viewport; }
  float GetNearPlane() const { return nearPlane; }
  float GetFarPlane() const { return farPlane; }
  bool IsViewDirty() const { return viewDirty; }

  // Written by the application: the vertical field of view in degrees, and the
  // flag that makes the next GetProjection pick it up.
  float fieldOfView = 60.0f;
  bool projectionDirty = true;

 protected:
  // The copy shared by both concrete cameras.
  void CopyCameraState(const Camera* source);

  Avatar* avatar = nullptr;
  D3DXMATRIX view;
  D3DXMATRIX projection;
  bool viewDirty = true;
  float nearPlane = 1.0f;
  float farPlane = 100.0f;
  D3DVIEWPORT9 viewport;
  D3DXVECTOR3 position;
  D3DXVECTOR3 up;
  D3DXVECTOR3 look;
  D3DXVECTOR3 right;
};

class FirstPersonCamera : public Camera {
 public:
  // Starts from the defaults, then copies source (which may be null).
  explicit FirstPersonCamera(const Camera* source);

  // Pitch about the camera's right axis, yaw about the avatar's up axis, roll
  // about the avatar's look axis (swinging the eye about the avatar). Needs an
  // avatar; the avatar has already clipped pitch and roll to its limits.
  void Rotate(float pitch, float yaw, float roll) override;
  void CopyFrom(const Camera* source) override;
  int GetMode() const override { return 1; }
};

class OrbitCamera : public Camera {
 public:
  explicit OrbitCamera(const Camera* source);

  // The orbit camera's position is decided by Update alone.
  void Move(const D3DXVECTOR3& delta) override;
  // Moves toward avatar position + offset (in the avatar's axes) by
  // elapsed / lag of the remaining distance (all of it without lag, or when less
  // than 0.01 remains), then aims at the avatar. In place already: nothing at all.
  void Update(float elapsed, float lag) override;
  void CopyFrom(const Camera* source) override;
  int GetMode() const override { return 2; }
};
