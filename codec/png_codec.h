#pragma once

#include "photo.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// PNG files on libpng. Nothing is ever printed: libpng's errors become exceptions and its
// warnings (a damaged ancillary chunk dropped, say) the photo's warnings, "PNG: TEXT".

// Decodes `size` bytes at `data` (read only, kept by the caller): every colour type and bit
// depth, interlaced or not. Grey becomes RGB, a palette its colours, 1 to 4 bits 8, and tRNS
// transparency an alpha channel; 16 bits stay 16. Keeps the iCCP profile (icc_profile.h) and
// turns the picture upright for the orientation of an eXIf chunk, before or after the picture
// data, keeping the chunk's EXIF in the photo's metadata; a pHYs chunk gives the resolution.
// Without iCCP or sRGB chunk, gAMA (with cHRM where given) becomes the profile it stands for
// (colour.h's gamma_profile), unless it is sRGB's 0.45455 alone.
// Throws picture_format_error: "PNG error: TEXT" with libpng's text for a damaged or truncated
// file (a bad checksum in a critical chunk included; one in an ancillary chunk drops the chunk
// with a warning; a chunk other than the picture data declaring more than 32 MiB is refused
// before its memory is taken), or the size refusal of picture_limit.h for a header declaring more than
// `max_bytes` bytes, before any picture memory is taken. Throws out_of_memory_error.
photo png_decode(const std::uint8_t* data, std::size_t size, std::uint64_t max_bytes);

// Encodes `pixels` as a non-interlaced RGB or RGBA PNG, as many channels as it has, of `bits`
// (8 or 16) per sample, with `icc_profile` in an iCCP chunk unless it is empty. A profile libpng
// knows as a faulty sRGB one is kept; one it cannot store at all (its header disagreeing with
// its size) is left out with a warning added to `warnings`, when given. `resolution`, when given,
// goes into a pHYs chunk.
std::vector<std::uint8_t> png_encode(const pixel_buffer& pixels, const std::vector<std::uint8_t>& icc_profile,
                                     int bits, std::vector<std::string>* warnings = nullptr,
                                     const std::optional<print_resolution>& resolution = {});
