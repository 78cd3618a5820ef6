// Working arrays of the model builder that are grown and then filled at once.
// Kept out of the document's types: a slot such an array leaves unwritten is
// seen by neither sanitizer, so only code that writes every element it grows,
// right after growing, may use one.
#pragma once

#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "xfile_memory.h"

namespace ks::xfile {

// A BulkAllocator whose resize leaves new elements default-initialised (for
// integers and floats: not written at all), for arrays that are grown and then
// filled at once. Clearing them first would touch every page one extra time.
template <class T>
struct FillLaterAllocator : BulkAllocator<T> {
  template <class U>
  struct rebind {
    using other = FillLaterAllocator<U>;
  };
  FillLaterAllocator() = default;
  template <class U>
  FillLaterAllocator(const FillLaterAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  friend bool operator==(const FillLaterAllocator&, const FillLaterAllocator&) { return true; }
};

// A BulkVector whose resize(n) and vector(n) leave the new elements unwritten:
// whoever grows one writes every new element before anything reads it.
// push_back, insert and assign store their values as usual.
template <class T>
using FillLaterVector = std::vector<T, FillLaterAllocator<T>>;

}  // namespace ks::xfile
