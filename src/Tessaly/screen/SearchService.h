#pragma once
// Find in the active buffer of one terminal, screen and scroll-back, driven
// by the view's find bar: next and previous from the shown selection with
// wrap-around, and a list of all matches.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Tessaly/screen/SearchEngine.h"
#include "Tessaly/screen/SearchLineCache.h"
#include "Tessaly/screen/SearchOptions.h"
#include "Tessaly/screen/SearchResult.h"
#include "Tessaly/screen/SearchSelection.h"
#include "Tessaly/screen/SearchState.h"

namespace Tessaly {

class SearchService {
public:
    explicit SearchService(TextSurface& terminal);
    SearchService(const SearchService&) = delete;
    SearchService& operator=(const SearchService&) = delete;

    // New output or a size change: the line texts are read again.
    void invalidate();
    // As invalidate, and the next step starts a new search.
    void reset();

    std::optional<SearchResult> findNext(const std::string& term, const SearchOptions& options);
    std::optional<SearchResult> findPrevious(const std::string& term, const SearchOptions& options);
    std::vector<SearchResult> findAll(const std::string& term, const SearchOptions& options, int64_t limit);

    TextSurface* terminal;
    SearchState state;
    SearchLineCache lineCache;
    SearchEngine engine;
    // The view stores its shown selection here before each step.
    std::optional<SearchSelection> lastSelection;
    std::optional<SearchResult> lastResult;

private:
    template <typename Step>
    std::optional<SearchResult> step(const std::string& term, const SearchOptions& options, Step&& engineStep);
};

}  // namespace Tessaly
