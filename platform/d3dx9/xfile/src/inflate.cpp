// Inflating compressed .x bodies (MSZIP blocks of raw deflate, RFC 1951).
//
// Each block is a deflate stream of its own whose back-references may reach
// into the output of the blocks before it (up to 32 KiB back). A block can
// still be decoded without that output: a reference into it is kept as a
// marker naming the position in the block's dictionary, and the markers are
// replaced by the real bytes once the block before is final. Worker threads
// decode blocks that way, ahead of one thread that resolves them in order;
// small bodies are decoded in place, the dictionary being the bytes just
// written.
//
// A block is accepted once it has produced its stated size, as a streaming
// inflater asked to finish into a buffer of that size accepts it: what
// follows in its stream is only read as far as needed to stop there, and a
// fault found that far still fails the block.
#include "inflate.h"

#include "deflate_codes.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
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

using deflate::Alphabet;
using deflate::BitReader;
using deflate::Huffman;
namespace entry = deflate::entry;

// Done: the part was read. Stopped: the output is full where a value would go.
// Exhausted: the stream ends inside the part. Bad: the part breaks the format.
// Inside a block's codes only: NearEnd, the stream's last bytes come next;
// Ended, the end-of-block code was read.
enum class Step { Done, Stopped, Exhausted, Bad, NearEnd, Ended };

// Where decoded values go. Bytes: the block's place in the final buffer, with
// the dictionary right before it. Symbols: 16-bit values, a byte or, with the
// top bit set, the position of a byte in the block's dictionary.
template <class T>
struct Output {
  Output(T* to, std::size_t bytes, std::size_t dictionaryBytes) : begin(to), at(to), end(to + bytes), dictionary(dictionaryBytes) {}
  T* begin;
  T* at;  // the next value goes here
  T* end;
  std::size_t dictionary;  // bytes of dictionary before the block
  bool markers = false;    // a symbol output holds dictionary positions

  bool Full() const { return at == end; }
  std::size_t Written() const { return static_cast<std::size_t>(at - begin); }
  std::size_t Room() const { return static_cast<std::size_t>(end - at); }
  // Whether a match may reach distance back: into the dictionary at most.
  bool Reaches(std::size_t distance) const { return distance <= Written() + dictionary; }
  void Literal(unsigned byte) { *at++ = static_cast<T>(byte); }

  // Copies up to length values from distance back (checked with Reaches);
  // stops when the output is full.
  void Copy(std::size_t distance, std::size_t length) {
    if constexpr (sizeof(T) == 2) {
      if (distance > Written()) {
        // The part that lies in the dictionary becomes markers.
        length = std::min(length, Room());
        const std::size_t before = std::min(length, distance - Written());
        const std::size_t from = dictionary + Written() - distance;
        for (std::size_t k = 0; k < before; ++k) at[k] = static_cast<T>(0x8000u | (from + k));
        markers = true;
        at += before;
        length -= before;
        if (length == 0) return;  // the rest would be read from before the block
      }
    }
    if (distance >= kChunk && Room() >= length + kChunk) {
      CopyChunks(distance, length);
      return;
    }
    CopyShort(distance, std::min(length, Room()));
  }

  // Copy, when a chunk's room is left after the copy whatever its length.
  void CopyWithRoom(std::size_t distance, std::size_t length) {
    if constexpr (sizeof(T) == 2) {
      if (distance > Written()) {
        Copy(distance, length);
        return;
      }
    }
    if (distance >= kChunk) {
      CopyChunks(distance, length);
    } else {
      CopyWords(distance, length);
    }
  }

 private:
  static constexpr std::size_t kChunk = 16 / sizeof(T);

  // Whole 16-byte chunks, away from the block's end: a chunk may write past
  // the copy, but not past the block, and a source a chunk back or more was
  // written before the chunk reads it.
  void CopyChunks(std::size_t distance, std::size_t length) {
    T* to = at;
    const T* from = at - distance;
    T* const stop = at + length;
    do {
      std::memcpy(to, from, 16);
      to += kChunk;
      from += kChunk;
    } while (to < stop);
    at = stop;
  }

  // A copy near the block's end, or from a source less than a chunk back.
  void CopyShort(std::size_t distance, std::size_t length) {
    if (Room() >= length + kWord) {
      CopyWords(distance, length);
      return;
    }
    const T* from = at - distance;
    for (std::size_t k = 0; k < length; ++k) at[k] = from[k];
    at += length;
  }

  static constexpr std::size_t kWord = 8 / sizeof(T);

  // 8-byte words from a source at least a word back, when a word's room is
  // left after the copy. A closer source repeats its last distance values, so
  // once the first few are copied one by one, the value a whole number of
  // repeats back, a word or more, is the same and already written.
  void CopyWords(std::size_t distance, std::size_t length) {
    // Per distance shorter than a word, the nearest whole number of repeats a
    // word or more back.
    static constexpr auto kRepeatsBack = [] {
      std::array<std::uint8_t, kWord> back{};
      for (std::size_t d = 1; d < kWord; ++d) back[d] = static_cast<std::uint8_t>((kWord + d - 1) / d * d);
      return back;
    }();
    std::size_t k = 0;
    std::size_t back = distance;
    if (distance < kWord) {
      back = kRepeatsBack[distance];
      const T* from = at - distance;
      for (; k < back - distance && k < length; ++k) at[k] = from[k];
    }
    for (; k < length; k += kWord) std::memcpy(at + k, at + k - back, 8);
    at += length;
  }
};

class BlockInflater {
 public:
  // Decodes one deflate stream into output; false when it cannot fill it.
  template <class T>
  static bool Run(const unsigned char* in, std::size_t n, Output<T>& output) {
    BitReader bits(in, n);
    const Step step = Blocks(bits, output);
    return step == Step::Done || step == Step::Stopped || (step == Step::Exhausted && output.Full());
  }

 private:
  template <class T>
  static Step Blocks(BitReader& bits, Output<T>& out) {
    Huffman literals, distances;
    for (;;) {
      std::uint32_t header = 0;
      if (!bits.Take(3, header)) return Step::Exhausted;
      const bool last = (header & 1u) != 0;
      Step step;
      switch (header >> 1) {
        case 0: step = Stored(bits, out); break;
        case 1: step = Codes(bits, FixedLiterals(), FixedDistances(), out); break;
        case 2:
          step = Dynamic(bits, literals, distances);
          if (step == Step::Done) step = Codes(bits, literals, distances, out);
          break;
        default: return Step::Bad;
      }
      if (step != Step::Done) return step;
      if (last) return out.Full() ? Step::Done : Step::Bad;
    }
  }

  template <class T>
  static Step Stored(BitReader& bits, Output<T>& out) {
    bits.Align();
    std::uint32_t length = 0, check = 0;
    if (!bits.Take(16, length) || !bits.Take(16, check)) return Step::Exhausted;
    if (length != (~check & 0xffffu)) return Step::Bad;
    // As many bytes as both the block and the output hold; the output full
    // first stops the block, the stream ending first exhausts it.
    const std::size_t wanted = std::min<std::size_t>(length, out.Room());
    const std::size_t taken = bits.TakeBytes(out.at, wanted);
    out.at += taken;
    if (taken < wanted) return Step::Exhausted;
    return wanted < length ? Step::Stopped : Step::Done;
  }

  // The fixed codes of the format, built once.
  static const Huffman& FixedLiterals() {
    static const Huffman code = [] {
      std::uint8_t lengths[288];
      std::fill(lengths, lengths + 144, 8);
      std::fill(lengths + 144, lengths + 256, 9);
      std::fill(lengths + 256, lengths + 280, 7);
      std::fill(lengths + 280, lengths + 288, 8);
      Huffman built;
      built.Build(lengths, 288, Alphabet::Literals);
      return built;
    }();
    return code;
  }
  static const Huffman& FixedDistances() {
    static const Huffman code = [] {
      std::uint8_t lengths[32];
      std::fill(lengths, lengths + 32, 5);
      Huffman built;
      built.Build(lengths, 32, Alphabet::Distances);
      return built;
    }();
    return code;
  }

  // Works on a copy of the reader, which the compiler can then keep in registers.
  static Step Dynamic(BitReader& input, Huffman& literals, Huffman& distances) {
    BitReader bits = input;
    const Step step = DynamicOn(bits, literals, distances);
    input = bits;
    return step;
  }

  [[gnu::always_inline]] static inline Step DynamicOn(BitReader& bits, Huffman& literals, Huffman& distances) {
    std::uint32_t hlit = 0, hdist = 0, hclen = 0;
    if (!bits.Take(5, hlit) || !bits.Take(5, hdist) || !bits.Take(4, hclen)) return Step::Exhausted;
    const unsigned nlen = 257 + hlit, ndist = 1 + hdist, ncode = 4 + hclen;
    if (nlen > 286 || ndist > 30) return Step::Bad;
    static constexpr std::uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    std::uint8_t lengths[19] = {};
    for (unsigned i = 0; i < ncode; ++i) {
      std::uint32_t v = 0;
      if (!bits.Take(3, v)) return Step::Exhausted;
      lengths[kOrder[i]] = static_cast<std::uint8_t>(v);
    }
    Huffman codeLengths;
    if (!codeLengths.Build(lengths, 19, Alphabet::CodeLengths)) return Step::Bad;
    const unsigned total = nlen + ndist;
    if (codeLengths.Empty()) {
      // With no code-length code at all, every length reads as 0 from one bit,
      // which leaves the block without an end-of-block code.
      for (unsigned i = 0; i < total; ++i) {
        std::uint32_t bit = 0;
        if (!bits.Take(1, bit)) return Step::Exhausted;
      }
      return Step::Bad;
    }
    // The lengths of both codes form one run. A bit taken past the stream's
    // end is only checked where the run could fail and at its end: from the
    // first such bit on, every check finds it.
    const auto fault = [&bits] { return bits.InStream() ? Step::Bad : Step::Exhausted; };
    std::uint8_t table[320] = {};
    std::uint16_t count[16] = {};  // of both codes' lengths; zeros need no count
    for (unsigned i = 0; i < total;) {
      if (!bits.Holds(14)) bits.Fill();  // a code of at most 7 bits and at most 7 extra
      const std::uint32_t e = codeLengths.Root(bits.Bits());
      bits.Drop(entry::Length(e));
      const unsigned symbol = entry::Value(e);
      if (symbol < 16) {
        ++count[symbol];
        table[i++] = static_cast<std::uint8_t>(symbol);
        continue;
      }
      unsigned repeat = 0;
      std::uint8_t value = 0;
      if (symbol == 16) {
        if (i == 0) return fault();
        repeat = 3 + bits.Pull(2);
        value = table[i - 1];
      } else if (symbol == 17) {
        repeat = 3 + bits.Pull(3);
      } else {
        repeat = 11 + bits.Pull(7);
      }
      if (i + repeat > total) return fault();
      std::fill(table + i, table + i + repeat, value);
      count[value] = static_cast<std::uint16_t>(count[value] + repeat);
      i += repeat;
    }
    if (!bits.InStream()) return Step::Exhausted;
    if (table[256] == 0) return Step::Bad;  // no end-of-block code
    // The distances' counts taken out leave the literals'.
    std::uint16_t distanceCount[16] = {};
    for (unsigned i = nlen; i < total; ++i) ++distanceCount[table[i]];
    for (unsigned len = 1; len < 16; ++len) count[len] = static_cast<std::uint16_t>(count[len] - distanceCount[len]);
    if (!literals.Build(table, nlen, count, Alphabet::Literals)) return Step::Bad;
    if (!distances.Build(table + nlen, ndist, distanceCount, Alphabet::Distances)) return Step::Bad;
    return Step::Done;
  }

  // Works on copies of the reader and the output, so that the compiler can keep
  // them in registers: stores of output bytes could otherwise alias them. Most
  // of the stream is decoded watching neither its end nor the output's; the
  // output's last few hundred bytes are decoded watching the output, and the
  // stream's last bytes by the same loop checking every bit taken.
  template <class T>
  static Step Codes(BitReader& input, const Huffman& literals, const Huffman& distances, Output<T>& output) {
    BitReader bits = input;
    Output<T> out = output;
    Step step = CodesWithRoom(bits, literals, distances, out);
    if (step == Step::NearEnd) step = CodesOn<true>(bits, literals, distances, out);
    if (step == Step::NearEnd) step = CodesOn<false>(bits, literals, distances, out);
    input = bits;
    output = out;
    return step == Step::Ended ? Step::Done : step;
  }

  // Far from the end every bit loaded is the stream's, so no bit taken needs
  // checking, and the reader is filled only when it may run short: a literal's
  // code takes at most 15 bits; a match at most 48 (a code of 15 bits and 5
  // extra, a distance code of 15 and 13 extra), fewer than a fill leaves.
  // Near the end every turn fills and every bit taken is checked.
  template <bool kFar>
  [[gnu::always_inline]] static inline bool Load(BitReader& bits, unsigned needed) {
    if constexpr (kFar) {
      if (bits.Holds(needed)) return true;
      if (!bits.FarFromEnd()) return false;
      bits.FillWord();
    } else {
      bits.Fill();
    }
    return true;
  }

  template <bool kFar, class T>
  [[gnu::always_inline]] static inline Step CodesOn(BitReader& bits, const Huffman& literals, const Huffman& distances, Output<T>& out) {
    const Huffman::RootTable literalRoot = literals.Table();
    for (;;) {
      if (!Load<kFar>(bits, 15)) return Step::NearEnd;
      std::uint32_t code = literalRoot(bits.Bits());
      if (!(code & entry::kValue)) {
        if (code == 0) code = literals.Long(bits.Bits());
        if (!(code & entry::kValue)) {
          if (const Step step = Match<kFar>(bits, code, distances, out); step != Step::Done) return step;
          continue;
        }
      }
      if (!bits.Drop(entry::Length(code)) && !kFar) return Step::Exhausted;
      if (out.Full()) return Step::Stopped;
      out.Literal(entry::Value(code));
    }
  }

  // A literal, the longest match and the chunk a copy may write past it: while
  // more room than this is left, no turn of the loop can meet the output's end.
  static constexpr std::size_t kRoomForAnyValue = 258 + 16 + 1;

  // CodesOn far from the stream's end, while the output has room for any
  // value: nothing is checked but the codes themselves and how far back a
  // match reaches. NearEnd once either end comes close.
  template <class T>
  [[gnu::always_inline]] static inline Step CodesWithRoom(BitReader& bits, const Huffman& literals, const Huffman& distances,
                                                          Output<T>& out) {
    if (out.Room() <= kRoomForAnyValue) return Step::NearEnd;
    const T* const last = out.end - kRoomForAnyValue;
    const Huffman::RootTable literalRoot = literals.Table();
    const Huffman::RootTable distanceRoot = distances.Table();
    // A match reaches back to the dictionary's start at most: its distance is
    // at most at - begin + dictionary, that is at plus this (modulo 2^64).
    const std::uintptr_t history = out.dictionary - reinterpret_cast<std::uintptr_t>(out.begin);
    T* at = out.at;
    Step step = Step::NearEnd;
    while (at < last) {
      // Bits for two literals: literals come in runs, and the second is decoded
      // without a turn of the loop.
      if (!Load<true>(bits, 30)) break;
      std::uint32_t code = literalRoot(bits.Bits());
      if (code & entry::kValue) {
        bits.Drop(entry::Length(code));
        *at++ = static_cast<T>(entry::Value(code));
        code = literalRoot(bits.Bits());
      }
      if (!(code & entry::kValue)) {
        if (code == 0) code = literals.Long(bits.Bits());
        if (!(code & entry::kValue)) {
          // The code looked up stays as it is: a fill only adds bits above it.
          if (!Load<true>(bits, 48)) break;
          bits.Drop(entry::Length(code));
          if (!(code & entry::kMatch)) {
            step = (code & entry::kEnd) ? Step::Ended : Step::Bad;
            break;
          }
          const std::size_t length = entry::Value(code) + bits.Pull(entry::Extra(code));
          std::uint32_t far = distanceRoot(bits.Bits());
          if (far == 0) far = distances.Long(bits.Bits());
          bits.Drop(entry::Length(far));
          if (!(far & entry::kMatch)) {
            step = Step::Bad;
            break;
          }
          const std::size_t distance = entry::Value(far) + bits.Pull(entry::Extra(far));
          if (distance > reinterpret_cast<std::uintptr_t>(at) + history) {
            step = Step::Bad;  // before the start of the stream's history
            break;
          }
          out.at = at;
          out.CopyWithRoom(distance, length);
          at = out.at;
          continue;
        }
      }
      bits.Drop(entry::Length(code));
      *at++ = static_cast<T>(entry::Value(code));
    }
    out.at = at;
    return step;
  }

  // What a code other than a literal's says: a match to copy (Done once
  // copied), the end of the block (Ended), or a fault.
  template <bool kFar, class T>
  [[gnu::always_inline]] static inline Step Match(BitReader& bits, std::uint32_t code, const Huffman& distances, Output<T>& out) {
    // The code looked up stays as it is: a fill only adds bits above it.
    if (kFar && !Load<kFar>(bits, 48)) return Step::NearEnd;
    if (!bits.Drop(entry::Length(code)) && !kFar) return Step::Exhausted;
    if (!(code & entry::kMatch)) return (code & entry::kEnd) ? Step::Ended : Step::Bad;
    const std::size_t length = entry::Value(code) + bits.Pull(entry::Extra(code));
    if (!kFar && !bits.InStream()) return Step::Exhausted;
    // A distance symbol without meaning, or any distance when no distance
    // code was given, is a fault once its bits are read.
    const std::uint32_t far = distances.Lookup(bits.Bits());
    if (!bits.Drop(entry::Length(far)) && !kFar) return Step::Exhausted;
    if (!(far & entry::kMatch)) return Step::Bad;
    const std::size_t distance = entry::Value(far) + bits.Pull(entry::Extra(far));
    if (!kFar && !bits.InStream()) return Step::Exhausted;
    if (out.Full()) return Step::Stopped;
    if (!out.Reaches(distance)) return Step::Bad;  // before the start of the stream's history
    out.Copy(distance, length);
    return Step::Done;
  }
};

struct BlockSpan {
  std::size_t in = 0;         // offset of the block's header in the body
  std::size_t start = 0;      // offset of its output in the inflated bytes
  std::uint16_t usize = 0;
  std::uint16_t csize = 0;
};

bool Fail(Error& error, const std::string& what) {
  error.fault = Fault::BadCompression;
  error.message = what;
  return false;
}

std::string BlockFault(const BlockSpan& span, std::size_t block) {
  return "byte " + std::to_string(16 + span.in) + ": block " + std::to_string(block) + " does not inflate to its stated " +
         std::to_string(span.usize) + " bytes";
}

template <class T>
bool InflateSpan(std::string_view in, const BlockSpan& span, T* out, bool& markers) {
  Output<T> output(out, span.usize, std::min(span.start, kWindow));
  const auto* data = reinterpret_cast<const unsigned char*>(in.data() + span.in + 6);
  const bool ok = BlockInflater::Run(data, span.csize - 2u, output);
  markers = output.markers;
  return ok;
}

// Decodes groups of consecutive blocks on worker threads, a bounded number of
// groups ahead of the calling thread. A worker decodes a block into symbols,
// writes their bytes to the block's place in the output (whose room is taken
// in advance) and lists the places that hold dictionary markers; the calling
// thread, in block order, only fills those places from the bytes before the
// block. Groups keep the hand-overs between threads few.
class ParallelInflater {
 public:
  static constexpr std::size_t kGroupBlocks = 8;

  ParallelInflater(std::string_view in, const std::vector<BlockSpan>& spans, char* out, unsigned workers)
      : in_(in),
        spans_(spans),
        out_(out),
        groups_((spans.size() + kGroupBlocks - 1) / kGroupBlocks),
        slots_(std::size_t{workers} * 2) {
    for (std::size_t g = 0; g < groups_; ++g) {
      std::size_t bytes = 0;
      for (std::size_t b = g * kGroupBlocks; b < std::min(spans.size(), (g + 1) * kGroupBlocks); ++b) {
        bytes += spans[b].usize;
        blockSymbols_ = std::max<std::size_t>(blockSymbols_, spans[b].usize);
      }
      groupSymbols_ = std::max(groupSymbols_, bytes);
    }
    // Neither is cleared: a worker writes each symbol before it is read, and
    // marker room is only touched as far as markers are found.
    ring_ = BulkBytes(slots_ * blockSymbols_ * sizeof(std::uint16_t));
    markers_ = BulkBytes(slots_ * groupSymbols_ * sizeof(std::uint32_t));
    state_.resize(slots_);
    for (unsigned i = 0; i < workers; ++i) {
      try {
        threads_.emplace_back([this] { Work(); });
      } catch (const std::system_error&) {
        break;  // fewer workers; the calling thread decodes what none takes
      }
    }
  }
  ~ParallelInflater() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    freed_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  // The first block that fails, or spans.size() when all inflate. out is the
  // buffer whose room was given to the constructor.
  std::size_t Run(GrowingBytes& out) {
    for (std::size_t g = 0; g < groups_; ++g) {
      Slot& slot = state_[g % slots_];
      {
        std::unique_lock<std::mutex> lock(mutex_);
        if (threads_.empty() && next_ == g) {
          next_ = g + 1;
          lock.unlock();
          Decode(g);
          lock.lock();
        }
        decoded_.wait(lock, [&] { return slot.group == g; });
      }
      const std::uint32_t* marker = Markers(g);
      const std::size_t last = std::min(spans_.size(), (g + 1) * kGroupBlocks);
      for (std::size_t b = g * kGroupBlocks; b < last; ++b) {
        if (b == slot.failed) return b;
        const BlockSpan& span = spans_[b];
        char* to = out.Extend(span.usize);
        const char* dictionary = to - std::min(span.start, kWindow);
        const std::uint32_t* end = Markers(g) + slot.markerEnd[b % kGroupBlocks];
        for (; marker != end; ++marker) to[*marker >> 15] = dictionary[*marker & 0x7fffu];
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        resolved_ = g + 1;
      }
      freed_.notify_one();
    }
    return spans_.size();
  }

 private:
  struct Slot {
    std::size_t group = static_cast<std::size_t>(-1);
    std::size_t failed = static_cast<std::size_t>(-1);  // the first block of the group that fails
    std::uint32_t markerEnd[kGroupBlocks] = {};          // end of each block's markers in the slot's list
  };

  void Work() {
    for (;;) {
      std::size_t g;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        freed_.wait(lock, [&] { return stop_ || (next_ < groups_ && next_ < resolved_ + slots_); });
        if (stop_) return;
        g = next_++;
      }
      Decode(g);
    }
  }

  // A slot's symbols hold one block at a time: each block is written out and
  // its markers listed before the next is decoded.
  std::uint16_t* Symbols(std::size_t g) const {
    return reinterpret_cast<std::uint16_t*>(ring_.data()) + (g % slots_) * blockSymbols_;
  }
  // Markers of a group's blocks, each as its place in the block (high bits) and
  // the position of its byte in the block's dictionary (low 15 bits); at most
  // one per symbol, so a slot's room always suffices.
  std::uint32_t* Markers(std::size_t g) const {
    return reinterpret_cast<std::uint32_t*>(markers_.data()) + (g % slots_) * groupSymbols_;
  }

  void Decode(std::size_t g) {
    Slot done;
    done.group = g;
    std::uint16_t* symbols = Symbols(g);
    std::uint32_t* markers = Markers(g);
    std::uint32_t count = 0;
    const std::size_t last = std::min(spans_.size(), (g + 1) * kGroupBlocks);
    for (std::size_t b = g * kGroupBlocks; b < last; ++b) {
      const BlockSpan& span = spans_[b];
      bool any = false;
      if (!InflateSpan(in_, span, symbols, any)) {
        done.failed = b;
        break;
      }
      char* to = out_ + span.start;
      for (std::size_t k = 0; k < span.usize; ++k) to[k] = static_cast<char>(symbols[k]);
      if (any) {
        for (std::size_t k = 0; k < span.usize; ++k) {
          if (symbols[k] & 0x8000u) markers[count++] = static_cast<std::uint32_t>(k << 15) | (symbols[k] & 0x7fffu);
        }
      }
      done.markerEnd[b % kGroupBlocks] = count;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      state_[g % slots_] = done;
    }
    decoded_.notify_one();
  }

  std::string_view in_;
  const std::vector<BlockSpan>& spans_;
  char* const out_;
  const std::size_t groups_;
  const std::size_t slots_;
  std::size_t blockSymbols_ = 0;  // the largest block's
  std::size_t groupSymbols_ = 0;  // the largest group's
  BulkBytes ring_;     // per slot, the symbols of the block being decoded
  BulkBytes markers_;  // per slot, the markers of its group
  std::vector<Slot> state_;
  std::mutex mutex_;
  std::condition_variable decoded_, freed_;
  std::size_t next_ = 0;      // the next group to decode
  std::size_t resolved_ = 0;  // groups resolved into the output
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

// Bodies of fewer blocks than this are inflated on the calling thread alone.
constexpr std::size_t kParallelBlocks = 4 * ParallelInflater::kGroupBlocks;
// Worker threads of a parallel inflate: one decoder runs at about a fifth of
// the speed the resolving thread and the parser read at.
constexpr unsigned kWorkers = 6;

}  // namespace

bool InflateBody(std::string_view in, GrowingBytes& out, Error& error) {
  if (in.size() < 4) return Fail(error, "compressed file too short for its size field");
  std::uint32_t total = 0;
  std::memcpy(&total, in.data(), 4);
  // The block headers first: where each block's data and output lie. A fault
  // in them is reported once the blocks before it have inflated.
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
    span.start = produced;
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

  std::size_t failed = spans.size();
  // Workers write each block's bytes in place, so the output's room must be
  // taken first: only when the stated size is what the blocks fill. Asking for
  // the number of cores costs a file read; small bodies never ask.
  const bool parallel = spans.size() >= kParallelBlocks && total >= 16 && total - 16 == produced;
  const unsigned cores = parallel ? std::thread::hardware_concurrency() : 1;
  if (cores > 1) {
    const unsigned workers = std::min(kWorkers, cores - 1);
    ParallelInflater inflater(in, spans, out.data(), workers);
    failed = inflater.Run(out);
  } else {
    for (std::size_t b = 0; b < spans.size() && failed == spans.size(); ++b) {
      bool markers = false;
      char* to = out.Extend(spans[b].usize);
      if (!InflateSpan(in, spans[b], reinterpret_cast<unsigned char*>(to), markers)) failed = b;
    }
  }
  if (failed < spans.size()) return Fail(error, BlockFault(spans[failed], failed));
  if (!headerFault.empty()) return Fail(error, headerFault);
  if (spans.empty() && total != 16) return Fail(error, "compressed file holds no blocks");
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
