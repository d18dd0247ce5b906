/*
 * Draws a one-line progress bar on standard error and times stages. show keeps the latest state,
 * draw paints it over the old line, and message clears the bar, prints and repaints. Without a
 * terminal the bar is skipped but messages still go out.
 */
#include "progress_line.h"

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {

constexpr int BAR_WIDTH = 40;

} // namespace

progress_line::progress_line() : shown_(isatty(STDERR_FILENO) != 0) {}

progress_line::~progress_line()
{
    if (drawn_) std::fprintf(stderr, "\n");
}

void progress_line::show(double fraction, const std::string& note)
{
    fraction = std::clamp(fraction, 0.0, 1.0);
    const int percent = static_cast<int>(fraction * 100);
    // Redrawing only what the eye can see keeps a fast stream of reports cheap.
    if (percent == percent_ && note == note_) return;
    percent_ = percent;
    fraction_ = fraction;
    note_ = note;
    draw();
}

void progress_line::message(const std::string& line)
{
    if (drawn_) std::fprintf(stderr, "\r\033[K");
    std::fprintf(stderr, "%s\n", line.c_str());
    drawn_ = false;
    // percent_ stays -1 until the first show, so earlier messages bring up no bar.
    if (percent_ >= 0) draw();
}

void progress_line::draw()
{
    if (!shown_) return;
    // A fraction of 0.5 fills 20 of the 40 places. The clamp in show keeps `filled` at 40 or less,
    // so the unsigned subtraction below cannot wrap.
    const auto filled = static_cast<std::size_t>(fraction_ * BAR_WIDTH);
    std::fprintf(stderr, "\r[%s%s] %3d%%%s%s\033[K", std::string(filled, '#').c_str(),
                 std::string(BAR_WIDTH - filled, '.').c_str(), percent_, note_.empty() ? "" : "  ", note_.c_str());
    std::fflush(stderr);
    drawn_ = true;
}

std::string stage_clock::lap(const std::string& stage)
{
    const auto now = std::chrono::steady_clock::now();
    char line[96];
    std::snprintf(line, sizeof line, "%-42s %9.3f s", stage.c_str(), std::chrono::duration<double>(now - last_).count());
    // The next stage is timed from here, so stages follow on without a gap.
    last_ = now;
    return line;
}
