// What the desktop program is asked to do on its command line, and where it finds its
// default model.
//
//   keyshear            the default model
//   keyshear FILE       FILE instead (as "&Open" opens it)
//   keyshear --help     usage on standard output, exit 0
//   keyshear --version  MAJOR.MINOR.PATCH on standard output, exit 0
#pragma once

#include <string>
#include <vector>

struct StartupOptions {
  enum class Action { kRun, kHelp, kVersion, kUsageError };
  Action action = Action::kRun;
  std::string file;   // kRun: the model to open instead of the default one; may be empty
  std::string error;  // kUsageError: what was wrong, for the error stream
};

StartupOptions ParseStartupOptions(int argc, const char* const* argv);
// The usage text (ends with a newline).
const char* StartupUsage();
// The program's version, MAJOR.MINOR.PATCH.
const char* ProgramVersion();

// The default model, relative to the current folder as the program always looked for
// it.
inline constexpr char kDefaultModelPath[] = "Data\\Korvath.x";

// Where the default model may be, in the order tried: relative to the current folder,
// beside the executable (the build tree), and in the shared data folder of the prefix
// the executable is installed in (<prefix>/bin/keyshear next to
// <prefix>/share/keyshear/Data). `executable` is the program's full path; without one
// only the first place is given.
std::vector<std::string> DefaultModelCandidates(const std::string& executable);
// The same for the running program.
std::vector<std::string> DefaultModelCandidates();
