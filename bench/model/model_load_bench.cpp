// Loading the largest corpus model through AnimatedModel (normals, welding,
// vertex-cache optimisation, skin conversion, bone connection, controller
// enlargement) against the D3DX loader alone with an allocator that only keeps
// what it is given. Both on the software device, without textures.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <string>

#include <d3d9.h>
#include <d3dx9.h>

#include "animated_model.h"

namespace {

// Times loading of the largest .x file in the corpus folder, as a whole and step by step.
// BM_LoaderAlone and BM_AnimatedModelLoad take the same file through load and destruction, so
// their difference is what AnimatedModel adds. BuilderSteps loads the model in SetUp, finds its
// first skinned container and lets its benchmarks repeat single steps on blended copies of that
// mesh. An empty path from this search means that no file matched, and the two loading benchmarks
// then skip.
std::string LargestCorpusModel() {
  std::string best;
  std::uintmax_t bestSize = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(KEYSHEAR_CORPUS_DIR) + "/x")) {
    const std::string extension = entry.path().extension().string();
    if (extension != ".x" && extension != ".X") continue;
    // Strictly larger, so the first of several equal files is kept, and a file of zero bytes is
    // never chosen.
    if (entry.file_size() > bestSize) {
      bestSize = entry.file_size();
      best = entry.path().string();
    }
  }
  return best;
}

// Returns null when either Direct3D or the device cannot be made. The caller owns the one
// reference and releases it.
IDirect3DDevice9* MakeSoftwareDevice() {
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  if (d3d == nullptr) return nullptr;
  D3DPRESENT_PARAMETERS parameters = {};
  parameters.BackBufferWidth = 64;
  parameters.BackBufferHeight = 64;
  parameters.BackBufferFormat = D3DFMT_X8R8G8B8;
  parameters.BackBufferCount = 1;
  parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
  parameters.Windowed = TRUE;
  // Stays null if CreateDevice fails, which is how the failure reaches the caller.
  IDirect3DDevice9* device = nullptr;
  d3d->CreateDevice(0, D3DDEVTYPE_REF, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &parameters, &device);
  // The device holds its own reference to the Direct3D object, so this one can go.
  d3d->Release();
  return device;
}

// Keeps frames and containers as the loader gives them: names copied, mesh and skin
// referenced, nothing converted.
class KeepingAllocator final : public ID3DXAllocateHierarchy {
 public:
  HRESULT CreateFrame(LPCSTR name, LPD3DXFRAME* out) override {
    // The braces zero the sibling, child and container pointers, so a frame that the loader does
    // not link further ends its chains properly.
    auto* frame = new D3DXFRAME{};
    frame->Name = Copy(name);
    // A zeroed matrix would collapse whatever hangs below the frame, so a frame given no other
    // transform starts from identity.
    D3DXMatrixIdentity(&frame->TransformationMatrix);
    *out = frame;
    return S_OK;
  }
  // Materials, effects and adjacency are dropped. The container takes its own references to the
  // mesh and the skin, which DestroyMeshContainer gives back.
  HRESULT CreateMeshContainer(LPCSTR name, const D3DXMESHDATA* data, const D3DXMATERIAL*, const D3DXEFFECTINSTANCE*,
                              DWORD, const DWORD*, LPD3DXSKININFO skin, LPD3DXMESHCONTAINER* out) override {
    auto* container = new D3DXMESHCONTAINER{};
    container->Name = Copy(name);
    container->MeshData = *data;
    // The assignment above copies a bare pointer and does not count it; without this the Release
    // on destruction would be one too many.
    container->MeshData.pMesh->AddRef();
    container->pSkinInfo = skin;
    if (skin != nullptr) skin->AddRef();
    *out = container;
    return S_OK;
  }
  HRESULT DestroyFrame(LPD3DXFRAME frame) override {
    if (frame == nullptr) return S_OK;
    // Matches the new char[] in Copy; deleting a null name does nothing.
    delete[] frame->Name;
    delete frame;
    return S_OK;
  }
  HRESULT DestroyMeshContainer(LPD3DXMESHCONTAINER container) override {
    if (container == nullptr) return S_OK;
    // Lets a container that never got a mesh be destroyed as well.
    if (container->MeshData.pMesh != nullptr) container->MeshData.pMesh->Release();
    if (container->pSkinInfo != nullptr) container->pSkinInfo->Release();
    delete[] container->Name;
    delete container;
    return S_OK;
  }

 private:
  // A null name stays null. The extra byte is for the terminator, so "Bone" takes 5 bytes.
  static char* Copy(const char* name) {
    if (name == nullptr) return nullptr;
    char* copy = new char[std::strlen(name) + 1];
    std::strcpy(copy, name);
    return copy;
  }
};

// The timed part is the load and the destruction of what it made, in step with Load and Unload in
// BM_AnimatedModelLoad.
void BM_LoaderAlone(benchmark::State& state) {
  const std::string path = LargestCorpusModel();
  IDirect3DDevice9* device = MakeSoftwareDevice();
  if (device == nullptr || path.empty()) {
    state.SkipWithError("no software device or no corpus");
    return;
  }
  KeepingAllocator allocator;
  for (auto _ : state) {
    D3DXFRAME* root = nullptr;
    ID3DXAnimationController* controller = nullptr;
    if (FAILED(D3DXLoadMeshHierarchyFromX(path.c_str(), D3DXMESH_MANAGED, device, &allocator, nullptr, &root,
                                          &controller))) {
      state.SkipWithError("load failed");
      break;
    }
    // Frames and containers must go back through the allocator that made them, since it knows how
    // names and references were taken.
    D3DXFrameDestroy(root, &allocator);
    // The controller is not part of the frame hierarchy and is released separately; it may be null
    // for a file without animation.
    if (controller != nullptr) controller->Release();
  }
  state.SetLabel(std::filesystem::path(path).filename().string());
  device->Release();
}
BENCHMARK(BM_LoaderAlone)->Unit(benchmark::kMillisecond);

void BM_AnimatedModelLoad(benchmark::State& state) {
  const std::string path = LargestCorpusModel();
  IDirect3DDevice9* device = MakeSoftwareDevice();
  if (device == nullptr || path.empty()) {
    state.SkipWithError("no software device or no corpus");
    return;
  }
  AnimatedModel model;
  for (auto _ : state) {
    if (FAILED(model.Load(path.c_str(), D3DXMESH_MANAGED, device, false))) {
      state.SkipWithError("load failed");
      break;
    }
    // Unloading is timed too, as the counterpart of D3DXFrameDestroy in BM_LoaderAlone.
    model.Unload();
  }
  state.SetLabel(std::filesystem::path(path).filename().string());
  device->Release();
}
BENCHMARK(BM_AnimatedModelLoad)->Unit(benchmark::kMillisecond);

// The steps the builder runs on the largest model's skinned mesh, one at a time, so
// that the share of each in BM_AnimatedModelLoad can be read off.
class BuilderSteps : public benchmark::Fixture {
 public:
  // Failure is not reported here: container_ stays null, and the benchmarks test for that and
  // skip.
  void SetUp(const benchmark::State&) override {
    device_ = MakeSoftwareDevice();
    // The order of the test matters: without a device the load is not tried at all.
    if (device_ == nullptr || model_.Load(LargestCorpusModel().c_str(), D3DXMESH_MANAGED, device_, false) < 0) return;
    FindSkinned(model_.Root);
  }
  // The model is unloaded while the device reference is still held.
  void TearDown(const benchmark::State&) override {
    model_.Unload();
    if (device_ != nullptr) device_->Release();
    device_ = nullptr;
    // It pointed into the unloaded model. FindSkinned searches only while this is null, so a stale
    // value would survive the next SetUp.
    container_ = nullptr;
  }

 protected:
  // Walks siblings in the loop and children by recursion, depth first, and stops at the first
  // container with a skin. The cast relies on the containers having been made as
  // ModelMeshContainer during AnimatedModel's load.
  void FindSkinned(D3DXFRAME* frame) {
    for (; frame != nullptr && container_ == nullptr; frame = frame->pFrameSibling) {
      for (D3DXMESHCONTAINER* c = frame->pMeshContainer; c != nullptr; c = c->pNextMeshContainer) {
        if (c->pSkinInfo != nullptr && container_ == nullptr) container_ = static_cast<ModelMeshContainer*>(c);
      }
      FindSkinned(frame->pFrameFirstChild);
    }
  }
  // A fresh indexed-blended copy of the skinned mesh, as the builder makes it.
  ID3DXMesh* Blended() {
    ID3DXMesh* blended = nullptr;
    DWORD influences = 0, combinations = 0;
    ID3DXBuffer* table = nullptr;
    container_->pSkinInfo->ConvertToIndexedBlendedMesh(container_->MeshData.pMesh,
                                                       D3DXMESHOPT_VERTEXCACHE | D3DXMESH_MANAGED,
                                                       container_->PaletteSize, nullptr, nullptr, nullptr, nullptr,
                                                       &influences, &combinations, &table, &blended);
    // The bone combination table is not used here; the caller owns the mesh that is returned.
    if (table != nullptr) table->Release();
    return blended;
  }

  IDirect3DDevice9* device_ = nullptr;
  AnimatedModel model_;
  // Borrowed from model_, not owned; null means that there is nothing to measure.
  ModelMeshContainer* container_ = nullptr;
};

// Stricter than the benchmarks below: it also asks that the model was set up for indexed skinning,
// the form that this conversion produces.
BENCHMARK_F(BuilderSteps, ConvertToIndexedBlendedMesh)(benchmark::State& state) {
  if (container_ == nullptr || container_->SkinningMethod != SkinningIndexed) {
    state.SkipWithError("no indexed skinned mesh");
    return;
  }
  // The release of the converted mesh is part of the time.
  for (auto _ : state) Blended()->Release();
}

BENCHMARK_F(BuilderSteps, GenerateAdjacency)(benchmark::State& state) {
  if (container_ == nullptr) return state.SkipWithError("no skinned mesh");
  StaticMesh mesh;
  ID3DXMesh* blended = Blended();
  mesh.Attach(blended, nullptr, false);
  // The local reference is given up at once, so the code relies on the StaticMesh holding its own.
  blended->Release();
  // Two epsilons in turn, so that every call pairs the edges afresh rather than
  // being answered from the mesh's last answer.
  const float epsilons[2] = {0.001f, 0.0011f};
  size_t turn = 0;
  // Finding adjacency does not alter the mesh, so a single copy made before the loop is enough.
  for (auto _ : state) mesh.GenerateAdjacency(epsilons[turn++ & 1]);
}

BENCHMARK_F(BuilderSteps, WeldVertices)(benchmark::State& state) {
  if (container_ == nullptr) return state.SkipWithError("no skinned mesh");
  for (auto _ : state) {
    state.PauseTiming();
    StaticMesh mesh;
    // Welding changes the mesh, so each iteration gets its own copy, made with the clock stopped.
    ID3DXMesh* blended = Blended();
    mesh.Attach(blended, nullptr, false);
    blended->Release();
    // Done before the clock resumes, so that this first adjacency is not counted with the weld.
    mesh.GenerateAdjacency(0.001f);
    state.ResumeTiming();
    mesh.WeldVertices(0, nullptr);  // the weld and the adjacency after it
  }
}

BENCHMARK_F(BuilderSteps, OptimizeVertexCache)(benchmark::State& state) {
  if (container_ == nullptr) return state.SkipWithError("no skinned mesh");
  for (auto _ : state) {
    state.PauseTiming();
    StaticMesh mesh;
    // Optimising reorders the mesh, so a used copy would give the next iteration an easier input.
    ID3DXMesh* blended = Blended();
    mesh.Attach(blended, nullptr, false);
    blended->Release();
    mesh.GenerateAdjacency(0.001f);
    state.ResumeTiming();
    mesh.Optimize(D3DXMESHOPT_VERTEXCACHE, nullptr, nullptr);  // and the adjacency after it
  }
}

}  // namespace
