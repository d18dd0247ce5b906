#pragma once

#include "picture_session.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Everything of a picture_state that a refused command must leave as it was, in words, so
// that a difference shows in the test's output: the flag, both pictures (size and a hash of
// their samples), the display size, the opened file and FFT_SIZE_.
std::string describe(const picture_state& state);

// Opening a file as the programs do: `file` written to a file of its own, then opened from
// there at `fft_size`. Throws whatever opening throws.
void open_picture(picture_session& session, const std::vector<std::uint8_t>& file, const std::string& fft_size);

// Runs `open`, which is to fail, and returns the message the user would read, then
// " | as before" when the state, the proposed save name and what Revert would prepare (or
// the message it gives) are all as they were before, or else what differs.
std::string failed_open(picture_session& session, const std::function<void()>& open);

// The address space the process has mapped, in bytes.
std::int64_t address_space_in_use();

// For its lifetime, the process may map `budget` bytes beyond what it had mapped at the
// start; only the soft limit moves, so the end of the lifetime lifts it again. Threads take
// no malloc arenas of their own from then on, in the process's remaining life.
class address_space_budget {
public:
    explicit address_space_budget(std::int64_t budget);
    ~address_space_budget();
    address_space_budget(const address_space_budget&) = delete;
    address_space_budget& operator=(const address_space_budget&) = delete;
};
