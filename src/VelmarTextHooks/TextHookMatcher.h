#pragma once
// Decides which text hooks apply at one position of terminal text, under a
// short time budget; checks a rule before it is saved, tests one on sample
// text, and picks the remembered match among several. Every operation may run
// on any thread and stops early when its stop token is triggered.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "VelmarTextHooks/TextHookRecords.h"

namespace VelmarTextHooks {

// Seconds on a monotonic clock; an empty one reads the system's uptime.
using UptimeClock = std::function<double()>;
// Told of matching work as it is spent, in ticks.
using TextHookWorkObserver = std::function<void(std::int64_t ticks)>;

using TextHookValidationError = std::variant<TextHookFailure, TextHookExpressionError>;
std::string describe(const TextHookValidationError& error);

class TextHookMatcher {
public:
    static constexpr double terminalBudget = 0.035;
    static constexpr double previewBudget = 0.1;
    static constexpr std::size_t previewLimit = 64;
    // Matching counts work, not time, in ticks: a unit of ICU's time limit
    // (its match callback) is 64 ticks, every 2,048 start positions tried one
    // tick, and every pattern searched one more. The terminal budget buys
    // this many ticks in all (about 64 of ICU's units).
    static constexpr std::int64_t terminalWork = 4096;
    static constexpr std::int64_t ticksPerEngineUnit = 64;
    static constexpr std::int64_t positionsPerTick = 2048;
    // Existence tests of one call, rule files and path candidates together.
    static constexpr std::int64_t terminalFileTests = 1024;

    // Rule matches that cover `offset` (a UTF-16 offset into `text`), in rule
    // order, then at most one built-in path match. Never fails: an empty list
    // when the offset is outside the text or the search is stopped. The
    // budget is shared by every pattern in rule order (the user's rules, then
    // the applets'): once it is spent, later patterns are not searched.
    static std::vector<TextHookMatch> matches(std::u16string_view text, std::int64_t offset,
                                              const TextHookContext& context, const TextHookSettings& settings,
                                              const std::vector<TextHookRule>& appletRules, double budget,
                                              std::stop_token stop = {}, const TextHookWorkObserver& observer = {});

    static std::expected<TextHookPreviewResult, TextHookValidationError> preview(const TextHookRule& rule,
                                                                                 std::u16string_view text,
                                                                                 double budget,
                                                                                 std::stop_token stop = {},
                                                                                 const UptimeClock& clock = {});

    static std::optional<TextHookMatch> preferred(const std::vector<TextHookMatch>& matches,
                                                  const std::map<std::string, std::string>& remembered);

    static std::expected<void, TextHookValidationError> validate(const TextHookRule& rule);

    static TextRange localSearchRange(std::u16string_view text, std::int64_t offset);
    // The whole call's budget in [0, 0.035], and each distinct pattern's share of it.
    static double totalBudget(double budget);
    static double patternBudget(double budget, std::size_t distinctPatterns);
    // The same two in units of work.
    static std::int64_t totalWork(double budget);
    static std::int64_t patternWork(double budget, std::size_t distinctPatterns);
};

}  // namespace VelmarTextHooks
