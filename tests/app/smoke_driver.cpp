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
#include <QMouseEvent>
#include <QTabWidget>
#include <QTimer>

#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <tuple>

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

} // namespace

// The desktop program run without a person in a real X server, as a photographer would use
// it: it opens PICTURE, picks a preset and waits for the live preview, applies it, compares
// with the photo as opened (held and split), undoes and redoes the run, saves the result,
// takes a smaller working size, drags a rectangle for Select Subject, applies with the
// subject's mask, exports at full resolution, drags a focus ellipse's handles, shows See the
// Depth and quits. A screenshot of the window is saved into OUT_DIR at each stage. Any message,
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
    // Save As asks with the platform's title, the export with its own.
    dialogs.save_picture = [saved, exported](QWidget*, const QString& caption, const QString&, const QString&) {
        return caption.isEmpty() ? saved : exported;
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
                     auto* image = window.findChild<image_control*>(QStringLiteral("Image1"));
                     const QSize size = image->size();
                     const auto send = [image](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
                         QMouseEvent event(type, QPointF(at), QPointF(image->mapToGlobal(at)), Qt::LeftButton, buttons,
                                           Qt::NoModifier);
                         QApplication::sendEvent(image, &event);
                     };
                     send(QEvent::MouseButtonPress, {size.width() * 3 / 10, size.height() / 4}, Qt::LeftButton);
                     send(QEvent::MouseMove, {size.width() / 2, size.height() / 2}, Qt::LeftButton);
                     send(QEvent::MouseMove, {size.width() * 7 / 10, size.height() * 3 / 4}, Qt::LeftButton);
                     screenshot("7-subject-rectangle");
                     send(QEvent::MouseButtonRelease, {size.width() * 7 / 10, size.height() * 3 / 4}, Qt::NoButton);
                 }},
                {step::wait::idle,
                 [&, screenshot] {
                     screenshot("8-subject-found");
                     if (forms.BokehSettings.texts()[setting::mask] != EMBEDDED_DEPTH) fail("Select Subject made no mask");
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
