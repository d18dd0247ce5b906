/*
 * Keeps a handful of values under fixed keys in one per-user INI file. The class holds no state:
 * each method opens its own short-lived QSettings through stored(), and what it sets is written
 * out at the latest when that object is destroyed. A getter and its setter must spell the same
 * key, since a missing key reads as an empty value, not as an error.
 */
#include "program_memory.h"

#include "messages.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <memory>

namespace {

std::unique_ptr<QSettings> stored()
{
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QString::fromUtf8(APPLICATION_TITLE),
                                       QString::fromUtf8(APPLICATION_TITLE));
}

QString panel_key(const setting_row& row)
{
    return QStringLiteral("panel/") + QString::fromLatin1(row.key);
}

} // namespace

QStringList program_memory::recent_files() const
{
    return stored()->value(QStringLiteral("files/recent")).toStringList().mid(0, RECENT_FILES);
}

void program_memory::add_recent_file(const QString& path)
{
    QStringList files = recent_files();
    // Taking the path out first moves a reopened photo to the front instead of listing it twice:
    // adding c to a, b, c gives c, a, b.
    files.removeAll(path);
    files.prepend(path);
    stored()->setValue(QStringLiteral("files/recent"), files.mid(0, RECENT_FILES));
}

QString program_memory::open_folder() const
{
    return stored()->value(QStringLiteral("files/open_folder")).toString();
}

void program_memory::set_open_folder(const QString& folder)
{
    stored()->setValue(QStringLiteral("files/open_folder"), folder);
}

QString program_memory::save_folder() const
{
    return stored()->value(QStringLiteral("files/save_folder")).toString();
}

void program_memory::set_save_folder(const QString& folder)
{
    stored()->setValue(QStringLiteral("files/save_folder"), folder);
}

QByteArray program_memory::window_geometry() const
{
    return stored()->value(QStringLiteral("window/geometry")).toByteArray();
}

void program_memory::set_window_geometry(const QByteArray& geometry)
{
    stored()->setValue(QStringLiteral("window/geometry"), geometry);
}

QString program_memory::presets_folder() const
{
    // Derived from where QSettings puts the INI file, so the two stay side by side; the path is
    // only composed here, no folder is made.
    return QFileInfo(stored()->fileName()).absoluteDir().filePath(QStringLiteral("presets"));
}

settings_texts program_memory::panel_texts() const
{
    const std::unique_ptr<QSettings> settings = stored();
    settings_texts texts;
    for (const setting_row& row : setting_table()) {
        if (!row.control) continue;
        const QVariant text = settings->value(panel_key(row));
        // A key never stored gives a null value, which leaves the row at the text a fresh
        // settings_texts has.
        if (text.canConvert<QString>() && !text.isNull()) texts[row.id] = text.toString().toStdString();
    }
    return texts;
}

void program_memory::set_panel_texts(const settings_texts& texts)
{
    const std::unique_ptr<QSettings> settings = stored();
    for (const setting_row& row : setting_table())
        if (row.control) settings->setValue(panel_key(row), QString::fromStdString(texts[row.id]));
}
