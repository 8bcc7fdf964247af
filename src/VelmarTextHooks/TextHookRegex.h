#pragma once
// Compiled expressions shared by the matcher, validation and the path finder.
// ICU's patterns are immutable and may be shared between threads; each search
// makes its own matcher. Internal to the module.
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "VelmarTextHooks/TextHookRecords.h"

namespace VelmarTextHooks {

using CompiledPattern = std::shared_ptr<const icu::RegexPattern>;

// Compiles without options; a fatal error for the module's own constant patterns.
std::expected<CompiledPattern, TextHookExpressionError> compilePattern(std::string_view pattern);
CompiledPattern compileConstant(const char16_t* pattern);

// A thread-safe least-recently-used cache of compiled patterns keyed by pattern text.
class TextHookRegexCache {
public:
    static constexpr std::size_t countLimit = 4096;
    static TextHookRegexCache& shared();

    std::expected<CompiledPattern, TextHookExpressionError> compiled(const std::string& pattern);
    std::size_t count() const;

private:
    struct State;
    TextHookRegexCache();
    std::unique_ptr<State> state_;
};

// A read-only ICU view of UTF-16 text that must outlive it.
inline icu::UnicodeString aliasing(std::u16string_view text) {
    return icu::UnicodeString(false, text.data(), static_cast<int32_t>(text.size()));
}

}  // namespace VelmarTextHooks
