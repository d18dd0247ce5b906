#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Owning arrays for the engine's planes and tables. A failed allocation is a null pointer the
// caller can report, not an exception thrown from deep inside. Large blocks get a mapping of
// their own, aligned to 2 MiB. Their pages are not asked for in advance: the first thread that
// writes a page takes its fault, so the cost is shared out among the workers that fill the
// block. A large block that is released is kept for the next block of its size, its pages
// marked as free for the system to take back under memory pressure, so memory made and dropped
// again within a run, or from run to run in the desktop program, faults and is cleared by the
// system only once.
//
// Transparent huge pages are asked for only by a program that turns them on, one that keeps its
// blocks from run to run: they spare the transforms' column strips a TLB miss every row, but
// the system clears a fresh huge page far more slowly than the same memory in 4 KiB pages where
// it must first get it back from the host (a virtual machine that hands freed memory back),
// which a one-shot run pays in full and a program that reuses its blocks pays once.

// A zero-filled block of `bytes`, 64-byte aligned; nullptr when memory runs out.
void* plane_block_alloc(std::size_t bytes) noexcept;
// A block of `bytes` as plane_block_alloc gives it, but holding whatever it holds: for memory
// written whole before any of it is read.
void* plane_block_alloc_unset(std::size_t bytes) noexcept;
// Releases a block from plane_block_alloc or plane_block_alloc_unset; does nothing to nullptr.
void plane_block_free(void* block) noexcept;
// Gives a large block its pages now, on the calling thread: for a block that a worker readies
// while the caller waits on something else. Smaller blocks are left.
void plane_block_touch(void* block, std::size_t bytes) noexcept;
// Asks for transparent huge pages over the whole huge pages within [memory, memory + bytes)
// when that is a few MiB or more, once plane_blocks_use_huge_pages has turned them on.
void advise_huge_pages(void* memory, std::size_t bytes) noexcept;
// From now on, large blocks and advise_huge_pages ask for transparent huge pages.
void plane_blocks_use_huge_pages() noexcept;
// From now on, released blocks are kept with their pages as they are, not marked free: for a
// program that gives its kept blocks back soon after (marking costs a walk over every page).
void plane_blocks_keep_pages() noexcept;

// Reserves room for `count` values in an empty vector, on huge pages as advise_huge_pages
// gives them; pages are taken only as the values are written.
template <class T> void reserve_on_huge_pages(std::vector<T>& values, std::size_t count)
{
    values.reserve(count);
    advise_huge_pages(values.data(), count * sizeof(T));
}

// Gives the whole pages within [memory, memory + bytes) their memory now, the work shared among
// the threads, when that is a few MiB or more: the pages of a block that one thread would
// otherwise fault one by one as it fills it.
void populate_in_parallel(void* memory, std::size_t bytes) noexcept;

// Resizes an empty vector to `count` zeros on huge pages as advise_huge_pages gives them, its
// pages populated in parallel before the zeros are written.
template <class T> void resize_on_huge_pages(std::vector<T>& values, std::size_t count)
{
    reserve_on_huge_pages(values, count);
    populate_in_parallel(values.data(), count * sizeof(T));
    values.resize(count);
}

// Gives the kept large blocks back to the system; later blocks are mapped anew.
void plane_blocks_trim() noexcept;
// Bytes of the large blocks kept for reuse.
std::size_t plane_blocks_kept() noexcept;

struct free_deleter {
    void operator()(void* p) const noexcept { plane_block_free(p); }
};
template <class T> using plane_buffer = std::unique_ptr<T[], free_deleter>;

// Zero-filled array of `count` elements, or an empty buffer when memory runs out.
template <class T> plane_buffer<T> plane_calloc(std::size_t count)
{
    if (count > SIZE_MAX / sizeof(T)) return plane_buffer<T>();
    return plane_buffer<T>(static_cast<T*>(plane_block_alloc((count == 0 ? 1 : count) * sizeof(T))));
}

// Array of `count` elements with unspecified values, to be written whole before it is read;
// an empty buffer when memory runs out.
template <class T> plane_buffer<T> plane_alloc_unset(std::size_t count)
{
    if (count > SIZE_MAX / sizeof(T)) return plane_buffer<T>();
    return plane_buffer<T>(static_cast<T*>(plane_block_alloc_unset((count == 0 ? 1 : count) * sizeof(T))));
}
