#pragma once
// A message text drawn from its Markdown blocks: one widget per block,
// styled text read-only and selectable (AssistantStyledTextView.h), code
// with a copy button, lists with task marks, quotes, scrollable tables and
// rules. Styled text is laid out from its runs and their formats only, so
// raw HTML in a message is shown, never interpreted. A clicked link goes to
// the owner's handler and nowhere else.
#include <QRect>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>
#include <string>

#include "Velmarix/Assistant/AssistantMarkdownBlock.h"
#include "Velmarix/Assistant/views/AssistantStyledTextView.h"

namespace VelmarOnboarding {
class OnboardingModel;
}

class QScrollBar;

namespace Velmarix {

// The layout of a widget whose content may need more width than the
// conversation has (a quote nested thirty levels, a long file name, a
// picture). It asks at most `readableWidth` of what holds it; given less
// than its items need, it lays out each item that needs more at the width
// it needs (each text inside it within the width given, where that holds
// its words), every other at the width given, and scrolls them sideways
// under a bar of its own, which it makes only then, so a widget that fits
// costs nothing more. Its widget clips what lies beyond.
// Given more height than they take, it keeps them at the top.
class AssistantSidewaysColumn : public QVBoxLayout {
public:
    AssistantSidewaysColumn(int readableWidth, QWidget* parent);

    int readableWidth() const { return readable_; }
    void setReadableWidth(int width);
    // The width the items need, at least.
    int neededWidth() const;
    // The bar, once the items have not fit.
    QScrollBar* sidewaysBar() const { return bar_; }

    QSize minimumSize() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    int minimumHeightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int barHeight() const;
    // Narrower than the items need: an item's width in `room`, and the
    // height of them all.
    static int itemWidth(const QLayoutItem* item, int room);
    int stackedHeight(int width, bool least) const;
    void placeItems();
    void shiftItems(int by);
    void followWidth(bool mayShow);

    int readable_;
    int offset_ = 0;   // how far the bar has moved the items
    int shifted_ = 0;  // how far they are moved now
    bool placedFit_ = false;  // last placed by the box layout, at the width given
    QRect given_;
    QScrollBar* bar_ = nullptr;
};

class AssistantMarkdown : public QWidget {
public:
    static QColor tint();  // sRGB 0.46, 0.78, 1.0: the links' colour
    // The least a paragraph is laid out at, in average characters of its
    // font; at the text's size, also the most a message asks of its column.
    static constexpr int readableCharacters = 20;
    static int readableWidth(double fontSize);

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
