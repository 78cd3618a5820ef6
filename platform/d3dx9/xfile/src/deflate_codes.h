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
    while (held_ <= 56 && p_ < end_) {
      buffer_ |= std::uint64_t{*p_++} << held_;
      held_ += 8;
    }
    if (held_ <= 56) {
      // Whole bytes of zeros past the end, above every real bit held.
      const unsigned zeros = ((56 - held_) & ~7u) + 8;
      padding_ += zeros;
      held_ += zeros;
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
    static constexpr auto kLowBits = [] {
      std::array<std::uint32_t, 17> masks{};
      for (unsigned n = 0; n <= 16; ++n) masks[n] = (1u << n) - 1;
      return masks;
    }();
    const auto value = static_cast<std::uint32_t>(buffer_) & kLowBits[k];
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
  // At a byte boundary: moves up to n of the stream's next bytes to out and
  // returns how many there were. Those already loaded go first, the rest are
  // copied from the stream as they are.
  template <class T>
  std::size_t TakeBytes(T* out, std::size_t n) {
    std::size_t k = 0;
    for (; k < n && held_ >= padding_ + 8; ++k) {
      out[k] = static_cast<T>(buffer_ & 0xffu);
      Drop(8);
    }
    if (k == n || held_ != 0) return k;  // done, or only zeros past the end are loaded
    // Nothing loaded: the bits a word fill put above the held ones are of the
    // bytes skipped now.
    buffer_ = 0;
    const std::size_t direct = std::min<std::size_t>(n - k, static_cast<std::size_t>(end_ - p_));
    if constexpr (sizeof(T) == 1) {
      std::memcpy(out + k, p_, direct);
    } else {
      for (std::size_t i = 0; i < direct; ++i) out[k + i] = p_[i];
    }
    p_ += direct;
    return k + direct;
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
//   bits 0-7    the code's length in bits (nothing else, so it is a shift count as it is)
//   bits 8-11   its kind, one of the flags below
//   bits 12-15  the extra bits that follow it (lengths and distances)
//   bits 16-31  its value: a byte, a code-length symbol, a length or distance base
// Resolving a symbol's meaning when the table is built keeps the lookups of
// base and extra bits out of the decoding loop. Entry 0 stands for a code
// longer than the table's index.
namespace entry {
constexpr std::uint32_t kValue = 1u << 8;    // a byte, or a symbol of the code-length code
constexpr std::uint32_t kMatch = 2u << 8;    // a length or a distance
constexpr std::uint32_t kEnd = 4u << 8;      // the end of the block
constexpr std::uint32_t kInvalid = 8u << 8;  // a symbol the format leaves unused, or no code at all

constexpr unsigned Length(std::uint32_t e) { return e & 0xffu; }
constexpr unsigned Extra(std::uint32_t e) { return (e >> 12) & 15u; }
constexpr unsigned Value(std::uint32_t e) { return e >> 16; }
constexpr std::uint32_t Make(std::uint32_t kind, unsigned extra, unsigned value) { return kind | (extra << 12) | (value << 16); }
// A bit pattern no code was given to: a fault after one bit, which is all
// such a pattern (of a set with a single one-bit code, or none) can take.
constexpr std::uint32_t kUnused = kInvalid | 1u;
}  // namespace entry

enum class Alphabet { CodeLengths, Literals, Distances };

// A canonical Huffman code: a table indexed by the next bits (as many as the
// longest code, up to kRootBits), and every code's entry in code order, where
// longer codes are found a bit at a time.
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
    // codes are short, and every slot of a table costs a store.
    rootBits_ = std::clamp(max_, 1u, kRootBits);
    rootMask_ = (1u << rootBits_) - 1;
    // Every entry in code order, which is by length, then symbol.
    std::uint16_t at[16];
    at[0] = at[1] = 0;
    for (unsigned len = 1; len < 15; ++len) at[len + 1] = static_cast<std::uint16_t>(at[len] + count[len]);
    std::memcpy(start_, at, sizeof start_);
    std::memcpy(count_, count, sizeof count_);
    const std::uint32_t* meanings = Meanings(alphabet);
    for (unsigned symbol = 0; symbol < n; ++symbol) {
      const unsigned len = lengths[symbol];
      if (len != 0) entries_[at[len]++] = meanings[symbol] | len;
    }
    // The stream holds a code's bits most significant first, so the table is
    // indexed by reversed codes, a code of len bits filling every slot whose
    // low len bits it is. Built a length at a time, the table of len bits is
    // the one of len - 1 bits twice over plus the codes of len bits. Slots no
    // code fills are the prefixes of longer codes (entry 0), or unused.
    table_[0] = table_[1] = complete ? 0u : entry::kUnused;
    unsigned code = 0, index = 0;
    for (unsigned len = 1; len <= rootBits_; ++len) {
      if (len > 1) std::memcpy(table_ + (1u << (len - 1)), table_, sizeof table_[0] << (len - 1));
      for (const unsigned last = index + count[len]; index < last; ++index) table_[Reversed(code++, len)] = entries_[index];
      code <<= 1;
    }
    // Longer codes stay in entries_, found from the first code of their length.
    for (unsigned len = rootBits_ + 1; len < 16; ++len) {
      firstCode_[len] = static_cast<std::uint16_t>(code);
      code = (code + count[len]) << 1;
    }
    return true;
  }

  // True when no code at all was given.
  bool Empty() const { return max_ == 0; }

  // The entry of the code that bits (the next loaded bits, at least 15 valid)
  // start with; its length says how many bits to consume.
  [[gnu::always_inline]] inline std::uint32_t Lookup(std::uint64_t bits) const {
    const std::uint32_t e = Root(bits);
    return e != 0 ? e : Long(bits);
  }
  // The same in two steps, for loops that test the entry's kind first: the
  // table's entry, 0 for a code longer than its index; then that code's.
  // Codes of at most 10 bits (all code-length codes) are always in the table.
  [[gnu::always_inline]] inline std::uint32_t Root(std::uint64_t bits) const { return table_[bits & rootMask_]; }
  [[gnu::noinline]] std::uint32_t Long(std::uint64_t bits) const {
    // Canonical codes of one length are consecutive numbers, so a code of
    // length len is found by its distance from the first code of that length.
    unsigned code = Reversed(static_cast<unsigned>(bits) & rootMask_, rootBits_);
    for (unsigned len = rootBits_ + 1; len <= max_; ++len) {
      code = (code << 1) | static_cast<unsigned>((bits >> (len - 1)) & 1u);
      const unsigned index = code - firstCode_[len];
      if (index < count_[len]) return entries_[start_[len] + index];
    }
    return entry::kUnused;  // not reached: only complete codes have long codes
  }

  // The table alone, as a value that a decoding loop keeps in registers: bytes
  // it stores could otherwise be the code's own fields, to be loaded again.
  struct RootTable {
    const std::uint32_t* slots;
    std::uint32_t mask;
    std::uint32_t operator()(std::uint64_t bits) const { return slots[bits & mask]; }
  };
  RootTable Table() const { return {table_, rootMask_}; }

 private:
  static constexpr unsigned kRootBits = 10;

  // The low len bits of code in reverse order (len at most kRootBits).
  static unsigned Reversed(unsigned code, unsigned len) {
    static constexpr auto kReversed = [] {
      std::array<std::uint16_t, 1u << kRootBits> table{};
      for (unsigned v = 0; v < table.size(); ++v) {
        unsigned r = 0;
        for (unsigned b = 0; b < kRootBits; ++b) r |= ((v >> b) & 1u) << (kRootBits - 1 - b);
        table[v] = static_cast<std::uint16_t>(r);
      }
      return table;
    }();
    return kReversed[code] >> (kRootBits - len);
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
      for (unsigned s = 0; s < 256; ++s) m[s] = entry::Make(entry::kValue, 0, s);
      m[256] = entry::kEnd;
      for (unsigned s = 0; s < 29; ++s) m[257 + s] = entry::Make(entry::kMatch, kLengthExtra[s], kLengthBase[s]);
      m[286] = m[287] = entry::kInvalid;
      return m;
    }();
    static constexpr auto kDistances = [] {
      std::array<std::uint32_t, 32> m{};
      for (unsigned s = 0; s < 30; ++s) m[s] = entry::Make(entry::kMatch, kDistanceExtra[s], kDistanceBase[s]);
      m[30] = m[31] = entry::kInvalid;
      return m;
    }();
    static constexpr auto kCodeLengths = [] {
      std::array<std::uint32_t, 19> m{};
      for (unsigned s = 0; s < 19; ++s) m[s] = entry::Make(entry::kValue, 0, s);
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
  std::uint32_t entries_[288];            // every code's entry, in code order
  std::uint16_t count_[16];               // per length: how many codes it has,
  std::uint16_t start_[16];               // where their entries start,
  std::uint16_t firstCode_[16];           // and (above rootBits_) its first code
  unsigned max_ = 0;
  unsigned rootBits_ = 1;
  unsigned rootMask_ = 1;  // the index's bits
};

}  // namespace ks::xfile::deflate
