#pragma once

#include "marvane_forms.h"
#include "messages.h"
#include "rgb8_image.h"
#include "rgb_pictures.h"

#include <QMimeData>
#include <QObject>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <vector>

// Records every message and every question about unsaved work instead of showing a modal
// box, for as long as it lives; the questions get `answer`.
class message_log {
public:
    message_log();
    ~message_log();
    message_log(const message_log&) = delete;
    message_log& operator=(const message_log&) = delete;

    std::vector<message_box> boxes;
    std::vector<QString> questions;
    unsaved_answer answer = unsaved_answer::discard;

private:
    message_presenter previous_;
    unsaved_asker previous_asker_;
};

// The child of `form` named `name`, which must be a T: a missing or renamed control ends
// the test program with its name, rather than failing later on a null pointer. Looked up by
// name and then cast, since not every control of the program has a Qt meta-object.
template <class T> T* control(const QObject& form, const char* name)
{
    T* found = dynamic_cast<T*>(form.findChild<QObject*>(QString::fromLatin1(name)));
    if (!found) qFatal("%s has no control named %s of the type the test expects", form.metaObject()->className(), name);
    return found;
}

// A drag of the local files at `paths`, as a file manager offers it.
std::unique_ptr<QMimeData> file_drag(const QStringList& paths);

// Drags `data` into the main window and drops it there, then lets the opening that the drop
// schedules run. Qt delivers a drop to the widget that accepted the drag's entry, so the
// entry comes first, as in a real drag.
void drop(TMarvane& Marvane, const QMimeData* data);

// A `width` x `height` scene for Select Subject and the focus mask: dark stripes every eighth
// row on blue, whose blur shows everywhere, and over `subject` (none when empty) a warm
// subject with a texture of its own.
rgb8_image subject_scene(int width, int height, const QRect& subject);

// The program's three forms as it creates them, the main window shown, its file dialogs
// answering from `open_path` and `save_path`, and a folder for test files. The program's
// settings live in `settings_folder`, or in `settings` when a test names one, so that a
// second set of forms there starts as the program's next start would.
struct app_forms {
    explicit app_forms(const QString& settings = QString());

    // Opens `path` through File > "Open File..." and waits for the opening to end.
    void open(const QString& path);

    // Waits until the commands queued on the engine's thread have ended and their
    // results reached the window.
    void wait_idle();

    // Processes events until `done` holds, however long the machine takes: a command that
    // never ends is left to the test's own time limit.
    void wait_until(const std::function<bool()>& done);

    // Clicks "Apply Bokeh to Image" and waits for the run to end.
    void apply();

    // Writes `picture` as a JPEG file named `name` in the folder; returns its path.
    QString write_jpeg(const QString& name, const rgb8_image& picture) const;

    // Writes a smooth width x height photo as a JPEG file named `name` and opens it.
    void open_photo(const QString& name, int width, int height);

    // What Image1 shows, as interleaved RGB, and its size in picture pixels.
    rgb8_image shown() const;
    QSize shown_size() const;

    // Triggers the main window's action named `name` once the commands before have ended,
    // and waits for what it queued.
    void trigger(const char* name);

    message_log messages;
    QTemporaryDir folder;
    QString open_path;           // what the open dialog answers; empty: cancelled
    QString save_path;           // what the save dialog answers; empty: cancelled
    QString proposed_save_path;  // what the save dialog was given
    QString settings_open_path;  // what the settings dialogs answer; empty: cancelled
    QString settings_save_path;
    QString proposed_settings_path;
    int open_dialogs = 0;        // how often the open dialog ran
    QString open_dialog_folder;  // the folder the open dialog last started in
    QString open_dialog_filter;  // the filters the dialogs were given last
    QString save_dialog_filter;
    QString save_dialog_caption;  // the title the last save dialog was given
    int save_dialogs = 0;        // how often the save dialog ran

    QTemporaryDir settings_folder;
    bool settings_placed;  // before the forms read them

    marvane_forms forms;
    TMarvane& Marvane = forms.Marvane;
    TBokehSettings& BokehSettings = forms.BokehSettings;
    TFormAbout& FormAbout = forms.FormAbout;
};
