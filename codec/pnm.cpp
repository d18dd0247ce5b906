/*
 * Reads and writes binary PPM pictures. One header parser serves both a stdio stream and a block
 * of memory through two small byte sources, which are left at the first sample. ppm_file_read then
 * takes 8-bit samples as they are, while ppm_decode checks each sample and scales it to the full
 * range. The encoders build the whole file in memory, and ppm_file_write passes such bytes on to
 * be written.
 */
#include "pnm.h"

#include "contract.h"
#include "picture_limit.h"
#include "pixel_rows.h"
#include "safe_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#define IMG_MODULE "pnm"

namespace {

bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Bytes of a stream one at a time, as std::getc gives them.
struct file_bytes {
    std::FILE* file;
    int next() { return std::getc(file); }
    void put_back(int c) { std::ungetc(c, file); }
};

// Bytes in memory one at a time, EOF past the end.
struct memory_bytes {
    const std::uint8_t* data;
    std::size_t size;
    // After the header has been read this is the offset of the first sample byte, which ppm_decode
    // relies on.
    std::size_t position = 0;
    int next() { return position < size ? data[position++] : EOF; }
    void put_back(int c)
    {
        // next() did not advance for EOF, so stepping back would bring the last byte up again.
        if (c != EOF) --position;
    }
};

// Reads a header number after whitespace and '#' comments, leaving the character after it
// unread. False when there is no number or it exceeds 2^31 - 1.
template <class Bytes>
bool read_header_number(Bytes& in, std::uint32_t* value)
{
    int c = in.next();
    while (c == '#' || is_space(c)) {
        // A comment runs up to its newline, which the outer loop then skips as whitespace; EOF
        // leaves both loops.
        if (c == '#')
            while (c != '\n' && c != EOF) c = in.next();
        else
            c = in.next();
    }
    if (!is_digit(c)) return false;
    std::uint64_t number = 0;
    for (; is_digit(c); c = in.next()) {
        number = number * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after each digit, so the 64-bit number cannot overflow however many digits
        // follow, and width and height later fit an int.
        if (number > 0x7FFFFFFF) return false;
    }
    // read_ppm_header has to see the character that ends the maximum value.
    in.put_back(c);
    *value = static_cast<std::uint32_t>(number);
    return true;
}

// After a successful read width and height are at least 1, but maxval may still be 0 or above
// 65535, so the callers check it.
struct ppm_header {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t maxval = 0;
};

// Reads "P6", the width, height and maximum value, and the one whitespace character before
// the samples. False when the bytes do not start so or the picture is empty.
template <class Bytes>
bool read_ppm_header(Bytes& in, ppm_header* header)
{
    // The operands run left to right, consuming the fields in file order and stopping at the first
    // mismatch. Just one whitespace character is taken after the maximum value, because a first
    // sample of 10 would look like a newline.
    return in.next() == 'P' && in.next() == '6' && read_header_number(in, &header->width) &&
           read_header_number(in, &header->height) && read_header_number(in, &header->maxval) &&
           is_space(in.next()) && header->width > 0 && header->height > 0;
}

[[noreturn]] void refuse(const std::string& reason) { throw picture_format_error("PPM error: " + reason); }

// Samples of up to 255 fill 8 bits and larger ones 16, scaled from 0..maxval to the full range.
template <class Sample>
void read_samples(const std::uint8_t* from, const ppm_header& header, std::vector<Sample>* samples)
{
    constexpr std::uint32_t full = sizeof(Sample) == 1 ? 255 : 65535;
    // The vector's size decides how many bytes are read, so the caller has to check the length
    // first.
    for (Sample& sample : *samples) {
        std::uint32_t v = *from++;
        if constexpr (sizeof(Sample) == 2) v = v << 8 | *from++;
        if (v > header.maxval)
            refuse("sample value " + std::to_string(v) + " exceeds the maximum value " + std::to_string(header.maxval));
        // Adding half of maxval rounds to the nearest value: 50 of 100 becomes (12750 + 50) / 100
        // = 128. Even 65535 * 65535 plus that half would fit 32 bits.
        sample = static_cast<Sample>(header.maxval == full ? v : (v * full + header.maxval / 2) / header.maxval);
    }
}

} // namespace

rgb8_image ppm_file_read(const std::string& path)
{
    const file_stream file = open_for_reading(path);
    const auto refuse_file = [&path](const std::string& reason) { return file_error("read", path, reason); };
    // A read that failed is the file's fault, not its format's; errno still holds its reason.
    const auto stop_on_read_error = [&] {
        if (std::ferror(file.get())) throw refuse_file(std::strerror(errno));
    };

    file_bytes in{file.get()};
    ppm_header header;
    const bool read = read_ppm_header(in, &header);
    // Comes before the format check, since a failed read also makes the header look wrong.
    stop_on_read_error();
    if (!read) throw refuse_file("Not a binary PPM (P6) picture");
    if (header.maxval != 255)
        throw refuse_file("Maximum sample value " + std::to_string(header.maxval) + " is not supported (only 255)");
    // Comes before the resize, so a tiny file declaring a huge picture costs no memory.
    if (!picture_size_allowed(header.width, header.height, 3))
        throw refuse_file(picture_too_large_message(header.width, header.height, 3));

    rgb8_image image;
    image.width = static_cast<int>(header.width);
    image.height = static_cast<int>(header.height);
    image.pixels.resize(3 * std::size_t{header.width} * header.height);
    // A short count means a failed read or an early end of the file, told apart below.
    if (std::fread(image.pixels.data(), 1, image.pixels.size(), file.get()) != image.pixels.size()) {
        stop_on_read_error();
        throw refuse_file("The picture data is truncated");
    }
    return image;
}

photo ppm_decode(const std::uint8_t* data, std::size_t size, std::uint64_t max_bytes)
{
    memory_bytes in{data, size};
    ppm_header header;
    if (!read_ppm_header(in, &header)) refuse("the header is not that of a binary PPM (P6) picture");
    // Zero would be a divisor in read_samples, and more than 65535 would not fit two bytes.
    if (header.maxval < 1 || header.maxval > 65535)
        refuse("maximum sample value " + std::to_string(header.maxval) + " is out of range (1 to 65535)");
    const int bits = header.maxval > 255 ? 16 : 8;
    if (!picture_size_allowed(header.width, header.height, 3 * bits / 8, max_bytes))
        throw picture_format_error(picture_too_large_message(header.width, header.height, 3 * bits / 8, max_bytes));
    const std::size_t needed = 3 * std::size_t{header.width} * header.height * static_cast<std::size_t>(bits / 8);
    // position never exceeds size, so the subtraction cannot wrap.
    if (size - in.position < needed) refuse("the picture data is truncated");

    photo opened;
    opened.pixels = new_pixel_buffer(header.width, header.height, 3, bits);
    if (bits == 8)
        read_samples(data + in.position, header, &opened.pixels.samples8);
    else
        read_samples(data + in.position, header, &opened.pixels.samples16);
    return opened;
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

std::vector<std::uint8_t> ppm_encode(const pixel_buffer& pixels, int bits)
{
    IMG_REQUIRE(bits == 8 || bits == 16);
    const std::string header = "P6\n" + std::to_string(pixels.width) + ' ' + std::to_string(pixels.height) +
                               (bits == 8 ? "\n255\n" : "\n65535\n");
    // A picture 100 pixels wide has rows of 300 bytes at 8 bits and 600 at 16.
    const std::size_t row_bytes = 3 * std::size_t(pixels.width) * static_cast<std::size_t>(bits / 8);
    std::vector<std::uint8_t> bytes(header.size() + row_bytes * std::size_t(pixels.height));
    std::memcpy(bytes.data(), header.data(), header.size());
    std::uint8_t* to = bytes.data() + header.size();
    const auto height = std::size_t(pixels.height);
    if (bits == 8) {
        converted_rows<std::uint8_t> rows(pixels, 3);
        for (std::size_t y = 0; y < height; ++y, to += row_bytes) std::memcpy(to, rows.row(y), row_bytes);
        return bytes;
    }
    // Netpbm stores 16-bit samples most significant byte first.
    converted_rows<std::uint16_t> rows(pixels, 3);
    // Each sample takes two bytes, so a row has row_bytes / 2 of them.
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint16_t* row = rows.row(y);
        for (std::size_t i = 0; i < row_bytes / 2; ++i) {
            *to++ = static_cast<std::uint8_t>(row[i] >> 8);
            *to++ = static_cast<std::uint8_t>(row[i]);
        }
    }
    return bytes;
}

void ppm_file_write(const std::string& path, const rgb8_image& image)
{
    // The picture is encoded in full first, so a failed check in ppm_encode leaves the file at
    // `path` untouched.
    const std::vector<std::uint8_t> bytes = ppm_encode(image);
    write_file_atomically(path, bytes.data(), bytes.size());
}
