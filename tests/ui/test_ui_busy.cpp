#include "forms_fixture.h"
#include "jpeg.h"
#include "jpeg_fixtures.h"

#include <QAction>
#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

Q_DECLARE_METATYPE(unsaved_answer)

namespace {

QByteArray file_bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// For as long as it lives, answers the questions about unsaved work with `answer` and notes
// whether the document still had a command going when each was asked.
class asking_while {
public:
    asking_while(app_forms& app, unsaved_answer answer)
        : previous_(set_unsaved_asker([this, &app, answer](QWidget*, const QString& text) {
              questions.push_back(text);
              busy_when_asked.push_back(app.Marvane.document().busy());
              return answer;
          }))
    {
    }
    ~asking_while() { set_unsaved_asker(previous_); }
    asking_while(const asking_while&) = delete;
    asking_while& operator=(const asking_while&) = delete;

    std::vector<QString> questions;
    std::vector<bool> busy_when_asked;

private:
    unsaved_asker previous_;
};

// Clicks "Apply Bokeh to Image" and returns once the run is held at the end of a stage: the
// commands a test gives then arrive in the middle of the run.
void start_held_run(app_forms& app)
{
    app.Marvane.document().hold_runs(true);
    control<QPushButton>(app.BokehSettings, "ButtonGenerateBokeh")->click();
    if (!QTest::qWaitFor([&] { return app.Marvane.document().run_held(); }, 120000))
        qFatal("the run did not reach the end of its first stage within two minutes");
}

} // namespace

// Closing, a drop and Save As in the middle of a run: the run is stopped and waited for before
// anyone is asked about unsaved work, and a save waits for the run and writes its result.
class BusyTest : public QObject {
    Q_OBJECT

private slots:
    void closingStopsTheRunBeforeAsking_data()
    {
        QTest::addColumn<unsaved_answer>("answer");
        QTest::newRow("discard") << unsaved_answer::discard;
        QTest::newRow("cancel") << unsaved_answer::cancel;
    }

    void closingStopsTheRunBeforeAsking()
    {
        QFETCH(unsaved_answer, answer);
        app_forms app;
        app.open_photo(QStringLiteral("photo.jpg"), 300, 200);
        app.apply();
        const rgb8_image applied = app.shown();
        QSignalSpy ended(&app.Marvane.document(), &picture_document::run_finished);
        start_held_run(app);
        const asking_while asking(app, answer);

        app.Marvane.close();
        QCOMPARE(ended.size(), 1);
        QCOMPARE(ended[0][0].toBool(), false);
        QCOMPARE(asking.questions.size(), std::size_t{1});
        QCOMPARE(asking.busy_when_asked, std::vector<bool>{false});
        QCOMPARE(app.Marvane.isVisible(), answer == unsaved_answer::cancel);
        QVERIFY(same_pixels(app.shown(), applied));
        QVERIFY(app.messages.boxes.empty());
    }

    // Without unsaved work before the run, a stopped run leaves none: nothing is asked.
    void closingOverAFirstRunAsksNothing()
    {
        app_forms app;
        app.open_photo(QStringLiteral("photo.jpg"), 300, 200);
        start_held_run(app);
        const asking_while asking(app, unsaved_answer::cancel);
        app.Marvane.close();
        QVERIFY(asking.questions.empty());
        QVERIFY(!app.Marvane.isVisible());
        QVERIFY(!app.Marvane.document().view().edited);
    }

    void dropStopsTheRunAndOpensTheFile()
    {
        app_forms app;
        app.open_photo(QStringLiteral("photo.jpg"), 300, 200);
        app.apply();
        QSignalSpy ended(&app.Marvane.document(), &picture_document::run_finished);
        start_held_run(app);
        const asking_while asking(app, unsaved_answer::discard);
        const std::unique_ptr<QMimeData> data =
            file_drag({app.write_jpeg(QStringLiteral("next.jpg"), gradient_picture(200, 300))});

        drop(app.Marvane, data.get());
        app.wait_idle();
        QCOMPARE(ended.size(), 1);
        QCOMPARE(ended[0][0].toBool(), false);
        QCOMPARE(asking.busy_when_asked, std::vector<bool>{false});
        QCOMPARE(app.shown_size(), QSize(200, 300));
        QVERIFY(!app.Marvane.document().view().edited);
        QVERIFY(app.messages.boxes.empty());
    }

    // The save is asked for while the run is held: it is written on the engine's thread once the
    // run has ended, with the run's result, and that result counts as saved.
    void saveWaitsForTheRunAndWritesItsResult()
    {
        app_forms app;
        app.open_photo(QStringLiteral("photo.jpg"), 300, 200);
        start_held_run(app);
        app.save_path = app.folder.filePath(QStringLiteral("saved.jpg"));

        control<QAction>(app.Marvane, "SaveAs1")->trigger();
        QCOMPARE(app.save_dialogs, 1);
        QVERIFY(!QFile::exists(app.save_path));
        QVERIFY(app.Marvane.document().running());
        app.Marvane.document().hold_runs(false);
        app.wait_idle();
        QVERIFY(app.messages.boxes.empty());
        QVERIFY(app.Marvane.document().view().edited);
        const QByteArray saved = file_bytes(app.save_path);
        const std::vector<std::uint8_t> saved_bytes(saved.begin(), saved.end());
        QVERIFY(!saved_bytes.empty());
        const std::vector<std::uint8_t> encoded = jpeg_encode(app.shown(), 90);
        QVERIFY(jpeg_decode(saved_bytes.data(), saved_bytes.size()).pixels == jpeg_decode(encoded.data(), encoded.size()).pixels);
        QVERIFY(!app.Marvane.isWindowModified());
    }

    // A save that fails leaves the work unsaved: closing asks, and stays open when told to save
    // and the save cannot be written.
    void closingStaysWhenTheSaveItAskedForFails()
    {
        app_forms app;
        app.open_photo(QStringLiteral("photo.jpg"), 300, 200);
        app.apply();
        app.save_path = app.folder.filePath(QStringLiteral("no such folder/saved.jpg"));
        const asking_while asking(app, unsaved_answer::save);
        app.Marvane.close();
        QCOMPARE(asking.questions.size(), std::size_t{1});
        QVERIFY(app.Marvane.isVisible());
        QCOMPARE(app.messages.boxes.size(), std::size_t{1});
        QVERIFY(app.Marvane.isWindowModified());
    }
};

QTEST_MAIN(BusyTest)
#include "test_ui_busy.moc"
