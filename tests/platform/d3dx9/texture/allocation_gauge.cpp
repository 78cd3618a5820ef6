/*
 * Replaces operator new with one that hands each request to malloc and, while a gauge lives, keeps
 * the largest size in a global that the gauge clears on construction and reads.
 */
#include "allocation_gauge.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<bool> watching{false};
std::atomic<std::size_t> largest{0};
}  // namespace

void* operator new(std::size_t size) {
  if (watching && size > largest) largest = size;
  // malloc(0) may return null, which would pass for a lack of memory, so an empty request takes
  // one byte.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace ks::test {

AllocationGauge::AllocationGauge() {
  largest = 0;
  watching = true;
}
AllocationGauge::~AllocationGauge() { watching = false; }
std::size_t AllocationGauge::Largest() const { return largest; }

}  // namespace ks::test
