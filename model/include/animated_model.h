// The animated model the application shows: the frame hierarchy and meshes of one
// .x file, the file's animation controller and the device they were made for.
//
//   AnimatedModel model;
//   model.SetCallback(0, TextureLoadCallback, app);      // before Load only
//   model.Load("Data/Korvath.x", D3DXMESH_MANAGED, device, false);
//   model.SetWorldMatrix(&placement, true);
//   model.SetTrackAnimationSet(0, set);  model.SetTrackPosition(0, seconds);
//   model.AdvanceTime(0.0, true, nullptr);                // pose at that position
//   model.Draw();                                         // inside BeginScene/EndScene
//   model.Save("out.x", D3DXF_FILEFORMAT_TEXT);
//
// Positions are seconds wherever the controller or a set is asked; key times are
// ticks of their set. Every interface kept in a field holds one reference; an
// operation that returns an interface returns a new reference.
#pragma once

#include <d3d9.h>
#include <d3dx9.h>

#include <string>
#include <vector>

#include "gltf_model.h"
#include "hierarchy_builder.h"

struct SetDefinition;  // splitting/: one new set cut out of a source set by a tick range

// Callback slot 0: the texture for a material's texture file name (may be null).
// The returned texture is borrowed; the model takes its own reference if it keeps it.
using TextureCallback = IDirect3DTexture9* (*)(void* context, const char* fileName);
// Callback slot 1: the effect for a material's effect instance, or null. Borrowed
// like the texture.
using EffectCallback = ID3DXEffect* (*)(void* context, const D3DXEFFECTINSTANCE* instance);
// Callback slot 2: the attribute id that replaces a material's index in the mesh.
// While it is registered the model keeps no materials and cannot be saved.
using MaterialRemapCallback = DWORD (*)(void* context, const char* fileName, const D3DMATERIAL9* material,
                                        const D3DXEFFECTINSTANCE* instance);
// Callback slot 3: fills `keys` (room for CallbackKeyCapacity records) with the
// callback keys for a keyframed set (borrowed; do not release it), in ascending
// Time, and returns how many it wrote (0: the set gets none). Each key's data is
// null or a COM object whose one reference passes to the model.
using CallbackKeysCallback = UINT (*)(void* context, const char* fileName, ID3DXKeyframedAnimationSet* set,
                                      D3DXKEY_CALLBACK* keys);

enum CallbackSlotIndex : int {
  kTextureCallbackSlot = 0,
  kEffectCallbackSlot = 1,
  kMaterialRemapCallbackSlot = 2,
  kCallbackKeysCallbackSlot = 3,
  kCallbackSlotCount = 4,
};

// A plain function and the context passed back to it as its first argument.
struct CallbackSlot {
  void (*Function)();
  void* Context;
};

// Save formats beside D3DX's three .x forms.
constexpr DWORD kFileFormatGlb = 0x100;
constexpr DWORD kFileFormatGltf = 0x101;

class AnimatedModel {
 public:
  AnimatedModel();
  virtual ~AnimatedModel();

  AnimatedModel(const AnimatedModel&) = delete;
  AnimatedModel& operator=(const AnimatedModel&) = delete;

  // Callback registration. A function is refused (false) while a model is loaded
  // and when the slot does not take a function of its type; clearing a slot
  // (null) is always accepted. Slots survive Unload.
  bool SetCallback(int slot, TextureCallback function, void* context);
  bool SetCallback(int slot, EffectCallback function, void* context);
  bool SetCallback(int slot, MaterialRemapCallback function, void* context);
  bool SetCallback(int slot, CallbackKeysCallback function, void* context);
  bool SetCallback(int slot, std::nullptr_t, void* context);

  // Loads `fileName` (releasing whatever was loaded) with the given mesh options for
  // `device`. With `callbackSets` every keyframed set is replaced by a
  // CallbackAnimationSet. D3DERR_INVALIDCALL without a name or device, and
  // HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE) (0x800700CE) for a name of
  // MAX_PATH bytes or more, which FileName could not hold (nothing changes in
  // either case); the loader's code when the file cannot be read; E_OUTOFMEMORY.
  HRESULT Load(const char* fileName, DWORD meshOptions, IDirect3DDevice9* device, bool callbackSets);
  virtual void Unload();
  // Exchanges what is loaded (hierarchy, controller, device, file name, mesh options,
  // embedded images, file warnings and the software-skinning scratch) with `other`; callbacks, world matrix, skinning
  // preference and controller minimums stay with each model. A file can so be loaded
  // into a model of its own and shown only once it loaded completely.
  void SwapLoadedContent(AnimatedModel& other);
  // Writes the hierarchy in its present pose and every registered animation set as
  // binary (0), text (1) or compressed (2) .x, or as glTF (kFileFormatGlb,
  // kFileFormatGltf). D3DERR_INVALIDCALL without a name or while a
  // MaterialRemapCallback is registered (nothing is written).
  HRESULT Save(const char* fileName, DWORD fileFormat);

  // The world matrix (null: identity); with `update` and a model loaded the frames'
  // combined matrices follow at once.
  virtual void SetWorldMatrix(const D3DXMATRIX* matrix, bool update);
  // CombinedMatrix = TransformationMatrix × parent for `frame`, its siblings (same
  // parent) and its descendants, marking every mesh container passed as updated.
  void UpdateFrameMatrices(ModelFrame* frame, const D3DXMATRIX* parent);

  // Animation control (positions in seconds).
  UINT GetNumAnimationSets();
  // The set with a new reference, or null (no controller, index out of range).
  ID3DXAnimationSet* GetAnimationSet(UINT index);
  HRESULT SetTrackAnimationSet(UINT track, ID3DXAnimationSet* set);
  HRESULT SetTrackPosition(UINT track, double position);
  virtual void ResetTime(bool update);
  virtual void AdvanceTime(double step, bool update, ID3DXAnimationCallbackHandler* handler);
  // Raises the given minimums (0 keeps one) and, when the controller's limits fall
  // short of them, replaces it by an enlarged clone. A failed clone keeps the old one.
  HRESULT EnsureControllerCapacity(UINT sets, UINT tracks, UINT outputs, UINT events, UINT callbackKeys);
  // Rebuilds every keyframed set with the keys CallbackKeysCallback supplies for it.
  HRESULT AddCallbackKeys();
  // Releases the data of every callback key of every set (each COM object once).
  void ReleaseCallbackData();
  // Replaces every keyframed set by a CallbackAnimationSet built from it.
  HRESULT ConvertToCallbackSets();
  // Builds one keyframed set per definition from its source set's keys inside the
  // definition's tick range and makes those the controller's only sets. Lives in
  // splitting/ beside the definitions it consumes.
  HRESULT ApplySetDefinitions(UINT count, SetDefinition* definitions);

  // Drawing, inside the device's scene. DrawAttribute draws only the subsets and
  // bone combinations of one attribute id; -1 draws every one.
  virtual void Draw();
  virtual void DrawAttribute(DWORD attributeId);
  // Diagnostic: a pyramid from every bone's frame to its first child, over everything.
  virtual void DrawSkeleton(ModelFrame* frame);

  // Connects the bones of every skinned container below `frame` to the combined
  // matrices of their frames. E_OUTOFMEMORY.
  HRESULT SetupBoneMatrixPointers(ModelFrame* frame);

  // The hook of a registered callback, or null (the slot's type must match).
  TextureCallback GetTextureCallback() const;
  EffectCallback GetEffectCallback() const;
  MaterialRemapCallback GetMaterialRemapCallback() const;
  CallbackKeysCallback GetCallbackKeysCallback() const;

  ModelFrame* Root = nullptr;
  ID3DXAnimationController* Controller = nullptr;
  IDirect3DDevice9* Device = nullptr;
  CallbackSlot Callbacks[kCallbackSlotCount] = {};
  char FileName[MAX_PATH] = {};
  // Images a glTF file held inside itself, named by the materials: written beside
  // the model whenever it is saved as .x.
  std::vector<ks::gltf::EmbeddedImage> EmbeddedImages;
  // What the last load or save of a glTF file skipped or approximated.
  std::vector<std::string> FileWarnings;
  D3DXMATRIX WorldMatrix;
  DWORD MeshOptions = 0;
  DWORD SkinningPreference = kSkinningAutomatic;
  UINT MinTracks = 2;
  UINT MinAnimationSets = 1;
  UINT MinAnimationOutputs = 1;
  UINT MinEvents = 30;
  UINT CallbackKeyCapacity = 1024;
  D3DXMATRIX* SoftwareBoneMatrices = nullptr;
  UINT SoftwareBoneCapacity = 0;

 private:
  bool StoreCallback(int slot, int expectedSlot, void (*function)(), void* context);
  void DrawFrame(ModelFrame* frame, DWORD attributeId);
  void DrawMeshContainer(ModelMeshContainer* container, ModelFrame* frame, DWORD attributeId);
  void DrawIndexed(ModelMeshContainer* container, DWORD attributeId);
  void DrawNonIndexed(ModelMeshContainer* container, ModelFrame* frame, DWORD attributeId);
  void DrawSoftware(ModelMeshContainer* container, DWORD attributeId);
  // The pyramids of the bones of one frame's skinned containers.
  void DrawBones(ModelFrame* frame);
  // The sets of the controller, taken out in order (each with one reference), and
  // put back: registered again in order, set 0 on track 0.
  HRESULT TakeSetsOut(ID3DXAnimationSet*** sets, UINT* count);
  void PutSetsBack(ID3DXAnimationSet** sets, UINT count);
};
