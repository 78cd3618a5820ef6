// Inputs that wrap nothing, seeds of any kind but notes.
#include "fuzz_layer.h"

namespace ks::fuzz {

bool WantsSeed(const std::filesystem::path& file) {
  const std::string ext = file.extension().string();
  return ext != ".txt" && ext != ".md" && ext != ".dict";
}

bool Unwrap(const std::string&, std::string&) { return false; }
bool Wrap(const std::string&, std::string&) { return false; }

}  // namespace ks::fuzz
