#include "colour.h"
#include "depth_map.h"
#include "exif.h"
#include "metadata.h"
#include "photo_file.h"
#include "picture_session.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace {

// Larger pictures are refused as if over the programs' budget: a few hundred bytes of
// arithmetic-coded data can declare a valid picture of 768 MiB, which would spend the fuzzer's
// memory limit on a picture that is merely large.
constexpr std::uint64_t FUZZ_MAX_BYTES = std::uint64_t{3} << 22;

// Pictures up to this many pixels are also saved in every format: the encoders, the colour
// conversion and the metadata writer see what decoding gave, profile and tags included.
constexpr std::uint64_t FUZZ_MAX_SAVED_PIXELS = 1 << 16;

void save_in_every_format(const photo& opened)
{
    const pixel_buffer& pixels = opened.pixels;
    if (std::uint64_t(pixels.width) * std::uint64_t(pixels.height) > FUZZ_MAX_SAVED_PIXELS) return;
    std::vector<std::uint8_t> screen = pixels.samples8;
    if (!screen.empty())
        convert_to_srgb(screen.data(), std::size_t(pixels.width) * std::size_t(pixels.height), pixels.channels,
                        opened.icc_profile);
    for (const picture_format format : {picture_format::jpeg, picture_format::png, picture_format::tiff, picture_format::ppm}) {
        std::vector<std::string> warnings;
        try {
            save_options options;
            options.resolution = opened.metadata.resolution;
            options.bits = format == picture_format::jpeg ? 8 : pixels.bits;
            std::vector<std::uint8_t> file = encode_photo(format, pixels, opened.icc_profile, options, &warnings);
            if (format != picture_format::ppm) with_metadata(std::move(file), opened.metadata, pixels.width, pixels.height, warnings);
        } catch (const std::exception&) {
        }
    }
}

} // namespace

// What opening a file does with its bytes: decode the photo in whatever format they hold (its
// orientation, profile and metadata included), take it as the source and prepare it at the
// smallest FFT size, and save small ones again. A refusal with a message is the expected end for
// damaged bytes; a crash, a contract failure or a sanitizer report is a bug.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The EXIF reader on its own too, with the bytes taken as an APP1 block and as an eXIf chunk.
    exif_orientation(data, size);
    exif_tiff_orientation(data, size);
    // The depth map a photo carries: damage found gives a warning, never an exception; damage
    // in its coded picture a refusal when it is decoded.
    std::vector<std::string> warnings;
    if (const auto found = find_embedded_depth(data, size, warnings, FUZZ_MAX_BYTES)) {
        try {
            decode_embedded_depth(*found);
        } catch (const std::exception&) {
        }
    }
    try {
        photo opened = decode_photo(data, size, FUZZ_MAX_BYTES);
        save_in_every_format(opened);
        display_pixels(picture_session().take(std::move(opened), "fuzz.jpg", "256").working);
    } catch (const std::exception&) {
    }
    return 0;
}
