// Pixel formats the port stores and samples, and the vertex layouts described by
// FVF codes and vertex declarations.
#pragma once

#include <cstdint>
#include <vector>

#include "backend.h"
#include "d3d9.h"

namespace ks::d3d9 {

struct FormatInfo {
  bool known = false;
  bool block_compressed = false;  // 4 × 4 blocks
  int bytes_per_block = 0;        // per pixel, or per 4 × 4 block
  bool has_alpha = false;
};
FormatInfo DescribeFormat(D3DFORMAT format);

// Bytes per row and number of rows of a width × height image in `format`.
UINT FormatPitch(D3DFORMAT format, UINT width);
UINT FormatRows(D3DFORMAT format, UINT height);

// Decodes a whole image (rows `pitch` bytes apart) to 0xAARRGGBB texels.
void DecodeImage(D3DFORMAT format, const BYTE* data, UINT pitch, UINT width, UINT height, std::uint32_t* out);

// Reduces a 0xAARRGGBB colour to what a render-target format keeps, expanded back
// to 8 bits per channel.
std::uint32_t QuantizeToFormat(D3DFORMAT format, std::uint32_t argb);

// Vertex size of an FVF code; 0 for an invalid code.
UINT FvfVertexSize(DWORD fvf);
// False for a code the fixed-function pipeline cannot read.
bool LayoutFromFvf(DWORD fvf, VertexLayout* layout);
// Stream 0 of a declaration; the stride comes from SetStreamSource.
bool LayoutFromDeclaration(const std::vector<D3DVERTEXELEMENT9>& elements, VertexLayout* layout);
// Byte size of one declaration element type; 0 for an unknown one.
UINT DeclTypeSize(BYTE type);

}  // namespace ks::d3d9
