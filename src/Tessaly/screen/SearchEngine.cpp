/*
 * Searches the terminal's buffer for plain text or a regular expression, one logical line at a
 * time. The three find methods choose the order of rows and call findInLine, which turns a cell
 * position into a character offset, runs plainMatch or regexMatch, and turns the match back into
 * rows and columns. Between those two conversions, offsets and lengths count characters, not cells
 * or scalars. The prepared term, the compiled pattern and the matcher are kept between calls and
 * rebuilt when the term or the case option changes, so scanning many rows prepares them once.
 */
#include "Tessaly/screen/SearchEngine.h"

#include <algorithm>

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>

namespace Tessaly {

namespace {

const icu::Normalizer2* nfd() {
    UErrorCode status = U_ZERO_ERROR;
    // ICU owns this shared instance, so it must not be deleted.
    static const icu::Normalizer2* n = icu::Normalizer2::getNFDInstance(status);
    return n;
}

icu::UnicodeString fromUtf32(std::u32string_view s) {
    icu::UnicodeString out;
    for (char32_t c : s) out.append(static_cast<UChar32>(c));
    return out;
}

std::u32string toUtf32(const icu::UnicodeString& s) {
    std::u32string out;
    for (int32_t i = 0; i < s.length();) {
        const UChar32 c = s.char32At(i);
        out.push_back(static_cast<char32_t>(c));
        // A scalar above U+FFFF takes two UTF-16 units, so the step depends on the scalar just
        // read.
        i += U16_LENGTH(c);
    }
    return out;
}

// Text compared the way the search compares it: canonically decomposed,
// and case-folded unless the search is case-sensitive.
void appendKey(std::u32string_view character, bool caseSensitive, std::u32string& key) {
    // ASCII text is its own decomposition and folds by adding 32 to A to Z, so the common case
    // needs no ICU call.
    if (character.size() == 1 && character[0] < 0x80) {
        char32_t c = character[0];
        if (!caseSensitive && c >= U'A' && c <= U'Z') c += 32;
        key.push_back(c);
        return;
    }
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString s = nfd()->normalize(fromUtf32(character), status);
    if (!caseSensitive) {
        s.foldCase();
        // Folding can produce text that is no longer decomposed, so it is normalized again. It can
        // also lengthen the text: "ß" becomes "ss", so one character may take several key
        // positions.
        s = nfd()->normalize(s, status);
    }
    // When ICU fails, the character is compared as it stands.
    if (U_FAILURE(status)) {
        key.append(character);
        return;
    }
    key += toUtf32(s);
}

std::u32string utf8ToUtf32(const std::string& s) {
    return toUtf32(icu::UnicodeString::fromUTF8(s));
}

// Counts user-perceived characters, so "e" followed by a combining acute accent is one. If the
// iterator can't be made, scalars are counted instead.
int64_t characterCount(const std::string& s) {
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(s);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return text.countChar32();
    it->setText(text);
    int64_t n = 0;
    for (int32_t b = it->next(); b != icu::BreakIterator::DONE; b = it->next()) n++;
    return n;
}

}  // namespace

// Composed and decomposed forms of a term are the same, but case is not folded: "Foo" and "foo"
// differ. A failed normalization counts as different.
bool SearchEngine::sameTerm(const std::string& a, const std::string& b) {
    if (a == b) return true;
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString na = nfd()->normalize(icu::UnicodeString::fromUTF8(a), status);
    const icu::UnicodeString nb = nfd()->normalize(icu::UnicodeString::fromUTF8(b), status);
    return U_SUCCESS(status) && na == nb;
}

bool SearchEngine::isNonWordCharacter(std::u32string_view character) {
    static constexpr std::u32string_view set = U" ~!@#$%^&*()+`-=[]{}|\\;:\"',./<>?";
    // A character of several scalars is not in the set, so it counts as part of a word.
    return character.size() == 1 && set.find(character[0]) != std::u32string_view::npos;
}

// Both ends of the line count as word borders. In "a foo." a match at 2 of length 3 passes,
// because character 1 is a space and character 5 a full stop.
bool SearchEngine::isWholeWord(int64_t d, const SearchLineCache::Entry& line, int64_t termLength) const {
    const int64_t n = line.characterCount();
    const int64_t e = d + termLength;
    if (d != 0) {
        const bool before = d - 1 >= n ? true : isNonWordCharacter(line.characterAt(d - 1));
        if (!before) return false;
    }
    if (e < n && !isNonWordCharacter(line.characterAt(e))) return false;
    return true;
}

// Counts the characters that start within the first cols cells from startRow, going on into
// wrapped rows. At a width of 80, cols = 85 covers that whole row and five cells of the next.
int64_t SearchEngine::bufferColsToStringOffset(int64_t startRow, int64_t cols) {
    CircularBufferLineList& lines = terminal->buffer().lines();
    const int64_t count = lines.count();
    const int64_t width = terminal->cols();
    int64_t offset = 0;
    int64_t r = startRow;
    int64_t c = cols;
    while (c > 0 && r >= 0 && r < count) {
        const BufferLine& line = *lines[r];
        const int64_t n = std::min(width, c);
        // The second cell of a wide character has width 0 and adds nothing.
        for (int64_t i = 0; i < n; i++)
            if (line[i].width > 0) offset++;
        // The count stops at the end of the logical line, even if cols reaches further.
        if (r + 1 < count && lines[r + 1]->isWrapped()) {
            c -= width;
            r++;
        } else {
            break;
        }
    }
    return offset;
}

// Goes from characters to cells within one row, adding a cell for each wide character passed. With
// two wide characters followed by "a", offset 2 gives column 4.
int64_t SearchEngine::stringLengthToBufferSize(int64_t row, int64_t offset) {
    CircularBufferLineList& lines = terminal->buffer().lines();
    if (row < 0 || row >= lines.count() || offset == 0) return 0;
    const BufferLine& line = *lines[row];
    int64_t n = offset;
    // The bound n grows inside the loop, because a spacer pushes the following characters one cell
    // to the right.
    for (int64_t i = 0; i < line.count() && i < n; i++)
        if (line[i].width == 2 && i + 1 < line.count() && line[i + 1].width == 0) n++;
    return n;
}

// The shared pointer keeps the entry alive for the caller even if the cache lets go of it during
// the search.
std::shared_ptr<const SearchLineCache::Entry> SearchEngine::entryAt(int64_t row) {
    if (auto cached = lineCache->lineInCache(row)) return cached;
    auto entry = std::make_shared<const SearchLineCache::Entry>(lineCache->translateBufferLineToStringWithWrap(row, true));
    lineCache->setLineInCache(row, entry);
    return entry;
}

void SearchEngine::prepareTerm(const std::string& term, bool caseSensitive) {
    // keyReady_ tells a term that was never prepared from an empty one.
    if (keyReady_ && keyCaseSensitive_ == caseSensitive && keyTerm_ == term) return;
    termKey_.clear();
    const std::u32string scalars = utf8ToUtf32(term);
    for (char32_t c : scalars) appendKey(std::u32string_view(&c, 1), caseSensitive, termKey_);
    // Folding scalar by scalar can leave marks out of canonical order.
    if (!std::all_of(scalars.begin(), scalars.end(), [](char32_t c) { return c < 0x80; })) {
        UErrorCode status = U_ZERO_ERROR;
        icu::UnicodeString s = nfd()->normalize(fromUtf32(termKey_), status);
        if (U_SUCCESS(status)) termKey_ = toUtf32(s);
    }
    // This counts characters while termKey_ holds folded scalars, so the two sizes can differ and
    // must not be exchanged.
    termLength_ = characterCount(term);
    termAscii_ = std::all_of(termKey_.begin(), termKey_.end(), [](char32_t c) { return c < 0x80; });
    keyTerm_ = term;
    keyCaseSensitive_ = caseSensitive;
    keyReady_ = true;
}

// Looks for the prepared term from character o onwards, or for the last match that ends at or
// before o when reversed. prepareTerm must have run for the same term and case option.
std::optional<SearchEngine::Match> SearchEngine::plainMatch(const SearchLineCache::Entry& entry, int64_t o,
                                                            bool reverse, bool caseSensitive, bool wholeWord) {
    if (termKey_.empty()) return std::nullopt;
    const int64_t n = entry.characterCount();
    const size_t termSize = termKey_.size();
    if (entry.ascii && termAscii_) {
        // Characters and key positions coincide: compare in place.
        const std::u32string& text = entry.lineAsString;
        // Only the line's side is folded here; termKey_ was folded when it was prepared.
        auto same = [caseSensitive](char32_t a, char32_t b) {
            if (!caseSensitive && a >= U'A' && a <= U'Z') a += 32;
            return a == b;
        };
        auto matchesAt = [&](size_t pos) {
            for (size_t k = 0; k < termSize; k++)
                if (!same(text[pos + k], termKey_[k])) return false;
            return true;
        };
        auto accept = [&](size_t pos) -> std::optional<Match> {
            const int64_t start = static_cast<int64_t>(pos);
            if (wholeWord && !isWholeWord(start, entry, termLength_)) return std::nullopt;
            return Match{start, termLength_};
        };
        // Without this test the unsigned subtraction below would wrap round for a short line.
        if (text.size() < termSize) return std::nullopt;
        const size_t last = text.size() - termSize;
        if (!reverse) {
            for (size_t pos = static_cast<size_t>(o); pos <= last; pos++)
                if (matchesAt(pos))
                    if (auto m = accept(pos)) return m;
            return std::nullopt;
        }
        if (o < termLength_ || static_cast<size_t>(o) < termSize) return std::nullopt;
        // Starting one higher and decrementing in the test lets the loop reach 0 without wrapping.
        // With 10 characters, a term of 3 and o = 8, the first position tried is 5, whose match
        // ends at 8.
        for (size_t pos = std::min(last, static_cast<size_t>(o) - termSize) + 1; pos-- > 0;)
            if (matchesAt(pos))
                if (auto m = accept(pos)) return m;
        return std::nullopt;
    }
    // The line's key, with the character each key position starts (-1
    // inside a character).
    std::u32string key;
    std::vector<int64_t> keyCharacter;
    key.reserve(entry.lineAsString.size());
    keyCharacter.reserve(entry.lineAsString.size() + 1);
    for (int64_t i = 0; i < n; i++) {
        const size_t before = key.size();
        appendKey(entry.characterAt(i), caseSensitive, key);
        keyCharacter.push_back(i);
        // Keeps keyCharacter as long as the key. A character whose key has two scalars leaves its
        // index and a -1; one that adds nothing to the key loses its entry again.
        keyCharacter.resize(std::max(key.size(), before), -1);
    }
    // The extra entry gives a match that runs to the end of the line a valid end.
    keyCharacter.push_back(n);
    auto characterAtKey = [&](size_t pos) { return pos < keyCharacter.size() ? keyCharacter[pos] : -1; };
    auto keyOfCharacter = [&](int64_t c) -> size_t {
        auto it = std::find(keyCharacter.begin(), keyCharacter.end(), c);
        // The end of the key stands in for a character that has no position of its own.
        return it == keyCharacter.end() ? key.size() : static_cast<size_t>(it - keyCharacter.begin());
    };
    auto accept = [&](size_t pos) -> std::optional<Match> {
        const int64_t start = characterAtKey(pos);
        const int64_t end = characterAtKey(pos + termSize);
        // A match must cover whole characters. Searching "e" in a line with "é" finds the base
        // letter, but the next key position is the accent, marked -1, so it is refused.
        if (start < 0 || end < 0) return std::nullopt;
        if (wholeWord && !isWholeWord(start, entry, termLength_)) return std::nullopt;
        return Match{start, termLength_};
    };

    if (!reverse) {
        // After a refused match the search moves on by one position only, so overlapping
        // candidates are tried too.
        for (size_t pos = key.find(termKey_, keyOfCharacter(o)); pos != std::u32string::npos;
             pos = key.find(termKey_, pos + 1))
            if (auto m = accept(pos)) return m;
        return std::nullopt;
    }
    if (o < termLength_) return std::nullopt;
    const size_t limit = keyOfCharacter(o);
    if (limit < termSize) return std::nullopt;
    // Starting at limit - termSize makes the match end by the limit. Position 0 needs its own
    // case, because pos - 1 would wrap round and restart the search from the end.
    for (size_t pos = key.rfind(termKey_, limit - termSize); pos != std::u32string::npos;
         pos = pos == 0 ? std::u32string::npos : key.rfind(termKey_, pos - 1))
        if (auto m = accept(pos)) return m;
    return std::nullopt;
}

const icu::RegexPattern* SearchEngine::pattern(const std::string& term, bool caseSensitive) {
    if (!patternReady_ || patternCaseSensitive_ != caseSensitive || patternTerm_ != term) {
        matcher_.reset();  // it points at the old pattern
        UErrorCode status = U_ZERO_ERROR;
        UParseError parseError;
        pattern_.reset(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(term),
                                                  caseSensitive ? 0 : UREGEX_CASE_INSENSITIVE, parseError, status));
        // A term that does not compile is remembered as a null pattern, so it is not compiled
        // again for each row.
        if (U_FAILURE(status)) pattern_.reset();
        patternTerm_ = term;
        patternCaseSensitive_ = caseSensitive;
        patternReady_ = true;
    }
    return pattern_.get();
}

// Returns the match in characters and puts the text it covered in matched, which is left alone
// when nothing matches.
std::optional<SearchEngine::Match> SearchEngine::regexMatch(const std::string& term,
                                                            const SearchLineCache::Entry& entry, int64_t o,
                                                            bool reverse, bool caseSensitive, bool wholeWord,
                                                            std::string& matched) {
    const icu::RegexPattern* compiled = pattern(term, caseSensitive);
    if (!compiled) return std::nullopt;
    const icu::UnicodeString& text = entry.utf16();
    const std::vector<int32_t>& starts = entry.utf16Starts();
    UErrorCode status = U_ZERO_ERROR;
    if (!matcher_) {
        matcher_.reset(compiled->matcher(status));
        if (U_FAILURE(status)) {
            matcher_.reset();
            return std::nullopt;
        }
    }
    icu::RegexMatcher* matcher = matcher_.get();
    matcher->reset(text);
    // The line's text may go with the cache; never leave the matcher on it.
    struct Detach {
        icu::RegexMatcher* matcher;
        const icu::UnicodeString& empty;
        ~Detach() { matcher->reset(empty); }
    } detach{matcher, noText_};
    // Here o may equal the character count, so starts needs an entry for the end of the text as
    // well.
    const int32_t offset16 = starts[static_cast<size_t>(o)];
    if (reverse)
        matcher->region(0, offset16, status);
    else
        matcher->region(offset16, text.length(), status);
    if (U_FAILURE(status)) return std::nullopt;

    auto characterOf = [&](int32_t u16) -> int64_t {
        // A UTF-16 position that no character starts at gives -1. The binary search relies on
        // starts being in ascending order.
        auto it = std::lower_bound(starts.begin(), starts.end(), u16);
        return it != starts.end() && *it == u16 ? static_cast<int64_t>(it - starts.begin()) : -1;
    };
    // A match must be non-empty and fall on character boundaries.
    auto judge = [&](int32_t s16, int32_t e16, bool& stop) -> std::optional<Match> {
        const int64_t s = characterOf(s16);
        const int64_t e = characterOf(e16);
        if (e16 == s16 || s < 0 || e < 0) {
            // An empty match or one that cuts a character ends the search of this line, whereas
            // one refused by the whole-word test lets the next match be tried.
            stop = true;
            return std::nullopt;
        }
        if (wholeWord && !isWholeWord(s, entry, e - s)) return std::nullopt;
        std::string out;
        text.tempSubStringBetween(s16, e16).toUTF8String(out);
        matched = std::move(out);
        return Match{s, e - s};
    };

    if (!reverse) {
        while (matcher->find(status) && U_SUCCESS(status)) {
            bool stop = false;
            auto m = judge(matcher->start(status), matcher->end(status), stop);
            if (m || stop) return m;
        }
        return std::nullopt;
    }
    // ICU matches only forwards, so a reverse search gathers the matches before the offset and
    // judges them from the last one back.
    std::vector<std::pair<int32_t, int32_t>> all;
    while (matcher->find(status) && U_SUCCESS(status)) all.emplace_back(matcher->start(status), matcher->end(status));
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        bool stop = false;
        auto m = judge(it->first, it->second, stop);
        if (m || stop) return m;
    }
    return std::nullopt;
}

// Searches the logical line that holds p. The position is changed for the caller: a reverse search
// relies on the column it gets back here when it moves up a row.
std::optional<SearchResult> SearchEngine::findInLine(const std::string& term, Position& p,
                                                     const std::optional<SearchOptions>& options,
                                                     bool isReverseSearch) {
    CircularBufferLineList& lines = terminal->buffer().lines();
    const int64_t count = lines.count();
    const int64_t cols = terminal->cols();
    // Climb to the logical line's first row (row 0 starts one even when the
    // row it continued has left the ring).
    while (p.row > 0 && p.row < count && lines[p.row]->isWrapped()) {
        if (isReverseSearch) {
            // A reverse search leaves a continuation row to the caller, which tries the row above
            // next. At 80 columns, column 10 of a second row becomes column 90 of the first, so
            // the text before the start stays covered.
            p.col += cols;
            return std::nullopt;
        }
        p = Position{p.col + cols, p.row - 1};
    }
    if (p.row < 0 || p.row >= count) return std::nullopt;

    const auto entry = entryAt(p.row);
    // Cells after the end of the line's text still count as columns, so the offset is limited to
    // the text.
    const int64_t o = std::min(entry->characterCount(), bufferColsToStringOffset(p.row, p.col));
    const bool caseSensitive = options && options->caseSensitive;
    const bool wholeWord = options && options->wholeWord;
    prepareTerm(term, caseSensitive);

    std::optional<Match> match;
    // A plain match reports the term as typed; regexMatch replaces this with the text it found.
    std::string matchedTerm = term;
    if (options && options->regex)
        match = regexMatch(term, *entry, o, isReverseSearch, caseSensitive, wholeWord, matchedTerm);
    else
        match = plainMatch(*entry, o, isReverseSearch, caseSensitive, wholeWord);
    if (!match) return std::nullopt;

    const int64_t d = match->start;
    const int64_t n = match->length;
    const auto& offsets = entry->offsets;
    const int64_t rowCount = static_cast<int64_t>(offsets.size());
    // Each entry of offsets is the character at which a row of the logical line begins. j becomes
    // the row that holds the start of the match, the last row unless a later one begins after d.
    int64_t j = rowCount - 1;
    for (int64_t k = 0; k + 1 < rowCount; k++)
        if (offsets[static_cast<size_t>(k + 1)] > d) {
            j = k;
            break;
        }
    int64_t i = j;
    // The row that holds the end. A match that stops exactly where a row begins ends at column 0
    // of that row.
    for (int64_t k = j; k < rowCount; k++)
        if (d + n >= offsets[static_cast<size_t>(k)]) i = k;
    const int64_t first = p.row;
    const int64_t startCol = stringLengthToBufferSize(first + j, d - offsets[static_cast<size_t>(j)]);
    const int64_t endCol = stringLengthToBufferSize(first + i, d + n - offsets[static_cast<size_t>(i)]);
    // The size counts cells across rows. With offsets 0 and 80, a match at 78 of length 5 starts
    // at column 78, ends at column 3 of the next row, and gives 3 - 78 + 80 = 5.
    return SearchResult{matchedTerm, startCol, first + j, endCol - startCol + cols * (i - j)};
}

// Searches from the given cell to the bottom of the buffer and does not go round to the top.
std::optional<SearchResult> SearchEngine::find(const std::string& term, int64_t startRow, int64_t startCol,
                                               const std::optional<SearchOptions>& options) {
    lineCache->initLinesCache();
    if (term.empty() || startCol > terminal->cols()) return std::nullopt;
    // findInLine may move the position it gets, so a fresh one is made for each row.
    Position p{startCol, startRow};
    if (auto r = findInLine(term, p, options, false)) return r;
    const int64_t count = terminal->buffer().lines().count();
    for (int64_t row = startRow + 1; row < count; row++) {
        Position q{0, row};
        if (auto r = findInLine(term, q, options, false)) return r;
    }
    return std::nullopt;
}

std::optional<SearchResult> SearchEngine::findNextWithSelection(const std::string& term,
                                                                const std::optional<SearchOptions>& options,
                                                                const std::optional<std::string>& cachedSearchTerm,
                                                                const std::optional<SearchSelection>& previous) {
    lineCache->initLinesCache();
    if (term.empty()) return std::nullopt;
    Position start{0, 0};
    // The same term goes on after the previous match. A changed term starts at its beginning, so
    // extending "fo" to "foo" can stay on the same spot.
    if (previous) start = cachedSearchTerm && sameTerm(*cachedSearchTerm, term) ? previous->end : previous->start;
    Position p = start;
    if (auto r = findInLine(term, p, options, false)) return r;
    const int64_t count = terminal->buffer().lines().count();
    for (int64_t row = start.row + 1; row < count; row++) {
        Position q{0, row};
        if (auto r = findInLine(term, q, options, false)) return r;
    }
    // Goes round to the rows above the start once the rows below have given nothing.
    for (int64_t row = 0; row < std::min(start.row, count); row++) {
        Position q{0, row};
        if (auto r = findInLine(term, q, options, false)) return r;
    }
    if (!previous) return std::nullopt;
    // Last comes the selection's own row from column 0, which covers the part before the start and
    // can find the selected match again.
    Position q{0, previous->start.row};
    return findInLine(term, q, options, false);
}

std::optional<SearchResult> SearchEngine::findPreviousWithSelection(const std::string& term,
                                                                    const std::optional<SearchOptions>& options,
                                                                    const std::optional<std::string>& cachedSearchTerm,
                                                                    const std::optional<SearchSelection>& previous) {
    lineCache->initLinesCache();
    if (term.empty()) return std::nullopt;
    const int64_t count = terminal->buffer().lines().count();
    const int64_t cols = terminal->cols();
    // With no selection the search begins past the last cell of the last row.
    Position p{cols, count - 1};
    int64_t startRow = count - 1;
    if (previous) {
        p = previous->start;
        startRow = previous->start.row;
        if (!cachedSearchTerm || !sameTerm(*cachedSearchTerm, term)) {
            // A new term may match where the selection is.
            Position q = previous->start;
            if (auto r = findInLine(term, q, options, false)) return r;
            // Starting from the end lets the backward search take in the selection itself.
            p = previous->end;
            startRow = previous->end.row;
        }
    }
    if (auto r = findInLine(term, p, options, true)) return r;
    // Rows above are searched over their full width. A larger column, carried over from a wrapped
    // row, must be kept, or the tail of that logical line would be left out.
    p.col = std::max(p.col, cols);
    for (int64_t row = std::min(startRow, count) - 1; row >= 0; row--) {
        p.row = row;
        if (auto r = findInLine(term, p, options, true)) return r;
    }
    if (startRow != count - 1) {
        // Goes round from the bottom up to and including the starting row, whose part after the
        // start has not been searched yet.
        for (int64_t row = count - 1; row >= std::max<int64_t>(startRow, 0); row--) {
            p.row = row;
            if (auto r = findInLine(term, p, options, true)) return r;
        }
    }
    return std::nullopt;
}

}  // namespace Tessaly
