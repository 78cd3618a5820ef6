// keyshear-cli: the model jobs of Keyshear for scripts, on the same model code as the
// desktop program (the software reference device without a window, no window system).
//
//   keyshear-cli info FILE [--json]
//   keyshear-cli pose FILE SET TICK...
//   keyshear-cli split FILE -o OUT [--format F] --set NAME=SOURCE:START-END ... [--duplicate NAME=SOURCE] [--defs DEFS]
//   keyshear-cli convert FILE -o OUT [--format binary|text|compressed|glb|gltf]
//   keyshear-cli render FILE -o OUT.png [--set SET --tick TICK] [--device ref|hal] [--size WxH]
//                       [--skinning auto|indexed|nonindexed|software] [--wireframe] [--camera frame|startup]
//
// Exit status: 0 success, 1 bad input (a file that does not load, a set that does not
// exist, a definition the checks refuse, a failed write), 2 usage. Every output file
// is saved whole or not at all (atomic_file.h).
#pragma once

#include <ostream>

namespace keyshear_cli {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitBadInput = 1;
inline constexpr int kExitUsage = 2;

// Runs one command line (argv[0] is the program name). Reports go to `out`, errors
// and notes to `err`.
int Run(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace keyshear_cli
