// In-place optimisation: faces sorted by attribute id (with the attribute table
// rebuilt), each attribute's faces put in vertex-cache order, vertices renumbered in
// order of first use and unused ones dropped.
//
// The levels build on each other: D3DXMESHOPT_VERTEXCACHE (or STRIPREORDER, which is
// served by the same cache order) implies ATTRSORT, which implies COMPACT.
// D3DXMESHOPT_IGNOREVERTS leaves the vertex buffer untouched and reorders faces only.
// Vertices shared by several attributes are not split: each range of the table spans
// the lowest to the highest vertex its faces use.
#include <algorithm>
#include <cstring>
#include <new>
#include <numeric>

#include "mesh_object.h"
#include "vertex_cache.h"

namespace ks::d3dx9 {
namespace {

constexpr DWORD kOptimizationFlags = D3DXMESHOPT_COMPACT | D3DXMESHOPT_ATTRSORT | D3DXMESHOPT_VERTEXCACHE |
                                     D3DXMESHOPT_STRIPREORDER | D3DXMESHOPT_IGNOREVERTS |
                                     D3DXMESHOPT_DONOTSPLIT | D3DXMESHOPT_DEVICEINDEPENDENT;

std::vector<D3DXATTRIBUTERANGE> TableFor(const MeshContents& contents) {
  std::vector<D3DXATTRIBUTERANGE> table;
  const DWORD faces = static_cast<DWORD>(contents.attributes.size());
  for (DWORD f = 0; f < faces;) {
    DWORD end = f;
    DWORD lo = 0xFFFFFFFFu, hi = 0;
    while (end < faces && contents.attributes[end] == contents.attributes[f]) {
      for (int k = 0; k < 3; ++k) {
        lo = std::min<DWORD>(lo, contents.indices[end * 3 + k]);
        hi = std::max<DWORD>(hi, contents.indices[end * 3 + k]);
      }
      ++end;
    }
    table.push_back({contents.attributes[f], f, end - f, lo, hi - lo + 1});
    f = end;
  }
  return table;
}

// Face order (new -> old): sorted by attribute when asked (stably), then each
// attribute's faces in vertex-cache order when asked.
void OrderFaces(const MeshContents& contents, DWORD vertexCount, bool sortFaces, bool cacheOrder,
                std::vector<uint32_t>* faceOrder) {
  std::vector<uint32_t>& order = *faceOrder;
  const DWORD faces = static_cast<DWORD>(order.size());
  // Faces already in attribute order (a stable sort would leave them as they are)
  // skip the sort.
  if (sortFaces && !std::is_sorted(contents.attributes.begin(), contents.attributes.end())) {
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return contents.attributes[a] < contents.attributes[b]; });
  }
  if (!cacheOrder) return;
  VertexCacheOptimizer optimizer;
  for (DWORD start = 0; start < faces;) {
    DWORD end = start;
    while (end < faces && contents.attributes[order[end]] == contents.attributes[order[start]]) ++end;
    optimizer.Reorder(contents.indices.data(), vertexCount, order.data() + start, end - start);
    start = end;
  }
}

// Vertex order (new -> old): first use for sorted meshes, input order when only
// compacting, unchanged when the vertices are left alone. Renumbers result's
// indices and fills its vertices.
void RenumberVertices(MeshContents& contents, UINT stride, DWORD vertexCount, bool sortFaces, bool touchVertices,
                      MeshContents* result, std::vector<DWORD>* vertexOrder) {
  std::vector<DWORD>& remap = *vertexOrder;
  if (!touchVertices) {
    remap.resize(vertexCount);
    std::iota(remap.begin(), remap.end(), 0u);
    result->vertices = std::move(contents.vertices);
    return;
  }
  std::vector<DWORD> newIndex(vertexCount, 0xFFFFFFFFu);
  if (sortFaces) {
    for (uint32_t index : result->indices) {
      if (newIndex[index] == 0xFFFFFFFFu) {
        newIndex[index] = static_cast<DWORD>(remap.size());
        remap.push_back(index);
      }
    }
  } else {
    for (uint32_t index : result->indices) newIndex[index] = 0;
    for (DWORD v = 0; v < vertexCount; ++v)
      if (newIndex[v] == 0) {
        newIndex[v] = static_cast<DWORD>(remap.size());
        remap.push_back(v);
      }
  }
  for (uint32_t& index : result->indices) index = newIndex[index];
  result->vertices.resize(remap.size() * stride);
  for (size_t n = 0; n < remap.size(); ++n)
    std::memcpy(result->vertices.data() + n * stride, contents.vertices.data() + static_cast<size_t>(remap[n]) * stride,
                stride);
}

}  // namespace

HRESULT OptimizeMesh(Mesh* mesh, DWORD flags, const DWORD* adjacencyIn, DWORD* adjacencyOut, DWORD* faceRemap,
                     LPD3DXBUFFER* vertexRemap) {
  if (vertexRemap != nullptr) *vertexRemap = nullptr;
  if ((flags & D3DXMESHOPT_VERTEXCACHE) && (flags & D3DXMESHOPT_STRIPREORDER)) return D3DERR_INVALIDCALL;
  if (!(flags & (D3DXMESHOPT_COMPACT | D3DXMESHOPT_ATTRSORT | D3DXMESHOPT_VERTEXCACHE | D3DXMESHOPT_STRIPREORDER)))
    return D3DERR_INVALIDCALL;
  const bool cacheOrder = (flags & (D3DXMESHOPT_VERTEXCACHE | D3DXMESHOPT_STRIPREORDER)) != 0;
  const bool sortFaces = cacheOrder || (flags & D3DXMESHOPT_ATTRSORT);
  const bool touchVertices = !(flags & D3DXMESHOPT_IGNOREVERTS);

  const DWORD faces = mesh->GetNumFaces();
  const DWORD vertexCount = mesh->GetNumVertices();
  const UINT stride = mesh->Layout().stride;
  MeshContents contents;
  HRESULT hr = mesh->ReadIndices(&contents.indices);
  if (FAILED(hr)) return hr;
  contents.attributes = mesh->Attributes();
  std::vector<DWORD> savedAdjacency;
  if (adjacencyIn != nullptr) {
    savedAdjacency.assign(adjacencyIn, adjacencyIn + static_cast<size_t>(faces) * 3);
    for (DWORD n : savedAdjacency)
      if (n != 0xFFFFFFFFu && n >= faces) return D3DERR_INVALIDCALL;
  }

  // Face order (new -> old) and vertex order (new -> old).
  std::vector<uint32_t> order(faces);
  std::iota(order.begin(), order.end(), 0u);
  std::vector<DWORD> remap;
  MeshContents result;
  const bool inCacheOrder = cacheOrder && mesh->InRememberedCacheOrder(contents.indices, contents.attributes);
  if (inCacheOrder) {
    // Faces as the last cache ordering left them: ordering them again would give
    // every face and vertex back its place, so the vertex data is not even read.
    remap.resize(vertexCount);
    std::iota(remap.begin(), remap.end(), 0u);
    result.indices = std::move(contents.indices);
    result.attributes = std::move(contents.attributes);
  } else {
    hr = mesh->Read(&contents);
    if (FAILED(hr)) return hr;
    OrderFaces(contents, vertexCount, sortFaces, cacheOrder, &order);
    result.indices.resize(contents.indices.size());
    result.attributes.resize(faces);
    for (DWORD f = 0; f < faces; ++f) {
      std::memcpy(&result.indices[f * 3ull], &contents.indices[order[f] * 3ull], 12);
      result.attributes[f] = contents.attributes[order[f]];
    }
    RenumberVertices(contents, stride, vertexCount, sortFaces, touchVertices, &result, &remap);
  }

  // Faces and vertices that keep their places (a mesh optimised before) leave the
  // buffers as they are.
  bool unchanged = true;
  for (DWORD f = 0; f < faces && unchanged; ++f) unchanged = order[f] == f;
  unchanged = unchanged && remap.size() == vertexCount;
  for (DWORD v = 0; v < remap.size() && unchanged; ++v) unchanged = remap[v] == v;
  if (!unchanged) {
    hr = mesh->Write(result);
    if (FAILED(hr)) return hr;
  }
  if (sortFaces) {
    mesh->SetTable(TableFor(result));
  } else {
    std::vector<D3DXATTRIBUTERANGE> table = mesh->AttributeTable();
    for (D3DXATTRIBUTERANGE& range : table) {
      DWORD lo = 0xFFFFFFFFu, hi = 0;
      for (DWORD i = range.FaceStart * 3; i < (range.FaceStart + range.FaceCount) * 3; ++i) {
        lo = std::min<DWORD>(lo, result.indices[i]);
        hi = std::max<DWORD>(hi, result.indices[i]);
      }
      range.VertexStart = range.FaceCount ? lo : 0;
      range.VertexCount = range.FaceCount ? hi - lo + 1 : 0;
    }
    mesh->SetTable(std::move(table));
  }

  if (adjacencyOut != nullptr) {
    if (!savedAdjacency.empty()) {
      std::vector<DWORD> newFaceOf(faces);
      for (DWORD f = 0; f < faces; ++f) newFaceOf[order[f]] = f;
      for (DWORD f = 0; f < faces; ++f)
        for (int e = 0; e < 3; ++e) {
          const DWORD n = savedAdjacency[order[f] * 3ull + e];
          adjacencyOut[f * 3 + e] = n == 0xFFFFFFFFu ? n : newFaceOf[n];
        }
    } else {
      hr = mesh->GenerateAdjacency(0.0f, adjacencyOut);
      if (FAILED(hr)) return hr;
    }
  }
  if (cacheOrder && touchVertices && !inCacheOrder) mesh->RememberCacheOrder(result.indices, result.attributes);
  if (faceRemap != nullptr) std::copy(order.begin(), order.end(), faceRemap);
  if (vertexRemap != nullptr) {
    hr = D3DXCreateBuffer(static_cast<DWORD>(remap.size() * sizeof(DWORD)), vertexRemap);
    if (FAILED(hr)) return hr;
    std::memcpy((*vertexRemap)->GetBufferPointer(), remap.data(), remap.size() * sizeof(DWORD));
  }
  return D3D_OK;
}

HRESULT Mesh::OptimizeInplace(DWORD Flags, const DWORD* pAdjacencyIn, DWORD* pAdjacencyOut, DWORD* pFaceRemap,
                              LPD3DXBUFFER* ppVertexRemap) {
  try {
    return OptimizeMesh(this, Flags, pAdjacencyIn, pAdjacencyOut, pFaceRemap, ppVertexRemap);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT Mesh::Optimize(DWORD Flags, const DWORD* pAdjacencyIn, DWORD* pAdjacencyOut, DWORD* pFaceRemap,
                       LPD3DXBUFFER* ppVertexRemap, LPD3DXMESH* ppOptMesh) {
  if (ppOptMesh == nullptr) return D3DERR_INVALIDCALL;
  *ppOptMesh = nullptr;
  D3DVERTEXELEMENT9 declaration[MAX_FVF_DECL_SIZE];
  Layout().CopyDeclaration(declaration);
  ID3DXMesh* copy = nullptr;
  HRESULT hr = CloneMesh(Flags & ~kOptimizationFlags, declaration, Device(), &copy);
  if (FAILED(hr)) return hr;
  hr = copy->OptimizeInplace(Flags & kOptimizationFlags, pAdjacencyIn, pAdjacencyOut, pFaceRemap, ppVertexRemap);
  if (FAILED(hr)) {
    copy->Release();
    return hr;
  }
  *ppOptMesh = copy;
  return D3D_OK;
}

}  // namespace ks::d3dx9
