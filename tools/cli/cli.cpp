// keyshear-cli's commands. Index of this file:
//   [SECTION] Failures, arguments and numbers
//   [SECTION] Output files
//   [SECTION] Device, textures and loading
//   [SECTION] Sets and poses
//   [SECTION] info
//   [SECTION] pose
//   [SECTION] split and convert
//   [SECTION] render
//   [SECTION] Dispatch and help
#include "cli.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <zlib.h>

#include <d3d9.h>
#include <d3d9_testing.h>
#include <d3dx9.h>
#include <winbase.h>

#include "animated_model.h"
#include "avatar.h"
#include "camera.h"
#include "cli_json.h"
#include "render_setup.h"
#include "set_definition.h"

namespace keyshear_cli {
namespace {

// =====================================================================================
// [SECTION] Failures, arguments and numbers
// =====================================================================================

// A failed command: its exit status and the message for the error stream.
struct Failure {
  // A default-constructed value stands for success, so functions end with `return {}` and callers
  // test failed(). The Run functions also hand `code` back as their return value.
  int code = kExitSuccess;
  std::string message;

  // Callers often assign and test in one expression, as in `(*failure = X()).failed()`, which
  // leaves the message in place for Run to print.
  bool failed() const { return code != kExitSuccess; }
};

// The two makers differ in more than the exit status: Run adds the command's help text after a
// usage failure, but prints the message alone for bad input.
Failure Usage(const std::string& message) { return {kExitUsage, message}; }
Failure BadInput(const std::string& message) { return {kExitBadInput, message}; }

// The cast gives the %X conversion the unsigned value it expects, since HRESULT is signed; E_FAIL
// comes out as 0x80004005. That is ten characters plus the terminator, so 16 bytes are enough.
std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(hr));
  return text;
}

// A whole number of 0 .. 4294967295 written in decimal digits only.
bool ParseUnsigned(const std::string& text, UINT* value) {
  // Ten digits are as many as 4294967295 has. The limit also keeps the sum below from overflowing,
  // as the largest ten-digit text, 9999999999, fits easily in 64 bits. Longer text is refused even
  // when the extra digits are leading zeros.
  if (text.empty() || text.size() > 10) return false;
  std::uint64_t v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  // Ten digits can still exceed 32 bits: 4294967296 passes the loop and is stopped here. `value`
  // is written on success only, so callers keep their default after a refusal.
  if (v > 0xFFFFFFFFull) return false;
  *value = static_cast<UINT>(v);
  return true;
}

// A finite, non-negative number of ticks (a fraction is allowed).
bool ParseTick(const std::string& text, double* value) {
  // This filter runs before strtod because strtod alone would also take leading spaces, signs,
  // exponents, hexadecimal, "inf" and "nan". What the filter lets through can still be malformed:
  // "1.2.3" or a lone "." leaves `end` short of the terminator and is refused below.
  if (text.empty()) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || c == '.')) return false;
  }
  char* end = nullptr;
  // strtod reports a range error through errno and does not clear it on success, so a value left
  // from an earlier call would make a good number look bad.
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  if (end == nullptr || *end != '\0' || errno != 0 || !std::isfinite(v) || v < 0.0) return false;
  *value = v;
  return true;
}

// The arguments of one command: positionals and options in order.
class Arguments {
 public:
  // Run passes 2 for `first`, which skips the program name and the command. A null entry becomes
  // an empty string, so the items can be compared without null checks.
  Arguments(int argc, const char* const* argv, int first) {
    for (int i = first; i < argc; ++i) items_.emplace_back(argv[i] != nullptr ? argv[i] : "");
  }
  // Take and Peek index without a check, so they may be called only while this is false.
  bool Done() const { return next_ >= items_.size(); }
  const std::string& Peek() const { return items_[next_]; }
  std::string Take() { return items_[next_++]; }
  // The value of option `name`, which must follow it.
  bool TakeValue(const std::string& name, std::string* value, Failure* failure) {
    // The next argument is taken as the value whatever it looks like, so `-o --json` names an
    // output called "--json". Only the end of the list is a failure.
    if (Done()) {
      *failure = Usage("option " + name + " needs a value");
      return false;
    }
    *value = Take();
    return true;
  }
  // This looks at all the arguments, values of options included, and consumes none. Run asks
  // before parsing, so help can be had without the arguments a command otherwise demands.
  bool WantsHelp() const {
    return std::any_of(items_.begin(), items_.end(), [](const std::string& a) { return a == "--help" || a == "-h"; });
  }

 private:
  std::vector<std::string> items_;
  size_t next_ = 0;
};

// A lone "-" is too short to count as an option and is treated as a positional. A negative number
// such as "-5" does count as one.
bool IsOption(const std::string& argument) { return argument.size() > 1 && argument[0] == '-'; }

// An argument no option of the command claimed: the command's one FILE, or a usage
// failure for an unknown option or a second file.
bool TakeFile(const std::string& argument, std::string* file, Failure* failure) {
  // The order matters to the user: a mistyped option given after FILE is reported as an unknown
  // option and not as a second file.
  if (IsOption(argument)) {
    *failure = Usage("unknown option " + argument);
    return false;
  }
  // An empty `file` means that none has been given yet, so the caller must start with an empty
  // string and keep the same one across its loop.
  if (!file->empty()) {
    *failure = Usage("one FILE only");
    return false;
  }
  *file = argument;
  return true;
}

// =====================================================================================
// [SECTION] Output files
// =====================================================================================

// Writes `bytes` to a temporary file beside `path` and renames it over `path`; on any
// failure the temporary file is removed and whatever stood at `path` stays.
Failure WriteFileAtomically(const std::string& path, const std::string& bytes) {
  // The temporary name stays in the target's folder because rename can replace a file only within
  // one file system. The process id keeps two runs that write the same output from sharing a
  // temporary file.
  const std::string temporary = path + ".tmp-" + std::to_string(static_cast<long>(getpid()));
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) return BadInput(path + ": cannot be written (" + std::strerror(errno) + ")");
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // The data is flushed to the system and then to the disk before the rename. Without fsync, a
  // crash soon after could leave `path` naming a file whose contents never arrived.
  const bool flushed = std::fflush(file) == 0 && fsync(fileno(file)) == 0;
  // The three results are gathered first and judged together, so the file is closed even when
  // writing failed. fclose can report a write error of its own, which is why its result counts
  // too.
  const bool closed = std::fclose(file) == 0;
  if (!written || !flushed || !closed) {
    std::remove(temporary.c_str());
    return BadInput(path + ": writing failed");
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    // The reason is copied before the cleanup, because remove may change errno.
    const std::string reason = std::strerror(errno);
    std::remove(temporary.c_str());
    return BadInput(path + ": cannot be replaced (" + reason + ")");
  }
  return {};
}

// PNG stores its integers with the most significant byte first, whatever the machine's own order:
// 400 is 0x00000190 and is appended as 00 00 01 90.
void AppendBigEndian(std::string* out, std::uint32_t value) {
  out->push_back(static_cast<char>(value >> 24));
  out->push_back(static_cast<char>(value >> 16));
  out->push_back(static_cast<char>(value >> 8));
  out->push_back(static_cast<char>(value));
}

// A PNG chunk is its data length, a four-letter type, the data and a checksum. The length counts
// the data alone while the checksum covers type and data, so the two are joined in `body` first.
// For the empty IEND chunk the length is 0 and the checksum still covers the four letters.
void AppendChunk(std::string* out, const char type[4], const std::string& data) {
  AppendBigEndian(out, static_cast<std::uint32_t>(data.size()));
  std::string body(type, 4);
  body += data;
  out->append(body);
  const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  AppendBigEndian(out, static_cast<std::uint32_t>(crc));
}

// An 8-bit RGB PNG of 0xAARRGGBB pixels, rows top first (alpha is dropped: the back
// buffer has none).
bool EncodePng(const std::vector<std::uint32_t>& pixels, int width, int height, std::string* png) {
  std::string raw;
  // Each row takes three bytes per pixel and one filter byte in front: 400x400 needs 400 * (400 *
  // 3 + 1) = 480400 bytes. The casts to size_t keep the product out of int arithmetic.
  raw.reserve(static_cast<size_t>(height) * (static_cast<size_t>(width) * 3 + 1));
  for (int y = 0; y < height; ++y) {
    raw.push_back('\0');  // filter type: none
    for (int x = 0; x < width; ++x) {
      const std::uint32_t p = pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
      // Red, green and blue are taken from the high end down, so 0x0079D3FF is written as 79 D3
      // FF.
      raw.push_back(static_cast<char>((p >> 16) & 0xFF));
      raw.push_back(static_cast<char>((p >> 8) & 0xFF));
      raw.push_back(static_cast<char>(p & 0xFF));
    }
  }
  // compressBound gives the worst-case size, so the buffer holds even data that does not shrink.
  // compress2 reads packedSize as the capacity and replaces it with the bytes actually used, hence
  // the resize afterwards.
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packedSize, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
                static_cast<uLong>(raw.size()), 6) != Z_OK) {
    return false;
  }
  packed.resize(packedSize);
  std::string header;
  AppendBigEndian(&header, static_cast<std::uint32_t>(width));
  AppendBigEndian(&header, static_cast<std::uint32_t>(height));
  // The explicit length is needed because the text contains zero bytes; built from the bare
  // literal, the string would stop after the second byte.
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter set, no interlace
  *png = std::string("\x89PNG\r\n\x1a\n", 8);
  AppendChunk(png, "IHDR", header);
  AppendChunk(png, "IDAT", packed);
  AppendChunk(png, "IEND", "");
  return true;
}

// =====================================================================================
// [SECTION] Device, textures and loading
// =====================================================================================

// A device without a window: the port's software reference device, or the OpenGL
// device rendering offscreen.
class WindowlessDevice {
 public:
  // The device goes before the Direct3D object that created it. Both references belong to this
  // object, so it is passed around by pointer; a copy would release them a second time.
  ~WindowlessDevice() {
    if (device != nullptr) device->Release();
    if (direct3d_ != nullptr) direct3d_->Release();
  }

  // Meant to be called once per object, since it overwrites both pointers without releasing
  // earlier ones. On failure `device` is null and the destructor still releases the Direct3D
  // object.
  Failure Create(D3DDEVTYPE type, UINT width, UINT height, bool depth) {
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
    // The 24-bit depth format with stencil is tried first, then plain 16-bit. Without a depth
    // buffer the two rounds would be the same, so the loop ends after one. The code reported on
    // failure is that of the last attempt.
    for (const D3DFORMAT depthFormat : {D3DFMT_D24S8, D3DFMT_D16}) {
      parameters.EnableAutoDepthStencil = depth ? TRUE : FALSE;
      parameters.AutoDepthStencilFormat = depthFormat;
      // CreateDevice may write back into the structure it is given, so each attempt gets a fresh
      // copy and the second starts from the values set above.
      D3DPRESENT_PARAMETERS attempt = parameters;
      hr = direct3d_->CreateDevice(0, type, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &attempt, &device);
      if (SUCCEEDED(hr) || !depth) break;
    }
    if (FAILED(hr) || device == nullptr) {
      device = nullptr;
      return BadInput(std::string("the ") + (type == D3DDEVTYPE_HAL ? "hal" : "ref") +
                      " device could not be created (" + Hex(hr) + ")");
    }
    return {};
  }

  // Borrowed by callers and valid while this object lives. Commands therefore declare the
  // WindowlessDevice before the model and the textures, which are then destroyed first.
  IDirect3DDevice9* device = nullptr;

 private:
  IDirect3D9* direct3d_ = nullptr;
};

// Textures of a model, looked up in the model file's folder as the desktop program
// does: the folder of the model's path (up to its last '\' or, without one, its last
// '/') followed by the name as the material gives it. One texture per name, names
// compared without regard to letter case.
struct TextureStore {
  // Ends in its separator, or is empty for a bare file name, so that a texture's name can be
  // appended directly.
  std::string folder;
  IDirect3DDevice9* device = nullptr;
  // Each entry holds the name as first asked for and the one reference the store owns. Entries are
  // added only after a successful load.
  std::vector<std::pair<std::string, IDirect3DTexture9*>> textures;

  ~TextureStore() {
    for (auto& entry : textures) {
      if (entry.second != nullptr) entry.second->Release();
    }
  }

  // Has the form of the model's texture callback: `context` is the TextureStore given to
  // SetCallback. The pointer is returned without an added reference, and null means that there is
  // no texture.
  static IDirect3DTexture9* Load(void* context, const char* fileName) {
    auto* store = static_cast<TextureStore*>(context);
    if (store == nullptr || fileName == nullptr) return nullptr;
    for (const auto& entry : store->textures) {
      // _mbsicmp compares by characters of the multibyte code page, so the second byte of a
      // two-byte character is not mistaken for a letter. "Skin.bmp" and "SKIN.BMP" share one
      // texture.
      if (_mbsicmp(reinterpret_cast<const unsigned char*>(entry.first.c_str()),
                   reinterpret_cast<const unsigned char*>(fileName)) == 0) {
        return entry.second;
      }
    }
    IDirect3DTexture9* texture = nullptr;
    const std::string path = store->folder + fileName;
    // A failed load is not remembered, so a missing file is looked for again each time its name
    // comes up.
    if (FAILED(D3DXCreateTextureFromFileA(store->device, path.c_str(), &texture))) return nullptr;
    store->textures.emplace_back(fileName, texture);
    return texture;
  }
};

// The separator is kept: "models/a.x" gives "models/" and "a.x" gives an empty string. A backslash
// wins wherever it stands, so a '/' after the last one is not used for the cut.
std::string FolderOf(const std::string& path) {
  size_t cut = path.rfind('\\');
  if (cut == std::string::npos) cut = path.rfind('/');
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

// The encoding and float size a file's header declares ("xof 0303txt 0032").
struct FileKind {
  std::string format = "unknown";  // text, binary, compressed
  int floatBits = 0;
  DWORD saveFormat = D3DXF_FILEFORMAT_BINARY;
};

// Only the encoding and the float size are read here; the leading "xof " and the version are not
// checked. A file that cannot be opened or is shorter than 16 bytes gives the defaults, and the
// complaint is left to the model's loader.
FileKind ReadFileKind(const std::string& path) {
  FileKind kind;
  std::ifstream in(path, std::ios::binary);
  char header[16] = {};
  if (!in.read(header, sizeof(header))) return kind;
  // Bytes 0-3 are the magic, 4-7 the version, 8-11 the encoding and 12-15 the float size. Text is
  // padded to four characters, so the blank in "txt " is part of the comparison. The two
  // compressed forms share one save format.
  const std::string format(header + 8, 4);
  if (format == "txt ") {
    kind.format = "text";
    kind.saveFormat = D3DXF_FILEFORMAT_TEXT;
  } else if (format == "bin ") {
    kind.format = "binary";
    kind.saveFormat = D3DXF_FILEFORMAT_BINARY;
  } else if (format == "tzip" || format == "bzip") {
    kind.format = "compressed";
    kind.saveFormat = D3DXF_FILEFORMAT_COMPRESSED;
  }
  const std::string bits(header + 12, 4);
  // Any other size leaves floatBits at 0, which `info` prints as it is.
  if (bits == "0032") kind.floatBits = 32;
  if (bits == "0064") kind.floatBits = 64;
  return kind;
}

// Loads `path` into `model` as the desktop program does (managed meshes, no callback
// sets). With `textures` the materials' textures are loaded too.
Failure LoadModelFile(const std::string& path, IDirect3DDevice9* device, TextureStore* textures,
                      AnimatedModel* model) {
  // The callback is registered before Load so that it is in place while the materials are read.
  // The model is given the store's address, so the store must neither move nor go away while the
  // model can still call it.
  if (textures != nullptr) {
    textures->folder = FolderOf(path);
    textures->device = device;
    model->SetCallback(kTextureCallbackSlot, &TextureStore::Load, textures);
  }
  const HRESULT hr = model->Load(path.c_str(), D3DXMESH_MANAGED, device, false);
  if (FAILED(hr)) {
    // The loader's own text is preferred because it can say what was wrong; the plain message with
    // the path stands in when it is empty. The HRESULT is added in both cases.
    std::string reason = ks::d3dx9::GetLastLoadError();
    if (reason.empty()) reason = path + ": cannot be loaded";
    return BadInput(reason + " (" + Hex(hr) + ")");
  }
  return {};
}

// Loads `path` for the commands that only read or save the model: on a small
// reference device, without textures. `device` must outlive `model`.
Failure LoadWithoutDrawing(const std::string& path, WindowlessDevice* device, AnimatedModel* model) {
  // Loading needs a device for the meshes, but nothing is drawn, so 64x64 without a depth buffer
  // is enough.
  Failure failure = device->Create(D3DDEVTYPE_REF, 64, 64, false);
  if (failure.failed()) return failure;
  return LoadModelFile(path, device->device, nullptr, model);
}

// Saves `model` to `path` in `format`; a failure gives the saver's reason and code.
Failure SaveModelFile(AnimatedModel& model, const std::string& path, DWORD format) {
  const HRESULT hr = model.Save(path.c_str(), format);
  if (FAILED(hr)) {
    std::string reason = ks::d3dx9::GetLastLoadError();
    if (reason.empty()) reason = path + ": cannot be written";
    return BadInput(reason + " (" + Hex(hr) + ")");
  }
  return {};
}

// =====================================================================================
// [SECTION] Sets and poses
// =====================================================================================

// A set of the model found by index (all digits) or by name (exactly, or else the
// only one whose name matches without regard to letter case). On success `index`
// gets its controller index.
bool FindSet(AnimatedModel& model, const std::string& which, UINT* index) {
  const UINT count = model.GetNumAnimationSets();
  UINT number = 0;
  // An index in range wins over a name made of digits: "1" picks set 1 even if set 0 is called
  // "1". A number past the last set is not refused yet, since it may still be the name of a set.
  if (ParseUnsigned(which, &number)) {
    if (number < count) {
      *index = number;
      return true;
    }
  }
  // An exact match returns at once, so these two matter only when the loop runs to its end. With
  // sets "Walk" and "WALK", asking for "walk" counts two loose matches and finds nothing, while
  // asking for "WALK" finds the second.
  int loose = -1;
  int looseCount = 0;
  for (UINT i = 0; i < count; ++i) {
    ID3DXAnimationSet* set = model.GetAnimationSet(i);
    if (set == nullptr) continue;
    const char* name = set->GetName();
    // The name is copied before Release because the pointer belongs to the set.
    const std::string setName = name != nullptr ? name : "";
    set->Release();
    if (setName == which) {
      *index = i;
      return true;
    }
    if (_stricmp(setName.c_str(), which.c_str()) == 0) {
      loose = static_cast<int>(i);
      ++looseCount;
    }
  }
  if (looseCount == 1) {
    *index = static_cast<UINT>(loose);
    return true;
  }
  return false;
}

// A missing set and a set without a name both give an empty string. The text is copied, so it
// stays valid after the reference is released.
std::string SetName(AnimatedModel& model, UINT index) {
  std::string result;
  if (ID3DXAnimationSet* set = model.GetAnimationSet(index)) {
    if (const char* name = set->GetName()) result = name;
    set->Release();
  }
  return result;
}

// The keyframed interface of set `index` (one reference), or null.
ID3DXKeyframedAnimationSet* KeyframedSet(AnimatedModel& model, UINT index) {
  // GetAnimationSet and QueryInterface each give a reference. The first is released here and the
  // second passes to the caller, who must release it.
  ID3DXAnimationSet* set = model.GetAnimationSet(index);
  if (set == nullptr) return nullptr;
  ID3DXKeyframedAnimationSet* keyframed = nullptr;
  if (FAILED(set->QueryInterface(IID_ID3DXKeyframedAnimationSet, reinterpret_cast<void**>(&keyframed)))) {
    keyframed = nullptr;
  }
  set->Release();
  return keyframed;
}

// Length in ticks: the period times the ticks per second, truncated.
UINT LengthInTicks(ID3DXKeyframedAnimationSet* set) {
  const double ticks = set->GetPeriod() * set->GetSourceTicksPerSecond();
  // Written as a negated comparison so that a NaN also gives 0. The check for the upper end
  // follows because converting a double beyond the range of UINT is undefined. As an example, 2.5
  // seconds at 30 ticks per second give 75.
  if (!(ticks > 0.0)) return 0;
  if (ticks >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<UINT>(ticks);
}

// Puts set `index` on track 0 at `tick` as the options dialog does (seconds = tick /
// ticks per second, at most the period less 0.0001 s), advances by 0 and updates the
// frames with the identity world matrix.
void PoseModel(AnimatedModel& model, UINT index, double tick) {
  ID3DXAnimationSet* set = model.GetAnimationSet(index);
  if (set == nullptr) return;
  // Used for a set without the keyframed interface, whose ticks are then taken as seconds.
  double ticksPerSecond = 1.0;
  ID3DXKeyframedAnimationSet* keyframed = nullptr;
  if (SUCCEEDED(set->QueryInterface(IID_ID3DXKeyframedAnimationSet, reinterpret_cast<void**>(&keyframed)))) {
    ticksPerSecond = keyframed->GetSourceTicksPerSecond();
    keyframed->Release();
  }
  double position = tick / ticksPerSecond;
  // At its very end a looping set wraps round to its first key. With 4800 ticks per second and a
  // period of 1 second, tick 4800 would be 1.0 and becomes 0.9999, which still shows the last
  // pose. A period under 0.0001 makes the limit negative, which the next line raises to 0.
  position = std::min(position, set->GetPeriod() - 0.0001);
  position = std::max(position, 0.0);
  model.SetWorldMatrix(nullptr, false);
  model.SetTrackAnimationSet(0, set);
  model.SetTrackPosition(0, position);
  // Setting the track alone does not move the frames; this call evaluates the track at the
  // position just set, so it has to come after the lines above. Afterwards the CombinedMatrix of
  // each frame can be read, as RunPose and CollectPoints do.
  model.AdvanceTime(0.0, true, nullptr);
  set->Release();
}

// Appends the tree depth first, a parent before its children. Siblings are walked by the loop and
// only children recurse, so the call depth follows the depth of the tree. The casts require that
// the hierarchy was built of ModelFrame objects. A null root appends nothing.
void CollectFrames(ModelFrame* frame, std::vector<ModelFrame*>* frames) {
  for (; frame != nullptr; frame = static_cast<ModelFrame*>(frame->pFrameSibling)) {
    frames->push_back(frame);
    CollectFrames(static_cast<ModelFrame*>(frame->pFrameFirstChild), frames);
  }
}

const char* PlaybackName(D3DXPLAYBACK_TYPE playback) {
  switch (playback) {
    case D3DXPLAY_LOOP: return "loop";
    case D3DXPLAY_ONCE: return "once";
    case D3DXPLAY_PINGPONG: return "pingpong";
    default: return "unknown";
  }
}

// Keeps a missing name apart from an empty one: null is written as the bare JSON word, an empty
// name as a pair of quotes.
std::string OptionalJsonString(const char* text) { return text != nullptr ? JsonString(text) : "null"; }

// =====================================================================================
// [SECTION] info
// =====================================================================================

struct FrameInfo {
  // Both pointers refer to strings inside the model's frames and are valid only while the model is
  // loaded. A null `parent` means a frame at the top level or one whose parent has no name.
  const char* name;
  const char* parent;
};

// Visits the frames in the same order as CollectFrames, but also carries the parent's name down.
// Siblings get the `parent` they were called with, children get this frame's name.
void CollectFrameInfo(D3DXFRAME* frame, const char* parent, std::vector<FrameInfo>* frames) {
  for (; frame != nullptr; frame = frame->pFrameSibling) {
    frames->push_back({frame->Name, parent});
    CollectFrameInfo(frame->pFrameFirstChild, frame->Name, frames);
  }
}

int RunInfo(Arguments& args, std::ostream& out, Failure* failure) {
  std::string file;
  bool json = false;
  while (!args.Done()) {
    const std::string a = args.Take();
    if (a == "--json") {
      json = true;
    } else if (!TakeFile(a, &file, failure)) {
      return failure->code;
    }
  }
  if (file.empty()) {
    *failure = Usage("FILE is missing");
    return failure->code;
  }

  // The device comes first so that it is destroyed last, after the model whose meshes were created
  // on it.
  WindowlessDevice device;
  AnimatedModel model;
  if ((*failure = LoadWithoutDrawing(file, &device, &model)).failed()) return failure->code;
  const FileKind kind = ReadFileKind(file);

  std::vector<FrameInfo> frames;
  CollectFrameInfo(model.Root, nullptr, &frames);
  std::vector<ModelFrame*> modelFrames;
  CollectFrames(model.Root, &modelFrames);

  // The text and the JSON are built side by side and only the chosen one is written at the very
  // end, so a failed load leaves nothing on the output stream.
  std::ostringstream text;
  std::ostringstream js;
  js << "{\"file\": " << JsonString(file) << ", \"format\": " << JsonString(kind.format)
     << ", \"float_bits\": " << kind.floatBits << ",\n \"frames\": [";
  text << file << ": " << kind.format << ", " << kind.floatBits << "-bit floats\n";
  text << "frames: " << frames.size() << "\n";
  for (size_t i = 0; i < frames.size(); ++i) {
    js << (i > 0 ? ",\n  " : "\n  ") << "{\"name\": " << OptionalJsonString(frames[i].name)
       << ", \"parent\": " << OptionalJsonString(frames[i].parent) << "}";
    text << "  " << (frames[i].name != nullptr ? frames[i].name : "(unnamed)");
    if (frames[i].parent != nullptr) text << "  <- " << frames[i].parent;
    text << "\n";
  }
  js << "],\n \"meshes\": [";
  bool firstMesh = true;
  size_t meshCount = 0;
  // The mesh lines are held back here because the line with the mesh count goes in front of them
  // and the count is known only after the walk.
  std::ostringstream meshText;
  for (ModelFrame* frame : modelFrames) {
    for (D3DXMESHCONTAINER* c = frame->pMeshContainer; c != nullptr; c = c->pNextMeshContainer) {
      ++meshCount;
      // MeshData is a union, so pMesh may be read only when the type says it is a plain mesh.
      // Containers of another type are still listed, with 0 vertices and 0 faces.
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
      // The array is tested as well as the count, so a container that reports materials but has no
      // array still shows its count and gets an empty list. A material without a texture appears
      // as "-" in the text, for example "(skin.bmp, -)", and as null in the JSON.
      for (DWORD m = 0; m < c->NumMaterials && c->pMaterials != nullptr; ++m) {
        const char* texture = c->pMaterials[m].pTextureFilename;
        js << (m > 0 ? ", " : "") << "{\"texture\": " << OptionalJsonString(texture) << "}";
        if (texture != nullptr) meshText << (m == 0 ? " (" : ", ") << texture;
        else meshText << (m == 0 ? " (" : ", ") << "-";
      }
      if (c->NumMaterials > 0 && c->pMaterials != nullptr) meshText << ")";
      js << "], \"bones\": [";
      // A mesh without skin information gets an empty bone list in the JSON and no mention of
      // bones in the text.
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
    // A set without the keyframed interface is still listed, with 0 ticks, an unknown playback
    // type and 0 keys, since those figures come only from that interface.
    if (FAILED(set->QueryInterface(IID_ID3DXKeyframedAnimationSet, reinterpret_cast<void**>(&keyframed)))) {
      keyframed = nullptr;
    }
    const double tps = keyframed != nullptr ? keyframed->GetSourceTicksPerSecond() : 0.0;
    const UINT length = keyframed != nullptr ? LengthInTicks(keyframed) : 0;
    const char* playback = keyframed != nullptr ? PlaybackName(keyframed->GetPlaybackType()) : "unknown";
    js << (i > 0 ? ",\n  " : "\n  ") << "{\"index\": " << i << ", \"name\": " << OptionalJsonString(set->GetName())
       << ", \"ticks_per_second\": " << JsonNumber(tps) << ", \"length_ticks\": " << length
       << ", \"playback\": " << JsonString(playback) << ", \"animations\": [";
    const UINT animations = set->GetNumAnimations();
    text << "  [" << i << "] " << (set->GetName() != nullptr ? set->GetName() : "(unnamed)") << ": "
         << JsonNumber(tps) << " ticks/s, " << length << " ticks, " << playback << ", " << animations
         << " animations\n";
    for (UINT j = 0; j < animations; ++j) {
      const char* name = nullptr;
      // A failed call may leave the pointer in any state, so it is set back to null and printed as
      // an unnamed animation.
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
    // Two references are held in each round, the set and its keyframed interface, and both are
    // released only after the last use of names that belong to the set.
    if (keyframed != nullptr) keyframed->Release();
    set->Release();
  }
  js << "]}\n";
  out << (json ? js.str() : text.str());
  return kExitSuccess;
}

// =====================================================================================
// [SECTION] pose
// =====================================================================================

int RunPose(Arguments& args, std::ostream& out, Failure* failure) {
  std::vector<std::string> positionals;
  while (!args.Done()) {
    const std::string a = args.Take();
    // This command has no options, so anything that looks like one is refused. That includes a
    // negative tick, which is reported as an unknown option.
    if (IsOption(a)) {
      *failure = Usage("unknown option " + a);
      return failure->code;
    }
    positionals.push_back(a);
  }
  if (positionals.size() < 3) {
    *failure = Usage("FILE, SET and at least one TICK are needed");
    return failure->code;
  }
  // The ticks are parsed before the model is loaded, so a typing mistake is reported without the
  // cost of loading and as a usage failure.
  std::vector<double> ticks;
  for (size_t i = 2; i < positionals.size(); ++i) {
    double tick = 0.0;
    if (!ParseTick(positionals[i], &tick)) {
      *failure = Usage("TICK '" + positionals[i] + "' is not a number of ticks (0 or more)");
      return failure->code;
    }
    ticks.push_back(tick);
  }
  const std::string& file = positionals[0];
  WindowlessDevice device;
  AnimatedModel model;
  if ((*failure = LoadWithoutDrawing(file, &device, &model)).failed()) return failure->code;
  UINT index = 0;
  if (!FindSet(model, positionals[1], &index)) {
    *failure = BadInput(file + ": no animation set '" + positionals[1] + "'");
    return failure->code;
  }

  // Collected once for all ticks: posing changes the matrices inside the frames, not the tree, so
  // the pointers stay good.
  std::vector<ModelFrame*> frames;
  CollectFrames(model.Root, &frames);
  std::ostringstream js;
  js << "{\"set\": " << JsonString(SetName(model, index)) << ", \"set_index\": " << index << ", \"poses\": [";
  for (size_t p = 0; p < ticks.size(); ++p) {
    PoseModel(model, index, ticks[p]);
    js << (p > 0 ? ",\n " : "\n ") << "{\"tick\": " << JsonNumber(ticks[p]) << ", \"frames\": {";
    // Frame names become keys of a JSON object and should not repeat. When frames share a name,
    // the first one in depth-first order is written and the others are left out; unnamed frames
    // are skipped because they have no key.
    std::vector<std::string> seen;
    bool first = true;
    for (ModelFrame* frame : frames) {
      if (frame->Name == nullptr) continue;
      if (std::find(seen.begin(), seen.end(), frame->Name) != seen.end()) continue;
      seen.emplace_back(frame->Name);
      // Direct3D matrices act on row vectors, so the translation stands in the fourth row.
      // PoseModel uses the identity as world matrix, which makes these the frame's world position.
      const D3DXMATRIX& m = frame->CombinedMatrix;
      js << (first ? "" : ", ") << JsonString(frame->Name) << ": [" << JsonNumber(m._41) << ", " << JsonNumber(m._42)
         << ", " << JsonNumber(m._43) << "]";
      first = false;
    }
    js << "}}";
  }
  js << "]}\n";
  out << js.str();
  return kExitSuccess;
}

// =====================================================================================
// [SECTION] split and convert
// =====================================================================================

bool ParseFormat(const std::string& text, DWORD* format) {
  // Accepts the exact lower-case words only. On failure `format` keeps its value, which RunSplit
  // relies on only up to the point where it reports the error.
  if (text == "binary") *format = D3DXF_FILEFORMAT_BINARY;
  else if (text == "text") *format = D3DXF_FILEFORMAT_TEXT;
  else if (text == "compressed") *format = D3DXF_FILEFORMAT_COMPRESSED;
  else return false;
  return true;
}

// The words are those ParseFormat takes, so a form printed in a result line can be given back to
// --format. The default branch covers binary.
const char* FormatName(DWORD format) {
  switch (format) {
    case D3DXF_FILEFORMAT_TEXT: return "text";
    case D3DXF_FILEFORMAT_COMPRESSED: return "compressed";
    default: return "binary";
  }
}

// One definition as asked for: a name as typed, a source set (index or name), and a
// range, or the whole set.
struct DefinitionRequest {
  std::string where;  // "--set A=...", "defs.txt:3", for messages
  std::string name;
  // Holds an index as digits as well as a name, because FindSet accepts both. JSON numbers are
  // turned into digits for the same reason.
  std::string source;
  // While this is true, `start` and `end` are not used; BuildDefinitions puts in 0 and the length
  // of the source set.
  bool whole = false;
  UINT start = 0;
  UINT end = 0;
};

std::string Trimmed(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return std::string();
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// NAME=SOURCE:START-END, or with `whole` NAME=SOURCE. Spaces around SOURCE and the
// range are ignored (set names hold none); the name is kept as typed.
bool ParseDefinitionText(const std::string& text, bool whole, DefinitionRequest* request) {
  // The first '=' ends the name, so a later one belongs to the source. An empty name passes here
  // and is judged later by CheckNewDefinition.
  const size_t equals = text.find('=');
  if (equals == std::string::npos) return false;
  request->name = text.substr(0, equals);
  std::string rest = Trimmed(text.substr(equals + 1));
  request->whole = whole;
  if (whole) {
    request->source = rest;
    return !rest.empty();
  }
  // The last ':' is used, so a source name may itself contain one. "Run=Walk : 10 - 40" gives the
  // name "Run", the source "Walk" and, once the spaces are removed, the range "10-40" with start
  // 10 and end 40.
  const size_t colon = rest.rfind(':');
  if (colon == std::string::npos) return false;
  request->source = Trimmed(rest.substr(0, colon));
  std::string range = rest.substr(colon + 1);
  range.erase(std::remove(range.begin(), range.end(), ' '), range.end());
  const size_t dash = range.find('-');
  if (dash == std::string::npos) return false;
  // Whether start lies before end is not compared here. After a refusal the request may be partly
  // filled, so callers must look at the result before using it.
  return !request->source.empty() && ParseUnsigned(range.substr(0, dash), &request->start) &&
         ParseUnsigned(range.substr(dash + 1), &request->end);
}

// The definitions of a --defs file: JSON (an array of {"name", "source", "start",
// "end"} objects, or {"definitions": [...]}; without start and end the whole set), or
// text with one NAME=SOURCE:START-END (or NAME=SOURCE for the whole set) per line,
// blank lines and lines starting with '#' ignored.
Failure ReadDefinitionsFile(const std::string& path, std::vector<DefinitionRequest>* requests) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return BadInput(path + ": cannot be read");
  std::ostringstream buffer;
  buffer << in.rdbuf();
  const std::string source = buffer.str();
  // A file of exactly 16777216 bytes is still accepted.
  if (source.size() > (1u << 24)) return BadInput(path + ": larger than a definitions file can be (16 MiB)");
  const size_t firstChar = source.find_first_not_of(" \t\r\n");
  // The first character that is not white space decides the form. A text definition whose name
  // begins with '[' or '{' would therefore be read as JSON. An empty file takes the text path and
  // yields no definitions without failing.
  if (firstChar != std::string::npos && (source[firstChar] == '[' || source[firstChar] == '{')) {
    JsonValue root;
    std::string error;
    if (!ParseJson(source, &root, &error)) return BadInput(path + ": " + error);
    // `list` points into `root` and owns nothing, so `root` has to stay alive until the loop is
    // done.
    const JsonValue* list = &root;
    if (root.kind == JsonValue::Kind::Object) list = root.Find("definitions");
    if (list == nullptr || list->kind != JsonValue::Kind::Array) {
      return BadInput(path + ": expected an array of definitions (or an object with \"definitions\")");
    }
    for (size_t i = 0; i < list->items.size(); ++i) {
      const JsonValue& entry = list->items[i];
      DefinitionRequest request;
      // Entries are counted from 1 in messages, and the place is filled in first so that each
      // later check can name it.
      request.where = path + ": definition " + std::to_string(i + 1);
      if (entry.kind != JsonValue::Kind::Object) return BadInput(request.where + ": expected an object");
      const JsonValue* name = entry.Find("name");
      const JsonValue* set = entry.Find("source");
      const JsonValue* start = entry.Find("start");
      const JsonValue* end = entry.Find("end");
      if (name == nullptr || name->kind != JsonValue::Kind::String) {
        return BadInput(request.where + ": expected \"name\" as a string");
      }
      request.name = name->text;
      if (set != nullptr && set->kind == JsonValue::Kind::String) {
        request.source = set->text;
      } else if (set != nullptr && set->kind == JsonValue::Kind::Number && set->number >= 0 &&
                 set->number == std::trunc(set->number) && set->number < 4294967296.0) {
        // The checks above leave a whole number from 0 to 4294967295, so the cast loses nothing
        // and the digits have a form ParseUnsigned accepts: 2 becomes "2".
        request.source = std::to_string(static_cast<std::uint64_t>(set->number));
      } else {
        return BadInput(request.where + ": expected \"source\" as a set name or index");
      }
      // Leaving out both keys asks for the whole set. Giving only one is a mistake, and the helper
      // below reports it because it refuses a null value.
      if (start == nullptr && end == nullptr) {
        request.whole = true;
      } else {
        auto tick = [](const JsonValue* v, UINT* out) {
          if (v == nullptr || v->kind != JsonValue::Kind::Number || v->number < 0 ||
              v->number != std::trunc(v->number) || v->number > 4294967295.0) {
            return false;
          }
          *out = static_cast<UINT>(v->number);
          return true;
        };
        if (!tick(start, &request.start) || !tick(end, &request.end)) {
          return BadInput(request.where + ": expected \"start\" and \"end\" as whole numbers of ticks");
        }
      }
      requests->push_back(request);
    }
    return {};
  }
  std::istringstream lines(source);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    // Blank lines and comments are counted too, so the number in a message is the one an editor
    // shows.
    ++number;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    // Trailing blanks, and the carriage return of a file with Windows line ends, are already gone
    // here, so a line of nothing but those counts as blank.
    const size_t begin = line.find_first_not_of(" \t");
    if (begin == std::string::npos || line[begin] == '#') continue;
    line = line.substr(begin);
    DefinitionRequest request;
    request.where = path + ":" + std::to_string(number);
    const size_t equals = line.find('=');
    // A ':' counts only after the '=', so one inside the new name does not matter. "Run=Walk:0-30"
    // is read as a range and "Run=Walk" as a whole set. A source name with a ':' therefore needs a
    // range here.
    const bool ranged = equals != std::string::npos && line.find(':', equals) != std::string::npos;
    // In a file the name is what stands before '=', without the spaces around it.
    const bool parsed = ParseDefinitionText(line, !ranged, &request);
    // ParseDefinitionText keeps the name as typed, which suits the command line, where the shell's
    // quoting shows what was meant.
    request.name = Trimmed(request.name);
    if (!parsed) {
      return BadInput(request.where + ": expected NAME=SOURCE:START-END or NAME=SOURCE");
    }
    requests->push_back(request);
  }
  return {};
}

// Turns the requests into definitions with the same checks and messages as the
// options dialog.
Failure BuildDefinitions(AnimatedModel& model, const std::string& file, const std::vector<DefinitionRequest>& requests,
                         std::vector<SetDefinition>* definitions, std::ostream& err) {
  // The full array is set up first and `count` tells how many entries are filled. Each request is
  // checked against those before it, so the order of the requests affects which of two equal names
  // is refused.
  definitions->assign(MaxSetDefinitions, SetDefinition{});
  UINT count = 0;
  for (const DefinitionRequest& r : requests) {
    UINT index = 0;
    ID3DXKeyframedAnimationSet* source = nullptr;
    // A name that matches nothing and a set without keys to cut both leave `source` null. That is
    // not reported here but passed on through HasSource, so the check can give its own message.
    if (FindSet(model, r.source, &index)) source = KeyframedSet(model, index);
    NewDefinitionRequest request{};
    request.HasSource = source != nullptr;
    request.SourceSet = source != nullptr ? index : 0;
    // Borrowed from the request, which outlives the call to CheckNewDefinition.
    request.TypedName = r.name.c_str();
    if (source != nullptr) {
      const UINT length = LengthInTicks(source);
      // Only the length was needed from the interface, so the reference is dropped before any of
      // the returns below.
      source->Release();
      if (r.whole) {
        request.RangeStart = 0;
        request.RangeEnd = length;
      } else {
        // The end is included in the range, so it may equal the length: for a set of 100 ticks,
        // 0-100 is accepted and 0-101 is refused with the actual length in the message.
        if (r.end > length) {
          return BadInput(r.where + ": the range end " + std::to_string(r.end) + " lies past the end of set '" +
                          r.source + "' (" + std::to_string(length) + " ticks) in " + file);
        }
        request.RangeStart = r.start;
        request.RangeEnd = r.end;
      }
    }
    SetDefinition made{};
    const DefinitionCheckResult result = CheckNewDefinition(definitions->data(), count, request, &made);
    if (result != DefinitionCheckResult::Accepted) {
      const DefinitionCheckMessage& message = DefinitionCheckMessageFor(result);
      std::string text = r.where + ": " + message.Caption + ": " + message.Text;
      // The general message does not say which source was meant, so the file and the source as
      // typed are added in this case.
      if (result == DefinitionCheckResult::InvalidSource) {
        text += " (" + file + " has no keyframed animation set '" + r.source + "')";
      }
      return BadInput(text);
    }
    // The check may clean the name, so the user is told when the stored one differs from what was
    // typed. This is a note on the error stream and does not change the exit status.
    if (r.name != made.Name) err << "keyshear-cli: note: " << r.where << ": the name is stored as " << made.Name << "\n";
    (*definitions)[count++] = made;
  }
  // Cuts off the unused entries, so the caller can pass size() on as the number of definitions.
  definitions->resize(count);
  return {};
}

int RunSplit(Arguments& args, std::ostream& out, std::ostream& err, Failure* failure) {
  std::string file;
  std::string output;
  std::string formatText;
  std::vector<DefinitionRequest> requests;
  std::vector<std::string> defsFiles;  // read in place once the model is loaded
  std::vector<size_t> defsAt;          // position in `requests` of each --defs
  while (!args.Done()) {
    const std::string a = args.Take();
    std::string value;
    if (a == "-o" || a == "--output") {
      if (!args.TakeValue(a, &output, failure)) return failure->code;
    } else if (a == "--format") {
      if (!args.TakeValue(a, &formatText, failure)) return failure->code;
    } else if (a == "--set" || a == "--duplicate") {
      if (!args.TakeValue(a, &value, failure)) return failure->code;
      DefinitionRequest request;
      request.where = a + " " + value;
      if (!ParseDefinitionText(value, a == "--duplicate", &request)) {
        *failure = Usage(a + " " + value + ": expected " +
                         (a == "--set" ? std::string("NAME=SOURCE:START-END") : std::string("NAME=SOURCE")));
        return failure->code;
      }
      requests.push_back(request);
    } else if (a == "--defs") {
      if (!args.TakeValue(a, &value, failure)) return failure->code;
      defsFiles.push_back(value);
      // Records how many --set and --duplicate requests came before this option, which is the
      // index its own definitions will be inserted at.
      defsAt.push_back(requests.size());
    } else if (!TakeFile(a, &file, failure)) {
      return failure->code;
    }
  }
  if (file.empty() || output.empty()) {
    *failure = Usage("FILE and -o OUT are needed");
    return failure->code;
  }
  // By default the output keeps the input's form. This happens before loading; an unreadable FILE
  // gives the binary default here and is reported by the load further down.
  DWORD format = ReadFileKind(file).saveFormat;
  if (!formatText.empty() && !ParseFormat(formatText, &format)) {
    *failure = Usage("--format must be binary, text or compressed");
    return failure->code;
  }
  // This is a usage failure, as nothing was asked for. Definitions files that turn out to hold
  // nothing are bad input instead and are caught after they are read.
  if (requests.empty() && defsFiles.empty()) {
    *failure = Usage("no definitions: give --set, --duplicate or --defs");
    return failure->code;
  }
  // The definitions of each --defs file go where the option stood.
  for (size_t i = defsFiles.size(); i-- > 0;) {
    std::vector<DefinitionRequest> read;
    if ((*failure = ReadDefinitionsFile(defsFiles[i], &read)).failed()) return failure->code;
    // The files are inserted from last to first so that the remaining positions stay right. For
    // `--set A --defs F --set B` the position is 1 and the result is A, the entries of F, then B.
    // Two files at the same position also keep their order, since the earlier one is put in front
    // of the later.
    requests.insert(requests.begin() + static_cast<std::ptrdiff_t>(defsAt[i]), read.begin(), read.end());
  }
  if (requests.empty()) {
    *failure = BadInput("the definitions files hold no definitions");
    return failure->code;
  }

  WindowlessDevice device;
  AnimatedModel model;
  if ((*failure = LoadWithoutDrawing(file, &device, &model)).failed()) return failure->code;
  // A model without animation has no controller, and ApplySetDefinitions has nothing to cut from.
  if (model.Controller == nullptr) {
    *failure = BadInput(file + ": the model has no animation sets to cut from");
    return failure->code;
  }
  std::vector<SetDefinition> definitions;
  // All definitions are checked before the first one is applied, so one bad request stops the
  // command before the model is changed or OUT is written.
  if ((*failure = BuildDefinitions(model, file, requests, &definitions, err)).failed()) return failure->code;

  const HRESULT applied = model.ApplySetDefinitions(static_cast<UINT>(definitions.size()), definitions.data());
  if (FAILED(applied)) {
    *failure = BadInput(file + ": the definitions could not be applied (" + Hex(applied) + ")");
    return failure->code;
  }
  if ((*failure = SaveModelFile(model, output, format)).failed()) return failure->code;
  // Count and names are read back from the model after the change, so the line reports the sets
  // that it now holds.
  const UINT made = model.GetNumAnimationSets();
  out << output << ": " << FormatName(format) << ", " << made << " animation set" << (made == 1 ? "" : "s");
  for (UINT i = 0; i < made; ++i) out << (i == 0 ? ": " : ", ") << SetName(model, i);
  out << "\n";
  return kExitSuccess;
}

int RunConvert(Arguments& args, std::ostream& out, Failure* failure) {
  std::string file;
  std::string output;
  std::string formatText;
  while (!args.Done()) {
    const std::string a = args.Take();
    if (a == "-o" || a == "--output") {
      if (!args.TakeValue(a, &output, failure)) return failure->code;
    } else if (a == "--format") {
      if (!args.TakeValue(a, &formatText, failure)) return failure->code;
    } else if (!TakeFile(a, &file, failure)) {
      return failure->code;
    }
  }
  // Only a placeholder; ParseFormat sets it or the command ends. Unlike split, convert has no
  // default form and insists on --format.
  DWORD format = 0;
  if (file.empty() || output.empty() || formatText.empty()) {
    *failure = Usage("FILE, -o OUT and --format are needed");
    return failure->code;
  }
  if (!ParseFormat(formatText, &format)) {
    *failure = Usage("--format must be binary, text or compressed");
    return failure->code;
  }
  WindowlessDevice device;
  AnimatedModel model;
  if ((*failure = LoadWithoutDrawing(file, &device, &model)).failed()) return failure->code;
  if ((*failure = SaveModelFile(model, output, format)).failed()) return failure->code;
  out << output << ": " << FormatName(format) << "\n";
  return kExitSuccess;
}

// =====================================================================================
// [SECTION] render
// =====================================================================================

// The world-space points of the posed model: every mesh's vertices (skinned ones as
// their bones place them now), or the frames' origins when there is no mesh.
void CollectPoints(AnimatedModel& model, std::vector<D3DXVECTOR3>* points) {
  // The matrices are read as they stand, so the model must be posed first. `points` should come in
  // empty, because the fallback at the end applies only when it is still empty after the meshes.
  std::vector<ModelFrame*> frames;
  CollectFrames(model.Root, &frames);
  for (ModelFrame* frame : frames) {
    for (D3DXMESHCONTAINER* base = frame->pMeshContainer; base != nullptr; base = base->pNextMeshContainer) {
      auto* c = static_cast<ModelMeshContainer*>(base);
      ID3DXMesh* mesh = c->MeshData.Type == D3DXMESHTYPE_MESH ? c->MeshData.pMesh : nullptr;
      // A vertex format without a position has nothing to read. When there is one, an FVF vertex
      // starts with it, which is why the loop below copies from the beginning of each stride.
      if (mesh == nullptr || (mesh->GetFVF() & D3DFVF_POSITION_MASK) == 0) continue;
      const DWORD count = mesh->GetNumVertices();
      const DWORD stride = mesh->GetNumBytesPerVertex();
      void* data = nullptr;
      if (FAILED(mesh->LockVertexBuffer(D3DLOCK_READONLY, &data)) || data == nullptr) continue;
      std::vector<BYTE> skinned;
      const BYTE* vertices = static_cast<const BYTE*>(data);
      // Vertices of a rigid mesh are in the frame's own space and need its matrix. Skinning moves
      // them straight into world space, so the skinned case switches to the identity; using the
      // frame's matrix there as well would move the mesh twice.
      const D3DXMATRIX* place = &frame->CombinedMatrix;
      D3DXMATRIX identity;
      D3DXMatrixIdentity(&identity);
      ID3DXSkinInfo* skin = c->pSkinInfo;
      if (skin != nullptr && c->BoneOffsets != nullptr && c->BoneMatrices != nullptr) {
        const DWORD bones = skin->GetNumBones();
        std::vector<D3DXMATRIX> matrices(bones);
        for (DWORD b = 0; b < bones; ++b) {
          // The offset takes a vertex from mesh space into the bone's space, and the bone's
          // current matrix takes it on into the world, so the offset has to come first. A bone
          // without a matrix gets the identity.
          if (c->BoneMatrices[b] != nullptr) D3DXMatrixMultiply(&matrices[b], &c->BoneOffsets[b], c->BoneMatrices[b]);
          else D3DXMatrixIdentity(&matrices[b]);
        }
        // The output has the same layout and stride as the input. If skinning fails, `vertices`
        // and `place` are left alone and the mesh is measured in its unskinned shape.
        skinned.assign(static_cast<size_t>(count) * stride, 0);
        if (SUCCEEDED(skin->UpdateSkinnedMesh(matrices.data(), nullptr, vertices, skinned.data()))) {
          vertices = skinned.data();
          place = &identity;
        }
      }
      for (DWORD v = 0; v < count; ++v) {
        D3DXVECTOR3 position;
        std::memcpy(&position, vertices + static_cast<size_t>(v) * stride, sizeof(position));
        D3DXVECTOR3 world;
        D3DXVec3TransformCoord(&world, &position, place);
        // A single NaN or infinite coordinate would spoil the bounds and with them the whole
        // camera, so such points are dropped.
        if (std::isfinite(world.x) && std::isfinite(world.y) && std::isfinite(world.z)) points->push_back(world);
      }
      mesh->UnlockVertexBuffer();
    }
  }
  // A model of bare frames still gets a sensible camera from the origins of its frames.
  if (points->empty()) {
    for (ModelFrame* frame : frames) {
      const D3DXVECTOR3 origin(frame->CombinedMatrix._41, frame->CombinedMatrix._42, frame->CombinedMatrix._43);
      if (std::isfinite(origin.x) && std::isfinite(origin.y) && std::isfinite(origin.z)) points->push_back(origin);
    }
  }
}

// A camera that looks at the whole model from the direction of the desktop
// program's start-up view, with the same 70-degree field of view.
void FramingCamera(AnimatedModel& model, UINT width, UINT height, D3DXMATRIX* view, D3DXMATRIX* projection) {
  std::vector<D3DXVECTOR3> points;
  CollectPoints(model, &points);
  D3DXVECTOR3 low(0, 0, 0), high(0, 0, 0);
  if (!points.empty()) {
    // The bounds start from a real point. Starting from zero would always pull the origin into the
    // box, even for a model far away from it.
    low = high = points[0];
    for (const D3DXVECTOR3& p : points) {
      low = D3DXVECTOR3(std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z));
      high = D3DXVECTOR3(std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z));
    }
  }
  const D3DXVECTOR3 center((low.x + high.x) * 0.5f, (low.y + high.y) * 0.5f, (low.z + high.z) * 0.5f);
  float radius = 0.0f;
  // The sphere is centred on the box and reaches to the farthest point, which is usually tighter
  // than half the box's diagonal.
  for (const D3DXVECTOR3& p : points) {
    const D3DXVECTOR3 d = p - center;
    radius = std::max(radius, std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z));
  }
  // No points, or points that all coincide, would put the eye on the centre and leave no direction
  // to look in. The negated comparison also catches a NaN.
  if (!(radius > 1e-6f)) radius = 1.0f;

  const float fov = 70.0f * kDegreesToRadians;
  const float aspect = static_cast<float>(width) / static_cast<float>(height);
  const float halfVertical = fov * 0.5f;
  // The field of view is vertical, so the horizontal half angle follows from the aspect ratio
  // through the tangent; angles themselves do not scale with the width.
  const float halfHorizontal = std::atan(std::tan(halfVertical) * aspect);
  // A sphere just touches the sides of a cone at radius / sin(half angle), so the narrower angle
  // decides, with 5 percent to spare. A square picture has 35 degrees both ways and gives about
  // 1.83 radii; at half the width the horizontal half angle is about 19.3 degrees and the distance
  // about 3.18 radii.
  const float distance = radius / std::sin(std::min(halfVertical, halfHorizontal)) * 1.05f;

  D3DXMATRIX turn;
  D3DXMatrixRotationYawPitchRoll(&turn, 145.0f * kDegreesToRadians, 25.0f * kDegreesToRadians, 0.0f);
  const D3DXVECTOR3 back(0.0f, 0.0f, -1.0f);
  D3DXVECTOR3 direction;
  // The vector that points back from the target is turned by the view's yaw and pitch, so the eye
  // ends up behind and to the side of the centre at the computed distance.
  D3DXVec3TransformNormal(&direction, &back, &turn);
  const D3DXVECTOR3 eye = center + direction * distance;
  const D3DXVECTOR3 up(0.0f, 1.0f, 0.0f);
  D3DXMatrixLookAtLH(view, &eye, &center, &up);
  // The planes enclose the sphere with a fifth of the radius to spare: in a square picture about
  // 0.63 and 3.03 radii. Scaling them with the model keeps depth precision alike for tiny and huge
  // ones. The lower limit keeps the near plane positive, as a perspective matrix requires.
  const float nearPlane = std::max(distance - radius * 1.2f, radius * 0.01f);
  const float farPlane = distance + radius * 1.2f;
  D3DXMatrixPerspectiveFovLH(projection, fov, aspect, nearPlane, farPlane);
}

// The desktop program's own start-up view: orbit camera 35 units behind the avatar,
// pitched 25 and turned 145 degrees, 70-degree field of view, planes 1.01 and 5000.
void StartupCamera(UINT width, UINT height, D3DXMATRIX* view, D3DXMATRIX* projection) {
  // A local avatar exists only to work out the two matrices. They are copied out at the end,
  // because the pointers from GetView and GetProjection lead into its camera.
  Avatar avatar;
  avatar.SetCameraMode(2);
  avatar.acceleration = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
  avatar.maxHorizontalSpeed = 0.0f;
  avatar.maxVerticalSpeed = 0.0f;
  avatar.friction = 0.0f;
  avatar.SetCameraOffset(D3DXVECTOR3(0.0f, 0.0f, -35.0f));
  avatar.cameraLag = 0.0f;
  avatar.Rotate(25.0f, 145.0f, 0.0f);
  Camera* camera = avatar.camera;
  camera->fieldOfView = 70.0f;
  // The field of view is written directly to the member, so the flag is raised by hand to have the
  // projection rebuilt.
  camera->projectionDirty = true;
  camera->SetViewport(0, 0, width, height, 1.01f, 5000.0f, nullptr);
  avatar.Update(0.0f);  // the first frame's update puts the orbit camera in place
  *view = *camera->GetView();
  *projection = *camera->GetProjection();
}

int RunRender(Arguments& args, std::ostream& out, Failure* failure) {
  // These defaults are the values the options themselves would take, so a default and a typed
  // value go through the same checks below. When an option is repeated, the last value counts.
  std::string file, output, setText, tickText, deviceText = "ref", sizeText = "400x400", skinning = "auto";
  std::string cameraText = "frame";
  bool wireframe = false;
  while (!args.Done()) {
    const std::string a = args.Take();
    if (a == "-o" || a == "--output") {
      if (!args.TakeValue(a, &output, failure)) return failure->code;
    } else if (a == "--set") {
      if (!args.TakeValue(a, &setText, failure)) return failure->code;
    } else if (a == "--tick") {
      if (!args.TakeValue(a, &tickText, failure)) return failure->code;
    } else if (a == "--device") {
      if (!args.TakeValue(a, &deviceText, failure)) return failure->code;
    } else if (a == "--size") {
      if (!args.TakeValue(a, &sizeText, failure)) return failure->code;
    } else if (a == "--skinning") {
      if (!args.TakeValue(a, &skinning, failure)) return failure->code;
    } else if (a == "--camera") {
      if (!args.TakeValue(a, &cameraText, failure)) return failure->code;
    } else if (a == "--wireframe") {
      wireframe = true;
    } else if (!TakeFile(a, &file, failure)) {
      return failure->code;
    }
  }
  if (file.empty() || output.empty()) {
    *failure = Usage("FILE and -o OUT.png are needed");
    return failure->code;
  }
  D3DDEVTYPE type = D3DDEVTYPE_REF;
  if (deviceText == "hal") type = D3DDEVTYPE_HAL;
  else if (deviceText != "ref") {
    *failure = Usage("--device must be ref or hal");
    return failure->code;
  }
  UINT width = 0, height = 0;
  // The text is split at the first 'x' and both halves must be pure digits, so "400x300x2" and
  // "400X300" are refused.
  const size_t x = sizeText.find('x');
  if (x == std::string::npos || !ParseUnsigned(sizeText.substr(0, x), &width) ||
      !ParseUnsigned(sizeText.substr(x + 1), &height) || width == 0 || height == 0 || width > 8192 || height > 8192) {
    *failure = Usage("--size must be WxH, each 1 to 8192");
    return failure->code;
  }
  // The words are turned into a preference here, before any device exists, so a wrong word costs
  // nothing and is a usage failure.
  DWORD preference = kSkinningAutomatic;
  if (skinning == "indexed") preference = SkinningIndexed;
  else if (skinning == "nonindexed") preference = SkinningNonIndexed;
  else if (skinning == "software") preference = SkinningSoftware;
  else if (skinning != "auto") {
    *failure = Usage("--skinning must be auto, indexed, nonindexed or software");
    return failure->code;
  }
  if (cameraText != "frame" && cameraText != "startup") {
    *failure = Usage("--camera must be frame or startup");
    return failure->code;
  }
  double tick = 0.0;
  if (!tickText.empty() && !ParseTick(tickText, &tick)) {
    *failure = Usage("--tick '" + tickText + "' is not a number of ticks (0 or more)");
    return failure->code;
  }
  // A tick has no meaning without a set to count it in. The reverse is fine: --set alone poses at
  // tick 0.
  if (!tickText.empty() && setText.empty()) {
    *failure = Usage("--tick needs --set");
    return failure->code;
  }

  // The order of the declarations sets the order of destruction: the model goes at the end of the
  // inner block, then the textures it used, and the device last.
  WindowlessDevice device;
  if ((*failure = device.Create(type, width, height, true)).failed()) return failure->code;
  TextureStore textures;
  {
    AnimatedModel model;
    // Set before the load, so that the choice is already known while the meshes are prepared.
    model.SkinningPreference = preference;
    if ((*failure = LoadModelFile(file, device.device, &textures, &model)).failed()) return failure->code;
    if (!setText.empty()) {
      UINT index = 0;
      if (!FindSet(model, setText, &index)) {
        *failure = BadInput(file + ": no animation set '" + setText + "'");
        return failure->code;
      }
      // The pose comes before the camera, because FramingCamera measures the model from its
      // current matrices.
      PoseModel(model, index, tick);
    } else {
      // PoseModel passes false because an advance follows there and updates the frames. No advance
      // follows here, so the update is asked for with this call.
      model.SetWorldMatrix(nullptr, true);
    }

    D3DXMATRIX view, projection;
    if (cameraText == "startup") StartupCamera(width, height, &view, &projection);
    else FramingCamera(model, width, height, &view, &projection);
    RenderStateChoices choices;
    if (wireframe) choices.fillMode = D3DFILL_WIREFRAME;
    ApplyRenderSetup(device.device, choices, &view, &projection);

    IDirect3DDevice9* d = device.device;
    // The colour is a light blue, red 121, green 211, blue 255. Clearing the depth buffer as well
    // is possible because the device was created with one.
    d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0x0079D3FF, 1.0f, 0);
    d->BeginScene();
    model.Draw();
    d->EndScene();
  }

  std::vector<std::uint32_t> pixels;
  int readWidth = 0, readHeight = 0;
  // The picture is read without a Present before it: with the discard swap effect the back
  // buffer's contents are undefined after presenting.
  const HRESULT read = ks::d3d9::ReadBackBuffer(device.device, &pixels, &readWidth, &readHeight);
  std::string png;
  if (FAILED(read) || !EncodePng(pixels, readWidth, readHeight, &png)) {
    *failure = BadInput("the picture could not be read back (" + Hex(read) + ")");
    return failure->code;
  }
  // The file is written only once the whole PNG exists in memory, so a failed drawing leaves an
  // earlier picture at this path alone.
  if ((*failure = WriteFileAtomically(output, png)).failed()) return failure->code;
  out << output << ": " << readWidth << "x" << readHeight << " PNG\n";
  return kExitSuccess;
}

// =====================================================================================
// [SECTION] Dispatch and help
// =====================================================================================

const char kOverview[] =
    "usage: keyshear-cli COMMAND [ARGUMENTS]\n"
    "\n"
    "Commands:\n"
    "  info     frames, meshes and animation sets of a model\n"
    "  pose     world positions of every frame of a posed model\n"
    "  split    cut new animation sets out of a model's sets and save it\n"
    "  convert  save a model in another form\n"
    "  render   draw a posed model into a PNG\n"
    "\n"
    "keyshear-cli COMMAND --help describes each command.\n"
    "Exit status: 0 success, 1 bad input, 2 usage.\n";

// Shown in answer to --help and after a usage failure. The options are spelled out in the help
// texts and again in the Run functions, so a new option has to be entered in both.
const char kInfoHelp[] =
    "usage: keyshear-cli info FILE [--json]\n"
    "\n"
    "Lists the frames (name, parent), meshes (name, frame, vertices, faces, materials\n"
    "with their texture names, bones) and animation sets (index, name, ticks per\n"
    "second, length in ticks, playback type, animations with their key counts).\n"
    "--json writes the same as one JSON object (see the README).\n";

const char kPoseHelp[] =
    "usage: keyshear-cli pose FILE SET TICK...\n"
    "\n"
    "Puts animation set SET (an index or a name) on track 0 at each TICK and writes\n"
    "the world position of every frame as JSON:\n"
    "  {\"set\": NAME, \"set_index\": I, \"poses\": [{\"tick\": T, \"frames\": {\"FRAME\": [x, y, z]}}]}\n"
    "A tick is placed as the Animation Options dialog places it: seconds = TICK / ticks\n"
    "per second, at most the set's period less 0.0001 seconds.\n";

const char kSplitHelp[] =
    "usage: keyshear-cli split FILE -o OUT [--format binary|text|compressed]\n"
    "                          [--set NAME=SOURCE:START-END]... [--duplicate NAME=SOURCE]...\n"
    "                          [--defs DEFS]...\n"
    "\n"
    "Builds one new animation set per definition, in the order given, from the keys of\n"
    "set SOURCE (an index or a name) between ticks START and END (both included;\n"
    "--duplicate takes the whole set), replaces all of the model's sets by the new\n"
    "ones and saves the model to OUT (by default in FILE's own form). Names are\n"
    "cleaned and checked as the Animation Options dialog does: letters, digits and\n"
    "'_' only, at most 127 characters, unique without regard to letter case.\n"
    "DEFS is a text file with one NAME=SOURCE:START-END (or NAME=SOURCE) per line, or\n"
    "a JSON array of {\"name\", \"source\", \"start\", \"end\"} (without start and end:\n"
    "the whole set).\n";

const char kConvertHelp[] =
    "usage: keyshear-cli convert FILE -o OUT --format binary|text|compressed\n"
    "\n"
    "Loads FILE and saves it to OUT in the given form.\n";

const char kRenderHelp[] =
    "usage: keyshear-cli render FILE -o OUT.png [--set SET [--tick TICK]] [--device ref|hal]\n"
    "                           [--size WxH] [--skinning auto|indexed|nonindexed|software]\n"
    "                           [--wireframe] [--camera frame|startup]\n"
    "\n"
    "Draws the model, posed as 'pose' poses it (without --set: as the file stores it),\n"
    "with the desktop program's lights and render states, into a PNG (default size\n"
    "400x400, reference device). --camera frame (the default) frames the whole model;\n"
    "--camera startup uses the desktop program's start-up view.\n";

}  // namespace

int Run(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  // Called without a command, the overview is an error message and goes to `err` with the usage
  // status. When it is asked for, below, it goes to `out` with success.
  if (argc < 2 || argv[1] == nullptr) {
    err << kOverview;
    return kExitUsage;
  }
  const std::string command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    out << kOverview;
    return kExitSuccess;
  }
  struct Command {
    const char* name;
    const char* help;
  };
  // This table decides which commands are known and which help they get, while the chain of
  // comparisons below decides what runs. Since the last branch there is a plain else, a name added
  // here alone would run RunRender.
  static const Command kCommands[] = {{"info", kInfoHelp},
                                      {"pose", kPoseHelp},
                                      {"split", kSplitHelp},
                                      {"convert", kConvertHelp},
                                      {"render", kRenderHelp}};
  const Command* found = nullptr;
  for (const Command& c : kCommands) {
    if (command == c.name) found = &c;
  }
  if (found == nullptr) {
    err << "keyshear-cli: unknown command '" << command << "'\n" << kOverview;
    return kExitUsage;
  }
  Arguments args(argc, argv, 2);
  // Checked once for all commands and before any parsing, so a wrong or missing argument does not
  // hide the help.
  if (args.WantsHelp()) {
    out << found->help;
    return kExitSuccess;
  }
  Failure failure;
  int code = kExitSuccess;
  if (command == "info") code = RunInfo(args, out, &failure);
  else if (command == "pose") code = RunPose(args, out, &failure);
  else if (command == "split") code = RunSplit(args, out, err, &failure);
  else if (command == "convert") code = RunConvert(args, out, &failure);
  else code = RunRender(args, out, &failure);
  // The commands fill `failure` and leave the printing to this place, so each message gets the
  // same prefix with the program and the command.
  if (failure.failed()) {
    err << "keyshear-cli: " << command << ": " << failure.message << "\n";
    if (failure.code == kExitUsage) err << found->help;
    return failure.code;
  }
  return code;
}

}  // namespace keyshear_cli
