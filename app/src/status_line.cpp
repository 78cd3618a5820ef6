// The text of the status line.
#include "status_line.h"

#include <cstdio>

#include "set_ticks.h"

namespace {

// Formats the set's name, position, length and rate into one line and appends a note on textures
// that failed to load. The note also follows when no set is selected.
std::string FailedTexturesNote(const std::vector<std::string>& failed) {
  if (failed.empty()) return "";
  if (failed.size() == 1) return " | texture '" + failed[0] + "' not loaded";
  return " | " + std::to_string(failed.size()) + " textures not loaded: '" + failed[0] + "', ...";
}

}  // namespace

std::string StatusLineText(ID3DXKeyframedAnimationSet* set, double tick, const std::vector<std::string>& failedTextures) {
  if (set == nullptr) return "No animation set selected" + FailedTexturesNote(failedTextures);
  const char* name = set->GetName();
  const double rate = set->GetSourceTicksPerSecond();
  const bool assumed = ks::d3dx9::IsTicksPerSecondAssumed(set);
  char text[512];
  // The name is cut at 200 characters to leave room for the numbers. The tick loses its fraction
  // but the seconds keep it: 90.8 at 30 ticks/s shows "tick 90 (3.027 s)".
  std::snprintf(text, sizeof text, "%.200s | tick %u (%.3f s) of %u | %g ticks/s%s",
                name != nullptr && *name != '\0' ? name : "Unnamed Animation Set", static_cast<unsigned>(tick),
                rate > 0.0 ? tick / rate : 0.0, SetLengthInTicks(set), rate, assumed ? " (assumed)" : "");
  return text + FailedTexturesNote(failedTextures);
}
