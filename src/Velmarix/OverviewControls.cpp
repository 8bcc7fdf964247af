/*
 * Provides the overview's small Qt controls and helpers: animated scrolling, pop-up menus, a
 * selection frame, a status label and a button that wraps other content. Menu entries are plain
 * data, turned into QMenu items on each opening and shown through a replaceable presenter
 * function. A shared counter is above zero while a menu is being presented, and DeferredRebuild
 * reads it to hold a rebuild back until the menus have closed.
 */
#include "Velmarix/OverviewControls.h"

#include <QContextMenuEvent>
#include <QHash>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

#include "VelmarOnboarding/OnboardingModel.h"
#include "Velmarix/Palette.h"
#include "Velmarix/ColorText.h"
#include "Velmarix/ProjectColor.h"

namespace Velmarix {

// The table is built once, on first use. Names it lacks go to symbolGlyph;
// "checkmark.circle.fill", used by the status label below, takes that path.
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

// ---- scrolling ---------------------------------------------------------------------------

void scrollTo(QScrollArea* area, int value, int milliseconds) {
    auto* bar = area->verticalScrollBar();
    // Clamping gives the animation an end the bar can reach: in a range of 0 to 400, a request for
    // 550 becomes 400. If the bar already stands there, no animation is made.
    value = std::clamp(value, bar->minimum(), bar->maximum());
    if (value == bar->value()) return;
    // The area is the parent, so an animation still running is destroyed with it; otherwise
    // DeleteWhenStopped frees it at the end.
    auto* animation = new QPropertyAnimation(bar, "value", area);
    animation->setDuration(milliseconds);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    animation->setStartValue(bar->value());
    animation->setEndValue(value);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// Lets Qt work out the target by really scrolling there, then puts the bar back and animates the
// same distance. With the bar at 100 and a child that needs 340, it jumps to 340, returns to 100
// and glides to 340.
void scrollIntoView(QScrollArea* area, QWidget* child, int milliseconds) {
    auto* bar = area->verticalScrollBar();
    const int before = bar->value();
    area->ensureWidgetVisible(child, 0, 0);
    const int after = bar->value();
    bar->setValue(before);
    scrollTo(area, after, milliseconds);
}

// ---- menu button -------------------------------------------------------------------------

namespace {
// Shared by popUpMenu and OverviewMenuButton. A count rather than a flag, so that closing one of
// two nested menus still leaves the other recorded.
int menusOpen = 0;

// Calls itself for submenus. Each item captures its own copy of the action, so the entries needn't
// outlive this call.
void fillMenu(QMenu& menu, const std::vector<OverviewMenuEntry>& entries) {
    for (const auto& entry : entries) {
        switch (entry.kind) {
            case OverviewMenuEntry::Kind::action: {
                auto* item = menu.addAction(symbol(entry.symbolName) + QStringLiteral("  ") + QString::fromStdString(entry.title));
                item->setEnabled(entry.enabled);
                QObject::connect(item, &QAction::triggered, &menu, [action = entry.action] {
                    if (action) action();
                });
                break;
            }
            case OverviewMenuEntry::Kind::submenu: fillMenu(*menu.addMenu(QString::fromStdString(entry.title)), entry.entries); break;
            case OverviewMenuEntry::Kind::separator: menu.addSeparator(); break;
        }
    }
}
}  // namespace

int openMenuCount() { return menusOpen; }

void popUpMenu(const std::vector<OverviewMenuEntry>& entries, const QPoint& at, QWidget* parent) {
    QMenu menu(parent);
    fillMenu(menu, entries);
    // The counter has to be raised before the presenter runs, because events handled while the
    // menu is up may ask openMenuCount().
    ++menusOpen;
    OverviewMenuButton::presenter()(menu, at);
    --menusOpen;
}

// Merges requests: while one is pending, further calls do nothing, and a single rebuild runs from
// a later turn of the event loop. The timer is tied to owner_ and doesn't fire once that is
// destroyed.
void DeferredRebuild::schedule() {
    if (pending_) return;
    pending_ = true;
    const auto generation = generation_;
    QTimer::singleShot(0, owner_, [this, generation] {
        // A timer from before cancel() must leave pending_ alone, as the flag may belong to a
        // newer request. Scheduled at generation 4, cancelled to 5 and scheduled again, the first
        // timer sees 4 and returns, and the second rebuilds.
        if (generation != generation_) return;
        pending_ = false;
        // An open menu puts the rebuild off to another turn, since rebuilding could destroy the
        // widget the menu belongs to. pending_ is cleared first, or schedule() would return at
        // once and the request would be lost.
        if (openMenuCount() > 0) return schedule();
        rebuild_();
    });
}

// A queued timer isn't stopped; the new generation makes it return without effect.
void DeferredRebuild::cancel() {
    ++generation_;
    pending_ = false;
}

// Returns a reference, so assigning to it replaces how menus are shown everywhere. A replacement
// must be finished with the menu when it returns, as callers destroy the menu afterwards.
std::function<void(QMenu&, const QPoint&)>& OverviewMenuButton::presenter() {
    static std::function<void(QMenu&, const QPoint&)> show = [](QMenu& menu, const QPoint& at) { menu.exec(at); };
    return show;
}

OverviewMenuButton::OverviewMenuButton(Configuration configuration, QWidget* parent) : QAbstractButton(parent) {
    setFont(systemFont(12, QFont::Medium));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, [this] { openMenu(); });
    // A request already pending when the button is made never opens it.
    lastActivationID_ = configuration.activationID;
    update(std::move(configuration));
}

void OverviewMenuButton::update(Configuration configuration) {
    parent_ = std::move(configuration);
    // A hidden title still serves as the tooltip and accessible name, so an icon-only button can
    // be identified.
    setText(parent_.showsTitle ? QString::fromStdString(parent_.title) : QString());
    setToolTip(QString::fromStdString(parent_.title));
    setAccessibleName(QString::fromStdString(parent_.title));
    setEnabled(parent_.enabled);
    // Each new activationID opens the menu once. Updating again with the same id, as an ordinary
    // refresh does, opens nothing, and neither does an empty id.
    if (parent_.activationID && parent_.activationID != lastActivationID_) {
        lastActivationID_ = parent_.activationID;
        // Next turn, and only when the button still exists, is shown and enabled.
        QPointer<OverviewMenuButton> weak(this);
        QTimer::singleShot(0, this, [weak] {
            if (weak && weak->isVisible() && weak->isEnabled()) weak->openMenu();
        });
    }
    // Qualified because this class's own update(Configuration) hides the repaint function of the
    // base class.
    QWidget::update();
    updateGeometry();
}

// Tags are indexes into actions_, so the list is emptied before it is refilled; a menu built
// earlier must not be used after this. The caller deletes the result, unless the button goes first
// and takes its child along.
QMenu* OverviewMenuButton::makeMenu() {
    actions_.clear();
    auto* menu = new QMenu(this);
    fill(*menu, parent_.entries);
    return menu;
}

// Numbers actions across all levels in one sequence: an action, a submenu with two actions and a
// last action get the tags 0, 1, 2 and 3. Submenus and separators take no number.
void OverviewMenuButton::fill(QMenu& menu, const std::vector<OverviewMenuEntry>& entries) {
    for (const auto& entry : entries) {
        switch (entry.kind) {
            case OverviewMenuEntry::Kind::action: {
                const int tag = static_cast<int>(actions_.size());
                auto* item = menu.addAction(symbol(entry.symbolName) + QStringLiteral("  ") + QString::fromStdString(entry.title));
                item->setData(tag);
                item->setEnabled(entry.enabled);
                actions_.push_back(entry.action);
                connect(item, &QAction::triggered, this, [this, tag] { performAction(tag); });
                break;
            }
            case OverviewMenuEntry::Kind::submenu: {
                auto* sub = menu.addMenu(QString::fromStdString(entry.title));
                fill(*sub, entry.entries);
                break;
            }
            case OverviewMenuEntry::Kind::separator: menu.addSeparator(); break;
        }
    }
}

void OverviewMenuButton::performAction(int tag) {
    if (tag < 0 || tag >= static_cast<int>(actions_.size())) return;
    // Runs a copy, so the function stays intact if calling it refills actions_ or deletes the
    // button. An entry without an action does nothing.
    if (auto action = actions_[static_cast<std::size_t>(tag)]) action();
}

void OverviewMenuButton::openMenu() {
    if (!isEnabled()) return;
    // Runs before the menu is built, so a configuration that select changes through update() is
    // already reflected in the entries.
    if (parent_.select) parent_.select();
    // The default presenter runs an event loop of its own, during which the button can be deleted;
    // the QPointer then turns null, and members must no longer be touched.
    QPointer<OverviewMenuButton> self(this);
    std::unique_ptr<QMenu> menu(makeMenu());
    if (parent_.tracking) parent_.tracking(true);
    ++menusOpen;
    presenter()(*menu, mapToGlobal(QPoint(0, height() + 4)));
    // Lowered before the check on self, so that losing the button doesn't leave the count raised
    // and hold rebuilds back for good.
    --menusOpen;
    if (!self) {
        (void)menu.release();  // went with the button
        return;
    }
    if (parent_.tracking) parent_.tracking(false);
    actions_.clear();
}

QSize OverviewMenuButton::sizeHint() const {
    const QFontMetrics metrics(font());
    // Adds 12 for padding and, with a title, 6 for the gap. A glyph 14 wide alone gives 26, raised
    // to the minimum of 32; with a title 50 wide it gives 82.
    int width = metrics.horizontalAdvance(symbol(parent_.symbol)) + 12;
    if (!text().isEmpty()) width += metrics.horizontalAdvance(text()) + 6;
    return {std::max(width, 32), 28};
}

void OverviewMenuButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(isEnabled() ? 1.0 : 0.4);
    p.setPen(Palette::secondaryText());
    p.setFont(font());
    const QString label = text().isEmpty() ? symbol(parent_.symbol) : symbol(parent_.symbol) + QStringLiteral(" ") + text();
    p.drawText(rect(), Qt::AlignCenter, label);
}

// ---- target marker ---------------------------------------------------------------------------

OverviewTargetMarker::OverviewTargetMarker(OverviewSelection target, QWidget* content, QWidget* parent)
    : QWidget(parent), target_(std::move(target)), content_(content) {
    // Without margins the marker is as large as its content. A parent paints before its children,
    // so the frame lies beneath the content and shows where that leaves its edge unpainted.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
}

void OverviewTargetMarker::setSelected(bool selected, const QColor& color) {
    // Skips the repaint when neither the state nor the colour changes.
    if (selected_ == selected && color_ == color) return;
    selected_ = selected;
    color_ = color;
    setAccessibleDescription(selected ? QStringLiteral("selected") : QString());
    update();
}

void OverviewTargetMarker::paintEvent(QPaintEvent*) {
    if (!selected_) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color_, 2));
    p.setBrush(Qt::NoBrush);
    // The pen is 2 wide and centred on its path, so an inset of 1 keeps the whole stroke inside
    // the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 10, 10);
}

// ---- status --------------------------------------------------------------------------------------

QColor AgentStatusIndicator::color(VelmarCore::AgentStatus status) {
    using VelmarCore::AgentStatus;
    switch (status) {
        case AgentStatus::idle: return QColor(142, 142, 147);
        case AgentStatus::working: return QColor(10, 132, 255);
        case AgentStatus::question: return QColor(255, 159, 10);
        case AgentStatus::completed: return QColor(48, 209, 88);
        case AgentStatus::unknown: return Palette::white(0.55);
    }
    // Reached only for a value outside the listed statuses, which is drawn like unknown.
    return Palette::white(0.55);
}

AgentStatusIndicator::AgentStatusIndicator(VelmarCore::AgentStatus status, const VelmarOnboarding::OnboardingModel& setup,
                                           QWidget* parent)
    : QLabel(parent), status_(status) {
    using VelmarCore::AgentStatus;
    // symbols.at() below throws for a status missing here, so a new status needs an entry in this
    // map as well as a colour above.
    static const std::map<AgentStatus, std::string> symbols{{AgentStatus::idle, "pause.circle.fill"},
                                                            {AgentStatus::working, "gearshape.fill"},
                                                            {AgentStatus::question, "questionmark.circle.fill"},
                                                            {AgentStatus::completed, "checkmark.circle.fill"},
                                                            {AgentStatus::unknown, "circle.dashed"}};
    const auto name = setup.text(VelmarCore::AgentStatuses::localizationKey(status));
    // Keeps Qt from reading markup into the translated name.
    setTextFormat(Qt::PlainText);
    setText(symbol(symbols.at(status)) + QStringLiteral(" ") + QString::fromStdString(name));
    setFont(systemFont(10, QFont::Medium));
    setLabelColor(this, color(status));
    setToolTip(QString::fromStdString(
        setup.text(status == AgentStatus::unknown ? "agent.status.unavailable_hint" : "agent.status.hook_hint")));
    setAccessibleName(QString::fromStdString(setup.text("agent.status.label", name)));
}

// ---- plain button --------------------------------------------------------------------------------

PlainButton::PlainButton(QWidget* content, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), content_(content) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (content) {
        layout->addWidget(content);
        // Lets mouse events pass through the content to the button; otherwise a child under the
        // pointer could take the click.
        content->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action) action();
    });
}

void PlainButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset centres the 1-wide hover outline within the outermost pixels, so it
    // isn't cut off at the edge.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (fill.isValid()) {
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(r, radius, radius);
    }
    // Painted over the fill, which shows through the tint of 0.12. A disabled button keeps track
    // of the pointer but shows no highlight.
    if (hovered_ && hoverColor.isValid() && isEnabled()) {
        p.setBrush(withOpacity(hoverColor, 0.12));
        p.setPen(QPen(withOpacity(hoverColor, 0.45), 1));
        p.drawRoundedRect(r, radius, radius);
    }
}

void PlainButton::enterEvent(QEnterEvent*) {
    hovered_ = true;
    update();
}
void PlainButton::leaveEvent(QEvent*) {
    hovered_ = false;
    update();
}
void PlainButton::contextMenuEvent(QContextMenuEvent* event) {
    // The handler is optional and receives global coordinates, the kind popUpMenu's presenter
    // passes to QMenu::exec.
    if (contextMenu && isEnabled()) contextMenu(event->globalPos());
}
// A button without content still asks for 32 by 32, though it may be squeezed to nothing.
QSize PlainButton::sizeHint() const { return content_ ? content_->sizeHint() : QSize(32, 32); }
QSize PlainButton::minimumSizeHint() const { return content_ ? content_->minimumSizeHint() : QSize(0, 0); }

}  // namespace Velmarix
