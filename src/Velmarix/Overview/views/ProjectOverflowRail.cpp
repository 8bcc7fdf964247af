/*
 * Shows the controller's overflow panes as a keyed list of cards and keeps their pictures fresh.
 * Changes signalled by the controller and calls to the rail's update both end in rebuild(), which
 * refills panes_, hands new values to the cards already made and then gives the key order to the
 * stack. The stack asks back for a card by key, so panes_ has to be filled before the keys are
 * set. When its view changes, updateLoops() tells the made cards whether they are in view, and
 * that starts or stops their capture loops. A capture also gives the thumbnail the payload its
 * drag carries.
 */
#include "Velmarix/Overview/views/ProjectOverflowRail.h"

#include <QContextMenuEvent>
#include <QDrag>
#include <QEvent>
#include <QHBoxLayout>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarQtPlatform/QtExecutor.h"
#include "VelmarTerminal/widgets/ProjectPaneMime.h"
#include "VelmarTerminal/widgets/QtTerminalPane.h"
#include "Velmarix/Kit/views/LazyStack.h"
#include "Velmarix/Kit/views/OutsideText.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Workspace/views/QtPaneHosts.h"

namespace Velmarix {

using VelmarCore::AgentStatus;
using VelmarTerminal::ProjectPaneDrag;

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }

constexpr int cardMargin = 6;
constexpr QSize cardThumbnailSize(116, 70);
// A card is as wide as its thumbnail; its height before any is made (the
// thumbnail, the label row and the state line with their spacing).
constexpr int cardWidth = cardThumbnailSize.width() + 2 * cardMargin;
// Margins, thumbnail and the two gaps of 5 take 12 + 70 + 10 = 92 of these pixels, which leaves 42
// for the label row and the state line together.
constexpr int estimatedCardHeight = 134;
constexpr int listMargin = 8;

// Asked anew at each use, so an executor put in later counts from the next loop start; a null
// choice falls back to the main one.
VelmarPlatform::Executor& clock() {
    auto* chosen = ProjectOverflowCard::executor();
    return chosen ? *chosen : VelmarQtPlatform::QtExecutor::main();
}
}  // namespace

// ---- thumbnail ---------------------------------------------------------------------------------

std::function<void(QDrag&)>& PaneThumbnailView::runner() {
    // Returned by reference, so assigning to the result replaces how later drags run. The default
    // offers a move and no other action.
    static std::function<void(QDrag&)> run = [](QDrag& drag) { drag.exec(Qt::MoveAction, Qt::MoveAction); };
    return run;
}

PaneThumbnailView::PaneThumbnailView(QWidget* parent) : QLabel(parent) {
    setCursor(Qt::OpenHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// The payload is stored even without an image, so a pane that shows the placeholder can be dragged
// too. Before the first call there is no payload and a press does nothing.
void PaneThumbnailView::setThumbnail(const std::optional<QImage>& image, ProjectPaneDrag drag) {
    image_ = image;
    placeholder_ = !image;
    drag_ = std::move(drag);
    QWidget::update();
}

void PaneThumbnailView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 5, 5);
    p.setClipPath(clip);
    p.fillRect(rect(), QColor::fromRgbF(0.055f, 0.063f, 0.08f));
    if (image_) {
        // The picture is fitted whole and centred, with the dark fill showing beside it: 800 × 400
        // in 116 × 70 becomes 116 × 58, placed 6 pixels down.
        const QSize fitted = image_->size().scaled(size(), Qt::KeepAspectRatio);
        const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
        p.drawImage(target, *image_);
    } else {
        p.setPen(Palette::secondaryText());
        p.setFont(systemFont(18));
        p.drawText(rect(), Qt::AlignCenter, symbol("terminal"));
    }
}

void PaneThumbnailView::mousePressEvent(QMouseEvent* event) {
    event->accept();  // never handed on: a click only starts a drag
    if (dragging_ || !drag_) return;
    auto* data = VelmarTerminal::makePaneMimeData(*drag_);
    if (!data) return;
    // A real drag runs its own event loop inside the call below, so another press can arrive
    // before it returns; the flag turns that one away.
    dragging_ = true;
    QDrag drag(this);
    // The drag owns the data from here on, so it is not deleted in this method.
    drag.setMimeData(data);
    if (image_) drag.setPixmap(QPixmap::fromImage(image_->scaled(size(), Qt::KeepAspectRatio)));
    runner()(drag);
    dragging_ = false;
}

// ---- card ---------------------------------------------------------------------------------------

ProjectOverflowCard::ProjectOverflowCard(VelmarCore::VelmarProject project, VelmarTerminal::AgentTerminalPane pane,
                                         VelmarTerminal::TerminalWorkspaceController& terminals,
                                         VelmarOnboarding::OnboardingModel& setup, EndSession endSession,
                                         QWidget* parent)
    : QWidget(parent),
      project_(std::move(project)),
      pane_(std::move(pane)),
      terminals_(terminals),
      setup_(setup),
      endSession_(std::move(endSession)) {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(cardMargin, cardMargin, cardMargin, cardMargin);
    layout_->setSpacing(5);
    thumbnail_ = new PaneThumbnailView(this);
    thumbnail_->setFixedSize(cardThumbnailSize);
    layout_->addWidget(thumbnail_);
    auto* label = new QWidget(this);
    auto* labelRow = new QHBoxLayout(label);
    labelRow->setContentsMargins(0, 0, 0, 0);
    labelRow->setSpacing(4);
    labelRow->addWidget(plainLabel(symbol("line.3.horizontal"), systemFont(8), Palette::tertiaryText(), label));
    name_ = plainLabel({}, systemFont(11, QFont::DemiBold), Palette::primaryText(), label);
    labelRow->addWidget(name_, 1);
    OverviewMenuButton::Configuration c;
    c.symbol = "chevron.down";
    menu_ = new OverviewMenuButton(c, label);
    labelRow->addWidget(menu_);
    layout_->addWidget(label);
    // Fills in the texts, the menu and the state line. The pane is the same one, so this starts no
    // capture loop; that waits for setInView().
    update(project_, pane_, status_);
}

// The posted step holds a bare pointer to this card, so it has to be cancelled before the card
// goes.
ProjectOverflowCard::~ProjectOverflowCard() { stopRefreshing(); }

VelmarPlatform::Executor*& ProjectOverflowCard::executor() {
    static VelmarPlatform::Executor* chosen = nullptr;
    return chosen;
}

bool ProjectOverflowCard::selected() const {
    return terminals_.overflowSelectionID() && *terminals_.overflowSelectionID() == pane_.id();
}

void ProjectOverflowCard::update(VelmarCore::VelmarProject project, VelmarTerminal::AgentTerminalPane pane,
                                 AgentStatus status) {
    // Compared before pane_ is overwritten below. The terminal objects are compared, not the pane
    // identifiers, so the same pane with a new terminal counts as changed.
    const bool paneChanged = pane.terminal != pane_.terminal;
    project_ = std::move(project);
    pane_ = std::move(pane);
    status_ = status;
    const auto name = project_.agentName(pane_.session);
    // Cut in the middle to 80 pixels; the menu's tooltip below carries the full name.
    name_->setText(fontMetrics().elidedText(q(name), Qt::ElideMiddle, 80));
    thumbnail_->setAccessibleName(q(setup_.text("terminal.overflow.card_label", name)));
    thumbnail_->setToolTip(plainTip(q(setup_.text("terminal.overflow.card_hint", name))));
    auto c = menu_->configuration();
    c.title = setup_.text("terminal.overflow.card_label", name);
    c.entries = actions();
    menu_->update(c);
    menu_->setToolTip(plainTip(q(name)));
    // Only these two fields decide between the detached line and the others, so other changes of
    // the terminal leave the state line alone. The agent's status comes in through update()
    // instead.
    paneChanges_ = pane_.terminal->changed.connect([this](std::string_view field) {
        if (field == "attached" || field == "connecting") rebuildState();
    });
    rebuildState();
    if (paneChanged) {
        // A new pane starts its loop afresh, with a picture at once when in view.
        stopRefreshing();
        lastCapture_.reset();
        // With the last capture time cleared the wait is 0, so a visible card in view captures at
        // once; otherwise this leaves the loop stopped.
        setInView(inView_);
    }
    // Qualified because the card's own update() with three arguments hides the inherited repaint.
    QWidget::update();
}

// Makes the state line anew instead of changing it, since its widget type differs by case.
// Detached wins over the kind of session, and a terminal still connecting does not count as
// detached. The new widget goes to the end of the layout, which is its place below the label row.
void ProjectOverflowCard::rebuildState() {
    if (state_) discard(state_);
    const auto& terminal = *pane_.terminal;
    if (!terminal.attached() && !terminal.connecting())
        state_ = plainLabel(q(setup_.text("terminal.detached")), systemFont(10), Palette::secondaryText(), this);
    else if (pane_.session.isTerminal())
        state_ = plainLabel(symbol("terminal") + " " + q(setup_.text("terminal.running")), systemFont(10),
                            Palette::secondaryText(), this);
    else
        state_ = new AgentStatusIndicator(status_, setup_, this);
    state_->setObjectName("state");
    layout_->addWidget(state_);
}

// Gives one swap entry for each visible pane, then open solo and end. The actions copy the
// project, session and identifiers and do not capture the card, so they still work if the card is
// dropped while a menu is open. They do keep a pointer to the controller, which has to outlive
// them.
std::vector<OverviewMenuEntry> ProjectOverflowCard::actions() const {
    std::vector<OverviewMenuEntry> entries;
    const ProjectPaneDrag payload(project_.id(), pane_.id());
    auto* terminals = &terminals_;
    for (const auto& visible : terminals_.panes())
        entries.push_back(OverviewMenuEntry::makeAction(
            setup_.text("terminal.overflow.swap_with", project_.agentName(visible.session)), "", true,
            [terminals, payload, id = visible.id()] { (void)terminals->swapProjectPane(payload, id); }));
    entries.push_back(OverviewMenuEntry::separator());
    entries.push_back(OverviewMenuEntry::makeAction(
        setup_.text("terminal.open_solo", project_.agentName(pane_.session)), "", true,
        [terminals, project = project_, session = pane_.session] { terminals->open(project, session, false); }));
    entries.push_back(OverviewMenuEntry::separator());
    entries.push_back(OverviewMenuEntry::makeAction(
        setup_.text("resource.end"), "stop.circle", true,
        [end = endSession_, project = project_, session = pane_.session] {
            if (end) end(project, session);
        },
        true));
    return entries;
}

void ProjectOverflowCard::refreshThumbnail() {
    ++captures_;
    thumbnail_->setThumbnail(VelmarTerminal::thumbnail(*pane_.terminal), ProjectPaneDrag(project_.id(), pane_.id()));
    // Timed after the capture, so the time a picture takes does not shorten the pause that
    // follows.
    lastCapture_ = clock().now();
}

// May be called repeatedly while the list scrolls: a loop already running is left as it is, so
// extra calls take no extra pictures. The flag is stored even when the card is hidden, because
// update() uses it again for a new pane.
void ProjectOverflowCard::setInView(bool inView) {
    inView_ = inView;
    if (!inView || !isVisible()) {
        stopRefreshing();
        return;
    }
    if (pending_) return;  // running already
    // Kept for the whole run of the loop, since the handle in pending_ has to be cancelled on the
    // executor that gave it out, even if another is chosen meanwhile.
    loop_ = &clock();
    // With the last picture at 10.0 and the card back at 11.2, the wait is 10.0 + 3 - 11.2 = 1.8
    // s. Back at 14.0 it is -1, and the picture is taken at once.
    const double wait = lastCapture_ ? *lastCapture_ + refreshSeconds - loop_->now() : 0;
    if (wait > 0) {
        pending_ = loop_->postAfter(wait, [this] { refreshStep(); });
        return;
    }
    refreshStep();
}

// One turn of the loop: a picture, then the next one 3 s after it.
void ProjectOverflowCard::refreshStep() {
    // The step that brought us here has run, so its handle is cleared before the next one is
    // posted.
    pending_ = 0;
    refreshThumbnail();
    pending_ = loop_->postAfter(refreshSeconds, [this] { refreshStep(); });
}

// Harmless when no step is waiting, as a handle of 0 means none. The last capture time stays, so a
// quick return into view still waits out the rest of the 3 s.
void ProjectOverflowCard::stopRefreshing() {
    if (pending_ && loop_) loop_->cancel(pending_);
    pending_ = 0;
}

void ProjectOverflowCard::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Out of sight with its rail; the rail starts it again once shown.
    stopRefreshing();
}

void ProjectOverflowCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    p.setPen(Qt::NoPen);
    p.setBrush(Palette::card());
    p.drawRoundedRect(r, 8, 8);
    const bool on = selected();
    const double width = on ? 2 : 1;
    p.setPen(QPen(on ? Palette::accent() : Palette::white(0.1), width));
    p.setBrush(Qt::NoBrush);
    // Drawn inward by half the pen's width, so the whole stroke stays inside the card: 1 pixel for
    // the selected border of 2, half a pixel for the plain one.
    p.drawRoundedRect(r.adjusted(width / 2, width / 2, -width / 2, -width / 2), 8, 8);
}

// The entries are built at the click, so they list the panes visible now, while the menu button
// shows those of the last update().
void ProjectOverflowCard::contextMenuEvent(QContextMenuEvent* event) { popUpMenu(actions(), event->globalPos(), this); }

// ---- rail ------------------------------------------------------------------------------------------

ProjectOverflowRail::ProjectOverflowRail(VelmarCore::VelmarProject project,
                                         VelmarTerminal::TerminalWorkspaceController& terminals,
                                         VelmarOnboarding::OnboardingModel& setup, Statuses statuses,
                                         ProjectOverflowCard::EndSession endSession, QWidget* parent)
    : QWidget(parent),
      project_(std::move(project)),
      terminals_(terminals),
      setup_(setup),
      statuses_(std::move(statuses)),
      endSession_(std::move(endSession)) {
    // Room for a card of 128 pixels with the list margin of 8 on both sides.
    setFixedWidth(144);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(10, 12, 10, 0);
    headerRow->addWidget(plainLabel(q(setup_.text("terminal.overflow.title")), systemFont(11, QFont::DemiBold),
                                    Palette::primaryText(), header));
    headerRow->addStretch(1);
    count_ = plainLabel({}, monospacedFont(10), Palette::secondaryText(), header);
    count_->setObjectName("overflowCount");
    headerRow->addWidget(count_);
    layout->addWidget(header);
    auto* hint = plainLabel(q(setup_.text("terminal.overflow.hint")), systemFont(10), Palette::secondaryText(), this);
    hint->setWordWrap(true);
    hint->setContentsMargins(10, 0, 10, 0);
    layout->addWidget(hint);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    QPalette clear = scroll_->palette();
    // Transparent, so the sidebar colour the rail paints itself shows behind the cards.
    clear.setColor(QPalette::Base, Qt::transparent);
    clear.setColor(QPalette::Window, Qt::transparent);
    scroll_->setPalette(clear);
    scroll_->viewport()->setPalette(clear);
    scroll_->viewport()->setAutoFillBackground(false);
    stack_ = new LazyStack(
        scroll_,
        [this](const std::string& key) -> QWidget* {
            const auto it = panes_.find(key);
            if (it == panes_.end()) return nullptr;
            auto* card = new ProjectOverflowCard(project_, it->second, terminals_, setup_, endSession_);
            // The constructor leaves the status unknown, so the pane's real one is handed over
            // right after.
            card->update(project_, it->second, statusOf(it->second));
            // The first card made gives the height for those not made yet; until then the estimate
            // stands in.
            if (cardHeight_ == 0) cardHeight_ = card->sizeHint().height();
            return card;
        },
        [this](const std::string&) { return cardHeight_ > 0 ? cardHeight_ : estimatedCardHeight; });
    stack_->setSpacing(10);
    stack_->viewChanged = [this] { updateLoops(); };
    centreCards();
    scroll_->viewport()->installEventFilter(this);
    layout->addWidget(scroll_, 1);
    auto* keys = plainLabel(q(setup_.text("terminal.overflow.keyboard_hint")), systemFont(10), Palette::secondaryText(), this);
    keys->setWordWrap(true);
    keys->setContentsMargins(10, 0, 10, 10);
    layout->addWidget(keys);
    // The keyboard anchor: the same view every time, 1 × 1, behind the content.
    auto& anchor = railFocusView(terminals_);
    anchor_ = &anchor;
    // Takes the anchor over from a rail that may still hold it. Changing the parent hides a
    // widget, hence the show() below.
    anchor.setParent(this);
    anchor.setGeometry(72, 100, 1, 1);
    anchor.lower();
    anchor.show();
    // A new selection alters no pane, so it needs a repaint and a scroll but no rebuild; fields
    // not named here are ignored.
    changes_ = terminals_.changed.connect([this](std::string_view name) {
        if (name == "overflowSelectionID") {
            // Repainting is enough, because a card asks the controller whether it is selected each
            // time it paints.
            for (auto* card : stack_->madeRows()) card->update();
            scrollToSelection();
        } else if (name == "projectSessions" || name == "clients" || name == "resourceOrders") {
            rebuild();
        }
    });
    rebuild();
}

ProjectOverflowRail::~ProjectOverflowRail() {
    // The stack and the viewport outlive this rail's members while the children go.
    stack_->viewChanged = nullptr;
    scroll_->viewport()->removeEventFilter(this);
    // The anchor outlives every rail.
    if (anchor_ && anchor_->parentWidget() == this) {
        anchor_->hide();
        // Without a parent it is not deleted along with this rail's children. The check above
        // leaves it alone when another rail has already taken it over.
        anchor_->setParent(nullptr);
    }
}

void ProjectOverflowRail::update(VelmarCore::VelmarProject project, Statuses statuses) {
    project_ = std::move(project);
    statuses_ = std::move(statuses);
    rebuild();
}

std::vector<ProjectOverflowCard*> ProjectOverflowRail::cards() const {
    std::vector<ProjectOverflowCard*> out;
    for (auto* row : stack_->madeRows())
        if (auto* card = dynamic_cast<ProjectOverflowCard*>(row)) out.push_back(card);
    return out;
}

// The statuses are keyed by the session's tmux name, not by the list key; a session without an
// entry counts as unknown.
AgentStatus ProjectOverflowRail::statusOf(const VelmarTerminal::AgentTerminalPane& pane) const {
    const auto it = statuses_.find(pane.session.tmuxName());
    return it == statuses_.end() ? AgentStatus::unknown : it->second;
}

void ProjectOverflowRail::rebuild() {
    const auto panes = terminals_.overflowPanes();
    count_->setText(QString::number(panes.size()));
    panes_.clear();
    std::vector<std::string> keys;
    keys.reserve(panes.size());
    for (const auto& pane : panes) {
        // The vector keeps the controller's order, which the map, sorted by key, would lose.
        keys.push_back(pane.id().uuidString());
        panes_.emplace(keys.back(), pane);
    }
    // The cards made keep their state and take the new values; the list
    // drops the others and makes those that come into view.
    for (auto* card : cards())
        if (const auto it = panes_.find(card->pane().id().uuidString()); it != panes_.end())
            card->update(project_, it->second, statusOf(it->second));
    // Comes last: the stack may ask for new cards, and their panes are looked up in panes_.
    stack_->setKeys(keys);
}

// The viewport changes width when the scroll bar comes or goes, which does not resize the rail
// itself. The event is passed on, not consumed.
bool ProjectOverflowRail::eventFilter(QObject* watched, QEvent* event) {
    if (watched == scroll_->viewport() && event->type() == QEvent::Resize) centreCards();
    return QWidget::eventFilter(watched, event);
}

// The cards keep their width, centred: the margins give way to the scroll bar.
void ProjectOverflowRail::centreCards() {
    const int spare = std::max(scroll_->viewport()->width() - cardWidth, 0);
    // A viewport of 144 leaves 16 spare, so 8 on both sides. With a scroll bar of 10 it is 134,
    // leaving 6, so 3 and 3; an odd pixel goes to the right.
    const int left = std::min(spare / 2, listMargin), right = std::min(spare - left, listMargin);
    // The starting pair of -1 and -1 matches no real margins, so the first call does set them.
    if (left == margins_.first && right == margins_.second) return;
    margins_ = {left, right};
    stack_->setMargins(left, 0, right, 10);
}

void ProjectOverflowRail::updateLoops() {
    // Goes through the keys of the whole list; those without a made card give null and are passed
    // over.
    for (const auto& key : stack_->keys())
        if (auto* card = stack_->rowAs<ProjectOverflowCard>(key)) card->setInView(stack_->inViewport(key));
}

// Does nothing without a selection, or when the selected pane is not in this list.
void ProjectOverflowRail::scrollToSelection() {
    const auto& id = terminals_.overflowSelectionID();
    if (!id) return;
    const auto key = id->uuidString();
    if (!stack_->contains(key)) return;
    // The card is made and placed where the scroll ends; the list then
    // glides there from where it was.
    auto* bar = scroll_->verticalScrollBar();
    // For example, with the bar at 0 and the card revealed at 288, the bar is put back to 0 and
    // then glides to 288. A card already in view leaves the value as it was, and nothing moves.
    const int before = bar->value();
    stack_->reveal(key);
    const int after = bar->value();
    if (after == before) return;
    bar->setValue(before);
    scrollTo(scroll_, after, 120);
}

void ProjectOverflowRail::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Palette::sidebar());
    // A line one pixel wide along the right edge, drawn over the fill.
    p.fillRect(QRect(width() - 1, 0, 1, height()), Palette::white(0.08));
}

}  // namespace Velmarix
