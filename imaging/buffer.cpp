#include "buffer.h"

#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

namespace {

constexpr std::size_t HEADER = 64;
constexpr std::size_t PAGE = 4096;
constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;
constexpr std::size_t OWN_MAPPING_FROM = std::size_t{4} << 20;

// Kept just below each block: where its memory came from.
struct block_header {
    void* mapping;        // the block's own mapping, or nullptr for a heap block
    std::size_t length;   // the mapping's length
};

std::size_t round_up(std::size_t value, std::size_t step)
{
    return (value + step - 1) / step * step;
}

block_header* header_of(void* block)
{
    return reinterpret_cast<block_header*>(static_cast<char*>(block) - HEADER);
}

} // namespace

void* plane_block_alloc(std::size_t bytes) noexcept
{
    if (bytes > SIZE_MAX / 2 - 2 * HUGE_PAGE) return nullptr;
    if (bytes < OWN_MAPPING_FROM) {
        void* raw = std::aligned_alloc(HEADER, round_up(bytes + HEADER, HEADER));
        if (!raw) return nullptr;
        std::memset(raw, 0, bytes + HEADER);
        void* block = static_cast<char*>(raw) + HEADER;
        header_of(block)->mapping = nullptr;
        return block;
    }
    // A fresh anonymous mapping reads as zeros, so nothing is cleared by hand. The data
    // starts on a huge-page boundary, with the header in the page just below it.
    const std::size_t span = round_up(bytes, HUGE_PAGE);
    const std::size_t length = span + HUGE_PAGE;
    void* mapping = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) return nullptr;
    const auto base = reinterpret_cast<std::uintptr_t>(mapping);
    void* block = reinterpret_cast<void*>(round_up(base + HEADER, HUGE_PAGE));
    madvise(block, span, MADV_HUGEPAGE);
    prefault_block(block, span);
    header_of(block)->mapping = mapping;
    header_of(block)->length = length;
    return block;
}

void prefault_block(void* block, std::size_t bytes) noexcept
{
    if (bytes < OWN_MAPPING_FROM) return;
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t huge_begin = round_up(start, HUGE_PAGE);
    const std::uintptr_t huge_end = (start + bytes) / HUGE_PAGE * HUGE_PAGE;
    if (huge_end > huge_begin) madvise(reinterpret_cast<void*>(huge_begin), huge_end - huge_begin, MADV_HUGEPAGE);
    // Whole pages of the block only; where the system cannot, the pages come one fault at a time.
    const std::uintptr_t page_begin = round_up(start, PAGE);
    const std::uintptr_t page_end = (start + bytes) / PAGE * PAGE;
    if (page_end > page_begin) madvise(reinterpret_cast<void*>(page_begin), page_end - page_begin, MADV_POPULATE_WRITE);
}

void plane_block_free(void* block) noexcept
{
    if (!block) return;
    const block_header* header = header_of(block);
    if (header->mapping)
        munmap(header->mapping, header->length);
    else
        std::free(static_cast<char*>(block) - HEADER);
}
