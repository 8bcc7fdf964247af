/*
 * Keeps the state of the setup wizard in observable properties and moves it through welcome,
 * tools, local AI, shell and ready. Scans, installations and hardware detection run on a worker,
 * while catalogue, removal and download calls get a thread of their own. Results are posted to the
 * executor, where the state is changed, and dropped there if the model is gone. Request, attempt
 * and revision numbers decide whether a late answer still counts. Choices are kept in the user
 * defaults and read back by the constructor.
 */
#include "VelmarOnboarding/OnboardingModel.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <thread>

#include "VelmarCore/TerminalShellCatalog.h"
#include "VelmarCore/TextRules.h"
#include "VelmarOnboarding/AppLanguagePreferences.h"
#include "VelmarOnboarding/SerialWorker.h"

namespace VelmarOnboarding {

namespace fs = std::filesystem;
using VelmarCore::ToolCategory;
using VelmarCore::ToolDescriptor;
using VelmarCore::ToolDetection;
using VelmarCore::ToolInstallationFailure;
using VelmarLocalAI::LocalAICatalog;
using VelmarLocalAI::LocalAISelection;
using VelmarLocalAI::LocalEngine;

std::string_view toString(LocalSetupStep step) { return step == LocalSetupStep::engine ? "engine" : "model"; }

namespace {

// Used when the caller hands in no choices: one choice for each tool of the harness category, in
// the given order, with the tool's id passed twice.
std::vector<VelmarCore::HarnessChoice> derivedChoices(const std::vector<ToolDescriptor>& tools) {
    std::vector<VelmarCore::HarnessChoice> choices;
    for (const auto& tool : tools) {
        if (tool.category != ToolCategory::harness) continue;
        choices.emplace_back(tool.id, tool.name, tool.summary, tool.id, std::nullopt, std::nullopt);
    }
    return choices;
}

// Reads back the map from tool id to path that saveOverrides() writes. An absent entry gives an
// empty map.
std::map<std::string, std::string> savedOverrides(const VelmarPlatform::UserDefaults& defaults) {
    auto dictionary = defaults.dictionaryValue(OnboardingModel::executableOverridesKey);
    if (!dictionary) return {};
    std::map<std::string, std::string> overrides;
    for (const auto& [key, value] : dictionary->items()) {
        if (!value.is_string()) return {};  // one foreign value discards the whole map
        overrides.emplace(key, value.get<std::string>());
    }
    return overrides;
}

// Asks the user database for the real user ID and does not look at the SHELL variable. The text is
// copied at once, because getpwuid() may reuse its storage in a later call. Without an entry the
// result is empty.
std::string loginShell() {
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_shell != nullptr)
        return entry->pw_shell;
    return {};
}

// The pointer leads into the vector passed in, so that vector must outlive its use and must not be
// a temporary. A match may be a tool that was looked for but not found.
const ToolDetection* firstDetection(const std::vector<ToolDetection>& detections, std::string_view id) {
    for (const auto& d : detections)
        if (d.tool.id == id) return &d;
    return nullptr;
}

// Stricter than firstDetection(): an entry with this id has to be found as well, being listed is
// not enough.
bool foundDetection(const std::vector<ToolDetection>& detections, std::string_view id) {
    return std::any_of(detections.begin(), detections.end(),
                       [&](const ToolDetection& d) { return d.tool.id == id && d.isFound(); });
}

// What a background installation brings back: the result and, after a
// success, whether the discovery takes the installed file as an executable.
struct InstallationOutcome {
    std::expected<fs::path, ToolInstallationFailure> result;
    bool executable = false;
};

}  // namespace

// Compares just the file name of the path: "/usr/bin/fish" becomes "fish" and yields the id of the
// catalogue shell with that executable. An empty path or an unlisted shell ends at the Bash id.
std::string OnboardingModel::defaultShellID(std::string_view loginShellPath) {
    const auto name = fs::path(loginShellPath).filename().string();
    for (const auto& shell : VelmarCore::TerminalShellCatalog::tools())
        if (shell.executable == name) return shell.id;
    return "shell.bash";
}

// Properties are filled from the defaults before observe() links them, so this loading does not
// raise the collective changed signal. The executor is kept by reference and must outlive the
// model and the threads it starts.
OnboardingModel::OnboardingModel(std::vector<ToolDescriptor> tools,
                                 std::shared_ptr<VelmarCore::ToolDiscovering> discovery,
                                 VelmarPlatform::UserDefaults defaults, VelmarLocalAI::LocalHardware initialHardware,
                                 std::optional<std::vector<VelmarCore::HarnessChoice>> harnessChoices,
                                 std::shared_ptr<VelmarCore::ToolInstalling> installer,
                                 VelmarPlatform::Executor& executor, std::vector<std::string> preferredLanguages,
                                 std::shared_ptr<const TextTables> texts,
                                 std::shared_ptr<VelmarLocalAI::ModelCatalogProviding> modelCatalog,
                                 std::shared_ptr<VelmarLocalAI::ModelDownloading> modelDownloader,
                                 std::shared_ptr<VelmarLocalAI::ModelRemoving> modelRemover)
    : completed(false),
      selectedShellID(defaultShellID(loginShell())),
      hardware(std::move(initialHardware)),
      discovery_(std::move(discovery)),
      installer_(std::move(installer)),
      executor_(executor),
      defaults_(std::move(defaults)),
      preferredLanguages_(std::move(preferredLanguages)),
      texts_(texts ? std::move(texts) : std::make_shared<const TextTables>(std::nullopt)),
      modelCatalog_(std::move(modelCatalog)),
      modelDownloader_(std::move(modelDownloader)),
      modelRemover_(std::move(modelRemover)),
      worker_(std::make_unique<SerialWorker>()) {
    nativeLanguage_ = AppLanguagePreferences::nativeLanguage(defaults_, preferredLanguages_);
    // Has to run before tools is moved into tools_ further down, since the derived choices are
    // read from it.
    harnessChoices_ = harnessChoices ? std::move(*harnessChoices) : derivedChoices(tools);

    // A saved engine and model win over the recommendation, which preselects an engine and names
    // no model. The saved pair is not yet verified: verifiedLocalBinding is left alone here and is
    // filled by loadInstalled() or saveLocalSelection().
    if (auto selection = LocalAISelection::load(defaults_)) {
        selectedEngineID_.set(selection->engineID);
        selectedModelID.set(selection->modelID);
        localSelection.set(std::move(*selection));
    } else if (auto engine = LocalAICatalog::recommendedEngine(hardware.get())) {
        selectedEngineID_.set(engine->id);
    }

    // A saved shell replaces the login shell that the initialiser list preselected.
    if (auto shell = VelmarCore::TerminalShellSelection::load(defaults_)) {
        selectedShellID.set(shell->id);
        shellSelection.set(std::move(*shell));
    }

    tools_ = std::move(tools);
    // Adds the catalogue shells the caller did not supply, so that scans cover them too. The
    // comparison is by id, and a descriptor the caller supplied under the same id is kept.
    for (const auto& shell : VelmarCore::TerminalShellCatalog::tools()) {
        const bool present = std::any_of(tools_.begin(), tools_.end(), [&](const auto& t) { return t.id == shell.id; });
        if (!present) tools_.push_back(shell);
    }

    language_.set(AppLanguagePreferences::decide(defaults_, preferredLanguages_));
    // A missing version reads as 0, so the wizard counts as unfinished. Any stored number above 0,
    // such as the 1 that finish() writes, counts as completed.
    completed.set(defaults_.integerValue(completedVersionKey).value_or(0) > 0);
    overrides.set(savedOverrides(defaults_));

    // Links the properties to the one changed signal. A property left out of this list would still
    // notify its own listeners, but not those of changed.
    observe(step);
    observe(localSetupStep);
    observe(completed);
    observe(errorMessage);
    observe(selectedShellID);
    observe(shellSelection);
    observe(detections);
    observe(didScan);
    observe(isScanning);
    observe(overrides);
    observe(installingToolID);
    observe(installationPhase);
    observe(installationFailures);
    observe(needsNode);
    observe(hardware);
    observe(isDetectingHardware);
    observe(verifiedLocalBinding);
    observe(selectedModelID);
    observe(localSelection);
    observe(installedModels);
    observe(removingModels);
    observe(popularModels);
    observe(loadingInstalledModels);
    observe(loadingPopularModels);
    observe(installedModelsFailed);
    observe(popularModelsFailed);
    observe(showLargeModels);
    observe(removalError);
    observe(modelDownloads);
    observe(modelSearchQuery_);
    observe(language_);
    observe(selectedEngineID_);
    catalogRequest_ = freshID();
    onlineRequest_ = freshID();
}

// Asks running work to stop without waiting for the detached threads. What they still post is
// dropped, because the token alive_ expires with the model.
OnboardingModel::~OnboardingModel() {
    for (auto& [id, stop] : calls_) stop.request_stop();
    // Downloads are stopped through their own table as well, because one that pauses between two
    // verification passes has no entry in calls_ at that time.
    for (auto& [key, task] : downloadTasks_) task.stop.request_stop();
    if (searchTask_ != 0) executor_.cancel(searchTask_);
    for (auto& [key, task] : downloadTasks_)
        if (task.pause != 0) executor_.cancel(task.pause);
}

template <typename T>
void OnboardingModel::observe(VelmarPlatform::Property<T>& property) {
    // The listener captures the model itself; its connection is stored in the model too.
    connections_.push_back(property.changed.connect([this](const T&) { changed.emit(); }));
}

template <typename Result>
void OnboardingModel::runInBackground(std::function<Result()> work, std::function<void(Result)> apply) {
    // The token tells the posted closure whether the model still exists. The work runs on the
    // other thread and must therefore use captured copies rather than members.
    std::weak_ptr<int> alive = alive_;
    VelmarPlatform::Executor& executor = executor_;
    worker_->run([alive, &executor, work = std::move(work), apply = std::move(apply)]() mutable {
        // The result sits behind a shared pointer, so copying the posted closure copies a pointer
        // and not, say, a whole list of detections.
        auto result = std::make_shared<Result>(work());
        executor.post([alive, result, apply = std::move(apply)] {
            // Nothing keeps the model alive between this check and the call, so the model has to
            // be destroyed on the executor's thread. If it is gone, a completion captured in apply
            // does not run either.
            if (alive.lock()) apply(std::move(*result));
        });
    });
}

// ---- Language and texts

void OnboardingModel::setLanguage(AppLanguage language) {
    // Stored before the property changes, so that a listener woken by the change reads the new
    // value from the defaults if the write succeeded. nativeLanguage_ keeps what the constructor
    // found.
    AppLanguagePreferences::store(language, defaults_);
    language_.set(language);
}

std::string OnboardingModel::lookup(std::string_view key, const std::vector<TextArgument>& arguments) const {
    const auto code = toString(language());
    // Without the language's own table the process's localisation answers.
    const TextTable* table = texts_->table(code);
    // The second table is tried when the first is missing as a whole. With language "de", no "de"
    // table and a native "en", the "en" table answers.
    if (table == nullptr) table = texts_->table(nativeLanguage_);
    if (table == nullptr) return std::string(key);
    // A key that the chosen table lacks is not looked up in the other one; the key itself is
    // returned.
    const auto found = table->find(key);
    // Only table texts are formats: a key shown as its own text stays as written.
    if (found == table->end()) return std::string(key);
    return formatText(found->second, arguments);
}

// ---- Wizard

void OnboardingModel::advance() {
    switch (step.get()) {
        case welcomeStep: step.set(toolsStep); break;
        case toolsStep:
            // The step does not move before a finished scan has found tmux, nor while a scan or an
            // installation is running.
            if (!canContinue()) return;
            // The page within the step is set first, so a listener woken by the step change finds
            // the engine page chosen and not one left from an earlier visit.
            localSetupStep.set(LocalSetupStep::engine);
            step.set(localAIStep);
            break;
        // Moves on just when the chosen shell could be taken over; otherwise the wizard stays on
        // this step.
        case shellStep: saveShellSelection(true); break;
        case readyStep: finish(); break;
        default: break;  // the local AI step moves on by its own operations
    }
}

void OnboardingModel::goBack() {
    if (step.get() == localAIStep && localSetupStep.get() == LocalSetupStep::model) {
        localSetupStep.set(LocalSetupStep::engine);
    } else if (step.get() == shellStep) {
        step.set(localAIStep);
        // Going back lands on the page the user left: the model page after a saved selection, the
        // engine page after skipLocalAI(), which clears that selection.
        localSetupStep.set(localSelection.get() ? LocalSetupStep::model : LocalSetupStep::engine);
    } else {
        // The clamp keeps step 0 at 0, where the subtraction alone would give -1.
        step.set(std::max(0, step.get() - 1));
    }
}

bool OnboardingModel::canContinue() const {
    // finish() asks this again, because a scan after the tools step can give a different answer.
    return didScan.get() && !isScanning.get() && !installingToolID.get() && hasTmux();
}

bool OnboardingModel::hasTmux() const { return foundDetection(detections.get(), "tmux"); }

void OnboardingModel::finish() {
    // Three conditions guard the end: the ready step, the tools requirement checked afresh, and a
    // shell that was taken over. A call that fails one of them changes nothing.
    if (step.get() != readyStep || !canContinue() || !shellSelection.get()) return;
    (void)defaults_.set(completedVersionKey, 1);
    // Set whatever the write above returned, so the wizard closes for this run even if the version
    // could not be stored.
    completed.set(true);
}

// Shows the wizard again without touching the stored version, so a restart in the middle still
// counts as completed. Detections and earlier choices stay as they are.
void OnboardingModel::reopen() {
    localSetupStep.set(LocalSetupStep::engine);
    step.set(welcomeStep);
    completed.set(false);
}

// ---- Shell choice

std::vector<ToolDetection> OnboardingModel::shellDetections() const {
    std::vector<ToolDetection> shells;
    for (const auto& d : detections.get())
        if (d.tool.category == ToolCategory::shell) shells.push_back(d);
    return shells;
}

// False during a scan, since the list of detections may be about to change.
bool OnboardingModel::canSaveShellSelection() const {
    return !isScanning.get() && foundDetection(shellDetections(), selectedShellID.get());
}

// With true the call belongs to the wizard: it is ignored outside the shell step and moves on
// after success. With false it takes over the choice from wherever it is called and leaves the
// step alone.
void OnboardingModel::saveShellSelection(bool advanceOnboarding) {
    if (advanceOnboarding && step.get() != shellStep) return;
    if (!canSaveShellSelection()) return;
    // Held in a named variable because the pointer found next leads into it.
    const auto shells = shellDetections();
    const ToolDetection* detection = firstDetection(shells, selectedShellID.get());
    if (detection == nullptr || !detection->executableURL) return;
    VelmarCore::TerminalShellSelection selection(detection->tool.id, detection->executableURL->string());
    // If the new choice cannot be written, the old record is removed as well. The next start then
    // falls back to the login shell instead of a choice the user has replaced, while this run uses
    // the new one.
    if (!selection.save(defaults_)) (void)defaults_.remove(VelmarCore::TerminalShellSelection::defaultsKey);
    shellSelection.set(selection);
    if (advanceOnboarding) step.set(readyStep);
}

// ---- Tool scan, executable overrides and installation

bool OnboardingModel::canInstall() const {
    // One installation at a time, and none during a scan, whose result would otherwise predate the
    // installed file.
    return installer_ != nullptr && !isScanning.get() && !installingToolID.get();
}

int OnboardingModel::harnessCount() const {
    return static_cast<int>(std::count_if(detections.get().begin(), detections.get().end(), [](const ToolDetection& d) {
        return d.isFound() && d.tool.category == ToolCategory::harness;
    }));
}

void OnboardingModel::scan(Completion done) {
    // An installation refuses outside scans and runs its own at the end. It calls
    // refreshDetections() directly, because installingToolID is still set at that point.
    if (installingToolID.get()) {
        if (done) done();
        return;
    }
    refreshDetections(std::move(done));
}

// A request during a running scan is not queued: its completion runs at once, before that scan has
// delivered. Callers must not take the completion as proof of fresh detections.
void OnboardingModel::refreshDetections(Completion done) {
    if (isScanning.get()) {
        if (done) done();
        return;
    }
    isScanning.set(true);
    // A copy for this scan alone. The chosen shell's path is added to it, replacing an override
    // for the same id, without showing up in overrides or in the defaults. A shell id that the
    // catalogue does not list is left out.
    auto scanOverrides = overrides.get();
    if (const auto& shell = shellSelection.get()) {
        for (const auto& catalogued : VelmarCore::TerminalShellCatalog::tools())
            if (catalogued.id == shell->id) scanOverrides[shell->id] = shell->executablePath;
    }
    runInBackground<std::vector<ToolDetection>>(
        [discovery = discovery_, tools = tools_, scanOverrides] {
            // Without a discovery service the tools are still listed, with nothing filled in about
            // them, so the scan completes.
            if (discovery) return discovery->discover(tools, scanOverrides);
            std::vector<ToolDetection> none;
            for (const auto& tool : tools) none.emplace_back(tool, std::nullopt, std::nullopt, std::nullopt);
            return none;
        },
        [this, done = std::move(done)](std::vector<ToolDetection> found) {
            detections.set(std::move(found));
            didScan.set(true);
            // Must come before reconcileEngineSelection(), which returns at once while a scan is
            // marked as running. The detections are in place by then, because the engine check
            // reads them.
            isScanning.set(false);
            reconcileEngineSelection();
            if (done) done();
        });
}

// Writes the whole map, so an id erased from overrides disappears from the defaults too. The
// outcome of the write is not reported.
void OnboardingModel::saveOverrides() {
    nlohmann::json map = nlohmann::json::object();
    for (const auto& [id, path] : overrides.get()) map[id] = path;
    (void)defaults_.set(executableOverridesKey, std::move(map));
}

void OnboardingModel::chooseExecutable(const fs::path& file, const ToolDescriptor& tool, Completion done) {
    if (isScanning.get() || installingToolID.get()) {
        if (done) done();
        return;
    }
    // The file is tested on the worker, since that touches the disk. Without a discovery service
    // the file is refused.
    runInBackground<bool>([discovery = discovery_, file] { return discovery && discovery->isExecutable(file); },
                          [this, file, tool, done = std::move(done)](bool executable) mutable {
                              if (!executable) {
                                  // The message is just the tool's name; the sentence around it
                                  // has to come from whoever displays it.
                                  errorMessage.set(tool.name);
                                  if (done) done();
                                  return;
                              }
                              // Read now rather than before the test, so that overrides changed in
                              // the meantime are kept.
                              auto changedOverrides = overrides.get();
                              changedOverrides[tool.id] = file.string();
                              overrides.set(std::move(changedOverrides));
                              saveOverrides();
                              // An installation may have begun while the file was tested. The
                              // override is already saved; the scan is left out, as a successful
                              // installation runs one itself.
                              if (installingToolID.get()) {
                                  if (done) done();
                                  return;
                              }
                              refreshDetections(std::move(done));
                          });
}

// Refused during an installation, which writes an override of its own at the end. An id without an
// override still leads to a save and a request for a scan.
void OnboardingModel::resetExecutable(const ToolDescriptor& tool, Completion done) {
    if (installingToolID.get()) {
        if (done) done();
        return;
    }
    auto changedOverrides = overrides.get();
    changedOverrides.erase(tool.id);
    overrides.set(std::move(changedOverrides));
    saveOverrides();
    refreshDetections(std::move(done));
}

void OnboardingModel::install(const ToolDescriptor& tool, Completion done) {
    // Applies to harnesses that the last scan did not find; a refused call reports completion
    // immediately and changes no state.
    if (!canInstall() || tool.category != ToolCategory::harness || foundDetection(detections.get(), tool.id)) {
        if (done) done();
        return;
    }
    // Set before the id, so a listener woken by installingToolID does not read the last phase of
    // an earlier installation.
    installationPhase.set(VelmarCore::InstallationPhase::checking);
    // From here until finishInstallation() the id blocks further installations, scans and changes
    // of overrides, so each path below has to end there.
    installingToolID.set(tool.id);
    // Both marks of an earlier attempt at this tool are cleared, so an old failure is not shown
    // next to the new progress.
    auto failures = installationFailures.get();
    failures.erase(tool.id);
    installationFailures.set(std::move(failures));
    auto missingNode = needsNode.get();
    missingNode.erase(tool.id);
    needsNode.set(std::move(missingNode));

    std::weak_ptr<int> alive = alive_;
    VelmarPlatform::Executor& executor = executor_;
    // Phases arrive on the worker and are applied on the main thread.
    auto progress = [alive, &executor, this](VelmarCore::InstallationPhase phase) {
        executor.post([alive, this, phase] {
            if (alive.lock()) installationPhase.set(phase);
        });
    };
    runInBackground<InstallationOutcome>(
        [installer = installer_, discovery = discovery_, tool, progress] {
            // The result type needs a value to start with; what the installer returns, or a caught
            // exception, replaces it.
            InstallationOutcome outcome{std::unexpected(ToolInstallationFailure::failed(installedExecutableMissing))};
            try {
                outcome.result = installer->install(tool, progress);
                // Asked here because it touches the disk and this is still the worker. It is
                // skipped after a failure, which leaves executable false.
                if (outcome.result) outcome.executable = discovery && discovery->isExecutable(*outcome.result);
            } catch (const std::exception& error) {
                // Turned into an ordinary failure, so that the apply step still runs and clears
                // installingToolID.
                outcome.result = std::unexpected(ToolInstallationFailure::failed(error.what()));
            }
            return outcome;
        },
        [this, tool, done = std::move(done)](InstallationOutcome outcome) mutable {
            auto record = [&](const ToolInstallationFailure& failure) {
                // A missing prerequisite is kept apart from other failures: the tool goes into
                // needsNode and gets no message, while other kinds store their message, or an
                // empty text without one.
                if (failure.kind() == ToolInstallationFailure::Kind::prerequisiteMissing) {
                    auto missing = needsNode.get();
                    missing.insert(tool.id);
                    needsNode.set(std::move(missing));
                } else {
                    auto failures = installationFailures.get();
                    failures[tool.id] = failure.message().value_or("");
                    installationFailures.set(std::move(failures));
                }
            };
            if (!outcome.result) {
                record(outcome.result.error());
                finishInstallation(std::move(done));
                return;
            }
            // A reported success is not enough. A file the discovery does not accept is recorded
            // as a failure and gets no override.
            if (!outcome.executable) {
                record(ToolInstallationFailure::failed(installedExecutableMissing));
                finishInstallation(std::move(done));
                return;
            }
            // The installed path becomes an override, which tells the scan below where the new
            // file lies and lasts beyond this run.
            auto changedOverrides = overrides.get();
            changedOverrides[tool.id] = outcome.result->string();
            overrides.set(std::move(changedOverrides));
            saveOverrides();
            // The installation counts as running until this scan is done, so canInstall() does not
            // turn true on detections that lack the new tool.
            refreshDetections([this, done = std::move(done)]() mutable { finishInstallation(std::move(done)); });
        });
}

void OnboardingModel::finishInstallation(Completion done) {
    // Cleared before the completion runs, so that the completion may start the next installation.
    installingToolID.set(std::nullopt);
    if (done) done();
}

// ---- Local engine and hardware

void OnboardingModel::setSelectedEngineID(std::string id) {
    // Stops here when the id did not change, so choosing the same engine again keeps the lists and
    // the chosen model.
    if (!selectedEngineID_.set(std::move(id))) return;
    // The model lists belong to the engine; loads still running for the
    // previous one find their request outdated.
    installedModels.set({});
    popularModels.set({});
    selectedModelID.set("");
    catalogRequest_ = freshID();
    onlineRequest_ = freshID();
    // A search still waiting for its delay was typed for the previous engine's list.
    if (searchTask_ != 0) executor_.cancel(searchTask_);
    searchTask_ = 0;
}

// An engine can be chosen when a scan has finished, the hardware suits it and its program was
// found. The engine's id doubles as the id of its tool in the detections.
bool OnboardingModel::canSelectEngine(const LocalEngine& engine) const {
    if (!didScan.get() || isScanning.get()) return false;
    if (!engine.supports(hardware.get())) return false;
    return foundDetection(detections.get(), engine.id);
}

bool OnboardingModel::hasAvailableEngine() const {
    const auto& engines = LocalAICatalog::engines();
    return std::any_of(engines.begin(), engines.end(), [&](const LocalEngine& e) { return canSelectEngine(e); });
}

// The selected id must belong to a catalogue engine that can be chosen right now, so the answer
// can change with each scan or hardware detection without a new selection.
bool OnboardingModel::canChooseLocalModel() const {
    for (const auto& engine : LocalAICatalog::engines())
        if (engine.id == selectedEngineID() && canSelectEngine(engine)) return true;
    return false;
}

// Keeps a usable selection, otherwise takes the first usable engine in catalogue order. If the
// third engine was selected and a scan no longer finds it, the first usable one takes over, and
// its lists and model start empty. localSelection is not changed here.
void OnboardingModel::reconcileEngineSelection() {
    if (!didScan.get() || isScanning.get() || canChooseLocalModel()) return;
    for (const auto& engine : LocalAICatalog::engines()) {
        if (canSelectEngine(engine)) {
            setSelectedEngineID(engine.id);
            return;
        }
    }
    // No engine is usable: the selection is cleared instead of pointing at one that cannot run.
    setSelectedEngineID("");
}

// Asks for a usable engine but not for a model; the model is checked later by
// canSaveLocalSelection().
void OnboardingModel::continueToLocalModel() {
    if (step.get() == localAIStep && canChooseLocalModel() && localSetupStep.get() != LocalSetupStep::model)
        localSetupStep.set(LocalSetupStep::model);
}

void OnboardingModel::detectHardware(std::shared_ptr<VelmarLocalAI::LocalHardwareDetecting> detector, Completion done) {
    // A second request during a detection is not queued; its completion runs at once with the old
    // hardware values still in place.
    if (isDetectingHardware.get() || !detector) {
        if (done) done();
        return;
    }
    isDetectingHardware.set(true);
    runInBackground<VelmarLocalAI::LocalHardware>([detector] { return detector->detect(); },
                                                  [this, done = std::move(done)](VelmarLocalAI::LocalHardware found) {
                                                      // Set before the engine is reconciled, because the
                                                      // engine check reads this property. If no scan has
                                                      // finished yet, reconciling does nothing and the end
                                                      // of the first scan makes up for it.
                                                      hardware.set(std::move(found));
                                                      reconcileEngineSelection();
                                                      isDetectingHardware.set(false);
                                                      if (done) done();
                                                  });
}

VelmarLocalAI::LocalAISuitability OnboardingModel::localSuitability() const {
    return VelmarLocalAI::LocalAISuitability::assess(hardware.get());
}

// A binding verified earlier is not enough: its engine must also appear as found in the latest
// detections. If a scan loses the engine, the binding stays stored but is no longer handed out.
bool OnboardingModel::localConfigurationReady() const {
    const auto& binding = verifiedLocalBinding.get();
    return binding && foundDetection(detections.get(), binding->engineID);
}

std::optional<VelmarCore::LocalModelBinding> OnboardingModel::localModelBinding() const {
    return localConfigurationReady() ? verifiedLocalBinding.get() : std::nullopt;
}

std::vector<std::string> OnboardingModel::availableProjectHarnessIDs() const {
    std::vector<std::string> ids;
    for (const auto& d : detections.get()) {
        if (d.tool.category != ToolCategory::harness || !d.isFound()) continue;
        // This harness is offered only together with a ready local model; the other harnesses just
        // have to be found.
        if (d.tool.id == "opencode" && !localConfigurationReady()) continue;
        ids.push_back(d.tool.id);
    }
    return ids;
}

bool OnboardingModel::canSaveLocalSelection() const {
    if (!canChooseLocalModel()) return false;
    const auto& models = installedModels.get();
    // The chosen model must be in the current list, marked as installed and not on its way out, so
    // a selection cannot be saved while removeModel() is deleting its files.
    return std::any_of(models.begin(), models.end(), [&](const VelmarLocalAI::CatalogModel& model) {
        return model.id == selectedModelID.get() && model.installed &&
               !removingModels.get().contains(VelmarLocalAI::modelKey(selectedEngineID(), model.id));
    });
}

void OnboardingModel::saveLocalSelection(bool advanceOnboarding) {
    // With true the call counts only on the model page of the local AI step; with false it saves
    // without moving the wizard.
    if (advanceOnboarding && (step.get() != localAIStep || localSetupStep.get() != LocalSetupStep::model)) return;
    if (!canSaveLocalSelection()) return;
    LocalAISelection selection(selectedEngineID(), selectedModelID.get());
    localSelection.set(selection);
    // The list has just confirmed the model as installed, so the binding counts as verified
    // without asking the engine again.
    verifiedLocalBinding.set(VelmarCore::LocalModelBinding(selection.engineID, selection.modelID));
    // As with the shell, a failed write removes the old record, so the next start does not bring
    // back a replaced model.
    if (!selection.save(defaults_)) (void)defaults_.remove(LocalAISelection::defaultsKey);
    if (advanceOnboarding) step.set(shellStep);
}

// Forgets the local choice in memory and in the defaults, so a restart does not restore it. The
// current step is not checked: the wizard goes to the shell step from wherever it is.
void OnboardingModel::skipLocalAI() {
    localSetupStep.set(LocalSetupStep::engine);
    localSelection.set(std::nullopt);
    verifiedLocalBinding.set(std::nullopt);
    (void)defaults_.remove(LocalAISelection::defaultsKey);
    step.set(shellStep);
}

// ---- Background calls

template <typename Result>
void OnboardingModel::runCall(std::stop_source stop, std::function<Result(std::stop_token)> work,
                              std::function<void(Result, bool)> apply) {
    // Unlike runInBackground(), which shares one worker, each call gets its own thread, so a slow
    // download does not hold up a scan. The copy of the stop source in calls_ shares its state
    // with the caller's, which lets the destructor stop the call.
    const auto id = freshID();
    calls_.emplace(id, stop);
    std::weak_ptr<int> alive = alive_;
    VelmarPlatform::Executor& executor = executor_;
    std::thread([this, alive, &executor, id, stop, work = std::move(work), apply = std::move(apply)]() mutable {
        // The work sees the token and its own captures. The model pointer in this closure is not
        // used before the check on the executor.
        auto result = std::make_shared<Result>(work(stop.get_token()));
        executor.post([this, alive, id, stop, result, apply = std::move(apply)] {
            if (!alive.lock()) return;
            calls_.erase(id);
            // The flag is read at delivery, not when the work ended. A stop requested after the
            // work succeeded but before this point is therefore still reported as stopped.
            apply(std::move(*result), stop.stop_requested());
        });
    }).detach();
}

// Empty both when the tool is not in the detections and when it was listed without a path.
std::optional<std::string> OnboardingModel::executableOf(const std::string& toolID) const {
    const ToolDetection* detection = firstDetection(detections.get(), toolID);
    if (detection == nullptr || !detection->executableURL) return std::nullopt;
    return detection->executableURL->string();
}

// ---- Local model lists, search and removal

void OnboardingModel::loadModels(Completion done) {
    if (!canChooseLocalModel()) {
        if (done) done();
        return;
    }
    const std::string engine = selectedEngineID();
    const auto request = freshID();
    // Numbers this load. A later load or a change of engine stores another number, and the answer
    // to this one then no longer touches the list.
    catalogRequest_ = request;
    installedModels.set({});
    popularModels.set({});
    installedModelsFailed.set(false);
    popularModelsFailed.set(false);
    loadingInstalledModels.set(true);
    loadingPopularModels.set(true);
    // Both loads report here; the completion runs after the second.
    auto remaining = std::make_shared<int>(2);
    auto finished = [remaining, done = std::move(done)] {
        // Needs no lock, as both loads report on the executor: the count goes from 2 to 1 to 0,
        // and done runs at 0.
        if (--*remaining == 0 && done) done();
    };
    loadInstalled(engine, executableOf(engine), request, finished);
    // Listeners woken by the writes above may have changed the engine or begun another load. The
    // online half is then skipped but still counted, as done would otherwise wait forever.
    if (catalogRequest_ == request) refreshOnlineModels(finished);
    else finished();
}

void OnboardingModel::loadInstalled(const std::string& engine, const std::optional<std::string>& executable,
                                    std::uint64_t request, Completion done) {
    // Remembers how many removals had succeeded when the listing was requested. If it was 4 and a
    // removal makes it 5 meanwhile, the listing may still contain the removed model and is
    // discarded.
    const auto revision = inventoryRevision_;
    runCall<VelmarLocalAI::CatalogResult>(
        std::stop_source(),
        [catalog = modelCatalog_, engine, executable](std::stop_token stop) -> VelmarLocalAI::CatalogResult {
            if (!catalog) return std::unexpected(VelmarLocalAI::CatalogError::unavailable);
            return catalog->installed(engine, executable, stop);
        },
        [this, engine, request, revision, done = std::move(done)](VelmarLocalAI::CatalogResult result, bool stopped) {
            const bool current = catalogRequest_ == request;
            const auto& selection = localSelection.get();
            if (result) {
                if (current && inventoryRevision_ == revision && !stopped) {
                    std::vector<VelmarLocalAI::CatalogModel> kept;
                    // Leaves out models with a download card or a cancelled download, even when
                    // the engine reports them.
                    for (auto& model : *result)
                        if (!inventoryExcludes(model, engine)) kept.push_back(std::move(model));
                    installedModels.set(std::move(kept));
                    // The saved choice is checked against the filtered list when it belongs to
                    // this engine. A model that is missing there loses its binding, while
                    // localSelection itself stays.
                    if (selection && selection->engineID == engine) {
                        const auto& models = installedModels.get();
                        const bool installed = std::any_of(models.begin(), models.end(), [&](const auto& m) {
                            return m.id == selection->modelID && m.installed;
                        });
                        verifiedLocalBinding.set(installed ? std::optional(VelmarCore::LocalModelBinding(
                                                                 selection->engineID, selection->modelID))
                                                           : std::nullopt);
                    }
                }
            } else if (current) {
                // Without a listing the saved model cannot be confirmed, so the binding is
                // withdrawn until a later load succeeds.
                if (selection && selection->engineID == engine) verifiedLocalBinding.set(std::nullopt);
                installedModelsFailed.set(true);
            }
            // Compared afresh, since listeners of the writes above may have begun a newer load. An
            // outdated answer must not lower the flag of the load that replaced it, but it still
            // runs its completion.
            if (catalogRequest_ == request) loadingInstalledModels.set(false);
            if (done) done();
        });
}

bool OnboardingModel::inventoryExcludes(const VelmarLocalAI::CatalogModel& model, const std::string& engine) const {
    using VelmarLocalAI::ModelDownloadIdentity;
    // A card exists while a download runs and after it failed, so an engine that already lists the
    // unfinished model does not make it look installed.
    for (const auto& [key, card] : modelDownloads.get())
        if (card.engineID == engine && ModelDownloadIdentity::matches(model, card.model, engine)) return true;
    // The separator belongs to the prefix: "ollama|" matches keys of that engine and not those of
    // an engine whose id merely starts the same way.
    const std::string prefix = engine + "|";
    for (const auto& [key, source] : cancelledDownloads_)
        if (key.starts_with(prefix) && ModelDownloadIdentity::matches(model, source, engine)) return true;
    return false;
}

// Waits for a pause in typing. Each call replaces the timer, so two changes within searchDelay
// lead to one query, sent with the later text.
void OnboardingModel::setModelSearchQuery(std::string query) {
    modelSearchQuery_.set(std::move(query));
    // Makes the answer to a query still under way outdated now, not just when the delayed query
    // starts.
    onlineRequest_ = freshID();
    if (searchTask_ != 0) executor_.cancel(searchTask_);
    popularModels.set({});
    popularModelsFailed.set(false);
    // Raised for the waiting time as well, so the emptied list does not look like a search without
    // hits.
    loadingPopularModels.set(true);
    std::weak_ptr<int> alive = alive_;
    searchTask_ = executor_.postAfter(searchDelay, [this, alive] {
        if (!alive.lock()) return;
        // Zero means that no timer is pending; left as it was, the number would later be used to
        // cancel a timer that has already fired.
        searchTask_ = 0;
        refreshOnlineModels();
    });
}

void OnboardingModel::refreshOnlineModels(Completion done) {
    if (!canChooseLocalModel()) {
        // setModelSearchQuery() may have raised the flag before the engine became unusable, so it
        // is lowered here although nothing is loaded.
        loadingPopularModels.set(false);
        if (done) done();
        return;
    }
    const std::string engine = selectedEngineID();
    // A query of blanks becomes empty and brings the popular models; " code " searches for "code".
    const std::string query = VelmarCore::trimmingWhitespaceAndNewlines(modelSearchQuery());
    const auto request = freshID();
    onlineRequest_ = request;
    loadingPopularModels.set(true);
    popularModelsFailed.set(false);
    runCall<VelmarLocalAI::CatalogResult>(
        std::stop_source(),
        [catalog = modelCatalog_, engine, query](std::stop_token stop) -> VelmarLocalAI::CatalogResult {
            if (!catalog) return std::unexpected(VelmarLocalAI::CatalogError::unavailable);
            return query.empty() ? catalog->popular(engine, stop) : catalog->search(engine, query, stop);
        },
        [this, engine, request, done = std::move(done)](VelmarLocalAI::CatalogResult result, bool stopped) {
            // Of several overlapping queries the latest alone may fill the list or report a
            // failure. Slow answers to earlier text end up here without effect, apart from their
            // completion.
            if (onlineRequest_ == request && !stopped) {
                if (!result) popularModelsFailed.set(true);
                else if (selectedEngineID() == engine) popularModels.set(std::move(*result));
            }
            if (onlineRequest_ == request) loadingPopularModels.set(false);
            if (done) done();
        });
}

std::vector<VelmarLocalAI::CatalogModel> OnboardingModel::visiblePopularModels() const {
    // Collected in lower case, so the comparisons below ignore differences in capitals between the
    // engine's list and the online one.
    std::set<std::string> ids, names;
    for (const auto& model : installedModels.get()) {
        ids.insert(VelmarCore::lowercased(model.id));
        names.insert(VelmarCore::lowercased(model.name));
    }
    std::vector<VelmarLocalAI::CatalogModel> shown;
    for (const auto& model : popularModels.get()) {
        const auto key = VelmarLocalAI::modelKey(selectedEngineID(), model.id);
        // Models with a card are shown by visibleDownloads() instead.
        if (modelDownloads.get().contains(key)) continue;
        // The engine may list a downloaded model under another id than the online catalogue. The
        // id noted by verifyDownload() bridges the two, and the entry is hidden just as long as
        // that id is installed; after a removal it shows up again.
        if (auto done = completedDownloadIDs_.find(key);
            done != completedDownloadIDs_.end() && ids.contains(VelmarCore::lowercased(done->second)))
            continue;
        if (ids.contains(VelmarCore::lowercased(model.id))) continue;
        std::string shortName = model.name;
        // Reduces the name to its last part, ignoring slashes at the end. For "org/Tiny-7B/" end
        // drops from 12 to 11, the last slash before it is at 3, and 7 characters from 4 give
        // "Tiny-7B". A name made of slashes alone stays as it is.
        std::size_t end = shortName.size();
        while (end > 0 && shortName[end - 1] == '/') --end;
        if (end > 0) {
            const auto slash = shortName.rfind('/', end - 1);
            shortName = shortName.substr(slash == std::string::npos ? 0 : slash + 1,
                                         end - (slash == std::string::npos ? 0 : slash + 1));
        }
        if (names.contains(VelmarCore::lowercased(shortName))) continue;
        // Models too large for this hardware are left out unless the user asked for them; the test
        // reads the hardware afresh on each call.
        if (!showLargeModels.get() && model.fitKey(hardware.get()) == "catalog.fit.large") continue;
        shown.push_back(model);
    }
    return shown;
}

bool OnboardingModel::isRemoving(const VelmarLocalAI::CatalogModel& model) const {
    return removingModels.get().contains(VelmarLocalAI::modelKey(selectedEngineID(), model.id));
}

void OnboardingModel::removeModel(const VelmarLocalAI::CatalogModel& model, const std::string& engineID, Completion done) {
    const auto key = VelmarLocalAI::modelKey(engineID, model.id);
    const auto& models = installedModels.get();
    const bool listed = std::any_of(models.begin(), models.end(), [&](const auto& m) { return m.id == model.id; });
    // Refuses engines other than these two, an engine that is not selected, a model that is not
    // listed as installed, and a second removal of the same model. The completion runs at once in
    // these cases.
    if (engineID != selectedEngineID() || (engineID != "omlx" && engineID != "ollama") || !model.installed || !listed ||
        removingModels.get().contains(key)) {
        if (done) done();
        return;
    }
    auto removing = removingModels.get();
    // While the key is in this set, canSaveLocalSelection() rejects the model and another removal
    // is refused.
    removing.insert(key);
    removingModels.set(std::move(removing));
    using Removal = std::expected<void, VelmarLocalAI::EngineError>;
    runCall<Removal>(
        std::stop_source(),
        [remover = modelRemover_, model, engineID, executable = executableOf(engineID)](std::stop_token stop) -> Removal {
            if (!remover) return std::unexpected(VelmarLocalAI::EngineError::of(VelmarLocalAI::ModelDownloadFailure::failed));
            return remover->remove(model, engineID, executable, stop);
        },
        [this, model, engineID, key, done = std::move(done)](Removal result, bool) {
            if (result) {
                // Makes listings requested before this point outdated for loadInstalled(), so that
                // they cannot bring the model back into the list.
                ++inventoryRevision_;
                // The user may have changed the engine during the removal; the list then belongs
                // to the other engine and is left alone.
                if (selectedEngineID() == engineID) {
                    auto kept = installedModels.get();
                    std::erase_if(kept, [&](const auto& m) { return m.id == model.id; });
                    installedModels.set(std::move(kept));
                    if (selectedModelID.get() == model.id) selectedModelID.set("");
                }
                const auto& selection = localSelection.get();
                // The removed model was the saved choice, so the choice, its binding and the
                // stored record go together. This applies whichever engine is selected by now.
                if (selection && selection->engineID == engineID && selection->modelID == model.id) {
                    localSelection.set(std::nullopt);
                    verifiedLocalBinding.set(std::nullopt);
                    (void)defaults_.remove(LocalAISelection::defaultsKey);
                }
            } else {
                removalError.set(text("remove.error", model.name));
            }
            auto removing = removingModels.get();
            // Taken out after success and failure alike, since the model could otherwise not be
            // removed again in this run.
            removing.erase(key);
            removingModels.set(std::move(removing));
            if (done) done();
        });
}

// ---- Local model downloads

// One attempt at a download, fixed at its start.
struct OnboardingModel::Download {
    std::string key;
    // Compared with downloadAttempts_ to tell whether this attempt is still the latest for its
    // key.
    std::uint64_t attempt;
    VelmarLocalAI::CatalogModel model;
    std::string engineID;
    std::optional<std::string> executable;
    // Copies share one stop state. The same state is held by downloadTasks_ and by the running
    // call, so a request through one of them reaches the others.
    std::stop_source stop;
};

// Changes a copy of the map and sets it back, so the property reports the change. A missing card
// is not created, so a late report cannot revive one that was erased.
void OnboardingModel::writeCard(const std::string& key,
                                const std::function<void(VelmarLocalAI::ModelDownloadCard&)>& change) {
    auto cards = modelDownloads.get();
    auto found = cards.find(key);
    if (found == cards.end()) return;
    change(found->second);
    modelDownloads.set(std::move(cards));
}

void OnboardingModel::eraseCard(const std::string& key) {
    auto cards = modelDownloads.get();
    // Nothing erased means nothing to announce, so the property is not set.
    if (cards.erase(key) == 0) return;
    modelDownloads.set(std::move(cards));
}

// Entries stay after a download has ended, so its number counts as current until the key is
// started again. If attempt 7 is followed by 9, reports that still carry 7 are ignored.
bool OnboardingModel::attemptIsCurrent(const std::string& key, std::uint64_t attempt) const {
    const auto found = downloadAttempts_.find(key);
    return found != downloadAttempts_.end() && found->second == attempt;
}

void OnboardingModel::startModelDownload(const VelmarLocalAI::CatalogModel& model) {
    if (!canChooseLocalModel() || model.installed) return;
    const auto& listed = popularModels.get();
    // The model must come from the online list now shown, so a click on an entry that has just
    // been replaced starts nothing.
    if (std::none_of(listed.begin(), listed.end(), [&](const auto& m) { return m.id == model.id; })) return;
    const std::string engine = selectedEngineID();
    const auto key = VelmarLocalAI::modelKey(engine, model.id);
    // One download per engine and model; a finished or failed one has left this table and does not
    // block a new start.
    if (downloadTasks_.contains(key)) return;
    // A stop that the engine did not confirm has to be dismissed through cancelModelDownload()
    // first. Cards with another failure may be retried directly, which replaces them below.
    if (auto card = modelDownloads.get().find(key);
        card != modelDownloads.get().end() && card->second.errorKey == std::optional<std::string>("download.error.cancel"))
        return;

    auto download = std::make_shared<Download>(Download{key, freshID(), model, engine, executableOf(engine), {}});
    downloadAttempts_[key] = download->attempt;
    // A new attempt lifts the mark of an earlier cancellation, which would otherwise hide the
    // model in installed listings after a successful download.
    cancelledDownloads_.erase(key);
    auto cards = modelDownloads.get();
    cards.insert_or_assign(key, VelmarLocalAI::ModelDownloadCard(engine, model));
    modelDownloads.set(std::move(cards));
    // The second value is the verification timer; 0 means that none is pending.
    downloadTasks_[key] = DownloadTask{download->stop, 0};

    std::weak_ptr<int> alive = alive_;
    VelmarPlatform::Executor& executor = executor_;
    // Reports come from the transfer's own thread and are applied here.
    VelmarLocalAI::ModelDownloadProgressHandler progress = [this, alive, &executor, key,
                                                            attempt = download->attempt](const auto& report) {
        // The report is copied into the closure because it is applied after the transfer's call
        // has returned.
        executor.post([this, alive, key, attempt, report] {
            if (alive.lock()) updateDownload(key, attempt, report);
        });
    };
    using Transfer = std::expected<void, VelmarLocalAI::ModelDownloadFailure>;
    runCall<Transfer>(
        download->stop,
        [downloader = modelDownloader_, download, progress](std::stop_token stop) -> Transfer {
            if (!downloader) return std::unexpected(VelmarLocalAI::ModelDownloadFailure::engineUnavailable);
            return downloader->download(download->model, download->engineID, download->executable, progress, stop);
        },
        [this, download](Transfer result, bool stopped) {
            // A newer attempt owns the card and the task by now, so this result must not touch
            // them.
            if (!attemptIsCurrent(download->key, download->attempt)) return;
            // A stop the engine confirmed is the user's cancellation; one it
            // did not confirm shows as the cancellation failure.
            if (!result && result.error() == VelmarLocalAI::ModelDownloadFailure::stopped)
                return finishDownloadByCancellation(*download);
            if (!result) return failDownload(*download, VelmarLocalAI::messageKey(result.error()));
            // The transfer succeeded, but a stop was requested before the result arrived here; the
            // user's wish wins and the model is not verified.
            if (stopped) return finishDownloadByCancellation(*download);
            updateDownload(download->key, download->attempt, VelmarLocalAI::ModelDownloadProgress(1.0, true));
            // The end of the transfer is not taken as proof: the model counts as installed once
            // the engine lists it.
            verifyDownload(download, 1);
        });
}

void OnboardingModel::updateDownload(const std::string& key, std::uint64_t attempt,
                                     const VelmarLocalAI::ModelDownloadProgress& progress) {
    if (!attemptIsCurrent(key, attempt)) return;
    writeCard(key, [&](VelmarLocalAI::ModelDownloadCard& card) {
        using Phase = VelmarLocalAI::ModelDownloadCard::Phase;
        // Reports sent before the transfer noticed the stop would otherwise turn the card back to
        // downloading.
        if (card.phase == Phase::cancelling) return;
        card.fraction = progress.fraction;
        card.phase = progress.verifying ? Phase::verifying : Phase::downloading;
    });
}

// Asks the engine for its models until the new one appears, with a pause after each miss. If
// verificationPasses were 3, there would be three listings and three pauses, as the last miss is
// also followed by a pause before the failure is shown.
void OnboardingModel::verifyDownload(std::shared_ptr<Download> download, int pass) {
    if (download->stop.stop_requested()) return finishDownloadByCancellation(*download);
    runCall<VelmarLocalAI::CatalogResult>(
        download->stop,
        [catalog = modelCatalog_, download](std::stop_token stop) -> VelmarLocalAI::CatalogResult {
            if (!catalog) return std::unexpected(VelmarLocalAI::CatalogError::unavailable);
            return catalog->installed(download->engineID, download->executable, stop);
        },
        [this, download, pass](VelmarLocalAI::CatalogResult result, bool stopped) {
            if (!attemptIsCurrent(download->key, download->attempt)) return;
            if (stopped) return finishDownloadByCancellation(*download);
            // A listing that fails ends the download at once; the further passes are meant for a
            // model that is merely not listed yet.
            if (!result) return failDownload(*download, "download.error.failed");
            // Points into result, which lives until this closure returns; the list update below
            // copies the model out of it.
            const VelmarLocalAI::CatalogModel* match = nullptr;
            for (const auto& model : *result)
                if (VelmarLocalAI::ModelDownloadIdentity::matches(model, download->model, download->engineID)) {
                    match = &model;
                    break;
                }
            if (match != nullptr) {
                // Keeps the id under which the engine lists the model, for visiblePopularModels()
                // to hide the online entry.
                completedDownloadIDs_[download->key] = match->id;
                eraseCard(download->key);
                // With another engine selected the visible list is not its own; the model then
                // appears at the next load for its engine.
                if (selectedEngineID() == download->engineID) {
                    auto models = installedModels.get();
                    // An entry with the same id is replaced, so the model is not listed twice.
                    std::erase_if(models, [&](const auto& m) { return m.id == match->id; });
                    models.push_back(*match);
                    installedModels.set(std::move(models));
                    installedModelsFailed.set(false);
                }
                return endDownload(*download);
            }
            // Not listed yet: pause a second on the executor's clock and ask again.
            std::weak_ptr<int> alive = alive_;
            auto task = downloadTasks_.find(download->key);
            // Without a task the download has already ended, so no further pass is planned.
            if (task == downloadTasks_.end()) return;
            task->second.pause = executor_.postAfter(verificationPause, [this, alive, download, pass] {
                if (!alive.lock() || !attemptIsCurrent(download->key, download->attempt)) return;
                // The timer has fired, so its number is cleared; cancelModelDownload() would
                // otherwise take the download for paused and finish it there.
                if (auto running = downloadTasks_.find(download->key); running != downloadTasks_.end())
                    running->second.pause = 0;
                if (pass < verificationPasses) return verifyDownload(download, pass + 1);
                // After the last pass a requested stop is shown as a cancellation rather than as a
                // failed verification.
                if (download->stop.stop_requested()) return finishDownloadByCancellation(*download);
                failDownload(*download, "download.error.verify");
            });
        });
}

void OnboardingModel::finishDownloadByCancellation(const Download& download) {
    // Remembered so that inventoryExcludes() keeps the model out of later listings, should the
    // engine report what the transfer left behind. Of the passed download, key, attempt, model and
    // engine are read here; the path and the stop source are not.
    cancelledDownloads_.insert_or_assign(download.key, download.model);
    eraseCard(download.key);
    if (selectedEngineID() == download.engineID) {
        auto models = installedModels.get();
        // Compares by download identity rather than by id, because the engine may list the model
        // under another name.
        std::erase_if(models, [&](const auto& m) {
            return VelmarLocalAI::ModelDownloadIdentity::matches(m, download.model, download.engineID);
        });
        installedModels.set(std::move(models));
    }
    endDownload(download);
}

// Keeps the card, so the user can see the reason and retry or dismiss it. Ending the task is what
// makes a retry possible, as startModelDownload() refuses keys with a task.
void OnboardingModel::failDownload(const Download& download, std::string errorKey) {
    writeCard(download.key, [&](VelmarLocalAI::ModelDownloadCard& card) {
        card.phase = VelmarLocalAI::ModelDownloadCard::Phase::failed;
        // Moving is fine because writeCard() calls the change at most once.
        card.errorKey = std::move(errorKey);
    });
    endDownload(download);
}

void OnboardingModel::endDownload(const Download& download) {
    // An older attempt must not erase the task of the one that replaced it, or that download could
    // no longer be stopped.
    if (attemptIsCurrent(download.key, download.attempt)) downloadTasks_.erase(download.key);
}

void OnboardingModel::cancelModelDownload(const VelmarLocalAI::ModelDownloadCard& shown) {
    // The caller may pass a card of the map that the writes below replace.
    const VelmarLocalAI::ModelDownloadCard card = shown;
    const auto key = VelmarLocalAI::ModelDownloadCard::key(card.engineID, card.model.id);
    if (auto task = downloadTasks_.find(key); task != downloadTasks_.end()) {
        // Marked before the stop is requested, so that progress reports arriving from now on are
        // ignored by updateDownload().
        writeCard(key, [](VelmarLocalAI::ModelDownloadCard& stored) {
            stored.phase = VelmarLocalAI::ModelDownloadCard::Phase::cancelling;
        });
        // A running transfer or listing now ends through its own apply step, which removes the
        // card and the task.
        task->second.stop.request_stop();
        // A pause in verification ends now rather than after its second.
        if (task->second.pause != 0) {
            // During a pause no call is running that could report the stop, so the timer is
            // withdrawn and the end is posted here instead.
            executor_.cancel(task->second.pause);
            task->second.pause = 0;
            const auto attempt = downloadAttempts_[key];
            std::weak_ptr<int> alive = alive_;
            executor_.post([this, alive, key, attempt, model = card.model, engine = card.engineID] {
                // Checked again because the closure runs later, when the model may be gone or the
                // key may have a new attempt.
                if (!alive.lock() || !attemptIsCurrent(key, attempt)) return;
                finishDownloadByCancellation(Download{key, attempt, model, engine, std::nullopt, {}});
            });
        }
        return;
    }
    // A failed card is dismissed, also one the engine reported cancelled:
    // otherwise it could be neither retried nor dismissed for the whole run.
    if (card.phase != VelmarLocalAI::ModelDownloadCard::Phase::failed) return;
    eraseCard(key);
    // A dismissed failure is remembered like a cancellation, so remains that the engine lists do
    // not appear as an installed model. A new start under the same key removes the mark.
    cancelledDownloads_.insert_or_assign(key, card.model);
}

// Downloads go on when the engine is changed; their cards are merely hidden here until their
// engine is selected again.
std::vector<VelmarLocalAI::ModelDownloadCard> OnboardingModel::visibleDownloads() const {
    std::vector<VelmarLocalAI::ModelDownloadCard> shown;
    // The map is ordered by key already.
    for (const auto& [key, card] : modelDownloads.get())
        if (card.engineID == selectedEngineID()) shown.push_back(card);
    return shown;
}

}  // namespace VelmarOnboarding
