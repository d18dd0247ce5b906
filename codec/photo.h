#pragma once

#include "depth_map.h"
#include "rgb8_image.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Decoded pixels as files hold them: interleaved, row-major, top row first; RGB or RGBA
// with straight (not premultiplied) alpha; 8 bits per sample in samples8 or 16 bits in
// samples16, the other vector empty. Grey files arrive as RGB.
struct pixel_buffer {
    int width = 0;
    int height = 0;
    int channels = 3;                      // 3: RGB, 4: RGBA
    int bits = 8;                          // 8 or 16
    std::vector<std::uint8_t> samples8;    // width * height * channels when bits is 8
    std::vector<std::uint16_t> samples16;  // width * height * channels when bits is 16
};

// How many pixels a photo puts in a unit of length when printed, as EXIF and TIFF give it.
struct print_resolution {
    double x = 72;      // pixels per unit across
    double y = 72;      // pixels per unit down
    int unit = 2;       // 2: inch, 3: centimetre, 1: none (x and y give only the pixels' shape)
};

// The metadata of a photo, kept to be written into what is saved: the EXIF block as a TIFF
// structure (what follows "Exif\0\0" in a JPEG), the XMP packet (as the file held it when Exiv2
// cannot read it), the IPTC block, a JPEG's comment (COM), and the print
// resolution from the EXIF or else the format's own field (JFIF density, PNG pHYs, TIFF tags).
// Empty members: none of that kind.
struct photo_metadata {
    std::vector<std::uint8_t> exif;
    std::string xmp;
    std::vector<std::uint8_t> iptc;
    std::optional<print_resolution> resolution = std::nullopt;
    std::string comment{};
    bool srgb_output = false;  // set for saving pixels converted to sRGB: the EXIF's ColorSpace then says sRGB
};

// A photo as opened: its pixels turned upright, the colour profile it carries and its
// metadata. Warnings say what was dropped on the way (damaged metadata, a broken profile)
// without stopping the opening.
struct photo {
    pixel_buffer pixels;
    std::vector<std::uint8_t> icc_profile;  // the embedded ICC profile; empty: sRGB
    photo_metadata metadata;
    std::shared_ptr<const embedded_depth> carried_depth;  // the depth map its file carries, still coded; set by
                                                          // whoever looks for one
    std::optional<depth_map> depth;         // a depth map of its own, upright: handed over with the pixels by another
                                            // program; none from files
    std::optional<depth_map> mask;          // a focus mask of its own: handed over with the pixels by another
                                            // program, or found by Select Subject; none from files
    std::vector<std::string> warnings;
};

// A photo of 8-bit RGB pixels without profile or metadata, as tests and tools make them.
inline photo photo_of(const rgb8_image& picture)
{
    photo made;
    made.pixels.width = picture.width;
    made.pixels.height = picture.height;
    made.pixels.samples8 = picture.pixels;
    return made;
}
