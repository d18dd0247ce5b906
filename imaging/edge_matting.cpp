#include "edge_matting.h"

#include "contract.h"
#include "errors.h"
#include "parallel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <new>

#define IMG_MODULE "edge_matting"

namespace {

// The side of the square tiles the band is made in.
constexpr std::int32_t TILE = 96;
// The guided filter's regularisation, on colours of 0..1: a window whose colours vary less
// than its square root keeps the hard split.
constexpr double GUIDE_EPSILON = 1e-4;
// The guided filter's passes.
constexpr int FEATHER_PASSES = 2;
// How strongly F and B keep to their sides' means, against reproducing the pixel's colour.
constexpr double PRIOR_WEIGHT = 1e-2;

std::size_t to_size(std::int64_t value)
{
    return static_cast<std::size_t>(value);
}

// A rectangle, half-open.
struct box {
    std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;

    std::int32_t width() const { return x1 - x0; }
    std::int32_t height() const { return y1 - y0; }
    std::size_t size() const { return to_size(width()) * to_size(height()); }
    std::size_t at(std::int32_t x, std::int32_t y) const { return to_size(y - y0) * to_size(width()) + to_size(x - x0); }
};

box grown(const box& b, std::int32_t by, std::int32_t width, std::int32_t height)
{
    return {std::max(0, b.x0 - by), std::max(0, b.y0 - by), std::min(width, b.x1 + by), std::min(height, b.y1 + by)};
}

// Sums over rectangles of a plane over a box, from its summed-area table.
struct area_sums {
    box over;
    std::vector<double> table;  // (width + 1) x (height + 1)

    area_sums(const box& b, const std::vector<double>& plane) : over(b), table(to_size(b.width() + 1) * to_size(b.height() + 1), 0.0)
    {
        const std::size_t w = to_size(b.width()) + 1;
        for (std::int32_t y = 0; y < b.height(); ++y) {
            double row = 0.0;
            for (std::int32_t x = 0; x < b.width(); ++x) {
                row += plane[to_size(y) * to_size(b.width()) + to_size(x)];
                table[to_size(y + 1) * w + to_size(x + 1)] = table[to_size(y) * w + to_size(x + 1)] + row;
            }
        }
    }

    // The sum over the window of `reach` around (x, y), cut to the box.
    double around(std::int32_t x, std::int32_t y, std::int32_t reach) const
    {
        const std::size_t w = to_size(over.width()) + 1;
        const std::size_t u0 = to_size(std::max(x - reach, over.x0) - over.x0), u1 = to_size(std::min(x + reach + 1, over.x1) - over.x0);
        const std::size_t v0 = to_size(std::max(y - reach, over.y0) - over.y0), v1 = to_size(std::min(y + reach + 1, over.y1) - over.y0);
        return table[v1 * w + u1] - table[v0 * w + u1] - table[v1 * w + u0] + table[v0 * w + u0];
    }
};

// The pixels of the window of `reach` around (x, y), cut to the box.
double window_count(const box& b, std::int32_t x, std::int32_t y, std::int32_t reach)
{
    return static_cast<double>(std::min(x + reach + 1, b.x1) - std::max(x - reach, b.x0)) *
           static_cast<double>(std::min(y + reach + 1, b.y1) - std::max(y - reach, b.y0));
}

// What the picture gives the band.
struct matting_input {
    std::int32_t width = 0, height = 0;
    const float* colour[3] = {};
    const float* coc = nullptr;
    std::int32_t reach = 1;

    float radius(std::int32_t x, std::int32_t y) const { return coc[to_size(y) * to_size(width) + to_size(x)]; }
    // Whether the radius steps by EDGE_MATTING_STEP or more from (x, y) to its right or lower neighbour.
    bool steps(std::int32_t x, std::int32_t y) const
    {
        const float c = radius(x, y);
        return (x + 1 < width && std::fabs(radius(x + 1, y) - c) >= EDGE_MATTING_STEP) ||
               (y + 1 < height && std::fabs(radius(x, y + 1) - c) >= EDGE_MATTING_STEP);
    }
};

// The smallest and largest radius within `reach` of every pixel of `b`.
void radius_range(const matting_input& in, const box& b, std::int32_t reach, std::vector<float>* lo, std::vector<float>* hi)
{
    const box rows = grown(b, reach, in.width, in.height);
    std::vector<float> row_lo(to_size(b.width()) * to_size(rows.height())), row_hi(row_lo.size());
    for (std::int32_t y = rows.y0; y < rows.y1; ++y)
        for (std::int32_t x = b.x0; x < b.x1; ++x) {
            float l = in.radius(x, y), h = l;
            for (std::int32_t u = std::max(0, x - reach); u <= std::min(in.width - 1, x + reach); ++u) {
                l = std::min(l, in.radius(u, y));
                h = std::max(h, in.radius(u, y));
            }
            const std::size_t i = to_size(y - rows.y0) * to_size(b.width()) + to_size(x - b.x0);
            row_lo[i] = l;
            row_hi[i] = h;
        }
    lo->assign(b.size(), 0.0f);
    hi->assign(b.size(), 0.0f);
    for (std::int32_t y = b.y0; y < b.y1; ++y)
        for (std::int32_t x = b.x0; x < b.x1; ++x) {
            float l = in.radius(x, y), h = l;
            for (std::int32_t v = std::max(rows.y0, y - reach); v < std::min(rows.y1, y + reach + 1); ++v) {
                const std::size_t i = to_size(v - rows.y0) * to_size(b.width()) + to_size(x - b.x0);
                l = std::min(l, row_lo[i]);
                h = std::max(h, row_hi[i]);
            }
            (*lo)[b.at(x, y)] = l;
            (*hi)[b.at(x, y)] = h;
        }
}

// The guided filter of `input` by `colour` (both over `from`), with windows of `reach`, at the
// pixels of `to`, whose windows' windows lie in `from` (or are cut as it is, by the picture's
// edges): the mean over the windows holding a pixel of each window's least-squares fit of the
// input as a linear function of the colour, at the pixel's colour, within 0 .. 1.
std::vector<double> feathered(const box& from, const std::vector<std::array<double, 3>>& colour, const std::vector<double>& input,
                              std::int32_t reach, const box& to)
{
    constexpr int STATS = 13;  // colour 3, input 1, colour times input 3, colour products 6
    std::array<std::vector<double>, STATS> planes;
    for (auto& plane : planes) plane.resize(from.size());
    for (std::size_t i = 0; i < from.size(); ++i) {
        const std::array<double, 3>& c = colour[i];
        for (std::size_t k = 0; k < 3; ++k) {
            planes[k][i] = c[k];
            planes[4 + k][i] = c[k] * input[i];
        }
        planes[3][i] = input[i];
        planes[7][i] = c[0] * c[0], planes[8][i] = c[0] * c[1], planes[9][i] = c[0] * c[2];
        planes[10][i] = c[1] * c[1], planes[11][i] = c[1] * c[2], planes[12][i] = c[2] * c[2];
    }
    std::vector<area_sums> sums;
    for (const auto& plane : planes) sums.emplace_back(from, plane);

    const box windows{std::max(from.x0, to.x0 - reach), std::max(from.y0, to.y0 - reach), std::min(from.x1, to.x1 + reach),
                      std::min(from.y1, to.y1 + reach)};
    std::array<std::vector<double>, 4> fit;
    for (auto& plane : fit) plane.resize(windows.size());
    for (std::int32_t y = windows.y0; y < windows.y1; ++y)
        for (std::int32_t x = windows.x0; x < windows.x1; ++x) {
            const double n = window_count(from, x, y, reach);
            std::array<double, STATS> m;
            for (std::size_t k = 0; k < STATS; ++k) m[k] = sums[k].around(x, y, reach) / n;
            // The colours' covariance, regularised, and their covariance with the input.
            const double s00 = m[7] - m[0] * m[0] + GUIDE_EPSILON, s01 = m[8] - m[0] * m[1], s02 = m[9] - m[0] * m[2];
            const double s11 = m[10] - m[1] * m[1] + GUIDE_EPSILON, s12 = m[11] - m[1] * m[2];
            const double s22 = m[12] - m[2] * m[2] + GUIDE_EPSILON;
            const double v0 = m[4] - m[0] * m[3], v1 = m[5] - m[1] * m[3], v2 = m[6] - m[2] * m[3];
            const double c00 = s11 * s22 - s12 * s12, c01 = s02 * s12 - s01 * s22, c02 = s01 * s12 - s02 * s11;
            const double c11 = s00 * s22 - s02 * s02, c12 = s01 * s02 - s00 * s12, c22 = s00 * s11 - s01 * s01;
            const double det = s00 * c00 + s01 * c01 + s02 * c02;
            const double a0 = (c00 * v0 + c01 * v1 + c02 * v2) / det;
            const double a1 = (c01 * v0 + c11 * v1 + c12 * v2) / det;
            const double a2 = (c02 * v0 + c12 * v1 + c22 * v2) / det;
            const std::size_t i = windows.at(x, y);
            fit[0][i] = a0, fit[1][i] = a1, fit[2][i] = a2;
            fit[3][i] = m[3] - a0 * m[0] - a1 * m[1] - a2 * m[2];
        }
    std::vector<area_sums> fits;
    for (const auto& plane : fit) fits.emplace_back(windows, plane);
    std::vector<double> out(to.size());
    for (std::int32_t y = to.y0; y < to.y1; ++y)
        for (std::int32_t x = to.x0; x < to.x1; ++x) {
            const std::array<double, 3>& c = colour[from.at(x, y)];
            const double n = window_count(windows, x, y, reach);
            double a = fits[3].around(x, y, reach) / n;
            for (std::size_t k = 0; k < 3; ++k) a += fits[k].around(x, y, reach) / n * c[k];
            out[to.at(x, y)] = std::clamp(a, 0.0, 1.0);
        }
    return out;
}

// The band's pixels of tile `t`, row by row; `starts` gets each row's first.
void matte_tile(const matting_input& in, const box& t, std::vector<edge_matte_pixel>* out, std::vector<std::size_t>* starts)
{
    const std::int32_t r = in.reach, w = in.width, h = in.height;
    starts->assign(to_size(t.height()) + 1, 0);
    // Band: within r of a step.
    const box near_steps = grown(t, r, w, h);
    std::vector<std::uint8_t> step(near_steps.size());
    bool any = false;
    for (std::int32_t y = near_steps.y0; y < near_steps.y1; ++y)
        for (std::int32_t x = near_steps.x0; x < near_steps.x1; ++x) {
            const bool s = in.steps(x, y) || (x > 0 && in.steps(x - 1, y)) || (y > 0 && in.steps(x, y - 1));
            step[near_steps.at(x, y)] = s;
            any = any || s;
        }
    if (!any) return;
    const auto in_band = [&](std::int32_t x, std::int32_t y) {
        for (std::int32_t v = std::max(near_steps.y0, y - r); v < std::min(near_steps.y1, y + r + 1); ++v)
            for (std::int32_t u = std::max(near_steps.x0, x - r); u < std::min(near_steps.x1, x + r + 1); ++u)
                if (step[near_steps.at(u, v)]) return true;
        return false;
    };

    // The hard split, nearer (1) or farther (0) than the middle of the radii around, over the
    // pixels whose windows reach the band's: its reach covers every window they are judged by.
    const std::int32_t prior = 2 * r;
    const box data = grown(t, prior + 2 * r * FEATHER_PASSES, w, h);
    std::vector<float> lo, hi;
    radius_range(in, data, prior + 2 * r * FEATHER_PASSES + r + 1, &lo, &hi);
    std::vector<std::array<double, 3>> colour(data.size());
    std::vector<double> alpha(data.size());
    for (std::int32_t y = data.y0; y < data.y1; ++y)
        for (std::int32_t x = data.x0; x < data.x1; ++x) {
            const std::size_t i = data.at(x, y), p = to_size(y) * to_size(w) + to_size(x);
            alpha[i] = in.coc[p] < 0.5f * (lo[i] + hi[i]) ? 1.0 : 0.0;
            for (std::size_t k = 0; k < 3; ++k) colour[i][k] = in.colour[k][p] / 255.0;
        }
    // Each pass feathers the last one's coverage again: the split, binary, is not a linear
    // function of the colours at mixed pixels, and a feather of a feather comes nearer one.
    box from = data;
    for (int pass = 0; pass < FEATHER_PASSES; ++pass) {
        const box to = grown(t, prior + 2 * r * (FEATHER_PASSES - 1 - pass), w, h);
        alpha = feathered(from, colour, alpha, r, to);
        std::vector<std::array<double, 3>> kept(to.size());
        for (std::int32_t y = to.y0; y < to.y1; ++y)
            for (std::int32_t x = to.x0; x < to.x1; ++x) kept[to.at(x, y)] = colour[from.at(x, y)];
        colour = std::move(kept);
        from = to;
    }
    const box& covered = from;
    std::array<std::vector<double>, 8> weighted;  // colour 3 and weight, of each side
    for (auto& plane : weighted) plane.resize(covered.size());
    for (std::int32_t y = covered.y0; y < covered.y1; ++y)
        for (std::int32_t x = covered.x0; x < covered.x1; ++x) {
            const std::size_t i = covered.at(x, y);
            const std::array<double, 3>& c = colour[i];
            const double a = alpha[i];
            // The purest pixels of each side weigh most in its mean colour.
            const double fore = a * a * a * a, back = (1 - a) * (1 - a) * (1 - a) * (1 - a);
            for (std::size_t k = 0; k < 3; ++k) {
                weighted[k][i] = fore * c[k];
                weighted[4 + k][i] = back * c[k];
            }
            weighted[3][i] = fore;
            weighted[7][i] = back;
        }
    std::vector<area_sums> sides;
    for (const auto& plane : weighted) sides.emplace_back(covered, plane);

    for (std::int32_t y = t.y0; y < t.y1; ++y) {
        (*starts)[to_size(y - t.y0)] = out->size();
        for (std::int32_t x = t.x0; x < t.x1; ++x) {
            if (!in_band(x, y)) continue;
            edge_matte_pixel m;
            m.x = x;
            // The two sides' radii: the extremes around, on either side of the split's middle.
            // Where a third depth lies between them (in the middle half of their range), the
            // pixel is left as the map has it: it is no edge between two sides.
            const std::size_t d = data.at(x, y);
            const float middle = 0.5f * (lo[d] + hi[d]);
            m.near = m.far = in.radius(x, y);
            for (std::int32_t v = std::max(0, y - prior); v <= std::min(h - 1, y + prior); ++v)
                for (std::int32_t u = std::max(0, x - prior); u <= std::min(w - 1, x + prior); ++u) {
                    m.near = std::min(m.near, in.radius(u, v));
                    m.far = std::max(m.far, in.radius(u, v));
                }
            if (!(m.near < middle && m.far >= middle) || m.far - m.near < EDGE_MATTING_STEP) continue;
            const float quarter = 0.25f * (m.far - m.near);
            bool third = false;
            for (std::int32_t v = std::max(0, y - prior); v <= std::min(h - 1, y + prior) && !third; ++v)
                for (std::int32_t u = std::max(0, x - prior); u <= std::min(w - 1, x + prior); ++u) {
                    const float c = in.radius(u, v);
                    third = third || (c - m.near >= quarter && m.far - c >= quarter);
                }
            if (third) continue;
            const double a = alpha[covered.at(x, y)];
            m.alpha = static_cast<float>(a);
            const std::array<double, 3>& c = colour[covered.at(x, y)];
            const double fore_weight = sides[3].around(x, y, prior), back_weight = sides[7].around(x, y, prior);
            // F and B as near their sides' means as reproduces the colour: I = a F + (1 - a) B.
            const double spread = a * a + (1 - a) * (1 - a) + PRIOR_WEIGHT;
            for (std::size_t k = 0; k < 3; ++k) {
                const double f = fore_weight > 0.0 ? sides[k].around(x, y, prior) / fore_weight : c[k];
                const double b = back_weight > 0.0 ? sides[4 + k].around(x, y, prior) / back_weight : c[k];
                const double rest = c[k] - a * f - (1 - a) * b;
                m.fore[k] = static_cast<float>(std::max(0.0, 255.0 * (f + a * rest / spread)));
                m.back[k] = static_cast<float>(std::max(0.0, 255.0 * (b + (1 - a) * rest / spread)));
            }
            out->push_back(m);
        }
    }
    (*starts)[to_size(t.height())] = out->size();
}

} // namespace

edge_matte edge_matting(const float_picture& picture, const float* coc, double strength)
{
    IMG_REQUIRE(picture.magic == FLOAT_PICTURE_MAGIC && coc);
    IMG_REQUIRE(strength > 0.0 && strength <= EDGE_MATTING_MAX);
    matting_input in;
    in.width = picture.width;
    in.height = picture.height;
    for (int c = 0; c < 3; ++c) in.colour[c] = float_picture_channel(&picture, c);
    in.coc = coc;
    in.reach = std::max(1, static_cast<std::int32_t>(std::lround(EDGE_MATTING_REACH * strength)));
    const std::int32_t across = (in.width + TILE - 1) / TILE, down = (in.height + TILE - 1) / TILE;
    struct tile_result {
        std::vector<edge_matte_pixel> pixels;
        std::vector<std::size_t> starts;
    };
    edge_matte matte;
    matte.width = in.width;
    matte.height = in.height;
    try {
        std::vector<tile_result> tiles(to_size(across) * to_size(down));
        parallel_for(tiles.size(), 1, [&](std::size_t begin, std::size_t end) {
            for (std::size_t k = begin; k < end; ++k) {
                const std::int32_t tx = static_cast<std::int32_t>(k % to_size(across)) * TILE;
                const std::int32_t ty = static_cast<std::int32_t>(k / to_size(across)) * TILE;
                const box t{tx, ty, std::min(in.width, tx + TILE), std::min(in.height, ty + TILE)};
                matte_tile(in, t, &tiles[k].pixels, &tiles[k].starts);
            }
        });
        std::size_t total = 0;
        for (const tile_result& tile : tiles) total += tile.pixels.size();
        matte.pixels.reserve(total);
        matte.row_start.reserve(to_size(in.height) + 1);
        for (std::int32_t y = 0; y < in.height; ++y) {
            matte.row_start.push_back(matte.pixels.size());
            for (std::int32_t tx = 0; tx < across; ++tx) {
                const tile_result& tile = tiles[to_size(y / TILE) * to_size(across) + to_size(tx)];
                if (tile.pixels.empty()) continue;
                const std::size_t row = to_size(y % TILE);
                matte.pixels.insert(matte.pixels.end(), tile.pixels.begin() + static_cast<std::ptrdiff_t>(tile.starts[row]),
                                    tile.pixels.begin() + static_cast<std::ptrdiff_t>(tile.starts[row + 1]));
            }
        }
        matte.row_start.push_back(matte.pixels.size());
    } catch (const std::bad_alloc&) {
        throw out_of_memory_error("the soft edges of the depth map");
    }
    return matte;
}

const edge_matte_pixel* edge_matte_at(const edge_matte& matte, std::int32_t x, std::int32_t y)
{
    IMG_REQUIRE(y >= 0 && y < matte.height && matte.row_start.size() == to_size(matte.height) + 1);
    const auto first = matte.pixels.begin() + static_cast<std::ptrdiff_t>(matte.row_start[to_size(y)]);
    const auto last = matte.pixels.begin() + static_cast<std::ptrdiff_t>(matte.row_start[to_size(y) + 1]);
    const auto at = std::lower_bound(first, last, x, [](const edge_matte_pixel& p, std::int32_t v) { return p.x < v; });
    return at != last && at->x == x ? &*at : nullptr;
}
