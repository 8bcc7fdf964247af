/*
 * Builds the bar above a single session and refits it whenever its width changes. The constructor
 * creates all widgets once, in two blocks, identity_ and tools_, then calls refresh() to fill in
 * the changing values and arrange() to put the blocks into the grid. Later, change signals from
 * the terminal controller run refresh(), and resizes run arrange(), which measures both blocks and
 * lets chooseLayout() decide between one row and two. Tool clicks go to the controller through
 * weak pointers, while the menu button and a right click share fillActions(). The controller may
 * be null; the bar then shows a default font size and disabled tools.
 */
#include "Velmarix/AgentPanes/views/FocusTerminalToolbar.h"

#include <QContextMenuEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QVBoxLayout>
#include <cmath>

#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarTerminal/TerminalSessionController.h"
#include "Velmarix/AgentPanes/views/AgentOriginIndicator.h"
#include "Velmarix/Kit/views/PlainTip.h"
#include "Velmarix/AgentPanes/views/TerminalPaneActions.h"
#include "Velmarix/Hotkeys/HotkeyStore.h"
#include "Velmarix/Kit/views/PageControls.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Kit/views/ProjectColor.h"
#include "Velmarix/Kit/views/SymbolIcons.h"
#include "Velmarix/Kit/views/TerminalTools.h"

namespace Velmarix {

using VelmarTerminal::TerminalSessionController;

namespace {

// The font-size button: its label on the tool surface.
class SizeButton : public TerminalToolSurfaceButton {
public:
    using TerminalToolSurfaceButton::TerminalToolSurfaceButton;
    // The hint comes from the layout around the label, so a longer text such as "13.5 pt" can
    // widen the button beyond 44 pixels. A layout must be installed before the hint is asked for,
    // since layout() is null until then.
    QSize sizeHint() const override { return layout()->sizeHint().expandedTo(QSize(44, 32)); }
};

QWidget* separator(QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setFixedSize(1, 22);
    // A plain child widget does not fill its background by itself; without this the Window colour
    // set below would not show.
    line->setAutoFillBackground(true);
    QPalette p = line->palette();
    p.setColor(QPalette::Window, Palette::white(0.1));
    line->setPalette(p);
    return line;
}

}  // namespace

// Tries the widest arrangement first and falls back to narrow, even if that does not fit either.
// With an identity of 200 (counted as 240) and tools of 400 titled or 330 untitled, wide needs 240
// + 12 + 400 = 652 and medium needs 582, so 600 available gives medium and 500 gives narrow.
FocusTerminalToolbar::Layout FocusTerminalToolbar::chooseLayout(int available, int identityWidth, int toolsWithTitles,
                                                                int toolsWithoutTitles) {
    // The floor of 240 equals the minimum width arrange() sets on identity_ in a single row, and
    // the 12 below equals the grid's horizontal spacing. Change them together, or the choice no
    // longer matches the real row.
    const int identity = std::max(identityWidth, 240);
    if (identity + 12 + toolsWithTitles <= available) return Layout::wide;
    if (identity + 12 + toolsWithoutTitles <= available) return Layout::medium;
    return Layout::narrow;
}

QString FocusTerminalToolbar::fontSizeText(double size, const QLocale& locale) {
    const double rounded = std::round(size * 10) / 10;
    const bool whole = std::fabs(rounded - std::round(rounded)) < 1e-9;
    return locale.toString(rounded, 'f', whole ? 0 : 1);
}

// The setup model is kept by reference and the hotkey store as a raw pointer, so both must outlive
// the toolbar. A null store is allowed and leaves the tips without hotkey help.
FocusTerminalToolbar::FocusTerminalToolbar(VelmarCore::VelmarProject project, VelmarCore::AgentSession session,
                                           std::shared_ptr<TerminalSessionController> terminal,
                                           VelmarOnboarding::OnboardingModel& setup, const HotkeyStore* hotkeys,
                                           VelmarCore::AgentStatus status, Actions actions, QWidget* parent)
    : QWidget(parent),
      project_(std::move(project)),
      session_(std::move(session)),
      terminal_(std::move(terminal)),
      setup_(setup),
      hotkeys_(hotkeys),
      actions_(std::move(actions)) {
    setObjectName(QStringLiteral("soloToolbar"));
    const QColor color = projectColor(project_.colorHex());
    grid_ = new QGridLayout(this);
    grid_->setContentsMargins(16, 12, 16, 12);
    grid_->setHorizontalSpacing(12);
    grid_->setVerticalSpacing(8);
    // The row's minimum must not hold the toolbar wide: it narrows by
    // stacking the tools under the identity instead.
    grid_->setSizeConstraint(QLayout::SetNoConstraint);

    identity_ = new QWidget(this);
    auto* rows = new QVBoxLayout(identity_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(4);
    auto* row1 = new QHBoxLayout;
    row1->setSpacing(8);
    auto* dot = new QLabel(identity_);
    QPixmap disc(9, 9);
    disc.fill(Qt::transparent);
    {
        // The braces end the painter before the label takes the pixmap; a pixmap should not be
        // copied while a painter is still active on it.
        QPainter p(&disc);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(0, 0, 9, 9);
    }
    dot->setPixmap(disc);
    row1->addWidget(dot);
    auto* projectName = plainLabel(QString(), systemFont(12, QFont::Medium), Palette::secondaryText(), identity_);
    projectName->setObjectName(QStringLiteral("project-name"));
    const QString fullName = qs(project_.name());
    // The text is cut in the middle to fit 160 pixels, measured with the font the label already
    // has; the tooltip keeps the full name.
    projectName->setText(projectName->fontMetrics().elidedText(markedLine(fullName), Qt::ElideMiddle, 160));
    projectName->setMaximumWidth(160);
    projectName->setToolTip(plainTip(fullName));
    row1->addWidget(projectName);
    auto* chevron = new QLabel(identity_);
    chevron->setPixmap(symbolPixmap(QStringLiteral("chevron.right"), 8, Palette::tertiaryText()));
    row1->addWidget(chevron);
    const auto name = project_.agentName(session_);
    auto* sessionName = plainLabel(qs(name), systemFont(15, QFont::DemiBold), Palette::primaryText(), identity_);
    sessionName->setObjectName(QStringLiteral("session-name"));
    sessionName->setToolTip(plainTip(name));
    row1->addWidget(sessionName);
    if (auto* origin = makeAgentOriginIndicator(session_, setup_, identity_)) row1->addWidget(origin);
    row1->addStretch(1);
    rows->addLayout(row1);
    auto* row2 = new QHBoxLayout;
    // The indent of 17 is the 9-pixel disc plus the row spacing of 8, so the second row starts
    // under the project name.
    row2->setContentsMargins(17, 0, 0, 0);
    row2->setSpacing(8);
    // For a plain terminal statusIndicator_ stays null, which setStatus() checks before using it.
    if (session_.isTerminal()) {
        row2->addWidget(plainLabel(symbol("terminal") + QStringLiteral(" ") + qs(setup_.text("terminal.running")),
                                   systemFont(10), Palette::secondaryText(), identity_));
    } else {
        statusIndicator_ = new AgentStatusIndicator(status, setup_, identity_);
        statusIndicator_->setObjectName(QStringLiteral("agent-status"));
        row2->addWidget(statusIndicator_);
        // The session's own harness wins over the project's. If a local model is set, its ID
        // follows the harness on the line, and the tooltip names the engine instead of the
        // harness.
        const std::string harness = session_.harnessID().value_or(project_.harnessID());
        const auto& local = session_.localModel();
        auto* line = plainLabel(qs(harness + (local ? " · " + local->modelID : std::string())), systemFont(11),
                                Palette::secondaryText(), identity_);
        line->setObjectName(QStringLiteral("harness-line"));
        line->setToolTip(plainTip(local ? local->engineID + " · " + local->modelID : harness));
        row2->addWidget(line);
    }
    spinner_ = new QProgressBar(identity_);
    // An empty range puts the progress bar into its busy mode, which shows activity without a
    // percentage.
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setFixedSize(24, 6);
    row2->addWidget(spinner_);
    row2->addStretch(1);
    rows->addLayout(row2);

    tools_ = new QWidget(this);
    auto* toolRow = new QHBoxLayout(tools_);
    toolRow->setContentsMargins(0, 0, 0, 0);
    toolRow->setSpacing(12);
    // The callbacks hold weak references, so a button does not prolong the controller's life. A
    // null terminal_ gives an empty weak pointer; lock() then fails and the click does nothing.
    std::weak_ptr<TerminalSessionController> weak = terminal_;
    auto on = [weak](std::function<void(TerminalSessionController&)> f) {
        return [weak, f = std::move(f)] {
            if (auto t = weak.lock()) f(*t);
        };
    };
    // Each group is appended to the tool row, so the order of these calls is the order from left
    // to right. Its layout must exist before tool() adds buttons to it.
    auto group = [&](int spacing) {
        auto* w = new QWidget(tools_);
        auto* l = new QHBoxLayout(w);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(spacing);
        toolRow->addWidget(w);
        return w;
    };
    auto tool = [&](QWidget* into, const char* symbolName, const char* key, HotkeyAction hotkey,
                    std::function<void()> action, const char* id) {
        auto* b = new TerminalActionButton(symbolName, setup_.text(key), hotkeys_, hotkey, false, std::move(action), into);
        b->setObjectName(QString::fromUtf8(id));
        into->layout()->addWidget(b);
    };
    auto* input = group(4);
    tool(input, "magnifyingglass", "terminal.search.title", HotkeyAction::terminalSearch, on([](auto& t) { t.showSearch(); }), "search");
    tool(input, "paperclip", "terminal.input.choose_files", HotkeyAction::terminalAttach, on([](auto& t) { t.chooseFiles(); }), "attach");
    tool(input, "photo.on.rectangle", "terminal.input.paste_image", HotkeyAction::terminalPasteImage,
         on([](auto& t) { t.pasteImage(); }), "paste-image");
    // Disabling the group's widget disables all buttons inside it, so no tool needs its own check
    // for a missing terminal.
    input->setEnabled(terminal_ != nullptr);
    toolRow->addWidget(separator(tools_));
    auto* zoom = group(3);
    tool(zoom, "minus", "terminal.font.decrease", HotkeyAction::terminalZoomOut, on([](auto& t) { t.zoom(-1); }), "zoom-out");
    auto* size = new SizeButton(zoom);
    size->setObjectName(QStringLiteral("font-size"));
    size->setMinimumSize(44, 32);
    sizeLabel_ = plainLabel(QString(), monospacedFont(11), Palette::primaryText(), size);
    sizeLabel_->setAlignment(Qt::AlignCenter);
    auto* sizeLayout = new QHBoxLayout(size);
    sizeLayout->setContentsMargins(6, 0, 6, 0);
    sizeLayout->addWidget(sizeLabel_);
    // The label covers the button's face; letting mouse events through it makes clicks on the text
    // reach the button.
    sizeLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    size->setAccessibleName(qs(setup_.text("terminal.font.reset")));
    QObject::connect(size, &QAbstractButton::clicked, size, on([](auto& t) { t.resetZoom(); }));
    sizeButton_ = size;
    zoom->layout()->addWidget(size);
    tool(zoom, "plus", "terminal.font.increase", HotkeyAction::terminalZoomIn, on([](auto& t) { t.zoom(1); }), "zoom-in");
    zoom->setEnabled(terminal_ != nullptr);
    auto* menuButton = new TerminalToolMenuButton({"slider.horizontal.3"}, setup_.text("terminal.actions"),
                                                  [this](QMenu& menu) { fillActions(menu); }, tools_);
    menuButton->setObjectName(QStringLiteral("actions"));
    toolRow->addWidget(menuButton);
    toolRow->addWidget(separator(tools_));
    auto* navigation = group(4);
    const bool german = setup_.language() == VelmarOnboarding::AppLanguage::german;
    auto help = [&](const char* key, HotkeyAction action) {
        return plainTip(hotkeys_ ? hotkeys_->help(setup_.text(key), action, german) : setup_.text(key));
    };
    // Without this callback there is no return button and returnButton_ stays null. arrange() then
    // gets equal widths with and without titles, so medium can never be chosen.
    if (actions_.returnToProject) {
        auto* back = new TerminalToolButton({"rectangle.split.2x2"}, actions_.returnToProject, navigation);
        back->setTint(color);
        back->setObjectName(QStringLiteral("returnToProject"));
        back->setToolTip(help("terminal.move_to_project_hint", HotkeyAction::focus));
        back->setAccessibleName(qs(setup_.text("terminal.return_to_project")));
        navigation->layout()->addWidget(back);
        returnButton_ = back;
    }
    auto* detach = new TerminalToolButton({"xmark"}, actions_.detach, navigation);
    detach->setObjectName(QStringLiteral("detach"));
    detach->setToolTip(plainTip(help(actions_.returnToProject ? "terminal.move_to_project_hint" : "terminal.detach_hint", HotkeyAction::detach)));
    detach->setAccessibleName(qs(setup_.text("terminal.detach_view")));
    navigation->layout()->addWidget(detach);

    if (terminal_)
        connections_.push_back(terminal_->changed.connect([this](std::string_view name) {
            // Other change names are ignored, as they do not alter the size text, the tips or the
            // spinner.
            if (name == "fontSize" || name == "zoomOffset" || name == "inputBusy" || name == "connecting") refresh();
        }));
    // The size text has to be set first, because its width is part of what arrange() measures.
    refresh();
    arrange();
}

// Searches by the object names given in the constructor, such as "zoom-out" or "detach", at any
// depth; an unknown name gives null.
QAbstractButton* FocusTerminalToolbar::tool(const char* id) const {
    return findChild<QAbstractButton*>(QString::fromUtf8(id));
}

void FocusTerminalToolbar::setStatus(VelmarCore::AgentStatus status) {
    if (statusIndicator_ && statusIndicator_->status() != status) statusIndicator_->setStatus(status);
}

// The action set is put together from the current members on each call, so both menus offer the
// same entries.
void FocusTerminalToolbar::fillActions(QMenu& menu) const {
    // No moves here: the solo view has no order to move in.
    TerminalPaneActions actions{terminal_, &setup_, hotkeys_, actions_.endSession, actions_.restart, {}, {}};
    actions.fill(menu);
}

// Safe to repeat at any time, since it only rewrites texts and visibility from the current state.
// The button's accessible name stays the reset action; its accessible description carries the
// current size.
void FocusTerminalToolbar::refresh() {
    const double size = terminal_ ? terminal_->fontSize() : TerminalSessionController::defaultFontSize();
    const QString text = fontSizeText(size);
    sizeLabel_->setText(text + QStringLiteral(" pt"));
    const bool german = setup_.language() == VelmarOnboarding::AppLanguage::german;
    const std::string reset = hotkeys_ ? hotkeys_->help(setup_.text("terminal.font.reset"), HotkeyAction::terminalZoomReset, german)
                                       : setup_.text("terminal.font.reset");
    sizeButton_->setToolTip(plainTip(setup_.text("terminal.font.size", text.toStdString()) + " · " + reset));
    sizeButton_->setAccessibleDescription(qs(setup_.text("terminal.font.size", text.toStdString())));
    spinner_->setVisible(terminal_ && (terminal_->inputBusy() || terminal_->connecting()));
}

void FocusTerminalToolbar::arrange() {
    // The 32 are the grid's left and right margins of 16 each, since chooseLayout() compares
    // widths inside the padding.
    const int available = width() - 32;
    int withTitles = tools_->sizeHint().width();
    int withoutTitles = withTitles;
    if (returnButton_) {
        // Only the return button's title differs between the wide and medium rows.
        auto* back = static_cast<TerminalToolButton*>(returnButton_);
        // Measures the row with the untitled button and adds the difference between the two label
        // hints instead of laying out twice. An untitled row of 420 with hints of 150 and 30 gives
        // 420 + 150 - 30 = 540 with the title.
        const TerminalToolLabel untitled{"rectangle.split.2x2"};
        const TerminalToolLabel titled{"rectangle.split.2x2", setup_.text("terminal.return_to_project")};
        back->setLabel(untitled);
        withoutTitles = tools_->sizeHint().width();
        withTitles = withoutTitles + titled.sizeHint().width() - untitled.sizeHint().width();
    }
    const Layout chosen = width() <= 0 ? Layout::wide
                                       : chooseLayout(available, identity_->sizeHint().width(), withTitles, withoutTitles);
    // Measuring left the button untitled, so its label is set again here, before the early return,
    // even when the layout stays the same.
    if (returnButton_)
        static_cast<TerminalToolButton*>(returnButton_)
            ->setLabel(chosen == Layout::wide ? TerminalToolLabel{"rectangle.split.2x2", setup_.text("terminal.return_to_project")}
                                              : TerminalToolLabel{"rectangle.split.2x2"});
    // layout_ starts as wide, so comparing alone would skip the very first placement. indexOf() is
    // negative until the tools are in the grid.
    if (chosen == layout_ && grid_->indexOf(tools_) >= 0) return;
    layout_ = chosen;
    // Removal only takes the widgets out of their cells; they stay children of the toolbar and
    // keep their state.
    grid_->removeWidget(identity_);
    grid_->removeWidget(tools_);
    if (chosen == Layout::narrow) {
        grid_->addWidget(identity_, 0, 0, Qt::AlignLeft);
        grid_->addWidget(tools_, 1, 0, Qt::AlignRight);
        // Stacked, the identity has to be free to shrink, so the one-row minimum is lifted.
        identity_->setMinimumWidth(0);
    } else {
        grid_->addWidget(identity_, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);
        grid_->addWidget(tools_, 0, 1, Qt::AlignRight | Qt::AlignVCenter);
        // Spare width goes to the identity's column, which keeps the tools at the right edge.
        grid_->setColumnStretch(0, 1);
        identity_->setMinimumWidth(240);
    }
}

// Asks only for the tools and the margins, not for both blocks side by side. A one-row minimum
// would keep the toolbar from getting narrow enough for arrange() to stack it.
QSize FocusTerminalToolbar::minimumSizeHint() const {
    return {tools_->sizeHint().width() + 32, QWidget::minimumSizeHint().height()};
}

void FocusTerminalToolbar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrange();
}

void FocusTerminalToolbar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Palette::sidebar());
    // The rule takes the bottom pixel row and must be drawn after the background, which would
    // cover it.
    QColor rule = projectColor(project_.colorHex());
    rule.setAlphaF(0.16f);
    p.fillRect(QRect(0, height() - 1, width(), 1), rule);
}

void FocusTerminalToolbar::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    fillActions(menu);
    // exec() returns only when the menu closes, so the menu and this scope object can both live on
    // the stack for as long as it is open.
    OpenMenuScope open;
    menu.exec(event->globalPos());
}

}  // namespace Velmarix
