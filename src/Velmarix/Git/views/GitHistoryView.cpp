/*
 * Shows a repository's commits as a list with their graph, beside the text of the selected one.
 * Changes in the history model lead to refresh(), which picks the page of each stack, while clicks
 * go back to the model as a selection or a reload. The commit text fills its document in pieces
 * from the event loop. A very long line stands there as one object character, and the widget
 * itself draws it, finds positions in it, selects and copies it. A worker thread measures such
 * lines; a generation number drops results that belong to an earlier text.
 */
#include "Velmarix/Git/views/GitHistoryView.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextObjectInterface>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <numeric>
#include <thread>

#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarPlatform/SystemLog.h"
#include "Velmarix/Git/views/GitGraphGlyphs.h"
#include "Velmarix/Git/views/GitText.h"
#include "Velmarix/Kit/views/OutsideText.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Kit/views/SidewaysScroll.h"

namespace Velmarix {

using VelmarRuntime::GitHistoryRow;

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

QColor grey(double white) { return QColor::fromRgbF(white, white, white); }
QColor rgb(double r, double g, double b, double a = 1) { return QColor::fromRgbF(r, g, b, a); }
const QColor& accentColor() {
    static const QColor c = rgb(0.48, 0.75, 0.96);
    return c;
}
const QColor& additionColor() {
    static const QColor c = rgb(0.48, 0.85, 0.62);
    return c;
}
const QColor& removalColor() {
    static const QColor c = rgb(0.98, 0.53, 0.57);
    return c;
}
QColor withAlpha(QColor c, double alpha) {
    c.setAlphaF(static_cast<float>(alpha));
    return c;
}

QFont mono(int size, QFont::Weight weight = QFont::Normal) {
    QFont font(QStringLiteral("monospace"));
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(size);
    font.setWeight(weight);
    return font;
}

// An empty state filling its space: a symbol over one line of text.
QLabel* placeholder(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(systemFont(15, QFont::DemiBold));
    setLabelColor(label, Palette::secondaryText());
    return label;
}

QToolButton* toolButton(const QString& symbolName, const QString& title, QWidget* parent) {
    auto* button = new QToolButton(parent);
    // Buttons read an ampersand as a shortcut mark, so the title goes through withoutMnemonics().
    // Without a title the symbol stands alone.
    button->setText(title.isEmpty() ? gitSymbol(symbolName) : gitSymbol(symbolName) + "  " + withoutMnemonics(title));
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(
        "QToolButton { color: rgba(255,255,255,200); background: rgba(255,255,255,18); border-radius: 6px;"
        " padding: 4px 9px; }"
        "QToolButton:hover { background: rgba(255,255,255,34); }"
        "QToolButton:disabled { color: rgba(255,255,255,80); }");
    return button;
}

}  // namespace

// ---- list ---------------------------------------------------------------------------------------------

void GitHistoryListModel::setRows(const std::vector<GitHistoryRow>& rows) {
    // A reset makes the list view forget its selection, which is why showRows() ends by restoring
    // it.
    beginResetModel();
    rows_ = rows;
    endResetModel();
}

int GitHistoryListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant GitHistoryListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
    const auto& row = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole:
        case subjectRole: return gitDisplayText(row.subject);
        // An invalid value marks a row that only continues the graph. The delegate and the
        // selection handler tell commits from such rows by this.
        case hashRole: return row.hash ? q(*row.hash) : QVariant();
        case graphRole: return q(row.graph);
        case authorRole: return gitDisplayText(row.author);
        case dateRole: return gitDisplayText(row.date);
        case refsRole: return gitDisplayText(row.refs);
        case Qt::ToolTipRole:
            if (!row.hash) return {};
            return gitToolTip(gitDisplayText(row.subject) + "\n" + gitDisplayText(row.refs));
        default: return {};
    }
}

Qt::ItemFlags GitHistoryListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    const auto& row = rows_[static_cast<std::size_t>(index.row())];
    // A graph-only row stays enabled but cannot be selected, so clicking it does not ask the model
    // for a commit.
    return row.hash ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::ItemIsEnabled;
}

QFont GitHistoryDelegate::subjectFont() { return systemFont(12, QFont::Medium); }
QFont GitHistoryDelegate::metadataFont() { return systemFont(10); }
QFont GitHistoryDelegate::metadataHashFont() { return mono(10); }

qreal GitHistoryDelegate::subjectHeight() { return QFontMetricsF(subjectFont()).height(); }

qreal GitHistoryDelegate::metadataHeight() {
    return std::max(QFontMetricsF(metadataFont()).height(), QFontMetricsF(metadataHashFont()).height());
}

int GitHistoryDelegate::commitHeight() {
    // The two text lines and the gap set the height, rounded up so that nothing is cut; 42 is the
    // least. A sum of 43.2 gives 44.
    return std::max(42, static_cast<int>(std::ceil(subjectHeight() + lineSpacing + metadataHeight())));
}

QSize GitHistoryDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // Rows have two heights: a commit needs room for its text, a graph-only row just 14 pixels of
    // lanes. The width of 400 serves while the option carries no rectangle.
    const bool commit = index.data(GitHistoryListModel::hashRole).isValid();
    return {option.rect.width() > 0 ? option.rect.width() : 400, commit ? commitHeight() : 14};
}

void GitHistoryDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    painter->save();
    const QRect r = option.rect.adjusted(8, 0, -8, 0);
    const bool commit = index.data(GitHistoryListModel::hashRole).isValid();
    // The background goes first and over the full rectangle, since everything after it is drawn on
    // top. Graph-only rows get none, as they cannot be chosen.
    if (commit && (option.state & QStyle::State_Selected))
        painter->fillRect(option.rect, withAlpha(Palette::accent(), 0.22));
    else if (commit && (option.state & QStyle::State_MouseOver))
        painter->fillRect(option.rect, Palette::white(0.04));
    // Over the row's whole height, so the lanes join those of the next row.
    GitGraphGlyphs::paint(*painter, index.data(GitHistoryListModel::graphRole).toString(), QPointF(r.left(), r.top()),
                          r.height());
    if (commit) {
        // `graphWidth` is shared by the whole list, so the subjects line up whatever the width of
        // this row's own graph.
        const qreal left = r.left() + graphWidth + 10;
        const qreal width = std::max<qreal>(0, r.right() - left);
        const qreal subjectLine = subjectHeight();
        const qreal metadataLine = metadataHeight();
        // The two lines as one block, centred in the row; each text is laid
        // out in its own font's height, so no descender is cut.
        const QFont subjectText = subjectFont();
        painter->setFont(subjectText);
        const QString subject = index.data(GitHistoryListModel::subjectRole).toString();
        // Half of what is left over goes above the block. If the lines were 15 and 12 high with a
        // gap of 3, a row of 42 would start the subject 6 below its top.
        const qreal subjectTop = r.top() + (r.height() - subjectLine - lineSpacing - metadataLine) / 2;
        drawMarkedLine(*painter, QRectF(left, subjectTop, width, subjectLine),
                       QFontMetricsF(subjectText).elidedText(subject, Qt::ElideRight, width), Palette::primaryText(),
                       Palette::tertiaryText());
        // The metadata line: short hash, author, date, refs.
        qreal x = left;
        const qreal y = subjectTop + subjectLine + lineSpacing;
        // Draws one text and moves `x` past it by the drawn width and 8 pixels. Each piece may use
        // what is left of the row and is elided there, so in a narrow list the refs, coming last,
        // are the first to disappear.
        auto piece = [&](const QString& text, const QFont& font, const QColor& color) {
            if (text.isEmpty() || x >= r.right()) return;
            const QFontMetricsF metrics(font);
            const qreal room = r.right() - x;
            const QString shown = metrics.elidedText(text, Qt::ElideRight, room);
            painter->setFont(font);
            x += drawMarkedLine(*painter, QRectF(x, y, room, metadataLine), shown, color, Palette::tertiaryText()) + 8;
        };
        const QString hash = index.data(GitHistoryListModel::hashRole).toString();
        piece(hash.left(7), metadataHashFont(), Palette::secondaryText());
        piece(index.data(GitHistoryListModel::authorRole).toString(), metadataFont(), Palette::secondaryText());
        piece(index.data(GitHistoryListModel::dateRole).toString(), metadataFont(), Palette::secondaryText());
        piece(index.data(GitHistoryListModel::refsRole).toString(), metadataFont(), Palette::accent());
    }
    painter->restore();
}

// ---- commit text --------------------------------------------------------------------------------------

// The stand-in of one long line in the document: its size is the whole
// line's, its drawing the part in view.
class GitLongLineObject final : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)

public:
    // Values from UserObject and UserProperty upwards are left to applications by Qt, so these
    // cannot clash with its own.
    static constexpr int type = QTextFormat::UserObject + 1;
    static constexpr int lineProperty = QTextFormat::UserProperty + 1;

    // The text widget is the parent as well as the target, so the reference stays good for as long
    // as this handler exists.
    explicit GitLongLineObject(GitDiffText& text) : QObject(&text), text_(text) {}
    // The layout asks here for the space to reserve. The answer grows more exact once the line's
    // pieces are measured, so its block must then be laid out again; takeMeasures() sees to that.
    QSizeF intrinsicSize(QTextDocument*, int, const QTextFormat& format) override {
        return text_.longLineSize(format.toCharFormat());
    }
    void drawObject(QPainter* painter, const QRectF& rect, QTextDocument*, int, const QTextFormat& format) override {
        text_.drawLongLine(*painter, rect, format.toCharFormat());
    }

private:
    GitDiffText& text_;
};

namespace {

// Fixed-point layout positions end near 2^25 pixels: a wider line is drawn
// no further (the history reads at most 2,000,000 bytes, far less).
constexpr qreal widestLine = 30'000'000;
// The most of a long line one drawing shapes: about a screen.
constexpr std::size_t shapedAtOnce = 16 * GitDiffText::longLineChunk;

qreal cellWidth(const QFont& font) { return QFontMetricsF(font).horizontalAdvance(QLatin1Char('0')); }

// A piece of a long line laid out on its own, left to right as the whole
// line is (or right to left, a part of such a run), with its tab stops
// counted from the line's start: the piece starts `x` into the line.
void layOutPiece(QTextLayout& layout, qreal tabStop, qreal x, bool rightToLeft = false) {
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setTextDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    option.setTabStopDistance(tabStop);
    const QString& text = layout.text();
    if (text.contains(QLatin1Char('\t')) && tabStop > 0) {
        // Enough stops for the widest the piece can be.
        const qreal em = QFontMetricsF(layout.font()).height();
        // Two heights a character is taken as the upper bound of the width. With 100 characters, a
        // height of 15, stops every 80 and 3 tabs: 38 stops for the width, 3 for the tabs and 2 to
        // spare, 43 in all.
        const auto count = text.count(QLatin1Char('\t')) +
                           static_cast<qsizetype>(std::ceil(static_cast<qreal>(text.size()) * 2 * em / tabStop)) + 2;
        QList<QTextOption::Tab> tabs;
        tabs.reserve(count);
        // The distance from the piece's start to the line's next stop. For a piece at 100 with
        // stops every 80 that is 160 - 100 = 60. Counting from the piece itself would move the
        // text after a tab away from its place in the whole line.
        const qreal first = (std::floor(x / tabStop) + 1) * tabStop - x;
        for (qsizetype k = 0; k < count; ++k) tabs.append(QTextOption::Tab(first + static_cast<qreal>(k) * tabStop, QTextOption::LeftTab));
        option.setTabs(tabs);
    }
    layout.setTextOption(option);
}

// Gives one line for the whole text, provided layOutPiece() has turned wrapping off. The returned
// line refers to the layout, so the layout must outlive it.
QTextLine shapeLine(QTextLayout& layout) {
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    return line;
}

// Moves `at` past the code point it returns: two units for a surrogate pair, otherwise one. An
// unpaired surrogate comes back as it stands. `at` must be below `length`.
char32_t codePointAt(const QChar* text, std::size_t length, std::size_t& at) {
    const QChar c = text[at++];
    if (c.isHighSurrogate() && at < length && text[at].isLowSurrogate())
        return QChar::surrogateToUcs4(c, text[at++]);
    return c.unicode();
}

// Bidirectional classes as the pieces need them.
enum class Kind : unsigned char { neutral, left, right, number, separator, explicit_ };

// Folds the Unicode directions into what the cutting has to tell apart. Hebrew and Arabic letters
// count alike, as do both classes of digits. Embeddings, overrides and isolates become one kind,
// because a cut near any of them could change the order of the text around it.
Kind kindOf(char32_t c) {
    switch (QChar::direction(c)) {
        case QChar::DirL: return Kind::left;
        case QChar::DirR:
        case QChar::DirAL: return Kind::right;
        case QChar::DirEN:
        case QChar::DirAN: return Kind::number;
        // A tab goes back to the line's own direction.
        case QChar::DirS: return Kind::separator;
        case QChar::DirLRE:
        case QChar::DirLRO:
        case QChar::DirRLE:
        case QChar::DirRLO:
        case QChar::DirPDF:
        case QChar::DirLRI:
        case QChar::DirRLI:
        case QChar::DirFSI:
        case QChar::DirPDI: return Kind::explicit_;
        default: return Kind::neutral;
    }
}

// The kind of each code unit (a pair of surrogates: both).
std::vector<Kind> kindsOf(const QChar* text, std::size_t length) {
    std::vector<Kind> kinds(length, Kind::neutral);
    for (std::size_t at = 0; at < length;) {
        const std::size_t from = at;
        const auto kind = kindOf(codePointAt(text, length, at));
        for (std::size_t i = from; i < at; ++i) kinds[i] = kind;
    }
    return kinds;
}

// `from` counts code units from the start of the line, not of the whole text.
struct PieceStart {
    std::size_t from = 0;
    bool rightToLeft = false;
};

// Where the pieces of a line of `length` units start. A piece ends at a
// character (grapheme) boundary once it is a chunk long, where laying the
// two sides out apart orders them as the whole line does: the nearest
// strong character on each side runs left to right. A right-to-left run
// longer than a piece (no left-to-right letter or tab in it) is cut between
// two of its letters into pieces laid out right to left, placed from its
// right end. Elsewhere, a piece that finds no such boundary within
// `longestPiece` ends at the last character that fits. `stopped` ends the
// walk.
template <class Stopped>
std::vector<PieceStart> pieceStarts(const QChar* text, std::size_t length, Stopped stopped) {
    constexpr std::size_t chunk = GitDiffText::longLineChunk, longest = GitDiffText::longestPiece;
    std::vector<PieceStart> starts{{0, false}};
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text, static_cast<qsizetype>(length));
    // Everything below works on indexes into this list, so that a cut falls between whole
    // characters. The stop check comes once in 4096 entries: often enough to leave a dropped text
    // soon, rare enough not to slow the walk. An empty result means stopped, since a finished walk
    // holds at least the piece at 0.
    std::vector<std::size_t> boundaries{0};  // of characters, with the end
    for (qsizetype b = graphemes.toNextBoundary(); b > 0; b = graphemes.toNextBoundary()) {
        boundaries.push_back(static_cast<std::size_t>(b));
        if (boundaries.size() % 4096 == 0 && stopped()) return {};
    }
    if (boundaries.back() != length) boundaries.push_back(length);
    const auto kinds = kindsOf(text, length);
    // Without a right-to-left letter or an explicit control any character boundary will do, and
    // the search for regions further down is skipped.
    const bool anyRight = std::any_of(kinds.begin(), kinds.end(), [](Kind k) {
        return k == Kind::right || k == Kind::explicit_;
    });
    // The nearest strong kind before and after each boundary, left at the
    // line's ends.
    auto strong = [](Kind k) { return k == Kind::left || k == Kind::right || k == Kind::explicit_; };
    std::vector<Kind> after;
    if (anyRight) {
        // Filled from the end, with one entry more than there are units, so that the boundary at
        // the line's end has an answer too. Neutral, right, neutral, left gives right, right,
        // left, left, left.
        after.assign(length + 1, Kind::left);
        for (std::size_t i = length; i-- > 0;) after[i] = strong(kinds[i]) ? kinds[i] : after[i + 1];
    }
    // Starts a new piece at `at`, or, when one already starts there, only sets its direction. So
    // no empty piece arises.
    auto cut = [&](std::size_t at, bool rightToLeft) {
        if (at > starts.back().from) starts.push_back({at, rightToLeft});
        else starts.back().rightToLeft = rightToLeft;
    };
    // Used when one character alone exceeds the longest piece. Should the place fall inside a
    // surrogate pair it moves on by one unit, so such a piece may be one unit over the limit.
    auto forced = [&](std::size_t at) {
        // A character longer than a piece: split between code points.
        if (at < length && text[at].isLowSurrogate() && text[at - 1].isHighSurrogate()) ++at;
        return at;
    };
    // Pieces over the characters between boundaries `first` and `last`,
    // ending where `allowed`, or where they must.
    auto plain = [&](std::size_t first, std::size_t last, bool rightToLeft, auto allowed) {
        std::size_t lastAllowed = 0;
        cut(boundaries[first], rightToLeft);
        for (std::size_t i = first + 1; i <= last; ++i) {
            const std::size_t b = boundaries[i];
            // The text up to `b` no longer fits in one piece, so it is cut at the best place
            // behind it: the last allowed boundary, else the previous character, else inside the
            // character. Both candidates must lie past the current start, or the loop would make
            // no progress. It repeats because what remains may still be too long.
            while (b - starts.back().from > longest) {
                const std::size_t from = starts.back().from;
                if (lastAllowed > from) cut(lastAllowed, rightToLeft);
                else if (boundaries[i - 1] > from) cut(boundaries[i - 1], rightToLeft);
                else cut(forced(from + longest), rightToLeft);
            }
            if (i == last || !allowed(b)) continue;
            // An allowed boundary ends the piece as soon as it is a chunk long. A shorter one is
            // only remembered, as the place to fall back on.
            if (b - starts.back().from >= chunk) cut(b, rightToLeft);
            lastAllowed = b;
        }
    };
    if (!anyRight) {
        plain(0, boundaries.size() - 1, false, [](std::size_t) { return true; });
        return starts;
    }
    Kind before = Kind::left;
    std::size_t scanned = 0;
    // Tells whether the nearest strong characters on both sides of boundary `i` run left to right.
    // `scanned` moves forward only, so the calls must come with rising `i`; in return the whole
    // walk reads each unit once.
    auto safe = [&](std::size_t i) {
        const std::size_t b = boundaries[i];
        for (; scanned < b; ++scanned)
            if (strong(kinds[scanned])) before = kinds[scanned];
        return before == Kind::left && after[b] == Kind::left;
    };
    // Between two letters of a right-to-left run.
    auto insideRun = [&](std::size_t b) {
        // Steps back over combining marks, which are neutral: after a letter with its vowel signs
        // the letter itself decides. Without this a pointed text would offer hardly any place to
        // cut.
        std::size_t p = b;
        while (p > 0 && kinds[p - 1] == Kind::neutral && QChar::category(text[p - 1].unicode()) == QChar::Mark_NonSpacing) --p;
        return p > 0 && kinds[p - 1] == Kind::right && b < length && kinds[b] == Kind::right;
    };
    std::size_t regionStart = 0;  // index of the last safe boundary
    for (std::size_t i = 1; i < boundaries.size(); ++i) {
        if (i % 4096 == 0 && stopped()) return {};
        // The line's end closes the last region whether or not it counts as safe.
        const bool isSafe = i + 1 == boundaries.size() || safe(i);
        if (!isSafe) continue;
        // The region between two neighbouring safe boundaries has no safe place inside. In plain
        // Latin text it is a single character; around a Hebrew phrase it spans the phrase.
        const std::size_t s = boundaries[regionStart], e = boundaries[i];
        if (e - s <= longest) {
            // A region that fits: the piece grows by it, or ends before it.
            if (e - starts.back().from > longest) cut(s, false);
            // If a chunk were 100 units and the piece began at 0, a safe boundary at 90 would
            // change nothing and one at 110 would end the piece. At the line's end no new piece is
            // started.
            if (e - starts.back().from >= chunk && i + 1 < boundaries.size()) cut(e, false);
            regionStart = i;
            continue;
        }
        // A long region: the text before its first right-to-left letter,
        // the run up to its last letter or number, and the rest.
        std::size_t h = s;
        while (h < e && kinds[h] != Kind::right) ++h;
        // Looks for the simple shape: a run of right-to-left letters and numbers, then
        // left-to-right text. For neutral, right, right, number, neutral, left this gives h = 1, t
        // = 4 and firstLeft = 5: the run is units 1 to 3, and the rest begins at 4. A
        // right-to-left letter after a left-to-right one, or any explicit control, spoils the
        // shape.
        std::size_t t = h, firstLeft = e;
        bool clean = h < e;
        for (std::size_t k = h; k < e; ++k) {
            const auto kind = kinds[k];
            if (kind == Kind::explicit_) clean = false;
            if (kind == Kind::left || kind == Kind::separator) {
                if (firstLeft == e) firstLeft = k;
            } else if (kind == Kind::right || kind == Kind::number) {
                if (firstLeft != e && kind == Kind::right) clean = false;  // a letter amid the run
                if (firstLeft == e) t = k + 1;
            }
        }
        for (std::size_t k = s; k < h && clean; ++k) clean = kinds[k] != Kind::explicit_;
        auto index = [&](std::size_t at) {
            return static_cast<std::size_t>(std::lower_bound(boundaries.begin(), boundaries.end(), at) - boundaries.begin());
        };
        const std::size_t hi = index(h), ti = index(t);
        // The run's ends must be character boundaries themselves, since the pieces are made from
        // boundary indexes; an end inside a character takes the region out of the simple case.
        clean = clean && boundaries[hi] == h && boundaries[ti] == t && hi < ti;
        if (!clean) {
            // No place is allowed here, so pieces end only where the longest length forces them
            // to, and the mixed order is broken up as seldom as possible.
            plain(regionStart, i, false, [](std::size_t) { return false; });
        } else {
            if (hi > regionStart) plain(regionStart, hi, false, [](std::size_t) { return true; });
            // Only the run is laid out right to left. The text before and after it gets pieces of
            // its own, because placePieces() reverses neighbouring right-to-left pieces as a
            // group.
            plain(hi, ti, true, insideRun);
            if (ti < i) plain(ti, i, false, [](std::size_t) { return true; });
        }
        // The next region begins with a fresh left-to-right piece instead of going on in the
        // direction of this one.
        if (i + 1 < boundaries.size()) cut(e, false);
        regionStart = i;
    }
    return starts;
}

// Each piece's place in a line and its width, in text order, ending with
// the line's end and width. Stops after `most` pieces (the rest is then
// unknown); nothing when stopped.
template <class Stopped>
std::vector<GitDiffText::LongLinePiece> placePieces(const QChar* text, std::size_t length, const QFont& font,
                                                    qreal tabStop, std::size_t most, Stopped stopped) {
    const auto starts = pieceStarts(text, length, stopped);
    // Nothing back means the walk was stopped; a finished one has at least one start.
    if (starts.empty()) return {};
    const std::size_t count = std::min(starts.size(), most);
    std::vector<GitDiffText::LongLinePiece> pieces;
    pieces.reserve(count + 1);
    qreal x = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (stopped()) return {};
        // The end comes from the full list of starts, so the last piece placed keeps its real end
        // even when `most` leaves out those after it.
        const std::size_t to = i + 1 < starts.size() ? starts[i + 1].from : length;
        QTextLayout layout(QString(text + starts[i].from, static_cast<qsizetype>(to - starts[i].from)), font);
        // Needs `x`, the sum of the widths before, for the tab stops; so the pieces have to be
        // measured in text order.
        layOutPiece(layout, tabStop, x, starts[i].rightToLeft);
        const QTextLine line = shapeLine(layout);
        const qreal width = line.isValid() ? line.horizontalAdvance() : 0;
        pieces.push_back({starts[i].from, x, width, starts[i].rightToLeft});
        x += width;
    }
    // A right-to-left run reads from its right end: its pieces in reverse.
    for (std::size_t i = 0; i < pieces.size();) {
        if (!pieces[i].rightToLeft) {
            ++i;
            continue;
        }
        // Pieces `i` to `j` form one run. Widths of 50, 30 and 20 placed from 100 end at 200;
        // walking back from there puts the first piece at 150, the second at 120 and the third at
        // 100. The space taken as a whole stays the same.
        std::size_t j = i;
        while (j < pieces.size() && pieces[j].rightToLeft) ++j;
        qreal right = pieces[j - 1].x + pieces[j - 1].width;
        for (std::size_t k = i; k < j; ++k) {
            right -= pieces[k].width;
            pieces[k].x = right;
        }
        i = j;
    }
    // The closing entry lets the end of a piece be read as the start of the one after it. When
    // `most` ended the work early, it marks where the unmeasured text begins.
    pieces.push_back({count < starts.size() ? starts[count].from : length, x, 0, false});
    return pieces;
}

}  // namespace

// Places the pieces of each long line, one line after another, off the
// main thread; a new text drops what is still to do for the old one.
struct GitDiffText::Measuring {
    struct Job {
        std::uint64_t generation = 0;
        std::size_t line = 0;
        QString text;  // the whole commit text, shared
        std::size_t start = 0, length = 0;
        QString font;  // described: a font of its own in the worker
        qreal tabStop = 0;
    };
    struct Result {
        std::uint64_t generation = 0;
        std::size_t line = 0;
        std::vector<LongLinePiece> pieces;
    };

    explicit Measuring(GitDiffText& owner) : owner_(owner) {}

    // The thread starts with the first job, so a widget that never meets a long line has none. The
    // lock is held meanwhile, and the new thread waits for it before looking at the queue.
    void add(Job job) {
        std::lock_guard lock(mutex);
        jobs.push_back(std::move(job));
        changed.notify_all();
        if (!thread.joinable()) thread = std::jthread([this](std::stop_token stop) { run(stop); });
    }
    // Clears what is waiting and what is finished but not yet fetched. A job already running sees
    // the new generation at its next stop check and gives up.
    void drop(std::uint64_t newGeneration) {
        std::lock_guard lock(mutex);
        generation = newGeneration;
        jobs.clear();
        done.clear();
    }
    // Blocks until the queue is empty and the worker idle. The results then lie in `done` and
    // still have to be fetched.
    void wait() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return jobs.empty() && !busy; });
    }

    // Guards `jobs`, `done` and `busy`, which the main thread and the worker share.
    std::mutex mutex;
    // The `_any` form is the one whose wait also takes a stop token, so that the end of the thread
    // wakes a sleeping worker.
    std::condition_variable_any changed;
    std::deque<Job> jobs;
    std::vector<Result> done;
    // A job being measured has left the queue. Without this flag wait() would return before its
    // result was there.
    bool busy = false;
    // Atomic because the stop check reads it while measuring, without the lock.
    std::atomic<std::uint64_t> generation = 0;

private:
    void run(std::stop_token stop) {
        std::unique_lock lock(mutex);
        // Sleeps until there is a job or a stop. After a stop it still returns true while jobs
        // remain; those are taken out and given up at a stop check, which empties the queue.
        while (changed.wait(lock, stop, [&] { return !jobs.empty(); })) {
            Job job = std::move(jobs.front());
            jobs.pop_front();
            busy = true;
            // Measuring goes on without the lock, so the main thread can add or drop jobs without
            // waiting for a long line.
            lock.unlock();
            QFont font;
            font.fromString(job.font);
            auto pieces = placePieces(job.text.constData() + job.start, job.length, font, job.tabStop,
                                      std::numeric_limits<std::size_t>::max(),
                                      [&] { return stop.stop_requested() || generation != job.generation; });
            lock.lock();
            busy = false;
            // Compared again under the lock: the text may have changed after the last stop check,
            // and `done` must not receive a result that drop() would have cleared.
            if (!pieces.empty() && job.generation == generation) {
                done.push_back({job.generation, job.line, std::move(pieces)});
                // The owner joins this thread before it goes.
                QMetaObject::invokeMethod(&owner_, [owner = &owner_] { owner->takeMeasures(); }, Qt::QueuedConnection);
            }
            changed.notify_all();
        }
    }

    GitDiffText& owner_;
    std::jthread thread;  // last: stopped and joined before the rest goes
};

// Ends the worker first, while the members and the widget it refers to still exist.
GitDiffText::~GitDiffText() { measuring_.reset(); }

// `visual` lists the pieces from left to right, without the closing entry; drawing and hit testing
// search it by halves and need this order. The pieces at 150, 120 and 100 of a right-to-left run
// give 2, 1, 0. It must be made anew whenever `pieces` is replaced.
void GitDiffText::orderPieces(LongLine& line) {
    line.visual.resize(line.pieces.empty() ? 0 : line.pieces.size() - 1);
    std::iota(line.visual.begin(), line.visual.end(), 0u);
    std::sort(line.visual.begin(), line.visual.end(),
              [&](std::uint32_t a, std::uint32_t b) { return line.pieces[a].x < line.pieces[b].x; });
}

bool GitDiffText::longLinesMeasured() const {
    return std::all_of(longLines_.begin(), longLines_.end(), [](const LongLine& l) { return l.measured; });
}

// Fetches the results itself, since the call queued by the worker would wait for the event loop.
// That call then finds nothing left to do.
void GitDiffText::finishMeasuring() {
    measuring_->wait();
    takeMeasures();
}

void GitDiffText::takeMeasures() {
    std::vector<Measuring::Result> results;
    {
        // The lock covers just the swap; laying out and repainting happen without holding up the
        // worker.
        std::lock_guard lock(measuring_->mutex);
        results.swap(measuring_->done);
    }
    bool changed = false;
    for (auto& r : results) {
        // A result for an earlier text would otherwise land on whichever line now has the same
        // number.
        if (r.generation != generation_ || r.line >= longLines_.size()) continue;
        auto& line = longLines_[r.line];
        // Replaces the first stretch that addLongLine() had measured, so the visual order has to
        // follow.
        line.pieces = std::move(r.pieces);
        orderPieces(line);
        line.measured = true;
        // Its width is known now: lay its block out again.
        document()->markContentsDirty(line.position, 1);
        changed = true;
    }
    if (changed) viewport()->update();
}

QSizeF GitDiffText::longLineSize(const QTextCharFormat& format) const {
    const auto index = static_cast<std::size_t>(format.intProperty(GitLongLineObject::lineProperty));
    const QFontMetricsF metrics(format.font());
    // With no pieces to go by, the object takes no width but keeps a line's height, so the block
    // does not collapse.
    if (index >= longLines_.size() || longLines_[index].pieces.empty()) return {0, metrics.height()};
    const auto& line = longLines_[index];
    // Either the line's end or, while measuring is still under way, the place the known part
    // reaches. With 30000 pixels placed, 6000 units to go and a cell of 7, the width is 30000 +
    // 42000 = 72000. The scroll bar thus has a likely range before the exact one is known.
    const auto& end = line.pieces.back();
    // Until every piece is placed, the rest is guessed at a cell a unit.
    const qreal width = end.x + cellWidth(format.font()) * static_cast<qreal>(line.length - end.from);
    return {std::min(widestLine, width), metrics.height()};
}

// Paints the part of a long line that lies in the viewport. It goes through the pieces from left
// to right, lays out each one again from `full_` and stops at the right edge or when enough text
// has been shaped, so the cost depends on the screen and not on the line.
void GitDiffText::drawLongLine(QPainter& painter, const QRectF& rect, const QTextCharFormat& format) {
    const auto index = static_cast<std::size_t>(format.intProperty(GitLongLineObject::lineProperty));
    if (index >= longLines_.size()) return;
    const auto& line = longLines_[index];
    const auto& pieces = line.pieces;
    // A lone entry is only the closing one: there is no piece to draw.
    if (pieces.size() < 2) return;
    const QFont font = format.font();
    const qreal tabStop = document()->defaultTextOption().tabStopDistance();
    // In view: the scrolled-to part of the viewport, from the line's left.
    const qreal left = horizontalScrollBar()->value() - rect.left(), right = left + viewport()->width();
    // The first piece from the left that reaches into view.
    auto next = std::partition_point(line.visual.begin(), line.visual.end(), [&](std::uint32_t k) {
        return pieces[k].x + pieces[k].width <= left;
    });
    // The selected part of this line, from its start.
    std::size_t selectedFrom = 0, selectedTo = 0;
    // The selection counts positions in the whole text. For a line at 100 with 50 units, a
    // selection from 120 to 400 becomes 20 to 50. On a line outside the selection both ends fall
    // on the same side, which leaves nothing selected.
    if (textSelection_) {
        const auto [a, b] = std::minmax(textSelection_->first, textSelection_->second);
        selectedFrom = std::clamp(a, line.start, line.start + line.length) - line.start;
        selectedTo = std::clamp(b, line.start, line.start + line.length) - line.start;
    }
    QTextLayout::FormatRange highlight;
    const auto group = isActiveWindow() ? QPalette::Active : QPalette::Inactive;
    highlight.format.setBackground(palette().brush(group, QPalette::Highlight));
    highlight.format.setForeground(palette().brush(group, QPalette::HighlightedText));
    QTextCharFormat dim;
    dim.setForeground(grey(0.53));

    LongLineDrawing drawing{line.length, 0, line.length, {}};
    std::size_t shaped = 0;
    painter.save();
    painter.setPen(format.foreground().color());
    for (; next != line.visual.end() && pieces[*next].x < right && pieces[*next].x < widestLine; ++next) {
        const auto piece = pieces.begin() + *next;
        const std::size_t a = piece->from, b = (piece + 1)->from;
        // The first piece is drawn whatever its length; only further ones count against the limit,
        // so the view cannot stay empty because of one large piece.
        if (shaped > 0 && shaped + (b - a) > shapedAtOnce) break;
        QTextLayout layout(full_.mid(static_cast<qsizetype>(line.start + a), static_cast<qsizetype>(b - a)), font);
        layOutPiece(layout, tabStop, piece->x, piece->rightToLeft);
        // The line's marks in order: from the last one that starts before
        // the piece to the first past it.
        QList<QTextLayout::FormatRange> formats;
        auto mark = std::upper_bound(line.marks.begin(), line.marks.end(), a,
                                     [](std::size_t p, const auto& m) { return p < m.first; });
        if (mark != line.marks.begin()) --mark;
        for (; mark != line.marks.end() && mark->first < b; ++mark)
            if (mark->first + mark->second > a) {
                // Cuts the mark to this piece and counts from its start. A mark at 95 of length
                // 10, in a piece from 100 to 200, colours its first 5 units.
                const auto s = std::max(mark->first, a);
                formats.push_back({static_cast<int>(s - a), static_cast<int>(std::min(mark->first + mark->second, b) - s), dim});
            }
        layout.setFormats(formats);
        const QTextLine laidOut = shapeLine(layout);
        if (!laidOut.isValid()) continue;
        drawing.from = std::min(drawing.from, a);
        drawing.to = std::max(drawing.to, b);
        shaped += b - a;
        const QPointF at(rect.left() + piece->x, rect.top());
        // The layout was given the font and the dimmed marks only, so the tint of an added or
        // removed line is filled in here, under the text.
        if (format.background().style() != Qt::NoBrush)
            painter.fillRect(QRectF(at.x(), rect.top(), piece->width, rect.height()), format.background());
        QList<QTextLayout::FormatRange> selections;
        // Selection 20 to 50 over a piece from 30 to 60 highlights 20 units from the piece's
        // start.
        if (selectedFrom < b && selectedTo > a) {
            highlight.start = static_cast<int>(std::max(selectedFrom, a) - a);
            highlight.length = static_cast<int>(std::min(selectedTo, b) - a) - highlight.start;
            selections.push_back(highlight);
        }
        layout.draw(&painter, at, selections);
        drawing.pieces.push_back(*piece);
    }
    painter.restore();
    // When nothing was shaped the record of the last drawing stays as it was.
    if (shaped == 0) return;
    lastDrawing_ = std::move(drawing);
    mostShaped_ = std::max(mostShaped_, shaped);
}

// Turns a position in `full_` into one in the document. One long line is enough to look at, the
// last that ends at or before the position, since its own place already reflects the earlier ones.
// A line at 100 of length 5000, also at 100 in the document, turns 5200 into 5200 - 4999 = 201. A
// position inside a long line has no counterpart, so ask longLineInside() first.
int GitDiffText::documentPosition(std::size_t textPosition) const {
    // Each long line before stands as one character for its length.
    auto after = std::upper_bound(longLines_.begin(), longLines_.end(), textPosition,
                                  [](std::size_t p, const LongLine& l) { return p < l.start; });
    while (after != longLines_.begin()) {
        const auto& line = *--after;
        if (line.start + line.length <= textPosition)
            return static_cast<int>(textPosition - (line.start + line.length - static_cast<std::size_t>(line.position) - 1));
    }
    return static_cast<int>(textPosition);
}

// Strictly inside: both edges of a long line are places where the document's own cursor can stand,
// so for them the answer is null. The pointer holds until `longLines_` changes.
const GitDiffText::LongLine* GitDiffText::longLineInside(std::size_t textPosition) const {
    auto after = std::upper_bound(longLines_.begin(), longLines_.end(), textPosition,
                                  [](std::size_t p, const LongLine& l) { return p < l.start; });
    if (after == longLines_.begin()) return nullptr;
    const auto& line = *--after;
    return textPosition > line.start && textPosition < line.start + line.length ? &line : nullptr;
}

// The way back from a point in the viewport to a position in `full_`. The document's hit test
// finds the block; in a long line's block the position is then worked out from the pieces, because
// the document sees a single character there.
std::size_t GitDiffText::textPositionAt(QPointF point) const {
    const QPointF at = point + QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value());
    const int hit = document()->documentLayout()->hitTest(at, Qt::FuzzyHit);
    if (hit < 0) return 0;
    const QTextBlock block = document()->findBlock(hit);
    // `longLines_` is in document order, and a long line's object is the first character of its
    // block, so the block's position finds it.
    const auto line = std::lower_bound(longLines_.begin(), longLines_.end(), block.position(),
                                       [](const LongLine& l, int p) { return l.position < p; });
    if (line != longLines_.end() && line->position == block.position() && block.layout() &&
        block.layout()->lineCount() > 0 && line->pieces.size() > 1) {
        // A long line's block holds its object only.
        const qreal x = at.x() - block.layout()->position().x() - block.layout()->lineAt(0).cursorToX(0);
        const auto& pieces = line->pieces;
        // Left of the line gives its start. Right of the measured part gives that part's end,
        // which is the line's end once measuring is done.
        if (x <= 0) return line->start;
        if (x >= pieces.back().x) return line->start + pieces.back().from;
        const auto found = std::partition_point(line->visual.begin(), line->visual.end(), [&](std::uint32_t k) {
            return pieces[k].x + pieces[k].width <= x;
        });
        if (found == line->visual.end()) return line->start + pieces.back().from;
        const auto piece = pieces.begin() + *found;
        QTextLayout layout(full_.mid(static_cast<qsizetype>(line->start + piece->from),
                                     static_cast<qsizetype>((piece + 1)->from - piece->from)),
                           line->font);
        // Laid out just as drawLongLine() does it, with the same tab stops and direction;
        // otherwise a click would miss the letter under the pointer.
        layOutPiece(layout, document()->defaultTextOption().tabStopDistance(), piece->x, piece->rightToLeft);
        const QTextLine shaped = shapeLine(layout);
        if (!shaped.isValid()) return line->start + piece->from;
        // The character boundary nearest the point (the layout's own
        // answer may fall between a letter and its marks).
        const qreal there = x - piece->x;
        int within = 0;
        qreal nearest = std::numeric_limits<qreal>::max();
        QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, layout.text());
        // Tries each boundary, both ends included, because in mixed text the offsets need not rise
        // with the position. On a tie the earlier boundary wins.
        for (auto b = characters.position(); b >= 0; b = characters.toNextBoundary()) {
            const qreal distance = std::abs(shaped.cursorToX(static_cast<int>(b)) - there);
            if (distance < nearest) {
                nearest = distance;
                within = static_cast<int>(b);
            }
        }
        return line->start + piece->from + static_cast<std::size_t>(std::max(0, within));
    }
    // Outside the long lines: each one before stands as one character.
    std::size_t text = static_cast<std::size_t>(hit);
    // Undoes documentPosition(): a hit at 201 behind a line of 5000 units at 100 becomes 201 +
    // 4999 = 5200.
    for (const auto& l : longLines_) {
        if (l.position >= hit) break;
        text += l.length - 1;
    }
    return text;
}

// Sets a selection between two text positions. It is kept twice: the document's cursor covers the
// ordinary text and the long lines wholly inside, while `textSelection_` holds the exact ends when
// one of them lies within a long line. Drawing and copying then use the exact ends.
void GitDiffText::selectText(std::size_t anchor, std::size_t position) {
    const auto [low, high] = std::minmax(anchor, position);
    const LongLine* lowLine = longLineInside(low);
    const LongLine* highLine = longLineInside(high);
    // The document selects the text around; the parts of long lines are
    // drawn selected by the lines themselves.
    int from = lowLine ? lowLine->position + 1 : documentPosition(low);
    const int to = highLine ? highLine->position : documentPosition(high);
    // With both ends in one long line at `p`, `from` is p + 1 and `to` is p; taking the smaller
    // leaves the document's selection empty.
    from = std::min(from, to);
    QTextCursor cursor(document());
    cursor.setPosition(anchor <= position ? from : to);
    cursor.setPosition(anchor <= position ? to : from, QTextCursor::KeepAnchor);
    if (anchor != position && (lowLine || highLine)) textSelection_.emplace(anchor, position);
    else textSelection_.reset();
    // The document's cursor stands at a long line's edge, not where the
    // pointer is: not drawn then.
    setCursorWidth(lowLine || highLine ? 0 : 1);
    // Must be set before setTextCursor(), which sends the signals that the constructor's handler
    // answers. That handler takes a cursor other than this one for the user's own and would drop
    // the selection just made.
    appliedCursor_ = {cursor.anchor(), cursor.position()};
    // The cursor may sit at a long line's far end: the view stays.
    const int across = horizontalScrollBar()->value(), down = verticalScrollBar()->value();
    setTextCursor(cursor);
    horizontalScrollBar()->setValue(across);
    verticalScrollBar()->setValue(down);
    // Asked for explicitly: inside one long line the document's cursor may not change at all while
    // the highlighted part does.
    viewport()->update();
}

void GitDiffText::mousePressEvent(QMouseEvent* event) {
    // Without long lines the text edit's own handling is right and nothing is tracked.
    if (event->button() != Qt::LeftButton || longLines_.empty()) {
        QTextEdit::mousePressEvent(event);
        return;
    }
    const QPointF point = event->position();
    // Taken before the text edit handles the press, because that may scroll and put other text
    // under the point.
    const auto anchor = textPositionAt(point);
    keepingTheView(point, [&] { QTextEdit::mousePressEvent(event); });
    dragAnchor_ = anchor;
    // Elsewhere the cursor already stands where the text edit has put it.
    if (longLineInside(anchor)) selectText(anchor, anchor);
}

void GitDiffText::mouseMoveEvent(QMouseEvent* event) {
    if (!dragAnchor_ || !(event->buttons() & Qt::LeftButton)) {
        QTextEdit::mouseMoveEvent(event);
        return;
    }
    const QPointF point = event->position();
    // The text edit still gets the event, for its scrolling during a drag. The selection it makes
    // is replaced below, from the position under the pointer after that scrolling.
    keepingTheView(point, [&] { QTextEdit::mouseMoveEvent(event); });
    selectText(*dragAnchor_, textPositionAt(point));
}

void GitDiffText::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !dragAnchor_) {
        QTextEdit::mouseReleaseEvent(event);
        return;
    }
    const QPointF point = event->position();
    const auto anchor = *dragAnchor_, position = textPositionAt(point);
    // The drag ends before the text edit handles the release; both positions were already taken.
    dragAnchor_.reset();
    keepingTheView(point, [&] { QTextEdit::mouseReleaseEvent(event); });
    if (anchor == position && !longLineInside(anchor)) return;  // a click: as the text edit placed it
    selectText(anchor, position);
    // Where the platform has a selection clipboard, the exact text goes there too. Without
    // `textSelection_` the text edit has already done this from its own selection.
    if (textSelection_ && QApplication::clipboard()->supportsSelection())
        QApplication::clipboard()->setMimeData(createMimeDataFromSelection(), QClipboard::Selection);
}

void GitDiffText::keepingTheView(QPointF point, const std::function<void()>& handle) {
    // The text edit scrolls its cursor into view, which at a long line may
    // be its far end; only a drag past the edge scrolls.
    const int across = horizontalScrollBar()->value(), down = verticalScrollBar()->value();
    handle();
    // Inside the viewport any scrolling was the cursor's doing and is undone. Outside it the
    // pointer is dragging past the edge, and the scrolling stays.
    if (QRectF(viewport()->rect()).contains(point)) {
        horizontalScrollBar()->setValue(across);
        verticalScrollBar()->setValue(down);
    }
}

void GitDiffText::copyTextSelection() const { QApplication::clipboard()->setMimeData(createMimeDataFromSelection()); }

void GitDiffText::keyPressEvent(QKeyEvent* event) {
    // When both ends lie in one long line the document's selection is empty, and the text edit
    // would find nothing to copy.
    if (textSelection_ && event->matches(QKeySequence::Copy)) {
        copyTextSelection();
        event->accept();
        return;
    }
    QTextEdit::keyPressEvent(event);
}

void GitDiffText::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = createStandardContextMenu(event->pos());
    if (textSelection_) {
        // The text edit's own copy sees only the document's selection.
        if (auto* copy = menu->findChild<QAction*>(QStringLiteral("edit-copy"))) {
            // The standard action is kept for its text and place in the menu, but cut off from its
            // own slot; otherwise both copies would run and compete for the clipboard. It may also
            // be disabled, as the document can have no selection.
            QObject::disconnect(copy, &QAction::triggered, nullptr, nullptr);
            copy->setEnabled(true);
            QObject::connect(copy, &QAction::triggered, this, [this] { copyTextSelection(); });
        }
    }
    // popup() returns at once, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

// The document's text between two positions as it was before long lines were replaced. Separators
// of blocks and lines become newlines again, since selectedText() does not return those as such.
QString GitDiffText::plainText(int from, int to) const {
    QTextCursor cursor(document());
    cursor.setPosition(from);
    cursor.setPosition(to, QTextCursor::KeepAnchor);
    const QString raw = cursor.selectedText();
    const int start = std::min(from, to);
    QString text;
    text.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw.at(i);
        // The character may also occur in the commit itself. Only one standing exactly where a
        // long line is recorded is replaced by that line; another is copied as it is.
        if (c == QChar::ObjectReplacementCharacter) {
            const int position = start + static_cast<int>(i);
            const auto line = std::lower_bound(longLines_.begin(), longLines_.end(), position,
                                               [](const LongLine& l, int p) { return l.position < p; });
            if (line != longLines_.end() && line->position == position) {
                text += full_.mid(static_cast<qsizetype>(line->start), static_cast<qsizetype>(line->length));
                continue;
            }
        }
        text += c == QChar::ParagraphSeparator || c == QChar::LineSeparator ? QChar('\n') : c;
    }
    return text;
}

QMimeData* GitDiffText::createMimeDataFromSelection() const {
    if (textSelection_) {
        // The text itself, from and to the characters chosen.
        const auto [from, to] = std::minmax(textSelection_->first, textSelection_->second);
        auto* data = new QMimeData;
        data->setText(full_.mid(static_cast<qsizetype>(from), static_cast<qsizetype>(to - from)));
        return data;
    }
    const auto cursor = textCursor();
    // Whether the selection takes in a whole long line. If not, the text edit's own data will do.
    const bool long_ = std::any_of(longLines_.begin(), longLines_.end(), [&](const LongLine& l) {
        return l.position >= cursor.selectionStart() && l.position < cursor.selectionEnd();
    });
    if (!long_) return QTextEdit::createMimeDataFromSelection();
    // The stand-ins carry no text of their own: plain text, spelled out.
    auto* data = new QMimeData;
    data->setText(plainText(cursor.selectionStart(), cursor.selectionEnd()));
    return data;
}

GitDiffText::GitDiffText(QWidget* parent) : QTextEdit(parent) {
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setLineWrapMode(QTextEdit::NoWrap);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFrameShape(QFrame::NoFrame);
    setUndoRedoEnabled(false);
    setFont(mono(12));
    viewport()->setAutoFillBackground(false);
    setStyleSheet("QTextEdit { background: transparent; color: rgb(212,212,212); }");
    setViewportMargins(22, 20, 22, 20);
    document()->setDocumentMargin(0);
    // Registered before any text is shown, because the layout asks this handler for the size of
    // each long line's object.
    document()->documentLayout()->registerHandler(GitLongLineObject::type, new GitLongLineObject(*this));
    measuring_ = std::make_unique<Measuring>(*this);
    // A selection made another way (keys, select all, a click) is the
    // document's own again.
    auto own = [this] {
        const auto cursor = textCursor();
        // A cursor equal to the one selectText() applied is its own echo and changes nothing. Any
        // other one ends the exact selection and makes the caret visible again.
        if (std::pair{cursor.anchor(), cursor.position()} != appliedCursor_ && (textSelection_ || cursorWidth() == 0)) {
            textSelection_.reset();
            setCursorWidth(1);
            viewport()->update();
        }
    };
    QObject::connect(this, &QTextEdit::cursorPositionChanged, this, own);
    QObject::connect(this, &QTextEdit::selectionChanged, this, own);
}

// Records a long line and places its beginning at once; what remains goes to the worker. Lines
// must come in text order, as the searches over `longLines_` rely on it.
void GitDiffText::addLongLine(std::size_t start, std::size_t length, int position, const QFont& font) {
    const qreal tabStop = document()->defaultTextOption().tabStopDistance();
    // About a screen from its start, so that the first frame shows it.
    const std::size_t known = std::min(length, shapedAtOnce + 64);
    // At most 16 pieces, over text that reaches a little past them, so the last of them can
    // normally end at a true boundary. This walk cannot be stopped, so there is at least the
    // closing entry.
    auto pieces = placePieces(full_.constData() + start, known, font, tabStop, shapedAtOnce / longLineChunk,
                              [] { return false; });
    // Finished only if the whole line was given and the pieces reach its end; a short enough line
    // never needs the worker.
    const bool whole = known == length && pieces.back().from == length;
    // The closing entry lies where the text was cut off, not where a piece ends, so the width of
    // the piece before it is not final. Without that entry the last piece serves as the mark from
    // which the rest is guessed.
    if (!whole && pieces.size() > 1 && pieces.back().from == known) pieces.pop_back();
    longLines_.push_back({start, length, position, {}, font, std::move(pieces), {}, whole});
    orderPieces(longLines_.back());
    if (!whole)
        measuring_->add({generation_, longLines_.size() - 1, full_, start, length, font.toString(), tabStop});
}

void GitDiffText::display(const GitDiffDocument& doc) {
    // refresh() comes here on changes of every kind. Leaving early for the same text keeps the
    // reader's scroll position and selection.
    if (doc.text == shown_) return;
    shown_ = doc.text;
    ++generation_;
    // The generation is raised first, so that neither the worker's results nor a timer still
    // waiting from the old text can touch the new one.
    measuring_->drop(generation_);
    textSelection_.reset();
    dragAnchor_.reset();
    setCursorWidth(1);
    full_ = q(doc.text);
    lines_ = doc.lines;
    marks_ = doc.marks;
    position_ = 0;
    nextLine_ = 0;
    nextMark_ = 0;
    longLines_.clear();
    lastDrawing_ = {};
    document()->setUndoRedoEnabled(false);
    document()->clear();
    // The first piece goes in during the call, so there is something to see before the event loop
    // runs again.
    appendPiece();
    moveCursor(QTextCursor::Start);
    ensureCursorVisible();
}

// Fills in the rest without waiting for the event loop. A timer still pending then finds the text
// complete and does nothing.
void GitDiffText::fillAll() {
    while (filling()) appendPiece();
}

// One piece of the text at the end of the document, styled line by line;
// the next piece follows from the event loop, so the window answers while a
// large commit fills in.
void GitDiffText::appendPiece() {
    const auto total = static_cast<std::size_t>(full_.size());
    if (position_ >= total) return;
    // The piece ends with a whole line: at the end of the line that crosses
    // the budget.
    std::size_t end = std::min(total, position_ + pieceLength);
    if (end < total) {
        // Searching from the last unit inside the budget lets a piece that already ends with a
        // newline stay as it is. If the budget ends at 1000, a newline at 999 gives 1000 and one
        // at 1040 gives 1041. Whole lines matter: a long line split over two pieces could escape
        // the length test.
        const auto newline = full_.indexOf(QChar('\n'), static_cast<qsizetype>(end - 1));
        end = newline < 0 ? total : static_cast<std::size_t>(newline) + 1;
    }

    QTextCharFormat base;
    base.setFont(mono(12));
    base.setForeground(grey(0.83));
    QTextBlockFormat spaced;
    spaced.setLineHeight(3, QTextBlockFormat::LineDistanceHeight);
    const QColor dim = grey(0.53);
    auto style = [&](GitDiffRole role, QTextCharFormat& f, QTextBlockFormat& block) {
        using R = GitDiffRole;
        switch (role) {
            case R::plain:
            case R::context: return;
            case R::fileHeader: {
                f.setFont(mono(13, QFont::DemiBold));
                f.setForeground(accentColor());
                f.setBackground(withAlpha(accentColor(), 0.09));
                // A new block format replaces the spaced one, so headings have margins of their
                // own instead of the extra line distance.
                QTextBlockFormat b;
                b.setTopMargin(18);
                b.setBottomMargin(8);
                block = b;
                return;
            }
            case R::commitHash:
                f.setForeground(accentColor());
                f.setFont(mono(11, QFont::Medium));
                return;
            case R::person:
                f.setForeground(dim);
                f.setFont(mono(11));
                return;
            case R::subject: {
                f.setFont(systemFont(17, QFont::DemiBold));
                f.setForeground(Qt::white);
                QTextBlockFormat b;
                b.setTopMargin(12);
                b.setBottomMargin(8);
                block = b;
                return;
            }
            case R::body: f.setFont(systemFont(13)); return;
            case R::statistics: f.setForeground(accentColor()); return;
            case R::hunk:
                f.setForeground(accentColor());
                f.setBackground(withAlpha(accentColor(), 0.07));
                return;
            case R::newFile:
                f.setForeground(additionColor());
                f.setFont(mono(12, QFont::DemiBold));
                return;
            case R::oldFile:
                f.setForeground(removalColor());
                f.setFont(mono(12, QFont::DemiBold));
                return;
            case R::addition:
                f.setForeground(additionColor());
                f.setBackground(withAlpha(additionColor(), 0.1));
                return;
            case R::removal:
                f.setForeground(removalColor());
                f.setBackground(withAlpha(removalColor(), 0.1));
                return;
            case R::dim: f.setForeground(dim); return;
        }
    };

    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    // One edit for the whole piece, so the document is laid out once and not after each insertion.
    cursor.beginEditBlock();
    // Text as it stands, but each line longer than `longLine` as one object.
    auto insert = [&](std::size_t from, std::size_t to, const QTextCharFormat& format, const QTextBlockFormat& block) {
        if (to <= from) return;
        cursor.setBlockFormat(block);
        std::size_t plain = from;
        for (std::size_t at = from; at < to;) {
            const auto newline = full_.indexOf(QChar('\n'), static_cast<qsizetype>(at));
            const std::size_t lineEnd = newline < 0 ? to : std::min(to, static_cast<std::size_t>(newline));
            if (lineEnd - at > longLine) {
                // The ordinary text gathered so far has to go in first, so that the object lands
                // behind it and `cursor.position()` is its true place.
                if (at > plain)
                    cursor.insertText(full_.mid(static_cast<qsizetype>(plain), static_cast<qsizetype>(at - plain)),
                                      format);
                QTextCharFormat object = format;
                object.setObjectType(GitLongLineObject::type);
                // The number the line is about to get: addLongLine() appends it right after. The
                // record must exist before the object is inserted, since the layout asks for its
                // size.
                object.setProperty(GitLongLineObject::lineProperty, static_cast<int>(longLines_.size()));
                object.setVerticalAlignment(QTextCharFormat::AlignBaseline);
                addLongLine(at, lineEnd - at, cursor.position(), format.font());
                cursor.insertText(QString(QChar::ObjectReplacementCharacter), object);
                // The newline after the line is left for the next stretch of ordinary text. For
                // "ab", a long line and "cd", the insertions are "ab" with its newline, the
                // object, then a newline with "cd".
                plain = lineEnd;
            }
            at = lineEnd + 1;
        }
        if (to > plain)
            cursor.insertText(full_.mid(static_cast<qsizetype>(plain), static_cast<qsizetype>(to - plain)), format);
    };
    std::size_t at = position_;
    while (nextLine_ < lines_.size() && lines_[nextLine_].start < end) {
        const auto& line = lines_[nextLine_];
        // A line that began in the piece before goes on from `at`, not from its own start.
        const std::size_t from = std::max(at, line.start);
        const std::size_t to = std::min(end, line.start + line.length);
        insert(at, from, base, spaced);  // text between lines keeps the base
        QTextCharFormat format = base;
        QTextBlockFormat block = spaced;
        style(line.role, format, block);
        insert(from, to, format, block);
        at = std::max(at, to);
        if (line.start + line.length > end) break;  // the rest comes with the next piece
        ++nextLine_;
    }
    insert(at, end, base, spaced);
    QTextCharFormat mark;
    mark.setForeground(dim);
    // The marks come in rising order and each is used once, after the piece's text is in the
    // document.
    while (nextMark_ < marks_.size() && marks_[nextMark_].start < end) {
        const auto& m = marks_[nextMark_++];
        auto inside = std::upper_bound(longLines_.begin(), longLines_.end(), m.start,
                                       [](std::size_t p, const LongLine& l) { return p < l.start; });
        // The mark starts within a long line, which has no characters in the document to colour.
        // It is stored from the line's start and cut at its end, for drawLongLine() to use. For a
        // line at 100 of length 5000, a mark at 5090 of length 20 becomes 4990 of length 10.
        if (inside != longLines_.begin() && (--inside)->start + inside->length > m.start) {
            inside->marks.emplace_back(m.start - inside->start, std::min(m.length, inside->length - (m.start - inside->start)));
            continue;
        }
        cursor.setPosition(documentPosition(m.start));
        cursor.setPosition(documentPosition(std::min(m.start + m.length, end)), QTextCursor::KeepAnchor);
        // Merged, not set: just the colour changes, while the line's font and background stay.
        cursor.mergeCharFormat(mark);
    }
    cursor.endEditBlock();
    position_ = end;
    if (filling()) {
        // Queued behind waiting events. The generation is compared because another commit may be
        // shown meanwhile, and that one has started its own chain of pieces.
        QTimer::singleShot(0, this, [this, generation = generation_] {
            if (generation == generation_) appendPiece();
        });
    }
}

// ---- the view -----------------------------------------------------------------------------------------

GitHistoryView::GitHistoryView(GitHistoryModel& model, VelmarOnboarding::OnboardingModel& setup,
                               std::function<void()> close, QWidget* parent)
    : QWidget(parent), model_(model), setup_(setup), close_(std::move(close)) {
    setObjectName("git-page");
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Palette::background());
    setPalette(pal);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    header->setObjectName("gitHeader");
    header->setAutoFillBackground(true);
    QPalette headerPalette = header->palette();
    headerPalette.setColor(QPalette::Window, Palette::sidebar());
    header->setPalette(headerPalette);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(16, 12, 16, 12);
    auto* symbolLabel = plainLabel(gitSymbol("arrow.triangle.branch"), systemFont(15, QFont::DemiBold),
                                   Palette::primaryText(), header);
    row->addWidget(symbolLabel);
    title_ = new GitElidedLabel(header);
    title_->setFont(systemFont(15, QFont::DemiBold));
    setLabelColor(title_, Palette::primaryText());
    row->addWidget(title_, 1);
    auto* readonly = plainLabel(q(setup_.text("git.readonly")), systemFont(11), Palette::secondaryText(), header);
    row->addWidget(readonly);
    row->addStretch(0);
    auto* spinner = new QProgressBar(header);
    // An empty range makes the bar a busy indicator without a value.
    spinner->setRange(0, 0);
    spinner->setFixedSize(40, 6);
    spinner->setTextVisible(false);
    spinner_ = spinner;
    row->addWidget(spinner_);
    refresh_ = toolButton("arrow.clockwise", q(setup_.text("git.refresh")), header);
    refresh_->setObjectName("gitRefresh");
    // Reads again with the same limit; the button below the list passes true, which raises it by a
    // page.
    QObject::connect(refresh_, &QToolButton::clicked, this, [this] { model_.reload(false); });
    row->addWidget(refresh_);
    auto* closeButton = toolButton("xmark", {}, header);
    closeButton->setObjectName("gitClose");
    closeButton->setToolTip(gitToolTip(q(setup_.text("git.close"))));
    closeButton->setAccessibleName(q(setup_.text("git.close")));
    QObject::connect(closeButton, &QToolButton::clicked, this, [this] {
        if (close_) close_();
    });
    row->addWidget(closeButton);
    column->addWidget(header);
    auto* divider = new QFrame(this);
    divider->setFixedHeight(1);
    divider->setStyleSheet("background: rgba(255,255,255,20);");
    column->addWidget(divider);

    content_ = new QStackedWidget(this);
    errorPlaceholder_ = placeholder(content_);
    errorPlaceholder_->setWordWrap(true);
    emptyPlaceholder_ = placeholder(content_);
    auto* split = new QSplitter(Qt::Horizontal);
    split->setObjectName("gitSplit");
    split->setChildrenCollapsible(false);
    auto* listPane = new QWidget(split);
    listPane->setObjectName("gitListPane");
    listPane->setMinimumWidth(440);
    auto* listColumn = new QVBoxLayout(listPane);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(0);
    items_ = new GitHistoryListModel(this);
    delegate_ = new GitHistoryDelegate(this);
    list_ = new QListView(listPane);
    list_->setObjectName("gitHistoryList");
    list_->setModel(items_);
    list_->setItemDelegate(delegate_);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Commit rows and graph-only rows differ in height, so the list must ask for each one.
    list_->setUniformItemSizes(false);
    // Without tracking, moving the pointer with no button held would not bring the hover
    // background up to date.
    list_->setMouseTracking(true);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setStyleSheet("QListView { background: transparent; outline: none; }");
    list_->viewport()->setAutoFillBackground(false);
    skipped_ = new QLabel(listPane);
    skipped_->setObjectName("gitRefsSkipped");
    skipped_->setTextFormat(Qt::PlainText);
    skipped_->setWordWrap(true);
    skipped_->setContentsMargins(12, 6, 12, 6);
    skipped_->setFont(systemFont(11));
    setLabelColor(skipped_, Palette::secondaryText());
    skipped_->hide();
    listColumn->addWidget(skipped_);
    listColumn->addWidget(list_, 1);
    more_ = new QPushButton(withoutMnemonics(q(setup_.text("git.more"))), listPane);
    more_->setObjectName("gitMore");
    QObject::connect(more_, &QPushButton::clicked, this, [this] { model_.reload(true); });
    auto* moreRow = new QHBoxLayout;
    moreRow->setContentsMargins(10, 10, 10, 10);
    moreRow->addWidget(more_);
    listColumn->addLayout(moreRow);
    // Connected after setModel(), because setting a model gives the view a new selection model.
    QObject::connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                     [this](const QItemSelection& selected, const QItemSelection&) {
                         // showSelection() changes the selection too. Passing that back would
                         // select the commit in the model again, and selecting again can start
                         // another read.
                         if (applyingSelection_ || selected.indexes().isEmpty()) return;
                         const auto hash = selected.indexes().front().data(GitHistoryListModel::hashRole);
                         if (hash.isValid()) model_.select(hash.toString().toStdString());
                     });

    detailsPane_ = new QStackedWidget(split);
    detailsPane_->setObjectName("gitDetailsPane");
    detailsPane_->setMinimumWidth(320);
    auto* detailsLoading = new QWidget(detailsPane_);
    auto* detailsLoadingLayout = new QVBoxLayout(detailsLoading);
    auto* bar = new QProgressBar(detailsLoading);
    bar->setRange(0, 0);
    bar->setFixedWidth(120);
    bar->setTextVisible(false);
    detailsLoadingLayout->addWidget(bar, 0, Qt::AlignCenter);
    detailsError_ = placeholder(detailsPane_);
    detailsError_->setText(q(setup_.text("git.details_error")));
    diff_ = new GitDiffText(detailsPane_);
    diff_->setObjectName("gitDiffText");
    auto* none = new QWidget(detailsPane_);
    // The order fixes the page numbers that showDetails() and detailsState() use; change them
    // together.
    detailsPane_->addWidget(detailsLoading);  // 0
    detailsPane_->addWidget(detailsError_);   // 1
    detailsPane_->addWidget(diff_);           // 2
    detailsPane_->addWidget(none);            // 3
    split->addWidget(listPane);
    split->addWidget(detailsPane_);
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setSizes({650, 600});
    // Narrower than both panes' minimums, the split keeps its width and
    // scrolls sideways: a pane is never drawn over the other.
    auto* splitScroll = sidewaysScroll(split, content_);
    splitScroll->setObjectName("gitSplitScroll");

    // These page numbers are likewise used by refresh() and contentState().
    content_->addWidget(errorPlaceholder_);  // 0
    content_->addWidget(splitScroll);        // 1
    content_->addWidget(emptyPlaceholder_);  // 2
    column->addWidget(content_, 1);

    // Each change arrives with the name of its field, which lets refresh() leave the list alone
    // unless the rows or the selection changed.
    connection_ = model_.changed.connect([this](std::string_view field) { refresh(field); });
    // The texts set here are set again when the language changes; refresh() sets the rest.
    language_ = setup_.languageChanged().connect([this, readonly, closeButton](VelmarOnboarding::AppLanguage) {
        readonly->setText(q(setup_.text("git.readonly")));
        refresh_->setText(gitSymbol("arrow.clockwise") + "  " + withoutMnemonics(q(setup_.text("git.refresh"))));
        closeButton->setToolTip(gitToolTip(q(setup_.text("git.close"))));
        closeButton->setAccessibleName(q(setup_.text("git.close")));
        more_->setText(withoutMnemonics(q(setup_.text("git.more"))));
        detailsError_->setText(q(setup_.text("git.details_error")));
        refresh({});
    });
    showRows();
    // The model may have been filled before this view existed, so its present state is shown
    // without waiting for a change.
    refresh({});
}

QString GitHistoryView::contentState() const {
    switch (content_->currentIndex()) {
        case 0: return "error";
        case 1: return "history";
        // Loading and empty share the third page, so the model has to tell them apart.
        default: return model_.loading() ? "loading" : "empty";
    }
}

QString GitHistoryView::detailsState() const {
    static const char* names[] = {"loading", "error", "text", "none"};
    return names[std::clamp(detailsPane_->currentIndex(), 0, 3)];
}

void GitHistoryView::showRows() {
    items_->setRows(model_.rows());
    // One width for all rows, taken from the widest graph and at least 3 columns: 5 columns give
    // 40 pixels, 3 or fewer give 24.
    int widest = 3;
    for (const auto& r : model_.rows()) widest = std::max(widest, GitGraphGlyphs::columns(q(r.graph)));
    delegate_->graphWidth = model_.rows().empty() ? 24 : 8.0 * widest;
    showSelection();
}

void GitHistoryView::showSelection() {
    // Silences the selection handler while the model's choice is put into the list. It must be off
    // again on leaving, or clicks would be ignored.
    applyingSelection_ = true;
    const auto& selected = model_.selected();
    const auto& rows = model_.rows();
    // Graph-only rows have no hash and so cannot match a selected one.
    const auto at = selected ? std::find_if(rows.begin(), rows.end(), [&](const GitHistoryRow& r) { return r.hash == selected; })
                             : rows.end();
    if (at != rows.end()) {
        const auto index = items_->index(static_cast<int>(at - rows.begin()));
        list_->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
        // Moves the keyboard's place to the row as well, without touching the selection made just
        // above.
        list_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    } else {
        list_->selectionModel()->clearSelection();
    }
    applyingSelection_ = false;
}

void GitHistoryView::showDetails() {
    // Loading comes first, so a text or an error still held for the commit before is not shown as
    // the new one's.
    if (model_.loadingDetails()) detailsPane_->setCurrentIndex(0);
    else if (model_.detailsError()) detailsPane_->setCurrentIndex(1);
    else if (model_.details()) {
        diff_->display(*model_.details());
        detailsPane_->setCurrentIndex(2);
    } else detailsPane_->setCurrentIndex(3);
}

namespace {

const VelmarPlatform::SystemLog& historyLog() {
    static const VelmarPlatform::SystemLog instance("Velmarix", "GitHistory");
    return instance;
}

}  // namespace

void GitHistoryView::refresh(std::string_view field) {
    // An empty name stands for everything. Other fields skip this step, because resetting the rows
    // rebuilds the list.
    if (field.empty() || field == "rows") showRows();
    if (field == "selected") showSelection();
    const QString name = model_.project() ? gitDisplayText(model_.project()->name()) : QStringLiteral("Git");
    title_->setFullText(name);
    title_->setToolTip(gitToolTip(name));
    spinner_->setVisible(model_.loading());
    refresh_->setEnabled(!model_.loading());
    more_->setVisible(model_.canLoadMore());
    more_->setEnabled(!model_.loading());
    if (model_.skippedRefs() > 0)
        skipped_->setText(q(setup_.text(model_.skippedRefsAtLeast() ? "git.refs_skipped_at_least" : "git.refs_skipped",
                                        model_.skippedRefs())));
    skipped_->setVisible(model_.skippedRefs() > 0);
    // An error covers the history even when the model still holds rows. The list keeps them behind
    // the message, ready for when the error clears.
    if (model_.error()) {
        // The sentence alone, in the interface's language; git's own words
        // go to the log, once as the failure arrives.
        errorPlaceholder_->setText(gitSymbol("exclamationmark.triangle") + "\n" + q(setup_.text("git.history_error")));
        if (field == "error" && !model_.errorText().empty())
            historyLog().error("git could not read the history: " + model_.errorText());
        content_->setCurrentIndex(0);
    }
    else if (!model_.rows().empty()) content_->setCurrentIndex(1);
    else {
        emptyPlaceholder_->setText(gitSymbol("arrow.triangle.branch") + "\n" +
                                   q(setup_.text(model_.loading() ? "git.loading" : "git.empty")));
        content_->setCurrentIndex(2);
    }
    // Run for every field, which costs little: the text widget returns early when the commit's
    // text is the one already shown.
    showDetails();
}

}  // namespace Velmarix

#include "GitHistoryView.moc"
