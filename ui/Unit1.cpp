#include "Unit1.h"

#include "UnitAbout.h"
#include "UnitBokehSettings.h"
#include "bitmap32.h"
#include "contract.h"
#include "form_font.h"
#include "guarded.h"
#include "image_control.h"
#include "mask_tools.h"
#include "messages.h"
#include "picture_area.h"
#include "rectangle_picker.h"
#include "photo_file.h"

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
#include <QStyle>
#include <QTimer>
#include <QToolBar>

#include <cmath>
#include <QUrl>

#define IMG_MODULE "Unit1"

namespace {

constexpr int CLIENT_WIDTH = 800;
constexpr int CLIENT_HEIGHT = 600;
constexpr int PANEL_WIDTH = 232;
// The panel's height and its one pixel below the client origin. A lower client area scrolls
// the panel, so that every control stays reachable on a small or magnified screen.
constexpr int PANEL_HEIGHT = 586;
constexpr int MINIMUM_CLIENT_HEIGHT = 240;
constexpr int MINIMUM_PICTURE_WIDTH = 200;
// How long the settings or the view rest before a preview is asked for: typing a number
// asks once, at its end.
constexpr int PREVIEW_DELAY_MS = 300;

// The formats Marvane reads; the content decides how a file is read, whatever its name.
const QString OPEN_PICTURE_FILTER = QStringLiteral(
    "Pictures (*.jpg;*.jpeg;*.png;*.tif;*.tiff;*.heic;*.heif;*.avif;*.ppm)"
    "|*.jpg;*.jpeg;*.jpe;*.png;*.tif;*.tiff;*.heic;*.heif;*.avif;*.ppm;*.JPG;*.JPEG;*.PNG;*.TIF;*.TIFF;*.HEIC;*.HEIF;*.AVIF;*.PPM"
    "|JPEG (*.jpg;*.jpeg)|*.jpg;*.jpeg;*.jpe;*.JPG;*.JPEG|PNG (*.png)|*.png;*.PNG|TIFF (*.tif;*.tiff)|*.tif;*.tiff;*.TIF;*.TIFF"
    "|HEIC/HEIF (*.heic;*.heif)|*.heic;*.heif;*.HEIC;*.HEIF|AVIF (*.avif)|*.avif;*.AVIF|PPM (*.ppm)|*.ppm;*.PPM");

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

// A menu named `name`; the ampersand of its caption only underlines the letter that opens it
// with Alt.
QMenu* add_menu(QMenuBar* bar, const char* name, const char* caption)
{
    QMenu* menu = bar->addMenu(QString::fromLatin1(caption));
    menu->setObjectName(QString::fromLatin1(name));
    return menu;
}

// A menu item named `name` with its caption and every key that triggers it. A menu shows only
// an action's first key unless the text carries them all after a tab.
QAction* add_item(QMenu* menu, const char* name, const char* caption, const QList<QKeySequence>& keys)
{
    QAction* action = menu->addAction(QString::fromUtf8(caption));
    action->setObjectName(QString::fromLatin1(name));
    action->setShortcuts(keys);
    if (keys.size() > 1) {
        QStringList names;
        for (const QKeySequence& key : keys) names << key.toString(QKeySequence::NativeText);
        action->setText(action->text() + QLatin1Char('\t') + names.join(QStringLiteral(", ")));
    }
    return action;
}

// The same, triggering `slot` of `window`: one line per command.
template <class Slot>
QAction* add_item(QMenu* menu, const char* name, const char* caption, const QList<QKeySequence>& keys,
                  TMarvane* window, Slot slot)
{
    QAction* action = add_item(menu, name, caption, keys);
    QObject::connect(action, &QAction::triggered, window, slot);
    return action;
}

// A menu item that is on or off, starting `checked`.
QAction* add_toggle(QMenu* menu, const char* name, const char* caption, bool checked)
{
    QAction* action = add_item(menu, name, caption, {});
    action->setCheckable(true);
    action->setChecked(checked);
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
    add_menus();
    add_picture_area();
    add_status_bar();
    add_focus_tools();
    follow_document();
    setAcceptDrops(true);
    update_commands();

    move(0, 0);
    resize(CLIENT_WIDTH, CLIENT_HEIGHT + menuBar()->sizeHint().height() + MaskToolBar->sizeHint().height() +
                             statusBar()->sizeHint().height());
    if (const QByteArray geometry = memory_.window_geometry(); !geometry.isEmpty()) restoreGeometry(geometry);
    show_recent_files();
}

void TMarvane::add_menus()
{
    File1 = add_menu(menuBar(), "File1", "&File");
    OpenFile1 = add_item(File1, "OpenFile1", "Open File...", QKeySequence::keyBindings(QKeySequence::Open), this, &TMarvane::OpenFile1Click);
    OpenRecent1 = File1->addMenu(QStringLiteral("Open Recent"));
    OpenRecent1->setObjectName(QStringLiteral("OpenRecent1"));
    Revert1 = add_item(File1, "Revert1", "Revert", {QKeySequence(Qt::CTRL | Qt::Key_R)}, this, &TMarvane::Revert1Click);
    SaveAs1 = add_item(File1, "SaveAs1", "Save As...", save_as_keys(), this, &TMarvane::SaveAs1Click);
    ExportFullResolution1 = add_item(File1, "ExportFullResolution1", "Export Full Resolution\u2026",
                                     {QKeySequence(Qt::CTRL | Qt::Key_E)}, this, &TMarvane::ExportFullResolution1Click);
    SixteenBits1 = add_toggle(File1, "SixteenBits1", "Save 16 Bits per Sample (PNG, TIFF, PPM)", false);
    ConvertToSrgb1 = add_toggle(File1, "ConvertToSrgb1", "Save Converted to sRGB", false);
    File1->addSeparator();
    Exit1 = add_item(File1, "Exit1", "Quit", standard_keys(QKeySequence::Quit, Qt::CTRL | Qt::Key_Q), this, &TMarvane::close);

    Edit1 = add_menu(menuBar(), "Edit1", "&Edit");
    Undo1 = add_item(Edit1, "Undo1", "Undo", QKeySequence::keyBindings(QKeySequence::Undo), this, &TMarvane::Undo1Click);
    Redo1 = add_item(Edit1, "Redo1", "Redo", redo_keys(), this, &TMarvane::Redo1Click);
    Edit1->addSeparator();
    SelectSubject1 = add_item(Edit1, "SelectSubject1", "Select Subject", {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A)},
                              this, &TMarvane::SelectSubject1Click);

    Mask1 = add_menu(menuBar(), "Mask1", "&Mask");

    View1 = add_menu(menuBar(), "View1", "&View");
    ZoomIn1 = add_item(View1, "ZoomIn1", "Zoom In", zoom_in_keys(), this, &TMarvane::ZoomIn1Click);
    ZoomOut1 = add_item(View1, "ZoomOut1", "Zoom Out", QKeySequence::keyBindings(QKeySequence::ZoomOut), this, &TMarvane::ZoomOut1Click);
    FitWindow1 = add_item(View1, "FitWindow1", "Fit in Window", {QKeySequence(Qt::CTRL | Qt::Key_0)}, this, &TMarvane::FitWindow1Click);
    ActualPixels1 = add_item(View1, "ActualPixels1", "Actual Pixels (100 %)", {QKeySequence(Qt::CTRL | Qt::Key_1)}, this, &TMarvane::ActualPixels1Click);
    View1->addSeparator();
    ShowOriginal1 = add_item(View1, "ShowOriginal1", "Show Original", {QKeySequence(Qt::Key_Backslash)}, this, &TMarvane::ShowOriginal1Click);
    SplitView1 = add_item(View1, "SplitView1", "Split View", {QKeySequence(Qt::Key_Y)}, this, &TMarvane::SplitView1Click);
    // Tapped, the key turns the photo as opened on or off; held, it shows it while held.
    ShowOriginal1->setAutoRepeat(false);
    // Checked by show_status, which follows the picture area: their triggers do the switching.
    for (QAction* comparison : {ShowOriginal1, SplitView1}) comparison->setCheckable(true);
    View1->addSeparator();
    LivePreview1 = add_toggle(View1, "LivePreview1", "Live Preview", true);

    Help1 = add_menu(menuBar(), "Help1", "&Help");
    About1 = add_item(Help1, "About1", "About", {QKeySequence(Qt::Key_F1)}, this, &TMarvane::About1Click);
}

void TMarvane::add_picture_area()
{
    client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    client->setMinimumSize(PANEL_WIDTH + style()->pixelMetric(QStyle::PM_ScrollBarExtent) + MINIMUM_PICTURE_WIDTH,
                           MINIMUM_CLIENT_HEIGHT);
    setCentralWidget(client);
    PanelScroll = new QScrollArea(client);
    PanelScroll->setObjectName(QStringLiteral("PanelScroll"));
    PanelScroll->setFrameShape(QFrame::NoFrame);
    PanelScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* panel_page = new QWidget;
    panel_page->setObjectName(QStringLiteral("PanelPage"));
    panel_page->setFixedSize(PANEL_WIDTH, PANEL_HEIGHT);
    PanelScroll->setWidget(panel_page);
    ScrollBox1 = new picture_area(client);
    ScrollBox1->setObjectName(QStringLiteral("ScrollBox1"));
    Image1 = ScrollBox1->picture_control();
    ScrollBox1->setAccessibleName(QStringLiteral("Picture"));
    ScrollBox1->setAccessibleDescription(
        QStringLiteral("The photo, or the result of Apply; zoom with Ctrl and the wheel, drag to pan"));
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
    connect(ScrollBox1, &picture_area::view_changed, this, &TMarvane::show_status);
    connect(ScrollBox1, &picture_area::picture_clicked, this, &TMarvane::ScrollBox1PictureClick);
    SubjectPicker = new rectangle_picker(Image1);
    connect(SubjectPicker, &rectangle_picker::picked, this, [this](QRect shown) {
        // The picture shown is the whole photo, reduced at the square sizes.
        const picture_view& view = document_.view();
        const double scale = static_cast<double>(view.source_width) / std::max(1, view.shown.width());
        document_.select_subject(QRect(QPoint(static_cast<int>(shown.left() * scale), static_cast<int>(shown.top() * scale)),
                                       QPoint(static_cast<int>((shown.right() + 1) * scale) - 1,
                                              static_cast<int>((shown.bottom() + 1) * scale) - 1)));
        statusBar()->showMessage(QStringLiteral("Finding the subject\u2026"));
    });
    connect(SubjectPicker, &rectangle_picker::dropped, this, [this] { statusBar()->clearMessage(); });
    MaskToolBar = new QToolBar(QStringLiteral("Focus Mask"), this);
    addToolBar(Qt::TopToolBarArea, MaskToolBar);
    MaskTools = new mask_tools(this, Mask1, MaskToolBar, Image1, document_, dialogs_);
    connect(MaskTools, &mask_tools::mask_edited, this, [this] {
        if (BokehSettings) BokehSettings->use_made_mask();
        // The picture is no longer what the panel's texts and the mask made: a preview follows.
        made_with_ = {};
        PreviewTimer->start();
    });
    connect(&document_, &picture_document::mask_changed, this, &TMarvane::update_commands);
    connect(MaskTools, &mask_tools::brush_changed, this, &TMarvane::update_commands);
    connect(MaskTools, &mask_tools::told, this, [this](const QString& text) { statusBar()->showMessage(text); });
    connect(&document_, &picture_document::mask_saved, this, [this](const QString& path) {
        statusBar()->showMessage(QStringLiteral("Saved the focus mask to %1.").arg(QFileInfo(path).fileName()));
    });
    connect(&document_, &picture_document::subject_found, this, [this] {
        if (BokehSettings) BokehSettings->use_made_mask();
        statusBar()->showMessage(QStringLiteral("Subject found: Apply keeps it sharp and blurs the rest."));
    });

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
}

void TMarvane::add_status_bar()
{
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
}

void TMarvane::follow_document()
{
    connect(&document_, &picture_document::state_changed, this, &TMarvane::update_commands);
    connect(&document_, &picture_document::preview_ready, this, [this](const bitmap32& preview, QRect region) {
        ScrollBox1->show_preview(preview, region);
        preview_reduced_ = preview.width() < region.width();
        show_status();
    });
    connect(&document_, &picture_document::view_changed, this, [this] { guarded(this, [this] { show_view(); }); });
    connect(&document_, &picture_document::exported, this, [this](const QString& path, const QStringList& warnings) {
        const QStringList said = QStringList(QStringLiteral("Exported %1 \u00D7 %2 pixels to %3.")
                                                 .arg(document_.view().source_width)
                                                 .arg(document_.view().source_height)
                                                 .arg(QFileInfo(path).fileName())) +
                                 warnings;
        statusBar()->showMessage(said.join(QLatin1Char(' ')));
    });
    connect(&document_, &picture_document::saved, this, &TMarvane::saved);
    connect(&document_, &picture_document::focus_found, this, [this](double depth) {
        if (BokehSettings) BokehSettings->set_focus_depth(depth);
    });
    connect(&document_, &picture_document::failed, this, [this](std::exception_ptr error) {
        // The entry whose text was refused is shown before the message about it.
        try {
            std::rethrow_exception(error);
        } catch (const setting_conversion_error& refused) {
            if (BokehSettings) BokehSettings->mark_refused(refused.which);
        } catch (const setting_value_error& refused) {
            if (BokehSettings) BokehSettings->mark_refused(refused.which);
        } catch (...) {
        }
        guarded(this, [&] { std::rethrow_exception(error); });
    });
}

QWidget* TMarvane::panel_host() const
{
    return PanelScroll->widget();
}

void TMarvane::attach(TBokehSettings& settings, TFormAbout& about)
{
    BokehSettings = &settings;
    FormAbout = &about;
    // A new size drops an applied result as Revert does, so it asks first as Revert does.
    connect(&settings, &TBokehSettings::fft_size_chosen, this, [this] {
        guarded(this, [this] {
            if (may_discard_work("changing the working size"))
                OpenFilePhase2();
            else
                BokehSettings->show_fft_size_in_use();
        });
    });
    connect(&settings, &TBokehSettings::settings_changed, PreviewTimer, qOverload<>(&QTimer::start));
    connect(&settings, &TBokehSettings::keyboard_returned, ScrollBox1, [this] { ScrollBox1->setFocus(Qt::OtherFocusReason); });
    attach_focus_tools(settings);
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
    const bool another_photo = new_photo && !shown_path_.empty();
    ScrollBox1->show_picture(view.shown, view.original, new_photo);
    shown_path_ = view.opened_path;
    if (new_photo && view.loaded) {
        const QString path = QFile::decodeName(view.opened_path.c_str());
        if (another_photo && BokehSettings && BokehSettings->clear_focus_sources())
            statusBar()->showMessage(QStringLiteral("The depth map, focus mask and focus regions belonged to the "
                                                    "previous photo and have been cleared."));
        show_warnings(view.open_warnings);
        memory_.add_recent_file(QFileInfo(path).absoluteFilePath());
        memory_.set_open_folder(QFileInfo(path).absolutePath());
        show_recent_files();
    }
    PictureHint->setVisible(!view.loaded);
    if (BokehSettings) BokehSettings->offer_embedded_depth(view.embedded_depth);
    if (BokehSettings) made_with_ = BokehSettings->texts();
    show_regions();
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
    PreviewStatus->setText(!ScrollBox1->previewing() ? QString()
                           : preview_reduced_        ? QStringLiteral("Preview, reduced: Apply computes it at full size")
                                                     : QStringLiteral("Preview: what Apply makes"));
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
    // Opening and Revert stop a run going, and a save waits for it: only the history's steps,
    // which a run is about to change, wait for the end.
    OpenRecent1->menuAction()->setEnabled(!OpenRecent1->isEmpty());
    ExportFullResolution1->setEnabled(!busy);
    // With a brush chosen, undo and redo go over the strokes.
    const bool strokes = MaskTools->painting();
    Undo1->setEnabled(!busy && (strokes ? document_.mask().can_undo : document_.view().can_undo));
    SelectSubject1->setEnabled(!busy && document_.view().loaded);
    for (QAction* region : {FocusEllipse1, FocusBand1}) region->setEnabled(document_.view().loaded);
    Redo1->setEnabled(!busy && (strokes ? document_.mask().can_redo : document_.view().can_redo));
    MaskTools->enable();
    if (BokehSettings) {
        BokehSettings->enable_picture_commands(!busy, !document_.running());
        BokehSettings->show_busy(busy && !document_.running());
    }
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
    if (MaskTools->painting())
        document_.undo_mask();
    else
        document_.undo();
}

void TMarvane::Redo1Click()
{
    if (MaskTools->painting())
        document_.redo_mask();
    else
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
    if (!BokehSettings || !view.loaded || view.shown.empty()) return;
    const settings_texts texts = BokehSettings->texts();
    // Without a depth map a click only ends a pan.
    if (QString::fromStdString(texts[setting::depth]).trimmed().isEmpty()) return;
    // The picture shown is the whole photo, reduced at the square sizes.
    const int x = static_cast<int>((pixel.x() + 0.5) * view.source_width / view.shown.width());
    const int y = static_cast<int>((pixel.y() + 0.5) * view.source_height / view.shown.height());
    document_.focus_at(texts, x, y);
}

void TMarvane::SelectSubject1Click()
{
    guarded(this, [&] {
        if (!document_.view().loaded) throw no_picture_error();
        MaskTools->put_brush_down();
        SubjectPicker->arm();
        statusBar()->showMessage(QStringLiteral("Drag a rectangle around the subject."));
    });
}

void TMarvane::SaveAs1Click()
{
    guarded(this, [&] { save_as(); });
}

QString TMarvane::proposed_save_path() const
{
    const QString proposed = QFile::decodeName(document_.view().proposed_save_name.c_str());
    // Results go where the last one went.
    if (const QString folder = memory_.save_folder(); !folder.isEmpty())
        return QDir(folder).filePath(QFileInfo(proposed).fileName());
    return proposed;
}

void TMarvane::ExportFullResolution1Click()
{
    guarded(this, [&] {
        const picture_view& view = document_.view();
        if (!view.loaded) throw no_picture_error();
        const QString caption =
            QStringLiteral("Export Full Resolution: %1 \u00D7 %2 pixels").arg(view.source_width).arg(view.source_height);
        const QString path = dialogs_.save_picture(this, caption, SAVE_PICTURE_FILTER, proposed_save_path());
        if (path.isEmpty()) return;
        const std::string name = file_system_name(path);
        document_.export_full_resolution(saving_texts(), format_for_name(name).value_or(picture_format::jpeg), name);
        BokehSettings->begin_progress();
        memory_.set_save_folder(QFileInfo(path).absolutePath());
    });
}

bool TMarvane::save_as()
{
    // Before any picture the display is empty: nothing to save, and no file is created.
    if (!document_.view().loaded) throw no_picture_error();
    const QString path = dialogs_.save_picture(this, QString(), SAVE_PICTURE_FILTER, proposed_save_path());
    if (path.isEmpty()) return false;
    // The result goes out with the photo's metadata in the format its name asks for: JPEG
    // unless the name says otherwise.
    document_.save(file_system_name(path), saving_texts());
    return true;
}

settings_texts TMarvane::saving_texts() const
{
    settings_texts texts = BokehSettings->texts();
    texts[setting::bits] = SixteenBits1->isChecked() ? "16" : "8";
    texts[setting::output_profile] = ConvertToSrgb1->isChecked() ? "srgb" : "keep";
    return texts;
}

void TMarvane::saved(std::uint64_t state, const std::string& path, const std::vector<std::string>& warnings)
{
    show_warnings(warnings);
    memory_.set_save_folder(QFileInfo(QFile::decodeName(path.c_str())).absolutePath());
    saved_state_ = state;
    show_title();
}

bool TMarvane::unsaved() const
{
    const picture_view& view = document_.view();
    return view.loaded && view.edited && view.state != saved_state_;
}

bool TMarvane::may_discard_work(const char* before)
{
    // Whether there is work to lose is known once a run going has stopped.
    document_.cancel();
    document_.wait();
    if (!unsaved()) return true;
    const QString name = QFileInfo(QFile::decodeName(document_.view().opened_path.c_str())).fileName();
    const QString question =
        QStringLiteral("The bokeh applied to %1 has not been saved. Save it before %2?").arg(name, QString::fromLatin1(before));
    switch (ask_about_unsaved(this, question)) {
    case unsaved_answer::save: {
        bool asked = false;
        guarded(this, [&] { asked = save_as(); });
        if (!asked) return false;
        // The picture goes only once it is saved; a failed save has shown its message.
        document_.wait();
        return !unsaved();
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
    // The panel lies in the client area's scroll area: at its origin, one pixel lower.
    if (BokehSettings) BokehSettings->move(0, 1);
}

bool TMarvane::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ScrollBox1->viewport() && event->type() == QEvent::Resize)
        PictureHint->setGeometry(ScrollBox1->viewport()->rect());
    if (watched == client) {
        if (event->type() == QEvent::Resize) {
            // The panel's scroll bar, when it needs one, takes room from the picture.
            const int left = PANEL_WIDTH + (client->height() < PANEL_HEIGHT ? style()->pixelMetric(QStyle::PM_ScrollBarExtent) : 0);
            PanelScroll->setGeometry(0, 0, left, client->height());
            ScrollBox1->setGeometry(left, 0, client->width() - left, client->height());
        }
        else if (event->type() == QEvent::Paint)
            FormPaint();
    }
    return QMainWindow::eventFilter(watched, event);
}

void TMarvane::dragEnterEvent(QDragEnterEvent* event)
{
    // A drop stops a run going, as opening does.
    if (!copied_photo(event).isEmpty()) event->accept();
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
    QMainWindow::closeEvent(event);
}

void TMarvane::LivePreviewTimer()
{
    PreviewTimer->stop();
    // During a run the picture is about to change: its preview would come too late.
    // Over an applied result a preview would show that result blurred once more.
    const bool wanted = LivePreview1->isChecked() && document_.view().loaded && !document_.view().edited &&
                        !document_.running() && BokehSettings && BokehSettings->texts() != made_with_;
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
