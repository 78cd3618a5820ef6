// The seam between the device front end (the state tracker behind
// IDirect3DDevice9) and the two rendering backends: the software rasterizer of
// soft/ (REF) and the OpenGL backend of gl/ (HAL).
//
// The front end owns every resource (vertex and index buffers and textures live in
// system memory in their Direct3D layout) and all fixed-function state. For each
// draw call it resolves the state into one plain DrawRecord and hands it over:
//
//   * `vertex_processing == kHardware`: the record carries the untransformed vertex
//     range [min_vertex, min_vertex + num_vertices) of stream 0 with its layout, the
//     world matrices the blend mode needs, view and projection, blending mode,
//     lights and material. The backend transforms and lights (the GL backend does
//     it in shaders).
//   * `vertex_processing == kSoftware`: the front end has already run the vertex
//     pipeline on the CPU (ProcessVertices in vertex_pipeline.h); `transformed`
//     holds one clip-space, lit vertex per entry of the same range. The backend only
//     clips, rasterizes, textures and depth-tests. The REF backend always asks for
//     this form (Backend::WantsTransformedVertices).
//
// Indices, when present, are already resolved to 32-bit values relative to
// min_vertex (base vertex and minimum subtracted, range-checked), so a backend
// never reads outside the vertex range. Primitive lists are expanded from strips
// and fans by the front end: a backend sees only point, line and triangle lists.
//
// Colours in records are floats 0..1. The render target is the back buffer the
// backend created in Resize; Clear, Draw, ReadBack and Present operate on it.
// Backends run without any window: Present goes through the window bridge, which
// may be absent (then presenting only counts the frame).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "d3d9.h"
#include "d3d9_window_bridge.h"

namespace ks::d3d9 {

// Where the attributes of one vertex sit, resolved from an FVF code or a vertex
// declaration. Offsets are in bytes from the start of the vertex; -1 = absent.
struct VertexLayout {
  UINT stride = 0;
  int position = -1;
  bool position_rhw = false;   // XYZRHW: screen-space x, y, z and 1/w
  int weights = -1;            // blend weights, `weight_count` floats
  int weight_count = 0;
  int indices = -1;            // four blend indices in the bytes of one DWORD (UBYTE4 / D3DCOLOR)
  bool indices_are_color = false;  // D3DCOLOR order: index 0 in the blue byte
  int normal = -1;
  int diffuse = -1;            // D3DCOLOR
  int specular = -1;           // D3DCOLOR
  int texcoord_count = 0;
  int texcoord[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  int texcoord_size[8] = {};   // floats per set
};

// One vertex after the fixed-function vertex pipeline.
struct TransformedVertex {
  float clip[4];      // clip-space x, y, z, w (before the perspective divide)
  float diffuse[4];   // lit colour r, g, b, a
  float specular[3];  // specular r, g, b (zero when specular is off)
  float tex[2];       // texture coordinates of stage 0
};

// A texture as the backends sample it: every mip level decoded to 32-bit
// 0xAARRGGBB values (formats without alpha carry 0xFF). `id` is unique per texture
// object for the life of the process and `version` changes whenever any level's
// content changes, so a backend may cache uploads keyed by (id, version).
struct TextureLevelView {
  const std::uint32_t* texels = nullptr;
  int width = 0;
  int height = 0;
};
struct TextureView {
  std::uint64_t id = 0;
  std::uint64_t version = 0;
  D3DFORMAT format = D3DFMT_UNKNOWN;
  int level_count = 0;
  const TextureLevelView* levels = nullptr;
};

struct SamplerRecord {
  D3DTEXTUREFILTERTYPE min_filter = D3DTEXF_POINT;
  D3DTEXTUREFILTERTYPE mag_filter = D3DTEXF_POINT;
  D3DTEXTUREFILTERTYPE mip_filter = D3DTEXF_NONE;
  DWORD max_anisotropy = 1;
  D3DTEXTUREADDRESS address_u = D3DTADDRESS_WRAP;
  D3DTEXTUREADDRESS address_v = D3DTADDRESS_WRAP;
  D3DCOLOR border_color = 0;
  DWORD max_mip_level = 0;  // most detailed level used
  float mip_lod_bias = 0;
};

// Texture stage 0 (stage 1 and above are always disabled for the system).
struct StageRecord {
  D3DTEXTUREOP color_op = D3DTOP_MODULATE;
  DWORD color_arg1 = D3DTA_TEXTURE;
  DWORD color_arg2 = D3DTA_CURRENT;
  D3DTEXTUREOP alpha_op = D3DTOP_SELECTARG1;
  DWORD alpha_arg1 = D3DTA_TEXTURE;
  DWORD alpha_arg2 = D3DTA_CURRENT;
  DWORD texcoord_index = 0;
  // Null when no texture is bound: the texture argument then reads opaque white.
  const TextureView* texture = nullptr;
  SamplerRecord sampler;
  D3DCOLOR texture_factor = 0xffffffff;
};

// Everything a rasterizer needs besides the vertices.
struct RasterRecord {
  D3DFILLMODE fill_mode = D3DFILL_SOLID;
  D3DSHADEMODE shade_mode = D3DSHADE_GOURAUD;
  D3DCULL cull_mode = D3DCULL_CCW;
  bool z_enable = true;
  bool z_write = true;
  D3DCMPFUNC z_func = D3DCMP_LESSEQUAL;
  bool alpha_blend = false;
  D3DBLEND src_blend = D3DBLEND_ONE;
  D3DBLEND dest_blend = D3DBLEND_ZERO;
  bool alpha_test = false;
  D3DCMPFUNC alpha_func = D3DCMP_ALWAYS;
  DWORD alpha_ref = 0;
  bool specular_enable = false;
  DWORD color_write_mask = 0xf;
  // Ordered dithering of written colours into a back buffer of fewer than 8 bits
  // per channel (no effect at 8 bits per channel).
  bool dither = false;
  D3DVIEWPORT9 viewport{};
  bool scissor_enable = false;
  RECT scissor{};
};

// The fixed-function vertex state (used with hardware vertex processing, and by
// the front end's own CPU pipeline for software vertex processing).
struct VertexStateRecord {
  const D3DMATRIX* world = nullptr;  // 256 world matrices, index 0 = D3DTS_WORLD
  D3DMATRIX view{};
  D3DMATRIX projection{};
  DWORD vertex_blend = D3DVBF_DISABLE;  // D3DVBF_* value
  bool indexed_blend = false;
  bool lighting = true;
  bool normalize_normals = false;
  bool local_viewer = true;
  bool color_vertex = true;
  bool specular_enable = false;
  D3DMATERIALCOLORSOURCE diffuse_source = D3DMCS_COLOR1;
  D3DMATERIALCOLORSOURCE specular_source = D3DMCS_COLOR2;
  D3DMATERIALCOLORSOURCE ambient_source = D3DMCS_MATERIAL;
  D3DMATERIALCOLORSOURCE emissive_source = D3DMCS_MATERIAL;
  D3DCOLOR ambient = 0;
  D3DMATERIAL9 material{};
  int light_count = 0;  // enabled lights, in index order
  D3DLIGHT9 lights[8]{};
};

enum class VertexProcessing { kHardware, kSoftware };

// A vertex or index buffer object a draw reads from. `id` is unique per buffer
// object for the life of the process and `version` changes whenever its
// content may have changed (every Lock and Unlock), so a backend may keep a
// copy of the whole buffer between draws, keyed by (id, version). id 0:
// nothing to keep (user memory of the *UP draws, or a buffer that is locked).
struct BufferView {
  std::uint64_t id = 0;
  std::uint64_t version = 0;
  const BYTE* bytes = nullptr;
  std::size_t size = 0;
};

// Where the vertices and indices of a draw come from, for backends that keep
// buffers: vertex v of stream 0 starts at byte stream_offset + v * layout.stride
// of `vertex_buffer`, and the record's vertex range starts at vertex
// `first_vertex` of the stream. With an index buffer (a list drawn by
// DrawIndexedPrimitive, not expanded from a strip or fan), index i of the draw
// is vertex base_vertex + (index start_index + i of the buffer, of index_size
// bytes) of the stream; the front end has checked that every one lies in the
// range, and the record's `indices` are the same values counted from first_vertex.
struct DrawSources {
  BufferView vertex_buffer;
  std::size_t stream_offset = 0;
  UINT first_vertex = 0;
  BufferView index_buffer;  // id 0: none
  UINT index_size = 0;      // 2 or 4
  UINT start_index = 0;
  INT base_vertex = 0;
};

struct DrawRecord {
  D3DPRIMITIVETYPE primitive = D3DPT_TRIANGLELIST;  // point, line or triangle list only
  UINT primitive_count = 0;
  // Indices relative to the vertex range, or null for sequential vertices.
  const std::uint32_t* indices = nullptr;
  UINT index_count = 0;
  UINT num_vertices = 0;

  VertexProcessing vertex_processing = VertexProcessing::kSoftware;
  // Hardware vertex processing: the raw vertex range and its state.
  const BYTE* vertices = nullptr;
  VertexLayout layout;
  VertexStateRecord vertex_state;
  // Software vertex processing: one transformed vertex per vertex of the range.
  const TransformedVertex* transformed = nullptr;
  // The buffers behind `vertices` and `indices` (ids 0 when there are none).
  DrawSources sources;

  RasterRecord raster;
  StageRecord stage0;
};

struct BackBufferShape {
  int width = 0;
  int height = 0;
  D3DFORMAT format = D3DFMT_X8R8G8B8;
  D3DFORMAT depth_format = D3DFMT_UNKNOWN;  // UNKNOWN: no depth buffer
  D3DMULTISAMPLE_TYPE multisample = D3DMULTISAMPLE_NONE;
  DWORD multisample_quality = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // (Re)creates the back buffer and depth buffer; false when it cannot.
  virtual bool Resize(const BackBufferShape& shape) = 0;
  // When true, every DrawRecord comes with software vertex processing.
  virtual bool WantsTransformedVertices() const = 0;
  // Clears the rectangles (already clipped to the viewport and the back buffer;
  // none means the whole viewport) of the targets in `flags` (D3DCLEAR_*).
  virtual void Clear(const std::vector<RECT>& rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) = 0;
  virtual void Draw(const DrawRecord& draw) = 0;
  // The back buffer as 0xAARRGGBB values, rows top first, quantised to its format.
  virtual bool ReadBack(std::vector<std::uint32_t>* pixels, int* width, int* height) = 0;
  // Shows the back buffer in the window (null: nothing to show). False when the
  // window is gone or the frame could not be shown.
  virtual bool Present(HWND window, const WindowBridge* bridge) = 0;
};

// What a backend factory learns about the device it is asked for.
struct BackendSetup {
  UINT adapter = 0;
  HWND focus_window = nullptr;
  BackBufferShape back_buffer;
};

std::unique_ptr<Backend> CreateSoftwareBackend(const BackendSetup& setup);

// The OpenGL backend. When EGL offers no usable context the
// probe returns false and the HAL device type reports itself unavailable.
struct GlBackendInfo {
  // Capabilities as the HAL device reports them; the front end fills the defaults
  // that do not depend on the OpenGL implementation first.
  D3DCAPS9 caps{};
  std::string description;
  std::vector<D3DFORMAT> back_buffer_formats;
  std::vector<D3DFORMAT> depth_stencil_formats;
  std::vector<D3DFORMAT> texture_formats;
  std::vector<std::pair<D3DMULTISAMPLE_TYPE, DWORD>> multisample_types;  // type, quality levels
};
bool ProbeGlBackend(GlBackendInfo* info);
std::unique_ptr<Backend> CreateGlBackend(const BackendSetup& setup);

}  // namespace ks::d3d9
