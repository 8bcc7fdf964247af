/*
 * Keeps the original text beside the displayed one and carries an edit from the second back to the
 * first by trimming the common start and end and replacing just the middle.
 */
#include "Velmarix/Notes/views/NotesEditorText.h"

#include <algorithm>

namespace Velmarix {

namespace {

bool shownOtherwise(QChar c) {
    return c == u'\r' || c == QChar(0x2028) || c == QChar(0x2029) || c == QChar(0x00A0);
}

}  // namespace

void NotesEditorText::reset(const std::string& text) {
    text_ = text;
    original_ = QString::fromStdString(text);
    starts_.clear();
    // Most texts show as they are: then no table is needed, and a key in a
    // long note does not walk it unit by unit.
    const QChar* units = original_.constData();
    const qsizetype size = original_.size();
    if (std::none_of(units, units + size, shownOtherwise)) {
        shown_ = original_;
        return;
    }
    shown_.resize(size);
    QChar* out = shown_.data();
    qsizetype n = 0;
    starts_.reserve(static_cast<std::size_t>(size) + 1);
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = units[i];
        starts_.push_back(i);
        if (c == u'\r') {
            // CR LF becomes one shown unit, so the LF is skipped: "a\r\nb" shows as "a\nb" with
            // starts 0, 1, 3, 4.
            if (i + 1 < size && units[i + 1] == u'\n') ++i;
            out[n++] = u'\n';
        } else if (c == QChar(0x2028) || c == QChar(0x2029)) {
            out[n++] = u'\n';
        } else if (c == QChar(0x00A0)) {
            out[n++] = u' ';
        } else {
            out[n++] = c;
        }
    }
    shown_.truncate(n);
    starts_.push_back(size);
}

qsizetype NotesEditorText::start(qsizetype shown) const {
    return starts_.empty() ? shown : starts_[static_cast<std::size_t>(shown)];
}

const std::string& NotesEditorText::edit(const QString& edited) {
    if (edited == shown_) return text_;
    const qsizetype limit = std::min(edited.size(), shown_.size());
    qsizetype prefix = 0;
    while (prefix < limit && edited.at(prefix) == shown_.at(prefix)) ++prefix;
    qsizetype suffix = 0;
    while (suffix < limit - prefix && edited.at(edited.size() - 1 - suffix) == shown_.at(shown_.size() - 1 - suffix))
        ++suffix;
    // With that text, typing x before b gives prefix 2 and suffix 1, so from and to are both 3 and
    // the result is "a\r\nxb". The suffix stops at limit - prefix, so the two ends never overlap.
    const qsizetype from = start(prefix);
    const qsizetype to = start(shown_.size() - suffix);
    QString result = original_.left(from) + edited.mid(prefix, edited.size() - suffix - prefix) + original_.mid(to);
    reset(result.toStdString());
    return text_;
}

}  // namespace Velmarix
