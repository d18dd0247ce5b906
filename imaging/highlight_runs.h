#pragma once
// Boosting and clarifying over three colour planes, shared by the integer and the
// floating-point pictures: only how a sample type scales and adds differs.

#include <array>
#include <cstddef>
#include <cstdint>

namespace highlight_runs {

template <class Sample> bool bright(const std::array<Sample*, 3>& plane, std::size_t i, Sample threshold)
{
    return plane[0][i] >= threshold || plane[1][i] >= threshold || plane[2][i] >= threshold;
}

// Scales every sample of the bright pixels with `scaled(sample)`.
template <class Sample, class Scale>
void boost(const std::array<Sample*, 3>& plane, std::size_t count, Sample threshold, Scale&& scaled)
{
    for (std::size_t i = 0; i < count; ++i) {
        if (!bright(plane, i, threshold)) continue;
        for (Sample* p : plane) p[i] = scaled(p[i]);
    }
}

// One step through the centre c between a and b; true when a rule applied. The end pixel c
// of a bright run hands its excess over the dark neighbour to the bright one,
// `keep + c - dark` as `handed(keep, c, dark)` computes it, then copies the dark one. A rule
// turns the bright c into a copy of a dark pixel and never makes a pixel bright, so the
// passes end.
template <class Sample, class Hand>
bool step(const std::array<Sample*, 3>& plane, std::size_t a, std::size_t c, std::size_t b, Sample threshold, Hand& handed)
{
    if (!bright(plane, c, threshold)) return false;
    const bool a_bright = bright(plane, a, threshold);
    const bool b_bright = bright(plane, b, threshold);
    if (a_bright == b_bright) return false;
    const std::size_t keep = a_bright ? a : b;
    const std::size_t dark = a_bright ? b : a;
    for (Sample* p : plane) {
        p[keep] = handed(p[keep], p[c], p[dark]);
        p[c] = p[dark];
    }
    return true;
}

// Centres 1, 3, 5, ... first, then 2, 4, 6, ..., all below `end`.
template <class Visit> void odd_then_even(std::int32_t end, Visit&& visit)
{
    for (std::int32_t first = 1; first <= 2; ++first)
        for (std::int32_t i = first; i < end; i += 2) visit(i);
}

// Passes over the inner pixels until one changes nothing or `iterations` have run; returns
// the passes run. Every visit sees the changes of those before it, so a pass runs in this
// one order.
template <class Sample, class Hand>
int clarify(const std::array<Sample*, 3>& plane, std::int32_t width, std::int32_t height, Sample threshold,
            std::int32_t iterations, Hand&& handed)
{
    const auto w = static_cast<std::size_t>(width);
    int passes = 0;
    bool changed = false;
    do {
        ++passes;
        changed = false;
        odd_then_even(height - 1, [&](std::int32_t y) {
            odd_then_even(width - 1, [&](std::int32_t x) {
                const std::size_t c = static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x);
                if (step(plane, c - 1, c, c + 1, threshold, handed)) changed = true;
                if (step(plane, c - w, c, c + w, threshold, handed)) changed = true;
            });
        });
    } while (passes < iterations && changed);
    return passes;
}

} // namespace highlight_runs
