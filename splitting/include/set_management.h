// Managing the model's animation sets beyond cutting them: renaming, ordering and
// deleting sets, their playback type and ticks per second, closing a loop, and
// adding the sets of another file. The desktop program's "Animation Sets" dialog
// and keyshear-cli's `sets` and `merge` commands run these same operations, so both
// accept and refuse the same things and say the same about them.
//
//   SetOperationResult r = RenameAnimationSet(model, 0, "Walk Cycle");   // stored as Walk_Cycle
//   if (!r.Succeeded()) report(r.Message);
//   SetAnimationSetTicksPerSecond(model, 0, 30, /*keepSpeed=*/true);      // keys rescaled to 30 a second
//
//   MergeSource source;
//   if (source.Load("walk.x").Succeeded()) {
//     MergeReport report;
//     MergeAnimationSets(model, source.Sets, &report);                    // sets that drive our frames
//   }
//
// Every operation does all it says or nothing: a refused or failed one leaves each
// set, the order and track 0 as they were, and its Message says why. Where the
// library fixes a property when a set is made (name, playback type, ticks per
// second), the set is rebuilt with all its animations and callback keys, and the
// new set takes the old one's place in the order and on track 0. Set indices are
// the controller's (the numbering of AnimatedModel::GetAnimationSet).
#pragma once

#include <string>
#include <vector>

#include <d3dx9anim.h>

class AnimatedModel;

enum class SetOperationStatus {
  Done,
  NoAnimation,    // no model loaded, or it has no animation controller
  NoSuchSet,      // an index beyond the last set
  NotKeyframed,   // the set holds no keys that can be changed
  MissingName,    // a rename to an empty name
  DuplicateName,  // another set already has the name, letter case ignored
  InvalidOrder,   // an order that does not list every set exactly once
  InvalidRate,    // ticks per second of 0
  KeysTooLate,    // rescaled keys would pass the last tick a key time holds exactly
  NothingMatched, // a merge source none of whose animations drives a frame of the model
  LoadFailed,     // a merge source that cannot be read
  Failed,         // the library refused (out of memory, a full controller)
};

// What an operation did, and how the controller's numbering changed, so that
// holders of set indices (the "Animation Options" dialog's definitions) can follow.
struct SetOperationResult {
  SetOperationStatus Status = SetOperationStatus::Done;
  std::string Message;  // why it was refused, for the user; empty when Done

  // NewIndexOf[i] is the new index of the set that was at index i, or -1 for a set
  // that was deleted. Empty when no set changed its place.
  std::vector<int> NewIndexOf;
  // The key ticks of set RescaledSet (its new index) were multiplied by TickScale.
  UINT RescaledSet = 0;
  double TickScale = 1.0;
  // Keys that a rescale put on the same whole tick as another key and that were
  // dropped for it.
  UINT MergedKeys = 0;

  bool Succeeded() const { return Status == SetOperationStatus::Done; }
};

// The keyframed interface of the model's set `index` (one reference for the caller),
// or null when there is no such set or it is not keyframed.
ID3DXKeyframedAnimationSet* KeyframedSetAt(AnimatedModel& model, UINT index);

// Renames set `index`. The name is cleaned as a definition name is (at most 127
// characters, every byte that is not an ASCII letter or digit becomes '_') and
// must differ, letter case ignored, from the names of all other sets.
SetOperationResult RenameAnimationSet(AnimatedModel& model, UINT index, const char* typedName);

// Moves set `from` to place `to` (both indices of the present order); the sets in
// between shift by one.
SetOperationResult MoveAnimationSet(AnimatedModel& model, UINT from, UINT to);

// Puts the sets in a new order: `order` lists the present index of every set once,
// in the order wanted.
SetOperationResult ReorderAnimationSets(AnimatedModel& model, const std::vector<UINT>& order);

// Removes set `index` from the model.
SetOperationResult DeleteAnimationSet(AnimatedModel& model, UINT index);

// Makes set `index` play in a loop or once (or ping-pong). Saving writes it as the
// AnimationOptions of each of the set's animations.
SetOperationResult SetAnimationSetPlayback(AnimatedModel& model, UINT index, D3DXPLAYBACK_TYPE playback);

// Gives set `index` a new rate. Without `keepSpeed` the key ticks stay, so the set
// plays faster or slower; with it every key time (callback keys too) is multiplied
// by new / old rate, so the set plays as before. Rescaled keys are put on whole
// ticks, as files store them; where several keys of one kind land on the same tick
// only one stays (the first and the last key of a kind before any other, else the
// one that lay nearest), counted in MergedKeys. A rate that is changed is no longer
// an assumed one.
SetOperationResult SetAnimationSetTicksPerSecond(AnimatedModel& model, UINT index, UINT ticksPerSecond,
                                                 bool keepSpeed);

// For each animation of set `index`, gives the last key of each kind the value of
// the first, so that the set loops without a jump. Kinds with fewer than two keys
// are left as they are.
SetOperationResult CloseAnimationSetLoop(AnimatedModel& model, UINT index);

// The animation sets of another file, read for a merge. A file that holds nothing
// but animation sets is a valid source, though it cannot be opened as a model.
class MergeSource {
 public:
  MergeSource() = default;
  ~MergeSource();
  MergeSource(const MergeSource&) = delete;
  MergeSource& operator=(const MergeSource&) = delete;

  // Reads the sets of `path` (an .x file, or glTF by a .glb or .gltf name), releasing
  // any read before. LoadFailed with the file and the place of the fault in Message
  // when it cannot be read.
  SetOperationResult Load(const char* path);
  // Keeps only the sets at the given indices of Sets, in the order given.
  void Keep(const std::vector<UINT>& indices);

  std::vector<ID3DXKeyframedAnimationSet*> Sets;  // one reference each
};

// What a merge did, in the order of the source's sets.
struct MergeReport {
  struct AddedSet {
    std::string SourceName;  // the set's name in the source
    std::string Name;        // its name in the model (differs when it was renamed)
    UINT Animations = 0;     // animations kept
  };
  struct DroppedAnimations {
    std::string SetName;              // the source set's name
    std::vector<std::string> Frames;  // frames the model does not have
  };
  std::vector<AddedSet> Added;
  std::vector<DroppedAnimations> Dropped;  // only for sets that lost animations
  std::vector<std::string> Skipped;        // sets none of whose animations matched
};

// Adds copies of the `sources` whose animations drive frames of the model (same
// names) after the model's sets: animations of frames the model does not have are
// dropped, a set none of whose animations matches is not added, and a set whose
// name is taken (letter case ignored) is renamed with a numeric suffix ("Walk_2").
// Each added set keeps its ticks per second, playback type and keys.
// NothingMatched, and the model unchanged, when no set can be added.
SetOperationResult MergeAnimationSets(AnimatedModel& model, const std::vector<ID3DXKeyframedAnimationSet*>& sources,
                                      MergeReport* report);

// The report as lines of text for the user ("Added 'Walk' as 'Walk_2' (12
// animations)", ...), each ending in "\n".
std::string DescribeMergeReport(const MergeReport& report);
