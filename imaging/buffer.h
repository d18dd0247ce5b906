#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

// Owning array released with free(): the engine's planes and tables come from calloc
// so that large blocks arrive as untouched zero pages and a failed allocation is a
// null pointer the caller can report, not an exception thrown from deep inside.
struct free_deleter {
    void operator()(void* p) const noexcept { std::free(p); }
};
template <class T> using plane_buffer = std::unique_ptr<T[], free_deleter>;

// Zero-filled array of `count` elements, or an empty buffer when memory runs out.
template <class T> plane_buffer<T> plane_calloc(std::size_t count)
{
    return plane_buffer<T>(static_cast<T*>(std::calloc(count == 0 ? 1 : count, sizeof(T))));
}
