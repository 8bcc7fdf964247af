#pragma once
// Puts typed arguments into the placeholders of a table text: %@, %d, %i,
// %u, %ld, %li, %lu, %lld, %llu, %% and the positional forms (%2$@, %1$ld).
// Never printf: a placeholder that cannot be read, or that names an argument
// not passed, is shown as it is written, and braces have no meaning.
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace VelmarOnboarding {

class TextArgument {
public:
    TextArgument(std::string text) : value_(std::move(text)) {}
    TextArgument(std::string_view text) : value_(std::string(text)) {}
    TextArgument(const char* text) : value_(std::string(text ? text : "")) {}
    template <std::integral I>
        requires(!std::same_as<I, bool> && !std::same_as<I, char>)
    TextArgument(I number) {
        if constexpr (std::is_signed_v<I>) {
            value_ = static_cast<std::int64_t>(number);
        } else {
            value_ = static_cast<std::uint64_t>(number);
        }
    }

    const std::variant<std::string, std::int64_t, std::uint64_t>& value() const { return value_; }

private:
    std::variant<std::string, std::int64_t, std::uint64_t> value_;
};

std::string formatText(std::string_view format, const std::vector<TextArgument>& arguments);

}  // namespace VelmarOnboarding
