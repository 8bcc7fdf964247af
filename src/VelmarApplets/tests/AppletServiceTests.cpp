/*
 * Runs an applet service against a temporary data home and checks what it publishes, stores and
 * answers. A test usually lays out package folders, and sometimes a registry file, under the
 * private root, then starts the service so that it scans them. Results are read back through the
 * list of installations, the registry records, the diagnostics or the files on disk. Folders
 * written before the start are picked up by that scan, while later changes need a refresh or the
 * running watcher. Applet calls go through the dispatcher with an installation id, and their
 * outcome is flattened to one string for comparison.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "ServiceFixture.h"
#include "VelmarCore/NaturalOrder.h"

using namespace VelmarApplets;
using namespace VelmarAppletsTesting;
using nlohmann::json;

namespace {

// Folds success and failure into one string: a result becomes its JSON text, so true reads "true"
// and an empty list "[]", while an error gives its bare message. The callback writes to a local by
// reference, so use this just for methods that answer before handle returns. If the callback has
// not run by then, the text stays "no reply" and the comparison fails visibly.
std::string replyOf(AppletService& service, const std::string& method, const json& params, const VelmarCore::UUID& id) {
    std::string out = "no reply";
    service.handle(method, params, id, [&](std::expected<json, AppletError> r) { out = r ? r->dump() : r.error().message; });
    return out;
}

}  // namespace

// GoogleTest builds a new fixture object for each test, so the service, root and home used in one
// test are not the objects used in the next.
class AppletServiceStart : public ServiceFixture {};

TEST_F(AppletServiceStart, AFreshStartMakesThePrivateRootAndWritesTheRegistry) {
    start();
    // The service reports its root with links resolved, so the expected path must be made
    // canonical too, or a data home reached through a link would compare unequal.
    EXPECT_EQ(service->root(), fs::canonical(home.dataHome()) / "Velmarix/Applets");
    EXPECT_TRUE(service->registryHealthy());
    // The empty name stands for the root itself, since appending it to the path still refers to
    // the same directory.
    for (const char* folder : {"", "packages", "data"}) EXPECT_EQ(VelmarTesting::modeOf(root / folder), 0700u) << folder;
    EXPECT_EQ(json::parse(VelmarTesting::readText(root / "registry.json")),
              json({{"automaticUpdates", true}, {"records", json::array()}}));
    EXPECT_EQ(VelmarTesting::modeOf(root / "registry.json"), 0600u);
    EXPECT_EQ(service->packagesDirectory(), service->root() / "packages");
}

// With unreadable JSON in the registry, even a valid package on disk is not published and applet
// calls are refused. The original bytes must survive, so that the file can still be repaired by
// hand.
TEST_F(AppletServiceStart, AnInvalidRegistryNeedsRepairAndStaysUntouched) {
    fs::create_directories(root);
    VelmarTesting::writeText(root / "registry.json", "{not json");
    writePackage(root / "packages/p", manifestJSON("com.example.p", "P", "1"));
    start();
    EXPECT_FALSE(service->registryHealthy());
    ASSERT_TRUE(service->error());
    EXPECT_TRUE(service->installations().empty());
    // Attempts a real change, so that the last check covers a refused write as well as the start
    // itself.
    service->setAutomaticUpdates(false);
    EXPECT_EQ(service->error(), "Registry needs repair before applets can change.");
    EXPECT_EQ(replyOf(*service, "storage.get", json::object(), VelmarCore::UUID::random()),
              "Applet is unavailable or disabled.");
    EXPECT_EQ(VelmarTesting::readText(root / "registry.json"), "{not json");
}

TEST_F(AppletServiceStart, APackageCopiedIntoPackagesIsPublishedByTheWatcher) {
    // The second argument turns the watcher on. No refresh is called in this test, so publication
    // has to come from the watcher.
    start(std::nullopt, true);
    ASSERT_TRUE(service->installations().empty());
    const fs::path staging = home.root() / "outside";
    writePackage(staging, manifestJSON("com.example.dropped", "Dropped", "1.0"));
    // The package is completed elsewhere and then renamed into place, so it appears whole in one
    // step and the watcher cannot meet a half-written folder. Rename needs both paths on the same
    // filesystem.
    fs::rename(staging, root / "packages/dropped");
    ASSERT_TRUE(runUntil([&] { return installation("com.example.dropped") != nullptr; }));
    const auto* i = installation("com.example.dropped");
    EXPECT_FALSE(i->enabled);
    EXPECT_EQ(i->source, AppletSource::local);
    EXPECT_TRUE(i->automaticUpdates);
    EXPECT_EQ(i->directory, service->packagesDirectory() / "dropped");
    const auto& record = service->registry().records.at(0);
    // The stored path is relative to the service root, not to the packages folder, so it keeps the
    // "packages/" prefix.
    EXPECT_EQ(record.relativeDirectory, "packages/dropped");
    EXPECT_TRUE(record.automaticUpdates);
}

// One start scans many bad folders together, which shows that a rejected folder costs one
// diagnostic line and does not stop its neighbours from being published.
TEST_F(AppletServiceStart, HostileFoldersGiveTheirDiagnosticLines) {
    fs::create_directories(root / "packages");
    // A package folder that is a link.
    writePackage(home.root() / "linked-target", manifestJSON("com.example.linked", "L", "1"));
    fs::create_directory_symlink(home.root() / "linked-target", root / "packages/linked");
    // An official package holding a link.
    writePackage(root / "packages/official", manifestJSON("com.example.official", "O", "1"));
    fs::create_symlink("/etc/hostname", root / "packages/official/link");
    // The record's relative directory ties the folder to an existing official installation, so the
    // scan meets the inner link in an official package and not in a newly found local one.
    VelmarTesting::writeText(
        root / "registry.json",
        json({{"automaticUpdates", true},
              {"records", json::array({{{"id", "0F6A3C1E-8B0B-4F1C-9F7A-2D3E4C5B6A79"},
                                        {"manifestID", "com.example.official"},
                                        {"relativeDirectory", "packages/official"},
                                        {"source", "official"},
                                        {"enabled", true},
                                        {"grants", json::array()},
                                        {"secretNames", json::object()},
                                        {"secretBindings", json::object()},
                                        {"fingerprint", std::string(64, 'a')},
                                        {"removed", false},
                                        {"automaticUpdates", true}}})}})
            .dump());
    // A manifest of 262,145 bytes.
    {
        json m = manifestJSON("com.example.big", "B", "1");
        std::string text = m.dump();
        // The first insertion goes just before the closing brace and adds an empty "pad" string.
        // The next one goes two characters from the end, between the two quotes, so the spaces
        // land inside the string and the JSON stays valid. The padding count is 262,145 minus the
        // current length, which makes the file exactly one byte longer than 256 KiB (262,144).
        text.insert(text.size() - 1, ",\"pad\":\"\"");
        text.insert(text.size() - 2, std::string(262'145 - text.size(), ' '));
        writePackage(root / "packages/big", m);
        // Replaces the small manifest that the helper has just written; the helper is still needed
        // for the rest of the package.
        VelmarTesting::writeText(root / "packages/big/applet.json", text);
    }
    writePackage(root / "packages/conflict", manifestJSON("com.example.c", "C", "1"));
    // The two manifests differ in version, 1 against 2, so neither can stand in for the other.
    VelmarTesting::writeText(root / "packages/conflict/manifest.json", manifestJSON("com.example.c", "C", "2").dump());
    writePackage(root / "packages/huge", manifestJSON("com.example.h", "H", "1"));
    // This folder also has two differing manifests, yet the expected line is about size, so the
    // size check has to win over the conflict check.
    VelmarTesting::writeText(root / "packages/huge/manifest.json", std::string(10'000'000, ' '));
    fs::create_directories(root / "packages/fifo");
    // Opening a pipe for reading normally blocks until a writer appears. The scan has to report
    // this manifest and move on, or the start would hang here.
    ASSERT_EQ(::mkfifo((root / "packages/fifo/applet.json").c_str(), 0600), 0);
    writePackage(root / "packages/fine", manifestJSON("com.example.fine", "Fine", "1"));
    fs::create_directories(root / "packages/empty");
    // This folder and "data" hold valid manifests directly under the root but are passed over
    // without a diagnostic, whereas "kept-in-root" beside them is published. The empty package
    // folder is silent as well.
    writePackage(root / ".hidden", manifestJSON("com.example.hidden", "Hidden", "1"));
    writePackage(root / "data", manifestJSON("com.example.data", "Data", "1"));
    writePackage(root / "kept-in-root", manifestJSON("com.example.root", "Root", "1"));

    start();
    std::vector<std::string> lines = service->diagnostics();
    // Directory iteration has no specified order, so both the diagnostics and the published ids
    // are sorted before they are compared.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "big: Manifest is too large.",
                         "conflict: Conflicting applet.json and manifest.json files.",
                         "fifo: Invalid argument.",
                         "huge: Manifest is too large.",
                         "linked: Applet directories cannot be symbolic links.",
                         "official: Applet packages must not contain symbolic links.",
                     }));
    std::vector<std::string> published;
    for (const auto& i : service->installations()) published.push_back(i.manifest.id);
    std::sort(published.begin(), published.end());
    EXPECT_EQ(published, (std::vector<std::string>{"com.example.fine", "com.example.root"}));
    // The three records are the official one from the registry file, kept although its package was
    // rejected, plus new ones for "fine" and "kept-in-root".
    EXPECT_EQ(service->registry().records.size(), 3u);
}

// Of three bundled packages just "one" is installed. "known" is held back by its record marked as
// removed, and "taken" by a folder that already has its name, so seeding neither brings back a
// removed applet nor overwrites a folder.
TEST_F(AppletServiceStart, SeededOfficialPackagesTurnLocalWhenChangedOnDisk) {
    const fs::path bundled = home.root() / "bundled";
    writePackage(bundled / "one", manifestJSON("com.example.one", "One", "1.9"));
    writePackage(bundled / "known", manifestJSON("com.example.known", "Known", "1"));
    writePackage(bundled / "taken", manifestJSON("com.example.taken", "Taken", "1"));
    fs::create_directories(root / "packages/com.example.taken");
    VelmarTesting::writeText(
        root / "registry.json",
        json({{"automaticUpdates", true},
              {"records", json::array({{{"id", "0F6A3C1E-8B0B-4F1C-9F7A-2D3E4C5B6A79"},
                                        {"manifestID", "com.example.known"},
                                        {"relativeDirectory", "packages/gone"},
                                        {"source", "local"},
                                        {"enabled", false},
                                        {"grants", json::array()},
                                        {"secretNames", json::object()},
                                        {"secretBindings", json::object()},
                                        {"removed", true},
                                        {"automaticUpdates", true}}})}})
            .dump());
    AppletServiceOptions options;
    options.executor = &executor;
    options.bundledRoot = bundled;
    // With the watcher off, the edit below is noticed at the explicit refresh and not at some
    // moment in between.
    options.watchPackages = false;
    service = AppletService::make(options);
    ASSERT_TRUE(service->registryHealthy()) << service->error().value_or("");
    EXPECT_EQ(service->installations().size(), 1u);
    const auto* one = installation("com.example.one");
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->source, AppletSource::official);
    EXPECT_FALSE(one->enabled);
    EXPECT_FALSE(fs::exists(root / "packages/com.example.known"));

    // The seeded folder is named after the manifest id, not after the bundled folder "one".
    // Changing one file's content is enough to make the installation local and to switch its
    // automatic updates off.
    VelmarTesting::writeText(root / "packages/com.example.one/index.html", "changed");
    service->refresh();
    // Looked up again because the earlier pointer came from the list as it was before the refresh.
    one = installation("com.example.one");
    EXPECT_EQ(one->source, AppletSource::local);
    EXPECT_FALSE(one->automaticUpdates);
    EXPECT_FALSE(one->updateAvailable);
    // The old service is destroyed before another starts on the same root. The second one must
    // still report the package as local.
    service.reset();
    start();
    EXPECT_EQ(installation("com.example.one")->source, AppletSource::local);
}

TEST_F(AppletServiceStart, NamesSortNaturallyAndRecordsOutliveTheirFolders) {
    writePackage(root / "packages/ten", manifestJSON("com.example.ten", "Applet 10", "1"));
    writePackage(root / "packages/nine", manifestJSON("com.example.nine", "applet 9", "1"));
    start();
    ASSERT_EQ(service->installations().size(), 2u);
    // Digits compare as numbers and case is ignored, so 9 comes before 10. Plain byte order would
    // put "Applet 10" first, because a capital A sorts before a small one.
    EXPECT_EQ(service->installations()[0].manifest.name, "applet 9");
    EXPECT_LT(VelmarCore::localizedStandardCompare("file2", "File10"), 0);

    // Removing the folder keeps the record; putting it back finds it again.
    const auto id = installation("com.example.ten")->id;
    fs::rename(root / "packages/ten", home.root() / "away");
    service->refresh();
    EXPECT_EQ(installation("com.example.ten"), nullptr);
    fs::rename(home.root() / "away", root / "packages/ten");
    service->refresh();
    ASSERT_NE(installation("com.example.ten"), nullptr);
    // The same id shows that the returning folder was matched to its old record and not registered
    // as a new installation.
    EXPECT_EQ(installation("com.example.ten")->id, id);
}

TEST_F(AppletServiceStart, EnablingAsksOnceForDeclaredPermissions) {
    json m = manifestJSON("com.example.p", "Permitted", "1");
    m["permissions"] = {"network", "files"};
    writePackage(root / "packages/p", m);
    writePackage(root / "packages/q", manifestJSON("com.example.q", "Quiet", "1"));
    start();
    std::vector<std::pair<std::string, std::string>> asked;
    // The callback captures this flag by reference, so changing it later changes the next answer
    // without installing a new callback.
    bool allow = false;
    service->permissionDecision = [&](const std::string& t, const std::string& msg) {
        asked.emplace_back(t, msg);
        return allow;
    };
    const auto p = installation("com.example.p")->id;
    const auto q = installation("com.example.q")->id;
    // Straight from the published list, which enabling replaces.
    service->setEnabled(installation("com.example.q")->id, true);
    EXPECT_TRUE(installation("com.example.q")->enabled);
    // An applet that declares no permissions is enabled without a question.
    EXPECT_TRUE(asked.empty());
    service->setEnabled(p, true);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].first, "Activate Permitted?");
    EXPECT_EQ(asked[0].second, "Declared capabilities: network, files. Files, servers and secrets require separate grants.");
    EXPECT_FALSE(installation("com.example.p")->enabled);
    // A refusal leaves the applet disabled but is a normal outcome, so no error is set.
    EXPECT_FALSE(service->error());
    allow = true;
    service->setEnabled(p, true);
    EXPECT_TRUE(installation("com.example.p")->enabled);
    service->setEnabled(p, true);
    // The refused and the accepted attempt make two questions. The third call finds the applet
    // already enabled and asks nothing.
    EXPECT_EQ(asked.size(), 2u);

    // Marking the applet as open blocks disabling it: the call sets an error and the applet stays
    // enabled.
    service->setOpenID(p);
    service->setEnabled(p, false);
    EXPECT_EQ(service->error(), "Close the applet before disabling it.");
    EXPECT_TRUE(installation("com.example.p")->enabled);

    // Local installations keep their automatic-update flag as it is.
    service->setAutomaticUpdates(q, false);
    EXPECT_TRUE(installation("com.example.q")->automaticUpdates);
}

TEST_F(AppletServiceStart, PermissionsAndRevocation) {
    writePackage(root / "packages/p", manifestJSON("com.example.p", "P", "1"));
    start();
    const auto id = installation("com.example.p")->id;
    auto& record = const_cast<AppletRegistry&>(service->registry()).records.at(0);
    record.grants = {{"g1", "file", "Read \u00B7 /a", "/a", std::nullopt, false},
                     {"binding:REF|https://a.example:443", "credential", "Key \u2192 https://a.example:443",
                      std::nullopt, std::nullopt, false},
                     {"binding:noBar", "credential", "odd", std::nullopt, std::nullopt, false}};
    record.secretBindings["REF"] = {"https://a.example:443", "https://b.example:443"};
    ASSERT_EQ(service->permissions(id).size(), 3u);
    service->revokePermission(id, "binding:REF|https://a.example:443");
    // Revoking one binding takes away just its own origin; the other origin under the same
    // reference stays.
    EXPECT_EQ(service->registry().records[0].secretBindings.at("REF"), std::vector<std::string>{"https://b.example:443"});
    service->revokePermission(id, "binding:noBar");
    // Three grants less the two revoked leave one, so the id without a bar is removed like the
    // others.
    ASSERT_EQ(service->permissions(id).size(), 1u);
    EXPECT_EQ(service->permissions(id)[0].id, "g1");
    EXPECT_TRUE(service->permissions(VelmarCore::UUID::random()).empty());
}

TEST_F(AppletServiceStart, TheDispatcherAdmitsAndRoutes) {
    writePackage(root / "packages/p", manifestJSON("com.example.p", "Pager", "1"));
    writePackage(root / "packages/d", manifestJSON("com.example.d", "Disabled", "1"));
    start();
    const auto id = installation("com.example.p")->id;
    service->setEnabled(id, true);
    struct OpenerStub : AppletURLOpener {
        std::vector<std::string> opened;
        bool open(const std::string& url) override {
            opened.push_back(url);
            return true;
        }
    } opener;
    // The service is given a plain pointer, so the stub has to stay alive for as long as calls may
    // open links.
    service->urlOpener = &opener;
    std::vector<std::string> questions;
    bool allow = true;
    service->permissionDecision = [&](const std::string& t, const std::string& m) {
        questions.push_back(t + "|" + m);
        return allow;
    };
    const std::string notYet = "Not available yet.";
    struct Case {
        std::string method;
        json params;
        std::string reply;
    };
    // The rows pin down how names are routed. "storage.nonsense" gets the missing-key reply, so
    // the prefix selects the family and the key is checked before the rest of the name. "storage"
    // without a dot and "Storage.get" are unknown, so the dot and the case matter. Cancelling a
    // request that does not exist still succeeds. A link that is a number is refused like any
    // other bad link.
    const std::vector<Case> cases = {
        {"storage.get", json::object(), "A storage key is required."},
        {"storage.nonsense", json::object(), "A storage key is required."},
        {"secrets.list", json::object(), "[]"},
        {"files.open", json::object(), "File selection cancelled."},  // no panels here
        // The remote-file family answers for itself.
        {"remoteFiles.status", {{"id", "none"}}, "Transfer is no longer available."},
        {"remoteFiles.cancel", {{"id", "none"}}, "true"},
        {"remoteFiles.snapshots", json::object(), "[]"},
        {"http.request", json::object(), "Request URL is required."},
        {"cookies.list", json::object(), "[]"},
        {"oauth.authorize", json::object(), "A valid authorization URL and custom callback scheme are required."},
        {"storage", json::object(), "Unknown applet API method: storage"},
        {"Storage.get", json::object(), "Unknown applet API method: Storage.get"},
        {"cookies.set", json::object(), "Unknown applet API method: cookies.set"},
        {"http.get", json::object(), "Unknown applet API method: http.get"},
        {"http.cancel", json::object(), "true"},
        {"http.cancel", {{"id", "nothing running"}}, "true"},
        {"textHooks.listen", json::object(), "Invalid text-hook registration request."},
        {"openExternal", {{"url", "mailto:a@example.com"}}, "Only HTTP(S) links may be opened externally."},
        {"openExternal", {{"url", "https://user@example.com/"}}, "Only HTTP(S) links may be opened externally."},
        {"openExternal", {{"url", 3}}, "Only HTTP(S) links may be opened externally."},
        {"openExternal", {{"url", "HTTPS://example.com/page"}}, "true"},
    };
    for (const auto& c : cases) EXPECT_EQ(replyOf(*service, c.method, c.params, id), c.reply) << c.method;
    // Of all the rows just the last reaches the question, so refused links never prompt the user.
    // The question shows the scheme in lower case although the call passed "HTTPS".
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0], "Open browser?|Pager wants to open https://example.com/page");
    allow = false;
    EXPECT_EQ(replyOf(*service, "openExternal", {{"url", "https://example.com/"}}, id), "Browser opening cancelled.");
    // Still one, from the accepted row: a declined question never reaches the opener.
    EXPECT_EQ(opener.opened.size(), 1u);
    // The disabled applet gets this reply and not the one about a missing storage key, so
    // admission is checked before the method is routed.
    EXPECT_EQ(replyOf(*service, "storage.get", json::object(), installation("com.example.d")->id),
              "Applet is unavailable or disabled.");
}
