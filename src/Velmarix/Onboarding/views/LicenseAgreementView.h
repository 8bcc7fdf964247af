#pragma once
// The terms-of-use screen: the current terms in the interface language, a
// language switch, and the user's decision handed to the embedder's accept
// and decline actions (none in read-only use). The text answers the
// keyboard: Return accepts final terms, Escape declines, Super+L switches
// the language, the arrows, Page keys, Space, Home and End scroll.
#include <QTextEdit>
#include <QWidget>
#include <functional>
#include <vector>

#include "VelmarOnboarding/LicenseConsent.h"
#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarPlatform/Signal.h"

class QLabel;
class QToolButton;

namespace Velmarix {

// One run of rendered terms text.
struct LicenseTextRun {
    QString text;
    bool code = false;
    bool strong = false;
    bool operator==(const LicenseTextRun&) const = default;
};

// The inline Markdown of one block: code spans, strong and plain runs;
// emphasis, links and strike-through keep only their text.
std::vector<LicenseTextRun> parseInlineMarkdown(const QString& content);

// The read-only text view of the terms.
class LicenseDocumentTextView : public QTextEdit {
public:
    explicit LicenseDocumentTextView(QWidget* parent = nullptr);

    std::function<void()> accept;
    std::function<void()> decline;
    std::function<void()> switchLanguage;

    // Renders the Markdown subset: blocks split at blank lines, "# " and
    // "## " headings, inline runs; starts at the top.
    void render(const QString& markdown);
    // Clamped to the scrollable range.
    void scrollTo(int offset);
    int offset() const;
    int largestOffset() const;
    int pageHeight() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
};

class LicenseAgreementView : public QWidget {
public:
    LicenseAgreementView(VelmarOnboarding::OnboardingModel& model, VelmarOnboarding::LicenseConsent& license,
                         std::function<void()> acceptLicense, std::function<void()> declineLicense,
                         QWidget* parent = nullptr);

    // Absent without a document.
    LicenseDocumentTextView* textView() const { return textView_; }
    QToolButton* languageButton(VelmarOnboarding::AppLanguage language) const;
    // The text shown last, to tell a new rendering from an update.
    const QString& renderedText() const { return renderedText_; }

private:
    void refresh();

    VelmarOnboarding::OnboardingModel& model_;
    VelmarOnboarding::LicenseConsent& license_;
    std::function<void()> accept_;
    std::function<void()> decline_;
    QLabel* title_;
    QLabel* intro_;
    QLabel* pickerLabel_;
    std::vector<QToolButton*> languages_;
    QLabel* notice_ = nullptr;
    QLabel* identifier_ = nullptr;
    QLabel* keyboardHint_ = nullptr;
    LicenseDocumentTextView* textView_ = nullptr;
    QString renderedText_;
    std::vector<VelmarPlatform::Connection> connections_;
};

}  // namespace Velmarix
