#include "codec_test_support.h"
#include "jpeg.h"
#include "safe_file.h"

#include <gtest/gtest.h>

#include <filesystem>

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

// Saving a picture over an existing file that cannot be replaced: the message names the file
// and the reason, the old file keeps its bytes and no temporary file remains. Permission bits
// do not stop root, so those cases run as the user nobody.
TEST(SafeFile, FailedSaveLeavesTheExistingFileAndNoTemporary)
{
    const rlim_t no_limit = RLIM_INFINITY;
    const struct {
        const char* name;
        mode_t folder_mode, target_mode;
        bool unprivileged;
        rlim_t file_size_limit;
        const char* reason;
    } cases[] = {
        {"read-only file", 0777, 0444, true, no_limit, "Permission denied"},
        {"read-only folder", 0555, 0666, true, no_limit, "Permission denied"},
        // SIGXFSZ keeps its default action in the child: only the writer's guard keeps it alive.
        {"file size limit", 0755, 0644, false, 1024, "File too large"},
    };
    const rgb8_image picture = gradient_picture(300, 200);
    ASSERT_GT(jpeg_encode(picture).size(), 1024u);
    scratch_folder folder;
    for (const auto& c : cases) {
        const std::string place = folder.path(c.name);
        std::filesystem::create_directory(place);
        const std::string target = place + "/photo.jpg";
        put_file(target, bytes_of("old picture"));
        ::chmod(target.c_str(), c.target_mode);
        ::chmod(place.c_str(), c.folder_mode);

        const auto prepare = [&c] {
            const rlimit limit{c.file_size_limit, c.file_size_limit};
            return (!c.unprivileged || become_unprivileged()) && ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
        };
        const std::string message = run_in_child(prepare, [&] { jpeg_write(target, picture); });
        if (message == child_not_prepared) GTEST_SKIP() << c.name << ": cannot drop privileges or limit file size";
        EXPECT_EQ(message, cannot_create(target, c.reason)) << c.name;
        EXPECT_EQ(file_bytes(target), bytes_of("old picture")) << c.name;
        EXPECT_EQ(folder_entries(place), std::vector<std::string>{"photo.jpg"}) << c.name;
    }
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
