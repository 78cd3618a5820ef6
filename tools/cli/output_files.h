// The files keyshear-cli writes besides models: whole files put in place at once, and
// the PNG pictures of `render`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "command.h"

namespace keyshear_cli {

// Writes `bytes` to a temporary file beside `path` and renames it over `path`; on any
// failure the temporary file is removed and whatever stood at `path` stays.
Failure WriteFileAtomically(const std::string& path, const std::string& bytes);

// An 8-bit RGB PNG of 0xAARRGGBB pixels, rows top first (alpha is dropped: the back
// buffer has none).
bool EncodePng(const std::vector<std::uint32_t>& pixels, int width, int height, std::string* png);

}  // namespace keyshear_cli
