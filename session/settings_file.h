#pragma once

#include "settings.h"

#include <string>
#include <vector>

// Settings files: plain text in UTF-8 (a byte order mark allowed), one "key = value" per line
// with the table's keys; blank lines and everything from a '#' on are ignored. A file need not
// name every setting.

// Sets the settings that `content` names, a flag as "true" or "false" however the file words
// it, and returns them in the file's order; `name` is the file's name for messages. An
// unknown key, a line without '=' or a value the setting does not take throws
// settings_error "NAME:LINE: KEY: REASON", quoting at most a short excerpt of the line with
// its control characters escaped; `texts` is then left as it was.
std::vector<setting> parse_settings(const std::string& content, const std::string& name, settings_texts& texts);

// Reads the file at `path` into `texts` as parse_settings does, a relative depth map or mask
// taken from the settings file's folder; file_error when it cannot be read, settings_error
// for a file over 1 MiB, which no settings file comes near. Returns the settings it names.
std::vector<setting> read_settings_file(const std::string& path, settings_texts& texts);

// Every setting but those `left_out`, one line each in the table's order, under a comment
// that says what the file is; a setting left out keeps whatever the reader has. Throws
// settings_error "KEY: REASON" for a text the setting does not take, so that what is written
// can be read again.
std::string format_settings(const settings_texts& texts, const std::vector<setting>& left_out = {});
