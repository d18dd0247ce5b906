/*
 * Checks the parts beneath the forms one at a time: the pixel layout of bitmap32, how
 * image_control sizes itself, the translation of file filters for Qt, and what guarded does with
 * exceptions. Each test builds just the objects it needs, without the main window. The bitmap
 * tests matter to the rest, because painting and conversion to rgb8_image both depend on the same
 * byte order.
 */
#include "bitmap32.h"
#include "file_dialogs.h"
#include "guarded.h"
#include "image_control.h"
#include "forms_fixture.h"

#include <QComboBox>
#include <QFileDialog>
#include <QtTest>

#include <new>
#include <stdexcept>

class PlatformTest : public QObject {
    Q_OBJECT

private slots:
    void bitmapKeepsRedGreenBlueFromHighToLowByte()
    {
        bitmap32 bitmap(2, 2);
        bitmap.set_pixel(0, 0, 0x0000FF);  // red in the low byte of a colour
        bitmap.set_pixel(1, 0, 0x00FF00);
        bitmap.set_pixel(0, 1, 0xFF0000);
        // Colours go in as 0xBBGGRR and lie in the scan line as 0xRRGGBB, so this one has red
        // 0x99, green 0x66 and blue 0x33, as the last check reads back.
        bitmap.set_pixel(1, 1, 0x336699);
        // The mask drops the top byte, which is no part of the colour.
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
        const rgb8_image picture = test_picture(7, 5);
        bitmap32 bitmap = bitmap_from_rgb8(picture);
        for (int y = 0; y < bitmap.height(); ++y) {
            // Fills each top byte with a varying value, at most 6 * 37 + 4 = 226, so a conversion
            // that let it leak into a colour would fail.
            std::uint32_t* line = bitmap.scan_line(y);
            for (int x = 0; x < bitmap.width(); ++x)
                line[x] = (line[x] & 0xFFFFFFu) | static_cast<std::uint32_t>(x * 37 + y) << 24;
        }
        QVERIFY(bitmap_to_rgb8(bitmap) == picture);
    }

    void imageControlSizesItselfToItsPicture()
    {
        image_control autosized(nullptr, true);
        autosized.set_picture(bitmap32(30, 20));
        QCOMPARE(autosized.size(), QSize(30, 20));
        // A picture without rows still sets the size, so the control does not keep the height of
        // the one before.
        autosized.set_picture(bitmap32(30, 0));
        QCOMPARE(autosized.size(), QSize(30, 0));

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
        // Asking an empty control for its canvas provides a bitmap of the control's own size.
        bitmap32& canvas = control.canvas();
        QCOMPARE(canvas.width(), 13);
        QCOMPARE(canvas.height(), 9);
    }

    void fileDialogShowsEachFilterEntryUnderItsOwnName()
    {
        const QStringList filters = qt_name_filters(
            QStringLiteral("All (*.jpg;*.bmp)|*.jpg;*.bmp|JPEG Image File (*.jpg,*.jpeg)|*.jpg;*.jpeg"));
        QCOMPARE(filters, QStringList({"All (*.jpg;*.bmp) (*.jpg *.bmp)",
                                       "JPEG Image File (*.jpg,*.jpeg) (*.jpg *.jpeg)"}));

        QFileDialog dialog;
        // A native dialog has no fileTypeCombo to find. Hiding the details removes the last
        // bracket of each filter, so the one that belongs to the name stays.
        dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::HideNameFilterDetails);
        dialog.setNameFilters(filters);
        const auto* types = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        QVERIFY(types);
        QCOMPARE(types->itemText(0), QStringLiteral("All (*.jpg;*.bmp)"));
        QCOMPARE(types->itemText(1), QStringLiteral("JPEG Image File (*.jpg,*.jpeg)"));
    }

    void guardedShowsWhateverEndsAHandler_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("shown");
        QTest::newRow("standard exception") << 0 << "'x' is not a valid floating point value";
        QTest::newRow("memory") << 1 << "Not enough memory to complete the operation.";
        QTest::newRow("unknown type") << 2 << "";
    }

    void guardedShowsWhateverEndsAHandler()
    {
        QFETCH(int, kind);
        QFETCH(QString, shown);
        message_log log;
        bool went_on = false;
        guarded(nullptr, [&] {
            if (kind == 0) throw std::runtime_error("'x' is not a valid floating point value");
            if (kind == 1) throw std::bad_alloc();
            // Throws an int, which carries no text, hence the empty message.
            throw kind;
        });
        // A second call that throws nothing must run to its end and add no box, so the log still
        // holds one.
        guarded(nullptr, [&] { went_on = true; });
        QVERIFY(went_on);
        QCOMPARE(log.boxes.size(), std::size_t{1});
        QCOMPARE(log.boxes[0].kind, message_kind::error);
        QCOMPARE(log.boxes[0].title, QStringLiteral("Marvane"));
        QCOMPARE(log.boxes[0].text, shown);
    }
};

QTEST_MAIN(PlatformTest)
#include "test_ui_platform.moc"
