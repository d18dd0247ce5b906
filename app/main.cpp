#include "Unit1.h"
#include "UnitAbout.h"
#include "UnitBokehSettings.h"
#include "guarded.h"
#include "messages.h"
#include "startup.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>

namespace {

// A run without a person, for smoke tests and screenshots: open `picture`, apply the
// default bokeh, save the main window as `screenshot` and quit. Messages go to
// standard error and make the exit code 1.
void schedule_smoke_run(TMarvane& Marvane, TBokehSettings& BokehSettings, const QString& picture,
                        const QString& screenshot, int& exit_code)
{
    set_message_presenter([&exit_code](QWidget*, const message_box& box) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(box.title), qPrintable(box.text));
        exit_code = 1;
    });
    QTimer::singleShot(0, &Marvane, [&Marvane, &BokehSettings, picture, screenshot] {
        Marvane.dialogs.open_picture = [picture](QWidget*, const QString&) { return picture; };
        Marvane.OpenFile1Click();
        BokehSettings.Timer1Timer();
        BokehSettings.ButtonGenerateBokehClick();
        if (!screenshot.isEmpty()) Marvane.grab().save(screenshot);
        QApplication::quit();
    });
}

QStringList raw_arguments(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

int print_and_end(const command_line& line)
{
    std::fputs(qPrintable(line.output), *line.exit_code == 0 ? stdout : stderr);
    return *line.exit_code;
}

} // namespace

int main(int argc, char* argv[])
{
    // Help and the version are answered before Qt looks for a display.
    if (const command_line early = read_command_line(raw_arguments(argc, argv)); early.exit_code == 0)
        return print_and_end(early);

    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(APPLICATION_TITLE));
    // Lets the desktop match the windows to marvane.desktop, and so to the program's icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("marvane"));
    install_contract_reporter();
    const command_line line = read_command_line(QApplication::arguments().mid(1));
    if (line.exit_code) return print_and_end(line);

    int exit_code = 0;
    int smoke_exit_code = 0;
    guarded(nullptr, [&] {
        TMarvane Marvane;
        TBokehSettings BokehSettings(Marvane);
        TFormAbout FormAbout(Marvane);
        Marvane.show();
        if (line.picture) open_at_start(Marvane, *line.picture);
        const QString smoke_picture = qEnvironmentVariable("MARVANE_SMOKE_OPEN");
        if (!smoke_picture.isEmpty())
            schedule_smoke_run(Marvane, BokehSettings, smoke_picture, qEnvironmentVariable("MARVANE_SMOKE_SCREENSHOT"),
                               smoke_exit_code);
        exit_code = QApplication::exec();
    });
    return smoke_exit_code != 0 ? smoke_exit_code : exit_code;
}
