#include "UnitBokehSettings.h"
#include "bitmap32.h"
#include "depth_view.h"
#include "focus_handles.h"
#include "image_control.h"
#include "focus_map.h"
#include "marvane_forms.h"
#include "messages.h"
#include "photo_file.h"
#include "presets.h"
#include "startup.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QScrollArea>
#include <QMouseEvent>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace {

// One step of the session and what it waits for: the document's commands before it to
// end, a live preview or a radius map to arrive.
struct step {
    enum class wait { idle, preview, depth } after;
    std::function<void()> act;
};

void trigger(marvane_forms& forms, const char* action)
{
    forms.Marvane.findChild<QAction*>(QString::fromLatin1(action))->trigger();
}

rgb8_image shown(marvane_forms& forms)
{
    return bitmap_to_rgb8(forms.Marvane.findChild<image_control*>(QStringLiteral("Image1"))->picture());
}

bool same(const rgb8_image& a, const rgb8_image& b)
{
    return a.width == b.width && a.height == b.height && a.pixels == b.pixels;
}

// The picture control, which the mouse steps press, move and release on.
image_control* picture_of(marvane_forms& forms)
{
    return forms.Marvane.findChild<image_control*>(QStringLiteral("Image1"));
}

// The point at `x`, `y` (0 to 1 of the picture control's width and height).
QPoint on_picture(marvane_forms& forms, double x, double y)
{
    const QSize size = picture_of(forms)->size();
    return {static_cast<int>(size.width() * x), static_cast<int>(size.height() * y)};
}

// A mouse event of `type` at `at` on the picture, with `buttons` held: the steps' mouse.
void mouse(marvane_forms& forms, QEvent::Type type, QPoint at, Qt::MouseButtons buttons)
{
    image_control* image = picture_of(forms);
    QMouseEvent event(type, QPointF(at), QPointF(image->mapToGlobal(at)), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(image, &event);
}

// Presses the left button at the first of `points` and moves through the others; release ends the drag.
void press_and_move(marvane_forms& forms, const std::vector<QPoint>& points)
{
    mouse(forms, QEvent::MouseButtonPress, points.front(), Qt::LeftButton);
    for (const QPoint& at : points) mouse(forms, QEvent::MouseMove, at, Qt::LeftButton);
}

void release(marvane_forms& forms, QPoint at)
{
    mouse(forms, QEvent::MouseButtonRelease, at, Qt::NoButton);
}

} // namespace

// The desktop program run without a person in a real X server, as a photographer would use
// it: it opens PICTURE, picks a preset and waits for the live preview, applies it, compares
// with the photo as opened (held and split), undoes and redoes the run, saves the result,
// takes a smaller working size, drags a rectangle for Select Subject, paints a stroke that
// keeps more sharp, applies with the mask, exports at full resolution, drags a focus
// ellipse's handles, shows See the Depth, previews a real lens over a depth map and quits. A screenshot of the window is saved into
// OUT_DIR at each stage. Any message,
// a result that is not what the window showed or a picture that undo does not give back
// goes to standard error and makes the exit status 1.
int main(int argc, char* argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: marvane_smoke PICTURE OUT_DIR\n");
        return 2;
    }
    const QString picture = QString::fromLocal8Bit(argv[1]);
    const QDir out(QString::fromLocal8Bit(argv[2]));
    const QString saved = out.filePath(QStringLiteral("smoke-result.jpg"));
    int failures = 0;
    const auto fail = [&failures](const char* what) {
        std::fprintf(stderr, "marvane_smoke: %s\n", what);
        ++failures;
    };
    file_dialogs dialogs = platform_file_dialogs();
    const QString exported = out.filePath(QStringLiteral("smoke-full-resolution.png"));
    const QString mask = out.filePath(QStringLiteral("smoke-mask.png"));
    const QString depth_file = out.filePath(QStringLiteral("smoke-depth.png"));
    // Save As asks with the platform's title, the export and Save Mask with their own.
    dialogs.save_picture = [saved, exported, mask](QWidget*, const QString& caption, const QString&, const QString&) {
        return caption.isEmpty() ? saved : caption.startsWith(QStringLiteral("Save Mask")) ? mask : exported;
    };
    int program_argc = 1;
    std::deque<step> steps;
    rgb8_image opened, applied;
    const int exit_code = run_desktop(
        program_argc, argv,
        [&](marvane_forms& forms) {
            set_message_presenter([&failures](QWidget*, const message_box& box) {
                std::fprintf(stderr, "%s: %s\n", qPrintable(box.title), qPrintable(box.text));
                ++failures;
            });
            // Quitting closes the window, which asks about the unsaved result.
            set_unsaved_asker([](QWidget*, const QString&) { return unsaved_answer::discard; });
            TMarvane& window = forms.Marvane;
            const auto screenshot = [&window, out](const char* name) {
                // The status bar lays its new texts out first.
                QCoreApplication::processEvents();
                window.grab().save(out.filePath(QStringLiteral("smoke-%1.png").arg(QString::fromLatin1(name))));
            };
            steps = {
                {step::wait::idle, [&window, picture] { window.open_file(picture); }},
                {step::wait::idle,
                 [&, screenshot] {
                     screenshot("1-opened");
                     opened = shown(forms);
                     for (const preset& look : builtin_presets())
                         if (std::string(look.name) == "Night Lights")
                             forms.BokehSettings.set_texts(with_preset(forms.BokehSettings.texts(), look));
                     forms.BokehSettings.Timer1Timer();
                     window.LivePreviewTimer();
                 }},
                {step::wait::preview,
                 [&forms, screenshot] {
                     screenshot("2-live-preview");
                     forms.BokehSettings.ButtonGenerateBokehClick();
                 }},
                {step::wait::idle,
                 [&, screenshot] {
                     screenshot("3-applied");
                     applied = shown(forms);
                     if (same(applied, opened)) fail("Apply changed nothing");
                     trigger(forms, "ShowOriginal1");
                     screenshot("4-original");
                     trigger(forms, "ShowOriginal1");
                     trigger(forms, "SplitView1");
                     screenshot("5-split");
                     trigger(forms, "SplitView1");
                     trigger(forms, "Undo1");
                 }},
                {step::wait::idle,
                 [&, screenshot] {
                     screenshot("6-undone");
                     if (!same(shown(forms), opened)) fail("Undo did not give the photo back as opened");
                     trigger(forms, "Redo1");
                 }},
                {step::wait::idle,
                 [&] {
                     if (!same(shown(forms), applied)) fail("Redo did not give the result back");
                     trigger(forms, "SaveAs1");
                 }},
                // The document writes the file on its engine thread.
                {step::wait::idle,
                 [&] {
                     const photo written = read_photo(QFile::encodeName(saved).toStdString());
                     if (written.pixels.width != applied.width || written.pixels.height != applied.height)
                         fail("the saved result has another size than the one shown");
                     window.grab().save(out.filePath(QStringLiteral("smoke-screenshot.png")));
                     // A smaller working size, so that the export is larger than what is shown.
                     forms.BokehSettings.findChild<QComboBox*>(QStringLiteral("ComboBoxFFTSize"))
                         ->setCurrentText(QStringLiteral("256"));
                 }},
                {step::wait::idle,
                 [&, screenshot] {
                     trigger(forms, "SelectSubject1");
                     press_and_move(forms, {on_picture(forms, 0.3, 0.25), on_picture(forms, 0.5, 0.5),
                                            on_picture(forms, 0.7, 0.75)});
                     screenshot("7-subject-rectangle");
                     release(forms, on_picture(forms, 0.7, 0.75));
                 }},
                {step::wait::idle,
                 [&, screenshot] {
                     screenshot("8-subject-found");
                     if (forms.BokehSettings.texts()[setting::mask] != EMBEDDED_DEPTH) fail("Select Subject made no mask");
                     // A hard keep-sharp stroke along the row of lights below the subject.
                     trigger(forms, "KeepSharpBrush1");
                     forms.Marvane.findChild<QSpinBox*>(QStringLiteral("BrushSize"))->setValue(36);
                     forms.Marvane.findChild<QSpinBox*>(QStringLiteral("BrushHardness"))->setValue(80);
                     press_and_move(forms, {on_picture(forms, 0.08, 0.86), on_picture(forms, 0.3, 0.87),
                                            on_picture(forms, 0.6, 0.85), on_picture(forms, 0.92, 0.86)});
                     release(forms, on_picture(forms, 0.92, 0.86));
                 }},
                {step::wait::idle,
                 [&, screenshot] {
                     // The pointer rests on the stroke's end, so the brush's circle shows too.
                     mouse(forms, QEvent::MouseMove, on_picture(forms, 0.92, 0.86), Qt::NoButton);
                     screenshot("8-subject-painted");
                     const QImage& levels = window.document().mask().levels;
                     const QPoint stroke(levels.width() / 2, levels.height() * 86 / 100);
                     if (levels.isNull() || levels.pixelColor(stroke).red() < 250) fail("the stroke painted no mask");
                     trigger(forms, "SaveMask1");
                 }},
                {step::wait::idle,
                 [&] {
                     const photo written = read_photo(QFile::encodeName(mask).toStdString());
                     const picture_view& view = window.document().view();
                     if (written.pixels.width != view.source_width || written.pixels.height != view.source_height)
                         fail("the saved mask has another size than the photo");
                     trigger(forms, "KeepSharpBrush1");
                     forms.BokehSettings.ButtonGenerateBokehClick();
                 }},
                {step::wait::idle,
                 [&, screenshot] {
                     screenshot("9-subject-applied");
                     trigger(forms, "ExportFullResolution1");
                 }},
                {step::wait::idle,
                 [&, screenshot] {
                     screenshot("10-exported");
                     const photo written = read_photo(QFile::encodeName(exported).toStdString());
                     const picture_view& view = window.document().view();
                     if (written.pixels.width != view.source_width || written.pixels.height != view.source_height)
                         fail("the exported picture has another size than the photo");
                     if (view.shown.width() >= view.source_width) fail("the working picture was not reduced");
                     // A focus ellipse, moved and widened by dragging its handles.
                     trigger(forms, "FocusEllipse1");
                     auto* handles = window.findChild<focus_handles*>();
                     const auto drag = [handles](focus_handles::handle which, QPointF by) {
                         QWidget* knob = handles->handle_widget(which);
                         const QPointF from = *handles->handle_position(which);
                         for (const auto& [type, at, buttons] :
                              {std::tuple{QEvent::MouseButtonPress, from, Qt::MouseButtons(Qt::LeftButton)},
                               std::tuple{QEvent::MouseMove, from + by / 2, Qt::MouseButtons(Qt::LeftButton)},
                               std::tuple{QEvent::MouseMove, from + by, Qt::MouseButtons(Qt::LeftButton)},
                               std::tuple{QEvent::MouseButtonRelease, from + by, Qt::MouseButtons(Qt::NoButton)}}) {
                             // Each point where the handle then is: it moves as it is dragged.
                             const QPointF local = at - QPointF(knob->pos());
                             QMouseEvent event(type, local, knob->mapToGlobal(local), Qt::LeftButton, buttons, Qt::NoModifier);
                             QApplication::sendEvent(knob, &event);
                         }
                     };
                     const std::string placed = forms.BokehSettings.texts()[setting::focus_ellipse];
                     drag(focus_handles::handle::ellipse_centre, {-40, 10});
                     drag(focus_handles::handle::ellipse_radius_x, {30, 0});
                     drag(focus_handles::handle::ellipse_turn, {0, 40});
                     if (forms.BokehSettings.texts()[setting::focus_ellipse] == placed) fail("dragging the handles changed no ellipse");
                     auto* pages = forms.BokehSettings.findChild<QTabWidget*>(QStringLiteral("PageControl1"));
                     pages->setCurrentIndex(pages->count() - 1);
                     screenshot("11-focus-ellipse");
                     trigger(forms, "SeeDepth1");
                 }},
                {step::wait::depth,
                 [&, screenshot] {
                     screenshot("12-see-depth");
                     if (window.findChild<depth_view*>()->colours().isNull()) fail("See the Depth shows no colours");
                     trigger(forms, "SeeDepth1");
                     // Back to the picture before the subject's run, which the preview shows.
                     trigger(forms, "Undo1");
                 }},
                {step::wait::idle,
                 [&, depth_file] {
                     // 85 mm at f/1.8 on full frame, focused at 2 m, over a map from 10 m at the top
                     // to 1 m at the bottom, typed on the Aperture page.
                     const picture_view& view = window.document().view();
                     QImage depth(view.source_width, view.source_height, QImage::Format_Grayscale8);
                     for (int y = 0; y < depth.height(); ++y)
                         std::fill_n(depth.scanLine(y), depth.width(), static_cast<uchar>(255 * y / std::max(1, depth.height() - 1)));
                     if (!depth.save(depth_file)) fail("the depth map could not be written");
                     settings_texts texts = forms.BokehSettings.texts();
                     texts[setting::depth] = QFile::encodeName(depth_file).toStdString();
                     for (const auto& [id, text] : {std::pair{setting::depth_near, "1"}, std::pair{setting::depth_far, "10"},
                                                    std::pair{setting::f_number, "1.8"}, std::pair{setting::focus_distance, "2"}})
                         texts[id] = text;
                     forms.BokehSettings.set_texts(texts);
                     auto* pages = forms.BokehSettings.findChild<QTabWidget*>(QStringLiteral("PageControl1"));
                     pages->setCurrentIndex(2);
                     auto* focal_length = forms.BokehSettings.findChild<QLineEdit*>(QStringLiteral("EditFocalLength"));
                     focal_length->setFocus();
                     focal_length->setText(QStringLiteral("85"));
                     // Without a window manager the window may not take the keyboard, which would scroll the page.
                     forms.BokehSettings.findChild<QScrollArea*>(QStringLiteral("TabSheet3Scroll"))->ensureWidgetVisible(focal_length);
                     window.LivePreviewTimer();
                 }},
                {step::wait::preview,
                 [&, screenshot] {
                     screenshot("13-lens");
                     if (picture_of(forms)->overlay().empty()) fail("the lens gave no preview");
                     QApplication::quit();
                 }},
            };
            picture_document& document = window.document();
            const auto next = [&steps] {
                if (steps.empty()) return;
                const std::function<void()> act = steps.front().act;
                steps.pop_front();
                act();
            };
            QObject::connect(&document, &picture_document::state_changed, &window, [&document, &steps, next] {
                if (!document.busy() && !steps.empty() && steps.front().after == step::wait::idle)
                    QTimer::singleShot(0, &document, next);
            });
            QObject::connect(&document, &picture_document::preview_ready, &window, [&steps, next] {
                if (!steps.empty() && steps.front().after == step::wait::preview) QTimer::singleShot(0, next);
            });
            QObject::connect(&document, &picture_document::radius_map_ready, &window, [&steps, next] {
                if (!steps.empty() && steps.front().after == step::wait::depth) QTimer::singleShot(0, next);
            });
            QTimer::singleShot(0, &window, next);
        },
        dialogs);
    return failures > 0 ? 1 : exit_code;
}
