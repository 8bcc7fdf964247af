/*
 * Paints the project folder, the agent head and the persona head from vector shapes, so they stay
 * sharp at any size. Each widget keeps only its colour and state, and its `paintEvent` hands them
 * with its own rectangle to a static `draw`, which other painting code can call without a widget.
 * The folder is drawn in a 100 × 100 design square that is scaled to the area. Both heads go
 * through `drawHead`, which works in fractions of the head's width and height and differs between
 * them only in colours and light positions.
 */
#include "Velmarix/Kit/views/ProjectAvatars.h"

#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include "Velmarix/Kit/views/PageControls.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Kit/views/ColorText.h"
#include "Velmarix/Kit/views/ProjectColor.h"

namespace Velmarix {

namespace {

QColor grey(double level) { return QColor::fromRgbF(float(level), float(level), float(level)); }

QColor tint(const QColor& color, double opacity) { return withOpacity(color, opacity); }

}  // namespace

// Uses only the size of `rect`, not its position: the outline is laid out from the origin, and the
// caller translates the painter. For a rectangle 200 wide, the left edge at 9 lands at 18.
QPainterPath folderSilhouette(const QRectF& rect, bool front) {
    QPainterPath p;
    p.moveTo(9, 35);
    // Both sheets start on the left edge at (9, 35) and end this part on the right edge at x = 91.
    // The front has a flat top at 30; the back rises to a tab at 15 that slopes down to 24.
    if (front) {
        p.quadTo(9, 30, 15, 30);
        p.lineTo(85, 30);
        p.quadTo(91, 30, 91, 36);
    } else {
        p.lineTo(9, 22);
        p.quadTo(9, 15, 16, 15);
        p.lineTo(36, 15);
        p.lineTo(46, 24);
        p.lineTo(84, 24);
        p.quadTo(91, 24, 91, 31);
    }
    // The right side, the bottom and its round corners are common to both sheets, so their edges
    // line up when stacked.
    p.lineTo(91, 78);
    p.quadTo(91, 86, 83, 86);
    p.lineTo(17, 86);
    p.quadTo(9, 86, 9, 78);
    p.closeSubpath();
    QTransform scale;
    scale.scale(rect.width() / 100.0, rect.height() / 100.0);
    return scale.map(p);
}

// ---- project avatar ------------------------------------------------------------------------

ProjectAvatar::ProjectAvatar(QColor projectColor, QWidget* parent) : QWidget(parent), color_(projectColor) {
    // Clicks and hovering pass through to the widget underneath, so the picture does not block the
    // row or card it sits in.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ProjectAvatar::draw(QPainter& p, const QRectF& area, const QColor& c) {
    // An area of 200 × 120 gives a side of 120 and a scale of 1.2. Pen widths below are in design
    // units as well, so a 1.5 pen comes out 1.8 wide.
    const double side = std::min(area.width(), area.height());
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(area.topLeft());
    p.scale(side / 100.0, side / 100.0);
    const QRectF square(0, 0, 100, 100);

    // 1. back sheet with its tab
    const auto back = folderSilhouette(square, false);
    p.fillPath(back.translated(0, 2), QColor::fromRgbF(0, 0, 0, 0.4f));  // its shadow
    // An opaque base under the gradient, which thins out towards the bottom; without it the shadow
    // and whatever lies behind would show through.
    p.fillPath(back, grey(0.1));
    QLinearGradient backFill(0, 15, 0, 86);
    backFill.setColorAt(0, c);
    backFill.setColorAt(1, tint(c, 0.5));
    p.fillPath(back, backFill);
    p.strokePath(back, QPen(tint(Qt::white, 0.25), 1.5));
    // 2. paper
    QLinearGradient paper(0, 20.5, 0, 67.5);
    paper.setColorAt(0, grey(0.7));
    paper.setColorAt(1, grey(0.25));
    p.setPen(Qt::NoPen);
    p.setBrush(paper);
    // Only the strip from 19.5 to 30 stays visible, because the front sheet's opaque backing
    // covers the rest. The paper has to be painted before it.
    p.drawRoundedRect(QRectF(17, 19.5, 66, 47), 5, 5);
    // 3, 4. the front sheet on its backing
    const auto front = folderSilhouette(square, true);
    p.fillPath(front, grey(0.08));
    QLinearGradient frontFill(9, 30, 91, 86);
    // The gradient runs corner to corner; up to its first stop at 0.3 the colour stays even.
    frontFill.setColorAt(0.3, tint(c, 0.95));
    frontFill.setColorAt(0.6, tint(c, 0.6));
    frontFill.setColorAt(1.0, tint(c, 0.8));
    p.fillPath(front, frontFill);
    p.strokePath(front, QPen(QColor::fromRgbF(0, 0, 0, 0.6f), 2));
    // A light edge at the top that vanishes halfway down, at y = 58, and turns into a dark one at
    // the bottom. It is stroked over the slightly wider black outline.
    QLinearGradient rim(0, 30, 0, 86);
    rim.setColorAt(0, tint(Qt::white, 0.6));
    rim.setColorAt(0.5, Qt::transparent);
    rim.setColorAt(1, QColor::fromRgbF(0, 0, 0, 0.35f));
    p.strokePath(front, QPen(QBrush(rim), 1.5));
    // 5. plate
    QLinearGradient plate(0, 44, 0, 80);
    plate.setColorAt(0, grey(0.19));
    plate.setColorAt(1, grey(0.07));
    p.setBrush(plate);
    p.setPen(QPen(tint(Qt::white, 0.18), 1.5));
    p.drawRoundedRect(QRectF(27, 44, 46, 36), 10, 10);
    // 6. the orchestration mark, 12 units down
    p.translate(0, 12);
    // A stem from the top node, a bar, and three legs, held in one path so that a single stroke
    // draws them.
    QPainterPath lines;
    lines.moveTo(50, 40);
    lines.lineTo(50, 47);
    lines.moveTo(37, 57);
    lines.lineTo(37, 47);
    lines.lineTo(63, 47);
    lines.lineTo(63, 57);
    lines.moveTo(50, 47);
    lines.lineTo(50, 57);
    // The plate's brush is still set and would fill the space between the outer legs.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(grey(0.72), 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(lines);
    p.setPen(Qt::NoPen);
    p.setBrush(grey(0.92));
    p.drawEllipse(QPointF(50, 39), 3.5, 3.5);
    p.setBrush(c);
    p.setPen(QPen(tint(Qt::white, 0.45), 1));
    // The squares centre on the legs' x positions and are painted after the lines, so they cover
    // the leg ends at 57.
    for (double x : {37.0, 50.0, 63.0}) p.drawRoundedRect(QRectF(x - 3.5, 54.5, 7, 7), 2, 2);
    p.restore();
}

void ProjectAvatar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    draw(p, QRectF(rect()), color_);
}

// ---- agent head ------------------------------------------------------------------------------

namespace {

// The head drawn from shapes: a rounded shell in `shell`, a visor, and two
// round lights in `lights`, fitted to `area` keeping 1303 : 1207.
void drawHead(QPainter& p, const QRectF& area, const QColor& shell, const QColor& lights, double discX0, double discX1,
              double discY, double discSize) {
    // Fits the head whole and centred. An area of 100 × 50 would need a height of 92.6, so the
    // height is held to 50 and the width becomes about 54.
    const double ratio = 1303.0 / 1207.0;
    double w = area.width(), h = area.width() / ratio;
    if (h > area.height()) {
        h = area.height();
        w = h * ratio;
    }
    const QRectF r(area.center().x() - w / 2, area.center().y() - h / 2, w, h);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient body(r.topLeft(), r.bottomLeft());
    body.setColorAt(0, shell.lighter(125));
    body.setColorAt(1, shell.darker(140));
    p.setPen(Qt::NoPen);
    p.setBrush(body);
    // Both corner radii are taken from the width, which keeps the corners circular though the head
    // is not square.
    p.drawRoundedRect(QRectF(r.left() + 0.16 * w, r.top() + 0.2 * h, 0.68 * w, 0.62 * h), 0.2 * w, 0.2 * w);
    p.setBrush(shell.darker(170));
    p.drawRoundedRect(QRectF(r.left() + 0.06 * w, r.top() + 0.35 * h, 0.05 * w, 0.29 * h), 2, 2);
    p.drawRoundedRect(QRectF(r.left() + 0.89 * w, r.top() + 0.35 * h, 0.05 * w, 0.29 * h), 2, 2);
    p.setBrush(QColor::fromRgbF(0.06f, 0.07f, 0.09f, 0.92f));
    p.drawRoundedRect(QRectF(r.left() + 0.24 * w, r.top() + 0.4 * h, 0.52 * w, 0.3 * h), 0.1 * w, 0.1 * w);
    for (double fx : {discX0, discX1}) {
        const QPointF centre(r.left() + fx * w, r.top() + discY * h);
        // `discSize` is a diameter as a fraction of the width: 0.29 at a width of 100 gives a
        // radius of 14.5, solid for about 9 and then fading out.
        const double radius = discSize * w / 2;
        QRadialGradient light(centre, radius);
        light.setColorAt(0, lights);
        light.setColorAt(0.62, lights);
        light.setColorAt(1, withOpacity(lights, 0));
        p.setBrush(light);
        p.drawEllipse(centre, radius, radius);
    }
    p.restore();
}

}  // namespace

ProjectAgentAvatar::ProjectAgentAvatar(QColor projectColor, VelmarCore::AgentStatus status, QWidget* parent)
    : QWidget(parent), color_(projectColor), status_(status) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QColor ProjectAgentAvatar::lightColor(VelmarCore::AgentStatus status) {
    // An unknown status gets a grey of its own; the others share the status indicator's colours.
    if (status == VelmarCore::AgentStatus::unknown) return grey(0.55);
    return AgentStatusIndicator::color(status);
}

void ProjectAgentAvatar::draw(QPainter& p, const QRectF& area, const QColor& projectColor, VelmarCore::AgentStatus status) {
    drawHead(p, area, projectColor, lightColor(status), 0.368, 0.631, 0.607, 0.29);
}

void ProjectAgentAvatar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    draw(p, QRectF(rect()), color_, status_);
}

// ---- persona head -------------------------------------------------------------------------------

ProjectPersonaAvatar::ProjectPersonaAvatar(QColor projectColor, VelmarCore::AgentStatus status, bool dormant,
                                           std::optional<VelmarCore::PersonaTheme> theme, QWidget* parent)
    : QWidget(parent), color_(projectColor), status_(status), dormant_(dormant), theme_(theme) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QColor ProjectPersonaAvatar::discColor(VelmarCore::AgentStatus status, bool dormant) {
    // Dormancy is tested first and overrides the status, even an unknown one.
    if (dormant) return AgentStatusIndicator::color(VelmarCore::AgentStatus::idle);
    if (status == VelmarCore::AgentStatus::unknown) return grey(0.55);
    return AgentStatusIndicator::color(status);
}

// These ratios must match the ones `draw` fits to, or a widget sized by them would show empty
// margins. With a theme the avatar is taller than wide (0.85), without one slightly wider than
// tall (1.08).
double ProjectPersonaAvatar::aspectRatio() const { return theme_ ? 5212.0 / 6131.0 : 1303.0 / 1207.0; }

void ProjectPersonaAvatar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    draw(p, QRectF(rect()), color_, status_, dormant_, theme_);
}

void ProjectPersonaAvatar::draw(QPainter& p, const QRectF& area, const QColor& projectColor, VelmarCore::AgentStatus status,
                                bool dormant, std::optional<VelmarCore::PersonaTheme> theme) {
    p.save();
    // The painter's opacity carries into `drawHead`, so it fades the head and its lights as well
    // as the prop.
    p.setOpacity(dormant ? 0.22 : 1.0);
    const QColor base = dormant ? grey(0.65) : projectColor;
    const QColor discs = discColor(status, dormant);
    // Without a theme no room is kept for a prop, and the head is fitted to the whole area.
    if (!theme) {
        drawHead(p, area, base, discs, 0.36, 0.643, 0.531, 0.32);
        p.restore();
        return;
    }
    const double ratio = 5212.0 / 6131.0;
    double w = area.width(), h = w / ratio;
    if (h > area.height()) {
        h = area.height();
        w = h * ratio;
    }
    const QRectF canvas(area.center().x() - w / 2, area.center().y() - h / 2, w, h);
    // The head stands at the bottom of the canvas. At a width of 100 the canvas is 117.6 high and
    // the head 92.6, which leaves 25 above it.
    const double headHeight = w * 1207.0 / 1303.0;
    drawHead(p, QRectF(canvas.left(), canvas.bottom() - headHeight, w, headHeight), base, discs, 0.36, 0.643, 0.531,
             0.32);
    // The theme's prop above the head.
    p.setRenderHint(QPainter::Antialiasing);
    // `drawHead` restores the painter on its way out, so pen and brush have to be set again for
    // the prop.
    p.setPen(Qt::NoPen);
    p.setBrush(dormant ? grey(0.65) : base.lighter(115));
    // Measured by width in both directions: at a width of 100 it ends at 32.5, above the shell's
    // top at about 43.5.
    p.drawRoundedRect(QRectF(canvas.left() + 0.31 * w, canvas.top() + 0.005 * w, 0.38 * w, 0.32 * w), 0.06 * w, 0.06 * w);
    p.restore();
}

}  // namespace Velmarix
