#include "VelmarOnboarding/OnboardingModel.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <exception>

#include "VelmarCore/TerminalShellCatalog.h"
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

std::vector<VelmarCore::HarnessChoice> derivedChoices(const std::vector<ToolDescriptor>& tools) {
    std::vector<VelmarCore::HarnessChoice> choices;
    for (const auto& tool : tools) {
        if (tool.category != ToolCategory::harness) continue;
        choices.emplace_back(tool.id, tool.name, tool.summary, tool.id, std::nullopt, std::nullopt);
    }
    return choices;
}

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

std::string loginShell() {
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_shell != nullptr)
        return entry->pw_shell;
    return {};
}

const ToolDetection* firstDetection(const std::vector<ToolDetection>& detections, std::string_view id) {
    for (const auto& d : detections)
        if (d.tool.id == id) return &d;
    return nullptr;
}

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

std::string OnboardingModel::defaultShellID(std::string_view loginShellPath) {
    const auto name = fs::path(loginShellPath).filename().string();
    for (const auto& shell : VelmarCore::TerminalShellCatalog::tools())
        if (shell.executable == name) return shell.id;
    return "shell.bash";
}

OnboardingModel::OnboardingModel(std::vector<ToolDescriptor> tools,
                                 std::shared_ptr<VelmarCore::ToolDiscovering> discovery,
                                 VelmarPlatform::UserDefaults defaults, VelmarLocalAI::LocalHardware initialHardware,
                                 std::optional<std::vector<VelmarCore::HarnessChoice>> harnessChoices,
                                 std::shared_ptr<VelmarCore::ToolInstalling> installer,
                                 VelmarPlatform::Executor& executor, std::vector<std::string> preferredLanguages,
                                 std::shared_ptr<const TextTables> texts)
    : completed(false),
      selectedShellID(defaultShellID(loginShell())),
      hardware(std::move(initialHardware)),
      discovery_(std::move(discovery)),
      installer_(std::move(installer)),
      executor_(executor),
      defaults_(std::move(defaults)),
      preferredLanguages_(std::move(preferredLanguages)),
      texts_(texts ? std::move(texts) : std::make_shared<const TextTables>(std::nullopt)),
      worker_(std::make_unique<SerialWorker>()) {
    nativeLanguage_ = AppLanguagePreferences::nativeLanguage(defaults_, preferredLanguages_);
    harnessChoices_ = harnessChoices ? std::move(*harnessChoices) : derivedChoices(tools);

    if (auto selection = LocalAISelection::load(defaults_)) {
        selectedEngineID_.set(selection->engineID);
        selectedModelID.set(selection->modelID);
        localSelection.set(std::move(*selection));
    } else if (auto engine = LocalAICatalog::recommendedEngine(hardware.get())) {
        selectedEngineID_.set(engine->id);
    }

    if (auto shell = VelmarCore::TerminalShellSelection::load(defaults_)) {
        selectedShellID.set(shell->id);
        shellSelection.set(std::move(*shell));
    }

    tools_ = std::move(tools);
    for (const auto& shell : VelmarCore::TerminalShellCatalog::tools()) {
        const bool present = std::any_of(tools_.begin(), tools_.end(), [&](const auto& t) { return t.id == shell.id; });
        if (!present) tools_.push_back(shell);
    }

    language_.set(AppLanguagePreferences::decide(defaults_, preferredLanguages_));
    completed.set(defaults_.integerValue(completedVersionKey).value_or(0) > 0);
    overrides.set(savedOverrides(defaults_));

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
    observe(language_);
    observe(selectedEngineID_);
}

OnboardingModel::~OnboardingModel() = default;

template <typename T>
void OnboardingModel::observe(VelmarPlatform::Property<T>& property) {
    connections_.push_back(property.changed.connect([this](const T&) { changed.emit(); }));
}

template <typename Result>
void OnboardingModel::runInBackground(std::function<Result()> work, std::function<void(Result)> apply) {
    std::weak_ptr<int> alive = alive_;
    VelmarPlatform::Executor& executor = executor_;
    worker_->run([alive, &executor, work = std::move(work), apply = std::move(apply)]() mutable {
        auto result = std::make_shared<Result>(work());
        executor.post([alive, result, apply = std::move(apply)] {
            if (alive.lock()) apply(std::move(*result));
        });
    });
}

// ---- Language and texts

void OnboardingModel::setLanguage(AppLanguage language) {
    AppLanguagePreferences::store(language, defaults_);
    language_.set(language);
}

std::string OnboardingModel::lookup(std::string_view key, const std::vector<TextArgument>& arguments) const {
    const auto code = toString(language());
    // Without the language's own table the process's localisation answers.
    const TextTable* table = texts_->table(code);
    if (table == nullptr) table = texts_->table(nativeLanguage_);
    if (table == nullptr) return std::string(key);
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
            if (!canContinue()) return;
            localSetupStep.set(LocalSetupStep::engine);
            step.set(localAIStep);
            break;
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
        localSetupStep.set(localSelection.get() ? LocalSetupStep::model : LocalSetupStep::engine);
    } else {
        step.set(std::max(0, step.get() - 1));
    }
}

bool OnboardingModel::canContinue() const {
    return didScan.get() && !isScanning.get() && !installingToolID.get() && hasTmux();
}

bool OnboardingModel::hasTmux() const { return foundDetection(detections.get(), "tmux"); }

void OnboardingModel::finish() {
    if (step.get() != readyStep || !canContinue() || !shellSelection.get()) return;
    (void)defaults_.set(completedVersionKey, 1);
    completed.set(true);
}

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

bool OnboardingModel::canSaveShellSelection() const {
    return !isScanning.get() && foundDetection(shellDetections(), selectedShellID.get());
}

void OnboardingModel::saveShellSelection(bool advanceOnboarding) {
    if (advanceOnboarding && step.get() != shellStep) return;
    if (!canSaveShellSelection()) return;
    const auto shells = shellDetections();
    const ToolDetection* detection = firstDetection(shells, selectedShellID.get());
    if (detection == nullptr || !detection->executableURL) return;
    VelmarCore::TerminalShellSelection selection(detection->tool.id, detection->executableURL->string());
    if (!selection.save(defaults_)) (void)defaults_.remove(VelmarCore::TerminalShellSelection::defaultsKey);
    shellSelection.set(selection);
    if (advanceOnboarding) step.set(readyStep);
}

// ---- Tool scan, executable overrides and installation

bool OnboardingModel::canInstall() const {
    return installer_ != nullptr && !isScanning.get() && !installingToolID.get();
}

int OnboardingModel::harnessCount() const {
    return static_cast<int>(std::count_if(detections.get().begin(), detections.get().end(), [](const ToolDetection& d) {
        return d.isFound() && d.tool.category == ToolCategory::harness;
    }));
}

void OnboardingModel::scan(Completion done) {
    if (installingToolID.get()) {
        if (done) done();
        return;
    }
    refreshDetections(std::move(done));
}

void OnboardingModel::refreshDetections(Completion done) {
    if (isScanning.get()) {
        if (done) done();
        return;
    }
    isScanning.set(true);
    auto scanOverrides = overrides.get();
    if (const auto& shell = shellSelection.get()) {
        for (const auto& catalogued : VelmarCore::TerminalShellCatalog::tools())
            if (catalogued.id == shell->id) scanOverrides[shell->id] = shell->executablePath;
    }
    runInBackground<std::vector<ToolDetection>>(
        [discovery = discovery_, tools = tools_, scanOverrides] {
            if (discovery) return discovery->discover(tools, scanOverrides);
            std::vector<ToolDetection> none;
            for (const auto& tool : tools) none.emplace_back(tool, std::nullopt, std::nullopt, std::nullopt);
            return none;
        },
        [this, done = std::move(done)](std::vector<ToolDetection> found) {
            detections.set(std::move(found));
            didScan.set(true);
            isScanning.set(false);
            reconcileEngineSelection();
            if (done) done();
        });
}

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
    runInBackground<bool>([discovery = discovery_, file] { return discovery && discovery->isExecutable(file); },
                          [this, file, tool, done = std::move(done)](bool executable) mutable {
                              if (!executable) {
                                  errorMessage.set(tool.name);
                                  if (done) done();
                                  return;
                              }
                              auto changedOverrides = overrides.get();
                              changedOverrides[tool.id] = file.string();
                              overrides.set(std::move(changedOverrides));
                              saveOverrides();
                              if (installingToolID.get()) {
                                  if (done) done();
                                  return;
                              }
                              refreshDetections(std::move(done));
                          });
}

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
    if (!canInstall() || tool.category != ToolCategory::harness || foundDetection(detections.get(), tool.id)) {
        if (done) done();
        return;
    }
    installationPhase.set(VelmarCore::InstallationPhase::checking);
    installingToolID.set(tool.id);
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
            InstallationOutcome outcome{std::unexpected(ToolInstallationFailure::failed(installedExecutableMissing))};
            try {
                outcome.result = installer->install(tool, progress);
                if (outcome.result) outcome.executable = discovery && discovery->isExecutable(*outcome.result);
            } catch (const std::exception& error) {
                outcome.result = std::unexpected(ToolInstallationFailure::failed(error.what()));
            }
            return outcome;
        },
        [this, tool, done = std::move(done)](InstallationOutcome outcome) mutable {
            auto record = [&](const ToolInstallationFailure& failure) {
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
            if (!outcome.executable) {
                record(ToolInstallationFailure::failed(installedExecutableMissing));
                finishInstallation(std::move(done));
                return;
            }
            auto changedOverrides = overrides.get();
            changedOverrides[tool.id] = outcome.result->string();
            overrides.set(std::move(changedOverrides));
            saveOverrides();
            refreshDetections([this, done = std::move(done)]() mutable { finishInstallation(std::move(done)); });
        });
}

void OnboardingModel::finishInstallation(Completion done) {
    installingToolID.set(std::nullopt);
    if (done) done();
}

// ---- Local engine and hardware

void OnboardingModel::setSelectedEngineID(std::string id) {
    if (!selectedEngineID_.set(std::move(id))) return;
    // The model lists belong to the engine.
    installedModels.set({});
    selectedModelID.set("");
}

bool OnboardingModel::canSelectEngine(const LocalEngine& engine) const {
    if (!didScan.get() || isScanning.get()) return false;
    if (!engine.supports(hardware.get())) return false;
    return foundDetection(detections.get(), engine.id);
}

bool OnboardingModel::hasAvailableEngine() const {
    const auto& engines = LocalAICatalog::engines();
    return std::any_of(engines.begin(), engines.end(), [&](const LocalEngine& e) { return canSelectEngine(e); });
}

bool OnboardingModel::canChooseLocalModel() const {
    for (const auto& engine : LocalAICatalog::engines())
        if (engine.id == selectedEngineID() && canSelectEngine(engine)) return true;
    return false;
}

void OnboardingModel::reconcileEngineSelection() {
    if (!didScan.get() || isScanning.get() || canChooseLocalModel()) return;
    for (const auto& engine : LocalAICatalog::engines()) {
        if (canSelectEngine(engine)) {
            setSelectedEngineID(engine.id);
            return;
        }
    }
    setSelectedEngineID("");
}

void OnboardingModel::continueToLocalModel() {
    if (step.get() == localAIStep && canChooseLocalModel() && localSetupStep.get() != LocalSetupStep::model)
        localSetupStep.set(LocalSetupStep::model);
}

void OnboardingModel::detectHardware(std::shared_ptr<VelmarLocalAI::LocalHardwareDetecting> detector, Completion done) {
    if (isDetectingHardware.get() || !detector) {
        if (done) done();
        return;
    }
    isDetectingHardware.set(true);
    runInBackground<VelmarLocalAI::LocalHardware>([detector] { return detector->detect(); },
                                                  [this, done = std::move(done)](VelmarLocalAI::LocalHardware found) {
                                                      hardware.set(std::move(found));
                                                      reconcileEngineSelection();
                                                      isDetectingHardware.set(false);
                                                      if (done) done();
                                                  });
}

VelmarLocalAI::LocalAISuitability OnboardingModel::localSuitability() const {
    return VelmarLocalAI::LocalAISuitability::assess(hardware.get());
}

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
        if (d.tool.id == "opencode" && !localConfigurationReady()) continue;
        ids.push_back(d.tool.id);
    }
    return ids;
}

bool OnboardingModel::canSaveLocalSelection() const {
    if (!canChooseLocalModel()) return false;
    const auto& models = installedModels.get();
    return std::any_of(models.begin(), models.end(), [&](const VelmarLocalAI::CatalogModel& model) {
        return model.id == selectedModelID.get() && model.installed &&
               !removingModels.get().contains(VelmarLocalAI::modelKey(selectedEngineID(), model.id));
    });
}

void OnboardingModel::saveLocalSelection(bool advanceOnboarding) {
    if (advanceOnboarding && (step.get() != localAIStep || localSetupStep.get() != LocalSetupStep::model)) return;
    if (!canSaveLocalSelection()) return;
    LocalAISelection selection(selectedEngineID(), selectedModelID.get());
    localSelection.set(selection);
    verifiedLocalBinding.set(VelmarCore::LocalModelBinding(selection.engineID, selection.modelID));
    if (!selection.save(defaults_)) (void)defaults_.remove(LocalAISelection::defaultsKey);
    if (advanceOnboarding) step.set(shellStep);
}

void OnboardingModel::skipLocalAI() {
    localSetupStep.set(LocalSetupStep::engine);
    localSelection.set(std::nullopt);
    verifiedLocalBinding.set(std::nullopt);
    (void)defaults_.remove(LocalAISelection::defaultsKey);
    step.set(shellStep);
}

}  // namespace VelmarOnboarding
