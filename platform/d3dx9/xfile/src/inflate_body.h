// The body of a compressed .x file: MSZIP blocks, each a raw deflate stream
// whose dictionary is the output of the blocks before it, inflated into one
// buffer taken once, of the size the body states.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "xfile_document.h"

namespace ks::xfile {

// Inflated bytes in storage that is not cleared first: zlib writes every byte
// of a block before the block is accepted.
struct InflatedBody {
  BulkBytes bytes;
  std::size_t size = 0;
  std::string_view View() const { return {bytes.data(), size}; }
};

// Inflates the MSZIP blocks that follow the 16-byte header of a compressed
// file, one after the other; the first fault in file order is reported. A
// body stating or producing more than limit bytes is refused before its
// memory is taken.
bool InflateBody(std::string_view afterHeader, std::uint64_t limit, InflatedBody& out, Error& error);

}  // namespace ks::xfile
