#include "test_files.h"
#include "jpeg.h"
#include "safe_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <utility>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Whether the filesystem of `folder` makes files without a name (O_TMPFILE).
bool takes_unnamed_files(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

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

// Every name under `root` with its type, sorted: shows what a save added, removed or replaced.
std::vector<std::string> listing(const std::string& root)
{
    namespace fs = std::filesystem;
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const fs::file_type type = entry.symlink_status().type();
        const char* kind = type == fs::file_type::directory ? "folder"
                           : type == fs::file_type::symlink ? "link"
                           : type == fs::file_type::fifo    ? "FIFO"
                                                            : "file";
        names.push_back(entry.path().lexically_relative(root).string() + " (" + kind + ")");
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A target that cannot be replaced by a file or cannot be reached: the message names it and
// gives the reason, and nothing in the folder is added, removed or replaced.
TEST(SafeFile, RefusesTargetsThatAreNoFileOrCannotBeReached)
{
    const struct {
        const char* name;
        const char* save_as;
        void (*make)(const scratch_folder& folder);
        const char* reason;
    } cases[] = {
        {"missing folder", "missing/photo.jpg", [](const scratch_folder&) {}, "No such file or directory"},
        {"folder", "photo.jpg", [](const scratch_folder& f) { std::filesystem::create_directory(f.path("photo.jpg")); },
         "Is a directory"},
        {"link to a folder", "photo.jpg",
         [](const scratch_folder& f) {
             std::filesystem::create_directory(f.path("album"));
             std::filesystem::create_symlink("album", f.path("photo.jpg"));
         },
         "Is a directory"},
        {"FIFO", "photo.jpg", [](const scratch_folder& f) { ::mkfifo(f.path("photo.jpg").c_str(), 0666); },
         "Not a regular file"},
        {"link loop", "photo.jpg",
         [](const scratch_folder& f) {
             std::filesystem::create_symlink("loop.jpg", f.path("photo.jpg"));
             std::filesystem::create_symlink("photo.jpg", f.path("loop.jpg"));
         },
         "Too many levels of symbolic links"},
    };
    const rgb8_image picture = gradient_picture(8, 8);
    for (const auto& c : cases) {
        scratch_folder folder;
        c.make(folder);
        const std::vector<std::string> before = listing(folder.root());
        const std::string path = folder.path(c.save_as);
        EXPECT_EQ(message_of([&] { jpeg_write(path, picture); }), cannot_create(path, c.reason)) << c.name;
        EXPECT_EQ(listing(folder.root()), before) << c.name;
    }
}

// Saving through a symbolic link replaces the file at the end of the chain, as writing through
// the link would, and every link stays a link.
TEST(SafeFile, SavingThroughALinkReplacesItsFinalTarget)
{
    const struct {
        const char* name;
        // Each link's name and text; a text starting with '/' is taken from the scratch folder.
        std::vector<std::pair<std::string, std::string>> links;
        const char* target;
        bool target_exists;
    } cases[] = {
        {"absolute link into another folder", {{"here/photo.jpg", "/there/photo.jpg"}}, "there/photo.jpg", true},
        {"relative link", {{"here/photo.jpg", "../there/photo.jpg"}}, "there/photo.jpg", true},
        // The last link's text is taken from its own folder, not from the first link's.
        {"chain of links",
         {{"here/photo.jpg", "../middle/step.jpg"}, {"middle/step.jpg", "/there/last.jpg"}, {"there/last.jpg", "photo.jpg"}},
         "there/photo.jpg",
         true},
        {"dangling link", {{"here/photo.jpg", "../there/new.jpg"}}, "there/new.jpg", false},
    };
    const umask_set mask(022);
    const std::vector<std::uint8_t> bytes = bytes_of("saved through a link");
    for (const auto& c : cases) {
        scratch_folder folder;
        for (const char* place : {"here", "middle", "there"}) std::filesystem::create_directory(folder.path(place));
        const std::string target = folder.path(c.target);
        if (c.target_exists) {
            put_file(target, old_picture);
            ::chmod(target.c_str(), 0640);
        }
        for (const auto& [name, text] : c.links)
            std::filesystem::create_symlink(text.starts_with('/') ? folder.root() + text : text, folder.path(name));
        std::vector<std::string> expected = listing(folder.root());
        if (!c.target_exists) {
            expected.push_back(std::string(c.target) + " (file)");
            std::sort(expected.begin(), expected.end());
        }

        write_file_atomically(folder.path(c.links.front().first), bytes.data(), bytes.size());
        EXPECT_EQ(file_bytes(target), bytes) << c.name;
        EXPECT_EQ(mode_of(target), c.target_exists ? mode_t{0640} : mode_t{0644}) << c.name;
        EXPECT_EQ(listing(folder.root()), expected) << c.name;
    }
}

// A chain as long as the system follows when opening is followed; one link more is refused.
TEST(SafeFile, FollowsAsManyLinksAsTheSystemDoes)
{
    const std::vector<std::uint8_t> bytes = bytes_of("new");
    for (const int links : {40, 41}) {
        scratch_folder folder;
        const std::string target = folder.path("photo.jpg");
        put_file(target, old_picture);
        for (int i = 0; i < links; ++i)
            std::filesystem::create_symlink(i + 1 < links ? "link " + std::to_string(i + 1) : "photo.jpg",
                                            folder.path("link " + std::to_string(i)));
        const std::string first = folder.path("link 0");
        const int fd = ::open(first.c_str(), O_RDONLY);
        const bool system_follows = fd >= 0;
        if (system_follows) ::close(fd);

        const std::string message = message_of([&] { write_file_atomically(first, bytes.data(), bytes.size()); });
        EXPECT_EQ(message, system_follows ? "<no exception>" : cannot_create(first, "Too many levels of symbolic links"))
            << links << " links";
        EXPECT_EQ(file_bytes(target), system_follows ? bytes : old_picture) << links << " links";
        EXPECT_EQ(folder_entries(folder.root()).size(), std::size_t(links) + 1) << links << " links";
    }
}

// The saved name gets a new file; other names of the old one keep the old content, so nothing is
// lost and no name ever shows a half-written file.
TEST(SafeFile, SavingOneOfSeveralHardLinksLeavesTheOthersTheOldContent)
{
    scratch_folder folder;
    const std::string saved = folder.path("photo.jpg");
    const std::string other = folder.path("other name.jpg");
    put_file(saved, old_picture);
    std::filesystem::create_hard_link(saved, other);
    const std::vector<std::uint8_t> bytes = bytes_of("new");
    write_file_atomically(saved, bytes.data(), bytes.size());
    EXPECT_EQ(file_bytes(saved), bytes);
    EXPECT_EQ(file_bytes(other), old_picture);
    EXPECT_EQ(std::filesystem::hard_link_count(other), 1u);
}

// The new file is made beside the final target, so the target's folder must take new files.
TEST(SafeFile, LinkIntoAReadOnlyFolderIsRefusedAndTheTargetKept)
{
    scratch_folder folder;
    std::filesystem::create_directory(folder.path("here"));
    std::filesystem::create_directory(folder.path("locked"));
    const std::string target = folder.path("locked/photo.jpg");
    const std::string link = folder.path("here/photo.jpg");
    put_file(target, old_picture);
    ::chmod(target.c_str(), 0666);
    std::filesystem::create_symlink("../locked/photo.jpg", link);
    ::chmod(folder.path("locked").c_str(), 0555);

    const rgb8_image picture = gradient_picture(8, 8);
    const std::string outcome = run_in_child(become_unprivileged, [&] { jpeg_write(link, picture); });
    if (outcome == child_not_prepared) GTEST_SKIP() << "the child cannot drop privileges";
    EXPECT_EQ(outcome, cannot_create(link, "Permission denied"));
    EXPECT_EQ(file_bytes(target), old_picture);
    EXPECT_EQ(folder_entries(folder.path("locked")), std::vector<std::string>{"photo.jpg"});
    EXPECT_EQ(folder_entries(folder.path("here")), std::vector<std::string>{"photo.jpg"});
}

using owner_and_group = std::pair<uid_t, gid_t>;

owner_and_group owner_of(const std::string& path)
{
    struct stat s {};
    ::stat(path.c_str(), &s);
    return {s.st_uid, s.st_gid};
}

// Root keeps the owner and group of the file it replaces; another user may not give files away,
// so its save goes through with the new file its own.
TEST(SafeFile, ReplacedFileKeepsItsOwnerWherePermitted)
{
    if (::geteuid() != 0) GTEST_SKIP() << "only root can set up files of other owners";
    const owner_and_group root{0, 0}, nobody{65534, 65534};
    const struct {
        const char* name;
        owner_and_group before;
        bool (*prepare)();
        owner_and_group after;
    } cases[] = {
        {"root saving nobody's file", nobody, [] { return true; }, nobody},
        {"nobody saving root's file", root, become_unprivileged, nobody},
    };
    const std::vector<std::uint8_t> bytes = bytes_of("new");
    for (const auto& c : cases) {
        scratch_folder folder;
        const std::string target = folder.path("photo.jpg");
        put_file(target, old_picture);
        ::chmod(target.c_str(), 0666);
        ::chown(target.c_str(), c.before.first, c.before.second);
        ::chmod(folder.root().c_str(), 0777);

        const std::string outcome =
            run_in_child(c.prepare, [&] { write_file_atomically(target, bytes.data(), bytes.size()); });
        if (outcome == child_not_prepared) {
            std::cout << "[  SKIPPED ] " << c.name << ": the child cannot drop privileges\n";
            continue;
        }
        EXPECT_EQ(outcome, "") << c.name;
        EXPECT_EQ(file_bytes(target), bytes) << c.name;
        EXPECT_EQ(owner_of(target), c.after) << c.name;
        EXPECT_EQ(mode_of(target), mode_t{0666}) << c.name;
    }
}

// Outputs staged together go in all or none: staging fails for one, and every target stays as
// it was with no new file left behind; or all are staged, and committing puts each in place.
TEST(StagedFile, SeveralOutputsGoInAllOrNone)
{
    scratch_folder folder;
    const std::string first = folder.path("picture.jpg");
    const std::string second = folder.path("picture.ppm");
    put_file(first, old_picture);
    const std::vector<std::uint8_t> first_bytes = bytes_of("first"), second_bytes = bytes_of("second");
    const auto stage_and_commit = [&](const std::string& second_path) {
        std::vector<staged_file> staged;
        staged.push_back(stage_file(first, first_bytes.data(), first_bytes.size()));
        staged.push_back(stage_file(second_path, second_bytes.data(), second_bytes.size()));
        for (staged_file& file : staged) file.commit();
    };

    const std::string unreachable = folder.path("missing/picture.ppm");
    EXPECT_EQ(message_of([&] { stage_and_commit(unreachable); }), cannot_create(unreachable, "No such file or directory"));
    EXPECT_EQ(file_bytes(first), old_picture);
    EXPECT_EQ(folder_entries(folder.root()), std::vector<std::string>{"picture.jpg"});

    stage_and_commit(second);
    EXPECT_EQ(file_bytes(first), first_bytes);
    EXPECT_EQ(file_bytes(second), second_bytes);
    EXPECT_EQ(folder_entries(folder.root()), (std::vector<std::string>{"picture.jpg", "picture.ppm"}));
}

// A staged file that is replaced by another, or whose target turns into a folder before the
// commit, leaves no new file behind.
TEST(StagedFile, DiscardedOrFailedCommitLeavesNoNewFile)
{
    scratch_folder folder;
    const std::string replaced = folder.path("replaced.jpg");
    const std::string kept = folder.path("kept.jpg");
    const std::vector<std::uint8_t> bytes = bytes_of("new");
    staged_file staged = stage_file(replaced, bytes.data(), bytes.size());
    staged = stage_file(kept, bytes.data(), bytes.size());
    EXPECT_EQ(folder_entries(folder.root()).size(), takes_unnamed_files(folder.root()) ? 0u : 1u);
    staged.commit();
    EXPECT_EQ(folder_entries(folder.root()), std::vector<std::string>{"kept.jpg"});

    const std::string becomes_folder = folder.path("folder.jpg");
    EXPECT_EQ(message_of([&] {
                  staged_file late = stage_file(becomes_folder, bytes.data(), bytes.size());
                  std::filesystem::create_directory(becomes_folder);
                  late.commit();
              }),
              cannot_create(becomes_folder, "Is a directory"));
    EXPECT_EQ(folder_entries(folder.root()), (std::vector<std::string>{"folder.jpg", "kept.jpg"}));
}

TEST(StagedFileDeathTest, CommitsOnlyOnce)
{
    scratch_folder folder;
    const std::vector<std::uint8_t> bytes = bytes_of("new");
    staged_file staged = stage_file(folder.path("photo.jpg"), bytes.data(), bytes.size());
    staged.commit();
    EXPECT_DEATH(staged.commit(), "Assertion failed: !temporary_.empty\\(\\) \\|\\| unnamed_fd_ >= 0, file safe_file");
}

// The status of a child that stages a file in `folder`, then ends itself by `signal_number`.
int status_of_child_killed_while_staging(const std::string& folder, int signal_number)
{
    const pid_t child = ::fork();
    if (child == 0) {
        const std::vector<std::uint8_t> bytes(1 << 20, 7);
        staged_file staged = stage_file(folder + "/photo.jpg", bytes.data(), bytes.size());
        ::raise(signal_number);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
}

TEST(StagedFile, ASignalThatEndsTheProcessBeforeTheCommitLeavesNothing)
{
    for (const int signal_number : {SIGTERM, SIGHUP, SIGINT, SIGKILL}) {
        scratch_folder folder;
        if (signal_number == SIGKILL && !takes_unnamed_files(folder.root())) continue;
        const int status = status_of_child_killed_while_staging(folder.root(), signal_number);
        // The process still ends by the signal, as its parent expects.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << strsignal(signal_number);
        EXPECT_TRUE(folder_entries(folder.root()).empty()) << strsignal(signal_number);
    }
}

} // namespace
