// Sets and frames of a model for keyshear-cli: see model_sets.h.
#include "model_sets.h"

#include <algorithm>

#include <winbase.h>

#include "command.h"
#include "definition_text.h"
#include "set_management.h"
#include "model_files.h"
#include "set_ticks.h"

namespace keyshear_cli {

bool FindSet(AnimatedModel& model, const std::string& which, UINT* index) {
  std::vector<std::string> names;
  for (UINT i = 0; i < model.GetNumAnimationSets(); ++i) names.push_back(SetName(model, i));
  return FindSetByIndexOrName(names, which, index);
}

std::string SetName(AnimatedModel& model, UINT index) {
  std::string result;
  // GetAnimationSet adds a reference, so the name is copied before Release can free the set that
  // owns it. A missing or unnamed set gives an empty string.
  if (ID3DXAnimationSet* set = model.GetAnimationSet(index)) {
    if (const char* name = set->GetName()) result = name;
    set->Release();
  }
  return result;
}

void ReportSavedModel(std::ostream& out, const std::string& output, DWORD format, AnimatedModel& model) {
  const UINT count = model.GetNumAnimationSets();
  out << output << ": " << FormatName(format) << ", " << count << " animation set" << (count == 1 ? "" : "s");
  for (UINT i = 0; i < count; ++i) out << (i == 0 ? ": " : ", ") << SetName(model, i);
  out << "\n";
}

std::string MissingSetMessage(AnimatedModel& model, const std::string& file, const std::string& which) {
  // Signs count as part of a number, so -1 or +7 gets the range message, while a lone - has no
  // digit and is reported as a name.
  const bool number = !which.empty() && which.find_first_not_of("+-0123456789") == std::string::npos &&
                      which.find_first_of("0123456789") != std::string::npos;
  if (!number) return file + ": no animation set '" + which + "'";
  const UINT count = model.GetNumAnimationSets();
  // Handled apart because count is unsigned: count - 1 would wrap to 4294967295 in the message
  // below.
  if (count == 0) return "SET " + which + " is out of range: " + file + " has no animation sets";
  return "SET " + which + " is out of range: the animation sets of " + file + " are numbered 0 to " +
         std::to_string(count - 1);
}

bool TickInSet(AnimatedModel& model, UINT index, double tick, const std::string& spelled, std::string* message) {
  ID3DXKeyframedAnimationSet* set = KeyframedSetAt(model, index);
  const UINT length = SetLengthInTicks(set);
  if (set != nullptr) set->Release();
  // Both ends belong to the set: with a length of 9600, ticks 0 and 9600 pass and 9600.5 does not.
  // A NaN tick fails both comparisons and is refused.
  if (tick >= 0.0 && tick <= static_cast<double>(length)) return true;
  *message = spelled + " is out of range: set '" + SetName(model, index) + "' runs from tick 0 to " +
             std::to_string(length);
  return false;
}


void PoseModel(AnimatedModel& model, UINT index, double tick) {
  ID3DXAnimationSet* set = model.GetAnimationSet(index);
  if (set == nullptr) return;
  ID3DXKeyframedAnimationSet* keyframed = KeyframedSetAt(model, index);
  const double position = TrackPositionOfTick(keyframed, tick);
  if (keyframed != nullptr) keyframed->Release();
  model.SetWorldMatrix(nullptr, false);
  model.SetTrackAnimationSet(0, set);
  model.SetTrackPosition(0, position);
  // Advancing by zero evaluates the track at the position just set without moving past it, so this
  // has to follow the two track calls.
  model.AdvanceTime(0.0, true, nullptr);
  set->Release();
}

void CollectFrames(ModelFrame* frame, std::vector<ModelFrame*>* frames) {
  for (; frame != nullptr; frame = static_cast<ModelFrame*>(frame->pFrameSibling)) {
    frames->push_back(frame);
    // Recursing before the loop moves on puts a whole subtree ahead of the next sibling: A with
    // child B and sibling C gives A, B, C. Stack depth grows with nesting, not with the number of
    // siblings.
    CollectFrames(static_cast<ModelFrame*>(frame->pFrameFirstChild), frames);
  }
}

const char* PlaybackName(D3DXPLAYBACK_TYPE playback) {
  switch (playback) {
    case D3DXPLAY_LOOP: return "loop";
    case D3DXPLAY_ONCE: return "once";
    case D3DXPLAY_PINGPONG: return "pingpong";
    default: return "unknown";
  }
}

}  // namespace keyshear_cli
