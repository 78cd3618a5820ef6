/*
 * Loads a skinned, animated model into a tree of frames and mesh containers, keeps the frames'
 * combined matrices current and draws the tree on a Direct3D 9 device. Load fills the tree through
 * HierarchyBuilder, then ties each bone to the matrix of the frame with its name. A caller then
 * sets the world matrix, which flows from parent to child into CombinedMatrix, and draws; the draw
 * methods read those matrices through the stored pointers. Callbacks must be set before Load,
 * because the builder consults them while it creates containers.
 */
#include "animated_model.h"

#include <climits>
#include <cstring>
#include <utility>
#include <new>

#include <com_object.h>

#include "gltf_hierarchy.h"

using ks::com::SafeRelease;

namespace {

// The code Load returns for a file name longer than FileName holds.
constexpr HRESULT kFileNameTooLong = static_cast<HRESULT>(0x800700CEu);

D3DXMATRIX Identity() {
  D3DXMATRIX m;
  D3DXMatrixIdentity(&m);
  return m;
}

// Every mesh container of a frame, in list order.
template <class Visit>
void ForEachContainer(ModelFrame* frame, Visit visit) {
  // The links are typed as the D3DX base, but HierarchyBuilder allocates each container as a
  // ModelMeshContainer, which is what makes the downcast valid. A visitor cannot stop the walk; it
  // can only return early from its own call.
  for (D3DXMESHCONTAINER* c = frame->pMeshContainer; c != nullptr; c = c->pNextMeshContainer) {
    visit(static_cast<ModelMeshContainer*>(c));
  }
}

// Valid only for frames that HierarchyBuilder::CreateFrame allocated. A null pointer stays null,
// and the sibling loops and recursive calls rely on that to end.
ModelFrame* AsModelFrame(D3DXFRAME* frame) { return static_cast<ModelFrame*>(frame); }

// Bone offset times the bone's frame matrix: the matrix that takes a bind-pose
// vertex to its place in the world.
D3DXMATRIX BoneTransform(const ModelMeshContainer* container, DWORD bone) {
  D3DXMATRIX result;
  // D3DX multiplies row vectors from the left, so the offset must come first: it takes the vertex
  // from mesh space into bone space, and the frame matrix then carries it into the world. Swapping
  // the operands would rotate about the wrong origin.
  D3DXMatrixMultiply(&result, &container->BoneOffsets[bone], container->BoneMatrices[bone]);
  return result;
}

const D3DXBONECOMBINATION* Combinations(const ModelMeshContainer* container) {
  // A container without a combination table yields null, and the two blended draw methods then
  // draw nothing.
  if (container->BoneCombinations == nullptr) return nullptr;
  return static_cast<const D3DXBONECOMBINATION*>(container->BoneCombinations->GetBufferPointer());
}

}  // namespace

AnimatedModel::AnimatedModel() { D3DXMatrixIdentity(&WorldMatrix); }

// The qualified call runs this class's own cleanup; by this point the parts of a derived object
// are already gone.
AnimatedModel::~AnimatedModel() { AnimatedModel::Unload(); }

// --- callback slots ---------------------------------------------------------

bool AnimatedModel::StoreCallback(int slot, int expectedSlot, void (*function)(), void* context) {
  // A non-null function is accepted only in the slot meant for its type and only while no
  // hierarchy is loaded, since containers are built according to the callbacks then in force. A
  // null function may clear a valid slot at any time. A refusal returns false and leaves the slot
  // as it was.
  if (slot < 0 || slot >= kCallbackSlotCount) return false;
  if (function != nullptr) {
    if (slot != expectedSlot || Root != nullptr) return false;
  }
  Callbacks[slot] = {function, context};
  return true;
}

bool AnimatedModel::SetCallback(int slot, TextureCallback function, void* context) {
  // The slots hold one generic function type. The matching getter casts back to the original type
  // before a call, which C++ requires, and the expected slot number keeps a function from being
  // read back as another type.
  return StoreCallback(slot, kTextureCallbackSlot, reinterpret_cast<void (*)()>(function), context);
}
bool AnimatedModel::SetCallback(int slot, EffectCallback function, void* context) {
  return StoreCallback(slot, kEffectCallbackSlot, reinterpret_cast<void (*)()>(function), context);
}
bool AnimatedModel::SetCallback(int slot, MaterialRemapCallback function, void* context) {
  return StoreCallback(slot, kMaterialRemapCallbackSlot, reinterpret_cast<void (*)()>(function), context);
}
bool AnimatedModel::SetCallback(int slot, CallbackKeysCallback function, void* context) {
  return StoreCallback(slot, kCallbackKeysCallbackSlot, reinterpret_cast<void (*)()>(function), context);
}
bool AnimatedModel::SetCallback(int slot, std::nullptr_t, void* context) {
  // Passing the slot as its own expected slot leaves only the range check, so this overload clears
  // any slot.
  return StoreCallback(slot, slot, nullptr, context);
}

TextureCallback AnimatedModel::GetTextureCallback() const {
  return reinterpret_cast<TextureCallback>(Callbacks[kTextureCallbackSlot].Function);
}
EffectCallback AnimatedModel::GetEffectCallback() const {
  return reinterpret_cast<EffectCallback>(Callbacks[kEffectCallbackSlot].Function);
}
MaterialRemapCallback AnimatedModel::GetMaterialRemapCallback() const {
  return reinterpret_cast<MaterialRemapCallback>(Callbacks[kMaterialRemapCallbackSlot].Function);
}
CallbackKeysCallback AnimatedModel::GetCallbackKeysCallback() const {
  return reinterpret_cast<CallbackKeysCallback>(Callbacks[kCallbackKeysCallbackSlot].Function);
}

// --- loading and saving -----------------------------------------------------

HRESULT AnimatedModel::Load(const char* fileName, DWORD meshOptions, IDirect3DDevice9* device, bool callbackSets) {
  // Replaces the loaded content with that of a file. The argument and name-length checks come
  // before Unload, so a call they refuse keeps the old model. A later failure does not bring it
  // back; whatever was created by then stays in the members until the next Unload.
  if (fileName == nullptr || device == nullptr) return D3DERR_INVALIDCALL;
  // FileName must name the file that is loaded; a longer name is refused rather than
  // cut, before anything changes.
  const size_t nameLength = std::strlen(fileName);
  // The comparison includes equality because the terminator needs a place too: a name of
  // sizeof(FileName) - 1 characters is the longest that fits.
  if (nameLength >= sizeof(FileName)) return kFileNameTooLong;
  // The name may be this model's own FileName, which Unload clears.
  char name[sizeof(FileName)];
  std::memcpy(name, fileName, nameLength + 1);
  fileName = name;
  Unload();

  // Device and MeshOptions must be in place before the loader runs: the builder reads both through
  // its owner for each mesh it creates.
  device->AddRef();
  Device = device;
  MeshOptions = meshOptions;

  HierarchyBuilder builder(this);
  D3DXFRAME* root = nullptr;
  // glTF files load into the same hierarchy through their own reader.
  HRESULT hr = ks::gltf::IsGltfPath(fileName)
                   ? ks::d3dx9::LoadMeshHierarchyFromGltf(fileName, meshOptions, device, &builder, &root, &Controller,
                                                          &EmbeddedImages, &FileWarnings)
                   : D3DXLoadMeshHierarchyFromX(fileName, meshOptions, device, &builder, nullptr, &root, &Controller);
  // Stored before the result is checked, so that a root handed back by a failing loader is still
  // released by Unload.
  Root = AsModelFrame(root);
  if (FAILED(hr)) return hr;

  if (Root != nullptr) {
    // Has to wait until the whole tree exists, because a bone may name a frame that comes later in
    // the file than its mesh.
    hr = SetupBoneMatrixPointers(Root);
    if (FAILED(hr)) return hr;
  }
  // The name is recorded only now, so FileName stays empty when reading the file or connecting the
  // bones fails.
  std::memcpy(FileName, name, nameLength + 1);

  // A file without animation yields no controller; the callback steps are then skipped, even with
  // callbackSets true, and the load still succeeds.
  if (Controller != nullptr) {
    EnsureControllerCapacity(0, 0, 0, 0, 0);
    if (GetCallbackKeysCallback() != nullptr) AddCallbackKeys();
    if (callbackSets) {
      hr = ConvertToCallbackSets();
      if (FAILED(hr)) return hr;
    }
  }
  return S_OK;
}

// Returns the object to its empty state and may be called when nothing is loaded. The callback
// slots' functions and the world matrix are not reset here, so they carry over to the next Load;
// with Root null, StoreCallback accepts new functions again.
void AnimatedModel::Unload() {
  ReleaseCallbackData();
  delete[] SoftwareBoneMatrices;
  SoftwareBoneMatrices = nullptr;
  if (Root != nullptr) {
    // The tree must be freed by the same kind of allocator that built it; D3DXFrameDestroy hands
    // each container and frame back to this builder's Destroy methods.
    HierarchyBuilder builder(this);
    D3DXFrameDestroy(Root, &builder);
    Root = nullptr;
  }
  SafeRelease(Controller);
  SafeRelease(Device);
  MeshOptions = 0;
  SoftwareBoneCapacity = 0;
  std::memset(FileName, 0, sizeof(FileName));
  EmbeddedImages.clear();
  FileWarnings.clear();
}

// Exchanges what a load produced, while callbacks, skinning preference and world matrix stay with
// their objects. Only the root pointer changes hands and no frame moves, so the bone pointers into
// the frames' CombinedMatrix remain valid. The software bone array and its capacity must travel
// together.
void AnimatedModel::SwapLoadedContent(AnimatedModel& other) {
  std::swap(Root, other.Root);
  std::swap(Controller, other.Controller);
  std::swap(Device, other.Device);
  std::swap(FileName, other.FileName);
  std::swap(MeshOptions, other.MeshOptions);
  std::swap(SoftwareBoneMatrices, other.SoftwareBoneMatrices);
  std::swap(SoftwareBoneCapacity, other.SoftwareBoneCapacity);
  std::swap(EmbeddedImages, other.EmbeddedImages);
  std::swap(FileWarnings, other.FileWarnings);
}

HRESULT AnimatedModel::Save(const char* fileName, DWORD fileFormat) {
  if (fileName == nullptr) return D3DERR_INVALIDCALL;
  // Under a remap callback the builder stores no material records in the containers, so there
  // would be none to write; saving is refused.
  if (GetMaterialRemapCallback() != nullptr) return D3DERR_INVALIDCALL;
  if (fileFormat == kFileFormatGlb || fileFormat == kFileFormatGltf) {
    return ks::d3dx9::SaveMeshHierarchyToGltf(fileName, fileFormat == kFileFormatGlb ? ks::gltf::Container::Glb
                                                                                      : ks::gltf::Container::Gltf,
                                              Root, Controller, FileName, EmbeddedImages, &FileWarnings);
  }
  // Textures that came inside a glTF file go beside the .x that names them, but never
  // over a different file of the same name: that is checked before anything is written.
  if (!EmbeddedImages.empty()) {
    const HRESULT clash = ks::d3dx9::CheckEmbeddedImagesBeside(fileName, EmbeddedImages);
    if (FAILED(clash)) return clash;
  }
  HRESULT hr = D3DXSaveMeshHierarchyToFile(fileName, fileFormat, Root, Controller, nullptr);
  // The images follow only after the .x file has been written successfully; a failure here becomes
  // the result although the .x file already exists.
  if (SUCCEEDED(hr) && !EmbeddedImages.empty()) hr = ks::d3dx9::WriteEmbeddedImagesBeside(fileName, EmbeddedImages);
  // Other success codes are folded into S_OK, so a caller may compare with S_OK directly.
  return FAILED(hr) ? hr : S_OK;
}

// --- bones ------------------------------------------------------------------

HRESULT AnimatedModel::SetupBoneMatrixPointers(ModelFrame* frame) {
  // Siblings are walked in a loop (a file may hold very many of them), children by
  // recursion (their depth is bounded by the reader).
  for (; frame != nullptr; frame = AsModelFrame(frame->pFrameSibling)) {
    HRESULT hr = S_OK;
    ForEachContainer(frame, [&](ModelMeshContainer* container) {
      // The visitor cannot break off the walk, so after a failure the remaining containers are
      // passed over here and the loop below returns the code.
      if (FAILED(hr) || container->pSkinInfo == nullptr) return;
      const DWORD bones = container->pSkinInfo->GetNumBones();
      // Freeing the old array first lets the method run again on a tree that is already connected.
      delete[] container->BoneMatrices;
      // A skin with no bones still gets one element: DrawMeshContainer takes a null array to mean
      // that the bones were never connected.
      container->BoneMatrices = new (std::nothrow) D3DXMATRIX*[bones > 0 ? bones : 1];
      if (container->BoneMatrices == nullptr) {
        hr = E_OUTOFMEMORY;
        return;
      }
      for (DWORD i = 0; i < bones; ++i) {
        const char* boneName = container->pSkinInfo->GetBoneName(i);
        D3DXFRAME* bearer = boneName != nullptr ? D3DXFrameFind(Root, boneName) : nullptr;
        if (bearer != nullptr) {
          // The address is stored, not a copy, so each later UpdateFrameMatrices call reaches the
          // bones without reconnecting them. The frame must therefore outlive the container's use
          // of this array.
          container->BoneMatrices[i] = &AsModelFrame(bearer)->CombinedMatrix;
        } else {
          // A bone without a frame keeps its vertices where the bind pose put them
          // and lets them follow the frame that holds the mesh: its matrix is that
          // frame's and its offset (the container's own copy; the skin is untouched)
          // identity.
          container->BoneMatrices[i] = &frame->CombinedMatrix;
          container->BoneOffsets[i] = Identity();
        }
      }
      // One array serves the software-skinned containers in turn, so it grows to the largest bone
      // count: containers with 20, 35 and 10 bones leave a capacity of 35.
      if (container->SkinningMethod == SkinningSoftware && SoftwareBoneCapacity < bones) {
        delete[] SoftwareBoneMatrices;
        // Cleared before the allocation, so a failure leaves a null array with capacity 0 rather
        // than a stale size.
        SoftwareBoneCapacity = 0;
        SoftwareBoneMatrices = new (std::nothrow) D3DXMATRIX[bones];
        if (SoftwareBoneMatrices == nullptr) {
          hr = E_OUTOFMEMORY;
          return;
        }
        SoftwareBoneCapacity = bones;
      }
    });
    if (FAILED(hr)) return hr;
    hr = SetupBoneMatrixPointers(AsModelFrame(frame->pFrameFirstChild));
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// --- world and frame matrices -----------------------------------------------

void AnimatedModel::SetWorldMatrix(const D3DXMATRIX* matrix, bool update) {
  WorldMatrix = matrix != nullptr ? *matrix : Identity();
  // The argument is passed on rather than the stored copy; null gives the same result as identity,
  // since the top frames then take their own transformation unchanged. With update false the
  // frames keep their old matrices until UpdateFrameMatrices is called.
  if (Root != nullptr && update) UpdateFrameMatrices(Root, matrix);
}

void AnimatedModel::UpdateFrameMatrices(ModelFrame* frame, const D3DXMATRIX* parent) {
  // Siblings share the parent, so walk them in a loop and recurse only into children.
  for (; frame != nullptr; frame = AsModelFrame(frame->pFrameSibling)) {
    if (parent != nullptr) {
      // Local transformation first, then the parent's: a frame moved by (0, 2, 0) under a parent
      // at (5, 0, 0) ends at (5, 2, 0).
      D3DXMatrixMultiply(&frame->CombinedMatrix, &frame->TransformationMatrix, parent);
    } else {
      frame->CombinedMatrix = frame->TransformationMatrix;
    }
    // The children take this frame's finished matrix as their parent, so it must be computed
    // before the recursion.
    UpdateFrameMatrices(AsModelFrame(frame->pFrameFirstChild), &frame->CombinedMatrix);
    // Tells DrawSoftware that there are bone matrices to skin with.
    ForEachContainer(frame, [](ModelMeshContainer* container) { container->MatricesUpdated = 1; });
  }
}

// --- drawing ----------------------------------------------------------------

void AnimatedModel::Draw() {
  // All bits set stands for no attribute filter; the draw methods compare against this value
  // before they skip anything.
  if (Root != nullptr) DrawFrame(Root, static_cast<DWORD>(-1));
}

void AnimatedModel::DrawAttribute(DWORD attributeId) {
  if (Root != nullptr) DrawFrame(Root, attributeId);
}

void AnimatedModel::DrawFrame(ModelFrame* frame, DWORD attributeId) {
  for (; frame != nullptr; frame = AsModelFrame(frame->pFrameSibling)) {
    // Places rigid meshes. The skinned paths overwrite this transform, because their bone matrices
    // already lead into the world.
    if (Device != nullptr) Device->SetTransform(D3DTS_WORLD, &frame->CombinedMatrix);
    ForEachContainer(frame, [&](ModelMeshContainer* container) { DrawMeshContainer(container, frame, attributeId); });
    DrawFrame(AsModelFrame(frame->pFrameFirstChild), attributeId);
  }
}

void AnimatedModel::DrawMeshContainer(ModelMeshContainer* container, ModelFrame* frame, DWORD attributeId) {
  if (container->DrawMesh == nullptr || Device == nullptr) return;
  if (container->pSkinInfo == nullptr) {
    if (attributeId != static_cast<DWORD>(-1)) {
      container->DrawMesh->DrawSubset(attributeId, -1);
    } else {
      container->DrawMesh->DrawAll();
    }
    return;
  }
  // A skinned container whose bones were never connected cannot be posed.
  if (container->BoneMatrices == nullptr || container->BoneOffsets == nullptr) return;
  switch (container->SkinningMethod) {
    case SkinningIndexed:
      DrawIndexed(container, attributeId);
      break;
    case SkinningNonIndexed:
      DrawNonIndexed(container, frame, attributeId);
      break;
    case SkinningSoftware:
      DrawSoftware(container, attributeId);
      break;
    default:
      break;
  }
}

void AnimatedModel::DrawIndexed(ModelMeshContainer* container, DWORD attributeId) {
  const D3DXBONECOMBINATION* combinations = Combinations(container);
  if (combinations == nullptr) return;
  const DWORD bones = container->pSkinInfo->GetNumBones();
  // GenerateSkinnedMesh sets this flag when the device's palette cannot hold the bones of one
  // face; the mesh was then created for software processing and must be drawn that way.
  if (container->UseSoftwareVertexProcessing) Device->SetSoftwareVertexProcessing(TRUE);
  // A skin without any influence (0) blends like one with a single bone, instead of
  // handing the device an undefined blend state.
  Device->SetRenderState(D3DRS_VERTEXBLEND,
                         container->MaxInfluences <= 1 ? D3DVBF_0WEIGHTS : container->MaxInfluences - 1);
  if (container->MaxInfluences != 0) Device->SetRenderState(D3DRS_INDEXEDVERTEXBLENDENABLE, TRUE);
  for (DWORD i = 0; i < container->BoneCombinationCount; ++i) {
    const D3DXBONECOMBINATION& combination = combinations[i];
    if (attributeId != static_cast<DWORD>(-1) && combination.AttribId != attributeId) continue;
    // Loads the palette of this combination: slot p receives the bone that the vertices address as
    // index p. Unused slots hold UINT_MAX and are skipped, leaving the transform there as it was.
    for (DWORD p = 0; p < container->PaletteSize; ++p) {
      const DWORD bone = combination.BoneId[p];
      if (bone == UINT_MAX || bone >= bones) continue;
      const D3DXMATRIX matrix = BoneTransform(container, bone);
      Device->SetTransform(D3DTS_WORLDMATRIX(p), &matrix);
    }
    // In a blended mesh the subset number is the combination's index, while the material comes
    // from the original attribute id, so both are passed.
    container->DrawMesh->DrawSubset(i, static_cast<LONG>(combination.AttribId));
  }
  // The blend states are device-wide, so they are switched off again before the next, possibly
  // rigid, mesh.
  Device->SetRenderState(D3DRS_INDEXEDVERTEXBLENDENABLE, FALSE);
  Device->SetRenderState(D3DRS_VERTEXBLEND, D3DVBF_DISABLE);
  if (container->UseSoftwareVertexProcessing) Device->SetSoftwareVertexProcessing(FALSE);
}

void AnimatedModel::DrawNonIndexed(ModelMeshContainer* container, ModelFrame* frame, DWORD attributeId) {
  const D3DXBONECOMBINATION* combinations = Combinations(container);
  if (combinations == nullptr || container->GroupOrder == nullptr) return;
  const DWORD bones = container->pSkinInfo->GetNumBones();
  for (DWORD k = 0; k < container->BoneCombinationCount; ++k) {
    // GroupOrder lists the combinations the hardware can blend first. With 5 combinations of which
    // 1 and 4 are too large, the order is 0, 2, 3, 1, 4 and HardwareGroupCount is 3, so processing
    // switches once, at k = 3.
    const DWORD i = container->GroupOrder[k];
    // Must stand before the attribute filter: if the first software combination were filtered out,
    // the switch would otherwise be missed for those after it.
    if (k == container->HardwareGroupCount) Device->SetSoftwareVertexProcessing(TRUE);
    const D3DXBONECOMBINATION& combination = combinations[i];
    if (attributeId != static_cast<DWORD>(-1) && combination.AttribId != attributeId) continue;
    // `last` + 1 matrices take part; a combination with no bone at all draws its
    // faces unblended, placed by the matrix of the frame that holds the mesh.
    LONG last = -1;
    for (DWORD j = 0; j < container->MaxInfluences; ++j) {
      if (combination.BoneId[j] != UINT_MAX) last = static_cast<LONG>(j);
    }
    if (last < 0) Device->SetTransform(D3DTS_WORLDMATRIX(0), &frame->CombinedMatrix);
    for (LONG j = 0; j <= last; ++j) {
      const DWORD bone = combination.BoneId[j];
      if (bone == UINT_MAX || bone >= bones) continue;
      const D3DXMATRIX matrix = BoneTransform(container, bone);
      Device->SetTransform(D3DTS_WORLDMATRIX(j), &matrix);
    }
    // The state counts weights, one fewer than matrices, because the last weight is implied as the
    // rest up to 1. Bones in slots 0 and 1 give last = 1: two matrices and one stored weight. A
    // single bone needs no blending.
    Device->SetRenderState(D3DRS_VERTEXBLEND, last > 0 ? static_cast<DWORD>(last) : D3DVBF_DISABLE);
    container->DrawMesh->DrawSubset(i, static_cast<LONG>(combination.AttribId));
  }
  Device->SetRenderState(D3DRS_VERTEXBLEND, D3DVBF_DISABLE);
  // Undone only if the loop reached a software combination, the same condition under which it was
  // turned on.
  if (container->HardwareGroupCount < container->BoneCombinationCount) Device->SetSoftwareVertexProcessing(FALSE);
}

void AnimatedModel::DrawSoftware(ModelMeshContainer* container, DWORD attributeId) {
  if (container->SkinnedCopy == nullptr) return;
  const DWORD bones = container->pSkinInfo->GetNumBones();
  // GetMesh hands out a reference, which is released at the end. DrawMesh holds the bind pose
  // between calls, and this is the source for skinning.
  ID3DXMesh* bindPose = container->DrawMesh->GetMesh();
  if (bindPose == nullptr) return;
  // The capacity test guards the shared array against a container with more bones than it was
  // sized for; without a fitting array the copy is drawn as it stands.
  if (container->MatricesUpdated && SoftwareBoneMatrices != nullptr && SoftwareBoneCapacity >= bones) {
    for (DWORD i = 0; i < bones; ++i) SoftwareBoneMatrices[i] = BoneTransform(container, i);
    void* source = nullptr;
    void* destination = nullptr;
    if (SUCCEEDED(bindPose->LockVertexBuffer(D3DLOCK_READONLY, &source))) {
      if (SUCCEEDED(container->SkinnedCopy->LockVertexBuffer(0, &destination))) {
        container->pSkinInfo->UpdateSkinnedMesh(SoftwareBoneMatrices, nullptr, source, destination);
        container->SkinnedCopy->UnlockVertexBuffer();
      }
      bindPose->UnlockVertexBuffer();
    }
  }
  // The skinned vertices are already in world space, so the frame's matrix must not be applied a
  // second time.
  const D3DXMATRIX identity = Identity();
  Device->SetTransform(D3DTS_WORLD, &identity);
  // The skinned copy stands in for the bind pose during the draw, so the materials held by
  // DrawMesh apply to it.
  container->DrawMesh->Attach(container->SkinnedCopy, nullptr, true);
  if (attributeId != static_cast<DWORD>(-1)) {
    container->DrawMesh->DrawSubset(attributeId, -1);
  } else {
    container->DrawMesh->DrawAll();
  }
  // The bind pose has to go back, or the next call would take already skinned vertices as its
  // source and deform them again.
  container->DrawMesh->Attach(bindPose, nullptr, true);
  bindPose->Release();
}

void AnimatedModel::DrawSkeleton(ModelFrame* frame) {
  // Null means the whole tree. For a given frame its later siblings are walked too, not just its
  // own subtree.
  if (frame == nullptr) frame = Root;
  if (frame == nullptr || Device == nullptr) return;
  const D3DXMATRIX identity = Identity();
  Device->SetTransform(D3DTS_WORLD, &identity);
  // Siblings in a loop, children through the virtual slot.
  for (; frame != nullptr; frame = AsModelFrame(frame->pFrameSibling)) {
    DrawBones(frame);
    if (frame->pFrameFirstChild != nullptr) DrawSkeleton(AsModelFrame(frame->pFrameFirstChild));
  }
}

void AnimatedModel::DrawBones(ModelFrame* frame) {
  struct LineVertex {
    float x, y, z;
    D3DCOLOR color;
  };
  const D3DCOLOR red = D3DCOLOR_ARGB(255, 255, 0, 0);
  const D3DCOLOR blue = D3DCOLOR_ARGB(255, 0, 0, 255);
  const D3DCOLOR green = D3DCOLOR_ARGB(255, 0, 255, 0);

  ForEachContainer(frame, [&](ModelMeshContainer* container) {
    if (container->pSkinInfo == nullptr) return;
    const DWORD bones = container->pSkinInfo->GetNumBones();
    for (DWORD i = 0; i < bones; ++i) {
      const char* boneName = container->pSkinInfo->GetBoneName(i);
      auto* bearer = boneName != nullptr ? AsModelFrame(D3DXFrameFind(Root, boneName)) : nullptr;
      // A marker needs two ends, so a bone without a frame, or whose frame has no child, is left
      // out.
      if (bearer == nullptr || bearer->pFrameFirstChild == nullptr) continue;
      const auto* child = AsModelFrame(bearer->pFrameFirstChild);
      // The fourth row of a row-vector matrix is its translation, here the joint's place in the
      // world. Only the first child is used as the far end.
      const D3DXVECTOR3 p(bearer->CombinedMatrix._41, bearer->CombinedMatrix._42, bearer->CombinedMatrix._43);
      const D3DXVECTOR3 q(child->CombinedMatrix._41, child->CombinedMatrix._42, child->CombinedMatrix._43);
      const D3DXVECTOR3 span = q - p;
      const float length = D3DXVec3Length(&span);
      D3DXVECTOR3 direction;
      D3DXVec3Normalize(&direction, &span);
      // The up vector must not be parallel to the view direction, or the look-at axes collapse. A
      // bone pointing along (0, 1, 0) has y above 0.9 and therefore uses -Z.
      const D3DXVECTOR3 up = (direction.y > 0.9f || direction.y < -0.9f) ? D3DXVECTOR3(0, 0, -1) : D3DXVECTOR3(0, 1, 0);
      D3DXMATRIX view;
      D3DXMatrixLookAtLH(&view, &p, &q, &up);
      D3DXMATRIX placement;
      // The view matrix takes p to the origin and q to (0, 0, length); its inverse places the
      // marker built along Z between the two joints.
      D3DXMatrixInverse(&placement, nullptr, &view);
      Device->SetTransform(D3DTS_WORLD, &placement);
      // With the depth test always passing, the skeleton shows through the model's surface.
      Device->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
      Device->SetRenderState(D3DRS_LIGHTING, FALSE);
      Device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
      // A red axis, four blue edges running to the tip and a green square around the joint: nine
      // lines of two vertices each. The square's corners lie one unit from the joint whatever the
      // bone's length.
      const LineVertex lines[18] = {
          {0, 0, 0, red},       {0, 0, length, red},
          {0, 1, 0, blue},      {0, 0, length, blue},  {1, 0, 0, blue},   {0, 0, length, blue},
          {0, -1, 0, blue},     {0, 0, length, blue},  {-1, 0, 0, blue},  {0, 0, length, blue},
          {0, 1, 0, green},     {1, 0, 0, green},      {1, 0, 0, green},  {0, -1, 0, green},
          {0, -1, 0, green},    {-1, 0, 0, green},     {-1, 0, 0, green}, {0, 1, 0, green},
      };
      Device->DrawPrimitiveUP(D3DPT_LINELIST, 9, lines, sizeof(LineVertex));
      // Both states return to fixed values, not to those found on entry.
      Device->SetRenderState(D3DRS_LIGHTING, TRUE);
      Device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    }
  });
}
