/*
 * Exercises the matcher from the search window and work budgets up to rule selection, file
 * matches, parameter expansion, validation, preview and the remembered choice. Small helpers build
 * rules and settings, and most tests run tables of cases whose label or input is printed on
 * failure. Tests of exact limits count ticks or supply their own clock, so they do not depend on
 * the machine's speed. File tests work on real files under a temporary home.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <limits>

#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarTextHooks/TextHookMatcher.h"
#include "VelmarTextHooks/TextHookText.h"

using namespace VelmarTextHooks;
namespace fs = std::filesystem;

namespace {

// Builds an enabled user rule with no project. Applet rules also get an installation and an action
// ID, because an applet rule with an empty action is rejected, as the validation test shows.
TextHookRule rule(std::string id, std::string pattern, TextHookDestination destination = TextHookDestination::applet,
                  std::map<std::string, std::string> parameters = {}) {
    TextHookAction action{destination, {}, {}, std::move(parameters)};
    if (destination == TextHookDestination::applet) {
        action.installationID = UUID::fromString("C56A4180-65AA-42EC-A945-5FD21DEC0538");
        action.actionID = "open";
    }
    return {std::move(id), "Rule", std::move(pattern), action, {}, true, TextHookSource::user};
}

// The path hook is off unless asked for, so by default the results come from the given rules
// alone.
TextHookSettings withRules(std::vector<TextHookRule> rules, bool paths = false) {
    TextHookSettings settings;
    settings.pathsEnabled = paths;
    settings.rules = std::move(rules);
    return settings;
}

// Keeps the order of the matches, so comparing the result also checks precedence.
std::vector<std::string> ids(const std::vector<TextHookMatch>& matches) {
    std::vector<std::string> out;
    for (const auto& m : matches) out.push_back(m.ruleID);
    return out;
}

// Thirty a's can be split into runs in 2^29 ways, and the final b makes (a+)+$ fail for each of
// them, so a backtracking search tries them all.
const std::u16string catastrophic = std::u16string(30, u'a') + u"b";

}  // namespace

TEST(TextHookMatcher, SearchWindowKeepsSurrogatePairsWhole) {
    const std::u16string emoji = u"\U0001F600";
    // For offset 5000 the plain window runs from 5000 - 4096 = 904 to 5000 + 4097 = 9097, which is
    // 8193 units. A pair at 903 and 904 moves the start to 903, and a pair at 9096 and 9097 moves
    // the end to 9098. Each adds one unit, so both together give 8195.
    struct Case {
        const char* what;
        std::u16string text;
        std::int64_t offset;
        TextRange window;
    } cases[] = {
        {"short text", u"abc", 1, {0, 3}},
        {"plain", std::u16string(10000, u'a'), 5000, {904, 8193}},
        {"pair cut at the start", std::u16string(903, u'a') + emoji + std::u16string(9000, u'a'), 5000, {903, 8194}},
        {"pair cut at the end", std::u16string(9096, u'a') + emoji + u"aaa", 5000, {904, 8194}},
        {"pair cut at both edges", std::u16string(903, u'a') + emoji + std::u16string(8191, u'a') + emoji + u"a",
         5000, {903, 8195}},
    };
    for (const auto& c : cases) EXPECT_EQ(TextHookMatcher::localSearchRange(c.text, c.offset), c.window) << c.what;

    // A look-behind sees the text before the window, and "^" does not match at its edge.
    std::u16string text = u"KEY-" + std::u16string(4096, u'x') + u"1";
    // The offset is 4100, so the window starts at 4, just after "KEY-". The look-behind therefore
    // has to read text in front of the window.
    const auto offset = static_cast<std::int64_t>(text.size()) - 1;
    EXPECT_EQ(ids(TextHookMatcher::matches(text, offset, {}, withRules({rule("behind", "(?<=KEY-x{4096})1")}), {}, 1)),
              std::vector<std::string>{"behind"});
    // If the window's edge counted as the start of the text, this pattern would match from unit 4.
    EXPECT_TRUE(TextHookMatcher::matches(text, offset, {}, withRules({rule("anchor", "^x*1")}), {}, 1).empty());
}

TEST(TextHookMatcher, BudgetsPerPattern) {
    // The budget is capped at 0.035, also for infinity and NaN, and a negative one becomes 0. It
    // is divided by the number of patterns, taken as at least 1 and at most 64. A share does not
    // fall below 0.0005, so 0.01 / 64 = 0.00016 is raised to that, yet it never exceeds the budget
    // itself, as 0.0002 shows.
    struct Case {
        double budget;
        std::size_t patterns;
        double each;
    } cases[] = {
        {0.035, 0, 0.035},
        {0.035, 1, 0.035},
        {1, 1, 0.035},
        {std::numeric_limits<double>::infinity(), 1, 0.035},
        {std::numeric_limits<double>::quiet_NaN(), 1, 0.035},
        {-1, 1, 0},
        {0.035, 64, 0.035 / 64},
        {0.035, 65, 0.035 / 64},
        {0.01, 64, 0.0005},
        {0.0002, 64, 0.0002},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(TextHookMatcher::patternBudget(c.budget, c.patterns), c.each) << c.budget << " " << c.patterns;
}

TEST(TextHookMatcher, OneProbeSpendsOneCountedBudgetAcrossAllPatterns) {
    // Catastrophic searches never end by themselves; each stops when its share
    // of the probe's work is spent, and once the whole budget is spent no
    // further pattern is searched. Work is counted in ticks, not timed.
    EXPECT_EQ(TextHookMatcher::totalWork(0.035), TextHookMatcher::terminalWork);
    EXPECT_EQ(TextHookMatcher::totalWork(1), TextHookMatcher::terminalWork);
    EXPECT_EQ(TextHookMatcher::totalWork(-1), 0);
    EXPECT_EQ(TextHookMatcher::patternWork(0.035, 64), TextHookMatcher::terminalWork / 64);
    const auto all = TextHookMatcher::terminalWork;
    // With 64 or more catastrophic patterns the whole work budget is spent before the last pattern
    // gets its turn, so the total stays the same from 64 to 2048 patterns. With a zero budget
    // nothing is searched at all, not even the user's rule.
    struct Case {
        std::size_t patterns;
        double budget;
        std::int64_t units;
        bool lateSearched;
    } cases[] = {
        // Three distinct patterns share the budget: the user's costs a tick,
        // the catastrophic one its third, the quick one a tick; most is left.
        {1, 0.035, 2 + TextHookMatcher::patternWork(0.035, 3), true},
        {64, 0.035, all, false},
        {65, 0.035, all, false},
        {2048, 0.035, all, false},
        {2048, 0.01, TextHookMatcher::totalWork(0.01), false},
        {8, 0, 0, false},
    };
    for (const auto& c : cases) {
        std::vector<TextHookRule> applets;
        // The number sits in a regex comment, so the patterns differ as text, and count as
        // distinct, but search for the same thing.
        for (std::size_t i = 0; i < c.patterns; ++i)
            applets.push_back(rule("applet" + std::to_string(i), "(a+)+$(?#" + std::to_string(i) + ")"));
        applets.push_back(rule("twin", applets.front().pattern));  // searched once with its twin
        // A quick pattern after the catastrophic ones: searched only while budget is left.
        applets.push_back(rule("late", "a"));
        // The user's rule is searched first, however many applet patterns follow.
        auto settings = withRules({rule("user", "a{3}")});
        std::int64_t units = 0;
        // The callback receives the ticks as they are spent; their sum must equal the expected
        // work exactly.
        const auto found = TextHookMatcher::matches(catastrophic, 3, {}, settings, applets, c.budget, {},
                                                    [&](std::int64_t ticks) { units += ticks; });
        EXPECT_EQ(units, c.units) << c.patterns << " patterns, budget " << c.budget;
        std::vector<std::string> expected;
        // The user's pattern comes first and costs a tick, so it is found whenever there is some
        // budget.
        if (c.budget > 0) expected.push_back("user");
        if (c.lateSearched) expected.push_back("late");
        EXPECT_EQ(ids(found), expected) << c.patterns << " patterns, budget " << c.budget;
    }
}

TEST(TextHookMatcher, CatastrophicPatternsStopOnTheRealClock) {
    // No tick callback is passed here, and running out of budget looks like an ordinary miss: the
    // result is empty, not an error.
    EXPECT_TRUE(TextHookMatcher::matches(catastrophic, 3, {}, withRules({rule("slow", "(a+)+$")}), {}, 0.035).empty());
    // The leading items match the optional group, so the search does some useful work before it
    // runs into the run of a's.
    std::u16string sample = u"T-1 T-2 " + catastrophic;
    auto preview = TextHookMatcher::preview(rule("slow", "(T-[0-9] )*(a+)+$"), sample, TextHookMatcher::previewBudget);
    ASSERT_TRUE(preview);
    // Running out of time and being cancelled are reported separately, and only the first may be
    // set here.
    EXPECT_TRUE(preview->timedOut);
    EXPECT_FALSE(preview->cancelled);
}

TEST(TextHookMatcher, CancelInTheMiddleGivesNothing) {
    // The stop is requested during the third report of work. The match of "quick" must be dropped
    // too, since a cancelled probe returns no partial result.
    std::stop_source source;
    int units = 0;
    auto settings = withRules({rule("quick", "a+"), rule("slow", "(a+)+$"), rule("late", "b")});
    EXPECT_TRUE(TextHookMatcher::matches(catastrophic, 3, {}, settings, {}, 0.035, source.get_token(),
                                         [&](std::int64_t) {
                                             if (++units == 3) source.request_stop();
                                         })
                    .empty());
    // No further work is reported after the stop, so the third rule is never reached.
    EXPECT_EQ(units, 3);
    // The control case: without a stop the quick rule does match, so the empty result above comes
    // from the cancellation.
    EXPECT_EQ(ids(TextHookMatcher::matches(catastrophic, 3, {}, withRules({rule("quick", "a+")}), {}, 0.035)),
              std::vector<std::string>{"quick"});

    int reads = 0;
    std::stop_source previewSource;
    reads = 0;
    // This clock stands still at 0, so the budget of 10 cannot run out and the stop requested at
    // the third reading is the only thing that ends the search.
    UptimeClock previewClock = [&] {
        if (++reads == 3) previewSource.request_stop();
        return 0.0;
    };
    auto preview = TextHookMatcher::preview(rule("slow", "(a+)+$"), catastrophic, 10, previewSource.get_token(), previewClock);
    ASSERT_TRUE(preview);
    EXPECT_TRUE(preview->cancelled);
    EXPECT_FALSE(preview->timedOut);
    EXPECT_TRUE(preview->matches.empty());
}

TEST(TextHookMatcher, WhichRulesMatchAtTheOffset) {
    // Rules without a project apply everywhere; those with one apply only when it equals the
    // context's project. So "own" is kept and "other" is dropped.
    const auto project = *UUID::fromString("0F8FAD5B-D9CB-469F-A165-70867728950E");
    auto other = rule("other", "TICKET-[0-9]+");
    other.projectID = UUID::fromString("7C9E6679-7425-40DE-944B-E07FC1F90AE7");
    auto disabled = rule("disabled", "TICKET-[0-9]+");
    disabled.enabled = false;
    auto own = rule("own", "TICKET-[0-9]+");
    own.projectID = project;
    // Apart from "a" and "own", each rule here is left out for its own reason: another project,
    // the enabled flag, the list of disabled hooks, an empty match, a match that ends before the
    // offset, and a pattern that does not compile. The last must not stop the others from
    // matching.
    TextHookSettings settings = withRules({rule("a", "TICKET-[0-9]+"), other, disabled, own, rule("off", "TICKET"),
                                           rule("empty", "x*"), rule("before", "see "), rule("bad", "(")});
    settings.disabledHookIDs = {"off"};
    const std::vector<TextHookRule> applet{rule("applet:X:t", "TICKET-[0-9]+")};
    const std::u16string text = u"see TICKET-42 now";
    TextHookContext context;
    context.projectID = project;

    // Offset 4 is the T of TICKET-42. The applet's rule comes after those from the settings.
    auto found = TextHookMatcher::matches(text, 4, context, settings, applet, 0.035);
    EXPECT_EQ(ids(found), (std::vector<std::string>{"a", "own", "applet:X:t"}));
    ASSERT_EQ(found.size(), 3u);
    // A range is a start and a length: nine units from 4.
    EXPECT_EQ(found[0].range, (TextRange{4, 9}));
    EXPECT_EQ(found[0].text, "TICKET-42");
    // The key depends on the pattern and not on the rule's ID, so a user rule and an applet rule
    // with the same text share it.
    EXPECT_EQ(found[0].preferenceKey, found[2].preferenceKey) << "one pattern, one remembered choice";

    // Offset 3 is the space, the last unit of "see ", so the same rule that was dropped at offset
    // 4 matches here.
    EXPECT_TRUE(TextHookMatcher::matches(text, 3, {}, withRules({rule("before", "see ")}), {}, 0.035).size() == 1);
    EXPECT_TRUE(TextHookMatcher::matches(text, 4, {}, withRules({rule("ends", "see")}), {}, 0.035).empty())
        << "a match that ends at the offset";
    // K is at 0 and X at 5001, while the window starts at 5001 - 4096 = 905. A match may not begin
    // outside the window, so none is found.
    const std::u16string far = u"K" + std::u16string(5000, u'-') + u"X";
    EXPECT_TRUE(TextHookMatcher::matches(far, 5001, {}, withRules({rule("far", "K-+X")}), {}, 0.035).empty());
    // Offsets before the text and at its length are outside it and give an empty result.
    for (auto offset : {std::int64_t{-1}, static_cast<std::int64_t>(text.size())})
        EXPECT_TRUE(TextHookMatcher::matches(text, offset, context, settings, applet, 0.035).empty());
    EXPECT_TRUE(TextHookMatcher::matches(text, 4, context, settings, applet, 0).empty());
}

TEST(TextHookMatcher, FilesAndTheBuiltInPathHook) {
    VelmarTesting::TemporaryHome home;
    const fs::path root = home.root() / "p";
    for (const char* name : {"a.md", "b.txt", "c.PDF", "d.TXT"}) {
        fs::create_directories(root);
        std::ofstream(root / name) << "x";
    }
    fs::create_directories(root / "dir");
    // A link to a file that exists under its own name as well, needed for the precedence case
    // below.
    fs::create_symlink(root / "a.md", root / "alias.md");
    TextHookContext context;
    context.projectID = UUID::fromString("0F8FAD5B-D9CB-469F-A165-70867728950E");
    context.projectRoot = root.string();

    // Probes at the first occurrence of the given substring. The context has no working folder, so
    // relative names resolve against the project root.
    auto at = [&](const std::u16string& text, const std::u16string& what, TextHookSettings settings) {
        return TextHookMatcher::matches(text, static_cast<std::int64_t>(text.find(what)), context, settings, {}, 0.035);
    };
    // With no rules at all, a match can only come from the path hook.
    const TextHookSettings pathsOnly = withRules({}, true);
    struct Case {
        std::u16string text;
        TextHookDestination destination;
    } builtins[] = {{u"x a.md y", TextHookDestination::notes},
                    {u"x b.txt y", TextHookDestination::fileBrowser},
                    {u"x dir y", TextHookDestination::fileBrowser}};
    for (const auto& c : builtins) {
        // Unit 2 is the first letter of the name, after "x ".
        auto found = at(c.text, c.text.substr(2, 1), pathsOnly);
        ASSERT_EQ(found.size(), 1u) << utf8(c.text);
        EXPECT_EQ(found[0].ruleID, "builtin.paths");
        EXPECT_EQ(found[0].preferenceKey, "builtin.paths");
        EXPECT_EQ(found[0].name, "");
        EXPECT_EQ(found[0].source, TextHookSource::builtin);
        EXPECT_EQ(found[0].action.destination, c.destination) << utf8(c.text);
    }

    // Notes rules take Markdown and text files only.
    auto notes = withRules({rule("n", "[a-z]\\.[A-Za-z]+", TextHookDestination::notes)});
    // The file exists, so it is its extension that rules it out. The next case shows that the
    // extension is compared without regard to case.
    EXPECT_TRUE(at(u"c.PDF", u"c", notes).empty());
    EXPECT_EQ(ids(at(u"d.TXT", u"d", notes)), std::vector<std::string>{"n"});

    // A path parameter naming a group resolves that group, not the whole match.
    auto grouped = withRules({rule("g", "open\\((?<file>[a-z]+\\.md)\\)", TextHookDestination::fileBrowser, {{"path", "${file}"}})});
    // The offset is on "open", outside the group. The match still has to cover the offset, but the
    // file comes from the group alone; "open(a.md)" names no file.
    auto found = at(u"open(a.md)", u"o", grouped);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].file->url, root / "a.md");

    // The project's rule wins over a global one and the path hook on the same file, links included.
    auto own = rule("own", "alias\\.md", TextHookDestination::notes);
    own.projectID = context.projectID;
    // Three candidates cover alias.md here. The project's rule stands second in the list, so it
    // wins through its project and not through its position.
    auto precedence = withRules({rule("global", "[a-z]+\\.md", TextHookDestination::fileBrowser), own}, true);
    EXPECT_EQ(ids(at(u"alias.md", u"a", precedence)), std::vector<std::string>{"own"});
    // A path that duplicates a rule's file adds nothing.
    EXPECT_EQ(ids(at(u"a.md", u"a", withRules({rule("global", "a\\.md", TextHookDestination::fileBrowser)}, true))),
              std::vector<std::string>{"global"});
}

TEST(TextHookMatcher, ExpandsParameterTemplates) {
    // In "x T-42" group 1 is T and group 2, also named num, is 42. A group that does not exist, or
    // whose number overflows, expands to nothing. A dollar sign followed by neither a digit, a
    // brace nor another dollar stays as it is. The pair "$$" is consumed first, so "$$1" gives
    // "$1" and not the group.
    struct Case {
        std::string templ, expanded;
    } cases[] = {
        {"$$", "$"},
        {"$0", "T-42"},
        {"$1", "T"},
        {"$7", ""},
        {"$99999999999999999999", ""},
        {"${num}", "42"},
        {"${missing}", ""},
        {"$x", "$x"},
        {"a $1 b $2 c", "a T b 42 c"},
        {"$$1", "$1"},
        {"plain", "plain"},
    };
    for (const auto& c : cases) {
        auto preview = TextHookMatcher::preview(rule("r", "(T)-(?<num>[0-9]+)", TextHookDestination::applet, {{"v", c.templ}}),
                                                u"x T-42", 1);
        ASSERT_TRUE(preview) << describe(preview.error());
        ASSERT_EQ(preview->matches.size(), 1u);
        EXPECT_EQ(preview->matches[0].action.parameters.at("v"), c.expanded) << c.templ;
    }
}

TEST(TextHookMatcher, Validation) {
    const std::string invalid(invalidRuleMessage), unavailable(unavailableActionMessage);
    auto named = [](std::string name) {
        auto r = rule("r", "x");
        r.name = std::move(name);
        return r;
    };
    auto patterned = [](std::string pattern) { return rule("r", std::move(pattern)); };
    // Each parameter gets its own key, p0, p1 and so on, and a value of the given size.
    auto withParameters = [](std::size_t count, std::size_t bytes) {
        auto r = rule("r", "x");
        for (std::size_t i = 0; i < count; ++i) r.action.parameters["p" + std::to_string(i)] = std::string(bytes, 'v');
        return r;
    };
    auto applet = rule("r", "x");
    applet.action.actionID = "";
    auto notesRule = rule("r", "x", TextHookDestination::notes);
    // Each limit is tested at its last accepted value and one past it. Names are counted in
    // characters: 199 a's and "é" are 201 bytes but pass. The trailing space counts too, so 200
    // a's and a space fail. Patterns and parameter values are counted in bytes. The 8192-byte
    // value passes although its key adds two more, so the key is not part of that limit.
    struct Case {
        const char* what;
        TextHookRule rule;
        std::optional<std::string> message;
    } cases[] = {
        {"spaces only", named("  \n "), invalid},
        {"200 characters", named(std::string(199, 'a') + "é"), std::nullopt},
        {"201 characters", named(std::string(200, 'a') + " "), invalid},
        {"4096 bytes", patterned(std::string(4096, 'a')), std::nullopt},
        {"4097 bytes", patterned(std::string(4097, 'a')), invalid},
        {"empty pattern", patterned(""), invalid},
        {"64 parameters", withParameters(64, 1), std::nullopt},
        {"65 parameters", withParameters(65, 1), invalid},
        {"8192 bytes", withParameters(1, 8192), std::nullopt},
        {"8193 bytes", withParameters(1, 8193), invalid},
        {"empty action", applet, unavailable},
        {"notes without an applet", notesRule, std::nullopt},
    };
    for (const auto& c : cases) {
        auto result = TextHookMatcher::validate(c.rule);
        // Must be an ASSERT: reading the error of a successful result below is not allowed.
        ASSERT_EQ(!result.has_value(), c.message.has_value()) << c.what;
        if (c.message) {
            EXPECT_EQ(describe(result.error()), *c.message) << c.what;
        }
    }
    // A syntax error keeps its own type instead of the general invalid-rule message, so the
    // compiler's details reach the caller. Preview refuses the same pattern.
    auto unbalanced = TextHookMatcher::validate(patterned("(ab"));
    ASSERT_FALSE(unbalanced);
    EXPECT_TRUE(std::holds_alternative<TextHookExpressionError>(unbalanced.error()));
    EXPECT_FALSE(TextHookMatcher::preview(patterned("(ab"), u"ab", 1));
}

TEST(TextHookMatcher, PreviewTruncatesAndKeepsEmptyMatches) {
    std::u16string text;
    for (int i = 0; i < 100; ++i) text += u"T ";
    auto preview = TextHookMatcher::preview(rule("r", "T"), text, 1);
    ASSERT_TRUE(preview);
    // The text holds 100 matches; the list stops at 64 and the flag tells that more exist.
    EXPECT_EQ(preview->matches.size(), 64u);
    EXPECT_TRUE(preview->truncated);
    EXPECT_FALSE(preview->timedOut);

    auto empty = TextHookMatcher::preview(rule("r", "x*"), u"ab", 1);
    ASSERT_TRUE(empty);
    // The pattern matches emptily at 0, at 1 and at the end, which makes three. Matching at an
    // offset drops such matches, but a preview shows them.
    EXPECT_EQ(empty->matches.size(), 3u);
    // A spent budget is still a successful preview, marked as timed out.
    EXPECT_TRUE(TextHookMatcher::preview(rule("r", "T"), text, -1)->timedOut);
}

TEST(TextHookMatcher, PreferredMatch) {
    auto match = [](std::string id, std::string key) {
        TextHookMatch m;
        m.ruleID = std::move(id);
        m.preferenceKey = std::move(key);
        return m;
    };
    // A single match needs no remembered choice.
    EXPECT_EQ(TextHookMatcher::preferred({match("a", "p")}, {})->ruleID, "a");
    EXPECT_EQ(TextHookMatcher::preferred({match("a", "p"), match("b", "p")}, {{"p", "b"}})->ruleID, "b");
    // The two keys remember different rules, so there is no clear answer and none is given.
    EXPECT_FALSE(TextHookMatcher::preferred({match("a", "p"), match("b", "q")}, {{"p", "a"}, {"q", "b"}}));
    // Several matches without a remembered choice also give none; the first is not taken by
    // default.
    EXPECT_FALSE(TextHookMatcher::preferred({match("a", "p"), match("b", "p")}, {}));
    EXPECT_FALSE(TextHookMatcher::preferred({}, {}));
}
