#pragma once

#include "picture.h"

#include <cstdint>
#include <string>
#include <vector>

// Everything of a picture_state that a refused command must leave as it was, in words, so
// that a difference shows in the test's output: the flag, both pictures (size and a hash of
// their samples), the display size and FFT_SIZE_.
std::string describe(const picture_state& state);

// Opening a file as the programs do it: decode, replace the source picture, prepare it at
// `fft_size`, mark the picture loaded. Throws whatever a step throws.
void open_picture(picture_state& state, const std::vector<std::uint8_t>& file, const std::string& fft_size);
