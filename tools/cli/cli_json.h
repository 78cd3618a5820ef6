// The small amount of JSON keyshear-cli speaks: writing its reports, and reading a
// definitions file.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace keyshear_cli {

// A JSON string literal of `text`. Names in .x files are single-byte ANSI text, not
// UTF-8: bytes 0x80 and above are written as \u0080 .. \u00FF (read as Latin-1) and
// control characters as \u00XX, so the output is always valid JSON.
std::string JsonString(const std::string& text);
// A number as JSON: up to nine significant digits, integers without a fraction;
// NaN and infinities (which JSON cannot hold) as null.
std::string JsonNumber(double value);

// A parsed JSON value.
struct JsonValue {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  double number = 0.0;
  std::string text;
  std::vector<JsonValue> items;                    // Array
  std::vector<std::pair<std::string, JsonValue>> members;  // Object, in file order

  // The member named `key`, or null.
  const JsonValue* Find(const std::string& key) const;
};

// Parses `source` as one JSON value (nesting at most 64 deep). On failure returns
// false and sets `error` to what was expected and where (line and column).
bool ParseJson(const std::string& source, JsonValue* value, std::string* error);

}  // namespace keyshear_cli
