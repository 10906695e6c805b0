#include "core/base/process_heap.hpp"

#include <malloc.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime; GCC ships no header that declares them.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
extern "C" std::size_t __sanitizer_get_heap_size();
#endif

namespace marlun {

namespace {

#if !defined(__SANITIZE_ADDRESS__)
// Eight arenas for the pools' dozens of threads bound the freed memory that
// sits in arenas between two releases; two made fifteen thumbnail workers
// wait on each other's allocations (a fifth slower at 1024 px).
constexpr int kArenas = 8;
// Blocks this size and larger are mapped for themselves and unmapped on free.
// Fixed, so glibc does not move it on its own; not lower, as at 1 MiB every
// decoded picture and band was mapped fresh, a sixth of a preview's time in
// page faults. glibc's trim threshold stays at its 128 KiB: raised with it,
// the arenas' tops kept pages that small live blocks then pinned, some
// 100 MB more at rest, which no later release could give back.
constexpr int kMappedFrom = 32 << 20;
#endif

}  // namespace

void configure_process_heap() {
#if !defined(__SANITIZE_ADDRESS__)
  (void)::mallopt(M_ARENA_MAX, kArenas);
  (void)::mallopt(M_MMAP_THRESHOLD, kMappedFrom);
#endif
}

// Under AddressSanitizer glibc's heap holds nothing of ours, and its first
// trims, racing on several threads, walk an arena list not yet set up.
void release_freed_memory() {
#if !defined(__SANITIZE_ADDRESS__)
  (void)::malloc_trim(0);
#endif
}

HeapFigures heap_figures() {
#if defined(__SANITIZE_ADDRESS__)
  const std::uint64_t live = __sanitizer_get_current_allocated_bytes();
  const std::uint64_t heap = __sanitizer_get_heap_size();
  return {live, heap > live ? heap - live : 0};
#else
  const struct mallinfo2 info = ::mallinfo2();
  return {info.uordblks + info.hblkhd, info.fordblks};
#endif
}

std::uint64_t resident_bytes() {
  std::FILE* statm = std::fopen("/proc/self/statm", "re");
  if (statm == nullptr) return 0;
  unsigned long long size = 0;
  unsigned long long resident = 0;
  const int read = std::fscanf(statm, "%llu %llu", &size, &resident);
  std::fclose(statm);
  const long page = ::sysconf(_SC_PAGESIZE);
  return read == 2 && page > 0 ? resident * static_cast<std::uint64_t>(page) : 0;
}

}  // namespace marlun
