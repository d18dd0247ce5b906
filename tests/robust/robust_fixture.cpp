/*
 * Turns a picture state into one line of text and opens encoded files for the robustness tests.
 * Comparing the lines taken before and after a command shows whether it changed anything, with a
 * hash standing in for the samples.
 */
#include "robust_fixture.h"

#include "fix_fft.h"
#include "jpeg.h"

namespace {

std::string picture_words(const ppm_image_t& image)
{
    // An image without the magic has no samples that could be read.
    if (image.magic != PPM_IMAGE_T_MAGIC) return "none";
    // FNV-1a over the three planes.
    std::uint64_t hash = 14695981039346656037u;
    const std::size_t count = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
    for (int channel = 0; channel < 3; ++channel) {
        const std::int16_t* samples = ppm_channel(&image, channel);
        // The cast keeps a negative sample to 16 bits, -3 becoming 65533, instead of extending its
        // sign through the hash.
        for (std::size_t i = 0; i < count; ++i) hash = (hash ^ static_cast<std::uint16_t>(samples[i])) * 1099511628211u;
    }
    return std::to_string(image.width) + " x " + std::to_string(image.height) + " #" + std::to_string(hash);
}

} // namespace

std::string describe(const picture_state& state)
{
    return std::string("loaded ") + (state.image_loaded ? "yes" : "no") + " | source " +
           picture_words(state.source_image) + " | work " + picture_words(state.work_image) + " | display " +
           std::to_string(state.display_width) + " x " + std::to_string(state.display_height) + " | FFT_SIZE_ " +
           std::to_string(FFT_SIZE_);
}

void open_picture(picture_state& state, const std::vector<std::uint8_t>& file, const std::string& fft_size)
{
    load_source(state, jpeg_decode(file.data(), file.size()));
    // A refused size leaves the flag as it was, although the source has been replaced by then.
    if (prepare_picture(state, fft_size)) state.image_loaded = true;
}
