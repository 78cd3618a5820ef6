// .x loading, tokenizing and saving, side by side with Assimp (no post-processing)
// on every corpus file and on a large generated model (about 50 MB of text, with
// its binary and compressed forms, written to the build folder at run time); and
// the generated model opened through the program's own hierarchy builder.
#include <d3d9.h>
#include <d3dx9.h>

#include <assimp/cimport.h>
#include <assimp/scene.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "animated_model.h"
#include "atomic_file.h"
#include "xfile_document.h"
#include "xfile_model.h"

namespace {

using namespace ks::xfile;

// Times loading, parsing, inflating and saving of .x data, and measures the peak memory of a load.
// The first call of GetFiles builds the shared input once: seven corpus paths, then three paths of
// a generated model, whose bytes also stay in memory. The load and memory benchmarks take their
// argument as an index into those paths, while the parse, inflate and save benchmarks work on the
// copies in memory and so touch no disk in their loops. Loads that need a device share the one
// from ReferenceDevice. Memory is measured by a separate tool, started through a pipe.
const std::string kCorpus = KEYSHEAR_CORPUS_DIR;
const std::string kOut = std::string(KEYSHEAR_BINARY_DIR) + "/bench_xfile";

// A skinned, animated grid of 500 x 500 vertices with normals and texture coordinates.
XModel GeneratedModel() {
  XModel model;
  XFrame root;
  root.name = "Root";
  root.has_name = true;
  XFrame body;
  body.name = "Body";
  body.has_name = true;
  XMesh m;
  m.name = "Grid";
  m.has_name = true;
  const std::uint32_t n = 500;
  m.vertex_count = n * n;
  m.texcoords.resize(1);
  for (std::uint32_t y = 0; y < n; ++y) {
    for (std::uint32_t x = 0; x < n; ++x) {
      const float fx = static_cast<float>(x) * 0.173f, fy = static_cast<float>(y) * 0.211f;
      const float h = std::sin(fx) * std::cos(fy);
      m.positions.insert(m.positions.end(), {fx, h, fy});
      const float len = std::sqrt(1.0f + h * h);
      m.normals.insert(m.normals.end(), {-h / len, 1.0f / len, 0.25f / len});
      m.texcoords[0].insert(m.texcoords[0].end(), {static_cast<float>(x) / n, static_cast<float>(y) / n});
    }
  }
  for (std::uint32_t y = 0; y + 1 < n; ++y) {
    for (std::uint32_t x = 0; x + 1 < n; ++x) {
      const std::uint32_t a = y * n + x;
      // Two triangles per grid cell, sharing the edge from a + 1 to a + n: for a = 0 they are (0,
      // 500, 1) and (1, 500, 501). The loops stop one short of n, so the largest index is 249,999,
      // the last vertex.
      m.indices.insert(m.indices.end(), {a, a + n, a + 1, a + 1, a + n, a + n + 1});
      // One attribute per triangle, so two for the six indices above. The material changes every
      // 64 columns: x = 0 to 63 gives 0, 64 to 127 gives 1, and 128 starts again at 0.
      m.attributes.insert(m.attributes.end(), {(x / 64) % 2, (x / 64) % 2});
    }
  }
  // The attributes index this list and take the values 0 and 1, so it needs two entries.
  m.materials.resize(2);
  m.materials[0].has_texture = true;
  m.materials[0].texture = "grid.png";
  m.has_skin = true;
  // A vertex is listed by the bone of its own band and the next one at most. A face across the
  // border of bands 0 and 1 touches bones 0, 1 and 2, which stays within the limit of four per
  // face.
  m.max_weights_per_vertex = 2;
  m.max_weights_per_face = 4;
  for (int b = 0; b < 4; ++b) {
    XBone bone;
    bone.name = "Bone" + std::to_string(b);
    bone.offset = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (std::uint32_t v = 0; v < m.vertex_count; ++v) {
      // Splits the columns into four bands of 125. Multiplying before dividing matters, since the
      // integer division would otherwise give 0 everywhere. Column 130 gives 520 / 500 = 1, so
      // bone 1 takes the vertex with 0.75 and bone 2 with 0.25.
      const std::uint32_t band = (v % n) * 4 / n;
      if (band == static_cast<std::uint32_t>(b) || band + 1 == static_cast<std::uint32_t>(b)) {
        bone.vertices.push_back(v);
        bone.weights.push_back(band == static_cast<std::uint32_t>(b) ? 0.75f : 0.25f);
      }
    }
    m.bones.push_back(std::move(bone));
  }
  m.duplicates.resize(m.vertex_count);
  // The identity mapping: each vertex stands for itself, so the original count equals the vertex
  // count.
  for (std::uint32_t v = 0; v < m.vertex_count; ++v) m.duplicates[v] = v;
  m.original_vertex_count = m.vertex_count;
  body.meshes.push_back(std::move(m));
  root.children.push_back(std::move(body));
  for (int b = 0; b < 4; ++b) {
    XFrame bone;
    // Skin bones, frames and animations are tied together by name, so this spelling must match the
    // one used for XBone and for XAnimation::frame.
    bone.name = "Bone" + std::to_string(b);
    bone.has_name = true;
    root.children.push_back(bone);
  }
  model.frames.push_back(std::move(root));
  XAnimationSet set;
  set.name = "Wave";
  set.has_name = true;
  set.ticks_per_second = 30;
  for (int b = 0; b < 4; ++b) {
    XAnimation a;
    a.frame = "Bone" + std::to_string(b);
    for (int k = 0; k < 300; ++k) {
      const float t = static_cast<float>(k), angle = 0.01f * static_cast<float>(k);
      // A turn about the x axis with w first, the order .x files use, so key 0 is the identity {1,
      // 0, 0, 0}. The quaternion holds half the angle: the last key, at 2.99, turns by 5.98
      // radians.
      a.rotations.push_back({t, {std::cos(angle), std::sin(angle), 0, 0}});
      a.translations.push_back({t, {0, static_cast<float>(b), 0.1f * t}});
      a.scales.push_back({t, {1, 1, 1}});
    }
    set.animations.push_back(std::move(a));
  }
  model.sets.push_back(std::move(set));
  return model;
}

// The order of paths is part of the contract, because benchmark arguments are indices into it.
struct Files {
  std::vector<std::string> paths;
  std::string text, binary, compressed;  // the generated forms in memory
  Document textDoc;
};

const Files& GetFiles() {
  // Runs once, on first use. The benchmarks call GetFiles before their timed loops, so generating
  // and writing the model is not measured.
  static Files files = [] {
    Files f;
    // These take indices 0 to 6 and the generated text, binary and compressed files 7 to 9. Adding
    // or removing a name shifts the latter, and then Files10 and the DenseRange(7, 9) below must
    // change too.
    for (const char* name : {"test_cube_text.x", "test_cube_binary.x", "test_cube_compressed.x",
                             "kwxport_test_cubewithvcolors.x", "anim_test.x", "Testwuson.X", "fromtruespace_bin32.x"}) {
      f.paths.push_back(kCorpus + "/x/" + name);
    }
    std::filesystem::create_directories(kOut);
    Document doc;
    Error error;
    ModelToDocument(GeneratedModel(), doc, error);
    const struct {
      WriteFormat format;
      const char* name;
    } forms[] = {{WriteFormat::Text, "generated_text.x"}, {WriteFormat::Binary, "generated_binary.x"},
                 {WriteFormat::Compressed, "generated_compressed.x"}};
    for (const auto& form : forms) {
      std::string bytes;
      WriteDocument(doc, form.format, bytes, error);
      // The loaders and the peak memory tool take a path, so the forms are needed on disk as well
      // as in memory.
      WriteFileAtomically(kOut + "/" + form.name, bytes, error);
      f.paths.push_back(kOut + "/" + form.name);
      if (form.format == WriteFormat::Text) f.text = bytes;
      if (form.format == WriteFormat::Binary) f.binary = bytes;
      if (form.format == WriteFormat::Compressed) f.compressed = bytes;
    }
    ParseDocument(f.text, "generated", f.textDoc, error);
    return f;
  }();
  return files;
}

// The smallest allocator that keeps what the loader hands over.
class Allocator : public ID3DXAllocateHierarchy {
 public:
  HRESULT CreateFrame(LPCSTR name, LPD3DXFRAME* out) override {
    // The braces zero the struct, so the name and the links to children, siblings and meshes start
    // out null.
    auto* f = new D3DXFRAME{};
    // Copied with strdup, so DestroyFrame must release it with free and not delete. An unnamed
    // frame keeps null, which free accepts.
    if (name != nullptr) f->Name = strdup(name);
    *out = f;
    return S_OK;
  }
  HRESULT CreateMeshContainer(LPCSTR name, const D3DXMESHDATA* data, const D3DXMATERIAL*, const D3DXEFFECTINSTANCE*,
                              DWORD, const DWORD*, LPD3DXSKININFO skin, LPD3DXMESHCONTAINER* out) override {
    auto* c = new D3DXMESHCONTAINER{};
    c->MeshData = *data;
    // The container holds its own references to the mesh and the skin, which DestroyMeshContainer
    // gives back. Without them both could be gone once the loader drops its own.
    c->MeshData.pMesh->AddRef();
    c->pSkinInfo = skin;
    if (skin != nullptr) skin->AddRef();
    *out = c;
    return S_OK;
  }
  // Frees this one frame only; D3DXFrameDestroy walks the tree and calls in here for each frame.
  HRESULT DestroyFrame(LPD3DXFRAME f) override {
    std::free(f->Name);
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

// Created on first use and kept for the rest of the process, so device creation is not repeated
// per load. The back buffer is tiny because nothing is drawn.
IDirect3DDevice9* ReferenceDevice() {
  static IDirect3DDevice9* device = [] {
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS p{};
    p.BackBufferWidth = 16;
    p.BackBufferHeight = 16;
    p.BackBufferFormat = D3DFMT_X8R8G8B8;
    p.BackBufferCount = 1;
    p.SwapEffect = D3DSWAPEFFECT_DISCARD;
    p.Windowed = TRUE;
    IDirect3DDevice9* dev = nullptr;
    d3d->CreateDevice(0, D3DDEVTYPE_REF, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &p, &dev);
    return dev;
  }();
  return device;
}

std::string Label(const std::string& path) { return std::filesystem::path(path).filename().string(); }

void BM_LoadKeyshear(benchmark::State& state) {
  const std::string& path = GetFiles().paths[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(Label(path));
  Allocator alloc;
  // The size on disk, so the rate for a compressed file counts compressed bytes.
  const auto size = std::filesystem::file_size(path);
  for (auto _ : state) {
    LPD3DXFRAME root = nullptr;
    LPD3DXANIMATIONCONTROLLER controller = nullptr;
    if (FAILED(D3DXLoadMeshHierarchyFromX(path.c_str(), D3DXMESH_MANAGED, ReferenceDevice(), &alloc, nullptr, &root,
                                          &controller))) {
      state.SkipWithError(ks::d3dx9::GetLastLoadError());
      break;
    }
    // Freeing the result is part of the timed work, as aiReleaseImport is in BM_LoadAssimp, which
    // keeps the two comparable.
    D3DXFrameDestroy(root, &alloc);
    // The controller can stay null, as for a file without animation.
    if (controller != nullptr) controller->Release();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void BM_LoadAssimp(benchmark::State& state) {
  const std::string& path = GetFiles().paths[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(Label(path));
  const auto size = std::filesystem::file_size(path);
  for (auto _ : state) {
    const aiScene* scene = aiImportFile(path.c_str(), 0);
    if (scene == nullptr) {
      state.SkipWithError(aiGetErrorString());
      break;
    }
    aiReleaseImport(scene);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// One run for each entry of GetFiles().paths. The bound must not exceed the size of that list,
// which is indexed unchecked.
void Files10(benchmark::internal::Benchmark* b) {
  for (int i = 0; i < 10; ++i) b->Arg(i);
  b->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_LoadKeyshear)->Apply(Files10);
BENCHMARK(BM_LoadAssimp)->Apply(Files10);

// The generated model opened as both programs open it: through AnimatedModel, whose
// hierarchy builder gives the mesh its normals, welds and optimises it, and converts
// its skin for the device.
void BM_OpenAsTheProgramsDo(benchmark::State& state) {
  const std::string& path = GetFiles().paths[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(Label(path));
  const auto size = std::filesystem::file_size(path);
  AnimatedModel model;
  for (auto _ : state) {
    if (FAILED(model.Load(path.c_str(), D3DXMESH_MANAGED, ReferenceDevice(), false))) {
      state.SkipWithError(ks::d3dx9::GetLastLoadError());
      break;
    }
    // The same model object serves all iterations, so it is emptied before the next Load.
    model.Unload();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_OpenAsTheProgramsDo)->DenseRange(7, 9)->Unit(benchmark::kMillisecond);

// Reading the token streams into the document model, the large generated file.
void BM_ParseText(benchmark::State& state) {
  const std::string& bytes = GetFiles().text;
  for (auto _ : state) {
    // A new document per iteration, so its destruction is timed along with the parse.
    Document doc;
    Error error;
    benchmark::DoNotOptimize(ParseDocument(bytes, "text", doc, error));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ParseText)->Unit(benchmark::kMillisecond);

void BM_ParseBinary(benchmark::State& state) {
  const std::string& bytes = GetFiles().binary;
  for (auto _ : state) {
    Document doc;
    Error error;
    benchmark::DoNotOptimize(ParseDocument(bytes, "binary", doc, error));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ParseBinary)->Unit(benchmark::kMillisecond);

// The compressed form: inflating its blocks, then reading the binary body.
void BM_ParseCompressed(benchmark::State& state) {
  const std::string& bytes = GetFiles().compressed;
  for (auto _ : state) {
    Document doc;
    Error error;
    benchmark::DoNotOptimize(ParseDocument(bytes, "compressed", doc, error));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ParseCompressed)->Unit(benchmark::kMillisecond);

// Inflating the compressed form's blocks alone.
void BM_InflateCompressed(benchmark::State& state) {
  // Skips the 16-byte .x header (magic, version, format and float size). The view copies nothing
  // and stays valid because the string belongs to the static Files object.
  const std::string_view body = std::string_view(GetFiles().compressed).substr(16);
  std::string out;
  for (auto _ : state) {
    Error error;
    benchmark::DoNotOptimize(InflateBlocks(body, out, error));
  }
  // Counts inflated bytes, unlike BM_ParseCompressed, which counts compressed ones, so the two
  // rates can't be compared directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_InflateCompressed)->Unit(benchmark::kMillisecond);

void BM_SaveText(benchmark::State& state) {
  const Document& doc = GetFiles().textDoc;
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out;
    Error error;
    WriteDocument(doc, WriteFormat::Text, out, error);
    bytes = out.size();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_SaveText)->Unit(benchmark::kMillisecond);

// Peak memory of one load in a fresh process (xfile_peak_memory), above the
// process's own baseline, for Keyshear and for Assimp.
double PeakKib(const std::string& reader, const std::string& path) {
  const std::string command = std::string(KEYSHEAR_PEAK_TOOL) + " " + reader + " '" + path + "'";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  double kib = -1;
  if (std::fscanf(pipe, "%lf", &kib) != 1) kib = -1;
  pclose(pipe);
  return kib;
}

void BM_PeakMemory(benchmark::State& state) {
  const std::string& path = GetFiles().paths[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(Label(path));
  double keyshear = 0, assimp = 0;
  for (auto _ : state) {
    // The reader "none" gives the baseline that is taken off both results: a reading of 52,768 KiB
    // over a base of 20,000 leaves 32,768, reported as 32 MiB.
    const double base = PeakKib("none", path);
    keyshear = PeakKib("keyshear", path) - base;
    assimp = PeakKib("assimp", path) - base;
  }
  state.counters["keyshear_MiB"] = keyshear / 1024;
  state.counters["assimp_MiB"] = assimp / 1024;
  // Below 1 means Keyshear needed less memory. The test avoids dividing by zero.
  state.counters["ratio"] = assimp > 0 ? keyshear / assimp : 0;
}
// One iteration is enough, as the counters are the result rather than the time, and each iteration
// starts three processes.
BENCHMARK(BM_PeakMemory)->Apply(Files10)->Iterations(1);

}  // namespace
