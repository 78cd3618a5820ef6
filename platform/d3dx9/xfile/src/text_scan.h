// Character scanning of the text form: what ends a name or number, runs of the
// separators between values, and the decimal spellings nearly every exporter
// writes. Long arrays spend most of their time here. The loops are plain and
// branchy on purpose: exporters space their values regularly, the branches
// are predicted, and the position then never waits on arithmetic over the
// characters just loaded (scanning 8 or 16 at a time with masks measured
// slower for that reason). The number readers give exactly what
// std::from_chars gives; spellings they do not take (exponents, very long
// mantissas, overflow) are left to the caller's general path. The hot readers
// are always inlined: called out of line, their position arguments would live
// in memory.
#pragma once

#include <bit>
#include <cstdint>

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
  while (p < end && kValueSeparators[*p]) {
    line += *p == '\n' ? 1 : 0;
    ++p;
  }
  return p;
}

namespace text_scan_detail {

inline constexpr double kInversePow10[] = {1e0,   1e-1,  1e-2,  1e-3,  1e-4,  1e-5,  1e-6,  1e-7,
                                           1e-8,  1e-9,  1e-10, 1e-11, 1e-12, 1e-13, 1e-14, 1e-15,
                                           1e-16, 1e-17, 1e-18, 1e-19, 1e-20, 1e-21, 1e-22};
inline constexpr int kMaxDigits = 19;  // any 19 digits fit 64 bits

// Adds the digits at p to value; digits counts them, also past kMaxDigits
// (value then no longer holds them). Returns the first non-digit.
[[gnu::always_inline]] inline const char* AccumulateDigits(const char* p, const char* end, std::uint64_t& value, int& digits) {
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
// integer of at most 2^53 with at most 22 of them after the point: that
// integer is an exact double, and one multiplication scales it. Rounding the
// product once more to float gives the correctly rounded float unless the
// product lies close to a point halfway between two floats; those rare cases
// are left to the general path.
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
  // The product with the nearest double of 10^-fraction is within two units
  // in the last place of the exact quotient. Rounded to float it gives the
  // correctly rounded float when it lies more than four units from any point
  // halfway between two floats: no such point then lies between it and the
  // quotient. Below the float's 24 bits of significand, a halfway double holds
  // a one followed by 28 zeros; every value here lies in the range of normal
  // floats, where that holds.
  const double value = static_cast<double>(mantissa) * kInversePow10[fraction];
  constexpr std::uint64_t kBelowFloat = (std::uint64_t{1} << 29) - 1;
  constexpr std::uint64_t kHalfway = std::uint64_t{1} << 28, kMargin = 4;
  if (((std::bit_cast<std::uint64_t>(value) & kBelowFloat) - (kHalfway - kMargin)) <= 2 * kMargin) return false;
  out = static_cast<float>(negative ? -value : value);
  pos = p;
  return true;
}

}  // namespace ks::xfile
