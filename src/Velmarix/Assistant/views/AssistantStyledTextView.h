#pragma once
// Styled text drawn by one plain widget from one QTextLayout: a paragraph, a
// heading or a table cell of an assistant message. A conversation holds
// thousands of these, so each is no scrolling text browser but a widget that
// lays its text out once per width, never at a width it will not have, and
// keeps what a reader needs: selection by mouse and keyboard, copy, a
// context menu, links that go to the owner's handler, and an accessible
// text. Qt's layouts ask a
// height at widths a view passes through or never takes (before it is
// shown, at its size hint's width, at the width it is about to get); those
// get an estimate, and the view, once it has the width, is laid out there
// and has its layout ask again.
//
// Wrapping at word boundaries costs Qt time quadratic in the length of an
// unbroken run (it looks for the run's end on every line), so a line that
// starts inside a run longer than a few lines' worth of characters wraps
// anywhere; every other line wraps at words, as before.
#include <QBasicTimer>
#include <QColor>
#include <QFont>
#include <QPoint>
#include <QTextLayout>
#include <QUrl>
#include <QWidget>
#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "Velmarix/Assistant/AssistantMarkdownBlock.h"

namespace Velmarix {

using AssistantLinkHandler = std::function<void(const QUrl&)>;

// Styled text at its full height for its width; padding is the widget's
// contents margins.
class AssistantStyledTextView : public QWidget {
public:
    AssistantStyledTextView(const AssistantStyledText& text, const QFont& font, AssistantLinkHandler onLink,
                            QWidget* parent = nullptr);
    ~AssistantStyledTextView() override;

    // Without wrapping (a code block's text): laid out once, each hard line
    // whole, at the layout's natural size whatever width the view has. Its
    // parent places it at that size (naturalSize) and scrolls it.
    void setWrapping(bool wrapping);
    bool wrapping() const { return wrapping_; }
    QSize naturalSize() const;
    // Told where the cursor stands whenever it moves (by mouse, keyboard or
    // select-all), so a parent that scrolls the view can keep it in sight.
    void setCursorFollower(std::function<void(const QRect&)> follower) { follower_ = std::move(follower); }

    // Wrapped text goes in the direction of its first strong character (the
    // widget's when it has none), as a label's paragraph does; left and right
    // turn round with it unless absolute.
    void setAlignment(Qt::Alignment alignment);
    Qt::Alignment alignment() const { return alignment_; }
    // A background and a hairline border around the whole widget (table cells).
    void setBackdrop(const QColor& fill, const QColor& border);

    // The text as a reader copies it: hard breaks are line feeds.
    QString plainText() const;
    int characterCount() const { return static_cast<int>(text_.size()); }
    // The format the run at `position` is drawn in.
    QTextCharFormat formatAt(int position) const;
    // Where the character at `position` stands, and the position at a point.
    QRect cursorRect(int position) const;
    int positionAt(const QPoint& point) const;

    QString selectedText() const;
    int selectionStart() const { return std::min(anchor_, cursor_); }
    int selectionEnd() const { return std::max(anchor_, cursor_); }
    int cursorPosition() const { return cursor_; }
    void select(int anchor, int cursor);
    void selectAll() { select(0, characterCount()); }

    // The widest hard line, unwrapped, measured without a layout.
    int idealWidth() const;
    // How often the text was laid out.
    int layouts() const { return layouts_; }

    // The height at `width`, laid out there.
    int laidOutHeight(int width) const;

    bool hasHeightForWidth() const override { return wrapping_; }
    // Laid out only at the width the shown view has; at any other, an
    // estimate, corrected when the view gets that width.
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    struct Link {
        int start;
        int end;
        QString url;
    };

    void layOut(int width) const;
    void layOutUnwrapped() const;
    bool placedWhole(const QSize& size) const;
    int lineAt(qreal y) const;
    void forgetLayout();
    int linkAt(const QPoint& point) const;
    void copy() const;
    bool move(QKeyEvent* event);
    void measureFont();

    QString text_;  // hard breaks as line separators
    QList<QTextLayout::FormatRange> formats_;
    std::vector<Link> links_;
    AssistantLinkHandler onLink_;
    Qt::Alignment alignment_ = Qt::AlignLeft;
    std::optional<Qt::LayoutDirection> ownDirection_;
    QColor fill_ = Qt::transparent;
    QColor border_ = Qt::transparent;
    int lineSpacing_ = 0;
    qreal averageCharWidth_ = 1;
    bool wrapping_ = true;
    std::function<void(const QRect&)> follower_;
    mutable QSize natural_;  // without wrapping, once laid out

    // Stretches between two places a line may break, longer than any line
    // of the narrowest wrap: where wrapping anywhere may be needed.
    mutable std::vector<std::pair<int, int>> runs_;
    mutable bool runsKnown_ = false;
    mutable QTextLayout layout_;
    mutable int laidOutWidth_ = -1;
    // Heights of the last widths asked for, so a layout pass that asks
    // again gets them without laying out again.
    mutable std::array<std::pair<int, int>, 4> heights_{};
    mutable std::size_t nextHeight_ = 0;
    mutable int layouts_ = 0;
    mutable int idealWidth_ = -1;
    mutable bool estimated_ = false;

    int anchor_ = 0;
    int cursor_ = 0;
    bool selecting_ = false;
    int pressedLink_ = -1;
    int focusedLink_ = -1;
    QBasicTimer tripleClick_;
    QPoint tripleClickPoint_;
};

}  // namespace Velmarix
