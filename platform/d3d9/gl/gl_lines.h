// Lines the way Direct3D draws them, for line lists and wireframe triangles.
//
// OpenGL's lines leave out their last pixel and pick pixels by the diamond-exit
// rule; Direct3D (with D3DRS_LASTPIXEL, the default) draws both ends, and the
// software device steps along the longer axis and rounds to the nearest pixel.
// To give the same pixels, the OpenGL device clips and steps lines on the CPU,
// as the software device does, and draws the result as one-pixel points whose
// colours, texture coordinates and depth are interpolated along the line
// (perspective-correct). Texturing, depth test, blending and the rest then run in
// the usual shaders.
//
// Wireframe triangles are culled by the winding of the clipped polygon and
// outlined edge by edge, clipped edges included.
#pragma once

#include <vector>

#include "backend.h"

namespace ks::d3d9::gl {

// Appends one vertex per covered pixel to `points`. `vertices` are the draw's
// transformed vertices (one per vertex of its range). Each point is placed so
// that, drawn with a viewport covering the whole back buffer of
// `width` × `height` and the usual clip-space mapping, it lands on its pixel's
// centre with its depth. Pixels outside `clip` (viewport and scissor) are left
// out.
void RasterizeLines(const DrawRecord& draw, const TransformedVertex* vertices, int width, int height,
                    const RECT& clip, std::vector<TransformedVertex>* points);

}  // namespace ks::d3d9::gl
