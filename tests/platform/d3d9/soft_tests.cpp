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

// Exercises the software rasteriser in two ways: by calling its sampler directly and by drawing
// through a REF device and reading the back buffer. The sampler test expects its two addressing
// paths to agree exactly over seeded random input. The device tests first feed broken vertex data
// through all fill modes and count live objects, then measure dithering on flat colours and ramps.
// DrawColourRamp builds a device for one image and releases it again, while the IDirect3D9 object
// stays with the calling test. An undithered 32-bit ramp serves as the exact value for judging the
// 16-bit formats.
TEST(SoftSampler, FastPathMatchesTheReferencePath) {
  // A 32 × 32 texture with its full chain of distinct random levels.
  std::mt19937 random(7);
  // Owns the texels. The views below hold bare pointers into these buffers, so levels must stay
  // alive and unchanged for as long as texture is sampled.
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
  // The range reaches well outside 0..1 on both sides, so negative and repeated coordinates are
  // covered. A gradient of 0.2 spans 6.4 texels of the 32-texel level, enough to reach the smaller
  // levels.
  std::uniform_real_distribution<float> coordinate(-5.f, 5.f);
  std::uniform_real_distribution<float> gradient(-0.2f, 0.2f);
  const D3DTEXTUREFILTERTYPE filters[] = {D3DTEXF_POINT, D3DTEXF_LINEAR, D3DTEXF_ANISOTROPIC};
  const D3DTEXTUREFILTERTYPE mips[] = {D3DTEXF_NONE, D3DTEXF_POINT, D3DTEXF_LINEAR};
  int compared = 0;
  for (D3DTEXTUREFILTERTYPE filter : filters) {
    for (D3DTEXTUREFILTERTYPE mip : mips) {
      SamplerRecord sampler;
      sampler.min_filter = filter;
      // Anisotropic filtering is tried for minification only and paired with linear magnification;
      // the other filters serve both directions.
      sampler.mag_filter = filter == D3DTEXF_ANISOTROPIC ? D3DTEXF_LINEAR : filter;
      sampler.mip_filter = mip;
      sampler.max_anisotropy = 8;
      for (int i = 0; i < 2000; ++i) {
        const float u = coordinate(random);
        const float v = coordinate(random);
        // Braces evaluate their elements left to right, so the four draws come in a fixed order
        // and the sequence from the fixed seed can be repeated.
        const soft::TexCoordGradients g = {gradient(random), gradient(random), gradient(random), gradient(random)};
        // The trailing true selects the reference path. The comparison is exact, without a
        // tolerance, and the first mismatch ends the test.
        ASSERT_EQ(soft::SampleTexture(texture, sampler, u, v, g, true), soft::SampleTexture(texture, sampler, u, v, g))
            << "filter " << filter << " mip " << mip << " at " << u << ", " << v;
        ++compared;
      }
    }
  }
  // 3 filters × 3 mip modes × 2000 samples; catches a loop that runs short.
  EXPECT_EQ(18000, compared);
  // Coordinates and gradients no mesh should have still sample something.
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  SamplerRecord sampler;
  sampler.min_filter = D3DTEXF_ANISOTROPIC;
  sampler.mip_filter = D3DTEXF_LINEAR;
  sampler.max_anisotropy = 16;
  // The results are not compared: the check is that both paths return. The first call spoils the
  // coordinate with ordinary gradients, the second spoils the gradients with an ordinary
  // coordinate.
  for (float bad : {inf, -inf, nan, 1e30f, -1e30f}) {
    for (bool reference : {false, true}) {
      soft::SampleTexture(texture, sampler, bad, 0.5f, {0.1f, 0, 0, 0.1f}, reference);
      soft::SampleTexture(texture, sampler, 0.5f, 0.5f, {bad, bad, 0, bad}, reference);
    }
  }
}

// Sends the same vertices through lighting, texturing and every fill mode. It checks return codes
// and leaked references, not pixels.
TEST(SoftDevice, VerticesWithNanInfinityOrHugeValuesAreSkippedSafely) {
  // Taken before Direct3DCreate9, so the final comparison covers the d3d object as well as the
  // device and texture.
  const long live_before = com::LiveObjectCount();
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  IDirect3DDevice9* device = CreateRefDevice(d3d, 32, 32);
  ASSERT_NE(nullptr, device);
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The layout must match the FVF set below: position, normal, then one pair of texture
  // coordinates, 8 floats in all.
  struct Vertex {
    float x, y, z, nx, ny, nz, u, v;
  };
  // The closing 0 adds a triangle made only of finite, moderate values among the broken ones.
  const float bad_values[] = {nan, inf, -inf, 1e30f, -1e30f, 0.f};
  std::vector<Vertex> vertices;
  // Each value spoils x, z and y in turn, along with normals and texture coordinates. Six values
  // give 18 vertices, drawn as 6 triangles or 9 lines; every other line joins vertices of
  // neighbouring triangles and so mixes two values.
  for (float bad : bad_values) {
    vertices.push_back({bad, 0, 0.5f, 0, 0, -1, bad, 0});
    vertices.push_back({0, 0.5f, bad, bad, 0, -1, 0, bad});
    vertices.push_back({0.5f, bad, 0.5f, 0, bad, -1, bad, bad});
  }
  IDirect3DTexture9* texture = nullptr;
  // Zero levels asks for the full chain: 8, 4, 2 and 1. The texels are left unfilled because no
  // pixel is examined.
  ASSERT_EQ(D3D_OK, device->CreateTexture(8, 8, 0, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr));
  D3DMATERIAL9 material{};
  // Lighting is on by default in Direct3D 9, so the NaN red, infinite blue and NaN power enter the
  // colour calculation.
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
  // Without culling, winding cannot remove a triangle before it reaches the rasteriser.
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
  // Unbinding makes the device drop its reference, leaving the test's own to be released next.
  device->SetTexture(0, nullptr);
  texture->Release();
  device->Release();
  d3d->Release();
  EXPECT_EQ(live_before, com::LiveObjectCount());
}

// A quad over the whole back buffer whose colour runs from `left` to `right`,
// drawn by a REF device with the given back buffer format and dithering.
Image DrawColourRamp(IDirect3D9* d3d, D3DFORMAT format, bool dither, int width, int height, D3DCOLOR left,
                     D3DCOLOR right) {
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = static_cast<UINT>(width);
  pp.BackBufferHeight = static_cast<UINT>(height);
  pp.BackBufferFormat = format;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.Windowed = TRUE;
  pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  IDirect3DDevice9* device = nullptr;
  if (FAILED(d3d->CreateDevice(0, D3DDEVTYPE_REF, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device))) {
    ADD_FAILURE() << "no REF device for format " << format;
    // An empty image tells the caller of the failure, so callers check the pixel count before
    // indexing.
    return {};
  }
  struct Vertex {
    float x, y, z, rhw;
    D3DCOLOR color;
  };
  const float w = static_cast<float>(width);
  const float h = static_cast<float>(height);
  // Both triangles have the left colour at x = 0 and the right one at x = w. With rhw 1 there is
  // no perspective, so the colour depends on x alone and the diagonal leaves no seam.
  const Vertex quad[6] = {{0, 0, 0.5f, 1, left}, {w, 0, 0.5f, 1, right}, {0, h, 0.5f, 1, left},
                          {w, 0, 0.5f, 1, right}, {w, h, 0.5f, 1, right}, {0, h, 0.5f, 1, left}};
  device->SetRenderState(D3DRS_LIGHTING, FALSE);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetRenderState(D3DRS_DITHERENABLE, dither ? TRUE : FALSE);
  device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff000000, 1.f, 0);
  device->BeginScene();
  EXPECT_EQ(D3D_OK, device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, quad, sizeof(Vertex)));
  device->EndScene();
  // Must happen before the device is released, and without a Present, after which
  // D3DSWAPEFFECT_DISCARD leaves the back buffer undefined.
  Image image = ReadBack(device);
  device->Release();
  return image;
}

// Takes 8 bits at the given shift: 16 for red, 8 for green, 0 for blue. For example, 0xff00ff44 at
// shift 8 gives 255.
int Channel(std::uint32_t argb, int shift) { return static_cast<int>((argb >> shift) & 0xff); }

TEST(SoftDevice, DitheringSpreadsAGradientOverTheLevelsOfA16BitBackBuffer) {
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  D3DCAPS9 caps{};
  ASSERT_EQ(D3D_OK, d3d->GetDeviceCaps(0, D3DDEVTYPE_REF, &caps));
  EXPECT_NE(0u, caps.RasterCaps & D3DPRASTERCAPS_DITHER);

  // Red 0..255 and green 255..0 across 256 columns, blue fixed between two levels.
  constexpr int kWidth = 256, kHeight = 8;
  // Blue is 0x44 = 68, and 68 / 8 = 8.5, exactly half way between levels 8 and 9 of a 5-bit
  // channel.
  const D3DCOLOR left = 0xff00ff44, right = 0xffff0044;
  // At 8 bits per channel dithering changes nothing.
  const Image full = DrawColourRamp(d3d, D3DFMT_X8R8G8B8, false, kWidth, kHeight, left, right);
  ASSERT_EQ(static_cast<std::size_t>(kWidth * kHeight), full.pixels.size());
  // Whole pixels are compared, so the top byte has to agree too, between X8 and A8 as well.
  EXPECT_EQ(full.pixels, DrawColourRamp(d3d, D3DFMT_X8R8G8B8, true, kWidth, kHeight, left, right).pixels);
  EXPECT_EQ(full.pixels, DrawColourRamp(d3d, D3DFMT_A8R8G8B8, true, kWidth, kHeight, left, right).pixels);

  struct Case {
    D3DFORMAT format;
    int green_drop;  // low bits green loses; red and blue lose 3
  };
  for (const Case& c : {Case{D3DFMT_R5G6B5, 2}, Case{D3DFMT_X1R5G5B5, 3}, Case{D3DFMT_A1R5G5B5, 3}}) {
    SCOPED_TRACE(c.format);
    const Image off = DrawColourRamp(d3d, c.format, false, kWidth, kHeight, left, right);
    const Image on = DrawColourRamp(d3d, c.format, true, kWidth, kHeight, left, right);
    ASSERT_EQ(full.pixels.size(), off.pixels.size());
    ASSERT_EQ(full.pixels.size(), on.pixels.size());
    const int shifts[3] = {16, 8, 0};
    const int drops[3] = {3, c.green_drop, 3};
    double error_off[3] = {}, error_on[3] = {};
    int differing = 0;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const std::size_t i = static_cast<std::size_t>(y * kWidth + x);
        differing += on.pixels[i] != off.pixels[i];
        // The pattern repeats every four rows (the colour depends on x only).
        if (y >= 4) {
          EXPECT_EQ(on.pixels[i - 4 * kWidth], on.pixels[i]) << x << ", " << y;
        }
        for (int k = 0; k < 3; ++k) {
          const int exact = Channel(full.pixels[i], shifts[k]);
          const int truncated = exact >> drops[k];
          // Shifting the 8-bit value read back recovers the format's own level, so the low bits
          // filled in by expansion do not matter.
          const int level_off = Channel(off.pixels[i], shifts[k]) >> drops[k];
          const int level_on = Channel(on.pixels[i], shifts[k]) >> drops[k];
          // Without dithering the format truncates; with it a pixel takes the
          // level below or the one above.
          EXPECT_EQ(truncated, level_off) << x << ", " << y << " channel " << k;
          // At the top of the range there is no level above: 255 >> 3 is 31, the highest of 5
          // bits, so a dithered pixel must stay there instead of wrapping to 0.
          EXPECT_TRUE(level_on == truncated || level_on == truncated + 1) << x << ", " << y << " channel " << k;
          // The errors are signed and in units of one level, so they can cancel. Exact 44 is level
          // 5.5: truncation gives 5 and an error of -0.5, while dithering gives -0.5 or +0.5.
          const double exact_level = exact / static_cast<double>(1 << drops[k]);
          error_off[k] += level_off - exact_level;
          error_on[k] += level_on - exact_level;
        }
      }
    }
    // More than 512 of the 2048 pixels must change, which rules out a dither state that has no
    // effect.
    EXPECT_GT(differing, kWidth * kHeight / 4);
    // Truncation loses about half a level on average; the dithered image keeps
    // the mean colour.
    for (int k = 0; k < 3; ++k) {
      const double n = kWidth * kHeight;
      // Evenly spread remainders lose 3.5 / 8 = 0.44 of a level with 3 bits dropped and 1.5 / 4 =
      // 0.375 with 2, so -0.3 suits both.
      EXPECT_LT(error_off[k] / n, -0.3) << "channel " << k;
      EXPECT_LT(std::fabs(error_on[k] / n), 0.1) << "channel " << k;
    }
  }
  d3d->Release();
}

// Draws flat colours and counts, in each aligned block, the pixels raised to the upper level. This
// pins down the exact proportion, where the ramp test bounds only the mean.
TEST(SoftDevice, DitheringMixesTwoLevelsInProportionInEveryFourByFourBlock) {
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  // Red 8 × 5 + r lies r/8 of the way from level 5 to level 6 of a 5-bit channel.
  for (int r = 0; r < 8; ++r) {
    SCOPED_TRACE(r);
    // Only red varies: r = 3 gives 43, or 0xff2b0000, which is level 5.375.
    const D3DCOLOR colour = 0xff000000u | static_cast<D3DCOLOR>(40 + r) << 16;
    const Image on = DrawColourRamp(d3d, D3DFMT_R5G6B5, true, 16, 8, colour, colour);
    ASSERT_EQ(128u, on.pixels.size());
    for (int by = 0; by < 8; by += 4) {
      for (int bx = 0; bx < 16; bx += 4) {
        int upper = 0;
        for (int y = by; y < by + 4; ++y) {
          for (int x = bx; x < bx + 4; ++x) {
            const int level = Channel(on.pixels[static_cast<std::size_t>(y * 16 + x)], 16) >> 3;
            ASSERT_TRUE(level == 5 || level == 6) << x << ", " << y;
            upper += level == 6;
          }
        }
        // A share of r/8 of 16 pixels is 2r: 6 for r = 3. An exact level (r = 0) must stay
        // untouched, and r = 7 still leaves 2 pixels at the lower level.
        EXPECT_EQ(2 * r, upper) << "block at " << bx << ", " << by;
      }
    }
  }
  d3d->Release();
}

}  // namespace
}  // namespace ks::d3d9::test
