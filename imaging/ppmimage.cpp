/*
 * Allocates, copies, pads, shrinks and windows pictures held as three separate planes of 16-bit
 * samples, and carries the samples to and from the real parts of the FFT planes. ppm_alloc sets a
 * picture's magic once its planes exist, and most functions here require that mark before they
 * touch samples. Resizing builds its result in a local picture and moves it into place at the end,
 * so an allocation that fails midway leaves the old picture usable. Padding followed by shrinking
 * can run as two steps over a full padded square, or as the one pass of pad_shrink, which can
 * share its target rows among threads.
 */
#include "ppmimage.h"

#include "contract.h"
#include "engine_path.h"
#include "errors.h"
#include "fftimage.h"
#include "mirror.h"
#include "parallel.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#define IMG_MODULE "ppmimage"

namespace {

// Widens both factors before multiplying, so a large picture does not overflow 32 bits. Called
// with a row number as the height, it gives the offset of that row's first sample: width 512, row
// 3 gives 1536.
std::size_t sample_count(std::int32_t width, std::int32_t height)
{
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
}

// Runs body(begin, end) over [0, count): shared out among the threads on the fast paths,
// in one piece on the calling thread on the literal one.
void for_ranges(std::size_t count, std::size_t grain, const std::function<void(std::size_t, std::size_t)>& body)
{
    // A grain equal to the count leaves parallel_for a single chunk.
    parallel_for(count, engine_current_path() == engine_path::literal ? count : grain, body);
}

constexpr std::size_t ELEMENT_GRAIN = std::size_t{1} << 16;

} // namespace

// Whatever the image held is dropped before the new planes are requested, so the old samples are
// gone even when this throws. A failure leaves an empty image, never one with only some of its
// planes.
void ppm_alloc(ppm_image_t* image, std::int32_t w, std::int32_t h)
{
    IMG_REQUIRE(w);
    IMG_REQUIRE(h);
    IMG_REQUIRE(w > 0 && h > 0);
    *image = ppm_image_t{};
    const std::size_t count = sample_count(w, h);
    // Each plane is requested only when the one before it succeeded, so a single test afterwards
    // covers all three.
    image->red = plane_calloc<std::int16_t>(count);
    if (image->red) image->green = plane_calloc<std::int16_t>(count);
    if (image->green) image->blue = plane_calloc<std::int16_t>(count);
    if (!(image->red && image->green && image->blue)) {
        *image = ppm_image_t{};
        throw out_of_memory_error("a picture of " + std::to_string(w) + " x " + std::to_string(h) + " pixels");
    }
    image->width = w;
    image->height = h;
    // Set last, so the mark appears only on an image whose planes and dimensions are complete.
    image->magic = PPM_IMAGE_T_MAGIC;
}

// The two pictures must be distinct objects: ppm_alloc empties the target before the source's
// planes are read.
void ppm_copy(ppm_image_t* image, const ppm_image_t* src)
{
    IMG_REQUIRE(src->width);
    IMG_REQUIRE(src->height);
    IMG_REQUIRE(src && src->magic == PPM_IMAGE_T_MAGIC);
    ppm_alloc(image, src->width, src->height);
    const std::size_t count = sample_count(src->width, src->height);
    std::copy_n(src->red.get(), count, image->red.get());
    std::copy_n(src->green.get(), count, image->green.get());
    std::copy_n(src->blue.get(), count, image->blue.get());
}

void ppm_free(ppm_image_t* image)
{
    // The reset also clears the mark, so freeing the same picture twice fails this requirement.
    IMG_REQUIRE(image && image->magic == PPM_IMAGE_T_MAGIC);
    *image = ppm_image_t{};
}

const std::int16_t* ppm_channel(const ppm_image_t* image, int channel)
{
    IMG_REQUIRE(channel >= 0);
    IMG_REQUIRE(channel < 3);
    IMG_REQUIRE(image && image->magic == PPM_IMAGE_T_MAGIC);
    const plane_buffer<std::int16_t>* planes[] = {&image->red, &image->green, &image->blue};
    return planes[channel]->get();
}

std::int16_t* ppm_channel(ppm_image_t* image, int channel)
{
    // Dropping const is valid here because the caller passed a picture it may modify; the checks
    // stay in the const overload alone.
    return const_cast<std::int16_t*>(ppm_channel(static_cast<const ppm_image_t*>(image), channel));
}

int ppm_clamp(int v)
{
    return v < 0 ? 0 : v > 255 ? 255 : v;
}

// Does nothing, so the calls that name a stage's picture have no effect on a run.
void ppm_dump(const ppm_image_t*, const char*) {}

// Centres the picture in a w2 x h2 one and fills the border through mirror. When the difference is
// odd the extra column or row falls on the right or bottom: width 5 padded to 8 gives ox = 1, so
// source column 0 lands on column 1 and two border columns follow column 4.
void ppm_pad(ppm_image_t* image, std::int32_t w2, std::int32_t h2)
{
    ppm_dump(image, "preresize.ppm");
    ppm_image_t padded;
    ppm_alloc(&padded, w2, h2);
    IMG_REQUIRE(w2 >= image->width);
    IMG_REQUIRE(h2 >= image->height);
    const std::int32_t ox = (w2 - image->width) / 2;
    const std::int32_t oy = (h2 - image->height) / 2;
    // The mirrored column is the same for each row and channel, so it is worked out once per
    // column here.
    std::vector<std::int32_t> source_column(static_cast<std::size_t>(w2));
    for (std::int32_t x = 0; x < w2; ++x) source_column[static_cast<std::size_t>(x)] = mirror(x - ox, image->width);
    for (int channel = 0; channel < 3; ++channel) {
        const std::int16_t* from = ppm_channel(image, channel);
        std::int16_t* to = ppm_channel(&padded, channel);
        for (std::int32_t y = 0; y < h2; ++y) {
            const std::int16_t* source_row = from + sample_count(image->width, mirror(y - oy, image->height));
            std::int16_t* target_row = to + sample_count(w2, y);
            for (std::int32_t x = 0; x < w2; ++x) target_row[x] = source_row[source_column[static_cast<std::size_t>(x)]];
        }
    }
    // The source samples are needed until the last row is copied, so the old planes go only now.
    ppm_free(image);
    *image = std::move(padded);
    ppm_dump(image, "postresize.ppm");
}

// Averages boxes of source pixels. Column x goes to target x * w2 / width: shrinking 5 columns to
// 2 sends columns 0, 1, 2 to target 0 and columns 3, 4 to target 1, so boxes may differ in size by
// one.
void ppm_shrink(ppm_image_t* image, std::int32_t w2, std::int32_t h2)
{
    IMG_REQUIRE(image && image->magic == PPM_IMAGE_T_MAGIC);
    IMG_REQUIRE(w2);
    IMG_REQUIRE(h2);
    // Shrinking only: a target larger than the source would leave some boxes empty and the
    // division below would divide by zero.
    IMG_REQUIRE(w2 <= image->width && h2 <= image->height);
    ppm_image_t reduced;
    ppm_alloc(&reduced, w2, h2);
    const std::int32_t width = image->width;
    const std::int32_t height = image->height;

    // Source rows fall into target rows in order, so one target row of sums is
    // gathered at a time; the sums are exact integers, whatever the order.
    std::vector<std::int32_t> target_column(static_cast<std::size_t>(width));
    std::vector<std::int64_t> columns_in_box(static_cast<std::size_t>(w2));
    for (std::int32_t x = 0; x < width; ++x) {
        const auto tx = static_cast<std::int32_t>(static_cast<std::int64_t>(x) * w2 / width);
        target_column[static_cast<std::size_t>(x)] = tx;
        ++columns_in_box[static_cast<std::size_t>(tx)];
    }
    std::vector<std::int64_t> sums(3 * static_cast<std::size_t>(w2));
    std::int32_t y = 0;
    for (std::int32_t ty = 0; ty < h2; ++ty) {
        std::fill(sums.begin(), sums.end(), 0);
        std::int64_t rows_in_box = 0;
        // y is not reset between target rows. The target index never falls as y grows and rises by
        // at most one per step, so each source row is consumed once, by the row it belongs to.
        for (; y < height && static_cast<std::int64_t>(y) * h2 / height == ty; ++y, ++rows_in_box)
            for (int channel = 0; channel < 3; ++channel) {
                const std::int16_t* source_row = ppm_channel(image, channel) + sample_count(width, y);
                std::int64_t* channel_sums = sums.data() + static_cast<std::size_t>(channel) * static_cast<std::size_t>(w2);
                for (std::int32_t x = 0; x < width; ++x)
                    channel_sums[target_column[static_cast<std::size_t>(x)]] += source_row[x];
            }
        for (int channel = 0; channel < 3; ++channel) {
            std::int16_t* target_row = ppm_channel(&reduced, channel) + sample_count(w2, ty);
            const std::int64_t* channel_sums = sums.data() + static_cast<std::size_t>(channel) * static_cast<std::size_t>(w2);
            // The quotient is truncated toward zero, and an average of 16-bit samples fits 16 bits
            // again, so the cast loses nothing.
            for (std::int32_t tx = 0; tx < w2; ++tx)
                target_row[tx] = static_cast<std::int16_t>(channel_sums[tx] / (rows_in_box * columns_in_box[static_cast<std::size_t>(tx)]));
        }
    }
    ppm_free(image);
    *image = std::move(reduced);
}

namespace {

// ppm_pad_shrink of a width x height picture whose channel c of row y starts at
// source(c, y), with a sample every `step` elements.
template <std::size_t step, class Source>
void pad_shrink(ppm_image_t* image, Source source, std::int32_t width, std::int32_t height, std::int32_t side,
                std::int32_t size)
{
    // Keeps ox and oy from going negative, so the whole source lies inside the padded square.
    IMG_REQUIRE(side >= width && side >= height);
    // With size at most side, each box holds at least one padded row and column, so no box size is
    // zero.
    IMG_REQUIRE(size > 0 && size <= side);
    ppm_image_t reduced;
    ppm_alloc(&reduced, size, size);
    const std::int32_t ox = (side - width) / 2;
    const std::int32_t oy = (side - height) / 2;

    // Column x of the padded square shows source column source_column[x] and falls into
    // target column target_column[x]; rows likewise, computed as they are met.
    std::vector<std::int32_t> source_column(static_cast<std::size_t>(side));
    std::vector<std::int32_t> target_column(static_cast<std::size_t>(side));
    std::vector<std::int64_t> columns_in_box(static_cast<std::size_t>(size));
    for (std::int32_t x = 0; x < side; ++x) {
        source_column[static_cast<std::size_t>(x)] = mirror(x - ox, width);
        // The product is taken in 64 bits because x * size can pass the 32-bit range for large
        // pictures.
        const auto tx = static_cast<std::int32_t>(static_cast<std::int64_t>(x) * size / side);
        target_column[static_cast<std::size_t>(x)] = tx;
        ++columns_in_box[static_cast<std::size_t>(tx)];
    }

    // Each target row gathers its own box of padded rows: first down the columns of the
    // source, each source row once with the number of padded rows that show it, then across
    // the padded columns. So the work grows with the picture and the working size, not with
    // the padded square. The sums are exact integers, equal to those of the padded square.
    for_ranges(static_cast<std::size_t>(size), 8, [&](std::size_t first, std::size_t last) {
        std::vector<std::int64_t> column_sums(static_cast<std::size_t>(width));
        std::vector<std::int64_t> sums(static_cast<std::size_t>(size));
        std::vector<std::int64_t> shown(static_cast<std::size_t>(height));
        std::vector<std::int32_t> rows_shown;
        std::vector<double> box_sizes(static_cast<std::size_t>(size));
        for (std::size_t ty = first; ty < last; ++ty) {
            // The first padded row of box ty is ty * side / size rounded up. For side 5 and size 2
            // the boxes are rows 0 to 2 and 3 to 4, the same split as ppm_shrink makes. One box's
            // end is the next one's begin, so no row is missed or counted twice.
            const std::int64_t y_begin = (static_cast<std::int64_t>(ty) * side + size - 1) / size;
            const std::int64_t y_end = ((static_cast<std::int64_t>(ty) + 1) * side + size - 1) / size;
            for (std::size_t tx = 0; tx < box_sizes.size(); ++tx)
                box_sizes[tx] = static_cast<double>((y_end - y_begin) * columns_in_box[tx]);
            rows_shown.clear();
            for (std::int64_t y = y_begin; y < y_end; ++y) {
                const std::int32_t sy = mirror(y - oy, height);
                // The count before the increment is zero only at the first sighting, so rows_shown
                // lists each source row once while shown holds how often it appears.
                if (shown[static_cast<std::size_t>(sy)]++ == 0) rows_shown.push_back(sy);
            }
            for (int channel = 0; channel < 3; ++channel) {
                std::fill(column_sums.begin(), column_sums.end(), 0);
                for (const std::int32_t sy : rows_shown) {
                    const auto* source_row = source(channel, sy);
                    const std::int64_t times = shown[static_cast<std::size_t>(sy)];
                    // The common weight of one skips the multiplication; both branches give the
                    // same sums.
                    if (times == 1)
                        for (std::size_t x = 0; x < column_sums.size(); ++x) column_sums[x] += source_row[x * step];
                    else
                        for (std::size_t x = 0; x < column_sums.size(); ++x) column_sums[x] += times * source_row[x * step];
                }
                std::fill(sums.begin(), sums.end(), 0);
                // A source column mirrored into several padded columns adds its finished sum once
                // for each of them.
                for (std::size_t x = 0; x < source_column.size(); ++x)
                    sums[static_cast<std::size_t>(target_column[x])] += column_sums[static_cast<std::size_t>(source_column[x])];
                // A sum below 2^53 divided by a box's size in double and truncated is the integer
                // quotient: the rounding error is below the quotient's distance to any other integer.
                std::int16_t* target_row = ppm_channel(&reduced, channel) + sample_count(size, static_cast<std::int32_t>(ty));
                for (std::size_t tx = 0; tx < sums.size(); ++tx) {
                    const auto quotient = static_cast<std::int64_t>(static_cast<double>(sums[tx]) / box_sizes[tx]);
                    target_row[tx] = static_cast<std::int16_t>(quotient);
                }
            }
            // Clears only the entries this box touched, which leaves shown all zero for the next
            // row without sweeping the full source height.
            for (const std::int32_t sy : rows_shown) shown[static_cast<std::size_t>(sy)] = 0;
        }
    });
    *image = std::move(reduced);
}

} // namespace

// The source is read until the reduced picture is complete, and only then is the target assigned.
void ppm_pad_shrink(ppm_image_t* image, const ppm_image_t* source, std::int32_t side, std::int32_t size)
{
    IMG_REQUIRE(source && source->magic == PPM_IMAGE_T_MAGIC);
    const std::int32_t width = source->width;
    const auto rows = [&](int channel, std::int32_t y) { return ppm_channel(source, channel) + sample_count(width, y); };
    pad_shrink<1>(image, rows, width, source->height, side, size);
}

// Reads 8-bit samples straight from a packed buffer, with no gap between rows, so no 16-bit copy
// of the full picture is made. With a step of 4 the fourth sample of each pixel is never read.
void ppm_pad_shrink_interleaved(ppm_image_t* image, const std::uint8_t* samples, std::int32_t width, std::int32_t height,
                                int step, std::int32_t side, std::int32_t size)
{
    IMG_REQUIRE(step == 3 || step == 4);
    const auto rows = [&](int channel, std::int32_t y) {
        return samples + sample_count(width, y) * static_cast<std::size_t>(step) + static_cast<std::size_t>(channel);
    };
    // Passing the step as a template argument makes the stride a constant in the inner loops.
    if (step == 3)
        pad_shrink<3>(image, rows, width, height, side, size);
    else
        pad_shrink<4>(image, rows, width, height, side, size);
}

// Writes the real parts only; the caller must have zeroed the imaginary parts. The size is taken
// from the first plane, and the other two must match it.
bool ppm_to_planes(fft_image_t* fimages, const ppm_image_t* pimage)
{
    const std::int32_t FW = fimages[0].width;
    const std::int32_t FH = fimages[0].height;
    // A mismatch is reported before any plane is written, so the caller can still refuse the run.
    if (pimage->width != FW || pimage->height != FH) return false;
    IMG_REQUIRE((&fimages[0]) && (&fimages[0])->magic == FFT_IMAGE_MAGIC);
    IMG_REQUIRE((&fimages[1]) && (&fimages[1])->magic == FFT_IMAGE_MAGIC);
    IMG_REQUIRE((&fimages[2]) && (&fimages[2])->magic == FFT_IMAGE_MAGIC);
    const std::size_t count = sample_count(FW, FH);
    for (int channel = 0; channel < 3; ++channel) {
        const std::int16_t* samples = ppm_channel(pimage, channel);
        float* re = fimages[channel].re.get();
        for_ranges(count, ELEMENT_GRAIN, [&](std::size_t begin, std::size_t end) {
            // The scaled value fits 32 bits even for -32768, which gives -134217728, and the float
            // holds it exactly because the factor is a power of two. A sample of 255 becomes
            // 1044480.
            for (std::size_t i = begin; i < end; ++i) re[i] = static_cast<float>(static_cast<std::int32_t>(samples[i]) * 4096);
        });
    }
    return true;
}

// Undoes the scaling of ppm_to_planes by multiplying by 1/4096, and ignores the imaginary parts.
// The picture must already have the planes' size.
void ppm_from_planes(const fft_image_t* fimages, ppm_image_t* pimage)
{
    const std::int32_t FW = fimages[0].width;
    const std::int32_t FH = fimages[0].height;
    IMG_REQUIRE(pimage->width == FW);
    IMG_REQUIRE(pimage->height == FH);
    const std::size_t count = sample_count(FW, FH);
    for (int channel = 0; channel < 3; ++channel) {
        std::int16_t* samples = ppm_channel(pimage, channel);
        const float* re = fimages[channel].re.get();
        for_ranges(count, ELEMENT_GRAIN, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) {
                // Truncated toward zero, then clamped; tested on the real value so that
                // no float outside the integer range is ever converted.
                const double v = re[i] * 0.000244140625;
                // The negated test also sends not-a-number to 0. A plane value of 1044480 gives
                // 255, 1042000 gives 254.39 and so 254, and 4000 gives 0.
                samples[i] = static_cast<std::int16_t>(!(v >= 1.0) ? 0 : v >= 255.0 ? 255 : static_cast<int>(v));
            }
        });
    }
}

rgb8_image ppm_window_rgb8(const ppm_image_t* image, std::int32_t dw, std::int32_t dh)
{
    IMG_REQUIRE(image && image->magic == PPM_IMAGE_T_MAGIC);
    IMG_REQUIRE(dw >= 0 && dw <= image->width && dh >= 0 && dh <= image->height);
    // Centred like ppm_pad: a 341-wide window of a 512-wide picture starts at column 85, leaving
    // the odd column on the right.
    const std::int32_t x0 = (image->width - dw) / 2;
    const std::int32_t y0 = (image->height - dh) / 2;
    rgb8_image window;
    window.width = dw;
    window.height = dh;
    window.pixels.resize(3 * sample_count(dw, dh));
    std::uint8_t* out = window.pixels.data();
    for (std::int32_t i = 0; i < dh; ++i)
        for (std::int32_t j = 0; j < dw; ++j) {
            // Only the low eight bits of each sample are kept, so 0 to 255 pass unchanged while a
            // sample of 300 comes out as 44.
            const std::size_t k = sample_count(image->width, y0 + i) + static_cast<std::size_t>(x0 + j);
            *out++ = static_cast<std::uint8_t>(image->red[k] & 255);
            *out++ = static_cast<std::uint8_t>(image->green[k] & 255);
            *out++ = static_cast<std::uint8_t>(image->blue[k] & 255);
        }
    return window;
}
