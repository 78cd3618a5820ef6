#include "soft_sampler.h"

#include <algorithm>
#include <cmath>

namespace ks::d3d9::soft {
namespace {

int Wrap(int i, int size, D3DTEXTUREADDRESS mode, bool* border) {
  switch (mode) {
    case D3DTADDRESS_CLAMP: return std::clamp(i, 0, size - 1);
    case D3DTADDRESS_BORDER:
      if (i < 0 || i >= size) *border = true;
      return std::clamp(i, 0, size - 1);
    case D3DTADDRESS_MIRROR: {
      const int period = 2 * size;
      int m = i % period;
      if (m < 0) m += period;
      return m < size ? m : period - 1 - m;
    }
    case D3DTADDRESS_MIRRORONCE: {
      const int m = i < 0 ? -i - 1 : i;
      return std::min(m, size - 1);
    }
    default: {
      int m = i % size;
      return m < 0 ? m + size : m;
    }
  }
}

std::uint32_t Fetch(const TextureLevelView& level, const SamplerRecord& sampler, int x, int y) {
  bool border = false;
  const int ix = Wrap(x, level.width, sampler.address_u, &border);
  const int iy = Wrap(y, level.height, sampler.address_v, &border);
  if (border) return sampler.border_color;
  return level.texels[static_cast<std::size_t>(iy) * level.width + ix];
}

Rgba Unpack(std::uint32_t c) {
  constexpr float k = 1.f / 255.f;
  return {((c >> 16) & 0xff) * k, ((c >> 8) & 0xff) * k, (c & 0xff) * k, (c >> 24) * k};
}

// Integer-weighted bilinear blend of four texels (weights in 1/256).
std::uint32_t Bilerp(std::uint32_t c00, std::uint32_t c10, std::uint32_t c01, std::uint32_t c11, int fx, int fy) {
  std::uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const int a = static_cast<int>((c00 >> shift) & 0xff);
    const int b = static_cast<int>((c10 >> shift) & 0xff);
    const int c = static_cast<int>((c01 >> shift) & 0xff);
    const int d = static_cast<int>((c11 >> shift) & 0xff);
    const int top = a * (256 - fx) + b * fx;
    const int bottom = c * (256 - fx) + d * fx;
    const int value = (top * (256 - fy) + bottom * fy + 32768) >> 16;
    out |= static_cast<std::uint32_t>(value) << shift;
  }
  return out;
}

std::uint32_t SampleLevel(const TextureLevelView& level, const SamplerRecord& sampler, D3DTEXTUREFILTERTYPE filter,
                          float u, float v) {
  const float x = u * static_cast<float>(level.width);
  const float y = v * static_cast<float>(level.height);
  if (filter == D3DTEXF_POINT || filter == D3DTEXF_NONE) {
    return Fetch(level, sampler, static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)));
  }
  const float fx = x - 0.5f;
  const float fy = y - 0.5f;
  const float x0 = std::floor(fx);
  const float y0 = std::floor(fy);
  const int wx = static_cast<int>((fx - x0) * 256.f);
  const int wy = static_cast<int>((fy - y0) * 256.f);
  const int ix = static_cast<int>(x0);
  const int iy = static_cast<int>(y0);
  return Bilerp(Fetch(level, sampler, ix, iy), Fetch(level, sampler, ix + 1, iy), Fetch(level, sampler, ix, iy + 1),
                Fetch(level, sampler, ix + 1, iy + 1), wx, wy);
}

// One filtered sample at a level of detail, with mip selection.
Rgba SampleLod(const TextureView& texture, const SamplerRecord& sampler, D3DTEXTUREFILTERTYPE filter, float lod,
               float u, float v) {
  const int base = std::min(static_cast<int>(sampler.max_mip_level), texture.level_count - 1);
  const int last = texture.level_count - 1;
  if (sampler.mip_filter == D3DTEXF_NONE || lod <= 0.f || base == last) {
    return Unpack(SampleLevel(texture.levels[base], sampler, filter, u, v));
  }
  if (sampler.mip_filter == D3DTEXF_POINT) {
    const int level = std::clamp(base + static_cast<int>(std::floor(lod + 0.5f)), base, last);
    return Unpack(SampleLevel(texture.levels[level], sampler, filter, u, v));
  }
  const float floor_lod = std::floor(lod);
  const int l0 = std::clamp(base + static_cast<int>(floor_lod), base, last);
  const int l1 = std::min(l0 + 1, last);
  const Rgba a = Unpack(SampleLevel(texture.levels[l0], sampler, filter, u, v));
  if (l1 == l0) return a;
  const Rgba b = Unpack(SampleLevel(texture.levels[l1], sampler, filter, u, v));
  const float t = lod - floor_lod;
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

}  // namespace

Rgba SampleTexture(const TextureView& texture, const SamplerRecord& sampler, float u, float v,
                   const TexCoordGradients& g) {
  if (texture.level_count <= 0) return {1, 1, 1, 1};
  const int base = std::min(static_cast<int>(sampler.max_mip_level), texture.level_count - 1);
  const float w = static_cast<float>(texture.levels[base].width);
  const float h = static_cast<float>(texture.levels[base].height);
  const float ax = g.dudx * w, ay = g.dvdx * h;
  const float bx = g.dudy * w, by = g.dvdy * h;
  const float px2 = ax * ax + ay * ay;
  const float py2 = bx * bx + by * by;
  const float max2 = std::max(px2, py2);
  const bool anisotropic = sampler.min_filter == D3DTEXF_ANISOTROPIC && sampler.max_anisotropy > 1;
  // Level of detail: log2 of the footprint, halved for squared lengths.
  float lod = max2 > 0.f ? 0.5f * std::log2(max2) : -100.f;
  int taps = 1;
  if (anisotropic && max2 > 0.f) {
    const float min2 = std::max(std::min(px2, py2), 1e-20f);
    const float ratio = std::sqrt(max2 / min2);
    taps = std::clamp(static_cast<int>(std::ceil(ratio)), 1, static_cast<int>(sampler.max_anisotropy));
    lod = 0.5f * std::log2(max2) - std::log2(static_cast<float>(taps));
  }
  lod += sampler.mip_lod_bias;
  const bool magnify = lod <= 0.f;
  D3DTEXTUREFILTERTYPE filter = magnify ? sampler.mag_filter : sampler.min_filter;
  if (filter == D3DTEXF_ANISOTROPIC) filter = D3DTEXF_LINEAR;
  if (filter != D3DTEXF_LINEAR) filter = D3DTEXF_POINT;
  if (taps == 1 || magnify) return SampleLod(texture, sampler, filter, lod, u, v);
  // Taps spread evenly along the long axis of the footprint.
  const bool x_major = px2 >= py2;
  const float du = x_major ? g.dudx : g.dudy;
  const float dv = x_major ? g.dvdx : g.dvdy;
  Rgba sum = {0, 0, 0, 0};
  for (int i = 0; i < taps; ++i) {
    const float t = (static_cast<float>(i) + 0.5f) / static_cast<float>(taps) - 0.5f;
    const Rgba s = SampleLod(texture, sampler, filter, lod, u + du * t, v + dv * t);
    sum.r += s.r;
    sum.g += s.g;
    sum.b += s.b;
    sum.a += s.a;
  }
  const float k = 1.f / static_cast<float>(taps);
  return {sum.r * k, sum.g * k, sum.b * k, sum.a * k};
}

}  // namespace ks::d3d9::soft
