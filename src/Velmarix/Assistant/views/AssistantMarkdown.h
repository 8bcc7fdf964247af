#pragma once
// A message text drawn from its Markdown blocks: one widget per block,
// styled text read-only and selectable, code with a copy button, lists with
// task marks, quotes, scrollable tables and rules. Styled text enters its
// document only through cursor and character formats, so raw HTML in a
// message is shown, never interpreted. A clicked link goes to the owner's
// handler and nowhere else.
#include <QTextBrowser>
#include <QUrl>
#include <functional>
#include <string>

#include "Velmarix/Assistant/AssistantMarkdownBlock.h"

namespace VelmarOnboarding {
class OnboardingModel;
}

namespace Velmarix {

using AssistantLinkHandler = std::function<void(const QUrl&)>;

// Styled text at its full height for its width; padding is the widget's
// contents margins.
class AssistantStyledTextView : public QTextBrowser {
public:
    AssistantStyledTextView(const AssistantStyledText& text, const QFont& font, AssistantLinkHandler onLink,
                            QWidget* parent = nullptr);

    void setAlignment(Qt::Alignment alignment);
    // Never wider than this, for table cells; 0 leaves it open.
    int idealWidth() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
};

class AssistantMarkdown : public QWidget {
public:
    static QColor tint();  // sRGB 0.46, 0.78, 1.0: the links' colour

    AssistantMarkdown(std::string text, double fontSize, const VelmarOnboarding::OnboardingModel& setup,
                      AssistantLinkHandler onLink, QWidget* parent = nullptr);

    const std::string& text() const { return text_; }
    double fontSize() const { return fontSize_; }
    void setText(std::string text);
    void setFontSize(double fontSize);

private:
    void rebuild();

    std::string text_;
    double fontSize_;
    const VelmarOnboarding::OnboardingModel& setup_;
    AssistantLinkHandler onLink_;
};

}  // namespace Velmarix
