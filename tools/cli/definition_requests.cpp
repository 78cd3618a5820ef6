// Set definitions asked for on keyshear-cli's command line: see definition_requests.h.
#include "definition_requests.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>

#include "cli_json.h"
#include "definition_text.h"
#include "model_sets.h"
#include "set_management.h"
#include "set_ticks.h"

namespace keyshear_cli {
namespace {

// Reads requested definitions from an option's text or from a JSON or plain text file into one
// common form, DefinitionRequest, and then checks them against a loaded model. Parsing needs no
// model: it keeps the source as text and records in `where` what later messages should point to.
// BuildDefinitions resolves the sources, fills in or bounds the ranges, and passes each candidate
// to CheckNewDefinition together with those accepted before it, so the order of the requests
// matters.
constexpr size_t kMaxDefinitionsFileBytes = size_t{1} << 24;
constexpr char kTooLarge[] = "larger than a definitions file can be (16 MiB)";

}  // namespace

// Leaves `where` to the caller, and the whole request unchanged when the text does not parse.
bool ParseDefinitionText(const std::string& text, bool whole, DefinitionRequest* request) {
  DefinitionLine line;
  if (!ParseDefinitionLine(text, whole, &line)) return false;
  request->name = line.Name;
  request->source = line.Source;
  request->whole = line.Whole;
  request->start = line.Start;
  request->end = line.End;
  return true;
}

// Appends to the list, and an error halfway through a JSON array leaves the earlier entries in it,
// so callers should drop the list on failure.
Failure ReadDefinitionsFile(const std::string& path, std::vector<DefinitionRequest>* requests) {
  // Only a regular file: a folder would read as an empty list, a FIFO could wait
  // for ever.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return BadInput(path + ": cannot be read (" + std::strerror(errno) + ")");
  if (!S_ISREG(info.st_mode)) return BadInput(path + ": not a file");
  // Refuses a large file before any of it is read into memory.
  if (static_cast<std::uint64_t>(info.st_size) > kMaxDefinitionsFileBytes) return BadInput(path + ": " + kTooLarge);
  std::ifstream in(path, std::ios::binary);
  if (!in) return BadInput(path + ": cannot be read");
  std::ostringstream buffer;
  buffer << in.rdbuf();
  std::string source = buffer.str();
  // Tested again on the bytes actually read, as the file can grow between the stat and the read.
  if (source.size() > kMaxDefinitionsFileBytes) return BadInput(path + ": " + kTooLarge);
  // Editors that save UTF-8 may start the file with a byte-order mark.
  if (source.rfind("\xEF\xBB\xBF", 0) == 0) source.erase(0, 3);
  const size_t firstChar = source.find_first_not_of(" \t\r\n");
  // The first character that is not blank picks the format. An empty or blank file has none and
  // goes to the text parser.
  if (firstChar != std::string::npos && (source[firstChar] == '[' || source[firstChar] == '{')) {
    JsonValue root;
    std::string error;
    if (!ParseJson(source, &root, &error)) return BadInput(path + ": " + error);
    const JsonValue* list = &root;
    // Find gives null when the object has no such member, which the next test reports together
    // with a wrong type.
    if (root.kind == JsonValue::Kind::Object) list = root.Find("definitions");
    if (list == nullptr || list->kind != JsonValue::Kind::Array) {
      return BadInput(path + ": expected an array of definitions (or an object with \"definitions\")");
    }
    for (size_t i = 0; i < list->items.size(); ++i) {
      const JsonValue& entry = list->items[i];
      DefinitionRequest request;
      request.where = path + ": definition " + std::to_string(i + 1);
      if (entry.kind != JsonValue::Kind::Object) return BadInput(request.where + ": expected an object");
      const JsonValue* name = entry.Find("name");
      const JsonValue* set = entry.Find("source");
      const JsonValue* start = entry.Find("start");
      const JsonValue* end = entry.Find("end");
      if (name == nullptr || name->kind != JsonValue::Kind::String) {
        return BadInput(request.where + ": expected \"name\" as a string");
      }
      request.name = name->text;
      if (set != nullptr && set->kind == JsonValue::Kind::String) {
        request.source = set->text;
      } else if (set != nullptr && set->kind == JsonValue::Kind::Number && set->number >= 0 &&
                 set->number == std::trunc(set->number) && set->number < 4294967296.0) {
        // Sources are looked up by text, so a number is written out as an integer: 2 becomes "2",
        // where converting the double directly would give "2.000000". The tests above keep the
        // value below 2^32, within the range of an index.
        request.source = std::to_string(static_cast<std::uint64_t>(set->number));
      } else {
        return BadInput(request.where + ": expected \"source\" as a set name or index");
      }
      // Leaving out both members means the whole set; giving just one is an error, because the
      // lambda below refuses a null value.
      if (start == nullptr && end == nullptr) {
        request.whole = true;
      } else {
        auto tick = [](const JsonValue* v, UINT* out) {
          // The range is tested before the cast, since converting a double that does not fit in a
          // UINT is undefined. 12.5, -1 and 4294967296 are refused; 4294967295 passes.
          if (v == nullptr || v->kind != JsonValue::Kind::Number || v->number < 0 ||
              v->number != std::trunc(v->number) || v->number > 4294967295.0) {
            return false;
          }
          *out = static_cast<UINT>(v->number);
          return true;
        };
        if (!tick(start, &request.start) || !tick(end, &request.end)) {
          return BadInput(request.where + ": expected \"start\" and \"end\" as whole numbers of ticks");
        }
      }
      requests->push_back(request);
    }
    return {};
  }
  std::vector<DefinitionLine> lines;
  int badLine = 0;
  if (!ParseDefinitionText(source, &lines, &badLine)) {
    return BadInput(path + ":" + std::to_string(badLine) + ": expected NAME=SOURCE:START-END or NAME=SOURCE");
  }
  for (const DefinitionLine& line : lines) {
    DefinitionRequest request;
    request.where = path + ":" + std::to_string(line.LineNumber);
    request.name = line.Name;
    request.source = line.Source;
    request.whole = line.Whole;
    request.start = line.Start;
    request.end = line.End;
    requests->push_back(request);
  }
  return {};
}

Failure BuildDefinitions(AnimatedModel& model, const std::string& file, const std::vector<DefinitionRequest>& requests,
                         std::vector<SetDefinition>* definitions, std::ostream& err) {
  // Starts at full size and is filled by index, with count marking the part in use; the final
  // resize drops the blank rest.
  definitions->assign(MaxSetDefinitions, SetDefinition{});
  UINT count = 0;
  for (const DefinitionRequest& r : requests) {
    UINT index = 0;
    ID3DXKeyframedAnimationSet* source = nullptr;
    // A missing set and one that is not keyframed both leave source null. That is not reported
    // here but passed on as HasSource, so that CheckNewDefinition picks the message.
    if (FindSet(model, r.source, &index)) source = KeyframedSetAt(model, index);
    NewDefinitionRequest request{};
    request.HasSource = source != nullptr;
    request.SourceSet = source != nullptr ? index : 0;
    request.TypedName = r.name.c_str();
    if (source != nullptr) {
      const UINT length = SetLengthInTicks(source);
      // The length is the last thing needed from the set; the definition refers to it by index, so
      // the reference is given back before any of the returns below.
      source->Release();
      if (r.whole) {
        request.RangeStart = 0;
        request.RangeEnd = length;
      } else {
        // A range that is too long is refused, not clipped: with 120 ticks, 0-120 passes and 0-121
        // fails. This comes before the name is checked, so it is the error shown when both are
        // wrong.
        if (r.end > length) {
          return BadInput(r.where + ": the range end " + std::to_string(r.end) + " lies past the end of set '" +
                          r.source + "' (" + std::to_string(length) + " ticks) in " + file);
        }
        request.RangeStart = r.start;
        request.RangeEnd = r.end;
      }
    }
    SetDefinition made{};
    const DefinitionCheckResult result = CheckNewDefinition(definitions->data(), count, request, &made);
    if (result != DefinitionCheckResult::Accepted) {
      const DefinitionCheckMessage& message = DefinitionCheckMessageFor(result);
      std::string text = r.where + ": " + message.Caption + ": " + message.Text;
      if (result == DefinitionCheckResult::InvalidSource) {
        text += " (" + file + " has no keyframed animation set '" + r.source + "')";
      }
      return BadInput(text);
    }
    // Cleaning can change the typed name; the user is told, because later commands must use the
    // stored one.
    if (r.name != made.Name) err << "keyshear-cli: note: " << r.where << ": the name is stored as " << made.Name << "\n";
    (*definitions)[count++] = made;
  }
  definitions->resize(count);
  return {};
}

}  // namespace keyshear_cli
