#pragma once

#include "rgb8_image.h"

#include <cstdint>
#include <string>
#include <vector>

// Netpbm files for tests and the command-line tool: binary, 8 bits per sample.

// Reads a binary PPM (P6) with maximum value 255; '#' comments may stand between the header
// fields. Throws file_error: "Cannot open file ..." from open_for_reading (safe_file.h), or
// "Cannot read file "PATH". REASON" when a read fails (the system's reason), the header is not
// such a PPM, the size exceeds MAX_PICTURE_PIXELS or the samples run short.
rgb8_image ppm_file_read(const std::string& path);

// The bytes of `image` as a binary PPM (P6, maximum value 255). `image.pixels` must hold
// 3 * width * height bytes.
std::vector<std::uint8_t> ppm_encode(const rgb8_image& image);

// Writes ppm_encode(image) through write_file_atomically.
void ppm_file_write(const std::string& path, const rgb8_image& image);

