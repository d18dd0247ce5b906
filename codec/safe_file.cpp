#include "safe_file.h"

#include "contract.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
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

// The names of the named new files not yet committed or removed, for the signal handler to
// remove: each slot holds a name from strdup or null. More files at once than slots stay
// unregistered and are left behind by a signal, as all were before.
std::array<std::atomic<char*>, 64> pending_names{};

// Removes the pending files, then ends the process by the signal as it would have ended.
void remove_pending_and_end(int signal_number)
{
    for (auto& slot : pending_names)
        if (char* name = slot.load()) ::unlink(name);
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

// The handler goes where the program has none of its own, once.
void remove_pending_on_signals()
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        for (const int signal_number : {SIGTERM, SIGHUP, SIGINT}) {
            struct sigaction current {};
            if (::sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
            struct sigaction removal {};
            removal.sa_handler = remove_pending_and_end;
            sigemptyset(&removal.sa_mask);
            ::sigaction(signal_number, &removal, nullptr);
        }
    });
}

// Adds `name` to the pending files; the slot taken, or -1 when none is free.
int register_pending(const std::string& name)
{
    remove_pending_on_signals();
    char* copy = ::strdup(name.c_str());
    if (!copy) return -1;
    for (std::size_t i = 0; i < pending_names.size(); ++i) {
        char* expected = nullptr;
        if (pending_names[i].compare_exchange_strong(expected, copy)) return static_cast<int>(i);
    }
    std::free(copy);
    return -1;
}

void unregister_pending(int slot)
{
    if (slot >= 0) std::free(pending_names[static_cast<std::size_t>(slot)].exchange(nullptr));
}

// TARGET.XXXXXX with six random letters.
std::string random_name_beside(const std::string& target)
{
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::minstd_rand pick(std::random_device{}());
    std::uniform_int_distribution<std::size_t> letter(0, sizeof letters - 2);
    std::string candidate = target + '.';
    for (int i = 0; i < 6; ++i) candidate += letters[letter(pick)];
    return candidate;
}

// Creates TARGET.XXXXXX exclusively with mode 0666, so the umask and a default ACL of the
// folder apply as to any new file (mkstemp would force 0600). Returns the descriptor and the
// name, or -1 with errno set.
int create_beside(const std::string& target, std::string* name)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = random_name_beside(target);
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            *name = std::move(candidate);
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

// An unnamed new file in the target's folder, mode 0666 less the umask: nothing of it is left
// if the process dies before it is linked in. -1 with errno set where the system or the
// filesystem has no such files.
int create_unnamed_beside(const std::string& target)
{
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    return ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
}

// Links the unnamed file `fd` in under a new name beside `target`; false with errno set.
bool link_beside(int fd, const std::string& target, std::string* name)
{
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = random_name_beside(target);
        // Without /proc, AT_EMPTY_PATH serves a process with the capability it needs.
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
            (errno == ENOENT && ::linkat(fd, "", AT_FDCWD, candidate.c_str(), AT_EMPTY_PATH) == 0)) {
            *name = std::move(candidate);
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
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

staged_file::staged_file(std::string path, std::string target, std::string temporary, int unnamed_fd, int pending_slot)
    : path_(std::move(path)), target_(std::move(target)), temporary_(std::move(temporary)), unnamed_fd_(unnamed_fd),
      pending_slot_(pending_slot)
{
}

staged_file::staged_file(staged_file&& other) noexcept
    : path_(std::move(other.path_)), target_(std::move(other.target_)), temporary_(std::exchange(other.temporary_, {})),
      unnamed_fd_(std::exchange(other.unnamed_fd_, -1)), pending_slot_(std::exchange(other.pending_slot_, -1))
{
}

staged_file& staged_file::operator=(staged_file&& other) noexcept
{
    if (this != &other) {
        discard();
        path_ = std::move(other.path_);
        target_ = std::move(other.target_);
        temporary_ = std::exchange(other.temporary_, {});
        unnamed_fd_ = std::exchange(other.unnamed_fd_, -1);
        pending_slot_ = std::exchange(other.pending_slot_, -1);
    }
    return *this;
}

staged_file::~staged_file() { discard(); }

void staged_file::discard() noexcept
{
    if (unnamed_fd_ >= 0) ::close(std::exchange(unnamed_fd_, -1));
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
    unregister_pending(std::exchange(pending_slot_, -1));
}

void staged_file::commit()
{
    IMG_REQUIRE(!temporary_.empty() || unnamed_fd_ >= 0);
    if (unnamed_fd_ >= 0) {
        // A link cannot replace a file: the new file gets a name of its own for the rename.
        if (!link_beside(unnamed_fd_, target_, &temporary_)) throw file_error("create", path_, std::strerror(errno));
        pending_slot_ = register_pending(temporary_);
        ::close(std::exchange(unnamed_fd_, -1));
    }
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) throw file_error("create", path_, std::strerror(errno));
    temporary_.clear();
    unregister_pending(std::exchange(pending_slot_, -1));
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
    const int unnamed = create_unnamed_beside(target);
    descriptor file{unnamed >= 0 ? unnamed : create_beside(target, &temporary)};
    if (file.fd < 0) throw refuse(errno);
    // The unnamed file stays open until it is linked in; a named one is removed on the
    // catchable signals that would end the process meanwhile.
    staged_file staged(path, target, temporary, unnamed >= 0 ? ::dup(unnamed) : -1,
                       temporary.empty() ? -1 : register_pending(temporary));
    if (unnamed >= 0 && staged.unnamed_fd_ < 0) throw refuse(errno);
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
