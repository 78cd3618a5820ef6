// Vertex-cache face ordering after Sander, Nehab and Barczak, "Fast Triangle
// Reordering for Vertex Locality and Reduced Overdraw" (2007), the pass they call
// Tipsify.
//
// The faces are emitted in fans: all faces not yet emitted around one vertex, in
// face order. Each emitted corner that is not in a simulated FIFO cache of
// kCacheSize entries enters it (the cache is a time stamp per vertex, not a list).
// The next fan is around a vertex of the faces just emitted that still has faces:
// the one longest in the cache among those that would still be cached after their
// own fan (at most two new corners per face), else the first such vertex. Without
// one, the most recent vertex of an emitted face that still has faces is taken (the
// dead-end stack), and failing that the first corner of the first face not yet
// emitted. Every face is emitted once and every vertex fanned at most once, so the
// pass is linear in the faces.
//
// The restart at the first face not yet emitted (rather than at a vertex by number)
// makes the order a fixed point: over its own output, whatever the vertex numbers,
// every fan meets the same faces in the same order, so a mesh optimised twice comes
// out as it was after the first time.
#include "vertex_cache.h"

#include <algorithm>

namespace ks::d3dx9 {
namespace {

constexpr uint32_t kCacheSize = 16;
constexpr uint32_t kNone = 0xFFFFFFFFu;

}  // namespace

void VertexCacheOptimizer::Run(const uint32_t* indices, size_t faceCount, size_t vertexCount, uint32_t* order) {
  if (faceCount == 0) return;
  // Faces around each vertex, as compressed rows in face order. A face that uses a
  // vertex twice is listed twice and counted twice, and emitted once.
  face_offsets_.assign(vertexCount + 1, 0);
  for (size_t i = 0; i < faceCount * 3; ++i) ++face_offsets_[indices[i] + 1];
  for (size_t v = 0; v < vertexCount; ++v) face_offsets_[v + 1] += face_offsets_[v];
  face_lists_.resize(faceCount * 3);
  live_.assign(vertexCount, 0);
  for (size_t f = 0; f < faceCount; ++f)
    for (int k = 0; k < 3; ++k) {
      const uint32_t v = indices[f * 3 + k];
      face_lists_[face_offsets_[v] + live_[v]++] = static_cast<uint32_t>(f);
    }
  uint32_t mostFaces = 0;
  for (size_t v = 0; v < vertexCount; ++v) mostFaces = std::max(mostFaces, live_[v]);
  cached_at_.assign(vertexCount, 0);
  emitted_.assign(faceCount, 0);
  // Every emitted corner is pushed once onto the dead-end stack, and a fan emits at
  // most the faces of one vertex.
  dead_ends_.resize(faceCount * 3);
  candidates_.resize(static_cast<size_t>(mostFaces) * 3);
  uint32_t* const deadEnds = dead_ends_.data();
  uint32_t* const candidates = candidates_.data();
  size_t deadEndCount = 0;

  // Time starts beyond the cache's reach, so every vertex begins uncached.
  uint32_t time = kCacheSize + 1;
  size_t out = 0;
  size_t firstPending = 0;
  uint32_t fan = indices[0];
  while (true) {
    size_t candidateCount = 0;
    for (uint32_t i = face_offsets_[fan]; i < face_offsets_[fan + 1]; ++i) {
      const uint32_t f = face_lists_[i];
      if (emitted_[f]) continue;
      emitted_[f] = 1;
      order[out++] = f;
      for (int k = 0; k < 3; ++k) {
        const uint32_t v = indices[f * 3ull + k];
        deadEnds[deadEndCount++] = v;
        candidates[candidateCount++] = v;
        --live_[v];
        if (time - cached_at_[v] > kCacheSize) cached_at_[v] = time++;
      }
    }

    uint32_t next = kNone;
    int64_t bestPriority = -1;
    for (size_t c = 0; c < candidateCount; ++c) {
      const uint32_t v = candidates[c];
      if (live_[v] == 0) continue;
      const uint32_t age = time - cached_at_[v];
      const int64_t priority = age + 2 * live_[v] <= kCacheSize ? age : 0;
      if (priority > bestPriority) {
        bestPriority = priority;
        next = v;
      }
    }
    while (next == kNone && deadEndCount > 0) {
      const uint32_t v = deadEnds[--deadEndCount];
      if (live_[v] > 0) next = v;
    }
    if (next == kNone) {
      while (firstPending < faceCount && emitted_[firstPending]) ++firstPending;
      if (firstPending == faceCount) break;
      next = indices[firstPending * 3];
    }
    fan = next;
  }
}

void VertexCacheOptimizer::Reorder(const uint32_t* meshIndices, size_t vertexCount, uint32_t* faces, size_t count) {
  if (count == 0) return;
  if (local_of_.size() < vertexCount) local_of_.resize(vertexCount, kNone);
  local_indices_.resize(count * 3);
  touched_.clear();
  for (size_t i = 0; i < count; ++i)
    for (int k = 0; k < 3; ++k) {
      const uint32_t v = meshIndices[faces[i] * 3ull + k];
      if (local_of_[v] == kNone) {
        local_of_[v] = static_cast<uint32_t>(touched_.size());
        touched_.push_back(v);
      }
      local_indices_[i * 3 + k] = local_of_[v];
    }
  local_order_.resize(count);
  Run(local_indices_.data(), count, touched_.size(), local_order_.data());
  reordered_.resize(count);
  for (size_t i = 0; i < count; ++i) reordered_[i] = faces[local_order_[i]];
  std::copy(reordered_.begin(), reordered_.end(), faces);
  for (uint32_t v : touched_) local_of_[v] = kNone;
}

double AverageCacheMissRatio(const uint32_t* indices, size_t faceCount, size_t vertexCount, unsigned cacheSize) {
  if (faceCount == 0 || cacheSize == 0) return 0.0;
  // A vertex is in the FIFO while fewer than cacheSize misses happened since it
  // entered.
  std::vector<uint64_t> enteredAt(vertexCount, UINT64_MAX);
  uint64_t misses = 0;
  for (size_t i = 0; i < faceCount * 3; ++i) {
    const uint32_t v = indices[i];
    if (enteredAt[v] == UINT64_MAX || misses - enteredAt[v] >= cacheSize) {
      enteredAt[v] = misses;
      ++misses;
    }
  }
  return static_cast<double>(misses) / static_cast<double>(faceCount);
}

}  // namespace ks::d3dx9
