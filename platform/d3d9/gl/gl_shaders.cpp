/*
 * Turns a shader key into a linked OpenGL program by joining fixed GLSL bodies behind a generated
 * block of #defines, and remembers the result under the key's packed bits. On a miss, Get builds
 * the header, adds the colour and texture declarations that link the two stages, compiles and
 * links, then looks up the uniform locations. A failed build is stored too, with program 0, so the
 * same key is not compiled again on later draws. The dithering function is one piece of text
 * shared by the draw programs and the separate dithering pass. The OpenGL calls need a current
 * context.
 */
#include "gl_shaders.h"

#include <vector>

namespace ks::d3d9::gl {
namespace {

// Direct3D clip space to OpenGL's (see the header).
constexpr const char* kToGl = R"(
uniform vec2 u_pixel_offset;  // 1 / viewport width, 1 / viewport height
vec4 ToGl(vec4 c) {
  return vec4(c.x + c.w * u_pixel_offset.x, -c.y + c.w * u_pixel_offset.y, 2.0 * c.z - c.w, c.w);
}
)";

// The locations are those of AttributeSlot, so position, diffuse, specular and texture coordinates
// arrive at 0, 4, 5 and 6. Specular is read as three components here, while the hardware stage
// reads four because lighting can use it as a material colour with alpha.
constexpr const char* kSoftwareVertex = R"(
layout(location = 0) in vec4 a_clip;
layout(location = 4) in vec4 a_diffuse;
layout(location = 5) in vec3 a_specular;
layout(location = 6) in vec2 a_tex;
void main() {
  gl_Position = ToGl(a_clip);
  v_diffuse = a_diffuse;
  v_specular = a_specular;
  v_tex = a_tex;
}
)";

// The CPU pipeline's formulas, step for step.
constexpr const char* kHardwareVertex = R"(
layout(location = 0) in vec3 a_position;
layout(location = 1) in vec4 a_weights;
layout(location = 2) in uvec4 a_indices;
layout(location = 3) in vec3 a_normal;
layout(location = 4) in vec4 a_diffuse;
layout(location = 5) in vec4 a_specular;
layout(location = 6) in vec2 a_tex;

layout(std140) uniform Palette {
  mat4 u_world_view[PALETTE];
  mat4 u_normal_matrix[PALETTE];
};
uniform mat4 u_projection;

#if LIGHTING
uniform vec4 u_material[4]; // diffuse, ambient, specular, emissive
uniform float u_power;
uniform vec3 u_global_ambient;
uniform vec3 u_light_diffuse[8];
uniform vec3 u_light_specular[8];
uniform vec3 u_light_ambient[8];
uniform vec3 u_light_ambient_total;
uniform vec3 u_light_position[8];  // view space
uniform vec3 u_light_to[8];        // view space, towards a directional light
uniform vec3 u_light_axis[8];      // view space, spot direction
uniform vec4 u_light_params[16];   // range, falloff, att0, att1 | att2, cos half theta, cos half phi

vec3 SafeNormalize(vec3 v) {
  float length_sq = dot(v, v);
  return length_sq > 0.0 ? v * (1.0 / sqrt(length_sq)) : v;
}

// Material colour sources: 0 material, 1 vertex colour 1, 2 vertex colour 2.
// One light's share, as the CPU pipeline computes it.
void AddLight(const int i, const int type, vec3 pv, vec3 normal, vec3 to_eye, inout vec3 diffuse_sum,
              inout vec3 specular_sum, inout vec3 ambient_sum) {
  vec3 to_light = u_light_to[i];
  float attenuation = 1.0;
  if (type != 3) {
    vec4 p = u_light_params[2 * i];
    vec4 q = u_light_params[2 * i + 1];
    vec3 offset = u_light_position[i] - pv;
    float distance = sqrt(dot(offset, offset));
    if (distance > p.x) {
      ambient_sum -= u_light_ambient[i];
      return;
    }
    to_light = distance > 0.0 ? offset * (1.0 / distance) : vec3(0.0);
    float denominator = p.z + p.w * distance + q.x * distance * distance;
    attenuation = denominator > 0.0 ? 1.0 / denominator : 1.0;
    if (type == 2) {
      float rho = -dot(to_light, u_light_axis[i]);
      if (rho <= q.z) {
        attenuation = 0.0;
      } else if (rho <= q.y) {
        float span = q.y - q.z;
        float t = span > 0.0 ? (rho - q.z) / span : 1.0;
        attenuation *= p.y == 1.0 ? t : (t > 0.0 ? pow(t, p.y) : 0.0);
      }
    }
  }
  float n_dot_l = dot(normal, to_light);
  if (n_dot_l <= 0.0) return;
  diffuse_sum += u_light_diffuse[i] * (n_dot_l * attenuation);
#if SPECULAR_ENABLE
  vec3 halfway = SafeNormalize(to_eye + to_light);
  float n_dot_h = dot(normal, halfway);
  if (n_dot_h > 0.0) {
    float s = (u_power > 0.0 ? pow(n_dot_h, u_power) : 1.0) * attenuation;
    specular_sum += u_light_specular[i] * s;
  }
#endif
}

vec4 Source(int source, vec4 material) {
#if COLOR_VERTEX
#if HAS_DIFFUSE
  if (source == 1) return a_diffuse;
#endif
#if HAS_SPECULAR
  if (source == 2) return a_specular;
#endif
#endif
  return material;
}
#endif

void main() {
  vec3 pv = vec3(0.0);
  vec3 nv = vec3(0.0);
#if INDEXED
#if INDICES_SWAPPED
  uvec4 idx = a_indices.zyxw;
#else
  uvec4 idx = a_indices;
#endif
#endif
#if MATRIX_COUNT == 1
#if INDEXED
  int m0 = min(int(idx.x), PALETTE - 1);
#else
  int m0 = 0;
#endif
  pv = (u_world_view[m0] * vec4(a_position, 1.0)).xyz;
  nv = mat3(u_normal_matrix[m0]) * a_normal;
#else
  float weight_sum = 0.0;
  for (int k = 0; k < MATRIX_COUNT; ++k) {
    float w;
    if (k < MATRIX_COUNT - 1) {
      w = k < WEIGHTS_AVAILABLE ? a_weights[k] : 0.0;
      weight_sum += w;
    } else {
      w = 1.0 - weight_sum;
    }
#if INDEXED
    int m = min(int(idx[k]), PALETTE - 1);
#else
    int m = k;
#endif
    pv += (u_world_view[m] * vec4(a_position, 1.0)).xyz * w;
    nv += (mat3(u_normal_matrix[m]) * a_normal) * w;
  }
#endif
  vec4 clip = u_projection * vec4(pv, 1.0);
  gl_Position = ToGl(clip);
  v_tex = a_tex;

#if LIGHTING
  vec4 md = Source(SOURCE_DIFFUSE, u_material[0]);
  vec4 ma = Source(SOURCE_AMBIENT, u_material[1]);
  vec4 ms = Source(SOURCE_SPECULAR, u_material[2]);
  vec4 me = Source(SOURCE_EMISSIVE, u_material[3]);
#if NORMALIZE
  vec3 normal = SafeNormalize(nv);
#else
  vec3 normal = nv;
#endif
#if LOCAL_VIEWER
  vec3 to_eye = SafeNormalize(-pv);
#else
  vec3 to_eye = vec3(0.0, 0.0, -1.0);
#endif
  vec3 diffuse_sum = vec3(0.0);
  vec3 specular_sum = vec3(0.0);
  vec3 ambient_sum = u_light_ambient_total;
  // One call per enabled light with its index and type as constants, so that
  // every uniform is read at a fixed place and each light keeps only the code of
  // its type.
  LIGHT_CALLS
  v_diffuse = vec4(clamp(me.rgb + ma.rgb * (u_global_ambient + ambient_sum) + md.rgb * diffuse_sum, 0.0, 1.0),
                   clamp(md.a, 0.0, 1.0));
#if SPECULAR_ENABLE
  v_specular = clamp(ms.rgb * specular_sum, 0.0, 1.0);
#else
  v_specular = vec3(0.0);
#endif
#else
#if HAS_DIFFUSE
  v_diffuse = a_diffuse;
#else
  v_diffuse = vec4(1.0);
#endif
#if HAS_SPECULAR
  v_specular = a_specular.rgb;
#else
  v_specular = vec3(0.0);
#endif
#endif
}
)";

// For a channel that loses 3 bits, a value of 100 under threshold 8 gains (8 << 3) >> 4 = 4,
// giving 104. That truncates to level 13 and expands to 104 | 3 = 107, while under threshold 0 it
// becomes 99. A drop of 0 leaves the channel unchanged. The drop must not exceed 4, or the shift 8
// - 2 * drop turns negative.
constexpr const char* kDither = R"(
// Ordered dithering into a back buffer of fewer than 8 bits per channel, as the
// software device does it: the colour is packed to 8 bits per channel (rounded),
// each channel gets the threshold of a 4 x 4 Bayer matrix at this pixel scaled
// to the bits the format drops, and is truncated to the format's precision and
// expanded back to 8 bits. gl_FragCoord counts rows from the top of the back
// buffer (the vertex stage turns y over), so the pattern lines up with the
// software device's. Alpha becomes what the format holds: opaque, or one bit;
// kept where a framebuffer blend follows.
uniform ivec4 u_dither;  // low bits red, green and blue lose; alpha: 0 opaque, 1 one bit, 2 kept
const int kBayer[16] = int[16](0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5);
vec4 Dither(vec4 color) {
  ivec2 p = ivec2(gl_FragCoord.xy);
  int t = kBayer[(p.y & 3) * 4 + (p.x & 3)];
  ivec4 c = ivec4(clamp(color, 0.0, 1.0) * 255.0 + 0.5);
  ivec3 drop = u_dither.xyz;
  ivec3 v = min(c.rgb + ((ivec3(t) << drop) >> 4), ivec3(255));
  ivec3 level = v >> drop;
  ivec3 rgb = (level << drop) | (level >> (ivec3(8) - 2 * drop));
  float alpha = u_dither.w == 2 ? color.a : u_dither.w == 1 ? (c.a >= 128 ? 1.0 : 0.0) : 1.0;
  return vec4(vec3(rgb) / 255.0, alpha);
}
)";

// Texture stage 0 as the software device computes it.
constexpr const char* kFragment = R"(
uniform sampler2D u_texture;
uniform bool u_add_specular;
uniform ivec3 u_color_stage;  // operation, argument 1, argument 2
uniform ivec3 u_alpha_stage;
uniform vec4 u_texture_factor;
uniform int u_alpha_func;
uniform float u_alpha_ref;
uniform float u_max_anisotropy;
uniform vec2 u_texture_size;  // of the most detailed level used
uniform float u_lod_bias;
layout(location = 0) out vec4 o_color;
#if TOUCH_MASK
// Marks the pixels the draw writes, for the dithering pass that follows it.
layout(location = 1) out vec4 o_touched;
#endif

#if ANISOTROPIC
// The texture coordinates' exact screen derivatives at this pixel, from the
// gradients of u/w, v/w and 1/w (gl_FragCoord.w): these are linear over the
// screen, so differences between neighbouring pixels are their exact gradients. The level of detail
// comes from the longer side of the footprint, reduced by the number of taps
// spread along it (at most the anisotropy limit). The sampler adds its own bias
// to the level given.
vec4 SampleAnisotropic(vec2 uv) {
  vec3 tex_q = vec3(uv, 1.0) * gl_FragCoord.w;
  vec3 gx = dFdx(tex_q);
  vec3 gy = dFdy(tex_q);
  float q = tex_q.z;
  vec2 dx = (gx.xy - uv * gx.z) / q;
  vec2 dy = (gy.xy - uv * gy.z) / q;
  vec2 ax = dx * u_texture_size;
  vec2 ay = dy * u_texture_size;
  float px2 = dot(ax, ax);
  float py2 = dot(ay, ay);
  float max2 = max(px2, py2);
  float lod = max2 > 1e-30 ? 0.5 * log2(max2) : -100.0;
  int taps = 1;
  if (u_max_anisotropy > 1.0 && max2 > 0.0) {
    float min2 = max(min(px2, py2), 1e-20);
    taps = clamp(int(ceil(sqrt(max2 / min2))), 1, int(u_max_anisotropy));
    lod -= log2(float(taps));
  }
  if (taps == 1 || lod + u_lod_bias <= 0.0) return textureLod(u_texture, uv, lod);
  vec2 axis = px2 >= py2 ? dx : dy;
  vec4 sum = vec4(0.0);
  for (int i = 0; i < taps; ++i) {
    float t = (float(i) + 0.5) / float(taps) - 0.5;
    sum += textureLod(u_texture, uv + axis * t, lod);
  }
  return sum / float(taps);
}
#endif

// Texture coordinates that fall exactly on a texel edge (a symmetric view of a
// repeating texture puts whole rows and columns there) come out of the software
// device's interpolation a hair below the edge and out of OpenGL's at or above
// it. Moving them by 1.5e-5 (a thousandth of a texel of a 64-texel texture)
// makes both devices pick the same texel there; elsewhere the shift is far below
// what filtering resolves.
const vec2 kEdgeNudge = vec2(1.5e-5);

vec4 Texel() {
#if !TEXTURED
  return vec4(1.0);
#elif ANISOTROPIC
  return SampleAnisotropic(v_tex);
#else
  return texture(u_texture, v_tex - kEdgeNudge);
#endif
}

vec4 Argument(int argument, vec4 texel, vec4 diffuse, vec3 specular) {
  vec4 value;
  int select = argument & 15;
  if (select == 2) {
    value = texel;
  } else if (select == 4) {
    value = vec4(specular, 0.0);
  } else if (select == 3) {
    value = u_texture_factor;
  } else {
    value = diffuse;
  }
  if ((argument & 16) != 0) value = vec4(1.0) - value;
  if ((argument & 32) != 0) value = vec4(value.a);
  return value;
}

vec4 Combine(int op, vec4 x1, vec4 x2, vec4 texel, vec4 diffuse) {
  if (op == 2) return x1;
  if (op == 3) return x2;
  if (op == 5) return clamp(x1 * x2 * 2.0, 0.0, 1.0);
  if (op == 6) return clamp(x1 * x2 * 4.0, 0.0, 1.0);
  if (op == 7) return clamp(x1 + x2, 0.0, 1.0);
  if (op == 8) return clamp(x1 + x2 - 0.5, 0.0, 1.0);
  if (op == 10) return clamp(x1 - x2, 0.0, 1.0);
  if (op == 12) return x1 * diffuse.a + x2 * (1.0 - diffuse.a);
  if (op == 13) return x1 * texel.a + x2 * (1.0 - texel.a);
  return x1 * x2;
}

bool Compare(int func, float value, float reference) {
  if (func == 1) return false;
  if (func == 2) return value < reference;
  if (func == 3) return value == reference;
  if (func == 4) return value <= reference;
  if (func == 5) return value > reference;
  if (func == 6) return value != reference;
  if (func == 7) return value >= reference;
  return true;
}

void main() {
  vec4 diffuse = v_diffuse;
  vec3 specular = u_add_specular ? v_specular : vec3(0.0);
  vec4 texel = Texel();
  vec4 color;
#if PLAIN_MODULATE
  color = vec4(clamp(texel.rgb * diffuse.rgb + specular, 0.0, 1.0), texel.a);
#else
  color = diffuse;
  if (u_color_stage.x != 1) {
    color.rgb = Combine(u_color_stage.x, Argument(u_color_stage.y, texel, diffuse, specular),
                        Argument(u_color_stage.z, texel, diffuse, specular), texel, diffuse).rgb;
    if (u_alpha_stage.x != 1) {
      color.a = Combine(u_alpha_stage.x, Argument(u_alpha_stage.y, texel, diffuse, specular),
                        Argument(u_alpha_stage.z, texel, diffuse, specular), texel, diffuse).a;
    }
  }
  if (u_add_specular) color.rgb = clamp(color.rgb + specular, 0.0, 1.0);
#endif
#if ALPHA_TEST
  if (!Compare(u_alpha_func, floor(clamp(color.a, 0.0, 1.0) * 255.0 + 0.5), u_alpha_ref)) discard;
#endif
#if DITHER && !TOUCH_MASK
  o_color = Dither(color);
#else
  o_color = color;
#endif
#if TOUCH_MASK
  o_touched = vec4(1.0);
#endif
}
)";

// Makes the text that both stages start with, so a feature switch has the same value in the vertex
// and the fragment shader. It has to come first in the source because GLSL accepts nothing but
// comments and white space before #version.
std::string Header(const ShaderKey& key, int palette_size) {
  std::string h = "#version 330 core\n";
  auto define = [&](const char* name, int value) {
    h += "#define ";
    h += name;
    h += " ";
    h += std::to_string(value);
    h += "\n";
  };
  // Plain blending uses at most four matrices; only indexed blending the whole palette.
  define("PALETTE", key.indexed ? palette_size : 4);
  // With n matrices the shader reads n - 1 weights and gives the last matrix what is left of 1:
  // weights 0.5 and 0.3 with three matrices leave 0.2. A count of 1 takes a separate path that
  // reads no weights.
  define("MATRIX_COUNT", key.matrix_count);
  // Indexed vertices clamp their index to PALETTE - 1, so an index that is too large uses the last
  // matrix instead of reading past the block. Otherwise matrix k is simply entry k.
  define("INDEXED", key.indexed ? 1 : 0);
  // Without lighting the vertex colours pass straight through, with white diffuse and black
  // specular standing in for colours the vertex lacks.
  define("LIGHTING", key.lighting ? 1 : 0);
  // When 0, the texel is opaque white, so multiplying by it leaves the other factor as it was.
  define("TEXTURED", key.textured ? 1 : 0);
  // This path bypasses both stage operations and takes alpha from the texel alone; the diffuse
  // alpha plays no part.
  define("PLAIN_MODULATE", key.plain_modulate ? 1 : 0);
  // Alpha is rounded to whole steps of 0 to 255 before the comparison, so 0.5 is tested as 128 and
  // u_alpha_ref has to be on that scale. The test comes before dithering and therefore sees the
  // alpha at full precision.
  define("ALPHA_TEST", key.alpha_test ? 1 : 0);
  // A footprint of 8 by 2 texels starts at level 3, needs ceil(8 / 2) = 4 taps and so drops by
  // log2(4) to level 1, provided the limit allows four taps. The taps lie at -0.375, -0.125, 0.125
  // and 0.375 of the long axis. TEXTURED must be set as well for this path to be reached.
  define("ANISOTROPIC", key.anisotropic ? 1 : 0);
  // Weights beyond this count are read as 0, and their share goes to the last matrix: four
  // matrices with the single weight 0.6 blend as 0.6, 0, 0, 0.4.
  define("WEIGHTS_AVAILABLE", key.weights_available);
  // Swaps the first and third index and keeps the other two, so bytes read as 2, 1, 0, 3 select
  // matrices 0, 1, 2, 3.
  define("INDICES_SWAPPED", key.indices_swapped ? 1 : 0);
  define("HAS_DIFFUSE", key.has_diffuse ? 1 : 0);
  define("HAS_SPECULAR", key.has_specular ? 1 : 0);
  // When 0, Source returns the material colour whatever the SOURCE_ values say. When 1, a source
  // naming a colour the vertex does not carry still falls back to the material.
  define("COLOR_VERTEX", key.color_vertex ? 1 : 0);
  // The order of sources matches u_material: entry 0 goes with the diffuse colour, 1 with ambient,
  // 2 with specular and 3 with emissive. Both have to change together.
  define("SOURCE_DIFFUSE", key.sources[0]);
  define("SOURCE_AMBIENT", key.sources[1]);
  define("SOURCE_SPECULAR", key.sources[2]);
  define("SOURCE_EMISSIVE", key.sources[3]);
  // When 0, the blended normal keeps its length, so any scale in the normal matrices changes the
  // brightness. When 1, a zero normal stays zero instead of being divided by its length.
  define("NORMALIZE", key.normalize ? 1 : 0);
  define("LOCAL_VIEWER", key.local_viewer ? 1 : 0);
  define("SPECULAR_ENABLE", key.specular_enable ? 1 : 0);
  define("LIGHT_COUNT", key.light_count);
  // Get adds the Dither function under the same condition, so the call in the fragment shader
  // finds it. Together with TOUCH_MASK the function is present but not called, because the blend
  // has to receive the unrounded colour.
  define("DITHER", key.dither ? 1 : 0);
  define("TOUCH_MASK", key.touch_mask ? 1 : 0);
  std::string calls;
  // Light i reads slot i of the light uniforms, so the enabled lights must be packed from slot 0
  // in the order of light_types. The array bounds light_count to 8. Types 3 and 1 give AddLight(0,
  // 3, ...) followed by AddLight(1, 1, ...).
  for (int i = 0; i < key.light_count; ++i) {
    calls += " AddLight(" + std::to_string(i) + ", " + std::to_string(key.light_types[i]) +
             ", pv, normal, to_eye, diffuse_sum, specular_sum, ambient_sum);";
  }
  // The calls stay on one line because a #define ends at the line break. With no lights the macro
  // is empty and vanishes from the shader's main.
  h += "#define LIGHT_CALLS" + calls + "\n";
  return h;
}

// Returns a shader the caller must delete, or 0 with the reason in error. On success error is left
// alone, so it can still hold an older message.
GLuint Compile(GLenum type, const std::string& source, std::string* error) {
  const GLuint shader = glCreateShader(type);
  const char* text = source.c_str();
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok != GL_TRUE) {
    // A longer compiler log is cut to fit this buffer.
    char log[2048] = {};
    glGetShaderInfoLog(shader, sizeof(log) - 1, nullptr, log);
    *error = std::string(type == GL_VERTEX_SHADER ? "vertex shader: " : "fragment shader: ") + log;
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

// The dithering pass: a triangle over the whole viewport that dithers the
// pixels a blended draw marked, from a copy of the blended colours.
constexpr const char* kDitherPassVertex = R"(
void main() {
  vec2 corner = vec2(float((gl_VertexID & 1) * 4 - 1), float((gl_VertexID & 2) * 2 - 1));
  gl_Position = vec4(corner, 0.0, 1.0);
}
)";

// texelFetch addresses whole pixels without filtering, so both textures have to line up with the
// framebuffer pixel for pixel. A mark of 0 leaves the pixel alone, which means the mark buffer
// must be cleared to 0 before the draw.
constexpr const char* kDitherPassFragment = R"(
uniform sampler2D u_blended;
uniform sampler2D u_touched;
layout(location = 0) out vec4 o_color;
void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  if (texelFetch(u_touched, p, 0).r == 0.0) discard;
  o_color = Dither(texelFetch(u_blended, p, 0));
}
)";

}  // namespace

// The caller owns the returned program. Its two samplers still point at unit 0 after linking, so
// the caller has to set them to their own units before drawing.
GLuint CompileDitherPass(std::string* error) {
  const std::string header = "#version 330 core\n";
  // Vertex numbers 0, 1 and 2 give the corners (-1, -1), (3, -1) and (-1, 3), a triangle that
  // contains the whole clip square.
  const GLuint vs = Compile(GL_VERTEX_SHADER, header + kDitherPassVertex, error);
  // Skipped when the vertex shader failed, so that error keeps the first message.
  const GLuint fs = vs != 0 ? Compile(GL_FRAGMENT_SHADER, header + kDither + kDitherPassFragment, error) : 0;
  GLuint program = 0;
  if (vs != 0 && fs != 0) {
    program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
      *error = "dither pass: link failed";
      glDeleteProgram(program);
      program = 0;
    }
  }
  // Deleting an attached shader only marks it; OpenGL frees it together with the program. This is
  // therefore right after a successful link as well as after a failure.
  if (vs != 0) glDeleteShader(vs);
  if (fs != 0) glDeleteShader(fs);
  return program;
}

// Packs the fields side by side from the lowest bit up. A new field that changes the shader text
// has to be added here too, or two different keys would share one program.
std::uint64_t ShaderKey::Bits() const {
  std::uint64_t bits = 0;
  int shift = 0;
  auto put = [&](std::uint64_t value, int width) {
    // The mask stops a value from spilling into its neighbour, but a value too wide for its field
    // loses its top bits: 8 in a 3-bit field is stored as 0 and would match the key for 0.
    bits |= (value & ((1ull << width) - 1)) << shift;
    shift += width;
  };
  // Three bits because the highest count, 4, is binary 100.
  put(static_cast<std::uint64_t>(matrix_count), 3);
  put(software, 1);
  put(indexed, 1);
  put(lighting, 1);
  put(flat, 1);
  put(textured, 1);
  put(plain_modulate, 1);
  put(alpha_test, 1);
  put(anisotropic, 1);
  put(static_cast<std::uint64_t>(weights_available), 3);
  put(indices_swapped, 1);
  put(has_diffuse, 1);
  put(has_specular, 1);
  put(color_vertex, 1);
  for (int source : sources) put(static_cast<std::uint64_t>(source), 2);
  put(normalize, 1);
  put(local_viewer, 1);
  put(specular_enable, 1);
  // Four bits because eight lights is binary 1000.
  put(static_cast<std::uint64_t>(light_count), 4);
  // The eight slots are packed whatever light_count is, so slots past the count should stay 0.
  // Left-over types there would compile the same program again under another key.
  for (int type : light_types) put(static_cast<std::uint64_t>(type), 2);
  put(dither, 1);
  put(touch_mask, 1);
  return bits;  // 3 + 8 + 3 + 4 + 8 + 3 + 4 + 16 + 2 = 51 bits
}

// Entries with program 0 are failed builds and own nothing. After Abandon the map is empty and
// this makes no OpenGL call.
ShaderCache::~ShaderCache() {
  for (const auto& [bits, program] : programs_) {
    if (program->program != 0) glDeleteProgram(program->program);
  }
}

// The returned pointer stays valid while the cache grows, because the map holds the programs
// through unique_ptr; it ends with Abandon or the cache itself. A first build leaves the new
// program in use and a hit does not, so the caller has to bind it either way.
const ShaderProgram* ShaderCache::Get(const ShaderKey& key) {
  const std::uint64_t bits = key.Bits();
  const auto found = programs_.find(bits);
  // A key that failed before gives null again at once. The error text is then that of the latest
  // failure, which may belong to another key.
  if (found != programs_.end()) return found->second->program != 0 ? found->second.get() : nullptr;

  const std::string header = Header(key, palette_size_);
  // Flat shading takes the colours of the first vertex (glProvokingVertex).
  const std::string qualifier = key.flat ? "flat " : "";
  // Names, types and the flat qualifier must agree with the fragment inputs below or the link
  // fails. Texture coordinates are interpolated even under flat shading.
  const std::string vertex_outputs = qualifier + "out vec4 v_diffuse;\n" + qualifier +
                                     "out vec3 v_specular;\nout vec2 v_tex;\n";
  const std::string fragment_inputs = qualifier + "in vec4 v_diffuse;\n" + qualifier +
                                      "in vec3 v_specular;\nin vec2 v_tex;\n";
  const std::string vertex_source =
      header + vertex_outputs + kToGl + (key.software ? kSoftwareVertex : kHardwareVertex);
  const std::string fragment_source = header + fragment_inputs + (key.dither ? kDither : "") + kFragment;

  // Created before compiling so that a failure also leaves an entry in the map.
  auto entry = std::make_unique<ShaderProgram>();
  const GLuint vs = Compile(GL_VERTEX_SHADER, vertex_source, &error_);
  const GLuint fs = vs != 0 ? Compile(GL_FRAGMENT_SHADER, fragment_source, &error_) : 0;
  if (vs != 0 && fs != 0) {
    const GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok == GL_TRUE) {
      entry->program = program;
    } else {
      char log[2048] = {};
      glGetProgramInfoLog(program, sizeof(log) - 1, nullptr, log);
      error_ = std::string("link: ") + log;
      glDeleteProgram(program);
    }
  }
  if (vs != 0) glDeleteShader(vs);
  if (fs != 0) glDeleteShader(fs);

  if (entry->program != 0) {
    const GLuint p = entry->program;
    auto at = [p](const char* name) { return glGetUniformLocation(p, name); };
    entry->projection = at("u_projection");
    // OpenGL's normalised range is 2 wide, so 1 / width is half a pixel: on a viewport 640 wide, 1
    // / 640 of that range.
    entry->pixel_offset = at("u_pixel_offset");
    entry->material = at("u_material");
    entry->power = at("u_power");
    entry->global_ambient = at("u_global_ambient");
    entry->light_diffuse = at("u_light_diffuse");
    entry->light_specular = at("u_light_specular");
    entry->light_ambient = at("u_light_ambient");
    // The shader starts from this sum and subtracts the ambient part of a light whose range the
    // vertex is outside, so it must equal the total of the packed lights' ambient colours.
    entry->light_ambient_total = at("u_light_ambient_total");
    entry->light_position = at("u_light_position");
    entry->light_to = at("u_light_to");
    entry->light_axis = at("u_light_axis");
    // Light i uses elements 2i and 2i + 1, so light 3 reads 6 and 7. For a spot with cosines 0.8
    // and 0.6, a vertex at 0.7 lies halfway through the cone's edge and gets half the light at
    // falloff 1.
    entry->light_params = at("u_light_params");
    entry->texture = at("u_texture");
    // When false, the specular colour is also zero where a stage argument selects it, not just in
    // the final add.
    entry->add_specular = at("u_add_specular");
    // In an argument the low four bits select the source, 16 inverts it and 32 spreads its alpha,
    // so 18 is the inverted texel. Colour operation 1 keeps the diffuse colour and skips the alpha
    // stage too.
    entry->color_stage = at("u_color_stage");
    entry->alpha_stage = at("u_alpha_stage");
    entry->texture_factor = at("u_texture_factor");
    entry->alpha_func = at("u_alpha_func");
    entry->alpha_ref = at("u_alpha_ref");
    entry->max_anisotropy = at("u_max_anisotropy");
    entry->texture_size = at("u_texture_size");
    entry->lod_bias = at("u_lod_bias");
    entry->dither = at("u_dither");
    // The software vertex stage has no Palette block and gets GL_INVALID_INDEX here.
    const GLuint block = glGetUniformBlockIndex(p, "Palette");
    if (block != GL_INVALID_INDEX) glUniformBlockBinding(p, block, kPaletteBinding);
    // glUniform1i writes to the program in use, so this one has to be bound first. The texture
    // unit then stays stored in the program.
    glUseProgram(p);
    if (entry->texture >= 0) glUniform1i(entry->texture, 0);
  }
  // Taken before the move below, which leaves entry empty while the object itself stays where it
  // is.
  const ShaderProgram* result = entry->program != 0 ? entry.get() : nullptr;
  programs_.emplace(bits, std::move(entry));
  return result;
}

}  // namespace ks::d3d9::gl
