#include "layered_blur.h"

#include "contract.h"
#include "edge_matting.h"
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

// Rows a thread takes at a time in the pass over the whole picture.
constexpr std::size_t ROW_GRAIN = 8;
// Samples, about, that a thread takes at a time in a layer's passes: a layer's band may be a
// few dozen rows, which rows a few at a time would share among only a few threads.
constexpr std::int64_t SAMPLE_GRAIN = 16384;
// Columns a thread composites at a time along a row.
constexpr std::int32_t COMPOSITE_SPAN = 1024;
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

// The rows of `width` samples, each `cost` times a sample's work, that a thread takes at a time.
std::size_t rows_per_chunk(std::int64_t width, std::int64_t cost = 1)
{
    return to_size(std::max<std::int64_t>(1, SAMPLE_GRAIN / std::max<std::int64_t>(1, width * cost)));
}

template <class T> plane_buffer<T> plane_of(std::size_t count, const char* what)
{
    plane_buffer<T> plane = plane_calloc<T>(std::max<std::size_t>(count, 1));
    if (!plane) throw out_of_memory_error(what);
    return plane;
}

constexpr const char* LAYER_MEMORY = "a layer of the blur";

// A plane that the layers take in turn, grown when one needs more than it holds: the layers
// of a run fault and clear their memory about once, not each its own. Its samples hold
// whatever the last layer left; whoever takes it writes what it reads.
template <class T> struct reused_plane {
    plane_buffer<T> memory;
    std::size_t capacity = 0;

    T* take(std::size_t count)
    {
        count = std::max<std::size_t>(count, 1);
        if (count > capacity) {
            const std::size_t grown = std::max(count, capacity + capacity / 2);
            // Given back first, so that the old block and the new are not held at once.
            memory.reset();
            capacity = 0;
            memory = plane_alloc_unset<T>(grown);
            if (!memory) throw out_of_memory_error(LAYER_MEMORY);
            capacity = grown;
        }
        return memory.get();
    }
};

// FLOATS planes of floats and BYTES of bytes, all of as many cells, that the layers take in
// turn, cut out of one reused_plane: a run holds a few blocks, which the engine keeps for the
// next run, rather than one for each plane.
template <std::size_t FLOATS, std::size_t BYTES> struct reused_planes {
    reused_plane<float> block;
    std::size_t cells = 0;

    // Makes every plane hold at least `count` cells.
    void fit(std::size_t count)
    {
        if (count <= cells) return;
        const std::size_t grown = std::max(count, cells + cells / 2);
        cells = 0;
        block.take(FLOATS * grown + (BYTES * grown + sizeof(float) - 1) / sizeof(float));
        cells = grown;
    }
    float* floats(std::size_t k) const { return block.memory.get() + k * cells; }
    std::uint8_t* bytes(std::size_t k) const { return reinterpret_cast<std::uint8_t*>(block.memory.get() + FLOATS * cells) + k * cells; }
};

// A rectangle of samples, half-open: x0 <= x < x1, y0 <= y < y1.
struct rect {
    std::int32_t x0 = std::numeric_limits<std::int32_t>::max(), y0 = std::numeric_limits<std::int32_t>::max();
    std::int32_t x1 = std::numeric_limits<std::int32_t>::min(), y1 = std::numeric_limits<std::int32_t>::min();

    bool empty() const { return x0 >= x1 || y0 >= y1; }
    std::int32_t width() const { return x1 - x0; }
    std::int32_t height() const { return y1 - y0; }
    std::size_t size() const { return area_of(width(), height()); }
    bool operator==(const rect&) const = default;
    // Whether it shares a sample with `r`.
    bool meets(const rect& r) const
    {
        return std::max(x0, r.x0) < std::min(x1, r.x1) && std::max(y0, r.y0) < std::min(y1, r.y1);
    }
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

// The range of a part of the map's radii, and its distinct radii while they are few.
struct radii_seen {
    float lo = std::numeric_limits<float>::infinity(), hi = -std::numeric_limits<float>::infinity();
    std::vector<float> distinct;  // sorted
    bool few = true;

    // Adds c, keeping at most `most` distinct radii.
    void add(float c, std::size_t most)
    {
        lo = std::min(lo, c);
        hi = std::max(hi, c);
        if (!few) return;
        const auto at = std::lower_bound(distinct.begin(), distinct.end(), c);
        if (at != distinct.end() && *at == c) return;
        if (distinct.size() == most)
            few = false;
        else
            distinct.insert(at, c);
    }
};

// Every layer radius that the map's radii fall on or between, farthest first: the map's own
// distinct radii when there are few, else the ladder over their range.
std::vector<float> layer_radii(const float* coc, std::size_t count, const layer_rule& rule)
{
    IMG_REQUIRE(coc && count > 0);
    IMG_REQUIRE(rule.step > 0.0 && rule.full_resolution_radius >= 1.0 && rule.exact_radii >= 0);
    const auto most = static_cast<std::size_t>(rule.exact_radii);
    const bool few = most > 0;
    radii_seen seen;
    seen.few = few;
    std::mutex mutex;
    parallel_for(count, std::size_t{1} << 18, [&](std::size_t begin, std::size_t end) {
        radii_seen part;
        part.few = few;
        float last = std::numeric_limits<float>::quiet_NaN();
        for (std::size_t i = begin; i < end; ++i) {
            const float c = coc[i];
            if (!(std::fabs(c) <= LAYERED_MAX_RADIUS))
                throw imaging_error("A blur radius of the depth map is not a number of pixels from -" +
                                    std::to_string(static_cast<int>(LAYERED_MAX_RADIUS)) + " to " +
                                    std::to_string(static_cast<int>(LAYERED_MAX_RADIUS)) + ".");
            if (c == last) continue;
            last = c;
            part.add(c, most);
        }
        std::lock_guard<std::mutex> lock(mutex);
        seen.lo = std::min(seen.lo, part.lo);
        seen.hi = std::max(seen.hi, part.hi);
        seen.few = seen.few && part.few;
        for (const float c : part.distinct) seen.add(c, most);
    });
    if (seen.few) return {seen.distinct.rbegin(), seen.distinct.rend()};
    return ladder(seen.lo, seen.hi, rule.step);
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
// planes of width x height, and `across` as large for the pass along the rows.
void dilate(const std::uint8_t* in, std::uint8_t* out, std::uint8_t* across, std::int32_t width, std::int32_t height,
            std::int32_t reach)
{
    const std::int64_t w = width, h = height;
    parallel_for(to_size(height), rows_per_chunk(w), [&](std::size_t begin, std::size_t end) {
        for (std::size_t y = begin; y < end; ++y) {
            const std::uint8_t* src = in + y * to_size(w);
            std::uint8_t* dst = across + y * to_size(w);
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
                const std::uint8_t* row = across + to_size(y * w + x0);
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

// The layers of a matte pixel's two sides: far_layer and near_weight of each side's radius.
struct matte_sides {
    std::uint32_t near = 0, far = 0;
    float near_share = 0.0f, far_share = 0.0f;
};

// How a pixel's matte is taken: none; not yet decided; its two sides; as the map says.
enum : std::uint8_t { UNMATTED, UNDECIDED, MATTED, DECLINED };

// The coverage by nearer layers above which a pixel is given as the map says: where a nearer
// blurred layer lies over it, its soft edge does not show.
constexpr float MATTE_COVERED = 1.0f / 64.0f;

// What every layer reads and where it composites.
struct layering {
    std::int32_t width = 0, height = 0;
    const float* colour[3] = {};
    const float* alpha = nullptr;  // null without alpha
    const float* coc = nullptr;
    std::vector<float> radii;
    std::vector<std::uint8_t> shares;  // per layer: whether it holds shares of the farther layer's pixels
    plane_buffer<std::uint16_t> far;   // each pixel's far_layer
    float* over[4] = {};               // premultiplied colour and coverage composited so far, nearest first
    std::uint8_t* touched = nullptr;   // pixels that a blurred layer reached
    rect plain;                        // holds the pixels of radius 0 and those of alpha 0
    const edge_matte* matte = nullptr; // soft edges, or null
    std::vector<matte_sides> sides;    // per pixel of the matte
    std::uint8_t* matting = nullptr;   // per pixel: UNMATTED, or how its matte is taken
};

// Where the layers' blurred colour and coverage go (a layer's own pixels in planes 0 .. 3,
// the shares of the farther layer's pixels in 4 .. 7), with the mask of the cells to composite.
using result_memory = reused_planes<8, 1>;

// The memory of the layers: one set of the planes that a layer is made of (colour 0 .. 2,
// coverage 3, members 4, hidden 5, shares 6 .. 9) and of the masks and pyramid of its making,
// and two of blurred results, for the layer at work and for the shares it blurred of the
// farther layer's pixels, which wait for that layer.
struct layer_memory {
    reused_planes<10, 3> planes;
    reused_plane<std::array<float, 5>> pyramid;
    result_memory results[2];
};

// One layer on cells of scale x scale pixels (the last ones cut by the picture's edges), over
// `area` in cells, all weighted by alpha: the cells' mean premultiplied colour and coverage of
// the layer's own pixels (those whose farther layer it is, each with its share 1 - t) and of
// the shares t of the pixels whose nearer layer it is (share planes, null when it has none),
// the alpha of its own pixels, and the part of their pixels that nearer layers hide. Outside
// `live` every plane is 0. The planes lie in the layers' memory.
struct layer_planes {
    std::int32_t scale = 1;
    rect area, live;
    float* colour[3] = {};
    float* cover = nullptr;
    float* share[4] = {};
    float* members = nullptr;
    float* hidden = nullptr;
    std::uint8_t* known = nullptr;  // per cell of `live`, row by row: whether members is above 0
    std::array<rect, 2> covered;    // the cells with coverage of its own and with shared coverage, in cells
    bool any_hidden = false;
};

// What pixel i gives a layer: its colour, its alpha weighted by its own part or by its share,
// its alpha as a member, and its alpha hidden behind a nearer layer.
struct gift {
    float colour[3] = {};
    float own = 0.0f, shared = 0.0f, member = 0.0f, hidden = 0.0f;
};

// What matte pixel i of alpha A gives layer k (into `g`) when it is matted: alpha F to its
// nearer side's layers and B wholly to its farther side's, hidden by alpha from the layers
// between. It is matted unless the nearer layers cover it by MATTE_COVERED or more when the
// nearest layer of its sides is made; false when it is given as the map says.
bool matted_gift(const layering& L, std::uint32_t k, std::size_t i, float A, gift* g)
{
    const auto x = static_cast<std::int32_t>(i % to_size(L.width)), y = static_cast<std::int32_t>(i / to_size(L.width));
    const edge_matte_pixel* m = edge_matte_at(*L.matte, x, y);
    IMG_REQUIRE(m);
    const matte_sides& s = L.sides[to_size(m - L.matte->pixels.data())];
    std::uint8_t& state = L.matting[i];
    if (state == UNDECIDED) {
        // Until then the layers are nearer than both sides, which it gives nothing either way.
        if (k != s.near + (s.near_share > 0.0f ? 1u : 0u)) return false;
        state = L.over[3][i] < MATTE_COVERED ? MATTED : DECLINED;
    }
    if (state != MATTED) return false;
    const auto side = [&](const float* colour, float part, float share, bool own) {
        for (int c = 0; c < 3; ++c) g->colour[c] = colour[c];
        if (own) {
            g->own = part * (1.0f - share);
            g->member = part;
        } else {
            g->shared = part * share;
        }
    };
    if (k == s.near)
        side(m->fore, A * m->alpha, s.near_share, true);
    else if (k == s.near + 1 && s.near_share > 0.0f)
        side(m->fore, A * m->alpha, s.near_share, false);
    else if (k == s.far)
        side(m->back, A, s.far_share, true);
    else if (k == s.far + 1 && s.far_share > 0.0f)
        side(m->back, A, s.far_share, false);
    else if (k < s.far)
        g->hidden = A;
    else if (k < s.near)
        g->hidden = A * m->alpha;
    return true;
}

void build_layer(const layering& L, std::uint32_t k, layer_planes* p, layer_memory* memory)
{
    memory->planes.fit(p->area.size());
    for (int c = 0; c < 3; ++c) p->colour[c] = memory->planes.floats(to_size(c));
    p->cover = memory->planes.floats(3);
    p->members = memory->planes.floats(4);
    p->hidden = memory->planes.floats(5);
    p->known = memory->planes.bytes(0);
    if (L.shares[k])
        for (int c = 0; c < 4; ++c) p->share[c] = memory->planes.floats(6 + to_size(c));
    std::vector<float*> planes{p->colour[0], p->colour[1], p->colour[2], p->cover, p->members, p->hidden};
    if (p->share[0]) planes.insert(planes.end(), p->share, p->share + 4);
    const auto give = [&](std::size_t i) {
        gift g;
        const float A = L.alpha ? L.alpha[i] : 1.0f;
        if (!(A > 0.0f)) return g;
        if (L.matting && L.matting[i] != UNMATTED && matted_gift(L, k, i, A, &g)) return g;
        for (int c = 0; c < 3; ++c) g.colour[c] = L.colour[c][i];
        const std::uint32_t f = L.far[i];
        if (f > k) {
            g.hidden = A;
        } else if (f == k) {
            g.own = A * (1.0f - near_weight(L.radii, f, L.coc[i]));
            g.member = A;
        } else if (f + 1 == k) {
            g.shared = A * near_weight(L.radii, f, L.coc[i]);
        }
        return g;
    };
    const std::int32_t s = p->scale, aw = p->area.width(), lw = p->live.width();
    std::mutex mutex;
    parallel_for(to_size(p->area.height()), rows_per_chunk(aw, std::int64_t{s} * s), [&](std::size_t begin, std::size_t end) {
        bool hides = false;
        std::array<rect, 2> covered;
        // What the planes hold at cell cx, cy (at index `at`), noted.
        const auto note = [&](std::int32_t cx, std::int32_t cy, std::size_t at) {
            if (p->cover[at] > 0.0f) covered[0].include(cx, cy);
            if (p->share[3] && p->share[3][at] > 0.0f) covered[1].include(cx, cy);
            p->known[to_size(cy - p->live.y0) * to_size(lw) + to_size(cx - p->live.x0)] = p->members[at] > 0.0f;
        };
        for (std::size_t row = begin; row < end; ++row) {
            const std::int32_t cy = p->area.y0 + static_cast<std::int32_t>(row);
            const std::size_t line = row * to_size(aw);
            if (cy < p->live.y0 || cy >= p->live.y1) {
                for (float* plane : planes) std::fill_n(plane + line, aw, 0.0f);
                continue;
            }
            const std::size_t left = to_size(p->live.x0 - p->area.x0), right = to_size(p->live.x1 - p->area.x0);
            for (float* plane : planes) {
                std::fill_n(plane + line, left, 0.0f);
                std::fill(plane + line + right, plane + line + to_size(aw), 0.0f);
            }
            if (s == 1) {
                const std::size_t from = to_size(cy) * to_size(L.width) + to_size(p->live.x0) - left;
                for (std::size_t x = left; x < right; ++x) {
                    const std::size_t i = from + x, at = line + x;
                    const gift g = give(i);
                    for (int c = 0; c < 3; ++c) p->colour[c][at] = g.own * g.colour[c];
                    p->cover[at] = g.own;
                    p->members[at] = g.member;
                    p->hidden[at] = g.hidden;
                    if (p->share[0]) {
                        for (int c = 0; c < 3; ++c) p->share[c][at] = g.shared * g.colour[c];
                        p->share[3][at] = g.shared;
                    }
                    note(p->area.x0 + static_cast<std::int32_t>(x), cy, at);
                    hides = hides || g.hidden > 0.0f;
                }
                continue;
            }
            const std::int32_t py1 = std::min(L.height, (cy + 1) * s);
            for (std::int32_t cx = p->live.x0; cx < p->live.x1; ++cx) {
                const std::int32_t px1 = std::min(L.width, (cx + 1) * s);
                float own[4] = {}, shared[4] = {}, members = 0.0f, hidden = 0.0f;
                for (std::int32_t y = cy * s; y < py1; ++y)
                    for (std::int32_t x = cx * s; x < px1; ++x) {
                        const std::size_t i = to_size(y) * to_size(L.width) + to_size(x);
                        const gift g = give(i);
                        for (int c = 0; c < 3; ++c) {
                            own[c] += g.own * g.colour[c];
                            shared[c] += g.shared * g.colour[c];
                        }
                        own[3] += g.own;
                        shared[3] += g.shared;
                        members += g.member;
                        hidden += g.hidden;
                    }
                const std::size_t at = line + to_size(cx - p->area.x0);
                const float part = 1.0f / static_cast<float>((py1 - cy * s) * (px1 - cx * s));
                for (int c = 0; c < 3; ++c) p->colour[c][at] = own[c] * part;
                p->cover[at] = own[3] * part;
                p->members[at] = members * part;
                p->hidden[at] = hidden * part;
                if (p->share[0])
                    for (int c = 0; c < 4; ++c) p->share[c][at] = shared[c] * part;
                note(cx, cy, at);
                hides = hides || hidden > 0.0f;
            }
        }
        std::lock_guard<std::mutex> lock(mutex);
        p->any_hidden = p->any_hidden || hides;
        for (std::size_t b = 0; b < 2; ++b) p->covered[b].include(covered[b]);
    });
}

// A level of the push-pull pyramid: per cell the mean premultiplied colour and coverage of the
// pixels not hidden, and their weight behind that mean (0 where the level knows nothing yet).
// Its cells lie on the picture's grid of cells of 2^level: cell (x, y) is the picture's cell
// (x0 + x, y0 + y) of that size, so that a layer's extension does not hang on where its box
// begins.
struct pyramid_level {
    std::int32_t x0 = 0, y0 = 0, width = 0, height = 0;
    std::array<float, 5>* cells = nullptr;
};

// A level's cell is the mean of the cells 2 x - 1 .. 2 x + 2 of the level finer along each
// axis, weighted by a tent, so that the means hang little on where the grid's cells fall.
constexpr std::int32_t TENT = 4;
constexpr float TENT_WEIGHTS[TENT] = {1.0f, 3.0f, 3.0f, 1.0f};

// Fills `up`, each cell the weighted mean of the cells of the level finer that `sums` adds up
// for the cell (2 x, 2 y) of the picture's grid at that level.
template <class Sums> void pull(const pyramid_level& up, const Sums& sums)
{
    parallel_for(to_size(up.height), rows_per_chunk(up.width, TENT * TENT), [&](std::size_t begin, std::size_t end) {
        for (std::size_t y = begin; y < end; ++y)
            for (std::int32_t x = 0; x < up.width; ++x) {
                std::array<float, 5> cell = sums(2 * (up.x0 + x), 2 * (up.y0 + static_cast<std::int32_t>(y)));
                if (cell[4] > 0.0f)
                    for (int c = 0; c < 4; ++c) cell[to_size(c)] /= cell[4];
                up.cells[y * to_size(up.width) + to_size(x)] = cell;
            }
    });
}

// The coarser level's means, interpolated bilinearly at the centre of the picture's cell
// (x, y) of the level twice as fine.
std::array<float, 5> from_coarser(const pyramid_level& coarse, std::int32_t x, std::int32_t y)
{
    const auto axis = [](std::int32_t i, std::int32_t origin, std::int32_t n, std::int32_t* i0, std::int32_t* i1, float* f) {
        const float u = static_cast<float>(i) * 0.5f - 0.25f - static_cast<float>(origin);
        const float fl = std::floor(u);
        *f = u - fl;
        *i0 = std::clamp(static_cast<std::int32_t>(fl), 0, n - 1);
        *i1 = std::clamp(static_cast<std::int32_t>(fl) + 1, 0, n - 1);
    };
    std::int32_t x0, x1, y0, y1;
    float fx, fy;
    axis(x, coarse.x0, coarse.width, &x0, &x1, &fx);
    axis(y, coarse.y0, coarse.height, &y0, &y1, &fy);
    const auto& a = coarse.cells[to_size(y0) * to_size(coarse.width) + to_size(x0)];
    const auto& b = coarse.cells[to_size(y0) * to_size(coarse.width) + to_size(x1)];
    const auto& c = coarse.cells[to_size(y1) * to_size(coarse.width) + to_size(x0)];
    const auto& d = coarse.cells[to_size(y1) * to_size(coarse.width) + to_size(x1)];
    std::array<float, 5> v{};
    for (std::size_t q = 0; q < 4; ++q)
        v[q] = (a[q] * (1.0f - fx) + b[q] * fx) * (1.0f - fy) + (c[q] * (1.0f - fx) + d[q] * fx) * fy;
    return v;
}

// The levels of the pyramid over the cells `r`, finest (cells of 2) first, laid out one after
// the other in the layers' memory.
std::vector<pyramid_level> pyramid_levels(const rect& r, layer_memory* memory)
{
    std::vector<pyramid_level> levels;
    std::size_t cells = 0;
    std::int32_t x0 = r.x0, y0 = r.y0, x1 = r.x1 - 1, y1 = r.y1 - 1;  // the last cells held
    do {
        x0 /= 2, y0 /= 2, x1 /= 2, y1 /= 2;
        levels.push_back({x0, y0, x1 - x0 + 1, y1 - y0 + 1, nullptr});
        cells += area_of(levels.back().width, levels.back().height);
    } while (x1 > x0 || y1 > y0);
    std::array<float, 5>* at = memory->pyramid.take(cells);
    for (pyramid_level& level : levels) {
        level.cells = at;
        at += area_of(level.width, level.height);
    }
    return levels;
}

// Extends the layer under the nearer pixels within `distance` cells of its members: each takes
// its hidden part of the mean premultiplied colour and coverage of the pixels around it that
// are not hidden, spread by averaging down a pyramid and interpolating back up where a level
// knows nothing. Visible pixels of farther layers count with coverage 0: where the layer's
// edge meets them, what hides behind a nearer object is as likely the farther layer, and a
// nearer object does not spread the layer beyond the edge it shows. Only the pixels within
// `distance` of a member count at all, so that a far part of the layer that widens its box (a
// few pixels of its radius in a corner) does not thin the extension with what lies between.
// The cells it gives coverage join p->covered.
void extend_hidden(layer_planes* p, std::int32_t distance, layer_memory* memory)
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
    // The cells within `distance` of a member: those the pyramid averages and those it fills.
    std::uint8_t* near = memory->planes.bytes(1);
    dilate(p->known, near, memory->planes.bytes(2), w, h, distance);
    const std::vector<pyramid_level> levels = pyramid_levels(p->live, memory);
    // The first level from the live cells, a row of its cells at a time from the four rows of
    // live cells its tents reach.
    const pyramid_level& first = levels.front();
    parallel_for(to_size(first.height), rows_per_chunk(first.width, 2 * TENT), [&](std::size_t begin, std::size_t end) {
        // Per row of live cells its tents' sums along the row, for each cell of the level.
        std::vector<std::array<float, 5>> along[TENT];
        for (auto& sums : along) sums.resize(to_size(first.width));
        for (std::size_t row = begin; row < end; ++row) {
            const std::int32_t cy = first.y0 + static_cast<std::int32_t>(row);
            for (std::int32_t r = 0; r < TENT; ++r) {
                const std::int32_t v = 2 * cy - 1 + r;
                std::fill(along[r].begin(), along[r].end(), std::array<float, 5>{});
                if (v < p->live.y0 || v >= p->live.y1) continue;
                for (std::int32_t u = 0; u < w; ++u) {
                    const std::size_t i = at(u, v - p->live.y0);
                    const float whole = p->cover[i] > 0.0f ? p->members[i] / p->cover[i] : 0.0f;
                    const std::array<float, 5> cell{p->colour[0][i] * whole, p->colour[1][i] * whole, p->colour[2][i] * whole,
                                                    p->members[i], near[to_size(v - p->live.y0) * to_size(w) + to_size(u)] ? 1.0f - p->hidden[i] : 0.0f};
                    // The two cells of the level whose tents reach live cell g: (g + 1) / 2 - 1,
                    // weighted 3 for an odd g and 1 for an even one, and (g + 1) / 2, 1 or 3.
                    const std::int32_t g = p->live.x0 + u, x = (g + 1) / 2 - first.x0;
                    const bool odd = (g & 1) != 0;
                    if (x >= 1) {
                        auto& sum = along[r][to_size(x - 1)];
                        for (std::size_t q = 0; q < 5; ++q) sum[q] += (odd ? 3.0f : 1.0f) * cell[q];
                    }
                    if (x < first.width) {
                        auto& sum = along[r][to_size(x)];
                        for (std::size_t q = 0; q < 5; ++q) sum[q] += (odd ? 1.0f : 3.0f) * cell[q];
                    }
                }
            }
            for (std::int32_t x = 0; x < first.width; ++x) {
                std::array<float, 5> sum{};
                for (std::int32_t r = 0; r < TENT; ++r)
                    for (std::size_t q = 0; q < 5; ++q) sum[q] += TENT_WEIGHTS[r] * along[r][to_size(x)][q];
                if (sum[4] > 0.0f)
                    for (std::size_t q = 0; q < 4; ++q) sum[q] /= sum[4];
                first.cells[row * to_size(first.width) + to_size(x)] = sum;
            }
        }
    });
    for (std::size_t l = 1; l < levels.size(); ++l) {
        const pyramid_level& fine = levels[l - 1];
        pull(levels[l], [&](std::int32_t x, std::int32_t y) {
            std::array<float, 5> sum{};
            for (std::int32_t v = std::max(y - 1, fine.y0); v < std::min(fine.y0 + fine.height, y + 3); ++v)
                for (std::int32_t u = std::max(x - 1, fine.x0); u < std::min(fine.x0 + fine.width, x + 3); ++u) {
                    const float t = TENT_WEIGHTS[u - x + 1] * TENT_WEIGHTS[v - y + 1];
                    const auto& cell = fine.cells[to_size(v - fine.y0) * to_size(fine.width) + to_size(u - fine.x0)];
                    for (std::size_t q = 0; q < 4; ++q) sum[q] += t * cell[q] * cell[4];
                    sum[4] += t * cell[4];
                }
            return sum;
        });
    }
    for (std::size_t l = levels.size() - 1; l-- > 0;) {
        const pyramid_level& fine = levels[l];
        const pyramid_level& coarse = levels[l + 1];
        parallel_for(to_size(fine.height), rows_per_chunk(fine.width), [&](std::size_t begin, std::size_t end) {
            for (std::size_t y = begin; y < end; ++y)
                for (std::int32_t x = 0; x < fine.width; ++x) {
                    auto& cell = fine.cells[y * to_size(fine.width) + to_size(x)];
                    if (cell[4] == 0.0f) cell = from_coarser(coarse, fine.x0 + x, fine.y0 + static_cast<std::int32_t>(y));
                }
        });
    }

    std::mutex mutex;
    parallel_for(to_size(h), rows_per_chunk(w), [&](std::size_t begin, std::size_t end) {
        rect covered;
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
                    mean = from_coarser(levels.front(), p->live.x0 + x, p->live.y0 + static_cast<std::int32_t>(y));
                }
                for (int c = 0; c < 3; ++c) p->colour[c][i] += hidden * mean[to_size(c)];
                p->cover[i] += hidden * mean[3];
                if (p->cover[i] > 0.0f) covered.include(p->live.x0 + x, p->live.y0 + static_cast<std::int32_t>(y));
            }
        std::lock_guard<std::mutex> lock(mutex);
        p->covered[0].include(covered);
    });
}

// Whether cell i of `p` holds coverage of its own or shared.
bool lit_cell(const layer_planes& p, std::size_t i)
{
    return p.cover[i] > 0.0f || (p.share[3] && p.share[3][i] > 0.0f);
}

// Whether the layers composited so far leave pixel i open: farther layers show through it.
bool open_pixel(const layering& L, std::size_t i)
{
    return L.over[3][i] < 1.0f;
}

// The cells of each of `r`, of scale x scale pixels, that hold an open pixel, as rectangles in
// cells, found in one pass over the rows of both.
std::array<rect, 2> open_cells(const layering& L, const std::array<rect, 2>& r, std::int32_t scale)
{
    std::array<rect, 2> boxes;
    // The pixels of each rectangle: columns px0 .. px1 of rows py0 .. py1, none when it is empty.
    struct pixels {
        std::int32_t px0 = 0, px1 = 0, py0 = 0, py1 = 0;
    };
    std::array<pixels, 2> in;
    std::int32_t py0 = L.height, py1 = 0, widest = 1;
    for (std::size_t b = 0; b < 2; ++b) {
        if (r[b].empty()) continue;
        in[b] = {r[b].x0 * scale, std::min(L.width, r[b].x1 * scale), r[b].y0 * scale, std::min(L.height, r[b].y1 * scale)};
        py0 = std::min(py0, in[b].py0);
        py1 = std::max(py1, in[b].py1);
        widest = std::max(widest, in[b].px1 - in[b].px0);
    }
    if (py0 >= py1) return boxes;
    std::mutex mutex;
    parallel_for(to_size(py1 - py0), rows_per_chunk(widest), [&](std::size_t begin, std::size_t end) {
        std::array<rect, 2> part;
        for (std::size_t row = begin; row < end; ++row) {
            const std::int32_t y = py0 + static_cast<std::int32_t>(row);
            const std::size_t line = to_size(y) * to_size(L.width);
            for (std::size_t b = 0; b < 2; ++b) {
                const pixels& p = in[b];
                if (y < p.py0 || y >= p.py1) continue;
                std::int32_t x = p.px0;
                while (x < p.px1 && !open_pixel(L, line + to_size(x))) ++x;
                if (x == p.px1) continue;
                std::int32_t last = p.px1 - 1;
                while (!open_pixel(L, line + to_size(last))) --last;
                part[b].include(x / scale, y / scale);
                part[b].include(last / scale, y / scale);
            }
        }
        std::lock_guard<std::mutex> lock(mutex);
        for (std::size_t b = 0; b < 2; ++b) boxes[b].include(part[b]);
    });
    return boxes;
}

// Premultiplied colour and coverage over cells `area` of scale x scale pixels (coverage null
// where it is 1 throughout), and which cells of it to composite (null for all); `blurred`
// unless it is the layer of radius 0. The planes lie in the layers' memory.
struct layer_result {
    std::int32_t scale = 1;
    rect area;
    const float* colour[3] = {};
    const float* cover = nullptr;
    const std::uint8_t* marked = nullptr;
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

// A row of the parts' sums, from column x0: colour and coverage, and for each pixel whether a
// part holds and marks it (HELD) and whether that part was blurred (BLURRED).
struct row_sums {
    std::int32_t x0 = 0;
    std::vector<float> v[4];
    std::vector<std::uint8_t> held;
};
constexpr std::uint8_t HELD = 1, BLURRED = 2;

// Adds part t's colour and coverage along row y, from sums->x0 for as many columns as `sums`
// holds, to `sums`, where it holds and marks the pixels. From its cells at reduced resolution bilinearly, directly at full resolution (where
// it is exact, so that a part of coverage 1 gives its colour back and one of coverage 0 leaves
// the pixel as it was).
void add_part(const part_taps& t, std::int32_t y, row_sums* sums)
{
    const layer_result& r = *t.part;
    const std::int32_t x0 = std::max(t.px0, sums->x0);
    const std::int32_t x1 = std::min(t.px1, sums->x0 + static_cast<std::int32_t>(sums->held.size()));
    if (y < t.py0 || y >= t.py1 || x0 >= x1) return;
    const std::int32_t s = r.scale, aw = r.area.width();
    const std::int32_t cy = y / s - r.area.y0;
    // Indexed by the column of cells in the part.
    const std::uint8_t* marks = r.marked ? r.marked + to_size(cy + r.marked_y) * to_size(r.marked_stride) + to_size(r.marked_x) : nullptr;
    const std::uint8_t flags = r.blurred ? HELD | BLURRED : HELD;
    float* const v[4] = {sums->v[0].data(), sums->v[1].data(), sums->v[2].data(), sums->v[3].data()};
    std::uint8_t* held = sums->held.data();
    const auto to = [&](std::int32_t x) { return to_size(x - sums->x0); };
    if (s == 1) {
        const std::size_t line = to_size(cy) * to_size(aw);
        const float* colour[3] = {r.colour[0] + line, r.colour[1] + line, r.colour[2] + line};
        const float* cover = r.cover ? r.cover + line : nullptr;
        for (std::int32_t x = x0; x < x1; ++x) {
            const std::size_t cx = to_size(x - r.area.x0);
            if (marks && !marks[cx]) continue;
            const std::size_t j = to(x);
            for (int c = 0; c < 3; ++c) v[c][j] += colour[c][cx];
            v[3][j] += cover ? cover[cx] : 1.0f;
            held[j] |= flags;
        }
        return;
    }
    std::int32_t cy0, cy1;
    float fy;
    cell_taps(y, s, r.area.y0, r.area.height(), &cy0, &cy1, &fy);
    const std::size_t top = to_size(cy0) * to_size(aw), bottom = to_size(cy1) * to_size(aw);
    for (std::int32_t x = x0; x < x1; ++x) {
        if (marks && !marks[to_size(x / s - r.area.x0)]) continue;
        const std::size_t k = to_size(x - t.px0);
        const std::size_t a = top + to_size(t.cx0[k]), b = top + to_size(t.cx1[k]);
        const std::size_t c = bottom + to_size(t.cx0[k]), d = bottom + to_size(t.cx1[k]);
        const float fx = t.fx[k];
        const auto lerp = [&](const float* plane) {
            return (plane[a] * (1.0f - fx) + plane[b] * fx) * (1.0f - fy) + (plane[c] * (1.0f - fx) + plane[d] * fx) * fy;
        };
        const std::size_t j = to(x);
        for (int q = 0; q < 3; ++q) v[q][j] += lerp(r.colour[q]);
        v[3][j] += r.cover ? lerp(r.cover) : 1.0f;
        held[j] |= flags;
    }
}

// Puts the sum of `parts` (a layer's own pixels and the shares of them that the nearer layer
// blurred) behind what the nearer layers left, at every open pixel that a part holds and marks.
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
    parallel_for(to_size(py1 - py0), rows_per_chunk(L.width, static_cast<std::int64_t>(taps.size())), [&](std::size_t begin, std::size_t end) {
        row_sums sums;
        for (std::size_t row = begin; row < end; ++row) {
            const std::int32_t y = py0 + static_cast<std::int32_t>(row);
            std::int32_t px0 = L.width, px1 = 0;
            for (const part_taps& t : taps)
                if (y >= t.py0 && y < t.py1) px0 = std::min(px0, t.px0), px1 = std::max(px1, t.px1);
            // In spans that keep the sums in the core's nearest cache.
            for (std::int32_t x0 = px0; x0 < px1; x0 += COMPOSITE_SPAN) {
                const std::size_t n = to_size(std::min(COMPOSITE_SPAN, px1 - x0));
                sums.x0 = x0;
                for (auto& plane : sums.v) plane.assign(n, 0.0f);
                sums.held.assign(n, 0);
                for (const part_taps& t : taps) add_part(t, y, &sums);
                const std::size_t line = to_size(y) * to_size(L.width) + to_size(x0);
                for (std::size_t j = 0; j < n; ++j) {
                    const std::size_t i = line + j;
                    if (!sums.held[j] || !open_pixel(L, i)) continue;
                    float v[4] = {sums.v[0][j], sums.v[1][j], sums.v[2][j], sums.v[3][j]};
                    // The extension and the shares may together cover a pixel more than once;
                    // scaled back, they keep their colour.
                    if (const float times = v[3]; times > 1.0f)
                        for (float& q : v) q /= times;
                    const float open = 1.0f - L.over[3][i];
                    const float a = std::clamp(v[3], 0.0f, 1.0f);
                    for (int c = 0; c < 3; ++c) L.over[c][i] += open * v[c];
                    L.over[3][i] += open * a;
                    if (sums.held[j] & BLURRED) L.touched[i] = 1;
                }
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

// Makes and blurs layer k into `memory`'s results `into`: `box` holds its pixels, `nearer` is
// the largest |radius| of a nearer layer it is extended under; `tiles` follows the convolution's tiles. Only the
// cells that hold an open pixel are blurred; empty results when there are none.
layer_results render_layer(const layering& L, std::uint32_t k, const rect& box, float nearer, const bokeh_params_t* params,
                           const layer_rule& rule, const progress_observer& tiles, layer_memory* memory, result_memory* into,
                           const cats_eye_t& cats_eye)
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
    into->fit(planes.area.size());
    build_layer(L, k, &planes, memory);
    if (planes.any_hidden) extend_hidden(&planes, distance, memory);

    const rect& in = planes.area;
    const std::size_t n = in.size();
    layer_results results;
    results.own.scale = results.shared.scale = s;
    if (radius == 0.0f) {
        results.own.area = results.shared.area = in;
        for (int c = 0; c < 3; ++c) results.own.colour[c] = planes.colour[c];
        results.own.cover = planes.cover;
        // The shares wait for the farther layer, while the next layer takes the planes.
        if (planes.share[0]) {
            for (int c = 0; c < 4; ++c) {
                float* kept = into->floats(4 + to_size(c));
                std::copy_n(planes.share[c], n, kept);
                (c < 3 ? results.shared.colour[c] : results.shared.cover) = kept;
            }
        }
        return results;
    }

    // A layer's own pixels and the shares are blurred each only over the open cells that it
    // reaches, which for a ramp of depths are two neighbouring bands.
    const std::array<rect, 2>& covered = planes.covered;
    const std::array<rect, 2> out =
        open_cells(L, {grown(covered[0], reach, cells_w, cells_h), grown(covered[1], reach, cells_w, cells_h)}, s);
    rect both = out[0];
    both.include(out[1]);
    if (both.empty()) return results;
    bool opaque = true;
    for (std::size_t i = 0; i < n && opaque; ++i) opaque = planes.cover[i] == 1.0f;

    // Where the blurred layer can differ from 0: within the kernel's reach of its coverage. Only
    // plain pixels need telling, the others being blurred by their own layers anyway.
    const std::uint8_t* marked = nullptr;
    const rect plain = cells_of(L.plain, s);
    if (plain.meets(both)) {
        std::uint8_t* lit = memory->planes.bytes(0);
        std::uint8_t* mask = into->bytes(0);
        parallel_for(n, std::size_t{1} << 16, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) lit[i] = lit_cell(planes, i);
        });
        dilate(lit, mask, memory->planes.bytes(2), in.width(), in.height(), reach);
        marked = mask;
    }

    // One plan for both parts when they reach the same cells, else one each.
    std::vector<std::pair<rect, std::vector<convolution_plane>>> runs;
    for (layer_result* r : {&results.own, &results.shared}) {
        const bool own = r == &results.own;
        const rect& area = out[own ? 0 : 1];
        if (area.empty()) continue;
        r->area = area;
        r->blurred = true;
        r->marked = marked;
        r->marked_stride = in.width();
        r->marked_x = area.x0 - in.x0;
        r->marked_y = area.y0 - in.y0;
        if (runs.empty() || runs.back().first != area) runs.push_back({area, {}});
        for (int c = 0; c < 4; ++c) {
            if (c == 3 && own && opaque) continue;
            float* to = into->floats((own ? 0 : 4) + to_size(c));
            (c < 3 ? r->colour[c] : r->cover) = to;
            const float* from = own ? (c < 3 ? planes.colour[c] : planes.cover) : planes.share[c];
            runs.back().second.push_back({from, nullptr, to});
        }
    }
    // The second part's plan takes the first's kernel spectrum when their tiles agree.
    convolution_plan plan;
    for (const auto& [area, list] : runs) {
        convolution_plan earlier = std::move(plan);
        convolution_prepare(&plan, kernel,
                            convolution_area{in.width(), in.height(), area.x0 - in.x0, area.y0 - in.y0, area.width(), area.height()},
                            layer_cats_eye(cats_eye, s, in, L.radii[k] < 0.0f), &scaled, &earlier);
        convolution_run(&plan, list, tiles);
    }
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
                  const progress_observer& progress, const layer_rule& rule, const cats_eye_t& cats_eye,
                  const edge_matte* matte)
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

    // Each pixel's layer, the box of every layer's pixels, and the layers that take shares.
    L.far = plane_of<std::uint16_t>(count, "the layers of the blur");
    std::vector<rect> boxes(L.radii.size());
    L.shares.assign(L.radii.size(), 0);
    plane_buffer<std::uint8_t> matting;
    if (matte) {
        IMG_REQUIRE(matte->width == L.width && matte->height == L.height && matte->row_start.size() == to_size(L.height) + 1);
        L.matte = matte;
        L.sides.resize(matte->pixels.size());
        matting = plane_of<std::uint8_t>(count, "the soft edges of the blur");
        L.matting = matting.get();
    }
    std::mutex mutex;
    parallel_for(to_size(L.height), ROW_GRAIN * 4, [&](std::size_t begin, std::size_t end) {
        std::vector<rect> part(L.radii.size());
        std::vector<std::uint8_t> shares(L.radii.size());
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
                if (near_weight(L.radii, f, coc[i]) > 0.0f) {
                    part[f + 1].include(x, static_cast<std::int32_t>(y));
                    shares[f + 1] = 1;
                }
            }
        // A matte pixel belongs to the layers of its two sides too, unless they share one.
        for (std::size_t y = begin; y < end && L.matte; ++y)
            for (std::size_t m = L.matte->row_start[y]; m < L.matte->row_start[y + 1]; ++m) {
                const edge_matte_pixel& p = L.matte->pixels[m];
                const std::size_t i = y * to_size(L.width) + to_size(p.x);
                if (L.alpha && !(L.alpha[i] > 0.0f)) continue;
                matte_sides& s = L.sides[m];
                s.near = far_layer(L.radii, p.near, f);
                s.near_share = near_weight(L.radii, s.near, p.near);
                s.far = far_layer(L.radii, p.far, s.near);
                s.far_share = near_weight(L.radii, s.far, p.far);
                if (s.far + (s.far_share > 0.0f ? 1u : 0u) >= s.near) continue;
                L.matting[i] = UNDECIDED;
                for (const auto& [layer, share] : {std::pair{s.near, s.near_share}, std::pair{s.far, s.far_share}}) {
                    part[layer].include(p.x, static_cast<std::int32_t>(y));
                    if (share > 0.0f) {
                        part[layer + 1].include(p.x, static_cast<std::int32_t>(y));
                        shares[layer + 1] = 1;
                    }
                }
                if (p.near == 0.0f || p.far == 0.0f) plain.include(p.x, static_cast<std::int32_t>(y));
            }
        std::lock_guard<std::mutex> lock(mutex);
        for (std::size_t k = 0; k < part.size(); ++k) {
            boxes[k].include(part[k]);
            L.shares[k] = L.shares[k] | shares[k];
        }
        L.plain.include(plain);
    });
    std::vector<std::uint32_t> layers;
    for (std::uint32_t k = 0; k < L.radii.size(); ++k)
        if (!boxes[k].empty()) layers.push_back(k);
    // A layer shows through the blurred edge of a nearer one within the nearer one's |radius|
    // of it, and is blurred there from its own |radius| around: it is extended under a nearer
    // layer that comes within the sum of the two of its pixels, as far as the largest such sum.
    std::vector<float> nearer(layers.size(), 0.0f);
    for (std::size_t j = 0; j < layers.size(); ++j) {
        const float own = std::fabs(L.radii[layers[j]]);
        for (std::size_t m = j + 1; m < layers.size(); ++m) {
            const float other = std::fabs(L.radii[layers[m]]);
            if (other <= nearer[j]) continue;
            const auto within = static_cast<std::int32_t>(std::ceil(own + other));
            const rect reach = grown(boxes[layers[j]], within, L.width, L.height);
            const rect& them = boxes[layers[m]];
            if (reach.meets(them))
                nearer[j] = other;
        }
    }

    // Composited aside, so that a cancelled or failed blur leaves the picture as it was.
    float_picture result;
    float_picture_alloc(&result, L.width, L.height, picture->channels);
    plane_buffer<float> coverage;
    if (!L.alpha) coverage = plane_of<float>(count, "the blur's coverage");
    for (int c = 0; c < 3; ++c) L.over[c] = float_picture_channel(&result, c);
    L.over[3] = L.alpha ? float_picture_channel(&result, 3) : coverage.get();
    plane_buffer<std::uint8_t> touched = plane_of<std::uint8_t>(count, "the blur's marks");
    L.touched = touched.get();

    // The layers from the nearest: what a nearer layer covers wholly, no farther one need fill,
    // and a layer whose every cell is covered so is not blurred at all.
    layer_memory memory;
    std::size_t done = 0;
    // Between a layer's tiles the layers done are told again, so that a cancel need not wait
    // for a large layer to end.
    progress_observer tiles;
    if (progress) tiles = [&](std::size_t, std::size_t) { progress(done, layers.size()); };
    // A layer's own pixels wait for the shares of them that the nearer layer blurs: the two
    // are one surface and are put behind the nearer layers together, neither hiding the other.
    layer_result waiting;
    for (std::size_t j = layers.size(); j-- > 0;) {
        const std::uint32_t k = layers[j];
        result_memory* into = &memory.results[j % 2];
        layer_results made = render_layer(L, k, boxes[k], nearer[j], params, rule, tiles, &memory, into, cats_eye);
        composite(L, {&made.own, &waiting});
        IMG_REQUIRE(made.shared.empty() || (j > 0 && layers[j - 1] + 1 == k));
        waiting = made.shared;
        ++done;
        if (progress) progress(done, layers.size());
    }
    IMG_REQUIRE(waiting.empty());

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
