// Fuzz target for the glTF reader: any bytes go in, read as a .glb or .gltf with no
// folder to read other files from; nothing may crash, hang, leak or read out of
// range. A file that reads is written as .glb and must read again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gltf_model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ks::gltf;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  ks::xfile::XModel model;
  std::vector<EmbeddedImage> images;
  ks::xfile::Error error;
  if (!ReadModelFromMemory(bytes, "fuzz.gltf", "", model, images, error)) {
    if (error.message.empty()) {
      std::fprintf(stderr, "refused without a reason\n");
      std::abort();
    }
    return 0;
  }
  std::string glb;
  WriteResult result;
  if (!ModelToGlb(model, "", images, glb, result, error)) return 0;
  ks::xfile::XModel again;
  if (!ReadModelFromMemory(glb, "fuzz-saved.glb", "", again, images, error)) {
    std::fprintf(stderr, "a written file does not read back: %s\n", error.message.c_str());
    std::abort();
  }
  return 0;
}
