// The software device's sampler against its general (reference) addressing path,
// and drawing from vertex data that holds NaN, infinities and huge values.
#include <d3d9.h>
#include <gtest/gtest.h>

#include <com_object.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "d3d9_test_util.h"
#include "soft_sampler.h"

namespace ks::d3d9::test {
namespace {

TEST(SoftSampler, FastPathMatchesTheReferencePath) {
  // A 32 × 32 texture with its full chain of distinct random levels.
  std::mt19937 random(7);
  std::vector<std::vector<std::uint32_t>> levels;
  std::vector<TextureLevelView> views;
  for (int size = 32; size >= 1; size /= 2) {
    std::vector<std::uint32_t> texels(static_cast<std::size_t>(size) * size);
    for (std::uint32_t& t : texels) t = random();
    levels.push_back(std::move(texels));
  }
  int size = 32;
  for (const auto& level : levels) {
    views.push_back({level.data(), size, size});
    size /= 2;
  }
  const TextureView texture = {1, 1, D3DFMT_A8R8G8B8, static_cast<int>(views.size()), views.data()};
  std::uniform_real_distribution<float> coordinate(-5.f, 5.f);
  std::uniform_real_distribution<float> gradient(-0.2f, 0.2f);
  const D3DTEXTUREFILTERTYPE filters[] = {D3DTEXF_POINT, D3DTEXF_LINEAR, D3DTEXF_ANISOTROPIC};
  const D3DTEXTUREFILTERTYPE mips[] = {D3DTEXF_NONE, D3DTEXF_POINT, D3DTEXF_LINEAR};
  int compared = 0;
  for (D3DTEXTUREFILTERTYPE filter : filters) {
    for (D3DTEXTUREFILTERTYPE mip : mips) {
      SamplerRecord sampler;
      sampler.min_filter = filter;
      sampler.mag_filter = filter == D3DTEXF_ANISOTROPIC ? D3DTEXF_LINEAR : filter;
      sampler.mip_filter = mip;
      sampler.max_anisotropy = 8;
      for (int i = 0; i < 2000; ++i) {
        const float u = coordinate(random);
        const float v = coordinate(random);
        const soft::TexCoordGradients g = {gradient(random), gradient(random), gradient(random), gradient(random)};
        ASSERT_EQ(soft::SampleTexture(texture, sampler, u, v, g, true), soft::SampleTexture(texture, sampler, u, v, g))
            << "filter " << filter << " mip " << mip << " at " << u << ", " << v;
        ++compared;
      }
    }
  }
  EXPECT_EQ(18000, compared);
  // Coordinates and gradients no mesh should have still sample something.
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  SamplerRecord sampler;
  sampler.min_filter = D3DTEXF_ANISOTROPIC;
  sampler.mip_filter = D3DTEXF_LINEAR;
  sampler.max_anisotropy = 16;
  for (float bad : {inf, -inf, nan, 1e30f, -1e30f}) {
    for (bool reference : {false, true}) {
      soft::SampleTexture(texture, sampler, bad, 0.5f, {0.1f, 0, 0, 0.1f}, reference);
      soft::SampleTexture(texture, sampler, 0.5f, 0.5f, {bad, bad, 0, bad}, reference);
    }
  }
}

TEST(SoftDevice, VerticesWithNanInfinityOrHugeValuesAreSkippedSafely) {
  const long live_before = com::LiveObjectCount();
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  IDirect3DDevice9* device = CreateRefDevice(d3d, 32, 32);
  ASSERT_NE(nullptr, device);
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Vertex {
    float x, y, z, nx, ny, nz, u, v;
  };
  const float bad_values[] = {nan, inf, -inf, 1e30f, -1e30f, 0.f};
  std::vector<Vertex> vertices;
  for (float bad : bad_values) {
    vertices.push_back({bad, 0, 0.5f, 0, 0, -1, bad, 0});
    vertices.push_back({0, 0.5f, bad, bad, 0, -1, 0, bad});
    vertices.push_back({0.5f, bad, 0.5f, 0, bad, -1, bad, bad});
  }
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(D3D_OK, device->CreateTexture(8, 8, 0, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr));
  D3DMATERIAL9 material{};
  material.Diffuse = {nan, 1, inf, 1};
  material.Power = nan;
  device->SetMaterial(&material);
  D3DLIGHT9 light{};
  light.Type = D3DLIGHT_DIRECTIONAL;
  light.Diffuse = {1, 1, 1, 1};
  light.Specular = {1, 1, 1, 1};
  light.Direction = {0, 0, 1};
  device->SetLight(0, &light);
  device->LightEnable(0, TRUE);
  device->SetRenderState(D3DRS_SPECULARENABLE, TRUE);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetTexture(0, texture);
  device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_ANISOTROPIC);
  device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
  device->SetSamplerState(0, D3DSAMP_MAXANISOTROPY, 16);
  D3DMATRIX projection = PerspectiveFovLH(1.f, 1.f, 0.1f, 10.f);
  device->SetTransform(D3DTS_PROJECTION, &projection);
  device->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
  device->BeginScene();
  for (D3DFILLMODE fill : {D3DFILL_SOLID, D3DFILL_WIREFRAME, D3DFILL_POINT}) {
    device->SetRenderState(D3DRS_FILLMODE, fill);
    EXPECT_EQ(D3D_OK, device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(vertices.size() / 3),
                                              vertices.data(), sizeof(Vertex)));
    EXPECT_EQ(D3D_OK, device->DrawPrimitiveUP(D3DPT_LINELIST, static_cast<UINT>(vertices.size() / 2),
                                              vertices.data(), sizeof(Vertex)));
  }
  device->EndScene();
  device->SetTexture(0, nullptr);
  texture->Release();
  device->Release();
  d3d->Release();
  EXPECT_EQ(live_before, com::LiveObjectCount());
}

}  // namespace
}  // namespace ks::d3d9::test
