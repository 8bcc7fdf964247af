/*
 * Drives an applet service through installing, updating, removing and restarting, against a mirror
 * that serves packages to it. Tests publish a package, hand the resulting catalog entry to the
 * service, wait on its callback and then compare the error text, the registry records and the
 * files under root. The crash tests go further: the parent re-executes its own binary as a child
 * that shares root and the mirror, the child kills itself partway through an update, and the
 * parent starts a new service on what is left. Because state carries over inside a test, the order
 * of its steps matters.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <random>

#include "InstallFixture.h"

using namespace VelmarApplets;
using namespace VelmarAppletsTesting;
using nlohmann::json;

// Shared setup for the installation tests. The service starts with the mirror's catalog URL, so a
// test changes what a refresh sees by putting a new reply at that path. The sources path is built
// from home, which the base class has already constructed by then.
class AppletInstall : public ServiceFixture {
protected:
    PackageMirror mirror;
    fs::path sources = home.root() / "sources";

    void SetUp() override { start(mirror.url("/applets/catalog.json")); }

    // Builds and publishes one version of the same applet and returns its catalog entry. Keys in
    // extra replace those of the base manifest. The page body holds the version, so reading
    // index.html later tells which package is really on disk.
    AppletCatalogEntry version(const std::string& v, json extra = json::object()) {
        json m = manifestJSON("com.example.tool", "Tool", v);
        m.update(extra);
        const fs::path folder = sources / v;
        writePackage(folder, m, "<html>" + v + "</html>");
        return mirror.publish(folder, "tool-" + v + ".zip");
    }
    // Waits for the callback and turns the outcome into text: the service's current error, or "ok"
    // when there is none. An "ok" after an earlier refusal therefore also shows that the
    // successful installation cleared the old error.
    std::string install(const AppletCatalogEntry& entry) {
        await([&](auto done) { service->install(entry, done); });
        return service->error().value_or("ok");
    }
    // Directory iteration has no defined order, so the names are sorted before comparison. Dot
    // files are included, which lets an exact match also rule out leftover hidden working files.
    std::vector<std::string> rootEntries() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(root)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(AppletInstall, InstallsUpdatesAndRemoves) {
    ASSERT_EQ(install(version("1.9")), "ok");
    const auto* installed = installation("com.example.tool");
    ASSERT_NE(installed, nullptr);
    // The id is copied because it is compared again after the update, the removal and the
    // reinstallation, where it has to stay the same.
    const auto id = installed->id;
    EXPECT_EQ(installed->source, AppletSource::official);
    EXPECT_TRUE(installed->enabled);
    EXPECT_TRUE(installed->automaticUpdates);
    const auto& record = service->registry().records.at(0);
    EXPECT_EQ(record.relativeDirectory, "packages/com.example.tool-" + id.lowercaseString());
    // The stored fingerprint is compared with one computed afresh from the installed directory,
    // tying the registry to the files on disk.
    EXPECT_EQ(record.fingerprint, AppletPaths::fingerprint(root / record.relativeDirectory).value());
    EXPECT_EQ(rootEntries(), (std::vector<std::string>{"data", "packages", "registry.json"}));

    // The catalog shows the update.
    const auto update = version("1.10", {{"permissions", {"network"}}});
    mirror.put("/applets/catalog.json", VelmarHTTPTesting::Reply::text(json::array({update.toJSON()}).dump()));
    await([&](auto done) { service->refreshCatalog(done); });
    EXPECT_TRUE(installation("com.example.tool")->updateAvailable);

    std::vector<std::string> asked;
    bool allow = false;
    // The callback reads allow by reference, so setting it to true further down changes the answer
    // without installing a new callback.
    service->permissionDecision = [&](const std::string& t, const std::string& m) {
        asked.push_back(t + "|" + m);
        return allow;
    };
    EXPECT_EQ(install(update), "Applet installation: Update permission was not granted.");
    EXPECT_EQ(asked, std::vector<std::string>{"Additional applet permissions|Tool requests: network. Update this applet?"});
    EXPECT_EQ(installation("com.example.tool")->manifest.version, "1.9");

    // An open applet blocks its own update, with a different message from the permission refusal.
    // The id must be cleared again before the update below can succeed.
    service->setOpenID(id);
    EXPECT_EQ(install(update), "Applet installation: Close Tool before installing its update.");
    service->setOpenID(std::nullopt);

    allow = true;
    ASSERT_EQ(install(update), "ok");
    EXPECT_EQ(installation("com.example.tool")->manifest.version, "1.10");
    // An update keeps the identity: same id, with the new page readable in the directory the
    // applet already had.
    EXPECT_EQ(installation("com.example.tool")->id, id);
    EXPECT_EQ(service->registry().records.at(0).relativeDirectory, record.relativeDirectory);
    EXPECT_EQ(VelmarTesting::readText(root / record.relativeDirectory / "index.html"), "<html>1.10</html>");
    EXPECT_EQ(rootEntries(), (std::vector<std::string>{"data", "packages", "registry.json"}));

    // An equal version does nothing and says nothing.
    service->setError("earlier");
    await([&](auto done) { service->install(update, done); });
    EXPECT_EQ(service->error(), "earlier");

    await([&](auto done) { service->remove(id, false, done); });
    EXPECT_FALSE(service->error());
    EXPECT_EQ(installation("com.example.tool"), nullptr);
    // Removal deletes the directory but leaves the record behind, marked as removed. That record
    // is what allows the reinstallation below to return with the same id.
    EXPECT_TRUE(service->registry().records.at(0).removed);
    EXPECT_FALSE(fs::exists(root / record.relativeDirectory));

    // Installing it again brings the old identity back.
    ASSERT_EQ(install(update), "ok");
    EXPECT_EQ(installation("com.example.tool")->id, id);
    EXPECT_TRUE(installation("com.example.tool")->enabled);
    await([&](auto done) { service->remove(id, true, done); });
    EXPECT_FALSE(service->error());
}

// Each refusal changes one thing in a copy of a valid entry, so the expected message can come only
// from that change. The untouched package is still installable at the end.
TEST_F(AppletInstall, RefusesWhatDoesNotMatchTheCatalog) {
    auto entry = version("1.0");
    auto wrongSum = entry;
    wrongSum.sha256 = std::string(64, '0');
    EXPECT_EQ(install(wrongSum), "Applet installation: Applet package checksum does not match the catalog.");
    // Kept for the last step: the same checksum in upper-case hex must be accepted, so the
    // comparison ignores letter case.
    auto upper = entry;
    std::transform(upper.sha256.begin(), upper.sha256.end(), upper.sha256.begin(), ::toupper);
    auto differs = entry;
    // The checksum still matches here, so the download gets as far as comparing the packaged
    // manifest with the catalog's.
    differs.manifest.description = "another description";
    EXPECT_EQ(install(differs), "Applet installation: Package metadata does not match the catalog.");
    // The redirect leads to the right package on the same mirror and is refused all the same: a
    // 302 counts as a failed download and is not followed.
    mirror.put("/pkg/big.zip", VelmarHTTPTesting::Reply::redirect("/pkg/tool-1.0.zip"));
    auto redirected = entry;
    redirected.downloadURL = mirror.url("/pkg/big.zip");
    EXPECT_EQ(install(redirected), "Applet installation: Mirror returned HTTP 302.");
    auto foreign = entry;
    // The same server and path under another host name. The host is compared by name, so reaching
    // the same machine is not enough.
    foreign.downloadURL = mirror.server.url("/pkg/tool-1.0.zip", "localhost");
    EXPECT_EQ(install(foreign), "Applet installation: Catalog assets must use HTTPS on the configured mirror host.");
    EXPECT_TRUE(service->installations().empty());
    // Collects dot entries left in root, since a refused installation must clean up its hidden
    // working files.
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(root))
        if (e.path().filename().string().starts_with(".")) left.push_back(e.path().filename().string());
    EXPECT_TRUE(left.empty());
    // Succeeding after four refusals also shows that none of them left the service stuck in a
    // running installation.
    EXPECT_EQ(install(upper), "ok");
}

TEST_F(AppletInstall, OneInstallationAtATimeAndTheOpenAppletPostponesItsUpdate) {
    ASSERT_EQ(install(version("1.0")), "ok");
    const auto id = installation("com.example.tool")->id;
    const auto update = version("2.0");
    bool first = false, second = false;
    service->install(update, [&] { first = true; });
    service->install(update, [&] { second = true; });
    // Checked before anything else runs: the second request is refused inside the call itself, and
    // its callback fires even though nothing was installed.
    EXPECT_TRUE(second);
    EXPECT_EQ(service->error(), "Another applet installation is already running.");
    // The applet is opened while the package downloads.
    service->setOpenID(id);
    ASSERT_TRUE(runUntil([&] { return first; }));
    EXPECT_EQ(service->error(), "Applet installation: Applet opened or locally changed while downloading; update postponed.");
    EXPECT_EQ(installation("com.example.tool")->manifest.version, "1.0");
    EXPECT_FALSE(service->installationInProgress());
}

TEST_F(AppletInstall, AutomaticUpdatesRunHourlyOnTheVirtualClock) {
    ASSERT_EQ(install(version("1.9")), "ok");
    const auto update = version("1.10");
    mirror.put("/applets/catalog.json", VelmarHTTPTesting::Reply::text(json::array({update.toJSON()}).dump()));

    // With automatic updates off, the check still calls back but must not contact the mirror,
    // hence the count of zero.
    service->setAutomaticUpdates(false);
    await([&](auto done) { service->checkForAutomaticUpdates(done); });
    EXPECT_EQ(mirror.server.requestCount("/applets/catalog.json"), 0u);
    service->setAutomaticUpdates(true);

    const auto id = installation("com.example.tool")->id;
    // While the applet is open the catalog is still fetched, raising the count to one, but the
    // update is held back and 1.9 stays.
    service->setOpenID(id);
    await([&](auto done) { service->checkForAutomaticUpdates(done); });
    EXPECT_EQ(mirror.server.requestCount("/applets/catalog.json"), 1u);
    EXPECT_EQ(installation("com.example.tool")->manifest.version, "1.9");
    service->setOpenID(std::nullopt);

    // Within the hour nothing is fetched again; the pass after closing updates.
    await([&](auto done) { service->checkForAutomaticUpdates(done); });
    EXPECT_EQ(mirror.server.requestCount("/applets/catalog.json"), 1u);
    // Applies the update from the catalog fetched earlier; the check before it made no new
    // request.
    await([&](auto done) { service->applyAutomaticUpdates(done); });
    EXPECT_EQ(installation("com.example.tool")->manifest.version, "1.10");

    // One second past the hour of 3600 seconds on the executor's clock, so the next check fetches
    // again and the count becomes two.
    executor.advance(3601);
    await([&](auto done) { service->checkForAutomaticUpdates(done); });
    EXPECT_EQ(mirror.server.requestCount("/applets/catalog.json"), 2u);
}

TEST_F(AppletInstall, TextHookRegistrationsWithRealPatterns) {
    json m = manifestJSON("com.example.tool", "Tool", "1.0");
    m["textHooks"] = nullptr;
    m["textHookActions"] = json::array({{{"id", "show"}, {"name", "Show"}, {"parameters", {{{"name", "kind"}}}}},
                                        {{"id", "other"}, {"name", "Other"}, {"parameters", {{{"name", "x"}}}}}});
    // Written straight into the packages directory and picked up by the refresh, without going
    // through the mirror.
    writePackage(root / "packages/tool", m);
    service->refresh();
    const auto id = installation("com.example.tool")->id;
    service->setEnabled(id, true);
    int notified = 0;
    service->onTextHooksChanged = [&] { ++notified; };
    // Returns the reply as text: "true" for an accepted request, otherwise the error message. The
    // callback writes to a local variable, so this relies on handle replying before it returns.
    auto replace = [&](json registrations) {
        std::string out;
        service->handle("textHooks.replace", {{"registrations", registrations}}, id,
                        [&](std::expected<json, AppletError> r) { out = r ? r->dump() : r.error().message; });
        return out;
    };
    const std::string invalid = "Invalid registration or undeclared applet text-hook action/parameter.";
    auto hook = [](std::string hid, std::string pattern, json parameters = json::object(), std::string action = "show") {
        return json{{"id", hid}, {"name", "Issue"}, {"pattern", pattern}, {"actionID", action}, {"parameters", parameters}};
    };
    struct Case {
        const char* what;
        json registrations;
        std::string reply;
    };
    // The cases run in order against one service, and later checks depend on that. Two are
    // accepted, giving two notifications, and the last accepted one, the 4,096-byte pattern, is
    // what remains stored. That length is the limit; one byte more is refused.
    const std::vector<Case> cases = {
        {"an issue number", json::array({hook("issue", "#(\\d+)", {{"kind", "issue"}})}), "true"},
        {"a key the action does not declare", json::array({hook("h", "x", {{"x", "1"}})}), invalid},
        {"an undeclared action", json::array({hook("h", "x", json::object(), "missing")}), invalid},
        {"an id with a leading colon", json::array({hook(":h", "x")}), invalid},
        {"an id with a trailing line feed", json::array({hook("h\n", "x")}), invalid},
        {"an empty pattern", json::array({hook("h", "")}), invalid},
        {"a pattern of 4,097 bytes", json::array({hook("h", std::string(4097, 'a'))}), invalid},
        {"a pattern of 4,096 bytes", json::array({hook("h", std::string(4096, 'a'))}), "true"},
        {"duplicate ids", json::array({hook("h", "a"), hook("h", "b")}),
         "Applet text hooks must have unique IDs and at most 2048 registrations."},
        {"not an array", json::object(), "Invalid text-hook registration request."},
    };
    for (const auto& c : cases) EXPECT_EQ(replace(c.registrations), c.reply) << c.what;
    const auto unbalanced = replace(json::array({hook("h", "(unclosed")}));
    // Only the start of the message is compared; the full text is printed if the check fails.
    EXPECT_TRUE(unbalanced.starts_with("The regular expression does not compile")) << unbalanced;

    EXPECT_EQ(notified, 2);
    // Repeats the registration already stored, so it is accepted without a notification. An empty
    // array is a real change: it clears the stored set and raises the count to three.
    EXPECT_EQ(replace(json::array({hook("h", std::string(4096, 'a'))})), "true");
    EXPECT_EQ(notified, 2);  // unchanged: nothing written, nobody told
    EXPECT_EQ(replace(json::array()), "true");
    EXPECT_EQ(notified, 3);
    EXPECT_TRUE(service->storedTextHookRegistrations().empty());

    ASSERT_EQ(replace(json::array({hook("issue", "#(\\d+)", {{"kind", "issue"}})})), "true");
    EXPECT_EQ(service->textHookRegistrations().at(id).size(), 1u);
    // Disabling hides the registration from the active list but keeps it in storage, so the two
    // accessors differ from here on.
    service->setEnabled(id, false);
    EXPECT_TRUE(service->textHookRegistrations().empty());
    EXPECT_EQ(service->storedTextHookRegistrations().at(id).size(), 1u);

    // An update without the action drops the registration at the next scan.
    m["textHookActions"] = json::array({{{"id", "other"}, {"name", "Other"}}});
    VelmarTesting::writeText(root / "packages/tool/applet.json", m.dump());
    service->refresh();
    EXPECT_TRUE(service->storedTextHookRegistrations().empty());
    EXPECT_TRUE(service->registry().records.at(0).textHooks->empty());
}

// ---- crash recovery ---------------------------------------------------------------

// The child: runs one update and kills itself at the step the parent names.
TEST(AppletInstallCrashChild, Run) {
    const char* rootText = std::getenv("VELMAR_CRASH_ROOT");
    // In an ordinary run the variable is unset and the test skips; it does work only when runChild
    // starts it.
    if (!rootText) GTEST_SKIP() << "run by AppletInstallCrash.EveryStep";
    // Declared before the service, so it is destroyed after the service that was given a pointer
    // to it.
    VelmarPlatform::ManualExecutor executor;
    AppletServiceOptions options;
    options.executor = &executor;
    options.root = rootText;
    options.catalogURL = std::getenv("VELMAR_CRASH_CATALOG");
    options.watchPackages = false;
    auto service = AppletService::make(options);
    auto entry = AppletCatalogEntry::fromJSON(json::parse(std::getenv("VELMAR_CRASH_ENTRY")));
    ASSERT_TRUE(entry);
    const std::string step = std::getenv("VELMAR_CRASH_STEP");
    if (step == "extract") {
        const auto after = static_cast<std::size_t>(std::atoi(std::getenv("VELMAR_CRASH_ENTRIES")));
        service->extractionEntryHook = [after](std::size_t written) {
            // SIGKILL cannot be caught and runs no destructors, so the disk stays exactly as it
            // was at this moment, as in a real crash.
            if (written >= after) ::kill(::getpid(), SIGKILL);
        };
    } else {
        const int at = std::atoi(step.c_str());
        service->installationStepHook = [at](int s) {
            if (s == at) ::kill(::getpid(), SIGKILL);
        };
    }
    bool done = false;
    service->install(*entry, [&] { done = true; });
    // Limited to 600 turns so a stalled installation ends in the failure below. The child then
    // exits normally, and the parent sees that it was not killed.
    for (int i = 0; i < 600 && !done; ++i) executor.waitAndRun(0.1);
    FAIL() << "the installation ended without reaching its step: " << service->error().value_or("no error");
}

class AppletInstallCrash : public AppletInstall {
protected:
    // Runs the child test on this root and reports how it ended: the signal number if it was
    // killed, otherwise the negated exit status, so a failed exec gives -127. The entries count
    // matters only for the "extract" step.
    int runChild(const AppletCatalogEntry& entry, const std::string& step, int entries = 0) {
        // The parent's service is closed first, so two services never work on the same root at
        // once. The mirror stays up in the parent and serves the child.
        service.reset();
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv("VELMAR_CRASH_ROOT", root.c_str(), 1);
            ::setenv("VELMAR_CRASH_CATALOG", mirror.url("/applets/catalog.json").c_str(), 1);
            ::setenv("VELMAR_CRASH_ENTRY", entry.toJSON().dump().c_str(), 1);
            ::setenv("VELMAR_CRASH_STEP", step.c_str(), 1);
            ::setenv("VELMAR_CRASH_ENTRIES", std::to_string(entries).c_str(), 1);
            ::execl("/proc/self/exe", "child", "--gtest_filter=AppletInstallCrashChild.Run", nullptr);
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFSIGNALED(status) ? WTERMSIG(status) : -WEXITSTATUS(status);
    }
    // The next start finds the old or the new package with a matching registry.
    std::string restartAndCheck() {
        start(mirror.url("/applets/catalog.json"));
        EXPECT_TRUE(service->registryHealthy()) << service->error().value_or("");
        EXPECT_FALSE(fs::exists(root / ".install-transaction.json"));
        const auto* i = installation("com.example.tool");
        // "none" appears in no list of allowed versions, so losing the package altogether fails
        // the caller's check.
        if (!i) return "none";
        const auto& record = service->registry().records.at(*service->recordIndex(i->id));
        EXPECT_EQ(record.fingerprint, AppletPaths::fingerprint(i->directory).value());
        EXPECT_EQ(i->source, AppletSource::official);
        return i->manifest.version;
    }
};

TEST_F(AppletInstallCrash, EveryStepLeavesTheOldOrTheNewPackage) {
    ASSERT_EQ(install(version("1.0")), "ok");
    auto update = version("2.0");
    // The fixed seed gives the same draws on each run. A draw modulo 2, plus 1, makes the child
    // stop after one or two extracted entries.
    std::mt19937 random(12345);
    struct Case {
        std::string step;
        std::vector<std::string> allowed;
    };
    // The outcome turns between steps 21 and 22: a crash up to 21 must come back as 1.0, from 22
    // on as 2.0. A crash during extraction must leave the old package.
    const std::vector<Case> cases = {
        {"19", {"1.0"}}, {"20", {"1.0"}}, {"21", {"1.0"}}, {"22", {"2.0"}}, {"23", {"2.0"}}, {"extract", {"1.0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        const int entries = 1 + static_cast<int>(random() % 2);
        ASSERT_EQ(runChild(update, c.step, entries), SIGKILL);
        const auto found = restartAndCheck();
        EXPECT_NE(std::find(c.allowed.begin(), c.allowed.end(), found), c.allowed.end()) << found;
        // The next child has to start from 1.0. With 2.0 still installed its update would be an
        // equal version, which does nothing, so it would never reach its step.
        if (found == "2.0") {
            // Back to the old version for the next case.
            service.reset();
            start(mirror.url("/applets/catalog.json"));
            const auto id = installation("com.example.tool")->id;
            await([&](auto done) { service->remove(id, false, done); });
            ASSERT_EQ(install(version("1.0")), "ok");
        }
    }
}

TEST_F(AppletInstallCrash, ATransactionFileThatDoesNotDecodeNeedsRepair) {
    service.reset();
    // Well-formed JSON whose destination is a number, so it parses but does not decode as a
    // transaction. The service still starts, reports an unhealthy registry and refuses to install.
    VelmarTesting::writeText(root / ".install-transaction.json", "{\"destination\": 3}");
    start(mirror.url("/applets/catalog.json"));
    EXPECT_FALSE(service->registryHealthy());
    EXPECT_EQ(install(version("1.0")), "Applet installation: Applet registry is unavailable.");
}
