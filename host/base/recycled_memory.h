// Large scratch memory kept for the next call: fresh memory costs a page
// fault and the kernel's zeroing per page on first write, which for the tens
// of megabytes of a call's narrowed labels or partial results cost as much
// as the work (10^7 int64 labels: 1.7x int32's time with fresh scratch, 1.5x
// recycled). Pieces of kLargeBytes or more come from here; at most
// kKeptBytes, in kKeptPieces pieces, stay idle between calls.
#pragma once

#include <cstddef>

namespace tavrik_host {

constexpr std::size_t kLargeBytes = std::size_t{4} << 20;
constexpr std::size_t kKeptBytes = std::size_t{256} << 20;
constexpr int kKeptPieces = 4;

// At least bytes (kLargeBytes or more), a kept piece where one is large
// enough and not twice too large; *granted is its true size. Null when out
// of memory.
void *take_memory(std::size_t bytes, std::size_t *granted);

// A piece from take_memory, kept or freed.
void give_back(void *p, std::size_t granted);

// Every piece of scratch starts on a 64-byte line: a vector stored across
// two lines costs two stores, and the accurate mode stores one an item
// (1.6x-2.4x its time on 10^7 items, Zen 5, with malloc's 16 bytes).
// Null when out of memory; freed by free_line_memory.
constexpr std::size_t kLineBytes = 64;
void *line_memory(std::size_t bytes);
void free_line_memory(void *p);

}  // namespace tavrik_host
