// Loads one file with one reader and prints the process's peak resident size in
// KiB (VmHWM), so that peak memory of the two readers can be compared.
//   xfile_peak_memory keyshear|assimp|none file
#include <d3d9.h>
#include <d3dx9.h>

#include <assimp/cimport.h>
#include <assimp/scene.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// Performs at most one load in a process of its own, so the peak that the kernel records is not
// mixed with other work. The device is created in every mode, which makes a run with "none" the
// baseline to subtract from the other two. The allocator keeps no names and takes one reference
// each to mesh and skin, which destruction gives back.
class Allocator : public ID3DXAllocateHierarchy {
 public:
  HRESULT CreateFrame(LPCSTR, LPD3DXFRAME* out) override {
    *out = new D3DXFRAME{};
    return S_OK;
  }
  HRESULT CreateMeshContainer(LPCSTR, const D3DXMESHDATA* data, const D3DXMATERIAL*, const D3DXEFFECTINSTANCE*, DWORD,
                              const DWORD*, LPD3DXSKININFO skin, LPD3DXMESHCONTAINER* out) override {
    auto* c = new D3DXMESHCONTAINER{};
    c->MeshData = *data;
    c->MeshData.pMesh->AddRef();
    c->pSkinInfo = skin;
    if (skin != nullptr) skin->AddRef();
    *out = c;
    return S_OK;
  }
  HRESULT DestroyFrame(LPD3DXFRAME f) override {
    delete f;
    return S_OK;
  }
  HRESULT DestroyMeshContainer(LPD3DXMESHCONTAINER c) override {
    c->MeshData.pMesh->Release();
    if (c->pSkinInfo != nullptr) c->pSkinInfo->Release();
    delete c;
    return S_OK;
  }
};

// Reads the figure from the Linux proc file system; -1 means that the line was not found.
long PeakKib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // "VmHWM:" is 6 characters long. atol skips the blanks after it and stops at the unit, so a
    // line with 5120 kB gives 5120.
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

}  // namespace

// Exit code 2 means a wrong number of arguments, 1 a failed load; neither prints a figure.
int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string reader = argv[1];
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  D3DPRESENT_PARAMETERS p{};
  p.BackBufferWidth = 16;
  p.BackBufferHeight = 16;
  p.BackBufferFormat = D3DFMT_X8R8G8B8;
  p.BackBufferCount = 1;
  p.SwapEffect = D3DSWAPEFFECT_DISCARD;
  p.Windowed = TRUE;
  IDirect3DDevice9* device = nullptr;
  d3d->CreateDevice(0, D3DDEVTYPE_REF, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &p, &device);
  if (reader == "keyshear") {
    Allocator alloc;
    LPD3DXFRAME root = nullptr;
    LPD3DXANIMATIONCONTROLLER controller = nullptr;
    if (FAILED(D3DXLoadMeshHierarchyFromX(argv[2], D3DXMESH_MANAGED, device, &alloc, nullptr, &root, &controller))) {
      return 1;
    }
    // A high-water mark never falls, so this includes buffers that the loader has already freed.
    std::printf("%ld\n", PeakKib());
    D3DXFrameDestroy(root, &alloc);
    if (controller != nullptr) controller->Release();
  } else if (reader == "assimp") {
    const aiScene* scene = aiImportFile(argv[2], 0);
    if (scene == nullptr) return 1;
    std::printf("%ld\n", PeakKib());
    aiReleaseImport(scene);
  } else {
    // Any other word for the reader also ends up here and gives the baseline.
    std::printf("%ld\n", PeakKib());
  }
  if (device != nullptr) device->Release();
  d3d->Release();
  return 0;
}
