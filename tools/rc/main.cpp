// ks_rc: compiles a resource script into a C++ source file of resource tables.
//
//   ks_rc [-I folder]... --function Name input.rc output.cpp
//
// Errors go to stderr as "file:line: message"; the exit code is then 1. The output
// file is replaced only after a successful compile, so a failed build leaves no
// half-written tables behind.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "rc_compiler.h"

int main(int argc, char** argv) {
  ks::rc::Options options;
  std::string functionName = "Resources";
  std::string input;
  std::string output;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-I" && i + 1 < argc) {
      options.includeDirs.push_back(argv[++i]);
    } else if (arg.rfind("-I", 0) == 0 && arg.size() > 2) {
      options.includeDirs.push_back(arg.substr(2));
    } else if (arg == "--function" && i + 1 < argc) {
      functionName = argv[++i];
    } else if (input.empty()) {
      input = arg;
    } else if (output.empty()) {
      output = arg;
    } else {
      std::fprintf(stderr, "ks_rc: unexpected argument '%s'\n", arg.c_str());
      return 2;
    }
  }
  if (input.empty() || output.empty()) {
    std::fprintf(stderr, "usage: ks_rc [-I folder]... --function Name input.rc output.cpp\n");
    return 2;
  }
  ks::rc::Script script;
  ks::rc::Error error;
  if (!ks::rc::CompileFile(input, options, &script, &error)) {
    std::fprintf(stderr, "%s\n", error.ToString().c_str());
    return 1;
  }
  std::string source = ks::rc::GenerateSource(script, functionName);
  std::string temporary = output + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << source;
    if (!out.flush()) {
      std::fprintf(stderr, "ks_rc: cannot write '%s'\n", temporary.c_str());
      return 1;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temporary, output, ec);
  if (ec) {
    std::fprintf(stderr, "ks_rc: cannot replace '%s': %s\n", output.c_str(), ec.message().c_str());
    return 1;
  }
  return 0;
}
