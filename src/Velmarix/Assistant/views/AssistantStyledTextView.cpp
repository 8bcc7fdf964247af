/*
 * Draws read-only styled text with one QTextLayout and gives it selection, links, keyboard
 * movement and an accessibility interface. The constructor flattens the styled runs into one
 * string with format and link ranges, and the later code works on offsets into that string.
 * Geometry is lazy: painting, hit testing and cursor queries call layOut() for the current width
 * first, while size queries may answer with an estimate that is corrected once the view is shown
 * or resized. Mouse, keyboard and assistive tools change the selection through select(), which
 * repaints and notifies. Changes to font, wrapping or alignment must go through forgetLayout(), or
 * stale lines and heights stay in use.
 */
#include "Velmarix/Assistant/views/AssistantStyledTextView.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QShowEvent>
#include <QPainter>
#include <QStyle>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <cmath>

#include "VelmarQtPlatform/AnyObject.h"
#include "VelmarQtPlatform/Clipboard.h"
#include "Velmarix/Assistant/views/AssistantMarkdown.h"
#include "Velmarix/Kit/views/PaintedText.h"
#include "Velmarix/Kit/views/Palette.h"

namespace Velmarix {

namespace {

// A stretch without a break shorter than this never wraps anywhere: it
// costs little at any width.
constexpr int shortestLongRun = 16;

QColor color(const AssistantMarkdownColor& c) {
    return QColor::fromRgbF(static_cast<float>(c.red), static_cast<float>(c.green), static_cast<float>(c.blue),
                            static_cast<float>(c.alpha));
}

// Line separators become newlines one for one, so an offset into the result is the same offset
// into the laid out text. The accessible interface relies on this when it cuts plainText() by
// positions.
QString copied(QString text) { return text.replace(QChar::LineSeparator, QLatin1Char('\n')); }

// The view to assistive tools: read-only text with its selection, as the
// text browser it replaces gave them.
class StyledTextAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit StyledTextAccessible(AssistantStyledTextView* view) : QAccessibleWidget(view, QAccessible::StaticText) {}

    QString text(QAccessible::Text kind) const override {
        // The whole text serves as both name and value, so a tool that ignores the text interface
        // can still read it.
        if (kind == QAccessible::Name || kind == QAccessible::Value) return view()->plainText();
        return QAccessibleWidget::text(kind);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        s.selectableText = true;
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        // The cast to the second base must come before the conversion to void*: that base lies at
        // another address within the object, and the caller turns the pointer straight back into a
        // QAccessibleTextInterface.
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    void selection(int index, int* start, int* end) const override {
        *start = *end = 0;
        // There is at most one selection, so index 0 is the only valid one. Other indexes, or an
        // empty selection, report the range 0 to 0.
        if (index == 0 && selectionCount() == 1) {
            *start = view()->selectionStart();
            *end = view()->selectionEnd();
        }
    }
    int selectionCount() const override { return view()->selectionStart() != view()->selectionEnd() ? 1 : 0; }
    void addSelection(int start, int end) override { view()->select(start, end); }
    // Removing the selection collapses it onto the cursor, so the cursor itself stays where it
    // was.
    void removeSelection(int) override { view()->select(view()->cursorPosition(), view()->cursorPosition()); }
    void setSelection(int, int start, int end) override { view()->select(start, end); }
    int cursorPosition() const override { return view()->cursorPosition(); }
    void setCursorPosition(int position) override { view()->select(position, position); }
    QString text(int start, int end) const override { return view()->plainText().mid(start, end - start); }
    int characterCount() const override { return view()->characterCount(); }
    // The width is the distance to the next cursor position. Where that position does not lie
    // further right, as when it starts the next line, the width falls back to 1. The rectangle is
    // returned in screen coordinates, hence the mapping at the end.
    QRect characterRect(int offset) const override {
        const QRect at = view()->cursorRect(offset);
        const QRect next = view()->cursorRect(std::min(offset + 1, view()->characterCount()));
        QRect rect(at.topLeft(), QSize(std::max(1, next.left() - at.left()), at.height()));
        return QRect(view()->mapToGlobal(rect.topLeft()), rect.size());
    }
    int offsetAtPoint(const QPoint& point) const override { return view()->positionAt(view()->mapFromGlobal(point)); }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int* start, int* end) const override {
        *start = offset;
        *end = offset;
        return {};
    }

private:
    AssistantStyledTextView* view() const { return static_cast<AssistantStyledTextView*>(widget()); }
};

// The views alive now. Qt asks the factory about every object of the
// process, a web engine's own among them, which carry no type information
// to cast by: a view is known by its address alone.
VelmarQtPlatform::KnownObjects<AssistantStyledTextView>& liveViews() {
    // Never destroyed: a view may outlive the statics at exit.
    static auto* views = new VelmarQtPlatform::KnownObjects<AssistantStyledTextView>;
    return *views;
}

// Returns null for an object that is not a live view, so Qt goes on to its other factories. The
// pointer is only compared by address before it is known to be a view.
QAccessibleInterface* accessibleStyledText(const QString&, QObject* object) {
    auto* view = liveViews().find(object);
    return view ? new StyledTextAccessible(view) : nullptr;
}

}  // namespace

AssistantStyledTextView::AssistantStyledTextView(const AssistantStyledText& text, const QFont& font,
                                                 AssistantLinkHandler onLink, QWidget* parent)
    : QWidget(parent), onLink_(std::move(onLink)) {
    // The static makes the factory install once per process, when the first view is built, however
    // many views follow.
    static const bool accessible = [] {
        QAccessible::installFactory(accessibleStyledText);
        return true;
    }();
    (void)accessible;
    // Registered before the setup below, so an accessibility query raised by it already finds the
    // view. The destructor takes the address out again before the base class is torn down.
    liveViews().add(this);

    setFont(font);
    // pixelSize() is -1 for a font sized in points, and 13 stands in then. Only the family is
    // taken from the result, so code runs keep the size of the view's font.
    const QString monospace = monospacedFont(font.pixelSize() > 0 ? font.pixelSize() : 13).family();
    for (const auto& run : text.runs()) {
        QString piece = QString::fromStdString(run.text);
        // QTextLayout breaks a line at a line separator but not at a newline. The swap keeps the
        // length, so range positions need no correction.
        piece.replace(QLatin1Char('\n'), QChar::LineSeparator);
        QTextCharFormat format;
        format.setForeground(Palette::primaryText());
        if (run.intents & AssistantInlineIntent::emphasized) format.setFontItalic(true);
        if (run.intents & AssistantInlineIntent::stronglyEmphasized) format.setFontWeight(QFont::Bold);
        if (run.intents & AssistantInlineIntent::code) format.setFontFamilies({monospace});
        if (run.strikethrough) format.setFontStrikeOut(true);
        if (run.background) format.setBackground(color(*run.background));
        // The run starts where the text collected so far ends, so this must be read before the
        // piece is appended. With "ab" already in place, a linked run "cde" gets the range 2 to 5,
        // its end exclusive. The ranges therefore follow one another without gaps, which
        // idealWidth() needs.
        const int start = static_cast<int>(text_.size());
        if (run.link) {
            const QString url = QString::fromStdString(*run.link);
            format.setAnchor(true);
            format.setAnchorHref(url);
            // Set after the primary text colour above, which it replaces for links.
            format.setForeground(AssistantMarkdown::tint());
            links_.push_back({start, start + static_cast<int>(piece.size()), url});
        }
        text_ += piece;
        formats_.push_back({start, static_cast<int>(piece.size()), format});
    }
    ownDirection_ = ownDirection(text_);
    measureFont();
    layout_.setText(text_);
    layout_.setFont(font);
    layout_.setFormats(formats_);
    // The glyphs stay after a layout: without them every paint would take
    // the whole text apart again (a long message scrolled, each step).
    layout_.setCacheEnabled(true);

    setAutoFillBackground(false);
    setCursor(Qt::IBeamCursor);
    // Moves without a pressed button matter only for the pointing hand over a link, so text
    // without links does not ask for them. In the same way only text with links becomes a Tab
    // stop.
    setMouseTracking(!links_.empty());
    setFocusPolicy(links_.empty() ? Qt::ClickFocus : Qt::StrongFocus);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Without this flag a layout would not ask heightForWidth() and would give wrapped text a
    // height that ignores its width.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

AssistantStyledTextView::~AssistantStyledTextView() { liveViews().remove(this); }

// Unwrapped text has a fixed size and no height that follows the width. The layout must be
// forgotten here because laidOutWidth_ means different things in the two modes: unwrapped, 0
// stands for every width, while wrapped it is a real width.
void AssistantStyledTextView::setWrapping(bool wrapping) {
    if (wrapping == wrapping_) return;
    wrapping_ = wrapping;
    QSizePolicy policy = wrapping ? QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred)
                                  : QSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    policy.setHeightForWidth(wrapping);
    setSizePolicy(policy);
    forgetLayout();
    updateGeometry();
}

QSize AssistantStyledTextView::naturalSize() const {
    // sizeHint() calls back here when the text is unwrapped. The two test opposite cases of the
    // same flag, so the calls do not circle.
    if (wrapping_) return sizeHint();
    layOutUnwrapped();
    return natural_;
}

void AssistantStyledTextView::setAlignment(Qt::Alignment alignment) {
    if (alignment == alignment_) return;
    alignment_ = alignment;
    // Alignment is applied while the lines are made, so a repaint alone would show them at their
    // old places.
    forgetLayout();
    update();
}

void AssistantStyledTextView::setBackdrop(const QColor& fill, const QColor& border) {
    fill_ = fill;
    border_ = border;
    update();
}

QString AssistantStyledTextView::plainText() const { return copied(text_); }

// Ranges are half open: a position at the end of one belongs to the next. A position past the
// text, or any position in empty text, gives a default format.
QTextCharFormat AssistantStyledTextView::formatAt(int position) const {
    for (const auto& range : formats_)
        if (position >= range.start && position < range.start + range.length) return range.format;
    return {};
}

// Drops all that depends on font, alignment, direction or wrapping. The long runs found by
// layOut() stay, since they follow from the text alone.
void AssistantStyledTextView::forgetLayout() {
    laidOutWidth_ = -1;
    heights_ = {};
    idealWidth_ = -1;
}

void AssistantStyledTextView::measureFont() {
    const QFontMetricsF metrics(font());
    lineSpacing_ = static_cast<int>(std::ceil(metrics.lineSpacing()));
    // At least 1, because layOut() and heightForWidth() calculate with this width and layOut()
    // divides by it.
    averageCharWidth_ = std::max(1.0, metrics.averageCharWidth());
}

// Lays the text out once for all widths and records its size in natural_. Later calls return at
// once until forgetLayout() sets laidOutWidth_ back to -1.
void AssistantStyledTextView::layOutUnwrapped() const {
    if (laidOutWidth_ >= 0) return;
    // Code keeps the program's direction, whatever its strings and comments hold.
    QTextOption option(alignment_);
    option.setWrapMode(QTextOption::NoWrap);
    layout_.setTextOption(option);
    qreal y = 0, widest = 0;
    layout_.beginLayout();
    for (;;) {
        QTextLine line = layout_.createLine();
        if (!line.isValid()) break;
        line.setLeadingIncluded(true);
        // Wider than any widget can be: a line ends only at a hard break.
        line.setLineWidth(QWIDGETSIZE_MAX);
        line.setPosition(QPointF(0, y));
        y += line.height();
        widest = std::max(widest, line.naturalTextWidth());
    }
    layout_.endLayout();
    ++layouts_;
    laidOutWidth_ = 0;  // stands for every width
    const QMargins m = contentsMargins();
    // One pixel more, for the cursor at the end of the widest line.
    natural_ = QSize(std::min<int>(static_cast<int>(std::ceil(widest)) + 1 + m.left() + m.right(), QWIDGETSIZE_MAX),
                     std::min<int>(std::max(static_cast<int>(std::ceil(y)), lineSpacing_) + m.top() + m.bottom(),
                                   QWIDGETSIZE_MAX));
}

// Makes the lines for one width and remembers the height. Only the latest layout is kept, so a
// call with another width replaces the lines that painting and hit testing use; those callers
// therefore ask for width() first.
void AssistantStyledTextView::layOut(int width) const {
    if (!wrapping_) return layOutUnwrapped();
    width = std::max(width, 0);
    if (width == laidOutWidth_) return;
    if (!runsKnown_ && text_.size() > shortestLongRun) {
        // Collects the stretches between two allowed line breaks that are longer than
        // shortestLongRun. With breaks at 5 and 40 the stretch of 35 characters is stored as (5,
        // 40); one of 16 is not. This is done once, as the text does not change.
        QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text_);
        int previous = 0;
        for (int at = breaks.toNextBoundary(); at >= 0; at = breaks.toNextBoundary()) {
            if (at - previous > shortestLongRun) runs_.emplace_back(previous, at);
            previous = at;
        }
        runsKnown_ = true;
    }
    const QMargins m = contentsMargins();
    const qreal lineWidth = std::max(1, width - m.left() - m.right());
    // A line that starts in a run of more than four lines' worth wraps
    // anywhere: at words, Qt would look for the run's end on every line.
    const int longRun = std::max(shortestLongRun, static_cast<int>(4 * lineWidth / averageCharWidth_));

    // The direction found in the text wins over that of the widget. The alignment is then mirrored
    // for right-to-left text, unless it is marked absolute.
    const Qt::LayoutDirection direction = ownDirection_.value_or(layoutDirection());
    QTextOption option(QStyle::visualAlignment(direction, alignment_));
    option.setTextDirection(direction);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout_.setTextOption(option);
    bool anywhere = false;
    std::size_t run = 0;
    int start = 0;
    qreal y = 0;
    layout_.beginLayout();
    for (;;) {
        while (run < runs_.size() && runs_[run].second <= start) ++run;
        // `start` only grows, so `run` moves forward through the list and never back. The test
        // looks at what is left of the run: with a limit of 200 and a run from 0 to 1000, a line
        // starting at 700 wraps anywhere, while one starting at 800 has exactly 200 left and goes
        // back to word boundaries.
        const bool inLongRun =
            run < runs_.size() && runs_[run].first <= start && runs_[run].second - start > longRun;
        if (inLongRun != anywhere) {
            anywhere = inLongRun;
            option.setWrapMode(anywhere ? QTextOption::WrapAnywhere : QTextOption::WrapAtWordBoundaryOrAnywhere);
            // The option is changed between two lines of the same layout, so it must be set before
            // createLine() for the line it is meant for.
            layout_.setTextOption(option);
        }
        QTextLine line = layout_.createLine();
        if (!line.isValid()) break;
        line.setLeadingIncluded(true);
        // The width decides how much text the line takes, so height and text length are read only
        // after it is set.
        line.setLineWidth(lineWidth);
        line.setPosition(QPointF(0, y));
        y += line.height();
        start = line.textStart() + line.textLength();
    }
    layout_.endLayout();
    ++layouts_;
    laidOutWidth_ = width;
    const int height = static_cast<int>(std::ceil(y)) + m.top() + m.bottom();
    // The heights form a small ring in which the newest entry replaces the oldest. The width is
    // stored plus one, so an empty entry with key 0 matches no width, not even width 0, which is
    // looked up as 1.
    heights_[nextHeight_] = {width + 1, height};
    nextHeight_ = (nextHeight_ + 1) % heights_.size();
}

// Answers from three sources in turn: a height already laid out, a real layout if the view is
// visible at exactly this width, and otherwise an estimate.
int AssistantStyledTextView::heightForWidth(int width) const {
    if (!wrapping_) return naturalSize().height();
    width = std::max(width, 0);
    for (const auto& [known, height] : heights_)
        if (known == width + 1) return height;
    if (isVisible() && width == this->width()) return laidOutHeight(width);
    // Layouts ask at widths a view passes through or never takes: before it
    // is shown, at the width its size hint names, at the width it is about
    // to get. An estimate serves them; once the view has the width, it is
    // laid out there and its layout asks again.
    estimated_ = true;
    const QMargins m = contentsMargins();
    const double room = std::max(1, width - m.left() - m.right());
    // For 1000 characters of width 8 in a room of 400 this gives 20 lines, at a line spacing of 18
    // a height of 360 plus margins. Hard breaks are not counted. The clamp keeps the conversion to
    // int in range and gives empty text one line.
    const double lines = std::ceil(static_cast<double>(characterCount()) * averageCharWidth_ / room);
    return static_cast<int>(std::clamp(lines, 1.0, 100'000.0)) * lineSpacing_ + m.top() + m.bottom();
}

// Gives the exact height at any width, at the cost of a layout if it is not remembered. That
// layout stays the current one, so the next paint at another width lays out again.
int AssistantStyledTextView::laidOutHeight(int width) const {
    if (!wrapping_) return naturalSize().height();
    width = std::max(width, 0);
    for (const auto& [known, height] : heights_)
        if (known == width + 1) return height;
    layOut(width);
    for (const auto& [known, height] : heights_)
        if (known == width + 1) return height;
    return lineSpacing_;
}

void AssistantStyledTextView::showEvent(QShowEvent* event) {
    if (std::exchange(estimated_, false)) updateGeometry();
    QWidget::showEvent(event);
}

void AssistantStyledTextView::resizeEvent(QResizeEvent* event) {
    // The flag is cleared before the wrapping test, so it does not linger for unwrapped text. An
    // estimate handed out earlier forces a new geometry pass even if the width is unchanged.
    const bool estimated = std::exchange(estimated_, false);
    // Unwrapped, the height does not follow the width.
    if (wrapping_ &&
        (estimated || (event->size().width() != event->oldSize().width() && !placedWhole(event->size()))))
        updateGeometry();
    QWidget::resizeEvent(event);
}

bool AssistantStyledTextView::placedWhole(const QSize& size) const {
    // A parent that places its children by hand (a table's grid) and gave
    // this view at least the height it laid out for the width has nothing
    // to learn: telling it would post a layout request, which Qt compares
    // against every event pending, once per cell of a table.
    const QWidget* parent = parentWidget();
    if (!parent || parent->layout() || isWindow()) return false;
    for (const auto& [known, height] : heights_)
        if (known == size.width() + 1) return size.height() >= height;
    // No height is remembered for this width, so nothing shows that the given one is enough, and
    // the caller asks for a new pass.
    return false;
}

QSize AssistantStyledTextView::sizeHint() const {
    if (!wrapping_) return naturalSize();
    // The width is an estimate that lays nothing out (a box layout gives
    // this view the width it has room for); the height is the view's at the
    // width it has, which a layout aligned to the top takes as its own.
    const QMargins m = contentsMargins();
    const int characters = std::clamp(static_cast<int>(text_.size()), 1, 80);
    return QSize(static_cast<int>(std::ceil(characters * averageCharWidth_)) + m.left() + m.right(),
                 heightForWidth(width()));
}

QSize AssistantStyledTextView::minimumSizeHint() const {
    // A readable width, estimated without a layout: a block nested so deep
    // that the message cannot give it that much scrolls sideways instead.
    // No height beyond the padding: the height follows the width, and a
    // line of the main font would be more than a line of a script a
    // fallback font draws lower (Hebrew, Arabic), a sum of such minimums
    // higher than the conversation they stand in.
    const QMargins m = contentsMargins();
    return QSize(static_cast<int>(std::ceil(AssistantMarkdown::readableCharacters * averageCharWidth_)) + m.left() +
                     m.right(),
                 m.top() + m.bottom());
}

// The width of the widest line if nothing wrapped, without margins. It is measured from font
// metrics, so the current layout is left alone, and cached until forgetLayout().
int AssistantStyledTextView::idealWidth() const {
    if (idealWidth_ >= 0) return idealWidth_;
    qreal widest = 0, current = 0;
    for (const auto& range : formats_) {
        // The run's format holds only what differs, such as bold or the code family; the rest
        // comes from the view's font.
        const QFontMetricsF metrics(range.format.font().resolve(font()));
        const QString piece = text_.mid(range.start, range.length);
        qsizetype from = 0;
        for (;;) {
            const qsizetype separator = piece.indexOf(QChar::LineSeparator, from);
            // `current` carries over from run to run, because neighbouring runs can share a line.
            // For the runs "ab", separator, "c" and then "d", the widths compared are those of
            // "ab" and of "c" plus "d".
            current += metrics.horizontalAdvance(piece.mid(from, separator < 0 ? -1 : separator - from));
            if (separator < 0) break;
            widest = std::max(widest, current);
            current = 0;
            from = separator + 1;
        }
    }
    widest = std::max(widest, current);
    idealWidth_ = static_cast<int>(std::ceil(widest));
    return idealWidth_;
}

// The result is in view coordinates and one pixel wide. Positions outside the text are clamped,
// and if the layout has no line for the position the answer is a line-high rectangle at the top
// left margin.
QRect AssistantStyledTextView::cursorRect(int position) const {
    layOut(width());
    const QMargins m = contentsMargins();
    position = std::clamp(position, 0, characterCount());
    const QTextLine line = layout_.lineForTextPosition(position);
    if (!line.isValid()) return QRect(m.left(), m.top(), 1, lineSpacing_);
    const qreal x = line.cursorToX(position);
    return QRect(static_cast<int>(x) + m.left(), static_cast<int>(line.y()) + m.top(), 1,
                 static_cast<int>(std::ceil(line.height())));
}

int AssistantStyledTextView::lineAt(qreal y) const {
    // The last line that starts at or above `y`.
    int low = 0, high = layout_.lineCount() - 1;
    while (low < high) {
        // Rounding up matters: with low 0 and high 1 the middle is 1, so either branch narrows the
        // range. Rounded down it would be 0, and setting low to 0 again would loop forever.
        // Callers check first that there is at least one line.
        const int middle = (low + high + 1) / 2;
        if (layout_.lineAt(middle).y() <= y) low = middle;
        else high = middle - 1;
    }
    return low;
}

// A point above the text gives position 0 and one below the last line gives the end, so a drag
// that leaves the view still selects up to the edge.
int AssistantStyledTextView::positionAt(const QPoint& point) const {
    layOut(width());
    const int count = layout_.lineCount();
    if (count == 0) return 0;
    const QMargins m = contentsMargins();
    const qreal x = point.x() - m.left(), y = point.y() - m.top();
    if (y < 0) return 0;
    const int index = lineAt(y);
    const QTextLine line = layout_.lineAt(index);
    if (index == count - 1 && y >= line.y() + line.height()) return characterCount();
    return line.xToCursor(x);
}

int AssistantStyledTextView::linkAt(const QPoint& point) const {
    if (links_.empty()) return -1;
    layOut(width());
    if (layout_.lineCount() == 0) return -1;
    const QMargins m = contentsMargins();
    const qreal x = point.x() - m.left(), y = point.y() - m.top();
    const QTextLine line = layout_.lineAt(lineAt(y));
    // lineAt() returns the nearest line even for points above or below the text, so the hit has to
    // be confirmed here.
    if (y < line.y() || y >= line.y() + line.height()) return -1;
    // Over a character of the line, not beside it.
    const int at = line.xToCursor(x, QTextLine::CursorOnCharacter);
    // In right-to-left text the next position lies to the left of the character, so the two edges
    // are compared by minimum and maximum.
    const qreal left = line.cursorToX(at), right = line.cursorToX(at + 1);
    if (x < std::min(left, right) || x > std::max(left, right)) return -1;
    for (std::size_t l = 0; l < links_.size(); ++l)
        if (at >= links_[l].start && at < links_[l].end) return static_cast<int>(l);
    return -1;
}

QString AssistantStyledTextView::selectedText() const {
    return copied(text_.mid(selectionStart(), selectionEnd() - selectionStart()));
}

// The anchor is the end that stays and the cursor the end that moves, so the anchor may be the
// larger of the two. Both are clamped to the text. An unchanged pair returns early, which spares a
// repaint and an event on mouse moves within one character.
void AssistantStyledTextView::select(int anchor, int cursor) {
    anchor = std::clamp(anchor, 0, characterCount());
    cursor = std::clamp(cursor, 0, characterCount());
    if (anchor == anchor_ && cursor == cursor_) return;
    const bool moved = cursor != cursor_;
    anchor_ = anchor;
    cursor_ = cursor;
    update();
    // A changed anchor alone does not call the follower. The rectangle it gets is in view
    // coordinates.
    if (moved && follower_) follower_(cursorRect(cursor_));
    if (QAccessible::isActive()) {
        QAccessibleTextSelectionEvent changed(this, selectionStart(), selectionEnd());
        changed.setCursorPosition(cursor_);
        QAccessible::updateAccessibility(&changed);
    }
}

void AssistantStyledTextView::copy() const {
    if (selectionStart() != selectionEnd()) VelmarQtPlatform::Clipboard::writeText(selectedText().toStdString());
}

// ---- drawing --------------------------------------------------------------------------------

void AssistantStyledTextView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QRectF area = QRectF(rect());
    if (fill_.alpha() > 0) painter.fillRect(area, fill_);
    if (border_.alpha() > 0) {
        QPen pen(border_, 0.5, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        painter.setPen(pen);
        // The pen is 0.5 wide and centred on the path, so an inset of 0.25 keeps the whole stroke
        // inside the widget.
        painter.drawRect(area.adjusted(0.25, 0.25, -0.25, -0.25));
    }
    // Needed before drawing: a resize or forgetLayout() may have left the lines made for something
    // else.
    layOut(width());
    QList<QTextLayout::FormatRange> selections;
    if (selectionStart() != selectionEnd()) {
        const auto group = hasFocus() ? QPalette::Active : QPalette::Inactive;
        QTextLayout::FormatRange selected;
        selected.start = selectionStart();
        selected.length = selectionEnd() - selectionStart();
        selected.format.setBackground(palette().brush(group, QPalette::Highlight));
        selected.format.setForeground(palette().brush(group, QPalette::HighlightedText));
        selections.push_back(selected);
    }
    const QMargins m = contentsMargins();
    // The selection is laid over the text as an extra format, so selecting needs no new layout.
    // The event's rectangle limits drawing to the lines that need it.
    layout_.draw(&painter, QPointF(m.left(), m.top()), selections, QRectF(event->rect()));
}

void AssistantStyledTextView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        // The metrics, the layout's own font and the cached sizes all depend on the font and have
        // to change together, before the parent layout is told to ask again.
        measureFont();
        layout_.setFont(font());
        forgetLayout();
        updateGeometry();
    }
    // Text with a direction of its own ignores the widget's, so its layout stays valid.
    if (event->type() == QEvent::LayoutDirectionChange && !ownDirection_) {
        forgetLayout();
        update();
    }
    QWidget::changeEvent(event);
}

// ---- mouse ----------------------------------------------------------------------------------

void AssistantStyledTextView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const QPoint point = event->position().toPoint();
    // A press soon after a double click and close to it counts as the third click and selects
    // everything. It returns before pressedLink_ is set, so the release that follows opens no
    // link.
    if (tripleClick_.isActive() &&
        (point - tripleClickPoint_).manhattanLength() < QApplication::startDragDistance()) {
        tripleClick_.stop();
        selectAll();
        return;
    }
    pressedLink_ = linkAt(point);
    const int at = positionAt(point);
    // With Shift the old anchor stays and the selection stretches to the click; otherwise both
    // ends land on the click, which clears the selection.
    select(event->modifiers() & Qt::ShiftModifier ? anchor_ : at, at);
    selecting_ = true;
}

void AssistantStyledTextView::mouseMoveEvent(QMouseEvent* event) {
    const QPoint point = event->position().toPoint();
    if (selecting_ && (event->buttons() & Qt::LeftButton)) {
        select(anchor_, positionAt(point));
        return;
    }
    if (!links_.empty()) setCursor(linkAt(point) >= 0 ? Qt::PointingHandCursor : Qt::IBeamCursor);
}

void AssistantStyledTextView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    selecting_ = false;
    // Cleared on each left release, whichever way the method ends, so a link pressed earlier
    // cannot be opened by a later click.
    const int pressed = std::exchange(pressedLink_, -1);
    // A release that leaves text selected ends a drag or a double click, not a click on a link.
    // The text is offered to the selection clipboard if there is one.
    if (selectionStart() != selectionEnd()) {
        if (VelmarQtPlatform::Clipboard::hasSelection())
            VelmarQtPlatform::Clipboard::writeSelectionText(selectedText().toStdString());
        return;
    }
    // A click, not a drag, on the link it began on: the owner's handler
    // opens it, and may rebuild this view, so nothing here runs after it.
    if (pressed >= 0 && linkAt(event->position().toPoint()) == pressed && onLink_) {
        // The handler is copied because it may destroy this view, and onLink_ with it, while it is
        // still running.
        const AssistantLinkHandler handler = onLink_;
        handler(QUrl(links_[static_cast<std::size_t>(pressed)].url));
    }
}

void AssistantStyledTextView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    const int at = positionAt(event->position().toPoint());
    QTextBoundaryFinder words(QTextBoundaryFinder::Word, text_);
    words.setPosition(at);
    // A position at the start of a word is kept; otherwise the search goes back to the previous
    // boundary. In "foo bar" a double click at position 5 finds 4 and then 7, and selects "bar".
    const int start = words.boundaryReasons() & QTextBoundaryFinder::StartOfItem ? at : words.toPreviousBoundary();
    words.setPosition(at);
    const int end = words.toNextBoundary();
    select(start < 0 ? 0 : start, end < 0 ? characterCount() : end);
    // Otherwise a small move before the release would replace the word with a selection by
    // characters.
    selecting_ = false;
    tripleClickPoint_ = event->position().toPoint();
    tripleClick_.start(QApplication::doubleClickInterval(), this);
}

void AssistantStyledTextView::timerEvent(QTimerEvent* event) {
    // A QBasicTimer repeats until stopped, so the first timeout ends the wait for a third click.
    if (event->timerId() == tripleClick_.timerId()) tripleClick_.stop();
    QWidget::timerEvent(event);
}

void AssistantStyledTextView::contextMenuEvent(QContextMenuEvent* event) {
    // Qt's own entries, in Qt's own words, as the text browser offered them.
    auto* menu = new QMenu(this);
    // popup() returns at once, so the menu has to outlive this method and deletes itself when
    // closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* copyAction =
        menu->addAction(QCoreApplication::translate("QWidgetTextControl", "&Copy"), this, [this] { copy(); });
    copyAction->setShortcut(QKeySequence::Copy);
    copyAction->setEnabled(selectionStart() != selectionEnd());
    const int link = linkAt(event->pos());
    if (link >= 0) {
        // The address is copied into the action, which runs after this method has returned.
        const std::string url = links_[static_cast<std::size_t>(link)].url.toStdString();
        menu->addAction(QCoreApplication::translate("QWidgetTextControl", "Copy &Link Location"), this,
                        [url] { VelmarQtPlatform::Clipboard::writeText(url); });
    }
    menu->addSeparator();
    QAction* all =
        menu->addAction(QCoreApplication::translate("QWidgetTextControl", "Select All"), this, [this] { selectAll(); });
    all->setShortcut(QKeySequence::SelectAll);
    all->setEnabled(characterCount() > 0);
    menu->popup(event->globalPos());
}

// ---- keyboard -------------------------------------------------------------------------------

bool AssistantStyledTextView::event(QEvent* event) {
    // Copy and select-all belong to the focused text, before any shortcut of the window.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::SelectAll)) {
            // Accepting the override makes Qt deliver the key as an ordinary press, which
            // keyPressEvent() then handles. Nothing is copied or selected here.
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

bool AssistantStyledTextView::move(QKeyEvent* event) {
    struct Step {
        QKeySequence::StandardKey move, extend;
    };
    // The order of the rows is tied to the case numbers of the switch below; a row added or moved
    // here needs the same change there.
    static const Step steps[] = {
        {QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar},
        {QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar},
        {QKeySequence::MoveToNextWord, QKeySequence::SelectNextWord},
        {QKeySequence::MoveToPreviousWord, QKeySequence::SelectPreviousWord},
        {QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine},
        {QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine},
        {QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine},
        {QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine},
        {QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument},
        {QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const bool extend = event->matches(steps[i].extend);
        if (!extend && !event->matches(steps[i].move)) continue;
        layOut(width());
        int to = cursor_;
        const QTextLine line = layout_.lineForTextPosition(cursor_);
        switch (i) {
            case 0: to = layout_.nextCursorPosition(cursor_); break;
            case 1: to = layout_.previousCursorPosition(cursor_); break;
            case 2: to = layout_.nextCursorPosition(cursor_, QTextLayout::SkipWords); break;
            case 3: to = layout_.previousCursorPosition(cursor_, QTextLayout::SkipWords); break;
            case 4: to = line.isValid() ? line.textStart() : 0; break;
            case 5: {
                // Before the hard break that ends the line, not past it on the next.
                to = line.isValid() ? line.textStart() + line.textLength() : characterCount();
                // For a line that starts at 0 and holds "ab" and a separator, start plus length is
                // 3, which already belongs to the next line. The step back gives 2, the place
                // right after "b".
                if (line.isValid() && to > line.textStart() && text_.at(to - 1) == QChar::LineSeparator) --to;
                break;
            }
            case 6:
            case 7: {
                // Up from the first line goes to the start of the text and down from the last line
                // to its end. In between, the cursor lands at the same x on the neighbouring line,
                // worked out afresh from the current position at each step.
                const int next = line.isValid() ? line.lineNumber() + (i == 6 ? 1 : -1) : -1;
                if (next < 0) to = 0;
                else if (next >= layout_.lineCount()) to = characterCount();
                else to = layout_.lineAt(next).xToCursor(line.cursorToX(cursor_));
                break;
            }
            case 8: to = 0; break;
            default: to = characterCount(); break;
        }
        // Plain movement puts both ends on the target and so clears the selection; extending
        // leaves the anchor alone.
        select(extend ? anchor_ : to, to);
        return true;
    }
    return false;
}

void AssistantStyledTextView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && focusedLink_ >= 0 && onLink_) {
        // Copied for the same reason as on a mouse release: the handler may destroy the view
        // during the call.
        const AssistantLinkHandler handler = onLink_;
        handler(QUrl(links_[static_cast<std::size_t>(focusedLink_)].url));
        return;
    }
    if (move(event)) return;
    // Keys not used here go to the base class, which ignores them so that a parent, such as a
    // scrolling one, can take them.
    QWidget::keyPressEvent(event);
}

bool AssistantStyledTextView::focusNextPrevChild(bool next) {
    // Tab walks the links of the text before it leaves it, each link selected in turn.
    const int count = static_cast<int>(links_.size());
    // With two links, Tab goes from none to 0, then to 1, and then to 2, which is out of range, so
    // focus leaves the view. Backwards it starts at 1 and leaves after 0. Without links both
    // directions leave at once.
    const int to = focusedLink_ < 0 ? (next ? 0 : count - 1) : focusedLink_ + (next ? 1 : -1);
    if (to >= 0 && to < count) {
        focusedLink_ = to;
        select(links_[static_cast<std::size_t>(to)].start, links_[static_cast<std::size_t>(to)].end);
        return true;
    }
    focusedLink_ = -1;
    return QWidget::focusNextPrevChild(next);
}

void AssistantStyledTextView::focusInEvent(QFocusEvent* event) {
    // Focus arriving by Tab selects the first link, by Backtab the last, so the walk continues
    // from the side it came in on. A click leaves the selection to the mouse code.
    if (!links_.empty() && (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason)) {
        focusedLink_ = event->reason() == Qt::TabFocusReason ? 0 : static_cast<int>(links_.size()) - 1;
        const Link& link = links_[static_cast<std::size_t>(focusedLink_)];
        select(link.start, link.end);
    }
    // The selection is painted in the active or inactive colours depending on focus, so gaining or
    // losing it needs a repaint.
    update();
    QWidget::focusInEvent(event);
}

void AssistantStyledTextView::focusOutEvent(QFocusEvent* event) {
    // A popup menu or a switch to another window takes focus only for a while, so the link stays
    // current and Return still opens it afterwards.
    if (event->reason() != Qt::PopupFocusReason && event->reason() != Qt::ActiveWindowFocusReason) focusedLink_ = -1;
    update();
    QWidget::focusOutEvent(event);
}

}  // namespace Velmarix
