/*
 * Splits a picture into strips of whole rows and hands them to zlib_pieces with two callbacks: one
 * fills a strip's bytes with predicted samples, the other passes the compressed result to libtiff.
 * The row count from tiff_rows_per_strip has to be the one set in the TIFF's fields and given to
 * tiff_write_strips, since it decides which rows a strip index means.
 */
#include "tiff_strips.h"

#include "contract.h"
#include "parallel_deflate.h"
#include "pixel_rows.h"

#include <algorithm>
#include <cstring>

#define IMG_MODULE "tiff_strips"

namespace {

constexpr std::size_t STRIP_BYTES = std::size_t{1} << 18;

// TIFF's horizontal predictor: each sample less the same channel's sample of the pixel to its
// left, modulo the sample's range.
template <class Sample> void predict_row(Sample* row, std::size_t samples, std::size_t channels)
{
    // Runs from right to left so that the sample subtracted still has its original value. With one
    // 8-bit channel, 10 12 11 becomes 10 2 255; the first pixel stays as it is.
    for (std::size_t i = samples; i-- > channels;) row[i] = static_cast<Sample>(row[i] - row[i - channels]);
}

} // namespace

std::uint32_t tiff_rows_per_strip(const pixel_buffer& pixels, int sample_bytes)
{
    const std::size_t row_bytes =
        std::size_t(pixels.width) * static_cast<std::size_t>(pixels.channels) * static_cast<std::size_t>(sample_bytes);
    // A 4000-pixel RGB row of 16-bit samples takes 24000 bytes, which gives 10 rows. A row longer
    // than STRIP_BYTES gets a strip to itself, and the inner maximum avoids dividing by zero for
    // an empty row.
    const std::size_t rows = std::max<std::size_t>(1, STRIP_BYTES / std::max<std::size_t>(1, row_bytes));
    return static_cast<std::uint32_t>(std::min(rows, std::size_t(std::max(pixels.height, 1))));
}

template <class Sample>
bool tiff_write_strips(TIFF* tiff, const pixel_buffer& pixels, std::uint32_t rows_per_strip, int level)
{
    IMG_REQUIRE(rows_per_strip > 0);
    const auto height = static_cast<std::size_t>(pixels.height);
    const std::size_t samples = std::size_t(pixels.width) * static_cast<std::size_t>(pixels.channels);
    // Rounded up: 25 rows at 10 a strip make 3 strips, the last of 5 rows.
    const std::size_t strips = (height + rows_per_strip - 1) / rows_per_strip;
    bool written = true;
    zlib_pieces(
        strips, level,
        [&](std::size_t strip, std::vector<std::uint8_t>& bytes) {
            // Made anew for each strip, so strips prepared at the same time share no row storage.
            converted_rows<Sample> rows(pixels, pixels.channels);
            const std::size_t first = strip * rows_per_strip;
            const std::size_t count = std::min<std::size_t>(rows_per_strip, height - first);
            bytes.resize(count * samples * sizeof(Sample));
            for (std::size_t y = 0; y < count; ++y) {
                Sample* row = rows.row(first + y);
                predict_row(row, samples, static_cast<std::size_t>(pixels.channels));
                std::memcpy(bytes.data() + y * samples * sizeof(Sample), row, samples * sizeof(Sample));
            }
        },
        [&](std::size_t strip, const std::uint8_t* data, std::size_t size) {
            // After the first refusal the && keeps the remaining strips from reaching libtiff.
            written = written && TIFFWriteRawStrip(tiff, static_cast<std::uint32_t>(strip), const_cast<std::uint8_t*>(data),
                                                   static_cast<tmsize_t>(size)) >= 0;
        });
    return written;
}

template bool tiff_write_strips<std::uint8_t>(TIFF*, const pixel_buffer&, std::uint32_t, int);
template bool tiff_write_strips<std::uint16_t>(TIFF*, const pixel_buffer&, std::uint32_t, int);
