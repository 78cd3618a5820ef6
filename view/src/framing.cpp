// Fitting a sphere into a perspective view: see framing.h.
#include "framing.h"

#include <algorithm>
#include <cmath>

#include "camera.h"

namespace {
constexpr float kMargin = 1.05f;
}  // namespace

float FramingDistance(float radius, float fieldOfView, float aspect) {
  const float halfVertical = fieldOfView * kDegreesToRadians * 0.5f;
  const float halfHorizontal = std::atan(std::tan(halfVertical) * aspect);
  // The narrower of the two half-angles decides: the sphere touches those edges.
  return radius / std::sin(std::min(halfVertical, halfHorizontal)) * kMargin;
}
