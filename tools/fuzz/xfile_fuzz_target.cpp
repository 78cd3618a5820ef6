// Fuzz target for the .x reader: any bytes go in; nothing may crash, hang, leak
// or read out of range. A file that reads is written in every encoding and must
// read again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "xfile_document.h"
#include "xfile_model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ks::xfile;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  XModel model;
  Error error;
  if (!LoadModelFromMemory(bytes, "fuzz", model, error)) {
    if (error.message.empty()) {
      std::fprintf(stderr, "refused without a reason\n");
      std::abort();
    }
    return 0;
  }
  Document doc;
  if (!ModelToDocument(model, doc, error)) return 0;
  for (WriteFormat format : {WriteFormat::Text, WriteFormat::Binary, WriteFormat::Compressed}) {
    std::string out;
    if (!WriteDocument(doc, format, out, error)) continue;
    XModel again;
    if (!LoadModelFromMemory(out, "fuzz-saved", again, error)) {
      std::fprintf(stderr, "a written file does not read back: %s\n", error.message.c_str());
      std::abort();
    }
  }
  return 0;
}
