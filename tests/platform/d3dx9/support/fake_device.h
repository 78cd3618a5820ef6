// A stand-in Direct3D device for the D3DX tests: buffers and textures in plain
// memory, configurable capabilities, and a record of the draw calls made through
// it. Every other device call fails with D3DERR_INVALIDCALL.
#pragma once

#include <d3d9.h>
#include <com_object.h>

#include <cstring>
#include <vector>

namespace ks::test {

// Holds Direct3D 9 objects in ordinary memory so that mesh and texture code can run without a
// graphics driver. The device creates buffers, textures and declarations; buffers and textures
// share a base that holds a reference on the device, and their locks hand out pointers straight
// into byte vectors. The Set calls store their values in public fields of the device, and
// DrawIndexedPrimitive copies those fields into a list, so a draw shows the state set before it.
// The device takes no reference on what is bound, so bound objects must be kept alive by their
// user.
class FakeDevice;

// Common part of buffers and textures: the resource methods that need no storage. kType is a
// template argument so that each concrete class reports a fixed GetType without keeping a field
// for it.
template <class Interface, D3DRESOURCETYPE kType>
class FakeResource : public ks::com::ComObject<Interface> {
 public:
  // The reference taken here is given back in the destructor, so the device outlives the resources
  // made from it, even if the test releases the device first.
  explicit FakeResource(IDirect3DDevice9* device) : device_(device) { device_->AddRef(); }
  ~FakeResource() override { device_->Release(); }
  // The caller receives its own reference, as COM getters require, and must release it; the one
  // held in device_ is not handed over.
  HRESULT GetDevice(IDirect3DDevice9** device) override {
    *device = device_;
    device_->AddRef();
    return D3D_OK;
  }
  // Private data is refused on write, read and free alike, so no caller can store something here
  // and then find it missing.
  HRESULT SetPrivateData(REFGUID, const void*, DWORD, DWORD) override { return D3DERR_INVALIDCALL; }
  HRESULT GetPrivateData(REFGUID, void*, DWORD*) override { return D3DERR_INVALIDCALL; }
  HRESULT FreePrivateData(REFGUID) override { return D3DERR_INVALIDCALL; }
  DWORD SetPriority(DWORD) override { return 0; }
  DWORD GetPriority() override { return 0; }
  void PreLoad() override {}
  D3DRESOURCETYPE GetType() override { return kType; }

 private:
  // Holds one counted reference from constructor to destructor and is never reseated or null in
  // between.
  IDirect3DDevice9* device_;
};

// Vertex and index buffers differ here only in interface, description struct and type constant, so
// one template serves both. Desc must have a Size member, which sets the storage length.
template <class Interface, class Desc, D3DRESOURCETYPE kType>
class FakeBuffer final : public FakeResource<Interface, kType> {
 public:
  // The base is written with its template arguments because it depends on them, and a bare
  // FakeResource would not be found by name lookup in this initialiser list.
  FakeBuffer(IDirect3DDevice9* device, const Desc& desc) : FakeResource<Interface, kType>(device), desc_(desc) {
    bytes_.assign(desc.Size, 0xCD);  // garbage, as fresh video memory would be
  }
  // Returns a pointer into bytes_ itself, so writes land at once and Unlock has nothing to copy
  // back. An offset equal to the length is accepted: a 64-byte buffer takes offset 64 and refuses
  // 65. The size and flags do not affect the result.
  HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) override {
    if (data == nullptr || offset > bytes_.size()) return D3DERR_INVALIDCALL;
    // Counted rather than flagged, so locks may nest; two locks need two unlocks before the count
    // is back at zero.
    ++locks;
    *data = bytes_.data() + offset;
    return D3D_OK;
  }
  HRESULT Unlock() override {
    // An Unlock without a matching Lock fails and leaves the count at zero, so it can't go
    // negative and hide a later imbalance.
    if (locks == 0) return D3DERR_INVALIDCALL;
    --locks;
    return D3D_OK;
  }
  HRESULT GetDesc(Desc* desc) override {
    *desc = desc_;
    return D3D_OK;
  }
  // Sized once in the constructor and not resized by this class, which keeps pointers from Lock
  // valid. It is public, so contents can be inspected without locking.
  std::vector<BYTE> bytes_;
  // Locks still open; a test can compare it with zero to find code that returned without
  // unlocking.
  int locks = 0;

 protected:
  bool SupportsInterface(REFIID) const override { return false; }

 private:
  // Kept exactly as the device passed it in, so GetDesc reports the usage, pool and format that
  // the creating code asked for.
  Desc desc_;
};

using FakeVertexBuffer = FakeBuffer<IDirect3DVertexBuffer9, D3DVERTEXBUFFER_DESC, D3DRTYPE_VERTEXBUFFER>;
using FakeIndexBuffer = FakeBuffer<IDirect3DIndexBuffer9, D3DINDEXBUFFER_DESC, D3DRTYPE_INDEXBUFFER>;

// Bytes of one row of `width` texels (block-compressed formats: one row of 4x4 blocks).
inline UINT FakeRowPitch(D3DFORMAT format, UINT width) {
  switch (format) {
    // Widths round up to whole blocks of four texels, at 8 bytes a block here and 16 for the other
    // DXT formats. A width of 5 gives (5 + 3) / 4 = 2 blocks, so 16 bytes for DXT1 and 32 for
    // DXT5; a width of 1 still takes one block.
    case D3DFMT_DXT1: return ((width + 3) / 4) * 8;
    case D3DFMT_DXT2: case D3DFMT_DXT3: case D3DFMT_DXT4: case D3DFMT_DXT5: return ((width + 3) / 4) * 16;
    case D3DFMT_A8: case D3DFMT_L8: case D3DFMT_P8: return width;
    case D3DFMT_R5G6B5: case D3DFMT_X1R5G5B5: case D3DFMT_A1R5G5B5: case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4: case D3DFMT_A8L8: return width * 2;
    // Rows are packed with no padding, so 5 texels take 15 bytes. Callers have to step by the
    // pitch they are given and not assume alignment.
    case D3DFMT_R8G8B8: return width * 3;
    // A format not listed above counts as four bytes a texel, so one of another size needs its own
    // case before it is used.
    default: return width * 4;
  }
}

// Rows of storage, to go with FakeRowPitch: their product is the size of a level. Both switches
// must name the same block formats. A DXT1 level of 5x6 has a pitch of 16 and (6 + 3) / 4 = 2
// rows, so 32 bytes.
inline UINT FakeRows(D3DFORMAT format, UINT height) {
  switch (format) {
    case D3DFMT_DXT1: case D3DFMT_DXT2: case D3DFMT_DXT3: case D3DFMT_DXT4: case D3DFMT_DXT5:
      return (height + 3) / 4;
    default: return height;
  }
}

// A texture whose mip levels each own their bytes, pitch and lock count. Access goes through
// LockRect on the texture, as GetSurfaceLevel hands out no surfaces.
class FakeTexture final : public FakeResource<IDirect3DTexture9, D3DRTYPE_TEXTURE> {
 public:
  FakeTexture(IDirect3DDevice9* device, UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
              D3DPOOL pool)
      : FakeResource(device) {
    // Zero levels asks for the full chain down to 1x1, as in Direct3D. The loop works on copies of
    // the size, since the next loop needs the original. For 8x2 it passes 8x2, 4x1 and 2x1, so
    // levels ends at 4.
    if (levels == 0) {
      levels = 1;
      for (UINT w = width, h = height; w > 1 || h > 1; w = w > 1 ? w / 2 : 1, h = h > 1 ? h / 2 : 1) ++levels;
    }
    for (UINT i = 0; i < levels; ++i) {
      Level level;
      // Filled by position in the field order of D3DSURFACE_DESC. Width and height are those of
      // this level, not of the top one.
      level.desc = {format, D3DRTYPE_SURFACE, usage, pool, D3DMULTISAMPLE_NONE, 0, width, height};
      level.pitch = FakeRowPitch(format, width);
      // Widened before multiplying, so the product is formed in size_t rather than in UINT. The
      // fill byte makes a level that was never written easy to tell from one that was cleared to
      // zero.
      level.bytes.assign(static_cast<size_t>(level.pitch) * FakeRows(format, height), 0xCD);
      levels_.push_back(std::move(level));
      // Halves for the next level but stops at 1, so a long thin texture keeps valid sizes once
      // its short side runs out; a zero here would give an empty level.
      width = width > 1 ? width / 2 : 1;
      height = height > 1 ? height / 2 : 1;
    }
  }
  DWORD SetLOD(DWORD) override { return 0; }
  DWORD GetLOD() override { return 0; }
  // Reports the count actually built, so a texture created with zero levels returns the length of
  // its full chain.
  DWORD GetLevelCount() override { return static_cast<DWORD>(levels_.size()); }
  HRESULT SetAutoGenFilterType(D3DTEXTUREFILTERTYPE) override { return D3DERR_INVALIDCALL; }
  D3DTEXTUREFILTERTYPE GetAutoGenFilterType() override { return D3DTEXF_NONE; }
  void GenerateMipSubLevels() override {}
  HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override {
    if (level >= levels_.size()) return D3DERR_INVALIDCALL;
    *desc = levels_[level].desc;
    return D3D_OK;
  }
  HRESULT GetSurfaceLevel(UINT, IDirect3DSurface9**) override { return D3DERR_INVALIDCALL; }
  // Locks whole levels only: a sub-rectangle is refused rather than ignored, since ignoring it
  // would return a pointer to the wrong texel. The pointer stays valid because the levels are
  // built in the constructor and not resized afterwards.
  HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD) override {
    if (level >= levels_.size() || rect != nullptr) return D3DERR_INVALIDCALL;
    locked->Pitch = static_cast<INT>(levels_[level].pitch);
    locked->pBits = levels_[level].bytes.data();
    ++levels_[level].locks;
    return D3D_OK;
  }
  // Each level is counted on its own, so unlocking level 1 after locking level 0 fails.
  HRESULT UnlockRect(UINT level) override {
    if (level >= levels_.size() || levels_[level].locks == 0) return D3DERR_INVALIDCALL;
    --levels_[level].locks;
    return D3D_OK;
  }
  HRESULT AddDirtyRect(const RECT*) override { return D3D_OK; }

  struct Level {
    D3DSURFACE_DESC desc;
    UINT pitch = 0;
    std::vector<BYTE> bytes;
    int locks = 0;
  };
  // Index 0 is the largest level. Public, so pixel bytes and open locks can be read directly.
  std::vector<Level> levels_;

 protected:
  // Answers for the texture interface and the two it derives from, so a query through a base
  // interface id succeeds as well.
  bool SupportsInterface(REFIID iid) const override {
    return iid == IID_IDirect3DTexture9 || iid == IID_IDirect3DBaseTexture9 || iid == IID_IDirect3DResource9;
  }
};

// Holds a copy of a vertex declaration, so the caller's element array may go away after creation.
// It is not given the device, which is why GetDevice fails.
class FakeDeclaration final : public ks::com::ComObject<IDirect3DVertexDeclaration9> {
 public:
  explicit FakeDeclaration(const D3DVERTEXELEMENT9* elements) {
    // The element is stored before the test, so the end marker (stream 0xFF) is kept too.
    // Position, normal and the marker give three entries. The input must contain the marker, as
    // nothing else ends the loop.
    for (;; ++elements) {
      elements_.push_back(*elements);
      if (elements->Stream == 0xFF) break;
    }
  }
  HRESULT GetDevice(IDirect3DDevice9**) override { return D3DERR_INVALIDCALL; }
  // Supports the usual two calls: a null array returns just the count, then a second call fills
  // the array. The count includes the end marker and is output only, so the array must have room
  // for all entries whatever value count held before.
  HRESULT GetDeclaration(D3DVERTEXELEMENT9* elements, UINT* count) override {
    *count = static_cast<UINT>(elements_.size());
    if (elements != nullptr) std::memcpy(elements, elements_.data(), elements_.size() * sizeof(*elements));
    return D3D_OK;
  }
  std::vector<D3DVERTEXELEMENT9> elements_;

 protected:
  bool SupportsInterface(REFIID) const override { return false; }
};

// One DrawIndexedPrimitive call with the state it was made with.
struct FakeDraw {
  D3DPRIMITIVETYPE type;
  INT baseVertex;
  UINT minVertex;
  UINT numVertices;
  UINT startIndex;
  UINT primitiveCount;
  // Zero if a vertex declaration was in force at the draw, since setting one clears the FVF.
  DWORD fvf;
  // This pointer, the index buffer and the texture are stored without a reference. They serve for
  // comparing identity, and may be followed only while the test keeps the objects alive.
  IDirect3DVertexBuffer9* stream;
  UINT stride;
  IDirect3DIndexBuffer9* indices;
  // Stored by value, so a later SetMaterial does not change draws already recorded.
  D3DMATERIAL9 material;
  IDirect3DBaseTexture9* texture;
};

// Bound state, capabilities and recorded draws are public fields, so a test can set them up or
// check them without going through the interface.
class FakeDevice final : public ks::com::ComObject<IDirect3DDevice9> {
 public:
  FakeDevice() {
    // Capabilities not set below read as zero, meaning absent. The struct has no initialiser of
    // its own, so without this its fields would be indeterminate.
    std::memset(&caps, 0, sizeof(caps));
    caps.DeviceType = D3DDEVTYPE_REF;
    caps.MaxVertexBlendMatrices = 4;
    caps.MaxVertexBlendMatrixIndex = 255;
    // Above 0xFFFF, which in Direct3D 9 tells callers that 32-bit indices are supported. A test
    // can lower it to exercise the 16-bit path.
    caps.MaxVertexIndex = 0x00FFFFFF;
    caps.MaxTextureWidth = 4096;
    caps.MaxTextureHeight = 4096;
    std::memset(&material, 0, sizeof(material));
  }

  D3DCAPS9 caps;
  // Grows by one for each indexed draw, in call order, and is not emptied by the device; a test
  // that draws in stages has to clear it or remember its size.
  std::vector<FakeDraw> draws;
  DWORD fvf = 0;
  IDirect3DVertexDeclaration9* declaration = nullptr;
  IDirect3DVertexBuffer9* stream = nullptr;
  UINT stride = 0;
  IDirect3DIndexBuffer9* indices = nullptr;
  D3DMATERIAL9 material;
  IDirect3DBaseTexture9* texture = nullptr;
  bool failCreation = false;  // makes every buffer and texture creation fail

  HRESULT GetDeviceCaps(D3DCAPS9* out) override {
    *out = caps;
    return D3D_OK;
  }
  HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD vertexFvf, D3DPOOL pool,
                             IDirect3DVertexBuffer9** buffer, HANDLE*) override {
    // On failure the out pointer is left as it was, so callers must go by the result code. A zero
    // length is refused like a forced failure.
    if (failCreation || length == 0) return D3DERR_INVALIDCALL;
    *buffer = new FakeVertexBuffer(this, {D3DFMT_VERTEXDATA, D3DRTYPE_VERTEXBUFFER, usage, pool, length, vertexFvf});
    return D3D_OK;
  }
  HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                            IDirect3DIndexBuffer9** buffer, HANDLE*) override {
    if (failCreation || length == 0) return D3DERR_INVALIDCALL;
    *buffer = new FakeIndexBuffer(this, {format, D3DRTYPE_INDEXBUFFER, usage, pool, length});
    return D3D_OK;
  }
  // A level count of zero is passed on and expanded by FakeTexture; only an empty width or height
  // is an error.
  HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                        IDirect3DTexture9** out, HANDLE*) override {
    if (failCreation || width == 0 || height == 0) return D3DERR_INVALIDCALL;
    *out = new FakeTexture(this, width, height, levels, usage, format, pool);
    return D3D_OK;
  }
  // Not affected by failCreation, so code under test can get its declaration and still meet a
  // failing buffer or texture.
  HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                  IDirect3DVertexDeclaration9** out) override {
    *out = new FakeDeclaration(elements);
    return D3D_OK;
  }
  // A declaration and an FVF replace each other: whichever is set last wins and the other is
  // cleared. GetFVF therefore returns 0 after this call, and a draw can't record a stale FVF.
  HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* value) override {
    declaration = value;
    fvf = 0;
    return D3D_OK;
  }
  HRESULT SetFVF(DWORD value) override {
    fvf = value;
    declaration = nullptr;
    return D3D_OK;
  }
  HRESULT GetFVF(DWORD* value) override {
    *value = fvf;
    return D3D_OK;
  }
  // Stream 0 is the one stream modelled; others fail and leave the bound buffer and stride alone.
  // The byte offset is accepted but not kept, so it does not appear in a recorded draw.
  HRESULT SetStreamSource(UINT streamNumber, IDirect3DVertexBuffer9* buffer, UINT, UINT bytes) override {
    if (streamNumber != 0) return D3DERR_INVALIDCALL;
    stream = buffer;
    stride = bytes;
    return D3D_OK;
  }
  HRESULT SetIndices(IDirect3DIndexBuffer9* value) override {
    indices = value;
    return D3D_OK;
  }
  HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertex, UINT minVertex, UINT numVertices,
                               UINT startIndex, UINT primitiveCount) override {
    // Listed by position, so the order must match the fields of FakeDraw; several neighbours are
    // UINT, and a swap between them would still compile. The arguments are not checked against the
    // bound buffers.
    draws.push_back({type, baseVertex, minVertex, numVertices, startIndex, primitiveCount, fvf, stream, stride,
                     indices, material, texture});
    return D3D_OK;
  }
  HRESULT SetMaterial(const D3DMATERIAL9* value) override {
    material = *value;
    return D3D_OK;
  }
  HRESULT GetMaterial(D3DMATERIAL9* value) override {
    *value = material;
    return D3D_OK;
  }
  HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture9* value) override {
    // Other stages succeed without being stored, so code that clears the higher stages runs
    // normally; GetTexture then reports null for them.
    if (stage == 0) texture = value;
    return D3D_OK;
  }
  HRESULT GetTexture(DWORD stage, IDirect3DBaseTexture9** value) override {
    *value = stage == 0 ? texture : nullptr;
    // The getter adds a reference that the caller must release, while SetTexture adds none. Code
    // that saves the texture, draws, restores it and releases its copy thus leaves the count
    // balanced.
    if (*value != nullptr) (*value)->AddRef();
    return D3D_OK;
  }

  // From here on the methods exist because the interface is abstract and the class could not be
  // instantiated without them. They write none of their out parameters, so a caller that ignores
  // the result reads whatever it had there before.
  HRESULT TestCooperativeLevel() override { return D3DERR_INVALIDCALL; }
  // Methods that return a plain value have no error code to give, so they report zero; those
  // returning void do nothing.
  UINT GetAvailableTextureMem() override { return 0; }
  HRESULT EvictManagedResources() override { return D3DERR_INVALIDCALL; }
  HRESULT GetDirect3D(IDirect3D9** direct3d) override { return D3DERR_INVALIDCALL; }
  HRESULT GetDisplayMode(UINT swap_chain, D3DDISPLAYMODE* mode) override { return D3DERR_INVALIDCALL; }
  HRESULT GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* parameters) override { return D3DERR_INVALIDCALL; }
  HRESULT SetCursorProperties(UINT x_hot_spot, UINT y_hot_spot, IDirect3DSurface9* bitmap) override { return D3DERR_INVALIDCALL; }
  void SetCursorPosition(int x, int y, DWORD flags) override {}
  BOOL ShowCursor(BOOL show) override { return 0; }
  HRESULT CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* parameters, IDirect3DSwapChain9** swap_chain) override { return D3DERR_INVALIDCALL; }
  HRESULT GetSwapChain(UINT index, IDirect3DSwapChain9** swap_chain) override { return D3DERR_INVALIDCALL; }
  UINT GetNumberOfSwapChains() override { return 0; }
  HRESULT Reset(D3DPRESENT_PARAMETERS* parameters) override { return D3DERR_INVALIDCALL; }
  HRESULT Present(const RECT* source, const RECT* dest, HWND dest_window, const RGNDATA* dirty) override { return D3DERR_INVALIDCALL; }
  HRESULT GetBackBuffer(UINT swap_chain, UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** back_buffer) override { return D3DERR_INVALIDCALL; }
  HRESULT GetRasterStatus(UINT swap_chain, D3DRASTER_STATUS* status) override { return D3DERR_INVALIDCALL; }
  HRESULT SetDialogBoxMode(BOOL enable) override { return D3DERR_INVALIDCALL; }
  void SetGammaRamp(UINT swap_chain, DWORD flags, const D3DGAMMARAMP* ramp) override {}
  void GetGammaRamp(UINT swap_chain, D3DGAMMARAMP* ramp) override {}
  HRESULT CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DVolumeTexture9** texture, HANDLE* shared) override { return D3DERR_INVALIDCALL; }
  HRESULT CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DCubeTexture9** texture, HANDLE* shared) override { return D3DERR_INVALIDCALL; }
  HRESULT CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multisample, DWORD quality, BOOL lockable, IDirect3DSurface9** surface, HANDLE* shared) override { return D3DERR_INVALIDCALL; }
  HRESULT CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multisample, DWORD quality, BOOL discard, IDirect3DSurface9** surface, HANDLE* shared) override { return D3DERR_INVALIDCALL; }
  HRESULT UpdateSurface(IDirect3DSurface9* source, const RECT* source_rect, IDirect3DSurface9* dest, const POINT* dest_point) override { return D3DERR_INVALIDCALL; }
  HRESULT UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* dest) override { return D3DERR_INVALIDCALL; }
  HRESULT GetRenderTargetData(IDirect3DSurface9* render_target, IDirect3DSurface9* dest) override { return D3DERR_INVALIDCALL; }
  HRESULT GetFrontBufferData(UINT swap_chain, IDirect3DSurface9* dest) override { return D3DERR_INVALIDCALL; }
  HRESULT StretchRect(IDirect3DSurface9* source, const RECT* source_rect, IDirect3DSurface9* dest, const RECT* dest_rect, D3DTEXTUREFILTERTYPE filter) override { return D3DERR_INVALIDCALL; }
  HRESULT ColorFill(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR color) override { return D3DERR_INVALIDCALL; }
  HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool, IDirect3DSurface9** surface, HANDLE* shared) override { return D3DERR_INVALIDCALL; }
  HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* render_target) override { return D3DERR_INVALIDCALL; }
  HRESULT GetRenderTarget(DWORD index, IDirect3DSurface9** render_target) override { return D3DERR_INVALIDCALL; }
  HRESULT SetDepthStencilSurface(IDirect3DSurface9* depth_stencil) override { return D3DERR_INVALIDCALL; }
  HRESULT GetDepthStencilSurface(IDirect3DSurface9** depth_stencil) override { return D3DERR_INVALIDCALL; }
  HRESULT BeginScene() override { return D3DERR_INVALIDCALL; }
  HRESULT EndScene() override { return D3DERR_INVALIDCALL; }
  HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) override { return D3DERR_INVALIDCALL; }
  HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override { return D3DERR_INVALIDCALL; }
  HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) override { return D3DERR_INVALIDCALL; }
  HRESULT MultiplyTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override { return D3DERR_INVALIDCALL; }
  HRESULT SetViewport(const D3DVIEWPORT9* viewport) override { return D3DERR_INVALIDCALL; }
  HRESULT GetViewport(D3DVIEWPORT9* viewport) override { return D3DERR_INVALIDCALL; }
  HRESULT SetLight(DWORD index, const D3DLIGHT9* light) override { return D3DERR_INVALIDCALL; }
  HRESULT GetLight(DWORD index, D3DLIGHT9* light) override { return D3DERR_INVALIDCALL; }
  HRESULT LightEnable(DWORD index, BOOL enable) override { return D3DERR_INVALIDCALL; }
  HRESULT GetLightEnable(DWORD index, BOOL* enable) override { return D3DERR_INVALIDCALL; }
  HRESULT SetClipPlane(DWORD index, const float* plane) override { return D3DERR_INVALIDCALL; }
  HRESULT GetClipPlane(DWORD index, float* plane) override { return D3DERR_INVALIDCALL; }
  // Render, sampler and texture stage states are refused in both directions, so no draw record can
  // depend on them.
  HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override { return D3DERR_INVALIDCALL; }
  HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override { return D3DERR_INVALIDCALL; }
  HRESULT CreateStateBlock(D3DSTATEBLOCKTYPE type, IDirect3DStateBlock9** block) override { return D3DERR_INVALIDCALL; }
  HRESULT BeginStateBlock() override { return D3DERR_INVALIDCALL; }
  HRESULT EndStateBlock(IDirect3DStateBlock9** block) override { return D3DERR_INVALIDCALL; }
  HRESULT SetClipStatus(const D3DCLIPSTATUS9* status) override { return D3DERR_INVALIDCALL; }
  HRESULT GetClipStatus(D3DCLIPSTATUS9* status) override { return D3DERR_INVALIDCALL; }
  HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) override { return D3DERR_INVALIDCALL; }
  HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override { return D3DERR_INVALIDCALL; }
  HRESULT GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) override { return D3DERR_INVALIDCALL; }
  HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) override { return D3DERR_INVALIDCALL; }
  HRESULT ValidateDevice(DWORD* passes) override { return D3DERR_INVALIDCALL; }
  HRESULT SetPaletteEntries(UINT palette, const PALETTEENTRY* entries) override { return D3DERR_INVALIDCALL; }
  HRESULT GetPaletteEntries(UINT palette, PALETTEENTRY* entries) override { return D3DERR_INVALIDCALL; }
  HRESULT SetCurrentTexturePalette(UINT palette) override { return D3DERR_INVALIDCALL; }
  HRESULT GetCurrentTexturePalette(UINT* palette) override { return D3DERR_INVALIDCALL; }
  HRESULT SetScissorRect(const RECT* rect) override { return D3DERR_INVALIDCALL; }
  HRESULT GetScissorRect(RECT* rect) override { return D3DERR_INVALIDCALL; }
  HRESULT SetSoftwareVertexProcessing(BOOL software) override { return D3DERR_INVALIDCALL; }
  BOOL GetSoftwareVertexProcessing() override { return 0; }
  HRESULT SetNPatchMode(float segments) override { return D3DERR_INVALIDCALL; }
  float GetNPatchMode() override { return 0; }
  // Non-indexed and user-memory draws fail and leave no entry in draws, so a test can't mistake
  // them for indexed ones.
  HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT start_vertex, UINT primitive_count) override { return D3DERR_INVALIDCALL; }
  HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitive_count, const void* vertices, UINT stride) override { return D3DERR_INVALIDCALL; }
  HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT min_vertex_index, UINT num_vertices, UINT primitive_count, const void* indices, D3DFORMAT index_format, const void* vertices, UINT stride) override { return D3DERR_INVALIDCALL; }
  HRESULT ProcessVertices(UINT source_start, UINT dest_index, UINT vertex_count, IDirect3DVertexBuffer9* dest, IDirect3DVertexDeclaration9* declaration, DWORD flags) override { return D3DERR_INVALIDCALL; }
  // Setting a declaration works but reading it back through the interface does not; tests use the
  // public field. The parameter hides the member of the same name here, as happens with stream,
  // stride and indices in other stubs.
  HRESULT GetVertexDeclaration(IDirect3DVertexDeclaration9** declaration) override { return D3DERR_INVALIDCALL; }
  HRESULT CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** shader) override { return D3DERR_INVALIDCALL; }
  HRESULT SetVertexShader(IDirect3DVertexShader9* shader) override { return D3DERR_INVALIDCALL; }
  HRESULT GetVertexShader(IDirect3DVertexShader9** shader) override { return D3DERR_INVALIDCALL; }
  HRESULT SetVertexShaderConstantF(UINT start, const float* data, UINT count) override { return D3DERR_INVALIDCALL; }
  HRESULT GetVertexShaderConstantF(UINT start, float* data, UINT count) override { return D3DERR_INVALIDCALL; }
  HRESULT SetVertexShaderConstantI(UINT start, const int* data, UINT count) override { return D3DERR_INVALIDCALL; }
  HRESULT GetVertexShaderConstantI(UINT start, int* data, UINT count) override { return D3DERR_INVALIDCALL; }
  HRESULT SetVertexShaderConstantB(UINT start, const BOOL* data, UINT count) override { return D3DERR_INVALIDCALL; }
  HRESULT GetVertexShaderConstantB(UINT start, BOOL* data, UINT count) override { return D3DERR_INVALIDCALL; }
  HRESULT GetStreamSource(UINT stream, IDirect3DVertexBuffer9** buffer, UINT* offset, UINT* stride) override { return D3DERR_INVALIDCALL; }
  HRESULT SetStreamSourceFreq(UINT stream, UINT setting) override { return D3DERR_INVALIDCALL; }
  HRESULT GetStreamSourceFreq(UINT stream, UINT* setting) override { return D3DERR_INVALIDCALL; }
  HRESULT GetIndices(IDirect3DIndexBuffer9** indices) override { return D3DERR_INVALIDCALL; }
  HRESULT CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) override { return D3DERR_INVALIDCALL; }
  HRESULT SetPixelShader(IDirect3DPixelShader9* shader) override { return D3DERR_INVALIDCALL; }
  HRESULT GetPixelShader(IDirect3DPixelShader9** shader) override { return D3DERR_INVALIDCALL; }
  HRESULT SetPixelShaderConstantF(UINT start, const float* data, UINT count) override { return D3DERR_INVALIDCALL; }
  HRESULT GetPixelShaderConstantF(UINT start, float* data, UINT count) override { return D3DERR_INVALIDCALL; }
  HRESULT SetPixelShaderConstantI(UINT start, const int* data, UINT count) override { return D3DERR_INVALIDCALL; }
  HRESULT GetPixelShaderConstantI(UINT start, int* data, UINT count) override { return D3DERR_INVALIDCALL; }
  HRESULT SetPixelShaderConstantB(UINT start, const BOOL* data, UINT count) override { return D3DERR_INVALIDCALL; }
  HRESULT GetPixelShaderConstantB(UINT start, BOOL* data, UINT count) override { return D3DERR_INVALIDCALL; }
  HRESULT DrawRectPatch(UINT handle, const float* segments, const D3DRECTPATCH_INFO* info) override { return D3DERR_INVALIDCALL; }
  HRESULT DrawTriPatch(UINT handle, const float* segments, const D3DTRIPATCH_INFO* info) override { return D3DERR_INVALIDCALL; }
  HRESULT DeletePatch(UINT handle) override { return D3DERR_INVALIDCALL; }
  HRESULT CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9** query) override { return D3DERR_INVALIDCALL; }


 protected:
  bool SupportsInterface(REFIID iid) const override { return iid == IID_IDirect3DDevice9; }
};

}  // namespace ks::test
