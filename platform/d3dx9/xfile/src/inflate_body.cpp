// Inflating compressed .x bodies with zlib. Each MSZIP block is a raw deflate
// stream of its own whose back-references may reach up to 32 KiB into the
// output of the blocks before it, so each block starts from a reset stream
// whose dictionary is that output.
#include "inflate_body.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

namespace ks::xfile {
namespace {

constexpr std::size_t kWindow = 32768;
constexpr std::uint64_t kLimitPerFileByte = 256;
constexpr std::uint64_t kLimitCeiling = std::uint64_t{1} << 30;

std::atomic<std::uint64_t> limitOverride{0};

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

std::string At(std::size_t offsetInBody) { return "byte " + std::to_string(16 + offsetInBody) + ": "; }

std::string BlockFault(const BlockSpan& span, std::size_t block, const std::string& why) {
  return At(span.in) + "block " + std::to_string(block) + " does not inflate to its stated " + std::to_string(span.usize) +
         " bytes: " + why;
}

std::string PastLimit(std::uint64_t limit) {
  std::string what = "past the limit of " + std::to_string(limit) + " bytes";
  if (limitOverride.load() == 0) what += " (256 times the file's size, at most 1 GiB)";
  return what;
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

  // Inflates one block's stream to out, where room bytes may be written, after
  // the dictionary bytes right before out. Empty when the stream ended having
  // written exactly size bytes (room is larger, so that a stream that holds
  // more shows it), else why not.
  std::string Run(std::string_view stream, char* out, std::size_t dictionary, std::size_t size, std::size_t room) {
    if (inflateReset(&zs_) != Z_OK) return "zlib could not start the block";
    if (dictionary > 0 &&
        inflateSetDictionary(&zs_, reinterpret_cast<const Bytef*>(out - dictionary), static_cast<uInt>(dictionary)) != Z_OK) {
      return "zlib refused its dictionary";
    }
    zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
    zs_.avail_in = static_cast<uInt>(stream.size());
    zs_.next_out = reinterpret_cast<Bytef*>(out);
    zs_.avail_out = static_cast<uInt>(room);
    const int result = inflate(&zs_, Z_NO_FLUSH);
    const std::size_t written = room - zs_.avail_out;
    if (result == Z_DATA_ERROR) return zs_.msg != nullptr ? zs_.msg : "its data is not deflate data";
    if (result == Z_MEM_ERROR) return "zlib ran out of memory";
    if (written > size) return "it holds more";
    if (result != Z_STREAM_END) return "its data ends first";
    if (written < size) return "it ends after " + std::to_string(written);
    return {};
  }

 private:
  z_stream zs_{};
  bool started_;
};

}  // namespace

std::uint64_t InflatedSizeLimit(std::uint64_t fileBytes) {
  const std::uint64_t chosen = limitOverride.load();
  if (chosen != 0) return chosen;
  return std::min(kLimitCeiling, fileBytes > kLimitCeiling / kLimitPerFileByte ? kLimitCeiling : fileBytes * kLimitPerFileByte);
}

void SetInflatedSizeLimit(std::uint64_t bytes) { limitOverride.store(bytes); }

bool InflateBody(std::string_view in, std::uint64_t limit, InflatedBody& out, Error& error) {
  out = InflatedBody();
  if (in.size() < 4) return Fail(error, Fault::BadCompression, "compressed file too short for its size field");
  std::uint32_t total = 0;
  std::memcpy(&total, in.data(), 4);
  // The stated size includes the 16-byte header.
  if (total < 16) return Fail(error, Fault::BadCompression, At(0) + "stated size " + std::to_string(total) + " is less than the header");
  const std::size_t stated = total - 16u;
  if (stated > limit) {
    return Fail(error, Fault::BadCompression, At(0) + "the body states " + std::to_string(stated) + " inflated bytes, " + PastLimit(limit));
  }
  // The block headers first: where each block's data lies. A fault in them is
  // reported once the blocks before it have inflated.
  std::vector<BlockSpan> spans;
  std::string headerFault;
  std::size_t at = 4, produced = 0;
  while (at < in.size()) {
    const std::size_t block = spans.size();
    if (in.size() - at < 6) {
      headerFault = At(at) + "truncated block header";
      break;
    }
    BlockSpan span;
    span.in = at;
    std::memcpy(&span.usize, in.data() + at, 2);
    std::memcpy(&span.csize, in.data() + at + 2, 2);
    if (in[at + 4] != 'C' || in[at + 5] != 'K') {
      headerFault = At(at + 4) + "block " + std::to_string(block) + " lacks its 'CK' signature";
      break;
    }
    if (span.csize < 2 || in.size() - at - 4 < span.csize) {
      headerFault = At(at) + "block " + std::to_string(block) + " claims " + std::to_string(span.csize) +
                    " bytes but the file ends first";
      break;
    }
    produced += span.usize;
    if (produced > limit) {
      return Fail(error, Fault::BadCompression, At(at) + "block " + std::to_string(block) + " takes the inflated size " + PastLimit(limit));
    }
    spans.push_back(span);
    at += 4u + span.csize;
  }

  // Room for the stated bytes as far as the blocks can fill them, and one
  // byte more, so that a block that inflates past its stated size shows it.
  const std::size_t capacity = std::min(stated, produced);
  out.bytes = BulkBytes(capacity + 1);
  BlockInflater inflater;
  if (!inflater.Started()) return Fail(error, Fault::OutOfMemory, "zlib could not start inflating");
  for (std::size_t b = 0; b < spans.size(); ++b) {
    const BlockSpan& span = spans[b];
    if (out.size + span.usize > stated) {
      return Fail(error, Fault::BadCompression,
                  At(span.in) + "block " + std::to_string(b) + " takes the body past its stated " + std::to_string(stated) + " bytes");
    }
    char* to = out.bytes.data() + out.size;
    const std::size_t dictionary = std::min(out.size, kWindow);
    const std::string why = inflater.Run(in.substr(span.in + 6, span.csize - 2u), to, dictionary, span.usize, span.usize + 1u);
    if (!why.empty()) return Fail(error, Fault::BadCompression, BlockFault(span, b, why));
    out.size += span.usize;
  }
  if (!headerFault.empty()) return Fail(error, Fault::BadCompression, headerFault);
  if (spans.empty() && stated > 0) return Fail(error, Fault::BadCompression, At(4) + "compressed file holds no blocks");
  if (out.size < stated) {
    return Fail(error, Fault::BadCompression,
                At(in.size()) + "the body ends after block " + std::to_string(spans.size() - 1) + " with " + std::to_string(out.size) +
                    " of its stated " + std::to_string(stated) + " bytes");
  }
  return true;
}

bool InflateBlocks(std::string_view in, std::string& out, Error& error) {
  InflatedBody body;
  out.clear();
  if (!InflateBody(in, InflatedSizeLimit(in.size() + 16), body, error)) return false;
  out.assign(body.View());
  return true;
}

}  // namespace ks::xfile
