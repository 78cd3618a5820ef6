// keyshear-cli merge: the animation sets of another file added to a model, saved.
#include <sstream>
#include <string>
#include <vector>

#include "cli_json.h"
#include "command.h"
#include "definition_text.h"
#include "model_files.h"
#include "model_sets.h"
#include "output_files.h"
#include "set_management.h"

namespace keyshear_cli {
namespace {

// Adds animation sets from a second file to a model and saves the result. RunMerge loads the
// model, then the source, narrows the source to the --from-set choices if there are some, merges,
// and saves. The MergeReport filled in by the merge feeds both the printed description and,
// through ReportJson, the optional report file. A failure before the save ends the command with
// OUT unwritten.
const char kMergeHelp[] =
    "usage: keyshear-cli merge FILE --from OTHER [--from-set SET]... -o OUT\n"
    "                          [--format binary|text|compressed|glb|gltf] [--report REPORT.json]\n"
    "\n"
    "Adds the animation sets of OTHER (all, or the --from-set ones, each an index or a\n"
    "name of OTHER's sets, in the order given) after FILE's own, and saves the model to\n"
    "OUT (by default in FILE's own form). OTHER is an .x file, which may hold nothing\n"
    "but animation sets, or a glTF file (.glb, .gltf).\n"
    "Animations of frames FILE does not have are dropped, a set none of whose\n"
    "animations drives a frame of FILE is not added, and a set whose name FILE already\n"
    "has is renamed with a numeric suffix (Walk_2). Prints what was done; --report\n"
    "writes it as JSON too. When nothing of OTHER matches, nothing is written (exit 1).\n";

// Builds the whole report in memory, so that the caller can write it in one step. `output` and
// `source` are the paths as given on the command line.
std::string ReportJson(const std::string& output, const std::string& source, const MergeReport& report) {
  std::ostringstream js;
  js << "{\"file\": " << JsonString(output) << ", \"source\": " << JsonString(source) << ",\n \"added\": [";
  for (size_t i = 0; i < report.Added.size(); ++i) {
    const MergeReport::AddedSet& set = report.Added[i];
    // A set counts as renamed when its two names differ: Walk added as Walk_2 gives "name" Walk_2,
    // "source_name" Walk and "renamed" true.
    js << (i > 0 ? ",\n  " : "\n  ") << "{\"name\": " << JsonString(set.Name)
       << ", \"source_name\": " << JsonString(set.SourceName) << ", \"renamed\": "
       << (set.Name != set.SourceName ? "true" : "false") << ", \"animations\": " << set.Animations << "}";
  }
  js << "],\n \"dropped\": [";
  for (size_t i = 0; i < report.Dropped.size(); ++i) {
    js << (i > 0 ? ",\n  " : "\n  ") << "{\"set\": " << JsonString(report.Dropped[i].SetName) << ", \"frames\": [";
    for (size_t f = 0; f < report.Dropped[i].Frames.size(); ++f) {
      js << (f > 0 ? ", " : "") << JsonString(report.Dropped[i].Frames[f]);
    }
    js << "]}";
  }
  js << "],\n \"skipped\": [";
  for (size_t i = 0; i < report.Skipped.size(); ++i) js << (i > 0 ? ", " : "") << JsonString(report.Skipped[i]);
  js << "]}\n";
  return js.str();
}

Failure RunMerge(Arguments& args, std::ostream& out, std::ostream& err) {
  Failure failure;
  std::string file, output, formatText, other, reportPath;
  std::vector<std::string> fromSets;
  while (!args.Done()) {
    const std::string a = args.Take();
    std::string value;
    if (a == "-o" || a == "--output") {
      if (!args.TakeValue(a, &output, &failure)) return failure;
    } else if (a == "--format") {
      if (!args.TakeValue(a, &formatText, &failure)) return failure;
    } else if (a == "--from") {
      if (!args.TakeValue(a, &other, &failure)) return failure;
    } else if (a == "--from-set") {
      if (!args.TakeValue(a, &value, &failure)) return failure;
      // Repeated --from-set options add up in the order given, whereas repeating an option such as
      // -o keeps its last value.
      fromSets.push_back(value);
    } else if (a == kMaxInflatedOption) {
      if (!TakeMaxInflated(args, &failure)) return failure;
    } else if (a == "--report") {
      if (!args.TakeValue(a, &reportPath, &failure)) return failure;
    } else if (!TakeFile(a, &file, &failure)) {
      return failure;
    }
  }
  if (file.empty() || other.empty() || output.empty()) return Usage("FILE, --from OTHER and -o OUT are needed");
  DWORD format = 0;
  // The format is chosen before either model is loaded, so a refused choice ends the command
  // early.
  if (!ChooseSaveFormat(file, output, formatText, &format, &failure)) return failure;

  WindowlessDevice device;
  AnimatedModel model;
  if ((failure = LoadWithoutDrawing(file, &device, &model)).failed()) return failure;
  MergeSource source;
  SetOperationResult result = source.Load(other.c_str());
  if (!result.Succeeded()) return BadInput(result.Message);
  // An empty list means that no choice was made, and then every set of the source stays.
  if (!fromSets.empty()) {
    std::vector<std::string> names;
    // An unnamed set still takes a place, as an empty string, so that positions in `names` match
    // those in source.Sets. The indices found below depend on that.
    for (ID3DXKeyframedAnimationSet* set : source.Sets) names.emplace_back(set->GetName() != nullptr ? set->GetName() : "");
    std::vector<UINT> chosen;
    for (const std::string& which : fromSets) {
      UINT index = 0;
      if (!FindSetByIndexOrName(names, which, &index)) return BadInput(other + ": no animation set '" + which + "'");
      chosen.push_back(index);
    }
    // The choices are resolved first and applied together here. Dropping sets inside the loop
    // would shift the indices that later --from-set values refer to.
    source.Keep(chosen);
  }

  MergeReport report;
  result = MergeAnimationSets(model, source.Sets, &report);
  if (!result.Succeeded()) {
    // The report explains what did not match, so it is shown on failure too, but on `err`, because
    // `out` carries results of a finished merge.
    err << DescribeMergeReport(report);
    return BadInput(other + ": " + result.Message);
  }
  if ((failure = SaveModelFile(model, output, format)).failed()) return failure;
  // The report follows the model, so it never describes an OUT whose save failed. If the report
  // itself cannot be written, the command fails although OUT has already been saved.
  if (!reportPath.empty() && (failure = WriteFileAtomically(reportPath, ReportJson(output, other, report))).failed()) {
    return failure;
  }
  out << DescribeMergeReport(report);
  ReportSavedModel(out, output, format, model);
  return {};
}

}  // namespace

extern const Command kMergeCommand = {"merge", "add the animation sets of another file to a model and save it",
                                      kMergeHelp, &RunMerge};

}  // namespace keyshear_cli
