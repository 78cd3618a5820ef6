// Checks a glTF file must pass before tinygltf parses it, for what tinygltf itself
// does not guard: nesting deep enough to exhaust the stack, images whose buffer
// views lie outside their buffers, and external files outside the file's folder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "xfile_document.h"

namespace ks::gltf {

struct CheckedInput {
  bool binary = false;    // a .glb container
  std::string_view json;  // the JSON document (the GLB's first chunk)
};

// Checks the container, the JSON's nesting and the images' buffer views before
// tinygltf parses the file; error names the file and the fault.
bool CheckInput(std::string_view bytes, std::string_view sourceName, CheckedInput& out, xfile::Error& error);

// Checks what tinygltf read of the asset: a glTF 2 file that requires no extension.
bool CheckDocument(const std::string& version, const std::vector<std::string>& required, std::string_view sourceName,
                   xfile::Error& error);

// True if path names a regular file inside folder (after links are followed).
bool PathInsideFolder(const std::string& path, const std::string& folder);

// A relative reference that stays inside its folder: no scheme, no absolute path,
// no ".." component.
bool IsContainedRelativeUri(std::string_view uri);

}  // namespace ks::gltf
