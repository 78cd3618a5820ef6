/*
 * Allocates and frees the frames and mesh containers that the hierarchy loaders ask for, and turns
 * each loaded mesh into one ready to draw. A mesh gains normals if needed, then a material table
 * or remapped attribute ids, then, if skinned, a form suited to the chosen skinning method.
 * Device, mesh options, callbacks and skinning preference are read from the owning AnimatedModel,
 * which must have set them before loading. Memory made here must come back through the Destroy
 * methods, which also clean up half-built containers.
 */
#include "hierarchy_builder.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include <com_object.h>

#include "animated_model.h"

using ks::com::SafeRelease;

namespace {

// A face influenced by more bones than this is blended with this many; the indexed
// palette is compared against the limited count.
constexpr DWORD kMaxFaceInfluenceLimit = 12;
// The largest palette a software-processed indexed draw uses.
constexpr DWORD kMaxSoftwarePalette = 256;
// Conversion options: blended meshes come out in vertex-cache order, managed, or in
// system memory for software vertex processing.
constexpr DWORD kVertexCache = D3DXMESHOPT_VERTEXCACHE;
constexpr DWORD kManagedBlended = kVertexCache | D3DXMESH_MANAGED;
constexpr DWORD kSoftwareBlended = kVertexCache | D3DXMESH_SYSTEMMEM | D3DXMESH_SOFTWAREPROCESSING;

char* CopyName(const char* name) {
  // Null comes back both for a null name and for a failed allocation, so callers test the name
  // first to tell the two apart. The copy is freed with delete[].
  if (name == nullptr) return nullptr;
  const size_t length = std::strlen(name);
  char* copy = new (std::nothrow) char[length + 1];
  if (copy != nullptr) std::memcpy(copy, name, length + 1);
  return copy;
}

D3DXMATRIX Identity() {
  D3DXMATRIX m;
  D3DXMatrixIdentity(&m);
  return m;
}

// Number of bones a combination uses among its first `entries` BoneId slots.
DWORD CountBones(const D3DXBONECOMBINATION& combination, DWORD entries) {
  DWORD count = 0;
  for (DWORD j = 0; j < entries; ++j) {
    // Gaps are allowed: the slots {4, UINT_MAX, 7} count as two bones.
    if (combination.BoneId[j] != UINT_MAX) ++count;
  }
  return count;
}

}  // namespace

HRESULT HierarchyBuilder::CreateFrame(LPCSTR name, LPD3DXFRAME* newFrame) {
  if (newFrame == nullptr) return D3DERR_INVALIDCALL;
  *newFrame = nullptr;
  auto* frame = new (std::nothrow) ModelFrame{};
  if (frame == nullptr) return E_OUTOFMEMORY;
  if (name != nullptr) {
    frame->Name = CopyName(name);
    // A frame without its name could not be found by its bones or animations.
    if (frame->Name == nullptr) {
      delete frame;
      return E_OUTOFMEMORY;
    }
  }
  D3DXMatrixIdentity(&frame->TransformationMatrix);
  *newFrame = frame;
  return S_OK;
}

// Frees this one frame and its name; children and mesh containers are not followed, as
// D3DXFrameDestroy walks the tree and passes them in separately.
HRESULT HierarchyBuilder::DestroyFrame(LPD3DXFRAME frame) {
  if (frame == nullptr) return S_OK;
  delete[] frame->Name;
  delete static_cast<ModelFrame*>(frame);
  return S_OK;
}

// Also serves as the failure path of CreateMeshContainer, so it must cope with a container at any
// stage of construction: members not yet filled have to be null.
HRESULT HierarchyBuilder::DestroyMeshContainer(LPD3DXMESHCONTAINER base) {
  if (base == nullptr) return S_OK;
  auto* container = static_cast<ModelMeshContainer*>(base);
  if (container->pMaterials != nullptr) {
    // The texture names are separate allocations and must go before the array that points to them.
    for (DWORD i = 0; i < container->NumMaterials; ++i) delete[] container->pMaterials[i].pTextureFilename;
    delete[] container->pMaterials;
  }
  SafeRelease(container->BoneCombinations);
  SafeRelease(container->SkinnedCopy);
  delete[] container->BoneOffsets;
  // Only the array of pointers belongs to the container; the matrices it points to live in the
  // frames.
  delete[] container->BoneMatrices;
  delete[] container->pAdjacency;
  delete[] container->GroupOrder;
  SafeRelease(container->MeshData.pMesh);
  SafeRelease(container->pSkinInfo);
  delete[] container->Name;
  delete container->DrawMesh;
  delete container;
  return S_OK;
}

DWORD HierarchyBuilder::ChooseSkinningMethod(ID3DXSkinInfo* skin, ID3DXMesh* mesh) {
  const DWORD preference = Owner->SkinningPreference;
  // Without the automatic flag the preference is the method itself and is returned unchecked;
  // GenerateSkinnedMesh deals with an unknown value. The automatic choice below yields only
  // indexed or non-indexed skinning.
  if ((preference & kSkinningAutomatic) == 0) return preference;

  // Zeroed so that without a device no blending ability is assumed.
  D3DCAPS9 caps = {};
  if (Owner->Device != nullptr) Owner->Device->GetDeviceCaps(&caps);

  bool indexedFits = false;
  if (caps.MaxVertexBlendMatrixIndex > 0) {
    IDirect3DIndexBuffer9* indices = nullptr;
    if (SUCCEEDED(mesh->GetIndexBuffer(&indices)) && indices != nullptr) {
      DWORD faceInfluences = 0;
      if (SUCCEEDED(skin->GetMaxFaceInfluences(indices, mesh->GetNumFaces(), &faceInfluences))) {
        // The capability is the highest index, so one more matrix than that is available: 255
        // means 256. A face must find the bones of its three vertices in the palette together,
        // hence the count per face.
        indexedFits = caps.MaxVertexBlendMatrixIndex + 1 >= faceInfluences;
      }
      indices->Release();
    }
  }
  bool nonIndexedFits = false;
  DWORD vertexInfluences = 0;
  if (SUCCEEDED(skin->GetMaxVertexInfluences(&vertexInfluences))) {
    // Non-indexed blending is judged by the most bones on a single vertex.
    nonIndexedFits = caps.MaxVertexBlendMatrices >= vertexInfluences;
  }

  if (indexedFits && !nonIndexedFits) return SkinningIndexed;
  if (nonIndexedFits && !indexedFits) return SkinningNonIndexed;
  // When both fit, indexed wins unless non-indexed is preferred.
  if (indexedFits && nonIndexedFits) {
    return (preference & kSkinningPreferNonIndexed) != 0 ? SkinningNonIndexed : SkinningIndexed;
  }
  // When neither fits the default turns round, to non-indexed unless indexed is preferred. Either
  // can still draw, since GenerateSkinnedMesh provides for software vertex processing in both.
  return (preference & kSkinningPreferIndexed) != 0 ? SkinningIndexed : SkinningNonIndexed;
}

// Converts the mesh for the chosen method and hands the caller a reference to release. The
// container's pSkinInfo and pAdjacency must already be set. The combination table and counts go
// straight into the container, where the draw methods and DestroyMeshContainer find them.
HRESULT HierarchyBuilder::GenerateSkinnedMesh(ModelMeshContainer* container, ID3DXMesh* mesh, ID3DXMesh** result) {
  *result = nullptr;
  ID3DXSkinInfo* skin = container->pSkinInfo;
  D3DCAPS9 caps = {};
  if (Owner->Device != nullptr) Owner->Device->GetDeviceCaps(&caps);
  container->SkinningMethod = ChooseSkinningMethod(skin, mesh);

  switch (container->SkinningMethod) {
    case SkinningIndexed: {
      IDirect3DIndexBuffer9* indices = nullptr;
      HRESULT hr = mesh->GetIndexBuffer(&indices);
      if (FAILED(hr)) return hr;
      DWORD influences = 0;
      hr = skin->GetMaxFaceInfluences(indices, mesh->GetNumFaces(), &influences);
      SafeRelease(indices);
      if (FAILED(hr)) return hr;
      influences = std::min(influences, kMaxFaceInfluenceLimit);

      // A highest index of 255 gives 256 matrices, halved to 128 when the vertices carry normals;
      // a skin of 60 bones then gets a palette of 60.
      DWORD palette = caps.MaxVertexBlendMatrixIndex + 1;
      // With normals the hardware needs a second matrix per bone for them.
      if ((mesh->GetFVF() & D3DFVF_NORMAL) != 0) palette /= 2;

      DWORD options = 0;
      // If the palette cannot hold the bones of one face, no split of the mesh would help, so the
      // whole container goes to software processing. A palette of 4 against 5 influences takes
      // this branch.
      if (palette < influences) {
        container->PaletteSize = std::min(skin->GetNumBones(), kMaxSoftwarePalette);
        container->UseSoftwareVertexProcessing = 1;
        options = kSoftwareBlended;
      } else {
        container->PaletteSize = std::min(palette, skin->GetNumBones());
        container->UseSoftwareVertexProcessing = 0;
        options = kManagedBlended;
      }
      return skin->ConvertToIndexedBlendedMesh(mesh, options, container->PaletteSize, container->pAdjacency,
                                               nullptr, nullptr, nullptr, &container->MaxInfluences,
                                               &container->BoneCombinationCount, &container->BoneCombinations,
                                               result);
    }
    case SkinningNonIndexed: {
      ID3DXMesh* blended = nullptr;
      HRESULT hr = skin->ConvertToBlendedMesh(mesh, kManagedBlended,
                                              container->pAdjacency, nullptr, nullptr, nullptr,
                                              &container->MaxInfluences, &container->BoneCombinationCount,
                                              &container->BoneCombinations, &blended);
      if (FAILED(hr)) return hr;
      const DWORD count = container->BoneCombinationCount;
      // At least one element, so that null here can only mean a failed allocation.
      container->GroupOrder = new (std::nothrow) DWORD[count > 0 ? count : 1];
      if (container->GroupOrder == nullptr) {
        blended->Release();
        return E_OUTOFMEMORY;
      }
      const auto* combinations = static_cast<const D3DXBONECOMBINATION*>(
          container->BoneCombinations != nullptr ? container->BoneCombinations->GetBufferPointer() : nullptr);
      DWORD next = 0;
      // First pass: the combinations within the hardware's matrix limit, in their original order.
      // DrawNonIndexed depends on these coming before the others.
      for (DWORD i = 0; i < count; ++i) {
        if (CountBones(combinations[i], container->MaxInfluences) <= caps.MaxVertexBlendMatrices) {
          container->GroupOrder[next++] = i;
        }
      }
      // Marks the position in GroupOrder where DrawNonIndexed turns software processing on. If it
      // equals the count, the switch never happens.
      container->HardwareGroupCount = next;
      if (next < count) {
        // Second pass: next carries on where the first stopped, so each combination index appears
        // exactly once.
        for (DWORD i = 0; i < count; ++i) {
          if (CountBones(combinations[i], container->MaxInfluences) > caps.MaxVertexBlendMatrices) {
            container->GroupOrder[next++] = i;
          }
        }
        // Combinations beyond the hardware's blending draw with software vertex
        // processing, which needs a mesh created for it.
        ID3DXMesh* soft = nullptr;
        hr = blended->CloneMeshFVF(blended->GetOptions() | D3DXMESH_SOFTWAREPROCESSING, blended->GetFVF(),
                                   Owner->Device, &soft);
        // Released before the result is checked, so the original is let go on both paths; only the
        // clone is handed on.
        blended->Release();
        if (FAILED(hr)) return hr;
        blended = soft;
      }
      *result = blended;
      return S_OK;
    }
    case SkinningSoftware: {
      const DWORD options = ks::d3dx9::MeshOptionsFor(D3DXMESH_MANAGED, mesh->GetNumVertices());
      // The copy receives the skinned vertices while the mesh itself keeps the bind pose. Both
      // have the same vertex format and count, as UpdateSkinnedMesh writes vertex for vertex.
      const HRESULT hr = mesh->CloneMeshFVF(options, mesh->GetFVF(), Owner->Device, &container->SkinnedCopy);
      if (FAILED(hr)) {
        // Keeps DestroyMeshContainer from releasing whatever a failed clone left behind.
        container->SkinnedCopy = nullptr;
        return hr;
      }
      break;
    }
    default:
      // An unknown method draws nothing; the container keeps the mesh as it is.
      break;
  }
  // The mesh itself is the result here; the extra reference lets the caller release it just as it
  // would a converted one.
  mesh->AddRef();
  *result = mesh;
  return S_OK;
}

// Builds a complete container or none: the output pointer is written only at the very end. The
// steps depend on each other: normals, materials, adjacency, skinning, remapping, then
// optimisation. Throughout, `current` names the mesh that drawMesh holds at that moment.
HRESULT HierarchyBuilder::CreateMeshContainer(LPCSTR name, const D3DXMESHDATA* meshData,
                                              const D3DXMATERIAL* materials,
                                              const D3DXEFFECTINSTANCE* effectInstances, DWORD numMaterials,
                                              const DWORD* adjacency, LPD3DXSKININFO skinInfo,
                                              LPD3DXMESHCONTAINER* newMeshContainer) {
  if (meshData == nullptr || newMeshContainer == nullptr) return D3DERR_INVALIDCALL;
  // Progressive and patch meshes are refused.
  if (meshData->Type != D3DXMESHTYPE_MESH || meshData->pMesh == nullptr) return E_FAIL;
  ID3DXMesh* loaderMesh = meshData->pMesh;
  // A zero FVF means a vertex layout that flexible vertex format codes cannot express, and the
  // cloning below is built on those codes.
  if (loaderMesh->GetFVF() == 0) return E_FAIL;
  // Without the records there is nothing to copy; the mesh draws with the device's state.
  if (materials == nullptr) numMaterials = 0;

  auto* container = new (std::nothrow) ModelMeshContainer{};
  if (container == nullptr) return E_OUTOFMEMORY;
  auto* drawMesh = new (std::nothrow) StaticMesh();
  std::unique_ptr<DWORD[]> remap;
  ID3DXMesh* skinned = nullptr;

  // Ends creation: nothing of the container survives a failure.
  auto fail = [&](HRESULT code) {
    SafeRelease(skinned);
    // The container does not own drawMesh until the handover near the end, so it is deleted
    // separately; after the handover drawMesh is null and the container frees it.
    DestroyMeshContainer(container);
    delete drawMesh;
    return code;
  };
  if (drawMesh == nullptr) return fail(E_OUTOFMEMORY);
  if (name != nullptr) {
    container->Name = CopyName(name);
    if (container->Name == nullptr) return fail(E_OUTOFMEMORY);
  }

  // The mesh to draw, with normals and the load's creation options (with 32-bit
  // indices when the mesh has more vertices than 16-bit ones address).
  ID3DXMesh* current = loaderMesh;
  const DWORD fvf = loaderMesh->GetFVF();
  const bool hasNormals = (fvf & D3DFVF_NORMAL) != 0;
  const DWORD options = ks::d3dx9::MeshOptionsFor(Owner->MeshOptions, loaderMesh->GetNumVertices());
  // The loader's mesh is shared only if its options match exactly; any difference leads to a
  // clone.
  if (hasNormals && loaderMesh->GetOptions() == options) {
    const HRESULT hr = drawMesh->Attach(loaderMesh, nullptr, false);
    if (FAILED(hr)) return fail(hr);
  } else {
    IDirect3DDevice9* device = nullptr;
    HRESULT hr = loaderMesh->GetDevice(&device);
    if (FAILED(hr)) return fail(hr);
    ID3DXMesh* clone = nullptr;
    hr = loaderMesh->CloneMeshFVF(options, fvf | D3DFVF_NORMAL, device, &clone);
    SafeRelease(device);
    if (FAILED(hr)) return fail(hr);
    // Adding the format flag only makes room for normals; without this step their values would be
    // meaningless. Normals from the file are kept.
    if (!hasNormals) D3DXComputeNormals(clone, adjacency);
    hr = drawMesh->Attach(clone, nullptr, false);
    current = clone;
    // From here drawMesh's own reference keeps the clone alive, which is why `current` may still
    // be used.
    clone->Release();
    if (FAILED(hr)) return fail(hr);
  }

  // Materials: own-material mode fills the attribute table; remap mode asks for ids.
  const MaterialRemapCallback remapCallback = Owner->GetMaterialRemapCallback();
  bool remapChanges = false;
  if (remapCallback == nullptr && numMaterials > 0) {
    if (drawMesh->AddAttributes(numMaterials) < 0) return fail(E_OUTOFMEMORY);
    const TextureCallback textureCallback = Owner->GetTextureCallback();
    const EffectCallback effectCallback = Owner->GetEffectCallback();
    for (DWORD i = 0; i < numMaterials; ++i) {
      // Entry i belongs to attribute id i, the number the mesh's faces carry for material i.
      AttributeEntry& entry = drawMesh->Attributes()[i];
      entry.Material = materials[i].MatD3D;
      // White ambient replaces the file's value for drawing only; the records copied into
      // pMaterials below keep the original.
      entry.Material.Ambient = {1.0f, 1.0f, 1.0f, 1.0f};
      if (textureCallback != nullptr) {
        entry.Texture = textureCallback(Owner->Callbacks[kTextureCallbackSlot].Context,
                                        materials[i].pTextureFilename);
        // The table takes its own reference, so the object a callback returns counts as borrowed.
        if (entry.Texture != nullptr) entry.Texture->AddRef();
      }
      if (effectCallback != nullptr) {
        entry.Effect = effectCallback(Owner->Callbacks[kEffectCallbackSlot].Context,
                                      effectInstances != nullptr ? &effectInstances[i] : nullptr);
        if (entry.Effect != nullptr) entry.Effect->AddRef();
      }
    }
  } else {
    // Also reached without a callback when there are no materials; the table then has one unused
    // element and nothing is remapped.
    remap.reset(new (std::nothrow) DWORD[numMaterials > 0 ? numMaterials : 1]);
    if (!remap) return fail(E_OUTOFMEMORY);
    for (DWORD i = 0; i < numMaterials; ++i) remap[i] = i;
    if (remapCallback != nullptr) {
      for (DWORD i = 0; i < numMaterials; ++i) {
        D3DMATERIAL9 material = materials[i].MatD3D;
        material.Ambient = {1.0f, 1.0f, 1.0f, 1.0f};
        // The callback sees the material and answers with the id to draw it under. Answers 5 and 1
        // for materials 0 and 1 give the table {5, 1}, and remapChanges becomes true because of
        // the first.
        remap[i] = remapCallback(Owner->Callbacks[kMaterialRemapCallbackSlot].Context,
                                 materials[i].pTextureFilename, &material,
                                 effectInstances != nullptr ? &effectInstances[i] : nullptr);
        if (remap[i] != i) remapChanges = true;
      }
    }
  }

  if (adjacency != nullptr) {
    // Three neighbours per face, so 100 faces need 300 entries. Cloning keeps the face order, so
    // the loader's adjacency also fits a cloned mesh.
    const DWORD entries = current->GetNumFaces() * 3;
    container->pAdjacency = new (std::nothrow) DWORD[entries > 0 ? entries : 1];
    if (container->pAdjacency == nullptr) return fail(E_OUTOFMEMORY);
    std::memcpy(container->pAdjacency, adjacency, sizeof(DWORD) * entries);
  }

  if (skinInfo != nullptr) {
    // The reference is taken before the pointer is stored, because DestroyMeshContainer releases
    // it on any later failure.
    skinInfo->AddRef();
    container->pSkinInfo = skinInfo;
    const DWORD bones = skinInfo->GetNumBones();
    container->BoneOffsets = new (std::nothrow) D3DXMATRIX[bones > 0 ? bones : 1];
    if (container->BoneOffsets == nullptr) return fail(E_OUTOFMEMORY);
    for (DWORD i = 0; i < bones; ++i) {
      const D3DXMATRIX* offset = skinInfo->GetBoneOffsetMatrix(i);
      // A copy of its own is needed because SetupBoneMatrixPointers overwrites the offset of a
      // bone that has no frame.
      container->BoneOffsets[i] = offset != nullptr ? *offset : Identity();
    }
    HRESULT hr = GenerateSkinnedMesh(container, current, &skinned);
    if (FAILED(hr)) return fail(hr);
    hr = drawMesh->Attach(skinned, nullptr, true);
    if (FAILED(hr)) return fail(hr);
    // The attribute remapping below must change the mesh that is drawn, no longer the one that was
    // converted.
    current = skinned;
  }

  if (remapChanges) {
    const DWORD method = container->SkinningMethod;
    // In blended meshes the face ids number the bone combinations, and DrawSubset selects by them,
    // so they must stay. The material id sits in the combination record and is changed there.
    if (skinInfo != nullptr && (method == SkinningIndexed || method == SkinningNonIndexed)) {
      if (container->BoneCombinations != nullptr) {
        auto* combinations = static_cast<D3DXBONECOMBINATION*>(container->BoneCombinations->GetBufferPointer());
        for (DWORD i = 0; i < container->BoneCombinationCount; ++i) {
          if (combinations[i].AttribId < numMaterials) combinations[i].AttribId = remap[combinations[i].AttribId];
        }
      }
    } else {
      DWORD* ids = nullptr;
      HRESULT hr = current->LockAttributeBuffer(0, &ids);
      if (FAILED(hr)) return fail(hr);
      const DWORD faces = current->GetNumFaces();
      for (DWORD f = 0; f < faces; ++f) {
        // Each face is looked up once by its old id, so a table that swaps two ids, {1, 0}, works.
        // Ids beyond the material count are left alone.
        if (ids[f] < numMaterials) ids[f] = remap[ids[f]];
      }
      // The skinned copy was cloned before the remap and still has the old ids. It is the mesh
      // DrawSoftware shows, so it needs the new ones too.
      if (method == SkinningSoftware && container->SkinnedCopy != nullptr) {
        DWORD* copyIds = nullptr;
        hr = container->SkinnedCopy->LockAttributeBuffer(0, &copyIds);
        if (FAILED(hr)) {
          // The outer lock must be undone before the failure path releases the mesh.
          current->UnlockAttributeBuffer();
          return fail(hr);
        }
        std::memcpy(copyIds, ids, sizeof(DWORD) * std::min(faces, container->SkinnedCopy->GetNumFaces()));
        container->SkinnedCopy->UnlockAttributeBuffer();
      }
      current->UnlockAttributeBuffer();
    }
  }
  remap.reset();
  // Gives up the creation reference; drawMesh holds its own.
  SafeRelease(skinned);

  // Software skinning is left out because welding and reordering would change the vertices, and
  // the bind pose would no longer match the skin's data and SkinnedCopy one for one.
  if (container->SkinningMethod != SkinningSoftware) {
    // Welding and optimisation only make the mesh cheaper to draw: one that cannot be
    // welded or optimised is drawn as it is.
    drawMesh->WeldVertices(0, nullptr);
    drawMesh->Optimize(D3DXMESHOPT_VERTEXCACHE, nullptr, nullptr);
    // The face order may have changed, so the stored adjacency no longer describes the mesh.
    delete[] container->pAdjacency;
    container->pAdjacency = nullptr;
  }

  container->MeshData.Type = D3DXMESHTYPE_MESH;
  if (skinInfo != nullptr) {
    loaderMesh->AddRef();
    // A skinned container keeps the loader's mesh here, because the skin's weights refer to its
    // vertices and not to those of the converted mesh.
    container->MeshData.pMesh = loaderMesh;
  } else {
    // GetMesh hands over a reference, which DestroyMeshContainer later releases.
    container->MeshData.pMesh = drawMesh->GetMesh();
  }
  // Set before pMaterials is allocated, since the cleanup loop runs to this count. In remap mode
  // the count may be positive while pMaterials stays null.
  container->NumMaterials = numMaterials;
  container->DrawMesh = drawMesh;
  drawMesh = nullptr;  // the container owns it now
  if (remapCallback == nullptr && numMaterials > 0) {
    container->pMaterials = new (std::nothrow) D3DXMATERIAL[numMaterials];
    if (container->pMaterials == nullptr) return fail(E_OUTOFMEMORY);
    // The names are nulled for the whole array first, so if a copy fails halfway the cleanup frees
    // only those already made.
    for (DWORD i = 0; i < numMaterials; ++i) container->pMaterials[i] = {materials[i].MatD3D, nullptr};
    for (DWORD i = 0; i < numMaterials; ++i) {
      if (materials[i].pTextureFilename == nullptr) continue;
      container->pMaterials[i].pTextureFilename = CopyName(materials[i].pTextureFilename);
      if (container->pMaterials[i].pTextureFilename == nullptr) return fail(E_OUTOFMEMORY);
    }
  }

  *newMeshContainer = container;
  return S_OK;
}
