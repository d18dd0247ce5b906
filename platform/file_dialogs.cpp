#include "file_dialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// Qt takes the patterns from the last parenthesis of an entry; hiding the details
// strips that parenthesis again, so the user sees each entry's own name.
QString qt_filter(const QString& filter)
{
    return qt_name_filters(filter).join(QStringLiteral(";;"));
}

// Settings files are plain text; marvane-cli --settings reads any name.
const QString SETTINGS_FILTER = QStringLiteral("Marvane settings (*.txt);;All files (*)");

} // namespace

QStringList qt_name_filters(const QString& filter)
{
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts).join(QLatin1Char(' '));
        filters << parts[i] + QStringLiteral(" (") + patterns + QLatin1Char(')');
    }
    return filters;
}

QString with_chosen_extension(const QString& path, const QString& chosen)
{
    if (!QFileInfo(path).suffix().isEmpty()) return path;
    // The first pattern of the entry's parenthesis, "*.png", gives the extension.
    const QRegularExpressionMatch pattern = QRegularExpression(QStringLiteral("\\(\\*(\\.\\w+)")).match(chosen);
    if (!pattern.hasMatch()) return path;
    QString named = path;
    if (named.endsWith(QLatin1Char('.'))) named.chop(1);
    return named + pattern.captured(1);
}

file_dialogs platform_file_dialogs()
{
    return {
        [](QWidget* parent, const QString& filter, const QString& folder) {
            return QFileDialog::getOpenFileName(parent, QString(), folder, qt_filter(filter), nullptr,
                                                QFileDialog::HideNameFilterDetails);
        },
        [](QWidget* parent, const QString& caption, const QString& filter, const QString& proposed) {
            QString chosen;
            const QString path = QFileDialog::getSaveFileName(parent, caption, proposed, qt_filter(filter), &chosen,
                                                              QFileDialog::HideNameFilterDetails);
            return path.isEmpty() ? path : with_chosen_extension(path, chosen);
        },
        [](QWidget* parent, const QString& folder) {
            return QFileDialog::getOpenFileName(parent, QStringLiteral("Load Settings"), folder, SETTINGS_FILTER);
        },
        [](QWidget* parent, const QString& proposed) {
            return QFileDialog::getSaveFileName(parent, QStringLiteral("Save Preset"), proposed, SETTINGS_FILTER);
        },
    };
}
