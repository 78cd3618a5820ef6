// The command line of the desktop program and the places of its default model.
#include "startup_options.h"

#include <windows.h>

#include <cstring>
#include <filesystem>

#ifndef KEYSHEAR_VERSION
#error "KEYSHEAR_VERSION must name the project's version"
#endif

namespace {

// Turns the command line into an action or a file name, and lists where the default model may be.
// Parsing ends at the first help, version or faulty argument, so nothing after it is looked at.
// The candidate list starts with kDefaultModelPath and adds two places derived from the
// executable's path; whether a file exists there is not checked here.
constexpr char kUsage[] =
    "Usage: keyshear [FILE]\n"
    "       keyshear --help | --version\n"
    "\n"
    "Shows the animated model FILE (a DirectX .x file), or without FILE the default\n"
    "model Data/Korvath.x: from the current folder, else from the program's own data\n"
    "folder. Cut new animation sets out of its sets in the \"Animation Options\" window\n"
    "and save the model with File > Save As.\n"
    "\n"
    "  --help     show this text and exit\n"
    "  --version  show the version and exit\n";

}  // namespace

const char* StartupUsage() { return kUsage; }
const char* ProgramVersion() { return KEYSHEAR_VERSION; }

StartupOptions ParseStartupOptions(int argc, const char* const* argv) {
  StartupOptions options;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (!optionsEnded && std::strcmp(argument, "--") == 0) {
      optionsEnded = true;
      continue;
    }
    // A lone "-" counts as a file name, and after "--" so does everything else: "-- -walk.x" gives
    // the file "-walk.x".
    if (!optionsEnded && argument[0] == '-' && argument[1] != '\0') {
      if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
        options.action = StartupOptions::Action::kHelp;
        return options;
      }
      if (std::strcmp(argument, "--version") == 0) {
        options.action = StartupOptions::Action::kVersion;
        return options;
      }
      options.action = StartupOptions::Action::kUsageError;
      options.error = std::string("unknown option '") + argument + "'";
      return options;
    }
    // Works as the "already given" test because an empty FILE is rejected below and never stays in
    // the options of a continuing parse.
    if (!options.file.empty()) {
      options.action = StartupOptions::Action::kUsageError;
      options.error = "only one FILE can be opened";
      return options;
    }
    options.file = argument;
    if (options.file.empty()) {
      options.action = StartupOptions::Action::kUsageError;
      options.error = "FILE is empty";
      return options;
    }
  }
  return options;
}

std::vector<std::string> DefaultModelCandidates(const std::string& executable) {
  std::vector<std::string> candidates{kDefaultModelPath};
  if (executable.empty()) return candidates;
  const std::filesystem::path folder = std::filesystem::path(executable).parent_path();
  candidates.push_back((folder / "Data" / "Korvath.x").string());
  // For /opt/k/bin/app the two places are /opt/k/bin/Data/Korvath.x and
  // /opt/k/share/keyshear/Data/Korvath.x.
  candidates.push_back((folder.parent_path() / "share" / "keyshear" / "Data" / "Korvath.x").string());
  return candidates;
}

std::vector<std::string> DefaultModelCandidates() {
  char executable[MAX_PATH * 4] = {};
  const DWORD length = GetModuleFileNameA(nullptr, executable, sizeof executable);
  // A length of 0 means failure and one equal to the buffer size a truncated path, whose parent
  // folder could be wrong; both leave kDefaultModelPath as the only candidate.
  if (length == 0 || length >= sizeof executable) return DefaultModelCandidates(std::string());
  return DefaultModelCandidates(std::string(executable, length));
}
