/*
 * Turns the bytes of a .x body, text or binary, into tokens, and reads runs of numbers into arrays
 * mostly without building a token for each. Next clears the token and goes to NextText or
 * NextBinary by encoding; ReadIntegers, ReadFloats, ReadCountedLists and ReadString go on from the
 * same position, so calls can be mixed. Text keeps its place in pos_ and line_; binary in pos_
 * with list_kind_ (0 none, 1 integers, 2 floats) and list_left_, so that a number list left half
 * read by one call is continued by the next. Failures pass through Error, which stores the message
 * and returns false.
 */
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "name_case.h"
#include "text_scan.h"
#include "xfile_tokens.h"

namespace ks::xfile {
namespace {

// The value of each hex digit by its character, -1 for the others.
constexpr std::array<signed char, 256> kHexValues = [] {
  std::array<signed char, 256> values{};
  for (int c = 0; c < 256; ++c) {
    values[static_cast<std::size_t>(c)] = static_cast<signed char>(
        c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1);
  }
  return values;
}();

// The cast is needed where char is signed: a byte above 127 would otherwise be negative and index
// before the table.
int HexValue(char c) { return kHexValues[static_cast<unsigned char>(c)]; }

// The value of the Digits hex digits at p; false when one is no hex digit.
template <std::size_t Digits>
bool HexDigits(const char* p, std::uint32_t& out) {
  std::uint32_t v = 0;
  // Collects all digit values without a branch for each. Values 0 to 15 never set the sign bit,
  // while a single -1 sets it for good, so "1G" gives 1 | -1 = -1 and the result is false. out is
  // written either way and counts only on true.
  int bad = 0;
  for (std::size_t i = 0; i < Digits; ++i) {
    const int d = HexValue(p[i]);
    bad |= d;
    // Shifts the earlier digits up by four bits: "A3" gives 10, then 10 * 16 + 3 = 163.
    v = v << 4 | static_cast<std::uint32_t>(d & 15);
  }
  out = v;
  return bad >= 0;
}

// The narrowing casts lose nothing: data2 and data3 come from four hex digits and each data4 entry
// from two.
void SetGuid(GUID& g, std::uint32_t data1, std::uint32_t data2, std::uint32_t data3, const std::uint32_t (&data4)[8]) {
  g.Data1 = data1;
  g.Data2 = static_cast<WORD>(data2);
  g.Data3 = static_cast<WORD>(data3);
  for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<BYTE>(data4[i]);
}

// g is written only once the whole text has proved to be a GUID, so a refusal leaves it as it was.
bool ParseGuidText(std::string_view s, GUID& g) {
  // XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX, read in place when spelt just so.
  std::uint32_t data1 = 0, data2 = 0, data3 = 0, data4[8] = {};
  if (s.size() == 36 && s[8] == '-' && s[13] == '-' && s[18] == '-' && s[23] == '-') {
    const char* p = s.data();
    // Joined with & rather than &&, so all eleven conversions run without branches. The offsets
    // step over the four dashes, and the last pair reads characters 34 and 35, the end of the 36
    // already checked.
    const bool ok = HexDigits<8>(p, data1) & HexDigits<4>(p + 9, data2) & HexDigits<4>(p + 14, data3) &
                    HexDigits<2>(p + 19, data4[0]) & HexDigits<2>(p + 21, data4[1]) & HexDigits<2>(p + 24, data4[2]) &
                    HexDigits<2>(p + 26, data4[3]) & HexDigits<2>(p + 28, data4[4]) & HexDigits<2>(p + 30, data4[5]) &
                    HexDigits<2>(p + 32, data4[6]) & HexDigits<2>(p + 34, data4[7]);
    // The slower path need not be tried: with four places taken by dashes, one bad character
    // leaves fewer than the 32 digits it requires.
    if (!ok) return false;
    SetGuid(g, data1, data2, data3, data4);
    return true;
  }
  // Otherwise the 32 digits are gathered, with dashes and blanks anywhere
  // between them; a 33rd digit already means the text is no GUID.
  char hex[32];
  std::size_t found = 0;
  for (char c : s) {
    if (c == '-' || c == ' ' || c == '\t') continue;
    // The test for a full array comes before the store, so hex is never written past its end.
    if (HexValue(c) < 0 || found == sizeof hex) return false;
    hex[found++] = c;
  }
  if (found != sizeof hex) return false;
  // The results can be ignored, as each character was tested when it was gathered. With the dashes
  // gone the fields start at 0, 8, 12 and 16.
  HexDigits<8>(hex, data1);
  HexDigits<4>(hex + 8, data2);
  HexDigits<4>(hex + 12, data3);
  for (std::size_t i = 0; i < 8; ++i) HexDigits<2>(hex + 16 + 2 * i, data4[i]);
  SetGuid(g, data1, data2, data3, data4);
  return true;
}

// Parses a text number spelled in [p, e); returns false if it is not one.
bool ParseTextFloat(const char* p, const char* e, float& out) {
  // std::from_chars accepts a leading minus but no plus, so the plus is stepped over here.
  if (p < e && *p == '+') ++p;
  auto r = std::from_chars(p, e, out);
  if (r.ec == std::errc() && r.ptr == e) return true;
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars leaves out untouched when a value does not fit a float, so it is set here. Both
    // 1e50 and 1e-50 become 0 instead of being refused, provided the number takes up the whole
    // spelling.
    out = 0;
    return r.ptr == e;
  }
  // Spellings of non-finite values that some exporters' C runtimes print: 1.#INF, -1.#IND, 1.#QNAN.
  std::string_view s(p, static_cast<std::size_t>(e - p));
  std::size_t hash = s.find('#');
  if (hash != std::string_view::npos && hash > 0) {
    // The sign matters for infinity only. In "-1.#INF00" the '#' is at index 3 and the rest starts
    // with INF, so the result is negative infinity; the trailing digits are ignored.
    bool negative = s[0] == '-';
    std::string_view what = s.substr(hash + 1);
    if (what.starts_with("INF") || what.starts_with("inf")) {
      out = negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
      return true;
    }
    if (what.starts_with("IND") || what.starts_with("QNAN") || what.starts_with("SNAN") || what.starts_with("ind")) {
      out = std::numeric_limits<float>::quiet_NaN();
      return true;
    }
  }
  return false;
}

// Reads the whole spelling as 32 bits, signed or unsigned: "-1" is stored as 4294967295 and
// "4294967295" as the same bits. A negative value goes through 64 bits because from_chars takes no
// minus sign for an unsigned type, and anything below -2147483648 is refused. "1.5" fails because
// parsing stops at the point.
bool ParseTextInteger(const char* p, const char* e, std::uint32_t& out) {
  if (p < e && *p == '+') ++p;
  if (p < e && *p == '-') {
    std::int64_t v = 0;
    auto r = std::from_chars(p, e, v);
    if (r.ec != std::errc() || r.ptr != e || v < std::numeric_limits<std::int32_t>::min()) return false;
    out = static_cast<std::uint32_t>(static_cast<std::int32_t>(v));
    return true;
  }
  auto r = std::from_chars(p, e, out);
  return r.ec == std::errc() && r.ptr == e;
}

}  // namespace

// NextText gives type words as plain names and NextBinary gives them as Keyword tokens; this
// brings both to one Kw. The match ignores case, and a name that is no keyword gives Kw::None.
Kw KeywordOf(const Token& t) {
  if (t.kind == Tok::Keyword) return t.kw;
  if (t.kind != Tok::Name || t.text.size() > 15) return Kw::None;
  // By length, so that a name is held only against the words as long as it.
  static constexpr struct {
    std::string_view name;
    Kw kw;
  } kWords[] = {
      {"WORD", Kw::Word},     {"CHAR", Kw::Char},       {"BYTE", Kw::Uchar},    {"VOID", Kw::Void},
      {"DWORD", Kw::Dword},   {"FLOAT", Kw::Float},     {"UCHAR", Kw::Uchar},   {"SWORD", Kw::Sword},
      {"LPSTR", Kw::String},  {"ARRAY", Kw::Array},     {"DOUBLE", Kw::Double}, {"SDWORD", Kw::Sdword},
      {"STRING", Kw::String}, {"BINARY", Kw::Binary},   {"CSTRING", Kw::String}, {"UNICODE", Kw::String},
      {"TEMPLATE", Kw::Template}, {"BINARY_RESOURCE", Kw::Binary},
  };
  // Must agree with the length test above and with the longest entry of kWords. kWords must also
  // stay sorted by length, or the ranges in kStart would miss words.
  constexpr std::size_t kLongest = 15;
  // kStart[n] is the first word of length n or more.
  static constexpr auto kStart = [] {
    // Two entries more than the longest length, since a name of length n reads kStart[n + 1] too.
    // Five-letter words take indexes 4 to 9, so kStart[5] is 4 and kStart[6] is 10. A length with
    // no words, such as 9, has equal bounds and compares nothing.
    std::array<std::uint8_t, kLongest + 2> start{};
    for (std::size_t n = 0; n <= kLongest + 1; ++n) {
      std::size_t i = 0;
      while (i < std::size(kWords) && kWords[i].name.size() < n) ++i;
      start[n] = static_cast<std::uint8_t>(i);
    }
    return start;
  }();
  const std::size_t n = t.text.size();
  for (std::size_t i = kStart[n]; i < kStart[n + 1]; ++i) {
    if (EqualNoCase(t.text, kWords[i].name)) return kWords[i].kw;
  }
  return Kw::None;
}

// Tells value types from the other keywords: Template, Array, Void, Binary and None give false and
// leave out unchanged.
bool PrimitiveOf(Kw kw, Primitive& out) {
  switch (kw) {
    case Kw::Word: out = Primitive::Word; return true;
    case Kw::Dword: out = Primitive::Dword; return true;
    case Kw::Float: out = Primitive::Float; return true;
    case Kw::Double: out = Primitive::Double; return true;
    case Kw::Char: out = Primitive::Char; return true;
    case Kw::Uchar: out = Primitive::Uchar; return true;
    case Kw::Sword: out = Primitive::Sword; return true;
    case Kw::Sdword: out = Primitive::Sdword; return true;
    case Kw::String: out = Primitive::String; return true;
    default: return false;
  }
}

// Names a token for an error message. Names are cut at 64 characters and number spellings at 32,
// so that a damaged file cannot produce an endless message.
std::string Describe(const Token& t) {
  switch (t.kind) {
    case Tok::End: return "the end of the file";
    case Tok::Name: return "'" + std::string(t.text.substr(0, 64)) + "'";
    case Tok::String: return "a string";
    // Only text tokens carry their spelling; a number from a binary file has empty text and is
    // printed from its value.
    case Tok::Integer: return "the number " + (t.text.empty() ? std::to_string(t.u) : std::string(t.text.substr(0, 32)));
    case Tok::Float: return "the number " + (t.text.empty() ? std::to_string(t.f) : std::string(t.text.substr(0, 32)));
    case Tok::Guid: return "a GUID";
    case Tok::OBrace: return "'{'";
    case Tok::CBrace: return "'}'";
    case Tok::OParen: return "'('";
    case Tok::CParen: return "')'";
    case Tok::OBracket: return "'['";
    case Tok::CBracket: return "']'";
    case Tok::OAngle: return "'<'";
    case Tok::CAngle: return "'>'";
    case Tok::Dot: return "'.'";
    case Tok::Ellipsis: return "'...'";
    case Tok::Comma: return "','";
    case Tok::Semicolon: return "';'";
    case Tok::Keyword: return "a keyword";
  }
  return "a token";
}

// The bytes are not copied: the position pointers and the text of the tokens point into them, so
// the buffer must outlive both. baseOffset is where bytes begins in the file and is used for
// binary positions only.
Lexer::Lexer(std::string_view bytes, Encoding encoding, bool doubles, std::string_view source, std::uint32_t baseOffset)
    : begin_(bytes.data()),
      pos_(bytes.data()),
      end_(bytes.data() + bytes.size()),
      encoding_(encoding),
      doubles_(doubles),
      source_(source),
      base_offset_(baseOffset) {}

// Its constant false lets callers store the message and fail in one return statement.
bool Lexer::Error(std::string what) {
  last_error_ = std::move(what);
  return false;
}

// A line number for text, a file offset for binary: with a base of 16 and 10 bytes consumed, the
// position is 26.
std::uint32_t Lexer::Position() const {
  if (encoding_ == Encoding::Text) return line_;
  return base_offset_ + static_cast<std::uint32_t>(pos_ - begin_);
}

std::string Lexer::Location() const {
  if (encoding_ == Encoding::Text) return std::string(source_) + ": line " + std::to_string(line_);
  return std::string(source_) + ": byte " + std::to_string(Position());
}

// Next may move the position, count lines or open a binary list, so the mark is restored whether
// or not it succeeded.
bool Lexer::Peek(Token& out) {
  const Mark here = Here();
  const bool ok = Next(out);
  Return(here);
  return ok;
}

// False also when the next token is malformed; the caller then meets the error at its next read.
bool Lexer::AtEnd() {
  Token t;
  return Peek(t) && t.kind == Tok::End;
}

bool Lexer::Next(Token& out) {
  // Clears what an earlier token left behind; Describe depends on text being empty for binary
  // numbers.
  out = Token();
  return encoding_ == Encoding::Text ? NextText(out) : NextBinary(out);
}

void Lexer::SkipSpace() {
  // In locals: the members would be written back at every character, since a
  // char read may alias them.
  const char* p = pos_;
  const char* const end = end_;
  std::uint32_t line = line_;
  while (p < end) {
    // Taken as unsigned, since a signed char above 127 would be negative and pass the c <= ' '
    // test as white space.
    const unsigned char c = static_cast<unsigned char>(*p);
    // Only '\n' counts a line. '\r' is plain white space, so a CR LF pair counts once, and a
    // comment stops in front of its newline so that it is counted here.
    if (c == '\n') {
      ++line;
      ++p;
    } else if (c <= ' ') {
      ++p;
    } else if (c == '#' || (c == '/' && p + 1 < end && p[1] == '/')) {
      while (p < end && *p != '\n') ++p;
    } else {
      break;
    }
  }
  pos_ = p;
  line_ = line;
}

bool Lexer::NextText(Token& out) {
  SkipSpace();
  if (pos_ >= end_) {
    out.kind = Tok::End;
    return true;
  }
  const char c = *pos_;
  switch (c) {
    case '{': out.kind = Tok::OBrace; ++pos_; return true;
    case '}': out.kind = Tok::CBrace; ++pos_; return true;
    case '(': out.kind = Tok::OParen; ++pos_; return true;
    case ')': out.kind = Tok::CParen; ++pos_; return true;
    case '[': out.kind = Tok::OBracket; ++pos_; return true;
    case ']': out.kind = Tok::CBracket; ++pos_; return true;
    case ',': out.kind = Tok::Comma; ++pos_; return true;
    case ';': out.kind = Tok::Semicolon; ++pos_; return true;
    case '>': out.kind = Tok::CAngle; ++pos_; return true;
    case '<': {
      // In text a '<' can only open a GUID, so OAngle comes from binary files alone. The search is
      // limited to 64 characters on to the '>', and a newline in between makes ParseGuidText fail,
      // so line_ needs no update here.
      const char* close = static_cast<const char*>(std::memchr(pos_, '>', static_cast<std::size_t>(end_ - pos_)));
      if (close == nullptr || close - pos_ > 64) return Error("a '<' that opens no GUID");
      if (!ParseGuidText(std::string_view(pos_ + 1, static_cast<std::size_t>(close - pos_ - 1)), out.guid)) {
        return Error("a malformed GUID");
      }
      out.kind = Tok::Guid;
      pos_ = close + 1;
      return true;
    }
    case '"': {
      // A string runs to the next double quote; a backslash does not escape one. Newlines inside
      // are kept in the text and counted below, so later positions stay right.
      const char* close = static_cast<const char*>(std::memchr(pos_ + 1, '"', static_cast<std::size_t>(end_ - pos_ - 1)));
      if (close == nullptr) return Error("a string that is never closed");
      out.kind = Tok::String;
      out.text = std::string_view(pos_ + 1, static_cast<std::size_t>(close - pos_ - 1));
      for (char ch : out.text) {
        if (ch == '\n') ++line_;
      }
      pos_ = close + 1;
      return true;
    }
    case '\'': return Error("an unexpected quote character");
    default: break;
  }
  const char* start = pos_;
  const char* p = start;
  while (p < end_ && !kDelimiters[*p]) ++p;
  pos_ = p;
  out.text = std::string_view(start, static_cast<std::size_t>(pos_ - start));
  if (out.text == "...") {
    out.kind = Tok::Ellipsis;
    return true;
  }
  if (out.text == ".") {
    out.kind = Tok::Dot;
    return true;
  }
  const char first = start[0];
  // Integer is tried before float: "12" is an Integer, while "12.5" fails there and becomes a
  // Float. A whole number too large for 32 bits, such as 5000000000, also becomes a Float. "2x" is
  // neither and stays a Name. The failed integer attempt may leave a value in out.u, so the field
  // to read must be chosen by kind.
  if ((first >= '0' && first <= '9') || first == '-' || first == '+' || first == '.') {
    if (ParseTextInteger(start, pos_, out.u)) {
      out.kind = Tok::Integer;
      return true;
    }
    float f;
    if (ParseTextFloat(start, pos_, f)) {
      out.kind = Tok::Float;
      out.f = f;
      return true;
    }
  }
  out.kind = Tok::Name;
  return true;
}

// Comments can also sit between values; white space of every kind is already
// taken by a separator run.
static bool StartsComment(char c) { return c == '#' || c == '/'; }

// Skips separators and comments in turn until neither is left. False means the input ended; on
// true there is at least one character at pos_, which the general number readers rely on when they
// look at it.
bool Lexer::SkipTextSeparators() {
  for (;;) {
    pos_ = SkipValueSeparators(pos_, end_, line_);
    if (pos_ < end_ && StartsComment(*pos_)) {
      const char* before = pos_;
      SkipSpace();
      // A single '/' opens no comment and SkipSpace leaves it in place. Going round again would
      // never end, so it is left for the number reader to refuse.
      if (pos_ != before) continue;
    }
    return pos_ < end_;
  }
}

// The common spellings of a text value. Always inlined: called out of line,
// the position argument would live in memory.
[[gnu::always_inline]] static inline bool FastValue(const char*& p, const char* end, std::uint32_t& out) {
  return FastInteger(p, end, out);
}
[[gnu::always_inline]] static inline bool FastValue(const char*& p, const char* end, float& out) {
  return FastDecimal(p, end, out);
}

// One value of the text form from p on, the common spellings inline. p and
// line stand for pos_ and line_, which are brought up to date only when the
// general path runs or a value is refused.
template <class T>
[[gnu::always_inline]] inline bool Lexer::TextValue(const char*& p, std::uint32_t& line, T& out) {
  constexpr bool kFloat = std::is_same_v<T, float>;
  p = SkipValueSeparators(p, end_, line);
  // No number starts with a comment, so one falls through to the general path.
  if (FastValue(p, end_, out)) return true;
  pos_ = p;
  line_ = line;
  if (!SkipTextSeparators()) {
    return Error(kFloat ? "the file ends where a number was expected" : "the file ends where an integer was expected");
  }
  // Tried again, because a number in a common spelling may have stood behind a comment.
  if (!FastValue(pos_, end_, out)) {
    if constexpr (kFloat) {
      if (!ReadTextFloat(out)) return false;
    } else {
      if (!ReadTextInteger(out)) return false;
    }
  }
  p = pos_;
  line = line_;
  return true;
}

bool Lexer::ReadIntegers(std::uint32_t* out, std::uint64_t count) {
  if (encoding_ == Encoding::Binary) {
    std::uint64_t done = 0;
    while (done < count) {
      // Copies as much of the open list as is wanted in one block. NextBinary checked the list's
      // full length when opening it, so these bytes exist; memcpy is used because pos_ need not be
      // aligned.
      if (list_kind_ == 1 && list_left_ > 0) {
        std::uint64_t n = std::min<std::uint64_t>(list_left_, count - done);
        std::memcpy(out + done, pos_, n * 4);
        pos_ += n * 4;
        list_left_ -= static_cast<std::uint32_t>(n);
        done += n;
        if (list_left_ == 0) list_kind_ = 0;
        continue;
      }
      if (list_kind_ == 2 && list_left_ > 0) return Error("a float list where integers were expected");
      // With no list open, this reads the next token. Opening a list also returns its first value,
      // and the rest is copied on the next round: for lists of 4 and 2 values and a count of 6,
      // done goes 1, 4, 5, 6.
      Token t;
      if (!NextBinary(t)) return false;
      if (t.kind == Tok::Comma || t.kind == Tok::Semicolon) continue;
      if (t.kind == Tok::Integer) {
        out[done++] = t.u;
        continue;
      }
      if (t.kind == Tok::End) return Error("the file ends where an integer was expected");
      // Comes into play when NextBinary has just opened a float list and returned its first value
      // with more to follow; the next round then reports the float list.
      if (list_kind_ == 1 || list_kind_ == 2) continue;  // an empty list token was just opened
      return Error("found " + Describe(t));
    }
    return true;
  }
  // The position and line are kept in locals: stores through out could
  // otherwise alias line_ and force it back to memory at every value.
  const char* p = pos_;
  std::uint32_t line = line_;
  for (std::uint64_t i = 0; i < count; ++i) {
    // On failure p and line are not written back, so pos_ and line_ stay where the general path
    // stopped and Location names the bad value.
    if (!TextValue(p, line, out[i])) return false;
  }
  pos_ = p;
  line_ = line;
  return true;
}

bool Lexer::ReadTextInteger(std::uint32_t& out) {
  const char* start = pos_;
  while (pos_ < end_ && !kDelimiters[*pos_]) ++pos_;
  // An empty spelling means a delimiter such as '}' stands where the integer should be.
  if (pos_ == start || !ParseTextInteger(start, pos_, out)) return RefuseSpelling(start);
  return true;
}

// Builds the message from at most 32 characters, or from the delimiter itself when the spelling is
// empty. pos_ goes back to the start of the spelling, so the caller is left at the refused value
// and not behind it.
bool Lexer::RefuseSpelling(const char* start) {
  std::string_view found(start, std::min<std::size_t>(static_cast<std::size_t>(pos_ - start), 32));
  if (pos_ == start) found = std::string_view(start, 1);
  pos_ = start;
  return Error("found '" + std::string(found) + "'");
}

bool Lexer::ReadFloats(float* out, std::uint64_t count) {
  if (encoding_ == Encoding::Binary) {
    // Float lists hold 8-byte values when doubles_ is set. They are narrowed to float one at a
    // time, while 4-byte values are copied as a block.
    const std::size_t size = doubles_ ? 8 : 4;
    std::uint64_t done = 0;
    while (done < count) {
      if (list_kind_ == 2 && list_left_ > 0) {
        std::uint64_t n = std::min<std::uint64_t>(list_left_, count - done);
        if (!doubles_) {
          std::memcpy(out + done, pos_, n * 4);
        } else {
          for (std::uint64_t i = 0; i < n; ++i) {
            double d;
            std::memcpy(&d, pos_ + i * size, 8);
            out[done + i] = static_cast<float>(d);
          }
        }
        pos_ += n * size;
        list_left_ -= static_cast<std::uint32_t>(n);
        done += n;
        if (list_left_ == 0) list_kind_ = 0;
        continue;
      }
      // Integers are accepted where floats are wanted and read as signed, so the bits 0xFFFFFFFF
      // give -1 and not 4294967295.
      if (list_kind_ == 1 && list_left_ > 0) {
        std::uint32_t v = 0;
        std::memcpy(&v, pos_, 4);
        pos_ += 4;
        if (--list_left_ == 0) list_kind_ = 0;
        out[done++] = static_cast<float>(static_cast<std::int32_t>(v));
        continue;
      }
      Token t;
      if (!NextBinary(t)) return false;
      if (t.kind == Tok::Comma || t.kind == Tok::Semicolon) continue;
      if (t.kind == Tok::Integer) {
        out[done++] = static_cast<float>(static_cast<std::int32_t>(t.u));
        continue;
      }
      if (t.kind == Tok::Float) {
        out[done++] = static_cast<float>(t.f);
        continue;
      }
      if (t.kind == Tok::End) return Error("the file ends where a number was expected");
      if (list_kind_ != 0) continue;
      return Error("found " + Describe(t));
    }
    return true;
  }
  const char* p = pos_;
  std::uint32_t line = line_;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (!TextValue(p, line, out[i])) return false;
  }
  pos_ = p;
  line_ = line;
  return true;
}

bool Lexer::ReadTextFloat(float& out) {
  const char* start = pos_;
  // The number parses and ends at a delimiter.
  const char* p = start + (*start == '+' ? 1 : 0);
  // Parses in place up to end_ first, so an ordinary number is scanned once. A spelling like 1e50
  // reports out of range here and goes on to ParseTextFloat, which turns it into 0.
  auto r = std::from_chars(p, end_, out);
  if (r.ec == std::errc() && (r.ptr == end_ || kDelimiters[*r.ptr])) {
    pos_ = r.ptr;
    return true;
  }
  // Otherwise the whole spelling up to the next delimiter is tried.
  while (pos_ < end_ && !kDelimiters[*pos_]) ++pos_;
  if (pos_ == start || !ParseTextFloat(start, pos_, out)) return RefuseSpelling(start);
  return true;
}

namespace {

// Copied byte by byte because a list inside a file may start at an address that is not a multiple
// of four.
std::uint32_t LoadWord(const char* at) {
  std::uint32_t v;
  std::memcpy(&v, at, 4);
  return v;
}

// How many words of a binary integer list of `avail` words, starting at
// `words`, hold whole counted lists (a count n, then n integers), taking at
// most `wanted` lists; `taken` is set to the lists found. A list whose
// integers run past the end of the token ends the scan.
std::size_t WholeCountedLists(const char* words, std::size_t avail, std::uint64_t wanted, std::uint64_t& taken) {
  std::size_t at = 0;
  std::uint64_t done = 0;
  for (;;) {
    // Runs of triangles, the common case, four at a time: where their counts
    // sit does not depend on what was loaded, so the loads do not wait on
    // each other.
    while (wanted - done >= 4 && avail - at >= 16 && LoadWord(words + at * 4) == 3 &&
           LoadWord(words + (at + 4) * 4) == 3 && LoadWord(words + (at + 8) * 4) == 3 &&
           LoadWord(words + (at + 12) * 4) == 3) {
      // Each triangle is a count of 3 and three indices, four words, so four of them take 16.
      at += 16;
      done += 4;
    }
    if (done == wanted || at == avail) break;
    const std::uint32_t n = LoadWord(words + at * 4);
    // The count takes a word itself, so n integers fit only when n is less than the words left.
    // With 10 words 3 a b c 3 d e f 3 g, at goes 0, 4, 8; there 3 >= 2 ends the scan with 8 words
    // and 2 lists taken. Subtracting instead of adding keeps a huge n from overflowing.
    if (n >= avail - at) break;
    at += std::size_t{n} + 1;
    ++done;
  }
  taken = done;
  return at;
}

}  // namespace

// Appends count lists to out, each as its length followed by its integers. tooLong separates a
// length larger than the bytes left from other faults. After a failure out may hold part of a list
// or unused room, so its contents count only on true.
bool Lexer::ReadCountedLists(BulkVector<std::uint32_t>& out, std::uint64_t count, bool& tooLong) {
  tooLong = false;
  if (encoding_ == Encoding::Text) {
    const char* p = pos_;
    std::uint32_t line = line_;
    // Room is taken for the lists still to come (four slots each, as for
    // triangles, but never more than the bytes left could hold) and given
    // back at the end, so the values are stored through a plain pointer.
    std::size_t used = out.size();
    const auto makeRoom = [&](std::uint64_t need, std::uint64_t listsLeft) {
      // With 100 triangles to come and plenty of text left, the first call makes room for 400
      // slots and the next 99 return here. Longer lists use the room up sooner, and it grows
      // again.
      if (out.size() - used >= need) return;
      const std::uint64_t guess = std::min<std::uint64_t>(listsLeft * 4, static_cast<std::uint64_t>(end_ - p));
      out.resize(used + static_cast<std::size_t>(std::max(need, guess)));
    };
    for (std::uint64_t done = 0; done < count; ++done) {
      std::uint32_t n = 0;
      if (!TextValue(p, line, n)) return false;
      // Each element needs at least one byte of text, so a larger count cannot be met. Testing
      // before makeRoom keeps a damaged count from claiming gigabytes.
      if (n > static_cast<std::uint64_t>(end_ - p)) {
        pos_ = p;
        line_ = line;
        tooLong = true;
        return Error(std::to_string(n) + " elements claimed but only " + std::to_string(Remaining()) + " bytes remain");
      }
      makeRoom(std::uint64_t{n} + 1, count - done);
      // Fetched after makeRoom, because a resize may move the storage.
      std::uint32_t* slot = out.data() + used;
      slot[0] = n;
      for (std::uint32_t k = 1; k <= n; ++k) {
        if (!TextValue(p, line, slot[k])) return false;
      }
      used += std::size_t{n} + 1;
    }
    out.resize(used);
    pos_ = p;
    line_ = line;
    return true;
  }
  std::uint64_t done = 0;
  while (done < count) {
    if (list_kind_ == 1 && list_left_ > 0) {
      // The lists that lie wholly inside this integer list keep its layout, so
      // they are found first and then copied as one block.
      std::uint64_t taken = 0;
      // May be 0 words when the first list runs past the token; nothing is then copied and the
      // slow way below takes that list.
      const std::size_t words = WholeCountedLists(pos_, list_left_, count - done, taken);
      const std::size_t start = out.size();
      out.resize(start + words);
      std::memcpy(out.data() + start, pos_, words * 4);
      pos_ += words * 4;
      list_left_ -= static_cast<std::uint32_t>(words);
      done += taken;
      if (list_left_ == 0) list_kind_ = 0;
      if (done == count) return true;
    }
    // One list split across tokens, the slow way.
    std::uint32_t n = 0;
    // Also opens the next integer list when none is open. For a token holding two triangles, the
    // first is read here value by value and the second is then copied as a block at the top of the
    // loop.
    if (!ReadIntegers(&n, 1)) return false;
    if (n > Remaining()) {
      tooLong = true;
      return Error(std::to_string(n) + " elements claimed but only " + std::to_string(Remaining()) + " bytes remain");
    }
    const std::size_t at = out.size();
    out.resize(at + 1 + n);
    out[at] = n;
    if (!ReadIntegers(out.data() + at + 1, n)) return false;
    ++done;
  }
  return true;
}

// Separators in front of the string are skipped, and the text is copied out of the input buffer.
bool Lexer::ReadString(std::string& out) {
  for (;;) {
    Token t;
    if (!Next(t)) return false;
    if (t.kind == Tok::Comma || t.kind == Tok::Semicolon) continue;
    if (t.kind == Tok::String) {
      out.assign(t.text);
      return true;
    }
    if (encoding_ == Encoding::Binary && list_kind_ != 0 && t.kind != Tok::Integer && t.kind != Tok::Float) continue;
    return Error(t.kind == Tok::End ? "the file ends where a string was expected" : "found " + Describe(t));
  }
}

bool Lexer::NextBinary(Token& out) {
  auto left = [&] { return static_cast<std::uint64_t>(end_ - pos_); };
  // An open list must be served first: pos_ then stands among its values, and reading a token id
  // there would take data for a token.
  if (list_kind_ != 0 && list_left_ > 0) {
    if (list_kind_ == 1) {
      std::memcpy(&out.u, pos_, 4);
      pos_ += 4;
      out.kind = Tok::Integer;
    } else if (doubles_) {
      std::memcpy(&out.f, pos_, 8);
      pos_ += 8;
      out.kind = Tok::Float;
    } else {
      float f;
      std::memcpy(&f, pos_, 4);
      pos_ += 4;
      out.f = f;
      out.kind = Tok::Float;
    }
    if (--list_left_ == 0) list_kind_ = 0;
    return true;
  }
  list_kind_ = 0;
  if (pos_ >= end_) {
    out.kind = Tok::End;
    return true;
  }
  if (left() < 2) return BinaryCutOff("a token cut off by the end of the file");
  std::uint16_t id = 0;
  std::memcpy(&id, pos_, 2);
  pos_ += 2;
  auto readCount = [&](std::uint32_t& n) {
    if (left() < 4) return BinaryCutOff("a token cut off by the end of the file");
    std::memcpy(&n, pos_, 4);
    pos_ += 4;
    return true;
  };
  switch (id) {
    case kTokName:
    case kTokString: {
      std::uint32_t n = 0;
      if (!readCount(n)) return false;
      if (n > left()) return BinaryRunsPast("a name or string of ", n, " bytes");
      // A view into the input, not a copy.
      out.text = std::string_view(pos_, n);
      pos_ += n;
      out.kind = id == kTokName ? Tok::Name : Tok::String;
      if (id == kTokString) {
        // A string token carries the separator that ends it.
        if (left() < 2) return BinaryCutOff("a string without its terminator");
        // Passed over without being checked; left in place, it would come back as a token of its
        // own.
        pos_ += 2;
      }
      return true;
    }
    case kTokInteger:
      if (!readCount(out.u)) return false;
      out.kind = Tok::Integer;
      return true;
    case kTokGuid:
      if (left() < 16) return BinaryCutOff("a GUID cut off by the end of the file");
      std::memcpy(&out.guid.Data1, pos_, 4);
      std::memcpy(&out.guid.Data2, pos_ + 4, 2);
      std::memcpy(&out.guid.Data3, pos_ + 6, 2);
      std::memcpy(out.guid.Data4, pos_ + 8, 8);
      pos_ += 16;
      out.kind = Tok::Guid;
      return true;
    case kTokIntegerList:
    case kTokFloatList: {
      std::uint32_t n = 0;
      if (!readCount(n)) return false;
      const std::uint64_t size = id == kTokIntegerList ? 4 : (doubles_ ? 8 : 4);
      // Multiplied in 64 bits, since 0x40000000 values of 4 bytes would wrap to 0 in 32. This one
      // test covers the whole list, so the reads from it need no further bounds checks.
      if (static_cast<std::uint64_t>(n) * size > left()) return BinaryRunsPast("a list of ", n, " values");
      // An empty list yields no value, so the next token is returned in its place and list_kind_
      // is never set with nothing left.
      if (n == 0) return NextBinary(out);
      list_kind_ = id == kTokIntegerList ? 1 : 2;
      list_left_ = n;
      // With the list now open, this call returns its first value.
      return NextBinary(out);
    }
    case kTokOBrace: out.kind = Tok::OBrace; return true;
    case kTokCBrace: out.kind = Tok::CBrace; return true;
    case kTokOParen: out.kind = Tok::OParen; return true;
    case kTokCParen: out.kind = Tok::CParen; return true;
    case kTokOBracket: out.kind = Tok::OBracket; return true;
    case kTokCBracket: out.kind = Tok::CBracket; return true;
    case kTokOAngle: out.kind = Tok::OAngle; return true;
    case kTokCAngle: out.kind = Tok::CAngle; return true;
    case kTokDot: out.kind = Tok::Dot; return true;
    case kTokComma: out.kind = Tok::Comma; return true;
    case kTokSemicolon: out.kind = Tok::Semicolon; return true;
    default: break;
  }
  out.kind = Tok::Keyword;
  switch (id) {
    case kTokTemplate: out.kw = Kw::Template; return true;
    case kTokWord: out.kw = Kw::Word; return true;
    case kTokDword: out.kw = Kw::Dword; return true;
    case kTokFloat: out.kw = Kw::Float; return true;
    case kTokDouble: out.kw = Kw::Double; return true;
    case kTokChar: out.kw = Kw::Char; return true;
    case kTokUchar: out.kw = Kw::Uchar; return true;
    case kTokSword: out.kw = Kw::Sword; return true;
    case kTokSdword: out.kw = Kw::Sdword; return true;
    case kTokVoid: out.kw = Kw::Void; return true;
    case kTokLpstr:
    case kTokUnicode:
    case kTokCstring: out.kw = Kw::String; return true;
    case kTokArray: out.kw = Kw::Array; return true;
    default: break;
  }
  // Steps back over the id, so the position reported is that of the unknown token: 40, not 42, for
  // one at byte 40.
  pos_ -= 2;
  return UnknownBinaryToken(id);
}

bool Lexer::BinaryCutOff(const char* what) { return Error(what); }

// unit brings its own leading space: 500 gives "a list of 500 values runs past the end of the
// file".
bool Lexer::BinaryRunsPast(const char* what, std::uint32_t count, const char* unit) {
  return Error(what + std::to_string(count) + unit + " runs past the end of the file");
}

bool Lexer::UnknownBinaryToken(std::uint16_t id) { return Error("unknown binary token " + std::to_string(id)); }

}  // namespace ks::xfile
