// Conversion of a skinned mesh into subsets that fixed-function vertex blending can
// draw, one D3DXBONECOMBINATION per subset.
//
// Faces are taken attribute by attribute, in ascending attribute id. Within an
// attribute, subsets are filled greedily: each pass over the faces not yet placed
// adds every face whose bones still fit beside the subset's bones. A vertex used by
// several subsets is copied into each, since its blend indices (or the matrix slot of
// each weight) differ from subset to subset; every subset's vertices are contiguous.
// Subset i is attribute id i of the new mesh and entry i of its attribute table.
//
// Vertex blending draws at most four matrices per vertex (three weights and an
// implied fourth), so vertices keep their four heaviest influences; a blended
// subset holds at most four bones, and a face whose vertices together need more
// keeps its four heaviest bones. Weights kept are renormalised to sum to one, which
// the implied last weight (one minus the others) depends on.
#include <algorithm>
#include <cstring>
#include <new>

#include "mesh_object.h"
#include "skin_info.h"
#include "vertex_cache.h"

namespace ks::d3dx9 {
namespace {

constexpr DWORD kMaxBlendInfluences = 4;
constexpr DWORD kOptimizationFlags = D3DXMESHOPT_COMPACT | D3DXMESHOPT_ATTRSORT | D3DXMESHOPT_VERTEXCACHE |
                                     D3DXMESHOPT_STRIPREORDER | D3DXMESHOPT_IGNOREVERTS |
                                     D3DXMESHOPT_DONOTSPLIT | D3DXMESHOPT_DEVICEINDEPENDENT;

struct Subset {
  DWORD attribute;
  std::vector<DWORD> bones;  // sorted bone ids; slot j of the subset is bones[j]
  std::vector<DWORD> faces;  // old face numbers, in drawing order
};

// One influence as (bone, weight); in a subset, (slot, weight).
struct Influence {
  DWORD bone;
  float weight;
};

// The bones of one face, sorted by id.
struct BoneSet {
  DWORD count = 0;
  DWORD bones[3 * kMaxBlendInfluences];
};

class Converter {
 public:
  Converter(SkinInfo* skin, Mesh* mesh) : skin_(skin), mesh_(mesh) {}

  HRESULT Run(bool indexed, DWORD options, DWORD paletteSize, const DWORD* adjacencyIn, DWORD* adjacencyOut,
              DWORD* faceRemap, LPD3DXBUFFER* vertexRemap, DWORD* maxInfluences, DWORD* numCombinations,
              LPD3DXBUFFER* combinationTable, LPD3DXMESH* result);

 private:
  struct Heaviest {
    DWORD count = 0;
    Influence influences[kMaxBlendInfluences];
  };
  // The vertex's heaviest influences, at most four.
  const Heaviest& InfluencesOf(DWORD v) const { return heaviest_[v]; }
  // Reads every vertex's heaviest influences once; the faces and subsets ask for
  // each vertex several times.
  void ReadHeaviest(DWORD vertexCount);
  // The bones of one face, at most `limit` of them, heaviest (summed over its
  // corners) first when some must go.
  BoneSet FaceBones(DWORD face, DWORD limit) const;

  SkinInfo* skin_;
  Mesh* mesh_;
  std::vector<Heaviest> heaviest_;
  MeshContents contents_;
};

void Converter::ReadHeaviest(DWORD vertexCount) {
  const VertexInfluences& t = skin_->ByVertex();
  heaviest_.assign(vertexCount, Heaviest{});
  // Vertices beyond the skin's have no influences.
  const DWORD skinned = std::min(vertexCount, skin_->NumVertices());
  for (DWORD v = 0; v < skinned; ++v) {
    Heaviest& h = heaviest_[v];
    for (DWORD i = t.offsets[v]; i < t.offsets[v + 1] && h.count < kMaxBlendInfluences; ++i)
      h.influences[h.count++] = {t.bones[i], t.weights[i]};
  }
}

BoneSet Converter::FaceBones(DWORD face, DWORD limit) const {
  Influence sum[3 * kMaxBlendInfluences];
  DWORD count = 0;
  for (int k = 0; k < 3; ++k) {
    const Heaviest& corner = InfluencesOf(contents_.indices[face * 3 + k]);
    for (DWORD i = 0; i < corner.count; ++i) {
      const Influence& in = corner.influences[i];
      DWORD j = 0;
      while (j < count && sum[j].bone != in.bone) ++j;
      if (j == count) sum[count++] = in;
      else sum[j].weight += in.weight;
    }
  }
  if (count > limit) {
    std::stable_sort(sum, sum + count, [](const Influence& a, const Influence& b) { return a.weight > b.weight; });
    count = limit;
  }
  BoneSet set;
  set.count = count;
  for (DWORD i = 0; i < count; ++i) set.bones[i] = sum[i].bone;
  std::sort(set.bones, set.bones + count);
  return set;
}

HRESULT Converter::Run(bool indexed, DWORD options, DWORD paletteSize, const DWORD* adjacencyIn, DWORD* adjacencyOut,
                       DWORD* faceRemap, LPD3DXBUFFER* vertexRemap, DWORD* maxInfluences, DWORD* numCombinations,
                       LPD3DXBUFFER* combinationTable, LPD3DXMESH* result) {
  const VertexLayout& source = mesh_->Layout();
  if (source.fvf == 0 || (source.fvf & D3DFVF_POSITION_MASK) == D3DFVF_XYZRHW ||
      (source.fvf & D3DFVF_POSITION_MASK) == D3DFVF_XYZW)
    return D3DERR_INVALIDCALL;
  HRESULT hr = mesh_->Read(&contents_);
  if (FAILED(hr)) return hr;
  const DWORD faces = mesh_->GetNumFaces();
  const DWORD vertexCount = mesh_->GetNumVertices();
  ReadHeaviest(vertexCount);
  if (adjacencyIn != nullptr)
    for (size_t i = 0; i < static_cast<size_t>(faces) * 3; ++i)
      if (adjacencyIn[i] != 0xFFFFFFFFu && adjacencyIn[i] >= faces) return D3DERR_INVALIDCALL;

  // Blend width: influences per vertex (indexed) or bones per face (non-indexed).
  DWORD width = 0;
  if (indexed) {
    for (DWORD v = 0; v < vertexCount; ++v) width = std::max<DWORD>(width, InfluencesOf(v).count);
  } else {
    for (DWORD f = 0; f < faces; ++f) width = std::max<DWORD>(width, FaceBones(f, 0xFFFFFFFFu).count);
  }
  width = std::clamp<DWORD>(width, 1, kMaxBlendInfluences);
  const DWORD capacity = indexed ? paletteSize : width;
  if (capacity == 0) return D3DERR_INVALIDCALL;

  // Faces of each attribute, in attribute order, then greedy subsets.
  std::vector<DWORD> byAttribute(faces);
  for (DWORD f = 0; f < faces; ++f) byAttribute[f] = f;
  if (!std::is_sorted(contents_.attributes.begin(), contents_.attributes.end()))
    std::stable_sort(byAttribute.begin(), byAttribute.end(),
                     [&](DWORD a, DWORD b) { return contents_.attributes[a] < contents_.attributes[b]; });
  // A palette that holds every bone of the skin takes all faces of an attribute in
  // one subset, in the order the greedy filling would take them; its bones are those
  // of the faces' corners.
  const bool wholeAttributes = indexed && capacity >= skin_->GetNumBones();
  std::vector<BoneSet> faceBones(wholeAttributes ? 0 : faces);
  for (DWORD f = 0; f < faceBones.size(); ++f) {
    faceBones[f] = FaceBones(f, indexed ? 0xFFFFFFFFu : capacity);
    if (faceBones[f].count > capacity) return D3DERR_INVALIDCALL;  // one face needs more than a palette
  }
  std::vector<Subset> subsets;
  std::vector<DWORD> pending, next;
  // Membership of the subset being filled, by bone id, so a face is tested in the
  // time of its own few bones rather than of the whole palette.
  std::vector<uint8_t> inSubset(skin_->GetNumBones(), 0);
  for (DWORD start = 0; start < faces;) {
    DWORD end = start;
    const DWORD attribute = contents_.attributes[byAttribute[start]];
    while (end < faces && contents_.attributes[byAttribute[end]] == attribute) ++end;
    if (wholeAttributes) {
      Subset subset{attribute, {}, {byAttribute.begin() + start, byAttribute.begin() + end}};
      for (DWORD f : subset.faces)
        for (int k = 0; k < 3; ++k) {
          const Heaviest& corner = InfluencesOf(contents_.indices[f * 3 + k]);
          for (DWORD i = 0; i < corner.count; ++i) {
            const DWORD bone = corner.influences[i].bone;
            if (inSubset[bone] == 0) {
              inSubset[bone] = 1;
              subset.bones.push_back(bone);
            }
          }
        }
      for (DWORD bone : subset.bones) inSubset[bone] = 0;
      std::sort(subset.bones.begin(), subset.bones.end());
      subsets.push_back(std::move(subset));
      start = end;
      continue;
    }
    pending.assign(byAttribute.begin() + start, byAttribute.begin() + end);
    while (!pending.empty()) {
      Subset subset{attribute, {}, {}};
      next.clear();
      for (DWORD f : pending) {
        const BoneSet& set = faceBones[f];
        DWORD added = 0;
        for (DWORD i = 0; i < set.count; ++i) added += inSubset[set.bones[i]] == 0;
        if (subset.bones.size() + added <= capacity) {
          for (DWORD i = 0; i < set.count; ++i) {
            if (inSubset[set.bones[i]] == 0) {
              inSubset[set.bones[i]] = 1;
              subset.bones.push_back(set.bones[i]);
            }
          }
          subset.faces.push_back(f);
        } else {
          next.push_back(f);
        }
      }
      for (DWORD bone : subset.bones) inSubset[bone] = 0;
      std::sort(subset.bones.begin(), subset.bones.end());
      subsets.push_back(std::move(subset));
      pending.swap(next);
    }
    start = end;
  }

  // Cache order inside each subset.
  if (options & (D3DXMESHOPT_VERTEXCACHE | D3DXMESHOPT_STRIPREORDER)) {
    VertexCacheOptimizer optimizer;
    for (Subset& subset : subsets)
      optimizer.Reorder(contents_.indices.data(), vertexCount, subset.faces.data(), subset.faces.size());
  }

  // The blended vertex format: positions with the blend data, then the rest of the
  // source format unchanged.
  static constexpr DWORD kXyzb[] = {D3DFVF_XYZ, D3DFVF_XYZB1, D3DFVF_XYZB2, D3DFVF_XYZB3, D3DFVF_XYZB4};
  const DWORD rest = source.fvf & ~(D3DFVF_POSITION_MASK | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_LASTBETA_D3DCOLOR);
  const DWORD fvf = indexed ? (rest | kXyzb[width] | D3DFVF_LASTBETA_UBYTE4) : (rest | kXyzb[width - 1]);
  VertexLayout layout;
  if (!LayoutFromFVF(fvf, &layout)) return D3DERR_INVALIDCALL;

  // Emit vertices and faces subset by subset.
  MeshContents out;
  std::vector<DWORD> remap;        // new vertex -> old vertex
  std::vector<DWORD> newFaceOrder;  // new face -> old face
  // Every face is emitted once; a vertex once per subset that uses it, so at most
  // once per corner.
  out.indices.resize(static_cast<size_t>(faces) * 3);
  out.attributes.resize(faces);
  newFaceOrder.resize(faces);
  remap.resize(static_cast<size_t>(faces) * 3);
  size_t emittedFaces = 0, emittedVertices = 0;
  std::vector<D3DXATTRIBUTERANGE> ranges;
  std::vector<uint32_t> newIndexOf(vertexCount, 0xFFFFFFFFu);
  std::vector<uint32_t> used;
  // The subset's slot of each of its bones (kNoSlot for the others).
  constexpr DWORD kNoSlot = 0xFFFFFFFFu;
  std::vector<DWORD> slotOf(skin_->GetNumBones(), kNoSlot);
  const UINT stride = layout.stride;
  for (size_t s = 0; s < subsets.size(); ++s) {
    const Subset& subset = subsets[s];
    const DWORD faceStart = static_cast<DWORD>(emittedFaces);
    used.clear();
    for (size_t j = 0; j < subset.bones.size(); ++j) slotOf[subset.bones[j]] = static_cast<DWORD>(j);
    for (DWORD f : subset.faces) {
      for (int k = 0; k < 3; ++k) {
        const uint32_t v = contents_.indices[f * 3 + k];
        if (newIndexOf[v] == 0xFFFFFFFFu) {
          newIndexOf[v] = static_cast<uint32_t>(emittedVertices);
          remap[emittedVertices++] = v;
          used.push_back(v);
        }
        out.indices[emittedFaces * 3 + k] = newIndexOf[v];
      }
      out.attributes[emittedFaces] = static_cast<DWORD>(s);
      newFaceOrder[emittedFaces++] = f;
    }
    out.vertices.resize(emittedVertices * stride);  // new vertices start zeroed
    for (uint32_t v : used) {
      BYTE* dst = out.vertices.data() + static_cast<size_t>(newIndexOf[v]) * stride;
      const BYTE* src = contents_.vertices.data() + static_cast<size_t>(v) * source.stride;
      std::memcpy(dst, src + source.position, 12);
      // Everything after the position and blend data is laid out alike in both.
      const UINT restBytes = source.stride - (12 + (source.blend_weights >= 0 ? 4 * source.blend_weight_count : 0) +
                                              (source.blend_indices >= 0 ? 4 : 0));
      const UINT srcRestAt = source.stride - restBytes;
      const UINT dstRestAt = stride - restBytes;
      std::memcpy(dst + dstRestAt, src + srcRestAt, restBytes);

      // Influences limited to this subset's bones, renormalised, as (slot, weight).
      const Heaviest& heaviest = InfluencesOf(v);
      const Influence* influences = heaviest.influences;
      const DWORD count = heaviest.count;
      Influence kept[kMaxBlendInfluences];
      DWORD keptCount = 0;
      for (DWORD i = 0; i < count; ++i) {
        const DWORD slot = slotOf[influences[i].bone];
        if (slot != kNoSlot) kept[keptCount++] = {slot, influences[i].weight};
      }
      float total = 0.0f;
      for (DWORD i = 0; i < keptCount; ++i) total += kept[i].weight;
      if (total > 0.0f)
        for (DWORD i = 0; i < keptCount; ++i) kept[i].weight /= total;
      float weights[kMaxBlendInfluences] = {0, 0, 0, 0};
      BYTE slots[kMaxBlendInfluences] = {0, 0, 0, 0};
      if (indexed) {
        // The last influence takes the last (implied) weight; the others fill the
        // explicit weights from the front.
        if (keptCount > 0) {
          slots[width - 1] = static_cast<BYTE>(kept[keptCount - 1].bone);
          for (DWORD i = 0; i + 1 < keptCount; ++i) {
            weights[i] = kept[i].weight;
            slots[i] = static_cast<BYTE>(kept[i].bone);
          }
        }
        if (width > 1) std::memcpy(dst + layout.blend_weights, weights, 4 * (width - 1));
        std::memcpy(dst + layout.blend_indices, slots, 4);
      } else {
        // Weight j belongs to matrix slot j; the last slot's weight is implied.
        for (DWORD i = 0; i < keptCount; ++i)
          if (kept[i].bone + 1 < width) weights[kept[i].bone] = kept[i].weight;
        if (width > 1) std::memcpy(dst + layout.blend_weights, weights, 4 * (width - 1));
      }
    }
    for (uint32_t v : used) newIndexOf[v] = 0xFFFFFFFFu;
    for (DWORD bone : subset.bones) slotOf[bone] = kNoSlot;
    DWORD lo = 0xFFFFFFFFu, hi = 0;
    for (size_t i = faceStart * 3ull; i < emittedFaces * 3; ++i) {
      lo = std::min<DWORD>(lo, out.indices[i]);
      hi = std::max<DWORD>(hi, out.indices[i]);
    }
    ranges.push_back({static_cast<DWORD>(s), faceStart, static_cast<DWORD>(subset.faces.size()), lo, hi - lo + 1});
  }

  remap.resize(emittedVertices);

  // Copies can push a mesh past what 16-bit indices address: widen rather than fail.
  const DWORD meshOptions = MeshOptionsFor(options & ~kOptimizationFlags, static_cast<DWORD>(remap.size()));
  Mesh* blended = nullptr;
  hr = Mesh::Create(faces, static_cast<DWORD>(remap.size()), meshOptions, layout, mesh_->Device(), &blended);
  if (FAILED(hr)) return hr;
  hr = blended->Write(out);
  if (FAILED(hr)) {
    blended->Release();
    return hr;
  }
  blended->SetTable(ranges);
  // Subsets in ascending attribute order, each in cache order, vertices numbered by
  // first use: what optimising the blended mesh for the cache would give.
  if (options & (D3DXMESHOPT_VERTEXCACHE | D3DXMESHOPT_STRIPREORDER))
    blended->RememberCacheOrder(out.indices, out.attributes);

  // The combination table: records, then each record's bone ids, in one buffer.
  const DWORD idsPer = indexed ? paletteSize : width;
  const size_t bytes = subsets.size() * (sizeof(D3DXBONECOMBINATION) + idsPer * sizeof(DWORD));
  ID3DXBuffer* tableBuffer = nullptr;
  hr = bytes > 0xFFFFFFFFu ? E_OUTOFMEMORY : D3DXCreateBuffer(static_cast<DWORD>(bytes), &tableBuffer);
  if (FAILED(hr)) {
    blended->Release();
    return hr;
  }
  auto* records = static_cast<D3DXBONECOMBINATION*>(tableBuffer->GetBufferPointer());
  auto* ids = reinterpret_cast<DWORD*>(records + subsets.size());
  for (size_t s = 0; s < subsets.size(); ++s) {
    D3DXBONECOMBINATION& r = records[s];
    r.AttribId = subsets[s].attribute;
    r.FaceStart = ranges[s].FaceStart;
    r.FaceCount = ranges[s].FaceCount;
    r.VertexStart = ranges[s].VertexStart;
    r.VertexCount = ranges[s].VertexCount;
    r.BoneId = ids + s * idsPer;
    for (DWORD j = 0; j < idsPer; ++j) r.BoneId[j] = j < subsets[s].bones.size() ? subsets[s].bones[j] : UINT32_MAX;
  }

  if (vertexRemap != nullptr) {
    hr = D3DXCreateBuffer(static_cast<DWORD>(remap.size() * sizeof(DWORD)), vertexRemap);
    if (FAILED(hr)) {
      tableBuffer->Release();
      blended->Release();
      return hr;
    }
    std::memcpy((*vertexRemap)->GetBufferPointer(), remap.data(), remap.size() * sizeof(DWORD));
  }
  if (faceRemap != nullptr) std::copy(newFaceOrder.begin(), newFaceOrder.end(), faceRemap);
  if (adjacencyOut != nullptr) {
    if (adjacencyIn != nullptr) {
      std::vector<DWORD> newFaceOf(faces);
      for (DWORD f = 0; f < faces; ++f) newFaceOf[newFaceOrder[f]] = f;
      std::vector<DWORD> saved(adjacencyIn, adjacencyIn + static_cast<size_t>(faces) * 3);
      for (DWORD f = 0; f < faces; ++f)
        for (int e = 0; e < 3; ++e) {
          const DWORD n = saved[newFaceOrder[f] * 3ull + e];
          adjacencyOut[f * 3 + e] = n == 0xFFFFFFFFu ? n : newFaceOf[n];
        }
    } else {
      blended->GenerateAdjacency(0.0f, adjacencyOut);
    }
  }
  if (maxInfluences != nullptr) *maxInfluences = width;
  if (numCombinations != nullptr) *numCombinations = static_cast<DWORD>(subsets.size());
  if (combinationTable != nullptr) *combinationTable = tableBuffer;
  else tableBuffer->Release();
  *result = blended;
  return D3D_OK;
}

}  // namespace

HRESULT SkinInfo::ConvertToBlendedMesh(LPD3DXMESH pMesh, DWORD Options, const DWORD* pAdjacencyIn,
                                       LPDWORD pAdjacencyOut, DWORD* pFaceRemap, LPD3DXBUFFER* ppVertexRemap,
                                       DWORD* pMaxFaceInfl, DWORD* pNumBoneCombinations,
                                       LPD3DXBUFFER* ppBoneCombinationTable, LPD3DXMESH* ppMesh) {
  if (ppMesh == nullptr) return D3DERR_INVALIDCALL;
  *ppMesh = nullptr;
  if (ppVertexRemap != nullptr) *ppVertexRemap = nullptr;
  if (ppBoneCombinationTable != nullptr) *ppBoneCombinationTable = nullptr;
  Mesh* mesh = Mesh::From(pMesh);
  if (mesh == nullptr) return D3DERR_INVALIDCALL;
  try {
    Converter converter(this, mesh);
    return converter.Run(false, Options, 0, pAdjacencyIn, pAdjacencyOut, pFaceRemap, ppVertexRemap, pMaxFaceInfl,
                         pNumBoneCombinations, ppBoneCombinationTable, ppMesh);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT SkinInfo::ConvertToIndexedBlendedMesh(LPD3DXMESH pMesh, DWORD Options, DWORD paletteSize,
                                              const DWORD* pAdjacencyIn, LPDWORD pAdjacencyOut, DWORD* pFaceRemap,
                                              LPD3DXBUFFER* ppVertexRemap, DWORD* pMaxVertexInfl,
                                              DWORD* pNumBoneCombinations, LPD3DXBUFFER* ppBoneCombinationTable,
                                              LPD3DXMESH* ppMesh) {
  if (ppMesh == nullptr) return D3DERR_INVALIDCALL;
  *ppMesh = nullptr;
  if (ppVertexRemap != nullptr) *ppVertexRemap = nullptr;
  if (ppBoneCombinationTable != nullptr) *ppBoneCombinationTable = nullptr;
  Mesh* mesh = Mesh::From(pMesh);
  // Blend indices are bytes: a palette addresses at most 256 matrices.
  if (mesh == nullptr || paletteSize == 0 || paletteSize > 256) return D3DERR_INVALIDCALL;
  try {
    Converter converter(this, mesh);
    return converter.Run(true, Options, paletteSize, pAdjacencyIn, pAdjacencyOut, pFaceRemap, ppVertexRemap,
                         pMaxVertexInfl, pNumBoneCombinations, ppBoneCombinationTable, ppMesh);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace ks::d3dx9
