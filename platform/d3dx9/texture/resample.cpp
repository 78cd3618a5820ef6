// Resizing images and building mip levels.
#include <algorithm>
#include <cmath>

#include "image.h"

namespace ks::d3dx9 {
namespace {

// One axis of a separable resize: every output sample is a weighted sum of input
// samples. Shrinking weighs each input by how much of it the output pixel covers;
// growing interpolates linearly between the two nearest input centres.
struct Tap {
  UINT index;
  float weight;
};

// Builds one list of taps per output sample, with weights that add up to 1 so that flat areas keep
// their value. `from` must be at least 1, or from - 1 would wrap.
std::vector<std::vector<Tap>> Taps(UINT from, UINT to, bool point) {
  std::vector<std::vector<Tap>> taps(to);
  const double scale = static_cast<double>(from) / to;
  for (UINT i = 0; i < to; ++i) {
    if (point) {
      // Takes the input under the output pixel's centre: going from 4 to 2 picks samples 1 and 3.
      taps[i].push_back({std::min<UINT>(static_cast<UINT>((i + 0.5) * scale), from - 1), 1.0f});
    } else if (to <= from) {
      // From 3 to 2 the scale is 1.5: output 0 spans 0 to 1.5 and weighs samples 0 and 1 by 2/3
      // and 1/3, output 1 weighs samples 1 and 2 by 1/3 and 2/3.
      const double start = i * scale, end = (i + 1) * scale;
      for (UINT s = static_cast<UINT>(start); s < from && s < end; ++s) {
        const double cover = std::min<double>(end, s + 1) - std::max<double>(start, s);
        if (cover > 0) taps[i].push_back({s, static_cast<float>(cover / scale)});
      }
    } else {
      const double centre = (i + 0.5) * scale - 0.5;
      const double base = std::floor(centre);
      const double t = centre - base;
      // Clamping repeats the edge sample. From 2 to 4, output 0 has its centre at -0.25, so both
      // taps land on sample 0 with weights 0.25 and 0.75.
      const UINT a = static_cast<UINT>(std::clamp<double>(base, 0, from - 1));
      const UINT b = static_cast<UINT>(std::clamp<double>(base + 1, 0, from - 1));
      taps[i].push_back({a, static_cast<float>(1 - t)});
      taps[i].push_back({b, static_cast<float>(t)});
    }
  }
  return taps;
}

uint32_t Pack(const float c[4]) {
  uint32_t out = 0;
  for (int k = 0; k < 4; ++k) {
    const float v = std::clamp(c[k], 0.0f, 255.0f);
    // Adding 0.5 rounds to nearest; after the clamp the largest value is 255.5, which truncates to
    // 255 and cannot spill into the next channel.
    out |= static_cast<uint32_t>(v + 0.5f) << (8 * k);
  }
  return out;
}

}  // namespace

std::vector<uint32_t> Resample(const std::vector<uint32_t>& src, UINT srcWidth, UINT srcHeight, UINT width,
                               UINT height, DWORD filter) {
  if (srcWidth == width && srcHeight == height) return src;
  // The low byte holds the filter kind; flags such as dithering sit above it.
  const DWORD kind = filter & 0xff;
  const bool point = kind == D3DX_FILTER_POINT || kind == D3DX_FILTER_NONE;
  const auto xTaps = Taps(srcWidth, width, point), yTaps = Taps(srcHeight, height, point);
  // Horizontal pass into floats, then vertical.
  std::vector<float> rows(static_cast<size_t>(width) * srcHeight * 4);
  // This pass keeps the source height and leaves its sums unrounded, so rounding happens once, in
  // Pack.
  for (UINT y = 0; y < srcHeight; ++y)
    for (UINT x = 0; x < width; ++x) {
      float c[4] = {0, 0, 0, 0};
      for (const Tap& t : xTaps[x]) {
        const uint32_t p = src[static_cast<size_t>(y) * srcWidth + t.index];
        for (int k = 0; k < 4; ++k) c[k] += t.weight * static_cast<float>((p >> (8 * k)) & 255);
      }
      std::copy(c, c + 4, &rows[(static_cast<size_t>(y) * width + x) * 4]);
    }
  std::vector<uint32_t> out(static_cast<size_t>(width) * height);
  for (UINT y = 0; y < height; ++y)
    for (UINT x = 0; x < width; ++x) {
      float c[4] = {0, 0, 0, 0};
      for (const Tap& t : yTaps[y])
        for (int k = 0; k < 4; ++k) c[k] += t.weight * rows[(static_cast<size_t>(t.index) * width + x) * 4 + k];
      out[static_cast<size_t>(y) * width + x] = Pack(c);
    }
  return out;
}

std::vector<uint32_t> BoxHalve(const std::vector<uint32_t>& src, UINT width, UINT height, UINT* newWidth,
                               UINT* newHeight) {
  const UINT w = std::max<UINT>(1, width / 2), h = std::max<UINT>(1, height / 2);
  std::vector<uint32_t> out(static_cast<size_t>(w) * h);
  // A side of 1 stays 1 and is sampled once, which avoids reading past the edge. An odd side loses
  // its last row or column: width 5 gives 2, from columns 0 to 3.
  const UINT sx = width > 1 ? 2 : 1, sy = height > 1 ? 2 : 1;
  for (UINT y = 0; y < h; ++y)
    for (UINT x = 0; x < w; ++x) {
      uint32_t sum[4] = {0, 0, 0, 0};
      for (UINT dy = 0; dy < sy; ++dy)
        for (UINT dx = 0; dx < sx; ++dx) {
          const uint32_t p = src[static_cast<size_t>(y * sy + dy) * width + x * sx + dx];
          for (int k = 0; k < 4; ++k) sum[k] += (p >> (8 * k)) & 255;
        }
      const UINT n = sx * sy;
      uint32_t c = 0;
      // Adding n / 2 rounds to nearest: a sum of 42 over 4 pixels gives 44 / 4 = 11.
      for (int k = 0; k < 4; ++k) c |= ((sum[k] + n / 2) / n) << (8 * k);
      out[static_cast<size_t>(y) * w + x] = c;
    }
  *newWidth = w;
  *newHeight = h;
  return out;
}

}  // namespace ks::d3dx9
