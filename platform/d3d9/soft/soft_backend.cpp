// The software device (REF): clipping, triangle and line rasterization, texture
// stage 0, depth test and blending into a 32-bit back buffer.
//
// Results are the same on every machine: vertex positions are snapped to 1/256
// pixel and coverage is decided with exact integer edge functions (Direct3D's
// top-left rule, pixel centres on integer coordinates); attributes are
// interpolated perspective-correct with plain single-precision arithmetic, built
// with floating-point contraction off.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "backend.h"
#include "formats.h"
#include "line_stepping.h"
#include "soft_paths.h"
#include "soft_sampler.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ks::d3d9 {
namespace {

// Channels as plain floats, 1.0 standing for a stored 255. Values may leave 0..1 between the steps
// of a pixel; Pack clamps them when the result goes back to 8 bits.
struct Rgba {
  float r, g, b, a;
};

// diffuse r g b a, specular r g b, u v, and three unused slots that make loops
// over the attributes four-wide.
constexpr int kAttributes = 12;

constexpr std::size_t kDepthPadding = 3;

using ClipVertex = line_stepping::ClipVertex<kAttributes>;
using ScreenVertex = line_stepping::ScreenVertex<kAttributes>;
using line_stepping::ClipPolygon;
using line_stepping::Finite;
using line_stepping::Inside;
using line_stepping::PlaneDistance;

ClipVertex ToClip(const TransformedVertex& t) { return line_stepping::ToClip<kAttributes>(t); }

// NaN (from vertex data that holds it) becomes 0.
float Clamp01(float v) { return v > 0.f ? (v < 1.f ? v : 1.f) : 0.f; }

// The added 0.5 makes the truncating cast round to nearest: 0.5 gives 127.5 + 0.5 = 128. Since the
// input is clamped first, the largest sum is 255.5, which truncates to 255, so no channel spills
// into its neighbour.
std::uint32_t Pack(float r, float g, float b, float a) {
  auto c = [](float v) { return static_cast<std::uint32_t>(Clamp01(v) * 255.f + 0.5f); };
  return (c(a) << 24) | (c(r) << 16) | (c(g) << 8) | c(b);
}

// Undoes Pack: a byte n becomes n / 255, and packing that again yields n, so a pixel that is
// unpacked and packed without change keeps its bits.
Rgba Unpack(std::uint32_t c) {
  constexpr float k = 1.f / 255.f;
  return {((c >> 16) & 0xff) * k, ((c >> 8) & 0xff) * k, (c & 0xff) * k, (c >> 24) * k};
}

// The plain modulated pixel: texel × diffuse + specular for colour, the texel's
// alpha, each clamped to 0..1 (NaN to 0) and rounded to 8 bits as Pack does.
inline std::uint32_t ModulateTexel(std::uint32_t texel, const float* diffuse, const float* specular) {
#if defined(__SSE2__)
  const __m128i zero_i = _mm_setzero_si128();
  // Widens the four bytes to four 32-bit lanes. The lowest byte lands in lane 0, so the lanes run
  // b, g, r, a from low to high.
  const __m128i lanes = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(texel)), zero_i), zero_i);
  const __m128 t = _mm_mul_ps(_mm_cvtepi32_ps(lanes), _mm_set1_ps(1.f / 255.f));
  // _mm_set_ps takes the highest lane first, so this matches the b, g, r, a lanes of the texel.
  // The alpha lane is multiplied by 1 here and gets 0 added below, which leaves the texel's alpha
  // as it was.
  const __m128 d = _mm_set_ps(1.f, diffuse[0], diffuse[1], diffuse[2]);
  const __m128 sp = specular != nullptr ? _mm_set_ps(0.f, specular[0], specular[1], specular[2]) : _mm_setzero_ps();
  __m128 v = _mm_add_ps(_mm_mul_ps(t, d), sp);
  // The operand order matters: _mm_max_ps returns its second operand when the first is NaN, so NaN
  // becomes 0 as in Clamp01. With the operands swapped, NaN would get through.
  v = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(1.f));
  const __m128i bytes = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(v, _mm_set1_ps(255.f)), _mm_set1_ps(0.5f)));
  // Narrows 32 to 16 to 8 bits. The values are already within 0..255, so the saturation of the two
  // pack steps changes nothing, and the low four bytes are the finished 0xAARRGGBB pixel.
  const __m128i words = _mm_packs_epi32(bytes, bytes);
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
#else
  constexpr float k = 1.f / 255.f;
  const float s0 = specular != nullptr ? specular[0] : 0.f;
  const float s1 = specular != nullptr ? specular[1] : 0.f;
  const float s2 = specular != nullptr ? specular[2] : 0.f;
  return Pack(Clamp01(static_cast<float>((texel >> 16) & 0xff) * k * diffuse[0] + s0),
              Clamp01(static_cast<float>((texel >> 8) & 0xff) * k * diffuse[1] + s1),
              Clamp01(static_cast<float>(texel & 0xff) * k * diffuse[2] + s2), static_cast<float>(texel >> 24) * k);
#endif
}

// The incoming value is on the left and the stored or reference value on the right: with
// D3DCMP_LESS a new depth of 0.3 passes against a stored 0.5. A NaN fails the ordered and equality
// tests but passes D3DCMP_NOTEQUAL. D3DCMP_ALWAYS and unlisted values reach the default and pass.
inline bool Compare(D3DCMPFUNC func, float value, float reference) {
  switch (func) {
    case D3DCMP_NEVER: return false;
    case D3DCMP_LESS: return value < reference;
    case D3DCMP_EQUAL: return value == reference;
    case D3DCMP_LESSEQUAL: return value <= reference;
    case D3DCMP_GREATER: return value > reference;
    case D3DCMP_NOTEQUAL: return value != reference;
    case D3DCMP_GREATEREQUAL: return value >= reference;
    default: return true;
  }
}

// Returns the multiplier for one channel, numbered 0 to 3 for r, g, b, a. The colour factors pick
// the matching channel, so for channel 3 D3DBLEND_SRCCOLOR yields the source alpha; the alpha
// factors give the same number for all four channels. Factors not listed count as 1.
float BlendFactor(D3DBLEND factor, int channel, const Rgba& src, const Rgba& dst) {
  const float s[4] = {src.r, src.g, src.b, src.a};
  const float d[4] = {dst.r, dst.g, dst.b, dst.a};
  switch (factor) {
    case D3DBLEND_ZERO: return 0.f;
    case D3DBLEND_ONE: return 1.f;
    case D3DBLEND_SRCCOLOR: return s[channel];
    case D3DBLEND_INVSRCCOLOR: return 1.f - s[channel];
    case D3DBLEND_SRCALPHA: return src.a;
    case D3DBLEND_INVSRCALPHA: return 1.f - src.a;
    case D3DBLEND_DESTALPHA: return dst.a;
    case D3DBLEND_INVDESTALPHA: return 1.f - dst.a;
    case D3DBLEND_DESTCOLOR: return d[channel];
    case D3DBLEND_INVDESTCOLOR: return 1.f - d[channel];
    default: return 1.f;
  }
}

// Ordered dithering into a back buffer with fewer than 8 bits per channel. Each
// colour channel gets a threshold from a 4 × 4 Bayer matrix scaled to the bits the
// format drops, and is then truncated to the format's precision, so an area of
// one colour between two representable levels mixes them in proportion. The
// stored value is what the format holds (expanded back to 8 bits); alpha is kept.
struct Dither {
  bool active = false;
  D3DFORMAT format = D3DFMT_UNKNOWN;
  int drop_r = 0, drop_g = 0, drop_b = 0;  // low bits each channel loses

  // Thresholds 0 to 15, each once per 4 × 4 block, so the share of pixels rounded up in a block
  // follows the part of the value that the format drops.
  static constexpr std::uint8_t kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

  // The default case returns before `active` is set, so `enabled` has no effect for formats
  // without dropped bits and callers can test `active` alone.
  static Dither For(D3DFORMAT target, bool enabled) {
    Dither d;
    d.format = target;
    switch (target) {
      // The drops are 8 minus the bits kept: 5 bits of red and blue lose 3, 6 bits of green lose
      // 2.
      case D3DFMT_R5G6B5: d.drop_r = 3; d.drop_g = 2; d.drop_b = 3; break;
      case D3DFMT_X1R5G5B5:
      case D3DFMT_A1R5G5B5: d.drop_r = d.drop_g = d.drop_b = 3; break;
      default: return d;  // 8 bits per channel: dithering changes nothing
    }
    d.active = enabled;
    return d;
  }

  std::uint32_t Apply(std::uint32_t argb, int x, int y) const {
    // The threshold depends on the absolute pixel position, so the pattern runs on without a seam
    // across neighbouring triangles and separate draws.
    const std::uint32_t t = kBayer[y & 3][x & 3];
    auto channel = [t](std::uint32_t c, int drop) {
      // Adds from 0 to just under one step of the reduced format. With drop 3 the step is 8 and
      // the addition is 0 to 7: a channel of 100 is 12 steps plus 4, so the eight thresholds from
      // 8 up add at least 4 and reach step 13, while the other eight stay at 12.
      const std::uint32_t v = c + ((t << drop) >> 4);
      // 252 + 7 would be 259 and carry into the next channel once shifted, so the sum stops at
      // 255.
      return v < 255u ? v : 255u;
    };
    const std::uint32_t r = channel((argb >> 16) & 0xff, drop_r);
    const std::uint32_t g = channel((argb >> 8) & 0xff, drop_g);
    const std::uint32_t b = channel(argb & 0xff, drop_b);
    return QuantizeToFormat(format, (argb & 0xff000000u) | (r << 16) | (g << 8) | b);
  }
};

class SoftwareBackend final : public Backend {
 public:
  // Allocates and resets both buffers. A size that is not positive is refused before anything
  // changes; when memory runs out both buffers end up empty, which makes Draw return at once.
  bool Resize(const BackBufferShape& shape) override {
    if (shape.width <= 0 || shape.height <= 0) return false;
    try {
      const std::size_t size = static_cast<std::size_t>(shape.width) * shape.height;
      // The new back buffer starts opaque black and the depth buffer at 1, the far end of the
      // range. The size is multiplied as size_t so that large dimensions do not overflow an int.
      color_.assign(size, 0xff000000u);
      // Three values beyond the last pixel let four-pixel loads end anywhere in a row.
      depth_.assign(shape.depth_format != D3DFMT_UNKNOWN ? size + kDepthPadding : 0, 1.f);
    } catch (const std::bad_alloc&) {
      color_.clear();
      depth_.clear();
      return false;
    }
    // Stored last, so the new dimensions take effect only once both buffers have been allocated to
    // match them. Pixel indices are computed from shape_.width, so the two must agree.
    shape_ = shape;
    return true;
  }

  // Draw works from draw.transformed and returns without drawing when it is null, so the
  // transformed vertices have to be asked for here.
  bool WantsTransformedVertices() const override { return true; }

  // Fills the rectangles as given, with right and bottom exclusive. They are not clipped here, so
  // the caller must keep them inside the back buffer; an empty list clears nothing. The colour is
  // stored with its full 8 bits per channel, whatever the format.
  void Clear(const std::vector<RECT>& rects, DWORD flags, D3DCOLOR color, float z, DWORD) override {
    for (const RECT& r : rects) {
      for (LONG y = r.top; y < r.bottom; ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * shape_.width;
        if (flags & D3DCLEAR_TARGET) std::fill(color_.begin() + row + r.left, color_.begin() + row + r.right, color);
        if ((flags & D3DCLEAR_ZBUFFER) && !depth_.empty()) {
          std::fill(depth_.begin() + row + r.left, depth_.begin() + row + r.right, z);
        }
      }
    }
  }

  void Draw(const DrawRecord& draw) override;

  // Reduces the stored 8-bit channels to the precision of the back-buffer format on the way out,
  // because color_ may hold finer values than a 16-bit format can. Returns false when `pixels`
  // cannot grow, and then leaves `width` and `height` untouched.
  bool ReadBack(std::vector<std::uint32_t>* pixels, int* width, int* height) override {
    try {
      pixels->resize(color_.size());
    } catch (const std::bad_alloc&) {
      return false;
    }
    for (std::size_t i = 0; i < color_.size(); ++i) pixels->at(i) = QuantizeToFormat(shape_.format, color_[i]);
    *width = shape_.width;
    *height = shape_.height;
    return true;
  }

  bool Present(HWND window, const WindowBridge* bridge) override {
    // Without a window or a bridge there is nowhere to show the frame, and presenting counts as a
    // success, so offscreen devices run the same way.
    if (window == nullptr || bridge == nullptr || bridge->present_pixels == nullptr) return true;
    const std::uint32_t* pixels = color_.data();
    // For the 32-bit formats the stored pixels already have the bytes the bridge expects, so they
    // are handed over without a copy. Other formats go through ReadBack, so that the window shows
    // the reduced precision too.
    if (shape_.format != D3DFMT_X8R8G8B8 && shape_.format != D3DFMT_A8R8G8B8) {
      int w = 0;
      int h = 0;
      if (!ReadBack(&present_copy_, &w, &h)) return false;
      pixels = present_copy_.data();
    }
    return bridge->present_pixels(window, pixels, shape_.width, shape_.height, shape_.width * 4);
  }

 private:
  struct Context;
  void DrawTriangle(const Context& ctx, const ClipVertex& a, const ClipVertex& b, const ClipVertex& c);
  void DrawLine(const Context& ctx, const ClipVertex& a, const ClipVertex& b);
  void RasterTriangle(const Context& ctx, const ScreenVertex* a, const ScreenVertex* b, const ScreenVertex* c);
  // Culls and fills (or outlines) a triangle whose vertices need no clipping.
  void DrawScreenTriangle(const Context& ctx, const ScreenVertex* a, const ScreenVertex* b, const ScreenVertex* c);
  void RasterLine(const Context& ctx, const ScreenVertex& a, const ScreenVertex& b);
  // Texture stage 0, specular, alpha test, blending and the writes of one pixel
  // that passed the depth test.
  void ShadePixel(const Context& ctx, std::size_t index, float z, const float* attr, std::uint32_t texel);
  ScreenVertex Project(const Context& ctx, const ClipVertex& v) const;

  BackBufferShape shape_;
  // Row-major 0xAARRGGBB values, pixel (x, y) at y * width + x, with 8 bits per channel even for
  // 16-bit formats. Empty until Resize succeeds.
  std::vector<std::uint32_t> color_;
  // Same indexing as color_, plus kDepthPadding values at the end. Empty when the shape has no
  // depth format, and the depth tests check for that before they use it.
  std::vector<float> depth_;
  // Quantised frame for Present, kept as a member so its memory is reused from one frame to the
  // next.
  std::vector<std::uint32_t> present_copy_;
  // Scratch for triangle lists, as is screen_: both are indexed by vertex number and refilled by
  // each such draw. An entry of screen_ is current only where the outcode of the same vertex is 0.
  std::vector<unsigned> outcodes_;
  std::vector<ScreenVertex> screen_;
};

// What Draw works out once so that the code for each pixel need not. It borrows the draw record
// and lives no longer than the Draw call. The two flat arrays are the exception to the once: for
// flat-shaded triangles and lines they are refilled before each primitive, and they carry no
// meaning while `flat` is false.
struct SoftwareBackend::Context {
  const DrawRecord* draw;
  int clip_left, clip_top, clip_right, clip_bottom;  // inclusive-exclusive pixel bounds
  bool flat;
  // Stage 0 modulates the texture with the lit colour and takes the texture's
  // alpha, and the pixel is written as it is: the common case, done directly.
  bool plain_modulate;
  float flat_diffuse[4];
  float flat_specular[3];
  Dither dither;
  bool power_of_two_texture;  // every level of the stage 0 texture
};

ScreenVertex SoftwareBackend::Project(const Context& ctx, const ClipVertex& v) const {
  return line_stepping::Project(ctx.draw->raster.viewport, v);
}

void SoftwareBackend::Draw(const DrawRecord& draw) {
  if (color_.empty() || draw.transformed == nullptr) return;
  Context ctx;
  ctx.draw = &draw;
  const D3DVIEWPORT9& vp = draw.raster.viewport;
  ctx.clip_left = static_cast<int>(vp.X);
  ctx.clip_top = static_cast<int>(vp.Y);
  // The right and bottom limits are cut to the back buffer here, and the scissor rectangle below
  // can only shrink the area further. The rasterizers write without any other check on these
  // sides.
  ctx.clip_right = std::min(static_cast<int>(vp.X + vp.Width), shape_.width);
  ctx.clip_bottom = std::min(static_cast<int>(vp.Y + vp.Height), shape_.height);
  if (draw.raster.scissor_enable) {
    ctx.clip_left = std::max<int>(ctx.clip_left, draw.raster.scissor.left);
    ctx.clip_top = std::max<int>(ctx.clip_top, draw.raster.scissor.top);
    ctx.clip_right = std::min<int>(ctx.clip_right, draw.raster.scissor.right);
    ctx.clip_bottom = std::min<int>(ctx.clip_bottom, draw.raster.scissor.bottom);
  }
  if (ctx.clip_left >= ctx.clip_right || ctx.clip_top >= ctx.clip_bottom) return;
  ctx.flat = draw.raster.shade_mode == D3DSHADE_FLAT;
  ctx.dither = Dither::For(shape_.format, draw.raster.dither);
  const StageRecord& st = draw.stage0;
  // Worked out once per draw, because it looks at every level of the texture and the sampler needs
  // the answer for each group of pixels.
  ctx.power_of_two_texture = st.texture != nullptr && soft::PowerOfTwoLevels(*st.texture);
  const DWORD arg2 = st.color_arg2;
  // The arguments are compared whole, so one with a complement or alpha-replicate bit does not
  // qualify. At stage 0 the current colour is the diffuse colour, so both choices of the second
  // argument mean the same. Alpha test, blending or a partial write mask would need more than a
  // plain store, which is all this path does.
  ctx.plain_modulate = st.color_op == D3DTOP_MODULATE && st.color_arg1 == D3DTA_TEXTURE &&
                       (arg2 == D3DTA_CURRENT || arg2 == D3DTA_DIFFUSE) && st.alpha_op == D3DTOP_SELECTARG1 &&
                       st.alpha_arg1 == D3DTA_TEXTURE && !draw.raster.alpha_test && !draw.raster.alpha_blend &&
                       draw.raster.color_write_mask == 0xf;
  auto vertex = [&](UINT i) -> const TransformedVertex& {
    return draw.transformed[draw.indices != nullptr ? draw.indices[i] : i];
  };
  const UINT listed = draw.indices != nullptr ? draw.index_count : draw.num_vertices;
  // Flat shading takes the colours of the primitive's first vertex. This writes into ctx, so it
  // has to run before the primitive it belongs to is drawn.
  auto set_flat = [&](const TransformedVertex& first) {
    std::copy(first.diffuse, first.diffuse + 4, ctx.flat_diffuse);
    std::copy(first.specular, first.specular + 3, ctx.flat_specular);
  };
  // The three list types are drawn; any other primitive type falls to the default and draws
  // nothing.
  switch (draw.primitive) {
    case D3DPT_TRIANGLELIST: {
      // Each vertex is classified against the clip planes and projected once;
      // triangles inside every plane are drawn from the projected vertices, the
      // others are clipped first.
      outcodes_.resize(draw.num_vertices);
      screen_.resize(draw.num_vertices);
      for (UINT i = 0; i < draw.num_vertices; ++i) {
        const ClipVertex c = ToClip(draw.transformed[i]);
        unsigned code = 0;
        // Bit p is set when the vertex lies strictly outside plane p; a vertex exactly on a plane
        // counts as inside.
        for (int p = 0; p < 6; ++p) code |= (PlaneDistance(c, p) < 0.f ? 1u : 0u) << p;
        // NaN compares false above and would look like a vertex inside every plane. The extra bit,
        // which belongs to no plane, keeps such a vertex from being projected and sends its
        // triangle to DrawTriangle, which rejects it, or to the skip below when all three are like
        // that.
        if (!Finite(c)) code = 0x80;
        outcodes_[i] = code;
        if (code == 0) screen_[i] = Project(ctx, c);
      }
      auto at = [&](UINT i) { return draw.indices != nullptr ? draw.indices[i] : i; };
      // Both the list length and the primitive count limit the loop, and an incomplete triangle at
      // the end is dropped: 7 listed vertices with a count of 5 give 2 triangles.
      for (UINT i = 0; i + 2 < listed && i / 3 < draw.primitive_count; i += 3) {
        // The indices select entries of outcodes_ and screen_ without a range check, so each must
        // be below num_vertices.
        const UINT a = at(i), b = at(i + 1), c = at(i + 2);
        if (ctx.flat) set_flat(draw.transformed[a]);
        const unsigned oa = outcodes_[a], ob = outcodes_[b], oc = outcodes_[c];
        // A bit common to all three means that one plane has the whole triangle outside. Codes 1,
        // 5 and 1 share bit 0 and are skipped; codes 1, 2 and 0 share nothing, but their union is
        // 3, so that triangle is clipped.
        if ((oa & ob & oc) != 0) continue;
        if ((oa | ob | oc) == 0) {
          DrawScreenTriangle(ctx, &screen_[a], &screen_[b], &screen_[c]);
        } else {
          // Clipping has to happen before the division by w, so this path starts again from the
          // clip-space vertices instead of screen_.
          DrawTriangle(ctx, ToClip(draw.transformed[a]), ToClip(draw.transformed[b]), ToClip(draw.transformed[c]));
        }
      }
      break;
    }
    case D3DPT_LINELIST:
      for (UINT i = 0; i + 1 < listed && i / 2 < draw.primitive_count; i += 2) {
        if (ctx.flat) set_flat(vertex(i));
        DrawLine(ctx, ToClip(vertex(i)), ToClip(vertex(i + 1)));
      }
      break;
    case D3DPT_POINTLIST:
      for (UINT i = 0; i < listed && i < draw.primitive_count; ++i) {
        const ClipVertex c = ToClip(vertex(i));
        // A point has no extent that could be cut, so it is either kept whole or dropped.
        if (!Finite(c) || !Inside(c)) continue;
        const ScreenVertex s = Project(ctx, c);
        RasterLine(ctx, s, s);
      }
      break;
    default: break;
  }
}

// The path for triangles that may cross a clip plane: clip, project, cull by winding, then fill or
// outline the polygon that is left. Vertices that are not finite are rejected first, since the
// plane tests mean nothing for them.
void SoftwareBackend::DrawTriangle(const Context& ctx, const ClipVertex& a, const ClipVertex& b,
                                   const ClipVertex& c) {
  if (!Finite(a) || !Finite(b) || !Finite(c)) return;
  const D3DFILLMODE fill = ctx.draw->raster.fill_mode;
  // Clipping a convex polygon adds at most one vertex per plane, so a triangle cut by six planes
  // has at most 3 + 6 = 9 vertices, which fits.
  ClipVertex poly[12];  // left uninitialised: only the used entries are written
  poly[0] = a;
  poly[1] = b;
  poly[2] = c;
  int count = 3;
  if (!Inside(a) || !Inside(b) || !Inside(c)) {
    // Entirely outside one plane: nothing to do.
    for (int p = 0; p < 6; ++p) {
      if (PlaneDistance(a, p) < 0.f && PlaneDistance(b, p) < 0.f && PlaneDistance(c, p) < 0.f) return;
    }
    count = ClipPolygon(poly, count);
    if (count < 3) return;
  }
  ScreenVertex s[12];
  for (int i = 0; i < count; ++i) s[i] = Project(ctx, poly[i]);
  // Winding from the whole polygon (clipping keeps it); y grows downwards, so a
  // positive area is clockwise on screen.
  float area = 0.f;
  // Sums the cross products of a fan around vertex 0, which is twice the signed area. The points
  // (0,0), (10,0), (0,10) run clockwise on a screen whose y grows downwards and give 10 × 10 - 0 =
  // 100.
  for (int i = 1; i + 1 < count; ++i) {
    area += (s[i].x - s[0].x) * (s[i + 1].y - s[0].y) - (s[i + 1].x - s[0].x) * (s[i].y - s[0].y);
  }
  if (!(area != 0.f)) return;
  const D3DCULL cull = ctx.draw->raster.cull_mode;
  // The cull mode names the winding to remove: D3DCULL_CCW drops negative areas and D3DCULL_CW
  // positive ones. Any other mode keeps both.
  if ((cull == D3DCULL_CCW && area < 0.f) || (cull == D3DCULL_CW && area > 0.f)) return;
  if (fill == D3DFILL_WIREFRAME || fill == D3DFILL_POINT) {
    // This outlines the clipped polygon, so edges that clipping created are drawn as well; the
    // modulo closes the loop from the last vertex to the first.
    for (int i = 0; i < count; ++i) {
      if (fill == D3DFILL_POINT) {
        RasterLine(ctx, s[i], s[i]);
      } else {
        RasterLine(ctx, s[i], s[(i + 1) % count]);
      }
    }
    return;
  }
  // A convex polygon splits into a fan around vertex 0: five vertices give (0,1,2), (0,2,3) and
  // (0,3,4). The inner edges share their end points, so the fill rule in RasterTriangle gives a
  // pixel on such an edge to just one of the two triangles.
  for (int i = 1; i + 1 < count; ++i) RasterTriangle(ctx, &s[0], &s[i], &s[i + 1]);
}

// The shortcut for triangles whose three outcodes were 0. It reads the vertices in place from
// screen_ and makes the same cull and fill-mode decisions as DrawTriangle, so a change to one
// needs the same change in the other.
void SoftwareBackend::DrawScreenTriangle(const Context& ctx, const ScreenVertex* a, const ScreenVertex* b,
                                         const ScreenVertex* c) {
  // The same winding test as for a clipped polygon of three vertices.
  const float area = (b->x - a->x) * (c->y - a->y) - (c->x - a->x) * (b->y - a->y);
  if (!(area != 0.f)) return;
  const D3DCULL cull = ctx.draw->raster.cull_mode;
  if ((cull == D3DCULL_CCW && area < 0.f) || (cull == D3DCULL_CW && area > 0.f)) return;
  const D3DFILLMODE fill = ctx.draw->raster.fill_mode;
  if (fill == D3DFILL_WIREFRAME) {
    RasterLine(ctx, *a, *b);
    RasterLine(ctx, *b, *c);
    RasterLine(ctx, *c, *a);
    return;
  }
  if (fill == D3DFILL_POINT) {
    RasterLine(ctx, *a, *a);
    RasterLine(ctx, *b, *b);
    RasterLine(ctx, *c, *c);
    return;
  }
  RasterTriangle(ctx, a, b, c);
}

// Lines have no winding, so there is no culling. When ClipSegment reports that nothing of the
// segment is left, nothing is drawn.
void SoftwareBackend::DrawLine(const Context& ctx, const ClipVertex& a, const ClipVertex& b) {
  ClipVertex ca;
  ClipVertex cb;
  if (!line_stepping::ClipSegment(a, b, &ca, &cb)) return;
  RasterLine(ctx, Project(ctx, ca), Project(ctx, cb));
}

// Fills one triangle that has already been clipped and culled. It snaps the vertices to a 1/256
// pixel grid, decides coverage with integer edge functions, and takes depth and attributes from
// float planes through the snapped positions. Plain modulated triangles go through the SSE2 code
// in groups of four pixels where it is available; the rest use the loop at the end, one pixel at a
// time.
void SoftwareBackend::RasterTriangle(const Context& ctx, const ScreenVertex* va, const ScreenVertex* vb,
                                     const ScreenVertex* vc) {
  const ScreenVertex* v[3] = {va, vb, vc};
  constexpr float kSubpixel = 256.f;
  std::int64_t X[3], Y[3];
  // The test is written as a negation so that NaN fails it too. It has to come before the
  // conversion below, because casting a float outside the integer's range is undefined. The limit
  // also bounds the 64-bit products: differences stay near 5 × 10^8, so the edge values remain far
  // from overflow.
  for (int i = 0; i < 3; ++i) {
    // Clipped vertices lie within the viewport; anything else (a w of 0) is dropped.
    if (!(std::fabs(v[i]->x) < 1e6f && std::fabs(v[i]->y) < 1e6f)) return;
  }
  for (int i = 0; i < 3; ++i) {
    // Rounds to the nearest 1/256 pixel: 10.3 becomes 2636.8 + 0.5, floored to 2637. Floor rather
    // than truncation makes negative coordinates round the same way. Triangles that share a vertex
    // snap it to the same point, which keeps their common edge free of gaps.
    X[i] = static_cast<std::int64_t>(std::floor(v[i]->x * kSubpixel + 0.5f));
    Y[i] = static_cast<std::int64_t>(std::floor(v[i]->y * kSubpixel + 0.5f));
  }
  std::int64_t area = (X[1] - X[0]) * (Y[2] - Y[0]) - (X[2] - X[0]) * (Y[1] - Y[0]);
  // A thin triangle can collapse to zero area through the snapping alone, even when its unsnapped
  // area was not zero.
  if (area == 0) return;
  int i0 = 0, i1 = 1, i2 = 2;
  // Reorders the vertices so that the area is positive; the inside of each edge is then its
  // non-negative side, whichever winding came in. The attributes follow through `order`.
  if (area < 0) {
    std::swap(i1, i2);
    area = -area;
  }
  const int order[3] = {i0, i1, i2};
  const std::int64_t x0 = X[order[0]], y0 = Y[order[0]];
  const std::int64_t x1 = X[order[1]], y1 = Y[order[1]];
  const std::int64_t x2 = X[order[2]], y2 = Y[order[2]];
  const ScreenVertex& s0 = *v[order[0]];
  const ScreenVertex& s1 = *v[order[1]];
  const ScreenVertex& s2 = *v[order[2]];

  const std::int64_t min_x = std::min({x0, x1, x2});
  const std::int64_t max_x = std::max({x0, x1, x2});
  const std::int64_t min_y = std::min({y0, y1, y2});
  const std::int64_t max_y = std::max({y0, y1, y2});
  // Pixels whose centres (integer coordinates) fall within the bounds.
  auto ceil_div = [](std::int64_t a, std::int64_t b) { return a >= 0 ? (a + b - 1) / b : -((-a) / b); };
  // Integer division truncates towards zero, so negative values need their own branch:
  // floor_div(-1, 256) is -1, where a plain division would give 0.
  auto floor_div = [](std::int64_t a, std::int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
  // A left bound of 2637, or 10.3 pixels, rounds up to pixel 11, the first centre that can be
  // inside. On the other side a bound of 5120 is exactly pixel 20, and the added 1 makes the end
  // exclusive at 21.
  const int px_begin = static_cast<int>(std::max<std::int64_t>(ceil_div(min_x, 256), ctx.clip_left));
  const int px_end = static_cast<int>(std::min<std::int64_t>(floor_div(max_x, 256) + 1, ctx.clip_right));
  const int py_begin = static_cast<int>(std::max<std::int64_t>(ceil_div(min_y, 256), ctx.clip_top));
  const int py_end = static_cast<int>(std::min<std::int64_t>(floor_div(max_y, 256) + 1, ctx.clip_bottom));
  if (px_begin >= px_end || py_begin >= py_end) return;

  // Edge e runs from vertex a to vertex b; it covers the vertex opposite to it.
  struct Edge {
    std::int64_t dx, dy, ax, ay, bias;
  };
  auto make_edge = [](std::int64_t ax, std::int64_t ay, std::int64_t bx, std::int64_t by) {
    Edge e{bx - ax, by - ay, ax, ay, 0};
    // With positive area and y growing downwards, an edge that runs upwards has the triangle on
    // its right, and a horizontal one that runs to the right has it below. These are the left and
    // top edges.
    const bool top_left = e.dy < 0 || (e.dy == 0 && e.dx > 0);
    // The values are integers, so -1 changes the outcome only for a pixel exactly on the edge: 0
    // becomes -1 and is out, 1 becomes 0 and stays in. Where two triangles share an edge, it is
    // top-left for just one of them, so its pixels are drawn once.
    e.bias = top_left ? 0 : -1;
    return e;
  };
  const Edge e0 = make_edge(x1, y1, x2, y2);  // weight of vertex 0
  const Edge e1 = make_edge(x2, y2, x0, y0);  // weight of vertex 1
  const Edge e2 = make_edge(x0, y0, x1, y1);  // weight of vertex 2
  // Twice the signed area spanned by the edge and the point, with the point in 1/256 pixels like
  // the vertices. It is positive inside, zero on the edge and negative outside.
  auto eval = [](const Edge& e, std::int64_t px, std::int64_t py) {
    return e.dx * (py - e.ay) - e.dy * (px - e.ax);
  };

  // Plane equations of z, 1/w and the attributes over the screen, in pixels:
  // q(x, y) = q0 + qx (x - sx0) + qy (y - sy0).
  const float fx0 = static_cast<float>(x0) / kSubpixel, fy0 = static_cast<float>(y0) / kSubpixel;
  const float fx1 = static_cast<float>(x1) / kSubpixel - fx0, fy1 = static_cast<float>(y1) / kSubpixel - fy0;
  const float fx2 = static_cast<float>(x2) / kSubpixel - fx0, fy2 = static_cast<float>(y2) / kSubpixel - fy0;
  const float det = fx1 * fy2 - fx2 * fy1;
  // The float determinant can round to 0 although the integer area did not, and the division below
  // would then fill the planes with infinities or NaN.
  if (det == 0.f) return;
  const float inv_det = 1.f / det;
  struct Plane {
    float q0, qx, qy;
  };
  // Solves for the plane through the three values. With the other vertices 10 pixels right and 10
  // pixels down of the first and values 0, 1 and 0, det is 100, qx is (1 × 10 - 0) / 100 = 0.1 and
  // qy is 0.
  auto plane = [&](float q0, float q1, float q2) {
    const float d1 = q1 - q0;
    const float d2 = q2 - q0;
    return Plane{q0, (d1 * fy2 - d2 * fy1) * inv_det, (d2 * fx1 - d1 * fx2) * inv_det};
  };
  const Plane pz = plane(s0.z, s1.z, s2.z);
  // 1/w is linear on the screen, and the vertex attributes are taken as already multiplied by it.
  // Dividing an interpolated attribute by the interpolated 1/w gives the perspective-correct
  // value. Depth is used straight from its plane, without that division.
  const Plane pw = plane(s0.rhw, s1.rhw, s2.rhw);
  // Attribute planes, one array per coefficient so the loops below run four-wide.
  float a0[kAttributes], ax[kAttributes], ay[kAttributes];
  for (int i = 0; i < kAttributes; ++i) {
    const Plane p = plane(s0.attr[i], s1.attr[i], s2.attr[i]);
    a0[i] = p.q0;
    ax[i] = p.qx;
    ay[i] = p.qy;
  }
  const bool textured = ctx.draw->stage0.texture != nullptr;
  const bool depth_test = ctx.draw->raster.z_enable && !depth_.empty();
  const D3DCMPFUNC z_func = ctx.draw->raster.z_func;
  const bool plain = ctx.plain_modulate;
  const bool specular = ctx.draw->raster.specular_enable;
  // Depth is written only while the depth test is enabled, so z_write alone has no effect.
  const bool depth_write = depth_test && ctx.draw->raster.z_write;

#if defined(__SSE2__)
  if (plain && !soft::ScalarReferencePaths()) {
    // The pixels that are covered and pass the depth test are shaded in groups
    // of four (from any rows of the triangle), with the same operations as the
    // one-pixel loop below.
    const __m128 v_fx0 = _mm_set1_ps(fx0);
    const __m128 v_fy0 = _mm_set1_ps(fy0);
    const __m128 v_wq0 = _mm_set1_ps(pw.q0);
    const __m128 v_wqx = _mm_set1_ps(pw.qx);
    const __m128 v_wqy = _mm_set1_ps(pw.qy);
    const __m128 one = _mm_set1_ps(1.f);
    const __m128 zero = _mm_setzero_ps();
    const __m128 scale = _mm_set1_ps(255.f);
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 inv255 = _mm_set1_ps(1.f / 255.f);
    const __m128i byte_mask = _mm_set1_epi32(0xff);
    // Attributes the plain pixel reads: diffuse r g b, specular r g b, u, v.
    constexpr int kUsed[8] = {0, 1, 2, 4, 5, 6, 7, 8};
    __m128 v_a0[8], v_ax[8], v_ay[8];
    for (int i = 0; i < 8; ++i) {
      // The used attributes are packed together, so slot and attribute numbers differ from here
      // on: slots 3 to 5 are the specular colour, and slots 6 and 7 are u and v, attributes 7 and
      // 8. Attribute 3, the diffuse alpha, is left out because the plain pixel takes its alpha
      // from the texel.
      v_a0[i] = _mm_set1_ps(a0[kUsed[i]]);
      v_ax[i] = _mm_set1_ps(ax[kUsed[i]]);
      v_ay[i] = _mm_set1_ps(ay[kUsed[i]]);
    }
    const bool use_diffuse_attr = !ctx.flat;
    const bool use_specular_attr = specular && !ctx.flat;
    const __m128 flat_dr = _mm_set1_ps(ctx.flat_diffuse[0]);
    const __m128 flat_dg = _mm_set1_ps(ctx.flat_diffuse[1]);
    const __m128 flat_db = _mm_set1_ps(ctx.flat_diffuse[2]);
    const __m128 flat_sr = _mm_set1_ps(ctx.flat_specular[0]);
    const __m128 flat_sg = _mm_set1_ps(ctx.flat_specular[1]);
    const __m128 flat_sb = _mm_set1_ps(ctx.flat_specular[2]);
    const TextureView* texture = ctx.draw->stage0.texture;
    const SamplerRecord& sampler = ctx.draw->stage0.sampler;
    const bool power_of_two = ctx.power_of_two_texture;
    // Pixels waiting to be shaded; room for a full group plus three more.
    alignas(16) std::int32_t group_x[8] = {}, group_y[8] = {};
    alignas(16) float group_z[8] = {};
    std::size_t group_index[8] = {};
    // Below 4 whenever new pixels are appended. An append writes up to slot 3 + 3 = 6 and raises
    // the count to at most 7, which fits the eight entries.
    int filled = 0;
    // Shades the first `count` waiting pixels and moves the rest to the front.
    auto shade = [&](int count) {
      // A count of 3 gives the mask 0b111. The arithmetic runs on four lanes regardless, but the
      // mask tells the sampler which ones count, and the store loop below stops at `count`.
      const unsigned lanes = (1u << count) - 1u;
      const __m128i xs = _mm_load_si128(reinterpret_cast<const __m128i*>(group_x));
      const __m128i ys = _mm_load_si128(reinterpret_cast<const __m128i*>(group_y));
      const __m128 rx = _mm_sub_ps(_mm_cvtepi32_ps(xs), v_fx0);
      const __m128 ry = _mm_sub_ps(_mm_cvtepi32_ps(ys), v_fy0);
      // The y term is added before the x term, as in the one-pixel loop. Float addition is not
      // associative, so another order could change the last bit and make the two paths differ.
      const __m128 q = _mm_add_ps(_mm_add_ps(v_wq0, _mm_mul_ps(v_wqy, ry)), _mm_mul_ps(v_wqx, rx));
      const __m128 inv_q = _mm_div_ps(one, q);
      __m128 at[8];
      for (int i = 0; i < 8; ++i) {
        at[i] = _mm_mul_ps(_mm_add_ps(_mm_add_ps(v_a0[i], _mm_mul_ps(v_ay[i], ry)), _mm_mul_ps(v_ax[i], rx)), inv_q);
      }
      // All ones is opaque white, so a draw without a texture shows the diffuse colour itself.
      __m128i texels = _mm_set1_epi32(-1);
      if (textured) {
        soft::TexCoordGradients4 g;
        alignas(16) float us[4], vs[4];
        _mm_store_ps(us, at[6]);
        _mm_store_ps(vs, at[7]);
        // The screen derivative of u = U / q, which is (dU - u dq) / q, for four pixels, as the
        // one-pixel loop computes it.
        _mm_storeu_ps(g.dudx, _mm_mul_ps(_mm_sub_ps(v_ax[6], _mm_mul_ps(at[6], v_wqx)), inv_q));
        _mm_storeu_ps(g.dvdx, _mm_mul_ps(_mm_sub_ps(v_ax[7], _mm_mul_ps(at[7], v_wqx)), inv_q));
        _mm_storeu_ps(g.dudy, _mm_mul_ps(_mm_sub_ps(v_ay[6], _mm_mul_ps(at[6], v_wqy)), inv_q));
        _mm_storeu_ps(g.dvdy, _mm_mul_ps(_mm_sub_ps(v_ay[7], _mm_mul_ps(at[7], v_wqy)), inv_q));
        alignas(16) std::uint32_t sampled[4] = {0xffffffffu, 0xffffffffu, 0xffffffffu, 0xffffffffu};
        soft::SampleTexture4(*texture, sampler, power_of_two, us, vs, g, lanes, sampled);
        texels = _mm_load_si128(reinterpret_cast<const __m128i*>(sampled));
      }
      // ModulateTexel for four pixels: texel × diffuse + specular, clamped,
      // rounded to 8 bits; alpha from the texel.
      const __m128 dr = use_diffuse_attr ? at[0] : flat_dr;
      const __m128 dg = use_diffuse_attr ? at[1] : flat_dg;
      const __m128 db = use_diffuse_attr ? at[2] : flat_db;
      __m128 sr = zero, sg = zero, sb = zero;
      if (specular) {
        sr = use_specular_attr ? at[3] : flat_sr;
        sg = use_specular_attr ? at[4] : flat_sg;
        sb = use_specular_attr ? at[5] : flat_sb;
      }
      auto channel = [&](int shift, __m128 d, __m128 s_add) {
        const __m128 t = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(texels, shift), byte_mask)), inv255);
        __m128 c = _mm_add_ps(_mm_mul_ps(t, d), s_add);
        // Zero is the second operand of _mm_max_ps, which is what it returns for NaN. This keeps
        // the result equal to ModulateTexel.
        c = _mm_min_ps(_mm_max_ps(c, zero), one);
        return _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(c, scale), half));
      };
      const __m128i r8 = channel(16, dr, sr);
      const __m128i g8 = channel(8, dg, sg);
      const __m128i b8 = channel(0, db, sb);
      const __m128i a8 = channel(24, one, zero);
      const __m128i packed = _mm_or_si128(_mm_or_si128(_mm_slli_epi32(a8, 24), _mm_slli_epi32(r8, 16)),
                                          _mm_or_si128(_mm_slli_epi32(g8, 8), b8));
      alignas(16) std::uint32_t colors[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(colors), packed);
      for (int k = 0; k < count; ++k) {
        // Colour and depth are written some time after the depth test of these pixels. That is
        // harmless within a triangle, since it visits each pixel at most once and no waiting pixel
        // can hide another.
        color_[group_index[k]] = ctx.dither.active ? ctx.dither.Apply(colors[k], group_x[k], group_y[k]) : colors[k];
        if (depth_write) depth_[group_index[k]] = group_z[k];
      }
      // Copies towards lower slots in ascending order, so no entry is overwritten before it has
      // been moved.
      for (int k = count; k < filled; ++k) {
        group_x[k - count] = group_x[k];
        group_y[k - count] = group_y[k];
        group_z[k - count] = group_z[k];
        group_index[k - count] = group_index[k];
      }
      filled -= count;
    };
    // The set lanes of a four-bit mask in order (the rest repeat lane 0).
    static constexpr std::uint8_t kSetLanes[16][4] = {
        {0, 0, 0, 0}, {0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {2, 0, 0, 0}, {0, 2, 0, 0}, {1, 2, 0, 0}, {0, 1, 2, 0},
        {3, 0, 0, 0}, {0, 3, 0, 0}, {1, 3, 0, 0}, {0, 1, 3, 0}, {2, 3, 0, 0}, {0, 2, 3, 0}, {1, 2, 3, 0}, {0, 1, 2, 3}};
    // Triangles up to 64 pixels across (nearly all of them) keep every edge
    // value within 32 bits: coverage and the depth test then run four pixels at
    // a time too.
    const bool small = max_x - min_x <= 16384 && max_y - min_y <= 16384;
    // Edge values of the first four pixels of the first row; each row down adds
    // dx · 256, each pixel right adds -dy · 256 (exact integers).
    __m128i row_w0 = _mm_setzero_si128(), row_w1 = _mm_setzero_si128(), row_w2 = _mm_setzero_si128();
    __m128i step0x4 = row_w0, step1x4 = row_w0, step2x4 = row_w0;
    __m128i down0 = row_w0, down1 = row_w0, down2 = row_w0;
    // A span of 64 pixels is 16384 = 2^14 units, so each product in an edge value is at most 2^28
    // inside the bounds and their difference at most 2^29. The few pixels a group reaches past the
    // end add little, so the 32-bit lanes do not overflow.
    if (small) {
      const std::int64_t sy = static_cast<std::int64_t>(py_begin) * 256;
      const std::int64_t sx = static_cast<std::int64_t>(px_begin) * 256;
      auto lanes_of = [](std::int64_t w, std::int64_t step) {
        return _mm_set_epi32(static_cast<int>(w + 3 * step), static_cast<int>(w + 2 * step),
                             static_cast<int>(w + step), static_cast<int>(w));
      };
      // One pixel to the right moves x by 256 units and so changes the edge value by -dy × 256.
      // The bias is included once at the start and carried along by every later step.
      row_w0 = lanes_of(eval(e0, sx, sy) + e0.bias, -e0.dy * 256);
      row_w1 = lanes_of(eval(e1, sx, sy) + e1.bias, -e1.dy * 256);
      row_w2 = lanes_of(eval(e2, sx, sy) + e2.bias, -e2.dy * 256);
      // 1024 is four pixels of 256 units, the distance between one group and the next.
      step0x4 = _mm_set1_epi32(static_cast<int>(-e0.dy * 1024));
      step1x4 = _mm_set1_epi32(static_cast<int>(-e1.dy * 1024));
      step2x4 = _mm_set1_epi32(static_cast<int>(-e2.dy * 1024));
      down0 = _mm_set1_epi32(static_cast<int>(e0.dx * 256));
      down1 = _mm_set1_epi32(static_cast<int>(e1.dx * 256));
      down2 = _mm_set1_epi32(static_cast<int>(e2.dx * 256));
    }
    const __m128 z_qx = _mm_set1_ps(pz.qx);
    for (int py = py_begin; py < py_end && small; ++py) {
      __m128i w0 = row_w0, w1 = row_w1, w2 = row_w2;
      row_w0 = _mm_add_epi32(row_w0, down0);
      row_w1 = _mm_add_epi32(row_w1, down1);
      row_w2 = _mm_add_epi32(row_w2, down2);
      const float ry = static_cast<float>(py) - fy0;
      const __m128 z_row = _mm_set1_ps(pz.q0 + pz.qy * ry);
      const std::size_t row_index = static_cast<std::size_t>(py) * static_cast<std::size_t>(shape_.width);
      // A row whose length is no multiple of four ends in a partial group. From 10 to 16 the
      // second group starts at 14 with two pixels left, so its lanes are masked with 0b11.
      // Combining the edge values with OR lets one sign bit per lane tell whether any of the three
      // is negative.
      for (int px = px_begin; px < px_end; px += 4) {
        // A lane is covered when no edge value is negative.
        unsigned lanes = ~static_cast<unsigned>(
                             _mm_movemask_ps(_mm_castsi128_ps(_mm_or_si128(_mm_or_si128(w0, w1), w2)))) &
                         (px_end - px >= 4 ? 0xfu : (1u << (px_end - px)) - 1u);
        // Stepped before the check for an empty group, so that skipping the group still leaves the
        // edge values right for the next one.
        w0 = _mm_add_epi32(w0, step0x4);
        w1 = _mm_add_epi32(w1, step1x4);
        w2 = _mm_add_epi32(w2, step2x4);
        if (lanes == 0) continue;
        const __m128 rx = _mm_sub_ps(_mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(px), _mm_set_epi32(3, 2, 1, 0))),
                                     v_fx0);
        const __m128 z = _mm_add_ps(z_row, _mm_mul_ps(z_qx, rx));
        const std::size_t index = row_index + static_cast<std::size_t>(px);
        alignas(16) float zs[4];
        _mm_store_ps(zs, z);
        if (depth_test) {
          const float* stored = depth_.data() + index;
          if (z_func == D3DCMP_LESSEQUAL) {
            // This loads four stored depths even where fewer pixels remain. The surplus comes from
            // the next row or, at the end of the buffer, from the padding, and it has no effect
            // because those lanes are already cleared in the mask.
            lanes &= static_cast<unsigned>(_mm_movemask_ps(_mm_cmple_ps(z, _mm_loadu_ps(stored))));
          } else {
            for (int k = 0; k < 4; ++k) {
              if ((lanes & (1u << k)) && !Compare(z_func, zs[k], stored[k])) lanes &= ~(1u << k);
            }
          }
        }
        // Appended without a branch per pixel: all four slots are written, the
        // count grows by the pixels that passed.
        const std::uint8_t* set = kSetLanes[lanes];
        // For lanes 0b1010 the table gives 1, 3, 0, 0: the first two slots receive pixels px + 1
        // and px + 3, and the count grows by 2. The other two slots hold leftovers that the next
        // append overwrites.
        for (int j = 0; j < 4; ++j) {
          const int k = set[j];
          group_x[filled + j] = px + k;
          group_y[filled + j] = py;
          group_z[filled + j] = zs[k];
          group_index[filled + j] = index + static_cast<std::size_t>(k);
        }
        filled += __builtin_popcount(lanes);
        if (filled >= 4) shade(4);
      }
    }
    // Larger triangles need 64-bit edge values, so coverage and depth are tested one pixel at a
    // time here. Pixels that pass join the same groups and are shaded by the same code.
    for (int py = py_begin; py < py_end && !small; ++py) {
      const std::int64_t sy = static_cast<std::int64_t>(py) * 256;
      const std::int64_t sx = static_cast<std::int64_t>(px_begin) * 256;
      std::int64_t w0 = eval(e0, sx, sy) + e0.bias;
      std::int64_t w1 = eval(e1, sx, sy) + e1.bias;
      std::int64_t w2 = eval(e2, sx, sy) + e2.bias;
      const std::int64_t step0 = -e0.dy * 256, step1 = -e1.dy * 256, step2 = -e2.dy * 256;
      const float ry = static_cast<float>(py) - fy0;
      const float z_row = pz.q0 + pz.qy * ry;
      const std::size_t row_index = static_cast<std::size_t>(py) * static_cast<std::size_t>(shape_.width);
      for (int px = px_begin; px < px_end; ++px, w0 += step0, w1 += step1, w2 += step2) {
        if ((w0 | w1 | w2) < 0) continue;
        const float rx = static_cast<float>(px) - fx0;
        const float z = z_row + pz.qx * rx;
        const std::size_t index = row_index + static_cast<std::size_t>(px);
        if (depth_test) {
          const float stored = depth_[index];
          // The most direct case is tested inline and the others go through Compare. Writing it as
          // !(z <= stored) rejects a NaN depth, which z > stored would let through.
          if (z_func == D3DCMP_LESSEQUAL ? !(z <= stored) : !Compare(z_func, z, stored)) continue;
        }
        group_x[filled] = px;
        group_y[filled] = py;
        group_z[filled] = z;
        group_index[filled] = index;
        if (++filled == 4) shade(4);
      }
    }
    // Shades the last one to three pixels. They must be written before returning, because the next
    // triangle tests against the depth they leave behind.
    if (filled > 0) shade(filled);
    return;
  }
#endif

  // The part of each attribute that depends on y alone is worked out once per row, and the x part
  // is added for each pixel.
  float row[kAttributes];
  float attr[kAttributes];
  for (int py = py_begin; py < py_end; ++py) {
    const std::int64_t sy = static_cast<std::int64_t>(py) * 256;
    const std::int64_t sx = static_cast<std::int64_t>(px_begin) * 256;
    // The edge values start afresh from exact integers in each row and are stepped exactly along
    // it, so no error builds up and coverage does not depend on where the clipped row begins.
    std::int64_t w0 = eval(e0, sx, sy) + e0.bias;
    std::int64_t w1 = eval(e1, sx, sy) + e1.bias;
    std::int64_t w2 = eval(e2, sx, sy) + e2.bias;
    const std::int64_t step0 = -e0.dy * 256, step1 = -e1.dy * 256, step2 = -e2.dy * 256;
    const float ry = static_cast<float>(py) - fy0;
    const float z_row = pz.q0 + pz.qy * ry;
    const float q_row = pw.q0 + pw.qy * ry;
    for (int i = 0; i < kAttributes; ++i) row[i] = a0[i] + ay[i] * ry;
    const std::size_t row_index = static_cast<std::size_t>(py) * static_cast<std::size_t>(shape_.width);
    for (int px = px_begin; px < px_end; ++px, w0 += step0, w1 += step1, w2 += step2) {
      if ((w0 | w1 | w2) < 0) continue;
      const float rx = static_cast<float>(px) - fx0;
      const float z = z_row + pz.qx * rx;
      const std::size_t index = row_index + static_cast<std::size_t>(px);
      if (depth_test) {
        const float stored = depth_[index];
        if (z_func == D3DCMP_LESSEQUAL ? !(z <= stored) : !Compare(z_func, z, stored)) continue;
      }
      const float q = q_row + pw.qx * rx;
      const float inv_q = 1.f / q;
      for (int i = 0; i < kAttributes; ++i) attr[i] = (row[i] + ax[i] * rx) * inv_q;
      std::uint32_t texel = 0xffffffffu;
      if (textured) {
        // Exact screen derivatives of u = U / q: (dU - u dq) / q.
        soft::TexCoordGradients g;
        // When 1/w does not change across the triangle, pw.qx is 0 and this is simply the slope of
        // u scaled by w. In perspective the second term corrects for the change of w from one
        // pixel to the next.
        g.dudx = (ax[7] - attr[7] * pw.qx) * inv_q;
        g.dvdx = (ax[8] - attr[8] * pw.qx) * inv_q;
        g.dudy = (ay[7] - attr[7] * pw.qy) * inv_q;
        g.dvdy = (ay[8] - attr[8] * pw.qy) * inv_q;
        texel = soft::SampleTexture(*ctx.draw->stage0.texture, ctx.draw->stage0.sampler, attr[7], attr[8], g);
      }
      // The plain case comes here as well when the SSE2 code is not built in or the scalar
      // reference paths are selected, and it has to give the same pixels.
      if (plain) {
        const std::uint32_t color = ModulateTexel(texel, ctx.flat ? ctx.flat_diffuse : attr,
                                                  specular ? (ctx.flat ? ctx.flat_specular : attr + 4) : nullptr);
        color_[index] = ctx.dither.active ? ctx.dither.Apply(color, px, py) : color;
        if (depth_write) depth_[index] = z;
        continue;
      }
      ShadePixel(ctx, index, z, attr, texel);
    }
  }
}

// Draws the pixels that StepLine delivers, with the clip rectangle passed along as its bounds. The
// sampler gets gradients of zero, so the spacing of texels along the line plays no part in the
// lookup.
void SoftwareBackend::RasterLine(const Context& ctx, const ScreenVertex& a, const ScreenVertex& b) {
  const soft::TexCoordGradients g{0, 0, 0, 0};
  const line_stepping::PixelBounds bounds{ctx.clip_left, ctx.clip_top, ctx.clip_right, ctx.clip_bottom};
  line_stepping::StepLine(a, b, bounds, [&](int px, int py, float z, const float* attr) {
    const std::size_t index = static_cast<std::size_t>(py) * static_cast<std::size_t>(shape_.width) + px;
    // Returning from the lambda skips just this pixel. The matching depth write is in ShadePixel,
    // after the tests that can still discard the pixel.
    if (ctx.draw->raster.z_enable && !depth_.empty() && !Compare(ctx.draw->raster.z_func, z, depth_[index])) return;
    std::uint32_t texel = 0xffffffffu;
    if (ctx.draw->stage0.texture != nullptr) {
      texel = soft::SampleTexture(*ctx.draw->stage0.texture, ctx.draw->stage0.sampler, attr[7], attr[8], g);
    }
    ShadePixel(ctx, index, z, attr, texel);
  });
}

// Callers must have done the depth test already. The order is stage 0, specular, alpha test,
// blending, dithering, write mask, then the stores; a pixel that fails the alpha test returns
// before any of them, so it changes neither colour nor depth.
void SoftwareBackend::ShadePixel(const Context& ctx, std::size_t index, float z, const float* attr,
                                 std::uint32_t texel_bits) {
  const DrawRecord& draw = *ctx.draw;
  const RasterRecord& raster = draw.raster;
  const float* d = ctx.flat ? ctx.flat_diffuse : attr;
  const float* sp = ctx.flat ? ctx.flat_specular : attr + 4;
  const Rgba diffuse = {d[0], d[1], d[2], d[3]};
  const Rgba specular = raster.specular_enable ? Rgba{sp[0], sp[1], sp[2], 0.f} : Rgba{0, 0, 0, 0};
  const StageRecord& stage = draw.stage0;
  const int width = shape_.width;
  auto dithered = [&](std::uint32_t color) {
    if (!ctx.dither.active) return color;
    // Recovers the position from the index: with a width of 640, index 1290 is x = 10, y = 2.
    return ctx.dither.Apply(color, static_cast<int>(index % static_cast<std::size_t>(width)),
                            static_cast<int>(index / static_cast<std::size_t>(width)));
  };
  if (ctx.plain_modulate) {
    color_[index] = dithered(ModulateTexel(texel_bits, d, raster.specular_enable ? sp : nullptr));
    if (raster.z_enable && !depth_.empty() && raster.z_write) depth_[index] = z;
    return;
  }
  const Rgba texel = Unpack(texel_bits);

  auto argument = [&](DWORD arg) {
    Rgba value;
    switch (arg & D3DTA_SELECTMASK) {
      case D3DTA_TEXTURE: value = texel; break;
      case D3DTA_SPECULAR: value = specular; break;
      case D3DTA_TFACTOR: value = Unpack(stage.texture_factor); break;
      default: value = diffuse; break;  // diffuse, and current at the first stage
    }
    // The complement is applied before the alpha is replicated, so an argument with both bits
    // yields 1 - a in all four channels.
    if (arg & D3DTA_COMPLEMENT) value = {1 - value.r, 1 - value.g, 1 - value.b, 1 - value.a};
    if (arg & D3DTA_ALPHAREPLICATE) value = {value.a, value.a, value.a, value.a};
    return value;
  };
  // Applies one operation to a single channel, with unlisted operations treated as a plain
  // product. For example ADDSIGNED turns 0.75 and 0.5 into 0.75, and MODULATE2X turns 0.5 and 0.5
  // into 0.5. Results that are not clamped here are clamped by Pack at the latest.
  auto combine = [&](D3DTEXTUREOP op, const Rgba& a1, const Rgba& a2, int channel) {
    const float x1 = channel == 0 ? a1.r : channel == 1 ? a1.g : channel == 2 ? a1.b : a1.a;
    const float x2 = channel == 0 ? a2.r : channel == 1 ? a2.g : channel == 2 ? a2.b : a2.a;
    switch (op) {
      case D3DTOP_SELECTARG1: return x1;
      case D3DTOP_SELECTARG2: return x2;
      case D3DTOP_MODULATE2X: return Clamp01(x1 * x2 * 2.f);
      case D3DTOP_MODULATE4X: return Clamp01(x1 * x2 * 4.f);
      case D3DTOP_ADD: return Clamp01(x1 + x2);
      case D3DTOP_ADDSIGNED: return Clamp01(x1 + x2 - 0.5f);
      case D3DTOP_SUBTRACT: return Clamp01(x1 - x2);
      case D3DTOP_BLENDDIFFUSEALPHA: return x1 * diffuse.a + x2 * (1 - diffuse.a);
      case D3DTOP_BLENDTEXTUREALPHA: return x1 * texel.a + x2 * (1 - texel.a);
      default: return x1 * x2;
    }
  };
  // The diffuse colour is the result when the colour operation is disabled, and the alpha
  // operation is then not looked at. With only the alpha operation disabled, the diffuse alpha
  // remains.
  Rgba out = diffuse;
  if (stage.color_op != D3DTOP_DISABLE) {
    const Rgba a1 = argument(stage.color_arg1);
    const Rgba a2 = argument(stage.color_arg2);
    out.r = combine(stage.color_op, a1, a2, 0);
    out.g = combine(stage.color_op, a1, a2, 1);
    out.b = combine(stage.color_op, a1, a2, 2);
    if (stage.alpha_op != D3DTOP_DISABLE) {
      out.a = combine(stage.alpha_op, argument(stage.alpha_arg1), argument(stage.alpha_arg2), 3);
    }
  }
  if (raster.specular_enable) {
    out.r = Clamp01(out.r + specular.r);
    out.g = Clamp01(out.g + specular.g);
    out.b = Clamp01(out.b + specular.b);
  }
  // The alpha is brought to the 0..255 scale of the reference and rounded as Pack would: 0.5 is
  // compared as 128. The test uses the alpha of the stage, before blending changes it.
  if (raster.alpha_test &&
      !Compare(raster.alpha_func, std::floor(Clamp01(out.a) * 255.f + 0.5f), static_cast<float>(raster.alpha_ref))) {
    return;
  }
  std::uint32_t& target = color_[index];
  std::uint32_t result;
  if (raster.alpha_blend) {
    const Rgba dst = Unpack(target);
    const float s[4] = {out.r, out.g, out.b, out.a};
    const float t[4] = {dst.r, dst.g, dst.b, dst.a};
    float blended[4];
    for (int c = 0; c < 4; ++c) {
      // With source alpha 0.25 and the usual SRCALPHA and INVSRCALPHA factors, a source of 1 over
      // a stored 0.5 gives 1 × 0.25 + 0.5 × 0.75 = 0.625. The alpha channel is blended with the
      // same two factors.
      blended[c] = s[c] * BlendFactor(raster.src_blend, c, out, dst) + t[c] * BlendFactor(raster.dest_blend, c, out, dst);
    }
    result = Pack(blended[0], blended[1], blended[2], blended[3]);
  } else {
    result = Pack(out.r, out.g, out.b, out.a);
  }
  result = dithered(result);
  // Applied after dithering, so that channels which are not written keep exactly the bits stored
  // before. With only red enabled the mask is 0x00ff0000, and the other three bytes come from the
  // target.
  if (raster.color_write_mask != 0xf) {
    std::uint32_t mask = 0;
    if (raster.color_write_mask & D3DCOLORWRITEENABLE_RED) mask |= 0x00ff0000u;
    if (raster.color_write_mask & D3DCOLORWRITEENABLE_GREEN) mask |= 0x0000ff00u;
    if (raster.color_write_mask & D3DCOLORWRITEENABLE_BLUE) mask |= 0x000000ffu;
    if (raster.color_write_mask & D3DCOLORWRITEENABLE_ALPHA) mask |= 0xff000000u;
    result = (result & mask) | (target & ~mask);
  }
  target = result;
  // Depth does not depend on the colour write mask: a draw with mask 0 leaves the colours alone
  // and still fills the depth buffer.
  if (raster.z_enable && !depth_.empty() && raster.z_write) depth_[index] = z;
}

}  // namespace

// The setup is not used. The new backend has empty buffers, and its Draw does nothing until Resize
// has succeeded.
std::unique_ptr<Backend> CreateSoftwareBackend(const BackendSetup&) { return std::make_unique<SoftwareBackend>(); }

}  // namespace ks::d3d9
