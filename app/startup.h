#pragma once

#include "file_dialogs.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class TMarvane;
struct marvane_forms;

// What the command line `marvane [PHOTO.jpg]` asks of the program.
struct command_line {
    std::optional<QString> picture;  // opened once the windows are shown
    std::optional<int> exit_code;    // end at once: 0 after help or the version, 2 after a usage error
    QString output;                  // printed before ending: to standard output for 0, else standard error
};

// Reads the arguments that follow the program's name. Help and the version win over
// everything else, so that they can be answered before the window system is reached;
// Qt's own options (-platform, -style, ...) are to be taken off first by QApplication.
command_line read_command_line(const QStringList& arguments);

// Opens `picture` as "Open File..." would, as soon as the event loop runs: after the
// windows are shown, with its errors shown in the same way.
void open_at_start(TMarvane& Marvane, const QString& picture);

// The desktop program: answers help, the version and usage errors, or creates the forms,
// shows them, opens the picture the command line names and runs the event loop until the
// main window is closed. `started`, when given, is called once the forms are shown; the forms
// ask for files through `dialogs`. Returns the exit status.
int run_desktop(int argc, char* argv[], const std::function<void(marvane_forms&)>& started = {},
                file_dialogs dialogs = platform_file_dialogs());
