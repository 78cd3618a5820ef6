// Welding: merging vertices that are the same within tolerances.
//
// Candidates are found by position through a grid of cells one position epsilon wide
// (see position_grid.h), so the cost is linear in the vertex count rather than
// quadratic. Each vertex is compared with the vertices kept so far near its
// position, in index order; it welds to the first one whose every component is
// within its tolerance:
//   position, blend weights, normal, point size, tangent, binormal, tessellation
//   factor, texture coordinate set i: every float within the matching epsilon;
//   diffuse and specular colours: every channel (as 0..1) within the epsilon;
//   blend indices and components of other types: equal bytes.
// Comparing with kept vertices only (never with vertices already welded away) keeps
// a chain of vertices each just within epsilon of the next from collapsing into one.
// With D3DXWELDEPSILONS_WELDALL only the position counts. Faces keep their order and
// count; a face may become degenerate and is kept as it is.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "mesh_object.h"
#include "position_grid.h"

namespace ks::d3dx9 {
namespace {

enum class Compare { kFloats, kColor, kBytes };

struct ComponentRule {
  WORD offset;
  WORD size;
  Compare compare;
  float epsilon;
};

std::vector<ComponentRule> RulesFor(const VertexLayout& layout, const D3DXWELDEPSILONS& eps) {
  std::vector<ComponentRule> rules;
  for (const auto& e : layout.elements) {
    const WORD size = static_cast<WORD>(DeclTypeSize(e.Type));
    const bool floats = e.Type <= D3DDECLTYPE_FLOAT4;
    float epsilon = 0.0f;
    Compare compare = floats ? Compare::kFloats : Compare::kBytes;
    switch (e.Usage) {
      case D3DDECLUSAGE_POSITION:
      case D3DDECLUSAGE_POSITIONT: epsilon = eps.Position; break;
      case D3DDECLUSAGE_BLENDWEIGHT: epsilon = eps.BlendWeights; break;
      case D3DDECLUSAGE_NORMAL: epsilon = eps.Normal; break;
      case D3DDECLUSAGE_PSIZE: epsilon = eps.PSize; break;
      case D3DDECLUSAGE_TANGENT: epsilon = eps.Tangent; break;
      case D3DDECLUSAGE_BINORMAL: epsilon = eps.Binormal; break;
      case D3DDECLUSAGE_TESSFACTOR: epsilon = eps.TessFactor; break;
      case D3DDECLUSAGE_TEXCOORD: epsilon = e.UsageIndex < 8 ? eps.Texcoord[e.UsageIndex] : 0.0f; break;
      case D3DDECLUSAGE_COLOR:
        if (e.Type == D3DDECLTYPE_D3DCOLOR) {
          compare = Compare::kColor;
          epsilon = e.UsageIndex == 0 ? eps.Diffuse : eps.Specular;
        }
        break;
      default: break;
    }
    rules.push_back({e.Offset, size, compare, epsilon});
  }
  return rules;
}

bool Matches(const ComponentRule& rule, const BYTE* a, const BYTE* b) {
  switch (rule.compare) {
    case Compare::kFloats:
      for (WORD i = 0; i < rule.size; i += 4) {
        float x, y;
        std::memcpy(&x, a + rule.offset + i, 4);
        std::memcpy(&y, b + rule.offset + i, 4);
        if (!(std::fabs(x - y) <= rule.epsilon)) return false;
      }
      return true;
    case Compare::kColor:
      for (WORD i = 0; i < 4; ++i) {
        const float d = std::fabs(static_cast<float>(a[rule.offset + i]) - static_cast<float>(b[rule.offset + i]));
        if (d / 255.0f > rule.epsilon) return false;
      }
      return true;
    case Compare::kBytes:
      return std::memcmp(a + rule.offset, b + rule.offset, rule.size) == 0;
  }
  return false;
}

}  // namespace

HRESULT WeldMesh(Mesh* mesh, DWORD flags, const D3DXWELDEPSILONS* epsilons, const DWORD* adjacencyIn,
                 DWORD* adjacencyOut, DWORD* faceRemap, LPD3DXBUFFER* vertexRemap) {
  D3DXWELDEPSILONS eps;
  if (epsilons != nullptr) {
    eps = *epsilons;
  } else {
    std::memset(&eps, 0, sizeof(eps));
  }
  const VertexLayout& layout = mesh->Layout();
  if (layout.position < 0 || !(eps.Position >= 0.0f)) return D3DERR_INVALIDCALL;
  const DWORD faces = mesh->GetNumFaces();
  const DWORD vertexCount = mesh->GetNumVertices();
  const UINT stride = layout.stride;

  MeshContents contents;
  HRESULT hr = mesh->Read(&contents);
  if (FAILED(hr)) return hr;
  std::vector<DWORD> savedAdjacency;
  if (adjacencyIn != nullptr) savedAdjacency.assign(adjacencyIn, adjacencyIn + static_cast<size_t>(faces) * 3);

  const std::vector<ComponentRule> rules = RulesFor(layout, eps);
  const bool weldAll = (flags & D3DXWELDEPSILONS_WELDALL) != 0;
  const bool partial = (flags & D3DXWELDEPSILONS_WELDPARTIALMATCHES) != 0;
  BYTE* data = contents.vertices.data();
  auto vertex = [&](DWORD v) { return data + static_cast<size_t>(v) * stride; };
  // Positions are read through a copy: vertex data carries no alignment promise.
  std::vector<float> xyz(static_cast<size_t>(vertexCount) * 3);
  for (DWORD v = 0; v < vertexCount; ++v) std::memcpy(&xyz[v * 3ull], vertex(v) + layout.position, 12);

  std::vector<DWORD> target(vertexCount);
  bool merged = false;
  PositionGrid grid(eps.Position, xyz.data(), vertexCount);
  for (DWORD v = 0; v < vertexCount; ++v) {
    const float* p = &xyz[v * 3ull];
    DWORD found = v;
    const PositionGrid::Cell cell = grid.CellOf(p);
    grid.FindNear(p, cell, [&](uint32_t u) {
      if (!PositionGrid::Near(p, &xyz[u * 3ull], eps.Position)) return false;
      if (weldAll) {
        found = u;
        return true;
      }
      bool all = true;
      for (const ComponentRule& rule : rules) {
        if (Matches(rule, vertex(u), vertex(v))) {
          if (partial) std::memcpy(vertex(v) + rule.offset, vertex(u) + rule.offset, rule.size);
        } else {
          all = false;
          // Only partial matches need the components after a mismatch.
          if (!partial) break;
        }
      }
      if (all) found = u;
      return all;
    });
    target[v] = found;
    merged |= found != v;
    if (found == v) grid.Insert(cell, v);
  }

  for (uint32_t& index : contents.indices) index = target[index];

  // Compact: keep used vertices in their order.
  std::vector<DWORD> remap;  // new -> old
  if (flags & D3DXWELDEPSILONS_DONOTREMOVEVERTICES) {
    remap.resize(vertexCount);
    for (DWORD v = 0; v < vertexCount; ++v) remap[v] = v;
  } else {
    std::vector<DWORD> newIndex(vertexCount, 0xFFFFFFFFu);
    for (uint32_t index : contents.indices) newIndex[index] = 0;
    for (DWORD v = 0; v < vertexCount; ++v)
      if (newIndex[v] == 0) {
        newIndex[v] = static_cast<DWORD>(remap.size());
        remap.push_back(v);
      }
    // With every vertex in use the new numbering is the old one.
    if (remap.size() != vertexCount) {
      MeshContents packed;
      packed.vertices.resize(remap.size() * stride);
      for (size_t n = 0; n < remap.size(); ++n)
        std::memcpy(packed.vertices.data() + n * stride, vertex(remap[n]), stride);
      for (uint32_t& index : contents.indices) index = newIndex[index];
      contents.vertices = std::move(packed.vertices);
    }
  }

  // Nothing merged, nothing copied from a partial match and nothing dropped: the
  // buffers already hold these contents.
  const bool unchanged = !merged && !partial && remap.size() == vertexCount && vertexCount > 0 && faces > 0;
  if (!unchanged) {
    hr = mesh->Write(contents);
    if (FAILED(hr)) return hr;
  }

  // Vertex ranges of the attribute table follow the faces' new vertices.
  std::vector<D3DXATTRIBUTERANGE> table = mesh->AttributeTable();
  for (D3DXATTRIBUTERANGE& range : table) {
    DWORD lo = 0xFFFFFFFFu, hi = 0;
    for (DWORD i = range.FaceStart * 3; i < (range.FaceStart + range.FaceCount) * 3; ++i) {
      lo = std::min<DWORD>(lo, contents.indices[i]);
      hi = std::max<DWORD>(hi, contents.indices[i]);
    }
    range.VertexStart = range.FaceCount ? lo : 0;
    range.VertexCount = range.FaceCount ? hi - lo + 1 : 0;
  }
  mesh->SetTable(std::move(table));

  if (adjacencyOut != nullptr) {
    if (!savedAdjacency.empty()) {
      // Faces keep their order and their corners keep their places (a welded corner
      // moves by less than the epsilon), so the neighbours the caller gave still hold.
      std::copy(savedAdjacency.begin(), savedAdjacency.end(), adjacencyOut);
    } else {
      // Welded corners now share vertices, so exact adjacency sees every neighbour.
      hr = mesh->GenerateAdjacency(0.0f, adjacencyOut);
      if (FAILED(hr)) return hr;
    }
  }
  if (faceRemap != nullptr)
    for (DWORD f = 0; f < faces; ++f) faceRemap[f] = f;
  if (vertexRemap != nullptr) {
    *vertexRemap = nullptr;
    hr = D3DXCreateBuffer(static_cast<DWORD>(remap.size() * sizeof(DWORD)), vertexRemap);
    if (FAILED(hr)) return hr;
    std::memcpy((*vertexRemap)->GetBufferPointer(), remap.data(), remap.size() * sizeof(DWORD));
  }
  return D3D_OK;
}

}  // namespace ks::d3dx9

HRESULT WINAPI D3DXWeldVertices(LPD3DXMESH pMesh, DWORD Flags, const D3DXWELDEPSILONS* pEpsilons,
                                const DWORD* pAdjacencyIn, DWORD* pAdjacencyOut, DWORD* pFaceRemap,
                                LPD3DXBUFFER* ppVertexRemap) {
  ks::d3dx9::Mesh* mesh = ks::d3dx9::Mesh::From(pMesh);
  if (mesh == nullptr) return D3DERR_INVALIDCALL;
  try {
    return ks::d3dx9::WeldMesh(mesh, Flags, pEpsilons, pAdjacencyIn, pAdjacencyOut, pFaceRemap, ppVertexRemap);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}
