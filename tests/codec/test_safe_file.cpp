#include "codec_test_support.h"
#include "jpeg.h"
#include "safe_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>

#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

mode_t mode_of(const std::string& path)
{
    struct stat s {};
    ::stat(path.c_str(), &s);
    return s.st_mode & 07777;
}

std::string cannot_create(const std::string& path, const std::string& reason)
{
    return "Cannot create file \"" + path + "\". " + reason;
}

// Sets the umask for the life of the object.
class umask_set {
public:
    explicit umask_set(mode_t mask) : previous_(::umask(mask)) {}
    umask_set(const umask_set&) = delete;
    umask_set& operator=(const umask_set&) = delete;
    ~umask_set() { ::umask(previous_); }

private:
    mode_t previous_;
};

TEST(SafeFile, NewFileGetsItsBytesAndTheUmasksMode)
{
    scratch_folder folder;
    const umask_set mask(027);
    const std::string path = folder.path("new.bin");
    const std::vector<std::uint8_t> bytes = bytes_of("fresh content");
    write_file_atomically(path, bytes.data(), bytes.size());
    EXPECT_EQ(file_bytes(path), bytes);
    EXPECT_EQ(mode_of(path), mode_t{0640});
    EXPECT_EQ(folder_entries(folder.root()), std::vector<std::string>{"new.bin"});
}

TEST(SafeFile, ReplacedFileKeepsItsPermissionBitsButNotSetId)
{
    const struct {
        mode_t before, after;
    } cases[] = {{0600, 0600}, {0664, 0664}, {0755, 0755}, {04754, 0754}, {02640, 0640}};
    scratch_folder folder;
    const std::string path = folder.path("kept.bin");
    for (const auto& c : cases) {
        put_file(path, bytes_of("previous, longer content"));
        ::chmod(path.c_str(), c.before);
        const std::vector<std::uint8_t> bytes = bytes_of("replaced");
        write_file_atomically(path, bytes.data(), bytes.size());
        EXPECT_EQ(file_bytes(path), bytes);
        EXPECT_EQ(mode_of(path), c.after) << std::oct << c.before;
        EXPECT_EQ(folder_entries(folder.root()), std::vector<std::string>{"kept.bin"});
    }
}

// A picture whose JPEG file is large (over 64 KiB at 300 x 300): noise does not compress.
rgb8_image noise_picture(int width, int height)
{
    rgb8_image picture = gradient_picture(width, height);
    std::uint32_t state = 1;
    for (std::uint8_t& sample : picture.pixels) {
        state = state * 1664525u + 1013904223u;
        sample = static_cast<std::uint8_t>(state >> 24);
    }
    return picture;
}

const std::vector<std::uint8_t> old_picture = bytes_of("old picture");

// Run in the child: saves over `target`, then tells what the save left behind, since a file
// system mounted for the child is gone once it ends.
[[noreturn]] void save_and_report(const std::string& target, const rgb8_image& picture)
{
    const std::string message = message_of([&] { jpeg_write(target, picture); });
    std::string report = message + " | " + (file_bytes(target) == old_picture ? "old file intact" : "old file changed") + " |";
    for (const std::string& name : folder_entries(std::filesystem::path(target).parent_path().string())) report += " " + name;
    throw std::runtime_error(report);
}

// The ways the child is prepared for a case.
bool as_nobody(const std::string&, const std::string&) { return become_unprivileged(); }

bool with_a_file_size_limit_of_1_kib(const std::string&, const std::string&)
{
    const rlimit limit{1024, 1024};
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

// A 64 KiB file system on `place`, private to the child: needs the right to mount.
bool mount_small_file_system(const std::string& place, const std::string& target)
{
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", place.c_str(), "tmpfs", 0, "size=64k") != 0)
        return false;
    put_file(target, old_picture);
    return true;
}

// Saving a picture over an existing file that cannot be replaced: the message names the file
// and the reason, the old file keeps its bytes and no temporary file remains. Permission bits
// do not stop root, so those cases run as the user nobody.
TEST(SafeFile, FailedSaveLeavesTheExistingFileAndNoTemporary)
{
    const struct {
        const char* name;
        const char* file_name;
        mode_t folder_mode, target_mode;
        bool (*prepare)(const std::string& place, const std::string& target);
        const char* reason;
    } cases[] = {
        {"read-only file", "photo.jpg", 0777, 0444, as_nobody, "Permission denied"},
        {"read-only folder", "photo.jpg", 0555, 0666, as_nobody, "Permission denied"},
        {"read-only folder, name with spaces and accents", "Été à Zürich, 写真 1.jpg", 0555, 0666, as_nobody,
         "Permission denied"},
        // SIGXFSZ keeps its default action in the child: only the writer's guard keeps it alive.
        {"file size limit", "photo.jpg", 0755, 0644, with_a_file_size_limit_of_1_kib, "File too large"},
        {"full disk", "photo.jpg", 0755, 0644, mount_small_file_system, "No space left on device"},
    };
    const rgb8_image picture = noise_picture(300, 300);
    ASSERT_GT(jpeg_encode(picture).size(), 64u * 1024u);
    scratch_folder folder;
    for (const auto& c : cases) {
        const std::string place = folder.path(c.name);
        std::filesystem::create_directory(place);
        const std::string target = place + "/" + c.file_name;
        put_file(target, old_picture);
        ::chmod(target.c_str(), c.target_mode);
        ::chmod(place.c_str(), c.folder_mode);

        const std::string outcome = run_in_child([&] { return c.prepare(place, target); },
                                                 [&] { save_and_report(target, picture); });
        if (outcome == child_not_prepared) {
            std::cout << "[  SKIPPED ] " << c.name << ": the child cannot drop privileges, limit sizes or mount\n";
            continue;
        }
        EXPECT_EQ(outcome, cannot_create(target, c.reason) + " | old file intact | " + c.file_name) << c.name;
    }
}

TEST(SafeFile, NamesWithSpacesAndNonAsciiCharactersWork)
{
    scratch_folder folder;
    const std::string place = folder.path("Fotos – Sommer");
    std::filesystem::create_directory(place);
    const std::string path = place + "/Été à Zürich, 写真 1.jpg";
    const rgb8_image picture = gradient_picture(32, 24);
    jpeg_write(path, picture);
    EXPECT_EQ(file_bytes(path), jpeg_encode(picture));
    EXPECT_EQ(jpeg_read(path).width, 32);
    EXPECT_EQ(folder_entries(place), std::vector<std::string>{"Été à Zürich, 写真 1.jpg"});
}

TEST(SafeFile, RefusesAMissingFolderOrAFolderAsTarget)
{
    scratch_folder folder;
    const std::string no_folder = folder.path("missing/photo.jpg");
    const std::string a_folder = folder.path("photo.jpg");
    std::filesystem::create_directory(a_folder);
    const rgb8_image picture = gradient_picture(8, 8);

    EXPECT_EQ(message_of([&] { jpeg_write(no_folder, picture); }), cannot_create(no_folder, "No such file or directory"));
    EXPECT_EQ(message_of([&] { jpeg_write(a_folder, picture); }), cannot_create(a_folder, "Is a directory"));
    EXPECT_TRUE(std::filesystem::is_directory(a_folder));
    EXPECT_EQ(folder_entries(folder.root()), std::vector<std::string>{"photo.jpg"});
}

} // namespace
