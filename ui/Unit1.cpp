#include "Unit1.h"

#include "UnitAbout.h"
#include "UnitBokehSettings.h"
#include "bitmap32.h"
#include "busy_cursor.h"
#include "contract.h"
#include "form_font.h"
#include "guarded.h"
#include "image_control.h"
#include "jpeg.h"
#include "messages.h"

#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFile>
#include <QKeySequence>
#include <QMenuBar>
#include <QMimeData>
#include <QScrollArea>
#include <QTimer>
#include <QUrl>

#define IMG_MODULE "Unit1"

namespace {

constexpr int CLIENT_WIDTH = 800;
constexpr int CLIENT_HEIGHT = 600;
constexpr int SCROLL_BOX_WIDTH = 568;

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

// The file a drag would open: the first of its URLs when that names a local file of
// JPEG data, which starts with the start-of-image marker FF D8 and a third FF; empty
// otherwise. The content decides, as it does for a file chosen under any name.
QString dragged_jpeg(const QMimeData* data)
{
    if (!data || !data->hasUrls()) return {};
    const QList<QUrl> urls = data->urls();
    if (urls.isEmpty() || !urls.first().isLocalFile()) return {};
    const QString path = urls.first().toLocalFile();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.read(3) == QByteArray("\xFF\xD8\xFF", 3) ? path : QString();
}

// The JPEG file that a drag or drop brings, taken as a copy, never as a move, since a
// file manager deletes a file that was moved; empty when there is none to copy.
QString copied_jpeg(QDropEvent* event)
{
    if (!(event->possibleActions() & Qt::CopyAction)) return {};
    const QString path = dragged_jpeg(event->mimeData());
    if (!path.isEmpty()) event->setDropAction(Qt::CopyAction);
    return path;
}

} // namespace

void ppm_to_timage(const ppm_image_t* image, image_control* timage, std::int32_t dw, std::int32_t dh)
{
    IMG_REQUIRE(image && image->magic == PPM_IMAGE_T_MAGIC);
    IMG_REQUIRE(image->width > 0);
    IMG_REQUIRE(image->height > 0);
    timage->set_picture(bitmap_from_rgb8(ppm_window_rgb8(image, dw, dh)));
}

void timage_to_ppm(picture_state& state, const image_control* timage)
{
    load_source(state, bitmap_to_rgb8(timage->picture()));
}

TMarvane::TMarvane() : dialogs(platform_file_dialogs())
{
    setWindowTitle(QString::fromUtf8(APPLICATION_TITLE));
    setFont(form_font(11));

    // The ampersand only underlines the letter that opens the menu with Alt.
    File1 = menuBar()->addMenu(QStringLiteral("&File"));
    OpenFile1 = File1->addAction(QStringLiteral("Open File..."));
    OpenFile1->setShortcuts(QKeySequence::Open);
    Revert1 = File1->addAction(QStringLiteral("Revert"));
    Revert1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    SaveAs1 = File1->addAction(QStringLiteral("Save As..."));
    SaveAs1->setShortcuts(save_as_keys());
    Help1 = menuBar()->addMenu(QStringLiteral("&Help"));
    About1 = Help1->addAction(QStringLiteral("About"));
    About1->setShortcut(QKeySequence(Qt::Key_F1));
    Exit1 = new QAction(this);
    Exit1->setShortcuts(standard_keys(QKeySequence::Quit, Qt::CTRL | Qt::Key_Q));
    addAction(Exit1);
    setAcceptDrops(true);

    client = new QWidget(this);
    setCentralWidget(client);
    client->installEventFilter(this);
    ScrollBox1 = new QScrollArea(client);
    ScrollBox1->setObjectName(QStringLiteral("ScrollBox1"));
    Image1 = new image_control(nullptr, true);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->resize(0, 0);
    ScrollBox1->setWidget(Image1);

    connect(OpenFile1, &QAction::triggered, this, &TMarvane::OpenFile1Click);
    connect(Revert1, &QAction::triggered, this, &TMarvane::Revert1Click);
    connect(SaveAs1, &QAction::triggered, this, &TMarvane::SaveAs1Click);
    connect(About1, &QAction::triggered, this, &TMarvane::About1Click);
    connect(Exit1, &QAction::triggered, this, &TMarvane::close);

    move(0, 0);
    resize(CLIENT_WIDTH, CLIENT_HEIGHT + menuBar()->sizeHint().height());
}

bool TMarvane::OpenFilePhase2()
{
    IMG_REQUIRE(BokehSettings);
    const busy_cursor busy;
    if (!prepare_picture(state, BokehSettings->ComboBoxFFTSize->currentText().toStdString())) return false;
    ppm_to_timage(&state.work_image, Image1, state.display_width, state.display_height);
    return true;
}

void TMarvane::OpenFile1Click()
{
    guarded(this, [&] {
        const QString path = dialogs.open_picture(this, OPEN_PICTURE_FILTER);
        if (!path.isEmpty()) read_picture_file(path);
    });
}

void TMarvane::open_file(const QString& path)
{
    guarded(this, [&] { read_picture_file(path); });
}

void TMarvane::read_picture_file(const QString& path)
{
    const busy_cursor busy;
    const std::string file_name = QFile::encodeName(path).toStdString();
    Image1->set_picture(bitmap_from_rgb8(jpeg_read(file_name)));
    opened_path = file_name;
    timage_to_ppm(state, Image1);
    if (OpenFilePhase2()) state.image_loaded = true;
}

void TMarvane::Revert1Click()
{
    guarded(this, [&] {
        if (!state.image_loaded) {
            show_message(this, QString::fromUtf8(MUST_LOAD_IMAGE_MESSAGE));
            return;
        }
        OpenFilePhase2();
        repaint();
    });
}

void TMarvane::SaveAs1Click()
{
    guarded(this, [&] {
        // Before any picture the display is empty: nothing to save, and no file is created.
        if (opened_path.empty()) {
            show_message(this, QString::fromUtf8(MUST_LOAD_IMAGE_MESSAGE));
            return;
        }
        const QString proposed = QFile::decodeName(proposed_save_name(opened_path).c_str());
        const QString path = dialogs.save_picture(this, SAVE_PICTURE_FILTER, proposed);
        if (path.isEmpty()) return;
        jpeg_write(QFile::encodeName(path).toStdString(), bitmap_to_rgb8(Image1->picture()));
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
    if (watched == client) {
        if (event->type() == QEvent::Resize)
            ScrollBox1->setGeometry(client->width() - SCROLL_BOX_WIDTH, 0, SCROLL_BOX_WIDTH, client->height());
        else if (event->type() == QEvent::Paint)
            FormPaint();
    }
    return QMainWindow::eventFilter(watched, event);
}

void TMarvane::dragEnterEvent(QDragEnterEvent* event)
{
    if (!copied_jpeg(event).isEmpty()) event->accept();
}

void TMarvane::dropEvent(QDropEvent* event)
{
    const QString path = copied_jpeg(event);
    if (path.isEmpty()) return;
    event->accept();
    // The drag ends first: its source is not kept waiting while the picture is
    // prepared, and an error box does not open in the middle of a drop.
    QTimer::singleShot(0, this, [this, path] { open_file(path); });
}
