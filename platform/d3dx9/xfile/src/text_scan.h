// Character scanning of the text form: what ends a name or number, runs of the
// separators between values, and the decimal spellings nearly every exporter
// writes. Long arrays spend most of their time here, so runs are found 16 or 8
// characters at a time where the buffer allows, with no branch that depends on
// how long a run is. The number readers give exactly what std::from_chars
// gives; spellings they do not take (exponents, very long mantissas, overflow)
// are left to the caller's general path. The hot readers are always inlined:
// called out of line, their position arguments would live in memory.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ks::xfile {

// Characters that end a name or number in the text form.
constexpr bool IsDelimiter(unsigned char c) {
  return c <= ' ' || c == '{' || c == '}' || c == '[' || c == ']' || c == '(' || c == ')' || c == '<' ||
         c == '>' || c == ',' || c == ';' || c == '"' || c == '\'';
}

// The separators skipped between the values of an array: blanks, line ends
// and other control characters (all taken as white space), commas and
// semicolons.
constexpr bool IsValueSeparator(unsigned char c) { return c <= ' ' || c == ',' || c == ';'; }

struct CharTable {
  bool table[256];
  constexpr explicit CharTable(bool (*member)(unsigned char)) : table() {
    for (int i = 0; i < 256; ++i) table[i] = member(static_cast<unsigned char>(i));
  }
  bool operator[](char c) const { return table[static_cast<unsigned char>(c)]; }
};
inline constexpr CharTable kDelimiters(IsDelimiter);
inline constexpr CharTable kValueSeparators(IsValueSeparator);

// The first character at or after p that is no value separator (or end), with
// the line ends passed over added to line.
[[gnu::always_inline]] inline const char* SkipValueSeparators(const char* p, const char* end, std::uint32_t& line) {
#if defined(__SSE2__)
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i newline = _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'));
    const __m128i blank = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(' ')), v);  // up to ' ', unsigned
    const __m128i punct = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(',')), _mm_cmpeq_epi8(v, _mm_set1_epi8(';')));
    const unsigned separators = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(blank, punct)));
    const unsigned newlines = static_cast<unsigned>(_mm_movemask_epi8(newline));
    const unsigned stops = ~separators & 0xffffu;
    const int run = stops != 0 ? std::countr_zero(stops) : 16;
    // A run seldom holds more than one line end; counting them bit by bit
    // avoids the library call a portable popcount compiles to.
    for (unsigned passed = newlines & ((1u << run) - 1); passed != 0; passed &= passed - 1) ++line;
    if (stops != 0) return p + run;
    p += 16;
  }
#endif
  while (p < end && kValueSeparators[*p]) {
    line += *p == '\n' ? 1 : 0;
    ++p;
  }
  return p;
}

namespace text_scan_detail {

inline std::uint64_t Load8(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  return w;  // the first character in the lowest byte
}

// Bit 7 of every byte of w that holds no ASCII digit; no carry crosses bytes.
constexpr std::uint64_t NonDigitBytes(std::uint64_t w) {
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  const std::uint64_t below = ~((w | kHigh) - 0x3030303030303030ull) & kHigh;  // low seven bits under '0'
  const std::uint64_t above = ((w & ~kHigh) + 0x4646464646464646ull) & kHigh;  // low seven bits over '9'
  return (w & kHigh) | below | above;
}

// The value of the first `count` (1 to 8) characters of w, all digits.
constexpr std::uint32_t DigitsValue(std::uint64_t w, int count) {
  // Subtracting can only borrow from bytes after a non-digit, which are shifted out.
  w = (w - 0x3030303030303030ull) << (8 * (8 - count));
  // Now eight digit values, the first in the lowest byte, led by zeros; they
  // are paired into two-digit, four-digit and then one eight-digit value.
  w = (w * 10 + (w >> 8)) & 0x00ff00ff00ff00ffull;
  w = (w * 100 + (w >> 16)) & 0x0000ffff0000ffffull;
  w = (w * 10000 + (w >> 32)) & 0xffffffffull;
  return static_cast<std::uint32_t>(w);
}

inline constexpr std::uint64_t kPow10Int[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
inline constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
inline constexpr int kMaxDigits = 19;  // any 19 digits fit 64 bits

// Adds the digits at p to value; digits counts them, also past kMaxDigits
// (value then no longer holds them). Returns the first non-digit.
[[gnu::always_inline]] inline const char* AccumulateDigits(const char* p, const char* end, std::uint64_t& value, int& digits) {
  while (end - p >= 8) {
    const std::uint64_t w = Load8(p);
    const std::uint64_t nonDigits = NonDigitBytes(w);
    const int run = nonDigits == 0 ? 8 : std::countr_zero(nonDigits) / 8;
    if (run == 0) return p;
    if (digits + run <= kMaxDigits) value = value * kPow10Int[run] + DigitsValue(w, run);
    digits += run;
    p += run;
    if (run < 8) return p;
  }
  for (; p < end && static_cast<unsigned>(*p - '0') < 10; ++p) {
    if (digits < kMaxDigits) value = value * 10 + static_cast<unsigned>(*p - '0');
    ++digits;
  }
  return p;
}

// An optional sign and the digits after it. The sign is a branch, not
// arithmetic on p: a predicted branch lets the digit loads start at once.
[[gnu::always_inline]] inline const char* SignAndDigits(const char* p, const char* end, bool& negative,
                                                        std::uint64_t& value, int& digits) {
  if (p < end && (*p == '-' || *p == '+')) {
    negative = *p == '-';
    ++p;
  }
  return AccumulateDigits(p, end, value, digits);
}

inline bool EndsNumber(const char* p, const char* end) { return p == end || kDelimiters[*p]; }

}  // namespace text_scan_detail

// Decimal integers that fit 32 bits (negative ones as two's complement),
// ended by a delimiter or the end of the text.
[[gnu::always_inline]] inline bool FastInteger(const char*& pos, const char* end, std::uint32_t& out) {
  using namespace text_scan_detail;
  bool negative = false;
  std::uint64_t v = 0;
  int digits = 0;
  const char* p = SignAndDigits(pos, end, negative, v, digits);
  if (digits == 0 || digits > 10 || !EndsNumber(p, end)) return false;
  if (v > (negative ? 0x80000000ull : 0xffffffffull)) return false;
  out = negative ? static_cast<std::uint32_t>(-static_cast<std::int64_t>(v)) : static_cast<std::uint32_t>(v);
  pos = p;
  return true;
}

// Plain decimals ("-12.375") without an exponent, whose digits make an
// integer below 2^53 with at most 22 of them after the point. That integer
// and the power of ten are exact doubles, so their quotient is the correctly
// rounded double of the decimal. Rounding that double once more to float gives
// the correctly rounded float too, unless it fell exactly halfway between two
// floats; those rare cases are left to the general path.
[[gnu::always_inline]] inline bool FastDecimal(const char*& pos, const char* end, float& out) {
  using namespace text_scan_detail;
  bool negative = false;
  std::uint64_t mantissa = 0;
  int digits = 0;
  const char* p = SignAndDigits(pos, end, negative, mantissa, digits);
  int fraction = 0;
  if (p < end && *p == '.') {
    const int whole = digits;
    p = AccumulateDigits(p + 1, end, mantissa, digits);
    fraction = digits - whole;
  }
  if (digits == 0 || digits > kMaxDigits || fraction > 22 || mantissa > (std::uint64_t{1} << 53) ||
      !EndsNumber(p, end)) {
    return false;
  }
  const double value = static_cast<double>(mantissa) / kPow10[fraction];
  // A double halfway between two floats has, below the float's 24 bits of
  // significand, a one followed by 28 zeros. Every value here lies in the range
  // of normal floats, where that holds.
  constexpr std::uint64_t kBelowFloat = (std::uint64_t{1} << 29) - 1;
  if ((std::bit_cast<std::uint64_t>(value) & kBelowFloat) == std::uint64_t{1} << 28) return false;
  out = static_cast<float>(negative ? -value : value);
  pos = p;
  return true;
}

}  // namespace ks::xfile
