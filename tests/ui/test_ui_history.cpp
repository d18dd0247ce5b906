/*
 * Checks undo, redo and the guarding of unsaved work by driving the window through its actions,
 * buttons and keys. Each test opens photos in a fresh app_forms, applies the bokeh and compares
 * the shown pixels with copies taken earlier. Work started by a click, a key or a new size goes on
 * after the call, so those tests call wait_idle() before they compare. Questions and message boxes
 * are read from app.messages, where the test also sets the answer beforehand.
 */
#include "forms_fixture.h"
#include "image_control.h"
#include "jpeg_fixtures.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <vector>

// Lets the enum travel in a QVariant, which addColumn and QFETCH need. The macro has to stand at
// global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(unsaved_answer)

namespace {

bool enabled(const app_forms& app, const char* name)
{
    return control<QAction>(app.Marvane, name)->isEnabled();
}

// What undo and redo must give back: the picture, its side and the name Save proposes.
struct state {
    rgb8_image shown;
    std::uint32_t fft_size;
    std::string proposed;
};

state now(const app_forms& app)
{
    return {app.shown(), app.Marvane.document().view().fft_size, app.Marvane.document().view().proposed_save_name};
}

// A failing check returns from this helper only: the test is marked as failed, but its caller goes
// on to the next step. `what` names the step in the message.
void verify_state(const app_forms& app, const state& want, const QString& what)
{
    QVERIFY2(same_pixels(app.shown(), want.shown), qPrintable(what));
    QCOMPARE(app.Marvane.document().view().fft_size, want.fft_size);
    QCOMPARE(app.Marvane.document().view().proposed_save_name, want.proposed);
}

} // namespace

class HistoryTest : public QObject {
    Q_OBJECT

private slots:
    void undoAndRedoWalkThroughRunsPreparingAndOpening()
    {
        app_forms app;
        QVERIFY(!enabled(app, "Undo1"));
        QVERIFY(!enabled(app, "Redo1"));
        app.open_photo(QStringLiteral("first.jpg"), 300, 200);
        QVERIFY(!enabled(app, "Undo1"));  // nothing before the first photo
        // The list ends up with six states: 0 the first photo, 1 a run, 2 a run with radius 5, 3
        // the size 256, 4 reverted, 5 the second photo.
        std::vector<state> states{now(app)};
        app.apply();
        states.push_back(now(app));
        control<QLineEdit>(app.BokehSettings, "EditBokehRadius")->setText(QStringLiteral("5"));
        app.apply();
        states.push_back(now(app));
        control<QComboBox>(app.BokehSettings, "ComboBoxFFTSize")->setCurrentText(QStringLiteral("256"));
        // Choosing a size starts work without Apply, so the state may be recorded only after that
        // work is done.
        app.wait_idle();
        states.push_back(now(app));
        app.trigger("Revert1");
        states.push_back(now(app));
        app.open_photo(QStringLiteral("second.jpg"), 200, 400);
        states.push_back(now(app));
        QVERIFY(enabled(app, "Undo1"));

        // Five undos lead from state 5 to state 0. The index is unsigned, so the loop stops at 1
        // and reads i - 1; counting down past 0 would wrap around.
        for (std::size_t i = states.size() - 1; i > 0; --i) {
            app.trigger("Undo1");
            verify_state(app, states[i - 1], QStringLiteral("undo to %1").arg(i - 1));
        }
        QVERIFY(!enabled(app, "Undo1"));
        // The size box must follow the history as well: 512 belongs to the first photo, and after
        // all the redos it reads 256 again.
        QCOMPARE(control<QComboBox>(app.BokehSettings, "ComboBoxFFTSize")->currentText(), QStringLiteral("512"));
        for (std::size_t i = 1; i < states.size(); ++i) {
            QVERIFY(enabled(app, "Redo1"));
            app.trigger("Redo1");
            verify_state(app, states[i], QStringLiteral("redo to %1").arg(i));
        }
        QVERIFY(!enabled(app, "Redo1"));
        QCOMPARE(control<QComboBox>(app.BokehSettings, "ComboBoxFFTSize")->currentText(), QStringLiteral("256"));
        QVERIFY(app.messages.boxes.empty());
    }

    void newRunForgetsWhatWasUndone()
    {
        app_forms app;
        app.open_photo(QStringLiteral("photo.jpg"), 300, 200);
        app.apply();
        app.trigger("Undo1");
        QVERIFY(enabled(app, "Redo1"));
        // A run made after an undo starts a new branch: the undone result can no longer be redone,
        // while the step back to the opened photo remains.
        app.apply();
        QVERIFY(!enabled(app, "Redo1"));
        QVERIFY(enabled(app, "Undo1"));
    }

    void undoAndRedoTakeEitherHabitsKeys_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("key");
        QTest::newRow("Undo") << "Undo1" << "Ctrl+Z";
        QTest::newRow("Redo, Ctrl+Shift+Z") << "Redo1" << "Ctrl+Shift+Z";
        QTest::newRow("Redo, Ctrl+Y") << "Redo1" << "Ctrl+Y";
    }

    void undoAndRedoTakeEitherHabitsKeys()
    {
        QFETCH(QString, item);
        QFETCH(QString, key);
        app_forms app;
        // Looks only at the keys bound to the action; keysUndoAndRedo() presses them.
        QVERIFY(control<QAction>(app.Marvane, qPrintable(item))->shortcuts().contains(QKeySequence(key)));
    }

    void keysUndoAndRedo()
    {
        app_forms app;
        QVERIFY(QTest::qWaitForWindowActive(&app.Marvane));
        app.open_photo(QStringLiteral("photo.jpg"), 300, 200);
        const rgb8_image prepared = app.shown();
        app.apply();
        const rgb8_image applied = app.shown();
        QWidget* target = control<QWidget>(app.Marvane, "ScrollBox1");
        QTest::keyClick(target, Qt::Key_Z, Qt::ControlModifier);
        app.wait_idle();
        QVERIFY(same_pixels(app.shown(), prepared));
        QTest::keyClick(target, Qt::Key_Y, Qt::ControlModifier);
        app.wait_idle();
        QVERIFY(same_pixels(app.shown(), applied));
        // A second undo gives Ctrl+Shift+Z something to redo, since Ctrl+Y has already used up the
        // first.
        QTest::keyClick(target, Qt::Key_Z, Qt::ControlModifier);
        app.wait_idle();
        QTest::keyClick(target, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        app.wait_idle();
        QVERIFY(same_pixels(app.shown(), applied));
    }

    void titleNamesThePhotoAndMarksAnUnsavedResult()
    {
        app_forms app;
        QCOMPARE(app.Marvane.windowTitle(), QStringLiteral("Marvane"));
        app.open_photo(QStringLiteral("photo.jpg"), 300, 200);
        // Qt replaces [*] by the platform's mark for unsaved changes while isWindowModified() is
        // true. windowTitle() returns the text with the placeholder still in it.
        QCOMPARE(app.Marvane.windowTitle(), QStringLiteral("photo.jpg[*] \u2014 Marvane"));
        const auto marked = [&] { return app.Marvane.isWindowModified(); };
        QVERIFY(!marked());
        app.apply();
        QVERIFY(marked());
        app.save_path = app.folder.filePath(QStringLiteral("saved.jpg"));
        app.trigger("SaveAs1");
        QVERIFY(!marked());
        app.trigger("Undo1");  // the photo as opened: nothing to lose
        QVERIFY(!marked());
        app.trigger("Redo1");  // the saved result
        QVERIFY(!marked());
        app.apply();
        QVERIFY(marked());
        app.trigger("Revert1");
        QVERIFY(!marked());
        QVERIFY(app.messages.boxes.empty());
    }

    void commandsOverUnsavedWorkAskFirst_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<unsaved_answer>("answer");
        QTest::addColumn<bool>("save_dialog_answers");
        QTest::addColumn<bool>("goes_on");
        // Three commands with four answers each make twelve rows. Only the save rows depend on the
        // save dialog: if it is dismissed, the command must stop just as with cancel.
        for (const char* command : {"Exit1", "OpenFile1", "Revert1"}) {
            QTest::addRow("%s, save", command) << command << unsaved_answer::save << true << true;
            QTest::addRow("%s, save cancelled", command) << command << unsaved_answer::save << false << false;
            QTest::addRow("%s, discard", command) << command << unsaved_answer::discard << true << true;
            QTest::addRow("%s, cancel", command) << command << unsaved_answer::cancel << true << false;
        }
    }

    void commandsOverUnsavedWorkAskFirst()
    {
        QFETCH(QString, command);
        QFETCH(unsaved_answer, answer);
        QFETCH(bool, save_dialog_answers);
        QFETCH(bool, goes_on);
        app_forms app;
        app.open_photo(QStringLiteral("photo.jpg"), 300, 200);
        const rgb8_image prepared = app.shown();
        app.trigger(qPrintable(command));  // without unsaved work nothing is asked
        QVERIFY(app.messages.questions.empty());
        // Exit1 closes the window in the silent first round, so it is shown again before the run
        // that creates unsaved work.
        if (!app.Marvane.isVisible()) app.Marvane.show();
        app.apply();
        const rgb8_image applied = app.shown();
        app.open_path = app.write_jpeg(QStringLiteral("next.jpg"), gradient_picture(200, 300));
        const QString saved = app.folder.filePath(QStringLiteral("saved.jpg"));
        // An empty path plays the save dialog being dismissed.
        app.save_path = save_dialog_answers ? saved : QString();
        app.messages.answer = answer;
        // The first round may already have opened a dialog, so the check below counts from here
        // and not from zero.
        const int open_dialogs = app.open_dialogs;

        app.trigger(qPrintable(command));
        QCOMPARE(app.messages.questions.size(), std::size_t{1});
        QVERIFY2(app.messages.questions[0].startsWith(QStringLiteral("The bokeh applied to photo.jpg has not been saved.")),
                 qPrintable(app.messages.questions[0]));
        // The file may exist in a single case, when the answer was save and the dialog gave a
        // path. After discard or cancel it must not have been written.
        QCOMPARE(QFile::exists(saved), answer == unsaved_answer::save && save_dialog_answers);
        if (command == QLatin1String("Exit1")) QCOMPARE(app.Marvane.isVisible(), !goes_on);
        if (command == QLatin1String("OpenFile1")) QCOMPARE(app.open_dialogs, open_dialogs + (goes_on ? 1 : 0));
        // If the command went on, the photo is back as it was before the run; if it stopped, the
        // result must still be shown.
        if (command == QLatin1String("Revert1")) QVERIFY(same_pixels(app.shown(), goes_on ? prepared : applied));
        QVERIFY(app.messages.boxes.empty());
    }

    void undoIsOffDuringARun()
    {
        app_forms app;
        app.open_photo(QStringLiteral("photo.jpg"), 300, 200);
        app.apply();
        QVERIFY(enabled(app, "Undo1"));
        // Clicks the button directly, so that the action can be looked at while the run is still
        // going; wait_idle() then lets it finish.
        control<QPushButton>(app.BokehSettings, "ButtonGenerateBokeh")->click();
        QVERIFY(!enabled(app, "Undo1"));
        app.wait_idle();
        QVERIFY(enabled(app, "Undo1"));
    }

    // Apply gives the keyboard back to the picture; in an entry, undo, redo and the comparison
    // keys still reach the picture, and Escape gives the keyboard back to it.
    void picturesKeysReachItFromTheEntries()
    {
        app_forms app;
        QVERIFY(QTest::qWaitForWindowActive(&app.Marvane));
        app.open_photo(QStringLiteral("photo.jpg"), 300, 200);
        const rgb8_image prepared = app.shown();
        auto* radius = control<QLineEdit>(app.BokehSettings, "EditBokehRadius");
        auto* picture = control<QWidget>(app.Marvane, "ScrollBox1");
        radius->setFocus();
        control<QPushButton>(app.BokehSettings, "ButtonGenerateBokeh")->click();
        app.wait_idle();
        QVERIFY(picture->hasFocus());
        const rgb8_image applied = app.shown();

        radius->setFocus();
        // A line edit has an undo of its own for Ctrl+Z. The 8 that is still there after both keys
        // shows that they acted on the picture and not on the text.
        radius->setText(QStringLiteral("8"));
        QTest::keyClick(radius, Qt::Key_Z, Qt::ControlModifier);
        app.wait_idle();
        QVERIFY(same_pixels(app.shown(), prepared));
        QTest::keyClick(radius, Qt::Key_Y, Qt::ControlModifier);
        app.wait_idle();
        QVERIFY(same_pixels(app.shown(), applied));
        QCOMPARE(radius->text(), QStringLiteral("8"));
        // Both characters could be typed into the entry. The text staying at 8 proves that they
        // were taken as commands.
        QTest::keyClick(radius, Qt::Key_Backslash);
        QVERIFY(control<QAction>(app.Marvane, "ShowOriginal1")->isChecked());
        QTest::keyClick(radius, Qt::Key_Y);
        QVERIFY(control<QAction>(app.Marvane, "SplitView1")->isChecked());
        QCOMPARE(radius->text(), QStringLiteral("8"));
        QTest::keyClick(radius, Qt::Key_Escape);
        QVERIFY(picture->hasFocus());
    }
};

QTEST_MAIN(HistoryTest)
#include "test_ui_history.moc"
