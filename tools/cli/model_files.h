// Loading and saving models for keyshear-cli: a device without a window, the model's
// textures, what a file's header declares, and load and save with readable failures.
#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <d3d9.h>
#include <d3dx9.h>

#include "animated_model.h"
#include "command.h"

namespace keyshear_cli {

// A device without a window: the port's software reference device, or the OpenGL
// device rendering offscreen.
class WindowlessDevice {
 public:
  WindowlessDevice() = default;
  WindowlessDevice(const WindowlessDevice&) = delete;
  WindowlessDevice& operator=(const WindowlessDevice&) = delete;
  ~WindowlessDevice();

  Failure Create(D3DDEVTYPE type, UINT width, UINT height, bool depth);

  IDirect3DDevice9* device = nullptr;

 private:
  IDirect3D9* direct3d_ = nullptr;
};

// Textures of a model, looked up beside the model file as the desktop program looks
// them up (ResolveTexture: a name written on another machine falls back to its last
// component, letter case as the files have it). One texture per name, names
// compared without regard to letter case. A texture that cannot be loaded is
// remembered as none, and said once to `warnings` when there is one; the model
// draws without it. A name the model file's own images hold (a glTF file's embedded
// images) is served from those bytes instead of a file.
struct TextureStore {
  std::string modelFile;
  const std::vector<ks::gltf::EmbeddedImage>* embedded = nullptr;  // of the model loading
  IDirect3DDevice9* device = nullptr;
  std::ostream* warnings = nullptr;
  std::vector<std::pair<std::string, IDirect3DTexture9*>> textures;

  TextureStore() = default;
  TextureStore(const TextureStore&) = delete;
  TextureStore& operator=(const TextureStore&) = delete;
  ~TextureStore();

  static IDirect3DTexture9* Load(void* context, const char* fileName);
};

// The encoding and float size a file's header declares ("xof 0303txt 0032").
struct FileKind {
  std::string format = "unknown";  // text, binary, compressed
  int floatBits = 0;
  DWORD saveFormat = D3DXF_FILEFORMAT_BINARY;
};

FileKind ReadFileKind(const std::string& path);

// binary, text, compressed, glb or gltf as a save format, and back.
bool ParseFormat(const std::string& text, DWORD* format);
const char* FormatName(DWORD format);
// The save format for OUT: --format's (which must agree with a .glb or .gltf name),
// else the one a .glb or .gltf name gives, else fallback.
bool ChooseOutputFormat(const std::string& output, const std::string& formatText, DWORD fallback, DWORD* format,
                        Failure* failure);
// The save format of a command that saves FILE's model to OUT: by default FILE's own
// form; an OUT named .glb or .gltf is glTF, and a glTF FILE saved under another name
// becomes binary .x.
bool ChooseSaveFormat(const std::string& file, const std::string& output, const std::string& formatText,
                      DWORD* format, Failure* failure);
// What loading or saving a glTF file skipped or approximated, one line each.
void PrintFileWarnings(const AnimatedModel& model, std::ostream& err);

// --max-inflated BYTES, taken by every command that loads a model: the most bytes
// a compressed FILE may inflate to, in place of the reader's default (256 times
// the file's size, at most 1 GiB). BYTES is a whole number, optionally followed
// by K, M or G (1024, 1024^2, 1024^3). Applies to the loads that follow.
inline constexpr char kMaxInflatedOption[] = "--max-inflated";
bool TakeMaxInflated(Arguments& args, Failure* failure);
// The help text of the options above, shown after each command's own.
extern const char kLoadOptionsHelp[];

// Loads `path` into `model` as the desktop program does (managed meshes, no callback
// sets). With `textures` the materials' textures are loaded too.
Failure LoadModelFile(const std::string& path, IDirect3DDevice9* device, TextureStore* textures,
                      AnimatedModel* model);
// Loads `path` for the commands that only read or save the model: on a small
// reference device, without textures. `device` must outlive `model`.
Failure LoadWithoutDrawing(const std::string& path, WindowlessDevice* device, AnimatedModel* model);
// Saves `model` to `path` in `format`; a failure gives the saver's reason and code.
Failure SaveModelFile(AnimatedModel& model, const std::string& path, DWORD format);

}  // namespace keyshear_cli
