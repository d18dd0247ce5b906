#pragma once

#include "settings.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// What the program remembers from one start to the next, in the user's settings (QSettings,
// an INI file under the user's configuration folder): recent files, the folders last used,
// the window's geometry and the panel's texts. Every read falls back to the first start's
// value when nothing, or something unreadable, is stored.
class program_memory {
public:
    // How many recent files the File menu lists.
    static constexpr int RECENT_FILES = 8;

    // The photos opened last, the latest first.
    QStringList recent_files() const;
    // Puts `path` first, once, dropping the oldest beyond RECENT_FILES.
    void add_recent_file(const QString& path);

    // The folder a photo was last opened from, and saved into; empty at first.
    QString open_folder() const;
    void set_open_folder(const QString& folder);
    QString save_folder() const;
    void set_save_folder(const QString& folder);

    // QWidget::saveGeometry's record of the main window; empty at first.
    QByteArray window_geometry() const;
    void set_window_geometry(const QByteArray& geometry);

    // Where the user's presets are kept: settings files beside the program's settings.
    QString presets_folder() const;

    // The panel's texts as last left, each as typed; the defaults for those never stored.
    settings_texts panel_texts() const;
    void set_panel_texts(const settings_texts& texts);
};
