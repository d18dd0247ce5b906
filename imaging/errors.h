#pragma once

#include <stdexcept>
#include <string>

// Everything a user can cause is reported as a user_error whose message is shown as it
// stands; the kind of error decides only how it is shown. A broken contract between
// modules is no exception at all (contract.h).
struct user_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A settings text that does not convert.
struct conversion_error : user_error {
    using user_error::user_error;
};

// A file that cannot be opened, created or read: Cannot VERB file "PATH". REASON
struct file_error : user_error {
    file_error(const char* verb, const std::string& path, const std::string& reason)
        : user_error(std::string("Cannot ") + verb + " file \"" + path + "\". " + reason)
    {
    }
};

// Bytes that are not a picture Marvane reads, or a picture a format cannot hold.
struct picture_format_error : user_error {
    using user_error::user_error;
};

// Memory that cannot be obtained: "Not enough memory for WHAT." is the one wording.
struct out_of_memory_error : user_error {
    explicit out_of_memory_error(const std::string& what) : user_error("Not enough memory for " + what + ".") {}
};

// A settings file, or a value in it, that cannot be used.
struct settings_error : user_error {
    using user_error::user_error;
};

// The engine refuses what it is asked: an aperture that cannot be evaluated or normalised,
// a swirl profile that cannot be inverted, a working picture of the wrong size.
struct imaging_error : user_error {
    using user_error::user_error;
};

// A command that needs an opened picture, before one is opened: the program's own message,
// shown in a plain box rather than as an error.
struct no_picture_error : user_error {
    no_picture_error() : user_error("Must load image file first.") {}
};
