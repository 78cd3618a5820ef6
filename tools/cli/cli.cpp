// keyshear-cli's dispatch: the overview, each command's --help, and the reporting of a
// failed command. The commands themselves are in commands/.
#include "cli.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>

#include "command.h"
#include "command_table.h"
#include "model_files.h"
#include "xfile_document.h"

namespace keyshear_cli {
namespace {

std::string Overview() {
  size_t width = 0;
  for (const Command* c : Commands()) width = std::max(width, std::strlen(c->name));
  std::ostringstream text;
  text << "usage: keyshear-cli COMMAND [ARGUMENTS]\n\nCommands:\n";
  for (const Command* c : Commands()) {
    text << "  " << c->name << std::string(width + 2 - std::strlen(c->name), ' ') << c->summary << "\n";
  }
  text << "\n"
          "keyshear-cli COMMAND --help describes each command.\n"
          "Exit status: 0 success, 1 bad input, 2 usage.\n";
  return text.str();
}

}  // namespace

int Run(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  if (argc < 2 || argv[1] == nullptr) {
    err << Overview();
    return kExitUsage;
  }
  const std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    out << Overview();
    return kExitSuccess;
  }
  const Command* command = nullptr;
  for (const Command* c : Commands()) {
    if (name == c->name) command = c;
  }
  if (command == nullptr) {
    err << "keyshear-cli: unknown command '" << name << "'\n" << Overview();
    return kExitUsage;
  }
  Arguments args(argc, argv, 2);
  if (args.WantsHelp()) {
    out << command->help << kLoadOptionsHelp;
    return kExitSuccess;
  }
  // Each command line starts from the reader's own limits; its options may change them.
  ks::xfile::SetInflatedSizeLimit(0);
  const Failure failure = command->run(args, out, err);
  if (failure.failed()) {
    err << "keyshear-cli: " << name << ": " << failure.message << "\n";
    if (failure.code == kExitUsage) err << command->help << kLoadOptionsHelp;
  }
  return failure.code;
}

}  // namespace keyshear_cli
