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
    // Renames the new file over its target; once only. Throws file_error("create", PATH, reason).
    void commit();

private:
    // Only stage_file makes one.
    friend staged_file stage_file(const std::string& path, const void* data, std::size_t size);
    // Takes charge of `temporary`, already created.
    staged_file(std::string path, std::string target, std::string temporary);
    // Removes the uncommitted new file, if any.
    void discard() noexcept;

    std::string path_;       // as the caller named it, for messages
    std::string target_;     // the file replaced: `path_` with its symbolic links resolved
    std::string temporary_;  // the new file beside `target_`; empty once committed or moved from
};

// Writes `size` bytes from `data` to a synced new file TARGET.XXXXXX beside the target of `path`,
// leaving the target as it is. Symbolic links are followed (at most 40, relative ones from their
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
