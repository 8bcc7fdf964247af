#include "Velmarix/Notes/views/NotesEditorText.h"

#include <algorithm>

namespace Velmarix {

void NotesEditorText::reset(const std::string& text) {
    text_ = text;
    original_ = QString::fromStdString(text);
    shown_.clear();
    starts_.clear();
    shown_.reserve(original_.size());
    starts_.reserve(original_.size() + 1);
    for (qsizetype i = 0; i < original_.size(); ++i) {
        const QChar c = original_.at(i);
        starts_.push_back(i);
        if (c == u'\r') {
            if (i + 1 < original_.size() && original_.at(i + 1) == u'\n') ++i;
            shown_.append(u'\n');
        } else if (c == QChar(0x2028) || c == QChar(0x2029)) {
            shown_.append(u'\n');
        } else if (c == QChar(0x00A0)) {
            shown_.append(u' ');
        } else {
            shown_.append(c);
        }
    }
    starts_.push_back(original_.size());
}

const std::string& NotesEditorText::edit(const QString& edited) {
    if (edited == shown_) return text_;
    const qsizetype limit = std::min(edited.size(), shown_.size());
    qsizetype prefix = 0;
    while (prefix < limit && edited.at(prefix) == shown_.at(prefix)) ++prefix;
    qsizetype suffix = 0;
    while (suffix < limit - prefix && edited.at(edited.size() - 1 - suffix) == shown_.at(shown_.size() - 1 - suffix))
        ++suffix;
    const qsizetype from = starts_[static_cast<std::size_t>(prefix)];
    const qsizetype to = starts_[static_cast<std::size_t>(shown_.size() - suffix)];
    QString result = original_.left(from) + edited.mid(prefix, edited.size() - suffix - prefix) + original_.mid(to);
    reset(result.toStdString());
    return text_;
}

}  // namespace Velmarix
