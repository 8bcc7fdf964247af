/*
 * Applies Unicode rules to text: classifying and trimming scalars, counting and cutting by
 * grapheme cluster, folding for comparison and search, and drawing hidden characters as visible
 * marks. Trimming and scalar tests decode the whole text into scalars first and treat invalid
 * UTF-8 as a special case, while the ICU-based functions convert to UTF-16 and turn bad sequences
 * into U+FFFD. Search folds text and query by the same function, so both sides must go through it
 * to match. The two display functions share one loop and differ in how they treat line ends.
 */
#include "VelmarCore/TextRules.h"

#include <algorithm>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "VelmarCore/Text.h"

namespace VelmarCore {
namespace {

// One code point with its byte range in the source text, `end` exclusive, so that results can be
// cut from the original bytes.
struct Scalar {
    char32_t value;
    std::size_t begin;
    std::size_t end;
};

// Scalars with their byte ranges; nothing for invalid UTF-8.
std::optional<std::vector<Scalar>> scalars(std::string_view text) {
    std::vector<Scalar> out;
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        const int32_t begin = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        // One bad sequence discards the whole list, and each caller decides what that means.
        if (c < 0) return std::nullopt;
        out.push_back({static_cast<char32_t>(c), static_cast<std::size_t>(begin), static_cast<std::size_t>(i)});
    }
    return out;
}

icu::UnicodeString unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

}  // namespace

bool isWhitespaceOrNewline(char32_t scalar) {
    // These are control characters, not category Z, so the mask below would miss them.
    if ((scalar >= 0x09 && scalar <= 0x0D) || scalar == 0x85) return true;
    return (U_GET_GC_MASK(static_cast<UChar32>(scalar)) & U_GC_Z_MASK) != 0;
}

bool isControlOrFormat(char32_t scalar) {
    const auto type = u_charType(static_cast<UChar32>(scalar));
    return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR;
}

bool containsScalar(std::string_view text, bool (*test)(char32_t)) {
    auto all = scalars(text);
    if (!all) return true;
    for (const auto& s : *all)
        if (test(s.value)) return true;
    return false;
}

std::string trimmingWhitespaceAndNewlines(std::string_view text) {
    auto all = scalars(text);
    // Invalid text is returned untrimmed, byte for byte.
    if (!all) return std::string(text);
    std::size_t first = 0, last = all->size();
    while (first < last && isWhitespaceOrNewline((*all)[first].value)) ++first;
    while (last > first && isWhitespaceOrNewline((*all)[last - 1].value)) --last;
    // Empty or all-blank text leaves no scalar to index, so the line below would read outside the
    // list.
    if (first == last) return {};
    // For " ab " the kept scalars span bytes 1 to 3, which gives a length of 2.
    return std::string(text.substr((*all)[first].begin, (*all)[last - 1].end - (*all)[first].begin));
}

std::string lowercased(std::string_view text) {
    std::string result;
    // The root locale keeps "I" becoming "i" even where the user's language, such as Turkish,
    // lowers it to a dotless letter.
    unicode(text).toLower(icu::Locale::getRoot()).toUTF8String(result);
    return result;
}

namespace {

std::unique_ptr<icu::BreakIterator> characterBreaks() {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // Callers must handle null: counting falls back to code points, and cutting returns the whole
    // text.
    if (U_FAILURE(status)) return nullptr;
    return it;
}

}  // namespace

std::size_t graphemeCount(std::string_view text) {
    if (text.empty()) return 0;
    if (isASCII(text)) {
        // CR LF is one cluster; every other ASCII byte is one.
        std::size_t count = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            // Skips the CR and lets the LF count for the pair, so "a\r\nb" gives 3.
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
            ++count;
        }
        return count;
    }
    auto it = characterBreaks();
    const icu::UnicodeString source = unicode(text);
    if (!it) return static_cast<std::size_t>(source.countChar32());
    it->setText(source);
    std::size_t count = 0;
    // Iteration starts at boundary 0, so each further boundary closes one cluster.
    for (int32_t p = it->next(); p != icu::BreakIterator::DONE; p = it->next()) ++count;
    return count;
}

std::pair<std::string, bool> graphemePrefix(std::string_view text, std::size_t limit) {
    const icu::UnicodeString source = unicode(text);
    auto breaks = characterBreaks();
    if (!breaks) return {std::string(text), false};
    breaks->setText(source);
    int32_t end = breaks->first();
    for (std::size_t count = 0; count < limit; ++count) {
        const int32_t next = breaks->next();
        // The text ran out before the limit, so its original bytes are returned whole.
        if (next == icu::BreakIterator::DONE) return {std::string(text), false};
        end = next;
    }
    // Looks one boundary past the cut. With limit 3, "abcd" gives "abc" and true, but "abc" gives
    // "abc" and false. Limit 0 gives an empty prefix, and true if the text is not empty.
    const bool more = breaks->next() != icu::BreakIterator::DONE;
    std::string result;
    source.tempSubString(0, end).toUTF8String(result);
    return {result, more};
}

bool localizedCaseInsensitiveEquals(std::string_view a, std::string_view b) {
    auto folded = [](std::string_view text) {
        icu::UnicodeString u = unicode(canonicalDecomposition(text));
        // The locale's lower-casing must come before folding: in Turkish it keeps "I" and "i"
        // apart, whereas folding first would already have merged them.
        u.toLower(icu::Locale::getDefault());
        u.foldCase();
        std::string out;
        u.toUTF8String(out);
        // Decomposed once more, so that the compared strings are in the same form after the case
        // changes.
        return canonicalDecomposition(out);
    };
    return folded(a) == folded(b);
}


std::string lastCharacters(const std::string& text, std::size_t limit) {
    std::size_t count = 0;
    std::size_t i = text.size();
    while (i > 0 && count < limit) {
        --i;
        // Continuation bytes have the form 10xxxxxx and are not counted, so the loop stops on a
        // lead byte and the cut can't split a character. For "aé" and limit 1 it passes A9, counts
        // C3 and returns "é".
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++count;
    }
    return text.substr(i);
}

std::string foldForSearch(std::string_view text) {
    // ASCII has no marks and folds to its lower case.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    icu::UnicodeString source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The status is tested first because the normaliser can't be used if loading it failed.
    icu::UnicodeString decomposed = U_SUCCESS(status) ? nfd->normalize(source, status) : source;
    // Also covers a failure in normalising itself; precomposed accents then stay in the folded
    // text.
    if (U_FAILURE(status)) decomposed = source;
    icu::UnicodeString bare;
    for (int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        // Drops only non-spacing marks; spacing and enclosing marks are other categories and stay.
        if (u_charType(c) != U_NON_SPACING_MARK) bare.append(c);
        // A code point above U+FFFF takes two UTF-16 units, so a step of 1 would land in its
        // middle.
        i += U16_LENGTH(c);
    }
    // Full folding can lengthen text: "ß" becomes "ss", so "Straße" matches "STRASSE".
    bare.foldCase();
    std::string out;
    bare.toUTF8String(out);
    return out;
}

std::vector<std::string> searchTokens(const std::string& folded) {
    std::vector<std::string> out;
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(folded);
    icu::UnicodeString current;
    for (int32_t i = 0; i < text.length();) {
        const UChar32 c = text.char32At(i);
        i += U16_LENGTH(c);
        if (u_isUWhiteSpace(c)) {
            // Leading or repeated spaces would otherwise yield empty tokens.
            if (!current.isEmpty()) {
                std::string t;
                out.push_back(current.toUTF8String(t));
                current.remove();
            }
        } else {
            current.append(c);
        }
    }
    // The last word has no space after it to push it out of the loop.
    if (!current.isEmpty()) {
        std::string t;
        out.push_back(current.toUTF8String(t));
    }
    return out;
}

bool localizedStandardContains(std::string_view text, std::string_view query) {
    // An empty query is found in every text, and so is one made only of non-spacing marks, which
    // folds to nothing.
    return foldForSearch(text).find(foldForSearch(query)) != std::string::npos;
}

bool isHiddenMarkCharacter(char32_t c) {
    // Must come before the control range, which includes both tab and line feed. Carriage return
    // is not excepted here; the display loop handles it when it belongs to a line end.
    if (c == 0x09 || c == 0x0A) return false;
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    if (c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069))
        return true;
    // The line and paragraph separators break a line wherever they are drawn,
    // as the other mandatory breaks do.
    if (c == 0x2028 || c == 0x2029) return true;
    // Invisible characters that join nothing: a zero-width space, the word
    // joiner and the invisible operators, the byte-order mark. The joiners
    // (U+200C, U+200D) stay, since scripts and emoji need them.
    return c == 0x200B || (c >= 0x2060 && c <= 0x2064) || c == 0xFEFF;
}

std::string hiddenCharacterMark(char32_t c) {
    if (c == 0x1B) return "\u27E8ESC\u27E9";
    char buffer[16];
    // Pads to at least four digits, so 0x07 gives "U+0007"; the longest code point, "U+10FFFF",
    // fits the buffer with its terminator.
    std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(c));
    return "\u27E8" + std::string(buffer) + "\u27E9";
}

namespace {

// The order of the branches matters: line ends are settled before the hidden-character test, which
// would mark any carriage return. With `oneLine`, "a\r\nb" becomes "a⟨LF⟩b", since the CR adds
// nothing and the LF adds the mark.
std::string marked(std::string_view text, bool oneLine) {
    std::string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(s, i, length, c);
        if (c < 0) {
            out.append("\uFFFD");
        } else if (oneLine && c == 0x0D && i < length && s[i] == 0x0A) {
            // One mark for the whole line end.
        } else if (oneLine && c == 0x0A) {
            out.append("\u27E8LF\u27E9");
        } else if (c == 0x0D && i < length && s[i] == 0x0A) {
            // Writes only the CR; the LF is copied on the next pass. A CR without an LF after it
            // falls through and becomes "⟨U+000D⟩".
            out.push_back('\r');
        } else if (isHiddenMarkCharacter(static_cast<char32_t>(c))) {
            out.append(hiddenCharacterMark(static_cast<char32_t>(c)));
        } else {
            // Copies the source bytes of this one character, so ordinary text is not re-encoded.
            out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        }
    }
    return out;
}

}  // namespace

std::string withVisibleMarks(std::string_view text) { return marked(text, false); }
std::string withVisibleMarksOnOneLine(std::string_view text) { return marked(text, true); }

}  // namespace VelmarCore
