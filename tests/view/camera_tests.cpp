// Cameras: matrices against hand-computed values, the lazy rebuilds, and how each
// kind turns and follows its avatar.
#include <gtest/gtest.h>

#include <cmath>

#include "avatar.h"
#include "camera.h"
#include "view_test_support.h"

namespace {

// Checks FirstPersonCamera and OrbitCamera, on their own and through an Avatar. Changes only mark
// the view or projection as out of date, and GetView and GetProjection rebuild the matrix and
// clear the mark, so the tests read a matrix first when they want to see what a later call marks.
// The matrices are for row vectors: the camera's right, up and look axes stand in the columns of
// the view and the translation in its last row. The closing tests hand the results to a Direct3D
// device and read them back.
D3DXMATRIX Identity() {
  D3DXMATRIX m;
  D3DXMatrixIdentity(&m);
  return m;
}

TEST(Camera, NewCameraBuildsBothMatricesFromTheDefaults) {
  FirstPersonCamera camera(nullptr);
  // Both marks have to be checked before the first read, which clears them.
  EXPECT_TRUE(camera.IsViewDirty());
  EXPECT_TRUE(camera.projectionDirty);

  EXPECT_TRUE(MatrixNear(*camera.GetView(), Identity()));
  EXPECT_FALSE(camera.IsViewDirty());

  // 60 degrees, 640 x 480, planes 1 and 100: cot(30) = 1.7320508, / (4/3) = 1.2990381,
  // 100/99 = 1.0101010.
  const D3DXMATRIX expected(1.2990381f, 0, 0, 0,   //
                            0, 1.7320508f, 0, 0,   //
                            0, 0, 1.0101010f, 1,   //
                            0, 0, -1.0101010f, 0);
  EXPECT_TRUE(MatrixNear(*camera.GetProjection(), expected));
  EXPECT_FALSE(camera.projectionDirty);
}

TEST(Camera, ViewportChangeMarksOnlyTheProjection) {
  OrbitCamera camera(nullptr);
  // Reading both matrices clears both marks, so a mark seen further down comes from SetViewport.
  camera.GetView();
  camera.GetProjection();

  camera.fieldOfView = 70.0f;  // what start-up sets, with a 400 x 400 client area
  camera.SetViewport(0, 0, 400, 400, 1.0f, 1000.0f, nullptr);
  EXPECT_TRUE(camera.projectionDirty);
  EXPECT_FALSE(camera.IsViewDirty());
  EXPECT_EQ(camera.GetViewport().Width, 400u);
  // MaxZ is the end of the viewport's depth range, not the far plane of 1000, which goes only into
  // the projection.
  EXPECT_EQ(camera.GetViewport().MaxZ, 1.0f);

  // cot(35) = 1.4281480; 1000/999 = 1.0010010.
  const D3DXMATRIX expected(1.4281480f, 0, 0, 0,  //
                            0, 1.4281480f, 0, 0,  //
                            0, 0, 1.0010010f, 1,  //
                            0, 0, -1.0010010f, 0);
  EXPECT_TRUE(MatrixNear(*camera.GetProjection(), expected));
}

// A height of 0 would make the aspect ratio a division by zero. The projection must then be built
// as for a square picture, which shows in equal x and y scales, whether or not the width is zero
// as well.
TEST(Camera, EmptyViewportKeepsTheProjectionFinite) {
  for (DWORD width : {0u, 300u}) {
    FirstPersonCamera camera(nullptr);
    camera.SetViewport(0, 0, width, 0, 1.0f, 100.0f, nullptr);
    const D3DXMATRIX& projection = *camera.GetProjection();
    for (int i = 0; i < 16; ++i) EXPECT_TRUE(std::isfinite(projection.m[i / 4][i % 4])) << width;
    EXPECT_FLOAT_EQ(projection._11, projection._22) << width;
  }
}

TEST(Camera, ViewOfAnOrbitCameraLookingAlongX) {
  // The orbit camera behind an avatar turned 90 degrees to the right: it sits at
  // (-10, 0, 0) and looks along +x, so its right axis is -z.
  Avatar avatar;
  ASSERT_TRUE(avatar.SetCameraMode(2));
  avatar.SetCameraOffset(D3DXVECTOR3(0, 0, -10));
  avatar.Rotate(0, 90, 0);
  avatar.Update(0.016f);

  Camera& camera = *avatar.camera;
  EXPECT_TRUE(VectorNear(camera.GetPosition(), D3DXVECTOR3(-10, 0, 0)));
  // The columns hold right (0, 0, -1), up (0, 1, 0) and look (1, 0, 0). The last row is minus the
  // eye's position along each axis: along look that is -(-10 * 1) = 10.
  const D3DXMATRIX expected(0, 0, 1, 0,   //
                            0, 1, 0, 0,   //
                            -1, 0, 0, 0,  //
                            0, 0, 10, 1);
  EXPECT_TRUE(MatrixNear(*camera.GetView(), expected));

  // The avatar's origin lands 10 units straight ahead.
  D3DXVECTOR3 origin(0, 0, 0), seen;
  // Transforming the origin picks out the last row of the view, so this checks the translation in
  // use.
  D3DXVec3TransformCoord(&seen, &origin, camera.GetView());
  EXPECT_TRUE(VectorNear(seen, D3DXVECTOR3(0, 0, 10)));
}

TEST(Camera, ViewOfAMovedCamera) {
  FirstPersonCamera camera(nullptr);
  // Clears the mark, so that the check after SetPosition shows that moving the eye sets it again.
  camera.GetView();
  camera.SetPosition(D3DXVECTOR3(1, 2, 3));
  EXPECT_TRUE(camera.IsViewDirty());
  camera.Move(D3DXVECTOR3(1, 0, -1));
  // The eye ends at (1, 2, 3) + (1, 0, -1) = (2, 2, 2), and with unturned axes the last row is
  // simply its negative.
  D3DXMATRIX expected = Identity();
  expected._41 = -2;
  expected._42 = -2;
  expected._43 = -2;
  EXPECT_TRUE(MatrixNear(*camera.GetView(), expected));
}

// The copy is of the other camera kind, which is what a mode switch needs. It has no avatar until
// one is attached, and both its matrices are marked, so they are built from the copied values on
// first use.
TEST(Camera, CopyTakesEyeOrientationAndProjectionButNotTheAvatar) {
  Avatar avatar;
  ASSERT_TRUE(avatar.SetCameraMode(1));
  Camera& source = *avatar.camera;
  source.SetPosition(D3DXVECTOR3(4, 5, 6));
  source.Rotate(30, 40, 0);
  source.fieldOfView = 70;
  source.SetViewport(0, 0, 400, 300, 2.0f, 500.0f, nullptr);

  OrbitCamera copy(&source);
  EXPECT_EQ(copy.GetAvatar(), nullptr);
  EXPECT_TRUE(VectorNear(copy.GetPosition(), source.GetPosition(), 0));
  EXPECT_TRUE(VectorNear(copy.GetLook(), source.GetLook(), 0));
  EXPECT_TRUE(VectorNear(copy.GetUp(), source.GetUp(), 0));
  EXPECT_TRUE(VectorNear(copy.GetRight(), source.GetRight(), 0));
  EXPECT_EQ(copy.fieldOfView, 70.0f);
  EXPECT_EQ(copy.GetNearPlane(), 2.0f);
  EXPECT_EQ(copy.GetFarPlane(), 500.0f);
  EXPECT_EQ(copy.GetViewport().Height, 300u);
  EXPECT_TRUE(copy.IsViewDirty());
  EXPECT_TRUE(copy.projectionDirty);
}

// The avatar supplies the axis for yaw and the centre for roll, so a first-person camera without
// one ignores Rotate altogether.
TEST(FirstPersonCamera, TurnsOnlyWithAnAvatar) {
  FirstPersonCamera loose(nullptr);
  loose.Rotate(10, 20, 5);
  EXPECT_TRUE(VectorNear(loose.GetLook(), D3DXVECTOR3(0, 0, 1), 0));
}

TEST(FirstPersonCamera, YawTurnsAboutTheAvatarsUpSoTheHorizonStaysLevel) {
  Avatar avatar;
  ASSERT_TRUE(avatar.SetCameraMode(1));
  Camera& camera = *avatar.camera;
  camera.Rotate(30, 0, 0);  // positive pitch looks down: look = (0, -sin 30, cos 30)
  EXPECT_TRUE(VectorNear(camera.GetLook(), D3DXVECTOR3(0, -0.5f, 0.8660254f)));

  // The turn is about the avatar's upright axis, so the look keeps its y of -0.5. About the
  // camera's own tilted up axis, 90 degrees would have brought the look level to (1, 0, 0).
  camera.Rotate(0, 90, 0);
  EXPECT_TRUE(VectorNear(camera.GetLook(), D3DXVECTOR3(0.8660254f, -0.5f, 0)));
  EXPECT_NEAR(camera.GetRight().y, 0.0f, kViewTolerance);
  EXPECT_TRUE(VectorNear(camera.GetRight(), D3DXVECTOR3(0, 0, -1)));
}

TEST(FirstPersonCamera, RollSwingsTheEyeAboutTheAvatar) {
  Avatar avatar;
  ASSERT_TRUE(avatar.SetCameraMode(1));
  Camera& camera = *avatar.camera;

  camera.Rotate(0, 0, 90);  // at the avatar's position: the eye stays put
  EXPECT_TRUE(VectorNear(camera.GetPosition(), D3DXVECTOR3(0, 0, 0)));
  EXPECT_TRUE(VectorNear(camera.GetUp(), D3DXVECTOR3(-1, 0, 0)));

  // Two units above the avatar, the eye has an arm to swing on. Rolling by -90 takes (0, 2, 0) to
  // (2, 0, 0) and also undoes the first roll of the up axis.
  camera.SetPosition(D3DXVECTOR3(0, 2, 0));
  camera.Rotate(0, 0, -90);
  EXPECT_TRUE(VectorNear(camera.GetPosition(), D3DXVECTOR3(2, 0, 0)));
  EXPECT_TRUE(VectorNear(camera.GetUp(), D3DXVECTOR3(0, 1, 0)));
}

TEST(OrbitCamera, MoveAndRotateDoNothing) {
  OrbitCamera camera(nullptr);
  camera.SetPosition(D3DXVECTOR3(1, 1, 1));
  camera.Move(D3DXVECTOR3(5, 5, 5));
  camera.Rotate(10, 10, 10);
  EXPECT_TRUE(VectorNear(camera.GetPosition(), D3DXVECTOR3(1, 1, 1), 0));
  EXPECT_TRUE(VectorNear(camera.GetLook(), D3DXVECTOR3(0, 0, 1), 0));
}

// An orbit camera already at its target must be left alone by Update, orientation included, and
// its view must not be rebuilt for nothing.
TEST(OrbitCamera, UpdateOnTargetDoesNotReaim) {
  Avatar avatar;
  ASSERT_TRUE(avatar.SetCameraMode(2));
  avatar.SetCameraOffset(D3DXVECTOR3(0, 0, -10));  // puts the camera on its target
  Camera& camera = *avatar.camera;

  // Give the camera an orientation that aiming at the avatar would change.
  FirstPersonCamera turned(&camera);
  // Copying a camera leaves the avatar out, and without one the Rotate below would have no effect.
  turned.AttachToAvatar(&avatar);
  turned.Rotate(0, 45, 0);
  camera.CopyFrom(&turned);
  // Clears the mark that the copy has left, so that a mark after Update could come only from
  // Update.
  camera.GetView();

  avatar.Update(0.016f);
  EXPECT_FALSE(camera.IsViewDirty());
  // From (0, 0, -10), aiming at the avatar would give a look of (0, 0, 1). The 45 degree turn must
  // still be there.
  EXPECT_TRUE(VectorNear(camera.GetLook(), turned.GetLook()));
}

TEST(OrbitCamera, LagCoversAShareOfTheDistanceAndSnapsTheLastHundredth) {
  Avatar avatar;
  ASSERT_TRUE(avatar.SetCameraMode(2));
  // Written straight to the field, because SetCameraOffset would also put the camera on its target
  // and leave no distance to cover.
  avatar.cameraOffset = D3DXVECTOR3(0, 0, -10);  // the camera itself is still at 0
  Camera& camera = *avatar.camera;

  avatar.cameraLag = 0.5f;
  // The share is frame time over lag: 0.1 / 0.5 = 0.2 of 10 units, so the camera comes to z = -2.
  avatar.Update(0.1f);  // a fifth of the way
  EXPECT_TRUE(VectorNear(camera.GetPosition(), D3DXVECTOR3(0, 0, -2)));
  EXPECT_TRUE(VectorNear(camera.GetLook(), D3DXVECTOR3(0, 0, 1)));

  // 2.0 / 0.5 would be four times the way, so the share is held at the whole distance.
  avatar.Update(2.0f);  // more than the lag: no overshoot
  EXPECT_TRUE(VectorNear(camera.GetPosition(), D3DXVECTOR3(0, 0, -10)));

  camera.SetPosition(D3DXVECTOR3(0, 0, -10.005f));
  avatar.cameraLag = 1000.0f;
  avatar.Update(0.001f);  // a millionth of the way, but less than 0.01 remains
  // Compared exactly, since the camera must land on the target itself. A millionth of the
  // remaining 0.005 would leave it practically where it was.
  EXPECT_EQ(camera.GetPosition().z, -10.0f);
}

// The matrices and viewport reach a real device: the port's reference rasterizer
// without a window.
class CameraOnDevice : public ::testing::Test {
 protected:
  // A fatal failure in SetUp skips the test body, but TearDown still runs. Both pointers therefore
  // start as null and are tested there before their release.
  void SetUp() override {
    direct3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(direct3d, nullptr);
    D3DPRESENT_PARAMETERS parameters{};
    parameters.BackBufferWidth = 64;
    parameters.BackBufferHeight = 48;
    parameters.BackBufferFormat = D3DFMT_X8R8G8B8;
    parameters.BackBufferCount = 1;
    parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
    parameters.Windowed = TRUE;
    parameters.EnableAutoDepthStencil = TRUE;
    parameters.AutoDepthStencilFormat = D3DFMT_D16;
    ASSERT_EQ(direct3d->CreateDevice(0, D3DDEVTYPE_REF, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING,
                                     &parameters, &device),
              S_OK);
  }
  void TearDown() override {
    // The device goes first, then the Direct3D object that created it.
    if (device != nullptr) device->Release();
    if (direct3d != nullptr) direct3d->Release();
  }
  IDirect3D9* direct3d = nullptr;
  IDirect3DDevice9* device = nullptr;
};

TEST_F(CameraOnDevice, ApplySetsTheViewAndProjectionTransforms) {
  FirstPersonCamera camera(nullptr);
  camera.SetPosition(D3DXVECTOR3(3, 4, 5));
  camera.SetViewport(0, 0, 64, 48, 0.5f, 50.0f, nullptr);
  camera.ApplyView(device);
  camera.ApplyProjection(device);
  camera.ApplyView(nullptr);  // no device: nothing, no crash

  D3DMATRIX view{}, projection{};
  ASSERT_EQ(device->GetTransform(D3DTS_VIEW, &view), S_OK);
  ASSERT_EQ(device->GetTransform(D3DTS_PROJECTION, &projection), S_OK);
  // The tolerance is 0 because the device must hold the very matrices that the camera returns.
  EXPECT_TRUE(MatrixNear(D3DXMATRIX(view), *camera.GetView(), 0));
  EXPECT_TRUE(MatrixNear(D3DXMATRIX(projection), *camera.GetProjection(), 0));
  EXPECT_EQ(view._43, -5.0f);
}

// The near and far planes of 1 and 10 stay with the projection, while the device gets the depth
// range 0 to 1.
TEST_F(CameraOnDevice, SetViewportReachesTheDeviceOnlyWhenGiven) {
  OrbitCamera camera(nullptr);
  camera.SetViewport(8, 4, 32, 24, 1.0f, 10.0f, device);
  D3DVIEWPORT9 viewport{};
  ASSERT_EQ(device->GetViewport(&viewport), S_OK);
  EXPECT_EQ(viewport.X, 8u);
  EXPECT_EQ(viewport.Y, 4u);
  EXPECT_EQ(viewport.Width, 32u);
  EXPECT_EQ(viewport.Height, 24u);
  EXPECT_EQ(viewport.MinZ, 0.0f);
  EXPECT_EQ(viewport.MaxZ, 1.0f);

  camera.SetViewport(0, 0, 16, 16, 1.0f, 10.0f, nullptr);  // the application's way
  ASSERT_EQ(device->GetViewport(&viewport), S_OK);
  // Still the width from the first call: without a device argument only the camera's own viewport
  // has changed.
  EXPECT_EQ(viewport.Width, 32u);
}

}  // namespace
