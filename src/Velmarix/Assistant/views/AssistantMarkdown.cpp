#include "Velmarix/Assistant/views/AssistantMarkdown.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QVariant>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <tuple>
#include <utility>

#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarQtPlatform/Clipboard.h"
#include "Velmarix/Assistant/AssistantMarkdownCache.h"
#include "Velmarix/Kit/views/OutsideText.h"
#include "Velmarix/Kit/views/PaintedText.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Kit/views/SymbolIcons.h"

namespace Velmarix {

namespace {

int pixels(double points) { return std::max(1, static_cast<int>(std::lround(points))); }

// Inside a block laid out wider than its card, `shown` is how much of a
// block's width, from its left edge, lies in the card; `whole` when all of
// it may. Each text there takes that much of its width where that holds
// its words, so one that goes right to left starts inside the card, and
// only what cannot fit reaches past it.
constexpr int whole = std::numeric_limits<int>::max();

int inset(int shown, int by) { return shown == whole ? whole : shown - by; }

// A block that holds others (a list, a quote, an item's blocks).
class Reaching {
public:
    virtual ~Reaching() = default;
    virtual int heightWithin(int width, int shown) const = 0;
    // For its next placing, and at once at the size it has.
    virtual void setShown(int shown) = 0;
};

Reaching* reaching(QWidget* block) {
    if (!block) return nullptr;
    if (auto* holder = dynamic_cast<Reaching*>(block)) return holder;
    return dynamic_cast<Reaching*>(block->layout());
}

// The least a text may keep of what the card shows: its widest word, and
// padding. Narrower, it would break a word; measured once per text.
int leastShown(AssistantStyledTextView* text) {
    static constexpr const char* key = "velmarix-least-shown";
    if (const QVariant known = text->property(key); known.isValid()) return known.toInt();
    const QString plain = text->plainText();
    qreal widest = 0;
    for (int at = 0; at < plain.size();) {
        if (plain[at].isSpace()) {
            ++at;
            continue;
        }
        int end = at;
        while (end < plain.size() && !plain[end].isSpace()) ++end;
        const QFont font = text->formatAt(at).font().resolve(text->font());
        widest = std::max(widest, QFontMetricsF(font).horizontalAdvance(plain.mid(at, end - at)));
        at = end;
    }
    const QMargins m = text->contentsMargins();
    const int least = static_cast<int>(std::ceil(widest)) + 1 + m.left() + m.right();
    text->setProperty(key, least);
    return least;
}

// A text's width at `width` with `shown` of it in the card: what the card
// shows where that holds its widest word (a readable width at the most),
// else a readable width.
int textWidth(AssistantStyledTextView* text, int width, int shown) {
    if (shown >= width || !text->wrapping()) return width;
    const int readable = std::min(width, text->minimumSizeHint().width());
    if (shown >= readable || shown >= leastShown(text)) return std::max(shown, 1);
    return readable;
}

// The height of a text, or of a block that holds texts, at `width` with
// `shown` of it in the card; nothing for any other, or when all of it is.
std::optional<int> heightInCard(QWidget* block, int width, int shown) {
    if (!block || shown >= width) return std::nullopt;
    if (auto* text = dynamic_cast<AssistantStyledTextView*>(block))
        return text->heightForWidth(textWidth(text, width, shown));
    if (Reaching* holder = reaching(block)) return holder->heightWithin(width, shown);
    return std::nullopt;
}

int itemHeightInCard(const QLayoutItem* item, int width, int shown, bool least) {
    if (const auto height = heightInCard(item->widget(), width, shown)) return *height;
    if (item->hasHeightForWidth()) return least ? item->minimumHeightForWidth(width) : item->heightForWidth(width);
    return least ? item->minimumSize().height() : item->sizeHint().height();
}

// The width `block` takes of `width`, what it holds told what the card shows.
int widthInCard(QWidget* block, int width, int shown) {
    if (auto* text = dynamic_cast<AssistantStyledTextView*>(block)) return textWidth(text, width, shown);
    if (Reaching* holder = reaching(block)) holder->setShown(shown >= width ? whole : shown);
    return width;
}

// A widget that paints a rounded or plain background and a border.
class Backdrop : public QWidget {
public:
    Backdrop(QColor fill, double radius, QColor border, QWidget* parent)
        : QWidget(parent), fill_(fill), radius_(radius), border_(border) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, radius_ > 0);
        const QRectF area = QRectF(rect());
        if (radius_ > 0) {
            QPainterPath path;
            path.addRoundedRect(area, radius_, radius_);
            painter.fillPath(path, fill_);
        } else {
            painter.fillRect(area, fill_);
        }
        if (border_.alpha() > 0) {
            QPen pen(border_, 0.5, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
            pen.setMiterLimit(10);
            painter.setPen(pen);
            painter.drawRect(area.adjusted(0.25, 0.25, -0.25, -0.25));
        }
    }

private:
    QColor fill_;
    double radius_;
    QColor border_;
};

QScrollArea* horizontalScroller(QWidget* content, QWidget* parent) {
    auto* scroller = new QScrollArea(parent);
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setWidgetResizable(false);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    scroller->viewport()->setAutoFillBackground(false);
    scroller->setAutoFillBackground(false);
    scroller->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    content->adjustSize();
    scroller->setWidget(content);
    // Room for the content and the indicator, so nothing is cut off.
    scroller->setFixedHeight(content->height() + scroller->horizontalScrollBar()->sizeHint().height());
    scroller->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return scroller;
}

// A list laid out by hand: each item a row of its marker (a label at least
// 18 points wide, its text at the trailing edge) and, 9 points beside it,
// the item's content, as tall as the taller of the two; rows 7 points
// apart. A layout object per row made each of thousands of items a pass
// of Qt's layouts more, and Qt deleted such rows in time quadratic in
// their number.
class ListBox : public QWidget, public Reaching {
public:
    explicit ListBox(QWidget* parent) : QWidget(parent) {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    void addRow(QLabel* marker, QWidget* content) {
        // A marker never changes: its size is taken once.
        const QSize size = marker->sizeHint();
        rows_.push_back({marker, content, std::max(18, size.width()), size.height()});
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return heightWithin(width, whole); }
    int heightWithin(int width, int shown) const override {
        if (shown >= width) shown = whole;
        for (const auto& [known, within, height] : heights_)
            if (known == width + 1 && within == shown) return height;
        int total = 0;
        for (std::size_t i = 0; i < rows_.size(); ++i) total += rowHeight(rows_[i], width, shown) + (i ? spacing : 0);
        heights_[next_] = {width + 1, shown, total};
        next_ = (next_ + 1) % heights_.size();
        return total;
    }
    void setShown(int shown) override {
        if (std::exchange(shown_, shown) != shown) place();
    }
    QSize sizeHint() const override { return QSize(widths().first, heightForWidth(width())); }
    QSize minimumSizeHint() const override { return QSize(widths().second, 0); }

protected:
    bool event(QEvent* event) override {
        // A row's content changed its size hints.
        if (event->type() == QEvent::LayoutRequest) {
            heights_ = {};
            widths_.reset();
            updateGeometry();
            place();
            return true;
        }
        return QWidget::event(event);
    }
    void resizeEvent(QResizeEvent* event) override {
        place();
        QWidget::resizeEvent(event);
    }

private:
    static constexpr int spacing = 7;
    static constexpr int gap = 9;
    struct Row {
        QLabel* marker;
        QWidget* content;
        int frame;
        int markerHeight;
    };

    static int rowHeight(const Row& row, int width, int shown) {
        const int room = std::max(0, width - row.frame - gap);
        const int content = heightInCard(row.content, room, inset(shown, row.frame + gap))
                                .value_or(row.content->hasHeightForWidth() ? row.content->heightForWidth(room)
                                                                           : row.content->sizeHint().height());
        return std::max(row.markerHeight, content);
    }

    // The widths the rows ask for, and the least they take.
    std::pair<int, int> widths() const {
        if (!widths_) {
            std::pair<int, int> w{0, 0};
            for (const Row& row : rows_) {
                w.first = std::max(w.first, row.frame + gap + row.content->sizeHint().width());
                w.second = std::max(w.second, row.frame + gap + row.content->minimumSizeHint().width());
            }
            widths_ = w;
        }
        return *widths_;
    }

    void place() {
        const int width = this->width();
        int y = 0;
        for (const Row& row : rows_) {
            const int left = row.frame + gap;
            const int height = rowHeight(row, width, shown_);
            const int room = std::max(0, width - left);
            row.marker->setGeometry(0, y, row.frame, row.markerHeight);
            row.content->setGeometry(left, y, widthInCard(row.content, room, inset(shown_, left)), height);
            y += height + spacing;
        }
    }

    std::vector<Row> rows_;
    int shown_ = whole;
    mutable std::array<std::tuple<int, int, int>, 3> heights_{};
    mutable std::size_t next_ = 0;
    mutable std::optional<std::pair<int, int>> widths_;
};

// A column of blocks 10 points apart (an item's, a quote's). Inside a block
// wider than its card it places them itself, each at its own height from
// the top, each text within what the card shows.
class StackLayout : public QVBoxLayout, public Reaching {
public:
    explicit StackLayout(QWidget* parent) : QVBoxLayout(parent) {
        setContentsMargins(0, 0, 0, 0);
        setSpacing(10);
    }

    int heightWithin(int width, int shown) const override {
        int height = 0, placed = 0;
        for (int i = 0; i < count(); ++i) {
            QLayoutItem* item = itemAt(i);
            if (item->isEmpty()) continue;
            height += itemHeightInCard(item, width, shown, false) + (placed++ ? spacing() : 0);
        }
        return height;
    }
    void setShown(int shown) override {
        if (std::exchange(shown_, shown) == shown) return;
        if (const QRect placed = geometry(); !placed.isEmpty()) setGeometry(placed);
    }

    void setGeometry(const QRect& rect) override {
        if (shown_ >= rect.width()) {
            // The box layout keeps its items where they are when its
            // rectangle has not changed, and they were placed by hand.
            if (std::exchange(byHand_, false)) QLayout::setGeometry(QRect());
            for (int i = 0; i < count(); ++i)
                if (Reaching* holder = reaching(itemAt(i)->widget())) holder->setShown(whole);
            QVBoxLayout::setGeometry(rect);
            return;
        }
        byHand_ = true;
        QLayout::setGeometry(rect);
        int y = rect.y();
        for (int i = 0; i < count(); ++i) {
            QLayoutItem* item = itemAt(i);
            if (item->isEmpty()) continue;
            const int height = itemHeightInCard(item, rect.width(), shown_, false);
            QWidget* block = item->widget();
            item->setGeometry(
                QRect(rect.x(), y, block ? widthInCard(block, rect.width(), shown_) : rect.width(), height));
            y += height + spacing();
        }
    }

private:
    int shown_ = whole;
    bool byHand_ = false;
};

// A quote's bar beside its blocks, whose share of what the card shows is
// what lies beyond the bar.
class QuoteLayout : public QHBoxLayout, public Reaching {
public:
    explicit QuoteLayout(QWidget* parent) : QHBoxLayout(parent) {}

    int heightWithin(int width, int shown) const override {
        const QMargins margins = contentsMargins();
        QLayoutItem* blocks = itemAt(1);
        if (!blocks) return margins.top() + margins.bottom();
        return margins.top() + margins.bottom() +
               itemHeightInCard(blocks, width - indent() - margins.right(), inset(shown, indent()), false);
    }
    void setShown(int shown) override {
        if (QLayoutItem* blocks = itemAt(1))
            if (Reaching* holder = reaching(blocks->widget())) holder->setShown(inset(shown, indent()));
    }

private:
    int indent() const {
        const QLayoutItem* bar = itemAt(0);
        return contentsMargins().left() + (bar ? bar->minimumSize().width() + spacing() : 0);
    }
};

// A table's cells placed by hand, each one widget: a column as wide as its
// widest cell asks (100 to 300 points), a row as tall as its tallest cell,
// every cell filling its place. Each cell is laid out once, at its width.
class TableGrid : public QWidget {
public:
    explicit TableGrid(QWidget* parent = nullptr) : QWidget(parent) {}

    void place(const std::vector<std::vector<AssistantStyledTextView*>>& rows) {
        std::vector<int> widths;
        for (const auto& row : rows) {
            if (row.size() > widths.size()) widths.resize(row.size(), 100);
            for (std::size_t c = 0; c < row.size(); ++c)
                widths[c] = std::max(widths[c], std::clamp(row[c]->idealWidth() + 20, 100, 300));
        }
        int y = 0;
        for (const auto& row : rows) {
            int height = 0;
            for (std::size_t c = 0; c < row.size(); ++c) height = std::max(height, row[c]->laidOutHeight(widths[c]));
            int x = 0;
            for (std::size_t c = 0; c < row.size(); ++c) {
                row[c]->setGeometry(x, y, widths[c], height);
                x += widths[c];
            }
            y += height;
        }
        int width = 0;
        for (int w : widths) width += w;
        setFixedSize(width, y);
    }
};

// A code block's copy button: its symbol painted from one picture the
// process keeps, a light panel under it while pointed at or pressed.
class CopyButton : public QAbstractButton {
public:
    static constexpr int side = 22;
    static constexpr int symbol = 14;

    explicit CopyButton(QWidget* parent) : QAbstractButton(parent) {
        setFixedSize(side, side);
        setFocusPolicy(Qt::TabFocus);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        if (isDown() || underMouse()) {
            QPainterPath path;
            path.addRoundedRect(area, 5, 5);
            painter.fillPath(path, Palette::white(isDown() ? 0.16 : 0.08));
        }
        // A focus ring once the keyboard moves the focus, as the style draws one.
        if (hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
            painter.setPen(QPen(palette().color(QPalette::Highlight), 1));
            painter.drawRoundedRect(area, 5, 5);
        }
        const qreal ratio = devicePixelRatioF();
        const QString key = QStringLiteral("velmarix-markdown-copy-code@") + QString::number(ratio);
        QPixmap pixmap;
        if (!QPixmapCache::find(key, &pixmap)) {
            pixmap = symbolPixmap(QStringLiteral("doc.on.doc"), symbol, Palette::secondaryText(), ratio);
            QPixmapCache::insert(key, pixmap);
        }
        painter.drawPixmap((width() - symbol) / 2, (height() - symbol) / 2, pixmap);
    }
    void enterEvent(QEnterEvent* event) override {
        update();
        QAbstractButton::enterEvent(event);
    }
    void leaveEvent(QEvent* event) override {
        update();
        QAbstractButton::leaveEvent(event);
    }
};

// A code text in a strip that scrolls sideways: the text at its natural
// size, and under it a scroll bar, made when the text is first wider than
// the strip. The wheel's sideways turns, Shift with the wheel, and the
// text's own cursor (keyboard, a drag, select-all) move it; the wheel's
// plain turns go on to the transcript.
class CodeScroller : public QWidget {
public:
    CodeScroller(AssistantStyledTextView* text, QWidget* parent) : QWidget(parent), text_(text) {
        text->setParent(this);
        text->setCursorFollower([this](const QRect& cursor) { follow(cursor); });
    }

    // The room a bar takes under the text; kept whether or not one shows,
    // so the block's height does not follow its width.
    int barHeight() const { return style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this); }
    QSize textSize() const { return text_->naturalSize(); }

protected:
    bool event(QEvent* event) override {
        // The text's size changed (its font): place it again, and tell the block.
        if (event->type() == QEvent::LayoutRequest) {
            if (textSize() != placed_) {
                place();
                updateGeometry();
            }
            return true;
        }
        return QWidget::event(event);
    }
    void resizeEvent(QResizeEvent* event) override {
        place();
        QWidget::resizeEvent(event);
    }
    void wheelEvent(QWheelEvent* event) override {
        event->ignore();
        if (!bar_ || !bar_->isVisible()) return;
        const QPoint angle = event->angleDelta();
        if (std::abs(angle.x()) > std::abs(angle.y())) {
            QCoreApplication::sendEvent(bar_, event);
            return;
        }
        if (!(event->modifiers() & Qt::ShiftModifier)) return;
        QWheelEvent sideways(event->position(), event->globalPosition(), event->pixelDelta().transposed(),
                             angle.transposed(), event->buttons(), event->modifiers() & ~Qt::ShiftModifier,
                             event->phase(), event->inverted(), event->source(), event->pointingDevice());
        QCoreApplication::sendEvent(bar_, &sideways);
        event->setAccepted(sideways.isAccepted());
    }

private:
    int maximum() const { return std::max(0, textSize().width() - width()); }

    void place() {
        const QSize size = textSize();
        const int most = maximum();
        if (most > 0 && !bar_) {
            bar_ = new QScrollBar(Qt::Horizontal, this);
            bar_->setObjectName(QStringLiteral("markdown-code-scroll-bar"));
            QObject::connect(bar_, &QScrollBar::valueChanged, this, [this](int value) {
                offset_ = value;
                text_->QWidget::move(-offset_, 0);
            });
        }
        offset_ = std::clamp(offset_, 0, most);
        if (bar_) {
            const QSignalBlocker quiet(bar_);
            bar_->setRange(0, most);
            bar_->setPageStep(std::max(1, width()));
            bar_->setSingleStep(std::max(1, text_->fontMetrics().averageCharWidth() * 3));
            bar_->setValue(offset_);
            bar_->setGeometry(0, height() - barHeight(), width(), barHeight());
            bar_->setVisible(most > 0);
        }
        text_->setGeometry(-offset_, 0, std::max(size.width(), width()), size.height());
        placed_ = size;
    }

    // Brings the cursor (in the text's own coordinates) into the strip.
    void follow(const QRect& cursor) {
        if (!bar_ || !bar_->isVisible()) return;
        const int room = width(), edge = std::min(room / 4, 24);
        if (cursor.left() < offset_) bar_->setValue(cursor.left() - edge);
        else if (cursor.right() >= offset_ + room) bar_->setValue(cursor.right() - room + edge);
    }

    AssistantStyledTextView* text_;
    QScrollBar* bar_ = nullptr;
    int offset_ = 0;
    QSize placed_;
};

// A code block placed and painted by one widget: a rounded backdrop with
// 12 points of padding, a header of the language (painted) and the copy
// button, and 8 points below it the code's strip. Its height is the same at
// every width.
class CodeBlock : public QWidget {
public:
    CodeBlock(QString language, QFont languageFont, AssistantStyledTextView* text, QWidget* parent)
        : QWidget(parent), language_(std::move(language)), languageFont_(std::move(languageFont)) {
        setAccessibleName(language_);
        copy_ = new CopyButton(this);
        scroller_ = new CodeScroller(text, this);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }

    QAbstractButton* copyButton() const { return copy_; }

    QSize sizeHint() const override {
        // As wide as the code asks, up to what a scroll area asks at most.
        const int cap = 36 * scroller_->fontMetrics().height();
        return QSize(2 * padding + std::max(std::min(scroller_->textSize().width(), cap), minimumRoom()),
                     blockHeight());
    }
    QSize minimumSizeHint() const override { return QSize(2 * padding + minimumRoom(), blockHeight()); }

protected:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::LayoutRequest) {
            updateGeometry();
            place();
            return true;
        }
        return QWidget::event(event);
    }
    void resizeEvent(QResizeEvent* event) override {
        place();
        QWidget::resizeEvent(event);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 8, 8);
        painter.fillPath(path, QColor::fromRgbF(0, 0, 0, 0.25f));
        const QRect room(padding, padding, std::max(0, width() - 2 * padding - CopyButton::side - spacing),
                         headerHeight());
        const QString shown = QFontMetrics(languageFont_).elidedText(language_, Qt::ElideRight, room.width());
        drawLabelText(painter, *this, room, shown, languageFont_, Palette::secondaryText(),
                      Qt::AlignLeft | Qt::AlignVCenter);
    }

private:
    static constexpr int padding = 12;
    static constexpr int spacing = 8;

    void place() {
        const int header = headerHeight();
        copy_->move(width() - padding - CopyButton::side, padding + (header - CopyButton::side) / 2);
        scroller_->setGeometry(padding, padding + header + spacing, std::max(0, width() - 2 * padding),
                               scroller_->textSize().height() + scroller_->barHeight());
    }
    int headerHeight() const { return std::max(labelTextSize(languageFont_, language_).height(), CopyButton::side); }
    int minimumRoom() const { return CopyButton::side + spacing; }
    int blockHeight() const {
        return 2 * padding + headerHeight() + spacing + scroller_->textSize().height() + scroller_->barHeight();
    }

    QString language_;
    QFont languageFont_;
    CopyButton* copy_;
    CodeScroller* scroller_;
};

struct Builder {
    double fontSize;
    const VelmarOnboarding::OnboardingModel& setup;
    const AssistantLinkHandler& onLink;

    QFont font(double size, QFont::Weight weight = QFont::Normal) const { return systemFont(pixels(size), weight); }

    QWidget* column(const std::vector<AssistantMarkdownBlock>& blocks, QWidget* parent) const {
        auto* widget = new QWidget(parent);
        auto* layout = new StackLayout(widget);
        for (const auto& block : blocks) layout->addWidget(make(block, widget));
        return widget;
    }

    QWidget* make(const AssistantMarkdownBlock& block, QWidget* parent) const {
        using Kind = AssistantMarkdownBlock::Kind;
        switch (block.kind) {
            case Kind::paragraph: {
                auto* view = new AssistantStyledTextView(block.text, font(fontSize), onLink, parent);
                view->setObjectName(QStringLiteral("markdown-paragraph"));
                return view;
            }
            case Kind::heading: {
                const double size = fontSize + static_cast<double>(std::max<std::int64_t>(7 - block.level, 1));
                auto* view = new AssistantStyledTextView(block.text, font(size, QFont::Bold), onLink, parent);
                view->setObjectName(QStringLiteral("markdown-heading"));
                view->setContentsMargins(0, 4, 0, 0);
                return view;
            }
            case Kind::code: return code(block, parent);
            case Kind::list: return list(block, parent);
            case Kind::quote: return quote(block, parent);
            case Kind::table: return table(block, parent);
            case Kind::rule: {
                auto* holder = new QWidget(parent);
                holder->setObjectName(QStringLiteral("markdown-rule"));
                auto* layout = new QVBoxLayout(holder);
                layout->setContentsMargins(0, 5, 0, 5);
                auto* line = new Backdrop(Palette::white(0.16), 0, Qt::transparent, holder);
                line->setFixedHeight(1);
                layout->addWidget(line);
                return holder;
            }
        }
        return new QWidget(parent);
    }

    QWidget* code(const AssistantMarkdownBlock& block, QWidget* parent) const {
        // The block's code ends with the line feed that closes it; that is no line of its own.
        std::string shown = block.code;
        if (!shown.empty() && shown.back() == '\n') shown.pop_back();
        auto* text = new AssistantStyledTextView(AssistantStyledText(std::move(shown)),
                                                 monospacedFont(pixels(std::max(fontSize - 1, 10.0))), {});
        text->setObjectName(QStringLiteral("markdown-code-text"));
        text->setWrapping(false);

        auto* box = new CodeBlock(QString::fromStdString(block.language), font(std::max(fontSize - 2, 11.0)), text,
                                  parent);
        box->setObjectName(QStringLiteral("markdown-code"));
        auto* copy = box->copyButton();
        copy->setObjectName(QStringLiteral("markdown-copy-code"));
        const QString label = QString::fromStdString(setup.text("assistant.markdown.copy_code"));
        copy->setAccessibleName(label);
        copy->setToolTip(plainTip(label));
        QObject::connect(copy, &QAbstractButton::clicked, copy,
                         [code = block.code] { VelmarQtPlatform::Clipboard::writeText(code); });
        return box;
    }

    QString marker(const AssistantMarkdownBlock& block, std::size_t index) const {
        const auto& item = block.items[index];
        if (item.checked) return QString::fromStdString(setup.text(*item.checked ? "assistant.markdown.task_done"
                                                                                 : "assistant.markdown.task_open"));
        if (!block.start) return QString::fromStdString(setup.text("assistant.markdown.bullet"));
        const std::int64_t number = *block.start + static_cast<std::int64_t>(index);
        return QString::fromStdString(setup.text("assistant.markdown.number", number));
    }

    QWidget* list(const AssistantMarkdownBlock& block, QWidget* parent) const {
        auto* widget = new ListBox(parent);
        widget->setObjectName(QStringLiteral("markdown-list"));
        for (std::size_t i = 0; i < block.items.size(); ++i) {
            auto* mark = oneLineLabel(marker(block, i), font(fontSize), Palette::secondaryText(), widget);
            mark->setObjectName(QStringLiteral("markdown-list-marker"));
            mark->setAlignment(Qt::AlignRight | Qt::AlignTop);
            // An item of one block is that block: a column of its own for
            // each of thousands of items would be a widget and a layout more.
            const auto& blocks = block.items[i].blocks;
            widget->addRow(mark, blocks.size() == 1 ? make(blocks.front(), widget) : column(blocks, widget));
        }
        return widget;
    }

    QWidget* quote(const AssistantMarkdownBlock& block, QWidget* parent) const {
        auto* widget = new QWidget(parent);
        widget->setObjectName(QStringLiteral("markdown-quote"));
        auto* layout = new QuoteLayout(widget);
        layout->setContentsMargins(0, 3, 0, 3);
        layout->setSpacing(12);
        auto* bar = new Backdrop(Palette::white(0.28), 0, Qt::transparent, widget);
        bar->setFixedWidth(3);
        bar->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        layout->addWidget(bar);
        layout->addWidget(column(block.blocks, widget), 1);
        return widget;
    }

    QWidget* table(const AssistantMarkdownBlock& block, QWidget* parent) const {
        // The edge a column's alignment names, in the program's direction,
        // made absolute so that no cell's own direction turns it round.
        const Qt::LayoutDirection direction = parent ? parent->layoutDirection() : QGuiApplication::layoutDirection();
        const auto edge = [direction](Qt::Alignment side) { return QStyle::visualAlignment(direction, side); };
        auto* grid = new TableGrid();
        grid->setObjectName(QStringLiteral("markdown-table-grid"));
        std::vector<std::vector<AssistantStyledTextView*>> cells(block.rows.size());
        for (std::size_t r = 0; r < block.rows.size(); ++r) {
            const double opacity = r == 0 ? 0.09 : (r % 2 == 0 ? 0.035 : 0.015);
            const QFont cellFont = font(fontSize, r == 0 ? QFont::DemiBold : QFont::Normal);
            for (std::size_t c = 0; c < block.rows[r].size(); ++c) {
                auto* cell = new AssistantStyledTextView(block.rows[r][c], cellFont, onLink, grid);
                cell->setObjectName(QStringLiteral("markdown-table-cell"));
                cell->setContentsMargins(10, 10, 10, 10);
                cell->setBackdrop(Palette::white(opacity), Palette::white(0.10));
                // A column without an alignment starts each cell at its own
                // text's leading edge, as a paragraph does; a left or right
                // column puts every cell at that edge, whichever way its
                // text goes.
                Qt::Alignment alignment = Qt::AlignLeft;
                if (c < block.alignments.size() && block.alignments[c]) {
                    switch (*block.alignments[c]) {
                        case AssistantMarkdownAlignment::left: alignment = edge(Qt::AlignLeft); break;
                        case AssistantMarkdownAlignment::center: alignment = Qt::AlignHCenter; break;
                        case AssistantMarkdownAlignment::right: alignment = edge(Qt::AlignRight); break;
                    }
                }
                cell->setAlignment(alignment);
                cells[r].push_back(cell);
            }
        }
        grid->place(cells);
        auto* scroller = horizontalScroller(grid, parent);
        scroller->setObjectName(QStringLiteral("markdown-table"));
        return scroller;
    }
};

}  // namespace

// ---- a column that scrolls sideways ---------------------------------------------------------

AssistantSidewaysColumn::AssistantSidewaysColumn(int readableWidth, QWidget* parent)
    : QVBoxLayout(parent), readable_(readableWidth) {
    setContentsMargins(0, 0, 0, 0);
    // The widget's events reach this after the layout has placed the items:
    // the bar follows the width, and a sideways wheel over the items moves them.
    if (parent) parent->installEventFilter(this);
}

void AssistantSidewaysColumn::setReadableWidth(int width) {
    if (width == readable_) return;
    readable_ = width;
    invalidate();
}

int AssistantSidewaysColumn::neededWidth() const { return QVBoxLayout::minimumSize().width(); }

QSize AssistantSidewaysColumn::minimumSize() const {
    QSize size = QVBoxLayout::minimumSize();
    size.setWidth(std::min(size.width(), readable_));
    return size;
}

bool AssistantSidewaysColumn::hasHeightForWidth() const {
    // Narrower than the items need, the height takes the bar in too.
    return QVBoxLayout::hasHeightForWidth() || neededWidth() > readable_;
}

int AssistantSidewaysColumn::heightForWidth(int width) const {
    if (width >= neededWidth()) return QVBoxLayout::heightForWidth(width);
    return stackedHeight(width, false) + barHeight();
}

int AssistantSidewaysColumn::minimumHeightForWidth(int width) const {
    if (width >= neededWidth()) return QVBoxLayout::minimumHeightForWidth(width);
    return stackedHeight(width, true) + barHeight();
}

void AssistantSidewaysColumn::setGeometry(const QRect& rect) {
    given_ = rect;
    placeItems();
}

int AssistantSidewaysColumn::barHeight() const {
    const QWidget* owner = parentWidget();
    return owner ? owner->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, owner) : 0;
}

int AssistantSidewaysColumn::itemWidth(const QLayoutItem* item, int room) {
    return std::max(room, item->minimumSize().width());
}

int AssistantSidewaysColumn::stackedHeight(int width, bool least) const {
    const QMargins margins = contentsMargins();
    const int room = width - margins.left() - margins.right();
    int height = margins.top() + margins.bottom(), placed = 0;
    for (int i = 0; i < count(); ++i) {
        const QLayoutItem* item = itemAt(i);
        if (item->isEmpty()) continue;
        height += itemHeightInCard(item, itemWidth(item, room), room, least) +
                  (placed++ ? std::max(0, spacing()) : 0);
    }
    return height;
}

void AssistantSidewaysColumn::placeItems() {
    const int needed = neededWidth();
    const bool fits = given_.width() >= needed;
    if (fits) {
        // Laid out afresh, as the layout keeps its items where they are
        // when its rectangle has not changed, and they were placed by hand.
        if (!placedFit_ || shifted_ != 0) QLayout::setGeometry(QRect());
        for (int i = 0; i < count(); ++i)
            if (Reaching* holder = reaching(itemAt(i)->widget())) holder->setShown(whole);
        placedFit_ = true;
        shifted_ = 0;
        offset_ = 0;
        int height = given_.height();
        // Given more height than they take, the items stay at the top at
        // their heights. (Qt's own top alignment goes by the size hint,
        // which Qt bounds by the sum of the items' largest heights, a sum
        // that overflows beyond 128 items: the items were then squeezed to
        // their least.)
        if (QVBoxLayout::hasHeightForWidth()) height = std::min(height, QVBoxLayout::heightForWidth(given_.width()));
        QVBoxLayout::setGeometry(QRect(given_.x(), given_.y(), given_.width(), height));
        return;
    }
    // Only an item that needs more than the column shows is laid out wider,
    // and inside it each text keeps what the column shows of it where that
    // is readable; every other item keeps the shown width, so a paragraph
    // that goes right to left starts at the column's shown edge, not at the
    // widest item's.
    // A layout never puts an item left of its widget's edge, so the items
    // are placed unshifted and then moved aside.
    placedFit_ = false;
    shifted_ = 0;
    QLayout::setGeometry(given_);
    const QMargins margins = contentsMargins();
    const int room = given_.width() - margins.left() - margins.right();
    int y = given_.y() + margins.top();
    for (int i = 0; i < count(); ++i) {
        QLayoutItem* item = itemAt(i);
        if (item->isEmpty()) continue;
        const int width = itemWidth(item, room);
        const int height = itemHeightInCard(item, width, room, false);
        QWidget* block = item->widget();
        item->setGeometry(
            QRect(given_.x() + margins.left(), y, block ? widthInCard(block, width, room) : width, height));
        y += height + std::max(0, spacing());
    }
    offset_ = std::clamp(offset_, 0, needed - given_.width());
    shiftItems(offset_);
}

void AssistantSidewaysColumn::shiftItems(int by) {
    if (by == 0) return;
    // The widgets the layout has placed, in it and in the layouts it holds.
    const auto shift = [by](const QLayout* layout, const auto& inner) -> void {
        for (int i = 0; i < layout->count(); ++i) {
            QLayoutItem* item = layout->itemAt(i);
            if (QWidget* widget = item->widget()) {
                if (!item->isEmpty()) widget->move(widget->x() - by, widget->y());
            } else if (const QLayout* nested = item->layout()) {
                inner(nested, inner);
            }
        }
    };
    shift(this, shift);
    shifted_ += by;
}

void AssistantSidewaysColumn::followWidth(bool mayShow) {
    QWidget* owner = parentWidget();
    if (!owner || given_.width() <= 0) return;
    const int needed = neededWidth();
    const bool wanted = given_.width() < needed;
    if (!bar_ && !wanted) return;
    // Showing or hiding the bar lays out what holds this widget again, so
    // it waits for a layout request of its own rather than happen inside
    // the layout pass that resized the widget.
    const auto later = [owner] { QCoreApplication::postEvent(owner, new QEvent(QEvent::LayoutRequest)); };
    if (!bar_) {
        if (!mayShow) return later();
        bar_ = new QScrollBar(Qt::Horizontal, owner);
        bar_->setObjectName(QStringLiteral("sideways-bar"));
        bar_->setFixedHeight(barHeight());
        bar_->setSingleStep(20);
        bar_->hide();
        QObject::connect(bar_, &QScrollBar::valueChanged, this, [this](int value) {
            if (value == offset_ || given_.width() >= neededWidth()) return;
            shiftItems(value - offset_);
            offset_ = value;
        });
    }
    if (wanted) {
        bar_->setRange(0, needed - given_.width());
        bar_->setPageStep(given_.width());
        bar_->setValue(offset_);
        const int height = barHeight();
        bar_->setGeometry(given_.x(), given_.y() + given_.height() - height, given_.width(), height);
    }
    if (bar_->isHidden() == wanted) {
        if (!mayShow) return later();
        bar_->setVisible(wanted);
    }
}

bool AssistantSidewaysColumn::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget()) {
        switch (event->type()) {
            case QEvent::Resize: followWidth(false); break;
            case QEvent::LayoutRequest: followWidth(true); break;
            case QEvent::Wheel: {
                const QPoint delta = static_cast<QWheelEvent*>(event)->angleDelta();
                if (bar_ && bar_->isVisible() && std::abs(delta.x()) > std::abs(delta.y())) {
                    QCoreApplication::sendEvent(bar_, event);
                    return true;
                }
                break;
            }
            default: break;
        }
    }
    return QVBoxLayout::eventFilter(watched, event);
}

// ---- the document ---------------------------------------------------------------------------

QColor AssistantMarkdown::tint() { return QColor::fromRgbF(0.46f, 0.78f, 1.0f, 1.0f); }

int AssistantMarkdown::readableWidth(double fontSize) {
    const QFontMetricsF metrics(systemFont(pixels(fontSize)));
    return static_cast<int>(std::ceil(readableCharacters * std::max(1.0, metrics.averageCharWidth())));
}

AssistantMarkdown::AssistantMarkdown(std::string text, double fontSize, const VelmarOnboarding::OnboardingModel& setup,
                                     AssistantLinkHandler onLink, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), fontSize_(fontSize), setup_(setup), onLink_(std::move(onLink)) {
    setObjectName(QStringLiteral("assistant-markdown"));
    // Blocks that need more than the message is given (a quote nested some
    // thirty levels) scroll sideways inside it, rather than widen every
    // message of the conversation.
    auto* layout = new AssistantSidewaysColumn(0, this);
    layout->setSpacing(10);
    rebuild();
}

void AssistantMarkdown::setText(std::string text) {
    if (text == text_) return;
    text_ = std::move(text);
    rebuild();
}

void AssistantMarkdown::setFontSize(double fontSize) {
    if (fontSize == fontSize_) return;
    fontSize_ = fontSize;
    rebuild();
}

void AssistantMarkdown::rebuild() {
    auto* layout = static_cast<AssistantSidewaysColumn*>(this->layout());
    layout->setReadableWidth(readableWidth(fontSize_));
    while (auto* item = layout->takeAt(0)) {
        if (auto* widget = item->widget()) discard(widget);
        delete item;
    }
    setFont(systemFont(pixels(fontSize_)));
    QPalette palette = this->palette();
    palette.setColor(QPalette::Link, tint());
    setPalette(palette);
    const Builder builder{fontSize_, setup_, onLink_};
    for (const auto& block : AssistantMarkdownCache::shared().blocks(text_)) layout->addWidget(builder.make(block, this));
}

}  // namespace Velmarix
