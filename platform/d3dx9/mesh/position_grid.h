// Internal: finding points near a point, by hashing positions into cubic cells.
//
// With a tolerance e > 0 cells are a little over 2e wide, so the points within e of p
// on an axis lie in the cells that [p - e, p + e] touches (widened a hair against
// rounding), at most two per axis: p's own cell and the one across the side the
// interval crosses. Cells are made wider when the points are spread
// out (about one point per cell of a surface through the points' bounding box), so
// that interval mostly stays inside p's own cell and a query usually probes that
// cell alone. With e = 0 only equal positions match and the cell is the coordinate's
// exact value, with -0 and +0 taken as the same value.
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
      // NaN never wins a comparison, so it never becomes a bound; an infinite bound
      // makes the spread useless and the cells the narrowest.
      float lo = INFINITY, hi = -INFINITY;
      for (size_t i = 0; i < count * 3; ++i) {
        lo = xyz[i] < lo ? xyz[i] : lo;
        hi = xyz[i] > hi ? xyz[i] : hi;
      }
      // Mesh vertices lie on surfaces, not through volumes: about sqrt(count)
      // cells along the widest side give about one point per cell on a surface.
      const double spread =
          count > 0 && lo <= hi ? (static_cast<double>(hi) - lo) / std::sqrt(static_cast<double>(count)) : 0.0;
      // A float difference within e can hide a true distance a rounding above e; the
      // reach is widened well beyond that, and the cell kept wider than two reaches.
      const double reach = static_cast<double>(epsilon_) * (1.0 + 1.0 / 1024);
      const double cell = std::max(2.0 * reach * (1.0 + 1.0 / 1024), std::isfinite(spread) ? spread : 0.0);
      inverse_cell_ = 1.0 / cell;
      reach_in_cells_ = reach * inverse_cell_;
    }
  }

  void Insert(const float* p, uint32_t index) { Insert(CellOf(p), index); }

  // A cell and the bucket it hashes to.
  struct Cell {
    int64_t x, y, z;
    size_t bucket;
  };
  Cell CellOf(const float* p) const { return Located(Coordinate(p[0]), Coordinate(p[1]), Coordinate(p[2])); }

  // As Insert(p, index) for a point whose cell the caller already has.
  void Insert(const Cell& c, uint32_t index) {
    entries_.push_back({c.x, c.y, c.z, index, heads_[c.bucket]});
    heads_[c.bucket] = static_cast<uint32_t>(entries_.size() - 1);
  }

  // Calls visit(index) for the points stored in p's cell (the latest first), then in
  // the cells around it, until visit returns true; returns whether it did. Most
  // matches sit in the point's own cell, so looking there first saves most of the
  // neighbour probes.
  template <class Visit>
  bool FindNear(const float* p, Visit&& visit) const {
    return FindNear(p, CellOf(p), visit);
  }

  // As above, for a point whose own cell (CellOf(p)) the caller already has.
  template <class Visit>
  bool FindNear(const float* p, const Cell& own, Visit&& visit) const {
    if (Probe(own, visit)) return true;
    if (!(epsilon_ > 0.0f)) return false;
    const int64_t ownAt[3] = {own.x, own.y, own.z};
    int64_t lo[3], hi[3];
    bool alone = true;
    for (int axis = 0; axis < 3; ++axis) {
      lo[axis] = hi[axis] = ownAt[axis];
      const double q = p[axis] * inverse_cell_;
      // Non-finite, or so far out in cells that the floats there lie further apart
      // than the tolerance: only equal coordinates match, and they share the cell.
      if (!(std::fabs(q) < 1e12)) continue;
      // The reach is under half a cell, so it crosses at most one side of the cell.
      const double within = q - static_cast<double>(ownAt[axis]);
      if (within < reach_in_cells_) {
        lo[axis] = ownAt[axis] - 1;
        alone = false;
      } else if (within >= 1.0 - reach_in_cells_) {
        hi[axis] = ownAt[axis] + 1;
        alone = false;
      }
    }
    if (alone) return false;
    for (int64_t x = lo[0]; x <= hi[0]; ++x)
      for (int64_t y = lo[1]; y <= hi[1]; ++y)
        for (int64_t z = lo[2]; z <= hi[2]; ++z) {
          if (x == own.x && y == own.y && z == own.z) continue;
          if (Probe(Located(x, y, z), visit)) return true;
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
    int64_t x, y, z;
    uint32_t index;
    uint32_t next;
  };

  Cell Located(int64_t x, int64_t y, int64_t z) const { return {x, y, z, Hash(x, y, z) & (heads_.size() - 1)}; }

  template <class Visit>
  bool Probe(const Cell& n, Visit& visit) const {
    for (uint32_t e = heads_[n.bucket]; e != kNone; e = entries_[e].next) {
      const Entry& entry = entries_[e];
      if (entry.x == n.x && entry.y == n.y && entry.z == n.z && visit(entry.index)) return true;
    }
    return false;
  }

  // The floor of q (not NaN). Below 1e17 in magnitude the truncation is exact, and
  // one step down for negative fractions makes it the floor; far beyond any real
  // model it is clamped so the conversion stays defined.
  static int64_t Floor(double q) {
    if (std::fabs(q) < 1e17) {
      const int64_t t = static_cast<int64_t>(q);
      return t - (static_cast<double>(t) > q ? 1 : 0);
    }
    return static_cast<int64_t>(q > 0 ? 1e17 : -1e17);
  }

  int64_t Coordinate(float v) const {
    if (!(v - v == 0.0f)) return INT64_MIN / 2;  // infinite or NaN
    if (epsilon_ > 0.0f) return Floor(static_cast<double>(v) * inverse_cell_);
    if (v == 0.0f) v = 0.0f;  // -0 and +0 alike
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return bits;
  }
  // Combines the three coordinates and mixes with the MurmurHash3 finaliser, so the
  // regular spacing of real vertex positions does not crowd a few buckets.
  static size_t Hash(int64_t x, int64_t y, int64_t z) {
    uint64_t h = static_cast<uint64_t>(x);
    h = h * 0x9E3779B97F4A7C15ull + static_cast<uint64_t>(y);
    h = h * 0x9E3779B97F4A7C15ull + static_cast<uint64_t>(z);
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return static_cast<size_t>(h);
  }

  float epsilon_;
  double inverse_cell_ = 0.0;
  double reach_in_cells_ = 0.0;  // the widened tolerance as a share of a cell
  std::vector<uint32_t> heads_;
  std::vector<Entry> entries_;
};

}  // namespace ks::d3dx9
