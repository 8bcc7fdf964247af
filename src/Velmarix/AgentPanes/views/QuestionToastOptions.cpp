/*
 * Shows the questions of one request as buttons in a scrolling list of limited height and passes
 * the chosen answers to submit_. A tap either sends at once, for a lone single-choice question, or
 * changes selections_ and calls refresh(), which derives marks, captions and enabled states from
 * selections_, sending_ and failed_. send() lets only one attempt through, and its callback
 * reports a refusal back into the same state. The rows are built once in request order, so
 * positions in rows_ and indicators_ match those in the request. WrappedText does its own line
 * layout, so the height it reports and the text it paints come from the same computation.
 */
#include "Velmarix/AgentPanes/views/QuestionToastOptions.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QScrollArea>
#include <QTextLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "VelmarOnboarding/OnboardingModel.h"
#include "Velmarix/Kit/views/NotificationActionButton.h"
#include "Velmarix/Kit/views/PageControls.h"
#include "Velmarix/Kit/views/PaintedText.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Kit/views/SharedControls.h"

namespace Velmarix {

using VelmarQuestions::Answers;

namespace {

// Used both for the height the list asks for and for the scroll area's maximum; a longer list
// scrolls.
constexpr int listHeightLimit = 240;

// The text's lines: a layout breaks only where it wraps, never at a line
// feed. A shown text keeps only line feeds, with or without a carriage
// return before them.
QStringList paragraphsOf(const QString& text) {
    // Empty parts are kept, so blank lines still take up height: "a\r\n\nb" gives "a", an empty
    // paragraph and "b".
    QStringList paragraphs = text.split(QLatin1Char('\n'));
    for (auto& paragraph : paragraphs)
        if (paragraph.endsWith(QLatin1Char('\r'))) paragraph.chop(1);
    return paragraphs;
}

// The scroll area of the questions: as high as its list at the width it is
// given, up to its limit, so wrapped texts take the lines they need.
class QuestionList : public QScrollArea {
public:
    explicit QuestionList(QWidget* parent) : QScrollArea(parent) {}
    // Without this the surrounding column would not ask the scroll area for a height that depends
    // on its width, and wrapped texts would not get the room they need.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        const int frame = 2 * frameWidth();
        const QWidget* list = widget();
        if (!list) return frame;
        // The frame is taken off before the list is asked and added back afterwards. With no
        // frame, a list needing 180 pixels gets 180, and one needing 400 gets 240.
        const int inner = width - frame;
        const int h = list->hasHeightForWidth() ? list->heightForWidth(inner) : list->sizeHint().height();
        return std::min(h, listHeightLimit) + frame;
    }
    // Keeps the base class's width but replaces its height, so the hint agrees with
    // heightForWidth().
    QSize sizeHint() const override {
        const QSize hint = QScrollArea::sizeHint();
        return {hint.width(), heightForWidth(hint.width())};
    }
};

}  // namespace

WrappedText::WrappedText(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
    : QLabel(parent) {
    dressLabel(this, text, font, color);
    setWordWrap(true);
    // A new policy starts with height-for-width off, and setting it without the flag would make
    // layouts ignore heightForWidth().
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Calls laidOut() for its side effect of setting laidOutHeight_. The margins are removed for the
// text width and added back to the height.
int WrappedText::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    laidOut(width - m.left() - m.right());
    return laidOutHeight_ + m.top() + m.bottom();
}

QSize WrappedText::sizeHint() const {
    // Its longest line whole, up to some eighty characters, as a label's hint.
    const QMargins m = contentsMargins();
    const QFontMetrics metrics(font());
    int natural = 0;
    for (const auto& paragraph : paragraphsOf(text()))
        natural = std::max(natural, metrics.horizontalAdvance(paragraph));
    // With an average character of 7 pixels the cap is 560: a longest line of 300 keeps 300, while
    // one of 900 gets 560 and wraps, which the height below takes into account.
    const int w = std::min(natural, 80 * metrics.averageCharWidth()) + m.left() + m.right();
    return {w, heightForWidth(w)};
}

// One wide letter and one line are enough as a minimum, because the wrap mode in laidOut() may
// break inside words.
QSize WrappedText::minimumSizeHint() const {
    const QMargins m = contentsMargins();
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(QLatin1Char('W')) + m.left() + m.right(),
            metrics.height() + m.top() + m.bottom()};
}

// Keeps the result for one combination of text, width, font and direction, and lays out again when
// any of them differs. The returned reference shows the new layouts after such a call, so don't
// hold on to it.
const std::vector<std::unique_ptr<QTextLayout>>& WrappedText::laidOut(int width) const {
    // Margins can leave no width or a negative one; clamping before the comparison makes all such
    // widths share one cached result.
    width = std::max(width, 1);
    const QString shown = text();
    if (width == laidOutWidth_ && shown == laidOutText_ && font() == laidOutFont_ &&
        layoutDirection() == laidOutDirection_)
        return layouts_;
    layouts_.clear();
    // A line without a strong character (digits, a rule) goes with the text.
    const Qt::LayoutDirection textDirection = ownDirection(shown).value_or(layoutDirection());
    // The height runs on across paragraphs, so each line's position is relative to the whole text
    // and paintEvent() can draw all layouts from one origin.
    double y = 0;
    for (const auto& paragraph : paragraphsOf(shown)) {
        // The paragraph's own direction comes first, then that of the whole text, then the
        // widget's. A line of digits under a right-to-left line therefore aligns right as well.
        const Qt::LayoutDirection direction = ownDirection(paragraph).value_or(textDirection);
        auto layout = std::make_unique<QTextLayout>(paragraph, font());
        // A layout aligns to the side it is told, whatever its direction.
        QTextOption option(Qt::AlignAbsolute | (direction == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft));
        // A long unbroken word, such as a path, is split rather than running past the edge; the
        // list has no horizontal scroll bar to reach it.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        option.setTextDirection(direction);
        layout->setTextOption(option);
        // Keeps the layout's shaping data after endLayout(), so repeated painting does not compute
        // it again.
        layout->setCacheEnabled(true);
        layout->beginLayout();
        for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
            // The width decides how much text the line takes, so it must be set before the height
            // is read.
            line.setLineWidth(width);
            line.setPosition(QPointF(0, y));
            y += line.height();
        }
        layout->endLayout();
        layouts_.push_back(std::move(layout));
    }
    // Rounded up so that a fraction does not clip the last line: 49.5 becomes 50. The result is
    // never less than one line of the font.
    laidOutHeight_ = static_cast<int>(std::ceil(std::max(y, QFontMetricsF(font()).height())));
    laidOutWidth_ = width;
    laidOutText_ = shown;
    laidOutFont_ = font();
    laidOutDirection_ = layoutDirection();
    return layouts_;
}

// The layouts draw with the painter's pen, so the colour for the disabled, active or inactive
// state is picked by hand. If the width equals the last measured one, the cached layouts are
// reused.
void WrappedText::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect r = contentsRect();
    const auto group = !isEnabled() ? QPalette::Disabled : isActiveWindow() ? QPalette::Active : QPalette::Inactive;
    p.setPen(palette().color(group, foregroundRole()));
    for (const auto& layout : laidOut(r.width())) layout->draw(&p, r.topLeft());
}

// The setup model is kept by reference and must outlive this view, as retranslate() and refresh()
// read texts from it later.
QuestionToastOptions::QuestionToastOptions(VelmarQuestions::QuestionRequest request,
                                           const VelmarOnboarding::OnboardingModel& setup, Submit submit,
                                           std::function<void()> openTerminal, QWidget* parent)
    : QWidget(parent), request_(std::move(request)), setup_(setup), submit_(std::move(submit)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto* scroll = new QuestionList(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setMaximumHeight(listHeightLimit);
    scroll->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    // Created without a parent; setWidget() below gives the scroll area ownership of it.
    auto* list = new QWidget;
    auto* items = new QVBoxLayout(list);
    items->setContentsMargins(0, 0, 0, 0);
    items->setSpacing(12);
    // Decides whether the view has choice marks and a send button; with one tap neither is
    // created.
    const bool single = oneTap();
    for (std::size_t q = 0; q < request_.questions.size(); ++q) {
        const auto& question = request_.questions[q];
        auto* text = new WrappedText(QString::fromStdString(question.question), systemFont(14, QFont::DemiBold),
                                     Palette::primaryText(), list);
        items->addWidget(text);
        if (question.isMultiSelect()) {
            auto* caption = plainLabel(QString(), systemFont(11), Palette::secondaryText(), list);
            // Only multi-select questions get an entry, so rangeCaption() gives null for the
            // others. refresh() writes the text.
            captions_[static_cast<int>(q)] = caption;
            items->addWidget(caption);
        }
        // Added even for a question without options, so that refresh() can index both lists by
        // question.
        rows_.emplace_back();
        indicators_.emplace_back();
        for (std::size_t o = 0; o < question.options.size(); ++o) {
            const auto& option = question.options[o];
            auto* label = new RoundedPanel(8, Palette::white(0.09));
            auto* row = new QHBoxLayout(label);
            row->setContentsMargins(9, 9, 9, 9);
            row->setSpacing(8);
            QLabel* indicator = nullptr;
            if (!single) {
                indicator = plainLabel(QString(), systemFont(13, QFont::Medium), Palette::primaryText(), label);
                row->addWidget(indicator, 0, Qt::AlignTop);
            }
            // The null pointer is stored too, which keeps the marks aligned with rows_; refresh()
            // tests for it.
            indicators_.back().push_back(indicator);
            auto* texts = new QVBoxLayout;
            texts->setSpacing(3);
            auto* title = new WrappedText(QString::fromStdString(option.label), systemFont(13, QFont::Medium),
                                          Palette::primaryText(), label);
            texts->addWidget(title);
            if (option.description && !option.description->empty()) {
                auto* description = new WrappedText(QString::fromStdString(*option.description), systemFont(11),
                                                    Palette::white(0.8 * 0.92), label);
                texts->addWidget(description);
            }
            row->addLayout(texts, 1);
            std::string spoken = option.label;
            if (option.description) spoken += ". " + *option.description;
            const int qi = static_cast<int>(q), oi = static_cast<int>(o);
            auto* button = new NotificationActionButton("choice-" + std::to_string(q) + "-" + std::to_string(o),
                                                        QString::fromStdString(spoken),
                                                        NotificationActionButton::Style::plain,
                                                        [this, qi, oi] { tap(qi, oi); }, label, list);
            // As wide as the list, however long its texts; as high as they need there.
            button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
            rows_.back().push_back(button);
            items->addWidget(button);
        }
    }
    // Takes up spare height, so the rows stay together at the top instead of spreading out.
    items->addStretch(1);
    scroll->setWidget(list);
    column->addWidget(scroll);

    failure_ = plainLabel(qs(setup_.text("toast.answer_failed")), systemFont(11), Palette::systemOrange(), this);
    failure_->setWordWrap(true);
    failure_->hide();
    column->addWidget(failure_);

    auto* buttons = new QHBoxLayout;
    const auto terminalText = qs(setup_.text("toast.answer_terminal"));
    terminal_ = new NotificationActionButton("terminal", terminalText, NotificationActionButton::Style::bordered,
                                             std::move(openTerminal), notificationButtonText(terminalText), this);
    buttons->addWidget(terminal_);
    buttons->addStretch(1);
    spinner_ = smallSpinner(this);
    buttons->addWidget(spinner_);
    if (!single) {
        const auto sendText = qs(setup_.text("toast.answer_send"));
        auto* label = plainLabel(sendText, systemFont(12, QFont::DemiBold), QColor(Qt::black));
        send_ = new NotificationActionButton("send", sendText, NotificationActionButton::Style::prominent,
                                             [this] { send(answers()); }, label, this);
        buttons->addWidget(send_);
    }
    column->addLayout(buttons);
    refresh();
}

// An empty request gives false, and the size test keeps front() from being called on it.
bool QuestionToastOptions::oneTap() const {
    return request_.questions.size() == 1 && !request_.questions.front().isMultiSelect();
}

// Gives one entry per question, empty where nothing is chosen, so positions still match the
// request. With option 2 chosen in the first of three questions and option 1 in the last, the
// result is {{2}, {}, {1}}.
Answers QuestionToastOptions::answers() const {
    Answers out;
    for (std::size_t q = 0; q < request_.questions.size(); ++q) {
        auto it = selections_.find(static_cast<int>(q));
        out.emplace_back();
        if (it != selections_.end()) out.back().assign(it->second.begin(), it->second.end());
    }
    return out;
}

// Throws std::out_of_range for a bad position, negative ones included, as the cast turns those
// into huge values.
NotificationActionButton* QuestionToastOptions::option(int question, int index) const {
    return rows_.at(static_cast<std::size_t>(question)).at(static_cast<std::size_t>(index));
}

QLabel* QuestionToastOptions::rangeCaption(int question) const {
    auto it = captions_.find(question);
    return it == captions_.end() ? nullptr : it->second;
}

void QuestionToastOptions::tap(int question, int index) {
    if (oneTap()) return send({{index}});
    const auto& q = request_.questions.at(static_cast<std::size_t>(question));
    auto& chosen = selections_[question];
    // A multi-select tap toggles: erase() returns 0 when the option was not chosen, and only then
    // is it inserted. The maximum is not checked here, because refresh() disables the unchosen
    // rows once it is reached. A single-choice tap replaces the choice, so tapping the same option
    // again keeps it.
    if (q.isMultiSelect()) {
        if (!chosen.erase(index)) chosen.insert(index);
    } else {
        chosen = {index};
    }
    refresh();
}

void QuestionToastOptions::send(const Answers& answers) {
    if (sending_ || failed_) return;
    // Set before submit_ is called, so a callback that runs at once still finds the state in order
    // and can reset it.
    sending_ = true;
    refresh();
    // The reply may come after the view is gone. The weak pointer expires with alive_, and the
    // callback then returns before touching any member.
    std::weak_ptr<int> alive = alive_;
    submit_(answers, [this, alive](bool accepted) {
        // The host removes the view after a success.
        if (alive.expired() || accepted) return;
        // After a success sending_ stays true, which keeps the choices locked. After a refusal
        // failed_ takes over the lock; nothing here clears it, so the terminal button, which
        // refresh() never disables, remains usable.
        sending_ = false;
        failed_ = true;
        refresh();
    });
}

// Replaces the fixed texts in place and leaves selections and sending state alone. Questions and
// options come from the request and stay as they are; the range captions are renewed by refresh().
void QuestionToastOptions::retranslate() {
    failure_->setText(qs(setup_.text("toast.answer_failed")));
    const auto terminalText = qs(setup_.text("toast.answer_terminal"));
    terminal_->setAccessibleName(terminalText);
    if (auto* label = qobject_cast<QLabel*>(terminal_->label())) label->setText(terminalText);
    if (send_) {
        const auto sendText = qs(setup_.text("toast.answer_send"));
        send_->setAccessibleName(sendText);
        if (auto* label = qobject_cast<QLabel*>(send_->label())) label->setText(sendText);
    }
    refresh();
}

void QuestionToastOptions::refresh() {
    for (std::size_t q = 0; q < request_.questions.size(); ++q) {
        const auto& question = request_.questions[q];
        const auto it = selections_.find(static_cast<int>(q));
        const std::size_t count = it == selections_.end() ? 0 : it->second.size();
        // With a maximum of 2 and options 0 and 2 chosen, the other rows are disabled while 0 and
        // 2 stay enabled, so that removing one frees the rest. A single-choice question never
        // counts as full, so the choice can be switched.
        const bool full = question.isMultiSelect() && static_cast<std::int64_t>(count) >= question.selectionMaximum();
        for (std::size_t o = 0; o < rows_[q].size(); ++o) {
            const bool chosen = it != selections_.end() && it->second.contains(static_cast<std::int64_t>(o));
            if (auto* indicator = indicators_[q][o]) indicator->setText(symbol(chosen ? "checkmark.circle.fill" : "circle"));
            rows_[q][o]->setEnabled(!sending_ && !failed_ && !(full && !chosen));
        }
        if (auto* caption = rangeCaption(static_cast<int>(q)))
            caption->setText(qs(setup_.text("toast.selection_range", std::to_string(count),
                                             std::to_string(question.minimumSelections.value_or(1)),
                                             std::to_string(question.selectionMaximum()))));
    }
    failure_->setVisible(failed_);
    spinner_->setVisible(sending_);
    // Sending also needs the request to accept the current answers, so this is checked again after
    // every change of selection.
    if (send_) send_->setEnabled(!sending_ && !failed_ && request_.validAnswers(answers()));
}

}  // namespace Velmarix
