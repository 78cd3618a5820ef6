// keyshear-cli sets: rename, delete, order, playback type, ticks per second and closed
// loops of a model's animation sets, applied in the order given, then saved.
#include <string>
#include <vector>

#include "command.h"
#include "model_files.h"
#include "model_sets.h"
#include "set_management.h"

namespace keyshear_cli {
namespace {

// Collects the options as SetChange records before a model is opened, their values still plain
// text. RunSets then loads the model, passes the records one by one to Apply and saves after the
// last has succeeded; a failure on the way returns early and leaves OUT unwritten. Apply parses
// the value and looks its set up through Find at that moment, against the model as the earlier
// changes left it, so an index can mean another set after a delete or a reorder. Malformed text
// comes back as a Usage failure, trouble with the model as a BadInput one.
const char kSetsHelp[] =
    "usage: keyshear-cli sets FILE -o OUT [--format binary|text|compressed|glb|gltf]\n"
    "                         [--rename OLD=NEW]... [--delete SET]... [--order SET,SET,...]\n"
    "                         [--playback SET=loop|once]... [--ticks-per-second SET=N [--keep-speed]]...\n"
    "                         [--close-loop SET]...\n"
    "\n"
    "Changes the model's animation sets in the order the options are given, then saves\n"
    "the model to OUT (by default in FILE's own form). A SET is an index or a name, found\n"
    "when its option's turn comes.\n"
    "  --rename OLD=NEW         NEW is cleaned as the Animation Options dialog cleans a\n"
    "                           name and must not be another set's, letter case ignored\n"
    "  --delete SET             removes the set\n"
    "  --order SET,SET,...      puts the sets in this order; every set is listed once\n"
    "  --playback SET=loop|once how the set plays; saved as its AnimationOptions\n"
    "  --ticks-per-second SET=N the set's rate; its keys keep their ticks, so it plays\n"
    "                           faster or slower, unless --keep-speed follows, which\n"
    "                           rescales the keys (onto whole ticks) to keep its speed\n"
    "  --close-loop SET         the last key of each kind gets the value of the first\n";

// One option, kept until the model is loaded.
struct SetChange {
  std::string option;  // "--rename", ...
  // Kept unparsed, because its shape depends on the option: a pair, a single set or a comma list.
  std::string value;
  // Filled in later than the other two fields, when --keep-speed turns up after this option.
  bool keepSpeed = false;
};

// Splits "LEFT=RIGHT" at its last '=' (set names hold none).
bool SplitAtEquals(const std::string& text, std::string* left, std::string* right) {
  // With "A=B=C" the left part is "A=B" and the right part "C". An empty side is refused, and on a
  // false return neither output has been written.
  const size_t at = text.rfind('=');
  if (at == std::string::npos || at == 0 || at + 1 == text.size()) return false;
  *left = text.substr(0, at);
  *right = text.substr(at + 1);
  return true;
}

// Turns a lookup miss into a failure that names the file. The index holds for the model's present
// order, so look it up again after a change instead of keeping it.
Failure Find(AnimatedModel& model, const std::string& file, const std::string& which, UINT* index) {
  if (FindSet(model, which, index)) return {};
  return BadInput(file + ": no animation set '" + which + "'");
}

// Runs one change on the loaded model; notes (keys merged by a rescale) go to `err`.
Failure Apply(AnimatedModel& model, const std::string& file, const SetChange& change, std::ostream& err) {
  std::string left, right;
  UINT index = 0;
  Failure failure;
  SetOperationResult result;
  if (change.option == "--rename") {
    if (!SplitAtEquals(change.value, &left, &right)) return Usage("--rename " + change.value + ": expected OLD=NEW");
    if ((failure = Find(model, file, left, &index)).failed()) return failure;
    result = RenameAnimationSet(model, index, right.c_str());
  } else if (change.option == "--delete" || change.option == "--close-loop") {
    if ((failure = Find(model, file, change.value, &index)).failed()) return failure;
    result = change.option == "--delete" ? DeleteAnimationSet(model, index) : CloseAnimationSetLoop(model, index);
  } else if (change.option == "--order") {
    std::vector<UINT> order;
    size_t start = 0;
    // The bound is <= so that the piece after the last comma is handled too. For "2,0,1" the
    // pieces start at 0, 2 and 4; the last one finds no comma, takes the size 5 as its end and
    // moves start to 6, which ends the loop. A trailing comma leaves an empty last piece, which is
    // looked up like the others.
    while (start <= change.value.size()) {
      size_t comma = change.value.find(',', start);
      if (comma == std::string::npos) comma = change.value.size();
      if ((failure = Find(model, file, change.value.substr(start, comma - start), &index)).failed()) return failure;
      order.push_back(index);
      start = comma + 1;
    }
    // The loop above does not look for repeated or left-out sets; a refusal of the list arrives
    // through the result's message.
    result = ReorderAnimationSets(model, order);
  } else if (change.option == "--playback") {
    // The word after '=' is checked ahead of the set lookup, so a misspelt mode is reported as
    // wrong usage even if the set does not exist either.
    if (!SplitAtEquals(change.value, &left, &right) || (right != "loop" && right != "once")) {
      return Usage("--playback " + change.value + ": expected SET=loop or SET=once");
    }
    if ((failure = Find(model, file, left, &index)).failed()) return failure;
    result = SetAnimationSetPlayback(model, index, right == "loop" ? D3DXPLAY_LOOP : D3DXPLAY_ONCE);
  } else {
    // This branch takes whatever the tests above did not, which is --ticks-per-second as long as
    // RunSets stores no other option. A new option needs its own branch before this one.
    UINT rate = 0;
    if (!SplitAtEquals(change.value, &left, &right) || !ParseUnsigned(right, &rate)) {
      return Usage("--ticks-per-second " + change.value + ": expected SET=N with N a whole number");
    }
    if ((failure = Find(model, file, left, &index)).failed()) return failure;
    result = SetAnimationSetTicksPerSecond(model, index, rate, change.keepSpeed);
    // Merged keys are a note and not a failure: the change stands and the command goes on to save.
    if (result.Succeeded() && result.MergedKeys > 0) {
      err << "keyshear-cli: sets: note: " << change.option << " " << change.value << ": " << result.MergedKeys
          << " key" << (result.MergedKeys == 1 ? "" : "s") << " fell on the tick of another and "
          << (result.MergedKeys == 1 ? "was" : "were") << " dropped\n";
    }
  }
  // The branches that get this far have each assigned result, so this one test covers the refusals
  // of the different operations.
  if (!result.Succeeded()) return BadInput(file + ": " + change.option + " " + change.value + ": " + result.Message);
  return {};
}

Failure RunSets(Arguments& args, std::ostream& out, std::ostream& err) {
  Failure failure;
  std::string file, output, formatText;
  std::vector<SetChange> changes;
  while (!args.Done()) {
    const std::string a = args.Take();
    if (a == "-o" || a == "--output") {
      if (!args.TakeValue(a, &output, &failure)) return failure;
    } else if (a == "--format") {
      if (!args.TakeValue(a, &formatText, &failure)) return failure;
    } else if (a == "--rename" || a == "--delete" || a == "--order" || a == "--playback" ||
               a == "--ticks-per-second" || a == "--close-loop") {
      SetChange change;
      change.option = a;
      if (!args.TakeValue(a, &change.value, &failure)) return failure;
      changes.push_back(change);
    } else if (a == kMaxInflatedOption) {
      if (!TakeMaxInflated(args, &failure)) return failure;
    } else if (a == "--keep-speed") {
      // Looks at the latest change, not at the previous argument: -o OUT may stand between the two
      // options, but a --rename in between makes --keep-speed an error.
      if (changes.empty() || changes.back().option != "--ticks-per-second") {
        return Usage("--keep-speed must follow a --ticks-per-second");
      }
      changes.back().keepSpeed = true;
    } else if (!TakeFile(a, &file, &failure)) {
      return failure;
    }
  }
  if (file.empty() || output.empty()) return Usage("FILE and -o OUT are needed");
  DWORD format = 0;
  // Settled before the load, so a format that does not fit OUT's name is reported without loading
  // the model.
  if (!ChooseSaveFormat(file, output, formatText, &format, &failure)) return failure;
  if (changes.empty()) return Usage("nothing to change: give --rename, --delete, --order, --playback, "
                                    "--ticks-per-second or --close-loop");

  // The device is declared before the model because locals are destroyed in reverse order: the
  // model goes first, while its device still exists.
  WindowlessDevice device;
  AnimatedModel model;
  if ((failure = LoadWithoutDrawing(file, &device, &model)).failed()) return failure;
  if (model.GetNumAnimationSets() == 0) return BadInput(file + ": the model has no animation sets");
  for (const SetChange& change : changes) {
    // Changes made before a failing one exist in memory alone and are dropped with the model.
    if ((failure = Apply(model, file, change, err)).failed()) return failure;
  }
  if ((failure = SaveModelFile(model, output, format)).failed()) return failure;
  ReportSavedModel(out, output, format, model);
  return {};
}

}  // namespace

// A const at namespace scope is local to its source file by default; extern makes the command
// visible to the rest of the program.
extern const Command kSetsCommand = {"sets", "rename, order, delete and retime animation sets and save the model",
                                     kSetsHelp, &RunSets};

}  // namespace keyshear_cli
