#include "startup.h"

#include "Unit1.h"

#include <QTimer>

namespace {

const QString USAGE = QStringLiteral("usage: marvane [PHOTO.jpg]\n");

// The keys are the platform's; these are their names on a Linux desktop.
const QString HELP = QStringLiteral(
    "Simulates the out-of-focus blur of a camera lens (bokeh) on a photograph.\n"
    "\n"
    "PHOTO.jpg, when given, is opened once the window is shown, as File > Open File...\n"
    "opens it. A JPEG file dropped onto the window opens the same way.\n"
    "\n"
    "Keys:\n"
    "  Ctrl+O                       Open File...\n"
    "  Ctrl+R                       Revert\n"
    "  Ctrl+Shift+S, Ctrl+S         Save As...\n"
    "  Ctrl+Return                  Apply Bokeh to Image, from anywhere in the settings panel\n"
    "  F1                           About\n"
    "  Ctrl+Q                       close the window and end the program\n"
    "  Alt+F, Alt+H                 open the File or the Help menu\n"
    "Options:\n"
    "  -h, --help                   show this help\n"
    "  --version                    show the version\n"
    "  --                           take what follows as PHOTO.jpg, even when it starts with -\n"
    "\n"
    "Exit status: 0 when the window is closed, 2 for a usage error.\n");

command_line usage_error(const QString& problem)
{
    return {std::nullopt, 2, QStringLiteral("marvane: ") + problem + QLatin1Char('\n') + USAGE};
}

} // namespace

command_line read_command_line(const QStringList& arguments)
{
    for (const QString& argument : arguments) {
        if (argument == QLatin1String("--")) break;
        if (argument == QLatin1String("-h") || argument == QLatin1String("--help")) return {std::nullopt, 0, USAGE + QLatin1Char('\n') + HELP};
        if (argument == QLatin1String("--version"))
            return {std::nullopt, 0, QStringLiteral("marvane " MARVANE_VERSION "\n")};
    }
    command_line line;
    bool options_end = false;
    for (const QString& argument : arguments) {
        if (!options_end && argument == QLatin1String("--")) {
            options_end = true;
        } else if (!options_end && argument.size() > 1 && argument.startsWith(QLatin1Char('-'))) {
            return usage_error(QStringLiteral("unknown option ") + argument);
        } else if (!line.picture) {
            line.picture = argument;
        } else {
            return usage_error(QStringLiteral("one picture at most: ") + *line.picture + QStringLiteral(" and ") + argument);
        }
    }
    return line;
}

void open_at_start(TMarvane& Marvane, const QString& picture)
{
    QTimer::singleShot(0, &Marvane, [&Marvane, picture] { Marvane.open_file(picture); });
}
