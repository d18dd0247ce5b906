#include "Unit1.h"

#include "UnitAbout.h"
#include "UnitBokehSettings.h"
#include "bitmap32.h"
#include "contract.h"
#include "form_font.h"
#include "guarded.h"
#include "image_control.h"
#include "jpeg.h"
#include "messages.h"

#include <QComboBox>
#include <QEvent>
#include <QFile>
#include <QMenuBar>
#include <QScrollArea>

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

    File1 = menuBar()->addMenu(QStringLiteral("File"));
    OpenFile1 = File1->addAction(QStringLiteral("Open File..."));
    Revert1 = File1->addAction(QStringLiteral("Revert"));
    SaveAs1 = File1->addAction(QStringLiteral("Save As..."));
    Help1 = menuBar()->addMenu(QStringLiteral("Help"));
    About1 = Help1->addAction(QStringLiteral("About"));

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

    move(0, 0);
    resize(CLIENT_WIDTH, CLIENT_HEIGHT + menuBar()->sizeHint().height());
}

bool TMarvane::OpenFilePhase2()
{
    IMG_REQUIRE(BokehSettings);
    if (!prepare_picture(state, BokehSettings->ComboBoxFFTSize->currentText().toStdString())) return false;
    ppm_to_timage(&state.work_image, Image1, state.display_width, state.display_height);
    return true;
}

void TMarvane::OpenFile1Click()
{
    guarded(this, [&] {
        const QString path = dialogs.open_picture(this, OPEN_PICTURE_FILTER);
        if (path.isEmpty()) return;
        const std::string file_name = QFile::encodeName(path).toStdString();
        Image1->set_picture(bitmap_from_rgb8(jpeg_read(file_name)));
        opened_path = file_name;
        timage_to_ppm(state, Image1);
        if (OpenFilePhase2()) state.image_loaded = true;
    });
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
