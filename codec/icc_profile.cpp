#include "icc_profile.h"

#include <cstring>
#include <string>

namespace {

constexpr std::size_t HEADER_SIZE = 128;
constexpr std::size_t COLOUR_SPACE_AT = 16;
constexpr std::size_t SIGNATURE_AT = 36;

// A colour space signature: four printable characters, padded with spaces.
bool names_colour_space(const std::uint8_t* signature)
{
    for (int i = 0; i < 4; ++i)
        if (signature[i] < ' ' || signature[i] > '~') return false;
    return true;
}

} // namespace

void keep_rgb_profile(photo* opened, const std::uint8_t* data, std::size_t size)
{
    if (size < HEADER_SIZE || std::memcmp(data + SIGNATURE_AT, "acsp", 4) != 0 ||
        !names_colour_space(data + COLOUR_SPACE_AT)) {
        opened->warnings.emplace_back("The embedded colour profile is damaged and was dropped.");
        return;
    }
    // A profile for grey or ink samples would misread the RGB samples they were converted to.
    if (std::memcmp(data + COLOUR_SPACE_AT, "RGB ", 4) != 0) {
        std::string space(reinterpret_cast<const char*>(data + COLOUR_SPACE_AT), 4);
        space.erase(space.find_last_not_of(' ') + 1);
        opened->warnings.push_back("The embedded colour profile is for " + space + " samples, not RGB, and was dropped.");
        return;
    }
    opened->icc_profile.assign(data, data + size);
}
