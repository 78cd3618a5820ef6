// Face adjacency: which face lies across each edge of each face.
//
// Vertices are first grouped by position (point representatives: the lowest-numbered
// vertex at the same place), so faces that use different vertices at the same
// corners (split for normals or texture seams) are still neighbours. A half-edge
// (a, b) of one face then pairs with an unpaired half-edge (b, a) of another face;
// an edge shared by more than two faces pairs the first two found in face order.
#include <algorithm>
#include <cstring>
#include <numeric>
#include <new>

#include "mesh_object.h"
#include "position_grid.h"

namespace ks::d3dx9 {

void PointRepsFromPositions(const std::vector<float>& xyz, float epsilon, std::vector<DWORD>* reps) {
  const size_t count = xyz.size() / 3;
  reps->resize(count);
  PositionGrid grid(epsilon, xyz.data(), count);
  for (size_t v = 0; v < count; ++v) {
    const float* p = &xyz[v * 3];
    DWORD found = static_cast<DWORD>(v);
    const PositionGrid::Cell cell = grid.CellOf(p);
    grid.FindNear(p, cell, [&](uint32_t other) {
      if (!PositionGrid::Near(p, &xyz[static_cast<size_t>(other) * 3], epsilon)) return false;
      found = other;  // the first representative found within epsilon stands for it
      return true;
    });
    (*reps)[v] = found;
    if (found == v) grid.Insert(cell, static_cast<uint32_t>(v));
  }
}

void AdjacencyFromPointReps(const std::vector<uint32_t>& indices, DWORD faces, const DWORD* pointReps,
                            DWORD* adjacency) {
  auto rep = [&](uint32_t v) -> uint64_t { return pointReps != nullptr ? pointReps[v] : v; };
  auto mix = [](uint64_t h) {
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 33);
  };
  // Half-edges by (from, to) in an open-addressed table; each slot heads a list of
  // the half-edges with that key, in ascending order.
  const size_t halfEdges = static_cast<size_t>(faces) * 3;
  size_t slots = 16;
  while (slots < halfEdges * 2) slots *= 2;
  constexpr uint32_t kNone = 0xFFFFFFFFu;
  // A slot holds only the newest half-edge with its key; the key itself is read back
  // through that half-edge.
  std::vector<uint32_t> heads(slots, kNone);
  std::vector<uint32_t> next(halfEdges, kNone);
  std::vector<uint64_t> edgeKey(halfEdges, 0);
  auto slotOf = [&](uint64_t key) {
    size_t s = mix(key) & (slots - 1);
    while (heads[s] != kNone && edgeKey[heads[s]] != key) s = (s + 1) & (slots - 1);
    return s;
  };
  // Half-edge 3f + k runs from corner k to corner k + 1 (2 to 0) of face f; they are
  // added from the last to the first, so each list comes out in ascending order.
  auto add = [&](size_t id, uint64_t a, uint64_t b) {
    adjacency[id] = kNone;
    if (a == b) return;  // a collapsed edge has no neighbour
    const uint64_t key = (a << 32) | b;
    edgeKey[id] = key;
    const size_t s = slotOf(key);
    next[id] = heads[s];
    heads[s] = static_cast<uint32_t>(id);
  };
  for (size_t f = faces; f-- > 0;) {
    const size_t id = f * 3;
    const uint64_t r0 = rep(indices[id]), r1 = rep(indices[id + 1]), r2 = rep(indices[id + 2]);
    add(id + 2, r2, r0);
    add(id + 1, r1, r2);
    add(id, r0, r1);
  }
  for (size_t id = 0; id < halfEdges; ++id) {
    if (adjacency[id] != kNone || edgeKey[id] == 0) continue;
    const uint64_t key = edgeKey[id];
    const uint64_t opposite = (key << 32) | (key >> 32);
    const size_t s = slotOf(opposite);
    const DWORD face = static_cast<DWORD>(id / 3);
    for (uint32_t other = heads[s]; other != kNone; other = next[other]) {
      if (adjacency[other] != kNone || other / 3 == face) continue;
      adjacency[id] = other / 3;
      adjacency[other] = face;
      break;
    }
  }
}

namespace {

DWORD Find(std::vector<DWORD>& parent, DWORD v) {
  while (parent[v] != v) {
    parent[v] = parent[parent[v]];
    v = parent[v];
  }
  return v;
}

void Unite(std::vector<DWORD>& parent, DWORD a, DWORD b) {
  a = Find(parent, a);
  b = Find(parent, b);
  if (a == b) return;
  if (a < b) parent[b] = a;  // the lower index stays the root, so it becomes the representative
  else parent[a] = b;
}

}  // namespace

bool Mesh::AdjacencyMemoHolds(float epsilon) {
  const AdjacencyMemo& memo = adjacencyMemo_;
  // Compared bit for bit, in the buffers themselves: equal bits give the same grid,
  // the same representatives and the same pairing.
  if (!memo.valid || std::memcmp(&memo.epsilon, &epsilon, sizeof(float)) != 0 || layout_.position < 0 ||
      memo.indices.size() != static_cast<size_t>(faces_) * 3 || memo.xyz.size() != static_cast<size_t>(vertices_) * 3)
    return false;
  void* data = nullptr;
  if (FAILED(indexBuffer_->Lock(0, 0, &data, D3DLOCK_READONLY))) return false;
  bool same = true;
  if (Uses32BitIndices()) {
    same = std::memcmp(data, memo.indices.data(), memo.indices.size() * 4) == 0;
  } else {
    const auto* src = static_cast<const WORD*>(data);
    for (size_t i = 0; i < memo.indices.size() && same; ++i) same = src[i] == memo.indices[i];
  }
  indexBuffer_->Unlock();
  if (!same || FAILED(vertexBuffer_->Lock(0, 0, &data, D3DLOCK_READONLY))) return false;
  const auto* bytes = static_cast<const BYTE*>(data) + layout_.position;
  for (DWORD v = 0; v < vertices_ && same; ++v)
    same = std::memcmp(bytes + static_cast<size_t>(v) * layout_.stride, &memo.xyz[v * 3ull], 12) == 0;
  vertexBuffer_->Unlock();
  return same;
}

HRESULT Mesh::GenerateAdjacency(FLOAT Epsilon, DWORD* pAdjacency) {
  if (pAdjacency == nullptr || !(Epsilon >= 0.0f)) return D3DERR_INVALIDCALL;
  if (AdjacencyMemoHolds(Epsilon)) {
    std::copy(adjacencyMemo_.adjacency.begin(), adjacencyMemo_.adjacency.end(), pAdjacency);
    return D3D_OK;
  }
  try {
    std::vector<uint32_t> indices;
    HRESULT hr = ReadIndices(&indices);
    if (FAILED(hr)) return hr;
    std::vector<float> xyz;
    hr = ReadPositions(&xyz);
    if (FAILED(hr)) return hr;
    AdjacencyMemo& memo = adjacencyMemo_;
    memo.valid = false;
    std::vector<DWORD> reps;
    PointRepsFromPositions(xyz, Epsilon, &reps);
    AdjacencyFromPointReps(indices, GetNumFaces(), reps.data(), pAdjacency);
    memo.epsilon = Epsilon;
    memo.indices = std::move(indices);
    memo.xyz = std::move(xyz);
    memo.adjacency.assign(pAdjacency, pAdjacency + memo.indices.size());
    memo.valid = true;
  } catch (const std::bad_alloc&) {
    adjacencyMemo_.valid = false;
    return E_OUTOFMEMORY;
  }
  return D3D_OK;
}

HRESULT Mesh::ConvertPointRepsToAdjacency(const DWORD* pPRep, DWORD* pAdjacency) {
  if (pAdjacency == nullptr) return D3DERR_INVALIDCALL;
  try {
    std::vector<uint32_t> indices;
    HRESULT hr = ReadIndices(&indices);
    if (FAILED(hr)) return hr;
    if (pPRep != nullptr)
      for (DWORD v = 0; v < GetNumVertices(); ++v)
        if (pPRep[v] >= GetNumVertices()) return D3DERR_INVALIDCALL;
    AdjacencyFromPointReps(indices, GetNumFaces(), pPRep, pAdjacency);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return D3D_OK;
}

HRESULT Mesh::ConvertAdjacencyToPointReps(const DWORD* pAdjacency, DWORD* pPRep) {
  if (pAdjacency == nullptr || pPRep == nullptr) return D3DERR_INVALIDCALL;
  try {
    std::vector<uint32_t> indices;
    HRESULT hr = ReadIndices(&indices);
    if (FAILED(hr)) return hr;
    const DWORD faces = GetNumFaces();
    std::vector<DWORD> parent(GetNumVertices());
    std::iota(parent.begin(), parent.end(), 0u);
    for (DWORD f = 0; f < faces; ++f) {
      for (int e = 0; e < 3; ++e) {
        const DWORD g = pAdjacency[f * 3 + e];
        if (g == 0xFFFFFFFFu || g >= faces) continue;
        // Find g's edge back to f; its ends are this edge's ends in reverse.
        for (int k = 0; k < 3; ++k) {
          if (pAdjacency[g * 3 + k] != f) continue;
          Unite(parent, indices[f * 3 + e], indices[g * 3 + (k + 1) % 3]);
          Unite(parent, indices[f * 3 + (e + 1) % 3], indices[g * 3 + k]);
          break;
        }
      }
    }
    for (DWORD v = 0; v < GetNumVertices(); ++v) pPRep[v] = Find(parent, v);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return D3D_OK;
}

}  // namespace ks::d3dx9
