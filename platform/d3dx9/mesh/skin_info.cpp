// Skin information: bones with names, offset matrices and weighted vertices, and
// CPU skinning of a vertex buffer by the bones' matrices.
#include "skin_info.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <numeric>

namespace ks::d3dx9 {

namespace {
// Both limits are inclusive: 1048576 bones pass Create, 1048577 are refused.
constexpr DWORD kMaxBones = 1u << 20;
constexpr DWORD kMaxVertices = 1u << 28;
}  // namespace

// Callers must pass a non-null out; it is cleared first, so every failure leaves it null. The
// bones start without influences, and the caller fills them in afterwards through the setters.
HRESULT SkinInfo::Create(DWORD vertices, const VertexLayout& layout, DWORD bones, SkinInfo** out) {
  *out = nullptr;
  // Counts usually come from a file: refuse ones no real skin has before reserving
  // memory for them.
  if (bones > kMaxBones || vertices > kMaxVertices) return D3DERR_INVALIDCALL;
  auto* skin = new (std::nothrow) SkinInfo;
  if (skin == nullptr) return E_OUTOFMEMORY;
  try {
    skin->bones_.resize(bones);
  } catch (const std::bad_alloc&) {
    skin->Release();
    return E_OUTOFMEMORY;
  }
  // Identity offsets make a bone whose offset is never set behave as one that adds no transform.
  for (Bone& bone : skin->bones_) D3DXMatrixIdentity(&bone.offset);
  skin->vertices_ = vertices;
  skin->layout_ = layout;
  *out = skin;
  return D3D_OK;
}

// Replaces the bone's whole influence list rather than adding to it; numInfluences of 0 empties
// it, and then null arrays are accepted. A vertex listed twice is kept as two influences.
HRESULT SkinInfo::SetBoneInfluence(DWORD Bone, DWORD numInfluences, const DWORD* vertices, const FLOAT* weights) {
  if (Bone >= bones_.size()) return D3DERR_INVALIDCALL;
  if (numInfluences > 0 && (vertices == nullptr || weights == nullptr)) return D3DERR_INVALIDCALL;
  // Every index is checked before anything is stored, so a bad one leaves the old list intact.
  // ByVertex and Remap index their tables with these numbers unchecked and rely on this.
  for (DWORD i = 0; i < numInfluences; ++i)
    if (vertices[i] >= vertices_) return D3DERR_INVALIDCALL;
  try {
    bones_[Bone].vertices.assign(vertices, vertices + numInfluences);
    bones_[Bone].weights.assign(weights, weights + numInfluences);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  by_vertex_valid_ = false;
  return D3D_OK;
}

// influenceNum is a position in the bone's own list, not a vertex number;
// FindBoneVertexInfluenceIndex turns a vertex number into such a position.
HRESULT SkinInfo::SetBoneVertexInfluence(DWORD boneNum, DWORD influenceNum, float weight) {
  if (boneNum >= bones_.size() || influenceNum >= bones_[boneNum].weights.size()) return D3DERR_INVALIDCALL;
  bones_[boneNum].weights[influenceNum] = weight;
  by_vertex_valid_ = false;
  return D3D_OK;
}

// Counts the influences as stored, including those that the minimum set by SetMinBoneInfluence
// hides from skinning. An unknown bone gives 0, the same as a bone without influences.
DWORD SkinInfo::GetNumBoneInfluences(DWORD bone) {
  return bone < bones_.size() ? static_cast<DWORD>(bones_[bone].vertices.size()) : 0;
}

// Both arrays need room for GetNumBoneInfluences(bone) entries, since no size is passed to check
// against. Null is refused even when the bone has nothing to copy.
HRESULT SkinInfo::GetBoneInfluence(DWORD bone, DWORD* vertices, FLOAT* weights) {
  if (bone >= bones_.size() || vertices == nullptr || weights == nullptr) return D3DERR_INVALIDCALL;
  std::copy(bones_[bone].vertices.begin(), bones_[bone].vertices.end(), vertices);
  std::copy(bones_[bone].weights.begin(), bones_[bone].weights.end(), weights);
  return D3D_OK;
}

HRESULT SkinInfo::GetBoneVertexInfluence(DWORD boneNum, DWORD influenceNum, float* pWeight, DWORD* pVertexNum) {
  if (boneNum >= bones_.size() || influenceNum >= bones_[boneNum].weights.size() || pWeight == nullptr ||
      pVertexNum == nullptr)
    return D3DERR_INVALIDCALL;
  *pWeight = bones_[boneNum].weights[influenceNum];
  *pVertexNum = bones_[boneNum].vertices[influenceNum];
  return D3D_OK;
}

// Linear search of the bone's list. A vertex listed twice yields its first position; an absent one
// returns D3DERR_INVALIDCALL and leaves the output untouched.
HRESULT SkinInfo::FindBoneVertexInfluenceIndex(DWORD boneNum, DWORD vertexNum, DWORD* pInfluenceIndex) {
  if (boneNum >= bones_.size() || pInfluenceIndex == nullptr) return D3DERR_INVALIDCALL;
  const auto& v = bones_[boneNum].vertices;
  auto it = std::find(v.begin(), v.end(), vertexNum);
  if (it == v.end()) return D3DERR_INVALIDCALL;
  *pInfluenceIndex = static_cast<DWORD>(it - v.begin());
  return D3D_OK;
}

// Turns the per-bone lists into a per-vertex table, built on demand and kept until a setter clears
// by_vertex_valid_. Vertex v owns the entries from offsets[v] up to, not including, offsets[v + 1]
// in bones and weights. May throw std::bad_alloc, which callers catch; the flag is set last, so an
// interrupted build is redone next time. The reference shows new contents after the next rebuild.
const VertexInfluences& SkinInfo::ByVertex() {
  if (by_vertex_valid_) return by_vertex_;
  VertexInfluences& t = by_vertex_;
  t.offsets.assign(static_cast<size_t>(vertices_) + 1, 0);
  // The second test drops zero and negative weights even when the minimum is 0 or less. A NaN
  // weight fails both comparisons and is dropped too.
  auto counts = [&](const Bone& bone, size_t i) { return bone.weights[i] >= min_influence_ && bone.weights[i] > 0.0f; };
  // Counts go one slot to the right so that the running sum below turns them into start positions.
  // With 2, 0 and 1 influences on three vertices, offsets goes from 0,2,0,1 to 0,2,2,3.
  for (const Bone& bone : bones_)
    for (size_t i = 0; i < bone.vertices.size(); ++i)
      if (counts(bone, i)) ++t.offsets[bone.vertices[i] + 1];
  for (DWORD v = 0; v < vertices_; ++v) t.offsets[v + 1] += t.offsets[v];
  t.bones.resize(t.offsets[vertices_]);
  t.weights.resize(t.offsets[vertices_]);
  // Next free slot of each vertex, kept apart from offsets because it advances while entries are
  // placed. This pass must use the same filter as the counting pass, or entries would spill into
  // the next vertex's range.
  std::vector<DWORD> fill(t.offsets.begin(), t.offsets.end() - 1);
  for (DWORD b = 0; b < bones_.size(); ++b) {
    const Bone& bone = bones_[b];
    for (size_t i = 0; i < bone.vertices.size(); ++i) {
      if (!counts(bone, i)) continue;
      const DWORD at = fill[bone.vertices[i]]++;
      t.bones[at] = b;
      t.weights[at] = bone.weights[i];
    }
  }
  // Heaviest first (bone order breaks ties), so truncating keeps the strongest.
  for (DWORD v = 0; v < vertices_; ++v) {
    const DWORD begin = t.offsets[v], end = t.offsets[v + 1];
    // Insertion sort within one vertex's range, which is normally short. Weights 0.2, 0.5, 0.2
    // from bones 0, 3, 5 end up as 0.5, 0.2, 0.2 from bones 3, 0, 5.
    for (DWORD i = begin + 1; i < end; ++i)
      for (DWORD j = i; j > begin && (t.weights[j] > t.weights[j - 1] ||
                                      (t.weights[j] == t.weights[j - 1] && t.bones[j] < t.bones[j - 1]));
           --j) {
        std::swap(t.weights[j], t.weights[j - 1]);
        std::swap(t.bones[j], t.bones[j - 1]);
      }
  }
  by_vertex_valid_ = true;
  // Numbers each rebuild, so that GetMaxFaceInfluences can tell whether its remembered answer was
  // counted from the current table.
  ++by_vertex_generation_;
  return t;
}

// Only influences that pass the minimum count here, and the result is 0 when no vertex has one.
HRESULT SkinInfo::GetMaxVertexInfluences(DWORD* maxVertexInfluences) {
  if (maxVertexInfluences == nullptr) return D3DERR_INVALIDCALL;
  try {
    const VertexInfluences& t = ByVertex();
    DWORD most = 0;
    for (DWORD v = 0; v < vertices_; ++v) most = std::max(most, t.Count(v));
    *maxVertexInfluences = most;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return D3D_OK;
}

// Finds the largest number of distinct bones that touch the three corners of any one face. Corners
// with bones {0,1}, {1,2} and {2} count as 3, not 5. The output is written only on success.
HRESULT SkinInfo::GetMaxFaceInfluences(LPDIRECT3DINDEXBUFFER9 pIB, DWORD NumFaces, DWORD* maxFaceInfluences) {
  if (pIB == nullptr || maxFaceInfluences == nullptr) return D3DERR_INVALIDCALL;
  D3DINDEXBUFFER_DESC desc;
  HRESULT hr = pIB->GetDesc(&desc);
  if (FAILED(hr)) return hr;
  const UINT indexSize = desc.Format == D3DFMT_INDEX32 ? 4 : 2;
  // The product is taken in 64 bits: 0x30000000 faces with 16-bit indices need 4831838208 bytes,
  // which would wrap to 536870912 in 32 bits and could pass the check.
  if (static_cast<uint64_t>(NumFaces) * 3 * indexSize > desc.Size) return D3DERR_INVALIDCALL;
  try {
    const VertexInfluences& t = ByVertex();
    void* data = nullptr;
    hr = pIB->Lock(0, 0, &data, D3DLOCK_READONLY);
    if (FAILED(hr)) return hr;
    // The same faces asked about again under the same influences (the skinning
    // choice asks before the conversion does) get the answer counted last time.
    FaceInfluenceMemo& memo = face_influence_memo_;
    const size_t bytes = static_cast<size_t>(NumFaces) * 3 * indexSize;
    // The stored index bytes are compared in full, so a buffer whose contents changed is counted
    // again even if it is the same object. The cheap tests come first, and the size test keeps
    // memcmp within the stored copy.
    if (memo.valid && memo.generation == by_vertex_generation_ && memo.index_size == indexSize &&
        memo.indices.size() == bytes && std::memcmp(memo.indices.data(), data, bytes) == 0) {
      pIB->Unlock();
      *maxFaceInfluences = memo.result;
      return D3D_OK;
    }
    // Stays invalid until the new answer is completely stored, so a bad index or a failed copy
    // cannot leave a mix of old and new fields in use.
    memo.valid = false;
    DWORD most = 0;
    // The face that last counted each bone, so a bone met again at another corner of
    // the same face is not counted twice.
    std::vector<DWORD> countedFor(bones_.size(), 0xFFFFFFFFu);
    // Face numbers stay below NumFaces and so never equal the 0xFFFFFFFF start value; the marks
    // need no clearing between faces.
    for (DWORD f = 0; f < NumFaces && SUCCEEDED(hr); ++f) {
      DWORD count = 0;
      for (int k = 0; k < 3; ++k) {
        const DWORD v = indexSize == 4 ? static_cast<const uint32_t*>(data)[f * 3 + k]
                                       : static_cast<const WORD*>(data)[f * 3 + k];
        // The index comes from the caller's buffer and must be checked before it selects a range
        // in offsets. The break leaves the corner loop, and the failed hr then ends the face loop.
        if (v >= vertices_) {
          hr = D3DERR_INVALIDCALL;
          break;
        }
        for (DWORD i = t.offsets[v]; i < t.offsets[v + 1]; ++i) {
          DWORD& counted = countedFor[t.bones[i]];
          if (counted != f) {
            counted = f;
            ++count;
          }
        }
      }
      most = std::max(most, count);
    }
    if (SUCCEEDED(hr)) {
      *maxFaceInfluences = most;
      // Its own try keeps a failed copy from turning a finished count into E_OUTOFMEMORY, and
      // control still reaches Unlock.
      try {
        memo.indices.assign(static_cast<const BYTE*>(data), static_cast<const BYTE*>(data) + bytes);
        memo.generation = by_vertex_generation_;
        memo.index_size = indexSize;
        memo.result = most;
        memo.valid = true;
      } catch (const std::bad_alloc&) {
        // Without room for the memo the next question is simply counted again.
      }
    }
    pIB->Unlock();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return hr;
}

// Acts as a filter in ByVertex; the stored weights are not changed, so lowering the minimum later
// brings hidden influences back.
HRESULT SkinInfo::SetMinBoneInfluence(FLOAT MinInfl) {
  min_influence_ = MinInfl;
  by_vertex_valid_ = false;
  return D3D_OK;
}

// A null name makes the bone unnamed, which GetBoneName reports as null; an empty string is a name
// and comes back as one.
HRESULT SkinInfo::SetBoneName(DWORD Bone, LPCSTR pName) {
  if (Bone >= bones_.size()) return D3DERR_INVALIDCALL;
  try {
    bones_[Bone].named = pName != nullptr;
    bones_[Bone].name = pName != nullptr ? pName : "";
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return D3D_OK;
}

// The pointer refers to the bone's own string: renaming the bone or calling Remap, which replaces
// the bone array, can invalidate it.
LPCSTR SkinInfo::GetBoneName(DWORD Bone) {
  if (Bone >= bones_.size() || !bones_[Bone].named) return nullptr;
  return bones_[Bone].name.c_str();
}

HRESULT SkinInfo::SetBoneOffsetMatrix(DWORD Bone, const D3DXMATRIX* pBoneTransform) {
  if (Bone >= bones_.size() || pBoneTransform == nullptr) return D3DERR_INVALIDCALL;
  bones_[Bone].offset = *pBoneTransform;
  return D3D_OK;
}

// Gives direct access to the stored matrix, so writes through the pointer change the bone. Remap
// replaces the bone array and ends the pointer's validity.
LPD3DXMATRIX SkinInfo::GetBoneOffsetMatrix(DWORD Bone) {
  return Bone < bones_.size() ? &bones_[Bone].offset : nullptr;
}

// Copies the bones deeply, so later changes to either object do not reach the other. The
// per-vertex table and the face memo are left out because they derive from the copied fields.
HRESULT SkinInfo::Clone(LPD3DXSKININFO* ppSkinInfo) {
  if (ppSkinInfo == nullptr) return D3DERR_INVALIDCALL;
  *ppSkinInfo = nullptr;
  auto* copy = new (std::nothrow) SkinInfo;
  if (copy == nullptr) return E_OUTOFMEMORY;
  try {
    copy->vertices_ = vertices_;
    copy->layout_ = layout_;
    copy->bones_ = bones_;
    copy->min_influence_ = min_influence_;
  } catch (const std::bad_alloc&) {
    copy->Release();
    return E_OUTOFMEMORY;
  }
  *ppSkinInfo = copy;
  return D3D_OK;
}

// pVertexRemap has one entry per new vertex, naming the old vertex it came from, or 0xFFFFFFFF for
// none. Influences follow to every copy, and those of an old vertex without copies disappear. With
// two old vertices and the map 0, 1, 1, 0xFFFFFFFF, an influence on old vertex 1 becomes one on
// new vertices 1 and 2, and new vertex 3 has none.
HRESULT SkinInfo::Remap(DWORD NumVertices, DWORD* pVertexRemap) {
  if (pVertexRemap == nullptr) return D3DERR_INVALIDCALL;
  for (DWORD v = 0; v < NumVertices; ++v)
    if (pVertexRemap[v] != 0xFFFFFFFFu && pVertexRemap[v] >= vertices_) return D3DERR_INVALIDCALL;
  try {
    // New vertices of every old vertex (a vertex may have been split into several).
    std::vector<DWORD> offsets(static_cast<size_t>(vertices_) + 1, 0);
    for (DWORD v = 0; v < NumVertices; ++v)
      if (pVertexRemap[v] != 0xFFFFFFFFu) ++offsets[pVertexRemap[v] + 1];
    for (DWORD v = 0; v < vertices_; ++v) offsets[v + 1] += offsets[v];
    // The same counting scheme as in ByVertex: the copies of old vertex v lie in copies from
    // offsets[v] up to offsets[v + 1]. The map above gives offsets 0,1,3 and copies 0,1,2.
    std::vector<DWORD> fill(offsets.begin(), offsets.end() - 1), copies(offsets[vertices_]);
    for (DWORD v = 0; v < NumVertices; ++v)
      if (pVertexRemap[v] != 0xFFFFFFFFu) copies[fill[pVertexRemap[v]]++] = v;
    // Works on a copy and swaps it in at the end, so running out of memory leaves the bones and
    // the vertex count as they were.
    std::vector<Bone> remapped = bones_;
    for (Bone& bone : remapped) {
      std::vector<DWORD> vertices;
      std::vector<float> weights;
      for (size_t i = 0; i < bone.vertices.size(); ++i)
        for (DWORD c = offsets[bone.vertices[i]]; c < offsets[bone.vertices[i] + 1]; ++c) {
          vertices.push_back(copies[c]);
          weights.push_back(bone.weights[i]);
        }
      bone.vertices = std::move(vertices);
      bone.weights = std::move(weights);
    }
    bones_ = std::move(remapped);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  vertices_ = NumVertices;
  by_vertex_valid_ = false;
  return D3D_OK;
}

// Parses into a local layout first, so an FVF that is refused leaves the current one in place.
// Influences are stored by vertex number and do not depend on the layout.
HRESULT SkinInfo::SetFVF(DWORD FVF) {
  VertexLayout layout;
  if (!LayoutFromFVF(FVF, &layout)) return D3DERR_INVALIDCALL;
  layout_ = std::move(layout);
  return D3D_OK;
}

HRESULT SkinInfo::SetDeclaration(const D3DVERTEXELEMENT9* pDeclaration) {
  VertexLayout layout;
  if (!LayoutFromDeclaration(pDeclaration, &layout)) return D3DERR_INVALIDCALL;
  layout_ = std::move(layout);
  return D3D_OK;
}

HRESULT SkinInfo::GetDeclaration(D3DVERTEXELEMENT9 Declaration[MAX_FVF_DECL_SIZE]) {
  if (Declaration == nullptr) return D3DERR_INVALIDCALL;
  layout_.CopyDeclaration(Declaration);
  return D3D_OK;
}

// Blends each vertex by its bones' matrices. Both buffers must hold vertices_ times the layout's
// stride in bytes, and the matrix arrays are indexed by bone number. The stored bone offsets are
// not applied here, so the caller must already have combined them into pBoneTransforms. Weights
// are used as stored, without rescaling to a sum of 1.
HRESULT SkinInfo::UpdateSkinnedMesh(const D3DXMATRIX* pBoneTransforms, const D3DXMATRIX* pBoneInvTransposeTransforms,
                                    LPCVOID pVerticesSrc, PVOID pVerticesDst) {
  if (pBoneTransforms == nullptr || pVerticesSrc == nullptr || pVerticesDst == nullptr || layout_.position < 0)
    return D3DERR_INVALIDCALL;
  const VertexInfluences* t = nullptr;
  try {
    t = &ByVertex();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  const UINT stride = layout_.stride;
  const auto* src = static_cast<const BYTE*>(pVerticesSrc);
  auto* dst = static_cast<BYTE*>(pVerticesDst);
  // Copying whole vertices first carries over texture coordinates and other fields that skinning
  // leaves alone, as well as vertices without influences. Source and destination may be the same
  // buffer.
  if (src != dst) std::memmove(dst, src, static_cast<size_t>(vertices_) * stride);
  // For rotations with uniform scale the bone matrix itself turns normals the right way, since
  // their length is restored afterwards; other scales need the inverse transpose.
  const D3DXMATRIX* normalMatrices = pBoneInvTransposeTransforms ? pBoneInvTransposeTransforms : pBoneTransforms;
  for (DWORD v = 0; v < vertices_; ++v) {
    const DWORD begin = t->offsets[v], end = t->offsets[v + 1];
    if (begin == end) continue;  // no bone moves this vertex: it keeps its place
    const BYTE* in = src + static_cast<size_t>(v) * stride;
    BYTE* out = dst + static_cast<size_t>(v) * stride;
    D3DXVECTOR3 p, n(0, 0, 0);
    // memcpy avoids assuming that the vertex data is aligned for floats. Input is read into locals
    // before the output is written, which makes skinning in place work.
    std::memcpy(&p.x, in + layout_.position, 12);
    if (layout_.normal >= 0) std::memcpy(&n.x, in + layout_.normal, 12);
    D3DXVECTOR3 position(0, 0, 0), normal(0, 0, 0);
    for (DWORD i = begin; i < end; ++i) {
      const D3DXMATRIX& m = pBoneTransforms[t->bones[i]];
      const float w = t->weights[i];
      // Row vector times matrix, with the translation from the fourth row. A point at x = 1 under
      // two bones of weight 0.5, one still and one moving it by 4 in x, lands at 0.5 * 1 + 0.5 * 5
      // = 3.
      position.x += w * (p.x * m._11 + p.y * m._21 + p.z * m._31 + m._41);
      position.y += w * (p.x * m._12 + p.y * m._22 + p.z * m._32 + m._42);
      position.z += w * (p.x * m._13 + p.y * m._23 + p.z * m._33 + m._43);
      if (layout_.normal >= 0) {
        D3DXVECTOR3 tn;
        D3DXVec3TransformNormal(&tn, &n, &normalMatrices[t->bones[i]]);
        normal += tn * w;
      }
    }
    std::memcpy(out + layout_.position, &position.x, 12);
    if (layout_.normal >= 0) {
      // A weighted sum of unit normals is shorter than 1 when they point in different directions,
      // so the length is restored after blending.
      D3DXVec3Normalize(&normal, &normal);
      std::memcpy(out + layout_.normal, &normal.x, 12);
    }
  }
  return D3D_OK;
}

}  // namespace ks::d3dx9

// Translates the FVF into a layout and leaves the limits on the counts to SkinInfo::Create. The
// output is null after any failure that follows the pointer check.
HRESULT WINAPI D3DXCreateSkinInfoFVF(DWORD NumVertices, DWORD FVF, DWORD NumBones, LPD3DXSKININFO* ppSkinInfo) {
  if (ppSkinInfo == nullptr) return D3DERR_INVALIDCALL;
  *ppSkinInfo = nullptr;
  ks::d3dx9::VertexLayout layout;
  if (!ks::d3dx9::LayoutFromFVF(FVF, &layout)) return D3DERR_INVALIDCALL;
  ks::d3dx9::SkinInfo* skin = nullptr;
  HRESULT hr = ks::d3dx9::SkinInfo::Create(NumVertices, layout, NumBones, &skin);
  if (SUCCEEDED(hr)) *ppSkinInfo = skin;
  return hr;
}

// Same path as D3DXCreateSkinInfoFVF, but starting from a vertex declaration, which can describe
// layouts that an FVF code cannot.
HRESULT WINAPI D3DXCreateSkinInfo(DWORD NumVertices, const D3DVERTEXELEMENT9* pDeclaration, DWORD NumBones,
                                  LPD3DXSKININFO* ppSkinInfo) {
  if (ppSkinInfo == nullptr) return D3DERR_INVALIDCALL;
  *ppSkinInfo = nullptr;
  ks::d3dx9::VertexLayout layout;
  if (!ks::d3dx9::LayoutFromDeclaration(pDeclaration, &layout)) return D3DERR_INVALIDCALL;
  ks::d3dx9::SkinInfo* skin = nullptr;
  HRESULT hr = ks::d3dx9::SkinInfo::Create(NumVertices, layout, NumBones, &skin);
  if (SUCCEEDED(hr)) *ppSkinInfo = skin;
  return hr;
}
