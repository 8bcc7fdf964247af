#pragma once
// What every view must do with a name from outside: show exactly its
// characters, as plain text, with its hidden characters marked and no "&"
// taken for a mnemonic.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QKeySequence>
#include <QLabel>
#include <QString>
#include <QTextDocument>
#include <QWidget>
#include <string>

#include "FixedPaintDevice.h"

namespace VelmarixTesting {

// Markup, an entity, an image, a right-to-left override and an escape.
inline const std::string hostileName = "<b>x</b>&amp;<img src=x> \u202E\x1B";
// What a view shows of it.
inline QString hostileShown() { return QString::fromUtf8("<b>x</b>&amp;<img src=x> \u27E8U+202E\u27E9\u27E8ESC\u27E9"); }

// A label shows `shown` within its text, as plain text.
inline void expectPlainLabel(const QLabel* label, const QString& shown, const char* where) {
    ASSERT_NE(label, nullptr) << where;
    EXPECT_EQ(label->textFormat(), Qt::PlainText) << where;
    EXPECT_FALSE(label->openExternalLinks()) << where;
    EXPECT_TRUE(label->text().contains(shown)) << where << ": " << label->text().toStdString();
    EXPECT_FALSE(label->text().contains(QChar(0x202E))) << where;
}

// The label under `parent` whose text is `whole` (the latest made where
// several are), or null.
inline const QLabel* labelShowing(const QWidget* parent, const QString& whole) {
    const QLabel* found = nullptr;
    for (auto* label : parent->findChildren<QLabel*>())
        if (label->text() == whole) found = label;
    return found;
}

// The text `widget` itself draws at its present size (its children aside),
// as its painter hands the text on: what a user sees of a cut name.
class DrawnTextEngine final : public TextPaintEngine {
public:
    QString text;
    void drawTextItem(const QPointF&, const QTextItem& item) override { text += item.text(); }
};
inline QString drawnText(QWidget* widget) {
    FixedPaintDevice<DrawnTextEngine> device(widget->size());
    widget->render(&device, QPoint(), QRegion(), QWidget::RenderFlags());
    return device.engine().text;
}

// What a tooltip reads as: Qt renders it as rich text when it looks so.
inline QString tipAsRead(const QString& tip) {
    if (!Qt::mightBeRichText(tip)) return tip;
    QTextDocument document;
    document.setHtml(tip);
    return document.toPlainText();
}

inline void expectPlainTip(const QString& tip, const QString& shown, const char* where) {
    EXPECT_TRUE(tipAsRead(tip).contains(shown)) << where << ": " << tip.toStdString();
}

// A button shows `shown` and has no mnemonic from it.
inline void expectPlainButton(const QAbstractButton* button, const QString& shown, const char* where) {
    ASSERT_NE(button, nullptr) << where;
    QString doubled = shown;
    doubled.replace(QLatin1Char('&'), QStringLiteral("&&"));
    EXPECT_TRUE(button->text().contains(doubled)) << where << ": " << button->text().toStdString();
    EXPECT_TRUE(QKeySequence::mnemonic(button->text()).isEmpty()) << where;
}

}  // namespace VelmarixTesting
