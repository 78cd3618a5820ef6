// Large blocks mapped on their own with transparent huge pages asked for; see
// xfile_memory.h for why.
#include <sys/mman.h>

#include <cstdint>

#include "xfile_memory.h"

namespace ks::xfile {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMapLargeBlocks = false;
#else
constexpr bool kMapLargeBlocks = true;
#endif

bool Mapped(std::size_t bytes) { return kMapLargeBlocks && bytes >= kHugePage; }
std::size_t MappedSize(std::size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

}  // namespace

bool BulkIsMapped(std::size_t bytes) noexcept { return Mapped(bytes); }

void AskForHugePages(const void* room, std::size_t size) noexcept {
  const auto start = reinterpret_cast<std::uintptr_t>(room);
  const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (start + size) & ~(kHugePage - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void* AllocateBulk(std::size_t bytes) {
  if (!Mapped(bytes)) return ::operator new(bytes);
  const std::size_t size = MappedSize(bytes);
  if (size < bytes || size + kHugePage < size) throw std::bad_alloc();
  // One huge page more than needed, so that an aligned start lies inside; the
  // unaligned head and the tail beyond are given back at once.
  void* raw = ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
  if (aligned > start) ::munmap(raw, aligned - start);
  const std::uintptr_t tail = aligned + size;
  const std::uintptr_t end = start + size + kHugePage;
  if (end > tail) ::munmap(reinterpret_cast<void*>(tail), end - tail);
  void* block = reinterpret_cast<void*>(aligned);
  AskForHugePages(block, size);  // a request only: without huge pages the block still works
  return block;
}

void FreeBulk(void* block, std::size_t bytes) noexcept {
  if (block == nullptr) return;
  if (!Mapped(bytes)) {
    ::operator delete(block);
    return;
  }
  ::munmap(block, MappedSize(bytes));
}

}  // namespace ks::xfile
