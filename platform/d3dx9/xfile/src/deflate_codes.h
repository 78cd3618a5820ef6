// The two things a deflate stream (RFC 1951) is read with: its bits, least
// significant first, and the canonical Huffman codes that map them to
// literals, lengths, distances and code lengths. Used by inflate.cpp only.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ks::xfile::deflate {

// The bits of one stream. Reading ahead past the end gives zeros; taking bits
// the stream does not hold is reported.
class BitReader {
 public:
  BitReader(const unsigned char* p, std::size_t n) : begin_(p), p_(p), end_(p + n) {}

  // Loads at least 57 bits, those past the end of the stream as zeros.
  void Fill() {
    if (held_ > 56) return;
    if (FarFromEnd()) {
      FillWord();
      return;
    }
    while (held_ <= 56) {
      if (p_ < end_) {
        buffer_ |= std::uint64_t{*p_++} << held_;
      } else {
        padding_ += 8;  // zeros past the end, above every real bit held
      }
      held_ += 8;
    }
  }
  // True while Fill loads whole words of the stream: the bits it then holds
  // are all real, so up to 56 of them may be taken without watching the end.
  bool FarFromEnd() const { return end_ - p_ >= 8; }
  // Fill, when FarFromEnd: at least 56 bits afterwards.
  void FillWord() {
    // Whole bytes that fit are counted in; the bits loaded above them are the
    // bytes that follow, so loading them again later ORs in the same values.
    std::uint64_t word;
    std::memcpy(&word, p_, 8);
    buffer_ |= word << held_;
    p_ += (63 - held_) >> 3;
    held_ |= 56;
  }

  // The loaded bits, the next one lowest; only those Fill loaded are valid.
  std::uint64_t Bits() const { return buffer_; }
  // Consumes k loaded bits; false once more bits were consumed than the
  // stream holds (and from then on).
  bool Drop(unsigned k) {
    buffer_ >>= k;
    held_ -= k;
    return held_ >= padding_;
  }
  // Consumes k (at most 16) loaded bits and returns them.
  std::uint32_t Pull(unsigned k) {
    const auto value = static_cast<std::uint32_t>(buffer_ & ((std::uint64_t{1} << k) - 1));
    Drop(k);
    return value;
  }
  bool InStream() const { return held_ >= padding_; }
  // Whether at least n bits are loaded (real or past the end).
  bool Holds(unsigned n) const { return held_ >= n; }
  bool Take(unsigned k, std::uint32_t& out) {
    Fill();
    out = Pull(k);
    return InStream();
  }
  // Skips to the next byte boundary.
  void Align() {
    Fill();
    const std::uint64_t consumed = static_cast<std::uint64_t>(p_ - begin_) * 8 + padding_ - held_;
    Drop(static_cast<unsigned>((8 - consumed % 8) % 8));
  }

 private:
  const unsigned char* begin_;
  const unsigned char* p_;
  const unsigned char* end_;
  std::uint64_t buffer_ = 0;
  unsigned held_ = 0;     // bits in buffer_, real or read past the end
  unsigned padding_ = 0;  // of those, bits read past the end (while held_ is at least this)
};

// What a code stands for, as one 32-bit entry of a decoding table:
//   bits 0-3    the code's length in bits
//   bits 4-7    the extra bits that follow it (lengths and distances)
//   bits 8-11   its kind, one of the flags below
//   bits 16-31  its value: a byte, a code-length symbol, a length or distance base
// Resolving a symbol's meaning when the table is built keeps the lookups of
// base and extra bits out of the decoding loop. Entry 0 stands for a code
// longer than the table's index.
namespace entry {
constexpr std::uint32_t kValue = 1u << 8;    // a byte, or a symbol of the code-length code
constexpr std::uint32_t kMatch = 2u << 8;    // a length or a distance
constexpr std::uint32_t kEnd = 4u << 8;      // the end of the block
constexpr std::uint32_t kInvalid = 8u << 8;  // a symbol the format leaves unused, or no code at all

constexpr unsigned Length(std::uint32_t e) { return e & 15u; }
constexpr unsigned Extra(std::uint32_t e) { return (e >> 4) & 15u; }
constexpr unsigned Value(std::uint32_t e) { return e >> 16; }
// A bit pattern no code was given to: a fault after one bit, which is all
// such a pattern (of a set with a single one-bit code, or none) can take.
constexpr std::uint32_t kUnused = kInvalid | 1u;
}  // namespace entry

enum class Alphabet { CodeLengths, Literals, Distances };

// A canonical Huffman code: a table indexed by the next bits (as many as the
// longest code, up to kRootBits), and for longer codes their entries in code
// order, which are decoded a bit at a time.
class Huffman {
 public:
  // False when the lengths do not form a code the format allows: none may be
  // over-subscribed, and only a literal or distance code with a single code
  // of one bit (or none at all) may leave codes unused.
  bool Build(const std::uint8_t* lengths, unsigned n, Alphabet alphabet) {
    std::uint16_t count[16] = {};
    for (unsigned i = 0; i < n; ++i) ++count[lengths[i]];
    return Build(lengths, n, count, alphabet);
  }
  // The same, given how many of the lengths are 1 to 15 (count[0] is not read).
  bool Build(const std::uint8_t* lengths, unsigned n, const std::uint16_t (&count)[16], Alphabet alphabet) {
    max_ = 0;
    for (unsigned len = 1; len < 16; ++len) {
      if (count[len] != 0) max_ = len;
    }
    int left = 1;
    for (unsigned len = 1; len < 16; ++len) {
      left <<= 1;
      left -= count[len];
      if (left < 0) return false;
    }
    const bool complete = left == 0;
    if (!complete && max_ != 0 && (alphabet == Alphabet::CodeLengths || max_ != 1)) return false;

    // The table only needs as many bits as the longest code: a small block's
    // codes are short, and filling a table costs one store per slot.
    rootBits_ = std::clamp(max_, 1u, kRootBits);
    const unsigned slots = 1u << rootBits_;
    rootMask_ = slots - 1;
    if (!complete) {
      std::fill(table_, table_ + slots, entry::kUnused);
    } else if (max_ > rootBits_) {
      std::memset(table_, 0, slots * sizeof table_[0]);  // the prefixes of longer codes stay 0
    }
    // Codes are given out in order of length, then symbol: the first code of
    // each length follows the last one of the length before.
    std::uint16_t next[16];
    next[1] = 0;
    for (unsigned len = 2; len < 16; ++len) next[len] = static_cast<std::uint16_t>((next[len - 1] + count[len - 1]) << 1);
    std::uint16_t longAt[16];
    unsigned longCount = 0;
    for (unsigned len = rootBits_ + 1; len < 16; ++len) {
      firstCode_[len] = next[len];
      longCount_[len] = count[len];
      longStart_[len] = static_cast<std::uint16_t>(longCount);
      longAt[len] = static_cast<std::uint16_t>(longCount);
      longCount += count[len];
    }
    const std::uint32_t* meanings = Meanings(alphabet);
    for (unsigned symbol = 0; symbol < n; ++symbol) {
      const unsigned len = lengths[symbol];
      if (len == 0) continue;
      const std::uint32_t e = meanings[symbol] | len;
      const unsigned assigned = next[len]++;
      if (len > rootBits_) {
        longEntries_[longAt[len]++] = e;
        continue;
      }
      // The stream holds each code's bits most significant first, so the table
      // is indexed by the reversed code, in every slot whose low bits it is.
      for (unsigned slot = Reversed(assigned, len); slot < slots; slot += 1u << len) table_[slot] = e;
    }
    return true;
  }

  // True when no code at all was given.
  bool Empty() const { return max_ == 0; }

  // The entry of the code that bits (the next loaded bits, at least 15 valid)
  // start with; its length says how many bits to consume.
  [[gnu::always_inline]] inline std::uint32_t Lookup(std::uint64_t bits) const {
    const std::uint32_t e = table_[bits & rootMask_];
    return e != 0 ? e : LongEntry(bits);
  }

 private:
  static constexpr unsigned kRootBits = 10;

  [[gnu::noinline]] std::uint32_t LongEntry(std::uint64_t bits) const {
    // Canonical codes of one length are consecutive numbers, so a code of
    // length len is found by its distance from the first code of that length.
    unsigned code = Reversed(static_cast<unsigned>(bits) & rootMask_, rootBits_);
    for (unsigned len = rootBits_ + 1; len <= max_; ++len) {
      code = (code << 1) | static_cast<unsigned>((bits >> (len - 1)) & 1u);
      const unsigned index = code - firstCode_[len];
      if (index < longCount_[len]) return longEntries_[longStart_[len] + index];
    }
    return entry::kUnused;  // not reached: only complete codes have long codes
  }

  // The low len bits of code (len at most 16) in reverse order, a byte at a time.
  static unsigned Reversed(unsigned code, unsigned len) {
    static constexpr auto kByte = [] {
      std::array<std::uint8_t, 256> table{};
      for (unsigned v = 0; v < 256; ++v) {
        unsigned r = 0;
        for (unsigned b = 0; b < 8; ++b) r |= ((v >> b) & 1u) << (7 - b);
        table[v] = static_cast<std::uint8_t>(r);
      }
      return table;
    }();
    const unsigned wide = (unsigned{kByte[code & 0xffu]} << 8) | kByte[(code >> 8) & 0xffu];
    return wide >> (16 - len);
  }

  // Each symbol's entry without its code length.
  static const std::uint32_t* Meanings(Alphabet alphabet) {
    static constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    static constexpr std::uint16_t kDistanceBase[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                                        33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                                        1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    static constexpr std::uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
    // Literal/length symbols 286 and 287, and distance symbols 30 and 31, have
    // codes in the fixed code but no meaning.
    static constexpr auto kLiterals = [] {
      std::array<std::uint32_t, 288> m{};
      for (unsigned s = 0; s < 256; ++s) m[s] = entry::kValue | (s << 16);
      m[256] = entry::kEnd;
      for (unsigned s = 0; s < 29; ++s) m[257 + s] = entry::kMatch | (unsigned{kLengthExtra[s]} << 4) | (unsigned{kLengthBase[s]} << 16);
      m[286] = m[287] = entry::kInvalid;
      return m;
    }();
    static constexpr auto kDistances = [] {
      std::array<std::uint32_t, 32> m{};
      for (unsigned s = 0; s < 30; ++s) m[s] = entry::kMatch | (unsigned{kDistanceExtra[s]} << 4) | (unsigned{kDistanceBase[s]} << 16);
      m[30] = m[31] = entry::kInvalid;
      return m;
    }();
    static constexpr auto kCodeLengths = [] {
      std::array<std::uint32_t, 19> m{};
      for (unsigned s = 0; s < 19; ++s) m[s] = entry::kValue | (s << 16);
      return m;
    }();
    switch (alphabet) {
      case Alphabet::CodeLengths: return kCodeLengths.data();
      case Alphabet::Literals: return kLiterals.data();
      case Alphabet::Distances: break;
    }
    return kDistances.data();
  }

  std::uint32_t table_[1u << kRootBits];  // only the first 1 << rootBits_ are built
  std::uint32_t longEntries_[288];        // codes longer than rootBits_, in code order
  std::uint16_t firstCode_[16];           // per length above rootBits_: its first code,
  std::uint16_t longCount_[16];           // how many codes it has
  std::uint16_t longStart_[16];           // and where its entries start
  unsigned max_ = 0;
  unsigned rootBits_ = 1;
  unsigned rootMask_ = 1;  // the index's bits
};

}  // namespace ks::xfile::deflate
