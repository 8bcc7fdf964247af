#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>

#include "VelmarPlatform/SystemLog.h"
#include "VelmarPlatform/secretservice/SecretServiceStore.h"
#include "VelmarPlatform/secretservice/testing/TestKeyring.h"
#include "VelmarPlatform/secretservice/testing/TestPrompter.h"
#include "VelmarPlatform/testing/TemporaryHome.h"

using VelmarPlatform::SecretStatus;
using VelmarSecretService::SecretServiceStore;
using VelmarSecretServiceTesting::TestKeyring;

namespace {

class SecretServiceStoreOnKeyring : public ::testing::Test {
protected:
    VelmarTesting::TemporaryHome home;
    TestKeyring keyring{home.root()};
    SecretServiceStore store;

    void SetUp() override { ASSERT_TRUE(keyring.running()) << keyring.log(); }
};

// The items the keyring holds for a service, as libsecret sees them.
std::vector<std::pair<std::string, std::map<std::string, std::string>>> itemsOf(const std::string& service) {
    GError* error = nullptr;
    SecretService* proxy = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    std::vector<std::pair<std::string, std::map<std::string, std::string>>> out;
    if (!proxy) {
        g_clear_error(&error);
        return out;
    }
    GHashTable* query = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(query, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    GList* items = secret_service_search_sync(proxy, nullptr, query, SECRET_SEARCH_ALL, nullptr, &error);
    for (GList* l = items; l; l = l->next) {
        auto* item = SECRET_ITEM(l->data);
        gchar* label = secret_item_get_label(item);
        std::map<std::string, std::string> attributes;
        GHashTable* table = secret_item_get_attributes(item);
        GHashTableIter it;
        gpointer key, value;
        g_hash_table_iter_init(&it, table);
        while (g_hash_table_iter_next(&it, &key, &value))
            attributes[static_cast<const char*>(key)] = static_cast<const char*>(value);
        g_hash_table_unref(table);
        out.emplace_back(label ? label : "", std::move(attributes));
        g_free(label);
    }
    g_list_free_full(items, g_object_unref);
    g_hash_table_unref(query);
    g_clear_error(&error);
    g_object_unref(proxy);
    return out;
}

}  // namespace

TEST_F(SecretServiceStoreOnKeyring, SavesReplacesReadsAndRemovesOneItem) {
    EXPECT_EQ(store.read("svc.a", "REF-1").error(), SecretStatus::itemNotFound());
    EXPECT_EQ(store.read("svc.a", "REF-1").error().code, -25300);
    ASSERT_EQ(store.save("svc.a", "REF-1", "first value"), SecretStatus::success());
    EXPECT_EQ(store.read("svc.a", "REF-1"), "first value");
    ASSERT_EQ(store.save("svc.a", "REF-1", "second value"), SecretStatus::success());
    EXPECT_EQ(store.read("svc.a", "REF-1"), "second value");

    // One item, under the fixed label, with the schema's attributes only.
    auto items = itemsOf("svc.a");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].first, "Velmarix applet secret");
    EXPECT_EQ(items[0].second, (std::map<std::string, std::string>{
                                   {"service", "svc.a"}, {"account", "REF-1"}, {"xdg:schema", "app.velmarix.applets.secret"}}));

    EXPECT_EQ(store.remove("svc.a", "REF-1"), SecretStatus::success());
    EXPECT_EQ(store.remove("svc.a", "REF-1"), SecretStatus::itemNotFound());
    EXPECT_EQ(store.read("svc.a", "REF-1").error(), SecretStatus::itemNotFound());
}

TEST_F(SecretServiceStoreOnKeyring, BytesComeBackAsSavedAndAccountsStayApart) {
    const std::string binary("\xff\xfe\x00zero", 7);
    ASSERT_TRUE(store.save("svc.a", "REF-1", binary).ok());
    ASSERT_TRUE(store.save("svc.a", "REF-2", "other").ok());
    ASSERT_TRUE(store.save("svc.b", "REF-1", "elsewhere").ok());
    EXPECT_EQ(store.read("svc.a", "REF-1"), binary);
    EXPECT_EQ(store.read("svc.a", "REF-2"), "other");
    EXPECT_EQ(store.read("svc.b", "REF-1"), "elsewhere");
}

TEST_F(SecretServiceStoreOnKeyring, RemoveAllTakesEveryItemOfOneService) {
    ASSERT_TRUE(store.save("svc.a", "REF-1", "one").ok());
    ASSERT_TRUE(store.save("svc.a", "REF-2", "two").ok());
    ASSERT_TRUE(store.save("svc.ab", "REF-1", "prefix only").ok());
    EXPECT_EQ(store.removeAll("svc.a"), SecretStatus::success());
    EXPECT_EQ(store.read("svc.a", "REF-1").error(), SecretStatus::itemNotFound());
    EXPECT_EQ(store.read("svc.a", "REF-2").error(), SecretStatus::itemNotFound());
    EXPECT_EQ(store.read("svc.ab", "REF-1"), "prefix only");
    EXPECT_EQ(store.removeAll("svc.a"), SecretStatus::itemNotFound());
}

TEST(SecretServiceStoreWithoutService, EveryCallFailsWithTheErrorsCodeAndLogsNoValue) {
    ASSERT_TRUE(VelmarSecretServiceTesting::onPrivateSessionBus());
    ASSERT_FALSE(VelmarSecretServiceTesting::sessionBusNameHasOwner("org.freedesktop.secrets"));
    VelmarTesting::TemporaryHome home;
    SecretServiceStore store;
    VelmarPlatform::LogCapture capture;
    const SecretStatus saved = store.save("svc.a", "REF-1", "hunter2-value");
    EXPECT_EQ(saved.kind, SecretStatus::Kind::failure);
    EXPECT_NE(saved.code, -25300);
    EXPECT_EQ(store.read("svc.a", "REF-1").error().kind, SecretStatus::Kind::failure);
    EXPECT_EQ(store.remove("svc.a", "REF-1").kind, SecretStatus::Kind::failure);
    EXPECT_EQ(store.removeAll("svc.a").kind, SecretStatus::Kind::failure);
    const auto entries = capture.entries();
    ASSERT_EQ(entries.size(), 4u);
    // The domain, the code and the service's text, never the value.
    EXPECT_NE(entries[0].message.find("Secret Service save failed: g-dbus-error-quark " + std::to_string(saved.code)),
              std::string::npos)
        << entries[0].message;
    for (const auto& e : entries) EXPECT_EQ(e.message.find("hunter2"), std::string::npos) << e.message;
}

// A keyring daemon that keeps its name but is stopped: each call gives up
// after its bound instead of D-Bus's 25 s, and the next ones fail at once,
// without asking, until the back-off has passed and the service answers.
TEST(SecretServiceStoreOnStoppedService, ACallRunsOutAndTheNextFailAtOnceUntilTheServiceAnswers) {
    using namespace std::chrono_literals;
    VelmarTesting::TemporaryHome home;
    TestKeyring keyring{home.root()};
    ASSERT_TRUE(keyring.running()) << keyring.log();
    ASSERT_TRUE(SecretServiceStore().save("svc.a", "REF-1", "kept").ok());

    auto now = std::chrono::steady_clock::time_point{};
    SecretServiceStore store({.callBound = 1s, .retryAfter = 30s, .now = [&] { return now; }});
    keyring.pause();
    VelmarPlatform::LogCapture capture;
    // Well under D-Bus's default time-out, and far above the bound.
    constexpr auto patience = 15s;
    auto first = std::async(std::launch::async, [&] { return store.read("svc.a", "REF-1"); });
    ASSERT_EQ(first.wait_for(patience), std::future_status::ready) << "the call waits for D-Bus's own time-out";
    const auto ranOut = first.get();
    ASSERT_FALSE(ranOut);
    EXPECT_EQ(ranOut.error(), SecretStatus::failure(VelmarSecretService::timedOutCode));

    // The service would answer now, but the store does not ask it yet.
    keyring.resume();
    now += 29s;
    auto second = std::async(std::launch::async, [&] { return store.save("svc.a", "REF-1", "replaced"); });
    ASSERT_EQ(second.wait_for(patience), std::future_status::ready);
    EXPECT_EQ(second.get(), SecretStatus::failure(VelmarSecretService::timedOutCode));
    const auto entries = capture.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_NE(entries[0].message.find("Secret Service read failed: no answer within 1000 ms"), std::string::npos)
        << entries[0].message;
    EXPECT_NE(entries[1].message.find("Secret Service save failed: the service is not answering"), std::string::npos)
        << entries[1].message;

    // After the back-off the next call asks again; a busy machine may take a
    // few rounds to catch up with the daemon's backlog.
    now += 1s;
    std::expected<std::string, SecretStatus> value = store.read("svc.a", "REF-1");
    for (int round = 0; round < 5 && value != "kept"; ++round) {
        now += 30s;
        value = store.read("svc.a", "REF-1");
    }
    EXPECT_EQ(value, "kept");
    // Its answer ended the silence: the next call asks the service again.
    const std::size_t before = capture.entries().size();
    const SecretStatus saved = store.save("svc.a", "REF-1", "replaced");
    const auto after = capture.entries();
    for (std::size_t i = before; i < after.size(); ++i)
        EXPECT_EQ(after[i].message.find("not answering"), std::string::npos) << after[i].message;
    if (saved.ok()) {
        EXPECT_EQ(store.read("svc.a", "REF-1"), "replaced");
    }
}

namespace {

using VelmarSecretServiceTesting::TestPrompter;

constexpr int lockedCode = 2;  // SECRET_ERROR_IS_LOCKED

// Saves two items of "svc.a" in the home's login collection, then stops the
// daemon: the next one started without the password finds them locked.
void saveTwoItems(const VelmarTesting::TemporaryHome& home) {
    TestKeyring keyring{home.root()};
    ASSERT_TRUE(keyring.running()) << keyring.log();
    SecretServiceStore store;
    ASSERT_TRUE(store.save("svc.a", "REF-1", "one").ok());
    ASSERT_TRUE(store.save("svc.a", "REF-2", "two").ok());
}

}  // namespace

// A locked item is not a missing one: whether no prompter can ask or the
// user cancels the unlock, read, remove and remove-all fail, and the items
// stay for the next unlocked daemon.
TEST(SecretServiceStoreOnLockedKeyring, ReadAndRemovalsFailWithoutTakingALockedItemForMissing) {
    VelmarTesting::TemporaryHome home;
    ASSERT_NO_FATAL_FAILURE(saveTwoItems(home));
    for (const bool prompter : {false, true}) {
        SCOPED_TRACE(prompter ? "the user cancels the unlock" : "no prompter on the bus");
        TestKeyring keyring{home.root(), TestKeyring::Login::locked};
        ASSERT_TRUE(keyring.running()) << keyring.log();
        std::optional<TestPrompter> cancelling;
        if (prompter) {
            cancelling.emplace(TestPrompter::Answer::cancel);
            ASSERT_TRUE(cancelling->running());
        }
        SecretServiceStore store;
        VelmarPlatform::LogCapture capture;
        EXPECT_EQ(store.read("svc.a", "REF-1").error(), SecretStatus::failure(lockedCode));
        EXPECT_EQ(store.remove("svc.a", "REF-1"), SecretStatus::failure(lockedCode));
        EXPECT_EQ(store.removeAll("svc.a"), SecretStatus::failure(lockedCode));
        if (prompter) {
            EXPECT_EQ(cancelling->prompts(), 3);
        }
        // What is not there still reads as missing, locked collection or not.
        EXPECT_EQ(store.read("svc.a", "REF-9").error(), SecretStatus::itemNotFound());
        EXPECT_EQ(store.remove("svc.a", "REF-9"), SecretStatus::itemNotFound());
        EXPECT_EQ(store.removeAll("svc.b"), SecretStatus::itemNotFound());
        const auto entries = capture.entries();
        ASSERT_EQ(entries.size(), 3u);
        EXPECT_NE(entries[1].message.find("Secret Service remove failed: secret-error 2: "), std::string::npos)
            << entries[1].message;
    }
    TestKeyring keyring{home.root()};
    ASSERT_TRUE(keyring.running()) << keyring.log();
    SecretServiceStore store;
    EXPECT_EQ(store.read("svc.a", "REF-1"), "one");
    EXPECT_EQ(store.read("svc.a", "REF-2"), "two");
}

// An open prompt may wait as long as the user takes, while the daemon
// answers; a daemon that stops or dies meanwhile ends the call as one that
// ran out of its bound, and the next calls fail at once.
TEST(SecretServiceStoreOnPrompt, ADaemonGoneWhilePromptingEndsTheCallAsTimedOut) {
    using namespace std::chrono_literals;
    for (const bool dies : {false, true}) {
        SCOPED_TRACE(dies ? "the daemon dies" : "the daemon stops");
        VelmarTesting::TemporaryHome home;
        ASSERT_NO_FATAL_FAILURE(saveTwoItems(home));
        TestKeyring keyring{home.root(), TestKeyring::Login::locked};
        ASSERT_TRUE(keyring.running()) << keyring.log();
        TestPrompter undecided(TestPrompter::Answer::never);
        ASSERT_TRUE(undecided.running());

        auto now = std::chrono::steady_clock::time_point{};
        // A bound well above what a busy machine needs for a ping.
        SecretServiceStore store({.callBound = 3s, .retryAfter = 30s, .checkInterval = 1s, .now = [&] { return now; }});
        VelmarPlatform::LogCapture capture;
        auto reading = std::async(std::launch::async, [&] { return store.read("svc.a", "REF-1"); });
        ASSERT_TRUE(undecided.waitForPrompts(1));
        // Past the bound and several checks the prompt still waits for the user.
        EXPECT_EQ(reading.wait_for(5s), std::future_status::timeout);
        if (dies) keyring.kill();
        else keyring.pause();
        // Well under D-Bus's own time-out.
        ASSERT_EQ(reading.wait_for(15s), std::future_status::ready) << "the call waits on a gone daemon";
        EXPECT_EQ(reading.get().error(), SecretStatus::failure(VelmarSecretService::timedOutCode));
        now += 1s;
        auto next = std::async(std::launch::async, [&] { return store.remove("svc.a", "REF-1"); });
        ASSERT_EQ(next.wait_for(15s), std::future_status::ready);
        EXPECT_EQ(next.get(), SecretStatus::failure(VelmarSecretService::timedOutCode));
        const auto entries = capture.entries();
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_NE(entries[0].message.find("Secret Service read failed: no answer within 3000 ms"), std::string::npos)
            << entries[0].message;
        EXPECT_NE(entries[1].message.find("Secret Service remove failed: the service is not answering"),
                  std::string::npos)
            << entries[1].message;
    }
}
