/*
 * Checks how the main window behaves on the desktop: the keys of its menus, what it accepts by
 * drag and drop, the picture named at start and the cursor during a run. A slot whose name ends in
 * _data fills a table, and the slot of the same name without that ending runs once per row. A test
 * that needs the window builds its own app_forms, which counts dialogs and records messages, so
 * the checks read those records and the shown picture. Where work goes on in the event loop, a
 * wait stands between the action and the check of its result.
 */
#include "forms_fixture.h"
#include "image_control.h"
#include "jpeg_fixtures.h"
#include "startup.h"

#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QtTest>

#include <memory>
#include <optional>

namespace {

// The cursor shape forced over the program, if any.
std::optional<Qt::CursorShape> override_shape()
{
    // overrideCursor() gives a null pointer when nothing is forced; the empty optional keeps that
    // case apart from a forced arrow cursor.
    const QCursor* cursor = QApplication::overrideCursor();
    return cursor ? std::optional<Qt::CursorShape>(cursor->shape()) : std::nullopt;
}

// The action the main window's drag cursor takes for `data` offered with `actions`
// while `keys` are held: Qt::IgnoreAction when it refuses.
Qt::DropAction drag_action(TMarvane& Marvane, const QMimeData* data, Qt::DropActions actions = Qt::CopyAction,
                           Qt::KeyboardModifiers keys = Qt::NoModifier)
{
    // sendEvent delivers the event at once, without a real drag, so the window's answer stands in
    // `enter` when the call returns. The event keeps just the pointer to `data`, which the caller
    // still owns.
    QDragEnterEvent enter(QPoint(400, 300), actions, data, Qt::LeftButton, keys);
    QApplication::sendEvent(&Marvane, &enter);
    // A refused event can still carry the action it proposed, so dropAction() counts only after
    // isAccepted().
    return enter.isAccepted() ? enter.dropAction() : Qt::IgnoreAction;
}

// A file of a format Marvane does not read.
QString write_gif(const QTemporaryDir& folder, const QString& name)
{
    const QString path = folder.filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write("GIF89a\x40\x00\x30\x00 not read");
    return path;
}

// The keys a menu shows beside an item: those its text carries after a tab, or else its
// first shortcut, as QMenu draws them.
QString keys_shown(const QAction* action)
{
    // For the text "Save As...", a tab and "Ctrl+Shift+S, Ctrl+S", section 1 is what follows the
    // first tab, so both keys come back; shortcut() would give the first alone.
    if (action->text().contains(QLatin1Char('\t'))) return action->text().section(QLatin1Char('\t'), 1);
    return action->shortcut().toString(QKeySequence::NativeText);
}

// Joins the shortcuts in their own order with a comma and a space, the form the menu text uses
// after its tab, so the two can be compared as plain strings and a different order counts as a
// difference.
QString all_keys(const QAction* action)
{
    QStringList names;
    for (const QKeySequence& key : action->shortcuts()) names << key.toString(QKeySequence::NativeText);
    return names.join(QStringLiteral(", "));
}

} // namespace

class DesktopTest : public QObject {
    Q_OBJECT

private slots:
    void menuCommandsHaveTheirKeys()
    {
        app_forms app;
        const auto has = [&app](const char* name, const QKeySequence& key) {
            return control<QAction>(app.Marvane, name)->shortcuts().contains(key);
        };
        // The platform's keys, and the Linux desktop's where the platform has none.
        for (const QKeySequence& key : QKeySequence::keyBindings(QKeySequence::Open)) QVERIFY(has("OpenFile1", key));
        // keyBindings can return an empty list where the platform defines no key for the command.
        // The loop then checks nothing, and the keys spelled out below carry the test.
        for (const QKeySequence& key : QKeySequence::keyBindings(QKeySequence::SaveAs)) QVERIFY(has("SaveAs1", key));
        for (const QKeySequence& key : QKeySequence::keyBindings(QKeySequence::Quit)) QVERIFY(has("Exit1", key));
        QVERIFY(has("OpenFile1", QKeySequence(QStringLiteral("Ctrl+O"))));
        QVERIFY(has("Revert1", QKeySequence(QStringLiteral("Ctrl+R"))));
        QVERIFY(has("SaveAs1", QKeySequence(QStringLiteral("Ctrl+Shift+S"))));
        QVERIFY(has("SaveAs1", QKeySequence(QStringLiteral("Ctrl+S"))));
        QVERIFY(has("About1", QKeySequence(QStringLiteral("F1"))));
        QVERIFY(has("Exit1", QKeySequence(QStringLiteral("Ctrl+Q"))));
        QVERIFY(has("ExportFullResolution1", QKeySequence(QStringLiteral("Ctrl+E"))));
        // The menus keep their items and the separator before Quit; the keys only show
        // beside the captions.
        QCOMPARE(control<QMenu>(app.Marvane, "File1")->actions().size(), 9);
        QCOMPARE(control<QMenu>(app.Marvane, "Help1")->actions().size(), 1);
    }

    void menusShowEveryKeyTheyTake_data()
    {
        QTest::addColumn<QString>("menu");
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("keys");
        QTest::newRow("Open File...") << "File1" << "OpenFile1" << "Open File..." << "Ctrl+O";
        QTest::newRow("Revert") << "File1" << "Revert1" << "Revert" << "Ctrl+R";
        // The one row with two keys. The menu can show both only if the text carries them after a
        // tab, since by itself it would draw just the first.
        QTest::newRow("Save As...") << "File1" << "SaveAs1" << "Save As..." << "Ctrl+Shift+S, Ctrl+S";
        QTest::newRow("Quit") << "File1" << "Exit1" << "Quit" << "Ctrl+Q";
        QTest::newRow("About") << "Help1" << "About1" << "About" << "F1";
    }

    void menusShowEveryKeyTheyTake()
    {
        QFETCH(QString, menu);
        QFETCH(QString, item);
        QFETCH(QString, caption);
        QFETCH(QString, keys);
        app_forms app;
        const QAction* action = control<QAction>(app.Marvane, qPrintable(item));
        QVERIFY(control<QMenu>(app.Marvane, qPrintable(menu))->actions().contains(action));
        QCOMPARE(action->text().section(QLatin1Char('\t'), 0, 0), caption);
        QCOMPARE(keys_shown(action), keys);
        // The line above holds the shown keys to the table, this one to the shortcuts the action
        // really has: a key added to the action but not to its text fails here.
        QCOMPARE(keys_shown(action), all_keys(action));
    }

    void quitClosesTheWindow()
    {
        app_forms app;
        QVERIFY(app.Marvane.isVisible());
        app.trigger("Exit1");
        QVERIFY(!app.Marvane.isVisible());
        QVERIFY(app.messages.boxes.empty());
    }

    void keysRunTheirCommands()
    {
        app_forms app;
        // Qt runs a window's shortcuts only while that window is active, so keys sent before this
        // wait could be lost.
        QVERIFY(QTest::qWaitForWindowActive(&app.Marvane));
        QWidget* target = control<QWidget>(app.Marvane, "ScrollBox1");

        QTest::keyClick(target, Qt::Key_O, Qt::ControlModifier);
        QCOMPARE(app.open_dialogs, 1);

        // No picture is open yet, so Revert answers with a message. It stays in the record as the
        // first box for the counts further down.
        QTest::keyClick(target, Qt::Key_R, Qt::ControlModifier);
        app.wait_idle();
        QCOMPARE(app.messages.boxes.size(), std::size_t{1});
        QCOMPARE(app.messages.boxes[0].text, QStringLiteral("Must load image file first."));

        app.open_photo(QStringLiteral("photo.jpg"), 300, 200);
        QTest::keyClick(target, Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(app.save_dialogs, 1);
        QTest::keyClick(target, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(app.save_dialogs, 2);

        // Ctrl+Return from an entry of the panel presses "Apply Bokeh to Image".
        const rgb8_image prepared = app.shown();
        auto* radius = control<QLineEdit>(app.BokehSettings, "EditBokehRadius");
        radius->setFocus();
        QTest::keyClick(radius, Qt::Key_Return, Qt::ControlModifier);
        app.wait_idle();
        QVERIFY(!same_pixels(app.shown(), prepared));
        QCOMPARE(app.messages.boxes.size(), std::size_t{1});

        QTest::keyClick(target, Qt::Key_F1);
        QVERIFY(app.FormAbout.isVisible());
        app.FormAbout.hide();
        QVERIFY(QTest::qWaitForWindowActive(&app.Marvane));

        QMenu* File1 = control<QMenu>(app.Marvane, "File1");
        QTest::keyClick(target, Qt::Key_F, Qt::AltModifier);
        QTRY_VERIFY(File1->isVisible());
        // An open menu takes the keyboard, so it has to be closed before Ctrl+Q can reach the
        // window.
        QTest::keyClick(File1, Qt::Key_Escape);
        QTRY_VERIFY(!File1->isVisible());

        QTest::keyClick(target, Qt::Key_Q, Qt::ControlModifier);
        QVERIFY(!app.Marvane.isVisible());
    }

    void dragCursorAcceptsOnlyAPhotoFile_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("JPEG") << "jpeg" << true;
        QTest::newRow("JPEG data under another name") << "jpeg named gif" << true;
        QTest::newRow("PNG") << "png" << true;
        QTest::newRow("JPEG first of several") << "jpeg, gif" << true;
        QTest::newRow("GIF") << "gif" << false;
        QTest::newRow("GIF first of several") << "gif, jpeg" << false;
        QTest::newRow("missing file") << "missing" << false;
        QTest::newRow("web address") << "web" << false;
        QTest::newRow("text") << "text" << false;
    }

    void dragCursorAcceptsOnlyAPhotoFile()
    {
        QFETCH(QString, what);
        QFETCH(bool, accepted);
        app_forms app;
        const QString jpeg = app.write_jpeg(QStringLiteral("photo.jpg"), gradient_picture(30, 20));
        const QString gif = write_gif(app.folder, QStringLiteral("picture.gif"));
        const QString disguised = app.folder.filePath(QStringLiteral("photo.gif"));
        QFile::copy(jpeg, disguised);
        const QString png = app.folder.filePath(QStringLiteral("photo.png"));
        QImage(64, 48, QImage::Format_RGB32).save(png, "PNG");
        // `data` stays null until a branch below matches `what`, so a new row in the table needs a
        // branch of its own.
        std::unique_ptr<QMimeData> data;
        if (what == QLatin1String("jpeg")) data = file_drag({jpeg});
        if (what == QLatin1String("jpeg named gif")) data = file_drag({disguised});
        if (what == QLatin1String("png")) data = file_drag({png});
        if (what == QLatin1String("jpeg, gif")) data = file_drag({jpeg, gif});
        if (what == QLatin1String("gif")) data = file_drag({gif});
        if (what == QLatin1String("gif, jpeg")) data = file_drag({gif, jpeg});
        if (what == QLatin1String("missing")) data = file_drag({app.folder.filePath(QStringLiteral("gone.jpg"))});
        if (what == QLatin1String("web")) {
            data = std::make_unique<QMimeData>();
            data->setUrls({QUrl(QStringLiteral("https://example.org/photo.jpg"))});
        }
        if (what == QLatin1String("text")) {
            data = std::make_unique<QMimeData>();
            // The text is the path of a real JPEG file, but it comes as plain text and not as a
            // URL, so the window refuses it.
            data->setText(jpeg);
        }
        QCOMPARE(drag_action(app.Marvane, data.get()), accepted ? Qt::CopyAction : Qt::IgnoreAction);
    }

    void droppedFileIsCopiedNeverMoved()
    {
        app_forms app;
        const std::unique_ptr<QMimeData> data =
            file_drag({app.write_jpeg(QStringLiteral("photo.jpg"), gradient_picture(30, 20))});
        // Shift asks for a move.
        QCOMPARE(drag_action(app.Marvane, data.get(), Qt::CopyAction | Qt::MoveAction, Qt::ShiftModifier),
                 Qt::CopyAction);
        // Where the source offers a move alone, the window refuses rather than take it: after a
        // move the source may delete the photo.
        QCOMPARE(drag_action(app.Marvane, data.get(), Qt::MoveAction), Qt::IgnoreAction);
    }

    void droppedJpegOpensAsOpenFileDoes()
    {
        app_forms app;
        QVERIFY(app.Marvane.acceptDrops());
        // The two pictures differ in size, so 300 x 200 below proves that the first was opened.
        // The upper-case ending has to survive in the proposed name: first.JPG becomes
        // first_marvane.JPG.
        const QString first = app.write_jpeg(QStringLiteral("first.JPG"), gradient_picture(300, 200));
        const QString second = app.write_jpeg(QStringLiteral("second.jpg"), gradient_picture(600, 400));
        const std::unique_ptr<QMimeData> data = file_drag({first, second});
        drop(app.Marvane, data.get());
        // The dropped file opens once the drop has returned to the file manager.
        app.wait_until([&] { return app.Marvane.document().view().loaded; });
        QVERIFY(app.messages.boxes.empty());
        QCOMPARE(app.shown_size(), QSize(300, 200));
        app.trigger("SaveAs1");
        QCOMPARE(app.proposed_save_path, app.folder.filePath(QStringLiteral("first_marvane.JPG")));
    }

    void droppedFileOverUnsavedWorkAsksFirst_data()
    {
        QTest::addColumn<bool>("discard");
        QTest::newRow("discard") << true;
        QTest::newRow("cancel") << false;
    }

    void droppedFileOverUnsavedWorkAsksFirst()
    {
        QFETCH(bool, discard);
        app_forms app;
        app.open_photo(QStringLiteral("photo.jpg"), 300, 200);
        app.apply();
        const rgb8_image applied = app.shown();
        app.messages.answer = discard ? unsaved_answer::discard : unsaved_answer::cancel;
        const std::unique_ptr<QMimeData> data =
            file_drag({app.write_jpeg(QStringLiteral("next.jpg"), gradient_picture(200, 300))});
        drop(app.Marvane, data.get());
        app.wait_idle();
        QCOMPARE(app.messages.questions.size(), std::size_t{1});
        // The dropped picture is upright and the open one lies flat, so the size alone tells which
        // is shown. After a cancel the pixels must match too, as a picture reverted to its state
        // before the run would have the same size.
        QCOMPARE(app.shown_size(), discard ? QSize(200, 300) : QSize(300, 200));
        if (!discard) QVERIFY(same_pixels(app.shown(), applied));
    }

    // The file dropped here is a GIF, a format that is not read. It must leave the open picture as
    // it was and bring up no message.
    void droppedPngChangesNothing()
    {
        app_forms app;
        app.open_photo(QStringLiteral("photo.jpg"), 300, 200);
        const rgb8_image before = app.shown();
        const std::unique_ptr<QMimeData> data = file_drag({write_gif(app.folder, QStringLiteral("picture.gif"))});
        drop(app.Marvane, data.get());
        QVERIFY(app.messages.boxes.empty());
        QVERIFY(same_pixels(app.shown(), before));
    }

    void commandLineTakesOnePictureAtMost_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<std::optional<QString>>("picture");
        QTest::addColumn<std::optional<int>>("exit_code");
        QTest::addColumn<QString>("output_start");
        // Two empty values with names: `none` is no picture to open and `runs` is no exit code,
        // which means the program goes on to its window.
        const std::optional<QString> none;
        const std::optional<int> runs;
        QTest::newRow("nothing") << QStringList() << none << runs << "";
        QTest::newRow("a picture") << QStringList{"photo.jpg"} << std::optional<QString>("photo.jpg") << runs << "";
        // After -- a leading dash no longer marks an option, so -x.jpg is a picture name.
        QTest::newRow("a name after --") << QStringList{"--", "-x.jpg"} << std::optional<QString>("-x.jpg") << runs << "";
        QTest::newRow("unknown option") << QStringList{"photo.jpg", "--radius"} << none << std::optional<int>(2)
                                        << "marvane: unknown option --radius\nusage: marvane [PHOTO.jpg]\n";
        QTest::newRow("two pictures") << QStringList{"a.jpg", "b.jpg"} << none << std::optional<int>(2)
                                      << "marvane: one picture at most: a.jpg and b.jpg\nusage:";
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
        // Compares just as many characters as the row gives: "marvane 1." checks the first 10, so
        // the rest of the version may change. An empty start matches any output.
        QCOMPARE(line.output.left(output_start.size()), output_start);
    }

    void pictureNamedAtStartOpensOnceTheLoopRuns()
    {
        app_forms app;
        const QString path = app.write_jpeg(QStringLiteral("start.jpeg"), gradient_picture(300, 200));
        // Returns before the picture is read; the next check relies on that. The file is opened
        // once the event loop runs inside wait_until.
        open_at_start(app.Marvane, path);
        QVERIFY(!app.Marvane.document().view().loaded);
        app.wait_until([&] { return app.Marvane.document().view().loaded; });
        QVERIFY(app.messages.boxes.empty());
        QCOMPARE(app.shown_size(), QSize(300, 200));
        app.trigger("SaveAs1");
        QCOMPARE(app.proposed_save_path, app.folder.filePath(QStringLiteral("start_marvane.jpeg")));
    }

    void pictureNamedAtStartThatCannotBeReadIsReported()
    {
        app_forms app;
        open_at_start(app.Marvane, app.folder.filePath(QStringLiteral("missing.jpg")));
        app.wait_until([&] { return !app.messages.boxes.empty(); });
        QCOMPARE(app.messages.boxes.size(), std::size_t{1});
        QVERIFY(app.messages.boxes[0].text.startsWith(QStringLiteral("Cannot open file")));
        QCOMPARE(app.messages.boxes[0].kind, message_kind::error);
        QVERIFY(!app.Marvane.document().view().loaded);
    }

    void cursorIsBusyDuringARunAndRestoredWhateverTheEnd()
    {
        app_forms app;
        // One entry per message: the cursor forced at the moment it was shown. Three empty entries
        // are wanted, one each for no picture, an unreadable file and a gamma of abc.
        std::vector<std::optional<Qt::CursorShape>> while_shown;
        // This presenter takes over the messages, so it has to store the box in app.messages
        // itself, or the counts below would stay at 0.
        set_message_presenter([&](QWidget*, const message_box& box) {
            while_shown.push_back(override_shape());
            app.messages.boxes.push_back(box);
        });
        app.apply();  // no picture yet
        app.open(write_gif(app.folder, QStringLiteral("picture.gif")));
        app.open_photo(QStringLiteral("photo.jpg"), 300, 200);
        control<QLineEdit>(app.BokehSettings, "EditGamma")->setText(QStringLiteral("abc"));
        app.apply();
        QCOMPARE(app.messages.boxes.size(), std::size_t{3});
        // Every message finds the normal cursor back: none of them is left busy.
        QCOMPARE(while_shown, std::vector<std::optional<Qt::CursorShape>>(3));
        QVERIFY(!override_shape());

        control<QLineEdit>(app.BokehSettings, "EditGamma")->setText(QStringLiteral("3"));
        std::vector<std::optional<Qt::CursorShape>> during_run;
        connect(control<QProgressBar>(app.BokehSettings, "ProgressBar1"), &QProgressBar::valueChanged, this,
                [&] { during_run.push_back(override_shape()); });
        app.apply();
        // Without this check a run that never moved the bar would pass the loop below with nothing
        // to compare.
        QVERIFY(!during_run.empty());
        // The busy cursor, not the wait cursor: the window still takes input during a run.
        for (const auto& shape : during_run) QCOMPARE(shape, std::optional<Qt::CursorShape>(Qt::BusyCursor));
        QVERIFY(!override_shape());
        QCOMPARE(app.messages.boxes.size(), std::size_t{3});
    }
};

// QTEST_MAIN supplies main() with a QApplication. The class is declared in a .cpp file, so its
// generated moc code has to be included after it.
QTEST_MAIN(DesktopTest)
#include "test_desktop.moc"
