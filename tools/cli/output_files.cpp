// Output files of keyshear-cli: see output_files.h.
#include "output_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstddef>

#include <zlib.h>

#include "atomic_file.h"

namespace keyshear_cli {

Failure WriteFileAtomically(const std::string& path, const std::string& bytes) {
  ks::xfile::Error error;
  if (!ks::xfile::WriteFileAtomically(path, bytes, error)) return BadInput(error.message);
  return {};
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat first {}, second {};
  // Inode numbers are unique only within one device, so both must match. A path that stat cannot
  // reach matches nothing, itself included.
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

bool HasExtension(const std::string& path, const std::string& extension) {
  // Keeps the iterator subtraction below inside the string, and means a bare .glb does not count
  // as having that extension.
  if (path.size() <= extension.size()) return false;
  return std::equal(extension.begin(), extension.end(), path.end() - static_cast<std::ptrdiff_t>(extension.size()),
                    [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) ==
                                                std::tolower(static_cast<unsigned char>(y)); });
}

namespace {

void AppendBigEndian(std::string* out, std::uint32_t value) {
  out->push_back(static_cast<char>(value >> 24));
  out->push_back(static_cast<char>(value >> 16));
  out->push_back(static_cast<char>(value >> 8));
  out->push_back(static_cast<char>(value));
}

// The length counts only the data, while the checksum covers type and data together, which is why
// body joins them first. Empty data, as in IEND, still gives 12 bytes.
void AppendChunk(std::string* out, const char type[4], const std::string& data) {
  AppendBigEndian(out, static_cast<std::uint32_t>(data.size()));
  std::string body(type, 4);
  body += data;
  out->append(body);
  const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  AppendBigEndian(out, static_cast<std::uint32_t>(crc));
}

}  // namespace

// The caller supplies at least width * height pixels. png is assigned only after compression
// succeeds, so a false return leaves it unchanged.
bool EncodePng(const std::vector<std::uint32_t>& pixels, int width, int height, std::string* png) {
  std::string raw;
  // Each row takes its filter byte plus three bytes a pixel: 4 x 2 pixels need 2 * 13 = 26 bytes.
  raw.reserve(static_cast<size_t>(height) * (static_cast<size_t>(width) * 3 + 1));
  for (int y = 0; y < height; ++y) {
    raw.push_back('\0');  // filter type: none
    for (int x = 0; x < width; ++x) {
      const std::uint32_t p = pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
      raw.push_back(static_cast<char>((p >> 16) & 0xFF));
      raw.push_back(static_cast<char>((p >> 8) & 0xFF));
      raw.push_back(static_cast<char>(p & 0xFF));
    }
  }
  // packedSize goes in as the worst-case capacity and comes back as the bytes used, so the buffer
  // is cut to it afterwards.
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packedSize, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
                static_cast<uLong>(raw.size()), 6) != Z_OK) {
    return false;
  }
  packed.resize(packedSize);
  std::string header;
  AppendBigEndian(&header, static_cast<std::uint32_t>(width));
  AppendBigEndian(&header, static_cast<std::uint32_t>(height));
  // The explicit length keeps the zero bytes, at the first of which a plain literal would end.
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter set, no interlace
  *png = std::string("\x89PNG\r\n\x1a\n", 8);
  AppendChunk(png, "IHDR", header);
  AppendChunk(png, "IDAT", packed);
  AppendChunk(png, "IEND", "");
  return true;
}

}  // namespace keyshear_cli
