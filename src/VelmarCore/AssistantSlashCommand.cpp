/*
 * Turns composer text into a slash command and supplies the help text. Parsing trims the input,
 * splits it at the first run of white space, checks and lower-cases the name, and keeps the rest
 * as the argument. The work runs on decoded code points that remember their byte ranges, so
 * Unicode white space is recognised and cuts never fall inside a character.
 */
#include "VelmarCore/AssistantSlashCommand.h"

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <vector>

namespace VelmarCore {

namespace {

struct CodePoint {
    UChar32 value;
    std::size_t begin, end;  // byte range
};

std::vector<CodePoint> codePoints(std::string_view text) {
    std::vector<CodePoint> out;
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    int32_t length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        int32_t begin = i;
        UChar32 c;
        // U8_NEXT advances i past the sequence it reads and yields a negative value for ill-formed
        // UTF-8. Such bytes stay in the list with their range, and the helpers below test for the
        // negative value.
        U8_NEXT(s, i, length, c);
        out.push_back({c, std::size_t(begin), std::size_t(i)});
    }
    return out;
}

bool isSpace(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

std::string_view trimmed(std::string_view text) {
    auto points = codePoints(text);
    std::size_t first = 0, last = points.size();
    while (first < last && isSpace(points[first].value)) ++first;
    while (last > first && isSpace(points[last - 1].value)) --last;
    if (first == last) return {};
    // The result is a view into the caller's text, so it lives no longer than that text does.
    return text.substr(points[first].begin, points[last - 1].end - points[first].begin);
}

bool isNameCharacter(UChar32 c) {
    if (c == '-' || c == '_' || c == ':') return true;
    if (c < 0) return false;
    // Combining marks count as letters, so an accent typed as a separate code point does not break
    // a name.
    constexpr uint32_t letters = U_GC_L_MASK | U_GC_M_MASK;
    constexpr uint32_t numbers = U_GC_N_MASK;
    return (U_GET_GC_MASK(c) & (letters | numbers)) != 0;
}

}  // namespace

// For example, " /Goal edit  ship it " gives the name "goal" and the argument "edit  ship it",
// with inner spacing kept. Blank input and ordinary prose give nullopt.
std::optional<AssistantSlashCommand> AssistantSlashCommand::parse(std::string_view text) {
    std::string_view input = trimmed(text);
    if (input.empty()) return std::nullopt;
    auto points = codePoints(input);
    std::size_t split = 0;
    while (split < points.size() && !isSpace(points[split].value)) ++split;
    std::string_view first = input.substr(0, split < points.size() ? points[split].begin : input.size());
    bool hasSecond = split < points.size();
    std::string_view second;
    if (hasSecond) {
        std::size_t rest = split;
        while (rest < points.size() && isSpace(points[rest].value)) ++rest;
        second = rest < points.size() ? input.substr(points[rest].begin) : std::string_view();
    }
    // The bare word works without a slash only when it stands alone and in lower case; "clear the
    // table" falls through and is rejected below.
    if (!hasSecond && first == "clear") return AssistantSlashCommand{"clear", ""};
    // A split below 2 means there is nothing after the slash, so "/" alone is no command.
    if (!first.starts_with('/') || split < 2) return std::nullopt;
    std::string_view name = first.substr(1);
    for (const auto& p : codePoints(name)) {
        // One bad character rejects the whole input, so a path such as "/usr/bin" is not taken for
        // a command.
        if (!isNameCharacter(p.value)) return std::nullopt;
    }
    std::string lower;
    // The root locale keeps the result independent of the user's language; Turkish rules would
    // turn "I" into a dotless i.
    icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), int32_t(name.size()))).toLower(icu::Locale::getRoot()).toUTF8String(lower);
    return AssistantSlashCommand{lower, std::string(trimmed(second))};
}

std::string AssistantSlashCommand::firstArgumentWord() const {
    // Trimmed again because argument is a public field; a leading space would otherwise give an
    // empty word. An empty argument returns an empty string.
    std::string_view input = trimmed(argument);
    for (const auto& p : codePoints(input))
        if (isSpace(p.value)) return std::string(input.substr(0, p.begin));
    return std::string(input);
}

std::string AssistantSlashCommand::help(std::string_view harness) {
    static const char* const general[] = {
        "`/clear` · `/new` — New conversation; earlier history remains saved.",
        "`/compact` — Compact the current context.",
        "`/help` — Available commands.",
        "Claude's advertised commands and skills can also be used, including `/goal` when provided by the installed "
        "version.",
    };
    static const char* const codex[] = {
        "`/clear` · `/new` — New conversation; earlier history remains saved.",
        "`/compact` — Compact the current context.",
        "`/help` — Available commands.",
        "`/voice` · `/voice stop` · `/voice mute` · `/voice settings` — Native voice conversation.",
        "`/goal` — Show the native goal.",
        "`/goal <objective>` or `/goal edit <objective>` — Set or edit it (up to 4,000 characters).",
        "`/goal pause` · `/goal resume` · `/goal clear` — Manage the native goal.",
    };
    std::string out;
    auto join = [&](const auto& paragraphs) {
        for (const char* p : paragraphs) {
            // The blank line goes between entries, not before the first, so Markdown shows each as
            // its own paragraph.
            if (!out.empty()) out += "\n\n";
            out += p;
        }
    };
    // The match is exact; every other harness name gets the general list.
    if (harness == "codex") join(codex);
    else join(general);
    return out;
}

}  // namespace VelmarCore
