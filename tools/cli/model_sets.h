// The animation sets and frames of a loaded model as keyshear-cli's commands see them.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include <d3dx9.h>

#include "animated_model.h"

namespace keyshear_cli {

// A set of the model found by index (all digits) or by name (exactly, or else the
// only one whose name matches without regard to letter case). On success `index`
// gets its controller index.
bool FindSet(AnimatedModel& model, const std::string& which, UINT* index);
std::string SetName(AnimatedModel& model, UINT index);
// The line a command prints after saving `model` to `output`:
// "OUT: text, 2 animation sets: Walk, Run".
void ReportSavedModel(std::ostream& out, const std::string& output, DWORD format, AnimatedModel& model);
// Why FindSet found no set `which` in `file`: for a number, the range of the model's
// set indices; for a name, that there is none of that name.
std::string MissingSetMessage(AnimatedModel& model, const std::string& file, const std::string& which);
// Whether `tick` lies within set `index` (0 to its length in ticks); if not,
// `message` says so, naming the tick as `spelled` and the set's range.
bool TickInSet(AnimatedModel& model, UINT index, double tick, const std::string& spelled, std::string* message);
// Puts set `index` on track 0 at `tick` as the options dialog does
// (TrackPositionOfTick), advances by 0 and updates the frames with the identity
// world matrix.
void PoseModel(AnimatedModel& model, UINT index, double tick);
// Every frame below and after `frame`, parents before their children.
void CollectFrames(ModelFrame* frame, std::vector<ModelFrame*>* frames);
const char* PlaybackName(D3DXPLAYBACK_TYPE playback);

}  // namespace keyshear_cli
