// The text form of set definitions: see definition_text.h.
#include "definition_text.h"

#include <algorithm>
#include <cstdint>
#include <sstream>

#include <winbase.h>

namespace {

// Strips spaces and tabs only. Once `begin` is found, the search from the back must succeed too,
// so the length needs no check of its own.
std::string Trimmed(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return std::string();
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

}  // namespace

bool ParseWholeNumber(const std::string& text, UINT* value) {
  // Ten digits reach at most 9999999999, which the 64-bit sum holds, so only the final comparison
  // has to guard the 32-bit limit. Leading zeros count towards the ten.
  if (text.empty() || text.size() > 10) return false;
  std::uint64_t v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > 0xFFFFFFFFull) return false;
  *value = static_cast<UINT>(v);
  return true;
}

// Splits at the first '='. On false, `line` may already be partly filled.
bool ParseDefinitionLine(const std::string& text, bool whole, DefinitionLine* line) {
  const size_t equals = text.find('=');
  if (equals == std::string::npos) return false;
  line->Name = text.substr(0, equals);
  const std::string rest = Trimmed(text.substr(equals + 1));
  line->Whole = whole;
  if (whole) {
    line->Source = rest;
    return !rest.empty();
  }
  // The last colon starts the range, so a source may contain colons itself: "Walk=a:b:0-10" has
  // the source "a:b".
  const size_t colon = rest.rfind(':');
  if (colon == std::string::npos) return false;
  line->Source = Trimmed(rest.substr(0, colon));
  std::string range = rest.substr(colon + 1);
  range.erase(std::remove(range.begin(), range.end(), ' '), range.end());
  // A second dash falls into the end number, where ParseWholeNumber refuses it, as in "0-5-9".
  const size_t dash = range.find('-');
  if (dash == std::string::npos) return false;
  return !line->Source.empty() && ParseWholeNumber(range.substr(0, dash), &line->Start) &&
         ParseWholeNumber(range.substr(dash + 1), &line->End);
}

bool ParseDefinitionText(const std::string& text, std::vector<DefinitionLine>* lines, int* badLine) {
  // Editors that save UTF-8 may start the text with a byte-order mark.
  std::istringstream stream(text.rfind("\xEF\xBB\xBF", 0) == 0 ? text.substr(3) : text);
  std::string line;
  int number = 0;
  while (std::getline(stream, line)) {
    // Counted before blank lines and comments are skipped, so the number matches the line an
    // editor shows.
    ++number;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    const size_t begin = line.find_first_not_of(" \t");
    if (begin == std::string::npos || line[begin] == '#') continue;
    line = line.substr(begin);
    const size_t equals = line.find('=');
    // Only a colon after the '=' makes a line ranged; one in the name does not.
    const bool ranged = equals != std::string::npos && line.find(':', equals) != std::string::npos;
    DefinitionLine definition;
    definition.LineNumber = number;
    if (!ParseDefinitionLine(line, !ranged, &definition)) {
      if (badLine != nullptr) *badLine = number;
      return false;
    }
    // In a text the name is what stands before '=', without the spaces around it.
    definition.Name = Trimmed(definition.Name);
    lines->push_back(definition);
  }
  return true;
}

// Always writes the ranged form, so a definition made from a whole set comes back with explicit
// ticks.
std::string FormatDefinitionLine(const std::string& name, const std::string& source, UINT start, UINT end) {
  return name + "=" + source + ":" + std::to_string(start) + "-" + std::to_string(end) + "\n";
}

bool FindSetByIndexOrName(const std::vector<std::string>& names, const std::string& which, UINT* index) {
  const UINT count = static_cast<UINT>(names.size());
  UINT number = 0;
  // An index wins over a name: with three sets, "2" means the third even if another is named "2".
  // A number of 3 or more falls through to the names.
  if (ParseWholeNumber(which, &number) && number < count) {
    *index = number;
    return true;
  }
  int loose = -1;
  int looseCount = 0;
  for (UINT i = 0; i < count; ++i) {
    if (names[i] == which) {
      *index = i;
      return true;
    }
    // A loose match is only remembered, since an exact one may still follow. "walk" finds nothing
    // when both "Walk" and "WALK" exist, because the choice would be ambiguous.
    if (_stricmp(names[i].c_str(), which.c_str()) == 0) {
      loose = static_cast<int>(i);
      ++looseCount;
    }
  }
  if (looseCount == 1) {
    *index = static_cast<UINT>(loose);
    return true;
  }
  return false;
}
