#pragma once

#include "float_picture.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Soft edges at depth discontinuities: hair, grass and thin stalks cover only part of the
// pixels along their outline, and a depth map gives such a pixel one depth or the other, so
// the layered blur would keep it sharp whole or blur it whole (stair-stepped outlines, dashed
// strands, and the subject's colour glowing in the blurred background). Within the window
// radius r of every step of the radii (neighbours EDGE_MATTING_STEP or more apart), the
// foreground's coverage alpha is estimated from the photo by a guided feather: the hard split
// into the nearer and the farther side (by the middle of the radii within 7 r) is passed twice
// through a colour guided filter, each window's coverage a least-squares linear function of the
// colour, averaged over the windows that hold a pixel. A window's fit counts only as far as the
// colours explain the split there (the part of its variance the fit accounts for), the rest
// keeping the split as it is, so a depth step where the photo shows no edge stays hard and one
// along a colour edge follows the colours, mixed colours getting fractional coverage. Each
// pixel's colour I is then split into a foreground F and a background B nearest the means of
// the purest pixels of each side within 2 r (weighted by alpha^4 and (1 - alpha)^4) with
// I = alpha F + (1 - alpha) B exactly. The layered blur puts alpha F on the nearer side's
// layers and B, wholly, on the farther side's: behind the nearer side it is covered by alpha
// anyway, which is what a lens shows of a partly covering foreground over a background.
//
// A pixel is left out where no two sides meet: where the radii within 2 r hold a third depth
// (a pixel whose neighbours all lie in the middle half between the nearest and the farthest
// radius around, as where three surfaces meet; a ramp a blurred map leaves between two sides
// is none), and where the steps are smaller than EDGE_MATTING_STEP.
//
// The band is made tile by tile on the engine's threads, only in tiles that hold a step and
// only near the steps, so its cost follows the length of the depth edges, not the picture's
// size: 0.4-0.7 s on two threads of 15 shared cores (load 7 to 10) for a 6000 x 4000 picture
// with a disk and 70 squares of other depths over a ramp (286 000 pixels in the band), whose
// layered blur took 16 to 21 s there.

// A pixel of the band: its coverage by the nearer side, the two colours (premultiplied by
// nothing, the picture's scale) and the signed radii of the two sides around it.
struct edge_matte_pixel {
    std::int32_t x = 0;
    float alpha = 0.0f;
    float fore[3] = {};
    float back[3] = {};
    float near = 0.0f;  // the nearer side's radius (the smaller signed radius)
    float far = 0.0f;
};

// The band of a width x height picture, row by row: row y's pixels are
// pixels[row_start[y]] .. pixels[row_start[y + 1] - 1], in increasing x.
struct edge_matte {
    std::int32_t width = 0, height = 0;
    std::vector<std::size_t> row_start;
    std::vector<edge_matte_pixel> pixels;
};

// The radius step, in pixels, between neighbours that makes a depth edge.
inline constexpr float EDGE_MATTING_STEP = 1.5f;
// The guided filter's window radius at strength 1, in pixels.
inline constexpr double EDGE_MATTING_REACH = 2.0;
// The strongest strength.
inline constexpr double EDGE_MATTING_MAX = 10.0;

// The band of `picture` (3 or 4 channels; its colours guide) around the steps of `coc` (width *
// height signed radii, row-major), the window radius EDGE_MATTING_REACH times `strength` (above
// 0, up to EDGE_MATTING_MAX) and at least 1. Throws out_of_memory_error.
edge_matte edge_matting(const float_picture& picture, const float* coc, double strength);

// The band's pixel at (x, y), or null.
const edge_matte_pixel* edge_matte_at(const edge_matte& matte, std::int32_t x, std::int32_t y);
