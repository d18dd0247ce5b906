#pragma once

#include <cstdint>
#include <vector>

// PNG files of every kind other programs write, generated with libpng's own write API.

// PNG's colour types.
enum class png_colour { grey, grey_alpha, rgb, rgba, palette };

// How libpng is told to write a file; empty members write no such chunk.
struct png_encoding {
    png_colour colour = png_colour::rgb;
    int bit_depth = 8;                                // 1, 2, 4, 8 or 16, as the colour type allows
    bool interlaced = false;                          // Adam7
    std::vector<std::uint8_t> palette{};              // RGB triples
    std::vector<std::uint8_t> palette_alpha{};        // tRNS: alpha of the first palette entries
    std::vector<std::uint16_t> transparent_colour{};  // tRNS: the grey (one value) or RGB colour
    std::vector<std::uint8_t> icc_profile{};          // iCCP
    std::vector<std::uint8_t> exif{};                 // eXIf: a TIFF block starting "II" or "MM"
    bool exif_after_data = false;                     // eXIf after the IDAT chunks, else before
    double file_gamma = 0;                            // gAMA; 0: none
    std::vector<double> chromaticities{};             // cHRM: white, red, green, blue as x, y
};

// Samples per pixel of the colour type: 1, 2, 3, 4 or 1 (a palette index).
int png_channels_of(png_colour colour);

// Encodes `samples` (interleaved, png_channels_of(how.colour) per pixel, each a value of
// how.bit_depth bits). A libpng failure is a bug in the test and ends the program.
std::vector<std::uint8_t> libpng_file(const std::vector<std::uint16_t>& samples, int width, int height,
                                      const png_encoding& how = {});

// The file with its IHDR chunk declaring another size, its checksum made to match.
std::vector<std::uint8_t> with_png_size(std::vector<std::uint8_t> bytes, std::uint32_t width, std::uint32_t height);
