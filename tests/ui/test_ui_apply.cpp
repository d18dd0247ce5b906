/*
 * Runs "Apply Bokeh to Image" through the real forms and checks what the user meets: the progress
 * bar's path, refused entries, the controls left enabled, cancelling, and the transform size. Each
 * test builds its own app_forms and opens a 300 x 200 photo, so only the forms' starting state is
 * shared between them. Tests that need the finished run use click_apply or app.apply(), which wait
 * for its end; those that look into a running one click the button directly. Success and failure
 * are then told apart by comparing Image1 with a copy taken earlier.
 */
#include "bitmap32.h"
#include "fix_fft.h"
#include "forms_fixture.h"
#include "image_control.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QtTest>

#include <vector>

namespace {

// Every position the bar takes during one click of "Apply Bokeh to Image", and
// whether the bar was showing each time.
struct progress_record {
    std::vector<int> positions;
    // Stays true when the bar never moves, so it means something only beside a check of
    // `positions`.
    bool always_shown = true;
};

QProgressBar* progress_bar(const TBokehSettings& panel)
{
    return control<QProgressBar>(panel, "ProgressBar1");
}

// The bar outlives this call while the lambda writes to the local `record`, so the connection has
// to be cut before returning. apply() waits for the run to end, which is why no position is
// missed. valueChanged comes only for a real change, so a repeated position is not recorded.
progress_record click_apply(app_forms& app)
{
    progress_record record;
    QProgressBar* bar = progress_bar(app.BokehSettings);
    const QMetaObject::Connection watch = QObject::connect(bar, &QProgressBar::valueChanged, [&](int value) {
        record.positions.push_back(value);
        // One move while hidden makes this false for the rest of the run.
        record.always_shown = record.always_shown && bar->isVisible();
    });
    app.apply();
    QObject::disconnect(watch);
    return record;
}

// The positions expected of one run: sevens from `from` to `to`, both included, then 0 and 7.
// climb(7, 70) gives 7, 14, ... 70, 0, 7, which is twelve positions.
std::vector<int> climb(int from, int to)
{
    std::vector<int> steps;
    for (int p = from; p <= to; p += 7) steps.push_back(p);
    steps.push_back(0);
    steps.push_back(7);
    return steps;
}

} // namespace

class ApplyTest : public QObject {
    Q_OBJECT

private slots:
    void progressClimbsBySevensAcrossRuns()
    {
        app_forms app;
        app.open_photo(QStringLiteral("photo.jpg"), 300, 200);
        const progress_record first = click_apply(app);
        QCOMPARE(first.positions, climb(7, 70));
        QVERIFY(first.always_shown);
        QVERIFY(progress_bar(app.BokehSettings)->isHidden());
        const progress_record second = click_apply(app);
        // The first run left the bar at 7, so the second starts its ten steps one seven higher: 14
        // to 77, then again 0 and 7.
        QCOMPARE(second.positions, climb(14, 77));
        QVERIFY(progress_bar(app.BokehSettings)->isHidden());
        QVERIFY(app.messages.boxes.empty());
    }

    // Each row puts `refused` into one entry, expects exactly `message`, then puts `accepted`
    // there to show that the run works again. `page` is the tab that must come to the front.
    void refusedEntryIsShownAndTheProgramGoesOn_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("refused");
        QTest::addColumn<QString>("accepted");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("page");  // where the refused entry is shown; empty: not marked
        QTest::newRow("swirl B that is no number")
            << "EditSwirlParamB" << "2,,5" << "2" << "'2,,5' is not a valid floating point value" << "Other";
        QTest::newRow("iterations that are no integer")
            << "EditHilightThinIters" << "1.5" << "5" << "''1.5'' is not a valid integer value" << "Other";
        QTest::newRow("blade angle that is no number")
            << "EditBladeAngleDeg" << "ten" << "0" << "'ten' is not a valid floating point value" << "Aperture";
        QTest::newRow("radius 0")
            << "EditBokehRadius" << "0" << "20" << "The radius must be above 0, not 0: enter the blur's size in pixels, such as 20."
            << "Sizes";
        QTest::newRow("f-number 0")
            << "EditFNumber" << "0" << "2.8" << "The f-number (--f-number) must be above 0, not 0." << "Aperture";
        QTest::newRow("cat's eye beyond 1") << "EditCatsEye" << "1.5" << "0" << "The cat's eye must be 0 to 1, not 1.5." << "Aperture";
        // 300 is a readable number, so the entry itself passes; the failure appears only when the
        // aperture is evaluated. That is why no page is given and the entry is not expected to be
        // marked.
        QTest::newRow("disk gamma whose aperture overflows")
            << "EditGamma" << "300" << "3"
            << "The aperture cannot be evaluated: a value overflows (is a gamma too large or below 0?)." << "";
    }

    void refusedEntryIsShownAndTheProgramGoesOn()
    {
        QFETCH(QString, entry);
        QFETCH(QString, refused);
        QFETCH(QString, accepted);
        QFETCH(QString, message);
        QFETCH(QString, page);
        app_forms app;
        // Keyboard focus exists only in an active window, and hasFocus() is checked below.
        QVERIFY(QTest::qWaitForWindowActive(&app.Marvane));
        app.open_photo(QStringLiteral("photo.jpg"), 300, 200);
        const rgb8_image prepared = app.shown();
        // Kept to show that a refused run leaves the transform size as it was, along with the
        // picture.
        const std::uint32_t fft_size = FFT_SIZE_;
        auto* edit = control<QLineEdit>(app.BokehSettings, qPrintable(entry));

        edit->setText(refused);
        click_apply(app);
        QCOMPARE(app.messages.boxes.size(), std::size_t{1});
        QCOMPARE(app.messages.boxes[0].kind, message_kind::error);
        QCOMPARE(app.messages.boxes[0].title, QStringLiteral("Marvane"));
        QCOMPARE(app.messages.boxes[0].text, message);
        QVERIFY(progress_bar(app.BokehSettings)->isHidden());
        QCOMPARE(FFT_SIZE_, fft_size);
        QVERIFY(same_pixels(app.shown(), prepared));
        // The refused entry is in front, focused and selected, and marked until it is edited.
        const QTabWidget* pages = control<QTabWidget>(app.BokehSettings, "PageControl1");
        // A dynamic property that was never set reads as an invalid QVariant, which is false, so
        // an unmarked entry passes here with an empty page.
        QCOMPARE(edit->property("refused").toBool(), !page.isEmpty());
        if (!page.isEmpty()) {
            QCOMPARE(pages->tabText(pages->currentIndex()), page);
            QVERIFY(edit->hasFocus());
            QCOMPARE(edit->selectedText(), refused);
        }

        edit->setText(accepted);
        // Changing the text alone has to clear the mark, before another run is tried.
        QVERIFY(!edit->property("refused").toBool());
        click_apply(app);
        // Still the one message from the refused run; the changed picture on the next line shows
        // that this run went through.
        QCOMPARE(app.messages.boxes.size(), std::size_t{1});
        QVERIFY(!same_pixels(app.shown(), prepared));
    }

    void runLeavesTheWindowUsableWithApplyAndTheSizeOff()
    {
        app_forms app;
        app.open_photo(QStringLiteral("photo.jpg"), 300, 200);
        QPushButton* apply = control<QPushButton>(app.BokehSettings, "ButtonGenerateBokeh");
        // The states in one list, so that a mismatch shows up in a single comparison. The last one
        // is not an enabled state but whether the Cancel button is visible.
        const auto enabled = [&] {
            return QList<bool>{apply->isEnabled(), control<QComboBox>(app.BokehSettings, "ComboBoxFFTSize")->isEnabled(),
                               control<QAction>(app.Marvane, "OpenFile1")->isEnabled(),
                               control<QAction>(app.Marvane, "Revert1")->isEnabled(),
                               control<QAction>(app.Marvane, "SaveAs1")->isEnabled(),
                               control<QLineEdit>(app.BokehSettings, "EditBokehRadius")->isEnabled(),
                               control<QPushButton>(app.Marvane, "CancelRun")->isVisible()};
        };
        QCOMPARE(enabled(), QList<bool>({true, true, true, true, true, true, false}));
        // Clicked directly, since app.apply() would return only after the run and the states in
        // between could not be seen.
        apply->click();
        // The run goes on while the click has returned: only what would change the picture under
        // it is off. Opening and Revert stop it, a save waits for it.
        QVERIFY(app.Marvane.document().running());
        QCOMPARE(enabled(), QList<bool>({false, false, true, true, true, true, true}));
        app.wait_idle();
        QCOMPARE(enabled(), QList<bool>({true, true, true, true, true, true, false}));
        QVERIFY(app.messages.boxes.empty());
    }

    void cancelledRunLeavesThePictureAsItWas_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Escape") << "Escape";
        QTest::newRow("Cancel button") << "Cancel";
    }

    void cancelledRunLeavesThePictureAsItWas()
    {
        QFETCH(QString, how);
        app_forms app;
        QVERIFY(QTest::qWaitForWindowActive(&app.Marvane));
        // A size whose run lasts long enough to be stopped in the middle.
        control<QComboBox>(app.BokehSettings, "ComboBoxFFTSize")->setCurrentText(QStringLiteral("2048"));
        app.open_photo(QStringLiteral("photo.jpg"), 300, 200);
        // A finished run comes first, so `before` differs from the opened photo: a cancel that
        // went back to the file instead of the last result would be noticed.
        app.apply();
        const rgb8_image before = app.shown();
        // Created after the first run, so it counts only the end of the cancelled one.
        QSignalSpy ended(&app.Marvane.document(), &picture_document::run_finished);

        control<QPushButton>(app.BokehSettings, "ButtonGenerateBokeh")->click();
        if (how == QLatin1String("Escape"))
            QTest::keyClick(&app.Marvane, Qt::Key_Escape);
        else
            control<QPushButton>(app.Marvane, "CancelRun")->click();
        app.wait_idle();
        QCOMPARE(ended.size(), 1);
        // run_finished carries false for a run that was stopped.
        QCOMPARE(ended[0][0].toBool(), false);
        QVERIFY(same_pixels(app.shown(), before));
        // The document's own copy must agree with what Image1 shows, or the next run could start
        // from a different picture.
        QVERIFY(same_pixels(bitmap_to_rgb8(app.Marvane.document().view().shown), before));
        QVERIFY(progress_bar(app.BokehSettings)->isHidden());
        QVERIFY(app.messages.boxes.empty());

        // The next run starts from that picture.
        app.apply();
        QVERIFY(!same_pixels(app.shown(), before));
    }

    // Swirl must change neither the transform size, 512 here, nor the picture's measurements.
    void swirlRunKeepsTheChosenSize()
    {
        app_forms app;
        app.open_photo(QStringLiteral("photo.jpg"), 300, 200);
        control<QCheckBox>(app.BokehSettings, "CheckBoxEnableSwirl")->setChecked(true);
        click_apply(app);
        QVERIFY(app.messages.boxes.empty());
        QCOMPARE(FFT_SIZE_, 512u);
        QCOMPARE(app.shown_size(), QSize(300, 200));
    }
};

QTEST_MAIN(ApplyTest)
#include "test_ui_apply.moc"
