#pragma once

#include "rgb8_image.h"

#include <string>

// 8-bit RGB pictures read from and written to files, for tests; the program itself reads photos
// with read_photo and writes them with encode_photo and write_file_atomically.

// The JPEG file at `path` decoded by jpeg_decode. Throws file_error as read_file_bytes does, or
// jpeg_error.
rgb8_image jpeg_read(const std::string& path);

// `image` encoded at quality 90 in place of the file at `path`, which stays as it was on any
// failure. Throws jpeg_error or file_error.
void jpeg_write(const std::string& path, const rgb8_image& image);

// The binary PPM file of 8 bits per sample at `path`. Throws file_error as read_file_bytes does,
// or picture_format_error, for one of 16 bits too.
rgb8_image ppm_file_read(const std::string& path);

// ppm_encode(image) in place of the file at `path`, as jpeg_write does.
void ppm_file_write(const std::string& path, const rgb8_image& image);
