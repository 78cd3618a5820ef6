// Internal: decoded images and the pixel work between an image file and a texture.
#pragma once

#include <d3dx9tex.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ks::d3dx9 {

// Largest image side accepted from a file; larger claims are refused before any
// pixel memory is reserved.
constexpr UINT kMaxImageSide = 16384;

// An image as 0xAARRGGBB pixels, rows top to bottom.
struct Image {
  UINT width = 0;
  UINT height = 0;
  std::vector<uint32_t> pixels;
  D3DXIMAGE_INFO info{};  // what the file holds
  // DXT files only: the blocks of every level the file holds, level 0 first, for
  // copying unchanged into a texture of the same format and size.
  std::vector<std::vector<BYTE>> block_levels;
};

// Decodes a whole file held in memory. With headerOnly, fills info only. On failure
// returns false and says why in `error`.
bool DecodeImage(const BYTE* data, size_t size, bool headerOnly, Image* image, std::string* error);

// Per format; `data` starts at the file's first byte.
bool DecodeBmp(const BYTE* data, size_t size, bool headerOnly, Image* image, std::string* error);
bool DecodeTga(const BYTE* data, size_t size, bool headerOnly, Image* image, std::string* error);
bool DecodeDds(const BYTE* data, size_t size, bool headerOnly, Image* image, std::string* error);
bool DecodePng(const BYTE* data, size_t size, bool headerOnly, Image* image, std::string* error);
bool DecodeJpeg(const BYTE* data, size_t size, bool headerOnly, Image* image, std::string* error);

// Decodes 4x4 blocks of DXT1 to DXT5 into pixels (width x height, any size).
bool DecodeDxt(D3DFORMAT format, const BYTE* blocks, size_t size, UINT width, UINT height, uint32_t* pixels);

// Formats a texture can be filled in from pixels.
bool CanEncode(D3DFORMAT format);
// Writes one level: width x height pixels into rows `pitch` bytes apart (block
// rows for DXT formats).
void EncodeLevel(D3DFORMAT format, const uint32_t* pixels, UINT width, UINT height, BYTE* dst, INT pitch);

// Resizes with area averaging when shrinking and linear interpolation when growing
// (point sampling with D3DX_FILTER_POINT or D3DX_FILTER_NONE).
std::vector<uint32_t> Resample(const std::vector<uint32_t>& src, UINT srcWidth, UINT srcHeight, UINT width,
                               UINT height, DWORD filter);
// The next mip level: each pixel the average of the 2 x 2 (or 2 x 1) pixels above it.
std::vector<uint32_t> BoxHalve(const std::vector<uint32_t>& src, UINT width, UINT height, UINT* newWidth,
                               UINT* newHeight);

}  // namespace ks::d3dx9
