// The main window's focus tools: the focus ellipse and band on the picture, with their menu
// items, and See the Depth.
#include "Unit1.h"

#include "UnitBokehSettings.h"
#include "depth_view.h"
#include "errors.h"
#include "focus_handles.h"
#include "focus_regions.h"
#include "guarded.h"
#include "picture_area.h"

#include <QAction>
#include <QMenu>
#include <QScrollArea>

namespace {

// The longer side of the grid the radius map is computed on: finer than a window shows it.
constexpr int DEPTH_GRID = 1024;

} // namespace

// Edit1, View1, Image1 and ScrollBox1 must exist before this runs; the connections that need the
// settings panel wait for attach_focus_tools.
void TMarvane::add_focus_tools()
{
    FocusEllipse1 = Edit1->addAction(QStringLiteral("Focus Ellipse"));
    FocusEllipse1->setObjectName(QStringLiteral("FocusEllipse1"));
    FocusBand1 = Edit1->addAction(QStringLiteral("Focus Band"));
    FocusBand1->setObjectName(QStringLiteral("FocusBand1"));
    SeeDepth1 = View1->addAction(QStringLiteral("See the Depth"));
    SeeDepth1->setObjectName(QStringLiteral("SeeDepth1"));
    SeeDepth1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
    for (QAction* toggle : {FocusEllipse1, FocusBand1, SeeDepth1}) toggle->setCheckable(true);
    FocusEllipse1->setStatusTip(QStringLiteral("Keep an ellipse sharp, with handles on the picture"));
    FocusBand1->setStatusTip(QStringLiteral("Keep a band sharp, with handles on the picture"));
    SeeDepth1->setStatusTip(QStringLiteral("Show the blur of every pixel in false colour"));

    DepthView = new depth_view(Image1, ScrollBox1->viewport());
    FocusHandles = new focus_handles(Image1);
    connect(SeeDepth1, &QAction::toggled, DepthView, &depth_view::set_shown);
    // A request made before the panel is attached is dropped. With a photo loaded the map comes
    // back later through radius_map_ready; without one, a map holding only the refusal's text is
    // shown at once.
    connect(DepthView, &depth_view::map_wanted, this, [this] {
        if (!BokehSettings) return;
        if (document_.view().loaded) {
            document_.ask_radius_map(BokehSettings->texts(), DEPTH_GRID);
            return;
        }
        radius_map none;
        none.refused = no_picture_error().what();
        DepthView->show_map(none);
    });
    connect(&document_, &picture_document::radius_map_ready, DepthView, &depth_view::show_map);
    connect(&document_, &picture_document::view_changed, DepthView, &depth_view::follow_change);
    // A new mask of the photo's own, found or painted, may leave the mask's text as it was.
    connect(&document_, &picture_document::subject_found, DepthView, &depth_view::follow_change);
    connect(&document_, &picture_document::mask_changed, DepthView, &depth_view::follow_change);
}

void TMarvane::attach_focus_tools(TBokehSettings& settings)
{
    for (const auto& toggle : {std::pair{FocusEllipse1, setting::focus_ellipse}, std::pair{FocusBand1, setting::focus_band}}) {
        const setting region = toggle.second;
        // triggered answers the user's click but not setChecked, so show_regions can set the check
        // marks without switching a region on or off.
        connect(toggle.first, &QAction::triggered, this, [this, region](bool on) {
            guarded(this, [&] { BokehSettings->switch_region(region, on); });
            // The click has already flipped the check mark, yet switch_region throws before
            // changing any text when no photo is loaded; reading the texts again puts the mark
            // back.
            show_regions();
        });
    }
    connect(&settings, &TBokehSettings::regions_changed, this, &TMarvane::show_regions);
    connect(&settings, &TBokehSettings::settings_changed, DepthView, &depth_view::follow_change);
    // A moved handle becomes text in the panel, whose regions_changed leads back to show_regions.
    // The circle ends there because set_region_text emits nothing for an unchanged text. With the
    // panel as context, the connection goes when the panel does, so the captured reference is not
    // used afterwards.
    connect(FocusHandles, &focus_handles::ellipse_changed, &settings, [&settings](const ellipse_region& ellipse) {
        settings.set_region_text(setting::focus_ellipse, ellipse_text(ellipse));
    });
    connect(FocusHandles, &focus_handles::band_changed, &settings, [&settings](const band_region& band) {
        settings.set_region_text(setting::focus_band, band_text(band));
    });
}

// The panel's texts are the single source for both the check marks and the handles; a region whose
// text yields no value is unchecked.
void TMarvane::show_regions()
{
    if (!BokehSettings) return;
    const shown_regions regions = regions_of(BokehSettings->texts());
    FocusEllipse1->setChecked(regions.ellipse.has_value());
    FocusBand1->setChecked(regions.band.has_value());
    const picture_view& view = document_.view();
    // Regions are placed by the photo's own size, the one switch_region builds starting regions
    // from, not the working picture's; without a photo the size is invalid.
    FocusHandles->show_regions(regions.ellipse, regions.band, view.loaded ? QSize(view.source_width, view.source_height) : QSize());
}
