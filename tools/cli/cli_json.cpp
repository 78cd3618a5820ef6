// JSON for keyshear-cli's reports and definitions files.
#include "cli_json.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace keyshear_cli {

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (const char ch : text) {
    // Plain char may be signed, so bytes from 0x80 up are made unsigned first; otherwise they
    // would compare as negative and be formatted as large values.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c >= 0x7f) {
          char escaped[8];
          std::snprintf(escaped, sizeof(escaped), "\\u%04X", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string JsonNumber(double value) {
  if (!std::isfinite(value)) return "null";
  if (value == 0.0) return "0";  // also for -0
  char buffer[32];
  // Whole numbers below 1e15 are written in full, since nine significant digits would turn
  // 1234567890 into 1.23456789e+09. At most 15 digits and a sign result, which fits the buffer.
  if (std::fabs(value) < 1e15 && value == std::trunc(value)) {
    std::snprintf(buffer, sizeof(buffer), "%.0f", value);
  } else {
    std::snprintf(buffer, sizeof(buffer), "%.9g", value);
  }
  return buffer;
}

// A linear search that returns the first match when a name is repeated. The pointer refers into
// `members`, so changing that vector can invalidate it.
const JsonValue* JsonValue::Find(const std::string& key) const {
  for (const auto& member : members) {
    if (member.first == key) return &member.second;
  }
  return nullptr;
}

namespace {

// A recursive descent parser over one shared cursor, `pos_`. Each parse function starts with the
// cursor on the first character of its construct and on success leaves it just past the last one;
// whitespace between tokens is skipped by the callers.
class Parser {
 public:
  explicit Parser(const std::string& source) : source_(source) {}

  bool Parse(JsonValue* value, std::string* error) {
    SkipSpace();
    if (!ParseValue(value, 0)) {
      *error = error_;
      return false;
    }
    SkipSpace();
    // One value must fill the whole source, so "{} x" is refused here although the object itself
    // parsed.
    if (pos_ != source_.size()) {
      Fail("end of the file after the value");
      *error = error_;
      return false;
    }
    return true;
  }

 private:
  bool Fail(const char* expected) {
    if (!error_.empty()) return false;
    int line = 1;
    int column = 1;
    for (size_t i = 0; i < pos_ && i < source_.size(); ++i) {
      if (source_[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    error_ = "line " + std::to_string(line) + ", column " + std::to_string(column) + ": expected " + expected;
    return false;
  }

  void SkipSpace() {
    while (pos_ < source_.size() &&
           (source_[pos_] == ' ' || source_[pos_] == '\t' || source_[pos_] == '\n' || source_[pos_] == '\r')) {
      ++pos_;
    }
  }

  // Moves the cursor only on a full match, so a failed try leaves it in place for the next
  // alternative.
  bool Literal(const char* word) {
    size_t i = 0;
    for (; word[i] != '\0'; ++i) {
      if (pos_ + i >= source_.size() || source_[pos_ + i] != word[i]) return false;
    }
    pos_ += i;
    return true;
  }

  bool ParseValue(JsonValue* value, int depth) {
    // The outermost value has depth 0 and each enclosing array or object adds one. The limit
    // bounds the recursion and thus the stack that deeply nested input can use.
    if (depth > 64) return Fail("less deeply nested values");
    if (pos_ >= source_.size()) return Fail("a value");
    const char c = source_[pos_];
    if (c == '{') return ParseObject(value, depth);
    if (c == '[') return ParseArray(value, depth);
    if (c == '"') {
      value->kind = JsonValue::Kind::String;
      return ParseString(&value->text);
    }
    if (Literal("true")) {
      value->kind = JsonValue::Kind::Bool;
      value->boolean = true;
      return true;
    }
    // `boolean` is not written here: it is already false because every value passed in is freshly
    // constructed.
    if (Literal("false")) {
      value->kind = JsonValue::Kind::Bool;
      return true;
    }
    if (Literal("null")) {
      value->kind = JsonValue::Kind::Null;
      return true;
    }
    if (c == '-' || (c >= '0' && c <= '9')) return ParseNumber(value);
    return Fail("a value");
  }

  // Checks the shape by hand and gives strtod only the accepted slice, so forms strtod would take
  // by itself, such as "inf" or hexadecimal, do not get through.
  bool ParseNumber(JsonValue* value) {
    const size_t start = pos_;
    if (source_[pos_] == '-') ++pos_;
    auto digits = [&] {
      const size_t from = pos_;
      while (pos_ < source_.size() && source_[pos_] >= '0' && source_[pos_] <= '9') ++pos_;
      return pos_ > from;
    };
    if (!digits()) return Fail("a digit");
    if (pos_ < source_.size() && source_[pos_] == '.') {
      ++pos_;
      if (!digits()) return Fail("a digit after the decimal point");
    }
    if (pos_ < source_.size() && (source_[pos_] == 'e' || source_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < source_.size() && (source_[pos_] == '+' || source_[pos_] == '-')) ++pos_;
      if (!digits()) return Fail("a digit of the exponent");
    }
    value->kind = JsonValue::Kind::Number;
    value->number = std::strtod(source_.substr(start, pos_ - start).c_str(), nullptr);
    return true;
  }

  // Reads both string values and member names, appending to `out`, which callers pass in empty.
  // Unescaped bytes of 0x80 and above are copied unchanged.
  bool ParseString(std::string* out) {
    ++pos_;  // the opening quote
    while (true) {
      if (pos_ >= source_.size()) return Fail("the closing quote of a string");
      const auto c = static_cast<unsigned char>(source_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return Fail("no control characters inside a string");
      if (c != '\\') {
        *out += static_cast<char>(c);
        ++pos_;
        continue;
      }
      ++pos_;
      if (pos_ >= source_.size()) return Fail("an escape after the backslash");
      const char e = source_[pos_++];
      switch (e) {
        case '"': *out += '"'; break;
        case '\\': *out += '\\'; break;
        case '/': *out += '/'; break;
        case 'b': *out += '\b'; break;
        case 'f': *out += '\f'; break;
        case 'n': *out += '\n'; break;
        case 'r': *out += '\r'; break;
        case 't': *out += '\t'; break;
        case 'u': {
          // Checking the length once lets the loop below read four characters without testing for
          // the end.
          if (pos_ + 4 > source_.size()) return Fail("four hexadecimal digits after \\u");
          unsigned code = 0;
          for (int i = 0; i < 4; ++i) {
            const char h = source_[pos_++];
            // Each digit shifts the earlier ones up by four bits: 00E9 gives 0, 0, 0xE, then 0xE9,
            // which fits one byte.
            code <<= 4;
            if (h >= '0' && h <= '9') code |= static_cast<unsigned>(h - '0');
            else if (h >= 'a' && h <= 'f') code |= static_cast<unsigned>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') code |= static_cast<unsigned>(h - 'A' + 10);
            else return Fail("four hexadecimal digits after \\u");
          }
          // Names are single-byte text: characters beyond one byte become '?'.
          *out += code <= 0xFF ? static_cast<char>(code) : '?';
          break;
        }
        // The cursor has already passed the unknown character; stepping back makes the reported
        // column point at it.
        default: --pos_; return Fail("one of \\\" \\\\ \\/ \\b \\f \\n \\r \\t \\u");
      }
    }
  }

  bool ParseArray(JsonValue* value, int depth) {
    value->kind = JsonValue::Kind::Array;
    ++pos_;
    SkipSpace();
    // The empty array is handled first because the loop demands a value before it looks for ']'.
    // For the same reason "[1,]" is refused.
    if (pos_ < source_.size() && source_[pos_] == ']') {
      ++pos_;
      return true;
    }
    while (true) {
      JsonValue item;
      SkipSpace();
      if (!ParseValue(&item, depth + 1)) return false;
      value->items.push_back(std::move(item));
      SkipSpace();
      if (pos_ < source_.size() && source_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < source_.size() && source_[pos_] == ']') {
        ++pos_;
        return true;
      }
      return Fail("',' or ']'");
    }
  }

  bool ParseObject(JsonValue* value, int depth) {
    value->kind = JsonValue::Kind::Object;
    ++pos_;
    SkipSpace();
    if (pos_ < source_.size() && source_[pos_] == '}') {
      ++pos_;
      return true;
    }
    while (true) {
      SkipSpace();
      if (pos_ >= source_.size() || source_[pos_] != '"') return Fail("a member name in quotes");
      std::string key;
      if (!ParseString(&key)) return false;
      SkipSpace();
      if (pos_ >= source_.size() || source_[pos_] != ':') return Fail("':' after the member name");
      ++pos_;
      SkipSpace();
      JsonValue member;
      if (!ParseValue(&member, depth + 1)) return false;
      // Repeated names are all kept, in source order.
      value->members.emplace_back(std::move(key), std::move(member));
      SkipSpace();
      if (pos_ < source_.size() && source_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < source_.size() && source_[pos_] == '}') {
        ++pos_;
        return true;
      }
      return Fail("',' or '}'");
    }
  }

  // Held by reference, so the source text must outlive the parser.
  const std::string& source_;
  size_t pos_ = 0;
  std::string error_;
};

}  // namespace

// The value is reset first because the parse functions append to its containers and set only the
// fields they need. After a failure it may hold the part read so far; `error` is written only on
// failure.
bool ParseJson(const std::string& source, JsonValue* value, std::string* error) {
  *value = JsonValue{};
  return Parser(source).Parse(value, error);
}

}  // namespace keyshear_cli
