#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Owning arrays for the engine's planes and tables. A failed allocation is a null pointer the
// caller can report, not an exception thrown from deep inside. Large blocks get a mapping of
// their own, aligned to 2 MiB, on transparent huge pages (the transforms and the blur's column
// gathers walk them in strips, where a 4 KiB page costs a TLB miss every row). Their pages are
// not asked for in advance: the first thread that writes a page takes its fault, so the cost
// is shared out among the workers that fill the block. A large block that is released is kept
// for the next block of about its size, its pages marked as free for the system to take back
// under memory pressure, so memory made and dropped again within a run, or from run to run in
// the desktop program, faults and is cleared by the system only once.

// A zero-filled block of `bytes`, 64-byte aligned; nullptr when memory runs out.
void* plane_block_alloc(std::size_t bytes) noexcept;
// A block of `bytes` as plane_block_alloc gives it, but holding whatever it holds: for memory
// written whole before any of it is read.
void* plane_block_alloc_unset(std::size_t bytes) noexcept;
// Releases a block from plane_block_alloc or plane_block_alloc_unset; does nothing to nullptr.
void plane_block_free(void* block) noexcept;
// Gives a large block its pages now, on the calling thread, on huge pages where it can: for a
// block that a worker readies while the caller waits on something else. Smaller blocks are left.
void plane_block_touch(void* block, std::size_t bytes) noexcept;
// Asks for transparent huge pages over the whole huge pages within [memory, memory + bytes)
// when that is a few MiB or more: a fault there costs about a tenth of what 4 KiB pages
// cost for the same memory.
void advise_huge_pages(void* memory, std::size_t bytes) noexcept;

// Reserves room for `count` values in an empty vector, on huge pages as advise_huge_pages
// gives them; pages are taken only as the values are written.
template <class T> void reserve_on_huge_pages(std::vector<T>& values, std::size_t count)
{
    values.reserve(count);
    advise_huge_pages(values.data(), count * sizeof(T));
}

// Resizes an empty vector to `count` zeros on huge pages as advise_huge_pages gives them.
template <class T> void resize_on_huge_pages(std::vector<T>& values, std::size_t count)
{
    reserve_on_huge_pages(values, count);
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
