// The OpenGL backend: probing the implementation once, the framebuffer that
// holds the back buffer, per-draw state, vertex and texture uploads, clears,
// readback and presentation. See gl_backend.h for the states it supports.
#include "gl_backend.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <map>
#include <new>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "formats.h"
#include "gl_api.h"
#include "gl_context.h"
#include "gl_lines.h"
#include "gl_shaders.h"
#include "vertex_pipeline.h"

namespace ks::d3d9 {
namespace gl {
namespace {

// Normal matrices beside world × view ones: two mat4 per palette entry.
constexpr int kBytesPerPaletteEntry = 2 * 64;
// Textures not drawn for this many presented frames give back their GL memory
// (the front end does not say when a texture is released).
constexpr std::uint64_t kTextureIdleFrames = 600;
// EvictTextures applies this limit to the texture map and to the buffer map separately. Going over
// it drops the entries not used in the frame just presented, so a single frame that needs more
// than 1024 still keeps them.
constexpr std::size_t kMaxCachedTextures = 1024;

// A core profile lists its extensions one at a time through glGetStringi and no longer offers them
// as one string, hence the loop.
bool HasGlExtension(const char* name) {
  GLint count = 0;
  glGetIntegerv(GL_NUM_EXTENSIONS, &count);
  for (GLint i = 0; i < count; ++i) {
    const auto* e = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
    if (e != nullptr && std::strcmp(e, name) == 0) return true;
  }
  return false;
}

// Returns 0 for a format without a mapping, which MakeFramebuffer takes as a request for no depth
// attachment.
GLenum DepthInternalFormat(D3DFORMAT format) {
  switch (format) {
    case D3DFMT_D16: return GL_DEPTH_COMPONENT16;
    case D3DFMT_D24X8: return GL_DEPTH_COMPONENT24;
    case D3DFMT_D32: return GL_DEPTH_COMPONENT32F;
    default: return 0;
  }
}

// Builds a framebuffer of colour and (optional) depth renderbuffers; false when
// the driver cannot complete it.
bool MakeFramebuffer(int width, int height, int samples, GLenum depth_format, GLuint* fbo, GLuint* color,
                     GLuint* depth) {
  // Empties the error queue first, so that the glGetError in the final check reports only what
  // this function caused.
  while (glGetError() != GL_NO_ERROR) {
  }
  glGenFramebuffers(1, fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
  glGenRenderbuffers(1, color);
  glBindRenderbuffer(GL_RENDERBUFFER, *color);
  if (samples > 1) {
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_RGBA8, width, height);
  } else {
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
  }
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, *color);
  *depth = 0;
  if (depth_format != 0) {
    glGenRenderbuffers(1, depth);
    glBindRenderbuffer(GL_RENDERBUFFER, *depth);
    if (samples > 1) {
      glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, depth_format, width, height);
    } else {
      glRenderbufferStorage(GL_RENDERBUFFER, depth_format, width, height);
    }
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, *depth);
  }
  // Storage that cannot be allocated shows up in glGetError, an unsupported combination in the
  // framebuffer status, so both are tested. On failure the names made so far stay in the output
  // parameters, and the caller has to pass them to DeleteFramebuffer.
  bool ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE && glGetError() == GL_NO_ERROR;
  if (ok && samples > 1) {
    // A driver may round a sample count up, for example from 3 to 4. Only an exact match is
    // accepted, because the count is later offered to the application by its number.
    GLint actual = 0;
    glBindRenderbuffer(GL_RENDERBUFFER, *color);
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_SAMPLES, &actual);
    ok = actual == samples;
  }
  return ok;
}

// Takes partly built sets as well, since a name of 0 is skipped. Setting the names to 0 makes a
// second call harmless and marks the framebuffer as absent for the methods that test fbo_ or
// depth_rb_.
void DeleteFramebuffer(GLuint* fbo, GLuint* color, GLuint* depth) {
  if (*fbo != 0) glDeleteFramebuffers(1, fbo);
  if (*color != 0) glDeleteRenderbuffers(1, color);
  if (*depth != 0) glDeleteRenderbuffers(1, depth);
  *fbo = *color = *depth = 0;
}

// Reads once what the implementation offers, on a context of the headless display.
struct ProbeResult {
  // Remains false when no context can be made, when the version is below 3.3, or when the last
  // check in Probe fails. The limits may then be empty or partly filled, so they are read only
  // after this flag.
  bool available = false;
  std::string renderer;
  std::string version;
  GlLimits limits;
};

// The lambda runs on the first call and its result is kept for the life of the process.
// ProbeGlBackend and CreateGlBackend both read it, so the limits that are advertised are the ones
// the backend is built with. The context is local to the lambda, and the test framebuffers are
// deleted before it goes.
const ProbeResult& Probe() {
  static const ProbeResult result = [] {
    ProbeResult r;
    std::unique_ptr<EglContext> context = EglContext::Create(nullptr);
    if (!context) return r;
    GLint major = 0;
    GLint minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    if (major < 3 || (major == 3 && minor < 3)) return r;
    const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    r.renderer = renderer != nullptr ? renderer : "OpenGL";
    r.version = version != nullptr ? version : "";
    GLint value = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &value);
    r.limits.max_texture_size = value;
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &value);
    r.limits.max_renderbuffer_size = value;
    glGetIntegerv(GL_MAX_UNIFORM_BLOCK_SIZE, &value);
    // An entry takes 128 bytes, so a block of 16384 bytes holds 128 entries. One of 65536 bytes
    // would hold 512 and is cut to 256.
    r.limits.palette_size = std::clamp(value / kBytesPerPaletteEntry, 0, 256);
    r.limits.mirror_clamp_to_edge = major > 4 || (major == 4 && minor >= 4) ||
                                    HasGlExtension("GL_ARB_texture_mirror_clamp_to_edge");
    for (D3DFORMAT format : {D3DFMT_D32, D3DFMT_D24X8, D3DFMT_D16}) {
      GLuint fbo = 0, color = 0, depth = 0;
      // A small trial framebuffer decides whether a depth format is offered, so Resize later
      // accepts only formats that have been completed once with this colour format.
      if (MakeFramebuffer(16, 16, 1, DepthInternalFormat(format), &fbo, &color, &depth)) {
        r.limits.depth_formats.push_back(format);
      }
      DeleteFramebuffer(&fbo, &color, &depth);
    }
    // Multisample counts are stated only where a framebuffer of exactly that many
    // samples, with every depth format, is complete and resolves.
    GLint max_samples = 0;
    glGetIntegerv(GL_MAX_SAMPLES, &max_samples);
    for (int samples = 2; samples <= std::min(16, max_samples); ++samples) {
      bool ok = true;
      for (D3DFORMAT format : r.limits.depth_formats) {
        GLuint fbo = 0, color = 0, depth = 0;
        // Once one depth format fails, the short circuit skips the remaining trials for this
        // count. Their names are still 0, so DeleteFramebuffer does nothing for them.
        ok = ok && MakeFramebuffer(16, 16, samples, DepthInternalFormat(format), &fbo, &color, &depth);
        DeleteFramebuffer(&fbo, &color, &depth);
      }
      if (ok) r.limits.sample_counts.push_back(samples);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // Draws without matrix indices use a block of four entries, so a smaller palette makes the
    // backend unusable.
    r.available = r.limits.palette_size >= 4 && !r.limits.depth_formats.empty() && glGetError() == GL_NO_ERROR;
    return r;
  }();
  return result;
}

// ---------------------------------------------------------------------------
// Conversions of Direct3D state values

GLenum CompareFunction(D3DCMPFUNC func) {
  switch (func) {
    case D3DCMP_NEVER: return GL_NEVER;
    case D3DCMP_LESS: return GL_LESS;
    case D3DCMP_EQUAL: return GL_EQUAL;
    case D3DCMP_LESSEQUAL: return GL_LEQUAL;
    case D3DCMP_GREATER: return GL_GREATER;
    case D3DCMP_NOTEQUAL: return GL_NOTEQUAL;
    case D3DCMP_GREATEREQUAL: return GL_GEQUAL;
    // D3DCMP_ALWAYS ends up here together with any value outside the enumeration, which then lets
    // every pixel pass.
    default: return GL_ALWAYS;
  }
}

GLenum BlendFactor(D3DBLEND factor) {
  switch (factor) {
    case D3DBLEND_ZERO: return GL_ZERO;
    case D3DBLEND_SRCCOLOR: return GL_SRC_COLOR;
    case D3DBLEND_INVSRCCOLOR: return GL_ONE_MINUS_SRC_COLOR;
    case D3DBLEND_SRCALPHA: return GL_SRC_ALPHA;
    case D3DBLEND_INVSRCALPHA: return GL_ONE_MINUS_SRC_ALPHA;
    case D3DBLEND_DESTALPHA: return GL_DST_ALPHA;
    case D3DBLEND_INVDESTALPHA: return GL_ONE_MINUS_DST_ALPHA;
    case D3DBLEND_DESTCOLOR: return GL_DST_COLOR;
    case D3DBLEND_INVDESTCOLOR: return GL_ONE_MINUS_DST_COLOR;
    // D3DBLEND_ONE and the factors without a case of their own are all treated as one.
    default: return GL_ONE;
  }
}

GLenum AddressMode(D3DTEXTUREADDRESS mode, bool mirror_clamp) {
  switch (mode) {
    case D3DTADDRESS_MIRROR: return GL_MIRRORED_REPEAT;
    case D3DTADDRESS_CLAMP: return GL_CLAMP_TO_EDGE;
    case D3DTADDRESS_BORDER: return GL_CLAMP_TO_BORDER;
    // The two modes agree for coordinates from 0 upward and differ only below 0, where the
    // mirrored image is lost to the edge texel. ProbeGlBackend withdraws the capability bit in the
    // same case.
    case D3DTADDRESS_MIRRORONCE: return mirror_clamp ? GL_MIRROR_CLAMP_TO_EDGE : GL_CLAMP_TO_EDGE;
    default: return GL_REPEAT;
  }
}

// Unpacks 0xAARRGGBB into red, green, blue and alpha between 0 and 1: 0xFF804000 gives about
// 0.502, 0.251, 0 and 1.
void ColorValue(D3DCOLOR c, float out[4]) {
  constexpr float k = 1.f / 255.f;
  out[0] = static_cast<float>((c >> 16) & 0xff) * k;
  out[1] = static_cast<float>((c >> 8) & 0xff) * k;
  out[2] = static_cast<float>(c & 0xff) * k;
  out[3] = static_cast<float>(c >> 24) * k;
}

// The low bits each colour channel of a back buffer format drops (what ordered
// dithering spreads); inactive at 8 bits per channel, where it changes nothing.
struct DitherBits {
  bool active = false;
  int drop_r = 0, drop_g = 0, drop_b = 0;
  int one_bit_alpha = 0;
};

// A channel drops 8 minus its own bits: R5G6B5 keeps 5, 6 and 5 bits and so drops 3, 2 and 3. The
// formats of 8 bits per channel take the default, which leaves dithering inactive.
DitherBits DitherBitsFor(D3DFORMAT format) {
  switch (format) {
    case D3DFMT_R5G6B5: return {true, 3, 2, 3, 0};
    case D3DFMT_X1R5G5B5: return {true, 3, 3, 3, 0};
    case D3DFMT_A1R5G5B5: return {true, 3, 3, 3, 1};
    default: return {};
  }
}

// Compares bits and not values, so 0 and -0 count as different. For UploadPalette that can cost a
// needless recomputation, but it cannot hide a real change.
bool SameMatrix(const D3DMATRIX& a, const D3DMATRIX& b) { return std::memcmp(&a, &b, sizeof(D3DMATRIX)) == 0; }

struct Vec3 {
  float x, y, z;
};

// Row vector times matrix, with the translation in the fourth row. The w component is neither
// computed nor divided by, so the matrix has to be affine, as a view matrix is.
Vec3 TransformPoint(const D3DVECTOR& p, const D3DMATRIX& m) {
  return {p.x * m._11 + p.y * m._21 + p.z * m._31 + m._41, p.x * m._12 + p.y * m._22 + p.z * m._32 + m._42,
          p.x * m._13 + p.y * m._23 + p.z * m._33 + m._43};
}

// Leaves the fourth row out, because a translation moves points but not directions.
Vec3 TransformDirection(const D3DVECTOR& d, const D3DMATRIX& m) {
  return {d.x * m._11 + d.y * m._21 + d.z * m._31, d.x * m._12 + d.y * m._22 + d.z * m._32,
          d.x * m._13 + d.y * m._23 + d.z * m._33};
}

Vec3 Normalize(Vec3 v) {
  const float length_sq = v.x * v.x + v.y * v.y + v.z * v.z;
  // A zero vector comes back unchanged instead of being divided by zero, so a light without a
  // direction keeps a zero axis.
  if (length_sq <= 0.f) return v;
  const float s = 1.f / std::sqrt(length_sq);
  return {v.x * s, v.y * s, v.z * s};
}

// ---------------------------------------------------------------------------
// The backend

using SamplerKey = std::tuple<int, int, int, int, int, D3DCOLOR, float>;

// A vertex or index buffer kept between draws (see BufferView in backend.h).
struct CachedBuffer {
  // Stays 0 while the entry has merely noted that some content was drawn. BindKeptBuffer creates
  // the buffer when that content comes back, so code that deletes entries tests for 0.
  GLuint name = 0;
  std::uint64_t version = 0;  // of the content in `name`
  std::size_t size = 0;
  bool filled = false;
  // The content a draw last read from user memory: a copy of the whole buffer
  // is kept only when a later draw reads the same content again, so buffers
  // rewritten for every draw (dynamic ones) are never copied whole.
  std::uint64_t seen_version = 0;
  // Needed beside seen_version, whose starting value of 0 could also be the version of real
  // content.
  bool seen = false;
  std::uint64_t last_use = 0;
};

struct CachedTexture {
  GLuint name = 0;
  std::uint64_t version = 0;
  // The GL_TEXTURE_BASE_LEVEL now set on the texture. -1 means a new entry or a fresh upload, and
  // makes BindTexture set the level again.
  int base_level = -1;
  std::uint64_t last_use = 0;
};

class GlBackend final : public Backend {
 public:
  // The shader cache gets the same palette size that UploadPalette uses to lay out its data; the
  // two have to agree.
  GlBackend(std::unique_ptr<EglContext> context, const GlLimits& limits)
      : context_(std::move(context)), limits_(limits), shaders_(limits.palette_size) {}
  ~GlBackend() override;

  bool Initialize();
  bool Resize(const BackBufferShape& shape) override;
  // Hardware draws are transformed here: by the shaders or, for lines and wireframes, by
  // ProcessVertices inside DrawLines.
  bool WantsTransformedVertices() const override { return false; }
  void Clear(const std::vector<RECT>& rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) override;
  void Draw(const DrawRecord& draw) override;
  bool ReadBack(std::vector<std::uint32_t>* pixels, int* width, int* height) override;
  bool Present(HWND window, const WindowBridge* bridge) override;

 private:
  // Shows the finished frame in the native window `xid` and swaps.
  bool BlitToWindow(unsigned long xid);
  // The last frame again, for the window system when the window is exposed.
  static void RepaintWindow(void* backend);
  // The framebuffer that holds the finished frame (the resolved one when the
  // back buffer is multisampled).
  GLuint FinishedFramebuffer();
  bool ReadPixels(std::vector<std::uint32_t>* pixels);
  void ApplyRaster(const RasterRecord& raster);
  // Line lists and wireframe triangles, stepped on the CPU and drawn as points.
  void DrawLines(const DrawRecord& draw);
  // The vertex attributes of hardware vertex processing: from the kept copy of
  // the draw's vertex buffer, bound to GL_ARRAY_BUFFER, when `vertices_kept`
  // (`raw_indices`: the draw uses the index buffer's own indices and base
  // vertex, so the attributes start at vertex 0 of the stream), else from the
  // draw's range uploaded.
  void SetupHardwareVertices(const DrawRecord& draw, bool has_tex, bool vertices_kept, bool raw_indices);
  // Binds the kept copy of `view` to `target`, made or refreshed when this
  // content has been drawn before; false when the draw is to upload its own
  // range (first sight of this content, or no buffer object).
  bool BindKeptBuffer(const BufferView& view, GLenum target);
  void SetupSoftwareVertices(const DrawRecord& draw);
  void SetVertexUniforms(const DrawRecord& draw, const ShaderProgram& program, int palette_size);
  void UploadPalette(const VertexStateRecord& state, int count, int palette_size);
  bool BindTexture(const StageRecord& stage, const ShaderProgram& program, bool anisotropic);
  GLuint SamplerFor(const SamplerRecord& sampler);
  void EvictTextures();
  // Blended draws into a dithered back buffer: the marks of the pixels written
  // (colour attachment 1 during the draw), and the pass that dithers them.
  bool BeginTouchMask(GLuint draw_program);
  void DitherTouched(const DitherBits& bits);

  std::unique_ptr<EglContext> context_;
  GlLimits limits_;
  ShaderCache shaders_;
  BackBufferShape shape_;
  int samples_ = 1;
  GLuint fbo_ = 0, color_rb_ = 0, depth_rb_ = 0;
  // The window this device presents into natively, registered for repaints.
  HWND repaint_window_ = nullptr;
  unsigned long repaint_xid_ = 0;
  GLuint resolve_fbo_ = 0, resolve_rb_ = 0, resolve_depth_ = 0;
  // True while resolve_fbo_ holds the same picture as fbo_. Code that writes to fbo_ has to clear
  // it, as Resize, Clear and Draw do, or a multisampled back buffer would be shown as it was
  // before the change.
  bool resolved_ = false;
  GLuint vao_ = 0;
  GLuint vertex_buffer_ = 0;
  GLuint index_buffer_ = 0;
  GLuint palette_buffer_ = 0;

  // The matrices behind the palette last uploaded, so that an unchanged palette
  // is neither recomputed nor sent again.
  std::vector<D3DMATRIX> palette_world_;
  std::vector<float> palette_data_;  // world × view matrices, then normal matrices
  D3DMATRIX palette_view_{};
  int palette_valid_ = 0;            // entries of palette_world_ that are current
  int palette_uploaded_size_ = 0;    // palette size of the data in the buffer; 0 = stale

  std::unordered_map<std::uint64_t, CachedTexture> textures_;
  std::unordered_map<std::uint64_t, CachedBuffer> buffers_;
  std::map<SamplerKey, GLuint> samplers_;
  // Counts the calls of Present that found a framebuffer. The last_use values of the caches are
  // taken from it.
  std::uint64_t frame_ = 0;
  // This vector and the two line vectors are members so that their memory is reused from one frame
  // or draw to the next.
  std::vector<std::uint32_t> pixels_;
  std::vector<TransformedVertex> line_vertices_;
  std::vector<TransformedVertex> line_points_;
  // Marks, the copy of the blended colours, their size, and the dithering pass.
  GLuint touched_tex_ = 0, blended_tex_ = 0;
  int touch_width_ = 0, touch_height_ = 0;
  // Stays 0 until the first blended draw into a dithered back buffer compiles the pass in
  // BeginTouchMask.
  GLuint dither_pass_ = 0;
  GLint dither_pass_uniform_ = -1;
  GLuint empty_vao_ = 0;
  bool dither_pass_failed_ = false;
};

GlBackend::~GlBackend() {
  if (repaint_window_ != nullptr) {
    const WindowBridge* bridge = GetWindowBridge();
    if (bridge != nullptr && bridge->set_native_repaint != nullptr) {
      bridge->set_native_repaint(repaint_window_, nullptr, nullptr);
    }
  }
  if (!context_->MakeCurrent()) {
    // Names of this context must not be deleted in whichever one is current.
    shaders_.Abandon();
    return;
  }
  for (const auto& [id, texture] : textures_) glDeleteTextures(1, &texture.name);
  for (const auto& [id, buffer] : buffers_) {
    if (buffer.name != 0) glDeleteBuffers(1, &buffer.name);
  }
  for (const auto& [key, sampler] : samplers_) glDeleteSamplers(1, &sampler);
  DeleteFramebuffer(&fbo_, &color_rb_, &depth_rb_);
  DeleteFramebuffer(&resolve_fbo_, &resolve_rb_, &resolve_depth_);
  const GLuint buffers[3] = {vertex_buffer_, index_buffer_, palette_buffer_};
  glDeleteBuffers(3, buffers);
  if (vao_ != 0) glDeleteVertexArrays(1, &vao_);
  if (empty_vao_ != 0) glDeleteVertexArrays(1, &empty_vao_);
  if (touched_tex_ != 0) glDeleteTextures(1, &touched_tex_);
  if (blended_tex_ != 0) glDeleteTextures(1, &blended_tex_);
  if (dither_pass_ != 0) glDeleteProgram(dither_pass_);
  // The shader cache deletes its programs next, while the context is still current.
}

bool GlBackend::Initialize() {
  if (!context_->MakeCurrent()) return false;
  glGenVertexArrays(1, &vao_);
  // Stays bound from here on, except for the moment of the dithering pass. The attribute arrays
  // and the index buffer binding of each draw are recorded in it, so they persist until a later
  // draw replaces them.
  glBindVertexArray(vao_);
  glGenBuffers(1, &vertex_buffer_);
  glGenBuffers(1, &index_buffer_);
  glGenBuffers(1, &palette_buffer_);
  glBindBuffer(GL_ARRAY_BUFFER, vertex_buffer_);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, index_buffer_);
  // The binding point refers to the buffer object and not to its present storage, so UploadPalette
  // can replace the contents without binding it here again.
  glBindBufferBase(GL_UNIFORM_BUFFER, kPaletteBinding, palette_buffer_);
  // Direct3D's flat shading takes the first vertex of a primitive.
  glProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
  glFrontFace(GL_CCW);
  // Clears and draws rely on the scissor to stay inside their rectangles. It is on all the time,
  // and only the full-frame blits switch it off briefly.
  glEnable(GL_SCISSOR_TEST);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  // Sized once for the largest palette, so UploadPalette can index any entry without checking.
  palette_world_.resize(static_cast<std::size_t>(limits_.palette_size));
  return glGetError() == GL_NO_ERROR;
}

bool GlBackend::Resize(const BackBufferShape& shape) {
  if (!context_->MakeCurrent()) return false;
  // The checks of size, samples and depth format all come before the old buffers are deleted. A
  // shape that is refused leaves the current back buffer usable; only a failure to build the new
  // one loses it.
  if (shape.width <= 0 || shape.height <= 0 || shape.width > limits_.max_renderbuffer_size ||
      shape.height > limits_.max_renderbuffer_size) {
    return false;
  }
  int samples = 1;
  if (shape.multisample == D3DMULTISAMPLE_NONMASKABLE) {
    // The quality level is an index into sample_counts, in the order ProbeGlBackend advertises:
    // with counts of 2, 4 and 8, quality 1 means 4 samples.
    if (shape.multisample_quality >= limits_.sample_counts.size()) return false;
    samples = limits_.sample_counts[shape.multisample_quality];
  } else if (shape.multisample >= D3DMULTISAMPLE_2_SAMPLES) {
    // From two samples upward, the value of the type is the sample count itself.
    samples = static_cast<int>(shape.multisample);
    if (std::find(limits_.sample_counts.begin(), limits_.sample_counts.end(), samples) ==
        limits_.sample_counts.end()) {
      return false;
    }
  }
  GLenum depth_format = 0;
  if (shape.depth_format != D3DFMT_UNKNOWN) {
    if (std::find(limits_.depth_formats.begin(), limits_.depth_formats.end(), shape.depth_format) ==
        limits_.depth_formats.end()) {
      return false;
    }
    depth_format = DepthInternalFormat(shape.depth_format);
  }
  // The old storage goes before the new is requested, so the two never have to fit in memory
  // together.
  DeleteFramebuffer(&fbo_, &color_rb_, &depth_rb_);
  DeleteFramebuffer(&resolve_fbo_, &resolve_rb_, &resolve_depth_);
  bool ok = MakeFramebuffer(shape.width, shape.height, samples, depth_format, &fbo_, &color_rb_, &depth_rb_);
  if (ok && samples > 1) {
    // Multisampled storage cannot be read with glReadPixels, so a single-sample framebuffer of the
    // same size receives the resolved colours. It needs no depth, because only colour is copied to
    // it.
    ok = MakeFramebuffer(shape.width, shape.height, 1, 0, &resolve_fbo_, &resolve_rb_, &resolve_depth_);
  }
  if (!ok) {
    DeleteFramebuffer(&fbo_, &color_rb_, &depth_rb_);
    DeleteFramebuffer(&resolve_fbo_, &resolve_rb_, &resolve_depth_);
    // With fbo_ at 0 and an empty shape, Clear, Draw, ReadBack and Present return early until a
    // later Resize succeeds.
    shape_ = BackBufferShape{};
    return false;
  }
  shape_ = shape;
  samples_ = samples;
  // A new back buffer starts opaque black with the depth buffer at its far end.
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  // glClear obeys the scissor rectangle and the write masks, which the last draw may have left
  // narrow or closed, so they are opened before the clear.
  glScissor(0, 0, shape.width, shape.height);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDepthMask(GL_TRUE);
  glClearColor(0.f, 0.f, 0.f, 1.f);
  glClearDepth(1.0);
  glClear(GL_COLOR_BUFFER_BIT | (depth_format != 0 ? GL_DEPTH_BUFFER_BIT : 0));
  resolved_ = false;
  return glGetError() == GL_NO_ERROR;
}

// The stencil value has no effect, because the framebuffers here carry no stencil attachment. An
// empty list of rectangles clears nothing, so clearing the whole buffer takes a rectangle that
// covers it.
void GlBackend::Clear(const std::vector<RECT>& rects, DWORD flags, D3DCOLOR color, float z, DWORD) {
  if (fbo_ == 0 || !context_->MakeCurrent()) return;
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  GLbitfield mask = 0;
  if (flags & D3DCLEAR_TARGET) {
    float c[4];
    ColorValue(color, c);
    glClearColor(c[0], c[1], c[2], c[3]);
    // The last draw may have closed some channels, and glClear would leave those unchanged.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    mask |= GL_COLOR_BUFFER_BIT;
  }
  // Asking for a depth clear without a depth buffer is ignored, while a colour clear requested in
  // the same call still happens.
  if ((flags & D3DCLEAR_ZBUFFER) && depth_rb_ != 0) {
    glClearDepth(z);
    glDepthMask(GL_TRUE);
    mask |= GL_DEPTH_BUFFER_BIT;
  }
  if (mask == 0) return;
  for (const RECT& r : rects) {
    // Row 0 of the framebuffer is the top row of the back buffer.
    glScissor(r.left, r.top, r.right - r.left, r.bottom - r.top);
    glClear(mask);
  }
  resolved_ = false;
}

// Sets viewport, scissor, culling, fill mode, depth, blending and colour mask anew for each draw,
// so whatever a clear, an earlier draw or the dithering pass left behind does not carry over. The
// scissor it sets also bounds the marks and the dithering pass of a blended draw.
void GlBackend::ApplyRaster(const RasterRecord& raster) {
  const D3DVIEWPORT9& vp = raster.viewport;
  glViewport(static_cast<GLint>(vp.X), static_cast<GLint>(vp.Y), static_cast<GLsizei>(vp.Width),
             static_cast<GLsizei>(vp.Height));
  glDepthRange(vp.MinZ, vp.MaxZ);
  // Pixels outside the viewport are never touched, as on the software device.
  int left = static_cast<int>(vp.X);
  int top = static_cast<int>(vp.Y);
  // A viewport may reach past the back buffer: X 600 and Width 300 in a buffer 800 wide give a
  // right edge of 800, and so a scissor 200 wide.
  int right = std::min(static_cast<int>(vp.X + vp.Width), shape_.width);
  int bottom = std::min(static_cast<int>(vp.Y + vp.Height), shape_.height);
  if (raster.scissor_enable) {
    left = std::max<int>(left, raster.scissor.left);
    top = std::max<int>(top, raster.scissor.top);
    right = std::min<int>(right, raster.scissor.right);
    bottom = std::min<int>(bottom, raster.scissor.bottom);
  }
  // Rectangles that do not meet would give a negative size, which glScissor rejects, keeping the
  // old rectangle in force. A size of 0 makes the draw touch nothing.
  glScissor(left, top, std::max(0, right - left), std::max(0, bottom - top));

  // y is negated on the way into OpenGL's clip space, which turns the winding
  // around: Direct3D's clockwise triangles are OpenGL's counter-clockwise ones.
  if (raster.cull_mode == D3DCULL_CCW || raster.cull_mode == D3DCULL_CW) {
    glEnable(GL_CULL_FACE);
    // Counter-clockwise triangles of Direct3D are therefore back faces, and D3DCULL_CCW removes
    // GL_BACK.
    glCullFace(raster.cull_mode == D3DCULL_CCW ? GL_BACK : GL_FRONT);
  } else {
    glDisable(GL_CULL_FACE);
  }
  glPolygonMode(GL_FRONT_AND_BACK, raster.fill_mode == D3DFILL_WIREFRAME ? GL_LINE
                                   : raster.fill_mode == D3DFILL_POINT   ? GL_POINT
                                                                         : GL_FILL);
  // Turning the depth test off also stops depth writes in OpenGL, so z_write needs no attention in
  // the other branch.
  if (raster.z_enable && depth_rb_ != 0) {
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(CompareFunction(raster.z_func));
    glDepthMask(raster.z_write ? GL_TRUE : GL_FALSE);
  } else {
    glDisable(GL_DEPTH_TEST);
  }
  // Switches blending for all draw buffers at once, which also undoes the setting that
  // BeginTouchMask made for buffer 1 alone.
  if (raster.alpha_blend) {
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(BlendFactor(raster.src_blend), BlendFactor(raster.dest_blend));
  } else {
    glDisable(GL_BLEND);
  }
  const DWORD m = raster.color_write_mask;
  glColorMask((m & D3DCOLORWRITEENABLE_RED) ? GL_TRUE : GL_FALSE, (m & D3DCOLORWRITEENABLE_GREEN) ? GL_TRUE : GL_FALSE,
              (m & D3DCOLORWRITEENABLE_BLUE) ? GL_TRUE : GL_FALSE, (m & D3DCOLORWRITEENABLE_ALPHA) ? GL_TRUE : GL_FALSE);
}

// Brings the first count entries up to date and sends a block of palette_size entries if anything
// changed. The cached products contain the view matrix, so a new view invalidates them all; under
// the same view only entries with a different world matrix are recomputed. The count may not
// exceed palette_size, nor palette_size the limit the arrays were sized for.
void GlBackend::UploadPalette(const VertexStateRecord& state, int count, int palette_size) {
  const bool view_changed = !SameMatrix(state.view, palette_view_);
  if (view_changed) {
    palette_view_ = state.view;
    palette_valid_ = 0;
  }
  // Two matrices of 16 floats for each entry: a palette of 4 takes 128 floats, or 512 bytes.
  const std::size_t floats = static_cast<std::size_t>(palette_size) * 32;
  // A block of another size has its normal matrices at another offset, so a change of size forces
  // an upload even when no matrix changed.
  bool changed = palette_uploaded_size_ != palette_size;
  if (palette_data_.size() < static_cast<std::size_t>(limits_.palette_size) * 32) {
    palette_data_.assign(static_cast<std::size_t>(limits_.palette_size) * 32, 0.f);
  }
  for (int i = 0; i < count; ++i) {
    const D3DMATRIX& world = state.world[i];
    if (i < palette_valid_ && SameMatrix(world, palette_world_[static_cast<std::size_t>(i)])) continue;
    palette_world_[static_cast<std::size_t>(i)] = world;
    const D3DMATRIX world_view = MultiplyMatrices(world, state.view);
    const D3DMATRIX normal = NormalMatrix(world_view);
    // Stored as the shader's Palette block of this size expects: all world ×
    // view matrices first, then all normal matrices.
    std::memcpy(&palette_data_[static_cast<std::size_t>(i) * 16], &world_view, 64);
    // In palette_data_ the normal matrices start after the largest palette, whatever size is sent.
    // With a limit of 256, entry 2 has its world × view matrix at float 32 and its normal matrix
    // at 4096 + 32 = 4128.
    std::memcpy(&palette_data_[static_cast<std::size_t>(limits_.palette_size) * 16 + static_cast<std::size_t>(i) * 16],
                &normal, 64);
    changed = true;
  }
  // Entries beyond count stay current while the view is the same, hence the maximum: after an
  // indexed draw refreshed 256 entries, a draw with 2 leaves all 256 valid.
  palette_valid_ = std::max(palette_valid_, count);
  if (!changed) return;
  // The block of a smaller palette keeps its normal matrices right after its
  // world × view ones.
  std::vector<float> block(floats);
  // Closes the gap between the two groups: for a palette of 4, the world × view matrices go to
  // floats 0 to 63 and the normal matrices to floats 64 to 127.
  std::memcpy(block.data(), palette_data_.data(), static_cast<std::size_t>(palette_size) * 64);
  std::memcpy(block.data() + static_cast<std::size_t>(palette_size) * 16,
              palette_data_.data() + static_cast<std::size_t>(limits_.palette_size) * 16,
              static_cast<std::size_t>(palette_size) * 64);
  glBindBuffer(GL_UNIFORM_BUFFER, palette_buffer_);
  // glBufferData gives the buffer new storage, so draws already queued go on reading the palette
  // they were issued with.
  glBufferData(GL_UNIFORM_BUFFER, static_cast<GLsizeiptr>(floats * sizeof(float)), block.data(), GL_STREAM_DRAW);
  palette_uploaded_size_ = palette_size;
}

// The glUniform calls act on the program in use, so Draw has to select p before calling this.
// Light positions and directions are brought into view space here, which matches the world × view
// matrices of the palette.
void GlBackend::SetVertexUniforms(const DrawRecord& draw, const ShaderProgram& p, int palette_size) {
  const VertexStateRecord& vs = draw.vertex_state;
  const VertexLayout& layout = draw.layout;
  // The value of vertex_blend is the number of weights stored, and the last weight is implied, so
  // D3DVBF_2WEIGHTS uses three matrices. Draw derives key.matrix_count by the same rule, and the
  // two have to stay alike.
  const int matrix_count = vs.vertex_blend >= D3DVBF_1WEIGHTS && vs.vertex_blend <= D3DVBF_3WEIGHTS
                               ? static_cast<int>(vs.vertex_blend) + 1
                               : 1;
  const bool indexed = vs.indexed_blend && layout.indices >= 0;
  // Vertex indices may name any entry of the palette, so an indexed draw refreshes the whole of
  // it; otherwise only the blended matrices matter.
  UploadPalette(vs, indexed ? palette_size : matrix_count, palette_size);
  // A row-major matrix for row vectors lies in memory just like a column-major one for column
  // vectors, so it is sent without transposing.
  glUniformMatrix4fv(p.projection, 1, GL_FALSE, &vs.projection._11);
  if (!vs.lighting) return;
  const D3DMATERIAL9& m = vs.material;
  const float material[16] = {m.Diffuse.r,  m.Diffuse.g,  m.Diffuse.b,  m.Diffuse.a,  m.Ambient.r,  m.Ambient.g,
                              m.Ambient.b,  m.Ambient.a,  m.Specular.r, m.Specular.g, m.Specular.b, m.Specular.a,
                              m.Emissive.r, m.Emissive.g, m.Emissive.b, m.Emissive.a};
  glUniform4fv(p.material, 4, material);
  glUniform1f(p.power, m.Power);
  float ambient[4];
  ColorValue(vs.ambient, ambient);
  glUniform3f(p.global_ambient, ambient[0], ambient[1], ambient[2]);
  const int count = std::clamp(vs.light_count, 0, 8);
  if (count == 0) {
    // The uniform keeps its value in the program from draw to draw, so without this reset the
    // ambient sum of earlier lights would remain.
    glUniform3f(p.light_ambient_total, 0.f, 0.f, 0.f);
    return;
  }
  // Room for 8 lights, the most that count allows: 3 floats each make 24, and the 8 parameters
  // each make 64.
  float diffuse[24], specular[24], light_ambient[24], position[24], to_light[24], axis[24], params[64];
  float total[3] = {0.f, 0.f, 0.f};
  for (int i = 0; i < count; ++i) {
    const D3DLIGHT9& l = vs.lights[i];
    const float d[3] = {l.Diffuse.r, l.Diffuse.g, l.Diffuse.b};
    const float s[3] = {l.Specular.r, l.Specular.g, l.Specular.b};
    const float a[3] = {l.Ambient.r, l.Ambient.g, l.Ambient.b};
    const Vec3 pos = TransformPoint(l.Position, vs.view);
    const Vec3 dir = Normalize(TransformDirection(l.Direction, vs.view));
    const float pp[3] = {pos.x, pos.y, pos.z};
    const float dd[3] = {dir.x, dir.y, dir.z};
    for (int c = 0; c < 3; ++c) {
      diffuse[3 * i + c] = d[c];
      specular[3 * i + c] = s[c];
      light_ambient[3 * i + c] = a[c];
      total[c] += a[c];
      position[3 * i + c] = pp[c];
      axis[3 * i + c] = dd[c];
      // The axis points the way the light travels, and to_light is its reverse, pointing from a
      // surface back to a directional light.
      to_light[3 * i + c] = -dd[c];
    }
    // Fills two vec4 for each light, which is why the upload below counts 2 * count vectors. Theta
    // and Phi are full cone angles, so their halves are what a spotlight test compares: a Phi of
    // 90 degrees is stored as cos 45° = 0.707.
    const float q[8] = {l.Range,        l.Falloff,
                        l.Attenuation0, l.Attenuation1,
                        l.Attenuation2, std::cos(l.Theta * 0.5f),
                        std::cos(l.Phi * 0.5f), 0.f};
    std::copy(q, q + 8, params + 8 * i);
  }
  glUniform3fv(p.light_diffuse, count, diffuse);
  glUniform3fv(p.light_specular, count, specular);
  glUniform3fv(p.light_ambient, count, light_ambient);
  glUniform3fv(p.light_ambient_total, 1, total);
  glUniform3fv(p.light_position, count, position);
  glUniform3fv(p.light_to, count, to_light);
  glUniform3fv(p.light_axis, count, axis);
  glUniform4fv(p.light_params, 2 * count, params);
}

bool GlBackend::BindKeptBuffer(const BufferView& view, GLenum target) {
  if (view.id == 0 || view.bytes == nullptr || view.size == 0) return false;
  CachedBuffer& entry = buffers_[view.id];
  entry.last_use = frame_;
  if (!entry.filled || entry.version != view.version || entry.size != view.size) {
    // Content is copied only at its second appearance. A first draw with version 7 records it and
    // returns false, a second one fills the buffer, and a third just binds it. When version 8
    // arrives, seen_version still says 7, so the draw uploads its own range and the count starts
    // over.
    if (!entry.seen || entry.seen_version != view.version) {
      entry.seen = true;
      entry.seen_version = view.version;
      return false;
    }
    if (entry.name == 0) glGenBuffers(1, &entry.name);
    glBindBuffer(target, entry.name);
    glBufferData(target, static_cast<GLsizeiptr>(view.size), view.bytes, GL_STATIC_DRAW);
    entry.version = view.version;
    entry.size = view.size;
    entry.filled = true;
    return true;
  }
  glBindBuffer(target, entry.name);
  return true;
}

// An attribute pointer records the buffer bound to GL_ARRAY_BUFFER at the moment it is set. The
// kept buffer has to be bound by the caller, or the draw's own range uploaded here, before the
// first attribute is described.
void GlBackend::SetupHardwareVertices(const DrawRecord& draw, bool has_tex, bool vertices_kept, bool raw_indices) {
  const VertexLayout& layout = draw.layout;
  std::size_t base = 0;
  if (vertices_kept) {
    // With an offset of 64, first_vertex 100 and a stride of 32, raw indices start at byte 64,
    // because the draw call adds the base vertex. Indices relative to the draw's range start at 64
    // + 3200 = 3264.
    base = draw.sources.stream_offset +
           (raw_indices ? 0 : static_cast<std::size_t>(draw.sources.first_vertex) * layout.stride);
  } else {
    // The uploaded range begins with the draw's first vertex, so base stays 0.
    glBindBuffer(GL_ARRAY_BUFFER, vertex_buffer_);
    glBufferData(GL_ARRAY_BUFFER,
                 static_cast<GLsizeiptr>(static_cast<std::size_t>(draw.num_vertices) * layout.stride), draw.vertices,
                 GL_STREAM_DRAW);
  }
  const GLsizei stride = static_cast<GLsizei>(layout.stride);
  auto offset = [base](int bytes) {
    return reinterpret_cast<const void*>(static_cast<std::uintptr_t>(base + static_cast<std::size_t>(bytes)));
  };
  // Describes a float element, or gives the shader a constant when the layout lacks it. Both
  // branches set the array state explicitly, because vao_ still remembers which arrays the
  // previous layout had enabled.
  auto floats = [&](GLuint slot, int at, int size, float c0, float c1, float c2, float c3) {
    if (at >= 0 && size > 0) {
      glEnableVertexAttribArray(slot);
      glVertexAttribPointer(slot, size, GL_FLOAT, GL_FALSE, stride, offset(at));
    } else {
      glDisableVertexAttribArray(slot);
      glVertexAttrib4f(slot, c0, c1, c2, c3);
    }
  };
  // Bytes are scaled to the range 0 to 1. Without the element, every channel reads the constant c:
  // the calls below pass 1 for diffuse, which is white, and 0 for specular.
  auto color = [&](GLuint slot, int at, float c) {
    if (at >= 0) {
      glEnableVertexAttribArray(slot);
      // D3DCOLOR bytes in memory are blue, green, red, alpha.
      glVertexAttribPointer(slot, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, stride, offset(at));
    } else {
      glDisableVertexAttribArray(slot);
      glVertexAttrib4f(slot, c, c, c, c);
    }
  };
  floats(kPositionSlot, layout.position, 3, 0.f, 0.f, 0.f, 1.f);
  floats(kWeightsSlot, layout.weights, std::min(layout.weight_count, 4), 0.f, 0.f, 0.f, 0.f);
  if (layout.indices >= 0) {
    glEnableVertexAttribArray(kIndicesSlot);
    // The integer form hands the bytes over unconverted. The plain attribute call would turn them
    // into floats, which an integer shader input cannot read.
    glVertexAttribIPointer(kIndicesSlot, 4, GL_UNSIGNED_BYTE, stride, offset(layout.indices));
  } else {
    glDisableVertexAttribArray(kIndicesSlot);
    glVertexAttribI4ui(kIndicesSlot, 0, 0, 0, 0);
  }
  floats(kNormalSlot, layout.normal, 3, 0.f, 0.f, 0.f, 0.f);
  color(kDiffuseSlot, layout.diffuse, 1.f);
  color(kSpecularSlot, layout.specular, 0.f);
  const UINT tci = draw.stage0.texcoord_index & 0xffff;
  // The texcoord arrays are indexed only when has_tex is true, since that test is what proved tci
  // to be within them.
  if (has_tex) {
    floats(kTexcoordSlot, layout.texcoord[tci], std::min(layout.texcoord_size[tci], 2), 0.f, 0.f, 0.f, 1.f);
  } else {
    floats(kTexcoordSlot, -1, 0, 0.f, 0.f, 0.f, 1.f);
  }
}

// The vertices have been transformed on the CPU, so the position is a clip-space vector of four
// components and no matrix or light uniforms are set for these draws.
void GlBackend::SetupSoftwareVertices(const DrawRecord& draw) {
  glBindBuffer(GL_ARRAY_BUFFER, vertex_buffer_);
  glBufferData(GL_ARRAY_BUFFER,
               static_cast<GLsizeiptr>(static_cast<std::size_t>(draw.num_vertices) * sizeof(TransformedVertex)),
               draw.transformed, GL_STREAM_DRAW);
  constexpr GLsizei stride = sizeof(TransformedVertex);
  auto attribute = [&](GLuint slot, int size, std::size_t at) {
    glEnableVertexAttribArray(slot);
    glVertexAttribPointer(slot, size, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<const void*>(static_cast<std::uintptr_t>(at)));
  };
  attribute(kPositionSlot, 4, offsetof(TransformedVertex, clip));
  attribute(kDiffuseSlot, 4, offsetof(TransformedVertex, diffuse));
  attribute(kSpecularSlot, 3, offsetof(TransformedVertex, specular));
  attribute(kTexcoordSlot, 2, offsetof(TransformedVertex, tex));
  // A hardware draw may have left these arrays enabled in vao_, pointing into a buffer with
  // another layout.
  for (GLuint slot : {kWeightsSlot, kIndicesSlot, kNormalSlot}) glDisableVertexAttribArray(slot);
}

// Returns the sampler object for these settings, creating it on first use and keeping it until the
// backend is destroyed. The mip level limit and the anisotropy are not part of the key, because
// BindTexture applies them through the texture's base level and shader uniforms.
GLuint GlBackend::SamplerFor(const SamplerRecord& s) {
  const SamplerKey key{static_cast<int>(s.min_filter), static_cast<int>(s.mag_filter), static_cast<int>(s.mip_filter),
                       static_cast<int>(s.address_u), static_cast<int>(s.address_v), s.border_color, s.mip_lod_bias};
  const auto found = samplers_.find(key);
  if (found != samplers_.end()) return found->second;
  GLuint sampler = 0;
  glGenSamplers(1, &sampler);
  // Anisotropic filtering counts as linear here; the rest of it is left to the shader that Draw
  // selects with key.anisotropic.
  const bool min_linear = s.min_filter == D3DTEXF_LINEAR || s.min_filter == D3DTEXF_ANISOTROPIC;
  const bool mag_linear = s.mag_filter == D3DTEXF_LINEAR || s.mag_filter == D3DTEXF_ANISOTROPIC;
  GLenum min_filter;
  // Without a mip filter the minification filter has to be one that ignores mipmaps, so that only
  // the base level is sampled.
  if (s.mip_filter == D3DTEXF_NONE) {
    min_filter = min_linear ? GL_LINEAR : GL_NEAREST;
  } else if (s.mip_filter == D3DTEXF_POINT) {
    min_filter = min_linear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
  } else {
    min_filter = min_linear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
  }
  glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(min_filter));
  glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, mag_linear ? GL_LINEAR : GL_NEAREST);
  glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S,
                      static_cast<GLint>(AddressMode(s.address_u, limits_.mirror_clamp_to_edge)));
  glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T,
                      static_cast<GLint>(AddressMode(s.address_v, limits_.mirror_clamp_to_edge)));
  float border[4];
  ColorValue(s.border_color, border);
  glSamplerParameterfv(sampler, GL_TEXTURE_BORDER_COLOR, border);
  glSamplerParameterf(sampler, GL_TEXTURE_LOD_BIAS, std::isfinite(s.mip_lod_bias) ? s.mip_lod_bias : 0.f);
  samplers_.emplace(key, sampler);
  return sampler;
}

bool GlBackend::BindTexture(const StageRecord& stage, const ShaderProgram& program, bool anisotropic) {
  const TextureView& view = *stage.texture;
  if (view.level_count <= 0 || view.levels == nullptr) return false;
  CachedTexture& entry = textures_[view.id];
  if (entry.name == 0) glGenTextures(1, &entry.name);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, entry.name);
  // The test of base_level makes a new entry upload even when view.version is 0, the value that
  // entry.version starts with.
  if (entry.version != view.version || entry.base_level < 0) {
    for (int level = 0; level < view.level_count; ++level) {
      const TextureLevelView& l = view.levels[level];
      // 0xAARRGGBB words are blue, green, red, alpha bytes on this machine.
      glTexImage2D(GL_TEXTURE_2D, level, GL_RGBA8, l.width, l.height, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                   l.texels);
    }
    // OpenGL otherwise expects levels all the way down to 1 × 1 and treats a shorter chain as
    // incomplete when a mipmap filter is used.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, view.level_count - 1);
    entry.version = view.version;
    entry.base_level = -1;
  }
  // The sampler's max_mip_level is the index of the largest image it may use, so it becomes the
  // base level. With 8 levels, 2 stays 2, while 1000 is cut to 64 and then to 7. The first cut
  // keeps a huge DWORD from turning negative in the cast.
  const int base = std::min(static_cast<int>(std::min<DWORD>(stage.sampler.max_mip_level, 64)), view.level_count - 1);
  if (entry.base_level != base) {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, base);
    entry.base_level = base;
  }
  entry.last_use = frame_;
  glBindSampler(0, SamplerFor(stage.sampler));
  if (anisotropic) {
    glUniform1f(program.max_anisotropy, static_cast<float>(std::min<DWORD>(stage.sampler.max_anisotropy, 16)));
    // The size is that of the base level, the largest image the sampler can reach, and not of
    // level 0.
    glUniform2f(program.texture_size, static_cast<float>(view.levels[base].width),
                static_cast<float>(view.levels[base].height));
    glUniform1f(program.lod_bias, std::isfinite(stage.sampler.mip_lod_bias) ? stage.sampler.mip_lod_bias : 0.f);
  }
  return true;
}

// Replaces the lines by the points that RasterizeLines steps, then passes them back to Draw as a
// point list. Draw sends only line lists and wireframe triangle lists here, so the recursion ends
// after one round.
void GlBackend::DrawLines(const DrawRecord& draw) {
  const TransformedVertex* vertices = draw.transformed;
  try {
    if (draw.vertex_processing == VertexProcessing::kHardware) {
      // RasterizeLines needs transformed vertices, which a hardware draw does not bring along, so
      // they are computed on the CPU first.
      line_vertices_.resize(draw.num_vertices);
      ProcessVertices(draw.vertices, draw.num_vertices, draw.layout, draw.vertex_state, draw.raster.viewport,
                      draw.stage0.texcoord_index, line_vertices_.data());
      vertices = line_vertices_.data();
    }
    const D3DVIEWPORT9& vp = draw.raster.viewport;
    RECT clip = {static_cast<LONG>(vp.X), static_cast<LONG>(vp.Y),
                 std::min<LONG>(static_cast<LONG>(vp.X + vp.Width), shape_.width),
                 std::min<LONG>(static_cast<LONG>(vp.Y + vp.Height), shape_.height)};
    if (draw.raster.scissor_enable) {
      clip.left = std::max(clip.left, draw.raster.scissor.left);
      clip.top = std::max(clip.top, draw.raster.scissor.top);
      clip.right = std::min(clip.right, draw.raster.scissor.right);
      clip.bottom = std::min(clip.bottom, draw.raster.scissor.bottom);
    }
    // The clip rectangle is built by the same rule as the scissor in ApplyRaster. When it is empty
    // no pixel could be written, and the stepping is spared.
    if (clip.left >= clip.right || clip.top >= clip.bottom) return;
    line_points_.clear();
    RasterizeLines(draw, vertices, shape_.width, shape_.height, clip, &line_points_);
    if (line_points_.empty()) return;
    // Starting from a copy keeps the texture stage, depth, blending, alpha test and dithering
    // settings, so they apply to the points as they would to the lines.
    DrawRecord points = draw;
    points.primitive = D3DPT_POINTLIST;
    points.primitive_count = static_cast<UINT>(line_points_.size());
    points.indices = nullptr;
    points.index_count = 0;
    points.num_vertices = static_cast<UINT>(line_points_.size());
    points.vertex_processing = VertexProcessing::kSoftware;
    points.transformed = line_points_.data();
    points.vertices = nullptr;
    // The viewport becomes the whole back buffer with the full depth range. The draw's own
    // viewport survives only in clip, which is used as the scissor below.
    points.raster.viewport = {0, 0, static_cast<DWORD>(shape_.width), static_cast<DWORD>(shape_.height), 0.f, 1.f};
    points.raster.fill_mode = D3DFILL_SOLID;
    points.raster.cull_mode = D3DCULL_NONE;
    points.raster.shade_mode = D3DSHADE_GOURAUD;  // flat colours are already in the points
    points.raster.scissor_enable = true;
    points.raster.scissor = clip;
    Draw(points);
  } catch (const std::bad_alloc&) {
    // Nothing is drawn when the points do not fit in memory.
  }
}

// Checks the draw, diverts lines, then builds a shader key from the state and fetches the program
// for it. With the program in use it applies raster state, vertices, texture and uniforms in turn,
// issues the draw call, and dithers the marked pixels if the draw was blended. A draw that cannot
// be carried out is dropped without a report, for example when its program is not available.
void GlBackend::Draw(const DrawRecord& draw) {
  if (fbo_ == 0 || draw.num_vertices == 0 || !context_->MakeCurrent()) return;
  const bool software = draw.vertex_processing == VertexProcessing::kSoftware;
  // The two kinds of draw bring their vertices in different arrays, so only the one that will be
  // read has to be present.
  if (software ? draw.transformed == nullptr : draw.vertices == nullptr) return;
  if (draw.primitive == D3DPT_LINELIST ||
      (draw.primitive == D3DPT_TRIANGLELIST && draw.raster.fill_mode == D3DFILL_WIREFRAME)) {
    DrawLines(draw);
    return;
  }
  GLenum mode;
  UINT per_primitive;
  switch (draw.primitive) {
    case D3DPT_TRIANGLELIST: mode = GL_TRIANGLES; per_primitive = 3; break;
    case D3DPT_LINELIST: mode = GL_LINES; per_primitive = 2; break;
    case D3DPT_POINTLIST: mode = GL_POINTS; per_primitive = 1; break;
    default: return;
  }
  const std::uint64_t wanted = static_cast<std::uint64_t>(draw.primitive_count) * per_primitive;
  const std::uint64_t listed = draw.indices != nullptr ? draw.index_count : draw.num_vertices;
  // Limits the count to what the draw supplies and cuts it to whole primitives: 3 triangles ask
  // for 9 indices, and if only 8 are listed, 8 / 3 * 3 = 6 are drawn. The product above is formed
  // in 64 bits so that it cannot wrap.
  const GLsizei count = static_cast<GLsizei>(std::min(wanted, listed) / per_primitive * per_primitive);
  if (count == 0) return;

  const StageRecord& stage = draw.stage0;
  const VertexStateRecord& vs = draw.vertex_state;
  const UINT tci = stage.texcoord_index & 0xffff;
  // The coordinate index can be as large as 65535, so the comparison with 8 has to come before the
  // array is read.
  const bool has_tex =
      tci < 8 && static_cast<int>(tci) < draw.layout.texcoord_count && draw.layout.texcoord[tci] >= 0;
  // Fields that do not matter for a draw keep their defaults, so draws that can share a program
  // also produce the same key. Lighting details, for instance, are filled in only when lighting is
  // on.
  ShaderKey key;
  key.software = software;
  if (!software) {
    key.matrix_count = vs.vertex_blend >= D3DVBF_1WEIGHTS && vs.vertex_blend <= D3DVBF_3WEIGHTS
                           ? static_cast<int>(vs.vertex_blend) + 1
                           : 1;
    key.indexed = vs.indexed_blend && draw.layout.indices >= 0;
    key.lighting = vs.lighting;
    const VertexLayout& layout = draw.layout;
    // At most four weights are counted, the same limit that SetupHardwareVertices puts on the
    // attribute.
    key.weights_available = layout.weights >= 0 ? std::clamp(layout.weight_count, 0, 4) : 0;
    key.indices_swapped = key.indexed && layout.indices_are_color;
    key.has_diffuse = layout.diffuse >= 0;
    key.has_specular = layout.specular >= 0;
    if (vs.lighting) {
      key.color_vertex = vs.color_vertex;
      const D3DMATERIALCOLORSOURCE sources[4] = {vs.diffuse_source, vs.ambient_source, vs.specular_source,
                                                 vs.emissive_source};
      for (int i = 0; i < 4; ++i) {
        // 0 material, 1 vertex colour 1, 2 vertex colour 2; anything else reads the material.
        const auto source = static_cast<DWORD>(sources[i]);
        key.sources[i] = source <= 2 ? static_cast<int>(source) : 0;
      }
      key.normalize = vs.normalize_normals;
      key.local_viewer = vs.local_viewer;
      key.specular_enable = vs.specular_enable;
      key.light_count = std::clamp(vs.light_count, 0, 8);
      for (int i = 0; i < key.light_count; ++i) {
        // 1 point, 2 spot, 3 directional (the front end accepts no other).
        const auto type = static_cast<DWORD>(vs.lights[i].Type);
        key.light_types[i] = type >= 1 && type <= 3 ? static_cast<int>(type) : 3;
      }
    }
  }
  key.flat = draw.raster.shade_mode == D3DSHADE_FLAT;
  key.textured = stage.texture != nullptr && stage.texture->level_count > 0;
  // Recognises the plain case of texture times diffuse colour with the texture's alpha. In the
  // first stage D3DTA_CURRENT means the diffuse colour, so either argument qualifies. Such a
  // program is not sent the stage uniforms further down.
  key.plain_modulate = stage.color_op == D3DTOP_MODULATE && stage.color_arg1 == D3DTA_TEXTURE &&
                       (stage.color_arg2 == D3DTA_CURRENT || stage.color_arg2 == D3DTA_DIFFUSE) &&
                       stage.alpha_op == D3DTOP_SELECTARG1 && stage.alpha_arg1 == D3DTA_TEXTURE;
  key.alpha_test = draw.raster.alpha_test;
  const DitherBits dither = DitherBitsFor(shape_.format);
  key.dither = draw.raster.dither && dither.active;
  // The framebuffer blends after the shader, and the blended colour is the one
  // dithered: those draws mark their pixels for a pass that dithers them after.
  // (Multisampled back buffers dither the colour before the blend.)
  key.touch_mask = key.dither && draw.raster.alpha_blend && samples_ == 1 && !dither_pass_failed_;
  key.anisotropic =
      key.textured && stage.sampler.min_filter == D3DTEXF_ANISOTROPIC && stage.sampler.max_anisotropy > 1;
  // An indexed palette needs the full block; plain blending at most four matrices.
  const int palette_size = key.indexed ? limits_.palette_size : 4;
  const ShaderProgram* program = shaders_.Get(key);
  if (program == nullptr) return;
  // The program has to be in use before SetVertexUniforms and BindTexture, which set uniforms on
  // whichever program is current.
  glUseProgram(program->program);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  ApplyRaster(draw.raster);
  const D3DVIEWPORT9& vp = draw.raster.viewport;
  // Clip space spans 2 units across the viewport, so 1 / width is half a pixel: 1 / 800 for a
  // width of 800. The lower bound of 1 avoids a division by zero.
  glUniform2f(program->pixel_offset, 1.f / static_cast<float>(std::max<DWORD>(vp.Width, 1)),
              1.f / static_cast<float>(std::max<DWORD>(vp.Height, 1)));

  // Hardware draws read the kept copy of their vertex buffer, and indexed lists
  // from an index buffer the kept copy of that too, with the buffer's own
  // indices and base vertex, once the same content has been drawn before.
  const DrawSources& sources = draw.sources;
  bool raw_indices = false;
  if (software) {
    SetupSoftwareVertices(draw);
  } else {
    SetVertexUniforms(draw, *program, palette_size);
    const bool vertices_kept = BindKeptBuffer(sources.vertex_buffer, GL_ARRAY_BUFFER);
    // The index buffer is looked up only once the vertex buffer is kept. For unchanged buffers the
    // first draw uploads both ranges, the second keeps the vertices but uploads indices, and the
    // third uses both kept copies. The size test comes before the lookup, so a range that runs
    // past the end of the index buffer takes the upload path.
    raw_indices = vertices_kept && draw.indices != nullptr && sources.index_buffer.id != 0 &&
                  (sources.index_size == 2 || sources.index_size == 4) &&
                  (static_cast<std::size_t>(sources.start_index) + static_cast<std::size_t>(count)) *
                          sources.index_size <= sources.index_buffer.size &&
                  BindKeptBuffer(sources.index_buffer, GL_ELEMENT_ARRAY_BUFFER);
    SetupHardwareVertices(draw, has_tex, vertices_kept, raw_indices);
  }
  // A texture view without level data ends the draw before any pixel is written, so resolved_ can
  // stay as it is.
  if (key.textured && !BindTexture(stage, *program, key.anisotropic)) return;
  glUniform1i(program->add_specular, draw.raster.specular_enable ? 1 : 0);
  // These uniforms matter only to programs that evaluate the texture stage at run time.
  if (!key.plain_modulate) {
    glUniform3i(program->color_stage, static_cast<GLint>(stage.color_op), static_cast<GLint>(stage.color_arg1),
                static_cast<GLint>(stage.color_arg2));
    glUniform3i(program->alpha_stage, static_cast<GLint>(stage.alpha_op), static_cast<GLint>(stage.alpha_arg1),
                static_cast<GLint>(stage.alpha_arg2));
    float factor[4];
    ColorValue(stage.texture_factor, factor);
    glUniform4fv(program->texture_factor, 1, factor);
  }
  if (key.dither) {
    glUniform4i(program->dither, dither.drop_r, dither.drop_g, dither.drop_b,
                draw.raster.alpha_blend ? 2 : dither.one_bit_alpha);
  }
  if (key.alpha_test) {
    glUniform1i(program->alpha_func, static_cast<GLint>(draw.raster.alpha_func));
    glUniform1f(program->alpha_ref, static_cast<float>(draw.raster.alpha_ref));
  }

  // Without the dithering pass (it did not compile) this one draw is blended undithered.
  const bool marked = key.touch_mask && BeginTouchMask(program->program);

  if (raw_indices) {
    // The buffer's index values lie in [first_vertex - base_vertex, + num_vertices).
    const GLuint low = static_cast<GLuint>(static_cast<std::int64_t>(sources.first_vertex) - sources.base_vertex);
    // The range is stated in the buffer's own index values: first_vertex 100 with base_vertex 40
    // and 20 vertices gives 60 to 79. The offset is in bytes, so start_index 30 with 2-byte
    // indices starts at byte 60.
    glDrawRangeElementsBaseVertex(
        mode, low, low + draw.num_vertices - 1, count, sources.index_size == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT,
        reinterpret_cast<const void*>(static_cast<std::uintptr_t>(sources.start_index) * sources.index_size),
        sources.base_vertex);
  } else if (draw.indices != nullptr) {
    // BindKeptBuffer may have left another index buffer bound in vao_, so the shared one is bound
    // again before its contents are replaced. These indices are 32 bits wide and count from the
    // draw's own first vertex.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, index_buffer_);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(static_cast<std::size_t>(count) * 4), draw.indices,
                 GL_STREAM_DRAW);
    glDrawRangeElements(mode, 0, draw.num_vertices - 1, count, GL_UNSIGNED_INT, nullptr);
  } else {
    glDrawArrays(mode, 0, count);
  }
  // Has to follow the draw directly, while its scissor rectangle and colour mask are still set,
  // because the dithering pass works within both.
  if (marked) DitherTouched(dither);
  resolved_ = false;
}

// Adds a second colour attachment in which the draw's program marks the pixels it writes. Draw
// calls this last before the draw call: it needs the framebuffer and scissor already set, and
// leaves draw_program and texture unit 0 selected as before. If the dithering pass does not
// compile, dither_pass_failed_ stops later draws from asking for marks, so the compilation is not
// repeated.
bool GlBackend::BeginTouchMask(GLuint draw_program) {
  if (dither_pass_ == 0) {
    std::string error;
    dither_pass_ = CompileDitherPass(&error);
    if (dither_pass_ == 0) {
      dither_pass_failed_ = true;
      return false;
    }
    dither_pass_uniform_ = glGetUniformLocation(dither_pass_, "u_dither");
    // Sampler uniforms are stored in the program, so units 1 and 2 are assigned just once. Unit 0
    // remains with the texture of the draw.
    glUseProgram(dither_pass_);
    glUniform1i(glGetUniformLocation(dither_pass_, "u_blended"), 1);
    glUniform1i(glGetUniformLocation(dither_pass_, "u_touched"), 2);
    // A core profile needs a vertex array object for every draw, even one that reads no
    // attributes.
    glGenVertexArrays(1, &empty_vao_);
    glUseProgram(draw_program);
  }
  // Both textures follow the size of the back buffer. After a resize their storage is redefined
  // under the same names, and the new size is noted only once both are done.
  if (touch_width_ != shape_.width || touch_height_ != shape_.height) {
    auto make = [this](GLuint* name, GLenum internal, GLenum format) {
      if (*name == 0) glGenTextures(1, name);
      glBindTexture(GL_TEXTURE_2D, *name);
      glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internal), shape_.width, shape_.height, 0, format,
                   GL_UNSIGNED_BYTE, nullptr);
      // Read with texelFetch: one level, complete without mipmaps.
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    };
    glActiveTexture(GL_TEXTURE1);
    make(&blended_tex_, GL_RGBA8, GL_RGBA);
    glActiveTexture(GL_TEXTURE2);
    make(&touched_tex_, GL_R8, GL_RED);
    glActiveTexture(GL_TEXTURE0);
    touch_width_ = shape_.width;
    touch_height_ = shape_.height;
  }
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, touched_tex_, 0);
  const GLenum buffers[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
  glDrawBuffers(2, buffers);
  // The marks start clear over the draw's rectangle (the scissor) and are
  // written whole and unblended.
  glColorMaski(1, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDisablei(GL_BLEND, 1);
  const GLfloat zero[4] = {0.f, 0.f, 0.f, 0.f};
  // The number 1 means the second entry of the draw buffer list, so glDrawBuffers has to come
  // first. The clear obeys the scissor and the colour mask, which is why the mask of this buffer
  // is opened before it.
  glClearBufferfv(GL_COLOR, 1, zero);
  return true;
}

// Rewrites the pixels marked by the preceding draw with a dithered version of their blended
// colour. It first returns to a single colour attachment, then copies the blended colours to a
// texture, and finally draws one pass that reads the copy and the marks. It changes the program
// and several raster states, which Draw sets again for each draw.
void GlBackend::DitherTouched(const DitherBits& bits) {
  const GLenum buffer = GL_COLOR_ATTACHMENT0;
  glDrawBuffers(1, &buffer);
  // The marks are detached before the pass samples them, since a texture may not be read while it
  // is attached to the framebuffer being drawn to.
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, 0, 0);
  GLint box[4] = {};
  glGetIntegerv(GL_SCISSOR_BOX, box);
  // The blended colours of the draw's rectangle (row 0 at the top in both).
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, blended_tex_);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  // The pass cannot read the attachment it writes to, so it works from a copy. Copying just the
  // scissor rectangle is enough, because the pass is confined to it as well, and an empty
  // rectangle is skipped.
  if (box[2] > 0 && box[3] > 0) glCopyTexSubImage2D(GL_TEXTURE_2D, 0, box[0], box[1], box[0], box[1], box[2], box[3]);
  glActiveTexture(GL_TEXTURE2);
  glBindTexture(GL_TEXTURE_2D, touched_tex_);
  glActiveTexture(GL_TEXTURE0);
  // The draw's colour write mask and rectangle stay; nothing else of it applies.
  glUseProgram(dither_pass_);
  glUniform4i(dither_pass_uniform_, bits.drop_r, bits.drop_g, bits.drop_b, bits.one_bit_alpha);
  // The colours are already blended, so blending them again would count the background twice.
  // ApplyRaster sets this and the following states anew at the next draw.
  glDisable(GL_BLEND);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  glBindVertexArray(empty_vao_);
  // Draws one triangle without any vertex data; the scissor keeps it to the rectangle of the draw.
  glDrawArrays(GL_TRIANGLES, 0, 3);
  // Later draws record their attributes in whichever vertex array is bound and expect it to be
  // this one.
  glBindVertexArray(vao_);
}

// Resolves the samples when the picture has changed since the last time, so a readback followed by
// a presentation costs one resolve. It may change the framebuffer bindings, so callers bind what
// they need afterwards.
GLuint GlBackend::FinishedFramebuffer() {
  if (samples_ <= 1) return fbo_;
  if (!resolved_) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, resolve_fbo_);
    // A blit is cut to the scissor rectangle, and the last draw may have left a small one.
    glDisable(GL_SCISSOR_TEST);
    glBlitFramebuffer(0, 0, shape_.width, shape_.height, 0, 0, shape_.width, shape_.height, GL_COLOR_BUFFER_BIT,
                      GL_NEAREST);
    glEnable(GL_SCISSOR_TEST);
    resolved_ = true;
  }
  return resolve_fbo_;
}

bool GlBackend::ReadPixels(std::vector<std::uint32_t>* pixels) {
  if (fbo_ == 0 || !context_->MakeCurrent()) return false;
  try {
    pixels->resize(static_cast<std::size_t>(shape_.width) * static_cast<std::size_t>(shape_.height));
  } catch (const std::bad_alloc&) {
    return false;
  }
  // The argument is evaluated first, so a rebinding inside FinishedFramebuffer is overridden by
  // this call.
  glBindFramebuffer(GL_READ_FRAMEBUFFER, FinishedFramebuffer());
  // Row 0 of the framebuffer is the top row, as the caller wants it.
  glReadPixels(0, 0, shape_.width, shape_.height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, pixels->data());
  // Returns both bindings to the drawing framebuffer after the read.
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  return glGetError() == GL_NO_ERROR;
}

bool GlBackend::ReadBack(std::vector<std::uint32_t>* pixels, int* width, int* height) {
  if (!ReadPixels(pixels)) return false;
  // X8R8G8B8 has no alpha and reads as opaque, A8R8G8B8 is returned as it was rendered, and the
  // 16-bit formats are reduced to their own precision. The size is written only when the read
  // succeeds.
  if (shape_.format == D3DFMT_X8R8G8B8) {
    for (std::uint32_t& p : *pixels) p |= 0xff000000u;  // QuantizeToFormat's X8R8G8B8, without a call per pixel
  } else if (shape_.format != D3DFMT_A8R8G8B8) {
    for (std::uint32_t& p : *pixels) p = QuantizeToFormat(shape_.format, p);
  }
  *width = shape_.width;
  *height = shape_.height;
  return true;
}

bool GlBackend::Present(HWND window, const WindowBridge* bridge) {
  if (fbo_ == 0 || !context_->MakeCurrent()) return false;
  ++frame_;
  EvictTextures();
  if (window == nullptr || bridge == nullptr) {
    glFlush();
    return true;
  }
  // Straight into the window when it has an X11 window this context can draw in.
  if (context_->on_x11() && bridge->get_native_window != nullptr) {
    const unsigned long xid = bridge->get_native_window(window);
    if (xid != 0) {
      if (!BlitToWindow(xid)) return false;
      repaint_xid_ = xid;
      if (repaint_window_ != window && bridge->set_native_repaint != nullptr) {
        bridge->set_native_repaint(window, &GlBackend::RepaintWindow, this);
        repaint_window_ = window;
      }
      return true;
    }
  }
  if (bridge->present_pixels == nullptr) return true;
  if (!ReadPixels(&pixels_)) return false;
  if (shape_.format != D3DFMT_X8R8G8B8 && shape_.format != D3DFMT_A8R8G8B8) {
    for (std::uint32_t& p : pixels_) p = QuantizeToFormat(shape_.format, p);
  }
  return bridge->present_pixels(window, pixels_.data(), shape_.width, shape_.height, shape_.width * 4);
}

bool GlBackend::BlitToWindow(unsigned long xid) {
  int w = 0;
  int h = 0;
  if (!context_->MakeCurrentOnWindow(xid, &w, &h)) return false;
  glBindFramebuffer(GL_READ_FRAMEBUFFER, FinishedFramebuffer());
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  // A context first made current without a surface starts with no draw
  // buffer for the window's framebuffer.
  glDrawBuffer(GL_BACK);
  glDisable(GL_SCISSOR_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  // Turned upright again (the window's row 0 is its bottom one) and stretched
  // over the client area when the sizes differ.
  glBlitFramebuffer(0, 0, shape_.width, shape_.height, 0, h, w, 0, GL_COLOR_BUFFER_BIT,
                    w == shape_.width && h == shape_.height ? GL_NEAREST : GL_LINEAR);
  glEnable(GL_SCISSOR_TEST);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  return context_->SwapWindow();
}

void GlBackend::RepaintWindow(void* backend) {
  auto* self = static_cast<GlBackend*>(backend);
  // The frame buffer still holds the frame presented last: nothing is drawn
  // between a present and the events that expose the window.
  if (self->fbo_ != 0 && self->repaint_xid_ != 0) self->BlitToWindow(self->repaint_xid_);
}

void GlBackend::EvictTextures() {
  // Buffers, like textures, give back their copies when not drawn for a while.
  const bool buffers_over = buffers_.size() > kMaxCachedTextures;
  for (auto it = buffers_.begin(); it != buffers_.end();) {
    const bool idle = it->second.last_use + kTextureIdleFrames < frame_;
    // An entry last used in frame 100 becomes idle when frame_ reaches 701. If the map is over its
    // limit, everything older than the frame just presented goes at once: with frame_ at 50, a
    // last_use of 49 stays and 48 is dropped.
    if (idle || (buffers_over && it->second.last_use + 1 < frame_)) {
      // An entry that only noted a first sighting has no GL buffer to delete.
      if (it->second.name != 0) glDeleteBuffers(1, &it->second.name);
      it = buffers_.erase(it);
    } else {
      ++it;
    }
  }
  const bool over = textures_.size() > kMaxCachedTextures;
  for (auto it = textures_.begin(); it != textures_.end();) {
    const bool idle = it->second.last_use + kTextureIdleFrames < frame_;
    if (idle || (over && it->second.last_use + 1 < frame_)) {
      glDeleteTextures(1, &it->second.name);
      it = textures_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace
}  // namespace gl

// Adjusts capabilities that the caller has already filled in, as the minimum with the existing
// texture width shows, and replaces the format lists. If the backend is not available, info is
// left untouched.
bool ProbeGlBackend(GlBackendInfo* info) {
  const gl::ProbeResult& probe = gl::Probe();
  if (!probe.available) return false;
  const gl::GlLimits& limits = probe.limits;
  info->description = "OpenGL: " + probe.renderer + " (" + probe.version + ")";
  D3DCAPS9& caps = info->caps;
  caps.DeviceType = D3DDEVTYPE_HAL;
  caps.MaxTextureWidth = std::min<DWORD>(caps.MaxTextureWidth, static_cast<DWORD>(limits.max_texture_size));
  caps.MaxTextureHeight = caps.MaxTextureWidth;
  caps.MaxTextureAspectRatio = caps.MaxTextureWidth;
  caps.MaxVertexBlendMatrices = 4;
  // The highest index is one less than the number of entries: 127 for a palette of 128.
  caps.MaxVertexBlendMatrixIndex = static_cast<DWORD>(limits.palette_size - 1);
  // Anisotropic filtering is done by the shaders, up to 16 taps.
  caps.MaxAnisotropy = 16;
  if (!limits.mirror_clamp_to_edge) caps.TextureAddressCaps &= ~static_cast<DWORD>(D3DPTADDRESSCAPS_MIRRORONCE);
  // Rendered at 8 bits per channel; 16-bit formats keep their precision when read or shown.
  info->back_buffer_formats = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_A1R5G5B5, D3DFMT_X1R5G5B5};
  // Resize accepts just these formats, since it checks against the same list.
  info->depth_stencil_formats = limits.depth_formats;
  // The front end decodes every format to 32-bit texels before they are uploaded.
  info->texture_formats = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_A8B8G8R8, D3DFMT_X8B8G8R8, D3DFMT_R8G8B8,
                           D3DFMT_R5G6B5,   D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4, D3DFMT_X4R4G4B4,
                           D3DFMT_A8,       D3DFMT_L8,       D3DFMT_A8L8,     D3DFMT_DXT1,     D3DFMT_DXT2,
                           D3DFMT_DXT3,     D3DFMT_DXT4,     D3DFMT_DXT5};
  info->multisample_types.clear();
  info->multisample_types.push_back({D3DMULTISAMPLE_NONE, 1});
  // Counts of 2, 4 and 8 produce five entries: no multisampling, the non-maskable type with 3
  // quality levels, and one entry for each count. Resize turns a quality level back into a count
  // by its position, so the order of the list matters.
  if (!limits.sample_counts.empty()) {
    // Each quality level of the non-maskable type is one of the sample counts.
    info->multisample_types.push_back({D3DMULTISAMPLE_NONMASKABLE, static_cast<DWORD>(limits.sample_counts.size())});
    for (int samples : limits.sample_counts) {
      info->multisample_types.push_back({static_cast<D3DMULTISAMPLE_TYPE>(samples), 1});
    }
  }
  return true;
}

// Returns null when the probe failed, no context can be made or the first GL setup reports an
// error. The backend takes ownership of the context, so a failed Initialize destroys both.
std::unique_ptr<Backend> CreateGlBackend(const BackendSetup& setup) {
  const gl::ProbeResult& probe = gl::Probe();
  if (!probe.available) return nullptr;
  // On an X server, a context of the window system's own display can draw into
  // its windows; elsewhere the headless display renders and frames are read back.
  std::unique_ptr<gl::EglContext> context;
  const WindowBridge* bridge = GetWindowBridge();
  if (bridge != nullptr && bridge->get_native_display != nullptr && setup.focus_window != nullptr) {
    if (void* x11 = bridge->get_native_display()) context = gl::EglContext::Create(x11);
  }
  // Reached without a focus window or a native display, and also when no context could be made on
  // that display.
  if (!context) context = gl::EglContext::Create(nullptr);
  if (!context) return nullptr;
  auto backend = std::make_unique<gl::GlBackend>(std::move(context), probe.limits);
  if (!backend->Initialize()) return nullptr;
  return backend;
}

}  // namespace ks::d3d9
