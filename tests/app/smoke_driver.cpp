#include "UnitBokehSettings.h"
#include "marvane_forms.h"
#include "messages.h"
#include "startup.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <deque>
#include <functional>

// The desktop program run without a person: started as the program starts, it opens
// PICTURE, draws the aperture preview, applies the default bokeh, saves the main window
// as SCREENSHOT and quits. Each step waits for the commands of the one before to end. Any
// message goes to standard error and makes the exit status 1.
int main(int argc, char* argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: marvane_smoke PICTURE SCREENSHOT.png\n");
        return 2;
    }
    const QString picture = QString::fromLocal8Bit(argv[1]);
    const QString screenshot = QString::fromLocal8Bit(argv[2]);
    int messages = 0;
    int program_argc = 1;
    std::deque<std::function<void()>> steps;
    const int exit_code = run_desktop(program_argc, argv, [&](marvane_forms& forms) {
        set_message_presenter([&messages](QWidget*, const message_box& box) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(box.title), qPrintable(box.text));
            ++messages;
        });
        // Quitting closes the window, which asks about the unsaved result.
        set_unsaved_asker([](QWidget*, const QString&) { return unsaved_answer::discard; });
        picture_document& document = forms.Marvane.document();
        steps = {
            [&forms, picture] { forms.Marvane.open_file(picture); },
            [&forms] {
                forms.BokehSettings.Timer1Timer();
                forms.BokehSettings.ButtonGenerateBokehClick();
            },
            [&forms, screenshot] {
                forms.Marvane.grab().save(screenshot);
                QApplication::quit();
            },
        };
        const auto next = [&steps] {
            if (steps.empty()) return;
            const std::function<void()> step = steps.front();
            steps.pop_front();
            step();
        };
        QObject::connect(&document, &picture_document::state_changed, &forms.Marvane, [&document, next] {
            if (!document.busy()) QTimer::singleShot(0, &document, next);
        });
        QTimer::singleShot(0, &forms.Marvane, next);
    });
    return messages > 0 ? 1 : exit_code;
}
