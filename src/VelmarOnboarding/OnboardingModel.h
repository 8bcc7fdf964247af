#pragma once
// The application's one setup object, on the main thread: the interface
// language and the text lookup through which every visible text is found,
// the first-run wizard and its completion, the tool detections with the
// executable overrides and harness installation, the terminal shell choice,
// the local engine choice with the machine's hardware, and the local model
// lists, removals and downloads.
//
// Work that waits (a scan, an installation, a hardware detection) runs on the
// model's own worker thread; its result comes back through the executor and
// is applied on the main thread. Model loads, searches, removals and
// downloads each run on a thread of their own with a stop source, since a
// download would hold the worker for minutes; destruction asks them to stop
// and waits for none. Each such operation takes a completion that
// runs on the main thread once the operation has ended (also when it did
// nothing); a model that is gone by then changes nothing and calls nothing.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "VelmarCore/HarnessChoice.h"
#include "VelmarCore/InstallationPhase.h"
#include "VelmarCore/LocalModelBinding.h"
#include "VelmarCore/TerminalShellSelection.h"
#include "VelmarCore/ToolDescriptor.h"
#include "VelmarCore/ToolDetection.h"
#include "VelmarCore/ToolDiscovering.h"
#include "VelmarCore/ToolInstalling.h"
#include "VelmarLocalAI/EngineModelDownloader.h"
#include "VelmarLocalAI/LocalAI.h"
#include "VelmarOnboarding/AppLanguage.h"
#include "VelmarOnboarding/TextFormatter.h"
#include "VelmarOnboarding/TextTables.h"
#include "VelmarPlatform/Executor.h"
#include "VelmarPlatform/Signal.h"
#include "VelmarPlatform/UserDefaults.h"

namespace VelmarOnboarding {

class SerialWorker;

enum class LocalSetupStep { engine, model };
std::string_view toString(LocalSetupStep step);

class OnboardingModel {
public:
    static constexpr const char* completedVersionKey = "onboarding.completedVersion";
    static constexpr const char* executableOverridesKey = "tools.executableOverrides";
    static constexpr const char* installedExecutableMissing = "Installed executable not found.";

    // Wizard steps: welcome, harness tools, local AI, shell, ready.
    static constexpr int welcomeStep = 0;
    static constexpr int toolsStep = 1;
    static constexpr int localAIStep = 2;
    static constexpr int shellStep = 3;
    static constexpr int readyStep = 4;

    using Completion = std::function<void()>;

    // `discovery` may be absent (nothing is ever found); `installer` absent
    // means this model cannot install. `preferredLanguages` are the user's
    // preferred system languages, most preferred first; `texts` the string
    // tables. The model services may be absent: lists then fail to load and
    // nothing is fetched or removed. Creation reads the saved values and
    // starts no work.
    OnboardingModel(std::vector<VelmarCore::ToolDescriptor> tools,
                    std::shared_ptr<VelmarCore::ToolDiscovering> discovery, VelmarPlatform::UserDefaults defaults,
                    VelmarLocalAI::LocalHardware hardware,
                    std::optional<std::vector<VelmarCore::HarnessChoice>> harnessChoices,
                    std::shared_ptr<VelmarCore::ToolInstalling> installer, VelmarPlatform::Executor& executor,
                    std::vector<std::string> preferredLanguages, std::shared_ptr<const TextTables> texts,
                    std::shared_ptr<VelmarLocalAI::ModelCatalogProviding> modelCatalog = nullptr,
                    std::shared_ptr<VelmarLocalAI::ModelDownloading> modelDownloader = nullptr,
                    std::shared_ptr<VelmarLocalAI::ModelRemoving> modelRemover = nullptr);
    ~OnboardingModel();

    // The shell preselected while none is saved: the login shell when it is
    // one of the catalogue's, else Bash.
    static std::string defaultShellID(std::string_view loginShellPath);

    OnboardingModel(const OnboardingModel&) = delete;
    OnboardingModel& operator=(const OnboardingModel&) = delete;

    // Any observed property changed; views that show several redraw on it.
    VelmarPlatform::Signal<> changed;

    // The given tools followed by the catalogue's shells they lack.
    const std::vector<VelmarCore::ToolDescriptor>& tools() const { return tools_; }
    const std::vector<VelmarCore::HarnessChoice>& harnessChoices() const { return harnessChoices_; }
    VelmarPlatform::UserDefaults& defaults() { return defaults_; }
    const std::vector<std::string>& preferredLanguages() const { return preferredLanguages_; }
    const std::shared_ptr<VelmarCore::ToolDiscovering>& discovery() const { return discovery_; }
    const std::shared_ptr<VelmarCore::ToolInstalling>& installer() const { return installer_; }
    // The main-thread executor the model posts its results to.
    VelmarPlatform::Executor& executor() const { return executor_; }

    // ---- Language and texts

    // The interface language. Every assignment stores it ("app.language",
    // "AppleLanguages"); observers hear only of a change.
    AppLanguage language() const { return language_.get(); }
    void setLanguage(AppLanguage language);
    VelmarPlatform::Signal<AppLanguage>& languageChanged() { return language_.changed; }

    // The localisation the process started in: "de" or "en".
    const std::string& nativeLanguage() const { return nativeLanguage_; }
    // Texts the toolkit draws itself follow the new language only after a restart.
    bool nativeLanguageNeedsRestart() const { return toString(language()) != nativeLanguage_; }

    // The text of `key` in the current language with the arguments put in.
    // A key without an entry shows itself, unformatted. Never fails.
    template <typename... Arguments>
    std::string text(std::string_view key, Arguments&&... arguments) const {
        return lookup(key, {TextArgument(std::forward<Arguments>(arguments))...});
    }
    std::string lookup(std::string_view key, const std::vector<TextArgument>& arguments) const;

    // ---- Wizard

    VelmarPlatform::Property<int> step{0};
    VelmarPlatform::Property<LocalSetupStep> localSetupStep{LocalSetupStep::engine};
    VelmarPlatform::Property<bool> completed;
    // A message for the window's alert; the window clears it.
    VelmarPlatform::Property<std::optional<std::string>> errorMessage;

    void advance();
    void goBack();
    // A scan has finished, none runs, no installation runs and tmux was found.
    bool canContinue() const;
    bool hasTmux() const;
    void finish();
    // Back to the start; "onboarding.completedVersion" keeps its value.
    void reopen();

    // ---- Shell choice

    VelmarPlatform::Property<std::string> selectedShellID;
    VelmarPlatform::Property<std::optional<VelmarCore::TerminalShellSelection>> shellSelection;
    std::vector<VelmarCore::ToolDetection> shellDetections() const;
    bool canSaveShellSelection() const;
    void saveShellSelection(bool advanceOnboarding);

    // ---- Tool scan, executable overrides and installation

    VelmarPlatform::Property<std::vector<VelmarCore::ToolDetection>> detections;
    VelmarPlatform::Property<bool> didScan{false};
    VelmarPlatform::Property<bool> isScanning{false};
    // Tool identifier -> absolute executable path; every change is saved.
    VelmarPlatform::Property<std::map<std::string, std::string>> overrides;
    VelmarPlatform::Property<std::optional<std::string>> installingToolID;
    VelmarPlatform::Property<VelmarCore::InstallationPhase> installationPhase{VelmarCore::InstallationPhase::checking};
    VelmarPlatform::Property<std::map<std::string, std::string>> installationFailures;
    VelmarPlatform::Property<std::set<std::string>> needsNode;

    // Does nothing while an installation runs.
    void scan(Completion done = {});
    void chooseExecutable(const std::filesystem::path& file, const VelmarCore::ToolDescriptor& tool, Completion done = {});
    void resetExecutable(const VelmarCore::ToolDescriptor& tool, Completion done = {});
    void install(const VelmarCore::ToolDescriptor& tool, Completion done = {});
    bool canInstall() const;
    int harnessCount() const;

    // ---- Local engine and hardware

    VelmarPlatform::Property<VelmarLocalAI::LocalHardware> hardware;
    VelmarPlatform::Property<bool> isDetectingHardware{false};
    VelmarPlatform::Property<std::optional<VelmarCore::LocalModelBinding>> verifiedLocalBinding;
    VelmarPlatform::Property<std::string> selectedModelID;
    VelmarPlatform::Property<std::optional<VelmarLocalAI::LocalAISelection>> localSelection;
    // The selected engine's inventory and the removals in progress (model
    // keys); the local AI subsystem's model lists fill them.
    VelmarPlatform::Property<std::vector<VelmarLocalAI::CatalogModel>> installedModels;
    VelmarPlatform::Property<std::set<std::string>> removingModels;

    const std::string& selectedEngineID() const { return selectedEngineID_.get(); }
    // A different id resets the selected model.
    void setSelectedEngineID(std::string id);
    VelmarPlatform::Signal<std::string>& selectedEngineIDChanged() { return selectedEngineID_.changed; }

    bool canSelectEngine(const VelmarLocalAI::LocalEngine& engine) const;
    bool hasAvailableEngine() const;
    bool canChooseLocalModel() const;
    void continueToLocalModel();
    void detectHardware(std::shared_ptr<VelmarLocalAI::LocalHardwareDetecting> detector, Completion done = {});
    VelmarLocalAI::LocalAISuitability localSuitability() const;
    bool localConfigurationReady() const;
    std::optional<VelmarCore::LocalModelBinding> localModelBinding() const;
    std::vector<std::string> availableProjectHarnessIDs() const;

    // The selected model is installed in the selectable engine and not
    // being removed.
    bool canSaveLocalSelection() const;
    // Saves the choice (and its verified binding); with `advanceOnboarding`
    // only from the model sub-step, then on to the shell step.
    void saveLocalSelection(bool advanceOnboarding);
    // Forgets the local choice and moves on to the shell step.
    void skipLocalAI();

    // ---- Local model lists, search and removal

    static constexpr double searchDelay = 0.4;
    static constexpr double verificationPause = 1.0;
    static constexpr int verificationPasses = 5;

    VelmarPlatform::Property<std::vector<VelmarLocalAI::CatalogModel>> popularModels;
    VelmarPlatform::Property<bool> loadingInstalledModels{false};
    VelmarPlatform::Property<bool> loadingPopularModels{false};
    VelmarPlatform::Property<bool> installedModelsFailed{false};
    VelmarPlatform::Property<bool> popularModelsFailed{false};
    VelmarPlatform::Property<bool> showLargeModels{false};
    // The text of the last failed removal, until the interface clears it.
    VelmarPlatform::Property<std::optional<std::string>> removalError;

    const std::string& modelSearchQuery() const { return modelSearchQuery_.get(); }
    VelmarPlatform::Signal<std::string>& modelSearchQueryChanged() { return modelSearchQuery_.changed; }
    // Every write, also of the same text, restarts the debounced search.
    void setModelSearchQuery(std::string query);

    // The inventory and the catalogue list of the selected engine; nothing
    // while no engine can be chosen. `done` runs once both loads ended.
    void loadModels(Completion done = {});
    // One catalogue load: the popular models, or the search results.
    void refreshOnlineModels(Completion done = {});
    // The catalogue list as shown: without models installed, downloading or
    // too large (unless asked for).
    std::vector<VelmarLocalAI::CatalogModel> visiblePopularModels() const;
    bool isRemoving(const VelmarLocalAI::CatalogModel& model) const;
    // Removes an installed Ollama or oMLX model of the selected engine.
    void removeModel(const VelmarLocalAI::CatalogModel& model, const std::string& engineID, Completion done = {});
    // Counts successful removals.
    std::int64_t inventoryRevision() const { return inventoryRevision_; }

    // ---- Local model downloads

    // Model key -> the card of a download running, verifying, cancelling or failed.
    VelmarPlatform::Property<std::map<std::string, VelmarLocalAI::ModelDownloadCard>> modelDownloads;

    void startModelDownload(const VelmarLocalAI::CatalogModel& model);
    // Cancels the card's running download, or dismisses its failed card.
    void cancelModelDownload(const VelmarLocalAI::ModelDownloadCard& card);
    // The cards of the selected engine, by key.
    std::vector<VelmarLocalAI::ModelDownloadCard> visibleDownloads() const;
    const std::map<std::string, std::string>& completedDownloadIDs() const { return completedDownloadIDs_; }
    const std::map<std::string, VelmarLocalAI::CatalogModel>& cancelledDownloads() const { return cancelledDownloads_; }
    bool isDownloadRunning(const std::string& key) const { return downloadTasks_.contains(key); }

    // Background calls whose result has not been applied yet (for tests,
    // which wait for them before they end).
    std::size_t backgroundCalls() const { return calls_.size(); }

private:
    struct DownloadTask {
        std::stop_source stop;
        VelmarPlatform::ExecutorHandle pause = 0;  // the pending 1 s sleep
    };
    struct Download;

    // Runs `work` on a thread of its own with `stop`, then `apply` on the main
    // thread with its result and whether a stop was asked for.
    template <typename Result>
    void runCall(std::stop_source stop, std::function<Result(std::stop_token)> work,
                 std::function<void(Result, bool)> apply);
    void loadInstalled(const std::string& engine, const std::optional<std::string>& executable, std::uint64_t request,
                       Completion done);
    bool inventoryExcludes(const VelmarLocalAI::CatalogModel& model, const std::string& engine) const;
    std::optional<std::string> executableOf(const std::string& toolID) const;
    std::uint64_t freshID() { return ++lastID_; }
    void writeCard(const std::string& key, const std::function<void(VelmarLocalAI::ModelDownloadCard&)>& change);
    void eraseCard(const std::string& key);
    bool attemptIsCurrent(const std::string& key, std::uint64_t attempt) const;
    void updateDownload(const std::string& key, std::uint64_t attempt, const VelmarLocalAI::ModelDownloadProgress& progress);
    void verifyDownload(std::shared_ptr<Download> download, int pass);
    void finishDownloadByCancellation(const Download& download);
    void failDownload(const Download& download, std::string errorKey);
    void endDownload(const Download& download);

    void refreshDetections(Completion done);
    void reconcileEngineSelection();
    void finishInstallation(Completion done);
    // Runs `work` on the worker and `apply` with its result on the main thread.
    template <typename Result>
    void runInBackground(std::function<Result()> work, std::function<void(Result)> apply);
    template <typename T>
    void observe(VelmarPlatform::Property<T>& property);
    void saveOverrides();

    std::vector<VelmarCore::ToolDescriptor> tools_;
    std::shared_ptr<VelmarCore::ToolDiscovering> discovery_;
    std::shared_ptr<VelmarCore::ToolInstalling> installer_;
    VelmarPlatform::Executor& executor_;
    std::vector<VelmarCore::HarnessChoice> harnessChoices_;
    VelmarPlatform::UserDefaults defaults_;
    std::vector<std::string> preferredLanguages_;
    std::shared_ptr<const TextTables> texts_;
    VelmarPlatform::Property<AppLanguage> language_;
    VelmarPlatform::Property<std::string> selectedEngineID_;
    VelmarPlatform::Property<std::string> modelSearchQuery_;
    std::shared_ptr<VelmarLocalAI::ModelCatalogProviding> modelCatalog_;
    std::shared_ptr<VelmarLocalAI::ModelDownloading> modelDownloader_;
    std::shared_ptr<VelmarLocalAI::ModelRemoving> modelRemover_;
    std::uint64_t lastID_ = 0;
    std::uint64_t catalogRequest_ = 0;
    std::uint64_t onlineRequest_ = 0;
    VelmarPlatform::ExecutorHandle searchTask_ = 0;
    std::int64_t inventoryRevision_ = 0;
    std::map<std::string, DownloadTask> downloadTasks_;
    std::map<std::string, std::uint64_t> downloadAttempts_;
    std::map<std::string, std::string> completedDownloadIDs_;
    std::map<std::string, VelmarLocalAI::CatalogModel> cancelledDownloads_;
    // Running background calls by id, so destruction can ask them to stop.
    std::map<std::uint64_t, std::stop_source> calls_;
    std::string nativeLanguage_;
    std::vector<VelmarPlatform::Connection> connections_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::unique_ptr<SerialWorker> worker_;
};

}  // namespace VelmarOnboarding
