/*
 * Turns strings from outside the program into text that Qt shows literally. Texts pass through
 * markedText or markedLine first, and each setter then adds what its Qt target needs: a plain text
 * format, escaping, or a doubled special character. For a message box's informative text and an
 * input dialog's label, the text is set first and the label Qt made for it is looked up
 * afterwards. drawMarkedLine stands apart: it expects a line that is already marked and only
 * colours it.
 */
#include "Velmarix/Kit/views/OutsideText.h"

#include <QFontMetricsF>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QRegularExpression>
#include <QTextDocument>
#include <QWidget>
#include <algorithm>

#include "VelmarCore/TextRules.h"

namespace Velmarix {

namespace {

// Qt's message box builds its informative label on first use and gives it
// this name; it shows rich text and opens links unless told otherwise.
constexpr auto informativeLabelName = "qt_msgbox_informativelabel";

// Works on a label that already holds its text: QLabel lays its current text out again when the
// format changes.
void makePlain(QLabel* label) {
    label->setTextFormat(Qt::PlainText);
    label->setOpenExternalLinks(false);
}

}  // namespace

QString markedText(std::string_view text) { return QString::fromStdString(VelmarCore::withVisibleMarks(text)); }
QString markedText(const QString& text) { return markedText(text.toStdString()); }

QString markedLine(std::string_view text) {
    return QString::fromStdString(VelmarCore::withVisibleMarksOnOneLine(text));
}
QString markedLine(const QString& text) { return markedLine(text.toStdString()); }

// The format comes first, so the new text is never examined as possible markup: "<b>x</b>" shows
// its tags.
void setPlainText(QLabel* label, const QString& text) {
    label->setTextFormat(Qt::PlainText);
    label->setText(markedText(text));
}

void setPlainLine(QLabel* label, const QString& text) {
    label->setTextFormat(Qt::PlainText);
    label->setText(markedLine(text));
}

QLabel* plainTextLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    setPlainText(label, text);
    return label;
}

// "<b>x</b>" looks like markup and comes back escaped; the pre-wrap paragraph keeps the spaces and
// line feeds that rich text would otherwise collapse.
QString plainTip(const QString& text) {
    const QString marked = markedText(text);
    if (!Qt::mightBeRichText(marked)) return marked;
    return QStringLiteral("<p style='white-space:pre-wrap'>") + marked.toHtmlEscaped() + QStringLiteral("</p>");
}
QString plainTip(const std::string& text) { return plainTip(QString::fromStdString(text)); }

void setPlainTip(QWidget* widget, const QString& text) { widget->setToolTip(plainTip(text)); }

// "R&D" becomes "R&&D", which Qt draws as "R&D" with no shortcut on D.
QString buttonText(const QString& text) { return markedText(text).replace(QLatin1Char('&'), QStringLiteral("&&")); }

QString windowTitleText(const QString& text) {
    // Two placeholders in a row stand for one literal "[*]".
    return markedLine(text).replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
}

void setPlainWindowTitle(QWidget* widget, const QString& text) { widget->setWindowTitle(windowTitleText(text)); }

void setPlainMessageText(QMessageBox* box, const QString& text) {
    box->setTextFormat(Qt::PlainText);
    box->setText(markedText(text));
}

// The text has to be set before the lookup, because the label does not exist until then.
void setPlainInformativeText(QMessageBox* box, const QString& text) {
    const QString marked = markedText(text);
    box->setInformativeText(marked);
    if (auto* label = box->findChild<QLabel*>(QLatin1String(informativeLabelName))) {
        makePlain(label);
        return;
    }
    // A Qt that builds the box otherwise still sees only escaped text.
    if (Qt::mightBeRichText(marked))
        box->setInformativeText(QStringLiteral("<p style='white-space:pre-wrap'>") + marked.toHtmlEscaped() +
                                QStringLiteral("</p>"));
}

void setPlainDetailedText(QMessageBox* box, const QString& text) {
    // Qt shows the detailed text in a plain-text editor.
    box->setDetailedText(markedText(text));
}

// Qt offers no accessor for this label, so it is recognised among the direct children by the text
// just set; the comparison needs the marked form.
void setPlainLabelText(QInputDialog* dialog, const QString& text) {
    const QString marked = markedText(text);
    dialog->setLabelText(marked);
    for (auto* label : dialog->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
        if (label->text() == marked) makePlain(label);
}

// Paints alternating runs from left to right. "a⟨LF⟩b" gives "a" in textColor, the four characters
// of the mark in markColor, then "b" from index 5. The painter keeps the pen of the last run
// drawn.
double drawMarkedLine(QPainter& painter, const QRectF& rect, const QString& shown, const QColor& textColor,
                      const QColor& markColor) {
    static const QRegularExpression mark(QStringLiteral("\u27E8(?:ESC|LF|U\\+[0-9A-F]{4,6})\u27E9"));
    const QFontMetricsF metrics(painter.font());
    double x = rect.left();
    auto run = [&](const QString& text, const QColor& color) {
        if (text.isEmpty()) return;
        painter.setPen(color);
        // Beyond the right edge the width stays at zero instead of going negative, while x still
        // advances, so the result is the whole line's width even when it does not fit.
        painter.drawText(QRectF(x, rect.top(), std::max(0.0, rect.right() - x), rect.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, text);
        x += metrics.horizontalAdvance(text);
    };
    qsizetype at = 0;
    for (auto it = mark.globalMatch(shown); it.hasNext();) {
        const auto found = it.next();
        run(shown.mid(at, found.capturedStart() - at), textColor);
        run(found.captured(), markColor);
        at = found.capturedEnd();
    }
    run(shown.mid(at), textColor);
    return x - rect.left();
}

}  // namespace Velmarix
