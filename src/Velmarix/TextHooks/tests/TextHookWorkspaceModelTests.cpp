/*
 * Checks the model that holds the text hook settings: what it loads, what it refuses, and when a
 * change becomes visible. A settings change is written to settings.json first and then published
 * through the revision and onChange; a refused or failed one leaves settings and revision alone.
 * World keeps the file's path and the applets fake, and each call of make reads the file into a
 * new model, which is how tests play a restart or pick up a file edited by hand. Matching runs on
 * its own thread and returns through the executor passed to make.
 */
#include <gtest/gtest.h>

#include <thread>

#include "TextHookFixture.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "VelmarPlatform/testing/FileHelpers.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarTextHooks/TextHookPaths.h"
#include "VelmarTextHooks/TextHookText.h"

namespace Velmarix {
namespace {

using namespace TextHookTesting;
using VelmarTextHooks::TextHookDestination;
using VelmarTextHooks::TextHookSource;
using VelmarTextHooks::utf16;

struct World {
    VelmarTesting::TemporaryHome home;
    std::shared_ptr<FakeApplets> applets = std::make_shared<FakeApplets>();
    // The folders above the file are not created here, so the first successful save has to make
    // them.
    std::filesystem::path file = home.root() / "support/TextHooks/settings.json";
    UUID trackerID = UUID::random();

    World() { applets->installed.push_back(tracker(trackerID)); }
    // A null main does for tests that never ask for matches. With an executor, matching runs on a
    // detached thread that nothing joins, so a test has to wait for the result before its locals
    // go away.
    std::shared_ptr<TextHookWorkspaceModel> make(VelmarPlatform::Executor* main = nullptr) {
        return TextHookWorkspaceModel::make(applets, TextHookStore(file), main,
                                            [](std::function<void()> work) { std::thread(std::move(work)).detach(); });
    }
    // Parses the file anew, so a comparison with the model shows what was really written.
    TextHookSettings onDisk() const { return *TextHookStore(file).load(); }
};

// Leaves the action's destination at its default. save and remove go by the id, so two calls with
// one id name the same rule.
TextHookRule userRule(std::string id) {
    TextHookRule rule;
    rule.id = std::move(id);
    rule.name = "Rule " + rule.id;
    rule.pattern = "x+";
    rule.action.parameters = {{"path", "$0"}};
    return rule;
}

TEST(TextHookWorkspaceModel, AnUnreadableFileGivesTheDefaultsAndRefusesEveryChange) {
    World w;
    // The file is written without the store, so its folder has to be made by hand.
    std::filesystem::create_directories(w.file.parent_path());
    VelmarTesting::writeText(w.file, "{not json", 0600);
    auto model = w.make();
    EXPECT_FALSE(model->configurationHealthy());
    EXPECT_EQ(model->settings(), TextHookSettings{});
    ASSERT_TRUE(model->error());
    // Copied, since the calls below may touch the model's error. The refused save must return this
    // same text.
    const auto message = *model->error();

    model->setEnabled("builtin.paths", false);
    model->remove(userRule("a"));
    model->setProjectSettings({{"notes"}, {}}, project(w.home.root()));
    model->setPathsEnabled(false);
    auto saved = model->save(userRule("a"));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), message);
    // Five attempts and still revision 0: a refused change is not counted.
    EXPECT_EQ(model->revision(), 0u);
    EXPECT_EQ(model->settings(), TextHookSettings{});
    // The user's text stays in place; writing the defaults over it would lose what could still be
    // repaired.
    EXPECT_EQ(VelmarTesting::readText(w.file), "{not json");
}

TEST(TextHookWorkspaceModel, ChangesAreWrittenThenPublished) {
    World w;
    auto model = w.make();
    int changes = 0;
    // Runs inside each successful change, so the comparison also checks the order of steps:
    // publishing before writing would find the old file.
    model->onChange = [&] {
        ++changes;
        // Published only once the file holds the change.
        EXPECT_EQ(w.onDisk(), model->settings());
    };
    ASSERT_TRUE(model->save(userRule("a")));
    ASSERT_TRUE(model->save(userRule("b")));
    auto replaced = userRule("a");
    replaced.name = "Renamed";
    // Same id, so the entry is overwritten: three saves leave two rules.
    ASSERT_TRUE(model->save(replaced));
    ASSERT_EQ(model->settings().rules.size(), 2u);
    EXPECT_EQ(model->settings().rules[0].name, "Renamed");  // same place

    // A user rule's own flag follows its switch; other hooks only have the mark.
    model->setEnabled("a", false);
    EXPECT_FALSE(model->settings().rules[0].enabled);
    EXPECT_TRUE(model->settings().disabledHookIDs.contains("a"));
    model->setEnabled("builtin.paths", false);
    EXPECT_TRUE(model->settings().disabledHookIDs.contains("builtin.paths"));
    // Switching on has to undo both the rule's flag and the mark.
    model->setEnabled("a", true);
    EXPECT_TRUE(model->settings().rules[0].enabled);
    EXPECT_FALSE(model->settings().disabledHookIDs.contains("a"));
    // Three saves and three switches, each of them one call of onChange and one revision.
    EXPECT_EQ(changes, 6);
    EXPECT_EQ(model->revision(), 6u);
    EXPECT_EQ(w.make()->settings(), model->settings());  // survives a restart
}

TEST(TextHookWorkspaceModel, DeletingARuleTakesItsMarkAndItsRememberedChoicesWithIt) {
    World w;
    auto model = w.make();
    const auto alpha = project(w.home.root());
    ASSERT_TRUE(model->save(userRule("a")));
    ASSERT_TRUE(model->save(userRule("b")));
    model->setEnabled("a", false);
    // Patterns x+ and z point to rule a, y+ to rule b, so just y+ may remain once a is removed.
    model->setProjectSettings({{"docs", "handbook"}, {{"x+", "a"}, {"y+", "b"}, {"z", "a"}}}, alpha);
    // The stored rule is found by the id of this newly built one.
    model->remove(userRule("a"));
    ASSERT_EQ(model->settings().rules.size(), 1u);
    EXPECT_EQ(model->settings().rules[0].id, "b");
    EXPECT_FALSE(model->settings().disabledHookIDs.contains("a"));
    const auto& kept = model->settings().projects.at(alpha.id());
    // The folders belong to the project and not to a rule, so they survive.
    EXPECT_EQ(kept.documentationDirectories, (std::vector<std::string>{"docs", "handbook"}));
    EXPECT_EQ(kept.rememberedTargets, (std::map<std::string, std::string>{{"y+", "b"}}));
}

TEST(TextHookWorkspaceModel, RememberingInANewProjectCreatesItsEntryWithTheDocsFolder) {
    World w;
    auto model = w.make();
    const auto alpha = project(w.home.root());
    TextHookMatch match;
    match.ruleID = "a";
    match.preferenceKey = "x+";
    // The rule's id is stored under the match's preference key. The new entry has to name docs
    // itself, since a project's own list is used in place of the default.
    model->remember(match, alpha);
    EXPECT_EQ(w.onDisk().projects.at(alpha.id()),
              (TextHookProjectSettings{{"docs"}, {{"x+", "a"}}}));
}

TEST(TextHookWorkspaceModel, SavingAnActionNoEnabledAppletDeclaresIsRefused) {
    World w;
    const UUID disabledID = UUID::random();
    // Installed but switched off, so being installed is shown not to be enough.
    w.applets->installed.push_back(tracker(disabledID, false));
    auto model = w.make();
    struct Case {
        const char* name;
        TextHookRule rule;
    };
    // Each case breaks one condition. The valid rule saved at the end shows that what they have in
    // common is accepted.
    const std::vector<Case> cases = {
        {"disabled applet", appletRule("r", "T-1", disabledID)},
        {"not installed", appletRule("r", "T-1", UUID::random())},
        {"undeclared action", [&] {
             // Starts from the valid rule and changes the action alone, to one the applet does not
             // declare.
             auto r = appletRule("r", "T-1", w.trackerID);
             r.action.actionID = "close";
             return r;
         }()},
        {"unknown parameter", appletRule("r", "T-1", w.trackerID, {{"board", "x"}})},
    };
    for (const auto& c : cases) {
        auto saved = model->save(c.rule);
        ASSERT_FALSE(saved) << c.name;
        EXPECT_EQ(saved.error(), "Choose an enabled applet and a declared action.") << c.name;
    }
    // The check comes before the write: four refusals leave no file at all.
    EXPECT_FALSE(std::filesystem::exists(w.file));
    EXPECT_TRUE(model->save(appletRule("r", "T-1", w.trackerID)));
}

TEST(TextHookWorkspaceModel, AFailedWriteKeepsTheSettingsAndReportsUntilTheNextSuccess) {
    World w;
    auto model = w.make();
    ASSERT_TRUE(model->save(userRule("a")));
    const auto before = model->settings();
    // A folder in the file's place cannot be replaced.
    std::filesystem::remove(w.file);
    // The child keeps the folder from being empty, so it cannot give way as an empty one might.
    std::filesystem::create_directories(w.file / "child");
    model->setEnabled("a", false);
    EXPECT_EQ(model->settings(), before);
    EXPECT_TRUE(model->error());
    // Still 1, from the save made before the folder took the file's place.
    EXPECT_EQ(model->revision(), 1u);
    auto saved = model->save(userRule("b"));
    EXPECT_FALSE(saved);
    std::filesystem::remove_all(w.file);
    // The same switch again, now with a free path: success both applies it and clears the error
    // left by the failures.
    model->setEnabled("a", false);
    EXPECT_FALSE(model->error());
    EXPECT_FALSE(model->settings().rules[0].enabled);
}

TEST(TextHookWorkspaceModel, AppletHooksBecomeRulesInNaturalNameOrder) {
    World w;
    const UUID other = UUID::random();
    // Switched off, so its hook shows up just when disabled applets are asked for.
    w.applets->installed.push_back(tracker(other, false, "Builds"));
    w.applets->registered[w.trackerID] = {registration("ten", "Build 10", "B10"), registration("t", "ticket", "T-")};
    w.applets->registered[other] = {registration("nine", "Build 9", "B9")};
    auto model = w.make();
    std::vector<std::string> ids;
    for (const auto& r : model->registeredRules(true)) ids.push_back(r.id);
    // Names sort as Build 9, Build 10, ticket, across both applets. Compared character by
    // character, Build 10 would come first, as 1 is before 9. Each id joins the installation and
    // the hook's own id, which keeps equal hook ids of two applets apart.
    EXPECT_EQ(ids, (std::vector<std::string>{"applet:" + other.uuidString() + ":nine",
                                             "applet:" + w.trackerID.uuidString() + ":ten",
                                             "applet:" + w.trackerID.uuidString() + ":t"}));
    auto enabledOnly = model->registeredRules(false);
    // Build 9 drops out with its applet, leaving Build 10 in front.
    ASSERT_EQ(enabledOnly.size(), 2u);
    EXPECT_EQ(enabledOnly[0].source, TextHookSource::applet);
    EXPECT_EQ(enabledOnly[0].action.installationID, w.trackerID);
    // $0 stands for the whole match, so a hit on T- would pass on T- itself.
    EXPECT_EQ(enabledOnly[0].action.parameters.at("ticket"), "$0");

    // The service's change callback publishes.
    ASSERT_TRUE(w.applets->hooksChanged);
    // The model set this callback when it was made. A call counts as a change although no setting
    // was edited.
    w.applets->hooksChanged();
    EXPECT_EQ(model->revision(), 1u);
}

TEST(TextHookWorkspaceModel, LabelsNameTheDestination) {
    World w;
    const UUID disabledID = UUID::random();
    w.applets->installed.push_back(tracker(disabledID, false, "Old"));
    auto model = w.make();
    TextHookFile readOnly;
    readOnly.editable = false;
    TextHookFile editable = readOnly;
    editable.editable = true;
    // A new action points to the notes, so only browser needs a destination.
    TextHookAction notes, browser;
    browser.destination = TextHookDestination::fileBrowser;
    // An action id the applet does not declare is shown as it is; with no id at all, the applet's
    // name stands alone.
    auto undeclared = appletRule("r", "x", w.trackerID).action;
    undeclared.actionID = "gone";
    auto bare = undeclared;
    bare.actionID.reset();
    struct Case {
        TextHookAction action;
        std::optional<TextHookFile> file;
        std::string label;
    };
    // The file matters for the notes destination: a read-only one turns the label into the
    // viewer's, while no file gives plain Notes. The file browser's label stays the same for a
    // read-only file. An applet that is switched off keeps its label, but one that is not
    // installed has no name to show.
    const std::vector<Case> cases = {
        {notes, std::nullopt, "Notes"},
        {notes, editable, "Notes"},
        {notes, readOnly, "Read-only Markdown viewer"},
        {browser, readOnly, "File browser"},
        {appletRule("r", "x", w.trackerID).action, std::nullopt, "Tracker · Open ticket"},
        {appletRule("r", "x", disabledID).action, std::nullopt, "Old · Open ticket"},
        {undeclared, std::nullopt, "Tracker · gone"},
        {bare, std::nullopt, "Tracker"},
        {appletRule("r", "x", UUID::random()).action, std::nullopt, "Unavailable applet"},
    };
    for (const auto& c : cases) EXPECT_EQ(model->targetLabel(c.action, c.file), c.label);

    TextHookMatch match;
    match.source = TextHookSource::applet;
    match.name = "Ticket numbers";
    match.action = appletRule("r", "x", w.trackerID).action;
    // A hook registered by an applet adds its own name, which tells apart two hooks that call the
    // same action.
    EXPECT_EQ(model->label(match), "Tracker · Open ticket · Ticket numbers");
    // Changed on a model already in use, so the language is looked up when a label is made. The
    // region in de-AT does not keep it from counting as German.
    w.applets->language = "de-AT";
    EXPECT_EQ(model->targetLabel(notes, readOnly), "Markdown-Viewer (schreibgeschützt)");
}

TEST(TextHookWorkspaceModel, MatchingLeavesOutUnavailableActionsAndDropsResultsOfAnOlderConfiguration) {
    World w;
    const UUID disabledID = UUID::random();
    w.applets->installed.push_back(tracker(disabledID, false));
    w.applets->registered[w.trackerID] = {registration("t", "Tickets", "SAMPLE-[0-9]+")};
    // Declared before the model that gets its address, so it is destroyed after it.
    VelmarPlatform::ManualExecutor main;
    auto model = w.make(&main);
    ASSERT_TRUE(model->save(appletRule("mine", "SAMPLE-[0-9]+", w.trackerID)));
    ASSERT_TRUE(model->save(appletRule("old", "SAMPLE-[0-9]+", w.trackerID)));
    // The file is edited directly because save would refuse a rule whose applet is switched off.
    auto settings = w.onDisk();
    // Its applet is switched off after the rule was saved.
    settings.rules[1].action.installationID = disabledID;
    ASSERT_TRUE(TextHookStore(w.file).save(settings));
    // A new model reads the edited file; the earlier one still holds the rule as it was saved.
    model = w.make(&main);

    const auto alpha = project(w.home.root());
    const auto text = utf16("see SAMPLE-42 now");
    std::optional<std::vector<TextHookMatch>> found;
    // Offset 6 lies in SAMPLE-42, which covers 4 to 12. Three hooks fit the text, but old is left
    // out for its disabled applet, and the user's rule comes before the applet's.
    model->matching(text, 6, model->context(alpha, std::nullopt), [&](auto matches) { found = std::move(matches); });
    while (!found) ASSERT_TRUE(main.waitAndRun(30));
    std::vector<std::string> rules;
    for (const auto& m : *found) rules.push_back(m.ruleID);
    EXPECT_EQ(rules, (std::vector<std::string>{"mine", "applet:" + w.trackerID.uuidString() + ":t"}));
    EXPECT_EQ(found->front().text, "SAMPLE-42");

    found.reset();
    model->matching(text, 6, model->context(alpha, std::nullopt), [&](auto matches) { found = std::move(matches); });
    // main has not been run since the request, so the result cannot have been delivered yet,
    // however fast the thread was.
    model->setEnabled("builtin.paths", false);  // lands before the result
    while (!found) ASSERT_TRUE(main.waitAndRun(30));
    // An outdated request is answered with an empty list rather than not at all, so its caller is
    // not left waiting.
    EXPECT_TRUE(found->empty());
}

TEST(TextHookWorkspaceModel, TheContextUsesTheProjectsFoldersOrDocs) {
    World w;
    auto model = w.make();
    const auto alpha = project(w.home.root() / "alpha");
    // alpha has no entry in the settings yet, so docs is taken as its folder.
    auto context = model->context(alpha, "/tmp");
    EXPECT_EQ(context.projectID, alpha.id());
    EXPECT_EQ(context.projectRoot, alpha.rootPath());
    EXPECT_EQ(context.workingDirectory, "/tmp");
    EXPECT_EQ(context.editableRoots, VelmarTextHooks::TextHookPaths::editableRoots(alpha.rootPath(), {"docs"}));
    // The project's list replaces the default instead of adding to it: docs no longer counts.
    model->setProjectSettings({{"handbook"}, {}}, alpha);
    EXPECT_EQ(model->context(alpha, std::nullopt).editableRoots,
              VelmarTextHooks::TextHookPaths::editableRoots(alpha.rootPath(), {"handbook"}));
}

}  // namespace
}  // namespace Velmarix
