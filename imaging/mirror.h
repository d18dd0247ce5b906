#pragma once

#include <cstdint>

// Column or row of an n-sample axis that position t of a mirrored border shows; period 2n.
// Positions 0 .. n - 1 are the axis itself; the last sample shows three times at each far
// turn, the first once at each near turn.
inline std::int32_t mirror(std::int64_t t, std::int64_t n)
{
    std::int64_t m = (t + n) % (2 * n);
    if (m < 0) m += 2 * n;
    std::int64_t r = m - n < 0 ? n - m : m - n;
    if (r >= n) r = n - 1;
    return static_cast<std::int32_t>(r);
}
