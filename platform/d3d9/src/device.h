// The device front end: the fixed-function state tracker behind IDirect3DDevice9.
// It keeps all state and resources, resolves each draw call into a DrawRecord
// (running the vertex pipeline on the CPU where vertices are processed in
// software) and hands it to its backend.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include <com_object.h>

#include "backend.h"
#include "d3d9.h"
#include "direct3d.h"

namespace ks::d3d9 {

// Splits the work between setters, whose values are held in plain members, and draw calls, which
// turn those members into a vertex layout and a record through ResolveLayout and Submit before
// backend_ is involved. A device is constructed first and then given its presentation parameters
// through Initialize, which can fail. Shader constants, patches and palettes are refused inline,
// so fixed-function state is what a draw depends on. Lifetime runs on two counters, one for the
// application and one for resources that point back at the device.
class VertexBuffer;
class IndexBuffer;
class Texture;
class VertexDeclaration;

// The result travels through `out` while the HRESULT carries failure. `kind` selects the backend,
// and `parameters` is separate from the constructor's arguments because presentation setup belongs
// to Initialize.
HRESULT CreateDeviceObject(Direct3D* direct3d, UINT adapter, D3DDEVTYPE type, HWND focus_window, DWORD behavior_flags,
                           const D3DPRESENT_PARAMETERS& parameters, const D3DCAPS9& caps, BackendKind kind,
                           IDirect3DDevice9** out);

class Device final : public com::ComObject<IDirect3DDevice9> {
 public:
  // Takes no presentation parameters and has no way to return an HRESULT, so a constructed device
  // is not ready for use until Initialize has succeeded.
  Device(Direct3D* direct3d, UINT adapter, D3DDEVTYPE type, HWND focus_window, DWORD behavior_flags,
         const D3DCAPS9& caps, BackendKind kind);
  HRESULT Initialize(const D3DPRESENT_PARAMETERS& parameters);

  // The public reference count; resources keep the object itself alive through
  // RetainInternal, so that a device can be released while the application still
  // holds textures or buffers, and bound resources never keep the device alive.
  ULONG AddRef() override;
  // The two counts end at different times. With one application reference and two live textures,
  // the last Release takes public_refs_ to 0, yet the object must outlast it until both textures
  // have given back their internal references.
  ULONG Release() override;
  // A plain increment with no atomic operation or lock here, so callers on several threads must be
  // serialized elsewhere. Pair it with one ReleaseInternal.
  void RetainInternal() { ++internal_refs_; }
  // May drop the last reference of either kind, so a caller must not touch the device afterwards
  // unless it holds another reference.
  void ReleaseInternal();
  // `delta` is signed so that one entry point serves both creation (+1) and destruction (-1).
  // Direct3D 9 requires default-pool resources to be gone before Reset, which makes a missed or
  // doubled call show up as a wrong count there.
  void TrackDefaultPool(int delta) { default_pool_resources_ += delta; }

  // Returns a reference into the device, not a copy, so it must not be kept beyond the device's
  // lifetime.
  const D3DCAPS9& caps() const { return caps_; }
  const D3DPRESENT_PARAMETERS& presentation() const { return presentation_; }
  bool SupportsTextureFormat(D3DFORMAT format) const;
  bool ReadBack(std::vector<std::uint32_t>* pixels, int* width, int* height);
  void SimulateLoss(int lost_polls);
  std::uint64_t present_count() const { return present_count_; }

  HRESULT TestCooperativeLevel() override;
  UINT GetAvailableTextureMem() override;
  // Reports success without doing work: eviction is only a memory hint, and an application cannot
  // tell from its managed resources whether it happened.
  HRESULT EvictManagedResources() override { return D3D_OK; }
  HRESULT GetDirect3D(IDirect3D9** direct3d) override;
  HRESULT GetDeviceCaps(D3DCAPS9* caps) override;
  HRESULT GetDisplayMode(UINT swap_chain, D3DDISPLAYMODE* mode) override;
  HRESULT GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* parameters) override;
  HRESULT SetCursorProperties(UINT, UINT, IDirect3DSurface9*) override { return D3DERR_INVALIDCALL; }
  void SetCursorPosition(int, int, DWORD) override {}
  // The return value is the previous visibility, not a success code, so FALSE says that the cursor
  // was hidden. That agrees with SetCursorProperties refusing a cursor image.
  BOOL ShowCursor(BOOL) override { return FALSE; }
  HRESULT CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS*, IDirect3DSwapChain9** chain) override;
  HRESULT GetSwapChain(UINT, IDirect3DSwapChain9** chain) override;
  // Counts the implicit swap chain alone.
  UINT GetNumberOfSwapChains() override { return 1; }
  HRESULT Reset(D3DPRESENT_PARAMETERS* parameters) override;
  HRESULT Present(const RECT* source, const RECT* dest, HWND dest_window, const RGNDATA* dirty) override;
  HRESULT GetBackBuffer(UINT swap_chain, UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** surface) override;
  HRESULT GetRasterStatus(UINT swap_chain, D3DRASTER_STATUS* status) override;
  HRESULT SetDialogBoxMode(BOOL) override { return D3D_OK; }
  void SetGammaRamp(UINT, DWORD, const D3DGAMMARAMP*) override {}
  void GetGammaRamp(UINT, D3DGAMMARAMP* ramp) override;
  HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                        IDirect3DTexture9** texture, HANDLE* shared) override;
  HRESULT CreateVolumeTexture(UINT, UINT, UINT, UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DVolumeTexture9** texture,
                              HANDLE*) override;
  HRESULT CreateCubeTexture(UINT, UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DCubeTexture9** texture, HANDLE*) override;
  HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9** buffer,
                             HANDLE* shared) override;
  HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DIndexBuffer9** buffer,
                            HANDLE* shared) override;
  HRESULT CreateRenderTarget(UINT, UINT, D3DFORMAT, D3DMULTISAMPLE_TYPE, DWORD, BOOL, IDirect3DSurface9** surface,
                             HANDLE*) override;
  HRESULT CreateDepthStencilSurface(UINT, UINT, D3DFORMAT, D3DMULTISAMPLE_TYPE, DWORD, BOOL,
                                    IDirect3DSurface9** surface, HANDLE*) override;
  HRESULT UpdateSurface(IDirect3DSurface9*, const RECT*, IDirect3DSurface9*, const POINT*) override;
  HRESULT UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* dest) override;
  HRESULT GetRenderTargetData(IDirect3DSurface9*, IDirect3DSurface9*) override { return D3DERR_INVALIDCALL; }
  HRESULT GetFrontBufferData(UINT, IDirect3DSurface9*) override { return D3DERR_INVALIDCALL; }
  HRESULT StretchRect(IDirect3DSurface9*, const RECT*, IDirect3DSurface9*, const RECT*,
                      D3DTEXTUREFILTERTYPE) override {
    return D3DERR_INVALIDCALL;
  }
  HRESULT ColorFill(IDirect3DSurface9*, const RECT*, D3DCOLOR) override { return D3DERR_INVALIDCALL; }
  HRESULT CreateOffscreenPlainSurface(UINT, UINT, D3DFORMAT, D3DPOOL, IDirect3DSurface9** surface, HANDLE*) override;
  HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* target) override;
  HRESULT GetRenderTarget(DWORD index, IDirect3DSurface9** target) override;
  HRESULT SetDepthStencilSurface(IDirect3DSurface9*) override { return D3DERR_INVALIDCALL; }
  HRESULT GetDepthStencilSurface(IDirect3DSurface9** surface) override;
  HRESULT BeginScene() override;
  HRESULT EndScene() override;
  HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) override;
  HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override;
  HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) override;
  HRESULT MultiplyTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override;
  HRESULT SetViewport(const D3DVIEWPORT9* viewport) override;
  HRESULT GetViewport(D3DVIEWPORT9* viewport) override;
  HRESULT SetMaterial(const D3DMATERIAL9* material) override;
  HRESULT GetMaterial(D3DMATERIAL9* material) override;
  HRESULT SetLight(DWORD index, const D3DLIGHT9* light) override;
  HRESULT GetLight(DWORD index, D3DLIGHT9* light) override;
  HRESULT LightEnable(DWORD index, BOOL enable) override;
  HRESULT GetLightEnable(DWORD index, BOOL* enable) override;
  HRESULT SetClipPlane(DWORD index, const float* plane) override;
  HRESULT GetClipPlane(DWORD index, float* plane) override;
  HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override;
  HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override;
  HRESULT CreateStateBlock(D3DSTATEBLOCKTYPE, IDirect3DStateBlock9** block) override;
  // Refusing here means that recording does not start, so Set calls made after this one still take
  // effect at once instead of being captured.
  HRESULT BeginStateBlock() override { return D3DERR_NOTAVAILABLE; }
  HRESULT EndStateBlock(IDirect3DStateBlock9** block) override;
  HRESULT SetClipStatus(const D3DCLIPSTATUS9* status) override;
  HRESULT GetClipStatus(D3DCLIPSTATUS9* status) override;
  HRESULT GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) override;
  HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) override;
  HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) override;
  HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override;
  HRESULT GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) override;
  HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) override;
  HRESULT ValidateDevice(DWORD* passes) override;
  HRESULT SetPaletteEntries(UINT, const PALETTEENTRY*) override { return D3DERR_INVALIDCALL; }
  HRESULT GetPaletteEntries(UINT, PALETTEENTRY*) override { return D3DERR_INVALIDCALL; }
  HRESULT SetCurrentTexturePalette(UINT) override { return D3DERR_INVALIDCALL; }
  HRESULT GetCurrentTexturePalette(UINT*) override { return D3DERR_INVALIDCALL; }
  HRESULT SetScissorRect(const RECT* rect) override;
  HRESULT GetScissorRect(RECT* rect) override;
  HRESULT SetSoftwareVertexProcessing(BOOL software) override;
  // Answers from software_vp_ alone and does not consult behavior_flags_, so that flag must be
  // kept in step with the mode in which vertices are really processed.
  BOOL GetSoftwareVertexProcessing() override { return software_vp_ ? TRUE : FALSE; }
  // Zero and negative values mean "off" and succeed, so code that routinely disables N-patches
  // keeps working. A request such as 1.0 is refused, which is why GetNPatchMode can return a
  // constant 0.
  HRESULT SetNPatchMode(float segments) override { return segments > 0.f ? D3DERR_INVALIDCALL : D3D_OK; }
  float GetNPatchMode() override { return 0.f; }
  HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT start_vertex, UINT primitive_count) override;
  // Under the Direct3D contract base_vertex_index is added to the index values, and
  // min_vertex_index is relative to that base. With base 100 and minimum 2, the range starts at
  // vertex 102, and an index of 5 reads vertex 105.
  HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT base_vertex_index, UINT min_vertex_index,
                               UINT num_vertices, UINT start_index, UINT primitive_count) override;
  // The vertices come from application memory with their own stride, so stream_, stream_offset_
  // and stream_stride_ do not describe this draw.
  HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitive_count, const void* vertices, UINT stride) override;
  HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT min_vertex_index, UINT num_vertices,
                                 UINT primitive_count, const void* indices, D3DFORMAT index_format,
                                 const void* vertices, UINT stride) override;
  HRESULT ProcessVertices(UINT, UINT, UINT, IDirect3DVertexBuffer9*, IDirect3DVertexDeclaration9*, DWORD) override {
    return D3DERR_INVALIDCALL;
  }
  HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                  IDirect3DVertexDeclaration9** declaration) override;
  HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) override;
  HRESULT GetVertexDeclaration(IDirect3DVertexDeclaration9** declaration) override;
  HRESULT SetFVF(DWORD fvf) override;
  HRESULT GetFVF(DWORD* fvf) override;
  HRESULT CreateVertexShader(const DWORD*, IDirect3DVertexShader9** shader) override;
  // Null selects the fixed-function pipeline, which is already in use, so it succeeds without
  // storing anything. Applications commonly clear the shader this way before drawing, and an error
  // would break them.
  HRESULT SetVertexShader(IDirect3DVertexShader9* shader) override { return shader == nullptr ? D3D_OK : D3DERR_INVALIDCALL; }
  HRESULT GetVertexShader(IDirect3DVertexShader9** shader) override;
  HRESULT SetVertexShaderConstantF(UINT, const float*, UINT) override { return D3DERR_INVALIDCALL; }
  HRESULT GetVertexShaderConstantF(UINT, float*, UINT) override { return D3DERR_INVALIDCALL; }
  HRESULT SetVertexShaderConstantI(UINT, const int*, UINT) override { return D3DERR_INVALIDCALL; }
  HRESULT GetVertexShaderConstantI(UINT, int*, UINT) override { return D3DERR_INVALIDCALL; }
  HRESULT SetVertexShaderConstantB(UINT, const BOOL*, UINT) override { return D3DERR_INVALIDCALL; }
  HRESULT GetVertexShaderConstantB(UINT, BOOL*, UINT) override { return D3DERR_INVALIDCALL; }
  HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) override;
  HRESULT GetStreamSource(UINT stream, IDirect3DVertexBuffer9** buffer, UINT* offset, UINT* stride) override;
  HRESULT SetStreamSourceFreq(UINT stream, UINT setting) override;
  HRESULT GetStreamSourceFreq(UINT stream, UINT* setting) override;
  HRESULT SetIndices(IDirect3DIndexBuffer9* indices) override;
  HRESULT GetIndices(IDirect3DIndexBuffer9** indices) override;
  HRESULT CreatePixelShader(const DWORD*, IDirect3DPixelShader9** shader) override;
  // Follows the same rule as SetVertexShader: clearing is accepted, and binding a real shader
  // fails.
  HRESULT SetPixelShader(IDirect3DPixelShader9* shader) override { return shader == nullptr ? D3D_OK : D3DERR_INVALIDCALL; }
  HRESULT GetPixelShader(IDirect3DPixelShader9** shader) override;
  HRESULT SetPixelShaderConstantF(UINT, const float*, UINT) override { return D3DERR_INVALIDCALL; }
  HRESULT GetPixelShaderConstantF(UINT, float*, UINT) override { return D3DERR_INVALIDCALL; }
  HRESULT SetPixelShaderConstantI(UINT, const int*, UINT) override { return D3DERR_INVALIDCALL; }
  HRESULT GetPixelShaderConstantI(UINT, int*, UINT) override { return D3DERR_INVALIDCALL; }
  HRESULT SetPixelShaderConstantB(UINT, const BOOL*, UINT) override { return D3DERR_INVALIDCALL; }
  HRESULT GetPixelShaderConstantB(UINT, BOOL*, UINT) override { return D3DERR_INVALIDCALL; }
  HRESULT DrawRectPatch(UINT, const float*, const D3DRECTPATCH_INFO*) override { return D3DERR_INVALIDCALL; }
  HRESULT DrawTriPatch(UINT, const float*, const D3DTRIPATCH_INFO*) override { return D3DERR_INVALIDCALL; }
  HRESULT DeletePatch(UINT) override { return D3DERR_INVALIDCALL; }
  HRESULT CreateQuery(D3DQUERYTYPE, IDirect3DQuery9** query) override;

 protected:
  // Matches the device interface only; a query for IUnknown gets false from this override.
  bool SupportsInterface(REFIID iid) const override { return iid == IID_IDirect3DDevice9; }

 private:
  // Private, so outside code cannot delete a device directly or place one on the stack; its end
  // has to come through the reference counts.
  ~Device() override;

  void ResetState();
  // Bound resources and the device refer to each other: the device points at its buffers and
  // textures, and those hold internal references to the device. Bindings must be dropped on final
  // release, or that cycle could keep both sides alive.
  void UnbindAll();
  // Resolves state into a record for the vertex range and indices given and hands
  // it to the backend.
  // `sources` names the buffers behind vertex_base and the indices (first_vertex
  // is set here; strips and fans expanded here lose their index buffer).
  HRESULT Submit(D3DPRIMITIVETYPE type, UINT primitive_count, const BYTE* vertex_base, std::size_t vertex_bytes,
                 UINT stride, const VertexLayout& layout, std::vector<std::uint32_t>&& indices,
                 bool sequential, UINT first_vertex, UINT vertex_count, DrawSources sources = {});
  // The stride is an argument rather than read from stream_stride_ because user-memory draws bring
  // their own. A false result leaves no layout to draw with, so check it before using `layout`.
  bool ResolveLayout(UINT stride, VertexLayout* layout) const;

  Direct3D* direct3d_;
  UINT adapter_;
  D3DDEVTYPE type_;
  HWND focus_window_;
  DWORD behavior_flags_;
  D3DCAPS9 caps_;
  BackendKind kind_;
  // Owned solely by the device and destroyed with it, so resources must not use the backend after
  // the device object is gone.
  std::unique_ptr<Backend> backend_;
  D3DPRESENT_PARAMETERS presentation_{};

  // Starts at 1 because creation hands the caller a reference; an extra AddRef on the way out
  // would leak the device.
  ULONG public_refs_ = 1;
  ULONG internal_refs_ = 0;
  bool released_ = false;
  int default_pool_resources_ = 0;

  // Device loss, simulated by tests.
  bool lost_ = false;
  bool loss_pending_ = false;
  int lost_polls_left_ = 0;
  int loss_polls_ = 1;
  std::uint64_t present_count_ = 0;
  std::int64_t last_present_ns_ = 0;

  bool in_scene_ = false;
  bool software_vp_ = false;

  // Values are raw DWORDs, so float states hold bit patterns: a fog start of 1.0 is stored as
  // 0x3F800000. Zero is not the Direct3D default for many states (D3DRS_CULLMODE defaults to
  // D3DCULL_CCW, 3), so defaults must be written before drawing.
  DWORD render_states_[D3D_MAX_RENDER_STATES] = {};
  // Indexed directly by the enum value, whose highest member, D3DTSS_CONSTANT, is 32; that takes
  // 33 columns, with column 0 unused.
  DWORD stage_states_[8][33] = {};
  // D3DSAMP_DMAPOFFSET is 13, hence 14 columns. Vertex texture samplers are numbered from 257 and
  // do not fit the 16 rows, so check a sampler number before indexing.
  DWORD sampler_states_[16][14] = {};
  // D3DTS_WORLDMATRIX(n) is 256 + n, so state 256 maps to entry 0 and state 511 to entry 255. The
  // vector begins empty and must be sized before it is indexed.
  std::vector<D3DMATRIX> world_;  // 256
  // Value-initialization gives a zero matrix, not identity; transforming with it would collapse
  // vertices to zero, so identity has to be stored explicitly.
  D3DMATRIX view_{};
  D3DMATRIX projection_{};
  // D3DTS_TEXTURE0 is 16, so state 18 belongs in entry 2.
  D3DMATRIX texture_transforms_[8]{};
  D3DMATERIAL9 material_{};
  struct LightSlot {
    D3DLIGHT9 light{};
    // Held apart from the parameters because SetLight and LightEnable are independent calls, and
    // disabling a light must not lose its settings.
    bool enabled = false;
  };
  // A map because light indices are chosen by the application and may be sparse: lights 0 and 5000
  // take two entries. Using operator[] on a missing index inserts a zeroed light whose type is not
  // a valid D3DLIGHTTYPE.
  std::map<DWORD, LightSlot> lights_;
  D3DVIEWPORT9 viewport_{};
  RECT scissor_{};
  // Holds the four coefficients of a plane. Storing them does not enable it; D3DRS_CLIPPLANEENABLE
  // does, with plane 2 at bit value 4.
  float clip_planes_[D3DMAXUSERCLIPPLANES][4] = {};
  D3DCLIPSTATUS9 clip_status_{};
  DWORD fvf_ = 0;
  VertexDeclaration* declaration_ = nullptr;
  VertexBuffer* stream_ = nullptr;
  // In bytes, not vertices: with offset 32 and stride 24, vertex 3 starts at 32 + 3 * 24 = 104.
  UINT stream_offset_ = 0;
  UINT stream_stride_ = 0;
  // 1 is the Direct3D default, meaning no instancing; 0 is not a valid setting.
  UINT stream_freq_ = 1;
  IndexBuffer* indices_ = nullptr;
  // There are 16 slots to match the samplers, but only 8 rows of stage states, so a slot number
  // from 8 up must not be used to index stage_states_.
  Texture* textures_[16] = {};
  // Being a member, it can keep its capacity from one draw to the next. Growing it invalidates
  // pointers into it, and two draws cannot share it at the same time.
  std::vector<TransformedVertex> transformed_;
};

// Gives access to operations outside the COM interface, such as ReadBack and SimulateLoss. The
// pointer must refer to a device of this class.
Device* AsPortDevice(IDirect3DDevice9* device);

}  // namespace ks::d3d9
