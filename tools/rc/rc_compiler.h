// The resource compiler: reads a resource script (.rc syntax, the subset this project
// uses) and emits C++ tables of the records declared in <winres_format.h>.
//
// Understood: #include, #define (object-like), #undef, #ifdef/#ifndef/#else/#endif,
// #pragma (ignored); MENU with POPUP, MENUITEM and MENUITEM SEPARATOR; ICON; DIALOG
// and DIALOGEX with STYLE, EXSTYLE, CAPTION, FONT, MENU and CLASS and the controls
// CONTROL, LTEXT, RTEXT, CTEXT, PUSHBUTTON, DEFPUSHBUTTON, CHECKBOX, AUTOCHECKBOX,
// RADIOBUTTON, AUTORADIOBUTTON, STATE3, AUTO3STATE, GROUPBOX, EDITTEXT, LISTBOX,
// COMBOBOX, SCROLLBAR; STRINGTABLE. Numbers and style expressions use names defined
// by the script or its headers, with |, +, -, &, ~, parentheses and NOT. Anything else
// is an error naming the file and line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ks::rc {

struct Control {
  std::string className;
  std::string text;
  int id = 0;
  std::uint32_t style = 0;
  std::uint32_t exStyle = 0;
  int x = 0, y = 0, cx = 0, cy = 0;
};

struct Dialog {
  int id = 0;
  bool extended = false;
  std::uint32_t style = 0;
  std::uint32_t exStyle = 0;
  int x = 0, y = 0, cx = 0, cy = 0;
  std::string caption;
  std::optional<std::string> menuName;
  std::optional<std::string> windowClass;
  std::optional<std::string> fontName;
  int pointSize = 0;
  int weight = 0;
  int italic = 0;
  int charset = 1;
  std::vector<Control> controls;
};

struct MenuItem {
  std::string text;
  int id = 0;
  std::uint32_t flags = 0;
  std::vector<MenuItem> children;
};

struct Menu {
  int id = 0;
  std::vector<MenuItem> items;
};

struct Icon {
  int id = 0;
  std::vector<std::uint8_t> bytes;
};

struct StringEntry {
  int id = 0;
  std::string text;
};

struct Script {
  std::vector<Dialog> dialogs;
  std::vector<Menu> menus;
  std::vector<Icon> icons;
  std::vector<StringEntry> strings;
};

struct Options {
  // Folders searched for #include files after the including file's own folder, and
  // for ICON files after the script's folder.
  std::vector<std::string> includeDirs;
};

// A failed compile: "file:line: message".
struct Error {
  std::string file;
  int line = 0;
  std::string message;
  std::string ToString() const;
};

// Compiles the script in `text`; `fileName` names it in errors and is the folder
// base for relative includes and icon files. Returns false and fills `error` on the
// first fault.
bool CompileText(const std::string& text, const std::string& fileName, const Options& options,
                 Script* script, Error* error);
bool CompileFile(const std::string& path, const Options& options, Script* script, Error* error);

// C++ source defining `const ks::win32::ResourceModule& <functionName>()` over static
// tables holding the script's resources.
std::string GenerateSource(const Script& script, const std::string& functionName);

}  // namespace ks::rc
