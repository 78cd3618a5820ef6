// keyshear-cli pose: the world position of every frame of a model posed at given ticks, as JSON.
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "cli_json.h"
#include "command.h"
#include "model_files.h"
#include "model_sets.h"

namespace keyshear_cli {
namespace {

// Poses a model at a list of ticks and writes where its frames end up in world space. RunPose
// sorts the command line into positionals, parses the ticks before loading, and checks each
// against the chosen set before the first pose. The same frame list is then read again after each
// PoseModel call. The JSON is gathered in memory, so a refused tick leaves `out` empty.
const char kPoseHelp[] =
    "usage: keyshear-cli pose FILE SET TICK...\n"
    "\n"
    "Puts animation set SET (an index or a name) on track 0 at each TICK and writes\n"
    "the world position of every frame as JSON:\n"
    "  {\"set\": NAME, \"set_index\": I, \"poses\": [{\"tick\": T, \"frames\": {\"FRAME\": [x, y, z]}}]}\n"
    "A TICK is a number from 0 to the set's length in ticks (a fraction is allowed),\n"
    "placed as the Animation Options dialog places it: seconds = TICK / ticks per\n"
    "second, but the set's last tick shows its last key's pose without wrapping a\n"
    "looping set to its start.\n";

Failure RunPose(Arguments& args, std::ostream& out, std::ostream& /*err*/) {
  Failure failure;
  std::vector<std::string> positionals;
  while (!args.Done()) {
    const std::string a = args.Take();
    if (a == kMaxInflatedOption) {
      if (!TakeMaxInflated(args, &failure)) return failure;
      continue;
    }
    // A negative number such as "-1" is no option and passes on as a positional; TickInSet judges
    // its range later.
    if (IsOption(a)) {
      return Usage("unknown option " + a);
    }
    positionals.push_back(a);
  }
  if (positionals.size() < 3) {
    return Usage("FILE, SET and at least one TICK are needed");
  }
  std::vector<double> ticks;
  // Positions 0 and 1 are FILE and SET, so ticks[0] comes from positionals[2]. The range check
  // below adds 2 to get back to the text as typed.
  for (size_t i = 2; i < positionals.size(); ++i) {
    double tick = 0.0;
    if (!ParseTick(positionals[i], &tick)) {
      return Usage("TICK '" + positionals[i] + "' is not a number of ticks");
    }
    ticks.push_back(tick);
  }
  const std::string& file = positionals[0];
  WindowlessDevice device;
  AnimatedModel model;
  if ((failure = LoadWithoutDrawing(file, &device, &model)).failed()) return failure;
  UINT index = 0;
  if (!FindSet(model, positionals[1], &index)) return BadInput(MissingSetMessage(model, file, positionals[1]));
  for (size_t i = 0; i < ticks.size(); ++i) {
    std::string refusal;
    if (!TickInSet(model, index, ticks[i], "TICK " + positionals[i + 2], &refusal)) return BadInput(refusal);
  }

  std::vector<ModelFrame*> frames;
  CollectFrames(model.Root, &frames);
  std::ostringstream js;
  js << "{\"set\": " << JsonString(SetName(model, index)) << ", \"set_index\": " << index << ", \"poses\": [";
  for (size_t p = 0; p < ticks.size(); ++p) {
    // Posing changes the frames in place, so the positions of one tick must be read before the
    // next call.
    PoseModel(model, index, ticks[p]);
    js << (p > 0 ? ",\n " : "\n ") << "{\"tick\": " << JsonNumber(ticks[p]) << ", \"frames\": {";
    std::vector<std::string> seen;
    bool first = true;
    for (ModelFrame* frame : frames) {
      if (frame->Name == nullptr) continue;
      // Names become keys of a JSON object, so a repeated name is written once, with the position
      // of the first frame that bears it. Unnamed frames have no key and are left out.
      if (std::find(seen.begin(), seen.end(), frame->Name) != seen.end()) continue;
      seen.emplace_back(frame->Name);
      // D3DX matrices keep the translation in their fourth row, so _41, _42 and _43 are the
      // frame's origin in world space.
      const D3DXMATRIX& m = frame->CombinedMatrix;
      js << (first ? "" : ", ") << JsonString(frame->Name) << ": [" << JsonNumber(m._41) << ", " << JsonNumber(m._42)
         << ", " << JsonNumber(m._43) << "]";
      first = false;
    }
    js << "}}";
  }
  js << "]}\n";
  out << js.str();
  return {};
}

}  // namespace

extern const Command kPoseCommand = {"pose", "world positions of every frame of a posed model", kPoseHelp, &RunPose};

}  // namespace keyshear_cli
