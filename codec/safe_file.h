#pragma once

#include "errors.h"

#include <cstddef>
#include <string>

// Replaces the file at `path` with `size` bytes from `data`, or leaves it as it was.
// The bytes go to a new file beside the target (PATH.XXXXXX), which is synced and renamed over
// the target only once complete; an existing target keeps its permission bits (not set-id
// bits), a new one gets 0666 less the umask. A target that exists but is not writable is
// refused. Throws file_error("create", ...) on any failure, after removing the new file.
void write_file_atomically(const std::string& path, const void* data, std::size_t size);
