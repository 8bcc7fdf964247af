/*
 * Builds the main window's content: a header with the tab strip and its buttons, the page of the
 * selected tab, the notification sidebar, and the sheets, alert and approval popover that open
 * over them. Model signals do not rebuild widgets themselves; they call schedule(), which folds
 * them into one refresh() on a later turn of the event loop, and refresh() brings each part in
 * line with the models. A click on a tab, the bell or the plus goes the other way: it changes a
 * model, whose signal leads back to refresh(). One sheet is open at a time, and neither a new
 * alert nor the popover opens while it is.
 */
#include "Velmarix/Shell/WorkspaceWelcome.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <cstdlib>

#include <algorithm>

#include "VelmarPlatform/Paths.h"
#include "Velmarix/Kit/views/BrandImage.h"
#include "Velmarix/Sheets/ProjectCreationTasks.h"
#include "Velmarix/Sheets/views/ProjectCreationSheet.h"
#include "Velmarix/Hotkeys/HotkeyStore.h"
#include "Velmarix/MCPSettings/MCPSettingsModel.h"
#include "Velmarix/Kit/views/OutsideText.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/AgentPanes/views/AgentPaneViews.h"
#include "Velmarix/Applets/views/AppletViews.h"
#include "Velmarix/Assistant/views/AssistantViews.h"
#include "Velmarix/CommandPalette/views/CommandPaletteViews.h"
#include "Velmarix/Editor/views/EditorViews.h"
#include "Velmarix/Git/views/GitViews.h"
#include "Velmarix/MCPSettings/views/MCPSettingsViews.h"
#include "Velmarix/Notes/views/NotesViews.h"
#include "Velmarix/Notifications/views/NotificationViews.h"
#include "Velmarix/Kit/views/ProjectColor.h"
#include "Velmarix/Kit/views/SymbolIcons.h"
#include "Velmarix/Shell/TerminalPage.h"
#include "Velmarix/TextHooks/views/TextHookErrorBanner.h"
#include "Velmarix/Workspace/WorkspaceModel.h"
#include "Velmarix/Workspace/WorkspaceShortcut.h"

namespace Velmarix {

using VelmarTerminal::TerminalWorkspaceTab;

namespace {

// Takes the colour by value, so the palette's colour stays as it is. Alpha runs from 0 (invisible)
// to 1 (opaque) and replaces the colour's own alpha instead of multiplying it.
QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(alpha);
    return color;
}

// A label that lets clicks through to the button it sits on.
QLabel* passLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = plainLabel(text, font, color, parent);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

// A button that draws nothing of its own; the labels and symbols in its layout are its whole look.
// QAbstractButton leaves paintEvent pure virtual, so the empty override is needed for the class to
// be created at all.
class FlatButton : public QAbstractButton {
public:
    explicit FlatButton(QWidget* parent) : QAbstractButton(parent) {
        setCursor(Qt::PointingHandCursor);
        // Without a focus policy a click leaves the keyboard where it was, for instance in a
        // terminal pane.
        setFocusPolicy(Qt::NoFocus);
    }
    // The size follows the layout's content; 26 by 30 applies only to a button without a layout.
    // The same value serves as the minimum, so a parent layout does not squeeze a tab below its
    // text and the strip scrolls instead.
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(26, 30); }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {}
};

class Dot : public QWidget {
public:
    Dot(QColor color, QWidget* parent) : QWidget(parent), color_(color) {
        setFixedSize(8, 8);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(color_);
        painter.setPen(QPen(withAlpha(Palette::primaryText(), 0.5), 0.5));
        // The circle spans 0.25 to 7.75 and its 0.5 wide outline adds 0.25 on each side, which
        // fills the fixed 8 by 8 widget exactly without being cut at its edge.
        painter.drawEllipse(QRectF(0.25, 0.25, 7.5, 7.5));
    }

private:
    QColor color_;
};

}  // namespace

// ---- one tab -------------------------------------------------------------------------

WorkspaceTabButton::WorkspaceTabButton(WorkspaceTabItem item, const QString& closeText, std::function<void()> select,
                                       std::function<void()> close, QWidget* parent)
    : QWidget(parent), item_(std::move(item)) {
    setObjectName(QStringLiteral("tab-%1").arg(qs(std::string(VelmarTerminal::toString(item_.tab)))));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    main_ = new FlatButton(this);
    auto* label = new QHBoxLayout(main_);
    // The close button brings a left margin of 8 itself, so a closable tab has 8 + 8 = 16 between
    // its text and the cross, the same distance a tab without a close button keeps to its edge.
    label->setContentsMargins(16, 10, item_.closable ? 8 : 16, 10);
    label->setSpacing(9);
    if (item_.project) label->addWidget(new Dot(accent(), main_));
    const QColor textColor = item_.selected ? Palette::primaryText() : Palette::secondaryText();
    label->addWidget(new SymbolView(qs(item_.icon), 13, textColor, main_));
    const QFont font = systemFont(13, QFont::DemiBold);
    // A title wider than 220 pixels loses its middle, so its beginning and end stay readable. The
    // tooltip below takes the full title.
    const QString title = QFontMetrics(font).elidedText(qs(item_.title), Qt::ElideMiddle, 220);
    auto* titleLabel = passLabel(title, font, textColor, main_);
    titleLabel->setObjectName(QStringLiteral("tab-title"));
    titleLabel->setToolTip(plainTip(qs(item_.title)));
    label->addWidget(titleLabel);
    if (!item_.shortcut.empty()) {
        auto* hint = passLabel(qs(item_.shortcut), monospacedFont(10), withAlpha(Palette::secondaryText(), 0.6), main_);
        hint->setObjectName(QStringLiteral("tab-hint"));
        label->addWidget(hint);
    }
    // The callback is copied into the connection, which ends with this tab. It may be empty, and
    // calling an empty std::function throws, hence the test; the close button below does the same.
    QObject::connect(main_, &QAbstractButton::clicked, this, [select] {
        if (select) select();
    });
    row->addWidget(main_);

    if (item_.closable) {
        auto* closeButton = new FlatButton(this);
        closeButton->setFixedSize(26, 30);
        auto* inner = new QHBoxLayout(closeButton);
        // The margins leave 12 by 12 for the cross: 26 - 8 - 6 across and 30 - 9 - 9 down.
        inner->setContentsMargins(8, 9, 6, 9);
        inner->addWidget(new SymbolView(QStringLiteral("xmark"), 10, Palette::secondaryText(), closeButton));
        closeButton->setToolTip(plainTip(closeText));
        closeButton->setAccessibleName(closeText);
        QObject::connect(closeButton, &QAbstractButton::clicked, this, [close] {
            if (close) close();
        });
        // Set only for a closable item; rebuildTabs() tests closeButton() for null before it reads
        // a tooltip from it.
        close_ = closeButton;
        row->addWidget(closeButton);
        row->addSpacing(4);
    }
}

// One colour for both the dot and the frame: the project's own, or the secondary text colour for a
// tab that belongs to no project. In the latter case the constructor adds no dot.
QColor WorkspaceTabButton::accent() const {
    return item_.project ? projectColor(item_.project->colorHex()) : Palette::secondaryText();
}

void WorkspaceTabButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor color = accent();
    const double lineWidth = item_.selected ? 1.5 : 1.0;
    // A pen is centred on its path, so the shape is drawn in by half the line width: 0.75 per side
    // for the selected tab's 1.5, 0.5 for the others' 1.0. Otherwise the outer half of the frame
    // would fall outside the widget and be clipped.
    const QRectF shape = QRectF(rect()).adjusted(lineWidth / 2, lineWidth / 2, -lineWidth / 2, -lineWidth / 2);
    painter.setBrush(withAlpha(color, item_.selected ? 0.17 : 0.06));
    painter.setPen(QPen(withAlpha(color, item_.selected ? 0.9 : 0.3), lineWidth));
    painter.drawRoundedRect(shape, 9, 9);
    if (item_.selected) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(withAlpha(Palette::primaryText(), 0.65));
        // A bar 2 high along the bottom edge, starting 14 from the left; width() - 28 leaves the
        // same 14 on the right.
        painter.drawRoundedRect(QRectF(14, height() - 2, width() - 28, 2), 1, 1);
    }
}

// ---- header buttons ---------------------------------------------------------------------

HeaderButton::HeaderButton(const QString& symbol, int symbolSize, QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(7);
    symbol_ = new SymbolView(symbol, symbolSize, Palette::secondaryText(), this);
    row->addWidget(symbol_);
    badgeLabel_ = passLabel(QString(), systemFont(11, QFont::DemiBold), Palette::secondaryText(), this);
    badgeLabel_->setContentsMargins(6, 3, 6, 3);
    badgeLabel_->setStyleSheet(QStringLiteral("background: %1; border-radius: 9px;")
                                   .arg(withAlpha(Palette::accent(), 0.15).name(QColor::HexArgb)));
    // Hidden until setBadge() gets a text that is not empty, so a button without a count takes no
    // room for the badge or for the spacing before it.
    badgeLabel_->hide();
    row->addWidget(badgeLabel_);
}

void HeaderButton::setSymbol(const QString& symbol) { symbol_->setSymbol(symbol); }
const QString& HeaderButton::symbol() const { return symbol_->symbol(); }

// Symbol and badge text share the tint; the badge's background keeps the accent colour set in the
// constructor.
void HeaderButton::setTint(const QColor& color) {
    symbol_->setColor(color);
    setLabelColor(badgeLabel_, color);
}

void HeaderButton::setBadge(const QString& badge) {
    // refreshHeader() sets the badge on each refresh, mostly to the value it has; returning here
    // spares the header a new layout.
    if (badge == badge_) return;
    badge_ = badge;
    badgeLabel_->setText(badge);
    badgeLabel_->setVisible(!badge.isEmpty());
    // The size hint comes from the inner layout and changes with the badge, so the header's layout
    // has to be told to ask for it again.
    updateGeometry();
}

QSize HeaderButton::sizeHint() const { return layout()->sizeHint(); }
void HeaderButton::paintEvent(QPaintEvent*) {}

// ---- the tab strip ----------------------------------------------------------------------

WorkspaceTabStrip::WorkspaceTabStrip(QWidget* parent) : QScrollArea(parent) {
    setObjectName(QStringLiteral("tab-strip"));
    // A click on the strip leaves the keyboard with the pane that has it.
    setFocusPolicy(Qt::NoFocus);
    setFrameShape(QFrame::NoFrame);
    // The bars are only hidden. The horizontal one still holds the range and position that
    // wheelEvent() and ensureWidgetVisible() work with.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The row is stretched to the viewport while the tabs fit. When they need more, it keeps its
    // minimum width, and the difference becomes the scroll range.
    setWidgetResizable(true);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
}

// Scrolls a tab into view, but later and once: calls made before the timer fires only replace the
// target, so the last one wins. The target is a QPointer, so a tab deleted in the meantime reads
// as null and is left alone.
void WorkspaceTabStrip::reveal(QWidget* tab) {
    const bool scheduled = !revealing_.isNull();
    revealing_ = tab;
    if (scheduled) return;
    // New tabs show, and the row takes their width, in the events already
    // queued; this runs after them.
    QTimer::singleShot(0, this, [this] {
        // The target is taken and cleared before the scrolling, so a reveal() asked for from here
        // on starts a timer of its own. A tab that no longer lies in the row is skipped, since it
        // has no position there.
        QPointer<QWidget> tab = revealing_;
        revealing_ = nullptr;
        if (!tab || !widget() || !widget()->isAncestorOf(tab)) return;
        if (auto* row = widget()->layout()) row->activate();
        // Margins of 0 scroll just as far as the tab needs, and not at all when it is fully
        // visible. The activate() above matters for this, because it gives the tab its current
        // position first.
        ensureWidgetVisible(tab, 0, 0);
    });
}

void WorkspaceTabStrip::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    // A narrower window can push the selected tab out of view. Only the width counts, since the
    // strip scrolls sideways only.
    if (selected_ && event->size().width() != event->oldSize().width()) reveal(selected_);
}

// Sees the resizes of the row itself, because QScrollArea installs itself as an event filter on
// its widget. The base class goes first, as it adjusts the scroll range to the new row width; then
// the selected tab is brought back into view if that width changed.
bool WorkspaceTabStrip::eventFilter(QObject* watched, QEvent* event) {
    const bool handled = QScrollArea::eventFilter(watched, event);
    if (watched == widget() && event->type() == QEvent::Resize && selected_) {
        const auto* resize = static_cast<QResizeEvent*>(event);
        if (resize->size().width() != resize->oldSize().width()) reveal(selected_);
    }
    return handled;
}

void WorkspaceTabStrip::wheelEvent(QWheelEvent* event) {
    QScrollBar* bar = horizontalScrollBar();
    // When all tabs fit there is nothing to scroll, and the ignored event goes on to the parent
    // widget.
    if (bar->maximum() <= bar->minimum()) {
        event->ignore();
        return;
    }
    // Whichever axis the wheel or pad moved most moves the row.
    auto dominant = [](QPoint p) { return std::abs(p.x()) > std::abs(p.y()) ? p.x() : p.y(); };
    int pixels = dominant(event->pixelDelta());
    if (pixels == 0) {
        // One notch (120) scrolls as many steps as the desktop's wheel lines.
        wheelRemainder_ += dominant(event->angleDelta()) * QApplication::wheelScrollLines() * bar->singleStep();
        // With 3 wheel lines and a single step of 20, one notch gives 120 * 3 * 20 = 7200, so 60
        // pixels. Small deltas add up: at a single step of 1, a delta of 15 gives 45, so 0 pixels
        // with 45 kept, and the third such event reaches 135, moves 1 pixel and keeps 15. Division
        // rounds toward zero, so the remainder keeps its sign and works in both directions.
        pixels = wheelRemainder_ / 120;
        wheelRemainder_ -= pixels * 120;
    }
    // A positive delta lowers the value and so moves the view toward the first tab. The bar itself
    // limits the value to its range.
    bar->setValue(bar->value() - pixels);
    event->accept();
}

// ---- the root view ------------------------------------------------------------------------

WorkspaceWelcome::WorkspaceWelcome(VelmarOnboarding::OnboardingModel& model, WorkspaceModel& workspace,
                                   HotkeyStore& hotkeys, MCPSettingsModel* mcpSettings, QWidget* parent)
    : QWidget(parent),
      model_(model),
      workspace_(workspace),
      hotkeys_(hotkeys),
      mcpSettings_(mcpSettings),
      context_(new MainWindowPageContext{workspace, model, {}, {}, {}, {}}) {
    setObjectName(QStringLiteral("workspace-welcome"));
    applyDarkScheme(this);
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);

    header_ = new QWidget(this);
    header_->setObjectName(QStringLiteral("header"));
    header_->setAutoFillBackground(true);
    QPalette headerPalette = header_->palette();
    headerPalette.setColor(QPalette::Window, Palette::sidebar());
    header_->setPalette(headerPalette);
    auto* headerRow = new QHBoxLayout(header_);
    headerRow->setContentsMargins(30, 34, 30, 18);
    headerRow->setSpacing(18);

    auto* brand = new QHBoxLayout;
    brand->setSpacing(10);
    auto* icon = new BrandImage(QStringLiteral("velmarix-icon-v1"), header_);
    icon->setFixedSize(30, 30);
    brand->addWidget(icon);
    brand->addWidget(plainLabel(QStringLiteral("Velmarix"), systemFont(17, QFont::Bold), Palette::primaryText(), header_));
    headerRow->addLayout(brand);

    tabScroll_ = new WorkspaceTabStrip(header_);
    // Created without a parent because setWidget() below hands it to the scroll area, which owns
    // it from then on.
    tabRowWidget_ = new QWidget;
    tabRowWidget_->setAutoFillBackground(false);
    tabRow_ = new QHBoxLayout(tabRowWidget_);
    tabRow_->setContentsMargins(0, 0, 0, 0);
    tabRow_->setSpacing(8);
    // The stretch stays the last item of the row: rebuildTabs() inserts the tabs before it, which
    // keeps them together at the left when there is room to spare.
    tabRow_->addStretch(1);
    tabScroll_->setWidget(tabRowWidget_);
    tabScroll_->setFixedHeight(44);
    headerRow->addWidget(tabScroll_, 1);

    // The indicator is optional; when none is made, the header simply goes without it.
    if (auto* indicator = makeDiagnosticRecordingIndicator(workspace_, model_, header_)) headerRow->addWidget(indicator);

    approvals_ = new HeaderButton(QStringLiteral("checkmark.shield"), 17, header_);
    approvals_->setObjectName(QStringLiteral("approvals"));
    approvals_->setTint(Palette::accent());
    QObject::connect(approvals_, &QAbstractButton::clicked, this, [this] { toggleApprovals(); });
    headerRow->addWidget(approvals_);
    notifications_ = new HeaderButton(QStringLiteral("bell"), 17, header_);
    notifications_->setObjectName(QStringLiteral("notifications"));
    // The click only flips the model's value. The sidebar, the bell's symbol and its tint follow
    // in refresh(), so they also follow when something else changes that value.
    QObject::connect(notifications_, &QAbstractButton::clicked, this,
                     [this] { workspace_.setNotificationsPresented(!workspace_.notificationsPresented()); });
    headerRow->addWidget(notifications_);
    newProject_ = new HeaderButton(QStringLiteral("plus"), 19, header_);
    newProject_->setObjectName(QStringLiteral("new-project"));
    newProject_->setTint(Palette::primaryText());
    QObject::connect(newProject_, &QAbstractButton::clicked, this,
                     [this] { workspace_.setProjectCreationPresented(true); });
    headerRow->addWidget(newProject_);
    column_->addWidget(header_);

    pageRow_ = new QHBoxLayout;
    pageRow_->setContentsMargins(0, 0, 0, 0);
    pageRow_->setSpacing(0);
    column_->addLayout(pageRow_, 1);
    // The palette lays itself over the whole content while it is presented.
    makeCommandPaletteView(workspace_, model_, this);

    // The sidebar's keyboard navigation: its callbacks, and its end when the
    // user switches tabs or opens the palette (no focus is restored).
    workspace_.configureNotificationKeyboard();
    connections_.push_back(workspace_.terminals().changed.connect([this](std::string_view field) {
        if (field == "selectedTab") workspace_.notificationKeyboard().leave(false, false);
    }));
    connections_.push_back(workspace_.palette().changed.connect([this](std::string_view field) {
        if (field == "presented" && workspace_.palette().presented()) workspace_.notificationKeyboard().leave(false, false);
    }));
    // Takes whatever arguments a signal passes and ignores them, so one lambda fits signals of
    // different types. Which field changed does not matter, as refresh() compares the whole state
    // anyway.
    auto changed = [this](const auto&...) { schedule(); };
    connections_.push_back(workspace_.changed.connect(changed));
    connections_.push_back(workspace_.terminals().changed.connect(changed));
    connections_.push_back(workspace_.overview().changed.connect(changed));
    connections_.push_back(workspace_.overview().toasts().unresolvedChanged.connect(changed));
    connections_.push_back(workspace_.assistant().changed.connect(changed));
    connections_.push_back(workspace_.gitHistory().changed.connect(changed));
    connections_.push_back(workspace_.notes().changed.connect(changed));
    connections_.push_back(workspace_.editor().changed.connect(changed));
    connections_.push_back(model_.languageChanged().connect(changed));
    // A restored workspace brings its selected tab into view, even when the
    // selection is the one shown before.
    connections_.push_back(workspace_.changed.connect([this](std::string_view field) {
        // Forgetting the last revealed tab makes the next rebuildTabs() that remakes the tabs
        // scroll to the selection again. The order relative to the scheduling connections above
        // does not matter, because they only start a timer and the refresh runs after this.
        if (field == "restorationInFlight" && !workspace_.restorationInFlight()) revealedTab_.reset();
    }));
    connections_.push_back(hotkeys_.revision.changed.connect(changed));
    connections_.push_back(hotkeys_.overridesChanged.connect(changed));
    connections_.push_back(context_->editingProject.changed.connect(changed));
    connections_.push_back(context_->deletingProject.changed.connect(changed));
    connections_.push_back(context_->appletProject.changed.connect(changed));
    connections_.push_back(context_->endingResource.changed.connect(changed));
    connections_.push_back(context_->namingWorkspace.changed.connect(changed));
    connections_.push_back(context_->deletingWorkspace.changed.connect(changed));
    if (mcpSettings_) {
        // The generation advances only with the pending list.
        connections_.push_back(mcpSettings_->pendingChanged.connect([this](const auto& pending) {
            // With an empty list the flag goes, and the direct presentApprovals() below closes an
            // open popover at once. Opening is left to refresh(), where refreshHeader() runs first
            // and makes the anchor button visible.
            if (pending.empty()) approvalsPresented_ = false;
            approvalGenerationChanged();
            // The popover opens once the header shows its button.
            if (!approvalsPresented_) presentApprovals();
            schedule();
        }));
        approvalGenerationChanged();
    }
    // Over the content, in the bottom trailing corner.
    makeAgentToastStack(workspace_, model_, this);
    // Over the top of the content while the text hooks report a failure.
    textHookBanner_ = new TextHookErrorBanner(workspace_.textHooks(), model_, this);
    // The first pass runs directly instead of through the timer, so the view has its tabs and page
    // when the constructor returns.
    refresh();
}

WorkspaceWelcome::~WorkspaceWelcome() {
    // The connections go first: a signal sent while the pages and dialogs below are torn down
    // would otherwise call into a view that is half gone.
    connections_.clear();
    if (approvalPopover_) {
        // The callback is cleared before the deletion so that the popover cannot report a
        // dismissal to this view while the view is being destroyed.
        approvalPopover_->dismissed = nullptr;
        delete approvalPopover_.data();
    }
    // The pages hold the context, which goes with this view: they go first.
    delete page_;
    delete sidebar_;
    // Replaced pages may still exist here. The list holds QPointers, so those already deleted read
    // as null, and deleting null does nothing.
    for (auto& page : retired_) delete page.data();
    if (sheet_) delete sheet_.data();
    if (alert_) delete alert_.data();
}

// Many signals in one turn of the event loop lead to a single refresh(): the first call starts the
// timer, the others return at the flag.
void WorkspaceWelcome::schedule() {
    if (scheduled_) return;
    scheduled_ = true;
    std::weak_ptr<int> alive = alive_;
    QTimer::singleShot(0, this, [this, alive] {
        // A connection or timer bound to this object ends only in QObject's destructor, which runs
        // after the members are gone. The weak pointer expires with alive_ and covers that
        // interval; the dialog handlers below use it in the same way.
        if (alive.expired()) return;
        // Cleared before refresh(), so a model change that refresh() itself causes schedules
        // another pass instead of being lost.
        scheduled_ = false;
        refresh();
    });
}

// The order matters. The header comes before the popover, which is anchored to one of its buttons,
// and the sheets come before the alert, because presentAlert() holds back a new alert while a
// sheet is open.
void WorkspaceWelcome::refresh() {
    rebuildTabs();
    refreshHeader();
    // An announcement that waited for a sheet to close.
    approvalGenerationChanged();
    presentApprovals();
    rebuildPageIfNeeded();
    presentSheets();
    presentAlert();
}

void WorkspaceWelcome::rebuildTabs() {
    auto items = workspaceTabItems(workspace_, model_, hotkeys_);
    const QString closeText = qs(model_.text("tabs.close"));
    if (items == shownTabs_ && !tabButtons_.empty() && tabButtons_.front()->closeButton() == nullptr) {
        // Same tabs; only a language change could alter the close text.
        bool same = true;
        for (auto* button : tabButtons_)
            if (button->closeButton() && button->closeButton()->toolTip() != closeText) same = false;
        if (same) return;
    }
    // A language switch remakes every tab.
    for (auto* button : tabButtons_) discardInWindow(button);
    tabButtons_.clear();
    shownTabs_ = items;
    int index = 0;
    for (const auto& item : items) {
        // Copied out of the item, because the callbacks below outlive this loop and must not refer
        // to its local list.
        const auto tab = item.tab;
        auto* button = new WorkspaceTabButton(
            item, closeText, [this, tab] { selectWorkspaceTab(workspace_, tab); },
            item.closable ? std::function<void()>([this, tab] { closeWorkspaceTab(workspace_, tab); })
                          : std::function<void()>(),
            tabRowWidget_);
        // Counting up from 0 gives the tabs the order of the items and keeps all of them in front
        // of the trailing stretch.
        tabRow_->insertWidget(index++, button);
        tabButtons_.push_back(button);
    }
    // However the selection changed (a click, a key, the palette, a
    // restoration), the selected tab is brought into view.
    tabScroll_->setSelectedTab(nullptr);
    for (auto* button : tabButtons_) {
        if (!button->item().selected) continue;
        // The strip keeps this tab to bring it back into view when the strip or the row changes
        // width.
        tabScroll_->setSelectedTab(button);
        std::optional<VelmarCore::UUID> project;
        if (button->item().project) project = button->item().project->id();
        const auto selection = std::make_pair(button->item().tab, project);
        // The tabs are also remade for a new title or shortcut, and the user's scroll position
        // should survive that. So the strip scrolls only when the pair of tab and project differs
        // from the last one revealed, for example when the git tab changes to another project.
        if (revealedTab_ != selection) {
            revealedTab_ = selection;
            tabScroll_->reveal(button);
        }
        break;
    }
}

void WorkspaceWelcome::refreshHeader() {
    // Without an approval model the count is 0, which hides the button and clears its badge.
    const std::size_t pending = mcpSettings_ ? mcpSettings_->pending().size() : 0;
    approvals_->setVisible(pending > 0);
    approvals_->setBadge(pending > 0 ? QString::number(pending) : QString());
    const QString hintText = qs(model_.text("mcp.approval.queue_hint", pending));
    approvals_->setToolTip(plainTip(hintText));
    approvals_->setAccessibleName(hintText);

    const bool shown = workspace_.notificationsPresented();
    notifications_->setSymbol(shown ? QStringLiteral("bell.fill") : QStringLiteral("bell"));
    notifications_->setTint(shown ? Palette::accent() : Palette::secondaryText());
    const auto unresolved = workspace_.overview().toasts().unresolved().size();
    notifications_->setBadge(unresolved > 0 ? QString::number(unresolved) : QString());
    // The label is empty when the action has no shortcut; the tooltip is then the title alone. The
    // accessible name leaves the shortcut out in either case.
    const auto notificationsKey = WorkspaceShortcut::label(hotkeys_, HotkeyAction::notifications,
                                                           model_.language() == VelmarOnboarding::AppLanguage::german);
    const auto notificationsTitle = model_.text("notifications.title");
    notifications_->setToolTip(plainTip(
        qs(notificationsKey.empty() ? notificationsTitle : notificationsTitle + " \u00B7 " + notificationsKey)));
    notifications_->setAccessibleName(qs(model_.text("notifications.title")));

    const QString create = qs(model_.text("projects.create"));
    newProject_->setToolTip(plainTip(create));
    newProject_->setAccessibleName(create);
}

// Decides by a text key whether the present page can stay. The key joins the kind of page, the
// selected tab and, if there is one, the project's id, so the same tab with another project gets a
// new page, while a change of title or badge keeps the page with its state.
void WorkspaceWelcome::rebuildPageIfNeeded() {
    auto& terminals = workspace_.terminals();
    QString identity;
    QString key;
    switch (terminals.selectedTab()) {
        case TerminalWorkspaceTab::assistant: identity = QStringLiteral("assistant"); break;
        case TerminalWorkspaceTab::applets: identity = QStringLiteral("applets"); break;
        case TerminalWorkspaceTab::editor: identity = QStringLiteral("editor"); break;
        case TerminalWorkspaceTab::notes: identity = QStringLiteral("notes"); break;
        case TerminalWorkspaceTab::git: identity = QStringLiteral("git"); break;
        // Overview, solo and project share this branch: with a project in the terminal area the
        // terminal page is shown, without one the overview page. Solo and project still get
        // different keys, since the tab's name is part of the key.
        default: identity = terminals.project() ? QStringLiteral("terminal") : QStringLiteral("overview"); break;
    }
    key = identity + QLatin1Char(':') + qs(std::string(VelmarTerminal::toString(terminals.selectedTab())));
    if (auto project = terminals.project()) key += QLatin1Char(':') + qs(project->id().uuidString());
    const bool wantsSidebar = workspace_.notificationsPresented();
    // Both the page and the sidebar must match. When only the sidebar differs, the code below
    // leaves the page untouched.
    if (page_ && key == property("pageKey").toString() && (sidebar_ != nullptr) == wantsSidebar) return;
    if (page_ && key != property("pageKey").toString()) {
        retire(page_);
        page_ = nullptr;
    }
    if (!page_) {
        // Stored as a dynamic property on this widget and read back above to compare with the next
        // key.
        setProperty("pageKey", key);
        pageIdentity_ = identity;
        if (identity == QLatin1String("assistant")) page_ = makeAssistantWorkspaceView(workspace_, model_, this);
        else if (identity == QLatin1String("applets")) page_ = makeAppletWorkspaceView(workspace_, model_, this);
        else if (identity == QLatin1String("editor")) page_ = makeProjectEditorView(workspace_, model_, this);
        else if (identity == QLatin1String("notes")) page_ = makeProjectNotesView(workspace_, model_, this);
        else if (identity == QLatin1String("git")) page_ = makeGitHistoryView(workspace_, model_, this);
        else if (identity == QLatin1String("terminal")) page_ = makeTerminalPage(*context_, this);
        else page_ = makeOverviewPage(*context_, this);
        // An empty widget stands in when no page was made, so page_ is set and the next refresh
        // with the same key does not try again.
        if (!page_) page_ = new QWidget(this);
        page_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        // Index 0 keeps the page left of a sidebar that is already there, and the stretch of 1
        // gives it the width the sidebar leaves.
        pageRow_->insertWidget(0, page_, 1);
        // Made after the overlays (the palette, the toasts, the banner), it
        // would lie over them: a page switched while the palette is open
        // would hide all of the palette but what lies over the header.
        page_->lower();
        page_->show();
    }
    if (wantsSidebar && !sidebar_) {
        sidebar_ = makeNotificationSidebar(workspace_, model_, this);
        if (sidebar_) {
            pageRow_->addWidget(sidebar_);
            sidebar_->lower();
        }
    } else if (!wantsSidebar && sidebar_) {
        retire(sidebar_);
        sidebar_ = nullptr;
    }
}

// Takes a page or the sidebar out of use. A terminal page is told first, while it is still whole;
// other widgets fail the cast and skip that step. The list remembers what was discarded, so that
// the destructor can delete whatever still exists before the context it refers to goes. Entries
// already deleted are dropped on each call, which keeps the list short.
void WorkspaceWelcome::retire(QWidget* page) {
    if (auto* terminal = dynamic_cast<TerminalPage*>(page)) terminal->retire();
    std::erase_if(retired_, [](const QPointer<QWidget>& p) { return p.isNull(); });
    retired_.emplace_back(page);
    discard(page);
}

// ---- sheets and the alert ---------------------------------------------------------------------

namespace {

// Tells whether the model or the page context currently asks for this sheet. The same kinds are
// handled in makeSheet(), endSheet() and sheetOrder; a new kind needs an entry in each, or it is
// never opened, made or cleared.
bool triggerSet(WorkspaceModel& workspace, MainWindowPageContext& context, MainWindowSheet kind) {
    switch (kind) {
        case MainWindowSheet::assistantSwitch: return workspace.assistantSwitch().has_value();
        case MainWindowSheet::agentCreation: return workspace.agentCreationProject().has_value();
        case MainWindowSheet::personaCreation: return workspace.personaCreationProject().has_value();
        case MainWindowSheet::projectEditing: return context.editingProject.get().has_value();
        case MainWindowSheet::appletLaunchActions: return context.appletProject.get().has_value();
        case MainWindowSheet::resourceTermination: return context.endingResource.get().has_value();
        case MainWindowSheet::agentRestart: return workspace.restartingAgent().has_value();
        case MainWindowSheet::personaDeletion: return workspace.deletingPersona().has_value();
        case MainWindowSheet::projectDeletion: return context.deletingProject.get().has_value();
        case MainWindowSheet::launchDiagnostics: return workspace.overview().diagnosticsPresented();
        case MainWindowSheet::projectCreation: return workspace.projectCreationPresented();
        case MainWindowSheet::workspaceNaming: return context.namingWorkspace.get().has_value();
        case MainWindowSheet::workspaceDeletion: return context.deletingWorkspace.get().has_value();
    }
    return false;
}

// The folder chooser starts in the home folder, not in whatever folder the
// process was started from.
void chooseFolderFromHome(std::function<void(std::optional<std::string>)> chosen) {
    QFileDialog dialog(nullptr);
    dialog.setObjectName(QStringLiteral("folder-chooser"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setDirectory(QString::fromStdString(VelmarPlatform::homeDirectory().string()));
    if (dialog.exec() != QDialog::Accepted) return;
    const auto files = dialog.selectedFiles();
    chosen(files.isEmpty() ? std::string() : files.front().toStdString());
}

// Makes the dialog for a request. It dereferences the request's value without a test, so
// triggerSet() must have returned true for the same kind just before, as in presentSheets(). A
// null result means that there is no dialog to show.
QDialog* makeSheet(WorkspaceModel& workspace, VelmarOnboarding::OnboardingModel& model, MainWindowPageContext& context,
                   MainWindowSheet kind, QWidget* parent) {
    switch (kind) {
        case MainWindowSheet::assistantSwitch:
            return makeAssistantPresentationView(*workspace.assistantSwitch(), workspace, model, parent);
        case MainWindowSheet::agentCreation:
            return makeAgentCreationView(*workspace.agentCreationProject(), model, workspace, parent);
        case MainWindowSheet::personaCreation:
            return makePersonaCreationView(model, workspace, *workspace.personaCreationProject(), parent);
        case MainWindowSheet::projectEditing: return makeProjectEditView(model, workspace, *context.editingProject.get(), parent);
        case MainWindowSheet::appletLaunchActions:
            return makeAppletLaunchActionsView(workspace, *context.appletProject.get(), parent);
        case MainWindowSheet::resourceTermination:
            return makeResourceTerminationView(*context.endingResource.get(), workspace, model, parent);
        case MainWindowSheet::agentRestart: return makeAgentRestartView(*workspace.restartingAgent(), workspace, model, parent);
        case MainWindowSheet::personaDeletion:
            return makePersonaDeletionView(*workspace.deletingPersona(), workspace, model, parent);
        case MainWindowSheet::projectDeletion:
            return makeProjectDeletionView(*context.deletingProject.get(), workspace, model, parent);
        case MainWindowSheet::launchDiagnostics: return makeLaunchDiagnosticsView(workspace, model, parent);
        case MainWindowSheet::projectCreation: {
            // The creation is started through the process-wide task registry and the folder
            // chooser is passed in, so the sheet itself depends on neither.
            ProjectCreationSheetOptions options;
            options.startTask = startRegisteredCreationTask(ProjectCreationTasks::shared());
            options.chooseFolder = chooseFolderFromHome;
            return makeProjectCreationSheet(workspace, model, workspace.mainExecutor(), std::move(options), parent);
        }
        case MainWindowSheet::workspaceNaming: return makeWorkspaceNameSheet(model, *context.namingWorkspace.get(), parent);
        case MainWindowSheet::workspaceDeletion:
            return makeWorkspaceDeletionConfirmation(model, *context.deletingWorkspace.get(), parent);
    }
    return nullptr;
}

// The order of precedence when several requests are set. With agentCreation and projectDeletion
// both set, the agent sheet opens first; the deletion request stays set and gets its sheet in the
// refresh after the first one has ended.
constexpr MainWindowSheet sheetOrder[] = {
    MainWindowSheet::assistantSwitch,   MainWindowSheet::agentCreation,     MainWindowSheet::personaCreation,
    MainWindowSheet::projectEditing,    MainWindowSheet::appletLaunchActions, MainWindowSheet::resourceTermination,
    MainWindowSheet::agentRestart,      MainWindowSheet::personaDeletion,   MainWindowSheet::projectDeletion,
    MainWindowSheet::launchDiagnostics, MainWindowSheet::projectCreation,   MainWindowSheet::workspaceNaming,
    MainWindowSheet::workspaceDeletion,
};

}  // namespace

// Clears the request behind a sheet, however the sheet ended. If the value stayed set, the next
// presentSheets() would open the same sheet again.
void WorkspaceWelcome::endSheet(MainWindowSheet kind) {
    switch (kind) {
        case MainWindowSheet::assistantSwitch: workspace_.setAssistantSwitch(std::nullopt); break;
        case MainWindowSheet::agentCreation:
            workspace_.setAgentCreationProject(std::nullopt);
            // Comes after the value is cleared, so the workspace is told of the dismissal when the
            // request is already gone.
            workspace_.agentCreationDismissed();
            break;
        case MainWindowSheet::personaCreation: workspace_.setPersonaCreationProject(std::nullopt); break;
        case MainWindowSheet::projectEditing: context_->editingProject.set(std::nullopt); break;
        case MainWindowSheet::appletLaunchActions: context_->appletProject.set(std::nullopt); break;
        case MainWindowSheet::resourceTermination: context_->endingResource.set(std::nullopt); break;
        case MainWindowSheet::agentRestart: workspace_.setRestartingAgent(std::nullopt); break;
        case MainWindowSheet::personaDeletion: workspace_.setDeletingPersona(std::nullopt); break;
        case MainWindowSheet::projectDeletion: context_->deletingProject.set(std::nullopt); break;
        case MainWindowSheet::launchDiagnostics: workspace_.overview().setDiagnosticsPresented(false); break;
        case MainWindowSheet::projectCreation: workspace_.setProjectCreationPresented(false); break;
        case MainWindowSheet::workspaceNaming: context_->namingWorkspace.set(std::nullopt); break;
        case MainWindowSheet::workspaceDeletion: context_->deletingWorkspace.set(std::nullopt); break;
    }
}

// Opens the first requested sheet in sheetOrder, or closes the open one when its request has been
// withdrawn. It never does both in one pass: reject() leads to the finished handler, which
// schedules the refresh that opens the next sheet.
void WorkspaceWelcome::presentSheets() {
    if (sheet_) {
        // A model may close its sheet by clearing the value.
        if (sheetKind_ && !triggerSet(workspace_, *context_, *sheetKind_)) sheet_->reject();
        return;
    }
    for (auto kind : sheetOrder) {
        if (!triggerSet(workspace_, *context_, kind)) continue;
        QDialog* dialog = makeSheet(workspace_, model_, *context_, kind, this);
        if (!dialog) {
            // No view for it yet: the request ends without a sheet.
            endSheet(kind);
            continue;
        }
        if (alert_) alert_->hide();
        sheet_ = dialog;
        sheetKind_ = kind;
        // Blocks the main window for input while the sheet is open. open() below returns at once,
        // so the event loop and the refreshes go on.
        dialog->setWindowModality(Qt::WindowModal);
        std::weak_ptr<int> alive = alive_;
        QObject::connect(dialog, &QDialog::finished, this, [this, alive, kind, dialog](int) {
            if (alive.expired()) return;
            // Forgotten before the request is cleared, so that code reacting to the cleared value
            // no longer finds an open sheet. The comparison keeps a late signal from dropping a
            // newer sheet.
            if (sheet_ == dialog) {
                sheet_ = nullptr;
                sheetKind_.reset();
            }
            // The dialog is still sending this signal, so it may only be deleted once control is
            // back in the event loop.
            dialog->deleteLater();
            endSheet(kind);
            schedule();
            windowUncovered();
        });
        dialog->open();
        return;
    }
}

// Called after a sheet and after the alert has finished. Only panes that still want the keyboard
// ask for it, so the others do not take it away.
void WorkspaceWelcome::windowUncovered() {
    // A pane that moved into a new frame while the window was covered lost
    // the keyboard with its old frame, and the focus step its page asked for
    // waited for the window: it is asked for again now that the window is
    // free, whatever Qt gives the window back.
    for (const auto& pane : workspace_.terminals().panes())
        if (pane.terminal && pane.terminal->wantsKeyboardFocus()) pane.terminal->requestKeyboardFocus();
}

// While the project creation is presented, an error gets no alert of its own. The key stays in the
// overview model, so the alert appears in a later refresh if the key is still set by then.
bool WorkspaceWelcome::errorPresented() const {
    if (!workspace_.overview().errorKey()) return false;
    return !workspace_.projectCreationPresented();
}

// Brings the alert in line with the error key: closes one that is no longer due, keeps an open
// one, and otherwise builds a new one from the key and its detail. While a sheet is open no new
// alert is made; the refresh after the sheet's end comes back here.
void WorkspaceWelcome::presentAlert() {
    if (!errorPresented()) {
        if (alert_) {
            // alert_ is cleared before close(), because close() runs the finished handler at once,
            // and that should find the alert already forgotten.
            auto* alert = alert_.data();
            alert_ = nullptr;
            alert->close();
            alert->deleteLater();
        }
        return;
    }
    if (alert_ || sheet_) return;
    auto& overview = workspace_.overview();
    const std::string key = *overview.errorKey();
    auto* alert = new QMessageBox(this);
    alert->setObjectName(QStringLiteral("projects-error"));
    alert->setIcon(QMessageBox::Warning);
    alert->setWindowTitle(qs(model_.text("projects.error")));
    alert->setText(qs(model_.text("projects.error")));
    // A key that is set but empty stands for the general load error; any other is looked up as a
    // text key.
    const QString message = qs(key.empty() ? model_.text("projects.load_error") : model_.text(key));
    setPlainInformativeText(alert, message);
    alert->setTextFormat(Qt::PlainText);
    // A file name or a program's output is never markup.
    auto* informative = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    if (informative) informative->setTextFormat(Qt::PlainText);
    // Qt leaves the title about 50 pixels beyond its text, too few for a window
    // manager's bold title and its buttons: a short message would cut the title.
    if (auto* heading = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        QFont title = alert->font();
        title.setBold(true);
        // A title that measures 200 pixels in bold asks for at least 320 here.
        heading->setMinimumWidth(QFontMetrics(title).horizontalAdvance(alert->windowTitle()) + 120);
    }
    auto* ok = alert->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    // A pane's last lines keep their columns (a harness's block-art logo) only
    // in the terminal's monospaced font; they go between the text and the buttons.
    if (const auto& detail = overview.errorDetail(); detail && !detail->empty()) {
        auto* grid = qobject_cast<QGridLayout*>(alert->layout());
        auto* buttons = alert->findChild<QDialogButtonBox*>();
        // The rearrangement relies on how QMessageBox builds its own layout. If one of the
        // expected parts is missing, the detail is appended to the message instead, in the
        // ordinary font, so it is shown either way.
        if (grid && buttons && informative && grid->indexOf(buttons) >= 0 && grid->indexOf(informative) >= 0) {
            auto* lines = plainTextLabel(qs(*detail), alert);
            lines->setObjectName(QStringLiteral("projects-error-detail"));
            lines->setFont(monospacedFont(11));
            lines->setTextInteractionFlags(Qt::TextSelectableByMouse);
            // As wide as its longest line up to a limit; only longer lines wrap.
            const QFontMetrics metrics(lines->font());
            int widest = 0;
            for (const QString& line : lines->text().split(u'\n')) widest = std::max(widest, metrics.horizontalAdvance(line));
            lines->setWordWrap(true);
            // The 2 extra pixels keep the longest line from wrapping through rounding. A longest
            // line of 500 asks for 502; one of 900 is limited to 720 and may wrap.
            lines->setMinimumWidth(std::min(widest + 2, 720));
            int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
            grid->getItemPosition(grid->indexOf(informative), &row, &column, &rowSpan, &columnSpan);
            int buttonRow = 0, buttonColumn = 0, buttonColumns = 0;
            grid->getItemPosition(grid->indexOf(buttons), &buttonRow, &buttonColumn, &rowSpan, &buttonColumns);
            // The buttons leave their row so that the detail can have it, and return one row
            // further down. With the buttons in row 2, the detail goes to row 2 and the buttons to
            // row 3. The detail takes the message's column and span, which lines it up under the
            // text.
            grid->removeWidget(buttons);
            grid->addWidget(lines, buttonRow, column, 1, columnSpan);
            grid->addWidget(buttons, buttonRow + 1, buttonColumn, 1, buttonColumns);
        } else {
            setPlainInformativeText(alert, message + QStringLiteral("\n\n") + qs(*detail));
        }
    }
    ok->setObjectName(QStringLiteral("alert-ok"));
    QAbstractButton* diagnosticButton = nullptr;
    // The button is offered even while the diagnostic is still pending, so the user need not wait
    // for it with the alert open.
    if (overview.diagnostic() || overview.diagnosticPending()) {
        diagnosticButton = alert->addButton(qs(model_.text("diagnostic.title")), QMessageBox::ActionRole);
        diagnosticButton->setObjectName(QStringLiteral("alert-diagnostic"));
    }
    alert->setWindowModality(Qt::WindowModal);
    std::weak_ptr<int> alive = alive_;
    QObject::connect(alert, &QMessageBox::finished, this, [this, alive, alert, diagnosticButton](int) {
        if (alive.expired()) return;
        // Read first, while the alert still holds its result. The alert may close without a click,
        // and then no button matches.
        const bool diagnostic = diagnosticButton && alert->clickedButton() == diagnosticButton;
        if (alert_ == alert) alert_ = nullptr;
        alert->deleteLater();
        windowUncovered();
        // However it closes, the key is cleared.
        workspace_.overview().setErrorKey(std::nullopt);
        // Only sets the request; the diagnostics sheet opens through presentSheets() in a later
        // refresh, when this alert is already forgotten.
        if (diagnostic) workspace_.overview().setDiagnosticsPresented(true);
    });
    // Stored before it opens, so a refresh that comes meanwhile finds it and does not build a
    // second one.
    alert_ = alert;
    alert->open();
}

// Flips only the wish; presentApprovals() then opens or closes the popover to match, and takes the
// wish back if nothing is pending.
void WorkspaceWelcome::toggleApprovals() {
    approvalsPresented_ = !approvalsPresented_;
    presentApprovals();
}

// Turns a new announcement of the approval model into the wish to show the popover. It opens
// nothing itself, so presentApprovals() has to run after it. While a sheet is open the generation
// is not marked as seen, which is why refresh() asks again later.
void WorkspaceWelcome::approvalGenerationChanged() {
    if (!mcpSettings_) return;
    // The popover never opens over a sheet: the announcement waits for it.
    if (sheet_) return;
    const std::uint64_t generation = mcpSettings_->approvalPresentationGeneration().get();
    // Each generation is handled once. Without this, a refresh for any other reason could open a
    // popover the user has just closed.
    if (seenGeneration_ == generation) return;
    seenGeneration_ = generation;
    if (mcpSettings_->consumeApprovalPresentationRequest(VelmarCore::Date::now())) approvalsPresented_ = true;
}

// Brings the popover in line with approvalsPresented_. With nothing pending, or no approval model,
// the flag is reset as well, so that a later request does not open the popover by an old wish.
void WorkspaceWelcome::presentApprovals() {
    if (!approvalsPresented_ || !mcpSettings_ || mcpSettings_->pending().empty()) {
        approvalsPresented_ = false;
        if (approvalPopover_) {
            auto* popover = approvalPopover_.data();
            approvalPopover_ = nullptr;
            // Closing from here is no dismissal by the user, so the callback is removed before
            // close() could call it.
            popover->dismissed = nullptr;
            popover->close();
            popover->deleteLater();
        }
        return;
    }
    // An open popover stays as it is. Behind a sheet the flag remains set, so the refresh after
    // the sheet's end opens the popover.
    if (approvalPopover_ || sheet_) return;
    auto* popover = makeMCPApprovalQueueView(workspace_, model_, approvals_);
    if (!popover) {
        approvalsPresented_ = false;
        return;
    }
    std::weak_ptr<int> alive = alive_;
    // A click outside or Escape: the popover's own dismissal.
    popover->dismissed = [this, alive, popover] {
        if (alive.expired()) return;
        if (approvalPopover_ == popover) {
            approvalPopover_ = nullptr;
            approvalsPresented_ = false;
        }
        popover->dismissed = nullptr;
        popover->deleteLater();
    };
    approvalPopover_ = popover;
    // The approvals button may have become visible only in this same refresh. Laying the header
    // out now gives it its final place, from which the popover takes its position.
    if (header_->layout()) header_->layout()->activate();
    popover->showBelowAnchor();
}

// The workspace prepares for the closing while the terminals are still open; only then are they
// all closed.
void WorkspaceWelcome::windowWillClose() {
    workspace_.prepareForWindowClose();
    workspace_.terminals().closeAll();
}

// The end of the application takes the terminal area's shutdown() instead of the per-window
// closeAll() above.
void WorkspaceWelcome::applicationWillTerminate() { workspace_.terminals().shutdown(); }

// Fills the whole view, so areas that no child covers show the palette's background, also while
// one page is being exchanged for another.
void WorkspaceWelcome::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Palette::background());
}

}  // namespace Velmarix
