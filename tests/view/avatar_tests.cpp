// Avatar: rotation limits and wrap, the orbit offset, mode switches, movement,
// speed limits and friction.
#include <gtest/gtest.h>

#include "avatar.h"
#include "camera.h"
#include "view_test_support.h"

namespace {

// Checks Avatar together with the camera that SetCameraMode gives it: mode 1 is first person, mode
// 2 is orbit. Nearly every test chooses a mode first, since without a camera Rotate has no effect.
// In first person, turns go on to the camera at once, and Move either shifts avatar and camera
// directly or, with true, changes the velocity that Update later turns into motion. In orbit mode
// the avatar turns and the camera catches up in Update. A tolerance of 0 marks values that must be
// carried over exactly.
TEST(Avatar, PitchStopsAt89AndPassesOnlyTheRemainder) {
  Avatar avatar;
  ASSERT_TRUE(avatar.SetCameraMode(1));
  const Camera& camera = *avatar.camera;

  avatar.Rotate(80, 0, 0);
  avatar.Rotate(20, 0, 0);  // only 9 of these reach the camera
  EXPECT_EQ(avatar.GetPitch(), 89.0f);
  // Positive pitch looks down: look = (0, -sin 89, cos 89).
  EXPECT_TRUE(VectorNear(camera.GetLook(), D3DXVECTOR3(0, -0.9998477f, 0.0174524f)));

  avatar.Rotate(5, 0, 0);  // pressed against the limit: no effect at all
  EXPECT_TRUE(VectorNear(camera.GetLook(), D3DXVECTOR3(0, -0.9998477f, 0.0174524f)));

  avatar.Rotate(-10, 0, 0);  // moving back works at once
  EXPECT_EQ(avatar.GetPitch(), 79.0f);
  EXPECT_TRUE(VectorNear(camera.GetLook(), D3DXVECTOR3(0, -0.9816272f, 0.1908090f)));

  // From 79 this would reach -121, so the pitch stops at -89 and the camera is turned by the 168
  // degrees in between.
  avatar.Rotate(-200, 0, 0);
  EXPECT_EQ(avatar.GetPitch(), -89.0f);
  EXPECT_TRUE(VectorNear(camera.GetLook(), D3DXVECTOR3(0, 0.9998477f, 0.0174524f)));
  // Pitch turns the first-person camera, never the avatar.
  EXPECT_TRUE(VectorNear(avatar.GetLook(), D3DXVECTOR3(0, 0, 1)));
}

// The limit works as for pitch: 15 + 10 stops at 20, so only 5 degrees of the second call reach
// the camera.
TEST(Avatar, RollStopsAt20) {
  Avatar avatar;
  ASSERT_TRUE(avatar.SetCameraMode(1));
  avatar.Rotate(0, 0, 15);
  avatar.Rotate(0, 0, 10);
  EXPECT_EQ(avatar.GetRoll(), 20.0f);
  // The camera's up turned by 20 degrees about the look axis.
  EXPECT_TRUE(VectorNear(avatar.camera->GetUp(), D3DXVECTOR3(-0.3420201f, 0.9396926f, 0)));
  // From 20 this would give -25. The roll stops at -20, which turns the camera back by 40 degrees.
  avatar.Rotate(0, 0, -45);
  EXPECT_EQ(avatar.GetRoll(), -20.0f);
  EXPECT_TRUE(VectorNear(avatar.camera->GetUp(), D3DXVECTOR3(0.3420201f, 0.9396926f, 0)));
}

TEST(Avatar, YawWrapsIntoOneTurn) {
  struct Case {
    float first, second, expected;
  } const cases[] = {
      {350, 20, 10},
      {0, -10, 350},
      {180, 180, 360},  // only more than a full turn wraps
      {90, -45, 45},
  };
  // A new avatar for each case, so that no yaw carries over. 350 + 20 = 370 becomes 10 and 0 - 10
  // becomes 350, while a sum of exactly 360 stays as it is.
  for (const Case& c : cases) {
    Avatar avatar;
    ASSERT_TRUE(avatar.SetCameraMode(2));
    avatar.Rotate(0, c.first, 0);
    avatar.Rotate(0, c.second, 0);
    EXPECT_FLOAT_EQ(avatar.GetYaw(), c.expected) << c.first << " + " << c.second;
  }
}

TEST(Avatar, RotateWithoutACameraDoesNothing) {
  Avatar avatar;
  avatar.Rotate(10, 20, 5);
  EXPECT_EQ(avatar.GetPitch(), 0.0f);
  EXPECT_EQ(avatar.GetYaw(), 0.0f);
  // An unknown mode is refused and leaves the avatar as it was, here still in mode 0 with no
  // camera.
  EXPECT_FALSE(avatar.SetCameraMode(3));
  EXPECT_EQ(avatar.GetMode(), 0);
  EXPECT_EQ(avatar.camera, nullptr);
}

// The start-up view: orbit mode, offset (0, 0, -35), pitch 25, yaw 145.
void SetUpStartView(Avatar& avatar) {
  ASSERT_TRUE(avatar.SetCameraMode(2));
  avatar.SetCameraOffset(D3DXVECTOR3(0, 0, -35));
  avatar.Rotate(25, 145, 0);
  // Rotate has turned only the avatar, and this step brings the orbit camera behind it. No lag is
  // set, so a frame time of zero is enough to cover the whole way.
  avatar.Update(0.0f);
}

// Look after yaw 145 and pitch 25: (sin 145 cos 25, -sin 25, cos 145 cos 25).
const D3DXVECTOR3 kStartLook(0.5198368f, -0.4226183f, -0.7424038f);

TEST(Avatar, OrbitOffsetIsExpressedInTheAvatarsAxes) {
  Avatar avatar;
  SetUpStartView(avatar);
  EXPECT_TRUE(VectorNear(avatar.GetLook(), kStartLook));
  EXPECT_TRUE(VectorNear(avatar.GetPosition(), D3DXVECTOR3(0, 0, 0), 0));

  const Camera& camera = *avatar.camera;
  // The offset has only a z part, so the eye is -35 times the look vector: y, for example, is -35
  // * -0.4226183 = 14.79164.
  EXPECT_EQ(camera.GetMode(), 2);
  // 35 units behind the avatar along its look, above it, looking down at it.
  EXPECT_TRUE(VectorNear(camera.GetPosition(), D3DXVECTOR3(-18.194288f, 14.791640f, 25.984133f)));
  EXPECT_TRUE(VectorNear(camera.GetLook(), kStartLook));
}

// The avatar jumps to the eye and its offset becomes zero, so the picture does not change at the
// switch. Its own axes are levelled: the look loses its vertical part and is brought back to unit
// length, so x becomes 0.5198368 / cos 25 = 0.5735764.
TEST(Avatar, OrbitToFirstPersonKeepsTheEyeAndLevelsTheHeading) {
  Avatar avatar;
  SetUpStartView(avatar);
  // Copied by value before the switch, because avatar.camera is a camera of another kind
  // afterwards.
  const D3DXVECTOR3 eye = avatar.camera->GetPosition();
  const D3DXVECTOR3 eyeLook = avatar.camera->GetLook();

  ASSERT_TRUE(avatar.SetCameraMode(1));
  EXPECT_EQ(avatar.camera->GetMode(), 1);
  EXPECT_EQ(avatar.camera->GetAvatar(), &avatar);
  EXPECT_TRUE(VectorNear(avatar.GetPosition(), eye));
  EXPECT_TRUE(VectorNear(avatar.cameraOffset, D3DXVECTOR3(0, 0, 0), 0));
  EXPECT_TRUE(VectorNear(avatar.camera->GetPosition(), eye, 0));
  EXPECT_TRUE(VectorNear(avatar.camera->GetLook(), eyeLook, 0));
  EXPECT_TRUE(VectorNear(avatar.GetUp(), D3DXVECTOR3(0, 1, 0), 0));
  EXPECT_TRUE(VectorNear(avatar.GetLook(), D3DXVECTOR3(0.5735764f, 0, -0.8191520f)));
  EXPECT_TRUE(VectorNear(avatar.GetRight(), D3DXVECTOR3(-0.8191520f, 0, -0.5735764f)));
}

// The way back differs from the way in: the avatar goes to the origin and takes the camera's axes
// with their tilt instead of levelling them.
TEST(Avatar, FirstPersonToOrbitReturnsToTheOriginWithTheCamerasAxes) {
  Avatar avatar;
  ASSERT_TRUE(avatar.SetCameraMode(1));
  avatar.Move(D3DXVECTOR3(5, 0, 5), false);
  avatar.Rotate(-30, 60, 0);
  const D3DXVECTOR3 look = avatar.camera->GetLook();
  const D3DXVECTOR3 up = avatar.camera->GetUp();

  ASSERT_TRUE(avatar.SetCameraMode(2));
  EXPECT_TRUE(VectorNear(avatar.GetPosition(), D3DXVECTOR3(0, 0, 0), 0));
  EXPECT_TRUE(VectorNear(avatar.GetLook(), look, 0));
  EXPECT_TRUE(VectorNear(avatar.GetUp(), up, 0));
  // No Update has run since the switch, so the camera still stands where the first-person eye was.
  EXPECT_TRUE(VectorNear(avatar.camera->GetPosition(), D3DXVECTOR3(5, 0, 5), 0));
}

// Comparing the pointers shows that neither choosing the same mode again nor asking for an invalid
// one replaces the camera. The two differ only in the result, true against false.
TEST(Avatar, ChoosingTheCurrentModeKeepsTheCamera) {
  Avatar avatar;
  ASSERT_TRUE(avatar.SetCameraMode(2));
  const Camera* camera = avatar.camera;
  EXPECT_TRUE(avatar.SetCameraMode(2));
  EXPECT_EQ(avatar.camera, camera);
  EXPECT_FALSE(avatar.SetCameraMode(7));
  EXPECT_EQ(avatar.camera, camera);
  EXPECT_EQ(avatar.GetMode(), 2);
}

// Covers both ways of moving, direct and through velocity, for Move as well as ApplyDirections.
// Orbit mode must ignore all four calls.
TEST(Avatar, MovementOnlyInFirstPerson) {
  Avatar avatar;
  ASSERT_TRUE(avatar.SetCameraMode(2));
  avatar.Move(D3DXVECTOR3(1, 2, 3), false);
  avatar.Move(D3DXVECTOR3(1, 2, 3), true);
  avatar.ApplyDirections(Avatar::kForward | Avatar::kUp, 10, false);
  avatar.ApplyDirections(Avatar::kForward, 10, true);
  EXPECT_TRUE(VectorNear(avatar.GetPosition(), D3DXVECTOR3(0, 0, 0), 0));
  EXPECT_TRUE(VectorNear(avatar.GetVelocity(), D3DXVECTOR3(0, 0, 0), 0));
  EXPECT_TRUE(VectorNear(avatar.camera->GetPosition(), D3DXVECTOR3(0, 0, 0), 0));
}

TEST(Avatar, ForwardFollowsTheCameraSidewaysAndUpTheAvatar) {
  Avatar avatar;
  ASSERT_TRUE(avatar.SetCameraMode(1));
  avatar.Rotate(-30, 0, 0);  // looking up by 30 degrees

  // Forward follows the raised look and gives 10 * (0, sin 30, cos 30) = (0, 5, 8.66). Right adds
  // (10, 0, 0) and up adds (0, 10, 0), so the two upward parts sum to 15.
  avatar.ApplyDirections(Avatar::kForward | Avatar::kRight | Avatar::kUp, 10, true);
  EXPECT_TRUE(VectorNear(avatar.GetVelocity(), D3DXVECTOR3(10, 15, 8.660254f)));

  // Forward and backward cancel out, leaving one unit left and one down. The diagonal is not
  // shortened to unit length, and the velocity from the call above plays no part because no Update
  // runs.
  avatar.ApplyDirections(Avatar::kForward | Avatar::kBackward | Avatar::kLeft | Avatar::kDown, 1,
                         false);
  EXPECT_TRUE(VectorNear(avatar.GetPosition(), D3DXVECTOR3(-1, -1, 0)));
  EXPECT_TRUE(VectorNear(avatar.camera->GetPosition(), D3DXVECTOR3(-1, -1, 0)));
}

TEST(Avatar, SpeedLimitBlendsFromHorizontalToVertical) {
  struct Case {
    D3DXVECTOR3 push;
    float limit;  // 90 + asin(|n.y|) * 0.6366223 * (170 - 90)
  } const cases[] = {
      {D3DXVECTOR3(1000, 0, 0), 90.0f},
      {D3DXVECTOR3(0, -1000, 0), 170.000313f},
      {D3DXVECTOR3(1000, 1000, 0), 130.000156f},
      {D3DXVECTOR3(30, 0, 40), 50.0f},  // below the limit: unchanged
  };
  for (const Case& c : cases) {
    Avatar avatar;
    ASSERT_TRUE(avatar.SetCameraMode(1));
    avatar.maxHorizontalSpeed = 90;
    avatar.maxVerticalSpeed = 170;
    // Friction would take something off the speed in the same Update and hide the exact limit.
    avatar.friction = 0;
    avatar.Move(c.push, true);
    avatar.Update(0.01f);
    EXPECT_NEAR(D3DXVec3Length(&avatar.GetVelocity()), c.limit, 1e-3f) << c.push.x << " " << c.push.y;
    // The step moved the avatar and the camera together.
    const D3DXVECTOR3 step = avatar.GetVelocity() * 0.01f;
    // The step uses the limited velocity: the first push of 1000 moves the avatar by 90 * 0.01 =
    // 0.9, not by 10.
    EXPECT_TRUE(VectorNear(avatar.GetPosition(), step));
    EXPECT_TRUE(VectorNear(avatar.camera->GetPosition(), step));
  }
}

TEST(Avatar, FrictionSlowsAndStopsExactlyAtZero) {
  Avatar avatar;
  ASSERT_TRUE(avatar.SetCameraMode(1));
  avatar.friction = 100;
  avatar.Move(D3DXVECTOR3(100, 0, 0), true);
  // Friction takes 100 * 0.1 = 10 off the speed. The position still advances by 100 * 0.1 = 10
  // rather than 9, so the step is made with the velocity before friction.
  avatar.Update(0.1f);
  EXPECT_TRUE(VectorNear(avatar.GetVelocity(), D3DXVECTOR3(90, 0, 0)));
  EXPECT_TRUE(VectorNear(avatar.GetPosition(), D3DXVECTOR3(10, 0, 0)));

  avatar.friction = 400;
  avatar.Move(D3DXVECTOR3(-60, 0.3f, 40), true);  // now (30, 0.3, 40)
  // Friction could take off 400 * 0.5 = 200, but the speed is only about 50. The velocity must end
  // at exactly zero and not turn round, hence the exact comparison.
  avatar.Update(0.5f);
  EXPECT_EQ(avatar.GetVelocity(), D3DXVECTOR3(0, 0, 0));
  const D3DXVECTOR3 stopped = avatar.GetPosition();
  // A further step at rest must not let friction start any movement or drift.
  avatar.Update(0.5f);
  EXPECT_EQ(avatar.GetVelocity(), D3DXVECTOR3(0, 0, 0));
  EXPECT_EQ(avatar.GetPosition(), stopped);
}

}  // namespace
