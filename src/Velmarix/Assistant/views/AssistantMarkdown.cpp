#include "Velmarix/Assistant/views/AssistantMarkdown.h"

#include <QAbstractTextDocumentLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarQtPlatform/Clipboard.h"
#include "Velmarix/Assistant/AssistantMarkdownCache.h"
#include "Velmarix/Kit/views/OutsideText.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Kit/views/SymbolIcons.h"

namespace Velmarix {

namespace {

int pixels(double points) { return std::max(1, static_cast<int>(std::lround(points))); }

QColor color(const AssistantMarkdownColor& c) {
    return QColor::fromRgbF(static_cast<float>(c.red), static_cast<float>(c.green), static_cast<float>(c.blue),
                            static_cast<float>(c.alpha));
}

void fill(QTextDocument* document, const AssistantStyledText& text, const QFont& font) {
    document->setDefaultFont(font);
    document->setDocumentMargin(0);
    QTextCursor cursor(document);
    const QString monospace = monospacedFont(font.pixelSize() > 0 ? font.pixelSize() : 13).family();
    for (const auto& run : text.runs()) {
        QTextCharFormat format;
        format.setForeground(Palette::primaryText());
        if (run.intents & AssistantInlineIntent::emphasized) format.setFontItalic(true);
        if (run.intents & AssistantInlineIntent::stronglyEmphasized) format.setFontWeight(QFont::Bold);
        if (run.intents & AssistantInlineIntent::code) format.setFontFamilies({monospace});
        if (run.strikethrough) format.setFontStrikeOut(true);
        if (run.background) format.setBackground(color(*run.background));
        if (run.link) {
            format.setAnchor(true);
            format.setAnchorHref(QString::fromStdString(*run.link));
            format.setForeground(AssistantMarkdown::tint());
        }
        cursor.insertText(QString::fromStdString(run.text), format);
    }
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

struct Builder {
    double fontSize;
    const VelmarOnboarding::OnboardingModel& setup;
    const AssistantLinkHandler& onLink;

    QFont font(double size, QFont::Weight weight = QFont::Normal) const { return systemFont(pixels(size), weight); }

    QWidget* column(const std::vector<AssistantMarkdownBlock>& blocks, QWidget* parent) const {
        auto* widget = new QWidget(parent);
        auto* layout = new QVBoxLayout(widget);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(10);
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
        auto* box = new Backdrop(QColor::fromRgbF(0, 0, 0, 0.25f), 8, Qt::transparent, parent);
        box->setObjectName(QStringLiteral("markdown-code"));
        auto* layout = new QVBoxLayout(box);
        layout->setContentsMargins(12, 12, 12, 12);
        layout->setSpacing(8);
        auto* header = new QHBoxLayout();
        header->setContentsMargins(0, 0, 0, 0);
        auto* language = plainLabel(QString::fromStdString(block.language), font(std::max(fontSize - 2, 11.0)),
                                    Palette::secondaryText(), box);
        language->setObjectName(QStringLiteral("markdown-code-language"));
        header->addWidget(language, 0, Qt::AlignVCenter);
        header->addStretch(1);
        auto* copy = new QToolButton(box);
        copy->setObjectName(QStringLiteral("markdown-copy-code"));
        copy->setAutoRaise(true);
        copy->setIcon(symbolIcon(QStringLiteral("doc.on.doc"), 14, Palette::secondaryText()));
        copy->setIconSize(QSize(14, 14));
        const QString label = QString::fromStdString(setup.text("assistant.markdown.copy_code"));
        copy->setAccessibleName(label);
        copy->setToolTip(plainTip(label));
        copy->setCursor(Qt::PointingHandCursor);
        QObject::connect(copy, &QToolButton::clicked, copy,
                         [code = block.code] { VelmarQtPlatform::Clipboard::writeText(code); });
        header->addWidget(copy, 0, Qt::AlignVCenter);
        layout->addLayout(header);

        // The block's code ends with the line feed that closes it; that is no line of its own.
        std::string shown = block.code;
        if (!shown.empty() && shown.back() == '\n') shown.pop_back();
        auto* text = new QLabel(box);
        text->setObjectName(QStringLiteral("markdown-code-text"));
        text->setTextFormat(Qt::PlainText);
        text->setText(QString::fromStdString(shown));
        text->setFont(monospacedFont(pixels(std::max(fontSize - 1, 10.0))));
        text->setWordWrap(false);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        setLabelColor(text, Palette::primaryText());
        layout->addWidget(horizontalScroller(text, box));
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
        auto* widget = new QWidget(parent);
        widget->setObjectName(QStringLiteral("markdown-list"));
        auto* layout = new QVBoxLayout(widget);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(7);
        for (std::size_t i = 0; i < block.items.size(); ++i) {
            auto* row = new QHBoxLayout();
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(9);
            auto* mark = plainLabel(marker(block, i), font(fontSize), Palette::secondaryText(), widget);
            mark->setObjectName(QStringLiteral("markdown-list-marker"));
            mark->setMinimumWidth(18);
            mark->setAlignment(Qt::AlignRight | Qt::AlignTop);
            row->addWidget(mark, 0, Qt::AlignTop);
            row->addWidget(column(block.items[i].blocks, widget), 1);
            layout->addLayout(row);
        }
        return widget;
    }

    QWidget* quote(const AssistantMarkdownBlock& block, QWidget* parent) const {
        auto* widget = new QWidget(parent);
        widget->setObjectName(QStringLiteral("markdown-quote"));
        auto* layout = new QHBoxLayout(widget);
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
        auto* grid = new QWidget();
        grid->setObjectName(QStringLiteral("markdown-table-grid"));
        auto* layout = new QGridLayout(grid);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        layout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        for (std::size_t r = 0; r < block.rows.size(); ++r) {
            const double opacity = r == 0 ? 0.09 : (r % 2 == 0 ? 0.035 : 0.015);
            for (std::size_t c = 0; c < block.rows[r].size(); ++c) {
                auto* cell = new Backdrop(Palette::white(opacity), 0, Palette::white(0.10), grid);
                cell->setObjectName(QStringLiteral("markdown-table-cell"));
                auto* cellLayout = new QVBoxLayout(cell);
                cellLayout->setContentsMargins(10, 10, 10, 10);
                auto* text = new AssistantStyledTextView(block.rows[r][c],
                                                         font(fontSize, r == 0 ? QFont::DemiBold : QFont::Normal),
                                                         onLink, cell);
                Qt::Alignment alignment = Qt::AlignLeft;
                if (c < block.alignments.size() && block.alignments[c]) {
                    if (*block.alignments[c] == AssistantMarkdownAlignment::center) alignment = Qt::AlignHCenter;
                    if (*block.alignments[c] == AssistantMarkdownAlignment::right) alignment = Qt::AlignRight;
                }
                text->setAlignment(alignment);
                const int width = std::clamp(text->idealWidth() + 20, 100, 300);
                cell->setFixedWidth(width);
                text->setFixedWidth(width - 20);
                text->setFixedHeight(text->heightForWidth(width - 20));
                cellLayout->addWidget(text, 0, Qt::AlignTop);
                cellLayout->addStretch(1);
                layout->addWidget(cell, static_cast<int>(r), static_cast<int>(c));
            }
        }
        auto* scroller = horizontalScroller(grid, parent);
        scroller->setObjectName(QStringLiteral("markdown-table"));
        return scroller;
    }
};

}  // namespace

// ---- styled text ----------------------------------------------------------------------------

AssistantStyledTextView::AssistantStyledTextView(const AssistantStyledText& text, const QFont& font,
                                                 AssistantLinkHandler onLink, QWidget* parent)
    : QTextBrowser(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setUndoRedoEnabled(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::LinksAccessibleByMouse |
                            Qt::LinksAccessibleByKeyboard);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; }"));
    setFont(font);
    fill(document(), text, font);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    QObject::connect(this, &QTextBrowser::anchorClicked, this, [onLink = std::move(onLink)](const QUrl& url) {
        if (onLink) onLink(url);
    });
}

void AssistantStyledTextView::setAlignment(Qt::Alignment alignment) {
    QTextCursor cursor(document());
    cursor.select(QTextCursor::Document);
    QTextBlockFormat format;
    format.setAlignment(alignment);
    cursor.mergeBlockFormat(format);
}

int AssistantStyledTextView::idealWidth() const {
    return static_cast<int>(std::ceil(document()->idealWidth()));
}

int AssistantStyledTextView::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    QTextDocument* doc = document();
    const qreal before = doc->textWidth();
    doc->setTextWidth(std::max(1, width - m.left() - m.right()));
    const int height = static_cast<int>(std::ceil(doc->size().height()));
    doc->setTextWidth(before);
    return height + m.top() + m.bottom();
}

QSize AssistantStyledTextView::sizeHint() const {
    const int width = std::max(1, this->width());
    return QSize(idealWidth() + contentsMargins().left() + contentsMargins().right(), heightForWidth(width));
}

QSize AssistantStyledTextView::minimumSizeHint() const { return QSize(0, heightForWidth(std::max(1, width()))); }

void AssistantStyledTextView::resizeEvent(QResizeEvent* event) {
    QTextBrowser::resizeEvent(event);
    if (event->size().width() != event->oldSize().width()) updateGeometry();
}

// ---- the document ---------------------------------------------------------------------------

QColor AssistantMarkdown::tint() { return QColor::fromRgbF(0.46f, 0.78f, 1.0f, 1.0f); }

AssistantMarkdown::AssistantMarkdown(std::string text, double fontSize, const VelmarOnboarding::OnboardingModel& setup,
                                     AssistantLinkHandler onLink, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), fontSize_(fontSize), setup_(setup), onLink_(std::move(onLink)) {
    setObjectName(QStringLiteral("assistant-markdown"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->setAlignment(Qt::AlignTop);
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
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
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
