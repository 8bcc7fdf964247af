#pragma once
// The answer area of an agent's question: every question with its options,
// chosen within each question's limits, sent as one sorted list of option
// indexes per question, or answered in the agent's terminal instead.
#include <QLabel>
#include <QTextLayout>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "VelmarQuestions/QuestionRequest.h"

class QProgressBar;

namespace VelmarOnboarding {
class OnboardingModel;
}

namespace Velmarix {

class NotificationActionButton;

// A question or an option: the agent's text, plain, wrapped to the width it
// is given, a word longer than a line broken where it must (a label only
// breaks between words, so one long word would widen the whole list). Each
// of its lines (its text's line breaks) is a paragraph in the direction of
// its own text, set at that direction's leading edge, as a label sets it.
class WrappedText : public QLabel {
public:
    WrappedText(const QString& text, const QFont& font, const QColor& color, QWidget* parent);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // Its paragraphs laid out in lines `width` wide (its contents' width),
    // one below the other; kept until the width, text, font or direction
    // changes.
    const std::vector<std::unique_ptr<QTextLayout>>& laidOut(int width) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    mutable std::vector<std::unique_ptr<QTextLayout>> layouts_;
    mutable int laidOutWidth_ = -1;
    mutable int laidOutHeight_ = 0;
    mutable QString laidOutText_;
    mutable QFont laidOutFont_;
    mutable Qt::LayoutDirection laidOutDirection_ = Qt::LeftToRight;
};

class QuestionToastOptions : public QWidget {
public:
    // `submit` answers through its callback whether the answer was taken.
    using Submit = std::function<void(const VelmarQuestions::Answers&, std::function<void(bool)>)>;
    QuestionToastOptions(VelmarQuestions::QuestionRequest request, const VelmarOnboarding::OnboardingModel& setup,
                         Submit submit, std::function<void()> openTerminal, QWidget* parent = nullptr);

    bool oneTap() const;
    VelmarQuestions::Answers answers() const;
    bool sending() const { return sending_; }
    bool failed() const { return failed_; }
    NotificationActionButton* option(int question, int index) const;
    NotificationActionButton* terminalButton() const { return terminal_; }
    NotificationActionButton* sendButton() const { return send_; }
    QLabel* rangeCaption(int question) const;
    QLabel* failureLine() const { return failure_; }
    QProgressBar* spinner() const { return spinner_; }

    void tap(int question, int index);
    void send(const VelmarQuestions::Answers& answers);
    // Its own words again in the current language; the selections stay.
    void retranslate();

private:
    void refresh();

    VelmarQuestions::QuestionRequest request_;
    const VelmarOnboarding::OnboardingModel& setup_;
    Submit submit_;
    std::map<int, std::set<std::int64_t>> selections_;
    bool sending_ = false;
    bool failed_ = false;
    std::vector<std::vector<NotificationActionButton*>> rows_;
    std::vector<std::vector<QLabel*>> indicators_;
    std::map<int, QLabel*> captions_;
    QLabel* failure_ = nullptr;
    QProgressBar* spinner_ = nullptr;
    NotificationActionButton* terminal_ = nullptr;
    NotificationActionButton* send_ = nullptr;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace Velmarix
