#pragma once

#include "settings.h"

#include <string>

// Settings files: plain text, one "key = value" per line with the table's keys; blank
// lines and everything from a '#' on are ignored. A file need not name every setting.

// Sets the settings that `content` names, a flag as "true" or "false" however the file words
// it; `name` is the file's name for messages. An
// unknown key, a line without '=' or a value the setting does not take throws
// settings_error "NAME:LINE: KEY: REASON"; `texts` is then left as it was.
void parse_settings(const std::string& content, const std::string& name, settings_texts& texts);

// Reads the file at `path` into `texts` as parse_settings does; file_error when it cannot
// be read, settings_error for a file over 1 MiB, which no settings file comes near.
void read_settings_file(const std::string& path, settings_texts& texts);

// Every setting, one line each in the table's order, under a comment that says what
// the file is. Throws settings_error "KEY: REASON" for a text the setting does not take,
// so that what is written can be read again.
std::string format_settings(const settings_texts& texts);
