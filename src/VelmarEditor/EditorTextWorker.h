#pragma once
// Applies one batch of the web editor's replacements (UTF-16 offsets into
// the text as it was before the batch) to the model's UTF-8 text.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "VelmarEditor/EditorFailure.h"

namespace VelmarEditor {

struct EditorChange {
    std::int64_t from = 0;
    std::int64_t to = 0;
    std::string text;
    bool operator==(const EditorChange&) const = default;
};

// Length of UTF-8 text in UTF-16 code units (an invalid byte counts one).
std::size_t utf16Length(std::string_view text);

class EditorTextWorker {
public:
    // Malformed batch: unavailable; a result over the size limit: tooLarge.
    // An offset between the halves of a surrogate pair leaves each lone half
    // as U+FFFD, one unit for one unit.
    EditorResult<std::string> apply(const std::vector<EditorChange>& changes, std::string_view text);
    // The same batch applied to `text` where it lies: a few changes move the
    // bytes after each, many make the text once. A refused batch leaves the
    // text as it was.
    EditorResult<void> applyInPlace(const std::vector<EditorChange>& changes, std::string& text);

private:
    std::mutex mutex_;
};

}  // namespace VelmarEditor
