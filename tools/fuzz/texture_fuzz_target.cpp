// Fuzz target for the image decoders behind textures (BMP, TGA, DDS, PNG, JPEG):
// any bytes go in; nothing may crash, hang, leak or read out of range. A header
// that reads must agree with the full decode, and a decoded image must be as large
// as it says and survive the work a texture does with it (resizing, mip levels,
// block compression).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "image.h"

namespace {

[[noreturn]] void Fault(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ks::d3dx9;
  Image header;
  std::string error;
  const bool headerRead = DecodeImage(data, size, true, &header, &error);
  if (!headerRead && error.empty()) Fault("a header refused without a reason");
  // Textures decode only what fits the devices' largest texture; larger images
  // (up to the decoders' own limit) would only make the run slow.
  constexpr UINT kDeviceSide = 4096;
  if (headerRead && (header.info.Width > kDeviceSide || header.info.Height > kDeviceSide)) return 0;
  Image image;
  error.clear();
  if (!DecodeImage(data, size, false, &image, &error)) {
    if (error.empty()) Fault("an image refused without a reason");
    return 0;
  }
  if (!headerRead) Fault("an image decodes whose header does not read");
  if (header.info.Width != image.width || header.info.Height != image.height ||
      header.info.Format != image.info.Format)
    Fault("the header and the decoded image disagree");
  if (image.width == 0 || image.height == 0 || image.pixels.size() != static_cast<std::size_t>(image.width) * image.height)
    Fault("the decoded image does not hold its pixels");
  // What a small texture made from it goes through.
  constexpr UINT kSide = 8;
  std::vector<std::uint32_t> level = Resample(image.pixels, image.width, image.height, kSide, kSide, D3DX_FILTER_TRIANGLE);
  std::vector<BYTE> blocks(kSide * kSide);
  EncodeLevel(D3DFMT_DXT5, level.data(), kSide, kSide, blocks.data(), kSide * 4);
  UINT w = kSide, h = kSide;
  while (w > 1 || h > 1) level = BoxHalve(level, w, h, &w, &h);
  return 0;
}
