/*
 * Writes one small picture under eight names and compares the file's bytes with a direct encoding:
 * a last ending of .ppm in either case gives PPM, while the other names, even a bare "ppm", give
 * JPEG at quality 90.
 */
#include "jpeg.h"
#include "picture_writer.h"
#include "pnm.h"
#include "rgb_pictures.h"
#include "test_files.h"

#include <gtest/gtest.h>


TEST(PictureWriter, WritesPpmByItsNameAndJpegOtherwise)
{
    const scratch_folder folder;
    const rgb8_image picture = test_picture(40, 30);
    const struct {
        const char* name;
        bool ppm;
    } cases[] = {{"out.ppm", true}, {"OUT.PPM", true}, {"out.jpg", false}, {"out.png", false},
                 {"out.tif", false}, {"out", false}, {"ppm", false}, {"out.ppm.jpg", false}};
    for (const auto& c : cases) {
        const std::string path = folder.path(c.name);
        write_picture_file(path, picture);
        EXPECT_EQ(file_bytes(path), c.ppm ? ppm_encode(picture) : jpeg_encode(picture, 90)) << c.name;
    }
}
