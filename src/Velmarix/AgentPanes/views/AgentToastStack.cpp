/*
 * Animates each card by a number from 0 to 1 that presence() computes from its slot. A signal from
 * the centre leads to sync(), which adds slots for new toasts and turns the slots of missing ones
 * towards 0; step() then ticks until nothing moves and drops the slots that arrived at 0. Both end
 * in layoutCards(), which takes sizes, offsets and opacity from presence() and calls place(). A
 * slot thus outlives its toast until the slide out is over, and cards() needs an id in both slots_
 * and order_.
 */
#include "Velmarix/AgentPanes/views/AgentToastStack.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <cmath>

#include "VelmarOnboarding/OnboardingModel.h"
#include "Velmarix/Kit/views/PlainTip.h"
#include "Velmarix/AgentPanes/views/QuestionToastOptions.h"
#include "Velmarix/Kit/views/PageControls.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Kit/views/ProjectAvatars.h"
#include "Velmarix/Kit/views/ProjectColor.h"
#include "Velmarix/Kit/views/SharedControls.h"
#include "Velmarix/Workspace/WorkspaceModel.h"

namespace Velmarix {

using VelmarNotifications::AgentToast;

namespace {

constexpr double kTick = 1.0 / 60;
constexpr int kSlide = 24;  // how far a card travels from the bottom

// Cubic ease, quick at first and slow at the end: t = 0.5 gives 1 - 0.125 = 0.875.
double easeOut(double t) { return 1 - (1 - t) * (1 - t) * (1 - t); }

// The pill of the toasts that wait: the sidebar colour at 85 %, no blur.
class QueuePill : public QLabel {
public:
    explicit QueuePill(QWidget* parent) : QLabel(parent) {
        setTextFormat(Qt::PlainText);
        setFont(systemFont(11, QFont::Medium));
        setLabelColor(this, Palette::primaryText());
        setContentsMargins(12, 6, 12, 6);
        setObjectName(QStringLiteral("toast-queue"));
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = Palette::sidebar();
        fill.setAlphaF(0.85f);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        // QLabel opens its own painter on this widget, and Qt allows one active painter per
        // device, so this one ends first.
        p.end();
        QLabel::paintEvent(event);
    }
};

}  // namespace

// ---- card ---------------------------------------------------------------------------------------

AgentToastCard::AgentToastCard(AgentToast toast, const VelmarOnboarding::OnboardingModel& setup,
                               std::function<void(const AgentToast&)> activate, Answer answer, QWidget* parent)
    : QWidget(parent), toast_(std::move(toast)) {
    setObjectName(QStringLiteral("toast-card"));
    const int m = shadowMargin;
    // The width includes the shadow on both sides: 380 + 24 = 404, or 440 + 24 = 464 with a
    // question.
    setFixedWidth(cardWidth() + 2 * m);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(m + 14, m + 14, m + 14, m + 14);
    column->setSpacing(12);

    const auto name = toast_.project.agentName(toast_.session);
    const auto title = setup.text(toast_.messageKey());
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(14);
    auto* left = new QWidget(row);
    left->setFixedWidth(68);
    auto* leftColumn = new QVBoxLayout(left);
    leftColumn->setContentsMargins(0, 0, 0, 0);
    leftColumn->setSpacing(5);
    auto* avatarBack = new RoundedPanel(10, QColor::fromRgbF(0, 0, 0, 0.65f), QColor(), left);
    avatarBack->setFixedSize(52, 52);
    auto* avatarLayout = new QVBoxLayout(avatarBack);
    avatarLayout->setContentsMargins(5, 5, 5, 5);
    auto* avatar = makeSessionAvatar(toast_.project, toast_.session, toast_.status, avatarBack);
    avatar->setFixedSize(42, 42);
    avatarLayout->addWidget(avatar);
    leftColumn->addWidget(avatarBack, 0, Qt::AlignHCenter);
    QFont rounded = systemFont(13, QFont::Bold);
    auto* nameLabel = plainLabel(qs(name), rounded, QColor::fromRgbF(0.94f, 0.94f, 0.94f), left);
    nameLabel->setWordWrap(true);
    nameLabel->setAlignment(Qt::AlignHCenter);
    leftColumn->addWidget(nameLabel);
    h->addWidget(left, 0, Qt::AlignVCenter);
    auto* right = new QVBoxLayout;
    right->setSpacing(8);
    auto* projectLabel = plainLabel(QString(), systemFont(11, QFont::Medium), QColor::fromRgbF(0.94f, 0.94f, 0.94f, 0.8f), row);
    // Two paddings of 14, the left column of 68 and the gap of 14 come off, so 380 leaves 270 and
    // 440 leaves 330. A change to those sizes has to be made here too, as the name is elided only
    // once.
    const int rightWidth = cardWidth() - 28 - 68 - 14;
    projectLabel->setText(
        projectLabel->fontMetrics().elidedText(markedLine(toast_.project.name()), Qt::ElideRight, rightWidth));
    projectLabel->setObjectName(QStringLiteral("project"));
    right->addWidget(projectLabel);
    auto* statusLabel = plainLabel(qs(title), systemFont(14, QFont::DemiBold), QColor::fromRgbF(0.94f, 0.94f, 0.94f), row);
    statusLabel->setWordWrap(true);
    statusLabel->setObjectName(QStringLiteral("status"));
    right->addWidget(statusLabel);
    h->addLayout(right, 1);

    auto* header = new PlainButton(row, [activate, t = toast_] {
        if (activate) activate(t);
    }, this);
    header->setObjectName(QStringLiteral("toast-header"));
    header->setAccessibleName(qs(name + ", " + toast_.project.name() + ": " + title));
    header->setToolTip(plainTip(setup.text("terminal.open_solo", name)));
    header_ = header;
    column->addWidget(header);

    if (toast_.question) {
        options_ = new QuestionToastOptions(
            *toast_.question, setup,
            [answer, t = toast_](const VelmarQuestions::Answers& answers, std::function<void(bool)> done) {
                // The caller of this handler waits for done, so a missing answer handler still
                // reports false.
                if (answer) answer(t, answers, std::move(done));
                else done(false);
            },
            [activate, t = toast_] {
                if (activate) activate(t);
            },
            this);
        column->addWidget(options_);
    }
}

void AgentToastCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double m = shadowMargin;
    const QRectF card = QRectF(rect()).adjusted(m, m, -m, -m);
    // The shadow: black at 25 %, blurred over 12 points, 5 points down.
    p.setPen(Qt::NoPen);
    // Six rectangles from large to small, each stronger than the last: 12 points out the alpha is
    // 0.25 * (1/13) / 3, about 0.006, and 2 points out about 0.07. The card painted next covers
    // their middle.
    for (int i = 12; i >= 1; i -= 2) {
        p.setBrush(QColor::fromRgbF(0, 0, 0, 0.25 * (1.0 - i / 13.0) / 3.0));
        p.drawRoundedRect(card.translated(0, 5).adjusted(-i, -i, i, i), 16 + i, 16 + i);
    }
    p.setBrush(QColor::fromRgbF(0.12f, 0.12f, 0.12f));
    p.drawRoundedRect(card, 16, 16);
    p.setPen(QPen(projectColor(toast_.project.colorHex()), 1.5));
    p.setBrush(Qt::NoBrush);
    // A pen is centred on its path, so the path moves in by half of 1.5 and the radius drops from
    // 16 to 15.25; the border then stays inside the card's edge.
    p.drawRoundedRect(card.adjusted(0.75, 0.75, -0.75, -0.75), 15.25, 15.25);
}

// ---- stack --------------------------------------------------------------------------------------


AgentToastStack::AgentToastStack(VelmarNotifications::AgentToastCenter& center, VelmarOnboarding::OnboardingModel& setup,
                                 VelmarPlatform::Executor& main, std::function<void(const AgentToast&)> activate,
                                 AgentToastCard::Answer answer, QWidget* parent)
    : QWidget(parent), center_(center), setup_(setup), main_(main), activate_(std::move(activate)), answer_(std::move(answer)) {
    setObjectName(QStringLiteral("toast-stack"));
    setAttribute(Qt::WA_TranslucentBackground);
    pill_ = new QueuePill(this);
    pill_->hide();
    connections_.push_back(center_.visibleChanged.connect([this] { sync(); }));
    connections_.push_back(center_.pendingCountChanged.connect([this] { sync(); }));
    connections_.push_back(setup_.languageChanged().connect([this](VelmarOnboarding::AppLanguage) { retranslate(); }));
    // The stack positions itself by the parent's rect, so it has to hear of the parent's resizes.
    if (parent) parent->installEventFilter(this);
    sync();
    // Nothing comes in at the start: the first cards stand at once.
    for (auto& [id, slot] : slots_) slot.from = slot.to;
    // With from equal to to, presence() is 1 at once, and this second layout shows the cards at
    // full height and opacity.
    layoutCards();
}

AgentToastStack::~AgentToastStack() {
    // The posted step captures this, so a waiting tick must not outlive the stack.
    if (tick_) main_.cancel(tick_);
}

void AgentToastStack::setTrailingMargin(int margin) {
    if (margin == trailing_) return;
    trailing_ = margin;
    place();
}

std::vector<AgentToastCard*> AgentToastStack::cards() const {
    std::vector<AgentToastCard*> out;
    for (const auto& id : order_)
        if (auto it = slots_.find(id); it != slots_.end()) out.push_back(it->second.card);
    return out;
}

double AgentToastStack::presence(const VelmarCore::UUID& id) const {
    auto it = slots_.find(id);
    if (it == slots_.end()) return 0;
    const auto& s = it->second;
    // The clamp stops the value exactly at to, however late a tick comes. After 0.09 s t is 0.5: a
    // card coming in from 0 has 0.875, one leaving from 1 has 0.125.
    const double t = std::clamp((main_.now() - s.start) / slideSeconds, 0.0, 1.0);
    return s.from + (s.to - s.from) * easeOut(t);
}

void AgentToastStack::sync() {
    const auto& visible = center_.visible();
    std::vector<VelmarCore::UUID> ids;
    for (const auto& toast : visible) ids.push_back(toast.id);
    const double now = main_.now();
    bool changed = false;
    for (const auto& toast : visible) {
        auto it = slots_.find(toast.id);
        if (it == slots_.end()) {
            auto* card = new AgentToastCard(toast, setup_, activate_, answer_, this);
            // layoutCards() casts the card's effect to this type without a check, so whoever makes
            // a card gives it this one.
            card->setGraphicsEffect(new QGraphicsOpacityEffect(card));
            slots_.emplace(toast.id, Slot{card, 0, 1, now});
            card->show();
            changed = true;
        } else if (it->second.to == 0) {
            // Back before it had gone.
            it->second.from = presence(toast.id);
            // presence() had to be read before these two change: with the new to and start it
            // would return the old from, and the card would jump.
            it->second.to = 1;
            it->second.start = now;
            changed = true;
        }
    }
    // Slots whose toast is no longer visible stay in the map so that their cards can slide out;
    // step() erases them.
    for (auto& [id, slot] : slots_)
        if (slot.to == 1 && std::find(ids.begin(), ids.end(), id) == ids.end()) {
            slot.from = presence(id);
            slot.to = 0;
            slot.start = now;
            // A leaving card takes no more clicks.
            slot.card->setAttribute(Qt::WA_TransparentForMouseEvents);
            changed = true;
        }
    // The order: the visible ones, each leaving one where it stood.
    std::vector<VelmarCore::UUID> order;
    for (const auto& id : order_)
        if (slots_.contains(id) && std::find(ids.begin(), ids.end(), id) == ids.end()) order.push_back(id);
    // A known id goes back to its old index, a new one to the end. With order_ A, B, C and A, C, D
    // visible, the list grows from B to A B, A B C and A B C D, so B leaves between its old
    // neighbours. The min keeps the index inside a list that is still short.
    for (const auto& id : ids) {
        auto at = std::find(order_.begin(), order_.end(), id);
        order.insert(order.begin() + std::min<std::ptrdiff_t>(order.size(), at == order_.end() ? order.size() : at - order_.begin()), id);
    }
    // Only the first place of an id counts; a second one would make cards() return the same card
    // twice and its height count double.
    std::vector<VelmarCore::UUID> deduped;
    for (const auto& id : order)
        if (std::find(deduped.begin(), deduped.end(), id) == deduped.end()) deduped.push_back(id);
    order_ = deduped;
    const auto pending = center_.pendingCount();
    pill_->setVisible(pending > 0);
    if (pending > 0) pill_->setText(qs(setup_.text("toast.queued", std::to_string(pending))));
    layoutCards();
    // One chain of ticks serves all slots: a waiting step() picks up new slides too, while a
    // second chain would overwrite the handle the destructor cancels.
    if (changed && !tick_) tick_ = main_.postAfter(kTick, [this] { step(); });
}

void AgentToastStack::retranslate() {
    for (const auto& toast : center_.visible()) {
        auto it = slots_.find(toast.id);
        if (it == slots_.end() || it->second.to != 1) continue;
        auto* old = it->second.card;
        auto* card = new AgentToastCard(toast, setup_, activate_, answer_, this);
        card->setGraphicsEffect(new QGraphicsOpacityEffect(card));
        card->setGeometry(old->geometry());
        // Only the card is swapped. from, to and start stay, so a slide in progress goes on where
        // it was, and order_ holds ids and needs no change.
        it->second.card = card;
        discard(old);
        card->show();
    }
    const auto pending = center_.pendingCount();
    if (pending > 0) pill_->setText(qs(setup_.text("toast.queued", std::to_string(pending))));
    layoutCards();
}

void AgentToastStack::step() {
    // This tick has fired, so its handle is spent; sync() can start a new chain only when it is 0.
    tick_ = 0;
    bool moving = false;
    std::vector<VelmarCore::UUID> gone;
    for (auto& [id, slot] : slots_) {
        const bool done = main_.now() - slot.start >= slideSeconds;
        if (!done) moving = true;
        else if (slot.to == 0) gone.push_back(id);
    }
    // Erased after the loop above, since removing the current entry there would invalidate its
    // iterator.
    for (const auto& id : gone) {
        auto it = slots_.find(id);
        discard(it->second.card);
        slots_.erase(it);
        std::erase(order_, id);
    }
    // Runs on the last tick as well, when presence() is exactly 1 for a card that came in, so it
    // ends on its final place.
    layoutCards();
    if (moving) tick_ = main_.postAfter(kTick, [this] { step(); });
}

void AgentToastStack::layoutCards() {
    const int m = AgentToastCard::shadowMargin;
    int width = 0;
    std::vector<std::pair<AgentToastCard*, int>> heights;
    for (auto* card : cards()) {
        width = std::max(width, card->width());
        // heightForWidth() accounts for wrapped text; it is negative when the layout's height does
        // not depend on the width, and then the size hint serves.
        heights.emplace_back(card, card->heightForWidth(card->width()) > 0 ? card->heightForWidth(card->width())
                                                                          : card->sizeHint().height());
    }
    const QSize pill = pill_->isVisible() ? pill_->sizeHint() : QSize();
    width = std::max(width, pill.width() + 2 * m);
    // Heights as the cards stand; a card coming or going takes its share.
    int total = pill_->isVisible() ? pill.height() + 10 : 0;
    // A share is the height without shadow plus a gap of 10: a card 124 high takes 110, or 96 at a
    // presence of 0.875. The loop below rounds the same way, so its steps add up to this total.
    for (auto& [card, h] : heights) total += static_cast<int>(std::lround((h - 2 * m + 10) * presence(card->toast().id)));
    total += 2 * m;
    resize(width, std::max(total, 0));
    int y = m;
    if (pill_->isVisible()) {
        pill_->setGeometry(width - m - pill.width(), y, pill.width(), pill.height());
        y += pill.height() + 10;
    }
    for (auto& [card, h] : heights) {
        const double shown = presence(card->toast().id);
        const int offset = static_cast<int>(std::lround((1 - shown) * kSlide));
        // Right-aligned: in a stack 464 wide, a card of 404 starts at x = 60. y marks the visible
        // card's top, so the shadow margin comes off.
        card->setGeometry(width - card->width(), y - m + offset, card->width(), h);
        if (auto* effect = static_cast<QGraphicsOpacityEffect*>(card->graphicsEffect())) effect->setOpacity(shown);
        y += static_cast<int>(std::lround((h - 2 * m + 10) * shown));
    }
    setVisible(!slots_.empty() || pill_->isVisible());
    place();
}

void AgentToastStack::place() {
    if (!parentWidget()) return;
    const QRect area = parentWidget()->rect();
    const int m = AgentToastCard::shadowMargin;
    // right() is one less than the left edge plus the width, hence the + 1. Adding m makes
    // trailing_ count from the card and not its shadow: a parent 1000 wide, a stack of 404 and a
    // margin of 20 give x = 588, and the card ends at 980.
    move(area.right() + 1 - trailing_ - width() + m, area.bottom() + 1 - 20 - height() + m);
    raise();
}

bool AgentToastStack::eventFilter(QObject* watched, QEvent* event) {
    // Only the position depends on the parent, so no new layout is needed; false lets the parent
    // handle the event as usual.
    if (watched == parentWidget() && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)) place();
    return false;
}

QWidget* makeAgentToastStack(WorkspaceModel& workspace, VelmarOnboarding::OnboardingModel& setup, QWidget* parent) {
    auto* w = &workspace;
    // The handlers keep a plain pointer to the workspace, which therefore has to outlive the
    // stack.
    auto* stack = new AgentToastStack(
        workspace.overview().toasts(), setup, workspace.mainExecutor(), [w](const AgentToast& toast) { w->activate(toast); },
        [w](const AgentToast& toast, const VelmarQuestions::Answers& answers, std::function<void(bool)> done) {
            w->answer(toast, answers, std::move(done));
        },
        parent);
    auto follow = [stack, w] { stack->setTrailingMargin(w->notificationsPresented() ? 360 : 20); };
    follow();
    auto connection = std::make_shared<VelmarPlatform::Connection>(workspace.changed.connect([follow](std::string_view name) {
        if (name == "notificationsPresented") follow();
    }));
    // follow holds a bare pointer to the stack, so the connection is cut when the stack goes. This
    // handler shares ownership of it until then.
    QObject::connect(stack, &QObject::destroyed, [connection] { connection->reset(); });
    return stack;
}

}  // namespace Velmarix
