// The Markdown view offscreen: a link click reaches the owner's handler,
// the copy button puts the code on the clipboard, raw HTML stays text, the
// blocks are drawn as the blocks say, text is selected and copied, and
// each text is laid out once per width.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QBuffer>
#include <QClipboard>
#include <QLabel>
#include <QScrollArea>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QAbstractButton>
#include <QThread>
#include <algorithm>
#include <cstddef>
#include <map>
#include <new>

#include "AssistantViewsSupport.h"
#include "VelmarCore/AssistantImages.h"
#include "VelmarPlatform/Base64.h"
#include "VelmarQtPlatform/Clipboard.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "Velmarix/Assistant/views/AssistantMarkdown.h"
#include "Velmarix/Assistant/views/AssistantTranscript.h"
#include "Velmarix/Assistant/views/AssistantViewParts.h"
#include "Velmarix/Kit/views/PageControls.h"

namespace {

using namespace Velmarix;
using namespace VelmarixAssistantTesting;

// The text views named `name` under `root`.
std::vector<AssistantStyledTextView*> texts(QWidget* root, const QString& name) {
    std::vector<AssistantStyledTextView*> found;
    for (auto* widget : root->findChildren<QWidget*>(name))
        if (auto* text = dynamic_cast<AssistantStyledTextView*>(widget)) found.push_back(text);
    return found;
}

// A point on the second character of `word`.
QPoint pointOf(AssistantStyledTextView* view, const QString& word) {
    const int at = view->plainText().indexOf(word);
    EXPECT_GE(at, 0) << word.toStdString();
    return view->cursorRect(at + 1).center();
}

TEST(AssistantMarkdownView, ALinkClickReachesTheHandlerAndOnlyWebLinksAreLinks) {
    app();
    SetupModel setup;
    std::vector<QUrl> clicked;
    AssistantMarkdown view("Read [the docs](https://example.com/docs) or [mail](mailto:a@example.com) here.", 14,
                           *setup.model, [&](const QUrl& url) { clicked.push_back(url); });
    view.resize(480, 200);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    auto paragraphs = texts(&view, "markdown-paragraph");
    ASSERT_EQ(paragraphs.size(), 1u);
    auto* text = paragraphs[0];
    EXPECT_EQ(text->plainText(), "Read the docs or mail here.");

    QTest::mouseClick(text, Qt::LeftButton, {}, pointOf(text, "mail"));
    EXPECT_TRUE(clicked.empty());
    QTest::mouseClick(text, Qt::LeftButton, {}, pointOf(text, "docs"));
    ASSERT_EQ(clicked.size(), 1u);
    EXPECT_EQ(clicked[0], QUrl("https://example.com/docs"));
    // The link carries the tint.
    const auto format = text->formatAt(text->plainText().indexOf("docs") + 1);
    EXPECT_EQ(format.foreground().color(), AssistantMarkdown::tint());
    EXPECT_TRUE(format.isAnchor());

    // A drag that starts on the link selects instead of opening it.
    QTest::mousePress(text, Qt::LeftButton, {}, pointOf(text, "the"));
    QTest::mouseMove(text, pointOf(text, "here"));
    QTest::mouseRelease(text, Qt::LeftButton, {}, pointOf(text, "here"));
    EXPECT_EQ(clicked.size(), 1u);
    EXPECT_TRUE(text->selectedText().startsWith("he docs or mail h")) << text->selectedText().toStdString();

    // From the keyboard: Tab selects the link, Return opens it.
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    text->clearFocus();
    text->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    EXPECT_EQ(text->selectedText(), "the docs");
    QTest::keyClick(text, Qt::Key_Return);
    EXPECT_EQ(clicked.size(), 2u);
}

TEST(AssistantMarkdownView, CopyButtonPutsTheCodeOnTheClipboard) {
    app();
    SetupModel setup;
    const std::string code = "let a = 1\nprint(a)\n";
    AssistantMarkdown view("```swift\n" + code + "```", 14, *setup.model, nullptr);
    view.resize(480, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    auto blocks = find<QWidget>(&view, "markdown-code");
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0]->accessibleName(), "swift");  // the language it shows
    auto shown = texts(&view, "markdown-code-text");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->plainText(), "let a = 1\nprint(a)");
    EXPECT_FALSE(shown[0]->wrapping());
    auto buttons = find<QAbstractButton>(&view, "markdown-copy-code");
    ASSERT_EQ(buttons.size(), 1u);
    EXPECT_EQ(buttons[0]->accessibleName(), "Copy code");

    VelmarQtPlatform::Clipboard::writeText("before");
    QTest::mouseClick(buttons[0], Qt::LeftButton);
    EXPECT_EQ(VelmarQtPlatform::Clipboard::readText(), code);
}

TEST(AssistantMarkdownView, BlocksAreDrawnAsTheirKindsSay) {
    app();
    SetupModel german(VelmarOnboarding::AppLanguage::german);
    const std::string source =
        "## Title\n\n"
        "<b>raw</b> and **strong**\n\n"
        "3. three\n4. four\n\n"
        "- [x] done\n- [ ] open\n- plain\n\n"
        "> quoted\n\n"
        "| L | C | R |\n|:--|:-:|--:|\n| 1 | 2 | 3 | 4 |\n\n"
        "---\n\n"
        "```\nx\n```";
    AssistantMarkdown view(source, 15, *german.model, nullptr);
    view.resize(600, 900);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    auto headings = texts(&view, "markdown-heading");
    ASSERT_EQ(headings.size(), 1u);
    EXPECT_EQ(headings[0]->font().pixelSize(), 15 + 5);
    EXPECT_TRUE(headings[0]->font().bold());

    // Raw HTML is its own text; strong text is bold.
    auto paragraphs = texts(&view, "markdown-paragraph");
    ASSERT_FALSE(paragraphs.empty());
    auto* first = paragraphs[0];
    EXPECT_EQ(first->plainText(), "<b>raw</b> and strong");
    EXPECT_NE(first->formatAt(2).fontWeight(), QFont::Bold);
    EXPECT_EQ(first->formatAt(first->plainText().indexOf("strong") + 1).fontWeight(), QFont::Bold);

    QStringList markers;
    for (auto* marker : find<QLabel>(&view, "markdown-list-marker")) markers << marker->text();
    EXPECT_EQ(markers, (QStringList{"3.", "4.", "☑", "☐", "•"}));
    // Each item a row: its marker at least 18 wide, its text 9 beside it at
    // its full height, each row under the one before.
    const QStringList items{"three", "four", "done", "open", "plain"};
    int above = -1;
    for (int i = 0; i < items.size(); ++i) {
        auto* marker = find<QLabel>(&view, "markdown-list-marker")[static_cast<std::size_t>(i)];
        AssistantStyledTextView* item = nullptr;
        for (auto* text : paragraphs)
            if (text->plainText() == items[i]) item = text;
        ASSERT_NE(item, nullptr) << items[i].toStdString();
        EXPECT_GE(marker->width(), 18);
        EXPECT_EQ(item->x(), marker->x() + marker->width() + 9);
        EXPECT_EQ(item->y(), marker->y());
        EXPECT_EQ(item->height(), item->laidOutHeight(item->width()));
        const int top = marker->mapTo(&view, QPoint()).y();
        EXPECT_GT(top, above);
        above = top + item->height();
    }

    EXPECT_EQ(find<QWidget>(&view, "markdown-quote").size(), 1u);
    EXPECT_EQ(find<QWidget>(&view, "markdown-rule").size(), 1u);
    EXPECT_EQ(find<QAbstractButton>(&view, "markdown-copy-code")[0]->accessibleName(), "Code kopieren");
    EXPECT_EQ(find<QWidget>(&view, "markdown-code")[0]->accessibleName(), "Code");

    // Cells: header semibold; alignments leading, centred, trailing; widths
    // 100 to 300, a column's cells as wide as each other, a row's as tall.
    auto tables = find<QScrollArea>(&view, "markdown-table");
    ASSERT_EQ(tables.size(), 1u);
    auto cells = texts(tables[0]->widget(), "markdown-table-cell");
    ASSERT_EQ(cells.size(), 6u);
    std::sort(cells.begin(), cells.end(), [](auto* a, auto* b) {
        return std::pair(a->y(), a->x()) < std::pair(b->y(), b->x());
    });
    for (std::size_t i = 0; i < cells.size(); ++i) {
        EXPECT_GE(cells[i]->width(), 100);
        EXPECT_LE(cells[i]->width(), 300);
        EXPECT_EQ(cells[i]->width(), cells[i % 3]->width());
        EXPECT_EQ(cells[i]->height(), cells[i / 3 * 3]->height());
    }
    EXPECT_EQ(cells[0]->alignment(), Qt::AlignLeft | Qt::AlignAbsolute);
    EXPECT_EQ(cells[1]->alignment(), Qt::AlignHCenter);
    EXPECT_EQ(cells[2]->alignment(), Qt::AlignRight | Qt::AlignAbsolute);
    EXPECT_EQ(cells[3]->plainText(), "1");
    EXPECT_EQ(cells[0]->font().weight(), QFont::DemiBold);
    EXPECT_EQ(cells[3]->font().weight(), QFont::Normal);
}

// A paragraph, a heading and a cell of a right-to-left script go right to
// left from their right edge, as a label sets them; a paragraph of a
// left-to-right script in the same message from its left edge.
TEST(AssistantMarkdownView, EachTextGoesInItsOwnDirection) {
    app();
    SetupModel setup;
    const QString hebrew =
        QString::fromUtf8("\u05D0\u05D9\u05D6\u05D4 \u05E9\u05DC\u05D1 \u05DC\u05E0\u05E1\u05D5\u05EA?");
    const QString english = QStringLiteral("Which step should I retry?");
    const QString source = QStringLiteral("# %1\n\n%1\n\n%2\n\n| %1 |\n|---|\n| 1 |").arg(hebrew, english);
    AssistantMarkdown view(source.toStdString(), 14, *setup.model, nullptr);
    view.resize(600, 800);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QApplication::processEvents();
    std::vector<AssistantStyledTextView*> shown;
    for (const char* name : {"markdown-heading", "markdown-paragraph", "markdown-table-cell"})
        for (auto* text : texts(&view, name)) shown.push_back(text);
    int rightToLeft = 0;
    for (auto* text : shown) {
        const QString words = text->plainText();
        SCOPED_TRACE(words.toStdString());
        const QRect inside = text->contentsRect();
        const int first = text->cursorRect(0).x();
        const int mark = text->cursorRect(static_cast<int>(words.size()) - 1).x();
        if (words == hebrew) {
            ++rightToLeft;
            EXPECT_NEAR(first, inside.right() + 1, 2) << "it starts at the right edge";
            EXPECT_LT(mark, first) << "its question mark at its left end";
        } else if (words == english) {
            EXPECT_EQ(first, inside.left());
            EXPECT_GT(mark, first);
        }
    }
    EXPECT_EQ(rightToLeft, 3);
}

// A column's alignment puts each of its cells at that edge of the table,
// which lies left to right as the program does, whatever the direction
// its text goes in: a right column's Hebrew and English cells both end at
// the right edge, a left column's both start at the left one.
TEST(AssistantMarkdownView, ACellSitsAtItsColumnsEdgeInItsOwnDirection) {
    app();
    SetupModel setup;
    const QString hebrew = QString::fromUtf8("\u05E9\u05DC\u05D5\u05DD");
    const QString english = QStringLiteral("Hello");
    const QString source = QStringLiteral("| L | R |\n|:---|---:|\n| %1 | %1 |\n| %2 | %2 |").arg(hebrew, english);
    AssistantMarkdown view(source.toStdString(), 14, *setup.model, nullptr);
    view.resize(600, 400);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QApplication::processEvents();
    std::map<int, std::vector<AssistantStyledTextView*>> columns;  // by their left edge
    for (auto* cell : texts(&view, "markdown-table-cell"))
        if (cell->plainText() == hebrew || cell->plainText() == english) columns[cell->x()].push_back(cell);
    ASSERT_EQ(columns.size(), 2u);
    bool left = true;
    for (const auto& [x, cells] : columns) {
        ASSERT_EQ(cells.size(), 2u);
        for (auto* cell : cells) {
            const QString words = cell->plainText();
            SCOPED_TRACE(words.toStdString() + (left ? " in the left column" : " in the right column"));
            const QRect inside = cell->contentsRect();
            const int start = cell->cursorRect(0).x();
            const int end = cell->cursorRect(static_cast<int>(words.size())).x();
            if (words == hebrew) EXPECT_LT(end, start) << "it goes right to left";
            else EXPECT_GT(end, start);
            if (left) EXPECT_NEAR(std::min(start, end), inside.left(), 1);
            else EXPECT_NEAR(std::max(start, end), inside.right() + 1, 1);
        }
        left = false;
    }
}

TEST(AssistantMarkdownView, AnEmptyTextDrawsNothingAndParagraphsTakeTheirFullHeight) {
    app();
    SetupModel setup;
    AssistantMarkdown empty("", 14, *setup.model, nullptr);
    EXPECT_TRUE(find<QWidget>(&empty).empty());

    std::string longText;
    for (int i = 0; i < 60; ++i) longText += "word" + std::to_string(i) + " ";
    AssistantMarkdown view(longText, 14, *setup.model, nullptr);
    view.resize(200, 800);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    auto* text = texts(&view, "markdown-paragraph")[0];
    const int narrow = text->laidOutHeight(200);
    EXPECT_GT(narrow, text->laidOutHeight(800));
    EXPECT_GT(narrow, 5 * QFontMetrics(text->font()).height());
    QApplication::processEvents();
    EXPECT_EQ(text->height(), text->laidOutHeight(text->width()));
}

TEST(AssistantMarkdownView, TextIsSelectedAndCopiedByMouseKeyboardAndAssistiveTools) {
    app();
    SetupModel setup;
    AssistantMarkdown view("first line  \nsecond *line* here", 14, *setup.model, nullptr);
    view.resize(480, 200);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    auto* text = texts(&view, "markdown-paragraph")[0];
    EXPECT_EQ(text->plainText(), "first line\nsecond line here");

    // A drag from one line into the next; the hard break copies as a line feed.
    QTest::mousePress(text, Qt::LeftButton, {}, text->cursorRect(6).center());
    QTest::mouseMove(text, text->cursorRect(17).center());
    QTest::mouseRelease(text, Qt::LeftButton, {}, text->cursorRect(17).center());
    EXPECT_EQ(text->selectedText(), "line\nsecond");
    VelmarQtPlatform::Clipboard::writeText("before");
    QTest::keySequence(text, QKeySequence::Copy);
    EXPECT_EQ(VelmarQtPlatform::Clipboard::readText(), "line\nsecond");

    // A double click takes the word; the keyboard extends and selects all.
    QTest::mouseDClick(text, Qt::LeftButton, {}, pointOf(text, "here"));
    EXPECT_EQ(text->selectedText(), "here");
    QTest::keySequence(text, QKeySequence::SelectPreviousWord);
    QTest::keySequence(text, QKeySequence::SelectPreviousWord);
    EXPECT_EQ(text->selectedText(), "line ");
    QTest::keySequence(text, QKeySequence::SelectAll);
    EXPECT_EQ(text->selectedText(), text->plainText());

    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(text);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::StaticText);
    EXPECT_EQ(accessible->text(QAccessible::Name), text->plainText());
    ASSERT_NE(accessible->textInterface(), nullptr);
    accessible->textInterface()->setSelection(0, 0, 5);
    EXPECT_EQ(text->selectedText(), "first");
    EXPECT_EQ(accessible->textInterface()->characterCount(), text->characterCount());
}

// Qt asks the text's accessibility factory about objects of every kind, and
// the factory knows its views by address: a view gone is forgotten, so a
// widget made later where it lay (as the allocator hands its memory on) is
// read as what it is.
TEST(AssistantMarkdownView, AWidgetMadeWhereAGoneTextViewLayIsNotTakenForIt) {
    app();
    alignas(std::max_align_t) std::byte place[std::max(sizeof(AssistantStyledTextView), sizeof(QPushButton))];
    auto* view = new (place) AssistantStyledTextView(AssistantStyledText("Gone"), QFont(), {});
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(view);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::StaticText);
    view->~AssistantStyledTextView();

    auto* button = new (place) QPushButton(QStringLiteral("Later"));
    ASSERT_EQ(static_cast<void*>(button), static_cast<void*>(place));
    accessible = QAccessible::queryAccessibleInterface(button);
    ASSERT_NE(accessible, nullptr);
    const QAccessible::Role role = accessible->role();
    const QString name = role == QAccessible::Button ? accessible->text(QAccessible::Name) : QString();
    button->~QPushButton();
    EXPECT_EQ(role, QAccessible::Button);
    EXPECT_EQ(name, "Later");
}

TEST(AssistantMarkdownView, EachTextIsLaidOutOncePerWidthAndLongRunsWrapAnywhere) {
    app();
    SetupModel setup;
    std::string words;
    for (int i = 0; i < 40; ++i) words += "hello world ";
    const std::string source = "# Head\n\n" + words + std::string(20'000, 'x') + " tail" + "\n\n- item";
    QScrollArea scroller;
    scroller.setWidgetResizable(true);
    scroller.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroller.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* view = new AssistantMarkdown(source, 14, *setup.model, nullptr);
    scroller.setWidget(view);
    scroller.resize(600, 400);
    scroller.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&scroller));
    QApplication::processEvents();
    std::vector<AssistantStyledTextView*> all;
    for (auto* widget : view->findChildren<QWidget*>())
        if (auto* text = dynamic_cast<AssistantStyledTextView*>(widget)) all.push_back(text);
    ASSERT_EQ(all.size(), 3u);
    for (auto* text : all) {
        EXPECT_EQ(text->layouts(), 1) << text->plainText().left(20).toStdString();
        EXPECT_EQ(text->height(), text->laidOutHeight(text->width()));
    }

    // Narrower: once more each, however often the layouts ask.
    scroller.resize(420, 400);
    QApplication::processEvents();
    for (auto* text : all) EXPECT_EQ(text->layouts(), 2) << text->plainText().left(20).toStdString();

    // The words before and after the run still break between words; the
    // run fills whole lines.
    auto* paragraph = texts(view, "markdown-paragraph")[0];
    const QString shown = paragraph->plainText();
    for (int at = shown.indexOf("world"); at >= 0; at = shown.indexOf("world", at + 1))
        EXPECT_EQ(paragraph->cursorRect(at).y(), paragraph->cursorRect(at + 5).y()) << at;
    const int run = shown.indexOf('x');
    const int lineHeight = paragraph->cursorRect(run).height();
    const int lines = (paragraph->cursorRect(run + 19'999).y() - paragraph->cursorRect(run).y()) / lineHeight + 1;
    const int perLine = 20'000 / lines;
    EXPECT_GT(perLine, 20);
    EXPECT_EQ(paragraph->cursorRect(shown.indexOf("tail")).y(), paragraph->cursorRect(shown.indexOf("tail") + 4).y());
}

TEST(AssistantMarkdownView, ATablePastTheBoundAndTheDepthCutShowTheirSource) {
    app();
    SetupModel setup;
    auto tableOf = [](int columns, int bodyRows) {
        std::string header, rule, text;
        for (int c = 0; c < columns; ++c) {
            header += "|h";
            rule += "|-";
        }
        text = header + "|\n" + rule + "|\n";
        for (int r = 0; r < bodyRows; ++r) text += "|c" + std::to_string(r) + "\n";
        return text;
    };
    {
        AssistantMarkdown atBound(tableOf(40, 49), 14, *setup.model, nullptr);
        auto tables = find<QScrollArea>(&atBound, "markdown-table");
        ASSERT_EQ(tables.size(), 1u);
        EXPECT_EQ(texts(tables[0]->widget(), "markdown-table-cell").size(), 2000u);
    }
    {
        const std::string source = tableOf(23, 86);
        AssistantMarkdown past(source, 14, *setup.model, nullptr);
        EXPECT_TRUE(find<QScrollArea>(&past, "markdown-table").empty());
        auto paragraphs = texts(&past, "markdown-paragraph");
        ASSERT_EQ(paragraphs.size(), 1u);
        EXPECT_EQ(paragraphs[0]->plainText().toStdString() + "\n", source);
    }
    {
        AssistantMarkdown deep(std::string(10'000, '>') + " a", 14, *setup.model, nullptr);
        EXPECT_EQ(find<QWidget>(&deep, "markdown-quote").size(), 64u);
        auto paragraphs = texts(&deep, "markdown-paragraph");
        ASSERT_EQ(paragraphs.size(), 1u);
        EXPECT_EQ(paragraphs[0]->plainText().toStdString(), std::string(10'000 - 63, '>') + " a");
    }
}

}  // namespace

// A long unbroken word and a table shown as its source: the column ends at
// its last message, with no room left over from an estimate of their heights,
// whether the messages come before or after the view shows and as its width
// changes.
TEST(AssistantMarkdownView, ATranscriptOfLongTextsEndsAtItsLastMessage) {
    app();
    SetupModel setup;
    std::string table;
    for (int i = 0; i < 100; ++i) table += "|a";
    table += "\n";
    for (int i = 0; i < 100; ++i) table += "|-";
    table += "\n";
    for (int i = 0; i < 100; ++i) table += "b\n";
    auto inputs = [&] {
        AssistantTranscript::Inputs in;
        for (const auto& [id, text] : std::vector<std::pair<std::string, std::string>>{
                 {"table", table}, {"word", std::string(100'000, 'x')}}) {
            VelmarCore::AssistantMessage m;
            m.id = id;
            m.role = VelmarCore::AssistantRole::assistant;
            m.text = text;
            in.messages.push_back(m);
        }
        return in;
    };
    auto settle = [] {
        for (int i = 0; i < 20; ++i) QApplication::processEvents();
    };
    auto gap = [](AssistantTranscript& transcript) {
        const QWidget* last = transcript.rows().back().widget;
        const int lastBottom = last->mapTo(transcript.widget(), QPoint(0, last->height())).y();
        return transcript.widget()->height() - lastBottom;
    };
    for (const bool shownFirst : {true, false}) {
        VelmarPlatform::ManualExecutor main;
        AssistantTranscript transcript(*setup.model, main, std::make_shared<FixedMotionSetting>(true),
                                       [](const QUrl&) {}, [](const std::string&) {});
        transcript.resize(500, 700);
        if (shownFirst) transcript.show();
        settle();
        transcript.update(inputs());
        transcript.show();
        settle();
        ASSERT_EQ(transcript.rows().size(), 2u);
        const int ends = gap(transcript);
        EXPECT_LT(ends, 400) << "shown first " << shownFirst;
        for (const int width : {1200, 700, 380}) {
            transcript.resize(width, 800);
            settle();
            EXPECT_EQ(gap(transcript), ends) << "width " << width << ", shown first " << shownFirst;
        }
    }
}

namespace {

struct TranscriptOf {
    VelmarPlatform::ManualExecutor main;
    AssistantTranscript transcript;

    TranscriptOf(const VelmarOnboarding::OnboardingModel& setup, int width)
        : transcript(setup, main, std::make_shared<FixedMotionSetting>(true), [](const QUrl&) {},
                     [](const std::string&) {}) {
        transcript.resize(width, 700);
    }
    static void settle() {
        for (int i = 0; i < 20; ++i) QApplication::processEvents();
    }
    QWidget* row(const std::string& id) const {
        for (const auto& row : transcript.rows())
            if (row.item.messages.front().id == id) return row.widget;
        ADD_FAILURE() << "no row " << id;
        return nullptr;
    }
    AssistantMarkdown* markdown(const std::string& id) const {
        return dynamic_cast<AssistantMarkdown*>(row(id)->findChild<QWidget*>("assistant-markdown"));
    }
    // Where `widget` lies in `area`.
    static QRect within(const QWidget* widget, const QWidget* area) {
        return QRect(widget->mapTo(area, QPoint(0, 0)), widget->size());
    }
    // The conversation is as wide as the view.
    void keepsTheViewsWidth(const std::string& where) const {
        EXPECT_LE(transcript.widget()->width(), transcript.viewport()->width()) << where;
    }
};

VelmarCore::AssistantMessage message(std::string id, VelmarCore::AssistantRole role, std::string text) {
    VelmarCore::AssistantMessage m;
    m.id = std::move(id);
    m.role = role;
    m.text = std::move(text);
    return m;
}

}  // namespace

// A reply of 200 short paragraphs, each at its full height, ends at the
// view's bottom edge when scrolled to its end, in a script whose lines a
// fallback font sets lower than the main font's as in English: below its
// last paragraph only the card's margin, the space between rows, the end
// marker and the column's margin.
TEST(AssistantMarkdownView, AReplyOfManyShortParagraphsEndsAtTheBottomInEveryScript) {
    app();
    SetupModel setup;
    const struct {
        const char* script;
        const char* paragraph;
    } cases[] = {
        {"English", "Which step should I retry?"},
        {"Hebrew", "\u05D0\u05D9\u05D6\u05D4 \u05E9\u05DC\u05D1 \u05DC\u05E0\u05E1\u05D5\u05EA?"},
        {"Arabic", "\u0623\u064A \u062E\u0637\u0648\u0629 \u0623\u0639\u064A\u062F\u061F"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        std::string reply;
        for (int i = 0; i < 200; ++i) reply += std::string(c.paragraph) + "\n\n";
        AssistantTranscript::Inputs in;
        in.messages = {message("reply", VelmarCore::AssistantRole::assistant, reply)};
        TranscriptOf t(*setup.model, 500);
        t.transcript.update(in);
        t.transcript.show();
        TranscriptOf::settle();
        t.transcript.scrollToEnd();
        TranscriptOf::settle();
        auto paragraphs = texts(t.row("reply"), "markdown-paragraph");
        ASSERT_EQ(paragraphs.size(), 200u);
        int squeezed = 0;
        for (auto* paragraph : paragraphs)
            squeezed += paragraph->height() != paragraph->laidOutHeight(paragraph->width());
        EXPECT_EQ(squeezed, 0) << "paragraphs not at their full height";
        const QWidget* viewport = t.transcript.viewport();
        const QRect last = TranscriptOf::within(paragraphs.back(), viewport);
        EXPECT_NEAR(viewport->height() - (last.bottom() + 1), 18 + 23 + 1 + 26, 2);
        EXPECT_LE(t.transcript.endMarker()->height(), 2);
    }
}

// A right-to-left paragraph beside a quote too deep for its card, and at a
// large size a right-to-left list nested ten deep beside it: only the quote
// is laid out wider and scrolls; each Hebrew text, which goes from its
// right edge, lies inside the card before the card is scrolled. So too
// when the list itself is too deep for a narrow card: each of its items'
// texts keeps what the card shows of it, at its full height, none over
// another; widened until the list fits, each takes its whole row again.
TEST(AssistantMarkdownView, ARightToLeftTextBesideAWideBlockLiesInsideTheCard) {
    app();
    SetupModel setup;
    const std::string hebrew = "\u05D0\u05D9\u05D6\u05D4 \u05E9\u05DC\u05D1 \u05DC\u05E0\u05E1\u05D5\u05EA?";
    const std::string quote = std::string(80, '>') + " a";
    std::string list;
    for (int level = 0; level < 10; ++level) list += std::string(2 * level, ' ') + "- " + hebrew + "\n";
    const struct {
        double fontSize;
        std::vector<int> widths;
        std::string text;
        std::size_t hebrewTexts;
    } cases[] = {
        {14, {900}, hebrew + "\n\n" + quote + "\n\n" + hebrew, 2},
        {26, {900}, hebrew + "\n\n" + quote + "\n\n" + list, 11},
        {26, {500, 900, 500}, hebrew + "\n\n" + list + "\n" + hebrew, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("font size " + std::to_string(int(c.fontSize)));
        AssistantTranscript::Inputs in;
        in.fontSize = c.fontSize;
        in.messages = {message("reply", VelmarCore::AssistantRole::assistant, c.text)};
        TranscriptOf t(*setup.model, c.widths.front());
        t.transcript.update(in);
        t.transcript.show();
        for (const int width : c.widths) {
            SCOPED_TRACE("width " + std::to_string(width));
            t.transcript.resize(width, t.transcript.height());
            TranscriptOf::settle();
            AssistantMarkdown* markdown = t.markdown("reply");
            const bool fits = static_cast<AssistantSidewaysColumn*>(markdown->layout())->neededWidth() <=
                              markdown->width();
            QScrollBar* bar = static_cast<AssistantSidewaysColumn*>(markdown->layout())->sidewaysBar();
            ASSERT_EQ(bar && bar->isVisible(), !fits) << "the wide block scrolls";
            ASSERT_TRUE(fits || bar->value() == 0);
            const QWidget* viewport = t.transcript.viewport();
            const QRect card = TranscriptOf::within(markdown, viewport);
            std::size_t hebrews = 0;
            std::vector<QRect> spans;
            for (auto* text : texts(markdown, "markdown-paragraph")) {
                if (text->plainText() != QString::fromStdString(hebrew)) continue;
                ++hebrews;
                spans.push_back(TranscriptOf::within(text, viewport));
                if (fits) {
                    EXPECT_EQ(text->geometry().right(), text->parentWidget()->width() - 1) << "its whole row";
                    continue;
                }
                // The span its characters are laid out over, from the edge of
                // its leftmost one to that of its rightmost, in the view.
                int from = text->cursorRect(0).x(), to = from;
                for (int at = 1; at <= text->characterCount(); ++at) {
                    from = std::min(from, text->cursorRect(at).x());
                    to = std::max(to, text->cursorRect(at).x());
                }
                const int offset = text->mapTo(viewport, QPoint(0, 0)).x();
                from += offset;
                to += offset;
                const std::string where = "its text lies from " + std::to_string(from) + " to " +
                                          std::to_string(to) + ", the card shows " + std::to_string(card.left()) +
                                          " to " + std::to_string(card.right() + 1);
                EXPECT_GE(from, card.left()) << where;
                EXPECT_LE(to, card.right() + 1) << where;
                // (A list's row is as tall as its marker, at least.)
                if (text->parentWidget() == markdown) {
                    EXPECT_EQ(text->height(), text->laidOutHeight(text->width())) << "at its full height";
                } else {
                    EXPECT_GE(text->height(), text->laidOutHeight(text->width())) << "at its full height";
                }
            }
            EXPECT_EQ(hebrews, c.hebrewTexts);
            std::sort(spans.begin(), spans.end(), [](const QRect& a, const QRect& b) { return a.top() < b.top(); });
            for (std::size_t i = 1; i < spans.size(); ++i) EXPECT_GT(spans[i].top(), spans[i - 1].bottom()) << i;
            EXPECT_EQ(markdown->height(), markdown->heightForWidth(markdown->width()));
        }
    }
}

// A quote nested deeper than the conversation is wide (at the depth cut and
// at 40 levels) scrolls sideways inside its own card: the column keeps the
// view's width, a long reply after it ends inside the view and has no bar,
// and the quote scrolled to its end shows its innermost paragraph whole, at
// a readable width. Each message is as tall as its text at its width, bar
// and all, at every width it goes through.
TEST(AssistantMarkdownView, ADeepQuoteScrollsSidewaysInsideItsCard) {
    app();
    SetupModel setup;
    using VelmarCore::AssistantRole;
    std::string reply;
    for (int i = 0; i < 150; ++i) reply += "words ";
    reply += "end";
    AssistantTranscript::Inputs in;
    in.messages = {message("deep", AssistantRole::user, std::string(10'000, '>') + " a"),
                   message("forty", AssistantRole::assistant, std::string(40, '>') + " a"),
                   message("reply", AssistantRole::assistant, reply)};
    TranscriptOf t(*setup.model, 500);
    t.transcript.update(in);
    t.transcript.show();
    TranscriptOf::settle();
    const int readable = AssistantMarkdown::readableWidth(14);
    for (const int width : {500, 900, 500}) {
        const std::string where = "width " + std::to_string(width);
        t.transcript.resize(width, 700);
        TranscriptOf::settle();
        t.keepsTheViewsWidth(where);

        AssistantMarkdown* long_ = t.markdown("reply");
        EXPECT_FALSE(long_->findChild<QScrollBar*>()) << where;
        const QRect text = TranscriptOf::within(texts(long_, "markdown-paragraph").at(0), t.transcript.viewport());
        EXPECT_GE(text.left(), 0) << where;
        EXPECT_LE(text.right(), t.transcript.viewport()->width() - 1) << where;
        EXPECT_EQ(long_->height(), long_->heightForWidth(long_->width())) << where;

        for (const std::string id : {"deep", "forty"}) {
            AssistantMarkdown* quote = t.markdown(id);
            auto* column = static_cast<AssistantSidewaysColumn*>(quote->layout());
            const bool fits = column->neededWidth() <= quote->width();
            EXPECT_TRUE(id == "forty" || !fits) << where;
            QScrollBar* bar = column->sidewaysBar();
            ASSERT_EQ(bar && bar->isVisible(), !fits) << id << ", " << where;
            EXPECT_EQ(quote->height(), quote->heightForWidth(quote->width())) << id << ", " << where;
            QRect shown = quote->rect();
            if (!fits) {
                bar->setValue(bar->maximum());
                TranscriptOf::settle();
                shown.setBottom(bar->geometry().top() - 1);
                EXPECT_EQ(bar->geometry().bottom(), quote->height() - 1) << id << ", " << where;
                EXPECT_EQ(bar->width(), quote->width()) << id << ", " << where;
            }
            auto paragraphs = texts(quote, "markdown-paragraph");
            ASSERT_EQ(paragraphs.size(), 1u);
            const QRect innermost = TranscriptOf::within(paragraphs[0], quote);
            EXPECT_TRUE(shown.contains(innermost)) << id << ", " << where;
            EXPECT_GE(innermost.width(), readable) << id << ", " << where;
            EXPECT_EQ(paragraphs[0]->height(), paragraphs[0]->heightForWidth(paragraphs[0]->width()));
            if (fits) continue;
            // Back towards the start by a sideways wheel over the text, and
            // to it by the bar.
            const QPoint outermost = find<QWidget>(quote, "markdown-quote").at(0)->pos();
            QWheelEvent wheel(QPointF(10, 10), quote->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(120, 0),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(quote, &wheel);
            EXPECT_LT(bar->value(), bar->maximum()) << id << ", " << where;
            EXPECT_EQ(find<QWidget>(quote, "markdown-quote").at(0)->x(), outermost.x() + bar->maximum() - bar->value());
            bar->setValue(0);
            EXPECT_EQ(find<QWidget>(quote, "markdown-quote").at(0)->pos(), QPoint(0, outermost.y()));
        }
    }
}

// Nor does any other part of a row: a name as long as a persona's may be, a
// file name of 250 characters, a picture wider than the card, an activity
// whose first line has 100 characters and whose text holds a word of 300:
// each scrolls sideways inside its own row when the row cannot hold it, its
// start in view at one end and its end at the other. A short header needs
// no widget more.
TEST(AssistantMarkdownView, NoPartOfARowWidensTheConversation) {
    app();
    SetupModel setup;
    using VelmarCore::AssistantRole;
    VelmarTesting::TemporaryHome home;
    const auto media = home.root() / "media";
    QImage pixels(1400, 700, QImage::Format_RGB32);
    pixels.fill(Qt::darkCyan);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(pixels.save(&buffer, "PNG"));
    const auto picture = VelmarCore::AssistantImages::store(
        VelmarPlatform::base64Encode(std::string_view(png.constData(), std::size_t(png.size()))), media);
    ASSERT_TRUE(picture);
    AssistantTranscript::Inputs in;
    in.personaName = std::string(40, 'W');
    in.mediaFolder = media;
    auto attached = message("attached", AssistantRole::assistant, "Here.");
    attached.files = {"src/" + std::string(250, 'f') + ".txt", "short.txt"};
    attached.images = std::vector<std::string>{picture->string()};
    const std::string output = "Bash " + std::string(95, 'y') + "\n" + std::string(300, 'z');
    in.messages = {message("asked", AssistantRole::user, "Show me."), attached,
                   message("tool", AssistantRole::activity, output)};
    TranscriptOf t(*setup.model, 500);
    t.transcript.update(in);
    t.transcript.show();
    auto* group = dynamic_cast<AssistantDisclosure*>(t.row("tool"));
    ASSERT_TRUE(group);
    group->toggle()->click();
    auto activities = descendants<AssistantDisclosure>(group->content());
    ASSERT_EQ(activities.size(), 1u);
    activities[0]->toggle()->click();
    // The picture is decoded on the image worker.
    auto* image = t.row("attached")->findChild<QLabel*>("image-picture");
    ASSERT_TRUE(image);
    for (int i = 0; i < 5'000 && image->width() < 680; ++i) {
        QApplication::processEvents();
        QThread::msleep(1);
    }
    ASSERT_EQ(image->size(), QSize(680, 340));
    TranscriptOf::settle();

    auto* sender = t.row("attached")->findChild<QLabel*>("sender");
    EXPECT_EQ(sender->parentWidget()->objectName(), "sideways");
    EXPECT_EQ(t.row("asked")->findChild<QLabel*>("sender")->parentWidget()->objectName(), "message-card");
    const struct {
        const char* name;
        QWidget* row;
        QWidget* piece;
    } parts[] = {
        {"name", sender->parentWidget(), sender},
        {"file name", t.row("attached")->findChild<QWidget*>("file-chips"),
         t.row("attached")->findChildren<QPushButton*>("file-chip").at(0)},
        {"picture", image->parentWidget()->parentWidget()->parentWidget(), image},
        {"activity title", group->content(), activities[0]->findChild<QLabel*>("disclosure-title")},
        {"activity word", activities[0]->content(), activities[0]->findChild<QLabel*>("activity-text")},
    };
    for (const int width : {500, 900}) {
        t.transcript.resize(width, 700);
        TranscriptOf::settle();
        t.keepsTheViewsWidth("width " + std::to_string(width));
        for (const auto& part : parts) {
            const std::string where = std::string(part.name) + ", width " + std::to_string(width);
            auto* column = dynamic_cast<AssistantSidewaysColumn*>(part.row->layout());
            ASSERT_TRUE(column) << where;
            const bool fits = column->neededWidth() <= part.row->width();
            QScrollBar* bar = column->sidewaysBar();
            ASSERT_EQ(bar && bar->isVisible(), !fits) << where;
            EXPECT_EQ(part.row->height(), part.row->heightForWidth(part.row->width())) << where;
            const QRect shown(0, 0, part.row->width(), fits ? part.row->height() : bar->y());
            const QRect start = TranscriptOf::within(part.piece, part.row);
            EXPECT_GE(start.left(), 0) << where;
            EXPECT_LE(start.bottom(), shown.bottom()) << where;
            if (fits) {
                EXPECT_TRUE(shown.contains(start)) << where;
                continue;
            }
            EXPECT_GT(start.right(), shown.right()) << where;
            bar->setValue(bar->maximum());
            const QRect end = TranscriptOf::within(part.piece, part.row);
            EXPECT_EQ(end, start.translated(-bar->maximum(), 0)) << where;
            EXPECT_LE(end.right(), shown.right()) << where;
            bar->setValue(0);
            EXPECT_EQ(TranscriptOf::within(part.piece, part.row), start) << where;
        }
    }
}

// A table's cells are placed by their grid at the heights they laid out: a
// cell's resize asks no layout pass of anyone, so showing a table costs its
// cells once each (a request posted per cell is compared against every
// event pending).
TEST(AssistantMarkdownView, ShowingATablePostsNoLayoutRequestPerCell) {
    app();
    SetupModel setup;
    struct Counter : QObject {
        int requests = 0;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::LayoutRequest && watched->objectName() == "markdown-table-grid") ++requests;
            return false;
        }
    } counter;
    QApplication::instance()->installEventFilter(&counter);
    std::string source;
    for (int c = 0; c < 40; ++c) source += "| h ";
    source += "|\n";
    for (int c = 0; c < 40; ++c) source += "|---";
    source += "|\n";
    for (int r = 0; r < 49; ++r) source += "| a *b* c\n";
    QScrollArea scroller;
    scroller.setWidgetResizable(true);
    scroller.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* view = new AssistantMarkdown(source, 14, *setup.model, nullptr);
    scroller.setWidget(view);
    scroller.resize(600, 400);
    scroller.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&scroller));
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    QApplication::instance()->removeEventFilter(&counter);
    const auto cells = texts(view, "markdown-table-cell");
    ASSERT_EQ(cells.size(), 2000u);
    EXPECT_EQ(counter.requests, 0);
    for (auto* cell : cells) EXPECT_EQ(cell->layouts(), 1);
}

// A code block's text is laid out once, never wrapped, at its natural size
// whatever the width; wider than the block, it scrolls sideways by its bar,
// the wheel's sideways turns, Shift with the wheel and its own cursor,
// while the wheel's plain turns scroll the transcript. It is selected and
// copied as a paragraph is.
TEST(AssistantMarkdownView, CodeIsLaidOutOnceUnwrappedAndScrollsSideways) {
    app();
    SetupModel setup;
    const std::string longLine(100'000, 'c');
    std::string code = "first line\n" + longLine + "\n";
    for (int i = 0; i < 2000; ++i) code += "line " + std::to_string(i) + "\n";
    QScrollArea scroller;
    scroller.setWidgetResizable(true);
    scroller.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* view = new AssistantMarkdown("```text\n" + code + "```\n\n```\nshort\n```", 14, *setup.model, nullptr);
    scroller.setWidget(view);
    scroller.resize(600, 400);
    scroller.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&scroller));
    for (int i = 0; i < 5; ++i) QApplication::processEvents();

    const auto codes = texts(view, "markdown-code-text");
    ASSERT_EQ(codes.size(), 2u);
    auto* text = codes[0];
    const QFontMetricsF metrics(text->font());
    EXPECT_EQ(text->font().pixelSize(), 13);
    EXPECT_EQ(text->layouts(), 1);
    EXPECT_EQ(text->size(), text->naturalSize());
    EXPECT_GE(text->height(), 2002 * static_cast<int>(metrics.lineSpacing()));
    EXPECT_NEAR(text->width(), 100'000 * metrics.horizontalAdvance('c'), 100'000 * 0.01);
    EXPECT_EQ(text->cursorRect(11).y(), text->cursorRect(11 + 100'000).y());  // the long line is one line
    for (const int width : {420, 900}) {
        scroller.resize(width, 400);
        QApplication::processEvents();
        EXPECT_EQ(text->layouts(), 1) << width;
    }
    scroller.resize(600, 400);
    QApplication::processEvents();

    // Only the wide block has a bar; it reaches the end of the long line.
    const auto bars = find<QScrollBar>(view, "markdown-code-scroll-bar");
    ASSERT_EQ(bars.size(), 1u);
    QScrollBar* bar = bars[0];
    ASSERT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->maximum(), text->width() - text->parentWidget()->width());
    EXPECT_TRUE(codes[1]->parentWidget()->findChildren<QScrollBar*>().empty());

    // The wheel over the text reaches the strip (the text takes none of it);
    // what the strip leaves, Qt hands on to the transcript.
    QWidget* strip = text->parentWidget();
    auto wheel = [&](QPoint angle, Qt::KeyboardModifiers modifiers) {
        const QPointF at(100, 20);
        QWheelEvent event(at, strip->mapToGlobal(at), QPoint(), angle, Qt::NoButton, modifiers, Qt::NoScrollPhase,
                          false);
        QApplication::sendEvent(strip, &event);
        return event.isAccepted();
    };
    EXPECT_TRUE(wheel(QPoint(-120, 0), Qt::NoModifier));
    const int sideways = bar->value();
    EXPECT_GT(sideways, 0);
    EXPECT_EQ(text->x(), -sideways);
    EXPECT_TRUE(wheel(QPoint(0, -120), Qt::ShiftModifier));
    EXPECT_GT(bar->value(), sideways);
    const int shifted = bar->value();
    EXPECT_FALSE(wheel(QPoint(0, -120), Qt::NoModifier));
    EXPECT_EQ(bar->value(), shifted);

    // The cursor keeps itself in sight: to the long line's end and back.
    text->setFocus();
    text->select(11, 11);
    EXPECT_EQ(bar->value(), 0);
    QTest::keyClick(text, Qt::Key_End);
    EXPECT_EQ(text->cursorPosition(), 11 + 100'000);
    EXPECT_EQ(bar->value(), bar->maximum());
    QTest::keyClick(text, Qt::Key_Home);
    EXPECT_EQ(bar->value(), 0);

    // Selected by a drag and by select-all, copied as written.
    const QPoint from = text->cursorRect(0).center(), to = text->cursorRect(5).center();
    QTest::mousePress(text, Qt::LeftButton, {}, from);
    QTest::mouseMove(text, to);
    QTest::mouseRelease(text, Qt::LeftButton, {}, to);
    EXPECT_EQ(text->selectedText(), "first");
    QTest::keySequence(text, QKeySequence::SelectAll);
    VelmarQtPlatform::Clipboard::writeText("before");
    QTest::keySequence(text, QKeySequence::Copy);
    code.pop_back();
    EXPECT_EQ(VelmarQtPlatform::Clipboard::readText(), code);
}
