// The mesh object: buffers made through the device, locks, attribute data,
// cloning into another vertex format and drawing subsets.
#include "mesh_object.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include <d3d9_limits.h>

#include "mesh_fault.h"

namespace ks::d3dx9 {

namespace {

// One body serves both buffers: CreateBuffers passes the vertex or the index variants of the
// option bits. When both bits are set, system memory wins because it is tested first; with
// neither, the buffer goes to the default pool.
D3DPOOL PoolOf(DWORD options, DWORD systemBit, DWORD managedBit) {
  if (options & systemBit) return D3DPOOL_SYSTEMMEM;
  if (options & managedBit) return D3DPOOL_MANAGED;
  return D3DPOOL_DEFAULT;
}

// The first three bits differ between vertex and index buffers, so the caller passes them in. The
// clip, point and patch options have a single bit for the whole mesh and are read directly, so
// they reach both buffers.
DWORD UsageOf(DWORD options, DWORD writeOnlyBit, DWORD dynamicBit, DWORD softwareBit) {
  DWORD usage = 0;
  if (options & writeOnlyBit) usage |= D3DUSAGE_WRITEONLY;
  if (options & dynamicBit) usage |= D3DUSAGE_DYNAMIC;
  if (options & softwareBit) usage |= D3DUSAGE_SOFTWAREPROCESSING;
  if (options & D3DXMESH_DONOTCLIP) usage |= D3DUSAGE_DONOTCLIP;
  if (options & D3DXMESH_POINTS) usage |= D3DUSAGE_POINTS;
  if (options & D3DXMESH_RTPATCHES) usage |= D3DUSAGE_RTPATCHES;
  if (options & D3DXMESH_NPATCHES) usage |= D3DUSAGE_NPATCHES;
  return usage;
}

// Relies on D3DDECLTYPE_FLOAT1 to D3DDECLTYPE_FLOAT4 being the lowest values of the enumeration, 0
// to 3.
bool IsFloatType(BYTE type) { return type <= D3DDECLTYPE_FLOAT4; }

// Converts one vertex from the source layout into the destination layout:
// components both have are copied (float vectors of different width are cut or
// padded), components only the destination has are zero, colours white.
void ConvertVertex(const VertexLayout& from, const BYTE* src, const VertexLayout& to, BYTE* dst) {
  // Everything not written below stays zero: padding, components the source lacks, and the tail of
  // a widened float vector.
  std::memset(dst, 0, to.stride);
  for (const auto& e : to.elements) {
    const D3DVERTEXELEMENT9* s = from.Find(e.Usage, e.UsageIndex);
    // Transformed and untransformed positions stand in for each other when the exact usage is
    // missing. The numbers are carried over as they are; no transform is applied.
    if (e.Usage == D3DDECLUSAGE_POSITIONT && s == nullptr) s = from.Find(D3DDECLUSAGE_POSITION, e.UsageIndex);
    if (e.Usage == D3DDECLUSAGE_POSITION && s == nullptr) s = from.Find(D3DDECLUSAGE_POSITIONT, e.UsageIndex);
    const UINT size = DeclTypeSize(e.Type);
    if (s == nullptr) {
      if (e.Type == D3DDECLTYPE_D3DCOLOR && e.Usage == D3DDECLUSAGE_COLOR) std::memset(dst + e.Offset, 0xff, 4);
      continue;
    }
    if (s->Type == e.Type) {
      std::memcpy(dst + e.Offset, src + s->Offset, size);
    } else if (IsFloatType(s->Type) && IsFloatType(e.Type)) {
      // Copies the narrower of the two widths. FLOAT4 to FLOAT3 gives min(16, 12) = 12 bytes and
      // drops w; FLOAT2 to FLOAT4 gives 8 bytes and leaves z and w zero.
      const UINT n = std::min(DeclTypeSize(s->Type), size);
      std::memcpy(dst + e.Offset, src + s->Offset, n);
      // A position widened to four floats needs w = 1 to remain a point, as the zero left by the
      // memset would make it a direction. From FLOAT3, n is 12 and w is written at byte 12; a
      // FLOAT4 source has n = 16 and keeps its own w.
      if ((e.Usage == D3DDECLUSAGE_POSITION || e.Usage == D3DDECLUSAGE_POSITIONT) && e.Type == D3DDECLTYPE_FLOAT4 &&
          n < 16) {
        const float one = 1.0f;
        std::memcpy(dst + e.Offset + 12, &one, 4);
      }
    } else if (DeclTypeSize(s->Type) == size) {
      // The bits are copied without conversion. Pairs of unequal width that are not both float
      // vectors match no branch and leave the component zero.
      std::memcpy(dst + e.Offset, src + s->Offset, size);  // same width, e.g. UBYTE4 and D3DCOLOR indices
    }
  }
}

// Why the device refused a buffer of `bytes`: beyond the port's buffer size, that
// limit; otherwise only that it did.
std::string BufferRefusal(const char* kind, uint64_t bytes) {
  std::string why = std::string("the device refused ") + kind + " buffer of " + std::to_string(bytes) +
                    " bytes";
  if (bytes > ks::d3d9::kMaxBufferBytes) {
    why += ", more than its buffers hold (" + std::to_string(ks::d3d9::kMaxBufferBytes) + ")";
  }
  return why;
}

}  // namespace

// Holds a reference on the device for the mesh's whole life. If the caps cannot be read,
// max_primitives_ keeps its initial value; Draw takes 0 to mean no limit per call.
Mesh::Mesh(IDirect3DDevice9* device, DWORD options, const VertexLayout& layout)
    : device_(device), options_(options), layout_(layout) {
  device_->AddRef();
  D3DCAPS9 caps = {};
  if (SUCCEEDED(device_->GetDeviceCaps(&caps))) max_primitives_ = caps.MaxPrimitiveCount;
}

// The device goes last, after the objects that were made through it.
Mesh::~Mesh() {
  ks::com::SafeRelease(declaration_);
  ks::com::SafeRelease(vertex_buffer_);
  ks::com::SafeRelease(index_buffer_);
  device_->Release();
}

// Gives null for a null pointer and for an ID3DXBaseMesh that some other class implements, so
// callers have to test the result.
Mesh* Mesh::From(ID3DXBaseMesh* mesh) { return dynamic_cast<Mesh*>(mesh); }

// Limits are checked before anything is allocated. Once the object exists, a failure goes through
// Release, so the destructor gives back the device reference and any buffer already made. *out is
// set only on success, and the caller then owns that reference.
HRESULT Mesh::Create(DWORD faces, DWORD vertices, DWORD options, const VertexLayout& layout,
                     IDirect3DDevice9* device, Mesh** out) {
  *out = nullptr;
  if (device == nullptr || faces == 0 || vertices == 0 || layout.stride == 0) return D3DERR_INVALIDCALL;
  HRESULT hr = CheckLimits(faces, vertices, options, layout.stride, device);
  if (FAILED(hr)) return hr;
  Mesh* mesh = new (std::nothrow) Mesh(device, options, layout);
  if (mesh == nullptr) return E_OUTOFMEMORY;
  hr = mesh->CreateBuffers(faces, vertices, &mesh->vertex_buffer_, &mesh->index_buffer_);
  if (FAILED(hr)) {
    mesh->Release();
    return hr;
  }
  try {
    // Every face starts in attribute group 0. The table stays empty, so DrawSubset works from this
    // array until a table is set.
    mesh->attributes_.assign(faces, 0);
  } catch (const std::bad_alloc&) {
    mesh->Release();
    return E_OUTOFMEMORY;
  }
  mesh->faces_ = faces;
  mesh->vertices_ = vertices;
  *out = mesh;
  return D3D_OK;
}

// Shared by Create and by Write when it resizes. Both reject zero faces or vertices first, which
// the subtraction in the MaxVertexIndex test depends on. Each refusal leaves its reason in the
// per-thread fault record.
HRESULT Mesh::CheckLimits(DWORD faces, DWORD vertices, DWORD options, UINT stride, IDirect3DDevice9* device) {
  using std::to_string;
  const bool wide = (options & D3DXMESH_32BIT) != 0;
  if (!wide && vertices > kMax16BitIndexedVertices) {
    return NoteMeshFault(D3DERR_INVALIDCALL, to_string(vertices) + " vertices are more than 16-bit indices address (" +
                                                 to_string(kMax16BitIndexedVertices) + "); it needs D3DXMESH_32BIT");
  }
  // Buffer lengths are 32-bit.
  const uint64_t indexBytes = static_cast<uint64_t>(faces) * 3 * (wide ? 4 : 2);
  if (indexBytes > 0xFFFFFFFFu) {
    return NoteMeshFault(D3DERR_INVALIDCALL, to_string(faces) + " faces need " + to_string(indexBytes) +
                                                 " bytes of indices, more than a buffer holds (4294967295)");
  }
  const uint64_t vertexBytes = static_cast<uint64_t>(vertices) * stride;
  if (vertexBytes > 0xFFFFFFFFu) {
    return NoteMeshFault(D3DERR_INVALIDCALL, to_string(vertices) + " vertices need " + to_string(vertexBytes) +
                                                 " bytes, more than a buffer holds (4294967295)");
  }
  // A device draws 32-bit indices only up to its MaxVertexIndex; a mesh it could not
  // draw is refused now rather than drawn as nothing.
  D3DCAPS9 caps = {};
  // Vertices count from 0, so the highest index is vertices - 1. The test is skipped for 16-bit
  // meshes and when the device does not report its caps.
  if (wide && SUCCEEDED(device->GetDeviceCaps(&caps)) && vertices - 1 > caps.MaxVertexIndex) {
    return NoteMeshFault(D3DERR_INVALIDCALL, to_string(vertices) + " vertices are more than the device draws (its " +
                                                 "MaxVertexIndex is " + to_string(caps.MaxVertexIndex) + ")");
  }
  return D3D_OK;
}

// CheckLimits must have passed for the same counts, since the byte lengths here are 32-bit
// products. The pair is made whole or not at all: if the index buffer fails, the vertex buffer is
// released before returning. The members are not touched, so Write can build replacements beside
// the current buffers.
HRESULT Mesh::CreateBuffers(DWORD faces, DWORD vertices, IDirect3DVertexBuffer9** vb, IDirect3DIndexBuffer9** ib) {
  HRESULT hr = device_->CreateVertexBuffer(
      vertices * layout_.stride,
      UsageOf(options_, D3DXMESH_VB_WRITEONLY, D3DXMESH_VB_DYNAMIC, D3DXMESH_VB_SOFTWAREPROCESSING), layout_.fvf,
      PoolOf(options_, D3DXMESH_VB_SYSTEMMEM, D3DXMESH_VB_MANAGED), vb, nullptr);
  if (FAILED(hr)) return NoteMeshFault(hr, BufferRefusal("a vertex", static_cast<uint64_t>(vertices) * layout_.stride));
  const UINT indexSize = Uses32BitIndices() ? 4 : 2;
  hr = device_->CreateIndexBuffer(
      faces * 3 * indexSize,
      UsageOf(options_, D3DXMESH_IB_WRITEONLY, D3DXMESH_IB_DYNAMIC, D3DXMESH_IB_SOFTWAREPROCESSING),
      Uses32BitIndices() ? D3DFMT_INDEX32 : D3DFMT_INDEX16, PoolOf(options_, D3DXMESH_IB_SYSTEMMEM, D3DXMESH_IB_MANAGED),
      ib, nullptr);
  if (FAILED(hr)) {
    ks::com::SafeRelease(*vb);
    return NoteMeshFault(hr, BufferRefusal("an index", static_cast<uint64_t>(faces) * 3 * indexSize));
  }
  return D3D_OK;
}

HRESULT Mesh::GetDeclaration(D3DVERTEXELEMENT9 Declaration[MAX_FVF_DECL_SIZE]) {
  if (Declaration == nullptr) return D3DERR_INVALIDCALL;
  layout_.CopyDeclaration(Declaration);
  return D3D_OK;
}

HRESULT Mesh::GetDevice(LPDIRECT3DDEVICE9* ppDevice) {
  if (ppDevice == nullptr) return D3DERR_INVALIDCALL;
  *ppDevice = device_;
  device_->AddRef();
  return D3D_OK;
}

// The caller gets its own reference and must release it. After a Write that changes the mesh's
// size, that reference still holds the old buffer while the mesh uses a new one, so fetch it again
// after such a change.
HRESULT Mesh::GetVertexBuffer(LPDIRECT3DVERTEXBUFFER9* ppVB) {
  if (ppVB == nullptr) return D3DERR_INVALIDCALL;
  *ppVB = vertex_buffer_;
  vertex_buffer_->AddRef();
  return D3D_OK;
}

HRESULT Mesh::GetIndexBuffer(LPDIRECT3DINDEXBUFFER9* ppIB) {
  if (ppIB == nullptr) return D3DERR_INVALIDCALL;
  *ppIB = index_buffer_;
  index_buffer_->AddRef();
  return D3D_OK;
}

HRESULT Mesh::LockVertexBuffer(DWORD Flags, LPVOID* ppData) {
  if (ppData == nullptr) return D3DERR_INVALIDCALL;
  // Offset 0 with size 0 locks the whole buffer.
  return vertex_buffer_->Lock(0, 0, ppData, Flags);
}

HRESULT Mesh::UnlockVertexBuffer() { return vertex_buffer_->Unlock(); }

HRESULT Mesh::LockIndexBuffer(DWORD Flags, LPVOID* ppData) {
  if (ppData == nullptr) return D3DERR_INVALIDCALL;
  return index_buffer_->Lock(0, 0, ppData, Flags);
}

HRESULT Mesh::UnlockIndexBuffer() { return index_buffer_->Unlock(); }

// Hands out the mesh's own array, not a copy, so writes take effect at once. The pointer lasts
// only until attributes_ is reassigned, as Write does. Locks may nest; the count exists so that an
// unlock without a lock can be refused.
HRESULT Mesh::LockAttributeBuffer(DWORD Flags, DWORD** ppData) {
  if (ppData == nullptr) return D3DERR_INVALIDCALL;
  *ppData = attributes_.data();
  ++attribute_locks_;
  return D3D_OK;
}

HRESULT Mesh::UnlockAttributeBuffer() {
  if (attribute_locks_ == 0) return D3DERR_INVALIDCALL;
  --attribute_locks_;
  return D3D_OK;
}

// Either pointer may be null, but not both. A caller asks for the size first, then passes an array
// with room for that many entries; the size is output only and is not read as a capacity.
HRESULT Mesh::GetAttributeTable(D3DXATTRIBUTERANGE* pAttribTable, DWORD* pAttribTableSize) {
  if (pAttribTable == nullptr && pAttribTableSize == nullptr) return D3DERR_INVALIDCALL;
  if (pAttribTable != nullptr) std::copy(table_.begin(), table_.end(), pAttribTable);
  if (pAttribTableSize != nullptr) *pAttribTableSize = static_cast<DWORD>(table_.size());
  return D3D_OK;
}

// All ranges are checked before the table is replaced, so a refused call leaves the old one in
// place. A null pointer with size 0 clears the table, which sends DrawSubset back to the per-face
// attributes.
HRESULT Mesh::SetAttributeTable(const D3DXATTRIBUTERANGE* pAttribTable, DWORD cAttribTableSize) {
  if (pAttribTable == nullptr && cAttribTableSize != 0) return D3DERR_INVALIDCALL;
  for (DWORD i = 0; i < cAttribTableSize; ++i) {
    const D3DXATTRIBUTERANGE& r = pAttribTable[i];
    // Added in 64 bits: in 32 bits, a start of 4294967295 and a count of 2 would wrap to 1 and
    // pass. A range may end exactly at the last face or vertex.
    if (static_cast<uint64_t>(r.FaceStart) + r.FaceCount > faces_ ||
        static_cast<uint64_t>(r.VertexStart) + r.VertexCount > vertices_)
      return D3DERR_INVALIDCALL;
  }
  table_.assign(pAttribTable, pAttribTable + cAttribTableSize);
  return D3D_OK;
}

HRESULT Mesh::UpdateSemantics(D3DVERTEXELEMENT9 Declaration[MAX_FVF_DECL_SIZE]) {
  VertexLayout layout;
  // The vertex bytes are reinterpreted, not converted, so the new layout must have the same
  // stride.
  if (!LayoutFromDeclaration(Declaration, &layout) || layout.stride != layout_.stride) return D3DERR_INVALIDCALL;
  layout_ = layout;
  // Draw caches this object from the old layout; dropping it makes the next Draw that needs one
  // build it from the new layout.
  ks::com::SafeRelease(declaration_);
  return D3D_OK;
}

// Takes a full copy of vertices, attributes and indices for work outside the locks. The vertex
// buffer is unlocked before the index buffer is locked, on the failure path too. The result
// carries the index range check of ReadIndices, so success means each index is below vertices_.
HRESULT Mesh::Read(MeshContents* contents) {
  void* data = nullptr;
  HRESULT hr = vertex_buffer_->Lock(0, 0, &data, D3DLOCK_READONLY);
  if (FAILED(hr)) return hr;
  // Copied straight from the buffer: the vectors are not cleared first.
  try {
    const auto* bytes = static_cast<const BYTE*>(data);
    contents->vertices.assign(bytes, bytes + static_cast<size_t>(vertices_) * layout_.stride);
    contents->attributes = attributes_;
  } catch (const std::bad_alloc&) {
    vertex_buffer_->Unlock();
    return E_OUTOFMEMORY;
  }
  vertex_buffer_->Unlock();
  return ReadIndices(&contents->indices);
}

HRESULT Mesh::ReadIndices(std::vector<uint32_t>* indices) {
  void* data = nullptr;
  HRESULT hr = index_buffer_->Lock(0, 0, &data, D3DLOCK_READONLY);
  if (FAILED(hr)) return hr;
  const size_t count = static_cast<size_t>(faces_) * 3;
  try {
    if (Uses32BitIndices()) {
      const auto* src = static_cast<const uint32_t*>(data);
      // Both index widths end up as 32-bit values, so later code need not care how the mesh stores
      // them.
      indices->assign(src, src + count);
    } else {
      const auto* src = static_cast<const WORD*>(data);
      indices->assign(src, src + count);
    }
  } catch (const std::bad_alloc&) {
    index_buffer_->Unlock();
    return E_OUTOFMEMORY;
  }
  index_buffer_->Unlock();
  // Indices come from callers and files: every operation that follows indexes
  // vertex arrays with them, so one out of range makes the mesh unusable for them.
  uint32_t highest = 0;
  // One pass for the maximum and a single comparison replace a test per index. On refusal the
  // vector has already been filled, so callers must go by the result code.
  for (uint32_t index : *indices) highest = std::max(highest, index);
  if (count > 0 && highest >= vertices_) return D3DERR_INVALIDCALL;
  return D3D_OK;
}

HRESULT Mesh::ReadPositions(std::vector<float>* xyz) {
  // A negative offset marks a layout without a position.
  if (layout_.position < 0) return D3DERR_INVALIDCALL;
  try {
    // Sized before the lock, so running out of memory cannot leave the buffer locked.
    xyz->resize(static_cast<size_t>(vertices_) * 3);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  void* data = nullptr;
  HRESULT hr = vertex_buffer_->Lock(0, 0, &data, D3DLOCK_READONLY);
  if (FAILED(hr)) return hr;
  const auto* bytes = static_cast<const BYTE*>(data);
  // Packs the first three floats of each position tightly, whatever the stride; a fourth component
  // is left behind. memcpy also spares the source any alignment demand.
  for (DWORD v = 0; v < vertices_; ++v)
    std::memcpy(xyz->data() + static_cast<size_t>(v) * 3, bytes + static_cast<size_t>(v) * layout_.stride + layout_.position,
                12);
  vertex_buffer_->Unlock();
  return D3D_OK;
}

// The counts come from the array sizes: 3200 vertex bytes at stride 32 are 100 vertices. If a
// count changes, new buffers are made and filled first and swapped in only at the end, so a
// failure then leaves the mesh with its old ones. With equal counts the current buffers are
// overwritten in place. table_ is not updated here, so whoever reorders or removes faces must set
// it.
HRESULT Mesh::Write(const MeshContents& contents, bool allowFaceChange) {
  const DWORD vertices = static_cast<DWORD>(contents.vertices.size() / layout_.stride);
  const DWORD faces = static_cast<DWORD>(contents.indices.size() / 3);
  if (vertices == 0 || faces == 0 || contents.attributes.size() != faces) return D3DERR_INVALIDCALL;
  if (faces != faces_ && !allowFaceChange) return D3DERR_INVALIDCALL;
  IDirect3DVertexBuffer9* vb = vertex_buffer_;
  IDirect3DIndexBuffer9* ib = index_buffer_;
  const bool resize = vertices != vertices_ || faces != faces_;
  if (resize) {
    HRESULT hr = CheckLimits(faces, vertices, options_, layout_.stride, device_);
    if (FAILED(hr)) return hr;
    hr = CreateBuffers(faces, vertices, &vb, &ib);
    if (FAILED(hr)) return hr;
  }
  void* data = nullptr;
  HRESULT hr = vb->Lock(0, 0, &data, 0);
  if (SUCCEEDED(hr)) {
    std::memcpy(data, contents.vertices.data(), static_cast<size_t>(vertices) * layout_.stride);
    vb->Unlock();
    hr = ib->Lock(0, 0, &data, 0);
  }
  if (SUCCEEDED(hr)) {
    if (Uses32BitIndices()) {
      std::memcpy(data, contents.indices.data(), contents.indices.size() * 4);
    } else {
      auto* dst = static_cast<WORD*>(data);
      // Narrowing loses nothing for indices below the vertex count, because CheckLimits holds
      // 16-bit meshes to the vertices such indices can address. The indices themselves are not
      // checked here.
      for (size_t i = 0; i < contents.indices.size(); ++i) dst[i] = static_cast<WORD>(contents.indices[i]);
    }
    ib->Unlock();
  }
  // Only buffers made by this call are released; without a resize vb and ib are the members
  // themselves.
  if (FAILED(hr)) {
    if (resize) {
      vb->Release();
      ib->Release();
    }
    return hr;
  }
  if (resize) {
    vertex_buffer_->Release();
    index_buffer_->Release();
    vertex_buffer_ = vb;
    index_buffer_ = ib;
    vertices_ = vertices;
    faces_ = faces;
  }
  attributes_ = contents.attributes;
  return D3D_OK;
}

void Mesh::RememberCacheOrder(const std::vector<uint32_t>& indices, const std::vector<DWORD>& attributes) {
  CacheOrderMemo& memo = cache_order_memo_;
  // Cleared before copying, so that running out of memory midway cannot leave a half-written note
  // that looks usable.
  memo.valid = false;
  try {
    memo.indices = indices;
    memo.attributes = attributes;
  } catch (const std::bad_alloc&) {
    return;  // without the note the next ordering simply runs again
  }
  memo.vertices = vertices_;
  memo.valid = true;
}

// Compares contents in full, so edits to the mesh need not reset the note: changed indices,
// attributes or vertex count simply fail to match. The cheap tests come first and spare the array
// comparisons.
bool Mesh::InRememberedCacheOrder(const std::vector<uint32_t>& indices, const std::vector<DWORD>& attributes) const {
  const CacheOrderMemo& memo = cache_order_memo_;
  return memo.valid && memo.vertices == vertices_ && memo.indices == indices && memo.attributes == attributes;
}

// Reads this mesh, creates one of the same size on the given device, converts vertex by vertex and
// writes the result. Read also refuses out-of-range indices, so such a mesh cannot be cloned. Each
// failure after Create releases the clone, and *ppCloneMesh stays null.
HRESULT Mesh::CloneMesh(DWORD Options, const D3DVERTEXELEMENT9* pDeclaration, LPDIRECT3DDEVICE9 pD3DDevice,
                        LPD3DXMESH* ppCloneMesh) {
  if (ppCloneMesh == nullptr || pD3DDevice == nullptr) return D3DERR_INVALIDCALL;
  *ppCloneMesh = nullptr;
  VertexLayout layout;
  if (!LayoutFromDeclaration(pDeclaration, &layout)) return D3DERR_INVALIDCALL;
  // Optimisation flags mixed into the options are not creation options.
  const DWORD options = Options & ~(D3DXMESHOPT_COMPACT | D3DXMESHOPT_ATTRSORT | D3DXMESHOPT_VERTEXCACHE |
                                    D3DXMESHOPT_STRIPREORDER | D3DXMESHOPT_IGNOREVERTS | D3DXMESHOPT_DONOTSPLIT |
                                    D3DXMESHOPT_DEVICEINDEPENDENT);
  MeshContents contents;
  HRESULT hr = Read(&contents);
  if (FAILED(hr)) return hr;
  Mesh* clone = nullptr;
  hr = Create(faces_, vertices_, options, layout, pD3DDevice, &clone);
  if (FAILED(hr)) return hr;
  MeshContents converted;
  try {
    converted.vertices.resize(static_cast<size_t>(vertices_) * layout.stride);
  } catch (const std::bad_alloc&) {
    clone->Release();
    return E_OUTOFMEMORY;
  }
  for (DWORD v = 0; v < vertices_; ++v) {
    ConvertVertex(layout_, contents.vertices.data() + static_cast<size_t>(v) * layout_.stride, layout,
                  converted.vertices.data() + static_cast<size_t>(v) * layout.stride);
  }
  converted.indices = std::move(contents.indices);
  converted.attributes = std::move(contents.attributes);
  hr = clone->Write(converted);
  if (FAILED(hr)) {
    clone->Release();
    return hr;
  }
  // Faces and vertices keep their count and order, so the ranges hold for the clone unchanged.
  clone->table_ = table_;
  *ppCloneMesh = clone;
  return D3D_OK;
}

HRESULT Mesh::CloneMeshFVF(DWORD Options, DWORD FVF, LPDIRECT3DDEVICE9 pD3DDevice, LPD3DXMESH* ppCloneMesh) {
  if (ppCloneMesh == nullptr) return D3DERR_INVALIDCALL;
  *ppCloneMesh = nullptr;
  VertexLayout layout;
  if (!LayoutFromFVF(FVF, &layout)) return D3DERR_INVALIDCALL;
  D3DVERTEXELEMENT9 declaration[MAX_FVF_DECL_SIZE];
  layout.CopyDeclaration(declaration);
  // Going through a declaration leaves one cloning path for both entry points; CloneMesh rebuilds
  // the layout from it.
  return CloneMesh(Options, declaration, pD3DDevice, ppCloneMesh);
}

// Sets the vertex format, stream and indices on the device and does not restore what was bound
// before. Layouts with an FVF code use it; others need a declaration object, made on first use and
// kept until UpdateSemantics or destruction.
HRESULT Mesh::Draw(DWORD faceStart, DWORD faceCount, DWORD vertexStart, DWORD vertexCount) {
  HRESULT hr;
  if (layout_.fvf != 0) {
    hr = device_->SetFVF(layout_.fvf);
  } else {
    if (declaration_ == nullptr) {
      D3DVERTEXELEMENT9 elements[MAX_FVF_DECL_SIZE];
      layout_.CopyDeclaration(elements);
      hr = device_->CreateVertexDeclaration(elements, &declaration_);
      if (FAILED(hr)) return hr;
    }
    hr = device_->SetVertexDeclaration(declaration_);
  }
  if (FAILED(hr)) return hr;
  hr = device_->SetStreamSource(0, vertex_buffer_, 0, layout_.stride);
  if (FAILED(hr)) return hr;
  hr = device_->SetIndices(index_buffer_);
  if (FAILED(hr)) return hr;
  // A device draws at most MaxPrimitiveCount triangles a call: a larger subset is
  // drawn in pieces rather than not at all.
  const DWORD perDraw = max_primitives_ > 0 ? std::min(faceCount, max_primitives_) : faceCount;
  // With 150000 faces and a limit of 65535 the calls draw 65535, 65535 and 18930. Each piece
  // starts at three indices per face already drawn and keeps the same vertex range. A faceCount of
  // 0 makes no call, so a perDraw of 0 cannot loop forever.
  for (DWORD drawn = 0; drawn < faceCount; drawn += perDraw) {
    const DWORD count = std::min(perDraw, faceCount - drawn);
    hr = device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, vertexStart, vertexCount, (faceStart + drawn) * 3,
                                       count);
    if (FAILED(hr)) return hr;
  }
  return D3D_OK;
}

HRESULT Mesh::DrawSubset(DWORD AttribId) {
  if (!table_.empty()) {
    for (const D3DXATTRIBUTERANGE& range : table_) {
      // The search goes on after a match, since several ranges may carry the same id. An id found
      // nowhere draws nothing and still returns D3D_OK.
      if (range.AttribId != AttribId || range.FaceCount == 0) continue;
      HRESULT hr = Draw(range.FaceStart, range.FaceCount, range.VertexStart, range.VertexCount);
      if (FAILED(hr)) return hr;
    }
    return D3D_OK;
  }
  // No table yet: draw every run of consecutive faces with this id.
  for (DWORD f = 0; f < faces_;) {
    if (attributes_[f] != AttribId) {
      ++f;
      continue;
    }
    // For ids 0, 0, 1, 0 and AttribId 0 this draws faces 0 to 1, then face 3. The vertices a run
    // uses are not known here, so the whole vertex range is passed.
    DWORD end = f;
    while (end < faces_ && attributes_[end] == AttribId) ++end;
    HRESULT hr = Draw(f, end - f, 0, vertices_);
    if (FAILED(hr)) return hr;
    f = end;
  }
  return D3D_OK;
}

}  // namespace ks::d3dx9

using ks::d3dx9::Mesh;
using ks::d3dx9::VertexLayout;

// Null devices and zero counts are refused inside Mesh::Create. *ppMesh is cleared first, so it is
// null after every later failure.
HRESULT WINAPI D3DXCreateMesh(DWORD NumFaces, DWORD NumVertices, DWORD Options, const D3DVERTEXELEMENT9* pDeclaration,
                              LPDIRECT3DDEVICE9 pD3DDevice, LPD3DXMESH* ppMesh) {
  if (ppMesh == nullptr) return D3DERR_INVALIDCALL;
  *ppMesh = nullptr;
  VertexLayout layout;
  if (!ks::d3dx9::LayoutFromDeclaration(pDeclaration, &layout)) return D3DERR_INVALIDCALL;
  Mesh* mesh = nullptr;
  HRESULT hr = Mesh::Create(NumFaces, NumVertices, Options, layout, pD3DDevice, &mesh);
  if (SUCCEEDED(hr)) *ppMesh = mesh;
  return hr;
}

// Differs from D3DXCreateMesh only in where the layout comes from.
HRESULT WINAPI D3DXCreateMeshFVF(DWORD NumFaces, DWORD NumVertices, DWORD Options, DWORD FVF,
                                 LPDIRECT3DDEVICE9 pD3DDevice, LPD3DXMESH* ppMesh) {
  if (ppMesh == nullptr) return D3DERR_INVALIDCALL;
  *ppMesh = nullptr;
  VertexLayout layout;
  if (!ks::d3dx9::LayoutFromFVF(FVF, &layout)) return D3DERR_INVALIDCALL;
  Mesh* mesh = nullptr;
  HRESULT hr = Mesh::Create(NumFaces, NumVertices, Options, layout, pD3DDevice, &mesh);
  if (SUCCEEDED(hr)) *ppMesh = mesh;
  return hr;
}
