/*
 * Makes aligned_alloc fail on demand: while a refused_blocks object lives, requests from its size
 * up to 4095 bytes more get null, and others go to the real function.
 */
#include "refused_blocks.h"

#include <atomic>

namespace {

constexpr std::size_t HEADER_ROOM = 4096;

// Zero while nothing is refused; the engine's worker threads read it too.
std::atomic<std::size_t> refused_size{0};

} // namespace

extern "C" void* __real_aligned_alloc(std::size_t alignment, std::size_t size);

extern "C" void* __wrap_aligned_alloc(std::size_t alignment, std::size_t size)
{
    const std::size_t refused = refused_size.load();
    if (refused != 0 && size >= refused && size < refused + HEADER_ROOM) return nullptr;
    return __real_aligned_alloc(alignment, size);
}

refused_blocks::refused_blocks(std::size_t bytes)
{
    refused_size.store(bytes);
}

refused_blocks::~refused_blocks()
{
    // There is one size for the whole process, so lifetimes must not overlap.
    refused_size.store(0);
}
