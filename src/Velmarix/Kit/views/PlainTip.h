#pragma once
// Tooltips of names and texts that come from outside: Qt shows a tooltip
// that looks like markup as rich text, so such a text is escaped.
#include <QString>
#include <QTextDocument>
#include <string>

namespace Velmarix {

inline QString plainTip(const QString& text) {
    if (!Qt::mightBeRichText(text)) return text;
    return QStringLiteral("<p style='white-space:pre-wrap'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}
inline QString plainTip(const std::string& text) { return plainTip(QString::fromStdString(text)); }

}  // namespace Velmarix
