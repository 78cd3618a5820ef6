// What a keyshear-cli command is made of: its entry in the command table, the failure
// it ends with, and its arguments with the numbers they hold.
//
//   Failure RunFoo(Arguments& args, std::ostream& out, std::ostream& err) {
//     std::string file, output;
//     Failure failure;
//     while (!args.Done()) {
//       const std::string a = args.Take();
//       if (a == "-o") { if (!args.TakeValue(a, &output, &failure)) return failure; }
//       else if (!TakeFile(a, &file, &failure)) return failure;
//     }
//     ...
//   }
//   extern const Command kFooCommand = {"foo", "one line for the overview", kFooHelp, &RunFoo};
//
// and one line in command_table.cpp.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include <unknwn.h>

#include "cli.h"

namespace keyshear_cli {

// A failed command: its exit status and the message for the error stream. A default
// one is success.
struct Failure {
  int code = kExitSuccess;
  std::string message;

  bool failed() const { return code != kExitSuccess; }
};

Failure Usage(const std::string& message);
Failure BadInput(const std::string& message);

// An HRESULT as 0x%08X, for messages.
std::string Hex(HRESULT hr);

// A whole number of 0 .. 4294967295 written in decimal digits only.
bool ParseUnsigned(const std::string& text, UINT* value);
// A number of ticks as written: decimal digits with an optional sign, fraction and
// exponent ("-1", "27.5", "1e9"; a number too large for a double is infinite).
// Whether it lies within a set is for the set to say (TickInSet).
bool ParseTick(const std::string& text, double* value);

// The arguments of one command: positionals and options in order.
class Arguments {
 public:
  Arguments(int argc, const char* const* argv, int first);
  bool Done() const { return next_ >= items_.size(); }
  const std::string& Peek() const { return items_[next_]; }
  std::string Take() { return items_[next_++]; }
  // The value of option `name`, which must follow it.
  bool TakeValue(const std::string& name, std::string* value, Failure* failure);
  bool WantsHelp() const;

 private:
  std::vector<std::string> items_;
  size_t next_ = 0;
};

// An argument that starts with '-' and is not a negative number.
bool IsOption(const std::string& argument);

// An argument no option of the command claimed: the command's one FILE, or a usage
// failure for an unknown option or a second file.
bool TakeFile(const std::string& argument, std::string* file, Failure* failure);

// One command: its name on the command line, its line in the overview, its --help
// text, and what it does (reports to `out`, notes to `err`).
struct Command {
  const char* name;
  const char* summary;
  const char* help;
  Failure (*run)(Arguments& args, std::ostream& out, std::ostream& err);
};

}  // namespace keyshear_cli
