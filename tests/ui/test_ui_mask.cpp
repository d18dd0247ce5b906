#include "depth_map.h"
#include "depth_view.h"
#include "forms_fixture.h"
#include "image_control.h"
#include "mask_painter.h"
#include "photo_file.h"
#include "picture_document.h"

#include <QAction>
#include <QFile>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSpinBox>
#include <QStatusBar>
#include <QtTest>

namespace {

// Drags with the left button through `points` (picture pixels) on the picture.
void drag(const app_forms& app, const std::vector<QPointF>& points)
{
    image_control* picture = control<image_control>(app.Marvane, "Image1");
    const double zoom = picture->zoom();
    const auto send = [&](QEvent::Type type, QPointF pixel, Qt::MouseButtons buttons) {
        QMouseEvent event(type, pixel * zoom, picture->mapToGlobal(pixel * zoom), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(picture, &event);
    };
    send(QEvent::MouseButtonPress, points.front(), Qt::LeftButton);
    for (const QPointF& point : points) send(QEvent::MouseMove, point, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, points.back(), Qt::NoButton);
}

// The mask's level (255 sharp) at the picture's pixel (x, y); -1 without a mask.
int level_at(const app_forms& app, int x, int y)
{
    const QImage& levels = app.Marvane.document().mask().levels;
    return levels.isNull() ? -1 : levels.pixelColor(x, y).red();
}

// A hard keep-sharp brush of `size` photo pixels.
void choose_hard_brush(app_forms& app, const char* brush, int size)
{
    control<QAction>(app.Marvane, brush)->trigger();
    control<QSpinBox>(app.Marvane, "BrushSize")->setValue(size);
    control<QSpinBox>(app.Marvane, "BrushHardness")->setValue(100);
}

} // namespace

class MaskTest : public QObject {
    Q_OBJECT

private slots:
    // A stroke painted with the mouse is the photo's mask, which Apply keeps sharp; Ctrl+Z and
    // Ctrl+Y take strokes back and forth while a brush is chosen, the picture's steps without.
    void strokesPaintTheMaskAndTheKeysUndoThem()
    {
        app_forms app;
        QVERIFY(QTest::qWaitForWindowActive(&app.Marvane));
        app.open(app.write_jpeg(QStringLiteral("scene.jpg"), subject_scene(512, 256, QRect())));
        const rgb8_image opened = app.shown();
        QCOMPARE(app.shown_size(), QSize(512, 256));
        QCOMPARE(level_at(app, 0, 0), -1);
        choose_hard_brush(app, "KeepSharpBrush1", 40);
        drag(app, {{100, 128}, {150, 128}, {200, 128}});
        app.wait_idle();
        QVERIFY(app.messages.boxes.empty());
        QCOMPARE(control<QLineEdit>(app.BokehSettings, "EditFocusMask")->text(), QStringLiteral("embedded"));
        QCOMPARE(level_at(app, 150, 128), 255);
        QCOMPARE(level_at(app, 150, 100), 0);
        QCOMPARE(level_at(app, 300, 128), 0);
        // A blur stroke across it takes a part back.
        choose_hard_brush(app, "BlurBrush1", 20);
        drag(app, {{180, 80}, {180, 180}});
        app.wait_idle();
        QCOMPARE(level_at(app, 180, 128), 0);
        QCOMPARE(level_at(app, 130, 128), 255);

        QWidget* target = control<QWidget>(app.Marvane, "ScrollBox1");
        const std::uint64_t state = app.Marvane.document().view().state;
        QTest::keyClick(target, Qt::Key_Z, Qt::ControlModifier);
        app.wait_idle();
        QCOMPARE(level_at(app, 180, 128), 255);
        QTest::keyClick(target, Qt::Key_Z, Qt::ControlModifier);
        app.wait_idle();
        QCOMPARE(level_at(app, 130, 128), 0);
        QVERIFY(!control<QAction>(app.Marvane, "Undo1")->isEnabled());
        QTest::keyClick(target, Qt::Key_Y, Qt::ControlModifier);
        app.wait_idle();
        QCOMPARE(level_at(app, 130, 128), 255);
        QCOMPARE(app.Marvane.document().view().state, state);
        QVERIFY(control<QAction>(app.Marvane, "Redo1")->isEnabled());

        app.apply();
        QVERIFY(app.messages.boxes.empty());
        const rgb8_image after = app.shown();
        const auto green = [](const rgb8_image& image, int x, int y) {
            return image.pixels[static_cast<std::size_t>((y * image.width + x) * 3 + 1)];
        };
        QCOMPARE(green(after, 150, 128), green(opened, 150, 128));
        QVERIFY(green(after, 400, 128) != green(opened, 400, 128));
        // The brush put down (chosen again), undo takes the run back, not a stroke.
        control<QAction>(app.Marvane, "BlurBrush1")->trigger();
        QVERIFY(!control<mask_painter>(app.Marvane, "MaskPainter")->chosen());
        QVERIFY(control<QAction>(app.Marvane, "Undo1")->isEnabled());
        QVERIFY(!control<QAction>(app.Marvane, "Redo1")->isEnabled());
        QTest::keyClick(target, Qt::Key_Z, Qt::ControlModifier);
        app.wait_idle();
        QVERIFY(same_pixels(app.shown(), opened));
        QCOMPARE(level_at(app, 130, 128), 255);
        QVERIFY(!app.Marvane.document().view().edited);
    }

    // Painting refines what Select Subject finds: a blur stroke takes a part of the subject
    // away, the eraser gives it back.
    void strokesRefineTheSubjectsMask()
    {
        app_forms app;
        app.open(app.write_jpeg(QStringLiteral("scene.jpg"), subject_scene(512, 256, QRect(200, 80, 112, 96))));
        app.trigger("SelectSubject1");
        drag(app, {{180, 60}, {256, 128}, {332, 196}});
        app.wait_idle();
        QVERIFY(app.messages.boxes.empty());
        QCOMPARE(level_at(app, 230, 128), 255);
        QCOMPARE(level_at(app, 100, 128), 0);
        choose_hard_brush(app, "BlurBrush1", 30);
        drag(app, {{230, 90}, {230, 166}});
        app.wait_idle();
        QCOMPARE(level_at(app, 230, 128), 0);
        QCOMPARE(level_at(app, 290, 128), 255);
        choose_hard_brush(app, "Eraser1", 60);
        drag(app, {{230, 128}});
        app.wait_idle();
        QCOMPARE(level_at(app, 230, 128), 255);
        QVERIFY(app.messages.boxes.empty());
    }

    // See the Depth follows the strokes, which leave the mask's text as it was.
    void seeTheDepthFollowsTheStrokes()
    {
        app_forms app;
        app.open(app.write_jpeg(QStringLiteral("scene.jpg"), subject_scene(512, 256, QRect())));
        choose_hard_brush(app, "KeepSharpBrush1", 60);
        drag(app, {{100, 128}});
        app.wait_idle();
        auto* view = app.Marvane.findChild<depth_view*>();
        app.trigger("SeeDepth1");
        const auto alpha_at = [view](double x, double y) {
            const QImage& colours = view->colours();
            return qAlpha(colours.pixel(static_cast<int>(x * colours.width()), static_cast<int>(y * colours.height())));
        };
        app.wait_until([&] { return !view->colours().isNull(); });
        QCOMPARE(alpha_at(100.0 / 512, 0.5), 0);
        QVERIFY(alpha_at(400.0 / 512, 0.5) > 0);
        drag(app, {{400, 128}});
        app.wait_until([&] { return !view->colours().isNull() && alpha_at(400.0 / 512, 0.5) == 0; });
        QVERIFY(alpha_at(250.0 / 512, 0.5) > 0);
    }

    // The brush's size keys, shown in the menu, step it by a quarter; the tint can be hidden.
    void bracketsSizeTheBrushAndTheTintToggles()
    {
        app_forms app;
        QVERIFY(QTest::qWaitForWindowActive(&app.Marvane));
        app.open(app.write_jpeg(QStringLiteral("scene.jpg"), subject_scene(512, 256, QRect())));
        auto* size = control<QSpinBox>(app.Marvane, "BrushSize");
        // A new photo's brush is a twentieth of its longer side.
        QCOMPARE(size->value(), 25);
        QCOMPARE(control<QAction>(app.Marvane, "LargerBrush1")->shortcut(), QKeySequence(Qt::Key_BracketRight));
        QCOMPARE(control<QAction>(app.Marvane, "SmallerBrush1")->shortcut(), QKeySequence(Qt::Key_BracketLeft));
        QWidget* target = control<QWidget>(app.Marvane, "ScrollBox1");
        QTest::keyClick(target, Qt::Key_BracketRight);
        QCOMPARE(size->value(), 31);
        QTest::keyClick(target, Qt::Key_BracketLeft);
        QTest::keyClick(target, Qt::Key_BracketLeft);
        QCOMPARE(size->value(), 20);
        // From an entry of numbers the keys reach the brush, not the text.
        auto* radius = control<QLineEdit>(app.BokehSettings, "EditBokehRadius");
        const QString typed = radius->text();
        radius->setFocus();
        QTest::keyClick(radius, Qt::Key_BracketRight);
        QCOMPARE(size->value(), 25);
        QCOMPARE(radius->text(), typed);
        size->setValue(2);
        QTest::keyClick(target, Qt::Key_BracketLeft);
        QTest::keyClick(target, Qt::Key_BracketLeft);
        QCOMPARE(size->value(), 1);
        auto* painter = control<mask_painter>(app.Marvane, "MaskPainter");
        QVERIFY(painter->tint_shown());
        QTest::keyClick(target, Qt::Key_M);
        QVERIFY(!painter->tint_shown());
    }

    // Save Mask writes a 16-bit grey PNG of the photo's size, Load Mask reads one back as a
    // step undo takes back, and another photo starts without the mask.
    void masksAreSavedAndLoadedAsSixteenBitPng()
    {
        app_forms app;
        app.open_photo(QStringLiteral("photo.jpg"), 900, 450);
        QCOMPARE(control<QAction>(app.Marvane, "SaveMask1")->isEnabled(), true);
        app.save_path = app.folder.filePath(QStringLiteral("none.png"));
        app.trigger("SaveMask1");
        QCOMPARE(app.messages.boxes.size(), std::size_t{1});
        QVERIFY(!QFile::exists(app.save_path));
        app.messages.boxes.clear();

        choose_hard_brush(app, "KeepSharpBrush1", 200);
        const QSize shown = app.shown_size();
        drag(app, {{shown.width() / 2.0, shown.height() / 2.0}});
        app.wait_idle();
        app.save_path = app.folder.filePath(QStringLiteral("mask.png"));
        app.trigger("SaveMask1");
        QVERIFY(app.messages.boxes.empty());
        QVERIFY(app.save_dialog_caption.contains(QStringLiteral("900 \u00D7 450")));
        QFile saved(app.save_path);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        const QByteArray png = saved.readAll();
        // IHDR: width, height, bit depth 16, colour type 2 (RGB, all alike).
        QCOMPARE(png.mid(16, 10), QByteArray::fromHex("00000384000001c21002"));
        const depth_map read = read_depth_map(QFile::encodeName(app.save_path).toStdString());
        QCOMPARE(read.values[static_cast<std::size_t>(225 * 900 + 450)], 1.0f);
        QCOMPARE(read.values[static_cast<std::size_t>(225 * 900 + 600)], 0.0f);

        app.open_photo(QStringLiteral("other.jpg"), 900, 450);
        QCOMPARE(level_at(app, 10, 10), -1);
        QVERIFY(!app.Marvane.document().mask().can_undo);
        app.open_path = app.save_path;
        app.trigger("LoadMask1");
        QVERIFY(app.messages.boxes.empty());
        QCOMPARE(control<QLineEdit>(app.BokehSettings, "EditFocusMask")->text(), QStringLiteral("embedded"));
        QCOMPARE(level_at(app, shown.width() / 2, shown.height() / 2), 255);
        QVERIFY(app.Marvane.document().mask().can_undo);
        app.Marvane.document().undo_mask();
        app.wait_idle();
        QCOMPARE(level_at(app, shown.width() / 2, shown.height() / 2), 0);

        // A mask of another shape is refused with a message, and nothing changes.
        app.open_path = app.write_jpeg(QStringLiteral("square.jpg"), uniform_picture(64, 64, 128, 128, 128));
        app.trigger("LoadMask1");
        QCOMPARE(app.messages.boxes.size(), std::size_t{1});
        QVERIFY(app.messages.boxes.front().text.contains(QStringLiteral("shapes differ")));
        QVERIFY(app.Marvane.document().mask().can_redo);
    }
};

QTEST_MAIN(MaskTest)
#include "test_ui_mask.moc"
