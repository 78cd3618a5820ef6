// The software device's four-wide code against its scalar code: the sampler lane
// by lane, and whole frames drawn both ways under the states the four-wide code
// handles differently.
#include <d3d9.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "d3d9_test_util.h"
#include "formats.h"
#include "soft_paths.h"
#include "soft_sampler.h"
#include "vertex_pipeline.h"

namespace ks::d3d9::test {
namespace {

// A texture of random texels with a full chain of levels from `width` × `height`.
struct RandomTexture {
  // Owns the texels. views points into these vectors and view points at views, so a copied
  // RandomTexture would still refer to the storage of the one it was copied from.
  std::vector<std::vector<std::uint32_t>> levels;
  std::vector<TextureLevelView> views;
  TextureView view;

  RandomTexture(int width, int height, std::mt19937& random) {
    // Halves each side, rounding down but not below 1, until both are 1. A 24 × 10 texture gives
    // 12 × 5, 6 × 2, 3 × 1 and 1 × 1, so odd sizes and uneven levels occur.
    for (int w = width, h = height;; w = std::max(1, w / 2), h = std::max(1, h / 2)) {
      std::vector<std::uint32_t> texels(static_cast<std::size_t>(w) * h);
      // Levels are unrelated noise, not averages of each other, so reading the wrong level or
      // texel almost surely changes the result.
      for (std::uint32_t& t : texels) t = random();
      levels.push_back(std::move(texels));
      views.push_back({levels.back().data(), w, h});
      if (w == 1 && h == 1) break;
    }
    // The pointers are taken again once levels has its final size, since it may have moved its
    // elements while growing. For the same reason views.data() is read last.
    for (std::size_t i = 0; i < views.size(); ++i) views[i].texels = levels[i].data();
    view = {1, 1, D3DFMT_A8R8G8B8, static_cast<int>(views.size()), views.data()};
  }
};

TEST(SoftPaths, FourWideSamplerMatchesTheOnePixelSamplerInEveryLane) {
  // A fixed seed repeats the same inputs on each run, so a reported mismatch can be reproduced.
  std::mt19937 random(11);
  RandomTexture square(32, 32, random);
  // Neither side is a power of two, which selects the other value of power_of_two below.
  RandomTexture odd(24, 10, random);
  std::uniform_real_distribution<float> coordinate(-3.f, 3.f);
  // Gradients from strong magnification to the smallest level.
  std::uniform_real_distribution<float> exponent(-9.f, 1.f);
  std::uniform_int_distribution<int> sign(0, 1);
  // Gives either sign and a size between 2^-9, about 0.002, and 2.
  auto gradient = [&] { return (sign(random) ? 1.f : -1.f) * std::exp2(exponent(random)); };
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Filters {
    D3DTEXTUREFILTERTYPE min, mag, mip;
  };
  const Filters filters[] = {{D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTEXF_LINEAR}, {D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTEXF_NONE},
                             {D3DTEXF_LINEAR, D3DTEXF_POINT, D3DTEXF_POINT},   {D3DTEXF_POINT, D3DTEXF_LINEAR, D3DTEXF_LINEAR},
                             {D3DTEXF_POINT, D3DTEXF_POINT, D3DTEXF_NONE},     {D3DTEXF_ANISOTROPIC, D3DTEXF_LINEAR, D3DTEXF_LINEAR}};
  const D3DTEXTUREADDRESS addresses[] = {D3DTADDRESS_WRAP, D3DTADDRESS_CLAMP, D3DTADDRESS_MIRROR, D3DTADDRESS_BORDER};
  int compared = 0;
  for (const RandomTexture* texture : {&square, &odd}) {
    // Found once per texture and handed to each four-wide call, so it must describe the same view
    // that is sampled.
    const bool power_of_two = soft::PowerOfTwoLevels(texture->view);
    EXPECT_EQ(texture == &square, power_of_two);
    for (const Filters& f : filters) {
      for (D3DTEXTUREADDRESS address : addresses) {
        for (DWORD max_mip_level : {0u, 2u}) {
          SamplerRecord sampler;
          sampler.min_filter = f.min;
          sampler.mag_filter = f.mag;
          sampler.mip_filter = f.mip;
          sampler.max_anisotropy = 4;
          sampler.address_u = address;
          // Border addressing is used on u alone while v wraps, so the two axes also run with
          // different modes.
          sampler.address_v = address == D3DTADDRESS_BORDER ? D3DTADDRESS_WRAP : address;
          sampler.border_color = 0x12345678;
          sampler.max_mip_level = max_mip_level;
          // The bias goes with the limited level range: one round has neither, the other has both.
          sampler.mip_lod_bias = max_mip_level == 2 ? 0.3f : 0.f;
          // There are 2 × 6 × 4 × 2 = 96 state combinations with 300 groups each.
          for (int group = 0; group < 300; ++group) {
            float u[4], v[4];
            soft::TexCoordGradients4 g;
            for (int k = 0; k < 4; ++k) {
              u[k] = coordinate(random);
              v[k] = coordinate(random);
              // Neighbouring pixels have similar footprints; some groups mix widely different ones.
              const float scale = group % 3 == 0 ? gradient() : 0.01f * static_cast<float>(group % 7 + 1);
              // Lanes differ by 10% steps, from 1.0 to 1.3 times the scale. In groups that are not
              // multiples of 3 the scale is the same for all four lanes and lies between 0.01 and
              // 0.07.
              g.dudx[k] = scale * (1.f + 0.1f * static_cast<float>(k));
              g.dvdx[k] = gradient() * 0.1f;
              g.dudy[k] = gradient() * 0.1f;
              g.dvdy[k] = scale;
            }
            // Group 7 samples all four lanes, and each gets one value that is not finite: lane 0 a
            // gradient, lane 1 u, lane 2 v, lane 3 a gradient. Both samplers must give the same
            // texel even then.
            if (group == 7) {
              u[1] = nan;
              v[2] = inf;
              g.dudx[3] = nan;
              g.dvdy[0] = -inf;
            }
            // Every fifth group samples a subset of lanes. Group 25 has mask 5, lanes 0 and 2, and
            // group 0 has no lane at all. The 60 such groups go through all 16 masks.
            const unsigned lanes = group % 5 == 0 ? static_cast<unsigned>(group / 5) % 16 : 0xfu;
            // Known marks, so that a write to a lane outside the mask can be noticed.
            std::uint32_t out[4] = {1, 2, 3, 4};
            soft::SampleTexture4(texture->view, sampler, power_of_two, u, v, g, lanes, out);
            for (int k = 0; k < 4; ++k) {
              if (!(lanes & (1u << k))) {
                EXPECT_EQ(static_cast<std::uint32_t>(k + 1), out[k]) << "an unsampled lane was written";
                continue;
              }
              const std::uint32_t one =
                  soft::SampleTexture(texture->view, sampler, u[k], v[k], {g.dudx[k], g.dvdx[k], g.dudy[k], g.dvdy[k]});
              // Exact equality is required. ASSERT stops at the first mismatch, because one error
              // could otherwise repeat in thousands of lanes.
              ASSERT_EQ(one, out[k]) << "filters " << f.min << "/" << f.mag << "/" << f.mip << " address " << address
                                     << " lane " << k << " at " << u[k] << ", " << v[k] << " gradient " << g.dudx[k];
              ++compared;
            }
          }
        }
      }
    }
  }
  // Guards against loops that skip their work. The masks above leave 1076 sampled lanes per
  // combination, about 103,000 in all.
  EXPECT_GT(compared, 50000);
}

// A lumpy lit sphere with texture coordinates repeating three times, drawn
// into a back buffer of `format`.
struct SphereVertex {
  // The order follows the vertex format set in DrawSphere: position, normal, diffuse colour,
  // texture coordinates.
  float x, y, z, nx, ny, nz;
  D3DCOLOR diffuse;
  float u, v;
};

// Returns a plain triangle list without indices, 6 vertices per grid cell: 20 rings and 28 sides
// give 3360. Both counts must be above zero, as they are divisors.
std::vector<SphereVertex> LumpySphere(int rings, int sides) {
  constexpr float kPi = 3.14159265f;
  std::vector<SphereVertex> grid;
  for (int r = 0; r <= rings; ++r) {
    // The column at s = sides lies where s = 0 does, but needs its own vertices because u is 3
    // there and not 0.
    for (int s = 0; s <= sides; ++s) {
      const float theta = kPi * static_cast<float>(r) / static_cast<float>(rings);
      const float phi = 2.f * kPi * static_cast<float>(s) / static_cast<float>(sides);
      // The radius varies between 0.92 and 1.08, while the normals below stay those of a round
      // sphere.
      const float radius = 1.f + 0.08f * std::sin(5.f * phi) * std::sin(3.f * theta);
      SphereVertex v{};
      v.nx = std::sin(theta) * std::cos(phi);
      v.ny = std::cos(theta);
      v.nz = std::sin(theta) * std::sin(phi);
      v.x = radius * v.nx;
      v.y = radius * v.ny;
      v.z = radius * v.nz;
      // Neighbouring rings and sides get clearly different red and green. The masks keep each
      // product inside its own byte.
      v.diffuse = 0xff000000u | static_cast<D3DCOLOR>((r * 37) & 0xff) << 16 | static_cast<D3DCOLOR>((s * 53) & 0xff) << 8 | 0x80;
      v.u = 3.f * static_cast<float>(s) / static_cast<float>(sides);
      v.v = 3.f * static_cast<float>(r) / static_cast<float>(rings);
      grid.push_back(v);
    }
  }
  std::vector<SphereVertex> list;
  for (int r = 0; r < rings; ++r) {
    for (int s = 0; s < sides; ++s) {
      // A row of the grid has sides + 1 entries. With 28 sides, r = 1 and s = 2 give a = 31 and b
      // = 60, so the cell becomes the triangles 31, 60, 61 and 31, 61, 32.
      const int a = r * (sides + 1) + s;
      const int b = a + sides + 1;
      for (int i : {a, b, b + 1, a, b + 1, a + 1}) list.push_back(grid[static_cast<std::size_t>(i)]);
    }
  }
  return list;
}

// The defaults describe the basic textured, lit frame. A case changes just the fields it is about,
// so a failure points to that state.
struct FrameStates {
  const char* name;
  D3DFORMAT format = D3DFMT_X8R8G8B8;
  int texture_width = 64, texture_height = 64;  // 0: no texture
  D3DTEXTUREFILTERTYPE min = D3DTEXF_LINEAR, mag = D3DTEXF_LINEAR, mip = D3DTEXF_LINEAR;
  D3DTEXTUREADDRESS address = D3DTADDRESS_WRAP;
  D3DSHADEMODE shade = D3DSHADE_GOURAUD;
  bool specular = true;
  D3DCMPFUNC z_func = D3DCMP_LESSEQUAL;
  bool dither = false;
  bool color_vertex = false;
  int rings = 20, sides = 28;  // few of them, seen from near: triangles wider than 64 pixels
  float eye_z = -2.6f;
};

// Draws the same scene with either set of paths and returns the pixels, or an empty vector when no
// device can be made. It builds its own device and texture each time, so the two frames of a pair
// share no state but the path switch.
std::vector<std::uint32_t> DrawSphere(const FrameStates& states, bool scalar) {
  // The switch is global and outlasts this function, so it is set before the device does any work
  // and turned back on both ways out.
  soft::UseScalarReferencePaths(scalar);
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = 96;
  pp.BackBufferHeight = 80;
  pp.BackBufferFormat = states.format;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.Windowed = TRUE;
  pp.EnableAutoDepthStencil = TRUE;
  pp.AutoDepthStencilFormat = D3DFMT_D24X8;
  IDirect3DDevice9* device = nullptr;
  std::vector<std::uint32_t> pixels;
  if (FAILED(d3d->CreateDevice(0, D3DDEVTYPE_REF, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device))) {
    ADD_FAILURE() << "no REF device";
    d3d->Release();
    soft::UseScalarReferencePaths(false);
    return pixels;
  }
  IDirect3DTexture9* texture = nullptr;
  if (states.texture_width > 0) {
    // Seeded afresh in each call, so the four-wide and the scalar frame see identical texels.
    std::mt19937 random(5);
    device->CreateTexture(static_cast<UINT>(states.texture_width), static_cast<UINT>(states.texture_height), 0, 0,
                          D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr);
    // Each level gets its own noise, so a difference in level choice shows in the pixels.
    for (UINT level = 0; level < texture->GetLevelCount(); ++level) {
      D3DSURFACE_DESC desc;
      texture->GetLevelDesc(level, &desc);
      D3DLOCKED_RECT locked;
      texture->LockRect(level, &locked, nullptr, 0);
      for (UINT y = 0; y < desc.Height; ++y) {
        // The pitch counts bytes, so the row address is worked out before the cast to texels.
        auto* row = reinterpret_cast<std::uint32_t*>(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch);
        for (UINT x = 0; x < desc.Width; ++x) row[x] = random();
      }
      texture->UnlockRect(level);
    }
    device->SetTexture(0, texture);
  }
  device->SetSamplerState(0, D3DSAMP_MINFILTER, states.min);
  device->SetSamplerState(0, D3DSAMP_MAGFILTER, states.mag);
  device->SetSamplerState(0, D3DSAMP_MIPFILTER, states.mip);
  device->SetSamplerState(0, D3DSAMP_MAXANISOTROPY, 4);
  device->SetSamplerState(0, D3DSAMP_ADDRESSU, states.address);
  device->SetSamplerState(0, D3DSAMP_ADDRESSV, states.address);
  device->SetRenderState(D3DRS_SHADEMODE, states.shade);
  device->SetRenderState(D3DRS_SPECULARENABLE, states.specular);
  device->SetRenderState(D3DRS_ZFUNC, states.z_func);
  device->SetRenderState(D3DRS_DITHERENABLE, states.dither);
  // The vertices carry a diffuse colour in all cases; this state decides whether lighting may use
  // it in place of the material's.
  device->SetRenderState(D3DRS_COLORVERTEX, states.color_vertex);
  device->SetRenderState(D3DRS_NORMALIZENORMALS, TRUE);
  device->SetRenderState(D3DRS_AMBIENT, 0xff202020);
  D3DMATERIAL9 material{};
  material.Diffuse = material.Ambient = {0.9f, 0.8f, 0.7f, 1};
  material.Specular = {0.6f, 0.6f, 0.6f, 1};
  material.Power = 12;
  device->SetMaterial(&material);
  D3DLIGHT9 light{};
  light.Type = D3DLIGHT_DIRECTIONAL;
  light.Diffuse = {1, 1, 1, 0};
  light.Specular = {1, 1, 1, 0};
  light.Direction = {0.5f, -0.6f, 0.62f};
  device->SetLight(0, &light);
  device->LightEnable(0, TRUE);
  const D3DMATRIX view = LookAtLH({0.3f, 0.4f, states.eye_z}, {0, 0, 0}, {0, 1, 0});
  // The aspect matches the 96 × 80 back buffer.
  const D3DMATRIX projection = PerspectiveFovLH(1.f, 96.f / 80.f, 0.1f, 10.f);
  device->SetTransform(D3DTS_VIEW, &view);
  device->SetTransform(D3DTS_PROJECTION, &projection);
  device->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1);
  const std::vector<SphereVertex> sphere = LumpySphere(states.rings, states.sides);
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff102030, 1.f, 0);
  device->BeginScene();
  // Twice, the second time slightly larger and turned, so that the depth test
  // keeps parts of both.
  for (int pass = 0; pass < 2; ++pass) {
    const D3DMATRIX world = pass == 0 ? Identity() : Multiply(RotationY(0.4f), Scaling(1.03f, 0.97f, 1.03f));
    device->SetTransform(D3DTS_WORLD, &world);
    EXPECT_EQ(D3D_OK, device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(sphere.size() / 3), sphere.data(),
                                              sizeof(SphereVertex)));
  }
  device->EndScene();
  // The pixels must be copied out before the device is released.
  pixels = ReadBack(device).pixels;
  if (texture != nullptr) texture->Release();
  device->Release();
  d3d->Release();
  soft::UseScalarReferencePaths(false);
  return pixels;
}

TEST(SoftPaths, FramesDrawnFourWideEqualTheScalarFrames) {
  // Each entry starts from the defaults. The vector's size must match the entries filled in below,
  // because every one of them is drawn.
  std::vector<FrameStates> cases(12);
  cases[0].name = "trilinear";
  cases[1].name = "non-power-of-two texture";
  cases[1].texture_width = 48;
  cases[1].texture_height = 20;
  cases[2].name = "point filters";
  // All three filters become point sampling, including the choice between levels.
  cases[2].min = cases[2].mag = cases[2].mip = D3DTEXF_POINT;
  cases[3].name = "anisotropic";
  cases[3].min = D3DTEXF_ANISOTROPIC;
  cases[4].name = "clamped";
  cases[4].address = D3DTADDRESS_CLAMP;
  cases[5].name = "untextured";
  cases[5].texture_width = 0;
  cases[6].name = "flat";
  cases[6].shade = D3DSHADE_FLAT;
  cases[7].name = "no specular";
  cases[7].specular = false;
  cases[8].name = "depth less";
  cases[8].z_func = D3DCMP_LESS;
  cases[9].name = "dithered 16-bit";
  cases[9].format = D3DFMT_R5G6B5;
  cases[9].dither = true;
  cases[10].name = "vertex colours";
  cases[10].color_vertex = true;
  cases[11].name = "large triangles";
  // Just 3 × 4 × 2 = 24 triangles, against 1120 by default, and seen from nearer, so single
  // triangles cover much of the frame.
  cases[11].rings = 3;
  cases[11].sides = 4;
  cases[11].eye_z = -1.7f;
  for (const FrameStates& states : cases) {
    SCOPED_TRACE(states.name);
    const std::vector<std::uint32_t> fast = DrawSphere(states, false);
    const std::vector<std::uint32_t> scalar = DrawSphere(states, true);
    // An empty result means the device could not be created. This must stop the test before the
    // loops below index the pixels.
    ASSERT_EQ(96u * 80u, fast.size());
    int drawn = 0;
    // 0x102030 is the clear colour set in DrawSphere, and the two must be changed together. More
    // than 2560 of the 7680 pixels have to differ from it.
    for (std::uint32_t p : scalar) drawn += (p & 0xffffff) != 0x102030;
    EXPECT_GT(drawn, 96 * 80 / 3);
    int differing = 0;
    // Counting gives a short failure message instead of two printed frames.
    for (std::size_t i = 0; i < fast.size(); ++i) differing += fast[i] != scalar[i];
    EXPECT_EQ(0, differing);
  }
}

TEST(SoftPaths, FourWideVertexPipelineMatchesTheScalarPipeline) {
  std::mt19937 random(3);
  std::uniform_real_distribution<float> unit(-1.f, 1.f);
  struct Vertex {
    // Must follow the vertex format passed to LayoutFromFvf, field by field. The size is 13 values
    // of 4 bytes, 52 in all, which the stride check below confirms.
    float x, y, z, w[3], nx, ny, nz;
    D3DCOLOR diffuse, specular;
    float u, v;
  };
  std::vector<Vertex> vertices(203);  // not a multiple of four: the last ones take the scalar code
  for (Vertex& v : vertices) {
    v = {unit(random) * 3, unit(random) * 3, unit(random) * 3, {}, unit(random), unit(random), unit(random),
         static_cast<D3DCOLOR>(random()), static_cast<D3DCOLOR>(random()), unit(random), unit(random)};
    // Each weight takes a share of what the earlier ones left, so the implied fourth weight is not
    // negative. With a = 0.5 and draws of 0.4 and 0.5, b is 0.2, c is 0.15 and 0.15 remains.
    const float a = std::fabs(unit(random)), b = std::fabs(unit(random)) * (1 - a), c = std::fabs(unit(random)) * (1 - a - b);
    v.w[0] = a;
    v.w[1] = b;
    v.w[2] = c;
  }
  // Three awkward vertices: a normal that is not a number, an infinite position and a normal of
  // zero length, which cannot be normalised. They lie well before the last three, so they are not
  // left to the scalar remainder.
  vertices[9].nx = std::numeric_limits<float>::quiet_NaN();
  vertices[13].x = std::numeric_limits<float>::infinity();
  vertices[21].nx = vertices[21].ny = vertices[21].nz = 0.f;
  VertexLayout layout;
  ASSERT_TRUE(LayoutFromFvf(D3DFVF_XYZB3 | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1, &layout));
  ASSERT_EQ(sizeof(Vertex), layout.stride);
  // Only the first four matrices are replaced below; blending needs no more, as it uses at most
  // three weights here.
  std::vector<D3DMATRIX> world(256, Identity());
  for (int k = 0; k < 4; ++k) {
    world[static_cast<std::size_t>(k)] =
        Multiply(Multiply(RotationY(unit(random) * 3), RotationX(unit(random) * 3)),
                 Multiply(Scaling(1 + unit(random) * 0.3f, 1 + unit(random) * 0.3f, 1), Translation(unit(random), unit(random), 0)));
  }
  VertexStateRecord state;
  // The state keeps a pointer into this vector, so world must neither be resized nor go away while
  // vertices are processed.
  state.world = world.data();
  state.view = LookAtLH({0.5f, 1.f, -6.f}, {0, 0, 0}, {0, 1, 0});
  state.projection = PerspectiveFovLH(1.f, 1.3f, 0.1f, 50.f);
  state.ambient = 0xff203040;
  state.material.Diffuse = {0.8f, 0.7f, 0.6f, 0.9f};
  state.material.Ambient = {0.5f, 0.5f, 0.5f, 1};
  state.material.Specular = {0.6f, 0.6f, 0.7f, 1};
  state.material.Emissive = {0.05f, 0, 0.02f, 0};
  for (int i = 0; i < 4; ++i) {
    D3DLIGHT9& light = state.lights[i];
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = {std::fabs(unit(random)), std::fabs(unit(random)), std::fabs(unit(random)), 0};
    // One light without specular colour among others that have it.
    light.Specular = i == 2 ? D3DCOLORVALUE{0, 0, 0, 0} : D3DCOLORVALUE{std::fabs(unit(random)), 0.5f, 0.5f, 0};
    light.Ambient = {0.02f * static_cast<float>(i), 0, 0, 0};
    // Directions are not of unit length, so any scaling of them has to agree in both pipelines
    // too.
    light.Direction = {unit(random), unit(random), unit(random)};
  }
  struct Case {
    DWORD blend;
    bool lighting, normalize, local_viewer, specular, color_vertex;
    int lights;
    float power;
  };
  // The rows cover blending from none to three weights, zero to four lights, specular powers of 0,
  // 0.5 and 16, and one row with lighting off.
  const Case cases[] = {
      {D3DVBF_3WEIGHTS, true, true, true, true, false, 4, 16.f},   {D3DVBF_DISABLE, true, true, true, true, false, 4, 16.f},
      {D3DVBF_1WEIGHTS, true, false, true, true, true, 2, 0.5f},   {D3DVBF_2WEIGHTS, true, true, false, true, true, 3, 0.f},
      {D3DVBF_3WEIGHTS, true, true, true, false, false, 1, 16.f},  {D3DVBF_3WEIGHTS, false, false, false, false, false, 0, 0.f},
      {D3DVBF_2WEIGHTS, true, true, true, true, false, 0, 16.f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "blend " << c.blend << " lights " << c.lights << " power " << c.power);
    state.vertex_blend = c.blend;
    state.lighting = c.lighting;
    state.normalize_normals = c.normalize;
    state.local_viewer = c.local_viewer;
    state.specular_enable = c.specular;
    state.color_vertex = c.color_vertex;
    state.diffuse_source = D3DMCS_COLOR1;
    state.specular_source = D3DMCS_COLOR2;
    state.ambient_source = c.color_vertex ? D3DMCS_COLOR1 : D3DMCS_MATERIAL;
    // Lights are used from the front of the array, so a count of 2 takes the first two set up
    // above.
    state.light_count = c.lights;
    state.material.Power = c.power;
    // Fresh zeroed outputs for each case. The comparison covers whole structs, so bytes that
    // neither pipeline writes must start out equal.
    std::vector<TransformedVertex> fast(vertices.size()), scalar(vertices.size());
    const D3DVIEWPORT9 viewport = {0, 0, 100, 80, 0, 1};
    const auto* bytes = reinterpret_cast<const BYTE*>(vertices.data());
    ProcessVertices(bytes, static_cast<UINT>(vertices.size()), layout, state, viewport, 0, fast.data());
    // The switch is global, so it is on for the second run only and off again before anything can
    // fail and leave the test.
    soft::UseScalarReferencePaths(true);
    ProcessVertices(bytes, static_cast<UINT>(vertices.size()), layout, state, viewport, 0, scalar.data());
    soft::UseScalarReferencePaths(false);
    for (std::size_t i = 0; i < vertices.size(); ++i) {
      // Compares bytes, not values: a NaN matches the same NaN, which == would refuse, while 0 and
      // -0 count as different.
      ASSERT_EQ(0, std::memcmp(&fast[i], &scalar[i], sizeof(TransformedVertex))) << "vertex " << i;
    }
  }
}

}  // namespace
}  // namespace ks::d3d9::test
