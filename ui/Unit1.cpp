#include "Unit1.h"

#include "UnitAbout.h"
#include "UnitBokehSettings.h"
#include "bitmap32.h"
#include "contract.h"
#include "form_font.h"
#include "guarded.h"
#include "image_control.h"
#include "messages.h"
#include "picture_area.h"
#include "photo_file.h"
#include "safe_file.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStatusBar>
#include <QTimer>

#include <cmath>
#include <QUrl>

#define IMG_MODULE "Unit1"

namespace {

constexpr int CLIENT_WIDTH = 800;
constexpr int CLIENT_HEIGHT = 600;
constexpr int PANEL_WIDTH = 232;
// The panel's height and its one pixel below the client origin; the picture keeps some room.
constexpr int MINIMUM_CLIENT_HEIGHT = 586;
constexpr int MINIMUM_PICTURE_WIDTH = 200;
// How long the settings or the view rest before a preview is asked for: typing a number
// asks once, at its end.
constexpr int PREVIEW_DELAY_MS = 300;

// The formats Marvane reads; the content decides how a file is read, whatever its name.
const QString OPEN_PICTURE_FILTER = QStringLiteral(
    "Pictures (*.jpg;*.jpeg;*.png;*.tif;*.tiff;*.heic;*.heif;*.ppm)"
    "|*.jpg;*.jpeg;*.jpe;*.png;*.tif;*.tiff;*.heic;*.heif;*.ppm;*.JPG;*.JPEG;*.PNG;*.TIF;*.TIFF;*.HEIC;*.HEIF;*.PPM"
    "|JPEG (*.jpg;*.jpeg)|*.jpg;*.jpeg;*.jpe;*.JPG;*.JPEG|PNG (*.png)|*.png;*.PNG|TIFF (*.tif;*.tiff)|*.tif;*.tiff;*.TIF;*.TIFF"
    "|HEIC/HEIF (*.heic;*.heif)|*.heic;*.heif;*.HEIC;*.HEIF|PPM (*.ppm)|*.ppm;*.PPM");

// The formats Save As offers, each written by the session in the format of the name.
const QString SAVE_PICTURE_FILTER =
    QStringLiteral("JPEG (*.jpg;*.jpeg)|*.jpg;*.jpeg|PNG (*.png)|*.png|TIFF (*.tif;*.tiff)|*.tif;*.tiff|HEIC (*.heic;*.heif)|*.heic;*.heif|AVIF (*.avif)|*.avif|PPM (*.ppm)|*.ppm");

// The platform's keys for a standard command, or the Linux desktop's key where the
// platform has none (Qt's Windows scheme, also used offscreen, has no Quit or Save As).
QList<QKeySequence> standard_keys(QKeySequence::StandardKey command, QKeyCombination fallback)
{
    const QList<QKeySequence> keys = QKeySequence::keyBindings(command);
    return keys.isEmpty() ? QList<QKeySequence>{QKeySequence(fallback)} : keys;
}

// The platform's zoom-in keys, and Ctrl+= as well: the plus sign needs Shift on most keyboards.
QList<QKeySequence> zoom_in_keys()
{
    QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::ZoomIn);
    const QKeySequence ctrl_equal(Qt::CTRL | Qt::Key_Equal);
    if (!keys.contains(ctrl_equal)) keys << ctrl_equal;
    return keys;
}

// The platform's redo keys, and both Ctrl+Shift+Z and Ctrl+Y, which either habit reaches for.
QList<QKeySequence> redo_keys()
{
    QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::Redo);
    for (const QKeySequence& key : {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)})
        if (!keys.contains(key)) keys << key;
    return keys;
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
    OpenRecent1 = File1->addMenu(QStringLiteral("Open Recent"));
    OpenRecent1->setObjectName(QStringLiteral("OpenRecent1"));
    Revert1 = add_item(File1, "Revert", {QKeySequence(Qt::CTRL | Qt::Key_R)});
    SaveAs1 = add_item(File1, "Save As...", save_as_keys());
    SixteenBits1 = File1->addAction(QStringLiteral("Save 16 Bits per Sample (PNG, TIFF, PPM)"));
    SixteenBits1->setObjectName(QStringLiteral("SixteenBits1"));
    SixteenBits1->setCheckable(true);
    File1->addSeparator();
    Exit1 = add_item(File1, "Quit", standard_keys(QKeySequence::Quit, Qt::CTRL | Qt::Key_Q));
    Edit1 = menuBar()->addMenu(QStringLiteral("&Edit"));
    Undo1 = add_item(Edit1, "Undo", QKeySequence::keyBindings(QKeySequence::Undo));
    Redo1 = add_item(Edit1, "Redo", redo_keys());
    View1 = menuBar()->addMenu(QStringLiteral("&View"));
    ZoomIn1 = add_item(View1, "Zoom In", zoom_in_keys());
    ZoomOut1 = add_item(View1, "Zoom Out", QKeySequence::keyBindings(QKeySequence::ZoomOut));
    FitWindow1 = add_item(View1, "Fit in Window", {QKeySequence(Qt::CTRL | Qt::Key_0)});
    ActualPixels1 = add_item(View1, "Actual Pixels (100 %)", {QKeySequence(Qt::CTRL | Qt::Key_1)});
    View1->addSeparator();
    // Tapped, the key turns the photo as opened on or off; held, it shows it while held.
    ShowOriginal1 = add_item(View1, "Show Original", {QKeySequence(Qt::Key_Backslash)});
    ShowOriginal1->setAutoRepeat(false);
    SplitView1 = add_item(View1, "Split View", {QKeySequence(Qt::Key_Y)});
    View1->addSeparator();
    LivePreview1 = add_item(View1, "Live Preview", {});
    for (QAction* toggle : {ShowOriginal1, SplitView1, LivePreview1}) toggle->setCheckable(true);
    LivePreview1->setChecked(true);
    Help1 = menuBar()->addMenu(QStringLiteral("&Help"));
    About1 = add_item(Help1, "About", {QKeySequence(Qt::Key_F1)});
    setAcceptDrops(true);

    client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    client->setMinimumSize(PANEL_WIDTH + MINIMUM_PICTURE_WIDTH, MINIMUM_CLIENT_HEIGHT);
    setCentralWidget(client);
    ScrollBox1 = new picture_area(client);
    ScrollBox1->setObjectName(QStringLiteral("ScrollBox1"));
    Image1 = ScrollBox1->picture_control();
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
                                                      {About1, "About1"},       {ZoomIn1, "ZoomIn1"},
                                                      {ZoomOut1, "ZoomOut1"},   {FitWindow1, "FitWindow1"},
                                                      {ActualPixels1, "ActualPixels1"}, {ShowOriginal1, "ShowOriginal1"},
                                                      {SplitView1, "SplitView1"}, {Undo1, "Undo1"},
                                                      {Redo1, "Redo1"},         {LivePreview1, "LivePreview1"}};
    for (const auto& [action, name] : names) action->setObjectName(QString::fromLatin1(name));
    File1->setObjectName(QStringLiteral("File1"));
    Edit1->setObjectName(QStringLiteral("Edit1"));
    View1->setObjectName(QStringLiteral("View1"));
    Help1->setObjectName(QStringLiteral("Help1"));

    connect(OpenFile1, &QAction::triggered, this, &TMarvane::OpenFile1Click);
    connect(Revert1, &QAction::triggered, this, &TMarvane::Revert1Click);
    connect(SaveAs1, &QAction::triggered, this, &TMarvane::SaveAs1Click);
    connect(Exit1, &QAction::triggered, this, &TMarvane::close);
    connect(About1, &QAction::triggered, this, &TMarvane::About1Click);
    connect(ZoomIn1, &QAction::triggered, this, &TMarvane::ZoomIn1Click);
    connect(ZoomOut1, &QAction::triggered, this, &TMarvane::ZoomOut1Click);
    connect(FitWindow1, &QAction::triggered, this, &TMarvane::FitWindow1Click);
    connect(ActualPixels1, &QAction::triggered, this, &TMarvane::ActualPixels1Click);
    connect(Undo1, &QAction::triggered, this, &TMarvane::Undo1Click);
    connect(Redo1, &QAction::triggered, this, &TMarvane::Redo1Click);
    connect(ShowOriginal1, &QAction::triggered, this, &TMarvane::ShowOriginal1Click);
    connect(SplitView1, &QAction::triggered, this, &TMarvane::SplitView1Click);
    connect(ScrollBox1, &picture_area::view_changed, this, &TMarvane::show_status);
    connect(ScrollBox1, &picture_area::picture_clicked, this, &TMarvane::ScrollBox1PictureClick);
    // A shown preview follows the part of the picture in view.
    PreviewTimer = new QTimer(this);
    PreviewTimer->setObjectName(QStringLiteral("PreviewTimer"));
    PreviewTimer->setSingleShot(true);
    PreviewTimer->setInterval(PREVIEW_DELAY_MS);
    connect(PreviewTimer, &QTimer::timeout, this, &TMarvane::LivePreviewTimer);
    const auto follow_view = [this] {
        if (ScrollBox1->previewing()) PreviewTimer->start();
    };
    connect(ScrollBox1, &picture_area::view_changed, this, follow_view);
    connect(ScrollBox1->horizontalScrollBar(), &QScrollBar::valueChanged, this, follow_view);
    connect(ScrollBox1->verticalScrollBar(), &QScrollBar::valueChanged, this, follow_view);
    connect(LivePreview1, &QAction::toggled, this, &TMarvane::LivePreviewTimer);

    const auto status_label = [this](const char* name) {
        auto* label = new QLabel(this);
        label->setObjectName(QString::fromLatin1(name));
        label->setContentsMargins(4, 0, 12, 0);
        statusBar()->addWidget(label);
        return label;
    };
    ZoomStatus = status_label("ZoomStatus");
    PictureStatus = status_label("PictureStatus");
    WorkingStatus = status_label("WorkingStatus");
    CompareStatus = status_label("CompareStatus");
    PreviewStatus = status_label("PreviewStatus");
    CancelRun = new QPushButton(QStringLiteral("Cancel"), this);
    CancelRun->setObjectName(QStringLiteral("CancelRun"));
    CancelRun->setToolTip(QStringLiteral("Stop the run and keep the picture as it was (Esc)"));
    statusBar()->addPermanentWidget(CancelRun);
    statusBar()->setSizeGripEnabled(false);
    CancelKey = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(CancelRun, &QPushButton::clicked, this, &TMarvane::CancelRunClick);
    connect(CancelKey, &QShortcut::activated, this, &TMarvane::CancelRunClick);
    connect(&document_, &picture_document::state_changed, this, &TMarvane::update_commands);
    connect(&document_, &picture_document::preview_ready, this, [this](const bitmap32& preview, QRect region) {
        ScrollBox1->show_preview(preview, region);
        show_status();
    });
    connect(&document_, &picture_document::view_changed, this, [this] { guarded(this, [this] { show_view(); }); });
    connect(&document_, &picture_document::failed, this, [this](std::exception_ptr error) {
        // The entry whose text was refused is shown before the message about it.
        try {
            std::rethrow_exception(error);
        } catch (const setting_conversion_error& refused) {
            if (BokehSettings) BokehSettings->mark_refused(refused.which);
        } catch (...) {
        }
        guarded(this, [&] { std::rethrow_exception(error); });
    });
    update_commands();

    move(0, 0);
    resize(CLIENT_WIDTH, CLIENT_HEIGHT + menuBar()->sizeHint().height() + statusBar()->sizeHint().height());
    if (const QByteArray geometry = memory_.window_geometry(); !geometry.isEmpty()) restoreGeometry(geometry);
    show_recent_files();
}

QWidget* TMarvane::panel_host() const
{
    return client;
}

void TMarvane::attach(TBokehSettings& settings, TFormAbout& about)
{
    BokehSettings = &settings;
    FormAbout = &about;
    connect(&settings, &TBokehSettings::fft_size_chosen, this, [this] { guarded(this, [this] { OpenFilePhase2(); }); });
    connect(&settings, &TBokehSettings::settings_changed, PreviewTimer, qOverload<>(&QTimer::start));
    settings.set_texts(memory_.panel_texts());
    update_commands();
}

void TMarvane::OpenFilePhase2()
{
    IMG_REQUIRE(BokehSettings);
    document_.prepare_again(BokehSettings->texts()[setting::fft_size]);
}

void TMarvane::show_view()
{
    const picture_view& view = document_.view();
    // Another photo starts fitted to the window.
    const bool new_photo = view.opened_path != shown_path_;
    ScrollBox1->show_picture(view.shown, view.original, new_photo);
    shown_path_ = view.opened_path;
    if (new_photo && view.loaded) {
        const QString path = QFile::decodeName(view.opened_path.c_str());
        show_warnings(view.open_warnings);
        memory_.add_recent_file(QFileInfo(path).absoluteFilePath());
        memory_.set_open_folder(QFileInfo(path).absolutePath());
        show_recent_files();
    }
    PictureHint->setVisible(!view.loaded);
    if (BokehSettings) BokehSettings->offer_embedded_depth(view.embedded_depth);
    if (BokehSettings) made_with_ = BokehSettings->texts();
    show_status();
    show_title();
}

void TMarvane::show_status()
{
    const picture_view& view = document_.view();
    if (!view.loaded) return;
    const QString zoom = QStringLiteral("%1 %").arg(std::lround(ScrollBox1->zoom() * 100.0));
    ZoomStatus->setText(ScrollBox1->fitting() ? QStringLiteral("Fit: ") + zoom : zoom);
    PictureStatus->setText(QStringLiteral("Photo %1 \u00D7 %2").arg(view.source_width).arg(view.source_height));
    WorkingStatus->setText(QStringLiteral("Working %1 \u00D7 %2 of %3")
                               .arg(view.shown.width())
                               .arg(view.shown.height())
                               .arg(view.fft_size ? QString::number(view.fft_size) : QStringLiteral("full resolution")));
    const compare_mode comparing = ScrollBox1->comparing();
    ShowOriginal1->setChecked(comparing == compare_mode::original);
    SplitView1->setChecked(comparing == compare_mode::split);
    PreviewStatus->setText(ScrollBox1->previewing() ? QStringLiteral("Preview: Apply computes it at full size")
                                                    : QString());
    CompareStatus->setText(comparing == compare_mode::original ? QStringLiteral("Showing the photo as opened")
                           : comparing == compare_mode::split  ? QStringLiteral("Left: as opened, right: result")
                                                               : QString());
}

void TMarvane::show_warnings(const std::vector<std::string>& warnings)
{
    QStringList texts;
    for (const std::string& warning : warnings) texts << QString::fromStdString(warning);
    if (!texts.isEmpty()) statusBar()->showMessage(texts.join(QLatin1Char(' ')));
}

void TMarvane::update_commands()
{
    const bool busy = document_.busy();
    // Saving reads the session, which a run on the engine thread is changing.
    for (QAction* command : {OpenFile1, Revert1, SaveAs1}) command->setEnabled(!busy);
    OpenRecent1->menuAction()->setEnabled(!busy && !OpenRecent1->isEmpty());
    Undo1->setEnabled(!busy && document_.view().can_undo);
    Redo1->setEnabled(!busy && document_.view().can_redo);
    if (BokehSettings) BokehSettings->enable_picture_commands(!document_.running());
    CancelRun->setVisible(document_.running());
    // Escape is left to the controls unless a run can be stopped.
    CancelKey->setEnabled(document_.running());
    if (busy && !busy_)
        busy_.emplace();
    else if (!busy)
        busy_.reset();
}

void TMarvane::OpenFile1Click()
{
    guarded(this, [&] {
        if (!may_discard_work("opening another photo")) return;
        const QString path = dialogs_.open_picture(this, OPEN_PICTURE_FILTER, memory_.open_folder());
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
    document_.open(file_system_name(path), BokehSettings->texts()[setting::fft_size]);
}

void TMarvane::Revert1Click()
{
    guarded(this, [&] {
        if (may_discard_work("reverting")) OpenFilePhase2();
    });
}

void TMarvane::CancelRunClick()
{
    document_.cancel();
}

void TMarvane::ZoomIn1Click()
{
    ScrollBox1->zoom_in();
}

void TMarvane::ZoomOut1Click()
{
    ScrollBox1->zoom_out();
}

void TMarvane::FitWindow1Click()
{
    ScrollBox1->fit();
}

void TMarvane::ActualPixels1Click()
{
    ScrollBox1->actual_pixels();
}

void TMarvane::Undo1Click()
{
    document_.undo();
}

void TMarvane::Redo1Click()
{
    document_.redo();
}

void TMarvane::ShowOriginal1Click()
{
    original_held_ = false;
    const bool showing = ScrollBox1->comparing() == compare_mode::original;
    ScrollBox1->set_comparing(showing ? compare_mode::none : compare_mode::original);
}

void TMarvane::SplitView1Click()
{
    const bool splitting = ScrollBox1->comparing() == compare_mode::split;
    ScrollBox1->set_comparing(splitting ? compare_mode::none : compare_mode::split);
}

void TMarvane::ScrollBox1PictureClick(QPoint pixel)
{
    const picture_view& view = document_.view();
    if (!BokehSettings || !view.loaded || document_.busy() || view.shown.empty()) return;
    const settings_texts texts = BokehSettings->texts();
    // Without a depth map a click only ends a pan.
    if (QString::fromStdString(texts[setting::depth]).trimmed().isEmpty()) return;
    // The picture shown is the whole photo, reduced at the square sizes.
    const int x = static_cast<int>((pixel.x() + 0.5) * view.source_width / view.shown.width());
    const int y = static_cast<int>((pixel.y() + 0.5) * view.source_height / view.shown.height());
    guarded(this, [&] { BokehSettings->set_focus_depth(document_.session().depth_at(texts, x, y)); });
}

void TMarvane::SaveAs1Click()
{
    guarded(this, [&] { save_as(); });
}

bool TMarvane::save_as()
{
    // Before any picture the display is empty: nothing to save, and no file is created.
    if (!document_.view().loaded) throw no_picture_error();
    QString proposed = QFile::decodeName(document_.view().proposed_save_name.c_str());
    // Results go where the last one went.
    if (const QString folder = memory_.save_folder(); !folder.isEmpty())
        proposed = QDir(folder).filePath(QFileInfo(proposed).fileName());
    const QString path = dialogs_.save_picture(this, SAVE_PICTURE_FILTER, proposed);
    if (path.isEmpty()) return false;
    // The result goes out in the photo's own colours, with its profile and metadata, in the
    // format its name asks for: JPEG unless the name says otherwise.
    settings_texts texts = BokehSettings->texts();
    texts[setting::bits] = SixteenBits1->isChecked() ? "16" : "8";
    const std::string name = file_system_name(path);
    std::vector<std::string> warnings;
    const std::vector<std::uint8_t> file = document_.session().encoded_result(
        format_for_name(name).value_or(picture_format::jpeg), texts, warnings);
    write_file_atomically(name, file.data(), file.size());
    show_warnings(warnings);
    memory_.set_save_folder(QFileInfo(path).absolutePath());
    saved_state_ = document_.view().state;
    show_title();
    return true;
}

bool TMarvane::unsaved() const
{
    const picture_view& view = document_.view();
    return view.loaded && view.edited && view.state != saved_state_;
}

bool TMarvane::may_discard_work(const char* before)
{
    if (!unsaved()) return true;
    const QString name = QFileInfo(QFile::decodeName(document_.view().opened_path.c_str())).fileName();
    const QString question =
        QStringLiteral("The bokeh applied to %1 has not been saved. Save it before %2?").arg(name, QString::fromLatin1(before));
    switch (ask_about_unsaved(this, question)) {
    case unsaved_answer::save: {
        bool saved = false;
        guarded(this, [&] { saved = save_as(); });
        return saved;
    }
    case unsaved_answer::discard:
        return true;
    case unsaved_answer::cancel:
        break;
    }
    return false;
}

void TMarvane::show_recent_files()
{
    OpenRecent1->clear();
    const QStringList files = memory_.recent_files();
    for (qsizetype i = 0; i < files.size(); ++i) {
        const QString& path = files[i];
        // The ampersand makes the number the item's key; one in the name would be eaten.
        const QString name = QFileInfo(path).fileName().replace(QLatin1Char('&'), QStringLiteral("&&"));
        QAction* item = OpenRecent1->addAction(QStringLiteral("&%1 %2").arg(i + 1).arg(name));
        item->setToolTip(path);
        item->setStatusTip(path);
        connect(item, &QAction::triggered, this, [this, path] { open_recent(path); });
    }
    update_commands();
}

void TMarvane::open_recent(const QString& path)
{
    guarded(this, [&] {
        if (may_discard_work("opening another photo")) read_picture_file(path);
    });
}

void TMarvane::show_title()
{
    const picture_view& view = document_.view();
    if (!view.loaded) {
        setWindowTitle(QString::fromUtf8(APPLICATION_TITLE));
        return;
    }
    // Qt puts the unsaved mark where "[*]" stands.
    const QString name = QFileInfo(QFile::decodeName(view.opened_path.c_str())).fileName();
    setWindowTitle(name + QStringLiteral("[*] \u2014 ") + QString::fromUtf8(APPLICATION_TITLE));
    setWindowModified(unsaved());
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
    if (!document_.busy() && !copied_photo(event).isEmpty()) event->accept();
}

void TMarvane::dropEvent(QDropEvent* event)
{
    const QString path = copied_photo(event);
    if (path.isEmpty()) return;
    event->accept();
    // The drag ends first: its source is not kept waiting while the picture is
    // prepared, and an error box does not open in the middle of a drop.
    QTimer::singleShot(0, this, [this, path] {
        if (may_discard_work("opening another photo")) open_file(path);
    });
}

void TMarvane::closeEvent(QCloseEvent* event)
{
    if (!may_discard_work("closing")) {
        event->ignore();
        return;
    }
    memory_.set_window_geometry(saveGeometry());
    if (BokehSettings) memory_.set_panel_texts(BokehSettings->texts());
    // A run still going would only hold the end of the program up.
    document_.cancel();
    QMainWindow::closeEvent(event);
}

void TMarvane::LivePreviewTimer()
{
    PreviewTimer->stop();
    // During a run the picture is about to change: its preview would come too late.
    const bool wanted = LivePreview1->isChecked() && document_.view().loaded && !document_.running() &&
                        BokehSettings && BokehSettings->texts() != made_with_;
    if (!wanted) {
        ScrollBox1->show_preview({}, {});
        show_status();
        return;
    }
    document_.preview(BokehSettings->texts(), ScrollBox1->visible_region());
}

void TMarvane::keyReleaseEvent(QKeyEvent* event)
{
    // A held key repeats as releases and presses marked as repeats; its shortcut takes the
    // first press only, so the repeats' releases say that the key is held, not tapped.
    if (event->key() == Qt::Key_Backslash) {
        if (event->isAutoRepeat()) {
            original_held_ = true;
        } else if (original_held_) {
            original_held_ = false;
            ScrollBox1->set_comparing(compare_mode::none);
        }
        return;
    }
    QMainWindow::keyReleaseEvent(event);
}
