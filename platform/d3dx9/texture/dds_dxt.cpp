// DDS files and the DXT block formats (decoding and encoding).
//
// DXT1 stores a 4x4 block as two RGB565 end colours and 2-bit indices into the four
// colours between them (three and transparent black when the first end colour is
// not above the second); DXT3 adds 4-bit explicit alpha, DXT5 two alpha end values
// with 3-bit indices. The encoder takes the extremes of the block's colours along
// their principal axis as end colours and picks the nearest palette colour for each
// pixel: fast and adequate for model textures.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "image.h"

namespace ks::d3dx9 {
namespace {

uint32_t U32(const BYTE* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

bool Fail(std::string* error, const char* why) {
  *error = why;
  return false;
}

// Copies the top bits into the freed low bits so the range ends stay exact: 31 becomes 248 | 7 =
// 255, and 16 becomes 128 | 4 = 132.
uint32_t Expand565(uint16_t c) {
  const uint32_t r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
  return 0xff000000u | (((r << 3) | (r >> 2)) << 16) | (((g << 2) | (g >> 4)) << 8) | ((b << 3) | (b >> 2));
}

// The weights must add up to div. Half of div rounds to nearest: 255 and 0 at 2:1 give (510 + 1) /
// 3 = 170. Alpha is ignored and comes out as 255.
uint32_t Mix(uint32_t a, uint32_t b, int wa, int wb, int div) {
  uint32_t out = 0xff000000u;
  for (int shift = 0; shift < 24; shift += 8) {
    const uint32_t ca = (a >> shift) & 255, cb = (b >> shift) & 255;
    out |= ((ca * wa + cb * wb + div / 2) / div) << shift;
  }
  return out;
}

// The order of the raw 16-bit values selects the mode. The colour halves of DXT2 to DXT5 pass
// allowTransparent as false and get four colours in either order. With it true, c0 = 0x001f and c1
// = 0xf800 give the three-colour mode, whose third entry is the even mix.
void ColorBlock(const BYTE* block, bool allowTransparent, uint32_t colors[4]) {
  const uint16_t c0 = static_cast<uint16_t>(block[0] | (block[1] << 8));
  const uint16_t c1 = static_cast<uint16_t>(block[2] | (block[3] << 8));
  colors[0] = Expand565(c0);
  colors[1] = Expand565(c1);
  if (c0 > c1 || !allowTransparent) {
    colors[2] = Mix(colors[0], colors[1], 2, 1, 3);
    colors[3] = Mix(colors[0], colors[1], 1, 2, 3);
  } else {
    colors[2] = Mix(colors[0], colors[1], 1, 1, 2);
    colors[3] = 0;
  }
}

// Rounds to the nearest step: 128 gives (3968 + 127) / 255 = 16 in five bits, and (8064 + 127) /
// 255 = 32 in the six green bits.
uint16_t To565(uint32_t c) {
  return static_cast<uint16_t>((((c >> 16) & 255) * 31 + 127) / 255 << 11 | (((c >> 8) & 255) * 63 + 127) / 255 << 5 |
                               ((c & 255) * 31 + 127) / 255);
}

// Squared RGB distance without alpha. Its maximum, 3 * 255 * 255 = 195075, fits an int, and a
// square root would not change which colour is nearest.
int Distance(uint32_t a, uint32_t b) {
  int d = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const int x = static_cast<int>((a >> shift) & 255) - static_cast<int>((b >> shift) & 255);
    d += x * x;
  }
  return d;
}

// Writes 8 bytes to out: two end colours, then 16 two-bit indices. With punchThrough, pixels of
// alpha below 128 become the transparent entry; without it alpha is ignored.
void EncodeColorBlock(const uint32_t px[16], bool punchThrough, BYTE* out) {
  // End colours: the extremes of the block's colours along their principal axis,
  // found by power iteration on the covariance.
  float colors[16][3];
  int n = 0;
  bool transparent = false;
  for (int i = 0; i < 16; ++i) {
    // Transparent pixels don't take part in the fit, so their hidden colours can't pull the end
    // colours away from the visible ones. n may end up as 0.
    if (punchThrough && (px[i] >> 24) < 128) {
      transparent = true;
      continue;
    }
    for (int c = 0; c < 3; ++c) colors[n][c] = static_cast<float>((px[i] >> (16 - 8 * c)) & 255);
    ++n;
  }
  float mean[3] = {0, 0, 0};
  for (int i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c) mean[c] += colors[i][c] / static_cast<float>(n);
  float cov[3][3] = {};
  for (int i = 0; i < n; ++i)
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) cov[r][c] += (colors[i][r] - mean[r]) * (colors[i][c] - mean[c]);
  // Start from the covariance column of the widest channel: never orthogonal to the
  // principal axis, unlike a fixed start such as (1, 1, 1) for a red-blue block.
  int widest = 0;
  for (int c = 1; c < 3; ++c)
    if (cov[c][c] > cov[widest][widest]) widest = c;
  float axis[3] = {cov[0][widest], cov[1][widest], cov[2][widest]};
  // A block of one colour has no spread and so no axis. Any nonzero axis will do, and the zero
  // length below ends the iteration with this one kept.
  if (cov[widest][widest] <= 0.0f) axis[0] = axis[1] = axis[2] = 1.0f;
  for (int iteration = 0; iteration < 8; ++iteration) {
    float next[3] = {0, 0, 0};
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) next[r] += cov[r][c] * axis[c];
    // Scaling by the largest component keeps the axis within -1 to 1 over the iterations. Only its
    // direction matters, so no unit length is needed.
    const float length = std::max({std::fabs(next[0]), std::fabs(next[1]), std::fabs(next[2])});
    if (length <= 0.0f) break;
    for (int c = 0; c < 3; ++c) axis[c] = next[c] / length;
  }
  float lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
  if (n > 0) {
    float minDot = 1e30f, maxDot = -1e30f;
    for (int i = 0; i < n; ++i) {
      const float d = colors[i][0] * axis[0] + colors[i][1] * axis[1] + colors[i][2] * axis[2];
      // The first pixel passes both tests, so lo and hi are always real pixel colours and not
      // points on the fitted axis.
      if (d < minDot) minDot = d, std::copy(colors[i], colors[i] + 3, lo);
      if (d > maxDot) maxDot = d, std::copy(colors[i], colors[i] + 3, hi);
    }
  }
  auto pack = [](const float v[3]) {
    auto q = [](float x) { return static_cast<uint32_t>(std::clamp(x, 0.0f, 255.0f) + 0.5f); };
    return (q(v[0]) << 16) | (q(v[1]) << 8) | q(v[2]);
  };
  // With every pixel transparent, lo and hi are still zero. Both ends become 0, which satisfies c0
  // <= c1, and all indices below become 3.
  uint16_t c0 = To565(pack(hi));
  uint16_t c1 = To565(pack(lo));
  // Four-colour blocks need c0 > c1, three-colour (transparent) blocks c0 <= c1.
  if (transparent ? c0 > c1 : c0 < c1) std::swap(c0, c1);
  // Equal ends would select the three-colour mode in an opaque block. Moving one end by a step
  // avoids that and leaves the wanted colour in the palette: 0 and 0 become 1 and 0, and black
  // pixels then pick index 1.
  if (!transparent && c0 == c1) {
    if (c1 > 0) --c1;
    else ++c0;
  }
  out[0] = static_cast<BYTE>(c0);
  out[1] = static_cast<BYTE>(c0 >> 8);
  out[2] = static_cast<BYTE>(c1);
  out[3] = static_cast<BYTE>(c1 >> 8);
  uint32_t palette[4];
  // Built from the bytes just written with the decoder's own routine, so distances are measured
  // against the colours DecodeDxt will show. Passing true suits opaque blocks too, because c0 > c1
  // holds for them by now.
  ColorBlock(out, true, palette);
  uint32_t indices = 0;
  for (int i = 0; i < 16; ++i) {
    int best = 0;
    if (transparent && (px[i] >> 24) < 128) {
      best = 3;
    } else {
      int bestDistance = Distance(px[i], palette[0]);
      // In a transparent block entry 3 is transparent black, so opaque pixels choose among the
      // first three only; a dark pixel would otherwise vanish.
      for (int k = 1; k < (transparent ? 3 : 4); ++k) {
        const int d = Distance(px[i], palette[k]);
        if (d < bestDistance) bestDistance = d, best = k;
      }
    }
    indices |= static_cast<uint32_t>(best) << (2 * i);
  }
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<BYTE>(indices >> (8 * i));
}

// Writes 8 bytes: the larger alpha, the smaller one, then 48 bits of indices.
void EncodeAlphaBlock(const uint32_t px[16], BYTE* out) {
  // Two end values and six interpolated ones (a0 > a1).
  uint32_t lo = 255, hi = 0;
  for (int i = 0; i < 16; ++i) {
    lo = std::min(lo, px[i] >> 24);
    hi = std::max(hi, px[i] >> 24);
  }
  // Equal ends would mean the six-value mode to a decoder. A uniform alpha of 100 becomes 101 and
  // 100, so index 1 is exact; a uniform 255 becomes 255 and 254, and index 0 is exact.
  if (hi == lo) {
    if (hi < 255) ++hi;
    else --lo;
  }
  out[0] = static_cast<BYTE>(hi);
  out[1] = static_cast<BYTE>(lo);
  uint32_t values[8] = {hi, lo};
  // Index 0 is hi, 1 is lo, and 2 to 7 step down between them. For 255 and 0, index 2 is (6 * 255
  // + 3) / 7 = 219 and index 7 is 36.
  for (int k = 1; k < 7; ++k) values[k + 1] = ((7 - k) * hi + k * lo + 3) / 7;
  uint64_t bits = 0;
  for (int i = 0; i < 16; ++i) {
    const int a = static_cast<int>(px[i] >> 24);
    int best = 0;
    for (int k = 1; k < 8; ++k)
      if (std::abs(a - static_cast<int>(values[k])) < std::abs(a - static_cast<int>(values[best]))) best = k;
    // Sixteen 3-bit indices need 48 bits, and some straddle byte borders, so they are gathered in
    // 64 bits and written lowest byte first.
    bits |= static_cast<uint64_t>(best) << (3 * i);
  }
  for (int i = 0; i < 6; ++i) out[2 + i] = static_cast<BYTE>(bits >> (8 * i));
}

}  // namespace

bool DecodeDxt(D3DFORMAT format, const BYTE* blocks, size_t size, UINT width, UINT height, uint32_t* pixels) {
  const size_t blockBytes = format == D3DFMT_DXT1 ? 8 : 16;
  // Partial blocks are stored whole: 5 x 5 pixels take 2 x 2 blocks. The size check comes before
  // any write, so a false return leaves pixels untouched.
  const size_t bw = (width + 3) / 4, bh = (height + 3) / 4;
  if (bw * bh * blockBytes > size) return false;
  for (size_t by = 0; by < bh; ++by)
    for (size_t bx = 0; bx < bw; ++bx) {
      const BYTE* block = blocks + (by * bw + bx) * blockBytes;
      const BYTE* color = format == D3DFMT_DXT1 ? block : block + 8;
      uint32_t palette[4];
      ColorBlock(color, format == D3DFMT_DXT1, palette);
      uint32_t alpha[16];
      if (format == D3DFMT_DXT2 || format == D3DFMT_DXT3) {
        // The first pixel of each pair is in the low four bits. Multiplying by 17 spreads 0..15
        // over 0..255 exactly: 8 becomes 136 and 15 becomes 255.
        for (int i = 0; i < 16; ++i) alpha[i] = ((block[i / 2] >> (4 * (i % 2))) & 15) * 17;
      } else if (format == D3DFMT_DXT4 || format == D3DFMT_DXT5) {
        const uint32_t a0 = block[0], a1 = block[1];
        uint32_t values[8] = {a0, a1};
        // As with the colours, the order of the ends picks the mode: eight blended values, or six
        // plus fixed 0 and 255. For a0 = 0 and a1 = 255, index 2 is (255 + 2) / 5 = 51.
        if (a0 > a1) {
          for (int k = 1; k < 7; ++k) values[k + 1] = ((7 - k) * a0 + k * a1 + 3) / 7;
        } else {
          for (int k = 1; k < 5; ++k) values[k + 1] = ((5 - k) * a0 + k * a1 + 2) / 5;
          values[6] = 0;
          values[7] = 255;
        }
        uint64_t bits = 0;
        for (int i = 0; i < 6; ++i) bits |= static_cast<uint64_t>(block[2 + i]) << (8 * i);
        for (int i = 0; i < 16; ++i) alpha[i] = values[(bits >> (3 * i)) & 7];
      }
      const uint32_t indices = U32(color + 4);
      for (int i = 0; i < 16; ++i) {
        const size_t x = bx * 4 + i % 4, y = by * 4 + i / 4;
        // Blocks at the right and bottom edges reach past the image. For a width of 5, the second
        // block contributes only its first column.
        if (x >= width || y >= height) continue;
        uint32_t c = palette[(indices >> (2 * i)) & 3];
        // DXT1 keeps the alpha ColorBlock gave it, 0 or 255. The other formats replace it with the
        // value from their separate alpha half.
        if (format != D3DFMT_DXT1) c = (c & 0x00ffffffu) | (alpha[i] << 24);
        pixels[y * width + x] = c;
      }
    }
  return true;
}

bool DecodeDds(const BYTE* data, size_t size, bool headerOnly, Image* image, std::string* error) {
  // 128 bytes are the 4-byte signature and the 124-byte header, so the fixed offsets read below
  // are all present.
  if (size < 128 || std::memcmp(data, "DDS ", 4) != 0 || U32(data + 4) != 124) return Fail(error, "not a DDS file");
  const uint32_t height = U32(data + 12), width = U32(data + 16), mips = U32(data + 28);
  const BYTE* pf = data + 76;
  const uint32_t pfFlags = U32(pf + 4), fourCC = U32(pf + 8), bits = U32(pf + 12);
  const uint32_t rMask = U32(pf + 16), gMask = U32(pf + 20), bMask = U32(pf + 24), aMask = U32(pf + 28);
  const uint32_t caps2 = U32(data + 112);
  if (caps2 & 0x200) return Fail(error, "cube map DDS files are not supported as textures");
  if (caps2 & 0x200000) return Fail(error, "volume DDS files are not supported as textures");
  if (width == 0 || height == 0 || width > kMaxImageSide || height > kMaxImageSide)
    return Fail(error, "the DDS image size is out of range");
  D3DFORMAT format = D3DFMT_UNKNOWN;
  if (pfFlags & 0x4) {
    // The D3DFMT_DXT values are themselves four-character codes, so they compare directly with the
    // field from the file.
    for (D3DFORMAT f : {D3DFMT_DXT1, D3DFMT_DXT2, D3DFMT_DXT3, D3DFMT_DXT4, D3DFMT_DXT5})
      if (fourCC == static_cast<uint32_t>(f)) format = f;
    if (format == D3DFMT_UNKNOWN) return Fail(error, "unsupported DDS compression");
  } else if (pfFlags & (0x40 | 0x20000 | 0x2)) {
    // Whole-byte depths only, so pixelBytes below is 1 to 4 and a pixel fits the 32-bit value it
    // is assembled in.
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return Fail(error, "unsupported DDS bit depth");
  } else {
    return Fail(error, "unsupported DDS pixel format");
  }
  const bool alphaPixels = (pfFlags & 0x1) != 0 || (pfFlags & 0x2) != 0;
  if (format == D3DFMT_UNKNOWN) {
    // Red in the lowest byte marks the BGR-ordered layouts. This only names the format; the pixel
    // loop works from the file's masks.
    if (bits == 32 && rMask == 0x000000ffu) format = alphaPixels ? D3DFMT_A8B8G8R8 : D3DFMT_X8B8G8R8;
    else if (bits == 32) format = alphaPixels ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;
    else if (bits == 24) format = D3DFMT_R8G8B8;
    else if (bits == 16) format = (pfFlags & 0x20000) ? D3DFMT_A8L8 : gMask == 0x7e0 ? D3DFMT_R5G6B5
                                  : aMask == 0xf000 ? D3DFMT_A4R4G4B4 : alphaPixels ? D3DFMT_A1R5G5B5 : D3DFMT_X1R5G5B5;
    else format = (pfFlags & 0x2) ? D3DFMT_A8 : D3DFMT_L8;
  }
  image->info = {width, height, 1, mips == 0 ? 1 : mips, format, D3DRTYPE_TEXTURE, D3DXIFF_DDS};
  if (headerOnly) return true;
  const BYTE* pixels = data + 128;
  const size_t remaining = size - 128;
  // The data must be there before the pixels are reserved.
  const size_t blockBytes = format == D3DFMT_DXT1 ? 8 : 16;
  const size_t pixelBytes = bits / 8;
  if (pfFlags & 0x4) {
    if (static_cast<uint64_t>((width + 3) / 4) * ((height + 3) / 4) * blockBytes > remaining)
      return Fail(error, "the DDS block data is truncated");
  } else if (static_cast<uint64_t>(width) * height * pixelBytes > remaining) {
    return Fail(error, "the DDS pixel data is truncated");
  }
  image->width = width;
  image->height = height;
  image->pixels.assign(static_cast<size_t>(width) * height, 0);
  if (pfFlags & 0x4) {
    // Only level 0 is turned into pixels; the loop below keeps the raw blocks of all levels, level
    // 0 included.
    if (!DecodeDxt(format, pixels, remaining, width, height, image->pixels.data()))
      return Fail(error, "the DDS block data is truncated");
    // Keep the stored levels as they are; a truncated chain keeps the levels it has.
    size_t at = 0;
    UINT w = width, h = height;
    for (UINT level = 0; level < image->info.MipLevels; ++level) {
      const size_t bytes = static_cast<size_t>((w + 3) / 4) * ((h + 3) / 4) * blockBytes;
      // `at` grows only by sizes that passed this test, so the subtraction can't wrap. Each level
      // takes at least one block, so an inflated mip count stops here once the data runs out.
      if (bytes > remaining - at) break;
      image->block_levels.emplace_back(pixels + at, pixels + at + bytes);
      at += bytes;
      // Sides halve rounding down and stop at 1: 5, 2, 1, 1.
      w = std::max<UINT>(1, w / 2);
      h = std::max<UINT>(1, h / 2);
    }
    return true;
  }
  auto channel = [](uint32_t v, uint32_t mask) -> uint32_t {
    // A missing channel reads as 0; without this the search for the lowest mask bit would not end.
    if (mask == 0) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    const uint32_t max = mask >> shift;
    return (((v & mask) >> shift) * 255 + max / 2) / max;
  };
  for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) {
    uint32_t v = 0;
    for (size_t k = 0; k < pixelBytes; ++k) v |= static_cast<uint32_t>(pixels[i * pixelBytes + k]) << (8 * k);
    uint32_t a = alphaPixels ? channel(v, aMask) : 255;
    uint32_t r, g, b;
    // Luminance files keep their grey value under the red mask. Alpha-only files, in the next
    // branch, get black colour.
    if (pfFlags & 0x20000) {
      r = g = b = channel(v, rMask);
    } else if ((pfFlags & 0x2) && !(pfFlags & 0x40)) {
      r = g = b = 0;
    } else {
      r = channel(v, rMask);
      g = channel(v, gMask);
      b = channel(v, bMask);
    }
    image->pixels[i] = (a << 24) | (r << 16) | (g << 8) | b;
  }
  return true;
}

// Must list the same formats as EncodeLevel's block branch and switch. DXT2 and DXT4 can be
// decoded but not written.
bool CanEncode(D3DFORMAT format) {
  switch (format) {
    case D3DFMT_A8R8G8B8: case D3DFMT_X8R8G8B8: case D3DFMT_R8G8B8: case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5: case D3DFMT_A1R5G5B5: case D3DFMT_A4R4G4B4: case D3DFMT_X4R4G4B4:
    case D3DFMT_L8: case D3DFMT_A8: case D3DFMT_A8L8: case D3DFMT_DXT1: case D3DFMT_DXT3:
    case D3DFMT_DXT5: case D3DFMT_A8B8G8R8: case D3DFMT_X8B8G8R8:
      return true;
    default:
      return false;
  }
}

void EncodeLevel(D3DFORMAT format, const uint32_t* px, UINT width, UINT height, BYTE* dst, INT pitch) {
  if (format == D3DFMT_DXT1 || format == D3DFMT_DXT3 || format == D3DFMT_DXT5) {
    const UINT blockBytes = format == D3DFMT_DXT1 ? 8 : 16;
    for (UINT by = 0; by < (height + 3) / 4; ++by)
      for (UINT bx = 0; bx < (width + 3) / 4; ++bx) {
        uint32_t block[16];
        for (int i = 0; i < 16; ++i) {
          // Edge blocks repeat the last row and column.
          const UINT x = std::min(bx * 4 + i % 4, width - 1), y = std::min(by * 4 + i / 4, height - 1);
          block[i] = px[static_cast<size_t>(y) * width + x];
        }
        // The signed cast keeps the row offset correct for a negative pitch, which would wrap in
        // unsigned arithmetic.
        BYTE* out = dst + static_cast<ptrdiff_t>(by) * pitch + bx * blockBytes;
        if (format == D3DFMT_DXT1) {
          EncodeColorBlock(block, true, out);
        } else {
          if (format == D3DFMT_DXT3) {
            // Keeps the top four alpha bits, the even pixel in the low half, matching DecodeDxt:
            // 200 is stored as 12 and reads back as 204.
            for (int i = 0; i < 8; ++i)
              out[i] = static_cast<BYTE>(((block[2 * i] >> 28) & 15) | (((block[2 * i + 1] >> 28) & 15) << 4));
          } else {
            EncodeAlphaBlock(block, out);
          }
          // Punch-through is off because the alpha half carries transparency, so even fully
          // transparent pixels influence the end colours.
          EncodeColorBlock(block, false, out + 8);
        }
      }
    return;
  }
  auto scale = [](uint32_t v, uint32_t max) { return (v * max + 127) / 255; };
  for (UINT y = 0; y < height; ++y) {
    BYTE* row = dst + static_cast<ptrdiff_t>(y) * pitch;
    for (UINT x = 0; x < width; ++x) {
      const uint32_t c = px[static_cast<size_t>(y) * width + x];
      const uint32_t a = c >> 24, r = (c >> 16) & 255, g = (c >> 8) & 255, b = c & 255;
      // The weights add up to 1000, so greys keep their value and white stays 255; the 500 rounds.
      // Pure green gives 150185 / 1000 = 150.
      const uint32_t l = (r * 299 + g * 587 + b * 114 + 500) / 1000;
      uint32_t v = 0;
      int bytes = 2;
      switch (format) {
        case D3DFMT_A8R8G8B8: v = c; bytes = 4; break;
        // Unused bits in the X formats are written as ones, so reading them as alpha gives opaque.
        case D3DFMT_X8R8G8B8: v = c | 0xff000000u; bytes = 4; break;
        case D3DFMT_A8B8G8R8: v = (a << 24) | (b << 16) | (g << 8) | r; bytes = 4; break;
        case D3DFMT_X8B8G8R8: v = 0xff000000u | (b << 16) | (g << 8) | r; bytes = 4; break;
        case D3DFMT_R8G8B8: v = c & 0xffffffu; bytes = 3; break;
        case D3DFMT_R5G6B5: v = (scale(r, 31) << 11) | (scale(g, 63) << 5) | scale(b, 31); break;
        case D3DFMT_X1R5G5B5: v = 0x8000u | (scale(r, 31) << 10) | (scale(g, 31) << 5) | scale(b, 31); break;
        case D3DFMT_A1R5G5B5:
          // The same threshold of 128 as for transparent DXT1 pixels.
          v = (a >= 128 ? 0x8000u : 0) | (scale(r, 31) << 10) | (scale(g, 31) << 5) | scale(b, 31);
          break;
        case D3DFMT_A4R4G4B4: v = (scale(a, 15) << 12) | (scale(r, 15) << 8) | (scale(g, 15) << 4) | scale(b, 15); break;
        case D3DFMT_X4R4G4B4: v = 0xf000u | (scale(r, 15) << 8) | (scale(g, 15) << 4) | scale(b, 15); break;
        case D3DFMT_A8L8: v = (a << 8) | l; break;
        case D3DFMT_L8: v = l; bytes = 1; break;
        case D3DFMT_A8: v = a; bytes = 1; break;
        default: break;
      }
      // Lowest byte first, so A8R8G8B8 lies in memory as blue, green, red, alpha.
      for (int k = 0; k < bytes; ++k) row[x * bytes + k] = static_cast<BYTE>(v >> (8 * k));
    }
  }
}

}  // namespace ks::d3dx9
