/*
 * Tests the Qt side of the program: the 32-bit bitmap, the image control, the file dialog helpers
 * and the handler guard. Qt Test calls each private slot as a test of its own; a slot whose name
 * ends in _data fills the table of rows for the slot it is named after, which then runs once per
 * row. The picture tests share one generator of known samples, and the guard test swaps the global
 * message presenter for a recording one.
 */
#include "bitmap32.h"
#include "errors.h"
#include "file_dialogs.h"
#include "guarded.h"
#include "image_control.h"
#include "messages.h"

#include <QComboBox>
#include <QFileDialog>
#include <QtTest>

#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <vector>

namespace {

// A picture whose every sample differs from its neighbours.
rgb8_image numbered_picture(int width, int height)
{
    rgb8_image picture{width, height, std::vector<std::uint8_t>(3 * static_cast<std::size_t>(width * height))};
    // The values step by 7 modulo 256: 3, 10, 17 and so on, with sample 37 wrapping from 262 to 6.
    // As 7 is odd, a value only repeats after 256 samples, so shifted or swapped samples show.
    for (std::size_t i = 0; i < picture.pixels.size(); ++i) picture.pixels[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return picture;
}

} // namespace

class PlatformTest : public QObject {
    Q_OBJECT

private slots:
    void bitmapKeepsRedGreenBlueFromHighToLowByte()
    {
        bitmap32 bitmap(2, 2);
        bitmap.set_pixel(0, 0, 0x0000FF);  // red in the low byte of a colour
        bitmap.set_pixel(1, 0, 0x00FF00);
        bitmap.set_pixel(0, 1, 0xFF0000);
        // Three different bytes, red 0x99, green 0x66 and blue 0x33, so any mix-up of the channels
        // is visible.
        bitmap.set_pixel(1, 1, 0x336699);
        // The top byte is masked out because it carries no colour, and its content is not part of
        // what is promised here.
        QCOMPARE(bitmap.scan_line(0)[0] & 0xFFFFFFu, 0xFF0000u);
        QCOMPARE(bitmap.scan_line(0)[1] & 0xFFFFFFu, 0x00FF00u);
        QCOMPARE(bitmap.scan_line(1)[0] & 0xFFFFFFu, 0x0000FFu);
        // What is painted agrees with the layout, scan line 0 on top.
        QCOMPARE(bitmap.image().pixelColor(0, 0), QColor(255, 0, 0));
        QCOMPARE(bitmap.image().pixelColor(0, 1), QColor(0, 0, 255));
        QCOMPARE(bitmap.image().pixelColor(1, 1), QColor(0x99, 0x66, 0x33));
    }

    void bitmapRoundTripIgnoresTheTopByte()
    {
        const rgb8_image picture = numbered_picture(7, 5);
        bitmap32 bitmap = bitmap_from_rgb8(picture);
        for (int y = 0; y < bitmap.height(); ++y) {
            std::uint32_t* line = bitmap.scan_line(y);
            // Puts a different value in the top byte of each pixel and leaves the colour alone.
            // The largest is 6 * 37 + 4 = 226, so nothing is lost in the shift by 24.
            for (int x = 0; x < bitmap.width(); ++x)
                line[x] = (line[x] & 0xFFFFFFu) | static_cast<std::uint32_t>(x * 37 + y) << 24;
        }
        const rgb8_image back = bitmap_to_rgb8(bitmap);
        QCOMPARE(back.width, picture.width);
        QCOMPARE(back.height, picture.height);
        QVERIFY(back.pixels == picture.pixels);
    }

    void imageControlSizesItselfToItsPicture()
    {
        image_control autosized(nullptr, true);
        autosized.set_picture(bitmap32(30, 20));
        QCOMPARE(autosized.size(), QSize(30, 20));
        // A picture without rows still sets the size: the width of 30 is kept and the height
        // becomes 0.
        autosized.set_picture(bitmap32(30, 0));
        QCOMPARE(autosized.size(), QSize(30, 0));

        // Without autosizing, the control keeps the 13 x 9 it was given although the picture is
        // larger.
        image_control fixed(nullptr, false);
        fixed.resize(13, 9);
        fixed.set_picture(bitmap32(30, 20));
        QCOMPARE(fixed.size(), QSize(13, 9));
    }

    void emptyImageControlGivesACanvasOfItsSize()
    {
        image_control control(nullptr, false);
        control.resize(13, 9);
        QVERIFY(control.picture().empty());
        // Asking for the canvas while there is no picture creates a bitmap with the control's
        // current size.
        bitmap32& canvas = control.canvas();
        QCOMPARE(canvas.width(), 13);
        QCOMPARE(canvas.height(), 9);
    }

    void fileDialogShowsEachFilterEntryUnderItsOwnName()
    {
        // The input alternates label and pattern list, separated by bars. Each pair becomes one Qt
        // filter: the label, then the patterns in new parentheses with spaces in place of
        // semicolons.
        const QStringList filters = qt_name_filters(
            QStringLiteral("All (*.jpg;*.bmp)|*.jpg;*.bmp|JPEG Image File (*.jpg,*.jpeg)|*.jpg;*.jpeg"));
        QCOMPARE(filters, QStringList({"All (*.jpg;*.bmp) (*.jpg *.bmp)",
                                       "JPEG Image File (*.jpg,*.jpeg) (*.jpg *.jpeg)"}));

        QFileDialog dialog;
        // Hiding the details removes the last parentheses, which is why the patterns are appended
        // even where the label already shows some. The non-native dialog is needed because only
        // that one has a combo box to look into.
        dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::HideNameFilterDetails);
        dialog.setNameFilters(filters);
        // This is the object name Qt gives the box inside its own dialog; the check below stops
        // the test before a null pointer is used.
        const auto* types = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        QVERIFY(types);
        QCOMPARE(types->itemText(0), QStringLiteral("All (*.jpg;*.bmp)"));
        QCOMPARE(types->itemText(1), QStringLiteral("JPEG Image File (*.jpg,*.jpeg)"));
    }

    void saveDialogAddsTheChosenTypesExtension_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("saved");
        // The extension comes from the first pattern of the chosen filter and is added only if the
        // file name has none. A dot in a folder name does not count as one, a final dot is not
        // doubled, and without a pattern the path stays as it is.
        QTest::newRow("no extension") << "/a/photo" << "PNG (*.png)" << "/a/photo.png";
        QTest::newRow("first pattern") << "/a/photo" << "TIFF (*.tif *.tiff)" << "/a/photo.tif";
        QTest::newRow("a dot in a folder") << "/a.b/photo" << "JPEG (*.jpg *.jpeg)" << "/a.b/photo.jpg";
        QTest::newRow("a final dot") << "/a/photo." << "PPM (*.ppm)" << "/a/photo.ppm";
        QTest::newRow("an extension of its own") << "/a/photo.jpeg" << "PNG (*.png)" << "/a/photo.jpeg";
        QTest::newRow("no pattern") << "/a/photo" << "" << "/a/photo";
    }

    void saveDialogAddsTheChosenTypesExtension()
    {
        QFETCH(QString, path);
        QFETCH(QString, chosen);
        QFETCH(QString, saved);
        QCOMPARE(with_chosen_extension(path, chosen), saved);
    }

    void guardedShowsWhateverEndsAHandler_data()
    {
        // The number picks what the handler throws; the flag tells whether a plain box is expected
        // instead of an error box.
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("plain");
        QTest::addColumn<QString>("shown");
        QTest::newRow("user error") << 0 << false << "'x' is not a valid floating point value";
        QTest::newRow("standard exception") << 1 << false << "The disk is full.";
        QTest::newRow("no picture") << 2 << true << "Must load image file first.";
        QTest::newRow("memory") << 3 << false << "Not enough memory for this operation.";
        QTest::newRow("unknown type") << 4 << false << "";
    }

    void guardedShowsWhateverEndsAHandler()
    {
        QFETCH(int, kind);
        QFETCH(bool, plain);
        QFETCH(QString, shown);
        std::vector<message_box> boxes;
        // The recording presenter refers to the local list, so the previous one is put back before
        // the checks, which return from the function when they fail.
        const message_presenter previous =
            set_message_presenter([&boxes](QWidget*, const message_box& box) { boxes.push_back(box); });
        bool went_on = false;
        guarded(nullptr, [&] {
            if (kind == 0) throw conversion_error("'x' is not a valid floating point value");
            if (kind == 1) throw std::runtime_error("The disk is full.");
            if (kind == 2) throw no_picture_error();
            if (kind == 3) throw std::bad_alloc();
            // Kind 4 arrives here and throws a bare int, which no handler for std::exception can
            // catch.
            throw kind;
        });
        // A handler that ends normally must run after a failed one and add no box, so the count
        // below stays at one.
        guarded(nullptr, [&] { went_on = true; });
        set_message_presenter(previous);
        QVERIFY(went_on);
        QCOMPARE(boxes.size(), std::size_t{1});
        QCOMPARE(boxes[0].kind, plain ? message_kind::plain : message_kind::error);
        QCOMPARE(boxes[0].title, QStringLiteral("Marvane"));
        QCOMPARE(boxes[0].text, shown);
    }
};

// The generated moc code is included below because the Q_OBJECT class is defined in this source
// file and not in a header.
QTEST_MAIN(PlatformTest)
#include "test_platform.moc"
