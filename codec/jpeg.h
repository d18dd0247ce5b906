#pragma once

#include "errors.h"
#include "photo.h"
#include "picture_limit.h"
#include "rgb8_image.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// JPEG files on libjpeg-turbo.
//
// Decoding gives 8-bit RGB at full size with the library's default settings: grayscale is
// replicated into the three channels; CMYK and YCCK are converted here, the samples read as
// inverted (0 = full ink) when an Adobe marker is present, as Adobe applications write them,
// else as ink amounts; jpeg_decode_photo converts them through a CMYK profile the file carries
// (colour.h's cmyk_conversion), giving sRGB. Whatever the library refuses is reported as "JPEG error #N: WORDS", N
// being libjpeg's message code and WORDS its text for it ("Not a JPEG file: starts with 0x42
// 0x4d" for content that is no JPEG). A file of more than 100 scans is refused as "JPEG error:
// the file has more than 100 scans, more than any photo is made of". The warnings that mean picture data is missing or garbled (premature
// end of the file, a marker or a bad code inside the scan data, a lost restart sequence) are
// refused the same way with the warning's code, so a truncated or damaged file never opens as
// a partly grey picture; a file must be complete up to its end marker. Other warnings leave the
// picture whole (stray bytes between markers, an unknown JFIF revision or Adobe transform, a bad
// ICC marker) and are ignored. Nothing is ever printed.
//
// A photo whose EXIF block (APP1) gives an orientation of 2 to 8 is turned upright (exif.h),
// as photo viewers show it; a damaged EXIF block is ignored. jpeg_decode and jpeg_read ignore
// embedded ICC profiles and take the samples as they stand; jpeg_decode_photo keeps them, and
// the JFIF density as the photo's resolution.

// A picture the codec cannot decode or encode. The message is "JPEG error #N: WORDS" with
// libjpeg's message code and text, or the size refusal of picture_limit.h for a header beyond
// the budget.
struct jpeg_error : picture_format_error {
    using picture_format_error::picture_format_error;
};

// Decodes `size` bytes at `data` (read only, kept by the caller). A header declaring more than
// `max_bytes` bytes is refused before any picture memory is taken. Throws jpeg_error, or
// std::bad_alloc when the memory for an allowed picture cannot be had.
rgb8_image jpeg_decode(const std::uint8_t* data, std::size_t size, std::uint64_t max_bytes = MAX_PICTURE_BYTES);

// Decodes as jpeg_decode does into 8-bit RGB, keeping the ICC profile of the APP2
// "ICC_PROFILE" blocks, joined in their sequence order (icc_profile.h says which are kept).
// A profile whose blocks are missing, repeated or out of count is dropped with a warning.
// Memory short for the picture throws out_of_memory_error.
photo jpeg_decode_photo(const std::uint8_t* data, std::size_t size, std::uint64_t max_bytes);

// Decodes the file at `path`. One that is no regular file or cannot be opened throws file_error
// "Cannot open file "PATH". REASON" (open_for_reading in safe_file.h), a read that fails throws
// file_error "Cannot read file "PATH". REASON" with the system's reason, and bytes that cannot
// be decoded throw jpeg_error.
rgb8_image jpeg_read(const std::string& path);

// Encodes as baseline colour (YCbCr) JPEG at `quality` (1..100; libjpeg clamps other values),
// libjpeg's defaults otherwise. An empty image throws jpeg_error with libjpeg's code for it.
// `image.pixels` must hold 3 * width * height bytes.
std::vector<std::uint8_t> jpeg_encode(const rgb8_image& image, int quality = 90);

// Encodes `pixels` (any layout; 16 bits are rounded to 8 and alpha is composited over white)
// as baseline colour JPEG at `quality` (1..100) with chroma subsampled 4:2:0, or kept at full
// resolution (4:4:4) when `chroma_444`; a non-empty `icc_profile` goes into APP2 blocks, and
// `resolution`, when given, into the JFIF density (rounded to whole pixels per unit).
std::vector<std::uint8_t> jpeg_encode(const pixel_buffer& pixels, const std::vector<std::uint8_t>& icc_profile,
                                      int quality, bool chroma_444, const std::optional<print_resolution>& resolution = {});

// Encodes at quality 90, then replaces the file at `path` with write_file_atomically: on any
// failure the file stays as it was. Throws jpeg_error or file_error.
void jpeg_write(const std::string& path, const rgb8_image& image);
