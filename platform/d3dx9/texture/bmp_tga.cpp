// BMP and TGA decoding. Every offset and count read from the file is checked
// against the bytes present before it is used.
#include <algorithm>
#include <cstring>

#include "image.h"

namespace ks::d3dx9 {
namespace {

// File fields are little-endian. Building them from single bytes works at odd offsets and on any
// host byte order. Neither reader checks bounds, so the caller must have done so.
uint16_t U16(const BYTE* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const BYTE* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// Returns false so that a decoder can set the reason and leave in one return statement. `error` is
// written without a null check.
bool Fail(std::string* error, const char* why) {
  *error = why;
  return false;
}

// Scales a masked channel value to 0..255.
uint32_t Channel(uint32_t value, uint32_t mask) {
  // A zero mask has no set bit for the loop below to find and would give a zero divisor, so an
  // absent channel reads as 0.
  if (mask == 0) return 0;
  int shift = 0;
  while (!((mask >> shift) & 1)) ++shift;
  const uint32_t max = mask >> shift;
  // Adding max / 2 rounds to nearest: 16 under a 5-bit mask gives (4080 + 15) / 31 = 132, and the
  // full value 31 gives 255.
  return (((value & mask) >> shift) * 255 + max / 2) / max;
}

uint32_t Argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) { return (a << 24) | (r << 16) | (g << 8) | b; }

uint32_t From1555(uint16_t v, bool alpha) {
  // The division truncates here, so 16 becomes 4080 / 31 = 131, one less than Channel gives for
  // the same 5 bits.
  const uint32_t r = ((v >> 10) & 31) * 255 / 31, g = ((v >> 5) & 31) * 255 / 31, b = (v & 31) * 255 / 31;
  return Argb(alpha ? ((v & 0x8000) ? 255 : 0) : 255, r, g, b);
}

// Takes 64-bit values so that BMP sizes arrive unclipped. Passing it bounds width * height by
// 2^28, which keeps the later size products well inside 64 bits.
bool SizeOk(int64_t width, int64_t height, std::string* error) {
  if (width <= 0 || height <= 0) return Fail(error, "the image has no pixels");
  if (width > kMaxImageSide || height > kMaxImageSide) return Fail(error, "the image is larger than 16384 pixels");
  return true;
}

}  // namespace

bool DecodeBmp(const BYTE* data, size_t size, bool headerOnly, Image* image, std::string* error) {
  // 26 bytes are the 14-byte file header plus the smallest (12-byte) info header, so every read up
  // to the longer header's branch is covered.
  if (size < 26 || data[0] != 'B' || data[1] != 'M') return Fail(error, "not a BMP file");
  const uint32_t pixelOffset = U32(data + 10);
  const uint32_t headerSize = U32(data + 14);
  // 64 bits wide because height may be negated below, and the lowest 32-bit value has no positive
  // 32-bit counterpart.
  int64_t width, height;
  uint32_t bpp, compression = 0, colorsUsed = 0;
  size_t paletteEntry = 4;
  // The 12-byte header has unsigned 16-bit sizes, so its rows can't be marked top-down, and its
  // palette entries are 3 bytes without a padding byte.
  if (headerSize == 12) {
    width = U16(data + 18);
    height = U16(data + 20);
    bpp = U16(data + 24);
    paletteEntry = 3;
  } else if (headerSize >= 40 && size >= 14 + 40) {
    width = static_cast<int32_t>(U32(data + 18));
    height = static_cast<int32_t>(U32(data + 22));
    bpp = U16(data + 28);
    compression = U32(data + 30);
    colorsUsed = U32(data + 46);
  } else {
    return Fail(error, "the BMP header is truncated or of an unknown kind");
  }
  // A negative height means the first stored row is the top one. The sign is dropped before
  // SizeOk, which refuses anything below 1.
  const bool topDown = height < 0;
  if (topDown) height = -height;
  if (!SizeOk(width, height, error)) return false;
  uint32_t masks[4] = {0, 0, 0, 0};  // r, g, b, a
  if (compression == 3 || compression == 6) {
    if (bpp != 16 && bpp != 32) return Fail(error, "BMP bit fields need 16 or 32 bits per pixel");
    const size_t maskAt = 14 + 40;
    // The masks start right after the first 40 header bytes, at offset 54. A fourth, for alpha, is
    // read only for compression 6 or a header long enough to contain it.
    const int count = (compression == 6 || headerSize >= 56) ? 4 : 3;
    if (size < maskAt + 4 * count) return Fail(error, "the BMP bit fields are truncated");
    for (int i = 0; i < count; ++i) masks[i] = U32(data + maskAt + 4 * i);
  } else if (compression != 0) {
    return Fail(error, "compressed (RLE) BMP files are not supported");
  } else if (bpp == 16) {
    masks[0] = 0x7c00;
    masks[1] = 0x03e0;
    masks[2] = 0x001f;
  } else if (bpp == 32) {
    // masks[3] stays 0 for plain 32-bit files, so their fourth byte is ignored: the format is
    // reported as X8R8G8B8 and pixels come out opaque.
    masks[0] = 0x00ff0000;
    masks[1] = 0x0000ff00;
    masks[2] = 0x000000ff;
  }
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
    return Fail(error, "unsupported BMP bit depth");

  image->info = {static_cast<UINT>(width), static_cast<UINT>(height), 1, 1, D3DFMT_UNKNOWN, D3DRTYPE_TEXTURE,
                 D3DXIFF_BMP};
  image->info.Format = bpp <= 8 ? D3DFMT_P8 : bpp == 16 ? D3DFMT_X1R5G5B5 : bpp == 24 ? D3DFMT_R8G8B8
                       : masks[3] != 0 ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;
  // Palette and pixel data are checked only after this point, so a file cut short there still
  // yields its info.
  if (headerOnly) return true;

  std::vector<uint32_t> palette;
  if (bpp <= 8) {
    // A count of 0 stands for the full table, 16 entries at 4 bits per pixel. Larger claims are
    // capped at what an 8-bit index can reach.
    const size_t entries = colorsUsed != 0 ? std::min<size_t>(colorsUsed, 256) : (size_t{1} << bpp);
    const size_t paletteAt = 14 + headerSize;
    if (paletteAt + entries * paletteEntry > size) return Fail(error, "the BMP palette is truncated");
    for (size_t i = 0; i < entries; ++i) {
      const BYTE* e = data + paletteAt + i * paletteEntry;
      palette.push_back(Argb(255, e[2], e[1], e[0]));
    }
    // Filling up to 256 entries lets the pixel loop index without a check: with 16 stored colours,
    // indices 16 to 255 give opaque black.
    palette.resize(256, Argb(255, 0, 0, 0));
  }
  // Rows are padded to 4 bytes: 3 pixels of 24 bits are 72 bits, which round up to 3 words, or 12
  // bytes.
  const uint64_t rowBytes = ((static_cast<uint64_t>(width) * bpp + 31) / 32) * 4;
  // The offset is tested first so that the subtraction can't wrap. Passing this covers every row
  // read below, and the output is sized only afterwards.
  if (pixelOffset > size || rowBytes * height > size - pixelOffset) return Fail(error, "the BMP pixel data is truncated");
  image->width = static_cast<UINT>(width);
  image->height = static_cast<UINT>(height);
  image->pixels.resize(static_cast<size_t>(width) * height);
  for (int64_t y = 0; y < height; ++y) {
    const BYTE* row = data + pixelOffset + rowBytes * (topDown ? y : height - 1 - y);
    uint32_t* out = &image->pixels[static_cast<size_t>(y) * width];
    for (int64_t x = 0; x < width; ++x) {
      switch (bpp) {
        // The leftmost pixel sits in the highest bits of its byte: x = 0 is shifted by 7 here, and
        // by 4 in the 4-bit case.
        case 1: out[x] = palette[(row[x / 8] >> (7 - x % 8)) & 1]; break;
        case 4: out[x] = palette[(row[x / 2] >> (x % 2 ? 0 : 4)) & 15]; break;
        case 8: out[x] = palette[row[x]]; break;
        case 24: out[x] = Argb(255, row[x * 3 + 2], row[x * 3 + 1], row[x * 3]); break;
        case 16:
        case 32: {
          const uint32_t v = bpp == 16 ? U16(row + x * 2) : U32(row + x * 4);
          out[x] = Argb(masks[3] ? Channel(v, masks[3]) : 255, Channel(v, masks[0]), Channel(v, masks[1]),
                        Channel(v, masks[2]));
          break;
        }
      }
    }
  }
  return true;
}

bool DecodeTga(const BYTE* data, size_t size, bool headerOnly, Image* image, std::string* error) {
  if (size < 18) return Fail(error, "not a TGA file (too short)");
  const BYTE idLength = data[0], mapType = data[1], type = data[2];
  const uint16_t mapFirst = U16(data + 3), mapLength = U16(data + 5);
  const BYTE mapBits = data[7];
  const uint16_t width = U16(data + 12), height = U16(data + 14);
  const BYTE bpp = data[16], descriptor = data[17];
  const bool rle = type >= 9;
  // Run-length types are the plain ones plus 8, so 10 becomes kind 2. Type 8 isn't below 9, stays
  // 8 and is refused by the next check.
  const BYTE kind = rle ? type - 8 : type;  // 1 colour-mapped, 2 true colour, 3 grey
  if (mapType > 1 || (kind != 1 && kind != 2 && kind != 3) || (type != kind && type != kind + 8))
    return Fail(error, "not a TGA file, or a TGA kind that is not supported");
  if (kind == 1 && (mapType != 1 || bpp != 8)) return Fail(error, "unsupported colour-mapped TGA");
  if (kind == 2 && bpp != 15 && bpp != 16 && bpp != 24 && bpp != 32) return Fail(error, "unsupported TGA bit depth");
  if (kind == 3 && bpp != 8 && bpp != 16) return Fail(error, "unsupported grey TGA bit depth");
  if (!SizeOk(width, height, error)) return false;
  const int alphaBits = descriptor & 15;
  image->info = {width, height, 1, 1, D3DFMT_UNKNOWN, D3DRTYPE_TEXTURE, D3DXIFF_TGA};
  image->info.Format = kind == 1   ? D3DFMT_P8
                       : kind == 3 ? (bpp == 16 ? D3DFMT_A8L8 : D3DFMT_L8)
                       : bpp == 32 ? D3DFMT_A8R8G8B8
                       : bpp == 24 ? D3DFMT_R8G8B8
                       : alphaBits ? D3DFMT_A1R5G5B5
                                   : D3DFMT_X1R5G5B5;
  if (headerOnly) return true;

  size_t at = 18 + idLength;
  std::vector<uint32_t> map;
  // The map is walked for true-colour and grey images too, because `at` has to move past it to
  // reach the pixels.
  if (mapType == 1) {
    const size_t entryBytes = (mapBits + 7) / 8;
    if (mapBits != 15 && mapBits != 16 && mapBits != 24 && mapBits != 32) return Fail(error, "unsupported TGA colour map");
    if (at + entryBytes * mapLength > size) return Fail(error, "the TGA colour map is truncated");
    for (size_t i = 0; i < mapLength; ++i) {
      const BYTE* e = data + at + i * entryBytes;
      map.push_back(entryBytes == 2   ? From1555(U16(e), mapBits == 16)
                    : entryBytes == 3 ? Argb(255, e[2], e[1], e[0])
                                      : Argb(e[3], e[2], e[1], e[0]));
    }
    at += entryBytes * mapLength;
  }
  const size_t pixelBytes = (bpp + 7) / 8;
  auto decode = [&](const BYTE* p) -> uint32_t {
    if (kind == 1) {
      const size_t index = p[0];
      // Stored indices count from mapFirst: with mapFirst 16, index 20 picks map[4]. An index
      // outside the stored range gives opaque black.
      return index >= mapFirst && index - mapFirst < map.size() ? map[index - mapFirst] : Argb(255, 0, 0, 0);
    }
    if (kind == 3) return Argb(bpp == 16 ? p[1] : 255, p[0], p[0], p[0]);
    switch (pixelBytes) {
      // 15-bit pixels also fill 2 bytes. Their top bit, like the fourth byte of 32-bit pixels,
      // counts as alpha only if the descriptor declares alpha bits.
      case 2: return From1555(U16(p), alphaBits > 0);
      case 3: return Argb(255, p[2], p[1], p[0]);
      default: return Argb(alphaBits > 0 ? p[3] : 255, p[2], p[1], p[0]);
    }
  };
  const size_t count = static_cast<size_t>(width) * height;
  // A run-length packet holds at most 128 pixels in a header byte and one pixel, so
  // a file with fewer bytes than that for the size it claims is refused before the
  // pixels are reserved.
  const size_t leastBytes = rle ? (count + 127) / 128 * (1 + pixelBytes) : count * pixelBytes;
  // Testing `at` first keeps size - at from wrapping. For 300 run-length pixels of 24 bits, at
  // least 3 packets of 4 bytes, 12 in all, must remain.
  if (at > size || leastBytes > size - at)
    return Fail(error, rle ? "the TGA run-length data is truncated" : "the TGA pixel data is truncated");
  std::vector<uint32_t> raw(count);
  if (!rle) {
    for (size_t i = 0; i < count; ++i) raw[i] = decode(data + at + i * pixelBytes);
  } else {
    size_t i = 0;
    while (i < count) {
      if (at >= size) return Fail(error, "the TGA run-length data is truncated");
      const BYTE header = data[at++];
      // The low 7 bits hold the length minus one, giving 1 to 128 pixels. Since raw is one linear
      // array, a packet may cross a row end.
      const size_t run = (header & 0x7f) + 1;
      // Keeps both branches below from writing past raw; their own checks cover the input side. As
      // run is at least 1, the loop always advances.
      if (run > count - i) return Fail(error, "a TGA run goes past the end of the image");
      if (header & 0x80) {
        if (pixelBytes > size - at) return Fail(error, "the TGA run-length data is truncated");
        const uint32_t value = decode(data + at);
        at += pixelBytes;
        std::fill_n(raw.begin() + i, run, value);
      } else {
        if (run * pixelBytes > size - at) return Fail(error, "the TGA run-length data is truncated");
        for (size_t k = 0; k < run; ++k) raw[i + k] = decode(data + at + k * pixelBytes);
        at += run * pixelBytes;
      }
      i += run;
    }
  }
  // Rows are stored bottom-up unless bit 5 says top-down; bit 4 mirrors columns.
  const bool topDown = (descriptor & 0x20) != 0, rightToLeft = (descriptor & 0x10) != 0;
  // The output size and pixels are set only once decoding has succeeded; a failure before this
  // leaves at most info changed.
  image->width = width;
  image->height = height;
  image->pixels.resize(count);
  for (size_t y = 0; y < height; ++y)
    for (size_t x = 0; x < width; ++x) {
      // Maps each output pixel back to its stored place: in a mirrored image 4 wide, x = 0 takes
      // stored column 3.
      const size_t sy = topDown ? y : height - 1 - y, sx = rightToLeft ? width - 1 - x : x;
      image->pixels[y * width + x] = raw[sy * width + sx];
    }
  return true;
}

}  // namespace ks::d3dx9
