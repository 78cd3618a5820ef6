// Textures from image files written by the test itself in each format, and from the
// corpus's TGA files: format, pool, size, mip chain and pixels.
#include <com_object.h>
#include <d3dx9tex.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "allocation_gauge.h"
#include "fake_device.h"
#include "image.h"

#include <png.h>
#include <zlib.h>
#define XMD_H
#include <jpeglib.h>

namespace ks::test {
namespace {

namespace fs = std::filesystem;

// A 3 x 2 picture: top row red, green, blue; bottom row white, black, half-grey with
// half alpha (where the format has alpha).
const uint32_t kPixels[6] = {0xffff0000u, 0xff00ff00u, 0xff0000ffu, 0xffffffffu, 0xff000000u, 0x80808080u};

// Appends the low 16 bits of the value, low byte first, the order BMP, TGA and DDS headers use;
// higher bits are dropped. 0x1007 becomes the bytes 07 10.
void Put16(std::vector<BYTE>& b, uint32_t v) {
  b.push_back(static_cast<BYTE>(v));
  b.push_back(static_cast<BYTE>(v >> 8));
}
// The low half goes first, so an ARGB value comes out as blue, green, red, alpha: 0xffff0000
// (opaque red) is stored as 00 00 ff ff. The uncompressed TGA and DDS pixels rely on this.
void Put32(std::vector<BYTE>& b, uint32_t v) {
  Put16(b, v & 0xffff);
  Put16(b, v >> 16);
}

// Builds a 78-byte file: a 14-byte file header, a 40-byte info header and two padded rows of 12
// bytes. The alpha of kPixels is not written, so a reader has to supply it.
std::vector<BYTE> Bmp24() {
  std::vector<BYTE> b = {'B', 'M'};
  const uint32_t rowBytes = 12;  // 9 bytes padded to 12
  Put32(b, 54 + rowBytes * 2);
  Put32(b, 0);
  Put32(b, 54);
  Put32(b, 40);
  Put32(b, 3);
  Put32(b, 2);  // bottom-up
  Put16(b, 1);
  Put16(b, 24);
  for (int i = 0; i < 6; ++i) Put32(b, 0);
  // A positive height means the bottom row is stored first, so the loop starts at picture row 1
  // and ends at row 0.
  for (int y = 1; y >= 0; --y) {
    for (int x = 0; x < 3; ++x) {
      const uint32_t p = kPixels[y * 3 + x];
      b.push_back(static_cast<BYTE>(p));
      b.push_back(static_cast<BYTE>(p >> 8));
      b.push_back(static_cast<BYTE>(p >> 16));
    }
    // BMP rows start at multiples of four bytes; three pixels take 9 bytes, so three zeros follow.
    // Without them the second row would be read from the wrong offset.
    b.insert(b.end(), 3, 0);
  }
  return b;
}

std::vector<BYTE> Bmp8() {
  // 2 x 2 with a palette of four entries, top-down.
  std::vector<BYTE> b = {'B', 'M'};
  Put32(b, 54 + 16 + 8);
  Put32(b, 0);
  Put32(b, 54 + 16);
  Put32(b, 40);
  Put32(b, 2);
  // A negative height marks the rows as stored from the top down, the opposite order to Bmp24.
  Put32(b, static_cast<uint32_t>(-2));
  Put16(b, 1);
  Put16(b, 8);
  Put32(b, 0);
  Put32(b, 0);
  Put32(b, 0);
  Put32(b, 0);
  Put32(b, 4);
  Put32(b, 0);
  for (uint32_t c : {0x000000u, 0xff0000u, 0x00ff00u, 0x0000ffu}) Put32(b, c);
  // One index byte per pixel, each row padded from two bytes to four. Through the palette above,
  // the top row (1, 2) is red and green, and the bottom row (3, 0) is blue and black.
  b.insert(b.end(), {1, 2, 0, 0, 3, 0, 0, 0});
  return b;
}

// Writes an 18-byte header and the kPixels picture with alpha, either raw and bottom-up or
// run-length coded and top-down, so that the two variants together cover both packings and both
// row orders. The raw file is 42 bytes long, the coded one 44.
std::vector<BYTE> Tga(bool rle) {
  std::vector<BYTE> b = {0, 0, static_cast<BYTE>(rle ? 10 : 2), 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Put16(b, 3);
  Put16(b, 2);
  b.push_back(32);
  b.push_back(static_cast<BYTE>(8 | (rle ? 0x20 : 0)));  // 8 alpha bits; RLE one stored top-down
  auto pixel = [&](uint32_t p) {
    Put32(b, p);  // B, G, R, A
  };
  for (int row = 0; row < 2; ++row) {
    // The first stored row is picture row 0 when the file is top-down and row 1 when it is
    // bottom-up. This must agree with the 0x20 bit set in the header above.
    const int y = rle ? row : 1 - row;
    if (rle) {
      // A packet byte with the high bit clear announces its value plus one literal pixels, so 2
      // stands for three.
      b.push_back(0x02);  // three literal pixels
      for (int x = 0; x < 3; ++x) pixel(kPixels[y * 3 + x]);
    } else {
      for (int x = 0; x < 3; ++x) pixel(kPixels[y * 3 + x]);
    }
  }
  return b;
}

// Encodes kPixels with libpng's simplified interface. The ARGB words lie in memory as B, G, R, A
// on a little-endian machine, which is why the BGRA format takes them without conversion.
std::vector<BYTE> Png() {
  png_image png;
  std::memset(&png, 0, sizeof(png));
  png.version = PNG_IMAGE_VERSION;
  png.width = 3;
  png.height = 2;
  png.format = PNG_FORMAT_BGRA;
  png_alloc_size_t size = 0;
  // With a null buffer the call only reports how much memory to provide; the second call writes
  // the file and sets size to the bytes used, to which the vector is then trimmed.
  EXPECT_TRUE(png_image_write_to_memory(&png, nullptr, &size, 0, kPixels, 0, nullptr));
  std::vector<BYTE> b(size);
  EXPECT_TRUE(png_image_write_to_memory(&png, b.data(), &size, 0, kPixels, 0, nullptr));
  b.resize(size);
  return b;
}

// 16 x 16 of one colour compresses without visible error; with noise, the picture
// is mostly compressed data (a cut lands inside it).
std::vector<BYTE> Jpeg(bool noise = false, bool progressive = false, bool arithmetic = false) {
  jpeg_compress_struct info;
  jpeg_error_mgr error;
  // The error handler has to be in place before jpeg_create_compress, since libjpeg reports even a
  // failed creation through it.
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = 16;
  info.image_height = 16;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  // The defaults depend on in_color_space, so that is set first; quality, progression and
  // arithmetic coding come afterwards because this call would overwrite them.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 95, TRUE);
  if (progressive) jpeg_simple_progression(&info);
  info.arith_code = arithmetic ? TRUE : FALSE;
  jpeg_start_compress(&info, TRUE);
  std::vector<BYTE> row(16 * 3);
  // A fixed seed gives the same noise in each run, so a cut at a given offset lands on the same
  // data every time.
  std::mt19937 random(5);
  while (info.next_scanline < 16) {
    for (int x = 0; x < 16; ++x) {
      row[x * 3] = noise ? static_cast<BYTE>(random()) : 200;
      row[x * 3 + 1] = noise ? static_cast<BYTE>(random()) : 100;
      row[x * 3 + 2] = noise ? static_cast<BYTE>(random()) : 50;
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&info, &r, 1);
  }
  // Finishing flushes the last data and stores the final buffer address and length in out and
  // size, so both are read only after this call.
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::vector<BYTE> b(out, out + size);
  // jpeg_mem_dest allocated the buffer with malloc because out was null, and destroying the
  // compressor does not free it.
  std::free(out);
  return b;
}

// Builds a file of one mip level behind a 128-byte head (the four-byte mark and a 124-byte
// header). It holds either one 4 x 4 DXT1 block, the 4 x 4 pixels given in argb, or the 3 x 2
// kPixels picture. A non-empty argb must have 16 entries, because the header then says 4 x 4
// whatever its length.
std::vector<BYTE> Dds(bool dxt1, const std::vector<uint32_t>& argb = {}) {
  std::vector<BYTE> b = {'D', 'D', 'S', ' '};
  Put32(b, 124);
  Put32(b, 0x1007);
  const bool square = dxt1 || !argb.empty();
  Put32(b, square ? 4 : 2);  // height
  Put32(b, square ? 4 : 3);  // width
  Put32(b, 0);
  Put32(b, 0);
  Put32(b, 1);
  for (int i = 0; i < 11; ++i) Put32(b, 0);
  Put32(b, 32);
  if (dxt1) {
    Put32(b, 0x4);
    Put32(b, MAKEFOURCC('D', 'X', 'T', '1'));
    for (int i = 0; i < 5; ++i) Put32(b, 0);
  } else {
    Put32(b, 0x41);
    Put32(b, 0);
    Put32(b, 32);
    Put32(b, 0x00ff0000);
    Put32(b, 0x0000ff00);
    Put32(b, 0x000000ff);
    Put32(b, 0xff000000);
  }
  Put32(b, 0x1000);
  for (int i = 0; i < 4; ++i) Put32(b, 0);
  if (dxt1) {
    // Pure red (0xF800) and pure blue (0x001F); index rows 0, 1, 2, 3.
    Put16(b, 0xF800);
    Put16(b, 0x001F);
    // Each byte holds one row of four 2-bit indices, so 0x55 (01 01 01 01) fills the second row
    // with colour 1. As the first colour is the larger number, indices 2 and 3 are the mixes at
    // one third and two thirds between the two.
    b.insert(b.end(), {0x00, 0x55, 0xAA, 0xFF});
  } else if (!argb.empty()) {
    for (uint32_t p : argb) Put32(b, p);
  } else {
    for (uint32_t p : kPixels) Put32(b, p);
  }
  return b;
}

// Gives each test a fake device and a folder of its own for the image files. A test writes bytes
// with Write, loads them with Load, looks at the levels of the FakeTexture and must release it,
// since TearDown compares the count of live COM objects with the one taken before the device was
// made.
class TextureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    liveBefore_ = ks::com::LiveObjectCount();
    device_ = new FakeDevice;
    // The test's own name is part of the folder name, so tests run side by side in several
    // processes do not overwrite each other's files.
    dir_ = fs::temp_directory_path() /
           ("ks_texture_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // The device was created after the count was taken, so it has to go before the counts are
    // compared.
    device_->Release();
    EXPECT_EQ(ks::com::LiveObjectCount(), liveBefore_) << "objects leaked";
    fs::remove_all(dir_);
  }
  std::string Write(const std::string& name, const std::vector<BYTE>& bytes) {
    const fs::path path = dir_ / name;
    // The stream is a temporary that closes at the end of this statement, so the bytes are on disk
    // before the path is handed to a loader. A subfolder in the name must exist already.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }
  // Loads into the managed pool with default filters and hands back the texture as the fake class.
  // The output is assigned on failure too, so a caller's old pointer is replaced. D3DX_DEFAULT
  // rounds a size up to a power of two; tests that compare pixels of the 3 x 2 picture pass
  // D3DX_DEFAULT_NONPOW2 to avoid resampling.
  HRESULT Load(const std::string& path, D3DFORMAT format, UINT mips, FakeTexture** texture,
               D3DXIMAGE_INFO* info = nullptr, UINT width = D3DX_DEFAULT, UINT height = D3DX_DEFAULT) {
    IDirect3DTexture9* t = nullptr;
    const HRESULT hr = D3DXCreateTextureFromFileExA(device_, path.c_str(), width, height, mips, 0, format,
                                                    D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, info, nullptr, &t);
    *texture = static_cast<FakeTexture*>(t);
    return hr;
  }
  static uint32_t Pixel(FakeTexture* t, UINT level, UINT x, UINT y) {
    const auto& l = t->levels_[level];
    uint32_t p;
    // Valid only for formats of four bytes per pixel, and without a range check. Rows are found
    // through the pitch: in a 3-pixel-wide level with a pitch of 12, pixel (2, 1) starts at byte
    // 12 + 8 = 20.
    std::memcpy(&p, l.bytes.data() + y * l.pitch + x * 4, 4);
    return p;
  }

  FakeDevice* device_ = nullptr;
  fs::path dir_;
  long liveBefore_ = 0;
};

TEST_F(TextureTest, EachFormatDecodesToTheSamePixels) {
  struct Case {
    const char* name;
    std::vector<BYTE> bytes;
    D3DXIMAGE_FILEFORMAT kind;
    bool alpha;
  } cases[] = {{"a.bmp", Bmp24(), D3DXIFF_BMP, false},
               {"a.tga", Tga(false), D3DXIFF_TGA, true},
               {"rle.tga", Tga(true), D3DXIFF_TGA, true},
               {"a.png", Png(), D3DXIFF_PNG, true},
               {"a.dds", Dds(false), D3DXIFF_DDS, true}};
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTexture* t = nullptr;
    D3DXIMAGE_INFO info;
    // The image's own size, one level, 32-bit colour with alpha: pixels exactly.
    ASSERT_EQ(Load(Write(c.name, c.bytes), D3DFMT_A8R8G8B8, 1, &t, &info, D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2),
              D3D_OK);
    EXPECT_EQ(info.Width, 3u);
    EXPECT_EQ(info.Height, 2u);
    EXPECT_EQ(info.ImageFileFormat, c.kind);
    ASSERT_EQ(t->levels_.size(), 1u);
    EXPECT_EQ(t->levels_[0].desc.Width, 3u);
    EXPECT_EQ(t->levels_[0].desc.Pool, D3DPOOL_MANAGED);
    for (UINT y = 0; y < 2; ++y)
      for (UINT x = 0; x < 3; ++x) {
        uint32_t want = kPixels[y * 3 + x];
        // A format without alpha must load as opaque: the last pixel, 0x80808080, is expected as
        // 0xff808080 from the BMP file.
        if (!c.alpha) want |= 0xff000000u;
        EXPECT_EQ(Pixel(t, 0, x, y), want) << x << "," << y;
      }
    t->Release();
  }
}

TEST_F(TextureTest, PalettesJpegAndDxtFiles) {
  FakeTexture* t = nullptr;
  ASSERT_EQ(Load(Write("p.bmp", Bmp8()), D3DFMT_X8R8G8B8, 1, &t), D3D_OK);
  EXPECT_EQ(Pixel(t, 0, 0, 0), 0xffff0000u);  // top-down: first stored row on top
  EXPECT_EQ(Pixel(t, 0, 1, 0), 0xff00ff00u);
  EXPECT_EQ(Pixel(t, 0, 0, 1), 0xff0000ffu);
  t->Release();

  D3DXIMAGE_INFO info;
  // D3DFMT_UNKNOWN leaves the choice of format to the loader; a JPEG has no alpha, hence the
  // X8R8G8B8 expected below.
  ASSERT_EQ(Load(Write("j.jpg", Jpeg()), D3DFMT_UNKNOWN, 1, &t, &info), D3D_OK);
  EXPECT_EQ(info.ImageFileFormat, D3DXIFF_JPG);
  EXPECT_EQ(t->levels_[0].desc.Format, D3DFMT_X8R8G8B8);
  const uint32_t p = Pixel(t, 0, 5, 5);
  // JPEG is lossy even for a flat colour, through its colour conversion and quantisation, so each
  // channel may be off by up to 3.
  EXPECT_NEAR(static_cast<int>((p >> 16) & 255), 200, 3);
  EXPECT_NEAR(static_cast<int>((p >> 8) & 255), 100, 3);
  EXPECT_NEAR(static_cast<int>(p & 255), 50, 3);
  t->Release();

  ASSERT_EQ(Load(Write("d.dds", Dds(true)), D3DFMT_A8R8G8B8, 1, &t, &info), D3D_OK);
  // The info describes the file and not the texture: it says DXT1 although the texture was asked
  // for, and decoded to, A8R8G8B8.
  EXPECT_EQ(info.Format, D3DFMT_DXT1);
  EXPECT_EQ(Pixel(t, 0, 0, 0), 0xffff0000u);  // index 0: red
  EXPECT_EQ(Pixel(t, 0, 3, 1), 0xff0000ffu);  // index 1: blue
  EXPECT_EQ(Pixel(t, 0, 0, 2), 0xffaa0055u);  // two thirds red, one third blue
  t->Release();
}

TEST_F(TextureTest, DefaultSizeRoundsUpAndMipsAreBoxFiltered) {
  FakeTexture* t = nullptr;
  const std::string path = Write("a.tga", Tga(false));
  ASSERT_EQ(Load(path, D3DFMT_A8R8G8B8, 3, &t), D3D_OK);
  // 3 x 2 becomes 4 x 2; three levels asked, but 4 x 2 has three levels exactly.
  ASSERT_EQ(t->levels_.size(), 3u);
  EXPECT_EQ(t->levels_[0].desc.Width, 4u);
  EXPECT_EQ(t->levels_[0].desc.Height, 2u);
  EXPECT_EQ(t->levels_[1].desc.Width, 2u);
  EXPECT_EQ(t->levels_[1].desc.Height, 1u);
  EXPECT_EQ(t->levels_[2].desc.Width, 1u);
  // Each level is the average of the one above.
  for (UINT level = 1; level < 3; ++level) {
    const UINT w = t->levels_[level].desc.Width;
    for (UINT x = 0; x < w; ++x) {
      const UINT upperHeight = t->levels_[level - 1].desc.Height;
      for (int shift = 0; shift < 32; shift += 8) {
        uint32_t sum = 0, n = 0;
        // The level above the last one is 2 x 1, so only its single row is averaged; reading a
        // second row would leave the level's data.
        for (UINT dy = 0; dy < std::min(2u, upperHeight); ++dy)
          for (UINT dx = 0; dx < 2; ++dx, ++n) sum += (Pixel(t, level - 1, x * 2 + dx, dy) >> shift) & 255;
        // The mean is rounded to nearest by adding half the count: 255, 0, 0 and 255 sum to 510,
        // and (510 + 2) / 4 gives 128. Row 0 is enough because both smaller levels are one pixel
        // high.
        EXPECT_EQ((Pixel(t, level, x, 0) >> shift) & 255, (sum + n / 2) / n);
      }
    }
  }
  t->Release();

  ASSERT_EQ(Load(path, D3DFMT_A8R8G8B8, D3DX_DEFAULT, &t), D3D_OK);
  EXPECT_EQ(t->levels_.size(), 3u);  // the full chain
  t->Release();
}

TEST_F(TextureTest, RequestedFormatsAreEncoded) {
  const std::string path = Write("a.bmp", Bmp24());
  struct Case {
    D3DFORMAT format;
    UINT pitch;
    uint16_t red, green;  // the first two texels
  } cases[] = {{D3DFMT_R5G6B5, 6, 0xF800, 0x07E0}, {D3DFMT_X1R5G5B5, 6, 0xFC00, 0x83E0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.format));
    FakeTexture* t = nullptr;
    ASSERT_EQ(Load(path, c.format, 1, &t, nullptr, D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2), D3D_OK);
    EXPECT_EQ(t->levels_[0].desc.Format, c.format);
    EXPECT_EQ(t->levels_[0].pitch, c.pitch);
    const BYTE* bits = t->levels_[0].bytes.data();
    EXPECT_EQ(bits[0] | (bits[1] << 8), c.red);
    EXPECT_EQ(bits[2] | (bits[3] << 8), c.green);
    t->Release();
  }
  FakeTexture* t = nullptr;
  ASSERT_EQ(Load(path, D3DFMT_X8R8G8B8, 1, &t, nullptr, D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2), D3D_OK);
  EXPECT_EQ(Pixel(t, 0, 2, 1) >> 24, 0xffu);  // no alpha kept
  t->Release();

  // DXT1 blocks the file holds go into a DXT1 texture of the same size unchanged.
  const std::vector<BYTE> dxt = Dds(true);
  ASSERT_EQ(Load(Write("same.dds", dxt), D3DFMT_DXT1, 1, &t), D3D_OK);
  // A 4 x 4 DXT1 image is a single block of 8 bytes, which in the file starts right after the
  // 128-byte head.
  EXPECT_EQ(std::vector<BYTE>(t->levels_[0].bytes.begin(), t->levels_[0].bytes.begin() + 8),
            std::vector<BYTE>(dxt.begin() + 128, dxt.end()));
  t->Release();

  // A block of red, blue and their mixes, stored uncompressed, compresses to DXT1
  // within a few levels.
  std::vector<uint32_t> source(16);
  // The temporary file bytes live until the call has returned, and source owns its copy of the
  // decoded pixels, so it can serve below both as the input picture and as the expected result.
  ASSERT_TRUE(ks::d3dx9::DecodeDxt(D3DFMT_DXT1, Dds(true).data() + 128, 8, 4, 4, source.data()));
  ASSERT_EQ(Load(Write("d.dds", Dds(false, source)), D3DFMT_DXT1, 3, &t), D3D_OK);
  ASSERT_EQ(t->levels_.size(), 3u);
  EXPECT_EQ(t->levels_[0].pitch, 8u);
  std::vector<uint32_t> decoded(16);
  // The texture's block is decoded again and compared as colours, not as bytes, because different
  // blocks can stand for nearly the same picture.
  ASSERT_TRUE(ks::d3dx9::DecodeDxt(D3DFMT_DXT1, t->levels_[0].bytes.data(), 8, 4, 4, decoded.data()));
  for (int i = 0; i < 16; ++i)
    for (int shift = 0; shift < 32; shift += 8)
      EXPECT_NEAR(static_cast<int>((decoded[i] >> shift) & 255), static_cast<int>((source[i] >> shift) & 255), 12)
          << "texel " << i;
  t->Release();
}

TEST_F(TextureTest, CorpusTargaFilesLoad) {
  for (const char* name : {"bottom.tga", "top.tga", "updown.tga"}) {
    SCOPED_TRACE(name);
    const std::string path = std::string(KEYSHEAR_CORPUS_DIR) + "/x/" + name;
    D3DXIMAGE_INFO header;
    // The header-only query must agree with what a full load reports for the same file.
    ASSERT_EQ(D3DXGetImageInfoFromFileA(path.c_str(), &header), D3D_OK);
    FakeTexture* t = nullptr;
    D3DXIMAGE_INFO info;
    ASSERT_EQ(Load(path, D3DFMT_X8R8G8B8, 3, &t, &info), D3D_OK);
    EXPECT_EQ(info.Width, header.Width);
    EXPECT_EQ(info.ImageFileFormat, D3DXIFF_TGA);
    EXPECT_GT(info.Width, 0u);
    EXPECT_EQ(t->levels_.size(), 3u);
    t->Release();
  }
}

TEST_F(TextureTest, PathsWithBackslashesAndOtherLetterCaseResolve) {
  fs::create_directories(dir_ / "Sub");
  // The file is stored with capitals and looked up in lower case behind a backslash, so on a
  // case-sensitive file system the loader itself has to find the match.
  Write("Sub/Skin.TGA", Tga(false));
  FakeTexture* t = nullptr;
  ASSERT_EQ(Load((dir_ / "sub").string() + "\\skin.tga", D3DFMT_A8R8G8B8, 1, &t), D3D_OK);
  t->Release();
  // t still points to the texture released above; Load overwrites it, so the null check looks at
  // the new result.
  EXPECT_EQ(Load((dir_ / "missing.tga").string(), D3DFMT_A8R8G8B8, 1, &t), D3DERR_NOTFOUND);
  EXPECT_EQ(t, nullptr);
}

TEST_F(TextureTest, DamagedFilesAreRefused) {
  std::vector<std::pair<std::string, std::vector<BYTE>>> files;
  for (auto [name, full] : {std::pair<std::string, std::vector<BYTE>>{"bmp", Bmp24()}, {"tga", Tga(false)},
                            {"rle", Tga(true)}, {"png", Png()}, {"jpg", Jpeg()}, {"noise.jpg", Jpeg(true)},
                            {"progressive.jpg", Jpeg(true, true)},
                            {"arithmetic.jpg", Jpeg(true, false, true)}, {"dds", Dds(false)}, {"dxt", Dds(true)}}) {
    // Cut at several points: inside the header, inside the compressed data, and
    // only the last byte (a JPEG or PNG without its end marker is cut short too).
    for (size_t keep : {size_t{1}, size_t{17}, full.size() / 2, full.size() * 9 / 10, full.size() - 1})
      files.push_back({name + std::to_string(keep), std::vector<BYTE>(full.begin(), full.begin() + keep)});
  }
  std::vector<BYTE> huge = Tga(false);
  huge[12] = 0xff;
  huge[13] = 0xff;  // 65535 pixels wide, with six pixels of data
  files.push_back({"huge", huge});
  std::vector<BYTE> runaway = Tga(true);
  runaway[18] = 0xff;  // a run of 128 in a 6-pixel image
  files.push_back({"runaway", runaway});
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    FakeTexture* t = nullptr;
    const std::string path = Write(name, bytes);
    EXPECT_TRUE(FAILED(Load(path, D3DFMT_A8R8G8B8, 1, &t)));
    EXPECT_EQ(t, nullptr);
    // Matters only if a check above has failed: those checks let the test go on, and a texture
    // made by mistake would otherwise also be reported as a leak in TearDown.
    ks::com::SafeRelease(t);
    // The reason names the file.
    EXPECT_EQ(std::string(ks::d3dx9::GetLastTextureError()).rfind(path + ": ", 0), 0u) << ks::d3dx9::GetLastTextureError();
  }
}

// A TGA of width x height pixels of one colour in run-length packets.
std::vector<BYTE> TgaRuns(uint16_t width, uint16_t height) {
  std::vector<BYTE> b = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Put16(b, width);
  Put16(b, height);
  b.push_back(32);
  b.push_back(8);
  // Widening width to size_t first keeps the product from overflowing int. Runs take no notice of
  // row ends, so in a 1 x 4096 image one packet covers 128 rows.
  for (size_t left = size_t{width} * height; left > 0;) {
    const size_t run = std::min<size_t>(left, 128);
    // The high bit marks a run and the low seven bits hold its length less one: 128 pixels give
    // 0xff. 4097 pixels take 33 packets, the last a run of one, 0x80.
    b.push_back(static_cast<BYTE>(0x80 | (run - 1)));
    Put32(b, 0xff336699u);
    left -= run;
  }
  return b;
}

// Lays out a chunk as length, type, data and checksum, with both numbers high byte first, unlike
// Put32. The length counts the data alone, so IEND has length 0. The type must have at least four
// characters.
std::vector<BYTE> PngChunk(const char* type, const std::vector<BYTE>& data) {
  std::vector<BYTE> chunk;
  for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(static_cast<BYTE>(data.size() >> shift));
  chunk.insert(chunk.end(), type, type + 4);
  chunk.insert(chunk.end(), data.begin(), data.end());
  // The checksum covers the type and the data but not the four length bytes, hence the offset of
  // 4. libpng checks it, so a wrong one would get the file refused for another reason than the one
  // tested.
  const uLong crc = crc32(crc32(0, nullptr, 0), chunk.data() + 4, static_cast<uInt>(chunk.size() - 4));
  for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(static_cast<BYTE>(crc >> shift));
  return chunk;
}

// Small files whose headers claim 16384 x 16384 pixels (1 GiB decoded): each is
// refused for the data it lacks before any pixel memory is reserved, and its
// header still reads.
TEST_F(TextureTest, SizesTheDataCannotHoldAreRefusedBeforeThePixelsAreReserved) {
  std::vector<BYTE> tga = Tga(false);
  tga.resize(18);  // the header alone
  // Bytes 12 and 13 hold the width and 14 and 15 the height, low byte first, so 00 40 reads as
  // 0x4000 = 16384.
  tga[12] = tga[14] = 0x00;
  tga[13] = tga[15] = 0x40;
  std::vector<BYTE> rle = tga;
  rle[2] = 10;
  rle.insert(rle.end(), {0xff, 1, 2, 3, 4});  // one run of 128 pixels

  std::vector<BYTE> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // Width and height are four bytes each, high byte first (0x00004000 = 16384), followed by 8 bits
  // per channel, colour type 6 (RGB with alpha) and no interlacing.
  const std::vector<BYTE> ihdr = {0, 0, 0x40, 0, 0, 0, 0x40, 0, 8, 6, 0, 0, 0};
  for (const auto& chunk : {PngChunk("IHDR", ihdr),
                            PngChunk("IDAT", {0x78, 0x9c, 0x63, 0x60, 0x80, 0x00, 0x00, 0x00, 0x10, 0x00, 0x01}),
                            PngChunk("IEND", {})})
    png.insert(png.end(), chunk.begin(), chunk.end());
  // 8 bytes of signature, 25 for IHDR, 23 for IDAT and 12 for IEND. Deflate expands at most about
  // 1032 to 1, so the 11 data bytes can yield only some 11 KB of the pixels claimed.
  ASSERT_EQ(png.size(), 68u);

  auto dds = [](bool dxt1) {
    std::vector<BYTE> b = Dds(dxt1);
    for (int at : {12, 16}) {  // height, width
      b[at] = 0;
      b[at + 1] = 0x40;
    }
    // Leaves 96 bytes after the head: 12 DXT1 blocks or 24 uncompressed pixels. At the claimed
    // size even the DXT1 data would need 4096 x 4096 blocks of 8 bytes, or 128 MiB.
    b.resize(224, 0x55);
    return b;
  };

  std::vector<BYTE> jpeg = Jpeg();
  // The frame header is searched for because tables of varying length precede it. After the two
  // marker bytes come a two-byte length and one byte of precision, so the height starts at offset
  // 5 and the width at 7, both high byte first.
  for (size_t at = 0; at + 8 < jpeg.size(); ++at)
    if (jpeg[at] == 0xff && jpeg[at + 1] == 0xc0) {  // the frame header: height, then width
      jpeg[at + 5] = jpeg[at + 7] = 0x40;
      jpeg[at + 6] = jpeg[at + 8] = 0x00;
    }

  std::vector<BYTE> bmp = Bmp24();
  // Keeps only the two headers; offsets 18 and 22 are the width and height fields of the second
  // one.
  bmp.resize(54);
  for (int at : {18, 22}) {
    bmp[at] = 0;
    bmp[at + 1] = 0x40;
  }

  struct Case {
    const char* name;
    std::vector<BYTE> bytes;
  } cases[] = {{"tga", tga}, {"rle", rle}, {"png", png}, {"dxt1", dds(true)}, {"dds", dds(false)},
               {"jpg", jpeg}, {"bmp", bmp}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ks::d3dx9::Image header;
    std::string error;
    // The third argument asks for the header alone, which must succeed: the claimed size is
    // readable, and only decoding the pixels is to be refused.
    ASSERT_TRUE(ks::d3dx9::DecodeImage(c.bytes.data(), c.bytes.size(), true, &header, &error)) << error;
    EXPECT_EQ(header.info.Width, 16384u);
    EXPECT_EQ(header.info.Height, 16384u);
    ks::d3dx9::Image image;
    // Created after the header pass, so it measures the full decode alone, and destroyed at the
    // end of each round, so that no two gauges overlap.
    AllocationGauge gauge;
    EXPECT_FALSE(ks::d3dx9::DecodeImage(c.bytes.data(), c.bytes.size(), false, &image, &error));
    // The limit is 64 KiB, exactly one 32-bit row of 16384 pixels, so reserving even a single such
    // row through operator new would fail the check.
    EXPECT_LT(gauge.Largest(), std::size_t{1} << 16);
    // Shows that the file was refused for its missing data and not for its size or some other
    // fault in the header.
    EXPECT_NE(error.find("truncated"), std::string::npos) << error;
  }
}

// Images larger than the device's textures (4096 x 4096 here) are refused, not
// shrunk, with a reason that names the file; the largest that fit load.
TEST_F(TextureTest, ImagesBeyondTheDevicesTexturesAreRefused) {
  struct Case {
    uint16_t width, height;
    bool loads;
  } cases[] = {{4096, 1, true}, {1, 4096, true}, {4097, 1, false}, {1, 4097, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    const std::string path = Write("wide.tga", TgaRuns(c.width, c.height));
    FakeTexture* t = nullptr;
    const HRESULT hr = Load(path, D3DFMT_A8R8G8B8, 1, &t);
    if (c.loads) {
      ASSERT_EQ(hr, D3D_OK) << ks::d3dx9::GetLastTextureError();
      EXPECT_EQ(t->levels_[0].desc.Width, c.width);
      EXPECT_EQ(t->levels_[0].desc.Height, c.height);
      EXPECT_STREQ(ks::d3dx9::GetLastTextureError(), "");
      t->Release();
    } else {
      EXPECT_EQ(hr, D3DERR_INVALIDCALL);
      EXPECT_EQ(t, nullptr);
      EXPECT_EQ(std::string(ks::d3dx9::GetLastTextureError()),
                path + ": the image is " + std::to_string(c.width) + " x " + std::to_string(c.height) +
                    " pixels, larger than the device's textures (4096 x 4096)");
    }
  }
}

// An image file already in memory takes the file path's decoding and checks; its
// errors name it as the caller did.
TEST_F(TextureTest, ImagesInMemoryLoadAsTheirFilesDo) {
  const std::pair<const char*, std::vector<BYTE>> images[] = {
      {"a.bmp", Bmp24()}, {"a.tga", Tga(true)}, {"a.png", Png()}, {"a.jpg", Jpeg()}, {"a.dds", Dds(true)}};
  for (const auto& [name, bytes] : images) {
    SCOPED_TRACE(name);
    FakeTexture* fromFile = nullptr;
    D3DXIMAGE_INFO fileInfo;
    ASSERT_EQ(Load(Write(name, bytes), D3DFMT_UNKNOWN, D3DX_DEFAULT, &fromFile, &fileInfo), D3D_OK);
    IDirect3DTexture9* t = nullptr;
    D3DXIMAGE_INFO info;
    ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(device_, bytes.data(), static_cast<UINT>(bytes.size()), D3DX_DEFAULT,
                                                  D3DX_DEFAULT, D3DX_DEFAULT, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED,
                                                  D3DX_DEFAULT, D3DX_DEFAULT, 0, &info, nullptr, &t),
              D3D_OK);
    auto* fromMemory = static_cast<FakeTexture*>(t);
    // Comparing the raw bytes works because the structure consists of seven four-byte fields with
    // no padding between them.
    EXPECT_EQ(std::memcmp(&info, &fileInfo, sizeof(info)), 0);
    // Stops here on a difference, since the loop below indexes both textures by the file's level
    // count.
    ASSERT_EQ(fromMemory->levels_.size(), fromFile->levels_.size());
    for (size_t i = 0; i < fromFile->levels_.size(); ++i) {
      EXPECT_EQ(fromMemory->levels_[i].desc.Format, fromFile->levels_[i].desc.Format);
      EXPECT_EQ(fromMemory->levels_[i].bytes, fromFile->levels_[i].bytes) << "level " << i;
    }
    fromMemory->Release();
    // The short form: the defaults of D3DXCreateTextureFromFile.
    ASSERT_EQ(D3DXCreateTextureFromFileInMemory(device_, bytes.data(), static_cast<UINT>(bytes.size()), &t), D3D_OK);
    fromMemory = static_cast<FakeTexture*>(t);
    EXPECT_EQ(fromMemory->levels_[0].desc.Pool, D3DPOOL_MANAGED);
    EXPECT_EQ(fromMemory->levels_[0].bytes, fromFile->levels_[0].bytes);
    fromMemory->Release();
    fromFile->Release();

    // Cut short: refused, naming the image.
    for (size_t keep : {size_t{1}, bytes.size() / 2, bytes.size() - 1}) {
      // Any non-null value will do: it makes the null check below prove that the failing call
      // itself cleared the output.
      t = reinterpret_cast<IDirect3DTexture9*>(&t);
      EXPECT_TRUE(FAILED(ks::d3dx9::CreateTextureFromNamedMemoryEx(
          device_, "model.glb (embedded image x.png)", bytes.data(), static_cast<UINT>(keep), D3DX_DEFAULT,
          D3DX_DEFAULT, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, &t)));
      EXPECT_EQ(t, nullptr);
      // The name passed by the caller takes the place of the path at the start of the reason.
      EXPECT_EQ(std::string(ks::d3dx9::GetLastTextureError()).rfind("model.glb (embedded image x.png): ", 0), 0u)
          << ks::d3dx9::GetLastTextureError();
    }
  }
  // Without a name, and without data.
  const std::vector<BYTE> wide = TgaRuns(4097, 1);
  IDirect3DTexture9* t = nullptr;
  EXPECT_EQ(D3DXCreateTextureFromFileInMemory(device_, wide.data(), static_cast<UINT>(wide.size()), &t),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(std::string(ks::d3dx9::GetLastTextureError()),
            "image in memory: the image is 4097 x 1 pixels, larger than the device's textures (4096 x 4096)");
  // Null data, a size of zero and a null output pointer must each come back as an error code and
  // not as a crash.
  EXPECT_EQ(D3DXCreateTextureFromFileInMemory(device_, nullptr, 10, &t), D3DERR_INVALIDCALL);
  EXPECT_EQ(D3DXCreateTextureFromFileInMemory(device_, wide.data(), 0, &t), D3DERR_INVALIDCALL);
  EXPECT_EQ(D3DXCreateTextureFromFileInMemory(device_, wide.data(), static_cast<UINT>(wide.size()), nullptr),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(t, nullptr);
}

TEST_F(TextureTest, RandomlyDamagedFilesNeverCrash) {
  // Every file of each format with bytes overwritten at random: each load either
  // succeeds or fails cleanly (the sanitizer build checks that nothing is read or
  // written out of range).
  std::mt19937 random(1234);
  int loaded = 0;
  for (const auto& original : {Bmp24(), Bmp8(), Tga(false), Tga(true), Png(), Jpeg(), Dds(false), Dds(true)}) {
    for (int round = 0; round < 60; ++round) {
      std::vector<BYTE> bytes = original;
      const int changes = 1 + static_cast<int>(random() % 4);
      for (int c = 0; c < changes; ++c) bytes[random() % bytes.size()] = static_cast<BYTE>(random());
      FakeTexture* t = nullptr;
      // The file name has no extension, so a load can succeed only if the format is recognised
      // from the bytes.
      if (SUCCEEDED(Load(Write("fuzz", bytes), D3DFMT_A8R8G8B8, 2, &t))) {
        ++loaded;
        t->Release();
      }
    }
  }
  // Guards against a test that proves nothing: if each damaged file were refused at once, the
  // decoders behind the header checks would hardly run.
  EXPECT_GT(loaded, 0);
}

}  // namespace
}  // namespace ks::test
