// The ANSI code page of the "A" functions for the text of controls and of typed
// characters: Windows-1252, one byte per character. Bytes 0x00-0x7F and 0xA0-0xFF are
// the Unicode characters of the same number; 0x80-0x9F hold the table below (its five
// unassigned bytes stand for the C1 controls of their number, so every byte string
// survives a round trip). A character the code page lacks becomes '?', as Windows
// makes it.
#include <array>

#include "port_state.h"

namespace ks::win32 {
namespace {

constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

QChar FromAnsiByte(unsigned char byte) {
  if (byte >= 0x80 && byte < 0xA0) return QChar(kHighControls[byte - 0x80]);
  return QChar(static_cast<char16_t>(byte));
}

char ToAnsiByte(QChar character) {
  const char16_t code = character.unicode();
  if (code < 0x80 || (code >= 0xA0 && code <= 0xFF)) return static_cast<char>(code);
  for (std::size_t i = 0; i < kHighControls.size(); ++i) {
    if (kHighControls[i] == code) return static_cast<char>(0x80 + i);
  }
  return '?';
}

QString FromAnsi(const std::string& text) {
  QString result;
  result.reserve(static_cast<qsizetype>(text.size()));
  for (char c : text) result.append(FromAnsiByte(static_cast<unsigned char>(c)));
  return result;
}

std::string ToAnsi(const QString& text) {
  std::string result;
  result.reserve(static_cast<std::size_t>(text.size()));
  for (qsizetype i = 0; i < text.size(); ++i) {
    // A character outside the 16-bit range is one '?', not two.
    if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ++i;
    result.push_back(text[i].isSurrogate() ? '?' : ToAnsiByte(text[i]));
  }
  return result;
}

}  // namespace ks::win32
