// keyshear-cli: see cli.h.
#include <iostream>

#include "cli.h"

// Flushes standard output before the exit code from Run is returned.
int main(int argc, char** argv) {
  const int code = keyshear_cli::Run(argc, argv, std::cout, std::cerr);
  std::cout.flush();
  return code;
}
