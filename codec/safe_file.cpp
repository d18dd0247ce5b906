#include "safe_file.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The new file beside the target: closed, and removed unless it was renamed into place.
struct temporary_file {
    std::string path;
    int fd = -1;
    temporary_file() = default;
    temporary_file(const temporary_file&) = delete;
    temporary_file& operator=(const temporary_file&) = delete;
    ~temporary_file()
    {
        if (fd >= 0) ::close(fd);
        if (!path.empty()) ::unlink(path.c_str());
    }
};

// Creates TARGET.XXXXXX exclusively with mode 0666, so the umask and a default ACL of the
// folder apply as to any new file (mkstemp would force 0600). Returns false with errno set.
bool create_beside(const std::string& target, temporary_file* file)
{
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::minstd_rand pick(std::random_device{}());
    std::uniform_int_distribution<std::size_t> letter(0, sizeof letters - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = target + '.';
        for (int i = 0; i < 6; ++i) name += letters[letter(pick)];
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            file->path = std::move(name);
            file->fd = fd;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

bool write_all(int fd, const unsigned char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Past RLIMIT_FSIZE the kernel sends SIGXFSZ, whose default action ends the process; while
// it is ignored the write fails with EFBIG instead and the save is refused like a full disk.
class sigxfsz_ignored {
public:
    sigxfsz_ignored()
    {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGXFSZ, &ignore, &previous_);
    }
    sigxfsz_ignored(const sigxfsz_ignored&) = delete;
    sigxfsz_ignored& operator=(const sigxfsz_ignored&) = delete;
    ~sigxfsz_ignored() { ::sigaction(SIGXFSZ, &previous_, nullptr); }

private:
    struct sigaction previous_ {};
};

} // namespace

void write_file_atomically(const std::string& path, const void* data, std::size_t size)
{
    const auto refuse = [&path](int error_number) {
        return file_error("create", path, std::strerror(error_number));
    };

    struct stat existing {};
    const bool exists = ::stat(path.c_str(), &existing) == 0;
    // The rename below would replace a file that may not be written: refuse it as opening it would.
    if (exists && ::access(path.c_str(), W_OK) != 0) throw refuse(errno);

    temporary_file temporary;
    if (!create_beside(path, &temporary)) throw refuse(errno);
    // Set-user/group-id bits are not kept: the new file may have another owner.
    if (exists && ::fchmod(temporary.fd, existing.st_mode & 0777) != 0) throw refuse(errno);
    {
        const sigxfsz_ignored guard;
        if (!write_all(temporary.fd, static_cast<const unsigned char*>(data), size)) throw refuse(errno);
    }
    if (::fsync(temporary.fd) != 0) throw refuse(errno);
    const int closed = ::close(temporary.fd);
    temporary.fd = -1;
    if (closed != 0) throw refuse(errno);
    if (::rename(temporary.path.c_str(), path.c_str()) != 0) throw refuse(errno);
    temporary.path.clear();
}
