/*
 * Compiles pattern text into shared, immutable ICU patterns and remembers the recently used ones.
 * Text that may be wrong goes through a path that returns an error value, while constants go
 * through one that aborts. The cache looks up under its lock, compiles with the lock released,
 * then locks again to insert the result and evict from the old end.
 */
#include "VelmarTextHooks/TextHookRegex.h"

#include <unicode/utypes.h>

#include <cstdlib>
#include <list>
#include <mutex>
#include <unordered_map>


namespace VelmarTextHooks {

std::expected<CompiledPattern, TextHookExpressionError> compilePattern(std::string_view pattern) {
    const auto source = icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
    UParseError where{};
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(source, 0, where, status));
    if (U_FAILURE(status) || !compiled) {
        std::string message = "The regular expression is invalid (" + std::string(u_errorName(status));
        // The position is left out when both fields are still zero.
        if (where.line > 0 || where.offset > 0)
            message += ", line " + std::to_string(where.line) + ", offset " + std::to_string(where.offset);
        message += ").";
        return std::unexpected(TextHookExpressionError{std::move(message), static_cast<int>(status)});
    }
    return CompiledPattern(std::move(compiled));
}

CompiledPattern compileConstant(const char16_t* pattern) {
    UParseError where{};
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(icu::UnicodeString(pattern), 0, where, status));
    if (U_FAILURE(status) || !compiled) std::abort();
    return CompiledPattern(std::move(compiled));
}

// The list owns the entries and the map holds iterators into it, so both must change together
// under the mutex.
struct TextHookRegexCache::State {
    mutable std::mutex mutex;
    std::list<std::pair<std::string, CompiledPattern>> order;  // most recent first
    std::unordered_map<std::string, std::list<std::pair<std::string, CompiledPattern>>::iterator> index;
};

TextHookRegexCache::TextHookRegexCache() : state_(std::make_unique<State>()) {}

TextHookRegexCache& TextHookRegexCache::shared() {
    // Never deleted, so code that runs during static destruction can still use it.
    static TextHookRegexCache* cache = new TextHookRegexCache();
    return *cache;
}

std::expected<CompiledPattern, TextHookExpressionError> TextHookRegexCache::compiled(const std::string& pattern) {
    {
        std::lock_guard lock(state_->mutex);
        if (auto it = state_->index.find(pattern); it != state_->index.end()) {
            // Splicing relinks the node without invalidating the iterator kept in the index.
            state_->order.splice(state_->order.begin(), state_->order, it->second);
            return it->second->second;
        }
    }
    // Compiled outside the lock; two threads may compile the same text once each.
    auto compiled = compilePattern(pattern);
    // Failures are not cached; an invalid pattern is compiled again on each request.
    if (!compiled) return compiled;
    std::lock_guard lock(state_->mutex);
    // Another thread may have inserted this text meanwhile. With two nodes for one key, evicting
    // the older would remove the index entry of the newer.
    if (auto it = state_->index.find(pattern); it != state_->index.end()) return it->second->second;
    state_->order.emplace_front(pattern, *compiled);
    state_->index[pattern] = state_->order.begin();
    while (state_->order.size() > countLimit) {
        // The key lives in the node that pop_back destroys, so the index entry goes first.
        state_->index.erase(state_->order.back().first);
        state_->order.pop_back();
    }
    return compiled;
}

std::size_t TextHookRegexCache::count() const {
    std::lock_guard lock(state_->mutex);
    return state_->order.size();
}

}  // namespace VelmarTextHooks
