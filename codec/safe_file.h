#pragma once

#include "errors.h"

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

// Closes a stream from open_for_reading.
struct file_closer {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

// A stream the holder owns and closes.
using file_stream = std::unique_ptr<std::FILE, file_closer>;

// Opens the regular file at `path` (links followed) for binary reading. Anything else is refused
// before it is opened, so a FIFO never blocks and a device is never read: throws file_error
// "Cannot open file "PATH". REASON" with "Is a directory" for a folder, "Not a regular file" for
// a device, FIFO or socket, else the system's reason.
file_stream open_for_reading(const std::string& path);

// A complete new file beside the file it is to replace, not yet in place. Move-only; destroying
// it uncommitted removes the new file, so outputs staged together go in all or none.
class staged_file {
public:
    // Moving hands the new file over; the object moved from holds none.
    staged_file(staged_file&& other) noexcept;
    // Removes this object's uncommitted file first.
    staged_file& operator=(staged_file&& other) noexcept;
    // Removes the new file unless it was committed.
    ~staged_file();
    // Puts the new file in place of its target (an unnamed one is first linked in as
    // TARGET.XXXXXX); once only. Throws file_error("create", PATH, reason).
    void commit();

private:
    // Only stage_file makes one.
    friend staged_file stage_file(const std::string& path, const void* data, std::size_t size);
    // Takes charge of the new file: the named `temporary`, already created and registered in
    // `pending_slot` for removal on signals (-1: not registered), or the unnamed file open as
    // `unnamed_fd` (-1: none).
    staged_file(std::string path, std::string target, std::string temporary, int unnamed_fd, int pending_slot);
    // Removes the uncommitted new file, if any.
    void discard() noexcept;

    std::string path_;       // as the caller named it, for messages
    std::string target_;     // the file replaced: `path_` with its symbolic links resolved
    std::string temporary_;  // the named new file beside `target_`; empty when unnamed, committed or moved from
    int unnamed_fd_ = -1;    // the unnamed new file, owned; -1 when named, committed or moved from
    int pending_slot_ = -1;  // where the signal handler finds `temporary_`; -1: nowhere
};

// Writes `size` bytes from `data` to a synced new file beside the target of `path`, leaving the
// target as it is. Where the filesystem has them (O_TMPFILE) the new file has no name until it
// is committed, so that nothing is left behind however the process ends; elsewhere it is
// TARGET.XXXXXX, removed when SIGTERM, SIGHUP or SIGINT ends the process before the commit
// (where the program has no handler of its own for them). Symbolic links are followed (at most 40, relative ones from their
// own folder) so that the final target is replaced and the links stay; a dangling link gets its
// target created. The new file takes an existing target's permission bits (not set-id bits) and,
// where the process may set them, its owner and group; else 0666 less the umask. Other hard links
// to the target keep the old content. Throws file_error("create", PATH, reason), PATH as given,
// for a target that is no regular file ("Is a directory", "Not a regular file") or exists but is
// not writable, a folder that takes no new file ("Permission denied"), a link loop, a full disk.
staged_file stage_file(const std::string& path, const void* data, std::size_t size);

// Replaces the target of `path` with `size` bytes from `data`, or leaves it as it was:
// stage_file(path, data, size).commit().
void write_file_atomically(const std::string& path, const void* data, std::size_t size);
