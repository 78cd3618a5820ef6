// The OpenGL backend of the HAL device (OpenGL 3.3 core through EGL; Mesa's
// llvmpipe on machines without a GPU).
//
// What it implements of the fixed-function pipeline, as the DrawRecords of the
// front end describe it:
//   [x] hardware vertex processing in shaders: world, view, projection; vertex
//       blending with 0–3 weights (1–4 matrices) and indexed blending with UBYTE4
//       or D3DCOLOR indices into a palette of up to 256 world matrices
//   [x] lighting per vertex: directional, point and spot lights (up to 8),
//       material and vertex colour sources, global ambient, specular with a
//       local or infinite viewer, D3DRS_NORMALIZENORMALS
//   [x] software vertex processing: the front end's transformed, lit vertices
//   [x] Gouraud and flat shading (flat takes a primitive's first vertex)
//   [x] texture stage 0: the colour and alpha operations of the software device
//       (select, modulate 1/2/4×, add, add signed, subtract, blend by diffuse or
//       texture alpha) on texture, diffuse/current, specular and texture factor
//       arguments with complement and alpha replicate; specular added after it
//   [x] sampler 0: point/linear minification and magnification, none/point/linear
//       mip filter, anisotropic minification (taps in the shader, up to 16),
//       wrap/mirror/clamp/border/mirror-once addressing, max mip level, LOD bias
//   [x] depth test with every D3DCMP function, depth writes, viewport depth range
//   [x] culling (none, clockwise, counter-clockwise), solid, wireframe and point fill
//   [x] alpha test, alpha blending (the blend factors without blend factor
//       colours), colour write mask, scissor test
//   [x] point, line and triangle lists (the front end expands strips and fans);
//       line lists and wireframe triangles are stepped on the CPU the way
//       Direct3D draws lines and drawn as one-pixel points (gl_lines.h)
//   [x] ordered dithering (D3DRS_DITHERENABLE) into 16-bit back buffers, the
//       software device's 4 x 4 pattern and rounding, the colour then held at
//       the format's precision: in the fragment shader, or for alpha-blended
//       draws by a pass after the draw over the pixels it marked (the blended
//       colour is the one dithered; triangles of one draw that overlap blend
//       over each other before it is dithered, not after). Multisampled back
//       buffers dither the colour before the blend.
//   [x] Clear of colour and depth in rectangles
//   [x] multisampled back buffers with exactly the sample counts the driver
//       resolves (4 on llvmpipe; D3DMULTISAMPLE_NONMASKABLE's quality levels are
//       those counts)
//   [x] Present into an X11 window through an EGL window surface, or by reading
//       the frame back and handing it to the window bridge; ReadBack for tests
//   [ ] fog, stencil, texture stages above 0, texture transforms, clip planes,
//       point sprites (the system uses none of them)
//
// Vertex and index buffers drawn a second time with the same content (their
// id and version, see BufferView) are kept as OpenGL buffers and drawn with
// their own indices and base vertex; other draws upload their vertex range and
// resolved indices. Textures are kept the same way, by id and version.
//
// The back buffer is an 8-bit RGBA framebuffer object whatever the format asked
// for; 16-bit formats are reduced to their precision where the frame is read or
// shown, exactly as the software device does (dithered draws already write
// colours of that precision). Textures arrive decoded to 32-bit
// texels (the front end decodes every format), so the device samples every
// texture format the software device samples.
//
// Direct3D's conventions are kept in the shaders (gl_shaders.h): pixel centres
// on integer coordinates, row 0 of the framebuffer at the top, depth 0..1.
#pragma once

#include <memory>

#include "backend.h"

namespace ks::d3d9::gl {

// What the OpenGL implementation offers, found once per process.
struct GlLimits {
  int max_texture_size = 0;
  int max_renderbuffer_size = 0;
  int palette_size = 0;  // world matrices an indexed draw can use
  bool mirror_clamp_to_edge = false;
  std::vector<int> sample_counts;  // multisample counts above 1 that colour and depth buffers resolve
  std::vector<D3DFORMAT> depth_formats;
};

}  // namespace ks::d3d9::gl
