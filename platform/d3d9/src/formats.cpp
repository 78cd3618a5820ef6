/*
 * Works out the memory layout of pixel and vertex formats and turns stored texels into 32-bit
 * 0xAARRGGBB colours. DescribeFormat is the common table: FormatPitch, FormatRows and DecodeImage
 * take their sizes from it, and DecodeImage uses it to choose between texel and block decoding. On
 * the vertex side, LayoutFromFvf and LayoutFromDeclaration reduce two ways of describing a vertex
 * to one VertexLayout of byte offsets. No state is kept between calls.
 */
#include "formats.h"

#include <algorithm>
#include <cstring>

namespace ks::d3d9 {

// The third value is bytes per block, where a block is one texel, or 4x4 texels for DXT. The last
// is true for formats carrying alpha; DXT1 counts because its palette can hold a transparent
// entry. A new format also needs a case in DecodeTexel or DecodeBlock.
FormatInfo DescribeFormat(D3DFORMAT format) {
  switch (format) {
    case D3DFMT_A8R8G8B8: return {true, false, 4, true};
    case D3DFMT_X8R8G8B8: return {true, false, 4, false};
    case D3DFMT_A8B8G8R8: return {true, false, 4, true};
    case D3DFMT_X8B8G8R8: return {true, false, 4, false};
    case D3DFMT_R8G8B8: return {true, false, 3, false};
    case D3DFMT_R5G6B5: return {true, false, 2, false};
    case D3DFMT_X1R5G5B5: return {true, false, 2, false};
    case D3DFMT_A1R5G5B5: return {true, false, 2, true};
    case D3DFMT_A4R4G4B4: return {true, false, 2, true};
    case D3DFMT_X4R4G4B4: return {true, false, 2, false};
    case D3DFMT_A8: return {true, false, 1, true};
    case D3DFMT_L8: return {true, false, 1, false};
    case D3DFMT_A8L8: return {true, false, 2, true};
    case D3DFMT_DXT1: return {true, true, 8, true};
    case D3DFMT_DXT2:
    case D3DFMT_DXT3:
    case D3DFMT_DXT4:
    case D3DFMT_DXT5: return {true, true, 16, true};
    default: return {};
  }
}

// Rows are packed without padding, so R8G8B8 at width 5 takes 15 bytes. For DXT this is the size
// of a row of blocks, with partial blocks rounded up: DXT1 at width 5 needs 2 blocks, or 16 bytes.
UINT FormatPitch(D3DFORMAT format, UINT width) {
  const FormatInfo info = DescribeFormat(format);
  if (info.block_compressed) return std::max(1u, (width + 3) / 4) * info.bytes_per_block;
  return width * info.bytes_per_block;
}

// Counts rows in the unit FormatPitch measures, so pitch times rows is the size of an image. A DXT
// image 2 texels high still has one row.
UINT FormatRows(D3DFORMAT format, UINT height) {
  return DescribeFormat(format).block_compressed ? std::max(1u, (height + 3) / 4) : height;
}

namespace {

// Copies the top bits into the empty low ones so that full scale stays full scale: 31 becomes 248
// | 7 = 255, where a plain shift would stop at 248.
std::uint32_t Expand5(std::uint32_t v) { return (v << 3) | (v >> 2); }
std::uint32_t Expand6(std::uint32_t v) { return (v << 2) | (v >> 4); }

std::uint32_t Rgb565(std::uint32_t v) {
  return 0xff000000u | (Expand5((v >> 11) & 31) << 16) | (Expand6((v >> 5) & 63) << 8) | Expand5(v & 31);
}

// Built byte by byte in little-endian order, so the pointer needs no alignment.
std::uint32_t ReadU16(const BYTE* p) { return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8); }
std::uint32_t ReadU32(const BYTE* p) {
  return ReadU16(p) | (ReadU16(p + 2) << 16);
}

std::uint32_t DecodeTexel(D3DFORMAT format, const BYTE* p) {
  switch (format) {
    case D3DFMT_A8R8G8B8: return ReadU32(p);
    case D3DFMT_X8R8G8B8: return ReadU32(p) | 0xff000000u;
    case D3DFMT_A8B8G8R8: {
      const std::uint32_t v = ReadU32(p);
      // Swaps red and blue and keeps alpha and green in place: 0x80112233 becomes 0x80332211.
      return (v & 0xff00ff00u) | ((v & 0xff) << 16) | ((v >> 16) & 0xff);
    }
    case D3DFMT_X8B8G8R8: {
      const std::uint32_t v = ReadU32(p);
      return 0xff000000u | (v & 0x0000ff00u) | ((v & 0xff) << 16) | ((v >> 16) & 0xff);
    }
    case D3DFMT_R8G8B8:
      // The bytes lie in memory as blue, green, red.
      return 0xff000000u | (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[1]) << 8) | p[0];
    case D3DFMT_R5G6B5: return Rgb565(ReadU16(p));
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5: {
      const std::uint32_t v = ReadU16(p);
      // The X format is opaque whatever its top bit holds; only the A format reads it.
      const std::uint32_t a = (format == D3DFMT_X1R5G5B5 || (v & 0x8000)) ? 0xffu : 0u;
      return (a << 24) | (Expand5((v >> 10) & 31) << 16) | (Expand5((v >> 5) & 31) << 8) | Expand5(v & 31);
    }
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4: {
      const std::uint32_t v = ReadU16(p);
      // Multiplying by 17 repeats the four bits in both halves of a byte, so 15 gives 255 and 8
      // gives 136.
      const std::uint32_t a = format == D3DFMT_X4R4G4B4 ? 0xffu : ((v >> 12) & 15) * 17;
      return (a << 24) | ((((v >> 8) & 15) * 17) << 16) | ((((v >> 4) & 15) * 17) << 8) | ((v & 15) * 17);
    }
    case D3DFMT_A8: return static_cast<std::uint32_t>(p[0]) << 24;
    // The multiplication copies luminance into red, green and blue: 0x40 becomes 0x404040.
    case D3DFMT_L8: return 0xff000000u | (p[0] * 0x010101u);
    case D3DFMT_A8L8: return (static_cast<std::uint32_t>(p[1]) << 24) | (p[0] * 0x010101u);
    default: return 0;
  }
}

// Colour part of a DXT block: two 5:6:5 end points and 2-bit indices.
void DecodeColorBlock(const BYTE* block, bool allow_transparent, std::uint32_t out[16]) {
  const std::uint32_t c0 = ReadU16(block);
  const std::uint32_t c1 = ReadU16(block + 2);
  const std::uint32_t e0 = Rgb565(c0);
  const std::uint32_t e1 = Rgb565(c1);
  std::uint32_t palette[4] = {e0, e1, 0, 0};
  auto channel = [](std::uint32_t c, int shift) { return (c >> shift) & 0xffu; };
  // The order of the raw 16-bit end points selects the mode in DXT1. The other DXT formats store
  // alpha separately and use four colours whatever the order.
  const bool four_colors = !allow_transparent || c0 > c1;
  // Channels are blended one at a time so that no carry spills into a neighbour. End points 255
  // and 0 give 170 and 85 with four colours, or a single midpoint of 127 with three.
  for (int shift = 0; shift <= 16; shift += 8) {
    const std::uint32_t a = channel(e0, shift);
    const std::uint32_t b = channel(e1, shift);
    if (four_colors) {
      palette[2] |= ((2 * a + b) / 3) << shift;
      palette[3] |= ((a + 2 * b) / 3) << shift;
    } else {
      palette[2] |= ((a + b) / 2) << shift;
    }
  }
  palette[2] |= 0xff000000u;
  // In three-colour mode the last entry is transparent black.
  palette[3] = four_colors ? (palette[3] | 0xff000000u) : 0u;
  const std::uint32_t bits = ReadU32(block + 4);
  // Texel 0 uses the lowest two bits, and texels run row by row.
  for (int i = 0; i < 16; ++i) out[i] = palette[(bits >> (2 * i)) & 3];
}

void DecodeBlock(D3DFORMAT format, const BYTE* block, std::uint32_t out[16]) {
  if (format == D3DFMT_DXT1) {
    DecodeColorBlock(block, true, out);
    return;
  }
  // The first 8 bytes hold alpha and the last 8 colour. Colour is decoded first, with opaque alpha
  // that the code below replaces. DXT2 and DXT4 colours are returned as stored, without undoing
  // their premultiplied alpha.
  DecodeColorBlock(block + 8, false, out);
  if (format == D3DFMT_DXT2 || format == D3DFMT_DXT3) {
    for (int i = 0; i < 16; ++i) {
      // Each byte holds two texels, the even one in the low half: texel 5 is the high half of byte
      // 2.
      const std::uint32_t a = (block[i / 2] >> ((i & 1) * 4)) & 15;
      out[i] = (out[i] & 0x00ffffffu) | ((a * 17) << 24);
    }
    return;
  }
  const std::uint32_t a0 = block[0];
  const std::uint32_t a1 = block[1];
  std::uint32_t alpha[8] = {a0, a1};
  // With a0 above a1 there are six steps between them: 255 and 0 give 218 first. Otherwise, equal
  // values included, there are four steps plus fixed 0 and 255.
  if (a0 > a1) {
    for (std::uint32_t i = 1; i < 7; ++i) alpha[i + 1] = ((7 - i) * a0 + i * a1) / 7;
  } else {
    for (std::uint32_t i = 1; i < 5; ++i) alpha[i + 1] = ((5 - i) * a0 + i * a1) / 5;
    alpha[6] = 0;
    alpha[7] = 255;
  }
  // Sixteen 3-bit indices take 48 bits, too many for a 32-bit integer.
  std::uint64_t bits = 0;
  for (int i = 0; i < 6; ++i) bits |= static_cast<std::uint64_t>(block[2 + i]) << (8 * i);
  for (int i = 0; i < 16; ++i) {
    out[i] = (out[i] & 0x00ffffffu) | (alpha[(bits >> (3 * i)) & 7] << 24);
  }
}

}  // namespace

// The source is stepped by pitch, which counts bytes per row of blocks for DXT. The output has no
// padding and must hold width times height values.
void DecodeImage(D3DFORMAT format, const BYTE* data, UINT pitch, UINT width, UINT height, std::uint32_t* out) {
  const FormatInfo info = DescribeFormat(format);
  if (!info.block_compressed) {
    for (UINT y = 0; y < height; ++y) {
      const BYTE* row = data + static_cast<std::size_t>(y) * pitch;
      for (UINT x = 0; x < width; ++x) out[static_cast<std::size_t>(y) * width + x] = DecodeTexel(format, row + x * info.bytes_per_block);
    }
    return;
  }
  std::uint32_t block[16];
  for (UINT by = 0; by < FormatRows(format, height); ++by) {
    for (UINT bx = 0; bx < std::max(1u, (width + 3) / 4); ++bx) {
      DecodeBlock(format, data + static_cast<std::size_t>(by) * pitch + bx * info.bytes_per_block, block);
      for (UINT y = 0; y < 4; ++y) {
        for (UINT x = 0; x < 4; ++x) {
          const UINT px = bx * 4 + x;
          const UINT py = by * 4 + y;
          // Blocks at the right and bottom edges can reach past the image. A 5x5 image decodes 2x2
          // blocks, or 8x8 texels, and this test keeps only those inside.
          if (px < width && py < height) out[static_cast<std::size_t>(py) * width + px] = block[y * 4 + x];
        }
      }
    }
  }
}

// Returns the colour as a target of this format would hold it, widened again to 8 bits per
// channel. Red 100 in 5 bits is 12, which reads back as 99; quantizing 99 gives 99 again. One-bit
// alpha is set from 128 upwards.
std::uint32_t QuantizeToFormat(D3DFORMAT format, std::uint32_t argb) {
  const std::uint32_t r = (argb >> 16) & 0xff;
  const std::uint32_t g = (argb >> 8) & 0xff;
  const std::uint32_t b = argb & 0xff;
  const std::uint32_t a = argb >> 24;
  switch (format) {
    case D3DFMT_R5G6B5:
      return 0xff000000u | (Expand5(r >> 3) << 16) | (Expand6(g >> 2) << 8) | Expand5(b >> 3);
    case D3DFMT_X1R5G5B5:
      return 0xff000000u | (Expand5(r >> 3) << 16) | (Expand5(g >> 3) << 8) | Expand5(b >> 3);
    case D3DFMT_A1R5G5B5:
      return ((a >= 128) ? 0xff000000u : 0u) | (Expand5(r >> 3) << 16) | (Expand5(g >> 3) << 8) | Expand5(b >> 3);
    case D3DFMT_X8R8G8B8: return argb | 0xff000000u;
    default: return argb;
  }
}

UINT FvfVertexSize(DWORD fvf) {
  VertexLayout layout;
  return LayoutFromFvf(fvf, &layout) ? layout.stride : 0;
}

// Walks the components in the fixed order FVF vertices store them, adding up offsets. The layout
// is reset first and may be half filled on failure, so it is usable only after true. Position,
// normal and one two-float texture coordinate give 12 + 12 + 8 = 32 bytes.
bool LayoutFromFvf(DWORD fvf, VertexLayout* layout) {
  *layout = VertexLayout{};
  int offset = 0;
  int betas = 0;
  switch (fvf & D3DFVF_POSITION_MASK) {
    case 0: return false;
    case D3DFVF_XYZ: offset = 12; break;
    case D3DFVF_XYZRHW: offset = 16; layout->position_rhw = true; break;
    case D3DFVF_XYZW: offset = 16; break;
    case D3DFVF_XYZB1: betas = 1; break;
    case D3DFVF_XYZB2: betas = 2; break;
    case D3DFVF_XYZB3: betas = 3; break;
    case D3DFVF_XYZB4: betas = 4; break;
    case D3DFVF_XYZB5: betas = 5; break;
    default: return false;
  }
  layout->position = 0;
  if (betas > 0) {
    offset = 12;
    // These flags turn the last blend weight into packed indices. XYZB4 with one of them has 3
    // weights at offset 12, indices at 24 and the next component at 28. XYZB1 is left with no
    // weights, so its offset becomes -1.
    const bool last_is_index = (fvf & (D3DFVF_LASTBETA_UBYTE4 | D3DFVF_LASTBETA_D3DCOLOR)) != 0;
    layout->weights = offset;
    layout->weight_count = last_is_index ? betas - 1 : betas;
    if (layout->weight_count == 0) layout->weights = -1;
    offset += 4 * betas;
    if (last_is_index) {
      layout->indices = offset - 4;
      layout->indices_are_color = (fvf & D3DFVF_LASTBETA_D3DCOLOR) != 0;
    }
  } else if ((fvf & (D3DFVF_LASTBETA_UBYTE4 | D3DFVF_LASTBETA_D3DCOLOR)) != 0) {
    // An index flag needs a blend weight to replace, so it is invalid with a plain position.
    return false;
  }
  if (fvf & D3DFVF_NORMAL) {
    layout->normal = offset;
    offset += 12;
  }
  // Point size is not recorded, but its 4 bytes must be skipped to keep later offsets right.
  if (fvf & D3DFVF_PSIZE) offset += 4;
  if (fvf & D3DFVF_DIFFUSE) {
    layout->diffuse = offset;
    offset += 4;
  }
  if (fvf & D3DFVF_SPECULAR) {
    layout->specular = offset;
    offset += 4;
  }
  const int count = static_cast<int>((fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT);
  if (count > 8) return false;
  layout->texcoord_count = count;
  for (int i = 0; i < count; ++i) {
    // Each set has a 2-bit size code from bit 16 up, which is not in numeric order: code 0, the
    // default, means two floats and code 3 means one.
    static constexpr int kSizes[4] = {2, 3, 4, 1};
    const int size = kSizes[(fvf >> (16 + 2 * i)) & 3];
    layout->texcoord[i] = offset;
    layout->texcoord_size[i] = size;
    offset += 4 * size;
  }
  layout->stride = static_cast<UINT>(offset);
  return true;
}

// An unknown type counts as 0 bytes, so it adds nothing beyond its offset to the stride.
UINT DeclTypeSize(BYTE type) {
  switch (type) {
    case D3DDECLTYPE_FLOAT1: return 4;
    case D3DDECLTYPE_FLOAT2: return 8;
    case D3DDECLTYPE_FLOAT3: return 12;
    case D3DDECLTYPE_FLOAT4: return 16;
    case D3DDECLTYPE_D3DCOLOR:
    case D3DDECLTYPE_UBYTE4:
    case D3DDECLTYPE_UBYTE4N:
    case D3DDECLTYPE_SHORT2:
    case D3DDECLTYPE_SHORT2N:
    case D3DDECLTYPE_USHORT2N:
    case D3DDECLTYPE_UDEC3:
    case D3DDECLTYPE_DEC3N:
    case D3DDECLTYPE_FLOAT16_2: return 4;
    case D3DDECLTYPE_SHORT4:
    case D3DDECLTYPE_SHORT4N:
    case D3DDECLTYPE_USHORT4N:
    case D3DDECLTYPE_FLOAT16_4: return 8;
    default: return 0;
  }
}

bool LayoutFromDeclaration(const std::vector<D3DVERTEXELEMENT9>& elements, VertexLayout* layout) {
  *layout = VertexLayout{};
  UINT end = 0;
  for (const D3DVERTEXELEMENT9& e : elements) {
    if (e.Stream == 0xff) break;
    // Only stream 0 is read; elements of other streams affect neither the layout nor the stride.
    if (e.Stream != 0) continue;
    const int offset = e.Offset;
    // The stride is the furthest end of any element, not a sum, so gaps count: a FLOAT3 at 0 and a
    // colour at 16 give 20. Elements ignored below count too.
    end = std::max(end, static_cast<UINT>(e.Offset) + DeclTypeSize(e.Type));
    switch (e.Usage) {
      case D3DDECLUSAGE_POSITION:
      case D3DDECLUSAGE_POSITIONT:
        if (e.UsageIndex != 0) break;
        if (e.Type != D3DDECLTYPE_FLOAT3 && e.Type != D3DDECLTYPE_FLOAT4) return false;
        layout->position = offset;
        layout->position_rhw = e.Usage == D3DDECLUSAGE_POSITIONT;
        break;
      case D3DDECLUSAGE_BLENDWEIGHT:
        // FLOAT1 to FLOAT4 are numbered 0 to 3, so one comparison admits them and the type plus
        // one is the weight count.
        if (e.Type > D3DDECLTYPE_FLOAT4) return false;
        layout->weights = offset;
        layout->weight_count = e.Type - D3DDECLTYPE_FLOAT1 + 1;
        break;
      case D3DDECLUSAGE_BLENDINDICES:
        if (e.Type != D3DDECLTYPE_UBYTE4 && e.Type != D3DDECLTYPE_D3DCOLOR) return false;
        layout->indices = offset;
        layout->indices_are_color = e.Type == D3DDECLTYPE_D3DCOLOR;
        break;
      case D3DDECLUSAGE_NORMAL:
        if (e.UsageIndex != 0) break;
        if (e.Type != D3DDECLTYPE_FLOAT3) return false;
        layout->normal = offset;
        break;
      case D3DDECLUSAGE_COLOR:
        if (e.Type != D3DDECLTYPE_D3DCOLOR) return false;
        if (e.UsageIndex == 0) layout->diffuse = offset;
        if (e.UsageIndex == 1) layout->specular = offset;
        break;
      case D3DDECLUSAGE_TEXCOORD:
        // Unsupported texture coordinates are skipped without failing the declaration. The count
        // is the highest index plus one, so a lone set 2 gives a count of 3.
        if (e.UsageIndex < 8 && e.Type <= D3DDECLTYPE_FLOAT4) {
          layout->texcoord[e.UsageIndex] = offset;
          layout->texcoord_size[e.UsageIndex] = e.Type - D3DDECLTYPE_FLOAT1 + 1;
          layout->texcoord_count = std::max(layout->texcoord_count, e.UsageIndex + 1);
        }
        break;
      default: break;
    }
  }
  layout->stride = end;
  // A declaration is usable only if stream 0 supplied a position.
  return layout->position >= 0;
}

}  // namespace ks::d3d9
