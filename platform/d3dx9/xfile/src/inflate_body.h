// The body of a compressed .x file: MSZIP blocks, each a raw deflate stream
// whose dictionary is the output of the blocks before it, inflated into one
// buffer that grows only as blocks are proven to fill it.
#pragma once

#include <cstddef>
#include <string_view>

#include "xfile_document.h"

namespace ks::xfile {

// Bytes appended at the end, in storage that is not cleared first: zlib
// writes every byte of a block before the block is accepted.
class GrowingBytes {
 public:
  void Reserve(std::size_t capacity);
  // Makes room for n more bytes and returns where they go.
  char* Extend(std::size_t n);
  char* data() const { return block_.data(); }
  std::size_t size() const { return size_; }
  std::string_view View() const { return {block_.data(), size_}; }

 private:
  BulkBytes block_;
  std::size_t size_ = 0;
};

// Inflates the MSZIP blocks that follow the 16-byte header of a compressed
// file, one after the other; the first fault in file order is reported.
bool InflateBody(std::string_view afterHeader, GrowingBytes& out, Error& error);

}  // namespace ks::xfile
