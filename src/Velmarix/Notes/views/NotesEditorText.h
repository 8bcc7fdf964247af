#pragma once
// Keeps the user's text intact through a QPlainTextEdit, whose document
// turns U+00A0 into spaces and CR LF, lone CR, U+2028 and U+2029 into plain
// line breaks. The model gets its own text with only the user's edit in it.
#include <QString>

#include <string>
#include <vector>

namespace Velmarix {

class NotesEditorText {
public:
    // Starts from the model's text.
    void reset(const std::string& text);
    const std::string& text() const { return text_; }
    // What the editor shows for the text.
    const QString& shown() const { return shown_; }
    // The editor now shows `edited`: applies the one edited range to the
    // model's text and returns the new text.
    const std::string& edit(const QString& edited);

private:
    std::string text_;
    QString original_;  // text_ as UTF-16
    QString shown_;
    // Where a unit of `shown_` starts in `original_`.
    qsizetype start(qsizetype shown) const;
    // For each unit of `shown_`, where it starts in `original_`; one more at
    // the end. Empty while `shown_` is `original_`.
    std::vector<qsizetype> starts_;
};

}  // namespace Velmarix
