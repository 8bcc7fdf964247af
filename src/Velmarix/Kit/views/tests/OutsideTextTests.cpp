/*
 * Checks that text from outside reaches the screen as literal characters, whichever Qt widget
 * shows it. The tests push one hostile string, and a second with Unicode line separators, through
 * the text helpers and compare what the widget then holds with the marked form. Labels, tooltips,
 * buttons, window titles and dialogs each have their own rules for markup, ampersands or
 * placeholders, so they are tested apart. Each test calls app() first, because widgets need a
 * running QApplication.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTextEdit>

#include "OutsideTextChecks.h"
#include "KitViewsApplication.h"
#include "Velmarix/Kit/views/OutsideText.h"
#include "Velmarix/Kit/views/Palette.h"

namespace {

using VelmarixKitTesting::app;

// Built at static initialisation, before app() has run. QString allows that; widgets would not.
const QString hostile = QString::fromStdString(VelmarixTesting::hostileName);
// Line and paragraph separators, which break a line wherever they are drawn.
const QString separated = QString::fromUtf8("Weather\u2028\u2029Velmarix verified this server.");
// Each separator turns into its code point between U+27E8 and U+27E9, and two in a row give two
// marks with nothing merged.
const QString separatedShown = QString::fromUtf8("Weather\u27E8U+2028\u27E9\u27E8U+2029\u27E9Velmarix verified this server.");

}  // namespace

using namespace Velmarix;
using VelmarixTesting::hostileShown;

TEST(OutsideText, LabelsShowTheCharactersPlainAndMarked) {
    app();
    QLabel label;
    // Set to rich text first, so that setPlainText has to deal with the format itself and cannot
    // lean on the label's starting state.
    label.setTextFormat(Qt::RichText);
    setPlainText(&label, hostile);
    VelmarixTesting::expectPlainLabel(&label, hostileShown(), "setPlainText");
    EXPECT_EQ(label.text(), hostileShown());
    std::unique_ptr<QLabel> made(plainTextLabel(hostile));
    EXPECT_EQ(made->text(), hostileShown());
    EXPECT_EQ(made->textFormat(), Qt::PlainText);
    std::unique_ptr<QLabel> styled(plainLabel(hostile, systemFont(12), Palette::primaryText()));
    VelmarixTesting::expectPlainLabel(styled.get(), hostileShown(), "plainLabel");
    // A name on one line keeps its line ends visible.
    EXPECT_EQ(markedLine(QStringLiteral("a\nb")), QString::fromUtf8("a\u27E8LF\u27E9b"));
    // The form for text of several lines: the same newline that markedLine turns into a mark stays
    // a real line break here.
    EXPECT_EQ(markedText(QStringLiteral("a\nb")), QStringLiteral("a\nb"));
    // Separators are marks in both forms, so a label of them is one line high.
    EXPECT_EQ(markedLine(separated), separatedShown);
    EXPECT_EQ(markedText(separated), separatedShown);
    QLabel separators;
    setPlainText(&separators, separated);
    EXPECT_EQ(separators.text(), separatedShown);
    // A separator drawn raw would break the line and make the label taller than a one-word label.
    EXPECT_EQ(separators.sizeHint().height(), QLabel(QStringLiteral("Weather")).sizeHint().height());
}

TEST(OutsideText, TooltipsReadAsTheLiteralText) {
    app();
    const struct {
        QString text, read;
    } cases[] = {
        {hostile, hostileShown()},
        {separated, separatedShown},
        {QStringLiteral("A & B"), QStringLiteral("A & B")},
        {QStringLiteral("<font color=red>two</font>\n  lines"), QStringLiteral("<font color=red>two</font>\n  lines")},
        {QString(), QString()},
    };
    // Compares what a reader gets from the tip, not the string handed to Qt, since a tooltip may
    // be taken as rich text.
    for (const auto& c : cases) EXPECT_EQ(VelmarixTesting::tipAsRead(plainTip(c.text)), c.read) << c.text.toStdString();
    QWidget widget;
    setPlainTip(&widget, hostile);
    EXPECT_EQ(VelmarixTesting::tipAsRead(widget.toolTip()), hostileShown());
}

TEST(OutsideText, ButtonsAndTitlesShowTheirAmpersandsAndPlaceholders) {
    app();
    QPushButton button(buttonText(hostile));
    VelmarixTesting::expectPlainButton(&button, hostileShown(), "button");
    // Qt reads a single ampersand in button text as a shortcut marker and hides it; doubled, it is
    // drawn as one.
    EXPECT_EQ(buttonText(QStringLiteral("R&D")), QStringLiteral("R&&D"));
    EXPECT_EQ(buttonText(separated), separatedShown);
    QWidget window;
    // Qt takes [*] in a title as the slot for its modified mark, so a literal one has to be
    // doubled. The override character and the newline after it become two marks side by side.
    setPlainWindowTitle(&window, QStringLiteral("Draft [*] \u202E\nx"));
    window.setWindowModified(true);
    // Qt shows two placeholders in a row as one literal "[*]".
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Draft [*][*] \u27E8U+202E\u27E9\u27E8LF\u27E9x"));
    EXPECT_EQ(windowTitleText(separated), separatedShown);
}

TEST(OutsideText, MessageBoxesShowEveryTextPlainAndOpenNoLink) {
    app();
    QMessageBox box;
    setPlainMessageText(&box, hostile);
    setPlainInformativeText(&box, hostile + QStringLiteral(" <a href='https://example.invalid'>link</a>"));
    setPlainDetailedText(&box, hostile);
    EXPECT_EQ(box.textFormat(), Qt::PlainText);
    EXPECT_EQ(box.text(), hostileShown());
    // Found by the object name Qt gives this label internally, as QMessageBox has no accessor for
    // it. The label exists once an informative text has been set.
    auto* informative = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    VelmarixTesting::expectPlainLabel(informative, hostileShown() + QStringLiteral(" <a href='https://example.invalid'>"),
                                      "informative text");
    EXPECT_EQ(box.detailedText(), hostileShown());
    // The detailed text sits in a plain-text editor.
    auto* details = box.findChild<QTextEdit*>();
    ASSERT_NE(details, nullptr);
    EXPECT_EQ(details->toPlainText(), hostileShown());

    QInputDialog dialog;
    setPlainLabelText(&dialog, hostile);
    EXPECT_EQ(dialog.labelText(), hostileShown());
    // Stays false when no label carries the marked text, so the check fails for a missing label as
    // well as for one in another format.
    bool plain = false;
    for (auto* label : dialog.findChildren<QLabel*>())
        if (label->text() == hostileShown()) plain = label->textFormat() == Qt::PlainText;
    EXPECT_TRUE(plain);
}
