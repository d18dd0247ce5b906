#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>

// A small pool of worker threads that share the work of one stage of the engine.
// The calling thread works too and the call returns only when the stage is done,
// so the engine still runs one stage at a time on its caller's thread.

// Threads that share a stage: parallel_available_cores(), or MARVANE_THREADS when it is set
// to a positive number (MARVANE_THREADS=1 runs everything on the calling thread).
int parallel_thread_count();

// The cores this process may run on: those of its CPU affinity, fewer when the CPU quota of
// its cgroup (v2, cpu.max, its own and its parents') allows fewer; at least 1.
int parallel_available_cores();

// Whole cores, rounded up, that a cgroup v2 cpu.max text ("QUOTA PERIOD" in microseconds)
// allows; 0 for "max" (no limit) or a text that is not such a line.
int parallel_quota_cores(const std::string& cpu_max);

// Sets the number of threads (at least 1) for later stages; used by tests and benchmarks.
void parallel_set_thread_count(int count);

// Calls body(begin, end) on consecutive chunks of at most `grain` indices that together
// cover [0, count), spread over the pool, and returns when every chunk has run. When chunks
// throw, the exception of the lowest such chunk is rethrown here once all have stopped;
// chunks after a throwing one may be skipped. A call made from inside a chunk runs serially.
void parallel_for(std::size_t count, std::size_t grain, const std::function<void(std::size_t, std::size_t)>& body);

// Runs body() on a worker of the pool while the calling thread goes on, and waits for it when
// destroyed; meanwhile parallel_for runs serially. Without a free worker, body() runs at once on
// the calling thread. body() must not throw.
class parallel_task {
public:
    explicit parallel_task(std::function<void()> body);
    ~parallel_task();
    parallel_task(const parallel_task&) = delete;
    parallel_task& operator=(const parallel_task&) = delete;

private:
    std::function<void()> body_;
    std::function<void(std::size_t, std::size_t)> chunk_;
    std::unique_lock<std::mutex> job_lock_;
    void* pool_ = nullptr;
};
