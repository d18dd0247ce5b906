#include "pnm.h"

#include "contract.h"
#include "picture_limit.h"
#include "safe_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#define IMG_MODULE "pnm"

namespace {

bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Reads a header number after whitespace and '#' comments, leaving the character after it
// unread. False when there is no number or it exceeds 2^31 - 1.
bool read_header_number(std::FILE* file, std::uint32_t* value)
{
    int c = std::getc(file);
    while (c == '#' || is_space(c)) {
        if (c == '#')
            while (c != '\n' && c != EOF) c = std::getc(file);
        else
            c = std::getc(file);
    }
    if (!is_digit(c)) return false;
    std::uint64_t number = 0;
    for (; is_digit(c); c = std::getc(file)) {
        number = number * 10 + static_cast<std::uint64_t>(c - '0');
        if (number > 0x7FFFFFFF) return false;
    }
    std::ungetc(c, file);
    *value = static_cast<std::uint32_t>(number);
    return true;
}

} // namespace

rgb8_image ppm_file_read(const std::string& path)
{
    const file_stream file = open_for_reading(path);
    const auto refuse = [&path](const std::string& reason) { return file_error("read", path, reason); };
    // A read that failed is the file's fault, not its format's; errno still holds its reason.
    const auto stop_on_read_error = [&] {
        if (std::ferror(file.get())) throw refuse(std::strerror(errno));
    };

    std::uint32_t width = 0, height = 0, maxval = 0;
    const bool header = std::getc(file.get()) == 'P' && std::getc(file.get()) == '6' &&
                        read_header_number(file.get(), &width) && read_header_number(file.get(), &height) &&
                        read_header_number(file.get(), &maxval) && is_space(std::getc(file.get()));
    stop_on_read_error();
    if (!header || width == 0 || height == 0) throw refuse("Not a binary PPM (P6) picture");
    if (maxval != 255)
        throw refuse("Maximum sample value " + std::to_string(maxval) + " is not supported (only 255)");
    if (!picture_size_allowed(width, height)) throw refuse(picture_too_large_message(width, height));

    rgb8_image image;
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    image.pixels.resize(3 * std::size_t{width} * height);
    if (std::fread(image.pixels.data(), 1, image.pixels.size(), file.get()) != image.pixels.size()) {
        stop_on_read_error();
        throw refuse("The picture data is truncated");
    }
    return image;
}

std::vector<std::uint8_t> ppm_encode(const rgb8_image& image)
{
    IMG_REQUIRE(image.width >= 0 && image.height >= 0);
    IMG_REQUIRE(image.pixels.size() == 3 * std::size_t(image.width) * std::size_t(image.height));
    const std::string header = "P6\n" + std::to_string(image.width) + ' ' + std::to_string(image.height) + "\n255\n";
    std::vector<std::uint8_t> bytes(header.begin(), header.end());
    bytes.insert(bytes.end(), image.pixels.begin(), image.pixels.end());
    return bytes;
}

void ppm_file_write(const std::string& path, const rgb8_image& image)
{
    const std::vector<std::uint8_t> bytes = ppm_encode(image);
    write_file_atomically(path, bytes.data(), bytes.size());
}
