// Internal: face order for the post-transform vertex cache, and its measure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ks::d3dx9 {

// Reorders faces to reuse recently transformed vertices. Scratch memory is kept
// between calls, so one optimiser can run over many subsets of a mesh without
// allocating per subset.
//
// The order is a fixed point: running the optimiser again over faces it ordered
// (with their vertices renumbered in any way) gives the order they already have.
class VertexCacheOptimizer {
 public:
  // indices: faceCount * 3 vertex ids below vertexCount. order receives faceCount
  // face numbers (0-based, into these indices) in drawing order.
  void Run(const uint32_t* indices, size_t faceCount, size_t vertexCount, uint32_t* order);
  // Puts `count` face numbers into a mesh's indices (vertex ids below vertexCount)
  // into cache order, in place. Works on the faces' own vertices only, so ordering a
  // small subset of a large mesh costs the subset.
  void Reorder(const uint32_t* meshIndices, size_t vertexCount, uint32_t* faces, size_t count);

 private:
  std::vector<uint32_t> face_offsets_;  // per vertex: start of its face list (CSR)
  std::vector<uint32_t> face_lists_;    // face numbers around each vertex, in face order
  std::vector<uint32_t> live_;         // per vertex: faces not yet emitted
  std::vector<uint32_t> cached_at_;     // per vertex: time it last entered the cache
  std::vector<uint32_t> dead_ends_;     // vertices of emitted faces, newest last
  std::vector<uint32_t> candidates_;   // vertices of the faces of the last fan
  std::vector<uint8_t> emitted_;
  // Reorder's scratch: the subset's own vertex ids (kNone outside it) and indices.
  std::vector<uint32_t> local_of_;
  std::vector<uint32_t> local_indices_;
  std::vector<uint32_t> touched_;
  std::vector<uint32_t> local_order_;
  std::vector<uint32_t> reordered_;
};

// Average cache miss ratio: transformed vertices per face when drawing the faces in
// order through a FIFO cache of cacheSize entries. 3 is the worst, about 0.5 the best
// for regular meshes.
double AverageCacheMissRatio(const uint32_t* indices, size_t faceCount, size_t vertexCount, unsigned cacheSize);

}  // namespace ks::d3dx9
