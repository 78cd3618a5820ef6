// The glTF reader's inputs: .gltf and .glb files, read as they are.
#include <cctype>

#include "fuzz_layer.h"

namespace ks::fuzz {

bool WantsSeed(const std::filesystem::path& file) {
  std::string ext = file.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".gltf" || ext == ".glb";
}

bool Unwrap(const std::string&, std::string&) { return false; }
bool Wrap(const std::string&, std::string&) { return false; }

}  // namespace ks::fuzz
