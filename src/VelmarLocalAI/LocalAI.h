#pragma once
// The local model engines the system offers, the facts about this machine
// that decide which of them can run, the suitability rating, the suggested
// starter models, the catalogue and download records, and the saved local
// engine and model. On macOS (a major version above 0) the engines ask for a
// macOS version and Apple silicon; elsewhere an engine runs when it ships for
// Linux, which Ollama and LM Studio do and oMLX does not.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "VelmarCore/JSONCodec.h"
#include "VelmarCore/ToolDescriptor.h"
#include "VelmarPlatform/UserDefaults.h"

namespace VelmarLocalAI {

struct LocalHardware {
    std::int64_t memoryGiB = 0;
    bool appleSilicon = false;
    std::int64_t macOSMajor = 0;  // 0: not macOS
    std::optional<std::string> chipName;
    std::optional<std::int64_t> cpuCores;
    std::optional<std::int64_t> gpuCores;
    std::optional<std::int64_t> gpuBudgetGiB;
    // The graphics card whose memory gives the budget (Linux).
    std::optional<std::string> gpuName = std::nullopt;

    bool operator==(const LocalHardware&) const = default;

    // The generation of an "Apple M<n>" chip name, and its variant ("Base"
    // for a two-word name, else the words after the generation).
    std::optional<std::int64_t> chipGeneration() const;
    std::optional<std::string> chipVariant() const;

    // The quick profile of the running machine, read from /proc and /sys
    // without starting a process: never Apple silicon, no macOS version, no
    // GPU figures.
    static LocalHardware current();
    // The same from the given roots (tests give their own trees).
    static LocalHardware read(const std::string& procRoot, const std::string& sysRoot);
};

struct LocalEngine {
    std::string id;
    std::string name;
    std::string descriptionKey;
    std::string website;
    bool requiresAppleSilicon = false;
    std::int64_t minimumOS = 0;
    std::string executable;
    bool shipsForLinux = false;

    bool supports(const LocalHardware& hardware) const;
    // The engine as a tool for discovery: category modelServer.
    VelmarCore::ToolDescriptor tool() const;
};

struct LocalAISuitability {
    enum class Level { discouraged, limited, plausible };
    Level level = Level::discouraged;
    std::string reasonKey;

    std::string titleKey() const;
    bool suggestsSkipping() const { return level != Level::plausible; }
    bool operator==(const LocalAISuitability&) const = default;

    static LocalAISuitability assess(const LocalHardware& hardware);
};

// A suggested starter model.
struct LocalModelSuggestion {
    std::string id;
    std::string name;
    std::string descriptionKey;
    std::string modelCard;
    std::int64_t suggestedMemoryGiB = 0;
    std::int64_t suggestedGPUBudgetGiB = 0;

    bool operator==(const LocalModelSuggestion&) const = default;
};

struct LocalAICatalog {
    LocalAICatalog() = delete;
    // oMLX, Ollama, LM Studio: the order decides recommendation and reconciliation.
    static const std::vector<LocalEngine>& engines();
    // The compact model first, the larger coder second.
    static const std::vector<LocalModelSuggestion>& models();
    static std::optional<LocalEngine> recommendedEngine(const LocalHardware& hardware);
    // The largest suggestion that fits a plausible machine.
    static std::optional<LocalModelSuggestion> recommendedModel(const LocalHardware& hardware);
};

// The machine profile with the GPU figures filled in where the platform
// can tell them. Never fails; blocks, so callers run it off the main thread.
class LocalHardwareDetecting {
public:
    virtual ~LocalHardwareDetecting() = default;
    virtual LocalHardware detect() = 0;
};

// A model of an engine's inventory or of the online catalogue.
struct CatalogModel {
    std::string id;
    std::string name;
    std::string format;
    std::optional<std::int64_t> bytes;
    bool installed = false;  // the engine reports it installed
    std::optional<std::int64_t> downloads;
    std::optional<std::string> repository;

    bool operator==(const CatalogModel&) const = default;

    // "catalog.fit.unknown", "catalog.fit.large", "catalog.fit.tight" or
    // "catalog.fit.plausible": how the model's size fits memory and budget.
    std::string fitKey(const LocalHardware& hardware) const;
    // The hub page of the repository: the web base followed by the id.
    std::optional<std::string> modelCard(std::string_view webBase = hubWebBase) const;

    VelmarCore::JSON toJSON() const;
    static std::expected<CatalogModel, VelmarCore::DecodingError> fromJSON(const VelmarCore::JSON& json);

    static constexpr std::string_view hubWebBase = "https://huggingface.co/";
};

// The key of a model under an engine: "<engine>|<model id>".
std::string modelKey(std::string_view engineID, std::string_view modelID);

enum class CatalogError { unavailable, invalidResponse };

using CatalogResult = std::expected<std::vector<CatalogModel>, CatalogError>;

// A source of model lists. Calls block and may run on any thread.
class ModelCatalogProviding {
public:
    virtual ~ModelCatalogProviding() = default;
    virtual CatalogResult installed(const std::string& engineID, const std::optional<std::string>& executable,
                                    std::stop_token stop = {}) = 0;
    virtual CatalogResult popular(const std::string& engineID, std::stop_token stop = {}) = 0;
    // Standard: the popular models whose names hold the query in any letter case.
    virtual CatalogResult search(const std::string& engineID, const std::string& query, std::stop_token stop = {});
};

// One progress report of a download; the fraction is kept within 0 and 1.
struct ModelDownloadProgress {
    std::optional<double> fraction;
    bool verifying = false;

    ModelDownloadProgress(std::optional<double> fraction, bool verifying);
    bool operator==(const ModelDownloadProgress&) const = default;
};

// `cancellation`: the engine reports the download cancelled, or did not
// confirm a stop that was asked for. `stopped`: the stop that was asked for
// took effect; callers treat it as their own cancellation, never as an error.
enum class ModelDownloadFailure { engineUnavailable, authentication, unsupported, failed, verification, cancellation, stopped };
std::string messageKey(ModelDownloadFailure failure);

using ModelDownloadProgressHandler = std::function<void(const ModelDownloadProgress&)>;

class ModelDownloading {
public:
    virtual ~ModelDownloading() = default;
    // Returns once the model is in place; the handler may run on any thread.
    virtual std::expected<void, ModelDownloadFailure> download(const CatalogModel& model, const std::string& engineID,
                                                               const std::optional<std::string>& executable,
                                                               const ModelDownloadProgressHandler& progress,
                                                               std::stop_token stop = {}) = 0;
};

// A download as the interface shows it.
struct ModelDownloadCard {
    enum class Phase { downloading, verifying, cancelling, failed };

    std::string engineID;
    CatalogModel model;
    Phase phase = Phase::downloading;
    std::optional<double> fraction;
    std::optional<std::string> errorKey;

    ModelDownloadCard(std::string engineID, CatalogModel model)
        : engineID(std::move(engineID)), model(std::move(model)) {}
    bool operator==(const ModelDownloadCard&) const = default;

    std::string id() const { return key(engineID, model.id); }
    static std::string key(std::string_view engineID, std::string_view modelID) { return modelKey(engineID, modelID); }
};

struct ModelDownloadIdentity {
    ModelDownloadIdentity() = delete;
    // Whether an installed model is the catalogue model that was downloaded.
    static bool matches(const CatalogModel& installed, const CatalogModel& source, std::string_view engineID);
};

// The saved local choice under "localAI.selection", the bytes of its JSON.
struct LocalAISelection {
    static constexpr const char* defaultsKey = "localAI.selection";

    std::string engineID;
    std::string modelID;

    LocalAISelection(std::string engineID, std::string modelID)
        : engineID(std::move(engineID)), modelID(std::move(modelID)) {}
    bool operator==(const LocalAISelection&) const = default;

    VelmarCore::JSON toJSON() const;
    static std::expected<LocalAISelection, VelmarCore::DecodingError> fromJSON(const VelmarCore::JSON& json);

    // A missing or unreadable value gives nothing and stays stored.
    static std::optional<LocalAISelection> load(const VelmarPlatform::UserDefaults& defaults);
    std::expected<void, VelmarPlatform::FileError> save(VelmarPlatform::UserDefaults& defaults) const;
};

}  // namespace VelmarLocalAI
