// keyshear-cli info: the frames, meshes and animation sets of a model, as text or JSON.
#include <sstream>
#include <string>
#include <vector>

#include <d3dx9.h>

#include "cli_json.h"
#include "command.h"
#include "model_files.h"
#include "model_sets.h"
#include "set_ticks.h"

namespace keyshear_cli {
namespace {

// Reports what a model holds in two forms built side by side, plain text and one JSON object.
// RunInfo loads the model, lists its frames through CollectFrameInfo, then walks the mesh
// containers and the animation sets, adding to both streams as it goes. One of the two is written
// to `out` at the very end, so a failed load leaves `out` untouched. A field added to one form has
// to be added to the other by hand.
const char kInfoHelp[] =
    "usage: keyshear-cli info FILE [--json]\n"
    "\n"
    "Lists the frames (name, parent), meshes (name, frame, vertices, faces, materials\n"
    "with their texture names, bones) and animation sets (index, name, ticks per\n"
    "second, marked \"(assumed)\" when the file gives none and 4800 is taken, length\n"
    "in ticks, playback type, animations with their key counts).\n"
    "--json writes the same as one JSON object (see the README).\n";


// The null returned for a missing name is the bare JSON word without quotes, which keeps it
// distinct from a frame really named "null".
std::string OptionalJsonString(const char* text) { return text != nullptr ? JsonString(text) : "null"; }

// Both pointers are borrowed from the frame hierarchy, so a list of these must not outlive the
// model it was collected from.
struct FrameInfo {
  const char* name;
  const char* parent;
};

// Lists frames depth first: siblings by the loop, children by recursion. For a root with children
// A and B, where A has a child C, the order is root, A, C, B. Siblings share the parent passed in,
// and a null frame adds nothing.
void CollectFrameInfo(D3DXFRAME* frame, const char* parent, std::vector<FrameInfo>* frames) {
  for (; frame != nullptr; frame = frame->pFrameSibling) {
    frames->push_back({frame->Name, parent});
    CollectFrameInfo(frame->pFrameFirstChild, frame->Name, frames);
  }
}

Failure RunInfo(Arguments& args, std::ostream& out, std::ostream& /*err*/) {
  Failure failure;
  std::string file;
  bool json = false;
  while (!args.Done()) {
    const std::string a = args.Take();
    if (a == "--json") {
      json = true;
    } else if (a == kMaxInflatedOption) {
      if (!TakeMaxInflated(args, &failure)) return failure;
    } else if (!TakeFile(a, &file, &failure)) {
      return failure;
    }
  }
  if (file.empty()) {
    return Usage("FILE is missing");
  }

  WindowlessDevice device;
  AnimatedModel model;
  if ((failure = LoadWithoutDrawing(file, &device, &model)).failed()) return failure;
  const FileKind kind = ReadFileKind(file);

  std::vector<FrameInfo> frames;
  CollectFrameInfo(model.Root, nullptr, &frames);
  std::vector<ModelFrame*> modelFrames;
  CollectFrames(model.Root, &modelFrames);

  std::ostringstream text;
  std::ostringstream js;
  js << "{\"file\": " << JsonString(file) << ", \"format\": " << JsonString(kind.format)
     << ", \"float_bits\": " << kind.floatBits << ",\n \"frames\": [";
  text << file << ": " << kind.format;
  // Zero float bits means there is no width to show: the text leaves it out, while the JSON keeps
  // the field with the value 0.
  if (kind.floatBits != 0) text << ", " << kind.floatBits << "-bit floats";
  text << "\n";
  text << "frames: " << frames.size() << "\n";
  // The separator is written before an item rather than after it, so the last one leaves no
  // trailing comma, which JSON forbids. The other lists here do the same.
  for (size_t i = 0; i < frames.size(); ++i) {
    js << (i > 0 ? ",\n  " : "\n  ") << "{\"name\": " << OptionalJsonString(frames[i].name)
       << ", \"parent\": " << OptionalJsonString(frames[i].parent) << "}";
    text << "  " << (frames[i].name != nullptr ? frames[i].name : "(unnamed)");
    if (frames[i].parent != nullptr) text << "  <- " << frames[i].parent;
    text << "\n";
  }
  js << "],\n \"meshes\": [";
  // Meshes come from two nested loops, so no single index tells which is the first; this flag
  // decides whether a comma is due.
  bool firstMesh = true;
  size_t meshCount = 0;
  // The text form puts the mesh count above the mesh lines, but the count is known only after the
  // walk, so the lines wait here.
  std::ostringstream meshText;
  for (ModelFrame* frame : modelFrames) {
    // One frame can carry a chain of containers, and each counts as a mesh of its own.
    for (D3DXMESHCONTAINER* c = frame->pMeshContainer; c != nullptr; c = c->pNextMeshContainer) {
      ++meshCount;
      // MeshData is a union, so pMesh may be read only when Type says it holds a plain mesh. Other
      // kinds are still listed, with 0 vertices and 0 faces.
      ID3DXMesh* mesh = c->MeshData.Type == D3DXMESHTYPE_MESH ? c->MeshData.pMesh : nullptr;
      const DWORD vertices = mesh != nullptr ? mesh->GetNumVertices() : 0;
      const DWORD faces = mesh != nullptr ? mesh->GetNumFaces() : 0;
      js << (firstMesh ? "\n  " : ",\n  ") << "{\"name\": " << OptionalJsonString(c->Name)
         << ", \"frame\": " << OptionalJsonString(frame->Name) << ", \"vertices\": " << vertices
         << ", \"faces\": " << faces << ", \"materials\": [";
      firstMesh = false;
      meshText << "  " << (c->Name != nullptr ? c->Name : "(unnamed)") << " in "
               << (frame->Name != nullptr ? frame->Name : "(unnamed)") << ": " << vertices << " vertices, " << faces
               << " faces, " << c->NumMaterials << " materials";
      for (DWORD m = 0; m < c->NumMaterials && c->pMaterials != nullptr; ++m) {
        const char* texture = c->pMaterials[m].pTextureFilename;
        js << (m > 0 ? ", " : "") << "{\"texture\": " << OptionalJsonString(texture) << "}";
        // The first material opens the bracket and one without a texture shows as "-", so two
        // materials can read "2 materials (skin.png, -)". The closing bracket below tests the same
        // conditions that let this loop run.
        if (texture != nullptr) meshText << (m == 0 ? " (" : ", ") << texture;
        else meshText << (m == 0 ? " (" : ", ") << "-";
      }
      if (c->NumMaterials > 0 && c->pMaterials != nullptr) meshText << ")";
      js << "], \"bones\": [";
      // Without skin info the count is 0, which also keeps the loop below from reaching through a
      // null pSkinInfo.
      const DWORD bones = c->pSkinInfo != nullptr ? c->pSkinInfo->GetNumBones() : 0;
      for (DWORD b = 0; b < bones; ++b) js << (b > 0 ? ", " : "") << OptionalJsonString(c->pSkinInfo->GetBoneName(b));
      js << "]}";
      if (bones > 0) meshText << ", " << bones << " bones";
      meshText << "\n";
    }
  }
  text << "meshes: " << meshCount << "\n" << meshText.str();
  js << "],\n \"animation_sets\": [";
  const UINT setCount = model.GetNumAnimationSets();
  text << "animation sets: " << setCount << "\n";
  for (UINT i = 0; i < setCount; ++i) {
    ID3DXAnimationSet* set = model.GetAnimationSet(i);
    if (set == nullptr) continue;
    ID3DXKeyframedAnimationSet* keyframed = nullptr;
    // A set that is not keyframed is still listed, with 0 ticks per second, length 0, playback
    // "unknown" and key counts of 0. The pointer is reset on failure because the tests below rely
    // on null meaning "not keyframed".
    if (FAILED(set->QueryInterface(IID_ID3DXKeyframedAnimationSet, reinterpret_cast<void**>(&keyframed)))) {
      keyframed = nullptr;
    }
    const double tps = keyframed != nullptr ? keyframed->GetSourceTicksPerSecond() : 0.0;
    const UINT length = keyframed != nullptr ? SetLengthInTicks(keyframed) : 0;
    const char* playback = keyframed != nullptr ? PlaybackName(keyframed->GetPlaybackType()) : "unknown";
    const bool assumed = ks::d3dx9::IsTicksPerSecondAssumed(set);
    js << (i > 0 ? ",\n  " : "\n  ") << "{\"index\": " << i << ", \"name\": " << OptionalJsonString(set->GetName())
       << ", \"ticks_per_second\": " << JsonNumber(tps)
       << ", \"ticks_per_second_given\": " << (assumed ? "false" : "true") << ", \"length_ticks\": " << length
       << ", \"playback\": " << JsonString(playback) << ", \"animations\": [";
    const UINT animations = set->GetNumAnimations();
    text << "  [" << i << "] " << (set->GetName() != nullptr ? set->GetName() : "(unnamed)") << ": "
         << JsonNumber(tps) << " ticks/s" << (assumed ? " (assumed)" : "") << ", " << length << " ticks, " << playback << ", " << animations
         << " animations\n";
    for (UINT j = 0; j < animations; ++j) {
      const char* name = nullptr;
      // A failed lookup is treated as a missing name, so the animation still appears with its key
      // counts.
      if (FAILED(set->GetAnimationNameByIndex(j, &name))) name = nullptr;
      const UINT s = keyframed != nullptr ? keyframed->GetNumScaleKeys(j) : 0;
      const UINT r = keyframed != nullptr ? keyframed->GetNumRotationKeys(j) : 0;
      const UINT t = keyframed != nullptr ? keyframed->GetNumTranslationKeys(j) : 0;
      js << (j > 0 ? ",\n    " : "\n    ") << "{\"frame\": " << OptionalJsonString(name) << ", \"scale_keys\": " << s
         << ", \"rotation_keys\": " << r << ", \"translation_keys\": " << t << "}";
      text << "      " << (name != nullptr ? name : "(unnamed)") << ": " << s << " scale, " << r << " rotation, " << t
           << " translation keys\n";
    }
    js << "]}";
    // QueryInterface gave out a reference of its own, so it is released separately from the set's.
    // Names read from the set have been copied into the streams by now.
    if (keyframed != nullptr) keyframed->Release();
    set->Release();
  }
  js << "]}\n";
  out << (json ? js.str() : text.str());
  return {};
}

}  // namespace

extern const Command kInfoCommand = {"info", "frames, meshes and animation sets of a model", kInfoHelp, &RunInfo};

}  // namespace keyshear_cli
