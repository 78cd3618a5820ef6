// Token streams of the .x encodings behind one interface. The text and binary
// forms produce the same tokens; values are read in bulk (ReadFloats,
// ReadIntegers) so that long arrays cost a copy in binary and a number parse per
// value in text, with separators between values accepted loosely.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "xfile_document.h"

namespace ks::xfile {

enum class Tok : std::uint8_t {
  End,
  Name,
  String,
  Integer,
  Float,
  Guid,
  OBrace,
  CBrace,
  OParen,
  CParen,
  OBracket,
  CBracket,
  OAngle,
  CAngle,
  Dot,
  Ellipsis,
  Comma,
  Semicolon,
  Keyword,
};

enum class Kw : std::uint8_t {
  None, Template, Word, Dword, Float, Double, Char, Uchar, Sword, Sdword, Void, String, Array, Binary,
};

struct Token {
  Tok kind = Tok::End;
  Kw kw = Kw::None;
  std::string_view text;  // names, strings, number spellings (text form)
  std::uint32_t u = 0;
  double f = 0;
  GUID guid{};
};

Kw KeywordOf(const Token& token);
// The primitive member type a keyword names; false for keywords that name none.
bool PrimitiveOf(Kw kw, Primitive& out);
std::string Describe(const Token& token);

class Lexer {
 public:
  Lexer(std::string_view bytes, Encoding encoding, bool doubles, std::string_view source, std::uint32_t baseOffset);

  bool Next(Token& out);
  bool Peek(Token& out);
  // A place in the stream, to come back to.
  struct Mark {
    const char* pos;
    std::uint32_t line;
    int list_kind;
    std::uint32_t list_left;
  };
  Mark Here() const { return {pos_, line_, list_kind_, list_left_}; }
  void Return(const Mark& mark) {
    pos_ = mark.pos;
    line_ = mark.line;
    list_kind_ = mark.list_kind;
    list_left_ = mark.list_left;
  }
  bool ReadIntegers(std::uint32_t* out, std::uint64_t count);
  bool ReadFloats(float* out, std::uint64_t count);
  bool ReadString(std::string& out);
  // count lists, each a count n followed by n integers, appended to out as read.
  // Returns false with lastError on malformed data; tooLong is set when a list
  // claims more integers than the file can hold.
  bool ReadCountedLists(BulkVector<std::uint32_t>& out, std::uint64_t count, bool& tooLong);

  bool AtEnd();
  std::uint64_t Remaining() const { return end_ - pos_; }
  // Line (text) or byte offset in the file (binary) of the current position.
  std::uint32_t Position() const;
  std::string Location() const;
  const std::string& LastError() const { return last_error_; }

 private:
  bool NextText(Token& out);
  bool NextBinary(Token& out);
  void SkipSpace();
  bool SkipTextSeparators();
  template <class T>  // std::uint32_t or float
  bool TextValue(const char*& p, std::uint32_t& line, T& out);
  // One text value the general way, after the common spellings were not it.
  bool ReadTextInteger(std::uint32_t& out);
  bool ReadTextFloat(float& out);
  // Refuses the spelling that starts at start and ends at pos_ (a character
  // of it when it is empty), and goes back to its start.
  bool RefuseSpelling(const char* start);
  bool SkipBinarySeparators();
  bool Error(std::string what);
  // The binary reader's faults, out of line so that reading a token needs no
  // string on its path and keeps its frame small.
  [[gnu::cold, gnu::noinline]] bool BinaryCutOff(const char* what);
  [[gnu::cold, gnu::noinline]] bool BinaryRunsPast(const char* what, std::uint32_t count, const char* unit);
  [[gnu::cold, gnu::noinline]] bool UnknownBinaryToken(std::uint16_t id);

  const char* begin_;
  const char* pos_;
  const char* end_;
  Encoding encoding_;
  bool doubles_;
  std::string_view source_;  // names the bytes in messages; outlives the lexer, as the bytes do
  std::uint32_t base_offset_;
  std::uint32_t line_ = 1;
  // Binary integer or float list being handed out element by element.
  int list_kind_ = 0;  // 0 none, 1 integers, 2 floats
  std::uint32_t list_left_ = 0;
  std::string last_error_;
};

bool ParseStandardTemplates(std::string_view bytes, Document& out);

// Binary token ids of the published format.
enum BinaryToken : std::uint16_t {
  kTokName = 1, kTokString = 2, kTokInteger = 3, kTokGuid = 5, kTokIntegerList = 6, kTokFloatList = 7,
  kTokOBrace = 10, kTokCBrace = 11, kTokOParen = 12, kTokCParen = 13, kTokOBracket = 14, kTokCBracket = 15,
  kTokOAngle = 16, kTokCAngle = 17, kTokDot = 18, kTokComma = 19, kTokSemicolon = 20, kTokTemplate = 31,
  kTokWord = 40, kTokDword = 41, kTokFloat = 42, kTokDouble = 43, kTokChar = 44, kTokUchar = 45,
  kTokSword = 46, kTokSdword = 47, kTokVoid = 48, kTokLpstr = 49, kTokUnicode = 50, kTokCstring = 51,
  kTokArray = 52,
};

}  // namespace ks::xfile
