/*
 * Runs each photo in a forked child process and follows the children from a single loop in the
 * parent. Every child has a pipe of its own: work() sends short tagged lines into it, and
 * run_batch() polls the pipes, cuts the bytes back into lines and turns them into messages and
 * progress. End of file on a pipe tells the parent that the worker is done, and its exit status
 * then decides whether the photo failed. The parent starts new workers as old ones end, so the
 * number running stays within `jobs`.
 */
#include "batch.h"

#include "error_report.h"
#include "parallel.h"
#include "progress_line.h"
#include "safe_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Decoding and encoding a photo take one core and are most of its time; the blur shares out.
constexpr int CORES_PER_PHOTO = 2;
// A 16 MP photo takes about 600 MB on its road; a default never counts on less per photo.
constexpr std::uint64_t MEMORY_PER_PHOTO = std::uint64_t{1} << 30;

// A worker's reports to the batch, one line each: the kind, a space, the text.
constexpr char REPORT_PROGRESS = 'p';
constexpr char REPORT_WARNING = 'w';
constexpr char REPORT_ERROR = 'e';
constexpr char REPORT_TIMING = 't';

// The memory the kernel reckons is there for new work (MemAvailable); 0 when it does not say.
std::uint64_t available_memory()
{
    // The loop reads a name, a number and a unit at a time. "MemAvailable: 8192 kB" gives 8192 *
    // 1024 = 8388608 bytes; a file that does not open ends the loop at once, and the result is 0.
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::uint64_t kibibytes = 0;
    std::string unit;
    while (meminfo >> key >> kibibytes >> unit)
        if (key == "MemAvailable:") return kibibytes * 1024;
    return 0;
}

int cores()
{
    // The library may answer 0 when it cannot tell; callers divide this count, so it is at least
    // 1.
    const unsigned count = std::thread::hardware_concurrency();
    return count == 0 ? 1 : static_cast<int>(count);
}

// The display name of a photo in messages.
std::string label_of(const batch_photo& photo)
{
    return photo.request.input == "-" ? "standard input" : photo.request.input;
}

// Writes one report line to the batch; a line is one write, so reports never interleave.
void report(int channel, char kind, std::string text)
{
    // The newline ends a report for the reader, so a reason of several lines must be flattened to
    // arrive whole.
    std::replace(text.begin(), text.end(), '\n', ' ');
    const std::string line = std::string(1, kind) + " " + text + "\n";
    // A write may take part of the line or be interrupted, so the loop goes on from `sent`. On
    // another error the report is given up and the worker carries on.
    for (std::size_t sent = 0; sent < line.size();) {
        const ssize_t put = ::write(channel, line.data() + sent, line.size() - sent);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return;
        sent += static_cast<std::size_t>(put);
    }
}

// The worker's whole life: the photo blurred and written, or the reason it was not.
int work(const batch_photo& photo, int channel, bool timings)
{
    // No exception may leave this function: the child would unwind into the parent's loop that it
    // was forked from. The return value becomes the exit status.
    try {
        stage_clock clock;
        const auto lap = [&](const std::string& stage) {
            const std::string line = clock.lap(stage);
            if (timings) report(channel, REPORT_TIMING, line);
        };
        // Starting at -1 lets the first report through even when it is 0.
        int reported = -1;
        std::vector<std::string> warnings;
        const std::vector<std::uint8_t> file = blurred_photo(
            photo.request,
            [&](double fraction) {
                // Progress goes out in whole thousandths: 0.4567 and 0.4569 both give 456, and the
                // second is not sent.
                const int permille = static_cast<int>(fraction * 1000);
                if (permille == reported) return;
                reported = permille;
                report(channel, REPORT_PROGRESS, std::to_string(permille));
            },
            lap, warnings);
        // Sent before the write, so the warnings reach the batch even if writing then fails.
        for (const std::string& warning : warnings) report(channel, REPORT_WARNING, warning);
        write_file_atomically(photo.output, file.data(), file.size());
        lap("write");
        return 0;
    } catch (...) {
        report(channel, REPORT_ERROR, report_of(std::current_exception()).text);
        return 1;
    }
}

// A running worker as the batch sees it.
struct worker {
    pid_t pid = -1;
    int channel = -1;
    std::size_t photo = 0;
    double fraction = 0.0;
    // An error line was already shown, so a bad exit status needs no general "failed" message.
    bool said_why = false;
    std::string pending;  // a report line not yet complete
};

} // namespace

int default_jobs(std::size_t photos)
{
    // 8 cores give 4 jobs; a single core gives 1 / 2 = 0, raised to 1.
    std::size_t jobs = static_cast<std::size_t>(std::max(1, cores() / CORES_PER_PHOTO));
    // 0 means unknown and sets no bound. 3.5 GiB allows 3 photos, and less than 1 GiB still allows
    // one.
    if (const std::uint64_t memory = available_memory(); memory > 0)
        jobs = std::min<std::size_t>(jobs, static_cast<std::size_t>(std::max<std::uint64_t>(memory / MEMORY_PER_PHOTO, 1)));
    return static_cast<int>(std::min(jobs, std::max<std::size_t>(photos, 1)));
}

std::size_t run_batch(const std::vector<batch_photo>& photos, int jobs, bool timings)
{
    // The lower bound of 1 also keeps the division below from dividing by zero.
    jobs = std::max(1, std::min(jobs, static_cast<int>(photos.size())));
    // 8 cores shared by 3 jobs give 2 threads each; more jobs than cores give 1.
    const int threads = std::max(1, cores() / jobs);
    const bool threads_set = std::getenv("MARVANE_THREADS") != nullptr;
    progress_line line;
    std::vector<worker> running;
    // `next` is the first photo not yet started; `finished` counts failed photos too.
    std::size_t next = 0, finished = 0, failed = 0;
    const auto say = [&](const worker& w, const std::string& text) { line.message("marvane-cli: " + label_of(photos[w.photo]) + ": " + text); };
    // Running workers count by their fraction: 2 of 4 photos finished and one half done show 2.5 /
    // 4 = 0.625.
    const auto redraw = [&] {
        double done = static_cast<double>(finished);
        for (const worker& w : running) done += w.fraction;
        std::string note = std::to_string(finished) + " of " + std::to_string(photos.size()) + " photos";
        if (failed > 0) note += ", " + std::to_string(failed) + " failed";
        line.show(done / static_cast<double>(photos.size()), note);
    };
    // Undoes report(): "p 456" has kind 'p' and body "456", which makes the fraction 0.456.
    const auto take_line = [&](worker& w, const std::string& text) {
        if (text.size() < 2) return;
        const std::string body = text.substr(2);
        switch (text[0]) {
        case REPORT_PROGRESS: w.fraction = std::atoi(body.c_str()) / 1000.0; break;
        case REPORT_WARNING: say(w, "warning: " + body); break;
        case REPORT_TIMING: say(w, body); break;
        case REPORT_ERROR:
            w.said_why = true;
            say(w, body);
            break;
        default: break;
        }
    };

    while (next < photos.size() || !running.empty()) {
        while (static_cast<int>(running.size()) < jobs && next < photos.size()) {
            int ends[2];
            // The parent reads from ends[0], the child writes to ends[1]. The parent closes its
            // write end before the next fork; a copy left open here or in a later worker would
            // hold back the end of file that marks this worker's end.
            if (::pipe(ends) != 0) throw std::runtime_error(std::string("Cannot start a worker: ") + std::strerror(errno));
            // Unwritten stdio text would be copied into the child, which could then print it a
            // second time.
            std::fflush(nullptr);
            const pid_t pid = ::fork();
            if (pid < 0) throw std::runtime_error(std::string("Cannot start a worker: ") + std::strerror(errno));
            if (pid == 0) {
                ::close(ends[0]);
                // These read ends came along with the fork and belong to the parent's dealings
                // with other workers.
                for (const worker& other : running) ::close(other.channel);
                if (!threads_set) parallel_set_thread_count(threads);
                // The parent's atexit handlers and buffers are its own: a worker leaves at once.
                ::_exit(work(photos[next], ends[1], timings));
            }
            ::close(ends[1]);
            worker started;
            started.pid = pid;
            started.channel = ends[0];
            // Advanced after the fork, so photos[next] in the child and this index name the same
            // photo.
            started.photo = next++;
            running.push_back(std::move(started));
        }
        redraw();

        // Rebuilt each round so that waiting[i] belongs to running[i].
        std::vector<pollfd> waiting;
        for (const worker& w : running) waiting.push_back({w.channel, POLLIN, 0});
        // An interrupted poll leaves the zeros in revents, so the loop below skips all workers and
        // the next round polls again.
        if (::poll(waiting.data(), waiting.size(), -1) < 0 && errno != EINTR)
            throw std::runtime_error(std::string("Cannot wait for the workers: ") + std::strerror(errno));
        // Backwards, because erasing entry i moves just the entries already handled, and the
        // pairing with `waiting` holds for the rest.
        for (std::size_t i = running.size(); i-- > 0;) {
            // Tests for any event, not just POLLIN: a closed pipe may show as a hang-up alone.
            if (waiting[i].revents == 0) continue;
            worker& w = running[i];
            char block[4096];
            const ssize_t got = ::read(w.channel, block, sizeof block);
            if (got < 0 && errno == EINTR) continue;
            if (got > 0) {
                w.pending.append(block, static_cast<std::size_t>(got));
                // A read can end in the middle of a line. "p 45" stays pending until "6\n" arrives
                // and completes "p 456".
                for (std::size_t end; (end = w.pending.find('\n')) != std::string::npos;) {
                    take_line(w, w.pending.substr(0, end));
                    w.pending.erase(0, end + 1);
                }
                continue;
            }
            ::close(w.channel);
            // Reached at end of file or on a read error. The wait collects the child, which would
            // otherwise stay behind as a zombie.
            int status = 0;
            while (::waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
            }
            const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            if (!ok) {
                ++failed;
                if (WIFSIGNALED(status))
                    say(w, std::string("ended by signal ") + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")");
                else if (!w.said_why)
                    say(w, "failed");
            }
            // The finished photo now counts as a whole one in place of its fraction, which goes
            // with the worker.
            ++finished;
            running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    // The loop draws before it waits, so the last worker's end has not been shown yet.
    redraw();
    return failed;
}
