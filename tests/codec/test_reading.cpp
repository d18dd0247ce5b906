#include "test_files.h"
#include "jpeg.h"
#include "photo_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <stdexcept>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

void make_socket(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) ::close(fd);
    if (!bound) throw std::runtime_error("cannot make the socket " + path);
}

// How the child is prepared before it reads `path`.
bool as_is(const std::string&) { return true; }
bool as_nobody(const std::string&) { return become_unprivileged(); }

// Holds the FIFO open and fills it with bytes that begin no picture, so that a reader that did
// open it would fail on them instead of waiting for a writer that never comes.
bool holding_the_fifo_open(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK);
    if (fd < 0) return false;
    const std::vector<char> no_picture(4096, 'P');
    while (::write(fd, no_picture.data(), no_picture.size()) > 0) {
    }
    return errno == EAGAIN;
}

// What is not a regular file is refused before it is read, and what cannot be read is refused
// with the system's reason, by every reader alike.
TEST(Reading, RefusesWhatIsNoReadableFileWithTheReason)
{
    scratch_folder folder;
    const std::string fifo = folder.path("fifo.jpg");
    const std::string socket = folder.path("socket.jpg");
    const std::string unreadable = folder.path("write only.jpg");
    std::filesystem::create_directory(folder.path("folder.jpg"));
    std::filesystem::create_symlink(fifo, folder.path("link to fifo.jpg"));
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    make_socket(socket);
    put_file(unreadable, jpeg_encode(gradient_picture(8, 8)));
    ::chmod(unreadable.c_str(), 0222);

    const struct {
        const char* name;
        std::string path;
        bool (*prepare)(const std::string& path);
        const char* verb;
        const char* reason;
    } cases[] = {
        {"missing file", folder.path("absent.jpg"), as_is, "open", "No such file or directory"},
        {"folder", folder.path("folder.jpg"), as_is, "open", "Is a directory"},
        {"character device", "/dev/null", as_is, "open", "Not a regular file"},
        {"FIFO", fifo, holding_the_fifo_open, "open", "Not a regular file"},
        {"link to a FIFO", folder.path("link to fifo.jpg"), holding_the_fifo_open, "open", "Not a regular file"},
        {"socket", socket, as_is, "open", "Not a regular file"},
        {"file without read permission", unreadable, as_nobody, "open", "Permission denied"},
        // A regular file whose first read fails: nothing is mapped at address 0.
        {"read error", "/proc/self/mem", as_is, "read", "Input/output error"},
    };
    const struct {
        const char* name;
        std::function<void(const std::string& path)> read;
    } readers[] = {
        {"read_photo", read_photo},
        {"read_file_bytes", read_file_bytes},
    };
    for (const auto& r : readers)
        for (const auto& c : cases) {
            const std::string outcome = run_in_child([&] { return c.prepare(c.path); }, [&] { r.read(c.path); });
            if (outcome == child_not_prepared) {
                std::cout << "[  SKIPPED ] " << c.name << ": the child cannot drop privileges or open the FIFO\n";
                continue;
            }
            EXPECT_EQ(outcome, std::string("Cannot ") + c.verb + " file \"" + c.path + "\". " + c.reason)
                << r.name << ", " << c.name;
        }
}

} // namespace
