/*
 * Draws small pictures from per-sample functions, writes them as PNG, runs shell commands on them
 * and measures how far two pictures differ. Comparison converts samples to 8-bit levels first, so
 * pictures of different depths can be set against each other.
 */
#include "host_fixtures.h"

#include "photo_file.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sys/wait.h>

namespace {

constexpr int WIDTH = 61;
constexpr int HEIGHT = 43;

// Samples are stored row by row with the three colours of a pixel together, the order level_of
// indexes.
pixel_buffer picture_of(std::uint8_t (*sample)(int x, int y, int c))
{
    pixel_buffer pixels;
    pixels.width = WIDTH;
    pixels.height = HEIGHT;
    for (int y = 0; y < HEIGHT; ++y)
        for (int x = 0; x < WIDTH; ++x)
            for (int c = 0; c < 3; ++c) pixels.samples8.push_back(sample(x, y, c));
    return pixels;
}

double level_of(const pixel_buffer& p, std::size_t pixel, int c)
{
    const std::size_t at = pixel * static_cast<std::size_t>(p.channels) + static_cast<std::size_t>(c);
    // 257 is 65535 / 255, so full scale is 255 at either depth.
    return p.bits == 16 ? p.samples16[at] / 257.0 : static_cast<double>(p.samples8[at]);
}

} // namespace

command_result run_command(const std::string& command, const scratch_folder& folder)
{
    const std::string errors = folder.path("stderr.txt");
    // The redirection is added to the end of the command, so in a list of commands it covers the
    // last one only.
    const int status = std::system((command + " 2>'" + errors + "'").c_str());
    const std::vector<std::uint8_t> text = file_bytes(errors);
    // A shell that didn't exit normally, such as one killed by a signal, gives -1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(text.begin(), text.end())};
}

bool program_installed(const std::string& program)
{
    return std::system(("command -v '" + program + "' >/dev/null").c_str()) == 0;
}

pixel_buffer night_scene()
{
    return picture_of([](int x, int y, int c) {
        // Nine lights on a grid, at x 7, 27, 47 and y 6, 21, 36, and one off it.
        if ((x % 20 == 7 && y % 15 == 6) || (x == 40 && y == 30)) return std::uint8_t{255};
        const int v[] = {(x * 3 + y) % 90, (y * 2) % 70 + 10, (x + y * 5) % 60};
        return static_cast<std::uint8_t>(v[c]);
    });
}

pixel_buffer grey_ramp()
{
    // The last column, 60, gives exactly 255; column 30 gives 127.
    return picture_of([](int x, int, int) { return static_cast<std::uint8_t>(x * 255 / (WIDTH - 1)); });
}

void write_png(const std::string& path, const pixel_buffer& pixels)
{
    save_options options;
    options.bits = pixels.bits;
    put_file(path, encode_photo(picture_format::png, pixels, {}, options));
}

double largest_colour_difference(const pixel_buffer& a, const pixel_buffer& b)
{
    if (a.width != b.width || a.height != b.height) return 1e9;
    double largest = 0.0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(a.width) * static_cast<std::size_t>(a.height); ++i)
        for (int c = 0; c < 3; ++c) largest = std::max(largest, std::abs(level_of(a, i, c) - level_of(b, i, c)));
    return largest;
}
