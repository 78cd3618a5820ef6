// Texture sampling of the software device: point, linear and anisotropic
// minification and magnification, none/point/linear mip selection, and the
// Direct3D address modes. Texel centres sit at (i + 0.5) / size as in Direct3D 9.
// Filtering blends 8-bit channels with integer weights in 1/256 steps.
#pragma once

#include <cstdint>

#include "backend.h"

namespace ks::d3d9::soft {

// Screen-space derivatives of the texture coordinates at a pixel.
struct TexCoordGradients {
  float dudx, dvdx, dudy, dvdy;
};

// The filtered texel as 0xAARRGGBB. With `reference_path`, the general
// addressing code is used for every texture, without the fast path for repeating
// power-of-two textures; both give the same texels.
std::uint32_t SampleTexture(const TextureView& texture, const SamplerRecord& sampler, float u, float v,
                            const TexCoordGradients& gradients, bool reference_path = false);

// Four samples at once, lane k from u[k], v[k] and the gradients' lane k; lanes
// whose bit in `lanes` is clear are not sampled and their `out` is left alone.
// Each lane gives exactly what SampleTexture gives. `power_of_two` is what
// PowerOfTwoLevels says of the texture (callers find it once per draw).
struct TexCoordGradients4 {
  float dudx[4], dvdx[4], dudy[4], dvdy[4];
};
void SampleTexture4(const TextureView& texture, const SamplerRecord& sampler, bool power_of_two, const float* u,
                    const float* v, const TexCoordGradients4& gradients, unsigned lanes, std::uint32_t* out);

// True when every level's width and height are powers of two.
bool PowerOfTwoLevels(const TextureView& texture);

}  // namespace ks::d3d9::soft
