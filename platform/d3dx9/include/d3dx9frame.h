// Frame hierarchies and .x files: the records a hierarchy is made of, the
// allocator interface through which the loader builds and frees them, and the
// calls that load a hierarchy (with its animation) from an .x file and save it back.
#pragma once

#include <d3d9.h>

#include <vector>

#include "d3dx9math.h"

struct ID3DXMesh;
struct ID3DXPMesh;
struct ID3DXPatchMesh;
struct ID3DXSkinInfo;
struct ID3DXAnimationController;
struct ID3DXKeyframedAnimationSet;
struct IDirect3DDevice9;
struct D3DXMATERIAL;
struct D3DXEFFECTINSTANCE;

using LPD3DXMESH = ID3DXMesh*;
using LPD3DXPMESH = ID3DXPMesh*;
using LPD3DXPATCHMESH = ID3DXPatchMesh*;
using LPD3DXSKININFO = ID3DXSkinInfo*;
using LPD3DXANIMATIONCONTROLLER = ID3DXAnimationController*;
using LPDIRECT3DDEVICE9 = IDirect3DDevice9*;
using LPD3DXMATERIAL = D3DXMATERIAL*;
using LPD3DXEFFECTINSTANCE = D3DXEFFECTINSTANCE*;

// Encodings of a saved .x file.
#define D3DXF_FILEFORMAT_BINARY 0
#define D3DXF_FILEFORMAT_TEXT 1
#define D3DXF_FILEFORMAT_COMPRESSED 2

enum D3DXMESHDATATYPE : int {
  D3DXMESHTYPE_MESH = 0x001,
  D3DXMESHTYPE_PMESH = 0x002,
  D3DXMESHTYPE_PATCHMESH = 0x003,
  D3DXMESHTYPE_FORCE_DWORD = 0x7fffffff,
};
using D3DXMESHTYPE = D3DXMESHDATATYPE;

struct D3DXMESHDATA {
  D3DXMESHDATATYPE Type;
  union {
    LPD3DXMESH pMesh;
    LPD3DXPMESH pPMesh;
    LPD3DXPATCHMESH pPatchMesh;
  };
};
using LPD3DXMESHDATA = D3DXMESHDATA*;

struct D3DXMESHCONTAINER {
  LPSTR Name;
  D3DXMESHDATA MeshData;
  LPD3DXMATERIAL pMaterials;
  LPD3DXEFFECTINSTANCE pEffects;
  DWORD NumMaterials;
  DWORD* pAdjacency;
  LPD3DXSKININFO pSkinInfo;
  D3DXMESHCONTAINER* pNextMeshContainer;
};
using LPD3DXMESHCONTAINER = D3DXMESHCONTAINER*;

struct D3DXFRAME {
  LPSTR Name;
  D3DXMATRIX TransformationMatrix;
  LPD3DXMESHCONTAINER pMeshContainer;
  D3DXFRAME* pFrameSibling;
  D3DXFRAME* pFrameFirstChild;
};
using LPD3DXFRAME = D3DXFRAME*;

// The caller's allocator: the loader asks it for every frame and mesh container
// and hands them back for destruction. Everything the loader passes in stays the
// loader's; an implementation copies what it keeps.
struct ID3DXAllocateHierarchy {
  virtual HRESULT CreateFrame(LPCSTR Name, LPD3DXFRAME* ppNewFrame) = 0;
  virtual HRESULT CreateMeshContainer(LPCSTR Name, const D3DXMESHDATA* pMeshData,
                                      const D3DXMATERIAL* pMaterials,
                                      const D3DXEFFECTINSTANCE* pEffectInstances,
                                      DWORD NumMaterials, const DWORD* pAdjacency,
                                      LPD3DXSKININFO pSkinInfo,
                                      LPD3DXMESHCONTAINER* ppNewMeshContainer) = 0;
  virtual HRESULT DestroyFrame(LPD3DXFRAME pFrameToFree) = 0;
  virtual HRESULT DestroyMeshContainer(LPD3DXMESHCONTAINER pMeshContainerToFree) = 0;

 protected:
  ~ID3DXAllocateHierarchy() = default;
};
using LPD3DXALLOCATEHIERARCHY = ID3DXAllocateHierarchy*;

// Hooks for data objects of the caller's own templates. The port reads and writes
// no user data: callers pass null.
struct ID3DXLoadUserData;
struct ID3DXSaveUserData;
using LPD3DXLOADUSERDATA = ID3DXLoadUserData*;
using LPD3DXSAVEUSERDATA = ID3DXSaveUserData*;

// Reads an .x file (text, binary or compressed) into a frame hierarchy built
// through pAlloc, and returns the file's animation controller (null when the file
// has no animation). On failure nothing is left behind and both outputs are null.
HRESULT D3DXLoadMeshHierarchyFromXA(LPCSTR Filename, DWORD MeshOptions,
                                    LPDIRECT3DDEVICE9 pD3DDevice,
                                    LPD3DXALLOCATEHIERARCHY pAlloc,
                                    LPD3DXLOADUSERDATA pUserDataLoader,
                                    LPD3DXFRAME* ppFrameHierarchy,
                                    LPD3DXANIMATIONCONTROLLER* ppAnimController);
#define D3DXLoadMeshHierarchyFromX D3DXLoadMeshHierarchyFromXA

// Writes the hierarchy, its meshes, skins and materials, and every animation set
// registered with the controller, in one of the D3DXF_FILEFORMAT_ encodings. The
// file is saved whole or not at all, keeping what the target is (atomic_file.h).
HRESULT D3DXSaveMeshHierarchyToFileA(LPCSTR Filename, DWORD XFormat,
                                     const D3DXFRAME* pFrameRoot,
                                     LPD3DXANIMATIONCONTROLLER pAnimController,
                                     LPD3DXSAVEUSERDATA pUserDataSaver);
#define D3DXSaveMeshHierarchyToFile D3DXSaveMeshHierarchyToFileA

// Hands every mesh container and frame under pFrameRoot (siblings included) to
// pAlloc for destruction.
HRESULT D3DXFrameDestroy(LPD3DXFRAME pFrameRoot, LPD3DXALLOCATEHIERARCHY pAlloc);

// The first frame (depth first, siblings included) whose name equals Name.
LPD3DXFRAME D3DXFrameFind(const D3DXFRAME* pFrameRoot, LPCSTR Name);

namespace ks::d3dx9 {

// Why the last .x load or save on this thread failed: the file, where in it
// (line or byte offset), and what was expected. Empty after a success.
const char* GetLastLoadError();

// The animation sets of an .x file as keyframed sets, in file order, whatever else
// the file holds: a file of AnimationSet objects alone, which
// D3DXLoadMeshHierarchyFromX refuses for want of a frame, is read too. Each set in
// `sets` carries one reference for the caller. On failure `sets` is empty and
// GetLastLoadError says why.
HRESULT LoadAnimationSetsFromX(LPCSTR fileName, std::vector<ID3DXKeyframedAnimationSet*>& sets);

}  // namespace ks::d3dx9
