// The model's frame and mesh-container records, and the allocator that builds them
// while an .x file loads and destroys them when the model is released.
//
// For every mesh the builder obtains a texture (and an effect) per material from
// the model's callbacks, gives unskinned meshes normals, welds and optimises them,
// converts skinned meshes for the skinning method the device supports, and hands
// the mesh to draw to a StaticMesh.
#pragma once

#include <d3d9.h>
#include <d3dx9.h>

#include "static_mesh.h"

class AnimatedModel;

// The library's frame record with the frame's world transform added. Bones point at
// CombinedMatrix.
struct ModelFrame : D3DXFRAME {
  // TransformationMatrix times the parent's CombinedMatrix (for the root: times the
  // model's world matrix). Zero until the first frame-matrix update.
  D3DXMATRIX CombinedMatrix;
};

// How a skinned container is drawn.
enum SkinningMethodKind : DWORD {
  SkinningNone = 0,        // not skinned
  SkinningIndexed = 1,     // indexed vertex blending with a palette of bone matrices
  SkinningNonIndexed = 2,  // vertex blending, one bone combination per draw
  SkinningSoftware = 3,    // skinned on the CPU into SkinnedCopy at each draw
};

// Bits of AnimatedModel::SkinningPreference above the method values 1 to 3.
inline constexpr DWORD kSkinningAutomatic = 4;      // choose with ChooseSkinningMethod
inline constexpr DWORD kSkinningPreferNonIndexed = 8;   // both hardware methods fit: NonIndexed
inline constexpr DWORD kSkinningPreferIndexed = 16;     // neither fits: Indexed

// The library's mesh container with everything needed to draw the mesh. Fields a
// container does not use are zero or null.
struct ModelMeshContainer : D3DXMESHCONTAINER {
  StaticMesh* DrawMesh;                // owned; the mesh drawn and its attribute table
  BYTE MatricesUpdated;                // set by every frame-matrix update of its frame
  DWORD SkinningMethod;                // a SkinningMethodKind
  D3DXMATRIX* BoneOffsets;             // owned, one per bone
  D3DXMATRIX** BoneMatrices;           // owned array; the matrices are the frames'
  DWORD BoneCombinationCount;
  DWORD MaxInfluences;                 // Indexed: per vertex; NonIndexed: per face
  ID3DXBuffer* BoneCombinations;       // D3DXBONECOMBINATION records (reference held)
  DWORD PaletteSize;                   // Indexed: bone matrices per subset draw
  BYTE UseSoftwareVertexProcessing;    // Indexed: the palette exceeds the hardware's
  DWORD* GroupOrder;                   // NonIndexed: hardware-blendable combinations first
  DWORD HardwareGroupCount;            // NonIndexed: leading GroupOrder entries the hardware blends
  ID3DXMesh* SkinnedCopy;              // Software: receives the skinned vertices (reference held)
};

// The allocator handed to D3DXLoadMeshHierarchyFromX and D3DXFrameDestroy. Made on
// the spot for one load or one release; it reads the device, the mesh options, the
// skinning preference and the callbacks from its owner.
class HierarchyBuilder : public ID3DXAllocateHierarchy {
 public:
  explicit HierarchyBuilder(AnimatedModel* owner) : Owner(owner) {}
  virtual ~HierarchyBuilder() = default;

  HRESULT CreateFrame(LPCSTR name, LPD3DXFRAME* newFrame) override;
  HRESULT CreateMeshContainer(LPCSTR name, const D3DXMESHDATA* meshData, const D3DXMATERIAL* materials,
                              const D3DXEFFECTINSTANCE* effectInstances, DWORD numMaterials,
                              const DWORD* adjacency, LPD3DXSKININFO skinInfo,
                              LPD3DXMESHCONTAINER* newMeshContainer) override;
  HRESULT DestroyFrame(LPD3DXFRAME frame) override;
  HRESULT DestroyMeshContainer(LPD3DXMESHCONTAINER container) override;

  // The skinning method for `skin` on `mesh`: the owner's preference as it is, or,
  // when it asks for automatic choice, the method the device's blending
  // capabilities fit (see the preference bits above).
  DWORD ChooseSkinningMethod(ID3DXSkinInfo* skin, ID3DXMesh* mesh);
  // Sets the container's method and converts `mesh` for it: a blended mesh with its
  // bone-combination table (Indexed, NonIndexed), or the mesh itself plus a
  // SkinnedCopy (Software). The result comes with a reference for the caller.
  HRESULT GenerateSkinnedMesh(ModelMeshContainer* container, ID3DXMesh* mesh, ID3DXMesh** result);

  AnimatedModel* Owner;
};
