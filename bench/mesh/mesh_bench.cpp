// Mesh operations on large generated meshes, with meshes made on the reference
// device: adjacency, welding, normals, vertex-cache optimisation (with the cache miss
// ratio before and after), skin conversion and CPU skinning.
#include <d3d9.h>
#include <d3dx9mesh.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "vertex_cache.h"

namespace {

// Builds grid meshes of a chosen size on one shared reference device and times mesh operations on
// them. Input comes from Grid, or from SkinnedGrid, which lays bone weights over a Grid.
// Operations that change the structure of the mesh (welding, cache optimisation) get a new one per
// iteration, built with the clock stopped; the others reuse one mesh for the whole run. Vertices
// are copied byte for byte into vertex buffers, so the field order here has to match kFvf, and
// index buffers are read and written as 32-bit values.
struct Vertex {
  float x, y, z, nx, ny, nz, u, v;
};
// Position, normal and one texture coordinate pair: 3 + 3 + 2 floats, 32 bytes, the same as
// sizeof(Vertex). If one changes without the other, the memcpy in Grid no longer matches the
// stride the mesh was created with.
constexpr DWORD kFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;

// The static's initialiser creates the device on the first call. It is handed out without an added
// reference, so callers must not release it.
IDirect3DDevice9* Device() {
  static IDirect3DDevice9* device = [] {
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = 64;
    pp.BackBufferHeight = 64;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    IDirect3DDevice9* d = nullptr;
    d3d->CreateDevice(0, D3DDEVTYPE_REF, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &d);
    d3d->Release();
    return d;
  }();
  return device;
}

// An n x n grid of quads. With `split`, every face has its own three vertices (as
// an exporter writing per-corner data leaves them); faces come shuffled.
ID3DXMesh* Grid(int n, bool split) {
  // (n + 1) x (n + 1) points, row by row, in the plane z = 0 with normals along -z.
  std::vector<Vertex> grid;
  for (int y = 0; y <= n; ++y)
    for (int x = 0; x <= n; ++x) grid.push_back({float(x), float(y), 0, 0, 0, -1, float(x) / n, float(y) / n});
  std::vector<uint32_t> faces;
  // Row-major index in the order the points were pushed: with n = 4, at(2, 1) is 1 * 5 + 2 = 7.
  auto at = [n](int x, int y) { return static_cast<uint32_t>(y * (n + 1) + x); };
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      // Both triangles of a quad share the diagonal from (x, y) to (x + 1, y + 1) and wind the
      // same way, which agrees with the -z normals.
      faces.insert(faces.end(), {at(x, y), at(x, y + 1), at(x + 1, y + 1)});
      faces.insert(faces.end(), {at(x, y), at(x + 1, y + 1), at(x + 1, y)});
    }
  const size_t faceCount = faces.size() / 3;
  std::vector<size_t> order(faceCount);
  for (size_t i = 0; i < faceCount; ++i) order[i] = i;
  // The fixed seed gives the same order on each call with the same n, so iterations and runs work
  // on equal meshes. Shuffling destroys the locality of the row order, which leaves the cache
  // optimiser something to do.
  std::shuffle(order.begin(), order.end(), std::mt19937(11));
  std::vector<Vertex> vertices;
  std::vector<uint32_t> indices;
  // Whole faces move; the three corners keep their order, and so the winding survives the shuffle.
  for (size_t f : order)
    for (int k = 0; k < 3; ++k) {
      if (split) {
        // Split corners are numbered as they are appended, so the indices run 0, 1, 2 and so on.
        // With n = 256 that makes 131,072 faces and 393,216 vertices, against 257 * 257 = 66,049
        // when corners are shared.
        indices.push_back(static_cast<uint32_t>(vertices.size()));
        vertices.push_back(grid[faces[f * 3 + k]]);
      } else {
        indices.push_back(faces[f * 3 + k]);
      }
    }
  if (!split) vertices = grid;
  ID3DXMesh* mesh = nullptr;
  // 32-bit indices are needed even for the shared grid at n = 256, as 66,049 vertices are more
  // than 16 bits can number. The 4 bytes per index in the copy below depend on this flag.
  D3DXCreateMeshFVF(static_cast<DWORD>(faceCount), static_cast<DWORD>(vertices.size()),
                    D3DXMESH_MANAGED | D3DXMESH_32BIT, kFvf, Device(), &mesh);
  void* data = nullptr;
  mesh->LockVertexBuffer(0, &data);
  std::memcpy(data, vertices.data(), vertices.size() * sizeof(Vertex));
  mesh->UnlockVertexBuffer();
  mesh->LockIndexBuffer(0, &data);
  std::memcpy(data, indices.data(), indices.size() * 4);
  mesh->UnlockIndexBuffer();
  return mesh;
}

// Takes a copy of the indices so that the buffer is unlocked again before the ratio is worked out.
// The mesh must have 32-bit indices, as those from Grid do.
double Acmr(ID3DXMesh* mesh) {
  std::vector<uint32_t> indices(mesh->GetNumFaces() * 3);
  void* data = nullptr;
  mesh->LockIndexBuffer(D3DLOCK_READONLY, &data);
  std::memcpy(indices.data(), data, indices.size() * 4);
  mesh->UnlockIndexBuffer();
  return ks::d3dx9::AverageCacheMissRatio(indices.data(), mesh->GetNumFaces(), mesh->GetNumVertices(), 16);
}

void BM_GenerateAdjacency(benchmark::State& state) {
  ID3DXMesh* mesh = Grid(static_cast<int>(state.range(0)), false);
  // One entry per face edge, three to a face.
  std::vector<DWORD> adjacency(mesh->GetNumFaces() * 3);
  // The mesh answers a question asked again of unchanged contents from its last
  // answer; two epsilons in turn make every call pair the edges afresh.
  const float epsilons[2] = {0.001f, 0.0011f};
  size_t turn = 0;
  // Both epsilons are far below the grid spacing of 1, so they pair the same edges and the
  // alternate calls do equal work.
  for (auto _ : state) mesh->GenerateAdjacency(epsilons[turn++ & 1], adjacency.data());
  state.SetItemsProcessed(state.iterations() * mesh->GetNumFaces());
  mesh->Release();
}
BENCHMARK(BM_GenerateAdjacency)->Arg(43)->Arg(256)->Unit(benchmark::kMillisecond);

void BM_WeldVertices(benchmark::State& state) {
  D3DXWELDEPSILONS eps;
  float* all = &eps.Position;
  // D3DXWELDEPSILONS is 17 floats in a row: six single ones, eight for texture coordinates and
  // three more. All get the same tolerance.
  std::fill(all, all + 17, 0.001f);
  DWORD after = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Welding shrinks the mesh in place, so a second pass over the same one would find nothing
    // left to merge.
    ID3DXMesh* mesh = Grid(static_cast<int>(state.range(0)), true);
    state.ResumeTiming();
    D3DXWeldVertices(mesh, 0, &eps, nullptr, nullptr, nullptr, nullptr);
    after = mesh->GetNumVertices();
    state.PauseTiming();
    mesh->Release();
    state.ResumeTiming();
  }
  const int n = static_cast<int>(state.range(0));
  // Two faces per quad with three vertices of their own: 6 * 256 * 256 = 393,216. A full weld
  // brings that down to the 66,049 grid points.
  state.counters["vertices_in"] = 6.0 * n * n;
  state.counters["vertices_out"] = after;
  state.SetItemsProcessed(state.iterations() * 6 * n * n);
}
BENCHMARK(BM_WeldVertices)->Arg(256)->Unit(benchmark::kMillisecond);

void BM_ComputeNormals(benchmark::State& state) {
  ID3DXMesh* mesh = Grid(static_cast<int>(state.range(0)), false);
  // The positions stay as they are and only the normals are rewritten, so one mesh serves all
  // iterations.
  for (auto _ : state) D3DXComputeNormals(mesh, nullptr);
  state.SetItemsProcessed(state.iterations() * mesh->GetNumFaces());
  mesh->Release();
}
BENCHMARK(BM_ComputeNormals)->Arg(256)->Unit(benchmark::kMillisecond);

void BM_OptimizeVertexCache(benchmark::State& state) {
  double before = 0, after = 0;
  DWORD faces = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // OptimizeInplace reorders this very mesh; without a new one, later iterations would start
    // from faces already in cache order.
    ID3DXMesh* mesh = Grid(static_cast<int>(state.range(0)), false);
    before = Acmr(mesh);
    faces = mesh->GetNumFaces();
    state.ResumeTiming();
    mesh->OptimizeInplace(D3DXMESHOPT_VERTEXCACHE, nullptr, nullptr, nullptr, nullptr);
    state.PauseTiming();
    after = Acmr(mesh);
    mesh->Release();
    state.ResumeTiming();
  }
  state.counters["acmr_before"] = before;
  state.counters["acmr_after"] = after;
  state.SetItemsProcessed(state.iterations() * faces);
}
BENCHMARK(BM_OptimizeVertexCache)->Arg(43)->Arg(256)->Unit(benchmark::kMillisecond);

// A skinned grid: 64 bones in bands along x, every vertex blended by up to four.
struct Skinned {
  // SkinnedGrid hands over one reference to the mesh and one to the skin; the caller releases
  // both.
  ID3DXMesh* mesh;
  ID3DXSkinInfo* skin;
};

Skinned SkinnedGrid(int n) {
  Skinned s{Grid(n, false), nullptr};
  const DWORD vertices = s.mesh->GetNumVertices();
  constexpr DWORD kBones = 64;
  D3DXCreateSkinInfoFVF(vertices, kFvf, kBones, &s.skin);
  // SetBoneInfluence takes the vertices of one bone at a time, so the per-vertex choice below is
  // gathered into lists per bone.
  std::vector<std::vector<DWORD>> boneVertices(kBones);
  std::vector<std::vector<float>> boneWeights(kBones);
  for (DWORD v = 0; v < vertices; ++v) {
    const int x = static_cast<int>(v % (n + 1));
    // Maps the column to the first of four neighbouring bones. The factor is 61, not 64, so that
    // first + 3 stays within the bones: with n = 100 the last column gives 100 * 61 / 101 = 60,
    // hence bones 60 to 63.
    const DWORD first = static_cast<DWORD>(x * (kBones - 3) / (n + 1));
    // The weights add up to 1, so blending does not scale the vertex.
    const float w[4] = {0.4f, 0.3f, 0.2f, 0.1f};
    for (DWORD k = 0; k < 4; ++k) {
      boneVertices[first + k].push_back(v);
      boneWeights[first + k].push_back(w[k]);
    }
  }
  for (DWORD b = 0; b < kBones; ++b)
    s.skin->SetBoneInfluence(b, static_cast<DWORD>(boneVertices[b].size()), boneVertices[b].data(),
                             boneWeights[b].data());
  return s;
}

void BM_UpdateSkinnedMesh(benchmark::State& state) {
  Skinned s = SkinnedGrid(static_cast<int>(state.range(0)));
  std::vector<D3DXMATRIX> bones(s.skin->GetNumBones());
  for (size_t b = 0; b < bones.size(); ++b) D3DXMatrixRotationY(&bones[b], 0.01f * b);
  const size_t bytes = s.mesh->GetNumVertices() * sizeof(Vertex);
  // Skinning reads from source and writes to target, so each iteration starts from the same
  // unskinned vertices and no buffer lock is timed.
  std::vector<BYTE> source(bytes), target(bytes);
  void* data = nullptr;
  s.mesh->LockVertexBuffer(D3DLOCK_READONLY, &data);
  std::memcpy(source.data(), data, bytes);
  s.mesh->UnlockVertexBuffer();
  for (auto _ : state) {
    s.skin->UpdateSkinnedMesh(bones.data(), nullptr, source.data(), target.data());
    benchmark::DoNotOptimize(target.data());
  }
  state.SetItemsProcessed(state.iterations() * s.mesh->GetNumVertices());
  s.skin->Release();
  s.mesh->Release();
}
BENCHMARK(BM_UpdateSkinnedMesh)->Arg(100)->Unit(benchmark::kMicrosecond);

void BM_ConvertToIndexedBlendedMesh(benchmark::State& state) {
  Skinned s = SkinnedGrid(static_cast<int>(state.range(0)));
  DWORD combinations = 0;
  for (auto _ : state) {
    ID3DXMesh* blended = nullptr;
    ID3DXBuffer* table = nullptr;
    DWORD influences = 0;
    // The palette size of 28 is less than the 64 bones in use, so the faces must be divided over
    // at least three bone combinations. The source mesh is left as it is, and the new mesh and
    // table are released in each iteration.
    s.skin->ConvertToIndexedBlendedMesh(s.mesh, D3DXMESHOPT_VERTEXCACHE | D3DXMESH_MANAGED, 28, nullptr, nullptr,
                                        nullptr, nullptr, &influences, &combinations, &table, &blended);
    table->Release();
    blended->Release();
  }
  state.counters["combinations"] = combinations;
  state.SetItemsProcessed(state.iterations() * s.mesh->GetNumFaces());
  s.skin->Release();
  s.mesh->Release();
}
BENCHMARK(BM_ConvertToIndexedBlendedMesh)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace
