// Index of this file
//   [SECTION] Tokens and the preprocessor
//   [SECTION] Expressions
//   [SECTION] Statements: MENU, ICON, STRINGTABLE, DIALOG/DIALOGEX
//   [SECTION] Icon files
//   [SECTION] Source generation
#include "rc_compiler.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <utility>

namespace ks::rc {

std::string Error::ToString() const {
  return file + ":" + std::to_string(line) + ": " + message;
}

namespace {

// A script fault; caught at the top and turned into an Error.
struct Fault {
  Error error;
};

constexpr int kMaxIncludeDepth = 16;
constexpr int kMaxMacroDepth = 64;
constexpr std::size_t kMaxIconBytes = 1u << 20;

bool EqualsNoCase(const std::string& a, const char* b) {
  std::size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// ---- [SECTION] Tokens and the preprocessor ----

enum class TokenKind { Number, Identifier, String, Punct, End };

struct Token {
  TokenKind kind = TokenKind::End;
  std::string text;         // identifier, punctuation, or the decoded string
  std::int64_t number = 0;  // for numbers
  const std::string* file = nullptr;
  int line = 0;
};

class Preprocessor {
 public:
  explicit Preprocessor(const Options& options) : options_(options) {}

  void Run(const std::string& text, const std::string& fileName, int depth) {
    const std::string* file = Intern(fileName);
    ScanFile(text, file, depth);
  }

  std::vector<Token>& tokens() { return tokens_; }
  const std::map<std::string, std::vector<Token>>& macros() const { return macros_; }

  [[noreturn]] static void Fail(const std::string* file, int line, const std::string& message) {
    throw Fault{Error{file ? *file : std::string("<script>"), line, message}};
  }

 private:
  const std::string* Intern(const std::string& name) {
    return &*names_.insert(name).first;
  }

  // Splits the file into logical lines (comments removed, continuations joined), runs
  // directives, and tokenises every other line into the output.
  void ScanFile(const std::string& text, const std::string* file, int depth) {
    std::size_t conditionalBase = conditions_.size();
    std::size_t pos = 0;
    int line = 1;
    bool inComment = false;
    while (pos < text.size()) {
      // Gather one logical line, remembering where it started.
      int startLine = line;
      std::string logical;
      while (pos < text.size()) {
        char c = text[pos];
        if (inComment) {
          if (c == '*' && pos + 1 < text.size() && text[pos + 1] == '/') {
            inComment = false;
            pos += 2;
            logical += ' ';
            continue;
          }
          if (c == '\n') {
            ++line;
            ++pos;
            break;
          }
          ++pos;
          continue;
        }
        if (c == '"') {
          // Copy a string literal whole so comment markers inside it stay text.
          logical += c;
          ++pos;
          while (pos < text.size() && text[pos] != '\n') {
            char s = text[pos];
            logical += s;
            ++pos;
            if (s == '\\' && pos < text.size() && text[pos] != '\n') {
              logical += text[pos++];
            } else if (s == '"') {
              if (pos < text.size() && text[pos] == '"') {
                logical += text[pos++];
              } else {
                break;
              }
            }
          }
          continue;
        }
        if (c == '/' && pos + 1 < text.size() && text[pos + 1] == '/') {
          while (pos < text.size() && text[pos] != '\n') ++pos;
          continue;
        }
        if (c == '/' && pos + 1 < text.size() && text[pos + 1] == '*') {
          inComment = true;
          pos += 2;
          continue;
        }
        if (c == '\\' && pos + 1 < text.size() &&
            (text[pos + 1] == '\n' || (text[pos + 1] == '\r' && pos + 2 < text.size() &&
                                       text[pos + 2] == '\n'))) {
          pos += text[pos + 1] == '\n' ? 2 : 3;
          ++line;
          continue;
        }
        if (c == '\n') {
          ++line;
          ++pos;
          break;
        }
        if (c != '\r') logical += c;
        ++pos;
      }
      ProcessLine(logical, file, startLine, depth);
    }
    if (inComment) Fail(file, line, "comment not closed before the end of the file");
    if (conditions_.size() != conditionalBase)
      Fail(file, conditionLines_.back(), "#ifdef or #ifndef without #endif");
  }

  bool Active() const {
    for (bool c : conditions_)
      if (!c) return false;
    return true;
  }

  void ProcessLine(const std::string& logical, const std::string* file, int line, int depth) {
    std::size_t i = 0;
    while (i < logical.size() && std::isspace(static_cast<unsigned char>(logical[i]))) ++i;
    if (i < logical.size() && logical[i] == '#') {
      Directive(logical.substr(i + 1), file, line, depth);
      return;
    }
    if (!Active()) return;
    Tokenize(logical, file, line, &tokens_);
  }

  void Directive(const std::string& rest, const std::string* file, int line, int depth) {
    // The directive's name first: the remainder of #include and #pragma is not made of
    // script tokens.
    std::size_t i = 0;
    while (i < rest.size() && std::isspace(static_cast<unsigned char>(rest[i]))) ++i;
    std::size_t nameStart = i;
    while (i < rest.size() && (std::isalnum(static_cast<unsigned char>(rest[i])) || rest[i] == '_')) ++i;
    const std::string name = rest.substr(nameStart, i - nameStart);
    const std::string tail = rest.substr(i);
    if (name.empty()) {
      if (tail.find_first_not_of(" \t") == std::string::npos) return;  // null directive
      Fail(file, line, "unknown preprocessor directive");
    }
    if (name == "pragma") return;
    if (name == "include") {
      if (!Active()) return;
      std::size_t open = tail.find_first_not_of(" \t");
      char closer = open == std::string::npos ? 0 : tail[open] == '"' ? '"' : tail[open] == '<' ? '>' : 0;
      std::size_t close = closer ? tail.find(closer, open + 1) : std::string::npos;
      if (close == std::string::npos || close == open + 1)
        Fail(file, line, "#include needs \"file\" or <file>");
      Include(tail.substr(open + 1, close - open - 1), closer == '>', file, line, depth);
      return;
    }
    std::vector<Token> words;
    Token self;
    self.kind = TokenKind::Identifier;
    self.text = name;
    words.push_back(self);
    if (Active() || name == "ifdef" || name == "ifndef" || name == "else" || name == "endif")
      Tokenize(tail, file, line, &words);
    if (name == "ifdef" || name == "ifndef") {
      if (words.size() != 2 || words[1].kind != TokenKind::Identifier)
        Fail(file, line, "#" + name + " needs one name");
      bool defined = macros_.count(words[1].text) != 0;
      conditions_.push_back(name == "ifdef" ? defined : !defined);
      elseSeen_.push_back(false);
      conditionLines_.push_back(line);
      return;
    }
    if (name == "else") {
      if (conditions_.empty() || elseSeen_.back()) Fail(file, line, "#else without #ifdef");
      conditions_.back() = !conditions_.back();
      elseSeen_.back() = true;
      return;
    }
    if (name == "endif") {
      if (conditions_.empty()) Fail(file, line, "#endif without #ifdef");
      conditions_.pop_back();
      elseSeen_.pop_back();
      conditionLines_.pop_back();
      return;
    }
    if (!Active()) return;
    if (name == "define") {
      if (words.size() < 2 || words[1].kind != TokenKind::Identifier)
        Fail(file, line, "#define needs a name");
      // A '(' right after the name makes a function-like macro.
      std::size_t namePos = tail.find(words[1].text);
      std::size_t after = namePos + words[1].text.size();
      if (after < tail.size() && tail[after] == '(')
        Fail(file, line, "function-like macro '" + words[1].text + "' is not supported");
      macros_[words[1].text] = std::vector<Token>(words.begin() + 2, words.end());
      return;
    }
    if (name == "undef") {
      if (words.size() != 2 || words[1].kind != TokenKind::Identifier)
        Fail(file, line, "#undef needs one name");
      macros_.erase(words[1].text);
      return;
    }
    Fail(file, line, "unsupported preprocessor directive #" + name);
  }

  void Include(const std::string& target, bool angled, const std::string* file, int line,
               int depth) {
    if (depth + 1 > kMaxIncludeDepth) Fail(file, line, "#include nested too deeply");
    namespace fs = std::filesystem;
    std::vector<fs::path> candidates;
    if (!angled) candidates.push_back(fs::path(*file).parent_path() / target);
    for (const std::string& dir : options_.includeDirs) candidates.push_back(fs::path(dir) / target);
    for (const fs::path& candidate : candidates) {
      std::error_code ec;
      if (!fs::is_regular_file(candidate, ec)) continue;
      std::string canonical = fs::weakly_canonical(candidate, ec).string();
      if (onceFiles_.count(canonical)) return;
      std::ifstream in(candidate, std::ios::binary);
      if (!in) Fail(file, line, "cannot read include file '" + candidate.string() + "'");
      std::stringstream content;
      content << in.rdbuf();
      std::string text = content.str();
      if (text.find("#pragma once") != std::string::npos) onceFiles_.insert(canonical);
      ScanFile(text, Intern(candidate.string()), depth + 1);
      return;
    }
    Fail(file, line, "include file '" + target + "' not found");
  }

 public:
  static void Tokenize(const std::string& s, const std::string* file, int line,
                       std::vector<Token>* out) {
    std::size_t i = 0;
    while (i < s.size()) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      if (std::isspace(c)) {
        ++i;
        continue;
      }
      Token token;
      token.file = file;
      token.line = line;
      if (std::isdigit(c)) {
        std::size_t start = i;
        int base = 10;
        if (c == '0' && i + 1 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
          base = 16;
          i += 2;
        }
        std::uint64_t value = 0;
        bool any = base == 10;
        while (i < s.size() && std::isxdigit(static_cast<unsigned char>(s[i]))) {
          int digit = std::isdigit(static_cast<unsigned char>(s[i]))
                          ? s[i] - '0'
                          : std::tolower(static_cast<unsigned char>(s[i])) - 'a' + 10;
          if (digit >= base)
            Fail(file, line, "malformed number '" + s.substr(start, i - start + 1) + "'");
          value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
          if (value > 0xFFFFFFFFull) Fail(file, line, "number too large");
          any = true;
          ++i;
        }
        if (!any) Fail(file, line, "hexadecimal number without digits");
        while (i < s.size() && (s[i] == 'L' || s[i] == 'l' || s[i] == 'U' || s[i] == 'u')) ++i;
        if (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_'))
          Fail(file, line, "malformed number '" + s.substr(start, i - start + 1) + "'");
        token.kind = TokenKind::Number;
        token.number = static_cast<std::int64_t>(value);
        token.text = s.substr(start, i - start);
      } else if (std::isalpha(c) || c == '_') {
        std::size_t start = i;
        while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_')) ++i;
        token.kind = TokenKind::Identifier;
        token.text = s.substr(start, i - start);
      } else if (c == '"') {
        ++i;
        bool closed = false;
        while (i < s.size()) {
          char ch = s[i++];
          if (ch == '"') {
            if (i < s.size() && s[i] == '"') {
              token.text += '"';
              ++i;
              continue;
            }
            closed = true;
            break;
          }
          if (ch == '\\') {
            if (i >= s.size()) break;
            char e = s[i++];
            switch (e) {
              case 't': token.text += '\t'; break;
              case 'n': token.text += '\n'; break;
              case 'r': token.text += '\r'; break;
              case '\\': token.text += '\\'; break;
              case '"': token.text += '"'; break;
              case 'a': token.text += '\b'; break;  // right-aligned accelerator text
              default:
                Fail(file, line, std::string("unknown escape sequence '\\") + e + "' in string");
            }
            continue;
          }
          token.text += ch;
        }
        if (!closed) Fail(file, line, "string not closed on its line");
        token.kind = TokenKind::String;
      } else if (std::strchr(",|(){}~-+&", c)) {
        token.kind = TokenKind::Punct;
        token.text = std::string(1, static_cast<char>(c));
        ++i;
      } else {
        Fail(file, line, std::string("unexpected character '") + static_cast<char>(c) + "'");
      }
      out->push_back(std::move(token));
    }
  }

 private:
  const Options& options_;
  std::set<std::string> names_;
  std::set<std::string> onceFiles_;
  std::vector<Token> tokens_;
  std::map<std::string, std::vector<Token>> macros_;
  std::vector<bool> conditions_;
  std::vector<bool> elseSeen_;
  std::vector<int> conditionLines_;
};

// ---- [SECTION] Expressions ----

class Parser {
 public:
  Parser(std::vector<Token>& tokens, const std::map<std::string, std::vector<Token>>& macros,
         const std::string& scriptFile, const Options& options)
      : tokens_(tokens), macros_(macros), scriptFile_(scriptFile), options_(options) {
    Token end;
    end.kind = TokenKind::End;
    end.file = tokens_.empty() ? &scriptFile_ : tokens_.back().file;
    end.line = tokens_.empty() ? 1 : tokens_.back().line;
    tokens_.push_back(end);
  }

  Script Run() {
    Script script;
    while (Peek().kind != TokenKind::End) Statement(&script);
    return script;
  }

 private:
  const Token& Peek(std::size_t ahead = 0) const {
    std::size_t i = pos_ + ahead;
    return i < tokens_.size() ? tokens_[i] : tokens_.back();
  }
  const Token& Next() {
    const Token& t = Peek();
    if (pos_ < tokens_.size() - 1) ++pos_;
    return t;
  }
  [[noreturn]] void FailAt(const Token& t, const std::string& message) const {
    Preprocessor::Fail(t.file, t.line, message);
  }
  static std::string Describe(const Token& t) {
    switch (t.kind) {
      case TokenKind::End: return "end of file";
      case TokenKind::String: return "string \"" + t.text + "\"";
      default: return "'" + t.text + "'";
    }
  }
  bool IsKeyword(const Token& t, const char* word) const {
    return t.kind == TokenKind::Identifier && EqualsNoCase(t.text, word);
  }
  bool IsPunct(const Token& t, char c) const {
    return t.kind == TokenKind::Punct && t.text.size() == 1 && t.text[0] == c;
  }
  void ExpectPunct(char c, const char* what) {
    const Token& t = Next();
    if (!IsPunct(t, c)) FailAt(t, std::string("expected '") + c + "' " + what + ", found " + Describe(t));
  }
  bool SkipComma() {
    if (IsPunct(Peek(), ',')) {
      Next();
      return true;
    }
    return false;
  }
  std::string ExpectString(const char* what) {
    const Token& t = Next();
    if (t.kind != TokenKind::String) FailAt(t, std::string("expected ") + what + ", found " + Describe(t));
    return t.text;
  }
  bool IsBegin(const Token& t) const { return IsKeyword(t, "BEGIN") || IsPunct(t, '{'); }
  bool IsEnd(const Token& t) const { return IsKeyword(t, "END") || IsPunct(t, '}'); }
  void ExpectBegin(const char* what) {
    const Token& t = Next();
    if (!IsBegin(t)) FailAt(t, std::string("expected BEGIN ") + what + ", found " + Describe(t));
  }

  // Expression grammar: or := and ('|' and)*; and := add ('&' add)*;
  // add := unary (('+'|'-') unary)*; unary := ('~'|'-') unary | NOT unary | primary.
  // In a style list, NOT x clears x's bits from what is on its left ("A | NOT B").
  std::int64_t Expression() { return OrExpr(nullptr); }

  // Evaluates a style expression whose value starts from `base`: terms joined by '|'
  // add bits, "NOT term" removes them.
  std::uint32_t StyleExpression(std::uint32_t base) {
    std::int64_t value = base;
    return static_cast<std::uint32_t>(OrExpr(&value));
  }

  std::int64_t OrExpr(std::int64_t* accumulator) {
    std::int64_t local = 0;
    std::int64_t& acc = accumulator ? *accumulator : local;
    bool first = true;
    for (;;) {
      if (IsKeyword(Peek(), "NOT")) {
        Next();
        acc &= ~AndExpr();
      } else {
        std::int64_t term = AndExpr();
        acc = (first && !accumulator) ? term : (acc | term);
      }
      first = false;
      if (!IsPunct(Peek(), '|')) break;
      Next();
    }
    return acc;
  }
  std::int64_t AndExpr() {
    std::int64_t v = AddExpr();
    while (IsPunct(Peek(), '&')) {
      Next();
      v &= AddExpr();
    }
    return v;
  }
  std::int64_t AddExpr() {
    std::int64_t v = Unary();
    while (IsPunct(Peek(), '+') || IsPunct(Peek(), '-')) {
      bool plus = Next().text == "+";
      std::int64_t r = Unary();
      v = plus ? v + r : v - r;
      v &= 0xFFFFFFFFll;
      if (v & 0x80000000ll) v -= 0x100000000ll;
    }
    return v;
  }
  std::int64_t Unary() {
    const Token& t = Peek();
    if (IsPunct(t, '~')) {
      Next();
      return ~Unary();
    }
    if (IsPunct(t, '-')) {
      Next();
      return -Unary();
    }
    if (IsKeyword(t, "NOT")) {
      Next();
      return ~Unary();
    }
    return Primary();
  }
  std::int64_t Primary() {
    const Token& t = Next();
    if (t.kind == TokenKind::Number) return t.number;
    if (IsPunct(t, '(')) {
      std::int64_t v = OrExpr(nullptr);
      ExpectPunct(')', "to close the parenthesis");
      return v;
    }
    if (t.kind == TokenKind::Identifier) return Macro(t);
    FailAt(t, "expected a number or a defined name, found " + Describe(t));
  }
  // The value of a defined name: its body parsed as an expression on its own.
  std::int64_t Macro(const Token& use) {
    auto it = macros_.find(use.text);
    if (it == macros_.end()) FailAt(use, "undefined name '" + use.text + "'");
    if (it->second.empty()) FailAt(use, "name '" + use.text + "' is defined without a value");
    if (++macroDepth_ > kMaxMacroDepth) FailAt(use, "definition of '" + use.text + "' refers to itself");
    std::vector<Token> body = it->second;
    Parser sub(body, macros_, scriptFile_, options_);
    sub.macroDepth_ = macroDepth_;
    std::int64_t v = 0;
    if (macroDepth_ > 1) {
      v = sub.OrExpr(nullptr);
    } else {
      try {
        v = sub.OrExpr(nullptr);
      } catch (Fault& fault) {
        // Report the problem where the name is used, naming the definition at fault.
        fault.error.file = *use.file;
        fault.error.line = use.line;
        fault.error.message = "in the value of '" + use.text + "': " + fault.error.message;
        throw;
      }
    }
    if (sub.Peek().kind != TokenKind::End)
      FailAt(use, "value of '" + use.text + "' is not a single expression");
    --macroDepth_;
    return v;
  }
  // A number that must fit a 16-bit field: signed for coordinates and sizes, either
  // way for identifiers (a script may write 65535 or -1 for the same identifier).
  int IntegerArgument(const char* what, bool identifier = false) {
    const Token& at = Peek();
    std::int64_t v = Expression();
    if (v < -32768 || v > (identifier ? 65535 : 32767))
      FailAt(at, std::string(what) + " out of range");
    return static_cast<int>(v);
  }
  int ResourceId(const Token& at) {
    std::int64_t v = Expression();
    if (v < 1 || v > 65535) FailAt(at, "resource identifier must be 1 to 65535");
    return static_cast<int>(v);
  }

  // ---- [SECTION] Statements: MENU, ICON, STRINGTABLE, DIALOG/DIALOGEX ----

  void Statement(Script* script) {
    const Token& head = Peek();
    if (IsKeyword(head, "STRINGTABLE")) {
      Next();
      StringTable(script);
      return;
    }
    if (IsKeyword(head, "LANGUAGE")) {
      Next();
      Expression();
      ExpectPunct(',', "between the language and the sublanguage");
      Expression();
      return;
    }
    if (head.kind == TokenKind::Identifier && !macros_.count(head.text) &&
        Peek(1).kind == TokenKind::Identifier)
      FailAt(head, "resource name '" + head.text + "' is not defined; use a numeric identifier");
    if (head.kind != TokenKind::Number && head.kind != TokenKind::Identifier &&
        !IsPunct(head, '('))
      FailAt(head, "expected a resource statement, found " + Describe(head));
    int id = ResourceId(head);
    const Token& type = Next();
    if (IsKeyword(type, "MENU")) {
      Menu(script, id, type);
    } else if (IsKeyword(type, "ICON")) {
      Icon(script, id, type);
    } else if (IsKeyword(type, "DIALOG") || IsKeyword(type, "DIALOGEX")) {
      DialogStatement(script, id, IsKeyword(type, "DIALOGEX"));
    } else {
      FailAt(type, "unsupported resource type " + Describe(type));
    }
  }

  // Memory options some scripts carry after the type keyword; they mean nothing here.
  void SkipMemoryOptions() {
    static const char* kOptions[] = {"DISCARDABLE", "PRELOAD", "LOADONCALL", "MOVEABLE",
                                     "FIXED", "PURE", "IMPURE"};
    for (;;) {
      bool skipped = false;
      for (const char* option : kOptions)
        if (IsKeyword(Peek(), option)) {
          Next();
          skipped = true;
        }
      if (!skipped) return;
    }
  }

  template <typename List>
  void CheckUniqueId(const List& list, int id, const Token& at, const char* kind) {
    for (const auto& r : list)
      if (r.id == id) FailAt(at, std::string(kind) + " " + std::to_string(id) + " is defined twice");
  }

  void Menu(Script* script, int id, const Token& at) {
    CheckUniqueId(script->menus, id, at, "menu");
    SkipMemoryOptions();
    ks::rc::Menu menu;
    menu.id = id;
    ExpectBegin("to open the menu");
    MenuItems(&menu.items);
    if (menu.items.empty()) FailAt(at, "menu " + std::to_string(id) + " has no items");
    script->menus.push_back(std::move(menu));
  }

  void MenuItems(std::vector<MenuItem>* items) {
    for (;;) {
      const Token& t = Next();
      if (IsEnd(t)) return;
      if (t.kind == TokenKind::End) FailAt(t, "menu not closed with END");
      MenuItem item;
      if (IsKeyword(t, "POPUP")) {
        item.text = ExpectString("the pop-up's text");
        item.flags = MF_POPUP_FLAG;
        MenuOptions(&item.flags);
        ExpectBegin("to open the pop-up");
        MenuItems(&item.children);
      } else if (IsKeyword(t, "MENUITEM")) {
        if (IsKeyword(Peek(), "SEPARATOR")) {
          Next();
          item.flags = MF_SEPARATOR_FLAG;
        } else {
          item.text = ExpectString("the item's text");
          ExpectPunct(',', "after the item's text");
          const Token& idAt = Peek();
          std::int64_t v = Expression();
          if (v < 0 || v > 65535) FailAt(idAt, "menu command identifier must be 0 to 65535");
          item.id = static_cast<int>(v);
          MenuOptions(&item.flags);
        }
      } else {
        FailAt(t, "expected POPUP, MENUITEM or END in a menu, found " + Describe(t));
      }
      items->push_back(std::move(item));
    }
  }

  void MenuOptions(std::uint32_t* flags) {
    struct Option {
      const char* name;
      std::uint32_t flag;
    };
    static const Option kOptions[] = {{"CHECKED", 0x0008}, {"GRAYED", 0x0001},
                                      {"INACTIVE", 0x0002}, {"MENUBARBREAK", 0x0020},
                                      {"MENUBREAK", 0x0040}, {"HELP", 0x4000}};
    for (;;) {
      std::size_t save = pos_;
      bool comma = SkipComma();
      const Token& t = Peek();
      bool matched = false;
      for (const Option& option : kOptions) {
        if (IsKeyword(t, option.name)) {
          *flags |= option.flag;
          matched = true;
          Next();
          break;
        }
      }
      if (!matched) {
        if (comma) FailAt(t, "unknown menu item option " + Describe(t));
        pos_ = save;
        return;
      }
    }
  }

  void Icon(Script* script, int id, const Token& at) {
    CheckUniqueId(script->icons, id, at, "icon");
    SkipMemoryOptions();
    const Token& fileToken = Peek();
    std::string name = ExpectString("the icon's file name");
    ks::rc::Icon icon;
    icon.id = id;
    icon.bytes = ReadIcon(name, fileToken);
    script->icons.push_back(std::move(icon));
  }

  void StringTable(Script* script) {
    SkipMemoryOptions();
    ExpectBegin("to open the string table");
    for (;;) {
      const Token& t = Peek();
      if (IsEnd(t)) {
        Next();
        return;
      }
      if (t.kind == TokenKind::End) FailAt(t, "string table not closed with END");
      int id = 0;
      {
        std::int64_t v = Expression();
        if (v < 0 || v > 65535) FailAt(t, "string identifier must be 0 to 65535");
        id = static_cast<int>(v);
      }
      SkipComma();
      std::string text = ExpectString("the string's text");
      for (const StringEntry& s : script->strings)
        if (s.id == id) FailAt(t, "string " + std::to_string(id) + " is defined twice");
      script->strings.push_back({id, std::move(text)});
    }
  }

  void DialogStatement(Script* script, int id, bool extended) {
    const Token& at = Peek();
    CheckUniqueId(script->dialogs, id, at, "dialog");
    SkipMemoryOptions();
    Dialog dialog;
    dialog.id = id;
    dialog.extended = extended;
    dialog.x = IntegerArgument("x");
    ExpectPunct(',', "after the dialog's x");
    dialog.y = IntegerArgument("y");
    ExpectPunct(',', "after the dialog's y");
    dialog.cx = IntegerArgument("width");
    ExpectPunct(',', "after the dialog's width");
    dialog.cy = IntegerArgument("height");
    if (extended && SkipComma()) Expression();  // help identifier
    dialog.style = WS_POPUP_BITS | WS_BORDER_BITS | WS_SYSMENU_BITS;
    bool captionGiven = false;
    for (;;) {
      const Token& t = Peek();
      if (IsBegin(t)) break;
      Next();
      if (IsKeyword(t, "STYLE")) {
        dialog.style = StyleExpression(0);
      } else if (IsKeyword(t, "EXSTYLE")) {
        dialog.exStyle = StyleExpression(0);
      } else if (IsKeyword(t, "CAPTION")) {
        dialog.caption = ExpectString("the caption");
        captionGiven = true;
      } else if (IsKeyword(t, "FONT")) {
        dialog.pointSize = IntegerArgument("point size");
        ExpectPunct(',', "after the font's point size");
        dialog.fontName = ExpectString("the font's name");
        if (extended && SkipComma()) {
          dialog.weight = IntegerArgument("font weight");
          if (SkipComma()) {
            dialog.italic = IntegerArgument("italic flag") ? 1 : 0;
            if (SkipComma()) dialog.charset = IntegerArgument("character set");
          }
        }
      } else if (IsKeyword(t, "MENU")) {
        const Token& m = Next();
        if (m.kind == TokenKind::String || m.kind == TokenKind::Identifier ||
            m.kind == TokenKind::Number)
          dialog.menuName = m.kind == TokenKind::Identifier && macros_.count(m.text)
                                ? "#" + std::to_string(Macro(m))
                            : m.kind == TokenKind::Number ? "#" + m.text
                                                          : m.text;
        else
          FailAt(m, "expected the menu's name, found " + Describe(m));
      } else if (IsKeyword(t, "CLASS")) {
        dialog.windowClass = ExpectString("the window class name");
      } else if (IsKeyword(t, "LANGUAGE")) {
        Expression();
        ExpectPunct(',', "between the language and the sublanguage");
        Expression();
      } else if (IsKeyword(t, "CHARACTERISTICS") || IsKeyword(t, "VERSION")) {
        Expression();
      } else {
        FailAt(t, "unknown dialog option " + Describe(t));
      }
    }
    if (captionGiven) dialog.style |= WS_CAPTION_BITS;
    if (dialog.fontName) dialog.style |= DS_SETFONT_BITS;
    ExpectBegin("to open the dialog's controls");
    for (;;) {
      const Token& t = Next();
      if (IsEnd(t)) break;
      if (t.kind == TokenKind::End) FailAt(t, "dialog not closed with END");
      dialog.controls.push_back(ControlStatement(t));
    }
    script->dialogs.push_back(std::move(dialog));
  }

  // Published bits used as defaults (the script's own headers give the names).
  static constexpr std::uint32_t WS_POPUP_BITS = 0x80000000u;
  static constexpr std::uint32_t WS_CHILD_BITS = 0x40000000u;
  static constexpr std::uint32_t WS_VISIBLE_BITS = 0x10000000u;
  static constexpr std::uint32_t WS_CAPTION_BITS = 0x00C00000u;
  static constexpr std::uint32_t WS_BORDER_BITS = 0x00800000u;
  static constexpr std::uint32_t WS_SYSMENU_BITS = 0x00080000u;
  static constexpr std::uint32_t WS_GROUP_BITS = 0x00020000u;
  static constexpr std::uint32_t WS_TABSTOP_BITS = 0x00010000u;
  static constexpr std::uint32_t DS_SETFONT_BITS = 0x40u;
  static constexpr std::uint32_t MF_POPUP_FLAG = 0x10u;
  static constexpr std::uint32_t MF_SEPARATOR_FLAG = 0x800u;

  struct ControlKind {
    const char* keyword;
    const char* className;
    bool hasText;
    std::uint32_t defaultStyle;  // besides WS_CHILD | WS_VISIBLE
  };

  Control ControlStatement(const Token& keyword) {
    static const ControlKind kKinds[] = {
        {"LTEXT", "STATIC", true, 0x0000u | WS_GROUP_BITS},
        {"RTEXT", "STATIC", true, 0x0002u | WS_GROUP_BITS},
        {"CTEXT", "STATIC", true, 0x0001u | WS_GROUP_BITS},
        {"PUSHBUTTON", "BUTTON", true, 0x0000u | WS_TABSTOP_BITS},
        {"DEFPUSHBUTTON", "BUTTON", true, 0x0001u | WS_TABSTOP_BITS},
        {"CHECKBOX", "BUTTON", true, 0x0002u | WS_TABSTOP_BITS},
        {"AUTOCHECKBOX", "BUTTON", true, 0x0003u | WS_TABSTOP_BITS},
        {"RADIOBUTTON", "BUTTON", true, 0x0004u | WS_TABSTOP_BITS},
        {"AUTORADIOBUTTON", "BUTTON", true, 0x0009u | WS_TABSTOP_BITS},
        {"STATE3", "BUTTON", true, 0x0005u | WS_TABSTOP_BITS},
        {"AUTO3STATE", "BUTTON", true, 0x0006u | WS_TABSTOP_BITS},
        {"GROUPBOX", "BUTTON", true, 0x0007u},
        {"EDITTEXT", "EDIT", false, 0x0000u | WS_BORDER_BITS | WS_TABSTOP_BITS},
        {"LISTBOX", "LISTBOX", false, 0x0001u | WS_BORDER_BITS},
        {"COMBOBOX", "COMBOBOX", false, 0x0001u | WS_TABSTOP_BITS},
        {"SCROLLBAR", "SCROLLBAR", false, 0x0000u},
    };
    Control control;
    const std::uint32_t base = WS_CHILD_BITS | WS_VISIBLE_BITS;
    if (IsKeyword(keyword, "CONTROL")) {
      control.text = ExpectString("the control's text");
      ExpectPunct(',', "after the control's text");
      control.id = IntegerArgument("control identifier", true);
      ExpectPunct(',', "after the control's identifier");
      const Token& cls = Next();
      if (cls.kind == TokenKind::String) {
        control.className = cls.text;
      } else if (cls.kind == TokenKind::Identifier && !macros_.count(cls.text)) {
        control.className = cls.text;  // BUTTON, EDIT, ... written without quotes
      } else {
        FailAt(cls, "expected the control's class name, found " + Describe(cls));
      }
      if (control.className.empty()) FailAt(cls, "empty control class name");
      ExpectPunct(',', "after the control's class");
      control.style = StyleExpression(base);
      ExpectPunct(',', "after the control's style");
      Rectangle(&control);
      if (SkipComma()) control.exStyle = StyleExpression(0);
      return control;
    }
    for (const ControlKind& kind : kKinds) {
      if (!IsKeyword(keyword, kind.keyword)) continue;
      control.className = kind.className;
      if (kind.hasText) {
        control.text = ExpectString("the control's text");
        ExpectPunct(',', "after the control's text");
      }
      control.id = IntegerArgument("control identifier", true);
      ExpectPunct(',', "after the control's identifier");
      Rectangle(&control);
      control.style = base | kind.defaultStyle;
      if (SkipComma()) {
        control.style = StyleExpression(control.style);
        if (SkipComma()) control.exStyle = StyleExpression(0);
      }
      return control;
    }
    FailAt(keyword, "unknown control " + Describe(keyword));
  }

  void Rectangle(Control* control) {
    control->x = IntegerArgument("x");
    ExpectPunct(',', "after the control's x");
    control->y = IntegerArgument("y");
    ExpectPunct(',', "after the control's y");
    control->cx = IntegerArgument("width");
    ExpectPunct(',', "after the control's width");
    control->cy = IntegerArgument("height");
  }

  // ---- [SECTION] Icon files ----

  // Reads an .ico file and checks its directory, so a damaged icon fails the build
  // rather than the program.
  std::vector<std::uint8_t> ReadIcon(const std::string& name, const Token& at) {
    namespace fs = std::filesystem;
    std::vector<fs::path> candidates{fs::path(scriptFile_).parent_path() / name};
    for (const std::string& dir : options_.includeDirs) candidates.push_back(fs::path(dir) / name);
    for (const fs::path& candidate : candidates) {
      std::error_code ec;
      if (!fs::is_regular_file(candidate, ec)) continue;
      auto size = fs::file_size(candidate, ec);
      if (ec || size > kMaxIconBytes) FailAt(at, "icon file '" + name + "' is too large");
      std::ifstream in(candidate, std::ios::binary);
      std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
      if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)))
        FailAt(at, "cannot read icon file '" + name + "'");
      auto word = [&](std::size_t o) { return static_cast<unsigned>(bytes[o] | (bytes[o + 1] << 8)); };
      auto dword = [&](std::size_t o) {
        return static_cast<std::uint64_t>(word(o)) | (static_cast<std::uint64_t>(word(o + 2)) << 16);
      };
      if (bytes.size() < 6 || word(0) != 0 || word(2) != 1 || word(4) == 0)
        FailAt(at, "'" + name + "' is not an icon file");
      std::size_t count = word(4);
      if (bytes.size() < 6 + 16 * count) FailAt(at, "icon file '" + name + "' is truncated");
      for (std::size_t i = 0; i < count; ++i) {
        std::uint64_t length = dword(6 + 16 * i + 8);
        std::uint64_t offset = dword(6 + 16 * i + 12);
        if (length == 0 || offset + length > bytes.size())
          FailAt(at, "image " + std::to_string(i + 1) + " of icon file '" + name +
                         "' lies outside the file");
      }
      return bytes;
    }
    FailAt(at, "icon file '" + name + "' not found");
  }

  std::vector<Token>& tokens_;
  const std::map<std::string, std::vector<Token>>& macros_;
  const std::string& scriptFile_;
  const Options& options_;
  std::size_t pos_ = 0;
  int macroDepth_ = 0;
};

// ---- [SECTION] Source generation ----

std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          // Octal escapes of three digits never run into a following digit.
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\%03o", c);
          out += buffer;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string Hex(std::uint32_t v) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08Xu", v);
  return buffer;
}

class Generator {
 public:
  std::string Run(const Script& script, const std::string& functionName) {
    out_ << "// Generated by the resource compiler from the resource script. Do not edit.\n"
         << "#include <winres_format.h>\n\n"
         << "namespace {\n\n"
         << "using ks::win32::DialogControlResource;\n"
         << "using ks::win32::DialogResource;\n"
         << "using ks::win32::IconResource;\n"
         << "using ks::win32::MenuItemResource;\n"
         << "using ks::win32::MenuResource;\n"
         << "using ks::win32::StringResource;\n\n";
    std::vector<std::string> dialogEntries;
    for (const Dialog& d : script.dialogs) dialogEntries.push_back(DialogTable(d));
    std::vector<std::string> menuEntries;
    for (const Menu& m : script.menus) {
      std::string items = MenuItems(m.items);
      menuEntries.push_back("{" + std::to_string(m.id) + ", " + items + "}");
    }
    std::vector<std::string> iconEntries;
    for (const Icon& icon : script.icons) {
      std::string name = "kIcon" + std::to_string(icon.id);
      out_ << "const BYTE " << name << "[] = {";
      for (std::size_t i = 0; i < icon.bytes.size(); ++i) {
        if (i % 16 == 0) out_ << "\n   ";
        out_ << " " << static_cast<unsigned>(icon.bytes[i]) << ",";
      }
      out_ << "\n};\n\n";
      iconEntries.push_back("{" + std::to_string(icon.id) + ", " + name + "}");
    }
    std::vector<std::string> stringEntries;
    for (const StringEntry& s : script.strings)
      stringEntries.push_back("{" + std::to_string(s.id) + ", " + Quote(s.text) + "}");

    auto table = [&](const char* type, const char* name, const std::vector<std::string>& entries) {
      if (entries.empty()) return std::string("{}");
      out_ << "const " << type << " " << name << "[] = {\n";
      for (const std::string& e : entries) out_ << "    " << e << ",\n";
      out_ << "};\n\n";
      return std::string(name);
    };
    std::string dialogs = table("DialogResource", "kDialogs", dialogEntries);
    std::string menus = table("MenuResource", "kMenus", menuEntries);
    std::string icons = table("IconResource", "kIcons", iconEntries);
    std::string strings = table("StringResource", "kStrings", stringEntries);
    out_ << "}  // namespace\n\n"
         << "const ks::win32::ResourceModule& " << functionName << "() {\n"
         << "  static const ks::win32::ResourceModule resources{" << dialogs << ", " << menus
         << ", " << icons << ", " << strings << "};\n"
         << "  return resources;\n"
         << "}\n";
    return out_.str();
  }

 private:
  std::string DialogTable(const Dialog& d) {
    std::string controls = "{}";
    if (!d.controls.empty()) {
      controls = "kDialog" + std::to_string(d.id) + "Controls";
      out_ << "const DialogControlResource " << controls << "[] = {\n";
      for (const Control& c : d.controls) {
        out_ << "    {" << Quote(c.className) << ", " << Quote(c.text) << ", " << c.id << ", "
             << Hex(c.style) << ", " << Hex(c.exStyle) << ", " << c.x << ", " << c.y << ", "
             << c.cx << ", " << c.cy << "},\n";
      }
      out_ << "};\n\n";
    }
    auto optional = [](const std::optional<std::string>& s) {
      return s ? Quote(*s) : std::string("nullptr");
    };
    std::ostringstream e;
    e << "{" << d.id << ", " << (d.extended ? "true" : "false") << ", " << Hex(d.style) << ", "
      << Hex(d.exStyle) << ", " << d.x << ", " << d.y << ", " << d.cx << ", " << d.cy << ", "
      << Quote(d.caption) << ", " << optional(d.menuName) << ", " << optional(d.windowClass)
      << ", " << optional(d.fontName) << ", " << d.pointSize << ", " << d.weight << ", "
      << d.italic << ", " << d.charset << ", " << controls << "}";
    return e.str();
  }

  // Emits the tables of a menu level (children first) and returns its table's name.
  std::string MenuItems(const std::vector<MenuItem>& items) {
    if (items.empty()) return "{}";
    std::vector<std::string> children;
    for (const MenuItem& item : items) children.push_back(MenuItems(item.children));
    std::string name = "kMenuItems" + std::to_string(++menuTables_);
    out_ << "const MenuItemResource " << name << "[] = {\n";
    for (std::size_t i = 0; i < items.size(); ++i) {
      const MenuItem& item = items[i];
      out_ << "    {" << Quote(item.text) << ", " << item.id << ", " << Hex(item.flags) << ", "
           << children[i] << "},\n";
    }
    out_ << "};\n\n";
    return name;
  }

  std::ostringstream out_;
  int menuTables_ = 0;
};

}  // namespace

bool CompileText(const std::string& text, const std::string& fileName, const Options& options,
                 Script* script, Error* error) {
  try {
    Preprocessor preprocessor(options);
    preprocessor.Run(text, fileName, 0);
    Parser parser(preprocessor.tokens(), preprocessor.macros(), fileName, options);
    *script = parser.Run();
    return true;
  } catch (const Fault& fault) {
    if (error) *error = fault.error;
    return false;
  }
}

bool CompileFile(const std::string& path, const Options& options, Script* script, Error* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = Error{path, 0, "cannot open the resource script"};
    return false;
  }
  std::stringstream content;
  content << in.rdbuf();
  return CompileText(content.str(), path, options, script, error);
}

std::string GenerateSource(const Script& script, const std::string& functionName) {
  return Generator().Run(script, functionName);
}

}  // namespace ks::rc
