// PNG through libpng's simplified reader and JPEG through libjpeg. Both are told
// the image size first, and the size is weighed against the compressed data the
// file holds, so an image larger than the limit, or larger than its data can
// possibly make, is refused before its pixels are allocated.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "image.h"

#include <png.h>
// The Windows types above already define INT32; XMD_H tells libjpeg not to.
#define XMD_H
#include <jpeglib.h>
// After jpeglib.h, which it needs.
#include <jerror.h>

namespace ks::d3dx9 {
namespace {

uint32_t BigEndian32(const BYTE* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Deflate makes at most 1032 bytes of one: a 258-byte match in two bits.
constexpr uint64_t kMostInflatedPerByte = 1032;

// Whether the file is whole (it reaches its end chunk) and its image data (IDAT
// chunks) can inflate to the rows of the size the header claims. `data` has passed
// libpng's header checks, so its first chunk is IHDR.
bool PngIsWholeImage(const BYTE* data, size_t size) {
  const uint64_t width = BigEndian32(data + 16), height = BigEndian32(data + 20);
  const BYTE depth = data[24], colorType = data[25];
  const uint64_t channels = colorType == 2 ? 3 : colorType == 4 ? 2 : colorType == 6 ? 4 : 1;
  const uint64_t imageBytes = (width * height * channels * depth + 7) / 8;
  uint64_t idat = 0;
  for (size_t at = 8; size - at >= 12;) {
    const uint64_t length = BigEndian32(data + at);
    if (length > size - at - 12) return false;
    if (std::memcmp(data + at + 4, "IDAT", 4) == 0) idat += length;
    if (std::memcmp(data + at + 4, "IEND", 4) == 0) return idat * kMostInflatedPerByte >= imageBytes;
    at += 12 + static_cast<size_t>(length);
  }
  return false;
}

}  // namespace

bool DecodePng(const BYTE* data, size_t size, bool headerOnly, Image* image, std::string* error) {
  png_image png;
  std::memset(&png, 0, sizeof(png));
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, data, size)) {
    *error = std::string("the PNG file cannot be read: ") + png.message;
    return false;
  }
  if (png.width == 0 || png.height == 0 || png.width > kMaxImageSide || png.height > kMaxImageSide) {
    png_image_free(&png);
    *error = "the PNG image size is out of range";
    return false;
  }
  if (!headerOnly && !PngIsWholeImage(data, size)) {
    png_image_free(&png);
    *error = "the PNG file is truncated: its chunks end early or hold too little image data for " +
             std::to_string(png.width) + " x " + std::to_string(png.height) + " pixels";
    return false;
  }
  const bool alpha = (png.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  image->info = {png.width, png.height, 1, 1, alpha ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8, D3DRTYPE_TEXTURE,
                 D3DXIFF_PNG};
  if (headerOnly) {
    png_image_free(&png);
    return true;
  }
  // BGRA bytes are 0xAARRGGBB words on this little-endian machine.
  png.format = PNG_FORMAT_BGRA;
  image->width = png.width;
  image->height = png.height;
  image->pixels.assign(static_cast<size_t>(png.width) * png.height, 0);
  if (!png_image_finish_read(&png, nullptr, image->pixels.data(), 0, nullptr)) {
    *error = std::string("the PNG pixel data is damaged: ") + png.message;
    png_image_free(&png);
    return false;
  }
  return true;
}

namespace {

// The manager has to stay the first member: libjpeg hands back a pointer to it, which OnJpegError
// casts to the whole struct.
struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// libjpeg requires that this hook does not return, so it stores the message and jumps to the
// setjmp in ReadJpeg, which must still be on the stack.
[[noreturn]] void OnJpegError(j_common_ptr info) {
  auto* e = reinterpret_cast<JpegError*>(info->err);
  (*info->err->format_message)(info, e->message);
  std::longjmp(e->jump, 1);
}

void OnJpegOutput(j_common_ptr) {}  // messages are not shown anywhere

// Warnings that say the compressed data ended early or is damaged: libjpeg fills
// in what is missing and carries on, but the picture is not the file's, so they end
// the read as errors do. Other warnings and trace messages are ignored.
void OnJpegMessage(j_common_ptr info, int level) {
  if (level >= 0) return;
  switch (info->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
      (*info->err->error_exit)(info);
      break;
    default:
      break;
  }
}

// Whether the Huffman-coded data after the first scan header can be the image the
// header claims: every block of a scan's components costs at least one bit, and
// a picture has all blocks of at least one component. Arithmetic coding has no
// such floor; it is left to the checks on premature ends.
bool JpegDataCanHoldImage(const jpeg_decompress_struct& info) {
  if (info.arith_code) return true;
  uint64_t fewestBlocks = UINT64_MAX;
  for (int c = 0; c < info.num_components; ++c) {
    const jpeg_component_info& component = info.comp_info[c];
    fewestBlocks = std::min<uint64_t>(
        fewestBlocks, static_cast<uint64_t>(component.width_in_blocks) * component.height_in_blocks);
  }
  return static_cast<uint64_t>(info.src->bytes_in_buffer) * 8 >= fewestBlocks;
}

// Kept apart from any object with a destructor: longjmp skips destructors.
bool ReadJpeg(const BYTE* data, size_t size, bool headerOnly, UINT* width, UINT* height, BYTE** rgb,
              std::string* error) {
  jpeg_decompress_struct info;
  JpegError e;
  info.err = jpeg_std_error(&e.manager);
  e.manager.error_exit = OnJpegError;
  e.manager.emit_message = OnJpegMessage;
  e.manager.output_message = OnJpegOutput;
  *rgb = nullptr;
  if (setjmp(e.jump)) {
    jpeg_destroy_decompress(&info);
    std::free(*rgb);
    *rgb = nullptr;
    error->assign("the JPEG file cannot be read: ").append(e.message);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
  jpeg_read_header(&info, TRUE);
  *width = info.image_width;
  *height = info.image_height;
  if (info.image_width == 0 || info.image_height == 0 || info.image_width > kMaxImageSide ||
      info.image_height > kMaxImageSide) {
    jpeg_destroy_decompress(&info);
    error->assign("the JPEG image size is out of range");
    return false;
  }
  if (headerOnly) {
    jpeg_destroy_decompress(&info);
    return true;
  }
  if (!JpegDataCanHoldImage(info)) {
    jpeg_destroy_decompress(&info);
    error->assign("the JPEG image data is truncated: too little for ")
        .append(std::to_string(*width)).append(" x ").append(std::to_string(*height)).append(" pixels");
    return false;
  }
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  // Rows are made room for as they are decoded, so data that ends early has taken
  // memory only for the rows it held.
  const size_t stride = static_cast<size_t>(info.output_width) * 3;
  size_t rows = 0;
  while (info.output_scanline < info.output_height) {
    if (info.output_scanline == rows) {
      rows = std::min<size_t>(info.output_height, std::max<size_t>(16, rows * 2));
      BYTE* grown = static_cast<BYTE*>(std::realloc(*rgb, stride * rows));
      if (grown == nullptr) {
        jpeg_destroy_decompress(&info);
        std::free(*rgb);
        *rgb = nullptr;
        error->assign("out of memory for the JPEG image");
        return false;
      }
      *rgb = grown;
    }
    JSAMPROW row = *rgb + stride * info.output_scanline;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

}  // namespace

bool DecodeJpeg(const BYTE* data, size_t size, bool headerOnly, Image* image, std::string* error) {
  UINT width = 0, height = 0;
  BYTE* rgb = nullptr;
  if (!ReadJpeg(data, size, headerOnly, &width, &height, &rgb, error)) return false;
  image->info = {width, height, 1, 1, D3DFMT_X8R8G8B8, D3DRTYPE_TEXTURE, D3DXIFF_JPG};
  if (headerOnly) return true;
  image->width = width;
  image->height = height;
  image->pixels.resize(static_cast<size_t>(width) * height);
  // Bytes 0x10, 0x20, 0x30 become 0xff102030, opaque because JPEG carries no alpha.
  for (size_t i = 0; i < image->pixels.size(); ++i)
    image->pixels[i] = 0xff000000u | (static_cast<uint32_t>(rgb[i * 3]) << 16) |
                       (static_cast<uint32_t>(rgb[i * 3 + 1]) << 8) | rgb[i * 3 + 2];
  std::free(rgb);
  return true;
}

}  // namespace ks::d3dx9
