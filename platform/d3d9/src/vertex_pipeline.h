// The fixed-function vertex pipeline on the CPU: vertex blending (0–3 weights,
// indexed or not), world/view/projection transforms, and lighting with
// directional, point and spot lights, materials, global ambient and specular
// highlights. Used for software vertex processing on every device, and for all
// vertex processing on the software device.
#pragma once

#include "backend.h"

namespace ks::d3d9 {

// Transforms and lights `count` vertices that start at `vertices` (each
// `layout.stride` bytes). XYZRHW vertices are mapped back from the viewport into
// clip space and keep their own colours.
void ProcessVertices(const BYTE* vertices, UINT count, const VertexLayout& layout, const VertexStateRecord& state,
                     const D3DVIEWPORT9& viewport, DWORD texcoord_index, TransformedVertex* out);

// The inverse transpose of the upper 3 × 3 part of `m`, which carries normals; a
// singular matrix carries them as it is (without its translation).
D3DMATRIX NormalMatrix(const D3DMATRIX& m);

// Row-vector matrix product a × b.
D3DMATRIX MultiplyMatrices(const D3DMATRIX& a, const D3DMATRIX& b);

}  // namespace ks::d3d9
