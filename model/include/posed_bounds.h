// The sphere around a model as it stands now: every mesh's vertices where the current
// frame matrices (and, for skinned meshes, their bones) put them in world space, or
// the frames' origins when the model has no mesh. What the desktop program's "Frame
// Model" and keyshear-cli's framed render fit into the view.
//
//   BoundingSphere sphere;
//   if (PosedBoundingSphere(model, &sphere)) distance = FramingDistance(sphere.radius, ...);
#pragma once

#include <d3dx9math.h>

class AnimatedModel;

struct BoundingSphere {
  D3DXVECTOR3 centre{0.0f, 0.0f, 0.0f};
  float radius = 0.0f;  // 0 for a model that is a single point
};

// Centre of the points' box and the largest distance from it. False (and the sphere
// left as it is) when the model has nothing to measure: not loaded, or no point with
// finite coordinates.
bool PosedBoundingSphere(AnimatedModel& model, BoundingSphere* sphere);
