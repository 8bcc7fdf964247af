#include "Velmarix/Git/views/GitHistoryView.h"

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextObjectInterface>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "VelmarOnboarding/OnboardingModel.h"
#include "Velmarix/Git/views/GitGraphGlyphs.h"
#include "Velmarix/Git/views/GitText.h"
#include "Velmarix/Kit/views/OutsideText.h"
#include "Velmarix/Kit/views/Palette.h"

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
    return row.hash ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::ItemIsEnabled;
}

QSize GitHistoryDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const bool commit = index.data(GitHistoryListModel::hashRole).isValid();
    return {option.rect.width() > 0 ? option.rect.width() : 400, commit ? 42 : 14};
}

void GitHistoryDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    painter->save();
    const QRect r = option.rect.adjusted(8, 0, -8, 0);
    const bool commit = index.data(GitHistoryListModel::hashRole).isValid();
    if (commit && (option.state & QStyle::State_Selected))
        painter->fillRect(option.rect, withAlpha(Palette::accent(), 0.22));
    else if (commit && (option.state & QStyle::State_MouseOver))
        painter->fillRect(option.rect, Palette::white(0.04));
    GitGraphGlyphs::paint(*painter, index.data(GitHistoryListModel::graphRole).toString(), QPointF(r.left(), r.top()),
                          r.height());
    if (commit) {
        const qreal left = r.left() + graphWidth + 10;
        const qreal width = std::max<qreal>(0, r.right() - left);
        QFont subjectFont = systemFont(12, QFont::Medium);
        painter->setFont(subjectFont);
        painter->setPen(Palette::primaryText());
        const QFontMetricsF subjectMetrics(subjectFont);
        const QString subject = index.data(GitHistoryListModel::subjectRole).toString();
        const qreal subjectTop = r.top() + (r.height() - subjectMetrics.height() - 5 - 13) / 2;
        drawMarkedLine(*painter, QRectF(left, subjectTop, width, subjectMetrics.height()),
                       subjectMetrics.elidedText(subject, Qt::ElideRight, width), Palette::primaryText(),
                       Palette::tertiaryText());
        // The metadata line: short hash, author, date, refs.
        QFont meta = systemFont(10);
        QFont metaMono = mono(10);
        qreal x = left;
        const qreal y = subjectTop + subjectMetrics.height() + 5;
        auto piece = [&](const QString& text, const QFont& font, const QColor& color) {
            if (text.isEmpty() || x >= r.right()) return;
            const QFontMetricsF metrics(font);
            const qreal room = r.right() - x;
            const QString shown = metrics.elidedText(text, Qt::ElideRight, room);
            painter->setFont(font);
            x += drawMarkedLine(*painter, QRectF(x, y, room, 13), shown, color, Palette::tertiaryText()) + 8;
        };
        const QString hash = index.data(GitHistoryListModel::hashRole).toString();
        piece(hash.left(7), metaMono, Palette::secondaryText());
        piece(index.data(GitHistoryListModel::authorRole).toString(), meta, Palette::secondaryText());
        piece(index.data(GitHistoryListModel::dateRole).toString(), meta, Palette::secondaryText());
        piece(index.data(GitHistoryListModel::refsRole).toString(), meta, Palette::accent());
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
    static constexpr int type = QTextFormat::UserObject + 1;
    static constexpr int lineProperty = QTextFormat::UserProperty + 1;

    explicit GitLongLineObject(GitDiffText& text) : QObject(&text), text_(text) {}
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

qreal cellWidth(const QFont& font) { return QFontMetricsF(font).horizontalAdvance(QLatin1Char('0')); }

}  // namespace

QSizeF GitDiffText::longLineSize(const QTextCharFormat& format) const {
    const auto index = static_cast<std::size_t>(format.intProperty(GitLongLineObject::lineProperty));
    const std::size_t length = index < longLines_.size() ? longLines_[index].length : 0;
    const QFontMetricsF metrics(format.font());
    return {std::min(widestLine, cellWidth(format.font()) * static_cast<qreal>(length)), metrics.height()};
}

void GitDiffText::drawLongLine(QPainter& painter, const QRectF& rect, const QTextCharFormat& format) {
    const auto index = static_cast<std::size_t>(format.intProperty(GitLongLineObject::lineProperty));
    if (index >= longLines_.size()) return;
    const auto& line = longLines_[index];
    const QFont font = format.font();
    const qreal cell = std::max<qreal>(1, cellWidth(font));
    // In view: the scrolled-to part of the viewport, in document coordinates.
    const qreal left = horizontalScrollBar()->value(), right = left + viewport()->width();
    const auto first = static_cast<std::size_t>(std::max<qreal>(0, std::floor((left - rect.left()) / cell)));
    const auto last = static_cast<std::size_t>(std::max<qreal>(0, std::ceil((right - rect.left()) / cell)));
    const std::size_t reachable = static_cast<std::size_t>(widestLine / cell);
    const std::size_t from = std::min({line.length, reachable, first / longLineChunk * longLineChunk});
    const std::size_t to = std::min({line.length, reachable, (last + longLineChunk - 1) / longLineChunk * longLineChunk,
                                     from + 64 * longLineChunk});
    if (to <= from) return;
    if (format.background().style() != Qt::NoBrush)
        painter.fillRect(QRectF(rect.left() + static_cast<qreal>(from) * cell, rect.top(),
                                static_cast<qreal>(to - from) * cell, rect.height()),
                         format.background());
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    QTextCharFormat dim;
    dim.setForeground(grey(0.53));
    painter.save();
    painter.setPen(format.foreground().color());
    // Each chunk starts at its own cell, a pair of surrogates never split.
    auto boundary = [&](std::size_t at) {
        if (at > 0 && at < line.length && full_.at(static_cast<qsizetype>(line.start + at)).isLowSurrogate()) ++at;
        return at;
    };
    for (std::size_t chunk = from; chunk < to; chunk += longLineChunk) {
        const std::size_t a = boundary(chunk), b = boundary(std::min(to, chunk + longLineChunk));
        if (b <= a) continue;
        QTextLayout layout(full_.mid(static_cast<qsizetype>(line.start + a), static_cast<qsizetype>(b - a)), font);
        layout.setTextOption(option);
        // The line's marks in order: from the last one that starts before
        // the chunk to the first past it.
        QList<QTextLayout::FormatRange> formats;
        auto mark = std::upper_bound(line.marks.begin(), line.marks.end(), a,
                                     [](std::size_t p, const auto& m) { return p < m.first; });
        if (mark != line.marks.begin()) --mark;
        for (; mark != line.marks.end() && mark->first < b; ++mark)
            if (mark->first + mark->second > a) {
                const auto s = std::max(mark->first, a);
                formats.push_back({static_cast<int>(s - a), static_cast<int>(std::min(mark->first + mark->second, b) - s), dim});
            }
        layout.setFormats(formats);
        layout.beginLayout();
        QTextLine shaped = layout.createLine();
        layout.endLayout();
        if (!shaped.isValid()) continue;
        layout.draw(&painter, QPointF(rect.left() + static_cast<qreal>(a) * cell, rect.top()));
    }
    painter.restore();
    lastDrawing_ = {from, to, line.length};
    mostShaped_ = std::max(mostShaped_, to - from);
}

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
    const auto cursor = textCursor();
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
    document()->documentLayout()->registerHandler(GitLongLineObject::type, new GitLongLineObject(*this));
}

void GitDiffText::display(const GitDiffDocument& doc) {
    if (doc.text == shown_) return;
    shown_ = doc.text;
    ++generation_;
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
    appendPiece();
    moveCursor(QTextCursor::Start);
    ensureCursorVisible();
}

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
                if (at > plain)
                    cursor.insertText(full_.mid(static_cast<qsizetype>(plain), static_cast<qsizetype>(at - plain)),
                                      format);
                QTextCharFormat object = format;
                object.setObjectType(GitLongLineObject::type);
                object.setProperty(GitLongLineObject::lineProperty, static_cast<int>(longLines_.size()));
                object.setVerticalAlignment(QTextCharFormat::AlignBaseline);
                longLines_.push_back({at, lineEnd - at, cursor.position(), {}});
                cursor.insertText(QString(QChar::ObjectReplacementCharacter), object);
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
    while (nextMark_ < marks_.size() && marks_[nextMark_].start < end) {
        const auto& m = marks_[nextMark_++];
        auto inside = std::upper_bound(longLines_.begin(), longLines_.end(), m.start,
                                       [](std::size_t p, const LongLine& l) { return p < l.start; });
        if (inside != longLines_.begin() && (--inside)->start + inside->length > m.start) {
            inside->marks.emplace_back(m.start - inside->start, std::min(m.length, inside->length - (m.start - inside->start)));
            continue;
        }
        cursor.setPosition(documentPosition(m.start));
        cursor.setPosition(documentPosition(std::min(m.start + m.length, end)), QTextCursor::KeepAnchor);
        cursor.mergeCharFormat(mark);
    }
    cursor.endEditBlock();
    position_ = end;
    if (filling()) {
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
    spinner->setRange(0, 0);
    spinner->setFixedSize(40, 6);
    spinner->setTextVisible(false);
    spinner_ = spinner;
    row->addWidget(spinner_);
    refresh_ = toolButton("arrow.clockwise", q(setup_.text("git.refresh")), header);
    refresh_->setObjectName("gitRefresh");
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
    auto* split = new QSplitter(Qt::Horizontal, content_);
    split->setChildrenCollapsible(false);
    auto* listPane = new QWidget(split);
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
    list_->setUniformItemSizes(false);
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
    QObject::connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                     [this](const QItemSelection& selected, const QItemSelection&) {
                         if (applyingSelection_ || selected.indexes().isEmpty()) return;
                         const auto hash = selected.indexes().front().data(GitHistoryListModel::hashRole);
                         if (hash.isValid()) model_.select(hash.toString().toStdString());
                     });

    detailsPane_ = new QStackedWidget(split);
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
    detailsPane_->addWidget(detailsLoading);  // 0
    detailsPane_->addWidget(detailsError_);   // 1
    detailsPane_->addWidget(diff_);           // 2
    detailsPane_->addWidget(none);            // 3
    split->addWidget(listPane);
    split->addWidget(detailsPane_);
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setSizes({650, 600});

    content_->addWidget(errorPlaceholder_);  // 0
    content_->addWidget(split);              // 1
    content_->addWidget(emptyPlaceholder_);  // 2
    column->addWidget(content_, 1);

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
    refresh({});
}

QString GitHistoryView::contentState() const {
    switch (content_->currentIndex()) {
        case 0: return "error";
        case 1: return "history";
        default: return model_.loading() ? "loading" : "empty";
    }
}

QString GitHistoryView::detailsState() const {
    static const char* names[] = {"loading", "error", "text", "none"};
    return names[std::clamp(detailsPane_->currentIndex(), 0, 3)];
}

void GitHistoryView::showRows() {
    items_->setRows(model_.rows());
    int widest = 3;
    for (const auto& r : model_.rows()) widest = std::max(widest, GitGraphGlyphs::columns(q(r.graph)));
    delegate_->graphWidth = model_.rows().empty() ? 24 : 8.0 * widest;
    showSelection();
}

void GitHistoryView::showSelection() {
    applyingSelection_ = true;
    const auto& selected = model_.selected();
    const auto& rows = model_.rows();
    const auto at = selected ? std::find_if(rows.begin(), rows.end(), [&](const GitHistoryRow& r) { return r.hash == selected; })
                             : rows.end();
    if (at != rows.end()) {
        const auto index = items_->index(static_cast<int>(at - rows.begin()));
        list_->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
        list_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    } else {
        list_->selectionModel()->clearSelection();
    }
    applyingSelection_ = false;
}

void GitHistoryView::showDetails() {
    if (model_.loadingDetails()) detailsPane_->setCurrentIndex(0);
    else if (model_.detailsError()) detailsPane_->setCurrentIndex(1);
    else if (model_.details()) {
        diff_->display(*model_.details());
        detailsPane_->setCurrentIndex(2);
    } else detailsPane_->setCurrentIndex(3);
}

void GitHistoryView::refresh(std::string_view field) {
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
    if (model_.error()) {
        // Git's own reason under the sentence, as text.
        QString text = gitSymbol("exclamationmark.triangle") + "\n" + q(setup_.text("git.history_error"));
        if (!model_.errorText().empty()) text += "\n\n" + gitDisplayText(model_.errorText());
        errorPlaceholder_->setText(text);
        content_->setCurrentIndex(0);
    }
    else if (!model_.rows().empty()) content_->setCurrentIndex(1);
    else {
        emptyPlaceholder_->setText(gitSymbol("arrow.triangle.branch") + "\n" +
                                   q(setup_.text(model_.loading() ? "git.loading" : "git.empty")));
        content_->setCurrentIndex(2);
    }
    showDetails();
}

}  // namespace Velmarix

#include "GitHistoryView.moc"
