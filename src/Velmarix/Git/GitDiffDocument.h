#pragma once
// One commit's text as the history shows it: the display text of `git show`
// and the role of each line (header, message, statistics, patch), made off
// the main thread. The view turns roles into fonts and colours in one pass.
#include <cstddef>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace Velmarix {

enum class GitDiffRole {
    plain,       // base attributes
    fileHeader,  // "diff --git "
    commitHash,  // "commit "
    person,      // Author:, AuthorDate:, Commit:, CommitDate:, Merge:
    subject,     // the first message line with text
    body,        // other message lines
    statistics,  // " | " or " changed,"
    hunk,        // "@@"
    newFile,     // "+++ "
    oldFile,     // "--- "
    addition,
    removal,
    context,  // patch lines that begin with a blank
    dim,      // other patch lines (index, mode, "\ No newline")
};

struct GitDiffDocument {
    // Positions count UTF-16 code units of `text`, as text widgets do.
    struct Line {
        GitDiffRole role = GitDiffRole::plain;
        std::size_t start = 0;
        std::size_t length = 0;  // the line's end included
        bool operator==(const Line&) const = default;
    };
    struct Mark {
        std::size_t start = 0;
        std::size_t length = 0;
        bool operator==(const Mark&) const = default;
    };

    // The commit text, with controls and bidirectional formatting
    // characters shown as visible marks; every other character kept.
    std::string text;
    std::vector<Line> lines;
    std::vector<Mark> marks;  // where the visible marks are, drawn dim

    // Never fails; a stop request ends the walk, the rest stays plain.
    static GitDiffDocument format(std::string_view commitText, std::stop_token stop = {});
};

}  // namespace Velmarix
