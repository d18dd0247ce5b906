/*
 * Compresses made-up byte pieces and pictures in parallel and checks that zlib, libtiff and the
 * photo decoder give the same data back. The round-trip tests repeat the work under an engine set
 * to different thread counts, keep the output of the first count and compare the others with it,
 * so a result that depends on scheduling fails. The last test goes round the photo decoder and
 * reads TIFF strips straight through libtiff, which checks the layout as well as the samples.
 */
#include "engine_runs.h"
#include "parallel_deflate.h"
#include "photo_file.h"
#include "photo_fixtures.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <tiffio.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Pieces of lengths from 0 up, half of each noise and half runs, so that both stored and
// compressed blocks occur.
std::vector<std::vector<std::uint8_t>> sample_pieces(std::size_t count)
{
    std::vector<std::vector<std::uint8_t>> pieces(count);
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < count; ++i) {
        // Piece 0 is empty, piece 1 has 7919 bytes, piece 12 has 95028, and piece 13 wraps round
        // to 2947, so long and short pieces stand side by side.
        pieces[i].resize(i * 7919 % 100000);
        for (std::size_t k = 0; k < pieces[i].size(); ++k) {
            state = state * 1664525u + 1013904223u;
            // The noise takes the top byte because the low bits of such a generator repeat after
            // short periods. Bytes 0 to 999 are noise, 1000 to 1999 are 0, and 3000 to 3999 are 1;
            // the run value stays below 50, so the cast loses nothing.
            pieces[i][k] = k % 2000 < 1000 ? static_cast<std::uint8_t>(state >> 24) : static_cast<std::uint8_t>(k / 2000);
        }
    }
    return pieces;
}

// zlib's own inflater on a whole zlib stream of a known length.
std::vector<std::uint8_t> inflated(const std::vector<std::uint8_t>& stream, std::size_t length)
{
    // The spare byte gives an empty stream a real buffer and exposes a stream that holds too much:
    // one byte extra shows in the size, more makes uncompress fail with Z_BUF_ERROR.
    std::vector<std::uint8_t> out(length + 1);
    uLongf size = static_cast<uLongf>(out.size());
    EXPECT_EQ(uncompress(out.data(), &size, stream.data(), static_cast<uLong>(stream.size())), Z_OK);
    out.resize(size);
    return out;
}

piece_filler filler_of(const std::vector<std::vector<std::uint8_t>>& pieces)
{
    // The filler holds a reference, so the pieces must outlive it; it only reads them, which lets
    // several threads call it at once.
    return [&pieces](std::size_t i, std::vector<std::uint8_t>& bytes) { bytes = pieces[i]; };
}

// Samples that vary from pixel to pixel, noise in the low bits on a smooth ramp, as a photo's are.
pixel_buffer photo_like(int width, int height, int channels, int bits)
{
    pixel_buffer pixels = gradient_pixels(width, height, channels, bits);
    std::uint32_t state = 99;
    const std::uint32_t noise = bits == 8 ? 7 : 1023;
    // The shift binds before the mask, so the noise comes from the generator's high bits and flips
    // at most the low 3 bits here, the low 10 in the 16-bit loop.
    for (auto& s : pixels.samples8) s = static_cast<std::uint8_t>(s ^ ((state = state * 1664525u + 1013904223u) >> 24 & noise));
    for (auto& s : pixels.samples16) s = static_cast<std::uint16_t>(s ^ ((state = state * 1664525u + 1013904223u) >> 16 & noise));
    return pixels;
}

} // namespace

TEST(ParallelDeflate, EachPieceInflatesBackTheSameAtEveryThreadCount)
{
    const auto pieces = sample_pieces(23);
    std::vector<std::vector<std::uint8_t>> first_streams;
    for (int threads : {1, 3}) {
        const using_run engine({engine_current_path(), threads});
        std::vector<std::vector<std::uint8_t>> streams(pieces.size());
        std::size_t expected = 0;
        zlib_pieces(pieces.size(), 1, filler_of(pieces), [&](std::size_t i, const std::uint8_t* data, std::size_t size) {
            // The order of delivery is part of the check: the index must count up from 0 even when
            // 3 threads finish pieces out of turn.
            EXPECT_EQ(i, expected++);
            streams[i].assign(data, data + size);
        });
        ASSERT_EQ(expected, pieces.size());
        for (std::size_t i = 0; i < pieces.size(); ++i)
            EXPECT_EQ(inflated(streams[i], pieces[i].size()), pieces[i]) << "piece " << i << ", threads " << threads;
        if (first_streams.empty()) first_streams = streams;
        EXPECT_EQ(streams, first_streams) << "threads " << threads;
    }
}

TEST(ParallelDeflate, PiecesJoinIntoOneStreamThatInflatesWhole)
{
    // With a count of 1 the sole piece is piece 0, which is empty, so that case covers a stream of
    // no data.
    for (std::size_t count : {std::size_t{1}, std::size_t{2}, std::size_t{41}}) {
        const auto pieces = sample_pieces(count);
        std::vector<std::uint8_t> whole;
        for (const auto& piece : pieces) whole.insert(whole.end(), piece.begin(), piece.end());
        std::vector<std::uint8_t> first;
        for (int threads : {1, 3}) {
            const using_run engine({engine_current_path(), threads});
            std::vector<std::uint8_t> stream;
            zlib_stream_of_pieces(count, 6, filler_of(pieces), [&](std::size_t, const std::uint8_t* data, std::size_t size) {
                // The index is ignored, so pieces delivered out of order would join wrongly and
                // fail the checks below.
                stream.insert(stream.end(), data, data + size);
            });
            EXPECT_EQ(inflated(stream, whole.size()), whole) << count << " pieces, threads " << threads;
            if (first.empty()) first = stream;
            EXPECT_EQ(stream, first) << count << " pieces, threads " << threads;
        }
    }
}

// Pictures large enough for many strips or pieces: libtiff and libpng read back every sample,
// and the file is the same whatever the number of threads that made it.
TEST(ParallelDeflate, TiffAndPngOfManyPiecesReadBackBitForBitAtEveryThreadCount)
{
    const struct { int width, height, channels, bits; } cases[] = {
        {301, 433, 3, 8}, {301, 433, 4, 8}, {257, 611, 3, 16}, {257, 611, 4, 16}, {4000, 3, 3, 16}, {1, 700, 3, 8},
    };
    for (const picture_format format : {picture_format::tiff, picture_format::png})
        for (const auto& c : cases) {
            const pixel_buffer source = photo_like(c.width, c.height, c.channels, c.bits);
            const std::string name = std::string(format == picture_format::tiff ? "TIFF " : "PNG ") +
                                     std::to_string(c.width) + " x " + std::to_string(c.height) + ", " +
                                     std::to_string(c.channels) + " channels of " + std::to_string(c.bits) + " bits";
            std::vector<std::uint8_t> first;
            for (int threads : {1, 2, 3}) {
                const using_run engine({engine_current_path(), threads});
                const std::vector<std::uint8_t> file = encode_photo(format, source, {}, {.bits = c.bits});
                if (first.empty()) first = file;
                EXPECT_EQ(file, first) << name << ", threads " << threads;
            }
            const photo opened = decode_photo(first.data(), first.size());
            EXPECT_TRUE(opened.warnings.empty()) << name;
            EXPECT_TRUE(same_pixels(opened.pixels, source)) << name;
        }
}

// The strips as libtiff lays them out: several, deflate with the horizontal predictor, each
// readable on its own.
TEST(TiffStrips, StripsReadOneByOneGiveTheSamples)
{
    const pixel_buffer source = photo_like(257, 611, 4, 16);
    const std::vector<std::uint8_t> file = encode_photo(picture_format::tiff, source, {}, {.bits = 16});
    const scratch_folder folder;
    const std::string path = folder.path("strips.tif");
    put_file(path, file);
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    ASSERT_TRUE(tiff);
    // TIFFGetField writes through untyped variadic pointers, so these must have the 16-bit type of
    // their tags.
    std::uint16_t compression = 0, predictor = 0;
    TIFFGetField(tiff, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tiff, TIFFTAG_PREDICTOR, &predictor);
    EXPECT_EQ(compression, COMPRESSION_ADOBE_DEFLATE);
    EXPECT_EQ(predictor, PREDICTOR_HORIZONTAL);
    EXPECT_GT(TIFFNumberOfStrips(tiff), 1u);
    const tmsize_t strip_size = TIFFStripSize(tiff);
    std::vector<std::uint8_t> strip(static_cast<std::size_t>(strip_size));
    std::vector<std::uint8_t> samples;
    for (std::uint32_t s = 0; s < TIFFNumberOfStrips(tiff); ++s) {
        const tmsize_t got = TIFFReadEncodedStrip(tiff, s, strip.data(), strip_size);
        ASSERT_GT(got, 0) << "strip " << s;
        // The last strip may hold fewer rows, so the count returned, not the strip size, says how
        // much to keep.
        samples.insert(samples.end(), strip.begin(), strip.begin() + got);
    }
    TIFFClose(tiff);
    // libtiff undoes the predictor and returns samples in the machine's byte order, so the raw
    // bytes of the source can be compared. The size check comes first because std::equal reads as
    // many bytes from here as samples holds.
    const auto* want = reinterpret_cast<const std::uint8_t*>(source.samples16.data());
    ASSERT_EQ(samples.size(), 2 * source.samples16.size());
    EXPECT_TRUE(std::equal(samples.begin(), samples.end(), want));
}
