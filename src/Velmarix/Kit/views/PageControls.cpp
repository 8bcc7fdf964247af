/*
 * Supplies glyphs for symbol names, holds back rebuilds and window-state events, runs text drags
 * and draws a flat button. One process-wide count links menus to rebuilds: each OpenMenuScope
 * raises it while it lives, and DeferredRebuild reads it when its timer fires, trying again until
 * it is zero. PlainButton keeps its own hover state and, once fadeHover was called, takes the
 * strength of its highlight from a HoverFade. The menu count has no lock, so it belongs to the GUI
 * thread.
 */
#include "Velmarix/Kit/views/PageControls.h"

#include <QContextMenuEvent>
#include <QEvent>
#include <QDrag>
#include <QMimeData>
#include <QHash>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include <map>

#include "VelmarOnboarding/OnboardingModel.h"
#include "Velmarix/Kit/views/ColorText.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Kit/views/ResourceHover.h"

namespace Velmarix {

// The table built on the first call is asked before symbolGlyph, so a name known to both gets the
// glyph given here.
QString symbol(const std::string& name) {
    static const QHash<QString, QString> glyphs{
        {"folder", QStringLiteral("▤")},
        {"note.text", QStringLiteral("✎")},
        {"arrow.triangle.branch", QStringLiteral("⑂")},
        {"curlybraces", QStringLiteral("{}")},
        {"square.grid.2x2", QStringLiteral("⊞")},
        {"slider.horizontal.3", QStringLiteral("☰")},
        {"plus", QStringLiteral("+")},
        {"line.3.horizontal", QStringLiteral("≡")},
        {"chevron.down", QStringLiteral("⌄")},
        {"chevron.up", QStringLiteral("⌃")},
        {"stop.circle", QStringLiteral("⏹")},
        {"person.crop.square", QStringLiteral("☺")},
        {"arrow.left", QStringLiteral("←")},
        {"arrow.counterclockwise", QStringLiteral("↺")},
        {"arrow.up.left.and.arrow.down.right", QStringLiteral("⤢")},
        {"trash", QStringLiteral("⌫")},
        {"play.fill", QStringLiteral("▶")},
        {"play", QStringLiteral("▷")},
        {"bubble.left.and.text.bubble.right", QStringLiteral("✉")},
        {"globe", QStringLiteral("🌐")},
        {"exclamationmark.circle", QStringLiteral("⚠")},
        {"pause.circle.fill", QStringLiteral("⏸")},
        {"gearshape.fill", QStringLiteral("⚙")},
        {"questionmark.circle.fill", QStringLiteral("?")},
        {"circle.dashed", QStringLiteral("◌")},
        {"arrow.turn.down.right", QStringLiteral("↳")},
        {"folder.badge.plus", QStringLiteral("▤")},
    };
    const auto key = QString::fromStdString(name);
    if (auto it = glyphs.find(key); it != glyphs.end()) return *it;
    return symbolGlyph(key);
}

// ---- open menus --------------------------------------------------------------------------

namespace {
// A count and not a flag, because menus can nest: with two scopes alive, closing one leaves 1 and
// rebuilds still wait.
int menusOpen = 0;
}  // namespace

int openMenuCount() { return menusOpen; }
OpenMenuScope::OpenMenuScope() { ++menusOpen; }
OpenMenuScope::~OpenMenuScope() { --menusOpen; }

// Other event types always pass. For the four window-state types the answer is true once the
// holder is hidden or its visible rectangle shrinks to nothing; a holder with even one pixel left
// gets false.
bool keepsWindowStateFromChildren(const QWidget& holder, const QEvent& event) {
    switch (event.type()) {
    case QEvent::WindowBlocked:
    case QEvent::WindowUnblocked:
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate:
        break;
    default:
        return false;
    }
    if (!holder.isVisible()) return true;
    // Clipped by each parent up to the window, as Qt clips it, without
    // walking the holder's own children.
    QRect r = holder.rect();
    QPoint offset;
    // offset is the ancestor's origin in the holder's coordinates. A holder 40 high at y = 900 in
    // a parent 600 high gives offset y = -900, so the parent covers -900 to -301, misses 0 to 39,
    // and the event is kept.
    for (const QWidget* w = &holder; !w->isWindow() && w->parentWidget();) {
        offset -= w->pos();
        w = w->parentWidget();
        r &= QRect(offset, w->size());
        if (r.isEmpty()) return true;
    }
    return false;
}

void DeferredRebuild::schedule() { schedule(0); }

// While one request is pending, further ones are dropped, whatever their delay. The timer is tied
// to owner_ and does not fire after the owner is gone, but the callback uses this object, which
// must therefore live as long as the owner.
void DeferredRebuild::schedule(int delayMs) {
    if (pending_) return;
    pending_ = true;
    const auto generation = generation_;
    QTimer::singleShot(delayMs, owner_, [this, generation] {
        // A cancelled timer must leave pending_ alone, as the flag may already belong to a newer
        // request.
        if (generation != generation_) return;
        // Cleared before the retry and the rebuild: schedule(100) would otherwise return at once,
        // and a rebuild could not ask for another.
        pending_ = false;
        // An open menu would lose its entries: look again a little later,
        // not on every turn of the loop, which would keep it busy.
        if (openMenuCount() > 0) return schedule(100);
        rebuild_();
    });
}

// The timer itself still fires. If it was started with generation 0, it now finds 1 and does
// nothing, while a new schedule() can start its own right away.
void DeferredRebuild::cancel() {
    ++generation_;
    pending_ = false;
}

// The drag takes ownership of the data, and Qt deletes the drag itself, so neither is freed here.
// Events are still handled while exec runs.
void dragPlainText(QWidget* source, const std::string& text) {
    auto* drag = new QDrag(source);
    auto* data = new QMimeData;
    data->setText(QString::fromStdString(text));
    drag->setMimeData(data);
    drag->exec(Qt::MoveAction);
}

// ---- plain button --------------------------------------------------------------------------------

PlainButton::PlainButton(QWidget* content, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), content_(content) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (content) {
        layout->addWidget(content);
        // Mouse events pass through the content to the button; a content widget that handled them
        // itself would swallow the click.
        content->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action) action();
    });
}

// Paints only what lies behind the content, which is a child and draws itself on top. An invalid
// fill means no background, and a disabled button shows no highlight even under the pointer.
void PlainButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (fill.isValid()) {
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(r, radius, radius);
    }
    if (isEnabled()) ResourceHover::paint(p, QRectF(rect()), hoverColor, hoverAmount());
}

// When the pointer is already inside, no further enter event will come, so the fade is started
// here.
void PlainButton::fadeHover(VelmarPlatform::Executor& main) {
    fade_ = std::make_unique<HoverFade>(main, [this] { update(); });
    if (hovered_) fade_->set(true);
}

double PlainButton::hoverAmount() const {
    if (fade_) return fade_->amount();
    return hovered_ ? 1 : 0;
}

// hovered_ is kept up even when a fade exists, because fadeHover reads it when it replaces the
// fade.
void PlainButton::enterEvent(QEnterEvent*) {
    hovered_ = true;
    if (fade_) fade_->set(true);
    update();
}
void PlainButton::leaveEvent(QEvent*) {
    hovered_ = false;
    if (fade_) fade_->set(false);
    update();
}
void PlainButton::contextMenuEvent(QContextMenuEvent* event) {
    if (contextMenu && isEnabled()) contextMenu(event->globalPos());
}
// The content's hint can be used as it is because the layout has no margins; a button without
// content asks for 32 by 32.
QSize PlainButton::sizeHint() const { return content_ ? content_->sizeHint() : QSize(32, 32); }
QSize PlainButton::minimumSizeHint() const { return content_ ? content_->minimumSizeHint() : QSize(0, 0); }

}  // namespace Velmarix
