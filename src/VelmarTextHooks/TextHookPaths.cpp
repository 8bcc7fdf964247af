/*
 * Works in two stages. The first scans UTF-16 text around an offset and proposes ranges that could
 * be a path: candidates() takes its search window, asks quotedCandidates() for quoted spans, then
 * pairs nearby boundaries into unquoted ones. The second takes one path text: resolve() cleans it
 * and has existingPath() try it as a full name, and only after that fails splits off a line and
 * column and tries the rest. Stop token and test budget are handed down by the caller, and running
 * into either gives the same empty result as finding nothing. The only lasting state is constants
 * built on first use.
 */
#include "VelmarTextHooks/TextHookPaths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <limits>
#include <unordered_set>

#include "VelmarCore/TextRules.h"
#include "VelmarPlatform/Paths.h"
#include "VelmarTextHooks/TextHookRegex.h"
#include "VelmarTextHooks/TextHookText.h"

namespace VelmarTextHooks {

namespace {

// Units no candidate may cross. A space is not among them, because a path may contain spaces; it
// is only a possible boundary.
bool isSeparator(char16_t u) { return u == u'\n' || u == u'\r' || u == u'\t'; }

// A candidate may begin right after one of these. A colon is in neither boundary set, so a ":12"
// suffix stays attached to its path.
bool isStartBoundary(char16_t u) {
    switch (u) {
    case u' ': case u'(': case u'[': case u'{': case u'"': case u'\'': case u'`': case u'<': case u'>': case u'|':
        return true;
    default:
        return false;
    }
}

// A candidate may stop right before one of these. Unlike the start set it has closing brackets,
// comma and semicolon, which tend to follow a path in prose.
bool isEndBoundary(char16_t u) {
    switch (u) {
    case u' ': case u')': case u']': case u'}': case u',': case u';': case u'"': case u'\'': case u'`': case u'<':
    case u'>': case u'|':
        return true;
    default:
        return false;
    }
}

// A full stop can end a sentence or belong to the name, so candidates() offers both the text with
// these units and the text without them.
bool isTrailingPunctuation(char16_t u) {
    return u == u'.' || u == u',' || u == u';' || u == u')' || u == u']' || u == u'}';
}

bool isQuote(char16_t u) { return u == u'"' || u == u'\'' || u == u'`'; }
// Zero is left out to agree with the [1-9] in locationSuffix(): ":012" is not a location.
bool isLeadingDigit(char16_t u) { return u >= u'1' && u <= u'9'; }
bool isDigit(char16_t u) { return u >= u'0' && u <= u'9'; }

const CompiledPattern& locationSuffix() {
    static const CompiledPattern pattern = compileConstant(u":([1-9][0-9]*)(?::([1-9][0-9]*))?$");
    return pattern;
}

// Expects digits only, as the regex groups deliver them; an empty view would give 0.
std::optional<std::int64_t> decimal(std::u16string_view digits) {
    std::int64_t value = 0;
    for (char16_t u : digits) {
        const int d = u - u'0';
        // Tests before multiplying, since signed overflow is undefined. With value
        // 922337203685477580 a next digit 7 still fits and yields the 64-bit maximum, while 8
        // lowers the limit to 922337203685477579 and is refused.
        if (value > (std::numeric_limits<std::int64_t>::max() - d) / 10) return std::nullopt;
        value = value * 10 + d;
    }
    return value;
}

// Looks the user up with the reentrant call, which keeps its strings in the local buffer instead
// of in static storage shared between threads.
std::optional<std::string> homeOfUser(const std::string& user) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf may answer -1 for "no fixed limit", hence the fallback size.
    std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
    for (;;) {
        const int rc = ::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found);
        // ERANGE means the buffer was too small, so it doubles and tries again. Growth stops once
        // the buffer has reached 1 MiB, and a further ERANGE then counts as failure below.
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // An unknown user is reported as rc 0 with a null result, so both have to be tested.
        if (rc != 0 || found == nullptr || found->pw_dir == nullptr) return std::nullopt;
        // pw_dir points into the local buffer, so the text must be copied out before returning.
        return std::string(found->pw_dir);
    }
}

}  // namespace

// Entries are written the way extension() returns them, lower case and without a dot; any other
// spelling would not match its results.
const std::set<std::string>& TextHookPaths::noteExtensions() {
    static const std::set<std::string> set{"md", "markdown", "txt"};
    return set;
}

const std::set<std::string>& TextHookPaths::markdownExtensions() {
    static const std::set<std::string> set{"md", "markdown"};
    return set;
}

// Returns the ranges that contain the offset, or an empty list when the offset lies outside the
// text. A stop noticed on the way also gives an empty list instead of a partial one.
std::vector<TextHookPathCandidate> TextHookPaths::candidates(std::u16string_view text, std::int64_t offset,
                                                             std::stop_token stop) {
    const auto length = static_cast<std::int64_t>(text.size());
    if (stop.stop_requested() || offset < 0 || offset >= length) return {};
    const TextRange window = textHookSearchWindow(text, offset);
    const std::int64_t low = window.location, high = window.end();

    auto quoted = quotedCandidates(text, offset, low, high, stop);
    // quotedCandidates() returns an empty list when stopped, which looks like "no quotes found",
    // so the token is asked again here.
    if (stop.stop_requested()) return {};

    // Widens from the offset to the nearest separator on each side, or to the window's edge. The
    // result is the longest unquoted stretch considered.
    std::int64_t tokenStart = low;
    for (std::int64_t j = offset - 1; j >= low; --j) {
        if (isSeparator(text[j])) {
            tokenStart = j + 1;
            break;
        }
    }
    std::int64_t tokenEnd = high;
    // With the offset on the window's last unit the loop below has nothing to scan, and the token
    // ends right behind that unit.
    if (offset + 1 >= high) tokenEnd = offset + 1;
    for (std::int64_t k = offset + 1; k < high; ++k) {
        if (isSeparator(text[k])) {
            tokenEnd = k;
            break;
        }
    }

    // The boundaries nearest the offset: the last 24 starts and the first 24 ends.
    std::vector<std::int64_t> starts{tokenStart};
    for (std::int64_t j = tokenStart; j < offset; ++j)
        if (isStartBoundary(text[j])) starts.push_back(j + 1);
    std::vector<std::int64_t> keptStarts{tokenStart};
    // The whole token's start is listed separately because 24 nearer boundaries would push it out.
    // With fewer it appears twice, which the sort and unique below remove.
    keptStarts.insert(keptStarts.end(), starts.size() > 24 ? starts.end() - 24 : starts.begin(), starts.end());
    std::sort(keptStarts.begin(), keptStarts.end());
    keptStarts.erase(std::unique(keptStarts.begin(), keptStarts.end()), keptStarts.end());

    std::vector<std::int64_t> ends{tokenEnd};
    for (std::int64_t k = offset + 1; k < tokenEnd; ++k)
        if (isEndBoundary(text[k])) ends.push_back(k);
    std::vector<std::int64_t> keptEnds{tokenEnd};
    // ends[0] is tokenEnd, already kept, so the copy starts at index 1; the limit of 25 is that
    // entry plus 24 more.
    keptEnds.insert(keptEnds.end(), ends.begin() + 1, ends.begin() + std::min<std::size_t>(ends.size(), 25));
    std::sort(keptEnds.begin(), keptEnds.end(), std::greater<>());
    keptEnds.erase(std::unique(keptEnds.begin(), keptEnds.end()), keptEnds.end());

    std::vector<TextHookPathCandidate> found;
    std::set<std::pair<std::int64_t, std::int64_t>> seen;
    // Trimming can move a range off the offset, for instance when the offset is on a space, and
    // different pairs can shrink to the same range. Both cases are dropped here.
    auto add = [&](std::int64_t s, std::int64_t e) {
        if (e - s < 1 || !(s <= offset && offset < e)) return;
        if (!seen.emplace(s, e).second) return;
        found.push_back({std::u16string(text.substr(s, e - s)), {s, e - s}});
    };
    // At most 25 starts times 25 ends, with two forms each, so 1250 ranges however long the token
    // is. In "see (src/a.cpp)." with the offset in "src", start 5 and end 16 give "src/a.cpp)."
    // and, without trailing punctuation, "src/a.cpp".
    for (std::int64_t start : keptStarts) {
        if (stop.stop_requested()) return {};
        for (std::int64_t end : keptEnds) {
            std::int64_t s = start, e = end;
            while (s < e && text[s] == u' ') ++s;
            while (e > s && text[e - 1] == u' ') --e;
            std::int64_t e2 = e;
            while (e2 > s && isTrailingPunctuation(text[e2 - 1])) --e2;
            add(s, e);
            add(s, e2);
        }
    }
    // Longest first, so a name with spaces is offered before its shorter pieces. The stable sort
    // keeps ties in the order found, earlier starts first.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.range.length > b.range.length; });
    // The seen set covers unquoted ranges only, so the inside of a quoted span can appear in both
    // parts.
    quoted.insert(quoted.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    return quoted;
}

// Walks the window's quoted spans from left to right and keeps those that contain the offset,
// extended by a location suffix right after the closing quote. The caller must pass low and high
// within the text.
std::vector<TextHookPathCandidate> TextHookPaths::quotedCandidates(std::u16string_view text, std::int64_t offset,
                                                                   std::int64_t low, std::int64_t high,
                                                                   std::stop_token stop) {
    std::vector<TextHookPathCandidate> found;
    // Where a scan for quote q that starts at p ends: the closing quote's
    // position, or -1 when it reaches the window's end or a line break. One
    // pass from the end gives every start at once, so a run of escaped
    // quotes costs linear time instead of one scan per quote.
    const auto span = static_cast<std::size_t>(std::max<std::int64_t>(high - low, 0));
    std::vector<std::int32_t> closing[3];
    constexpr char16_t quotes[3] = {u'"', u'\'', u'`'};
    bool anyQuote = false;
    for (std::int64_t p = low; p < high && !anyQuote; ++p) anyQuote = isQuote(text[p]);
    if (anyQuote) {
        // The extra entries stay at -1 and stand for "past the window", so the look-ahead by one
        // or two below needs no bounds test at the end.
        for (auto& c : closing) c.assign(span + 2, -1);
        for (std::int64_t p = high - 1; p >= low; --p) {
            const char16_t u = text[p];
            const auto at = static_cast<std::size_t>(p - low);
            for (int k = 0; k < 3; ++k) {
                auto& c = closing[k];
                if (u == u'\n' || u == u'\r') c[at] = -1;
                else if (u == quotes[k]) c[at] = static_cast<std::int32_t>(p);
                else if (u == u'\\' && p + 1 < high) c[at] = c[at + 2];
                else c[at] = c[at + 1];
            }
        }
    }
    std::int64_t a = low;
    while (a < high) {
        if (stop.stop_requested()) return {};
        const char16_t q = text[a];
        if (!isQuote(q)) {
            ++a;
            continue;
        }
        // The index must follow the order of the quotes array above.
        const int k = q == u'"' ? 0 : (q == u'\'' ? 1 : 2);
        const std::int64_t g = a + 1 < high ? closing[k][static_cast<std::size_t>(a + 1 - low)] : -1;
        // A quote with no partner, such as an apostrophe in a word, is passed over alone, so a
        // real quoted span after it can still be found.
        if (g < 0) {
            ++a;
            continue;
        }
        const std::int64_t b = g + 1;
        std::int64_t i = b;
        // Reads ":line[:column]" after the closing quote. In "a.cpp":12:3 with double quotes from
        // 0 to 6, i starts at 9, passes the 2 to reach 10, sees ":3" and ends at 12.
        if (b < high && g + 2 < high && text[b] == u':' && isLeadingDigit(text[g + 2])) {
            i = g + 3;
            while (i < high && isDigit(text[i])) ++i;
            if (i < high && i + 1 < high && text[i] == u':' && isLeadingDigit(text[i + 1])) {
                i += 2;
                while (i < high && isDigit(text[i])) ++i;
            }
        }
        std::int64_t from = a + 1, to = g;
        // With a suffix, or with the offset on a quote, the range includes the quotes. resolve()
        // copes with that, as it strips quotes both before and after cutting the suffix.
        if (offset == a || offset == g || i > b) {
            from = a;
            to = i;
        }
        if (to - from >= 1 && from <= offset && offset < to)
            found.push_back({std::u16string(text.substr(from, to - from)), {from, to - from}});
        // Continues behind the closing quote even if the span missed the offset; otherwise that
        // quote would be taken as the opening of a new span.
        a = b;
    }
    return found;
}

// May make up to eight existence tests: the full name and the name without its suffix, each in two
// spellings under two base folders. A null tests pointer means no limit.
std::optional<TextHookFile> TextHookPaths::resolve(std::string_view path, const TextHookContext& context,
                                                   std::stop_token stop, TextHookFileTests* tests) {
    const std::string t = VelmarCore::trimmingWhitespaceAndNewlines(path);
    // Text that stays too long for a path however it is read (quotes off,
    // every "\ " a space, a "~user" home as short as "/") names nothing stat
    // could find: the long candidates of a long line cost no more than this.
    std::size_t shortest = t.size();
    for (std::size_t i = 0; i + 1 < t.size(); ++i)
        if (t[i] == '\\' && t[i + 1] == ' ') --shortest;
    if (shortest >= PATH_MAX + 2 + 34) return std::nullopt;
    // A NUL would cut the name short at c_str(), line breaks cannot belong to a candidate, and
    // "://" marks a URL.
    if (stop.stop_requested() || t.empty() || t.find('\0') != std::string::npos ||
        t.find_first_of("\n\r") != std::string::npos || t.find("://") != std::string::npos)
        return std::nullopt;
    const std::string p = withoutQuotes(t);
    // A file whose name really ends in ":12" is found by its full name first.
    if (auto file = existingPath(p, context, stop, tests)) return file;

    const std::u16string units = utf16(p);
    // ICU matchers refer to their input instead of copying it, so input has to outlive the
    // matcher. Match positions count UTF-16 units and therefore index units directly.
    const icu::UnicodeString input = aliasing(units);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(locationSuffix()->matcher(input, status));
    // No suffix means nothing is left to try, since the full name has already failed.
    if (U_FAILURE(status) || !matcher || !matcher->find(status) || U_FAILURE(status)) return std::nullopt;
    auto group = [&](int n) -> std::optional<std::u16string_view> {
        UErrorCode s = U_ZERO_ERROR;
        const int32_t from = matcher->start(n, s), to = matcher->end(n, s);
        if (U_FAILURE(s) || from < 0) return std::nullopt;
        return std::u16string_view(units).substr(from, to - from);
    };
    UErrorCode s = U_ZERO_ERROR;
    const int32_t suffixStart = matcher->start(s);
    const auto lineDigits = group(1);
    if (U_FAILURE(s) || !lineDigits) return std::nullopt;
    const auto line = decimal(*lineDigits);
    if (!line) return std::nullopt;
    std::optional<std::int64_t> column;
    if (const auto columnDigits = group(2)) {
        column = decimal(*columnDigits);
        // A column too large for 64 bits rejects the whole text, as does such a line; the file is
        // not returned with the number missing.
        if (!column) return std::nullopt;
    }
    // Strips again because in "a.cpp":12 the quotes surround only the name and the first call saw
    // no matching pair.
    const std::string base = withoutQuotes(utf8(std::u16string_view(units).substr(0, suffixStart)));
    auto file = existingPath(base, context, stop, tests);
    // A line number makes no sense for a folder, so "docs:12" does not resolve to the folder
    // "docs".
    if (!file || file->isDirectory) return std::nullopt;
    file->line = line;
    file->column = column;
    return file;
}

std::optional<TextHookFile> TextHookPaths::existingPath(std::string_view path, const TextHookContext& context,
                                                        std::stop_token stop, TextHookFileTests* tests) {
    if (path.empty()) return std::nullopt;
    std::vector<std::string> variants{std::string(path)};
    std::string unescaped;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '\\' && i + 1 < path.size() && path[i + 1] == ' ') {
            unescaped += ' ';
            ++i;
        } else {
            unescaped += path[i];
        }
    }
    if (unescaped != path) variants.push_back(std::move(unescaped));

    for (const auto& variant : variants) {
        if (stop.stop_requested()) return std::nullopt;
        const std::string e = expandingTilde(variant);
        std::vector<std::filesystem::path> addresses;
        if (e.starts_with('/')) {
            addresses.emplace_back(e);
        } else {
            if (context.workingDirectory) addresses.push_back(std::filesystem::path(*context.workingDirectory) / e);
            if (context.projectRoot) addresses.push_back(std::filesystem::path(*context.projectRoot) / e);
        }
        for (const auto& address : addresses) {
            if (stop.stop_requested()) return std::nullopt;
            const auto url = standardized(address);
            // Names too long for stat are skipped before the budget is charged, so they use up no
            // test.
            if (url.native().size() >= PATH_MAX) continue;
            if (tests && tests->left-- <= 0) return std::nullopt;
            struct stat st {};
            // stat follows links, so a dangling link counts as not existing.
            if (::stat(url.c_str(), &st) != 0) continue;
            const bool isDirectory = S_ISDIR(st.st_mode);
            // Folders are never editable; the short circuit also saves them the link resolution in
            // contains().
            return TextHookFile{url, isDirectory, !isDirectory && contains(url, context.editableRoots), {}, {}};
        }
    }
    return std::nullopt;
}

// Removes one pair at most, and only when both ends carry the same quote. A lone quote character
// is kept, and an empty quoted text becomes empty.
std::string TextHookPaths::withoutQuotes(std::string_view text) {
    if (text.size() > 1 && text.front() == text.back() &&
        (text.front() == '"' || text.front() == '\'' || text.front() == '`'))
        return std::string(text.substr(1, text.size() - 2));
    return std::string(text);
}

// For "~user/docs" the slash is at 5, so user is the four units after the tilde and rest is
// "/docs". If no home is found the text stays as it is, and existingPath() then treats it as a
// relative name.
std::string TextHookPaths::expandingTilde(std::string_view path) {
    if (!path.starts_with('~')) return std::string(path);
    const std::size_t slash = path.find('/');
    const std::string user(path.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1));
    const std::string rest(slash == std::string_view::npos ? std::string_view() : path.substr(slash));
    std::optional<std::string> home;
    if (user.empty()) home = VelmarPlatform::homeDirectory().string();
    else home = homeOfUser(user);
    if (!home || home->empty()) return std::string(path);
    // "~" of a home at "/" keeps a single slash.
    if (*home == "/" && !rest.empty()) return rest;
    return *home + rest;
}

// Purely textual, so "link/../x" becomes "x" even if the link leads elsewhere. Normalizing
// "a/b/.." leaves "a/", hence the loop, which spares the root "/"; an empty path becomes ".".
std::filesystem::path TextHookPaths::standardized(const std::filesystem::path& path) {
    auto normal = path.lexically_normal();
    auto text = normal.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return std::filesystem::path(text.empty() ? "." : text);
}

std::filesystem::path TextHookPaths::resolvingSymlinks(const std::filesystem::path& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr) return std::filesystem::path(resolved);
    return standardized(path);
}

std::string TextHookPaths::extension(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
    // The cast to unsigned char is required: tolower is undefined for the negative values that
    // bytes above 127 can have as plain char.
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// Lists the project's two fixed folders first, then the configured ones, with relative entries
// joined to the project root: "../shared" under "/p/app" becomes "/p/shared". Duplicates are
// recognized by exact text only, and the first one keeps its place.
std::vector<std::string> TextHookPaths::editableRoots(std::string_view projectRoot,
                                                      const std::vector<std::string>& documentationDirectories) {
    const std::filesystem::path root(projectRoot);
    std::vector<std::string> roots{(root / ".velmarix/notes").string(), (root / "docs").string()};
    for (const auto& folder : documentationDirectories) {
        const std::string expanded = expandingTilde(folder);
        if (expanded.starts_with('/')) roots.push_back(expanded);
        else roots.push_back(standardized(root / expanded).string());
    }
    std::vector<std::string> unique;
    std::unordered_set<std::string> seen;
    for (auto& r : roots)
        if (seen.insert(r).second) unique.push_back(std::move(r));
    return unique;
}

bool TextHookPaths::contains(const std::filesystem::path& url, const std::vector<std::string>& roots) {
    const std::string p = resolvingSymlinks(url).string();
    for (const auto& root : roots) {
        const std::string r = resolvingSymlinks(root).string();
        // A root is not inside itself, but it may lie inside another root, so the search goes on.
        if (p == r) continue;
        // The added slash keeps "/p/docs2" from passing as part of "/p/docs". The root "/" already
        // ends in one, and "//" would match nothing.
        const std::string prefix = r == "/" ? "/" : r + "/";
        if (p.starts_with(prefix)) return true;
    }
    return false;
}

}  // namespace VelmarTextHooks
