// Names in .x files (template names, member types, keywords) compare without
// regard to the case of ASCII letters.
#pragma once

#include <cstddef>
#include <string_view>

namespace ks::xfile {

// Whether two names of the same length are equal once case is ignored. Out of
// line, so that EqualNoCase stays small enough to inline.
[[gnu::noinline]] inline bool SameFoldedCase(std::string_view a, std::string_view b) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// Long chains of names a child is tested against then cost a length comparison
// each until one matches, and the usual spelling needs no folding.
[[gnu::always_inline]] inline bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return a == b || SameFoldedCase(a, b);
}

}  // namespace ks::xfile
