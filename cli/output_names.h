#pragma once

#include "photo_file.h"

#include <cstdint>
#include <optional>
#include <string>

// Which file a name reaches: an existing file by its device and inode, so that links and
// other spellings of it compare equal; one yet to be made by its absolute path with symbolic
// links, "." and ".." resolved.
struct file_identity {
    bool exists = false;
    std::uintmax_t device = 0;
    std::uintmax_t inode = 0;
    std::string path;
    bool operator==(const file_identity& other) const;
};

file_identity identity_of(const std::string& name);

// Whether -o's `output` stands for many files: a folder (a name ending in '/' or an existing
// folder) or a pattern with fields in braces.
bool names_many_files(const std::string& output);

// The name of the result of `photo` ("-" for standard input, named "stdin") that -o's `output`
// gives: the photo's own name inside a folder, or the pattern with its fields filled in:
// {stem} the photo's name without its extension, {ext} its extension or `format`'s,
// {name} the two joined by '.', {dir} its folder ("." for none). A literal name stands as it
// is. Throws usage_error for a field it does not know.
std::string output_name(const std::string& output, const std::string& photo, std::optional<picture_format> format);
