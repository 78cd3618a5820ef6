// The command table. A new command is a file in commands/ defining its
// `const Command k<Name>Command`, and its line here.
#include "command_table.h"

#define KEYSHEAR_CLI_COMMANDS(X) \
  X(kInfoCommand)                \
  X(kPoseCommand)                \
  X(kSplitCommand)               \
  X(kSetsCommand)                \
  X(kMergeCommand)               \
  X(kConvertCommand)             \
  X(kRenderCommand)

namespace keyshear_cli {

#define KEYSHEAR_CLI_DECLARE(command) extern const Command command;
KEYSHEAR_CLI_COMMANDS(KEYSHEAR_CLI_DECLARE)
#undef KEYSHEAR_CLI_DECLARE

namespace {
#define KEYSHEAR_CLI_ENTRY(command) &command,
const Command* const kTable[] = {KEYSHEAR_CLI_COMMANDS(KEYSHEAR_CLI_ENTRY)};
#undef KEYSHEAR_CLI_ENTRY
}  // namespace

std::span<const Command* const> Commands() { return kTable; }

}  // namespace keyshear_cli
