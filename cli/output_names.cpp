/*
 * Works out where a photo's result goes and which file a name reaches. output_name asks
 * names_many_files whether the output is literal, and otherwise fills the folder or pattern from
 * the photo's name. identity_of describes an existing file by the file system's own numbers and
 * any other by its resolved path, so that two names can be compared before either is written.
 */
#include "output_names.h"

#include "command_line.h"

#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Links are followed the way the kernel follows them; the same bound keeps a loop finite.
constexpr int MOST_LINKS = 40;

std::string extension_of(std::optional<picture_format> format)
{
    for (const format_word& word : format_words())
        if (format == word.format) return word.extension;
    return "";
}

// `name` made absolute, its symbolic links followed, and what exists of it made canonical.
fs::path resolved(const std::string& name)
{
    std::error_code error;
    fs::path path = fs::absolute(name, error);
    // A link whose target does not exist yet fails stat, and weakly_canonical would keep the
    // link's own name. Followed by hand, /a/out.jpg linked to new.jpg becomes /a/new.jpg, since a
    // relative target starts from the link's folder.
    for (int links = 0; links < MOST_LINKS && fs::is_symlink(fs::symlink_status(path, error)); ++links) {
        const fs::path target = fs::read_symlink(path, error);
        if (error) break;
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    const fs::path canonical = fs::weakly_canonical(path, error);
    return error ? path.lexically_normal() : canonical;
}

} // namespace

bool file_identity::operator==(const file_identity& other) const
{
    if (exists != other.exists) return false;
    return exists ? device == other.device && inode == other.inode : path == other.path;
}

file_identity identity_of(const std::string& name)
{
    file_identity identity;
    struct stat status {};
    if (::stat(name.c_str(), &status) == 0) {
        identity.exists = true;
        identity.device = status.st_dev;
        identity.inode = status.st_ino;
    } else {
        identity.path = resolved(name).string();
    }
    return identity;
}

bool names_many_files(const std::string& output)
{
    if (output == "-") return false;
    std::error_code error;
    return output.ends_with('/') || output.find('{') != std::string::npos || fs::is_directory(output, error);
}

std::string output_name(const std::string& output, const std::string& photo, std::optional<picture_format> format)
{
    if (!names_many_files(output)) return output;
    const fs::path photo_path = photo == "-" ? fs::path("stdin") : fs::path(photo);
    // For shots/a.b.jpg the stem is a.b, the extension jpg and the folder shots, so
    // "{dir}/{stem}_x.{ext}" without a format gives shots/a.b_x.jpg.
    const std::string stem = photo_path.stem().string();
    std::string ext = format ? extension_of(format) : photo_path.extension().string();
    if (!format && !ext.empty()) ext.erase(0, 1);
    const std::string dir = photo_path.has_parent_path() ? photo_path.parent_path().string() : ".";
    const std::string name = ext.empty() ? stem : stem + "." + ext;
    if (output.find('{') == std::string::npos) return (fs::path(output) / name).string();
    std::string out;
    for (std::size_t i = 0; i < output.size(); ++i) {
        if (output[i] != '{') {
            out += output[i];
            continue;
        }
        // An unclosed brace takes the rest of the pattern as its field, which matches none of the
        // four and throws.
        const std::size_t close = output.find('}', i);
        const std::string field = output.substr(i, close == std::string::npos ? std::string::npos : close - i + 1);
        if (field == "{stem}") out += stem;
        else if (field == "{ext}") out += ext;
        else if (field == "{name}") out += name;
        else if (field == "{dir}") out += dir;
        else throw usage_error("unknown field " + field + " in " + output + ": the fields are {stem}, {ext}, {name} and {dir}");
        // Leaves i on the closing brace, which the loop's ++i then passes. Filled-in text is not
        // read again, so braces in a photo's name stay as they are.
        i += field.size() - 1;
    }
    return out;
}
