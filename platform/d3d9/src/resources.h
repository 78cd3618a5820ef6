// The resources of a device: vertex and index buffers, textures with their mip
// levels and level surfaces, vertex declarations. All of them keep their content
// in system memory in Direct3D's layout, whatever their pool, so every pool
// survives Reset; the default pool is still counted because Reset refuses to run
// while such resources exist, as Direct3D does.
//
// A resource keeps its device object alive (Device::RetainInternal) without
// holding a reference on it: GetDevice hands out a counted reference, but the
// device's own count reaches 0 when the application releases it, even while it
// still holds textures or buffers.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include <com_object.h>

#include "backend.h"
#include "d3d9.h"

namespace ks::d3d9 {

class Device;

// The IDirect3DResource9 part shared by buffers, textures and surfaces.
template <class Interface>
class Resource : public com::ComObject<Interface> {
 public:
  HRESULT GetDevice(IDirect3DDevice9** device) override;
  HRESULT SetPrivateData(REFGUID guid, const void* data, DWORD size, DWORD flags) override;
  HRESULT GetPrivateData(REFGUID guid, void* data, DWORD* size) override;
  HRESULT FreePrivateData(REFGUID guid) override;
  DWORD SetPriority(DWORD priority) override {
    const DWORD old = priority_;
    priority_ = priority;
    return old;
  }
  DWORD GetPriority() override { return priority_; }
  void PreLoad() override {}

 protected:
  Resource(Device* device, D3DPOOL pool);
  ~Resource() override;
  Device* device_;
  D3DPOOL pool_;

 private:
  std::map<std::array<BYTE, 16>, std::vector<BYTE>> private_data_;
  DWORD priority_ = 0;
};

class VertexBuffer final : public Resource<IDirect3DVertexBuffer9> {
 public:
  static HRESULT Create(Device* device, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                        IDirect3DVertexBuffer9** out);
  HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) override;
  HRESULT Unlock() override;
  HRESULT GetDesc(D3DVERTEXBUFFER_DESC* desc) override;
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_VERTEXBUFFER; }

  const std::vector<BYTE>& bytes() const { return bytes_; }
  // The buffer as backends may keep it (see BufferView in backend.h); while it
  // is locked its content may change at any time, so it is not to be kept (id 0).
  BufferView View() const { return {locks_ == 0 ? id_ : 0, version_, bytes_.data(), bytes_.size()}; }

 protected:
  bool SupportsInterface(REFIID iid) const override {
    return iid == IID_IDirect3DVertexBuffer9 || iid == IID_IDirect3DResource9;
  }

 private:
  VertexBuffer(Device* device, D3DPOOL pool) : Resource(device, pool) {}
  std::vector<BYTE> bytes_;
  DWORD usage_ = 0;
  DWORD fvf_ = 0;
  int locks_ = 0;
  std::uint64_t id_ = 0;
  std::uint64_t version_ = 0;  // advanced by every Lock and Unlock: the content may change between them
};

class IndexBuffer final : public Resource<IDirect3DIndexBuffer9> {
 public:
  static HRESULT Create(Device* device, UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                        IDirect3DIndexBuffer9** out);
  HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) override;
  HRESULT Unlock() override;
  HRESULT GetDesc(D3DINDEXBUFFER_DESC* desc) override;
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_INDEXBUFFER; }

  const std::vector<BYTE>& bytes() const { return bytes_; }
  D3DFORMAT format() const { return format_; }
  // The buffer as backends may keep it (see BufferView in backend.h); while it
  // is locked its content may change at any time, so it is not to be kept (id 0).
  BufferView View() const { return {locks_ == 0 ? id_ : 0, version_, bytes_.data(), bytes_.size()}; }

 protected:
  bool SupportsInterface(REFIID iid) const override {
    return iid == IID_IDirect3DIndexBuffer9 || iid == IID_IDirect3DResource9;
  }

 private:
  IndexBuffer(Device* device, D3DPOOL pool) : Resource(device, pool) {}
  std::vector<BYTE> bytes_;
  DWORD usage_ = 0;
  D3DFORMAT format_ = D3DFMT_INDEX16;
  int locks_ = 0;
  std::uint64_t id_ = 0;
  std::uint64_t version_ = 0;  // advanced by every Lock and Unlock: the content may change between them
};

class Texture final : public Resource<IDirect3DTexture9> {
 public:
  static HRESULT Create(Device* device, UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                        D3DPOOL pool, IDirect3DTexture9** out);

  DWORD SetLOD(DWORD lod) override;
  DWORD GetLOD() override { return lod_; }
  DWORD GetLevelCount() override { return static_cast<DWORD>(levels_.size()); }
  HRESULT SetAutoGenFilterType(D3DTEXTUREFILTERTYPE filter) override;
  D3DTEXTUREFILTERTYPE GetAutoGenFilterType() override { return autogen_filter_; }
  void GenerateMipSubLevels() override {}
  HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override;
  HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) override;
  HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
  HRESULT UnlockRect(UINT level) override;
  HRESULT AddDirtyRect(const RECT*) override { return D3D_OK; }
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_TEXTURE; }

  // Copies the levels of `source` (same format, same level sizes, at least as
  // many levels); false when they do not match or a level is locked.
  bool CopyLevelsFrom(const Texture& source);
  // The decoded levels, brought up to date with every unlocked change.
  const TextureView& View();
  D3DPOOL pool() const { return pool_; }

 protected:
  bool SupportsInterface(REFIID iid) const override {
    return iid == IID_IDirect3DTexture9 || iid == IID_IDirect3DBaseTexture9 || iid == IID_IDirect3DResource9;
  }

 private:
  struct Level {
    UINT width = 0;
    UINT height = 0;
    UINT pitch = 0;
    UINT rows = 0;
    std::vector<BYTE> data;
    std::vector<std::uint32_t> decoded;
    bool locked = false;
    bool dirty = true;
  };
  Texture(Device* device, D3DPOOL pool) : Resource(device, pool) {}

  std::vector<Level> levels_;
  std::vector<TextureLevelView> level_views_;
  TextureView view_;
  D3DFORMAT format_ = D3DFMT_UNKNOWN;
  DWORD usage_ = 0;
  DWORD lod_ = 0;
  D3DTEXTUREFILTERTYPE autogen_filter_ = D3DTEXF_LINEAR;
};

// One mip level of a texture as a surface.
class TextureSurface final : public Resource<IDirect3DSurface9> {
 public:
  TextureSurface(Device* device, Texture* texture, UINT level);
  HRESULT GetContainer(REFIID riid, void** container) override;
  HRESULT GetDesc(D3DSURFACE_DESC* desc) override;
  HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
  HRESULT UnlockRect() override;
  HRESULT GetDC(HDC*) override { return D3DERR_INVALIDCALL; }
  HRESULT ReleaseDC(HDC) override { return D3DERR_INVALIDCALL; }
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_SURFACE; }

 protected:
  bool SupportsInterface(REFIID iid) const override {
    return iid == IID_IDirect3DSurface9 || iid == IID_IDirect3DResource9;
  }

 private:
  ~TextureSurface() override;
  Texture* texture_;
  UINT level_;
};

// The back buffer as a surface: its description, and for a lockable back buffer a
// read-only copy of its pixels.
class BackBufferSurface final : public Resource<IDirect3DSurface9> {
 public:
  explicit BackBufferSurface(Device* device);
  HRESULT GetContainer(REFIID riid, void** container) override;
  HRESULT GetDesc(D3DSURFACE_DESC* desc) override;
  HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
  HRESULT UnlockRect() override;
  HRESULT GetDC(HDC*) override { return D3DERR_INVALIDCALL; }
  HRESULT ReleaseDC(HDC) override { return D3DERR_INVALIDCALL; }
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_SURFACE; }

 protected:
  bool SupportsInterface(REFIID iid) const override {
    return iid == IID_IDirect3DSurface9 || iid == IID_IDirect3DResource9;
  }

 private:
  std::vector<std::uint32_t> copy_;
  bool locked_ = false;
};

class VertexDeclaration final : public com::ComObject<IDirect3DVertexDeclaration9> {
 public:
  static HRESULT Create(Device* device, const D3DVERTEXELEMENT9* elements, IDirect3DVertexDeclaration9** out);
  HRESULT GetDevice(IDirect3DDevice9** device) override;
  HRESULT GetDeclaration(D3DVERTEXELEMENT9* elements, UINT* count) override;

  const std::vector<D3DVERTEXELEMENT9>& elements() const { return elements_; }

 protected:
  bool SupportsInterface(REFIID iid) const override { return iid == IID_IDirect3DVertexDeclaration9; }

 private:
  explicit VertexDeclaration(Device* device);
  ~VertexDeclaration() override;
  Device* device_;
  std::vector<D3DVERTEXELEMENT9> elements_;  // D3DDECL_END included
};

}  // namespace ks::d3d9
