// The launch-action editor's form, choices loading and save checks, over the
// real service and model, with a fake launch-options loader on the manual
// executor's clock where the applet's page would answer.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "AppletSettingsFixture.h"
#include "Velmarix/AppletSettings/AppletLaunchActionEditor.h"

using namespace Velmarix;
using namespace VelmarixAppletSettingsTesting;
using VelmarApplets::AppletError;
using VelmarApplets::AppletJSON;
using VelmarApplets::AppletLaunchField;
using VelmarApplets::AppletLaunchOption;
using VelmarApplets::AppletLaunchOptions;

namespace {

// Stands in the loader's place and records each call without answering it, so a test decides when,
// in which order and with what result a load ends. The loader it hands out keeps a pointer to this
// object, which therefore has to outlive the editor using it.
struct FakeLoads {
    struct Call {
        AppletLaunchOptionsQuery query;
        std::function<void(AppletLaunchOptionsRuntime::Result)> done;
        bool cancelled = false;
    };
    std::vector<std::shared_ptr<Call>> calls;
    AppletLaunchOptionsLoader loader() {
        return [this](const AppletLaunchOptionsQuery& query, double timeout, auto done) -> std::function<void()> {
            // Checked on every load: the editor has to ask for a limit of 8.
            EXPECT_EQ(timeout, 8);
            // Shared between the list and the cancel function, so the record stays valid when the
            // list grows and a test can read the cancelled flag afterwards.
            auto call = std::make_shared<Call>(Call{query, std::move(done)});
            calls.push_back(call);
            return [call] {
                call->cancelled = true;
                // Cancelling answers the callback with an error before the cancel call returns.
                // The editor therefore has to ignore an answer to a load it has just given up.
                if (auto d = std::move(call->done)) d(std::unexpected(AppletError::unavailable("cancelled")));
            };
        };
    }
    // The callback is taken out of the record before it is called, so one call is meant to be
    // answered once; answering a cancelled call fails the assertion. That assertion leaves only
    // this function, not the calling test.
    void answer(std::size_t index, AppletLaunchOptionsRuntime::Result result) {
        auto d = std::move(calls.at(index)->done);
        ASSERT_TRUE(d);
        d(std::move(result));
    }
};

AppletLaunchField field(std::vector<AppletLaunchOption> options, std::optional<std::vector<std::string>> dependsOn = {}) {
    return {std::nullopt, std::nullopt, std::move(options), std::move(dependsOn)};
}

// This applet names a launch-options page, so choosing it starts a load. Its parameters a, b and c
// are plain text until an answer gives them choices.
json pickerManifest() {
    return manifest("com.example.picker", "Picker",
                    {{"launchOptions", "options.html"},
                     {"parameters", json::array({{{"name", "a"}, {"label", "A"}},
                                                 {{"name", "b"}, {"label", "B"}},
                                                 {{"name", "c"}, {"label", "C"}},
                                                 {{"name", "flag"}, {"label", "Flag"}, {"type", "boolean"}}})}});
}

// With no launch-options page, choosing this applet starts no load. Of its three scripts only
// hello.sh is written during setup; the test that needs the other two creates them itself.
json plainManifest() {
    return manifest("com.example.plain", "Plain",
                    {{"parameters", json::array({{{"name", "count"}, {"label", "Count"}, {"type", "integer"}},
                                                 {{"name", "ratio"}, {"label", "Ratio"}, {"type", "number"}},
                                                 {{"name", "flag"}, {"label", "Flag"}, {"type", "bool"}},
                                                 {{"name", "note"}, {"label", "Note"}}})},
                     {"projectScripts", json::array({{{"id", "hello"}, {"name", "Hello"}, {"path", "scripts/hello.sh"}},
                                                     {{"id", "big"}, {"name", "Big"}, {"path", "big.sh"}},
                                                     {{"id", "link"}, {"name", "Link"}, {"path", "link.sh"}}})}});
}

class AppletLaunchEditor : public AppletSettingsFixture {
protected:
    FakeLoads loads;
    fs::path projectRoot;
    std::optional<VelmarCore::VelmarProject> project;

    void SetUp() override {
        // The packages are on disk before start(), and the project folder is in place before any
        // editor is made.
        writePackage("picker", pickerManifest());
        writePackage("plain", plainManifest());
        projectRoot = home.root() / "project";
        fs::create_directories(projectRoot / "scripts");
        VelmarTesting::writeText(projectRoot / "scripts/hello.sh", "echo hello\n");
        project.emplace("Project", "P", "#336699", projectRoot.string(), "claude");
        start();
        // The ids are copied first, so that the loop does not walk the service's own list while
        // enabling an applet may change it.
        std::vector<VelmarCore::UUID> ids;
        for (const auto& i : service->installations()) ids.push_back(i.id);
        for (const auto& id : ids) service->setEnabled(id, true);
        executor.runPending();
    }
    // Every editor made here shares one model and one list of recorded loads, which is how a test
    // can stand for two windows open on the same project.
    std::unique_ptr<AppletLaunchActionEditor> editor() {
        auto made = std::make_unique<AppletLaunchActionEditor>(*model, *project, loads.loader());
        made->start();
        return made;
    }
};

}  // namespace

// Parsing takes the whole text or nothing: a space at either end, a decimal comma or an exponent
// without digits refuses the number instead of reading part of it.
TEST(AppletLaunchNumbers, TextsAsTheFormReadsAndWritesThem) {
    struct Case {
        std::string text;
        std::optional<double> integer, number;
    };
    // The integer column asks for a whole value, not for integer spelling, so "5.0" and "1e3" pass
    // and "5.5" does not. Hexadecimal floats are read too: 0x1p4 is 1 x 2^4 = 16, and -0x.8p1 is
    // -0.5 x 2 = -1. The range ends differ: 1e400 overflows and is refused, while 1e-400 is too
    // small for a double and becomes 0.
    const std::vector<Case> cases = {
        {"5.0", 5, 5},       {"1e3", 1000, 1000},      {"0x1p4", 16, 16},        {"5.5", std::nullopt, 5.5},
        {" 5", {}, {}},      {"5 ", {}, {}},           {"inf", {}, {}},          {"nan", {}, {}},
        {"1e400", {}, {}},   {"-0x.8p1", -1, -1},      {"+.5", std::nullopt, .5}, {"1,5", {}, {}},
        {".", {}, {}},       {"1e", {}, {}},           {"0x", {}, {}},           {"TRUE", {}, {}},
        {"yes", {}, {}},     {"1e-400", 0, 0},         {"-12", -12, -12},        {"", {}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseLaunchNumber(c.text, true), c.integer) << c.text;
        EXPECT_EQ(parseLaunchNumber(c.text, false), c.number) << c.text;
    }
    // Compared for exact equality, so the written text must carry enough digits to give back the
    // same double; a fixed small precision would fail on 123456789012345678.
    for (double v : {5.0, 1e21, 0.1, -3.0, 1e-7, 123456789012345678.0, 2.5e-300, 0.0}) {
        const auto text = formatLaunchNumber(v);
        EXPECT_EQ(parseLaunchNumber(text, false), v) << text;
    }
    // A whole number keeps ".0" when written plainly, but the exponent form gets none.
    EXPECT_EQ(formatLaunchNumber(5), "5.0");
    EXPECT_EQ(formatLaunchNumber(1e21), "1e+21");
}

TEST_F(AppletLaunchEditor, KeystrokesInsideThePauseMakeOneRuntimeAndTheNewestLoadWins) {
    auto e = editor();
    EXPECT_FALSE(e->loadingOptions());
    e->chooseApplet(installation("com.example.picker").id);
    // Loading is reported from the moment of the choice, during the pause and before any loader
    // call has been made.
    EXPECT_TRUE(e->loadingOptions());
    // Before the first choices every parameter, the boolean too, has the placeholder.
    for (const auto& p : installation("com.example.picker").manifest.parameters) {
        const auto pe = e->parameterEditor(p, true);
        EXPECT_EQ(pe.kind, AppletParameterEditor::Kind::placeholder) << p.name;
        EXPECT_TRUE(pe.disabled);
    }
    // Each keystroke comes 0.05 s after the last and starts the pause again. After the final 0.2 s
    // there is one call in all, and it carries "xyz".
    for (const auto* text : {"x", "xy", "xyz"}) {
        e->setValue(text, "a");
        executor.advance(0.05);
    }
    executor.advance(0.2);
    ASSERT_EQ(loads.calls.size(), 1u);
    EXPECT_EQ(e->loadsStarted(), 1u);
    const auto& request = loads.calls[0]->query.request;
    // Only parameters that have a value are sent; b, c and flag are absent, not empty.
    EXPECT_EQ(request["values"], json({{"a", "xyz"}}));
    EXPECT_EQ(request["project"]["id"], project->id().uuidString());
    EXPECT_EQ(request["project"]["name"], "Project");
    EXPECT_EQ(request["language"], "en");

    // A newer request supersedes the running load, whose answer is dropped.
    e->setValue("w", "a");
    // The old load is cancelled by the keystroke itself, before the new pause has run out and the
    // next load begins.
    EXPECT_TRUE(loads.calls[0]->cancelled);
    executor.advance(0.2);
    ASSERT_EQ(loads.calls.size(), 2u);
    AppletLaunchOptions options;
    // The dependencies form a chain: b depends on a, and c names only b. "uno" is a second
    // spelling of v1.
    options.fields["b"] = field({{"v1", "One", std::vector<std::string>{"uno"}}, {"v2", "Two", std::nullopt}}, {{"a"}});
    options.fields["c"] = field({{"c1", "C one", std::nullopt}}, {{"b"}});
    // The cancelled load has already answered with an error. That answer must neither end the
    // loading state nor show up as a result.
    EXPECT_TRUE(e->loadingOptions());
    loads.answer(1, options);
    EXPECT_FALSE(e->loadingOptions());
    ASSERT_TRUE(e->options());

    // Aliases select their option; unknown values get an unavailable row.
    e->setValue("uno", "b");
    auto b = e->parameterEditor(installation("com.example.picker").manifest.parameters[1], true);
    EXPECT_EQ(b.kind, AppletParameterEditor::Kind::choices);
    // The picker shows v1 while the stored value stays "uno", so opening the form does not rewrite
    // what was saved.
    EXPECT_EQ(b.selection, "v1");
    EXPECT_EQ(e->values().at("b"), "uno");
    EXPECT_EQ(b.rows.size(), 3u);
    e->setValue("gone", "b");
    b = e->parameterEditor(installation("com.example.picker").manifest.parameters[1], true);
    // The two options and one further row made 3. An unknown value adds a row of its own at index
    // 1, which makes 4 and keeps the value selectable.
    ASSERT_EQ(b.rows.size(), 4u);
    EXPECT_EQ(b.rows[1].title, "gone \u00b7 unavailable");
    EXPECT_EQ(b.selection, "gone");
    // Without a field the boolean takes the yes/no picker.
    auto flag = e->parameterEditor(installation("com.example.picker").manifest.parameters[3], true);
    EXPECT_EQ(flag.kind, AppletParameterEditor::Kind::yesNo);

    // Dependents clear through a chain: C on B on A.
    e->setValue("c1", "c");
    // Changing b clears c, whose choices depended on the old b.
    e->setValue("v2", "b");
    EXPECT_FALSE(e->values().contains("c"));
    e->setValue("c1", "c");
    e->setValue("q", "a");
    EXPECT_FALSE(e->values().contains("b"));
    // c does not name a as something it depends on; it is cleared because clearing b counts as a
    // change for c in turn.
    EXPECT_FALSE(e->values().contains("c"));
    // The same value again keeps dependents.
    const auto count = loads.calls.size();
    e->setValue("q", "a");
    EXPECT_EQ(loads.calls.size(), count);
}

TEST_F(AppletLaunchEditor, ALoadForAnotherAppletIsDroppedAndRemovalCancels) {
    auto e = editor();
    e->chooseApplet(installation("com.example.picker").id);
    executor.advance(0.2);
    ASSERT_EQ(loads.calls.size(), 1u);
    // A copy is needed because cancelling moves the callback out of the record. With it the test
    // can deliver an answer after the cancel, as a slow page might.
    auto answer = loads.calls[0]->done;  // keeps the callback past the cancel
    e->chooseApplet(installation("com.example.plain").id);
    EXPECT_TRUE(loads.calls[0]->cancelled);
    EXPECT_FALSE(e->loadingOptions());  // no provider
    EXPECT_FALSE(e->options());
    // Even a successful answer has to be dropped here, or the plain applet would show choices that
    // belong to the picker.
    answer(AppletLaunchOptions{});
    EXPECT_FALSE(e->options());

    // A removal through the service during a load cancels it.
    e->chooseApplet(installation("com.example.picker").id);
    executor.advance(0.2);
    ASSERT_EQ(loads.calls.size(), 2u);
    bool removed = false;
    service->remove(installation("com.example.picker").id, false, [&] { removed = true; });
    // Removal finishes through a callback, so the test runs the executor until it arrives and then
    // drains what is left before looking at the editor.
    ASSERT_TRUE(runUntil([&] { return removed; }));
    executor.runPending();
    EXPECT_TRUE(loads.calls[1]->cancelled);
    // The selection goes with the applet, and without a selection there is nothing to save.
    EXPECT_FALSE(e->selected());
    EXPECT_FALSE(e->canSave());
}

TEST_F(AppletLaunchEditor, ADisabledAppletReportsItThroughTheRealRuntime) {
    // No loader is passed, so this editor uses its default one and the error text comes from the
    // real path.
    AppletLaunchActionEditor e(*model, *project);
    e.start();
    service->setEnabled(installation("com.example.picker").id, false);
    e.chooseApplet(installation("com.example.picker").id);
    executor.advance(0.2);
    EXPECT_FALSE(e.loadingOptions());
    EXPECT_EQ(e.optionsError(), "Could not load the applet's choices. Enable this applet to load its choices.");
    const auto pe = e.parameterEditor(installation("com.example.picker").manifest.parameters[0], true);
    EXPECT_EQ(pe.kind, AppletParameterEditor::Kind::placeholder);
    // While choices load the placeholder is disabled; after a failed load it is enabled, so a
    // value can still be entered by hand.
    EXPECT_FALSE(pe.disabled);
}

TEST_F(AppletLaunchEditor, SaveChecksValuesByType) {
    auto e = editor();
    e->chooseApplet(installation("com.example.plain").id);
    EXPECT_FALSE(e->canSave());
    e->setName("   ");
    EXPECT_FALSE(e->canSave());
    e->setName("  Run it ");
    // A name that is not blank and a chosen applet are enough for canSave. Parameter values are
    // checked only by save().
    EXPECT_TRUE(e->canSave());
    struct Case {
        std::string parameter, value;
        std::optional<std::string> refusal;
    };
    for (const auto& c : std::vector<Case>{{"count", "5.5", "Count: Enter a valid number."},
                                           {"count", " 5", "Count: Enter a valid number."},
                                           {"count", "nan", "Count: Enter a valid number."},
                                           {"ratio", "1e400", "Ratio: Enter a valid number."},
                                           {"flag", "yes", "Flag: Enter true or false."},
                                           {"flag", " true", "Flag: Enter true or false."}}) {
        // Choosing the applet again clears the values of the row before. Otherwise the bad "nan"
        // left in count would be reported in place of the ratio row's own error.
        e->chooseApplet(installation("com.example.plain").id);
        e->setValue(c.value, c.parameter);
        EXPECT_FALSE(e->save()) << c.value;
        EXPECT_EQ(e->validation(), c.refusal) << c.value;
        // A refused save leaves the name as it was typed, outer spaces included; trimming shows
        // only in the saved action.
        EXPECT_EQ(e->name(), "  Run it ");
    }
    e->chooseApplet(installation("com.example.plain").id);
    e->setValue("1e3", "count");
    e->setValue("5.5", "ratio");
    e->setValue("TRUE", "flag");
    // An empty text means no value: note does not appear among the saved parameters below.
    e->setValue("", "note");
    ASSERT_TRUE(e->save());
    // A successful save clears the form for the next action.
    EXPECT_EQ(e->name(), "");
    ASSERT_EQ(e->actions().size(), 1u);
    const auto saved = e->actions()[0];
    EXPECT_EQ(saved.name, "Run it");
    EXPECT_EQ(saved.parameters, (std::map<std::string, AppletJSON>{{"count", AppletJSON::number(1000)},
                                                                    {"ratio", AppletJSON::number(5.5)},
                                                                    {"flag", AppletJSON::boolean(true)}}));
    // The grants are present but empty, which is a different state from having no grants recorded
    // at all.
    ASSERT_TRUE(saved.projectScriptGrants);
    EXPECT_TRUE(saved.projectScriptGrants->empty());

    // Loaded back: numbers keep a ".0"; saving unchanged writes the same.
    e->edit(saved);
    // The number 1000 comes back as "1000.0", which still passes the integer check because its
    // value is whole. Saving it again therefore gives an equal action.
    EXPECT_EQ(e->values().at("count"), "1000.0");
    EXPECT_EQ(e->title(), "Edit launch action");
    ASSERT_TRUE(e->save());
    EXPECT_EQ(e->actions()[0], saved);

    // A new model reads the file back.
    AppletWorkspaceOptions o;
    o.service = service;
    o.main = &executor;
    o.language = "en";
    // This model has its own state and shares only the service, so the action it returns must come
    // from storage and not from the first model's memory.
    AppletWorkspaceModel again(std::move(o));
    ASSERT_EQ(again.actions(*project).size(), 1u);
    EXPECT_EQ(again.actions(*project)[0], saved);
}

TEST_F(AppletLaunchEditor, ProjectScriptsAreApprovedByDigestAndRefusedWhenChangedOrUnsafe) {
    auto e = editor();
    e->chooseApplet(installation("com.example.plain").id);
    e->setName("Scripts");
    e->setScript("hello", true);
    ASSERT_TRUE(e->save());
    // A copy, so the digest approved first is still at hand for comparison after the stored action
    // has been replaced.
    const auto saved = e->actions()[0];
    ASSERT_EQ(saved.projectScriptGrants->size(), 1u);
    const auto& grant = saved.projectScriptGrants->at(0);
    EXPECT_EQ(grant.path, "scripts/hello.sh");
    // The root is stored with symbolic links resolved, so the comparison needs the canonical path
    // and not the one the project was made with.
    EXPECT_EQ(grant.rootPath, fs::canonical(projectRoot).string());
    // A SHA-256 digest is 32 bytes, written as 64 hexadecimal digits.
    EXPECT_EQ(grant.sha256.size(), 64u);

    // Changed on disk: refused until toggled off and on.
    VelmarTesting::writeText(projectRoot / "scripts/hello.sh", "echo changed\n");
    e->edit(saved);
    // The form still carries the old approval. Saving must not quietly take a new digest, since
    // that would approve contents nobody has looked at.
    EXPECT_FALSE(e->save());
    EXPECT_EQ(e->validation(), "Hello changed. Review its path and contents, then turn its permission off and on to "
                               "approve the new version.");
    // Turning the permission off drops the old approval, and turning it on approves the file as it
    // is now, which gives the different digest checked below.
    e->setScript("hello", false);
    e->setScript("hello", true);
    ASSERT_TRUE(e->save());
    EXPECT_NE(e->actions()[0].projectScriptGrants->at(0).sha256, grant.sha256);

    // A symbolic link and a file over 2 MiB are refused.
    VelmarTesting::writeText(projectRoot / "big.sh", std::string(2'097'153, '#'));
    // The link leads to a small script that was approved a moment ago, so being a link is the only
    // ground for refusing it.
    fs::create_symlink(projectRoot / "scripts/hello.sh", projectRoot / "link.sh");
    for (const auto& [id, name] : std::vector<std::pair<std::string, std::string>>{{"big", "Big"}, {"link", "Link"}}) {
        e->reset();
        e->chooseApplet(installation("com.example.plain").id);
        e->setName("x");
        e->setScript(id, true);
        EXPECT_FALSE(e->save());
        ASSERT_TRUE(e->validation());
        // Only the start is compared, because the reason that follows differs between the two
        // cases.
        EXPECT_TRUE(e->validation()->starts_with(name + ": Could not approve this project script. ")) << *e->validation();
    }
}

TEST_F(AppletLaunchEditor, AFailedWriteKeepsTheFormAndTwoEditorsDoNotOverwriteEachOther) {
    auto first = editor();
    auto second = editor();
    first->chooseApplet(installation("com.example.plain").id);
    first->setName("Shared");
    ASSERT_TRUE(first->save());
    const auto saved = first->actions()[0];
    first->edit(saved);
    // Both editors now hold the same version of the action. The second saves first, so the version
    // the first one started from no longer matches the stored one and its save is refused.
    second->edit(saved);
    second->setName("Second");
    ASSERT_TRUE(second->save());
    first->setName("First");
    EXPECT_FALSE(first->save());
    EXPECT_EQ(first->validation(),
              "This launch action was changed in another window. Select it again to see the current version.");
    EXPECT_EQ(first->name(), "First");
    EXPECT_EQ(first->actions()[0].name, "Second");
    // Deleted in the other window: not re-created.
    first->edit(first->actions()[0]);
    second->edit(second->actions()[0]);
    ASSERT_TRUE(second->remove());
    EXPECT_FALSE(first->save());
    // If a missing action were treated as a new one, this save would bring back what the other
    // window deleted.
    EXPECT_TRUE(first->actions().empty());
    // A new action has nothing to compare.
    first->reset();
    first->chooseApplet(installation("com.example.plain").id);
    first->setName("New");
    ASSERT_TRUE(first->save());

    // A folder in the file's place: the form stays, with the model's error.
    fs::remove(root / "launch-actions.json");
    // A folder at that path makes the write fail even when the tests run as root, which taking
    // away file permissions would not.
    fs::create_directories(root / "launch-actions.json/x");
    first->chooseApplet(installation("com.example.plain").id);
    first->setName("Kept");
    EXPECT_FALSE(first->save());
    ASSERT_TRUE(first->validation());
    EXPECT_TRUE(first->validation()->starts_with("Could not save launch actions: ")) << *first->validation();
    EXPECT_EQ(first->name(), "Kept");
    // The one action is "New" from before; the failed save has not left "Kept" in the list, so
    // memory and storage do not drift apart.
    EXPECT_EQ(first->actions().size(), 1u);
    first->edit(first->actions()[0]);
    EXPECT_FALSE(first->remove());
    // A removal that could not be written leaves the action open for editing, so it can be tried
    // again.
    EXPECT_TRUE(first->editingID());
}
