/*
 * Keeps resource contents in system memory, lends them out through Lock calls and tracks what
 * changed so that drawing code can refresh its copies. Creation checks arguments, builds the
 * object, fills its storage and hands the pointer out only when all of that succeeded. Buffers
 * raise a version at each successful Lock and Unlock, while a texture level is marked dirty at
 * Lock and decoded by the next View call that finds it unlocked. A texture surface forwards to its
 * level; the back-buffer surface locks a copy read back from the device. Resources and
 * declarations keep an internal hold on the device until they are destroyed.
 */
#include "resources.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "d3d9_limits.h"
#include "device.h"
#include "formats.h"

namespace ks::d3d9 {
namespace {

// Copies the GUID's bytes into a std::array, which has the ordering and equality operators that a
// key of private_data_ can use.
std::array<BYTE, 16> GuidKey(REFGUID guid) {
  std::array<BYTE, 16> key{};
  std::memcpy(key.data(), &guid, sizeof(GUID));
  return key;
}

// Counts up before returning, so the first id is 1 and 0 stays the value of a TextureView that
// names no texture.
std::uint64_t NextTextureId() {
  static std::uint64_t next = 0;
  return ++next;
}

// Ids of vertex and index buffers (BufferView), from one count.
std::uint64_t NextBufferId() {
  // Starts at 1 as well, because a BufferView with id 0 tells a backend to keep nothing.
  static std::uint64_t next = 0;
  return ++next;
}

}  // namespace

template <class Interface>
Resource<Interface>::Resource(Device* device, D3DPOOL pool) : device_(device), pool_(pool) {
  // Matched by ReleaseInternal in the destructor. This hold is separate from the AddRef that
  // GetDevice makes on behalf of its caller.
  device_->RetainInternal();
  if (pool_ == D3DPOOL_DEFAULT) device_->TrackDefaultPool(+1);
}

template <class Interface>
Resource<Interface>::~Resource() {
  // The pool count must be taken back first: once the internal hold is given up, device_ may no
  // longer be used.
  if (pool_ == D3DPOOL_DEFAULT) device_->TrackDefaultPool(-1);
  device_->ReleaseInternal();
}

template <class Interface>
HRESULT Resource<Interface>::GetDevice(IDirect3DDevice9** device) {
  if (device == nullptr) return D3DERR_INVALIDCALL;
  // The caller receives a reference of its own and has to release it.
  device_->AddRef();
  *device = device_;
  return D3D_OK;
}

template <class Interface>
HRESULT Resource<Interface>::SetPrivateData(REFGUID guid, const void* data, DWORD size, DWORD flags) {
  // Null data is accepted with size 0 and stores an empty entry, which GetPrivateData then finds
  // with a size of 0.
  if (data == nullptr && size != 0) return D3DERR_INVALIDCALL;
  // D3DSPD_IUNKNOWN (1): the data is an interface pointer, kept by value here.
  const BYTE* bytes = static_cast<const BYTE*>(data);
  // Data already stored under the same GUID is replaced.
  private_data_[GuidKey(guid)] = std::vector<BYTE>(bytes, bytes + size);
  (void)flags;
  return D3D_OK;
}

template <class Interface>
HRESULT Resource<Interface>::GetPrivateData(REFGUID guid, void* data, DWORD* size) {
  if (size == nullptr) return D3DERR_INVALIDCALL;
  const auto found = private_data_.find(GuidKey(guid));
  if (found == private_data_.end()) return D3DERR_NOTFOUND;
  const DWORD needed = static_cast<DWORD>(found->second.size());
  // Null data asks for the size only and succeeds. A buffer that is too small gets the size and an
  // error, with nothing copied: for 16 stored bytes and *size 8, *size becomes 16 and the result
  // is D3DERR_MOREDATA.
  if (data == nullptr || *size < needed) {
    *size = needed;
    return data == nullptr ? D3D_OK : D3DERR_MOREDATA;
  }
  std::memcpy(data, found->second.data(), needed);
  *size = needed;
  return D3D_OK;
}

template <class Interface>
HRESULT Resource<Interface>::FreePrivateData(REFGUID guid) {
  return private_data_.erase(GuidKey(guid)) ? D3D_OK : D3DERR_NOTFOUND;
}

// The member functions of the template are defined in this source file, so each interface needs an
// explicit instantiation here for other sources to link against. A new kind of resource needs its
// own line.
template class Resource<IDirect3DVertexBuffer9>;
template class Resource<IDirect3DIndexBuffer9>;
template class Resource<IDirect3DTexture9>;
template class Resource<IDirect3DSurface9>;

// ---------------------------------------------------------------------------
// Buffers

namespace {

// Shared by both buffer types. On failure the lock count is untouched and *data is null, unless
// data itself was null.
HRESULT LockRange(std::vector<BYTE>& bytes, UINT offset, UINT size, void** data, int* locks) {
  if (data == nullptr) return D3DERR_INVALIDCALL;
  *data = nullptr;
  const std::size_t length = bytes.size();
  // Size 0 skips the end check and locks from the offset onwards. With 100 bytes, offset 90 and
  // size 10 pass while size 11 fails. The offset is widened before the addition so that a 64-bit
  // build cannot wrap around at 32 bits.
  if (offset > length || (size != 0 && static_cast<std::size_t>(offset) + size > length)) return D3DERR_INVALIDCALL;
  *data = bytes.data() + offset;
  // Locks nest: every successful Lock needs its own Unlock before the count is back at zero.
  ++*locks;
  return D3D_OK;
}

// Undoes one Lock; unlocking a buffer that is not locked is refused.
HRESULT UnlockOnce(int* locks) {
  if (*locks == 0) return D3DERR_INVALIDCALL;
  --*locks;
  return D3D_OK;
}

// Sizes a new buffer's storage to `length` zero bytes; false when the memory is
// not there.
bool AllocateZeroed(std::vector<BYTE>* bytes, UINT length) {
  // The exception is turned into a result here, so that Create can answer with an HRESULT instead
  // of letting it escape to the application.
  try {
    bytes->assign(length, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

}  // namespace

HRESULT VertexBuffer::Create(Device* device, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                             IDirect3DVertexBuffer9** out) {
  if (out == nullptr) return D3DERR_INVALIDCALL;
  *out = nullptr;
  // Buffers cannot live in the scratch pool, although textures can.
  if (length == 0 || length > kMaxBufferBytes || pool > D3DPOOL_SCRATCH || pool == D3DPOOL_SCRATCH) {
    return D3DERR_INVALIDCALL;
  }
  // An fvf of 0 is valid and means the buffer names no vertex format; any other code must describe
  // a vertex with a size.
  if (fvf != 0 && FvfVertexSize(fvf) == 0) return D3DERR_INVALIDCALL;
  VertexBuffer* buffer = new (std::nothrow) VertexBuffer(device, pool);
  if (buffer == nullptr) return E_OUTOFMEMORY;
  if (!AllocateZeroed(&buffer->bytes_, length)) {
    // Gives up the reference the caller would have received, so the destructor also undoes the
    // device hold and the default-pool count.
    buffer->Release();
    return D3DERR_OUTOFVIDEOMEMORY;
  }
  buffer->usage_ = usage;
  buffer->fvf_ = fvf;
  buffer->id_ = NextBufferId();
  *out = buffer;
  return D3D_OK;
}

HRESULT VertexBuffer::Lock(UINT offset, UINT size, void** data, DWORD) {
  const HRESULT hr = LockRange(bytes_, offset, size, data, &locks_);
  // Makes copies kept under the old version stale. The lock flags are ignored, so a read-only lock
  // raises the version too.
  if (SUCCEEDED(hr)) ++version_;
  return hr;
}

HRESULT VertexBuffer::Unlock() {
  const HRESULT hr = UnlockOnce(&locks_);
  // Writes through the pointer may have come after a draw made while locked.
  if (SUCCEEDED(hr)) ++version_;
  return hr;
}

HRESULT VertexBuffer::GetDesc(D3DVERTEXBUFFER_DESC* desc) {
  if (desc == nullptr) return D3DERR_INVALIDCALL;
  *desc = {D3DFMT_VERTEXDATA, D3DRTYPE_VERTEXBUFFER, usage_, pool_, static_cast<UINT>(bytes_.size()), fvf_};
  return D3D_OK;
}

HRESULT IndexBuffer::Create(Device* device, UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                            IDirect3DIndexBuffer9** out) {
  if (out == nullptr) return D3DERR_INVALIDCALL;
  *out = nullptr;
  // The pool test refuses scratch and everything above it, as for vertex buffers.
  if (length == 0 || length > kMaxBufferBytes || pool >= D3DPOOL_SCRATCH) return D3DERR_INVALIDCALL;
  if (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32) return D3DERR_INVALIDCALL;
  IndexBuffer* buffer = new (std::nothrow) IndexBuffer(device, pool);
  if (buffer == nullptr) return E_OUTOFMEMORY;
  if (!AllocateZeroed(&buffer->bytes_, length)) {
    buffer->Release();
    return D3DERR_OUTOFVIDEOMEMORY;
  }
  buffer->usage_ = usage;
  buffer->format_ = format;
  buffer->id_ = NextBufferId();
  *out = buffer;
  return D3D_OK;
}

HRESULT IndexBuffer::Lock(UINT offset, UINT size, void** data, DWORD) {
  const HRESULT hr = LockRange(bytes_, offset, size, data, &locks_);
  // A refused lock hands out no pointer, so the version stays and kept copies remain usable.
  if (SUCCEEDED(hr)) ++version_;
  return hr;
}

HRESULT IndexBuffer::Unlock() {
  const HRESULT hr = UnlockOnce(&locks_);
  // Writes through the pointer may have come after a draw made while locked.
  if (SUCCEEDED(hr)) ++version_;
  return hr;
}

HRESULT IndexBuffer::GetDesc(D3DINDEXBUFFER_DESC* desc) {
  if (desc == nullptr) return D3DERR_INVALIDCALL;
  *desc = {format_, D3DRTYPE_INDEXBUFFER, usage_, pool_, static_cast<UINT>(bytes_.size())};
  return D3D_OK;
}

// ---------------------------------------------------------------------------
// Textures

HRESULT Texture::Create(Device* device, UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                        D3DPOOL pool, IDirect3DTexture9** out) {
  if (out == nullptr) return D3DERR_INVALIDCALL;
  *out = nullptr;
  const D3DCAPS9& caps = device->caps();
  if (width == 0 || height == 0 || width > caps.MaxTextureWidth || height > caps.MaxTextureHeight) {
    return D3DERR_INVALIDCALL;
  }
  if (pool > D3DPOOL_SCRATCH) return D3DERR_INVALIDCALL;
  if (usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) return D3DERR_INVALIDCALL;
  if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED) return D3DERR_INVALIDCALL;
  // The device must offer the format and DescribeFormat must know it, since the pitch, row count
  // and decoding below all depend on its layout.
  if (!device->SupportsTextureFormat(format) || !DescribeFormat(format).known) return D3DERR_INVALIDCALL;
  UINT full_chain = 1;
  // Halves the longer edge down to 1. A 256 × 64 texture takes eight halvings, giving nine levels;
  // an edge of 100 goes 50, 25, 12, 6, 3, 1 and gives seven.
  for (UINT size = std::max(width, height); size > 1; size /= 2) ++full_chain;
  // Zero asks for the full chain, and a request for too many levels is shortened rather than
  // refused.
  if (levels == 0 || levels > full_chain) levels = full_chain;
  // Levels are never generated by the device: an automatic chain is one level.
  if (usage & D3DUSAGE_AUTOGENMIPMAP) levels = 1;
  Texture* texture = new (std::nothrow) Texture(device, pool);
  if (texture == nullptr) return E_OUTOFMEMORY;
  try {
    texture->levels_.resize(levels);
    for (UINT i = 0; i < levels; ++i) {
      Level& level = texture->levels_[i];
      // The shorter edge reaches zero before the longer one, so both stop at 1: level 7 of 256 ×
      // 64 is 2 × 1.
      level.width = std::max(1u, width >> i);
      level.height = std::max(1u, height >> i);
      level.pitch = FormatPitch(format, level.width);
      level.rows = FormatRows(format, level.height);
      // Each level is stored twice: `data` in the Direct3D layout that applications lock,
      // `decoded` as one 32-bit value per pixel for the backends.
      level.data.assign(static_cast<std::size_t>(level.pitch) * level.rows, 0);
      level.decoded.assign(static_cast<std::size_t>(level.width) * level.height, 0);
    }
    // Sized inside the try block, so View only fills entries in and has nothing to allocate for
    // them.
    texture->level_views_.resize(levels);
  } catch (const std::bad_alloc&) {
    texture->Release();
    return D3DERR_OUTOFVIDEOMEMORY;
  }
  texture->format_ = format;
  texture->usage_ = usage;
  texture->view_.id = NextTextureId();
  texture->view_.format = format;
  *out = texture;
  return D3D_OK;
}

DWORD Texture::SetLOD(DWORD lod) {
  const DWORD old = lod_;
  // Outside the managed pool the call changes nothing and just returns the current value. The
  // clamp keeps at least the smallest level in use; Create guarantees that there is one.
  if (pool_ == D3DPOOL_MANAGED) lod_ = std::min<DWORD>(lod, static_cast<DWORD>(levels_.size()) - 1);
  return old;
}

HRESULT Texture::SetAutoGenFilterType(D3DTEXTUREFILTERTYPE filter) {
  if (filter != D3DTEXF_POINT && filter != D3DTEXF_LINEAR) return D3DERR_INVALIDCALL;
  autogen_filter_ = filter;
  return D3D_OK;
}

HRESULT Texture::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) {
  if (desc == nullptr || level >= levels_.size()) return D3DERR_INVALIDCALL;
  const Level& l = levels_[level];
  *desc = {format_, D3DRTYPE_SURFACE, usage_, pool_, D3DMULTISAMPLE_NONE, 0, l.width, l.height};
  return D3D_OK;
}

HRESULT Texture::GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) {
  if (surface == nullptr) return D3DERR_INVALIDCALL;
  *surface = nullptr;
  if (level >= levels_.size()) return D3DERR_INVALIDCALL;
  // Every call makes a new surface object, but surfaces of the same level share its texels and its
  // lock state.
  TextureSurface* s = new (std::nothrow) TextureSurface(device_, this, level);
  if (s == nullptr) return E_OUTOFMEMORY;
  *surface = s;
  return D3D_OK;
}

HRESULT Texture::LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
  if (locked == nullptr || level >= levels_.size()) return D3DERR_INVALIDCALL;
  Level& l = levels_[level];
  // A level takes one lock at a time, unlike a buffer, whose locks are counted.
  if (l.locked) return D3DERR_INVALIDCALL;
  // In the default pool only dynamic textures can be locked.
  if (pool_ == D3DPOOL_DEFAULT && (usage_ & D3DUSAGE_DYNAMIC) == 0) return D3DERR_INVALIDCALL;
  const FormatInfo info = DescribeFormat(format_);
  std::size_t offset = 0;
  if (rect != nullptr) {
    // The right and bottom edges are exclusive, so they may equal the level's size, and empty
    // rectangles are refused. The casts to UINT are sound because the earlier tests have already
    // made right and bottom positive.
    if (rect->left < 0 || rect->top < 0 || rect->left >= rect->right || rect->top >= rect->bottom ||
        static_cast<UINT>(rect->right) > l.width || static_cast<UINT>(rect->bottom) > l.height) {
      return D3DERR_INVALIDCALL;
    }
    if (info.block_compressed) {
      if ((rect->left % 4) != 0 || (rect->top % 4) != 0) return D3DERR_INVALIDCALL;
      // Offsets count whole blocks. With 8 bytes per block, left 8 and top 4 give one pitch plus 2
      // × 8 = 16 bytes.
      offset = static_cast<std::size_t>(rect->top / 4) * l.pitch + static_cast<std::size_t>(rect->left / 4) * info.bytes_per_block;
    } else {
      offset = static_cast<std::size_t>(rect->top) * l.pitch + static_cast<std::size_t>(rect->left) * info.bytes_per_block;
    }
  }
  locked->Pitch = static_cast<INT>(l.pitch);
  locked->pBits = l.data.data() + offset;
  l.locked = true;
  // Read-only locks leave the level clean, which spares View a decode and a new version.
  if ((flags & D3DLOCK_READONLY) == 0) l.dirty = true;
  return D3D_OK;
}

HRESULT Texture::UnlockRect(UINT level) {
  if (level >= levels_.size() || !levels_[level].locked) return D3DERR_INVALIDCALL;
  levels_[level].locked = false;
  return D3D_OK;
}

// Copies the stored bytes unconverted, so formats and level sizes must match. The source may have
// further, smaller levels, which are ignored. All levels are checked before the first is copied,
// so a refusal leaves this texture unchanged.
bool Texture::CopyLevelsFrom(const Texture& source) {
  if (source.format_ != format_ || source.levels_.size() < levels_.size()) return false;
  for (std::size_t i = 0; i < levels_.size(); ++i) {
    const Level& from = source.levels_[i];
    const Level& to = levels_[i];
    if (from.width != to.width || from.height != to.height || from.locked || to.locked) return false;
  }
  for (std::size_t i = 0; i < levels_.size(); ++i) {
    levels_[i].data = source.levels_[i].data;
    // The decoded texels are now out of date; the next View rebuilds them.
    levels_[i].dirty = true;
  }
  return true;
}

const TextureView& Texture::View() {
  bool changed = false;
  for (std::size_t i = 0; i < levels_.size(); ++i) {
    Level& l = levels_[i];
    // A locked level may still be being written, so it stays dirty and the view keeps showing its
    // last decoded texels.
    if (l.dirty && !l.locked) {
      DecodeImage(format_, l.data.data(), l.pitch, l.width, l.height, l.decoded.data());
      l.dirty = false;
      changed = true;
    }
    level_views_[i] = {l.decoded.data(), static_cast<int>(l.width), static_cast<int>(l.height)};
  }
  // Rises once per call however many levels were decoded, and not at all when nothing changed.
  if (changed) ++view_.version;
  // The view starts at the level chosen by SetLOD. With five levels and a LOD of 2, level_count is
  // 3 and `levels` points at the third entry. The returned reference is to a member that the next
  // call updates.
  const std::size_t first = std::min<std::size_t>(lod_, levels_.size() - 1);
  view_.level_count = static_cast<int>(levels_.size() - first);
  view_.levels = level_views_.data() + first;
  return view_;
}

// The scratch pool passed here keeps the surface out of the device's default-pool count, while
// GetDesc reports the texture's own pool.
TextureSurface::TextureSurface(Device* device, Texture* texture, UINT level)
    : Resource(device, D3DPOOL_SCRATCH), texture_(texture), level_(level) {
  // Keeps the texture alive while the surface exists, even after the application has released the
  // texture itself.
  texture_->AddRef();
}

TextureSurface::~TextureSurface() { texture_->Release(); }

HRESULT TextureSurface::GetContainer(REFIID riid, void** container) {
  if (container == nullptr) return D3DERR_INVALIDCALL;
  return texture_->QueryInterface(riid, container);
}

HRESULT TextureSurface::GetDesc(D3DSURFACE_DESC* desc) { return texture_->GetLevelDesc(level_, desc); }

HRESULT TextureSurface::LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
  return texture_->LockRect(level_, locked, rect, flags);
}

HRESULT TextureSurface::UnlockRect() { return texture_->UnlockRect(level_); }

// Not counted as a default-pool resource either, although GetDesc describes the back buffer as
// one.
BackBufferSurface::BackBufferSurface(Device* device) : Resource(device, D3DPOOL_SCRATCH) {}

HRESULT BackBufferSurface::GetContainer(REFIID riid, void** container) {
  if (container == nullptr) return D3DERR_INVALIDCALL;
  return device_->QueryInterface(riid, container);
}

HRESULT BackBufferSurface::GetDesc(D3DSURFACE_DESC* desc) {
  if (desc == nullptr) return D3DERR_INVALIDCALL;
  const D3DPRESENT_PARAMETERS& pp = device_->presentation();
  *desc = {pp.BackBufferFormat, D3DRTYPE_SURFACE, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT, pp.MultiSampleType,
           pp.MultiSampleQuality, pp.BackBufferWidth, pp.BackBufferHeight};
  return D3D_OK;
}

HRESULT BackBufferSurface::LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD) {
  if (locked == nullptr || locked_) return D3DERR_INVALIDCALL;
  const D3DPRESENT_PARAMETERS& pp = device_->presentation();
  if ((pp.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) == 0) return D3DERR_INVALIDCALL;
  int width = 0;
  int height = 0;
  // Fetches a fresh copy for every lock and supplies the width and height that the rectangle is
  // checked against.
  if (!device_->ReadBack(&copy_, &width, &height)) return D3DERR_INVALIDCALL;
  std::size_t offset = 0;
  if (rect != nullptr) {
    if (rect->left < 0 || rect->top < 0 || rect->right > width || rect->bottom > height || rect->left >= rect->right ||
        rect->top >= rect->bottom) {
      return D3DERR_INVALIDCALL;
    }
    // Counts pixels, not bytes: at width 640, left 10 and top 2 give 2 × 640 + 10 = 1290.
    offset = static_cast<std::size_t>(rect->top) * width + rect->left;
  }
  // The copy is 32 bits per pixel whatever the back-buffer format.
  locked->Pitch = width * 4;
  locked->pBits = copy_.data() + offset;
  // Set only after every check has passed, so a failed lock needs no unlock.
  locked_ = true;
  return D3D_OK;
}

HRESULT BackBufferSurface::UnlockRect() {
  if (!locked_) return D3DERR_INVALIDCALL;
  locked_ = false;
  return D3D_OK;
}

// ---------------------------------------------------------------------------
// Vertex declarations

VertexDeclaration::VertexDeclaration(Device* device) : device_(device) { device_->RetainInternal(); }
VertexDeclaration::~VertexDeclaration() { device_->ReleaseInternal(); }

HRESULT VertexDeclaration::Create(Device* device, const D3DVERTEXELEMENT9* elements,
                                  IDirect3DVertexDeclaration9** out) {
  if (out == nullptr || elements == nullptr) return D3DERR_INVALIDCALL;
  *out = nullptr;
  std::vector<D3DVERTEXELEMENT9> list;
  for (int i = 0;; ++i) {
    // Leaves room for MAXD3DDECLLENGTH elements and the end marker. Testing before the read bounds
    // how far a list without an end marker is followed.
    if (i >= MAXD3DDECLLENGTH + 1) return D3DERR_INVALIDCALL;
    list.push_back(elements[i]);
    // The end marker is stored with the list and leaves the loop before the checks below, which
    // its unused type would fail.
    if (elements[i].Stream == 0xff) break;
    if (elements[i].Type >= D3DDECLTYPE_UNUSED || elements[i].Usage > MAXD3DDECLUSAGE ||
        elements[i].Method > MAXD3DDECLMETHOD || elements[i].Stream >= 16) {
      return D3DERR_INVALIDCALL;
    }
  }
  VertexDeclaration* declaration = new (std::nothrow) VertexDeclaration(device);
  if (declaration == nullptr) return E_OUTOFMEMORY;
  declaration->elements_ = std::move(list);
  *out = declaration;
  return D3D_OK;
}

HRESULT VertexDeclaration::GetDevice(IDirect3DDevice9** device) {
  if (device == nullptr) return D3DERR_INVALIDCALL;
  device_->AddRef();
  *device = device_;
  return D3D_OK;
}

HRESULT VertexDeclaration::GetDeclaration(D3DVERTEXELEMENT9* elements, UINT* count) {
  if (count == nullptr) return D3DERR_INVALIDCALL;
  // Callers can pass null first to learn the count, which includes the end marker, and then call
  // again with an array of that size.
  if (elements != nullptr) std::copy(elements_.begin(), elements_.end(), elements);
  *count = static_cast<UINT>(elements_.size());
  return D3D_OK;
}

}  // namespace ks::d3d9
