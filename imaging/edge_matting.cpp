#include "edge_matting.h"

#include "contract.h"
#include "errors.h"
#include "parallel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <new>

#define IMG_MODULE "edge_matting"

namespace {

// The side of the square tiles the band is made in, and the tiles a thread takes at a time.
constexpr std::int32_t TILE = 96;
constexpr std::size_t TILES_AT_A_TIME = 8;
// The guided filter's regularisation, on colours of 0..1: a window whose colours vary less
// than its square root keeps the hard split.
constexpr double GUIDE_EPSILON = 1e-4;
// The guided filter's passes.
constexpr int FEATHER_PASSES = 2;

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

    // Takes the sums of `plane` over `b`.
    void fill(const box& b, const std::vector<double>& plane)
    {
        over = b;
        table.assign(to_size(b.width() + 1) * to_size(b.height() + 1), 0.0);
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

// The smallest and largest of the n values from `v` (`stride` apart) within `reach` of each,
// into lo and hi (`out_stride` apart): a sliding window keeping the candidates in order.
void sliding_range(const float* v, std::size_t stride, std::int32_t n, std::int32_t reach, float* lo, float* hi,
                   std::size_t out_stride, std::vector<std::int32_t>* queue)
{
    for (const bool largest : {false, true}) {
        float* out = largest ? hi : lo;
        const auto better = [&](std::int32_t a, std::int32_t b) {
            return largest ? v[to_size(a) * stride] >= v[to_size(b) * stride] : v[to_size(a) * stride] <= v[to_size(b) * stride];
        };
        queue->resize(to_size(n));
        std::size_t head = 0, tail = 0;
        std::int32_t next = 0;
        for (std::int32_t i = 0; i < n; ++i) {
            for (; next < std::min(n, i + reach + 1); ++next) {
                while (tail > head && better(next, (*queue)[tail - 1])) --tail;
                (*queue)[tail++] = next;
            }
            while ((*queue)[head] < i - reach) ++head;
            out[to_size(i) * out_stride] = v[to_size((*queue)[head]) * stride];
        }
    }
}

// What radius_range works in.
struct range_memory {
    std::vector<float> row_lo, row_hi, line_lo, line_hi, column_lo, column_hi;
    std::vector<std::int32_t> queue;
};

// The smallest and largest radius within `reach` of every pixel of `b`.
void radius_range(const matting_input& in, const box& b, std::int32_t reach, std::vector<float>* lo, std::vector<float>* hi,
                  range_memory* m)
{
    const box rows = grown(b, reach, in.width, in.height);
    std::vector<float>&row_lo = m->row_lo, &row_hi = m->row_hi, &line_lo = m->line_lo, &line_hi = m->line_hi;
    std::vector<float>&column_lo = m->column_lo, &column_hi = m->column_hi;
    std::vector<std::int32_t>& queue = m->queue;
    row_lo.resize(to_size(b.width()) * to_size(rows.height()));
    row_hi.resize(row_lo.size());
    line_lo.resize(to_size(in.width));
    line_hi.resize(line_lo.size());
    const std::int32_t x0 = std::max(0, b.x0 - reach), x1 = std::min(in.width, b.x1 + reach);
    for (std::int32_t y = rows.y0; y < rows.y1; ++y) {
        sliding_range(in.coc + to_size(y) * to_size(in.width) + to_size(x0), 1, x1 - x0, reach, line_lo.data(), line_hi.data(), 1, &queue);
        const std::size_t at = to_size(y - rows.y0) * to_size(b.width());
        std::copy_n(line_lo.begin() + (b.x0 - x0), b.width(), row_lo.begin() + static_cast<std::ptrdiff_t>(at));
        std::copy_n(line_hi.begin() + (b.x0 - x0), b.width(), row_hi.begin() + static_cast<std::ptrdiff_t>(at));
    }
    lo->resize(b.size());
    hi->resize(b.size());
    column_lo.resize(to_size(rows.height()));
    column_hi.resize(column_lo.size());
    for (std::int32_t x = 0; x < b.width(); ++x) {
        sliding_range(row_lo.data() + x, to_size(b.width()), rows.height(), reach, column_lo.data(), column_hi.data(), 1, &queue);
        for (std::int32_t y = b.y0; y < b.y1; ++y) (*lo)[b.at(b.x0 + x, y)] = column_lo[to_size(y - rows.y0)];
        sliding_range(row_hi.data() + x, to_size(b.width()), rows.height(), reach, column_lo.data(), column_hi.data(), 1, &queue);
        for (std::int32_t y = b.y0; y < b.y1; ++y) (*hi)[b.at(b.x0 + x, y)] = column_hi[to_size(y - rows.y0)];
    }
}

// The chessboard distance of every pixel of `b` to the nearest one marked in `marks` (over
// `b`), by a forward and a backward pass, into `d`; beyond `most`, most + 1.
void distances(const box& b, const std::vector<std::uint8_t>& marks, std::int32_t most, std::vector<std::int32_t>* out)
{
    const std::int32_t w = b.width(), h = b.height(), far = most + 1;
    std::vector<std::int32_t>& d = *out;
    d.resize(b.size());
    for (std::size_t i = 0; i < d.size(); ++i) d[i] = marks[i] ? 0 : far;
    const auto relax = [&](std::int32_t x, std::int32_t y, std::int32_t dx, std::int32_t dy) {
        const std::int32_t u = x + dx, v = y + dy;
        if (u < 0 || u >= w || v < 0 || v >= h) return;
        std::int32_t& own = d[to_size(y) * to_size(w) + to_size(x)];
        own = std::min(own, std::min(far, d[to_size(v) * to_size(w) + to_size(u)] + 1));
    };
    for (std::int32_t y = 0; y < h; ++y)
        for (std::int32_t x = 0; x < w; ++x) {
            relax(x, y, -1, 0), relax(x, y, -1, -1), relax(x, y, 0, -1), relax(x, y, 1, -1);
        }
    for (std::int32_t y = h; y-- > 0;)
        for (std::int32_t x = w; x-- > 0;) {
            relax(x, y, 1, 0), relax(x, y, 1, 1), relax(x, y, 0, 1), relax(x, y, -1, 1);
        }
}

// The guided filter's statistics: colour 3, input 1, colour times input 3, colour products 6,
// input squared 1.
constexpr std::size_t STATS = 14;

// What feathered works in.
struct feather_memory {
    std::array<std::vector<double>, STATS> planes;
    std::array<area_sums, STATS> sums;
    std::array<std::vector<double>, 5> fit;
    std::array<area_sums, 5> fits;
};

// The guided filter of `input` by `colour` (both over `from`), with windows of `reach`, at the
// pixels of `to`, whose windows' windows lie in `from` (or are cut as it is, by the picture's
// edges): the mean over the windows holding a pixel of each window's least-squares fit of the
// input as a linear function of the colour, at the pixel's colour, within 0 .. 1, each fit
// weighted by how much of the input's variance it explains and the input kept for the rest. Only where
// within(x, y, extra) holds for the pixels (extra 0) and the windows (extra `reach`); 0 elsewhere.
void feathered(const box& from, const std::vector<std::array<double, 3>>& colour, const std::vector<double>& input, std::int32_t reach,
               const box& to, const std::function<bool(std::int32_t, std::int32_t, std::int32_t)>& within, feather_memory* memory,
               std::vector<double>* out)
{
    auto& planes = memory->planes;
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
        planes[13][i] = input[i] * input[i];
    }
    auto& sums = memory->sums;
    for (std::size_t k = 0; k < STATS; ++k) sums[k].fill(from, planes[k]);

    const box windows{std::max(from.x0, to.x0 - reach), std::max(from.y0, to.y0 - reach), std::min(from.x1, to.x1 + reach),
                      std::min(from.y1, to.y1 + reach)};
    auto& fit = memory->fit;
    for (auto& plane : fit) plane.assign(windows.size(), 0.0);
    for (std::int32_t y = windows.y0; y < windows.y1; ++y)
        for (std::int32_t x = windows.x0; x < windows.x1; ++x) {
            if (!within(x, y, reach)) continue;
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
            // The part of the input's variance that the colours explain: a window whose colours
            // tell nothing of the input keeps the input rather than its mean.
            const double spread = m[13] - m[3] * m[3];
            const double told = spread > 1e-9 ? std::clamp((a0 * v0 + a1 * v1 + a2 * v2) / spread, 0.0, 1.0) : 0.0;
            const std::size_t i = windows.at(x, y);
            fit[0][i] = told * a0, fit[1][i] = told * a1, fit[2][i] = told * a2;
            fit[3][i] = told * (m[3] - a0 * m[0] - a1 * m[1] - a2 * m[2]);
            fit[4][i] = told;
        }
    auto& fits = memory->fits;
    for (std::size_t k = 0; k < fit.size(); ++k) fits[k].fill(windows, fit[k]);
    out->assign(to.size(), 0.0);
    for (std::int32_t y = to.y0; y < to.y1; ++y)
        for (std::int32_t x = to.x0; x < to.x1; ++x) {
            if (!within(x, y, 0)) continue;
            const std::array<double, 3>& c = colour[from.at(x, y)];
            const double n = window_count(windows, x, y, reach);
            double a = fits[3].around(x, y, reach) / n + (1.0 - fits[4].around(x, y, reach) / n) * input[from.at(x, y)];
            for (std::size_t k = 0; k < 3; ++k) a += fits[k].around(x, y, reach) / n * c[k];
            (*out)[to.at(x, y)] = std::clamp(a, 0.0, 1.0);
        }
}

// What matte_tile works in, kept from tile to tile.
struct tile_memory {
    range_memory range;
    feather_memory feather;
    std::vector<std::uint8_t> step;
    std::vector<std::int32_t> apart;
    std::vector<float> lo, hi, lo3, hi3;
    std::vector<std::array<double, 3>> colour, kept;
    std::vector<double> alpha, next;
    std::array<std::vector<double>, 8> weighted;  // colour 3 and weight, of each side
    std::array<area_sums, 8> sides;
};

// The band's pixels of tile `t`, row by row; `starts` gets each row's first.
void matte_tile(const matting_input& in, const box& t, std::vector<edge_matte_pixel>* out, std::vector<std::size_t>* starts,
                tile_memory* memory)
{
    const std::int32_t r = in.reach, w = in.width, h = in.height;
    starts->assign(to_size(t.height()) + 1, 0);
    // The steps, and how far each pixel lies from one: the band is within r of a step.
    const std::int32_t prior = 2 * r;
    const box data = grown(t, prior + 2 * r * FEATHER_PASSES, w, h);
    // Most tiles hold no step: they are told first.
    const box near = grown(t, r + 1, w, h);
    bool any = false;
    for (std::int32_t y = near.y0; y < near.y1 && !any; ++y)
        for (std::int32_t x = near.x0; x < near.x1 && !any; ++x) any = in.steps(x, y);
    if (!any) return;
    std::vector<std::uint8_t>& step = memory->step;
    step.assign(data.size(), 0);
    for (std::int32_t y = std::max(0, data.y0 - 1); y < data.y1; ++y)
        for (std::int32_t x = std::max(0, data.x0 - 1); x < data.x1; ++x) {
            if (!in.steps(x, y)) continue;
            // A step marks both its pixels.
            if (x >= data.x0 && y >= data.y0) step[data.at(x, y)] = 1;
            if (x + 1 < data.x1 && y >= data.y0) step[data.at(x + 1, y)] = 1;
            if (y + 1 < data.y1 && x >= data.x0) step[data.at(x, y + 1)] = 1;
        }
    // The reach of what the band's pixels are made from: the mean colours within `prior` of
    // them, each pass's coverage at r more from its windows and the windows' windows.
    const std::int32_t most = prior + 2 * r * FEATHER_PASSES + r;
    const std::vector<std::int32_t>& apart = memory->apart;
    distances(data, step, most, &memory->apart);

    // The hard split, nearer (1) or farther (0) than the middle of the radii around, over the
    // pixels whose windows reach the band's: its reach covers every window they are judged by.
    std::vector<float>&lo = memory->lo, &hi = memory->hi;
    radius_range(in, data, most + 1, &lo, &hi, &memory->range);
    std::vector<float>&lo3 = memory->lo3, &hi3 = memory->hi3;
    radius_range(in, data, 1, &lo3, &hi3, &memory->range);
    std::vector<std::array<double, 3>>& colour = memory->colour;
    std::vector<double>& alpha = memory->alpha;
    colour.resize(data.size());
    alpha.resize(data.size());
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
        const std::int32_t needed = prior + r + 2 * r * (FEATHER_PASSES - 1 - pass);
        const box to = grown(t, needed - r, w, h);
        feathered(
            from, colour, alpha, r, to,
            [&](std::int32_t x, std::int32_t y, std::int32_t extra) { return apart[data.at(x, y)] <= needed + extra; },
            &memory->feather, &memory->next);
        std::vector<std::array<double, 3>>& kept = memory->kept;
        kept.resize(to.size());
        for (std::int32_t y = to.y0; y < to.y1; ++y)
            for (std::int32_t x = to.x0; x < to.x1; ++x) kept[to.at(x, y)] = colour[from.at(x, y)];
        std::swap(colour, kept);
        std::swap(alpha, memory->next);
        from = to;
    }
    const box& covered = from;
    auto& weighted = memory->weighted;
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
    auto& sides = memory->sides;
    for (std::size_t k = 0; k < weighted.size(); ++k) sides[k].fill(covered, weighted[k]);

    for (std::int32_t y = t.y0; y < t.y1; ++y) {
        (*starts)[to_size(y - t.y0)] = out->size();
        for (std::int32_t x = t.x0; x < t.x1; ++x) {
            if (apart[data.at(x, y)] > r) continue;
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
            // A ramp between the sides, as a blurred map leaves them, is no third depth: one
            // is a pixel whose every neighbour lies in the middle too.
            bool third = false;
            for (std::int32_t v = std::max(0, y - prior); v <= std::min(h - 1, y + prior) && !third; ++v)
                for (std::int32_t u = std::max(0, x - prior); u <= std::min(w - 1, x + prior); ++u) {
                    const std::size_t q = data.at(u, v);
                    third = third || (lo3[q] - m.near >= quarter && m.far - hi3[q] >= quarter);
                }
            if (third) continue;
            const double a = alpha[covered.at(x, y)];
            m.alpha = static_cast<float>(a);
            const std::array<double, 3>& c = colour[covered.at(x, y)];
            const double fore_weight = sides[3].around(x, y, prior), back_weight = sides[7].around(x, y, prior);
            // F and B nearest their sides' means that give the colour back: I = a F + (1 - a) B.
            const double spread = a * a + (1 - a) * (1 - a);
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
        parallel_for(tiles.size(), TILES_AT_A_TIME, [&](std::size_t begin, std::size_t end) {
            tile_memory memory;
            for (std::size_t k = begin; k < end; ++k) {
                const std::int32_t tx = static_cast<std::int32_t>(k % to_size(across)) * TILE;
                const std::int32_t ty = static_cast<std::int32_t>(k / to_size(across)) * TILE;
                const box t{tx, ty, std::min(in.width, tx + TILE), std::min(in.height, ty + TILE)};
                matte_tile(in, t, &tiles[k].pixels, &tiles[k].starts, &memory);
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
