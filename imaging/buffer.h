#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// Owning arrays for the engine's planes and tables. Blocks arrive zero-filled, as from
// calloc, and a failed allocation is a null pointer the caller can report, not an
// exception thrown from deep inside. Large blocks get a mapping of their own, aligned
// to 2 MiB and marked for transparent huge pages: here a fault on a 4 KiB page costs
// about as much as transforming a few thousand elements, and a huge page takes 512 at once.

// A zero-filled block of `bytes`, 64-byte aligned; nullptr when memory runs out.
void* plane_block_alloc(std::size_t bytes) noexcept;
// Releases a block from plane_block_alloc; does nothing to nullptr.
void plane_block_free(void* block) noexcept;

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
