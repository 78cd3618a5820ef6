// Meshes drawn on the reference device: a subset reaches the screen, in the winding
// the device treats as front-facing, whole even when it has more faces than the
// device draws at once.
#include <d3d9.h>
#include <d3d9_scripted.h>
#include <d3d9_testing.h>
#include <d3dx9mesh.h>

#include <gtest/gtest.h>

#include "mesh_fixtures.h"

namespace ks::test {
namespace {

// The reference device as it is, or as a machine whose device draws one triangle a
// call (MaxPrimitiveCount 1).
IDirect3D9* MakeDirect3D(bool oneTriangleADraw) {
  if (!oneTriangleADraw) return Direct3DCreate9(D3D_SDK_VERSION);
  ks::d3d9::ScriptedDeviceType type;
  type.type = D3DDEVTYPE_REF;
  type.caps = ks::d3d9::SoftwareDeviceCaps();
  type.caps.MaxPrimitiveCount = 1;
  type.back_buffer_formats = {D3DFMT_X8R8G8B8};
  ks::d3d9::ScriptedAdapter adapter;
  adapter.modes = {{1024, 768, 60, D3DFMT_X8R8G8B8}};
  adapter.device_types = {type};
  ks::d3d9::ScriptedMachine machine;
  machine.adapters = {adapter};
  return ks::d3d9::CreateScriptedDirect3D(machine);
}

// A windowless reference device of size × size pixels, or null.
IDirect3DDevice9* MakeDevice(IDirect3D9* d3d, UINT size) {
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = size;
  pp.BackBufferHeight = size;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.Windowed = TRUE;
  IDirect3DDevice9* device = nullptr;
  d3d->CreateDevice(0, D3DDEVTYPE_REF, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device);
  return device;
}

class MeshOnReferenceDevice : public ::testing::TestWithParam<bool> {};

TEST_P(MeshOnReferenceDevice, SubsetsDrawWithFrontFacesOutward) {
  IDirect3D9* d3d = MakeDirect3D(GetParam());
  ASSERT_NE(d3d, nullptr);
  IDirect3DDevice9* device = MakeDevice(d3d, 32);
  ASSERT_NE(device, nullptr);
  {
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
      // Inside the side facing the camera: one pixel near each of its corners, so
      // that both of its triangles are seen.
      std::uint32_t inside = 0xffffff;
      for (int y : {11, 21})
        for (int x : {11, 21}) inside &= pixels[y * 32 + x] & 0xffffff;
      return std::pair(inside, pixels[1 * 32 + 1] & 0xffffff);
    };
    const auto [front, frontCorner] = drawn(0);  // the side facing the camera
    EXPECT_NE(front, 0u);
    EXPECT_EQ(frontCorner, 0u);
    const auto [back, backCorner] = drawn(1);  // the far side, seen from behind: culled
    EXPECT_EQ(back, 0u);
    device->SetStreamSource(0, nullptr, 0, 0);
    device->SetIndices(nullptr);
  }
  device->Release();
  d3d->Release();
}

// A mesh whose index buffer is larger than the device's buffers hold is refused
// with that limit, before any of it is allocated.
TEST(MeshOnReferenceDeviceLimits, ABufferPastTheDevicesSizeIsRefusedNamingIt) {
  IDirect3D9* d3d = MakeDirect3D(false);
  ASSERT_NE(d3d, nullptr);
  IDirect3DDevice9* device = MakeDevice(d3d, 8);
  ASSERT_NE(device, nullptr);
  ID3DXMesh* mesh = nullptr;
  const HRESULT hr = D3DXCreateMeshFVF(50000000, 3, D3DXMESH_MANAGED | D3DXMESH_32BIT, D3DFVF_XYZ, device, &mesh);
  EXPECT_TRUE(FAILED(hr));
  EXPECT_EQ(mesh, nullptr);
  EXPECT_STREQ(ks::d3dx9::GetLastMeshError(hr),
               "the device refused an index buffer of 600000000 bytes, more than its buffers hold (536870912)");
  device->Release();
  d3d->Release();
}

INSTANTIATE_TEST_SUITE_P(Devices, MeshOnReferenceDevice, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return std::string(param.param ? "OneTriangleADraw" : "AsItIs");
                         });

}  // namespace
}  // namespace ks::test
