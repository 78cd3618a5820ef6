/*
 * Connects the glTF reader and writer to D3DX frame hierarchies, with an xfile::XModel as the form
 * in between: loading reads the file into a model and builds frames and a controller from it,
 * saving gathers a model from the frames and writes it out. An xfile::Error from either side
 * becomes the last load error's text and an HRESULT through one helper. Embedded images travel
 * beside the model as names and bytes. Two further functions handle them in a model file's folder:
 * one compares them with what is there and writes nothing, the other writes them, so the
 * comparison has to run first to be of use.
 */
#include "gltf_hierarchy.h"

#include <fstream>
#include <iterator>

#include "atomic_file.h"
#include "file_paths.h"
#include "xfile_hierarchy.h"

namespace ks::d3dx9 {
namespace {

using gltf::FolderOf;

HRESULT Failed(const xfile::Error& error) {
  SetLastLoadError(error.message);
  return xfile::FaultToHresult(error.fault);
}

}  // namespace

HRESULT LoadMeshHierarchyFromGltf(LPCSTR Filename, DWORD MeshOptions, LPDIRECT3DDEVICE9 pD3DDevice,
                                  LPD3DXALLOCATEHIERARCHY pAlloc, LPD3DXFRAME* ppFrameHierarchy,
                                  LPD3DXANIMATIONCONTROLLER* ppAnimController,
                                  std::vector<gltf::EmbeddedImage>* images, std::vector<std::string>* warnings) {
  // Both outputs are cleared before the first check, so every early return leaves null in them and
  // no stale pointer.
  if (ppFrameHierarchy != nullptr) *ppFrameHierarchy = nullptr;
  if (ppAnimController != nullptr) *ppAnimController = nullptr;
  if (Filename == nullptr) return D3DERR_INVALIDCALL;
  const std::string path = NativeModelPath(Filename, false);
  xfile::XModel model;
  std::vector<gltf::EmbeddedImage> embedded;
  xfile::Error error;
  if (!gltf::ReadModel(path, model, embedded, error)) return Failed(error);
  // The images are the caller's before the meshes are built: the allocator's texture
  // requests may be answered from them.
  if (images != nullptr) *images = std::move(embedded);
  const HRESULT hr =
      LoadMeshHierarchyFromModel(model, path, MeshOptions, pD3DDevice, pAlloc, ppFrameHierarchy, ppAnimController);
  // A failed build takes back the images handed over above, so the caller does not hold images of
  // a model it did not get.
  if (FAILED(hr) && images != nullptr) images->clear();
  if (SUCCEEDED(hr) && warnings != nullptr) *warnings = std::move(model.warnings);
  return hr;
}

HRESULT SaveMeshHierarchyToGltf(LPCSTR Filename, gltf::Container container, const D3DXFRAME* pFrameRoot,
                                LPD3DXANIMATIONCONTROLLER pAnimController, LPCSTR sourceFile,
                                const std::vector<gltf::EmbeddedImage>& embedded, std::vector<std::string>* warnings) {
  if (Filename == nullptr || pFrameRoot == nullptr) return D3DERR_INVALIDCALL;
  const std::string path = NativeModelPath(Filename, true);
  xfile::XModel model;
  const HRESULT hr = ModelFromMeshHierarchy(pFrameRoot, pAnimController, model);
  if (FAILED(hr)) return hr;
  // Without a source file the folder is empty, just as for a bare file name.
  const std::string folder = sourceFile != nullptr ? FolderOf(NativeModelPath(sourceFile, false)) : std::string();
  gltf::WriteResult result;
  xfile::Error error;
  if (!gltf::WriteModel(model, path, container, folder, embedded, result, error)) return Failed(error);
  if (warnings != nullptr) *warnings = std::move(result.warnings);
  // An empty text replaces what an earlier failure left, so it is not taken for the result of this
  // save.
  SetLastLoadError("");
  return S_OK;
}

HRESULT CheckEmbeddedImagesBeside(LPCSTR modelFile, const std::vector<gltf::EmbeddedImage>& images) {
  if (modelFile == nullptr) return D3DERR_INVALIDCALL;
  const std::string folder = FolderOf(NativeModelPath(modelFile, true));
  for (const gltf::EmbeddedImage& image : images) {
    const std::string path = folder + image.name;
    std::ifstream there(path, std::ios::binary);
    if (!there) continue;  // nothing of that name yet
    const std::string bytes((std::istreambuf_iterator<char>(there)), std::istreambuf_iterator<char>());
    if (bytes == image.bytes) continue;  // an earlier save's copy of the same image
    xfile::Error error;
    error.fault = xfile::Fault::WriteFailed;
    error.message = path + ": another file of this name is already there; the texture the model names "
                           "would replace it, so nothing was saved";
    return Failed(error);
  }
  return S_OK;
}

// Stops at the first image that cannot be written; those written before it stay on disk.
HRESULT WriteEmbeddedImagesBeside(LPCSTR modelFile, const std::vector<gltf::EmbeddedImage>& images) {
  if (modelFile == nullptr) return D3DERR_INVALIDCALL;
  const std::string folder = FolderOf(NativeModelPath(modelFile, true));
  for (const gltf::EmbeddedImage& image : images) {
    xfile::Error error;
    if (!xfile::WriteFileAtomically(folder + image.name, image.bytes, error)) return Failed(error);
  }
  return S_OK;
}

}  // namespace ks::d3dx9
