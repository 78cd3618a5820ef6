// Reading back the PNGs keyshear-cli writes, and comparing them with reference images.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tools_test {

// The pixels of a PNG written by keyshear-cli (8-bit RGB, unfiltered rows).
inline bool DecodeOwnPng(const std::string& png, int* width, int* height, std::vector<unsigned>* pixels) {
  if (png.compare(0, 8, std::string("\x89PNG\r\n\x1a\n", 8)) != 0) return false;
  auto be = [&](size_t at) {
    return (static_cast<unsigned>(static_cast<unsigned char>(png[at])) << 24) |
           (static_cast<unsigned>(static_cast<unsigned char>(png[at + 1])) << 16) |
           (static_cast<unsigned>(static_cast<unsigned char>(png[at + 2])) << 8) |
           static_cast<unsigned>(static_cast<unsigned char>(png[at + 3]));
  };
  std::string packed;
  for (size_t at = 8; at + 12 <= png.size();) {
    const unsigned length = be(at);
    const std::string type = png.substr(at + 4, 4);
    if (type == "IHDR") {
      *width = static_cast<int>(be(at + 8));
      *height = static_cast<int>(be(at + 12));
    }
    if (type == "IDAT") packed += png.substr(at + 8, length);
    at += 12 + length;
  }
  std::string raw(static_cast<size_t>(*height) * (static_cast<size_t>(*width) * 3 + 1), '\0');
  uLongf size = static_cast<uLongf>(raw.size());
  if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &size, reinterpret_cast<const Bytef*>(packed.data()),
                 static_cast<uLong>(packed.size())) != Z_OK ||
      size != raw.size()) {
    return false;
  }
  pixels->clear();
  for (int y = 0; y < *height; ++y) {
    const size_t row = static_cast<size_t>(y) * (static_cast<size_t>(*width) * 3 + 1) + 1;
    for (int x = 0; x < *width; ++x) {
      const auto* p = reinterpret_cast<const unsigned char*>(&raw[row + static_cast<size_t>(x) * 3]);
      pixels->push_back((static_cast<unsigned>(p[0]) << 16) | (static_cast<unsigned>(p[1]) << 8) | p[2]);
    }
  }
  return true;
}

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The picture at `actual` is the reference at `reference` up to small rasterisation
// differences: the same size, at most 2% of the pixels off by more than 24 in a
// channel, and an average difference below 3.
inline void ExpectLikeReference(const std::string& reference, const std::string& actual) {
  int rw = 0, rh = 0, aw = 0, ah = 0;
  std::vector<unsigned> want, got;
  ASSERT_TRUE(DecodeOwnPng(ReadBytes(reference), &rw, &rh, &want)) << reference;
  ASSERT_TRUE(DecodeOwnPng(ReadBytes(actual), &aw, &ah, &got)) << actual;
  ASSERT_EQ(rw, aw);
  ASSERT_EQ(rh, ah);
  size_t far = 0;
  double total = 0.0;
  for (size_t i = 0; i < want.size(); ++i) {
    int worst = 0;
    for (int shift : {0, 8, 16}) {
      const int d = std::abs(static_cast<int>((want[i] >> shift) & 0xFF) - static_cast<int>((got[i] >> shift) & 0xFF));
      worst = std::max(worst, d);
      total += d;
    }
    far += worst > 24;
  }
  EXPECT_LE(far, want.size() / 50) << actual << " against " << reference;
  EXPECT_LT(total / (want.size() * 3.0), 3.0) << actual << " against " << reference;
}

}  // namespace tools_test
