#pragma once

#include <stdexcept>
#include <string>

// Anything a user can cause (a bad setting, an aperture that cannot be evaluated,
// a picture too large for memory) is reported as an imaging_error whose message
// is shown to the user as it stands.
struct imaging_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Memory for a picture, a plane or a table could not be obtained.
struct out_of_memory_error : imaging_error {
    using imaging_error::imaging_error;
};
