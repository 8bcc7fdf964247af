/*
 * Builds the MCP settings page: a tab bar over overview, permissions, usage guides and background
 * delivery, with the permissions tab split again into global rules, personas and approvals. Each
 * build step creates its widgets once and adds closures to an updater list; model signals run that
 * list, so the controls are brought up to date without being made again. User choices go the other
 * way, straight to the settings model, or through a posted task where the answer would tear down
 * the control that was clicked. Changing tab, scope, language or, on the personas part, the
 * selection discards the widgets and builds afresh, and the updater list must be emptied then
 * because its closures hold plain widget pointers. The factory at the end ties the page to the
 * workspace's project list for as long as the page lives.
 */
#include "Velmarix/MCPSettings/views/MCPSettingsPage.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>
#include <unordered_map>

#include "VelmarOnboarding/OnboardingModel.h"
#include "Velmarix/Kit/views/LazyStack.h"
#include "Velmarix/Kit/views/OutsideText.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Kit/views/SettingsControls.h"
#include "Velmarix/Kit/views/SharedControls.h"
#include "Velmarix/Kit/views/SymbolIcons.h"
#include "Velmarix/MCPSettings/MCPSettingsModel.h"
#include "Velmarix/Workspace/WorkspaceModel.h"

namespace Velmarix {

using VelmarControl::ControlBackgroundMode;
using VelmarControl::ControlPermissionGrant;
using VelmarControl::ControlPersonaPolicy;
using VelmarControl::ControlRule;
using VelmarControl::ControlTool;
using VelmarControl::ControlUsageGuideRole;
using VelmarCore::Persona;
using VelmarCore::UUID;
using VelmarCore::VelmarProject;

namespace {

// The model's observed properties are read-only to views; observing them is not a write.
template <typename T>
VelmarPlatform::Signal<T>& changes(const VelmarPlatform::Property<T>& property) {
    // Only the signal is handed out, so a caller can subscribe to a property the model exposes as
    // const while its value stays out of reach here.
    return const_cast<VelmarPlatform::Property<T>&>(property).changed;
}

QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(alpha);
    return color;
}

QLabel* textLine(const std::string& text, int size, const QColor& color, QWidget* parent,
                 QFont::Weight weight = QFont::Normal) {
    // Word wrap makes the label's height depend on its width, so long translated texts grow
    // downwards instead of widening the column. Rows that need a fixed single line use plainLabel
    // directly.
    auto* label = plainLabel(qs(text), systemFont(size, weight), color, parent);
    label->setWordWrap(true);
    return label;
}

QWidget* column(QWidget* parent, int spacing, QVBoxLayout** layout, QMargins margins = {}) {
    // The widget is returned for placing and its layout comes back through the out parameter, so
    // callers fill the layout and add the widget. The default margins are zero, which lets nested
    // columns line up with their parent's edge.
    auto* widget = new QWidget(parent);
    auto* l = new QVBoxLayout(widget);
    l->setContentsMargins(margins);
    l->setSpacing(spacing);
    *layout = l;
    return widget;
}

// A disclosure group with the spacing and top margin its content asks for.
DisclosureChevron* disclosure(const QString& title, QWidget* parent, int spacing, int top) {
    auto* group = new DisclosureChevron(title, parent);
    group->contentLayout()->setSpacing(spacing);
    // The margins are read first and only the top one is replaced, so the left, right and bottom
    // values the group came with stay as they are.
    auto margins = group->contentLayout()->contentsMargins();
    margins.setTop(top);
    group->contentLayout()->setContentsMargins(margins);
    return group;
}

// A menu-style picker carrying its values as item data; acts on the user's
// choice only, so showing the model's value never writes it back.
QComboBox* picker(const std::vector<std::pair<QString, QString>>& items, const QString& label,
                  std::function<void(const QString&)> chosen, QWidget* parent, int width = 0) {
    // A width of 0 leaves the combo at its natural size; a positive one fixes it. Each item stores
    // its value as data beside the visible title, so translated titles never take part in reading
    // or finding a choice.
    auto* combo = new QComboBox(parent);
    combo->setAccessibleName(label);
    for (const auto& [value, title] : items) combo->addItem(title, value);
    if (width > 0) combo->setFixedWidth(width);
    // QComboBox::activated fires only for a choice by the user, not for setCurrentIndex, and it
    // also fires when the same entry is picked again. The callback receives the item's data. The
    // combo is the connection's context, so the connection ends with it.
    QObject::connect(combo, &QComboBox::activated, combo,
                     [combo, chosen](int index) { chosen(combo->itemData(index).toString()); });
    return combo;
}

void showValue(QComboBox* combo, const QString& value) {
    // A value that no item carries gives index -1, and setting that index leaves the picker with
    // nothing selected. When the right item is already current nothing is touched, so an open or
    // focused picker isn't disturbed by a refresh.
    const int index = combo->findData(value);
    if (index != combo->currentIndex()) {
        QSignalBlocker block(combo);
        combo->setCurrentIndex(index);
    }
}

QString ruleValue(ControlRule rule) { return qs(std::string(VelmarControl::toString(rule))); }

// The inverse of ruleValue, found by trying the three rules in turn. Any other string gives
// nullopt, and the persona rules depend on that: their extra entry "inherit" isn't a rule and so
// arrives as "no rule of its own".
std::optional<ControlRule> ruleOf(const QString& value) {
    for (auto rule : {ControlRule::allow, ControlRule::ask, ControlRule::deny})
        if (ruleValue(rule) == value) return rule;
    return std::nullopt;
}

// Builds the text key for a tool from its raw value, so a tool with raw value x is looked up as
// "mcp.tool.x". A tool added to allControlTools needs a text under that key, as the global,
// persona and grant rows all name tools this way.
std::string toolKey(ControlTool tool) { return "mcp.tool." + std::string(VelmarControl::rawValue(tool)); }

QWidget* warningRow(QWidget* parent, QLabel** label) {
    // The row is returned and its text label is handed back through the out parameter, empty at
    // first. The label takes the spare width and wraps, so a long message stays beside the symbol.
    // Callers hide a surrounding row while there is no message.
    return [&] {
        auto* row = new QWidget(parent);
        auto* l = new QHBoxLayout(row);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(6);
        l->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle"), 14, Palette::systemOrange(), row));
        *label = plainLabel(QString(), systemFont(12), Palette::systemOrange(), row);
        (*label)->setObjectName(QStringLiteral("error-text"));
        (*label)->setWordWrap(true);
        l->addWidget(*label, 1);
        return row;
    }();
}

// One remembered grant: its caller, tool and target, and the revoke button.
// The names are set in place when the grant or the projects change.
class GrantRow : public QWidget {
public:
    // The row is made without a parent and with empty labels. It shows nothing useful until
    // setNames is called, which the factory in buildApprovals does right after construction. The
    // revoke action is fixed here for the row's whole life, so a row must stay with one grant id.
    GrantRow(std::function<void()> revoke, const QString& revokeTitle) {
        setObjectName(QStringLiteral("grant"));
        auto* h = new QHBoxLayout(this);
        h->setContentsMargins(0, 0, 0, 0);
        QVBoxLayout* names = nullptr;
        auto* nameColumn = column(this, 4, &names);
        caller_ = textLine({}, 13, Palette::primaryText(), nameColumn, QFont::DemiBold);
        caller_->setObjectName(QStringLiteral("grant-caller"));
        names->addWidget(caller_);
        tool_ = textLine({}, 11, Palette::primaryText(), nameColumn);
        tool_->setObjectName(QStringLiteral("grant-tool"));
        names->addWidget(tool_);
        target_ = textLine({}, 11, Palette::secondaryText(), nameColumn);
        target_->setObjectName(QStringLiteral("grant-target"));
        names->addWidget(target_);
        h->addWidget(nameColumn, 1);
        auto* button = new QPushButton(revokeTitle, this);
        button->setObjectName(QStringLiteral("grant-revoke"));
        // The callback is moved into the connection, and the row is the context object, so the
        // action can't run once the row is destroyed.
        QObject::connect(button, &QPushButton::clicked, this, [revoke = std::move(revoke)] { revoke(); });
        h->addWidget(button, 0, Qt::AlignTop);
    }
    const std::optional<ControlPermissionGrant>& grant() const { return grant_; }
    void setNames(const ControlPermissionGrant& grant, const std::string& caller, const std::string& tool,
                  const std::string& target) {
        // The grant is kept so that the approvals updater can compare it with the model's current
        // one and rename only the rows whose grant differs.
        grant_ = grant;
        // Caller, tool and target are handled alike. The label's text is compared with the marked
        // form of the new name, not the raw name, so an unchanged name leaves the label alone and
        // causes no new layout pass.
        for (auto [label, text] : {std::pair{caller_, &caller}, {tool_, &tool}, {target_, &target}})
            if (label->text() != markedText(qs(*text))) setPlainText(label, qs(*text));
    }

private:
    QLabel* caller_;
    QLabel* tool_;
    QLabel* target_;
    std::optional<ControlPermissionGrant> grant_;
};

// A section that asks for the whole width of the page's view. The page's
// column is as wide as its widest section asks, and the lists here make
// their rows only in view, so what they have made must not decide it.
class ViewWide : public QWidget {
public:
    // The view's size isn't part of this widget's own events, so a filter on the viewport is what
    // tells it about a resize. The scroll area must exist already, as its viewport is read here.
    ViewWide(QScrollArea* area, QWidget* parent) : QWidget(parent), viewport_(area->viewport()) {
        viewport_->installEventFilter(this);
    }
    ~ViewWide() override {
        // The QPointer turns null if the viewport is destroyed first, as can happen when a whole
        // page is torn down, so the filter is removed only from a viewport that still exists.
        if (viewport_) viewport_->removeEventFilter(this);
    }
    QSize sizeHint() const override {
        QSize hint = QWidget::sizeHint();
        // The hint is the larger of what the content asks for and the viewport's width. With
        // content asking for 300 and a viewport of 640 the hint is 640; with content asking for
        // 700 it stays 700.
        if (viewport_) hint.setWidth(std::max(hint.width(), viewport_->width()));
        return hint;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // updateGeometry makes the parent layout ask for sizeHint again, which then reads the new
        // viewport width. Without it the section would keep the width from before the resize.
        // Returning false lets the viewport handle the event as usual.
        if (watched == viewport_.data() && event->type() == QEvent::Resize) updateGeometry();
        return false;
    }

private:
    QPointer<QWidget> viewport_;
};

// What a grant row is expected to need before it is made: three lines.
constexpr int grantRowHeight = 64;

// A cheap cover: the painted card behind a section.
class CardFrame : public QFrame {
public:
    explicit CardFrame(QWidget* parent, double radius = 12) : QFrame(parent), radius_(radius) {}

protected:
    void paintEvent(QPaintEvent*) override {
        // The rounded shape is filled in the card colour and the base class's painting isn't
        // called, so no frame line is drawn. The corners outside the path keep what lies behind
        // the card.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), radius_, radius_);
        painter.fillPath(path, Palette::card());
    }

private:
    double radius_;
};

}  // namespace

// ---- background delivery ----------------------------------------------------------------------------

MCPBackgroundSettingsView::MCPBackgroundSettingsView(MCPSettingsModel& model, VelmarOnboarding::OnboardingModel& setup,
                                                     VelmarPlatform::Executor& executor, QWidget* parent)
    : QWidget(parent), model_(model), setup_(setup), executor_(executor) {
    setObjectName(QStringLiteral("mcp-background"));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(18);
    // One generic handler takes whatever arguments a signal passes and ignores them: refresh reads
    // the current state from the model, so it doesn't matter which signal arrived or in which
    // order. The connections are made before build, which ends with a refresh of its own.
    auto changed = [this](const auto&...) { refresh(); };
    connections_.push_back(model_.backgroundChanged.connect(changed));
    connections_.push_back(changes(model_.backgroundLoaded()).connect(changed));
    connections_.push_back(changes(model_.backgroundErrorKey()).connect(changed));
    connections_.push_back(model_.pendingBackground.changed.connect(changed));
    build();
}

void MCPBackgroundSettingsView::setQueue(bool queue) {
    // Choosing the half already shown does nothing, so its widgets aren't built again.
    if (queue == queue_) return;
    queue_ = queue;
    build();
}

void MCPBackgroundSettingsView::build() {
    // The updaters hold plain pointers to the widgets of the half being left. They go first, so no
    // refresh can reach a widget that has been given up.
    updaters_.clear();
    while (auto* item = column_->takeAt(0)) {
        if (auto* w = item->widget()) discard(w);
        delete item;
    }
    const bool german = setup_.language() == VelmarOnboarding::AppLanguage::german;
    auto* segments = new SettingsSegmentedControl(
        {{QStringLiteral("behavior"), german ? QStringLiteral("Verhalten") : QStringLiteral("Behavior")},
         {QStringLiteral("pending"), QString()}},
        queue_ ? QStringLiteral("pending") : QStringLiteral("behavior"),
        [this](const QString& v) {
            // Off the click: the segments go with the half.
            const bool queue = v == QStringLiteral("pending");
            // The task runs after the click has returned, and the view may be gone by then. The
            // weak pointer to the view's own token is checked before `this` is used; once the
            // token has expired the task does nothing.
            std::weak_ptr<int> alive = alive_;
            executor_.post([this, queue, alive] {
                if (!alive.expired()) setQueue(queue);
            });
        },
        german ? QStringLiteral("Hintergrundarbeit") : QStringLiteral("Background work"), this);
    segments->setObjectName(QStringLiteral("background-segments"));
    column_->addWidget(segments);
    // The pending segment is made with an empty title and gets its text here, on the refresh at
    // the end of build and again on each later one. With three waiting items the title ends in "
    // (3)", so the count is visible from the behaviour half too.
    updaters_.push_back([this, segments] {
        const bool german = setup_.language() == VelmarOnboarding::AppLanguage::german;
        segments->setTitles({german ? QStringLiteral("Verhalten") : QStringLiteral("Behavior"),
                             qs(setup_.text("mcp.background.pending")) + QStringLiteral(" (") +
                                 QString::number(model_.pendingBackground.get().size()) + QStringLiteral(")")});
    });

    if (!queue_) {
        column_->addWidget(textLine(setup_.text("mcp.background.description"), 13, Palette::secondaryText(), this));
        auto* row = new QHBoxLayout;
        row->addWidget(plainLabel(qs(setup_.text("mcp.background.mode")), systemFont(13), Palette::primaryText(), this));
        std::vector<std::pair<QString, QString>> modes;
        // The picker's values are the modes' own string forms, and the same string completes the
        // text key. The callback below turns the value back with fromString, so both directions
        // rest on that one pair of functions.
        for (auto mode : {ControlBackgroundMode::automatic, ControlBackgroundMode::notifyOnly, ControlBackgroundMode::off})
            modes.emplace_back(qs(std::string(VelmarControl::toString(mode))),
                               qs(setup_.text("mcp.background." + std::string(VelmarControl::toString(mode)))));
        auto* combo = picker(modes, qs(setup_.text("mcp.background.mode")), [this](const QString& v) {
            // The variable has no value until fromString succeeds, so the model is called only on
            // a true result. A string that doesn't parse changes nothing.
            ControlBackgroundMode mode;
            if (VelmarControl::fromString(v.toStdString(), mode)) model_.setBackgroundMode(mode);
        }, this, 180);
        combo->setObjectName(QStringLiteral("background-mode"));
        row->addWidget(combo);
        row->addStretch(1);
        column_->addLayout(row);
        column_->addWidget(textLine(setup_.text("mcp.background.priority_hint"), 12, Palette::secondaryText(), this));
        column_->addWidget(textLine(setup_.text("mcp.background.harness_hint"), 12, Palette::secondaryText(), this));
        QLabel* error = nullptr;
        auto* errorRowWidget = new QWidget(this);
        auto* errorLayout = new QHBoxLayout(errorRowWidget);
        errorLayout->setContentsMargins(0, 0, 0, 0);
        errorLayout->addWidget(warningRow(errorRowWidget, &error), 1);
        auto* retry = new QPushButton(qs(setup_.text("mcp.settings.retry")), errorRowWidget);
        retry->setObjectName(QStringLiteral("background-retry"));
        QObject::connect(retry, &QPushButton::clicked, this, [this] {
            // Posted: the click has returned before the model changes.
            auto* model = &model_;
            // The task captures the model alone, so it needs nothing from this view and still does
            // its work if the half has been switched meanwhile. Which call is right is decided
            // when the task runs: flush once the settings have been loaded, load again if they
            // never were.
            executor_.post([model] {
                if (model->backgroundLoaded().get()) (void)model->flushBackground();
                else model->loadBackground();
            });
        });
        errorLayout->addWidget(retry);
        column_->addWidget(errorRowWidget);
        // The picker stays disabled until the background settings are loaded, so no choice can be
        // made before the stored mode is known. The error row, retry button included, shows only
        // while the model holds an error key; the old message is left in the hidden label.
        updaters_.push_back([this, combo, error, errorRowWidget] {
            showValue(combo, qs(std::string(VelmarControl::toString(model_.background().mode))));
            combo->setEnabled(model_.backgroundLoaded().get());
            const auto& key = model_.backgroundErrorKey().get();
            errorRowWidget->setVisible(key.has_value());
            if (key) error->setText(qs(setup_.text(*key)));
        });
    } else {
        auto* card = new CardFrame(this);
        card->setObjectName(QStringLiteral("background-pending"));
        auto* l = new QVBoxLayout(card);
        l->setContentsMargins(18, 18, 18, 18);
        l->setSpacing(12);
        l->addWidget(textLine(setup_.text("mcp.background.pending"), 17, Palette::primaryText(), card, QFont::Bold));
        auto* empty = textLine(setup_.text("mcp.background.empty"), 13, Palette::secondaryText(), card);
        empty->setObjectName(QStringLiteral("background-empty"));
        l->addWidget(empty);
        QVBoxLayout* rowsLayout = nullptr;
        auto* rows = column(card, 12, &rowsLayout);
        l->addWidget(rows);
        // What the rows were last built from, and whether they were built at all, must outlast a
        // single run of the updater. Both are on the heap because the closure's own copies are
        // const; the pointers stay fixed while what they point to changes.
        auto shown = std::make_shared<std::vector<MCPBackgroundPresentation>>();
        auto first = std::make_shared<bool>(true);
        updaters_.push_back([this, empty, rows, rowsLayout, shown, first] {
            const auto& items = model_.pendingBackground.get();
            empty->setVisible(items.empty());
            // An unchanged list keeps its rows. The model's other signals, such as a loading
            // change, also run this updater, and rebuilding on each of them would make the rows
            // flicker for nothing.
            if (!*first && items == *shown) return;
            *first = false;
            *shown = items;
            // On a change all rows are replaced, not just the differing ones. Only widgets are
            // ever added to this layout, so discarding each item's widget and deleting the item
            // leaves it empty for the loop that follows.
            while (auto* item = rowsLayout->takeAt(0)) {
                if (auto* w = item->widget()) discard(w);
                delete item;
            }
            // The entry's kind and state are used as the last part of a text key, so each kind or
            // state the model can deliver needs a text under "mcp.background.". The kind also
            // decides the symbol.
            for (const auto& entry : items) {
                auto* row = new QWidget(rows);
                row->setObjectName(QStringLiteral("background-item"));
                auto* h = new QHBoxLayout(row);
                h->setContentsMargins(0, 0, 0, 0);
                h->setSpacing(10);
                auto* symbol = new SymbolView(qs(backgroundKindSymbol(entry.kind)), 16, Palette::accent(), row);
                symbol->setObjectName(QStringLiteral("background-symbol"));
                h->addWidget(symbol, 0, Qt::AlignTop);
                QVBoxLayout* texts = nullptr;
                auto* textColumn = column(row, 4, &texts);
                texts->addWidget(textLine(backgroundHeadline(entry), 13, Palette::primaryText(), textColumn, QFont::DemiBold));
                texts->addWidget(textLine(setup_.text("mcp.background." + entry.kind), 12, Palette::primaryText(), textColumn));
                texts->addWidget(textLine(setup_.text("mcp.background." + entry.state), 11, Palette::secondaryText(), textColumn));
                h->addWidget(textColumn, 1);
                rowsLayout->addWidget(row);
            }
        });
        column_->addWidget(card);
    }
    // Several controls are built with placeholder content, among them the segment title, the mode
    // and the pending rows. This first run of the updaters fills them before the half is seen.
    refresh();
}

void MCPBackgroundSettingsView::refresh() {
    // Runs in the order build added them: the segment titles first, then the half that is shown.
    // The list is walked in place, so an updater here must not add to it or call build.
    for (const auto& update : updaters_) update();
}

// ---- the page ---------------------------------------------------------------------------------------

MCPSettingsView::MCPSettingsView(MCPSettingsModel& model, std::vector<VelmarProject> projects,
                                 VelmarOnboarding::OnboardingModel& setup, VelmarPlatform::Executor& executor,
                                 MCPClock clock, QWidget* parent)
    : QWidget(parent), model_(model), projects_(std::move(projects)), setup_(setup), executor_(executor),
      clock_(std::move(clock)) {
    setObjectName(QStringLiteral("mcp-settings"));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    // The same handler serves each model signal, as refresh reads everything again from the model.
    // The background signals aren't connected here, because the background section subscribes to
    // them itself.
    auto changed = [this](const auto&...) { refresh(); };
    connections_.push_back(changes(model_.value()).connect(changed));
    connections_.push_back(changes(model_.loaded()).connect(changed));
    connections_.push_back(changes(model_.loading()).connect(changed));
    connections_.push_back(model_.errorKey.changed.connect(changed));
    connections_.push_back(model_.pendingChanged.connect(changed));
    connections_.push_back(changes(model_.guides()).connect(changed));
    connections_.push_back(changes(model_.guidesLoaded()).connect(changed));
    connections_.push_back(changes(model_.guidesLoading()).connect(changed));
    connections_.push_back(changes(model_.guideErrorKey()).connect(changed));
    // A language change needs a full rebuild: most labels, picker entries and button titles get
    // their text once, when they are built, and no updater sets them again. The nested background
    // view is remade along with the rest.
    connections_.push_back(setup_.languageChanged().connect([this](const auto&) { rebuild(); }));
    rebuild();
}

// The destructor's body runs before any member is destroyed, so the connections are dropped while
// the updaters and the widgets they point to still exist. A model signal can't start a refresh on
// a half-destroyed page.
MCPSettingsView::~MCPSettingsView() { connections_.clear(); }

std::string MCPSettingsView::text(const std::string& key) const { return setup_.text(key); }
bool MCPSettingsView::german() const { return setup_.language() == VelmarOnboarding::AppLanguage::german; }

// Runs each time the page becomes visible, not just the first time, so coming back to the page
// asks the model to load again.
void MCPSettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    appeared();
}

void MCPSettingsView::appeared() {
    // The loads are plain calls here; the selection follows them.
    std::weak_ptr<int> alive = alive_;
    // Posted, so the load starts after the show event has finished. The page may be closed in
    // between, which is why the token is checked before anything is touched. The stored selection
    // is then matched against the projects known at that moment.
    executor_.post([this, alive] {
        if (alive.expired()) return;
        model_.load();
        select(reconcileSelection(projects_, selection_));
    });
}

// An equal list returns at once. Otherwise the new list is stored before the selection is
// reconciled, so a project or persona that has gone isn't kept as selected. If the selection still
// holds, a refresh is enough, and the updaters take over changed names.
void MCPSettingsView::setProjects(std::vector<VelmarProject> projects) {
    if (projects == projects_) return;
    projects_ = std::move(projects);
    const auto reconciled = reconcileSelection(projects_, selection_);
    if (!(reconciled == selection_)) select(reconciled);
    else refresh();
}

void MCPSettingsView::select(MCPPersonaSelection selection) {
    // Setting the current selection again does nothing, which matters because appeared and both
    // pickers may hand in the same one.
    if (selection == selection_) return;
    selection_ = std::move(selection);
    // Only the personas part is built from the selection, so the other sections needn't be
    // rebuilt. They lose nothing: the stored selection is read when the personas part is next
    // built.
    if (section_ == Section::permissions && permissionSection_ == "personas") rebuild();
}

void MCPSettingsView::setSection(Section section) {
    if (section == section_) return;
    section_ = section;
    rebuild();
}

void MCPSettingsView::setPermissionSection(const std::string& scope) {
    if (scope == permissionSection_) return;
    permissionSection_ = scope;
    // The chosen scope is stored in any case but built only while the permissions tab is shown.
    // Under another tab it takes effect when permissions is opened, as rebuild reads it then.
    if (section_ == Section::permissions) rebuild();
}

void MCPSettingsView::refresh() {
    // An updater may add to the list (a list rebuilt in place) while it runs.
    const auto updaters = updaters_;
    for (const auto& update : updaters) update();
}

void MCPSettingsView::rebuild() {
    // The updaters are emptied before the widgets go, since they hold plain pointers to them.
    // body_ and content_ lie inside frame_ and go with it, so they are only set to null. The order
    // matters: a refresh between the two steps finds an empty list instead of discarded widgets.
    updaters_.clear();
    if (tabs_) discard(tabs_);
    if (frame_) discard(frame_);
    body_ = nullptr;
    content_ = nullptr;
    const std::pair<Section, const char*> sections[] = {{Section::overview, "overview"},
                                                         {Section::permissions, "permissions"},
                                                         {Section::guides, "guides"},
                                                         {Section::background, "background"}};
    SettingsTabs::Items items{
        {QStringLiteral("overview"), german() ? QStringLiteral("Übersicht") : QStringLiteral("Overview")},
        {QStringLiteral("permissions"), qs(text("mcp.settings.permissions_tab"))},
        {QStringLiteral("guides"), qs(text("mcp.guides.tab"))},
        {QStringLiteral("background"), qs(text("mcp.background.tab"))},
    };
    // The enum and the tab bar's string ids are joined by the table above. The same table is
    // searched here for the current tab and in the callback for the chosen one, so a new section
    // needs a row there as well as an item in the bar.
    QString current;
    for (const auto& [s, raw] : sections)
        if (s == section_) current = QString::fromLatin1(raw);
    // The table is a local array, and capturing it by value copies its elements into the callback,
    // which runs long after this function has returned. A chosen id that isn't in the table
    // changes nothing.
    tabs_ = new SettingsTabs(items, current, [this, sections](const QString& chosen) {
        for (const auto& [s, raw] : sections)
            if (chosen == QLatin1String(raw)) {
                // Off the click: the tab bar itself is built again.
                std::weak_ptr<int> alive = alive_;
                // The enum value is copied out of the loop's binding, so the posted task carries
                // its own and doesn't refer to the table in a callback that the rebuild discards.
                const Section next = s;
                executor_.post([this, alive, next] {
                    if (!alive.expired()) setSection(next);
                });
            }
    }, this);
    tabs_->setObjectName(QStringLiteral("mcp-tabs"));
    column_->addWidget(tabs_);

    frame_ = new QWidget(this);
    auto* frame = new QVBoxLayout(frame_);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->setSpacing(0);
    column_->addWidget(frame_, 1);

    // Guides leave early because they bring their own progress bar, error row and retry, tied to
    // the guide signals. The general progress and error row below follow the loading of the
    // settings instead. content_ stays null here, which is fine as only the approvals part uses
    // it.
    if (section_ == Section::guides) {
        auto* content = new SettingsContent(frame_);
        content->contentLayout()->setSpacing(14);
        body_ = buildGuides(content->widget());
        content->contentLayout()->addWidget(body_);
        content->contentLayout()->addStretch(1);
        frame->addWidget(content, 1);
        refresh();
        return;
    }
    if (section_ == Section::permissions) {
        auto* scopeHolder = new QWidget(frame_);
        auto* scopeLayout = new QHBoxLayout(scopeHolder);
        scopeLayout->setContentsMargins(24, 14, 24, 14);
        auto* scopes = new SettingsSegmentedControl(
            {{QStringLiteral("global"), german() ? QStringLiteral("Globale Regeln") : QStringLiteral("Global rules")},
             {QStringLiteral("personas"), QStringLiteral("Personas")},
             {QStringLiteral("approvals"), german() ? QStringLiteral("Genehmigungen") : QStringLiteral("Approvals")}},
            qs(permissionSection_),
            [this](const QString& v) {
                // Switching the scope rebuilds the segmented control that is reporting the click,
                // so the change is posted and guarded by the token, as with the tabs.
                std::weak_ptr<int> alive = alive_;
                const std::string scope = v.toStdString();
                executor_.post([this, alive, scope] {
                    if (!alive.expired()) setPermissionSection(scope);
                });
            },
            german() ? QStringLiteral("Freigabenbereich") : QStringLiteral("Permission scope"), scopeHolder);
        scopes->setObjectName(QStringLiteral("permission-scope"));
        scopeLayout->addWidget(scopes);
        frame->addWidget(scopeHolder);
    }
    // A fresh container for each section, scrolled to the top.
    auto* content = new SettingsContent(frame_);
    content->setObjectName(QStringLiteral("mcp-content"));
    // Must be set before the section is built: buildApprovals hands content_ to its
    // width-following container, to the grant rows and to the approval cards, which all need the
    // scroll area they live in.
    content_ = content;
    auto* layout = content->contentLayout();
    auto* progress = new QProgressBar(content->widget());
    progress->setObjectName(QStringLiteral("mcp-progress"));
    // A range of 0 to 0 makes QProgressBar show a busy indicator without a percentage, as the load
    // reports no progress of its own. The updater below shows the bar only while the model is
    // loading.
    progress->setRange(0, 0);
    progress->setMaximumWidth(200);
    layout->addWidget(progress);
    layout->addWidget(errorRow(content->widget()));
    updaters_.push_back([this, progress] { progress->setVisible(model_.loading().get()); });
    switch (section_) {
        case Section::overview: body_ = buildOverview(content->widget()); break;
        case Section::permissions: {
            QVBoxLayout* l = nullptr;
            body_ = column(content->widget(), 20, &l);
            // "global" and "personas" are matched by name and anything else builds the approvals,
            // so an unknown scope string would end up there.
            if (permissionSection_ == "global") l->addWidget(buildGlobalRules(body_));
            else if (permissionSection_ == "personas") l->addWidget(buildPersonas(body_));
            else l->addWidget(buildApprovals(body_));
            break;
        }
        case Section::background:
            body_ = new MCPBackgroundSettingsView(model_, setup_, executor_, content->widget());
            break;
        // Never reached, since guides returned above; the case keeps the switch complete over the
        // enum.
        case Section::guides: break;
    }
    layout->addWidget(body_);
    layout->addStretch(1);
    frame->addWidget(content, 1);
    // The controls were built with placeholder states such as "off" or an empty label. Running the
    // updaters once, after the last of them has been added, gives each control its value from the
    // model.
    refresh();
}

QWidget* MCPSettingsView::errorRow(QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("mcp-error"));
    auto* l = new QHBoxLayout(row);
    l->setContentsMargins(0, 0, 0, 0);
    QLabel* label = nullptr;
    l->addWidget(warningRow(row, &label), 1);
    auto* retry = new QPushButton(qs(text("mcp.settings.retry")), row);
    retry->setObjectName(QStringLiteral("mcp-retry"));
    QObject::connect(retry, &QPushButton::clicked, row, [this] {
        // The reload is posted so that the click has returned before the model changes and its
        // signals reach this row. The token guards against the page having closed meanwhile.
        std::weak_ptr<int> alive = alive_;
        executor_.post([this, alive] {
            if (!alive.expired()) model_.load();
        });
    });
    l->addWidget(retry);
    // The message and the button are decided separately. An error before the settings were loaded
    // shows both; an error that comes when they are already loaded shows the message alone, as
    // loading again isn't the answer to it.
    updaters_.push_back([this, row, label, retry] {
        const auto& key = model_.errorKey.get();
        row->setVisible(key.has_value());
        if (key) label->setText(qs(text(*key)));
        retry->setVisible(!model_.loaded().get());
    });
    return row;
}

// ---- overview ---------------------------------------------------------------------------------------

QWidget* MCPSettingsView::buildOverview(QWidget* parent) {
    QVBoxLayout* l = nullptr;
    auto* section = column(parent, 16, &l);
    auto* card = new SettingsCard(german() ? QStringLiteral("Agentenkoordination") : QStringLiteral("Agent coordination"),
                                  section);
    auto* enable = new SwitchToggle(qs(text("mcp.settings.enable")), false, {}, card);
    enable->setObjectName(QStringLiteral("mcp-enable"));
    // QCheckBox::clicked fires for the user's click and not for setChecked, so showing the model's
    // state in the updater can't come back here as a write.
    QObject::connect(enable, &QCheckBox::clicked, this, [this](bool on) { model_.setEnabled(on); });
    card->contentLayout()->addWidget(enable);
    card->contentLayout()->addWidget(textLine(text("mcp.settings.description"), 12, Palette::secondaryText(), card));
    l->addWidget(card);
    updaters_.push_back([this, enable] {
        // The blocker keeps the state change from being announced to any listener. The switch is
        // enabled only once the settings are loaded, so until then it shows the model's value but
        // can't be flipped.
        QSignalBlocker block(enable);
        enable->setChecked(model_.value().get().enabled);
        enable->setEnabled(model_.loaded().get());
    });

    auto* notice = new RoundedPanel(10, withAlpha(Palette::systemOrange(), 0.08), withAlpha(Palette::systemOrange(), 0.25),
                                    section);
    notice->setObjectName(QStringLiteral("mcp.experimentalNotice"));
    // The notice is a painted panel holding separate labels. Title and message are joined into one
    // accessible name, so assistive tools can announce the whole notice at the panel.
    notice->setAccessibleName(qs(text("mcp.settings.experimental.title")) + QStringLiteral(". ") +
                              qs(text("mcp.settings.experimental.message")));
    auto* noticeRow = new QHBoxLayout(notice);
    noticeRow->setContentsMargins(14, 14, 14, 14);
    noticeRow->setSpacing(10);
    noticeRow->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), 14, Palette::systemOrange(), notice),
                         0, Qt::AlignTop);
    QVBoxLayout* noticeTexts = nullptr;
    auto* noticeColumn = column(notice, 4, &noticeTexts);
    noticeTexts->addWidget(textLine(text("mcp.settings.experimental.title"), 13, Palette::systemOrange(), noticeColumn,
                                    QFont::DemiBold));
    noticeTexts->addWidget(textLine(text("mcp.settings.experimental.message"), 12, Palette::primaryText(), noticeColumn));
    noticeRow->addWidget(noticeColumn, 1);
    l->addWidget(notice);
    l->addWidget(textLine(text("mcp.settings.running_hint"), 12, Palette::secondaryText(), section));
    l->addWidget(textLine(text("mcp.settings.restart_hint"), 12, Palette::secondaryText(), section));

    auto* review = new QPushButton(section);
    review->setObjectName(QStringLiteral("mcp-review"));
    QObject::connect(review, &QPushButton::clicked, this, [this] {
        std::weak_ptr<int> alive = alive_;
        executor_.post([this, alive] {
            if (alive.expired()) return;
            // Both fields are set before the single rebuild, so the page goes straight to the
            // approvals without building another permissions scope on the way. It is posted
            // because the rebuild discards the button that was clicked.
            permissionSection_ = "approvals";
            section_ = Section::permissions;
            rebuild();
        });
    });
    l->addWidget(review, 0, Qt::AlignLeft);
    // With nothing pending the button is hidden. It follows pendingChanged through refresh, so the
    // count in its title stays current while the overview is open.
    updaters_.push_back([this, review] {
        const auto count = model_.pending().size();
        review->setVisible(count > 0);
        review->setText(qs(reviewPendingTitle(count, german())));
    });
    return section;
}

// ---- permissions: global rules and approvals ---------------------------------------------------------

QWidget* MCPSettingsView::buildGlobalRules(QWidget* parent) {
    auto* card = new SettingsCard(qs(text("mcp.settings.global_rules")), parent);
    card->setObjectName(QStringLiteral("global-rules"));
    auto* l = card->contentLayout();
    l->addSpacing(12);
    l->addWidget(textLine(text("mcp.settings.global_rules_hint"), 11, Palette::secondaryText(), card));
    // The same three entries serve each tool's picker, so they are put together once, outside the
    // loop over the tools.
    std::vector<std::pair<QString, QString>> rules;
    for (auto rule : {ControlRule::allow, ControlRule::ask, ControlRule::deny})
        rules.emplace_back(ruleValue(rule), qs(text("mcp.rule." + std::string(VelmarControl::toString(rule)))));
    for (auto tool : VelmarControl::allControlTools) {
        auto* row = new QHBoxLayout;
        row->addWidget(textLine(text(toolKey(tool)), 13, Palette::primaryText(), card), 1);
        // The tool is captured by value, so each picker writes the rule of its own row. ruleOf
        // guards the write: a value that isn't a rule is dropped.
        auto* combo = picker(rules, qs(text("mcp.settings.rule")), [this, tool](const QString& v) {
            if (auto rule = ruleOf(v)) model_.setGlobalRule(*rule, tool);
        }, card, 145);
        combo->setObjectName(QStringLiteral("rule-") + qs(std::string(VelmarControl::rawValue(tool))));
        row->addWidget(combo);
        l->addLayout(row);
        // Shows the effective rule, not just a stored entry, so the picker has a value to show for
        // each tool.
        updaters_.push_back([this, combo, tool] { showValue(combo, ruleValue(effectiveGlobalRule(model_.value().get(), tool))); });
    }
    // Disabling the card disables every picker in it. No rule can be chosen until the settings are
    // loaded.
    updaters_.push_back([this, card] { card->setEnabled(model_.loaded().get()); });
    return card;
}

QWidget* MCPSettingsView::buildApprovals(QWidget* parent) {
    QVBoxLayout* l = nullptr;
    // Made directly rather than with column because this section must follow the viewport's width:
    // its grant rows and cards are created only when near the view, and the width they ask for
    // would otherwise change while scrolling.
    auto* scope = new ViewWide(content_, parent);
    l = new QVBoxLayout(scope);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(20);
    auto* empty = new SettingsEmptyState(
        german() ? QStringLiteral("Keine Genehmigungen") : QStringLiteral("No approvals"),
        german() ? QStringLiteral("Offene Anfragen und gemerkte Genehmigungen erscheinen hier.")
                 : QStringLiteral("Pending requests and remembered approvals appear here."),
        QStringLiteral("checkmark.shield"), scope);
    empty->setObjectName(QStringLiteral("approvals-empty"));
    l->addWidget(empty);

    auto* remembered = new SettingsCard(qs(text("mcp.settings.remembered")), scope);
    remembered->setObjectName(QStringLiteral("remembered"));
    remembered->contentLayout()->addSpacing(12);
    remembered->contentLayout()->addWidget(textLine(text("mcp.settings.remembered_hint"), 11, Palette::secondaryText(), remembered));
    // Rows are made as they come into view and kept by the grant's id.
    const MCPTextLookup lookup = [this](const std::string& key) { return text(key); };
    // The current grants by id, shared between the row factory and the updater. The updater
    // refills it; the factory reads it later, whenever a row scrolls into view, so it must always
    // describe the keys the stack was last given.
    auto grants = std::make_shared<std::unordered_map<std::string, ControlPermissionGrant>>();
    auto names = [this, lookup](GrantRow* row, const ControlPermissionGrant& grant) {
        row->setNames(grant, grantCallerName(grant, projects_, lookup), text(toolKey(grant.tool)),
                      grantTargetName(grant, projects_, lookup));
    };
    auto* rows = new LazyStack(
        remembered, content_,
        [this, grants, names](const std::string& key) -> QWidget* {
            // A key that has no grant in the table gives no row.
            const auto found = grants->find(key);
            if (found == grants->end()) return nullptr;
            // The id is copied because the table is cleared and refilled on each change of the
            // grants, while the row and its revoke action live on. A reference into the table
            // would dangle after the first refill.
            const UUID id = found->second.id;
            auto* row = new GrantRow([this, id] { model_.revokeGrant(id); }, qs(text("mcp.settings.revoke")));
            names(row, found->second);
            return row;
        },
        [](const std::string&) { return grantRowHeight; });
    rows->setObjectName(QStringLiteral("grant-rows"));
    rows->setSpacing(12);
    remembered->contentLayout()->addWidget(rows);
    l->addWidget(remembered);

    QVBoxLayout* pendingLayout = nullptr;
    auto* pending = column(scope, 14, &pendingLayout);
    pending->setObjectName(QStringLiteral("approvals-pending"));
    pendingLayout->addWidget(textLine(text("mcp.approval.pending"), 17, Palette::primaryText(), pending, QFont::Bold));
    pendingLayout->addWidget(textLine(text("mcp.approval.host_checked_hint"), 11, Palette::secondaryText(), pending));
    pendingLayout->addWidget(new MCPApprovalCardList(model_, setup_, executor_, clock_, content_, pending));
    l->addWidget(pending);

    // Names are made afresh from the current projects.
    auto shown = std::make_shared<std::optional<std::pair<std::vector<VelmarControl::ControlPermissionGrant>,
                                                          std::vector<VelmarProject>>>>();
    // Visibility is settled on each run, before the early return, because pending requests can
    // change while the grants and projects don't. The empty state shows only when both lists are
    // empty; one grant or one pending request is enough to hide it.
    updaters_.push_back([this, empty, remembered, rows, pending, shown, grants, names] {
        const auto& current = model_.value().get().grants;
        empty->setVisible(current.empty() && model_.pending().empty());
        remembered->setVisible(!current.empty());
        remembered->setEnabled(model_.loaded().get());
        pending->setVisible(!model_.pending().empty());
        if (*shown && (*shown)->first == current && (*shown)->second == projects_) return;
        // Must be worked out before the snapshot is overwritten on the next line, or the
        // comparison would always find the projects equal. It is false on the very first run, when
        // no row exists that could carry an old name.
        const bool renamed = *shown && (*shown)->second != projects_;
        *shown = std::pair(current, projects_);
        // Only the rows that changed: the ones of revoked grants go, new ones
        // are made when in view, and the others keep their widgets.
        grants->clear();
        std::vector<std::string> order;
        order.reserve(current.size());
        for (const auto& grant : current) {
            auto key = grant.id.uuidString();
            // A grant id that occurs twice is taken once: emplace fails for the second and its key
            // isn't listed. Grants with ids A, B, A give the order A, B, so the stack never
            // receives a repeated key. The key is moved only after emplace has made its own copy.
            if (grants->emplace(key, grant).second) order.push_back(std::move(key));
        }
        // The table is filled before the keys are set, since the stack may call the factory for
        // any of them from here on, and the factory finds its grant in that table.
        rows->setKeys(order);
        // A row that hasn't been made yet comes back null and is skipped; the factory will name it
        // when it is created. Made rows are renamed if any project changed, as a name may come
        // from one, or if their own grant differs.
        for (const auto& key : order)
            if (auto* row = rows->rowAs<GrantRow>(key); row && (renamed || row->grant() != grants->at(key)))
                names(row, grants->at(key));
    });
    return scope;
}

// ---- permissions: persona policies ----------------------------------------------------------------

QWidget* MCPSettingsView::buildPersonas(QWidget* parent) {
    auto* card = new CardFrame(parent);
    card->setObjectName(QStringLiteral("personas"));
    auto* l = new QVBoxLayout(card);
    l->setContentsMargins(18, 18, 18, 18);
    l->setSpacing(16);
    l->addWidget(textLine(text("mcp.settings.personas"), 17, Palette::primaryText(), card, QFont::Bold));
    if (projects_.empty()) {
        l->addWidget(textLine(text("mcp.settings.no_projects"), 13, Palette::secondaryText(), card));
    } else {
        auto* projectRow = new QHBoxLayout;
        projectRow->addWidget(plainLabel(qs(text("mcp.settings.project")), systemFont(13), Palette::primaryText(), card));
        // Made without entries, because the updater below fills it and keeps it in step with the
        // projects.
        auto* projectPicker = picker({}, qs(text("mcp.settings.project")), [this](const QString& v) {
            auto id = UUID::fromString(v.toStdString());
            if (!id) return;
            // The selection is worked out from the projects as they are at the click, and the
            // finished value travels with the task. The select call rebuilds this part, picker
            // included, so it has to wait until the picker has finished its signal.
            const auto chosen = chooseProject(projects_, *id);
            std::weak_ptr<int> alive = alive_;
            executor_.post([this, alive, chosen] {
                if (!alive.expired()) select(chosen);
            });
        }, card, 220);
        projectPicker->setObjectName(QStringLiteral("persona-project"));
        projectRow->addWidget(projectPicker);
        projectRow->addStretch(1);
        l->addLayout(projectRow);
        // The names follow renames in place.
        updaters_.push_back([this, projectPicker] {
            // Clearing and refilling moves the current index several times. The blocker covers all
            // of it, so listeners on the combo don't see the states in between.
            QSignalBlocker block(projectPicker);
            // The count is compared first, so the loop can index projects_ by the picker's rows
            // without running past its end. Ids and shown names are both compared: a rename or a
            // new order refills the picker, an unchanged list leaves it alone.
            bool same = projectPicker->count() == static_cast<int>(projects_.size());
            for (int i = 0; same && i < projectPicker->count(); ++i)
                same = projectPicker->itemData(i).toString() == qs(projects_[static_cast<std::size_t>(i)].id().uuidString()) &&
                       projectPicker->itemText(i) == markedLine(projects_[static_cast<std::size_t>(i)].name());
            if (!same) {
                projectPicker->clear();
                for (const auto& p : projects_) projectPicker->addItem(markedLine(p.name()), qs(p.id().uuidString()));
            }
            // Runs after a possible refill, since clearing the entries also dropped the current
            // one. With no project selected no entry matches, and the picker shows nothing.
            showValue(projectPicker, selection_.projectID ? qs(selection_.projectID->uuidString()) : QString());
        });
        // The pointer leads into projects_ and is used only while this function runs. Closures
        // made here must not keep it, since setProjects replaces the vector.
        if (const auto* project = selectedProject(projects_, selection_)) {
            if (project->personas.empty()) {
                l->addWidget(textLine(text("mcp.settings.no_personas"), 12, Palette::secondaryText(), card));
            } else {
                auto* personaRow = new QHBoxLayout;
                personaRow->addWidget(plainLabel(qs(text("mcp.settings.persona")), systemFont(13), Palette::primaryText(), card));
                std::vector<std::pair<QString, QString>> personas;
                for (const auto& p : project->personas) personas.emplace_back(qs(p.id().uuidString()), markedLine(p.name()));
                auto* personaPicker = picker(personas, qs(text("mcp.settings.persona")), [this](const QString& v) {
                    auto id = UUID::fromString(v.toStdString());
                    if (!id) return;
                    // The project stays as selected and only the persona changes. The ids are
                    // copied into the task, and select ignores it if that persona is already the
                    // current one.
                    MCPPersonaSelection chosen{selection_.projectID, *id};
                    std::weak_ptr<int> alive = alive_;
                    executor_.post([this, alive, chosen] {
                        if (!alive.expired()) select(chosen);
                    });
                }, card, 220);
                personaPicker->setObjectName(QStringLiteral("persona-persona"));
                // Set once instead of in an updater, because choosing another persona rebuilds
                // this part and the new picker then starts at the new selection.
                showValue(personaPicker, selection_.personaID ? qs(selection_.personaID->uuidString()) : QString());
                personaRow->addWidget(personaPicker);
                personaRow->addStretch(1);
                l->addLayout(personaRow);
                if (const auto* persona = selectedPersona(projects_, selection_))
                    l->addWidget(buildPersonaPolicy(*persona, *project, card));
            }
        }
    }
    l->addWidget(textLine(text("mcp.settings.worker_hint"), 12, Palette::secondaryText(), card));
    l->addWidget(textLine(text("mcp.settings.relationship_hint"), 12, Palette::secondaryText(), card));
    updaters_.push_back([this, card] { card->setEnabled(model_.loaded().get()); });
    return card;
}

QWidget* MCPSettingsView::buildPersonaPolicy(const Persona& persona, const VelmarProject& project, QWidget* parent) {
    QVBoxLayout* l = nullptr;
    auto* policyWidget = column(parent, 16, &l);
    policyWidget->setObjectName(QStringLiteral("persona-policy"));
    // Only the ids are kept for the closures below. The persona and project references lead into
    // the page's project list, which can be replaced while these controls are still in use.
    const UUID id = persona.id();
    const UUID projectID = project.id();
    // The one way the controls of this policy write: each passes a small function that changes a
    // single field. The model applies it to the policy, so a control can't overwrite another field
    // with a value it read earlier.
    auto update = [this, id](std::function<void(ControlPersonaPolicy&)> change) { model_.updatePolicy(id, change); };

    auto* coordination = new SwitchToggle(qs(text("mcp.settings.coordination")), false, {}, policyWidget);
    coordination->setObjectName(QStringLiteral("policy-coordination"));
    QObject::connect(coordination, &QCheckBox::clicked, this,
                     [update](bool on) { update([on](ControlPersonaPolicy& p) { p.coordinationEnabled = on; }); });
    l->addWidget(coordination);
    l->addWidget(textLine(text("mcp.settings.coordination_hint"), 11, Palette::secondaryText(), policyWidget));

    auto* scopeRow = new QHBoxLayout;
    scopeRow->addWidget(plainLabel(qs(text("mcp.settings.control_scope")), systemFont(13), Palette::primaryText(), policyWidget));
    auto* scope = picker({{QStringLiteral("own"), qs(text("mcp.settings.own_children"))},
                          {QStringLiteral("all"), qs(text("mcp.settings.all_normal_agents"))}},
                         qs(text("mcp.settings.control_scope")), [update](const QString& v) {
                             // The picker stands for a boolean field: "all" is true and "own" is
                             // false. The updater maps the field back to the same two strings.
                             const bool all = v == QStringLiteral("all");
                             update([all](ControlPersonaPolicy& p) { p.controlsAllNormalAgents = all; });
                         }, policyWidget, 260);
    scope->setObjectName(QStringLiteral("policy-scope"));
    scopeRow->addWidget(scope);
    scopeRow->addStretch(1);
    l->addLayout(scopeRow);
    l->addWidget(textLine(text("mcp.settings.control_scope_hint"), 11, Palette::secondaryText(), policyWidget));

    auto* stepperRow = new QHBoxLayout;
    auto* stepperLabel = plainLabel(QString(), systemFont(13), Palette::primaryText(), policyWidget);
    stepperLabel->setObjectName(QStringLiteral("policy-agents-label"));
    stepperRow->addWidget(stepperLabel);
    auto* agents = new QSpinBox(policyWidget);
    agents->setObjectName(QStringLiteral("policy-agents"));
    // The range is set before valueChanged is connected. If the new minimum moves the box off its
    // starting value, that change isn't written to the policy.
    agents->setRange(static_cast<int>(ControlPersonaPolicy::minimumConcurrentAgents),
                     static_cast<int>(ControlPersonaPolicy::maximumConcurrentAgents));
    // QSpinBox::valueChanged also fires when the value is set by code, unlike the clicked and
    // activated signals used by the other controls. The updater therefore has to block it whenever
    // it shows the model's number.
    QObject::connect(agents, &QSpinBox::valueChanged, this, [update](int n) {
        update([n](ControlPersonaPolicy& p) { p.maxConcurrentAgents = n; });
    });
    stepperRow->addWidget(agents);
    stepperRow->addStretch(1);
    l->addLayout(stepperRow);

    auto* foreign = disclosure(qs(text("mcp.settings.foreign_projects")), policyWidget, 10, 10);
    foreign->setObjectName(QStringLiteral("policy-foreign"));
    foreign->contentLayout()->addWidget(
        textLine(setup_.text("mcp.settings.own_project", project.name()), 11, Palette::secondaryText(), foreign));
    foreign->contentLayout()->addWidget(textLine(text("mcp.settings.foreign_projects_hint"), 11, Palette::secondaryText(), foreign));
    QVBoxLayout* togglesLayout = nullptr;
    // Left empty here. The switches depend on the list of other projects, so the updater creates
    // them and replaces them when that list changes.
    auto* toggles = column(foreign, 10, &togglesLayout);
    foreign->contentLayout()->addWidget(toggles);
    l->addWidget(foreign);

    auto* rules = disclosure(qs(text("mcp.settings.persona_rules")), policyWidget, 12, 12);
    rules->setObjectName(QStringLiteral("policy-rules"));
    std::vector<std::pair<QString, QString>> options{{QStringLiteral("inherit"), qs(text("mcp.rule.inherit"))}};
    for (auto rule : {ControlRule::allow, ControlRule::ask, ControlRule::deny})
        options.emplace_back(ruleValue(rule), qs(text("mcp.rule." + std::string(VelmarControl::toString(rule)))));
    // One function per tool, each taking the policy as an argument. They are run from the single
    // updater below, so all rows show the same copy of the policy instead of each asking the model
    // for it.
    std::vector<std::function<void(const ControlPersonaPolicy&)>> ruleUpdaters;
    for (auto tool : VelmarControl::allControlTools) {
        auto* row = new QHBoxLayout;
        QVBoxLayout* labels = nullptr;
        auto* labelColumn = column(rules, 3, &labels);
        labels->addWidget(textLine(text(toolKey(tool)), 13, Palette::primaryText(), labelColumn));
        auto* denied = textLine(text("mcp.settings.globally_denied"), 11, Palette::secondaryText(), labelColumn);
        labels->addWidget(denied);
        row->addWidget(labelColumn, 1);
        auto* combo = picker(options, qs(text("mcp.settings.rule")), [update, tool](const QString& v) {
            // A real rule is stored as this persona's own; "inherit" isn't known to ruleOf, gives
            // nullopt and removes the entry. Choosing "deny" and then "inherit" therefore leaves
            // the policy without an entry for the tool, just as before the first choice.
            const auto rule = ruleOf(v);
            update([tool, rule](ControlPersonaPolicy& p) {
                if (rule) p.rules[tool] = *rule;
                else p.rules.erase(tool);
            });
        }, rules, 145);
        combo->setObjectName(QStringLiteral("policy-rule-") + qs(std::string(VelmarControl::rawValue(tool))));
        row->addWidget(combo);
        rules->contentLayout()->addLayout(row);
        ruleUpdaters.push_back([this, tool, combo, denied](const ControlPersonaPolicy& policy) {
            // A missing entry is shown as "inherit". If the tool is denied globally the picker is
            // disabled and the hint appears, but the persona's own rule stays stored and visible,
            // and it can be edited again once the global denial is lifted.
            const auto found = policy.rules.find(tool);
            showValue(combo, found == policy.rules.end() ? QStringLiteral("inherit") : ruleValue(found->second));
            const bool off = globallyDenied(model_.value().get(), tool);
            denied->setVisible(off);
            combo->setEnabled(!off);
        });
    }
    l->addWidget(rules);

    // Optional, so that "not built yet" differs from "built for no other project". The vector of
    // boxes beside it pairs each switch with its project id, and both are shared so they last from
    // one run of the updater to the next.
    auto shownProjects = std::make_shared<std::optional<std::vector<std::pair<UUID, std::string>>>>();
    auto boxes = std::make_shared<std::vector<std::pair<UUID, QCheckBox*>>>();
    updaters_.push_back([this, id, projectID, coordination, scope, agents, stepperLabel, toggles, togglesLayout,
                         shownProjects, boxes, ruleUpdaters, update] {
        // A snapshot of the policy for every control.
        const auto policy = model_.policy(id);
        {
            // Blocked while the model's state is shown, so nothing connected to the switch takes
            // the refresh for a change.
            QSignalBlocker block(coordination);
            coordination->setChecked(policy.coordinationEnabled);
        }
        showValue(scope, policy.controlsAllNormalAgents ? QStringLiteral("all") : QStringLiteral("own"));
        if (agents->value() != policy.maxConcurrentAgents) {
            // Without the blocker, showing the model's number would come back through valueChanged
            // as a write to the policy. The comparison before it also leaves the box alone while
            // its value is right, so the cursor isn't disturbed during typing.
            QSignalBlocker block(agents);
            agents->setValue(static_cast<int>(policy.maxConcurrentAgents));
        }
        stepperLabel->setText(qs(setup_.text("mcp.settings.max_agents", std::to_string(policy.maxConcurrentAgents))));
        std::vector<std::pair<UUID, std::string>> others;
        // The persona's own project is left out, as the switches are for foreign projects only;
        // the line above them names the own one. Names are collected with the ids, so a rename
        // also rebuilds the switches.
        for (const auto& p : projects_)
            if (p.id() != projectID) others.emplace_back(p.id(), p.name());
        if (!*shownProjects || **shownProjects != others) {
            *shownProjects = others;
            // The old switches are discarded and the list is emptied before new ones are added.
            // Otherwise the loop below would go on setting switches that have been given up.
            for (auto& [_, box] : *boxes) discard(box);
            boxes->clear();
            for (const auto& [otherID, name] : others) {
                auto* box = new SwitchToggle(qs(name), false, {}, toggles);
                box->setObjectName(QStringLiteral("policy-project"));
                // The id is copied for the click handler, because the local list it comes from
                // ends with this run of the updater.
                const UUID target = otherID;
                QObject::connect(box, &QCheckBox::clicked, this, [update, target](bool on) {
                    update([on, target](ControlPersonaPolicy& p) {
                        if (on) p.allowedProjectIDs.insert(target);
                        else p.allowedProjectIDs.erase(target);
                    });
                });
                togglesLayout->addWidget(box);
                boxes->emplace_back(otherID, box);
            }
        }
        // Separate from building the switches, since the allowed set can change while the projects
        // stay the same. New switches are created off, so this loop also gives them their first
        // state.
        for (auto& [otherID, box] : *boxes) {
            QSignalBlocker block(box);
            box->setChecked(policy.allowedProjectIDs.contains(otherID));
        }
        for (const auto& ruleUpdate : ruleUpdaters) ruleUpdate(policy);
    });
    return policyWidget;
}

// ---- usage guides -----------------------------------------------------------------------------------

QWidget* MCPSettingsView::buildGuides(QWidget* parent) {
    QVBoxLayout* l = nullptr;
    auto* section = column(parent, 14, &l);
    section->setObjectName(QStringLiteral("guides"));
    l->addWidget(textLine(text("mcp.guides.description"), 13, Palette::secondaryText(), section));

    auto* pickers = new QHBoxLayout;
    pickers->addWidget(plainLabel(qs(text("mcp.guides.harness")), systemFont(13), Palette::primaryText(), section));
    std::vector<std::pair<QString, QString>> harnesses{{QStringLiteral("claude"), QStringLiteral("Claude")},
                                                        {QStringLiteral("codex"), QStringLiteral("Codex")},
                                                        {QStringLiteral("gemini"), QStringLiteral("Gemini")},
                                                        {QStringLiteral("opencode"), QStringLiteral("OpenCode")}};
    // Changing the harness or the role writes nothing to the model. It changes which guide is
    // meant, and the refresh then loads that guide's text into the editor. Drafts are kept under
    // harness and role together, so unsaved text is still there on coming back.
    auto* harness = picker(harnesses, qs(text("mcp.guides.harness")), [this](const QString& v) {
        guideHarnessID_ = v.toStdString();
        refresh();
    }, section, 145);
    harness->setObjectName(QStringLiteral("guide-harness"));
    pickers->addWidget(harness);
    pickers->addSpacing(12);
    pickers->addWidget(plainLabel(qs(text("mcp.guides.role")), systemFont(13), Palette::primaryText(), section));
    auto* role = picker({{QStringLiteral("persona"), qs(text("mcp.guides.persona"))},
                         {QStringLiteral("agent"), qs(text("mcp.guides.agent"))}},
                        qs(text("mcp.guides.role")), [this](const QString& v) {
                            guideRole_ = v == QStringLiteral("agent") ? ControlUsageGuideRole::agent
                                                                      : ControlUsageGuideRole::persona;
                            refresh();
                        }, section, 145);
    role->setObjectName(QStringLiteral("guide-role"));
    pickers->addWidget(role);
    pickers->addStretch(1);
    l->addLayout(pickers);

    auto* status = plainLabel(QString(), systemFont(11), Palette::secondaryText(), section);
    status->setObjectName(QStringLiteral("guide-status"));
    l->addWidget(status);

    auto* editor = new QPlainTextEdit(section);
    editor->setObjectName(QStringLiteral("guide-editor"));
    QFont mono = monospacedFont(12);
    mono.setPointSize(12);
    editor->setFont(mono);
    editor->setMinimumHeight(120);
    editor->document()->setDocumentMargin(10);
    editor->setStyleSheet(QStringLiteral(
        "QPlainTextEdit { background: rgba(255,255,255,11); border: 1px solid rgba(153,153,153,64); border-radius: 10px; }"));
    l->addWidget(editor, 1);

    auto* sizeRow = new QHBoxLayout;
    auto* size = plainLabel(QString(), systemFont(11), Palette::secondaryText(), section);
    size->setObjectName(QStringLiteral("guide-size"));
    sizeRow->addWidget(size);
    sizeRow->addStretch(1);
    auto* reset = new QPushButton(qs(text("mcp.guides.reset")), section);
    reset->setObjectName(QStringLiteral("guide-reset"));
    auto* save = new QPushButton(qs(text("mcp.guides.save")), section);
    save->setObjectName(QStringLiteral("guide-save"));
    save->setDefault(true);
    sizeRow->addWidget(reset);
    sizeRow->addWidget(save);
    l->addLayout(sizeRow);

    auto* how = disclosure(german() ? QStringLiteral("Wie Änderungen wirksam werden")
                                        : QStringLiteral("How changes take effect"),
                               section, 6, 6);
    how->contentLayout()->addWidget(textLine(text("mcp.guides.permissions_hint"), 11, Palette::secondaryText(), how));
    how->contentLayout()->addWidget(textLine(text("mcp.guides.refresh_hint"), 11, Palette::secondaryText(), how));
    l->addWidget(how);

    auto* progress = new QProgressBar(section);
    progress->setObjectName(QStringLiteral("guide-progress"));
    progress->setRange(0, 0);
    progress->setMaximumWidth(200);
    l->addWidget(progress);

    auto* errorWidget = new QWidget(section);
    errorWidget->setObjectName(QStringLiteral("guide-error"));
    auto* errorLayout = new QHBoxLayout(errorWidget);
    errorLayout->setContentsMargins(0, 0, 0, 0);
    QLabel* error = nullptr;
    errorLayout->addWidget(warningRow(errorWidget, &error), 1);
    auto* retry = new QPushButton(qs(text("mcp.settings.retry")), errorWidget);
    retry->setObjectName(QStringLiteral("guide-retry"));
    errorLayout->addWidget(retry);
    l->addWidget(errorWidget);

    // Replacing the shown text is no edit and stores no draft.
    auto replacing = std::make_shared<bool>(false);
    // Both sides of the updater's comparison need the same form of the text, so the editor's
    // content is always read through this function. If it altered characters, the text would
    // differ from its own draft and be replaced after each key press, taking the cursor with it.
    auto editorText = [editor] {
        // Raw, so no-break spaces stay as typed; paragraphs end in line feeds.
        return editor->document()->toRawText().replace(QChar(0x2029), QLatin1Char('\n')).toStdString();
    };
    // Typing stores the whole text as the draft of the current harness and role and then refreshes
    // the status, size and buttons. The refresh finds the editor equal to the draft just stored
    // and leaves it alone, so the cursor and undo history survive.
    QObject::connect(editor, &QPlainTextEdit::textChanged, this, [this, replacing, editorText] {
        if (*replacing) return;
        guideDrafts_[VelmarControl::ControlUsageGuides::key(guideHarnessID_, guideRole_)] = editorText();
        refresh();
    });
    QObject::connect(save, &QPushButton::clicked, this, [this] {
        // The state is worked out at the click, so the save applies to the harness and role chosen
        // now. The draft is removed only if the model accepts the text; when it returns false the
        // draft stays and the typed text isn't lost.
        const auto state = guideEditorState(model_.guides().get(), model_.guidesLoaded().get(), guideHarnessID_,
                                            guideRole_, guideDrafts_);
        if (model_.setGuideText(state.draft, guideHarnessID_, guideRole_)) guideDrafts_.erase(state.key);
        refresh();
    });
    QObject::connect(reset, &QPushButton::clicked, this, [this] {
        model_.resetGuide(guideHarnessID_, guideRole_);
        // The draft goes together with the stored text. If it stayed, the editor would go on
        // showing the unsaved words after the reset.
        guideDrafts_.erase(VelmarControl::ControlUsageGuides::key(guideHarnessID_, guideRole_));
        refresh();
    });
    QObject::connect(retry, &QPushButton::clicked, this, [this] {
        auto* model = &model_;
        // Chosen when the task runs: flush if the guides were loaded, load them if they weren't.
        // The task holds the model only, so it doesn't depend on the page or on the button that
        // was clicked.
        executor_.post([model] {
            if (model->guidesLoaded().get()) (void)model->flushGuides();
            else model->loadGuides();
        });
    });
    updaters_.push_back([this, harness, role, status, editor, size, reset, save, progress, errorWidget, error,
                         replacing, editorText] {
        showValue(harness, qs(guideHarnessID_));
        showValue(role, guideRole_ == ControlUsageGuideRole::agent ? QStringLiteral("agent") : QStringLiteral("persona"));
        const auto state = guideEditorState(model_.guides().get(), model_.guidesLoaded().get(), guideHarnessID_,
                                            guideRole_, guideDrafts_);
        // Replaces the text only when it differs, which is the case after switching harness or
        // role, after a reset, or when the guides arrive. setPlainText emits textChanged before it
        // returns, so the flag around it is enough to keep the new text from being stored as a
        // draft.
        if (editorText() != state.draft) {
            *replacing = true;
            editor->setPlainText(qs(state.draft));
            *replacing = false;
        }
        // Editing is possible only once the guides are loaded, so nobody starts a draft over a
        // text that hasn't arrived yet.
        editor->setEnabled(model_.guidesLoaded().get());
        // Unsaved text is the only status in the warning colour. The colour is set in each case
        // because the same label is reused, and it would otherwise keep the orange after a save.
        switch (state.status) {
            case GuideStatus::unsaved:
                status->setText(qs(text("mcp.guides.unsaved")));
                setLabelColor(status, Palette::systemOrange());
                break;
            case GuideStatus::customized:
                status->setText(qs(text("mcp.guides.customized")));
                setLabelColor(status, Palette::secondaryText());
                break;
            case GuideStatus::standard:
                status->setText(qs(text("mcp.guides.default")));
                setLabelColor(status, Palette::secondaryText());
                break;
        }
        size->setText(qs(setup_.text("mcp.guides.size", state.bytes,
                                     VelmarControl::ControlUsageGuides::maximumTextBytes)));
        // The colour follows the state's own verdict on the text, so the size line warns while
        // typing, before a save is tried.
        setLabelColor(size, state.valid ? Palette::secondaryText() : Palette::systemOrange());
        reset->setEnabled(state.resetEnabled);
        save->setEnabled(state.saveEnabled);
        progress->setVisible(model_.guidesLoading().get());
        const auto& key = model_.guideErrorKey().get();
        errorWidget->setVisible(key.has_value());
        if (key) error->setText(qs(text(*key)));
    });
    return section;
}

QWidget* makeMCPSettingsPage(WorkspaceModel& workspace, VelmarOnboarding::OnboardingModel& setup, QWidget* parent) {
    // A workspace may have no settings model. Then there is no page either, and the caller must
    // expect null.
    auto* model = workspace.mcpSettings();
    if (!model) return nullptr;
    auto& overview = workspace.overview();
    // The page gets a copy of the projects as they are now, and the subscription below delivers
    // later changes. The clock is passed on to the approval cards, which use it for their
    // countdown.
    auto* page = new MCPSettingsView(*model, overview.projects(), setup, workspace.mainExecutor(), &VelmarCore::Date::now,
                                     parent);
    // The projects are followed while the page lives.
    auto connection = std::make_shared<VelmarPlatform::Connection>(overview.changed.connect(
        [page, &overview](std::string_view field) {
            // The signal names the field that changed. Others are ignored, so the project list is
            // copied and compared only when it may really differ.
            if (field == "projects") page->setProjects(overview.projects());
        }));
    // The closure on the destroyed signal shares ownership of the connection and so keeps it alive
    // as long as the page. When the page is destroyed it resets the connection, and the handler
    // above, which holds a plain pointer to the page, isn't called again.
    QObject::connect(page, &QObject::destroyed, [connection] { connection->reset(); });
    return page;
}

}  // namespace Velmarix
