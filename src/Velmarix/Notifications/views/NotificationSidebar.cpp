/*
 * Shows the unresolved agent toasts as a scrolling list of cards, kept in step with the toast
 * center, the interface language and the keyboard navigation. A change in the center runs
 * refresh(), which holds one slot per toast in the center's order and hands new data to the rows
 * already built. buildVisible() then makes the rows near the viewport, so a long list consists
 * mostly of empty places with estimated heights. Positions are added up from these fixed heights
 * instead of being asked from the layout. A language change reaches the rows in view at once and
 * the other built rows in small batches from a timer. The keyboard host is claimed while the
 * sidebar is shown and given up when it hides or is destroyed.
 */
#include "Velmarix/Notifications/views/NotificationSidebar.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "VelmarOnboarding/OnboardingModel.h"
#include "Velmarix/AgentPanes/views/QuestionToastOptions.h"
#include "Velmarix/Kit/views/NotificationActionButton.h"
#include "Velmarix/Kit/views/PageControls.h"
#include "Velmarix/Kit/views/PaintedText.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Kit/views/PlainTip.h"
#include "Velmarix/Kit/views/ProjectColor.h"
#include "Velmarix/Kit/views/SessionAvatar.h"
#include "Velmarix/Kit/views/SharedControls.h"
#include "Velmarix/Kit/views/SymbolIcons.h"

namespace Velmarix {

using VelmarCore::AgentStatus;
using VelmarCore::UUID;
using VelmarNotifications::AgentToast;

namespace {

// A symbol of the set where it has one, else its glyph.
QWidget* symbol(const QString& name, int size, const QColor& color, QWidget* parent = nullptr) {
    // A name found here is swapped before the set is asked, so "bell.badge.slash" is drawn as
    // "bell" whether or not the set has the first.
    static const std::map<QString, QString> nearest{
        {QStringLiteral("bell.badge.slash"), QStringLiteral("bell")},
        {QStringLiteral("bubble.left.and.bubble.right"), QStringLiteral("bubble.left.and.text.bubble.right")},
        {QStringLiteral("checkmark.circle"), QStringLiteral("checkmark.circle.fill")},
    };
    const auto it = nearest.find(name);
    const QString shown = it == nearest.end() ? name : it->second;
    if (hasSymbolIcon(shown)) return new SymbolView(shown, size, color, parent);
    static const std::map<QString, QString> glyphs{{QStringLiteral("arrow.uturn.backward"), QStringLiteral("↩")},
                                                   {QStringLiteral("checkmark"), QStringLiteral("✓")}};
    // Looked up by the name the caller gave, not by the substitute from `nearest`. A name without
    // an entry here gets its glyph from symbolGlyph().
    const auto glyph = glyphs.find(name);
    auto* label = plainLabel(glyph == glyphs.end() ? symbolGlyph(name) : glyph->second,
                             systemFont(size, QFont::Medium), color, parent);
    label->setAlignment(Qt::AlignCenter);
    // The label sits inside buttons; without this it would be the target of presses meant for the
    // button around it.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

QString agentName(const AgentToast& toast) { return qs(toast.project.agentName(toast.session)); }

// Every button below `root` looks its scope up again.
void refreshScopes(QWidget* root) {
    // The search goes through all depths but leaves out `root` itself, so pass the parent of a new
    // button, not the button.
    for (auto* button : root->findChildren<NotificationActionButton*>()) button->refreshScope();
}

}  // namespace

// ---- the row ----------------------------------------------------------------------------------------

NotificationSidebarRow::NotificationSidebarRow(const AgentToast& toast, const VelmarOnboarding::OnboardingModel& setup,
                                               NotificationKeyboardNavigation& keyboard, std::function<void()> open,
                                               NotificationSidebar::Answer answer, std::function<void()> acknowledge,
                                               QWidget* parent)
    : QWidget(parent),
      toast_(toast),
      setup_(setup),
      keyboard_(keyboard),
      open_action_(std::move(open)),
      answer_(std::move(answer)),
      acknowledge_action_(std::move(acknowledge)),
      language_(setup.language()) {
    setObjectName(QStringLiteral("notification-") + qs(toast.id.lowercaseString()));
    setAttribute(Qt::WA_Hover);
    // The scope carries the toast's id, while the sidebar's own scope has none, so a card's
    // buttons can be told from the one in the header.
    setNotificationButtonScope(this, {&keyboard_, toast.id});
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(12);

    // Filled first and handed to `open_` below as its content, so avatar, names and status
    // together form one button.
    auto* content = new QWidget;
    auto* line = new QHBoxLayout(content);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(12);
    line->setAlignment(Qt::AlignTop);
    auto* avatarFrame = new RoundedPanel(9, QColor::fromRgbF(0, 0, 0, 0.2f));
    avatarFrame->setFixedSize(40, 40);
    auto* avatarLayout = new QVBoxLayout(avatarFrame);
    avatarLayout->setContentsMargins(4, 4, 4, 4);
    avatarLayout->addWidget(makeSessionAvatar(toast.project, toast.session, toast.status));
    line->addWidget(avatarFrame, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(5);
    // Both names are cut to the card, so a long one never widens it past the sidebar.
    project_ = elidingLabel(QString(), systemFont(10, QFont::Medium), Palette::secondaryText(), content);
    project_->setObjectName(QStringLiteral("project"));
    agent_ = elidingLabel(QString(), systemFont(13, QFont::DemiBold), Palette::primaryText(), content);
    agent_->setObjectName(QStringLiteral("agent"));
    status_ = plainLabel(QString(), systemFont(12), Palette::secondaryText(), content);
    status_->setObjectName(QStringLiteral("status"));
    status_->setWordWrap(true);
    texts->addWidget(project_);
    texts->addWidget(agent_);
    texts->addWidget(status_);
    line->addLayout(texts, 1);
    // The label is empty here because the accessible name depends on toast and language;
    // showStatus() sets it.
    open_ = new NotificationActionButton("open", QString(), NotificationActionButton::Style::plain,
                                         [this] {
                                             if (open_action_) open_action_();
                                         },
                                         content, this);
    // A button keeps its preferred width; the card takes the sidebar's.
    open_->setSizePolicy(QSizePolicy::Preferred, open_->sizePolicy().verticalPolicy());
    column->addWidget(open_);

    // This widget stays for the row's life and rebuild() replaces only what is in its layout. In
    // the column it comes after `open_`, and moves one place down when options are inserted
    // between them.
    footerRow_ = new QWidget(this);
    auto* footer = new QHBoxLayout(footerRow_);
    footer->setContentsMargins(0, 0, 0, 0);
    column->addWidget(footerRow_);
    // The footer has to be made on this first run: `footer_`, which retranslate() uses without a
    // check, is created only there.
    rebuild(true);
}

// Both comparisons must come before `toast_` is overwritten. A request counts as new when it
// appears, goes away or changes its id. Going from request A to B drops the options and rebuild()
// makes new ones; going from A to none drops them and leaves the row without.
void NotificationSidebarRow::update(const AgentToast& toast) {
    const bool newRequest = (toast.question.has_value() != toast_.question.has_value()) ||
                            (toast.question && toast_.question && toast.question->id != toast_.question->id);
    const bool newStatus = toast.status != toast_.status;
    toast_ = toast;
    // A new request starts with fresh selections; otherwise the options and
    // the footer stay, and with them a focused button.
    if (newRequest && options_) {
        discard(options_);
        // rebuild() makes options only while this is null, so the pointer has to be cleared
        // together with the widget.
        options_ = nullptr;
    }
    rebuild(newStatus);
}

// Called by rebuild() and by retranslate(), since the text depends on the toast as well as the
// language. The open button's accessible name reads agent, project and status, as in "Ada, Shop:
// finished".
void NotificationSidebarRow::showStatus() {
    const auto& toast = toast_;
    const QString status = qs(setup_.text(toast.messageKey()));
    status_->setText(status);
    open_->setAccessibleName(markedText(agentName(toast) + QStringLiteral(", ") + qs(toast.project.name())) +
                             QStringLiteral(": ") + status);
    open_->setHelp(qs(setup_.text("terminal.open_solo", toast.project.agentName(toast.session))));
}

// Only a question has the awaiting text; every other status, not just a completed one, gets the
// review text.
QString NotificationSidebarRow::footerText() const {
    return qs(setup_.text(toast_.status == AgentStatus::question ? "notifications.awaiting" : "notifications.review"));
}

// Brings the row in line with `toast_`. Names and status are set on each call, options are made
// only where a question has none yet, and the footer is replaced only when `footerToo` is set,
// because its contents depend on the status and on nothing else in the toast.
void NotificationSidebarRow::rebuild(bool footerToo) {
    const auto& toast = toast_;
    setPlainLine(project_, qs(toast.project.name()));
    setPlainLine(agent_, agentName(toast));
    showStatus();

    auto* column = static_cast<QVBoxLayout*>(layout());
    if (toast.question && !options_) {
        const auto request = *toast.question;
        auto answer = answer_;
        // The callback holds its own copies of the handler and of the toast as it was when the
        // options were made, so it does not read the row's members when an answer comes in.
        options_ = new QuestionToastOptions(
            request, setup_,
            [answer, toast](const VelmarQuestions::Answers& choices, std::function<void(bool)> done) {
                if (answer) answer(toast, choices, std::move(done));
                else done(false);
            },
            open_action_, this);
        options_->setObjectName(QStringLiteral("options-") + qs(request.id.lowercaseString()));
        // Place 1 is right after the open button at 0, which pushes the footer row to 2.
        column->insertWidget(1, options_);
        refreshScopes(options_);
    }

    if (!footerToo) return;
    // The footer line: what is waiting, and acknowledge for a completed agent.
    auto* footer = static_cast<QHBoxLayout*>(footerRow_->layout());
    // takeAt() hands the item to the caller, so it is deleted here, and its widget is dropped
    // separately. The stretch is an item without a widget, hence the check.
    while (auto* item = footer->takeAt(0)) {
        if (auto* w = item->widget()) discard(w);
        delete item;
    }
    // The old button went with the loop above. The pointer stays null unless the toast is
    // completed, and retranslate() relies on that.
    acknowledge_ = nullptr;
    const bool asking = toast.status == AgentStatus::question;
    auto* label = new QWidget(footerRow_);
    auto* labelRow = new QHBoxLayout(label);
    labelRow->setContentsMargins(0, 0, 0, 0);
    labelRow->setSpacing(5);
    labelRow->addWidget(symbol(asking ? QStringLiteral("bubble.left.and.bubble.right") : QStringLiteral("checkmark.circle"),
                               11, Palette::secondaryText()));
    footer_ = plainLabel(footerText(), systemFont(10), Palette::secondaryText());
    labelRow->addWidget(footer_);
    footer->addWidget(label);
    footer->addStretch(1);
    if (toast.status == AgentStatus::completed) {
        const QString text = qs(setup_.text("notifications.acknowledge"));
        auto* check = symbol(QStringLiteral("checkmark"), 14, Palette::accent());
        acknowledge_ = new NotificationActionButton("acknowledge", text, NotificationActionButton::Style::plain,
                                                    [this] {
                                                        if (acknowledge_action_) acknowledge_action_();
                                                    },
                                                    check, footerRow_);
        acknowledge_->setFixedSize(24, 22);
        footer->addWidget(acknowledge_);
    }
    // The new buttons have their place under the row only now, so their scopes are looked up after
    // everything is inserted.
    refreshScopes(this);
}

// Changes the texts in place instead of rebuilding, so the widgets stay. The recorded language is
// what the sidebar compares to see whether a row is out of date; without storing it the row would
// be translated again on each pass.
void NotificationSidebarRow::retranslate() {
    language_ = setup_.language();
    // The cast gives null for a row without options, so those rows skip this step.
    if (auto* options = dynamic_cast<QuestionToastOptions*>(options_)) options->retranslate();
    showStatus();
    footer_->setText(footerText());
    if (acknowledge_) acknowledge_->setAccessibleName(qs(setup_.text("notifications.acknowledge")));
    // The buttons' tooltips follow their accessibility labels.
    refreshScopes(this);
}

void NotificationSidebarRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A one-pixel pen is centred on its path. Drawn on the bare edge, half of the outline would be
    // cut off; moved in by half a pixel, a row 300 wide has its line centred at 0.5 and 299.5 and
    // fully inside.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(r, 12, 12);
    p.fillPath(shape, Palette::card());
    QColor outline = projectColor(toast_.project.colorHex());
    outline.setAlphaF(0.65f);
    p.setPen(QPen(outline, 1));
    p.drawPath(shape);
}

// ---- the sidebar ---------------------------------------------------------------------------------------

namespace {

// The place of one row in the list, at a fixed height: the height its row
// needs at the place's width once built, an estimate before. So the list's
// own layout never asks a thousand rows for their heights at a width, and a
// row that changes only lays out itself and its place.
class RowSlot : public QWidget {
public:
    RowSlot(int height, QWidget* parent) : QWidget(parent) { setFixedHeight(height); }
    // The row must already be a child of this place, as fit() sets its geometry in the place's
    // coordinates. Its measured height replaces the estimate at once.
    void hold(QWidget* row) {
        row_ = row;
        fit();
    }

protected:
    bool event(QEvent* event) override {
        // A row whose size hint changed asks its parent, which has no layout.
        if (event->type() == QEvent::LayoutRequest) fit();
        // fit() has run by now, so the height is right even when the event goes no further.
        if (keepsWindowStateFromChildren(*this, *event)) return true;
        return QWidget::event(event);
    }
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        fit();
    }

private:
    // Gives the row the place's full width and takes the row's height in return. With no layout in
    // between, this is the only way the row's size reaches the list.
    void fit() {
        if (!row_) return;
        // Before the list has laid the place out, the row's natural height.
        const int h = width() > 0 && row_->hasHeightForWidth() ? row_->heightForWidth(width()) : row_->sizeHint().height();
        setMinimumWidth(row_->minimumSizeHint().width());
        row_->setGeometry(0, 0, width(), h);
        // Setting the height resizes the place, which leads back into fit() through resizeEvent().
        // The second pass finds the same height and stops here.
        if (minimumHeight() != h || maximumHeight() != h) setFixedHeight(h);
    }

    QWidget* row_ = nullptr;
};

}  // namespace

// The container exists from the start, the row only after build(). Both widgets belong to their Qt
// parents, so erasing a slot deletes neither; refresh() has to discard the container first.
struct NotificationSidebar::Slot {
    AgentToast toast;
    RowSlot* container = nullptr;
    NotificationSidebarRow* row = nullptr;
};

namespace {

// Stands in until the row is built and measured. Each question counts as its options plus one: one
// question with three options gives 150 + 40 * 4 = 310, two such questions would give 470 and are
// held at 420.
int estimatedHeight(const AgentToast& toast) {
    if (!toast.question) return 110;
    int options = 0;
    for (const auto& q : toast.question->questions) options += static_cast<int>(q.options.size()) + 1;
    return std::min(150 + 40 * options, 420);
}

}  // namespace

NotificationSidebar::NotificationSidebar(VelmarNotifications::AgentToastCenter& center,
                                         VelmarOnboarding::OnboardingModel& setup, Activate activate,
                                         Answer answer, NotificationKeyboardNavigation& keyboard, QWidget* parent)
    : QWidget(parent),
      center_(center),
      setup_(setup),
      activate_(std::move(activate)),
      answer_(std::move(answer)),
      keyboard_(keyboard) {
    setObjectName(QStringLiteral("notificationSidebar"));
    setFixedWidth(sidebarWidth);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    setAutoFillBackground(false);
    setNotificationButtonScope(this, {&keyboard_, std::nullopt});
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(20, 20, 20, 20);
    header->setSpacing(9);
    title_ = plainLabel(QString(), systemFont(15, QFont::DemiBold), Palette::primaryText(), this);
    header->addWidget(title_);
    count_ = plainLabel(QStringLiteral("0"), systemFont(11, QFont::Medium), Palette::secondaryText(), this);
    count_->setObjectName(QStringLiteral("count"));
    header->addWidget(count_);
    header->addStretch(1);
    back_ = new NotificationActionButton("back", QString(), NotificationActionButton::Style::plain,
                                         [this] { keyboard_.leave(true, true); },
                                         symbol(QStringLiteral("arrow.uturn.backward"), 15, Palette::secondaryText()),
                                         this);
    back_->setFixedSize(26, 24);
    header->addWidget(back_);
    column->addLayout(header);

    auto* divider = new QFrame(this);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: rgba(255,255,255,%1);").arg(0.35 * 0.12));
    // The product is an alpha of 0.042, a barely visible white.
    column->addWidget(divider);

    empty_ = new QWidget(this);
    auto* emptyColumn = new QVBoxLayout(empty_);
    emptyColumn->setContentsMargins(28, 28, 28, 28);
    emptyColumn->setSpacing(12);
    emptyColumn->addStretch(1);
    QColor bell = Palette::accent();
    bell.setAlphaF(0.65f);
    emptyColumn->addWidget(symbol(QStringLiteral("bell.badge.slash"), 27, bell), 0, Qt::AlignHCenter);
    emptyTitle_ = plainLabel(QString(), systemFont(13, QFont::Medium), Palette::primaryText(), empty_);
    emptyTitle_->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(emptyTitle_);
    emptyHint_ = plainLabel(QString(), systemFont(12), Palette::secondaryText(), empty_);
    emptyHint_->setAlignment(Qt::AlignCenter);
    emptyHint_->setWordWrap(true);
    emptyColumn->addWidget(emptyHint_);
    emptyColumn->addStretch(1);
    // The empty page and the list have the same stretch, and refresh() shows exactly one of them,
    // so whichever is shown fills the space between header and hint.
    column->addWidget(empty_, 1);

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("notificationList"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With the bar always present, the viewport keeps its width when the list outgrows it, and
    // rows need not be measured again for that.
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll_->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    rows_ = new QWidget;
    rowLayout_ = new QVBoxLayout(rows_);
    rowLayout_->setContentsMargins(16, 16, 16, 16);
    rowLayout_->setSpacing(12);
    // Keeps a short list at the top. It stays the last item because refresh() inserts the
    // containers by index before it.
    rowLayout_->addStretch(1);
    scroll_->setWidget(rows_);
    column->addWidget(scroll_, 1);
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { buildVisible(); });

    hint_ = plainLabel(QString(), systemFont(10), Palette::secondaryText(), this);
    hint_->setWordWrap(true);
    hint_->setContentsMargins(16, 12, 16, 12);
    column->addWidget(hint_);

    // One timer, whatever the number of rows waiting: the queue of posted
    // events stays short.
    retranslateTimer_ = new QTimer(this);
    retranslateTimer_->setSingleShot(true);
    // With an interval of zero the timer fires once the waiting events are handled, so input and
    // painting get a turn between batches.
    retranslateTimer_->setInterval(0);
    connect(retranslateTimer_, &QTimer::timeout, this, [this] { retranslateSome(); });

    // The labels above were created empty and get their first texts here.
    retranslate();
    unresolved_ = center_.unresolvedChanged.connect([this] { refresh(); });
    language_ = setup_.languageChanged().connect([this](VelmarOnboarding::AppLanguage) { languageSwitched(); });
    refresh();
}

void NotificationSidebar::languageSwitched() {
    retranslate();
    // The rows in view now; the other built rows over the next turns,
    // nearest to the view first.
    const auto view = inView();
    std::vector<std::pair<int, UUID>> waiting;
    forEachPlaced([&](Slot& slot, int y, int h) {
        // A place without a row needs nothing, since a row built later reads the language of that
        // time.
        if (!slot.row || slot.row->language() == setup_.language()) return;
        if (!view) {
            // With the list hidden there is no view to measure from, so the rows wait in list
            // order.
            waiting.emplace_back(y, slot.toast.id);
        } else if (const auto [top, bottom] = *view; y + h >= top && y <= bottom) {
            slot.row->retranslate();
        } else {
            // The distance is the gap between the row and the nearer edge. For a view from 1000 to
            // 1600, a row starting at 1700 is 100 away, and so is one that ends at 900.
            waiting.emplace_back(y > bottom ? y - bottom : top - (y + h), slot.toast.id);
        }
    });
    // Rows at equal distance keep their list order.
    std::stable_sort(waiting.begin(), waiting.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // A second switch during the run starts a new queue. It holds ids and not pointers, because a
    // toast may be resolved before its turn.
    stale_.clear();
    for (const auto& [distance, id] : waiting) stale_.push_back(id);
    if (stale_.empty()) retranslateTimer_->stop();
    else retranslateTimer_->start();
}

void NotificationSidebar::retranslateSome() {
    int done = 0;
    while (!stale_.empty() && done < rowsPerTurn) {
        const auto it = slots_.find(stale_.front());
        stale_.pop_front();
        // Only rows really translated count toward the batch. Ids whose slot is gone and rows
        // already done on scrolling into view are passed over within the same turn.
        if (it != slots_.end() && retranslateRow(*it->second)) ++done;
    }
    if (!stale_.empty()) retranslateTimer_->start();
}

// Returns whether there was work to do. A row without a widget or already in the current language
// is left alone, so scrolling, reveal() and the timer can all call this for the same row.
bool NotificationSidebar::retranslateRow(Slot& slot) {
    if (!slot.row || slot.row->language() == setup_.language()) return false;
    slot.row->retranslate();
    return true;
}

void NotificationSidebar::retranslate() {
    title_->setText(qs(setup_.text("notifications.title")));
    const QString returnText = qs(setup_.text("notifications.return_focus"));
    back_->setAccessibleName(returnText);
    back_->setHelp(returnText + QStringLiteral(" (Esc)"));
    emptyTitle_->setText(qs(setup_.text("notifications.empty")));
    emptyHint_->setText(qs(setup_.text("notifications.empty_hint")));
    hint_->setText(qs(setup_.text("notifications.keyboard_hint")));
}

// Once QWidget's destructor runs, this class's hideEvent() can no longer be reached, so the
// keyboard is given up here. After an earlier hide this does nothing.
NotificationSidebar::~NotificationSidebar() { leaveWindow(); }

void NotificationSidebar::leaveWindow() {
    // Once, before the buttons go.
    if (left_) return;
    left_ = true;
    // Another host may have taken over since; its host and reveal settings must then stay. Our own
    // have to go, because `reveal` holds a pointer to this sidebar.
    if (keyboard_.host == this) {
        keyboard_.leave(false, true);
        keyboard_.host = nullptr;
        keyboard_.reveal = {};
    }
}

void NotificationSidebar::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    leaveWindow();
}

void NotificationSidebar::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Must come before refresh(), which claims the keyboard host only while this is false.
    left_ = false;
    refresh();
}

void NotificationSidebar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    buildVisible();
}

// Null means either that the id is unknown or that the toast is listed but its row has not been
// built yet.
NotificationSidebarRow* NotificationSidebar::row(const UUID& id) const {
    const auto it = slots_.find(id);
    return it == slots_.end() ? nullptr : it->second->row;
}

// Slots of resolved toasts are taken out before the rest are placed, so that a slot's index below
// matches its place in the layout. While hidden the sidebar still follows the center, but takes no
// keyboard host and builds no rows.
void NotificationSidebar::refresh() {
    const auto& toasts = center_.unresolved();
    count_->setText(QString::number(static_cast<qlonglong>(toasts.size())));
    empty_->setVisible(toasts.empty());
    scroll_->setVisible(!toasts.empty());
    // The keyboard host: reveal through this list, this area for clicks,
    // then the new order.
    if (!left_) {
        keyboard_.reveal = [this](const UUID& id) { reveal(id); };
        keyboard_.host = this;
        keyboard_.revealPending();
    }
    keyboard_.update(toasts);

    std::set<UUID> present;
    for (const auto& toast : toasts) present.insert(toast.id);
    for (auto it = slots_.begin(); it != slots_.end();) {
        if (present.contains(it->first)) {
            ++it;
            continue;
        }
        // Out of the list at once, so the rows after it keep their places;
        // deleted by the event loop, never inside its own click.
        discardInWindow(it->second->container);
        it = slots_.erase(it);
    }
    int index = 0;
    for (const auto& toast : toasts) {
        // The lookup adds an empty entry for an unknown id, and that is how a new toast is
        // recognised below.
        auto& slot = slots_[toast.id];
        if (!slot) {
            slot = std::make_unique<Slot>(Slot{toast, new RowSlot(estimatedHeight(toast), rows_), nullptr});
        } else {
            slot->toast = toast;
            if (slot->row) slot->row->update(toast);
        }
        // In the list's order; moving a widget in the layout keeps it. A row
        // already in its place is found there, not searched for.
        const QLayoutItem* placed = rowLayout_->itemAt(index);
        // With A and B placed and N arriving in front, index 0 holds A, so N is inserted there; A
        // and B are then found at 1 and 2 and stay untouched.
        if (!placed || placed->widget() != slot->container) {
            rowLayout_->removeWidget(slot->container);
            rowLayout_->insertWidget(index, slot->container);
        }
        slot->container->show();
        ++index;
    }
    buildVisible();
    // The list's new height reaches the scroll area in this turn, so the
    // change is painted once.
    rowLayout_->activate();
}

// Does nothing for a row that exists, so callers need not check. The click handlers keep only the
// toast's id and use the center's state at the time of the click.
void NotificationSidebar::build(Slot& slot) {
    if (slot.row) return;
    const auto toast = slot.toast;
    const UUID id = toast.id;
    auto open = [this, id] {
        keyboard_.leave(false, true);
        const auto& unresolved = center_.unresolved();
        const auto it =
            std::find_if(unresolved.begin(), unresolved.end(), [&](const AgentToast& t) { return t.id == id; });
        // The toast may have been resolved between building the row and this click.
        if (it == unresolved.end() || !activate_) return;
        // A copy: opening a completed toast acknowledges it, which takes it
        // out of the list.
        const AgentToast toast = *it;
        activate_(toast);
    };
    auto acknowledge = [this, id] { center_.acknowledge(id); };
    slot.row = new NotificationSidebarRow(toast, setup_, keyboard_, open, answer_, acknowledge, slot.container);
    slot.container->hold(slot.row);
    // A child added to a parent already on screen stays hidden until it is shown explicitly.
    slot.row->show();
    refreshScopes(slot.row);
}

// Visits the slots in the center's order with their top and height, following the layout's margin
// and spacing. Heights of 110 and 310 with a margin of 16 and a spacing of 12 put the rows at 16
// and 138, and a third at 460. `visit` must not change the center's list or `slots_`, as both are
// in use during the loop.
template <typename Visit>
void NotificationSidebar::forEachPlaced(Visit&& visit) {
    int y = rowLayout_->contentsMargins().top();
    for (const auto& toast : center_.unresolved()) {
        const auto it = slots_.find(toast.id);
        if (it == slots_.end()) continue;
        auto& slot = *it->second;
        const int h = slot.container->minimumHeight();
        // The height was read before the visit, so a row built in it moves the later positions
        // only on the next pass.
        visit(slot, y, h);
        y += h + rowLayout_->spacing();
    }
}

// The visible range in the coordinates of `rows_`, or nothing while the list is hidden, which
// includes an empty list. The height is at least 1, so the range is never empty before the first
// layout.
std::optional<std::pair<int, int>> NotificationSidebar::inView() const {
    if (!scroll_->isVisible()) return std::nullopt;
    const int top = scroll_->verticalScrollBar()->value();
    return std::pair{top, top + std::max(scroll_->viewport()->height(), 1)};
}

void NotificationSidebar::buildVisible() {
    const auto view = inView();
    if (slots_.empty() || !view) return;
    const auto [top, bottom] = *view;
    const int viewport = bottom - top;
    // One viewport more is built on either side: scrolled to 1000 with a height of 600, rows
    // touching 400 to 2200 are made, so short scrolling meets finished rows.
    const int from = top - viewport, to = top + 2 * viewport;
    bool built = false;
    forEachPlaced([&](Slot& slot, int y, int h) {
        if (!slot.row && y + h >= from && y <= to) {
            build(slot);
            built = true;
        }
        // A row still in the former language takes the new one as it comes into view.
        if (y + h >= top && y <= bottom) retranslateRow(slot);
    });
    if (built) rowLayout_->activate();
}

void NotificationSidebar::reveal(const UUID& id) {
    const auto it = slots_.find(id);
    if (it == slots_.end()) return;
    // The row is built and translated before anything is measured, since centring on an estimated
    // height would miss.
    build(*it->second);
    retranslateRow(*it->second);
    rowLayout_->activate();
    // Gives the list its new size now, so the positions read below are current and not those from
    // before the build.
    rows_->adjustSize();
    const QWidget* container = it->second->container;
    const int centre = container->y() + container->height() / 2;
    // A centre at 900 in a viewport of 600 scrolls to 600. The bar keeps the value within its
    // range, so the first and last cards stop at the ends. Its change signal then builds the
    // neighbours.
    scroll_->verticalScrollBar()->setValue(centre - scroll_->viewport()->height() / 2);
}

bool NotificationSidebar::containsGlobal(double x, double y) const {
    const QPoint local = mapFromGlobal(QPoint(static_cast<int>(x), static_cast<int>(y)));
    return visibleRegion().contains(local) || (isVisible() && rect().contains(local));
}

void NotificationSidebar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Palette::sidebar());
    // A faint line one pixel wide along the left edge, drawn over the background.
    p.fillRect(QRect(0, 0, 1, height()), Palette::white(0.06));
}


}  // namespace Velmarix
