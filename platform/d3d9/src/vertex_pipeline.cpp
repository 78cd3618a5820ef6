#include "vertex_pipeline.h"

#include "soft_math.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace ks::d3d9 {
namespace {

struct Vec3 {
  float x, y, z;
};

Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 Normalize(Vec3 v) {
  const float length_sq = Dot(v, v);
  if (length_sq <= 0.f) return v;
  return v * (1.f / std::sqrt(length_sq));
}

Vec3 TransformPoint(Vec3 p, const D3DMATRIX& m) {
  return {p.x * m._11 + p.y * m._21 + p.z * m._31 + m._41, p.x * m._12 + p.y * m._22 + p.z * m._32 + m._42,
          p.x * m._13 + p.y * m._23 + p.z * m._33 + m._43};
}

Vec3 TransformDirection(Vec3 d, const D3DMATRIX& m) {
  return {d.x * m._11 + d.y * m._21 + d.z * m._31, d.x * m._12 + d.y * m._22 + d.z * m._32,
          d.x * m._13 + d.y * m._23 + d.z * m._33};
}

// The inverse transpose of the upper 3 × 3 part, which carries normals.
D3DMATRIX NormalMatrix(const D3DMATRIX& m) {
  const float a = m._11, b = m._12, c = m._13;
  const float d = m._21, e = m._22, f = m._23;
  const float g = m._31, h = m._32, i = m._33;
  const float co11 = e * i - f * h, co12 = -(d * i - f * g), co13 = d * h - e * g;
  const float co21 = -(b * i - c * h), co22 = a * i - c * g, co23 = -(a * h - b * g);
  const float co31 = b * f - c * e, co32 = -(a * f - c * d), co33 = a * e - b * d;
  const float det = a * co11 + b * co12 + c * co13;
  D3DMATRIX n{};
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

struct Color {
  float r, g, b, a;
};

Color FromD3DColor(DWORD c) {
  constexpr float k = 1.f / 255.f;
  return {((c >> 16) & 0xff) * k, ((c >> 8) & 0xff) * k, (c & 0xff) * k, ((c >> 24) & 0xff) * k};
}

Color FromValue(const D3DCOLORVALUE& v) { return {v.r, v.g, v.b, v.a}; }

float Clamp01(float v) { return v > 0.f ? (v < 1.f ? v : 1.f) : 0.f; }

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

struct ViewLight {
  D3DLIGHTTYPE type;
  Color diffuse, specular, ambient;
  Vec3 position;     // view space
  Vec3 to_light;     // view space, unit (directional lights)
  Vec3 spot_axis;    // view space, unit, pointing away from the light
  float range, falloff, att0, att1, att2, cos_half_theta, cos_half_phi;
};

struct MatrixSet {
  D3DMATRIX world_view;
  D3DMATRIX normal;
  bool ready = false;
};

}  // namespace

D3DMATRIX MultiplyMatrices(const D3DMATRIX& a, const D3DMATRIX& b) {
  D3DMATRIX r{};
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] + a.m[i][3] * b.m[3][j];
    }
  }
  return r;
}

void ProcessVertices(const BYTE* vertices, UINT count, const VertexLayout& layout, const VertexStateRecord& state,
                     const D3DVIEWPORT9& viewport, DWORD texcoord_index, TransformedVertex* out) {
  const UINT tci = texcoord_index & 0xffff;
  const bool has_tex = tci < 8 && static_cast<int>(tci) < layout.texcoord_count && layout.texcoord[tci] >= 0;
  auto read_tex = [&](const BYTE* v, TransformedVertex& o) {
    o.tex[0] = o.tex[1] = 0.f;
    if (!has_tex) return;
    o.tex[0] = ReadFloat(v + layout.texcoord[tci]);
    if (layout.texcoord_size[tci] >= 2) o.tex[1] = ReadFloat(v + layout.texcoord[tci] + 4);
  };

  if (layout.position_rhw) {
    const float w_scale = viewport.Width > 0 ? 2.f / static_cast<float>(viewport.Width) : 0.f;
    const float h_scale = viewport.Height > 0 ? 2.f / static_cast<float>(viewport.Height) : 0.f;
    const float z_range = viewport.MaxZ - viewport.MinZ;
    for (UINT i = 0; i < count; ++i) {
      const BYTE* v = vertices + static_cast<std::size_t>(i) * layout.stride;
      TransformedVertex& o = out[i];
      const float sx = ReadFloat(v), sy = ReadFloat(v + 4), sz = ReadFloat(v + 8), rhw = ReadFloat(v + 12);
      const float w = (rhw != 0.f && std::isfinite(rhw)) ? 1.f / rhw : 1.f;
      const float nx = (sx - static_cast<float>(viewport.X)) * w_scale - 1.f;
      const float ny = 1.f - (sy - static_cast<float>(viewport.Y)) * h_scale;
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
  if (state.vertex_blend >= D3DVBF_1WEIGHTS && state.vertex_blend <= D3DVBF_3WEIGHTS) {
    weight_count = static_cast<int>(state.vertex_blend);
    matrix_count = weight_count + 1;
  }
  const bool indexed = state.indexed_blend && layout.indices >= 0;
  const int weights_available = layout.weights >= 0 ? layout.weight_count : 0;

  std::vector<MatrixSet> sets(indexed ? 256 : 4);
  auto matrix_set = [&](int index) -> const MatrixSet& {
    MatrixSet& s = sets[static_cast<std::size_t>(index)];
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
      v.to_light = axis * -1.f;
      v.range = l.Range;
      v.falloff = l.Falloff;
      v.att0 = l.Attenuation0;
      v.att1 = l.Attenuation1;
      v.att2 = l.Attenuation2;
      v.cos_half_theta = std::cos(l.Theta * 0.5f);
      v.cos_half_phi = std::cos(l.Phi * 0.5f);
      lights.push_back(v);
    }
  }
  const Color global_ambient = FromD3DColor(state.ambient);
  Color light_ambient = {0, 0, 0, 0};
  for (const ViewLight& l : lights) {
    light_ambient.r += l.ambient.r;
    light_ambient.g += l.ambient.g;
    light_ambient.b += l.ambient.b;
  }

  for (UINT i = 0; i < count; ++i) {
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
      const int matrix = indexed ? static_cast<int>((packed_indices >> (8 * k)) & 0xff) : k;
      const MatrixSet& s = matrix_set(matrix);
      if (matrix_count == 1) {
        pv = TransformPoint(p, s.world_view);
        if (state.lighting) nv = TransformDirection(n, s.normal);
        break;
      }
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
    Color ambient_sum = light_ambient;
    for (const ViewLight& l : lights) {
      Vec3 to_light = l.to_light;
      float attenuation = 1.f;
      if (l.type != D3DLIGHT_DIRECTIONAL) {
        const Vec3 offset = l.position - pv;
        const float distance = std::sqrt(Dot(offset, offset));
        if (distance > l.range) {
          ambient_sum.r -= l.ambient.r;
          ambient_sum.g -= l.ambient.g;
          ambient_sum.b -= l.ambient.b;
          continue;
        }
        to_light = distance > 0.f ? offset * (1.f / distance) : Vec3{0, 0, 0};
        const float denominator = l.att0 + l.att1 * distance + l.att2 * distance * distance;
        attenuation = denominator > 0.f ? 1.f / denominator : 1.f;
        if (l.type == D3DLIGHT_SPOT) {
          const float rho = -Dot(to_light, l.spot_axis);
          if (rho <= l.cos_half_phi) {
            attenuation = 0.f;
          } else if (rho <= l.cos_half_theta) {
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
      o.specular[0] = o.specular[1] = o.specular[2] = 0.f;
    }
  }
}

}  // namespace ks::d3d9
