/*
 * Builds the output in one pass over the format: plain text is copied, and at a percent sign a
 * small parser decides whether a placeholder follows. A readable one is replaced by the argument
 * it selects, turned to text according to the argument's own type and the conversion letter.
 */
#include "VelmarOnboarding/TextFormatter.h"

#include <fmt/format.h>

#include <optional>

namespace VelmarOnboarding {

namespace {

struct Placeholder {
    std::size_t length = 0;             // bytes from the '%' on
    std::optional<std::size_t> position;  // 1-based, for %n$
    char conversion = 0;                // '@', 'd', 'i' or 'u'
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads the placeholder after the '%' at `start`; none when it is not one.
std::optional<Placeholder> readPlaceholder(std::string_view format, std::size_t start) {
    std::size_t i = start + 1;
    Placeholder p;
    // A positional index: digits followed by '$'.
    std::size_t j = i;
    while (j < format.size() && isDigit(format[j]) && j - i < 4) ++j;
    // Digits count only as a position before '$'. In "%2$@" the position is 2 and reading goes on
    // at '@'; in "%2d" i stays on the '2', which is no conversion, so the text is kept.
    if (j > i && j < format.size() && format[j] == '$') {
        std::size_t index = 0;
        for (std::size_t k = i; k < j; ++k) index = index * 10 + static_cast<std::size_t>(format[k] - '0');
        if (index == 0) return std::nullopt;
        p.position = index;
        i = j + 1;
    }
    int longs = 0;
    while (i < format.size() && format[i] == 'l' && longs < 2) {
        ++longs;
        ++i;
    }
    if (i >= format.size()) return std::nullopt;
    const char c = format[i];
    // An 'l' goes with integers only, so "%l@" is refused.
    if (c == '@' && longs == 0) {
        p.conversion = '@';
    } else if (c == 'd' || c == 'i' || c == 'u') {
        p.conversion = c;
    } else {
        return std::nullopt;
    }
    p.length = i + 1 - start;
    return p;
}

std::string render(const TextArgument& argument, char conversion) {
    return std::visit(
        [conversion](const auto& value) -> std::string {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, std::string>) {
                // The conversion letter is ignored for text: a string passed to %d appears
                // unchanged.
                return value;
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                // An unsigned placeholder shows the bits as unsigned, like C would.
                if (conversion == 'u') return fmt::format("{}", static_cast<std::uint64_t>(value));
                return fmt::format("{}", value);
            } else {
                // A signed placeholder shows the bits as signed, so the largest 64-bit unsigned
                // value gives -1.
                if (conversion == 'd' || conversion == 'i')
                    return fmt::format("{}", static_cast<std::int64_t>(value));
                return fmt::format("{}", value);
            }
        },
        argument.value());
}

}  // namespace

std::string formatText(std::string_view format, const std::vector<TextArgument>& arguments) {
    std::string out;
    out.reserve(format.size());
    std::size_t next = 0;  // the argument of the next placeholder without a position
    std::size_t i = 0;
    while (i < format.size()) {
        const auto percent = format.find('%', i);
        if (percent == std::string_view::npos) {
            out.append(format.substr(i));
            break;
        }
        out.append(format.substr(i, percent - i));
        if (percent + 1 < format.size() && format[percent + 1] == '%') {
            out.push_back('%');
            i = percent + 2;
            continue;
        }
        const auto placeholder = readPlaceholder(format, percent);
        if (!placeholder) {
            out.push_back('%');  // a stray percent sign stays as written
            i = percent + 1;
            continue;
        }
        // Explicit positions leave the running counter alone: "%2$@ %@" with the arguments a and b
        // gives "b a".
        const std::size_t index = placeholder->position ? *placeholder->position - 1 : next++;
        if (index < arguments.size()) {
            out.append(render(arguments[index], placeholder->conversion));
        } else {
            // With the single argument a, "%@ %@" becomes "a %@".
            out.append(format.substr(percent, placeholder->length));
        }
        i = percent + placeholder->length;
    }
    return out;
}

}  // namespace VelmarOnboarding
