#include "layered_blur.h"

#include "contract.h"
#include "errors.h"
#include "parallel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#define IMG_MODULE "layered_blur"

namespace {

// Rows a thread takes at a time in the passes over pixels and cells.
constexpr std::size_t ROW_GRAIN = 8;
// Columns a thread takes at a time down a mask.
constexpr std::int32_t COLUMN_BLOCK = 256;

std::size_t to_size(std::int64_t value)
{
    return static_cast<std::size_t>(value);
}

std::size_t area_of(std::int32_t width, std::int32_t height)
{
    return to_size(width) * to_size(height);
}

template <class T> plane_buffer<T> plane_of(std::size_t count, const char* what)
{
    plane_buffer<T> plane = plane_calloc<T>(std::max<std::size_t>(count, 1));
    if (!plane) throw out_of_memory_error(what);
    return plane;
}

// A rectangle of samples, half-open: x0 <= x < x1, y0 <= y < y1.
struct rect {
    std::int32_t x0 = std::numeric_limits<std::int32_t>::max(), y0 = std::numeric_limits<std::int32_t>::max();
    std::int32_t x1 = std::numeric_limits<std::int32_t>::min(), y1 = std::numeric_limits<std::int32_t>::min();

    bool empty() const { return x0 >= x1 || y0 >= y1; }
    std::int32_t width() const { return x1 - x0; }
    std::int32_t height() const { return y1 - y0; }
    std::size_t size() const { return area_of(width(), height()); }
    void include(std::int32_t x, std::int32_t y)
    {
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x + 1);
        y1 = std::max(y1, y + 1);
    }
    void include(const rect& r)
    {
        if (r.empty()) return;
        include(r.x0, r.y0);
        include(r.x1 - 1, r.y1 - 1);
    }
};

// The cells of scale x scale pixels that hold a pixel of `r`.
rect cells_of(const rect& r, std::int32_t scale)
{
    if (r.empty()) return {};
    rect c;
    c.x0 = r.x0 / scale;
    c.y0 = r.y0 / scale;
    c.x1 = (r.x1 - 1) / scale + 1;
    c.y1 = (r.y1 - 1) / scale + 1;
    return c;
}

// `r` grown by `by` on every side and cut to width x height.
rect grown(const rect& r, std::int32_t by, std::int32_t width, std::int32_t height)
{
    rect g;
    g.x0 = std::max(0, r.x0 - by);
    g.y0 = std::max(0, r.y0 - by);
    g.x1 = std::min(width, r.x1 + by);
    g.y1 = std::min(height, r.y1 + by);
    return g;
}

// Magnitudes 0, 1, 2, ... each max(1, step * m) beyond the one before, up to the first that
// reaches `limit`; signed both ways and kept from the smallest radius reaching `hi` down to the
// largest reaching `lo`.
std::vector<float> ladder(float lo, float hi, double step)
{
    const double limit = std::max(std::fabs(static_cast<double>(lo)), std::fabs(static_cast<double>(hi)));
    std::vector<double> magnitudes{0.0};
    while (magnitudes.back() < limit) magnitudes.push_back(magnitudes.back() + std::max(1.0, step * magnitudes.back()));
    std::vector<float> radii;
    for (auto m = magnitudes.rbegin(); m != magnitudes.rend(); ++m) radii.push_back(static_cast<float>(*m));
    for (std::size_t i = 1; i < magnitudes.size(); ++i) radii.push_back(-static_cast<float>(magnitudes[i]));
    std::size_t first = 0, last = radii.size() - 1;
    while (first + 1 < radii.size() && radii[first + 1] >= hi) ++first;
    while (last > 0 && radii[last - 1] <= lo) --last;
    return {radii.begin() + static_cast<std::ptrdiff_t>(first), radii.begin() + static_cast<std::ptrdiff_t>(last) + 1};
}

// Every layer radius that the map's radii fall on or between, farthest first: the map's own
// distinct radii when there are few, else the ladder over their range.
std::vector<float> layer_radii(const float* coc, std::size_t count, const layer_rule& rule)
{
    IMG_REQUIRE(coc && count > 0);
    IMG_REQUIRE(rule.step > 0.0 && rule.full_resolution_radius >= 1.0 && rule.exact_radii >= 0);
    float lo = std::numeric_limits<float>::infinity(), hi = -lo;
    std::vector<float> distinct;
    bool few = rule.exact_radii > 0;
    float last = std::numeric_limits<float>::quiet_NaN();
    for (std::size_t i = 0; i < count; ++i) {
        const float c = coc[i];
        if (!(std::fabs(c) <= LAYERED_MAX_RADIUS))
            throw imaging_error("A blur radius of the depth map is not a number of pixels from -" +
                                std::to_string(static_cast<int>(LAYERED_MAX_RADIUS)) + " to " +
                                std::to_string(static_cast<int>(LAYERED_MAX_RADIUS)) + ".");
        lo = std::min(lo, c);
        hi = std::max(hi, c);
        if (!few || c == last) continue;
        last = c;
        const auto at = std::lower_bound(distinct.begin(), distinct.end(), c);
        if (at != distinct.end() && *at == c) continue;
        if (distinct.size() == static_cast<std::size_t>(rule.exact_radii))
            few = false;
        else
            distinct.insert(at, c);
    }
    if (few) return {distinct.rbegin(), distinct.rend()};
    return ladder(lo, hi, rule.step);
}

// The farthest layer at or beyond radius c: radii[f] >= c > radii[f + 1]. `guess` is tried
// first, since neighbouring pixels mostly share a layer.
std::uint32_t far_layer(const std::vector<float>& radii, float c, std::uint32_t guess)
{
    if (radii[guess] >= c && (guess + 1 == radii.size() || radii[guess + 1] < c)) return guess;
    const auto beyond = std::partition_point(radii.begin(), radii.end(), [c](float r) { return r >= c; });
    return static_cast<std::uint32_t>(beyond - radii.begin() - 1);
}

// The coverage that the layer nearer than `far` takes of a pixel of radius c.
float near_weight(const std::vector<float>& radii, std::uint32_t far, float c)
{
    if (radii[far] == c) return 0.0f;
    const double r0 = radii[far], r1 = radii[far + 1];
    return static_cast<float>((r0 - static_cast<double>(c)) / (r0 - r1));
}

// Marks in `out` every sample within `reach` samples, on both axes, of one marked in `in`;
// planes of width x height.
void dilate(const std::uint8_t* in, std::uint8_t* out, std::int32_t width, std::int32_t height, std::int32_t reach)
{
    plane_buffer<std::uint8_t> across = plane_of<std::uint8_t>(area_of(width, height), "the layers' masks");
    const std::int64_t w = width, h = height;
    parallel_for(to_size(height), ROW_GRAIN, [&](std::size_t begin, std::size_t end) {
        for (std::size_t y = begin; y < end; ++y) {
            const std::uint8_t* src = in + y * to_size(w);
            std::uint8_t* dst = across.get() + y * to_size(w);
            // A sliding count of the marks within reach of x.
            std::int64_t count = 0;
            for (std::int64_t x = 0; x < std::min(w, std::int64_t{reach} + 1); ++x) count += src[x];
            for (std::int64_t x = 0; x < w; ++x) {
                dst[x] = count > 0;
                if (x + reach + 1 < w) count += src[x + reach + 1];
                if (x - reach >= 0) count -= src[x - reach];
            }
        }
    });
    const std::int64_t blocks = (w + COLUMN_BLOCK - 1) / COLUMN_BLOCK;
    parallel_for(to_size(blocks), 1, [&](std::size_t begin, std::size_t end) {
        std::vector<std::int32_t> counts(COLUMN_BLOCK);
        for (std::size_t block = begin; block < end; ++block) {
            const std::int64_t x0 = static_cast<std::int64_t>(block) * COLUMN_BLOCK;
            const std::int64_t n = std::min<std::int64_t>(COLUMN_BLOCK, w - x0);
            std::fill(counts.begin(), counts.end(), 0);
            const auto add = [&](std::int64_t y, std::int32_t sign) {
                const std::uint8_t* row = across.get() + to_size(y * w + x0);
                for (std::int64_t i = 0; i < n; ++i) counts[to_size(i)] += sign * row[i];
            };
            for (std::int64_t y = 0; y < std::min(h, std::int64_t{reach} + 1); ++y) add(y, 1);
            for (std::int64_t y = 0; y < h; ++y) {
                std::uint8_t* row = out + to_size(y * w + x0);
                for (std::int64_t i = 0; i < n; ++i) row[i] = counts[to_size(i)] > 0;
                if (y + reach + 1 < h) add(y + reach + 1, 1);
                if (y - reach >= 0) add(y - reach, -1);
            }
        }
    });
}

// What every layer reads and where it composites.
struct layering {
    std::int32_t width = 0, height = 0;
    const float* colour[3] = {};
    const float* alpha = nullptr;  // null without alpha
    const float* coc = nullptr;
    std::vector<float> radii;
    plane_buffer<std::uint16_t> far;   // each pixel's far_layer
    float* over[4] = {};               // premultiplied colour and coverage composited so far
    std::uint8_t* touched = nullptr;   // pixels that a blurred layer reached
    rect plain;                        // holds the pixels of radius 0 and those of alpha 0
};

// One layer on cells of scale x scale pixels (the last ones cut by the picture's edges), over
// `area` in cells, all weighted by alpha: the cells' mean premultiplied colour and coverage of
// the layer's own pixels (those whose farther layer it is, each with its share 1 - t) and of
// the shares t of the pixels whose nearer layer it is (share planes, absent when there are
// none), the alpha of its own pixels, and the part of their pixels that nearer layers hide.
// Outside `live` every plane is 0.
struct layer_planes {
    std::int32_t scale = 1;
    rect area, live;
    plane_buffer<float> colour[3], cover, share[4], members, hidden;
    bool any_hidden = false;
};

void build_layer(const layering& L, std::uint32_t k, layer_planes* p)
{
    const std::size_t n = p->area.size();
    for (auto& plane : p->colour) plane = plane_of<float>(n, "a layer of the blur");
    p->cover = plane_of<float>(n, "a layer of the blur");
    p->members = plane_of<float>(n, "a layer of the blur");
    p->hidden = plane_of<float>(n, "a layer of the blur");
    const std::int32_t s = p->scale;
    std::mutex mutex;
    // Made by the first thread to meet a share, since most layers of a few radii have none.
    std::once_flag shares;
    const auto share_planes = [&] {
        for (auto& plane : p->share) plane = plane_of<float>(n, "a layer of the blur");
    };
    parallel_for(to_size(p->live.height()), ROW_GRAIN, [&](std::size_t begin, std::size_t end) {
        bool hides = false;
        for (std::size_t row = begin; row < end; ++row) {
            const std::int32_t cy = p->live.y0 + static_cast<std::int32_t>(row);
            const std::int32_t py1 = std::min(L.height, (cy + 1) * s);
            for (std::int32_t cx = p->live.x0; cx < p->live.x1; ++cx) {
                const std::int32_t px1 = std::min(L.width, (cx + 1) * s);
                float own[4] = {}, shared[4] = {}, members = 0.0f, hidden = 0.0f;
                std::int32_t pixels = 0;
                for (std::int32_t y = cy * s; y < py1; ++y)
                    for (std::int32_t x = cx * s; x < px1; ++x) {
                        ++pixels;
                        const std::size_t i = to_size(y) * to_size(L.width) + to_size(x);
                        const float A = L.alpha ? L.alpha[i] : 1.0f;
                        if (!(A > 0.0f)) continue;
                        const std::uint32_t f = L.far[i];
                        if (f > k) {
                            hidden += A;
                            continue;
                        }
                        float* sums = f == k ? own : f + 1 == k ? shared : nullptr;
                        if (!sums) continue;
                        const float t = near_weight(L.radii, f, L.coc[i]);
                        const float a = f == k ? A * (1.0f - t) : A * t;
                        if (f == k) members += A;
                        for (int c = 0; c < 3; ++c) sums[c] += a * L.colour[c][i];
                        sums[3] += a;
                    }
                const std::size_t at = to_size(cy - p->area.y0) * to_size(p->area.width()) + to_size(cx - p->area.x0);
                const float part = 1.0f / static_cast<float>(pixels);
                for (int c = 0; c < 3; ++c) p->colour[c][at] = own[c] * part;
                p->cover[at] = own[3] * part;
                p->members[at] = members * part;
                p->hidden[at] = hidden * part;
                if (shared[3] > 0.0f) {
                    std::call_once(shares, share_planes);
                    for (int c = 0; c < 4; ++c) p->share[c][at] = shared[c] * part;
                }
                hides = hides || hidden > 0.0f;
            }
        }
        if (hides) {
            std::lock_guard<std::mutex> lock(mutex);
            p->any_hidden = true;
        }
    });
}

// A level of the push-pull pyramid: per cell the mean premultiplied colour and coverage of the
// pixels not hidden, and their weight behind that mean (0 where the level knows nothing yet).
struct pyramid_level {
    std::int32_t width = 0, height = 0;
    std::vector<std::array<float, 5>> cells;
};

// The level below `level` (half the size, rounded up), each cell the weighted mean of its four.
template <class Sums> pyramid_level pulled(std::int32_t width, std::int32_t height, const Sums& sums)
{
    pyramid_level up{(width + 1) / 2, (height + 1) / 2, {}};
    up.cells.resize(area_of(up.width, up.height));
    parallel_for(to_size(up.height), ROW_GRAIN * 4, [&](std::size_t begin, std::size_t end) {
        for (std::size_t y = begin; y < end; ++y)
            for (std::int32_t x = 0; x < up.width; ++x) {
                std::array<float, 5> cell = sums(2 * x, 2 * static_cast<std::int32_t>(y));
                if (cell[4] > 0.0f)
                    for (int c = 0; c < 4; ++c) cell[to_size(c)] /= cell[4];
                up.cells[y * to_size(up.width) + to_size(x)] = cell;
            }
    });
    return up;
}

// The coarser level's means, interpolated bilinearly at the centre of cell (x, y) of the
// level twice as fine.
std::array<float, 5> from_coarser(const pyramid_level& coarse, std::int32_t x, std::int32_t y)
{
    const auto axis = [](std::int32_t i, std::int32_t n, std::int32_t* i0, std::int32_t* i1, float* f) {
        const float u = static_cast<float>(i) * 0.5f - 0.25f;
        const float fl = std::floor(u);
        *f = u - fl;
        *i0 = std::clamp(static_cast<std::int32_t>(fl), 0, n - 1);
        *i1 = std::clamp(static_cast<std::int32_t>(fl) + 1, 0, n - 1);
    };
    std::int32_t x0, x1, y0, y1;
    float fx, fy;
    axis(x, coarse.width, &x0, &x1, &fx);
    axis(y, coarse.height, &y0, &y1, &fy);
    const auto& a = coarse.cells[to_size(y0) * to_size(coarse.width) + to_size(x0)];
    const auto& b = coarse.cells[to_size(y0) * to_size(coarse.width) + to_size(x1)];
    const auto& c = coarse.cells[to_size(y1) * to_size(coarse.width) + to_size(x0)];
    const auto& d = coarse.cells[to_size(y1) * to_size(coarse.width) + to_size(x1)];
    std::array<float, 5> v{};
    for (std::size_t q = 0; q < 4; ++q)
        v[q] = (a[q] * (1.0f - fx) + b[q] * fx) * (1.0f - fy) + (c[q] * (1.0f - fx) + d[q] * fx) * fy;
    return v;
}

// Extends the layer under the nearer pixels within `distance` cells of its members: each takes
// its hidden part of the mean premultiplied colour and coverage of the pixels around it that
// are not hidden, spread by averaging down a pyramid and interpolating back up where a level
// knows nothing. Visible pixels of farther layers count with coverage 0: where the layer's
// edge meets them, what hides behind a nearer object is as likely the farther layer, and a
// nearer object does not spread the layer beyond the edge it shows.
void extend_hidden(layer_planes* p, std::int32_t distance)
{
    const std::int32_t w = p->live.width(), h = p->live.height();
    const std::size_t stride = to_size(p->area.width());
    const std::size_t origin = to_size(p->live.y0 - p->area.y0) * stride + to_size(p->live.x0 - p->area.x0);
    const auto at = [&](std::int64_t x, std::int64_t y) { return origin + to_size(y) * stride + to_size(x); };
    // The surface the layer shows at cell i, premultiplied by its whole alpha: a pixel that
    // shares its light with the nearer layer is hidden whole.
    const auto surface = [p](int c, std::size_t i) {
        return p->cover[i] > 0.0f ? p->colour[c][i] * (p->members[i] / p->cover[i]) : 0.0f;
    };
    std::vector<pyramid_level> levels;
    levels.push_back(pulled(w, h, [&](std::int32_t x, std::int32_t y) {
        std::array<float, 5> sum{};
        for (std::int32_t v = y; v < std::min(h, y + 2); ++v)
            for (std::int32_t u = x; u < std::min(w, x + 2); ++u) {
                const std::size_t i = at(u, v);
                for (int c = 0; c < 3; ++c) sum[to_size(c)] += surface(c, i);
                sum[3] += p->members[i];
                sum[4] += 1.0f - p->hidden[i];
            }
        return sum;
    }));
    while (levels.back().width > 1 || levels.back().height > 1) {
        const pyramid_level& fine = levels.back();
        levels.push_back(pulled(fine.width, fine.height, [&](std::int32_t x, std::int32_t y) {
            std::array<float, 5> sum{};
            for (std::int32_t v = y; v < std::min(fine.height, y + 2); ++v)
                for (std::int32_t u = x; u < std::min(fine.width, x + 2); ++u) {
                    const auto& cell = fine.cells[to_size(v) * to_size(fine.width) + to_size(u)];
                    for (std::size_t q = 0; q < 4; ++q) sum[q] += cell[q] * cell[4];
                    sum[4] += cell[4];
                }
            return sum;
        }));
    }
    for (std::size_t l = levels.size() - 1; l-- > 0;) {
        pyramid_level& fine = levels[l];
        const pyramid_level& coarse = levels[l + 1];
        parallel_for(to_size(fine.height), ROW_GRAIN * 4, [&](std::size_t begin, std::size_t end) {
            for (std::size_t y = begin; y < end; ++y)
                for (std::int32_t x = 0; x < fine.width; ++x) {
                    auto& cell = fine.cells[y * to_size(fine.width) + to_size(x)];
                    if (cell[4] == 0.0f) cell = from_coarser(coarse, x, static_cast<std::int32_t>(y));
                }
        });
    }

    const std::size_t n = area_of(w, h);
    plane_buffer<std::uint8_t> known = plane_of<std::uint8_t>(n, "the layers' masks");
    plane_buffer<std::uint8_t> near = plane_of<std::uint8_t>(n, "the layers' masks");
    for (std::int32_t y = 0; y < h; ++y)
        for (std::int32_t x = 0; x < w; ++x) known[area_of(y, w) + to_size(x)] = p->members[at(x, y)] > 0.0f;
    dilate(known.get(), near.get(), w, h, distance);
    parallel_for(to_size(h), ROW_GRAIN, [&](std::size_t begin, std::size_t end) {
        for (std::size_t y = begin; y < end; ++y)
            for (std::int32_t x = 0; x < w; ++x) {
                const std::size_t i = at(x, static_cast<std::int64_t>(y));
                const float hidden = p->hidden[i];
                if (hidden == 0.0f || !near[y * to_size(w) + to_size(x)]) continue;
                std::array<float, 5> mean{};
                if (p->members[i] > 0.0f) {
                    for (int c = 0; c < 3; ++c) mean[to_size(c)] = surface(c, i) / (1.0f - hidden);
                    mean[3] = p->members[i] / (1.0f - hidden);
                } else {
                    mean = from_coarser(levels.front(), x, static_cast<std::int32_t>(y));
                }
                for (int c = 0; c < 3; ++c) p->colour[c][i] += hidden * mean[to_size(c)];
                p->cover[i] += hidden * mean[3];
            }
    });
}

// Whether cell i of `p` holds coverage of its own or shared.
bool lit_cell(const layer_planes& p, std::size_t i)
{
    return p.cover[i] > 0.0f || (p.share[3] && p.share[3][i] > 0.0f);
}

// The cells of `p` with coverage, as a rectangle in cells.
rect covered_cells(const layer_planes& p)
{
    rect box;
    std::mutex mutex;
    parallel_for(to_size(p.area.height()), ROW_GRAIN, [&](std::size_t begin, std::size_t end) {
        rect part;
        for (std::size_t y = begin; y < end; ++y)
            for (std::int32_t x = 0; x < p.area.width(); ++x)
                if (lit_cell(p, y * to_size(p.area.width()) + to_size(x)))
                    part.include(p.area.x0 + x, p.area.y0 + static_cast<std::int32_t>(y));
        std::lock_guard<std::mutex> lock(mutex);
        box.include(part);
    });
    return box;
}

// Premultiplied colour and coverage over cells `area` of scale x scale pixels (coverage null
// where it is 1 throughout), and which cells of it to composite (null for all); `blurred`
// unless it is the layer of radius 0.
struct layer_result {
    std::int32_t scale = 1;
    rect area;
    plane_buffer<float> colour[3], cover;
    std::shared_ptr<const std::uint8_t[]> marked;
    std::int32_t marked_stride = 0;
    std::int32_t marked_x = 0, marked_y = 0;  // the mask's cell at the area's corner
    bool blurred = false;

    bool empty() const { return !colour[0]; }
};

// A layer's own pixels and the shares of the farther layer's pixels, blurred.
struct layer_results {
    layer_result own, shared;
};

// Where the pixels of one part fall between its cell centres, for the columns px0 .. px1.
struct part_taps {
    const layer_result* part = nullptr;
    std::int32_t px0 = 0, px1 = 0, py0 = 0, py1 = 0;
    std::vector<std::int32_t> cx0, cx1;
    std::vector<float> fx;
};

// Where pixel p falls between the centres of n cells of `scale` pixels from cell `origin`.
void cell_taps(std::int32_t p, std::int32_t scale, std::int32_t origin, std::int32_t n, std::int32_t* i0,
               std::int32_t* i1, float* f)
{
    const float u = (static_cast<float>(p) + 0.5f) / static_cast<float>(scale) - 0.5f - static_cast<float>(origin);
    const float fl = std::floor(u);
    *f = u - fl;
    *i0 = std::clamp(static_cast<std::int32_t>(fl), 0, n - 1);
    *i1 = std::clamp(static_cast<std::int32_t>(fl) + 1, 0, n - 1);
}

// Adds part r's colour and coverage at pixel (x, y) to v, when it holds the pixel and marks it;
// false when it does not. From its cells at reduced resolution bilinearly, directly at full
// resolution (where it is exact, so that a part of coverage 1 gives its colour back and one of
// coverage 0 leaves the pixel as it was).
bool add_part(const part_taps& t, std::int32_t x, std::int32_t y, float v[4])
{
    const layer_result& r = *t.part;
    if (x < t.px0 || x >= t.px1 || y < t.py0 || y >= t.py1) return false;
    const std::int32_t s = r.scale, aw = r.area.width();
    const std::int32_t cx = x / s - r.area.x0, cy = y / s - r.area.y0;
    if (r.marked && !r.marked[to_size(cy + r.marked_y) * to_size(r.marked_stride) + to_size(r.marked_x + cx)]) return false;
    if (s == 1) {
        const std::size_t i = to_size(cy) * to_size(aw) + to_size(cx);
        for (int c = 0; c < 3; ++c) v[c] += r.colour[c][i];
        v[3] += r.cover ? r.cover[i] : 1.0f;
        return true;
    }
    std::int32_t cy0, cy1;
    float fy;
    cell_taps(y, s, r.area.y0, r.area.height(), &cy0, &cy1, &fy);
    const std::size_t j = to_size(x - t.px0);
    const std::size_t a = to_size(cy0) * to_size(aw) + to_size(t.cx0[j]);
    const std::size_t b = to_size(cy0) * to_size(aw) + to_size(t.cx1[j]);
    const std::size_t c = to_size(cy1) * to_size(aw) + to_size(t.cx0[j]);
    const std::size_t d = to_size(cy1) * to_size(aw) + to_size(t.cx1[j]);
    const float fx = t.fx[j];
    const auto lerp = [&](const float* plane) {
        return (plane[a] * (1.0f - fx) + plane[b] * fx) * (1.0f - fy) + (plane[c] * (1.0f - fx) + plane[d] * fx) * fy;
    };
    for (int q = 0; q < 3; ++q) v[q] += lerp(r.colour[q].get());
    v[3] += r.cover ? lerp(r.cover.get()) : 1.0f;
    return true;
}

// Puts the sum of `parts` (a layer's own pixels and the shares of them that the nearer layer
// blurred) over what the farther layers left, at every pixel that a part holds and marks.
void composite(const layering& L, const std::vector<const layer_result*>& parts)
{
    std::vector<part_taps> taps;
    std::int32_t py0 = L.height, py1 = 0;
    for (const layer_result* r : parts) {
        if (!r || r->empty()) continue;
        part_taps t;
        t.part = r;
        t.px0 = r->area.x0 * r->scale;
        t.px1 = std::min(L.width, r->area.x1 * r->scale);
        t.py0 = r->area.y0 * r->scale;
        t.py1 = std::min(L.height, r->area.y1 * r->scale);
        if (r->scale > 1) {
            t.cx0.resize(to_size(t.px1 - t.px0));
            t.cx1.resize(t.cx0.size());
            t.fx.resize(t.cx0.size());
            for (std::int32_t x = t.px0; x < t.px1; ++x) {
                const std::size_t j = to_size(x - t.px0);
                cell_taps(x, r->scale, r->area.x0, r->area.width(), &t.cx0[j], &t.cx1[j], &t.fx[j]);
            }
        }
        py0 = std::min(py0, t.py0);
        py1 = std::max(py1, t.py1);
        taps.push_back(std::move(t));
    }
    if (py0 >= py1) return;
    parallel_for(to_size(py1 - py0), ROW_GRAIN, [&](std::size_t begin, std::size_t end) {
        for (std::size_t row = begin; row < end; ++row) {
            const std::int32_t y = py0 + static_cast<std::int32_t>(row);
            std::int32_t px0 = L.width, px1 = 0;
            for (const part_taps& t : taps)
                if (y >= t.py0 && y < t.py1) px0 = std::min(px0, t.px0), px1 = std::max(px1, t.px1);
            for (std::int32_t x = px0; x < px1; ++x) {
                float v[4] = {};
                bool any = false, blurred = false;
                for (const part_taps& t : taps)
                    if (add_part(t, x, y, v)) {
                        any = true;
                        blurred = blurred || t.part->blurred;
                    }
                if (!any) continue;
                // The extension and the shares may together cover a pixel more than once;
                // scaled back, they keep their colour.
                if (const float times = v[3]; times > 1.0f)
                    for (float& q : v) q /= times;
                const std::size_t i = to_size(y) * to_size(L.width) + to_size(x);
                const float a = std::clamp(v[3], 0.0f, 1.0f);
                const float behind = 1.0f - a;
                for (int c = 0; c < 3; ++c) L.over[c][i] = v[c] + behind * L.over[c][i];
                L.over[3][i] = a + behind * L.over[3][i];
                if (blurred) L.touched[i] = 1;
            }
        }
    });
}

// The cat's eye in the cells of scale s of a layer's input `in`, turned with the aperture in
// front of the focus.
cats_eye_t layer_cats_eye(const cats_eye_t& frame, std::int32_t s, const rect& in, bool turned)
{
    cats_eye_t eye = frame;
    eye.centre_x = (frame.centre_x + 0.5) / s - 0.5 - in.x0;
    eye.centre_y = (frame.centre_y + 0.5) / s - 0.5 - in.y0;
    eye.half_diagonal = frame.half_diagonal / s;
    eye.turned = turned;
    return eye;
}

// Makes and blurs layer k: `box` holds its pixels, `nearer` is the largest |radius| of a
// nearer layer; `tiles` follows the convolution's tiles.
layer_results render_layer(const layering& L, std::uint32_t k, const rect& box, float nearer, const bokeh_params_t* params,
                           const layer_rule& rule, const progress_observer& tiles, const cats_eye_t& cats_eye)
{
    const float radius = std::fabs(L.radii[k]);
    std::int32_t s = 1;
    while (static_cast<double>(radius) / (2.0 * s) >= rule.full_resolution_radius) s *= 2;
    const std::int32_t cells_w = (L.width + s - 1) / s, cells_h = (L.height + s - 1) / s;

    blur_kernel kernel;
    std::int32_t reach = 0;
    bokeh_params_t scaled = *params;
    // In front of the focus plane a lens shows its aperture turned half a turn.
    if (L.radii[k] < 0.0f) scaled.blade_angle_deg += 180.0;
    if (radius > 0.0f) {
        scaled.radius = static_cast<double>(radius) / s;
        kernel = blur_kernel_sample(&scaled, std::max(cells_w, cells_h) / 2);
        // At reduced resolution one cell more, for the interpolation back up.
        reach = std::max({kernel.left, kernel.right, kernel.up, kernel.down}) + (s > 1 ? 1 : 0);
    }
    const auto distance = static_cast<std::int32_t>(std::ceil((static_cast<double>(radius) + nearer) / s));

    const rect cells = cells_of(box, s);
    layer_planes planes;
    planes.scale = s;
    planes.live = grown(cells, distance, cells_w, cells_h);
    planes.area = grown(planes.live, reach, cells_w, cells_h);
    build_layer(L, k, &planes);
    if (planes.any_hidden) extend_hidden(&planes, distance);
    planes.members.reset();
    planes.hidden.reset();

    layer_results results;
    results.own.scale = results.shared.scale = s;
    if (radius == 0.0f) {
        results.own.area = results.shared.area = planes.area;
        for (int c = 0; c < 3; ++c) results.own.colour[c] = std::move(planes.colour[c]);
        results.own.cover = std::move(planes.cover);
        if (planes.share[0]) {
            for (int c = 0; c < 3; ++c) results.shared.colour[c] = std::move(planes.share[c]);
            results.shared.cover = std::move(planes.share[3]);
        }
        return results;
    }

    const rect& in = planes.area;
    const rect out = grown(covered_cells(planes), reach, cells_w, cells_h);
    const std::size_t n = in.size();
    bool opaque = true;
    for (std::size_t i = 0; i < n && opaque; ++i) opaque = planes.cover[i] == 1.0f;

    // Where the blurred layer can differ from 0: within the kernel's reach of its coverage. Only
    // plain pixels need telling, the others being blurred by their own layers anyway.
    std::shared_ptr<std::uint8_t[]> marked;
    const rect plain = cells_of(L.plain, s);
    if (std::max(plain.x0, out.x0) < std::min(plain.x1, out.x1) && std::max(plain.y0, out.y0) < std::min(plain.y1, out.y1)) {
        plane_buffer<std::uint8_t> mask = plane_of<std::uint8_t>(n, "the layers' masks");
        plane_buffer<std::uint8_t> lit = plane_of<std::uint8_t>(n, "the layers' masks");
        for (std::size_t i = 0; i < n; ++i) lit[i] = lit_cell(planes, i);
        dilate(lit.get(), mask.get(), in.width(), in.height(), reach);
        marked = std::shared_ptr<std::uint8_t[]>(mask.release(), free_deleter{});
    }

    convolution_plan plan;
    convolution_prepare(&plan, kernel,
                        convolution_area{in.width(), in.height(), out.x0 - in.x0, out.y0 - in.y0, out.width(), out.height()},
                        layer_cats_eye(cats_eye, s, in, L.radii[k] < 0.0f), &scaled);
    std::vector<convolution_plane> list;
    for (layer_result* r : {&results.own, &results.shared}) {
        const bool own = r == &results.own;
        if (!own && !planes.share[0]) continue;
        r->area = out;
        r->blurred = true;
        r->marked = marked;
        r->marked_stride = in.width();
        r->marked_x = out.x0 - in.x0;
        r->marked_y = out.y0 - in.y0;
        for (int c = 0; c < 4; ++c) {
            if (c == 3 && own && opaque) continue;
            plane_buffer<float>& to = c < 3 ? r->colour[c] : r->cover;
            to = plane_of<float>(out.size(), "a layer of the blur");
            const float* from = own ? (c < 3 ? planes.colour[c].get() : planes.cover.get()) : planes.share[c].get();
            list.push_back({from, nullptr, to.get()});
        }
    }
    convolution_run(&plan, list, tiles);
    return results;
}

} // namespace

std::vector<float> layered_blur_radii(const float* coc, std::size_t count, const layer_rule& rule)
{
    const std::vector<float> radii = layer_radii(coc, count, rule);
    std::vector<std::uint8_t> used(radii.size());
    std::uint32_t f = 0;
    for (std::size_t i = 0; i < count; ++i) {
        f = far_layer(radii, coc[i], f);
        used[f] = 1;
        if (near_weight(radii, f, coc[i]) > 0.0f) used[f + 1] = 1;
    }
    std::vector<float> kept;
    for (std::size_t k = 0; k < radii.size(); ++k)
        if (used[k]) kept.push_back(radii[k]);
    return kept;
}

void layered_blur(float_picture* picture, const float* coc, const bokeh_params_t* params,
                  const progress_observer& progress, const layer_rule& rule, const cats_eye_t& cats_eye)
{
    IMG_REQUIRE(picture && picture->magic == FLOAT_PICTURE_MAGIC);
    IMG_REQUIRE(coc && params);
    layering L;
    L.width = picture->width;
    L.height = picture->height;
    for (int c = 0; c < 3; ++c) L.colour[c] = float_picture_channel(picture, c);
    L.alpha = picture->channels == 4 ? float_picture_channel(picture, 3) : nullptr;
    L.coc = coc;
    const std::size_t count = float_picture_plane_size(picture);
    L.radii = layer_radii(coc, count, rule);
    IMG_REQUIRE(L.radii.size() <= std::numeric_limits<std::uint16_t>::max());

    // Each pixel's layer, and the box of every layer's pixels.
    L.far = plane_of<std::uint16_t>(count, "the layers of the blur");
    std::vector<rect> boxes(L.radii.size());
    std::mutex mutex;
    parallel_for(to_size(L.height), ROW_GRAIN * 4, [&](std::size_t begin, std::size_t end) {
        std::vector<rect> part(L.radii.size());
        rect plain;
        std::uint32_t f = 0;
        for (std::size_t y = begin; y < end; ++y)
            for (std::int32_t x = 0; x < L.width; ++x) {
                const std::size_t i = y * to_size(L.width) + to_size(x);
                f = far_layer(L.radii, coc[i], f);
                L.far[i] = static_cast<std::uint16_t>(f);
                const bool empty = L.alpha && !(L.alpha[i] > 0.0f);
                if (empty || coc[i] == 0.0f) plain.include(x, static_cast<std::int32_t>(y));
                if (empty) continue;
                part[f].include(x, static_cast<std::int32_t>(y));
                if (near_weight(L.radii, f, coc[i]) > 0.0f) part[f + 1].include(x, static_cast<std::int32_t>(y));
            }
        std::lock_guard<std::mutex> lock(mutex);
        for (std::size_t k = 0; k < part.size(); ++k) boxes[k].include(part[k]);
        L.plain.include(plain);
    });
    std::vector<std::uint32_t> layers;
    for (std::uint32_t k = 0; k < L.radii.size(); ++k)
        if (!boxes[k].empty()) layers.push_back(k);
    std::vector<float> nearer(layers.size(), 0.0f);
    for (std::size_t j = layers.size(); j-- > 1;)
        nearer[j - 1] = std::max(nearer[j], std::fabs(L.radii[layers[j]]));

    // Composited aside, so that a cancelled or failed blur leaves the picture as it was.
    float_picture result;
    float_picture_alloc(&result, L.width, L.height, picture->channels);
    plane_buffer<float> coverage;
    if (!L.alpha) coverage = plane_of<float>(count, "the blur's coverage");
    for (int c = 0; c < 3; ++c) L.over[c] = float_picture_channel(&result, c);
    L.over[3] = L.alpha ? float_picture_channel(&result, 3) : coverage.get();
    plane_buffer<std::uint8_t> touched = plane_of<std::uint8_t>(count, "the blur's marks");
    L.touched = touched.get();

    std::size_t j = 0;
    // Between a layer's tiles the layers done are told again, so that a cancel need not wait
    // for a large layer to end.
    progress_observer tiles;
    if (progress) tiles = [&](std::size_t, std::size_t) { progress(j, layers.size()); };
    // A layer's own pixels wait for the shares of them that the nearer layer blurs: the two
    // are one surface and are put over the farther layers together, neither hiding the other.
    layer_result waiting;
    std::uint32_t waiting_layer = 0;
    for (; j < layers.size(); ++j) {
        layer_results made = render_layer(L, layers[j], boxes[layers[j]], nearer[j], params, rule, tiles, cats_eye);
        IMG_REQUIRE(made.shared.empty() || (!waiting.empty() && waiting_layer + 1 == layers[j]));
        composite(L, {&waiting, &made.shared});
        waiting = std::move(made.own);
        waiting_layer = layers[j];
        if (progress) progress(j + 1, layers.size());
    }
    composite(L, {&waiting});

    float* const colour[3] = {L.over[0], L.over[1], L.over[2]};
    convolution_unpremultiply(colour, L.over[3], count);
    std::vector<std::pair<float*, const float*>> channels;
    for (int c = 0; c < picture->channels; ++c)
        channels.emplace_back(float_picture_channel(&result, c), float_picture_channel(picture, c));
    parallel_for(count, std::size_t{1} << 16, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i)
            if (!L.touched[i])
                for (const auto& [to, from] : channels) to[i] = from[i];
    });
    *picture = std::move(result);
}
