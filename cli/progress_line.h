#pragma once

#include <chrono>
#include <string>

// A progress line on standard error, drawn only when it is a terminal; messages go above it.
class progress_line {
public:
    progress_line();
    ~progress_line();
    progress_line(const progress_line&) = delete;
    progress_line& operator=(const progress_line&) = delete;

    // Draws the line at `fraction` (0..1) of the work with `note` after it ("3 of 8 photos").
    void show(double fraction, const std::string& note = "");

    // Prints `line` on standard error (a newline added), the progress line drawn again below it.
    void message(const std::string& line);

private:
    void draw();

    bool shown_;
    bool drawn_ = false;
    int percent_ = -1;
    double fraction_ = 0.0;
    std::string note_;
};

// The wall time of each stage since the one before, for --timings.
class stage_clock {
public:
    // The line for `stage`, which has just ended: its name and seconds.
    std::string lap(const std::string& stage);

private:
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};
