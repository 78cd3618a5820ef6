// Running keyshear-cli's commands in-process for the tests, reading their JSON, and a
// temporary folder for their files.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli.h"
#include "cli_json.h"
#include "temp_folder.h"

namespace cli_test {

using keyshear_cli::JsonValue;

// code starts at -1 so that a Result nothing has filled in differs from a successful run's 0.
struct Result {
  int code = -1;
  std::string out;
  std::string err;
};

// args is a copy because the program name goes in front as argv[0]. argv points into its strings,
// so they must stay unchanged until Run returns.
inline Result RunCli(std::vector<std::string> args) {
  args.insert(args.begin(), "keyshear-cli");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  Result r;
  r.code = keyshear_cli::Run(static_cast<int>(argv.size()), argv.data(), out, err);
  r.out = out.str();
  r.err = err.str();
  return r;
}

// Bad JSON is a non-fatal failure, so the caller carries on with whatever value holds.
inline JsonValue Json(const std::string& text) {
  JsonValue value;
  std::string error;
  EXPECT_TRUE(keyshear_cli::ParseJson(text, &value, &error)) << error << "\n" << text.substr(0, 400);
  return value;
}

using ::TempFolder;

}  // namespace cli_test
