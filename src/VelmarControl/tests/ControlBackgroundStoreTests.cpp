#include <gtest/gtest.h>

#include "VelmarControl/ControlBackgroundStore.h"
#include "VelmarPlatform/testing/TemporaryHome.h"

using namespace VelmarControl;
using VelmarCore::Date;
using VelmarCore::UUID;

namespace {
ControlCaller caller(const std::string& harness) {
    return ControlCaller(UUID::random(), UUID::random(), std::nullopt, harness, UUID::random(), Date::now());
}
}  // namespace

TEST(ControlBackgroundMailbox, RegistersOnlyTheHarnessTransportAndASocketEndpoint) {
    VelmarTesting::TemporaryDirectory temp;
    ControlBackgroundMailbox mailbox(temp.path() / "Control");
    struct Case {
        const char* harness;
        const char* transport;
        std::optional<std::string> endpoint;
        const char* refusal;  // nullptr: accepted
    } cases[] = {
        {"claude", "claude_inbox", std::nullopt, nullptr},
        {"claude", "claude_channel", std::nullopt, nullptr},
        {"codex", "codex_queue", "unix:///tmp/codex.sock", nullptr},
        {"gemini", "gemini_next_turn", std::nullopt, nullptr},
        {"opencode", "opencode_queue", std::nullopt, nullptr},
        {"codex", "claude_inbox", std::nullopt, "Invalid background transport"},
        {"aider", "codex_queue", std::nullopt, "Invalid background transport"},
        {"codex", "codex_queue", "http://localhost/x", "Invalid background endpoint"},
        {"codex", "codex_queue", "unix://relative", "Invalid background endpoint"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.harness) + " " + c.transport);
        const ControlCaller who = caller(c.harness);
        auto registered = mailbox.registerLaunch(who, c.transport, c.endpoint);
        if (c.refusal) {
            ASSERT_FALSE(registered);
            ASSERT_NE(registered.error().controlError(), nullptr);
            EXPECT_EQ(registered.error().controlError()->message, c.refusal);
            EXPECT_EQ(mailbox.registration(who).value(), std::nullopt);
            continue;
        }
        ASSERT_TRUE(registered) << registered.error().description();
        auto stored = mailbox.registration(who);
        ASSERT_TRUE(stored && *stored);
        EXPECT_EQ((*stored)->transport, c.transport);
        EXPECT_EQ((*stored)->endpoint, c.endpoint);
        // another launch of the same session has no registration of its own
        ControlCaller later = who;
        later.launchID = UUID::random();
        EXPECT_EQ(mailbox.registration(later).value(), std::nullopt);
    }
}

TEST(ControlBackgroundSettingsStore, ReadsTheModeAndRefusesAnUnknownOne) {
    VelmarTesting::TemporaryDirectory temp;
    const auto root = temp.path() / "Control";
    PrivateControlFiles files(root);
    ControlBackgroundSettingsStore store(root);
    EXPECT_FALSE(store.load());
    ASSERT_TRUE(files.writeJSON({{"mode", "notifyOnly"}}, "background-settings.json", 65536, false));
    EXPECT_EQ(store.load()->mode, ControlBackgroundMode::notifyOnly);
    ASSERT_TRUE(files.writeJSON({{"mode", "sometimes"}}, "background-settings.json", 65536, false));
    EXPECT_FALSE(store.load());
}

TEST(ControlBackgroundSettingsStore, SavedSettingsReadBack) {
    VelmarTesting::TemporaryDirectory temp;
    const auto root = temp.path() / "Control";
    ControlBackgroundSettingsStore store(root);
    ASSERT_TRUE(store.save({.mode = ControlBackgroundMode::off}));
    EXPECT_EQ(store.load()->mode, ControlBackgroundMode::off);
    ASSERT_TRUE(store.save({.mode = ControlBackgroundMode::automatic}));
    EXPECT_EQ(store.load()->mode, ControlBackgroundMode::automatic);
}
