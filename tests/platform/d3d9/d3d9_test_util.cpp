/*
 * Builds matrices for the Direct3D tests, creates devices without a window, and compares rendered
 * frames with stored PNG files. The matrices follow the row-vector convention, with translation in
 * the fourth row. A test typically draws, copies the back buffer into an Image with ReadBack and
 * hands it to MatchesReference, which loads the stored picture through ReadPng, or replaces it
 * through WritePng in update mode. Pixels are held as 0xAARRGGBB, but alpha is neither stored nor
 * compared.
 */
#include "d3d9_test_util.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "d3d9_testing.h"

namespace ks::d3d9::test {

D3DMATRIX Identity() {
  D3DMATRIX m{};
  m._11 = m._22 = m._33 = m._44 = 1.f;
  return m;
}

// With row vectors the product applies a first and b second, so world, view and projection are
// multiplied in that order.
D3DMATRIX Multiply(const D3DMATRIX& a, const D3DMATRIX& b) {
  D3DMATRIX r{};
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] + a.m[i][3] * b.m[3][j];
    }
  }
  return r;
}

D3DMATRIX Translation(float x, float y, float z) {
  D3DMATRIX m = Identity();
  m._41 = x;
  m._42 = y;
  m._43 = z;
  return m;
}

D3DMATRIX Scaling(float x, float y, float z) {
  D3DMATRIX m = Identity();
  m._11 = x;
  m._22 = y;
  m._33 = z;
  return m;
}

// A positive angle turns +y towards +z: at a quarter turn, (0, 1, 0) picks up the second row and
// becomes (0, 0, 1).
D3DMATRIX RotationX(float a) {
  D3DMATRIX m = Identity();
  m._22 = std::cos(a);
  m._23 = std::sin(a);
  m._32 = -std::sin(a);
  m._33 = std::cos(a);
  return m;
}

// The signs are mirrored compared with the other two axes: a positive quarter turn takes +z to +x,
// and +x to -z.
D3DMATRIX RotationY(float a) {
  D3DMATRIX m = Identity();
  m._11 = std::cos(a);
  m._13 = -std::sin(a);
  m._31 = std::sin(a);
  m._33 = std::cos(a);
  return m;
}

D3DMATRIX RotationZ(float a) {
  D3DMATRIX m = Identity();
  m._11 = std::cos(a);
  m._12 = std::sin(a);
  m._21 = -std::sin(a);
  m._22 = std::cos(a);
  return m;
}

namespace {
D3DVECTOR Sub(D3DVECTOR a, D3DVECTOR b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float Dot(D3DVECTOR a, D3DVECTOR b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
D3DVECTOR Cross(D3DVECTOR a, D3DVECTOR b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// The vector must not have zero length, because its length is the divisor.
D3DVECTOR Normalize(D3DVECTOR v) {
  const float l = std::sqrt(Dot(v, v));
  return {v.x / l, v.y / l, v.z / l};
}
}  // namespace

// The camera axes become the columns of the rotation part. The eye must differ from the target and
// up must not be parallel to the view direction, or a zero vector would reach Normalize. y needs
// no normalizing, as z and x are perpendicular unit vectors.
D3DMATRIX LookAtLH(D3DVECTOR eye, D3DVECTOR at, D3DVECTOR up) {
  const D3DVECTOR z = Normalize(Sub(at, eye));
  const D3DVECTOR x = Normalize(Cross(up, z));
  const D3DVECTOR y = Cross(z, x);
  D3DMATRIX m = Identity();
  m._11 = x.x; m._12 = y.x; m._13 = z.x;
  m._21 = x.y; m._22 = y.y; m._23 = z.y;
  m._31 = x.z; m._32 = y.z; m._33 = z.z;
  // Moves the eye to the origin, expressed along the camera axes.
  m._41 = -Dot(x, eye);
  m._42 = -Dot(y, eye);
  m._43 = -Dot(z, eye);
  return m;
}

D3DMATRIX PerspectiveFovLH(float fov_y, float aspect, float zn, float zf) {
  const float y = 1.f / std::tan(fov_y / 2.f);
  D3DMATRIX m{};
  m._11 = y / aspect;
  m._22 = y;
  // Depth runs from 0 at zn to 1 at zf after the division by w, which _34 sets to the view-space
  // z. With zn = 1 and zf = 3, _33 is 1.5 and _43 is -1.5: z = 1 gives 0 / 1, and z = 3 gives 3 /
  // 3.
  m._33 = zf / (zf - zn);
  m._34 = 1.f;
  m._43 = -zn * zf / (zf - zn);
  return m;
}

IDirect3DDevice9* CreateTestDevice(IDirect3D9* d3d, D3DDEVTYPE type, int width, int height, DWORD behavior,
                                   D3DFORMAT depth) {
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = static_cast<UINT>(width);
  pp.BackBufferHeight = static_cast<UINT>(height);
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.Windowed = TRUE;
  // Passing D3DFMT_UNKNOWN creates a device with no depth buffer at all.
  pp.EnableAutoDepthStencil = depth != D3DFMT_UNKNOWN;
  pp.AutoDepthStencilFormat = depth;
  pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  IDirect3DDevice9* device = nullptr;
  if (FAILED(d3d->CreateDevice(0, type, nullptr, behavior, &pp, &device))) return nullptr;
  return device;
}

Image ReadBack(IDirect3DDevice9* device) {
  Image image;
  ReadBackBuffer(device, &image.pixels, &image.width, &image.height);
  return image;
}

bool WritePng(const std::string& path, const Image& image) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports a write error by jumping back here with a non-zero result, so the cleanup for
  // the calls below sits in this branch.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Three bytes per pixel in the order red, green, blue; the alpha byte is dropped.
  std::vector<png_byte> row(static_cast<std::size_t>(image.width) * 3);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const std::uint32_t c = image.pixels[static_cast<std::size_t>(y) * image.width + x];
      row[x * 3 + 0] = static_cast<png_byte>(c >> 16);
      row[x * 3 + 1] = static_cast<png_byte>(c >> 8);
      row[x * 3 + 2] = static_cast<png_byte>(c);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
  return true;
}

bool ReadPng(const std::string& path, Image* image) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) return false;
  // Blue first in memory reads as 0xAARRGGBB on a little-endian machine, matching Image.
  png.format = PNG_FORMAT_BGRA;
  image->width = static_cast<int>(png.width);
  image->height = static_cast<int>(png.height);
  image->pixels.assign(static_cast<std::size_t>(png.width) * png.height, 0);
  if (!png_image_finish_read(&png, nullptr, image->pixels.data(), 0, nullptr)) {
    png_image_free(&png);
    return false;
  }
  // Written files carry no alpha, so loaded pixels are made opaque whatever the file holds.
  for (std::uint32_t& p : image->pixels) p |= 0xff000000u;
  return true;
}

::testing::AssertionResult MatchesReference(const Image& image, const std::string& name, Tolerance tolerance) {
  const std::string path = std::string(D3D9_REFERENCE_DIR) + "/" + name + ".png";
  // Only an exact comparison may rewrite the references; a tolerant one, meant for other devices,
  // still compares in update mode.
  if (std::getenv("KEYSHEAR_UPDATE_REFERENCES") != nullptr && tolerance.max_difference == 0) {
    if (!WritePng(path, image)) return ::testing::AssertionFailure() << "cannot write " << path;
    return ::testing::AssertionSuccess();
  }
  Image reference;
  if (!ReadPng(path, &reference)) return ::testing::AssertionFailure() << "no reference image " << path;
  if (reference.width != image.width || reference.height != image.height) {
    return ::testing::AssertionFailure() << "size " << image.width << "x" << image.height << " differs from "
                                         << reference.width << "x" << reference.height;
  }
  int different = 0;
  int first = -1;
  for (std::size_t i = 0; i < image.pixels.size(); ++i) {
    const std::uint32_t a = image.pixels[i];
    const std::uint32_t b = reference.pixels[i];
    int largest = 0;
    // Shifts 0, 8 and 16 cover blue, green and red. The worst channel decides whether the pixel
    // counts as different.
    for (int shift = 0; shift < 24; shift += 8) {
      largest = std::max(largest, std::abs(static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff)));
    }
    if (largest > tolerance.max_difference) {
      if (first < 0) first = static_cast<int>(i);
      ++different;
    }
  }
  // For a 32x32 image and a share of 0.99, the limit is 10.24, so 10 differing pixels pass and 11
  // fail. The default share of 1.0 allows none.
  const double allowed = (1.0 - tolerance.share) * static_cast<double>(image.pixels.size());
  if (static_cast<double>(different) <= allowed) return ::testing::AssertionSuccess();
  const std::string actual = std::string(KEYSHEAR_BINARY_DIR) + "/" + name + ".actual.png";
  WritePng(actual, image);
  return ::testing::AssertionFailure() << different << " pixels differ from " << path << ", first at ("
                                       << first % image.width << ", " << first / image.width << "); actual image in "
                                       << actual;
}

}  // namespace ks::d3d9::test
