// The secrets family on the desktop's Secret Service: a gnome-keyring
// daemon per test, on the private session bus the test main sets up.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "BrokerFixture.h"
#include "ServiceFixture.h"
#include "VelmarPlatform/secretservice/SecretServiceStore.h"
#include "VelmarPlatform/secretservice/testing/TestKeyring.h"

using namespace VelmarApplets;
using namespace VelmarAppletsTesting;
using nlohmann::json;
using VelmarPlatform::SecretStatus;

namespace {

// Every regular file below `folder` that holds `bytes`.
std::vector<fs::path> filesHolding(const fs::path& folder, const std::string& bytes) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
        std::ifstream in(it->path(), std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        if (content.str().find(bytes) != std::string::npos) found.push_back(it->path());
    }
    return found;
}

// "<prefix><signed decimal>)." and nothing else.
bool showsAStatus(const std::string& message, const std::string& prefix) {
    if (!message.starts_with(prefix) || !message.ends_with(").")) return false;
    std::string number = message.substr(prefix.size(), message.size() - prefix.size() - 2);
    if (number.starts_with("-")) number.erase(0, 1);
    return !number.empty() && std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

class SecretServiceFixture : public ServiceFixture {
protected:
    std::shared_ptr<VelmarSecretService::SecretServiceStore> store =
        std::make_shared<VelmarSecretService::SecretServiceStore>();
    VelmarCore::UUID first, second;
    std::optional<std::string> typed = "typed through the entry";
    std::vector<std::string> questions;

    void startService() {
        writePackage(root / "packages/a", manifestJSON("com.example.a", "Alpha", "1"));
        writePackage(root / "packages/b", manifestJSON("com.example.b", "Beta", "1"));
        start();
        first = installation("com.example.a")->id;
        second = installation("com.example.b")->id;
        service->setEnabled(first, true);
        service->setEnabled(second, true);
        service->secretStore = store;
        service->secretEntry = [this](const AppletSecretPrompt&) { return typed; };
        service->permissionDecision = [this](const std::string& title, const std::string&) {
            questions.push_back(title);
            return true;
        };
    }
    std::expected<json, AppletError> call(const std::string& method, const json& params,
                                          std::optional<VelmarCore::UUID> id = std::nullopt) {
        std::optional<std::expected<json, AppletError>> out;
        service->handle(method, params, id.value_or(first), [&](std::expected<json, AppletError> r) { out = std::move(r); });
        return out.value_or(std::unexpected(AppletError::invalid("no reply")));
    }
    std::string answer(const std::string& method, const json& params, std::optional<VelmarCore::UUID> id = std::nullopt) {
        auto r = call(method, params, id);
        return r ? r->dump() : r.error().message;
    }
    const AppletInstallation& installationOf(const VelmarCore::UUID& id) {
        return *std::find_if(service->installations().begin(), service->installations().end(),
                             [&](const AppletInstallation& i) { return i.id == id; });
    }
};

class AppletSecretService : public SecretServiceFixture {
protected:
    VelmarSecretServiceTesting::TestKeyring keyring{home.root()};
    void SetUp() override {
        ASSERT_TRUE(keyring.running()) << keyring.log();
        startService();
    }
};

class AppletSecretServiceWithoutService : public SecretServiceFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(VelmarSecretServiceTesting::onPrivateSessionBus());
        ASSERT_FALSE(VelmarSecretServiceTesting::sessionBusNameHasOwner("org.freedesktop.secrets"));
        startService();
    }
};

// The broker with the real keyring behind its credential entries.
class AppletSecretServiceBroker : public BrokerFixture {
protected:
    VelmarSecretServiceTesting::TestKeyring keyring{home.root()};
    void SetUp() override {
        ASSERT_TRUE(keyring.running()) << keyring.log();
        BrokerFixture::SetUp();
        service->secretStore = std::make_shared<VelmarSecretService::SecretServiceStore>();
    }
};

}  // namespace

TEST_F(AppletSecretServiceBroker, ASavedSecretReachesTheServerItWasBoundToAndNeverThePage) {
    server.route("GET", "/me", VelmarHTTPTesting::Reply::text("hello"));
    auto set = call("secrets.set", {{"name", "API token"}, {"value", "s3cr3t-from-the-keyring"}});
    ASSERT_TRUE(set) << set.error().message;
    const std::string ref = (*set)["ref"];
    const nlohmann::json request{{"url", server.url("/me")},
                                 {"credentials", {{{"ref", ref}, {"name", "Authorization"}, {"location", "header"},
                                                   {"prefix", "Bearer "}}}}};
    auto r = call("http.request", request);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(receivedAt("/me").back().header("Authorization"), "Bearer s3cr3t-from-the-keyring");
    EXPECT_EQ((*r)["body"], "hello");
    EXPECT_TRUE(filesHolding(home.root(), "s3cr3t-from-the-keyring").empty()) << "only the keyring holds it";
    EXPECT_EQ(std::count_if(asked.begin(), asked.end(), [](const std::string& a) { return a.starts_with("Use API token"); }), 1);
    // Bound once: a second request asks nothing more.
    const auto before = asked.size();
    ASSERT_TRUE(call("http.request", request));
    EXPECT_EQ(asked.size(), before);
    // Refused for a new server: nothing is sent there.
    decide = [](const std::string& title, const std::string&) { return !title.starts_with("Use "); };
    auto other = call("http.request", {{"url", server.url("/me", "localhost")}, {"credentials", request["credentials"]}});
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().message, "Secret destination was not approved.");
}

TEST_F(AppletSecretService, SetListReadBindAndRemove) {
    auto set = call("secrets.set", {{"name", "Token"}, {"options", {{"kind", "token"}}}});
    ASSERT_TRUE(set) << set.error().message;
    const std::string ref = set->at("ref");
    EXPECT_EQ(call("secrets.list", json::object()), json::array({{{"name", "Token"}, {"ref", ref}}}));
    EXPECT_EQ(store->read(service->keychainService(first), ref), "typed through the entry");

    EXPECT_EQ(answer("secrets.read", {{"name", "Token"}}), R"("typed through the entry")");
    EXPECT_EQ(answer("secrets.read", {{"ref", ref}}), R"("typed through the entry")");
    EXPECT_EQ(questions, std::vector<std::string>{"Allow direct access to Token?"});
    ASSERT_TRUE(service->bindSecret(ref, "https://api.example:443", installationOf(first)));
    EXPECT_EQ(service->secretValue(ref, first), "typed through the entry");

    // A second save replaces the value under the same reference.
    EXPECT_EQ(call("secrets.set", {{"name", "Token"}, {"value", "replaced value"}}),
              json({{"name", "Token"}, {"ref", ref}}));
    EXPECT_EQ(service->secretValue(ref, first), "replaced value");
    // Only the keyring holds the value, and not in clear text.
    EXPECT_TRUE(filesHolding(home.root(), "replaced value").empty());
    EXPECT_TRUE(filesHolding(home.root(), "typed through the entry").empty());

    EXPECT_EQ(answer("secrets.remove", {{"ref", ref}}), "true");
    EXPECT_EQ(store->read(service->keychainService(first), ref).error(), SecretStatus::itemNotFound());
    EXPECT_EQ(answer("secrets.list", json::object()), "[]");
    EXPECT_EQ(service->secretValue(ref, first).error().message, "Secret does not belong to this applet.");
}

TEST_F(AppletSecretService, MissingAndUndecodableItemsShowTheirStatus) {
    auto set = call("secrets.set", {{"name", "Token"}, {"value", "v"}});
    ASSERT_TRUE(set) << set.error().message;
    const std::string ref = set->at("ref");
    const std::string keychainService = service->keychainService(first);
    ASSERT_TRUE(store->remove(keychainService, ref).ok());
    EXPECT_EQ(service->secretValue(ref, first).error().message, "Secret is not available in Keychain (-25300).");
    ASSERT_TRUE(store->save(keychainService, ref, "\xff\xfe not text").ok());
    EXPECT_EQ(service->secretValue(ref, first).error().message, "Secret is not available in Keychain (0).");
    // Removed outside the program, the secret still goes from the registry.
    ASSERT_TRUE(store->remove(keychainService, ref).ok());
    EXPECT_EQ(answer("secrets.remove", {{"name", "Token"}}), "true");
    EXPECT_EQ(answer("secrets.list", json::object()), "[]");
}

TEST_F(AppletSecretService, ErasingTakesTheInstallationsItemsOnly) {
    std::vector<std::string> refs;
    for (const char* name : {"One", "Two"}) {
        auto set = call("secrets.set", {{"name", name}, {"value", std::string("value ") + name}});
        ASSERT_TRUE(set) << set.error().message;
        refs.push_back(set->at("ref"));
    }
    auto other = call("secrets.set", {{"name", "One"}, {"value", "the other's"}}, second);
    ASSERT_TRUE(other) << other.error().message;
    ASSERT_TRUE(service->eraseSecrets(first));
    for (const auto& ref : refs)
        EXPECT_EQ(service->secretValue(ref, first).error().message, "Secret is not available in Keychain (-25300).");
    EXPECT_EQ(service->secretValue(other->at("ref"), second), "the other's");
    EXPECT_TRUE(service->eraseSecrets(first));

    bool removed = false;
    service->remove(second, true, [&] { removed = true; });
    ASSERT_TRUE(removed);
    EXPECT_FALSE(service->error()) << *service->error();
    EXPECT_EQ(store->read(service->keychainService(second), other->at("ref")).error(), SecretStatus::itemNotFound());
}

TEST_F(AppletSecretServiceWithoutService, SavingFailsAndTheValueGoesNowhere) {
    const std::string secret = "S3cret-bytes-that-must-not-land";
    const std::string prefix = "Keychain could not save this secret (";
    const std::string given = answer("secrets.set", {{"name", "Token"}, {"value", secret}});
    EXPECT_TRUE(showsAStatus(given, prefix)) << given;
    typed = secret + "-typed";
    const std::string entered = answer("secrets.set", {{"name", "Token"}});
    EXPECT_TRUE(showsAStatus(entered, prefix)) << entered;
    EXPECT_EQ(given, entered);

    EXPECT_EQ(answer("secrets.list", json::object()), "[]");
    ASSERT_TRUE(fs::exists(root / "registry.json"));
    EXPECT_EQ(json::parse(VelmarTesting::readText(root / "registry.json"))["records"][0].value("secretNames", json::object()),
              json::object());
    EXPECT_EQ(filesHolding(home.root(), secret), std::vector<fs::path>{});

    auto erased = service->eraseSecrets(first);
    ASSERT_FALSE(erased);
    EXPECT_TRUE(showsAStatus(erased.error().message, "Keychain could not remove the applet credentials ("))
        << erased.error().message;
}

namespace {

// The keyring daemon stopped and started again without the password, as
// after a login that did not unlock the keyring.
class AppletSecretServiceOnLockedKeyring : public SecretServiceFixture {
protected:
    using Login = VelmarSecretServiceTesting::TestKeyring::Login;
    std::optional<VelmarSecretServiceTesting::TestKeyring> keyring;

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(restart(Login::unlocked));
        startService();
    }
    void restart(Login login) {
        keyring.reset();
        keyring.emplace(home.root(), login);
        ASSERT_TRUE(keyring->running()) << keyring->log();
    }
    const AppletRecord& record(const VelmarCore::UUID& id) {
        return *std::find_if(service->registry().records.begin(), service->registry().records.end(),
                             [&](const AppletRecord& r) { return r.id == id; });
    }
};

}  // namespace

// With no prompter to unlock it, the item is out of reach, not gone: read
// and remove fail with the keyring's status, and neither the removal of the
// secret nor that of the applet with its data forgets a name whose item stays.
TEST_F(AppletSecretServiceOnLockedKeyring, ASecretWhoseItemStaysLockedKeepsItsName) {
    auto set = call("secrets.set", {{"name", "Token"}, {"value", "kept while locked"}});
    ASSERT_TRUE(set) << set.error().message;
    const std::string ref = set->at("ref");
    ASSERT_TRUE(service->bindSecret(ref, "https://api.example:443", installationOf(first)));
    ASSERT_NO_FATAL_FAILURE(restart(Login::locked));

    EXPECT_EQ(answer("secrets.read", {{"ref", ref}}), "Secret is not available in Keychain (2).");
    EXPECT_EQ(answer("secrets.remove", {{"ref", ref}}), "Keychain could not delete the secret (2).");
    EXPECT_EQ(call("secrets.list", json::object()), json::array({{{"name", "Token"}, {"ref", ref}}}));
    EXPECT_EQ(record(first).secretBindings.at(ref), std::vector<std::string>{"https://api.example:443"});

    bool removed = false;
    service->remove(first, true, [&] { removed = true; });
    ASSERT_TRUE(removed);
    EXPECT_EQ(service->error(), "Applet removal: Keychain could not remove the applet credentials (2).");
    EXPECT_EQ(record(first).secretNames, (std::map<std::string, std::string>{{"Token", ref}}));
    EXPECT_EQ(json::parse(VelmarTesting::readText(root / "registry.json"))["records"][0]["secretNames"],
              json({{"Token", ref}}));

    ASSERT_NO_FATAL_FAILURE(restart(Login::unlocked));
    EXPECT_EQ(store->read(service->keychainService(first), ref), "kept while locked");
}
