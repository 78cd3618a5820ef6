// The OpenGL (HAL) device against the software (REF) device: scenes beyond the
// reference images drawn on both, with hardware and software vertex processing,
// and what only the OpenGL device has (multisampling, its EGL contexts, its
// presentation path).
#include <d3d9.h>
#include <gtest/gtest.h>

#include <com_object.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "d3d9_test_util.h"
#include "d3d9_testing.h"
#include "d3d9_window_bridge.h"

namespace ks::d3d9::test {
namespace {

// Draws the same scenes on the software and OpenGL devices and compares the pixels read back, with
// small tolerances for rounding. Scenes() lists the setups, DrawScene clears, runs one and reads
// the frame, and Close judges two images. Scenes leave render states behind, so the comparison
// tests make new devices for each one. The later tests check features of the OpenGL device, mostly
// through pixels whose colours are known in advance. GlDeviceTest supplies the Direct3D object,
// stops when there is no HAL device and checks for leaked objects.
constexpr float kPi = 3.14159265f;

// Share of pixels whose channels all lie within `max_difference` of the other image's.
::testing::AssertionResult Close(const Image& actual, const Image& expected, int max_difference = 8,
                                 double share = 0.99) {
  // Empty images are refused as well, which also keeps the division below from being by zero.
  if (actual.width != expected.width || actual.height != expected.height || actual.pixels.empty()) {
    return ::testing::AssertionFailure() << "image sizes differ: " << actual.width << "x" << actual.height << " and "
                                         << expected.width << "x" << expected.height;
  }
  std::size_t close = 0;
  int worst = 0;
  for (std::size_t i = 0; i < actual.pixels.size(); ++i) {
    int largest = 0;
    // Shifts 0, 8 and 16 visit blue, green and red; alpha is not compared.
    for (int shift = 0; shift < 24; shift += 8) {
      const int a = static_cast<int>((actual.pixels[i] >> shift) & 0xff);
      const int b = static_cast<int>((expected.pixels[i] >> shift) & 0xff);
      largest = std::max(largest, std::abs(a - b));
    }
    worst = std::max(worst, largest);
    // The worst channel decides, so one bad channel is enough to make a pixel count as different.
    if (largest <= max_difference) ++close;
  }
  // For a 64 by 64 image and a share of 0.99, at least 4056 of the 4096 pixels must be close, so
  // up to 40 may stray.
  const double got = static_cast<double>(close) / static_cast<double>(actual.pixels.size());
  if (got >= share) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << (actual.pixels.size() - close) << " of " << actual.pixels.size()
                                       << " pixels differ by more than " << max_difference << " (worst " << worst << ")";
}

// Uses the capability query as the probe; the capabilities themselves are dropped.
bool HalAvailable(IDirect3D9* d3d) {
  D3DCAPS9 caps;
  return SUCCEEDED(d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps));
}

// Builds windowed parameters. A size of 0 by 0 leaves it to the window's client area, and
// D3DFMT_UNKNOWN as `depth` leaves out the depth buffer.
D3DPRESENT_PARAMETERS Parameters(int width, int height, D3DFORMAT format = D3DFMT_X8R8G8B8,
                                 D3DFORMAT depth = D3DFMT_D24X8) {
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = static_cast<UINT>(width);
  pp.BackBufferHeight = static_cast<UINT>(height);
  pp.BackBufferFormat = format;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.Windowed = TRUE;
  pp.EnableAutoDepthStencil = depth != D3DFMT_UNKNOWN;
  pp.AutoDepthStencilFormat = depth;
  // Presenting does not wait for the display's refresh.
  pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  return pp;
}

class GlDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    live_before_ = com::LiveObjectCount();
    d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(nullptr, d3d_);
    if (!HalAvailable(d3d_)) {
      // A missing device is a failure unless the environment variable says it is expected. Either
      // macro returns from SetUp and keeps the test body from running, but TearDown still runs and
      // releases the object.
      if (std::getenv("KEYSHEAR_EXPECT_NO_HAL") != nullptr) GTEST_SKIP() << "no OpenGL device on this machine";
      FAIL() << "no HAL device: EGL offers no OpenGL 3.3 core context";
    }
  }
  void TearDown() override {
    com::SafeRelease(d3d_);
    EXPECT_EQ(live_before_, com::LiveObjectCount());
  }

  // Makes a device on adapter 0, with `window` as both focus and device window. A failure is
  // recorded without stopping the test and gives null, so callers must check the pointer before
  // using it.
  IDirect3DDevice9* Create(D3DDEVTYPE type, DWORD behavior, const D3DPRESENT_PARAMETERS& parameters,
                           HWND window = nullptr) {
    // CreateDevice writes into its parameters; the copy lets callers reuse one constant set for
    // several devices.
    D3DPRESENT_PARAMETERS pp = parameters;
    pp.hDeviceWindow = window;
    IDirect3DDevice9* device = nullptr;
    EXPECT_EQ(D3D_OK, d3d_->CreateDevice(0, type, window, behavior, &pp, &device));
    return device;
  }

  IDirect3D9* d3d_ = nullptr;
  long live_before_ = 0;
};

// ---------------------------------------------------------------------------
// Scenes drawn on REF and on HAL with both kinds of vertex processing

using Scene = std::function<void(IDirect3DDevice9*)>;

// The order of the members has to follow the layout that kVertexFvf describes: position, normal,
// colour, texture coordinates, 36 bytes in total.
struct Vertex {
  float x, y, z;
  float nx, ny, nz;
  D3DCOLOR diffuse;
  float u, v;
};
constexpr DWORD kVertexFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1;

// A grid of quads in the z = 0 plane facing -z, with per-vertex colours.
void DrawGrid(IDirect3DDevice9* device, int cells, float size, float z = 0.f) {
  // A grid has (cells + 1) squared vertices and two triangles per cell: 16 cells give 289 vertices
  // and 512 triangles. Indices are 16 bits wide, so `cells` may be 255 at most.
  std::vector<Vertex> v;
  std::vector<WORD> idx;
  for (int y = 0; y <= cells; ++y) {
    for (int x = 0; x <= cells; ++x) {
      const float fx = static_cast<float>(x) / static_cast<float>(cells);
      const float fy = static_cast<float>(y) / static_cast<float>(cells);
      // Red grows with x and green with y, while alpha falls from 255 at the left edge to 0 at the
      // right.
      const BYTE r = static_cast<BYTE>(255 * fx);
      const BYTE g = static_cast<BYTE>(255 * fy);
      const BYTE a = static_cast<BYTE>(255 * (1 - fx));
      // Texture coordinates run from 0 to 2, so a texture repeats twice in each direction.
      v.push_back({(fx - 0.5f) * size, (fy - 0.5f) * size, z, 0, 0, -1, D3DCOLOR_ARGB(a, r, g, 160), fx * 2, fy * 2});
    }
  }
  for (int y = 0; y < cells; ++y) {
    for (int x = 0; x < cells; ++x) {
      // `a` is a cell's first corner and `b` the one a row further on. With 4 cells, x = 1 and y =
      // 2, a is 11 and b is 16, giving the triangles 11, 16, 17 and 11, 17, 12.
      const WORD a = static_cast<WORD>(y * (cells + 1) + x);
      const WORD b = static_cast<WORD>(a + cells + 1);
      // Clockwise seen from -z.
      idx.insert(idx.end(), {a, b, static_cast<WORD>(b + 1), a, static_cast<WORD>(b + 1), static_cast<WORD>(a + 1)});
    }
  }
  device->SetFVF(kVertexFvf);
  // The vertices and indices are read from memory during the call, so local vectors are
  // sufficient.
  device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, static_cast<UINT>(v.size()),
                                 static_cast<UINT>(idx.size() / 3), idx.data(), D3DFMT_INDEX16, v.data(),
                                 sizeof(Vertex));
}

// Sets view and projection and leaves the world matrix alone. The aspect ratio of 1 suits the
// square back buffers on which the scenes are drawn.
void LookAtGrid(IDirect3DDevice9* device) {
  const D3DMATRIX view = LookAtLH({0.3f, 0.4f, -2.5f}, {0, 0, 0}, {0, 1, 0});
  const D3DMATRIX projection = PerspectiveFovLH(kPi / 4, 1.f, 0.1f, 100.f);
  device->SetTransform(D3DTS_VIEW, &view);
  device->SetTransform(D3DTS_PROJECTION, &projection);
}

// Returns a managed texture whose reference belongs to the caller, or null if it cannot be
// created. Zero levels requests the full chain: a size of 32 gives six levels, down to 1 by 1.
IDirect3DTexture9* Gradient(IDirect3DDevice9* device, UINT size) {
  IDirect3DTexture9* texture = nullptr;
  if (FAILED(device->CreateTexture(size, size, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr))) {
    return nullptr;
  }
  // Each level is painted from the formula instead of being filtered from the one above, so
  // sampling the wrong level tends to show in the picture.
  for (UINT level = 0; level < texture->GetLevelCount(); ++level) {
    D3DSURFACE_DESC desc;
    texture->GetLevelDesc(level, &desc);
    D3DLOCKED_RECT locked;
    texture->LockRect(level, &locked, nullptr, 0);
    for (UINT y = 0; y < desc.Height; ++y) {
      // The pitch is in bytes and may be larger than a row of texels, so rows are found through
      // it.
      auto* row = reinterpret_cast<std::uint32_t*>(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch);
      for (UINT x = 0; x < desc.Width; ++x) {
        const std::uint32_t checker = ((x / 4 + y / 4) % 2) ? 0xff : 0x60;
        // Alpha rises from left to right and green from top to bottom, red is a checkerboard of
        // 4-texel squares, and blue is constant. In a row of 32, texel 16 gets alpha 16 * 255 / 32
        // = 127.
        row[x] = (((x * 255 / desc.Width) & 0xff) << 24) | (checker << 16) | (((y * 255) / desc.Height) << 8) | 0x40;
      }
    }
    texture->UnlockRect(level);
  }
  return texture;
}

// Fills in one light and switches it on. The values for range, attenuation and cone are shared by
// all callers; a directional light makes no use of them, and the cone angles matter to spot lights
// alone.
void Light(IDirect3DDevice9* device, DWORD index, D3DLIGHTTYPE type, D3DVECTOR position, D3DVECTOR direction,
           D3DCOLORVALUE color) {
  D3DLIGHT9 light{};
  light.Type = type;
  light.Diffuse = color;
  light.Specular = {1, 1, 1, 0};
  light.Ambient = {0.05f, 0.05f, 0.1f, 0};
  light.Position = position;
  light.Direction = direction;
  light.Range = 6.f;
  light.Falloff = 2.f;
  // With these three factors the light at distance 1 is scaled by 1 / (1 + 0.6 + 0.4) = 0.5.
  light.Attenuation0 = 1.f;
  light.Attenuation1 = 0.6f;
  light.Attenuation2 = 0.4f;
  light.Theta = 0.3f;
  light.Phi = 0.9f;
  device->SetLight(index, &light);
  device->LightEnable(index, TRUE);
}

void PointAndSpotLights(IDirect3DDevice9* device) {
  LookAtGrid(device);
  device->SetRenderState(D3DRS_LIGHTING, TRUE);
  // Specular highlights are off by default, so the materials' specular colour would have no effect
  // without this.
  device->SetRenderState(D3DRS_SPECULARENABLE, TRUE);
  device->SetRenderState(D3DRS_NORMALIZENORMALS, TRUE);
  device->SetRenderState(D3DRS_AMBIENT, 0x00101010);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  Light(device, 0, D3DLIGHT_POINT, {-0.4f, 0.3f, -0.8f}, {0, 0, 1}, {0.7f, 0.4f, 0.2f, 0});
  Light(device, 1, D3DLIGHT_SPOT, {0.5f, -0.2f, -1.2f}, {-0.2f, 0.1f, 1}, {0.2f, 0.4f, 0.9f, 0});
  // Index 5 leaves a gap after 1: enabled lights need not have consecutive numbers, and both
  // devices must cope with that.
  Light(device, 5, D3DLIGHT_DIRECTIONAL, {0, 0, 0}, {0.3f, -0.3f, 1}, {0.2f, 0.2f, 0.2f, 0});
  D3DMATERIAL9 material{};
  material.Diffuse = {0.8f, 0.8f, 0.8f, 1};
  material.Ambient = {1, 1, 1, 1};
  material.Specular = {0.5f, 0.5f, 0.5f, 1};
  material.Emissive = {0.02f, 0, 0.04f, 0};
  material.Power = 12.f;
  device->SetMaterial(&material);
  // Diffuse from the vertex colours, ambient from the material.
  device->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
  DrawGrid(device, 16, 2.f);
  // Once more to the right with an infinite viewer and material colours only.
  D3DMATRIX world = Translation(0.6f, 0.f, 0.5f);
  device->SetTransform(D3DTS_WORLD, &world);
  device->SetRenderState(D3DRS_LOCALVIEWER, FALSE);
  // Takes precedence over the diffuse source set above, so the vertex colours no longer reach the
  // lighting.
  device->SetRenderState(D3DRS_COLORVERTEX, FALSE);
  DrawGrid(device, 8, 1.f);
}

void FlatShadedGrid(IDirect3DDevice9* device) {
  LookAtGrid(device);
  device->SetRenderState(D3DRS_LIGHTING, FALSE);
  // Direct3D takes a flat colour from the first vertex of a triangle, while OpenGL by default
  // takes the last. Both triangles of a cell start at the same corner, so a cell should come out
  // in one colour.
  device->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
  DrawGrid(device, 6, 2.f);
}

// Textured with the stage set up by `setup`, over a background it may blend with.
Scene StageScene(std::function<void(IDirect3DDevice9*)> setup) {
  // `setup` is captured by value because the returned scene outlives this call.
  return [setup](IDirect3DDevice9* device) {
    LookAtGrid(device);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    // Created inside the scene because a texture belongs to the device being drawn on.
    IDirect3DTexture9* texture = Gradient(device, 32);
    device->SetTexture(0, texture);
    device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
    DrawGrid(device, 4, 3.f, 0.5f);  // the background
    // Runs after the background is drawn, so its stage and blend states affect the front grid
    // alone.
    setup(device);
    DrawGrid(device, 8, 2.f);
    // The device holds a reference to a bound texture; unbinding it lets the Release below be the
    // last one.
    device->SetTexture(0, nullptr);
    texture->Release();
  };
}

// Configures stage 0 only. Stage 1 is disabled by default, so what stage 0 yields is the final
// texture colour.
void SetStage(IDirect3DDevice9* device, D3DTEXTUREOP color_op, DWORD arg1, DWORD arg2, D3DTEXTUREOP alpha_op,
              DWORD alpha_arg1 = D3DTA_TEXTURE, DWORD alpha_arg2 = D3DTA_DIFFUSE) {
  device->SetTextureStageState(0, D3DTSS_COLOROP, color_op);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, arg1);
  device->SetTextureStageState(0, D3DTSS_COLORARG2, arg2);
  device->SetTextureStageState(0, D3DTSS_ALPHAOP, alpha_op);
  device->SetTextureStageState(0, D3DTSS_ALPHAARG1, alpha_arg1);
  device->SetTextureStageState(0, D3DTSS_ALPHAARG2, alpha_arg2);
}

// Two overlapping grids; the front one is drawn with the depth function given.
Scene DepthScene(D3DCMPFUNC func) {
  // The comparison is captured by value, since the scene runs after DepthScene has returned.
  return [func](IDirect3DDevice9* device) {
    LookAtGrid(device);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    // Drawn with the default depth function, so it fills the depth buffer whichever function is
    // being tested.
    DrawGrid(device, 4, 2.f, 0.f);
    device->SetRenderState(D3DRS_ZFUNC, func);
    // The turn about y makes the second grid cut through the first: part of it lies nearer and
    // part farther, so "less" and "greater" keep opposite sides of the cut.
    const D3DMATRIX tilt = Multiply(RotationY(0.7f), Translation(0.2f, 0.1f, 0.f));
    device->SetTransform(D3DTS_WORLD, &tilt);
    // One constant colour for the second grid, which makes it easy to tell from the vertex colours
    // of the first.
    device->SetRenderState(D3DRS_TEXTUREFACTOR, 0xff30c060);
    SetStage(device, D3DTOP_SELECTARG1, D3DTA_TFACTOR, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TFACTOR);
    DrawGrid(device, 4, 2.f, 0.f);
  };
}

// Skinned with indices in a D3DCOLOR from a vertex declaration, picking
// matrices all over the palette.
void ColorIndexedPalette(IDirect3DDevice9* device) {
  // The member offsets 0, 12, 24 and 28 must agree with the declaration below; a vertex takes 40
  // bytes.
  struct SkinVertex {
    float x, y, z;
    float w[3];
    D3DCOLOR indices;
    float nx, ny, nz;
  };
  const D3DVERTEXELEMENT9 elements[] = {
      {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
      {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_BLENDWEIGHT, 0},
      {0, 24, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_BLENDINDICES, 0},
      {0, 28, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
      D3DDECL_END()};
  IDirect3DVertexDeclaration9* declaration = nullptr;
  // On failure the assertion leaves this function alone, so nothing is drawn and the caller
  // carries on.
  ASSERT_EQ(D3D_OK, device->CreateVertexDeclaration(elements, &declaration));
  std::vector<SkinVertex> v;
  std::vector<WORD> idx;
  const int segments = 40;
  for (int i = 0; i <= segments; ++i) {
    const float t = static_cast<float>(i) / segments;
    for (float y : {-0.3f, 0.3f}) {
      SkinVertex s{};
      s.x = -1.f + 2.f * t;
      s.y = y;
      // Three weights are stored and the fourth is what is missing to 1. At t = 0 they are 0.5, 0,
      // 0.2 and so 0.3; at t = 1 they are 0, 0.3, 0.2 and so 0.5.
      s.w[0] = 0.5f * (1 - t);
      s.w[1] = 0.3f * t;
      s.w[2] = 0.2f;
      // Four different palette slots per column, all 256 used along the strip.
      const DWORD base = static_cast<DWORD>(i * 6);
      // The colour serves as four packed bytes, one matrix index in each. Column 10 has base 60
      // and so packs 60, 61, 62 and 63.
      s.indices = D3DCOLOR_ARGB(base % 256, (base + 1) % 256, (base + 2) % 256, (base + 3) % 256);
      s.nz = -1.f;
      v.push_back(s);
    }
  }
  for (int i = 0; i < segments; ++i) {
    const WORD a = static_cast<WORD>(2 * i);
    // A column adds two vertices, the lower one first. For i = 3, a is 6 and the triangles are 6,
    // 7, 9 and 6, 9, 8.
    idx.insert(idx.end(), {a, static_cast<WORD>(a + 1), static_cast<WORD>(a + 3), a, static_cast<WORD>(a + 3),
                           static_cast<WORD>(a + 2)});
  }
  for (int m = 0; m < 256; ++m) {
    const float a = static_cast<float>(m) * 0.05f;
    // The rotation and shift vary with the index, so fetching a wrong matrix displaces the strip.
    const D3DMATRIX bone = Multiply(RotationZ(0.3f * std::sin(a)), Translation(0.f, 0.2f * std::cos(a * 1.3f), 0.f));
    device->SetTransform(D3DTS_WORLDMATRIX(m), &bone);
  }
  LookAtGrid(device);
  device->SetRenderState(D3DRS_LIGHTING, TRUE);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  Light(device, 0, D3DLIGHT_DIRECTIONAL, {0, 0, 0}, {0.2f, -0.4f, 1}, {0.8f, 0.7f, 0.6f, 0});
  D3DMATERIAL9 material{};
  material.Diffuse = {0.9f, 0.8f, 0.4f, 1};
  material.Ambient = {0.2f, 0.2f, 0.2f, 1};
  device->SetMaterial(&material);
  // Without this state the indices in the vertices would be ignored, and the first four world
  // matrices would be used throughout.
  device->SetRenderState(D3DRS_INDEXEDVERTEXBLENDENABLE, TRUE);
  // "3 weights" means four matrices per vertex, the last one weighted by the remainder.
  device->SetRenderState(D3DRS_VERTEXBLEND, D3DVBF_3WEIGHTS);
  device->SetVertexDeclaration(declaration);
  device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, static_cast<UINT>(v.size()), static_cast<UINT>(idx.size() / 3),
                                 idx.data(), D3DFMT_INDEX16, v.data(), sizeof(SkinVertex));
  // Takes the declaration off the device before the local reference is given up.
  device->SetVertexDeclaration(nullptr);
  declaration->Release();
}

// A sub-viewport with its own depth range, and a scissor rectangle.
void ViewportAndScissor(IDirect3DDevice9* device) {
  LookAtGrid(device);
  device->SetRenderState(D3DRS_LIGHTING, FALSE);
  // Covers columns 8 to 47 and rows 12 to 41, and squeezes depth into 0.25 to 0.75.
  const D3DVIEWPORT9 viewport = {8, 12, 40, 30, 0.25f, 0.75f};
  device->SetViewport(&viewport);
  DrawGrid(device, 4, 2.f);
  // Right and bottom are exclusive: columns 20 to 59 and rows 0 to 29 may be written.
  const RECT scissor = {20, 0, 60, 30};
  device->SetScissorRect(&scissor);
  // The rectangle takes effect only while this state is on; setting it alone clips nothing.
  device->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
  const D3DVIEWPORT9 full = {0, 0, 64, 64, 0.f, 1.f};
  device->SetViewport(&full);
  // Lets the second grid overwrite the first regardless of depth, so its outline is decided by the
  // scissor rectangle and its own shape.
  device->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
  const D3DMATRIX spin = RotationZ(0.4f);
  device->SetTransform(D3DTS_WORLD, &spin);
  DrawGrid(device, 3, 1.5f);
}

// Vertices at infinity or NaN in a few triangles of a grid: those triangles are
// dropped, the rest are drawn.
void NonFiniteVertices(IDirect3DDevice9* device) {
  LookAtGrid(device);
  device->SetRenderState(D3DRS_LIGHTING, FALSE);
  std::vector<Vertex> v;
  std::vector<WORD> idx;
  const int cells = 6;
  for (int y = 0; y <= cells; ++y) {
    for (int x = 0; x <= cells; ++x) {
      const float fx = static_cast<float>(x) / cells;
      const float fy = static_cast<float>(y) / cells;
      v.push_back({(fx - 0.5f) * 2.f, (fy - 0.5f) * 2.f, 0, 0, 0, -1, D3DCOLOR_XRGB(200, static_cast<BYTE>(200 * fy), 90),
                   0, 0});
    }
  }
  // A row has 7 vertices, so 8, 24 and 40 are the inner points (1, 1), (3, 3) and (5, 5). Six
  // triangles meet at each and none is shared between them, so 18 of the 72 triangles should
  // vanish.
  v[8].x = std::numeric_limits<float>::infinity();
  v[24].y = std::numeric_limits<float>::quiet_NaN();
  v[40].z = -std::numeric_limits<float>::infinity();
  for (int y = 0; y < cells; ++y) {
    for (int x = 0; x < cells; ++x) {
      const WORD a = static_cast<WORD>(y * (cells + 1) + x);
      const WORD b = static_cast<WORD>(a + cells + 1);
      idx.insert(idx.end(), {a, b, static_cast<WORD>(b + 1), a, static_cast<WORD>(b + 1), static_cast<WORD>(a + 1)});
    }
  }
  device->SetFVF(kVertexFvf);
  device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, static_cast<UINT>(v.size()),
                                 static_cast<UINT>(idx.size() / 3), idx.data(), D3DFMT_INDEX16, v.data(),
                                 sizeof(Vertex));
}

// The name goes into the failure trace.
struct SceneCase {
  const char* name;
  Scene scene;
};

const std::vector<SceneCase>& Scenes() {
  // Built on the first call and then shared, so addresses of elements stay fixed; the scene test
  // relies on that to number its image files.
  static const std::vector<SceneCase> scenes = {
      {"point and spot lights", PointAndSpotLights},
      {"flat shading", FlatShadedGrid},
      {"stage: modulate 2x, add alpha",
       StageScene([](IDirect3DDevice9* d) { SetStage(d, D3DTOP_MODULATE2X, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_ADD); })},
      {"stage: select texture complement, alpha replicate",
       StageScene([](IDirect3DDevice9* d) {
         // The colour is the inverted texture colour. Alpha selects the second argument, so the
         // texture argument before it has no effect.
         SetStage(d, D3DTOP_SELECTARG1, D3DTA_TEXTURE | D3DTA_COMPLEMENT, D3DTA_DIFFUSE, D3DTOP_SELECTARG2,
                  D3DTA_TEXTURE, D3DTA_DIFFUSE | D3DTA_ALPHAREPLICATE);
       })},
      {"stage: blend by texture alpha with texture factor",
       StageScene([](IDirect3DDevice9* d) {
         // The alpha of 0x80 is used by the alpha stage: subtracting it leaves 0 wherever the
         // texture's alpha is lower.
         d->SetRenderState(D3DRS_TEXTUREFACTOR, 0x80204080);
         SetStage(d, D3DTOP_BLENDTEXTUREALPHA, D3DTA_TFACTOR, D3DTA_DIFFUSE, D3DTOP_SUBTRACT, D3DTA_TEXTURE,
                  D3DTA_TFACTOR);
       })},
      {"alpha test",
       StageScene([](IDirect3DDevice9* d) {
         d->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
         d->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
         // Pixels with alpha 112 or less are dropped. Texture alpha rises across a repeat while
         // vertex alpha falls, so their product leaves a patterned cut-out.
         d->SetRenderState(D3DRS_ALPHAREF, 0x70);
         SetStage(d, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_MODULATE);
       })},
      {"alpha blending and colour mask",
       StageScene([](IDirect3DDevice9* d) {
         d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
         d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
         d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
         // Blue is not written, so it keeps the value of the background under the front grid.
         d->SetRenderState(D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_GREEN);
         d->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
       })},
      {"depth less", DepthScene(D3DCMP_LESS)},
      {"depth greater", DepthScene(D3DCMP_GREATER)},
      {"depth equal", DepthScene(D3DCMP_EQUAL)},
      {"depth never", DepthScene(D3DCMP_NEVER)},
      {"indexed blending with D3DCOLOR indices", ColorIndexedPalette},
      {"viewport and scissor", ViewportAndScissor},
      {"non-finite vertices", NonFiniteVertices},
  };
  return scenes;
}

// Clears colour and depth, runs the scene between BeginScene and EndScene and returns the frame.
// It does not restore states, so a second scene on the same device would inherit those of the
// first.
Image DrawScene(IDirect3DDevice9* device, const Scene& scene) {
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff183050, 1.f, 0);
  device->BeginScene();
  scene(device);
  device->EndScene();
  return ReadBack(device);
}

TEST_F(GlDeviceTest, ScenesMatchTheSoftwareDeviceWithBothKindsOfVertexProcessing) {
  const D3DPRESENT_PARAMETERS pp = Parameters(64, 64);
  for (const SceneCase& c : Scenes()) {
    SCOPED_TRACE(c.name);
    IDirect3DDevice9* ref = Create(D3DDEVTYPE_REF, D3DCREATE_HARDWARE_VERTEXPROCESSING, pp);
    IDirect3DDevice9* hardware = Create(D3DDEVTYPE_HAL, D3DCREATE_HARDWARE_VERTEXPROCESSING, pp);
    // Switching to software vertex processing at run time needs a device created as mixed, hence
    // the third device.
    IDirect3DDevice9* mixed = Create(D3DDEVTYPE_HAL, D3DCREATE_MIXED_VERTEXPROCESSING, pp);
    ASSERT_TRUE(ref != nullptr && hardware != nullptr && mixed != nullptr);
    ASSERT_EQ(D3D_OK, mixed->SetSoftwareVertexProcessing(TRUE));
    // The same scene object runs three times; what it creates, it creates on the device passed in.
    const Image expected = DrawScene(ref, c.scene);
    const Image by_shaders = DrawScene(hardware, c.scene);
    const Image by_cpu = DrawScene(mixed, c.scene);
    EXPECT_TRUE(Close(by_shaders, expected)) << "hardware vertex processing";
    EXPECT_TRUE(Close(by_cpu, expected)) << "software vertex processing";
    // Both images come from the same OpenGL rasteriser and differ in who transformed the vertices,
    // so the limits are tighter: 4 per channel, and at most 20 of 4096 pixels beyond that.
    EXPECT_TRUE(Close(by_shaders, by_cpu, 4, 0.995)) << "hardware against software vertex processing";
    if (std::getenv("KEYSHEAR_KEEP_IMAGES") != nullptr) {
      // The distance of this case from the start of the list gives the number in the file name.
      const std::string stem = std::string(KEYSHEAR_BINARY_DIR) + "/gl_" + std::to_string(&c - Scenes().data());
      WritePng(stem + "_ref.png", expected);
      WritePng(stem + "_hw.png", by_shaders);
      WritePng(stem + "_sw.png", by_cpu);
    }
    ref->Release();
    hardware->Release();
    mixed->Release();
  }
}

// ---------------------------------------------------------------------------
// Ordered dithering into 16-bit back buffers

// A pre-transformed quad over the whole back buffer whose colour runs from
// `left` to `right`, optionally drawn as its wireframe.
Image DrawColourRamp(IDirect3DDevice9* device, bool dither, D3DCOLOR left, D3DCOLOR right, bool wireframe = false,
                     bool blend = false) {
  // The size comes from the back buffer itself, so the quad covers it whatever parameters the
  // device was made with. GetBackBuffer adds a reference, which is released once the description
  // is copied.
  D3DSURFACE_DESC desc{};
  IDirect3DSurface9* back = nullptr;
  device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
  back->GetDesc(&desc);
  back->Release();
  struct RampVertex {
    float x, y, z, rhw;
    D3DCOLOR color;
  };
  const float w = static_cast<float>(desc.Width);
  const float h = static_cast<float>(desc.Height);
  // Positions are in pixels with a reciprocal w of 1, so they bypass the transforms. Colour
  // depends on x alone: the left corners have one colour and the right corners the other.
  const RampVertex quad[6] = {{0, 0, 0.5f, 1, left}, {w, 0, 0.5f, 1, right}, {0, h, 0.5f, 1, left},
                              {w, 0, 0.5f, 1, right}, {w, h, 0.5f, 1, right}, {0, h, 0.5f, 1, left}};
  device->SetRenderState(D3DRS_LIGHTING, FALSE);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  // Callers use one device repeatedly with different options, so each option is written in its off
  // state too.
  device->SetRenderState(D3DRS_DITHERENABLE, dither ? TRUE : FALSE);
  device->SetRenderState(D3DRS_FILLMODE, wireframe ? D3DFILL_WIREFRAME : D3DFILL_SOLID);
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, blend ? TRUE : FALSE);
  device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  // No texture is bound, so alpha has to come from the vertex colour for blending to use it.
  device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
  // Blending needs something visible beneath it, so the clear colour is then not black.
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, blend ? 0xff6080a0 : 0xff000000, 1.f, 0);
  device->BeginScene();
  EXPECT_EQ(D3D_OK, device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, quad, sizeof(RampVertex)));
  device->EndScene();
  return ReadBack(device);
}

// Counts pixels that are not identical, alpha included. Images of different sizes start from the
// larger pixel count, so they cannot pass as equal.
std::size_t DifferingPixels(const Image& a, const Image& b) {
  std::size_t n = a.pixels.size() == b.pixels.size() ? 0 : std::max(a.pixels.size(), b.pixels.size());
  for (std::size_t i = 0; i < std::min(a.pixels.size(), b.pixels.size()); ++i) n += a.pixels[i] != b.pixels[i];
  return n;
}

TEST_F(GlDeviceTest, DitheringMatchesTheSoftwareDeviceInEvery16BitFormat) {
  D3DCAPS9 caps{};
  ASSERT_EQ(D3D_OK, d3d_->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps));
  EXPECT_NE(0u, caps.RasterCaps & D3DPRASTERCAPS_DITHER);
  // The last format has 8 bits per channel and serves as the control: both devices must agree
  // there too.
  for (D3DFORMAT format : {D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5, D3DFMT_X8R8G8B8}) {
    SCOPED_TRACE(format);
    const D3DPRESENT_PARAMETERS pp = Parameters(64, 16, format);
    IDirect3DDevice9* ref = Create(D3DDEVTYPE_REF, D3DCREATE_HARDWARE_VERTEXPROCESSING, pp);
    IDirect3DDevice9* hal = Create(D3DDEVTYPE_HAL, D3DCREATE_HARDWARE_VERTEXPROCESSING, pp);
    ASSERT_TRUE(ref != nullptr && hal != nullptr);
    // One colour between two levels of every channel: no interpolation can
    // differ, so the pattern must be the software device's exactly.
    for (D3DCOLOR colour : {0xff2a2d33u, 0xff0406fdu, 0xfffbfa07u}) {
      SCOPED_TRACE(colour);
      // Left and right are the same colour, so the ramp is flat.
      const Image expected = DrawColourRamp(ref, true, colour, colour);
      const Image actual = DrawColourRamp(hal, true, colour, colour);
      ASSERT_EQ(64u * 16u, actual.pixels.size());
      EXPECT_EQ(0u, DifferingPixels(actual, expected));
      if (format != D3DFMT_X8R8G8B8) {
        // Guards against an empty success: if dithering did nothing on either device, the images
        // would match as well. The 8-bit format is exempt because it has nothing to dither.
        EXPECT_NE(0u, DifferingPixels(actual, DrawColourRamp(hal, false, colour, colour)));
      }
    }
    // Translucent over the cleared colour: the blended colour is the one
    // dithered. Where the two devices' blends round alike the images are the
    // same; at alpha 0x80 OpenGL's blend lands one below the software device's
    // in some channels, which moves a pixel by at most one level.
    struct Blended {
      // `exact` marks colours for which both blends round alike and the images must be identical.
      D3DCOLOR colour;
      bool exact;
    };
    for (const Blended& b : {Blended{0x40f0e0d0u, true}, Blended{0x802a2d33u, false}}) {
      SCOPED_TRACE(b.colour);
      const Image expected = DrawColourRamp(ref, true, b.colour, b.colour, false, true);
      const Image actual = DrawColourRamp(hal, true, b.colour, b.colour, false, true);
      // A share of 1.0 means no pixel may be more than 9 off, which is one step of a 5-bit channel
      // (about 255 / 31) when widened to 8 bits.
      EXPECT_TRUE(Close(actual, expected, 9, 1.0));
      if (b.exact) {
        EXPECT_EQ(0u, DifferingPixels(actual, expected));
      }
    }
    // A gradient, filled and as lines: a colour a hair apart may land on the
    // neighbouring level (8 or 9 apart in 8 bits) where it lies on a threshold.
    for (bool wireframe : {false, true}) {
      SCOPED_TRACE(wireframe ? "wireframe" : "solid");
      // Red rises while green falls, so the thresholds of the two channels are crossed in
      // different places; blue stays constant.
      const Image expected = DrawColourRamp(ref, true, 0xff00ff44, 0xffff0044, wireframe);
      const Image actual = DrawColourRamp(hal, true, 0xff00ff44, 0xffff0044, wireframe);
      EXPECT_TRUE(Close(actual, expected, 9, 0.99));
      // The limit is 1024 / 10 = 102 in whole numbers, so at most 101 pixels may differ at all,
      // even by a single step.
      EXPECT_LT(DifferingPixels(actual, expected), actual.pixels.size() / 10);
    }
    ref->Release();
    hal->Release();
  }
}

TEST_F(GlDeviceTest, DitheredScenesMatchTheSoftwareDevice) {
  const D3DPRESENT_PARAMETERS pp = Parameters(64, 64, D3DFMT_R5G6B5);
  for (const SceneCase& c : Scenes()) {
    SCOPED_TRACE(c.name);
    IDirect3DDevice9* ref = Create(D3DDEVTYPE_REF, D3DCREATE_HARDWARE_VERTEXPROCESSING, pp);
    IDirect3DDevice9* hal = Create(D3DDEVTYPE_HAL, D3DCREATE_HARDWARE_VERTEXPROCESSING, pp);
    ASSERT_TRUE(ref != nullptr && hal != nullptr);
    // Dithering is switched on before the scene sets its own states. The reference to `c` is good
    // because the wrapper is used within this iteration.
    const Scene dithered = [&c](IDirect3DDevice9* d) {
      d->SetRenderState(D3DRS_DITHERENABLE, TRUE);
      c.scene(d);
    };
    // Looser than the 32-bit comparison: 9 is one 5-bit step, and a share of 0.98 lets 81 of 4096
    // pixels stray further.
    EXPECT_TRUE(Close(DrawScene(hal, dithered), DrawScene(ref, dithered), 9, 0.98));
    ref->Release();
    hal->Release();
  }
}

// ---------------------------------------------------------------------------
// What the OpenGL device states about itself, and that it holds

TEST_F(GlDeviceTest, CapabilitiesStateHardwareVertexProcessingAndTheFullPalette) {
  D3DCAPS9 caps{};
  ASSERT_EQ(D3D_OK, d3d_->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps));
  EXPECT_EQ(D3DDEVTYPE_HAL, caps.DeviceType);
  EXPECT_NE(0u, caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT);
  EXPECT_EQ(4u, caps.MaxVertexBlendMatrices);
  // At least 3, the smallest index that makes four matrices addressable for one vertex.
  EXPECT_LE(3u, caps.MaxVertexBlendMatrixIndex);
  EXPECT_EQ(16u, caps.MaxAnisotropy);
  EXPECT_NE(0u, caps.TextureFilterCaps & D3DPTFILTERCAPS_MINFANISOTROPIC);
  D3DADAPTER_IDENTIFIER9 identifier{};
  ASSERT_EQ(D3D_OK, d3d_->GetAdapterIdentifier(0, 0, &identifier));
  D3DDISPLAYMODE mode{};
  ASSERT_EQ(D3D_OK, d3d_->GetAdapterDisplayMode(0, &mode));
  // Every texture format the application tries is sampled.
  for (D3DFORMAT format : {D3DFMT_DXT1, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_DXT3,
                           D3DFMT_A8R8G8B8, D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4}) {
    // Texture support is asked relative to a display format, so the desktop's current one is
    // passed.
    EXPECT_EQ(D3D_OK, d3d_->CheckDeviceFormat(0, D3DDEVTYPE_HAL, mode.Format, 0, D3DRTYPE_TEXTURE, format)) << format;
  }
}

// Each depth format the device accepts really tests depth: a far quad drawn
// after a near one stays hidden.
TEST_F(GlDeviceTest, EveryDepthFormatItAcceptsTestsDepth) {
  D3DDISPLAYMODE mode{};
  d3d_->GetAdapterDisplayMode(0, &mode);
  // Formats the device refuses are skipped; the count makes the test fail if that happened to all
  // of them.
  int accepted = 0;
  for (D3DFORMAT depth : {D3DFMT_D16, D3DFMT_D24X8, D3DFMT_D32, D3DFMT_D24S8, D3DFMT_D15S1}) {
    if (FAILED(d3d_->CheckDepthStencilMatch(0, D3DDEVTYPE_HAL, mode.Format, D3DFMT_X8R8G8B8, depth))) continue;
    ++accepted;
    SCOPED_TRACE(depth);
    IDirect3DDevice9* device = Create(D3DDEVTYPE_HAL, D3DCREATE_HARDWARE_VERTEXPROCESSING, Parameters(32, 32,
                                                                                                  D3DFMT_X8R8G8B8, depth));
    ASSERT_NE(nullptr, device);
    struct V {
      float x, y, z, rhw;
      D3DCOLOR c;
    };
    const V near_quad[4] = {{0, 0, 0.3f, 1, 0xffff0000}, {32, 0, 0.3f, 1, 0xffff0000}, {0, 32, 0.3f, 1, 0xffff0000},
                            {32, 32, 0.3f, 1, 0xffff0000}};
    V far_quad[4];
    // The quads are 0.01 apart in depth, roughly 655 steps of a 16-bit buffer, so the coarsest
    // formats can separate them too.
    for (int i = 0; i < 4; ++i) far_quad[i] = {near_quad[i].x, near_quad[i].y, 0.31f, 1, 0xff00ff00};
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    device->BeginScene();
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, near_quad, sizeof(V));
    // The farther quad comes last and covers the same area, so without a depth test it would turn
    // the picture green.
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, far_quad, sizeof(V));
    device->EndScene();
    // Index 16 * 32 + 16 is the pixel in row 16 and column 16, the middle of the image.
    EXPECT_EQ(0xffff0000u, ReadBack(device).pixels[16 * 32 + 16]);
    device->Release();
  }
  EXPECT_GE(accepted, 1);
}

// Multisample types are offered only where the device resolves exactly that
// many samples: a diagonal edge then shows intermediate shades.
TEST_F(GlDeviceTest, OfferedMultisampleTypesResolveAntialiasedEdges) {
  int offered = 0;
  for (int samples = 2; samples <= 16; ++samples) {
    // For these types the enumerator's value equals the number of samples.
    const auto type = static_cast<D3DMULTISAMPLE_TYPE>(samples);
    DWORD quality = 0;
    if (FAILED(d3d_->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, TRUE, type, &quality))) continue;
    ++offered;
    // One quality level means that level 0, which the parameters below leave in place, is the one
    // to use.
    EXPECT_EQ(1u, quality);
    D3DPRESENT_PARAMETERS pp = Parameters(32, 32);
    pp.MultiSampleType = type;
    IDirect3DDevice9* device = Create(D3DDEVTYPE_HAL, D3DCREATE_HARDWARE_VERTEXPROCESSING, pp);
    ASSERT_NE(nullptr, device);
    struct V {
      float x, y, z, rhw;
      D3DCOLOR c;
    };
    // The edge from (32, 0) to (0, 29) is not at 45 degrees, so it cuts pixels at varying places
    // and gives varying coverage.
    const V triangle[3] = {{0, 0, 0.5f, 1, 0xffffffff}, {32, 0, 0.5f, 1, 0xffffffff}, {0, 29, 0.5f, 1, 0xffffffff}};
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff000000, 1.f, 0);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    device->BeginScene();
    device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, triangle, sizeof(V));
    device->EndScene();
    int between = 0;
    // White on black makes one channel enough. A blue value that is neither 0 nor 255 is a blended
    // edge pixel, and without multisampling there would be none.
    for (std::uint32_t p : ReadBack(device).pixels) between += (p & 0xff) != 0 && (p & 0xff) != 0xff;
    EXPECT_GT(between, 10) << samples << " samples";
    device->Release();
  }
  DWORD quality = 0;
  if (offered > 0) {
    EXPECT_EQ(D3D_OK, d3d_->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, TRUE,
                                                       D3DMULTISAMPLE_NONMASKABLE, &quality));
    // The nonmaskable type has as many quality levels as there are sample counts offered: with 2,
    // 4 and 8 samples on offer it would be 3. With none on offer, this check is left out.
    EXPECT_EQ(static_cast<DWORD>(offered), quality);
  }
}

// Two devices each keep their own context: drawing alternately into both, and
// releasing one, leaves the other's frame intact.
TEST_F(GlDeviceTest, TwoDevicesKeepTheirOwnFrames) {
  // The sizes differ, so a frame read from the wrong device would show in its width.
  IDirect3DDevice9* a = Create(D3DDEVTYPE_HAL, D3DCREATE_HARDWARE_VERTEXPROCESSING, Parameters(16, 16));
  IDirect3DDevice9* b = Create(D3DDEVTYPE_HAL, D3DCREATE_HARDWARE_VERTEXPROCESSING, Parameters(24, 8));
  ASSERT_TRUE(a != nullptr && b != nullptr);
  // The colour changes with the round, so a frame left over from the round before is noticed.
  for (int round = 0; round < 3; ++round) {
    a->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff102030 + static_cast<DWORD>(round), 1.f, 0);
    b->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff405060 + static_cast<DWORD>(round), 1.f, 0);
    // Reads from `a` after `b` was the last one drawn to, which requires going back to the first
    // context.
    EXPECT_EQ(0xff102030u + static_cast<DWORD>(round), ReadBack(a).pixels[5]);
    EXPECT_EQ(0xff405060u + static_cast<DWORD>(round), ReadBack(b).pixels[100]);
  }
  a->Release();
  const Image image = ReadBack(b);
  EXPECT_EQ(24, image.width);
  // The last round added 2 to 0xff405060, and `b` must still show it after the other device is
  // gone.
  EXPECT_EQ(0xff405062u, image.pixels[7]);
  b->Release();
}

// A texture changed after it was drawn is drawn with its new texels; Reset gives
// a back buffer of the new size.
TEST_F(GlDeviceTest, ChangedTexturesAndResetBackBuffers) {
  IDirect3DDevice9* device = Create(D3DDEVTYPE_HAL, D3DCREATE_HARDWARE_VERTEXPROCESSING, Parameters(16, 16));
  ASSERT_NE(nullptr, device);
  IDirect3DTexture9* texture = nullptr;
  // The managed pool keeps its contents over a Reset, which lets the same texture be drawn again
  // afterwards.
  ASSERT_EQ(D3D_OK, device->CreateTexture(2, 2, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr));
  auto fill = [&](D3DCOLOR color) {
    D3DLOCKED_RECT locked;
    ASSERT_EQ(D3D_OK, texture->LockRect(0, &locked, nullptr, 0));
    for (int y = 0; y < 2; ++y) {
      auto* row = reinterpret_cast<D3DCOLOR*>(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch);
      // Both texels of a row get the same colour, so filtering cannot influence the pixels checked
      // below.
      row[0] = row[1] = color;
    }
    texture->UnlockRect(0);
  };
  struct V {
    float x, y, z, rhw, u, v;
  };
  auto draw = [&](int size) {
    const float s = static_cast<float>(size);
    const V quad[4] = {{0, 0, 0.5f, 1, 0, 0}, {s, 0, 0.5f, 1, 1, 0}, {0, s, 0.5f, 1, 0, 1}, {s, s, 0.5f, 1, 1, 1}};
    // The states are set on each draw because Reset returns them to their defaults.
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetTexture(0, texture);
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
    device->BeginScene();
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V));
    device->EndScene();
    device->SetTexture(0, nullptr);
    return ReadBack(device);
  };
  fill(0xff3070b0);
  EXPECT_EQ(0xff3070b0u, draw(16).pixels[8 * 16 + 8]);
  fill(0xffc08020);
  // The texture object is the same as before, so a stale copy on the OpenGL side would still show
  // the first colour.
  EXPECT_EQ(0xffc08020u, draw(16).pixels[8 * 16 + 8]);
  D3DPRESENT_PARAMETERS pp = Parameters(40, 20);
  ASSERT_EQ(D3D_OK, device->Reset(&pp));
  const Image after = draw(40);
  EXPECT_EQ(40, after.width);
  EXPECT_EQ(20, after.height);
  // Row 10, column 30 lies to the right of the old 16-pixel width, so it exists only in the new
  // back buffer.
  EXPECT_EQ(0xffc08020u, after.pixels[10 * 40 + 30]);
  texture->Release();
  device->Release();
}

// Vertex and index buffers drawn several times (the OpenGL device keeps copies
// of them from the second draw of the same content) and then changed are drawn
// with their new content, with start indices and base vertices into the
// buffers, in 16- and 32-bit indices, as the software device draws them.
TEST_F(GlDeviceTest, BuffersDrawnAgainAfterTheyChangeShowTheirNewContent) {
  struct V {
    float x, y, z;
    D3DCOLOR diffuse;
  };
  const D3DPRESENT_PARAMETERS pp = Parameters(32, 32);
  // Raw references without a destructor; they are released by hand at the end of the test.
  struct Buffers {
    IDirect3DDevice9* device = nullptr;
    IDirect3DVertexBuffer9* vb = nullptr;
    IDirect3DIndexBuffer9* ib16 = nullptr;
    IDirect3DIndexBuffer9* ib32 = nullptr;
  };
  // Two vertices of padding, then a quad on the left and one on the right.
  auto fill_vertices = [](IDirect3DVertexBuffer9* vb, D3DCOLOR left, D3DCOLOR right, float shift) {
    void* data = nullptr;
    ASSERT_EQ(D3D_OK, vb->Lock(0, 0, &data, 0));
    // Positions lie in clip space, since the transforms are left at identity. The padding has
    // colour 0 and no area, so ignoring the base vertex would distort the quad. `shift` moves the
    // left quad only.
    const V v[10] = {{0, 0, 0.5f, 0},
                     {0, 0, 0.5f, 0},
                     {-0.9f + shift, -0.8f, 0.5f, left},
                     {-0.9f + shift, 0.8f, 0.5f, left},
                     {-0.1f + shift, 0.8f, 0.5f, left},
                     {-0.1f + shift, -0.8f, 0.5f, left},
                     {0.1f, -0.8f, 0.5f, right},
                     {0.1f, 0.8f, 0.5f, right},
                     {0.9f, 0.8f, 0.5f, right},
                     {0.9f, -0.8f, 0.5f, right}};
    std::memcpy(data, v, sizeof(v));
    vb->Unlock();
  };
  // Three indices of padding, then the two triangles of quad `quad` (0 or 1),
  // counted from the base vertex 2.
  auto fill_indices = [](IDirect3DIndexBuffer9* ib, bool wide, int quad) {
    void* data = nullptr;
    ASSERT_EQ(D3D_OK, ib->Lock(0, 0, &data, 0));
    // Quad 1 starts at 4, giving 4, 5, 6 and 4, 6, 7; adding the base vertex 2 makes these
    // vertices 6 to 9, the right quad.
    const std::uint32_t q = static_cast<std::uint32_t>(4 * quad);
    // The leading sevens form a triangle without area, so a draw that ignored the start index
    // would lose half of the quad.
    const std::uint32_t list[9] = {7, 7, 7, q, q + 1, q + 2, q, q + 2, q + 3};
    for (int i = 0; i < 9; ++i) {
      if (wide) {
        static_cast<std::uint32_t*>(data)[i] = list[i];
      } else {
        static_cast<WORD*>(data)[i] = static_cast<WORD>(list[i]);
      }
    }
    ib->Unlock();
  };
  auto make = [&](D3DDEVTYPE type) {
    Buffers b;
    b.device = Create(type, D3DCREATE_HARDWARE_VERTEXPROCESSING, pp);
    // The lambda returns a value, so fatal assertions cannot be used in it; a partly filled result
    // is returned and checked by the test.
    if (b.device == nullptr) return b;
    EXPECT_EQ(D3D_OK, b.device->CreateVertexBuffer(10 * sizeof(V), 0, D3DFVF_XYZ | D3DFVF_DIFFUSE, D3DPOOL_MANAGED,
                                                   &b.vb, nullptr));
    EXPECT_EQ(D3D_OK, b.device->CreateIndexBuffer(9 * 2, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &b.ib16, nullptr));
    EXPECT_EQ(D3D_OK, b.device->CreateIndexBuffer(9 * 4, 0, D3DFMT_INDEX32, D3DPOOL_MANAGED, &b.ib32, nullptr));
    if (b.vb == nullptr || b.ib16 == nullptr || b.ib32 == nullptr) return b;
    fill_vertices(b.vb, 0xffd02020, 0xff20d020, 0.f);
    // The 16-bit buffer starts with the left quad and the 32-bit one with the right, so mixing
    // them up shows.
    fill_indices(b.ib16, false, 0);
    fill_indices(b.ib32, true, 1);
    b.device->SetRenderState(D3DRS_LIGHTING, FALSE);
    b.device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    b.device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    b.device->SetStreamSource(0, b.vb, 0, sizeof(V));
    return b;
  };
  auto frame = [](const Buffers& b, IDirect3DIndexBuffer9* ib) {
    b.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff000000, 1.f, 0);
    b.device->BeginScene();
    b.device->SetIndices(ib);
    // The arguments after the type are base vertex 2, lowest index 0, 8 vertices, start index 3
    // and 2 triangles, which steps over both paddings.
    b.device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 2, 0, 8, 3, 2);
    b.device->EndScene();
    return ReadBack(b.device);
  };
  Buffers ref = make(D3DDEVTYPE_REF);
  Buffers hal = make(D3DDEVTYPE_HAL);
  ASSERT_TRUE(ref.ib32 != nullptr && hal.ib32 != nullptr);
  auto both = [&](auto change, const char* what) {
    SCOPED_TRACE(what);
    change(ref);
    change(hal);
    // Copies are kept from the second draw on, so three rounds cover the draw without a copy, the
    // one that makes it and one that uses it.
    for (int round = 0; round < 3; ++round) {
      const Image expected16 = frame(ref, ref.ib16);
      EXPECT_TRUE(Close(frame(hal, hal.ib16), expected16)) << "16-bit indices, draw " << round;
      const Image expected32 = frame(ref, ref.ib32);
      EXPECT_TRUE(Close(frame(hal, hal.ib32), expected32)) << "32-bit indices, draw " << round;
    }
  };
  both([](Buffers&) {}, "as made");
  // The copies exist by now; the lock has to make the OpenGL device notice that its vertex copy is
  // out of date, while the indices stay the same.
  both([&](Buffers& b) { fill_vertices(b.vb, 0xff2040e0, 0xffe0e020, 0.3f); }, "vertices changed");
  both([&](Buffers& b) {
    // The two index buffers swap quads, so the 32-bit one now selects the left quad, which the
    // final check relies on.
    fill_indices(b.ib16, false, 1);
    fill_indices(b.ib32, true, 0);
  }, "indices changed");
  // The picture really changes with the content: the left quad moved right.
  const Image moved = frame(hal, hal.ib32);
  // The left quad now spans x from -0.6 to 0.2, about columns 6 to 19 of 32, so column 12 is
  // inside. Column 3 was covered before the move, when the quad began near column 2, and is black
  // now.
  EXPECT_EQ(0xff2040e0u, moved.pixels[16 * 32 + 12]);
  EXPECT_EQ(0xff000000u, moved.pixels[16 * 32 + 3]);
  for (Buffers* b : {&ref, &hal}) {
    // Unbinding drops the device's references, so the releases that follow free the buffers.
    b->device->SetIndices(nullptr);
    b->device->SetStreamSource(0, nullptr, 0, 0);
    b->ib16->Release();
    b->ib32->Release();
    b->vb->Release();
    b->device->Release();
  }
}

// Presenting without an X11 window reads the frame back and hands it to the
// window system: the same pixels as the back buffer, 16-bit formats reduced.
std::vector<std::uint32_t> g_presented;
// The bridge's callbacks capture nothing, so they pass what they received to the test through
// these globals.
int g_presented_width = 0;

TEST_F(GlDeviceTest, PresentHandsTheFrameToTheWindowBridge) {
  static WindowBridge bridge;
  bridge.get_client_size = [](HWND, int* w, int* h) {
    *w = 24;
    *h = 12;
    return true;
  };
  bridge.present_pixels = [](HWND, const void* pixels, int width, int height, int stride) {
    // Packs the frame without gaps: the stride may exceed four bytes per pixel, so rows are copied
    // one at a time.
    g_presented.resize(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
      std::memcpy(&g_presented[static_cast<std::size_t>(y) * width], static_cast<const BYTE*>(pixels) + y * stride,
                  static_cast<std::size_t>(width) * 4);
    }
    g_presented_width = width;
    return true;
  };
  SetWindowBridge(&bridge);
  // A made-up handle; the callbacks above ignore it.
  HWND const window = reinterpret_cast<HWND>(0x51);
  for (D3DFORMAT format : {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5}) {
    SCOPED_TRACE(format);
    // With a size of zero, the back buffer takes the 24 by 12 that the bridge reports for the
    // window.
    D3DPRESENT_PARAMETERS pp = Parameters(0, 0, format);
    IDirect3DDevice9* device = Create(D3DDEVTYPE_HAL, D3DCREATE_HARDWARE_VERTEXPROCESSING, pp, window);
    ASSERT_NE(nullptr, device);
    const D3DRECT left = {0, 0, 12, 12};
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff336699, 1.f, 0);
    // Repaints columns 0 to 11, so the frame has a different colour in each half.
    device->Clear(1, &left, D3DCLEAR_TARGET, 0xffcc8844, 1.f, 0);
    // Emptied so that a frame left from the previous format cannot pass for this one.
    g_presented.clear();
    ASSERT_EQ(D3D_OK, device->Present(nullptr, nullptr, nullptr, nullptr));
    const Image back = ReadBack(device);
    ASSERT_EQ(24, g_presented_width);
    ASSERT_EQ(back.pixels.size(), g_presented.size());
    for (std::size_t i = 0; i < back.pixels.size(); ++i) {
      // Alpha is masked out, because the back buffer formats used here carry none.
      ASSERT_EQ(back.pixels[i] & 0xffffff, g_presented[i] & 0xffffff) << i;
    }
    // The first row's two ends must differ, which rules out two equal but uniform images.
    EXPECT_NE(back.pixels[0], back.pixels[23]);
    device->Release();
  }
  // Takes the bridge away again so that later tests see the headless screen.
  SetWindowBridge(nullptr);
}

}  // namespace
}  // namespace ks::d3d9::test
