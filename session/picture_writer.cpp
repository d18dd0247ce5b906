/*
 * Chooses the encoder of a saved picture from the last four characters of its path.
 */
#include "picture_writer.h"

#include "jpeg.h"
#include "pnm.h"

namespace {

bool ends_with_ppm(const std::string& path)
{
    // Below four characters the unsigned subtraction would wrap and substr would throw.
    if (path.size() < 4) return false;
    std::string extension = path.substr(path.size() - 4);
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return extension == ".ppm";
}

} // namespace

void write_picture_file(const std::string& path, const rgb8_image& picture)
{
    if (ends_with_ppm(path))
        ppm_file_write(path, picture);
    else
        jpeg_write(path, picture);
}
