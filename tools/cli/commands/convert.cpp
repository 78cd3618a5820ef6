// keyshear-cli convert: a model saved in another form.
#include <string>

#include "command.h"
#include "model_files.h"
namespace keyshear_cli {
namespace {

// Loads a model without drawing it and saves it again in a chosen form. The argument loop gathers
// FILE, OUT and the format text, and the format is settled before the load, so a usage mistake
// ends the command before the model is loaded. Warnings go to `err`, while the one result line
// goes to `out` once the save has succeeded.
const char kConvertHelp[] =
    "usage: keyshear-cli convert FILE -o OUT [--format binary|text|compressed|glb|gltf]\n"
    "\n"
    "Loads FILE (.x, .glb or .gltf) and saves it to OUT in the given form. An OUT named\n"
    ".glb or .gltf is written as glTF 2.0 (a .gltf with its .bin and images beside it);\n"
    "an .x OUT needs --format.\n";

Failure RunConvert(Arguments& args, std::ostream& out, std::ostream& err) {
  Failure failure;
  std::string file;
  std::string output;
  std::string formatText;
  while (!args.Done()) {
    const std::string a = args.Take();
    if (a == "-o" || a == "--output") {
      if (!args.TakeValue(a, &output, &failure)) return failure;
    } else if (a == "--format") {
      if (!args.TakeValue(a, &formatText, &failure)) return failure;
    } else if (a == kMaxInflatedOption) {
      if (!TakeMaxInflated(args, &failure)) return failure;
    } else if (!TakeFile(a, &file, &failure)) {
      return failure;
    }
  }
  DWORD format = 0;
  if (file.empty() || output.empty()) return Usage("FILE and -o OUT are needed");
  // A marker with every bit set, 0xFFFFFFFF, handed over as the fallback format. Finding it in
  // `format` afterwards means that neither OUT's name nor --format settled the form.
  constexpr DWORD kNoFormat = ~DWORD{0};
  if (!ChooseOutputFormat(output, formatText, kNoFormat, &format, &failure)) return failure;
  if (format == kNoFormat) return Usage("--format is needed for an .x OUT");
  WindowlessDevice device;
  AnimatedModel model;
  if ((failure = LoadWithoutDrawing(file, &device, &model)).failed()) return failure;
  PrintFileWarnings(model, err);
  if ((failure = SaveModelFile(model, output, format)).failed()) return failure;
  PrintFileWarnings(model, err);
  out << output << ": " << FormatName(format) << "\n";
  return {};
}

}  // namespace

extern const Command kConvertCommand = {"convert", "save a model in another form", kConvertHelp, &RunConvert};

}  // namespace keyshear_cli
