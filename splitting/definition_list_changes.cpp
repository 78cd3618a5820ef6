// The definition list when the model's sets change outside Apply Changes, and the
// list kept in and read from a text file.
#include <cmath>
#include <string>
#include <vector>

#include "animated_model.h"
#include "animation_options_dialog.h"
#include "definition_text.h"
#include "set_management.h"
#include "set_ticks.h"

namespace {

// One entry per controller index, so a position in the result is a set number; a set that is null
// or has no name still takes its place, as an empty string.
std::vector<std::string> SetNames(AnimatedModel& model) {
  std::vector<std::string> names;
  for (UINT i = 0; i < model.GetNumAnimationSets(); ++i) {
    ID3DXAnimationSet* set = model.GetAnimationSet(i);
    const char* name = set != nullptr ? set->GetName() : nullptr;
    names.emplace_back(name != nullptr ? name : "");
    // The name belongs to the set, so the reference is given back only after the name has been
    // copied.
    if (set != nullptr) set->Release();
  }
  return names;
}

// Rounds to the nearest whole tick. The cap comes before the cast because converting a double
// beyond UINT's range is undefined.
UINT RescaledTick(double tick, double scale) {
  const double scaled = std::round(tick * scale);
  return scaled >= 4294967295.0 ? 4294967295u : static_cast<UINT>(scaled);
}

}  // namespace

// Compacts the list in place: `kept` never passes `i`, so a write lands only on an entry already
// read, and the survivors keep their order. With NewIndexOf {1, -1, 0}, definitions cut from sets
// 0, 1 and 2 become two, cut from sets 1 and 0.
void AnimationOptionsDialog::OnSetsChanged(const SetOperationResult& change) {
  UINT kept = 0;
  for (UINT i = 0; i < DefinitionCount; ++i) {
    SetDefinition definition = Definitions[i];
    if (!change.NewIndexOf.empty()) {
      const int moved = definition.SourceSet < change.NewIndexOf.size() ? change.NewIndexOf[definition.SourceSet] : -1;
      if (moved < 0) continue;  // its set is gone
      definition.SourceSet = static_cast<UINT>(moved);
    }
    // RescaledSet is a new index, so this test must follow the renumbering above.
    if (change.TickScale != 1.0 && definition.SourceSet == change.RescaledSet) {
      const UINT start = RescaledTick(definition.RangeStart, change.TickScale);
      // Both ends can round to one tick: 100-101 at scale 0.25 gives 25 and 25, which the next
      // line turns into 25-26.
      UINT end = RescaledTick(definition.RangeEnd, change.TickScale);
      if (end <= start) end = start + 1;  // a range never shrinks to nothing
      definition.RangeStart = start;
      definition.RangeEnd = end;
    }
    Definitions[kept++] = definition;
  }
  DefinitionCount = kept;
  ChangesApplied = true;
  RefreshAll();
}

UINT AnimationOptionsDialog::CountDefinitionsFrom(UINT index) const {
  UINT count = 0;
  for (UINT i = 0; i < DefinitionCount; ++i) count += Definitions[i].SourceSet == index ? 1 : 0;
  return count;
}

std::string AnimationOptionsDialog::DefinitionsText() {
  std::string text;
  if (Model == nullptr) return text;
  const std::vector<std::string> names = SetNames(*Model);
  for (UINT i = 0; i < DefinitionCount; ++i) {
    const SetDefinition& d = Definitions[i];
    std::string source = std::to_string(d.SourceSet);
    UINT found = 0;
    // The name is written only if reading it back finds this same set. With two sets, a set 0
    // named "1" would be read as index 1, and the second of two equally named sets as the first,
    // so both are written by index.
    if (d.SourceSet < names.size() && FindSetByIndexOrName(names, names[d.SourceSet], &found) &&
        found == d.SourceSet && !names[d.SourceSet].empty()) {
      source = names[d.SourceSet];
    }
    text += FormatDefinitionLine(d.Name, source, static_cast<UINT>(d.RangeStart), static_cast<UINT>(d.RangeEnd));
  }
  return text;
}

bool AnimationOptionsDialog::AddDefinitionsFromText(const std::string& text, std::string* error) {
  if (Model == nullptr) return false;
  std::vector<DefinitionLine> lines;
  int badLine = 0;
  if (!ParseDefinitionText(text, &lines, &badLine)) {
    *error = "line " + std::to_string(badLine) + ": expected NAME=SOURCE:START-END or NAME=SOURCE";
    return false;
  }
  const std::vector<std::string> names = SetNames(*Model);
  // New definitions collect in a copy, so a refusal at a later line leaves Definitions untouched,
  // and each line is also checked against the names added by the lines before it.
  std::vector<SetDefinition> list(Definitions, Definitions + DefinitionCount);
  for (const DefinitionLine& line : lines) {
    const std::string where = "line " + std::to_string(line.LineNumber) + ": ";
    UINT index = 0;
    ID3DXKeyframedAnimationSet* source = nullptr;
    if (FindSetByIndexOrName(names, line.Source, &index)) source = KeyframedSetAt(*Model, index);
    NewDefinitionRequest request{};
    request.HasSource = source != nullptr;
    request.SourceSet = index;
    request.TypedName = line.Name.c_str();
    if (source != nullptr) {
      const UINT length = SetLengthInTicks(source);
      source->Release();
      request.RangeStart = line.Whole ? 0 : line.Start;
      request.RangeEnd = line.Whole ? length : line.End;
      // Tested here because the request carries no set length for CheckNewDefinition to compare
      // with.
      if (request.RangeEnd > length) {
        *error = where + "the range end " + std::to_string(request.RangeEnd) + " lies past the end of set '" +
                 line.Source + "' (" + std::to_string(length) + " ticks)";
        return false;
      }
    }
    SetDefinition made{};
    const DefinitionCheckResult result =
        CheckNewDefinition(list.data(), static_cast<UINT>(list.size()), request, &made);
    if (result != DefinitionCheckResult::Accepted) {
      const DefinitionCheckMessage& message = DefinitionCheckMessageFor(result);
      *error = where + message.Text;
      if (result == DefinitionCheckResult::InvalidSource) {
        *error += " (there is no keyframed animation set '" + line.Source + "')";
      }
      return false;
    }
    list.push_back(made);
  }
  // Reached only when every line was accepted. The check's LimitReached result keeps the list
  // within the fixed array, and only the new tail needs copying.
  for (size_t i = DefinitionCount; i < list.size(); ++i) Definitions[i] = list[i];
  DefinitionCount = static_cast<UINT>(list.size());
  RebuildDefinitionList();
  return true;
}
