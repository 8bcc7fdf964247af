// The applets page's state, filters and row tables over the real service.
#include <gtest/gtest.h>

#include "AppletSettingsFixture.h"
#include "Velmarix/AppletSettings/AppletSettingsModel.h"

using namespace Velmarix;
using namespace VelmarixAppletSettingsTesting;
using VelmarApplets::AppletGrant;
using VelmarApplets::AppletRegistry;

namespace {

// Projects differ only in name and root here; the other constructor arguments are fixed, so a
// search result can only come from the name.
VelmarCore::VelmarProject project(const std::string& name, const std::string& root = "/tmp") {
    return VelmarCore::VelmarProject(name, "P", "#336699", root, "claude");
}

// Keeps the order of the rows, so a comparison with a list checks the sorting as well as which
// applets are there.
std::vector<std::string> names(const std::vector<AppletInstalledRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.installation.manifest.name);
    return out;
}

}  // namespace

// Needs no fixture: both models are built from nullopt and differ only in their language. "de-AT"
// also shows that a regional tag counts as German.
TEST(AppletSettingsText, CategoryNamesAndSearch) {
    AppletWorkspaceModel english(std::nullopt), german(std::nullopt);
    english.language = "en";
    german.language = "de-AT";
    struct Case {
        std::string identifier, english, german;
    };
    // "general" has a translation and "api-clients" a fixed spelling. Otherwise the name is built
    // from the identifier: split at hyphens, empty parts dropped, the first letter raised and the
    // rest lowered. So "API" gives "Api", "a--b" gives "A B" and "--" gives an empty name.
    for (const auto& c : std::vector<Case>{{"general", "General", "Allgemein"},
                                           {"developer-tools", "Developer Tools", "Developer Tools"},
                                           {"api-clients", "API Clients", "API Clients"},
                                           {"ai", "Ai", "Ai"},
                                           {"API", "Api", "Api"},
                                           {"a--b", "A B", "A B"},
                                           {"--", "", ""},
                                           {"\u00e9t\u00e9-x", "\u00c9t\u00e9 X", "\u00c9t\u00e9 X"}}) {
        EXPECT_EQ(appletCategoryName(english, c.identifier), c.english) << c.identifier;
        EXPECT_EQ(appletCategoryName(german, c.identifier), c.german) << c.identifier;
    }
    struct Search {
        std::string text, query;
        bool found;
    };
    // The query is matched as typed, not trimmed: " board" is found because "Ticket Board" has a
    // space before the word, while "board " is not, as nothing follows it. Case is ignored but
    // accents count, and an e with a combining accent equals the single accented letter.
    for (const auto& s : std::vector<Search>{{"Ticket Board", "ticket", true},
                                             {"Ticket Board", "BOARD", true},
                                             {"Ticket Board", " board", true},
                                             {"Ticket Board", "board ", false},
                                             {"Caf\u00e9", "cafe", false},
                                             {"Caf\u00e9", "CAF\u00c9", true},
                                             {"Cafe\u0301", "caf\u00e9", true},
                                             {"anything", "", true}}) {
        EXPECT_EQ(appletSearchContains(s.text, s.query), s.found) << s.text << " / " << s.query;
    }
}

class AppletSettingsPage : public AppletSettingsFixture {};

TEST_F(AppletSettingsPage, SectionsResetTheSearchAndFiltersAndTheCatalogLoadsOnce) {
    writePackage("a", manifest("com.example.a", "Alpha", {{"category", "ai-tools"}}));
    // The entry is only listed in this test, not installed, so its digest is never compared with
    // an archive.
    serveCatalog(json::array({manifest("com.example.c", "Cat", {{"download", mirror.url("/pkg/c.zip")},
                                                                 {"sha256", std::string(64, 'a')}})}));
    start();
    AppletSettingsModel page(*model, {});
    EXPECT_EQ(page.section(), "installed");
    // Query, category and subcategory all leave their defaults, so that the section change below
    // has something to reset.
    page.setQuery("al");
    page.setSelectedCategory("ai-tools");
    page.setSelectedSubcategory("_none");
    // A subcategory belongs to its category, so picking another category puts it back to "*",
    // which filters nothing.
    page.setSelectedCategory("general");
    EXPECT_EQ(page.selectedSubcategory(), "*");
    page.setSelectedSubcategory("x");

    // Entering the catalog starts its load at once: loading() is already true before the executor
    // or the event loop has run.
    page.setSection("catalog");
    EXPECT_EQ(page.query(), "");
    EXPECT_EQ(page.selectedCategory(), "*");
    EXPECT_EQ(page.selectedSubcategory(), "*");
    EXPECT_TRUE(page.loading());
    EXPECT_FALSE(page.emptyState());  // none while loading
    ASSERT_TRUE(runUntil([&] { return !page.loading(); }));
    EXPECT_EQ(service->catalog().size(), 1u);
    EXPECT_EQ(mirror.server.requestCount("/applets/catalog.json"), 1u);

    page.setSection("projects");
    page.setSection("catalog");
    EXPECT_FALSE(page.loading());
    // Runs whatever the return to the catalog may have queued, so a second request would show up
    // in the count.
    executor.runPending();
    EXPECT_EQ(mirror.server.requestCount("/applets/catalog.json"), 1u);

    // A refresh in the installed section rescans only.
    page.setSection("installed");
    page.refresh();
    ASSERT_TRUE(runUntil([&] { return !page.loading(); }));
    EXPECT_EQ(mirror.server.requestCount("/applets/catalog.json"), 1u);

    // Waiting work outlives the page.
    {
        // This page is destroyed at the closing brace, before its queued work has run. The count
        // rising from 1 to 2 shows that the request still goes out without it.
        AppletSettingsModel gone(*model, {});
        gone.setSection("catalog");
        gone.refresh();
    }
    ASSERT_TRUE(runUntil([&] { return mirror.server.requestCount("/applets/catalog.json") == 2u; }));
    // Lets the remaining callbacks run with the page gone; one that still reached into it would
    // touch a destroyed object here.
    executor.runPending();
}

TEST_F(AppletSettingsPage, FilterBarCategoriesAndMatches) {
    start();
    AppletSettingsModel page(*model, {});
    struct Case {
        std::vector<json> manifests;
        bool category, subcategory;
    };
    // The short id is also the applet's name, so names() can be compared with "a", "b" and "c".
    // The subcategory key is left out of the manifest when none is given.
    auto m = [](const std::string& id, const std::string& category, std::optional<std::string> sub = {}) {
        json extra = {{"category", category}};
        if (sub) extra["subcategory"] = *sub;
        return manifest("com.example." + id, id, extra);
    };
    // One category needs no category picker. If it is the only one, its subcategories are offered
    // without a choice being made, as in the second case. With two categories the subcategory
    // picker waits until one is picked, so the third case shows only the first picker although
    // both applets have subcategories.
    const std::vector<Case> cases = {
        {{m("a", "general"), m("b", "general")}, false, false},
        {{m("a", "general", "notes"), m("b", "general")}, false, true},
        {{m("a", "general", "notes"), m("b", "ai-tools", "chat")}, true, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        fs::remove_all(packages());
        // The round number goes into the folder name, so no folder is reused: applet "a" lies in
        // com.example.a0 in the first round and in com.example.a1 in the second.
        for (const auto& one : c.manifests) writePackage(one["id"].get<std::string>() + std::to_string(n), one);
        // Raised before the checks, so a failure message counts the cases from 1.
        ++n;
        service->refresh();
        EXPECT_EQ(page.categoryPickerShown(), c.category) << n;
        EXPECT_EQ(page.subcategoryPickerShown(), c.subcategory) << n;
        EXPECT_EQ(page.filterBarShown(), c.category || c.subcategory) << n;
    }
    // Picking a category brings its subcategories; "_none" lists the rest.
    fs::remove_all(packages());
    writePackage("a", m("a", "general", "notes"));
    writePackage("b", m("b", "general"));
    writePackage("c", m("c", "api-clients", "rest"));
    service->refresh();
    // Categories come sorted and without duplicates: "general" is listed once for a and b. While
    // "*" is selected there are no subcategories to offer, although a and c have one.
    EXPECT_EQ(page.categories(), (std::vector<std::string>{"api-clients", "general"}));
    EXPECT_TRUE(page.subcategories().empty());
    page.setSelectedCategory("general");
    EXPECT_EQ(page.subcategories(), std::vector<std::string>{"notes"});
    // True because of b, which is in "general" without a subcategory.
    EXPECT_TRUE(page.hasUncategorized());
    page.setSelectedSubcategory("_none");
    EXPECT_EQ(names(page.installedRows()), std::vector<std::string>{"b"});
    page.setSelectedSubcategory("notes");
    EXPECT_EQ(names(page.installedRows()), std::vector<std::string>{"a"});
    // Both parts of the line are display names, not identifiers: "general" and "notes" become
    // "General / Notes".
    EXPECT_EQ(page.installedRows()[0].categoryLine, "General / Notes");

    // The search reads display names in the language shown.
    page.setSelectedCategory("*");
    page.setQuery("Allgemein");
    EXPECT_TRUE(page.installedRows().empty());
    EXPECT_EQ(page.emptyState()->title, "No matches");
    // Assigned directly, with no call on the page. The same query now finds a and b, so the rows
    // must be worked out again on each call instead of being kept from the last one.
    model->language = "de";
    EXPECT_EQ(names(page.installedRows()), (std::vector<std::string>{"a", "b"}));
    // c is found through its category name "API Clients"; its own name does not contain the query.
    page.setQuery("API");
    EXPECT_EQ(names(page.installedRows()), std::vector<std::string>{"c"});
    EXPECT_EQ(page.installedRows()[0].categoryLine, "API Clients / Rest");

    // A category that is gone keeps filtering.
    page.setQuery("");
    // c is the only applet in this category, and a and b stay installed. The title is therefore
    // the one for no matches, not the one for having no applets.
    page.setSelectedCategory("api-clients");
    fs::remove_all(packages() / "c");
    service->refresh();
    EXPECT_TRUE(page.installedRows().empty());
    EXPECT_EQ(page.emptyState()->title, "Keine Treffer");
}

TEST_F(AppletSettingsPage, InstalledRowsBadgesAndLogos) {
    writePackage("local", manifest("com.example.local", "Local One", {{"logo", "logo.png"}}));
    // The link leads to the very logo that is accepted, inside the same package, so its refusal
    // below is due to the link itself and not to its target.
    fs::create_symlink(packages() / "local/logo.png", packages() / "local/link.png");
    start();
    AppletSettingsModel page(*model, {});
    // The manifest check refuses some of these already; the row holds on its own.
    struct Logo {
        std::string path;
        bool shown;
    };
    // Only a plain file inside the package is shown. "../local/logo.png" names the accepted file
    // too, but is refused because the path leaves the package folder on its way.
    for (const auto& logo : std::vector<Logo>{{"logo.png", true}, {"", false}, {"/etc/hostname", false},
                                              {"../local/logo.png", false}, {"link.png", false},
                                              {"missing.png", false}}) {
        // A copy, so changing the logo leaves the service's own record alone and the next round
        // starts from the real manifest.
        auto installed = installation("com.example.local");
        installed.manifest.logo = logo.path;
        EXPECT_EQ(page.installedRow(installed).logo.has_value(), logo.shown) << logo.path;
    }
    const auto local = page.installedRow(installation("com.example.local"));
    // A local installation has no catalog version to follow, so its row offers neither the
    // automatic updates item nor an update.
    EXPECT_EQ(local.badge, "Local");
    EXPECT_FALSE(local.automaticUpdatesItem);
    EXPECT_FALSE(local.update);
    EXPECT_EQ(local.categoryLine, "General");
    model->language = "de";
    EXPECT_EQ(page.installedRow(installation("com.example.local")).badge, "Lokal");
    EXPECT_EQ(page.installedRow(installation("com.example.local")).categoryLine, "Allgemein");
    EXPECT_EQ(page.emptyState(), std::nullopt);
}

TEST_F(AppletSettingsPage, EmptyStatesAndLaunchCounts) {
    start();
    const auto alpha = project("Alpha"), beta = project("Beta Project");
    AppletSettingsModel empty(*model, {});
    // With nothing installed the query makes no difference: the title says that there are no
    // applets, not that none match.
    empty.setQuery("x");
    EXPECT_EQ(empty.emptyState()->title, "No applets yet");
    EXPECT_EQ(empty.emptyState()->icon, "square.grid.2x2");
    empty.setSection("projects");
    EXPECT_EQ(empty.emptyState()->title, "No projects yet");

    AppletSettingsModel page(*model, {alpha, beta});
    page.setSection("projects");
    EXPECT_EQ(page.emptyState(), std::nullopt);
    page.setQuery("beta");
    ASSERT_EQ(page.projectRows().size(), 1u);
    EXPECT_EQ(page.projectRows()[0].name(), "Beta Project");
    // Projects exist but none match, so the search icon replaces the one for an empty section.
    page.setQuery("zzz");
    EXPECT_EQ(page.emptyState()->icon, "magnifyingglass");
    EXPECT_EQ(page.launchCountText(alpha), "0 launch actions");
    // The second value ties the action to alpha, so beta stays at 0. No applet is installed in
    // this test, so the count does not depend on finding one. The singular is used for 1 alone; 0
    // takes the plural in both languages.
    ASSERT_TRUE(model->saveAction({VelmarCore::UUID::random(), alpha.id(), VelmarCore::UUID::random(), "One", {}, {}}));
    EXPECT_EQ(page.launchCountText(alpha), "1 launch action");
    model->language = "de";
    EXPECT_EQ(page.launchCountText(alpha), "1 Startaktion");
    EXPECT_EQ(page.launchCountText(beta), "0 Startaktionen");
}

TEST_F(AppletSettingsPage, EnableWithConsentAutomaticUpdatesAndRemoval) {
    writePackage("caps", manifest("com.example.caps", "Caps", {{"permissions", json::array({"network", "files"})}}));
    start();
    AppletSettingsModel page(*model, {});
    // The answer the fixture gives to the consent prompt; each prompt is recorded in consents. A
    // refusal must leave the applet disabled.
    consent = false;
    page.setEnabled(installation("com.example.caps"), true);
    executor.runPending();
    ASSERT_EQ(consents.size(), 1u);
    // Title and message are recorded as one string with a bar between them. The message lists the
    // permissions in the manifest's order.
    EXPECT_EQ(consents[0],
              "Activate Caps?|Declared capabilities: network, files. Files, servers and secrets require separate grants.");
    EXPECT_FALSE(installation("com.example.caps").enabled);
    consent = true;
    page.setEnabled(installation("com.example.caps"), true);
    executor.runPending();
    EXPECT_TRUE(installation("com.example.caps").enabled);
    page.setEnabled(installation("com.example.caps"), false);
    executor.runPending();
    EXPECT_FALSE(installation("com.example.caps").enabled);

    // Automatic updates: a local installation keeps its flag.
    page.setAutomaticUpdates(installation("com.example.caps"), false);
    EXPECT_TRUE(installation("com.example.caps").automaticUpdates);

    // Removal: the toggle starts off each time; the data folder follows it.
    const auto id = installation("com.example.caps").id;
    // Data lies in a folder named after the installation's id, not the applet's, so the path has
    // to be built before the installation is gone.
    const auto data = root / "data" / id.uuidString();
    fs::create_directories(data);
    VelmarTesting::writeText(data / "kept.txt", "x");
    page.askRemoval(installation("com.example.caps"));
    page.setDeleteData(true);
    // Dismisses the question without removing anything. Asking again must not remember that the
    // toggle was on, or data could be deleted without a new decision.
    page.setRemoving(std::nullopt);
    page.askRemoval(installation("com.example.caps"));
    EXPECT_FALSE(page.deleteData());
    // The question closes at once, while the removal itself finishes later and has to be waited
    // for.
    page.confirmRemoval();
    EXPECT_FALSE(page.removing());
    ASSERT_TRUE(runUntil([&] { return service->installations().empty(); }));
    EXPECT_TRUE(fs::exists(data / "kept.txt"));
}

TEST_F(AppletSettingsPage, RemovalWithDataDeletesTheDataFolder) {
    writePackage("p", manifest("com.example.p", "P"));
    start();
    AppletSettingsModel page(*model, {});
    const auto data = root / "data" / installation("com.example.p").id.uuidString();
    fs::create_directories(data);
    page.askRemoval(installation("com.example.p"));
    page.setDeleteData(true);
    page.confirmRemoval();
    ASSERT_TRUE(runUntil([&] { return service->installations().empty(); }));
    EXPECT_EQ(service->error(), std::nullopt);
    EXPECT_FALSE(fs::exists(data));
}

TEST_F(AppletSettingsPage, PermissionsAreRevokedAndAFailedSaveIsReported) {
    writePackage("p", manifest("com.example.p", "P"));
    start();
    AppletSettingsModel page(*model, {});
    // A copy taken up front, so both revoke calls name the same installation whatever happens to
    // the registry.
    const auto p = installation("com.example.p");
    // Puts the grants straight into the service's memory. Only one package was written, so record
    // 0 is p. The file does not know these grants until the registry is next saved.
    auto& record = const_cast<AppletRegistry&>(service->registry()).records.at(0);
    record.grants = {AppletGrant{"g1", "file", "Read \u00b7 /a", "/a", std::nullopt, false},
                     AppletGrant{"g2", "server", "https://a.example:443", std::nullopt, std::nullopt, false}};
    ASSERT_EQ(service->permissions(p.id).size(), 2u);
    page.revoke(p, "g1");
    ASSERT_EQ(service->permissions(p.id).size(), 1u);
    // The revocation must reach the disk too, or the grant would come back with the next load.
    EXPECT_EQ(VelmarTesting::readText(root / "registry.json").find("\"g1\""), std::string::npos);

    // A folder in the registry file's place makes the save fail.
    fs::remove(root / "registry.json");
    fs::create_directories(root / "registry.json/x");
    page.revoke(p, "g2");
    // The grant is gone from memory although the save failed: a revocation is not rolled back,
    // only reported.
    EXPECT_TRUE(service->permissions(p.id).empty());
    ASSERT_TRUE(service->error());
}

TEST_F(AppletSettingsPage, CatalogRowStatesAndInstallFromTheCatalog) {
    // Sources: an official Cat after an install, a local copy of Dog.
    VelmarAppletsTesting::writePackage(home.root() / "src/cat", manifest("com.example.cat", "Cat"));
    VelmarAppletsTesting::writePackage(home.root() / "src/dog", manifest("com.example.dog", "Dog"));
    writePackage("dog", manifest("com.example.dog", "Dog"));
    writePackage("other", manifest("com.example.Cat", "Other case"));
    const auto cat = publish(home.root() / "src/cat", "cat.zip");
    const auto dog = publish(home.root() / "src/dog", "dog.zip");
    // Listed like any other entry, but its archive was not published, so only an install attempt
    // can fail.
    json broken = manifest("com.example.broken", "Broken");
    broken["download"] = mirror.url("/pkg/missing.zip");
    broken["sha256"] = std::string(64, 'a');
    serveCatalog(json::array({cat, dog, broken}));
    start();
    AppletSettingsModel page(*model, {});
    page.setSection("catalog");
    ASSERT_TRUE(runUntil([&] { return !page.loading(); }));
    ASSERT_EQ(service->catalog().size(), 3u);

    // Looks the entry up again on every call, because a refresh may replace the catalog. An
    // unknown id is recorded as a failure and gives an empty row, so the test carries on.
    auto row = [&](const std::string& id) {
        for (const auto& entry : service->catalog())
            if (entry.manifest.id == id) return page.catalogRow(entry);
        ADD_FAILURE() << id;
        return AppletCatalogRow{};
    };
    using Control = AppletCatalogRow::Control;
    EXPECT_EQ(row("com.example.cat").control, Control::install);
    EXPECT_FALSE(row("com.example.cat").status);  // the other-case id is another applet
    EXPECT_EQ(row("com.example.dog").status, "Local version available \u00b7 kept unchanged");
    EXPECT_FALSE(row("com.example.dog").statusAccent);

    // The list is not in the order served, which was cat, dog, broken. Index 1 is Cat, as it is
    // when sorted by name: Broken, Cat, Dog.
    page.install(service->catalog()[1]);
    EXPECT_TRUE(page.loading());
    ASSERT_TRUE(runUntil([&] { return !page.loading(); }));
    EXPECT_EQ(service->error(), std::nullopt);
    EXPECT_EQ(row("com.example.cat").control, Control::installed);
    EXPECT_TRUE(row("com.example.cat").statusAccent);

    // The source is compared as well as the id, so only the copy installed from the catalog
    // counts. If there is none, the default installation makes the checks below fail.
    const auto official = [&] {
        for (const auto& i : service->installations())
            if (i.manifest.id == "com.example.cat" && i.source == VelmarApplets::AppletSource::official) return i;
        return VelmarApplets::AppletInstallation{};
    }();
    service->setEnabled(official.id, false);
    EXPECT_EQ(row("com.example.cat").status, "Installed \u00b7 Disabled");
    service->setEnabled(official.id, true);
    EXPECT_EQ(row("com.example.cat").status, "Installed \u00b7 Enabled");
    EXPECT_TRUE(page.installedRow(official).automaticUpdatesItem);
    EXPECT_EQ(page.installedRow(official).badge, "Official");
    EXPECT_FALSE(page.installedRow(official).update);

    // A newer version in the catalog: "Update" on both rows.
    VelmarAppletsTesting::writePackage(home.root() / "src/cat2", manifest("com.example.cat", "Cat", {{"version", "2.0"}}));
    serveCatalog(json::array({publish(home.root() / "src/cat2", "cat2.zip"), dog, broken}));
    // The page is still in the catalog section, so this refresh fetches the catalog again and sees
    // version 2.0 next to the installed Cat.
    page.refresh();
    ASSERT_TRUE(runUntil([&] { return !page.loading(); }));
    EXPECT_EQ(row("com.example.cat").control, Control::update);
    EXPECT_EQ(row("com.example.cat").controlTitle, "Update");
    EXPECT_TRUE(page.installedRow(installation("com.example.cat")).update);
    page.installUpdate(*page.installedRow(installation("com.example.cat")).update);
    // Waits for the new version itself, the result that matters, and then lets the work still
    // queued finish before the next install.
    ASSERT_TRUE(runUntil([&] { return installation("com.example.cat").manifest.version == "2.0"; }));
    executor.runPending();

    // A failed install sets the error line and ends loading.
    for (const auto& entry : service->catalog())
        if (entry.manifest.id == "com.example.broken") page.install(entry);
    ASSERT_TRUE(runUntil([&] { return !page.loading(); }));
    ASSERT_TRUE(service->error());
    EXPECT_TRUE(service->error()->starts_with("Applet installation: ")) << *service->error();
    // The failed install leaves nothing behind that counts as installed, so the row still offers
    // to install.
    EXPECT_EQ(row("com.example.broken").control, Control::install);
}
