/*
 * Implements clocks on the steady clock, a rounding multiply-divide, and string comparison and
 * search. The plain comparisons fold single bytes with FoldAscii, while the multibyte functions
 * step through text with DecodeUtf8 and, when comparing, fold whole code points with
 * FoldCodePoint. The millisecond clocks count from a start time fixed on first use; the
 * performance counter reads the clock from its own epoch.
 */
#include "winbase.h"

#include <chrono>
#include <cmath>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

const Clock::time_point& ProcessStart() {
  static const Clock::time_point start = Clock::now();
  return start;
}

int FoldAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// Decodes one UTF-8 code point starting at text[0]; an invalid byte decodes as
// itself with length 1 so that malformed text still compares deterministically.
unsigned DecodeUtf8(const unsigned char* text, int* length) {
  const unsigned char lead = text[0];
  int extra = 0;
  unsigned value = lead;
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2;
    value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3;
    value = lead & 0x07;
  }
  for (int i = 1; i <= extra; ++i) {
    // The terminating zero is not a continuation byte either, so a sequence cut off by the end of
    // the string stops here and nothing past the terminator is read.
    if ((text[i] & 0xC0) != 0x80) {
      *length = 1;
      return lead;
    }
    // Each continuation byte adds six bits: C3 A9 starts as 0x03 and becomes (0x03 << 6) | 0x29 =
    // 0xE9.
    value = (value << 6) | (text[i] & 0x3F);
  }
  *length = 1 + extra;
  return value;
}

// Simple case folding for ASCII and the Latin-1, Latin Extended-A and Greek and
// Cyrillic ranges, which covers the file names users type.
unsigned FoldCodePoint(unsigned c) {
  if (c < 0x80) return static_cast<unsigned>(FoldAscii(static_cast<unsigned char>(c)));
  // 0xD7 is the multiplication sign, which has no lower case.
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 0x20;
  if (c >= 0x100 && c <= 0x17F && (c % 2) == 0 && c != 0x130) return c + 1;
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 0x20;
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;
  // These letters lie 0x50 below their lower-case forms: 0x401 becomes 0x451.
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  return c;
}

}  // namespace

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  if (frequency == nullptr) return FALSE;
  frequency->QuadPart = 1'000'000'000;
  return TRUE;
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
  if (count == nullptr) return FALSE;
  count->QuadPart =
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
  return TRUE;
}

DWORD timeGetTime() {
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - ProcessStart());
  return static_cast<DWORD>(static_cast<std::uint64_t>(elapsed.count()));
}

DWORD GetTickCount() { return timeGetTime(); }

int MulDiv(int number, int numerator, int denominator) {
  if (denominator == 0) return -1;
  const long long product = static_cast<long long>(number) * numerator;
  long long quotient = product / denominator;
  const long long remainder = product % denominator;
  // Round half away from zero, as the system function does.
  if (2 * std::llabs(remainder) >= std::llabs(static_cast<long long>(denominator))) {
    // Division truncates toward zero, so this step moves away from it. The sign comes from the
    // operands because the quotient may be 0: -1 * 1 / 2 truncates to 0 and rounds to -1.
    quotient += ((product < 0) != (denominator < 0)) ? -1 : 1;
  }
  if (quotient > INT32_MAX || quotient < INT32_MIN) return -1;
  return static_cast<int>(quotient);
}

int _stricmp(const char* a, const char* b) {
  const auto* x = reinterpret_cast<const unsigned char*>(a);
  const auto* y = reinterpret_cast<const unsigned char*>(b);
  while (*x != 0 && FoldAscii(*x) == FoldAscii(*y)) {
    ++x;
    ++y;
  }
  return FoldAscii(*x) - FoldAscii(*y);
}

int _strnicmp(const char* a, const char* b, std::size_t count) {
  const auto* x = reinterpret_cast<const unsigned char*>(a);
  const auto* y = reinterpret_cast<const unsigned char*>(b);
  for (std::size_t i = 0; i < count; ++i) {
    const int difference = FoldAscii(x[i]) - FoldAscii(y[i]);
    // Stopping at a shared terminator keeps the loop from reading past the end of strings shorter
    // than count.
    if (difference != 0 || x[i] == 0) return difference;
  }
  return 0;
}

int _mbsicmp(const unsigned char* a, const unsigned char* b) {
  while (*a != 0 && *b != 0) {
    int length_a = 0;
    int length_b = 0;
    const unsigned fa = FoldCodePoint(DecodeUtf8(a, &length_a));
    const unsigned fb = FoldCodePoint(DecodeUtf8(b, &length_b));
    if (fa != fb) return fa < fb ? -1 : 1;
    a += length_a;
    b += length_b;
  }
  // At least one string has ended here, so equal bytes mean that both have; otherwise the shorter
  // string sorts first.
  if (*a == *b) return 0;
  return *a == 0 ? -1 : 1;
}

const unsigned char* _mbsrchr(const unsigned char* text, unsigned int character) {
  const unsigned char* found = nullptr;
  while (true) {
    int length = 0;
    const unsigned code = (*text == 0) ? 0 : DecodeUtf8(text, &length);
    // Compared before the end test, so a search for 0 finds the terminator.
    if (code == character) found = text;
    if (*text == 0) break;
    text += length;
  }
  return found;
}

unsigned char* _mbsrchr(unsigned char* text, unsigned int character) {
  return const_cast<unsigned char*>(_mbsrchr(static_cast<const unsigned char*>(text), character));
}

int lstrcmpA(LPCSTR a, LPCSTR b) {
  // A null pointer equals another null and sorts before every string.
  if (a == nullptr || b == nullptr) return (a == b) ? 0 : (a == nullptr ? -1 : 1);
  const int result = std::strcmp(a, b);
  return (result > 0) - (result < 0);
}

int lstrcmpiA(LPCSTR a, LPCSTR b) {
  if (a == nullptr || b == nullptr) return (a == b) ? 0 : (a == nullptr ? -1 : 1);
  const int result = _stricmp(a, b);
  return (result > 0) - (result < 0);
}

int lstrlenA(LPCSTR text) { return text == nullptr ? 0 : static_cast<int>(std::strlen(text)); }
