// Face adjacency (adjacency.h): the one implementation behind GenerateAdjacency and
// the .x loader gives the same answer whatever number of parts it is split into, and
// the answer GenerateAdjacency has always given: representatives by position, then
// each half-edge (a, b) paired with the first unpaired (b, a) of another face.
#include <d3dx9mesh.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "adjacency.h"
#include "mesh_fixtures.h"
#include "position_grid.h"

namespace ks::test {
namespace {

constexpr DWORD kNone = 0xFFFFFFFFu;

// The representatives as GenerateAdjacency has found them: the first representative
// the position grid finds within epsilon.
std::vector<DWORD> ReferenceReps(const std::vector<float>& xyz, float epsilon) {
  const size_t count = xyz.size() / 3;
  std::vector<DWORD> reps(count);
  ks::d3dx9::PositionGrid grid(epsilon, xyz.data(), count);
  for (size_t v = 0; v < count; ++v) {
    const float* p = &xyz[v * 3];
    DWORD found = static_cast<DWORD>(v);
    grid.FindNear(p, [&](uint32_t other) {
      if (!ks::d3dx9::PositionGrid::Near(p, &xyz[other * 3ull], epsilon)) return false;
      found = other;
      return true;
    });
    reps[v] = found;
    if (found == v) grid.Insert(p, static_cast<uint32_t>(v));
  }
  return reps;
}

// The pairing spelled out: half-edges in ascending order, each unpaired one taking
// the first unpaired opposite half-edge of another face.
std::vector<DWORD> ReferenceAdjacency(const std::vector<uint32_t>& indices, const std::vector<DWORD>& reps) {
  const size_t halfEdges = indices.size();
  std::map<std::pair<DWORD, DWORD>, std::vector<size_t>> byKey;
  auto ends = [&](size_t id) {
    const size_t to = id % 3 == 2 ? id - 2 : id + 1;
    return std::make_pair(reps[indices[id]], reps[indices[to]]);
  };
  for (size_t id = 0; id < halfEdges; ++id) byKey[ends(id)].push_back(id);
  std::vector<DWORD> adjacency(halfEdges, kNone);
  for (size_t id = 0; id < halfEdges; ++id) {
    const auto [a, b] = ends(id);
    if (a == b || adjacency[id] != kNone) continue;
    auto it = byKey.find({b, a});
    if (it == byKey.end()) continue;
    for (size_t other : it->second) {
      if (adjacency[other] != kNone || other / 3 == id / 3) continue;
      adjacency[id] = static_cast<DWORD>(other / 3);
      adjacency[other] = static_cast<DWORD>(id / 3);
      break;
    }
  }
  return adjacency;
}

struct Soup {
  std::vector<float> xyz;
  std::vector<uint32_t> indices;
  size_t Vertices() const { return xyz.size() / 3; }
  size_t Faces() const { return indices.size() / 3; }
  uint32_t Add(float x, float y, float z) {
    xyz.insert(xyz.end(), {x, y, z});
    return static_cast<uint32_t>(Vertices() - 1);
  }
  void Face(uint32_t a, uint32_t b, uint32_t c) { indices.insert(indices.end(), {a, b, c}); }
};

// A grid of quads whose corners are split per quad (as for texture seams), so most
// positions have several vertices, with extras: faces on an edge the grid already
// has two faces on, in both windings; a grid face again in opposite and in the same
// winding; a face with two corners at one place; corners at -0 where the grid has 0;
// corners at NaN and infinite positions; random faces on the first row's edges.
Soup AwkwardMesh(uint32_t n) {
  Soup s;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  std::mt19937 random(7);
  for (uint32_t y = 0; y + 1 < n; ++y) {
    for (uint32_t x = 0; x + 1 < n; ++x) {
      // Each quad has its own four corners; on the x = 0 column the corners say -0.
      const float x0 = x == 0 ? -0.0f : float(x);
      const uint32_t a = s.Add(x0, 0, float(y)), b = s.Add(x0, 0, float(y + 1));
      const uint32_t c = s.Add(float(x + 1), 0, float(y)), d = s.Add(float(x + 1), 0, float(y + 1));
      s.Face(a, b, c);
      s.Face(c, b, d);
    }
  }
  // Shared grid corners in a second copy: the first row of quads again, welded.
  std::vector<uint32_t> row(n);
  for (uint32_t x = 0; x < n; ++x) row[x] = s.Add(float(x), 0, 0);
  // A fin on the edge (0,0,0)-(1,0,0) of the first quad, and one of opposite winding.
  const uint32_t top = s.Add(0.5f, 1, 0);
  s.Face(row[0], row[1], top);
  s.Face(row[1], row[0], s.Add(0.5f, -1, 0));
  s.Face(row[0], row[1], s.Add(0.5f, 2, 0));  // a third face the same way as the first fin
  // The first grid face again with opposite winding, and once more as it is.
  s.Face(s.indices[0], s.indices[2], s.indices[1]);
  s.Face(s.indices[0], s.indices[1], s.indices[2]);
  // Two corners at one place.
  s.Face(row[2], s.Add(2, 0, 0), top);
  // NaN and infinite corners: equal bits, but never the same place.
  const uint32_t n1 = s.Add(nan, 0, 0), n2 = s.Add(nan, 0, 0), i1 = s.Add(inf, 0, 0), i2 = s.Add(inf, 0, 0);
  s.Face(row[3], row[4], n1);
  s.Face(row[4], row[3], n2);
  s.Face(row[5], row[6], i1);
  s.Face(row[6], row[5], i2);
  s.Face(n1, row[7], row[8]);
  s.Face(row[8], row[7], n1);  // the same NaN vertex itself is one place
  // Random faces over the row's positions, many of them on shared edges.
  for (int k = 0; k < 200; ++k) {
    std::uniform_int_distribution<uint32_t> pick(0, n - 1);
    s.Face(row[pick(random)], row[pick(random)], s.Add(float(pick(random)), float(k % 3), -1));
  }
  return s;
}

std::vector<DWORD> Adjacency(const Soup& s, float epsilon, size_t parts) {
  std::vector<DWORD> adjacency(s.indices.size(), 0x12345678u);
  ks::d3dx9::FaceAdjacency(s.xyz.data(), s.Vertices(), s.indices.data(), s.Faces(), epsilon, parts,
                           adjacency.data());
  return adjacency;
}

TEST(AdjacencyTest, RepresentativesAreExactWithoutEpsilon) {
  Soup s;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  s.Add(1, 2, 3);
  s.Add(0, -0.0f, 0);
  s.Add(1, 2, 3);
  s.Add(-0.0f, 0, 0);
  s.Add(nan, 0, 0);
  s.Add(nan, 0, 0);
  s.Add(inf, 0, 0);
  s.Add(inf, 0, 0);
  s.Add(1, 2, 3.0000002f);
  for (size_t parts : {1, 2, 4, 5}) {
    std::vector<DWORD> reps(s.Vertices());
    ks::d3dx9::PointReps(s.xyz.data(), s.Vertices(), 0.0f, parts, reps.data());
    EXPECT_EQ(reps, (std::vector<DWORD>{0, 1, 0, 1, 4, 5, 6, 7, 8})) << parts << " parts";
    EXPECT_EQ(reps, ReferenceReps(s.xyz, 0.0f));
  }
}

TEST(AdjacencyTest, SplitIntoPartsGivesTheSingleThreadAnswer) {
  const Soup s = AwkwardMesh(40);
  const std::vector<DWORD> one = Adjacency(s, 0.0f, 1);
  EXPECT_EQ(one, ReferenceAdjacency(s.indices, ReferenceReps(s.xyz, 0.0f)));
  for (size_t parts : {2, 3, 4, 8, 16}) EXPECT_EQ(Adjacency(s, 0.0f, parts), one) << parts << " parts";
  // With an epsilon the representatives come from the position grid; the pairing
  // is split alike.
  const std::vector<DWORD> eps = Adjacency(s, 0.25f, 1);
  EXPECT_EQ(eps, ReferenceAdjacency(s.indices, ReferenceReps(s.xyz, 0.25f)));
  for (size_t parts : {2, 4, 7}) EXPECT_EQ(Adjacency(s, 0.25f, parts), eps) << parts << " parts";
}

TEST(AdjacencyTest, RandomSoupsMatchTheReference) {
  std::mt19937 random(11);
  for (int round = 0; round < 20; ++round) {
    Soup s;
    // Few positions, each with several vertices, so edges are shared by many faces
    // in both windings.
    std::uniform_int_distribution<int> coordinate(0, 3);
    const int vertices = 10 + round * 5;
    for (int v = 0; v < vertices; ++v)
      s.Add(float(coordinate(random)) * (v % 2 != 0 ? -1.0f : 1.0f), float(coordinate(random) % 2), 0.0f);
    std::uniform_int_distribution<uint32_t> pick(0, static_cast<uint32_t>(vertices - 1));
    for (int f = 0; f < 50 + round * 40; ++f) s.Face(pick(random), pick(random), pick(random));
    for (float epsilon : {0.0f, 1.5f}) {
      const std::vector<DWORD> expected = ReferenceAdjacency(s.indices, ReferenceReps(s.xyz, epsilon));
      for (size_t parts : {1, 2, 4, 6})
        EXPECT_EQ(Adjacency(s, epsilon, parts), expected) << "round " << round << ", " << parts << " parts";
    }
  }
}

// Small meshes go by scans; they must answer as the hash tables and per-vertex
// lists do. Positions come from a handful of values (with -0, NaN and infinities),
// so most are shared and edges have many faces in both windings; corners repeat
// within faces, so edges collapse; sizes run up to the scans' limits.
TEST(AdjacencyTest, SmallMeshScansMatchTheGeneralWay) {
  using namespace ks::d3dx9;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float values[] = {0.0f, -0.0f, 1.0f, 1.0f, -1.0f, 2.0f, nan, inf, -inf};
  std::mt19937 random(23);
  std::uniform_int_distribution<size_t> value(0, std::size(values) - 1), rare(0, 9);
  for (int round = 0; round < 1000; ++round) {
    Soup s;
    const bool largest = round % 10 == 0;
    const size_t vertices = largest ? kScanPointRepsVertices : 1 + random() % kScanPointRepsVertices;
    const size_t faces = largest ? kScanAdjacencyFaces : random() % (kScanAdjacencyFaces + 1);
    // Finite values mostly; a few coordinates not.
    auto coordinate = [&] { return values[rare(random) == 0 ? value(random) : value(random) % 6]; };
    for (size_t v = 0; v < vertices; ++v) s.Add(coordinate(), coordinate(), round % 3 == 0 ? coordinate() : 0.0f);
    std::uniform_int_distribution<uint32_t> pick(0, static_cast<uint32_t>(vertices - 1));
    for (size_t f = 0; f < faces; ++f) s.Face(pick(random), pick(random), pick(random));
    const std::string where = "round " + std::to_string(round);
    const size_t parts = round % 5 == 0 ? 2 + round % 3 : 1;  // threads now and then: they cost the most here

    std::vector<DWORD> scanned(vertices, 0x12345678u), hashed(vertices, 0x9ABCDEF0u);
    ExactPointRepsByScan(s.xyz.data(), vertices, scanned.data());
    ExactPointRepsByHash(s.xyz.data(), vertices, parts, hashed.data());
    ASSERT_EQ(scanned, hashed) << where;

    // Representatives by position, none, and arbitrary ones (as ConvertPointRepsToAdjacency takes).
    std::vector<DWORD> arbitrary(vertices);
    for (DWORD& rep : arbitrary) rep = pick(random);
    for (const DWORD* reps : std::initializer_list<const DWORD*>{hashed.data(), nullptr, arbitrary.data()}) {
      std::vector<DWORD> byScan(faces * 3, 0x12345678u), byLists(faces * 3, 0x9ABCDEF0u);
      PairHalfEdgesByScan(s.indices.data(), faces, reps, byScan.data());
      PairHalfEdgesByLists(s.indices.data(), faces, vertices, reps, parts, byLists.data());
      ASSERT_EQ(byScan, byLists) << where;
    }
    std::vector<DWORD> general(faces * 3);
    PairHalfEdgesByLists(s.indices.data(), faces, vertices, hashed.data(), 1, general.data());
    EXPECT_EQ(Adjacency(s, 0.0f, 1), general) << where;
  }
}

// A mesh large enough to be split over threads answers GenerateAdjacency and
// ConvertPointRepsToAdjacency as the reference does.
TEST(AdjacencyTest, LargeMeshGeneratesTheReferenceAdjacency) {
  const Soup s = AwkwardMesh(110);
  ASSERT_GE(s.Faces(), ks::d3dx9::kParallelAdjacencyFaces);
  ASSERT_GT(ks::d3dx9::AdjacencyPartsFor(s.Faces()), 1u);
  const long liveBefore = ks::com::LiveObjectCount();
  auto* device = new FakeDevice;
  {
    Ref<ID3DXMesh> mesh;
    ASSERT_EQ(D3DXCreateMeshFVF(static_cast<DWORD>(s.Faces()), static_cast<DWORD>(s.Vertices()),
                                D3DXMESH_MANAGED | D3DXMESH_32BIT, D3DFVF_XYZ, device, &mesh),
              D3D_OK);
    std::vector<D3DXVECTOR3> positions(s.Vertices());
    for (size_t v = 0; v < s.Vertices(); ++v) positions[v] = {s.xyz[v * 3], s.xyz[v * 3 + 1], s.xyz[v * 3 + 2]};
    Fill<D3DXVECTOR3>(mesh, positions, s.indices);
    std::vector<DWORD> adjacency(s.indices.size());
    const std::vector<DWORD> reps = ReferenceReps(s.xyz, 0.0f);
    ASSERT_EQ(mesh->GenerateAdjacency(0.0f, adjacency.data()), D3D_OK);
    const std::vector<DWORD> expected = ReferenceAdjacency(s.indices, reps);
    EXPECT_EQ(adjacency, expected);
    EXPECT_EQ(adjacency, Adjacency(s, 0.0f, 1));
    std::vector<DWORD> fromReps(s.indices.size());
    ASSERT_EQ(mesh->ConvertPointRepsToAdjacency(reps.data(), fromReps.data()), D3D_OK);
    EXPECT_EQ(fromReps, expected);
    ASSERT_EQ(mesh->GenerateAdjacency(0.5f, adjacency.data()), D3D_OK);
    EXPECT_EQ(adjacency, ReferenceAdjacency(s.indices, ReferenceReps(s.xyz, 0.5f)));
  }
  device->Release();
  EXPECT_EQ(ks::com::LiveObjectCount(), liveBefore);
}

}  // namespace
}  // namespace ks::test
