#include "UnitBokehSettings.h"

#include "Unit1.h"
#include "bitmap32.h"
#include "busy_cursor.h"
#include "form_font.h"
#include "form_style.h"
#include "guarded.h"
#include "image_control.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr int EDIT_HEIGHT = 21;

// Where the labels and the entries of a group's rows start, and how wide the entries are.
struct column {
    int label_left;
    int edit_left;
    int edit_width;
};

template <class Widget> Widget* named(Widget* widget, const char* name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

QWidget* add_page(QTabWidget* tabs, const char* name, const char* caption)
{
    QWidget* page = named(new QWidget, name);
    tabs->addTab(page, QString::fromLatin1(caption));
    return page;
}

QGroupBox* add_group(QWidget* page, const char* name, const char* caption, const QRect& rect)
{
    QGroupBox* group = named(new QGroupBox(QString::fromLatin1(caption), page), name);
    group->setGeometry(rect);
    return group;
}

// A label sized to its text, like every label of the panel.
QLabel* add_label(QWidget* parent, const char* caption, int left, int top)
{
    auto* label = new QLabel(QString::fromLatin1(caption), parent);
    label->adjustSize();
    label->move(left, top);
    return label;
}

QLineEdit* add_edit(QWidget* parent, const char* name, const char* text, const QRect& rect)
{
    QLineEdit* edit = named(new QLineEdit(QString::fromLatin1(text), parent), name);
    edit->setGeometry(rect);
    return edit;
}

// An entry in a row of `group`, with its label in front of it on the same line.
QLineEdit* add_entry(QGroupBox* group, const column& c, int top, const char* name, const char* caption,
                     const char* text)
{
    QLineEdit* edit = add_edit(group, name, text, {c.edit_left, top, c.edit_width, EDIT_HEIGHT});
    QLabel* label = add_label(group, caption, c.label_left, top);
    label->move(c.label_left, top + (EDIT_HEIGHT - label->height()) / 2);
    return edit;
}

// An editable combo box that takes the text as typed: no completion, no new items.
QComboBox* add_combo(QWidget* parent, const char* name, const QStringList& items, int current, const QRect& rect)
{
    QComboBox* combo = named(new QComboBox(parent), name);
    combo->setEditable(true);
    combo->setCompleter(nullptr);
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->addItems(items);
    combo->setCurrentIndex(current);
    combo->setGeometry(rect);
    return combo;
}

QCheckBox* add_check_box(QGroupBox* group, const char* name, const char* caption, int left, int top)
{
    QCheckBox* box = named(new QCheckBox(QString::fromLatin1(caption), group), name);
    box->setGeometry(left, top, group->width() - left - 8, 17);
    return box;
}

QPushButton* add_button(QWidget* parent, const char* name, const char* caption, const QRect& rect)
{
    QPushButton* button = named(new QPushButton(QString::fromLatin1(caption), parent), name);
    button->setGeometry(rect);
    return button;
}

// Hides a widget when the scope ends, however it ends.
class hide_on_exit {
public:
    explicit hide_on_exit(QWidget* widget) : widget_(widget) {}
    ~hide_on_exit() { widget_->hide(); }
    hide_on_exit(const hide_on_exit&) = delete;
    hide_on_exit& operator=(const hide_on_exit&) = delete;

private:
    QWidget* widget_;
};

} // namespace

TBokehSettings::TBokehSettings(TMarvane& owner) : QWidget(owner.client), Marvane(owner)
{
    setObjectName(QStringLiteral("BokehSettings"));
    setWindowTitle(QStringLiteral("Bokeh Settings"));
    setFont(form_font(11));
    resize(231, 585);

    PageControl1 = named(new QTabWidget(this), "PageControl1");
    PageControl1->setGeometry(0, 8, 233, 363);

    QWidget* TabSheet1 = add_page(PageControl1, "TabSheet1", "Sizes");
    QGroupBox* GroupBox4 = add_group(TabSheet1, "GroupBox4", "Bokeh Blur", {20, 19, 185, 110});
    const column blur{12, 140, 33};
    EditBokehRadius = add_entry(GroupBox4, blur, 20, "EditBokehRadius", "Radius (Pixels)", "20");
    EditAspectRatio = add_entry(GroupBox4, blur, 47, "EditAspectRatio", "Aspect Ratio", "1.0");
    EditAspectAngle = add_entry(GroupBox4, blur, 74, "EditAspectAngle", "Aspect Angle (deg)", "0");
    QGroupBox* GroupBox5 = add_group(TabSheet1, "GroupBox5", "Image Size", {20, 144, 185, 105});
    add_label(GroupBox5, "Subsample image to ", 39, 25);
    ComboBoxFFTSize = add_combo(GroupBox5, "ComboBoxFFTSize", {"256", "512", "1024", "2048", "4096"}, 1,
                                {55, 44, 65, EDIT_HEIGHT});
    add_label(GroupBox5, "Pixels", 77, 71);

    QWidget* TabSheet2 = add_page(PageControl1, "TabSheet2", "Brightness");
    const column narrow{12, 97, 33};  // the Brightness and Aperture groups
    QGroupBox* GroupBox1 = add_group(TabSheet2, "GroupBox1", "Disk Parameters", {32, 11, 145, 105});
    EditEdgeIntensity = add_entry(GroupBox1, narrow, 19, "EditEdgeIntensity", "Edge Intensity", "255");
    EditCenterIntensity = add_entry(GroupBox1, narrow, 46, "EditCenterIntensity", "Center Intensity", "64");
    EditGamma = add_entry(GroupBox1, narrow, 73, "EditGamma", "Gamma", "3");
    QGroupBox* GroupBox2 = add_group(TabSheet2, "GroupBox2", "Dimple Parameters", {32, 122, 145, 105});
    EditDimpleEdgeIntensity = add_entry(GroupBox2, narrow, 24, "EditDimpleEdgeIntensity", "Edge Intensity", "0");
    EditDimpleCenterIntensity =
        add_entry(GroupBox2, narrow, 51, "EditDimpleCenterIntensity", "Center Intensity", "64");
    EditDimpleGamma = add_entry(GroupBox2, narrow, 78, "EditDimpleGamma", "Gamma", "3");

    QWidget* TabSheet3 = add_page(PageControl1, "TabSheet3", "Aperture");
    QGroupBox* GroupBox3 = add_group(TabSheet3, "GroupBox3", "Aperture Blades", {35, 19, 143, 99});
    EditNumBlades = add_entry(GroupBox3, narrow, 12, "EditNumBlades", "Number", "0");
    EditBladeCurvature = add_entry(GroupBox3, narrow, 39, "EditBladeCurvature", "Curvature", "0.0");
    EditBladeAngleDeg = add_entry(GroupBox3, narrow, 66, "EditBladeAngleDeg", "Angle (Deg)", "0");

    QWidget* TabSheet4 = add_page(PageControl1, "TabSheet4", "Other");
    const column boosting{16, 123, 41};
    QGroupBox* GroupBox6 = add_group(TabSheet4, "GroupBox6", "Hilight Boosting", {16, 16, 185, 137});
    EditHilightThreshold = add_entry(GroupBox6, boosting, 24, "EditHilightThreshold", "Threshold", "255");
    EditHilightBoost = add_entry(GroupBox6, boosting, 51, "EditHilightBoost", "Boost", "0");
    CheckBoxHilightThin = add_check_box(GroupBox6, "CheckBoxHilightThin", "Clarify Hilights", 16, 80);
    EditHilightThinIters = add_entry(GroupBox6, boosting, 103, "EditHilightThinIters", "Number of Iterations", "5");
    const column swirl{16, 123, 42};
    QGroupBox* GroupBox7 = add_group(TabSheet4, "GroupBox7", "Swirly Bokeh", {16, 168, 185, 121});
    CheckBoxEnableSwirl = add_check_box(GroupBox7, "CheckBoxEnableSwirl", "Enable Swirl", 16, 24);
    EditSwirlParamA = add_entry(GroupBox7, swirl, 58, "EditSwirlParamA", "Param A", "-4");
    EditSwirlParamB = add_entry(GroupBox7, swirl, 85, "EditSwirlParamB", "Param B", "2");
    // The expansion stays at its first item: nothing shows the combo or its label.
    ComboBoxSwirlExpansion = add_combo(GroupBox7, "ComboBoxSwirlExpansion", {"2", "4"}, 0,
                                       {swirl.edit_left, 112, swirl.edit_width, EDIT_HEIGHT});
    ComboBoxSwirlExpansion->hide();
    add_label(GroupBox7, "Ellipticity", swirl.label_left, 114)->hide();
    PageControl1->setCurrentIndex(0);
    auto* style = new form_style;
    style->setParent(this);
    PageControl1->tabBar()->setStyle(style);
    for (QGroupBox* group : findChildren<QGroupBox*>()) group->setStyle(style);

    Bevel1 = named(new QFrame(this), "Bevel1");
    Bevel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Bevel1->setGeometry(48, 377, PREVIEW_WIDTH, PREVIEW_HEIGHT);
    ImageBokehShape = named(new image_control(this, false), "ImageBokehShape");
    ImageBokehShape->setGeometry(Bevel1->geometry());
    ButtonGenerateBokeh = add_button(this, "ButtonGenerateBokeh", "Apply Bokeh to Image", {8, 525, 217, 25});
    ButtonDrawBokehShape = add_button(this, "ButtonDrawBokehShape", "Display Bokeh Shape", {191, 482, 137, 25});
    ButtonDrawBokehShape->hide();
    ProgressBar1 = named(new QProgressBar(this), "ProgressBar1");
    ProgressBar1->setGeometry(8, 556, 217, 19);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->hide();
    Timer1 = named(new QTimer(this), "Timer1");
    Timer1->setInterval(1000);

    connect(ButtonGenerateBokeh, &QPushButton::clicked, this, &TBokehSettings::ButtonGenerateBokehClick);
    // Ctrl+Return (either Return key) from any control of the panel presses the button.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* apply = new QShortcut(QKeySequence(Qt::CTRL | key), this);
        apply->setContext(Qt::WidgetWithChildrenShortcut);
        connect(apply, &QShortcut::activated, ButtonGenerateBokeh, &QPushButton::click);
    }
    connect(ButtonDrawBokehShape, &QPushButton::clicked, this, [this] {
        guarded(this, [this] { ButtonDrawBokehShapeClick(); });
    });
    // Typed and picked texts alike arrive here, once per change.
    connect(ComboBoxFFTSize, &QComboBox::currentTextChanged, this, &TBokehSettings::ComboBoxFFTSizeChange);
    connect(Timer1, &QTimer::timeout, this, &TBokehSettings::Timer1Timer);
    Timer1->start();

    owner.BokehSettings = this;
}

panel_texts TBokehSettings::texts() const
{
    const auto text = [](const QLineEdit* edit) { return edit->text().toStdString(); };
    panel_texts t;
    t.radius = text(EditBokehRadius);
    t.aspect_ratio = text(EditAspectRatio);
    t.aspect_angle = text(EditAspectAngle);
    t.edge_intensity = text(EditEdgeIntensity);
    t.center_intensity = text(EditCenterIntensity);
    t.gamma = text(EditGamma);
    t.dimple_edge_intensity = text(EditDimpleEdgeIntensity);
    t.dimple_center_intensity = text(EditDimpleCenterIntensity);
    t.dimple_gamma = text(EditDimpleGamma);
    t.num_blades = text(EditNumBlades);
    t.blade_curvature = text(EditBladeCurvature);
    t.blade_angle = text(EditBladeAngleDeg);
    t.fft_size = ComboBoxFFTSize->currentText().toStdString();
    t.threshold = text(EditHilightThreshold);
    t.boost = text(EditHilightBoost);
    t.clarify = CheckBoxHilightThin->isChecked();
    t.iterations = text(EditHilightThinIters);
    t.swirl = CheckBoxEnableSwirl->isChecked();
    t.swirl_a = text(EditSwirlParamA);
    t.swirl_b = text(EditSwirlParamB);
    t.swirl_expansion = ComboBoxSwirlExpansion->currentText().toStdString();
    return t;
}

void TBokehSettings::step_progress()
{
    ProgressBar1->setValue(std::min(ProgressBar1->value() + progress_increment, ProgressBar1->maximum()));
    ProgressBar1->repaint();
}

void TBokehSettings::Timer1Timer()
{
    Timer1->stop();
    try {
        ButtonDrawBokehShapeClick();
        ImageBokehShape->show();
    }
    catch (...) {
        // Half-typed entries are normal here: the preview just waits until they evaluate.
        ImageBokehShape->hide();
    }
    Timer1->start();
}

void TBokehSettings::ButtonDrawBokehShapeClick()
{
    const bokeh_params_t params = read_bokeh_params(texts());
    if (std::memcmp(&params, &shape_cache, sizeof params) == 0) return;
    const int W = ImageBokehShape->width();
    const int H = ImageBokehShape->height();
    const std::vector<std::uint8_t> grey = aperture_preview(params, W, H);
    bitmap32& canvas = ImageBokehShape->canvas();
    std::size_t k = 0;
    for (int i = 0; i < H; ++i)
        for (int j = 0; j < W; ++j) canvas.set_pixel(j, i, grey[k++] * 0x010101u);  // the level in red, green and blue
    shape_cache = params;
}

void TBokehSettings::ButtonGenerateBokehClick()
{
    guarded(this, [&] {
        const busy_cursor busy;
        ProgressBar1->show();
        const hide_on_exit bar(ProgressBar1);
        progress_increment = 7;
        step_progress();
        picture_state& state = Marvane.state;
        apply_bokeh(state, texts(), [this] { step_progress(); });
        ppm_to_timage(&state.work_image, Marvane.Image1, state.display_width, state.display_height);
        ProgressBar1->setValue(0);
        Marvane.Image1->repaint();
        Marvane.repaint();
        repaint();
        step_progress();
    });
}

void TBokehSettings::ComboBoxFFTSizeChange()
{
    guarded(this, [&] {
        // A refused size changes nothing; an accepted one takes effect at the next
        // preparation, which comes at once when a picture is loaded.
        if (!read_fft_size(ComboBoxFFTSize->currentText().toStdString())) return;
        if (Marvane.state.image_loaded) Marvane.OpenFilePhase2();
    });
}
