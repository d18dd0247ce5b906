#pragma once

#include "photo.h"

#include <cstddef>
#include <cstdint>

// Makes the `size` bytes at `data` the photo's ICC profile when they are a profile for RGB
// samples, which the decoded pixels always are. Otherwise the profile stays empty and a warning
// says why it was dropped: "The embedded colour profile is damaged and was dropped." for bytes
// too short or without the profile signature (an empty block included), or "The embedded
// colour profile is for GRAY samples, not RGB, and was dropped." with its colour space.
void keep_rgb_profile(photo* opened, const std::uint8_t* data, std::size_t size);
