// Internal: running a piece of work split into parts, one thread per part.
#pragma once

#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace ks::d3dx9 {

// Runs work(part) for every part in [0, parts), each beside the calling thread
// on a thread of its own (part 0 on the calling thread); a part whose thread
// cannot be had runs on the calling thread. Returns once every part is done.
// The parts must not throw.
template <class Work>
void RunParts(std::size_t parts, const Work& work) {
  std::vector<std::thread> helpers;
  if (parts > 1) {
    try {
      helpers.reserve(parts - 1);
    } catch (...) {
      // Without room for the helpers every part runs below, one after another.
    }
  }
  for (std::size_t p = 1; p < parts; ++p) {
    bool started = false;
    if (helpers.size() < helpers.capacity()) {  // room taken above: emplace_back allocates nothing
      try {
        helpers.emplace_back([&work, p] { work(p); });
        started = true;
      } catch (const std::system_error&) {
      }
    }
    if (!started) work(p);
  }
  work(0);
  for (std::thread& t : helpers) t.join();
}

}  // namespace ks::d3dx9
