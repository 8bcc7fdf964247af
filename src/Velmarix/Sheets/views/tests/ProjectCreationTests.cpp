// The new-project sheet on the real store and real git: a folder source, a
// clone of a local bare repository through a file URL, a cancelled clone,
// the names that follow the address, the checks, and the sheet's widgets.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <fstream>
#include <thread>

#include "PagesFixture.h"
#include "VelmarRuntime/ProjectGitStatus.h"
#include "Velmarix/Sheets/views/ProjectColorField.h"
#include "Velmarix/Sheets/ProjectCreationModel.h"
#include "Velmarix/Sheets/views/ProjectCreationSheet.h"

using namespace VelmarixTesting;
using namespace Velmarix;
using Source = ProjectCreationModel::Source;

namespace {

// The -C pair goes in front, so each call names its repository and never depends on the working
// directory of the test process. ASSERT_TRUE leaves only this helper: the calling test is marked
// failed but goes on with its next line.
void git(const fs::path& directory, std::vector<std::string> args) {
    args.insert(args.begin(), {"-C", directory.string()});
    auto env = VelmarRuntime::gitEnvironment();
    // git refuses a commit without an identity, so author and committer come from the environment
    // and the commit in remote() needs no user configuration.
    env["GIT_AUTHOR_NAME"] = env["GIT_COMMITTER_NAME"] = "Test";
    env["GIT_AUTHOR_EMAIL"] = env["GIT_COMMITTER_EMAIL"] = "test@example.invalid";
    auto r = VelmarRuntime::CommandRunner().run("/usr/bin/git", args, env, std::chrono::seconds(30), 65536);
    ASSERT_TRUE(r) << r.error().message;
}

// Blocks the clone at its first report after connecting until it is stopped,
// so a test cancels a clone that is surely running.
class HeldCloner : public VelmarRuntime::GitCloning {
public:
    std::expected<fs::path, VelmarRuntime::GitCloneFailure> clone(const std::string& repository, const fs::path& destination,
                                                                  const std::optional<std::string>& branch, Progress progress,
                                                                  std::stop_token stop) override {
        // The lambda refers to progress and stop, which are parameters of this call, so it may
        // only be called before the real clone returns.
        return real.clone(
            repository, destination, branch,
            [&](const VelmarRuntime::GitCloneProgress& p) {
                // The report is passed on before the hold. The other way round, a test waiting for
                // this phase would see it only after the hold had ended.
                progress(p);
                if (p.phase == VelmarRuntime::GitClonePhase::connecting) return;
                // The hold ends at a stop request, or after 1000 waits of 10 ms, about ten seconds
                // for one report, so a test that never cancels slows down instead of hanging.
                for (int i = 0; i < 1000 && !stop.stop_requested(); ++i) std::this_thread::sleep_for(10ms);
            },
            stop);
    }
    VelmarRuntime::GitCloneService real;
};

// A sheet model wired to a test world. The order of the members matters: bare and parent are built
// from w, so w must come first, and being first it is also destroyed last, after the model that
// points into it. The callbacks given to the model capture this, so a Creation must stay where it
// was built.
struct Creation {
    PagesWorld w;
    fs::path bare = w.f.home.root() / "remote.git";
    fs::path parent = w.f.home.root() / "clones";
    std::shared_ptr<ProjectCreationModel> model;
    int dismissed = 0;
    std::vector<std::shared_ptr<std::stop_source>> tasks;
    int running = 0;

    // The detections, the stored projects and the parent folder are set up before the model is
    // made and told that it appeared, so it starts from a filled world.
    explicit Creation(std::shared_ptr<VelmarRuntime::GitCloning> cloner = nullptr, BackgroundRunner background = inlineWork(),
                      std::vector<VelmarProject> projects = {}) {
        w.setup->detections.set({detection("claude", "/usr/bin/true"), detection("codex", "/usr/bin/true")});
        w.load(projects);
        fs::create_directories(parent);
        ProjectCreationModel::Dependencies d;
        d.setup = w.setup.get();
        d.overview = w.models->overview;
        d.main = &w.main;
        d.background = std::move(background);
        d.cloner = std::move(cloner);
        d.dismiss = [this] { ++dismissed; };
        // The application's registry, as the quit path sees it.
        d.startTask = [this](CreationWork work) {
            auto stop = std::make_shared<std::stop_source>();
            // Counted before the work is called, because inline work may finish inside that call:
            // the count then goes from 0 to 1 and back to 0 before the stop source is returned.
            ++running;
            tasks.push_back(stop);
            work(stop->get_token(), [this] { --running; });
            return stop;
        };
        model = ProjectCreationModel::make(std::move(d));
        model->appeared();
    }
    // Builds an ordinary repository with one commit of the files f0, f1 and so on, then clones it
    // bare to the path the tests use as the address. The branch name is given to init, since the
    // default differs between git set-ups and a test expects exactly "main".
    void remote(int files = 3) {
        const auto work = w.f.home.root() / "work";
        fs::create_directories(work);
        git(work, {"init", "-q", "-b", "main"});
        for (int i = 0; i < files; ++i) std::ofstream(work / ("f" + std::to_string(i))) << "text " << i << "\n";
        git(work, {"add", "."});
        git(work, {"commit", "-q", "-m", "first"});
        git(w.f.home.root(), {"clone", "-q", "--bare", work.string(), bare.string()});
    }
    // Waits for both the started tasks and the model's save, as either may end first. Callers
    // assert the result, because false means the state was not reached.
    bool settle() {
        return w.models->pump([&] { return running == 0 && !model->saving(); });
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& p : w.models->overview->projects()) out.push_back(p.name());
        return out;
    }
};

}  // namespace

TEST(ProjectCreation, AFolderSourceCreatesTheProject) {
    Creation c;
    EXPECT_EQ(c.model->harness(), "claude");
    EXPECT_FALSE(c.model->valid());
    // The outer spaces are there to be trimmed: the project is stored as "Web Shop", and "wsh"
    // below as "WSH".
    c.model->setName("  Web Shop ");
    c.model->setAbbreviation("wsh");
    c.model->setRoot(c.w.f.projectRoot.string());
    ASSERT_TRUE(c.model->valid());
    c.model->beginCreation();
    ASSERT_TRUE(c.settle());
    EXPECT_EQ(c.dismissed, 1);
    ASSERT_EQ(c.names(), std::vector<std::string>{"Web Shop"});
    const auto& created = c.w.models->overview->projects().front();
    EXPECT_EQ(created.abbreviation(), "WSH");
    // No colour was set, so this is the one the model starts with.
    EXPECT_EQ(created.colorHex(), "3DD6C9");
    EXPECT_EQ(created.harnessID(), "claude");
    EXPECT_FALSE(c.model->saving());
}

TEST(ProjectCreation, ACloneFromALocalBareRepositoryCreatesTheProject) {
    Creation c;
    c.remote();
    c.model->chooseSource(Source::git);
    c.model->setRepository("file://" + c.bare.string());
    // The name is the last part of the address without ".git". Its six letters just fit the limit
    // of the abbreviation.
    EXPECT_EQ(c.model->name(), "remote");
    EXPECT_EQ(c.model->abbreviation(), "REMOTE");
    c.model->git().setParentPath(c.parent.string());
    EXPECT_EQ(c.model->git().directoryName(), "remote");
    c.model->loadBranches();
    // Listing branches is waited for by its own flag, as settle() looks only at started tasks and
    // the save.
    ASSERT_TRUE(c.w.models->pump([&] { return !c.model->git().loadingBranches(); }));
    EXPECT_EQ(c.model->git().branches(), std::vector<std::string>{"main"});
    EXPECT_EQ(c.model->git().defaultBranch(), "main");
    ASSERT_TRUE(c.model->valid());
    c.model->beginCreation();
    ASSERT_TRUE(c.settle());
    EXPECT_EQ(c.dismissed, 1);
    ASSERT_EQ(c.names(), std::vector<std::string>{"remote"});
    // The stored root has its symbolic links resolved, so the expected parent is made canonical
    // too; a temporary folder reached through a link would otherwise not match.
    EXPECT_EQ(c.w.models->overview->projects().front().rootPath(), (fs::canonical(c.parent) / "remote").string());
    EXPECT_TRUE(fs::exists(c.parent / "remote/f0"));
    EXPECT_EQ(c.model->git().informationKey(), "projects.git.cloned");
    // After the clone the model stands on the folder source, with the cloned folder as an ordinary
    // root.
    EXPECT_EQ(c.model->source(), Source::directory);
}

TEST(ProjectCreation, ACancelledCloneLeavesNoFolderAndKeepsTheSheet) {
    // The held clone blocks the thread it runs on. Run inline, it would block beginCreation()
    // itself and the test could not reach cancel().
    Creation c(std::make_shared<HeldCloner>(), threadPerCall());
    c.remote(50);
    c.model->chooseSource(Source::git);
    c.model->setRepository("file://" + c.bare.string());
    c.model->git().setParentPath(c.parent.string());
    c.model->beginCreation();
    // A report past connecting shows that the cloner has reached its hold, so the cancel below
    // meets a running clone.
    ASSERT_TRUE(c.w.models->pump([&] {
        const auto& p = c.model->git().progress();
        return p && p->phase != VelmarRuntime::GitClonePhase::connecting;
    }));
    EXPECT_TRUE(c.model->cloning());
    c.model->cancel();
    // Cancelling only asks for the stop; this state lasts until the task has ended, and is checked
    // again as false after settle().
    EXPECT_TRUE(c.model->cancelling());
    ASSERT_TRUE(c.settle());
    EXPECT_EQ(c.dismissed, 0);
    EXPECT_EQ(c.model->git().informationKey(), "projects.git.cancelled");
    EXPECT_EQ(c.model->git().progress(), std::nullopt);
    EXPECT_EQ(c.model->source(), Source::git);
    EXPECT_FALSE(c.model->cancelling());
    EXPECT_TRUE(fs::is_empty(c.parent));
    EXPECT_TRUE(c.names().empty());
}

TEST(ProjectCreation, AbbreviationsAndDuplicates) {
    // Letters are put in upper case, all but ASCII letters and digits are dropped, and the rest is
    // cut to six. So "straße" becomes "STRASSE" and then "STRASS", while "ÄÖÜ" leaves nothing.
    for (auto [text, expected] : std::vector<std::pair<std::string, std::string>>{
             {"velmar-app", "VELMAR"}, {"straße", "STRASS"}, {"a b c", "ABC"}, {"ÄÖÜ", ""}, {"x1-y2", "X1Y2"}, {"", ""}})
        EXPECT_EQ(ProjectCreationModel::abbreviation(text), expected) << text;
    // One to six ASCII characters pass, without a hyphen. The line ending after "A" counts as part
    // of the text and is not trimmed away.
    for (auto [text, valid] : std::vector<std::pair<std::string, bool>>{
             {"AB", true}, {"ABCDEF", true}, {"ABCDEFG", false}, {"", false}, {"A-B", false}, {"A\r\n", false}, {"Ä", false}})
        EXPECT_EQ(ProjectCreationModel::validAbbreviation(text), valid) << text;

    auto existing = VelmarProject(UUID::random(), "Web Shop", "WEB", "3DD6C9", "/tmp", "claude", 1, {}, {});
    Creation c(nullptr, inlineWork(), {existing});
    // Typed text is put in upper case and cut to six, but unlike a derived abbreviation it keeps
    // its hyphen: "AB-CDEFGH" becomes "AB-CDE", which is then not valid.
    c.model->setAbbreviation("ab-cdefgh");
    EXPECT_EQ(c.model->abbreviation(), "AB-CDE");
    EXPECT_FALSE(c.model->valid());
    c.model->setRoot(c.w.f.projectRoot.string());
    struct Case {
        std::string name, abbreviation;
        bool duplicate;
    };
    // The first case matches the stored name despite case and outer spaces, the second matches
    // only the abbreviation. The accepted case must come last, since it stores "Other" and would
    // make the second a duplicate by name as well.
    for (const auto& k : std::vector<Case>{{" web shop ", "NEW", true}, {"Other", "WEB", true}, {"Other", "OTH", false}}) {
        c.model->setName(k.name);
        c.model->setAbbreviation(k.abbreviation);
        // Cleared for each case, so a refusal cannot be read as the result of the next one.
        c.w.models->overview->setErrorKey(std::nullopt);
        c.model->beginCreation();
        ASSERT_TRUE(c.settle());
        // This tells only whether the key is the duplicate one; that the last case really created
        // its project is shown by the names after the loop.
        EXPECT_EQ(c.w.models->overview->errorKey() == std::optional<std::string>("projects.duplicate"), k.duplicate)
            << k.name << " " << k.abbreviation;
    }
    EXPECT_EQ(c.names(), (std::vector<std::string>{"Web Shop", "Other"}));
    // Only spaces: never valid.
    c.model->setName("   ");
    EXPECT_FALSE(c.model->valid());
}

TEST(ProjectCreation, NamesFollowTheAddressUntilEdited) {
    Creation c;
    auto& m = *c.model;
    m.chooseSource(Source::git);
    m.setRepository("https://example.com/team/shop.git");
    EXPECT_EQ(m.name(), "shop");
    EXPECT_EQ(m.abbreviation(), "SHOP");
    m.setRepository("https://example.com/team/web-kit.git");
    EXPECT_EQ(m.name(), "web-kit");
    EXPECT_EQ(m.abbreviation(), "WEBKIT");
    // Name and abbreviation stop following separately: after this edit the name stays, while the
    // abbreviation still changes to "TOOLS" with the next address.
    m.setName("My Kit");
    m.setRepository("https://example.com/team/tools.git");
    EXPECT_EQ(m.name(), "My Kit");
    EXPECT_EQ(m.abbreviation(), "TOOLS");
    // An address without a last part gives no name, so the fields that still follow are emptied
    // rather than left at "tools".
    m.setRepository("https://example.com/");
    EXPECT_EQ(m.name(), "My Kit");
    EXPECT_EQ(m.abbreviation(), "");
    EXPECT_EQ(m.git().directoryName(), "");
    // The destination: "~" is the home folder; a relative parent gives none.
    m.git().setParentPath(" ~/code \n");
    m.git().setDirectoryName("x");
    EXPECT_EQ(m.git().destination(), VelmarPlatform::homeDirectory() / "code/x");
    m.git().setParentPath("code");
    EXPECT_EQ(m.git().destination(), std::nullopt);
    // The parent is absolute again, so each missing destination below is due to the folder name
    // alone. The fourth name hides a zero-width space.
    m.git().setParentPath("/srv");
    for (std::string bad : std::vector<std::string>{".", "..", "a/b", "a\u200Bb", ""}) {
        m.git().setDirectoryName(bad);
        EXPECT_EQ(m.git().destination(), std::nullopt) << bad;
    }
    EXPECT_EQ(m.git().phaseKey(), "projects.git.connecting");
    // The folder source cancels a listing and clears both models' errors.
    c.w.models->overview->setErrorKey("projects.duplicate");
    m.chooseSource(Source::directory);
    EXPECT_EQ(c.w.models->overview->errorKey(), std::nullopt);
}

TEST(ProjectCreation, TheSheetShowsTheModelAndTheColourField) {
    Creation c;
    auto& workspace = c.w.workspace();
    workspace.setProjectCreationPresented(true);
    ProjectCreationSheetOptions options;
    options.background = inlineWork();
    // Answers at once with a fixed folder, so no native dialog opens and chooseDirectory() has
    // finished when it returns.
    options.chooseFolder = [&](auto done) { done(c.w.f.projectRoot.string()); };
    std::unique_ptr<QDialog> sheet(makeProjectCreationSheet(workspace, *c.w.setup, c.w.main, options, nullptr));
    auto& view = static_cast<ProjectCreationView&>(*sheet);
    sheet->show();
    processEvents();
    auto* create = sheet->findChild<QAbstractButton*>("create");
    EXPECT_FALSE(create->isEnabled());
    QTest::keyClicks(sheet->findChild<QLineEdit*>("name"), "Notes");
    QTest::keyClicks(sheet->findChild<QLineEdit*>("abbreviation"), "nts");
    EXPECT_EQ(sheet->findChild<QLineEdit*>("abbreviation")->text(), "NTS");
    // Name and abbreviation alone do not enable the button; the chosen folder is the last value
    // needed.
    view.chooseDirectory(false);
    EXPECT_TRUE(create->isEnabled());

    auto fields = descendants<ProjectColorField>(sheet.get());
    ASSERT_EQ(fields.size(), 1u);
    auto* field = fields.front();
    ASSERT_NE(field, nullptr);
    field->toggle();
    EXPECT_EQ(field->hexText(), "3DD6C9");
    EXPECT_EQ(field->checkedPresets(), std::vector<std::string>{"3DD6C9"});
    // A "#" at any place and outer white space are ignored and letters are put in upper case, but
    // only for the model: the field keeps the text as typed.
    for (std::string text : std::vector<std::string>{"#e5371f", " E5371F\n", "E5#371F"}) {
        field->setHexText(text);
        EXPECT_EQ(view.model().colorHex(), "E5371F") << text;
        EXPECT_EQ(field->hexText(), text);
    }
    // Wrong lengths, an inner space, a letter past F, full-width digits and empty text all leave
    // the model at the last good colour and show the message.
    for (std::string text : std::vector<std::string>{"E5371", "E5371FF", "E5 371F", "G5371F", "\uFF11\uFF12\uFF13\uFF14\uFF15\uFF16", ""}) {
        field->setHexText(text);
        EXPECT_EQ(view.model().colorHex(), "E5371F") << text;
        EXPECT_TRUE(field->invalidLabel()->isVisibleTo(field)) << text;
    }
    field->choosePreset("7EC866");
    EXPECT_EQ(field->hexText(), "7EC866");
    // Black has no hue of its own, so the field must remember it; derived again from "000000" it
    // would be lost and raising the brightness could not bring the colour back.
    const double hue = field->hue();
    field->setBrightness(0);
    EXPECT_EQ(field->hexText(), "000000");
    EXPECT_EQ(field->hue(), hue);

    create->click();
    // The end of a creation is read from the workspace's flag, which the test set to true before
    // it made the sheet.
    ASSERT_TRUE(c.w.models->pump([&] { return !workspace.projectCreationPresented(); }));
    ASSERT_EQ(c.names(), std::vector<std::string>{"Notes"});
    EXPECT_EQ(c.w.models->overview->projects().front().colorHex(), "000000");
}

TEST(ProjectCreation, AChosenFolderOfAHostileNameIsShownMarked) {
    Creation c;
    auto& workspace = c.w.workspace();
    workspace.setProjectCreationPresented(true);
    // The name mixes tags, an entity, a right-to-left override and a bare ampersand, each of which
    // a label could interpret instead of showing.
    const auto hostile = c.w.f.home.root() / "<b>x</b>&amp; \u202eA&B";
    fs::create_directories(hostile);
    ProjectCreationSheetOptions options;
    options.background = inlineWork();
    options.chooseFolder = [&](auto done) { done(hostile.string()); };
    std::unique_ptr<QDialog> sheet(makeProjectCreationSheet(workspace, *c.w.setup, c.w.main, options, nullptr));
    auto& view = static_cast<ProjectCreationView&>(*sheet);
    sheet->show();
    processEvents();
    view.chooseDirectory(false);
    processEvents();
    bool shown = false;
    // No label may hold the raw override. The one showing the folder must have it written out as a
    // visible mark, with "A&B" unchanged, and be plain text, so that the tags appear as
    // characters.
    for (auto* label : sheet->findChildren<QLabel*>()) {
        EXPECT_FALSE(label->text().contains(QChar(0x202E))) << label->text().toStdString();
        if (label->text().contains(QStringLiteral("\u27E8U+202E\u27E9A&B"))) {
            shown = true;
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
        }
    }
    EXPECT_TRUE(shown);
}
