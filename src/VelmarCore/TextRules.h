#pragma once
// Character rules shared by the names users and agents give to things.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "VelmarCore/Text.h"

namespace VelmarCore {

// White space and line breaks: general category Z, U+0009..U+000D, U+0085.
bool isWhitespaceOrNewline(char32_t scalar);
// General categories Cc and Cf.
bool isControlOrFormat(char32_t scalar);

// True when some scalar of well-formed UTF-8 text satisfies `test`;
// invalid UTF-8 counts as true so that callers refuse it.
bool containsScalar(std::string_view text, bool (*test)(char32_t));

// Removes white space and line breaks from both ends (by scalar).
std::string trimmingWhitespaceAndNewlines(std::string_view text);

// The last `limit` code points of UTF-8 text.
std::string lastCharacters(const std::string& text, std::size_t limit);

// Full Unicode lower-casing, independent of the user's locale, for matching;
// an invalid UTF-8 sequence becomes U+FFFD.
std::string lowercased(std::string_view text);

// The form in which texts are matched by a search: canonical decomposition
// without its combining marks, then Unicode case folding ("Café" and "cafe"
// fold alike).
std::string foldForSearch(std::string_view text);
// The words of a folded query, split at white space.
std::vector<std::string> searchTokens(const std::string& folded);
// Containment as the file browser's search has it: both texts folded.
bool localizedStandardContains(std::string_view text, std::string_view query);

// Number of extended grapheme clusters.
std::size_t graphemeCount(std::string_view text);
// The first `limit` extended grapheme clusters, and whether there were more.
std::pair<std::string, bool> graphemePrefix(std::string_view text, std::size_t limit);

// Case-insensitive equality under the current locale, canonical
// equivalents counting as equal.
bool localizedCaseInsensitiveEquals(std::string_view a, std::string_view b);

// Controls (C0 and C1, except tab and line feed), bidirectional
// formatting characters (U+061C, U+200E, U+200F, U+202A..U+202E,
// U+2066..U+2069), the line and paragraph separators (U+2028, U+2029)
// and invisible characters (U+200B, U+2060..U+2064, U+FEFF): the
// characters that text from outside must not have drawn as they are,
// since they hide, reorder or break up what the user reads.
bool isHiddenMarkCharacter(char32_t scalar);
// The visible mark that stands for such a character: "⟨ESC⟩" for escape,
// "⟨U+202E⟩" and the like for the others.
std::string hiddenCharacterMark(char32_t scalar);
// The display form of outside text (repository subjects, names, refs, git's
// messages): every such character drawn as its mark, every other kept; a
// carriage return directly before a line feed stays part of the line end.
// Invalid UTF-8 becomes U+FFFD.
std::string withVisibleMarks(std::string_view text);
// The same for text shown on one line (a name inside a sentence): a line
// end is marked too ("⟨LF⟩"), so no name can push the rest of a question
// out of sight.
std::string withVisibleMarksOnOneLine(std::string_view text);

// Canonical equivalence of optional text: both absent or both equivalent.
inline bool equivalentOptionalText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || canonicallyEquivalent(*a, *b);
}

}  // namespace VelmarCore
