// gallery-sheet OUTPUT.png|OUTPUT.jpg [--columns N] [--width W] [--title TEXT] [--note TEXT]
//               [--crop X,Y,W,H] PICTURE LABEL ...
// Lays the pictures out in a grid of N columns, each scaled to W pixels wide with its
// label below, under the title and above the note, on a dark ground, and writes the
// sheet as PNG, or as JPEG (quality 85) when the name ends in .jpg. --crop cuts the pictures
// that follow it to that rectangle of their pixels first.

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct cell {
    QImage picture;
    QString label;
};

struct sheet_options {
    QString output;
    int columns = 4;
    int width = 240;
    QString title;
    QString note;
    QRect crop;  // none when null
    std::vector<cell> cells;
};

constexpr int MARGIN = 16;
constexpr int GAP = 12;
const QColor GROUND(22, 24, 28);
const QColor LABEL_COLOUR(200, 204, 212);
const QColor TITLE_COLOUR(240, 240, 240);
const QColor NOTE_COLOUR(150, 156, 166);

bool read_options(const QStringList& arguments, sheet_options& options)
{
    if (arguments.size() < 2) return false;
    options.output = arguments[1];
    for (qsizetype i = 2; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (i + 1 >= arguments.size()) return false;
        if (a == QLatin1String("--columns")) {
            options.columns = arguments[++i].toInt();
        } else if (a == QLatin1String("--width")) {
            options.width = arguments[++i].toInt();
        } else if (a == QLatin1String("--title")) {
            options.title = arguments[++i];
        } else if (a == QLatin1String("--note")) {
            options.note = arguments[++i];
        } else if (a == QLatin1String("--crop")) {
            const QStringList numbers = arguments[++i].split(QLatin1Char(','));
            if (numbers.size() != 4) return false;
            options.crop = QRect(numbers[0].toInt(), numbers[1].toInt(), numbers[2].toInt(), numbers[3].toInt());
        } else {
            QImage picture(a);
            if (picture.isNull()) {
                std::fprintf(stderr, "gallery-sheet: cannot read %s\n", qPrintable(a));
                return false;
            }
            if (!options.crop.isNull()) picture = picture.copy(options.crop);
            options.cells.push_back({picture, arguments[++i]});
        }
    }
    return options.columns > 0 && options.width > 0 && !options.cells.empty();
}

QImage compose(const sheet_options& options)
{
    QFont label_font(QStringLiteral("DejaVu Sans"));
    label_font.setPixelSize(14);
    QFont title_font(label_font);
    title_font.setPixelSize(20);
    title_font.setBold(true);
    const int label_height = QFontMetrics(label_font).height() + 6;
    const int title_height = options.title.isEmpty() ? 0 : QFontMetrics(title_font).height() + GAP;

    // Every picture of a row is scaled to the cell width; a row is as high as its highest.
    std::vector<QImage> scaled;
    for (const cell& c : options.cells)
        scaled.push_back(c.picture.scaledToWidth(options.width, Qt::SmoothTransformation));
    const int count = static_cast<int>(scaled.size());
    const int columns = std::min(options.columns, count);
    const int rows = (count + columns - 1) / columns;
    std::vector<int> row_height(static_cast<std::size_t>(rows), 0);
    for (int i = 0; i < count; ++i) {
        int& h = row_height[static_cast<std::size_t>(i / columns)];
        h = std::max(h, scaled[static_cast<std::size_t>(i)].height());
    }
    const int width = 2 * MARGIN + columns * options.width + (columns - 1) * GAP;
    // The note shows a command: its lines break between words, never at a hyphen.
    QString note = options.note;
    note.replace(QLatin1Char('-'), QChar(0x2011));
    const QRect note_bounds =
        QFontMetrics(label_font).boundingRect(QRect(0, 0, width - 2 * MARGIN, 0), Qt::TextWordWrap, note);
    int height = 2 * MARGIN + title_height - GAP;
    for (const int h : row_height) height += h + label_height + GAP;
    if (!note.isEmpty()) height += note_bounds.height() + GAP;

    QImage sheet(width, height, QImage::Format_RGB32);
    sheet.fill(GROUND);
    QPainter painter(&sheet);
    painter.setRenderHint(QPainter::TextAntialiasing);
    if (!options.title.isEmpty()) {
        painter.setFont(title_font);
        painter.setPen(TITLE_COLOUR);
        painter.drawText(QRect(MARGIN, MARGIN, width - 2 * MARGIN, title_height - GAP), Qt::AlignLeft | Qt::AlignVCenter,
                         options.title);
    }
    painter.setFont(label_font);
    painter.setPen(LABEL_COLOUR);
    int top = MARGIN + title_height;
    for (int r = 0; r < rows; ++r) {
        const int h = row_height[static_cast<std::size_t>(r)];
        for (int c = 0; c < columns && r * columns + c < count; ++c) {
            const auto i = static_cast<std::size_t>(r * columns + c);
            const int left = MARGIN + c * (options.width + GAP);
            painter.drawImage(left, top + (h - scaled[i].height()) / 2, scaled[i]);
            painter.drawText(QRect(left, top + h, options.width, label_height), Qt::AlignCenter, options.cells[i].label);
        }
        top += h + label_height + GAP;
    }
    painter.setPen(NOTE_COLOUR);
    painter.drawText(QRect(MARGIN, top, width - 2 * MARGIN, note_bounds.height()), Qt::TextWordWrap, note);
    return sheet;
}

} // namespace

int main(int argc, char* argv[])
{
    QGuiApplication application(argc, argv);
    sheet_options options;
    if (!read_options(QGuiApplication::arguments(), options)) {
        std::fprintf(stderr,
                     "usage: gallery-sheet OUTPUT.png|OUTPUT.jpg [--columns N] [--width W] [--title TEXT] [--note TEXT] "
                     "[--crop X,Y,W,H] PICTURE LABEL ...\n");
        return 2;
    }
    const bool jpeg = options.output.endsWith(QLatin1String(".jpg"));
    if (!compose(options).save(options.output, jpeg ? "JPEG" : "PNG", jpeg ? 85 : -1)) {
        std::fprintf(stderr, "gallery-sheet: cannot write %s\n", qPrintable(options.output));
        return 1;
    }
    return 0;
}
