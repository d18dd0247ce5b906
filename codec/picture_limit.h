#pragma once

#include <cstdint>
#include <string>

// The most pixels a reader accepts: 2^28 = 268 435 456 (768 MiB as 8-bit RGB), checked on
// the header before any allocation, so that a few bytes of header cannot demand gigabytes.
inline constexpr std::uint64_t MAX_PICTURE_PIXELS = std::uint64_t{1} << 28;

// True when a width x height picture stays within `limit` pixels (each side below 2^32).
inline bool picture_size_allowed(std::uint64_t width, std::uint64_t height,
                                 std::uint64_t limit = MAX_PICTURE_PIXELS)
{
    return width * height <= limit;
}

// The refusal of a picture over the limit: "Picture too large: W x H pixels (at most N pixels)".
inline std::string picture_too_large_message(std::uint64_t width, std::uint64_t height,
                                             std::uint64_t limit = MAX_PICTURE_PIXELS)
{
    return "Picture too large: " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels (at most " + std::to_string(limit) + " pixels)";
}
