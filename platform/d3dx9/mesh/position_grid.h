// Internal: finding points near a point, by hashing positions into cubic cells.
//
// With a tolerance e > 0 cells are at least 2e wide, so the points within e of p on an
// axis lie in the cells that [p - e, p + e] touches, at most two per axis. Cells are
// made wider when the points are spread out (about one point per cell of a surface
// through the points' bounding box), so that interval mostly stays inside p's own cell and a
// query usually probes one cell rather than eight. With e = 0 only equal positions
// match and the cell is the coordinate's exact value, with -0 and +0 taken as the
// same value.
// Non-finite coordinates all fall into one cell; they never match anything because
// the caller's comparison fails for them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace ks::d3dx9 {

class PositionGrid {
 public:
  // xyz: the `count` points that will be inserted or queried (three floats each),
  // used to size the cells.
  PositionGrid(float epsilon, const float* xyz, size_t count) : epsilon_(epsilon) {
    size_t buckets = 16;
    while (buckets < count * 2) buckets *= 2;
    heads_.assign(buckets, kNone);
    entries_.reserve(count);
    if (epsilon_ > 0.0f) {
      double lo = 0, hi = 0;
      bool any = false;
      for (size_t i = 0; i < count * 3; ++i) {
        const double v = xyz[i];
        if (!std::isfinite(v)) continue;
        lo = any ? std::min(lo, v) : v;
        hi = any ? std::max(hi, v) : v;
        any = true;
      }
      // Mesh vertices lie on surfaces, not through volumes: about sqrt(count)
      // cells along the widest side give about one point per cell on a surface.
      const double spread = count > 0 ? (hi - lo) / std::sqrt(static_cast<double>(count)) : 0.0;
      cell_ = std::max(2.0 * epsilon_, std::isfinite(spread) ? spread : 0.0);
      inverseCell_ = 1.0 / cell_;
    }
  }

  void Insert(const float* p, uint32_t index) { Insert(CellOf(p), index); }

  struct Cell {
    int64_t x, y, z;
  };
  Cell CellOf(const float* p) const { return {Coordinate(p[0]), Coordinate(p[1]), Coordinate(p[2])}; }

  // As Insert(p, index) for a point whose cell the caller already has.
  void Insert(const Cell& c, uint32_t index) {
    const size_t bucket = Hash(c) & (heads_.size() - 1);
    entries_.push_back({c, index, heads_[bucket]});
    heads_[bucket] = static_cast<uint32_t>(entries_.size() - 1);
  }

  // Calls visit(index) for the points stored in p's cell, then in the cells around
  // it, until visit returns true; returns whether it did. Most matches sit in the
  // point's own cell, so looking there first saves most of the neighbour probes.
  template <class Visit>
  bool FindNear(const float* p, Visit&& visit) const {
    return FindNear(p, CellOf(p), visit);
  }

  // As above, for a point whose own cell (CellOf(p)) the caller already has.
  template <class Visit>
  bool FindNear(const float* p, const Cell& own, Visit&& visit) const {
    int64_t lo[3] = {own.x, own.y, own.z}, hi[3] = {own.x, own.y, own.z};
    if (epsilon_ > 0.0f) {
      for (int axis = 0; axis < 3; ++axis) {
        const int64_t below = Coordinate(p[axis] - epsilon_), above = Coordinate(p[axis] + epsilon_);
        // Beyond the float range the neighbours may not be ordered: keep the own cell.
        if (below <= lo[axis] && hi[axis] <= above && above - below <= 1) {
          lo[axis] = below;
          hi[axis] = above;
        }
      }
    }
    auto probe = [&](const Cell& n) {
      for (uint32_t e = heads_[Hash(n) & (heads_.size() - 1)]; e != kNone; e = entries_[e].next) {
        const Entry& entry = entries_[e];
        if (entry.cell.x == n.x && entry.cell.y == n.y && entry.cell.z == n.z && visit(entry.index)) return true;
      }
      return false;
    };
    if (probe(own)) return true;
    for (int64_t x = lo[0]; x <= hi[0]; ++x)
      for (int64_t y = lo[1]; y <= hi[1]; ++y)
        for (int64_t z = lo[2]; z <= hi[2]; ++z) {
          const Cell n{x, y, z};
          if ((x != own.x || y != own.y || z != own.z) && probe(n)) return true;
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
  struct Entry {
    Cell cell;
    uint32_t index;
    uint32_t next;
  };

  int64_t Coordinate(float v) const {
    if (!std::isfinite(v)) return INT64_MIN / 2;
    if (epsilon_ > 0.0f) {
      const double q = static_cast<double>(v) * inverseCell_;
      // Far beyond any real model: clamp so the conversion stays defined. Below
      // 1e17 in magnitude the truncation is exact, and one step down for negative
      // fractions makes it the floor.
      if (q >= 1e17) return static_cast<int64_t>(1e17);
      if (q < -1e17) return static_cast<int64_t>(-1e17);
      const int64_t t = static_cast<int64_t>(q);
      return static_cast<double>(t) > q ? t - 1 : t;
    }
    if (v == 0.0f) v = 0.0f;  // -0 and +0 alike
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return bits;
  }
  // Combines the three coordinates and mixes with the MurmurHash3 finaliser, so the
  // regular spacing of real vertex positions does not crowd a few buckets.
  static size_t Hash(const Cell& c) {
    uint64_t h = static_cast<uint64_t>(c.x);
    h = h * 0x9E3779B97F4A7C15ull + static_cast<uint64_t>(c.y);
    h = h * 0x9E3779B97F4A7C15ull + static_cast<uint64_t>(c.z);
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return static_cast<size_t>(h);
  }

  float epsilon_;
  double cell_ = 0.0;
  double inverseCell_ = 0.0;
  std::vector<uint32_t> heads_;
  std::vector<Entry> entries_;
};

}  // namespace ks::d3dx9
