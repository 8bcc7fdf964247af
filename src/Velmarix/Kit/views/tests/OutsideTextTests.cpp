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

const QString hostile = QString::fromStdString(VelmarixTesting::hostileName);

}  // namespace

using namespace Velmarix;
using VelmarixTesting::hostileShown;

TEST(OutsideText, LabelsShowTheCharactersPlainAndMarked) {
    app();
    QLabel label;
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
    EXPECT_EQ(markedText(QStringLiteral("a\nb")), QStringLiteral("a\nb"));
}

TEST(OutsideText, TooltipsReadAsTheLiteralText) {
    app();
    const struct {
        QString text, read;
    } cases[] = {
        {hostile, hostileShown()},
        {QStringLiteral("A & B"), QStringLiteral("A & B")},
        {QStringLiteral("<font color=red>two</font>\n  lines"), QStringLiteral("<font color=red>two</font>\n  lines")},
        {QString(), QString()},
    };
    for (const auto& c : cases) EXPECT_EQ(VelmarixTesting::tipAsRead(plainTip(c.text)), c.read) << c.text.toStdString();
    QWidget widget;
    setPlainTip(&widget, hostile);
    EXPECT_EQ(VelmarixTesting::tipAsRead(widget.toolTip()), hostileShown());
}

TEST(OutsideText, ButtonsAndTitlesShowTheirAmpersandsAndPlaceholders) {
    app();
    QPushButton button(buttonText(hostile));
    VelmarixTesting::expectPlainButton(&button, hostileShown(), "button");
    EXPECT_EQ(buttonText(QStringLiteral("R&D")), QStringLiteral("R&&D"));
    QWidget window;
    setPlainWindowTitle(&window, QStringLiteral("Draft [*] \u202E\nx"));
    window.setWindowModified(true);
    // Qt shows two placeholders in a row as one literal "[*]".
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Draft [*][*] \u27E8U+202E\u27E9\u27E8LF\u27E9x"));
}

TEST(OutsideText, MessageBoxesShowEveryTextPlainAndOpenNoLink) {
    app();
    QMessageBox box;
    setPlainMessageText(&box, hostile);
    setPlainInformativeText(&box, hostile + QStringLiteral(" <a href='https://example.invalid'>link</a>"));
    setPlainDetailedText(&box, hostile);
    EXPECT_EQ(box.textFormat(), Qt::PlainText);
    EXPECT_EQ(box.text(), hostileShown());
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
    bool plain = false;
    for (auto* label : dialog.findChildren<QLabel*>())
        if (label->text() == hostileShown()) plain = label->textFormat() == Qt::PlainText;
    EXPECT_TRUE(plain);
}
