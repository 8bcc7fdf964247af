// The editors hand the model the user's own text: loading changes nothing,
// and a typed character changes only itself, whatever line breaks and
// spaces the text holds.
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QTest>

#include "TestApplication.h"
#include "Velmarix/Notes/views/NotesEditorText.h"

using namespace Velmarix;

TEST(NotesEditorText, RoundTripThroughTheRealEditor) {
    NotesViewsTesting::Application application;
    const std::string cases[] = {
        "one\r\ntwo\r\n",
        "lone\rcarriage\rreturns",
        "non\u00a0breaking\u00a0space",
        "line\u2028separator",
        "paragraph\u2029separator",
        "next\u0085line",
        "\ttabs\t\tand\tmore\t",
        "family \U0001F468\u200D\U0001F469\u200D\U0001F467 done",
        "e\u0301 and a\u0308\u0323",
        "mixed\r\n\u00a0\r\u2028\u2029end\r\n",
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        QPlainTextEdit editor;
        NotesEditorText mapping;
        mapping.reset(text);
        editor.setPlainText(mapping.shown());
        EXPECT_EQ(editor.toPlainText(), mapping.shown());
        EXPECT_EQ(mapping.edit(editor.toPlainText()), text);
        // One character typed at the end, then one in the middle.
        auto cursor = editor.textCursor();
        cursor.movePosition(QTextCursor::End);
        editor.setTextCursor(cursor);
        QTest::keyClicks(&editor, "x");
        EXPECT_EQ(mapping.edit(editor.toPlainText()), text + "x");
        cursor = editor.textCursor();
        cursor.setPosition(0);
        editor.setTextCursor(cursor);
        QTest::keyClicks(&editor, "y");
        EXPECT_EQ(mapping.edit(editor.toPlainText()), "y" + text + "x");
        // A deleted character takes its original with it.
        QTest::keyClick(&editor, Qt::Key_Backspace);
        EXPECT_EQ(mapping.edit(editor.toPlainText()), text + "x");
    }
}

TEST(NotesEditorText, AnEditBesideABreakKeepsItsForm) {
    NotesEditorText mapping;
    mapping.reset("a\r\nb");
    EXPECT_EQ(mapping.shown(), QStringLiteral("a\nb"));
    EXPECT_EQ(mapping.edit(QStringLiteral("a\nbc")), "a\r\nbc");
    EXPECT_EQ(mapping.edit(QStringLiteral("ab\nbc")), "ab\r\nbc");
    // Deleting the break removes both of its characters.
    EXPECT_EQ(mapping.edit(QStringLiteral("abbc")), "abbc");
    // A break the user types is a plain line feed.
    EXPECT_EQ(mapping.edit(QStringLiteral("ab\nbc")), "ab\nbc");
}
