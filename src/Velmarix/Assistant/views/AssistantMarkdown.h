#pragma once
// A message text drawn from its Markdown blocks: one widget per block,
// styled text read-only and selectable (AssistantStyledTextView.h), code
// with a copy button, lists with task marks, quotes, scrollable tables and
// rules. Styled text is laid out from its runs and their formats only, so
// raw HTML in a message is shown, never interpreted. A clicked link goes to
// the owner's handler and nowhere else.
#include <QUrl>
#include <QWidget>
#include <string>

#include "Velmarix/Assistant/AssistantMarkdownBlock.h"
#include "Velmarix/Assistant/views/AssistantStyledTextView.h"

namespace VelmarOnboarding {
class OnboardingModel;
}

namespace Velmarix {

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
