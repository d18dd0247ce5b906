/*
 * Turns "key = value" text into setting texts and back again. Reading from disk gathers the bytes,
 * passes them to the text parser and then resolves relative file names; the parser looks each key
 * up in the settings table, checks the value and stores it under the setting's id. Both readers
 * work on a copy of the caller's texts and hand it over only at the end, so a throw leaves the
 * caller's texts untouched. Writing walks the same table and applies the same value check as
 * parsing.
 */
#include "settings_file.h"

#include "errors.h"
#include "focus_map.h"
#include "safe_file.h"
#include "textconv.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace {

// A settings file is a few hundred bytes; anything far larger is not one.
constexpr std::size_t LARGEST_SETTINGS_FILE = std::size_t{1} << 20;
constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// A line's text without its comment, a carriage return and the blanks around it.
std::string content_of(const std::string& line)
{
    std::string text = line.substr(0, line.find('#'));
    // std::getline removes only the newline, so a line ending in CR LF still carries the '\r'
    // here, and trim_blanks strips only spaces and tabs.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return std::string(trim_blanks(text));
}

// The reason a text is no value of the setting, from its conversion or rule error, with the
// text itself quoted only in part: a file's line may be anything.
void check_value(const setting_row& row, const std::string& value, const std::string& where)
{
    try {
        check_setting_text(row, value);
    } catch (const user_error& e) {
        std::string reason = e.what();
        const std::size_t at = value.empty() ? std::string::npos : reason.find(value);
        if (at != std::string::npos) reason.replace(at, value.size(), quoted_excerpt(value));
        throw settings_error(where + row.key + ": " + reason);
    }
}

} // namespace

std::vector<setting> parse_settings(const std::string& content, const std::string& name, settings_texts& texts)
{
    settings_texts read = texts;
    std::vector<setting> named;
    std::istringstream lines(content.starts_with(BYTE_ORDER_MARK) ? content.substr(BYTE_ORDER_MARK.size()) : content);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        const std::string text = content_of(line);
        if (text.empty()) continue;
        const std::string where = name + ":" + std::to_string(number) + ": ";
        // The first '=' splits the line, so a value may hold further ones: "a = b=c" gives the key
        // "a" and the value "b=c".
        const std::size_t equals = text.find('=');
        if (equals == std::string::npos)
            throw settings_error(where + "expected \"key = value\", not \"" + quoted_excerpt(text) + "\"");
        const std::string key(trim_blanks(std::string_view(text).substr(0, equals)));
        const setting_row* row = find_setting_by_key(key);
        if (!row) throw settings_error(where + "unknown setting \"" + quoted_excerpt(key) + "\"");
        const std::string value(trim_blanks(std::string_view(text).substr(equals + 1)));
        check_value(*row, value, where);
        read[row->id] = value;
        // flag_setting reads the text stored just above, so the value has to be in `read` before
        // it can be replaced by its standard wording.
        if (row->kind == setting_kind::flag) read[row->id] = flag_text(flag_setting(read, row->id));
        named.push_back(row->id);
    }
    texts = std::move(read);
    return named;
}

std::vector<setting> read_settings_file(const std::string& path, settings_texts& texts)
{
    const file_stream file = open_for_reading(path);
    std::string content;
    char block[4096];
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, file.get())) > 0;) {
        content.append(block, got);
        // Tested after each block, so an oversized input is dropped at most one block past the
        // limit.
        if (content.size() > LARGEST_SETTINGS_FILE) throw settings_error(path + ": too large for a settings file");
    }
    // fread returns 0 both at the end of the file and on failure; only ferror tells the two apart.
    if (std::ferror(file.get())) throw file_error("read", path, std::strerror(errno));
    // A second copy, so that the caller's texts change only once the file names below are resolved
    // too.
    settings_texts read = texts;
    const std::vector<setting> named = parse_settings(content, path, read);
    // A map named beside the settings file is found beside it, wherever the file is read from.
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    for (const setting id : named) {
        // EMBEDDED_DEPTH stands for no file, so it must not be joined to the folder. For
        // "sets/a.txt", a mask "m.png" becomes "sets/m.png"; an empty text stays empty.
        const bool names_file = id == setting::mask || (id == setting::depth && read[id] != EMBEDDED_DEPTH);
        if (names_file && !read[id].empty() && std::filesystem::path(read[id]).is_relative())
            read[id] = (folder / read[id]).string();
    }
    texts = std::move(read);
    return named;
}

std::string format_settings(const settings_texts& texts, const std::vector<setting>& left_out)
{
    std::string out = "# Marvane settings: key = value, one per line; marvane-cli --settings reads them.\n";
    for (const setting_row& row : setting_table()) {
        if (std::find(left_out.begin(), left_out.end(), row.id) != left_out.end()) continue;
        // The empty prefix gives "KEY: REASON", as there is no file line to point at.
        check_value(row, texts[row.id], "");
        out += std::string(row.key) + " = " + texts[row.id] + "\n";
    }
    return out;
}
