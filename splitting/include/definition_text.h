// The text form of a list of set definitions, as keyshear-cli's --defs files and the
// desktop program's "Save Definitions..." and "Load Definitions..." write and read
// it: one definition a line,
//
//   # a comment
//   Walk=Take:0-4800          NAME=SOURCE:START-END, both ends included
//   Idle=Stand                NAME=SOURCE, the whole set
//
// blank lines, lines starting with '#' and a byte-order mark at the start ignored. SOURCE is a set's index or name;
// FindSetByIndexOrName says which set it means.
#pragma once

#include <string>
#include <vector>

#include <wintypes.h>

struct DefinitionLine {
  std::string Name;    // as written, spaces around it removed
  std::string Source;  // index or name
  bool Whole = false;  // NAME=SOURCE: the whole set
  UINT Start = 0;      // ticks, when not Whole
  UINT End = 0;
  int LineNumber = 0;  // 1-based line of a text, 0 for a single definition
};

// A whole number of 0 .. 4294967295 written in decimal digits only.
bool ParseWholeNumber(const std::string& text, UINT* value);

// One definition: NAME=SOURCE:START-END, or with `whole` NAME=SOURCE. Spaces around
// SOURCE and in the range are ignored; the name is kept as typed.
bool ParseDefinitionLine(const std::string& text, bool whole, DefinitionLine* line);

// Every definition of a text, in order. A line that is neither blank, a comment nor
// a definition stops the reading: false, with its number in `badLine`.
bool ParseDefinitionText(const std::string& text, std::vector<DefinitionLine>* lines, int* badLine);

// One line for a definition, with its end of line: "Walk=Take:0-4800\n".
std::string FormatDefinitionLine(const std::string& name, const std::string& source, UINT start, UINT end);

// A set among `names` by index (all digits) or by name (exactly, or else the only one
// whose name matches without regard to letter case).
bool FindSetByIndexOrName(const std::vector<std::string>& names, const std::string& which, UINT* index);
