#include "depth_map.h"
#include "exif.h"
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

// One input in this many is saved as HEIC and AVIF too: their encoders take tens of milliseconds
// to start, which on every input would slow the fuzzer tenfold.
constexpr std::uint8_t HEIF_SAVE_EVERY = 16;

// The opened photo taken at full resolution and saved as the session saves it (encoded_result:
// 8 or 16 bits, the photo's profile or converted to sRGB, metadata written), in every format; the
// input's last byte chooses the bits and the profile, and whether HEIC and AVIF are written.
void save_in_every_format(photo opened, std::uint8_t choice)
{
    const pixel_buffer& pixels = opened.pixels;
    if (std::uint64_t(pixels.width) * std::uint64_t(pixels.height) > FUZZ_MAX_SAVED_PIXELS) return;
    picture_session session;
    session.commit(session.take(std::move(opened), "fuzz.jpg", working_size_text(0)));
    session.screen_pixels();
    settings_texts texts;
    texts[setting::bits] = choice & 1 ? "16" : "8";
    texts[setting::output_profile] = choice & 2 ? "srgb" : "keep";
    std::vector<picture_format> formats = {picture_format::jpeg, picture_format::png, picture_format::tiff,
                                           picture_format::ppm};
    if (choice % HEIF_SAVE_EVERY == 0) formats.insert(formats.end(), {picture_format::heif, picture_format::avif});
    for (const picture_format format : formats) {
        std::vector<std::string> warnings;
        try {
            session.encoded_result(format, texts, warnings);
        } catch (const std::exception&) {
        }
    }
}

} // namespace

// What opening a file does with its bytes: decode the photo in whatever format they hold (its
// orientation, profile and metadata included), take it as the source and prepare it at the
// smallest FFT size, and save small ones again as the session saves them. A refusal with a message is the expected end for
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
        display_pixels(picture_session().take(opened, "fuzz.jpg", "256").working);
        save_in_every_format(std::move(opened), size > 0 ? data[size - 1] : 0);
    } catch (const std::exception&) {
    }
    return 0;
}
