// The device front end: state defaults, frames, loss and reset, presentation
// through the window bridge, resources and their reference counts, and draw
// calls that must fail cleanly.
#include <d3d9.h>
#include <gtest/gtest.h>

#include <com_object.h>

#include <cstring>
#include <vector>

#include "d3d9_test_util.h"
#include "d3d9_testing.h"
#include "d3d9_window_bridge.h"
#include "formats.h"

namespace ks::d3d9::test {
namespace {

// Gives each test a fresh 32x32 reference device and checks for leaked COM objects afterwards. The
// live count is taken before anything is created and compared after the fixture's own pointers are
// released, so a test that forgets to release a texture or buffer fails in TearDown. A test that
// releases device_ itself must set it to null.
class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    live_before_ = com::LiveObjectCount();
    d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(nullptr, d3d_);
    device_ = CreateRefDevice(d3d_, 32, 32);
    ASSERT_NE(nullptr, device_);
  }
  void TearDown() override {
    com::SafeRelease(device_);
    com::SafeRelease(d3d_);
    // Uninstalls a bridge that a test may have set, so the next test starts without one. This
    // comes after the devices are gone, and the count is compared last because the releases must
    // have happened by then.
    SetWindowBridge(nullptr);
    EXPECT_EQ(live_before_, com::LiveObjectCount());
  }
  IDirect3D9* d3d_ = nullptr;
  IDirect3DDevice9* device_ = nullptr;
  long live_before_ = 0;
};

TEST_F(DeviceTest, StartsWithDirect3DDefaults) {
  struct Case {
    D3DRENDERSTATETYPE state;
    DWORD value;
  };
  const Case cases[] = {
      {D3DRS_ZENABLE, D3DZB_TRUE},        {D3DRS_FILLMODE, D3DFILL_SOLID},     {D3DRS_SHADEMODE, D3DSHADE_GOURAUD},
      {D3DRS_CULLMODE, D3DCULL_CCW},      {D3DRS_ZFUNC, D3DCMP_LESSEQUAL},     {D3DRS_LIGHTING, TRUE},
      {D3DRS_SPECULARENABLE, FALSE},      {D3DRS_VERTEXBLEND, D3DVBF_DISABLE}, {D3DRS_INDEXEDVERTEXBLENDENABLE, FALSE},
      {D3DRS_AMBIENT, 0},                 {D3DRS_COLORVERTEX, TRUE},           {D3DRS_ZWRITEENABLE, TRUE},
  };
  for (const Case& c : cases) {
    // A marker that equals none of the expected values, so a getter that reports success without
    // writing anything is caught.
    DWORD value = 0xdeadbeef;
    ASSERT_EQ(D3D_OK, device_->GetRenderState(c.state, &value));
    EXPECT_EQ(c.value, value) << c.state;
  }
  DWORD value = 0;
  device_->GetSamplerState(0, D3DSAMP_MINFILTER, &value);
  EXPECT_EQ(static_cast<DWORD>(D3DTEXF_POINT), value);
  device_->GetSamplerState(0, D3DSAMP_MAXANISOTROPY, &value);
  EXPECT_EQ(1u, value);
  device_->GetTextureStageState(0, D3DTSS_COLOROP, &value);
  EXPECT_EQ(static_cast<DWORD>(D3DTOP_MODULATE), value);
  D3DVIEWPORT9 viewport;
  device_->GetViewport(&viewport);
  // The initial viewport covers the whole 32x32 back buffer that SetUp asked for.
  EXPECT_EQ(32u, viewport.Width);
  EXPECT_EQ(1.f, viewport.MaxZ);
}

TEST_F(DeviceTest, TransformsCoverTheWorldMatrixPalette) {
  const D3DMATRIX m = Translation(1, 2, 3);
  // D3DTS_WORLDMATRIX(i) is i + 256, so entry 255 is state 511, the last valid one. It is set
  // through the macro and read back by number to tie the two together; 512 is the first state past
  // the palette.
  ASSERT_EQ(D3D_OK, device_->SetTransform(D3DTS_WORLDMATRIX(255), &m));
  D3DMATRIX out;
  ASSERT_EQ(D3D_OK, device_->GetTransform(static_cast<D3DTRANSFORMSTATETYPE>(511), &out));
  EXPECT_EQ(3.f, out._43);
  EXPECT_EQ(D3DERR_INVALIDCALL, device_->SetTransform(static_cast<D3DTRANSFORMSTATETYPE>(512), &m));
  EXPECT_EQ(D3DERR_INVALIDCALL, device_->SetTransform(D3DTS_VIEW, nullptr));
}

TEST_F(DeviceTest, LightsAreCheckedAndLimitedToEightActive) {
  // Zero initialization leaves the direction at (0, 0, 0), which a directional light may not have.
  D3DLIGHT9 light{};
  light.Type = D3DLIGHT_DIRECTIONAL;
  EXPECT_EQ(D3DERR_INVALIDCALL, device_->SetLight(0, &light));  // no direction
  light.Direction = {0, -1, 0};
  EXPECT_EQ(D3D_OK, device_->SetLight(0, &light));
  // Only light 0 has been set. Enabling 1 to 7 must still succeed, because enabling an index that
  // was never set creates a light with default values there. That fills all eight active places,
  // so index 8 is refused below.
  for (DWORD i = 0; i < 8; ++i) EXPECT_EQ(D3D_OK, device_->LightEnable(i, TRUE)) << i;
  EXPECT_EQ(D3DERR_INVALIDCALL, device_->LightEnable(8, TRUE));
  BOOL enabled = FALSE;
  ASSERT_EQ(D3D_OK, device_->GetLightEnable(7, &enabled));
  // Tested against FALSE, not TRUE, since a BOOL may report any non-zero value as true.
  EXPECT_NE(FALSE, enabled);
  // A light that was only enabled has the default direction.
  D3DLIGHT9 read{};
  ASSERT_EQ(D3D_OK, device_->GetLight(5, &read));
  EXPECT_EQ(1.f, read.Direction.z);
  // Index 100 was neither set nor enabled, so there is no light to read.
  EXPECT_EQ(D3DERR_INVALIDCALL, device_->GetLight(100, &read));
}

// Walks through the scene state: ending without a scene, nesting a scene and presenting inside one
// are all refused. The refused calls must leave the open scene intact, which the successful
// EndScene after them shows.
TEST_F(DeviceTest, SceneBracketsAreEnforced) {
  EXPECT_EQ(D3DERR_INVALIDCALL, device_->EndScene());
  EXPECT_EQ(D3D_OK, device_->BeginScene());
  EXPECT_EQ(D3DERR_INVALIDCALL, device_->BeginScene());
  EXPECT_EQ(D3DERR_INVALIDCALL, device_->Present(nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(D3D_OK, device_->EndScene());
  EXPECT_EQ(D3D_OK, device_->Present(nullptr, nullptr, nullptr, nullptr));
}

TEST_F(DeviceTest, ClearFillsTheViewportOrRectangles) {
  ASSERT_EQ(D3D_OK, device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff0000ff, 1.f, 0));
  // The right and bottom edges are exclusive, so this covers x and y from 4 to 7. Pixel (5, 5) at
  // index 165 is inside and takes the second colour, while (8, 8) at index 264 keeps the first.
  const D3DRECT rect = {4, 4, 8, 8};
  ASSERT_EQ(D3D_OK, device_->Clear(1, &rect, D3DCLEAR_TARGET, 0xffff0000, 1.f, 0));
  const Image image = ReadBack(device_);
  EXPECT_EQ(0xff0000ffu, image.pixels[0]);
  EXPECT_EQ(0xffff0000u, image.pixels[5 * 32 + 5]);
  EXPECT_EQ(0xff0000ffu, image.pixels[8 * 32 + 8]);
  // A count of one without a rectangle array is contradictory and must be refused.
  EXPECT_EQ(D3DERR_INVALIDCALL, device_->Clear(1, nullptr, D3DCLEAR_TARGET, 0, 1.f, 0));
  // The fixture's depth format, D24X8, has no stencil bits to clear.
  EXPECT_EQ(D3DERR_INVALIDCALL, device_->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 1.f, 0));
  // A second device without a depth buffer is needed to show that clearing depth is refused there.
  IDirect3DDevice9* no_depth = CreateRefDevice(d3d_, 8, 8, D3DCREATE_SOFTWARE_VERTEXPROCESSING, D3DFMT_UNKNOWN);
  ASSERT_NE(nullptr, no_depth);
  EXPECT_EQ(D3DERR_INVALIDCALL, no_depth->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.f, 0));
  no_depth->Release();
}

// Follows a device through loss and recovery: Present discovers the loss, TestCooperativeLevel is
// polled until a reset is allowed, and Reset succeeds only once no default-pool resource is left.
// The managed texture filled at the start has to come through with its contents.
TEST_F(DeviceTest, LostDeviceRecoversThroughReset) {
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(D3D_OK, device_->CreateTexture(4, 4, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr));
  D3DLOCKED_RECT locked;
  ASSERT_EQ(D3D_OK, texture->LockRect(0, &locked, nullptr, 0));
  static_cast<std::uint32_t*>(locked.pBits)[0] = 0x12345678;
  texture->UnlockRect(0);

  // With 2 passed here, two TestCooperativeLevel calls after the failing Present still report
  // D3DERR_DEVICELOST, and the third reports D3DERR_DEVICENOTRESET.
  ASSERT_EQ(D3D_OK, SimulateDeviceLoss(device_, 2));
  EXPECT_EQ(D3D_OK, device_->TestCooperativeLevel());  // lost once Present notices
  EXPECT_EQ(D3DERR_DEVICELOST, device_->Present(nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(D3DERR_DEVICELOST, device_->TestCooperativeLevel());
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = 48;
  pp.BackBufferHeight = 40;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.Windowed = TRUE;
  pp.EnableAutoDepthStencil = TRUE;
  pp.AutoDepthStencilFormat = D3DFMT_D16;
  EXPECT_EQ(D3DERR_DEVICELOST, device_->Reset(&pp));  // not yet resettable
  EXPECT_EQ(D3DERR_DEVICELOST, device_->TestCooperativeLevel());
  EXPECT_EQ(D3DERR_DEVICENOTRESET, device_->TestCooperativeLevel());
  // Drawing on a lost device does nothing and does not fail.
  EXPECT_EQ(D3D_OK, device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.f, 0));
  // Being ready for a reset does not end the loss; Present keeps failing until Reset succeeds.
  EXPECT_EQ(D3DERR_DEVICELOST, device_->Present(nullptr, nullptr, nullptr, nullptr));

  // A default-pool resource blocks the reset until it is released.
  IDirect3DVertexBuffer9* buffer = nullptr;
  // Creating resources still works while the device waits for its reset.
  ASSERT_EQ(D3D_OK, device_->CreateVertexBuffer(64, D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &buffer, nullptr));
  EXPECT_EQ(D3DERR_INVALIDCALL, device_->Reset(&pp));
  buffer->Release();
  ASSERT_EQ(D3D_OK, device_->Reset(&pp));
  EXPECT_EQ(D3D_OK, device_->TestCooperativeLevel());
  // The format was left at zero in pp, so Reset must have written the chosen one back.
  EXPECT_EQ(D3DFMT_X8R8G8B8, pp.BackBufferFormat);
  // Read from the actual back buffer, which shows that the new size took effect and not just that
  // Reset returned success.
  EXPECT_EQ(48, ReadBack(device_).width);
  EXPECT_EQ(D3D_OK, device_->Present(nullptr, nullptr, nullptr, nullptr));
  // Managed resources survive.
  ASSERT_EQ(D3D_OK, texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY));
  // The full value is compared, including the top byte that X8R8G8B8 does not use as colour.
  EXPECT_EQ(0x12345678u, static_cast<std::uint32_t*>(locked.pBits)[0]);
  texture->UnlockRect(0);
  texture->Release();
}

// Stands in for a real window. The bridge callbacks read the client size from it and store the
// last presented frame in shown, packed without padding between rows. Clearing alive makes both
// callbacks fail, as if the window had been destroyed.
struct FakeWindow {
  int width = 0;
  int height = 0;
  bool alive = true;
  std::vector<std::uint32_t> shown;
  int shown_width = 0;
};
// Global because the bridge callbacks capture nothing and have to find the window state on their
// own.
FakeWindow g_window;
// An arbitrary handle that the callbacks only compare and never dereference.
HWND const kWindow = reinterpret_cast<HWND>(0x1234);

WindowBridge FakeBridge() {
  WindowBridge bridge;
  bridge.get_client_size = [](HWND window, int* width, int* height) {
    if (window != kWindow || !g_window.alive) return false;
    *width = g_window.width;
    *height = g_window.height;
    return true;
  };
  bridge.present_pixels = [](HWND window, const void* pixels, int width, int height, int stride) {
    if (window != kWindow || !g_window.alive) return false;
    g_window.shown.resize(static_cast<std::size_t>(width) * height);
    // Copies row by row because stride is in bytes and may be larger than width * 4, while the
    // stored copy has no gaps.
    for (int y = 0; y < height; ++y) {
      std::memcpy(&g_window.shown[static_cast<std::size_t>(y) * width], static_cast<const BYTE*>(pixels) + y * stride,
                  static_cast<std::size_t>(width) * 4);
    }
    g_window.shown_width = width;
    return true;
  };
  return bridge;
}

TEST_F(DeviceTest, WindowedBackBufferFollowsTheClientAreaAndPresentsIntoIt) {
  // Static because SetWindowBridge gets its address and the bridge stays installed until TearDown,
  // which runs after this function has returned.
  static WindowBridge bridge = FakeBridge();
  SetWindowBridge(&bridge);
  // The window state is shared, so it is reset before use.
  g_window = FakeWindow{};
  g_window.width = 40;
  g_window.height = 30;
  // Width and height stay zero, which makes a windowed device take the client size. CreateDevice
  // writes the result, 40x30, back into pp.
  D3DPRESENT_PARAMETERS pp{};
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.Windowed = TRUE;
  pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  IDirect3DDevice9* device = nullptr;
  ASSERT_EQ(D3D_OK, d3d_->CreateDevice(0, D3DDEVTYPE_REF, kWindow, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device));
  EXPECT_EQ(40u, pp.BackBufferWidth);
  EXPECT_EQ(30u, pp.BackBufferHeight);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff00ff00, 1.f, 0);
  ASSERT_EQ(D3D_OK, device->Present(nullptr, nullptr, nullptr, nullptr));
  ASSERT_EQ(40, g_window.shown_width);
  // Forces the top byte on, so only the colour channels matter.
  EXPECT_EQ(0xff00ff00u, g_window.shown[0] | 0xff000000u);

  g_window.width = 64;
  g_window.height = 20;
  // A new structure is needed: pp now holds 40 and 30, which would request that size again instead
  // of following the resized window.
  D3DPRESENT_PARAMETERS resized{};
  resized.SwapEffect = D3DSWAPEFFECT_DISCARD;
  resized.Windowed = TRUE;
  // Reset has no window argument, so the window is named in the structure.
  resized.hDeviceWindow = kWindow;
  ASSERT_EQ(D3D_OK, device->Reset(&resized));
  EXPECT_EQ(64u, resized.BackBufferWidth);
  EXPECT_EQ(20u, resized.BackBufferHeight);

  // Now present_pixels returns false, and Present must pass that on as an error.
  g_window.alive = false;
  EXPECT_EQ(D3DERR_INVALIDCALL, device->Present(nullptr, nullptr, nullptr, nullptr));
  device->Release();
}

TEST_F(DeviceTest, TexturesHaveMipChainsAndLockableLevels) {
  IDirect3DTexture9* texture = nullptr;
  // Zero levels requests the full chain. Each step halves both sides down to a minimum of 1:
  // 64x16, 32x8, 16x4, 8x2, 4x1, 2x1, 1x1, which makes seven levels with 6 as the last index.
  ASSERT_EQ(D3D_OK, device_->CreateTexture(64, 16, 0, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &texture, nullptr));
  EXPECT_EQ(7u, texture->GetLevelCount());
  D3DSURFACE_DESC desc;
  ASSERT_EQ(D3D_OK, texture->GetLevelDesc(6, &desc));
  EXPECT_EQ(1u, desc.Width);
  EXPECT_EQ(1u, desc.Height);
  EXPECT_EQ(D3DFMT_DXT1, desc.Format);
  EXPECT_EQ(D3DPOOL_MANAGED, desc.Pool);
  D3DLOCKED_RECT locked;
  ASSERT_EQ(D3D_OK, texture->LockRect(0, &locked, nullptr, 0));
  EXPECT_EQ(16 * 8, locked.Pitch);  // 16 blocks of 8 bytes
  // A level can be locked once at a time, and unlocking it a second time is refused as well.
  EXPECT_EQ(D3DERR_INVALIDCALL, texture->LockRect(0, &locked, nullptr, 0));
  EXPECT_EQ(D3D_OK, texture->UnlockRect(0));
  EXPECT_EQ(D3DERR_INVALIDCALL, texture->UnlockRect(0));
  // DXT1 stores 4x4 blocks, so a locked rectangle cannot start at x = 1.
  const RECT unaligned = {1, 0, 4, 4};
  EXPECT_EQ(D3DERR_INVALIDCALL, texture->LockRect(0, &locked, &unaligned, 0));
  EXPECT_EQ(D3DERR_INVALIDCALL, texture->GetLevelDesc(7, &desc));
  IDirect3DSurface9* surface = nullptr;
  ASSERT_EQ(D3D_OK, texture->GetSurfaceLevel(1, &surface));
  surface->GetDesc(&desc);
  EXPECT_EQ(32u, desc.Width);
  IDirect3DTexture9* container = nullptr;
  // The container is the very same texture object with one more reference, which is why it is
  // released separately from texture.
  ASSERT_EQ(D3D_OK, surface->GetContainer(IID_IDirect3DTexture9, reinterpret_cast<void**>(&container)));
  EXPECT_EQ(texture, container);
  container->Release();
  surface->Release();
  texture->Release();

  // Each row breaks one creation rule: too large, empty, a palette format, and the managed pool
  // combined with render target or dynamic usage. The width serves as the height too.
  struct Refused {
    UINT width;
    D3DFORMAT format;
    D3DPOOL pool;
    DWORD usage;
  };
  const Refused refused[] = {
      {8192, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, 0},
      {0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, 0},
      {8, D3DFMT_P8, D3DPOOL_MANAGED, 0},
      {8, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, D3DUSAGE_RENDERTARGET},
      {8, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, D3DUSAGE_DYNAMIC},
  };
  for (const Refused& r : refused) {
    // A junk non-null value, so the check below proves that a failed creation sets the pointer to
    // null.
    IDirect3DTexture9* t = reinterpret_cast<IDirect3DTexture9*>(1);
    EXPECT_EQ(D3DERR_INVALIDCALL, device_->CreateTexture(r.width, r.width, 1, r.usage, r.format, r.pool, &t, nullptr));
    EXPECT_EQ(nullptr, t);
  }
  // A default-pool texture that is not dynamic cannot be locked.
  ASSERT_EQ(D3D_OK, device_->CreateTexture(8, 8, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &texture, nullptr));
  EXPECT_EQ(D3DERR_INVALIDCALL, texture->LockRect(0, &locked, nullptr, 0));
  texture->Release();
}

TEST_F(DeviceTest, UpdateTextureCopiesSystemMemoryLevelsIntoTheDefaultPool) {
  IDirect3DTexture9* source = nullptr;
  IDirect3DTexture9* target = nullptr;
  IDirect3DTexture9* small = nullptr;
  ASSERT_EQ(D3D_OK, device_->CreateTexture(4, 4, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &source, nullptr));
  // Dynamic usage lets the test lock the target to read the result; a plain default-pool texture
  // refuses locks.
  ASSERT_EQ(D3D_OK, device_->CreateTexture(4, 4, 0, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target,
                                           nullptr));
  ASSERT_EQ(D3D_OK, device_->CreateTexture(2, 2, 0, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &small,
                                           nullptr));
  D3DLOCKED_RECT locked;
  // Level 2 of a 4x4 texture is its single 1x1 texel. Checking the last level shows that the copy
  // goes beyond level 0.
  ASSERT_EQ(D3D_OK, source->LockRect(2, &locked, nullptr, 0));
  *static_cast<std::uint32_t*>(locked.pBits) = 0xcafe1234;
  source->UnlockRect(2);
  ASSERT_EQ(D3D_OK, device_->UpdateTexture(source, target));
  ASSERT_EQ(D3D_OK, target->LockRect(2, &locked, nullptr, D3DLOCK_READONLY));
  EXPECT_EQ(0xcafe1234u, *static_cast<std::uint32_t*>(locked.pBits));
  target->UnlockRect(2);
  EXPECT_EQ(D3DERR_INVALIDCALL, device_->UpdateTexture(source, small));   // other sizes
  EXPECT_EQ(D3DERR_INVALIDCALL, device_->UpdateTexture(target, source));  // wrong pools
  small->Release();
  target->Release();
  source->Release();
}

TEST_F(DeviceTest, BuffersLockWithinTheirLength) {
  IDirect3DVertexBuffer9* vb = nullptr;
  ASSERT_EQ(D3D_OK, device_->CreateVertexBuffer(96, 0, D3DFVF_XYZ, D3DPOOL_SYSTEMMEM, &vb, nullptr));
  void* data = nullptr;
  // Offset 12 plus 84 bytes ends exactly at 96, the buffer's size. With 85 bytes the range would
  // end at 97, and an offset of 97 is already outside even when the size is zero.
  EXPECT_EQ(D3D_OK, vb->Lock(12, 84, &data, 0));
  EXPECT_EQ(D3D_OK, vb->Unlock());
  EXPECT_EQ(D3DERR_INVALIDCALL, vb->Lock(12, 85, &data, 0));
  EXPECT_EQ(D3DERR_INVALIDCALL, vb->Lock(97, 0, &data, 0));
  // The failed locks must not count as locks, so there is nothing to unlock.
  EXPECT_EQ(D3DERR_INVALIDCALL, vb->Unlock());
  D3DVERTEXBUFFER_DESC desc;
  vb->GetDesc(&desc);
  EXPECT_EQ(96u, desc.Size);
  EXPECT_EQ(static_cast<DWORD>(D3DFVF_XYZ), desc.FVF);
  vb->Release();
  IDirect3DIndexBuffer9* ib = nullptr;
  // Neither creation may succeed: the first asks for a colour format in place of an index format,
  // the second for almost 2 GiB. There is therefore no index buffer to release.
  EXPECT_EQ(D3DERR_INVALIDCALL, device_->CreateIndexBuffer(16, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &ib, nullptr));
  EXPECT_EQ(D3DERR_INVALIDCALL, device_->CreateIndexBuffer(0x7fffffff, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr));
}

TEST_F(DeviceTest, BoundResourcesHoldReferencesAndDoNotKeepTheDeviceAlive) {
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(D3D_OK, device_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr));
  ASSERT_EQ(D3D_OK, device_->SetTexture(0, texture));
  // AddRef followed by Release leaves the count unchanged and returns it: one reference from
  // creation and one from the binding.
  texture->AddRef();
  EXPECT_EQ(2u, texture->Release());  // the device holds one
  IDirect3DDevice9* owner = nullptr;
  // GetDevice adds a reference to the device, so releasing it brings the count back to 1. The
  // bound texture itself adds nothing to the device's count.
  ASSERT_EQ(D3D_OK, texture->GetDevice(&owner));
  EXPECT_EQ(device_, owner);
  EXPECT_EQ(1u, owner->Release());
  // The device goes away with the texture still bound and still held here.
  EXPECT_EQ(0u, device_->Release());
  // The device is already destroyed, and TearDown would otherwise release it again.
  device_ = nullptr;
  D3DSURFACE_DESC desc;
  // The texture must stay usable without its device. The binding's reference went away with the
  // device, so the release below is the last one and returns 0.
  EXPECT_EQ(D3D_OK, texture->GetLevelDesc(0, &desc));
  EXPECT_EQ(0u, texture->Release());
}

// The vertex buffer holds three 12-byte vertices and the index buffer six 16-bit indices, so small
// changes to the arguments of one valid draw are enough to step over either end.
TEST_F(DeviceTest, DrawsThatWouldReadOutsideTheirBuffersAreRefused) {
  IDirect3DVertexBuffer9* vb = nullptr;
  IDirect3DIndexBuffer9* ib = nullptr;
  ASSERT_EQ(D3D_OK, device_->CreateVertexBuffer(3 * 12, 0, 0, D3DPOOL_MANAGED, &vb, nullptr));
  ASSERT_EQ(D3D_OK, device_->CreateIndexBuffer(6 * 2, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr));
  void* data = nullptr;
  // Offset and size of zero lock the whole buffer.
  ib->Lock(0, 0, &data, 0);
  const WORD indices[6] = {0, 1, 2, 0, 2, 3};  // vertex 3 does not exist
  std::memcpy(data, indices, sizeof(indices));
  ib->Unlock();
  device_->SetStreamSource(0, vb, 0, 12);
  device_->SetIndices(ib);
  ASSERT_EQ(D3D_OK, device_->BeginScene());
  // Fails only for lack of a vertex format; the identical call succeeds once the FVF is set.
  EXPECT_EQ(D3DERR_INVALIDCALL, device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 3, 0, 1));  // no FVF
  device_->SetFVF(D3DFVF_XYZ);
  EXPECT_EQ(D3D_OK, device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 3, 0, 1));
  // The refused variations, in order: four vertices where three exist; base vertex 1, which turns
  // index 2 into vertex 3; base vertex -1, which turns index 0 into vertex -1; start index 4,
  // which needs indices 4 to 6 while the last is 5; and a plain draw of vertices 1 to 3.
  EXPECT_EQ(D3DERR_INVALIDCALL, device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2));
  EXPECT_EQ(D3DERR_INVALIDCALL, device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 1, 0, 3, 0, 1));
  EXPECT_EQ(D3DERR_INVALIDCALL, device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, -1, 0, 3, 0, 1));
  EXPECT_EQ(D3DERR_INVALIDCALL, device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 3, 4, 1));
  EXPECT_EQ(D3DERR_INVALIDCALL, device_->DrawPrimitive(D3DPT_TRIANGLELIST, 1, 1));
  EXPECT_EQ(D3DERR_INVALIDCALL, device_->DrawPrimitive(static_cast<D3DPRIMITIVETYPE>(9), 0, 1));
  // Two triangles use all six indices, and index 3 lies outside the three vertices announced. The
  // refusal has to come before vertices are fetched, as the string has room for just one 12-byte
  // vertex.
  EXPECT_EQ(D3DERR_INVALIDCALL,
            device_->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 3, 2, indices, D3DFMT_INDEX16, "xxxxxxxxxxxx", 12));
  device_->EndScene();
  // The device still holds both buffers through its bindings; they are freed when TearDown
  // releases the device.
  vb->Release();
  ib->Release();
}

TEST_F(DeviceTest, VertexDeclarationDrawsLikeTheMatchingFvf) {
  // Position takes bytes 0 to 11 and colour starts at 12, matching both the FVF and the element
  // offsets below.
  struct Vertex {
    float x, y, z;
    D3DCOLOR color;
  };
  const Vertex tri[3] = {{-1, -1, 0.5f, 0xffff8000}, {0, 1, 0.5f, 0xff00ff80}, {1, -1, 0.5f, 0xff8000ff}};
  // The vertices have no normals, so lighting is turned off to let their colours reach the pixels.
  device_->SetRenderState(D3DRS_LIGHTING, FALSE);
  auto draw = [&] {
    device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
    device_->BeginScene();
    EXPECT_EQ(D3D_OK, device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(Vertex)));
    device_->EndScene();
    return ReadBack(device_).pixels;
  };
  device_->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
  const std::vector<std::uint32_t> with_fvf = draw();
  const D3DVERTEXELEMENT9 elements[] = {
      {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
      {0, 12, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
      D3DDECL_END(),
  };
  IDirect3DVertexDeclaration9* declaration = nullptr;
  ASSERT_EQ(D3D_OK, device_->CreateVertexDeclaration(elements, &declaration));
  UINT count = 0;
  // A null array asks only for the count, which includes the end marker: two elements plus
  // D3DDECL_END make 3.
  declaration->GetDeclaration(nullptr, &count);
  EXPECT_EQ(3u, count);
  // Replaces the FVF as the vertex format, so the second draw depends on the declaration alone.
  device_->SetVertexDeclaration(declaration);
  EXPECT_EQ(with_fvf, draw());
  // Guards against two equal but empty images: the centre pixel must show some colour.
  EXPECT_NE(0u, with_fvf[16 * 32 + 16] & 0xffffff);
  declaration->Release();
}

// All three vertex sets cover the same square. The strip's second triangle has the opposite
// winding in vertex order, so default culling would drop it unless the device flips every other
// triangle. The fan cuts the square along the other diagonal, so equal pictures also show that
// neither shared edge leaves a gap.
TEST_F(DeviceTest, StripsAndFansDrawTheSameAsLists) {
  struct Vertex {
    float x, y, z;
  };
  const Vertex strip[4] = {{-1, -1, 0}, {-1, 1, 0}, {1, -1, 0}, {1, 1, 0}};
  const Vertex fan[4] = {{-1, -1, 0}, {-1, 1, 0}, {1, 1, 0}, {1, -1, 0}};
  const Vertex list[6] = {{-1, -1, 0}, {-1, 1, 0}, {1, -1, 0}, {1, -1, 0}, {-1, 1, 0}, {1, 1, 0}};
  device_->SetRenderState(D3DRS_LIGHTING, FALSE);
  // Positions only: without a vertex colour and with lighting off, the pixels come out opaque
  // white. The transforms are untouched, so -1 to 1 spans the viewport.
  device_->SetFVF(D3DFVF_XYZ);
  auto draw = [&](D3DPRIMITIVETYPE type, UINT count, const void* vertices) {
    device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
    device_->BeginScene();
    EXPECT_EQ(D3D_OK, device_->DrawPrimitiveUP(type, count, vertices, sizeof(Vertex)));
    device_->EndScene();
    return ReadBack(device_).pixels;
  };
  const std::vector<std::uint32_t> reference = draw(D3DPT_TRIANGLELIST, 2, list);
  // The whole viewport is covered, exactly once per pixel.
  for (std::uint32_t p : reference) ASSERT_EQ(0xffffffffu, p);
  EXPECT_EQ(reference, draw(D3DPT_TRIANGLESTRIP, 2, strip));
  EXPECT_EQ(reference, draw(D3DPT_TRIANGLEFAN, 2, fan));
}

TEST(PixelFormats, DecodeToArgb) {
  struct Case {
    D3DFORMAT format;
    std::vector<BYTE> bytes;
    std::uint32_t texel0;
  };
  // Multi-byte texels are little-endian: in the R5G6B5 row, 0x1f, 0xf8 reads as 0xf81f, with red
  // and blue full and green zero. Narrow channels are widened to the full 8-bit range, so 31
  // becomes 255.
  const Case cases[] = {
      {D3DFMT_R5G6B5, {0x1f, 0xf8}, 0xffff00ffu},
      {D3DFMT_A1R5G5B5, {0x00, 0x7c}, 0x00ff0000u},
      {D3DFMT_X1R5G5B5, {0xe0, 0x03}, 0xff00ff00u},
      {D3DFMT_A4R4G4B4, {0x0f, 0xf0}, 0xff0000ffu},
      {D3DFMT_L8, {0x80}, 0xff808080u},
      // DXT1, four-colour block: end points red and blue, texel 0 uses index 0.
      {D3DFMT_DXT1, {0x00, 0xf8, 0x1f, 0x00, 0x00, 0x00, 0x00, 0x00}, 0xffff0000u},
      // DXT1 with c0 <= c1: index 3 is transparent black.
      {D3DFMT_DXT1, {0x1f, 0x00, 0x00, 0xf8, 0x03, 0x00, 0x00, 0x00}, 0x00000000u},
      // DXT3: explicit 4-bit alpha 0x8 for texel 0, colour white.
      {D3DFMT_DXT3, {0x08, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0}, 0x88ffffffu},
      // DXT5: alpha end points 255 and 0, texel 0 index 1 = 0.
      {D3DFMT_DXT5, {0xff, 0x00, 0x01, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0}, 0x00ffffffu},
  };
  for (const Case& c : cases) {
    const FormatInfo info = DescribeFormat(c.format);
    // Compressed formats decode in whole 4x4 blocks, the others here as a single texel. Either way
    // only the first output texel is checked.
    const UINT size = info.block_compressed ? 4 : 1;
    std::vector<std::uint32_t> out(size * size);
    DecodeImage(c.format, c.bytes.data(), FormatPitch(c.format, size), size, size, out.data());
    EXPECT_EQ(c.texel0, out[0]) << std::hex << c.format << " got " << out[0];
  }
  // The fourth DXT1 colour of a four-colour block is a third of the way from c1.
  const BYTE block[8] = {0x00, 0xf8, 0x1f, 0x00, 0x03, 0x00, 0x00, 0x00};
  std::uint32_t texels[16];
  DecodeImage(D3DFMT_DXT1, block, 8, 4, 4, texels);
  // Index 3 mixes one part red from c0 with two parts blue from c1: red is 255 / 3 = 85 (0x55) and
  // blue is 2 * 255 / 3 = 170 (0xaa).
  EXPECT_EQ(0xff5500aau, texels[0]);
}

}  // namespace
}  // namespace ks::d3d9::test
