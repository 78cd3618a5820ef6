#include "gl_lines.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace ks::d3d9::gl {
namespace {

constexpr int kAttributes = 9;  // diffuse r g b a, specular r g b, u v

struct ClipVertex {
  float pos[4];
  float attr[kAttributes];
};

struct ScreenVertex {
  float x, y, z, rhw;
  float attr[kAttributes];  // divided by w
};

ClipVertex ToClip(const TransformedVertex& t) {
  ClipVertex c;
  std::memcpy(c.pos, t.clip, sizeof(c.pos));
  std::memcpy(c.attr, t.diffuse, 4 * sizeof(float));
  std::memcpy(c.attr + 4, t.specular, 3 * sizeof(float));
  std::memcpy(c.attr + 7, t.tex, 2 * sizeof(float));
  return c;
}

ClipVertex Lerp(const ClipVertex& a, const ClipVertex& b, float t) {
  ClipVertex r;
  for (int i = 0; i < 4; ++i) r.pos[i] = a.pos[i] + (b.pos[i] - a.pos[i]) * t;
  for (int i = 0; i < kAttributes; ++i) r.attr[i] = a.attr[i] + (b.attr[i] - a.attr[i]) * t;
  return r;
}

// Signed distances to Direct3D's clip planes: -w <= x, y <= w and 0 <= z <= w.
float PlaneDistance(const ClipVertex& v, int plane) {
  switch (plane) {
    case 0: return v.pos[3] + v.pos[0];
    case 1: return v.pos[3] - v.pos[0];
    case 2: return v.pos[3] + v.pos[1];
    case 3: return v.pos[3] - v.pos[1];
    case 4: return v.pos[2];
    default: return v.pos[3] - v.pos[2];
  }
}

bool Finite(const ClipVertex& v) {
  return std::isfinite(v.pos[0]) && std::isfinite(v.pos[1]) && std::isfinite(v.pos[2]) && std::isfinite(v.pos[3]);
}

class LineRasterizer {
 public:
  LineRasterizer(const DrawRecord& draw, int width, int height, const RECT& clip,
                 std::vector<TransformedVertex>* points)
      : draw_(draw), width_(width), height_(height), clip_(clip), points_(points) {}

  void Line(const ClipVertex& a, const ClipVertex& b) {
    if (!Finite(a) || !Finite(b)) return;
    float t0 = 0.f;
    float t1 = 1.f;
    for (int p = 0; p < 6; ++p) {
      const float da = PlaneDistance(a, p);
      const float db = PlaneDistance(b, p);
      if (da < 0.f && db < 0.f) return;
      if (da < 0.f) t0 = std::max(t0, da / (da - db));
      if (db < 0.f) t1 = std::min(t1, da / (da - db));
    }
    if (t0 > t1) return;
    const ClipVertex ca = t0 > 0.f ? Lerp(a, b, t0) : a;
    const ClipVertex cb = t1 < 1.f ? Lerp(a, b, t1) : b;
    Steps(Project(ca), Project(cb));
  }

  void WireTriangle(const ClipVertex& a, const ClipVertex& b, const ClipVertex& c) {
    if (!Finite(a) || !Finite(b) || !Finite(c)) return;
    ClipVertex poly[12];
    poly[0] = a;
    poly[1] = b;
    poly[2] = c;
    int count = 3;
    bool inside = true;
    for (int p = 0; p < 6 && inside; ++p) {
      inside = PlaneDistance(a, p) >= 0.f && PlaneDistance(b, p) >= 0.f && PlaneDistance(c, p) >= 0.f;
    }
    if (!inside) {
      for (int p = 0; p < 6; ++p) {
        if (PlaneDistance(a, p) < 0.f && PlaneDistance(b, p) < 0.f && PlaneDistance(c, p) < 0.f) return;
      }
      count = ClipPolygon(poly, count);
      if (count < 3) return;
    }
    ScreenVertex s[12];
    for (int i = 0; i < count; ++i) s[i] = Project(poly[i]);
    // y grows downwards: a positive area is clockwise on the screen.
    float area = 0.f;
    for (int i = 1; i + 1 < count; ++i) {
      area += (s[i].x - s[0].x) * (s[i + 1].y - s[0].y) - (s[i + 1].x - s[0].x) * (s[i].y - s[0].y);
    }
    if (!(area != 0.f)) return;
    const D3DCULL cull = draw_.raster.cull_mode;
    if ((cull == D3DCULL_CCW && area < 0.f) || (cull == D3DCULL_CW && area > 0.f)) return;
    for (int i = 0; i < count; ++i) Steps(s[i], s[(i + 1) % count]);
  }

  // Flat shading: every point of the next primitives takes these colours.
  void SetFlat(const TransformedVertex* first) { flat_ = first; }

 private:
  static int ClipPolygon(ClipVertex* poly, int count) {
    ClipVertex scratch[12];
    for (int plane = 0; plane < 6 && count > 0; ++plane) {
      int out = 0;
      for (int i = 0; i < count; ++i) {
        const ClipVertex& a = poly[i];
        const ClipVertex& b = poly[(i + 1) % count];
        const float da = PlaneDistance(a, plane);
        const float db = PlaneDistance(b, plane);
        if (da >= 0.f) scratch[out++] = a;
        if ((da >= 0.f) != (db >= 0.f)) scratch[out++] = Lerp(a, b, da / (da - db));
      }
      count = out;
      std::copy(scratch, scratch + count, poly);
    }
    return count;
  }

  ScreenVertex Project(const ClipVertex& v) const {
    const D3DVIEWPORT9& vp = draw_.raster.viewport;
    ScreenVertex s;
    const float rhw = 1.f / v.pos[3];
    s.x = static_cast<float>(vp.X) + (v.pos[0] * rhw + 1.f) * 0.5f * static_cast<float>(vp.Width);
    s.y = static_cast<float>(vp.Y) + (1.f - v.pos[1] * rhw) * 0.5f * static_cast<float>(vp.Height);
    s.z = vp.MinZ + v.pos[2] * rhw * (vp.MaxZ - vp.MinZ);
    s.rhw = rhw;
    for (int i = 0; i < kAttributes; ++i) s.attr[i] = v.attr[i] * rhw;
    return s;
  }

  // Steps along the longer axis, both ends included, one point per pixel.
  void Steps(const ScreenVertex& a, const ScreenVertex& b) {
    if (!(std::fabs(a.x) < 1e6f && std::fabs(a.y) < 1e6f && std::fabs(b.x) < 1e6f && std::fabs(b.y) < 1e6f)) return;
    const float dx = b.x - a.x;
    const float dy = b.y - a.y;
    const int steps = static_cast<int>(std::ceil(std::max(std::fabs(dx), std::fabs(dy))));
    int last_x = INT32_MIN;
    int last_y = INT32_MIN;
    for (int i = 0; i <= steps; ++i) {
      const float t = steps > 0 ? static_cast<float>(i) / static_cast<float>(steps) : 0.f;
      const int px = static_cast<int>(std::floor(a.x + dx * t + 0.5f));
      const int py = static_cast<int>(std::floor(a.y + dy * t + 0.5f));
      if (px == last_x && py == last_y) continue;
      last_x = px;
      last_y = py;
      if (px < clip_.left || px >= clip_.right || py < clip_.top || py >= clip_.bottom) continue;
      const float inv_q = 1.f / (a.rhw + (b.rhw - a.rhw) * t);
      float attr[kAttributes];
      for (int k = 0; k < kAttributes; ++k) attr[k] = (a.attr[k] + (b.attr[k] - a.attr[k]) * t) * inv_q;
      TransformedVertex p;
      // Clip coordinates that the shaders' mapping puts on the pixel's centre.
      p.clip[0] = 2.f * static_cast<float>(px) / static_cast<float>(width_) - 1.f;
      p.clip[1] = 1.f - 2.f * static_cast<float>(py) / static_cast<float>(height_);
      p.clip[2] = a.z + (b.z - a.z) * t;
      p.clip[3] = 1.f;
      if (flat_ != nullptr) {
        std::copy(flat_->diffuse, flat_->diffuse + 4, p.diffuse);
        std::copy(flat_->specular, flat_->specular + 3, p.specular);
      } else {
        std::copy(attr, attr + 4, p.diffuse);
        std::copy(attr + 4, attr + 7, p.specular);
      }
      p.tex[0] = attr[7];
      p.tex[1] = attr[8];
      points_->push_back(p);
    }
  }

  const DrawRecord& draw_;
  int width_;
  int height_;
  RECT clip_;
  std::vector<TransformedVertex>* points_;
  const TransformedVertex* flat_ = nullptr;
};

}  // namespace

void RasterizeLines(const DrawRecord& draw, const TransformedVertex* vertices, int width, int height,
                    const RECT& clip, std::vector<TransformedVertex>* points) {
  LineRasterizer raster(draw, width, height, clip, points);
  const bool flat = draw.raster.shade_mode == D3DSHADE_FLAT;
  auto at = [&](UINT i) { return draw.indices != nullptr ? draw.indices[i] : i; };
  const UINT listed = draw.indices != nullptr ? draw.index_count : draw.num_vertices;
  if (draw.primitive == D3DPT_LINELIST) {
    for (UINT i = 0; i + 1 < listed && i / 2 < draw.primitive_count; i += 2) {
      const TransformedVertex& a = vertices[at(i)];
      raster.SetFlat(flat ? &a : nullptr);
      raster.Line(ToClip(a), ToClip(vertices[at(i + 1)]));
    }
  } else if (draw.primitive == D3DPT_TRIANGLELIST) {
    for (UINT i = 0; i + 2 < listed && i / 3 < draw.primitive_count; i += 3) {
      const TransformedVertex& a = vertices[at(i)];
      raster.SetFlat(flat ? &a : nullptr);
      raster.WireTriangle(ToClip(a), ToClip(vertices[at(i + 1)]), ToClip(vertices[at(i + 2)]));
    }
  }
}

}  // namespace ks::d3d9::gl
