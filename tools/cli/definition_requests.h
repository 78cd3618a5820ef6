// The set definitions a user asks keyshear-cli for, from the command line or from a
// definitions file, and their checking against a loaded model.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "animated_model.h"
#include "command.h"
#include "set_definition.h"

namespace keyshear_cli {

// One definition as asked for: a name as typed, a source set (index or name), and a
// range, or the whole set.
struct DefinitionRequest {
  std::string where;  // "--set A=...", "defs.txt:3", for messages
  std::string name;
  std::string source;
  bool whole = false;
  UINT start = 0;
  UINT end = 0;
};

// NAME=SOURCE:START-END, or with `whole` NAME=SOURCE. Spaces around SOURCE and the
// range are ignored (set names hold none); the name is kept as typed.
bool ParseDefinitionText(const std::string& text, bool whole, DefinitionRequest* request);

// The definitions of a --defs file: JSON (an array of {"name", "source", "start",
// "end"} objects, or {"definitions": [...]}; without start and end the whole set), or
// text with one NAME=SOURCE:START-END (or NAME=SOURCE for the whole set) per line,
// blank lines and lines starting with '#' ignored.
Failure ReadDefinitionsFile(const std::string& path, std::vector<DefinitionRequest>* requests);

// Turns the requests into definitions with the same checks and messages as the
// options dialog.
Failure BuildDefinitions(AnimatedModel& model, const std::string& file, const std::vector<DefinitionRequest>& requests,
                         std::vector<SetDefinition>* definitions, std::ostream& err);

}  // namespace keyshear_cli
