#include "Unit1.h"

#include "UnitAbout.h"
#include "UnitBokehSettings.h"
#include "bitmap32.h"
#include "busy_cursor.h"
#include "contract.h"
#include "form_font.h"
#include "guarded.h"
#include "image_control.h"
#include "messages.h"
#include "photo_file.h"
#include "safe_file.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFile>
#include <QKeySequence>
#include <QLabel>
#include <QMenuBar>
#include <QMimeData>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>

#define IMG_MODULE "Unit1"

namespace {

constexpr int CLIENT_WIDTH = 800;
constexpr int CLIENT_HEIGHT = 600;
constexpr int PANEL_WIDTH = 232;
// The panel's height and its one pixel below the client origin; the picture keeps some room.
constexpr int MINIMUM_CLIENT_HEIGHT = 586;
constexpr int MINIMUM_PICTURE_WIDTH = 200;

// Whatever entry the user picks, the chosen file is read as JPEG data.
const QString OPEN_PICTURE_FILTER = QStringLiteral(
    "All (*.png;*.gif;*.jpg;*.jpeg;*.bmp;*.ico;*.emf;*.wmf)|*.png;*.gif;*.jpg;*.jpeg;*.bmp;*.ico;*.emf;*.wmf"
    "|Portable Network Graphics (*.png)|*.png|GIF Image (*.gif)|*.gif|JPEG Image File (*.jpg)|*.jpg"
    "|JPEG Image File (*.jpeg)|*.jpeg|Bitmaps (*.bmp)|*.bmp|Icons (*.ico)|*.ico"
    "|Enhanced Metafiles (*.emf)|*.emf|Metafiles (*.wmf)|*.wmf|JPEG Image File (*.jpg,*.jpeg)|*.jpg;*.jpeg");

// The picture types a save dialog lists; whichever is picked, the file holds JPEG data.
const QString SAVE_PICTURE_FILTER = QStringLiteral(
    "All (*.jpg;*.jpeg;*.bmp;*.ico;*.emf;*.wmf)|*.jpg;*.jpeg;*.bmp;*.ico;*.emf;*.wmf"
    "|JPEG Image File (*.jpg)|*.jpg|JPEG Image File (*.jpeg)|*.jpeg|Bitmaps (*.bmp)|*.bmp|Icons (*.ico)|*.ico"
    "|Enhanced Metafiles (*.emf)|*.emf|Metafiles (*.wmf)|*.wmf");

// The platform's keys for a standard command, or the Linux desktop's key where the
// platform has none (Qt's Windows scheme, also used offscreen, has no Quit or Save As).
QList<QKeySequence> standard_keys(QKeySequence::StandardKey command, QKeyCombination fallback)
{
    const QList<QKeySequence> keys = QKeySequence::keyBindings(command);
    return keys.isEmpty() ? QList<QKeySequence>{QKeySequence(fallback)} : keys;
}

// The "Save As" keys, and Ctrl+S as well: the program has no plain Save.
QList<QKeySequence> save_as_keys()
{
    QList<QKeySequence> keys = standard_keys(QKeySequence::SaveAs, Qt::CTRL | Qt::SHIFT | Qt::Key_S);
    const QKeySequence ctrl_s(Qt::CTRL | Qt::Key_S);
    if (!keys.contains(ctrl_s)) keys << ctrl_s;
    return keys;
}

// A menu item with its caption and every key that triggers it. A menu shows only an
// action's first key unless the text carries them all after a tab.
QAction* add_item(QMenu* menu, const char* caption, const QList<QKeySequence>& keys)
{
    QAction* action = menu->addAction(QString::fromLatin1(caption));
    action->setShortcuts(keys);
    if (keys.size() > 1) {
        QStringList names;
        for (const QKeySequence& key : keys) names << key.toString(QKeySequence::NativeText);
        action->setText(action->text() + QLatin1Char('\t') + names.join(QStringLiteral(", ")));
    }
    return action;
}

// The file a drag would open: the first of its URLs when that names a local file whose
// content is a photo format Marvane reads; empty otherwise. The content decides, as it does
// for a file chosen under any name.
QString dragged_photo(const QMimeData* data)
{
    if (!data || !data->hasUrls()) return {};
    const QList<QUrl> urls = data->urls();
    if (urls.isEmpty() || !urls.first().isLocalFile()) return {};
    const QString path = urls.first().toLocalFile();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray start = file.read(256);
    return sniff_format(reinterpret_cast<const std::uint8_t*>(start.constData()), static_cast<std::size_t>(start.size()))
               ? path
               : QString();
}

// The photo file that a drag or drop brings, taken as a copy, never as a move, since a
// file manager deletes a file that was moved; empty when there is none to copy.
QString copied_photo(QDropEvent* event)
{
    if (!(event->possibleActions() & Qt::CopyAction)) return {};
    const QString path = dragged_photo(event->mimeData());
    if (!path.isEmpty()) event->setDropAction(Qt::CopyAction);
    return path;
}

std::string file_system_name(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

} // namespace

TMarvane::TMarvane(file_dialogs dialogs) : dialogs_(std::move(dialogs))
{
    setWindowTitle(QString::fromUtf8(APPLICATION_TITLE));
    setFont(form_font(11));

    // The ampersand only underlines the letter that opens the menu with Alt.
    File1 = menuBar()->addMenu(QStringLiteral("&File"));
    OpenFile1 = add_item(File1, "Open File...", QKeySequence::keyBindings(QKeySequence::Open));
    Revert1 = add_item(File1, "Revert", {QKeySequence(Qt::CTRL | Qt::Key_R)});
    SaveAs1 = add_item(File1, "Save As...", save_as_keys());
    File1->addSeparator();
    Exit1 = add_item(File1, "Quit", standard_keys(QKeySequence::Quit, Qt::CTRL | Qt::Key_Q));
    Help1 = menuBar()->addMenu(QStringLiteral("&Help"));
    About1 = add_item(Help1, "About", {QKeySequence(Qt::Key_F1)});
    setAcceptDrops(true);

    client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    client->setMinimumSize(PANEL_WIDTH + MINIMUM_PICTURE_WIDTH, MINIMUM_CLIENT_HEIGHT);
    setCentralWidget(client);
    ScrollBox1 = new QScrollArea(client);
    ScrollBox1->setObjectName(QStringLiteral("ScrollBox1"));
    Image1 = new image_control(nullptr, true);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->resize(0, 0);
    ScrollBox1->setWidget(Image1);
    // Until a photo is shown, the empty picture area says how to get one.
    PictureHint = new QLabel(
        QStringLiteral("Open a photo with %1, or drop one here.")
            .arg(OpenFile1->shortcut().toString(QKeySequence::NativeText)),
        ScrollBox1->viewport());
    PictureHint->setObjectName(QStringLiteral("PictureHint"));
    PictureHint->setAlignment(Qt::AlignCenter);
    PictureHint->setWordWrap(true);
    PictureHint->setAttribute(Qt::WA_TransparentForMouseEvents);
    client->installEventFilter(this);
    ScrollBox1->viewport()->installEventFilter(this);

    const std::pair<QAction*, const char*> names[] = {{OpenFile1, "OpenFile1"}, {Revert1, "Revert1"},
                                                      {SaveAs1, "SaveAs1"},     {Exit1, "Exit1"},
                                                      {About1, "About1"}};
    for (const auto& [action, name] : names) action->setObjectName(QString::fromLatin1(name));
    File1->setObjectName(QStringLiteral("File1"));
    Help1->setObjectName(QStringLiteral("Help1"));

    connect(OpenFile1, &QAction::triggered, this, &TMarvane::OpenFile1Click);
    connect(Revert1, &QAction::triggered, this, &TMarvane::Revert1Click);
    connect(SaveAs1, &QAction::triggered, this, &TMarvane::SaveAs1Click);
    connect(Exit1, &QAction::triggered, this, &TMarvane::close);
    connect(About1, &QAction::triggered, this, &TMarvane::About1Click);

    move(0, 0);
    resize(CLIENT_WIDTH, CLIENT_HEIGHT + menuBar()->sizeHint().height());
}

QWidget* TMarvane::panel_host() const
{
    return client;
}

void TMarvane::attach(TBokehSettings& settings, TFormAbout& about)
{
    BokehSettings = &settings;
    FormAbout = &about;
    connect(&settings, &TBokehSettings::picture_processed, this, [this] { guarded(this, [this] { show_working_picture(); }); });
    connect(&settings, &TBokehSettings::fft_size_chosen, this, [this] { guarded(this, [this] { OpenFilePhase2(); }); });
}

bool TMarvane::OpenFilePhase2()
{
    IMG_REQUIRE(BokehSettings);
    const busy_cursor busy;
    std::optional<prepared_picture> prepared = session_.prepare_again(BokehSettings->texts()[setting::fft_size]);
    if (!prepared) return false;
    show_prepared(std::move(*prepared));
    return true;
}

void TMarvane::show_prepared(prepared_picture prepared)
{
    bitmap32 shown = bitmap_from_rgb8(session_.screen_pixels(prepared));
    session_.commit(std::move(prepared));
    Image1->set_picture(std::move(shown));
    PictureHint->hide();
}

void TMarvane::show_working_picture()
{
    Image1->set_picture(bitmap_from_rgb8(session_.screen_pixels()));
}

void TMarvane::OpenFile1Click()
{
    guarded(this, [&] {
        const QString path = dialogs_.open_picture(this, OPEN_PICTURE_FILTER);
        if (!path.isEmpty()) read_picture_file(path);
    });
}

void TMarvane::open_file(const QString& path)
{
    guarded(this, [&] { read_picture_file(path); });
}

void TMarvane::read_picture_file(const QString& path)
{
    IMG_REQUIRE(BokehSettings);
    const busy_cursor busy;
    show_prepared(session_.read(file_system_name(path), BokehSettings->texts()[setting::fft_size]));
    ScrollBox1->horizontalScrollBar()->setValue(0);
    ScrollBox1->verticalScrollBar()->setValue(0);
}

void TMarvane::Revert1Click()
{
    guarded(this, [&] {
        OpenFilePhase2();
        repaint();
    });
}

void TMarvane::SaveAs1Click()
{
    guarded(this, [&] {
        // Before any picture the display is empty: nothing to save, and no file is created.
        if (!session_.image_loaded()) throw no_picture_error();
        const QString proposed = QFile::decodeName(session_.proposed_save_name().c_str());
        const QString path = dialogs_.save_picture(this, SAVE_PICTURE_FILTER, proposed);
        if (path.isEmpty()) return;
        // The picture goes out in its own colours, with its profile, in the format its name
        // asks for: JPEG unless the name says otherwise.
        std::vector<std::string> warnings;
        const std::vector<std::uint8_t> file = session_.encoded_result(
            format_for_name(file_system_name(path)).value_or(picture_format::jpeg), BokehSettings->texts(), warnings);
        write_file_atomically(file_system_name(path), file.data(), file.size());
    });
}

void TMarvane::About1Click()
{
    if (!FormAbout) return;
    FormAbout->show();
    FormAbout->raise();
    FormAbout->activateWindow();
}

void TMarvane::FormPaint()
{
    // The panel is a child of the client area: its origin, one pixel lower.
    if (BokehSettings) BokehSettings->move(0, 1);
}

bool TMarvane::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ScrollBox1->viewport() && event->type() == QEvent::Resize)
        PictureHint->setGeometry(ScrollBox1->viewport()->rect());
    if (watched == client) {
        if (event->type() == QEvent::Resize)
            ScrollBox1->setGeometry(PANEL_WIDTH, 0, client->width() - PANEL_WIDTH, client->height());
        else if (event->type() == QEvent::Paint)
            FormPaint();
    }
    return QMainWindow::eventFilter(watched, event);
}

void TMarvane::dragEnterEvent(QDragEnterEvent* event)
{
    if (!copied_photo(event).isEmpty()) event->accept();
}

void TMarvane::dropEvent(QDropEvent* event)
{
    const QString path = copied_photo(event);
    if (path.isEmpty()) return;
    event->accept();
    // The drag ends first: its source is not kept waiting while the picture is
    // prepared, and an error box does not open in the middle of a drop.
    QTimer::singleShot(0, this, [this, path] { open_file(path); });
}
