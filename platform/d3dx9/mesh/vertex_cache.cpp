// Vertex-cache face ordering after Tom Forsyth, "Linear-Speed Vertex Cache
// Optimisation" (2006).
//
// Every vertex gets a score from its place in a simulated LRU cache (the three
// vertices of the face just emitted score a flat 0.75 so the next face does not
// simply reuse them in strip order; deeper slots score (1 - (slot - 3) / (size - 3))
// ^ 1.5) plus a valence boost 2 * remaining^-0.5 that favours finishing vertices with
// few faces left, so no lonely faces are left behind. A face's score is the sum of its
// vertices'. The algorithm repeatedly emits the best face among those touching the
// cache, updates the cache and rescores only the vertices in it, which keeps the whole
// pass linear in the number of faces. When no cached vertex has faces left, it takes
// the next face not yet emitted in input order.
#include "vertex_cache.h"

#include <algorithm>
#include <cmath>

namespace ks::d3dx9 {
namespace {

// A 16-entry cache: the size of the caches the scores were tuned for is 32, but 16
// gives nearly the same order at half the rescoring work per face.
constexpr int kCacheSize = 16;
constexpr float kCacheDecayPower = 1.5f;
constexpr float kLastFaceScore = 0.75f;
constexpr float kValenceBoostScale = 2.0f;
constexpr float kValenceBoostPower = 0.5f;
constexpr int kMaxValenceTable = 64;

struct ScoreTables {
  float cache[kCacheSize];
  float valence[kMaxValenceTable];
  // The two added up once for every slot and valence below kMaxValenceTable (-1 for
  // a vertex without faces left), so the scoring in the loop is one lookup.
  float cachedScore[kCacheSize][kMaxValenceTable];
  ScoreTables() {
    for (int i = 0; i < kCacheSize; ++i) {
      if (i < 3) {
        cache[i] = kLastFaceScore;
      } else {
        const float scale = 1.0f / (kCacheSize - 3);
        cache[i] = std::pow(1.0f - (i - 3) * scale, kCacheDecayPower);
      }
    }
    valence[0] = 0.0f;
    for (int i = 1; i < kMaxValenceTable; ++i)
      valence[i] = kValenceBoostScale * std::pow(static_cast<float>(i), -kValenceBoostPower);
    for (int i = 0; i < kCacheSize; ++i) {
      cachedScore[i][0] = -1.0f;
      for (int r = 1; r < kMaxValenceTable; ++r) cachedScore[i][r] = cache[i] + valence[r];
    }
  }
};

// Built once at start-up, so the scoring in the inner loop needs no guard.
const ScoreTables kTables;

inline float VertexScore(int32_t cachePosition, uint32_t remaining) {
  if (remaining == 0) return -1.0f;  // no faces left: never worth choosing
  const ScoreTables& t = kTables;
  float score = cachePosition >= 0 ? t.cache[cachePosition] : 0.0f;
  score += remaining < kMaxValenceTable
               ? t.valence[remaining]
               : kValenceBoostScale * std::pow(static_cast<float>(remaining), -kValenceBoostPower);
  return score;
}

// VertexScore for a vertex in cache slot `slot` (0 <= slot < kCacheSize).
inline float CachedVertexScore(int slot, uint32_t remaining) {
  return remaining < kMaxValenceTable ? kTables.cachedScore[slot][remaining] : VertexScore(slot, remaining);
}

}  // namespace

void VertexCacheOptimizer::Run(const uint32_t* indices, size_t faceCount, size_t vertexCount, uint32_t* order) {
  if (faceCount == 0) return;
  // Faces around each vertex, as compressed rows.
  triangleOffsets_.assign(vertexCount + 1, 0);
  for (size_t i = 0; i < faceCount * 3; ++i) ++triangleOffsets_[indices[i] + 1];
  for (size_t v = 0; v < vertexCount; ++v) triangleOffsets_[v + 1] += triangleOffsets_[v];
  triangleLists_.resize(faceCount * 3);
  remaining_.assign(vertexCount, 0);
  for (size_t f = 0; f < faceCount; ++f)
    for (int k = 0; k < 3; ++k) {
      const uint32_t v = indices[f * 3 + k];
      triangleLists_[triangleOffsets_[v] + remaining_[v]++] = static_cast<uint32_t>(f);
    }

  vertexScore_.resize(vertexCount);
  for (size_t v = 0; v < vertexCount; ++v) vertexScore_[v] = VertexScore(-1, remaining_[v]);
  triangleScore_.resize(faceCount);
  for (size_t f = 0; f < faceCount; ++f)
    triangleScore_[f] =
        vertexScore_[indices[f * 3]] + vertexScore_[indices[f * 3 + 1]] + vertexScore_[indices[f * 3 + 2]];
  emitted_.assign(faceCount, 0);

  // The simulated cache holds kCacheSize entries plus room for the three just added;
  // each step builds the new cache in the other array.
  uint32_t cacheA[kCacheSize + 3];
  uint32_t cacheB[kCacheSize + 3];
  uint32_t* cache = cacheA;
  int cacheCount = 0;

  size_t best = 0;
  for (size_t f = 1; f < faceCount; ++f)
    if (triangleScore_[f] > triangleScore_[best]) best = f;
  size_t inputCursor = 0;

  for (size_t out = 0; out < faceCount; ++out) {
    if (best == SIZE_MAX) {
      while (emitted_[inputCursor]) ++inputCursor;
      best = inputCursor;
    }
    order[out] = static_cast<uint32_t>(best);
    emitted_[best] = 1;

    // Detach the face from its vertices.
    const uint32_t* face = &indices[best * 3];
    for (int k = 0; k < 3; ++k) {
      const uint32_t v = face[k];
      uint32_t* list = &triangleLists_[triangleOffsets_[v]];
      const uint32_t n = remaining_[v];
      for (uint32_t i = 0; i < n; ++i)
        if (list[i] == best) {
          list[i] = list[n - 1];
          break;
        }
      --remaining_[v];
    }

    // New cache: the face's vertices first, then the old entries not among them, each
    // scored for its new slot as it is placed; those pushed beyond the cache lose
    // their cache score.
    uint32_t* nextCache = cache == cacheA ? cacheB : cacheA;
    int nextCount = 0;
    auto place = [&](uint32_t v) {
      const uint32_t r = remaining_[v];
      vertexScore_[v] = nextCount < kCacheSize ? CachedVertexScore(nextCount, r) : VertexScore(-1, r);
      nextCache[nextCount++] = v;
    };
    place(face[0]);
    if (face[1] != face[0]) place(face[1]);
    if (face[2] != face[0] && face[2] != face[1]) place(face[2]);
    for (int i = 0; i < cacheCount; ++i) {
      const uint32_t v = cache[i];
      if (v != face[0] && v != face[1] && v != face[2]) place(v);
    }
    cache = nextCache;
    cacheCount = std::min(nextCount, kCacheSize);

    // Rescore the faces around cached vertices and pick the best of them.
    best = SIZE_MAX;
    float bestScore = -1.0f;
    auto rescore = [&](uint32_t v) {
      const uint32_t* list = &triangleLists_[triangleOffsets_[v]];
      const uint32_t n = remaining_[v];
      for (uint32_t i = 0; i < n; ++i) {
        const uint32_t f = list[i];
        const float score = vertexScore_[indices[f * 3ull]] + vertexScore_[indices[f * 3ull + 1]] +
                            vertexScore_[indices[f * 3ull + 2]];
        if (score > bestScore) {
          bestScore = score;
          best = f;
        }
      }
    };
    for (int i = 0; i < cacheCount; ++i) rescore(cache[i]);
    for (int i = kCacheSize; i < nextCount; ++i) rescore(cache[i]);
  }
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
