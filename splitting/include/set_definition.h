// Set definitions: one new animation set to be cut out of one of the model's sets by
// a range of source ticks, and the checks a new definition has to pass before it
// joins the list. The "Animation Options" dialog and keyshear-cli build their
// definitions through the same check, so both accept and refuse the same input and
// say the same thing about it.
//
//   SetDefinition definitions[MaxSetDefinitions] = {};
//   UINT count = 0;
//   NewDefinitionRequest request{};
//   request.HasSource = true; request.SourceSet = 2;
//   request.RangeStart = 0; request.RangeEnd = 160; request.TypedName = "Walk Cycle-2";
//   SetDefinition made{};
//   DefinitionCheckResult result = CheckNewDefinition(definitions, count, request, &made);
//   if (result == DefinitionCheckResult::Accepted) definitions[count++] = made;   // Name "Walk_Cycle_2"
//   else report(DefinitionCheckMessageFor(result));                              // caption, text, icon
//   model.ApplySetDefinitions(count, definitions);
//
// No user-interface code: the message table carries the texts and the MessageBoxA
// icon flags, the caller shows or prints them.
#pragma once

#include <wintypes.h>

#include <d3dx9anim.h>

// Room of a definition list; the list is a fixed array so that it can be handed to
// AnimatedModel::ApplySetDefinitions as a count and a pointer.
inline constexpr UINT MaxSetDefinitions = 256;
// Bytes of SetDefinition::Name, the NUL included.
inline constexpr UINT SetDefinitionNameSize = 128;

// One new set. Invariants of a definition made by CheckNewDefinition:
//   1. Name is not empty, at most 127 characters, only A-Z, a-z, 0-9 and '_', and
//      unique in its list with letter case ignored.
//   2. RangeStart and RangeEnd are whole numbers of ticks of the source set, and
//      RangeStart < RangeEnd; the range includes both ends.
//   3. NewSet is null, except while ApplySetDefinitions runs (it holds one reference
//      to the set built from the definition until the controller has its own).
struct SetDefinition {
  char Name[SetDefinitionNameSize];
  UINT SourceSet;  // controller index of the source set when the definition was made
  double RangeStart;
  double RangeEnd;
  ID3DXKeyframedAnimationSet* NewSet;
};

// What a new definition is made from: whether a usable (keyframed) source set is
// selected, its controller index, the marked range in ticks (RangeStart <= RangeEnd)
// and the name as typed (null counts as empty; only its first 127 characters count).
struct NewDefinitionRequest {
  bool HasSource;
  UINT SourceSet;
  UINT RangeStart;
  UINT RangeEnd;
  const char* TypedName;
};

// The outcome of the checks, in the order they run; the first that fails wins.
enum class DefinitionCheckResult {
  Accepted,
  LimitReached,   // the list already holds MaxSetDefinitions definitions
  InvalidSource,  // no source set
  InvalidRange,   // the range start equals its end
  MissingName,    // the typed name is empty
  DuplicateName,  // the cleaned name is already in the list, letter case ignored
};

// MessageBoxA icon flags of the check messages (the values of MB_ICONERROR and
// MB_ICONWARNING), so that this module needs no window system.
inline constexpr UINT DefinitionIconError = 0x00000010;
inline constexpr UINT DefinitionIconWarning = 0x00000030;
#ifdef MB_ICONERROR
static_assert(DefinitionIconError == MB_ICONERROR && DefinitionIconWarning == MB_ICONWARNING);
#endif

struct DefinitionCheckMessage {
  const char* Caption;
  const char* Text;
  UINT Icon;
};

// The message of a failed check (caption, text, icon); Accepted has an empty one.
const DefinitionCheckMessage& DefinitionCheckMessageFor(DefinitionCheckResult result);

// The name as stored: at most its first 127 characters, every byte that is not an
// ASCII letter or digit replaced by '_'. `out` has SetDefinitionNameSize bytes.
void CleanSetDefinitionName(const char* typed, char* out);

// Runs the checks for a definition of `request` against the `count` definitions in
// use at `definitions` (may be null when count is 0). On Accepted, `made` gets the
// new definition (cleaned name, source, range as doubles, no NewSet); otherwise
// `made` is left untouched.
DefinitionCheckResult CheckNewDefinition(const SetDefinition* definitions, UINT count,
                                         const NewDefinitionRequest& request, SetDefinition* made);
