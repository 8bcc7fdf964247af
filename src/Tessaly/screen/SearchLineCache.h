#pragma once
// The text of logical lines (a row and the rows that continue it), built
// once per cache lifetime and shared by every search step. The cache lives
// 15 seconds without use and is dropped when the number of lines changes.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unicode/unistr.h>

#include "Tessaly/screen/TextSurface.h"

namespace Tessaly {

class SearchLineCache {
public:
    // One logical line. A character is what one cell shows (one grapheme
    // cluster, possibly several scalars); offsets count characters.
    struct Entry {
        std::u32string lineAsString;
        // Where each character starts in lineAsString, with the end last;
        // empty when every character is a single scalar.
        std::vector<int32_t> characterStarts;
        // The character offset at which each row's text begins.
        std::vector<int64_t> offsets;
        // Every character is one scalar below U+0080.
        bool ascii = false;

        int64_t characterCount() const {
            return characterStarts.empty() ? static_cast<int64_t>(lineAsString.size())
                                           : static_cast<int64_t>(characterStarts.size()) - 1;
        }
        int64_t scalarStart(int64_t character) const {
            return characterStarts.empty() ? character : characterStarts[static_cast<size_t>(character)];
        }
        std::u32string_view characterAt(int64_t character) const {
            const int64_t from = scalarStart(character);
            return std::u32string_view(lineAsString).substr(static_cast<size_t>(from),
                                                            static_cast<size_t>(scalarStart(character + 1) - from));
        }

        // The text as UTF-16 for regular expressions, with where each
        // character starts in it; made on first use.
        const icu::UnicodeString& utf16() const;
        const std::vector<int32_t>& utf16Starts() const;

    private:
        void makeUtf16() const;
        mutable std::optional<icu::UnicodeString> utf16_;
        mutable std::vector<int32_t> utf16Starts_;
    };

    explicit SearchLineCache(TextSurface& terminal) : terminal(&terminal) {}

    void initLinesCache();
    Entry translateBufferLineToStringWithWrap(int64_t lineIndex, bool trimRight) const;
    void setLineInCache(int64_t row, std::shared_ptr<const Entry> entry);
    // The cached entry of a row, or null.
    std::shared_ptr<const Entry> lineInCache(int64_t row) const;
    void drop() {
        linesCache.reset();
        lastAccessTimestamp = 0;
    }

    TextSurface* terminal;
    std::optional<std::vector<std::shared_ptr<const Entry>>> linesCache;
    // Seconds since 2001-01-01 00:00:00 UTC.
    double lastAccessTimestamp = 0;
    // Stands in for the clock in tests.
    double (*now)() = nullptr;
};

}  // namespace Tessaly
