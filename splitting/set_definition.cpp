// The checks a new set definition has to pass, and their messages.
#include "set_definition.h"

#include <winbase.h>

namespace {

// Stands for Accepted and for a value outside the enum, so the lookup has something to refer to in
// those cases; its texts are empty strings, not null.
constexpr DefinitionCheckMessage kNoMessage = {"", "", 0};
constexpr DefinitionCheckMessage kLimitReached = {
    "Limit Reached",
    "You have reached the maximum number of animation set definitions supported by this application.",
    DefinitionIconError};
constexpr DefinitionCheckMessage kInvalidSource = {
    "Invalid Source", "You must specify a source animation set to extract data from.", DefinitionIconWarning};
constexpr DefinitionCheckMessage kInvalidRange = {
    "Invalid Range", "The data range specified is empty, you must select a portion of the animation to extract.",
    DefinitionIconWarning};
constexpr DefinitionCheckMessage kMissingName = {"Invalid Option", "All new set definitions must have a name.",
                                                 DefinitionIconWarning};
constexpr DefinitionCheckMessage kDuplicateName = {
    "Invalid Option", "A new set definition with this name already exists in the list. Names must be unique.",
    DefinitionIconWarning};

// Explicit ranges keep the result independent of the C locale, which isalnum would consult.
bool IsAsciiLetterOrDigit(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

// The reference is to a constant with static storage, so a caller may hold it for as long as it
// likes.
const DefinitionCheckMessage& DefinitionCheckMessageFor(DefinitionCheckResult result) {
  switch (result) {
    case DefinitionCheckResult::LimitReached: return kLimitReached;
    case DefinitionCheckResult::InvalidSource: return kInvalidSource;
    case DefinitionCheckResult::InvalidRange: return kInvalidRange;
    case DefinitionCheckResult::MissingName: return kMissingName;
    case DefinitionCheckResult::DuplicateName: return kDuplicateName;
    case DefinitionCheckResult::Accepted: break;
  }
  return kNoMessage;
}

// `out` needs room for SetDefinitionNameSize bytes. Each other character becomes one underscore,
// so "Run 2!" gives "Run_2_"; a null `typed` gives an empty name, and a long one is cut.
void CleanSetDefinitionName(const char* typed, char* out) {
  UINT length = 0;
  if (typed != nullptr) {
    // Bytes of 128 and above are not letters here, whatever the code page says.
    for (; length + 1 < SetDefinitionNameSize && typed[length] != '\0'; ++length) {
      const auto c = static_cast<unsigned char>(typed[length]);
      out[length] = IsAsciiLetterOrDigit(c) ? static_cast<char>(c) : '_';
    }
  }
  // The loop stops at SetDefinitionNameSize - 1 at the latest, so the terminator fits.
  out[length] = '\0';
}

// The first check that fails decides the result. `made` may be null and is written only on
// acceptance.
DefinitionCheckResult CheckNewDefinition(const SetDefinition* definitions, UINT count,
                                         const NewDefinitionRequest& request, SetDefinition* made) {
  // AddDefinition stores at Definitions[DefinitionCount] with no bound check of its own, so it
  // relies on this one.
  if (count >= MaxSetDefinitions) return DefinitionCheckResult::LimitReached;
  if (!request.HasSource) return DefinitionCheckResult::InvalidSource;
  // A reversed range cannot come from the dialog (its start never passes its end);
  // from other callers it is as empty as one whose ends meet.
  if (request.RangeStart >= request.RangeEnd) return DefinitionCheckResult::InvalidRange;
  // Emptiness is judged on the typed text, before cleaning: "!!!" passes and becomes "___".
  if (request.TypedName == nullptr || request.TypedName[0] == '\0') return DefinitionCheckResult::MissingName;

  char name[SetDefinitionNameSize];
  CleanSetDefinitionName(request.TypedName, name);
  for (UINT i = 0; i < count; ++i) {
    // Cleaned names are compared without regard to case, so "run 1" collides with a stored
    // "Run_1".
    if (_stricmp(name, definitions[i].Name) == 0) return DefinitionCheckResult::DuplicateName;
  }

  SetDefinition result{};
  for (UINT i = 0; i < SetDefinitionNameSize; ++i) result.Name[i] = name[i];
  result.SourceSet = request.SourceSet;
  result.RangeStart = static_cast<double>(request.RangeStart);
  result.RangeEnd = static_cast<double>(request.RangeEnd);
  result.NewSet = nullptr;
  if (made != nullptr) *made = result;
  return DefinitionCheckResult::Accepted;
}
