// Fitting a sphere into a perspective view: how far from the sphere's centre a camera
// with the given vertical field of view (degrees) and aspect ratio (width / height)
// stands so that the whole sphere is in sight along both axes, with a margin of 5 %.
// The desktop program's "Frame Model" and keyshear-cli's framed render both use it.
#pragma once

float FramingDistance(float radius, float fieldOfView, float aspect);
