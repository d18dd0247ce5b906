/*
 * Decides from the command line whether to print a text and end or to run the window program, and
 * does either. The arguments are read twice: raw, before Qt exists, when only help and the version
 * are acted on, and again once QApplication has taken off its own options, when a usage error ends
 * the program too. Between the two readings come the check for a graphical session and the start
 * of Qt, which runs under a temporary message handler. A picture named on the command line is
 * queued and opens only when the event loop runs.
 */
#include "startup.h"

#include "guarded.h"
#include "marvane_forms.h"
#include "messages.h"

#include <QApplication>
#include <QTimer>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

namespace {

const QString USAGE = QStringLiteral("usage: marvane [PHOTO.jpg]\n");

// The keys are the platform's; these are their names on a Linux desktop.
const QString HELP = QStringLiteral(
    "Simulates the out-of-focus blur of a camera lens (bokeh) on a photograph.\n"
    "\n"
    "PHOTO.jpg, when given, is opened once the window is shown, as File > Open File...\n"
    "opens it. A photo file dropped onto the window opens the same way.\n"
    "\n"
    "Keys:\n"
    "  Ctrl+O                       Open File...\n"
    "  Ctrl+R                       Revert\n"
    "  Ctrl+Shift+S, Ctrl+S         Save As...\n"
    "  Ctrl+Z                       Undo\n"
    "  Ctrl+Shift+Z, Ctrl+Y         Redo\n"
    "  Ctrl++, Ctrl+=, Ctrl+-       zoom in, zoom out (also Ctrl and the mouse wheel)\n"
    "  Ctrl+0, Ctrl+1               fit in the window, actual pixels (100 %)\n"
    "  \\                            show the photo as opened: tap to turn on or off, hold to peek\n"
    "  Y                            split view: the photo as opened left of a divider\n"
    "  Ctrl+Return                  Apply Bokeh to Image, from anywhere in the settings panel\n"
    "  Escape                       stop the run of Apply, keeping the picture as it was\n"
    "  Up, Down, Page Up/Down       step the number in a settings entry\n"
    "  F1                           About\n"
    "  Ctrl+Q                       close the window and end the program\n"
    "  Alt+F, Alt+E, Alt+V, Alt+H   open the File, Edit, View or Help menu\n"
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

QStringList raw_arguments(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

// `line.exit_code` must hold a value, as it is dereferenced unchecked; both calls in run_desktop
// test it first.
int print_and_end(const command_line& line)
{
    // fputs takes the text as it is, so the percent sign in HELP needs no escaping.
    std::fputs(qPrintable(line.output), *line.exit_code == 0 ? stdout : stderr);
    return *line.exit_code;
}

// A variable that is set but empty counts as not set.
bool is_set(const char* variable)
{
    const char* value = std::getenv(variable);
    return value && *value;
}

// A display to connect to, or a platform chosen by the environment or Qt's -platform option.
bool graphical_session_named(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) return true;
    return is_set("DISPLAY") || is_set("WAYLAND_DISPLAY") || is_set("QT_QPA_PLATFORM");
}

// The smallest sample photo beside the source tree this program was built from, when it
// runs from that build; empty otherwise.
std::filesystem::path sample_photo()
{
    namespace fs = std::filesystem;
    // With an error_code these calls report failure without throwing: a missing SAMPLE_PHOTOS
    // folder gives an iterator already at its end, and so an empty result.
    std::error_code ignored;
    if (fs::canonical("/proc/self/exe", ignored).parent_path() != fs::canonical(MARVANE_BINARY_DIR, ignored))
        return {};
    fs::path smallest;
    std::uintmax_t smallest_size = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(SAMPLE_PHOTOS, ignored)) {
        // A failed file_size returns the largest std::uintmax_t, so such an entry gives way to any
        // photo whose size can be read.
        const std::uintmax_t size = entry.file_size(ignored);
        // The empty test lets the first photo in, since no size is below the initial 0. Sizes 300,
        // 200, 250 leave 200; of equal sizes the first met stays.
        if (entry.path().extension() == ".jpg" && (smallest.empty() || size < smallest_size)) {
            smallest = entry.path();
            smallest_size = size;
        }
    }
    return smallest;
}

// What the desktop program says where it cannot open a window, `why`, with how to do the
// same work without one.
std::string no_graphical_session_message(const char* why)
{
    std::string example = "  marvane-cli PHOTO.jpg -o PHOTO_bokeh.jpg --radius 12\n";
    if (const std::filesystem::path photo = sample_photo(); !photo.empty())
        example = std::string("  scripts/run ../shared/photos/") + photo.filename().string() + " -o " +
                  photo.stem().string() + "_bokeh.jpg --radius 12\n  (in " MARVANE_SOURCE_DIR ")\n";
    return std::string("marvane: the desktop program needs a graphical session, and ") + why + ".\n" +
           "marvane-cli applies the same bokeh without a window, for example:\n" + example +
           "marvane-cli --help lists every setting.\n";
}

// The handler that explain_failed_start passes messages on to. It is a variable at file level
// because Qt takes a plain function, which cannot carry state; run_desktop sets it before
// QApplication is constructed.
QtMessageHandler qt_messages = nullptr;

// While Qt starts, its fatal error (no platform plugin could be initialised) is followed by
// the program's own explanation and ends the program with status 1 instead of aborting.
void explain_failed_start(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtFatalMsg) {
        qt_messages(type, context, message);
        return;
    }
    std::fprintf(stderr, "%s\n%s", qPrintable(qFormatLogMessage(type, context, message)),
                 no_graphical_session_message("the window system could not be reached").c_str());
    // Returning would let Qt abort. _Exit also skips static destructors and exit handlers, which
    // would otherwise run while QApplication is half constructed.
    std::_Exit(1);
}

} // namespace

command_line read_command_line(const QStringList& arguments)
{
    // A pass of its own, so that `--bad --help` still gives help. It stops at `--`, after which
    // `-h` is a file name.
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
            // Only the first `--` is dropped: `-- -a.jpg` names the picture -a.jpg, and in `-- --`
            // the second one is the picture. A lone `-` is also taken as a picture, by the size
            // test below.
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
    // With Marvane as context the call is dropped if the form is destroyed first. The picture is
    // captured by value, so the caller's string need not last until then.
    QTimer::singleShot(0, &Marvane, [&Marvane, picture] { Marvane.open_file(picture); });
}

// The first reading ignores status 2 because Qt's options are still present: `-platform offscreen`
// gives "unknown option -platform" there, yet passes the second reading.
int run_desktop(int argc, char* argv[], const std::function<void(marvane_forms&)>& started, file_dialogs dialogs)
{
    // Help and the version are answered before Qt looks for a display.
    if (const command_line early = read_command_line(raw_arguments(argc, argv)); early.exit_code == 0)
        return print_and_end(early);

    if (!graphical_session_named(argc, argv)) {
        std::fputs(no_graphical_session_message("neither DISPLAY nor WAYLAND_DISPLAY is set").c_str(), stderr);
        return 1;
    }
    qt_messages = qInstallMessageHandler(explain_failed_start);
    QApplication application(argc, argv);
    // The explanation fits only a failed start, so later fatal errors go to the previous handler
    // again.
    qInstallMessageHandler(qt_messages);
    QApplication::setApplicationName(QString::fromUtf8(APPLICATION_TITLE));
    // Lets the desktop match the windows to marvane.desktop, and so to the program's icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("marvane"));
    install_contract_reporter();
    const command_line line = read_command_line(QApplication::arguments().mid(1));
    if (line.exit_code) return print_and_end(line);

    int exit_code = 0;
    guarded(nullptr, [&] {
        // Local to this block, so that the forms are destroyed before `application`, which widgets
        // need while they live.
        marvane_forms forms(std::move(dialogs));
        forms.Marvane.show();
        if (line.picture) open_at_start(forms.Marvane, *line.picture);
        if (started) started(forms);
        exit_code = QApplication::exec();
    });
    return exit_code;
}
