/*
 * These tests cover text that is turned into assistant records: slash commands typed by the user
 * and saved transcripts with one JSON object per line. Parsing a command yields a name and an
 * argument or nothing at all, and the help text is checked by its paragraphs for each harness. The
 * transcript tests build lines with userLine and assistantLine, join them by line breaks and pass
 * the whole text to AssistantTranscript::claude. Lines that do not qualify are skipped without an
 * error, so the expectations are about which messages survive.
 */
#include <gtest/gtest.h>

#include "VelmarCore/AssistantSlashCommand.h"
#include "VelmarCore/AssistantTranscript.h"

using namespace VelmarCore;

// The name is lowercased, also beyond ASCII, and ends at the first whitespace, be it a space, a
// line break or the ideographic space U+3000. The argument is trimmed at its ends but keeps its
// inner spacing. Without a slash, "clear" is accepted as the whole trimmed text in exactly that
// case, so that "Clear" or "clear all" stay ordinary messages.
TEST(AssistantSlashCommand, Parse) {
    using C = AssistantSlashCommand;
    struct Case {
        std::string text;
        std::optional<C> expected;
    };
    std::vector<Case> cases{
        {"  /GoAL  set  two   words  \n", C{"goal", "set  two   words"}},
        {"clear", C{"clear", ""}},
        {"  clear \n", C{"clear", ""}},
        {"Clear", std::nullopt},
        {"clear all", std::nullopt},
        {"/", std::nullopt},
        {"/ help", std::nullopt},
        {"please /help", std::nullopt},
        {"/a.b", std::nullopt},
        {"/mcp:tool-name_2", C{"mcp:tool-name_2", ""}},
        {"/Über", C{"über", ""}},
        {"/help\nmore text", C{"help", "more text"}},
        {"/new\u3000arg", C{"new", "arg"}},
        {"", std::nullopt},
        {" \n ", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(C::parse(c.text), c.expected) << c.text;
}

TEST(AssistantSlashCommand, HelpByHarness) {
    // Counts blank-line separators and adds one. Stepping two characters past each match keeps the
    // same pair from being found again.
    auto paragraphs = [](const std::string& text) {
        std::size_t n = 1, pos = 0;
        while ((pos = text.find("\n\n", pos)) != std::string::npos) ++n, pos += 2;
        return n;
    };
    std::string codex = AssistantSlashCommand::help("codex");
    EXPECT_EQ(paragraphs(codex), 7u);
    EXPECT_TRUE(codex.starts_with("`/clear` · `/new` — New conversation; earlier history remains saved.\n\n"));
    EXPECT_TRUE(codex.ends_with("`/goal pause` · `/goal resume` · `/goal clear` — Manage the native goal."));
    // An unknown or empty harness name gets the same general help as "claude", not an error.
    for (std::string harness : {"claude", "gemini", ""}) {
        std::string general = AssistantSlashCommand::help(harness);
        EXPECT_EQ(paragraphs(general), 4u) << harness;
        EXPECT_TRUE(general.ends_with("including `/goal` when provided by the installed version.")) << harness;
    }
}

namespace {

// Extra is raw JSON text placed right after the opening brace, so a non-empty value must end with
// a comma to keep the line valid.
std::string userLine(std::string uuid, std::string text, std::string extra = "") {
    return JSON{{"type", "user"}, {"uuid", uuid}, {"timestamp", "2025-01-02T03:04:05Z"},
                {"message", {{"role", "user"}, {"content", text}}}}
               .dump()
               .insert(1, extra);
}

// Carries two identifiers, one on the line and one in the message, so a test can tell which of
// them becomes the message id.
std::string assistantLine(std::string id, JSON content) {
    return JSON{{"type", "assistant"}, {"uuid", "line-uuid"}, {"message", {{"id", id}, {"content", content}}}}.dump();
}

}  // namespace

// Mixes lines that must be kept with one example of each reason for skipping. Of all these, u1,
// a1, u4 and u6 remain: a2 has no text, u2 and u3 belong to side work, and the others lack a uuid,
// have another type, hold a message that is not an object or are not JSON.
TEST(AssistantTranscript, ReadsMainConversationMessages) {
    JSON blocks = JSON::array({{{"type", "tool_use"}, {"name", "Read"}},
                               {{"type", "text"}, {"text", "first"}},
                               {{"type", "text"}},
                               {{"type", "text"}, {"text", "second"}}});
    std::string transcript = userLine("u1", "hello") + "\n\n" + assistantLine("a1", blocks) + "\n" +
                             assistantLine("a2", JSON::array({{{"type", "tool_use"}}})) + "\n" +
                             userLine("u2", "side", R"("isSidechain":true,)") + "\n" +
                             userLine("u3", "tool", R"("parent_tool_use_id":"t",)") + "\n" +
                             userLine("u4", "kept", R"("parent_tool_use_id":null,"isSidechain":false,)") + "\n" +
                             R"({"type":"user","message":{"content":"no uuid"}})" + "\n" +
                             R"({"type":"summary","uuid":"s","message":{"content":"x"}})" + "\n" +
                             R"({"type":"user","uuid":"u5","message":"flat"})" + "\nnot json\n" +
                             userLine("u6", "last");
    auto messages = AssistantTranscript::claude(transcript);
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0].id, "u1");
    EXPECT_EQ(messages[0].role, AssistantRole::user);
    EXPECT_EQ(messages[0].text, "hello");
    // The number is 2025-01-02T03:04:05Z in Unix seconds.
    EXPECT_EQ(messages[0].date, Date::fromUnixSeconds(1735787045));
    EXPECT_TRUE(messages[0].files.empty());
    EXPECT_FALSE(messages[0].images);
    // The id comes from the message and not from the "line-uuid" of its line.
    EXPECT_EQ(messages[1].id, "a1");
    EXPECT_EQ(messages[1].role, AssistantRole::assistant);
    // The tool block and the text block without text are passed over, and the remaining texts are
    // joined by a blank line.
    EXPECT_EQ(messages[1].text, "first\n\nsecond");
    EXPECT_EQ(messages[2].id, "u4");
    EXPECT_EQ(messages[3].id, "u6");
}

TEST(AssistantTranscript, Timestamps) {
    // Returns the date read together with the time just before the call, so a fallback to the
    // current time can be recognised. A null timestamp stands for leaving the key out.
    auto dated = [](JSON timestamp) {
        JSON line = {{"type", "user"}, {"uuid", "u"}, {"message", {{"content", "x"}}}};
        if (!timestamp.is_null()) line["timestamp"] = timestamp;
        auto before = Date::now();
        auto m = AssistantTranscript::claude(line.dump());
        EXPECT_EQ(m.size(), 1u);
        return std::pair{m.empty() ? Date{} : m[0].date, before};
    };
    // Date counts seconds from the start of 2001 in UTC, so one o'clock at an offset of one hour
    // is zero as well.
    EXPECT_EQ(dated("2001-01-01T01:00:00+01:00").first, Date{0});
    EXPECT_EQ(dated("2001-01-01T00:00:00Z").first, Date{0});
    // A missing, fractional, date-only or numeric timestamp keeps the message and dates it at
    // reading time.
    for (JSON fallback : {JSON(nullptr), JSON("2025-01-02T03:04:05.123Z"), JSON("2025-01-02"), JSON(12)}) {
        auto [date, before] = dated(fallback);
        EXPECT_GE(date, before) << fallback;
    }
}

TEST(AssistantTranscript, Limits) {
    EXPECT_TRUE(AssistantTranscript::claude("").empty());

    // Only the last 2,000 non-empty lines are read.
    std::string many = userLine("first", "valid") + "\n";
    for (int i = 0; i < 2000; ++i) many += "{}\n\n";
    EXPECT_TRUE(AssistantTranscript::claude(many).empty());
    // Adding 4 to the first line break skips it and one "{}" with its own break. That leaves 1999
    // such lines, and with the user line exactly 2000, so it is just inside the window.
    EXPECT_EQ(AssistantTranscript::claude(userLine("first", "valid") + "\n" + many.substr(many.find('\n') + 4)).size(), 1u);

    std::string text(AssistantTranscript::maximumTextBytes, 'x');
    EXPECT_EQ(AssistantTranscript::claude(userLine("u", text)).size(), 1u);
    EXPECT_TRUE(AssistantTranscript::claude(userLine("u", text + "x")).empty());

    std::string line = userLine("u", "x");
    auto padded = [&](std::size_t total) {
        // The 2 stands for the two line breaks, so the result is exactly total bytes long. One
        // byte over the maximum makes the whole transcript yield nothing, not just its last line.
        return line + "\n" + std::string(total - line.size() - 2, ' ') + "\n";
    };
    EXPECT_EQ(AssistantTranscript::claude(padded(AssistantTranscript::maximumBytes)).size(), 1u);
    EXPECT_TRUE(AssistantTranscript::claude(padded(AssistantTranscript::maximumBytes + 1)).empty());
    std::string longLine = line;
    // Spaces before the closing brace leave the JSON valid, so length is the sole reason for
    // skipping the line.
    longLine.insert(longLine.size() - 1, std::string(AssistantTranscript::maximumLineBytes, ' '));
    EXPECT_TRUE(AssistantTranscript::claude(longLine).empty());
}
