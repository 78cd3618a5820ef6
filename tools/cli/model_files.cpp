// Loading and saving models for keyshear-cli: see model_files.h.
#include "model_files.h"

#include <cstdint>
#include <fstream>

#include <d3d9.h>
#include <d3dx9.h>
#include <winbase.h>

#include "texture_paths.h"
#include "xfile_document.h"

namespace keyshear_cli {
namespace {

// A whole number of bytes, optionally followed by K, M or G; at least 1.
bool ParseByteCount(const std::string& text, std::uint64_t* bytes) {
  // Works on a copy so that the unit letter can be cut off. "64M" gives shift 20 and digits "64",
  // which is 64 * 2^20 = 67108864 bytes.
  std::string digits = text;
  unsigned shift = 0;
  if (!digits.empty()) {
    const char unit = digits.back();
    if (unit == 'K' || unit == 'k') shift = 10;
    if (unit == 'M' || unit == 'm') shift = 20;
    if (unit == 'G' || unit == 'g') shift = 30;
    if (shift > 0) digits.pop_back();
  }
  // A lone "K" has no digits left and is refused. Twelve digits stay below 10^12, so the sum in
  // the loop cannot overflow 64 bits.
  if (digits.empty() || digits.size() > 12) return false;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  // Checks that the shift loses no high bits: with G the largest value accepted is 2^34 - 1, or
  // 17179869183.
  if (value == 0 || value > (UINT64_MAX >> shift)) return false;
  *bytes = value << shift;
  return true;
}

}  // namespace

const char kLoadOptionsHelp[] =
    "\n"
    "--max-inflated BYTES lets a compressed FILE inflate to up to BYTES (K, M or G\n"
    "may follow the number); by default a compressed file may inflate to 256 times\n"
    "its size, at most 1 GiB, and one that claims more is refused.\n";

// Passes the limit on as soon as the option is parsed. It must therefore run before the load it is
// meant for, as it does in commands that finish their arguments first. A false return means
// failure has been filled in.
bool TakeMaxInflated(Arguments& args, Failure* failure) {
  std::string value;
  if (!args.TakeValue(kMaxInflatedOption, &value, failure)) return false;
  std::uint64_t bytes = 0;
  if (!ParseByteCount(value, &bytes)) {
    *failure = Usage(std::string(kMaxInflatedOption) + " needs a number of bytes (K, M or G may follow), not '" + value + "'");
    return false;
  }
  ks::xfile::SetInflatedSizeLimit(bytes);
  return true;
}

// Either pointer can be null after a failed Create. The device goes first, then the Direct3D
// object that made it.
WindowlessDevice::~WindowlessDevice() {
  if (device != nullptr) device->Release();
  if (direct3d_ != nullptr) direct3d_->Release();
}

Failure WindowlessDevice::Create(D3DDEVTYPE type, UINT width, UINT height, bool depth) {
  direct3d_ = Direct3DCreate9(D3D_SDK_VERSION);
  if (direct3d_ == nullptr) return BadInput("no Direct3D object could be created");
  D3DPRESENT_PARAMETERS parameters = {};
  parameters.BackBufferWidth = width;
  parameters.BackBufferHeight = height;
  parameters.BackBufferFormat = D3DFMT_X8R8G8B8;
  parameters.BackBufferCount = 1;
  parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
  parameters.Windowed = TRUE;
  HRESULT hr = E_FAIL;
  // With depth wanted, D24S8 is tried first and D16 if that fails. Without it the first pass ends
  // the loop whatever its outcome, since both passes would ask for the same thing.
  for (const D3DFORMAT depthFormat : {D3DFMT_D24S8, D3DFMT_D16}) {
    parameters.EnableAutoDepthStencil = depth ? TRUE : FALSE;
    parameters.AutoDepthStencilFormat = depthFormat;
    // CreateDevice may write to the parameters it is given, so each attempt gets its own copy and
    // the second starts from the intended values.
    D3DPRESENT_PARAMETERS attempt = parameters;
    hr = direct3d_->CreateDevice(0, type, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &attempt, &device);
    if (SUCCEEDED(hr) || !depth) break;
  }
  if (FAILED(hr) || device == nullptr) {
    // Cleared so that the destructor has nothing to release for a device that was not made.
    device = nullptr;
    return BadInput(std::string("the ") + (type == D3DDEVTYPE_HAL ? "hal" : "ref") +
                    " device could not be created (" + Hex(hr) + ")");
  }
  return {};
}

// The store holds one reference per loaded texture. Names that failed to load are in the list with
// a null pointer, hence the test.
TextureStore::~TextureStore() {
  for (auto& entry : textures) {
    if (entry.second != nullptr) entry.second->Release();
  }
}

// Static so that it can serve as a plain callback; the store comes back through context. Names
// seen before are answered from the list, ignoring letter case, and that includes failures: a
// missing texture used by ten materials is tried once and warned about once.
IDirect3DTexture9* TextureStore::Load(void* context, const char* fileName) {
  auto* store = static_cast<TextureStore*>(context);
  if (store == nullptr || fileName == nullptr) return nullptr;
  for (const auto& entry : store->textures) {
    if (_mbsicmp(reinterpret_cast<const unsigned char*>(entry.first.c_str()),
                 reinterpret_cast<const unsigned char*>(fileName)) == 0) {
      return entry.second;
    }
  }
  const ks::gltf::EmbeddedImage* image = nullptr;
  // Images carried inside the model come before files on disk. Their names must match exactly, and
  // if two are equal the later one is used.
  if (store->embedded != nullptr) {
    for (const ks::gltf::EmbeddedImage& candidate : *store->embedded)
      if (candidate.name == fileName) image = &candidate;
  }
  IDirect3DTexture9* texture = nullptr;
  HRESULT hr = E_FAIL;
  if (image != nullptr) {
    const std::string name = store->modelFile + " (embedded image " + fileName + ")";
    // The size parameter is a UINT, so a larger image is turned into an error instead of having
    // its size cut short by the cast.
    hr = image->bytes.size() > UINT32_MAX
             ? E_OUTOFMEMORY
             : ks::d3dx9::CreateTextureFromNamedMemoryEx(
                   store->device, name.c_str(), image->bytes.data(), static_cast<UINT>(image->bytes.size()),
                   D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT,
                   D3DX_DEFAULT, 0, nullptr, nullptr, &texture);
  } else {
    // Found as the desktop program finds it: beside the model, a name written on
    // another machine by its last component, letter case as the files have it.
    const ResolvedTexture resolved = ResolveTexture(store->modelFile.c_str(), fileName);
    hr = D3DXCreateTextureFromFileA(store->device, resolved.load.c_str(), &texture);
  }
  if (FAILED(hr)) {
    texture = nullptr;
    if (store->warnings != nullptr) {
      *store->warnings << "keyshear-cli: warning: texture '" << fileName
                       << "' not loaded: " << ks::d3dx9::GetLastTextureError() << "\n";
    }
  }
  // Runs after a failure too, with a null texture; that entry is what prevents a second attempt
  // and a second warning.
  store->textures.emplace_back(fileName, texture);
  return texture;
}

// A glTF file is recognised by its name without being opened. For others the 16-byte header
// decides: in "xof 0303txt 0032" bytes 8 to 11 give text and bytes 12 to 15 give 32-bit floats. A
// file that is unreadable or shorter keeps FileKind's defaults.
FileKind ReadFileKind(const std::string& path) {
  FileKind kind;
  ks::gltf::Container container;
  if (ks::gltf::ContainerFromPath(path, container)) {
    kind.format = container == ks::gltf::Container::Glb ? "glb" : "gltf";
    kind.saveFormat = container == ks::gltf::Container::Glb ? kFileFormatGlb : kFileFormatGltf;
    return kind;
  }
  std::ifstream in(path, std::ios::binary);
  char header[16] = {};
  if (!in.read(header, sizeof(header))) return kind;
  const std::string format(header + 8, 4);
  if (format == "txt ") {
    kind.format = "text";
    kind.saveFormat = D3DXF_FILEFORMAT_TEXT;
  } else if (format == "bin ") {
    kind.format = "binary";
    kind.saveFormat = D3DXF_FILEFORMAT_BINARY;
  } else if (format == "tzip" || format == "bzip") {
    // Compressed text and compressed binary share one save format, so the difference between them
    // is not kept.
    kind.format = "compressed";
    kind.saveFormat = D3DXF_FILEFORMAT_COMPRESSED;
  }
  const std::string bits(header + 12, 4);
  if (bits == "0032") kind.floatBits = 32;
  if (bits == "0064") kind.floatBits = 64;
  return kind;
}

Failure LoadModelFile(const std::string& path, IDirect3DDevice9* device, TextureStore* textures,
                      AnimatedModel* model) {
  // Without a store no callback is registered, which suits commands that do not draw.
  if (textures != nullptr) {
    textures->device = device;
    textures->modelFile = path;
    // Borrowed from the model for the length of the load, since the callback may need the images
    // while Load is running.
    textures->embedded = &model->EmbeddedImages;
    model->SetCallback(kTextureCallbackSlot, &TextureStore::Load, textures);
  }
  const HRESULT hr = model->Load(path.c_str(), D3DXMESH_MANAGED, device, false);
  // Done before the result is tested, so that on success and failure alike the store keeps no
  // pointer into a model that may be destroyed before it.
  if (textures != nullptr) textures->embedded = nullptr;
  if (FAILED(hr)) {
    std::string reason = ks::d3dx9::GetLastLoadError();
    if (reason.empty()) reason = path + ": cannot be loaded";
    return BadInput(reason + " (" + Hex(hr) + ")");
  }
  return {};
}

// Uses the reference device with a small back buffer and no depth buffer, as nothing is rendered.
// The caller owns both objects and should declare the device first so that it outlives the model.
Failure LoadWithoutDrawing(const std::string& path, WindowlessDevice* device, AnimatedModel* model) {
  Failure failure = device->Create(D3DDEVTYPE_REF, 64, 64, false);
  if (failure.failed()) return failure;
  return LoadModelFile(path, device->device, nullptr, model);
}

Failure SaveModelFile(AnimatedModel& model, const std::string& path, DWORD format) {
  const HRESULT hr = model.Save(path.c_str(), format);
  if (FAILED(hr)) {
    std::string reason = ks::d3dx9::GetLastLoadError();
    if (reason.empty()) reason = path + ": cannot be written";
    return BadInput(reason + " (" + Hex(hr) + ")");
  }
  return {};
}

// Names must match in lower case; for other text the output is left as it was.
bool ParseFormat(const std::string& text, DWORD* format) {
  if (text == "binary") *format = D3DXF_FILEFORMAT_BINARY;
  else if (text == "text") *format = D3DXF_FILEFORMAT_TEXT;
  else if (text == "compressed") *format = D3DXF_FILEFORMAT_COMPRESSED;
  else if (text == "glb") *format = kFileFormatGlb;
  else if (text == "gltf") *format = kFileFormatGltf;
  else return false;
  return true;
}

bool ChooseOutputFormat(const std::string& output, const std::string& formatText, DWORD fallback, DWORD* format,
                        Failure* failure) {
  ks::gltf::Container container;
  const bool gltfName = ks::gltf::ContainerFromPath(output, container);
  const DWORD named = container == ks::gltf::Container::Glb ? kFileFormatGlb : kFileFormatGltf;
  // With no --format, a glTF name settles the format, and the fallback is used for other names.
  if (formatText.empty()) {
    *format = gltfName ? named : fallback;
    return true;
  }
  if (!ParseFormat(formatText, format)) {
    *failure = Usage("--format must be binary, text, compressed, glb or gltf");
    return false;
  }
  const bool gltfFormat = *format == kFileFormatGlb || *format == kFileFormatGltf;
  // Name and option must agree in both directions: text with out.glb, glb with out.x and glb with
  // out.gltf are all refused. On this path format has already been written, so go by the return
  // value.
  if (gltfName != gltfFormat || (gltfName && *format != named)) {
    *failure = Usage("--format " + formatText + " does not match the name " + output);
    return false;
  }
  return true;
}

bool ChooseSaveFormat(const std::string& file, const std::string& output, const std::string& formatText,
                      DWORD* format, Failure* failure) {
  DWORD fallback = ReadFileKind(file).saveFormat;
  // The fallback matters when OUT has no glTF name. Without this line, converting a.glb to b.x
  // would put glTF data under the .x name; it gets binary instead.
  if (fallback == kFileFormatGlb || fallback == kFileFormatGltf) fallback = D3DXF_FILEFORMAT_BINARY;
  return ChooseOutputFormat(output, formatText, fallback, format, failure);
}

void PrintFileWarnings(const AnimatedModel& model, std::ostream& err) {
  for (const std::string& warning : model.FileWarnings) err << "warning: " << warning << "\n";
}

const char* FormatName(DWORD format) {
  switch (format) {
    case D3DXF_FILEFORMAT_TEXT: return "text";
    case D3DXF_FILEFORMAT_COMPRESSED: return "compressed";
    case kFileFormatGlb: return "glb";
    case kFileFormatGltf: return "gltf";
    // Covers the binary format and also values not listed above, so the result is not null.
    default: return "binary";
  }
}

}  // namespace keyshear_cli
