// Inflating compressed .x bodies with zlib. Each MSZIP block is a raw deflate
// stream of its own whose back-references may reach up to 32 KiB into the
// output of the blocks before it, so each block starts from a reset stream
// whose dictionary is that output.
#include "inflate_body.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ks::xfile {

void GrowingBytes::Reserve(std::size_t capacity) {
  if (capacity <= block_.size()) return;
  BulkBytes grown(capacity);
  if (size_ > 0) std::memcpy(grown.data(), block_.data(), size_);
  block_ = std::move(grown);
}

char* GrowingBytes::Extend(std::size_t n) {
  if (block_.size() - size_ < n) Reserve(std::max(size_ + n, block_.size() * 2));
  char* at = block_.data() + size_;
  size_ += n;
  return at;
}

namespace {

constexpr std::size_t kWindow = 32768;

struct BlockSpan {
  std::size_t in = 0;  // offset of the block's header in the body
  std::uint16_t usize = 0;
  std::uint16_t csize = 0;
};

bool Fail(Error& error, Fault fault, const std::string& what) {
  error.fault = fault;
  error.message = what;
  return false;
}

std::string BlockFault(const BlockSpan& span, std::size_t block) {
  return "byte " + std::to_string(16 + span.in) + ": block " + std::to_string(block) + " does not inflate to its stated " +
         std::to_string(span.usize) + " bytes";
}

// One zlib stream for all the blocks of a body, reset before each.
class BlockInflater {
 public:
  BlockInflater() : started_(inflateInit2(&zs_, -MAX_WBITS) == Z_OK) {}
  ~BlockInflater() {
    if (started_) inflateEnd(&zs_);
  }
  BlockInflater(const BlockInflater&) = delete;
  BlockInflater& operator=(const BlockInflater&) = delete;

  bool Started() const { return started_; }

  // Inflates one block's stream into out, after the dictionary bytes right
  // before it. A block is accepted once it has filled its stated size.
  bool Run(std::string_view stream, const char* out, std::size_t dictionary, std::size_t size) {
    if (inflateReset(&zs_) != Z_OK) return false;
    if (dictionary > 0 &&
        inflateSetDictionary(&zs_, reinterpret_cast<const Bytef*>(out - dictionary), static_cast<uInt>(dictionary)) != Z_OK) {
      return false;
    }
    zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
    zs_.avail_in = static_cast<uInt>(stream.size());
    zs_.next_out = reinterpret_cast<Bytef*>(const_cast<char*>(out));
    zs_.avail_out = static_cast<uInt>(size);
    const int result = inflate(&zs_, Z_NO_FLUSH);
    const bool readable = result == Z_OK || result == Z_STREAM_END || result == Z_BUF_ERROR;
    return readable && zs_.avail_out == 0;
  }

 private:
  z_stream zs_{};
  bool started_;
};

}  // namespace

bool InflateBody(std::string_view in, GrowingBytes& out, Error& error) {
  if (in.size() < 4) return Fail(error, Fault::BadCompression, "compressed file too short for its size field");
  std::uint32_t total = 0;
  std::memcpy(&total, in.data(), 4);
  // The block headers first: where each block's data lies. A fault in them is
  // reported once the blocks before it have inflated.
  std::vector<BlockSpan> spans;
  std::string headerFault;
  std::size_t at = 4, produced = 0;
  while (at < in.size()) {
    const std::size_t block = spans.size();
    if (in.size() - at < 6) {
      headerFault = "byte " + std::to_string(16 + at) + ": truncated block header";
      break;
    }
    BlockSpan span;
    span.in = at;
    std::memcpy(&span.usize, in.data() + at, 2);
    std::memcpy(&span.csize, in.data() + at + 2, 2);
    if (in[at + 4] != 'C' || in[at + 5] != 'K') {
      headerFault = "byte " + std::to_string(16 + at + 4) + ": block " + std::to_string(block) + " lacks its 'CK' signature";
      break;
    }
    if (span.csize < 2 || in.size() - at - 4 < span.csize) {
      headerFault = "byte " + std::to_string(16 + at) + ": block " + std::to_string(block) + " claims " +
                    std::to_string(span.csize) + " bytes but the file ends first";
      break;
    }
    spans.push_back(span);
    produced += span.usize;
    at += 4u + span.csize;
  }
  // The stated size includes the 16-byte header; it is only trusted as far as
  // the blocks present can fill it.
  if (total >= 16 && total - 16 <= produced) out.Reserve(total - 16);

  BlockInflater inflater;
  if (!inflater.Started()) return Fail(error, Fault::OutOfMemory, "zlib could not start inflating");
  for (std::size_t b = 0; b < spans.size(); ++b) {
    const BlockSpan& span = spans[b];
    const std::size_t dictionary = std::min(out.size(), kWindow);
    const char* to = out.Extend(span.usize);
    if (!inflater.Run(in.substr(span.in + 6, span.csize - 2u), to, dictionary, span.usize)) {
      return Fail(error, Fault::BadCompression, BlockFault(span, b));
    }
  }
  if (!headerFault.empty()) return Fail(error, Fault::BadCompression, headerFault);
  if (spans.empty() && total != 16) return Fail(error, Fault::BadCompression, "compressed file holds no blocks");
  return true;
}

bool InflateBlocks(std::string_view in, std::string& out, Error& error) {
  GrowingBytes bytes;
  out.clear();
  if (!InflateBody(in, bytes, error)) return false;
  out.assign(bytes.View());
  return true;
}

}  // namespace ks::xfile
