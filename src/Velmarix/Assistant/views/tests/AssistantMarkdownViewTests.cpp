// The Markdown view offscreen: a link click reaches the owner's handler,
// the copy button puts the code on the clipboard, raw HTML stays text and
// the blocks are drawn as the blocks say.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QLabel>
#include <QScrollArea>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>

#include "AssistantViewsSupport.h"
#include "VelmarQtPlatform/Clipboard.h"
#include "Velmarix/Assistant/views/AssistantMarkdown.h"

namespace {

using namespace Velmarix;
using namespace VelmarixAssistantTesting;

QPoint pointOf(AssistantStyledTextView* view, const QString& word) {
    const int at = view->document()->toPlainText().indexOf(word);
    EXPECT_GE(at, 0) << word.toStdString();
    QTextCursor cursor(view->document());
    cursor.setPosition(at + 1);
    return view->cursorRect(cursor).center();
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
    auto paragraphs = find<AssistantStyledTextView>(&view, "markdown-paragraph");
    ASSERT_EQ(paragraphs.size(), 1u);
    auto* text = paragraphs[0];
    EXPECT_EQ(text->document()->toPlainText(), "Read the docs or mail here.");
    EXPECT_FALSE(text->openLinks());
    EXPECT_FALSE(text->openExternalLinks());

    QTest::mouseClick(text->viewport(), Qt::LeftButton, {}, pointOf(text, "mail"));
    EXPECT_TRUE(clicked.empty());
    QTest::mouseClick(text->viewport(), Qt::LeftButton, {}, pointOf(text, "docs"));
    ASSERT_EQ(clicked.size(), 1u);
    EXPECT_EQ(clicked[0], QUrl("https://example.com/docs"));
    // The link carries the tint.
    QTextCursor cursor(text->document());
    cursor.setPosition(text->document()->toPlainText().indexOf("docs") + 1);
    EXPECT_EQ(cursor.charFormat().foreground().color(), AssistantMarkdown::tint());
    EXPECT_TRUE(cursor.charFormat().isAnchor());
}

TEST(AssistantMarkdownView, CopyButtonPutsTheCodeOnTheClipboard) {
    app();
    SetupModel setup;
    const std::string code = "let a = 1\nprint(a)\n";
    AssistantMarkdown view("```swift\n" + code + "```", 14, *setup.model, nullptr);
    view.resize(480, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    auto languages = find<QLabel>(&view, "markdown-code-language");
    ASSERT_EQ(languages.size(), 1u);
    EXPECT_EQ(languages[0]->text(), "swift");
    auto shown = find<QLabel>(&view, "markdown-code-text");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->text(), "let a = 1\nprint(a)");
    EXPECT_EQ(shown[0]->textFormat(), Qt::PlainText);
    auto buttons = find<QToolButton>(&view, "markdown-copy-code");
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

    auto headings = find<AssistantStyledTextView>(&view, "markdown-heading");
    ASSERT_EQ(headings.size(), 1u);
    EXPECT_EQ(headings[0]->document()->defaultFont().pixelSize(), 15 + 5);
    EXPECT_TRUE(headings[0]->document()->defaultFont().bold());

    // Raw HTML is its own text; strong text is bold.
    auto paragraphs = find<AssistantStyledTextView>(&view, "markdown-paragraph");
    ASSERT_FALSE(paragraphs.empty());
    auto* first = paragraphs[0];
    EXPECT_EQ(first->document()->toPlainText(), "<b>raw</b> and strong");
    QTextCursor cursor(first->document());
    cursor.setPosition(2);
    EXPECT_NE(cursor.charFormat().fontWeight(), QFont::Bold);
    cursor.setPosition(first->document()->toPlainText().indexOf("strong") + 1);
    EXPECT_EQ(cursor.charFormat().fontWeight(), QFont::Bold);

    QStringList markers;
    for (auto* marker : find<QLabel>(&view, "markdown-list-marker")) markers << marker->text();
    EXPECT_EQ(markers, (QStringList{"3.", "4.", "☑", "☐", "•"}));

    EXPECT_EQ(find<QWidget>(&view, "markdown-quote").size(), 1u);
    EXPECT_EQ(find<QWidget>(&view, "markdown-rule").size(), 1u);
    EXPECT_EQ(find<QToolButton>(&view, "markdown-copy-code")[0]->accessibleName(), "Code kopieren");
    EXPECT_EQ(find<QLabel>(&view, "markdown-code-language")[0]->text(), "Code");

    // Cells: header semibold; alignments leading, centred, trailing; widths 100 to 300.
    auto tables = find<QScrollArea>(&view, "markdown-table");
    ASSERT_EQ(tables.size(), 1u);
    auto cells = find<QWidget>(tables[0]->widget(), "markdown-table-cell");
    ASSERT_EQ(cells.size(), 6u);
    std::vector<Qt::Alignment> alignments;
    for (auto* cell : cells) {
        EXPECT_GE(cell->width(), 100);
        EXPECT_LE(cell->width(), 300);
        auto* text = cell->findChild<AssistantStyledTextView*>();
        alignments.push_back(text->document()->begin().blockFormat().alignment() & Qt::AlignHorizontal_Mask);
    }
    EXPECT_EQ(alignments[0], Qt::AlignLeft);
    EXPECT_EQ(alignments[1], Qt::AlignHCenter);
    EXPECT_EQ(alignments[2], Qt::AlignRight);
    EXPECT_EQ(cells[0]->findChild<AssistantStyledTextView*>()->document()->defaultFont().weight(), QFont::DemiBold);
    EXPECT_EQ(cells[3]->findChild<AssistantStyledTextView*>()->document()->defaultFont().weight(), QFont::Normal);
}

TEST(AssistantMarkdownView, AnEmptyTextDrawsNothingAndParagraphsTakeTheirFullHeight) {
    app();
    SetupModel setup;
    AssistantMarkdown empty("", 14, *setup.model, nullptr);
    EXPECT_TRUE(find<QWidget>(&empty).empty());

    std::string longText;
    for (int i = 0; i < 60; ++i) longText += "word" + std::to_string(i) + " ";
    AssistantMarkdown view(longText, 14, *setup.model, nullptr);
    view.resize(200, 100);
    auto* text = find<AssistantStyledTextView>(&view, "markdown-paragraph")[0];
    const int narrow = text->heightForWidth(200);
    EXPECT_GT(narrow, text->heightForWidth(800));
    EXPECT_GT(narrow, 5 * QFontMetrics(text->document()->defaultFont()).height());
}

}  // namespace
