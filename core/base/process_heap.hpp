#pragma once
// The process's heap, decided here and nowhere else: how the allocator is set
// up, when the memory it keeps after a free goes back to the system, and what
// it says it holds.
//
// glibc's allocator gives each thread that allocates an arena of its own (up
// to eight per processor) and keeps what is freed there for that arena's next
// allocation. The decode and preview pools free buffers of many megabytes on
// dozens of threads, so an hour of browsing left well over a gigabyte of freed
// memory spread over hundreds of arenas, none of it ever given back.

#include <cstdint>

namespace marlun {

// Once, at the top of main, before any thread is started.
void configure_process_heap();

// Hands the freed memory the allocator keeps back to the system. It walks the
// heap (a few milliseconds), so it follows large work, never each allocation.
void release_freed_memory();

struct HeapFigures {
  std::uint64_t live_bytes = 0;  // what the program's allocations hold now
  std::uint64_t kept_bytes = 0;  // freed memory the allocator holds on to
};
// As the allocator reports them; AddressSanitizer's own counts under it.
HeapFigures heap_figures();

// The process's resident size as the kernel counts it; 0 when it cannot be read.
std::uint64_t resident_bytes();

}  // namespace marlun
