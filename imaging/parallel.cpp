#include "parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <limits>
#include <mutex>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The pool keeps its workers for the life of the process; they sleep between stages.
class thread_pool {
public:
    // Runs with the workers it can start: one that cannot be had (no memory for its stack,
    // the limit on threads reached) leaves the work to the others and the calling thread.
    explicit thread_pool(int threads)
    {
        try {
            workers_.reserve(static_cast<std::size_t>(threads));
            for (int i = 1; i < threads; ++i) workers_.emplace_back([this] { work(); });
        } catch (...) {
        }
    }

    ~thread_pool()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& worker : workers_) worker.join();
    }

    thread_pool(const thread_pool&) = delete;
    thread_pool& operator=(const thread_pool&) = delete;

    int size() const { return static_cast<int>(workers_.size()) + 1; }

    void run(std::size_t count, std::size_t grain, const std::function<void(std::size_t, std::size_t)>& body)
    {
        if (!take()) {
            run_serially(count, grain, body);
            return;
        }
        hand_out(body, count, grain, 1);
        run_chunks();
        std::exception_ptr failure = wait_for_workers();
        release();
        if (failure) std::rethrow_exception(failure);
    }

    // Hands `body` to one worker and returns at once, holding the pool (parallel_for runs
    // serially meanwhile) until finish() is called; false, doing nothing, when the pool is busy
    // or has no workers.
    bool start(const std::function<void(std::size_t, std::size_t)>& body)
    {
        if (!take()) return false;
        hand_out(body, 1, 1, 0);
        return true;
    }

    // Waits for the body handed over by start() and lets the pool go.
    void finish()
    {
        {
            // Its worker may not have joined yet.
            std::unique_lock<std::mutex> lock(mutex_);
            done_.wait(lock, [this] { return next_chunk_.load() >= chunks_ && busy_workers_ == 0; });
        }
        wait_for_workers();
        release();
    }

private:
    // Takes the pool for one stage; false when another stage holds it, the caller's own
    // parallel_task included, or there are no workers. A flag, not a mutex: the thread that
    // holds it may ask again, which a mutex's try_lock does not allow.
    bool take()
    {
        bool free = false;
        return !workers_.empty() && taken_.compare_exchange_strong(free, true, std::memory_order_acquire);
    }

    void release() { taken_.store(false, std::memory_order_release); }

    // Once every chunk has been taken: closes the stage to the workers that have not joined it
    // and waits for those that have; the failure of its lowest failed chunk. A worker that wakes
    // late, as one on a busy machine does, is not waited for.
    std::exception_ptr wait_for_workers()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        open_ = false;
        done_.wait(lock, [this] { return busy_workers_ == 0; });
        body_ = nullptr;
        return failure_;
    }

    // Gives the workers `body` over `count` items in chunks of `grain` and wakes as many as
    // there are chunks beyond the `callers` that the calling thread runs.
    void hand_out(const std::function<void(std::size_t, std::size_t)>& body, std::size_t count, std::size_t grain,
                  std::size_t callers)
    {
        std::size_t wanted = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            body_ = &body;
            count_ = count;
            grain_ = grain;
            chunks_ = (count + grain - 1) / grain;
            next_chunk_.store(0);
            failed_chunk_.store(NO_FAILURE);
            failure_ = nullptr;
            open_ = true;
            ++generation_;
            wanted = std::min(workers_.size(), chunks_ > callers ? chunks_ - callers : 0);
        }
        if (wanted == workers_.size())
            wake_.notify_all();
        else
            for (std::size_t i = 0; i < wanted; ++i) wake_.notify_one();
    }

    static constexpr std::size_t NO_FAILURE = std::numeric_limits<std::size_t>::max();

    static void run_serially(std::size_t count, std::size_t grain,
                             const std::function<void(std::size_t, std::size_t)>& body)
    {
        for (std::size_t begin = 0; begin < count; begin += grain) body(begin, std::min(count, begin + grain));
    }

    void work()
    {
        std::size_t seen = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
                if (stopping_) return;
                seen = generation_;
                if (!open_) continue;
                ++busy_workers_;
            }
            run_chunks();
            std::lock_guard<std::mutex> lock(mutex_);
            if (--busy_workers_ == 0) done_.notify_one();
        }
    }

    // Chunks are handed out in increasing order, so every chunk below a failed one has
    // started by the time the failure is known and still runs to its end.
    void run_chunks()
    {
        in_chunk = true;
        for (;;) {
            const std::size_t chunk = next_chunk_.fetch_add(1);
            if (chunk >= chunks_ || chunk > failed_chunk_.load()) break;
            const std::size_t begin = chunk * grain_;
            try {
                (*body_)(begin, std::min(count_, begin + grain_));
            } catch (...) {
                std::lock_guard<std::mutex> lock(mutex_);
                if (chunk < failed_chunk_.load()) {
                    failed_chunk_.store(chunk);
                    failure_ = std::current_exception();
                }
            }
        }
        in_chunk = false;
    }

    std::vector<std::thread> workers_;
    std::atomic<bool> taken_{false};  // one stage at a time; a second caller runs serially
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    bool stopping_ = false;
    std::size_t generation_ = 0;
    bool open_ = false;  // workers may still join the stage
    std::size_t busy_workers_ = 0;  // workers that joined it and have not left
    const std::function<void(std::size_t, std::size_t)>* body_ = nullptr;
    std::size_t count_ = 0, grain_ = 1, chunks_ = 0;
    std::atomic<std::size_t> next_chunk_{0};
    std::atomic<std::size_t> failed_chunk_{NO_FAILURE};
    std::exception_ptr failure_;

public:
    static thread_local bool in_chunk;
};

thread_local bool thread_pool::in_chunk = false;

constexpr int MAX_THREADS = 256;

std::mutex pool_mutex;
thread_pool* pool = nullptr;
int configured_threads = 0;

int default_thread_count()
{
    if (const char* text = std::getenv("MARVANE_THREADS")) {
        char* end = nullptr;
        const long value = std::strtol(text, &end, 10);
        if (end != text && *end == '\0' && value > 0) return static_cast<int>(std::min<long>(value, MAX_THREADS));
    }
    return parallel_available_cores();
}

// The CPU quota of the process's cgroup (v2) and its parents, in whole cores rounded up; 0
// when none limits it.
int cgroup_quota_cores()
{
    std::ifstream membership("/proc/self/cgroup");
    std::string line, path;
    while (std::getline(membership, line))
        if (line.rfind("0::", 0) == 0) path = line.substr(3);
    if (path.empty() || path[0] != '/') return 0;
    int cores = 0;
    for (;;) {
        std::ifstream limit("/sys/fs/cgroup" + path + "/cpu.max");
        std::string text;
        if (limit && std::getline(limit, text)) {
            const int here = parallel_quota_cores(text);
            if (here > 0) cores = cores == 0 ? here : std::min(cores, here);
        }
        if (path == "/") return cores;
        const std::size_t slash = path.find_last_of('/');
        path = slash == 0 ? "/" : path.substr(0, slash);
    }
}

// A forked child has none of the parent's workers: it starts a pool of its own when needed.
void lock_before_fork() { pool_mutex.lock(); }
void unlock_in_parent() { pool_mutex.unlock(); }
void forget_pool_in_child()
{
    pool = nullptr;
    pool_mutex.unlock();
}

// The pool, started on first use; nullptr when not even its record can be had, and then
// every stage runs on the calling thread.
thread_pool* current_pool()
{
    static const int registered = pthread_atfork(lock_before_fork, unlock_in_parent, forget_pool_in_child);
    static_cast<void>(registered);
    std::lock_guard<std::mutex> lock(pool_mutex);
    if (configured_threads == 0) configured_threads = default_thread_count();
    if (!pool) pool = new (std::nothrow) thread_pool(configured_threads);
    return pool;
}

} // namespace

int parallel_quota_cores(const std::string& cpu_max)
{
    std::istringstream fields(cpu_max);
    std::string quota_text;
    long long period = 0;
    if (!(fields >> quota_text >> period) || quota_text == "max" || period <= 0) return 0;
    char* end = nullptr;
    const long long quota = std::strtoll(quota_text.c_str(), &end, 10);
    if (end == quota_text.c_str() || *end != '\0' || quota <= 0) return 0;
    return static_cast<int>(std::min<long long>((quota + period - 1) / period, MAX_THREADS));
}

int parallel_available_cores()
{
    int cores = 0;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) cores = CPU_COUNT(&allowed);
    if (cores <= 0) cores = static_cast<int>(std::thread::hardware_concurrency());
    const int quota = cgroup_quota_cores();
    if (quota > 0 && (cores <= 0 || quota < cores)) cores = quota;
    return std::clamp(cores, 1, MAX_THREADS);
}

int parallel_thread_count()
{
    const thread_pool* workers = current_pool();
    return workers ? workers->size() : 1;
}

void parallel_set_thread_count(int count)
{
    current_pool();
    std::lock_guard<std::mutex> lock(pool_mutex);
    configured_threads = std::max(count, 1);
    delete pool;
    pool = nullptr;
}

void parallel_for(std::size_t count, std::size_t grain, const std::function<void(std::size_t, std::size_t)>& body)
{
    if (count == 0) return;
    grain = std::max<std::size_t>(grain, 1);
    thread_pool* workers = current_pool();
    if (!workers || thread_pool::in_chunk || count <= grain) {
        for (std::size_t begin = 0; begin < count; begin += grain) body(begin, std::min(count, begin + grain));
        return;
    }
    workers->run(count, grain, body);
}

parallel_task::parallel_task(std::function<void()> body) : body_(std::move(body))
{
    chunk_ = [this](std::size_t, std::size_t) { body_(); };
    thread_pool* workers = thread_pool::in_chunk ? nullptr : current_pool();
    pool_ = workers && workers->start(chunk_) ? workers : nullptr;
    if (!pool_) body_();
}

parallel_task::~parallel_task()
{
    if (pool_) static_cast<thread_pool*>(pool_)->finish();
}
