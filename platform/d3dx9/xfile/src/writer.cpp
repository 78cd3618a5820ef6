// Writing a Document as text, binary or compressed .x (32-bit floats).
#include <zlib.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "run_parts.h"
#include "xfile_document.h"
#include "xfile_tokens.h"

namespace ks::xfile {
namespace {

// Registry-style spelling without the braces: 36 characters and the terminator, which fit the
// 40-byte buffer. Callers add the angle brackets themselves.
std::string GuidText(const GUID& g) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2,
                g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                g.Data4[7]);
  return buffer;
}

// Struct has no keyword of its own, so WriteTextTemplate writes the member's type_name instead of
// calling this. The return after the switch covers values outside the enum.
const char* PrimitiveName(Primitive p) {
  switch (p) {
    case Primitive::Word: return "WORD";
    case Primitive::Dword: return "DWORD";
    case Primitive::Float: return "FLOAT";
    case Primitive::Double: return "DOUBLE";
    case Primitive::Char: return "CHAR";
    case Primitive::Uchar: return "UCHAR";
    case Primitive::Sword: return "SWORD";
    case Primitive::Sdword: return "SDWORD";
    case Primitive::String: return "STRING";
    case Primitive::Struct: return "";
  }
  return "";
}

// Binary counterpart of PrimitiveName. WriteBinaryTemplate does not call it for struct members:
// those need a full name token with length and characters, and the bare kTokName id would leave
// the stream incomplete.
std::uint16_t PrimitiveToken(Primitive p) {
  switch (p) {
    case Primitive::Word: return kTokWord;
    case Primitive::Dword: return kTokDword;
    case Primitive::Float: return kTokFloat;
    case Primitive::Double: return kTokDouble;
    case Primitive::Char: return kTokChar;
    case Primitive::Uchar: return kTokUchar;
    case Primitive::Sword: return kTokSword;
    case Primitive::Sdword: return kTokSdword;
    case Primitive::String: return kTokLpstr;
    case Primitive::Struct: return kTokName;
  }
  return kTokDword;
}

// Templates that the objects use, directly or through struct members, in declaration order.
std::vector<bool> UsedTemplates(const Document& doc) {
  // Indexed like doc.templates, so WriteDocument can walk both side by side and keep the
  // declaration order.
  std::vector<bool> used(doc.templates.size(), false);
  std::vector<std::uint32_t> work;
  for (const DataObject& o : doc.objects) {
    if (!used[o.templ]) {
      // Marked before it is queued, so a template enters the work list once at most. Templates
      // that refer to each other in a circle therefore still let the loop end.
      used[o.templ] = true;
      work.push_back(o.templ);
    }
  }
  while (!work.empty()) {
    std::uint32_t t = work.back();
    work.pop_back();
    for (const Member& m : doc.templates[t].members) {
      if (m.type != Primitive::Struct) continue;
      int s = doc.FindTemplate(m.type_name);
      // A member type that the document does not declare is passed over here; Walker::Walk reports
      // it as an error when it has to expand such a member.
      if (s >= 0 && !used[static_cast<std::size_t>(s)]) {
        used[static_cast<std::size_t>(s)] = true;
        work.push_back(static_cast<std::uint32_t>(s));
      }
    }
  }
  return used;
}

// Walks one object's slots along its template, calling the sink per value.
class Walker {
 public:
  // Keeps references, so the document, the object and the error must outlive the walker. One
  // walker serves one object, because at_ starts at its first slot and only moves forward.
  Walker(const Document& doc, const DataObject& o, Error& error) : doc_(doc), o_(o), error_(error) {}

  // Recursive: a struct member calls Walk again for its own template one level deeper. All levels
  // share at_, so a nested struct takes the slots right after those of the members before it. For
  // a count of 2 followed by an array of two three-float structs, sizes[0] becomes 2, the array
  // needs 2 * 3 = 6 slots, and at_ goes from 1 to 7. On false, the sink may already have received
  // part of the object.
  template <class Sink>
  bool Walk(std::uint32_t templ, Sink& sink, int depth) {
    if (depth > 32) return Fail("templates nested too deeply");
    const Template& tp = doc_.templates[templ];
    // Values of this template's scalar members, by member index, for the array dimensions that
    // name them. It belongs to one call, so a nested struct sees its own members and not those of
    // the struct around it. Members without a stored value read as 0.
    std::uint32_t sizes[64] = {};
    for (std::size_t mi = 0; mi < tp.members.size(); ++mi) {
      const Member& m = tp.members[mi];
      std::uint64_t count = 1;
      for (const Dimension& d : m.dims) {
        count *= d.member >= 0 && d.member < 64 ? sizes[d.member] : d.constant;
        // Checked after each dimension rather than once at the end: with count held to the number
        // of slots, the next multiplication by a 32-bit size has little to grow from, and a huge
        // claim is refused before anything is written for it.
        if (count > o_.data.size()) return Fail(tp.name + "." + m.name + " claims more values than the object holds");
      }
      const bool isArray = !m.dims.empty();
      sink.BeginMember(m, isArray, count);
      if (m.type == Primitive::Struct) {
        // The index resolved earlier is preferred; the lookup by name is the fallback for members
        // that carry none.
        int s = m.struct_template >= 0 ? m.struct_template : doc_.FindTemplate(m.type_name);
        if (s < 0) return Fail("unknown member type " + m.type_name);
        const Template& st = doc_.templates[static_cast<std::size_t>(s)];
        // Only at depth 0, because the sink's bulk calls for structs break lines between elements,
        // while structs nested in structs stay on one line and must go through the element loop.
        if (isArray && depth == 0 && st.scalar_floats) {
          // Arrays of vectors and coordinates, in one step.
          const std::uint64_t n = count * st.members.size();
          // Comparing with what is left, instead of adding n to at_, cannot wrap, since at_ does
          // not pass the end of the data.
          if (n > o_.data.size() - at_) return Fail(o_.name + ": " + tp.name + "." + m.name + " runs past the object's data");
          sink.FloatStructs(o_.data.data() + at_, count, st.members.size());
          at_ += n;
          sink.EndMember(m, isArray);
          continue;
        }
        if (isArray && depth == 0 && st.counted_integers) {
          // Face lists: each a count and that many indices.
          std::size_t end = at_;
          for (std::uint64_t i = 0; i < count; ++i) {
            // The order of the two tests matters: the first makes sure the count slot exists,
            // which also keeps the subtraction in the second from going below zero. For slots 3 0
            // 1 2 4 3 2 1 0, end moves from 0 to 4 to 9. The sinks step through the lists without
            // checking again.
            if (end >= o_.data.size() || o_.data[end] > o_.data.size() - end - 1) {
              return Fail(o_.name + ": " + tp.name + "." + m.name + " runs past the object's data");
            }
            end += 1 + o_.data[end];
          }
          sink.CountedLists(o_.data.data() + at_, count);
          at_ = end;
          sink.EndMember(m, isArray);
          continue;
        }
        for (std::uint64_t i = 0; i < count; ++i) {
          sink.BeginElement(i, true);
          // A struct has no slots of its own; its members consume them in the nested call.
          if (!Walk(static_cast<std::uint32_t>(s), sink, depth + 1)) return false;
          sink.EndElement(i, count, isArray, true);
        }
      } else {
        if (count > o_.data.size() - at_) return Fail(o_.name + ": " + tp.name + "." + m.name + " runs past the object's data");
        // Strings are kept out of the bulk call because their slots hold indices into the object's
        // strings, not values. Arrays of one element take the loop below, which gives the same
        // text.
        if (isArray && m.type != Primitive::String && count > 1) {
          sink.Values(o_.data.data() + at_, count, m.type);
          at_ += count;
          sink.EndMember(m, isArray);
          continue;
        }
        for (std::uint64_t i = 0; i < count; ++i) {
          const std::uint32_t v = o_.data[at_++];
          sink.BeginElement(i, false);
          if (m.type == Primitive::String) {
            if (v >= o_.strings.size()) return Fail("string index out of range");
            sink.String(o_.strings[v]);
          } else if (m.type == Primitive::Float || m.type == Primitive::Double) {
            float f;
            // Slots hold the bits of a 32-bit float, for Double members too, so the bits are
            // copied and not converted as a number.
            std::memcpy(&f, &v, 4);
            sink.Float(f);
          } else {
            sink.Integer(v, m.type);
          }
          sink.EndElement(i, count, isArray, false);
        }
        // Remembered for later dimensions. at_ has already moved past the value, hence the slot
        // before it. Arrays are left out, as they have no single value that could serve as a size.
        if (!isArray && mi < 64) sizes[mi] = count == 1 ? o_.data[at_ - 1] : 0;
      }
      sink.EndMember(m, isArray);
    }
    return true;
  }

  bool Finished() const { return at_ == o_.data.size(); }

 private:
  // Returns false so that callers can record the fault and leave in one statement.
  bool Fail(std::string what) {
    error_.fault = Fault::WriteFailed;
    error_.message = std::move(what);
    return false;
  }
  const Document& doc_;
  const DataObject& o_;
  Error& error_;
  std::size_t at_ = 0;
};

std::string TextName(const std::string& name) { return TextSafeName(name); }

// Shortest spelling that reads back as the same float, always with a decimal
// point so every reader sees a float; writes at most 24 characters at out.
char* FormatFloat(char* out, float f) {
  // Text has no spelling here for infinities or NaN: NaN becomes 0 and an infinity the largest
  // finite float of its sign. This also means that an 'e' found below can only start an exponent.
  if (!std::isfinite(f)) {
    f = std::isnan(f) ? 0.0f : (f > 0 ? std::numeric_limits<float>::max() : -std::numeric_limits<float>::max());
  }
  char* end = std::to_chars(out, out + 22, f).ptr;
  char* exponent = nullptr;
  bool point = false;
  for (char* p = out; p < end; ++p) {
    if (*p == '.') point = true;
    if (*p == 'e') exponent = p;
  }
  // A whole number such as 1 comes out as "1" and becomes "1.0". With an exponent the point has to
  // go in front of it: "1e+20" becomes "1.0e+20", by moving "e+20" two places right. The ranges
  // overlap, so it must be memmove.
  if (!point) {
    if (exponent == nullptr) {
      *end++ = '.';
      *end++ = '0';
    } else {
      std::memmove(exponent + 2, exponent, static_cast<std::size_t>(end - exponent));
      exponent[0] = '.';
      exponent[1] = '0';
      end += 2;
    }
  }
  return end;
}


// Characters a value can take in text: FormatFloat's most, and an integer's.
constexpr std::size_t kValueChars = 24;
// Ten digits for 4294967295, or a sign and ten digits for -2147483648.
constexpr std::size_t kIntegerChars = 11;

// The primitive decides only how the 32 bits are read: 0xFFFFFFFF gives -1 for the signed types
// and 4294967295 for the others. Sword and Char are read as full 32-bit values as well, so a
// negative one must be sign-extended in its slot.
char* FormatInteger(char* out, std::uint32_t v, Primitive p) {
  if (p == Primitive::Sdword || p == Primitive::Sword || p == Primitive::Char) {
    return std::to_chars(out, out + 11, static_cast<std::int32_t>(v)).ptr;
  }
  return std::to_chars(out, out + 10, v).ptr;
}

// Takes a raw slot and touches no shared state, so chunks can call it from several threads at
// once.
char* FormatValue(char* out, std::uint32_t v, Primitive p) {
  if (p == Primitive::Float || p == Primitive::Double) {
    float f;
    std::memcpy(&f, &v, 4);
    return FormatFloat(out, f);
  }
  return FormatInteger(out, v, p);
}

// Arrays of at least this many values are formatted on all cores, in chunks of
// a fixed number of elements each, so the text never depends on the core count.
constexpr std::uint64_t kParallelValues = 65536;
// At the 65536-value threshold a plain array makes four chunks. FloatStructs divides this by the
// floats per struct (5461 structs of three), and CountedLists by four, which gives 4096 lists a
// chunk.
constexpr std::uint64_t kValuesPerChunk = 16384;

// Where large arrays are formatted before they are copied to the output. One
// serves a whole document, so later arrays reuse pages earlier ones touched.
class ArrayScratch {
 public:
  // Room for size characters, not cleared.
  char* Room(std::size_t size) {
    // The old buffer is freed before the larger one is allocated, so the two are not held
    // together. Old contents are lost and pointers from an earlier call become invalid when the
    // buffer grows.
    if (size > size_) {
      data_.reset();
      data_ = std::make_unique_for_overwrite<char[]>(size);
      size_ = size;
    }
    return data_.get();
  }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
};

// Writes straight into the output string's storage; the string is cut to what
// was written by Finish (or when the sink goes).
class TextSink {
 public:
  // From here until Finish, out is longer than its real text: used_ marks the end of the text and
  // the rest is filler. Nobody else may append to out in that time.
  TextSink(std::string& out, int indent, ArrayScratch& scratch)
      : out_(out), scratch_(scratch), used_(out.size()), indent_(static_cast<std::size_t>(indent)) {
    Ensure(4096);
  }
  ~TextSink() { Finish(); }
  // WriteTextObject calls this before it appends child objects to the same string. finished_ then
  // stops the destructor from cutting the string back to used_, which would remove those children.
  // When Walk fails, the destructor does the cutting.
  void Finish() {
    if (finished_) return;
    out_.resize(used_);
    finished_ = true;
  }

  // Top-level members start on their own indented line; members of a struct continue the line of
  // the struct.
  void BeginMember(const Member&, bool, std::uint64_t) {
    if (struct_depth_ == 0) Indent();
  }
  void BeginElement(std::uint64_t, bool isStruct) {
    if (isStruct) ++struct_depth_;
  }
  void EndElement(std::uint64_t i, std::uint64_t count, bool isArray, bool isStruct) {
    // Lowered before the separator is written, so that the comma and the line break after a struct
    // follow the layout of the level around it.
    if (isStruct) --struct_depth_;
    if (!isArray || i + 1 >= count) return;
    Put(',');
    // Structs at the top level get a line each, other elements sixteen a line. The comma comes
    // between elements, so the last one leaves early above.
    if (struct_depth_ == 0 && (isStruct || (i + 1) % 16 == 0)) {
      Put('\n');
      Indent();
    }
  }
  // Every member ends in ';', including struct members, so the semicolons add up: a lone vector of
  // 1, 2 and 3 is written "1.0;2.0;3.0;;", the last one closing the member that holds the vector.
  void EndMember(const Member&, bool) {
    Put(';');
    if (struct_depth_ == 0) Put('\n');
  }
  void Integer(std::uint32_t v, Primitive p) {
    Ensure(kValueChars);
    Advance(FormatInteger(Here(), v, p));
  }
  void Float(float f) {
    Ensure(kValueChars);
    Advance(FormatFloat(Here(), f));
  }
  // Sixteen values a line at the top level, all on one line inside a struct.
  void Values(const std::uint32_t* v, std::uint64_t count, Primitive p) {
    // State is copied into locals because the lambda below may run on several threads; it reads
    // the copies and its own part of the array.
    const bool breakLines = struct_depth_ == 0;
    const std::size_t indent = indent_;
    const std::size_t lineChars = 2 + indent;
    const std::size_t valueChars = p == Primitive::Float || p == Primitive::Double ? kValueChars : kIntegerChars;
    PutElements(
        count, count, kValuesPerChunk,
        [&](std::uint64_t begin, std::uint64_t end) {
          // Room for each value with its comma, plus one line break and indent per sixteen values
          // and one more for a range that does not start on a multiple of sixteen.
          return (end - begin) * (valueChars + 1) + ((end - begin) / 16 + 1) * lineChars;
        },
        [&](char* out, std::uint64_t begin, std::uint64_t end) {
          for (std::uint64_t i = begin; i < end; ++i) {
            out = FormatValue(out, v[i], p);
            // The last value of the whole array gets neither comma nor line break; EndMember
            // closes it. The test uses the absolute index, so the end of a chunk is not mistaken
            // for the end of the array.
            if (i + 1 == count) break;
            *out++ = ',';
            if (breakLines && (i + 1) % 16 == 0) out = NewLine(out, indent);
          }
          return out;
        });
  }
  // One struct of floats a line, each float ending in ';'.
  void FloatStructs(const std::uint32_t* v, std::uint64_t count, std::size_t per) {
    const std::size_t indent = indent_;
    // Each float with its ';', then the comma, the newline and the indent. Three floats at indent
    // 1 allow 3 * 25 + 2 + 1 = 78 characters.
    const std::size_t elementChars = per * (kValueChars + 1) + 2 + indent;
    // The choice between direct and chunked formatting goes by count * per floats, while chunks
    // are cut in whole structs. The outer max keeps at least one struct in a chunk when a struct
    // has more than 16384 floats.
    PutElements(
        count * per, count, std::max<std::uint64_t>(1, kValuesPerChunk / std::max<std::size_t>(per, 1)),
        [&](std::uint64_t begin, std::uint64_t end) { return (end - begin) * elementChars; },
        [&](char* out, std::uint64_t begin, std::uint64_t end) {
          for (std::uint64_t i = begin; i < end; ++i) {
            for (std::size_t k = 0; k < per; ++k) {
              out = FormatValue(out, v[i * per + k], Primitive::Float);
              *out++ = ';';
            }
            if (i + 1 < count) {
              *out++ = ',';
              out = NewLine(out, indent);
            }
          }
          return out;
        });
  }
  // One list a line: its count, then its values, ',' between them and ';' after.
  // The Walker has checked that every list lies within the object's data.
  void CountedLists(const std::uint32_t* v, std::uint64_t count) {
    const std::size_t indent = indent_;
    // Where every chunk's first list starts; the first chunk's first list is at 0.
    const std::uint64_t listsPerChunk = kValuesPerChunk / 4;
    // Lists differ in length, so the place of list i is found only by stepping over those before
    // it. One pass notes every 4096th start, and then chunks can begin independently.
    std::vector<std::uint64_t> starts;
    std::uint64_t values = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
      if (i % listsPerChunk == 0) starts.push_back(values);
      values += 1 + v[values];
    }
    // Valid only at chunk boundaries and at count; any other index would give the start of its
    // chunk. PutElements asks for nothing else.
    auto start = [&](std::uint64_t i) { return i == count ? values : starts[i / listsPerChunk]; };
    PutElements(
        values, count, listsPerChunk,
        [&](std::uint64_t begin, std::uint64_t end) {
          // The distance between two starts counts the length slots as well as the indices, so it
          // is the number of integers to print, each with one separator.
          return (start(end) - start(begin)) * (kIntegerChars + 1) + (end - begin) * (2 + indent);
        },
        [&](char* out, std::uint64_t begin, std::uint64_t end) {
          const std::uint32_t* list = v + start(begin);
          for (std::uint64_t i = begin; i < end; ++i) {
            const std::uint32_t n = *list++;
            out = FormatInteger(out, n, Primitive::Dword);
            *out++ = ';';
            for (std::uint32_t k = 0; k < n; ++k) {
              out = FormatInteger(out, *list++, Primitive::Dword);
              *out++ = k + 1 < n ? ',' : ';';
            }
            if (i + 1 < count) {
              *out++ = ',';
              out = NewLine(out, indent);
            }
          }
          return out;
        });
  }
  void String(const std::string& text) {
    // Two more for the quotes. A double quote inside the text would end the string early, so it
    // becomes a single quote, one character for one, and the room stays exact.
    Ensure(text.size() + 2);
    char* p = Here();
    *p++ = '"';
    for (char c : text) *p++ = c == '"' ? '\'' : c;
    *p++ = '"';
    Advance(p);
  }

 private:
  // Writes elements [0, count) of an array of that many values, perChunk
  // elements a chunk. bound(begin, end) is the most characters elements
  // [begin, end) can take; format(out, begin, end) writes them at out and
  // returns where it stopped. Large arrays are formatted chunk by chunk on all
  // cores, each chunk into its own room of the scratch buffer, then copied to
  // the output in order.
  template <class Bound, class Format>
  void PutElements(std::uint64_t values, std::uint64_t count, std::uint64_t perChunk, const Bound& bound,
                   const Format& format) {
    // Small arrays go straight into the output. Here() must be taken after Ensure, which may move
    // the string's storage.
    if (values < kParallelValues) {
      Ensure(bound(0, count));
      Advance(format(Here(), 0, count));
      return;
    }
    // Rounded up: 70000 values at 16384 a chunk make 5 chunks, the last one partly filled.
    const std::size_t chunks = static_cast<std::size_t>((count + perChunk - 1) / perChunk);
    std::vector<std::size_t> room(chunks + 1, 0), written(chunks, 0);
    for (std::size_t p = 0; p < chunks; ++p) {
      // Running sum, so chunk p owns the scratch range from room[p] to room[p + 1]. A bound that
      // is too small would let one chunk write into the next one's range.
      room[p + 1] = room[p] + bound(p * perChunk, std::min<std::uint64_t>(count, (p + 1) * perChunk));
    }
    // Each chunk reads back only what it wrote.
    char* const scratch = scratch_.Room(room[chunks]);
    // Parts share nothing they write: each has its own scratch range and its own entry in written.
    // The copying below relies on all parts being done when this returns.
    ks::d3dx9::RunParts(chunks, [&](std::size_t p) {
      char* const at = scratch + room[p];
      written[p] = static_cast<std::size_t>(format(at, p * perChunk, std::min<std::uint64_t>(count, (p + 1) * perChunk)) - at);
    });
    // The filler has to go first, as append adds at the end of the string and not at used_.
    out_.resize(used_);
    for (std::size_t p = 0; p < chunks; ++p) out_.append(scratch + room[p], written[p]);
    used_ = out_.size();
  }

  char* Here() { return out_.data() + used_; }
  // end must point into the current storage, so no Ensure may come between Here and this call.
  void Advance(char* end) { used_ = static_cast<std::size_t>(end - out_.data()); }
  static char* NewLine(char* out, std::size_t indent) {
    *out++ = '\n';
    std::memset(out, ' ', indent);
    return out + indent;
  }
  // Makes n characters writable after used_. It can reallocate, which invalidates pointers from
  // Here.
  void Ensure(std::size_t n) {
    if (used_ + n <= out_.size()) return;
    // Grow the capacity geometrically but fill only a little more each time.
    const std::size_t size = used_ + n + 65536;
    // Capacity is at least doubled, so repeated growth copies little. The size grows by a smaller
    // step because resize clears what it adds.
    if (size > out_.capacity()) out_.reserve(std::max(out_.capacity() * 2, size));
    out_.resize(size);
  }
  void Put(char c) {
    Ensure(1);
    out_[used_++] = c;
  }
  void Indent() {
    Ensure(indent_);
    std::memset(Here(), ' ', indent_);
    used_ += indent_;
  }

  std::string& out_;
  ArrayScratch& scratch_;
  std::size_t used_;
  std::size_t indent_;
  int struct_depth_ = 0;
  bool finished_ = false;
};

class BinarySink {
 public:
  // Gathers neighbouring values of one kind in values_ and writes them as a single list token.
  // kind_ tells what is pending: 0 nothing, 1 integers, 2 floats. Word, Dword, Name and Guid write
  // at once, so pending values must be flushed before them or they would land behind the later
  // token.
  explicit BinarySink(std::string& out) : out_(out) {}
  // Member and element boundaries leave no trace in the output, so a run of values continues
  // across them: a count followed by three floats becomes an integer list of one and a float list
  // of three.
  void BeginMember(const Member&, bool, std::uint64_t) {}
  void BeginElement(std::uint64_t, bool) {}
  void EndElement(std::uint64_t, std::uint64_t, bool, bool) {}
  void EndMember(const Member&, bool) {}
  void Integer(std::uint32_t v, Primitive) {
    if (kind_ != 1) Flush();
    kind_ = 1;
    values_.push_back(v);
  }
  void Float(float f) {
    if (kind_ != 2) Flush();
    kind_ = 2;
    std::uint32_t bits = 0;
    std::memcpy(&bits, &f, 4);
    values_.push_back(bits);
  }
  // The slots already hold the bits that the list stores, so they are copied without conversion.
  // Unlike the text form, infinities and NaN pass through unchanged.
  void Values(const std::uint32_t* v, std::uint64_t count, Primitive p) {
    const int kind = p == Primitive::Float || p == Primitive::Double ? 2 : 1;
    if (kind_ != kind) Flush();
    kind_ = kind;
    values_.insert(values_.end(), v, v + count);
  }
  void FloatStructs(const std::uint32_t* v, std::uint64_t count, std::size_t per) {
    if (kind_ != 2) Flush();
    kind_ = 2;
    values_.insert(values_.end(), v, v + count * per);
  }
  void CountedLists(const std::uint32_t* v, std::uint64_t count) {
    if (kind_ != 1) Flush();
    kind_ = 1;
    const std::uint32_t* p = v;
    // Steps over each count and its indices to find the end; then counts and indices go into the
    // list together.
    for (std::uint64_t i = 0; i < count; ++i) p += 1 + *p;
    values_.insert(values_.end(), v, p);
  }
  // Flushes first so that values before the string stay before it in the stream. Length and
  // characters follow the token, so quotes need no replacement here.
  void String(const std::string& s) {
    Flush();
    Word(kTokString);
    Dword(static_cast<std::uint32_t>(s.size()));
    out_.append(s);
    Word(kTokSemicolon);
  }
  void Flush() {
    // An array of zero structs sets kind_ without adding values; no empty list is written for it.
    if (kind_ != 0 && !values_.empty()) {
      Word(kind_ == 1 ? kTokIntegerList : kTokFloatList);
      Dword(static_cast<std::uint32_t>(values_.size()));
      const std::size_t at = out_.size();
      out_.resize(at + values_.size() * 4);
      std::memcpy(out_.data() + at, values_.data(), values_.size() * 4);
    }
    values_.clear();
    kind_ = 0;
  }
  void Word(std::uint16_t v) { out_.append(reinterpret_cast<const char*>(&v), 2); }
  void Dword(std::uint32_t v) { out_.append(reinterpret_cast<const char*>(&v), 4); }
  void Name(std::string_view s) {
    Word(kTokName);
    Dword(static_cast<std::uint32_t>(s.size()));
    out_.append(s);
  }
  // Field by field, 4 + 2 + 2 + 8 bytes, so the 16 bytes do not depend on how the struct is laid
  // out.
  void Guid(const GUID& g) {
    Word(kTokGuid);
    out_.append(reinterpret_cast<const char*>(&g.Data1), 4);
    out_.append(reinterpret_cast<const char*>(&g.Data2), 2);
    out_.append(reinterpret_cast<const char*>(&g.Data3), 2);
    out_.append(reinterpret_cast<const char*>(g.Data4), 8);
  }

 private:
  std::string& out_;
  int kind_ = 0;
  std::vector<std::uint32_t> values_;
};

void WriteTextTemplate(const Document& doc, const Template& t, std::string& out) {
  out += "template " + t.name + " {\n <" + GuidText(t.guid) + ">\n";
  for (const Member& m : t.members) {
    out += " ";
    if (!m.dims.empty()) out += "array ";
    out += m.type == Primitive::Struct ? m.type_name : PrimitiveName(m.type);
    out += " " + m.name;
    for (const Dimension& d : m.dims) {
      out += "[";
      // A dimension is either the name of another member of this template, which holds the size,
      // or a constant; a negative member index means the constant.
      out += d.member >= 0 ? t.members[static_cast<std::size_t>(d.member)].name : std::to_string(d.constant);
      out += "]";
    }
    out += ";\n";
  }
  if (t.openness == Openness::Open) out += " [...]\n";
  if (t.openness == Openness::Restricted) {
    out += " [";
    for (std::size_t i = 0; i < t.restrictions.size(); ++i) {
      if (i > 0) out += ", ";
      out += t.restrictions[i];
      int r = doc.FindTemplate(t.restrictions[i]);
      // The GUID is added only when the document declares the restricting template; otherwise the
      // name stands alone.
      if (r >= 0) out += " <" + GuidText(doc.templates[static_cast<std::size_t>(r)].guid) + ">";
    }
    out += "]\n";
  }
  out += "}\n\n";
}

// Writes the same declaration as WriteTextTemplate, as tokens. It does not flush, which works
// because WriteDocument writes all templates before the first object queues a value.
void WriteBinaryTemplate(const Document& doc, const Template& t, BinarySink& b) {
  b.Word(kTokTemplate);
  b.Name(t.name);
  b.Word(kTokOBrace);
  b.Guid(t.guid);
  for (const Member& m : t.members) {
    if (!m.dims.empty()) b.Word(kTokArray);
    if (m.type == Primitive::Struct) {
      b.Name(m.type_name);
    } else {
      b.Word(PrimitiveToken(m.type));
    }
    b.Name(m.name);
    for (const Dimension& d : m.dims) {
      b.Word(kTokOBracket);
      if (d.member >= 0) {
        b.Name(t.members[static_cast<std::size_t>(d.member)].name);
      } else {
        // Written as a single integer token directly. Integer() would queue the value for a list,
        // and it would come out after the closing bracket.
        b.Word(kTokInteger);
        b.Dword(d.constant);
      }
      b.Word(kTokCBracket);
    }
    b.Word(kTokSemicolon);
  }
  if (t.openness == Openness::Open) {
    b.Word(kTokOBracket);
    b.Word(kTokDot);
    b.Word(kTokDot);
    b.Word(kTokDot);
    b.Word(kTokCBracket);
  } else if (t.openness == Openness::Restricted) {
    b.Word(kTokOBracket);
    for (std::size_t i = 0; i < t.restrictions.size(); ++i) {
      if (i > 0) b.Word(kTokComma);
      b.Name(t.restrictions[i]);
      int r = doc.FindTemplate(t.restrictions[i]);
      if (r >= 0) b.Guid(doc.templates[static_cast<std::size_t>(r)].guid);
    }
    b.Word(kTokCBracket);
  }
  b.Word(kTokCBrace);
}

bool WriteTextObject(const Document& doc, std::uint32_t index, int indent, std::string& out, ArrayScratch& scratch,
                     Error& error, int depth) {
  // Limits the recursion, so children that lead back to their own parent end in an error and do
  // not exhaust the stack.
  if (depth > 256) {
    error.fault = Fault::WriteFailed;
    error.message = "data objects nested too deeply";
    return false;
  }
  const DataObject& o = doc.objects[index];
  out.append(static_cast<std::size_t>(indent), ' ');
  out += doc.templates[o.templ].name;
  // Names pass through the same replacement here and in the references below, so a changed name
  // still matches the references to it.
  if (o.has_name) out += " " + TextName(o.name);
  out += " {\n";
  if (o.has_guid) {
    out.append(static_cast<std::size_t>(indent + 1), ' ');
    out += "<" + GuidText(o.guid) + ">\n";
  }
  Walker walker(doc, o, error);
  TextSink sink(out, indent + 1, scratch);
  if (!walker.Walk(o.templ, sink, 0)) return false;
  // Must come before the children: they append to out, which still carries the sink's filler up to
  // here.
  sink.Finish();
  for (const Child& c : o.children) {
    if (c.reference) {
      out.append(static_cast<std::size_t>(indent + 1), ' ');
      std::string name = c.ref_name;
      // The name given in the reference wins; the target's own name is used when the reference has
      // none and was resolved.
      if (name.empty() && c.resolved) name = doc.objects[c.object].name;
      out += "{ " + TextName(name);
      if (c.ref_has_guid) out += " <" + GuidText(c.ref_guid) + ">";
      out += " }\n";
    } else if (!WriteTextObject(doc, c.object, indent + 1, out, scratch, error, depth + 1)) {
      return false;
    }
  }
  out.append(static_cast<std::size_t>(indent), ' ');
  out += "}\n";
  if (indent == 0) out += "\n";
  return true;
}

bool WriteBinaryObject(const Document& doc, std::uint32_t index, BinarySink& b, Error& error, int depth) {
  if (depth > 256) {
    error.fault = Fault::WriteFailed;
    error.message = "data objects nested too deeply";
    return false;
  }
  const DataObject& o = doc.objects[index];
  b.Name(doc.templates[o.templ].name);
  // The name is stored as it is, since a length precedes it; the replacements of TextSafeName are
  // needed only in text.
  if (o.has_name) b.Name(o.name);
  b.Word(kTokOBrace);
  if (o.has_guid) b.Guid(o.guid);
  Walker walker(doc, o, error);
  if (!walker.Walk(o.templ, b, 0)) return false;
  // The last run of values is still pending after Walk. Without this it would be written after the
  // first child or the closing brace.
  b.Flush();
  for (const Child& c : o.children) {
    if (c.reference) {
      b.Word(kTokOBrace);
      std::string name = c.ref_name;
      if (name.empty() && c.resolved) name = doc.objects[c.object].name;
      // A target without a name can still be identified by GUID, so an empty name token is left
      // out.
      if (!name.empty()) b.Name(name);
      if (c.ref_has_guid) b.Guid(c.ref_guid);
      b.Word(kTokCBrace);
    } else if (!WriteBinaryObject(doc, c.object, b, error, depth + 1)) {
      return false;
    }
  }
  b.Word(kTokCBrace);
  return true;
}

}  // namespace

// Makes a name readable as one word in text: "Left Arm" becomes "Left_Arm". An empty name stays
// empty, and bytes above 0x7f are kept. Applying it twice changes nothing more.
std::string TextSafeName(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    const unsigned char u = static_cast<unsigned char>(c);
    // The zero byte is caught by the first test. strchr would also match it, against the
    // terminator of the set.
    if (u <= ' ' || u == 0x7f || std::strchr("{}[]()<>,;\"'#", c) != nullptr) c = '_';
  }
  // Only a leading slash is replaced: "/a" becomes "_a", while "a/b" stays. A name made of dots
  // alone gets an underscore in front, "..." becoming "_...".
  if (!out.empty() && out[0] == '/') out[0] = '_';
  if (!out.empty() && out.find_first_not_of('.') == std::string::npos) out.insert(0, "_");
  return out;
}

// zlib's default level (6): on real models, text or binary, it packs 3 to 25%
// tighter than the fastest level, and the best level gains at most 2% more in
// about four times the time.
constexpr int kBlockLevel = Z_DEFAULT_COMPRESSION;

// Appends to out, which already holds the 16-byte file header: first the uncompressed size, then
// the blocks. Each block has its uncompressed size, its stored size, the letters CK and a raw
// deflate stream. A body of 40000 bytes gives a total of 40016 and blocks of 32768 and 7232 bytes.
bool DeflateBlocks(std::string_view body, std::string& out, Error& error) {
  constexpr std::size_t kBlock = 32768;
  const std::uint32_t total = static_cast<std::uint32_t>(body.size() + 16);
  out.append(reinterpret_cast<const char*>(&total), 4);
  z_stream zs{};
  // Negative window bits select raw deflate, without zlib's header and checksum.
  if (deflateInit2(&zs, kBlockLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    error.fault = Fault::WriteFailed;
    error.message = "zlib could not start";
    return false;
  }
  // Sized for the worst case of a block, so one deflate call with Z_FINISH can complete the
  // stream.
  std::vector<unsigned char> buffer(deflateBound(&zs, kBlock) + 16);
  // An empty body still gets one (empty) block, so every reader sees a stream.
  for (std::size_t at = 0; at < body.size() || (at == 0 && body.empty()); at += kBlock) {
    const std::size_t n = std::min(kBlock, body.size() - at);
    deflateReset(&zs);
    // Every block is a finished stream of its own, but may refer back to the 32 KB before it. The
    // dictionary must be set after the reset, which forgets it, and before deflate. A reader has
    // to supply the same preceding bytes.
    if (at > 0) {
      const std::size_t dict = std::min<std::size_t>(at, 32768);
      deflateSetDictionary(&zs, reinterpret_cast<const Bytef*>(body.data() + at - dict), static_cast<uInt>(dict));
    }
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data() + at));
    zs.avail_in = static_cast<uInt>(n);
    zs.next_out = buffer.data();
    zs.avail_out = static_cast<uInt>(buffer.size());
    if (deflate(&zs, Z_FINISH) != Z_STREAM_END) {
      deflateEnd(&zs);
      error.fault = Fault::WriteFailed;
      error.message = "zlib could not compress a block";
      return false;
    }
    const std::size_t produced = buffer.size() - zs.avail_out;
    const std::uint16_t usize = static_cast<std::uint16_t>(n);
    // The stored size includes the two letters CK. Both sizes are 16-bit fields, which the
    // 32768-byte block length fits.
    const std::uint16_t csize = static_cast<std::uint16_t>(produced + 2);
    out.append(reinterpret_cast<const char*>(&usize), 2);
    out.append(reinterpret_cast<const char*>(&csize), 2);
    out.append("CK", 2);
    out.append(reinterpret_cast<const char*>(buffer.data()), produced);
  }
  deflateEnd(&zs);
  return true;
}

// Used by WriteDocument only to reserve storage, so text that runs longer costs a reallocation and
// nothing else. For example, 100 slots in one object with a 4-character name and no children or
// strings give 1800 + 136 characters in text, plus 512 per template.
std::size_t WrittenSizeBound(const Document& doc, WriteFormat format) {
  std::size_t slots = 0, names = 0;
  for (const DataObject& o : doc.objects) {
    slots += o.data.size();
    names += o.name.size() + 64 + o.children.size() * 24;
    for (const std::string& str : o.strings) names += str.size() + 8;
  }
  const std::size_t templates = doc.templates.size() * 512;
  // Text: a float takes at most 16 characters and its separator; binary: 4 bytes.
  return format == WriteFormat::Text ? slots * 18 + names * 2 + templates : slots * 4 + names + templates + 64;
}

// Clears out and error first. After a failure in text, out holds what was written so far; if an
// object fails in the binary forms, out is still empty, as the body is built apart.
bool WriteDocument(const Document& doc, WriteFormat format, std::string& out, Error& error) {
  out.clear();
  error = Error();
  out.reserve(WrittenSizeBound(doc, format == WriteFormat::Text ? WriteFormat::Text : WriteFormat::Binary));
  // Comes after the reserve, which fixes the buffer's address, and before any text is written into
  // it.
  AskForHugePages(out.data(), out.capacity());
  const std::vector<bool> used = UsedTemplates(doc);
  if (format == WriteFormat::Text) {
    out += "xof 0303txt 0032\n";
    ArrayScratch scratch;
    for (std::size_t i = 0; i < doc.templates.size(); ++i) {
      if (used[i]) WriteTextTemplate(doc, doc.templates[i], out);
    }
    // Only roots are started here; the other objects are reached as children of these.
    for (std::uint32_t root : doc.roots) {
      if (!WriteTextObject(doc, root, 0, out, scratch, error, 0)) return false;
    }
    return true;
  }
  // The body is kept whole because compression needs it afterwards, both for its total size and
  // for the preceding bytes that serve as each block's dictionary.
  std::string body;
  body.reserve(WrittenSizeBound(doc, WriteFormat::Binary));
  BinarySink b(body);
  for (std::size_t i = 0; i < doc.templates.size(); ++i) {
    if (used[i]) WriteBinaryTemplate(doc, doc.templates[i], b);
  }
  for (std::uint32_t root : doc.roots) {
    if (!WriteBinaryObject(doc, root, b, error, 0)) return false;
  }
  if (format == WriteFormat::Binary) {
    out = "xof 0303bin 0032";
    out += body;
    return true;
  }
  out = "xof 0303bzip0032";
  return DeflateBlocks(body, out, error);
}

}  // namespace ks::xfile
