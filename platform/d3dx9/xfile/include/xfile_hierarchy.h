// The steps of D3DXLoadMeshHierarchyFromX and D3DXSaveMeshHierarchyToFile on either
// side of the model, for other file formats that read into or write from the same
// model (glTF).
#pragma once

#include <d3dx9.h>

#include <string>
#include <vector>

#include "xfile_model.h"

namespace ks::d3dx9 {

// Frames, mesh containers (through pAlloc) and the animation controller of a model,
// as D3DXLoadMeshHierarchyFromX makes them from an .x file; the meshes' data moves
// out of the model. path labels messages.
HRESULT LoadMeshHierarchyFromModel(xfile::XModel& model, const std::string& path, DWORD MeshOptions,
                                   LPDIRECT3DDEVICE9 pD3DDevice, LPD3DXALLOCATEHIERARCHY pAlloc,
                                   LPD3DXFRAME* ppFrameHierarchy, LPD3DXANIMATIONCONTROLLER* ppAnimController);

// The model a hierarchy and its controller hold, as D3DXSaveMeshHierarchyToFile
// writes it. On a failure GetLastLoadError says why.
HRESULT ModelFromMeshHierarchy(const D3DXFRAME* root, LPD3DXANIMATIONCONTROLLER controller, xfile::XModel& out);

// The animation sets of a model as keyframed sets, in order, each with one reference
// for the caller, as LoadAnimationSetsFromX makes them. path labels messages.
HRESULT AnimationSetsFromModel(const xfile::XModel& model, const std::string& path,
                               std::vector<ID3DXKeyframedAnimationSet*>& sets);

// A path as given to the hierarchy calls (Windows separators allowed) in the form
// that names the file here.
std::string NativeModelPath(const char* path, bool forWriting);

// Sets what GetLastLoadError reports, for the calls of other formats.
void SetLastLoadError(std::string message);

}  // namespace ks::d3dx9
