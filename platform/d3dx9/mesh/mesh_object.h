// Internal: the mesh object behind ID3DXMesh, and whole-mesh access for the
// operations (welding, optimisation, skin conversion) that rebuild a mesh.
#pragma once

#include <com_object.h>
#include <d3dx9mesh.h>

#include <cstdint>
#include <vector>

#include "vertex_layout.h"

namespace ks::d3dx9 {

// A mesh's contents in plain memory: vertices in the mesh's layout, three indices
// per face, one attribute id per face.
struct MeshContents {
  std::vector<BYTE> vertices;
  std::vector<uint32_t> indices;
  std::vector<DWORD> attributes;
};

class Mesh final : public ks::com::ComObject<ID3DXMesh> {
 public:
  // Creates the buffers through the device. Fails with D3DERR_INVALIDCALL for an
  // empty mesh or one past a limit (CheckLimits).
  static HRESULT Create(DWORD faces, DWORD vertices, DWORD options, const VertexLayout& layout,
                        IDirect3DDevice9* device, Mesh** out);
  // The implementation behind an ID3DXMesh, or null when it is not one of ours.
  static Mesh* From(ID3DXBaseMesh* mesh);

  // ID3DXBaseMesh
  HRESULT DrawSubset(DWORD AttribId) override;
  DWORD GetNumFaces() override { return faces_; }
  DWORD GetNumVertices() override { return vertices_; }
  DWORD GetFVF() override { return layout_.fvf; }
  HRESULT GetDeclaration(D3DVERTEXELEMENT9 Declaration[MAX_FVF_DECL_SIZE]) override;
  DWORD GetNumBytesPerVertex() override { return layout_.stride; }
  DWORD GetOptions() override { return options_; }
  HRESULT GetDevice(LPDIRECT3DDEVICE9* ppDevice) override;
  HRESULT CloneMeshFVF(DWORD Options, DWORD FVF, LPDIRECT3DDEVICE9 pD3DDevice, LPD3DXMESH* ppCloneMesh) override;
  HRESULT CloneMesh(DWORD Options, const D3DVERTEXELEMENT9* pDeclaration, LPDIRECT3DDEVICE9 pD3DDevice,
                    LPD3DXMESH* ppCloneMesh) override;
  HRESULT GetVertexBuffer(LPDIRECT3DVERTEXBUFFER9* ppVB) override;
  HRESULT GetIndexBuffer(LPDIRECT3DINDEXBUFFER9* ppIB) override;
  HRESULT LockVertexBuffer(DWORD Flags, LPVOID* ppData) override;
  HRESULT UnlockVertexBuffer() override;
  HRESULT LockIndexBuffer(DWORD Flags, LPVOID* ppData) override;
  HRESULT UnlockIndexBuffer() override;
  HRESULT GetAttributeTable(D3DXATTRIBUTERANGE* pAttribTable, DWORD* pAttribTableSize) override;
  HRESULT ConvertPointRepsToAdjacency(const DWORD* pPRep, DWORD* pAdjacency) override;
  HRESULT ConvertAdjacencyToPointReps(const DWORD* pAdjacency, DWORD* pPRep) override;
  HRESULT GenerateAdjacency(FLOAT Epsilon, DWORD* pAdjacency) override;
  HRESULT UpdateSemantics(D3DVERTEXELEMENT9 Declaration[MAX_FVF_DECL_SIZE]) override;

  // ID3DXMesh
  HRESULT LockAttributeBuffer(DWORD Flags, DWORD** ppData) override;
  HRESULT UnlockAttributeBuffer() override;
  HRESULT Optimize(DWORD Flags, const DWORD* pAdjacencyIn, DWORD* pAdjacencyOut, DWORD* pFaceRemap,
                   LPD3DXBUFFER* ppVertexRemap, LPD3DXMESH* ppOptMesh) override;
  HRESULT OptimizeInplace(DWORD Flags, const DWORD* pAdjacencyIn, DWORD* pAdjacencyOut, DWORD* pFaceRemap,
                          LPD3DXBUFFER* ppVertexRemap) override;
  HRESULT SetAttributeTable(const D3DXATTRIBUTERANGE* pAttribTable, DWORD cAttribTableSize) override;

  const VertexLayout& Layout() const { return layout_; }
  IDirect3DDevice9* Device() const { return device_; }
  bool Uses32BitIndices() const { return (options_ & D3DXMESH_32BIT) != 0; }
  const std::vector<D3DXATTRIBUTERANGE>& AttributeTable() const { return table_; }
  std::vector<DWORD>& Attributes() { return attributes_; }

  // Copies the whole mesh out of its buffers.
  HRESULT Read(MeshContents* contents);
  // The faces' vertex indices only (checked like Read's), for callers that need no
  // vertex data.
  HRESULT ReadIndices(std::vector<uint32_t>* indices);
  // Positions of all vertices, as floats (x, y, z).
  HRESULT ReadPositions(std::vector<float>* xyz);
  // Replaces the whole mesh. The face count must stay the same unless
  // `allowFaceChange`; the vertex count may change (new buffers are made then).
  HRESULT Write(const MeshContents& contents, bool allowFaceChange = false);
  void SetTable(std::vector<D3DXATTRIBUTERANGE> table) { table_ = std::move(table); }
  // Notes faces (indices and attribute ids) as a vertex-cache ordering left them,
  // with every vertex in use and numbered by first use. That ordering is a fixed
  // point, so faces found still like this are already in the order it would give.
  void RememberCacheOrder(const std::vector<uint32_t>& indices, const std::vector<DWORD>& attributes);
  bool InRememberedCacheOrder(const std::vector<uint32_t>& indices, const std::vector<DWORD>& attributes) const;

 protected:
  bool SupportsInterface(REFIID iid) const override { return iid == IID_ID3DXMesh || iid == IID_ID3DXBaseMesh; }

 private:
  Mesh(IDirect3DDevice9* device, DWORD options, const VertexLayout& layout);
  ~Mesh() override;
  // Refuses, with the reason noted, a mesh of this size that 16-bit indices, 32-bit
  // buffer lengths or the device's MaxVertexIndex cannot hold.
  static HRESULT CheckLimits(DWORD faces, DWORD vertices, DWORD options, UINT stride, IDirect3DDevice9* device);
  HRESULT CreateBuffers(DWORD faces, DWORD vertices, IDirect3DVertexBuffer9** vb, IDirect3DIndexBuffer9** ib);
  // Whether the last adjacency generated was generated with this epsilon from the
  // indices and positions the buffers hold now.
  bool AdjacencyMemoHolds(float epsilon);
  HRESULT Draw(DWORD faceStart, DWORD faceCount, DWORD vertexStart, DWORD vertexCount);

  IDirect3DDevice9* device_;
  // The device's MaxPrimitiveCount, read once (its caps never change); 0: no limit.
  DWORD max_primitives_ = 0;
  DWORD options_;
  VertexLayout layout_;
  DWORD faces_ = 0;
  DWORD vertices_ = 0;
  IDirect3DVertexBuffer9* vertex_buffer_ = nullptr;
  IDirect3DIndexBuffer9* index_buffer_ = nullptr;
  IDirect3DVertexDeclaration9* declaration_ = nullptr;  // made on first draw of an FVF-less mesh
  std::vector<DWORD> attributes_;
  std::vector<D3DXATTRIBUTERANGE> table_;
  int attribute_locks_ = 0;
  // The last adjacency generated and what it was generated from (the only inputs:
  // epsilon, indices, positions). Asked again for unchanged contents, as after a weld
  // that merged nothing, the mesh answers from here instead of pairing edges again.
  struct AdjacencyMemo {
    bool valid = false;
    float epsilon = 0.0f;
    std::vector<uint32_t> indices;
    std::vector<float> xyz;
    std::vector<DWORD> adjacency;
  };
  AdjacencyMemo adjacency_memo_;
  struct CacheOrderMemo {
    bool valid = false;
    DWORD vertices = 0;
    std::vector<uint32_t> indices;
    std::vector<DWORD> attributes;
  };
  CacheOrderMemo cache_order_memo_;
};

}  // namespace ks::d3dx9
