#include "buffer.h"
#include "engine_runs.h"

#include <atomic>
#include <cstdint>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <thread>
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

// A task runs beside the calling thread, which finds the pool taken meanwhile, and is waited for
// when it goes; without a worker it runs at once on the calling thread.
TEST(ParallelTask, RunsBesideTheCallerAndIsWaitedFor)
{
    for (int threads : {1, 2}) {
        const using_run engine({engine_current_path(), threads});
        const std::thread::id caller = std::this_thread::get_id();
        std::atomic<bool> release{threads == 1};
        std::thread::id ran_on;
        bool done = false;
        {
            const parallel_task task([&] {
                while (!release.load()) std::this_thread::yield();
                ran_on = std::this_thread::get_id();
                done = true;
            });
            std::vector<std::thread::id> chunks_on;
            parallel_for(4, 1, [&](std::size_t, std::size_t) { chunks_on.push_back(std::this_thread::get_id()); });
            EXPECT_EQ(chunks_on, std::vector<std::thread::id>(4, caller)) << "threads " << threads;
            release = true;
        }
        EXPECT_TRUE(done) << "threads " << threads;
        EXPECT_EQ(ran_on == caller, threads == 1) << "threads " << threads;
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
