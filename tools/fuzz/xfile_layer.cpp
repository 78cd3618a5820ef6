// The .x reader's inputs: .x files; a compressed file wraps its inflated body.
#include <cctype>

#include "fuzz_layer.h"
#include "xfile_document.h"

namespace ks::fuzz {

bool WantsSeed(const std::filesystem::path& file) {
  std::string ext = file.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".x";
}

bool Unwrap(const std::string& input, std::string& inner) {
  ks::xfile::Error error;
  return input.size() > 16 && input.compare(8, 4, "bzip") == 0 &&
         ks::xfile::InflateBlocks(std::string_view(input).substr(16), inner, error);
}

bool Wrap(const std::string& inner, std::string& input) {
  input = "xof 0303bzip0032";
  ks::xfile::Error error;
  return ks::xfile::DeflateBlocks(inner, input, error);
}

}  // namespace ks::fuzz
