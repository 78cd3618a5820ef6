// Inflating MSZIP bodies against zlib's deflate: whatever block kinds and
// flushes the packer chooses, the bytes come back exactly, and damaged blocks
// are refused with their number.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "xfile_document.h"
#include "xfile_test_support.h"

namespace {

using ks::xfile::Error;
using ks::xfile::InflateBlocks;

struct Packing {
  const char* name;
  int level;
  int strategy;
  std::size_t blockSize;  // bytes of body per MSZIP block, at most 32768
  bool flushInside;       // a sync flush halfway through each block (an empty stored block)
};

// MSZIP blocks as a compressed .x body holds them: the total size, then per
// block its sizes, "CK" and a raw deflate stream whose dictionary is the body
// before it.
std::string Pack(const std::string& body, const Packing& p) {
  std::string out;
  const auto total = static_cast<std::uint32_t>(body.size() + 16);
  out.append(reinterpret_cast<const char*>(&total), 4);
  z_stream zs{};
  EXPECT_EQ(Z_OK, deflateInit2(&zs, p.level, Z_DEFLATED, -MAX_WBITS, 8, p.strategy));
  std::string buffer(deflateBound(&zs, static_cast<uLong>(p.blockSize)) + 64, '\0');
  for (std::size_t at = 0; at < body.size(); at += p.blockSize) {
    const std::size_t n = std::min(p.blockSize, body.size() - at);
    deflateReset(&zs);
    if (at > 0) {
      const std::size_t dict = std::min<std::size_t>(at, 32768);
      deflateSetDictionary(&zs, reinterpret_cast<const Bytef*>(body.data() + at - dict), static_cast<uInt>(dict));
    }
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data() + at));
    zs.next_out = reinterpret_cast<Bytef*>(buffer.data());
    zs.avail_out = static_cast<uInt>(buffer.size());
    if (p.flushInside) {
      zs.avail_in = static_cast<uInt>(n / 2);
      EXPECT_EQ(Z_OK, deflate(&zs, Z_SYNC_FLUSH));
      zs.avail_in = static_cast<uInt>(n - n / 2);
    } else {
      zs.avail_in = static_cast<uInt>(n);
    }
    EXPECT_EQ(Z_STREAM_END, deflate(&zs, Z_FINISH));
    const std::size_t produced = buffer.size() - zs.avail_out;
    const auto usize = static_cast<std::uint16_t>(n);
    const auto csize = static_cast<std::uint16_t>(produced + 2);
    out.append(reinterpret_cast<const char*>(&usize), 2);
    out.append(reinterpret_cast<const char*>(&csize), 2);
    out.append("CK", 2);
    out.append(buffer.data(), produced);
  }
  deflateEnd(&zs);
  return out;
}

// Text-like runs, incompressible noise, long repeats and copies of what lies up
// to 32 KiB back (often in the block before), so that literals, short and far
// matches, stored blocks and cross-block references all occur.
std::string MixedBody(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string body;
  const std::string words[] = {"Mesh ", "{ ", "} ", "0.500000;", "-1.250000,", "\n  ", "FrameTransformMatrix "};
  while (body.size() < size) {
    switch (random() % 5) {
      case 0:
        for (int i = 0; i < 200; ++i) body += words[random() % 7];
        break;
      case 1:
        for (int i = 0; i < 3000; ++i) body += static_cast<char>(random());
        break;
      case 2:
        body.append(1 + random() % 600, static_cast<char>('a' + random() % 26));
        break;
      case 3: {
        // A unit of 2 to 7 bytes over and over: matches closer than a word back.
        const std::string unit = body.substr(body.size() - std::min<std::size_t>(body.size(), 2 + random() % 6));
        for (std::size_t n = 10 + random() % 300; n > 0 && !unit.empty(); --n) body += unit;
        break;
      }
      default:
        if (body.size() > 40000) {
          const std::size_t back = 1 + random() % 32768;
          const std::size_t length = 3 + random() % 2000;
          for (std::size_t i = 0; i < length; ++i) body += body[body.size() - back];
        }
    }
  }
  body.resize(size);
  return body;
}

TEST(Inflate, ReturnsWhatZlibDeflatedWhateverItsChoices) {
  const Packing packings[] = {
      {"stored", 0, Z_DEFAULT_STRATEGY, 32768, false},
      {"fixed codes", 6, Z_FIXED, 32768, false},
      {"Huffman only", 6, Z_HUFFMAN_ONLY, 32768, false},
      {"runs", 6, Z_RLE, 32768, false},
      {"best", 9, Z_DEFAULT_STRATEGY, 32768, false},
      {"fastest, small blocks", 1, Z_DEFAULT_STRATEGY, 1000, false},
      {"sync flush inside", 6, Z_DEFAULT_STRATEGY, 32768, true},
      {"odd block size", 6, Z_DEFAULT_STRATEGY, 32767, true},
      // Blocks of a few dozen bytes: short codes and small tables, and most
      // copies end near the end of their block's output.
      {"tiny blocks", 9, Z_DEFAULT_STRATEGY, 61, false},
      {"tiny blocks, fixed codes", 9, Z_FIXED, 37, false},
  };
  // A body of a few blocks, and one of dozens, where every block's dictionary
  // is a full window of the blocks before.
  for (const std::size_t size : {std::size_t{70000}, std::size_t{40} * 32768 + 123}) {
    const std::string body = MixedBody(size, static_cast<unsigned>(size));
    for (const Packing& p : packings) {
      SCOPED_TRACE(std::string(p.name) + ", " + std::to_string(size) + " bytes");
      const std::string packed = Pack(body, p);
      std::string out;
      Error error;
      ASSERT_TRUE(InflateBlocks(packed, out, error)) << error.message;
      ASSERT_EQ(out.size(), body.size());
      EXPECT_TRUE(out == body);
    }
  }
}

// A block's stream cut short is refused wherever it is cut, even once the
// cut keeps every byte of its output: the end of its stream is missing. Each
// cut body is a copy of its own, so reading past it is caught.
TEST(Inflate, ABlockCutShortIsRefusedWhereverItIsCut) {
  const std::string body = MixedBody(3000, 7);
  for (const Packing& p : {Packing{"dynamic", 9, Z_DEFAULT_STRATEGY, 3000, false}, Packing{"fixed", 9, Z_FIXED, 3000, false},
                           Packing{"stored", 0, Z_DEFAULT_STRATEGY, 3000, false}}) {
    SCOPED_TRACE(p.name);
    const std::string packed = Pack(body, p);
    std::uint16_t csize = 0;
    std::memcpy(&csize, packed.data() + 6, 2);
    for (std::uint16_t cut = 2; cut <= csize; ++cut) {
      std::string damaged = packed.substr(0, 8 + cut);
      std::memcpy(damaged.data() + 6, &cut, 2);
      std::string out;
      Error error;
      const bool ok = InflateBlocks(damaged, out, error);
      const std::string where = "cut to " + std::to_string(cut) + " of " + std::to_string(csize) + " bytes";
      if (cut < csize) {
        ASSERT_FALSE(ok) << where;
        ASSERT_NE(error.message.find("block 0 does not inflate"), std::string::npos) << where << ": " << error.message;
      } else {
        ASSERT_TRUE(ok) << where << ": " << error.message;
        EXPECT_TRUE(out == body);
      }
    }
  }
}

// Fixed-code deflate written symbol by symbol, so that a fault can be put at
// any place in a block: far from both ends, near the end of the block's
// output, or in the last bytes of its stream.
class FixedCodeWriter {
 public:
  void Literal(unsigned char byte) {
    if (byte < 144) {
      Code(0x30u + byte, 8);
    } else {
      Code(0x190u + (byte - 144u), 9);
    }
  }
  void Match(unsigned length, unsigned distance) {
    static constexpr unsigned kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static constexpr unsigned kDistanceBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                                   33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                                   1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    unsigned l = 28;
    while (kLengthBase[l] > length) --l;
    const unsigned symbol = 257 + l;
    if (symbol < 280) {
      Code(symbol - 256, 7);
    } else {
      Code(0xc0u + (symbol - 280), 8);
    }
    Bits(length - kLengthBase[l], l == 28 || l < 8 ? 0 : (l - 4) / 4);
    unsigned d = 29;
    while (kDistanceBase[d] > distance) --d;
    Code(d, 5);
    Bits(distance - kDistanceBase[d], d < 4 ? 0 : (d - 2) / 2);
  }
  // A match of three bytes whose distance symbol has no meaning.
  void MeaninglessDistance() {
    Code(1, 7);
    Code(30, 5);
  }
  // The block header (last, fixed codes) comes first; End closes the block.
  FixedCodeWriter() { Bits(0b011, 3); }
  std::string End() {
    Code(0, 7);
    if (held_ > 0) out_ += static_cast<char>(buffer_);
    return out_;
  }

 private:
  void Code(unsigned code, unsigned length) {  // most significant bit first
    for (unsigned i = length; i-- > 0;) Bits((code >> i) & 1u, 1);
  }
  void Bits(unsigned value, unsigned count) {  // least significant bit first
    for (unsigned i = 0; i < count; ++i) {
      buffer_ |= ((value >> i) & 1u) << held_;
      if (++held_ == 8) {
        out_ += static_cast<char>(buffer_);
        buffer_ = held_ = 0;
      }
    }
  }
  std::string out_;
  unsigned buffer_ = 0, held_ = 0;
};

std::string PackBlocks(const std::vector<std::pair<std::string, std::size_t>>& blocks, std::size_t total) {
  std::string out;
  const auto stated = static_cast<std::uint32_t>(total + 16);
  out.append(reinterpret_cast<const char*>(&stated), 4);
  for (const auto& [stream, usize] : blocks) {
    const auto u = static_cast<std::uint16_t>(usize);
    const auto c = static_cast<std::uint16_t>(stream.size() + 2);
    out.append(reinterpret_cast<const char*>(&u), 2);
    out.append(reinterpret_cast<const char*>(&c), 2);
    out.append("CK", 2);
    out.append(stream);
  }
  return out;
}

// A match may reach back to the first byte of the blocks before, and no
// further; a distance symbol without meaning is a fault. Both hold wherever
// the match lies in its block, whichever way the decoder watches the ends
// there.
TEST(Inflate, AMatchReachesTheFirstByteOfItsHistoryAndNoFurther) {
  const std::string first(300, 'x');
  FixedCodeWriter firstBlock;
  for (const char c : first) firstBlock.Literal(static_cast<unsigned char>(c));
  const std::string firstStream = firstBlock.End();

  struct Case {
    const char* where;
    std::size_t before, after;  // literals around the match in the second block
  };
  const Case cases[] = {
      {"far from both ends", 400, 400},
      {"near the end of the output", 400, 20},
      {"in the stream's last bytes", 400, 0},
      {"at the block's start", 0, 400},
  };
  enum Kind { kFirstByte, kOneFurther, kMeaningless };
  for (const Case& c : cases) {
    for (const Kind kind : {kFirstByte, kOneFurther, kMeaningless}) {
      SCOPED_TRACE(std::string(c.where) + ", kind " + std::to_string(kind));
      std::string second;
      FixedCodeWriter block;
      for (std::size_t i = 0; i < c.before; ++i) {
        const auto byte = static_cast<unsigned char>('a' + i % 7);
        block.Literal(byte);
        second += static_cast<char>(byte);
      }
      const unsigned reach = static_cast<unsigned>(first.size() + c.before);
      if (kind == kMeaningless) {
        block.MeaninglessDistance();
      } else {
        block.Match(5, kind == kFirstByte ? reach : reach + 1);
      }
      second += first.substr(0, 5);
      for (std::size_t i = 0; i < c.after; ++i) {
        block.Literal('z');
        second += 'z';
      }
      const std::string packed =
          PackBlocks({{firstStream, first.size()}, {block.End(), second.size()}}, first.size() + second.size());
      std::string out;
      Error error;
      const bool ok = InflateBlocks(packed, out, error);
      if (kind == kFirstByte) {
        ASSERT_TRUE(ok) << error.message;
        EXPECT_TRUE(out == first + second);
      } else {
        EXPECT_FALSE(ok);
        EXPECT_NE(error.message.find("block 1 does not inflate"), std::string::npos) << error.message;
      }
    }
  }
}

// A block inflates to exactly its stated size: a stream that holds more or
// less is refused, whatever its kind of deflate block.
TEST(Inflate, ABlockInflatesToExactlyItsStatedSize) {
  const std::string data = "stored bytes, copied as they are";
  std::string stored = "\x01";  // last block, stored
  const auto length = static_cast<std::uint16_t>(data.size());
  const auto check = static_cast<std::uint16_t>(~length);
  stored.append(reinterpret_cast<const char*>(&length), 2);
  stored.append(reinterpret_cast<const char*>(&check), 2);
  stored += data;
  FixedCodeWriter fixed;
  for (const char c : data) fixed.Literal(static_cast<unsigned char>(c));
  for (const std::string& stream : {stored, fixed.End()}) {
    for (const std::size_t stated : {std::size_t{0}, std::size_t{1}, data.size() - 1, data.size(), data.size() + 1}) {
      SCOPED_TRACE(std::to_string(stated) + (stream == stored ? ", stored" : ", fixed codes"));
      std::string out;
      Error error;
      const bool ok = InflateBlocks(PackBlocks({{stream, stated}}, stated), out, error);
      EXPECT_EQ(ok, stated == data.size()) << error.message;
      if (ok) {
        EXPECT_EQ(out, data);
      } else {
        EXPECT_NE(error.message.find("block 0 does not inflate to its stated " + std::to_string(stated) + " bytes"),
                  std::string::npos)
            << error.message;
        EXPECT_NE(error.message.find(stated < data.size() ? "it holds more" : "it ends after"), std::string::npos)
            << error.message;
      }
    }
  }
}

// Where block b's header lies in a packed body.
std::size_t HeaderOf(const std::string& packed, int block) {
  std::size_t at = 4;
  for (int b = 0; b < block; ++b) {
    std::uint16_t csize = 0;
    std::memcpy(&csize, packed.data() + at + 2, 2);
    at += 4u + csize;
  }
  return at;
}

void AddTo(std::string& packed, std::size_t at, int delta, std::size_t width) {
  std::uint32_t value = 0;
  std::memcpy(&value, packed.data() + at, width);
  value = static_cast<std::uint32_t>(static_cast<std::int64_t>(value) + delta);
  std::memcpy(packed.data() + at, &value, width);
}

// A body of many blocks inflates as one stream; of several faults, the first in
// file order is reported.
TEST(Inflate, ManyBlocksInflateAsOneStreamWithTheFirstFaultReported) {
  std::string body;
  while (body.size() < (std::size_t{3} << 20)) body += ks::test::ReadCorpus("x/anim_test.x");
  std::string packed, out;
  Error error;
  ASSERT_TRUE(ks::xfile::DeflateBlocks(body, packed, error)) << error.message;
  ASSERT_TRUE(InflateBlocks(packed, out, error)) << error.message;
  EXPECT_TRUE(out == body);

  // Blocks 70 and 90 state one byte more than they hold: block 70 is reported.
  std::string damaged = packed;
  for (int block : {90, 70}) {
    const std::size_t at = HeaderOf(damaged, block);
    std::uint16_t usize = 0;
    std::memcpy(&usize, damaged.data() + at, 2);
    ++usize;
    std::memcpy(damaged.data() + at, &usize, 2);
  }
  EXPECT_FALSE(InflateBlocks(damaged, out, error));
  EXPECT_EQ(error.fault, ks::xfile::Fault::BadCompression);
  EXPECT_NE(error.message.find("block 70 does not inflate"), std::string::npos) << error.message;
  // A body cut inside block 80: the blocks before it inflate, then the cut is reported.
  EXPECT_FALSE(InflateBlocks(std::string_view(packed).substr(0, HeaderOf(packed, 80) + 10), out, error));
  EXPECT_NE(error.message.find("block 80 claims"), std::string::npos) << error.message;
}

// The blocks of a body produce exactly the total its header states; a block
// or a total that says otherwise is refused, naming the block where it shows.
TEST(Inflate, TheBlocksProduceExactlyTheStatedTotal) {
  const std::string body = MixedBody(5 * 1000, 3);
  const std::string packed = Pack(body, {"small blocks", 6, Z_DEFAULT_STRATEGY, 1000, false});
  struct Case {
    const char* damage;
    int block;           // whose stated size changes by delta, or -1 for the total
    int delta;
    int totalDelta;
    const char* reason;
  };
  const Case cases[] = {
      {"a block's size set to 0", 2, -1000, 0, "block 2 does not inflate to its stated 0 bytes: it holds more"},
      {"a block's size one less, the total too", 2, -1, -1, "block 2 does not inflate to its stated 999 bytes: it holds more"},
      {"a block's size one more, the total too", 2, 1, 1, "block 2 does not inflate to its stated 1001 bytes: it ends after 1000"},
      {"the total one more", -1, 0, 1, "the body ends after block 4 with 5000 of its stated 5001 bytes"},
      {"the total one less", -1, 0, -1, "block 4 takes the body past its stated 4999 bytes"},
      {"the total of an empty body", -1, 0, -5000, "block 0 takes the body past its stated 0 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.damage);
    std::string damaged = packed;
    if (c.block >= 0) AddTo(damaged, HeaderOf(damaged, c.block), c.delta, 2);
    AddTo(damaged, 0, c.totalDelta, 4);
    std::string out;
    Error error;
    EXPECT_FALSE(InflateBlocks(damaged, out, error));
    EXPECT_EQ(error.fault, ks::xfile::Fault::BadCompression);
    EXPECT_NE(error.message.find(c.reason), std::string::npos) << error.message;
  }
  std::string out;
  Error error;
  ASSERT_TRUE(InflateBlocks(packed, out, error)) << error.message;
  EXPECT_TRUE(out == body);
}

// Puts the reader's size limit back to its default when a test ends.
struct LimitGuard {
  ~LimitGuard() { ks::xfile::SetInflatedSizeLimit(0); }
};

// A compressed body may inflate to 256 times its file's size, at most 1 GiB;
// one that states or produces more is refused before its memory is taken, so
// a file of a few bytes that states gigabytes is refused at once.
TEST(Inflate, ABodyPastTheSizeLimitIsRefusedBeforeItsMemoryIsTaken) {
  using ks::xfile::InflatedSizeLimit;
  using ks::xfile::SetInflatedSizeLimit;
  const LimitGuard guard;
  EXPECT_EQ(InflatedSizeLimit(775), 775u * 256);
  EXPECT_EQ(InflatedSizeLimit(std::uint64_t{4} << 20), std::uint64_t{1} << 30);
  EXPECT_EQ(InflatedSizeLimit((std::uint64_t{4} << 20) - 1), (std::uint64_t{1} << 30) - 256);
  EXPECT_EQ(InflatedSizeLimit(std::uint64_t{1} << 62), std::uint64_t{1} << 30);

  // A 4 GiB total stated by a file of 27 bytes, then blocks of 6 bytes each
  // claiming 65535 bytes under a modest total.
  std::string claims = PackBlocks({{"\x03", 0}}, 0xffffffffu - 16);
  std::string headers = PackBlocks({}, 5000);
  for (int b = 0; b < 4; ++b) headers += std::string("\xff\xff\x02\x00" "CK", 6);
  for (const auto& [body, reason] : {std::pair{claims, "the body states 4294967279 inflated bytes, past the limit of"},
                                     std::pair{headers, "block 0 takes the inflated size past the limit of 11264 bytes"}}) {
    const std::string file = "xof 0303bzip0032" + body;
    ks::xfile::Document document;
    Error error;
    EXPECT_FALSE(ks::xfile::ParseDocument(file, "bomb.x", document, error));
    EXPECT_EQ(error.fault, ks::xfile::Fault::BadCompression);
    EXPECT_NE(error.message.find(std::string("bomb.x: byte ")), std::string::npos) << error.message;
    EXPECT_NE(error.message.find(reason), std::string::npos) << error.message;
  }

  // Blocks of spaces inflate about a thousandfold: refused by default, read
  // once the limit is raised to their size, and refused one byte short of it.
  const std::string spaces(std::size_t{4} << 20, ' ');
  std::string packed;
  Error error;
  ASSERT_TRUE(ks::xfile::DeflateBlocks(spaces, packed, error));
  ASSERT_LT(packed.size() * 256, spaces.size());
  std::string out;
  EXPECT_FALSE(InflateBlocks(packed, out, error));
  EXPECT_NE(error.message.find("past the limit of " + std::to_string(InflatedSizeLimit(packed.size() + 16)) +
                               " bytes (256 times the file's size, at most 1 GiB)"),
            std::string::npos)
      << error.message;
  SetInflatedSizeLimit(spaces.size());
  ASSERT_TRUE(InflateBlocks(packed, out, error)) << error.message;
  EXPECT_TRUE(out == spaces);
  SetInflatedSizeLimit(spaces.size() - 1);
  EXPECT_FALSE(InflateBlocks(packed, out, error));
  EXPECT_NE(error.message.find("past the limit of " + std::to_string(spaces.size() - 1) + " bytes"), std::string::npos)
      << error.message;
}

}  // namespace
