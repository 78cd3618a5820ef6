// Internal: finding points near a point, by hashing positions into cubic cells.
//
// With a tolerance e > 0 the cell of a coordinate x is floor(x / e), so two points
// within e of each other on every axis lie in the same or neighbouring cells: a query
// looks at the 27 cells around its own. With e = 0 only equal positions match and the
// cell is the coordinate's exact value, with -0 and +0 taken as the same value.
// Non-finite coordinates all fall into one cell; they never match anything because
// the caller's comparison fails for them.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace ks::d3dx9 {

class PositionGrid {
 public:
  PositionGrid(float epsilon, size_t expectedPoints) : epsilon_(epsilon) {
    size_t buckets = 16;
    while (buckets < expectedPoints * 2) buckets *= 2;
    heads_.assign(buckets, kNone);
    entries_.reserve(expectedPoints);
  }

  void Insert(const float* p, uint32_t index) {
    Cell c = CellOf(p);
    const size_t bucket = Hash(c) & (heads_.size() - 1);
    entries_.push_back({c, index, heads_[bucket]});
    heads_[bucket] = static_cast<uint32_t>(entries_.size() - 1);
  }

  // Calls visit(index) for the points stored in p's cell and the cells around it
  // until visit returns true; returns whether it did.
  template <class Visit>
  bool FindNear(const float* p, Visit&& visit) const {
    const Cell c = CellOf(p);
    const int reach = epsilon_ > 0.0f ? 1 : 0;
    for (int dx = -reach; dx <= reach; ++dx)
      for (int dy = -reach; dy <= reach; ++dy)
        for (int dz = -reach; dz <= reach; ++dz) {
          const Cell n{c.x + dx, c.y + dy, c.z + dz};
          for (uint32_t e = heads_[Hash(n) & (heads_.size() - 1)]; e != kNone; e = entries_[e].next) {
            const Entry& entry = entries_[e];
            if (entry.cell.x == n.x && entry.cell.y == n.y && entry.cell.z == n.z && visit(entry.index)) return true;
          }
        }
    return false;
  }

  // Whether two points are within epsilon of each other on every axis.
  static bool Near(const float* a, const float* b, float epsilon) {
    return std::fabs(a[0] - b[0]) <= epsilon && std::fabs(a[1] - b[1]) <= epsilon &&
           std::fabs(a[2] - b[2]) <= epsilon;
  }

 private:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;
  struct Cell {
    int64_t x, y, z;
  };
  struct Entry {
    Cell cell;
    uint32_t index;
    uint32_t next;
  };

  int64_t Coordinate(float v) const {
    if (!std::isfinite(v)) return INT64_MIN / 2;
    if (epsilon_ > 0.0f) {
      const double q = std::floor(static_cast<double>(v) / epsilon_);
      // Far beyond any real model: clamp so the conversion stays defined.
      if (q > 1e17) return static_cast<int64_t>(1e17);
      if (q < -1e17) return static_cast<int64_t>(-1e17);
      return static_cast<int64_t>(q);
    }
    if (v == 0.0f) v = 0.0f;  // -0 and +0 alike
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return bits;
  }
  Cell CellOf(const float* p) const { return {Coordinate(p[0]), Coordinate(p[1]), Coordinate(p[2])}; }
  static size_t Hash(const Cell& c) {
    uint64_t h = static_cast<uint64_t>(c.x) * 0x9E3779B97F4A7C15ull;
    h ^= static_cast<uint64_t>(c.y) * 0xC2B2AE3D27D4EB4Full + (h >> 29);
    h ^= static_cast<uint64_t>(c.z) * 0x165667B19E3779F9ull + (h >> 32);
    return static_cast<size_t>(h ^ (h >> 31));
  }

  float epsilon_;
  std::vector<uint32_t> heads_;
  std::vector<Entry> entries_;
};

}  // namespace ks::d3dx9
