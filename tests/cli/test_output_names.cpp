/*
 * Checks how an output pattern and a photo's path make the name of the picture written, and when
 * two paths count as the same file. The naming tests pass plain strings, while the identity test
 * needs real files and links and builds them in a scratch folder first.
 */
#include "command_line.h"
#include "output_names.h"
#include "test_files.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

TEST(OutputName, FillsTheFieldsOfAPatternOrAFolder)
{
    // Without a format the photo's extension stays as spelled, so b.c.jpeg gives jpeg; a format
    // brings its own, so jpeg gives jpg and tiff gives tif. The stem ends at the last dot, and the
    // photo "-" is called stdin.
    const struct {
        const char* output;
        const char* photo;
        std::optional<picture_format> format;
        const char* want;
    } cases[] = {
        {"out.jpg", "a/b.png", std::nullopt, "out.jpg"},
        {"-", "a/b.png", picture_format::png, "-"},
        {"out/", "a/b.png", std::nullopt, "out/b.png"},
        {"out/", "a/b.JPG", picture_format::tiff, "out/b.tif"},
        {"{stem}_bokeh.{ext}", "a/b.c.jpeg", std::nullopt, "b.c_bokeh.jpeg"},
        {"{dir}/{stem}_bokeh.{ext}", "b.png", std::nullopt, "./b_bokeh.png"},
        {"{dir}/{name}", "/x/y/b.png", picture_format::ppm, "/x/y/b.ppm"},
        {"web/{stem}.{ext}", "-", picture_format::jpeg, "web/stdin.jpg"},
        {"{stem}", "noext", std::nullopt, "noext"},
    };
    for (const auto& c : cases) EXPECT_EQ(output_name(c.output, c.photo, c.format), c.want) << c.output << " " << c.photo;
    EXPECT_THROW(output_name("{size}.jpg", "a.jpg", std::nullopt), usage_error);
    EXPECT_THROW(output_name("{stem", "a.jpg", std::nullopt), usage_error);
}

// Names reach the same file through links and other spellings, whether it exists yet or not.
TEST(FileIdentity, ComparesTheFilesNotTheSpellings)
{
    const scratch_folder folder;
    fs::create_directories(folder.path("sub"));
    put_file(folder.path("there.ppm"), bytes_of("P6"));
    fs::create_symlink("there.ppm", folder.path("link.ppm"));
    fs::create_hard_link(folder.path("there.ppm"), folder.path("hard.ppm"));
    // The target is not created, so this link's identity can come only from the path it points at.
    // The hard link is the opposite case: two real paths that no resolving of links would join,
    // yet one file.
    fs::create_symlink("sub/new.ppm", folder.path("dangling.ppm"));
    const struct {
        std::string a, b;
        bool same;
    } cases[] = {
        {folder.path("there.ppm"), folder.path("sub/../there.ppm"), true},
        {folder.path("there.ppm"), folder.path("link.ppm"), true},
        {folder.path("there.ppm"), folder.path("hard.ppm"), true},
        {folder.path("new.ppm"), folder.path("./new.ppm"), true},
        {folder.path("dangling.ppm"), folder.path("sub/new.ppm"), true},
        {folder.path("there.ppm"), folder.path("new.ppm"), false},
        {folder.path("sub/new.ppm"), folder.path("new.ppm"), false},
    };
    for (const auto& c : cases) EXPECT_EQ(identity_of(c.a) == identity_of(c.b), c.same) << c.a << " and " << c.b;
}

} // namespace
