#pragma once

#include "engine_path.h"
#include "parallel.h"

#include <cstring>
#include <string>
#include <vector>

// One way of running the engine: a code path and a number of threads.
struct engine_run {
    engine_path path;
    int threads;
    std::string name() const { return std::string(engine_path_name(path)) + " x" + std::to_string(threads); }
};

// Every path this processor has, each fast one with one and with two threads.
inline std::vector<engine_run> every_fast_run()
{
    std::vector<engine_run> runs;
    for (engine_path path : engine_supported_paths())
        if (path != engine_path::literal)
            for (int threads : {1, 2}) runs.push_back({path, threads});
    return runs;
}

// Switches the engine to a run for its lifetime, then back to what it was.
class using_run {
public:
    explicit using_run(engine_run run) : path_(engine_current_path()), threads_(parallel_thread_count())
    {
        engine_use_path(run.path);
        parallel_set_thread_count(run.threads);
    }
    ~using_run()
    {
        engine_use_path(path_);
        parallel_set_thread_count(threads_);
    }
    using_run(const using_run&) = delete;
    using_run& operator=(const using_run&) = delete;

private:
    engine_path path_;
    int threads_;
};

inline const engine_run LITERAL_RUN{engine_path::literal, 1};

template <class T> bool same_bits(const T* a, const T* b, std::size_t count)
{
    return count == 0 || std::memcmp(a, b, count * sizeof(T)) == 0;
}
