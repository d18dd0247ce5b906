#include "buffer.h"
#include "engine_runs.h"

#include <atomic>
#include <cstdint>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

TEST(ParallelFor, CoversEveryIndexOnceWithAnyThreadCount)
{
    for (int threads : {1, 2, 3}) {
        const using_run engine({engine_current_path(), threads});
        std::vector<std::atomic<int>> hits(1000);
        parallel_for(hits.size(), 7, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) ++hits[i];
            // A nested call runs on the calling thread.
            parallel_for(3, 1, [&](std::size_t, std::size_t) {});
        });
        for (std::size_t i = 0; i < hits.size(); ++i) ASSERT_EQ(hits[i].load(), 1) << "index " << i << ", threads " << threads;
    }
}

TEST(ParallelFor, RethrowsTheExceptionOfTheLowestFailingChunk)
{
    for (int threads : {1, 2}) {
        const using_run engine({engine_current_path(), threads});
        try {
            parallel_for(100, 1, [](std::size_t begin, std::size_t) {
                if (begin % 10 == 3) throw std::runtime_error("chunk " + std::to_string(begin));
            });
            FAIL() << "nothing thrown";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "chunk 3") << "threads " << threads;
        }
    }
}

TEST(PlaneBuffer, BlocksArriveZeroFilledAndAligned)
{
    for (std::size_t count : {std::size_t{1}, std::size_t{1000}, std::size_t{3} << 20}) {
        plane_buffer<float> block = plane_calloc<float>(count);
        ASSERT_TRUE(block);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.get()) % 64, 0u) << count;
        for (std::size_t i = 0; i < count; i += 997) ASSERT_EQ(block[i], 0.0f) << count;
        EXPECT_EQ(block[count - 1], 0.0f);
        block[count - 1] = 1.0f;
    }
    EXPECT_FALSE(plane_calloc<double>(SIZE_MAX / 4));
}
