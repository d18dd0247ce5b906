/*
 * Filters and compresses the rows of a picture and appends the result to a PNG being built. The
 * picture is cut into pieces of whole rows, and the first callback of append_png_image_data
 * converts and filters one piece using buffers of its own. zlib_stream_of_pieces takes those bytes
 * and passes compressed data to the second callback, which gathers it in `pending` until a full
 * IDAT chunk can be written.
 */
#include "png_image_data.h"

#include "contract.h"
#include "parallel_deflate.h"
#include "pixel_rows.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include <zlib.h>

#define IMG_MODULE "png_image_data"

namespace {

// Filtered bytes aimed at per piece, before compression; a longer row makes a piece by itself.
constexpr std::size_t PIECE_BYTES = std::size_t{1} << 18;
// IDAT chunks of at most this many bytes of the stream.
constexpr std::size_t CHUNK_BYTES = std::size_t{1} << 20;

// PNG stores these numbers in front of the rows, so the format fixes the values.
enum png_filter : std::uint8_t { none = 0, sub = 1, up = 2, average = 3, paeth = 4 };

// Picks whichever of a (left), b (above) and c (above left) lies nearest to a + b - c. Ties go to
// a, then b, an order the decoder repeats. With 50, 60 and 50 the estimate is 60, so b wins.
std::uint8_t paeth_predictor(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
    return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// Filters `row` (with `previous` above it, zeros for the first row) by `filter` into `out`;
// `bpp` bytes make a pixel. Returns the sum of the filtered bytes taken as signed.
std::size_t filter_row(png_filter filter, const std::uint8_t* row, const std::uint8_t* previous, std::size_t size,
                       std::size_t bpp, std::uint8_t* out)
{
    std::size_t sum = 0;
    for (std::size_t i = 0; i < size; ++i) {
        // Prediction uses the unfiltered bytes; those left of the first pixel count as zero.
        const int a = i >= bpp ? row[i - bpp] : 0, b = previous[i], c = i >= bpp ? previous[i - bpp] : 0;
        int predicted = 0;
        switch (filter) {
        case none: break;
        case sub: predicted = a; break;
        case up: predicted = b; break;
        case average: predicted = (a + b) / 2; break;
        case paeth: predicted = paeth_predictor(a, b, c); break;
        }
        // The difference wraps modulo 256 and a decoder's addition wraps back: 3 less a prediction
        // of 5 is stored as 254, which counts as 2 in the sum.
        out[i] = static_cast<std::uint8_t>(row[i] - predicted);
        sum += static_cast<std::size_t>(std::abs(static_cast<int>(static_cast<std::int8_t>(out[i]))));
    }
    return sum;
}

// Row `y` of the picture as PNG stores it, into `bytes`.
template <class Sample>
void stored_row(converted_rows<Sample>& rows, std::size_t y, std::size_t samples, std::uint8_t* bytes)
{
    const Sample* row = rows.row(y);
    if constexpr (sizeof(Sample) == 1) {
        std::memcpy(bytes, row, samples);
    } else {
        for (std::size_t i = 0; i < samples; ++i) {
            bytes[2 * i] = static_cast<std::uint8_t>(row[i] >> 8);
            bytes[2 * i + 1] = static_cast<std::uint8_t>(row[i]);
        }
    }
}

void put_u32(std::vector<std::uint8_t>& file, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) file.push_back(static_cast<std::uint8_t>(value >> shift));
}

// The length counts the data alone, while the checksum covers type and data. `data` must not point
// into `file`, whose growth may move its bytes.
void put_chunk(std::vector<std::uint8_t>& file, const char (&type)[5], const std::uint8_t* data, std::size_t size)
{
    IMG_REQUIRE(size <= CHUNK_BYTES);
    put_u32(file, static_cast<std::uint32_t>(size));
    // An index stays valid when the inserts below reallocate.
    const std::size_t start = file.size();
    file.insert(file.end(), type, type + 4);
    file.insert(file.end(), data, data + size);
    const uLong crc = crc32(0, file.data() + start, static_cast<uInt>(size + 4));
    put_u32(file, static_cast<std::uint32_t>(crc));
}

} // namespace

template <class Sample>
void append_png_image_data(std::vector<std::uint8_t>& file, const pixel_buffer& pixels, int level)
{
    const auto height = static_cast<std::size_t>(pixels.height);
    const std::size_t samples = std::size_t(pixels.width) * static_cast<std::size_t>(pixels.channels);
    const std::size_t row_bytes = samples * sizeof(Sample);
    const std::size_t bpp = static_cast<std::size_t>(pixels.channels) * sizeof(Sample);
    // The filter byte counts too: rows of 12000 bytes give 262144 / 12001 = 21 to a piece, and
    // 3000 of them make 143 pieces, the last with 18.
    const std::size_t rows_per_piece = std::max<std::size_t>(1, PIECE_BYTES / std::max<std::size_t>(1, row_bytes + 1));
    const std::size_t pieces = std::max<std::size_t>(1, (height + rows_per_piece - 1) / rows_per_piece);
    std::vector<std::uint8_t> pending;
    zlib_stream_of_pieces(
        pieces, level,
        [&](std::size_t piece, std::vector<std::uint8_t>& bytes) {
            converted_rows<Sample> rows(pixels, pixels.channels);
            const std::size_t first = piece * rows_per_piece;
            const std::size_t count = std::min(rows_per_piece, height - std::min(height, first));
            std::vector<std::uint8_t> previous(row_bytes, 0), current(row_bytes), trial(row_bytes);
            // Filters refer to the row above even across a piece boundary, so it is converted
            // again here and no piece depends on another.
            if (first > 0) stored_row(rows, first - 1, samples, previous.data());
            bytes.resize(count * (row_bytes + 1));
            for (std::size_t y = 0; y < count; ++y) {
                stored_row(rows, first + y, samples, current.data());
                std::uint8_t* out = bytes.data() + y * (row_bytes + 1);
                std::size_t best = filter_row(none, current.data(), previous.data(), row_bytes, bpp, out + 1);
                out[0] = none;
                for (const png_filter filter : {sub, up, average, paeth}) {
                    const std::size_t sum = filter_row(filter, current.data(), previous.data(), row_bytes, bpp, trial.data());
                    // Strictly smaller, so a tie keeps the earlier filter and saves the copy.
                    if (sum < best) {
                        best = sum;
                        out[0] = filter;
                        std::memcpy(out + 1, trial.data(), row_bytes);
                    }
                }
                previous.swap(current);
            }
        },
        [&](std::size_t, const std::uint8_t* data, std::size_t size) {
            pending.insert(pending.end(), data, data + size);
            // Less than one full chunk is left over for the next call or for the final put_chunk.
            while (pending.size() >= CHUNK_BYTES) {
                put_chunk(file, "IDAT", pending.data(), CHUNK_BYTES);
                pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(CHUNK_BYTES));
            }
        });
    if (!pending.empty()) put_chunk(file, "IDAT", pending.data(), pending.size());
    put_chunk(file, "IEND", nullptr, 0);
}

// The template's body is visible only here, so callers elsewhere link against these two.
template void append_png_image_data<std::uint8_t>(std::vector<std::uint8_t>&, const pixel_buffer&, int);
template void append_png_image_data<std::uint16_t>(std::vector<std::uint8_t>&, const pixel_buffer&, int);
