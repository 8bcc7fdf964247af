#pragma once
// The local model engines the system offers, the facts about this machine
// that decide which of them can run, the suitability rating, and the saved
// local engine and model. The engines ask for macOS versions and Apple
// silicon; a Linux machine reports neither, so no engine passes its gate here.
#include <cstdint>
#include <expected>
#include <optional>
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

    bool operator==(const LocalHardware&) const = default;

    // The quick profile of the running machine: memory, processor name and
    // core count; never Apple silicon, no macOS version, no GPU figures.
    static LocalHardware current();
};

struct LocalEngine {
    std::string id;
    std::string name;
    std::string descriptionKey;
    std::string website;
    bool requiresAppleSilicon = false;
    std::int64_t minimumOS = 0;
    std::string executable;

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

struct LocalAICatalog {
    LocalAICatalog() = delete;
    // oMLX, Ollama, LM Studio: the order decides recommendation and reconciliation.
    static const std::vector<LocalEngine>& engines();
    static std::optional<LocalEngine> recommendedEngine(const LocalHardware& hardware);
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
};

// The key of a model under an engine: "<engine>|<model id>".
std::string modelKey(std::string_view engineID, std::string_view modelID);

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
