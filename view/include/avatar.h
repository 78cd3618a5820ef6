// The viewer's body: a position with its own axes, a velocity with speed limits and
// friction, accumulated pitch, yaw and roll, and the camera that rides on it.
//
// Mode 1 (first person) walks and flies: Move, ApplyDirections and Update change
// the position, and the camera turns about its own axes. Mode 2 (orbit) keeps the
// avatar at the origin, turns the avatar's axes, and lets an OrbitCamera circle it
// at cameraOffset. Mode 0 is the state before the first SetCameraMode.
//
// Limits: pitch stays within -89..89 and roll within -20..20 degrees (the camera
// receives only the part of a delta that stays within them); yaw wraps to 0..360.
#pragma once

#include <d3dx9math.h>

class Camera;

class Avatar {
 public:
  // Movement flags of ApplyDirections.
  static constexpr unsigned kForward = 0x01;
  static constexpr unsigned kBackward = 0x02;
  static constexpr unsigned kLeft = 0x04;
  static constexpr unsigned kRight = 0x08;
  static constexpr unsigned kUp = 0x10;
  static constexpr unsigned kDown = 0x20;

  Avatar();
  // Deletes the camera.
  virtual ~Avatar();

  Avatar(const Avatar&) = delete;
  Avatar& operator=(const Avatar&) = delete;

  // True when the avatar is (now) in that mode. A new camera copies the old one;
  // when it cannot be made, the previous mode and camera stay.
  bool SetCameraMode(int mode);
  // Offset of the camera from the avatar, in the avatar's rotated frame.
  void SetCameraOffset(const D3DXVECTOR3& offset);
  // Deltas in degrees. Nothing happens without a camera.
  void Rotate(float pitch, float yaw, float roll);
  // First person only: adds delta to the velocity, or moves by it at once.
  void Move(const D3DXVECTOR3& delta, bool toVelocity);
  // First person only: forward/backward along the camera's look, sideways and
  // vertical along the avatar's upright axes, each by amount.
  void ApplyDirections(unsigned flags, float amount, bool toVelocity);
  // Elapsed time in seconds since the previous update.
  void Update(float elapsed);

  // Orbit only: the point the avatar stands on and the orbit camera circles and looks
  // at. The camera follows at the next Update.
  void SetOrbitCentre(const D3DXVECTOR3& centre);
  // Takes the roll out: the axes keep their heading and pitch but stand upright
  // again, and the accumulated roll is 0. An orbit camera is aimed again at once.
  void ClearRoll();
  // The axes and the accumulated angles of construction (facing +z, upright).
  void ResetOrientation();

  int GetMode() const { return mode; }
  const D3DXVECTOR3& GetPosition() const { return position; }
  const D3DXVECTOR3& GetUp() const { return up; }
  const D3DXVECTOR3& GetRight() const { return right; }
  const D3DXVECTOR3& GetLook() const { return look; }
  const D3DXVECTOR3& GetVelocity() const { return velocity; }
  float GetPitch() const { return pitch; }
  float GetYaw() const { return yaw; }
  float GetRoll() const { return roll; }

  // Read by the application; changed only through SetCameraMode and
  // SetCameraOffset.
  Camera* camera = nullptr;
  D3DXVECTOR3 cameraOffset;

  // Written by the application.
  D3DXVECTOR3 acceleration;         // units per second squared, added every update
  float maxHorizontalSpeed = 125.0f;  // units per second
  float maxVerticalSpeed = 125.0f;    // units per second
  float friction = 250.0f;            // deceleration, units per second squared
  float cameraLag = 0.0f;             // handed to the camera's Update; 0 means none

 private:
  int mode = 0;
  D3DXVECTOR3 position;
  D3DXVECTOR3 up;
  D3DXVECTOR3 right;
  D3DXVECTOR3 look;
  float pitch = 0.0f;
  float roll = 0.0f;
  float yaw = 0.0f;
  D3DXVECTOR3 velocity;
};
