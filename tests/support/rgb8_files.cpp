#include "rgb8_files.h"

#include "errors.h"
#include "jpeg.h"
#include "photo_file.h"
#include "pnm.h"
#include "safe_file.h"

#include <utility>
#include <vector>

rgb8_image jpeg_read(const std::string& path)
{
    const std::vector<std::uint8_t> bytes = read_file_bytes(path);
    return jpeg_decode(bytes.data(), bytes.size());
}

void jpeg_write(const std::string& path, const rgb8_image& image)
{
    const std::vector<std::uint8_t> bytes = jpeg_encode(image);
    write_file_atomically(path, bytes.data(), bytes.size());
}

rgb8_image ppm_file_read(const std::string& path)
{
    const std::vector<std::uint8_t> bytes = read_file_bytes(path);
    photo read = ppm_decode(bytes.data(), bytes.size(), MAX_PICTURE_BYTES);
    if (read.pixels.bits != 8) throw picture_format_error("PPM error: the test expects 8 bits per sample");
    return {read.pixels.width, read.pixels.height, std::move(read.pixels.samples8)};
}

void ppm_file_write(const std::string& path, const rgb8_image& image)
{
    const std::vector<std::uint8_t> bytes = ppm_encode(image);
    write_file_atomically(path, bytes.data(), bytes.size());
}
