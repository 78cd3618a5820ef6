// Recognising a template declaration that repeats a shared standard template.
#pragma once

#include <string_view>

#include "xfile_document.h"
#include "xfile_tokens.h"

namespace ks::xfile {

// With the lexer just past a template's name: true when the declaration that
// follows, from its '{' to its '}', declares exactly the shared template of that
// name the document holds (same spelling, GUID, members, array sizes and
// restrictions, and the templates its members name still the shared ones), the
// lexer then standing after it. Otherwise the lexer is back where it was, for
// the declaration to be read in full: anything unusual, malformed or merely
// different is left to that reading.
bool SkipSharedRedeclaration(Lexer& lexer, const Document& doc, std::string_view name);

}  // namespace ks::xfile
