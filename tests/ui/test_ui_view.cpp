/*
 * Checks how the main window shows a picture: fitted, zoomed, scrolled, compared with the photo as
 * opened, or covered by a live preview. Each test opens its photos in its own app_forms, acts
 * through commands, keys, mouse or wheel, and then reads scroll bars, zoom, status labels or
 * grabbed pixels. Some work runs in the background, so tests wait with wait_idle or for
 * preview_ready before reading its outcome. Expected sizes rest on the working size, which limits
 * the longer side of the picture shown: 512 by default, 1024 where a test sets it.
 */
#include "depth_fixtures.h"
#include "forms_fixture.h"
#include "image_control.h"
#include "picture_area.h"

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTimer>
#include <QWheelEvent>
#include <QStatusBar>
#include <QtTest>

#include <cmath>

namespace {

picture_area* area_of(const app_forms& app)
{
    return control<picture_area>(app.Marvane, "ScrollBox1");
}

image_control* picture_of(const app_forms& app)
{
    return control<image_control>(app.Marvane, "Image1");
}

QString status(const app_forms& app, const char* name)
{
    return control<QLabel>(app.Marvane, name)->text();
}

// The picture point under `at` (viewport coordinates), in picture pixels.
QPointF picture_point(const app_forms& app, QPoint at)
{
    // Subtracting the picture's position, which turns negative as it is scrolled, gives the offset
    // inside the control, and the zoom scales that to picture pixels. With the picture at (-100,
    // -60) and zoom 1.5, the viewport point (200, 150) is (300 / 1.5, 210 / 1.5) = (200, 140).
    return QPointF(at - picture_of(app)->pos()) / picture_of(app)->zoom();
}

// The turn is in eighths of a degree, 120 to a usual wheel notch, and a positive one turns away
// from the user. The event is handled before the call returns, so callers can check the zoom at
// once.
void turn_wheel(QWidget* viewport, QPoint at, int eighths, Qt::KeyboardModifiers keys)
{
    QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, eighths), Qt::NoButton, keys,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &wheel);
}

// A photo larger than the picture area at 100 %, opened at that zoom.
void open_large_at_actual_pixels(app_forms& app)
{
    // With 1024 the photo shows as 1024 x 768. At the default 512 it would be only 512 x 384,
    // which may leave nothing to scroll.
    control<QComboBox>(app.BokehSettings, "ComboBoxFFTSize")->setCurrentText(QStringLiteral("1024"));
    app.open_photo(QStringLiteral("large.jpg"), 1600, 1200);
    app.trigger("ActualPixels1");
    // The scroll bars that the zoom brings are laid out once events are processed.
    QCoreApplication::processEvents();
}

} // namespace

// Tests that depend on layout or scrolling first wait until the window is exposed. Those that send
// shortcut keys wait until it is active, as Qt gives shortcuts to the active window only.
class ViewTest : public QObject {
    Q_OBJECT

private slots:
    void pictureFitsTheAreaAsTheWindowChanges_data()
    {
        QTest::addColumn<QSize>("photo");
        QTest::addColumn<QSize>("window");
        QTest::newRow("wide photo, small window") << QSize(600, 200) << QSize(800, 650);
        QTest::newRow("tall photo, small window") << QSize(200, 600) << QSize(800, 650);
        QTest::newRow("wide photo, large window") << QSize(600, 200) << QSize(1400, 1000);
        QTest::newRow("square photo, wide window") << QSize(300, 300) << QSize(1600, 700);
    }

    void pictureFitsTheAreaAsTheWindowChanges()
    {
        QFETCH(QSize, photo);
        QFETCH(QSize, window);
        app_forms app;
        QVERIFY(QTest::qWaitForWindowExposed(&app.Marvane));
        app.open_photo(QStringLiteral("photo.jpg"), photo.width(), photo.height());
        app.Marvane.resize(window);
        // Read after the resize, since the fit must follow the new room and not the one the photo
        // was opened in.
        const QRect room = area_of(app)->viewport()->rect();
        const QRect shown(picture_of(app)->pos(), picture_of(app)->size());
        QVERIFY(room.contains(shown));
        // One side takes the whole room, the other keeps the picture's proportions.
        QVERIFY(shown.width() == room.width() || shown.height() == room.height());
        // Cross-multiplied so that the proportions are compared in whole numbers. An error of one
        // pixel in each shown side shifts the difference by about the picture's width plus its
        // height, hence the bound: 600 x 200 shown in 801 x 266 gives 160200 - 159600 = 600,
        // within 800.
        const QSize picture = app.shown_size();
        QVERIFY2(std::abs(shown.width() * picture.height() - shown.height() * picture.width()) <=
                     picture.width() + picture.height(),
                 qPrintable(QStringLiteral("%1 x %2 shown in %3 x %4").arg(picture.width()).arg(picture.height())
                                .arg(shown.width()).arg(shown.height())));
        QVERIFY(area_of(app)->fitting());
        // The label rounds to whole percent: a zoom of 1.237 reads "Fit: 124 %".
        QCOMPARE(status(app, "ZoomStatus"),
                 QStringLiteral("Fit: %1 %").arg(std::lround(area_of(app)->zoom() * 100.0)));
    }

    void clickingFocusesAtTheEmbeddedDepth()
    {
        app_forms app;
        const QString path = app.folder.filePath(QStringLiteral("portrait.jpg"));
        const std::vector<std::uint8_t> file = photo_with_blocks(gdepth_blocks(depth_ramp_png(64, 48)));
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(reinterpret_cast<const char*>(file.data()), static_cast<qint64>(file.size()));
        // Closing writes out what QFile still buffers; the application must find the whole file
        // when it opens the path.
        out.close();
        app.open(path);
        auto* depth = control<QComboBox>(app.BokehSettings, "ComboBoxDepthMap");
        // The entry is there because the file carries a depth map; setCurrentText below relies on
        // it being in the list.
        QVERIFY(depth->findText(QStringLiteral("embedded")) >= 0);
        depth->setCurrentText(QStringLiteral("embedded"));
        // Picture pixel 10 of the 64-pixel-wide photo: GDepth's stored 40 / 255 is d = 1 - 40 / 255.
        const double zoom = picture_of(app)->zoom();
        // Aims at the middle of pixel (10, 20), which leaves half a picture pixel of room for the
        // cut to whole control pixels.
        QTest::mouseClick(picture_of(app), Qt::LeftButton, {}, QPoint(static_cast<int>(10.5 * zoom), static_cast<int>(20.5 * zoom)));
        // The document finds the depth on the engine's thread.
        app.wait_idle();
        const QString focus = control<QLineEdit>(app.BokehSettings, "EditFocusDepth")->text();
        // The expected depth is about 0.843137; it is read back from decimal text, so a small
        // tolerance is allowed.
        QVERIFY2(std::abs(focus.toDouble() - (1 - 40 / 255.0)) < 1e-5, qPrintable(focus));
        app.apply();
        QVERIFY(app.messages.boxes.empty());
        // The depth map belonged to the photo: the next one starts without it, and is told so.
        app.open_photo(QStringLiteral("plain.jpg"), 64, 48);
        // Both the list item and the chosen text must go; a leftover "embedded" would name a map
        // that the new photo does not have.
        QCOMPARE(depth->findText(QStringLiteral("embedded")), -1);
        QCOMPARE(depth->currentText(), QString());
        QVERIFY(app.Marvane.statusBar()->currentMessage().contains(QStringLiteral("have been cleared")));
    }

    void zoomCommandsStepFromActualPixels_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<double>("zoom");
        QTest::newRow("Zoom In") << "ZoomIn1" << 1.5;
        // Stepping out from 100 % gives the reciprocal of the step in.
        QTest::newRow("Zoom Out") << "ZoomOut1" << 2.0 / 3.0;
        QTest::newRow("Actual Pixels") << "ActualPixels1" << 1.0;
    }

    void zoomCommandsStepFromActualPixels()
    {
        QFETCH(QString, command);
        QFETCH(double, zoom);
        app_forms app;
        app.open_photo(QStringLiteral("photo.jpg"), 400, 300);
        // Opening fits the picture to the window, so the test first goes to 100 % to have a known
        // zoom to step from.
        app.trigger("ActualPixels1");
        QCOMPARE(status(app, "ZoomStatus"), QStringLiteral("100 %"));
        app.trigger(qPrintable(command));
        // QCOMPARE compares doubles with a relative tolerance, so 2 / 3 need not match to the last
        // bit.
        QCOMPARE(area_of(app)->zoom(), zoom);
        QVERIFY(!area_of(app)->fitting());
        // The 400 x 300 photo lies within the working size and keeps its own size. At 1.5 it takes
        // 600 x 450, at 2 / 3 it takes 267 x 200 after rounding.
        QCOMPARE(picture_of(app)->size(), QSize(static_cast<int>(std::lround(400 * zoom)), static_cast<int>(std::lround(300 * zoom))));
        app.trigger("FitWindow1");
        QVERIFY(area_of(app)->fitting());
    }

    void zoomKeysReachTheView_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<double>("zoom");
        // Plus and equals share a key on many keyboards, so zooming in has to work with and
        // without Shift.
        QTest::newRow("Ctrl+=") << int(Qt::Key_Equal) << 1.5;
        QTest::newRow("Ctrl++") << int(Qt::Key_Plus) << 1.5;
        QTest::newRow("Ctrl+-") << int(Qt::Key_Minus) << 2.0 / 3.0;
    }

    void zoomKeysReachTheView()
    {
        QFETCH(int, key);
        QFETCH(double, zoom);
        app_forms app;
        QVERIFY(QTest::qWaitForWindowActive(&app.Marvane));
        app.open_photo(QStringLiteral("photo.jpg"), 400, 300);
        // Ctrl+1 sets 100 % whatever the fit was, which makes the step that follows predictable.
        QTest::keyClick(area_of(app), Qt::Key_1, Qt::ControlModifier);
        QCOMPARE(area_of(app)->zoom(), 1.0);
        QTest::keyClick(area_of(app), static_cast<Qt::Key>(key), Qt::ControlModifier);
        QCOMPARE(area_of(app)->zoom(), zoom);
        QTest::keyClick(area_of(app), Qt::Key_0, Qt::ControlModifier);
        QVERIFY(area_of(app)->fitting());
    }

    void wheelWithCtrlZoomsAboutThePointUnderIt()
    {
        app_forms app;
        QVERIFY(QTest::qWaitForWindowExposed(&app.Marvane));
        open_large_at_actual_pixels(app);
        QWidget* viewport = area_of(app)->viewport();
        // Scrolled off the corner, so that the scroll position has room to change in either
        // direction while the zoom changes.
        area_of(app)->horizontalScrollBar()->setValue(100);
        area_of(app)->verticalScrollBar()->setValue(60);
        const QPoint at(200, 150);
        // With the scroll bars at 100 and 60, this is the picture point (300, 210) at 100 %.
        const QPointF spot = picture_point(app, at);
        // Zooms at which the picture is larger than the area both ways, so nothing centres it.
        for (const double zoom : {1.5, 2.0, 1.5, 1.0}) {
            // The turn follows from the target: up to 1.5 and 2.0, then back down the same steps
            // to 1.0.
            turn_wheel(viewport, at, zoom > area_of(app)->zoom() ? 120 : -120, Qt::ControlModifier);
            QCOMPARE(area_of(app)->zoom(), zoom);
            const QPointF now = picture_point(app, at);
            // Scroll bars hold whole pixels, so the point may drift by a fraction. At 1.5 the bars
            // should stand near 300 * 1.5 - 200 = 250 and 210 * 1.5 - 150 = 165.
            QVERIFY2(std::abs(now.x() - spot.x()) < 1.0 && std::abs(now.y() - spot.y()) < 1.0,
                     qPrintable(QStringLiteral("zoom %1: (%2, %3)").arg(zoom).arg(now.x()).arg(now.y())));
        }
        // A touchpad's small turns add up to a step; without Ctrl the wheel scrolls.
        for (int i = 0; i < 2; ++i) turn_wheel(viewport, at, 40, Qt::ControlModifier);
        // Two turns of 40 make 80, short of the 120 that a step needs; the third completes it.
        QCOMPARE(area_of(app)->zoom(), 1.0);
        turn_wheel(viewport, at, 40, Qt::ControlModifier);
        QCOMPARE(area_of(app)->zoom(), 1.5);
        turn_wheel(viewport, at, -120, Qt::NoModifier);
        QCOMPARE(area_of(app)->zoom(), 1.5);
    }

    void draggingPansThePicture()
    {
        app_forms app;
        QVERIFY(QTest::qWaitForWindowExposed(&app.Marvane));
        open_large_at_actual_pixels(app);
        QScrollBar* across = area_of(app)->horizontalScrollBar();
        QScrollBar* down = area_of(app)->verticalScrollBar();
        across->setValue(100);
        down->setValue(100);
        QWidget* picture = picture_of(app);
        // The handlers take positions in the picture control's own coordinates: the viewport point
        // (200, 200) is (300, 300) there, as both bars stand at 100.
        const QPoint from = picture->mapFrom(area_of(app)->viewport(), QPoint(200, 200));
        QTest::mousePress(picture, Qt::LeftButton, Qt::NoModifier, from);
        // A move has no button of its own but reports the left one as held, which is what marks it
        // as part of a drag.
        QMouseEvent move(QEvent::MouseMove, QPointF(from + QPoint(-50, -40)),
                         QPointF(picture->mapToGlobal(from + QPoint(-50, -40))), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(picture, &move);
        QTest::mouseRelease(picture, Qt::LeftButton, Qt::NoModifier, from + QPoint(-50, -40));
        // The picture follows the pointer, so moving 50 left and 40 up raises the bars from 100 to
        // 150 and 140.
        QCOMPARE(across->value(), 150);
        QCOMPARE(down->value(), 140);
    }

    void actualPixelsPaintsEveryPixelAsItIs()
    {
        app_forms app;
        QVERIFY(QTest::qWaitForWindowExposed(&app.Marvane));
        app.open_photo(QStringLiteral("photo.jpg"), 400, 300);
        app.trigger("ActualPixels1");
        // Images of different formats do not compare equal, so the grab is converted before it is
        // held against the picture.
        const QImage painted = picture_of(app)->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(painted, picture_of(app)->picture().image());
    }

    void showOriginalTogglesThePhotoAsOpenedInPlace()
    {
        app_forms app;
        QVERIFY(QTest::qWaitForWindowActive(&app.Marvane));
        open_large_at_actual_pixels(app);
        // A grab paints the whole control, not just the part in view, so grabs taken at different
        // scroll positions can be compared.
        const QImage as_opened = picture_of(app)->grab().toImage();
        app.apply();
        area_of(app)->horizontalScrollBar()->setValue(120);
        area_of(app)->verticalScrollBar()->setValue(80);
        const QImage result = picture_of(app)->grab().toImage();
        // If Apply changed nothing, the comparisons below could not tell the photo from the
        // result.
        QVERIFY(result != as_opened);
        // Collects scroll position and picture size, so one comparison shows that switching
        // neither moves nor rescales the view.
        const auto place = [&] {
            return QList<int>{area_of(app)->horizontalScrollBar()->value(), area_of(app)->verticalScrollBar()->value(),
                              picture_of(app)->width(), picture_of(app)->height()};
        };
        const QList<int> before = place();

        // A tap turns it on, the next tap off; a held key shows it only while held.
        QTest::keyClick(area_of(app), Qt::Key_Backslash);
        QCOMPARE(picture_of(app)->grab().toImage(), as_opened);
        QVERIFY(control<QAction>(app.Marvane, "ShowOriginal1")->isChecked());
        QCOMPARE(status(app, "CompareStatus"), QStringLiteral("Showing the photo as opened"));
        QCOMPARE(place(), before);
        QTest::keyClick(area_of(app), Qt::Key_Backslash);
        QCOMPARE(picture_of(app)->grab().toImage(), result);

        QTest::keyPress(area_of(app), Qt::Key_Backslash);
        // A held key sends release and press pairs flagged as auto-repeat, the last argument here.
        // They must not count as letting go. Without them the events would be the same as in the
        // tap above, which leaves the photo on.
        for (const QEvent::Type type : {QEvent::KeyRelease, QEvent::KeyPress}) {
            QKeyEvent repeat(type, Qt::Key_Backslash, Qt::NoModifier, QStringLiteral("\\"), true);
            QApplication::sendEvent(area_of(app), &repeat);
        }
        QCOMPARE(picture_of(app)->grab().toImage(), as_opened);
        QTest::keyRelease(area_of(app), Qt::Key_Backslash);
        QCOMPARE(picture_of(app)->grab().toImage(), result);
        QVERIFY(!control<QAction>(app.Marvane, "ShowOriginal1")->isChecked());
        QCOMPARE(place(), before);
    }

    void splitViewShowsBothSidesOfADraggableDivider()
    {
        app_forms app;
        QVERIFY(QTest::qWaitForWindowExposed(&app.Marvane));
        app.open_photo(QStringLiteral("photo.jpg"), 400, 300);
        app.trigger("ActualPixels1");
        // Taken before Apply, while the control still shows the photo; it is the reference for the
        // left side.
        const QImage as_opened = picture_of(app)->grab().toImage();
        app.apply();
        const QImage result = picture_of(app)->grab().toImage();
        app.trigger("SplitView1");
        QCOMPARE(area_of(app)->comparing(), compare_mode::split);
        QCOMPARE(status(app, "CompareStatus"), QStringLiteral("Left: as opened, right: result"));

        // Drag the divider from the middle to a quarter of the width.
        QWidget* picture = picture_of(app);
        // The press has to land on the divider, which starts at half of the 400 pixels.
        QTest::mousePress(picture, Qt::LeftButton, Qt::NoModifier, QPoint(200, 150));
        QMouseEvent move(QEvent::MouseMove, QPointF(100, 150), QPointF(picture->mapToGlobal(QPoint(100, 150))),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(picture, &move);
        QTest::mouseRelease(picture, Qt::LeftButton, Qt::NoModifier, QPoint(100, 150));
        // 100 of 400 pixels is 0.25.
        QCOMPARE(area_of(app)->divider(), 0.25);

        const QImage split = picture->grab().toImage();
        // Checks the top, middle and bottom rows. Columns 98 to 102 are left out, as the divider
        // is drawn around column 100.
        for (const int y : {0, 150, 299}) {
            for (const int x : {0, 50, 97}) QCOMPARE(split.pixel(x, y), as_opened.pixel(x, y));
            for (const int x : {103, 250, 399}) QCOMPARE(split.pixel(x, y), result.pixel(x, y));
        }
        app.trigger("SplitView1");
        QCOMPARE(picture->grab().toImage(), result);
    }

    void livePreviewShowsWhatApplyWillMake()
    {
        app_forms app;
        QVERIFY(QTest::qWaitForWindowExposed(&app.Marvane));
        app.open_photo(QStringLiteral("photo.jpg"), 300, 200);
        QTimer* timer = control<QTimer>(app.Marvane, "PreviewTimer");
        QLineEdit* radius = control<QLineEdit>(app.BokehSettings, "EditBokehRadius");
        radius->setText(QStringLiteral("6"));
        QVERIFY(timer->isActive());
        // The spy has to exist before the preview is asked for, or the signal could pass unseen.
        // Calling the handler directly saves waiting for the timer.
        QSignalSpy ready(&app.Marvane.document(), &picture_document::preview_ready);
        app.Marvane.LivePreviewTimer();
        app.wait_until([&] { return !ready.isEmpty(); });
        // The whole of a small picture is previewed at its own size: exactly what Apply makes.
        const image_control* picture = picture_of(app);
        QCOMPARE(picture->overlay_region(), QRect(0, 0, 300, 200));
        QCOMPARE(status(app, "PreviewStatus"), QStringLiteral("Preview: what Apply makes"));
        // Kept before Apply, because applying clears the overlay.
        const QImage preview = picture->overlay().image();
        app.apply();
        QVERIFY(picture->overlay().empty());
        QCOMPARE(picture->picture().image(), preview);
        QVERIFY(status(app, "PreviewStatus").isEmpty());

        // Over the applied result no preview is drawn: it would show the result blurred again.
        radius->setText(QStringLiteral("9"));
        app.Marvane.LivePreviewTimer();
        // No preview is expected, so waiting for preview_ready could not work here; the test waits
        // until all work is done instead.
        app.wait_idle();
        QVERIFY(picture->overlay().empty());

        // Settings the picture was made with need no preview; refused ones show none.
        app.trigger("Revert1");
        app.Marvane.LivePreviewTimer();
        radius->setText(QStringLiteral("abc"));
        app.Marvane.LivePreviewTimer();
        // The preview that comes next: the spy still holds the first one.
        ready.clear();
        app.wait_until([&] { return !ready.isEmpty(); });
        // An answer has come, yet the unreadable radius leaves the overlay empty and opens no
        // message box.
        QVERIFY(picture->overlay().empty());
        QVERIFY(app.messages.boxes.empty());
    }

    void livePreviewCoversThePartInViewAndCanBeTurnedOff()
    {
        app_forms app;
        QVERIFY(QTest::qWaitForWindowExposed(&app.Marvane));
        open_large_at_actual_pixels(app);
        area_of(app)->horizontalScrollBar()->setValue(200);
        control<QLineEdit>(app.BokehSettings, "EditBokehRadius")->setText(QStringLiteral("9"));
        QSignalSpy ready(&app.Marvane.document(), &picture_document::preview_ready);
        app.Marvane.LivePreviewTimer();
        app.wait_until([&] { return !ready.isEmpty(); });
        const QRect region = picture_of(app)->overlay_region();
        QCOMPARE(region, area_of(app)->visible_region());
        // At 100 % a control pixel is a picture pixel, so scrolling by 200 makes column 200 the
        // first one previewed.
        QCOMPARE(region.left(), 200);
        // The picture is 1024 wide; less than that shows that only the part in view was covered.
        QVERIFY(region.width() < 1024);
        QCOMPARE(status(app, "PreviewStatus"), QStringLiteral("Preview, reduced: Apply computes it at full size"));

        // Turning the preview off has to remove the one on show and also stop the timer, which
        // could otherwise bring it back.
        app.trigger("LivePreview1");
        QVERIFY(picture_of(app)->overlay().empty());
        QVERIFY(!control<QTimer>(app.Marvane, "PreviewTimer")->isActive());
    }

    void statusBarShowsTheSizes()
    {
        app_forms app;
        QVERIFY(status(app, "PictureStatus").isEmpty());
        app.open_photo(QStringLiteral("photo.jpg"), 3000, 2000);
        QCOMPARE(status(app, "PictureStatus"), QStringLiteral("Photo 3000 \u00D7 2000"));
        // The shorter side is cut, not rounded: 2000 * 512 / 3000 = 341.3 gives 341, and with 1024
        // below, 682.7 gives 682.
        QCOMPARE(status(app, "WorkingStatus"), QStringLiteral("Working 512 \u00D7 341 of 512"));
        control<QComboBox>(app.BokehSettings, "ComboBoxFFTSize")->setCurrentText(QStringLiteral("1024"));
        app.wait_idle();
        QCOMPARE(status(app, "WorkingStatus"), QStringLiteral("Working 1024 \u00D7 682 of 1024"));
    }

    // Select Subject: a rectangle dragged around the subject gives the photo its mask, which
    // the mask entry names; Apply then keeps the subject sharp and blurs the rest.
    void selectSubjectFindsItInTheDraggedRectangle()
    {
        app_forms app;
        // The subject covers columns 100 to 199 and rows 60 to 139. At 300 x 200 the photo is not
        // reduced, so these are also pixels of the picture shown.
        app.open(app.write_jpeg(QStringLiteral("scene.jpg"), subject_scene(300, 200, QRect(100, 60, 100, 80))));
        const rgb8_image before = app.shown();
        app.trigger("SelectSubject1");
        image_control* picture = picture_of(app);
        const double zoom = picture->zoom();
        // Takes places in picture pixels and multiplies by the zoom, so the drag meets the same
        // pixels however the window fits the picture.
        const auto send = [&](QEvent::Type type, QPointF pixel, Qt::MouseButtons buttons) {
            QMouseEvent event(type, pixel * zoom, picture->mapToGlobal(pixel * zoom), Qt::LeftButton, buttons, Qt::NoModifier);
            QApplication::sendEvent(picture, &event);
        };
        // The rectangle from (85, 45) to (215, 155) leaves 15 pixels of background on each side of
        // the subject.
        send(QEvent::MouseButtonPress, {85, 45}, Qt::LeftButton);
        send(QEvent::MouseMove, {150, 100}, Qt::LeftButton);
        send(QEvent::MouseMove, {215, 155}, Qt::LeftButton);
        // On release the left button is the cause of the event but no longer among those held.
        send(QEvent::MouseButtonRelease, {215, 155}, Qt::NoButton);
        app.wait_idle();
        QVERIFY(app.messages.boxes.empty());
        QCOMPARE(control<QLineEdit>(app.BokehSettings, "EditFocusMask")->text(), QStringLiteral("embedded"));
        app.apply();
        QVERIFY(app.messages.boxes.empty());
        const rgb8_image after = app.shown();
        const auto pixel = [](const rgb8_image& image, int x, int y) {
            // Reads the green byte of tightly packed RGB: (150, 100) in a picture 300 wide is at
            // (100 * 300 + 150) * 3 + 1 = 90451.
            return image.pixels[static_cast<std::size_t>((y * image.width + x) * 3 + 1)];
        };
        // Two points inside the subject must stay exactly as they were, while (40, 104), in the
        // background to its left, must change.
        QCOMPARE(pixel(after, 150, 100), pixel(before, 150, 100));
        QCOMPARE(pixel(after, 130, 80), pixel(before, 130, 80));
        QVERIFY(pixel(after, 40, 104) != pixel(before, 40, 104));
    }
};

QTEST_MAIN(ViewTest)
#include "test_ui_view.moc"
