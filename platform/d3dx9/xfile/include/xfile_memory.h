// Storage for the large arrays of one .x load: the file's bytes, the document's
// values and the working arrays of the model and hierarchy builders.
//
// A fresh 4 KiB page costs a fault when it is first touched, and a load that
// fills tens of megabytes of new arrays spends much of its time in those
// faults. Blocks of 2 MiB and more are therefore mapped on their own, aligned
// to 2 MiB and with transparent huge pages asked for, so that where the kernel
// grants them, filling a block costs one fault per 2 MiB. Smaller blocks come
// from the ordinary heap. Under the address sanitizer every block comes from
// the heap, so that its bounds stay checked.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <vector>

namespace ks::xfile {

// bytes of storage, not cleared; throws std::bad_alloc when there is none.
void* AllocateBulk(std::size_t bytes);
// Gives back what AllocateBulk(bytes) returned, with the same size.
void FreeBulk(void* block, std::size_t bytes) noexcept;
// True when AllocateBulk(bytes) maps a block of its own. Such a block takes
// memory only for the pages that are written, so room at its end that is
// never used costs address space alone.
bool BulkIsMapped(std::size_t bytes) noexcept;
// Asks for huge pages under the untouched room [room, room + size) of any
// buffer, such as a string's reserved storage; only whole huge pages inside it
// are named. Advice only: nothing depends on it being followed.
void AskForHugePages(const void* room, std::size_t size) noexcept;

template <class T>
struct BulkAllocator {
  using value_type = T;
  BulkAllocator() = default;
  template <class U>
  BulkAllocator(const BulkAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(AllocateBulk(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { FreeBulk(p, n * sizeof(T)); }
  friend bool operator==(const BulkAllocator&, const BulkAllocator&) { return true; }
};

template <class T>
using BulkVector = std::vector<T, BulkAllocator<T>>;

// A byte block of a size fixed when it is made, not cleared first.
class BulkBytes {
 public:
  BulkBytes() = default;
  explicit BulkBytes(std::size_t size) : data_(static_cast<char*>(AllocateBulk(size == 0 ? 1 : size))), size_(size) {}
  BulkBytes(BulkBytes&& other) noexcept : data_(other.data_), size_(other.size_) {
    other.data_ = nullptr;
    other.size_ = 0;
  }
  BulkBytes& operator=(BulkBytes&& other) noexcept {
    if (this != &other) {
      Release();
      data_ = other.data_;
      size_ = other.size_;
      other.data_ = nullptr;
      other.size_ = 0;
    }
    return *this;
  }
  ~BulkBytes() { Release(); }
  char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  void Release() noexcept {
    if (data_ != nullptr) FreeBulk(data_, size_ == 0 ? 1 : size_);
    data_ = nullptr;
  }
  char* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace ks::xfile
