/*
 * Lets a focus ellipse and a focus band be edited on top of a picture, with outlines drawn by an
 * overlay and small knobs to drag or nudge. The regions are held in photo pixels, and scale()
 * converts them to the control's coordinates and back. show_regions supplies the regions and the
 * photo's size; place_handles then puts each knob where place_of says. A moved knob calls drag,
 * which works the region out from the knob's new place, stores it, emits the change and places the
 * knobs again.
 */
#include "focus_handles.h"

#include "image_control.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <functional>
#include <numbers>
#include <utility>

namespace {

using handle = focus_handles::handle;

// A handle's side, and the arm that holds a turning handle out, in logical pixels.
constexpr int KNOB_SIZE = 11;
// Divided by scale() where it is used, so the arm keeps its length on the screen at any zoom.
constexpr double ARM = 32.0;
// How far the arrow keys nudge a handle, in logical pixels, and with Shift.
constexpr double NUDGE = 1.0;
constexpr double SHIFTED_NUDGE = 10.0;
// The points that draw the feather ring.
constexpr int RING_POINTS = 96;

struct handle_name {
    const char* object;
    const char* accessible;
    const char* description;
};

// Indexed by the handle's value, so the entries must stay in the order of focus_handles::handle.
constexpr std::array<handle_name, focus_handles::HANDLE_COUNT> NAMES{{
    {"EllipseCentre", "Focus ellipse centre", "Drag or use the arrow keys to move the focus ellipse"},
    {"EllipseRadiusX", "Focus ellipse first radius", "Drag along the axis to set the radius of the ellipse's turned horizontal axis"},
    {"EllipseRadiusY", "Focus ellipse second radius", "Drag along the axis to set the radius of the ellipse's turned vertical axis"},
    {"EllipseFeather", "Focus ellipse feather", "Drag to set the width of the ramp from sharp to blurred beyond the ellipse"},
    {"EllipseTurn", "Focus ellipse turn", "Drag around the centre to turn the focus ellipse"},
    {"BandMiddle", "Focus band middle", "Drag or use the arrow keys to move the focus band"},
    {"BandFirstLine", "Focus band first line", "Drag to move the band's first line"},
    {"BandSecondLine", "Focus band second line", "Drag to move the band's second line"},
    {"BandFirstFeather", "Focus band first feather", "Drag to set the width of the ramp from sharp to blurred beyond the lines"},
    {"BandSecondFeather", "Focus band second feather", "Drag to set the width of the ramp from sharp to blurred beyond the lines"},
    {"BandTurn", "Focus band turn", "Drag around the band's middle to turn the band"},
}};

bool turns(handle which)
{
    return which == handle::ellipse_turn || which == handle::band_turn;
}

// The ellipse's handles come before the band's.
bool of_ellipse(handle which)
{
    return static_cast<std::size_t>(which) < static_cast<std::size_t>(handle::band_middle);
}

double radians(double degrees)
{
    return degrees * std::numbers::pi / 180.0;
}

double degrees(double radians)
{
    return radians * 180.0 / std::numbers::pi;
}

// With a unit vector for `b` this is the signed length of `a` along it, which is how drag measures
// a point against a turned axis.
double dot(QPointF a, QPointF b)
{
    return a.x() * b.x() + a.y() * b.y();
}

// The unit vector turned clockwise on the picture by `angle` degrees from the right.
QPointF direction(double angle)
{
    return {std::cos(radians(angle)), std::sin(radians(angle))};
}

// The same turned a quarter further: the turned vertical axis, pointing down at 0.
QPointF normal(double angle)
{
    return {-std::sin(radians(angle)), std::cos(radians(angle))};
}

// The angle, in degrees, of the direction from `from` to `to`.
double angle_towards(QPointF from, QPointF to)
{
    // y grows downwards, so a point straight below `from` is at 90 degrees. The result lies
    // between -180 and 180, and is 0 when the points coincide.
    return degrees(std::atan2(to.y() - from.y(), to.x() - from.x()));
}

// Light on dark, so that a line shows on any picture.
void draw_outlined(QPainter& painter, const std::function<void()>& draw, Qt::PenStyle style)
{
    // The wide dark stroke goes first so that the thin white one lies on top of it with a rim on
    // both sides. `draw` runs twice and must do nothing but draw.
    painter.setPen(QPen(QColor(0, 0, 0, 160), 3.0, style));
    draw();
    painter.setPen(QPen(Qt::white, 1.0, style));
    draw();
}

} // namespace

// One handle: a small square (a disc for those that turn) that can be dragged, or focused
// and nudged with the arrow keys.
class focus_knob : public QWidget {
public:
    focus_knob(QWidget* parent, handle which, std::function<void(QPointF)> dragged)
        : QWidget(parent), which_(which), dragged_(std::move(dragged))
    {
        const handle_name& name = NAMES[static_cast<std::size_t>(which)];
        setObjectName(QString::fromLatin1(name.object));
        setAccessibleName(QString::fromLatin1(name.accessible));
        setAccessibleDescription(QString::fromLatin1(name.description));
        setToolTip(QString::fromLatin1(name.accessible));
        setFocusPolicy(Qt::StrongFocus);
        setCursor(turns(which) ? Qt::CrossCursor : Qt::SizeAllCursor);
        resize(KNOB_SIZE, KNOB_SIZE);
        // Stays hidden until place_handles finds a place for it; otherwise it would appear
        // together with its parent.
        hide();
    }

    // Where the handle's centre is, in the parent's coordinates: its exact place, which the
    // widget's whole pixels round.
    QPointF centre() const { return centre_; }
    // Keeps the exact centre beside the rounded widget position: a centre at x = 100.3 puts the
    // left edge at 94.8, rounded to 95. Nudges and drags start from centre_, so the rounding does
    // not add up over many small steps.
    void put_at(QPointF at)
    {
        centre_ = at;
        move(static_cast<int>(std::lround(at.x() - KNOB_SIZE / 2.0)), static_cast<int>(std::lround(at.y() - KNOB_SIZE / 2.0)));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Qt::black, 1.0));
        painter.setBrush(hasFocus() ? QColor(255, 200, 0) : QColor(Qt::white));
        const QRectF body = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
        if (turns(which_))
            painter.drawEllipse(body);
        else
            painter.drawRect(body);
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
        setFocus(Qt::MouseFocusReason);
        // The handle keeps its offset from the pointer, so a press off its centre does not jump.
        grab_offset_ = centre() - mapToParent(event->position());
        pressed_ = true;
    }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        // Measured in the parent's coordinates, because the knob itself moves under the pointer. A
        // press at 103 on a knob centred at 100 stores an offset of -3, so a pointer at 120 asks
        // for a centre at 117.
        if (pressed_) dragged_(mapToParent(event->position()) + grab_offset_);
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton && pressed_) {
            // The release reports the final place, so a click without movement also reports once,
            // with the centre where it was.
            dragged_(mapToParent(event->position()) + grab_offset_);
            pressed_ = false;
        }
    }

    // A nudge takes the same path as a drag, to a point a step away from the exact centre. The
    // step is in screen units: at a scale of 0.5, one press moves the ellipse's centre by 2 photo
    // pixels. Handles bound to an axis use only the part of the step along it, so Up does nothing
    // to the first radius of an unturned ellipse. Other keys go to QWidget, which lets them travel
    // on to the parent.
    void keyPressEvent(QKeyEvent* event) override
    {
        const double step = event->modifiers() & Qt::ShiftModifier ? SHIFTED_NUDGE : NUDGE;
        QPointF by;
        switch (event->key()) {
        case Qt::Key_Left: by = {-step, 0}; break;
        case Qt::Key_Right: by = {step, 0}; break;
        case Qt::Key_Up: by = {0, -step}; break;
        case Qt::Key_Down: by = {0, step}; break;
        default: return QWidget::keyPressEvent(event);
        }
        dragged_(centre() + by);
    }

    void focusInEvent(QFocusEvent* event) override
    {
        // The fill colour depends on the focus, so both focus events repaint.
        update();
        QWidget::focusInEvent(event);
    }

    void focusOutEvent(QFocusEvent* event) override
    {
        update();
        QWidget::focusOutEvent(event);
    }

private:
    handle which_;
    std::function<void(QPointF)> dragged_;
    QPointF centre_;
    QPointF grab_offset_;
    bool pressed_ = false;
};

focus_handles::focus_handles(image_control* picture) : QWidget(picture), picture_(picture)
{
    setObjectName(QStringLiteral("FocusHandles"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(picture->rect());
    for (std::size_t i = 0; i < HANDLE_COUNT; ++i) {
        const auto which = static_cast<handle>(i);
        // The knobs are children of the picture, not of this widget: being transparent to the
        // mouse applies to a widget's children too, and they could not be dragged. As siblings
        // they do not hide with this widget, so place_handles has to hide them.
        knobs_[i] = new focus_knob(picture, which, [this, which](QPointF to) { drag(which, to); });
    }
    picture->installEventFilter(this);
    hide();
}

void focus_handles::show_regions(const std::optional<ellipse_region>& ellipse, const std::optional<band_region>& band,
                                 QSize photo)
{
    // Compared before band_ is replaced: a band that has just appeared starts with its handle
    // nearest the photo's centre, while an updated one keeps the handle where the user slid it
    // along the band.
    if (band && !band_) band_along_ = 0.0;
    ellipse_ = ellipse;
    band_ = band;
    photo_ = photo;
    // A handle that would lie off the photo comes back to the point nearest its centre.
    if (band_ && !QRectF(QPointF(0, 0), QSizeF(photo)).contains(band_anchor())) band_along_ = 0.0;
    // Visibility is settled before place_handles, which hides every knob while this widget is
    // hidden. The knobs are raised there, after this widget, and so end up above it.
    setVisible(!photo.isEmpty() && (ellipse_ || band_));
    raise();
    place_handles();
    update();
}

std::optional<QPointF> focus_handles::handle_position(handle which) const
{
    const focus_knob* knob = knobs_[static_cast<std::size_t>(which)];
    // isHidden, unlike isVisible, tells whether the knob itself was hidden, even when the window
    // around it is not on screen. The place returned is in the control's coordinates.
    if (knob->isHidden()) return std::nullopt;
    return knob->centre();
}

QWidget* focus_handles::handle_widget(handle which) const
{
    return knobs_[static_cast<std::size_t>(which)];
}

// Control pixels per photo pixel. The picture on show may be smaller than the photo: one 2000 wide
// for a photo of 4000, at zoom 0.5, gives 0.5 * 2000 / 4000 = 0.25. Without a photo or picture it
// is 1, which avoids dividing by zero here and in the callers.
double focus_handles::scale() const
{
    if (photo_.isEmpty() || picture_->picture().empty()) return 1.0;
    return picture_->zoom() * picture_->picture().width() / photo_.width();
}

// The band's middle is stored as an offset from the photo's centre along the band's normal, with
// half the photo's height added, so at angle 0 it is simply a y coordinate. In a 400 x 300 photo a
// middle of 200 is an offset of 50: the anchor is (200, 200) at angle 0 and (150, 150) at 90,
// before band_along_ slides it along the band. band_ must be set.
QPointF focus_handles::band_anchor() const
{
    const QPointF centre(photo_.width() / 2.0, photo_.height() / 2.0);
    const double middle = band_->middle - centre.y();
    return centre + middle * normal(band_->angle) + band_along_ * direction(band_->angle);
}

// Gives the handle's place in photo pixels, or nothing when its region is absent. drag inverts
// these formulas, so the two must change together. The ellipse's feather and turn handles sit
// opposite the radius handles, and the band's feather handles stand one arm along the band, so
// that a feather of 0 does not put them on top of the others.
std::optional<QPointF> focus_handles::place_of(handle which) const
{
    if (photo_.isEmpty()) return std::nullopt;
    const double arm = ARM / scale();
    if (of_ellipse(which)) {
        if (!ellipse_) return std::nullopt;
        const ellipse_region& e = *ellipse_;
        const QPointF c(e.cx, e.cy), u = direction(e.angle), w = normal(e.angle);
        switch (which) {
        case handle::ellipse_centre: return c;
        case handle::ellipse_radius_x: return c + e.rx * u;
        case handle::ellipse_radius_y: return c + e.ry * w;
        case handle::ellipse_feather: return c - (e.ry + e.feather) * w;
        default: return c - (e.rx + e.feather + arm) * u;
        }
    }
    if (!band_) return std::nullopt;
    const band_region& b = *band_;
    const QPointF m = band_anchor(), d = direction(b.angle), n = normal(b.angle);
    const double half = b.width / 2;
    switch (which) {
    case handle::band_middle: return m;
    case handle::band_first_line: return m - half * n;
    case handle::band_second_line: return m + half * n;
    case handle::band_first_feather: return m - (half + b.feather) * n + arm * d;
    case handle::band_second_feather: return m + (half + b.feather) * n + arm * d;
    default: return m - 2 * arm * d;
    }
}

void focus_handles::place_handles()
{
    for (std::size_t i = 0; i < HANDLE_COUNT; ++i) {
        // Tests the overlay's own state, since the knobs are not its children.
        const std::optional<QPointF> at = !isHidden() ? place_of(static_cast<handle>(i)) : std::nullopt;
        focus_knob* knob = knobs_[i];
        if (!at) {
            knob->hide();
            continue;
        }
        knob->put_at(*at * scale());
        knob->show();
        knob->raise();
    }
}

// `to` is the wanted knob centre in the control's coordinates. The region is changed in a copy and
// stored before the signal, so a receiver that calls back finds the new state. The knobs are
// placed again afterwards from the stored region, which brings a knob pulled sideways back onto
// its axis.
void focus_handles::drag(handle which, QPointF to)
{
    const QPointF p = to / scale();
    if (of_ellipse(which)) {
        if (!ellipse_) return;
        ellipse_region e = *ellipse_;
        const QPointF c(e.cx, e.cy), from_centre = p - c;
        switch (which) {
        case handle::ellipse_centre:
            e.cx = p.x();
            e.cy = p.y();
            break;
        case handle::ellipse_radius_x:
            // Only the distance along the axis counts: with the centre at (100, 100) and no turn,
            // a drag to (140, 130) gives a radius of 40. The lower limit of 1 holds when the
            // pointer passes the centre, and keeps the edge away from it, where paintEvent would
            // divide by a zero length.
            e.rx = std::max(1.0, dot(from_centre, direction(e.angle)));
            break;
        case handle::ellipse_radius_y:
            e.ry = std::max(1.0, dot(from_centre, normal(e.angle)));
            break;
        case handle::ellipse_feather:
            // The handle lies on the negative side of the axis, hence the sign: with a second
            // radius of 50, a pointer 80 above the centre gives a feather of 30. Anywhere inside
            // the edge gives 0.
            e.feather = std::max(0.0, -dot(from_centre, normal(e.angle)) - e.ry);
            break;
        default:
            // The handle lies on the axis opposite the first radius.
            e.angle = angle_towards(p, c);
            break;
        }
        ellipse_ = e;
        emit ellipse_changed(e);
    } else {
        if (!band_) return;
        band_region b = *band_;
        const QPointF centre(photo_.width() / 2.0, photo_.height() / 2.0);
        const double across = dot(p - centre, normal(b.angle));
        // Both lines are measured like `across`, from the photo's centre along the normal, and put
        // together again after the switch. With a photo height of 300, middle 160 and width 40
        // they lie at -10 and 30; dragging the first to -30 gives middle 150 and width 60, while
        // the second stays put.
        double first = b.middle - centre.y() - b.width / 2, second = b.middle - centre.y() + b.width / 2;
        switch (which) {
        case handle::band_middle:
            first = across - b.width / 2;
            second = across + b.width / 2;
            band_along_ = dot(p - centre, direction(b.angle));
            break;
        case handle::band_first_line:
            first = across;
            break;
        case handle::band_second_line:
            second = across;
            break;
        case handle::band_first_feather:
            // The handle's arm runs along the band and drops out of `across`. One feather serves
            // both sides, so the opposite feather handle moves as well.
            b.feather = std::max(0.0, first - across);
            break;
        case handle::band_second_feather:
            b.feather = std::max(0.0, across - second);
            break;
        default: {
            // Turned about its handle, which stays where it is.
            const QPointF anchor = band_anchor();
            b.angle = angle_towards(p, anchor);
            // A new angle changes what middle and band_along_ mean, so both are worked out again
            // from the anchor, which was taken at the old angle. Without this the band would swing
            // about the photo's centre instead of its handle.
            const double middle = dot(anchor - centre, normal(b.angle));
            band_along_ = dot(anchor - centre, direction(b.angle));
            first = middle - b.width / 2;
            second = middle + b.width / 2;
            break;
        }
        }
        b.middle = (first + second) / 2 + centre.y();
        b.width = std::abs(second - first);
        band_ = b;
        emit band_changed(b);
    }
    place_handles();
    update();
}

bool focus_handles::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == picture_ && event->type() == QEvent::Resize) {
        // The knobs stand at scaled positions, so a new picture size means placing them again, not
        // only stretching the overlay.
        setGeometry(picture_->rect());
        place_handles();
    }
    return QWidget::eventFilter(watched, event);
}

void focus_handles::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double k = scale();
    // Points are scaled one by one instead of scaling the painter, which would also thicken the
    // pens.
    const auto on_control = [k](QPointF photo_point) { return photo_point * k; };
    if (ellipse_) {
        const ellipse_region& e = *ellipse_;
        const QPointF c(e.cx, e.cy), u = direction(e.angle), w = normal(e.angle);
        QPainterPath edge, ring;
        // The feather ring lies the feather beyond the edge along each ray from the centre.
        for (int i = 0; i <= RING_POINTS; ++i) {
            // The last step repeats the angle of the first, which closes both outlines.
            const double t = 2 * std::numbers::pi * i / RING_POINTS;
            const QPointF on_edge = e.rx * std::cos(t) * u + e.ry * std::sin(t) * w;
            const double length = std::hypot(on_edge.x(), on_edge.y());
            // Lengthening each ray by the same distance is not the same as drawing a larger
            // ellipse. Where the edge is 40 from the centre, a feather of 10 gives a factor of
            // 1.25 and a point at 50.
            const QPointF beyond = on_edge * (1.0 + e.feather / length);
            if (i == 0) {
                edge.moveTo(on_control(c + on_edge));
                ring.moveTo(on_control(c + beyond));
            } else {
                edge.lineTo(on_control(c + on_edge));
                ring.lineTo(on_control(c + beyond));
            }
        }
        draw_outlined(painter, [&] { painter.drawPath(edge); }, Qt::SolidLine);
        if (e.feather > 0) draw_outlined(painter, [&] { painter.drawPath(ring); }, Qt::DashLine);
        const QPointF arm_start = c - (e.rx + e.feather) * u;
        if (const std::optional<QPointF> turn = place_of(handle::ellipse_turn))
            draw_outlined(painter, [&] { painter.drawLine(on_control(arm_start), on_control(*turn)); }, Qt::SolidLine);
    }
    if (band_) {
        const band_region& b = *band_;
        const QPointF m = band_anchor(), d = direction(b.angle), n = normal(b.angle);
        // Long enough to cross the whole photo from anywhere on it.
        const double reach = 2.0 * std::hypot(photo_.width(), photo_.height());
        // Here `across` counts from the band's own middle, not from the photo's centre as in drag.
        const auto line = [&](double across, Qt::PenStyle style) {
            const QPointF at = m + across * n;
            draw_outlined(painter, [&] { painter.drawLine(on_control(at - reach * d), on_control(at + reach * d)); }, style);
        };
        line(-b.width / 2, Qt::SolidLine);
        line(b.width / 2, Qt::SolidLine);
        if (b.feather > 0) {
            line(-b.width / 2 - b.feather, Qt::DashLine);
            line(b.width / 2 + b.feather, Qt::DashLine);
        }
        if (const std::optional<QPointF> turn = place_of(handle::band_turn))
            draw_outlined(painter, [&] { painter.drawLine(on_control(m), on_control(*turn)); }, Qt::SolidLine);
    }
}
