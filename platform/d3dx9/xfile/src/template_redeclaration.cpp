// A declaration is held token by token against the shared template it names, so
// that repeating a standard template allocates and builds nothing. What the full
// reading would store is compared field by field; the first difference gives up.
#include "template_redeclaration.h"

#include <cstring>

namespace ks::xfile {
namespace {

class RedeclarationMatcher {
 public:
  RedeclarationMatcher(Lexer& lexer, const Document& doc, const Template& shared)
      : lex_(lexer), doc_(doc), shared_(shared) {}

  bool Matches() {
    Token t;
    if (!lex_.Next(t) || t.kind != Tok::OBrace) return false;
    if (!lex_.Next(t) || t.kind != Tok::Guid || std::memcmp(&t.guid, &shared_.guid, sizeof(GUID)) != 0) return false;
    for (;;) {
      if (!lex_.Next(t)) return false;
      if (t.kind == Tok::CBrace) break;
      if (t.kind == Tok::Semicolon || t.kind == Tok::Comma) continue;
      if (t.kind == Tok::OBracket) {
        if (!Restriction()) return false;
        continue;
      }
      if (!Member(t)) return false;
    }
    return members_ == shared_.members.size() && openness_ == shared_.openness &&
           restrictions_ == shared_.restrictions.size() && LinksStillShared();
  }

 private:
  // One member, from its type on; t holds the type (or "array").
  bool Member(Token& t) {
    if (members_ >= shared_.members.size()) return false;
    const ks::xfile::Member& m = shared_.members[members_];
    Kw kw = KeywordOf(t);
    bool isArray = false;
    if (kw == Kw::Array) {
      isArray = true;
      if (!lex_.Next(t)) return false;
      kw = KeywordOf(t);
    }
    Primitive type;
    if (PrimitiveOf(kw, type)) {
      if (type != m.type) return false;
    } else if (t.kind != Tok::Name || m.type != Primitive::Struct || t.text != m.type_name) {
      return false;
    }
    if (!lex_.Next(t) || t.kind != Tok::Name || t.text != m.name) return false;
    std::size_t dims = 0;
    for (;;) {
      Token p;
      if (!lex_.Peek(p)) return false;
      if (p.kind != Tok::OBracket) break;
      lex_.Next(p);
      if (!lex_.Next(t) || dims >= m.dims.size()) return false;
      const Dimension& d = m.dims[dims++];
      if (t.kind == Tok::Integer) {
        if (d.member != -1 || d.constant != t.u) return false;
      } else if (t.kind == Tok::Name) {
        // The last earlier member of that name sizes the array.
        int sizing = -1;
        for (std::size_t i = 0; i < members_; ++i) {
          if (shared_.members[i].name == t.text) sizing = static_cast<int>(i);
        }
        if (sizing < 0 || d.member != sizing || d.constant != 0) return false;
      } else {
        return false;
      }
      if (!lex_.Next(t) || t.kind != Tok::CBracket) return false;
    }
    if (dims != m.dims.size() || (isArray && dims == 0)) return false;
    ++members_;
    return true;
  }

  // One bracketed restriction, after its '['; names must follow the shared
  // template's list in order. A list that an open group would clear again is
  // left to the full reading.
  bool Restriction() {
    Token t;
    int dots = 0;
    bool any = false;
    for (;;) {
      if (!lex_.Next(t)) return false;
      if (t.kind == Tok::CBracket) break;
      if (t.kind == Tok::Dot) {
        ++dots;
      } else if (t.kind == Tok::Ellipsis) {
        dots += 3;
      } else if (t.kind == Tok::Name) {
        if (restrictions_ >= shared_.restrictions.size() || t.text != shared_.restrictions[restrictions_]) return false;
        ++restrictions_;
        any = true;
      } else if (t.kind != Tok::Comma && t.kind != Tok::Guid) {
        return false;
      }
    }
    if (dots >= 3 || !any) {
      if (restrictions_ != 0) return false;
      openness_ = Openness::Open;
    } else if (openness_ != Openness::Open) {
      openness_ = Openness::Restricted;
    }
    return true;
  }

  // The templates the members name resolve as the shared template's links do,
  // to templates that are themselves still shared, so that what the full reading
  // would work out from them (float runs, links) is what the shared one holds.
  bool LinksStillShared() const {
    for (const ks::xfile::Member& m : shared_.members) {
      if (m.type != Primitive::Struct) continue;
      const int s = doc_.FindTemplate(m.type_name);
      if (s < 0 || s != m.struct_template || !doc_.templates.IsShared(static_cast<std::size_t>(s))) return false;
    }
    return true;
  }

  Lexer& lex_;
  const Document& doc_;
  const Template& shared_;
  std::size_t members_ = 0;
  std::size_t restrictions_ = 0;
  Openness openness_ = Openness::Closed;
};

}  // namespace

bool SkipSharedRedeclaration(Lexer& lexer, const Document& doc, std::string_view name) {
  const int index = doc.FindTemplate(name);
  if (index < 0 || !doc.templates.IsShared(static_cast<std::size_t>(index))) return false;
  const Template& shared = doc.templates[static_cast<std::size_t>(index)];
  if (shared.name != name) return false;
  const Lexer::Mark start = lexer.Here();
  if (RedeclarationMatcher(lexer, doc, shared).Matches()) return true;
  lexer.Return(start);
  return false;
}

}  // namespace ks::xfile
