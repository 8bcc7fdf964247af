/*
 * Prepares repository text for the git widgets through the kit's helpers, looks up symbol glyphs
 * in a fixed table, and fits a label to its width by eliding anew on each new text or resize.
 */
#include "Velmarix/Git/views/GitText.h"

#include <QHash>
#include <QResizeEvent>

#include "Velmarix/Kit/views/OutsideText.h"

namespace Velmarix {

QString gitDisplayText(std::string_view text) { return markedText(text); }

QString gitToolTip(const QString& plain) { return plainTip(plain); }

QString gitSymbol(const QString& name) {
    static const QHash<QString, QString> glyphs{
        {"arrow.triangle.branch", QStringLiteral("⑂")}, {"arrow.clockwise", QStringLiteral("↻")},
        {"xmark", QStringLiteral("✕")},                 {"exclamationmark.triangle", QStringLiteral("⚠")},
        {"checkmark.circle", QStringLiteral("✓")},      {"checkmark.circle.fill", QStringLiteral("✔")},
    };
    // An unlisted name gives a bullet, so the result is never empty.
    return glyphs.value(name, QStringLiteral("•"));
}

QString withoutMnemonics(QString text) { return buttonText(text); }

GitElidedLabel::GitElidedLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    // Ignored width keeps a long text from widening the layout.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void GitElidedLabel::setFullText(const QString& text) {
    full_ = text;
    refit();
}

QSize GitElidedLabel::minimumSizeHint() const {
    return {fontMetrics().horizontalAdvance(QStringLiteral("…")) * 3, QLabel::minimumSizeHint().height()};
}

void GitElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    refit();
}

void GitElidedLabel::refit() {
    // Cuts from full_, not from the shown text, so widening the label brings characters back.
    setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, std::max(0, contentsRect().width())));
}

}  // namespace Velmarix
