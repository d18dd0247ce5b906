#include "jpeg.h"
#include "safe_file.h"

#include <cstdio>

// Writes a small night scene with a few bright lights for the smoke run of the program.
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
            picture.pixels.insert(picture.pixels.end(), {light ? std::uint8_t{255} : std::uint8_t(sky / 2),
                                                         light ? std::uint8_t{230} : std::uint8_t(sky / 2),
                                                         light ? std::uint8_t{160} : sky});
        }
    const std::vector<std::uint8_t> file = jpeg_encode(picture);
    write_file_atomically(argv[1], file.data(), file.size());
    return 0;
}
