#include "depth_fixtures.h"
#include "depth_view.h"
#include "focus_handles.h"
#include "forms_fixture.h"
#include "image_control.h"
#include "picture_area.h"
#include "picture_document.h"
#include "test_files.h"

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

namespace {

using handle = focus_handles::handle;

// An 800 x 600 photo shows as 512 x 384 at the default working size: at 100 % a photo pixel
// takes 0.64 pixels of the picture control.
constexpr double SCALE = 512.0 / 800.0;

focus_handles* handles_of(const app_forms& app)
{
    return control<focus_handles>(app.Marvane, "FocusHandles");
}

QPointF knob_at(const app_forms& app, handle which)
{
    const std::optional<QPointF> at = handles_of(app)->handle_position(which);
    if (!at) qFatal("handle %d is hidden", static_cast<int>(which));
    return *at;
}

// Presses the handle `which` at its centre, moves it halfway and then to `to` and lets it go
// there (picture control coordinates), as the mouse does.
void drag_knob(const app_forms& app, handle which, QPointF to)
{
    QWidget* knob = handles_of(app)->handle_widget(which);
    const auto send = [knob](QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
        // The handle moves as it is dragged: each point is taken where it then is.
        const QPointF local = at - QPointF(knob->pos());
        QMouseEvent event(type, local, knob->mapToGlobal(local), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(knob, &event);
    };
    const QPointF from = knob_at(app, which);
    send(QEvent::MouseButtonPress, from, Qt::LeftButton);
    send(QEvent::MouseMove, (from + to) / 2, Qt::LeftButton);
    send(QEvent::MouseMove, to, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, to, Qt::NoButton);
}

std::string ellipse_text_of(const app_forms& app)
{
    return app.BokehSettings.texts()[setting::focus_ellipse];
}

QString entry_text(const app_forms& app, const char* name)
{
    return control<QLineEdit>(app.BokehSettings, name)->text();
}

// Opens the 800 x 600 photo at 100 %.
void open_at_actual_pixels(app_forms& app)
{
    app.open_photo(QStringLiteral("photo.jpg"), 800, 600);
    app.trigger("ActualPixels1");
    QCoreApplication::processEvents();
}

} // namespace

class RegionsTest : public QObject {
    Q_OBJECT

private slots:
    // Each drag changes the ellipse as computed by hand from the pointer's place, in photo
    // pixels: the centre, then the first radius along its axis, the turn, and the feather
    // along the turned second axis; the panel's entries follow.
    void draggingTheHandlesShapesTheEllipse()
    {
        app_forms app;
        open_at_actual_pixels(app);
        QVERIFY(!handles_of(app)->isVisible());
        app.trigger("FocusEllipse1");
        QCOMPARE(ellipse_text_of(app), std::string("400,300,200,150,0,60"));
        QVERIFY(control<QAction>(app.Marvane, "FocusEllipse1")->isChecked());
        QVERIFY(std::abs(knob_at(app, handle::ellipse_centre).x() - 400 * SCALE) <= 1e-9);

        // The centre from (256, 192) to (320, 160): the photo's (500, 250).
        drag_knob(app, handle::ellipse_centre, {320, 160});
        QCOMPARE(ellipse_text_of(app), std::string("500,250,200,150,0,60"));
        // Along the first axis to 480 (750 in the photo), 20 below it: only the radius follows.
        drag_knob(app, handle::ellipse_radius_x, {480, 180});
        QCOMPARE(ellipse_text_of(app), std::string("500,250,250,150,0,60"));
        // The turning handle, on the axis opposite the first radius, straight below the centre.
        drag_knob(app, handle::ellipse_turn, {320, 260});
        QCOMPARE(ellipse_text_of(app), std::string("500,250,250,150,-90,60"));
        // Turned, the second axis points to the right and the feather handle lies left of the
        // centre: dragged to the photo's (250, 250), 100 beyond the radius of 150.
        drag_knob(app, handle::ellipse_feather, {250 * SCALE, 250 * SCALE});
        QCOMPARE(ellipse_text_of(app), std::string("500,250,250,150,-90,100"));
        QCOMPARE(entry_text(app, "EditEllipseCentreX"), QStringLiteral("500"));
        QCOMPARE(entry_text(app, "EditEllipseAngle"), QStringLiteral("-90"));
        QCOMPARE(entry_text(app, "EditEllipseFeather"), QStringLiteral("100"));

        // Shift and an arrow nudge the handle chosen 10 pixels of the control: 15.6 of the photo.
        QWidget* centre = handles_of(app)->handle_widget(handle::ellipse_centre);
        centre->setFocus();
        QTest::keyClick(centre, Qt::Key_Right, Qt::ShiftModifier);
        QCOMPARE(ellipse_text_of(app), std::string("515.6,250,250,150,-90,100"));
        QCOMPARE(centre->accessibleName(), QStringLiteral("Focus ellipse centre"));

        // The handles follow the zoom.
        app.trigger("ZoomIn1");
        QCoreApplication::processEvents();
        const double zoom = picture_control_zoom(app);
        QVERIFY(std::abs(knob_at(app, handle::ellipse_centre).x() - 515.6 * zoom * SCALE) <= 1e-9);
    }

    // A dragged ellipse is previewed like any other setting: the preview covers the part in view.
    void draggingTheEllipseShowsAPreview()
    {
        app_forms app;
        QVERIFY(QTest::qWaitForWindowExposed(&app.Marvane));
        open_at_actual_pixels(app);
        app.trigger("FocusEllipse1");
        drag_knob(app, handle::ellipse_centre, {320, 160});
        QVERIFY(control<QTimer>(app.Marvane, "PreviewTimer")->isActive());
        QSignalSpy ready(&app.Marvane.document(), &picture_document::preview_ready);
        app.Marvane.LivePreviewTimer();
        app.wait_until([&] { return !ready.isEmpty(); });
        const image_control* picture = control<image_control>(app.Marvane, "Image1");
        QVERIFY(!picture->overlay().empty());
        QCOMPARE(picture->overlay_region(), control<picture_area>(app.Marvane, "ScrollBox1")->visible_region());
        QVERIFY(control<QLabel>(app.Marvane, "PreviewStatus")->text().startsWith(QStringLiteral("Preview")));
        QVERIFY(app.messages.boxes.empty());
    }

    // Typed into, an entry moves the handles; the band's lines move one at a time, and its
    // check box clears it.
    void entriesAndHandlesShowTheSameRegions()
    {
        app_forms app;
        open_at_actual_pixels(app);
        control<QCheckBox>(app.BokehSettings, "CheckBoxFocusBand")->setChecked(true);
        QCOMPARE(app.BokehSettings.texts()[setting::focus_band], std::string("240,360,60"));
        auto* width = control<QLineEdit>(app.BokehSettings, "EditBandWidth");
        width->selectAll();
        QTest::keyClicks(width, QStringLiteral("100"));
        QCOMPARE(app.BokehSettings.texts()[setting::focus_band], std::string("250,350,60"));
        QVERIFY(std::abs(knob_at(app, handle::band_second_line).y() - 350 * SCALE) <= 1e-9);
        // The first line up to the photo's row 100; the second stays.
        drag_knob(app, handle::band_first_line, {knob_at(app, handle::band_first_line).x(), 100 * SCALE});
        QCOMPARE(app.BokehSettings.texts()[setting::focus_band], std::string("100,350,60"));
        QCOMPARE(entry_text(app, "EditBandMiddle"), QStringLiteral("225"));
        // Its turning handle, left of the middle on the middle line, taken to straight above it.
        const QPointF middle = knob_at(app, handle::band_middle);
        drag_knob(app, handle::band_turn, middle - QPointF(0, 80));
        QCOMPARE(entry_text(app, "EditBandAngle"), QStringLiteral("90"));
        QVERIFY(std::abs(knob_at(app, handle::band_middle).x() - middle.x()) <= 0.5);
        control<QCheckBox>(app.BokehSettings, "CheckBoxFocusBand")->setChecked(false);
        QCOMPARE(app.BokehSettings.texts()[setting::focus_band], std::string());
        QVERIFY(!handles_of(app)->handle_position(handle::band_middle));
        QCOMPARE(entry_text(app, "EditBandWidth"), QString());
    }

    // See the Depth colours what is blurred and leaves what is sharp clear; a depth map a run
    // would refuse says why in the view.
    void seeTheDepthShowsTheBlurOrWhyNot()
    {
        app_forms app;
        open_at_actual_pixels(app);
        app.trigger("FocusEllipse1");
        auto* view = app.Marvane.findChild<depth_view*>();
        QVERIFY(view);
        app.trigger("SeeDepth1");
        app.wait_until([&] { return !view->colours().isNull(); });
        const QImage& colours = view->colours();
        QCOMPARE(qAlpha(colours.pixel(colours.width() / 2, colours.height() / 2)), 0);
        QVERIFY(qAlpha(colours.pixel(2, 2)) > 0);
        QVERIFY(control<QLabel>(app.Marvane, "DepthMessage")->text().contains(QStringLiteral("20 px")));

        put_file(QFile::encodeName(app.folder.filePath(QStringLiteral("square.png"))).toStdString(), depth_ramp_png(64, 64));
        settings_texts texts = app.BokehSettings.texts();
        texts[setting::depth] = QFile::encodeName(app.folder.filePath(QStringLiteral("square.png"))).toStdString();
        app.BokehSettings.set_texts(texts);
        auto* message = control<QLabel>(app.Marvane, "DepthMessage");
        app.wait_until([&] { return message->text().contains(QStringLiteral("their shapes differ")); });
        QVERIFY(view->colours().isNull());
        QVERIFY(message->isVisible());
    }

private:
    static double picture_control_zoom(const app_forms& app) { return control<image_control>(app.Marvane, "Image1")->zoom(); }
};

QTEST_MAIN(RegionsTest)
#include "test_ui_regions.moc"
