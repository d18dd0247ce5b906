#pragma once

#include <cstddef>

// The engine takes its planes and tables from aligned_alloc (imaging/buffer.cpp), and
// test_session is linked with that call wrapped (CMakeLists.txt). While one of these lives,
// a block of `bytes` bytes, with whatever header the engine adds to it (under a page), is
// refused as when memory runs out; every other block is had as usual.
class refused_blocks {
public:
    explicit refused_blocks(std::size_t bytes);
    ~refused_blocks();
    refused_blocks(const refused_blocks&) = delete;
    refused_blocks& operator=(const refused_blocks&) = delete;
};
