// Reading .x files: header, the text and binary token streams, and the
// template-driven parse of data objects into a Document.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "inflate_body.h"
#include "name_case.h"
#include "template_redeclaration.h"
#include "xfile_document.h"
#include "xfile_tokens.h"

namespace ks::xfile {

namespace {

// ---------------------------------------------------------------------------
// The parser: one pass over tokens, templates and data objects alike.

class Parser {
 public:
  // The lexer, document and error belong to the caller and are held by reference, so they must
  // outlive the parser.
  Parser(Lexer& lexer, Document& doc, Error& error) : lex_(lexer), doc_(doc), error_(error) {}

  // Looks at each top-level token with Peek and leaves a name in place, because ParseObject reads
  // the template name itself. Stray commas and semicolons between items are passed over. An object
  // whose template is unknown has been read to its closing brace by then and gets no entry in
  // roots.
  bool Run() {
    // A small file's objects and templates then move no more than once or twice.
    doc_.objects.reserve(kFirstObjects);
    // ParseDocument has already put the standard templates in the document, so the new room is
    // added to the present size.
    doc_.templates.reserve(doc_.templates.size() + kFirstObjects);
    for (;;) {
      Token t;
      if (!lex_.Peek(t)) return Fail();
      if (t.kind == Tok::End) return true;
      if (t.kind == Tok::Comma || t.kind == Tok::Semicolon) {
        lex_.Next(t);
        continue;
      }
      if (IsKeyword(t, Kw::Template)) {
        lex_.Next(t);
        if (!ParseTemplate()) return false;
        continue;
      }
      if (t.kind == Tok::Name) {
        std::uint32_t index = 0;
        bool skipped = false;
        if (!ParseObject(index, skipped, 0)) return false;
        if (!skipped) doc_.roots.push_back(index);
        continue;
      }
      return Unexpected(t, "a template or a data object");
    }
  }

 private:
  // Bounds the recursion of ParseObject. A top-level object has depth 0 and depth 256 is still
  // accepted, so 257 levels can be nested before the parse stops with an error.
  static constexpr int kMaxDepth = 256;
  static constexpr std::size_t kFirstObjects = 16;
  static constexpr std::size_t kFirstMembers = 8;
  static constexpr std::size_t kFirstChildren = 4;

  // Ends a parse step after the lexer refused a token. An error already recorded stays, as it is
  // nearer the cause; otherwise the lexer's own message is used. It returns false so that callers
  // can write "return Fail()", and Set and Unexpected follow the same pattern.
  bool Fail() {
    if (!error_) {
      Set(lex_.AtEnd() ? Fault::UnexpectedEnd : Fault::UnexpectedToken, lex_.Location(),
          lex_.LastError().empty() ? std::string("unreadable data") : lex_.LastError());
    }
    return false;
  }
  bool Set(Fault fault, const std::string& where, const std::string& what) {
    error_.fault = fault;
    error_.message = where + ": " + what;
    return false;
  }
  // Running out of input gets a fault of its own, so a truncated file can be told from one with a
  // wrong token.
  bool Unexpected(const Token& t, const char* expected) {
    if (t.kind == Tok::End) {
      return Set(Fault::UnexpectedEnd, lex_.Location(), std::string("the file ends where ") + expected + " was expected");
    }
    return Set(Fault::UnexpectedToken, lex_.Location(),
               std::string("expected ") + expected + ", found " + Describe(t));
  }

  bool IsKeyword(const Token& t, Kw kw) const { return KeywordOf(t) == kw; }

  bool Expect(Tok kind, const char* what) {
    Token t;
    if (!lex_.Next(t)) return Fail();
    if (t.kind != kind) return Unexpected(t, what);
    return true;
  }

  // template Name { <guid> members [restriction] }
  bool ParseTemplate() {
    Token t;
    if (!lex_.Next(t)) return Fail();
    if (t.kind != Tok::Name) return Unexpected(t, "a template name");
    // Exporters declare the standard templates again ahead of their data; such a
    // declaration changes nothing and costs only its reading.
    if (SkipSharedRedeclaration(lex_, doc_, t.text)) return true;
    // The template is built aside and enters the document after its closing brace, so a
    // declaration that fails halfway leaves the known templates as they were.
    Template tmpl;
    tmpl.members.reserve(kFirstMembers);  // most templates have a handful of members
    tmpl.name.assign(t.text);
    if (!Expect(Tok::OBrace, "'{' after the template name")) return false;
    if (!lex_.Next(t)) return Fail();
    if (t.kind != Tok::Guid) return Unexpected(t, "the template's GUID");
    tmpl.guid = t.guid;
    for (;;) {
      if (!lex_.Next(t)) return Fail();
      if (t.kind == Tok::CBrace) break;
      if (t.kind == Tok::Semicolon || t.kind == Tok::Comma) continue;
      if (t.kind == Tok::OBracket) {
        if (!ParseRestriction(tmpl)) return false;
        continue;
      }
      Member m;
      bool isArray = false;
      Kw kw = KeywordOf(t);
      // The array keyword stands before the type, so the type is the token after it.
      if (kw == Kw::Array) {
        isArray = true;
        if (!lex_.Next(t)) return Fail();
        kw = KeywordOf(t);
      }
      if (!MemberType(t, kw, m)) return false;
      if (!lex_.Next(t)) return Fail();
      if (t.kind != Tok::Name) return Unexpected(t, "a member name");
      m.name.assign(t.text);
      for (;;) {
        Token p;
        // Peek leaves the token after the last size in the stream, for the member loop to deal
        // with.
        if (!lex_.Peek(p)) return Fail();
        if (p.kind != Tok::OBracket) break;
        lex_.Next(p);
        if (!lex_.Next(t)) return Fail();
        Dimension d;
        if (t.kind == Tok::Integer) {
          d.constant = t.u;
        } else if (t.kind == Tok::Name) {
          // A size may name an earlier member, whose position is kept: in "DWORD n; array DWORD
          // v[n];" the size of v gets member 0. The member being declared is not in the list yet,
          // so it cannot size itself. Case counts in this comparison, and if two members share a
          // name the later one is taken.
          for (std::size_t i = 0; i < tmpl.members.size(); ++i) {
            if (tmpl.members[i].name == t.text) d.member = static_cast<int>(i);
          }
          if (d.member < 0) {
            return Set(Fault::BadArraySize, lex_.Location(),
                       "array size '" + std::string(t.text) + "' names no earlier member of template " + tmpl.name);
          }
        } else {
          return Unexpected(t, "an array size");
        }
        if (!Expect(Tok::CBracket, "']'")) return false;
        m.dims.push_back(d);
      }
      // Sizes are accepted without the array keyword too, but the keyword without a size is an
      // error.
      if (isArray && m.dims.empty()) return Set(Fault::BadArraySize, lex_.Location(), "array member without a size");
      // The index is negative when the type is not declared yet; ReadMembers then searches by name
      // again once values are read. An index found here stays good because a later declaration
      // replaces a template in its place.
      if (m.type == Primitive::Struct) m.struct_template = doc_.FindTemplate(m.type_name);
      tmpl.members.push_back(std::move(m));
    }
    // This must come after the member loop, since it looks at the complete member list and at the
    // openness that a restriction may have set.
    ComputeFloatRun(tmpl);
    int existing = doc_.FindTemplate(tmpl.name);
    if (existing >= 0) {
      // Replacing in place keeps the index that struct members and parsed objects hold. The lookup
      // table stays valid as well: the old and new names differ at most in case, and such names
      // hash alike.
      doc_.templates.Replace(static_cast<std::size_t>(existing), std::move(tmpl));
    } else {
      doc_.templates.push_back(std::move(tmpl));
    }
    return true;
  }

  // Reads up to the closing bracket; the opening one is already consumed. Three dots, as single
  // tokens or as one ellipsis, make the template open, and so does a list without names. Otherwise
  // the names are collected and the template becomes restricted. GUIDs beside the names are passed
  // over, so children are matched by name alone.
  bool ParseRestriction(Template& tmpl) {
    Token t;
    int dots = 0;
    bool any = false;
    for (;;) {
      if (!lex_.Next(t)) return Fail();
      if (t.kind == Tok::CBracket) break;
      if (t.kind == Tok::Dot) {
        ++dots;
        continue;
      }
      if (t.kind == Tok::Ellipsis) {
        dots += 3;
        continue;
      }
      if (t.kind == Tok::Comma || t.kind == Tok::Guid) continue;
      if (t.kind == Tok::Name) {
        any = true;
        tmpl.restrictions.emplace_back(t.text);
        continue;
      }
      return Unexpected(t, "a restriction");
    }
    if (dots >= 3 || !any) {
      tmpl.openness = Openness::Open;
      tmpl.restrictions.clear();
    } else if (tmpl.openness != Openness::Open) {
      // Once a template is open, a further bracketed list does not narrow it.
      tmpl.openness = Openness::Restricted;
    }
    return true;
  }

  // The member type that token t (whose keyword is kw) names.
  bool MemberType(const Token& t, Kw kw, Member& m) {
    // PrimitiveOf fills in the type when the keyword is a built-in one. Any other name is taken as
    // a template, and whether that template exists is not checked here.
    if (PrimitiveOf(kw, m.type)) return true;
    if (t.kind != Tok::Name) return Unexpected(t, "a member type");
    m.type = Primitive::Struct;
    m.type_name.assign(t.text);
    return true;
  }

  // Works out which shortcuts ReadMembers can take for this template. float_run is the number of
  // float slots one instance fills when it holds nothing but floats in fixed numbers: three FLOAT
  // members give 3, and a template with an array of two such structs gives 2 * 3 = 6. Each early
  // return leaves float_run unset, and the members are then read one by one.
  void ComputeFloatRun(Template& tmpl) {
    const auto isInteger = [](Primitive p) {
      return p == Primitive::Dword || p == Primitive::Word || p == Primitive::Sdword || p == Primitive::Sword ||
             p == Primitive::Char || p == Primitive::Uchar;
    };
    // The shape meant here is a closed template with one DWORD count followed by one DWORD array
    // of that length, such as a face and its vertex indices. An array of these is read by a single
    // ReadCountedLists call.
    tmpl.counted_integers = tmpl.members.size() == 2 && tmpl.members[0].dims.empty() &&
                           tmpl.members[0].type == Primitive::Dword && tmpl.members[1].dims.size() == 1 &&
                           tmpl.members[1].dims[0].member == 0 && isInteger(tmpl.members[1].type) &&
                           tmpl.members[1].type == Primitive::Dword && tmpl.openness == Openness::Closed;
    // Holds for templates made up of plain FLOAT members. DOUBLE members and arrays rule it out,
    // though both may still form a float_run. A template without members does not qualify.
    tmpl.scalar_floats = !tmpl.members.empty();
    for (const Member& m : tmpl.members) {
      tmpl.scalar_floats = tmpl.scalar_floats && m.dims.empty() && m.type == Primitive::Float;
    }
    std::uint32_t run = 0;
    for (Member& m : tmpl.members) {
      std::uint32_t count = 1;
      for (const Dimension& d : m.dims) {
        // A size taken from a member differs from object to object, so there is no fixed run.
        if (d.member >= 0) return;
        count *= d.constant;
      }
      if (m.type == Primitive::Float || m.type == Primitive::Double) {
        run += count;
      } else if (m.type == Primitive::Struct) {
        int s = doc_.FindTemplate(m.type_name);
        // A struct member keeps the run going when its template is known and is itself a pure run
        // of floats.
        if (s < 0 || doc_.templates[static_cast<std::size_t>(s)].float_run == 0) return;
        run += count * doc_.templates[s].float_run;
      } else {
        return;
      }
      // Beyond 4096 floats an instance gets no run, which also keeps the factor small that
      // ReadMembers multiplies element counts by.
      if (run > 4096) return;
    }
    tmpl.float_run = run;
  }

  // Template [name] { [<guid>] members children }
  bool ParseObject(std::uint32_t& index, bool& skipped, int depth) {
    if (depth > kMaxDepth) return Set(Fault::BadValue, lex_.Location(), "data objects nested too deeply");
    Token t;
    // The caller has peeked at this token and found a name, so the result is not tested.
    lex_.Next(t);
    // Token texts point into the bytes being parsed, which outlive the parse.
    const std::string_view templView = t.text;
    std::uint32_t where = lex_.Position();
    DataObject object;
    object.where = where;
    if (!lex_.Next(t)) return Fail();
    // A name such as 01 reaches the parser as a number, so numbers are accepted as names with
    // their spelling kept. A number without text has no spelling to use and fails the test for the
    // brace below.
    if (t.kind == Tok::Name || ((t.kind == Tok::Integer || t.kind == Tok::Float) && !t.text.empty())) {
      object.name.assign(t.text);
      object.has_name = true;
      if (!lex_.Next(t)) return Fail();
    }
    if (t.kind == Tok::Guid) {
      object.guid = t.guid;
      object.has_guid = true;
      if (!lex_.Next(t)) return Fail();
    }
    if (t.kind != Tok::OBrace) return Unexpected(t, "'{' to open the data object");
    Token p;
    if (!lex_.Peek(p)) return Fail();
    // The GUID may also stand just inside the brace, and there it overrides one given before it.
    // Peek is used because the token may instead be the first member's value.
    if (p.kind == Tok::Guid) {
      lex_.Next(p);
      object.guid = p.guid;
      object.has_guid = true;
    }
    // The template is looked up after the opening brace is consumed, since SkipBlock starts
    // counting inside the block. Skipping drops everything nested in the object too, even objects
    // whose templates are known; references to them then find nothing.
    int templ = doc_.FindTemplate(templView);
    if (templ < 0) {
      doc_.warnings.push_back(lex_.Location() + ": no template '" + std::string(templView) + "'; the object is skipped");
      skipped = true;
      return SkipBlock();
    }
    object.templ = static_cast<std::uint32_t>(templ);
    // The member depth starts at 0 for each object; it counts structs within structs, apart from
    // the nesting of objects.
    if (!ReadMembers(static_cast<std::uint32_t>(templ), object, 0)) return false;
    // Children: nested objects and references, up to the closing brace.
    const std::size_t tp = static_cast<std::size_t>(templ);
    for (;;) {
      if (!lex_.Peek(p)) return Fail();
      if (p.kind == Tok::Comma || p.kind == Tok::Semicolon) {
        lex_.Next(p);
        continue;
      }
      if (p.kind == Tok::CBrace) {
        lex_.Next(p);
        break;
      }
      // A brace where a child could start opens a reference: { name }, { name <guid> } or { <guid>
      // }. The target may come later in the file, so the name and GUID are just stored here and
      // ResolveReferences links them.
      if (p.kind == Tok::OBrace) {
        lex_.Next(p);
        Child c;
        c.reference = true;
        if (!lex_.Next(t)) return Fail();
        if (t.kind == Tok::Name || t.kind == Tok::Integer || t.kind == Tok::Float) {
          c.ref_name.assign(t.text);
          if (!lex_.Next(t)) return Fail();
        }
        if (t.kind == Tok::Guid) {
          c.ref_guid = t.guid;
          c.ref_has_guid = true;
          if (!lex_.Next(t)) return Fail();
        }
        if (t.kind != Tok::CBrace) return Unexpected(t, "'}' to close the reference");
        // This also catches a number token without text, which leaves the name empty.
        if (c.ref_name.empty() && !c.ref_has_guid) return Set(Fault::BadReference, lex_.Location(), "empty reference");
        CheckChildAllowed(doc_.templates[tp], std::string_view(), c.ref_name);
        ReserveChildren(object);
        object.children.push_back(std::move(c));
        continue;
      }
      if (p.kind == Tok::Name) {
        const std::string_view childTemplate = p.text;
        std::uint32_t child = 0;
        bool childSkipped = false;
        if (!ParseObject(child, childSkipped, depth + 1)) return false;
        if (!childSkipped) {
          CheckChildAllowed(doc_.templates[tp], childTemplate, std::string_view());
          Child c;
          c.object = child;
          // A nested object's index is known at once, so ResolveReferences passes over it.
          c.resolved = true;
          ReserveChildren(object);
          object.children.push_back(c);
        }
        continue;
      }
      // The members have taken as many values as their counts ask for. One more value, such as a
      // fourth after a count of 3, means that count and data disagree, so it is reported as an
      // array size error.
      if (p.kind == Tok::Integer || p.kind == Tok::Float || p.kind == Tok::String) {
        return Set(Fault::BadArraySize, lex_.Location(),
                   "more values in " + std::string(templView) + " than its counts allow (found " + Describe(p) + ")");
      }
      return Unexpected(p, "'}' to close the data object");
    }
    // An object is stored after its children, so a child's index is lower than its parent's: in A
    // { B {} C {} } B gets 0, C gets 1 and A gets 2 in an empty document. Until then the object is
    // a local, so growth of the list while children are parsed cannot move it.
    index = static_cast<std::uint32_t>(doc_.objects.size());
    doc_.objects.push_back(std::move(object));
    return true;
  }

  // A frame or mesh with children usually has a few; they then move at most once.
  static void ReserveChildren(DataObject& object) {
    if (object.children.empty()) object.children.reserve(kFirstChildren);
  }

  // Adds warnings and leaves it to the caller to store the child, so a file that breaks a
  // template's restrictions still loads. References pass an empty childTemplate; for them a closed
  // template is the one case that warns.
  void CheckChildAllowed(const Template& tp, std::string_view childTemplate, std::string_view refName) {
    if (tp.openness == Openness::Open) return;
    if (tp.openness == Openness::Closed) {
      doc_.warnings.push_back(lex_.Location() + ": template " + tp.name + " is closed but the object has children");
      return;
    }
    if (childTemplate.empty()) return;  // references are checked when resolved
    for (const std::string& r : tp.restrictions) {
      if (EqualNoCase(r, childTemplate)) return;
    }
    doc_.warnings.push_back(lex_.Location() + ": " + std::string(childTemplate) + " is not allowed inside " + tp.name);
  }

  // Reads to the brace that closes a block whose opening brace is already consumed, hence the
  // starting depth of 1. Inner braces are counted, so nested blocks are passed over whole.
  bool SkipBlock() {
    int depth = 1;
    Token t;
    while (depth > 0) {
      if (!lex_.Next(t)) return Fail();
      if (t.kind == Tok::End) return Unexpected(t, "'}'");
      if (t.kind == Tok::OBrace) ++depth;
      if (t.kind == Tok::CBrace) --depth;
    }
    return true;
  }

  // Appends the values of one template instance to object.data in member order. Nested structs are
  // flattened into the same array: a face of 3 vertices 0, 1, 2 in a count-and-array template
  // takes the slots 3, 0, 1, 2. Nothing in the data marks where a member starts, so a reader has
  // to follow the template.
  bool ReadMembers(std::uint32_t templ, DataObject& object, int depth) {
    // A template can contain itself, directly or through others, and this limit is what ends the
    // recursion then.
    if (depth > 32) return Set(Fault::BadValue, lex_.Location(), "templates nested too deeply");
    const Template& tp = doc_.templates[templ];
    // Values of this instance's scalar integer members, for array sizes.
    std::uint32_t sizes[64];
    const std::size_t memberCount = tp.members.size();
    for (std::size_t mi = 0; mi < memberCount; ++mi) {
      const Member& m = tp.members[mi];
      std::uint64_t count = 1;
      for (const Dimension& d : m.dims) {
        std::uint64_t n = d.constant;
        if (d.member >= 0) {
          // sizes holds the first 64 members. Later ones are read as usual but cannot give an
          // array size.
          if (static_cast<std::size_t>(d.member) >= 64) return Set(Fault::BadArraySize, lex_.Location(), "array size member out of range");
          n = sizes[d.member];
        }
        count *= n;
        // An element is taken to need at least one byte of input, so a larger count cannot be met
        // and is refused before room is set aside. Testing after each factor also keeps the
        // product from growing out of range: with 100 bytes left, sizes 50 and 3 stop at 150. A
        // size of 0 reads nothing.
        if (count > lex_.Remaining()) {
          return Set(Fault::BadArraySize, lex_.Location(),
                     tp.name + "." + m.name + ": " + std::to_string(count) + " elements claimed but only " +
                         std::to_string(lex_.Remaining()) + " bytes remain");
        }
      }
      if (m.dims.empty()) count = 1;
      if (m.type == Primitive::Struct) {
        int s = m.struct_template >= 0 ? m.struct_template : doc_.FindTemplate(m.type_name);
        if (s < 0) {
          return Set(Fault::UnknownTemplate, lex_.Location(), "member type '" + m.type_name + "' of " + tp.name + " is no known template");
        }
        const Template& st = doc_.templates[static_cast<std::size_t>(s)];
        // Structs made of floats are read in one go: 100 elements with a float_run of 3 become a
        // single run of 300 floats, laid out just as member-by-member reading would leave them.
        if (st.float_run > 0) {
          std::uint64_t n = count * st.float_run;
          if (!ReadFloats(object, n)) return ValueError("a number", tp, m);
        } else if (st.counted_integers) {
          bool tooLong = false;
          if (!lex_.ReadCountedLists(object.data, count, tooLong)) {
            // tooLong tells a list whose count is too large from a value that is not an integer,
            // and the two get different faults.
            if (tooLong) return Set(Fault::BadArraySize, lex_.Location(), st.name + "." + st.members[1].name + ": " + lex_.LastError());
            return ValueError("an integer", st, st.members[1]);
          }
        } else {
          for (std::uint64_t i = 0; i < count; ++i) {
            if (!ReadMembers(static_cast<std::uint32_t>(s), object, depth + 1)) return false;
          }
        }
        // A struct has no integer value of its own, so an array sized by one gets 0 elements.
        // Strings and floats are treated alike below.
        if (mi < 64) sizes[mi] = 0;
        continue;
      }
      if (m.type == Primitive::String) {
        for (std::uint64_t i = 0; i < count; ++i) {
          std::string s;
          if (!lex_.ReadString(s)) return ValueError("a string", tp, m);
          // The slot holds the string's position in object.strings, which Cursor::String turns
          // back into text.
          object.data.push_back(static_cast<std::uint32_t>(object.strings.size()));
          object.strings.push_back(std::move(s));
        }
        if (mi < 64) sizes[mi] = 0;
        continue;
      }
      if (m.type == Primitive::Float || m.type == Primitive::Double) {
        if (!ReadFloats(object, count)) return ValueError("a number", tp, m);
        if (mi < 64) sizes[mi] = 0;
        continue;
      }
      // The start is kept as an index because Grow may move the data; a pointer taken before it
      // could dangle.
      std::size_t start = object.data.size();
      Grow(object, count);
      if (!lex_.ReadIntegers(object.data.data() + start, count)) return ValueError("an integer", tp, m);
      // The lexer delivers 32-bit values, which are cut here to the member's width: a WORD of
      // 65537 becomes 1 and a CHAR of -1 becomes 255. SWORD alone is sign-extended, so 0xFFFE is
      // stored as 0xFFFFFFFE, which is -2.
      if (m.type == Primitive::Word || m.type == Primitive::Char || m.type == Primitive::Uchar ||
          m.type == Primitive::Sword) {
        // Narrow members keep their stored width.
        for (std::size_t i = start; i < object.data.size(); ++i) {
          std::uint32_t& v = object.data[i];
          if (m.type == Primitive::Word) v &= 0xffffu;
          if (m.type == Primitive::Uchar || m.type == Primitive::Char) v &= 0xffu;
          if (m.type == Primitive::Sword) v = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(v)));
        }
      }
      // This follows the narrowing, so an array size taken from a WORD uses the stored value. An
      // array member has no single value and counts as 0.
      if (mi < 64) sizes[mi] = m.dims.empty() ? object.data[start] : 0;
    }
    return true;
  }

  // Adds count slots. Past the capacity, room grows by half again what is
  // needed: a large array followed by more members (a mesh's vertices, then its
  // faces) then moves once rather than at every member. Where the room is a
  // mapped block, unused room costs no memory, so it grows to four times what
  // is needed, though never past what the bytes left could fill: a mesh's
  // faces then join its vertices without moving them at all.
  void Grow(DataObject& object, std::uint64_t count) {
    const std::size_t size = object.data.size() + static_cast<std::size_t>(count);
    // Without a mapped block, a first 10 slots get room for 32, and a first 1000 get room for
    // 1500.
    if (size > object.data.capacity()) {
      // Small objects (a header, a matrix, a material) then take one allocation.
      std::size_t room = std::max<std::size_t>(size + size / 2, kFirstRoom);
      if (BulkIsMapped(room * sizeof(std::uint32_t))) {
        // A value takes at least 4 bytes in the binary form, and a digit and a
        // separator in the text form.
        const std::uint64_t slotsLeft = lex_.Remaining() / (doc_.encoding == Encoding::Binary ? 4 : 2);
        // With 1,000,000 slots needed and 6,000,000 bytes left in binary form, at most 1,500,000
        // more values can follow, so room is made for 2,500,000 slots rather than 4,000,000. The
        // bytes left still include the values now being added, so this is an upper bound.
        room = std::max<std::size_t>(room, static_cast<std::size_t>(std::min<std::uint64_t>(std::uint64_t{size} * 4, size + slotsLeft)));
      }
      object.data.reserve(room);
    }
    object.data.resize(size);
  }

  static constexpr std::size_t kFirstRoom = 32;

  // Stores each number, DOUBLE members included, as the bits of a 32-bit float in one slot of
  // object.data. Cursor::Float and Cursor::Floats copy these bits back out.
  bool ReadFloats(DataObject& object, std::uint64_t count) {
    std::size_t start = object.data.size();
    Grow(object, count);
    return lex_.ReadFloats(reinterpret_cast<float*>(object.data.data() + start), count);
  }

  // Names the template and member in which reading a value failed. An error already recorded is
  // kept, and input that ended is reported apart from input that could not be read as the expected
  // kind.
  bool ValueError(const char* what, const Template& tp, const Member& m) {
    if (error_) return false;
    std::string found = lex_.LastError();
    if (lex_.AtEnd()) {
      return Set(Fault::UnexpectedEnd, lex_.Location(),
                 "the file ends inside " + tp.name + "." + m.name + " (expected " + what + ")");
    }
    return Set(Fault::BadValue, lex_.Location(),
               std::string("expected ") + what + " for " + tp.name + "." + m.name + (found.empty() ? "" : ": " + found));
  }

  Lexer& lex_;
  Document& doc_;
  Error& error_;
};

// Checks the 16 fixed bytes at the start: "xof ", four version digits, a four-character encoding
// and a four-character float size. "xof 0303txt 0032" gives minor version 3, uncompressed text and
// 32-bit floats. The trailing spaces belong to the tags.
bool ParseHeader(std::string_view bytes, std::string_view source, Document& doc, bool& compressed, Error& error) {
  auto fail = [&](Fault f, const std::string& what) {
    error.fault = f;
    error.message = std::string(source) + ": " + what;
    return false;
  };
  if (bytes.empty()) return fail(Fault::BadHeader, "the file is empty");
  if (bytes.size() < 16) return fail(Fault::BadHeader, "the file is too short for an .x header (16 bytes)");
  if (bytes.substr(0, 4) != "xof ") return fail(Fault::BadHeader, "not an .x file (it does not start with \"xof \")");
  std::string_view version = bytes.substr(4, 4);
  // The major version must be 03, while any two digits pass as the minor version.
  if (version.substr(0, 2) != "03" || (version[2] < '0' || version[2] > '9') || (version[3] < '0' || version[3] > '9')) {
    return fail(Fault::BadVersion, "unsupported .x version '" + std::string(version) + "'");
  }
  doc.minor_version = (version[2] - '0') * 10 + (version[3] - '0');
  std::string_view format = bytes.substr(8, 4);
  if (format == "txt ") {
    doc.encoding = Encoding::Text;
    compressed = false;
  } else if (format == "bin ") {
    doc.encoding = Encoding::Binary;
    compressed = false;
  } else if (format == "tzip") {
    doc.encoding = Encoding::Text;
    compressed = true;
  } else if (format == "bzip") {
    doc.encoding = Encoding::Binary;
    compressed = true;
  } else {
    return fail(Fault::BadHeader, "unknown .x encoding '" + std::string(format) + "'");
  }
  std::string_view floats = bytes.substr(12, 4);
  if (floats == "0032") {
    doc.doubles = false;
  } else if (floats == "0064") {
    doc.doubles = true;
  } else {
    return fail(Fault::BadFloatSize, "unsupported float size '" + std::string(floats) + "'");
  }
  doc.compressed = compressed;
  return true;
}

// The base offset is added because body starts after the header, so that positions count from the
// start of the file.
bool ParseBody(std::string_view body, std::string_view source, std::uint32_t baseOffset, Document& doc, Error& error) {
  Lexer lexer(body, doc.encoding, doc.doubles, source, baseOffset);
  Parser parser(lexer, doc, error);
  return parser.Run();
}

}  // namespace

// Clears out and error first, so a document can be used again. When parsing fails, out may hold
// what was read up to that point; use it only after a return of true.
bool ParseDocument(std::string_view bytes, std::string_view sourceName, Document& out, Error& error) {
  out = Document();
  error = Error();
  bool compressed = false;
  if (!ParseHeader(bytes, sourceName, out, compressed, error)) return false;
  // The standard templates go in before the body is parsed, so that a file can use them without
  // declaring them and a repeated declaration can be recognized.
  out.AddStandardTemplates();
  if (!compressed) {
    if (!ParseBody(bytes.substr(16), sourceName, 16, out, error)) return false;
  } else {
    InflatedBody inflated;
    Error inflateError;
    // The inflater's message lacks the file name, so it goes to an error of its own and is copied
    // with the name in front.
    if (!InflateBody(bytes.substr(16), InflatedSizeLimit(bytes.size()), inflated, inflateError)) {
      error.fault = inflateError.fault;
      error.message = std::string(sourceName) + ": " + inflateError.message;
      return false;
    }
    // Offsets in messages count bytes of the inflated stream, after its 16-byte header.
    if (!ParseBody(inflated.View(), std::string(sourceName) + " (inflated)", 16, out, error)) return false;
  }
  // References may point forward, so they are linked after the whole body has been read.
  ResolveReferences(out);
  return true;
}

// Parses declarations into out without first adding the standard ones, which is the difference
// from ParseDocument. The bytes need a full header and an uncompressed body. The error text is
// dropped; the caller learns just whether it worked.
bool ParseStandardTemplates(std::string_view bytes, Document& out) {
  Error error;
  bool compressed = false;
  if (!ParseHeader(bytes, "standard templates", out, compressed, error)) return false;
  return ParseBody(bytes.substr(16), "standard templates", 16, out, error);
}

// Links references by name first and by GUID if there is no name or it finds nothing. Names must
// match in case here, unlike template names. A reference without a target stays unresolved and
// adds a warning, so the document still loads. Links already resolved are left alone.
void ResolveReferences(Document& doc) {
  // Most files hold no references; the name and GUID tables are only built when
  // some reference is left to link.
  bool anyReference = false;
  for (const DataObject& object : doc.objects) {
    for (const Child& c : object.children) anyReference = anyReference || (c.reference && !c.resolved);
  }
  if (!anyReference) return;
  // A reference names the first object of that name or GUID. A small document is
  // searched directly; a large one through tables built once.
  constexpr std::size_t kSearchedDirectly = 64;
  const bool direct = doc.objects.size() <= kSearchedDirectly;
  std::unordered_map<std::string, std::uint32_t> byName;
  std::unordered_map<std::string, std::uint32_t> byGuid;
  // The key is the raw bytes of the GUID with their length given, so zero bytes inside it do not
  // cut it short.
  auto guidKey = [](const GUID& g) { return std::string(reinterpret_cast<const char*>(&g), sizeof g); };
  if (!direct) {
    byName.reserve(doc.objects.size());
    for (std::uint32_t i = 0; i < doc.objects.size(); ++i) {
      // emplace leaves an existing entry alone, so the first object of a name wins, as it does in
      // the direct search.
      if (doc.objects[i].has_name) byName.emplace(doc.objects[i].name, i);
      if (doc.objects[i].has_guid) byGuid.emplace(guidKey(doc.objects[i].guid), i);
    }
  }
  // Searches the objects with matches in a small document and looks up key in the table in a large
  // one. The key is not looked at in a direct search, which is why callers then skip building it.
  auto find = [&](const auto& matches, const auto& table, const std::string& key, std::uint32_t& out) {
    if (direct) {
      for (std::uint32_t i = 0; i < doc.objects.size(); ++i) {
        if (!matches(doc.objects[i])) continue;
        out = i;
        return true;
      }
      return false;
    }
    auto it = table.find(key);
    if (it == table.end()) return false;
    out = it->second;
    return true;
  };
  for (DataObject& object : doc.objects) {
    for (Child& c : object.children) {
      if (!c.reference || c.resolved) continue;
      if (!c.ref_name.empty()) {
        auto named = [&](const DataObject& o) { return o.has_name && o.name == c.ref_name; };
        c.resolved = find(named, byName, direct ? std::string() : c.ref_name, c.object);
        if (c.resolved) continue;
      }
      if (c.ref_has_guid) {
        auto identified = [&](const DataObject& o) { return o.has_guid && std::memcmp(&o.guid, &c.ref_guid, sizeof(GUID)) == 0; };
        c.resolved = find(identified, byGuid, direct ? std::string() : guidKey(c.ref_guid), c.object);
      }
      if (!c.resolved) {
        doc.warnings.push_back("reference to '" + c.ref_name + "' names no data object");
      }
    }
  }
}

namespace {

// A hash of the name with ASCII letters folded to lower case, so names that
// differ only in case hash alike. Eight bytes at a time: setting bit 5 of every
// byte folds the letters (and merges a few other characters, which only costs a
// compare that the name itself then settles).
std::uint32_t TemplateNameHash(std::string_view name) {
  // Setting bit 5 turns 'A' (0x41) into 'a' (0x61). It also merges pairs such as '[' and '{',
  // which the name comparison in FindTemplate tells apart.
  constexpr std::uint64_t kFold = 0x2020202020202020ull;
  std::uint64_t h = name.size() * 0x9E3779B97F4A7C15ull;
  std::size_t i = 0;
  for (; i + 8 <= name.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, name.data() + i, 8);
    h = (h ^ (word | kFold)) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 29;
  }
  if (i < name.size()) {
    std::uint64_t word = 0;
    std::memcpy(&word, name.data() + i, name.size() - i);
    // Folds just the bytes the name filled: with 3 bytes left the shift is 40, leaving 0x202020
    // for the low three bytes, where a little-endian copy puts them.
    h = (h ^ (word | (kFold >> (8 * (8 - (name.size() - i)))))) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 29;
  }
  // The table uses the low bits for its slots, so the high half is mixed into them.
  return static_cast<std::uint32_t>(h ^ (h >> 32));
}

}  // namespace

// Returns the index of the template, or -1. Templates added since the last call are entered into
// the table first, so adding one needs no bookkeeping elsewhere. This const method can therefore
// write to the document, and calls on one document from several threads must be kept apart.
int Document::FindTemplate(std::string_view name) const {
  using Slot = TemplateSlot;
  // Places a template in the table by linear probing. Templates are placed in
  // index order, so among equal names the earliest sits first on the probe path.
  const auto place = [](std::vector<Slot>& table, std::uint32_t hash, int index) {
    // The table size starts at 64 and grows by doubling, so it is a power of two and the mask
    // replaces a division.
    const std::size_t mask = table.size() - 1;
    std::size_t at = hash & mask;
    while (table[at].index >= 0) at = (at + 1) & mask;
    table[at] = Slot{hash, index};
  };
  // Fewer templates than were indexed means the list has been reset, so the table is built again
  // from the start.
  if (indexed_ > templates.size()) {
    template_slots_.clear();
    indexed_ = 0;
  }
  if (indexed_ < templates.size()) {
    // Keep the table at most half full; grow it by rehashing what it holds.
    std::size_t want = template_slots_.empty() ? 64 : template_slots_.size();
    while (want < templates.size() * 2) want *= 2;
    // 32 templates fit the first 64 slots; the 33rd needs 66, so the table grows to 128. The
    // stored hashes are used again, so names are not hashed a second time.
    if (want != template_slots_.size()) {
      std::vector<Slot> grown(want);
      for (const Slot& s : template_slots_) {
        if (s.index >= 0) place(grown, s.hash, s.index);
      }
      template_slots_ = std::move(grown);
    }
    for (; indexed_ < templates.size(); ++indexed_) {
      place(template_slots_, TemplateNameHash(templates[indexed_].name), static_cast<int>(indexed_));
    }
  }
  if (template_slots_.empty()) return -1;
  const std::uint32_t hash = TemplateNameHash(name);
  const std::size_t mask = template_slots_.size() - 1;
  // The probe ends at the first empty slot, and there is one because the table is at most half
  // full.
  for (std::size_t at = hash & mask; template_slots_[at].index >= 0; at = (at + 1) & mask) {
    const Slot& s = template_slots_[at];
    if (s.hash != hash) continue;
    // The name is compared with the template itself, which also guards against
    // a template renamed in place since it was placed.
    if (EqualNoCase(templates[static_cast<std::size_t>(s.index)].name, name)) return s.index;
  }
  return -1;
}

// The slot holds the float's bit pattern, so it is copied bit for bit and not converted from an
// integer.
bool Cursor::Float(float& out) {
  std::uint32_t bits = 0;
  if (!Dword(bits)) return false;
  std::memcpy(&out, &bits, 4);
  return true;
}

// Copies all count floats or none: when too few slots remain, neither out nor the position
// changes.
bool Cursor::Floats(float* out, std::size_t count) {
  if (count > Remaining()) return false;
  std::memcpy(out, object_.data.data() + at_, count * 4);
  at_ += count;
  return true;
}

// The slot is an index into the object's strings, as stored by ReadMembers. It is checked against
// their number, so reading some other slot as a string fails if its value is out of range.
bool Cursor::String(std::string& out) {
  std::uint32_t index = 0;
  if (!Dword(index) || index >= object_.strings.size()) return false;
  out = object_.strings[index];
  return true;
}

// Some faults share a code, such as ReadFailed and BadCompression with 911 or BadValue and
// IndexOutOfRange with 901, so the fault cannot be recovered from the result.
HRESULT FaultToHresult(Fault fault) {
  // The .x file error codes of the facility 0x876.
  auto code = [](unsigned c) { return MakeFailure(0x876, c); };
  switch (fault) {
    case Fault::None: return S_OK;
    case Fault::FileNotFound: return code(905);
    case Fault::ReadFailed: return code(911);
    case Fault::BadHeader: return code(908);
    case Fault::BadVersion: return code(909);
    case Fault::BadFloatSize: return code(910);
    case Fault::BadCompression: return code(911);
    case Fault::UnexpectedEnd: return code(916);
    case Fault::UnexpectedToken: return code(912);
    case Fault::BadValue: return code(901);
    case Fault::UnknownTemplate: return code(902);
    case Fault::BadArraySize: return code(913);
    case Fault::BadReference: return code(914);
    case Fault::IndexOutOfRange: return code(901);
    case Fault::OutOfMemory: return E_OUTOFMEMORY;
    case Fault::WriteFailed: return E_FAIL;
  }
  // Reached for a value that matches none of the cases; it still yields a failure code.
  return E_FAIL;
}

}  // namespace ks::xfile
