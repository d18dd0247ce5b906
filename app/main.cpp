#include "Unit1.h"
#include "UnitAbout.h"
#include "UnitBokehSettings.h"
#include "guarded.h"
#include "messages.h"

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

} // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(APPLICATION_TITLE));
    install_contract_reporter();

    int exit_code = 0;
    int smoke_exit_code = 0;
    guarded(nullptr, [&] {
        TMarvane Marvane;
        TBokehSettings BokehSettings(Marvane);
        TFormAbout FormAbout(Marvane);
        Marvane.show();
        const QString smoke_picture = qEnvironmentVariable("MARVANE_SMOKE_OPEN");
        if (!smoke_picture.isEmpty())
            schedule_smoke_run(Marvane, BokehSettings, smoke_picture, qEnvironmentVariable("MARVANE_SMOKE_SCREENSHOT"),
                               smoke_exit_code);
        exit_code = QApplication::exec();
    });
    return smoke_exit_code != 0 ? smoke_exit_code : exit_code;
}
