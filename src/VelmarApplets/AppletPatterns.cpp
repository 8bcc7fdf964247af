/*
 * Compiles regular expressions with ICU and applies them to UTF-8 text. Patterns used for matching
 * stay in a process-wide cache behind a mutex, while the compile check builds a pattern of its own
 * and leaves that cache alone.
 */
#include "VelmarApplets/AppletPatterns.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "VelmarCore/Text.h"
#include "VelmarCore/TextRules.h"

namespace VelmarApplets {

bool matchesWhole(std::string_view pattern, std::string_view text) {
    static std::mutex lock;
    // Entries are not erased, and map nodes keep their address when others are added, so the raw
    // pointer taken under the lock stays valid after it. `std::less<>` allows the lookup without
    // building a string.
    static std::map<std::string, std::unique_ptr<icu::RegexPattern>, std::less<>> compiled;
    const icu::RegexPattern* regex = nullptr;
    {
        std::lock_guard guard(lock);
        auto it = compiled.find(pattern);
        if (it == compiled.end()) {
            UErrorCode status = U_ZERO_ERROR;
            std::unique_ptr<icu::RegexPattern> p(icu::RegexPattern::compile(
                icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size()))), 0,
                status));
            // A pattern that fails to compile counts as no match and is not cached, so it is
            // compiled again on the next call.
            if (U_FAILURE(status)) return false;
            it = compiled.emplace(std::string(pattern), std::move(p)).first;
        }
        regex = it->second.get();
    }
    // ICU's conversion would replace bad bytes with U+FFFD, which a pattern such as "." could then
    // match.
    if (!VelmarCore::isValidUTF8(text)) return false;
    UErrorCode status = U_ZERO_ERROR;
    const auto subject = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The matcher refers to `subject` without copying it, so `subject` must outlive it.
    std::unique_ptr<icu::RegexMatcher> matcher(regex->matcher(subject, status));
    if (U_FAILURE(status)) return false;
    const bool whole = matcher->matches(status);
    return U_SUCCESS(status) && whole;
}

std::optional<std::string> patternCompileError(std::string_view pattern) {
    if (!VelmarCore::isValidUTF8(pattern)) return std::string("The regular expression is not valid UTF-8.");
    UErrorCode status = U_ZERO_ERROR;
    UParseError where{};
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size()))), 0, where,
        status));
    if (U_SUCCESS(status)) return std::nullopt;
    return "The regular expression does not compile (" + std::string(u_errorName(status)) + " at offset " +
           std::to_string(where.offset) + ").";
}

std::size_t characterCount(std::string_view text) { return VelmarCore::graphemeCount(text); }

}  // namespace VelmarApplets
