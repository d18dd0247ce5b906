/*
 * Checks that settings text is parsed, written and read from disk without losing a setting or half
 * applying a refused file. The parsing tests run tables of contents over texts that already differ
 * from the defaults, so a setting left alone must keep its earlier text. The writing test sends a
 * changed text for every row of the setting table through format_settings and parse_settings and
 * expects the same texts back. The file tests put small files in a scratch folder and compare
 * exact messages, returned settings and resolved map paths.
 */
#include "errors.h"
#include "session_fixture.h"
#include "settings_file.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace {

using changes = std::vector<std::pair<setting, const char*>>;

// Texts that differ from the defaults, as a file is read into after other settings changed.
settings_texts before_reading()
{
    // Both settings also occur in the cases below, where "gamma = 2.5" must replace 5 and "clarify
    // = false" must replace true; in the other cases they have to survive.
    return with({{setting::gamma, "5"}, {setting::clarify, "true"}});
}

TEST(ParseSettings, SetsWhatTheFileNamesAndKeepsTheRest)
{
    // `set` lists only what the content changes, so an empty list means the texts come out as they
    // went in.
    const struct {
        const char* what;
        std::string content;
        changes set;
    } cases[] = {
        {"an empty file", "", {}},
        {"comments and blank lines only", "# Marvane\n\n   \n\t# indented\n", {}},
        {"one setting", "radius = 7\n", {{setting::radius, "7"}}},
        {"no blanks and no last newline", "boost=3", {{setting::boost, "3"}}},
        {"blanks and tabs around", "  aspect_angle\t=\t30  \n", {{setting::aspect_angle, "30"}}},
        {"a comment after the value", "gamma = 2.5 # softer\n", {{setting::gamma, "2.5"}}},
        {"CRLF line ends", "radius = 9\r\nswirl = true\r\n", {{setting::radius, "9"}, {setting::swirl, "true"}}},
        {"a flag off and a size", "clarify = false\nfft_size = 1024\n",
         {{setting::clarify, "false"}, {setting::fft_size, "1024"}}},
        {"a UTF-8 byte order mark", "\xEF\xBB\xBFradius = 5\n", {{setting::radius, "5"}}},
    };
    for (const auto& c : cases) {
        settings_texts texts = before_reading();
        settings_texts want = before_reading();
        // For "radius = 7" the wanted texts are gamma 5, clarify true and radius 7. A parser that
        // went back to the defaults first would lose the 5 and fail here.
        for (const auto& [id, text] : c.set) want[id] = text;
        parse_settings(c.content, "my.settings", texts);
        EXPECT_TRUE(texts == want) << c.what;
    }
}

// A refused file names the line and why, and changes nothing, not even the lines before it.
TEST(ParseSettings, RefusesALineWithItsNumberAndChangesNothing)
{
    const struct {
        const char* what;
        std::string content;
        std::string message;
    } cases[] = {
        {"an unknown key", "radius = 7\nbokeh = 3\n", "my.settings:2: unknown setting \"bokeh\""},
        {"no '='", "radius 7\n", "my.settings:1: expected \"key = value\", not \"radius 7\""},
        {"a bad real", "\n# soft\ngamma = soft\n", "my.settings:3: gamma: 'soft' is not a valid floating point value"},
        {"a bad integer", "iterations = 2.5", "my.settings:1: iterations: ''2.5'' is not a valid integer value"},
        {"a bad flag", "radius = 3\r\nswirl = maybe\r\n", "my.settings:2: swirl: 'maybe' is neither true nor false"},
        {"a refused FFT size", "fft_size = 300",
         "my.settings:1: fft_size: must be 256, 512, 1024, 2048, 4096 or full, not 300"},
        {"an empty value", "radius = 4\nradius =  # none\n",
         "my.settings:2: radius: '' is not a valid floating point value"},
        {"a long line", std::string(5000, 'x'), "my.settings:1: expected \"key = value\", not \"" + std::string(40, 'x') + "...\""},
        {"a terminal's control bytes", "\x1b]0;title\x07 = 1", "my.settings:1: unknown setting \"\\x1B]0;title\\x07\""},
        {"a long value cut between whole characters", "gamma = " + std::string(39, 'g') + "\xC3\xA9" + std::string(1000, 'g'),
         "my.settings:1: gamma: '" + std::string(39, 'g') + "...' is not a valid floating point value"},
        {"bytes that are no UTF-8", "\xFF\xFE\x01", "my.settings:1: expected \"key = value\", not \"\\xFF\\xFE\\x01\""},
    };
    for (const auto& c : cases) {
        settings_texts texts = before_reading();
        try {
            parse_settings(c.content, "my.settings", texts);
            // Reached only if nothing was thrown. It does not end the test, so the texts are still
            // compared and the later cases still run.
            ADD_FAILURE() << "accepted " << c.what;
        } catch (const settings_error& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.what;
        }
        EXPECT_TRUE(texts == before_reading()) << c.what;
    }
}

// A text other than the default for every setting, each a value its setting takes.
settings_texts every_setting_changed()
{
    // Starts from the defaults; the loop then replaces the text of each row according to its kind.
    settings_texts texts;
    for (const setting_row& row : setting_table()) {
        switch (row.kind) {
        case setting_kind::real:
            texts[row.id] = "0.25";
            break;
        case setting_kind::integer:
            texts[row.id] = "7";
            break;
        case setting_kind::flag:
            // Negating the current flag gives a changed text whichever way the default stands.
            texts[row.id] = flag_text(!flag_setting(texts, row.id));
            break;
        case setting_kind::choice:
            // Needs a row with at least one choice, and a default that is not the last one; the
            // check after the switch catches the latter.
            texts[row.id] = row.choices.back();
            break;
        case setting_kind::text:
            // The blank inside the name must survive the trimming of blanks around a value.
            texts[row.id] = "depth map.png";
            break;
        case setting_kind::numbers:
            texts[row.id] = "1,2.5,3,4";
            break;
        }
        // A text equal to its default would let the round trip pass even if format_settings left
        // that setting out, so a default that moves to, say, 0.25 has to show up here.
        EXPECT_NE(texts[row.id], row.default_text) << row.key;
    }
    return texts;
}

TEST(FormatSettings, WritesEverySettingInTheTablesOrderAndReadsBackTheSame)
{
    const settings_texts changed = every_setting_changed();
    const std::string written = format_settings(changed);

    // Takes what stands before the first " = " on each line that is no comment. A line without it
    // is kept whole and a blank line gives an empty key, so either would make the comparison with
    // the table fail.
    std::vector<std::string> keys;
    std::istringstream lines(written);
    for (std::string line; std::getline(lines, line);)
        if (!line.starts_with("#")) keys.push_back(line.substr(0, line.find(" = ")));
    std::vector<std::string> table_keys;
    for (const setting_row& row : setting_table()) table_keys.emplace_back(row.key);
    // Comparing whole vectors catches a missing key, a repeated one and a wrong order alike.
    EXPECT_EQ(keys, table_keys);

    // Reading starts from the defaults, so each changed value can only have come from the written
    // text. parse_settings has no folder to work from, so the map names come back as written.
    settings_texts read;
    parse_settings(written, "written", read);
    EXPECT_TRUE(read == changed);
}

TEST(FormatSettings, RefusesATextItsSettingDoesNotTake)
{
    // With no file involved, the message begins at the key, without the name and line number that
    // parse_settings puts before it.
    EXPECT_EQ(message_of([] { format_settings(with({{setting::gamma, "abc"}})); }),
              "gamma: 'abc' is not a valid floating point value");
    EXPECT_EQ(message_of([] { format_settings(with({{setting::fft_size, "300"}})); }),
              "fft_size: must be 256, 512, 1024, 2048, 4096 or full, not 300");
    EXPECT_THROW(format_settings(with({{setting::swirl, "maybe"}})), settings_error);
}

TEST(ReadSettingsFile, ReadsAFileAndNamesItInMessages)
{
    const scratch_folder folder;
    const std::string good = folder.path("good.settings");
    const std::string bad = folder.path("bad.settings");
    put_file(good, bytes_of("radius = 12\n"));
    put_file(bad, bytes_of("radius = 12\nbogus = 1\n"));

    settings_texts texts;
    read_settings_file(good, texts);
    EXPECT_EQ(texts[setting::radius], "12");

    // The four refused reads below share these texts, which are compared with the defaults once at
    // the end. The good "radius = 12" before the bad line would show there if it leaked.
    settings_texts untouched;
    EXPECT_EQ(message_of([&] { read_settings_file(bad, untouched); }), bad + ":2: unknown setting \"bogus\"");
    const std::string missing = folder.path("missing.settings");
    EXPECT_EQ(message_of([&] { read_settings_file(missing, untouched); }),
              "Cannot open file \"" + missing + "\". No such file or directory");
    // On Linux a folder can be opened for reading and fails only when it is read, so this takes
    // another way to fail than the missing file.
    EXPECT_EQ(message_of([&] { read_settings_file(folder.root(), untouched); }),
              "Cannot open file \"" + folder.root() + "\". Is a directory");
    // The comparisons above look at the wording; this one pins the exception's type.
    EXPECT_THROW(read_settings_file(missing, untouched), file_error);
    EXPECT_TRUE(untouched == settings_texts{});
}

// A map named in a settings file is the one beside the file, wherever the program runs.
TEST(ReadSettingsFile, TakesARelativeMapFromTheFilesFolderAndSaysWhatItNamed)
{
    const scratch_folder folder;
    const std::string file = folder.path("look.settings");
    put_file(file, bytes_of("mask = sharp.png\ndepth = /maps/d.png\nradius = 3\n"));
    settings_texts texts;
    // The result names the settings the file set, in the order of its lines.
    EXPECT_EQ(read_settings_file(file, texts), (std::vector<setting>{setting::mask, setting::depth, setting::radius}));
    // The relative name is joined to the folder of the settings file, while the absolute path on
    // the next line stays as it is.
    EXPECT_EQ(texts[setting::mask], folder.path("sharp.png"));
    EXPECT_EQ(texts[setting::depth], "/maps/d.png");

    put_file(file, bytes_of("depth = embedded\n"));
    read_settings_file(file, texts);
    // "embedded" is a word with a meaning of its own here, so it must not turn into a path in the
    // file's folder.
    EXPECT_EQ(texts[setting::depth], "embedded");
}

} // namespace
