// One probe's matching on the worker: 50 user rules, 500 applet patterns and
// the path hook over a 200-column line of compiler output, with p50 and p99
// of single calls; one applet with 2,048 patterns; 500 and 2,048
// catastrophic applet patterns, which share one counted budget; the path
// search on a 10,000-unit line of words (its existence tests counted); and a
// run of 4,000 escaped quotes. The peer is a single ICU find of one literal
// pattern over the same search window, measured in the same run, and every
// probe reports the one-frame budget beside its figures.
#include <benchmark/benchmark.h>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "VelmarTextHooks/TextHookMatcher.h"
#include "VelmarTextHooks/TextHookPaths.h"
#include "VelmarTextHooks/TextHookText.h"

using namespace VelmarTextHooks;
namespace fs = std::filesystem;

namespace {

// Puts a real file on disk, so the path at the start of the line can be found. The process id in
// the folder name keeps parallel runs apart.
struct Fixture {
    fs::path root;
    std::u16string line;
    std::int64_t offset = 0;
    TextHookContext context;

    Fixture() {
        root = fs::temp_directory_path() / ("velmar-bench-hooks-" + std::to_string(::getpid()));
        fs::create_directories(root / "src/module");
        // The temporary stream closes at the end of this statement, so the file is complete before
        // a probe looks for it.
        std::ofstream(root / "src/module/parser.c") << "int x;\n";
        std::string text = "src/module/parser.c:120:17 error: expected ';' after expression [-Werror] in function "
                           "'parse_block' while building target libparser.a from TICKET-4711 SAMPLE-99";
        // The text has 160 characters, so 40 spaces are added to reach 200.
        text.resize(200, ' ');
        line = utf16(text);
        offset = 5;  // on the path
        context.projectRoot = root.string();
        context.workingDirectory = root.string();
        // This folder isn't created here, and the file named in the line lies outside it.
        context.editableRoots = {(root / "docs").string()};
    }
    ~Fixture() { fs::remove_all(root); }
};

// Created on first use, shared by the benchmarks and destroyed at program exit, which removes the
// folder.
Fixture& fixture() {
    static Fixture f;
    return f;
}

TextHookRule rule(std::string id, std::string pattern, TextHookSource source) {
    TextHookRule r;
    r.id = std::move(id);
    r.name = r.id;
    r.pattern = std::move(pattern);
    r.action.destination = TextHookDestination::applet;
    r.action.installationID = VelmarCore::UUID::random();
    r.action.actionID = "open";
    r.action.parameters = {{"ticket", "$0"}};
    r.source = source;
    return r;
}

// Every rule gets its own id and pattern text, such as "APP7-[0-9]+". None of them occurs in the
// fixture's line, so each search runs without a hit.
std::vector<TextHookRule> appletRules(int count) {
    std::vector<TextHookRule> rules;
    for (int i = 0; i < count; ++i)
        rules.push_back(rule("applet:" + std::to_string(i), "APP" + std::to_string(i) + "-[0-9]+", TextHookSource::applet));
    return rules;
}

// Sorts the caller's samples in place and reads the percentiles by index. Of 20 samples p50 is the
// eleventh and p99 the last, so in short runs p99 is simply the slowest call.
void report(benchmark::State& state, std::vector<double>& seconds) {
    std::ranges::sort(seconds);
    if (seconds.empty()) return;
    state.counters["frame_budget_us"] = 16'700;
    state.counters["p50_us"] = seconds[seconds.size() / 2] * 1e6;
    state.counters["p99_us"] = seconds[std::min(seconds.size() - 1, seconds.size() * 99 / 100)] * 1e6;
}

// Takes a time for every call, because the library's own figure is a mean and would hide slow
// single calls. That mean also includes the clock readings and the growth of the vector, which the
// samples leave out.
template <typename Work>
void timed(benchmark::State& state, Work work) {
    std::vector<double> seconds;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        work();
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    report(state, seconds);
}

// The peer: one literal pattern, found once over the same window.
void LiteralFindPeer(benchmark::State& state) {
    auto& f = fixture();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> pattern(icu::RegexPattern::compile(u"error", 0, status));
    const auto window = textHookSearchWindow(f.line, f.offset);
    // Refers to the fixture's characters without copying them, so the line must stay unchanged
    // while text is in use.
    icu::UnicodeString text(false, f.line.data(), static_cast<int32_t>(f.line.size()));
    timed(state, [&] {
        // ICU functions return at once when the status already holds an error, so each call starts
        // with a new one.
        UErrorCode s = U_ZERO_ERROR;
        // The matcher is made inside the timed part, while the pattern is compiled once outside
        // it.
        std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, s));
        matcher->region(window.location, window.end(), s);
        // Lookaround may see past the window, and its edges don't count as the start or end of the
        // line. The literal pattern needs neither setting.
        matcher->useTransparentBounds(true);
        matcher->useAnchoringBounds(false);
        benchmark::DoNotOptimize(matcher->find(s));
    });
}
BENCHMARK(LiteralFindPeer)->Unit(benchmark::kMicrosecond);

void ProbeWith50Rules500AppletPatternsAndPaths(benchmark::State& state) {
    auto& f = fixture();
    TextHookSettings settings;
    for (int i = 0; i < 50; ++i)
        settings.rules.push_back(rule("user" + std::to_string(i), "USR" + std::to_string(i) + "-[0-9]+", TextHookSource::user));
    const auto applets = appletRules(500);
    // Overwritten by each call, so the counter shows the result of the last one.
    std::size_t found = 0;
    timed(state, [&] {
        auto matches = TextHookMatcher::matches(f.line, f.offset, f.context, settings, applets, TextHookMatcher::terminalBudget);
        found = matches.size();
        benchmark::DoNotOptimize(matches);
    });
    state.counters["matches"] = static_cast<double>(found);
}
BENCHMARK(ProbeWith50Rules500AppletPatternsAndPaths)->Unit(benchmark::kMicrosecond);

void ProbeWithOneAppletOf2048Patterns(benchmark::State& state) {
    auto& f = fixture();
    TextHookSettings settings;
    // Turns off the path search, which leaves the pattern work to be measured.
    settings.pathsEnabled = false;
    const auto applets = appletRules(2048);
    timed(state, [&] {
        // Position 160 is the first padding space, just after "SAMPLE-99".
        auto matches = TextHookMatcher::matches(f.line, 160, f.context, settings, applets, TextHookMatcher::terminalBudget);
        benchmark::DoNotOptimize(matches);
    });
}
BENCHMARK(ProbeWithOneAppletOf2048Patterns)->Unit(benchmark::kMicrosecond);

void ProbeWithCatastrophicAppletPatterns(benchmark::State& state) {
    auto& f = fixture();
    TextHookSettings settings;
    settings.pathsEnabled = false;
    settings.rules.push_back(rule("user", "TICKET-[0-9]+", TextHookSource::user));
    std::vector<TextHookRule> applets;
    // The nested repeat can split a run of letters in exponentially many ways before it fails. The
    // number sits in a regex comment, which makes each pattern's text different without changing
    // what it matches.
    for (int i = 0; i < state.range(0); ++i)
        applets.push_back(rule("applet:" + std::to_string(i), "(a+)+$(?#" + std::to_string(i) + ")", TextHookSource::applet));
    // The 'b' after the 40 letters keeps the patterns from reaching the end of the line. The
    // ticket begins at 42, so the probe at 45 is inside it.
    const std::u16string line = std::u16string(40, u'a') + u"b TICKET-4711";
    std::int64_t ticks = 0;
    std::size_t found = 0;
    timed(state, [&] {
        // Reset for each call, so the counter shows what one probe spent rather than the sum of
        // all.
        ticks = 0;
        auto matches = TextHookMatcher::matches(line, 45, f.context, settings, applets, TextHookMatcher::terminalBudget,
                                                {}, [&](std::int64_t t) { ticks += t; });
        found = matches.size();
        benchmark::DoNotOptimize(matches);
    });
    state.counters["ticks"] = static_cast<double>(ticks);
    state.counters["budget_ticks"] = static_cast<double>(TextHookMatcher::terminalWork);
    // The applet patterns can't match this line and paths are off, so 1 means that the user's rule
    // was still found beside them.
    state.counters["user_rule_found"] = static_cast<double>(found);
}
// The iteration count is fixed at 20, so p99 is the slowest of 20 calls.
BENCHMARK(ProbeWithCatastrophicAppletPatterns)->Arg(500)->Arg(2048)->Unit(benchmark::kMillisecond)->Iterations(20);

// A 10,000-unit line of words with nothing on disk: every candidate is tried
// under the working folder and the project root until the tests are spent.
void PathSearchOnALongLineOfWords(benchmark::State& state) {
    auto& f = fixture();
    // Filled with 1,000 copies of a ten-character piece, exactly 10,000 units. The probe at 5,003
    // falls on the last letter of a "word" in the middle.
    std::u16string line;
    while (line.size() < 10'000) line += u"word/part ";
    TextHookSettings settings;
    timed(state, [&] {
        auto matches = TextHookMatcher::matches(line, 5'003, f.context, settings, {}, TextHookMatcher::terminalBudget);
        benchmark::DoNotOptimize(matches);
    });
    // This is the matcher's limit, not a count taken during the run.
    state.counters["file_tests_cap"] = static_cast<double>(TextHookMatcher::terminalFileTests);
}
BENCHMARK(PathSearchOnALongLineOfWords)->Unit(benchmark::kMicrosecond);

void QuotedCandidatesAfterARunOfEscapedQuotes(benchmark::State& state) {
    // One open quote, 4,000 quotes that each follow a backslash, then a quoted path. Only the
    // first quote and the two around the path are unescaped.
    std::u16string line = u"\"";
    for (int i = 0; i < 4'000; ++i) line += u"\\\"";
    line += u" \"src/module/parser.c\"";
    // Four units before the end is the last letter of "parser", inside the final quotes.
    const auto offset = static_cast<std::int64_t>(line.size()) - 4;
    // Calls the candidate search directly, so the figure leaves out the rules and the rest of the
    // matcher.
    timed(state, [&] { benchmark::DoNotOptimize(TextHookPaths::candidates(line, offset)); });
}
BENCHMARK(QuotedCandidatesAfterARunOfEscapedQuotes)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
