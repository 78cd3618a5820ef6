// Clipping and line stepping shared by the software device (REF) and the OpenGL
// device (HAL), which steps lines on the CPU so that they cover exactly the
// pixels the software device draws.
//
// Everything here is inline and templated on the number of interpolated
// attributes (the software device pads its set to a multiple of four), so each
// backend compiles it with its own flags and the per-pixel callback inlines into
// the software device's hot loop.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "backend.h"

namespace ks::d3d9::line_stepping {

// A vertex in clip space with its attributes: diffuse r g b a, specular r g b,
// texture u v, then any padding (kept at zero).
template <int N>
struct ClipVertex {
  float pos[4];
  float attr[N];
};

// A vertex after the perspective divide and the viewport mapping.
template <int N>
struct ScreenVertex {
  float x, y, z, rhw;
  float attr[N];  // divided by w
};

template <int N>
ClipVertex<N> ToClip(const TransformedVertex& t) {
  static_assert(N >= 9, "diffuse, specular and texture coordinates take nine attributes");
  ClipVertex<N> c;
  for (int i = 0; i < 4; ++i) c.pos[i] = t.clip[i];
  for (int i = 0; i < 4; ++i) c.attr[i] = t.diffuse[i];
  for (int i = 0; i < 3; ++i) c.attr[4 + i] = t.specular[i];
  c.attr[7] = t.tex[0];
  c.attr[8] = t.tex[1];
  for (int i = 9; i < N; ++i) c.attr[i] = 0.f;
  return c;
}

template <int N>
ClipVertex<N> Lerp(const ClipVertex<N>& a, const ClipVertex<N>& b, float t) {
  ClipVertex<N> r;
  for (int i = 0; i < 4; ++i) r.pos[i] = a.pos[i] + (b.pos[i] - a.pos[i]) * t;
  for (int i = 0; i < N; ++i) r.attr[i] = a.attr[i] + (b.attr[i] - a.attr[i]) * t;
  return r;
}

// Signed distances to Direct3D's clip planes: -w <= x, y <= w and 0 <= z <= w.
template <int N>
float PlaneDistance(const ClipVertex<N>& v, int plane) {
  switch (plane) {
    case 0: return v.pos[3] + v.pos[0];
    case 1: return v.pos[3] - v.pos[0];
    case 2: return v.pos[3] + v.pos[1];
    case 3: return v.pos[3] - v.pos[1];
    case 4: return v.pos[2];
    default: return v.pos[3] - v.pos[2];
  }
}

// Vertices with infinite or NaN coordinates are never drawn.
template <int N>
bool Finite(const ClipVertex<N>& v) {
  return std::isfinite(v.pos[0]) && std::isfinite(v.pos[1]) && std::isfinite(v.pos[2]) && std::isfinite(v.pos[3]);
}

template <int N>
bool Inside(const ClipVertex<N>& v) {
  for (int p = 0; p < 6; ++p) {
    if (PlaneDistance(v, p) < 0.f) return false;
  }
  return true;
}

// Clips a convex polygon (up to 9 vertices after six planes; `poly` holds 12) in
// place and returns how many vertices are left.
template <int N>
int ClipPolygon(ClipVertex<N>* poly, int count) {
  ClipVertex<N> scratch[12];
  for (int plane = 0; plane < 6 && count > 0; ++plane) {
    int out = 0;
    for (int i = 0; i < count; ++i) {
      const ClipVertex<N>& a = poly[i];
      const ClipVertex<N>& b = poly[(i + 1) % count];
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

// Parametric clip of the segment a-b against the six planes. Returns false when
// nothing of it is left (or an end is not finite); otherwise `ca` and `cb` are
// the ends of the visible part.
template <int N>
bool ClipSegment(const ClipVertex<N>& a, const ClipVertex<N>& b, ClipVertex<N>* ca, ClipVertex<N>* cb) {
  if (!Finite(a) || !Finite(b)) return false;
  float t0 = 0.f;
  float t1 = 1.f;
  for (int p = 0; p < 6; ++p) {
    const float da = PlaneDistance(a, p);
    const float db = PlaneDistance(b, p);
    if (da < 0.f && db < 0.f) return false;
    if (da < 0.f) t0 = std::max(t0, da / (da - db));
    if (db < 0.f) t1 = std::min(t1, da / (da - db));
  }
  if (t0 > t1) return false;
  *ca = t0 > 0.f ? Lerp(a, b, t0) : a;
  *cb = t1 < 1.f ? Lerp(a, b, t1) : b;
  return true;
}

// The perspective divide and the viewport mapping (y grows downwards).
template <int N>
ScreenVertex<N> Project(const D3DVIEWPORT9& vp, const ClipVertex<N>& v) {
  ScreenVertex<N> s;
  const float rhw = 1.f / v.pos[3];
  s.x = static_cast<float>(vp.X) + (v.pos[0] * rhw + 1.f) * 0.5f * static_cast<float>(vp.Width);
  s.y = static_cast<float>(vp.Y) + (1.f - v.pos[1] * rhw) * 0.5f * static_cast<float>(vp.Height);
  s.z = vp.MinZ + v.pos[2] * rhw * (vp.MaxZ - vp.MinZ);
  s.rhw = rhw;
  for (int i = 0; i < N; ++i) s.attr[i] = v.attr[i] * rhw;
  return s;
}

// Pixel bounds a stepped line is kept within, inclusive-exclusive.
struct PixelBounds {
  int left, top, right, bottom;
};

// Steps from a to b along the longer axis, both ends included, rounding to the
// nearest pixel; a pixel reached twice in a row is visited once. For every
// visited pixel inside `bounds` calls `visit(px, py, z, attr)` with the depth and
// the perspective-correct attributes at that point. Ends far outside any back
// buffer (a w of 0) draw nothing.
template <int N, typename Visit>
void StepLine(const ScreenVertex<N>& a, const ScreenVertex<N>& b, const PixelBounds& bounds, Visit&& visit) {
  if (!(std::fabs(a.x) < 1e6f && std::fabs(a.y) < 1e6f && std::fabs(b.x) < 1e6f && std::fabs(b.y) < 1e6f)) return;
  const float dx = b.x - a.x;
  const float dy = b.y - a.y;
  const int steps = static_cast<int>(std::ceil(std::max(std::fabs(dx), std::fabs(dy))));
  int last_x = INT32_MIN;
  int last_y = INT32_MIN;
  float attr[N];
  for (int i = 0; i <= steps; ++i) {
    const float t = steps > 0 ? static_cast<float>(i) / static_cast<float>(steps) : 0.f;
    const int px = static_cast<int>(std::floor(a.x + dx * t + 0.5f));
    const int py = static_cast<int>(std::floor(a.y + dy * t + 0.5f));
    if (px == last_x && py == last_y) continue;
    last_x = px;
    last_y = py;
    if (px < bounds.left || px >= bounds.right || py < bounds.top || py >= bounds.bottom) continue;
    const float inv_q = 1.f / (a.rhw + (b.rhw - a.rhw) * t);
    for (int k = 0; k < N; ++k) attr[k] = (a.attr[k] + (b.attr[k] - a.attr[k]) * t) * inv_q;
    const float z = a.z + (b.z - a.z) * t;
    visit(px, py, z, static_cast<const float*>(attr));
  }
}

}  // namespace ks::d3d9::line_stepping
