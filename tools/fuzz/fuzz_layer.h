// What a fuzz target tells the standalone driver about its input: which seed files
// it wants, and, for inputs that wrap another stream (a compressed .x file wraps
// its inflated text), how to take the inner stream out and wrap it again, so that
// mutations reach the parser behind the wrapping too.
#pragma once

#include <filesystem>
#include <string>

namespace ks::fuzz {

bool WantsSeed(const std::filesystem::path& file);
// False when the input wraps nothing.
bool Unwrap(const std::string& input, std::string& inner);
bool Wrap(const std::string& inner, std::string& input);

}  // namespace ks::fuzz
