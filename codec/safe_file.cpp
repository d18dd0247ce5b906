#include "safe_file.h"

#include "contract.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <random>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#define IMG_MODULE "safe_file"

namespace {

// Why a file of type `mode` other than a regular file cannot be read or replaced.
std::string not_regular_reason(mode_t mode)
{
    return S_ISDIR(mode) ? std::strerror(EISDIR) : "Not a regular file";
}

// As the kernel counts them when it follows links itself.
constexpr int max_link_hops = 40;

// Follows `path` through symbolic links to the name a write through it would reach, taking a
// relative link target from the link's folder; a name that is no link (or does not exist) ends
// the chain. Returns false with errno set, ELOOP past max_link_hops links.
bool resolve_links(const std::string& path, std::string* target)
{
    std::string name = path;
    for (int hops = 0;; ++hops) {
        struct stat status {};
        if (::lstat(name.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
            *target = std::move(name);
            return true;
        }
        if (hops == max_link_hops) {
            errno = ELOOP;
            return false;
        }
        char link[PATH_MAX];
        const ssize_t length = ::readlink(name.c_str(), link, sizeof link);
        if (length < 0) return false;
        if (static_cast<std::size_t>(length) == sizeof link) {
            errno = ENAMETOOLONG;
            return false;
        }
        std::string next(link, static_cast<std::size_t>(length));
        if (!next.starts_with('/')) next.insert(0, name, 0, name.rfind('/') + 1);
        name = std::move(next);
    }
}

// Creates TARGET.XXXXXX exclusively with mode 0666, so the umask and a default ACL of the
// folder apply as to any new file (mkstemp would force 0600). Returns the descriptor and the
// name, or -1 with errno set.
int create_beside(const std::string& target, std::string* name)
{
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::minstd_rand pick(std::random_device{}());
    std::uniform_int_distribution<std::size_t> letter(0, sizeof letters - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = target + '.';
        for (int i = 0; i < 6; ++i) candidate += letters[letter(pick)];
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            *name = std::move(candidate);
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

// Gives the new file the owner and group of the file it replaces. Only root may give a file
// away and only to a group of its own may another user change it, so what is not permitted is
// left as created. Returns false with errno set on any other failure.
bool keep_owner(int fd, const struct stat& existing)
{
    if (::fchown(fd, existing.st_uid, existing.st_gid) == 0) return true;
    if (errno == EPERM && ::fchown(fd, static_cast<uid_t>(-1), existing.st_gid) == 0) return true;
    return errno == EPERM;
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

// Closes the descriptor unless it was taken for a close whose result counts.
struct descriptor {
    int fd;
    explicit descriptor(int open_fd) : fd(open_fd) {}
    descriptor(const descriptor&) = delete;
    descriptor& operator=(const descriptor&) = delete;
    ~descriptor()
    {
        if (fd >= 0) ::close(fd);
    }
};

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

file_stream open_for_reading(const std::string& path)
{
    const auto refuse = [&path](const std::string& reason) { return file_error("open", path, reason); };
    struct stat status {};
    const auto require_regular = [&](int stat_result) {
        if (stat_result != 0) throw refuse(std::strerror(errno));
        if (!S_ISREG(status.st_mode)) throw refuse(not_regular_reason(status.st_mode));
    };
    // Opening a FIFO waits for a writer and opening a device may act on it: look first.
    require_regular(::stat(path.c_str(), &status));
    // Should the name be replaced in between, O_NONBLOCK keeps the open from waiting and the
    // second look refuses what was opened.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) throw refuse(std::strerror(errno));
    file_stream file(::fdopen(fd, "rb"));
    if (!file) {
        const int error_number = errno;
        ::close(fd);
        throw refuse(std::strerror(error_number));
    }
    require_regular(::fstat(fd, &status));
    // O_NONBLOCK is the only status flag set; reads then behave as on any file.
    if (::fcntl(fd, F_SETFL, 0) != 0) throw refuse(std::strerror(errno));
    return file;
}

staged_file::staged_file(std::string path, std::string target, std::string temporary)
    : path_(std::move(path)), target_(std::move(target)), temporary_(std::move(temporary))
{
}

staged_file::staged_file(staged_file&& other) noexcept
    : path_(std::move(other.path_)), target_(std::move(other.target_)), temporary_(std::exchange(other.temporary_, {}))
{
}

staged_file& staged_file::operator=(staged_file&& other) noexcept
{
    if (this != &other) {
        discard();
        path_ = std::move(other.path_);
        target_ = std::move(other.target_);
        temporary_ = std::exchange(other.temporary_, {});
    }
    return *this;
}

staged_file::~staged_file() { discard(); }

void staged_file::discard() noexcept
{
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
}

void staged_file::commit()
{
    IMG_REQUIRE(!temporary_.empty());
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) throw file_error("create", path_, std::strerror(errno));
    temporary_.clear();
}

staged_file stage_file(const std::string& path, const void* data, std::size_t size)
{
    const auto refuse = [&path](int error_number) {
        return file_error("create", path, std::strerror(error_number));
    };

    std::string target;
    if (!resolve_links(path, &target)) throw refuse(errno);
    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    // The rename would put a file where a folder, a device or a FIFO was.
    if (exists && !S_ISREG(existing.st_mode)) throw file_error("create", path, not_regular_reason(existing.st_mode));
    // The rename would replace a file that may not be written: refuse it as opening it would.
    if (exists && ::access(target.c_str(), W_OK) != 0) throw refuse(errno);

    std::string temporary;
    descriptor file{create_beside(target, &temporary)};
    if (file.fd < 0) throw refuse(errno);
    staged_file staged(path, target, std::move(temporary));
    // Set-user/group-id bits are not kept: the new file may have another owner.
    if (exists && (!keep_owner(file.fd, existing) || ::fchmod(file.fd, existing.st_mode & 0777) != 0))
        throw refuse(errno);
    {
        const sigxfsz_ignored guard;
        if (!write_all(file.fd, static_cast<const unsigned char*>(data), size)) throw refuse(errno);
    }
    if (::fsync(file.fd) != 0) throw refuse(errno);
    if (::close(std::exchange(file.fd, -1)) != 0) throw refuse(errno);
    return staged;
}

void write_file_atomically(const std::string& path, const void* data, std::size_t size)
{
    stage_file(path, data, size).commit();
}
