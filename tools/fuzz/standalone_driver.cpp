// Runs the fuzz target without libFuzzer: replays every seed file, then mutates
// seeds for a bounded time. Mutations act on the bytes as they are and, for
// compressed seeds, on the inflated stream that is then compressed again, so the
// token parser behind the compression is reached too.
//
//   xfile_fuzz_driver [--seconds N] [--seed S] file-or-folder...
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "xfile_document.h"

// Feeds inputs to the fuzz target inside this process, so an abort in the target ends the whole
// run. main loads the seeds, keeps the inflated bodies of compressed ones in a second pool,
// replays each seed once, then passes Mutate's results to Run until the time is up. One generator
// drives all random choices, so the same files and seed number give the same order of inputs; the
// clock decides only how many are run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using Clock = std::chrono::steady_clock;

// The time is checked once the target has returned; past five seconds the input is saved to the
// working folder and the process exits with 1.
void Run(const std::string& input, const char* what) {
  const auto start = Clock::now();
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (seconds > 5.0) {
    std::fprintf(stderr, "%s: one input took %.1f s (a hang)\n", what, seconds);
    std::FILE* f = std::fopen("xfile_fuzz_slow_input.x", "wb");
    if (f != nullptr) {
      std::fwrite(input.data(), 1, input.size(), f);
      std::fclose(f);
    }
    std::exit(1);
  }
}

// Works on its own copy, so the pool stays unchanged. One to four edits are stacked, and a cut can
// empty the string, hence the empty checks in later rounds. The pool must hold at least one entry.
std::string Mutate(std::string s, std::mt19937_64& rng, const std::vector<std::string>& seeds) {
  auto pick = [&](std::size_t n) { return n == 0 ? std::size_t{0} : static_cast<std::size_t>(rng() % n); };
  const int rounds = 1 + static_cast<int>(rng() % 4);
  for (int r = 0; r < rounds; ++r) {
    switch (rng() % 8) {
      case 0:  // flip a bit
        if (!s.empty()) s[pick(s.size())] ^= static_cast<char>(1 << (rng() % 8));
        break;
      case 1: {  // an interesting byte or number
        // Brace initialisation adds no terminator, so sizeof counts exactly the listed bytes.
        static const char kBytes[] = {0, 1, 2, 3, 5, 6, 7, 10, 11, 20, 0x7f, '\xff', ';', ',', '{', '}', '"', '9', '-'};
        if (!s.empty()) s[pick(s.size())] = kBytes[pick(sizeof kBytes)];
        break;
      }
      case 2: {  // a large count
        if (s.size() >= 4) {
          const std::uint32_t v = (rng() % 2) ? 0xffffffffu : static_cast<std::uint32_t>(rng());
          // The last offset still leaves four bytes: with size 10, pick(7) gives 0 to 6. memcpy
          // allows unaligned offsets.
          std::memcpy(&s[pick(s.size() - 3)], &v, 4);
        }
        break;
      }
      case 3:  // cut
        s.resize(pick(s.size() + 1));
        break;
      case 4: {  // delete a chunk
        if (!s.empty()) {
          const std::size_t at = pick(s.size());
          // Removes 0 to 64 bytes, never past the end: size 100 at 90 gives pick(11), so at most
          // 10.
          s.erase(at, pick(std::min<std::size_t>(64, s.size() - at) + 1));
        }
        break;
      }
      case 5: {  // duplicate a chunk
        if (!s.empty()) {
          const std::size_t at = pick(s.size());
          const std::string chunk = s.substr(at, pick(64) + 1);
          s.insert(pick(s.size() + 1), chunk);
        }
        break;
      }
      case 6: {  // splice another seed
        const std::string& other = seeds[pick(seeds.size())];
        if (!other.empty() && !s.empty()) {
          const std::size_t from = pick(other.size());
          // replace and substr clip their lengths at the string's end, so only the start positions
          // must be in range.
          s.replace(pick(s.size()), pick(128), other.substr(from, pick(256)));
        }
        break;
      }
      default:  // digits into text numbers
        if (!s.empty()) s[pick(s.size())] = static_cast<char>('0' + rng() % 10);
        break;
    }
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 30;
  std::uint64_t seed = 1;
  std::vector<std::string> seeds;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--seconds" && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (arg == "--seed" && i + 1 < argc) {
      seed = std::strtoull(argv[++i], nullptr, 10);
    } else {
      std::vector<std::filesystem::path> paths;
      if (std::filesystem::is_directory(arg)) {
        for (const auto& entry : std::filesystem::directory_iterator(arg)) paths.push_back(entry.path());
      } else {
        paths.emplace_back(arg);
      }
      // Directory order is unspecified; sorting keeps the seed indices repeatable.
      std::sort(paths.begin(), paths.end());
      for (const auto& p : paths) {
        std::string bytes;
        ks::xfile::Error error;
        if (p.extension() == ".txt" || p.extension() == ".tga") continue;
        if (ks::xfile::ReadFileBytes(p.string(), bytes, error, 8u << 20)) seeds.push_back(std::move(bytes));
      }
    }
  }
  // The modulo picks below need a non-empty pool.
  if (seeds.empty()) {
    std::fprintf(stderr, "no seed files\n");
    return 2;
  }
  // Inflated bodies of compressed seeds, mutated and compressed again.
  std::vector<std::string> inflated;
  for (const std::string& s : seeds) {
    std::string body;
    ks::xfile::Error error;
    // The size test comes first, keeping compare and substr in range. The body starts after 16
    // header bytes.
    if (s.size() > 16 && s.compare(8, 4, "bzip") == 0 && ks::xfile::InflateBlocks(s.substr(16), body, error)) {
      inflated.push_back(body);
    }
  }
  for (const std::string& s : seeds) Run(s, "seed");
  std::mt19937_64 rng(seed);
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  std::uint64_t runs = 0;
  while (Clock::now() < end) {
    // The deadline is checked only between batches of 64.
    for (int batch = 0; batch < 64; ++batch, ++runs) {
      if (!inflated.empty() && rng() % 5 == 0) {
        const std::string body = Mutate(inflated[rng() % inflated.size()], rng, inflated);
        // Puts back a 16-byte header, the length skipped when inflating.
        std::string packed = "xof 0303bzip0032";
        ks::xfile::Error error;
        if (ks::xfile::DeflateBlocks(body, packed, error)) Run(packed, "recompressed mutation");
        continue;
      }
      Run(Mutate(seeds[rng() % seeds.size()], rng, seeds), "mutation");
    }
  }
  std::printf("xfile fuzz: %zu seeds, %llu mutated inputs, no failure\n", seeds.size(),
              static_cast<unsigned long long>(runs));
  return 0;
}
