#include "image_control.h"
#include "jpeg.h"
#include "forms_fixture.h"

#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QRegularExpression>
#include <QtTest>

namespace {

rgb8_image decoded(const QString& path)
{
    return jpeg_read(QFile::encodeName(path).toStdString());
}

QByteArray file_bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces the FFT-size text key by key, as typed over an emptied combo.
void type_fft_size(TBokehSettings& panel, const QString& keys)
{
    panel.ComboBoxFFTSize->lineEdit()->clear();
    QTest::keyClicks(panel.ComboBoxFFTSize->lineEdit(), keys);
}

const QString INTEGER_MESSAGE = QStringLiteral("''%1'' is not a valid integer value");

} // namespace

class PictureTest : public QObject {
    Q_OBJECT

private slots:
    void smallPictureIsShownWhole()
    {
        app_forms app;
        const QString path = write_jpeg(app.folder, QStringLiteral("small.jpg"), test_picture(300, 200));
        app.open(path);
        QVERIFY(app.messages.boxes.empty());
        QVERIFY(app.Marvane.state.image_loaded);
        QCOMPARE(app.Marvane.state.work_image.width, 512);
        QCOMPARE(app.Marvane.state.work_image.height, 512);
        QCOMPARE(app.Marvane.Image1->size(), QSize(300, 200));
        QCOMPARE(app.Marvane.Image1->pos(), QPoint(0, 0));
        QVERIFY(shown(app.Marvane) == decoded(path));
    }

    void largePictureIsShownReduced()
    {
        app_forms app;
        app.open(write_jpeg(app.folder, QStringLiteral("large.jpg"), test_picture(3000, 2000)));
        QVERIFY(app.messages.boxes.empty());
        QCOMPARE(app.Marvane.Image1->size(), QSize(512, 341));
        QCOMPARE(app.Marvane.state.work_image.width, 512);
    }

    void cancelledOpenChangesNothing()
    {
        app_forms app;
        app.open(QString());
        QVERIFY(app.messages.boxes.empty());
        QVERIFY(!app.Marvane.state.image_loaded);
        QVERIFY(app.Marvane.Image1->picture().empty());
    }

    void refusedFileLeavesThePreviousPicture_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        QTest::newRow("PNG") << "picture.png" << "^JPEG error #\\d+$";
        QTest::newRow("empty file") << "empty.jpg" << "^JPEG error #\\d+$";
        QTest::newRow("missing file") << "missing.jpg" << "^Cannot open file \".*missing\\.jpg\"\\. .+";
    }

    void refusedFileLeavesThePreviousPicture()
    {
        QFETCH(QString, name);
        QFETCH(QString, message);
        app_forms app;
        app.open(write_jpeg(app.folder, QStringLiteral("first.jpg"), test_picture(300, 200)));
        const rgb8_image before = shown(app.Marvane);
        QImage(64, 48, QImage::Format_RGB32).save(app.folder.filePath(QStringLiteral("picture.png")));
        QFile(app.folder.filePath(QStringLiteral("empty.jpg"))).open(QIODevice::WriteOnly);

        app.open(app.folder.filePath(name));
        QCOMPARE(app.messages.boxes.size(), std::size_t{1});
        QCOMPARE(app.messages.boxes[0].title, QStringLiteral("Marvane"));
        QVERIFY2(QRegularExpression(message).match(app.messages.boxes[0].text).hasMatch(),
                 qPrintable(app.messages.boxes[0].text));
        QVERIFY(shown(app.Marvane) == before);
        QCOMPARE(app.Marvane.state.source_image.width, 300);

        app.Marvane.Revert1->trigger();
        QCOMPARE(app.messages.boxes.size(), std::size_t{1});
        QVERIFY(shown(app.Marvane) == before);
    }

    void revertRestoresThePreparedPicture()
    {
        app_forms app;
        app.Marvane.Revert1->trigger();
        QCOMPARE(app.messages.boxes.size(), std::size_t{1});
        QCOMPARE(app.messages.boxes[0].kind, message_kind::plain);
        QCOMPARE(app.messages.boxes[0].title, QStringLiteral("Marvane"));
        QCOMPARE(app.messages.boxes[0].text, QStringLiteral("Must load image file first."));

        app.open(write_jpeg(app.folder, QStringLiteral("photo.jpg"), test_picture(300, 200)));
        const rgb8_image prepared = shown(app.Marvane);
        app.BokehSettings.ButtonGenerateBokehClick();
        QVERIFY(!(shown(app.Marvane) == prepared));
        app.Marvane.Revert1->trigger();
        QVERIFY(shown(app.Marvane) == prepared);
        QCOMPARE(app.messages.boxes.size(), std::size_t{1});
    }

    void revertRefusesAnFftTextThatIsNoSize()
    {
        app_forms app;
        app.open(write_jpeg(app.folder, QStringLiteral("photo.jpg"), test_picture(300, 200)));
        app.BokehSettings.ButtonGenerateBokehClick();
        const rgb8_image applied = shown(app.Marvane);

        app.BokehSettings.ComboBoxFFTSize->setCurrentText(QStringLiteral("300"));
        app.Marvane.Revert1->trigger();
        QVERIFY(app.messages.boxes.empty());
        app.BokehSettings.ComboBoxFFTSize->setCurrentText(QStringLiteral("abc"));
        app.Marvane.Revert1->trigger();
        QCOMPARE(app.messages.boxes.size(), std::size_t{2});  // the change and Revert
        QCOMPARE(app.messages.boxes[1].text, INTEGER_MESSAGE.arg("abc"));
        QVERIFY(shown(app.Marvane) == applied);
    }

    void typingAnFftSizeRebuildsOnceAtTheFullNumber()
    {
        app_forms app;
        app.open(write_jpeg(app.folder, QStringLiteral("photo.jpg"), test_picture(300, 200)));
        const rgb8_image prepared = shown(app.Marvane);
        app.BokehSettings.ButtonGenerateBokehClick();
        const rgb8_image applied = shown(app.Marvane);

        type_fft_size(app.BokehSettings, QStringLiteral("102"));
        QCOMPARE(app.messages.boxes.size(), std::size_t{1});
        QCOMPARE(app.messages.boxes[0].text, INTEGER_MESSAGE.arg(""));
        QCOMPARE(app.Marvane.state.work_image.width, 512);
        QVERIFY(shown(app.Marvane) == applied);

        QTest::keyClick(app.BokehSettings.ComboBoxFFTSize->lineEdit(), Qt::Key_4);
        QCOMPARE(app.messages.boxes.size(), std::size_t{1});
        QCOMPARE(app.Marvane.state.work_image.width, 1024);
        QVERIFY(shown(app.Marvane) == prepared);
    }

    void pickedFftSizeTakesEffectAtOnceOrAtTheNextOpen()
    {
        app_forms app;
        app.BokehSettings.ComboBoxFFTSize->setCurrentIndex(0);
        QVERIFY(app.messages.boxes.empty());
        QVERIFY(app.Marvane.Image1->picture().empty());
        app.open(write_jpeg(app.folder, QStringLiteral("wide.jpg"), test_picture(1024, 100)));
        QCOMPARE(app.Marvane.state.work_image.width, 256);
        QCOMPARE(app.Marvane.Image1->size(), QSize(256, 25));

        app.BokehSettings.ComboBoxFFTSize->setCurrentIndex(2);
        QCOMPARE(app.Marvane.state.work_image.width, 1024);
        QCOMPARE(app.Marvane.Image1->size(), QSize(1024, 100));
        QVERIFY(app.messages.boxes.empty());
    }

    void openWithAnFftTextThatIsNoSizeShowsTheFullPicture()
    {
        app_forms app;
        app.BokehSettings.ComboBoxFFTSize->setCurrentText(QStringLiteral("abc"));
        app.messages.boxes.clear();
        app.open(write_jpeg(app.folder, QStringLiteral("photo.jpg"), test_picture(600, 400)));
        QCOMPARE(app.messages.boxes.size(), std::size_t{1});
        QCOMPARE(app.messages.boxes[0].text, INTEGER_MESSAGE.arg("abc"));
        QCOMPARE(app.Marvane.Image1->size(), QSize(600, 400));
        QCOMPARE(app.Marvane.state.source_image.width, 600);
        QVERIFY(!app.Marvane.state.image_loaded);
    }

    void saveWritesTheDisplayedPicture()
    {
        app_forms app;
        app.open(write_jpeg(app.folder, QStringLiteral("photo.JPEG"), test_picture(3000, 2000)));
        app.BokehSettings.ButtonGenerateBokehClick();
        app.save_path = app.folder.filePath(QStringLiteral("saved.bmp"));
        app.Marvane.SaveAs1->trigger();
        QVERIFY(app.messages.boxes.empty());
        QCOMPARE(app.proposed_save_path, app.folder.filePath(QStringLiteral("photo_marvane.JPEG")));

        const rgb8_image display = display_pixels(app.Marvane.state);
        QCOMPARE(display.width, 512);
        QCOMPARE(display.height, 341);
        QVERIFY(shown(app.Marvane) == display);
        const std::vector<std::uint8_t> encoded = jpeg_encode(display, 90);
        QCOMPARE(file_bytes(app.save_path),
                 QByteArray(reinterpret_cast<const char*>(encoded.data()), static_cast<qsizetype>(encoded.size())));
    }

    void saveWritesNothingWithoutAPictureOrAName()
    {
        app_forms app;
        app.save_path = app.folder.filePath(QStringLiteral("saved.jpg"));
        app.Marvane.SaveAs1->trigger();
        QCOMPARE(app.messages.boxes.size(), std::size_t{1});
        QCOMPARE(app.messages.boxes[0].text, QStringLiteral("Must load image file first."));
        QCOMPARE(app.save_dialogs, 0);

        app.open(write_jpeg(app.folder, QStringLiteral("photo.jpg"), test_picture(300, 200)));
        app.save_path.clear();
        app.Marvane.SaveAs1->trigger();
        QCOMPARE(app.save_dialogs, 1);
        QVERIFY(!QFile::exists(app.folder.filePath(QStringLiteral("saved.jpg"))));
        QCOMPARE(app.messages.boxes.size(), std::size_t{1});
    }

    void saveReportsAFileThatCannotBeCreated()
    {
        app_forms app;
        app.open(write_jpeg(app.folder, QStringLiteral("photo.jpg"), test_picture(300, 200)));
        app.save_path = app.folder.filePath(QStringLiteral("no-such-folder/saved.jpg"));
        app.Marvane.SaveAs1->trigger();
        QCOMPARE(app.messages.boxes.size(), std::size_t{1});
        QVERIFY2(app.messages.boxes[0].text.startsWith(QStringLiteral("Cannot create file \"")),
                 qPrintable(app.messages.boxes[0].text));
    }
};

QTEST_MAIN(PictureTest)
#include "test_ui_picture.moc"
