// Frame rates of the Direct3D devices for the scene the tool draws most: a lit,
// textured mesh of about 20,000 triangles skinned with four matrices per vertex,
// at 400 × 400 and 1280 × 720; Present measured on its own.
//
//   bench_d3d9 --benchmark_filter=REF
#include <benchmark/benchmark.h>
#include <d3d9.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "d3d9_testing.h"
#include "d3d9_window_bridge.h"

namespace {

// Builds one fixed scene and measures it in three ways: drawing without Present, Present alone,
// and both together. Scene creates the device and its resources, sets the states once, and then
// Frame changes only the bone matrices before drawing. The benchmarks that present install a
// window bridge before creating the device and remove it after the device is gone. The small BM_
// functions at the end choose the device type.
constexpr float kPi = 3.14159265f;

D3DMATRIX Identity() {
  D3DMATRIX m{};
  m._11 = m._22 = m._33 = m._44 = 1.f;
  return m;
}

// Written for row vectors, as Direct3D 9 expects: a quarter turn takes (1, 0, 0) to (0, 0, -1).
D3DMATRIX RotationY(float a) {
  D3DMATRIX m = Identity();
  m._11 = std::cos(a);
  m._13 = -std::sin(a);
  m._31 = std::sin(a);
  m._33 = std::cos(a);
  return m;
}

// The order of the fields is fixed by kFvf: position, blend weights, normal, texture coordinates.
// That is 11 floats, 44 bytes, with no padding; a change here needs the same change there.
struct Vertex {
  float x, y, z;
  float w[3];
  float nx, ny, nz;
  float u, v;
};
// XYZB3 stores three weights and no matrix indices, so every vertex blends world matrices 0 to 3
// in that order.
constexpr DWORD kFvf = D3DFVF_XYZB3 | D3DFVF_NORMAL | D3DFVF_TEX1;

// A tube of 100 × 100 quads (20,000 triangles) whose rings blend four bones.
struct Scene {
  IDirect3DDevice9* device = nullptr;
  IDirect3DVertexBuffer9* vb = nullptr;
  IDirect3DIndexBuffer9* ib = nullptr;
  IDirect3DTexture9* texture = nullptr;
  UINT vertex_count = 0;
  UINT triangle_count = 0;

  // Returns false when the device can't be created; the buffers and the texture are still null
  // then, and the destructor skips them.
  bool Create(IDirect3D9* d3d, D3DDEVTYPE type, int width, int height, HWND window) {
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = static_cast<UINT>(width);
    pp.BackBufferHeight = static_cast<UINT>(height);
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    pp.hDeviceWindow = window;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D24X8;
    // Present must not wait for the display's refresh, which would cap the measured rates.
    pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    if (FAILED(d3d->CreateDevice(0, type, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device))) return false;
    // 101 vertices make 100 quads. The last vertex of a ring lies where the first does but has u =
    // 4 instead of 0, so the texture does not run backwards across the seam.
    const int rings = 101, sides = 101;
    std::vector<Vertex> vertices;
    for (int r = 0; r < rings; ++r) {
      const float t = static_cast<float>(r) / (rings - 1);
      float raw[4];
      // Bone k is strongest at t = k/3 and fades by 2 per unit of t, down to 0.05, so each vertex
      // really uses all four matrices. At t = 0 the raw weights are 1, 0.333, 0.05 and 0.05, with
      // a sum of 1.433.
      for (int k = 0; k < 4; ++k) raw[k] = std::max(0.05f, 1.f - std::fabs(t - k / 3.f) * 2.f);
      const float sum = raw[0] + raw[1] + raw[2] + raw[3];
      for (int s = 0; s < sides; ++s) {
        const float a = 2 * kPi * s / (sides - 1);
        Vertex v{};
        v.nx = std::cos(a);
        v.nz = std::sin(a);
        v.x = v.nx * 0.8f;
        v.z = v.nz * 0.8f;
        v.y = -1.4f + 2.8f * t;
        // Only three weights are stored; the device takes the fourth as 1 minus their sum. At t =
        // 0 they are about 0.698, 0.233 and 0.035, which leaves 0.035. Dividing by the sum is what
        // makes that remainder right.
        for (int k = 0; k < 3; ++k) v.w[k] = raw[k] / sum;
        v.u = 4.f * s / (sides - 1);
        v.v = 4.f * t;
        vertices.push_back(v);
      }
    }
    std::vector<WORD> indices;
    for (int r = 0; r + 1 < rings; ++r) {
      for (int s = 0; s + 1 < sides; ++s) {
        // Index a is on this ring and b is the same side on the next one. The first quad has a = 0
        // and b = 101, giving triangles (0, 101, 102) and (0, 102, 1). The largest index is
        // 10,200, which fits in a WORD.
        const WORD a = static_cast<WORD>(r * sides + s);
        const WORD b = static_cast<WORD>(a + sides);
        indices.insert(indices.end(), {a, b, static_cast<WORD>(b + 1), a, static_cast<WORD>(b + 1),
                                       static_cast<WORD>(a + 1)});
      }
    }
    vertex_count = static_cast<UINT>(vertices.size());
    triangle_count = static_cast<UINT>(indices.size() / 3);
    void* data = nullptr;
    device->CreateVertexBuffer(vertex_count * sizeof(Vertex), 0, kFvf, D3DPOOL_MANAGED, &vb, nullptr);
    vb->Lock(0, 0, &data, 0);
    std::memcpy(data, vertices.data(), vertices.size() * sizeof(Vertex));
    vb->Unlock();
    device->CreateIndexBuffer(static_cast<UINT>(indices.size() * 2), 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr);
    ib->Lock(0, 0, &data, 0);
    std::memcpy(data, indices.data(), indices.size() * 2);
    ib->Unlock();
    // A level count of 0 asks for the full mip chain, 9 levels from 256 down to 1. The loop fills
    // each one because the linear mip filter can read any of them.
    device->CreateTexture(256, 256, 0, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr);
    for (UINT level = 0; level < texture->GetLevelCount(); ++level) {
      D3DSURFACE_DESC desc;
      texture->GetLevelDesc(level, &desc);
      D3DLOCKED_RECT locked;
      texture->LockRect(level, &locked, nullptr, 0);
      for (UINT y = 0; y < desc.Height; ++y) {
        // Pitch is the row length in bytes and may be more than 4 × Width, so rows are found
        // through it.
        auto* row = reinterpret_cast<std::uint32_t*>(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch);
        // Bit 0x40 flips each time the sum passes a multiple of 64, which gives slanted stripes:
        // in row 0, x = 9 gives 63 (blue-grey) and x = 10 gives 70 (tan).
        for (UINT x = 0; x < desc.Width; ++x) row[x] = ((x * 7 + y * 13) & 0x40) ? 0xffd0a060 : 0xff406080;
      }
      texture->UnlockRect(level);
    }
    // Comes last because it binds the buffers and the texture made above.
    ApplyStates(width, height);
    return true;
  }

  // Sets everything that stays the same from frame to frame, so Frame need not repeat it. The size
  // is used only for the aspect ratio.
  void ApplyStates(int width, int height) {
    device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    device->SetRenderState(D3DRS_LIGHTING, TRUE);
    device->SetRenderState(D3DRS_SPECULARENABLE, TRUE);
    // A blend of different rotations shortens the normals, and lighting needs them at unit length.
    device->SetRenderState(D3DRS_NORMALIZENORMALS, TRUE);
    device->SetRenderState(D3DRS_AMBIENT, 0x000D0D0D);
    // Three weights mean four matrices, matching the vertex format and the four that Frame sets.
    device->SetRenderState(D3DRS_VERTEXBLEND, D3DVBF_3WEIGHTS);
    device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
    const D3DVECTOR directions[4] = {{0.819f, -0.573f, 0}, {-0.819f, -0.573f, 0}, {0, 0.707f, -0.707f}, {0, 0.707f, 0.707f}};
    for (DWORD i = 0; i < 4; ++i) {
      D3DLIGHT9 light{};
      light.Type = D3DLIGHT_DIRECTIONAL;
      light.Diffuse = {0.8f, 0.8f, 0.8f, 0};
      light.Specular = {0.5f, 0.5f, 0.5f, 0};
      light.Direction = directions[i];
      device->SetLight(i, &light);
      device->LightEnable(i, TRUE);
    }
    D3DMATERIAL9 material{};
    material.Diffuse = material.Ambient = {1, 1, 1, 1};
    material.Specular = {0.4f, 0.4f, 0.4f, 1};
    material.Power = 16;
    device->SetMaterial(&material);
    D3DMATRIX view = Identity();
    // Moves the tube, which is centred on the origin, 4 units in front of the camera.
    view._43 = 4.f;
    const float aspect = static_cast<float>(width) / static_cast<float>(height);
    D3DMATRIX projection{};
    // Half of a 45-degree vertical field of view, so y is about 2.414; at 1280 × 720 the
    // horizontal scale becomes about 1.358.
    const float y = 1.f / std::tan(kPi / 8);
    projection._11 = y / aspect;
    projection._22 = y;
    // Maps depths from 0.1 to 100 onto 0 to 1: z = 0.1 gives 0, and z = 100 gives 100 / 100 = 1
    // after the divide by w.
    projection._33 = 100.f / 99.9f;
    projection._34 = 1.f;
    projection._43 = -0.1f * 100.f / 99.9f;
    device->SetTransform(D3DTS_VIEW, &view);
    device->SetTransform(D3DTS_PROJECTION, &projection);
    device->SetFVF(kFvf);
    device->SetStreamSource(0, vb, 0, sizeof(Vertex));
    device->SetIndices(ib);
    device->SetTexture(0, texture);
  }

  // Bones turn at 0.3, 0.5, 0.7 and 0.9 radians per unit of time, so the tube twists more as time
  // grows and is straight at time 0. Present is left to the caller.
  void Frame(float time) {
    for (int k = 0; k < 4; ++k) {
      const D3DMATRIX bone = RotationY(time * (0.3f + 0.2f * k));
      device->SetTransform(D3DTS_WORLDMATRIX(k), &bone);
    }
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff202020, 1.f, 0);
    device->BeginScene();
    device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, vertex_count, 0, triangle_count);
    device->EndScene();
  }

  // The device goes last, after the resources made from it.
  ~Scene() {
    if (texture) texture->Release();
    if (vb) vb->Release();
    if (ib) ib->Release();
    if (device) device->Release();
  }
};

// A window that takes the frame as the window system would: one copy of the pixels.
std::vector<std::uint32_t> g_window_pixels;
// No real window stands behind this handle; the functions of the bridge below ignore it.
HWND const kWindow = reinterpret_cast<HWND>(0x42);

// The bridge is static so that the pointer stays valid while it is installed. Its client size
// equals the 400 × 400 back buffer of the benchmarks that use it.
const ks::d3d9::WindowBridge* CopyingBridge() {
  static ks::d3d9::WindowBridge bridge = [] {
    ks::d3d9::WindowBridge b;
    b.get_client_size = [](HWND, int* w, int* h) {
      *w = 400;
      *h = 400;
      return true;
    };
    b.present_pixels = [](HWND, const void* pixels, int width, int height, int stride) {
      // Allocates on the first frame only, as long as the size stays the same; later frames pay
      // just for the copy.
      g_window_pixels.resize(static_cast<std::size_t>(width) * height);
      for (int y = 0; y < height; ++y) {
        // Copied row by row because the source rows are stride bytes apart, while the target rows
        // are packed.
        std::memcpy(&g_window_pixels[static_cast<std::size_t>(y) * width], static_cast<const BYTE*>(pixels) + y * stride,
                    static_cast<std::size_t>(width) * 4);
      }
      return true;
    };
    return b;
  }();
  return &bridge;
}

// Draws without a window or Present; the benchmark's two arguments are the width and height of the
// back buffer.
void Draw(benchmark::State& state, D3DDEVTYPE type) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  Scene scene;
  if (!scene.Create(d3d, type, width, height, nullptr)) {
    state.SkipWithError("device type not available");
    d3d->Release();
    return;
  }
  // Reading the back buffer back makes sure the frame is finished (a no-op for
  // the software device's timing beyond the copy, which is cheap next to the
  // frame). The frame rate is the steady one: a first frame outside the timing
  // makes the OpenGL implementation compile the programs the scene needs.
  std::vector<std::uint32_t> pixels;
  // Used both for the warm-up frame and in the loop, so that no work of the first frame spills
  // into the timing.
  auto finish = [&] {
    if (type != D3DDEVTYPE_HAL) return;
    int w, h;
    ks::d3d9::ReadBackBuffer(scene.device, &pixels, &w, &h);
  };
  float time = 0;
  scene.Frame(time);
  finish();
  for (auto _ : state) {
    scene.Frame(time += 0.01f);
    finish();
  }
  // kIsRate divides the count by the elapsed time, which is wall-clock time under UseRealTime: 400
  // frames in 2 seconds give 200.
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["triangles"] = scene.triangle_count;
  d3d->Release();
}

// Draws a single frame outside the timing, then presents again and again, so no drawing is
// counted.
void PresentOnly(benchmark::State& state, D3DDEVTYPE type) {
  ks::d3d9::SetWindowBridge(CopyingBridge());
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  {
    // The inner block destroys the scene, and with it the device, before the Direct3D object is
    // released and the bridge removed.
    Scene scene;
    if (!scene.Create(d3d, type, 400, 400, kWindow)) {
      state.SkipWithError("device type not available");
    } else {
      scene.Frame(0);
      for (auto _ : state) scene.device->Present(nullptr, nullptr, nullptr, nullptr);
    }
  }
  d3d->Release();
  ks::d3d9::SetWindowBridge(nullptr);
}

// Whole frames as the program makes them: clear, draw, Present into a window
// (through the copying bridge); "present_share" is the part of the frame spent
// in Present. For the OpenGL device Present also waits for the frame's
// rasterization to finish, so BM_Present* above gives Present's own cost.
void FramePresented(benchmark::State& state, D3DDEVTYPE type) {
  ks::d3d9::SetWindowBridge(CopyingBridge());
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  {
    Scene scene;
    if (!scene.Create(d3d, type, 400, 400, kWindow)) {
      state.SkipWithError("device type not available");
    } else {
      float time = 0;
      double present_ns = 0;
      scene.Frame(time);  // programs compiled outside the timing, as above
      scene.device->Present(nullptr, nullptr, nullptr, nullptr);
      for (auto _ : state) {
        scene.Frame(time += 0.01f);
        // Only Present lies between the two clock readings, while the benchmark's own time covers
        // the whole frame.
        const auto start = std::chrono::steady_clock::now();
        scene.device->Present(nullptr, nullptr, nullptr, nullptr);
        present_ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
      }
      state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
      // Average milliseconds per frame, not a fraction: 1e9 ns over 500 frames gives 2.
      state.counters["present_ms"] = present_ns / 1e6 / static_cast<double>(state.iterations());
    }
  }
  d3d->Release();
  ks::d3d9::SetWindowBridge(nullptr);
}

void BM_FrameREF(benchmark::State& state) { Draw(state, D3DDEVTYPE_REF); }
void BM_FramePresentedREF(benchmark::State& state) { FramePresented(state, D3DDEVTYPE_REF); }
void BM_FramePresentedHAL(benchmark::State& state) { FramePresented(state, D3DDEVTYPE_HAL); }
void BM_FrameHAL(benchmark::State& state) { Draw(state, D3DDEVTYPE_HAL); }
void BM_PresentREF(benchmark::State& state) { PresentOnly(state, D3DDEVTYPE_REF); }
void BM_PresentHAL(benchmark::State& state) { PresentOnly(state, D3DDEVTYPE_HAL); }

// Wall-clock time: the OpenGL device renders on threads of its own, so the
// benchmark thread's CPU time would overstate its frame rate.
BENCHMARK(BM_FrameREF)->Args({400, 400})->Args({1280, 720})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FrameHAL)->Args({400, 400})->Args({1280, 720})->Unit(benchmark::kMillisecond)->UseRealTime();
// The Present benchmarks take no size arguments because their functions fix the size at 400 × 400.
BENCHMARK(BM_PresentREF)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PresentHAL)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_FramePresentedREF)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FramePresentedHAL)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
