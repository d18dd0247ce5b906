#include "buffer.h"

#include "parallel.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/mman.h>

namespace {

constexpr std::size_t HEADER = 64;
constexpr std::size_t PAGE = 4096;
constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;
constexpr std::size_t OWN_MAPPING_FROM = std::size_t{4} << 20;
// Released large blocks kept for reuse: at most this many bytes, in at most KEPT_SLOTS blocks.
constexpr std::size_t KEPT_BUDGET = std::size_t{1} << 30;
constexpr std::size_t KEPT_SLOTS = 16;
constexpr std::size_t CLEAR_GRAIN = std::size_t{1} << 20;
// A multiple of both page sizes.
constexpr std::size_t POPULATE_GRAIN = std::size_t{4} << 20;

// Kept just below each block: where its memory came from.
struct block_header {
    void* mapping;        // the block's own mapping, or nullptr for a heap block
    std::size_t length;   // the mapping's length
};

// A released mapping waiting for reuse; its block starts at `block`.
struct kept_mapping {
    void* block;
    std::size_t length;
};

// Oldest first; kept_count of the slots are in use.
std::mutex kept_mutex;
std::array<kept_mapping, KEPT_SLOTS> kept;
std::size_t kept_count = 0;
std::size_t kept_bytes = 0;

// Set by plane_blocks_use_huge_pages and plane_blocks_keep_pages.
std::atomic<bool> huge_pages{false};
std::atomic<bool> keep_pages{false};

// Asks for huge pages over [begin, begin + bytes), both multiples of HUGE_PAGE, when they are on.
void ask_huge_pages(void* begin, std::size_t bytes) noexcept
{
    if (huge_pages.load(std::memory_order_relaxed)) madvise(begin, bytes, MADV_HUGEPAGE);
}

// Takes slot `i` out, keeping the order of the others.
kept_mapping remove_kept(std::size_t i)
{
    const kept_mapping taken = kept[i];
    for (std::size_t j = i + 1; j < kept_count; ++j) kept[j - 1] = kept[j];
    --kept_count;
    kept_bytes -= taken.length;
    return taken;
}

std::size_t round_up(std::size_t value, std::size_t step)
{
    return (value + step - 1) / step * step;
}

block_header* header_of(void* block)
{
    return reinterpret_cast<block_header*>(static_cast<char*>(block) - HEADER);
}

void unmap(void* block)
{
    const block_header* header = header_of(block);
    munmap(header->mapping, header->length);
}

// Mapping length for a block of `bytes`: its huge pages plus one below for the header.
std::size_t mapping_length(std::size_t bytes)
{
    return round_up(bytes, HUGE_PAGE) + HUGE_PAGE;
}

// A kept block of exactly `length` (a run makes and drops blocks of the same few sizes), so
// that a small block never holds the address space of a large one; or nullptr, when the kept
// blocks too small for it are given back to the system first.
void* take_kept(std::size_t length) noexcept
{
    std::array<kept_mapping, KEPT_SLOTS> too_small;
    std::size_t released = 0;
    void* found = nullptr;
    {
        std::lock_guard<std::mutex> lock(kept_mutex);
        std::size_t match = kept_count;
        for (std::size_t i = 0; i < kept_count && match == kept_count; ++i)
            if (kept[i].length == length) match = i;
        if (match != kept_count) {
            found = remove_kept(match).block;
        } else {
            for (std::size_t i = kept_count; i-- > 0;)
                if (kept[i].length < length) too_small[released++] = remove_kept(i);
        }
    }
    for (std::size_t i = 0; i < released; ++i) unmap(too_small[i].block);
    return found;
}

void* map_block(std::size_t bytes) noexcept
{
    // A fresh anonymous mapping reads as zeros. The data starts on a huge-page boundary, with
    // the header in the page just below it.
    const std::size_t length = mapping_length(bytes);
    void* mapping = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) return nullptr;
    const auto base = reinterpret_cast<std::uintptr_t>(mapping);
    void* block = reinterpret_cast<void*>(round_up(base + HEADER, HUGE_PAGE));
    ask_huge_pages(block, length - HUGE_PAGE);
    header_of(block)->mapping = mapping;
    header_of(block)->length = length;
    return block;
}

void* heap_block(std::size_t bytes, bool zeroed) noexcept
{
    void* raw = std::aligned_alloc(HEADER, round_up(bytes + HEADER, HEADER));
    if (!raw) return nullptr;
    std::memset(raw, 0, zeroed ? bytes + HEADER : HEADER);
    void* block = static_cast<char*>(raw) + HEADER;
    header_of(block)->mapping = nullptr;
    return block;
}

// Clears a reused block on every core: the pages are there already, so this is a plain sweep.
void clear(void* block, std::size_t bytes) noexcept
{
    auto* bytes_at = static_cast<unsigned char*>(block);
    try {
        parallel_for(bytes, CLEAR_GRAIN, [&](std::size_t begin, std::size_t end) {
            std::memset(bytes_at + begin, 0, end - begin);
        });
    } catch (...) {
        std::memset(block, 0, bytes);
    }
}

void* large_block(std::size_t bytes, bool zeroed) noexcept
{
    if (void* block = take_kept(mapping_length(bytes))) {
        if (zeroed) clear(block, bytes);
        return block;
    }
    if (void* block = map_block(bytes)) return block;
    // Without room for a new mapping, the kept blocks give way.
    plane_blocks_trim();
    return map_block(bytes);
}

void* block_of(std::size_t bytes, bool zeroed) noexcept
{
    if (bytes > SIZE_MAX / 2 - 2 * HUGE_PAGE) return nullptr;
    return bytes < OWN_MAPPING_FROM ? heap_block(bytes, zeroed) : large_block(bytes, zeroed);
}

} // namespace

void* plane_block_alloc(std::size_t bytes) noexcept
{
    return block_of(bytes, true);
}

void* plane_block_alloc_unset(std::size_t bytes) noexcept
{
    return block_of(bytes, false);
}

void plane_block_free(void* block) noexcept
{
    if (!block) return;
    const block_header* header = header_of(block);
    if (!header->mapping) {
        std::free(static_cast<char*>(block) - HEADER);
        return;
    }
    const std::size_t length = header->length;
    // The pages keep their contents until the system needs them; taken back, they read as zeros.
    if (!keep_pages.load(std::memory_order_relaxed)) madvise(block, length - HUGE_PAGE, MADV_FREE);
    std::array<kept_mapping, KEPT_SLOTS + 1> released;
    std::size_t count = 0;
    {
        std::lock_guard<std::mutex> lock(kept_mutex);
        if (length > KEPT_BUDGET) {
            released[count++] = {block, length};
        } else {
            // Over the budget or out of slots, the oldest go first.
            while (kept_count > 0 && (kept_count == KEPT_SLOTS || kept_bytes + length > KEPT_BUDGET))
                released[count++] = remove_kept(0);
            kept[kept_count++] = {block, length};
            kept_bytes += length;
        }
    }
    for (std::size_t i = 0; i < count; ++i) unmap(released[i].block);
}

void plane_block_touch(void* block, std::size_t bytes) noexcept
{
    if (!block || !header_of(block)->mapping) return;
    // Whole pages only; where the system cannot, the pages come one fault at a time later. A
    // piece at a time, so that the threads that map memory meanwhile (a decoder) are not held
    // up behind the whole block: each call holds the process's map.
    const std::size_t whole = bytes / PAGE * PAGE;
    auto* start = static_cast<unsigned char*>(block);
    for (std::size_t done = 0; done < whole; done += POPULATE_GRAIN)
        madvise(start + done, std::min(POPULATE_GRAIN, whole - done), MADV_POPULATE_WRITE);
}

void advise_huge_pages(void* memory, std::size_t bytes) noexcept
{
    if (!memory || bytes < OWN_MAPPING_FROM) return;
    const auto start = reinterpret_cast<std::uintptr_t>(memory);
    const std::uintptr_t begin = round_up(start, HUGE_PAGE);
    const std::uintptr_t end = (start + bytes) / HUGE_PAGE * HUGE_PAGE;
    if (end > begin) ask_huge_pages(reinterpret_cast<void*>(begin), end - begin);
}

void populate_in_parallel(void* memory, std::size_t bytes) noexcept
{
    if (!memory || bytes < OWN_MAPPING_FROM) return;
    const auto start = reinterpret_cast<std::uintptr_t>(memory);
    const std::uintptr_t begin = round_up(start, PAGE);
    const std::uintptr_t end = (start + bytes) / PAGE * PAGE;
    if (end <= begin) return;
    // Where the system cannot, the pages come one fault at a time as they are written.
    try {
        parallel_for(end - begin, POPULATE_GRAIN, [&](std::size_t first, std::size_t last) {
            madvise(reinterpret_cast<void*>(begin + first), last - first, MADV_POPULATE_WRITE);
        });
    } catch (...) {
    }
}

void plane_blocks_use_huge_pages() noexcept
{
    huge_pages.store(true, std::memory_order_relaxed);
}

void plane_blocks_keep_pages() noexcept
{
    keep_pages.store(true, std::memory_order_relaxed);
}

void plane_blocks_trim() noexcept
{
    std::array<kept_mapping, KEPT_SLOTS> released;
    std::size_t count = 0;
    {
        std::lock_guard<std::mutex> lock(kept_mutex);
        while (kept_count > 0) released[count++] = remove_kept(kept_count - 1);
    }
    for (std::size_t i = 0; i < count; ++i) unmap(released[i].block);
}

std::size_t plane_blocks_kept() noexcept
{
    std::lock_guard<std::mutex> lock(kept_mutex);
    return kept_bytes;
}
