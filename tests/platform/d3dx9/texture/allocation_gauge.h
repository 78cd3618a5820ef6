// The largest single request to operator new while a gauge lives (one at a time):
// a decoder that reserves pixels for a size its data cannot hold shows up here.
// Linking allocation_gauge.cpp replaces the program's operator new and delete.
#pragma once

#include <cstddef>

namespace ks::test {

class AllocationGauge {
 public:
  AllocationGauge();
  ~AllocationGauge();
  AllocationGauge(const AllocationGauge&) = delete;
  AllocationGauge& operator=(const AllocationGauge&) = delete;
  std::size_t Largest() const;
};

}  // namespace ks::test
