// D3DXLoadMeshHierarchyFromX and D3DXSaveMeshHierarchyToFile: the model of an
// .x file turned into frames, meshes, skins and an animation controller through
// the public D3DX calls, and back.
#include <d3dx9.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "adjacency.h"
#include "atomic_file.h"
#include "xfile_hierarchy.h"
#include "xfile_model.h"

namespace ks::d3dx9 {
namespace {
// One message per thread, so loads running on different threads cannot overwrite each other's
// text. Fail sets it, and the entry points that take a file name clear it before doing any work.
thread_local std::string lastError;
}

// The pointer goes into this thread's string, so it holds only until the next call that clears or
// replaces the message on the same thread. Copy the text to keep it longer.
const char* GetLastLoadError() { return lastError.c_str(); }

}  // namespace ks::d3dx9

namespace {

using namespace ks::xfile;

// Notes the message and turns the fault of the file layer into an HRESULT, so a caller can write
// "return Fail(error)" in one step.
HRESULT Fail(const Error& error) {
  ks::d3dx9::lastError = error.message;
  return FaultToHresult(error.fault);
}

// The message is taken by value, so an argument that is itself built from lastError is finished
// before lastError is overwritten. The save path relies on this when it puts the file name in
// front.
HRESULT Fail(HRESULT hr, std::string message) {
  ks::d3dx9::lastError = std::move(message);
  return hr;
}

// Why a mesh call failed with `hr`: the reason the mesh library noted (the limit
// passed), or what the code itself says.
std::string Why(HRESULT hr) {
  // The noted reason wins over the code because it is more specific. It has to belong to the call
  // that just failed, which is why Mesh clears it before creating a mesh and again before calling
  // the hierarchy builder.
  const char* noted = ks::d3dx9::GetLastMeshError(hr);
  if (*noted != '\0') return noted;
  switch (hr) {
    case E_OUTOFMEMORY: return "out of memory";
    case D3DERR_OUTOFVIDEOMEMORY: return "out of video memory";
    case D3DERR_INVALIDCALL: return "D3DERR_INVALIDCALL";
    case E_FAIL: return "E_FAIL";
    default: break;
  }
  // Codes not named above are printed in hex, always eight digits: 0x80004001 becomes "error
  // 0x80004001", 16 characters and a terminator, well inside the buffer.
  char code[32];
  std::snprintf(code, sizeof code, "error 0x%08X", static_cast<unsigned>(hr));
  return code;
}

// Paths may come with Windows separators; use them as given when they name a
// file, and with '/' otherwise.
std::string NativePath(const char* path, bool forWriting) {
  std::string given(path);
  if (given.find('\\') == std::string::npos) return given;
  std::error_code ec;
  if (!forWriting && std::filesystem::exists(given, ec)) return given;
  std::string slashed = given;
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  // When neither spelling exists for reading, the path goes back as given, so the error that
  // follows names what the caller asked for.
  if (!forWriting) return std::filesystem::exists(slashed, ec) ? slashed : given;
  const std::filesystem::path parent = std::filesystem::path(given).parent_path();
  if (parent.empty() || std::filesystem::is_directory(parent, ec)) return given;
  return slashed;
}

// Deleter that gives back one COM reference. A Ref therefore owns exactly one reference, and
// release() passes that reference on without changing the count.
template <class T>
struct Releaser {
  void operator()(T* p) const {
    if (p != nullptr) p->Release();
  }
};
template <class T>
using Ref = std::unique_ptr<T, Releaser<T>>;

// Builds the vertex format from the arrays that are present. Fill writes the parts in the order
// this format implies: position, normal, colour, coordinates. With normals, colours and two
// coordinate sets they start at bytes 0, 12, 24, 28 and 36 of a 44-byte vertex. A change here
// needs the same change in Fill.
DWORD MeshFvf(const XMesh& m) {
  DWORD fvf = D3DFVF_XYZ;
  if (!m.normals.empty()) fvf |= D3DFVF_NORMAL;
  if (!m.colors.empty()) fvf |= D3DFVF_DIFFUSE;
  // The count is capped at 8, the most a vertex format can name, and Fill stops at the same
  // number. The size bits of each set stay zero, which means two floats per set.
  fvf |= static_cast<DWORD>(std::min<std::size_t>(m.texcoords.size(), 8)) << D3DFVF_TEXCOUNT_SHIFT;
  return fvf;
}

// The adjacency of one mesh, as the mesh's own GenerateAdjacency(0) gives it: faces
// are neighbours across an edge whose corners sit at the same positions. For a mesh
// of kParallelAdjacencyFaces or more it is worked out on a thread of its own (and
// split over more) while the calling thread creates and fills the D3DX mesh; it
// only reads the model's mesh, which nothing changes before Take returns.
class AdjacencyTask {
 public:
  // The thread starts in the body, not in the initialiser list, because Run writes adjacency_ and
  // failure_, which are declared after thread_ and would not be constructed yet.
  explicit AdjacencyTask(const XMesh& mesh) : mesh_(mesh) {
    if (mesh.indices.size() / 3 < ks::d3dx9::kParallelAdjacencyFaces) return;
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      // Worked out by Take on the calling thread instead.
    }
  }
  // The thread holds a pointer to this object, so the object must stay where it is.
  AdjacencyTask(const AdjacencyTask&) = delete;
  AdjacencyTask& operator=(const AdjacencyTask&) = delete;
  // Mesh has several error returns between starting the task and calling Take. Joining here covers
  // them: destroying a joinable std::thread would end the process, and the thread still reads the
  // model's mesh.
  ~AdjacencyTask() {
    if (thread_.joinable()) thread_.join();
  }

  // Waits for the adjacency.
  void Take(BulkVector<DWORD>& adjacency) {
    // The join also makes the thread's writes to adjacency_ and failure_ visible here, so neither
    // needs a lock. No thread means the mesh was small or the thread could not be started; the
    // work is then done now. Call this once, as the result is moved out.
    if (thread_.joinable()) {
      thread_.join();
    } else {
      Run();
    }
    if (failure_) std::rethrow_exception(failure_);
    adjacency = std::move(adjacency_);
  }

 private:
  // Runs on the worker or on the calling thread. An exception leaving a thread function would
  // terminate the process, so every one is kept in failure_ for Take to rethrow. The result has
  // three entries per face, one for each edge.
  void Run() {
    try {
      const std::size_t faces = mesh_.indices.size() / 3;
      adjacency_.resize(faces * 3);
      ks::d3dx9::FaceAdjacency(mesh_.positions.data(), mesh_.vertex_count, mesh_.indices.data(), faces, 0.0f,
                               ks::d3dx9::AdjacencyPartsFor(faces), adjacency_.data());
    } catch (...) {
      failure_ = std::current_exception();  // rethrown on the calling thread
    }
  }

  const XMesh& mesh_;
  std::thread thread_;
  BulkVector<DWORD> adjacency_;
  std::exception_ptr failure_;
};

// n values, cleared: in place for the few materials a mesh usually has, from
// the heap beyond that.
template <class T, std::size_t kInPlace>
class SmallArray {
 public:
  // The heap is used only when n is larger than kInPlace: with room for four, 4 values stay in
  // place and 5 go to the heap. Both stores start value-initialised, so a D3DX struct has null
  // pointers and zero counts until it is filled.
  explicit SmallArray(std::size_t n) : size_(n) {
    if (n > kInPlace) heap_.resize(n);
  }
  // Worked out at each call rather than stored, so no member points into the object itself.
  T* data() { return size_ > kInPlace ? heap_.data() : in_place_; }
  T& operator[](std::size_t i) { return data()[i]; }

 private:
  T in_place_[kInPlace]{};
  std::vector<T> heap_;
  std::size_t size_;
};

constexpr std::size_t kMaterialsInPlace = 4;

// Effect instances of one mesh, with the storage their pointers point into.
// Only meshes whose materials have effects fill defaults and bytes.
struct EffectTable {
  // There is one instance per material even when no material has an effect, because the builder is
  // handed an array as long as the material array. The unused ones stay zero.
  explicit EffectTable(std::size_t materials) : instances(materials) {}
  SmallArray<D3DXEFFECTINSTANCE, kMaterialsInPlace> instances;
  std::vector<std::vector<D3DXEFFECTDEFAULT>> defaults;
  std::vector<std::vector<char>> bytes;
};

// Walks the model's frames and has the caller's ALLOCATEHIERARCHY object create each frame and
// mesh container, linking them as it goes. Frames handles a list of siblings, Frame one node, and
// Frame calls Frames again for the children. Whatever was created before a failure stays linked
// under the first frame, so the caller can destroy it all from there.
class HierarchyLoader {
 public:
  HierarchyLoader(DWORD options, LPDIRECT3DDEVICE9 device, LPD3DXALLOCATEHIERARCHY alloc)
      : options_(options), device_(device), alloc_(alloc) {
    named.reserve(8);  // room for the frames of a small file at once
  }

  // Each mesh's arrays are released once its D3DX mesh holds the data, to keep
  // the peak memory of a load low.
  HRESULT Frames(std::vector<XFrame>& frames, LPD3DXFRAME& first) {
    first = nullptr;
    LPD3DXFRAME last = nullptr;
    for (XFrame& f : frames) {
      LPD3DXFRAME frame = nullptr;
      HRESULT hr = Frame(f, frame);
      // A frame is linked before its result is looked at. Frame can fail after the frame exists,
      // for example on its second mesh, and an unlinked frame would not be reached by
      // DestroyFrames.
      if (frame != nullptr) {
        (last == nullptr ? first : last->pFrameSibling) = frame;
        last = frame;
      }
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }

  // The named frames in the order they were created, parents before children. BuildController
  // registers them as animation outputs. The pointers are not owned.
  std::vector<LPD3DXFRAME> named;

 private:
  // Sets out as soon as the builder has returned a frame, even if a mesh or a child fails later,
  // so that the caller can link it. Out stays null only when no frame was made.
  HRESULT Frame(XFrame& f, LPD3DXFRAME& out) {
    out = nullptr;
    LPD3DXFRAME frame = nullptr;
    HRESULT hr = alloc_->CreateFrame(f.has_name ? f.name.c_str() : nullptr, &frame);
    if (FAILED(hr)) return Fail(hr, "the hierarchy builder refused frame '" + f.name + "'");
    if (frame == nullptr) return Fail(E_FAIL, "the hierarchy builder returned no frame for '" + f.name + "'");
    out = frame;
    std::memcpy(&frame->TransformationMatrix, f.matrix.data(), sizeof(float) * 16);
    // The links are cleared before any mesh or child is made, since the builder need not have set
    // them. If loading stops early, DestroyFrames then finds ends of lists here and not stray
    // pointers.
    frame->pMeshContainer = nullptr;
    frame->pFrameSibling = nullptr;
    frame->pFrameFirstChild = nullptr;
    // Animations find their target by name, so a frame without one could not be an output.
    if (f.has_name) named.push_back(frame);
    LPD3DXMESHCONTAINER lastContainer = nullptr;
    for (XMesh& m : f.meshes) {
      LPD3DXMESHCONTAINER container = nullptr;
      hr = Mesh(m, container);
      // The mesh is emptied whether or not the call worked. This is the point after which texture
      // names and other pointers into the model are invalid, so nothing handed to the builder may
      // point into it later.
      m = XMesh();
      if (FAILED(hr)) return hr;
      // A mesh without faces or vertices succeeds without a container and leaves no gap in the
      // list.
      if (container == nullptr) continue;
      container->pNextMeshContainer = nullptr;
      (lastContainer == nullptr ? frame->pMeshContainer : lastContainer->pNextMeshContainer) = container;
      lastContainer = container;
    }
    // The children are linked straight into the frame, so a partly built subtree already hangs
    // from its parent if one of them fails.
    return Frames(f.children, frame->pFrameFirstChild);
  }

  // Creates and fills the D3DX mesh, collects materials, effects and skin, then passes it all to
  // CreateMeshContainer in one call. Everything collected here is temporary: the references are
  // given back and the arrays freed on return, so the builder has to AddRef the interfaces and
  // copy the data it wants to keep.
  HRESULT Mesh(const XMesh& m, LPD3DXMESHCONTAINER& out) {
    out = nullptr;
    if (m.indices.size() / 3 > 0xFFFFFFFFu) {
      return Fail(D3DERR_INVALIDCALL, "mesh '" + m.name + "' has " + std::to_string(m.indices.size() / 3) +
                                          " triangles, more than a mesh holds (4294967295)");
    }
    const DWORD faces = static_cast<DWORD>(m.indices.size() / 3);
    if (faces == 0 || m.vertex_count == 0) return S_OK;  // nothing to draw
    ks::d3dx9::ClearLastMeshError();
    // Started before the mesh is created so that a large mesh's adjacency is worked out during the
    // creating and filling below. It is declared ahead of the later returns, so its destructor
    // joins the thread on each of them.
    AdjacencyTask adjacencyTask(m);
    const DWORD fvf = MeshFvf(m);
    const DWORD options = ks::d3dx9::MeshOptionsFor(options_, m.vertex_count);
    LPD3DXMESH raw = nullptr;
    HRESULT hr = D3DXCreateMeshFVF(faces, m.vertex_count, options, fvf, device_, &raw);
    if (FAILED(hr)) return Fail(hr, "mesh '" + m.name + "' could not be created: " + Why(hr));
    Ref<ID3DXMesh> mesh(raw);
    if (FAILED(hr = Fill(m, mesh.get()))) return Fail(hr, "mesh '" + m.name + "' could not be filled: " + Why(hr));

    // Materials: the file's, or one plain white material for a mesh without any.
    static const XMaterial kPlain;
    // The plain material is static because the material table may point into its source, and
    // because it is the same for every mesh. It gives a mesh without materials a count of 1, never
    // 0.
    const XMaterial* source = m.materials.empty() ? &kPlain : m.materials.data();
    const std::size_t count = m.materials.empty() ? 1 : m.materials.size();
    SmallArray<D3DXMATERIAL, kMaterialsInPlace> materials(count);
    EffectTable effects(count);
    for (std::size_t i = 0; i < count; ++i) {
      const XMaterial& x = source[i];
      D3DXMATERIAL& d = materials[i];
      d.MatD3D.Diffuse = {x.diffuse[0], x.diffuse[1], x.diffuse[2], x.diffuse[3]};
      d.MatD3D.Specular = {x.specular[0], x.specular[1], x.specular[2], 1.0f};
      d.MatD3D.Emissive = {x.emissive[0], x.emissive[1], x.emissive[2], 1.0f};
      d.MatD3D.Power = x.power;
      // D3DX declares the name as a non-const pointer, hence the cast. The pointer goes into the
      // model's own string, and an empty name is passed as null, the same as no texture.
      d.pTextureFilename = x.has_texture && !x.texture.empty() ? const_cast<char*>(x.texture.c_str()) : nullptr;
      if (!x.has_effect) continue;
      effects.instances[i].pEffectFilename = const_cast<char*>(x.effect.file.c_str());
      // Sized for all materials, so that defaults[i] matches instances[i]. The resize does its
      // work at the first material with an effect and changes nothing at later ones.
      effects.defaults.resize(count);
      for (const XEffectDefault& def : x.effect.defaults) {
        D3DXEFFECTDEFAULT entry{};
        entry.pParamName = const_cast<char*>(def.name.c_str());
        // Each default becomes raw bytes with a type and a length. Three floats give 12 bytes, the
        // text "abc" gives 4 with its terminator, and a DWORD always gives 4.
        std::vector<char> value;
        if (def.kind == XEffectDefault::Floats) {
          entry.Type = D3DXEDT_FLOATS;
          value.resize(def.floats.size() * 4);
          if (!value.empty()) std::memcpy(value.data(), def.floats.data(), value.size());
        } else if (def.kind == XEffectDefault::String) {
          entry.Type = D3DXEDT_STRING;
          value.assign(def.text.begin(), def.text.end());
          value.push_back('\0');
        } else {
          entry.Type = D3DXEDT_DWORD;
          value.resize(4);
          std::memcpy(value.data(), &def.value, 4);
        }
        entry.NumBytes = static_cast<DWORD>(value.size());
        // The bytes are moved in before their address is taken. When the outer vector grows later
        // it moves the inner vectors, which keep their heap blocks, so the pValue pointers taken
        // earlier still hold. This would break if the bytes were stored inside the elements
        // themselves.
        effects.bytes.push_back(std::move(value));
        entry.pValue = effects.bytes.back().empty() ? nullptr : effects.bytes.back().data();
        effects.defaults[i].push_back(entry);
      }
    }
    // Pointers into the vectors are taken once they no longer grow.
    for (std::size_t i = 0; i < effects.defaults.size(); ++i) {
      effects.instances[i].NumDefaults = static_cast<DWORD>(effects.defaults[i].size());
      effects.instances[i].pDefaults = effects.defaults[i].empty() ? nullptr : effects.defaults[i].data();
    }

    Ref<ID3DXSkinInfo> skin;
    // A skin without bones is passed to the builder as null, just like a mesh with no skin.
    if (m.has_skin && !m.bones.empty()) {
      LPD3DXSKININFO rawSkin = nullptr;
      hr = D3DXCreateSkinInfoFVF(m.vertex_count, fvf, static_cast<DWORD>(m.bones.size()), &rawSkin);
      if (FAILED(hr)) return Fail(hr, "the skin of mesh '" + m.name + "' could not be created: " + Why(hr));
      skin.reset(rawSkin);
      for (DWORD b = 0; b < m.bones.size(); ++b) {
        const XBone& bone = m.bones[b];
        D3DXMATRIX offset;
        std::memcpy(&offset, bone.offset.data(), sizeof(float) * 16);
        // The chain stops at the first call that fails, with its code in hr. A bone that moves no
        // vertex gets its name and matrix but no influences. The weights are read with the count
        // of the vertices, so both arrays must be equally long.
        if (FAILED(hr = skin->SetBoneName(b, bone.name.c_str())) ||
            FAILED(hr = skin->SetBoneOffsetMatrix(b, &offset)) ||
            (!bone.vertices.empty() &&
             FAILED(hr = skin->SetBoneInfluence(b, static_cast<DWORD>(bone.vertices.size()), bone.vertices.data(),
                                                bone.weights.data())))) {
          return Fail(hr, "bone '" + bone.name + "' of mesh '" + m.name + "' could not be set: " + Why(hr));
        }
      }
    }

    BulkVector<DWORD> adjacency;
    // Taken last, when the calling thread has nothing left to do beside it. An exception from the
    // worker surfaces here, while the Refs above release the mesh and the skin.
    adjacencyTask.Take(adjacency);

    ks::d3dx9::ClearLastMeshError();
    D3DXMESHDATA data{};
    data.Type = D3DXMESHTYPE_MESH;
    data.pMesh = mesh.get();
    hr = alloc_->CreateMeshContainer(m.has_name ? m.name.c_str() : nullptr, &data, materials.data(),
                                     effects.instances.data(), static_cast<DWORD>(count),
                                     adjacency.empty() ? nullptr : adjacency.data(), skin.get(), &out);
    if (FAILED(hr)) {
      // Whatever the builder left in the output is not trusted after a failure, so Frame never
      // links it.
      out = nullptr;
      return Fail(hr, "the hierarchy builder refused mesh '" + m.name + "': " + Why(hr));
    }
    return S_OK;
  }

  // Copies the model's arrays into the locked buffers of a mesh created with MeshFvf(m). The parts
  // are written one after another without asking the format again, so the arrays must be the ones
  // the format was made from. Each buffer is unlocked before the next is locked, so an early
  // return holds no lock.
  static HRESULT Fill(const XMesh& m, ID3DXMesh* mesh) {
    BYTE* vertices = nullptr;
    HRESULT hr = mesh->LockVertexBuffer(0, reinterpret_cast<LPVOID*>(&vertices));
    if (FAILED(hr)) return hr;
    const DWORD stride = mesh->GetNumBytesPerVertex();
    // The usual vertex, a position, a normal and one set of coordinates, is
    // written without asking per vertex which parts it has.
    if (!m.normals.empty() && m.colors.empty() && m.texcoords.size() == 1) {
      const float* position = m.positions.data();
      const float* normal = m.normals.data();
      const float* uv = m.texcoords[0].data();
      for (DWORD v = 0; v < m.vertex_count; ++v, position += 3, normal += 3, uv += 2) {
        // Widened before multiplying: at 32 bytes per vertex a 32-bit product would wrap to 0 at
        // vertex 134217728.
        BYTE* p = vertices + static_cast<std::size_t>(v) * stride;
        std::memcpy(p, position, 12);
        std::memcpy(p + 12, normal, 12);
        std::memcpy(p + 24, uv, 8);
      }
    } else {
      for (DWORD v = 0; v < m.vertex_count; ++v) {
        BYTE* p = vertices + static_cast<std::size_t>(v) * stride;
        std::memcpy(p, &m.positions[v * 3], 12);
        p += 12;
        if (!m.normals.empty()) {
          std::memcpy(p, &m.normals[v * 3], 12);
          p += 12;
        }
        if (!m.colors.empty()) {
          std::memcpy(p, &m.colors[v], 4);
          p += 4;
        }
        for (std::size_t s = 0; s < m.texcoords.size() && s < 8; ++s) {
          std::memcpy(p, &m.texcoords[s][v * 2], 8);
          p += 8;
        }
      }
    }
    mesh->UnlockVertexBuffer();
    void* indices = nullptr;
    if (FAILED(hr = mesh->LockIndexBuffer(0, &indices))) return hr;
    // The index width is asked of the mesh itself, since it was settled by the options at
    // creation. The 16-bit branch keeps the low 16 bits only, so 65536 would become 0; a mesh with
    // such indices must have been created with D3DXMESH_32BIT.
    if (mesh->GetOptions() & D3DXMESH_32BIT) {
      std::memcpy(indices, m.indices.data(), m.indices.size() * 4);
    } else {
      auto* out = static_cast<WORD*>(indices);
      for (std::size_t i = 0; i < m.indices.size(); ++i) out[i] = static_cast<WORD>(m.indices[i]);
    }
    mesh->UnlockIndexBuffer();
    DWORD* attributes = nullptr;
    if (FAILED(hr = mesh->LockAttributeBuffer(0, &attributes))) return hr;
    std::memcpy(attributes, m.attributes.data(), m.attributes.size() * 4);
    mesh->UnlockAttributeBuffer();
    return S_OK;
  }

  DWORD options_;
  LPDIRECT3DDEVICE9 device_;
  LPD3DXALLOCATEHIERARCHY alloc_;
};

// One keyframed set with the keys of an animation set of the file.
HRESULT MakeKeyframedSet(const XAnimationSet& s, Ref<ID3DXKeyframedAnimationSet>& out) {
  // A keyframed set has one playback type while the file gives options per animation. The first
  // animation that has options decides for the whole set, and without any the set loops.
  D3DXPLAYBACK_TYPE playback = D3DXPLAY_LOOP;
  for (const XAnimation& a : s.animations) {
    if (a.has_options) {
      playback = a.open_closed == 0 ? D3DXPLAY_ONCE : D3DXPLAY_LOOP;
      break;
    }
  }
  LPD3DXKEYFRAMEDANIMATIONSET rawSet = nullptr;
  HRESULT hr = D3DXCreateKeyframedAnimationSet(s.has_name ? s.name.c_str() : nullptr, s.ticks_per_second, playback,
                                               static_cast<UINT>(s.animations.size()), 0, nullptr, &rawSet);
  if (FAILED(hr)) return Fail(hr, "animation set '" + s.name + "' could not be created");
  Ref<ID3DXKeyframedAnimationSet> set(rawSet);
  if (!s.ticks_per_second_given) ks::d3dx9::SetTicksPerSecondAssumed(set.get(), true);
  for (const XAnimation& a : s.animations) {
    std::vector<D3DXKEY_VECTOR3> scales, translations;
    std::vector<D3DXKEY_QUATERNION> rotations;
    for (const XVectorKey& k : a.scales) scales.push_back({k.time, D3DXVECTOR3(k.value[0], k.value[1], k.value[2])});
    for (const XVectorKey& k : a.translations) {
      translations.push_back({k.time, D3DXVECTOR3(k.value[0], k.value[1], k.value[2])});
    }
    for (const XRotationKey& k : a.rotations) {
      // The model keeps w first and D3DXQUATERNION takes it last: the stored {1, 0, 0, 0} becomes
      // (0, 0, 0, 1), the identity.
      rotations.push_back({k.time, D3DXQUATERNION(k.wxyz[1], k.wxyz[2], k.wxyz[3], k.wxyz[0])});
    }
    auto byTime = [](const auto& x, const auto& y) { return x.Time < y.Time; };
    // Keys are put in time order whatever their order in the file. The sort is stable, so keys
    // with equal times keep their file order.
    std::stable_sort(scales.begin(), scales.end(), byTime);
    std::stable_sort(rotations.begin(), rotations.end(), byTime);
    std::stable_sort(translations.begin(), translations.end(), byTime);
    set->RegisterAnimationSRTKeys(a.frame.c_str(), static_cast<UINT>(scales.size()),
                                  static_cast<UINT>(rotations.size()), static_cast<UINT>(translations.size()),
                                  scales.empty() ? nullptr : scales.data(),
                                  rotations.empty() ? nullptr : rotations.data(),
                                  translations.empty() ? nullptr : translations.data(), nullptr);
  }
  out = std::move(set);
  return S_OK;
}

HRESULT BuildController(const XModel& model, const std::vector<LPD3DXFRAME>& frames, LPD3DXANIMATIONCONTROLLER& out) {
  out = nullptr;
  if (model.sets.empty()) return S_OK;
  LPD3DXANIMATIONCONTROLLER raw = nullptr;
  // At least one output is asked for, even when no frame has a name. The last two numbers are the
  // limits for tracks and events: 2 tracks and 30 key events.
  HRESULT hr = D3DXCreateAnimationController(static_cast<UINT>(std::max<std::size_t>(frames.size(), 1)),
                                             static_cast<UINT>(model.sets.size()), 2, 30, &raw);
  if (FAILED(hr)) return Fail(hr, "the animation controller could not be created");
  Ref<ID3DXAnimationController> controller(raw);
  // The controller writes animated values straight into each frame's TransformationMatrix, so the
  // frames must outlive its use. Outputs are registered before the sets.
  for (LPD3DXFRAME f : frames) {
    // A second frame of the same name is not animated; the first one keeps the name.
    controller->RegisterAnimationOutput(f->Name, &f->TransformationMatrix, nullptr, nullptr, nullptr);
  }
  for (const XAnimationSet& s : model.sets) {
    Ref<ID3DXKeyframedAnimationSet> set;
    if (FAILED(hr = MakeKeyframedSet(s, set))) return hr;
    // The controller takes its own reference to the set, and the local one is given back at the
    // end of each round.
    if (FAILED(hr = controller->RegisterAnimationSet(set.get()))) {
      return Fail(hr, "animation set '" + s.name + "' could not be registered");
    }
  }
  // Out is set only here. On every earlier return it is null and the Ref has released the
  // controller, so the caller has nothing to clean up.
  out = controller.release();
  return S_OK;
}

// --- Saving -------------------------------------------------------------------

bool ReadMesh(LPD3DXMESHCONTAINER c, XMesh& x, std::string& why) {
  if (c->MeshData.Type != D3DXMESHTYPE_MESH || c->MeshData.pMesh == nullptr) {
    why = "a mesh container holds no plain mesh";
    return false;
  }
  ID3DXMesh* mesh = c->MeshData.pMesh;
  x.has_name = c->Name != nullptr;
  x.name = c->Name != nullptr ? c->Name : "";
  const DWORD fvf = mesh->GetFVF();
  const DWORD position = fvf & D3DFVF_POSITION_MASK;
  DWORD offset = 12;
  if (position >= D3DFVF_XYZB1 && position <= D3DFVF_XYZB5) {
    offset += ((position - D3DFVF_XYZ) / 2) * 4;
  } else if (position != D3DFVF_XYZ) {
    why = "mesh '" + x.name + "' has no plain 3D positions";
    return false;
  }
  // From here offset runs through the vertex in the fixed order of the format, and ~0u marks a
  // part that is absent. Parts that are not saved, such as point size and specular colour, still
  // move it on. Position, normal and one 2D set give a normal at 12, coordinates at 24 and a total
  // of 32.
  const DWORD normal = (fvf & D3DFVF_NORMAL) ? offset : ~0u;
  if (fvf & D3DFVF_NORMAL) offset += 12;
  if (fvf & D3DFVF_PSIZE) offset += 4;
  const DWORD diffuse = (fvf & D3DFVF_DIFFUSE) ? offset : ~0u;
  if (fvf & D3DFVF_DIFFUSE) offset += 4;
  if (fvf & D3DFVF_SPECULAR) offset += 4;
  const DWORD sets = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
  std::vector<DWORD> texOffsets;
  for (DWORD s = 0; s < sets && s < 8; ++s) {
    static const DWORD kSize[] = {8, 12, 16, 4};
    // Each set has two bits of the format, starting at bit 16, so set 1 uses bits 18 and 19. The
    // codes 0, 1, 2 and 3 mean 2, 3, 4 and 1 floats, which is the order of kSize.
    const DWORD format = (fvf >> (16 + 2 * s)) & 3;
    texOffsets.push_back(format == 0 ? offset : ~0u);  // only 2D coordinates are written
    offset += kSize[format];
  }
  const DWORD stride = mesh->GetNumBytesPerVertex();
  // A larger stride is accepted, since vertices are stepped by stride and not by the sum of the
  // parts. A smaller one would make the copies below read past the vertex.
  if (stride < offset) {
    why = "mesh '" + x.name + "' has a vertex size that does not match its format";
    return false;
  }
  const DWORD vertices = mesh->GetNumVertices(), faces = mesh->GetNumFaces();
  x.vertex_count = vertices;
  const BYTE* vb = nullptr;
  if (FAILED(mesh->LockVertexBuffer(D3DLOCK_READONLY, reinterpret_cast<LPVOID*>(const_cast<BYTE**>(&vb))))) {
    why = "the vertices of mesh '" + x.name + "' cannot be read";
    return false;
  }
  x.positions.resize(static_cast<std::size_t>(vertices) * 3);
  if (normal != ~0u) x.normals.resize(static_cast<std::size_t>(vertices) * 3);
  if (diffuse != ~0u) x.colors.resize(vertices);
  for (DWORD off : texOffsets) {
    // Stops at the first set that is not 2D instead of skipping it, so texcoords[s] and
    // texOffsets[s] stay the same set. With 2D, 3D, 2D only the first is saved.
    if (off == ~0u) break;
    x.texcoords.emplace_back(static_cast<std::size_t>(vertices) * 2);
  }
  for (DWORD v = 0; v < vertices; ++v) {
    const BYTE* p = vb + static_cast<std::size_t>(v) * stride;
    std::memcpy(&x.positions[v * 3], p, 12);
    if (normal != ~0u) std::memcpy(&x.normals[v * 3], p + normal, 12);
    if (diffuse != ~0u) std::memcpy(&x.colors[v], p + diffuse, 4);
    for (std::size_t s = 0; s < x.texcoords.size(); ++s) std::memcpy(&x.texcoords[s][v * 2], p + texOffsets[s], 8);
  }
  mesh->UnlockVertexBuffer();
  const void* ib = nullptr;
  if (FAILED(mesh->LockIndexBuffer(D3DLOCK_READONLY, const_cast<void**>(&ib)))) {
    why = "the indices of mesh '" + x.name + "' cannot be read";
    return false;
  }
  x.indices.resize(static_cast<std::size_t>(faces) * 3);
  if (mesh->GetOptions() & D3DXMESH_32BIT) {
    std::memcpy(x.indices.data(), ib, x.indices.size() * 4);
  } else {
    const WORD* w = static_cast<const WORD*>(ib);
    for (std::size_t i = 0; i < x.indices.size(); ++i) x.indices[i] = w[i];
  }
  mesh->UnlockIndexBuffer();
  // Checked once the buffer is unlocked, so the early return leaves no lock behind.
  for (DWORD i : x.indices) {
    if (i >= vertices) {
      why = "mesh '" + x.name + "' has an index past its vertices";
      return false;
    }
  }
  DWORD* attributes = nullptr;
  // All faces start with attribute 0 and keep it if the attribute buffer cannot be locked.
  x.attributes.assign(faces, 0);
  if (SUCCEEDED(mesh->LockAttributeBuffer(D3DLOCK_READONLY, &attributes))) {
    std::memcpy(x.attributes.data(), attributes, static_cast<std::size_t>(faces) * 4);
    mesh->UnlockAttributeBuffer();
  }
  if (c->pMaterials != nullptr) {
    for (DWORD i = 0; i < c->NumMaterials; ++i) {
      const D3DXMATERIAL& d = c->pMaterials[i];
      XMaterial m;
      m.diffuse = {d.MatD3D.Diffuse.r, d.MatD3D.Diffuse.g, d.MatD3D.Diffuse.b, d.MatD3D.Diffuse.a};
      m.power = d.MatD3D.Power;
      m.specular = {d.MatD3D.Specular.r, d.MatD3D.Specular.g, d.MatD3D.Specular.b};
      m.emissive = {d.MatD3D.Emissive.r, d.MatD3D.Emissive.g, d.MatD3D.Emissive.b};
      m.has_texture = d.pTextureFilename != nullptr;
      if (m.has_texture) m.texture = d.pTextureFilename;
      x.materials.push_back(std::move(m));
    }
    // Faces whose attribute has no material take the last one, so the file reads back.
    for (DWORD& a : x.attributes) {
      // With three materials, attribute 7 becomes 2. A mesh without materials keeps its attributes
      // as they are.
      if (!x.materials.empty() && a >= x.materials.size()) a = static_cast<DWORD>(x.materials.size() - 1);
    }
  }
  if (ID3DXSkinInfo* skin = c->pSkinInfo) {
    x.has_skin = true;
    DWORD perVertex = 0, perFace = 0;
    skin->GetMaxVertexInfluences(&perVertex);
    LPDIRECT3DINDEXBUFFER9 indexBuffer = nullptr;
    // GetIndexBuffer adds a reference, given back right after use. If there is no buffer, the
    // count per face stays 0.
    if (SUCCEEDED(mesh->GetIndexBuffer(&indexBuffer)) && indexBuffer != nullptr) {
      skin->GetMaxFaceInfluences(indexBuffer, faces, &perFace);
      indexBuffer->Release();
    }
    x.max_weights_per_vertex = perVertex;
    x.max_weights_per_face = perFace;
    for (DWORD b = 0; b < skin->GetNumBones(); ++b) {
      XBone bone;
      const char* name = skin->GetBoneName(b);
      bone.name = name != nullptr ? name : "";
      const DWORD n = skin->GetNumBoneInfluences(b);
      bone.vertices.resize(n);
      bone.weights.resize(n);
      if (n > 0) skin->GetBoneInfluence(b, bone.vertices.data(), bone.weights.data());
      if (const D3DXMATRIX* offsetMatrix = skin->GetBoneOffsetMatrix(b)) {
        std::memcpy(bone.offset.data(), offsetMatrix, sizeof(float) * 16);
      }
      bool inRange = true;
      // The vertex numbers come from the skin, which is a separate object from the mesh, so each
      // is compared with this mesh's vertex count.
      for (DWORD v : bone.vertices) inRange = inRange && v < vertices;
      if (!inRange) {
        why = "bone '" + bone.name + "' of mesh '" + x.name + "' names a vertex past the mesh";
        return false;
      }
      x.bones.push_back(std::move(bone));
    }
    // Vertices that share a position are duplicates of the first of them.
    std::unordered_map<std::uint64_t, std::vector<DWORD>> seen;
    x.duplicates.resize(vertices);
    DWORD original = 0;
    for (DWORD v = 0; v < vertices; ++v) {
      std::uint32_t bits[3];
      std::memcpy(bits, &x.positions[v * 3], 12);
      const std::uint64_t key = (std::uint64_t{bits[0]} * 0x9E3779B97F4A7C15ull) ^ (std::uint64_t{bits[1]} << 21) ^ bits[2];
      DWORD first = v;
      for (DWORD candidate : seen[key]) {
        // Different positions can share a key, so the bytes decide. Comparing bits means that 0.0
        // and -0.0 count as different positions.
        if (std::memcmp(&x.positions[candidate * 3], &x.positions[v * 3], 12) == 0) {
          first = candidate;
          break;
        }
      }
      if (first == v) seen[key].push_back(v);
      x.duplicates[v] = first;
      // One past the highest first vertex, not the number of distinct positions. Positions A, B,
      // A, C give duplicates 0, 1, 0, 3 and a count of 4.
      original = std::max(original, first + 1);
    }
    x.original_vertex_count = original;
  }
  return true;
}

// Siblings are walked in a loop and only children recurse, so depth counts levels and a long list
// of siblings costs no stack. The limit also ends a hierarchy whose child links form a loop. On
// failure out may already hold some frames, so it should be dropped.
bool ReadFrames(const D3DXFRAME* frame, std::vector<XFrame>& out, int depth, std::string& why) {
  if (depth > 1024) {
    why = "the hierarchy is nested too deeply";
    return false;
  }
  for (; frame != nullptr; frame = frame->pFrameSibling) {
    XFrame x;
    x.has_name = frame->Name != nullptr;
    x.name = frame->Name != nullptr ? frame->Name : "";
    std::memcpy(x.matrix.data(), &frame->TransformationMatrix, sizeof(float) * 16);
    for (LPD3DXMESHCONTAINER c = frame->pMeshContainer; c != nullptr; c = c->pNextMeshContainer) {
      XMesh mesh;
      if (!ReadMesh(c, mesh, why)) return false;
      x.meshes.push_back(std::move(mesh));
    }
    if (!ReadFrames(frame->pFrameFirstChild, x.children, depth + 1, why)) return false;
    out.push_back(std::move(x));
  }
  return true;
}

// The reverse of MakeKeyframedSet. A set that offers no keyframe interface has no keys to copy and
// is left out, as is an animation whose name cannot be read, so positions in the model can differ
// from those in the controller.
HRESULT ReadSets(LPD3DXANIMATIONCONTROLLER controller, std::vector<XAnimationSet>& out) {
  if (controller == nullptr) return S_OK;
  const UINT count = controller->GetNumAnimationSets();
  for (UINT i = 0; i < count; ++i) {
    LPD3DXANIMATIONSET rawSet = nullptr;
    if (FAILED(controller->GetAnimationSet(i, &rawSet)) || rawSet == nullptr) continue;
    Ref<ID3DXAnimationSet> set(rawSet);
    void* kfRaw = nullptr;
    if (FAILED(set->QueryInterface(IID_ID3DXKeyframedAnimationSet, &kfRaw)) || kfRaw == nullptr) continue;
    Ref<ID3DXKeyframedAnimationSet> kf(static_cast<ID3DXKeyframedAnimationSet*>(kfRaw));
    XAnimationSet x;
    const char* name = kf->GetName();
    x.has_name = name != nullptr;
    x.name = name != nullptr ? name : "";
    x.ticks_per_second = kf->GetSourceTicksPerSecond();
    const bool once = kf->GetPlaybackType() == D3DXPLAY_ONCE;
    for (UINT a = 0; a < kf->GetNumAnimations(); ++a) {
      XAnimation anim;
      LPCSTR frame = nullptr;
      if (FAILED(kf->GetAnimationNameByIndex(a, &frame)) || frame == nullptr) continue;
      anim.frame = frame;
      anim.has_options = true;
      // One playback type is written to every animation of the set: 0 for once, 1 otherwise.
      // MakeKeyframedSet reads it back the same way.
      anim.open_closed = once ? 0 : 1;
      std::vector<D3DXKEY_VECTOR3> keys(kf->GetNumScaleKeys(a));
      if (!keys.empty() && SUCCEEDED(kf->GetScaleKeys(a, keys.data()))) {
        for (const auto& k : keys) anim.scales.push_back({k.Time, {k.Value.x, k.Value.y, k.Value.z}});
      }
      // The scale keys' array is used again. Assign resets every element, so no scale key is left
      // over.
      keys.assign(kf->GetNumTranslationKeys(a), {});
      if (!keys.empty() && SUCCEEDED(kf->GetTranslationKeys(a, keys.data()))) {
        for (const auto& k : keys) anim.translations.push_back({k.Time, {k.Value.x, k.Value.y, k.Value.z}});
      }
      std::vector<D3DXKEY_QUATERNION> rotations(kf->GetNumRotationKeys(a));
      if (!rotations.empty() && SUCCEEDED(kf->GetRotationKeys(a, rotations.data()))) {
        // Back to w first, the order MakeKeyframedSet expects.
        for (const auto& k : rotations) anim.rotations.push_back({k.Time, {k.Value.w, k.Value.x, k.Value.y, k.Value.z}});
      }
      x.animations.push_back(std::move(anim));
    }
    out.push_back(std::move(x));
  }
  return S_OK;
}

// Works on partly built trees and on null. The next sibling and container are read before the
// destroy calls, since those free the memory the links are in. Children go before their parent for
// the same reason.
void DestroyFrames(LPD3DXFRAME frame, LPD3DXALLOCATEHIERARCHY alloc) {
  while (frame != nullptr) {
    LPD3DXFRAME sibling = frame->pFrameSibling;
    LPD3DXMESHCONTAINER c = frame->pMeshContainer;
    while (c != nullptr) {
      LPD3DXMESHCONTAINER next = c->pNextMeshContainer;
      alloc->DestroyMeshContainer(c);
      c = next;
    }
    DestroyFrames(frame->pFrameFirstChild, alloc);
    alloc->DestroyFrame(frame);
    frame = sibling;
  }
}

}  // namespace

HRESULT D3DXLoadMeshHierarchyFromXA(LPCSTR Filename, DWORD MeshOptions, LPDIRECT3DDEVICE9 pD3DDevice,
                                    LPD3DXALLOCATEHIERARCHY pAlloc, LPD3DXLOADUSERDATA pUserDataLoader,
                                    LPD3DXFRAME* ppFrameHierarchy, LPD3DXANIMATIONCONTROLLER* ppAnimController) {
  ks::d3dx9::lastError.clear();
  // Outputs are cleared before the checks, so a caller sees null after any failure.
  if (ppFrameHierarchy != nullptr) *ppFrameHierarchy = nullptr;
  if (ppAnimController != nullptr) *ppAnimController = nullptr;
  if (Filename == nullptr || pD3DDevice == nullptr || pAlloc == nullptr || ppFrameHierarchy == nullptr) {
    return Fail(D3DERR_INVALIDCALL, "missing file name, device, allocator or frame output");
  }
  const std::string path = NativePath(Filename, false);
  XModel model;
  {
    // The file's bytes, then its document, go as soon as the next step has what it needs.
    Document doc;
    Error error;
    {
      FileBuffer bytes;
      // Each step returns with its own error, before a frame has been created, so there is nothing
      // to destroy up to this point.
      if (!ReadFileBuffer(path, bytes, error)) return Fail(error);
      if (!ParseDocument(bytes.View(), path, doc, error)) return Fail(error);
    }
    if (!BuildModel(doc, path, model, error)) return Fail(error);
  }

  return ks::d3dx9::LoadMeshHierarchyFromModel(model, path, MeshOptions, pD3DDevice, pAlloc, ppFrameHierarchy,
                                              ppAnimController);
}

// Uses up the model: every mesh is emptied as soon as its container exists, so the model's meshes
// cannot be loaded a second time. Frames, names and animation sets remain. The caller gets either
// a complete hierarchy or none.
HRESULT ks::d3dx9::LoadMeshHierarchyFromModel(XModel& model, const std::string& path, DWORD MeshOptions,
                                              LPDIRECT3DDEVICE9 pD3DDevice, LPD3DXALLOCATEHIERARCHY pAlloc,
                                              LPD3DXFRAME* ppFrameHierarchy,
                                              LPD3DXANIMATIONCONTROLLER* ppAnimController) {
  if (ppFrameHierarchy != nullptr) *ppFrameHierarchy = nullptr;
  if (ppAnimController != nullptr) *ppAnimController = nullptr;
  if (pD3DDevice == nullptr || pAlloc == nullptr || ppFrameHierarchy == nullptr) {
    return Fail(D3DERR_INVALIDCALL, "missing device, allocator or frame output");
  }
  ks::d3dx9::lastError.clear();
  HierarchyLoader loader(MeshOptions, pD3DDevice, pAlloc);
  LPD3DXFRAME root = nullptr;
  HRESULT hr = loader.Frames(model.frames, root);
  if (SUCCEEDED(hr) && root == nullptr) hr = Fail(E_FAIL, path + ": the file holds no frame and no mesh");
  LPD3DXANIMATIONCONTROLLER controller = nullptr;
  if (SUCCEEDED(hr)) hr = BuildController(model, loader.named, controller);
  if (FAILED(hr)) {
    // The path is put in front only when the message does not have it yet, as the one for an empty
    // file above does.
    if (ks::d3dx9::lastError.find(path) == std::string::npos) ks::d3dx9::lastError = path + ": " + ks::d3dx9::lastError;
    // Root leads to everything made so far, also after a failure inside Frames. No controller
    // needs releasing, as BuildController hands one out only on success.
    DestroyFrames(root, pAlloc);
    return hr;
  }
  *ppFrameHierarchy = root;
  if (ppAnimController != nullptr) {
    *ppAnimController = controller;
  } else if (controller != nullptr) {
    // The caller did not ask for the controller, so the reference is given back here. It was built
    // all the same, so faulty animations fail the load either way.
    controller->Release();
  }
  return S_OK;
}

HRESULT D3DXSaveMeshHierarchyToFileA(LPCSTR Filename, DWORD XFormat, const D3DXFRAME* pFrameRoot,
                                     LPD3DXANIMATIONCONTROLLER pAnimController, LPD3DXSAVEUSERDATA pUserDataSaver) {
  ks::d3dx9::lastError.clear();
  if (Filename == nullptr || pFrameRoot == nullptr) return Fail(D3DERR_INVALIDCALL, "missing file name or hierarchy");
  WriteFormat format;
  // Exactly one of the three values is accepted. The check comes before the hierarchy is read, so
  // a wrong format costs nothing.
  switch (XFormat) {
    case D3DXF_FILEFORMAT_BINARY: format = WriteFormat::Binary; break;
    case D3DXF_FILEFORMAT_TEXT: format = WriteFormat::Text; break;
    case D3DXF_FILEFORMAT_COMPRESSED: format = WriteFormat::Compressed; break;
    default: return Fail(D3DERR_INVALIDCALL, "unknown file format " + std::to_string(XFormat));
  }
  XModel model;
  const HRESULT hr = ks::d3dx9::ModelFromMeshHierarchy(pFrameRoot, pAnimController, model);
  if (FAILED(hr)) return Fail(hr, std::string(Filename) + ": " + ks::d3dx9::lastError);
  Document doc;
  Error error;
  std::string bytes;
  if (!ModelToDocument(model, doc, error) || !WriteDocument(doc, format, bytes, error)) return Fail(error);
  // Reached only when the whole file is ready in memory, so a hierarchy that cannot be converted
  // leaves an existing file of that name untouched.
  if (!WriteFileAtomically(NativePath(Filename, true), bytes, error)) return Fail(error);
  return S_OK;
}

// Copies everything out of the hierarchy and the controller, so the model does not depend on
// either afterwards. A null controller gives a model without animation sets.
HRESULT ks::d3dx9::ModelFromMeshHierarchy(const D3DXFRAME* root, LPD3DXANIMATIONCONTROLLER controller, XModel& out) {
  out = XModel();
  std::string why;
  if (!ReadFrames(root, out.frames, 0, why)) return Fail(D3DERR_INVALIDCALL, why);
  ReadSets(controller, out.sets);
  return S_OK;
}

void ks::d3dx9::SetLastLoadError(std::string message) { ks::d3dx9::lastError = std::move(message); }

std::string ks::d3dx9::NativeModelPath(const char* path, bool forWriting) { return NativePath(path, forWriting); }

HRESULT D3DXFrameDestroy(LPD3DXFRAME pFrameRoot, LPD3DXALLOCATEHIERARCHY pAlloc) {
  if (pAlloc == nullptr) return D3DERR_INVALIDCALL;
  DestroyFrames(pFrameRoot, pAlloc);
  return S_OK;
}

// Searches depth first: a frame, then its children, then its next sibling, so with duplicate names
// the first in that order wins. Names are compared exactly, including case. Siblings of the frame
// passed in are searched too.
LPD3DXFRAME D3DXFrameFind(const D3DXFRAME* pFrameRoot, LPCSTR Name) {
  if (Name == nullptr) return nullptr;
  for (const D3DXFRAME* f = pFrameRoot; f != nullptr; f = f->pFrameSibling) {
    if (f->Name != nullptr && std::strcmp(f->Name, Name) == 0) return const_cast<LPD3DXFRAME>(f);
    if (LPD3DXFRAME found = D3DXFrameFind(f->pFrameFirstChild, Name)) return found;
  }
  return nullptr;
}

HRESULT ks::d3dx9::LoadAnimationSetsFromX(LPCSTR fileName, std::vector<ID3DXKeyframedAnimationSet*>& sets) {
  ks::d3dx9::lastError.clear();
  sets.clear();
  if (fileName == nullptr) return Fail(D3DERR_INVALIDCALL, "missing file name");
  const std::string path = NativePath(fileName, false);
  XModel model;
  {
    Error error;
    FileBuffer bytes;
    if (!ReadFileBuffer(path, bytes, error)) return Fail(error);
    if (!LoadModelFromMemory(bytes.View(), path, model, error)) return Fail(error);
  }
  return ks::d3dx9::AnimationSetsFromModel(model, path, sets);
}

// On success each pointer in sets carries one reference that the caller must release. On failure
// sets stays empty.
HRESULT ks::d3dx9::AnimationSetsFromModel(const XModel& model, const std::string& path,
                                          std::vector<ID3DXKeyframedAnimationSet*>& sets) {
  sets.clear();
  // Sets are collected in Refs first, so a failure at the third releases the two already made and
  // the caller never sees part of a list.
  std::vector<Ref<ID3DXKeyframedAnimationSet>> made;
  for (const XAnimationSet& s : model.sets) {
    Ref<ID3DXKeyframedAnimationSet> set;
    const HRESULT hr = MakeKeyframedSet(s, set);
    if (FAILED(hr)) {
      ks::d3dx9::lastError = path + ": " + ks::d3dx9::lastError;
      return hr;
    }
    made.push_back(std::move(set));
  }
  for (auto& set : made) sets.push_back(set.release());
  return S_OK;
}

