// keyshear-cli split: new animation sets cut out of a model's sets by tick ranges, saved.
#include <string>
#include <vector>

#include "command.h"
#include "definition_requests.h"
#include "model_files.h"
#include "model_sets.h"

namespace keyshear_cli {
namespace {

// Turns the command line into an ordered list of definition requests, checks them against the
// loaded model and swaps the model's sets for the result. Options are gathered first, then the
// contents of the --defs files are spliced in where those options stood, and after that the model
// is loaded. BuildDefinitions has to accept the whole list before ApplySetDefinitions touches the
// model, and the save comes last, so an error before it leaves OUT unwritten.
const char kSplitHelp[] =
    "usage: keyshear-cli split FILE -o OUT [--format binary|text|compressed|glb|gltf]\n"
    "                          [--set NAME=SOURCE:START-END]... [--duplicate NAME=SOURCE]...\n"
    "                          [--defs DEFS]...\n"
    "\n"
    "Builds one new animation set per definition, in the order given, from the keys of\n"
    "set SOURCE (an index or a name) between ticks START and END (both included;\n"
    "--duplicate takes the whole set), replaces all of the model's sets by the new\n"
    "ones and saves the model to OUT (by default in FILE's own form; an OUT named .glb\n"
    "or .gltf is glTF 2.0). Names are\n"
    "cleaned and checked as the Animation Options dialog does: letters, digits and\n"
    "'_' only, at most 127 characters, unique without regard to letter case.\n"
    "DEFS is a text file with one NAME=SOURCE:START-END (or NAME=SOURCE) per line, or\n"
    "a JSON array of {\"name\", \"source\", \"start\", \"end\"} (without start and end:\n"
    "the whole set).\n";

Failure RunSplit(Arguments& args, std::ostream& out, std::ostream& err) {
  Failure failure;
  std::string file;
  std::string output;
  std::string formatText;
  std::vector<DefinitionRequest> requests;
  std::vector<std::string> defsFiles;  // read in place once the model is loaded
  std::vector<size_t> defsAt;          // position in `requests` of each --defs
  while (!args.Done()) {
    const std::string a = args.Take();
    std::string value;
    if (a == "-o" || a == "--output") {
      if (!args.TakeValue(a, &output, &failure)) return failure;
    } else if (a == "--format") {
      if (!args.TakeValue(a, &formatText, &failure)) return failure;
    } else if (a == "--set" || a == "--duplicate") {
      if (!args.TakeValue(a, &value, &failure)) return failure;
      DefinitionRequest request;
      // Repeats the option as typed, so that errors found after loading can still point to it.
      request.where = a + " " + value;
      if (!ParseDefinitionText(value, a == "--duplicate", &request)) {
        return Usage(a + " " + value + ": expected " +
                         (a == "--set" ? std::string("NAME=SOURCE:START-END") : std::string("NAME=SOURCE")));
      }
      requests.push_back(request);
    } else if (a == "--defs") {
      if (!args.TakeValue(a, &value, &failure)) return failure;
      defsFiles.push_back(value);
      // The number of requests seen so far is the place where this file's definitions belong.
      defsAt.push_back(requests.size());
    } else if (a == kMaxInflatedOption) {
      if (!TakeMaxInflated(args, &failure)) return failure;
    } else if (!TakeFile(a, &file, &failure)) {
      return failure;
    }
  }
  if (file.empty() || output.empty()) {
    return Usage("FILE and -o OUT are needed");
  }
  DWORD format = 0;
  if (!ChooseSaveFormat(file, output, formatText, &format, &failure)) return failure;
  // Counts files as well as requests, since the files have not been read yet; whether they held
  // anything is tested after the splice.
  if (requests.empty() && defsFiles.empty()) {
    return Usage("no definitions: give --set, --duplicate or --defs");
  }
  // The definitions of each --defs file go where the option stood.
  for (size_t i = defsFiles.size(); i-- > 0;) {
    // A fresh list for each file, because ReadDefinitionsFile appends to what it is given.
    std::vector<DefinitionRequest> read;
    if ((failure = ReadDefinitionsFile(defsFiles[i], &read)).failed()) return failure;
    // Going from the last file to the first keeps the smaller positions valid. For --set A --defs
    // f --set B --defs g the positions are 1 and 2: g goes in at 2, after B, then f at 1, between
    // A and B. Two files at the same position also keep their order, as the earlier one is
    // inserted later and pushes the other back.
    requests.insert(requests.begin() + static_cast<std::ptrdiff_t>(defsAt[i]), read.begin(), read.end());
  }
  if (requests.empty()) {
    return BadInput("the definitions files hold no definitions");
  }

  WindowlessDevice device;
  AnimatedModel model;
  if ((failure = LoadWithoutDrawing(file, &device, &model)).failed()) return failure;
  PrintFileWarnings(model, err);
  if (model.Controller == nullptr) {
    return BadInput(file + ": the model has no animation sets to cut from");
  }
  std::vector<SetDefinition> definitions;
  // On success there is one definition per request, so the list passed on is not empty.
  if ((failure = BuildDefinitions(model, file, requests, &definitions, err)).failed()) return failure;

  const HRESULT applied = model.ApplySetDefinitions(static_cast<UINT>(definitions.size()), definitions.data());
  // The library's reason is just a status code here, so it is shown in hexadecimal.
  if (FAILED(applied)) {
    return BadInput(file + ": the definitions could not be applied (" + Hex(applied) + ")");
  }
  if ((failure = SaveModelFile(model, output, format)).failed()) return failure;
  PrintFileWarnings(model, err);
  ReportSavedModel(out, output, format, model);
  return {};
}

}  // namespace

extern const Command kSplitCommand = {"split", "cut new animation sets out of a model's sets and save it", kSplitHelp, &RunSplit};

}  // namespace keyshear_cli
