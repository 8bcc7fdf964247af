#include "Velmarix/Overview/views/ProjectOverflowRail.h"

#include <QContextMenuEvent>
#include <QDrag>
#include <QHBoxLayout>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarTerminal/widgets/ProjectPaneMime.h"
#include "VelmarTerminal/widgets/QtTerminalPane.h"
#include "Velmarix/Kit/views/OutsideText.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Workspace/views/QtPaneHosts.h"

namespace Velmarix {

using VelmarCore::AgentStatus;
using VelmarTerminal::ProjectPaneDrag;

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

// ---- thumbnail ---------------------------------------------------------------------------------

std::function<void(QDrag&)>& PaneThumbnailView::runner() {
    static std::function<void(QDrag&)> run = [](QDrag& drag) { drag.exec(Qt::MoveAction, Qt::MoveAction); };
    return run;
}

PaneThumbnailView::PaneThumbnailView(QWidget* parent) : QLabel(parent) {
    setCursor(Qt::OpenHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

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
    dragging_ = true;
    QDrag drag(this);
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
    layout_->setContentsMargins(6, 6, 6, 6);
    layout_->setSpacing(5);
    thumbnail_ = new PaneThumbnailView(this);
    thumbnail_->setFixedSize(116, 70);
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
    connect(&refresh_, &QTimer::timeout, this, [this] { refreshThumbnail(); });
    refresh_.setInterval(refreshMilliseconds);
    update(project_, pane_, status_);
}

bool ProjectOverflowCard::selected() const {
    return terminals_.overflowSelectionID() && *terminals_.overflowSelectionID() == pane_.id();
}

void ProjectOverflowCard::update(VelmarCore::VelmarProject project, VelmarTerminal::AgentTerminalPane pane,
                                 AgentStatus status) {
    const bool paneChanged = pane.terminal != pane_.terminal;
    project_ = std::move(project);
    pane_ = std::move(pane);
    status_ = status;
    const auto name = project_.agentName(pane_.session);
    name_->setText(fontMetrics().elidedText(q(name), Qt::ElideMiddle, 80));
    thumbnail_->setAccessibleName(q(setup_.text("terminal.overflow.card_label", name)));
    thumbnail_->setToolTip(plainTip(q(setup_.text("terminal.overflow.card_hint", name))));
    auto c = menu_->configuration();
    c.title = setup_.text("terminal.overflow.card_label", name);
    c.entries = actions();
    menu_->update(c);
    menu_->setToolTip(plainTip(q(name)));
    paneChanges_ = pane_.terminal->changed.connect([this](std::string_view field) {
        if (field == "attached" || field == "connecting") rebuildState();
    });
    rebuildState();
    if (paneChanged && isVisible()) {
        // A new pane starts its loop afresh.
        refresh_.stop();
        refreshThumbnail();
        refresh_.start();
    }
    QWidget::update();
}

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
}

void ProjectOverflowCard::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The first picture at once, then one every 3 s while the card is shown.
    refreshThumbnail();
    refresh_.start();
}

void ProjectOverflowCard::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    refresh_.stop();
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
    p.drawRoundedRect(r.adjusted(width / 2, width / 2, -width / 2, -width / 2), 8, 8);
}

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
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPalette clear = scroll_->palette();
    clear.setColor(QPalette::Base, Qt::transparent);
    clear.setColor(QPalette::Window, Qt::transparent);
    scroll_->setPalette(clear);
    scroll_->viewport()->setPalette(clear);
    scroll_->viewport()->setAutoFillBackground(false);
    auto* listWidget = new QWidget;
    listWidget->setAutoFillBackground(false);
    list_ = new QVBoxLayout(listWidget);
    list_->setContentsMargins(8, 0, 8, 10);
    list_->setSpacing(10);
    list_->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    scroll_->setWidget(listWidget);
    layout->addWidget(scroll_, 1);
    auto* keys = plainLabel(q(setup_.text("terminal.overflow.keyboard_hint")), systemFont(10), Palette::secondaryText(), this);
    keys->setWordWrap(true);
    keys->setContentsMargins(10, 0, 10, 10);
    layout->addWidget(keys);
    // The keyboard anchor: the same view every time, 1 × 1, behind the content.
    auto& anchor = railFocusView(terminals_);
    anchor_ = &anchor;
    anchor.setParent(this);
    anchor.setGeometry(72, 100, 1, 1);
    anchor.lower();
    anchor.show();
    changes_ = terminals_.changed.connect([this](std::string_view name) {
        if (name == "overflowSelectionID") {
            for (auto& [id, card] : cards_) card->QWidget::update();
            scrollToSelection();
        } else if (name == "projectSessions" || name == "clients" || name == "resourceOrders") {
            rebuild();
        }
    });
    rebuild();
}

ProjectOverflowRail::~ProjectOverflowRail() {
    // The anchor outlives every rail.
    if (anchor_ && anchor_->parentWidget() == this) {
        anchor_->hide();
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
    for (int i = 0; i < list_->count(); ++i)
        if (auto* card = dynamic_cast<ProjectOverflowCard*>(list_->itemAt(i)->widget())) out.push_back(card);
    return out;
}

void ProjectOverflowRail::rebuild() {
    const auto panes = terminals_.overflowPanes();
    count_->setText(QString::number(panes.size()));
    std::map<VelmarCore::UUID, ProjectOverflowCard*> kept;
    while (list_->count() > 0) delete list_->takeAt(0);
    for (const auto& pane : panes) {
        const auto it = statuses_.find(pane.session.tmuxName());
        const auto status = it == statuses_.end() ? AgentStatus::unknown : it->second;
        ProjectOverflowCard* card;
        if (auto found = cards_.find(pane.id()); found != cards_.end()) {
            card = found->second;
            cards_.erase(found);
            card->update(project_, pane, status);
        } else {
            card = new ProjectOverflowCard(project_, pane, terminals_, setup_, endSession_);
            card->update(project_, pane, status);
        }
        kept[pane.id()] = card;
        list_->addWidget(card);
    }
    for (auto& [id, card] : cards_) discard(card);
    cards_ = std::move(kept);
}

void ProjectOverflowRail::scrollToSelection() {
    const auto& id = terminals_.overflowSelectionID();
    if (!id) return;
    if (auto it = cards_.find(*id); it != cards_.end()) scrollIntoView(scroll_, it->second, 120);
}

void ProjectOverflowRail::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Palette::sidebar());
    p.fillRect(QRect(width() - 1, 0, 1, height()), Palette::white(0.08));
}

}  // namespace Velmarix
