// Limits of the port's devices that no Direct3D capability states, for callers that
// explain a refusal.
#pragma once

#include "d3d9.h"

namespace ks::d3d9 {

// Most bytes one vertex or index buffer holds; larger requests are refused rather
// than attempted.
inline constexpr UINT kMaxBufferBytes = 512u << 20;

}  // namespace ks::d3d9
