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

}  // namespace ks::d3d9::soft
