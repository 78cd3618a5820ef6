// D3DX meshes and skins: buffers, triangle meshes described by a flexible vertex
// format (FVF), adjacency, welding, normals, in-place optimisation, and skin
// information with conversion to vertex-blended meshes and CPU skinning.
#pragma once

#include <d3d9.h>

#include "d3dx9math.h"

struct ID3DXBuffer;
struct ID3DXBaseMesh;
struct ID3DXMesh;
struct ID3DXSkinInfo;
using LPD3DXBUFFER = ID3DXBuffer*;
using LPD3DXBASEMESH = ID3DXBaseMesh*;
using LPD3DXMESH = ID3DXMesh*;
using LPD3DXSKININFO = ID3DXSkinInfo*;

KS_DEFINE_GUID(IID_ID3DXBuffer, 0x8ba5fb08, 0x5195, 0x40e2, 0xac, 0x58, 0x0d, 0x98, 0x9c, 0x3a, 0x01, 0x02);
KS_DEFINE_GUID(IID_ID3DXBaseMesh, 0x7ed943dd, 0x52e8, 0x40b5, 0xa8, 0xd8, 0x76, 0x68, 0x5c, 0x40, 0x63, 0x30);
KS_DEFINE_GUID(IID_ID3DXMesh, 0x4020e5c2, 0x1403, 0x4929, 0x88, 0x3f, 0xe2, 0xe8, 0x49, 0xfa, 0xc1, 0x95);
KS_DEFINE_GUID(IID_ID3DXSkinInfo, 0x11eaa540, 0xf9a6, 0x4d49, 0xae, 0x6a, 0xe1, 0x92, 0x21, 0xf7, 0x0c, 0xc4);

// Mesh creation options. The low bits choose the pools and usage of the vertex (VB_)
// and index (IB_) buffers; the combined forms set both.
inline constexpr DWORD D3DXMESH_32BIT = 0x001;  // 32-bit indices (16-bit otherwise)
inline constexpr DWORD D3DXMESH_DONOTCLIP = 0x002;
inline constexpr DWORD D3DXMESH_POINTS = 0x004;
inline constexpr DWORD D3DXMESH_RTPATCHES = 0x008;
inline constexpr DWORD D3DXMESH_NPATCHES = 0x4000;
inline constexpr DWORD D3DXMESH_VB_SYSTEMMEM = 0x010;
inline constexpr DWORD D3DXMESH_VB_MANAGED = 0x020;
inline constexpr DWORD D3DXMESH_VB_WRITEONLY = 0x040;
inline constexpr DWORD D3DXMESH_VB_DYNAMIC = 0x080;
inline constexpr DWORD D3DXMESH_VB_SOFTWAREPROCESSING = 0x8000;
inline constexpr DWORD D3DXMESH_IB_SYSTEMMEM = 0x100;
inline constexpr DWORD D3DXMESH_IB_MANAGED = 0x200;
inline constexpr DWORD D3DXMESH_IB_WRITEONLY = 0x400;
inline constexpr DWORD D3DXMESH_IB_DYNAMIC = 0x800;
inline constexpr DWORD D3DXMESH_IB_SOFTWAREPROCESSING = 0x10000;
inline constexpr DWORD D3DXMESH_VB_SHARE = 0x1000;
inline constexpr DWORD D3DXMESH_USEHWONLY = 0x2000;
inline constexpr DWORD D3DXMESH_SYSTEMMEM = 0x110;
inline constexpr DWORD D3DXMESH_MANAGED = 0x220;
inline constexpr DWORD D3DXMESH_WRITEONLY = 0x440;
inline constexpr DWORD D3DXMESH_DYNAMIC = 0x880;
inline constexpr DWORD D3DXMESH_SOFTWAREPROCESSING = 0x18000;

// Optimisation flags of ID3DXMesh::Optimize and OptimizeInplace.
inline constexpr DWORD D3DXMESHOPT_COMPACT = 0x01000000;     // drop unused vertices
inline constexpr DWORD D3DXMESHOPT_ATTRSORT = 0x02000000;    // faces sorted by attribute id, attribute table built
inline constexpr DWORD D3DXMESHOPT_VERTEXCACHE = 0x04000000; // faces reordered for the post-transform vertex cache
inline constexpr DWORD D3DXMESHOPT_STRIPREORDER = 0x08000000;
inline constexpr DWORD D3DXMESHOPT_IGNOREVERTS = 0x10000000; // reorder faces only, leave vertices as they are
inline constexpr DWORD D3DXMESHOPT_DONOTSPLIT = 0x20000000;
inline constexpr DWORD D3DXMESHOPT_DEVICEINDEPENDENT = 0x00400000;

// Flags of D3DXWeldVertices.
inline constexpr DWORD D3DXWELDEPSILONS_WELDALL = 0x1;             // weld by position only
inline constexpr DWORD D3DXWELDEPSILONS_WELDPARTIALMATCHES = 0x2;  // also snap matching components of unwelded vertices
inline constexpr DWORD D3DXWELDEPSILONS_DONOTREMOVEVERTICES = 0x4;
inline constexpr DWORD D3DXWELDEPSILONS_DONOTSPLIT = 0x8;

// Per-component tolerances for welding: two vertices weld when every component
// differs by no more than its tolerance.
struct D3DXWELDEPSILONS {
  FLOAT Position;
  FLOAT BlendWeights;
  FLOAT Normal;
  FLOAT PSize;
  FLOAT Specular;
  FLOAT Diffuse;
  FLOAT Texcoord[8];
  FLOAT Tangent;
  FLOAT Binormal;
  FLOAT TessFactor;
};
using LPD3DXWELDEPSILONS = D3DXWELDEPSILONS*;

// A run of faces with one attribute id, and the vertices those faces use.
struct D3DXATTRIBUTERANGE {
  DWORD AttribId;
  DWORD FaceStart;
  DWORD FaceCount;
  DWORD VertexStart;
  DWORD VertexCount;
};
using LPD3DXATTRIBUTERANGE = D3DXATTRIBUTERANGE*;

struct D3DXMATERIAL {
  D3DMATERIAL9 MatD3D;
  LPSTR pTextureFilename;
};
using LPD3DXMATERIAL = D3DXMATERIAL*;

enum D3DXEFFECTDEFAULTTYPE : DWORD {
  D3DXEDT_STRING = 0x1,  // NUL-terminated string
  D3DXEDT_FLOATS = 0x2,  // array of floats
  D3DXEDT_DWORD = 0x3,   // one 32-bit integer
  D3DXEDT_FORCEDWORD = 0x7fffffff,
};

struct D3DXEFFECTDEFAULT {
  LPSTR pParamName;
  D3DXEFFECTDEFAULTTYPE Type;
  DWORD NumBytes;
  LPVOID pValue;
};
using LPD3DXEFFECTDEFAULT = D3DXEFFECTDEFAULT*;

struct D3DXEFFECTINSTANCE {
  LPSTR pEffectFilename;
  DWORD NumDefaults;
  LPD3DXEFFECTDEFAULT pDefaults;
};
using LPD3DXEFFECTINSTANCE = D3DXEFFECTINSTANCE*;

// One subset of a blended mesh: its faces and vertices, and the bones its vertices
// blend (UINT_MAX marks an unused entry).
struct D3DXBONECOMBINATION {
  DWORD AttribId;
  DWORD FaceStart;
  DWORD FaceCount;
  DWORD VertexStart;
  DWORD VertexCount;
  DWORD* BoneId;
};
using LPD3DXBONECOMBINATION = D3DXBONECOMBINATION*;

// Longest vertex declaration of a mesh, its end marker included.
#define MAX_FVF_DECL_SIZE (MAXD3DDECLLENGTH + 1)

// ---------------------------------------------------------------------------
// ID3DXBuffer: a block of bytes with a reference count.
// ---------------------------------------------------------------------------
struct ID3DXBuffer : public IUnknown {
  virtual LPVOID GetBufferPointer() = 0;
  virtual DWORD GetBufferSize() = 0;

 protected:
  ~ID3DXBuffer() = default;
};

// ---------------------------------------------------------------------------
// ID3DXBaseMesh / ID3DXMesh
//
// A triangle list: a vertex buffer in the layout of its FVF, an index buffer of
// three 16-bit (or, with D3DXMESH_32BIT, 32-bit) indices per face, and one 32-bit
// attribute id per face. Adjacency arrays hold three entries per face: the faces
// across edges (v0, v1), (v1, v2) and (v2, v0), 0xFFFFFFFF where there is none.
// ---------------------------------------------------------------------------
struct ID3DXBaseMesh : public IUnknown {
  // Draws the faces of the attribute table entry with this id (or, without a table,
  // every face with this attribute id) with the device's current state.
  virtual HRESULT DrawSubset(DWORD AttribId) = 0;
  virtual DWORD GetNumFaces() = 0;
  virtual DWORD GetNumVertices() = 0;
  virtual DWORD GetFVF() = 0;
  virtual HRESULT GetDeclaration(D3DVERTEXELEMENT9 Declaration[MAX_FVF_DECL_SIZE]) = 0;
  virtual DWORD GetNumBytesPerVertex() = 0;
  virtual DWORD GetOptions() = 0;
  virtual HRESULT GetDevice(LPDIRECT3DDEVICE9* ppDevice) = 0;
  // A copy with another vertex format: components both formats have are copied,
  // added components are zero (white, 0xFFFFFFFF, for colours).
  virtual HRESULT CloneMeshFVF(DWORD Options, DWORD FVF, LPDIRECT3DDEVICE9 pD3DDevice, LPD3DXMESH* ppCloneMesh) = 0;
  virtual HRESULT CloneMesh(DWORD Options, const D3DVERTEXELEMENT9* pDeclaration, LPDIRECT3DDEVICE9 pD3DDevice,
                            LPD3DXMESH* ppCloneMesh) = 0;
  virtual HRESULT GetVertexBuffer(LPDIRECT3DVERTEXBUFFER9* ppVB) = 0;
  virtual HRESULT GetIndexBuffer(LPDIRECT3DINDEXBUFFER9* ppIB) = 0;
  virtual HRESULT LockVertexBuffer(DWORD Flags, LPVOID* ppData) = 0;
  virtual HRESULT UnlockVertexBuffer() = 0;
  virtual HRESULT LockIndexBuffer(DWORD Flags, LPVOID* ppData) = 0;
  virtual HRESULT UnlockIndexBuffer() = 0;
  // With a null table, reports the number of entries only.
  virtual HRESULT GetAttributeTable(D3DXATTRIBUTERANGE* pAttribTable, DWORD* pAttribTableSize) = 0;
  virtual HRESULT ConvertPointRepsToAdjacency(const DWORD* pPRep, DWORD* pAdjacency) = 0;
  virtual HRESULT ConvertAdjacencyToPointReps(const DWORD* pAdjacency, DWORD* pPRep) = 0;
  // Faces are neighbours across an edge when their edge vertices lie within
  // Epsilon of each other (per coordinate).
  virtual HRESULT GenerateAdjacency(FLOAT Epsilon, DWORD* pAdjacency) = 0;
  virtual HRESULT UpdateSemantics(D3DVERTEXELEMENT9 Declaration[MAX_FVF_DECL_SIZE]) = 0;

 protected:
  ~ID3DXBaseMesh() = default;
};

struct ID3DXMesh : public ID3DXBaseMesh {
  virtual HRESULT LockAttributeBuffer(DWORD Flags, DWORD** ppData) = 0;
  virtual HRESULT UnlockAttributeBuffer() = 0;
  virtual HRESULT Optimize(DWORD Flags, const DWORD* pAdjacencyIn, DWORD* pAdjacencyOut, DWORD* pFaceRemap,
                           LPD3DXBUFFER* ppVertexRemap, LPD3DXMESH* ppOptMesh) = 0;
  // Reorders the mesh itself. pFaceRemap[new face] = old face; the vertex remap
  // buffer holds, for every new vertex, the old vertex it came from. Adjacency in and
  // out may be the same array.
  virtual HRESULT OptimizeInplace(DWORD Flags, const DWORD* pAdjacencyIn, DWORD* pAdjacencyOut, DWORD* pFaceRemap,
                                  LPD3DXBUFFER* ppVertexRemap) = 0;
  virtual HRESULT SetAttributeTable(const D3DXATTRIBUTERANGE* pAttribTable, DWORD cAttribTableSize) = 0;

 protected:
  ~ID3DXMesh() = default;
};

// ---------------------------------------------------------------------------
// ID3DXSkinInfo: bones (name, offset matrix, weighted vertex influences) over the
// vertices of one mesh.
// ---------------------------------------------------------------------------
struct ID3DXSkinInfo : public IUnknown {
  virtual HRESULT SetBoneInfluence(DWORD Bone, DWORD numInfluences, const DWORD* vertices, const FLOAT* weights) = 0;
  virtual HRESULT SetBoneVertexInfluence(DWORD boneNum, DWORD influenceNum, float weight) = 0;
  virtual DWORD GetNumBoneInfluences(DWORD bone) = 0;
  virtual HRESULT GetBoneInfluence(DWORD bone, DWORD* vertices, FLOAT* weights) = 0;
  virtual HRESULT GetBoneVertexInfluence(DWORD boneNum, DWORD influenceNum, float* pWeight, DWORD* pVertexNum) = 0;
  virtual HRESULT GetMaxVertexInfluences(DWORD* maxVertexInfluences) = 0;
  virtual DWORD GetNumBones() = 0;
  virtual HRESULT FindBoneVertexInfluenceIndex(DWORD boneNum, DWORD vertexNum, DWORD* pInfluenceIndex) = 0;
  // Largest number of distinct bones influencing the three vertices of one face.
  virtual HRESULT GetMaxFaceInfluences(LPDIRECT3DINDEXBUFFER9 pIB, DWORD NumFaces, DWORD* maxFaceInfluences) = 0;
  virtual HRESULT SetMinBoneInfluence(FLOAT MinInfl) = 0;
  virtual FLOAT GetMinBoneInfluence() = 0;
  virtual HRESULT SetBoneName(DWORD Bone, LPCSTR pName) = 0;
  virtual LPCSTR GetBoneName(DWORD Bone) = 0;
  virtual HRESULT SetBoneOffsetMatrix(DWORD Bone, const D3DXMATRIX* pBoneTransform) = 0;
  virtual LPD3DXMATRIX GetBoneOffsetMatrix(DWORD Bone) = 0;
  virtual HRESULT Clone(LPD3DXSKININFO* ppSkinInfo) = 0;
  // pVertexRemap[new vertex] = old vertex (0xFFFFFFFF: a vertex no bone influences).
  virtual HRESULT Remap(DWORD NumVertices, DWORD* pVertexRemap) = 0;
  virtual HRESULT SetFVF(DWORD FVF) = 0;
  virtual HRESULT SetDeclaration(const D3DVERTEXELEMENT9* pDeclaration) = 0;
  virtual DWORD GetFVF() = 0;
  virtual HRESULT GetDeclaration(D3DVERTEXELEMENT9 Declaration[MAX_FVF_DECL_SIZE]) = 0;
  // CPU skinning: every destination vertex gets the position (and normal) of the
  // source vertex blended by its bones' matrices; the other components are copied.
  // Normals are transformed by the inverse-transpose matrices when given, otherwise
  // by the bone matrices, and renormalised.
  virtual HRESULT UpdateSkinnedMesh(const D3DXMATRIX* pBoneTransforms, const D3DXMATRIX* pBoneInvTransposeTransforms,
                                    LPCVOID pVerticesSrc, PVOID pVerticesDst) = 0;
  // Splits the mesh into subsets whose faces together use few enough bones for
  // fixed-function blending: D3DXBONECOMBINATION i is drawn as attribute id i.
  virtual HRESULT ConvertToBlendedMesh(LPD3DXMESH pMesh, DWORD Options, const DWORD* pAdjacencyIn,
                                       LPDWORD pAdjacencyOut, DWORD* pFaceRemap, LPD3DXBUFFER* ppVertexRemap,
                                       DWORD* pMaxFaceInfl, DWORD* pNumBoneCombinations,
                                       LPD3DXBUFFER* ppBoneCombinationTable, LPD3DXMESH* ppMesh) = 0;
  virtual HRESULT ConvertToIndexedBlendedMesh(LPD3DXMESH pMesh, DWORD Options, DWORD paletteSize,
                                              const DWORD* pAdjacencyIn, LPDWORD pAdjacencyOut, DWORD* pFaceRemap,
                                              LPD3DXBUFFER* ppVertexRemap, DWORD* pMaxVertexInfl,
                                              DWORD* pNumBoneCombinations, LPD3DXBUFFER* ppBoneCombinationTable,
                                              LPD3DXMESH* ppMesh) = 0;

 protected:
  ~ID3DXSkinInfo() = default;
};

// ---------------------------------------------------------------------------
// Functions
// ---------------------------------------------------------------------------

HRESULT WINAPI D3DXCreateBuffer(DWORD NumBytes, LPD3DXBUFFER* ppBuffer);

HRESULT WINAPI D3DXCreateMeshFVF(DWORD NumFaces, DWORD NumVertices, DWORD Options, DWORD FVF,
                                 LPDIRECT3DDEVICE9 pD3DDevice, LPD3DXMESH* ppMesh);
HRESULT WINAPI D3DXCreateMesh(DWORD NumFaces, DWORD NumVertices, DWORD Options, const D3DVERTEXELEMENT9* pDeclaration,
                              LPDIRECT3DDEVICE9 pD3DDevice, LPD3DXMESH* ppMesh);

// Area-weighted face normals summed into every vertex (and into vertices at the same
// point, as the adjacency or point representatives say), then normalised.
HRESULT WINAPI D3DXComputeNormals(LPD3DXBASEMESH pMesh, const DWORD* pAdjacency);

// Merges vertices whose components all lie within the epsilons (null: all zero),
// rewriting the index buffer; unused vertices are then removed unless
// D3DXWELDEPSILONS_DONOTREMOVEVERTICES is given. Adjacency in and out may be the same
// array. The vertex remap holds, for every vertex kept, its old index.
HRESULT WINAPI D3DXWeldVertices(LPD3DXMESH pMesh, DWORD Flags, const D3DXWELDEPSILONS* pEpsilons,
                                const DWORD* pAdjacencyIn, DWORD* pAdjacencyOut, DWORD* pFaceRemap,
                                LPD3DXBUFFER* ppVertexRemap);

HRESULT WINAPI D3DXCreateSkinInfoFVF(DWORD NumVertices, DWORD FVF, DWORD NumBones, LPD3DXSKININFO* ppSkinInfo);
HRESULT WINAPI D3DXCreateSkinInfo(DWORD NumVertices, const D3DVERTEXELEMENT9* pDeclaration, DWORD NumBones,
                                  LPD3DXSKININFO* ppSkinInfo);

// Vertex formats and declarations.
UINT WINAPI D3DXGetFVFVertexSize(DWORD FVF);
UINT WINAPI D3DXGetDeclVertexSize(const D3DVERTEXELEMENT9* pDecl, DWORD Stream);
UINT WINAPI D3DXGetDeclLength(const D3DVERTEXELEMENT9* pDecl);
HRESULT WINAPI D3DXDeclaratorFromFVF(DWORD FVF, D3DVERTEXELEMENT9 pDeclarator[MAX_FVF_DECL_SIZE]);
HRESULT WINAPI D3DXFVFFromDeclarator(const D3DVERTEXELEMENT9* pDeclarator, DWORD* pFVF);

namespace ks::d3dx9 {

// The most vertices that 16-bit indices address.
inline constexpr DWORD kMax16BitIndexedVertices = 0xFFFF;

// `options` with D3DXMESH_32BIT added when a mesh of `vertices` has more than 16-bit
// indices address; a mesh that fits keeps exactly the options given. Callers that
// create or clone meshes from another mesh's options pass them through this, so a
// large mesh never loses its 32-bit indices on the way.
inline DWORD MeshOptionsFor(DWORD options, DWORD vertices) {
  return vertices > kMax16BitIndexedVertices ? options | D3DXMESH_32BIT : options;
}

// Why the last mesh operation on this thread that failed with `hr` was refused: the
// limit passed (16-bit indices, buffer sizes, the device's MaxVertexIndex) with the
// numbers. Empty when that failure recorded no reason.
const char* GetLastMeshError(HRESULT hr);
// Forgets the recorded reason, so that a later failure is not explained by an
// earlier one.
void ClearLastMeshError();

}  // namespace ks::d3dx9
