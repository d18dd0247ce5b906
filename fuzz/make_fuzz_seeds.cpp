#include "jpeg_fixtures.h"

#include <cstdio>
#include <string>

namespace {

// A small picture in the samples of `kind`: the colour gradient, its red as grey, or inks.
std::vector<std::uint8_t> samples_in(colour kind, int width, int height)
{
    const rgb8_image rgb = gradient_picture(width, height);
    if (kind == colour::rgb) return rgb.pixels;
    std::vector<std::uint8_t> samples;
    for (std::size_t i = 0; i < rgb.pixels.size(); i += 3) {
        if (kind == colour::grey) {
            samples.push_back(rgb.pixels[i]);
            continue;
        }
        samples.insert(samples.end(), {rgb.pixels[i], rgb.pixels[i + 1], rgb.pixels[i + 2], 40});
    }
    return samples;
}

bool write_seed(const std::string& folder, const std::string& name, const std::vector<std::uint8_t>& bytes)
{
    std::FILE* file = std::fopen((folder + "/" + name + ".jpg").c_str(), "wb");
    if (!file) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

} // namespace

// Writes the seed files into the folder given as the only argument.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_seeds FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    struct seed {
        std::string name;
        encoding how;
        int width = 16, height = 12;
    };
    std::vector<seed> seeds = {
        {"baseline", {}},
        {"progressive", {.progressive = true}},
        {"arithmetic", {.arithmetic = true}},
        {"progressive-arithmetic", {.progressive = true, .arithmetic = true}},
        {"grey", {.kind = colour::grey}},
        {"adobe-cmyk", {.kind = colour::adobe_cmyk}},
        {"adobe-ycck-progressive", {.kind = colour::adobe_ycck, .progressive = true}},
        {"plain-cmyk", {.kind = colour::plain_cmyk}},
        {"sampling-444", {.luma_h_sampling = 1, .luma_v_sampling = 1}},
        {"sampling-422", {.luma_h_sampling = 2, .luma_v_sampling = 1}},
        {"sampling-440", {.luma_h_sampling = 1, .luma_v_sampling = 2}},
        {"sampling-411-partial-mcus", {.luma_h_sampling = 4, .luma_v_sampling = 1}, 17, 9},
        {"restart-markers", {.restart_interval = 1}},
        {"icc-profile", {.icc_profile = std::vector<std::uint8_t>(600, 0x41)}},
        {"one-pixel", {}, 1, 1},
        {"one-column", {}, 1, 40},
        {"one-row", {}, 40, 1},
    };
    for (int orientation = 1; orientation <= 8; ++orientation)
        for (const bool big_endian : {false, true}) {
            encoding how;
            how.app1_blocks = {exif_block(orientation, big_endian)};
            seeds.push_back({"exif-" + std::to_string(orientation) + (big_endian ? "-motorola" : "-intel"), how, 16, 12});
        }
    for (const seed& s : seeds) {
        const std::vector<std::uint8_t> bytes = libjpeg_file(samples_in(s.how.kind, s.width, s.height), s.width, s.height, s.how);
        if (!write_seed(folder, s.name, bytes)) {
            std::fprintf(stderr, "make_fuzz_seeds: cannot write %s/%s.jpg\n", folder.c_str(), s.name.c_str());
            return 1;
        }
    }
    return 0;
}
