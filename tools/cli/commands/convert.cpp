// keyshear-cli convert: a model saved in another form.
#include <string>

#include "command.h"
#include "model_files.h"
namespace keyshear_cli {
namespace {

const char kConvertHelp[] =
    "usage: keyshear-cli convert FILE -o OUT --format binary|text|compressed\n"
    "\n"
    "Loads FILE and saves it to OUT in the given form.\n";

Failure RunConvert(Arguments& args, std::ostream& out, std::ostream& /*err*/) {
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
  if (file.empty() || output.empty() || formatText.empty()) {
    return Usage("FILE, -o OUT and --format are needed");
  }
  if (!ParseFormat(formatText, &format)) {
    return Usage("--format must be binary, text or compressed");
  }
  WindowlessDevice device;
  AnimatedModel model;
  if ((failure = LoadWithoutDrawing(file, &device, &model)).failed()) return failure;
  if ((failure = SaveModelFile(model, output, format)).failed()) return failure;
  out << output << ": " << FormatName(format) << "\n";
  return {};
}

}  // namespace

extern const Command kConvertCommand = {"convert", "save a model in another form", kConvertHelp, &RunConvert};

}  // namespace keyshear_cli
