// Failures, arguments and numbers of keyshear-cli's commands.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "command.h"
#include "definition_text.h"

namespace keyshear_cli {

// Provides the parts that a command's argument loop is built from: failures with their exit
// status, strict number parsers and a cursor over the command line. The loop takes an argument,
// compares it with its own options, fetches an option's value with TakeValue, and hands whatever
// is left to TakeFile. Parsers and takers return false on refusal, but the parsers leave the
// wording of the failure to their caller.
Failure Usage(const std::string& message) { return {kExitUsage, message}; }
Failure BadInput(const std::string& message) { return {kExitBadInput, message}; }

std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(hr));
  return text;
}

bool ParseUnsigned(const std::string& text, UINT* value) { return ParseWholeNumber(text, value); }

bool ParseTick(const std::string& text, double* value) {
  if (text.empty() || text.size() > 64) return false;
  // strtod alone would take "inf", "nan" and hexadecimal numbers too.
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) return false;
  }
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // The character test lets "1-2" through, but strtod stops at the second sign, so `*end` is '-'
  // and the text is refused.
  if (end == nullptr || *end != '\0' || std::isnan(v)) return false;
  *value = v;
  return true;
}

Arguments::Arguments(int argc, const char* const* argv, int first) {
  // A null entry becomes an empty argument, since a std::string must not be built from a null
  // pointer.
  for (int i = first; i < argc; ++i) items_.emplace_back(argv[i] != nullptr ? argv[i] : "");
}

bool Arguments::TakeValue(const std::string& name, std::string* value, Failure* failure) {
  if (Done()) {
    *failure = Usage("option " + name + " needs a value");
    return false;
  }
  *value = Take();
  return true;
}

bool Arguments::WantsHelp() const {
  return std::any_of(items_.begin(), items_.end(), [](const std::string& a) { return a == "--help" || a == "-h"; });
}

bool IsOption(const std::string& argument) {
  // A lone "-" is too short to be an option; "-1" and "-.5" are numbers by their second character.
  if (argument.size() < 2 || argument[0] != '-') return false;
  const char next = argument[1];
  return !((next >= '0' && next <= '9') || next == '.');
}

bool TakeFile(const std::string& argument, std::string* file, Failure* failure) {
  if (IsOption(argument)) {
    *failure = Usage("unknown option " + argument);
    return false;
  }
  // The file name doubles as the mark that FILE was seen, so the caller must pass it in empty.
  if (!file->empty()) {
    *failure = Usage("one FILE only");
    return false;
  }
  *file = argument;
  return true;
}

}  // namespace keyshear_cli
