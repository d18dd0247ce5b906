/*
 * Exercises opening, changing the working size, blurring, undoing, reverting, exporting and saving
 * a photo by working the controls of the main window and its settings panel. Each test builds its
 * own app_forms, sets what the dialogs and questions will answer, triggers a control and then
 * looks at the document's view, the pixels shown, the files written and the log of messages. Work
 * can go on after a control returns, which is why app.wait_idle() stands between many actions and
 * their checks. The prepared picture is the photo scaled to the working size; applying replaces it
 * on screen, and Revert brings it back.
 */
#include "colour.h"
#include "file_dialogs.h"
#include "fix_fft.h"
#include "forms_fixture.h"
#include "icc_profiles.h"
#include "image_control.h"
#include "jpeg.h"
#include "jpeg_fixtures.h"
#include "photo_file.h"
#include "photo_fixtures.h"
#include "pnm.h"
#include "rgb8_files.h"
#include "test_files.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QCheckBox>
#include <QScrollArea>
#include <QStatusBar>
#include <QtTest>

namespace {

// Reads the file straight through the JPEG codec, past the window, so that a test has pixels to
// compare with those on screen.
rgb8_image decoded(const QString& path)
{
    return jpeg_read(QFile::encodeName(path).toStdString());
}

// A file that cannot be opened gives an empty array, the same as a file without bytes, so a caller
// that must tell the two apart has to check for the file itself.
QByteArray file_bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QComboBox* fft_size_box(const TBokehSettings& panel)
{
    return control<QComboBox>(panel, "ComboBoxFFTSize");
}

image_control* picture_control(const TMarvane& Marvane)
{
    return control<image_control>(Marvane, "Image1");
}

// Tests call this again after each step instead of keeping the reference, so that every check
// reads the view the document has at that moment.
const picture_view& view_of(const app_forms& app)
{
    return app.Marvane.document().view();
}

// For as long as it lives, each message also opens a box that takes the focus and then
// gives it back, as a modal message box does; the messages still reach the log.
class focus_taking_boxes {
public:
    // The lambda reads previous_ although that member is still being initialised from the return
    // value here. This works because the lambda body runs only when a message is shown, after the
    // constructor has stored the old presenter.
    focus_taking_boxes()
        : previous_(set_message_presenter([this](QWidget* parent, const message_box& box) {
              // The earlier presenter goes first, so the message is logged before the focus moves.
              previous_(parent, box);
              QMessageBox shown(QMessageBox::NoIcon, box.title, box.text, QMessageBox::Ok, parent);
              // show() and not exec(): a modal loop would wait for a click that no test gives.
              // Processing the events afterwards lets the focus change really arrive.
              shown.show();
              shown.activateWindow();
              QCoreApplication::processEvents();
              shown.hide();
              // Hands activation back to the window that raised the message. A message without a
              // parent has no such window, and the focus is then left to the system.
              if (parent) parent->window()->activateWindow();
              QCoreApplication::processEvents();
          }))
    {
    }
    // Puts the earlier presenter back, since the installed lambda points into this object. An
    // instance must therefore end before the log it forwards to, which declaring it after
    // app_forms ensures.
    ~focus_taking_boxes() { set_message_presenter(previous_); }
    // A copy would leave the lambda pointing at the first object and restore the presenter twice.
    focus_taking_boxes(const focus_taking_boxes&) = delete;
    focus_taking_boxes& operator=(const focus_taking_boxes&) = delete;

private:
    message_presenter previous_;
};

// arg() fills in the refused text. With an empty text the message begins with four single quotes,
// as clearing the size box shows.
const QString INTEGER_MESSAGE = QStringLiteral("''%1'' is not a valid integer value");

// Files that opening refuses, the FFT-size text it is asked under, and the message it
// shows: regular expressions for the codec's and the system's wording.
void add_failed_openings()
{
    // Each row below must stream its values in the order of these columns. The size is kept as
    // text because one row needs a value that is no number.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("fft_size");
    QTest::addColumn<QString>("message");
    // 0x47 and 0x49 are the letters G and I, the first two bytes that prepare_failed_opening
    // writes.
    QTest::newRow("GIF") << "picture.gif" << "512" << "^Cannot open file \".*picture.gif\" as a photo. JPEG error #53: Not a JPEG file: starts with 0x47 0x49$";
    QTest::newRow("empty file") << "empty.jpg" << "512" << "^Cannot open file \".*empty.jpg\" as a photo. JPEG error #42: Empty input file$";
    // The reason after the file name comes from the system and differs between platforms, so the
    // pattern only asks that some text follows.
    QTest::newRow("missing file") << "missing.jpg" << "512" << "^Cannot open file \".*missing\\.jpg\"\\. .+";
    QTest::newRow("folder") << "folder.jpg" << "512" << "^Cannot open file \".*folder\\.jpg\"\\. .+";
    // This row and the next open a readable JPEG, so the size text alone causes the refusal: 300
    // is an integer but not a listed size, while abc fails as a number.
    QTest::newRow("refused FFT size") << "other.jpg" << "300"
                                      << "^The FFT size must be 256, 512, 1024, 2048, 4096 or Full resolution, not 300\\.$";
    QTest::newRow("FFT size that is no integer") << "other.jpg" << "abc" << "^''abc'' is not a valid integer value$";
}

// Makes the files of add_failed_openings in the folder and types `fft_size` into the
// combo; returns the path to open. Only the opening's own messages are kept.
QString prepare_failed_opening(app_forms& app, const QString& name, const QString& fft_size)
{
    QFile gif(app.folder.filePath(QStringLiteral("picture.gif")));
    if (gif.open(QIODevice::WriteOnly)) gif.write("GIF89a\x40\x00\x30\x00 not read");
    gif.close();
    // Opening for writing creates the file, and the temporary QFile closes it at the end of the
    // statement with nothing in it. No step creates missing.jpg, which is what its row relies on.
    QFile(app.folder.filePath(QStringLiteral("empty.jpg"))).open(QIODevice::WriteOnly);
    QDir(app.folder.path()).mkdir(QStringLiteral("folder.jpg"));
    // 200 by 300 has the sides of first.jpg swapped, so a test that checks for a source width of
    // 300 would notice if this photo had replaced it.
    app.write_jpeg(QStringLiteral("other.jpg"), gradient_picture(200, 300));
    fft_size_box(app.BokehSettings)->setCurrentText(fft_size);
    // Putting abc in the box can raise a message by itself, before anything is opened; without
    // clearing here, verify_one_error would count two.
    app.messages.boxes.clear();
    return app.folder.filePath(name);
}

// The size is compared before boxes[0] is read, because a failed QCOMPARE returns and so keeps the
// index valid. It returns only from this function, though: the calling test carries on with its
// next line.
void verify_one_error(const app_forms& app, const QString& message)
{
    QCOMPARE(app.messages.boxes.size(), std::size_t{1});
    QCOMPARE(app.messages.boxes[0].kind, message_kind::error);
    QCOMPARE(app.messages.boxes[0].title, QStringLiteral("Marvane"));
    QVERIFY2(QRegularExpression(message).match(app.messages.boxes[0].text).hasMatch(),
             qPrintable(app.messages.boxes[0].text));
}

} // namespace

// QTest runs the private slots as tests, and a slot whose name ends in _data supplies the rows for
// the slot of the same name without it. A test with rows runs once per row, with a new app_forms
// each time.
class PictureTest : public QObject {
    Q_OBJECT

private slots:
    void smallPictureIsShownWhole()
    {
        app_forms app;
        const QString path = app.write_jpeg(QStringLiteral("small.jpg"), gradient_picture(300, 200));
        app.open(path);
        QVERIFY(app.messages.boxes.empty());
        QVERIFY(view_of(app).loaded);
        QCOMPARE(view_of(app).fft_size, 512u);
        QCOMPARE(app.shown_size(), QSize(300, 200));
        // 300 by 200 fits within 512, so nothing is scaled and the pixels can be compared exactly
        // with a separate decoding.
        QVERIFY(same_pixels(app.shown(), decoded(path)));
        // Fitted to the picture area, and at 100 % one pixel per pixel; whole either way.
        const QScrollArea* area = control<QScrollArea>(app.Marvane, "ScrollBox1");
        for (const char* view : {"FitWindow1", "ActualPixels1"}) {
            app.trigger(view);
            const QRect at(picture_control(app.Marvane)->pos(), picture_control(app.Marvane)->size());
            QVERIFY2(area->viewport()->rect().contains(at), view);
        }
        // ActualPixels1 came last in the loop, so the control now has one screen pixel per picture
        // pixel. Turning the loop's order round would break this check.
        QCOMPARE(picture_control(app.Marvane)->size(), QSize(300, 200));
    }

    void largePictureIsShownReduced()
    {
        app_forms app;
        app.open_photo(QStringLiteral("large.jpg"), 3000, 2000);
        QVERIFY(app.messages.boxes.empty());
        // The longer side becomes 512 and the other follows: 2000 * 512 / 3000 = 341.3, shown as
        // 341.
        QCOMPARE(app.shown_size(), QSize(512, 341));
        QCOMPARE(view_of(app).fft_size, 512u);
    }

    // The last size of the box works on the photo itself; a run there, in linear light too,
    // keeps it at its own size.
    void fullResolutionShowsAndBlursThePhotoAtItsOwnSize()
    {
        app_forms app;
        app.open_photo(QStringLiteral("large.jpg"), 900, 700);
        auto* sizes = control<QComboBox>(app.BokehSettings, "ComboBoxFFTSize");
        // Taken by position from the end, so sizes added before it do not matter; the text check
        // on the next line confirms the choice.
        sizes->setCurrentIndex(sizes->count() - 1);
        QCOMPARE(sizes->currentText(), QStringLiteral("Full resolution"));
        app.wait_idle();
        QVERIFY(app.messages.boxes.empty());
        // The view records full resolution as 0, not as the photo's longer side.
        QCOMPARE(view_of(app).fft_size, 0u);
        QCOMPARE(app.shown_size(), QSize(900, 700));
        control<QCheckBox>(app.BokehSettings, "CheckBoxLinearLight")->setChecked(true);
        control<QPushButton>(app.BokehSettings, "ButtonGenerateBokeh")->click();
        app.wait_idle();
        QVERIFY(app.messages.boxes.empty());
        QCOMPARE(app.shown_size(), QSize(900, 700));
    }

    void cancelledOpenChangesNothing()
    {
        app_forms app;
        // An empty path stands for a cancelled dialog. The count of 1 shows that the dialog was
        // really asked for.
        app.open(QString());
        QCOMPARE(app.open_dialogs, 1);
        QVERIFY(app.messages.boxes.empty());
        QVERIFY(!view_of(app).loaded);
        QVERIFY(picture_control(app.Marvane)->picture().empty());
    }

    // The row names are what a user reads, the values are the names of the controls that the test
    // looks up.
    void commandsWithoutAPictureAskForOne_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("Apply Bokeh to Image") << "ButtonGenerateBokeh";
        QTest::newRow("Revert") << "Revert1";
        QTest::newRow("Save As") << "SaveAs1";
    }

    void commandsWithoutAPictureAskForOne()
    {
        QFETCH(QString, command);
        app_forms app;
        // With a path ready, a save dialog that opened by mistake would lead to a file, so both
        // the dialog count and the missing file can reveal it.
        app.save_path = app.folder.filePath(QStringLiteral("saved.jpg"));
        const std::uint32_t fft_size = FFT_SIZE_;
        // Applying is a button on the settings panel, while the other two are actions of the main
        // window, hence the two ways in.
        if (command == QLatin1String("ButtonGenerateBokeh"))
            app.apply();
        else
            app.trigger(qPrintable(command));
        QCOMPARE(app.messages.boxes.size(), std::size_t{1});
        QCOMPARE(app.messages.boxes[0].kind, message_kind::plain);
        QCOMPARE(app.messages.boxes[0].title, QStringLiteral("Marvane"));
        QCOMPARE(app.messages.boxes[0].text, QStringLiteral("Must load image file first."));
        QCOMPARE(app.save_dialogs, 0);
        QVERIFY(!QFile::exists(app.save_path));
        QVERIFY(control<QProgressBar>(app.BokehSettings, "ProgressBar1")->isHidden());
        QCOMPARE(FFT_SIZE_, fft_size);
        QVERIFY(picture_control(app.Marvane)->picture().empty());
    }

    void failedOpeningKeepsThePicture_data()
    {
        add_failed_openings();
    }

    void failedOpeningKeepsThePicture()
    {
        QFETCH(QString, name);
        QFETCH(QString, fft_size);
        QFETCH(QString, message);
        app_forms app;
        app.open_photo(QStringLiteral("first.jpg"), 300, 200);
        const rgb8_image prepared = app.shown();
        app.apply();
        const rgb8_image applied = app.shown();
        // Without a visible difference between the two pictures, the comparisons further down
        // could not tell a kept result from a reverted one.
        QVERIFY(!same_pixels(applied, prepared));

        app.open(prepare_failed_opening(app, name, fft_size));
        verify_one_error(app, message);
        QVERIFY(same_pixels(app.shown(), applied));
        QCOMPARE(view_of(app).source_width, 300);
        QCOMPARE(FFT_SIZE_, 512u);
        // No save path is set, so nothing is written; the point is the proposed name, which must
        // still come from first.jpg and not from the file that failed.
        app.trigger("SaveAs1");
        QCOMPARE(app.proposed_save_path, app.folder.filePath(QStringLiteral("first_marvane.jpg")));

        // Revert prepares the picture opened before, once the size is one in use again.
        fft_size_box(app.BokehSettings)->setCurrentText(QStringLiteral("512"));
        app.trigger("Revert1");
        QVERIFY(same_pixels(app.shown(), prepared));
        // Still only the message of the failed opening: neither the save, nor the return to 512,
        // nor Revert added one.
        QCOMPARE(app.messages.boxes.size(), std::size_t{1});
    }

    void failedOpeningLeavesAnEmptyWindowEmpty_data()
    {
        add_failed_openings();
    }

    void failedOpeningLeavesAnEmptyWindowEmpty()
    {
        QFETCH(QString, name);
        QFETCH(QString, fft_size);
        QFETCH(QString, message);
        app_forms app;
        // The same refusals as in failedOpeningKeepsThePicture, but with nothing to fall back on,
        // so the view has to stay unloaded, without a path and with a size of 0 by 0.
        app.open(prepare_failed_opening(app, name, fft_size));
        verify_one_error(app, message);
        QVERIFY(!view_of(app).loaded);
        QVERIFY(view_of(app).opened_path.empty());
        QVERIFY(picture_control(app.Marvane)->picture().empty());
        QCOMPARE(app.shown_size(), QSize(0, 0));
    }

    void revertRestoresThePreparedPicture()
    {
        app_forms app;
        app.open_photo(QStringLiteral("photo.jpg"), 300, 200);
        const rgb8_image prepared = app.shown();
        app.apply();
        // Makes sure that applying changed the picture, otherwise Revert would pass by doing
        // nothing.
        QVERIFY(!same_pixels(app.shown(), prepared));
        app.trigger("Revert1");
        QVERIFY(same_pixels(app.shown(), prepared));
        QVERIFY(app.messages.boxes.empty());
    }

    // A new size drops an applied result as Revert does: it asks first, and a cancel keeps both.
    void newSizeAsksOverUnsavedWork()
    {
        app_forms app;
        app.open_photo(QStringLiteral("photo.jpg"), 300, 200);
        app.apply();
        const rgb8_image result = app.shown();
        // The answer is set before the size changes, because the question is put while the change
        // is being handled.
        app.messages.answer = unsaved_answer::cancel;
        fft_size_box(app.BokehSettings)->setCurrentText(QStringLiteral("1024"));
        app.wait_idle();
        QCOMPARE(app.messages.questions.size(), std::size_t{1});
        QVERIFY(app.messages.questions[0].endsWith(QStringLiteral("before changing the working size?")));
        QVERIFY(same_pixels(app.shown(), result));
        // The cancel has to put 512 back in the box. This also makes the next setCurrentText a
        // real change; had 1024 stayed there, setting it again would not alter the text.
        QCOMPARE(fft_size_box(app.BokehSettings)->currentText(), QStringLiteral("512"));
        app.messages.answer = unsaved_answer::discard;
        fft_size_box(app.BokehSettings)->setCurrentText(QStringLiteral("1024"));
        app.wait_idle();
        QCOMPARE(view_of(app).fft_size, 1024u);
    }

    // Undoing a new size shows the size in use again, also while the box keeps the keyboard.
    void sizeBoxFollowsUndo()
    {
        app_forms app;
        // A line edit reports focus only in an active window, so the test waits for activation
        // before it relies on hasFocus().
        QVERIFY(QTest::qWaitForWindowActive(&app.Marvane));
        app.open_photo(QStringLiteral("photo.jpg"), 300, 200);
        QComboBox* box = fft_size_box(app.BokehSettings);
        box->lineEdit()->setFocus();
        box->setCurrentText(QStringLiteral("1024"));
        app.wait_idle();
        QCOMPARE(view_of(app).fft_size, 1024u);
        QVERIFY(box->lineEdit()->hasFocus());
        app.trigger("Undo1");
        QCOMPARE(view_of(app).fft_size, 512u);
        QCOMPARE(box->currentText(), QStringLiteral("512"));
    }

    // Typed letter by letter, "Full resolution" ends as typed and prepares the photo at its size.
    void typingFullResolutionTakesIt()
    {
        app_forms app;
        QVERIFY(QTest::qWaitForWindowActive(&app.Marvane));
        app.open_photo(QStringLiteral("photo.jpg"), 300, 200);
        QComboBox* box = fft_size_box(app.BokehSettings);
        box->lineEdit()->setFocus();
        // With the old text selected, the first key replaces it instead of adding to 512.
        box->lineEdit()->selectAll();
        QTest::keyClicks(box->lineEdit(), QStringLiteral("Full resolution"));
        app.wait_idle();
        QCOMPARE(box->currentText(), QStringLiteral("Full resolution"));
        QTest::keyClick(box->lineEdit(), Qt::Key_Return);
        app.wait_idle();
        QCOMPARE(view_of(app).fft_size, 0u);
        QCOMPARE(box->currentText(), QStringLiteral("Full resolution"));
        // None of the unfinished texts on the way, from F onwards, may raise a message.
        QVERIFY(app.messages.boxes.empty());
    }

    // While an undo goes on, Apply is off and the bar shows that something goes on.
    void undoDisablesApplyAndShowsItIsBusy()
    {
        app_forms app;
        app.open_photo(QStringLiteral("photo.jpg"), 300, 200);
        app.apply();
        auto* apply = control<QPushButton>(app.BokehSettings, "ButtonGenerateBokeh");
        auto* bar = control<QProgressBar>(app.BokehSettings, "ProgressBar1");
        // Triggered on the action itself and followed by checks without a wait, since they must
        // see the undo while it is still going on.
        control<QAction>(app.Marvane, "Undo1")->trigger();
        QVERIFY(!apply->isEnabled());
        QVERIFY(bar->isVisible());
        // A range from 0 to 0 makes QProgressBar show a busy indicator instead of a percentage;
        // afterwards the maximum must be back at 100.
        QCOMPARE(bar->maximum(), 0);
        app.wait_idle();
        QVERIFY(apply->isEnabled());
        QVERIFY(!bar->isVisible());
        QCOMPARE(bar->maximum(), 100);
    }

    // The two bad texts are treated differently. 300 is a number, so neither the change nor Revert
    // says anything, while abc raises a message at both. The applied picture survives either way.
    void revertRefusesAnFftTextThatIsNoSize()
    {
        app_forms app;
        app.open_photo(QStringLiteral("photo.jpg"), 300, 200);
        app.apply();
        const rgb8_image applied = app.shown();

        fft_size_box(app.BokehSettings)->setCurrentText(QStringLiteral("300"));
        app.trigger("Revert1");
        QVERIFY(app.messages.boxes.empty());
        fft_size_box(app.BokehSettings)->setCurrentText(QStringLiteral("abc"));
        app.trigger("Revert1");
        QCOMPARE(app.messages.boxes.size(), std::size_t{2});  // the change and Revert
        QCOMPARE(app.messages.boxes[1].text, INTEGER_MESSAGE.arg("abc"));
        QVERIFY(same_pixels(app.shown(), applied));
    }

    void typingAnFftSizeRebuildsOnceAtTheFullNumber()
    {
        app_forms app;
        app.open_photo(QStringLiteral("photo.jpg"), 300, 200);
        const rgb8_image prepared = app.shown();
        app.apply();
        const rgb8_image applied = app.shown();
        QVERIFY(QTest::qWaitForWindowActive(&app.Marvane));
        QLineEdit* typed = fft_size_box(app.BokehSettings)->lineEdit();
        typed->setFocus();
        // Declared after app, so it is destroyed first and puts the presenter back while the
        // message log still exists.
        const focus_taking_boxes boxes;

        // An empty text is no integer and raises the one message of this test. Its box takes the
        // focus and returns it, which must not disturb the typing that follows.
        typed->clear();
        QCOMPARE(app.messages.boxes.size(), std::size_t{1});
        QCOMPARE(app.messages.boxes[0].text, INTEGER_MESSAGE.arg(""));
        // What is typed stays as typed until the last key makes an accepted size.
        for (const QString& so_far : {QStringLiteral("1"), QStringLiteral("10"), QStringLiteral("102")}) {
            // Sends only the newest character: for 102 that is the 2, as 1 and 0 are already in
            // the box. These numbers are integers but no sizes, so they raise no message and
            // rebuild nothing.
            QTest::keyClick(typed, so_far.back().toLatin1());
            QCOMPARE(typed->text(), so_far);
            QCOMPARE(view_of(app).fft_size, 512u);
            QVERIFY(same_pixels(app.shown(), applied));
        }
        QCOMPARE(app.messages.boxes.size(), std::size_t{1});

        QTest::keyClick(typed, Qt::Key_4);
        app.wait_idle();
        QCOMPARE(typed->text(), QStringLiteral("1024"));
        QCOMPARE(app.messages.boxes.size(), std::size_t{1});
        QCOMPARE(view_of(app).fft_size, 1024u);
        // The new size drops the applied result. The picture equals the one prepared at 512
        // because 300 by 200 fits within both sizes unscaled.
        QVERIFY(same_pixels(app.shown(), prepared));
    }

    void fftSizeBoxShowsTheSizeInUseAfterEditing_data()
    {
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("with_enter");
        // Two states, three texts and two ways to finish give 12 rows, each named after its
        // combination, for example: no picture, "abc", Enter.
        for (const bool loaded : {false, true})
            for (const char* text : {"300", "abc", ""})
                for (const bool with_enter : {true, false})
                    QTest::addRow("%s, \"%s\", %s", loaded ? "picture" : "no picture", text,
                                  with_enter ? "Enter" : "focus leaves")
                        << loaded << QString::fromLatin1(text) << with_enter;
    }

    void fftSizeBoxShowsTheSizeInUseAfterEditing()
    {
        QFETCH(bool, loaded);
        QFETCH(QString, text);
        QFETCH(bool, with_enter);
        app_forms app;
        QVERIFY(QTest::qWaitForWindowActive(&app.Marvane));
        QComboBox* box = fft_size_box(app.BokehSettings);
        // Leaves the starting size of 512, so the final check shows that the box returns to the
        // size in use and not to its first value.
        box->setCurrentText(QStringLiteral("1024"));
        if (loaded) app.open_photo(QStringLiteral("photo.jpg"), 300, 200);
        const rgb8_image before = app.shown();

        box->lineEdit()->setFocus();
        QVERIFY(box->lineEdit()->hasFocus());
        box->setCurrentText(text);
        // While the box has the focus a bad text stays as it is; only Enter or leaving the box
        // corrects it.
        QCOMPARE(box->currentText(), text);
        if (with_enter)
            QTest::keyClick(box->lineEdit(), Qt::Key_Return);
        else
            control<QLineEdit>(app.BokehSettings, "EditBokehRadius")->setFocus();
        app.wait_idle();
        QCOMPARE(box->currentText(), QStringLiteral("1024"));
        // Asked of the document and not of its view, because half of the rows have no picture
        // open.
        QCOMPARE(app.Marvane.document().fft_size(), 1024u);
        QVERIFY(same_pixels(app.shown(), before));
    }

    void pickedFftSizeTakesEffectAtOnceOrAtTheNextOpen()
    {
        app_forms app;
        // Index 0 is 256. Without a picture the choice only waits: the 1024 by 100 photo opened
        // next is reduced by four to 256 by 25.
        fft_size_box(app.BokehSettings)->setCurrentIndex(0);
        app.wait_idle();
        QVERIFY(app.messages.boxes.empty());
        QVERIFY(picture_control(app.Marvane)->picture().empty());
        app.open_photo(QStringLiteral("wide.jpg"), 1024, 100);
        QCOMPARE(view_of(app).fft_size, 256u);
        QCOMPARE(app.shown_size(), QSize(256, 25));

        // Index 2 is 1024. The photo is prepared again from its source, so it regains its full
        // width instead of being enlarged from 256.
        fft_size_box(app.BokehSettings)->setCurrentIndex(2);
        app.wait_idle();
        QCOMPARE(view_of(app).fft_size, 1024u);
        QCOMPARE(app.shown_size(), QSize(1024, 100));
        QVERIFY(app.messages.boxes.empty());
    }

    void saveWritesTheDisplayedPicture()
    {
        app_forms app;
        app.open_photo(QStringLiteral("photo.JPEG"), 3000, 2000);
        app.apply();
        // The bytes are decoded as JPEG below although this name ends in .bmp, which is not among
        // the formats the save dialog lists.
        app.save_path = app.folder.filePath(QStringLiteral("saved.bmp"));
        app.trigger("SaveAs1");
        QVERIFY(app.messages.boxes.empty());
        // The proposed name keeps the extension as the opened file spells it, capitals included.
        QCOMPARE(app.proposed_save_path, app.folder.filePath(QStringLiteral("photo_marvane.JPEG")));

        // A photo without a colour profile is shown in its own colours.
        const rgb8_image display = app.shown();
        QCOMPARE(display.width, 512);
        QCOMPARE(display.height, 341);
        // The JPEG data of the displayed picture, with the block that says who wrote it.
        const std::vector<std::uint8_t> encoded = jpeg_encode(display, 90);
        const QByteArray saved = file_bytes(app.save_path);
        const std::vector<std::uint8_t> saved_bytes(saved.begin(), saved.end());
        // Compares decoded pixels and not bytes, since the added block makes the files differ even
        // when their pictures agree.
        QVERIFY(jpeg_decode(saved_bytes.data(), saved_bytes.size()).pixels == jpeg_decode(encoded.data(), encoded.size()).pixels);
    }

    void dialogsListTheFormatsMarvaneReadsAndWrites()
    {
        app_forms app;
        // The dialog is cancelled, but its filter has been recorded by then.
        app.open(QString());
        // The first entry joins all readable formats, and each pattern is there in small and
        // capital letters for systems that tell them apart. The save dialog further down has
        // neither.
        QCOMPARE(qt_name_filters(app.open_dialog_filter),
                 QStringList({"Pictures (*.jpg;*.jpeg;*.png;*.tif;*.tiff;*.heic;*.heif;*.avif;*.ppm) (*.jpg *.jpeg *.jpe "
                              "*.png *.tif *.tiff *.heic *.heif *.avif *.ppm *.JPG *.JPEG *.PNG *.TIF *.TIFF *.HEIC *.HEIF "
                              "*.AVIF *.PPM)",
                              "JPEG (*.jpg;*.jpeg) (*.jpg *.jpeg *.jpe *.JPG *.JPEG)", "PNG (*.png) (*.png *.PNG)",
                              "TIFF (*.tif;*.tiff) (*.tif *.tiff *.TIF *.TIFF)",
                              "HEIC/HEIF (*.heic;*.heif) (*.heic *.heif *.HEIC *.HEIF)", "AVIF (*.avif) (*.avif *.AVIF)",
                              "PPM (*.ppm) (*.ppm *.PPM)"}));
        // Save As opens its dialog only when a picture is loaded.
        app.open_photo(QStringLiteral("photo.jpg"), 30, 20);
        app.trigger("SaveAs1");
        QCOMPARE(qt_name_filters(app.save_dialog_filter),
                 QStringList({"JPEG (*.jpg;*.jpeg) (*.jpg *.jpeg)", "PNG (*.png) (*.png)",
                              "TIFF (*.tif;*.tiff) (*.tif *.tiff)", "HEIC (*.heic;*.heif) (*.heic *.heif)",
                              "AVIF (*.avif) (*.avif)", "PPM (*.ppm) (*.ppm)"}));
    }

    // Save As keeps the photo's profile, or with "Save Converted to sRGB" checked converts the
    // pixels to sRGB and embeds its profile, as --output-profile srgb does: then the file holds
    // about what the window shows, which is the picture converted for the screen.
    void saveKeepsTheProfileOrConvertsToSrgb_data()
    {
        QTest::addColumn<bool>("convert");
        QTest::newRow("kept") << false;
        QTest::newRow("converted") << true;
    }
    void saveKeepsTheProfileOrConvertsToSrgb()
    {
        QFETCH(bool, convert);
        app_forms app;
        const QString photo_path = app.folder.filePath(QStringLiteral("adobe.png"));
        const std::vector<std::uint8_t> profile = adobe_rgb_like_profile();
        // PNG loses nothing, so any difference in the saved samples comes from colour conversion
        // and not from compression.
        put_file(QFile::encodeName(photo_path).toStdString(), encode_photo(picture_format::png, gradient_pixels(64, 48), profile, {}));
        app.open(photo_path);
        control<QAction>(app.Marvane, "ConvertToSrgb1")->setChecked(convert);
        app.save_path = app.folder.filePath(QStringLiteral("saved.png"));
        app.trigger("SaveAs1");
        QVERIFY(app.messages.boxes.empty());
        const photo saved = read_photo(QFile::encodeName(app.save_path).toStdString());
        QVERIFY(saved.icc_profile == (convert ? srgb_profile() : profile));
        const rgb8_image shown = app.shown();
        // Equal sizes have to be established first, because the loop below uses one index for both
        // pixel arrays.
        QCOMPARE(saved.pixels.width, shown.width);
        QCOMPARE(saved.pixels.height, shown.height);
        double difference = 0;
        for (std::size_t i = 0; i < shown.pixels.size(); ++i) difference += std::abs(int(shown.pixels[i]) - saved.pixels.samples8[i]);
        // The mean difference per sample. A 64 by 48 picture has 9216 samples, so a sum of 4608
        // gives 0.5 and passes as converted. Kept samples must be more than 3 away on average, as
        // the screen shows them converted.
        difference /= double(shown.pixels.size());
        QVERIFY2(convert ? difference < 1.0 : difference > 3.0, qPrintable(QString::number(difference)));
    }

    void saveAsPpmWritesAPpm()
    {
        app_forms app;
        app.open_photo(QStringLiteral("photo.jpg"), 300, 200);
        app.apply();
        app.save_path = app.folder.filePath(QStringLiteral("result.ppm"));
        app.trigger("SaveAs1");
        QVERIFY(app.messages.boxes.empty());
        // PPM stores the samples uncompressed, so the file must match the screen exactly.
        QVERIFY(same_pixels(ppm_file_read(QFile::encodeName(app.save_path).toStdString()), app.shown()));
    }

    // The export writes the photo's own size, says so in its dialog and leaves the picture.
    void exportWritesThePhotoAtItsOwnSize()
    {
        app_forms app;
        app.open_photo(QStringLiteral("photo.jpg"), 900, 600);
        const rgb8_image before = app.shown();
        app.save_path = app.folder.filePath(QStringLiteral("full.ppm"));
        // The window shows this photo reduced to a width of 512, so a file of 900 by 600 proves
        // that the export worked from the photo and not from the picture shown.
        app.trigger("ExportFullResolution1");
        app.wait_idle();
        QVERIFY(app.messages.boxes.empty());
        QCOMPARE(app.save_dialog_caption, QStringLiteral("Export Full Resolution: 900 \u00D7 600 pixels"));
        const rgb8_image written = ppm_file_read(QFile::encodeName(app.save_path).toStdString());
        QCOMPARE(written.width, 900);
        QCOMPARE(written.height, 600);
        QVERIFY(same_pixels(app.shown(), before));
        QVERIFY(app.Marvane.statusBar()->currentMessage().startsWith(QStringLiteral("Exported 900 \u00D7 600 pixels")));
        QVERIFY(!control<QProgressBar>(app.BokehSettings, "ProgressBar1")->isVisible());
    }

    void cancelledSaveWritesNothing()
    {
        app_forms app;
        app.open_photo(QStringLiteral("photo.jpg"), 300, 200);
        // With no save_path set the dialog counts as cancelled, and the folder may then hold
        // nothing but the opened photo.
        app.trigger("SaveAs1");
        QCOMPARE(app.save_dialogs, 1);
        QCOMPARE(QDir(app.folder.path()).entryList(QDir::Files), QStringList{QStringLiteral("photo.jpg")});
        QVERIFY(app.messages.boxes.empty());
    }

    void saveReportsAFileThatCannotBeCreated()
    {
        app_forms app;
        app.open_photo(QStringLiteral("photo.jpg"), 300, 200);
        app.save_path = app.folder.filePath(QStringLiteral("no-such-folder/saved.jpg"));
        app.trigger("SaveAs1");
        QCOMPARE(app.messages.boxes.size(), std::size_t{1});
        // Compares only the fixed start, as the path that follows depends on the temporary folder.
        QVERIFY2(app.messages.boxes[0].text.startsWith(QStringLiteral("Cannot create file \"")),
                 qPrintable(app.messages.boxes[0].text));
    }
};

// Supplies main() with a QApplication, which the widgets need before any of them is created.
QTEST_MAIN(PictureTest)
#include "test_ui_picture.moc"
