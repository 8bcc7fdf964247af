/*
 * Animated scrolling, popup menus built from entry lists, and an outline around a selected card. A
 * menu button takes its whole state through update; opening it runs the selection callback, builds
 * a fresh menu, and hands that to the shared presenter, which popUpMenu uses too. Chosen items
 * come back to the button as tags that index its action list, so that list has to stay filled
 * while the menu is up.
 */
#include "Velmarix/Overview/views/OverviewControls.h"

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
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Kit/views/ColorText.h"
#include "Velmarix/Kit/views/PlainTip.h"
#include "Velmarix/Kit/views/ProjectColor.h"

namespace Velmarix {

// ---- scrolling ---------------------------------------------------------------------------

void scrollTo(QScrollArea* area, int value, int milliseconds) {
    // The target is clamped first, so with a range of 0 to 500 a request for 620 becomes 500, and
    // a bar already at 500 starts no animation.
    auto* bar = area->verticalScrollBar();
    value = std::clamp(value, bar->minimum(), bar->maximum());
    if (value == bar->value()) return;
    auto* animation = new QPropertyAnimation(bar, "value", area);
    animation->setDuration(milliseconds);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    animation->setStartValue(bar->value());
    animation->setEndValue(value);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void scrollIntoView(QScrollArea* area, QWidget* child, int milliseconds) {
    // ensureWidgetVisible moves the bar at once, so it serves here to measure the target. With the
    // bar at 100 and a result of 340, the bar goes back to 100 and then animates to 340. If the
    // child is already in view, both values match and scrollTo returns early.
    auto* bar = area->verticalScrollBar();
    const int before = bar->value();
    area->ensureWidgetVisible(child, 0, 0);
    const int after = bar->value();
    bar->setValue(before);
    scrollTo(area, after, milliseconds);
}

// ---- menu button -------------------------------------------------------------------------

namespace {
void fillMenu(QMenu& menu, const std::vector<OverviewMenuEntry>& entries) {
    for (const auto& entry : entries) {
        switch (entry.kind) {
            case OverviewMenuEntry::Kind::action: {
                auto* item = menu.addAction(symbol(entry.symbolName) + QStringLiteral("  ") + buttonText(QString::fromStdString(entry.title)));
                item->setEnabled(entry.enabled);
                // The action is copied into the handler, so it does not depend on the entry list
                // staying alive. Calling an empty std::function would throw, hence the check.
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

// The menu lives on the stack, so its actions have to fire before the presenter returns.
void popUpMenu(const std::vector<OverviewMenuEntry>& entries, const QPoint& at, QWidget* parent) {
    QMenu menu(parent);
    fillMenu(menu, entries);
    OpenMenuScope open;
    OverviewMenuButton::presenter()(menu, at);
}

// Returns a reference to one shared function, so assigning to it changes how menus are shown
// everywhere this presenter is used. A replacement must be finished with the menu when it returns.
std::function<void(QMenu&, const QPoint&)>& OverviewMenuButton::presenter() {
    static std::function<void(QMenu&, const QPoint&)> show = [](QMenu& menu, const QPoint& at) { menu.exec(at); };
    return show;
}

OverviewMenuButton::OverviewMenuButton(Configuration configuration, QWidget* parent) : TerminalToolSurfaceButton(parent) {
    setFont(systemFont(12, QFont::Medium));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, [this] { openMenu(); });
    // A request already pending when the button is made never opens it.
    lastActivationID_ = configuration.activationID;
    update(std::move(configuration));
}

// This overload hides QWidget::update, which is why the repaint below names the base class.
void OverviewMenuButton::update(Configuration configuration) {
    parent_ = std::move(configuration);
    setText(parent_.showsTitle ? QString::fromStdString(parent_.title) : QString());
    setToolTip(plainTip(parent_.title));
    setAccessibleName(QString::fromStdString(parent_.title));
    setEnabled(parent_.enabled);
    if (toolbarTint_) TerminalToolbarMenuStyle::apply(*this, parent_.title);
    // An activation ID works once: after 7 has been seen, another update with 7 does nothing,
    // while 8 queues an opening. An unset ID leaves the remembered one in place, so 7, unset, 7
    // opens once.
    if (parent_.activationID && parent_.activationID != lastActivationID_) {
        lastActivationID_ = parent_.activationID;
        // Next turn, and only when the button still exists, is shown and enabled.
        openQueued_ = true;
        QPointer<OverviewMenuButton> weak(this);
        QTimer::singleShot(0, this, [weak] {
            if (!weak) return;
            weak->openQueued_ = false;
            if (weak->isVisible() && weak->isEnabled()) weak->openMenu();
        });
    }
    QWidget::update();
    updateGeometry();
}

// Clearing the list restarts the tags at 0. Entries from makeEntries replace the stored ones on
// each opening. The caller deletes the menu, unless the button, its parent, goes first.
QMenu* OverviewMenuButton::makeMenu() {
    actions_.clear();
    if (parent_.makeEntries) parent_.entries = parent_.makeEntries();
    auto* menu = new QMenu(this);
    fill(*menu, parent_.entries);
    return menu;
}

void OverviewMenuButton::fill(QMenu& menu, const std::vector<OverviewMenuEntry>& entries) {
    for (const auto& entry : entries) {
        switch (entry.kind) {
            case OverviewMenuEntry::Kind::action: {
                // The tag is the index the action is about to take. Submenus append to the same
                // list, so A, a submenu with B and C, then D get 0, 1, 2 and 3.
                const int tag = static_cast<int>(actions_.size());
                auto* item = menu.addAction(symbol(entry.symbolName) + QStringLiteral("  ") + buttonText(QString::fromStdString(entry.title)));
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
    // The action is copied before the call because running it may change the list or remove the
    // button.
    if (auto action = actions_[static_cast<std::size_t>(tag)]) action();
}

void OverviewMenuButton::openMenu() {
    if (!isEnabled()) return;
    QPointer<OverviewMenuButton> self(this);
    // A copy: what the selection sets off may give the button new fields,
    // or take the button away.
    if (auto select = parent_.select) select();
    // The selection runs before makeMenu, so entries made on demand reflect the state it leaves
    // behind.
    if (!self) return;
    std::unique_ptr<QMenu> menu(makeMenu());
    if (parent_.tracking) parent_.tracking(true);
    {
        OpenMenuScope open;
        presenter()(*menu, mapToGlobal(QPoint(0, height() + 4)));
    }
    if (!self) {
        (void)menu.release();  // went with the button
        return;
    }
    if (parent_.tracking) parent_.tracking(false);
    // Clearing waits until the presenter is done; a tag arriving later fails the range check and
    // does nothing.
    actions_.clear();
}

void OverviewMenuButton::useToolbarStyle(QColor tint) {
    // The tint doubles as the mode switch: once set, size, painting and later updates follow the
    // toolbar style.
    toolbarTint_ = tint;
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    TerminalToolbarMenuStyle::apply(*this, parent_.title);
    QWidget::update();
}

TerminalToolLabel OverviewMenuButton::toolLabel() const {
    return {parent_.symbol, parent_.showsTitle ? std::optional<std::string>(parent_.title) : std::nullopt};
}

QSize OverviewMenuButton::sizeHint() const {
    if (toolbarTint_) return toolLabel().sizeHint();
    const QFontMetrics metrics(font());
    // A symbol 14 pixels wide gives 26, which is raised to the minimum of 32; a 40 pixel title
    // makes it 72.
    int width = metrics.horizontalAdvance(symbol(parent_.symbol)) + 12;
    if (!text().isEmpty()) width += metrics.horizontalAdvance(text()) + 6;
    return {std::max(width, 32), 28};
}

void OverviewMenuButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (toolbarTint_) {
        TerminalToolButtonStyle::paint(p, rect(), toolLabel(), *toolbarTint_, false, hovered(), isEnabled());
        return;
    }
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
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The layout makes content a child of the marker, so it is destroyed with it. Children paint
    // over their parent, so the outline lies beneath the content.
    layout->addWidget(content);
}

void OverviewTargetMarker::setSelected(bool selected, const QColor& color) {
    if (selected_ == selected && color_ == color) return;
    selected_ = selected;
    color_ = color;
    // Selection is exposed to assistive tools as text, since the outline alone is purely visual.
    setAccessibleDescription(selected ? QStringLiteral("selected") : QString());
    update();
}

void OverviewTargetMarker::paintEvent(QPaintEvent*) {
    if (!selected_) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color_, 2));
    p.setBrush(Qt::NoBrush);
    // A pen 2 wide straddles its path, so the 1 pixel inset keeps the stroke inside: at a width of
    // 100 the path runs from 1 to 99 and the stroke covers 0 to 100.
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 10, 10);
}

}  // namespace Velmarix
