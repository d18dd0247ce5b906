#pragma once

#include "rgb8_image.h"

#include <string>

// The one call that writes a result the user saves: a binary PPM when the name ends in
// ".ppm" (any case), JPEG at quality 90 under any other name until the PNG and TIFF writers
// are in. The file is replaced atomically; throws jpeg_error or file_error.
void write_picture_file(const std::string& path, const rgb8_image& picture);
