#pragma once

#include <cstdint>
#include <string>

// The most memory a decoded picture may take: 768 MiB, as much as 2^28 = 268 435 456 pixels of
// 8-bit RGB. Readers check it on the header, in the bytes their output takes (3 or 4 samples of
// 1 or 2 bytes per pixel), before any allocation, so that a few bytes of header cannot demand
// gigabytes.
inline constexpr std::uint64_t MAX_PICTURE_BYTES = std::uint64_t{3} << 28;

// True when a width x height picture of `bytes_per_pixel` bytes stays within `budget` bytes
// (each side below 2^32).
inline bool picture_size_allowed(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel,
                                 std::uint64_t budget = MAX_PICTURE_BYTES)
{
    return width * height <= budget / bytes_per_pixel;
}

// The refusal of a picture over the budget: "Picture too large: W x H pixels take N bytes (at
// most M bytes)".
inline std::string picture_too_large_message(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel,
                                             std::uint64_t budget = MAX_PICTURE_BYTES)
{
    // Exact below 2^64 (a long double holds 64 bits of integer); sides near 2^32 go beyond it.
    const auto bytes = static_cast<long double>(width) * static_cast<long double>(height) * bytes_per_pixel;
    const std::string taken = bytes < 0x1p64L ? std::to_string(static_cast<unsigned long long>(bytes))
                                              : "more than " + std::to_string(UINT64_MAX);
    return "Picture too large: " + std::to_string(width) + " x " + std::to_string(height) + " pixels take " + taken +
           " bytes (at most " + std::to_string(budget) + " bytes)";
}
