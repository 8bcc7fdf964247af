/*
 * Steps through matches one at a time or lists them all, leaving the matching to the engine.
 * findNext and findPrevious share step, which hands the engine the previous term and selection,
 * then records the new ones for the following call. findAll neither reads nor changes that record,
 * so listing does not move the current match.
 */
#include "Tessaly/screen/SearchService.h"

#include <algorithm>

namespace Tessaly {

SearchService::SearchService(TextSurface& t) : terminal(&t), lineCache(t), engine(t, lineCache) {}

// The search term and options survive here; reset forgets those as well.
void SearchService::invalidate() {
    lineCache.drop();
    lastResult.reset();
    lastSelection.reset();
}

void SearchService::reset() {
    invalidate();
    state.cachedSearchTerm.reset();
    state.lastSearchOptions.reset();
}

template <typename Step>
std::optional<SearchResult> SearchService::step(const std::string& term, const SearchOptions& options,
                                                Step&& engineStep) {
    if (term.empty()) {
        lastResult.reset();
        lastSelection.reset();
        state.cachedSearchTerm.reset();
        state.lastSearchOptions.reset();
        return std::nullopt;
    }
    state.lastSearchOptions = options;
    // The engine is given the term of the previous step, so cachedSearchTerm is overwritten only
    // after it returns.
    auto result = engineStep(term, options, state.cachedSearchTerm, lastSelection);
    state.cachedSearchTerm = term;
    lastResult = result;
    if (!result) {
        lastSelection.reset();
        return result;
    }
    const Position start{result->col, result->row};
    Position end = start;
    if (result->size > 0) {
        const int64_t w = std::max<int64_t>(terminal->cols(), 1);
        // Cells count as one run across rows, so the end can carry over: with 80 columns, col 78,
        // row 2 and size 5 give 243, which is col 3, row 3.
        const int64_t linear = result->col + result->row * w + result->size;
        end = Position{linear % w, linear / w};
    }
    lastSelection = SearchSelection{start, end};
    return result;
}

std::optional<SearchResult> SearchService::findNext(const std::string& term, const SearchOptions& options) {
    return step(term, options, [this](auto&&... args) { return engine.findNextWithSelection(args...); });
}

std::optional<SearchResult> SearchService::findPrevious(const std::string& term, const SearchOptions& options) {
    return step(term, options, [this](auto&&... args) { return engine.findPreviousWithSelection(args...); });
}

std::vector<SearchResult> SearchService::findAll(const std::string& term, const SearchOptions& options,
                                                 int64_t limit) {
    std::vector<SearchResult> results;
    if (term.empty()) return results;
    lineCache.initLinesCache();
    auto match = engine.find(term, 0, 0, options);
    const int64_t w = std::max<int64_t>(terminal->cols(), 1);
    while (match && static_cast<int64_t>(results.size()) < limit) {
        if (!results.empty() && results.back().row == match->row && results.back().col == match->col) break;
        results.push_back(*match);
        // An empty match still advances one cell, or the scan would stay where it is.
        const int64_t linear = match->col + match->row * w + std::max<int64_t>(match->size, 1);
        Position p{linear % w, linear / w};
        lineCache.initLinesCache();
        match = engine.findInLine(term, p, options, false);
        if (match) continue;
        const int64_t count = terminal->buffer().lines().count();
        // findInLine may change the position it is given, so the next row comes from linear and
        // each row gets a fresh position.
        for (int64_t row = linear / w + 1; row < count && !match; row++) {
            Position q{0, row};
            match = engine.findInLine(term, q, options, false);
        }
    }
    return results;
}

}  // namespace Tessaly
