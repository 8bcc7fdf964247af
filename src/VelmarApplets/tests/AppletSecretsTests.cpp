// The secrets family over a secret store that keeps items in memory; the
// Secret Service itself is met in the keychain tests.
#include <gtest/gtest.h>

#include "ServiceFixture.h"

using namespace VelmarApplets;
using namespace VelmarAppletsTesting;
using nlohmann::json;
using VelmarPlatform::SecretStatus;

namespace {

// Items are keyed by service and account. A failure that is set makes its operation return that
// status, without touching the items, until the test resets it. Removing something absent answers
// itemNotFound, which lets the tests see how the service treats that status.
struct MemorySecretStore final : VelmarPlatform::SecretStore {
    std::map<std::pair<std::string, std::string>, std::string> items;
    std::optional<SecretStatus> saveFailure, readFailure, removeFailure, removeAllFailure;

    SecretStatus save(const std::string& service, const std::string& account, std::string_view value) override {
        if (saveFailure) return *saveFailure;
        items[{service, account}] = std::string(value);
        return SecretStatus::success();
    }
    std::expected<std::string, SecretStatus> read(const std::string& service, const std::string& account) override {
        if (readFailure) return std::unexpected(*readFailure);
        auto it = items.find({service, account});
        if (it == items.end()) return std::unexpected(SecretStatus::itemNotFound());
        return it->second;
    }
    SecretStatus remove(const std::string& service, const std::string& account) override {
        if (removeFailure) return *removeFailure;
        return items.erase({service, account}) ? SecretStatus::success() : SecretStatus::itemNotFound();
    }
    SecretStatus removeAll(const std::string& service) override {
        if (removeAllFailure) return *removeAllFailure;
        const auto removed = std::erase_if(items, [&](const auto& item) { return item.first.first == service; });
        return removed ? SecretStatus::success() : SecretStatus::itemNotFound();
    }
};

// Records the alerts it is given and answers with the prepared text. Its confirm refuses, so a
// permission question that ended up here would not pass.
struct AlertPresenter final : AppletConsentPresenter {
    std::vector<AppletSecretAlert> alerts;
    std::optional<std::string> typed = "from the alert";
    bool confirm(const std::string&, const std::string&) override { return false; }
    std::optional<std::string> enterSecret(const AppletSecretAlert& alert) override {
        alerts.push_back(alert);
        return typed;
    }
};

// Runs the service with two enabled installations and replaces the dialogs with functions that
// record what was asked. The first installation is the default caller; the second shows that
// names, values and grants do not cross over.
class AppletSecrets : public ServiceFixture {
protected:
    std::shared_ptr<MemorySecretStore> store = std::make_shared<MemorySecretStore>();
    VelmarCore::UUID first, second;
    std::vector<AppletSecretPrompt> prompts;
    // What the user types into the entry; the default answers one text.
    std::function<std::optional<std::string>(const AppletSecretPrompt&)> typing;
    std::vector<std::string> questions;
    bool allow = true;
    // Runs once inside the next permission question, as if something else happened while the
    // dialog was open.
    std::function<void()> whileAsking;

    void SetUp() override {
        writePackage(root / "packages/a", manifestJSON("com.example.a", "Alpha", "1"));
        writePackage(root / "packages/b", manifestJSON("com.example.b", "Beta", "1"));
        // Both packages are on disk before the service starts, so their installations exist when
        // the ids are read in the next lines.
        start();
        first = installation("com.example.a")->id;
        second = installation("com.example.b")->id;
        service->setEnabled(first, true);
        service->setEnabled(second, true);
        service->secretStore = store;
        service->secretEntry = [this](const AppletSecretPrompt& prompt) -> std::optional<std::string> {
            prompts.push_back(prompt);
            return typing ? typing(prompt) : std::optional<std::string>("typed value");
        };
        service->permissionDecision = [this](const std::string& title, const std::string& message) {
            questions.push_back(title + "|" + message);
            // The exchange empties the hook before it runs. The nested call may raise a question
            // of its own, and without this it would start the hook again and recurse.
            if (auto nested = std::exchange(whileAsking, nullptr)) nested();
            return allow;
        };
    }

    std::expected<json, AppletError> call(const std::string& method, const json& params,
                                          std::optional<VelmarCore::UUID> id = std::nullopt) {
        std::optional<std::expected<json, AppletError>> out;
        // The reply is expected before handle returns; the executor is not run here. Dialogs are
        // plain function calls in these tests, so nothing has to be waited for.
        service->handle(method, params, id.value_or(first), [&](std::expected<json, AppletError> r) { out = std::move(r); });
        EXPECT_TRUE(out.has_value()) << method;
        return out.value_or(std::unexpected(AppletError::invalid("no reply")));
    }
    // Flattens a reply to one string. Success is dumped as JSON, so the text v appears with its
    // quotes, while an error is the bare message; the two cannot be confused for text results.
    std::string answer(const std::string& method, const json& params, std::optional<VelmarCore::UUID> id = std::nullopt) {
        auto r = call(method, params, id);
        return r ? r->dump() : r.error().message;
    }
    // Saves a value without a dialog and answers its reference.
    std::string saved(const std::string& name, const std::string& value, std::optional<VelmarCore::UUID> id = std::nullopt) {
        auto r = call("secrets.set", {{"name", name}, {"value", value}}, id);
        EXPECT_TRUE(r) << (r ? "" : r.error().message);
        return r ? r->at("ref").get<std::string>() : "";
    }
    // Casts away const to change the registry in memory without the service's own checks or its
    // write to disk. The id must belong to a record, because the search result is dereferenced.
    // Fetch the reference anew after calls that may rebuild the records.
    AppletRecord& record(const VelmarCore::UUID& id) {
        auto& records = const_cast<AppletRegistry&>(service->registry()).records;
        return *std::find_if(records.begin(), records.end(), [&](const AppletRecord& r) { return r.id == id; });
    }
    const AppletInstallation& installationOf(const VelmarCore::UUID& id) {
        return *std::find_if(service->installations().begin(), service->installations().end(),
                             [&](const AppletInstallation& i) { return i.id == id; });
    }
    // Looks in the store directly, so a test can see what was written without asking for
    // permission.
    std::optional<std::string> item(const VelmarCore::UUID& id, const std::string& ref) const {
        auto it = store->items.find({service->keychainService(id), ref});
        return it == store->items.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    std::string bind(const std::string& ref, const std::string& origin) {
        auto r = service->bindSecret(ref, origin, installationOf(first));
        return r ? "bound" : r.error().message;
    }
};

// Repeats a piece of several bytes, which the fill constructor of std::string cannot do.
std::string repeated(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

}  // namespace

TEST_F(AppletSecrets, SetListsByCanonicalNameAndKeepsTheValueInTheStoreOnly) {
    EXPECT_EQ(answer("secrets.list", json::object()), "[]");
    std::map<std::string, std::string> refs;
    // Saved as b, A, a and expected back as A, a, b: upper case sorts before lower case, and the
    // two spellings of one letter are separate secrets.
    for (const char* name : {"b", "A", "a"}) refs[name] = saved(name, std::string("value of ") + name);
    for (const auto& [name, ref] : refs) {
        EXPECT_TRUE(VelmarCore::UUID::fromString(ref)) << ref;
        // Parsing and printing the reference must give the same text, so references are already in
        // the standard UUID spelling and can be compared as strings.
        EXPECT_EQ(ref, VelmarCore::UUID::fromString(ref)->uuidString());
        EXPECT_EQ(item(first, ref), "value of " + name);
    }
    EXPECT_EQ(call("secrets.list", json::object()),
              json::array({{{"name", "A"}, {"ref", refs["A"]}}, {{"name", "a"}, {"ref", refs["a"]}},
                           {{"name", "b"}, {"ref", refs["b"]}}}));
    EXPECT_EQ(answer("secrets.list", json::object(), second), "[]");
    EXPECT_TRUE(prompts.empty());
    // The registry holds names and references; the value is nowhere in it.
    const std::string registry = VelmarTesting::readText(root / "registry.json");
    // Finding a reference first shows that the file read is the right one and is filled; otherwise
    // the search for the values would succeed on an empty text.
    EXPECT_NE(registry.find(refs["A"]), std::string::npos);
    EXPECT_EQ(registry.find("value of"), std::string::npos);
    // The store's service: the root's digest and the installation.
    EXPECT_EQ(service->keychainService(first),
              "app.velmarix.applets." + AppletPaths::sha256(service->root().string()).substr(0, 16) + "." +
                  first.uuidString());
}

TEST_F(AppletSecrets, NamesValuesAndOptionsAreCheckedBeforeAnyDialog) {
    const std::string nameRequired = "A secret name is required.";
    const std::string bytes = "Secret must contain 1\u201365536 bytes.";
    const auto label = [](int limit, const char* option) {
        return std::string("Secret ") + option + " must be nonempty text of at most " + std::to_string(limit) +
               " characters without control or bidirectional formatting characters.";
    };
    // One letter and one combining accent take three bytes, so this is 600 bytes long and still
    // within the limit of 200 characters. One more letter makes 201 and is refused.
    const std::string composedE = repeated("e\u0301", 200);  // 200 characters, 400 scalars
    struct Case {
        json params;
        std::string expected;  // "ok" for a saved secret
    };
    // Most refused options come without a value, so a late check would open the entry and be
    // noticed. Names are counted in characters, labels in scalars: 160 emoji of one scalar each
    // pass, while 100 flags of two scalars each make 200 and fail. A null value is refused as not
    // being text, whereas a missing value would open the entry. The byte limit is tried at 65,536
    // and at one more.
    const std::vector<Case> cases = {
        {{{"name", composedE}, {"value", "v"}}, "ok"},
        {{{"name", composedE + "e"}, {"value", "v"}}, nameRequired},
        {{{"name", ""}, {"value", "v"}}, nameRequired},
        {{{"value", "v"}}, nameRequired},
        {{{"name", 5}, {"value", "v"}}, nameRequired},
        {{{"name", "n"}, {"options", "label"}}, "Secret entry options must be an object."},
        {{{"name", "n"}, {"options", nullptr}}, "Secret entry options must be an object."},
        {{{"name", "n"}, {"options", {{"title", "T"}}}}, "Unknown secret entry option."},
        {{{"name", "n"}, {"options", {{"label", std::string(161, 'x')}}}}, label(160, "label")},
        {{{"name", "n"}, {"options", {{"label", "a\tb"}}}}, label(160, "label")},
        {{{"name", "n"}, {"options", {{"label", "a\nb"}}}}, label(160, "label")},
        {{{"name", "n"}, {"options", {{"label", "a\u202Eb"}}}}, label(160, "label")},
        {{{"name", "n"}, {"options", {{"label", "a\u2028b"}}}}, label(160, "label")},
        {{{"name", "n"}, {"options", {{"label", " \u3000 "}}}}, label(160, "label")},
        {{{"name", "n"}, {"options", {{"label", nullptr}}}}, label(160, "label")},
        {{{"name", "n"}, {"options", {{"label", 3}}}}, label(160, "label")},
        {{{"name", "n"}, {"options", {{"label", repeated("\U0001F600", 160)}}}, {"value", "v"}}, "ok"},
        {{{"name", "n"}, {"options", {{"label", repeated("\U0001F1E9\U0001F1EA", 100)}}}}, label(160, "label")},
        {{{"name", "n"}, {"options", {{"purpose", std::string(500, 'p')}}}, {"value", "v"}}, "ok"},
        {{{"name", "n"}, {"options", {{"purpose", std::string(501, 'p')}}}}, label(500, "purpose")},
        {{{"name", "n"}, {"options", {{"context", std::string(241, 'c')}}}}, label(240, "context")},
        {{{"name", "n"}, {"options", {{"kind", "Token"}}}}, "Secret kind must be secret, password, or token."},
        {{{"name", "n"}, {"options", {{"kind", nullptr}}}}, "Secret kind must be secret, password, or token."},
        {{{"name", "n"}, {"value", std::string(65'536, 'v')}}, "ok"},
        {{{"name", "n"}, {"value", std::string(65'537, 'v')}}, bytes},
        {{{"name", "n"}, {"value", ""}}, bytes},
        {{{"name", "n"}, {"value", 5}}, "A secret value must be text."},
        {{{"name", "n"}, {"value", nullptr}}, "A secret value must be text."},
    };
    for (const auto& c : cases) {
        auto r = call("secrets.set", c.params);
        EXPECT_EQ(r ? "ok" : r.error().message, c.expected) << c.params.dump().substr(0, 120);
    }
    // Holds for the whole table: accepted cases carried a value, and refused ones stopped before
    // the entry opened.
    EXPECT_TRUE(prompts.empty());
    EXPECT_FALSE(service->secretEntryActive());
    // An empty text typed into the entry is refused as well.
    typing = [](const AppletSecretPrompt&) { return std::optional<std::string>(""); };
    // No value is given here, so the entry does open, and its text has to pass the same byte check
    // as a value in the request.
    EXPECT_EQ(answer("secrets.set", {{"name", "typed"}}), bytes);
    EXPECT_EQ(prompts.size(), 1u);
}

TEST_F(AppletSecrets, ThePromptCarriesTheOptionsAndALabelMadeFromTheName) {
    // A label given in the options is shown as it is, including its outer spaces. The clean-up
    // tested below applies to labels made from the name.
    ASSERT_TRUE(call("secrets.set", {{"name", "API"},
                                     {"options", {{"label", " Key "}, {"purpose", "Fetch"}, {"context", "Example"}, {"kind", "token"}}}}));
    struct Case {
        std::string name;
        std::string label;
    };
    // The name is accepted by looser rules than a label, so the label made from it is repaired and
    // not refused: 180 letters are cut to 160, a tab becomes a space and outer white space goes. A
    // name made of control and bidirectional characters leaves nothing, and the label falls back
    // to "Secret".
    const std::vector<Case> cases = {
        {std::string(180, 'n'), std::string(160, 'n')},
        {"\x01\x02\u202E", "Secret"},
        {"a\tb", "a b"},
        {"  padded\n", "padded"},
    };
    for (const auto& c : cases) ASSERT_TRUE(call("secrets.set", {{"name", c.name}}));
    ASSERT_EQ(prompts.size(), 1u + cases.size());
    const auto& p = prompts[0];
    EXPECT_EQ(p.installation, installationOf(first));
    EXPECT_EQ(p.name, "API");
    EXPECT_EQ(p.label, " Key ");
    EXPECT_EQ(p.purpose, "Fetch");
    EXPECT_EQ(p.context, "Example");
    EXPECT_EQ(p.kind, AppletSecretPrompt::Kind::token);
    EXPECT_FALSE(p.replacing);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Prompt 0 belongs to the call with options, so case i is found at i + 1.
        EXPECT_EQ(prompts[i + 1].label, cases[i].label) << i;
        EXPECT_EQ(prompts[i + 1].kind, AppletSecretPrompt::Kind::secret);
        EXPECT_FALSE(prompts[i + 1].purpose);
        EXPECT_FALSE(prompts[i + 1].context);
    }
}

TEST_F(AppletSecrets, SettingANameAgainReplacesTheValueUnderItsReference) {
    const std::string ref = saved("Token", "old");
    ASSERT_EQ(bind(ref, "https://api.example:443"), "bound");
    typing = [](const AppletSecretPrompt&) { return std::optional<std::string>("new"); };
    // The reference must be the old one. Bindings and grants are stored by reference, so a new one
    // would cut the secret off from its approved servers.
    EXPECT_EQ(call("secrets.set", {{"name", "Token"}}), json({{"name", "Token"}, {"ref", ref}}));
    // The first save passed its value along, so this one prompt comes from the replacement.
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_TRUE(prompts[0].replacing);
    // The binding stays in force and delivers the new value.
    const auto asked = questions.size();
    EXPECT_EQ(bind(ref, "https://api.example:443"), "bound");
    // An unchanged count shows that the approval given for the old value still holds for the new
    // one.
    EXPECT_EQ(questions.size(), asked);
    EXPECT_EQ(service->secretValue(ref, first), "new");
    EXPECT_EQ(store->items.size(), 1u);
}

TEST_F(AppletSecrets, CancelledOrFailedEntriesChangeNothing) {
    // The text of the file is compared at the end, so even a write that changes something
    // unrelated would be noticed.
    const std::string before = VelmarTesting::readText(root / "registry.json");
    typing = [](const AppletSecretPrompt&) { return std::nullopt; };
    EXPECT_EQ(answer("secrets.set", {{"name", "Token"}}), "Secret entry cancelled.");
    typing = nullptr;
    store->saveFailure = SecretStatus::failure(7);
    EXPECT_EQ(answer("secrets.set", {{"name", "Token"}}), "Keychain could not save this secret (7).");
    store->saveFailure.reset();
    // With no store at all the save fails through the same message as a refused save, and does not
    // end in a call on a null pointer.
    service->secretStore = nullptr;
    EXPECT_EQ(answer("secrets.set", {{"name", "Token"}, {"value", "v"}}), "Keychain could not save this secret (-25291).");
    EXPECT_TRUE(store->items.empty());
    EXPECT_TRUE(record(first).secretNames.empty());
    EXPECT_EQ(VelmarTesting::readText(root / "registry.json"), before);
    // A flag left set by one of the failures would block later entries.
    EXPECT_FALSE(service->secretEntryActive());
}

TEST_F(AppletSecrets, WhatChangesDuringTheEntryStopsTheSave) {
    const std::string unavailable = "The applet changed or became unavailable during secret entry.";
    struct Case {
        const char* what;
        std::function<void()> meanwhile;
        std::string expected;
    };
    // The first three end the applet's right to the answer, by cancelling, disabling or updating
    // it. The last leaves the applet usable but gives the name a reference in the meantime; saving
    // then would overwrite a secret the user was not told about, so it has a message of its own.
    const std::vector<Case> cases = {
        {"cancelled", [&] { service->cancelRequests(first); }, unavailable},
        {"disabled", [&] { service->setEnabled(first, false); }, unavailable},
        {"updated",
         [&] {
             writePackage(root / "packages/a", manifestJSON("com.example.a", "Alpha", "2"));
             service->refresh();
         },
         unavailable},
        {"saved meanwhile", [&] { record(first).secretNames["Token"] = "0F6A3C1E-8B0B-4F1C-9F7A-2D3E4C5B6A79"; },
         "The saved secret changed during entry. Try again."},
    };
    for (const auto& c : cases) {
        // The change happens inside the entry and the text is returned after it. The state
        // therefore has to be checked again once the entry returns; the checks made before it have
        // already passed.
        typing = [&](const AppletSecretPrompt&) {
            c.meanwhile();
            return std::optional<std::string>("typed");
        };
        EXPECT_EQ(answer("secrets.set", {{"name", "Token"}}), c.expected) << c.what;
        EXPECT_TRUE(store->items.empty()) << c.what;
        EXPECT_FALSE(service->secretEntryActive()) << c.what;
        // Back to the start for the next case.
        record(first).secretNames.clear();
        // Version 1 comes back for the case that updated the package, and the applet is enabled
        // again because a case may have left it disabled.
        writePackage(root / "packages/a", manifestJSON("com.example.a", "Alpha", "1"));
        service->refresh();
        service->setEnabled(first, true);
    }
    typing = nullptr;
    // An ordinary entry still works after the four stopped ones, so none of them left a block
    // behind.
    EXPECT_TRUE(call("secrets.set", {{"name", "Token"}}));
}

TEST_F(AppletSecrets, OneEntryAtATimeAcrossInstallations) {
    std::string nested;
    bool activeMeanwhile = false;
    typing = [&](const AppletSecretPrompt&) {
        activeMeanwhile = service->secretEntryActive();
        // This call brings its value and needs no dialog, yet it is refused as well: the lock
        // covers the save and not just the window, and it spans installations.
        nested = answer("secrets.set", {{"name", "Other"}, {"value", "v"}}, second);
        return std::optional<std::string>("typed");
    };
    EXPECT_TRUE(call("secrets.set", {{"name", "Token"}}));
    EXPECT_TRUE(activeMeanwhile);
    EXPECT_EQ(nested, "Another secret entry is already active.");
    EXPECT_TRUE(record(second).secretNames.empty());
    EXPECT_EQ(record(first).secretNames.size(), 1u);
    EXPECT_FALSE(service->secretEntryActive());
}

TEST_F(AppletSecrets, TheFallbackEntryGoesThroughThePresenter) {
    // With neither an entry function nor a presenter there is nobody to ask, which is answered
    // like a cancelled entry.
    service->secretEntry = nullptr;
    EXPECT_EQ(answer("secrets.set", {{"name", "Token"}}), "Secret entry cancelled.");
    AlertPresenter presenter;
    service->consentPresenter = &presenter;
    // Removes the fixture's own question function too, so the presenter is the one dialog left.
    service->permissionDecision = nullptr;
    const json options = {{"label", "API key"}, {"context", "Used for Example"}, {"purpose", "To fetch data"}};
    auto r = call("secrets.set", {{"name", "Token"}, {"options", options}});
    ASSERT_TRUE(r);
    EXPECT_EQ(item(first, r->at("ref").get<std::string>()), "from the alert");
    ASSERT_TRUE(call("secrets.set", {{"name", "Token"}}));
    ASSERT_EQ(presenter.alerts.size(), 2u);
    // Context comes before purpose whatever order the options were given in, with blank lines
    // between the parts.
    EXPECT_EQ(presenter.alerts[0], (AppletSecretAlert{"Save API key",
                                                      "The value will be stored securely for Alpha.\n\nUsed for "
                                                      "Example\n\nTo fetch data",
                                                      "API key", "Save", "Cancel"}));
    // The name is now taken, so the title and the button say Replace. Without options the label is
    // the name, and no empty paragraphs are left in the message.
    EXPECT_EQ(presenter.alerts[1],
              (AppletSecretAlert{"Replace Token", "The value will be stored securely for Alpha.", "Token", "Replace", "Cancel"}));
    // The presenter is a local object and the service outlives it, so the pointer is cleared
    // before it dangles.
    service->consentPresenter = nullptr;
}

TEST_F(AppletSecrets, ReadingAsksOnceAndKeepsAGrant) {
    const std::string ref = saved("Token", "s3cret");
    allow = false;
    EXPECT_EQ(answer("secrets.read", {{"name", "Token"}}), "Direct secret access denied.");
    // A refusal is not remembered, so the next read may ask again.
    EXPECT_TRUE(record(first).grants.empty());
    allow = true;
    EXPECT_EQ(answer("secrets.read", {{"ref", ref}}), R"("s3cret")");
    // Asked by reference first and by name second. Both lead to the same grant, because its id is
    // built from the reference.
    EXPECT_EQ(answer("secrets.read", {{"name", "Token"}}), R"("s3cret")");
    // One question from the refused read and one from the approved read; the read by name added
    // none.
    ASSERT_EQ(questions.size(), 2u);
    EXPECT_EQ(questions[1], "Allow direct access to Token?|Alpha will receive this secret in plain text and can process "
                            "it in JavaScript. Only allow this for code you trust.");
    ASSERT_EQ(record(first).grants.size(), 1u);
    EXPECT_EQ(record(first).grants[0], (AppletGrant{"secret:" + ref, "secret", "Read secret \u00B7 Token", std::nullopt,
                                                    std::nullopt, false}));
    service->revokePermission(first, "secret:" + ref);
    EXPECT_EQ(answer("secrets.read", {{"ref", ref}}), R"("s3cret")");
    // Revoking takes the grant away, so the third question appears.
    EXPECT_EQ(questions.size(), 3u);
}

TEST_F(AppletSecrets, TheSecretIsResolvedBeforeTheMethod) {
    const std::string ref = saved("Token", "mine");
    // The same name under the other installation has a reference of its own, which the cases below
    // use as a foreign one.
    const std::string other = saved("Token", "theirs", second);
    const std::string ref2 = saved("Second", "two");
    const std::string notMine = "Secret does not belong to this applet.";
    struct Case {
        std::string method;
        json params;
        std::string expected;
    };
    // An unknown method with no usable secret complains about the secret, and with a valid
    // reference about the method, which shows the order of the two checks. A reference that is not
    // text, such as 5 or null, is passed over and the name is used.
    const std::vector<Case> cases = {
        {"secrets.read", {{"ref", other}}, notMine},
        {"secrets.remove", {{"ref", other}}, notMine},
        {"secrets.read", {{"name", "Missing"}}, notMine},
        {"secrets.read", json::object(), notMine},
        {"secrets.get", json::object(), notMine},
        {"secrets.get", {{"ref", ref}}, "Unknown secret method."},
        {"secrets.get", {{"ref", 5}, {"name", "Token"}}, "Unknown secret method."},
        // The reference wins over the name.
        {"secrets.read", {{"ref", ref2}, {"name", "Token"}}, R"("two")"},
        {"secrets.read", {{"ref", nullptr}, {"name", "Token"}}, R"("mine")"},
    };
    for (const auto& c : cases) EXPECT_EQ(answer(c.method, c.params), c.expected) << c.method << " " << c.params.dump();
    // The refused removal above must not have touched the other applet's item.
    EXPECT_EQ(item(second, other), "theirs");
    EXPECT_EQ(service->secretValue(other, first).error().message, notMine);
}

TEST_F(AppletSecrets, RemovingEndsTheSecretWithItsBindingsAndGrants) {
    const std::string ref = saved("Token", "v");
    const std::string kept = saved("Kept", "k");
    ASSERT_EQ(bind(ref, "https://a.example:443"), "bound");
    ASSERT_EQ(bind(kept, "https://a.example:443"), "bound");
    ASSERT_EQ(answer("secrets.read", {{"ref", ref}}), R"("v")");
    // A grant that has nothing to do with secrets, added directly to the record to show that the
    // removal leaves it in place.
    record(first).grants.push_back({"file:1", "file", "File \u00B7 /x", "/x", std::nullopt, false});

    store->removeFailure = SecretStatus::failure(5);
    EXPECT_EQ(answer("secrets.remove", {{"ref", ref}}), "Keychain could not delete the secret (5).");
    // Two bindings, one read permission and the file grant. A store that refuses to delete must
    // leave all four, or the applet would lose access to a secret that still exists.
    EXPECT_EQ(record(first).grants.size(), 4u);
    store->removeFailure.reset();

    EXPECT_EQ(answer("secrets.remove", {{"name", "Token"}}), "true");
    EXPECT_FALSE(item(first, ref));
    EXPECT_EQ(record(first).secretNames, (std::map<std::string, std::string>{{"Kept", kept}}));
    EXPECT_EQ(record(first).secretBindings.count(ref), 0u);
    std::vector<std::string> ids;
    for (const auto& g : record(first).grants) ids.push_back(g.id);
    // The binding and the read permission of the removed secret are gone; the other secret's
    // binding and the file grant keep their order.
    EXPECT_EQ(ids, (std::vector<std::string>{"binding:" + kept + "|https://a.example:443", "file:1"}));
    // Memory and file must agree after the removal, otherwise the grants would return on the next
    // load.
    EXPECT_EQ(AppletRegistry::fromText(VelmarTesting::readText(root / "registry.json"))->records, service->registry().records);
    EXPECT_EQ(bind(ref, "https://a.example:443"), "Unknown secret reference.");

    // An item deleted outside the program: the names still go.
    store->items.clear();
    // The store answers itemNotFound, which counts as removed. If it were an error, the name could
    // not be got rid of any more.
    EXPECT_EQ(answer("secrets.remove", {{"ref", kept}}), "true");
    EXPECT_TRUE(record(first).secretNames.empty());
    EXPECT_TRUE(record(first).secretBindings.empty());
}

TEST_F(AppletSecrets, BindingAsksOncePerOrigin) {
    const std::string ref = saved("Token", "v");
    allow = false;
    EXPECT_EQ(bind(ref, "https://a.example:443"), "Secret destination was not approved.");
    // A refusal records neither the origin nor a grant.
    EXPECT_TRUE(record(first).secretBindings.empty());
    EXPECT_TRUE(record(first).grants.empty());
    allow = true;
    EXPECT_EQ(bind(ref, "https://a.example:443"), "bound");
    EXPECT_EQ(bind(ref, "https://a.example:443"), "bound");
    EXPECT_EQ(bind(ref, "https://b.example:8443"), "bound");
    // One refusal and two approvals. The repeated bind to the first origin asked nothing, while
    // the second origin had to be approved separately.
    ASSERT_EQ(questions.size(), 3u);
    EXPECT_EQ(questions[1], "Use Token with this server?|Allow Alpha to send the saved credential to https://a.example:443?");
    EXPECT_EQ(record(first).secretBindings.at(ref),
              (std::vector<std::string>{"https://a.example:443", "https://b.example:8443"}));
    ASSERT_EQ(record(first).grants.size(), 2u);
    EXPECT_EQ(record(first).grants[0], (AppletGrant{"binding:" + ref + "|https://a.example:443", "credential",
                                                    "Token \u2192 https://a.example:443", std::nullopt, std::nullopt, false}));
    // An unknown reference fails without a question, since the count goes from three to just four
    // after the next bind.
    EXPECT_EQ(bind("0F6A3C1E-8B0B-4F1C-9F7A-2D3E4C5B6A79", "https://a.example:443"), "Unknown secret reference.");
    // Revoking the grant takes the origin out, so the next use asks again.
    service->revokePermission(first, "binding:" + ref + "|https://a.example:443");
    EXPECT_EQ(bind(ref, "https://a.example:443"), "bound");
    EXPECT_EQ(questions.size(), 4u);
}

TEST_F(AppletSecrets, TwoPromptsForOneGrantRecordItOnce) {
    const std::string ref = saved("Token", "v");
    std::string nested;
    // Neither request finds a grant when it starts, so both ask. The inner one is recorded first,
    // and the outer one has to look again after its answer or it would add the origin and the
    // grant twice.
    whileAsking = [&] { nested = bind(ref, "https://a.example:443"); };
    EXPECT_EQ(bind(ref, "https://a.example:443"), "bound");
    EXPECT_EQ(nested, "bound");
    EXPECT_EQ(questions.size(), 2u);
    EXPECT_EQ(record(first).secretBindings.at(ref), std::vector<std::string>{"https://a.example:443"});
    EXPECT_EQ(record(first).grants.size(), 1u);

    whileAsking = [&] { nested = answer("secrets.read", {{"ref", ref}}); };
    EXPECT_EQ(answer("secrets.read", {{"ref", ref}}), R"("v")");
    EXPECT_EQ(nested, R"("v")");
    EXPECT_EQ(questions.size(), 4u);
    // One binding and one read permission; the two read questions left a single grant.
    EXPECT_EQ(record(first).grants.size(), 2u);

    // A secret removed while its prompt was open gets no grant.
    const std::string gone = saved("Gone", "g");
    // The removal finishes while the outer question is open. The approval that follows must not
    // bring back a binding for a reference that no longer exists.
    whileAsking = [&] { nested = answer("secrets.remove", {{"ref", gone}}); };
    EXPECT_EQ(bind(gone, "https://a.example:443"), "Unknown secret reference.");
    EXPECT_EQ(nested, "true");
    EXPECT_EQ(record(first).grants.size(), 2u);
    EXPECT_EQ(record(first).secretBindings.count(gone), 0u);
}

TEST_F(AppletSecrets, AFailedRegistryWriteFailsTheCallAndKeepsTheGrantInMemory) {
    const std::string ref = saved("Token", "v");
    // The registry's file turned into a link: every write is refused.
    fs::rename(root / "registry.json", home.root() / "registry.json");
    // The link leads to the real file, so reading still works and just the writes fail.
    fs::create_symlink(home.root() / "registry.json", root / "registry.json");
    const std::string refused = "Cannot overwrite symbolic links.";
    EXPECT_EQ(bind(ref, "https://a.example:443"), refused);
    EXPECT_EQ(record(first).grants.size(), 1u);
    // The second attempt finds the approval in memory and has nothing to write, so it succeeds
    // while the file still refuses.
    EXPECT_EQ(bind(ref, "https://a.example:443"), "bound");
    EXPECT_EQ(answer("secrets.read", {{"ref", ref}}), refused);
    EXPECT_EQ(record(first).grants.size(), 2u);
    EXPECT_EQ(answer("secrets.read", {{"ref", ref}}), R"("v")");
    // One question for the binding and one for the read; repeating them after the failed writes
    // asked nothing more.
    EXPECT_EQ(questions.size(), 2u);
    // A save whose registry write fails leaves the value written and the name in memory.
    EXPECT_EQ(answer("secrets.set", {{"name", "Later"}, {"value", "l"}}), refused);
    ASSERT_EQ(record(first).secretNames.count("Later"), 1u);
    EXPECT_EQ(item(first, record(first).secretNames.at("Later")), "l");
}

TEST_F(AppletSecrets, ValuesThatCannotBeReadShowTheStatus) {
    const std::string ref = saved("Token", "v");
    const auto failure = [&] { return service->secretValue(ref, first).error().message; };
    store->items.clear();
    EXPECT_EQ(failure(), "Secret is not available in Keychain (-25300).");
    // These two bytes are not valid UTF-8. The store reads them without trouble, so the number
    // shown is 0, but the value cannot be handed on as text.
    store->items[{service->keychainService(first), ref}] = "\xff\xfe";
    EXPECT_EQ(failure(), "Secret is not available in Keychain (0).");
    store->readFailure = SecretStatus::failure(9);
    EXPECT_EQ(failure(), "Secret is not available in Keychain (9).");
    EXPECT_EQ(answer("secrets.read", {{"ref", ref}}), "Secret is not available in Keychain (9).");
    // The installation is looked up before the reference, so an unknown one has its own message
    // and the store's failure does not appear.
    EXPECT_EQ(service->secretValue(ref, VelmarCore::UUID::random()).error().message, "Applet installation not found.");
}

TEST_F(AppletSecrets, ErasingTakesEveryItemOfTheInstallationOnly) {
    const std::string a = saved("A", "1");
    const std::string b = saved("B", "2");
    const std::string other = saved("A", "3", second);
    // Both names are erased by one call on the service name, which includes the installation's id;
    // that is why the other applet's item with the same name stays.
    EXPECT_TRUE(service->eraseSecrets(first));
    EXPECT_FALSE(item(first, a));
    EXPECT_FALSE(item(first, b));
    EXPECT_EQ(item(second, other), "3");
    // Erasing touches the store and leaves the names in the record; clearing those belongs to the
    // removal of the installation.
    EXPECT_EQ(record(first).secretNames.size(), 2u);
    // Nothing is left to erase, and that counts as success. A different status, as set next, is
    // reported.
    EXPECT_TRUE(service->eraseSecrets(first));
    store->removeAllFailure = SecretStatus::failure(3);
    EXPECT_EQ(service->eraseSecrets(second).error().message, "Keychain could not remove the applet credentials (3).");
}

TEST_F(AppletSecrets, RemovingAnInstallationWithItsDataErasesItsSecrets) {
    const std::string kept = saved("A", "1", second);
    store->removeAllFailure = SecretStatus::failure(3);
    bool done = false;
    service->remove(second, true, [&] { done = true; });
    // The completion runs even when the secrets could not be erased; the failure is reported
    // through the service's error text instead.
    ASSERT_TRUE(done);
    EXPECT_EQ(service->error(), "Applet removal: Keychain could not remove the applet credentials (3).");
    EXPECT_EQ(item(second, kept), "1");
    // The name stays along with the item. Dropping it would leave a value in the store that the
    // registry no longer mentions.
    EXPECT_EQ(record(second).secretNames.size(), 1u);

    const std::string erased = saved("A", "1");
    store->removeAllFailure.reset();
    // Removing without the data keeps both the item and its name.
    service->remove(first, false, [] {});
    EXPECT_EQ(item(first, erased), "1");
    EXPECT_EQ(record(first).secretNames.size(), 1u);
    // The installation already counts as removed, yet it can be removed again with its data, and
    // this time the secrets go. A success also clears the earlier error.
    service->remove(first, true, [] {});
    EXPECT_FALSE(service->error());
    EXPECT_FALSE(item(first, erased));
    EXPECT_TRUE(record(first).secretNames.empty());
}

TEST_F(AppletSecrets, AMovedRootNoLongerFindsItsSecrets) {
    const std::string ref = saved("Token", "v");
    // The old service is gone before its folder is moved, so it cannot write to the old path
    // afterwards.
    service.reset();
    const fs::path moved = home.root() / "moved/Applets";
    fs::create_directories(moved.parent_path());
    fs::rename(root, moved);
    AppletServiceOptions options;
    options.executor = &executor;
    options.root = moved;
    options.watchPackages = false;
    service = AppletService::make(options);
    service->secretStore = store;
    // The first 37 characters are the fixed prefix of 21 and the 16 digest digits of the root's
    // path. The installation's id comes after them and has not changed, so the difference lies in
    // the path alone.
    EXPECT_NE(service->keychainService(first).substr(0, 37), store->items.begin()->first.first.substr(0, 37));
    // The registry moved with the folder, so the reference is still known, but the item sits under
    // the service name of the old path and is not found.
    EXPECT_EQ(service->secretValue(ref, first).error().message, "Secret is not available in Keychain (-25300).");
}
