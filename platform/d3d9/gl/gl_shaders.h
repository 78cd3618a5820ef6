// GLSL programs that emulate Direct3D 9's fixed-function pipeline, one per
// combination of the features a draw needs (ShaderKey), compiled on first use.
//
// Vertex stage (hardware vertex processing): vertex blending with 1–4 matrices,
// plain or indexed by the four UBYTE4 indices of the vertex, world × view
// matrices and their normal matrices from the `Palette` uniform block, the
// projection, and per-vertex lighting in view space with up to eight lights
// (directional, point, spot), material colour sources, global ambient and
// specular highlights — the same formulas as the CPU pipeline of the front end.
// With software vertex processing the vertex stage only places the clip-space
// vertices the front end made.
//
// Both vertex stages end by mapping Direct3D clip space onto OpenGL's: x moves
// by half a pixel (Direct3D samples pixel centres at integer coordinates), y is
// negated so that row 0 of the framebuffer is the top row of the back buffer,
// and z in [0, w] becomes [-w, w].
//
// Fragment stage: texture stage 0 (colour and alpha operations and arguments),
// specular add, alpha test, anisotropic filtering done in the shader as taps
// along the long axis of the pixel's footprint, and ordered dithering of the
// written colour into 16-bit back buffers (D3DRS_DITHERENABLE), which are then
// held at their own precision.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "gl_api.h"

namespace ks::d3d9::gl {

// Vertex attribute slots shared by the programs and the vertex setup.
enum AttributeSlot : GLuint {
  kPositionSlot = 0,  // hardware: xyz; software: clip xyzw
  kWeightsSlot = 1,
  kIndicesSlot = 2,
  kNormalSlot = 3,
  kDiffuseSlot = 4,
  kSpecularSlot = 5,
  kTexcoordSlot = 6,
};

constexpr GLuint kPaletteBinding = 0;

struct ShaderKey {
  bool software = false;  // vertices come transformed and lit
  int matrix_count = 1;   // 1–4 blend matrices (hardware)
  bool indexed = false;   // matrices picked by the vertex's indices
  bool lighting = false;
  bool flat = false;      // colours of a primitive's first vertex
  bool textured = false;
  bool plain_modulate = false;  // texture × diffuse, texture alpha
  bool alpha_test = false;
  bool anisotropic = false;
  // Vertex layout and lighting state, fixed per program so that the shader
  // compiler removes what a draw does not use.
  int weights_available = 0;  // blend weights the vertex carries (0–4)
  bool indices_swapped = false;  // blend indices in D3DCOLOR byte order
  bool has_diffuse = false;
  bool has_specular = false;
  bool color_vertex = false;
  int sources[4] = {};  // diffuse, ambient, specular, emissive: D3DMATERIALCOLORSOURCE
  bool normalize = false;
  bool local_viewer = false;
  bool specular_enable = false;
  int light_count = 0;
  int light_types[8] = {};  // D3DLIGHTTYPE of each enabled light
  // Ordered dithering of the written colour into a back buffer of fewer than 8
  // bits per channel, quantised to the format's precision.
  bool dither = false;
  // Under alpha blending the colour is left to the blend and the pixels written
  // are marked in colour attachment 1 instead, for the dithering pass.
  bool touch_mask = false;

  std::uint64_t Bits() const;
};

// Uniform locations of one program (-1 where the program has none).
struct ShaderProgram {
  GLuint program = 0;
  GLint projection = -1;
  GLint pixel_offset = -1;
  GLint material = -1;
  GLint power = -1;
  GLint global_ambient = -1;
  GLint light_diffuse = -1;
  GLint light_specular = -1;
  GLint light_ambient = -1;
  GLint light_ambient_total = -1;
  GLint light_position = -1;
  GLint light_to = -1;
  GLint light_axis = -1;
  GLint light_params = -1;
  GLint texture = -1;
  GLint add_specular = -1;
  GLint color_stage = -1;
  GLint alpha_stage = -1;
  GLint texture_factor = -1;
  GLint alpha_func = -1;
  GLint alpha_ref = -1;
  GLint max_anisotropy = -1;
  GLint texture_size = -1;
  GLint lod_bias = -1;
  GLint dither = -1;
};

// The program that dithers, after a blended draw, the pixels it marked: a
// triangle over the viewport (drawn as three vertices without attributes)
// reading the blended colours from texture unit 1 and the marks from unit 2,
// with `u_dither` as the draws' programs have it. 0 when it does not compile.
GLuint CompileDitherPass(std::string* error);

class ShaderCache {
 public:
  explicit ShaderCache(int palette_size) : palette_size_(palette_size) {}
  // Deletes the programs: the context they belong to must be current.
  ~ShaderCache();
  // The program for `key`, or null when it does not compile (`error` says why).
  const ShaderProgram* Get(const ShaderKey& key);
  const std::string& error() const { return error_; }
  // Forgets every program without deleting it (its context is gone).
  void Abandon() { programs_.clear(); }

 private:
  int palette_size_;
  std::unordered_map<std::uint64_t, std::unique_ptr<ShaderProgram>> programs_;
  std::string error_;
};

}  // namespace ks::d3d9::gl
