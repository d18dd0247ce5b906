#include "forms_fixture.h"
#include "image_control.h"
#include "jpeg_fixtures.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <vector>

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
    return {app.shown(), app.Marvane.session().fft_size(), app.Marvane.document().view().proposed_save_name};
}

void verify_state(const app_forms& app, const state& want, const QString& what)
{
    QVERIFY2(same_pixels(app.shown(), want.shown), qPrintable(what));
    QCOMPARE(app.Marvane.session().fft_size(), want.fft_size);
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
        std::vector<state> states{now(app)};
        app.apply();
        states.push_back(now(app));
        control<QLineEdit>(app.BokehSettings, "EditBokehRadius")->setText(QStringLiteral("5"));
        app.apply();
        states.push_back(now(app));
        control<QComboBox>(app.BokehSettings, "ComboBoxFFTSize")->setCurrentText(QStringLiteral("256"));
        app.wait_idle();
        states.push_back(now(app));
        app.trigger("Revert1");
        states.push_back(now(app));
        app.open_photo(QStringLiteral("second.jpg"), 200, 400);
        states.push_back(now(app));
        QVERIFY(enabled(app, "Undo1"));

        for (std::size_t i = states.size() - 1; i > 0; --i) {
            app.trigger("Undo1");
            verify_state(app, states[i - 1], QStringLiteral("undo to %1").arg(i - 1));
        }
        QVERIFY(!enabled(app, "Undo1"));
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
        QTest::keyClick(target, Qt::Key_Z, Qt::ControlModifier);
        app.wait_idle();
        QTest::keyClick(target, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        app.wait_idle();
        QVERIFY(same_pixels(app.shown(), applied));
    }

    void undoIsOffDuringARun()
    {
        app_forms app;
        app.open_photo(QStringLiteral("photo.jpg"), 300, 200);
        app.apply();
        QVERIFY(enabled(app, "Undo1"));
        control<QPushButton>(app.BokehSettings, "ButtonGenerateBokeh")->click();
        QVERIFY(!enabled(app, "Undo1"));
        app.wait_idle();
        QVERIFY(enabled(app, "Undo1"));
    }
};

QTEST_MAIN(HistoryTest)
#include "test_ui_history.moc"
