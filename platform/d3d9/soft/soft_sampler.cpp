/*
 * Turns texture coordinates and their screen-space gradients into filtered 0xAARRGGBB texels, for
 * one pixel or for four at once. SampleTexture derives a level of detail from the gradients, picks
 * the magnification or minification filter from it, and goes through SampleLod (choice of mip
 * levels) to SampleLevel (addressing and blending within one level). SampleTexture4 does the same
 * arithmetic in SSE2 lanes and drops to the one-pixel functions for cases its vector path does not
 * cover. A change to rounding, clamping or the order of operations in one route has to be repeated
 * in the other, or their texels differ. No state is kept between calls, but SampleTexture4 relies
 * on the caller having asked PowerOfTwoLevels about the same texture.
 */
#include "soft_sampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "soft_math.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ks::d3d9::soft {
namespace {

// Picks two 8-bit channels with eight free bits above each, so one 32-bit multiplication weights
// both: 255 · 256 = 65280 still fits in 16 bits and cannot carry into the neighbour.
constexpr std::uint32_t kLowLanes = 0x00ff00ffu;

// Texel coordinates are held within ±2^22 texels (far beyond any repeat a mesh
// uses; a float still has fractions there) and NaN becomes 0, so that converting
// them to integers is always defined.
__attribute__((always_inline)) inline float HoldCoordinate(float x) {
  // 2^22 also leaves room for the fixed-point step in SampleLevel: times 256 it is 2^30, which an
  // int still holds.
  constexpr float kLimit = 4194304.f;
  // The negated comparison is true for NaN as well as for values at or below the limit; x != x
  // then tells the two apart.
  if (!(x > -kLimit)) return x != x ? 0.f : -kLimit;
  return x > kLimit ? kLimit : x;
}

// floor() as an integer, for held coordinates.
__attribute__((always_inline)) inline int FloorInt(float x) {
  // The cast truncates towards zero, which is one too high for negative fractions: -1.25 becomes
  // -1, and since -1.25 < -1 the result is -2. A whole -3 stays -3.
  const int i = static_cast<int>(x);
  return i - (x < static_cast<float>(i) ? 1 : 0);
}

// Maps any texel index to 0..size-1 for one axis; size must be positive, since some modes divide
// by it. The border flag is set but not cleared here, so one flag can collect the answer of both
// axes.
inline int WrapCoordinate(int i, int size, D3DTEXTUREADDRESS mode, bool* border) {
  switch (mode) {
    case D3DTADDRESS_CLAMP: return i < 0 ? 0 : (i >= size ? size - 1 : i);
    case D3DTADDRESS_BORDER:
      if (i < 0 || i >= size) {
        *border = true;
        // Index 0 merely keeps the result in range; Fetch sees the flag and returns the border
        // colour instead of a texel.
        return 0;
      }
      return i;
    case D3DTADDRESS_MIRROR: {
      // One period is the image followed by its reflection, so edge texels appear twice in a row.
      // With size 4 the period is 8: index 5 gives 7 - 5 = 2, and index -1 becomes 7, then 0.
      const int period = 2 * size;
      int m = i % period;
      if (m < 0) m += period;
      return m < size ? m : period - 1 - m;
    }
    case D3DTADDRESS_MIRRORONCE: {
      // Reflects once about the left edge and clamps beyond that: -1 gives 0 and -3 gives 2, while
      // with size 4 both 9 and -9 end at texel 3.
      const int m = i < 0 ? -i - 1 : i;
      return m >= size ? size - 1 : m;
    }
    default: {
      // The mask also wraps negative indices, as -1 & 7 is 7. For other sizes the remainder takes
      // the sign of the index, so -1 % 6 is -1 and needs 6 added to give 5.
      if ((size & (size - 1)) == 0) return i & (size - 1);
      const int m = i % size;
      return m < 0 ? m + size : m;
    }
  }
}

// Reads one texel after each axis has gone through its own address mode. Rows are tightly packed,
// level.width texels apart.
__attribute__((always_inline)) inline std::uint32_t Fetch(const TextureLevelView& level, const SamplerRecord& sampler, int x, int y) {
  bool border = false;
  const int ix = WrapCoordinate(x, level.width, sampler.address_u, &border);
  const int iy = WrapCoordinate(y, level.height, sampler.address_v, &border);
  // Being outside on one axis is enough for the border colour, even when the other axis wraps or
  // clamps.
  if (border) return sampler.border_color;
  return level.texels[static_cast<std::size_t>(iy) * static_cast<std::size_t>(level.width) + ix];
}

// a + (b - a) · w / 256 for all four channels at once (w in 0..256).
__attribute__((always_inline)) inline std::uint32_t LerpPacked(std::uint32_t a, std::uint32_t b, std::uint32_t w) {
  // The two weights add up to 256, so equal inputs come back unchanged, and w = 0 returns a
  // exactly. SampleTexture4 depends on the latter for lanes that do not blend.
  const std::uint32_t iw = 256 - w;
  const std::uint32_t rb = (((a & kLowLanes) * iw + (b & kLowLanes) * w) >> 8) & kLowLanes;
  // Alpha and green are shifted down before the multiplication, because in their own place the
  // products would run off the top of the word.
  const std::uint32_t ag = ((((a >> 8) & kLowLanes) * iw + ((b >> 8) & kLowLanes) * w) >> 8) & kLowLanes;
  return rb | (ag << 8);
}

// Bilinear blend of four texels: the two rows along x by wx, then the rows by wy,
// each channel floor((a (256 - w) + b w) / 256) exactly as LerpPacked does.
__attribute__((always_inline)) inline std::uint32_t Bilinear(std::uint32_t t00, std::uint32_t t10, std::uint32_t t01,
                                                             std::uint32_t t11, std::uint32_t wx, std::uint32_t wy) {
#if defined(__SSE2__)
  // Interleaving with zero widens each byte to 16 bits. The low half of each register then holds a
  // texel of the upper row and the high half one of the lower row, so a single step blends both
  // rows along x.
  const __m128i zero = _mm_setzero_si128();
  const __m128i left = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(t00)), zero);
  const __m128i left_rows = _mm_unpacklo_epi64(left, _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(t01)), zero));
  const __m128i right = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(t10)), zero);
  const __m128i right_rows =
      _mm_unpacklo_epi64(right, _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(t11)), zero));
  // The products and their sum reach at most 65280, which fits 16 bits unsigned. The low half of a
  // product does not depend on signedness, but the shift must be the logical one, or values from
  // 32768 up would turn negative.
  const __m128i rows = _mm_srli_epi16(
      _mm_add_epi16(_mm_mullo_epi16(left_rows, _mm_set1_epi16(static_cast<short>(256 - wx))),
                    _mm_mullo_epi16(right_rows, _mm_set1_epi16(static_cast<short>(wx)))),
      8);
  const __m128i bottom = _mm_unpackhi_epi64(rows, rows);
  const __m128i blended =
      _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(rows, _mm_set1_epi16(static_cast<short>(256 - wy))),
                                   _mm_mullo_epi16(bottom, _mm_set1_epi16(static_cast<short>(wy)))),
                     8);
  // The channels are already within 0..255, so the saturating pack changes nothing; the low 32
  // bits are the finished texel.
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(blended, blended)));
#else
  return LerpPacked(LerpPacked(t00, t10, wx), LerpPacked(t01, t11, wx), wy);
#endif
}

// Samples one mip level, nearest or bilinear. The mask branch and the general branch must stay
// equal in result, since reference_path exists to compare them.
__attribute__((always_inline)) inline std::uint32_t SampleLevel(const TextureLevelView& level,
                                                                const SamplerRecord& sampler, bool linear, float u,
                                                                float v, bool reference_path) {
  const float x = HoldCoordinate(u * static_cast<float>(level.width));
  const float y = HoldCoordinate(v * static_cast<float>(level.height));
  // Repeating power-of-two textures (the usual case) wrap with masks; the result
  // is the same as the general path below.
  const int w = level.width;
  const int h = level.height;
  if (!reference_path && sampler.address_u == D3DTADDRESS_WRAP && sampler.address_v == D3DTADDRESS_WRAP &&
      (w & (w - 1)) == 0 &&
      (h & (h - 1)) == 0) {
    const int mx = w - 1;
    const int my = h - 1;
    const std::uint32_t* t = level.texels;
    if (!linear) {
      // Texel i covers i to i + 1, so point sampling takes the plain floor. The half-texel shift
      // further down is needed for blending between texel centres.
      const int ix = FloorInt(x) & mx;
      const int iy = FloorInt(y) & my;
      return t[static_cast<std::size_t>(iy) * static_cast<std::size_t>(w) + ix];
    }
    // One conversion per axis: floor(256 (x - 0.5)) holds the texel in its upper
    // bits and the weight in its lowest 8 (the scaling by 256 is exact).
    const int fixed_x = FloorInt((x - 0.5f) * 256.f);
    const int fixed_y = FloorInt((y - 0.5f) * 256.f);
    // The arithmetic shift and the mask split negative values correctly too. At x = 0.25 the fixed
    // value is -64, giving x0 = -1 and wx = 192: a quarter of the last column and three quarters
    // of column 0.
    const int x0 = fixed_x >> 8;
    const int y0 = fixed_y >> 8;
    const std::uint32_t wx = static_cast<std::uint32_t>(fixed_x) & 0xff;
    const std::uint32_t wy = static_cast<std::uint32_t>(fixed_y) & 0xff;
    const int ix0 = x0 & mx;
    // The right neighbour wraps on its own: with width 8, column 7 pairs with (7 + 1) & 7 = 0.
    const int ix1 = (ix0 + 1) & mx;
    const std::size_t r0 = static_cast<std::size_t>(y0 & my) * static_cast<std::size_t>(w);
    const std::size_t r1 = static_cast<std::size_t>((y0 + 1) & my) * static_cast<std::size_t>(w);
    return Bilinear(t[r0 + ix0], t[r0 + ix1], t[r1 + ix0], t[r1 + ix1], wx, wy);
  }
  // From here on every texel goes through Fetch, which handles the remaining address modes and
  // sizes that are not powers of two.
  if (!linear) return Fetch(level, sampler, FloorInt(x), FloorInt(y));
  const float fx = x - 0.5f;
  const float fy = y - 0.5f;
  const int ix = FloorInt(fx);
  const int iy = FloorInt(fy);
  // x - floor(x) is exact below 2^22, so these are the same weights as above.
  const std::uint32_t wx = static_cast<std::uint32_t>((fx - static_cast<float>(ix)) * 256.f) & 0xff;
  const std::uint32_t wy = static_cast<std::uint32_t>((fy - static_cast<float>(iy)) * 256.f) & 0xff;
  // Each of the four texels is addressed separately, so at an edge a border colour or a clamped
  // texel takes part in the blend with its own weight.
  const std::uint32_t top = LerpPacked(Fetch(level, sampler, ix, iy), Fetch(level, sampler, ix + 1, iy), wx);
  const std::uint32_t bottom =
      LerpPacked(Fetch(level, sampler, ix, iy + 1), Fetch(level, sampler, ix + 1, iy + 1), wx);
  return LerpPacked(top, bottom, wy);
}

// One filtered sample at a level of detail, with mip selection.
std::uint32_t SampleLod(const TextureView& texture, const SamplerRecord& sampler, int base, bool linear, float lod,
                        float u, float v, bool reference_path) {
  const int last = texture.level_count - 1;
  // lod counts from base, not from level 0, so zero or less means that base itself is detailed
  // enough.
  if (sampler.mip_filter == D3DTEXF_NONE || lod <= 0.f || base == last) {
    return SampleLevel(texture.levels[base], sampler, linear, u, v, reference_path);
  }
  if (sampler.mip_filter == D3DTEXF_POINT) {
    // Adding a half rounds to the nearest level: with base 0, a lod of 1.4 reads level 1 and 1.5
    // reads level 2. The clamp stops at the smallest level present.
    const int level = std::clamp(base + FloorInt(lod + 0.5f), base, last);
    return SampleLevel(texture.levels[level], sampler, linear, u, v, reference_path);
  }
  // The whole part selects the finer level and the fraction the share of the next one: lod 2.25
  // from base 0 blends levels 2 and 3 with weight 64.
  const int whole = FloorInt(lod);
  const float floor_lod = static_cast<float>(whole);
  const int l0 = std::clamp(base + whole, base, last);
  const std::uint32_t a = SampleLevel(texture.levels[l0], sampler, linear, u, v, reference_path);
  // The last level has no successor, so returning here also keeps the next line from reading past
  // the level array.
  if (l0 == last) return a;
  const std::uint32_t b = SampleLevel(texture.levels[l0 + 1], sampler, linear, u, v, reference_path);
  return LerpPacked(a, b, static_cast<std::uint32_t>((lod - floor_lod) * 256.f));
}

// log2 to within about 0.005, enough for a level of detail whose fraction is
// used in 1/256 steps: the exponent plus a quadratic in the mantissa.
inline float LodLog2(float x) {
  // Zero, negative, NaN and tiny inputs have no usable logarithm. The large negative result makes
  // them count as magnified unless the bias lifts them.
  if (!(x > 1e-30f)) return -100.f;
  std::uint32_t bits;
  std::memcpy(&bits, &x, sizeof(bits));
  const float exponent = static_cast<float>(static_cast<int>((bits >> 23) & 0xff) - 127);
  // Overwriting the exponent field with that of 1.0 leaves the mantissa as a float in 1 to 2.
  bits = (bits & 0x007fffffu) | 0x3f800000u;
  float m;
  std::memcpy(&m, &bits, sizeof(m));
  const float t = m - 1.f;
  // The quadratic gives 0 at t = 0 and 1 at t = 1, so there is no jump between powers of two. For
  // 12 the exponent is 3 and t is 0.5, giving about 3.587 where the true value is 3.585.
  return exponent + t * (1.3465552f - 0.3465552f * t);
}

#if defined(__SSE2__)
// Bilinear filtering of four coordinates on a repeating power-of-two level, with
// the operations of SampleLevel's fast path (HoldCoordinate, FloorInt, masks and
// Bilinear) four lanes at a time.
inline __m128 HoldCoordinate4(__m128 x) {
  constexpr float kLimit = 4194304.f;
  // This has to come before the limits: the SSE maximum returns its second operand for NaN, which
  // would yield -kLimit where the scalar code yields 0.
  x = _mm_and_ps(x, _mm_cmpord_ps(x, x));  // NaN becomes 0
  return _mm_min_ps(_mm_max_ps(x, _mm_set1_ps(-kLimit)), _mm_set1_ps(kLimit));
}

// Takes a where the mask bits are set and b elsewhere; masks are expected to be all ones or all
// zeros per lane, as comparisons produce them.
inline __m128i Choose(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

inline __m128i FloorInt4(__m128 x) {
  const __m128i i = _mm_cvttps_epi32(x);
  // x < i: the truncation went up; the comparison's all-ones lanes are -1.
  return _mm_add_epi32(i, _mm_castps_si128(_mm_cmplt_ps(x, _mm_cvtepi32_ps(i))));
}

inline int Log2OfPowerOfTwo(int v) { return __builtin_ctz(static_cast<unsigned>(v)); }

// Four 32-bit weights (0..256) spread over 16-bit channels: lanes 0 and 1 of
// `w` (or 2 and 3 with `high`) each repeated four times.
inline __m128i SpreadWeights(__m128i w, bool high) {
  const __m128i words = _mm_packs_epi32(w, w);               // w0 w1 w2 w3 w0 w1 w2 w3
  const __m128i doubled = _mm_unpacklo_epi16(words, words);  // w0 w0 w1 w1 w2 w2 w3 w3
  // Low gives w0 four times then w1 four times, matching the channel order of two widened texels;
  // high does the same for w2 and w3.
  return high ? _mm_unpackhi_epi32(doubled, doubled) : _mm_unpacklo_epi32(doubled, doubled);
}

// (a (256 - w) + b w) / 256 per 16-bit channel.
inline __m128i Lerp16(__m128i a, __m128i b, __m128i w) {
  const __m128i iw = _mm_sub_epi16(_mm_set1_epi16(256), w);
  return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(a, iw), _mm_mullo_epi16(b, w)), 8);
}

// Each lane reads its own level (all repeating powers of two). The filtered
// texels come back as 16-bit channels: lanes 0 and 1 in `lo`, 2 and 3 in `hi`.
struct Texels16 {
  __m128i lo, hi;
};

// All four lanes are read, so each entry of levels must point to a valid level even if the caller
// discards that lane. Wrapping and power-of-two sizes are taken for granted here; SampleTexture4
// checks them.
inline Texels16 SampleLevelLinear4(const TextureLevelView* const* levels, __m128 u, __m128 v) {
  // _mm_set_ps takes the highest lane first, hence the descending indices.
  const __m128 w = _mm_set_ps(static_cast<float>(levels[3]->width), static_cast<float>(levels[2]->width),
                              static_cast<float>(levels[1]->width), static_cast<float>(levels[0]->width));
  const __m128 h = _mm_set_ps(static_cast<float>(levels[3]->height), static_cast<float>(levels[2]->height),
                              static_cast<float>(levels[1]->height), static_cast<float>(levels[0]->height));
  const __m128 x = HoldCoordinate4(_mm_mul_ps(u, w));
  const __m128 y = HoldCoordinate4(_mm_mul_ps(v, h));
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128 scale = _mm_set1_ps(256.f);
  const __m128i fixed_x = FloorInt4(_mm_mul_ps(_mm_sub_ps(x, half), scale));
  const __m128i fixed_y = FloorInt4(_mm_mul_ps(_mm_sub_ps(y, half), scale));
  const __m128i one = _mm_set1_epi32(1);
  const __m128i mx = _mm_sub_epi32(_mm_cvttps_epi32(w), one);
  const __m128i my = _mm_sub_epi32(_mm_cvttps_epi32(h), one);
  // The shift has to keep the sign, so that a coordinate left of the texture becomes -1 and the
  // mask turns it into the last column.
  const __m128i ix0 = _mm_and_si128(_mm_srai_epi32(fixed_x, 8), mx);
  const __m128i ix1 = _mm_and_si128(_mm_add_epi32(ix0, one), mx);
  const __m128i y0 = _mm_srai_epi32(fixed_y, 8);
  // Row starts: the width is a power of two, so the float product is exact.
  const __m128i r0 = _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(y0, my)), w));
  // SSE2 has no four-lane 32-bit low multiplication, hence the detour through float. Masking y0 +
  // 1 makes row 0 follow the last row.
  const __m128i r1 = _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_add_epi32(y0, one), my)), w));
  alignas(16) std::int32_t o00[4], o10[4], o01[4], o11[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(o00), _mm_add_epi32(r0, ix0));
  _mm_store_si128(reinterpret_cast<__m128i*>(o10), _mm_add_epi32(r0, ix1));
  _mm_store_si128(reinterpret_cast<__m128i*>(o01), _mm_add_epi32(r1, ix0));
  _mm_store_si128(reinterpret_cast<__m128i*>(o11), _mm_add_epi32(r1, ix1));
  alignas(16) std::uint32_t t00[4], t10[4], t01[4], t11[4];
  // SSE2 cannot load from four separate addresses at once, so the texels are collected one by one
  // and reloaded as vectors.
  for (int k = 0; k < 4; ++k) {
    const std::uint32_t* t = levels[k]->texels;
    t00[k] = t[o00[k]];
    t10[k] = t[o10[k]];
    t01[k] = t[o01[k]];
    t11[k] = t[o11[k]];
  }
  const __m128i zero = _mm_setzero_si128();
  const __m128i byte = _mm_set1_epi32(0xff);
  auto load = [](const std::uint32_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); };
  const __m128i a00 = load(t00), a10 = load(t10), a01 = load(t01), a11 = load(t11);
  const __m128i wxs = _mm_and_si128(fixed_x, byte);
  const __m128i wys = _mm_and_si128(fixed_y, byte);
  const __m128i wx_lo = SpreadWeights(wxs, false), wx_hi = SpreadWeights(wxs, true);
  const __m128i wy_lo = SpreadWeights(wys, false), wy_hi = SpreadWeights(wys, true);
  const __m128i top_lo = Lerp16(_mm_unpacklo_epi8(a00, zero), _mm_unpacklo_epi8(a10, zero), wx_lo);
  const __m128i bottom_lo = Lerp16(_mm_unpacklo_epi8(a01, zero), _mm_unpacklo_epi8(a11, zero), wx_lo);
  const __m128i top_hi = Lerp16(_mm_unpackhi_epi8(a00, zero), _mm_unpackhi_epi8(a10, zero), wx_hi);
  const __m128i bottom_hi = Lerp16(_mm_unpackhi_epi8(a01, zero), _mm_unpackhi_epi8(a11, zero), wx_hi);
  // Along x first and then along y, as in Bilinear: each step rounds down, so swapping them could
  // change the result by a unit.
  return {Lerp16(top_lo, bottom_lo, wy_lo), Lerp16(top_hi, bottom_hi, wy_hi)};
}

// LerpPacked of four texel pairs (16-bit channels) with a weight per lane.
inline Texels16 LerpPacked4(const Texels16& a, const Texels16& b, const std::uint32_t* w) {
  // The aligned load requires w to sit on a 16-byte boundary.
  const __m128i weights = _mm_load_si128(reinterpret_cast<const __m128i*>(w));
  return {Lerp16(a.lo, b.lo, SpreadWeights(weights, false)), Lerp16(a.hi, b.hi, SpreadWeights(weights, true))};
}
#endif

}  // namespace

std::uint32_t SampleTexture(const TextureView& texture, const SamplerRecord& sampler, float u, float v,
                            const TexCoordGradients& g, bool reference_path) {
  // A texture without levels reads as opaque white.
  if (texture.level_count <= 0) return 0xffffffffu;
  // A max_mip_level beyond the chain ends at the last level. Everything below measures detail
  // relative to this level's size.
  const int base = std::min(static_cast<int>(sampler.max_mip_level), texture.level_count - 1);
  const float w = static_cast<float>(texture.levels[base].width);
  const float h = static_cast<float>(texture.levels[base].height);
  // Scaled to texels, (ax, ay) is the step for one pixel to the right and (bx, by) the step for
  // one pixel down.
  const float ax = g.dudx * w, ay = g.dvdx * h;
  const float bx = g.dudy * w, by = g.dvdy * h;
  const float px2 = ax * ax + ay * ay;
  const float py2 = bx * bx + by * by;
  // Squared lengths avoid a root, since halving the logarithm does the same: a step of 4 texels
  // gives 16, log2 is 4, and the level of detail is 2.
  const float max2 = std::max(px2, py2);
  // Level of detail: log2 of the longer side of the footprint (halved, since the
  // lengths are squared).
  float lod = 0.5f * LodLog2(max2);
  int taps = 1;
  if (sampler.min_filter == D3DTEXF_ANISOTROPIC && sampler.max_anisotropy > 1 && max2 > 0.f) {
    // The floor prevents a division by zero when the footprint has collapsed to a line.
    const float min2 = std::max(std::min(px2, py2), 1e-20f);
    const float ratio = std::sqrt(max2 / min2);
    taps = std::clamp(static_cast<int>(std::ceil(ratio)), 1, static_cast<int>(sampler.max_anisotropy));
    // Each tap covers just its share of the long axis, so a sharper level will do. Footprint sides
    // of 8 and 2 texels give 4 taps, and the level of detail drops from 3 to 1.
    lod -= LodLog2(static_cast<float>(taps));
  }
  lod += sampler.mip_lod_bias;
  if (!(lod > -100.f)) lod = -100.f;  // NaN gradients, or a bias far below
  // With both ends bounded, the conversions to integer in SampleLod stay defined even for an
  // infinite level of detail.
  if (lod > 100.f) lod = 100.f;
  // This is decided after the bias, so mip_lod_bias can also switch between the two filters.
  const bool magnify = lod <= 0.f;
  const D3DTEXTUREFILTERTYPE filter = magnify ? sampler.mag_filter : sampler.min_filter;
  const bool linear = filter == D3DTEXF_LINEAR || filter == D3DTEXF_ANISOTROPIC;
  if (taps == 1 || magnify) return SampleLod(texture, sampler, base, linear, lod, u, v, reference_path);
  // Taps spread evenly along the long axis of the footprint, averaged per channel.
  const bool x_major = px2 >= py2;
  const float du = x_major ? g.dudx : g.dudy;
  const float dv = x_major ? g.dvdx : g.dvdy;
  std::uint32_t rb = 0;
  std::uint32_t ag = 0;
  for (int i = 0; i < taps; ++i) {
    // Places the taps at the middle of equal sections, symmetric about the pixel: four taps sit at
    // -0.375, -0.125, 0.125 and 0.375 of the axis.
    const float t = (static_cast<float>(i) + 0.5f) / static_cast<float>(taps) - 0.5f;
    const std::uint32_t s = SampleLod(texture, sampler, base, linear, lod, u + du * t, v + dv * t, reference_path);
    // Two channels are summed per word in 16-bit lanes, which hold up to 257 texels (257 · 255 =
    // 65535) before one would carry into the other.
    rb += s & kLowLanes;
    ag += (s >> 8) & kLowLanes;
  }
  const std::uint32_t n = static_cast<std::uint32_t>(taps);
  // Adding half the divisor rounds to nearest, unlike the blends, which round down: a sum of 10
  // over 4 taps gives 12 / 4 = 3.
  const std::uint32_t half = n / 2;
  auto average = [&](std::uint32_t lanes, int shift) { return ((((lanes >> shift) & 0xffff) + half) / n) & 0xff; };
  return (average(ag, 16) << 24) | (average(rb, 16) << 16) | (average(ag, 0) << 8) | average(rb, 0);
}

bool PowerOfTwoLevels(const TextureView& texture) {
  for (int i = 0; i < texture.level_count; ++i) {
    const TextureLevelView& level = texture.levels[i];
    // Zero would pass the bit test as well, so sizes that are not positive are ruled out first.
    // The bit test itself gives 8 & 7 = 0 but 6 & 5 = 4.
    if (level.width <= 0 || level.height <= 0 || (level.width & (level.width - 1)) != 0 ||
        (level.height & (level.height - 1)) != 0) {
      return false;
    }
  }
  return true;
}

// Works out level, blend and weight for all lanes together, then fetches four-wide if every active
// lane qualifies, otherwise lane by lane. The vector loads read all four entries of u, v and the
// gradients, so these must be readable even for lanes that are switched off.
void SampleTexture4(const TextureView& texture, const SamplerRecord& sampler, bool power_of_two, const float* u,
                    const float* v, const TexCoordGradients4& g, unsigned lanes, std::uint32_t* out) {
#if defined(__SSE2__)
  if (texture.level_count <= 0) {
    for (int k = 0; k < 4; ++k) {
      if (lanes & (1u << k)) out[k] = 0xffffffffu;
    }
    return;
  }
  // Anisotropic footprints take several taps per pixel: the one-pixel code.
  if (sampler.min_filter == D3DTEXF_ANISOTROPIC && sampler.max_anisotropy > 1) {
    for (int k = 0; k < 4; ++k) {
      if (lanes & (1u << k)) {
        out[k] = SampleTexture(texture, sampler, u[k], v[k], {g.dudx[k], g.dvdx[k], g.dudy[k], g.dvdy[k]});
      }
    }
    return;
  }
  // The level of detail of all four lanes, with the operations of SampleTexture.
  const int base = std::min(static_cast<int>(sampler.max_mip_level), texture.level_count - 1);
  const __m128 w = _mm_set1_ps(static_cast<float>(texture.levels[base].width));
  const __m128 h = _mm_set1_ps(static_cast<float>(texture.levels[base].height));
  const __m128 ax = _mm_mul_ps(_mm_loadu_ps(g.dudx), w);
  const __m128 ay = _mm_mul_ps(_mm_loadu_ps(g.dvdx), h);
  const __m128 bx = _mm_mul_ps(_mm_loadu_ps(g.dudy), w);
  const __m128 by = _mm_mul_ps(_mm_loadu_ps(g.dvdy), h);
  const __m128 px2 = _mm_add_ps(_mm_mul_ps(ax, ax), _mm_mul_ps(ay, ay));
  const __m128 py2 = _mm_add_ps(_mm_mul_ps(bx, bx), _mm_mul_ps(by, by));
  // std::max(px2, py2): px2 unless py2 is larger (NaN keeps px2).
  const __m128 max2 = _mm_max_ps(py2, px2);
  // LodLog2, four-wide.
  const __m128i bits = _mm_castps_si128(max2);
  const __m128 exponent = _mm_cvtepi32_ps(
      _mm_sub_epi32(_mm_and_si128(_mm_srli_epi32(bits, 23), _mm_set1_epi32(0xff)), _mm_set1_epi32(127)));
  const __m128 m = _mm_castsi128_ps(
      _mm_or_si128(_mm_and_si128(bits, _mm_set1_epi32(0x007fffff)), _mm_set1_epi32(0x3f800000)));
  const __m128 t = _mm_sub_ps(m, _mm_set1_ps(1.f));
  const __m128 log2 = _mm_add_ps(
      exponent, _mm_mul_ps(t, _mm_sub_ps(_mm_set1_ps(1.3465552f), _mm_mul_ps(_mm_set1_ps(0.3465552f), t))));
  // The comparison is false for NaN too, so such lanes take the low value just as LodLog2 does;
  // whatever the bit arithmetic made of them is dropped.
  const __m128 has_log = _mm_cmpgt_ps(max2, _mm_set1_ps(1e-30f));
  const __m128 low = _mm_set1_ps(-100.f);
  __m128 lod = _mm_mul_ps(_mm_set1_ps(0.5f), _mm_or_ps(_mm_and_ps(has_log, log2), _mm_andnot_ps(has_log, low)));
  lod = _mm_add_ps(lod, _mm_set1_ps(sampler.mip_lod_bias));
  const __m128 above = _mm_cmpgt_ps(lod, low);
  lod = _mm_or_ps(_mm_and_ps(above, lod), _mm_andnot_ps(above, low));
  lod = _mm_min_ps(lod, _mm_set1_ps(100.f));
  const bool mag_linear = sampler.mag_filter == D3DTEXF_LINEAR || sampler.mag_filter == D3DTEXF_ANISOTROPIC;
  const bool min_linear = sampler.min_filter == D3DTEXF_LINEAR || sampler.min_filter == D3DTEXF_ANISOTROPIC;
  // The levels each lane reads, as SampleLod picks them: `first` alone, or
  // `first` and `first + 1` blended by `weight` (a weight of 0 keeps `first`).
  const int last = texture.level_count - 1;
  const __m128 magnify = _mm_cmple_ps(lod, _mm_setzero_ps());
  // Masking with lanes keeps unused pixels, whose gradients may be meaningless, from influencing
  // the choice of path.
  const unsigned magnified = static_cast<unsigned>(_mm_movemask_ps(magnify)) & lanes;
  // A filter that no active lane uses does not count: if all of them minify, a point magnification
  // filter still permits the four-wide route.
  const bool all_linear = (mag_linear || magnified == 0) && (min_linear || (~magnified & lanes) == 0);
  const __m128i base_lanes = _mm_set1_epi32(base);
  const __m128i last_lanes = _mm_set1_epi32(last);
  auto clamp_level = [&](__m128i level) {
    // SSE2 has no 32-bit integer minimum or maximum, so the clamp is built from comparisons and
    // selections.
    level = Choose(_mm_cmplt_epi32(level, base_lanes), base_lanes, level);
    return Choose(_mm_cmpgt_epi32(level, last_lanes), last_lanes, level);
  };
  // These defaults read base alone, the same outcome as the early return in SampleLod.
  __m128i first_lanes = base_lanes;
  __m128i blend_lanes = _mm_setzero_si128();
  __m128i weight_lanes = _mm_setzero_si128();
  if (sampler.mip_filter != D3DTEXF_NONE && base != last) {
    const __m128i minify = _mm_castps_si128(_mm_cmpnle_ps(lod, _mm_setzero_ps()));
    if (sampler.mip_filter == D3DTEXF_POINT) {
      const __m128i nearest =
          clamp_level(_mm_add_epi32(base_lanes, FloorInt4(_mm_add_ps(lod, _mm_set1_ps(0.5f)))));
      first_lanes = Choose(minify, nearest, base_lanes);
    } else {
      const __m128i whole = FloorInt4(lod);
      const __m128i level = clamp_level(_mm_add_epi32(base_lanes, whole));
      first_lanes = Choose(minify, level, base_lanes);
      // Lanes blend where they minify and have a level left after the first. The mask doubles as
      // -1, which the subtraction below turns into the step to the next level.
      blend_lanes = _mm_andnot_si128(_mm_cmpeq_epi32(first_lanes, last_lanes), minify);
      const __m128i fraction =
          _mm_cvttps_epi32(_mm_mul_ps(_mm_sub_ps(lod, _mm_cvtepi32_ps(whole)), _mm_set1_ps(256.f)));
      weight_lanes = _mm_and_si128(blend_lanes, fraction);
    }
  }
  const __m128i second_lanes = _mm_sub_epi32(first_lanes, blend_lanes);  // + 1 where blending
  alignas(16) int first[4], second[4];
  alignas(16) std::uint32_t weight[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(first), first_lanes);
  _mm_store_si128(reinterpret_cast<__m128i*>(second), second_lanes);
  _mm_store_si128(reinterpret_cast<__m128i*>(weight), weight_lanes);
  const bool any_blend = (static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(blend_lanes))) & lanes) != 0;
  // Must precede the next line, as __builtin_ctz is undefined for zero.
  if (lanes == 0) return;
  const int lead = __builtin_ctz(lanes);
  if (power_of_two && all_linear && sampler.address_u == D3DTADDRESS_WRAP && sampler.address_v == D3DTADDRESS_WRAP) {
    const TextureLevelView* level_a[4];
    const TextureLevelView* level_b[4];
    for (int k = 0; k < 4; ++k) {
      const bool active = (lanes & (1u << k)) != 0;
      // Unused lanes borrow the level of the lowest active lane so that the fetch has something
      // valid to read; their coordinates are wrapped into it and the result is thrown away.
      level_a[k] = &texture.levels[active ? first[k] : first[lead]];
      level_b[k] = &texture.levels[active ? second[k] : first[lead]];
    }
    const __m128 vu = _mm_loadu_ps(u);
    const __m128 vv = _mm_loadu_ps(v);
    Texels16 texels = SampleLevelLinear4(level_a, vu, vv);
    // Lanes that do not blend have weight 0 and come through unchanged, so one blending lane is
    // enough to run this for all four.
    if (any_blend) texels = LerpPacked4(texels, SampleLevelLinear4(level_b, vu, vv), weight);
    alignas(16) std::uint32_t result[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(result), _mm_packus_epi16(texels.lo, texels.hi));
    for (int k = 0; k < 4; ++k) {
      if (lanes & (1u << k)) out[k] = result[k];
    }
    return;
  }
  // Handles other address modes, other sizes and point filtering. Levels and weights are already
  // settled, so each lane calls SampleLevel directly and skips SampleLod.
  for (int k = 0; k < 4; ++k) {
    if (!(lanes & (1u << k))) continue;
    const bool linear = (magnified & (1u << k)) != 0 ? mag_linear : min_linear;
    const std::uint32_t a = SampleLevel(texture.levels[first[k]], sampler, linear, u[k], v[k], false);
    out[k] = second[k] != first[k]
                 ? LerpPacked(a, SampleLevel(texture.levels[second[k]], sampler, linear, u[k], v[k], false),
                              weight[k])
                 : a;
  }
#else
  // Without SSE2 each active lane simply takes the one-pixel route, and power_of_two is not
  // consulted.
  for (int k = 0; k < 4; ++k) {
    if (lanes & (1u << k)) {
      out[k] = SampleTexture(texture, sampler, u[k], v[k], {g.dudx[k], g.dvdx[k], g.dudy[k], g.dvdy[k]});
    }
  }
#endif
}

}  // namespace ks::d3d9::soft
