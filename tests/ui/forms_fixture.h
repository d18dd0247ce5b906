#pragma once

#include "Unit1.h"
#include "UnitAbout.h"
#include "UnitBokehSettings.h"
#include "messages.h"
#include "rgb8_image.h"

#include <QString>
#include <QTemporaryDir>

#include <vector>

// Records every message instead of showing a modal box, for as long as it lives.
class message_log {
public:
    message_log();
    ~message_log();
    message_log(const message_log&) = delete;
    message_log& operator=(const message_log&) = delete;

    std::vector<message_box> boxes;

private:
    message_presenter previous_;
};

// The three forms created as the program creates them, the main window shown, its
// file dialogs answering from `open_path` and `save_path`, and a folder for test files.
struct app_forms {
    app_forms();

    // Opens `path` through File > "Open File...".
    void open(const QString& path);

    message_log messages;
    TMarvane Marvane;
    TBokehSettings BokehSettings{Marvane};
    TFormAbout FormAbout{Marvane};
    QTemporaryDir folder;
    QString open_path;           // what the open dialog answers; empty: cancelled
    QString save_path;           // what the save dialog answers; empty: cancelled
    QString proposed_save_path;  // what the save dialog was given
    int save_dialogs = 0;        // how often the save dialog ran
};

// A smooth colour picture of the given size, easy on JPEG.
rgb8_image test_picture(int width, int height);

// Writes `picture` as a JPEG file named `name` in `folder`; returns its path.
QString write_jpeg(const QTemporaryDir& folder, const QString& name, const rgb8_image& picture);

// What Image1 shows, as interleaved RGB.
rgb8_image shown(const TMarvane& Marvane);

bool operator==(const rgb8_image& a, const rgb8_image& b);
