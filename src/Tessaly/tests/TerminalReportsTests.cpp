// The reply builder driven on its own: the version identity, rectangle
// requests, status strings fed in pieces, and mode states read directly.
#include <gtest/gtest.h>

#include "Tessaly/TerminalReports.h"
#include "TerminalFixture.h"

using namespace Tessaly;
using namespace TessalyTesting;

namespace {

TEST(Reports, VersionIdentityKeepsPrintableTextAndCapsTheLength) {
    struct Case {
        // An absent part and an empty result are different inputs, hence the optionals. The table
        // shows that one leading v is removed from a tag, after unprintable characters are gone,
        // so "\x01v3" gives 3. Only the exact word "unknown" counts as no version; "Unknown" is
        // kept.
        std::optional<std::string> tag, branch, version;
        std::string expected;
    };
    // "Tessaly-" has 8 characters, so 247 more and the colon make 256. With 248 the colon would be
    // the 257th.
    const std::string branch247(247, 'b'), branch248(248, 'b');
    const std::vector<Case> cases = {
        {"v", std::nullopt, std::nullopt, "Tessaly:"},
        {"vv2", std::nullopt, std::nullopt, "Tessaly v2:"},
        {"\x01v3", std::nullopt, std::nullopt, "Tessaly 3:"},
        {"1\x7f.\xc3\xa9" "2", "ma in", "Unknown", "Tessaly 1.2-ma in+Unknown:"},
        {std::nullopt, "dev", "unknown", "Tessaly-dev:"},
        {std::nullopt, std::nullopt, "abc123", "Tessaly+abc123:"},
        // 256 characters stand; one more and the text is cut to 255 and closed.
        {std::nullopt, branch247, std::nullopt, "Tessaly-" + branch247 + ":"},
        {std::nullopt, branch248, std::nullopt, "Tessaly-" + branch247 + ":"},
    };
    for (const auto& c : cases) {
        // Keeps an absent part absent while turning the strings into views; these point into the
        // case, which outlives the call.
        const auto view = [](const std::optional<std::string>& s) -> std::optional<std::string_view> {
            if (!s) return std::nullopt;
            return std::string_view(*s);
        };
        const std::string identity = TerminalReports::xtVersionIdentity(view(c.tag), view(c.branch), view(c.version));
        EXPECT_EQ(identity, c.expected) << c.tag.value_or("-") << " / " << c.branch.value_or("-").substr(0, 10);
        EXPECT_LE(identity.size(), 256u);
    }
}

TEST(Reports, RectangleRequestsAreClampedToTheScreen) {
    using R = TerminalReports::Rectangle;
    struct Case {
        const char* setup;
        // Top, left, bottom and right, counted from 1, while the expected rectangle counts from 0
        // and includes its far edges. Missing values reach to the screen's edges. An explicit 0
        // for bottom or right gives no rectangle, and neither does a top below the screen.
        std::vector<int32_t> pars;
        std::optional<R> expected;
    };
    // With a left margin of 3, column 9 becomes index 8 + 2 = 10, which is past the ten columns
    // and is clamped to 9.
    const std::vector<Case> cases = {
        {"", {0, 0}, R{0, 0, 7, 9}},
        {"", {2}, R{1, 0, 7, 9}},
        {"", {1, 1, 0, 5}, std::nullopt},
        {"", {1, 1, 5, 0}, std::nullopt},
        {"", {20, 1, 30, 1}, std::nullopt},
        {"", {8, 10, 8, 10}, R{7, 9, 7, 9}},
        // Origin mode counts from the region's corner, and the region's
        // offset may carry the far edges past the screen.
        {"\x1b[5;8r\x1b[?6h", {1, 1, 8, 10}, R{4, 0, 7, 9}},
        {"\x1b[5;8r\x1b[?6h", {}, R{4, 0, 7, 9}},
        {"\x1b[?69h\x1b[3;7s\x1b[?6h", {1, 1, 1, 1}, R{0, 2, 0, 2}},
        {"\x1b[?69h\x1b[3;7s\x1b[?6h", {2, 9, 2, 9}, R{1, 9, 1, 9}},
        // Without origin mode the region does not move the rectangle.
        {"\x1b[5;8r", {1, 1, 1, 1}, R{0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        // Each setup changes margins and origin mode, so every case needs its own terminal.
        BasicFixture<> f(sized(10, 8));
        f.t.feed(c.setup);
        EXPECT_EQ(f.t.reports().getRectangleFromRequest(c.pars), c.expected)
            << c.setup << " " << ::testing::PrintToString(c.pars);
    }
}

TEST(Reports, StatusStringsAreCollectedAcrossPiecesAndResetByHook) {
    BasicFixture<> f(sized(10, 6));
    TerminalReports::DECRQSS handler(f.t);
    // Runs one whole request: hook starts it, each piece is added by put, and unhook sends the
    // answer. Clearing the record first leaves only this request's answer to return.
    auto feed = [&](std::initializer_list<std::string_view> pieces) {
        f.host.sent.clear();
        handler.hook({}, {}, 'q');
        for (auto piece : pieces) handler.put({reinterpret_cast<const uint8_t*>(piece.data()), piece.size()});
        handler.unhook();
        return f.host.sent;
    };
    // The 1 before $r marks a request that was understood and the 0 further down one that was not.
    // The quote and the q arrive apart and must be matched as one name.
    EXPECT_EQ(feed({"\"", "q"}), "\x1bP1$r\"q\x1b\\");
    EXPECT_EQ(feed({"r"}), "\x1bP1$r1;6r\x1b\\") << "the earlier request is gone";
    EXPECT_EQ(feed({}), "\x1bP0$r\x1b\\");
    EXPECT_EQ(feed({"\xc3", "\xa9"}), "\x1bP0$r\x1b\\") << "text that is not ASCII is no request";
}

TEST(Reports, SynchronizedOutputReadsAsSetUntilTheTerminalNoticesTheTimeOut) {
    BasicFixture<> f(sized(10, 6));
    auto clock = Scheduler::Clock::now();
    // The terminal reads time through this lambda, so advancing the variable passes the time limit
    // without waiting.
    f.t.setClock([&] { return clock; });
    f.t.feed("\x1b[?2026h");
    clock += std::chrono::seconds(2);
    // The query looks at the clock and is false at once, but the stored mode is cleared only by
    // honourDeadlines. Until then the report says 1, set; afterwards 2, reset.
    EXPECT_FALSE(f.t.synchronizedOutputActive());
    EXPECT_EQ(f.t.reports().modeRequestValue(2026, true), 1);
    f.t.honourDeadlines();
    EXPECT_EQ(f.t.reports().modeRequestValue(2026, true), 2);
    EXPECT_EQ(f.t.reports().modeRequestValue(2026, false), 0) << "an ANSI mode of that number is unknown";
}

}  // namespace
