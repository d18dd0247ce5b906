#include "exif.h"
#include "jpeg.h"
#include "picture_session.h"

#include <cstddef>
#include <cstdint>
#include <exception>

namespace {

// Larger pictures are refused as if over the programs' limit: a few hundred bytes of
// arithmetic-coded data can declare a valid picture of 2^28 pixels, which would spend the
// fuzzer's memory limit on a picture that is merely large.
constexpr std::uint64_t FUZZ_MAX_PIXELS = std::uint64_t{1} << 22;

} // namespace

// What opening a file does with its bytes: decode (the EXIF orientation included), take the
// picture as the source, prepare it at the smallest FFT size. A refusal with a message is the
// expected end for damaged bytes; a crash, a contract failure or a sanitizer report is a bug.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The EXIF reader on its own too, with the bytes taken as an APP1 block.
    exif_orientation(data, size);
    try {
        const rgb8_image picture = jpeg_decode(data, size, FUZZ_MAX_PIXELS);
        display_pixels(picture_session().take(picture, "fuzz.jpg", "256"));
    } catch (const std::exception&) {
    }
    return 0;
}
