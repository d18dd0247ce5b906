#include "jpeg.h"
#include "safe_file.h"

#include <cstdio>

namespace {

// Whether (x, y) lies on the scene's subject: a lit, striped figure in front of the lights,
// inside the rectangle that the smoke run drags for Select Subject.
bool on_subject(int x, int y)
{
    const double head = (x - 240.0) * (x - 240.0) / (28.0 * 28.0) + (y - 112.0) * (y - 112.0) / (30.0 * 30.0);
    const double body = (x - 240.0) * (x - 240.0) / (55.0 * 55.0) + (y - 185.0) * (y - 185.0) / (48.0 * 48.0);
    return head <= 1.0 || (body <= 1.0 && y < 228);
}

} // namespace

// Writes a small night scene with a few bright lights and a figure in front of them for the
// smoke run of the program.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: smoke_picture OUT.jpg\n");
        return 2;
    }
    rgb8_image picture;
    picture.width = 480;
    picture.height = 320;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            const bool light = x % 60 >= 27 && x % 60 <= 33 && y % 50 >= 22 && y % 50 <= 28;
            const auto sky = static_cast<std::uint8_t>(20 + y / 8);
            if (on_subject(x, y)) {
                const auto shade = static_cast<std::uint8_t>(y % 12 < 6 ? 40 : 0);
                picture.pixels.insert(picture.pixels.end(), {std::uint8_t(215 - shade), std::uint8_t(130 - shade / 2),
                                                             std::uint8_t(70 + shade)});
                continue;
            }
            picture.pixels.insert(picture.pixels.end(), {light ? std::uint8_t{255} : std::uint8_t(sky / 2),
                                                         light ? std::uint8_t{230} : std::uint8_t(sky / 2),
                                                         light ? std::uint8_t{160} : sky});
        }
    const std::vector<std::uint8_t> file = jpeg_encode(picture);
    write_file_atomically(argv[1], file.data(), file.size());
    return 0;
}
