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

// Larger pictures are refused as if over the programs' limit: a few hundred bytes of
// arithmetic-coded data can declare a valid picture of 2^28 pixels, which would spend the
// fuzzer's memory limit on a picture that is merely large.
constexpr std::uint64_t FUZZ_MAX_PIXELS = std::uint64_t{1} << 22;

} // namespace

// What opening a file does with its bytes: decode the photo in whatever format they hold (its
// orientation, profile and metadata included), take it as the source and prepare it at the
// smallest FFT size. A refusal with a message is the expected end for damaged bytes; a crash, a
// contract failure or a sanitizer report is a bug.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The EXIF reader on its own too, with the bytes taken as an APP1 block and as an eXIf chunk.
    exif_orientation(data, size);
    exif_tiff_orientation(data, size);
    // The depth map a photo carries: damage gives a warning, never an exception.
    std::vector<std::string> warnings;
    embedded_depth_map(data, size, warnings, FUZZ_MAX_PIXELS);
    try {
        display_pixels(picture_session().take(decode_photo(data, size, FUZZ_MAX_PIXELS), "fuzz.jpg", "256").working);
    } catch (const std::exception&) {
    }
    return 0;
}
