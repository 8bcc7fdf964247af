/*
 * Shows pending control requests as cards and takes the user's answers. Requests come from the
 * model: a change of its pending list makes the card list renew its keys, and cards are made from
 * the entries kept there. An answer goes the other way, from a button through the card's answer()
 * to the model's respond(). A card's countdown runs on the shared executor only while the card is
 * visible and the list reports it in view. The queue wraps the list in a fixed frame with a scroll
 * area, and the popover hangs that queue below an anchor widget.
 */
#include "Velmarix/MCPSettings/views/MCPApprovalViews.h"

#include <QApplication>

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "VelmarOnboarding/OnboardingModel.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Kit/views/PlainTip.h"
#include "Velmarix/Kit/views/SymbolIcons.h"
#include "Velmarix/MCPSettings/MCPSettingsModel.h"
#include "Velmarix/Workspace/WorkspaceModel.h"

namespace Velmarix {

using VelmarCore::Date;

namespace {

QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(alpha);
    return color;
}

QLabel* wrapped(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = plainLabel(text, font, color, parent);
    label->setWordWrap(true);
    return label;
}

// A symbol beside a label, as one row.
QWidget* symbolLabel(const QString& symbolName, const QString& text, const QFont& font, const QColor& color,
                     QWidget* parent, QLabel** label = nullptr) {
    // The symbol is drawn two pixels larger than the text. pixelSize() is -1 for a font sized in
    // points, so the font passed in has to be sized in pixels.
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(new SymbolView(symbolName, font.pixelSize() + 2, color, row));
    auto* title = plainLabel(text, font, color, row);
    layout->addWidget(title, 1);
    if (label) *label = title;
    return row;
}

// Both styles spell out a disabled look, because a button drawn from a style sheet no longer gets
// the native greying.
QString buttonStyle(bool prominent) {
    if (prominent)
        return QStringLiteral(
            "QPushButton { background: #3DD6C9; color: black; border: none; border-radius: 6px; padding: 5px 12px; }"
            "QPushButton:disabled { background: rgba(61,214,201,70); color: rgba(0,0,0,120); }");
    return QStringLiteral(
        "QPushButton { background: rgba(255,255,255,20); color: rgba(255,255,255,230);"
        " border: 1px solid rgba(255,255,255,40); border-radius: 6px; padding: 5px 12px; }"
        "QPushButton:disabled { color: rgba(255,255,255,90); }");
}

// The summary's scroll area: as high as the wrapped text, at most 200.
class SummaryScroll : public QScrollArea {
public:
    using QScrollArea::QScrollArea;
    QSize sizeHint() const override { return QSize(QScrollArea::sizeHint().width(), fittedHeight()); }
    // A width of 0 keeps a long summary from widening the card. The height may shrink to 40, or to
    // the text's own height if that is less.
    QSize minimumSizeHint() const override { return QSize(0, std::min(fittedHeight(), 40)); }

protected:
    // A new width wraps the text differently and so changes the height wanted. The layout is told
    // only when that height really changed; telling it on every resize could set off one layout
    // pass after another.
    void resizeEvent(QResizeEvent* event) override {
        QScrollArea::resizeEvent(event);
        const int height = fittedHeight();
        if (height != lastHeight_) {
            lastHeight_ = height;
            updateGeometry();
        }
    }

private:
    // Asks the content for its height at the viewport's present width, adds 2 and stops at 200: a
    // text of 50 gives 52, one of 500 gives 200. Without content the height is 0.
    int fittedHeight() const {
        auto* content = widget();
        if (!content) return 0;
        const int width = std::max(1, viewport()->width());
        const int wanted = content->hasHeightForWidth() ? content->heightForWidth(width) : content->sizeHint().height();
        return std::min(200, std::max(0, wanted) + 2);
    }
    // No fitted height is negative, so the first resize always reports a change.
    int lastHeight_ = -1;
};

}  // namespace

// ---- the button layout ----------------------------------------------------------------------------

namespace {
constexpr int rowSpacing = 10;
constexpr int columnSpacing = 8;
}  // namespace

ApprovalButtonsLayout::ApprovalButtonsLayout(QWidget* parent) : QLayout(parent) { setContentsMargins(0, 0, 0, 0); }

// A Qt layout owns its items, so they are deleted here. The buttons themselves belong to their
// parent widget.
ApprovalButtonsLayout::~ApprovalButtonsLayout() {
    for (auto* item : items_) delete item;
}

void ApprovalButtonsLayout::addItem(QLayoutItem* item) { items_.push_back(item); }

// Qt walks a layout by counting up until it gets null, so an index past the end has to be answered
// with null.
QLayoutItem* ApprovalButtonsLayout::itemAt(int index) const {
    return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
}

// The caller owns the item from here on, and the destructor no longer sees it.
QLayoutItem* ApprovalButtonsLayout::takeAt(int index) {
    if (index < 0 || index >= count()) return nullptr;
    auto* item = items_[static_cast<std::size_t>(index)];
    items_.erase(items_.begin() + index);
    return item;
}

// Buttons of 80, 100 and 120 need 300 plus two gaps of 10, so 320. The max() keeps an empty layout
// from counting a gap of -10.
int ApprovalButtonsLayout::rowWidth() const {
    int width = 0;
    for (auto* item : items_) width += item->sizeHint().width();
    return width + rowSpacing * std::max(0, count() - 1);
}

// Always describes the row, so a parent with room to spare offers enough width for it.
QSize ApprovalButtonsLayout::sizeHint() const {
    int height = 0;
    for (auto* item : items_) height = std::max(height, item->sizeHint().height());
    return QSize(rowWidth(), height);
}

// As narrow as the widest button, with the height the buttons take at that width. With 80, 100 and
// 120, each 30 high, that is 120 wide; the row of 320 does not fit, so the height is that of the
// column, 90 plus two gaps of 8, or 106.
QSize ApprovalButtonsLayout::minimumSize() const {
    int width = 0;
    for (auto* item : items_) width = std::max(width, item->sizeHint().width());
    return QSize(width, heightForWidth(width));
}

// Makes the same choice from the same numbers as setGeometry(). The two must stay in step, or the
// height reserved would not match the arrangement used.
int ApprovalButtonsLayout::heightForWidth(int width) const {
    if (approvalButtonLayout(rowWidth(), width) == ApprovalButtonLayout::row) return sizeHint().height();
    int height = 0;
    for (auto* item : items_) height += item->sizeHint().height();
    return height + columnSpacing * std::max(0, count() - 1);
}

void ApprovalButtonsLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    current_ = approvalButtonLayout(rowWidth(), rect.width());
    if (current_ == ApprovalButtonLayout::row) {
        // right() of a QRect is its last pixel inside, hence the + 1. In a width of 400 from 0, a
        // row of 320 starts at 80; the buttons of 80, 100 and 120 then stand at 80, 170 and 280
        // and end flush at 400.
        int x = rect.right() + 1 - rowWidth();
        const int rowHeight = sizeHint().height();
        for (auto* item : items_) {
            const QSize size = item->sizeHint();
            item->setGeometry(QRect(QPoint(x, rect.top() + (rowHeight - size.height()) / 2), size));
            x += size.width() + rowSpacing;
        }
        return;
    }
    int y = rect.top();
    for (auto* item : items_) {
        // In the column a button keeps its own width, cut to the space there is, and lines up on
        // the right like the row.
        const QSize size(std::min(item->sizeHint().width(), rect.width()), item->sizeHint().height());
        item->setGeometry(QRect(QPoint(rect.right() + 1 - size.width(), y), size));
        y += size.height() + columnSpacing;
    }
}

// ---- one card -------------------------------------------------------------------------------------

MCPOperationApprovalView::MCPOperationApprovalView(MCPApprovalPresentation request,
                                                   VelmarOnboarding::OnboardingModel& setup,
                                                   std::function<void(MCPApprovalDecision)> decision,
                                                   VelmarPlatform::Executor& executor, MCPClock clock, QWidget* parent)
    : QFrame(parent),
      request_(std::move(request)),
      setup_(setup),
      decision_(std::move(decision)),
      executor_(executor),
      clock_(std::move(clock)) {
    setObjectName(QStringLiteral("approval-card"));
    // Maximum keeps the card from growing taller than its content when the list has height to
    // spare.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    const MCPTextLookup text = [this](const std::string& key) { return setup_.text(key); };
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    // Who asks, and how long the request stays valid.
    auto* header = new QHBoxLayout;
    header->setSpacing(0);
    auto* who = new QVBoxLayout;
    who->setSpacing(4);
    QLabel* caller = nullptr;
    who->addWidget(symbolLabel(QStringLiteral("person.crop.square"), qs(request_.callerName),
                               systemFont(13, QFont::DemiBold), Palette::primaryText(), this, &caller));
    caller->setObjectName(QStringLiteral("approval-caller"));
    caller->setToolTip(plainTip(qs(request_.callerName)));
    auto* project = plainLabel(qs(request_.callerProjectName), systemFont(11), Palette::secondaryText(), this);
    project->setObjectName(QStringLiteral("approval-caller-project"));
    who->addWidget(project);
    header->addLayout(who, 1);
    header->addSpacing(16);
    time_ = plainLabel(QString(), systemFont(11), Palette::secondaryText(), this);
    time_->setObjectName(QStringLiteral("approval-time"));
    header->addWidget(time_, 0, Qt::AlignTop);
    column->addLayout(header);

    const std::string toolTitle = setup_.text("mcp.tool." + std::string(VelmarControl::rawValue(request_.action)));
    auto* tool = wrapped(qs(toolTitle), systemFont(14, QFont::DemiBold), Palette::primaryText(), this);
    tool->setObjectName(QStringLiteral("approval-tool"));
    column->addWidget(tool);

    // Some requests have no target line, such as starting an agent without a named target. The
    // label is then not made at all, so no gap is left for it.
    if (auto argument = approvalTargetArgument(request_, text)) {
        target_ = wrapped(qs(setup_.text("mcp.approval.target", *argument)), systemFont(12), Palette::primaryText(), this);
        target_->setObjectName(QStringLiteral("approval-target"));
        column->addWidget(target_);
    }
    if (request_.targetProjectName) {
        auto* targetProject = wrapped(qs(setup_.text("mcp.approval.target_project", *request_.targetProjectName)),
                                      systemFont(11), Palette::secondaryText(), this);
        targetProject->setObjectName(QStringLiteral("approval-target-project"));
        column->addWidget(targetProject);
    }
    if (!request_.summary.empty()) {
        column->addWidget(plainLabel(qs(setup_.text("mcp.approval.content")), systemFont(11, QFont::DemiBold),
                                     Palette::secondaryText(), this));
        summaryScroll_ = new SummaryScroll(this);
        summaryScroll_->setObjectName(QStringLiteral("approval-summary-scroll"));
        summaryScroll_->setFrameShape(QFrame::NoFrame);
        // The content follows the viewport's width, which is what makes the summary wrap. Together
        // with the missing horizontal bar, the text can only grow downwards.
        summaryScroll_->setWidgetResizable(true);
        summaryScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        summaryScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        summaryScroll_->setMaximumHeight(200);
        summaryScroll_->setAutoFillBackground(false);
        summaryScroll_->viewport()->setAutoFillBackground(false);
        // In a laid-out holder: the scroll area follows a layout's height for its width.
        auto* holder = new QWidget;
        holder->setAutoFillBackground(false);
        auto* holderColumn = new QVBoxLayout(holder);
        holderColumn->setContentsMargins(0, 0, 0, 0);
        summary_ = wrapped(qs(request_.summary), systemFont(12), Palette::primaryText(), holder);
        summary_->setObjectName(QStringLiteral("approval-summary"));
        summary_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        summary_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        // Ignored lets the label be narrower than its longest word, so a long path in the summary
        // cannot force the card wider. The policy replaces the label's own, so height for width
        // has to be switched on again.
        QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        summary_->setSizePolicy(policy);
        holderColumn->addWidget(summary_);
        // The holder was made without a parent; the scroll area takes ownership of it here.
        summaryScroll_->setWidget(holder);
        column->addWidget(summaryScroll_);
    }

    auto* hints = new QVBoxLayout;
    hints->setSpacing(6);
    hints->addWidget(wrapped(qs(setup_.text("mcp.approval.once_hint")), systemFont(11), Palette::secondaryText(), this));
    const auto arguments = alwaysHintArguments(request_, toolTitle, text);
    alwaysHint_ = wrapped(qs(setup_.text("mcp.approval.always_hint", arguments[0], arguments[1], arguments[2], arguments[3])),
                          systemFont(11), Palette::secondaryText(), this);
    alwaysHint_->setObjectName(QStringLiteral("approval-always-hint"));
    hints->addWidget(alwaysHint_);
    column->addLayout(hints);

    auto* buttonRow = new QWidget(this);
    buttonRow->setObjectName(QStringLiteral("approval-buttons"));
    buttonsLayout_ = new ApprovalButtonsLayout(buttonRow);
    // This array, the names below and buttons_ share one index. Moving an answer means moving its
    // name too, and the prominent style follows index 1, allowing once.
    const std::pair<const char*, MCPApprovalDecision> answers[] = {
        {"mcp.approval.reject", MCPApprovalDecision::reject},
        {"mcp.approval.allow_once", MCPApprovalDecision::allowOnce},
        {"mcp.approval.allow_always", MCPApprovalDecision::allowAlways},
    };
    const char* names[] = {"approval-reject", "approval-allow-once", "approval-allow-always"};
    for (int i = 0; i < 3; ++i) {
        auto* button = new QPushButton(qs(setup_.text(answers[i].first)), buttonRow);
        button->setObjectName(QString::fromLatin1(names[i]));
        button->setStyleSheet(buttonStyle(i == 1));
        // Keeps the Enter key from pressing an answer by default when the card sits in a dialog.
        button->setAutoDefault(false);
        button->setCursor(Qt::PointingHandCursor);
        // A copy for this button alone: the lambda outlives the loop and the local array.
        const auto chosen = answers[i].second;
        QObject::connect(button, &QPushButton::clicked, this, [this, chosen] { answer(chosen); });
        buttonsLayout_->addWidget(button);
        buttons_[i] = button;
    }
    column->addWidget(buttonRow);

    // The timeline starts when the card is shown.
    tick();
}

void MCPOperationApprovalView::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    updateTimeline();
}

void MCPOperationApprovalView::hideEvent(QHideEvent* event) {
    QFrame::hideEvent(event);
    updateTimeline();
}

// The list calls this for its cards whenever its view changes. Repeated calls with the same value
// end here.
void MCPOperationApprovalView::setInView(bool inView) {
    if (inView == inView_) return;
    inView_ = inView;
    updateTimeline();
}

// The timers run exactly while running_ is true, and it changes only here. Showing, hiding and
// scrolling may report in any order or twice; only a real change starts or cancels them.
void MCPOperationApprovalView::updateTimeline() {
    const bool run = inView_ && isVisible();
    if (run == running_) return;
    running_ = run;
    if (run) {
        // What the card missed while out of view is shown at once.
        tick();
        scheduleExpiry();
        scheduleTick();
        return;
    }
    if (tickTask_) executor_.cancel(tickTask_);
    if (expiryTask_) executor_.cancel(expiryTask_);
    // Zero means that no task is waiting, which the destructor also relies on.
    tickTask_ = expiryTask_ = 0;
}

void MCPOperationApprovalView::scheduleExpiry() {
    // Ends the chain: once the tick before it has found the request stale, no further shot is
    // posted.
    if (!fresh_) return;
    // Stale at the expiry itself, not at the next tick after it. To the
    // millisecond: a shot that comes a little early is fired again.
    const double untilExpiry = request_.expiresAt.secondsSince(clock_());
    // With 2.3456 seconds left the delay is 2.346. The lower bound of a millisecond covers a
    // moment that has just passed and keeps an early shot from being posted again with no delay.
    const double delay = std::max(0.001, std::round(untilExpiry * 1000.0) / 1000.0);
    std::weak_ptr<int> alive = alive_;
    expiryTask_ = executor_.postAfter(delay, [this, alive] {
        // The weak pointer fails once the card is gone, so the task returns before it touches any
        // member through this.
        if (alive.expired()) return;
        expiryTask_ = 0;
        tick();
        scheduleExpiry();
    });
}

MCPOperationApprovalView::~MCPOperationApprovalView() {
    if (tickTask_) executor_.cancel(tickTask_);
    if (expiryTask_) executor_.cancel(expiryTask_);
}

// Posts one shot at a time, and each shot posts the next. The chain lasts until updateTimeline()
// or the destructor cancels the task that is waiting.
void MCPOperationApprovalView::scheduleTick() {
    std::weak_ptr<int> alive = alive_;
    tickTask_ = executor_.postAfter(1.0, [this, alive] {
        if (alive.expired()) return;
        tickTask_ = 0;
        tick();
        scheduleTick();
    });
}

void MCPOperationApprovalView::tick() {
    const Date now = clock_();
    // Once stale, never fresh again.
    fresh_ = fresh_ && approvalIsFresh(request_.expiresAt, now);
    if (fresh_) {
        time_->setText(qs(setup_.text("mcp.approval.expires_in",
                                      std::to_string(approvalRemainingSeconds(request_.expiresAt, now)))));
        setLabelColor(time_, Palette::secondaryText());
    } else {
        time_->setText(qs(setup_.text("mcp.approval.expired")));
        setLabelColor(time_, Palette::systemOrange());
    }
    // Has to come before the buttons are disabled, because holdFocus() looks for a focused button
    // that is still enabled.
    if (!fresh_ || answered_) holdFocus();
    for (auto* button : buttons_) button->setEnabled(fresh_ && !answered_);
}

void MCPOperationApprovalView::holdFocus() {
    // A focused button that is disabled hands the focus to the next control,
    // and the list scrolls to it: the card keeps the focus instead.
    const QWidget* focus = QApplication::focusWidget();
    for (auto* button : buttons_)
        if (button == focus && button->isEnabled()) {
            setFocus(Qt::OtherFocusReason);
            return;
        }
}

void MCPOperationApprovalView::answer(MCPApprovalDecision decision) {
    // Disabled before the answer goes out: a second press cannot reach it.
    if (answered_ || !fresh_) return;
    // Set before the answer goes out, so that a tick running during the callback leaves the
    // buttons disabled.
    answered_ = true;
    holdFocus();
    for (auto* button : buttons_) button->setEnabled(false);
    // Comes last, because the answer changes the model's pending list, and with it the list this
    // card belongs to.
    if (decision_) decision_(decision);
}

void MCPOperationApprovalView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The inset of half a pixel centres the line of one pixel on the pixel grid and keeps it
    // inside the widget.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    painter.fillPath(path, Palette::card());
    painter.setPen(QPen(withAlpha(Palette::accent(), 0.25), 1));
    painter.drawPath(path);
}

// ---- the list of cards ----------------------------------------------------------------------------

namespace {

// Heights a card is expected to need before it is made, on the high side:
// a card made smaller than its place lets the next ones in at once, while
// one made taller would push made cards out of the view's reach.
constexpr int cardSpacing = 12;
// A card with a summary is expected to need 220 + 100 = 320, one without 220.
constexpr int cardHeight = 220;
constexpr int summaryHeight = 100;

}  // namespace

MCPApprovalCardList::MCPApprovalCardList(MCPSettingsModel& model, VelmarOnboarding::OnboardingModel& setup,
                                         VelmarPlatform::Executor& executor, MCPClock clock, QScrollArea* scroll)
    : LazyStack(
          scroll, [this](const std::string& key) { return makeCard(key); },
          [this](const std::string& key) { return estimate(key); }),
      model_(model), setup_(setup), executor_(executor), clock_(std::move(clock)) {
    // The lambdas handed to the base use members that are set up after it. The first keys are
    // therefore given here, when model, setup and clock are in place.
    start();
}

MCPApprovalCardList::MCPApprovalCardList(MCPSettingsModel& model, VelmarOnboarding::OnboardingModel& setup,
                                         VelmarPlatform::Executor& executor, MCPClock clock, QScrollArea* scroll,
                                         QWidget* parent)
    : LazyStack(
          parent, scroll, [this](const std::string& key) { return makeCard(key); },
          [this](const std::string& key) { return estimate(key); }),
      model_(model), setup_(setup), executor_(executor), clock_(std::move(clock)) {
    start();
}

// The base is destroyed after this class's own members. Clearing the callback keeps a late view
// change from reaching showTimelines() by then.
MCPApprovalCardList::~MCPApprovalCardList() { viewChanged = nullptr; }

// The view callback is set before the first sync(), so cards made by it can already be told
// whether they are in view. That sync() shows requests which were pending before the list existed.
void MCPApprovalCardList::start() {
    setObjectName(QStringLiteral("approval-cards"));
    setSpacing(cardSpacing);
    viewChanged = [this] { showTimelines(); };
    connection_ = model_.pendingChanged.connect([this](const auto&) { sync(); });
    sync();
}

// Holds the cards made so far, which can be fewer than the pending requests. Rows of another type
// are left out.
std::vector<MCPOperationApprovalView*> MCPApprovalCardList::cards() const {
    std::vector<MCPOperationApprovalView*> out;
    for (auto* row : madeRows())
        if (auto* card = dynamic_cast<MCPOperationApprovalView*>(row)) out.push_back(card);
    return out;
}

int MCPApprovalCardList::estimate(const std::string& key) const {
    const auto found = requests_.find(key);
    return cardHeight + (found != requests_.end() && !found->second.summary.empty() ? summaryHeight : 0);
}

// The card gets its own copy of the request, so it does not depend on requests_, which sync()
// clears. A key that has left the map in the meantime gives null.
QWidget* MCPApprovalCardList::makeCard(const std::string& key) {
    const auto found = requests_.find(key);
    if (found == requests_.end()) return nullptr;
    const auto id = found->second.id;
    // The clock is read when the button is pressed, so the model judges expiry at that moment and
    // not at the time the card was made.
    auto decision = [this, id](MCPApprovalDecision chosen) { model_.respond(id, chosen, clock_()); };
    auto* card = new MCPOperationApprovalView(found->second, setup_, decision, executor_, clock_, this);
    // Out of view until the list has placed it.
    card->setInView(false);
    return card;
}

// The map has to be complete before setKeys() is called, as both makeCard() and estimate() look
// their key up in it.
void MCPApprovalCardList::sync() {
    // The first entry of an identifier is the one shown.
    requests_.clear();
    std::vector<std::string> order;
    order.reserve(model_.pending().size());
    for (const auto& request : model_.pending()) {
        auto id = key(request.id);
        // The map takes a copy of the identifier, so moving it into order afterwards leaves the
        // map's key intact.
        if (requests_.emplace(id, request).second) order.push_back(std::move(id));
    }
    // Cards of requests that left go later, never inside their own click.
    setKeys(order);
}

void MCPApprovalCardList::showTimelines() {
    // Keys whose card is not made yet give null and are skipped. For the others setInView() starts
    // or stops the countdown.
    for (const auto& id : keys())
        if (auto* card = rowAs<MCPOperationApprovalView>(id)) card->setInView(inViewport(id));
}

// ---- the queue ------------------------------------------------------------------------------------

MCPApprovalQueueView::MCPApprovalQueueView(MCPSettingsModel& model, VelmarOnboarding::OnboardingModel& setup,
                                           VelmarPlatform::Executor& executor, MCPClock clock, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("approval-queue"));
    // width and height are constants of this class here, not the QWidget functions they hide.
    setFixedSize(width, height);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(14);
    column->addWidget(symbolLabel(QStringLiteral("checkmark.shield"), qs(setup.text("mcp.approval.pending")),
                                  systemFont(13, QFont::DemiBold), Palette::primaryText(), this));
    column->addWidget(wrapped(qs(setup.text("mcp.approval.host_checked_hint")), systemFont(11),
                              Palette::secondaryText(), this));
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("approval-queue-scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    // The list is the area's widget: the queue keeps its size, a long list scrolls.
    list_ = new MCPApprovalCardList(model, setup, executor, std::move(clock), scroll);
    column->addWidget(scroll, 1);
}

void MCPApprovalQueueView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Palette::background());
}

// ---- the popover ----------------------------------------------------------------------------------

MCPApprovalPopover::MCPApprovalPopover(MCPSettingsModel& model, VelmarOnboarding::OnboardingModel& setup,
                                       VelmarPlatform::Executor& executor, MCPClock clock, QWidget* anchor)
    : QWidget(anchor, Qt::Popup | Qt::FramelessWindowHint), anchor_(anchor) {
    setObjectName(QStringLiteral("approval-popover"));
    // Leaves the strip beside the arrow see-through; without it the popup would show as a full
    // rectangle.
    setAttribute(Qt::WA_TranslucentBackground);
    applyDarkScheme(this);
    auto* column = new QVBoxLayout(this);
    // The top margin is the arrow's room, and the fixed size below adds the same height to the
    // queue's.
    column->setContentsMargins(0, arrowHeight, 0, 0);
    column->setSpacing(0);
    queue_ = new MCPApprovalQueueView(model, setup, executor, std::move(clock), this);
    column->addWidget(queue_);
    setFixedSize(MCPApprovalQueueView::width, MCPApprovalQueueView::height + arrowHeight);
}

// Centres the popover under the anchor, then pushes it back onto the screen. For a popover 400
// wide, a screen ending at 1919 and an anchor centred at 1900, the left edge moves from 1700 to
// 1520. The arrow goes to 380 and so still points at the anchor. Without an anchor it opens at the
// origin.
void MCPApprovalPopover::showBelowAnchor() {
    QPoint origin;
    if (anchor_) {
        const QPoint bottom = anchor_->mapToGlobal(QPoint(anchor_->width() / 2, anchor_->height()));
        origin = QPoint(bottom.x() - width() / 2, bottom.y() + 2);
        QScreen* screen = anchor_->screen() ? anchor_->screen() : QGuiApplication::primaryScreen();
        if (screen) {
            const QRect available = screen->availableGeometry();
            // The inner max() keeps the upper bound from falling below the lower one on a screen
            // narrower than the popover, which std::clamp does not permit.
            origin.setX(std::clamp(origin.x(), available.left(), std::max(available.left(), available.right() + 1 - width())));
        }
        // Stays 16 pixels off both edges, so the arrow does not hang over a corner.
        arrowX_ = std::clamp(bottom.x() - origin.x(), 16, width() - 16);
    }
    move(origin);
    show();
    raise();
    activateWindow();
}

void MCPApprovalPopover::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath arrow;
    arrow.moveTo(arrowX_ - arrowHeight, arrowHeight + 0.5);
    arrow.lineTo(arrowX_, 0);
    arrow.lineTo(arrowX_ + arrowHeight, arrowHeight + 0.5);
    arrow.closeSubpath();
    painter.fillPath(arrow, Palette::background());
    painter.setPen(QPen(withAlpha(Palette::accent(), 0.25), 1));
    // Drawn after the arrow and without a brush: it is only a frame, and the queue paints the area
    // inside.
    painter.drawRect(QRectF(0.5, arrowHeight + 0.5, width() - 1, height() - arrowHeight - 1));
}

void MCPApprovalPopover::mousePressEvent(QMouseEvent* event) {
    // A press on the button that toggles the popover closes it without
    // reaching the button again, which would open it anew.
    if (!rect().contains(event->position().toPoint()) && anchor_ &&
        anchor_->rect().contains(anchor_->mapFromGlobal(event->globalPosition().toPoint())))
        setAttribute(Qt::WA_NoMouseReplay);
    // The base class closes the popup on a press outside, so the attribute has to be set before
    // this call to have an effect.
    QWidget::mousePressEvent(event);
}

void MCPApprovalPopover::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Works on a copy, so the callback may replace or clear dismissed while it runs. Nothing of
    // the popover is touched after it.
    if (auto done = dismissed) done();
}

// Gives null when the workspace has no settings model, so the caller has to check. The popover is
// a child of the anchor and is deleted with it at the latest.
MCPApprovalPopover* makeMCPApprovalQueueView(WorkspaceModel& workspace, VelmarOnboarding::OnboardingModel& setup,
                                             QWidget* anchor) {
    auto* model = workspace.mcpSettings();
    if (!model) return nullptr;
    return new MCPApprovalPopover(*model, setup, workspace.mainExecutor(), &Date::now, anchor);
}

}  // namespace Velmarix
