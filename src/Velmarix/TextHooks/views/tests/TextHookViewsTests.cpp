/*
 * Drives the text-hook widgets through clicks, edit signals and their accessors, then checks both
 * the visible text and what reached the model. Every test starts from a World, which joins a
 * temporary home, fake applets and a model whose settings file lies in that home; it also creates
 * the QApplication that widgets need. The helpers look up widgets by type, name or caption, and
 * pump() runs the event loop until late work, such as a pattern test or a page rebuild, has shown
 * its result.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <chrono>
#include <thread>

#include "../../tests/TextHookFixture.h"
#include "OutsideTextChecks.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "Velmarix/TextHooks/views/TextHookChooserView.h"
#include "Velmarix/TextHooks/views/TextHookErrorBanner.h"
#include "Velmarix/TextHooks/views/TextHookRuleEditor.h"
#include "Velmarix/TextHooks/views/TextHookSettingsView.h"

namespace Velmarix {
namespace {

using namespace TextHookTesting;

QApplication& application() {
    // QApplication keeps references to argc and argv for its whole life, so all three variables
    // are static rather than locals of the first call.
    static int argc = 1;
    static char name[] = "tests";
    static char* argv[] = {name, nullptr};
    // Never destroyed: Qt's input devices go with the process.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Checks the condition before it runs any events, so a condition that already holds returns true
// at once. The short sleep leaves time for work on other threads, and a false result means the
// limit ran out.
bool pump(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Uses isVisibleTo() instead of isVisible(), so a root that was never shown works too: its
// children count unless they, or a parent below the root, are hidden. Tests index into the result,
// so they depend on the order in which findChildren() returns the widgets.
template <typename T>
std::vector<T*> visible(QWidget& root) {
    // New children of a shown widget show from the event loop.
    QApplication::processEvents();
    std::vector<T*> out;
    for (auto* w : root.findChildren<T*>())
        if (w->isVisibleTo(&root)) out.push_back(w);
    return out;
}

QStringList texts(QWidget& root) {
    QStringList out;
    for (auto* l : visible<QLabel>(root)) out << l->text();
    return out;
}

// Matches the object name or the caption and returns the first hit, or null when nothing visible
// fits. Where several cards carry a button of the same name, such as "delete", that is the first
// one found. Tests look a button up again after a change instead of keeping the pointer, because a
// page may replace its widgets.
QAbstractButton* button(QWidget& root, const QString& name) {
    for (auto* b : visible<QAbstractButton>(root))
        if (b->objectName() == name || b->text() == name) return b;
    return nullptr;
}

struct World {
    // Must stay the first member: alpha and beta are initialized from home.root(), and members are
    // destroyed in reverse, so the directory outlasts World's own hold on the model.
    VelmarTesting::TemporaryHome home;
    // The model is given this same object, so a test can change the language or the applets after
    // the model exists.
    std::shared_ptr<FakeApplets> applets = std::make_shared<FakeApplets>();
    std::shared_ptr<TextHookWorkspaceModel> model;
    UUID trackerID = UUID::random();
    VelmarCore::VelmarProject alpha = project(home.root() / "alpha", "Alpha");
    VelmarCore::VelmarProject beta = project(home.root() / "beta", "Beta");

    World() {
        // Runs before the model is made, and before a test can create its first widget, since
        // tests build their World first.
        application();
        applets->installed.push_back(tracker(trackerID));
        // Index 1 is the disabled applet; tests refer to it by that position, so the order of
        // these two calls matters.
        applets->installed.push_back(tracker(UUID::random(), false, "Dormant"));
        applets->registered[trackerID] = {registration("t", "Tickets", "SAMPLE-[0-9]+")};
        applets->registered[applets->installed[1].id] = {registration("d", "Deploys", "DEP-[0-9]+")};
        model = TextHookWorkspaceModel::make(applets, TextHookStore(home.root() / "settings.json"));
    }
    // Builds a rule that can be saved as it is. The destination stays at its default, which the
    // pages show as "Notes", and "$0" stands for the whole matched text. Without a project the
    // rule is global.
    TextHookRule rule(std::string id, std::string name, std::optional<UUID> project = std::nullopt) {
        TextHookRule r;
        r.id = std::move(id);
        r.name = std::move(name);
        r.pattern = "x+";
        r.action.parameters = {{"path", "$0"}};
        r.projectID = project;
        return r;
    }
};

TEST(TextHookSettingsView, TabsSearchCountAndRuleCards) {
    World w;
    ASSERT_TRUE(w.model->save(w.rule("a", "Logs", w.alpha.id())));
    ASSERT_TRUE(w.model->save(w.rule("b", "Traces")));
    // A random id belongs to neither project given to the page, which produces the "Project
    // unavailable" scope below.
    ASSERT_TRUE(w.model->save(w.rule("c", "Orphan", UUID::random())));
    TextHookSettingsView page(*w.model, {w.alpha, w.beta});
    page.resize(700, 800);
    page.show();
    EXPECT_EQ(page.section(), "behavior");
    EXPECT_TRUE(texts(page).contains("Hold Alt to underline text with an available action. Click to open; choose a "
                                     "destination if several hooks match."));

    page.setSection("custom");
    ASSERT_TRUE(page.countLabel());
    EXPECT_EQ(page.countLabel()->text(), "3");
    EXPECT_TRUE(texts(page).contains("Notes · Alpha"));
    EXPECT_TRUE(texts(page).contains("Notes · Global"));
    EXPECT_TRUE(texts(page).contains("Notes · Project unavailable"));
    struct Search {
        const char* query;
        std::size_t count;
    };
    // "alpha" hits just the rule of project Alpha, "GLOBAL" shows that case is ignored, "notes"
    // matches the destination of all three, and a single blank counts as no filter. "zzz" has to
    // stay last, because the "No matches" check after the loop looks at the page that it leaves
    // behind.
    for (const auto& s : std::vector<Search>{{"alpha", 1}, {"GLOBAL", 1}, {"notes", 3}, {" ", 3}, {"zzz", 0}}) {
        page.setQuery(s.query);
        EXPECT_EQ(page.filteredRules().size(), s.count) << s.query;
        EXPECT_EQ(page.countLabel()->text(), QString::number(s.count)) << s.query;
    }
    EXPECT_TRUE(texts(page).contains("No matches"));

    // Another tab starts with an empty search; applet cards have a switch only.
    page.setSection("applets");
    EXPECT_EQ(page.query(), "");
    EXPECT_EQ(page.countLabel()->text(), "2");
    EXPECT_EQ(button(page, "addRule"), nullptr);
    EXPECT_EQ(button(page, "edit"), nullptr);
    EXPECT_EQ(button(page, "delete"), nullptr);
    auto switches = visible<QCheckBox>(page);
    ASSERT_EQ(switches.size(), 2u);
    // "Deploys" of the disabled applet: listed, switch off limits, marked inactive.
    EXPECT_FALSE(switches[0]->isEnabled());
    EXPECT_TRUE(switches[1]->isEnabled());
    EXPECT_TRUE(texts(page).contains("Inactive — the applet or action is unavailable."));
    // Switching an applet hook off stores its id in disabledHookIDs. The id is put together from
    // "applet", the applet's UUID and the registration's own id, here "t".
    switches[1]->click();
    EXPECT_TRUE(w.model->settings().disabledHookIDs.contains("applet:" + w.trackerID.uuidString() + ":t"));
    pump([&] { return !visible<QCheckBox>(page).empty() && !visible<QCheckBox>(page)[1]->isChecked(); });
    EXPECT_FALSE(visible<QCheckBox>(page)[1]->isChecked());

    // Deleting in "custom" asks nothing.
    page.setSection("custom");
    pump([&] { return button(page, "delete") != nullptr; });
    // One click is enough: of the three saved rules, two are left straight away, with no dialog to
    // answer.
    button(page, "delete")->click();
    EXPECT_EQ(w.model->settings().rules.size(), 2u);
    // Set before the second page is constructed, so that page is built in German. Its empty
    // project list is what brings up the text for having no projects.
    w.applets->language = "de";
    TextHookSettingsView german(*w.model, {});
    german.setSection("projects");
    EXPECT_TRUE(texts(german).contains("Noch keine Projekte"));
}

TEST(TextHookSettingsView, AddRuleOpensTheEditorWithANotesRuleAndThePathSwitchSaves) {
    World w;
    TextHookSettingsView page(*w.model, {w.alpha});
    page.show();
    // A null result passes through the cast and is caught by the ASSERT. The cast itself relies on
    // "paths" naming a checkbox.
    auto* paths = static_cast<QCheckBox*>(button(page, "paths"));
    ASSERT_TRUE(paths);
    paths->click();
    EXPECT_FALSE(w.model->settings().pathsEnabled);
    // A second store opened on the same file proves that the click was written to disk and not
    // just kept in the model.
    EXPECT_FALSE(TextHookStore(w.home.root() / "settings.json").load()->pathsEnabled);

    page.setSection("custom");
    page.addRule();
    auto* editor = page.editor();
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->rule().name, "");
    EXPECT_EQ(editor->rule().action.parameters, (std::map<std::string, std::string>{{"path", "$0"}}));
    EXPECT_FALSE(editor->rule().projectID);
    EXPECT_EQ(editor->destinationPicker()->currentText(), "Notes / read-only viewer");
    ASSERT_EQ(editor->parameterFields().size(), 1u);
    EXPECT_EQ(editor->parameterFields()[0]->text(), "$0");
    EXPECT_EQ(editor->parameterFields()[0]->placeholderText(), "File path");
    // addRule() hands the editor a draft and stores nothing, so after a cancel the model still has
    // no rules.
    editor->cancelButton()->click();
    EXPECT_TRUE(w.model->settings().rules.empty());

    // With projects the projects tab picks the first one.
    page.setSection("projects");
    ASSERT_TRUE(page.projectPage());
    EXPECT_EQ(page.projectID(), w.alpha.id());
    // A change made on the project page keeps that page and its unsaved text.
    auto* inner = page.projectPage();
    inner->setSection("rules");
    inner->folderEditor()->setPlainText("unsaved");
    inner->addRule();
    inner->editor()->nameField()->setText("Mine");
    // setText() does not emit textEdited, which Qt reserves for typing by the user. The tests emit
    // it by hand so that the editor takes the new text into its rule.
    Q_EMIT inner->editor()->nameField()->textEdited("Mine");
    inner->editor()->patternField()->setText("x+");
    Q_EMIT inner->editor()->patternField()->textEdited("x+");
    inner->editor()->saveRule();
    ASSERT_EQ(w.model->settings().rules.size(), 1u);
    // Compares pointers: a project page rebuilt from scratch could show the same settings, but it
    // would have lost the section and the unsaved text checked next.
    EXPECT_EQ(page.projectPage(), inner);
    EXPECT_EQ(inner->section(), "rules");
    EXPECT_EQ(inner->folderEditor()->toPlainText(), "unsaved");
    // Alpha, the selected project, is no longer in the list, so the selection moves to the first
    // one that is.
    page.setProjects({w.beta});
    EXPECT_EQ(page.projectID(), w.beta.id());
}

TEST(TextHookProjectSettingsView, FolderSaveValidation) {
    struct Case {
        const char* name;
        QString text;
        // No value means that the text is refused and the old list stays. An empty vector is
        // different: the text is accepted and stores a list without folders.
        std::optional<std::vector<std::string>> stored;
    };
    // U+00E9 takes two bytes in UTF-8, so 2000 of them make 4000 bytes and fit into 4096, while
    // 2100 make 4200 and do not. A limit counted in characters would accept both.
    const QString twoByte(2000, QChar(0x00E9));
    // Lines are trimmed, blank ones dropped and repeats removed with the first kept, so "b", "a",
    // "b" becomes "b", "a". The limit of 64 applies before repeats are removed: 65 lines of "d"
    // are refused although they would come down to one folder. The newline after the 64th "d" does
    // not count as a further line. U+2028 and U+0085 also end a line.
    const std::vector<Case> cases = {
        {"trimmed and blank lines", "  docs \t\ndocs\n   \n", std::vector<std::string>{"docs"}},
        {"first of duplicates", "b\r\na\nb", std::vector<std::string>{"b", "a"}},
        {"slash differs", "docs\ndocs/", std::vector<std::string>{"docs", "docs/"}},
        {"empty", "", std::vector<std::string>{}},
        {"other newlines", QString("a") + QChar(0x2028) + "b" + QChar(0x85) + "c", std::vector<std::string>{"a", "b", "c"}},
        {"64 lines", QString("d\n").repeated(64), std::vector<std::string>{"d"}},
        {"65 lines", QString("d\n").repeated(65), std::nullopt},
        {"a URL", "docs\nhttps://example.com", std::nullopt},
        {"a NUL", QString("do") + QChar(0) + "cs", std::nullopt},
        {"4096 bytes", QString(4096, 'a'), std::vector<std::string>{std::string(4096, 'a')}},
        {"4097 bytes", QString(4097, 'a'), std::nullopt},
        {"2000 two-byte", twoByte, std::vector<std::string>{twoByte.toStdString()}},
        {"2100 two-byte", QString(2100, QChar(0x00E9)), std::nullopt},
    };
    for (const auto& c : cases) {
        // A new World for each case keeps a list stored by one case from showing up in the next.
        World w;
        ASSERT_TRUE(w.model->save(w.rule("r", "Mine")));
        w.model->setProjectSettings({{"old"}, {{"x+", "r"}}}, w.alpha);
        TextHookProjectSettingsView page(*w.model, w.alpha);
        page.show();
        EXPECT_EQ(page.folderEditor()->toPlainText(), "old") << c.name;
        page.folderEditor()->setPlainText(c.text);
        page.saveFolders();
        const auto stored = w.model->projectSettings(w.alpha.id());
        // Tests whether there is a value, not whether the list has entries, so the "empty" case
        // takes this branch and expects an empty stored list.
        if (c.stored) {
            EXPECT_EQ(stored.documentationDirectories, *c.stored) << c.name;
            EXPECT_FALSE(page.folderError()) << c.name;
            // Folders and remembered targets are stored in one settings value, so saving the
            // folders has to carry the targets over.
            EXPECT_EQ(stored.rememberedTargets.size(), 1u) << c.name;
        } else {
            EXPECT_EQ(stored.documentationDirectories, std::vector<std::string>{"old"}) << c.name;
            EXPECT_EQ(page.folderError(), "Enter up to 64 local folder paths.") << c.name;
        }
    }
}

TEST(TextHookProjectSettingsView, RulesAndRememberedDestinations) {
    World w;
    TextHookProjectSettingsView fresh(*w.model, w.alpha);
    fresh.show();
    // Nothing has been stored for this project yet; "docs" is the default that the page offers.
    EXPECT_EQ(fresh.folderEditor()->toPlainText(), "docs");
    fresh.saveFolders();
    // at() throws when the project has no entry, so this also shows that saving the unchanged
    // default creates one.
    EXPECT_EQ(w.model->settings().projects.at(w.alpha.id()), (TextHookProjectSettings{{"docs"}, {}}));

    ASSERT_TRUE(w.model->save(w.rule("mine", "Mine", w.alpha.id())));
    ASSERT_TRUE(w.model->save(w.rule("global", "Everywhere")));
    w.model->setEnabled("mine", false);
    w.model->setProjectSettings(
        {{"docs"}, {{"b", "global"}, {"B", "applet:" + w.trackerID.uuidString() + ":t"}, {"a", "builtin.paths"}}}, w.alpha);
    TextHookProjectSettingsView page(*w.model, w.alpha);
    page.show();
    page.setSection("rules");
    auto toggles = visible<QCheckBox>(page);
    // The global rule "Everywhere" is left out because the list holds this project's rules. "Mine"
    // is disabled but still listed, with its switch off, so that it can be turned on again.
    ASSERT_EQ(toggles.size(), 1u);
    EXPECT_EQ(toggles[0]->text(), "Mine");
    EXPECT_FALSE(toggles[0]->isChecked());
    page.addRule();
    ASSERT_TRUE(page.editor());
    EXPECT_EQ(page.editor()->rule().projectID, w.alpha.id());
    EXPECT_EQ(page.editor()->scopePicker()->count(), 2);  // Global and this project
    page.editor()->reject();

    page.setSection("targets");
    std::vector<QString> keys;
    // Rows are plain widgets that carry the remembered text as object name, hence the search over
    // QWidget and the filter by name.
    for (auto* row : visible<QWidget>(page))
        if (row->objectName() == "a" || row->objectName() == "b" || row->objectName() == "B")
            keys.push_back(row->objectName());
    // The order follows character codes: "B" is 66, "a" is 97 and "b" is 98. Sorting without
    // regard to case would put "a" first, and merging by case would lose a row.
    EXPECT_EQ(keys, (std::vector<QString>{"B", "a", "b"}));
    // "B" finds its name through the applet's registered hook and "b" through the model's rules,
    // so both sources have to be searched.
    const auto shown = texts(page);
    EXPECT_TRUE(shown.contains("Tickets"));
    EXPECT_TRUE(shown.contains("Everywhere"));
    EXPECT_TRUE(shown.contains("Target unavailable"));  // the path hook is in neither list

    // Forget keeps the stored folders, not the editor's unsaved text.
    page.folderEditor()->setPlainText("unsaved");
    // Three targets are remembered and each click removes one. The button is looked up anew on
    // every pass because the list changes in between.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(pump([&] { return button(page, "Forget") != nullptr; }));
        button(page, "Forget")->click();
    }
    const auto stored = w.model->projectSettings(w.alpha.id());
    EXPECT_TRUE(stored.rememberedTargets.empty());
    EXPECT_EQ(stored.documentationDirectories, std::vector<std::string>{"docs"});
    pump([&] { return texts(page).contains("Choose “Remember for this project” when several hooks match."); });
    EXPECT_TRUE(texts(page).contains("Choose “Remember for this project” when several hooks match."));
}

TEST(TextHookRuleEditor, TestingShowsMatchesTimeOutsTruncationAndNoMatch) {
    World w;
    TextHookRule rule = w.rule(UUID::random().uuidString(), "Files");
    rule.pattern = "src/[a-z]+\\.c";
    TextHookRuleEditor editor(*w.model, {w.alpha}, rule);
    // test() may return before the matching is done, so the lambda waits until testing() turns
    // false; results and error are read after that.
    auto run = [&](const QString& sample) {
        editor.sampleField()->setText(sample);
        Q_EMIT editor.sampleField()->textEdited(sample);
        editor.test();
        EXPECT_TRUE(pump([&] { return !editor.testing(); }));
    };
    run("see src/app.c now");
    // "see " takes positions 0 to 3, so the match starts at 4. "src/app.c" is 9 characters long,
    // which puts the exclusive end at 13. The second line shows the parameter after "$0" was
    // replaced by the match.
    EXPECT_EQ(editor.results(), std::vector<std::string>{"[4..<13] src/app.c\npath = src/app.c"});
    EXPECT_FALSE(editor.error());
    run("nothing here");
    // Finding nothing is reported as a result row, not as an error.
    EXPECT_EQ(editor.results(), std::vector<std::string>{"No match."});

    editor.patternField()->setText("a");
    Q_EMIT editor.patternField()->textEdited("a");
    EXPECT_TRUE(editor.results().empty());  // an edit clears the results
    run(QString(100, 'a'));
    // Each of the 100 letters is a match of its own. The first 64 are kept, and error() carries
    // the notice beside them, so an error text does not mean that the results are empty.
    EXPECT_EQ(editor.results().size(), 64u);
    EXPECT_EQ(editor.error(), "Showing the first 64 matches.");

    // The "b" at the end keeps "$" from matching, so a backtracking search tries every way to
    // split the run of letters into groups. For 30 letters that is 2^29, about 537 million, from
    // the first position alone, which makes the time limit end the test.
    editor.patternField()->setText("(a+)+$");
    Q_EMIT editor.patternField()->textEdited("(a+)+$");
    run(QString(30, 'a') + "b");
    EXPECT_TRUE(editor.results().empty());
    EXPECT_EQ(editor.error(), "The expression exceeded the time limit. Simplify the pattern.");

    // An empty name fails validation and starts nothing.
    editor.nameField()->setText("");
    Q_EMIT editor.nameField()->textEdited("");
    editor.test();
    EXPECT_FALSE(editor.testing());
    EXPECT_TRUE(editor.error());
}

TEST(TextHookRuleEditor, DestinationsParametersAndUnavailableActions) {
    World w;
    // The rule points at the action of the disabled applet, so its destination is not among those
    // on offer.
    auto stale = appletRule(UUID::random().uuidString(), "SAMPLE-[0-9]+", w.applets->installed[1].id);  // disabled
    TextHookRuleEditor editor(*w.model, {w.alpha}, stale);
    EXPECT_EQ(editor.destinationPicker()->currentText(), "Unavailable action");
    EXPECT_TRUE(editor.parameterFields().empty());
    // The refused save leaves the model without rules and the draft untouched, so the parameter
    // written for the unavailable action is still there.
    editor.saveButton()->click();
    EXPECT_EQ(editor.error(), "Choose an available destination.");
    EXPECT_TRUE(w.model->settings().rules.empty());
    EXPECT_EQ(editor.rule().action.parameters.at("ticket"), "$0");  // kept

    // Choosing the tracker's action clears the values; its declared fields show.
    const int trackerIndex = editor.destinationPicker()->findText("Tracker · Open ticket");
    ASSERT_GE(trackerIndex, 0);
    editor.destinationPicker()->setCurrentIndex(trackerIndex);
    // setCurrentIndex() does not emit activated, which Qt sends when the user picks an entry, so
    // the test emits it.
    Q_EMIT editor.destinationPicker()->activated(trackerIndex);
    EXPECT_TRUE(editor.rule().action.parameters.empty());
    ASSERT_EQ(editor.parameterFields().size(), 1u);
    EXPECT_EQ(editor.parameterFields()[0]->placeholderText(), "Ticket");
    // An emptied field is recorded as an empty value under its key instead of dropping the key
    // from the map.
    Q_EMIT editor.parameterFields()[0]->textEdited("");
    EXPECT_EQ(editor.rule().action.parameters, (std::map<std::string, std::string>{{"ticket", ""}}));
    const int browser = editor.destinationPicker()->findText("File browser");
    // Here the new destination brings a value of its own: "path" starts as "$0", whereas the
    // tracker's action started with no parameters.
    Q_EMIT editor.destinationPicker()->activated(browser);
    EXPECT_EQ(editor.rule().action.parameters, (std::map<std::string, std::string>{{"path", "$0"}}));

    // Return saves; the sheet closes on success.
    editor.show();
    // The save refused earlier goes through now, because the draft points at the file browser,
    // which is available.
    QTest::keyClick(&editor, Qt::Key_Return);
    EXPECT_EQ(w.model->settings().rules.size(), 1u);
    EXPECT_EQ(editor.result(), QDialog::Accepted);
}

TEST(TextHookChoiceView, RowsPerMatchAndTheRememberSwitch) {
    World w;
    TextHookMatch a, b;
    a.ruleID = "a";
    a.text = "SAMPLE-1";
    b.ruleID = "b";
    b.action.destination = VelmarTextHooks::TextHookDestination::fileBrowser;
    // Declared before the view because the callback writes to it by reference. It stays empty
    // until a row is clicked.
    std::optional<std::pair<std::string, bool>> chosen;
    TextHookChoiceView view(*w.model, {a, b}, [&](const TextHookMatch& m, bool remember) { chosen = {m.ruleID, remember}; });
    EXPECT_TRUE(texts(view).contains("Choose action"));
    EXPECT_TRUE(texts(view).contains("SAMPLE-1"));
    // Has to be set before the row is clicked, since the click passes the state of the switch on
    // as the second argument.
    view.rememberSwitch()->setChecked(true);
    auto* row = view.findChild<QPushButton*>("b");
    ASSERT_TRUE(row);
    // Match "b" has no name, so the row is captioned with its destination.
    EXPECT_EQ(row->text(), "File browser");
    row->click();
    EXPECT_EQ(chosen, (std::pair<std::string, bool>{"b", true}));
}

// Terminal text, hook and rule names, patterns and errors come from outside:
// each is shown as written, marks and all, never as markup or a mnemonic.
TEST(TextHookViews, HostileTextIsShownAsWritten) {
    using VelmarixTesting::hostileName;
    using VelmarixTesting::hostileShown;
    World w;
    TextHookMatch match;
    match.ruleID = "h";
    match.text = hostileName;
    match.source = VelmarTextHooks::TextHookSource::applet;
    match.name = hostileName;
    TextHookChoiceView chooser(*w.model, {match}, [](const TextHookMatch&, bool) {});
    VelmarixTesting::expectPlainLabel(chooser.findChild<QLabel*>("matched-text"), hostileShown(), "matched text");
    VelmarixTesting::expectPlainButton(chooser.findChild<QPushButton*>("h"), hostileShown(), "hook row");

    TextHookRule rule = w.rule("r", hostileName);
    rule.pattern = hostileName;
    ASSERT_TRUE(w.model->save(rule));
    TextHookSettingsView page(*w.model, {w.alpha});
    page.resize(700, 800);
    page.show();
    page.setSection("custom");
    QLabel* headline = nullptr;
    for (auto* label : visible<QLabel>(page))
        if (label->text() == hostileShown()) headline = label;
    VelmarixTesting::expectPlainLabel(headline, hostileShown(), "rule name");
    VelmarixTesting::expectPlainLabel(page.findChild<QLabel*>("pattern"), hostileShown(), "pattern");

    w.model->setProjectSettings({{"docs"}, {{hostileName, "r"}}}, w.alpha);
    TextHookProjectSettingsView project(*w.model, w.alpha);
    project.show();
    project.setSection("rules");
    for (auto* toggle : visible<QCheckBox>(project)) VelmarixTesting::expectPlainButton(toggle, hostileShown(), "rule switch");
    project.setSection("targets");
    int shown = 0;
    for (auto* label : visible<QLabel>(project))
        if (label->text() == hostileShown()) {
            VelmarixTesting::expectPlainLabel(label, hostileShown(), "remembered target");
            ++shown;
        }
    EXPECT_EQ(shown, 2);  // the remembered text and the rule it goes to

    QWidget host;
    host.resize(1200, 800);
    TextHookErrorBanner banner(*w.model, &host);
    w.model->setError(hostileName);
    host.show();
    QApplication::processEvents();
    VelmarixTesting::expectPlainLabel(banner.message(), hostileShown(), "error banner");
}

TEST(TextHookErrorBanner, ShowsTheErrorOverTheTopUntilDismissed) {
    World w;
    QWidget host;
    host.resize(100, 100);
    TextHookErrorBanner banner(*w.model, &host);
    // isHidden() asks about the banner's own state. isVisible() would be false here in any case,
    // because the host has not been shown yet.
    EXPECT_TRUE(banner.isHidden());

    // An error that comes before the window is shown and sized, as at start-up.
    w.model->setError("Text hook settings are too large.");
    host.resize(1200, 800);
    host.show();
    QApplication::processEvents();
    ASSERT_TRUE(banner.isVisible());
    EXPECT_EQ(banner.message()->text(), "Text hook settings are too large.");
    EXPECT_TRUE(banner.message()->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(banner.geometry().top(), 115);
    EXPECT_EQ(banner.width(), 680);
    // Both centres come out at 599 in integer arithmetic: the host spans 0 to 1199, and a banner
    // of 680 centred in it spans 260 to 939.
    EXPECT_EQ(banner.geometry().center().x(), host.rect().center().x());
    EXPECT_EQ(banner.dismissButton()->accessibleName(), "Dismiss");
    // A narrow window keeps the banner inside it, centred.
    host.resize(400, 800);
    QApplication::processEvents();
    EXPECT_LE(banner.geometry().right(), 400);
    EXPECT_GE(banner.geometry().left(), 0);
    EXPECT_GT(banner.height(), 0);
    // A child added to the window later stays under the banner.
    auto* late = new QWidget(&host);
    late->setGeometry(host.rect());
    late->show();
    QApplication::processEvents();
    // childAt() returns the innermost widget at the point, which may be a label inside the banner,
    // so descendants are accepted too.
    auto* top = host.childAt(banner.geometry().center());
    EXPECT_TRUE(top == &banner || banner.isAncestorOf(top));

    // Dismissing clears the text only.
    const auto revision = w.model->revision();
    banner.dismissButton()->click();
    EXPECT_FALSE(w.model->error());
    EXPECT_FALSE(banner.isVisible());
    EXPECT_EQ(w.model->revision(), revision);

    // The label follows the interface language.
    w.applets->language = "de-AT";
    w.model->setError("Fehler");
    EXPECT_EQ(banner.dismissButton()->accessibleName(), "Schließen");
}

}  // namespace
}  // namespace Velmarix
