// Names are single-byte text in .x files (bytes 0x80 and above as Latin-1, as the
// tools print them) and UTF-8 in glTF.
#pragma once

#include <string>
#include <string_view>

namespace ks::gltf {

inline std::string Utf8FromLatin1(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (unsigned char c : in) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Characters beyond Latin-1 (and broken sequences) become '_'.
inline std::string Latin1FromUtf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size();) {
    const unsigned char c = static_cast<unsigned char>(in[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    const bool complete = i + length <= in.size();
    if (length == 2 && complete && (c == 0xC2 || c == 0xC3) && (static_cast<unsigned char>(in[i + 1]) & 0xC0) == 0x80) {
      out += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(in[i + 1]) & 0x3F));
    } else {
      out += '_';
    }
    i += complete ? length : 1;
  }
  return out;
}

}  // namespace ks::gltf
