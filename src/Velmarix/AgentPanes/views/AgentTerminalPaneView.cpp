/*
 * Builds the widgets around a terminal once, in the constructor, and afterwards only shows, hides,
 * moves or repaints them, apart from the find bar, which comes and goes. The terminal controller's
 * change signal leads to refresh(), which reads the controller's state anew and applies it. Status
 * and highlight arrive through their setters instead. Drops take two routes: dragged panes go
 * through the view's own drag handlers to the controller's drop handler, while text dropped on the
 * header goes to the dropResource action. The border and the drop marking are painted by an
 * overlay that reads the view's fields.
 */
#include "Velmarix/AgentPanes/views/AgentTerminalPaneView.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarTerminal/TerminalSessionController.h"
#include "VelmarTerminal/widgets/QtTerminalPane.h"
#include "Velmarix/AgentPanes/views/AgentOriginIndicator.h"
#include "Velmarix/Kit/views/PlainTip.h"
#include "Velmarix/AgentPanes/views/TerminalPaneActions.h"
#include "Velmarix/AgentPanes/views/TerminalSearchBar.h"
#include "Velmarix/Hotkeys/HotkeyStore.h"
#include "Velmarix/Kit/views/PageControls.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Kit/views/ProjectColor.h"
#include "Velmarix/Kit/views/SymbolIcons.h"
#include "Velmarix/Workspace/views/QtPaneHosts.h"

namespace Velmarix {

using VelmarCore::AgentStatus;
using VelmarTerminal::ProjectPaneDrag;

namespace {

// The MIME type by which the drag handlers know a dragged pane. It is built from data and size, so
// it doesn't rely on a terminating null.
const QString kPaneType = QString::fromUtf8(ProjectPaneDrag::contentType.data(), ProjectPaneDrag::contentType.size());

QColor backdrop() { return QColor::fromRgbF(0.055f, 0.063f, 0.08f); }

// A handle that drags its text payload.
class PayloadHandle : public QLabel {
public:
    PayloadHandle(std::string payload, QWidget* parent) : QLabel(parent), payload_(std::move(payload)) {
        setPixmap(symbolPixmap(QStringLiteral("line.3.horizontal"), 10, Palette::tertiaryText()));
        setAlignment(Qt::AlignCenter);
        setFixedSize(16, 28);
        setCursor(Qt::OpenHandCursor);
        setObjectName(QStringLiteral("reorder-handle"));
    }

protected:
    // The drag starts on the press itself, whichever button it is. The event isn't passed to
    // QLabel, so it stays accepted and the header beneath doesn't get the press.
    void mousePressEvent(QMouseEvent*) override {
        dragPlainText(this, payload_);
    }

private:
    std::string payload_;
};

// The header: its tint, its context menu and its text drops.
class PaneHeader : public QWidget {
public:
    // All three are called without a check for an empty function, so they must be set before the
    // header is painted or takes a menu or drop event. makeHeader() sets them right after
    // construction.
    std::function<void(QMenu&)> fill;
    std::function<bool(const QStringList&)> drop;
    std::function<QColor()> tint;
    explicit PaneHeader(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("pane-header"));
        setAcceptDrops(true);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), tint());
    }
    void contextMenuEvent(QContextMenuEvent* event) override {
        QMenu menu(this);
        fill(menu);
        // Lives until exec() returns, so the scope covers the whole time the menu is on screen.
        OpenMenuScope open;
        menu.exec(event->globalPos());
    }
    void dragEnterEvent(QDragEnterEvent* event) override {
        // A drag without text is left unaccepted, and Qt then offers it to the parent pane, whose
        // own handler looks for the pane format.
        if (event->mimeData()->hasText()) event->acceptProposedAction();
    }
    void dropEvent(QDropEvent* event) override {
        // Empty text becomes an empty list, which dropText() refuses; other text becomes a list of
        // one string, however many lines it has.
        const QStringList strings = event->mimeData()->text().isEmpty() ? QStringList()
                                                                        : QStringList{event->mimeData()->text()};
        if (drop(strings)) event->acceptProposedAction();
        else event->ignore();
    }
};

}  // namespace

// Border and swap target, above everything and never in the mouse's way.
class AgentTerminalPaneView::Overlay : public QWidget {
public:
    explicit Overlay(AgentTerminalPaneView* pane) : QWidget(pane), pane_(pane) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // Without a system background the overlay fills nothing by itself, so the terminal stays
        // visible wherever paintEvent() draws nothing.
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // A set openSolo action is what marks a pane as being in the project tab; the constructor
        // uses the same test to decide on a header. Such panes get rounded corners, others square
        // ones.
        const bool inProject = static_cast<bool>(pane_->actions_.openSolo);
        const double radius = inProject ? 8 : 0;
        const double width = borderWidth(pane_->highlighted_);
        p.setPen(QPen(borderColor(pane_->highlighted_, inProject, pane_->color_), width));
        p.setBrush(Qt::NoBrush);
        // A pen is centred on its path, so the path moves in by half the width to keep the whole
        // stroke inside the widget: a width of 2 gives an inset of 1, a width of 1 gives 0.5.
        const double inset = width / 2;
        p.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), radius, radius);
        // The marking has two sources: a drag over this view sets swapTargeted_, and a drag that
        // the terminal itself notices is reported by the controller.
        const bool target = pane_->swapTargeted_ || (pane_->pane_.terminal && pane_->pane_.terminal->isProjectPaneDropTarget());
        if (!target) return;
        p.setPen(QPen(Palette::accent(), 3));
        p.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 8, 8);
        const QString text = qs(pane_->setup_.text("terminal.overflow.drop_here"));
        p.setFont(systemFont(12, QFont::DemiBold));
        // Only the size of this box is used, since text bounds are placed relative to the
        // baseline. Padding adds 10 on each side, so text of 80 by 14 gets a box of 100 by 34,
        // which is then centred in the pane.
        const QRectF box = QRectF(p.fontMetrics().boundingRect(text)).adjusted(-10, -10, 10, 10);
        QRectF centred(QPointF(0, 0), box.size());
        centred.moveCenter(QRectF(rect()).center());
        p.setPen(Qt::NoPen);
        p.setBrush(Palette::sidebar());
        p.drawRoundedRect(centred, 8, 8);
        p.setPen(Palette::primaryText());
        p.drawText(centred, Qt::AlignCenter, text);
    }

private:
    AgentTerminalPaneView* pane_;
};

// The highlight wins over the place: an active pane has the project's colour in both settings, and
// inProject matters only for an inactive one. The colour is copied before its alpha changes, so
// the caller's value stays as it was.
QColor AgentTerminalPaneView::borderColor(bool highlighted, bool inProject, const QColor& project) {
    if (highlighted) {
        QColor c = project;
        c.setAlphaF(0.85f);
        return c;
    }
    return inProject ? Palette::white(0.13) : Palette::sidebar();
}

double AgentTerminalPaneView::borderWidth(bool highlighted) { return highlighted ? 2 : 1; }

// Builds the children from top to bottom, then connects the controller's signal and calls
// refresh(). That order matters because refresh() uses the strip, the card and the overlay without
// null checks. Only the header's parts and the find bar may be missing.
AgentTerminalPaneView::AgentTerminalPaneView(const VelmarCore::VelmarProject& project, VelmarTerminal::AgentTerminalPane pane,
                                             AgentStatus status, bool highlighted, Actions actions,
                                             VelmarOnboarding::OnboardingModel& setup, const HotkeyStore* hotkeys,
                                             QWidget* parent)
    : QWidget(parent),
      project_(project),
      pane_(std::move(pane)),
      actions_(std::move(actions)),
      highlighted_(highlighted),
      color_(projectColor(project.colorHex())),
      status_(status),
      setup_(setup),
      hotkeys_(hotkeys) {
    setObjectName(QStringLiteral("agent-pane"));
    setAcceptDrops(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (actions_.openSolo) column->addWidget(makeHeader());

    feedback_ = new QWidget(this);
    feedback_->setObjectName(QStringLiteral("input-feedback"));
    feedback_->setAutoFillBackground(true);
    QPalette cardPalette = feedback_->palette();
    cardPalette.setColor(QPalette::Window, QColor::fromRgbF(0.1f, 0.11f, 0.13f));
    feedback_->setPalette(cardPalette);
    auto* strip = new QHBoxLayout(feedback_);
    strip->setContentsMargins(10, 10, 10, 10);
    strip->setSpacing(10);
    auto* clip = new QLabel(feedback_);
    clip->setPixmap(symbolPixmap(QStringLiteral("paperclip"), 12, Palette::secondaryText()));
    strip->addWidget(clip);
    feedbackText_ = plainLabel(QString(), systemFont(11), Palette::primaryText(), feedback_);
    feedbackText_->setWordWrap(true);
    strip->addWidget(feedbackText_, 1);
    auto* dismiss = new QToolButton(feedback_);
    dismiss->setAutoRaise(true);
    dismiss->setIcon(symbolIcon(QStringLiteral("xmark"), 11, Palette::secondaryText()));
    dismiss->setAccessibleName(qs(setup_.text("terminal.input.dismiss")));
    // The button handlers hold the controller weakly, so they don't keep it alive and do nothing
    // once it is gone.
    std::weak_ptr<VelmarTerminal::TerminalSessionController> weak = pane_.terminal;
    QObject::connect(dismiss, &QToolButton::clicked, feedback_, [weak] {
        if (auto t = weak.lock()) t->clearInputFeedback();
    });
    strip->addWidget(dismiss);
    column->addWidget(feedback_);

    terminalArea_ = new QWidget(this);
    terminalArea_->setObjectName(QStringLiteral("terminal-area"));
    terminalArea_->setAutoFillBackground(true);
    QPalette back = terminalArea_->palette();
    back.setColor(QPalette::Window, backdrop());
    terminalArea_->setPalette(back);
    auto* area = new QVBoxLayout(terminalArea_);
    area->setContentsMargins(8, 0, 8, 0);
    // Without a terminal, or without a host for it, a plain terminal symbol takes the place of the
    // embedded view.
    if (auto host = pane_.terminal ? paneHost(*pane_.terminal) : nullptr) {
        area->addWidget(new VelmarTerminal::EmbeddedAgentTerminal(*host, terminalArea_), 1);
    } else {
        auto* placeholder = plainLabel(symbol("terminal"), systemFont(28, QFont::Light), Palette::tertiaryText(), terminalArea_);
        placeholder->setAlignment(Qt::AlignCenter);
        area->addWidget(placeholder, 1);
    }
    column->addWidget(terminalArea_, 1);

    // A child of the terminal area that is in no layout, so it floats over the terminal; refresh()
    // has to size and centre it.
    card_ = new QWidget(terminalArea_);
    card_->setObjectName(QStringLiteral("detached-card"));
    card_->setAutoFillBackground(true);
    QPalette cardBack = card_->palette();
    cardBack.setColor(QPalette::Window, Palette::background());
    card_->setPalette(cardBack);
    auto* cardColumn = new QVBoxLayout(card_);
    cardColumn->setContentsMargins(14, 14, 14, 14);
    cardColumn->setSpacing(8);
    cardText_ = plainLabel(QString(), systemFont(13), Palette::primaryText(), card_);
    cardText_->setAlignment(Qt::AlignCenter);
    cardColumn->addWidget(cardText_);
    auto* reconnect = new QPushButton(qs(setup_.text("terminal.reconnect")), card_);
    reconnect->setObjectName(QStringLiteral("reconnect"));
    // A click leaves the keyboard where it was, as the toolbars' tools do.
    reconnect->setFocusPolicy(Qt::NoFocus);
    // The click only tells the controller to be visible. The card goes away when a later change
    // lets refresh() find the terminal attached or connecting.
    QObject::connect(reconnect, &QPushButton::clicked, card_, [weak] {
        if (auto t = weak.lock()) t->setVisible(true);
    });
    cardColumn->addWidget(reconnect, 0, Qt::AlignCenter);

    overlay_ = new Overlay(this);
    if (pane_.terminal)
        connections_.push_back(pane_.terminal->changed.connect([this](std::string_view name) {
            // Names the controller properties that refresh() or the overlay reads. Changes to
            // others are skipped, so a property newly shown in this view has to be added here or
            // its changes won't appear.
            static const std::set<std::string_view> shown{"searchPresented", "inputFeedbackKey", "attached", "connecting",
                                                          "failed", "inputBusy", "isProjectPaneDropTarget"};
            if (shown.contains(name)) refresh();
        }));
    refresh();
}

AgentTerminalPaneView::~AgentTerminalPaneView() = default;

// Runs inside the constructor before the strip, the card and the overlay exist, so it must not use
// them. The callbacks capture this, which holds because the header is a child of the view.
QWidget* AgentTerminalPaneView::makeHeader() {
    auto* header = new PaneHeader(this);
    header->fill = [this](QMenu& menu) { fillActions(menu); };
    header->drop = [this](const QStringList& strings) { return dropText(strings); };
    header->tint = [this] {
        QColor c = color_;
        c.setAlphaF(highlighted_ ? 0.12f : 0.06f);
        return c;
    };
    header_ = header;
    headerGrid_ = new QGridLayout(header);
    headerGrid_->setContentsMargins(8, 6, 8, 6);
    headerGrid_->setHorizontalSpacing(10);
    headerGrid_->setVerticalSpacing(4);

    identity_ = new QWidget(header);
    auto* row = new QHBoxLayout(identity_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(7);
    // The drag handle is made only when there is a payload for it to carry.
    if (actions_.resourceDragPayload) {
        auto* handle = new PayloadHandle(*actions_.resourceDragPayload, identity_);
        handle->setToolTip(plainTip(setup_.text("organization.resource_reorder_hint")));
        handle->setAccessibleName(qs(setup_.text("organization.resource_reorder_hint")));
        row->addWidget(handle);
    }
    auto* names = new QWidget(identity_);
    names->setMaximumWidth(220);
    auto* lines = new QVBoxLayout(names);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(3);
    auto* title = new QHBoxLayout;
    title->setSpacing(5);
    const auto name = project_.agentName(pane_.session);
    auto* nameLabel = plainLabel(QString(), systemFont(13, QFont::DemiBold), Palette::primaryText(), names);
    nameLabel->setObjectName(QStringLiteral("agent-name"));
    // The name is cut in the middle to fit 200 pixels, below the column's limit of 220; the
    // tooltip keeps it whole.
    nameLabel->setText(nameLabel->fontMetrics().elidedText(qs(name), Qt::ElideMiddle, 200));
    nameLabel->setToolTip(plainTip(name));
    title->addWidget(nameLabel);
    if (auto* origin = makeAgentOriginIndicator(pane_.session, setup_, names)) title->addWidget(origin);
    title->addStretch(1);
    lines->addLayout(title);
    statusRow_ = new QWidget(names);
    auto* status = new QHBoxLayout(statusRow_);
    status->setContentsMargins(0, 0, 0, 0);
    status->setSpacing(6);
    // A plain terminal gets a fixed label instead of a status indicator, which is why setStatus()
    // turns such sessions away.
    if (pane_.session.isTerminal()) {
        statusBadge_ = plainLabel(symbol("terminal") + QStringLiteral(" ") + qs(setup_.text("terminal.running")), systemFont(10),
                                  Palette::secondaryText(), statusRow_);
        status->addWidget(statusBadge_);
    } else {
        statusBadge_ = new AgentStatusIndicator(status_, setup_, statusRow_);
        status->addWidget(statusBadge_);
        // The session's own harness comes before the project's. With harness "h" and a local model
        // "m" on engine "e", the line reads "h · m" and the tooltip "e · m"; without a local model
        // both read "h".
        const std::string harness = pane_.session.harnessID().value_or(project_.harnessID());
        const auto& local = pane_.session.localModel();
        auto* line = plainLabel(QString(), systemFont(10), Palette::secondaryText(), statusRow_);
        line->setObjectName(QStringLiteral("harness-line"));
        const auto text = harness + (local ? " · " + local->modelID : std::string());
        line->setText(line->fontMetrics().elidedText(qs(text), Qt::ElideMiddle, 180));
        line->setToolTip(plainTip(local ? local->engineID + " · " + local->modelID : harness));
        status->addWidget(line);
    }
    status->addStretch(1);
    lines->addWidget(statusRow_);
    row->addWidget(names);
    spinner_ = new QProgressBar(identity_);
    // Equal limits of zero put QProgressBar in its busy mode, which moves without showing a share
    // of work done.
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setFixedSize(24, 6);
    row->addWidget(spinner_);

    quick_ = new QWidget(header);
    auto* tools = new QHBoxLayout(quick_);
    tools->setContentsMargins(0, 0, 0, 0);
    tools->setSpacing(3);
    std::weak_ptr<VelmarTerminal::TerminalSessionController> weak = pane_.terminal;
    // Turns a controller method into a callback that locks the weak pointer at each click and does
    // nothing if the controller is gone.
    auto on = [weak](void (VelmarTerminal::TerminalSessionController::*f)()) {
        return [weak, f] {
            if (auto t = weak.lock()) ((*t).*f)();
        };
    };
    auto tool = [&](const char* symbolName, const std::string& titleText, HotkeyAction action, std::function<void()> f,
                    const char* id) {
        auto* b = new TerminalActionButton(symbolName, titleText, hotkeys_, action, true, std::move(f), quick_);
        b->setObjectName(QString::fromUtf8(id));
        tools->addWidget(b);
    };
    tool("magnifyingglass", setup_.text("terminal.search.title"), HotkeyAction::terminalSearch,
         on(&VelmarTerminal::TerminalSessionController::showSearch), "search");
    tool("paperclip", setup_.text("terminal.input.choose_files"), HotkeyAction::terminalAttach,
         on(&VelmarTerminal::TerminalSessionController::chooseFiles), "attach");
    tool("photo.on.rectangle", setup_.text("terminal.input.paste_image"), HotkeyAction::terminalPasteImage,
         on(&VelmarTerminal::TerminalSessionController::pasteImage), "paste-image");
    auto* menuButton = new QToolButton(quick_);
    menuButton->setObjectName(QStringLiteral("actions"));
    menuButton->setAutoRaise(true);
    menuButton->setFixedSize(26, 26);
    menuButton->setIcon(symbolIcon(QStringLiteral("slider.horizontal.3"), 13, Palette::primaryText()));
    menuButton->setToolTip(plainTip(setup_.text("terminal.actions")));
    menuButton->setAccessibleName(qs(setup_.text("terminal.actions")));
    // The menu is filled afresh at each click, so it reflects the state of that moment. The point
    // (0, height) puts it at the button's lower left corner.
    QObject::connect(menuButton, &QToolButton::clicked, menuButton, [this, menuButton] {
        QMenu menu(menuButton);
        fillActions(menu);
        OpenMenuScope open;
        menu.exec(menuButton->mapToGlobal(QPoint(0, menuButton->height())));
    });
    tools->addWidget(menuButton);
    tool("arrow.up.left.and.arrow.down.right", setup_.text("terminal.open_solo", name), HotkeyAction::focus,
         actions_.openSolo, "open-solo");
    // The first call places both halves in the grid; until then they are children of the header
    // but in no layout.
    arrangeHeader();
    return header;
}

void AgentTerminalPaneView::arrangeHeader() {
    if (!headerGrid_) return;
    // The wide row when it fits, else the actions under the identity.
    const int needed = identity_->sizeHint().width() + 10 + quick_->sizeHint().width() + 16;
    // The needed width is both size hints plus 10 for the column gap and 16 for the two side
    // margins of 8. With hints of 250 and 180 that is 456, so a pane 455 wide gets the stacked
    // form.
    const bool wide = width() <= 0 || width() >= needed;
    // wide_ starts out true, so the flag alone would skip the first wide arrangement; indexOf() is
    // negative until quick_ is in the grid.
    if (wide == wide_ && headerGrid_->indexOf(quick_) >= 0) return;
    wide_ = wide;
    // Both leave the grid before they are added again, or the old cells would still hold them.
    // Removing them from the layout keeps their parent.
    headerGrid_->removeWidget(identity_);
    headerGrid_->removeWidget(quick_);
    if (wide) {
        headerGrid_->addWidget(identity_, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);
        headerGrid_->addWidget(quick_, 0, 1, Qt::AlignRight | Qt::AlignVCenter);
        identity_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    } else {
        headerGrid_->addWidget(identity_, 0, 0, 1, 2, Qt::AlignLeft);
        headerGrid_->addWidget(quick_, 1, 0, 1, 2, Qt::AlignRight);
        identity_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    }
}

// Serves both the header's context menu and the actions button, so the two offer the same entries.
// A plain terminal is given an empty restart function.
void AgentTerminalPaneView::fillActions(QMenu& menu) const {
    TerminalPaneActions actions{pane_.terminal, &setup_, hotkeys_, actions_.endSession,
                                pane_.session.isTerminal() ? std::function<void()>() : actions_.restart,
                                actions_.moveEarlier, actions_.moveLater};
    actions.fill(menu);
}

// Sets each state-dependent part from the controller's present state rather than from what
// changed, so it can be called at any time and repeated. With no terminal, the spinner, find bar,
// strip and card are all absent or hidden.
void AgentTerminalPaneView::refresh() {
    const auto* t = pane_.terminal.get();
    const bool attached = t && t->attached(), connecting = t && t->connecting();
    if (spinner_) spinner_->setVisible(t && (t->inputBusy() || connecting));
    const bool presented = t && t->searchPresented();
    // The find bar exists only while search is presented. It goes in at index 1 below a header, or
    // 0 without one, and the pointer is cleared on removal so that the next search makes a new
    // bar.
    if (presented && !search_) {
        auto host = paneHost(*pane_.terminal);
        search_ = new TerminalSearchBar(pane_.terminal, host, setup_, this);
        static_cast<QVBoxLayout*>(layout())->insertWidget(header_ ? 1 : 0, search_);
    } else if (!presented && search_) {
        discard(search_);
        search_ = nullptr;
    }
    const auto key = t ? t->inputFeedbackKey() : std::nullopt;
    feedback_->setVisible(key.has_value());
    if (key) feedbackText_->setText(qs(setup_.text(*key)));
    // The card shows only for a terminal that is neither attached nor connecting. While it
    // connects, the header's spinner stands for the wait instead.
    card_->setVisible(t && !attached && !connecting);
    cardText_->setText(qs(setup_.text(t && t->failed() ? "terminal.error" : "terminal.detached")));
    // The new text can change the card's size, so it is measured before it is centred: a card 200
    // wide in an area of 600 lands at x = 200.
    card_->adjustSize();
    card_->move((terminalArea_->width() - card_->width()) / 2, (terminalArea_->height() - card_->height()) / 2);
    card_->raise();
    // A find bar just added would lie above the overlay, so the overlay is raised again each time.
    overlay_->raise();
    overlay_->update();
}

void AgentTerminalPaneView::setStatus(AgentStatus status) {
    // A plain terminal keeps the status it was built with. Without a header there is no badge, so
    // the cast gives null and only the stored status changes.
    if (status == status_ || pane_.session.isTerminal()) return;
    status_ = status;
    if (auto* badge = dynamic_cast<AgentStatusIndicator*>(statusBadge_)) badge->setStatus(status);
}

void AgentTerminalPaneView::setHighlighted(bool highlighted) {
    if (highlighted == highlighted_) return;
    highlighted_ = highlighted;
    // The tint and the border are worked out from highlighted_ while painting, so a repaint of
    // both is enough and no layout changes.
    if (header_) header_->update();
    overlay_->update();
}

void AgentTerminalPaneView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The overlay is in no layout, so it has to follow the view's size by hand. The card is
    // centred again by refresh() for the same reason.
    overlay_->setGeometry(rect());
    arrangeHeader();
    refresh();
}

void AgentTerminalPaneView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    installNewline();
}

void AgentTerminalPaneView::installNewline() {
    if (!pane_.terminal) return;
    const HotkeyStore* hotkeys = hotkeys_;
    // The matcher captures the hotkey store and not the view, so it doesn't depend on this view
    // staying alive, but the store must outlive it. Without a store no key press matches.
    pane_.terminal->setAgentNewlineMatches([hotkeys](const VelmarTerminal::TerminalKeyPress& press) {
        if (!hotkeys) return false;
        HotkeyKeyEvent event;
        event.keyCode = press.keyCode;
        event.modifierFlags = press.modifierFlags;
        return hotkeys->matches(HotkeyAction::agentNewline, event);
    });
}

bool AgentTerminalPaneView::dropPanes(const QByteArray& payload) {
    // Several panes come one to a line: only one is taken.
    const auto lines = payload.split('\n');
    std::vector<ProjectPaneDrag> drags;
    // Blank lines are skipped, so one pane followed by a newline still counts as one. A single
    // line that can't be decoded refuses the whole payload, even if the others are good.
    for (const auto& line : lines)
        if (!line.trimmed().isEmpty()) {
            auto drag = ProjectPaneDrag::decoded(std::string_view(line.constData(), static_cast<std::size_t>(line.size())));
            if (!drag) return false;
            drags.push_back(*drag);
        }
    // With one pane and a handler in place, the handler's own answer decides whether the drop is
    // accepted.
    if (drags.size() != 1 || !pane_.terminal || !pane_.terminal->onProjectPaneDrop()) return false;
    return pane_.terminal->onProjectPaneDrop()(drags.front());
}

bool AgentTerminalPaneView::dropText(const QStringList& strings) {
    if (strings.isEmpty() || !actions_.dropResource) return false;
    return actions_.dropResource(strings.front().toStdString());
}

void AgentTerminalPaneView::dragEnterEvent(QDragEnterEvent* event) {
    // Other formats are ignored before the flag is set, so dragging a file or text over the pane
    // shows no swap marking.
    if (!event->mimeData()->hasFormat(kPaneType)) return event->ignore();
    swapTargeted_ = true;
    overlay_->update();
    event->acceptProposedAction();
}

void AgentTerminalPaneView::dragLeaveEvent(QDragLeaveEvent*) {
    swapTargeted_ = false;
    overlay_->update();
}

void AgentTerminalPaneView::dropEvent(QDropEvent* event) {
    // Qt sends no leave event after a drop, so the marking is cleared here, before the payload is
    // read; a refused drop loses it as well.
    swapTargeted_ = false;
    overlay_->update();
    if (event->mimeData()->hasFormat(kPaneType) && dropPanes(event->mimeData()->data(kPaneType)))
        event->acceptProposedAction();
    else
        event->ignore();
}

}  // namespace Velmarix
