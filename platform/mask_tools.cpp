/*
 * Connects the mask commands and tool bar to the painter and the document. Choosing a brush or
 * changing its settings goes to the painter; a finished stroke goes from the painter to the
 * document, whose mask_changed signal brings the resulting mask back to be tinted. The size box is
 * the single route for size changes: the bracket keys and a new photo set its value, and its
 * signal passes that on to the painter. When the document's view changes, follow_view updates the
 * scale between picture and photo.
 */
#include "mask_tools.h"

#include "guarded.h"
#include "image_control.h"
#include "mask_painter.h"
#include "picture_document.h"

#include "errors.h"

#include <QAction>
#include <QActionGroup>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QSpinBox>
#include <QToolBar>

#include <algorithm>
#include <cmath>

namespace {

// The grey pictures a mask is read from, and the PNG it is saved as.
const QString MASK_OPEN_FILTER = QStringLiteral(
    "Masks (*.png;*.tif;*.tiff;*.jpg;*.jpeg)|*.png;*.tif;*.tiff;*.jpg;*.jpeg;*.PNG;*.TIF;*.TIFF;*.JPG;*.JPEG");
const QString MASK_SAVE_FILTER = QStringLiteral("PNG (*.png)|*.png");
// What [ and ] multiply the brush's size by.
constexpr double SIZE_STEP = 1.25;
// A new photo's brush: this part of its longer side.
constexpr int BRUSH_PER_SIDE = 20;

// A menu item named `name`, triggered by `key`, checkable when `checked` is given.
QAction* add_command(QMenu* menu, const char* name, const char* caption, const QKeySequence& key,
                     std::optional<bool> checked = std::nullopt)
{
    QAction* action = menu->addAction(QString::fromUtf8(caption));
    action->setObjectName(QString::fromLatin1(name));
    action->setShortcut(key);
    // Unset and false differ here: unset makes a plain command, while false makes a checkable one
    // that starts unchecked.
    if (checked) {
        action->setCheckable(true);
        action->setChecked(*checked);
    }
    return action;
}

// A spin box of the tool bar with its label.
QSpinBox* add_spin(QToolBar* tools, const char* name, const char* caption, int lowest, int highest, const char* suffix,
                   const char* description)
{
    auto* label = new QLabel(QString::fromUtf8(caption), tools);
    label->setContentsMargins(6, 0, 2, 0);
    tools->addWidget(label);
    auto* spin = new QSpinBox(tools);
    spin->setObjectName(QString::fromLatin1(name));
    spin->setRange(lowest, highest);
    spin->setSuffix(QString::fromUtf8(suffix));
    // The colon belongs only to the visible label; a screen reader gets "Size" for "Size:".
    spin->setAccessibleName(QString::fromUtf8(caption).remove(QLatin1Char(':')));
    spin->setAccessibleDescription(QString::fromUtf8(description));
    spin->setToolTip(QString::fromUtf8(description));
    label->setBuddy(spin);
    tools->addWidget(spin);
    return spin;
}

} // namespace

// The window owns this object and the picture control owns the painter, so neither is deleted
// here. The order within the constructor matters: the actions and boxes exist and have their first
// values before their signals are connected.
mask_tools::mask_tools(QWidget* window, QMenu* menu, QToolBar* tools, image_control* picture,
                       picture_document& document, const file_dialogs& dialogs)
    : QObject(window), window_(window), document_(document), dialogs_(dialogs), painter_(new mask_painter(picture)),
      brushes_(new QActionGroup(this))
{
    KeepSharpBrush1 = add_command(menu, "KeepSharpBrush1", "Keep Sharp Brush", QKeySequence(Qt::Key_K), false);
    BlurBrush1 = add_command(menu, "BlurBrush1", "Blur Brush", QKeySequence(Qt::Key_B), false);
    Eraser1 = add_command(menu, "Eraser1", "Eraser", QKeySequence(Qt::Key_E), false);
    KeepSharpBrush1->setStatusTip(QStringLiteral("Paint where the photo stays sharp"));
    BlurBrush1->setStatusTip(QStringLiteral("Paint where the photo is blurred"));
    Eraser1->setStatusTip(QStringLiteral("Take paint away: back to what Select Subject and the other sources say"));
    // A chosen brush chosen again is put down.
    brushes_->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    for (QAction* brush : {KeepSharpBrush1, BlurBrush1, Eraser1}) brushes_->addAction(brush);
    menu->addSeparator();
    SmallerBrush1 = add_command(menu, "SmallerBrush1", "Smaller Brush", QKeySequence(Qt::Key_BracketLeft));
    LargerBrush1 = add_command(menu, "LargerBrush1", "Larger Brush", QKeySequence(Qt::Key_BracketRight));
    SnapToEdges1 = add_command(menu, "SnapToEdges1", "Snap to Edges", QKeySequence(), false);
    SnapToEdges1->setStatusTip(QStringLiteral("Strokes keep to the colour under the brush's line, up to the photo's edges"));
    menu->addSeparator();
    ShowMask1 = add_command(menu, "ShowMask1", "Show Mask", QKeySequence(Qt::Key_M), true);
    LoadMask1 = add_command(menu, "LoadMask1", "Load Mask...", QKeySequence());
    SaveMask1 = add_command(menu, "SaveMask1", "Save Mask...", QKeySequence());

    tools->setObjectName(QStringLiteral("MaskTools"));
    tools->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // These are the same action objects as in the menu, so checking or disabling one shows in both
    // places.
    tools->addActions({KeepSharpBrush1, BlurBrush1, Eraser1});
    BrushSize = add_spin(tools, "BrushSize", "Size:", static_cast<int>(MIN_BRUSH_SIZE), static_cast<int>(MAX_BRUSH_SIZE),
                         " px", "The brush's diameter in photo pixels ([ and ] change it)");
    BrushHardness = add_spin(tools, "BrushHardness", "Hardness:", 0, 100, " %",
                             "How much of the brush paints fully: 0 % fades from the centre, 100 % has a hard rim");
    tools->addSeparator();
    tools->addActions({SnapToEdges1, ShowMask1});
    // Taken from the painter before the boxes are connected, so that showing its values does not
    // write whole-number versions back to it. The hardness is rounded rather than cut, since a
    // product such as 28.999 must show as 29.
    BrushSize->setValue(static_cast<int>(painter_->brush().size));
    BrushHardness->setValue(static_cast<int>(std::lround(painter_->brush().hardness * 100.0)));

    // `triggered` comes when the user activates an action, not from setChecked, so put_brush_down
    // has to tell the painter itself. The group has already updated its checked action by then;
    // there is none when the chosen brush was picked again.
    connect(brushes_, &QActionGroup::triggered, this, [this] {
        QAction* chosen = brushes_->checkedAction();
        painter_->choose(!chosen                     ? std::nullopt
                         : chosen == KeepSharpBrush1 ? std::optional(mask_brush_kind::keep_sharp)
                         : chosen == BlurBrush1      ? std::optional(mask_brush_kind::blur)
                                                     : std::optional(mask_brush_kind::erase));
        // Putting the brush down sends an empty text, which replaces the hint.
        emit told(chosen ? QStringLiteral("%1: drag on the picture to paint; undo and redo go over the strokes "
                                          "until the brush is put down (%2 again).")
                               .arg(chosen->text(), chosen->shortcut().toString(QKeySequence::NativeText))
                         : QString());
        emit brush_changed();
    });
    connect(BrushSize, &QSpinBox::valueChanged, painter_, [this](int size) { painter_->set_size(size); });
    // The box holds whole percents and the painter a fraction: 75 becomes 0.75.
    connect(BrushHardness, &QSpinBox::valueChanged, painter_, [this](int percent) { painter_->set_hardness(percent / 100.0); });
    connect(SnapToEdges1, &QAction::toggled, painter_, &mask_painter::set_snap);
    connect(ShowMask1, &QAction::toggled, painter_, &mask_painter::show_tint);
    connect(SmallerBrush1, &QAction::triggered, this, &mask_tools::SmallerBrush1Click);
    connect(LargerBrush1, &QAction::triggered, this, &mask_tools::LargerBrush1Click);
    connect(LoadMask1, &QAction::triggered, this, &mask_tools::LoadMask1Click);
    connect(SaveMask1, &QAction::triggered, this, &mask_tools::SaveMask1Click);
    // The painter only reports the stroke; the document applies it to the mask. mask_edited tells
    // listeners that the user changed the mask, and loading one emits it too.
    connect(painter_, &mask_painter::stroke_painted, this, [this](const mask_stroke& stroke) {
        document_.paint_mask(stroke);
        emit mask_edited();
    });
    // This also ends the display of the finished stroke, which the painter keeps on screen until
    // set_mask is called.
    connect(&document_, &picture_document::mask_changed, painter_, [this] { painter_->set_mask(document_.mask().levels); });
    connect(&document_, &picture_document::view_changed, this, &mask_tools::follow_view);
}

bool mask_tools::painting() const
{
    return painter_->chosen().has_value();
}

void mask_tools::enable()
{
    // Strokes, files and undo wait in the document's queue behind a run: only a photo is needed.
    const bool loaded = document_.view().loaded;
    // The size, hardness, snapping and tint controls are left alone, since they only set up the
    // brush or the display and need no photo.
    for (QAction* action : {KeepSharpBrush1, BlurBrush1, Eraser1, LoadMask1, SaveMask1}) action->setEnabled(loaded);
    // Disabling an action leaves it checked, so without this the painter would go on taking the
    // mouse with no photo loaded.
    if (!loaded) put_brush_down();
}

// Does in code what choosing the brush again does for the user, except that no text is sent. With
// no brush chosen it returns without a signal, so enable can call it repeatedly.
void mask_tools::put_brush_down()
{
    QAction* chosen = brushes_->checkedAction();
    if (!chosen) return;
    chosen->setChecked(false);
    painter_->choose(std::nullopt);
    emit brush_changed();
}

void mask_tools::SmallerBrush1Click()
{
    // Steps by at least one pixel, because rounding alone would get stuck: 2 / 1.25 = 1.6 rounds
    // back to 2, so 2 - 1 = 1 is taken. From 40 the division wins with 32. The box keeps the
    // result within its range and its signal updates the painter.
    BrushSize->setValue(std::min(BrushSize->value() - 1, static_cast<int>(std::lround(BrushSize->value() / SIZE_STEP))));
}

void mask_tools::LargerBrush1Click()
{
    // The same guard upwards: 1 × 1.25 rounds to 1, so 2 is taken, while 40 goes to 50.
    BrushSize->setValue(std::max(BrushSize->value() + 1, static_cast<int>(std::lround(BrushSize->value() * SIZE_STEP))));
}

void mask_tools::LoadMask1Click()
{
    guarded(window_, [&] {
        // Thrown inside guarded, so it ends the handler and is shown to the user instead of
        // reaching Qt's event loop.
        if (!document_.view().loaded) throw no_picture_error();
        const QString path = dialogs_.open_picture(window_, MASK_OPEN_FILTER, QString());
        // An empty path means the dialog was cancelled: the mask stays as it is and mask_edited is
        // not emitted.
        if (path.isEmpty()) return;
        // The document takes paths as byte strings, so the name is put into the file system's
        // encoding; SaveMask1Click decodes the opened path the opposite way.
        document_.load_mask(QFile::encodeName(path).toStdString());
        emit mask_edited();
    });
}

void mask_tools::SaveMask1Click()
{
    guarded(window_, [&] {
        const picture_view& view = document_.view();
        if (!view.loaded) throw no_picture_error();
        const QFileInfo photo(QFile::decodeName(view.opened_path.c_str()));
        // Proposes a name beside the photo and drops only the last extension: "trip.day1.jpg"
        // gives "trip.day1_mask.png".
        const QString proposed = photo.dir().filePath(photo.completeBaseName() + QStringLiteral("_mask.png"));
        const QString caption =
            QStringLiteral("Save Mask: %1 \u00D7 %2 pixels, 16-bit grey PNG").arg(view.source_width).arg(view.source_height);
        const QString path = dialogs_.save_picture(window_, caption, MASK_SAVE_FILTER, proposed);
        if (!path.isEmpty()) document_.save_mask(QFile::encodeName(path).toStdString());
    });
}

// Runs at every view change, not just when a photo is opened, so it has to tell a new photo from a
// new view of the same one.
void mask_tools::follow_view()
{
    const picture_view& view = document_.view();
    // An empty picture has no width to divide by. Returning here also keeps the remembered path
    // and the brush size while no photo is loaded.
    if (!view.loaded || view.shown.empty()) return;
    // Set before the path is compared, because the shown picture's width can differ between views
    // of one photo. The cast avoids whole-number division: a photo 6000 wide shown at 1600 gives
    // 3.75, not 3.
    painter_->set_photo_scale(static_cast<double>(view.source_width) / view.shown.width());
    // The same path keeps the size the user has set; only a different one resets the brush.
    if (view.opened_path == photo_path_) return;
    photo_path_ = view.opened_path;
    // A photo of 6000 × 4000 starts with a brush of 300. A longer side under 20 would divide to 0,
    // so 1 is the least asked for, and the box then applies its own range.
    BrushSize->setValue(std::max(1, std::max(view.source_width, view.source_height) / BRUSH_PER_SIDE));
}
