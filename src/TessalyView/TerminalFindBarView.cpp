/*
 * Builds a row of search controls and turns what the user does in them into calls of the bar's
 * public std::function members. A callback is tested before it is called, so a control whose
 * callback is unset does nothing. Typing hands over the whole text of the field, while a toggled
 * box hands over the state of all three boxes, read afresh by options(). Return, Enter and Escape
 * come through the event filter that the constructor puts on the field.
 */
#include "TessalyView/TerminalFindBarView.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QToolButton>

namespace TessalyView {

TerminalFindBarView::TerminalFindBarView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(6);
    searchField = new QLineEdit(this);
    searchField->setPlaceholderText("Find");
    searchField->setMinimumWidth(200);
    searchField->installEventFilter(this);
    QObject::connect(searchField, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (onSearchChanged) onSearchChanged(text.toStdString());
    });
    auto button = [this](QStyle::StandardPixmap icon, const char* text) {
        auto* b = new QToolButton(this);
        b->setIcon(style()->standardIcon(icon));
        b->setToolTip(text);
        b->setAccessibleDescription(text);
        b->setAutoRaise(true);
        return b;
    };
    previousButton = button(QStyle::SP_ArrowUp, "Previous");
    nextButton = button(QStyle::SP_ArrowDown, "Next");
    closeButton = button(QStyle::SP_TitleBarCloseButton, "Close");
    QObject::connect(previousButton, &QToolButton::clicked, this, [this] { if (onFindPrevious) onFindPrevious(); });
    QObject::connect(nextButton, &QToolButton::clicked, this, [this] { if (onFindNext) onFindNext(); });
    QObject::connect(closeButton, &QToolButton::clicked, this, [this] { if (onClose) onClose(); });
    auto box = [this](const char* title, const char* tip) {
        auto* b = new QCheckBox(title, this);
        QFont f = b->font();
        f.setPixelSize(11);
        b->setFont(f);
        b->setToolTip(tip);
        // Qt emits toggled for setChecked from code as well as for clicks, so presetting a box
        // also calls onOptionsChanged. The lambda reads all three box pointers through options(),
        // so no box may be toggled until the constructor has set the last of them.
        QObject::connect(b, &QCheckBox::toggled, this, [this] { if (onOptionsChanged) onOptionsChanged(options()); });
        return b;
    };
    caseSensitiveButton = box("Aa", "Case Sensitive");
    regexButton = box(".*", "Regex");
    wholeWordButton = box("Word", "Whole Word");
    for (QWidget* w : std::initializer_list<QWidget*>{searchField, previousButton, nextButton, caseSensitiveButton,
                                                      regexButton, wholeWordButton, closeButton})
        layout->addWidget(w, 0, Qt::AlignVCenter);
    setMaximumWidth(520);
}

Tessaly::SearchOptions TerminalFindBarView::options() const {
    Tessaly::SearchOptions o;
    o.caseSensitive = caseSensitiveButton->isChecked();
    o.regex = regexButton->isChecked();
    o.wholeWord = wholeWordButton->isChecked();
    return o;
}

void TerminalFindBarView::searchFieldAction(bool shift) {
    if (shift) {
        if (onFindPrevious) onFindPrevious();
    } else if (onFindNext) {
        onFindNext();
    }
}

// Sees the field's events before the line edit does. Returning true ends the key there, so the
// line edit does not act on it and it does not travel on to the parent; other keys go through and
// edit the text.
bool TerminalFindBarView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == searchField && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape) {
            if (onClose) onClose();
            return true;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            searchFieldAction(key->modifiers().testFlag(Qt::ShiftModifier));
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TerminalFindBarView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The corners outside the rounded path are left unpainted, so what lies behind the bar shows
    // there in full and faintly through the fill.
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 8, 8);
    QColor fill = palette().color(QPalette::Window);
    fill.setAlphaF(0.92);
    painter.fillPath(path, fill);
}

}  // namespace TessalyView
