// PNG through libpng's simplified reader and JPEG through libjpeg. Both are told
// the image size first, so an image larger than the limit is refused before its
// pixels are allocated.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "image.h"

#include <png.h>
// The Windows types above already define INT32; XMD_H tells libjpeg not to.
#define XMD_H
#include <jpeglib.h>

namespace ks::d3dx9 {

// Fills info from the header, then, unless headerOnly is set, has libpng convert the rows straight
// into the pixel vector. Once the begin call has succeeded, an early return has to free the state
// it left in png.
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
  // Read before png.format is overwritten below; from then on the field names the requested
  // output, not what the file holds.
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
  // A row stride of 0 means rows packed without gaps, as in the vector. Files without alpha come
  // out with alpha 255.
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

void OnJpegMessage(j_common_ptr) {}  // warnings are not shown anywhere

// Kept apart from any object with a destructor: longjmp skips destructors.
bool ReadJpeg(const BYTE* data, size_t size, bool headerOnly, UINT* width, UINT* height, BYTE** rgb,
              std::string* error) {
  jpeg_decompress_struct info;
  JpegError e;
  info.err = jpeg_std_error(&e.manager);
  // Set after jpeg_std_error, which fills in the defaults; the default error_exit would end the
  // whole process.
  e.manager.error_exit = OnJpegError;
  e.manager.output_message = OnJpegMessage;
  *rgb = nullptr;
  // Armed before the first libjpeg call that can fail. The pixel pointer lives in the caller and
  // is null until malloc succeeds, so its value survives the jump and free works at any stage.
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
  // Belongs between the header read, which picks a default, and the start, which applies it; the 3
  // bytes per pixel below depend on it.
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  const size_t stride = static_cast<size_t>(info.output_width) * 3;
  *rgb = static_cast<BYTE*>(std::malloc(stride * info.output_height));
  if (*rgb == nullptr) {
    jpeg_destroy_decompress(&info);
    error->assign("out of memory for the JPEG image");
    return false;
  }
  while (info.output_scanline < info.output_height) {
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
