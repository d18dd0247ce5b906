#pragma once

#include "settings.h"

#include <cstdint>

// The settings that make a run on a picture whose longer side is `to_length` pixels look as
// the run with `texts` looks on one of `from_length`: the lengths in the picture's pixels
// (the radius, which also sizes the blur of every source of focus) scaled by
// to_length / from_length, everything else as it is; the swirl and the focus regions are
// measured against the whole picture or the photo already. Both lengths must be positive.
// Throws conversion_error for a radius that does not read, when it has to be scaled.
settings_texts settings_at_size(const settings_texts& texts, std::int32_t from_length, std::int32_t to_length);
