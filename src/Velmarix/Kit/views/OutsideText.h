#pragma once
// The one way to show text that comes from outside the program (names of
// projects, files, applets, workspaces and agents; terminal text; patterns;
// peers' messages). Qt takes a label, a message box, an input dialog's label
// or a tooltip for rich text when the text looks like markup, and a button's
// `&` for a mnemonic; a name could then restyle, hide or replace what the
// user reads. Every function here shows the text as plain text, with control,
// bidirectional-override and invisible characters drawn as visible marks.
#include <QString>
#include <string>
#include <string_view>

class QInputDialog;
class QPainter;
class QRectF;
class QColor;
class QLabel;
class QMessageBox;
class QWidget;

namespace Velmarix {

// The display form: every hidden character drawn as its mark ("⟨ESC⟩",
// "⟨U+202E⟩"); tabs and line feeds stay.
QString markedText(std::string_view text);
QString markedText(const QString& text);
// The display form of a name shown on one line: a line break is marked too.
QString markedLine(std::string_view text);
QString markedLine(const QString& text);

// Labels: plain text format, marked.
void setPlainText(QLabel* label, const QString& text);
// A label of one line (a name): the same, a line break marked too.
void setPlainLine(QLabel* label, const QString& text);
QLabel* plainTextLabel(const QString& text, QWidget* parent = nullptr);

// Tooltips: the marked text, escaped into rich text when Qt would take it
// for markup, as it is otherwise.
QString plainTip(const QString& text);
QString plainTip(const std::string& text);
void setPlainTip(QWidget* widget, const QString& text);

// Button, action, tab and menu texts: marked, `&` doubled so it is no
// mnemonic.
QString buttonText(const QString& text);

// Window titles: marked, Qt's "[*]" placeholder kept literal.
QString windowTitleText(const QString& text);
void setPlainWindowTitle(QWidget* widget, const QString& text);

// Message boxes: the text, the informative and the detailed text plain,
// and no link in the box opens anything.
void setPlainMessageText(QMessageBox* box, const QString& text);
void setPlainInformativeText(QMessageBox* box, const QString& text);
void setPlainDetailedText(QMessageBox* box, const QString& text);

// An input dialog's label.
void setPlainLabelText(QInputDialog* dialog, const QString& text);

// Draws one line of marked text at the left of `rect`, its marks in
// `markColor` so they read as marks, not as the text; returns the advance.
double drawMarkedLine(QPainter& painter, const QRectF& rect, const QString& shown, const QColor& textColor,
                      const QColor& markColor);

}  // namespace Velmarix
