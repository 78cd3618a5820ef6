/*
 * Turns raw vertex bytes into clip-space positions, diffuse and specular colours and one texture
 * coordinate pair, following Direct3D's fixed-function rules. ProcessVertices is the entry point:
 * vertices already in screen space only have the viewport mapping undone, while others are blended
 * through world-view matrices, projected and, when lighting is on, lit in view space. Lights are
 * moved to view space once per call, and matrices are combined on first use and then shared by
 * both loops. Where SSE2 and the state allow, FourWide handles the leading groups of four and the
 * scalar loop finishes the rest. The two paths mirror each other operation by operation, so a
 * change to the arithmetic of one has to be made in the other as well.
 */
#include "vertex_pipeline.h"

#include "soft_math.h"
#include "soft_paths.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ks::d3d9 {
namespace {

struct Vec3 {
  float x, y, z;
};

Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// A vector of zero length comes back unchanged instead of being divided by zero, so a vertex
// without a normal keeps (0, 0, 0) and later fails the n·l test.
Vec3 Normalize(Vec3 v) {
  const float length_sq = Dot(v, v);
  if (length_sq <= 0.f) return v;
  return v * (1.f / std::sqrt(length_sq));
}

// Points are row vectors with an implied w of 1, so the translation is in the fourth row. The
// fourth column is not read, which makes this correct for affine matrices such as world and view,
// but not for a projection.
Vec3 TransformPoint(Vec3 p, const D3DMATRIX& m) {
  return {p.x * m._11 + p.y * m._21 + p.z * m._31 + m._41, p.x * m._12 + p.y * m._22 + p.z * m._32 + m._42,
          p.x * m._13 + p.y * m._23 + p.z * m._33 + m._43};
}

// Leaves out the fourth row, because moving an object must not change its normals or light
// directions.
Vec3 TransformDirection(Vec3 d, const D3DMATRIX& m) {
  return {d.x * m._11 + d.y * m._21 + d.z * m._31, d.x * m._12 + d.y * m._22 + d.z * m._32,
          d.x * m._13 + d.y * m._23 + d.z * m._33};
}

struct Color {
  float r, g, b, a;
};

// Unpacks alpha, red, green and blue from the highest byte down to the lowest: 0x80ff0000 gives r
// = 1, g = b = 0 and a = 128/255, about 0.5.
Color FromD3DColor(DWORD c) {
  constexpr float k = 1.f / 255.f;
  return {((c >> 16) & 0xff) * k, ((c >> 8) & 0xff) * k, (c & 0xff) * k, ((c >> 24) & 0xff) * k};
}

Color FromValue(const D3DCOLORVALUE& v) { return {v.r, v.g, v.b, v.a}; }

// The comparisons are arranged so that NaN fails the first one and becomes 0.
float Clamp01(float v) { return v > 0.f ? (v < 1.f ? v : 1.f) : 0.f; }

// Copies through memcpy because a vertex layout may put a float at any byte offset, where a direct
// pointer cast could be misaligned.
float ReadFloat(const BYTE* p) {
  float v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

DWORD ReadDword(const BYTE* p) {
  DWORD v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

// A light prepared for the vertex loops. Directional lights use to_light, whereas the others work
// out their direction per vertex from position. The cone limits are kept as cosines so that they
// can be compared with a dot product directly.
struct ViewLight {
  D3DLIGHTTYPE type;
  Color diffuse, specular, ambient;
  Vec3 position;     // view space
  Vec3 to_light;     // view space, unit (directional lights)
  Vec3 spot_axis;    // view space, unit, pointing away from the light
  float range, falloff, att0, att1, att2, cos_half_theta, cos_half_phi;
};

// World-view matrix and matching normal matrix for one world matrix index. Both are meaningful
// only once ready is set, which matrix_set in ProcessVertices does.
struct MatrixSet {
  D3DMATRIX world_view;
  D3DMATRIX normal;
  bool ready = false;
};

#if defined(__SSE2__)
// Four vertices at a time, one per lane, with exactly the operations of the
// scalar code below (same order, no fused operations, correctly rounded square
// roots and divisions), so both give the same bits.
struct V3 {
  __m128 x, y, z;
};

inline __m128 Splat(float v) { return _mm_set1_ps(v); }
// Takes a where the mask is set and b elsewhere. The choice is made bit by bit, so a lane of the
// mask must be all ones or all zeros, as the comparison intrinsics produce.
inline __m128 Select(__m128 mask, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }
inline __m128 Dot4(const V3& a, const V3& b) {
  // The grouping (x + y) + z is that of the scalar Dot. Float addition is not associative, so
  // another grouping could change the last bit.
  return _mm_add_ps(_mm_add_ps(_mm_mul_ps(a.x, b.x), _mm_mul_ps(a.y, b.y)), _mm_mul_ps(a.z, b.z));
}
inline V3 Scale4(const V3& v, __m128 s) { return {_mm_mul_ps(v.x, s), _mm_mul_ps(v.y, s), _mm_mul_ps(v.z, s)}; }
inline V3 Add4(const V3& a, const V3& b) { return {_mm_add_ps(a.x, b.x), _mm_add_ps(a.y, b.y), _mm_add_ps(a.z, b.z)}; }
// The division runs in every lane, even where the length is zero. Such lanes then get their
// original components back through keep, in place of the early return in Normalize.
inline V3 Normalize4(const V3& v) {
  const __m128 length_sq = Dot4(v, v);
  const V3 n = Scale4(v, _mm_div_ps(Splat(1.f), _mm_sqrt_ps(length_sq)));
  const __m128 keep = _mm_cmple_ps(length_sq, _mm_setzero_ps());
  return {Select(keep, v.x, n.x), Select(keep, v.y, n.y), Select(keep, v.z, n.z)};
}
inline V3 TransformPoint4(const V3& p, const D3DMATRIX& m) {
  auto row = [&](float a, float b, float c, float d) {
    return _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(p.x, Splat(a)), _mm_mul_ps(p.y, Splat(b))), _mm_mul_ps(p.z, Splat(c))),
                      Splat(d));
  };
  return {row(m._11, m._21, m._31, m._41), row(m._12, m._22, m._32, m._42), row(m._13, m._23, m._33, m._43)};
}
inline V3 TransformDirection4(const V3& d, const D3DMATRIX& m) {
  auto row = [&](float a, float b, float c) {
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(d.x, Splat(a)), _mm_mul_ps(d.y, Splat(b))), _mm_mul_ps(d.z, Splat(c)));
  };
  return {row(m._11, m._21, m._31), row(m._12, m._22, m._32), row(m._13, m._23, m._33)};
}
// The operand order matters: _mm_max_ps returns its second operand when one is NaN, so NaN becomes
// 0 here as it does in Clamp01. Swapping the operands would let NaN through.
inline __m128 Clamp014(__m128 v) { return _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), Splat(1.f)); }

// floor() of values within ±2^31.
inline __m128 Floor4(__m128 x) {
  // Conversion truncates toward zero, which is too high for negative fractions: -1.5 becomes -1,
  // which is greater than x, so 1 is subtracted to give -2.
  const __m128 t = _mm_cvtepi32_ps(_mm_cvttps_epi32(x));
  return _mm_sub_ps(t, _mm_and_ps(_mm_cmpgt_ps(t, x), Splat(1.f)));
}

// Lane version of PortableLog2. It splits x into a power of two and a mantissa, and halves
// mantissas above the square root of 2 to keep the series argument small. For x = 6 the exponent
// is 2 and m is 1.5; halving gives 0.75 and exponent 3, so the result is 3 - 0.415 = 2.585.
inline __m128 PortableLog24(__m128 x) {
  const __m128i bits = _mm_castps_si128(x);
  __m128i exponent = _mm_sub_epi32(_mm_and_si128(_mm_srli_epi32(bits, 23), _mm_set1_epi32(0xff)), _mm_set1_epi32(127));
  __m128 m = _mm_castsi128_ps(_mm_or_si128(_mm_and_si128(bits, _mm_set1_epi32(0x007fffff)), _mm_set1_epi32(0x3f800000)));
  const __m128 big = _mm_cmpgt_ps(m, Splat(1.41421356f));
  m = Select(big, _mm_mul_ps(m, Splat(0.5f)), m);
  exponent = _mm_sub_epi32(exponent, _mm_castps_si128(big));  // all-ones lanes are -1
  const __m128 t = _mm_div_ps(_mm_sub_ps(m, Splat(1.f)), _mm_add_ps(m, Splat(1.f)));
  const __m128 t2 = _mm_mul_ps(t, t);
  __m128 series = _mm_add_ps(Splat(1.f / 7.f), _mm_mul_ps(t2, Splat(1.f / 9.f)));
  series = _mm_add_ps(Splat(1.f / 5.f), _mm_mul_ps(t2, series));
  series = _mm_add_ps(Splat(1.f / 3.f), _mm_mul_ps(t2, series));
  series = _mm_add_ps(Splat(1.f), _mm_mul_ps(t2, series));
  const __m128 ln = _mm_mul_ps(_mm_mul_ps(Splat(2.f), t), series);
  const __m128 result = _mm_add_ps(_mm_cvtepi32_ps(exponent), _mm_mul_ps(ln, Splat(1.44269504f)));
  // Lanes at or below 1e-30, and NaN lanes, went through the arithmetic as well; their meaningless
  // result is replaced here by the -100 that PortableLog2 returns early.
  return Select(_mm_cmpgt_ps(x, Splat(1e-30f)), result, Splat(-100.f));
}

// Lane version of PortableExp2: a power of two for the whole part times a polynomial for the
// fraction. For x = 2.5 the whole part is 2, the polynomial gives about 1.4142 and the scale is 4,
// so the result is about 5.657.
inline __m128 PortableExp24(__m128 x) {
  const __m128 in_range = _mm_cmpge_ps(x, Splat(-126.f));
  // Lanes below -126 and NaN lanes continue as 0 so that the integer conversions stay in range.
  // The in_range mask forces their result to 0 at the end.
  x = Select(in_range, x, _mm_setzero_ps());
  x = Select(_mm_cmpgt_ps(x, Splat(127.f)), Splat(127.f), x);
  const __m128 whole = Floor4(x);
  const __m128 y = _mm_mul_ps(_mm_sub_ps(x, whole), Splat(0.693147181f));
  __m128 f = _mm_add_ps(Splat(1.f / 120.f), _mm_mul_ps(y, Splat(1.f / 720.f)));
  f = _mm_add_ps(Splat(1.f / 24.f), _mm_mul_ps(y, f));
  f = _mm_add_ps(Splat(1.f / 6.f), _mm_mul_ps(y, f));
  f = _mm_add_ps(Splat(0.5f), _mm_mul_ps(y, f));
  f = _mm_add_ps(Splat(1.f), _mm_mul_ps(y, f));
  f = _mm_add_ps(Splat(1.f), _mm_mul_ps(y, f));
  // Writes whole + 127 straight into the exponent bits. With whole between -126 and 127 the field
  // stays between 1 and 254, so the scale is a normal float.
  const __m128 scale =
      _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(_mm_cvttps_epi32(whole), _mm_set1_epi32(127)), 23));
  return _mm_and_ps(in_range, _mm_mul_ps(f, scale));
}

// PortablePow for bases above zero and a non-zero exponent.
inline __m128 PortablePow4(__m128 base, float exponent) {
  // A lane whose base is zero or negative does not give the 0 of PortablePow, because its
  // logarithm is taken as -100: with exponent 1 it yields 2^-100. Callers must mask such lanes
  // out.
  return PortableExp24(_mm_mul_ps(Splat(exponent), PortableLog24(base)));
}

struct Color4 {
  __m128 r, g, b, a;
};

// Unpacks four packed colours at once, one per lane, with an unaligned load, so c needs four
// readable DWORDs but no special alignment.
inline Color4 FromD3DColor4(const DWORD* c) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
  const __m128i byte = _mm_set1_epi32(0xff);
  const __m128 k = Splat(1.f / 255.f);
  auto channel = [&](int shift) { return _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(v, shift), byte)), k); };
  return {channel(16), channel(8), channel(0), channel(24)};
}
inline Color4 Splat4(const Color& c) { return {Splat(c.r), Splat(c.g), Splat(c.b), Splat(c.a)}; }
#endif

}  // namespace

// Builds the inverse transpose of the upper 3x3 part, which keeps normals perpendicular to a
// surface under uneven scaling. A scale of 2 along x alone gives det = 2 and n._11 = 1 * 0.5 =
// 0.5, while n._22 = 2 * 0.5 stays 1.
D3DMATRIX NormalMatrix(const D3DMATRIX& m) {
  const float a = m._11, b = m._12, c = m._13;
  const float d = m._21, e = m._22, f = m._23;
  const float g = m._31, h = m._32, i = m._33;
  const float co11 = e * i - f * h, co12 = -(d * i - f * g), co13 = d * h - e * g;
  const float co21 = -(b * i - c * h), co22 = a * i - c * g, co23 = -(a * h - b * g);
  const float co31 = b * f - c * e, co32 = -(a * f - c * d), co33 = a * e - b * d;
  const float det = a * co11 + b * co12 + c * co13;
  D3DMATRIX n{};
  // A matrix that flattens space has no inverse, so the matrix itself without its translation is
  // used. Very small scales end up here too: a uniform 1e-7 gives a determinant of 1e-21.
  if (std::fabs(det) < 1e-20f) {
    n = m;
    n._41 = n._42 = n._43 = 0.f;
    return n;
  }
  const float inv = 1.f / det;
  // (M^-1)^T = cofactor matrix / det.
  n._11 = co11 * inv; n._12 = co12 * inv; n._13 = co13 * inv;
  n._21 = co21 * inv; n._22 = co22 * inv; n._23 = co23 * inv;
  n._31 = co31 * inv; n._32 = co32 * inv; n._33 = co33 * inv;
  n._44 = 1.f;
  return n;
}

// With row vectors the product applies a first and b second, so the argument order is significant.
D3DMATRIX MultiplyMatrices(const D3DMATRIX& a, const D3DMATRIX& b) {
  D3DMATRIX r{};
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] + a.m[i][3] * b.m[3][j];
    }
  }
  return r;
}

namespace {

#if defined(__SSE2__)
// The lit, blended vertex of the loop in ProcessVertices for `count` (a multiple
// of four) vertices, four lanes at a time.
template <typename MatrixSetOf>
void FourWide(const BYTE* vertices, UINT count, const VertexLayout& layout, const VertexStateRecord& state,
              int matrix_count, int weight_count, int weights_available, bool has_tex, UINT tci,
              const std::vector<ViewLight>& lights, const Color& light_ambient, const Color& global_ambient,
              MatrixSetOf& matrix_set, TransformedVertex* out) {
  const bool has_diffuse = layout.diffuse >= 0;
  const bool has_specular = layout.specular >= 0;
  // Material sources as the scalar `source` picks them: 1 = vertex diffuse,
  // 2 = vertex specular, 0 = the material.
  auto pick = [&](D3DMATERIALCOLORSOURCE src) {
    // The choice depends only on state and layout, so it is made once here and not per vertex. A
    // source colour missing from the layout falls back to the material.
    if (state.color_vertex) {
      if (src == D3DMCS_COLOR1 && has_diffuse) return 1;
      if (src == D3DMCS_COLOR2 && has_specular) return 2;
    }
    return 0;
  };
  const int diffuse_from = pick(state.diffuse_source);
  const int ambient_from = pick(state.ambient_source);
  const int specular_from = pick(state.specular_source);
  const int emissive_from = pick(state.emissive_source);
  const D3DMATRIX& pr = state.projection;
  const Color4 material_diffuse = Splat4(FromValue(state.material.Diffuse));
  const Color4 material_ambient = Splat4(FromValue(state.material.Ambient));
  const Color4 material_specular = Splat4(FromValue(state.material.Specular));
  const Color4 material_emissive = Splat4(FromValue(state.material.Emissive));
  const __m128 zero = _mm_setzero_ps();
  const __m128 one = Splat(1.f);
  const float power = state.material.Power;
  // Each pass reads and writes four whole vertices, so a count that is not a multiple of four
  // would run past the end of both arrays.
  for (UINT base = 0; base < count; base += 4) {
    const BYTE* v[4];
    for (int k = 0; k < 4; ++k) v[k] = vertices + static_cast<std::size_t>(base + k) * layout.stride;
    // _mm_set_ps takes the highest lane first; listing v[3] first therefore puts vertex k in lane
    // k, which the per-vertex copy at the end relies on.
    auto gather = [&](int offset) {
      return _mm_set_ps(ReadFloat(v[3] + offset), ReadFloat(v[2] + offset), ReadFloat(v[1] + offset),
                        ReadFloat(v[0] + offset));
    };
    const V3 p = {gather(layout.position), gather(layout.position + 4), gather(layout.position + 8)};
    const V3 n = layout.normal >= 0 ? V3{gather(layout.normal), gather(layout.normal + 4), gather(layout.normal + 8)}
                                    : V3{zero, zero, zero};
    V3 pv = {zero, zero, zero};
    V3 nv = {zero, zero, zero};
    __m128 weight_sum = zero;
    // The last matrix has no stored weight and gets what the others leave of 1: weights 0.5 and
    // 0.3 give the third matrix 0.2.
    for (int k = 0; k < matrix_count; ++k) {
      __m128 w;
      if (k < weight_count) {
        w = k < weights_available ? gather(layout.weights + 4 * k) : zero;
        weight_sum = _mm_add_ps(weight_sum, w);
      } else {
        w = _mm_sub_ps(one, weight_sum);
      }
      const auto& set = matrix_set(k);
      // A lone matrix has weight 1, so its result is taken directly without scaling or adding.
      if (matrix_count == 1) {
        pv = TransformPoint4(p, set.world_view);
        if (state.lighting) nv = TransformDirection4(n, set.normal);
        break;
      }
      pv = Add4(pv, Scale4(TransformPoint4(p, set.world_view), w));
      if (state.lighting) nv = Add4(nv, Scale4(TransformDirection4(n, set.normal), w));
    }
    auto clip_row = [&](float a, float b, float c, float d) {
      return _mm_add_ps(
          _mm_add_ps(_mm_add_ps(_mm_mul_ps(pv.x, Splat(a)), _mm_mul_ps(pv.y, Splat(b))), _mm_mul_ps(pv.z, Splat(c))),
          Splat(d));
    };
    // Stored by component and then by vertex: clip[c][k] is component c of vertex k. _mm_store_ps
    // requires the 16-byte alignment.
    alignas(16) float clip[4][4];
    _mm_store_ps(clip[0], clip_row(pr._11, pr._21, pr._31, pr._41));
    _mm_store_ps(clip[1], clip_row(pr._12, pr._22, pr._32, pr._42));
    _mm_store_ps(clip[2], clip_row(pr._13, pr._23, pr._33, pr._43));
    _mm_store_ps(clip[3], clip_row(pr._14, pr._24, pr._34, pr._44));
    DWORD diffuse_bits[4] = {}, specular_bits[4] = {};
    for (int k = 0; k < 4; ++k) {
      if (has_diffuse) diffuse_bits[k] = ReadDword(v[k] + layout.diffuse);
      if (has_specular) specular_bits[k] = ReadDword(v[k] + layout.specular);
    }
    // A vertex without a diffuse colour counts as opaque white and one without a specular colour
    // as black, the same defaults as in the scalar code.
    const Color4 vertex_diffuse = has_diffuse ? FromD3DColor4(diffuse_bits) : Color4{one, one, one, one};
    const Color4 vertex_specular = has_specular ? FromD3DColor4(specular_bits) : Color4{zero, zero, zero, zero};
    alignas(16) float diffuse[4][4], specular[3][4];
    if (!state.lighting) {
      _mm_store_ps(diffuse[0], vertex_diffuse.r);
      _mm_store_ps(diffuse[1], vertex_diffuse.g);
      _mm_store_ps(diffuse[2], vertex_diffuse.b);
      _mm_store_ps(diffuse[3], vertex_diffuse.a);
      _mm_store_ps(specular[0], vertex_specular.r);
      _mm_store_ps(specular[1], vertex_specular.g);
      _mm_store_ps(specular[2], vertex_specular.b);
    } else {
      auto source = [&](int from, const Color4& material) {
        return from == 1 ? vertex_diffuse : from == 2 ? vertex_specular : material;
      };
      const Color4 md = source(diffuse_from, material_diffuse);
      const Color4 ma = source(ambient_from, material_ambient);
      const Color4 ms = source(specular_from, material_specular);
      const Color4 me = source(emissive_from, material_emissive);
      const V3 normal = state.normalize_normals ? Normalize4(nv) : nv;
      // Without a local viewer the eye counts as infinitely far away, so one constant direction
      // toward -z serves every vertex. Otherwise the eye is the view-space origin and the
      // direction is the negated, normalized position.
      const V3 to_eye = state.local_viewer ? Normalize4(Scale4(pv, Splat(-1.f))) : V3{zero, zero, Splat(-1.f)};
      __m128 dr = zero, dg = zero, db = zero;
      __m128 sr = zero, sg = zero, sb = zero;
      for (const ViewLight& l : lights) {
        const V3 to_light = {Splat(l.to_light.x), Splat(l.to_light.y), Splat(l.to_light.z)};
        const __m128 n_dot_l = Dot4(normal, to_light);
        // The scalar code skips a light when n·l <= 0 (NaN does not skip).
        const __m128 lit = _mm_cmpnle_ps(n_dot_l, zero);
        // Leaves the light only when it reaches none of the four vertices. With a mixed group the
        // work goes on, and the Select calls below keep the old sums in the unlit lanes.
        if (_mm_movemask_ps(lit) == 0) continue;
        // The factor of one stands where the scalar code multiplies by attenuation, which is 1 for
        // directional lights.
        const __m128 d = _mm_mul_ps(n_dot_l, one);
        dr = Select(lit, _mm_add_ps(dr, _mm_mul_ps(Splat(l.diffuse.r), d)), dr);
        dg = Select(lit, _mm_add_ps(dg, _mm_mul_ps(Splat(l.diffuse.g), d)), dg);
        db = Select(lit, _mm_add_ps(db, _mm_mul_ps(Splat(l.diffuse.b), d)), db);
        if (state.specular_enable && (l.specular.r != 0.f || l.specular.g != 0.f || l.specular.b != 0.f)) {
          const V3 half = Normalize4(Add4(to_eye, to_light));
          const __m128 n_dot_h = Dot4(normal, half);
          // A highlight needs both a lit surface and n·h above zero. This mask also discards the
          // lanes for which PortablePow4 has no valid base.
          const __m128 shine = _mm_and_ps(lit, _mm_cmpgt_ps(n_dot_h, zero));
          if (_mm_movemask_ps(shine) == 0) continue;
          const __m128 s = _mm_mul_ps(power > 0.f ? PortablePow4(n_dot_h, power) : one, one);
          sr = Select(shine, _mm_add_ps(sr, _mm_mul_ps(Splat(l.specular.r), s)), sr);
          sg = Select(shine, _mm_add_ps(sg, _mm_mul_ps(Splat(l.specular.g), s)), sg);
          sb = Select(shine, _mm_add_ps(sb, _mm_mul_ps(Splat(l.specular.b), s)), sb);
        }
      }
      // Emissive, plus ambient times the scene and light ambient, plus diffuse times the light
      // sum. For example, 0.1 + 1 * (0.2 + 0.1) + 0.8 * 0.5 gives 0.8. The additions are grouped
      // as in the scalar expression.
      auto lit_channel = [&](__m128 e, __m128 a, float global, float ambient, __m128 dm, __m128 sum) {
        return Clamp014(
            _mm_add_ps(_mm_add_ps(e, _mm_mul_ps(a, _mm_add_ps(Splat(global), Splat(ambient)))), _mm_mul_ps(dm, sum)));
      };
      _mm_store_ps(diffuse[0], lit_channel(me.r, ma.r, global_ambient.r, light_ambient.r, md.r, dr));
      _mm_store_ps(diffuse[1], lit_channel(me.g, ma.g, global_ambient.g, light_ambient.g, md.g, dg));
      _mm_store_ps(diffuse[2], lit_channel(me.b, ma.b, global_ambient.b, light_ambient.b, md.b, db));
      // Alpha comes from the diffuse source alone; lights do not affect it.
      _mm_store_ps(diffuse[3], Clamp014(md.a));
      if (state.specular_enable) {
        _mm_store_ps(specular[0], Clamp014(_mm_mul_ps(ms.r, sr)));
        _mm_store_ps(specular[1], Clamp014(_mm_mul_ps(ms.g, sg)));
        _mm_store_ps(specular[2], Clamp014(_mm_mul_ps(ms.b, sb)));
      } else {
        _mm_store_ps(specular[0], zero);
        _mm_store_ps(specular[1], zero);
        _mm_store_ps(specular[2], zero);
      }
    }
    // Turns the lanes back into one record per vertex. Texture coordinates are copied here without
    // vector code, since they need no arithmetic.
    for (int k = 0; k < 4; ++k) {
      TransformedVertex& o = out[base + k];
      for (int c = 0; c < 4; ++c) o.clip[c] = clip[c][k];
      for (int c = 0; c < 4; ++c) o.diffuse[c] = diffuse[c][k];
      for (int c = 0; c < 3; ++c) o.specular[c] = specular[c][k];
      o.tex[0] = o.tex[1] = 0.f;
      if (has_tex) {
        o.tex[0] = ReadFloat(v[k] + layout.texcoord[tci]);
        if (layout.texcoord_size[tci] >= 2) o.tex[1] = ReadFloat(v[k] + layout.texcoord[tci] + 4);
      }
    }
  }
}
#endif

}  // namespace

// Writes out[0] to out[count - 1], so out needs room for count entries and vertices must hold
// count strides. A count of 0 writes nothing.
void ProcessVertices(const BYTE* vertices, UINT count, const VertexLayout& layout, const VertexStateRecord& state,
                     const D3DVIEWPORT9& viewport, DWORD texcoord_index, TransformedVertex* out) {
  // The low 16 bits select the coordinate set; 0x00010002 selects set 2.
  const UINT tci = texcoord_index & 0xffff;
  // The bound of 8 is tested before the offset array is read. A set that the layout lacks makes
  // both coordinates 0.
  const bool has_tex = tci < 8 && static_cast<int>(tci) < layout.texcoord_count && layout.texcoord[tci] >= 0;
  auto read_tex = [&](const BYTE* v, TransformedVertex& o) {
    o.tex[0] = o.tex[1] = 0.f;
    if (!has_tex) return;
    o.tex[0] = ReadFloat(v + layout.texcoord[tci]);
    if (layout.texcoord_size[tci] >= 2) o.tex[1] = ReadFloat(v + layout.texcoord[tci] + 4);
  };

  // Screen positions are mapped back to clip space so that they leave in the same form as
  // transformed ones. With X = 0, Width = 640 and sx = 160, nx is 160 * 2/640 - 1 = -0.5. If rhw
  // is 0.5, w is 2 and clip x is -1, which a later division by w turns back into -0.5.
  if (layout.position_rhw) {
    const float w_scale = viewport.Width > 0 ? 2.f / static_cast<float>(viewport.Width) : 0.f;
    const float h_scale = viewport.Height > 0 ? 2.f / static_cast<float>(viewport.Height) : 0.f;
    const float z_range = viewport.MaxZ - viewport.MinZ;
    for (UINT i = 0; i < count; ++i) {
      const BYTE* v = vertices + static_cast<std::size_t>(i) * layout.stride;
      TransformedVertex& o = out[i];
      const float sx = ReadFloat(v), sy = ReadFloat(v + 4), sz = ReadFloat(v + 8), rhw = ReadFloat(v + 12);
      // A zero, infinite or NaN rhw has no usable reciprocal, so w falls back to 1.
      const float w = (rhw != 0.f && std::isfinite(rhw)) ? 1.f / rhw : 1.f;
      const float nx = (sx - static_cast<float>(viewport.X)) * w_scale - 1.f;
      // Screen y grows downward and clip y upward, hence the reversed sign: the top edge of the
      // viewport maps to +1.
      const float ny = 1.f - (sy - static_cast<float>(viewport.Y)) * h_scale;
      // Undoes the MinZ to MaxZ mapping; when that range is empty, the depth is passed on as it
      // is.
      const float nz = z_range != 0.f ? (sz - viewport.MinZ) / z_range : sz;
      o.clip[0] = nx * w;
      o.clip[1] = ny * w;
      o.clip[2] = nz * w;
      o.clip[3] = w;
      const Color d = layout.diffuse >= 0 ? FromD3DColor(ReadDword(v + layout.diffuse)) : Color{1, 1, 1, 1};
      const Color s = layout.specular >= 0 ? FromD3DColor(ReadDword(v + layout.specular)) : Color{0, 0, 0, 0};
      o.diffuse[0] = d.r; o.diffuse[1] = d.g; o.diffuse[2] = d.b; o.diffuse[3] = d.a;
      o.specular[0] = s.r; o.specular[1] = s.g; o.specular[2] = s.b;
      read_tex(v, o);
    }
    return;
  }

  // Blending: how many matrices, and whether they are picked by the vertex.
  int matrix_count = 1;
  int weight_count = 0;
  // These enum values equal the number of weights, so the value is used as a count: two weights
  // blend three matrices. Any other mode uses a single matrix with no weights.
  if (state.vertex_blend >= D3DVBF_1WEIGHTS && state.vertex_blend <= D3DVBF_3WEIGHTS) {
    weight_count = static_cast<int>(state.vertex_blend);
    matrix_count = weight_count + 1;
  }
  const bool indexed = state.indexed_blend && layout.indices >= 0;
  // Weights the state asks for but the layout does not carry are read as 0, so their share goes to
  // the last matrix.
  const int weights_available = layout.weights >= 0 ? layout.weight_count : 0;

  // An index is one byte, so indexed blending can reach 256 entries, while plain blending uses at
  // most 4. The vector is not resized afterwards, which keeps the references returned by
  // matrix_set valid.
  std::vector<MatrixSet> sets(indexed ? 256 : 4);
  auto matrix_set = [&](int index) -> const MatrixSet& {
    MatrixSet& s = sets[static_cast<std::size_t>(index)];
    // Combines the matrices on the first request for an index, so world matrices that no vertex
    // refers to cost nothing.
    if (!s.ready) {
      s.world_view = MultiplyMatrices(state.world[index], state.view);
      s.normal = NormalMatrix(s.world_view);
      s.ready = true;
    }
    return s;
  };

  std::vector<ViewLight> lights;
  if (state.lighting) {
    for (int i = 0; i < state.light_count && i < 8; ++i) {
      const D3DLIGHT9& l = state.lights[i];
      ViewLight v{};
      v.type = l.Type;
      v.diffuse = FromValue(l.Diffuse);
      v.specular = FromValue(l.Specular);
      v.ambient = FromValue(l.Ambient);
      v.position = TransformPoint({l.Position.x, l.Position.y, l.Position.z}, state.view);
      const Vec3 axis = Normalize(TransformDirection({l.Direction.x, l.Direction.y, l.Direction.z}, state.view));
      v.spot_axis = axis;
      // Direction points the way the light travels, while the lighting formula needs the way back
      // to the light.
      v.to_light = axis * -1.f;
      v.range = l.Range;
      v.falloff = l.Falloff;
      v.att0 = l.Attenuation0;
      v.att1 = l.Attenuation1;
      v.att2 = l.Attenuation2;
      // Theta and Phi are full cone angles; halving them gives the angle from the axis to the edge
      // of the cone.
      v.cos_half_theta = std::cos(l.Theta * 0.5f);
      v.cos_half_phi = std::cos(l.Phi * 0.5f);
      lights.push_back(v);
    }
  }
  const Color global_ambient = FromD3DColor(state.ambient);
  // Light ambient is the same for every vertex unless a light is out of range, so it is summed
  // once here and the scalar loop subtracts the exceptions.
  Color light_ambient = {0, 0, 0, 0};
  for (const ViewLight& l : lights) {
    light_ambient.r += l.ambient.r;
    light_ambient.g += l.ambient.g;
    light_ambient.b += l.ambient.b;
  }

  // Index of the first vertex left to the scalar loop. It stays 0 when FourWide is not used, and
  // the scalar loop then does all the work.
  UINT first_scalar = 0;
#if defined(__SSE2__)
  // Groups of four vertices: non-indexed blending and directional lights (the
  // scene the tool draws); anything else, and the last few vertices, below.
  bool directional_only = true;
  // FourWide has no code for distance, range or spot cones, so one point or spot light sends the
  // whole call to the scalar loop. With no lights at all this stays true.
  for (const ViewLight& l : lights) directional_only = directional_only && l.type == D3DLIGHT_DIRECTIONAL;
  if (!indexed && directional_only && !soft::ScalarReferencePaths()) {
    // Rounds down to a multiple of four: of 10 vertices, 8 go to FourWide and 2 remain.
    first_scalar = count - count % 4;
    FourWide(vertices, first_scalar, layout, state, matrix_count, weight_count, weights_available, has_tex, tci,
             lights, light_ambient, global_ambient, matrix_set, out);
  }
#endif
  for (UINT i = first_scalar; i < count; ++i) {
    const BYTE* v = vertices + static_cast<std::size_t>(i) * layout.stride;
    TransformedVertex& o = out[i];
    const Vec3 p = {ReadFloat(v + layout.position), ReadFloat(v + layout.position + 4),
                    ReadFloat(v + layout.position + 8)};
    const Vec3 n = layout.normal >= 0 ? Vec3{ReadFloat(v + layout.normal), ReadFloat(v + layout.normal + 4),
                                             ReadFloat(v + layout.normal + 8)}
                                      : Vec3{0, 0, 0};
    DWORD packed_indices = 0;
    if (indexed) {
      packed_indices = ReadDword(v + layout.indices);
      // D3DCOLOR order keeps index 0 in the blue (lowest) byte, red in byte 2.
      if (layout.indices_are_color) {
        packed_indices = (packed_indices & 0xff00ff00u) | ((packed_indices >> 16) & 0xff) |
                         ((packed_indices & 0xff) << 16);
      }
    }
    Vec3 pv = {0, 0, 0};
    Vec3 nv = {0, 0, 0};
    float weight_sum = 0.f;
    for (int k = 0; k < matrix_count; ++k) {
      float w;
      if (k < weight_count) {
        w = k < weights_available ? ReadFloat(v + layout.weights + 4 * k) : 0.f;
        weight_sum += w;
      } else {
        w = 1.f - weight_sum;
      }
      // Takes one byte per matrix, starting from the lowest: packed_indices of 0x0503 gives matrix
      // 3 for k = 0 and matrix 5 for k = 1.
      const int matrix = indexed ? static_cast<int>((packed_indices >> (8 * k)) & 0xff) : k;
      const MatrixSet& s = matrix_set(matrix);
      if (matrix_count == 1) {
        pv = TransformPoint(p, s.world_view);
        if (state.lighting) nv = TransformDirection(n, s.normal);
        break;
      }
      // Accumulates the weighted position, and below it the normal. A blended normal is generally
      // no longer of unit length; it is rescaled later only if normalize_normals is set.
      pv = pv + TransformPoint(p, s.world_view) * w;
      if (state.lighting) nv = nv + TransformDirection(n, s.normal) * w;
    }
    const D3DMATRIX& pr = state.projection;
    o.clip[0] = pv.x * pr._11 + pv.y * pr._21 + pv.z * pr._31 + pr._41;
    o.clip[1] = pv.x * pr._12 + pv.y * pr._22 + pv.z * pr._32 + pr._42;
    o.clip[2] = pv.x * pr._13 + pv.y * pr._23 + pv.z * pr._33 + pr._43;
    o.clip[3] = pv.x * pr._14 + pv.y * pr._24 + pv.z * pr._34 + pr._44;
    read_tex(v, o);

    const bool has_diffuse = layout.diffuse >= 0;
    const bool has_specular = layout.specular >= 0;
    const Color vertex_diffuse = has_diffuse ? FromD3DColor(ReadDword(v + layout.diffuse)) : Color{1, 1, 1, 1};
    const Color vertex_specular = has_specular ? FromD3DColor(ReadDword(v + layout.specular)) : Color{0, 0, 0, 0};
    if (!state.lighting) {
      o.diffuse[0] = vertex_diffuse.r; o.diffuse[1] = vertex_diffuse.g;
      o.diffuse[2] = vertex_diffuse.b; o.diffuse[3] = vertex_diffuse.a;
      o.specular[0] = vertex_specular.r; o.specular[1] = vertex_specular.g; o.specular[2] = vertex_specular.b;
      continue;
    }
    auto source = [&](D3DMATERIALCOLORSOURCE src, const D3DCOLORVALUE& material) {
      if (state.color_vertex) {
        if (src == D3DMCS_COLOR1 && has_diffuse) return vertex_diffuse;
        if (src == D3DMCS_COLOR2 && has_specular) return vertex_specular;
      }
      return FromValue(material);
    };
    const Color md = source(state.diffuse_source, state.material.Diffuse);
    const Color ma = source(state.ambient_source, state.material.Ambient);
    const Color ms = source(state.specular_source, state.material.Specular);
    const Color me = source(state.emissive_source, state.material.Emissive);

    const Vec3 normal = state.normalize_normals ? Normalize(nv) : nv;
    const Vec3 to_eye = state.local_viewer ? Normalize(pv * -1.f) : Vec3{0, 0, -1};
    Color diffuse_sum = {0, 0, 0, 0};
    Color specular_sum = {0, 0, 0, 0};
    // A copy per vertex, because lights out of range are subtracted from it and the next vertex
    // has to start from the full sum.
    Color ambient_sum = light_ambient;
    for (const ViewLight& l : lights) {
      Vec3 to_light = l.to_light;
      float attenuation = 1.f;
      if (l.type != D3DLIGHT_DIRECTIONAL) {
        const Vec3 offset = l.position - pv;
        const float distance = std::sqrt(Dot(offset, offset));
        // A light beyond its range adds no diffuse or specular, and its share of the ambient sum
        // is taken back out.
        if (distance > l.range) {
          ambient_sum.r -= l.ambient.r;
          ambient_sum.g -= l.ambient.g;
          ambient_sum.b -= l.ambient.b;
          continue;
        }
        // A vertex exactly at the light has no direction to it. The zero vector makes n·l 0, so
        // the light is skipped below.
        to_light = distance > 0.f ? offset * (1.f / distance) : Vec3{0, 0, 0};
        // With att0 = 1, att1 = 0.1, att2 = 0 and a distance of 10, the denominator is 2 and the
        // light arrives at half strength. A denominator that is not positive leaves it at full
        // strength.
        const float denominator = l.att0 + l.att1 * distance + l.att2 * distance * distance;
        attenuation = denominator > 0.f ? 1.f / denominator : 1.f;
        if (l.type == D3DLIGHT_SPOT) {
          // Cosine of the angle between the spot axis and the direction from the light to the
          // vertex; a larger value means closer to the axis.
          const float rho = -Dot(to_light, l.spot_axis);
          if (rho <= l.cos_half_phi) {
            attenuation = 0.f;
          } else if (rho <= l.cos_half_theta) {
            // Between the cones the strength rises from 0 at the outer edge to 1 at the inner one.
            // With cosines 0.5 and 0.9 and rho = 0.7, t is 0.5; a falloff of 2 makes the factor
            // 0.25. Inside the inner cone the attenuation is left alone.
            const float span = l.cos_half_theta - l.cos_half_phi;
            const float t = span > 0.f ? (rho - l.cos_half_phi) / span : 1.f;
            attenuation *= l.falloff == 1.f ? t : PortablePow(t, l.falloff);
          }
        }
      }
      const float n_dot_l = Dot(normal, to_light);
      if (n_dot_l <= 0.f) continue;
      const float d = n_dot_l * attenuation;
      diffuse_sum.r += l.diffuse.r * d;
      diffuse_sum.g += l.diffuse.g * d;
      diffuse_sum.b += l.diffuse.b * d;
      if (state.specular_enable && (l.specular.r != 0.f || l.specular.g != 0.f || l.specular.b != 0.f)) {
        const Vec3 half = Normalize(to_eye + to_light);
        const float n_dot_h = Dot(normal, half);
        if (n_dot_h > 0.f) {
          // A Power of 0 or less gives a constant highlight of 1 wherever n·h is positive, rather
          // than calling PortablePow.
          const float s = (state.material.Power > 0.f ? PortablePow(n_dot_h, state.material.Power) : 1.f) * attenuation;
          specular_sum.r += l.specular.r * s;
          specular_sum.g += l.specular.g * s;
          specular_sum.b += l.specular.b * s;
        }
      }
    }
    o.diffuse[0] = Clamp01(me.r + ma.r * (global_ambient.r + ambient_sum.r) + md.r * diffuse_sum.r);
    o.diffuse[1] = Clamp01(me.g + ma.g * (global_ambient.g + ambient_sum.g) + md.g * diffuse_sum.g);
    o.diffuse[2] = Clamp01(me.b + ma.b * (global_ambient.b + ambient_sum.b) + md.b * diffuse_sum.b);
    o.diffuse[3] = Clamp01(md.a);
    if (state.specular_enable) {
      o.specular[0] = Clamp01(ms.r * specular_sum.r);
      o.specular[1] = Clamp01(ms.g * specular_sum.g);
      o.specular[2] = Clamp01(ms.b * specular_sum.b);
    } else {
      // Written explicitly so that out holds no leftover values when specular is off.
      o.specular[0] = o.specular[1] = o.specular[2] = 0.f;
    }
  }
}

}  // namespace ks::d3d9
