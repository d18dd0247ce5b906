#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Owning arrays for the engine's planes and tables. Blocks arrive zero-filled, as from
// calloc, and a failed allocation is a null pointer the caller can report, not an
// exception thrown from deep inside. Large blocks get a mapping of their own, aligned
// to 2 MiB, on transparent huge pages, with their pages asked for at once: here a fault
// on a 4 KiB page costs about as much as transforming a few thousand elements, a huge page
// takes 512 at once, and asking for a whole block in one call is faster still.

// A zero-filled block of `bytes`, 64-byte aligned; nullptr when memory runs out.
void* plane_block_alloc(std::size_t bytes) noexcept;
// Releases a block from plane_block_alloc; does nothing to nullptr.
void plane_block_free(void* block) noexcept;

// Gives a large block (a few MiB or more; smaller ones are left) its pages now, on huge pages where it can.
void prefault_block(void* block, std::size_t bytes) noexcept;

// Resizes an empty vector to `count` zeros whose pages are asked for at once, as prefault_block does.
template <class T> void resize_prefaulted(std::vector<T>& values, std::size_t count)
{
    values.reserve(count);
    prefault_block(values.data(), count * sizeof(T));
    values.resize(count);
}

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
