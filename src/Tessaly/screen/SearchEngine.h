#pragma once
// Finds a term in the logical lines of the active buffer, forwards and
// backwards with wrap-around, plainly or by ICU regular expression.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <unicode/regex.h>

#include "Tessaly/screen/Position.h"
#include "Tessaly/screen/SearchLineCache.h"
#include "Tessaly/screen/SearchOptions.h"
#include "Tessaly/screen/SearchResult.h"
#include "Tessaly/screen/SearchSelection.h"

namespace Tessaly {

class SearchEngine {
public:
    SearchEngine(TextSurface& terminal, SearchLineCache& lineCache) : terminal(&terminal), lineCache(&lineCache) {}

    std::optional<SearchResult> find(const std::string& term, int64_t startRow, int64_t startCol,
                                     const std::optional<SearchOptions>& searchOptions);
    std::optional<SearchResult> findNextWithSelection(const std::string& term,
                                                      const std::optional<SearchOptions>& searchOptions,
                                                      const std::optional<std::string>& cachedSearchTerm,
                                                      const std::optional<SearchSelection>& previousSelection);
    std::optional<SearchResult> findPreviousWithSelection(const std::string& term,
                                                          const std::optional<SearchOptions>& searchOptions,
                                                          const std::optional<std::string>& cachedSearchTerm,
                                                          const std::optional<SearchSelection>& previousSelection);

    // One logical line from a search position; on a continuation row the
    // position is carried to the line's first row (forward) or its column
    // grown by `cols` (backward, with no match).
    std::optional<SearchResult> findInLine(const std::string& term, Position& searchPosition,
                                           const std::optional<SearchOptions>& searchOptions, bool isReverseSearch);
    int64_t bufferColsToStringOffset(int64_t startRow, int64_t cols);
    int64_t stringLengthToBufferSize(int64_t row, int64_t offset);
    bool isWholeWord(int64_t searchIndex, const SearchLineCache::Entry& line, int64_t termLength) const;

    // Canonical equivalence, as search terms are compared.
    static bool sameTerm(const std::string& a, const std::string& b);
    static bool isNonWordCharacter(std::u32string_view character);

    TextSurface* terminal;
    SearchLineCache* lineCache;

private:
    struct Match {
        int64_t start = 0;   // in characters
        int64_t length = 0;  // in characters
    };
    std::shared_ptr<const SearchLineCache::Entry> entryAt(int64_t row);
    std::optional<Match> plainMatch(const SearchLineCache::Entry& entry, int64_t offset, bool reverse,
                                    bool caseSensitive, bool wholeWord);
    std::optional<Match> regexMatch(const std::string& term, const SearchLineCache::Entry& entry, int64_t offset, bool reverse,
                                    bool caseSensitive, bool wholeWord, std::string& matched);
    const icu::RegexPattern* pattern(const std::string& term, bool caseSensitive);
    void prepareTerm(const std::string& term, bool caseSensitive);

    // The last compiled pattern and folded term, reused while they stay the same.
    std::string patternTerm_;
    bool patternCaseSensitive_ = false;
    bool patternReady_ = false;
    // What the matcher is left on between lines; outlives it.
    icu::UnicodeString noText_;
    std::unique_ptr<icu::RegexPattern> pattern_;
    // Bound to the pattern and re-aimed at each line's text.
    std::unique_ptr<icu::RegexMatcher> matcher_;
    std::string keyTerm_;
    bool keyCaseSensitive_ = false;
    bool keyReady_ = false;
    std::u32string termKey_;
    int64_t termLength_ = 0;
    bool termAscii_ = false;
};

}  // namespace Tessaly
