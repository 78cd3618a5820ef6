// Running many small pieces of work on the cores at hand.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace ks::xfile {

// Runs work(chunk) once for every chunk in [0, chunks). The calling thread and up
// to one helper thread per further core take the next undone chunk until none
// is left, so how the chunks are shared never changes what each one does. When
// a helper thread cannot be had, the threads already running (at least the
// calling one) do the rest. All helpers are joined before this returns; work
// must not throw.
template <class Work>
void RunChunksOnAllCores(std::size_t chunks, const Work& work) {
  std::atomic<std::size_t> next{0};
  auto drain = [&] {
    for (std::size_t p = next.fetch_add(1); p < chunks; p = next.fetch_add(1)) work(p);
  };
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t helpers = std::min(chunks, cores) - (chunks > 0 ? 1 : 0);
  std::vector<std::thread> threads;
  threads.reserve(helpers);
  for (std::size_t h = 0; h < helpers; ++h) {
    try {
      threads.emplace_back(drain);
    } catch (const std::system_error&) {
      break;
    }
  }
  drain();
  for (std::thread& t : threads) t.join();
}

}  // namespace ks::xfile
