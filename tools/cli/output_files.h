// The files keyshear-cli writes besides models: whole files put in place at once, and
// the PNG pictures of `render`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "command.h"

namespace keyshear_cli {

// Writes `bytes` as the content of `path` the way every save of Keyshear is written
// (atomic_file.h): whole or not at all, links followed, the target's mode kept.
Failure WriteFileAtomically(const std::string& path, const std::string& bytes);

// Whether `a` and `b` name one existing file (after links, or as two hard links).
bool SameFile(const std::string& a, const std::string& b);
// Whether `path` ends in `extension` ("." included), letter case ignored.
bool HasExtension(const std::string& path, const std::string& extension);

// An 8-bit RGB PNG of 0xAARRGGBB pixels, rows top first (alpha is dropped: the back
// buffer has none).
bool EncodePng(const std::vector<std::uint32_t>& pixels, int width, int height, std::string* png);

}  // namespace keyshear_cli
