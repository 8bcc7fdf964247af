/*
 * A line edit that passes each user edit to a callback, leaves command keys to the widgets around
 * it and takes the keyboard shortly after it is shown.
 */
#include "Velmarix/Editor/views/EditorSearchField.h"

#include <QKeyEvent>
#include <QKeySequence>
#include <QPointer>
#include <QTimer>

#include "Velmarix/Kit/views/Palette.h"

namespace Velmarix {

EditorSearchField::EditorSearchField(std::function<void(const std::string&)> edited, QWidget* parent)
    : QLineEdit(parent), edited_(std::move(edited)) {
    setFrame(false);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
    setFont(systemFont(17));
    QPalette palette = this->palette();
    palette.setColor(QPalette::Text, Palette::primaryText());
    setPalette(palette);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // textEdited follows typing, not setText(), so text set through setBoundText() is not echoed
    // to the caller.
    connect(this, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (edited_) edited_(text.toStdString());
    });
}

void EditorSearchField::setBoundText(const std::string& text) {
    const QString value = QString::fromStdString(text);
    if (this->text() != value) setText(value);
}

void EditorSearchField::setPlaceholder(const QString& placeholder) {
    setPlaceholderText(placeholder);
    setAccessibleName(placeholder);
}

void EditorSearchField::keyPressEvent(QKeyEvent* event) {
    // QLineEdit types the character of a key pressed with Super (and of
    // Ctrl+Alt) as if nothing were held; such a key is a command here.
    if (event->modifiers() & (Qt::MetaModifier | Qt::ControlModifier) && !event->text().isEmpty()) {
        // StandardKey covers the platform's own bindings, so the list names actions rather than
        // fixed keys.
        static constexpr QKeySequence::StandardKey edits[] = {
            QKeySequence::Copy, QKeySequence::Cut, QKeySequence::Paste, QKeySequence::SelectAll,
            QKeySequence::Undo, QKeySequence::Redo, QKeySequence::DeleteStartOfWord, QKeySequence::DeleteEndOfWord,
            QKeySequence::DeleteCompleteLine, QKeySequence::Backspace, QKeySequence::Delete,
        };
        bool edit = false;
        // Ctrl+C matches Copy and stays with the field; Ctrl+S matches none, and ignoring it lets
        // the parent widget handle it. Keys without text, such as Ctrl+Left, skip this branch.
        for (const auto key : edits) edit = edit || event->matches(key);
        if (!edit) {
            event->ignore();
            return;
        }
    }
    QLineEdit::keyPressEvent(event);
}

void EditorSearchField::showEvent(QShowEvent* event) {
    QLineEdit::showEvent(event);
    // The field may be deleted or hidden again before the timer fires, so both are checked then.
    QPointer<EditorSearchField> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self && self->window() && self->isVisible()) self->setFocus(Qt::OtherFocusReason);
    });
}

}  // namespace Velmarix
