// Logarithm, exponential and power in plain single-precision arithmetic, so that
// lighting and texture level selection give the same results on every machine
// (the C library picks different code paths on different processors).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace ks::d3d9 {

inline float PortableLog2(float x) {
  if (!(x > 1e-30f)) return -100.f;
  std::uint32_t bits;
  std::memcpy(&bits, &x, sizeof(bits));
  int exponent = static_cast<int>((bits >> 23) & 0xff) - 127;
  bits = (bits & 0x007fffffu) | 0x3f800000u;
  float m;
  std::memcpy(&m, &bits, sizeof(m));
  if (m > 1.41421356f) {
    m *= 0.5f;
    exponent += 1;
  }
  // ln(m) = 2 atanh((m - 1) / (m + 1)), a fast-converging odd series.
  const float t = (m - 1.f) / (m + 1.f);
  const float t2 = t * t;
  const float ln = 2.f * t * (1.f + t2 * (1.f / 3.f + t2 * (1.f / 5.f + t2 * (1.f / 7.f + t2 * (1.f / 9.f)))));
  return static_cast<float>(exponent) + ln * 1.44269504f;
}

inline float PortableExp2(float x) {
  if (!(x >= -126.f)) return 0.f;  // NaN too
  if (x > 127.f) x = 127.f;
  const float whole = std::floor(x);
  const float y = (x - whole) * 0.693147181f;
  const float fraction =
      1.f + y * (1.f + y * (0.5f + y * (1.f / 6.f + y * (1.f / 24.f + y * (1.f / 120.f + y * (1.f / 720.f))))));
  const std::uint32_t bits = static_cast<std::uint32_t>(static_cast<int>(whole) + 127) << 23;
  float scale;
  std::memcpy(&scale, &bits, sizeof(scale));
  return fraction * scale;
}

inline float PortablePow(float base, float exponent) {
  if (exponent == 0.f) return 1.f;
  if (!(base > 0.f)) return 0.f;
  return PortableExp2(exponent * PortableLog2(base));
}

}  // namespace ks::d3d9
