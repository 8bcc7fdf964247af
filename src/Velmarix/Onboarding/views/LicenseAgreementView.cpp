/*
 * Turns a small Markdown subset into formatted text and shows the terms with a language switch.
 * render() splits the source into blocks and gives each to parseInlineMarkdown(), whose runs
 * become character formats. LicenseAgreementView builds its widgets once in the constructor; after
 * that, a signal from the model or the consent leads to refresh(), which sets the labels, hands
 * the accept, decline and language actions to the text view and renders when the text differs. The
 * text view turns keys into those actions or into scrolling, and an empty accept or decline action
 * lets its key pass on.
 */
#include "Velmarix/Onboarding/views/LicenseAgreementView.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "Velmarix/Kit/views/Palette.h"

namespace Velmarix {

using VelmarOnboarding::AppLanguage;

namespace {

// The closing delimiter of `marker` at or after `from`, or -1.
qsizetype closing(const QString& text, const QString& marker, qsizetype from) {
    // A marker found directly at `from` would enclose nothing and is refused, so "****" stays four
    // literal asterisks.
    const auto at = text.indexOf(marker, from);
    return at > from ? at : (at == from ? -1 : at);
}

// Scans left to right, collecting plain characters until a construct with a closing delimiter
// turns up, then calls itself on the inner text with the weight that applies there. The inner text
// is shorter than the whole, so the recursion ends. An opening delimiter without its partner stays
// ordinary text.
void appendRuns(const QString& text, bool strong, std::vector<LicenseTextRun>& runs) {
    QString plain;
    // Text joins the previous run if that is no code and equally strong, so "a *b* c" gives the
    // single run "a b c". The branches that append a run call this first; otherwise the pending
    // text would land behind the run it precedes.
    auto flush = [&] {
        if (plain.isEmpty()) return;
        if (!runs.empty() && !runs.back().code && runs.back().strong == strong) runs.back().text += plain;
        else runs.push_back({plain, false, strong});
        plain.clear();
    };
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text[i];
        // The escaped character is copied without being tested as a marker. A backslash at the end
        // of the text, or before a character that is not punctuation, stays as it is.
        if (c == '\\' && i + 1 < text.size() && text[i + 1].isPunct()) {
            plain += text[i + 1];
            i += 2;
            continue;
        }
        if (c == '`') {
            // The whole row of ticks is the fence and an equal row closes it, so a span fenced by
            // two ticks can hold single ones. Its content is taken verbatim, markers included.
            qsizetype ticks = 0;
            while (i + ticks < text.size() && text[i + ticks] == '`') ++ticks;
            const QString fence(ticks, '`');
            const auto end = text.indexOf(fence, i + ticks);
            if (end > i + ticks) {
                flush();
                QString code = text.mid(i + ticks, end - i - ticks);
                // One space is dropped on each side, so code can begin or end with a tick. The
                // size test keeps a span that is a single space.
                if (code.size() > 1 && code.startsWith(' ') && code.endsWith(' ')) code = code.mid(1, code.size() - 2);
                runs.push_back({code, true, strong});
                i = end + ticks;
                continue;
            }
            // Without a closing fence the whole row becomes text at once, so a shorter part of it
            // is not tried as a fence.
            plain += fence;
            i += ticks;
            continue;
        }
        const QString two = text.mid(i, 2);
        // Tested before the single markers, or "**a**" would come out as the plain text "*a*".
        // Strike-through keeps the surrounding weight; the other two make the inner text strong.
        if (two == "**" || two == "__" || two == "~~") {
            const auto end = closing(text, two, i + 2);
            if (end > 0) {
                flush();
                appendRuns(text.mid(i + 2, end - i - 2), strong || two != "~~", runs);
                i = end + 2;
                continue;
            }
        }
        if (c == '*' || c == '_') {
            const auto end = closing(text, QString(c), i + 1);
            // A found end also proves that a character follows the marker, so it is tested before
            // text[i + 1] is read. With a space behind the marker there is no emphasis: "2 * 3 *
            // 4" keeps its asterisks.
            if (end > 0 && !text[i + 1].isSpace()) {
                flush();
                appendRuns(text.mid(i + 1, end - i - 1), strong, runs);
                i = end + 1;
                continue;
            }
        }
        if (c == '[') {
            // In "[a](b)" the "](" is at 2 and the ")" at 5: "a" is kept, the target dropped, and
            // the scan goes on at 6.
            const auto close = text.indexOf(QStringLiteral("]("), i + 1);
            const auto paren = close > 0 ? text.indexOf(')', close + 2) : -1;
            if (close > 0 && paren > 0) {
                flush();
                appendRuns(text.mid(i + 1, close - i - 1), strong, runs);
                i = paren + 1;
                continue;
            }
        }
        plain += c;
        ++i;
    }
    flush();
}

}  // namespace

// Starts outside strong text. The weight of a heading is not part of the runs; render() adds it.
std::vector<LicenseTextRun> parseInlineMarkdown(const QString& content) {
    std::vector<LicenseTextRun> runs;
    appendRuns(content, false, runs);
    return runs;
}

LicenseDocumentTextView::LicenseDocumentTextView(QWidget* parent) : QTextEdit(parent) {
    setReadOnly(true);
    // setReadOnly() chooses interaction flags of its own, so these must be set after it.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setViewportMargins(0, 8, 0, 8);
    setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
    viewport()->setAutoFillBackground(false);
    setFocusPolicy(Qt::StrongFocus);
}

void LicenseDocumentTextView::render(const QString& markdown) {
    clear();
    QTextCursor cursor(document());
    // An empty text still gives one empty block, so the loop runs at least once.
    const auto blocks = markdown.split(QStringLiteral("\n\n"));
    bool first = true;
    for (const QString& block : blocks) {
        // Only one or two hashes followed by a space make a heading; "### x" is shown as body text
        // with its hashes.
        const bool h1 = block.startsWith(QStringLiteral("# "));
        const bool h2 = block.startsWith(QStringLiteral("## "));
        const bool heading = h1 || h2;
        QString content = block;
        if (heading) {
            qsizetype start = 0;
            while (start < content.size() && (content[start] == '#' || content[start] == ' ')) ++start;
            content = content.mid(start);
        }
        QTextBlockFormat paragraph;
        paragraph.setLineHeight(4, QTextBlockFormat::LineDistanceHeight);
        paragraph.setBottomMargin(heading ? 12 : 18);
        // A cleared document already holds one empty block. The first paragraph takes it over;
        // inserting another would leave an empty line on top.
        if (first) {
            cursor.setBlockFormat(paragraph);
            first = false;
        } else {
            cursor.insertBlock(paragraph);
        }
        const int size = h1 ? 21 : (h2 ? 17 : 13);
        for (const auto& run : parseInlineMarkdown(content)) {
            QTextCharFormat format;
            // Code keeps the size of its block but not the weight, so code in a heading is
            // monospaced and not demi-bold.
            format.setFont(run.code ? monospacedFont(size)
                                    : systemFont(size, heading || run.strong ? QFont::DemiBold : QFont::Normal));
            format.setForeground(Palette::primaryText());
            // A line feed inside a block is a new line without paragraph spacing.
            QString text = run.text;
            text.replace('\n', QChar::LineSeparator);
            cursor.insertText(text, format);
        }
    }
    moveCursor(QTextCursor::Start);
    verticalScrollBar()->setValue(0);
}

int LicenseDocumentTextView::offset() const { return verticalScrollBar()->value(); }
int LicenseDocumentTextView::largestOffset() const { return std::max(0, verticalScrollBar()->maximum()); }
// A page leaves 40 pixels of the old view in sight, and a very low viewport still moves by 40: a
// height of 500 gives 460, a height of 60 gives 40.
int LicenseDocumentTextView::pageHeight() const { return std::max(40, viewport()->height() - 40); }

void LicenseDocumentTextView::scrollTo(int offset) {
    verticalScrollBar()->setValue(std::clamp(offset, 0, largestOffset()));
}

void LicenseDocumentTextView::keyPressEvent(QKeyEvent* event) {
    // The keypad flag is masked out, so Enter on the number pad counts as a key without modifiers.
    const auto modifiers = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const bool none = modifiers == Qt::NoModifier;
    // Command is the Super key here.
    const bool command = modifiers == Qt::MetaModifier;
    const bool shift = modifiers == Qt::ShiftModifier;
    // Reports whether an action was there to run; without one the key goes on to the base class.
    auto handled = [&](const std::function<void()>& action) {
        if (!action) return false;
        action();
        return true;
    };
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (none && handled(accept)) return;
            break;
        case Qt::Key_Escape:
            if (none && handled(decline)) return;
            break;
        case Qt::Key_L:
            if (command) {
                if (switchLanguage) switchLanguage();
                return;
            }
            break;
        case Qt::Key_Down:
            // Combinations not named in this switch, such as Shift with an arrow, reach the base
            // class, which handles selecting by keyboard.
            if (none) return scrollTo(offset() + 40);
            if (command) return scrollTo(largestOffset());
            break;
        case Qt::Key_Up:
            if (none) return scrollTo(offset() - 40);
            if (command) return scrollTo(0);
            break;
        case Qt::Key_PageDown:
            if (none) return scrollTo(offset() + pageHeight());
            break;
        case Qt::Key_Space:
            if (none) return scrollTo(offset() + pageHeight());
            if (shift) return scrollTo(offset() - pageHeight());
            break;
        case Qt::Key_PageUp:
            if (none) return scrollTo(offset() - pageHeight());
            break;
        case Qt::Key_End:
            if (none) return scrollTo(largestOffset());
            break;
        case Qt::Key_Home:
            if (none) return scrollTo(0);
            break;
        default: break;
    }
    QTextEdit::keyPressEvent(event);
}

void LicenseDocumentTextView::showEvent(QShowEvent* event) {
    QTextEdit::showEvent(event);
    // The keys work without a click.
    QPointer<LicenseDocumentTextView> self = this;
    // Waits for the next turn of the event loop, so it also wins over a focus set while the page
    // is being built. A view hidden again by then leaves the focus alone.
    QTimer::singleShot(0, this, [self] {
        if (self && self->isVisible()) self->setFocus(Qt::OtherFocusReason);
    });
}

LicenseAgreementView::LicenseAgreementView(VelmarOnboarding::OnboardingModel& model,
                                           VelmarOnboarding::LicenseConsent& license,
                                           std::function<void()> acceptLicense, std::function<void()> declineLicense,
                                           QWidget* parent)
    : QWidget(parent),
      model_(model),
      license_(license),
      accept_(std::move(acceptLicense)),
      decline_(std::move(declineLicense)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);
    title_ = plainLabel({}, systemFont(30, QFont::Bold), Palette::primaryText());
    title_->setObjectName(QStringLiteral("licenseTitle"));
    intro_ = plainLabel({}, systemFont(13), Palette::secondaryText());
    intro_->setObjectName(QStringLiteral("licenseIntro"));
    intro_->setWordWrap(true);
    column->addWidget(title_);
    column->addWidget(intro_);

    auto* picker = new QHBoxLayout;
    picker->setSpacing(8);
    pickerLabel_ = plainLabel({}, systemFont(12), Palette::secondaryText());
    picker->addWidget(pickerLabel_);
    // languages_ gets its buttons in the order of allAppLanguages; refresh() and languageButton()
    // find them by that index.
    for (AppLanguage language : VelmarOnboarding::allAppLanguages) {
        auto* segment = new QToolButton(this);
        segment->setText(qs(std::string(VelmarOnboarding::title(language))));
        segment->setCheckable(true);
        segment->setStyleSheet(segmentStyleSheet());
        segment->setMinimumWidth(110);
        segment->setObjectName(QStringLiteral("language-") + qs(std::string(VelmarOnboarding::toString(language))));
        connect(segment, &QToolButton::clicked, this, [this, language] { model_.setLanguage(language); });
        picker->addWidget(segment);
        languages_.push_back(segment);
    }
    picker->addStretch(1);
    column->addLayout(picker);

    // Which widgets exist is decided here once: textView_ and keyboardHint_ only with a document,
    // notice_ for a draft or an absent document, but not for final terms. refresh() relies on
    // exactly this.
    const auto& document = license_.document();
    if (document) {
        if (!document->isFinal()) {
            notice_ = plainLabel({}, systemFont(13), QColor(255, 159, 10));
            notice_->setObjectName(QStringLiteral("licenseDraft"));
            column->addWidget(notice_);
        }
        identifier_ = plainLabel(qs(document->manifest.identifier), systemFont(11), Palette::secondaryText());
        identifier_->setObjectName(QStringLiteral("licenseIdentifier"));
        column->addWidget(identifier_);
        textView_ = new LicenseDocumentTextView(this);
        textView_->setObjectName(QStringLiteral("licenseText"));
        column->addWidget(textView_, 1);
        keyboardHint_ = plainLabel({}, systemFont(11), Palette::secondaryText());
        keyboardHint_->setObjectName(QStringLiteral("licenseKeyboard"));
        column->addWidget(keyboardHint_);
    } else {
        notice_ = plainLabel({}, systemFont(13), QColor(255, 159, 10));
        notice_->setObjectName(QStringLiteral("licenseMissing"));
        column->addWidget(notice_);
        column->addStretch(1);
    }

    connections_.push_back(model_.changed.connect([this] { refresh(); }));
    connections_.push_back(license_.acceptedChanged().connect([this](bool) { refresh(); }));
    // Last, because it writes to the widgets created above.
    refresh();
}

QToolButton* LicenseAgreementView::languageButton(AppLanguage language) const {
    // Needs English to be first in allAppLanguages and the other language second.
    return languages_[language == AppLanguage::english ? 0 : 1];
}

void LicenseAgreementView::refresh() {
    title_->setText(qs(model_.text("license.title")));
    intro_->setText(qs(model_.text(license_.accepted().get() ? "license.readonly_intro" : "license.intro")));
    pickerLabel_->setText(qs(model_.text("license.language")));
    for (std::size_t i = 0; i < languages_.size(); ++i)
        languages_[i]->setChecked(VelmarOnboarding::allAppLanguages[i] == model_.language());

    const auto& document = license_.document();
    // Without a document textView_ and keyboardHint_ are null, so nothing below may run.
    if (!document) {
        notice_->setText(symbolGlyph("exclamationmark.triangle") + QStringLiteral("  ") + qs(model_.text("license.missing")));
        return;
    }
    if (notice_ != nullptr) notice_->setText(symbolGlyph("info.circle") + QStringLiteral("  ") + qs(model_.text("license.draft")));
    keyboardHint_->setText(qs(model_.text("license.keyboard")));

    const std::string code(VelmarOnboarding::toString(model_.language()));
    const auto found = document->texts.find(code);
    const QString text = found == document->texts.end() ? QString() : qs(found->second);
    // A draft gets an empty accept action, so Return on its text accepts nothing, whatever the
    // embedder passed in.
    textView_->accept = document->isFinal() ? accept_ : std::function<void()>();
    textView_->decline = decline_;
    textView_->switchLanguage = [this] {
        model_.setLanguage(model_.language() == AppLanguage::english ? AppLanguage::german : AppLanguage::english);
    };
    textView_->setAccessibleName(qs(model_.text("license.title")));
    // Only a new text is rendered again; an update keeps the reading position.
    if (text == renderedText_ && !renderedText_.isNull()) return;
    // QString compares null and empty as equal. The null test above therefore makes sure that the
    // first text is rendered even when it is empty.
    renderedText_ = text;
    textView_->render(text);
}

}  // namespace Velmarix
