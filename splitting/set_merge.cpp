// Adding the animation sets of another file to the model: the animations that drive
// frames the model has, under names that do not clash.
#include <algorithm>

#include <com_object.h>
#include <d3dx9.h>
#include <winbase.h>

#include "animated_model.h"
#include "gltf_model.h"
#include "set_definition.h"
#include "set_management.h"
#include "set_rebuild.h"
#include "xfile_hierarchy.h"

using ks::com::SafeRelease;
using set_rebuild::Refused;

namespace {

// A null name and an empty one both come back as an empty string. Where the difference matters,
// MergeAnimationSets asks GetName again.
std::string NameOrEmpty(ID3DXAnimationSet* set) {
  const char* name = set->GetName();
  return name != nullptr ? name : "";
}

// Case is ignored, so "Walk" and "walk" clash here just as they do in RenameAnimationSet.
bool IsTaken(const std::string& name, const std::vector<std::string>& taken) {
  return std::any_of(taken.begin(), taken.end(),
                     [&](const std::string& other) { return _stricmp(other.c_str(), name.c_str()) == 0; });
}

// `name`, or with the first numeric suffix ("_2", "_3", ...) that makes it unique;
// the name is shortened to leave room for the suffix within a definition name's
// 127 characters. A set without a name clashes with nothing.
std::string UniqueName(const std::string& name, const std::vector<std::string>& taken) {
  if (name.empty() || !IsTaken(name, taken)) return name;
  for (unsigned n = 2;; ++n) {
    const std::string suffix = "_" + std::to_string(n);
    // Suffix "_2" leaves room for 125 characters and "_10" for 124, so a long name loses its own
    // tail and not the number that makes it unique. A name without a clash has already been
    // returned at its full length.
    const size_t room = SetDefinitionNameSize - 1 - suffix.size();
    const std::string candidate = name.substr(0, std::min(name.size(), room)) + suffix;
    if (!IsTaken(candidate, taken)) return candidate;
  }
}

// Siblings are walked by the loop and children by recursion, so the call depth follows the depth
// of the tree. Frames that share a name are counted one by one, which makes the result an upper
// bound for the outputs needed.
UINT CountNamedFrames(const D3DXFRAME* frame) {
  UINT count = 0;
  for (; frame != nullptr; frame = frame->pFrameSibling) {
    if (frame->Name != nullptr) ++count;
    count += CountNamedFrames(frame->pFrameFirstChild);
  }
  return count;
}

// Each output is bound to the frame's own TransformationMatrix by address, so the frames must
// outlive the controller's use of them. The null arguments leave out separate scale, rotation and
// translation outputs.
void RegisterOutputs(ID3DXAnimationController* controller, D3DXFRAME* frame) {
  for (; frame != nullptr; frame = frame->pFrameSibling) {
    // A second frame of a name is refused: the first one keeps it, as the loader binds.
    if (frame->Name != nullptr) {
      controller->RegisterAnimationOutput(frame->Name, &frame->TransformationMatrix, nullptr, nullptr, nullptr);
    }
    RegisterOutputs(controller, frame->pFrameFirstChild);
  }
}

// A controller like the one the loader makes for a file with animation: every named
// frame an output, room for the model's minimums.
HRESULT CreateController(AnimatedModel& model, UINT sets) {
  // A tree without named frames still asks for one output; 40 named frames with a minimum of 64
  // ask for 64.
  const UINT outputs = std::max(std::max<UINT>(CountNamedFrames(model.Root), 1), model.MinAnimationOutputs);
  ID3DXAnimationController* controller = nullptr;
  const HRESULT hr = D3DXCreateAnimationController(outputs, std::max(sets, model.MinAnimationSets),
                                                   std::max<UINT>(model.MinTracks, 2), std::max<UINT>(model.MinEvents, 30),
                                                   &controller);
  if (FAILED(hr)) return hr;
  RegisterOutputs(controller, model.Root);
  model.Controller = controller;
  return S_OK;
}

std::string Label(const std::string& name) { return "'" + (name.empty() ? "Unnamed Animation Set" : name) + "'"; }

}  // namespace

// Each entry of Sets holds one reference that belongs to this object.
MergeSource::~MergeSource() {
  for (ID3DXKeyframedAnimationSet*& set : Sets) SafeRelease(set);
}

// The sets of an earlier call are released before the file is read, so a failed load does not
// bring them back. The path alone decides between the glTF reader and the X reader.
SetOperationResult MergeSource::Load(const char* path) {
  for (ID3DXKeyframedAnimationSet*& set : Sets) SafeRelease(set);
  Sets.clear();
  const std::string file = path != nullptr ? path : "";
  if (ks::gltf::IsGltfPath(file)) {
    ks::xfile::XModel model;
    std::vector<ks::gltf::EmbeddedImage> images;
    ks::xfile::Error error;
    if (!ks::gltf::ReadModel(ks::d3dx9::NativeModelPath(path, false), model, images, error)) {
      return Refused(SetOperationStatus::LoadFailed, error.message);
    }
    if (FAILED(ks::d3dx9::AnimationSetsFromModel(model, file, Sets))) {
      return Refused(SetOperationStatus::LoadFailed, ks::d3dx9::GetLastLoadError());
    }
  } else if (FAILED(ks::d3dx9::LoadAnimationSetsFromX(path, Sets))) {
    std::string reason = ks::d3dx9::GetLastLoadError();
    if (reason.empty()) reason = file + ": cannot be read";
    return Refused(SetOperationStatus::LoadFailed, reason);
  }
  // A readable file without animation is refused as well, so success means that there is at least
  // one set.
  if (Sets.empty()) return Refused(SetOperationStatus::LoadFailed, file + ": the file holds no animation sets");
  return {};
}

// The kept sets follow the order of `indices`, and an index out of range is ignored: sets A, B, C
// with 2, 0, 7 become C, A.
void MergeSource::Keep(const std::vector<UINT>& indices) {
  std::vector<ID3DXKeyframedAnimationSet*> kept;
  for (const UINT i : indices) {
    if (i >= Sets.size()) continue;
    // The new list needs its own reference before the old list lets go of its one, or the set
    // could be destroyed in between.
    Sets[i]->AddRef();
    kept.push_back(Sets[i]);
  }
  for (ID3DXKeyframedAnimationSet*& set : Sets) SafeRelease(set);
  Sets = std::move(kept);
}

// All copies are built before the model is touched, so a copy that fails leaves the model as it
// was. The sources stay the caller's, and null entries are passed over. The report is filled on
// success and when nothing matched, not on other refusals.
SetOperationResult MergeAnimationSets(AnimatedModel& model, const std::vector<ID3DXKeyframedAnimationSet*>& sources,
                                      MergeReport* report) {
  if (model.Root == nullptr) return Refused(SetOperationStatus::NoAnimation, "No model is loaded.");
  set_rebuild::SetList list(model);
  std::vector<std::string> taken;
  for (ID3DXAnimationSet* set : list.sets) taken.push_back(NameOrEmpty(set));

  MergeReport made;
  std::vector<ID3DXAnimationSet*> added;
  // Every set in `added` carries the reference Rebuild handed out, so each way out after a copy
  // was built has to go through here.
  auto releaseAdded = [&]() {
    for (ID3DXAnimationSet*& set : added) SafeRelease(set);
  };
  // The same test counts the animations here and is handed to Rebuild as its filter, so that
  // report and copy rest on one rule.
  const auto hasFrame = [&](const char* frame) {
    return frame != nullptr && D3DXFrameFind(model.Root, frame) != nullptr;
  };
  for (ID3DXKeyframedAnimationSet* source : sources) {
    if (source == nullptr) continue;
    const std::string sourceName = NameOrEmpty(source);
    MergeReport::DroppedAnimations dropped;
    dropped.SetName = sourceName;
    UINT kept = 0;
    for (UINT j = 0; j < source->GetNumAnimations(); ++j) {
      const char* frame = nullptr;
      if (FAILED(source->GetAnimationNameByIndex(j, &frame))) frame = nullptr;
      if (hasFrame(frame)) ++kept;
      else dropped.Frames.emplace_back(frame != nullptr ? frame : "");
    }
    // The list of dropped frames is discarded with a skipped set, which therefore appears under
    // Skipped and not under Dropped.
    if (kept == 0) {
      made.Skipped.push_back(sourceName);
      continue;
    }
    const std::string name = UniqueName(sourceName, taken);
    set_rebuild::Changes changes = set_rebuild::Unchanged(source);
    // A source without a name passes null on, not an empty string. The pointer refers to the local
    // `name`, which lives until Rebuild has returned.
    changes.name = source->GetName() != nullptr ? name.c_str() : nullptr;
    changes.keepAnimation = hasFrame;
    ID3DXKeyframedAnimationSet* built = nullptr;
    const HRESULT hr = set_rebuild::Rebuild(source, changes, &built, nullptr);
    if (FAILED(hr)) {
      releaseAdded();
      return Refused(SetOperationStatus::Failed, "The animation set " + Label(sourceName) +
                                                     " could not be copied (" + set_rebuild::HexCode(hr) + ").");
    }
    added.push_back(built);
    // Names given in this merge count as taken too: if the model holds "Walk", two sources called
    // "Walk" become "Walk_2" and "Walk_3".
    taken.push_back(name);
    made.Added.push_back({sourceName, name, kept});
    if (!dropped.Frames.empty()) made.Dropped.push_back(std::move(dropped));
  }
  if (added.empty()) {
    if (report != nullptr) *report = made;
    return Refused(SetOperationStatus::NothingMatched,
                   "None of the animations drives a frame of the model, so no set was added.");
  }

  // This must be noted before CreateController fills model.Controller, because the undo below
  // depends on it.
  const bool madeController = model.Controller == nullptr;
  // The model's own sets come first, so their indices do not shift: with three sets held, the
  // first added one gets index 3.
  std::vector<ID3DXAnimationSet*> sets = list.sets;
  sets.insert(sets.end(), added.begin(), added.end());
  HRESULT hr = madeController ? CreateController(model, static_cast<UINT>(sets.size())) : S_OK;
  if (SUCCEEDED(hr)) {
    ID3DXAnimationSet* track = set_rebuild::TrackSet(model);
    hr = set_rebuild::ReplaceSets(model, sets, track);
    SafeRelease(track);
    // Taking back a controller made here returns the model to having none, as before the call.
    if (FAILED(hr) && madeController) SafeRelease(model.Controller);
  }
  releaseAdded();
  if (FAILED(hr)) {
    return Refused(SetOperationStatus::Failed, "The sets could not be added (" + set_rebuild::HexCode(hr) + ").");
  }
  if (report != nullptr) *report = std::move(made);
  return {};
}

// Gives one line per entry, such as "Added 'Walk' as 'Walk_2' (12 animations)", with the new name
// shown only if it differs. An empty report gives an empty text.
std::string DescribeMergeReport(const MergeReport& report) {
  std::string text;
  for (const MergeReport::AddedSet& set : report.Added) {
    text += "Added " + Label(set.SourceName);
    if (set.Name != set.SourceName) text += " as " + Label(set.Name);
    text += " (" + std::to_string(set.Animations) + (set.Animations == 1 ? " animation)\n" : " animations)\n");
  }
  for (const MergeReport::DroppedAnimations& dropped : report.Dropped) {
    text += "Dropped from " + Label(dropped.SetName) + " the animations of frames the model does not have:";
    for (size_t i = 0; i < dropped.Frames.size(); ++i) text += (i == 0 ? " " : ", ") + dropped.Frames[i];
    text += "\n";
  }
  for (const std::string& skipped : report.Skipped) {
    text += "Not added: " + Label(skipped) + " (none of its animations drives a frame of the model)\n";
  }
  return text;
}
