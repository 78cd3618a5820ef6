// Face adjacency: which face lies across each edge of each face.
//
// Vertices are first grouped by position (point representatives: the lowest-numbered
// vertex at the same place), so faces that use different vertices at the same
// corners (split for normals or texture seams) are still neighbours. A half-edge
// (a, b) of one face then pairs with an unpaired half-edge (b, a) of another face;
// an edge shared by more than two faces pairs the first two found in face order.
//
// Split into parts (threads), the work gives the same answer: exact positions are
// hashed and the hash picks the part whose table a position goes to, so all
// vertices at one place meet in one part, in index order; the half-edges of an edge
// are paired among themselves only, so each part pairs the edges whose lower end is
// one of its vertices, in the order the whole would.
//
// Small meshes (a box of 24 vertices, a few dozen faces) take a shorter way to the
// same answer: a scan over the positions met so far instead of hash tables, and a
// scan over the later faces for each half-edge's partner instead of lists per
// vertex, with all scratch on the stack. There the allocations, hashing and
// splitting of the general way cost several times the work itself.
#include "adjacency.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <numeric>
#include <vector>

#include "mesh_object.h"
#include "position_grid.h"
#include "run_parts.h"

namespace ks::d3dx9 {

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;

// The MurmurHash3 finaliser.
uint64_t Mix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  return h ^ (h >> 33);
}

int BitsFor(size_t parts) {
  int bits = 0;
  while ((size_t{1} << bits) < parts) ++bits;
  return bits;
}

// The part of a hash: its top bits.
size_t PartOf(uint64_t h, int partBits) { return partBits == 0 ? 0 : static_cast<size_t>(h >> (64 - partBits)); }

// Open tables, one per part, laid end to end in one array; each at most half full.
struct PartTables {
  std::vector<size_t> base;  // part p's slots are [base[p], base[p + 1])
  std::vector<int> size_bits;
  std::vector<uint32_t> slots;

  // counts: how many entries each part gets, summed over `ranges` rows of `parts`.
  PartTables(const std::vector<size_t>& counts, size_t parts, size_t ranges)
      : base(parts + 1, 0), size_bits(parts, 4) {
    for (size_t p = 0; p < parts; ++p) {
      size_t count = 0;
      for (size_t r = 0; r < ranges; ++r) count += counts[r * parts + p];
      while ((size_t{1} << size_bits[p]) < count * 2) ++size_bits[p];
      base[p + 1] = base[p] + (size_t{1} << size_bits[p]);
    }
    slots.assign(base[parts], kNone);
  }
  // The first slot for hash h in part p (whose top partBits bits are p).
  size_t Slot(uint64_t h, int partBits, size_t p) const {
    return static_cast<size_t>((h << partBits) >> (64 - size_bits[p]));
  }
};

// Exact positions: equal as numbers, -0 as 0; a non-finite coordinate matches nothing.
// Read from the bits, so that no floating-point mode (denormals as zero) can change
// which positions match.
bool ExactKey(const float* p, uint32_t bits[3]) {
  constexpr uint32_t kExponent = 0x7F800000u, kMagnitude = 0x7FFFFFFFu;
  std::memcpy(bits, p, 12);
  // Each coordinate -0 as 0, giving back its magnitude; written out for the three,
  // as this runs for every vertex.
  auto canonical = [](uint32_t& b) {
    const uint32_t magnitude = b & kMagnitude;
    b = magnitude == 0 ? 0 : b;
    return magnitude;
  };
  const uint32_t largest = std::max({canonical(bits[0]), canonical(bits[1]), canonical(bits[2])});
  return largest < kExponent;  // all exponent bits set: infinite or NaN
}

void ExactPointReps(const float* xyz, size_t vertices, size_t parts, DWORD* reps) {
  const int partBits = BitsFor(parts);
  parts = size_t{1} << partBits;
  // Every position's hash and part (0xFF: not finite, its own representative),
  // worked out over ranges of vertices, with the count of each part in each range.
  std::vector<uint64_t> hashes(vertices);
  std::vector<uint8_t> partOf(vertices);
  std::vector<size_t> counts(parts * parts, 0);
  RunParts(parts, [&](size_t r) {
    size_t* count = &counts[r * parts];
    for (size_t v = vertices * r / parts; v < vertices * (r + 1) / parts; ++v) {
      uint32_t bits[3];
      if (!ExactKey(&xyz[v * 3], bits)) {
        partOf[v] = 0xFF;
        continue;
      }
      const uint64_t h = Mix((uint64_t{bits[0]} * 0x9E3779B97F4A7C15ull + bits[1]) * 0x9E3779B97F4A7C15ull + bits[2]);
      hashes[v] = h;
      partOf[v] = static_cast<uint8_t>(PartOf(h, partBits));
      ++count[partOf[v]];
    }
  });
  PartTables tables(counts, parts, parts);
  RunParts(parts, [&](size_t p) {
    uint32_t* table = tables.slots.data() + tables.base[p];
    const size_t mask = (size_t{1} << tables.size_bits[p]) - 1;
    for (size_t v = 0; v < vertices; ++v) {
      if (partOf[v] != p) {
        if (partOf[v] == 0xFF && p == 0) reps[v] = static_cast<DWORD>(v);  // in part 0's stead
        continue;
      }
      uint32_t bits[3];
      ExactKey(&xyz[v * 3], bits);
      size_t s = tables.Slot(hashes[v], partBits, p);
      reps[v] = static_cast<DWORD>(v);
      for (; table[s] != kNone; s = (s + 1) & mask) {
        uint32_t other[3];
        ExactKey(&xyz[static_cast<size_t>(table[s]) * 3], other);
        if (std::memcmp(other, bits, 12) == 0) {
          reps[v] = table[s];
          break;
        }
      }
      if (reps[v] == v) table[s] = static_cast<uint32_t>(v);
    }
  });
}

}  // namespace

void ExactPointRepsByHash(const float* xyz, size_t vertices, size_t parts, DWORD* reps) {
  ExactPointReps(xyz, vertices, std::clamp<size_t>(parts, 1, 64), reps);
}

// Each finite position is looked for among the distinct ones met so far, in the
// order met; the first vertex at a position is its lowest-numbered one.
void ExactPointRepsByScan(const float* xyz, size_t vertices, DWORD* reps) {
  struct Seen {
    uint64_t xy;
    uint32_t z;
    DWORD owner;  // the first vertex there
  };
  Seen seen[kScanPointRepsVertices + 1];  // one more for the position looked for, which ends the scan
  size_t distinct = 0;
  for (size_t v = 0; v < vertices; ++v) {
    uint32_t bits[3];
    if (!ExactKey(&xyz[v * 3], bits)) {
      reps[v] = static_cast<DWORD>(v);
      continue;
    }
    const uint64_t xy = uint64_t{bits[1]} << 32 | bits[0];
    seen[distinct] = {xy, bits[2], static_cast<DWORD>(v)};
    size_t k = 0;
    while (seen[k].xy != xy || seen[k].z != bits[2]) ++k;
    if (k == distinct) ++distinct;
    reps[v] = seen[k].owner;
  }
}

void PointReps(const float* xyz, size_t vertices, float epsilon, size_t parts, DWORD* reps) {
  if (!(epsilon > 0.0f)) {
    if (vertices <= kScanPointRepsVertices) ExactPointRepsByScan(xyz, vertices, reps);
    else ExactPointRepsByHash(xyz, vertices, parts, reps);
    return;
  }
  PositionGrid grid(epsilon, xyz, vertices);
  for (size_t v = 0; v < vertices; ++v) {
    const float* p = &xyz[v * 3];
    DWORD found = static_cast<DWORD>(v);
    const PositionGrid::Cell cell = grid.CellOf(p);
    grid.FindNear(p, cell, [&](uint32_t other) {
      if (!PositionGrid::Near(p, &xyz[static_cast<size_t>(other) * 3], epsilon)) return false;
      found = other;  // the first representative found within epsilon stands for it
      return true;
    });
    reps[v] = found;
    if (found == v) grid.Insert(cell, static_cast<uint32_t>(v));
  }
}

namespace {

// A half-edge in the list of its edge's lower end.
struct EdgeEnd {
  uint32_t other;  // the edge's upper end
  uint32_t id;     // 3 * face + the corner it leaves from, with kDown set when it runs from upper to lower
};
constexpr uint32_t kDown = 0x80000000u;

// Pairs the half-edges of one edge, given in id order: each one not yet paired takes
// the first one of the other direction not yet paired and of another face.
template <class At>
void PairEdge(size_t count, const At& at, DWORD* adjacency) {
  if (count == 2) {  // an ordinary edge of two faces
    const uint32_t x = at(0), y = at(1);
    if (((x ^ y) & kDown) != 0 && (x & ~kDown) / 3 != (y & ~kDown) / 3) {
      adjacency[x & ~kDown] = (y & ~kDown) / 3;
      adjacency[y & ~kDown] = (x & ~kDown) / 3;
    }
    return;
  }
  for (size_t i = 0; i < count; ++i) {
    const uint32_t x = at(i), id = x & ~kDown, face = id / 3;
    if (adjacency[id] != kNone) continue;
    for (size_t j = 0; j < count; ++j) {
      const uint32_t y = at(j), other = y & ~kDown;
      if (((x ^ y) & kDown) == 0 || adjacency[other] != kNone || other / 3 == face) continue;
      adjacency[id] = other / 3;
      adjacency[other] = face;
      break;
    }
  }
}

// Pairs the edges of one lower end, whose half-edges are listed in id order.
void PairEdgesAt(EdgeEnd* list, size_t count, DWORD* adjacency) {
  if (count <= 32) {
    // Short (an ordinary vertex's valence): each edge's half-edges gathered by a
    // scan, in id order.
    uint32_t taken = 0;
    uint32_t group[32];
    for (size_t i = 0; i < count; ++i) {
      if ((taken >> i) & 1u) continue;
      const uint32_t other = list[i].other;
      size_t members = 0;
      group[members++] = list[i].id;
      for (size_t j = i + 1; j < count; ++j) {
        if (list[j].other != other) continue;
        taken |= 1u << j;
        group[members++] = list[j].id;
      }
      if (members > 1) PairEdge(members, [&](size_t k) { return group[k]; }, adjacency);
    }
    return;
  }
  // Long: sorted by upper end, then id, each edge's half-edges are a run.
  std::sort(list, list + count, [](const EdgeEnd& x, const EdgeEnd& y) {
    return x.other != y.other ? x.other < y.other : (x.id & ~kDown) < (y.id & ~kDown);
  });
  for (size_t i = 0; i < count;) {
    size_t j = i + 1;
    while (j < count && list[j].other == list[i].other) ++j;
    if (j - i > 1) PairEdge(j - i, [&](size_t k) { return list[i + k].id; }, adjacency);
    i = j;
  }
}

}  // namespace

// Every half-edge (a, b) is listed under the edge's lower end min(a, b), in id order.
// Only the half-edges of one edge take part in pairing it, so the edges are paired
// one by one, each by the part that holds its lower end, with the same outcome as
// pairing all half-edges in id order.
void PairHalfEdgesByLists(const uint32_t* indices, size_t faces, size_t vertices, const DWORD* pointReps,
                          size_t parts, DWORD* adjacency) {
  parts = std::clamp<size_t>(parts, 1, 64);
  const size_t halfEdges = faces * 3;
  if (halfEdges >= kDown) throw std::bad_alloc();  // a half-edge's id must leave the top bit free
  // Corners as representatives; a vertex range per part. (Arrays filled before they
  // are read are not cleared first.)
  std::unique_ptr<uint32_t[]> corner(new uint32_t[halfEdges]);
  RunParts(parts, [&](size_t r) {
    for (size_t i = faces * r / parts * 3; i < faces * (r + 1) / parts * 3; ++i) {
      corner[i] = pointReps != nullptr ? pointReps[indices[i]] : indices[i];
      adjacency[i] = kNone;
    }
  });
  auto firstVertex = [&](size_t p) { return static_cast<uint32_t>(vertices * p / parts); };
  // Calls visit(lower, upper, id with kDown) for the half-edges, last first, whose
  // edge's lower end is in [lo, hi); collapsed edges have none.
  auto listed = [&](uint32_t lo, uint32_t hi, auto&& visit) {
    const uint32_t width = hi - lo;
    // Without branches on the direction, which follows no pattern.
    auto edge = [&](uint32_t a, uint32_t b, uint32_t id) {
      const uint32_t lower = a < b ? a : b, upper = a ^ b ^ lower;
      const uint32_t down = a > b ? kDown : 0u;
      if ((lower - lo < width) & (a != b)) visit(lower, upper, id | down);
    };
    for (size_t f = faces; f-- > 0;) {
      const uint32_t* c = &corner[f * 3];
      const uint32_t id = static_cast<uint32_t>(f * 3);
      edge(c[2], c[0], id + 2);
      edge(c[1], c[2], id + 1);
      edge(c[0], c[1], id);
    }
  };
  // How many half-edges each vertex lists, summed up to it within the part's range,
  // then offset by the parts before: end[v] is the end of v's list.
  std::vector<uint32_t> end(vertices + 1, 0);
  std::vector<size_t> partTotal(parts, 0);
  RunParts(parts, [&](size_t p) {
    const uint32_t lo = firstVertex(p), hi = firstVertex(p + 1);
    listed(lo, hi, [&](uint32_t lower, uint32_t, uint32_t) { ++end[lower]; });
    uint32_t sum = 0;
    for (uint32_t v = lo; v < hi; ++v) end[v] = sum += end[v];
    partTotal[p] = sum;
  });
  std::vector<uint32_t> offset(parts, 0);
  for (size_t p = 1; p < parts; ++p) offset[p] = static_cast<uint32_t>(offset[p - 1] + partTotal[p - 1]);
  std::unique_ptr<EdgeEnd[]> lists(new EdgeEnd[offset[parts - 1] + partTotal[parts - 1]]);
  // Filled from the last half-edge back, each vertex's list from its end, so end[v]
  // comes out as the start of v's list and the list in id order; then each part
  // pairs the edges whose lower end is one of its vertices.
  RunParts(parts, [&](size_t p) {
    const uint32_t lo = firstVertex(p), hi = firstVertex(p + 1);
    for (uint32_t v = lo; v < hi; ++v) end[v] += offset[p];
    listed(lo, hi, [&](uint32_t lower, uint32_t upper, uint32_t id) { lists[--end[lower]] = {upper, id}; });
    for (uint32_t v = lo; v < hi; ++v) {
      const uint32_t stop = v + 1 < hi ? end[v + 1] : offset[p] + static_cast<uint32_t>(partTotal[p]);
      PairEdgesAt(lists.get() + end[v], stop - end[v], adjacency);
    }
  });
}

// Half-edges in id order, each one not yet paired taking the first later one of
// another face that runs the other way and is not yet paired: the pairing above,
// since an earlier unpaired half-edge the other way of another face would have
// taken this one at its own turn.
void PairHalfEdgesByScan(const uint32_t* indices, size_t faces, const DWORD* pointReps, DWORD* adjacency) {
  // Each half-edge's ends as (from << 32 | to), and one more slot for the ends
  // looked for, which ends the scan. Paired ones are set to 0, which like a
  // collapsed edge is never looked for.
  uint64_t ends[kScanAdjacencyFaces * 3 + 1];
  const size_t halfEdges = faces * 3;
  for (size_t f = 0; f < faces; ++f) {
    const uint32_t* corner = &indices[f * 3];
    uint64_t a = corner[0], b = corner[1], c = corner[2];
    if (pointReps != nullptr) {
      a = pointReps[a];
      b = pointReps[b];
      c = pointReps[c];
    }
    ends[f * 3] = a << 32 | b;
    ends[f * 3 + 1] = b << 32 | c;
    ends[f * 3 + 2] = c << 32 | a;
  }
  std::fill(adjacency, adjacency + halfEdges, kNone);
  for (size_t i = 0; i < halfEdges; ++i) {
    const uint32_t from = static_cast<uint32_t>(ends[i] >> 32), to = static_cast<uint32_t>(ends[i]);
    if (from == to) continue;  // collapsed, or paired already
    const uint64_t wanted = uint64_t{to} << 32 | from;
    ends[halfEdges] = wanted;
    size_t j = (i / 3 + 1) * 3;
    while (ends[j] != wanted) ++j;
    if (j == halfEdges) continue;
    adjacency[i] = static_cast<DWORD>(j / 3);
    adjacency[j] = static_cast<DWORD>(i / 3);
    ends[j] = 0;
  }
}

void AdjacencyFromPointReps(const uint32_t* indices, size_t faces, size_t vertices, const DWORD* pointReps,
                            size_t parts, DWORD* adjacency) {
  if (faces <= kScanAdjacencyFaces) PairHalfEdgesByScan(indices, faces, pointReps, adjacency);
  else PairHalfEdgesByLists(indices, faces, vertices, pointReps, parts, adjacency);
}

void FaceAdjacency(const float* xyz, size_t vertices, const uint32_t* indices, size_t faces, float epsilon,
                   size_t parts, DWORD* adjacency) {
  DWORD few[kScanPointRepsVertices];
  std::vector<DWORD> many;
  DWORD* reps = few;
  if (vertices > kScanPointRepsVertices) {
    many.resize(vertices);
    reps = many.data();
  }
  PointReps(xyz, vertices, epsilon, parts, reps);
  AdjacencyFromPointReps(indices, faces, vertices, reps, parts, adjacency);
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
  const AdjacencyMemo& memo = adjacency_memo_;
  // Compared bit for bit, in the buffers themselves: equal bits give the same grid,
  // the same representatives and the same pairing.
  if (!memo.valid || std::memcmp(&memo.epsilon, &epsilon, sizeof(float)) != 0 || layout_.position < 0 ||
      memo.indices.size() != static_cast<size_t>(faces_) * 3 || memo.xyz.size() != static_cast<size_t>(vertices_) * 3)
    return false;
  void* data = nullptr;
  if (FAILED(index_buffer_->Lock(0, 0, &data, D3DLOCK_READONLY))) return false;
  bool same = true;
  if (Uses32BitIndices()) {
    same = std::memcmp(data, memo.indices.data(), memo.indices.size() * 4) == 0;
  } else {
    const auto* src = static_cast<const WORD*>(data);
    for (size_t i = 0; i < memo.indices.size() && same; ++i) same = src[i] == memo.indices[i];
  }
  index_buffer_->Unlock();
  if (!same || FAILED(vertex_buffer_->Lock(0, 0, &data, D3DLOCK_READONLY))) return false;
  const auto* bytes = static_cast<const BYTE*>(data) + layout_.position;
  for (DWORD v = 0; v < vertices_ && same; ++v)
    same = std::memcmp(bytes + static_cast<size_t>(v) * layout_.stride, &memo.xyz[v * 3ull], 12) == 0;
  vertex_buffer_->Unlock();
  return same;
}

HRESULT Mesh::GenerateAdjacency(FLOAT Epsilon, DWORD* pAdjacency) {
  if (pAdjacency == nullptr || !(Epsilon >= 0.0f)) return D3DERR_INVALIDCALL;
  if (AdjacencyMemoHolds(Epsilon)) {
    std::copy(adjacency_memo_.adjacency.begin(), adjacency_memo_.adjacency.end(), pAdjacency);
    return D3D_OK;
  }
  try {
    std::vector<uint32_t> indices;
    HRESULT hr = ReadIndices(&indices);
    if (FAILED(hr)) return hr;
    std::vector<float> xyz;
    hr = ReadPositions(&xyz);
    if (FAILED(hr)) return hr;
    AdjacencyMemo& memo = adjacency_memo_;
    memo.valid = false;
    FaceAdjacency(xyz.data(), GetNumVertices(), indices.data(), GetNumFaces(), Epsilon,
                  AdjacencyPartsFor(GetNumFaces()), pAdjacency);
    memo.epsilon = Epsilon;
    memo.indices = std::move(indices);
    memo.xyz = std::move(xyz);
    memo.adjacency.assign(pAdjacency, pAdjacency + memo.indices.size());
    memo.valid = true;
  } catch (const std::bad_alloc&) {
    adjacency_memo_.valid = false;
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
    AdjacencyFromPointReps(indices.data(), GetNumFaces(), GetNumVertices(), pPRep, AdjacencyPartsFor(GetNumFaces()), pAdjacency);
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
