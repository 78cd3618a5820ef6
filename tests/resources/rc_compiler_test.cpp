// The resource compiler: what it makes of the statements it understands, and the
// errors (with file and line) it gives for everything else.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "rc_compiler.h"

namespace {

using ks::rc::CompileText;
using ks::rc::Error;
using ks::rc::Options;
using ks::rc::Script;

// Feeds small resource scripts, written as string literals, to the compiler and checks the parsed
// `Script`, the reported `Error` or the generated C++ text. Scripts that should compile mostly go
// through `Compile`, which adds the style headers and reports a failure itself; scripts that
// should fail call `CompileText` directly, and their line and part of the message are compared.
// Tests that need real files write them into a temporary folder named after the process. The last
// test starts the built tool through the shell and compares its output file before and after a
// failed run.
constexpr std::uint32_t kChildVisible = 0x50000000u;  // WS_CHILD | WS_VISIBLE

// Puts the folder that holds `winstyles.h` on the include path. Scripts that use style names such
// as WS_POPUP still have to include that header themselves.
Options StyleHeaders() {
  Options options;
  options.includeDirs.push_back(KEYSHEAR_WIN32_INCLUDE_DIR);
  return options;
}

// A failed compile is recorded without ending the test, and whatever the script holds by then is
// returned. Callers therefore assert the number of dialogs, strings or menus before they index
// into them.
Script Compile(const std::string& text) {
  Script script;
  Error error;
  EXPECT_TRUE(CompileText(text, "test.rc", StyleHeaders(), &script, &error)) << error.ToString();
  return script;
}

TEST(RcCompiler, ControlKeywordsGetTheirClassAndDefaultStyles) {
  Script script = Compile(R"(#include "winstyles.h"
1 DIALOGEX 1, 2, 100, 50
STYLE WS_POPUP | WS_CAPTION
CAPTION "Test"
FONT 8, "MS Shell Dlg"
BEGIN
    LTEXT "Label",10,1,2,3,4
    CTEXT "Centre",11,1,2,3,4
    PUSHBUTTON "Push",12,1,2,3,4
    DEFPUSHBUTTON "Default",IDOK,1,2,3,4
    AUTORADIOBUTTON "Radio",13,1,2,3,4,WS_GROUP
    GROUPBOX "Frame",IDC_STATIC,1,2,3,4
    EDITTEXT 14,1,2,3,4,ES_AUTOHSCROLL | NOT WS_BORDER
    LISTBOX 15,1,2,3,4,LBS_SORT | WS_VSCROLL
    COMBOBOX 16,1,2,3,4,CBS_DROPDOWNLIST
    CONTROL "",17,"msctls_trackbar32",TBS_AUTOTICKS | WS_TABSTOP,5,6,7,8,WS_EX_CLIENTEDGE
    CONTROL "Plain",18,BUTTON,BS_PUSHBUTTON,1,2,3,4
END
)");
  ASSERT_EQ(script.dialogs.size(), 1u);
  const ks::rc::Dialog& d = script.dialogs[0];
  EXPECT_TRUE(d.extended);
  // WS_POPUP is 0x80000000 and WS_CAPTION 0x00C00000, together 0x80C00000; the FONT line adds
  // DS_SETFONT, 0x40.
  EXPECT_EQ(d.style, 0x80C00000u | 0x40u);  // CAPTION and FONT add their bits
  EXPECT_EQ(d.x, 1);
  EXPECT_EQ(d.cy, 50);
  ASSERT_TRUE(d.fontName);
  EXPECT_EQ(*d.fontName, "MS Shell Dlg");

  struct Expected {
    const char* className;
    int id;
    std::uint32_t style;
  };
  // Rows stand in script order. A style is the keyword's defaults with the script's bits added or,
  // after NOT, taken out: EDITTEXT starts with a tab stop (0x00010000) and a border (0x00800000),
  // ES_AUTOHSCROLL adds 0x80 and NOT WS_BORDER clears the border, which leaves 0x00010080 besides
  // the child and visible bits. LISTBOX gets no tab stop by default.
  const Expected expected[] = {
      {"STATIC", 10, kChildVisible | 0x00020000u},             // SS_LEFT | WS_GROUP
      {"STATIC", 11, kChildVisible | 0x00020001u},             // SS_CENTER | WS_GROUP
      {"BUTTON", 12, kChildVisible | 0x00010000u},             // WS_TABSTOP
      {"BUTTON", 1, kChildVisible | 0x00010001u},              // BS_DEFPUSHBUTTON
      {"BUTTON", 13, kChildVisible | 0x00030009u},             // + WS_GROUP
      {"BUTTON", -1, kChildVisible | 0x00000007u},             // BS_GROUPBOX, no tab stop
      {"EDIT", 14, kChildVisible | 0x00010080u},               // border removed by NOT
      {"LISTBOX", 15, kChildVisible | 0x00A00003u},            // LBS_NOTIFY | WS_BORDER default
      {"COMBOBOX", 16, kChildVisible | 0x00010003u},
      {"msctls_trackbar32", 17, kChildVisible | 0x00010001u},  // CONTROL: no defaults
      {"BUTTON", 18, kChildVisible},
  };
  ASSERT_EQ(d.controls.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(d.controls[i].className, expected[i].className);
    EXPECT_EQ(d.controls[i].id, expected[i].id);
    EXPECT_EQ(d.controls[i].style, expected[i].style);
  }
  // Control 9 is the trackbar. CONTROL takes its style before the rectangle and the extended style
  // after it, so x must come out as 5 and WS_EX_CLIENTEDGE as 0x200.
  EXPECT_EQ(d.controls[9].exStyle, 0x200u);
  EXPECT_EQ(d.controls[9].x, 5);
  EXPECT_EQ(d.controls[9].cy, 8);
}

TEST(RcCompiler, ExpressionsDefinesAndConditionals) {
  Script script = Compile(R"(
#define BASE 0x10L
#define DERIVED (BASE + 2) // a comment
/* a block comment
   over two lines */
#ifdef BASE
#define CHOSEN 7
#else
#define CHOSEN 8
#endif
#ifndef BASE
#error never read
#endif
STRINGTABLE
BEGIN
    DERIVED, "eighteen"
    CHOSEN "seven \"quoted\"\ttab"
    (1 | 8) & ~1 "eight"
END
)");
  ASSERT_EQ(script.strings.size(), 3u);
  // BASE is 0x10, or 16, with its L suffix accepted, so DERIVED is 16 + 2 = 18.
  EXPECT_EQ(script.strings[0].id, 18);
  // BASE is defined, so the first branch sets CHOSEN to 7. The `#ifndef BASE` block must be
  // skipped whole, or its `#error` would end the compile.
  EXPECT_EQ(script.strings[1].id, 7);
  EXPECT_EQ(script.strings[1].text, "seven \"quoted\"\ttab");
  // 1 | 8 is 9, and masking with ~1 clears bit 0 and leaves 8.
  EXPECT_EQ(script.strings[2].id, 8);
}

TEST(RcCompiler, MenusNestWithFlagsAndSeparators) {
  Script script = Compile(R"(
101 MENU
BEGIN
    POPUP "&File"
    BEGIN
        MENUITEM "&Open\tCtrl+O",  40001, CHECKED
        MENUITEM SEPARATOR
        POPUP "&More", GRAYED
        {
            MENUITEM "&Deep", 40002, GRAYED, CHECKED
        }
    END
    MENUITEM "&Help", 40003 HELP
END
)");
  ASSERT_EQ(script.menus.size(), 1u);
  const auto& top = script.menus[0].items;
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0].flags, 0x10u);  // MF_POPUP
  ASSERT_EQ(top[0].children.size(), 3u);
  EXPECT_EQ(top[0].children[0].text, "&Open\tCtrl+O");
  EXPECT_EQ(top[0].children[0].id, 40001);
  EXPECT_EQ(top[0].children[0].flags, 0x8u);    // MF_CHECKED
  EXPECT_EQ(top[0].children[1].flags, 0x800u);  // MF_SEPARATOR
  EXPECT_EQ(top[0].children[2].flags, 0x11u);   // MF_POPUP | MF_GRAYED
  // GRAYED is 0x1 and CHECKED 0x8, together 0x9. This item sits in a popup written with braces,
  // which must nest like BEGIN and END.
  EXPECT_EQ(top[0].children[2].children[0].flags, 0x9u);
  EXPECT_EQ(top[1].flags, 0x4000u);  // MF_HELP
}

// One script that must fail. `name` becomes part of the test's name, so it must be unique and made
// of letters and digits; `line` counts from 1 within `text`.
struct BadScript {
  const char* name;
  const char* text;
  int line;
  const char* message;  // part of the message
};

class RcCompilerErrors : public testing::TestWithParam<BadScript> {};

TEST_P(RcCompilerErrors, NameTheLineAndTheProblem) {
  const BadScript& bad = GetParam();
  Script script;
  Error error;
  ASSERT_FALSE(CompileText(bad.text, "bad.rc", StyleHeaders(), &script, &error));
  EXPECT_EQ(error.file, "bad.rc");
  EXPECT_EQ(error.line, bad.line) << error.ToString();
  // Only a part is compared, so the wording around it may change without touching the table.
  EXPECT_NE(error.message.find(bad.message), std::string::npos) << error.ToString();
}

// The expected line depends on the kind of error: an unclosed dialog or menu is reported at the
// last line of the text (3 and 5), an open `#ifdef` at the directive itself (1), a duplicate at
// the second definition (4), and a macro that refers to itself at its use (4), not at its
// `#define`.
const BadScript kBadScripts[] = {
    {"UnknownType", "\n1 BITMAP \"a.bmp\"\n", 2, "unsupported resource type"},
    {"UndefinedName", "#include \"winstyles.h\"\n\n1 DIALOG 0,0,10,10\nSTYLE WS_POPUP | WS_NOPE\nBEGIN\nEND\n",
     4, "undefined name 'WS_NOPE'"},
    {"UndefinedResourceName", "IDD_MISSING DIALOG 0,0,10,10\nBEGIN\nEND\n", 1, "IDD_MISSING"},
    {"MissingComma", "1 DIALOG 0,0,10,10\nBEGIN\n  PUSHBUTTON \"OK\",1,2,3 4,5\nEND\n", 3,
     "expected ','"},
    {"UnclosedString", "1 DIALOG 0,0,10,10\nCAPTION \"Open\nBEGIN\nEND\n", 2, "string not closed"},
    {"UnknownControl", "1 DIALOG 0,0,10,10\nBEGIN\n\n  SLIDER 1,2,3,4,5\nEND\n", 4, "unknown control"},
    {"DialogNotClosed", "1 DIALOG 0,0,10,10\nBEGIN\n  PUSHBUTTON \"OK\",1,2,3,4,5\n", 3,
     "dialog not closed"},
    {"MenuNotClosed", "1 MENU\nBEGIN\n  POPUP \"&File\"\n  BEGIN\n  END\n", 5, "menu not closed"},
    {"BadMenuEntry", "1 MENU\nBEGIN\n  ITEM \"x\", 1\nEND\n", 3, "expected POPUP, MENUITEM or END"},
    {"UnknownEscape", "STRINGTABLE\nBEGIN\n  1 \"a\\qb\"\nEND\n", 3, "unknown escape"},
    {"FunctionMacro", "\n#define F(x) x\n", 2, "function-like macro"},
    {"IncludeMissing", "#include \"no_such_header.h\"\n", 1, "not found"},
    {"StrayEndif", "#define A 1\n#endif\n", 2, "#endif without"},
    {"OpenIfdef", "#ifdef A\n1 MENU\n", 1, "without #endif"},
    {"UnknownDirective", "#warning hi\n", 1, "unsupported preprocessor directive"},
    {"DuplicateDialog", "1 DIALOG 0,0,1,1\nBEGIN\nEND\n1 DIALOG 0,0,1,1\nBEGIN\nEND\n", 4, "defined twice"},
    {"DuplicateString", "STRINGTABLE\nBEGIN\n 5 \"a\"\n 5 \"b\"\nEND\n", 4, "defined twice"},
    {"NumberTooLarge", "STRINGTABLE\nBEGIN\n 0x123456789 \"a\"\nEND\n", 3, "too large"},
    {"MalformedNumber", "STRINGTABLE\nBEGIN\n 12ab \"a\"\nEND\n", 3, "malformed number"},
    {"StrayCharacter", "1 DIALOG 0,0,1,1\nCAPTION \"x\" ;\n", 2, "unexpected character ';'"},
    {"ResourceIdZero", "0 MENU\nBEGIN\nEND\n", 1, "1 to 65535"},
    {"SelfReference", "#define A (A + 1)\nSTRINGTABLE\nBEGIN\n A \"x\"\nEND\n", 4, "refers to itself"},
    {"EmptyMenu", "1 MENU\nBEGIN\nEND\n", 1, "has no items"},
    {"IconMissing", "1 ICON \"no_such.ico\"\n", 1, "not found"},
    {"CoordinateTooLarge", "1 DIALOG 0,0,10,10\nBEGIN\n  LTEXT \"x\",1,40000,0,1,1\nEND\n", 3, "x out of range"},
    {"UnknownDialogOption", "1 DIALOG 0,0,1,1\nCOLOR 5\nBEGIN\nEND\n", 2, "unknown dialog option"},
};

INSTANTIATE_TEST_SUITE_P(Scripts, RcCompilerErrors, testing::ValuesIn(kBadScripts),
                         [](const testing::TestParamInfo<BadScript>& param) {
                           return std::string(param.param.name);
                         });

TEST(RcCompiler, ErrorsInsideAnIncludedFileNameThatFile) {
  namespace fs = std::filesystem;
  // The process id keeps test processes that run at the same time out of each other's folder.
  fs::path dir = fs::temp_directory_path() / ("ks_rc_test_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    std::ofstream header(dir / "ids.h");
    header << "#define GOOD 1\n\n#define BAD(x) x\n";
  }
  Script script;
  Error error;
  // main.rc is not written; only its path is passed. With no include folders in the options,
  // `ids.h` has to be found beside that path.
  bool ok = CompileText("#include \"ids.h\"\n", (dir / "main.rc").string(), Options{}, &script, &error);
  // Cleaned up before the assertions, because a failing ASSERT leaves the test at once.
  fs::remove_all(dir);
  ASSERT_FALSE(ok);
  EXPECT_EQ(fs::path(error.file).filename(), "ids.h");
  EXPECT_EQ(error.line, 3);
}

TEST(RcCompiler, IconFilesAreCheckedAndEmbedded) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("ks_rc_icon_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    // A directory entry claiming 100 bytes at offset 22 of a 26-byte file.
    std::ofstream bad(dir / "bad.ico", std::ios::binary);
    const unsigned char bytes[26] = {0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0,
                                     100, 0, 0, 0, 22, 0, 0, 0, 1, 2, 3, 4};
    bad.write(reinterpret_cast<const char*>(bytes), sizeof bytes);
    std::ofstream text(dir / "text.ico");
    text << "not an icon";
  }
  Options options;
  options.includeDirs.push_back(dir.string());
  Script script;
  Error error;
  EXPECT_FALSE(CompileText("\n1 ICON \"bad.ico\"\n", "x.rc", options, &script, &error));
  EXPECT_EQ(error.line, 2);
  EXPECT_NE(error.message.find("outside the file"), std::string::npos) << error.ToString();
  EXPECT_FALSE(CompileText("1 ICON \"text.ico\"\n", "x.rc", options, &script, &error));
  EXPECT_NE(error.message.find("not an icon file"), std::string::npos) << error.ToString();

  options.includeDirs.push_back(KEYSHEAR_RESOURCES_DIR);
  ASSERT_TRUE(CompileText("102 ICON \"keyshear.ico\"\n", "x.rc", options, &script, &error))
      << error.ToString();
  // The same `script` went through the two failed compiles, so a count of one also shows that they
  // left no icon in it.
  ASSERT_EQ(script.icons.size(), 1u);
  EXPECT_EQ(script.icons[0].id, 102);
  EXPECT_EQ(script.icons[0].bytes.size(),
            fs::file_size(fs::path(KEYSHEAR_RESOURCES_DIR) / "keyshear.ico"));
  fs::remove_all(dir);
}

TEST(RcCompiler, GeneratedSourceEscapesTextAndDefinesTheFunction) {
  Script script = Compile("STRINGTABLE\nBEGIN\n 1 \"a\\\"b\\\\c\\td\"\n 2 \"caf\xc3\xa9\"\nEND\n");
  std::string source = ks::rc::GenerateSource(script, "MyResources");
  EXPECT_NE(source.find("const ks::win32::ResourceModule& MyResources()"), std::string::npos);
  // The text is escaped twice: the compiler reads the script's escapes into a quote, a backslash
  // and a tab, and the generator must write them back as C++ escapes.
  EXPECT_NE(source.find(R"({1, "a\"b\\c\td"})"), std::string::npos) << source;
  // The accented letter's UTF-8 bytes, C3 and A9, come out as octal 303 and 251. An octal escape
  // ends after three digits, so a digit that follows cannot be drawn into it.
  EXPECT_NE(source.find(R"({2, "caf\303\251"})"), std::string::npos) << source;
}

// The build runs the tool: a failed compile exits non-zero, names the line, and
// leaves the previous tables in place.
TEST(RcTool, FailedCompileKeepsThePreviousOutput) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("ks_rc_tool_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path good = dir / "good.rc", bad = dir / "bad.rc", out = dir / "out.cpp",
                 log = dir / "log.txt";
  // The unnamed stream closes at the end of the statement, so the script is complete on disk
  // before the tool runs.
  std::ofstream(good) << "STRINGTABLE\nBEGIN\n 1 \"one\"\nEND\n";
  std::ofstream(bad) << "STRINGTABLE\nBEGIN\n 1 \"one\"\n 2 oops\nEND\n";
  // Runs the tool with the paths in quotes and its standard error sent to the log. Both runs name
  // the same output file, which is how the second can be checked for leaving it alone.
  auto run = [&](const fs::path& script) {
    std::string command = std::string("\"") + KEYSHEAR_RC_TOOL + "\" --function Tables \"" +
                          script.string() + "\" \"" + out.string() + "\" 2> \"" + log.string() + "\"";
    return std::system(command.c_str());
  };
  ASSERT_EQ(run(good), 0);
  std::ifstream first(out);
  std::string before((std::istreambuf_iterator<char>(first)), std::istreambuf_iterator<char>());
  EXPECT_NE(before.find("Tables()"), std::string::npos);

  EXPECT_NE(run(bad), 0);
  std::ifstream second(out);
  std::string after((std::istreambuf_iterator<char>(second)), std::istreambuf_iterator<char>());
  EXPECT_EQ(after, before);
  std::ifstream errors(log);
  std::string message((std::istreambuf_iterator<char>(errors)), std::istreambuf_iterator<char>());
  EXPECT_NE(message.find("bad.rc:4:"), std::string::npos) << message;
  fs::remove_all(dir);
}

}  // namespace
