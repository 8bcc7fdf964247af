/*
 * Builds a card from one approval: a title, an optional scrolling detail text, then a text, option
 * buttons and an answer field per question, and a Decline/Confirm row. Clicks on options and typed
 * text both go into state_, and refreshChoices then redraws the icons and enables or disables
 * Confirm from it, so the widgets follow state_. The result leaves through reply_, as a refusal
 * with an empty map or as an acceptance with the answers state_ gathers. The card locks only
 * through setSubmitted.
 */
#include "Velmarix/Assistant/views/AssistantApprovalView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "Velmarix/Assistant/views/AssistantFlowLayout.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Kit/views/SymbolIcons.h"

namespace Velmarix {

namespace {
QColor accentAt(double opacity) {
    QColor c = Palette::accent();
    c.setAlphaF(float(opacity));
    return c;
}
}  // namespace

// The approval is moved into approval_ before the body runs, so the body reads the member; the
// parameter no longer holds the content.
AssistantApprovalView::AssistantApprovalView(VelmarCore::AssistantApproval approval, bool german, double fontSize,
                                             bool submitted, Reply reply, QWidget* parent)
    : AssistantCardFrame(accentAt(0.055), accentAt(0.3), 12, parent),
      approval_(std::move(approval)),
      german_(german),
      reply_(std::move(reply)) {
    setObjectName(QStringLiteral("assistant-approval"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(16, 16, 16, 16);
    stack->setSpacing(12);

    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    QFont headline = systemFont(15, QFont::DemiBold);
    titleRow->addWidget(new SymbolView(QStringLiteral("questionmark.bubble"), 16, Palette::accent()));
    auto* title = plainLabel(qs(AssistantViewRules::approvalTitle(approval_.title, german)), headline, Palette::accent());
    title->setObjectName(QStringLiteral("approval-title"));
    title->setWordWrap(true);
    titleRow->addWidget(title, 1);
    stack->addLayout(titleRow);

    if (!approval_.detail.empty()) {
        // The detail is set two points below the chat size but not below 10: a fontSize of 13
        // gives 11, while 11 would give 9 and is raised to 10.
        auto* detail = plainLabel(qs(approval_.detail), monospacedFont(int(std::lround(std::max(fontSize - 2, 10.0)))),
                                  Palette::primaryText());
        detail->setObjectName(QStringLiteral("approval-detail"));
        detail->setWordWrap(true);
        detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
        detail->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        auto* scroll = new QScrollArea;
        scroll->setObjectName(QStringLiteral("approval-detail-scroll"));
        scroll->setWidget(detail);
        // The label takes the viewport's width, so long lines wrap; this matters because the
        // horizontal bar is off and could not reveal them.
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
        scroll->viewport()->setAutoFillBackground(false);
        // Must come after setWidget, which switches the label's background filling on; done
        // earlier, it would be undone and the card's tint covered.
        detail->setAutoFillBackground(false);
        scroll->setMaximumHeight(150);
        stack->addWidget(scroll);
    }

    for (const auto& question : approval_.questions) {
        auto* text = plainLabel(qs(question.text), systemFont(int(std::lround(fontSize)), QFont::Medium),
                                Palette::primaryText());
        text->setWordWrap(true);
        stack->addWidget(text);

        auto* optionRow = new QWidget;
        auto* flow = new AssistantFlowLayout(6, optionRow);
        std::vector<QPushButton*> buttons;
        for (const auto& option : question.options) {
            auto* button = new QPushButton(buttonText(qs(option)));
            // Keeps the option's own text on the button, since refreshChoices needs it to ask
            // state_ and should not depend on the label buttonText makes.
            button->setProperty("option", qs(option));
            // Question and option are captured as copies, so the handler does not depend on the
            // loop variables.
            QObject::connect(button, &QPushButton::clicked, this, [this, question, option] { toggle(question, option); });
            flow->addWidget(button);
            buttons.push_back(button);
        }
        // Added even when a question has no options, because refreshChoices uses the same index
        // for options_ and approval_.questions.
        options_.push_back(std::move(buttons));
        stack->addWidget(optionRow);

        auto* field = new QLineEdit;
        field->setObjectName(QStringLiteral("approval-answer"));
        field->setPlaceholderText(assistantText("approval.answer", german));
        if (question.secret) field->setEchoMode(QLineEdit::Password);
        const std::string id = question.id;
        // textEdited fires for the user's typing but not for setText, so text set from code does
        // not reach state_. Clearing the field stores an empty string under the question's id
        // rather than removing the entry.
        QObject::connect(field, &QLineEdit::textEdited, this, [this, id](const QString& typed) {
            state_.free[id] = typed.toStdString();
            refreshChoices();
        });
        stack->addWidget(field);
    }

    auto* buttons = new QHBoxLayout;
    decline_ = new QPushButton(assistantText("approval.decline", german));
    confirm_ = new QPushButton(assistantText("approval.confirm", german));
    confirm_->setDefault(true);
    // The disabled colour is written as HexArgb to keep its 0.25 opacity; the plain name() would
    // drop the alpha and paint it solid.
    confirm_->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: #0b1016; border-radius: 6px; padding: 4px 12px; }"
                                           "QPushButton:disabled { background: %2; color: #6b7480; }")
                                .arg(Palette::accent().name(), accentAt(0.25).name(QColor::HexArgb)));
    buttons->addWidget(decline_);
    buttons->addStretch(1);
    buttons->addWidget(confirm_);
    stack->addLayout(buttons);
    QObject::connect(decline_, &QPushButton::clicked, this, [this] {
        if (reply_) reply_(false, {});
    });
    QObject::connect(confirm_, &QPushButton::clicked, this, [this] {
        // Checks the answers again at the moment of the click, so reply_ gets an acceptance only
        // for a complete set, whatever state the button is in.
        if (!complete()) return;
        if (reply_) reply_(true, state_.confirmed(approval_));
    });
    // Needs options_ and confirm_ to be filled, so it comes after all widgets are built; it also
    // gives the buttons their first icons.
    refreshChoices();
    setSubmitted(submitted);
}

// Disabling the card disables its children too. Qt remembers that refreshChoices disabled Confirm
// itself, so enabling the card again does not enable Confirm while answers are incomplete.
void AssistantApprovalView::setSubmitted(bool submitted) { setEnabled(!submitted); }

void AssistantApprovalView::toggle(const VelmarCore::AssistantQuestion& question, const std::string& option) {
    state_.toggle(question, option);
    refreshChoices();
}

// Redraws all option buttons, not just the clicked one, so the icons stay right even if a toggle
// in state_ alters other choices of the question.
void AssistantApprovalView::refreshChoices() {
    for (std::size_t q = 0; q < approval_.questions.size(); ++q) {
        const auto& question = approval_.questions[q];
        for (auto* button : options_[q]) {
            const bool on = state_.chosen(question, button->property("option").toString().toStdString());
            button->setIcon(symbolIcon(on ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"), 14,
                                       on ? Palette::accent() : Palette::secondaryText()));
            button->setProperty("chosen", on);
        }
    }
    confirm_->setEnabled(complete());
}

}  // namespace Velmarix
