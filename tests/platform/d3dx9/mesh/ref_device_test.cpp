// Meshes drawn on the reference device: a subset reaches the screen, in the winding
// the device treats as front-facing.
#include <d3d9.h>
#include <d3d9_testing.h>
#include <d3dx9mesh.h>

#include <gtest/gtest.h>

#include "mesh_fixtures.h"

namespace ks::test {
namespace {

// Draws two sides of a cube on a 32 x 32 reference device and reads the back buffer to see which
// of them appears. The camera at z = -5 looks along +z, so side 0 with normal -z faces it and side
// 1 shows its back. Each draw starts from a black clear, which makes any other colour proof of
// drawing.
TEST(MeshOnReferenceDevice, SubsetsDrawWithFrontFacesOutward) {
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(d3d, nullptr);
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = 32;
  pp.BackBufferHeight = 32;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.Windowed = TRUE;
  IDirect3DDevice9* device = nullptr;
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_REF, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device), D3D_OK);
  {
    // The inner scope ends the cube's life before the device is released below.
    Ref<ID3DXMesh> cube;
    MakeCube(device, kPosNormalTex, &cube.p);
    ASSERT_EQ(cube->OptimizeInplace(D3DXMESHOPT_VERTEXCACHE, nullptr, nullptr, nullptr, nullptr), D3D_OK);
    D3DXMATRIX world, view, projection;
    const D3DXVECTOR3 eye(0, 0, -5), at(0, 0, 0), up(0, 1, 0);
    D3DXMatrixIdentity(&world);
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    D3DXMatrixPerspectiveFovLH(&projection, D3DX_PI / 4, 1.0f, 1.0f, 100.0f);
    device->SetTransform(D3DTS_WORLD, &world);
    device->SetTransform(D3DTS_VIEW, &view);
    device->SetTransform(D3DTS_PROJECTION, &projection);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);

    auto drawn = [&](DWORD subset) {
      device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff000000u, 1.0f, 0);
      device->BeginScene();
      EXPECT_EQ(cube->DrawSubset(subset), D3D_OK);
      device->EndScene();
      std::vector<std::uint32_t> pixels;
      int width = 0, height = 0;
      EXPECT_EQ(ks::d3d9::ReadBackBuffer(device, &pixels, &width, &height), D3D_OK);
      // Rows are 32 pixels wide, so these are the centre (16, 16) and a corner (1, 1). The mask
      // drops the unused top byte.
      return std::pair(pixels[16 * 32 + 16] & 0xffffff, pixels[1 * 32 + 1] & 0xffffff);
    };
    const auto [front, frontCorner] = drawn(0);  // the side facing the camera
    EXPECT_NE(front, 0u);
    // At distance 4 the side covers about 60 percent of the view's width, so the corner stays
    // black.
    EXPECT_EQ(frontCorner, 0u);
    const auto [back, backCorner] = drawn(1);  // the far side, seen from behind: culled
    EXPECT_EQ(back, 0u);
    // Unbinds the mesh's buffers while the cube still exists.
    device->SetStreamSource(0, nullptr, 0, 0);
    device->SetIndices(nullptr);
  }
  device->Release();
  d3d->Release();
}

}  // namespace
}  // namespace ks::test
