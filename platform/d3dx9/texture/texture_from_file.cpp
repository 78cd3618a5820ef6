// Textures from image files: read the file, decode it, size it, build the mip chain
// and fill a texture the device creates.
#include <d3dx9tex.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>

#include "image.h"

namespace ks::d3dx9 {
namespace {

// Image files larger than this are refused unread.
constexpr std::uintmax_t kMaxFileBytes = 512u << 20;

// Each thread has its own text, so loads on different threads don't overwrite each other's
// message. Refuse writes it and the loading functions clear it on entry, so after a success, or a
// refusal for a null argument, it is empty.
thread_local std::string lastError;

// Records the message and hands hr back, so a caller can report and leave in one return statement.
// `file` must not be null, because a std::string is built from it.
HRESULT Refuse(HRESULT hr, const char* file, const std::string& why) {
  lastError = std::string(file) + ": " + why;
  return hr;
}

// The size test comes first so that memcmp does not read past the end of data shorter than the
// signature.
bool Magic(const std::vector<BYTE>& d, const char* magic, size_t n) {
  return d.size() >= n && std::memcmp(d.data(), magic, n) == 0;
}

// Paths may use '\' as a separator. When the exact name does not exist, a name that
// differs only in letter case is accepted, as files written on Windows expect.
std::filesystem::path Resolve(const char* name) {
  std::string text(name);
  std::replace(text.begin(), text.end(), '\\', '/');
  std::filesystem::path path(text);
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) return path;
  // The walk starts at the root for an absolute path and from nothing for a relative one, then
  // adds one part at a time. For "Tex\Wood.PNG", with Tex/wood.png on disk, "Tex" is taken as it
  // stands and "Wood.PNG" is matched to "wood.png".
  std::filesystem::path resolved = path.is_absolute() ? path.root_path() : std::filesystem::path();
  for (const auto& part : path.relative_path()) {
    const std::filesystem::path exact = resolved / part;
    // "." and ".." are kept as written, because a directory listing does not return them and the
    // search below could not find them.
    if (std::filesystem::exists(exact, ec) || part == "." || part == "..") {
      resolved = exact;
      continue;
    }
    // Folds byte by byte, through unsigned char because tolower is undefined for negative values.
    // Letters stored as several bytes, as in UTF-8, are therefore not matched across case in
    // general.
    auto lower = [](std::string s) {
      for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return s;
    };
    const std::string wanted = lower(part.string());
    bool found = false;
    // An empty path cannot be listed, so the first part of a relative path is looked up in the
    // current folder.
    const std::filesystem::path dir = resolved.empty() ? std::filesystem::path(".") : resolved;
    // With ec given, a folder that cannot be opened yields no entries instead of throwing, and the
    // part counts as not found. If several names differ only in case, the first one listed wins,
    // and that order is unspecified.
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
      if (lower(entry.path().filename().string()) == wanted) {
        resolved /= entry.path().filename();
        found = true;
        break;
      }
    }
    // The path comes back as the caller spelled it, not half resolved, and the failure shows up
    // when ReadFile asks for its size.
    if (!found) return path;
  }
  return resolved;
}

// Resolves the name, checks kind and size, and only then allocates and reads. Messages carry the
// name as the caller gave it, not the resolved path. An empty file succeeds with no bytes and is
// left to the decoders to judge.
HRESULT ReadFile(const char* name, std::vector<BYTE>* bytes) {
  const std::filesystem::path path = Resolve(name);
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  // ec must be tested before is_regular_file, which reuses it: file_size sets it when the file is
  // missing.
  if (ec || !std::filesystem::is_regular_file(path, ec)) return Refuse(D3DERR_NOTFOUND, name, "no such file");
  if (size > kMaxFileBytes) return Refuse(D3DERR_INVALIDCALL, name, "the file is larger than 512 MB");
  std::ifstream in(path, std::ios::binary);
  if (!in) return Refuse(D3DERR_NOTFOUND, name, "the file cannot be opened");
  try {
    bytes->resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    return Refuse(E_OUTOFMEMORY, name, "out of memory");
  }
  in.read(reinterpret_cast<char*>(bytes->data()), static_cast<std::streamsize>(size));
  // The size was taken before the file was opened, so a file that shrank in between, or a read
  // error, gives fewer bytes than expected and is refused rather than decoded with a zero-filled
  // tail.
  if (in.gcount() != static_cast<std::streamsize>(size)) return Refuse(D3DERR_INVALIDCALL, name, "the file cannot be read");
  return D3D_OK;
}

// Decodes an image file held in memory. The header comes first: an image larger
// than the device's textures is refused before its pixels are decoded.
HRESULT DecodeForDevice(const char* name, const BYTE* data, size_t size, const D3DCAPS9* caps, Image* image) {
  std::string error;
  // With headerOnly true, this pass is needed just for image->info, which supplies the size
  // checked below.
  if (!DecodeImage(data, size, true, image, &error)) return Refuse(D3DERR_INVALIDCALL, name, error);
  const UINT width = image->info.Width, height = image->info.Height;
  // Null caps, passed when the device could not report them, skip the check, and a limit of 0
  // counts as no limit on that side.
  if (caps != nullptr && ((caps->MaxTextureWidth != 0 && width > caps->MaxTextureWidth) ||
                          (caps->MaxTextureHeight != 0 && height > caps->MaxTextureHeight))) {
    return Refuse(D3DERR_INVALIDCALL, name,
                  "the image is " + std::to_string(width) + " x " + std::to_string(height) +
                      " pixels, larger than the device's textures (" + std::to_string(caps->MaxTextureWidth) + " x " +
                      std::to_string(caps->MaxTextureHeight) + ")");
  }
  if (!DecodeImage(data, size, false, image, &error)) return Refuse(D3DERR_INVALIDCALL, name, error);
  return D3D_OK;
}

// Returns the smallest power of two not below v: 300 gives 512, 256 stays 256, and 0 and 1 both
// give 1. v must not exceed 2^31, since p would then shift out to 0 and the loop would not end.
UINT NextPowerOfTwo(UINT v) {
  UINT p = 1;
  while (p < v) p <<= 1;
  return p;
}

// Counts the levels down to 1 x 1, where a side that reaches 1 stays there while the other keeps
// halving. 256 x 64 passes 4 x 1 and 2 x 1 on its way to 1 x 1 and has 9 levels.
UINT FullChain(UINT width, UINT height) {
  UINT levels = 1;
  while (width > 1 || height > 1) {
    width = std::max<UINT>(1, width / 2);
    height = std::max<UINT>(1, height / 2);
    ++levels;
  }
  return levels;
}

// The format a texture gets when the caller leaves it open: the file's own if it can
// be written, otherwise 32-bit colour with or without alpha.
D3DFORMAT DefaultFormat(const D3DXIMAGE_INFO& info) {
  // A palette format is turned away even if CanEncode accepts it, and falls through to 32-bit
  // colour with alpha below.
  if (info.Format != D3DFMT_P8 && CanEncode(info.Format)) return info.Format;
  return info.Format == D3DFMT_X8R8G8B8 || info.Format == D3DFMT_R8G8B8 ? D3DFMT_X8R8G8B8 : D3DFMT_A8R8G8B8;
}

// The one path from an image file's bytes to a texture: decode, size, build the
// mip chain and fill what the device creates. `name` is what errors name.
HRESULT CreateTextureFromBytes(LPDIRECT3DDEVICE9 pDevice, const char* name, const BYTE* data, size_t size, UINT Width,
                               UINT Height, UINT MipLevels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool, DWORD Filter,
                               DWORD MipFilter, D3DCOLOR ColorKey, D3DXIMAGE_INFO* pSrcInfo,
                               LPDIRECT3DTEXTURE9* ppTexture) {
  try {
    D3DCAPS9 caps;
    // caps holds nothing usable when this call fails, so each later use of it depends on haveCaps.
    const bool haveCaps = SUCCEEDED(pDevice->GetDeviceCaps(&caps));
    Image image;
    HRESULT hr = DecodeForDevice(name, data, size, haveCaps ? &caps : nullptr, &image);
    if (FAILED(hr)) return hr;

    // The key is compared with the whole 32-bit pixel, alpha included: black in a JPEG decodes to
    // 0xff000000 and needs exactly that key. It has to run before resampling, since blended pixels
    // would no longer equal the key.
    if (ColorKey != 0)
      for (uint32_t& p : image.pixels)
        if (p == ColorKey) p = 0;

    // Size: the image's, rounded up to powers of two by default, within the device's
    // limits.
    UINT width = Width, height = Height;
    // Width and height are settled separately, so a 300 x 200 image becomes 512 x 256 by default.
    // Any value that is not one of these special ones is taken literally.
    if (width == 0 || width == D3DX_DEFAULT) width = NextPowerOfTwo(image.width);
    else if (width == D3DX_DEFAULT_NONPOW2 || width == D3DX_FROM_FILE) width = image.width;
    if (height == 0 || height == D3DX_DEFAULT) height = NextPowerOfTwo(image.height);
    else if (height == D3DX_DEFAULT_NONPOW2 || height == D3DX_FROM_FILE) height = image.height;
    if (width > kMaxImageSide || height > kMaxImageSide)
      return Refuse(D3DERR_INVALIDCALL, name, "the texture asked for is larger than 16384 pixels");
    // Each side is halved on its own until it fits, so 4096 x 1024 on a device limited to 2048
    // becomes 2048 x 1024 and the proportions may change.
    if (haveCaps) {
      while (caps.MaxTextureWidth != 0 && width > caps.MaxTextureWidth) width = std::max<UINT>(1, width / 2);
      while (caps.MaxTextureHeight != 0 && height > caps.MaxTextureHeight) height = std::max<UINT>(1, height / 2);
    }

    const UINT chain = FullChain(width, height);
    UINT levels = MipLevels;
    // The special values must be replaced before the min below, as they are huge when read as
    // unsigned numbers and would all end up as the full chain. An ordinary request is just capped:
    // 20 levels for 256 x 64 become 9.
    if (levels == 0 || levels == D3DX_DEFAULT) levels = chain;
    else if (levels == D3DX_FROM_FILE) levels = std::min(image.info.MipLevels, chain);
    levels = std::min(levels, chain);

    D3DFORMAT format = Format;
    if (format == D3DFMT_UNKNOWN || format == D3DFMT_FROM_FILE) format = DefaultFormat(image.info);
    // Tested before the device is asked for a texture, so there is nothing to release on this
    // path.
    if (!CanEncode(format)) return Refuse(D3DERR_INVALIDCALL, name, "the texture format cannot be filled in");

    IDirect3DTexture9* texture = nullptr;
    hr = pDevice->CreateTexture(width, height, levels, Usage, format, Pool, &texture, nullptr);
    if (FAILED(hr)) return Refuse(hr, name, "the device cannot create the texture");

    const DWORD filter = Filter == D3DX_DEFAULT ? (D3DX_FILTER_TRIANGLE | D3DX_FILTER_DITHER) : Filter;
    const DWORD mipFilter = MipFilter == D3DX_DEFAULT ? D3DX_FILTER_BOX : MipFilter;
    // Level 0 is made from the decoded image at the final size, and each later level from the one
    // before it.
    std::vector<uint32_t> level = Resample(image.pixels, image.width, image.height, width, height, filter);
    image.pixels.clear();
    UINT w = width, h = height;
    // The loop follows the number of levels the texture really has, which need not be the number
    // requested.
    const UINT created = texture->GetLevelCount();
    for (UINT i = 0; i < created; ++i) {
      if (i > 0) {
        UINT nw, nh;
        // The low byte holds the kind of filter and the higher bits hold flags such as dithering,
        // so they are masked off. Point filtering is honoured, and every other kind is served by
        // BoxHalve.
        level = (mipFilter & 0xff) == D3DX_FILTER_POINT
                    ? Resample(level, w, h, std::max<UINT>(1, w / 2), std::max<UINT>(1, h / 2), D3DX_FILTER_POINT)
                    : BoxHalve(level, w, h, &nw, &nh);
        // The size is stepped only after the level is made, because both branches above take the
        // previous level's size as input.
        w = std::max<UINT>(1, w / 2);
        h = std::max<UINT>(1, h / 2);
      }
      D3DSURFACE_DESC desc;
      // The size must match exactly, because the code below writes w x h pixels, or the blocks
      // covering them, straight into the locked memory. hr is set inside the condition, so the
      // message can go out with the device's own error or, on a mere mismatch, D3DERR_INVALIDCALL.
      if (FAILED(hr = texture->GetLevelDesc(i, &desc)) || desc.Width != w || desc.Height != h) {
        texture->Release();
        return Refuse(FAILED(hr) ? hr : D3DERR_INVALIDCALL, name, "the device's texture has other levels");
      }
      D3DLOCKED_RECT locked;
      hr = texture->LockRect(i, &locked, nullptr, 0);
      if (FAILED(hr)) {
        texture->Release();
        return Refuse(hr, name, "the device's texture cannot be locked");
      }
      // The file's blocks fit only if neither format nor size was changed. Levels past those in
      // the file are encoded from `level`, which is why it is kept up to date even while blocks
      // are being copied.
      const bool stored = format == image.info.Format && i < image.block_levels.size() && width == image.width &&
                          height == image.height;
      if (stored) {
        // Blocks the file already holds for this level go in unchanged: recompressing
        // them would only lose detail.
        const size_t rowBytes = static_cast<size_t>((w + 3) / 4) * (format == D3DFMT_DXT1 ? 8 : 16);
        // A block covers 4 x 4 pixels and partial blocks count whole: a 10 x 6 DXT1 level is 3
        // blocks across, 24 bytes a row, in 2 rows. Rows are copied singly because Pitch may be
        // larger than that, and the loop relies on the stored size being a whole number of rows.
        const std::vector<BYTE>& blocks = image.block_levels[i];
        for (size_t row = 0; row * rowBytes < blocks.size(); ++row)
          std::memcpy(static_cast<BYTE*>(locked.pBits) + row * locked.Pitch, blocks.data() + row * rowBytes, rowBytes);
      } else {
        EncodeLevel(format, level.data(), w, h, static_cast<BYTE*>(locked.pBits), locked.Pitch);
      }
      texture->UnlockRect(i);
    }
    // The caller's outputs are written only once every level is filled. The info describes the
    // source image, so its size and format can differ from the texture's.
    if (pSrcInfo != nullptr) *pSrcInfo = image.info;
    *ppTexture = texture;
    return D3D_OK;
  } catch (const std::bad_alloc&) {
    return Refuse(E_OUTOFMEMORY, name, "out of memory");
  }
}

}  // namespace

// The pointer refers to the calling thread's own text and may stop being valid at that thread's
// next texture call, so a caller that wants to keep the message must copy it.
const char* GetLastTextureError() { return lastError.c_str(); }

// Chooses the decoder by the leading bytes, not by file extension. Only up to 8 bytes are copied
// for the test, and data too short for a signature simply fails to match and ends at the TGA
// decoder.
bool DecodeImage(const BYTE* data, size_t size, bool headerOnly, Image* image, std::string* error) {
  const std::vector<BYTE> head(data, data + std::min<size_t>(size, 8));
  if (Magic(head, "BM", 2)) return DecodeBmp(data, size, headerOnly, image, error);
  if (Magic(head, "\x89PNG", 4)) return DecodePng(data, size, headerOnly, image, error);
  if (Magic(head, "\xFF\xD8", 2)) return DecodeJpeg(data, size, headerOnly, image, error);
  if (Magic(head, "DDS ", 4)) return DecodeDds(data, size, headerOnly, image, error);
  // TGA has no signature: its header's plausibility is the test.
  return DecodeTga(data, size, headerOnly, image, error);
}

}  // namespace ks::d3dx9

using ks::d3dx9::Image;

// Reads the whole file but decodes only its header. *pSrcInfo is left untouched on failure.
HRESULT WINAPI D3DXGetImageInfoFromFileA(LPCSTR pSrcFile, D3DXIMAGE_INFO* pSrcInfo) {
  using namespace ks::d3dx9;
  lastError.clear();
  if (pSrcFile == nullptr || pSrcInfo == nullptr) return D3DERR_INVALIDCALL;
  std::vector<BYTE> bytes;
  HRESULT hr = ReadFile(pSrcFile, &bytes);
  if (FAILED(hr)) return hr;
  Image image;
  std::string error;
  if (!DecodeImage(bytes.data(), bytes.size(), true, &image, &error)) return Refuse(D3DERR_INVALIDCALL, pSrcFile, error);
  *pSrcInfo = image.info;
  return D3D_OK;
}

// Clears *ppTexture before the remaining checks, so any later failure leaves the caller with null
// instead of a stale pointer. ReadFile has already recorded its own message when it fails.
HRESULT WINAPI D3DXCreateTextureFromFileExA(LPDIRECT3DDEVICE9 pDevice, LPCSTR pSrcFile, UINT Width, UINT Height,
                                            UINT MipLevels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                            DWORD Filter, DWORD MipFilter, D3DCOLOR ColorKey,
                                            D3DXIMAGE_INFO* pSrcInfo, PALETTEENTRY* pPalette,
                                            LPDIRECT3DTEXTURE9* ppTexture) {
  using namespace ks::d3dx9;
  lastError.clear();
  if (ppTexture == nullptr) return D3DERR_INVALIDCALL;
  *ppTexture = nullptr;
  if (pDevice == nullptr || pSrcFile == nullptr) return D3DERR_INVALIDCALL;
  std::vector<BYTE> bytes;
  const HRESULT hr = ReadFile(pSrcFile, &bytes);
  if (FAILED(hr)) return hr;
  return CreateTextureFromBytes(pDevice, pSrcFile, bytes.data(), bytes.size(), Width, Height, MipLevels, Usage, Format,
                                Pool, Filter, MipFilter, ColorKey, pSrcInfo, ppTexture);
}

// Does for bytes in memory what the file version does after reading, with `name` standing in for
// the file name in messages. A null name is replaced before the first Refuse, which could not
// build its text from null.
HRESULT ks::d3dx9::CreateTextureFromNamedMemoryEx(LPDIRECT3DDEVICE9 pDevice, const char* name, LPCVOID pSrcData,
                                                  UINT SrcDataSize, UINT Width, UINT Height, UINT MipLevels,
                                                  DWORD Usage, D3DFORMAT Format, D3DPOOL Pool, DWORD Filter,
                                                  DWORD MipFilter, D3DCOLOR ColorKey, D3DXIMAGE_INFO* pSrcInfo,
                                                  PALETTEENTRY* pPalette, LPDIRECT3DTEXTURE9* ppTexture) {
  lastError.clear();
  if (ppTexture == nullptr) return D3DERR_INVALIDCALL;
  *ppTexture = nullptr;
  if (name == nullptr) name = "image in memory";
  if (pDevice == nullptr) return D3DERR_INVALIDCALL;
  if (pSrcData == nullptr || SrcDataSize == 0) return Refuse(D3DERR_INVALIDCALL, name, "there is no image data");
  return CreateTextureFromBytes(pDevice, name, static_cast<const BYTE*>(pSrcData), SrcDataSize, Width, Height,
                                MipLevels, Usage, Format, Pool, Filter, MipFilter, ColorKey, pSrcInfo, ppTexture);
}

// Passes no name, so errors speak of "image in memory".
HRESULT WINAPI D3DXCreateTextureFromFileInMemoryEx(LPDIRECT3DDEVICE9 pDevice, LPCVOID pSrcData, UINT SrcDataSize,
                                                   UINT Width, UINT Height, UINT MipLevels, DWORD Usage,
                                                   D3DFORMAT Format, D3DPOOL Pool, DWORD Filter, DWORD MipFilter,
                                                   D3DCOLOR ColorKey, D3DXIMAGE_INFO* pSrcInfo,
                                                   PALETTEENTRY* pPalette, LPDIRECT3DTEXTURE9* ppTexture) {
  return ks::d3dx9::CreateTextureFromNamedMemoryEx(pDevice, nullptr, pSrcData, SrcDataSize, Width, Height, MipLevels,
                                                   Usage, Format, Pool, Filter, MipFilter, ColorKey, pSrcInfo,
                                                   pPalette, ppTexture);
}

// The defaults given here lead to sides rounded up to powers of two, a full mip chain, a format
// chosen by DefaultFormat and no colour key.
HRESULT WINAPI D3DXCreateTextureFromFileInMemory(LPDIRECT3DDEVICE9 pDevice, LPCVOID pSrcData, UINT SrcDataSize,
                                                 LPDIRECT3DTEXTURE9* ppTexture) {
  return D3DXCreateTextureFromFileInMemoryEx(pDevice, pSrcData, SrcDataSize, D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT,
                                             0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                             nullptr, nullptr, ppTexture);
}

// Uses the same defaults as the in-memory version, so a file and its bytes loaded from memory are
// treated alike.
HRESULT WINAPI D3DXCreateTextureFromFileA(LPDIRECT3DDEVICE9 pDevice, LPCSTR pSrcFile, LPDIRECT3DTEXTURE9* ppTexture) {
  return D3DXCreateTextureFromFileExA(pDevice, pSrcFile, D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0, D3DFMT_UNKNOWN,
                                      D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, ppTexture);
}
