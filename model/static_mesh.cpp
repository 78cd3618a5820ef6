/*
 * Holds a Direct3D mesh with its adjacency buffer and a table of attribute entries, and edits and
 * draws it. Attach takes references on the mesh and the adjacency, and AddAttributes grows the
 * table with zeroed entries for the caller to fill. Welding and optimising create the adjacency if
 * it is absent, change the mesh, then rebuild the adjacency. Drawing picks a table entry for a
 * subset and hands both to DrawWithEntry, which relies on its callers having checked Mesh.
 */
#include "static_mesh.h"

#include <cstring>
#include <new>

#include <com_object.h>

using ks::com::SafeRelease;

namespace {

// Adjacency is regenerated with this tolerance after every weld and optimisation, so
// that it always matches the mesh as it now is.
constexpr float kAdjacencyEpsilon = 0.001f;

}  // namespace

StaticMesh::~StaticMesh() { Clear(); }

void StaticMesh::Clear() {
  SafeRelease(Adjacency);
  SafeRelease(Mesh);
  for (ULONG i = 0; i < AttributeCount; ++i) {
    SafeRelease(AttributeTable[i].Texture);
    SafeRelease(AttributeTable[i].Effect);
  }
  delete[] AttributeTable;
  AttributeTable = nullptr;
  AttributeCount = 0;
}

HRESULT StaticMesh::Attach(IUnknown* mesh, ID3DXBuffer* adjacency, bool keepAttributes) {
  if (mesh == nullptr) return D3DERR_INVALIDCALL;
  if (keepAttributes) {
    SafeRelease(Mesh);
  } else {
    Clear();
  }
  void* found = nullptr;
  const HRESULT hr = mesh->QueryInterface(IID_ID3DXMesh, &found);
  if (FAILED(hr)) return hr;
  if (adjacency != nullptr) {
    adjacency->AddRef();
    SafeRelease(Adjacency);
    Adjacency = adjacency;
  }
  Mesh = static_cast<ID3DXMesh*>(found);
  return S_OK;
}

LONG StaticMesh::AddAttributes(ULONG count) {
  const ULONG total = AttributeCount + count;
  // The sum wraps at 32 bits, so an overflow shows as a total below the old count: 4294967295 + 2
  // gives 1 and is refused.
  if (total < AttributeCount) return -1;
  auto* table = new (std::nothrow) AttributeEntry[total];
  if (table == nullptr) return -1;
  // The bytewise copy carries the Texture and Effect references over to the new table, so the old
  // array is deleted without releasing them.
  if (AttributeCount > 0) std::memcpy(table, AttributeTable, sizeof(AttributeEntry) * AttributeCount);
  // Zeroed entries hold null Texture and Effect pointers, which Clear and DrawWithEntry accept
  // before the caller fills them in.
  std::memset(table + AttributeCount, 0, sizeof(AttributeEntry) * count);
  delete[] AttributeTable;
  AttributeTable = table;
  const LONG first = static_cast<LONG>(AttributeCount);
  AttributeCount = total;
  return first;
}

// The caller receives a reference of its own and has to release it; null means that no mesh is
// attached.
ID3DXMesh* StaticMesh::GetMesh() {
  if (Mesh != nullptr) Mesh->AddRef();
  return Mesh;
}

HRESULT StaticMesh::GenerateAdjacency(float epsilon) {
  if (Mesh == nullptr) return D3DERR_INVALIDCALL;
  SafeRelease(Adjacency);
  // One DWORD for each edge of each face: 12 faces take 12 * 3 * 4 = 144 bytes.
  HRESULT hr = D3DXCreateBuffer(Mesh->GetNumFaces() * 3 * sizeof(DWORD), &Adjacency);
  if (FAILED(hr)) {
    Adjacency = nullptr;
    return hr;
  }
  hr = Mesh->GenerateAdjacency(epsilon, static_cast<DWORD*>(Adjacency->GetBufferPointer()));
  return FAILED(hr) ? hr : S_OK;
}

HRESULT StaticMesh::WeldVertices(DWORD flags, const D3DXWELDEPSILONS* epsilons) {
  if (Mesh == nullptr) return D3DERR_INVALIDCALL;
  if (Adjacency == nullptr) {
    const HRESULT hr = GenerateAdjacency(kAdjacencyEpsilon);
    if (FAILED(hr)) return hr;
  }
  D3DXWELDEPSILONS defaults;
  if (epsilons == nullptr) {
    float* tolerances = reinterpret_cast<float*>(&defaults);
    for (size_t i = 0; i < sizeof(defaults) / sizeof(float); ++i) tolerances[i] = kAdjacencyEpsilon;
    epsilons = &defaults;
  }
  auto* adjacency = static_cast<DWORD*>(Adjacency->GetBufferPointer());
  const HRESULT hr = D3DXWeldVertices(Mesh, flags, epsilons, adjacency, adjacency, nullptr, nullptr);
  if (FAILED(hr)) return hr;
  return GenerateAdjacency(kAdjacencyEpsilon);
}

HRESULT StaticMesh::Optimize(DWORD flags, ID3DXBuffer** faceRemap, ID3DXBuffer** vertexRemap) {
  if (Mesh == nullptr) return D3DERR_INVALIDCALL;
  if (Adjacency == nullptr) {
    const HRESULT hr = GenerateAdjacency(kAdjacencyEpsilon);
    if (FAILED(hr)) return hr;
  }
  DWORD* faceRemapData = nullptr;
  if (faceRemap != nullptr) {
    *faceRemap = nullptr;
    const HRESULT hr = D3DXCreateBuffer(Mesh->GetNumFaces() * sizeof(DWORD), faceRemap);
    if (FAILED(hr)) {
      *faceRemap = nullptr;
      return hr;
    }
    faceRemapData = static_cast<DWORD*>((*faceRemap)->GetBufferPointer());
  }
  if (vertexRemap != nullptr) *vertexRemap = nullptr;
  auto* adjacency = static_cast<DWORD*>(Adjacency->GetBufferPointer());
  const HRESULT hr = Mesh->OptimizeInplace(flags, adjacency, adjacency, faceRemapData, vertexRemap);
  if (FAILED(hr)) {
    // After a failure the caller's face remap pointer is null again, so it has nothing to release.
    if (faceRemap != nullptr) SafeRelease(*faceRemap);
    return hr;
  }
  return GenerateAdjacency(kAdjacencyEpsilon);
}

void StaticMesh::DrawWithEntry(IDirect3DDevice9* device, DWORD subset, const AttributeEntry& entry) {
  device->SetMaterial(&entry.Material);
  device->SetTexture(0, entry.Texture);
  if (entry.Effect == nullptr) {
    Mesh->DrawSubset(subset);
    return;
  }
  UINT passes = 0;
  // End and EndPass run only after a Begin or BeginPass that succeeded. A pass that fails to begin
  // is skipped and the later ones still run.
  if (FAILED(entry.Effect->Begin(&passes, 0))) return;
  for (UINT pass = 0; pass < passes; ++pass) {
    if (SUCCEEDED(entry.Effect->BeginPass(pass))) {
      Mesh->DrawSubset(subset);
      entry.Effect->EndPass();
    }
  }
  entry.Effect->End();
}

void StaticMesh::DrawSubset(DWORD subset, LONG entry) {
  // A negative entry selects the entry with the subset's own number, while subset 2 with entry 5
  // borrows the attributes of entry 5.
  if (entry < 0) entry = static_cast<LONG>(subset);
  if (Mesh == nullptr) return;
  // An entry id that does not fit a LONG (subset ids above 2^31) lies beyond any table.
  if (AttributeTable != nullptr && entry >= 0 && static_cast<ULONG>(entry) < AttributeCount) {
    IDirect3DDevice9* device = nullptr;
    if (SUCCEEDED(Mesh->GetDevice(&device)) && device != nullptr) {
      DrawWithEntry(device, subset, AttributeTable[entry]);
      device->Release();
      return;
    }
  }
  Mesh->DrawSubset(subset);
}

void StaticMesh::DrawAll() {
  if (Mesh == nullptr || AttributeTable == nullptr) return;
  IDirect3DDevice9* device = nullptr;
  if (FAILED(Mesh->GetDevice(&device)) || device == nullptr) return;
  for (ULONG i = 0; i < AttributeCount; ++i) DrawWithEntry(device, i, AttributeTable[i]);
  device->Release();
}
