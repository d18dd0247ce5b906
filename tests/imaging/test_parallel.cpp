/*
 * Checks the chunked parallel loop, the background task, the reused plane buffers and the rules
 * that size the thread pool. Several cases repeat under different thread counts by holding a
 * using_run for one loop round, so the same expectations must hold with and without workers. The
 * last two tests work as a pair: one starts this same binary again under a restricted CPU set, and
 * the other prints the pool size in that child for child_threads to parse.
 */
#include "buffer.h"
#include "engine_runs.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

TEST(ParallelFor, CoversEveryIndexOnceWithAnyThreadCount)
{
    for (int threads : {1, 2, 3}) {
        const using_run engine({engine_current_path(), threads});
        // Atomic, since chunks may run on different threads. A skipped index leaves 0 and a
        // repeated one 2 or more, so comparing with 1 catches both.
        std::vector<std::atomic<int>> hits(1000);
        // 1000 is no multiple of 7 (142 * 7 = 994), so the uneven tail of six indices must be
        // covered too.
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
            // Chunks 3, 13, up to 93 all throw. With two threads a later one may fail first in
            // time, yet the exception of chunk 3 must come out.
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
        // With one thread the task runs inside its constructor, before the line that sets release,
        // so it must start out true or the task would spin forever.
        std::atomic<bool> release{threads == 1};
        std::thread::id ran_on;
        bool done = false;
        {
            const parallel_task task([&] {
                while (!release.load()) std::this_thread::yield();
                ran_on = std::this_thread::get_id();
                done = true;
            });
            // Filled without a lock, which holds only because every chunk is expected on the
            // calling thread while the task occupies the pool.
            std::vector<std::thread::id> chunks_on;
            parallel_for(4, 1, [&](std::size_t, std::size_t) { chunks_on.push_back(std::this_thread::get_id()); });
            EXPECT_EQ(chunks_on, std::vector<std::thread::id>(4, caller)) << "threads " << threads;
            // Must be set before the block ends, because leaving it waits for the task. The check
            // above is an EXPECT for the same reason: an early return would wait on a task that is
            // never released.
            release = true;
        }
        // done and ran_on are plain variables, readable here because the task has been waited for.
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
        // The stride of 997 can step over the final element, so it is checked separately.
        EXPECT_EQ(block[count - 1], 0.0f);
        block[count - 1] = 1.0f;
    }
    // SIZE_MAX / 4 doubles need more bytes than size_t can express; the answer must be an empty
    // buffer, not a wrapped size.
    EXPECT_FALSE(plane_calloc<double>(SIZE_MAX / 4));
}

TEST(PlaneBuffer, AReleasedBlockIsReusedAndComesBackZeroFilled)
{
    // Drops blocks kept from earlier tests, which could otherwise serve the request or upset the
    // final count of zero.
    plane_blocks_trim();
    const std::size_t count = std::size_t{6} << 20;
    float* first = nullptr;
    {
        plane_buffer<float> block = plane_alloc_unset<float>(count);
        ASSERT_TRUE(block);
        first = block.get();
        for (std::size_t i = 0; i < count; i += 1024) block[i] = 7.0f;
        block[count - 1] = 7.0f;
    }
    EXPECT_GT(plane_blocks_kept(), count * sizeof(float));
    for (int threads : {1, 3}) {
        const using_run engine({engine_current_path(), threads});
        plane_buffer<float> again = plane_calloc<float>(count);
        ASSERT_TRUE(again);
        EXPECT_EQ(again.get(), first) << "threads " << threads;
        for (std::size_t i = 0; i < count; i += 1024) ASSERT_EQ(again[i], 0.0f) << i;
        EXPECT_EQ(again[count - 1], 0.0f);
        // Dirties the block again so that the round with three threads also has something to
        // clear.
        for (std::size_t i = 0; i < count; i += 1024) again[i] = 7.0f;
    }
    // A block far smaller does not take a kept large one.
    plane_buffer<float> small = plane_alloc_unset<float>(std::size_t{1} << 20);
    ASSERT_TRUE(small);
    EXPECT_NE(small.get(), first);
    small.reset();
    plane_blocks_trim();
    EXPECT_EQ(plane_blocks_kept(), 0u);
}

TEST(ParallelThreads, QuotaTextGivesWholeCoresRoundedUp)
{
    // The text is quota then period: 150000 / 100000 is 1.5 and gives 2 cores. Zero means no
    // usable limit, as for max, malformed text, a negative quota or a zero period.
    const struct { const char* text; int cores; } cases[] = {
        {"max 100000", 0}, {"200000 100000", 2}, {"150000 100000", 2}, {"50000 100000", 1},
        {"1400000 100000\n", 14}, {"", 0}, {"max", 0}, {"-1 100000", 0}, {"abc 100000", 0}, {"100000 0", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(parallel_quota_cores(c.text), c.cores) << "'" << c.text << "'";
}

namespace {

// What the child started by `command` reports as its thread count, or -1 when it reports none.
int child_threads(const std::string& command)
{
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    char line[256];
    int threads = -1;
    while (std::fgets(line, sizeof line, pipe))
        if (std::sscanf(line, "threads=%d", &threads) == 1) break;
    // Reads the remaining output so that the child can finish writing before the pipe is closed.
    while (std::fgets(line, sizeof line, pipe)) {
    }
    pclose(pipe);
    return threads;
}

} // namespace

// Run by ParallelThreads.FollowTheCpuAffinity as its child: reports the pool's size.
TEST(ParallelThreads, ReportForParent)
{
    if (!std::getenv("MARVANE_TEST_REPORT_THREADS")) {
        GTEST_SKIP() << "only as the child of FollowTheCpuAffinity";
    }
    std::printf("threads=%d\n", parallel_thread_count());
}

TEST(ParallelThreads, FollowTheCpuAffinity)
{
    if (std::system("taskset -c 0 true >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "no taskset";
    }
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    std::vector<int> cpus;
    // Picks CPUs from this process's own mask, as 0 and 1 need not be allowed.
    for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 2; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) {
            cpus.push_back(cpu);
        }
    ASSERT_FALSE(cpus.empty());
    // The parent's numeric pid is needed: /proc/self would name whichever process opens the path,
    // not this test binary.
    const std::string child = " /proc/" + std::to_string(getpid()) +
                              "/exe --gtest_filter=ParallelThreads.ReportForParent 2>/dev/null";
    // An inherited MARVANE_THREADS would override the affinity being tested, so it is removed.
    const std::string plain = "env -u MARVANE_THREADS MARVANE_TEST_REPORT_THREADS=1 taskset -c ";
    EXPECT_EQ(child_threads(plain + std::to_string(cpus[0]) + child), 1);
    if (cpus.size() == 2) {
        EXPECT_EQ(child_threads(plain + std::to_string(cpus[0]) + "," + std::to_string(cpus[1]) + child), 2);
    }
    // MARVANE_THREADS still decides.
    EXPECT_EQ(child_threads("env MARVANE_THREADS=3 MARVANE_TEST_REPORT_THREADS=1 taskset -c " +
                            std::to_string(cpus[0]) + child),
              3);
}
