// .x to .glb, and .glb read into the model, in-process, beside Assimp doing the same
// jobs (aiImportFile then aiExportScene to "glb2"; aiImportFile of the .glb) on the
// same files: the animated corpus models and the default model. Each pair runs in
// the same process, so their ratio holds on a busy machine too.
#include <assimp/cexport.h>
#include <assimp/cimport.h>
#include <assimp/scene.h>
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "gltf_model.h"
#include "xfile_model.h"

namespace {

using namespace ks::xfile;

const std::string kOut = std::filesystem::temp_directory_path().string() + "/keyshear-gltf-bench";

struct Source {
  std::string x;    // the .x file
  std::string glb;  // Keyshear's export of it
};

const std::vector<Source>& Sources() {
  static const std::vector<Source> sources = [] {
    std::vector<Source> list;
    std::filesystem::create_directories(kOut);
    for (const std::string& x : {std::string(KEYSHEAR_CORPUS_DIR) + "/x/anim_test.x",
                                 std::string(KEYSHEAR_CORPUS_DIR) + "/x/Testwuson.X",
                                 std::string(KEYSHEAR_BINARY_DIR) + "/app/Data/Korvath.x"}) {
      Source s{x, kOut + "/" + std::filesystem::path(x).stem().string() + ".glb"};
      std::string bytes;
      XModel model;
      Error error;
      ks::gltf::WriteResult result;
      if (ReadFileBytes(x, bytes, error) && LoadModelFromMemory(bytes, x, model, error)) {
        ks::gltf::WriteModel(model, s.glb, ks::gltf::Container::Glb, s.x.substr(0, s.x.rfind('/') + 1), {}, result,
                             error);
      }
      list.push_back(s);
    }
    return list;
  }();
  return sources;
}

const Source& SourceOf(benchmark::State& state) {
  const Source& s = Sources()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(std::filesystem::path(s.x).filename().string());
  return s;
}

// The file is written as Assimp's exporter writes it, without the sync to disk of
// the programs' saves, which would measure the disk instead.
void BM_XToGlbKeyshear(benchmark::State& state) {
  const Source& s = SourceOf(state);
  const std::string out = kOut + "/keyshear_out.glb";
  const std::string folder = s.x.substr(0, s.x.rfind('/') + 1);
  for (auto _ : state) {
    std::string bytes, glb;
    XModel model;
    Error error;
    ks::gltf::WriteResult result;
    if (!ReadFileBytes(s.x, bytes, error) || !LoadModelFromMemory(bytes, s.x, model, error) ||
        !ks::gltf::ModelToGlb(model, folder, {}, glb, result, error)) {
      state.SkipWithError(error.message.c_str());
      break;
    }
    std::ofstream(out, std::ios::binary).write(glb.data(), static_cast<std::streamsize>(glb.size()));
  }
}

void BM_XToGlbAssimp(benchmark::State& state) {
  const Source& s = SourceOf(state);
  const std::string out = kOut + "/assimp_out.glb";
  for (auto _ : state) {
    const aiScene* scene = aiImportFile(s.x.c_str(), 0);
    if (scene == nullptr) {
      state.SkipWithError(aiGetErrorString());
      break;
    }
    const aiReturn exported = aiExportScene(scene, "glb2", out.c_str(), 0);
    aiReleaseImport(scene);
    if (exported != aiReturn_SUCCESS) {
      state.SkipWithError(aiGetErrorString());
      break;
    }
  }
}

void BM_ReadGlbKeyshear(benchmark::State& state) {
  const Source& s = SourceOf(state);
  for (auto _ : state) {
    XModel model;
    std::vector<ks::gltf::EmbeddedImage> images;
    Error error;
    if (!ks::gltf::ReadModel(s.glb, model, images, error)) {
      state.SkipWithError(error.message.c_str());
      break;
    }
    benchmark::DoNotOptimize(model.frames.data());
  }
}

void BM_ReadGlbAssimp(benchmark::State& state) {
  const Source& s = SourceOf(state);
  for (auto _ : state) {
    const aiScene* scene = aiImportFile(s.glb.c_str(), 0);
    if (scene == nullptr) {
      state.SkipWithError(aiGetErrorString());
      break;
    }
    aiReleaseImport(scene);
  }
}

void EachSource(benchmark::internal::Benchmark* b) {
  for (int i = 0; i < 3; ++i) b->Arg(i);
  b->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_XToGlbKeyshear)->Apply(EachSource);
// Assimp 5.2.5 crashes exporting anim_test.x (source 0) to glb2.
BENCHMARK(BM_XToGlbAssimp)->DenseRange(1, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadGlbKeyshear)->Apply(EachSource);
BENCHMARK(BM_ReadGlbAssimp)->Apply(EachSource);
