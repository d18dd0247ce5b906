/*
 * Checks how the program behaves on a desktop: menu keys, dragging files in, the command line, a
 * picture named at start, and the cursor during a run. Input is imitated by sending key and drag
 * events straight to the widgets, so no real pointer or file manager is involved. Each test that
 * needs the forms builds its own app_forms and writes its pictures into that object's temporary
 * folder. Opening after a drop or at start is queued for the event loop, so those tests wait with
 * the QTRY macros before they look at the result.
 */
#include "forms_fixture.h"
#include "image_control.h"
#include "startup.h"

#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QtTest>

#include <memory>
#include <optional>

namespace {

// The cursor shape forced over the program, if any.
std::optional<Qt::CursorShape> override_shape()
{
    // Qt returns null when no override is set, which becomes an empty optional here; otherwise
    // this is the shape on top of the override stack.
    const QCursor* cursor = QApplication::overrideCursor();
    return cursor ? std::optional<Qt::CursorShape>(cursor->shape()) : std::nullopt;
}

// The paths are not checked for existence, which lets a test offer a file that is missing.
std::unique_ptr<QMimeData> file_drag(const QStringList& paths)
{
    auto data = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
    data->setUrls(urls);
    return data;
}

// The action the main window's drag cursor takes for `data` offered with `actions`
// while `keys` are held: Qt::IgnoreAction when it refuses.
Qt::DropAction drag_action(TMarvane& Marvane, const QMimeData* data, Qt::DropActions actions = Qt::CopyAction,
                           Qt::KeyboardModifiers keys = Qt::NoModifier)
{
    QDragEnterEvent enter(QPoint(400, 300), actions, data, Qt::LeftButton, keys);
    QApplication::sendEvent(&Marvane, &enter);
    // The drop action alone does not tell a refusal, since the event starts with a proposed action
    // already filled in. Whether it was accepted has to be asked first.
    return enter.isAccepted() ? enter.dropAction() : Qt::IgnoreAction;
}

// Drags `data` into the main window and drops it there, then lets the opening that the drop
// schedules run. Qt delivers a drop to the widget that accepted the drag's entry, so the
// entry comes first, as in a real drag.
void drop(TMarvane& Marvane, const QMimeData* data)
{
    // The events live on the stack, as sendEvent handles them before it returns, and `data` stays
    // the caller's.
    QDragEnterEvent enter(QPoint(400, 300), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&Marvane, &enter);
    QDropEvent event(QPointF(400, 300), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&Marvane, &event);
    QCoreApplication::processEvents();
}

// What the picture shows does not matter: the tests need a file whose data is PNG. The format is
// given outright, so the name's suffix does not decide it.
QString write_png(const QTemporaryDir& folder, const QString& name)
{
    const QString path = folder.filePath(name);
    QImage(64, 48, QImage::Format_RGB32).save(path, "PNG");
    return path;
}

} // namespace

class DesktopTest : public QObject {
    Q_OBJECT

private slots:
    void menuCommandsHaveTheirKeys()
    {
        app_forms app;
        // Looks for the key among all shortcuts of the action, so an action may have more than the
        // one asked for.
        const auto has = [](const QAction* action, const QKeySequence& key) { return action->shortcuts().contains(key); };
        // The platform's keys, and the Linux desktop's where the platform has none.
        for (const QKeySequence& key : QKeySequence::keyBindings(QKeySequence::Open))
            QVERIFY(has(app.Marvane.OpenFile1, key));
        for (const QKeySequence& key : QKeySequence::keyBindings(QKeySequence::SaveAs))
            QVERIFY(has(app.Marvane.SaveAs1, key));
        for (const QKeySequence& key : QKeySequence::keyBindings(QKeySequence::Quit))
            QVERIFY(has(app.Marvane.Exit1, key));
        // keyBindings may return an empty list on some platforms, and the loops above then check
        // nothing. These keys are therefore required by name everywhere.
        QVERIFY(has(app.Marvane.OpenFile1, QKeySequence(QStringLiteral("Ctrl+O"))));
        QVERIFY(has(app.Marvane.Revert1, QKeySequence(QStringLiteral("Ctrl+R"))));
        QVERIFY(has(app.Marvane.SaveAs1, QKeySequence(QStringLiteral("Ctrl+Shift+S"))));
        QVERIFY(has(app.Marvane.SaveAs1, QKeySequence(QStringLiteral("Ctrl+S"))));
        QVERIFY(has(app.Marvane.About1, QKeySequence(QStringLiteral("F1"))));
        QVERIFY(has(app.Marvane.Exit1, QKeySequence(QStringLiteral("Ctrl+Q"))));
        // The menus keep their items; the keys only show beside the captions.
        QCOMPARE(app.Marvane.File1->actions().size(), 3);
        QCOMPARE(app.Marvane.Help1->actions().size(), 1);
    }

    void keysRunTheirCommands()
    {
        app_forms app;
        int open_dialogs = 0;
        // Replaces the fixture's own open dialog in order to count its runs. It still answers with
        // `open_path`, which is empty until the first app.open(), so the first Ctrl+O ends as a
        // cancelled dialog.
        app.Marvane.dialogs.open_picture = [&](QWidget*, const QString&) {
            ++open_dialogs;
            return app.open_path;
        };
        // Shortcuts of a window work only while it is active.
        QVERIFY(QTest::qWaitForWindowActive(&app.Marvane));
        // The keys go to the picture area rather than to a menu, as they would when a user presses
        // them while looking at the picture.
        QWidget* target = app.Marvane.ScrollBox1;

        QTest::keyClick(target, Qt::Key_O, Qt::ControlModifier);
        QCOMPARE(open_dialogs, 1);

        // No picture is open yet, so Revert has to answer with a message. It is the only one this
        // test expects, and the later count of 1 relies on that.
        QTest::keyClick(target, Qt::Key_R, Qt::ControlModifier);
        QCOMPARE(app.messages.boxes.size(), std::size_t{1});
        QCOMPARE(app.messages.boxes[0].text, QStringLiteral("Must load image file first."));

        app.open(write_jpeg(app.folder, QStringLiteral("photo.jpg"), test_picture(300, 200)));
        QTest::keyClick(target, Qt::Key_S, Qt::ControlModifier);
        // `save_path` is empty, so both saves end as cancelled dialogs; only the number of dialogs
        // shows that each key reached the command.
        QCOMPARE(app.save_dialogs, 1);
        QTest::keyClick(target, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(app.save_dialogs, 2);

        // Ctrl+Return from an entry of the panel presses "Apply Bokeh to Image".
        const rgb8_image prepared = shown(app.Marvane);
        // The entry sits in the panel, not the main window, so this shows that the key works from
        // there as well.
        app.BokehSettings.EditBokehRadius->setFocus();
        QTest::keyClick(app.BokehSettings.EditBokehRadius, Qt::Key_Return, Qt::ControlModifier);
        QVERIFY(!(shown(app.Marvane) == prepared));
        QCOMPARE(app.messages.boxes.size(), std::size_t{1});

        QTest::keyClick(target, Qt::Key_F1);
        QVERIFY(app.FormAbout.isVisible());
        app.FormAbout.hide();
        // The About window took the activation, and the keys below need the main window active
        // again.
        QVERIFY(QTest::qWaitForWindowActive(&app.Marvane));

        QTest::keyClick(target, Qt::Key_F, Qt::AltModifier);
        // Opening and closing the menu may take a few turns of the event loop, hence the waiting
        // checks.
        QTRY_VERIFY(app.Marvane.File1->isVisible());
        QTest::keyClick(app.Marvane.File1, Qt::Key_Escape);
        QTRY_VERIFY(!app.Marvane.File1->isVisible());

        // Comes last because it closes the window. The blurred picture is unsaved at this point;
        // the message log answers such questions with discard by default, so the closing is not
        // held up.
        QTest::keyClick(target, Qt::Key_Q, Qt::ControlModifier);
        QVERIFY(!app.Marvane.isVisible());
    }

    // The first file decides, and by its contents rather than its name: JPEG data called photo.png
    // is accepted, while a PNG followed by a JPEG is refused.
    void dragCursorAcceptsOnlyAJpegFile_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("JPEG") << "jpeg" << true;
        QTest::newRow("JPEG data under another name") << "jpeg named png" << true;
        QTest::newRow("JPEG first of several") << "jpeg, png" << true;
        QTest::newRow("PNG") << "png" << false;
        QTest::newRow("PNG first of several") << "png, jpeg" << false;
        QTest::newRow("missing file") << "missing" << false;
        QTest::newRow("web address") << "web" << false;
        QTest::newRow("text") << "text" << false;
    }

    void dragCursorAcceptsOnlyAJpegFile()
    {
        QFETCH(QString, what);
        QFETCH(bool, accepted);
        app_forms app;
        const QString jpeg = write_jpeg(app.folder, QStringLiteral("photo.jpg"), test_picture(30, 20));
        const QString png = write_png(app.folder, QStringLiteral("picture.png"));
        const QString disguised = app.folder.filePath(QStringLiteral("photo.png"));
        // The same JPEG bytes under a PNG name, to tell a check of the data from a check of the
        // suffix.
        QFile::copy(jpeg, disguised);
        std::unique_ptr<QMimeData> data;
        // Exactly one of these conditions holds for each row, so `data` is set by the time it is
        // offered.
        if (what == QLatin1String("jpeg")) data = file_drag({jpeg});
        if (what == QLatin1String("jpeg named png")) data = file_drag({disguised});
        if (what == QLatin1String("jpeg, png")) data = file_drag({jpeg, png});
        if (what == QLatin1String("png")) data = file_drag({png});
        if (what == QLatin1String("png, jpeg")) data = file_drag({png, jpeg});
        if (what == QLatin1String("missing")) data = file_drag({app.folder.filePath(QStringLiteral("gone.jpg"))});
        if (what == QLatin1String("web")) {
            data = std::make_unique<QMimeData>();
            // A URL that is no local file, although its path ends like a JPEG's.
            data->setUrls({QUrl(QStringLiteral("https://example.org/photo.jpg"))});
        }
        if (what == QLatin1String("text")) {
            data = std::make_unique<QMimeData>();
            // The path of a real JPEG, but as plain text: without a URL in the drag it does not
            // count as a file.
            data->setText(jpeg);
        }
        QCOMPARE(drag_action(app.Marvane, data.get()), accepted ? Qt::CopyAction : Qt::IgnoreAction);
    }

    // A source that is told its file was moved may delete the original, so the window must answer
    // with a copy or refuse.
    void droppedFileIsCopiedNeverMoved()
    {
        app_forms app;
        const std::unique_ptr<QMimeData> data =
            file_drag({write_jpeg(app.folder, QStringLiteral("photo.jpg"), test_picture(30, 20))});
        // Shift asks for a move.
        QCOMPARE(drag_action(app.Marvane, data.get(), Qt::CopyAction | Qt::MoveAction, Qt::ShiftModifier),
                 Qt::CopyAction);
        // When a move is all that is offered, there is no copy to fall back on and the drag is
        // refused.
        QCOMPARE(drag_action(app.Marvane, data.get(), Qt::MoveAction), Qt::IgnoreAction);
    }

    void droppedJpegOpensAsOpenFileDoes()
    {
        app_forms app;
        QVERIFY(app.Marvane.acceptDrops());
        const QString first = write_jpeg(app.folder, QStringLiteral("first.JPG"), test_picture(300, 200));
        // The two pictures differ in size, so the 300 x 200 checked below proves that the first
        // one was opened.
        const QString second = write_jpeg(app.folder, QStringLiteral("second.jpg"), test_picture(600, 400));
        const std::unique_ptr<QMimeData> data = file_drag({first, second});
        drop(app.Marvane, data.get());
        // The dropped file opens once the drop has returned to the file manager.
        QTRY_VERIFY(app.Marvane.state.image_loaded);
        QVERIFY(app.messages.boxes.empty());
        QCOMPARE(app.Marvane.Image1->size(), QSize(300, 200));
        app.Marvane.SaveAs1->trigger();
        // The proposed name puts _marvane before the suffix and keeps the suffix as written,
        // capitals included: first.JPG gives first_marvane.JPG.
        QCOMPARE(app.proposed_save_path, app.folder.filePath(QStringLiteral("first_marvane.JPG")));
    }

    void droppedPngChangesNothing()
    {
        app_forms app;
        app.open(write_jpeg(app.folder, QStringLiteral("photo.jpg"), test_picture(300, 200)));
        const rgb8_image before = shown(app.Marvane);
        const std::unique_ptr<QMimeData> data = file_drag({write_png(app.folder, QStringLiteral("picture.png"))});
        // The window refuses the drag's entry, so the drop that follows finds no receiver: no
        // message appears and the open picture stays.
        drop(app.Marvane, data.get());
        QVERIFY(app.messages.boxes.empty());
        QVERIFY(shown(app.Marvane) == before);
    }

    void commandLineTakesOnePictureAtMost_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<std::optional<QString>>("picture");
        QTest::addColumn<std::optional<int>>("exit_code");
        QTest::addColumn<QString>("output_start");
        // An empty `picture` means that none was named, and an empty `exit_code` that the program
        // goes on to run instead of ending at once.
        const std::optional<QString> none;
        const std::optional<int> runs;
        QTest::newRow("nothing") << QStringList() << none << runs << "";
        QTest::newRow("a picture") << QStringList{"photo.jpg"} << std::optional<QString>("photo.jpg") << runs << "";
        // After -- an argument is a file name even when it starts with a dash.
        QTest::newRow("a name after --") << QStringList{"--", "-x.jpg"} << std::optional<QString>("-x.jpg") << runs << "";
        QTest::newRow("unknown option") << QStringList{"photo.jpg", "--radius"} << none << std::optional<int>(2)
                                        << "marvane: unknown option --radius\nusage: marvane [PHOTO.jpg]\n";
        QTest::newRow("two pictures") << QStringList{"a.jpg", "b.jpg"} << none << std::optional<int>(2)
                                      << "marvane: one picture at most: a.jpg and b.jpg\nusage:";
        // --help gives exit code 0 even beside arguments that are neither a picture nor an option
        // of the program's own.
        QTest::newRow("help wins") << QStringList{"-platform", "xcb", "--help"} << none << std::optional<int>(0)
                                   << "usage: marvane [PHOTO.jpg]\n\nSimulates";
        QTest::newRow("version") << QStringList{"--version"} << none << std::optional<int>(0) << "marvane 1.";
    }

    void commandLineTakesOnePictureAtMost()
    {
        QFETCH(QStringList, arguments);
        QFETCH(std::optional<QString>, picture);
        QFETCH(std::optional<int>, exit_code);
        QFETCH(QString, output_start);
        const command_line line = read_command_line(arguments);
        QCOMPARE(line.picture, picture);
        QCOMPARE(line.exit_code, exit_code);
        // Only the start is compared, so the rest of the usage text and of the version number may
        // change. Where the expected start is empty, this holds for any output.
        QCOMPARE(line.output.left(output_start.size()), output_start);
    }

    void pictureNamedAtStartOpensOnceTheLoopRuns()
    {
        app_forms app;
        const QString path = write_jpeg(app.folder, QStringLiteral("start.jpeg"), test_picture(300, 200));
        open_at_start(app.Marvane, path);
        // open_at_start only schedules the opening: nothing may be loaded until the event loop
        // runs, which the next line lets happen.
        QVERIFY(!app.Marvane.state.image_loaded);
        QTRY_VERIFY(app.Marvane.state.image_loaded);
        QVERIFY(app.messages.boxes.empty());
        QCOMPARE(app.Marvane.Image1->size(), QSize(300, 200));
        app.Marvane.SaveAs1->trigger();
        QCOMPARE(app.proposed_save_path, app.folder.filePath(QStringLiteral("start_marvane.jpeg")));
    }

    void pictureNamedAtStartThatCannotBeReadIsReported()
    {
        app_forms app;
        open_at_start(app.Marvane, app.folder.filePath(QStringLiteral("missing.jpg")));
        // The failure too arrives only once the loop runs, so the count is waited for before the
        // message is read.
        QTRY_COMPARE(app.messages.boxes.size(), std::size_t{1});
        QVERIFY(app.messages.boxes[0].text.startsWith(QStringLiteral("Cannot open file")));
        QCOMPARE(app.messages.boxes[0].kind, message_kind::error);
        QVERIFY(!app.Marvane.state.image_loaded);
    }

    void cursorIsBusyDuringARunAndRestoredWhateverTheEnd()
    {
        app_forms app;
        std::vector<std::optional<Qt::CursorShape>> while_shown;
        // Takes the place of the fixture's presenter to note the cursor at the moment of each
        // message, and still adds the box to the log. The log's destructor puts the earlier
        // presenter back.
        set_message_presenter([&](QWidget*, const message_box& box) {
            while_shown.push_back(override_shape());
            app.messages.boxes.push_back(box);
        });
        app.BokehSettings.ButtonGenerateBokeh->click();  // no picture yet
        // Three messages are expected: for the click without a picture, for this PNG, and for the
        // gamma "abc". Opening the JPEG in between must add none.
        app.open(write_png(app.folder, QStringLiteral("picture.png")));
        app.open(write_jpeg(app.folder, QStringLiteral("photo.jpg"), test_picture(300, 200)));
        app.BokehSettings.EditGamma->setText(QStringLiteral("abc"));
        app.BokehSettings.ButtonGenerateBokeh->click();
        QCOMPARE(app.messages.boxes.size(), std::size_t{3});
        // Every message finds the normal cursor back: none of them is left busy.
        QCOMPARE(while_shown, std::vector<std::optional<Qt::CursorShape>>(3));
        QVERIFY(!override_shape());

        app.BokehSettings.EditGamma->setText(QStringLiteral("3"));
        std::vector<std::optional<Qt::CursorShape>> during_run;
        // The bar's moves serve as the moments to look at the cursor, since they happen while the
        // run is going on.
        connect(app.BokehSettings.ProgressBar1, &QProgressBar::valueChanged, this,
                [&] { during_run.push_back(override_shape()); });
        app.BokehSettings.ButtonGenerateBokeh->click();
        // Without a recorded move the loop below would pass without checking anything.
        QVERIFY(!during_run.empty());
        for (const auto& shape : during_run) QCOMPARE(shape, std::optional<Qt::CursorShape>(Qt::WaitCursor));
        QVERIFY(!override_shape());
        // Still the three from before: the run with a valid gamma reported nothing.
        QCOMPARE(app.messages.boxes.size(), std::size_t{3});
    }
};

QTEST_MAIN(DesktopTest)
#include "test_ui_desktop.moc"
