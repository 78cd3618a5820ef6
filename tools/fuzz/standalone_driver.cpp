// Runs a fuzz target without libFuzzer: replays every seed file, then mutates
// seeds for a bounded time. Mutations act on the bytes as they are and, for inputs
// that wrap another stream (see fuzz_layer.h), on the inner stream that is then
// wrapped again, so the parser behind the wrapping is reached too. Dictionary
// entries (libFuzzer's format) are inserted and overwritten as whole tokens.
//
//   <target>_fuzz_driver [--seconds N] [--seed S] [--dict FILE] file-or-folder...
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "fuzz_layer.h"

// Feeds inputs to the fuzz target inside this process, so an abort in the target ends the whole
// run. main loads the seeds, keeps the inflated bodies of compressed ones in a second pool,
// replays each seed once, then passes Mutate's results to Run until the time is up. One generator
// drives all random choices, so the same files and seed number give the same order of inputs; the
// clock decides only how many are run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using Clock = std::chrono::steady_clock;

// Seed files larger than this are skipped: mutating them would be slow and reach
// nothing a small file does not.
constexpr std::uintmax_t kMaxSeedBytes = 8u << 20;

bool ReadSeed(const std::filesystem::path& path, std::string& bytes) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec || size > kMaxSeedBytes) return false;
  std::ifstream in(path, std::ios::binary);
  bytes.assign(static_cast<std::size_t>(size), '\0');
  return static_cast<bool>(in.read(bytes.data(), static_cast<std::streamsize>(size)));
}

// One entry per line: name="value" or "value", with \\, \" and \xNN escapes; lines
// starting with '#' are notes.
std::vector<std::string> ReadDictionary(const char* path) {
  std::vector<std::string> entries;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t open = line.find('"');
    const std::size_t close = line.rfind('"');
    if (line.empty() || line[0] == '#' || open == std::string::npos || close <= open) continue;
    std::string value;
    for (std::size_t i = open + 1; i < close; ++i) {
      if (line[i] != '\\' || i + 1 >= close) {
        value += line[i];
      } else if (line[i + 1] == 'x' && i + 3 < close) {
        value += static_cast<char>(std::strtoul(line.substr(i + 2, 2).c_str(), nullptr, 16));
        i += 3;
      } else {
        value += line[++i];
      }
    }
    if (!value.empty()) entries.push_back(value);
  }
  return entries;
}

void Run(const std::string& input, const char* what) {
  const auto start = Clock::now();
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (seconds > 5.0) {
    std::fprintf(stderr, "%s: one input took %.1f s (a hang)\n", what, seconds);
    std::FILE* f = std::fopen("fuzz_slow_input", "wb");
    if (f != nullptr) {
      std::fwrite(input.data(), 1, input.size(), f);
      std::fclose(f);
    }
    std::exit(1);
  }
}

std::string Mutate(std::string s, std::mt19937_64& rng, const std::vector<std::string>& seeds,
                   const std::vector<std::string>& dictionary) {
  auto pick = [&](std::size_t n) { return n == 0 ? std::size_t{0} : static_cast<std::size_t>(rng() % n); };
  const int rounds = 1 + static_cast<int>(rng() % 4);
  for (int r = 0; r < rounds; ++r) {
    switch (rng() % 9) {
      case 0:  // flip a bit
        if (!s.empty()) s[pick(s.size())] ^= static_cast<char>(1 << (rng() % 8));
        break;
      case 1: {  // an interesting byte or number
        static const char kBytes[] = {0, 1, 2, 3, 5, 6, 7, 10, 11, 20, 0x7f, '\xff', ';', ',', '{', '}', '"', '9', '-'};
        if (!s.empty()) s[pick(s.size())] = kBytes[pick(sizeof kBytes)];
        break;
      }
      case 2: {  // a large count
        if (s.size() >= 4) {
          const std::uint32_t v = (rng() % 2) ? 0xffffffffu : static_cast<std::uint32_t>(rng());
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
          s.replace(pick(s.size()), pick(128), other.substr(from, pick(256)));
        }
        break;
      }
      case 7: {  // a dictionary token, inserted or written over
        if (dictionary.empty()) break;
        const std::string& token = dictionary[pick(dictionary.size())];
        const std::size_t at = pick(s.size() + 1);
        if (rng() % 2) s.insert(at, token);
        else s.replace(at, token.size(), token);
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
  std::vector<std::string> seeds, dictionary;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--seconds" && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (arg == "--seed" && i + 1 < argc) {
      seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--dict" && i + 1 < argc) {
      dictionary = ReadDictionary(argv[++i]);
      if (dictionary.empty()) {
        std::fprintf(stderr, "%s: no dictionary entries\n", argv[i]);
        return 2;
      }
    } else {
      std::vector<std::filesystem::path> paths;
      if (std::filesystem::is_directory(arg)) {
        for (const auto& entry : std::filesystem::directory_iterator(arg)) paths.push_back(entry.path());
      } else {
        paths.emplace_back(arg);
      }
      std::sort(paths.begin(), paths.end());
      for (const auto& p : paths) {
        std::string bytes;
        if (ks::fuzz::WantsSeed(p) && ReadSeed(p, bytes)) seeds.push_back(std::move(bytes));
      }
    }
  }
  if (seeds.empty()) {
    std::fprintf(stderr, "no seed files\n");
    return 2;
  }
  // Inner streams of wrapped seeds, mutated and wrapped again.
  std::vector<std::string> inner;
  for (const std::string& s : seeds) {
    std::string body;
    if (ks::fuzz::Unwrap(s, body)) inner.push_back(std::move(body));
  }
  for (const std::string& s : seeds) Run(s, "seed");
  std::mt19937_64 rng(seed);
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  std::uint64_t runs = 0;
  while (Clock::now() < end) {
    for (int batch = 0; batch < 64; ++batch, ++runs) {
      if (!inner.empty() && rng() % 5 == 0) {
        const std::string body = Mutate(inner[rng() % inner.size()], rng, inner, dictionary);
        std::string wrapped;
        if (ks::fuzz::Wrap(body, wrapped)) Run(wrapped, "rewrapped mutation");
        continue;
      }
      Run(Mutate(seeds[rng() % seeds.size()], rng, seeds, dictionary), "mutation");
    }
  }
  std::printf("fuzz: %zu seeds, %llu mutated inputs, no failure\n", seeds.size(),
              static_cast<unsigned long long>(runs));
  return 0;
}
