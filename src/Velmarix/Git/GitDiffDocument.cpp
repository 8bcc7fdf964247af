/*
 * Turns the text of one commit into display text, a role for each line and the positions of the
 * visible marks. A single pass cuts the source into lines, rewrites each line to its display form,
 * and then picks the role from that form's first characters and from whether a patch has begun.
 * All positions are UTF-16 units of the output text, so they are counted while the output grows
 * and not taken from byte offsets.
 */
#include "Velmarix/Git/GitDiffDocument.h"

#include "VelmarCore/TextRules.h"

namespace Velmarix {

namespace {

// Counts UTF-16 units from UTF-8 bytes without decoding: each byte that is not a continuation byte
// adds one, and a four-byte lead adds a second. "é" (C3 A9) gives 1, a four-byte emoji gives 2.
std::size_t utf16Length(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s) {
        if ((c & 0xC0) != 0x80) ++n;  // a scalar starts
        if ((c & 0xF8) == 0xF0) ++n;  // beyond the basic plane: two units
    }
    return n;
}

bool blankOnly(std::string_view line) {
    return VelmarCore::trimmingWhitespaceAndNewlines(line).empty();
}

}  // namespace

GitDiffDocument GitDiffDocument::format(std::string_view commitText, std::stop_token stop) {
    GitDiffDocument doc;
    const std::string source(commitText);
    std::string& out = doc.text;
    out.reserve(source.size());
    bool inPatch = false, subjectSeen = false;
    std::size_t position = 0;  // UTF-16 units of `out`
    std::size_t i = 0;
    while (i < source.size()) {
        // A line ends after a line feed, or a line or paragraph separator.
        std::size_t end = i;
        while (end < source.size()) {
            if (source[end] == '\n') {
                ++end;
                break;
            }
            if (source.compare(end, 3, "\u2028") == 0 || source.compare(end, 3, "\u2029") == 0) {
                end += 3;
                break;
            }
            ++end;
        }
        const std::string_view raw(source.data() + i, end - i);
        i = end;
        // Once set, a stop request stays set, so every later line lands here too. That is why
        // position may stay behind: no further line or mark is recorded from it.
        if (stop.stop_requested()) {
            // The rest keeps the base attributes, marks still drawn.
            out += VelmarCore::withVisibleMarks(raw);
            continue;
        }
        // The line's display form, and where its marks fall.
        std::string line;
        std::size_t lineUnits = 0;
        {
            std::size_t k = 0;
            while (k < raw.size()) {
                std::size_t n = 1;
                const auto c = static_cast<unsigned char>(raw[k]);
                if ((c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n') {
                    line.push_back(static_cast<char>(c));
                    ++lineUnits;
                    ++k;
                    continue;
                }
                // Controls and stray continuation bytes keep a length of 1. The clamp below keeps
                // a sequence cut off at the line's end from reading past it.
                if (c >= 0xC0) n = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
                n = std::min(n, raw.size() - k);
                const auto piece = raw.substr(k, n);
                // A carriage return before the line feed is the line's end.
                const bool crlf = piece == "\r" && k + 1 < raw.size() && raw[k + 1] == '\n';
                const std::string display = crlf ? std::string(piece) : VelmarCore::withVisibleMarks(piece);
                const auto units = utf16Length(display);
                // The mark must be recorded before lineUnits grows, so that it starts at the
                // piece: in a line at position 10, a control after "ab" is marked at 12.
                if (display != piece) doc.marks.push_back({position + lineUnits, units});
                line += display;
                lineUnits += units;
                k += n;
            }
        }

        auto role = GitDiffRole::plain;
        auto starts = [&](std::string_view p) { return line.starts_with(p); };
        if (starts("diff --git ")) {
            role = GitDiffRole::fileHeader;
            // Never reset, so after the first file header no line is taken for commit header or
            // message again.
            inPatch = true;
        } else if (!inPatch) {
            if (starts("commit ")) role = GitDiffRole::commitHash;
            else if (starts("Author:") || starts("AuthorDate:") || starts("Commit:") || starts("CommitDate:") ||
                     starts("Merge:"))
                role = GitDiffRole::person;
            else if (starts("    ") && !subjectSeen && !blankOnly(line)) {
                role = GitDiffRole::subject;
                subjectSeen = true;
            } else if (starts("    "))
                role = GitDiffRole::body;
            else if (line.find(" | ") != std::string::npos || line.find(" changed,") != std::string::npos)
                role = GitDiffRole::statistics;
        } else {
            // The longer prefixes come first, as "+++ " and "--- " would otherwise match the
            // single sign and count as an addition or a removal.
            if (starts("@@")) role = GitDiffRole::hunk;
            else if (starts("+++ ")) role = GitDiffRole::newFile;
            else if (starts("--- ")) role = GitDiffRole::oldFile;
            else if (starts("+")) role = GitDiffRole::addition;
            else if (starts("-")) role = GitDiffRole::removal;
            else if (starts(" ")) role = GitDiffRole::context;
            else role = GitDiffRole::dim;
        }
        doc.lines.push_back({role, position, lineUnits});
        out += line;
        position += lineUnits;
    }
    return doc;
}

}  // namespace Velmarix
