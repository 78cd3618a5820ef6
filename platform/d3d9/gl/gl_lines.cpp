/*
 * Turns line lists and the outlines of triangles into one vertex per covered pixel, to be drawn as
 * points. RasterizeLines reads the primitives, with or without indices, and hands each to a
 * LineRasterizer, which clips it in clip space, projects it to the viewport and steps along its
 * edges. Each pixel is then mapped back to clip coordinates and appended to the caller's vector.
 */
#include "gl_lines.h"

#include "line_stepping.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace ks::d3d9::gl {
namespace {

// Steps reads the interpolated values by position in this order: 0 to 3 diffuse, 4 to 6 specular,
// 7 and 8 texture coordinates.
constexpr int kAttributes = 9;  // diffuse r g b a, specular r g b, u v

using ClipVertex = line_stepping::ClipVertex<kAttributes>;
using ScreenVertex = line_stepping::ScreenVertex<kAttributes>;
using line_stepping::PlaneDistance;

ClipVertex ToClip(const TransformedVertex& t) { return line_stepping::ToClip<kAttributes>(t); }

// Keeps a reference to the draw and a pointer to the output, so it must not outlive either.
class LineRasterizer {
 public:
  LineRasterizer(const DrawRecord& draw, int width, int height, const RECT& clip,
                 std::vector<TransformedVertex>* points)
      : draw_(draw), width_(width), height_(height), clip_(clip), points_(points) {}

  void Line(const ClipVertex& a, const ClipVertex& b) {
    ClipVertex ca;
    ClipVertex cb;
    if (!line_stepping::ClipSegment(a, b, &ca, &cb)) return;
    Steps(Project(ca), Project(cb));
  }

  void WireTriangle(const ClipVertex& a, const ClipVertex& b, const ClipVertex& c) {
    if (!line_stepping::Finite(a) || !line_stepping::Finite(b) || !line_stepping::Finite(c)) return;
    // Each of the six planes can add at most one corner to a convex polygon, so a triangle ends
    // with no more than 3 + 6 = 9.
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
      // With all three corners outside the same plane nothing can be visible, so the clipping is
      // skipped.
      for (int p = 0; p < 6; ++p) {
        if (PlaneDistance(a, p) < 0.f && PlaneDistance(b, p) < 0.f && PlaneDistance(c, p) < 0.f) return;
      }
      count = line_stepping::ClipPolygon(poly, count);
      if (count < 3) return;
    }
    ScreenVertex s[12];
    for (int i = 0; i < count; ++i) s[i] = Project(poly[i]);
    // y grows downwards: a positive area is clockwise on the screen.
    float area = 0.f;
    // Sums a fan around corner 0, giving twice the signed area. For (0,0), (10,0), (0,10) it is 10
    // * 10 - 0 * 0 = 100, positive and so clockwise, which D3DCULL_CW drops and D3DCULL_CCW keeps.
    for (int i = 1; i + 1 < count; ++i) {
      area += (s[i].x - s[0].x) * (s[i + 1].y - s[0].y) - (s[i + 1].x - s[0].x) * (s[i].y - s[0].y);
    }
    if (!(area != 0.f)) return;
    const D3DCULL cull = draw_.raster.cull_mode;
    if ((cull == D3DCULL_CCW && area < 0.f) || (cull == D3DCULL_CW && area > 0.f)) return;
    // The modulo joins the last corner to the first. After clipping, these are the edges of the
    // clipped polygon.
    for (int i = 0; i < count; ++i) Steps(s[i], s[(i + 1) % count]);
  }

  // Flat shading: every point of the next primitives takes these colours.
  void SetFlat(const TransformedVertex* first) { flat_ = first; }

 private:
  ScreenVertex Project(const ClipVertex& v) const { return line_stepping::Project(draw_.raster.viewport, v); }

  // One point per pixel that the software device's line stepping covers.
  void Steps(const ScreenVertex& a, const ScreenVertex& b) {
    const line_stepping::PixelBounds bounds{clip_.left, clip_.top, clip_.right, clip_.bottom};
    line_stepping::StepLine(a, b, bounds, [&](int px, int py, float z, const float* attr) {
      TransformedVertex p;
      // Clip coordinates that the shaders' mapping puts on the pixel's centre.
      p.clip[0] = 2.f * static_cast<float>(px) / static_cast<float>(width_) - 1.f;
      // At a height of 480, row 0 gives 1 and row 240 gives 0. With w set to 1 below, the divide
      // leaves x, y and the stepped depth as they are.
      p.clip[1] = 1.f - 2.f * static_cast<float>(py) / static_cast<float>(height_);
      p.clip[2] = z;
      p.clip[3] = 1.f;
      // Flat shading replaces the colours only; texture coordinates still vary along the line.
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
    });
  }

  const DrawRecord& draw_;
  int width_;
  int height_;
  RECT clip_;
  std::vector<TransformedVertex>* points_;
  // Points into the caller's vertex array and is set again before each primitive; null means
  // interpolated colours.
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
    // Both limits hold: with 5 entries and a primitive_count of 3, i takes 0 and 2, and the
    // unpaired fifth entry is ignored.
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
