// glTF files through the D3DX hierarchy calls: loading into frames, mesh containers
// and an animation controller as D3DXLoadMeshHierarchyFromX does for .x files, and
// saving a hierarchy as D3DXSaveMeshHierarchyToFile does. Failures leave their
// reason in ks::d3dx9::GetLastLoadError.
#pragma once

#include <d3dx9.h>

#include <string>
#include <vector>

#include "gltf_model.h"

namespace ks::d3dx9 {

// images receives the images the file embeds (written beside a model saved later)
// before the meshes are built, so that pAlloc's texture requests can be served from
// them, and is emptied again when the load fails; warnings receives what was skipped
// or approximated. Either may be null.
HRESULT LoadMeshHierarchyFromGltf(LPCSTR Filename, DWORD MeshOptions, LPDIRECT3DDEVICE9 pD3DDevice,
                                  LPD3DXALLOCATEHIERARCHY pAlloc, LPD3DXFRAME* ppFrameHierarchy,
                                  LPD3DXANIMATIONCONTROLLER* ppAnimController,
                                  std::vector<gltf::EmbeddedImage>* images, std::vector<std::string>* warnings);

// Saves as .glb or .gltf. Textures are looked for beside sourceFile (the file the
// hierarchy was loaded from); embedded are the images a glTF source held.
HRESULT SaveMeshHierarchyToGltf(LPCSTR Filename, gltf::Container container, const D3DXFRAME* pFrameRoot,
                                LPD3DXANIMATIONCONTROLLER pAnimController, LPCSTR sourceFile,
                                const std::vector<gltf::EmbeddedImage>& embedded, std::vector<std::string>* warnings);

// Fails, naming the file, when a different file already holds the name an embedded
// image would take beside modelFile: the user's file is never written over. A file
// with the image's own bytes (an earlier save's) is fine.
HRESULT CheckEmbeddedImagesBeside(LPCSTR modelFile, const std::vector<gltf::EmbeddedImage>& images);

// Writes embedded images beside a model saved to modelFile (an .x file that names
// them as textures). Images that fail to write are reported in GetLastLoadError.
HRESULT WriteEmbeddedImagesBeside(LPCSTR modelFile, const std::vector<gltf::EmbeddedImage>& images);

}  // namespace ks::d3dx9
