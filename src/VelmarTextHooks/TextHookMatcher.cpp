/*
 * Matches regular-expression rules against terminal text and turns the hits into actions with
 * their captured text filled in. The live path, matches, searches each distinct pattern once in a
 * window around the offset through firstMatch, bounded by counted ticks. It then expands the
 * action, resolves a file where one is needed, tries the built-in path candidates and drops
 * matches that a project's own rule overrides. The preview path validates one rule and collects
 * matches over the whole sample text, bounded by a clock. Both run ICU through a SearchControl,
 * whose callbacks end a search on a stop request or a spent budget.
 */
#include "VelmarTextHooks/TextHookMatcher.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "VelmarCore/TextRules.h"
#include "VelmarPlatform/Clock.h"
#include "VelmarTextHooks/TextHookPaths.h"
#include "VelmarTextHooks/TextHookRegex.h"
#include "VelmarTextHooks/TextHookText.h"

namespace VelmarTextHooks {

std::string describe(const TextHookValidationError& error) {
    // Every alternative of the error variant has to carry a message member, or this generic
    // visitor no longer compiles.
    return std::visit([](const auto& e) -> std::string { return e.message; }, error);
}

namespace {

constexpr std::size_t maximumPatternBytes = 4096;
constexpr std::size_t maximumNameCharacters = 200;
constexpr std::size_t maximumParameters = 64;
constexpr std::size_t maximumParameterBytes = 8192;
// The smallest share a pattern gets when many divide a small budget, in the same unit as the
// budget. patternBudget still caps it at the total.
constexpr double patternBudgetFloor = 0.0005;

// The capture groups of one expression match; absent for a group that took no part.
struct ExpressionMatch {
    // Kept with the groups because expand needs the pattern to turn a group name into its number.
    CompiledPattern pattern;
    std::vector<std::optional<TextRange>> groups;
    // Needs group 0 to be present, which holds for what capture returns after a successful find.
    TextRange range() const { return *groups.front(); }
};

// Shared by both engine callbacks: the find-progress one comes for every
// start position, so one long backtracking attempt reports only through the
// match callback. With `counting` the search is bounded by ticks of work;
// otherwise by the clock.
struct SearchControl {
    std::stop_token stop;
    // A reference, so the clock must outlive the control; firstMatch uses a static empty one for
    // that reason.
    const UptimeClock& clock;
    double deadline = 0;
    bool counting = false;
    std::int64_t allowance = 0;
    std::int64_t positions = 0;
    const TextHookWorkObserver* observer = nullptr;
    // The two flags record why a callback ended the search. Stop is tested before the budget, so a
    // search that is both stopped and out of budget counts as cancelled.
    bool cancelled = false;
    bool timedOut = false;

    double now() const { return clock ? clock() : VelmarPlatform::uptimeSeconds(); }
    bool spent() const { return counting ? allowance <= 0 : now() >= deadline; }
    void charge(std::int64_t ticks) {
        // Clamping to what is left keeps the allowance from going below zero and makes the ticks
        // told to the observer add up to exactly what was spent. With 10 left, a charge of 64
        // reports 10.
        ticks = std::min(ticks, allowance);
        if (ticks <= 0) return;
        allowance -= ticks;
        if (observer && *observer) (*observer)(ticks);
    }
    bool keepGoing(bool unit) {
        if (counting) {
            // A match callback costs 64 ticks. Find callbacks are counted instead, and the
            // 2,048th, 4,096th and so on cost one tick each.
            if (unit) charge(TextHookMatcher::ticksPerEngineUnit);
            else if (++positions % TextHookMatcher::positionsPerTick == 0) charge(1);
        }
        if (stop.stop_requested()) {
            cancelled = true;
            return false;
        }
        if (spent()) {
            timedOut = true;
            return false;
        }
        return true;
    }
};

UBool U_CALLCONV onFindProgress(const void* context, int64_t) {
    // ICU hands the context back as a const pointer. Casting that away is legal because
    // makeMatcher registered a control that is not const.
    return static_cast<SearchControl*>(const_cast<void*>(context))->keepGoing(false);
}

UBool U_CALLCONV onMatchProgress(const void* context, int32_t) {
    return static_cast<SearchControl*>(const_cast<void*>(context))->keepGoing(true);
}

// Returns null on any ICU failure. The matcher refers to both the input and the control, so
// callers declare those two first and they are destroyed after it.
std::unique_ptr<icu::RegexMatcher> makeMatcher(const CompiledPattern& pattern, const icu::UnicodeString& input,
                                               SearchControl& control) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(input, status));
    if (U_FAILURE(status) || !matcher) return nullptr;
    matcher->setFindProgressCallback(onFindProgress, &control, status);
    matcher->setMatchCallback(onMatchProgress, &control, status);
    // The engine's own work limit backs the count up.
    if (control.counting) {
        // A full allowance of 4,096 ticks is 4,095 after the opening charge, giving 4095 / 64 + 1
        // = 64 units. The lower clamp matters because ICU reads a limit of 0 as no limit.
        const auto units = control.allowance / TextHookMatcher::ticksPerEngineUnit + 1;
        matcher->setTimeLimit(static_cast<int32_t>(std::clamp<std::int64_t>(units, 1, INT32_MAX)), status);
    }
    if (U_FAILURE(status)) return nullptr;
    return matcher;
}

ExpressionMatch capture(const CompiledPattern& pattern, const icu::RegexMatcher& matcher) {
    ExpressionMatch match{pattern, {}};
    const int32_t count = matcher.groupCount();
    match.groups.reserve(static_cast<std::size_t>(count) + 1);
    for (int32_t n = 0; n <= count; ++n) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t start = matcher.start(n, status), end = matcher.end(n, status);
        // ICU gives -1 as the start of a group that took no part. It is stored as an absent entry,
        // so the index in the list stays equal to the group number.
        if (U_FAILURE(status) || start < 0) match.groups.emplace_back();
        else match.groups.push_back(TextRange{start, end - start});
    }
    return match;
}

const CompiledPattern& captureTokens() {
    // Compiled once, on first use; the language makes that initialization thread-safe. Digits are
    // taken greedily, so "$12" means group 12 and not group 1 followed by "2". Text such as
    // "${a-b}" is no token and stays as written.
    static const CompiledPattern pattern = compileConstant(u"\\$(\\$|[0-9]+|\\{[A-Za-z_][A-Za-z0-9_]*\\})");
    return pattern;
}

std::u16string_view slice(std::u16string_view text, TextRange range) {
    return text.substr(static_cast<std::size_t>(range.location), static_cast<std::size_t>(range.length));
}

// Replaces "$$", "$n" and "${name}" in one parameter value from the last to
// the first, so the earlier ones keep their places; inserted text is not
// scanned again.
std::string expand(const std::string& value, const ExpressionMatch& match, std::u16string_view text) {
    std::u16string templ = utf16(value);
    struct Token {
        int32_t start, end, groupStart, groupEnd;
    };
    std::vector<Token> tokens;
    {
        // This block ends the input and the matcher before templ is edited below; the tokens hold
        // plain offsets and so survive it.
        const icu::UnicodeString input = aliasing(templ);
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> matcher(captureTokens()->matcher(input, status));
        if (U_FAILURE(status) || !matcher) return value;
        while (matcher->find(status) && U_SUCCESS(status)) {
            UErrorCode s = U_ZERO_ERROR;
            tokens.push_back({matcher->start(s), matcher->end(s), matcher->start(1, s), matcher->end(1, s)});
            if (U_FAILURE(s)) return value;
        }
    }
    if (tokens.empty()) return value;
    auto groupText = [&](std::int64_t n) -> std::u16string {
        // A group that does not exist or took no part expands to nothing, so "$9" vanishes from
        // the value when the pattern has two groups.
        if (n < 0 || static_cast<std::size_t>(n) >= match.groups.size() || !match.groups[n]) return {};
        return std::u16string(slice(text, *match.groups[n]));
    };
    for (auto it = tokens.rbegin(); it != tokens.rend(); ++it) {
        const std::u16string token = templ.substr(it->groupStart, it->groupEnd - it->groupStart);
        std::u16string replacement;
        if (token == u"$") {
            replacement = u"$";
        } else if (token.front() == u'{') {
            const std::u16string name = token.substr(1, token.size() - 2);
            UErrorCode status = U_ZERO_ERROR;
            const int32_t number = match.pattern->groupNumberFromName(aliasing(name), status);
            // An unknown name leaves the replacement empty, so the token is removed and not left
            // in the value.
            if (U_SUCCESS(status)) replacement = groupText(number);
        } else {
            std::int64_t n = 0;
            bool fits = true;
            for (char16_t u : token) {
                const int d = u - u'0';
                // Tests before multiplying, so n cannot overflow. 9223372036854775807 still fits;
                // one more in the last digit does not, and the token then expands to nothing.
                if (n > (std::numeric_limits<std::int64_t>::max() - d) / 10) {
                    fits = false;
                    break;
                }
                n = n * 10 + d;
            }
            if (fits) replacement = groupText(n);
        }
        templ.replace(it->start, it->end - it->start, replacement);
    }
    return utf8(templ);
}

TextHookAction expandedAction(const TextHookAction& action, const ExpressionMatch& match, std::u16string_view text) {
    TextHookAction out = action;
    // Only the parameter values are expanded; keys and the other fields are copied as they are.
    for (auto& [key, value] : out.parameters) value = expand(value, match, text);
    return out;
}

bool validPatternSize(const std::string& pattern) {
    return !pattern.empty() && pattern.size() <= maximumPatternBytes;
}

// The first match of `pattern` in the window that covers `offset`, within
// `allowance` ticks of work; `spent` gets what the search cost.
std::optional<ExpressionMatch> firstMatch(const std::string& patternText, std::u16string_view text,
                                          std::int64_t offset, TextRange window, std::int64_t allowance,
                                          const std::stop_token& stop, const TextHookWorkObserver& observer,
                                          std::int64_t& spent) {
    spent = 0;
    // These early returns leave spent at 0. A pattern reached after the budget is gone therefore
    // costs nothing and counts as not found.
    if (stop.stop_requested() || allowance <= 0 || !validPatternSize(patternText)) return std::nullopt;
    auto pattern = TextHookRegexCache::shared().compiled(patternText);
    if (!pattern) return std::nullopt;
    static const UptimeClock noClock;
    SearchControl control{stop, noClock};
    control.counting = true;
    control.allowance = allowance;
    control.observer = &observer;
    // Every pattern searched costs a tick, however quick.
    control.charge(1);
    struct Charge {
        const SearchControl& control;
        std::int64_t allowance;
        std::int64_t& spent;
        // Runs on every later way out, so the caller learns the cost of a failed or interrupted
        // search too. The opening tick is included because the full allowance is passed in.
        ~Charge() { spent = allowance - std::max<std::int64_t>(control.allowance, 0); }
    } charge{control, allowance, spent};
    const icu::UnicodeString input = aliasing(text);
    auto matcher = makeMatcher(*pattern, input, control);
    if (!matcher) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    matcher->region(window.location, window.end(), status);
    // Look-around sees past the window; "^" and "$" do not match at its edges.
    matcher->useTransparentBounds(true);
    matcher->useAnchoringBounds(false);
    if (U_FAILURE(status)) return std::nullopt;
    while (matcher->find(status) && U_SUCCESS(status)) {
        if (stop.stop_requested()) return std::nullopt;
        UErrorCode s = U_ZERO_ERROR;
        const int32_t start = matcher->start(s), end = matcher->end(s);
        if (U_FAILURE(s)) return std::nullopt;
        // The end is exclusive and empty matches are passed over. For offset 5, a match over [3,
        // 8) is taken, while one over [3, 5) is not and the search goes on.
        if (end - start >= 1 && start <= offset && offset < end) return capture(*pattern, *matcher);
        // Later matches begin later still, so none of them can cover the offset.
        if (start > offset) return std::nullopt;
        // With an allowance of 1 the opening charge leaves nothing, so the search ends here after
        // one miss even if no callback ran.
        if (control.spent()) return std::nullopt;
    }
    return std::nullopt;
}

bool sameResolvedFile(const TextHookFile& a, const TextHookFile& b) {
    // Compares resolved paths, so a symbolic link and its target count as the same file.
    return TextHookPaths::resolvingSymlinks(a.url) == TextHookPaths::resolvingSymlinks(b.url);
}

}  // namespace

TextRange TextHookMatcher::localSearchRange(std::u16string_view text, std::int64_t offset) {
    return textHookSearchWindow(text, offset);
}

double TextHookMatcher::totalBudget(double budget) {
    // NaN and infinity give the full terminal budget, while a negative budget gives none.
    if (!std::isfinite(budget)) return terminalBudget;
    if (budget < 0) return 0;
    return std::min(budget, terminalBudget);
}

double TextHookMatcher::patternBudget(double budget, std::size_t distinctPatterns) {
    const double total = totalBudget(budget);
    // The count is held to 1 through 64, which avoids dividing by zero. At the full 0.035, 64
    // patterns get about 0.00055 each, above the floor. At 0.01 they would get 0.00016, so each is
    // given 0.0005 and the shares add up to more than the total; matches therefore also caps each
    // search by the work left.
    const auto count = static_cast<double>(std::clamp<std::size_t>(distinctPatterns, 1, 64));
    if (total / count >= patternBudgetFloor) return total / count;
    return std::min(total, patternBudgetFloor);
}

std::int64_t TextHookMatcher::totalWork(double budget) {
    // Scales linearly: 0.035 gives 4,096 ticks and 0.0175 gives 2,048.
    return std::llround(totalBudget(budget) / terminalBudget * static_cast<double>(terminalWork));
}

std::int64_t TextHookMatcher::patternWork(double budget, std::size_t distinctPatterns) {
    const double share = patternBudget(budget, distinctPatterns);
    if (!(share > 0)) return 0;
    // A positive share never rounds down to zero ticks. Three patterns at the full budget get
    // 1,365 each, and the floor of 0.0005 comes to 59.
    return std::max<std::int64_t>(1, std::llround(share / terminalBudget * static_cast<double>(terminalWork)));
}

std::vector<TextHookMatch> TextHookMatcher::matches(std::u16string_view text, std::int64_t offset,
                                                    const TextHookContext& context, const TextHookSettings& settings,
                                                    const std::vector<TextHookRule>& appletRules, double budget,
                                                    std::stop_token stop, const TextHookWorkObserver& observer) {
    if (stop.stop_requested() || offset < 0 || offset >= static_cast<std::int64_t>(text.size())) return {};

    // Holds pointers into settings.rules and appletRules, so neither list may change during the
    // call. User rules come first, which decides both the order of results and who spends the
    // budget first.
    std::vector<const TextHookRule*> kept;
    auto consider = [&](const TextHookRule& rule) {
        if (!rule.enabled || settings.disabledHookIDs.contains(rule.id)) return;
        // A rule without a project applies everywhere; one with a project needs the same project
        // in the context.
        if (rule.projectID && rule.projectID != context.projectID) return;
        kept.push_back(&rule);
    };
    for (const auto& rule : settings.rules) consider(rule);
    for (const auto& rule : appletRules) consider(rule);

    std::unordered_set<std::string> distinct;
    for (const auto* rule : kept) distinct.insert(rule->pattern);
    const std::int64_t perPattern = patternWork(budget, distinct.size());
    std::int64_t workLeft = totalWork(budget);
    // One counter for the whole call, handed to each resolve below, so rule files and path
    // candidates draw on the same limit.
    TextHookFileTests fileTests{terminalFileTests};
    const TextRange window = localSearchRange(text, offset);
    // Keyed by pattern text and holding misses as well, so rules that share a pattern cost one
    // search and differ only in their actions.
    std::unordered_map<std::string, std::optional<ExpressionMatch>> outcomes;

    std::vector<TextHookMatch> found;
    for (const auto* rule : kept) {
        if (stop.stop_requested()) return {};
        auto outcome = outcomes.find(rule->pattern);
        if (outcome == outcomes.end()) {
            // One budget for the whole call: a pattern gets its share of what is left.
            std::int64_t spent = 0;
            // The share is fixed in advance: what a quick pattern leaves unused does not enlarge
            // the share of later ones.
            auto found = firstMatch(rule->pattern, text, offset, window, std::min(perPattern, workLeft), stop,
                                    observer, spent);
            workLeft -= spent;
            outcome = outcomes.emplace(rule->pattern, std::move(found)).first;
        }
        if (!outcome->second) continue;
        const ExpressionMatch& match = *outcome->second;
        TextHookMatch result{rule->id, rule->name, rule->source, rule->pattern, match.range(),
                             utf8(slice(text, match.range())), expandedAction(rule->action, match, text), std::nullopt};
        // Applet matches need no file and are kept without touching the file system.
        if (result.action.destination == TextHookDestination::applet) {
            found.push_back(std::move(result));
            continue;
        }
        const auto path = result.action.parameters.find("path");
        // The expanded "path" parameter names the file if the rule has one, otherwise the matched
        // text does. A match whose file does not resolve is dropped.
        auto file = TextHookPaths::resolve(path != result.action.parameters.end() ? path->second : result.text, context,
                                           stop, &fileTests);
        if (!file) continue;
        if (result.action.destination == TextHookDestination::notes &&
            (file->isDirectory || !TextHookPaths::noteExtensions().contains(TextHookPaths::extension(file->url))))
            continue;
        result.file = std::move(file);
        found.push_back(std::move(result));
    }

    if (settings.pathsEnabled) {
        for (const auto& candidate : TextHookPaths::candidates(text, offset, stop)) {
            if (stop.stop_requested()) return {};
            if (fileTests.left <= 0) break;
            auto file = TextHookPaths::resolve(utf8(candidate.text), context, stop, &fileTests);
            if (!file) continue;
            // The first candidate that resolves ends the search, added or not.
            const bool duplicate = std::any_of(found.begin(), found.end(), [&](const TextHookMatch& m) {
                return m.file && sameResolvedFile(*m.file, *file);
            });
            if (!duplicate) {
                TextHookDestination destination = TextHookDestination::fileBrowser;
                if (!file->isDirectory && TextHookPaths::markdownExtensions().contains(TextHookPaths::extension(file->url)))
                    destination = TextHookDestination::notes;
                found.push_back({std::string(builtinPathsID), "", TextHookSource::builtin, std::string(builtinPathsID),
                                 candidate.range, utf8(candidate.text), {destination, {}, {}, {}}, std::move(file)});
            }
            break;
        }
    }

    // A project's own rule wins over a global rule or the path hook on the same file.
    std::set<std::string> projectRules;
    for (const auto* rule : kept)
        if (rule->projectID) projectRules.insert(rule->id);
    std::vector<TextHookMatch> result;
    for (auto& match : found) {
        // Matches without a file and those of project rules stay. Any other goes when a project
        // rule's match resolved to the same file, so two project rules on one file both remain.
        const bool keep = !match.file || projectRules.contains(match.ruleID) ||
                          std::none_of(found.begin(), found.end(), [&](const TextHookMatch& other) {
                              return projectRules.contains(other.ruleID) && other.file &&
                                     sameResolvedFile(*other.file, *match.file);
                          });
        // Copied and not moved, because later rounds still compare against the files held in
        // found.
        if (keep) result.push_back(match);
    }
    if (stop.stop_requested()) return {};
    return result;
}

std::expected<void, TextHookValidationError> TextHookMatcher::validate(const TextHookRule& rule) {
    const auto invalid = [] { return std::unexpected(TextHookFailure{std::string(invalidRuleMessage)}); };
    if (VelmarCore::trimmingWhitespaceAndNewlines(rule.name).empty()) return invalid();
    if (!validPatternSize(rule.pattern)) return invalid();
    // Counts graphemes, whereas the pattern and parameter limits count bytes, so a name in any
    // script may have 200 visible characters.
    if (VelmarCore::graphemeCount(rule.name) > maximumNameCharacters) return invalid();
    if (rule.action.parameters.size() > maximumParameters) return invalid();
    for (const auto& [key, value] : rule.action.parameters)
        if (value.size() > maximumParameterBytes) return invalid();
    if (auto compiled = TextHookRegexCache::shared().compiled(rule.pattern); !compiled)
        return std::unexpected(compiled.error());
    if (rule.action.destination == TextHookDestination::applet &&
        (!rule.action.installationID || !rule.action.actionID || rule.action.actionID->empty()))
        return std::unexpected(TextHookFailure{std::string(unavailableActionMessage)});
    return {};
}

std::expected<TextHookPreviewResult, TextHookValidationError> TextHookMatcher::preview(const TextHookRule& rule,
                                                                                       std::u16string_view text,
                                                                                       double budget,
                                                                                       std::stop_token stop,
                                                                                       const UptimeClock& clock) {
    if (auto valid = validate(rule); !valid) return std::unexpected(valid.error());
    auto pattern = TextHookRegexCache::shared().compiled(rule.pattern);
    if (!pattern) return std::unexpected(pattern.error());
    // A budget that is not finite becomes the default and a negative one becomes 0, but a larger
    // finite one is used as given, unlike in totalBudget.
    if (!std::isfinite(budget)) budget = previewBudget;
    if (budget < 0) budget = 0;

    SearchControl control{stop, clock};
    control.deadline = control.now() + budget;
    TextHookPreviewResult result;
    const icu::UnicodeString input = aliasing(text);
    if (auto matcher = makeMatcher(*pattern, input, control)) {
        UErrorCode status = U_ZERO_ERROR;
        while (matcher->find(status) && U_SUCCESS(status)) {
            if (stop.stop_requested()) break;
            // Checked after each match as well, since quick matches can follow one another without
            // a callback noticing the deadline.
            if (control.now() >= control.deadline) {
                result.timedOut = true;
                break;
            }
            // Tested before adding, so truncated means a further match exists: exactly 64 matches
            // leave it false, and a 65th sets it.
            if (result.matches.size() >= previewLimit) {
                result.truncated = true;
                break;
            }
            const ExpressionMatch match = capture(*pattern, *matcher);
            result.matches.push_back({rule.id, rule.name, rule.source, rule.pattern, match.range(),
                                      utf8(slice(text, match.range())), expandedAction(rule.action, match, text),
                                      std::nullopt});
        }
        if (control.timedOut && !control.cancelled) result.timedOut = true;
    }
    result.cancelled = stop.stop_requested();
    // A stopped preview returns no partial list, only the cancelled flag.
    if (result.cancelled) result.matches.clear();
    return result;
}

std::optional<TextHookMatch> TextHookMatcher::preferred(const std::vector<TextHookMatch>& matches,
                                                        const std::map<std::string, std::string>& remembered) {
    // A lone match wins without consulting the remembered choices. Among several, exactly one must
    // be the rule remembered under its own preference key; none or more than one gives no
    // preference, as does an empty list.
    if (matches.size() == 1) return matches.front();
    std::optional<TextHookMatch> chosen;
    std::size_t count = 0;
    for (const auto& match : matches) {
        const auto it = remembered.find(match.preferenceKey);
        if (it != remembered.end() && it->second == match.ruleID) {
            ++count;
            chosen = match;
        }
    }
    if (count == 1) return chosen;
    return std::nullopt;
}

}  // namespace VelmarTextHooks
