// Internal: running a piece of work split into parts on the cores at hand.
// Shared by the mesh code and the .x writer.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace ks::d3dx9 {

// Runs work(part) once for every part in [0, parts). The calling thread and up
// to one helper thread per further core (never more threads than parts) take
// the next undone part until none is left, so which thread runs a part never
// changes what it does. When a helper thread cannot be had, the threads already
// running (at least the calling one) do the rest. Every helper is joined before
// this returns; work must not throw. A single part runs on the calling thread
// without asking how many cores there are (that costs a file read).
template <class Work>
void RunParts(std::size_t parts, const Work& work) {
  if (parts <= 1) {
    if (parts == 1) work(std::size_t{0});
    return;
  }
  std::atomic<std::size_t> next{0};
  auto drain = [&] {
    for (std::size_t p = next.fetch_add(1); p < parts; p = next.fetch_add(1)) work(p);
  };
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::thread> helpers;
  try {
    helpers.reserve(std::min(parts, cores) - 1);
  } catch (...) {
    // Without room for helpers the calling thread does every part.
  }
  while (helpers.size() < helpers.capacity()) {  // room taken above: emplace_back allocates nothing
    try {
      helpers.emplace_back(drain);
    } catch (const std::system_error&) {
      break;
    }
  }
  drain();
  for (std::thread& t : helpers) t.join();
}

}  // namespace ks::d3dx9
