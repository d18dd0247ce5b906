/*
 * Drives the program's real forms for a test with no modal window in the way: dialogs, message
 * boxes and questions about unsaved work are answered from fields the test sets, and what each was
 * given is recorded. Commands go through the same named actions and buttons a user would press.
 * Opening, triggering and applying return only when the document is no longer busy, so a test
 * reads a settled picture. The settings path must be set before the forms are built.
 */
#include "forms_fixture.h"

#include "bitmap32.h"
#include "image_control.h"
#include "jpeg.h"
#include "jpeg_fixtures.h"
#include "rgb8_files.h"

#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QPushButton>
#include <QSettings>
#include <QUrl>
#include <QtTest>

namespace {

// The lambdas keep a reference to `app` and read its answers when a dialog runs, so a test may
// change a path between commands. This is called while `forms` is still being built, so it may
// only bind the reference here.
file_dialogs answering_from(app_forms& app)
{
    return {
        [&app](QWidget*, const QString& filter, const QString& folder) {
            ++app.open_dialogs;
            app.open_dialog_filter = filter;
            app.open_dialog_folder = folder;
            return app.open_path;
        },
        [&app](QWidget*, const QString& caption, const QString& filter, const QString& proposed) {
            ++app.save_dialogs;
            app.save_dialog_caption = caption;
            app.save_dialog_filter = filter;
            app.proposed_save_path = proposed;
            return app.save_path;
        },
        [&app](QWidget*, const QString&) { return app.settings_open_path; },
        [&app](QWidget*, const QString& proposed) {
            app.proposed_settings_path = proposed;
            return app.settings_save_path;
        },
    };
}

// Returns a value only so that it can run as a member initializer: setPath affects just the
// QSettings objects created after it.
bool place_settings(const QString& folder)
{
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder);
    return true;
}

} // namespace

message_log::message_log()
    : previous_(set_message_presenter([this](QWidget*, const message_box& box) { boxes.push_back(box); })),
      previous_asker_(set_unsaved_asker([this](QWidget*, const QString& text) {
          questions.push_back(text);
          return answer;
      }))
{
}

// Puts back what was installed before, so nested logs must end in reverse order of their creation.
message_log::~message_log()
{
    set_unsaved_asker(previous_asker_);
    set_message_presenter(previous_);
}

std::unique_ptr<QMimeData> file_drag(const QStringList& paths)
{
    auto data = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
    data->setUrls(urls);
    return data;
}

void drop(TMarvane& Marvane, const QMimeData* data)
{
    QDragEnterEvent enter(QPoint(400, 300), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&Marvane, &enter);
    QDropEvent event(QPointF(400, 300), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&Marvane, &event);
    QCoreApplication::processEvents();
}

app_forms::app_forms(const QString& settings)
    : settings_placed(place_settings(settings.isEmpty() ? settings_folder.path() : settings)),
      forms(answering_from(*this))
{
    Marvane.show();
}

void app_forms::open(const QString& path)
{
    open_path = path;
    trigger("OpenFile1");
}

rgb8_image subject_scene(int width, int height, const QRect& subject)
{
    rgb8_image scene = uniform_picture(width, height, 40, 110, 160);
    // Index of a pixel's red byte: in a picture 300 wide, (2, 1) gives (300 + 2) * 3 = 906.
    const auto at = [width](int x, int y) { return static_cast<std::size_t>((y * width + x) * 3); };
    for (int y = 0; y < height; y += 8)
        for (int x = 0; x < width; ++x) scene.pixels[at(x, y) + 1] = 20;
    // QRect's bottom and right are inclusive, and an empty rectangle has them before top and left,
    // so nothing is drawn. The subject is not clipped: it must lie inside the scene.
    for (int y = subject.top(); y <= subject.bottom(); ++y)
        for (int x = subject.left(); x <= subject.right(); ++x) {
            scene.pixels[at(x, y)] = 230;
            // Green runs from 60 to 180 in steps of 20 across seven columns: x = 10 gives 60 + 3 *
            // 20 = 120.
            scene.pixels[at(x, y) + 1] = static_cast<std::uint8_t>(60 + (x % 7) * 20);
            scene.pixels[at(x, y) + 2] = 40;
        }
    return scene;
}

QString app_forms::write_jpeg(const QString& name, const rgb8_image& picture) const
{
    const QString path = folder.filePath(name);
    jpeg_write(QFile::encodeName(path).toStdString(), picture);
    return path;
}

void app_forms::open_photo(const QString& name, int width, int height)
{
    open(write_jpeg(name, gradient_picture(width, height)));
}

rgb8_image app_forms::shown() const
{
    return bitmap_to_rgb8(control<image_control>(Marvane, "Image1")->picture());
}

QSize app_forms::shown_size() const
{
    const bitmap32& picture = control<image_control>(Marvane, "Image1")->picture();
    return {picture.width(), picture.height()};
}

void app_forms::trigger(const char* name)
{
    // A command that would change the picture is off while another runs.
    wait_idle();
    control<QAction>(Marvane, name)->trigger();
    wait_idle();
}

void app_forms::wait_idle()
{
    wait_until([this] { return !Marvane.document().busy(); });
}

void app_forms::wait_until(const std::function<bool()>& done)
{
    while (!done()) QTest::qWait(10);
}

void app_forms::apply()
{
    // A run in progress disables the button, and a click on a disabled button does nothing.
    wait_idle();
    control<QPushButton>(BokehSettings, "ButtonGenerateBokeh")->click();
    wait_idle();
}
