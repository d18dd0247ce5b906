/*
 * Paints a false-colour map of blur radii over a picture and keeps a legend in the corner of its
 * viewport. Showing the view asks for a map at once through map_wanted, while follow_change asks
 * only after a pause. The answer comes back through show_map, which turns it into colours_, the
 * image that the overlay stretches over the picture. An event filter on the picture and the
 * viewport keeps the overlay and the legend in place as they resize.
 */
#include "depth_view.h"

#include "image_control.h"

#include <QEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

namespace {

// How long the changes rest before a map is asked for, milliseconds.
constexpr int REST_MS = 150;
// A radius below which the blur does not show: such pixels are in focus.
constexpr float SHARP_BELOW = 0.5f;
// How much of the picture the colours hide.
constexpr int COLOUR_ALPHA = 190;
constexpr int LEGEND_MARGIN = 8;
constexpr int LEGEND_WIDTH = 230;
constexpr int BAR_HEIGHT = 10;

// Viridis at nine even steps: a colour map whose lightness rises evenly, read alike by
// colour-blind eyes.
constexpr std::array<std::array<int, 3>, 9> VIRIDIS{{{68, 1, 84},
                                                    {71, 44, 122},
                                                    {59, 81, 139},
                                                    {44, 113, 142},
                                                    {33, 144, 141},
                                                    {39, 173, 129},
                                                    {92, 200, 99},
                                                    {170, 220, 50},
                                                    {253, 231, 37}}};

// The map's colour at `t`, 0 to 1.
QColor viridis(double t)
{
    // The nine colours span eight intervals: t = 0.3 gives 2.4, so entry 2 is mixed with 40 % of
    // entry 3 and red becomes 59 + 0.4 * (44 - 59) = 53. At t = 1 the lower entry is already the
    // last, and the bound on `high` keeps the read inside the table.
    const double at = std::clamp(t, 0.0, 1.0) * (VIRIDIS.size() - 1);
    const auto low = static_cast<std::size_t>(std::floor(at));
    const std::size_t high = std::min(low + 1, VIRIDIS.size() - 1);
    const double f = at - static_cast<double>(low);
    return QColor::fromRgb(static_cast<int>(std::lround(VIRIDIS[low][0] + f * (VIRIDIS[high][0] - VIRIDIS[low][0]))),
                           static_cast<int>(std::lround(VIRIDIS[low][1] + f * (VIRIDIS[high][1] - VIRIDIS[low][1]))),
                           static_cast<int>(std::lround(VIRIDIS[low][2] + f * (VIRIDIS[high][2] - VIRIDIS[low][2]))));
}

// A widget that draws with `paint`, for the overlay and the legend.
class painted : public QWidget {
public:
    painted(QWidget* parent, std::function<void(QPainter&, QWidget&)> paint) : QWidget(parent), paint_(std::move(paint)) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        paint_(painter, *this);
    }

private:
    std::function<void(QPainter&, QWidget&)> paint_;
};

} // namespace

depth_view::depth_view(image_control* picture, QWidget* viewport)
    : QObject(picture), picture_(picture), viewport_(viewport), rest_(new QTimer(this))
{
    // Smooth scaling is off so that each map pixel stays a crisp block; blending would smear the
    // clear areas and their outline into the colours around them. There is nothing to draw before
    // the first map or after a refusal, when colours_ is null.
    overlay_ = new painted(picture, [this](QPainter& painter, QWidget& self) {
        if (colours_.isNull()) return;
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter.drawImage(QRectF(self.rect()), colours_);
    });
    overlay_->setObjectName(QStringLiteral("DepthOverlay"));
    overlay_->setAttribute(Qt::WA_TransparentForMouseEvents);
    overlay_->hide();

    legend_ = new painted(viewport, [](QPainter& painter, QWidget& self) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 180));
        painter.drawRoundedRect(QRectF(self.rect()), 4, 4);
    });
    legend_->setObjectName(QStringLiteral("DepthLegend"));
    legend_->setAccessibleName(QStringLiteral("Depth legend"));
    auto* layout = new QVBoxLayout(legend_);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(4);
    bar_ = new painted(legend_, [](QPainter& painter, QWidget& self) {
        QLinearGradient colours(0, 0, self.width(), 0);
        for (std::size_t i = 0; i < VIRIDIS.size(); ++i)
            colours.setColorAt(static_cast<double>(i) / (VIRIDIS.size() - 1), viridis(static_cast<double>(i) / (VIRIDIS.size() - 1)));
        painter.fillRect(self.rect(), colours);
    });
    bar_->setFixedHeight(BAR_HEIGHT);
    layout->addWidget(bar_);
    legend_text_ = new QLabel(legend_);
    legend_text_->setObjectName(QStringLiteral("DepthMessage"));
    legend_text_->setWordWrap(true);
    legend_text_->setStyleSheet(QStringLiteral("color: white;"));
    layout->addWidget(legend_text_);
    legend_->hide();
    // Installed after the overlay, the legend and its contents exist, because eventFilter uses
    // them without checking.
    viewport->installEventFilter(this);
    picture->installEventFilter(this);

    rest_->setSingleShot(true);
    rest_->setInterval(REST_MS);
    connect(rest_, &QTimer::timeout, this, [this] {
        if (shown_) emit map_wanted();
    });
}

// Turning the view on asks for a map without the pause and puts a waiting text in the legend until
// show_map replaces it. Turning it off also stops the timer, so a change still resting asks for
// nothing.
void depth_view::set_shown(bool shown)
{
    shown_ = shown;
    overlay_->setVisible(shown);
    legend_->setVisible(shown);
    if (!shown) {
        rest_->stop();
        return;
    }
    overlay_->setGeometry(picture_->rect());
    bar_->hide();
    legend_text_->setText(QStringLiteral("Finding the blur of every pixel\u2026"));
    place_legend();
    emit map_wanted();
}

void depth_view::follow_change()
{
    // Starting a running timer begins its interval again, so a burst of changes ends in one
    // request: changes at 0, 100 and 200 ms ask once, at 350 ms.
    if (shown_) rest_->start();
}

// Expects map.radii to hold width * height values, row by row, unless the map is refused. The sign
// of a radius is dropped throughout, so only the amount of blur decides the colour.
void depth_view::show_map(const radius_map& map)
{
    if (!map.refused.empty()) {
        colours_ = QImage();
        bar_->hide();
        legend_text_->setText(QStringLiteral("The blur cannot be shown: %1").arg(QString::fromStdString(map.refused)));
    } else {
        float most = 0.0f;
        for (const float r : map.radii) most = std::max(most, std::abs(r));
        // The scale reaches at least the map's own radius, even when no pixel does. With radii -6
        // and 3 and a map radius of 4 it ends at 6, and the pixel of 3 gets the middle colour.
        most = std::max(most, static_cast<float>(map.radius));
        const auto radius_at = [&](int x, int y) {
            return std::abs(map.radii[static_cast<std::size_t>(y) * static_cast<std::size_t>(map.width) + static_cast<std::size_t>(x)]);
        };
        const auto sharp = [&](int x, int y) { return radius_at(x, y) < SHARP_BELOW; };
        bar_->show();
        colours_ = QImage(map.width, map.height, QImage::Format_ARGB32);
        for (int y = 0; y < map.height; ++y)
            for (int x = 0; x < map.width; ++x) {
                const float r = radius_at(x, y);
                // When every radius is zero the scale is zero too, and the test avoids dividing by
                // it.
                QColor colour = viridis(most > 0 ? r / most : 0.0);
                colour.setAlpha(COLOUR_ALPHA);
                if (sharp(x, y)) {
                    // What stays sharp shows the photo itself, outlined where the blur begins.
                    const bool edge = (x > 0 && !sharp(x - 1, y)) || (x + 1 < map.width && !sharp(x + 1, y)) ||
                                      (y > 0 && !sharp(x, y - 1)) || (y + 1 < map.height && !sharp(x, y + 1));
                    // The outline lies on the sharp side, one map pixel wide and opaque.
                    // Neighbours outside the map do not count, so a sharp area that runs to the
                    // border has no line along it, and a wholly sharp map is entirely clear.
                    colour = edge ? QColor(Qt::white) : QColor(0, 0, 0, 0);
                }
                // rgba() carries the alpha into the ARGB32 image; rgb() would make every pixel
                // opaque.
                colours_.setPixel(x, y, colour.rgba());
            }
        const QString scale = QStringLiteral("Blur radius: 0 px (dark) to %1 px (yellow); in focus: clear, outlined in white")
                                  .arg(std::lround(most));
        legend_text_->setText(map.focused ? scale
                                          : scale + QStringLiteral(". No depth map, mask or focus region is set: "
                                                                   "every pixel is blurred alike."));
    }
    place_legend();
    overlay_->update();
    legend_->update();
}

// The order matters: the fixed width decides how the text wraps, adjustSize then finds the height,
// and only then is the top edge known. A viewport 200 wide gives a legend of 200 - 16 = 184, one
// of 300 gives the full 230, and a very narrow one still gets 60. It must run again whenever the
// text changes.
void depth_view::place_legend()
{
    const int width = std::min(LEGEND_WIDTH, viewport_->width() - 2 * LEGEND_MARGIN);
    legend_->setFixedWidth(std::max(width, 60));
    legend_->adjustSize();
    legend_->move(LEGEND_MARGIN, viewport_->height() - legend_->height() - LEGEND_MARGIN);
    legend_->raise();
}

// Neither the overlay nor the legend is in a layout of its parent, so their places are set by hand
// here. The event is passed on, so the watched widget still handles its own resize.
bool depth_view::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize) {
        if (watched == viewport_) place_legend();
        if (watched == picture_) overlay_->setGeometry(picture_->rect());
    }
    return QObject::eventFilter(watched, event);
}
