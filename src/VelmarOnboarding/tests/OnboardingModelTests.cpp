/*
 * Drives an onboarding wizard model end to end in a temporary home, with small shell scripts
 * standing in for the real tools. Scans, installs and executable checks report through a
 * completion callback, so the tests pump a manual executor until that callback has run. The
 * fixture's models share one discovery, one executor and one set of stored defaults, so files
 * written to the fixture's bin folder show up at the next scan, and a second model on the same
 * defaults acts like a restart. What a model should load at construction must therefore be stored
 * before it is built.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <fstream>

#include "VelmarDiscovery/DefaultToolCatalog.h"
#include "VelmarDiscovery/LocalToolDiscovery.h"
#include "VelmarInstallation/HarnessInstaller.h"
#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarOnboarding/ResourceLocations.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "VelmarPlatform/testing/TemporaryHome.h"

using namespace VelmarOnboarding;
using VelmarCore::InstallationPhase;
using VelmarCore::ToolDescriptor;
using VelmarCore::ToolDetection;
namespace fs = std::filesystem;

namespace {

// Sets the mode with chmod after writing, so the umask cannot take bits away from the requested
// value. Passing 0644 gives a file that exists but cannot be run, which the override test needs.
void writeExecutable(const fs::path& path, const std::string& text, mode_t mode = 0755) {
    fs::create_directories(path.parent_path());
    // The unnamed stream is destroyed at the end of this statement, so the text is flushed and the
    // file closed before the mode is changed or the script is started.
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
}

// Sets an environment variable for one scope and puts the former state back afterwards. The
// environment belongs to the whole process, so a value left behind would reach later tests and the
// child processes they start.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        // The old value is copied into a string before setenv runs, because the pointer from
        // getenv may no longer be valid after the variable changes.
        if (const char* old = std::getenv(name)) saved_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    // A variable that did not exist before is removed, not set to an empty string, so code that
    // asks whether it exists gets the earlier answer again.
    ~ScopedEnv() {
        if (saved_) ::setenv(name_, saved_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive this object. The callers pass string
    // literals, which do.
    const char* name_;
    std::optional<std::string> saved_;
};

// The application's tmux runtime, as discovery asks it: found or not.
struct TmuxProvider final : VelmarRuntime::ManagedToolProviding {
    // Empty means not found: resolve then returns a detection with neither path nor version. With
    // a path set, it adds the version 3.5a. Tests assign this between two scans to make tmux
    // appear without rebuilding the model.
    std::optional<fs::path> executable;
    ToolDetection resolve(const ToolDescriptor& tool) override {
        return {tool, executable, executable ? std::optional<std::string>("3.5a") : std::nullopt, std::nullopt};
    }
};

// Returns fixed values, so the result of hardware detection does not depend on the machine that
// runs the test. The true in second place is what the engine test reads back as appleSilicon.
struct MacLikeDetector final : VelmarLocalAI::LocalHardwareDetecting {
    VelmarLocalAI::LocalHardware detect() override { return {32, true, 14, "Apple M3 Pro", 12, 18, 16}; }
};

// A fake npm at the real program's interface: it records its arguments and
// installs the package's executable below --prefix.
constexpr const char* fakeNpm = R"(#!/bin/sh
printf '%s\n' "$@" > "$VELMAR_TEST_NPM_ARGS"
if [ -n "$VELMAR_TEST_NPM_FAIL" ]; then echo "npm ERR! boom" >&2; exit 1; fi
prefix=""
while [ $# -gt 0 ]; do
  if [ "$1" = "--prefix" ]; then prefix="$2"; fi
  shift
done
mkdir -p "$prefix/bin"
for tool in claude codex gemini; do
  printf '#!/bin/sh\necho 2.0.0\n' > "$prefix/bin/$tool"
  chmod 755 "$prefix/bin/$tool"
done
)";

// Members are initialised in the order they are declared: bin reads home, and discovery reads both
// bin and tmux. Moving one of them above what it reads would use an object that does not exist
// yet.
class OnboardingModelTest : public ::testing::Test {
protected:
    VelmarTesting::TemporaryHome home;
    VelmarPlatform::ManualExecutor executor;
    VelmarPlatform::UserDefaults defaults = VelmarPlatform::UserDefaults::standard();
    fs::path bin = home.root() / "bin";
    std::shared_ptr<TmuxProvider> tmux = std::make_shared<TmuxProvider>();
    // Searches the bin folder for ordinary tools, while the id "tmux" is answered by the provider
    // above. The provider is shared, so later changes to its path reach this discovery.
    std::shared_ptr<VelmarDiscovery::LocalToolDiscovery> discovery = std::make_shared<VelmarDiscovery::LocalToolDiscovery>(
        std::vector<fs::path>{bin}, VelmarDiscovery::LocalToolDiscovery::ManagedTools{{"tmux", tmux}});

    // Joins the default catalogue with one tool for each local AI engine, so a single scan covers
    // harnesses, shells, tmux and engines alike.
    std::vector<ToolDescriptor> tools() const {
        auto list = VelmarDiscovery::DefaultToolCatalog::tools();
        for (const auto& engine : VelmarLocalAI::LocalAICatalog::engines()) list.push_back(engine.tool());
        return list;
    }

    // Each call builds a new model on the fixture's shared defaults, discovery and executor. The
    // hardware defaults to the real machine, so a test whose result depends on a suitable engine
    // should pass its own values. Without an installer the model gets a null pointer.
    std::unique_ptr<OnboardingModel> model(std::shared_ptr<VelmarCore::ToolInstalling> installer = nullptr,
                                           VelmarLocalAI::LocalHardware hardware = VelmarLocalAI::LocalHardware::current()) {
        return std::make_unique<OnboardingModel>(tools(), discovery, defaults, hardware,
                                                 VelmarDiscovery::DefaultToolCatalog::harnessChoices(), installer,
                                                 executor, std::vector<std::string>{"en"},
                                                 std::make_shared<TextTables>(resourcesDirectory()));
    }

    // Runs the main-thread side until the operation's completion has run.
    void await(const std::function<void(OnboardingModel::Completion)>& operation) {
        // The completion writes to this local by reference, so it must not run after await has
        // returned.
        bool done = false;
        operation([&] { done = true; });
        // An operation that is refused may complete before returning, and then the loop body never
        // runs. Otherwise 400 rounds of 0.05 limit the wait to 20 in the executor's time unit, so
        // a lost completion fails the test instead of hanging it.
        for (int i = 0; i < 400 && !done; ++i) executor.waitAndRun(0.05);
        // A fatal assertion in a helper leaves only the helper. The calling test goes on and may
        // report further failures that follow from this one.
        ASSERT_TRUE(done);
        // Runs what was still queued when the completion fired, so that the next assertions do not
        // see half-delivered updates.
        executor.runPending();
    }
    void scan(OnboardingModel& m) {
        await([&](auto done) { m.scan(done); });
    }
    // An unknown id is a mistake in the test, so it throws with that id, which the test framework
    // reports as a failure.
    const ToolDescriptor& tool(OnboardingModel& m, const std::string& id) {
        for (const auto& t : m.tools())
            if (t.id == id) return t;
        throw std::runtime_error(id);
    }
    // A null result means the list has no entry for the id, which differs from a tool that was
    // looked for and not found: a scan yields an entry for that one too. The tests ask again after
    // each scan and do not keep the pointer.
    const ToolDetection* detection(OnboardingModel& m, const std::string& id) {
        for (const auto& d : m.detections.get())
            if (d.tool.id == id) return &d;
        return nullptr;
    }
};

}  // namespace

// Follows one model through steps 0 to 4 and tries each gate first with its condition unmet, where
// the step must stay, and then with it met. A second model at the end checks what was stored.
TEST_F(OnboardingModelTest, WizardWalksForwardAndBackAndWaitsForTmux) {
    // The shell zsh is pointed at nothing, so only Bash (from /etc/shells) is found.
    ASSERT_TRUE(defaults.set("tools.executableOverrides", {{"shell.zsh", (home.root() / "no-zsh").string()}}));
    // These four scripts are what harnessCount later reports as 4. Discovery needs them only to
    // exist and be executable, so they do nothing.
    for (const char* name : {"claude", "codex", "gemini", "opencode"}) writeExecutable(bin / name, "#!/bin/sh\n");
    auto m = model();
    EXPECT_EQ(m->step.get(), 0);
    EXPECT_EQ(m->localSetupStep.get(), LocalSetupStep::engine);
    EXPECT_FALSE(m->completed.get());
    EXPECT_FALSE(m->localSelection.get());
    EXPECT_EQ(m->selectedEngineID(), "");  // this machine suits no engine

    // Going back from the first step stays at 0 and does not go negative.
    m->goBack();
    EXPECT_EQ(m->step.get(), 0);
    m->advance();
    EXPECT_EQ(m->step.get(), 1);
    m->advance();  // no scan yet
    EXPECT_EQ(m->step.get(), 1);

    // Four harnesses are found, yet the wizard stays on step 1: harnesses alone are not enough,
    // tmux has to be found as well.
    scan(*m);  // without tmux
    EXPECT_TRUE(m->didScan.get());
    EXPECT_EQ(m->harnessCount(), 4);
    EXPECT_FALSE(m->hasTmux());
    EXPECT_FALSE(m->canContinue());
    m->advance();
    EXPECT_EQ(m->step.get(), 1);

    tmux->executable = home.root() / "runtime/tmux";
    bool sawScanning = false;
    auto connection = m->isScanning.changed.connect([&](bool scanning) {
        // Or-ing keeps the true once it has been seen. A plain assignment would lose it when the
        // scan ends and the value turns false again.
        sawScanning |= scanning;
        if (scanning) {
            EXPECT_FALSE(m->canContinue());
        }
    });
    scan(*m);
    EXPECT_TRUE(sawScanning);
    EXPECT_TRUE(m->canContinue());
    m->advance();
    EXPECT_EQ(m->step.get(), 2);
    EXPECT_EQ(m->localSetupStep.get(), LocalSetupStep::engine);

    // No engine passes its gate here: only skipping moves on.
    EXPECT_FALSE(m->hasAvailableEngine());
    m->continueToLocalModel();
    EXPECT_EQ(m->localSetupStep.get(), LocalSetupStep::engine);
    m->advance();
    EXPECT_EQ(m->step.get(), 2);
    // Written straight to the defaults, behind the model's back, so that the check after the skip
    // shows that skipping deletes a stored selection and does not merely leave the field alone.
    ASSERT_TRUE(VelmarLocalAI::LocalAISelection("ollama", "llama3:8b").save(defaults));
    m->skipLocalAI();
    EXPECT_EQ(m->step.get(), 3);
    EXPECT_FALSE(defaults.dataValue("localAI.selection"));

    // With no saved selection, going back from step 3 lands on the engine sub-step. The next test
    // has a saved one and lands on the model sub-step instead.
    m->goBack();
    EXPECT_EQ(m->step.get(), 2);
    EXPECT_EQ(m->localSetupStep.get(), LocalSetupStep::engine);
    m->skipLocalAI();

    // A picked shell that the scan did not find is not saved.
    m->selectedShellID.set("shell.zsh");
    EXPECT_FALSE(m->canSaveShellSelection());
    m->advance();
    EXPECT_EQ(m->step.get(), 3);
    EXPECT_FALSE(defaults.dataValue("terminal.shell"));

    m->selectedShellID.set("shell.bash");
    ASSERT_TRUE(m->canSaveShellSelection());
    // On the shell step, advancing also saves the choice, and it moves to 4 only because the
    // picked shell was found by the scan.
    m->advance();
    EXPECT_EQ(m->step.get(), 4);
    ASSERT_TRUE(m->shellSelection.get());
    EXPECT_EQ(m->shellSelection.get()->id, "shell.bash");

    // Advancing from the last step finishes the wizard: the completed flag is set and version 1 is
    // written to the defaults.
    m->advance();
    EXPECT_TRUE(m->completed.get());
    EXPECT_EQ(defaults.integerValue("onboarding.completedVersion"), 1);

    // Reopening resets only the running model. The stored version stays 1, which is why the next
    // model starts as completed although this one is back at step 0.
    m->reopen();
    EXPECT_EQ(m->step.get(), 0);
    EXPECT_FALSE(m->completed.get());
    EXPECT_EQ(defaults.integerValue("onboarding.completedVersion"), 1);

    // The next start reads the finished wizard and the saved shell back.
    auto again = model();
    EXPECT_TRUE(again->completed.get());
    ASSERT_TRUE(again->shellSelection.get());
    EXPECT_EQ(*again->shellSelection.get(), *m->shellSelection.get());
    EXPECT_EQ(again->selectedShellID.get(), "shell.bash");
}

TEST_F(OnboardingModelTest, GoingBackFromTheShellReturnsToTheSavedModelAndFinishNeedsAShell) {
    ASSERT_TRUE(VelmarLocalAI::LocalAISelection("ollama", "llama3:8b").save(defaults));
    tmux->executable = home.root() / "tmux";
    auto m = model();
    EXPECT_EQ(m->selectedEngineID(), "ollama");
    EXPECT_EQ(m->selectedModelID.get(), "llama3:8b");
    // Jumps straight to the shell step. Setting the value bypasses the gates that advance would
    // apply.
    m->step.set(3);
    m->goBack();
    EXPECT_EQ(m->step.get(), 2);
    EXPECT_EQ(m->localSetupStep.get(), LocalSetupStep::model);
    // The second step has two sub-steps, and going back walks through them first: from step 3 to 2
    // with model showing, then to engine with the step still 2.
    m->goBack();
    EXPECT_EQ(m->localSetupStep.get(), LocalSetupStep::engine);
    EXPECT_EQ(m->step.get(), 2);

    scan(*m);
    // The saved engine is not selectable here: the scan's reconciliation clears it.
    EXPECT_EQ(m->selectedEngineID(), "");
    EXPECT_EQ(m->selectedModelID.get(), "");
    // Clearing the pickers does not discard the user's saved selection; that one remains until it
    // is replaced or skipped.
    EXPECT_TRUE(m->localSelection.get());
    m->step.set(4);
    // Being on the last step is not enough: without a saved shell, finish neither sets the flag
    // nor writes a version.
    m->finish();  // no saved shell
    EXPECT_FALSE(m->completed.get());
    EXPECT_FALSE(defaults.integerValue("onboarding.completedVersion"));
}

TEST_F(OnboardingModelTest, ShellChoiceIsSavedFromAnyStepAndOverridesItsShellInTheScan) {
    const fs::path fish = home.root() / "opt/fish/bin/fish";
    writeExecutable(fish, "#!/bin/sh\n");
    // The general override and the saved shell selection name different paths for the same shell.
    // Only the selection's path exists, so finding fish in the scan proves that the selection
    // wins.
    ASSERT_TRUE(defaults.set("tools.executableOverrides", {{"shell.fish", "/nowhere/fish"}}));
    ASSERT_TRUE(VelmarCore::TerminalShellSelection("shell.fish", fish.string()).save(defaults));
    auto m = model();
    EXPECT_EQ(m->selectedShellID.get(), "shell.fish");
    scan(*m);
    ASSERT_NE(detection(*m, "shell.fish"), nullptr);
    EXPECT_EQ(detection(*m, "shell.fish")->executableURL, fish);
    EXPECT_EQ(m->overrides.get().at("shell.fish"), "/nowhere/fish");  // the stored override stays

    m->selectedShellID.set("shell.bash");
    // True asks for a save only from the shell step. The model is at step 0, so fish stays saved.
    // The call with false saves from anywhere and leaves the step as it is.
    m->saveShellSelection(true);  // not on the shell step
    EXPECT_EQ(m->shellSelection.get()->id, "shell.fish");
    m->saveShellSelection(false);
    EXPECT_EQ(m->step.get(), 0);
    ASSERT_TRUE(m->shellSelection.get());
    EXPECT_EQ(m->shellSelection.get()->id, "shell.bash");
    EXPECT_EQ(VelmarCore::TerminalShellSelection::load(defaults), m->shellSelection.get());
}

// Discovery as the model sees it, counting the calls and keeping the
// overrides of the last one.
struct RecordingDiscovery final : VelmarCore::ToolDiscovering {
    // Must be set before the first scan, since both methods forward to it without a null check.
    std::shared_ptr<VelmarCore::ToolDiscovering> inner;
    // Atomic, so the count stays readable from the test thread even if discover runs on another
    // one. The map below has no such protection and is read only after the scan's completion has
    // run.
    std::atomic<int> calls{0};
    std::map<std::string, std::string> lastOverrides;
    std::vector<ToolDetection> discover(const std::vector<ToolDescriptor>& tools,
                                        const std::map<std::string, std::string>& overrides) override {
        ++calls;
        lastOverrides = overrides;
        return inner->discover(tools, overrides);
    }
    bool isExecutable(const fs::path& path) override { return inner->isExecutable(path); }
};

TEST_F(OnboardingModelTest, AScanRunsOnceAtATimeAndOnlyACatalogueShellOverridesItsShell) {
    // This shell has a stored selection but is no tool in the catalogue, so it must not appear
    // among the overrides handed to discovery.
    ASSERT_TRUE(VelmarCore::TerminalShellSelection("shell.tcsh", "/bin/tcsh").save(defaults));
    auto recording = std::make_shared<RecordingDiscovery>();
    recording->inner = discovery;
    OnboardingModel m(tools(), recording, defaults, VelmarLocalAI::LocalHardware::current(), std::nullopt, nullptr,
                      executor, {"en"}, nullptr);
    bool first = false, second = false;
    m.scan([&] { first = true; });
    // The second request gets its completion before returning and starts no discovery of its own,
    // so the recorded count stays at 1. A caller therefore cannot take the completion as a sign
    // that new results are there.
    m.scan([&] { second = true; });
    EXPECT_TRUE(second);  // returned at once
    EXPECT_FALSE(first);
    // Pumped by hand because await follows one completion, and here two overlapping ones have to
    // be told apart.
    for (int i = 0; i < 400 && !first; ++i) executor.waitAndRun(0.05);
    ASSERT_TRUE(first);
    EXPECT_EQ(recording->calls.load(), 1);
    EXPECT_TRUE(recording->lastOverrides.empty());
    // The result has one detection per tool, including the tools that were not found.
    EXPECT_EQ(m.detections.get().size(), m.tools().size());
}

// The last path component picks the shell, whatever its folder: /usr/local/bin/fish gives
// shell.fish. A shell outside the catalogue, such as dash, and an empty path both fall back to
// shell.bash.
TEST(OnboardingModelShell, DefaultIsTheLoginShellWhenTheCatalogueHasIt) {
    EXPECT_EQ(OnboardingModel::defaultShellID("/usr/bin/zsh"), "shell.zsh");
    EXPECT_EQ(OnboardingModel::defaultShellID("/bin/bash"), "shell.bash");
    EXPECT_EQ(OnboardingModel::defaultShellID("/usr/local/bin/fish"), "shell.fish");
    EXPECT_EQ(OnboardingModel::defaultShellID("/bin/dash"), "shell.bash");
    EXPECT_EQ(OnboardingModel::defaultShellID(""), "shell.bash");
}

TEST_F(OnboardingModelTest, ExecutableOverridesAreCheckedSavedAndReset) {
    writeExecutable(bin / "claude", "#!/bin/sh\n");
    // Lies outside the searched bin folder, so a scan can report it only through an override.
    const fs::path mine = home.root() / "mine/claude-dev";
    writeExecutable(mine, "#!/bin/sh\n");
    const fs::path plain = home.root() / "mine/notes.txt";
    writeExecutable(plain, "text", 0644);
    auto m = model();
    scan(*m);
    EXPECT_EQ(detection(*m, "claude")->executableURL, bin / "claude");

    // Two ways to be refused: a regular file without an execute bit, and a directory, which exists
    // and usually does have such bits. Neither may change the overrides in memory or in the
    // defaults.
    for (const fs::path& refused : {plain, home.root() / "mine"}) {
        await([&](auto done) { m->chooseExecutable(refused, tool(*m, "claude"), done); });
        // The model keeps only the tool's name here. The full sentence comes from the text table,
        // which puts the name into its message.
        EXPECT_EQ(m->errorMessage.get(), "Claude Code") << refused;
        EXPECT_TRUE(m->overrides.get().empty());
        EXPECT_FALSE(defaults.dictionaryValue("tools.executableOverrides"));
        // Cleared so that the second round cannot pass on the message left by the first.
        m->errorMessage.set(std::nullopt);
    }
    EXPECT_EQ(m->text("invalid_executable", "Claude Code").find("Claude Code") != std::string::npos, true);

    await([&](auto done) { m->chooseExecutable(mine, tool(*m, "claude"), done); });
    EXPECT_FALSE(m->errorMessage.get());
    EXPECT_EQ(m->overrides.get().at("claude"), mine.string());
    EXPECT_EQ(*defaults.dictionaryValue("tools.executableOverrides"), (nlohmann::json{{"claude", mine.string()}}));
    // No scan is requested here: choosing an executable refreshes the detections before its
    // completion runs, and so does resetting it below.
    EXPECT_EQ(detection(*m, "claude")->executableURL, mine);

    await([&](auto done) { m->resetExecutable(tool(*m, "claude"), done); });
    EXPECT_TRUE(m->overrides.get().empty());
    // After a reset the key holds an empty object, whereas after a refused first choice it did not
    // exist at all.
    EXPECT_EQ(*defaults.dictionaryValue("tools.executableOverrides"), nlohmann::json::object());
    EXPECT_EQ(detection(*m, "claude")->executableURL, bin / "claude");
}

TEST_F(OnboardingModelTest, InstallsAMissingHarnessThroughTheInstallerAndRecordsFailures) {
    // Node and npm sit in a folder that only the installer's own discovery searches. The model's
    // scans do not look there.
    const fs::path npmBin = home.root() / "node/bin";
    writeExecutable(npmBin / "node", "#!/bin/sh\necho v22.1.0\n");
    writeExecutable(npmBin / "npm", fakeNpm);
    // The fake npm writes its arguments to the file named by this variable, so it has to be set
    // before an install starts and stay set until the last one has ended.
    ScopedEnv args("VELMAR_TEST_NPM_ARGS", (home.root() / "npm-args").string());
    const fs::path root = home.root() / "Harnesses";
    auto installer = std::make_shared<VelmarInstallation::HarnessInstaller>(
        std::make_shared<VelmarDiscovery::LocalToolDiscovery>(std::vector<fs::path>{npmBin},
                                                              VelmarDiscovery::LocalToolDiscovery::ManagedTools{}),
        root);
    auto m = model(installer);
    scan(*m);
    ASSERT_TRUE(m->canInstall());

    // Only harnesses that were not found are installed.
    writeExecutable(bin / "codex", "#!/bin/sh\n");
    // The model judges by its latest detections, so the new codex script counts only after this
    // scan.
    scan(*m);
    // The two are refused for different reasons: codex has already been found, while tmux is
    // missing but is not a harness. Both complete without a recorded failure, and the install
    // folder is not even created.
    for (const char* id : {"tmux", "codex"}) {
        await([&](auto done) { m->install(tool(*m, id), done); });
        EXPECT_FALSE(m->installingToolID.get()) << id;
        EXPECT_TRUE(m->installationFailures.get().empty()) << id;
    }
    EXPECT_FALSE(fs::exists(root));

    std::vector<InstallationPhase> phases;
    // Connected before the install starts, so the first phase is heard too.
    auto heard = m->installationPhase.changed.connect([&](InstallationPhase p) { phases.push_back(p); });
    bool done = false;
    m->install(tool(*m, "claude"), [&] { done = true; });
    // The id is set before install returns, without the executor having run, so a second install
    // or a scan is blocked from the first moment.
    EXPECT_EQ(m->installingToolID.get(), "claude");
    EXPECT_FALSE(m->canInstall());
    const auto before = m->detections.get();
    bool scanned = false;
    m->scan([&] { scanned = true; });  // refused while installing
    EXPECT_TRUE(scanned);
    EXPECT_FALSE(m->isScanning.get());
    EXPECT_EQ(m->detections.get(), before);
    for (int i = 0; i < 400 && !done; ++i) executor.waitAndRun(0.05);
    ASSERT_TRUE(done);
    EXPECT_EQ(phases, (std::vector<InstallationPhase>{InstallationPhase::downloading, InstallationPhase::verifying}));
    EXPECT_FALSE(m->installingToolID.get());
    // A finished install is recorded as an override. The install folder is not searched by the
    // model's discovery, so without that entry the new executable would not be found.
    EXPECT_EQ(m->overrides.get().at("claude"), (root / "claude/current/claude").string());
    EXPECT_EQ(detection(*m, "claude")->executableURL, root / "claude/current/claude");
    // One is the codex script in bin, the other the claude just installed.
    EXPECT_EQ(m->harnessCount(), 2);

    // A failing npm and then a missing Node.js, each cleared by the next attempt.
    {
        ScopedEnv fail("VELMAR_TEST_NPM_FAIL", "1");
        await([&](auto d) { m->install(tool(*m, "gemini"), d); });
    }
    // The text is built from the exit status of the fake npm, 1, and its error output, including
    // the line break at the end. The variable was restored when the block closed, so the next
    // attempt cannot fail for the same reason.
    EXPECT_EQ(m->installationFailures.get().at("gemini"), "npm (1)\nnpm ERR! boom\n");
    fs::remove(npmBin / "node");
    await([&](auto d) { m->install(tool(*m, "gemini"), d); });
    // A missing Node.js is kept in its own set and not as failure text, and the old failure of the
    // same tool is gone.
    EXPECT_FALSE(m->installationFailures.get().contains("gemini"));
    EXPECT_TRUE(m->needsNode.get().contains("gemini"));
    EXPECT_FALSE(m->installingToolID.get());
    EXPECT_FALSE(m->overrides.get().contains("gemini"));
}

TEST_F(OnboardingModelTest, EngineGateFollowsHardwareAndDetections) {
    writeExecutable(bin / "ollama", "#!/bin/sh\n");
    writeExecutable(bin / "opencode", "#!/bin/sh\n");
    // A Mac on macOS 13: no engine runs there.
    auto m = model(nullptr, VelmarLocalAI::LocalHardware{32, false, 13, "Intel(R) Core(TM) i7", 8, std::nullopt, std::nullopt});
    scan(*m);
    EXPECT_FALSE(m->hasAvailableEngine());
    EXPECT_EQ(m->localSuitability().reasonKey, "local.fit.os");

    // No new scan is made: the earlier detection of ollama is judged again with the new hardware,
    // and the engine is then picked without user action.
    await([&](auto done) { m->detectHardware(std::make_shared<MacLikeDetector>(), done); });
    EXPECT_TRUE(m->hardware.get().appleSilicon);
    EXPECT_EQ(m->selectedEngineID(), "ollama");  // the first selectable engine
    EXPECT_TRUE(m->canChooseLocalModel());
    m->step.set(2);
    m->continueToLocalModel();
    EXPECT_EQ(m->localSetupStep.get(), LocalSetupStep::model);

    // A model of the engine's inventory can be saved from the model sub-step.
    EXPECT_FALSE(m->canSaveLocalSelection());
    // Placed directly in the inventory, so no running engine is needed.
    m->installedModels.set({{"llama3:8b", "Llama 3 8B", "gguf", 4'000'000'000, true, std::nullopt, std::nullopt}});
    m->selectedModelID.set("llama3:8b");
    // The key joins engine id and model id with a bar. A model that is being removed cannot be
    // saved even though the inventory still lists it.
    m->removingModels.set({"ollama|llama3:8b"});
    EXPECT_FALSE(m->canSaveLocalSelection());
    m->removingModels.set({});
    ASSERT_TRUE(m->canSaveLocalSelection());
    m->localSetupStep.set(LocalSetupStep::engine);
    m->saveLocalSelection(true);  // not on the model sub-step
    EXPECT_FALSE(m->localSelection.get());
    m->localSetupStep.set(LocalSetupStep::model);
    // With the model sub-step showing, the same call stores the selection and moves from step 2 to
    // 3.
    m->saveLocalSelection(true);
    EXPECT_EQ(m->step.get(), 3);
    EXPECT_EQ(m->localSelection.get(), VelmarLocalAI::LocalAISelection("ollama", "llama3:8b"));
    EXPECT_EQ(VelmarLocalAI::LocalAISelection::load(defaults), m->localSelection.get());
    EXPECT_EQ(m->localModelBinding(), VelmarCore::LocalModelBinding("ollama", "llama3:8b"));
    m->verifiedLocalBinding.set(std::nullopt);

    // OpenCode is offered to projects only with a verified local model.
    EXPECT_EQ(m->availableProjectHarnessIDs(), std::vector<std::string>{});
    m->verifiedLocalBinding.set(VelmarCore::LocalModelBinding("ollama", "llama3:8b"));
    EXPECT_EQ(m->availableProjectHarnessIDs(), std::vector<std::string>{"opencode"});
    EXPECT_EQ(m->localModelBinding(), VelmarCore::LocalModelBinding("ollama", "llama3:8b"));

    // The verified binding survives the loss of the engine, but localModelBinding becomes empty,
    // so the two must not be treated as the same thing.
    fs::remove(bin / "ollama");
    scan(*m);
    EXPECT_EQ(m->selectedEngineID(), "");
    EXPECT_TRUE(m->installedModels.get().empty());  // an engine change empties its lists
    EXPECT_FALSE(m->localModelBinding());
    EXPECT_TRUE(m->verifiedLocalBinding.get());
}

TEST_F(OnboardingModelTest, OnLinuxAnEngineThatShipsForLinuxPassesOnceFound) {
    writeExecutable(bin / "ollama", "#!/bin/sh\n");
    auto m = model(nullptr, VelmarLocalAI::LocalHardware{64, false, 0, "AMD EPYC 7763", 32, std::nullopt, 24});
    scan(*m);
    // Goes through the whole catalogue, so an engine added there later must be refused on this
    // setup too, or this expectation has to change.
    for (const auto& engine : VelmarLocalAI::LocalAICatalog::engines())
        EXPECT_EQ(m->canSelectEngine(engine), engine.id == "ollama") << engine.id;  // lms is not found, oMLX never runs here
    EXPECT_EQ(m->localSuitability().reasonKey, "local.fit.unmeasured");
}
