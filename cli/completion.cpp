// Writes marvane-cli's bash completion to standard output, from the settings table and the
// command line's own options, so that the completion never drifts from the program.
#include "command_line.h"
#include "focus_map.h"
#include "settings.h"

#include <iostream>
#include <string>
#include <vector>

namespace {

// An option and what follows it: the words to offer, and whether file names are offered too.
struct completed_option {
    std::vector<std::string> names;
    std::vector<std::string> words;
    bool files = false;
    bool takes_value = false;
};

// A choice as the command line takes it: "Full resolution" is also "full", which needs no quotes.
std::string typed_choice(const std::string& choice)
{
    // With no space in the choice, find gives npos and the whole of it comes back unchanged,
    // capitals included. Only a choice of several words is cut to its first and lowered.
    const std::string first = choice.substr(0, choice.find(' '));
    if (first.size() == choice.size()) return choice;
    std::string lowered = first;
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lowered;
}

// Gathers the command line's own options first, then the settings it takes, into one shape, so
// that main prints them without knowing which table an option came from.
std::vector<completed_option> every_option()
{
    std::vector<completed_option> all;
    for (const cli_option& option : cli_options()) {
        completed_option completed;
        completed.names.push_back(option.name);
        if (option.short_name) completed.names.push_back(option.short_name);
        completed.takes_value = option.value_name != nullptr;
        completed.files = option.names_file;
        for (const char* choice : option.choices) completed.words.push_back(choice);
        all.push_back(completed);
    }
    for (const setting_row& row : setting_table()) {
        if (!row.on_command_line) continue;
        completed_option completed;
        completed.names.push_back(setting_option(row));
        if (row.kind == setting_kind::flag) {
            // substr(2) drops the two leading dashes, so a flag "--x" is also offered as "--no-x".
            // Neither takes a value, so takes_value stays false.
            completed.names.push_back("--no-" + setting_option(row).substr(2));
        } else {
            completed.takes_value = true;
            completed.files = row.kind == setting_kind::text;
            // The depth setting takes this word in place of a file name, so it is offered as a
            // word of its own.
            if (row.id == setting::depth) completed.words.push_back(EMBEDDED_DEPTH);
            for (const char* choice : row.choices) completed.words.push_back(typed_choice(choice));
        }
        all.push_back(completed);
    }
    return all;
}

std::string joined(const std::vector<std::string>& words, const char* between)
{
    std::string out;
    // No separator is written while `out` is empty: "--output" and "-o" with "|" between give
    // "--output|-o", a pattern for bash's case.
    for (const std::string& word : words) out += (out.empty() ? "" : between) + word;
    return out;
}

} // namespace

int main()
{
    const std::vector<completed_option> all = every_option();
    std::vector<std::string> names;
    for (const completed_option& option : all) names.insert(names.end(), option.names.begin(), option.names.end());

    std::cout << "# bash completion for marvane-cli, generated from its settings table\n"
                 "_marvane_cli()\n"
                 "{\n"
                 "    local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n"
                 "    case \"$prev\" in\n";
    for (const completed_option& option : all) {
        // An option without a value gets no branch, so the word after it falls through to the code
        // below esac and is completed afresh.
        if (!option.takes_value) continue;
        std::cout << "    " << joined(option.names, "|") << ")\n";
        // The words set COMPREPLY and file names are then added to it, so an option with both
        // offers both. One with neither gets a branch that only returns, and nothing is offered
        // after it.
        if (!option.words.empty())
            std::cout << "        COMPREPLY=($(compgen -W \"" << joined(option.words, " ") << "\" -- \"$cur\"))\n";
        if (option.files) std::cout << "        compopt -o filenames\n        COMPREPLY+=($(compgen -f -- \"$cur\"))\n";
        std::cout << "        return ;;\n";
    }
    std::cout << "    esac\n"
                 "    if [[ \"$cur\" == -* ]]; then\n"
                 "        COMPREPLY=($(compgen -W \""
              << joined(names, " ")
              << "\" -- \"$cur\"))\n"
                 "        return\n"
                 "    fi\n"
                 "    compopt -o filenames\n"
                 "    COMPREPLY=($(compgen -f -- \"$cur\"))\n"
                 "}\n"
                 "complete -F _marvane_cli marvane-cli\n";
    return 0;
}
