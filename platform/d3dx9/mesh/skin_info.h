// Internal: the skin object behind ID3DXSkinInfo.
#pragma once

#include <com_object.h>
#include <d3dx9mesh.h>

#include <string>
#include <vector>

#include "vertex_layout.h"

namespace ks::d3dx9 {

// Influences grouped by vertex: for vertex v, entries [offsets[v], offsets[v + 1])
// of bones and weights, heaviest first.
struct VertexInfluences {
  // Holds one entry more than there are vertices, so the last vertex also has an end. With offsets
  // {0, 2, 2, 3}, vertex 0 owns entries 0 and 1, vertex 1 has none and vertex 2 owns entry 2.
  std::vector<DWORD> offsets;
  std::vector<DWORD> bones;
  std::vector<float> weights;
  // Reads offsets[v + 1] unchecked, so v must be below the vertex count and offsets must already
  // be filled.
  DWORD Count(DWORD v) const { return offsets[v + 1] - offsets[v]; }
};

class SkinInfo final : public ks::com::ComObject<ID3DXSkinInfo> {
 public:
  // The constructor is private, so callers outside the class get their objects here.
  static HRESULT Create(DWORD vertices, const VertexLayout& layout, DWORD bones, SkinInfo** out);

  HRESULT SetBoneInfluence(DWORD Bone, DWORD numInfluences, const DWORD* vertices, const FLOAT* weights) override;
  HRESULT SetBoneVertexInfluence(DWORD boneNum, DWORD influenceNum, float weight) override;
  DWORD GetNumBoneInfluences(DWORD bone) override;
  HRESULT GetBoneInfluence(DWORD bone, DWORD* vertices, FLOAT* weights) override;
  HRESULT GetBoneVertexInfluence(DWORD boneNum, DWORD influenceNum, float* pWeight, DWORD* pVertexNum) override;
  HRESULT GetMaxVertexInfluences(DWORD* maxVertexInfluences) override;
  DWORD GetNumBones() override { return static_cast<DWORD>(bones_.size()); }
  HRESULT FindBoneVertexInfluenceIndex(DWORD boneNum, DWORD vertexNum, DWORD* pInfluenceIndex) override;
  HRESULT GetMaxFaceInfluences(LPDIRECT3DINDEXBUFFER9 pIB, DWORD NumFaces, DWORD* maxFaceInfluences) override;
  HRESULT SetMinBoneInfluence(FLOAT MinInfl) override;
  FLOAT GetMinBoneInfluence() override { return min_influence_; }
  HRESULT SetBoneName(DWORD Bone, LPCSTR pName) override;
  LPCSTR GetBoneName(DWORD Bone) override;
  HRESULT SetBoneOffsetMatrix(DWORD Bone, const D3DXMATRIX* pBoneTransform) override;
  LPD3DXMATRIX GetBoneOffsetMatrix(DWORD Bone) override;
  HRESULT Clone(LPD3DXSKININFO* ppSkinInfo) override;
  HRESULT Remap(DWORD NumVertices, DWORD* pVertexRemap) override;
  HRESULT SetFVF(DWORD FVF) override;
  HRESULT SetDeclaration(const D3DVERTEXELEMENT9* pDeclaration) override;
  DWORD GetFVF() override { return layout_.fvf; }
  HRESULT GetDeclaration(D3DVERTEXELEMENT9 Declaration[MAX_FVF_DECL_SIZE]) override;
  HRESULT UpdateSkinnedMesh(const D3DXMATRIX* pBoneTransforms, const D3DXMATRIX* pBoneInvTransposeTransforms,
                            LPCVOID pVerticesSrc, PVOID pVerticesDst) override;
  HRESULT ConvertToBlendedMesh(LPD3DXMESH pMesh, DWORD Options, const DWORD* pAdjacencyIn, LPDWORD pAdjacencyOut,
                               DWORD* pFaceRemap, LPD3DXBUFFER* ppVertexRemap, DWORD* pMaxFaceInfl,
                               DWORD* pNumBoneCombinations, LPD3DXBUFFER* ppBoneCombinationTable,
                               LPD3DXMESH* ppMesh) override;
  HRESULT ConvertToIndexedBlendedMesh(LPD3DXMESH pMesh, DWORD Options, DWORD paletteSize, const DWORD* pAdjacencyIn,
                                      LPDWORD pAdjacencyOut, DWORD* pFaceRemap, LPD3DXBUFFER* ppVertexRemap,
                                      DWORD* pMaxVertexInfl, DWORD* pNumBoneCombinations,
                                      LPD3DXBUFFER* ppBoneCombinationTable, LPD3DXMESH* ppMesh) override;

  // Influences per vertex (weights below the minimum left out), rebuilt when the
  // bones change.
  const VertexInfluences& ByVertex();
  DWORD NumVertices() const { return vertices_; }

 protected:
  bool SupportsInterface(REFIID iid) const override { return iid == IID_ID3DXSkinInfo; }

 private:
  // Entry i of vertices and entry i of weights describe the same influence, so the two lists must
  // change together.
  struct Bone {
    // Tells a bone that was never named from one whose name is the empty string, which the string
    // alone cannot do.
    bool named = false;
    std::string name;
    // Has no initialiser here, so code that adds a bone must set the matrix itself.
    D3DXMATRIX offset;
    std::vector<DWORD> vertices;
    std::vector<float> weights;
  };
  SkinInfo() = default;
  ~SkinInfo() override = default;

  DWORD vertices_ = 0;
  VertexLayout layout_;
  std::vector<Bone> bones_;
  float min_influence_ = 0.0f;
  VertexInfluences by_vertex_;
  // Must be cleared by whatever changes the influences in bones_ or min_influence_, because
  // by_vertex_ depends on both.
  bool by_vertex_valid_ = false;
  uint64_t by_vertex_generation_ = 0;  // counts the rebuilds of by_vertex_
  // The last GetMaxFaceInfluences answered: the index bytes it read and the
  // influences (by their generation) it counted them under.
  struct FaceInfluenceMemo {
    // Needed because a fresh memo has generation 0 and no indices, values that could otherwise
    // pass for a real answer.
    bool valid = false;
    uint64_t generation = 0;
    // The same bytes name different vertices at different index widths: 01 00 02 00 is 1 and 2 as
    // 16-bit indices but 131073 as one 32-bit index.
    UINT index_size = 0;
    // A copy of the contents rather than the buffer's pointer, since a buffer can be refilled in
    // place and keep its address.
    std::vector<BYTE> indices;
    DWORD result = 0;
  };
  FaceInfluenceMemo face_influence_memo_;
};

}  // namespace ks::d3dx9
