#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

// The program's file dialogs: pictures and settings files. Filters are written "Name|patterns|Name|patterns",
// patterns separated by ";". Tests replace the members to choose files without a person.
struct file_dialogs {
    // Asks for a picture to open, starting in `folder` (the dialog's choice when empty): its
    // path, or an empty string when cancelled.
    std::function<QString(QWidget* parent, const QString& filter, const QString& folder)> open_picture;
    // Asks for a name to save under, with `caption` as the dialog's title (the platform's own
    // when empty), proposing `proposed` and confirming before an existing file is replaced:
    // the path, with the chosen type's extension when the name has none, or an empty string
    // when cancelled.
    std::function<QString(QWidget* parent, const QString& caption, const QString& filter, const QString& proposed)>
        save_picture;
    // Asks for a settings file to read, starting in `folder`: its path, or an empty string.
    std::function<QString(QWidget* parent, const QString& folder)> open_settings;
    // Asks for a name to save settings under, proposing `proposed`: the path, or an empty string.
    std::function<QString(QWidget* parent, const QString& proposed)> save_settings;
};

// Qt's name filters for such a filter: "Name (pattern pattern)", one per entry.
QStringList qt_name_filters(const QString& filter);

// `path` with the extension of the Qt name filter `chosen` ("PNG (*.png)": ".png") when its
// file name has none; as it is otherwise.
QString with_chosen_extension(const QString& path, const QString& chosen);

// The dialogs of the platform. They show each filter entry under its own name.
file_dialogs platform_file_dialogs();
