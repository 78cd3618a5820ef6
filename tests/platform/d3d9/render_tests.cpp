// Scenes drawn by the software device and compared with committed reference
// images (64 × 64, checked by eye when they were made).
#include <d3d9.h>
#include <gtest/gtest.h>

#include <com_object.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <vector>

#include "d3d9_test_util.h"
#include "d3d9_testing.h"

namespace ks::d3d9::test {
namespace {

constexpr float kPi = 3.14159265f;

// The field order is the one Direct3D prescribes for position, normal and one texture coordinate
// pair, 32 bytes without padding. DrawCube passes the size as the stream stride, so a new field
// here needs a matching change of the vertex format there.
struct LitTexturedVertex {
  float x, y, z;
  float nx, ny, nz;
  float u, v;
};

// The four lights the application uses.
void SetApplicationLights(IDirect3DDevice9* device) {
  struct Row {
    D3DCOLORVALUE diffuse, specular;
    D3DVECTOR direction;
  };
  // A light's direction is the way the light travels, so the first two shine downwards from
  // opposite sides and the last two shine upwards onto undersides. Only the first two carry
  // specular colour and can make highlights.
  const Row rows[4] = {
      {{1.f, 0.92f, 0.82f, 0}, {1.f, 0.92f, 0.82f, 0}, {0.819f, -0.573f, 0}},
      {{0.4f, 0.4f, 0.4f, 0}, {0.6f, 0.6f, 0.6f, 0}, {-0.819f, -0.573f, 0}},
      {{0.8f, 0.8f, 0.8f, 0}, {0, 0, 0, 0}, {0, 0.707107f, -0.707107f}},
      {{0.6f, 0.6f, 0.6f, 0}, {0, 0, 0, 0}, {0, 0.707107f, 0.707107f}},
  };
  for (DWORD i = 0; i < 4; ++i) {
    // The zeroed light has no ambient part, which leaves D3DRS_AMBIENT as the only source of
    // ambient light in these scenes.
    D3DLIGHT9 light{};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = rows[i].diffuse;
    light.Specular = rows[i].specular;
    light.Direction = rows[i].direction;
    // A failed ASSERT leaves just this helper. The calling test is marked as failed but carries on
    // drawing.
    ASSERT_EQ(D3D_OK, device->SetLight(i, &light));
    ASSERT_EQ(D3D_OK, device->LightEnable(i, TRUE));
  }
}

// The view is left-handed with y up, so the line from eye to at must not run parallel to y. The
// default aspect of 1 suits both the square target and the 32 × 32 viewports of the blending test.
void SetCamera(IDirect3DDevice9* device, D3DVECTOR eye, D3DVECTOR at, float aspect = 1.f) {
  const D3DMATRIX view = LookAtLH(eye, at, {0, 1, 0});
  const D3DMATRIX projection = PerspectiveFovLH(kPi / 4, aspect, 0.1f, 100.f);
  device->SetTransform(D3DTS_VIEW, &view);
  device->SetTransform(D3DTS_PROJECTION, &projection);
}

void SetMaterial(IDirect3DDevice9* device, D3DCOLORVALUE diffuse, float specular = 0.5f) {
  D3DMATERIAL9 material{};
  material.Diffuse = diffuse;
  // Ambient takes the diffuse colour, so surfaces facing away from the lights keep the same tint,
  // only darker. Emissive stays zero from the initialiser.
  material.Ambient = diffuse;
  material.Specular = {specular, specular, specular, 1};
  material.Power = 20.f;
  device->SetMaterial(&material);
}

// A texture whose level 0 is a two-colour checker of `cell` texels and whose
// smaller levels are 2 × 2 box averages of the one above.
IDirect3DTexture9* CreateChecker(IDirect3DDevice9* device, UINT size, UINT cell, D3DCOLOR a, D3DCOLOR b,
                                 UINT levels = 0) {
  // A level count of 0 asks for the whole chain down to 1 × 1, so size 16 gives the five levels
  // 16, 8, 4, 2 and 1. The caller owns the returned reference, and gets null when creation fails.
  IDirect3DTexture9* texture = nullptr;
  if (FAILED(device->CreateTexture(size, size, levels, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr))) {
    return nullptr;
  }
  // Holds the texels of the level above, which the box filter reads. It is empty while level 0 is
  // made, because that level comes from the pattern alone.
  std::vector<std::uint32_t> previous;
  for (UINT level = 0; level < texture->GetLevelCount(); ++level) {
    D3DSURFACE_DESC desc;
    texture->GetLevelDesc(level, &desc);
    std::vector<std::uint32_t> texels(desc.Width * desc.Height);
    for (UINT y = 0; y < desc.Height; ++y) {
      for (UINT x = 0; x < desc.Width; ++x) {
        if (level == 0) {
          // With cells of 4 texels, the texel at x = 5, y = 2 lies in cell (1, 0). The sum is odd,
          // so it takes colour b. A cell of 0 would divide by zero.
          texels[y * desc.Width + x] = ((x / cell + y / cell) % 2 == 0) ? a : b;
          continue;
        }
        // The level above is taken to be exactly twice as wide. That holds for square power-of-two
        // sizes; with another size the rows would be read at wrong offsets.
        const UINT pw = desc.Width * 2;
        // Alpha is set to opaque here and the loop below averages just the three colour channels,
        // at shifts 0, 8 and 16.
        std::uint32_t out = 0xff000000u;
        for (int shift = 0; shift < 24; shift += 8) {
          std::uint32_t sum = 0;
          for (UINT dy = 0; dy < 2; ++dy) {
            for (UINT dx = 0; dx < 2; ++dx) sum += (previous[(2 * y + dy) * pw + 2 * x + dx] >> shift) & 0xff;
          }
          // Adding 2 rounds to nearest. Two texels of 224 and two of 48 sum to 544, and 546 / 4
          // gives 136. The largest sum, 1020, still gives 255, so a channel cannot spill into its
          // neighbour.
          out |= ((sum + 2) / 4) << shift;
        }
        texels[y * desc.Width + x] = out;
      }
    }
    D3DLOCKED_RECT locked;
    if (FAILED(texture->LockRect(level, &locked, nullptr, 0))) break;
    for (UINT y = 0; y < desc.Height; ++y) {
      // Rows are copied one at a time because the pitch may be larger than the width times four
      // bytes.
      std::memcpy(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch, &texels[y * desc.Width], desc.Width * 4);
    }
    texture->UnlockRect(level);
    // This comes after the upload because moving empties texels. The next, smaller level is
    // averaged from it.
    previous = std::move(texels);
  }
  return texture;
}

// Owns one reference to each buffer. The destructor releases them even when a failed ASSERT leaves
// DrawCube early. A copy would release the same buffers a second time, so pass it by pointer.
struct Cube {
  IDirect3DVertexBuffer9* vertices = nullptr;
  IDirect3DIndexBuffer9* indices = nullptr;
  ~Cube() {
    com::SafeRelease(vertices);
    com::SafeRelease(indices);
  }
};

// Corners are not shared between faces, since each face needs its own normal and texture
// coordinates. That makes 6 × 4 = 24 vertices and 6 × 6 = 36 indices, the 24 vertices and 12
// triangles that DrawCube asks for.
void BuildCube(IDirect3DDevice9* device, Cube* cube) {
  // Each face: normal, and two axes spanning it.
  const float faces[6][9] = {
      {0, 0, -1, 1, 0, 0, 0, 1, 0}, {0, 0, 1, -1, 0, 0, 0, 1, 0}, {-1, 0, 0, 0, 0, -1, 0, 1, 0},
      {1, 0, 0, 0, 0, 1, 0, 1, 0},  {0, 1, 0, 1, 0, 0, 0, 0, 1},  {0, -1, 0, 1, 0, 0, 0, 0, -1},
  };
  std::vector<LitTexturedVertex> v;
  std::vector<WORD> idx;
  for (const auto& f : faces) {
    // Index of the face's first corner, taken before its four vertices are appended.
    const WORD base = static_cast<WORD>(v.size());
    // The corners run lower left, upper left, upper right, lower right along the face's two axes.
    // The index pattern below relies on this order for its winding.
    const float corners[4][2] = {{-1, -1}, {-1, 1}, {1, 1}, {1, -1}};
    for (const auto& c : corners) {
      LitTexturedVertex vert;
      // The normal moves the corner out to the face and the two axes spread it, all halved to give
      // a cube of side 1. For the first face and corner (-1, 1) the result is (-0.5, 0.5, -0.5).
      vert.x = 0.5f * (f[0] + c[0] * f[3] + c[1] * f[6]);
      vert.y = 0.5f * (f[1] + c[0] * f[4] + c[1] * f[7]);
      vert.z = 0.5f * (f[2] + c[0] * f[5] + c[1] * f[8]);
      vert.nx = f[0];
      vert.ny = f[1];
      vert.nz = f[2];
      vert.u = (c[0] + 1) * 0.5f;
      // Texture v grows downwards while the face's second axis points up, hence the flip: the
      // upper left corner gets (0, 0).
      vert.v = (1 - c[1]) * 0.5f;
      v.push_back(vert);
    }
    // Clockwise seen from outside: Direct3D's front faces.
    idx.insert(idx.end(), {base, static_cast<WORD>(base + 1), static_cast<WORD>(base + 2), base,
                           static_cast<WORD>(base + 2), static_cast<WORD>(base + 3)});
  }
  ASSERT_EQ(D3D_OK, device->CreateVertexBuffer(static_cast<UINT>(v.size() * sizeof(LitTexturedVertex)), 0, 0x112,
                                               D3DPOOL_MANAGED, &cube->vertices, nullptr));
  ASSERT_EQ(D3D_OK, device->CreateIndexBuffer(static_cast<UINT>(idx.size() * 2), 0, D3DFMT_INDEX16, D3DPOOL_MANAGED,
                                              &cube->indices, nullptr));
  void* data = nullptr;
  // A size of 0 locks the whole buffer. The pointer is valid until Unlock, and the same variable
  // then serves the index buffer.
  ASSERT_EQ(D3D_OK, cube->vertices->Lock(0, 0, &data, 0));
  std::memcpy(data, v.data(), v.size() * sizeof(LitTexturedVertex));
  cube->vertices->Unlock();
  ASSERT_EQ(D3D_OK, cube->indices->Lock(0, 0, &data, 0));
  std::memcpy(data, idx.data(), idx.size() * 2);
  cube->indices->Unlock();
}

// Every scene runs on each device type with hardware and with software vertex
// processing. The software device made the references and matches them exactly;
// the OpenGL device (when this machine has one) must match them closely.
struct DeviceCase {
  D3DDEVTYPE type;
  DWORD behavior;
  // Also becomes the end of the test's name, so it must be unique and made of letters, digits or
  // underscores.
  const char* name;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the short name for a
// parameter instead of its raw bytes.
void PrintTo(const DeviceCase& device, std::ostream* out) { *out << device.name; }

// Gives each test its own 64 × 64 device, so render states, lights and transforms set by one scene
// do not reach the next. The drawing helpers build their resources on that device and give back
// their references, and TearDown compares the count of live objects with the one SetUp took.
class RenderTest : public ::testing::TestWithParam<DeviceCase> {
 protected:
  void SetUp() override {
    // Taken before the first object is created, so that the comparison in TearDown covers the
    // Direct3D object and the device as well.
    live_before_ = com::LiveObjectCount();
    d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(nullptr, d3d_);
    D3DCAPS9 caps;
    // The reference device is not probed: if it is missing, the test must fail and not be skipped.
    // After a skip the test body does not run, but TearDown does, with device_ still null and d3d_
    // to be released.
    if (GetParam().type != D3DDEVTYPE_REF && FAILED(d3d_->GetDeviceCaps(0, GetParam().type, &caps))) {
      GTEST_SKIP() << "no " << GetParam().name << " device on this machine";
    }
    device_ = CreateTestDevice(d3d_, GetParam().type, 64, 64, GetParam().behavior);
    ASSERT_NE(nullptr, device_);
  }

  bool IsReference() const { return GetParam().type == D3DDEVTYPE_REF; }

  ::testing::AssertionResult Matches(const Image& image, const std::string& name) const {
    // The choice depends on the device type alone, so hardware and software vertex processing are
    // held to the same limits and compared with the same named image.
    return MatchesReference(image, name, IsReference() ? Tolerance{} : Tolerance{8, 0.99});
  }
  void TearDown() override {
    // Both must be released before the count is compared. A buffer or texture that a test forgot
    // to release shows up as a difference here.
    com::SafeRelease(device_);
    com::SafeRelease(d3d_);
    EXPECT_EQ(live_before_, com::LiveObjectCount());
  }

  // Sets the shared states for the lit scenes and reads specular_ at that moment. A test that
  // wants another value, such as no culling, must set it after this call or it is overwritten. The
  // alpha test and the depth function are not touched, so those may be set before.
  void ApplyRenderStates() {
    device_->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    // Removes counter-clockwise triangles and keeps the clockwise ones that BuildCube emits for
    // outward faces.
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    device_->SetRenderState(D3DRS_LIGHTING, TRUE);
    device_->SetRenderState(D3DRS_SPECULARENABLE, specular_ ? TRUE : FALSE);
    device_->SetRenderState(D3DRS_NORMALIZENORMALS, TRUE);
    // 0x0D is 13 of 255, about 0.05 in each channel, so unlit faces are not quite black.
    device_->SetRenderState(D3DRS_AMBIENT, 0x000D0D0D);
    device_->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    device_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    device_->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
    SetApplicationLights(device_);
  }

  // Must be called between BeginScene and EndScene. It applies its own states, camera and
  // material, and leaves the cube's world matrix and fill mode set on the device, so whatever is
  // drawn next has to replace them.
  void DrawCube(D3DFILLMODE fill) {
    Cube cube;
    BuildCube(device_, &cube);
    IDirect3DTexture9* texture = CreateChecker(device_, 16, 4, 0xffe0c040, 0xff3060c0);
    ASSERT_NE(nullptr, texture);
    ApplyRenderStates();
    device_->SetRenderState(D3DRS_FILLMODE, fill);
    SetCamera(device_, {1.6f, 1.4f, -2.2f}, {0, 0, 0});
    const D3DMATRIX world = RotationY(0.3f);
    device_->SetTransform(D3DTS_WORLD, &world);
    SetMaterial(device_, {1, 1, 1, 1});
    device_->SetTexture(0, texture);
    device_->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
    device_->SetStreamSource(0, cube.vertices, 0, sizeof(LitTexturedVertex));
    device_->SetIndices(cube.indices);
    // The 12 triangles use all 36 indices, which refer to vertices 0 to 23.
    ASSERT_EQ(D3D_OK, device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 24, 0, 12));
    // Unbinding drops the device's hold on the texture, and leaves later untextured drawing with
    // its plain vertex colours.
    device_->SetTexture(0, nullptr);
    texture->Release();
  }

  IDirect3D9* d3d_ = nullptr;
  IDirect3DDevice9* device_ = nullptr;
  long live_before_ = 0;
  // Takes effect at the next ApplyRenderStates, not at once.
  bool specular_ = true;
};

TEST_P(RenderTest, LitTexturedDepthTestedCube) {
  // Depth is cleared to 1, the far plane, so the first surface drawn at a pixel passes the depth
  // test.
  device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff202020, 1.f, 0);
  device_->BeginScene();
  DrawCube(D3DFILL_SOLID);
  device_->EndScene();
  EXPECT_TRUE(Matches(ReadBack(device_), "cube"));
}

// The direct path for modulated pixels against the general texture-stage code: an
// alpha test that passes everything sends every pixel through the general code.
TEST_P(RenderTest, DirectPixelPathMatchesTheGeneralStageCode) {
  if (!IsReference()) GTEST_SKIP() << "a property of the software device's pixel code";
  // Draws the whole scene afresh for one setting of the alpha test. The setting survives DrawCube
  // because ApplyRenderStates leaves it alone.
  auto draw = [&](BOOL alpha_test) {
    device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff202020, 1.f, 0);
    device_->SetRenderState(D3DRS_ALPHATESTENABLE, alpha_test);
    device_->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_ALWAYS);
    device_->BeginScene();
    DrawCube(D3DFILL_SOLID);
    device_->EndScene();
    return ReadBack(device_).pixels;
  };
  const std::vector<std::uint32_t> direct = draw(FALSE);
  EXPECT_EQ(direct, draw(TRUE));
  specular_ = false;
  const std::vector<std::uint32_t> without_specular = draw(FALSE);
  EXPECT_EQ(without_specular, draw(TRUE));
  // Shows that the highlight changes the picture. Otherwise the pair without specular would only
  // repeat the first comparison.
  EXPECT_NE(direct, without_specular);
}

TEST_P(RenderTest, WireframeCube) {
  device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff202020, 1.f, 0);
  device_->BeginScene();
  // Culling stays on, so just the triangles facing the camera contribute edges, including the
  // diagonal across each face.
  DrawCube(D3DFILL_WIREFRAME);
  device_->EndScene();
  EXPECT_TRUE(Matches(ReadBack(device_), "cube_wireframe"));
}

// A lit ribbon along x whose vertices carry three blend weights; the four world
// matrices bend it differently.
struct BlendVertex {
  float x, y, z;
  // Direct3D derives the last weight of a blend as one minus those it reads. Stored weights of
  // 0.2, 0.3 and 0.4 leave 0.1 for the fourth matrix.
  float w[3];
  DWORD indices;  // used by the indexed layout only
  float nx, ny, nz;
};

// Each step along x adds a lower and an upper vertex, so 24 segments give 25 columns and 50
// vertices. segments must be above zero, as it is a divisor.
std::vector<BlendVertex> Ribbon(int segments) {
  std::vector<BlendVertex> out;
  for (int i = 0; i <= segments; ++i) {
    const float t = static_cast<float>(i) / static_cast<float>(segments);
    const float x = -1.f + 2.f * t;
    // Four influences that sum to 1 and peak at different places along the ribbon.
    float raw[4];
    for (int k = 0; k < 4; ++k) {
      const float centre = static_cast<float>(k) / 3.f;
      // Each influence falls to zero half a ribbon away from its centre. At t = 0 the raw values
      // are 1, 1/3, 0 and 0, which divide by their sum to 0.75, 0.25, 0 and 0. Some centre is
      // always within 1/6 of t, so the sum cannot be zero.
      raw[k] = std::max(0.f, 1.f - std::fabs(t - centre) * 2.f);
    }
    const float sum = raw[0] + raw[1] + raw[2] + raw[3];
    for (float y : {-0.12f, 0.12f}) {
      BlendVertex v{};
      v.x = x;
      v.y = y;
      v.z = 0.f;
      for (int k = 0; k < 3; ++k) v.w[k] = raw[k] / sum;
      v.nx = 0;
      v.ny = 0;
      v.nz = -1;
      out.push_back(v);
    }
  }
  return out;
}

// Column i holds vertices 2i and 2i + 1, so segment 1 becomes the triangles 2, 3, 5 and 2, 5, 4.
// Indices are 16 bits wide, which limits segments to 32767.
std::vector<WORD> RibbonIndices(int segments) {
  std::vector<WORD> idx;
  for (int i = 0; i < segments; ++i) {
    const WORD a = static_cast<WORD>(2 * i);
    idx.insert(idx.end(), {a, static_cast<WORD>(a + 1), static_cast<WORD>(a + 3), a, static_cast<WORD>(a + 3),
                           static_cast<WORD>(a + 2)});
  }
  return idx;
}

const D3DMATRIX& BoneMatrix(int k) {
  // Built once and kept, so the returned reference stays valid and its address can go to
  // SetTransform. k must be 0 to 3.
  static const D3DMATRIX bones[4] = {
      Identity(),
      Multiply(RotationZ(0.6f), Translation(0.f, 0.35f, 0.f)),
      Multiply(RotationZ(-0.8f), Translation(0.1f, -0.3f, 0.f)),
      Multiply(RotationX(0.9f), Translation(-0.2f, 0.45f, 0.3f)),
  };
  return bones[k];
}

TEST_P(RenderTest, VertexBlendingWithOneToFourMatrices) {
  const int segments = 24;
  const std::vector<BlendVertex> vertices = Ribbon(segments);
  const std::vector<WORD> indices = RibbonIndices(segments);
  device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff102030, 1.f, 0);
  ApplyRenderStates();
  // Has to follow ApplyRenderStates, which turns culling on. The bones may turn parts of the
  // ribbon away from the camera.
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  SetCamera(device_, {0, 0, -3.f}, {0, 0, 0});
  SetMaterial(device_, {0.9f, 0.6f, 0.3f, 1});
  for (int k = 0; k < 4; ++k) device_->SetTransform(D3DTS_WORLDMATRIX(k), &BoneMatrix(k));
  // Position, three weights, one unused DWORD read as a fourth beta, normal.
  device_->SetFVF(D3DFVF_XYZB4 | D3DFVF_NORMAL);
  // A mode named for n weights blends n + 1 matrices, so the first uses one matrix at full weight.
  // With one weight, the left end takes 0.75 of the first matrix and 0.25 of the second.
  const DWORD modes[4] = {D3DVBF_0WEIGHTS, D3DVBF_1WEIGHTS, D3DVBF_2WEIGHTS, D3DVBF_3WEIGHTS};
  device_->BeginScene();
  for (int q = 0; q < 4; ++q) {
    // Gives each mode its own quarter of the target: q = 1 is the upper right, q = 2 the lower
    // left. The clear comes before this because Clear is limited to the current viewport.
    const D3DVIEWPORT9 viewport = {static_cast<DWORD>((q % 2) * 32), static_cast<DWORD>((q / 2) * 32), 32, 32, 0, 1};
    device_->SetViewport(&viewport);
    device_->SetRenderState(D3DRS_VERTEXBLEND, modes[q]);
    ASSERT_EQ(D3D_OK, device_->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, static_cast<UINT>(vertices.size()),
                                                      static_cast<UINT>(indices.size() / 3), indices.data(),
                                                      D3DFMT_INDEX16, vertices.data(), sizeof(BlendVertex)));
  }
  device_->EndScene();
  EXPECT_TRUE(Matches(ReadBack(device_), "blend_1_to_4"));
}

TEST_P(RenderTest, IndexedBlendingWithPalette) {
  const int segments = 24;
  std::vector<BlendVertex> vertices = Ribbon(segments);
  // Palette entries far apart in the 0–255 range.
  const BYTE palette[4] = {0, 17, 130, 255};
  for (BlendVertex& v : vertices) {
    // The first index goes in the lowest byte, so the four palette slots pack to 0xff821100. Each
    // vertex gets the same indices and only the weights differ.
    v.indices = static_cast<DWORD>(palette[0]) | (static_cast<DWORD>(palette[1]) << 8) |
                (static_cast<DWORD>(palette[2]) << 16) | (static_cast<DWORD>(palette[3]) << 24);
  }
  const std::vector<WORD> indices = RibbonIndices(segments);
  device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff102030, 1.f, 0);
  ApplyRenderStates();
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  SetCamera(device_, {0, 0, -2.5f}, {0, 0, 0});
  SetMaterial(device_, {0.3f, 0.8f, 0.5f, 1});
  // Unused palette slots hold a matrix that would throw the ribbon out of view.
  const D3DMATRIX away = Translation(0, 50, 0);
  for (int i = 0; i < 256; ++i) device_->SetTransform(D3DTS_WORLDMATRIX(i), &away);
  // Must come after the loop above, which fills these four slots too.
  for (int k = 0; k < 4; ++k) device_->SetTransform(D3DTS_WORLDMATRIX(palette[k]), &BoneMatrix(k));
  // The flag turns the fourth beta into four byte-sized matrix indices. The vertex size and the
  // normal's offset stay as they were.
  device_->SetFVF(D3DFVF_XYZB4 | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_NORMAL);
  device_->SetRenderState(D3DRS_INDEXEDVERTEXBLENDENABLE, TRUE);
  device_->SetRenderState(D3DRS_VERTEXBLEND, D3DVBF_3WEIGHTS);
  device_->BeginScene();
  ASSERT_EQ(D3D_OK, device_->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, static_cast<UINT>(vertices.size()),
                                                    static_cast<UINT>(indices.size() / 3), indices.data(),
                                                    D3DFMT_INDEX16, vertices.data(), sizeof(BlendVertex)));
  device_->EndScene();
  const Image image = ReadBack(device_);
  EXPECT_TRUE(Matches(image, "blend_indexed_palette"));

  // The same bones in slots 0–3, blended without indices, give the same picture.
  for (int k = 0; k < 4; ++k) device_->SetTransform(D3DTS_WORLDMATRIX(k), &BoneMatrix(k));
  // Without the flag the same DWORD is an ordinary fourth beta, which blending with three weights
  // does not use, so the vertices need no change.
  device_->SetFVF(D3DFVF_XYZB4 | D3DFVF_NORMAL);
  device_->SetRenderState(D3DRS_INDEXEDVERTEXBLENDENABLE, FALSE);
  device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff102030, 1.f, 0);
  device_->BeginScene();
  device_->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, static_cast<UINT>(vertices.size()),
                                  static_cast<UINT>(indices.size() / 3), indices.data(), D3DFMT_INDEX16,
                                  vertices.data(), sizeof(BlendVertex));
  device_->EndScene();
  // Compared exactly on both device types, as the two pictures come from the same device.
  EXPECT_EQ(image.pixels, ReadBack(device_).pixels);
}

// Draws one textured floor with the given filters and returns the picture. It sets the states it
// depends on at each call and releases its texture, so it can be called repeatedly on one device.
Image DrawGrazingChecker(IDirect3DDevice9* device, D3DTEXTUREFILTERTYPE min, D3DTEXTUREFILTERTYPE mag,
                         D3DTEXTUREFILTERTYPE mip, DWORD anisotropy) {
  struct Vertex {
    float x, y, z, u, v;
  };
  // A floor 2 wide and 12 deep whose texture repeats once per unit in both directions. Coordinates
  // beyond 1 rely on the default wrap addressing.
  const Vertex quad[4] = {
      {-1, 0, 0, 0, 0}, {-1, 0, 12, 0, 12}, {1, 0, 12, 2, 12}, {1, 0, 0, 2, 0},
  };
  const WORD idx[6] = {0, 1, 2, 0, 2, 3};
  IDirect3DTexture9* texture = CreateChecker(device, 64, 8, 0xffffffff, 0xff000000);
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff400000, 1.f, 0);
  device->SetRenderState(D3DRS_LIGHTING, FALSE);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  // The eye is just 0.35 above the floor and looks almost along it. A pixel then covers a long,
  // narrow strip of texture, the case in which anisotropic and plain linear filtering differ.
  SetCamera(device, {0, 0.35f, -0.6f}, {0, 0.f, 3.f});
  device->SetSamplerState(0, D3DSAMP_MINFILTER, min);
  device->SetSamplerState(0, D3DSAMP_MAGFILTER, mag);
  device->SetSamplerState(0, D3DSAMP_MIPFILTER, mip);
  device->SetSamplerState(0, D3DSAMP_MAXANISOTROPY, anisotropy);
  device->SetTexture(0, texture);
  device->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
  device->BeginScene();
  device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, idx, D3DFMT_INDEX16, quad, sizeof(Vertex));
  device->EndScene();
  device->SetTexture(0, nullptr);
  texture->Release();
  return ReadBack(device);
}

TEST_P(RenderTest, CheckerAtGrazingAngleUnderEachFilter) {
  const Image point = DrawGrazingChecker(device_, D3DTEXF_POINT, D3DTEXF_POINT, D3DTEXF_NONE, 1);
  const Image linear = DrawGrazingChecker(device_, D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTEXF_LINEAR, 1);
  const Image anisotropic = DrawGrazingChecker(device_, D3DTEXF_ANISOTROPIC, D3DTEXF_LINEAR, D3DTEXF_LINEAR, 8);
  EXPECT_TRUE(Matches(point, "filter_point"));
  EXPECT_TRUE(Matches(linear, "filter_linear"));
  EXPECT_TRUE(Matches(anisotropic, "filter_anisotropic"));
  // These two checks show that the filter states take effect; devices that ignored them would give
  // equal pictures.
  EXPECT_NE(point.pixels, linear.pixels);
  EXPECT_NE(linear.pixels, anisotropic.pixels);
  // An anisotropy limit of 1 is plain linear filtering.
  EXPECT_EQ(linear.pixels, DrawGrazingChecker(device_, D3DTEXF_ANISOTROPIC, D3DTEXF_LINEAR, D3DTEXF_LINEAR, 1).pixels);
}

TEST_P(RenderTest, SkeletonLinesDrawnOverGeometryWithZAlways) {
  device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff202020, 1.f, 0);
  device_->BeginScene();
  DrawCube(D3DFILL_SOLID);
  struct LineVertex {
    float x, y, z;
    D3DCOLOR color;
  };
  // One line along each axis: x red, y green, z cyan. They cross at the origin, which is the
  // cube's centre and the point the camera looks at.
  const LineVertex lines[6] = {
      {-1.2f, 0, 0, 0xffff0000}, {1.2f, 0, 0, 0xffff0000}, {0, -1.2f, 0, 0xff00ff00},
      {0, 1.2f, 0, 0xff00ff00},  {0, 0, -1.2f, 0xff00ffff}, {0, 0, 1.2f, 0xff00ffff},
  };
  // DrawCube left its rotation in the world matrix, which would tilt the axes.
  const D3DMATRIX world = Identity();
  device_->SetTransform(D3DTS_WORLD, &world);
  // Lets the lines pass the depth test wherever they are, although the cube's nearer faces are
  // already in the depth buffer.
  device_->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
  device_->SetRenderState(D3DRS_LIGHTING, FALSE);
  device_->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
  ASSERT_EQ(D3D_OK, device_->DrawPrimitiveUP(D3DPT_LINELIST, 3, lines, sizeof(LineVertex)));
  device_->SetRenderState(D3DRS_LIGHTING, TRUE);
  device_->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
  device_->EndScene();
  const Image image = ReadBack(device_);
  EXPECT_TRUE(Matches(image, "skeleton_over_cube"));
  // The centre of the view is inside the cube, yet shows a line colour.
  const std::uint32_t centre = image.pixels[32 * 64 + 32] & 0xffffff;
  EXPECT_TRUE(centre == 0xff0000 || centre == 0x00ff00 || centre == 0x00ffff) << std::hex << centre;
}

// Lighting worked out by hand: one directional light straight into a
// screen-facing triangle, global ambient and a specular highlight.
TEST_P(RenderTest, LightingMatchesTheFixedFunctionFormula) {
  struct Vertex {
    float x, y, z, nx, ny, nz;
  };
  // The normals point at the camera and the light travels straight against them, so the diffuse
  // factor is exactly 1. The winding is clockwise and survives the default culling.
  const Vertex tri[3] = {{-1, -1, 0, 0, 0, -1}, {0, 1, 0, 0, 0, -1}, {1, -1, 0, 0, 0, -1}};
  SetCamera(device_, {0, 0, -3}, {0, 0, 0});
  D3DLIGHT9 light{};
  light.Type = D3DLIGHT_DIRECTIONAL;
  light.Diffuse = {0.5f, 0.25f, 1.f, 0};
  light.Direction = {0, 0, 1};
  device_->SetLight(0, &light);
  device_->LightEnable(0, TRUE);
  D3DMATERIAL9 material{};
  material.Diffuse = {1, 1, 0.5f, 1};
  material.Ambient = {1, 0, 0, 1};
  material.Emissive = {0, 0.1f, 0, 0};
  device_->SetMaterial(&material);
  // 51 / 255 is exactly 0.2, the ambient value in the sum below.
  device_->SetRenderState(D3DRS_AMBIENT, D3DCOLOR_XRGB(51, 51, 51));
  device_->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL);
  device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.f, 0);
  device_->BeginScene();
  ASSERT_EQ(D3D_OK, device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(Vertex)));
  device_->EndScene();
  // Column 32, row 40 is a quarter of the half-height below the centre. From 3 units away that is
  // about y = -0.31 in the triangle's plane, well inside it.
  const std::uint32_t pixel = ReadBack(device_).pixels[40 * 64 + 32];
  // r = ambient 0.2 * 1 + 0.5 * 1; g = emissive 0.1 + 0.25 * 1; b = 1 * 0.5.
  const int expected[3] = {179, 89, 128};
  // The sums 0.7, 0.35 and 0.5 times 255 are 178.5, 89.25 and 127.5. The tolerance of 1 allows
  // either rounding. Shifts of 16, 8 and 0 pick red, green and blue.
  for (int c = 0; c < 3; ++c) {
    const int actual = static_cast<int>((pixel >> (16 - 8 * c)) & 0xff);
    EXPECT_NEAR(expected[c], actual, 1) << "channel " << c;
  }
}

TEST_P(RenderTest, CullModesKeepFacesOfTheirWinding) {
  struct Vertex {
    float x, y, z;
    D3DCOLOR c;
  };
  const Vertex clockwise[3] = {{-1, -1, 0, 0xffffffff}, {0, 1, 0, 0xffffffff}, {1, -1, 0, 0xffffffff}};
  // Swapping the last two corners reverses the winding and keeps the same area, so one sample
  // pixel serves all cases.
  const Vertex counter[3] = {clockwise[0], clockwise[2], clockwise[1]};
  SetCamera(device_, {0, 0, -3}, {0, 0, 0});
  device_->SetRenderState(D3DRS_LIGHTING, FALSE);
  device_->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
  struct Case {
    D3DCULL cull;
    const Vertex* triangle;
    bool drawn;
  };
  // A cull mode names the winding it removes: D3DCULL_CCW keeps the clockwise triangle.
  const Case cases[] = {
      {D3DCULL_CCW, clockwise, true}, {D3DCULL_CCW, counter, false}, {D3DCULL_CW, clockwise, false},
      {D3DCULL_CW, counter, true},    {D3DCULL_NONE, counter, true},
  };
  for (const Case& c : cases) {
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.f, 0);
    device_->SetRenderState(D3DRS_CULLMODE, c.cull);
    device_->BeginScene();
    device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, c.triangle, sizeof(Vertex));
    device_->EndScene();
    // The target was cleared to 0, so a culled triangle leaves this pixel different from opaque
    // white.
    EXPECT_EQ(c.drawn, ReadBack(device_).pixels[40 * 64 + 32] == 0xffffffffu) << "cull " << c.cull;
  }
}

INSTANTIATE_TEST_SUITE_P(Devices, RenderTest,
                         ::testing::Values(DeviceCase{D3DDEVTYPE_REF, D3DCREATE_HARDWARE_VERTEXPROCESSING, "RefHardwareVp"},
                                           DeviceCase{D3DDEVTYPE_REF, D3DCREATE_SOFTWARE_VERTEXPROCESSING, "RefSoftwareVp"},
                                           DeviceCase{D3DDEVTYPE_HAL, D3DCREATE_HARDWARE_VERTEXPROCESSING, "HalHardwareVp"},
                                           DeviceCase{D3DDEVTYPE_HAL, D3DCREATE_SOFTWARE_VERTEXPROCESSING, "HalSoftwareVp"}),
                         [](const ::testing::TestParamInfo<DeviceCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace ks::d3d9::test
