#include "VelmarLocalAI/LocalAI.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <thread>

namespace VelmarLocalAI {

namespace {

std::optional<std::string> processorName() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("model name", 0) != 0) continue;
        const auto colon = line.find(':');
        if (colon == std::string::npos) break;
        auto name = line.substr(colon + 1);
        const auto start = name.find_first_not_of(" \t");
        if (start == std::string::npos) break;
        return name.substr(start);
    }
    return std::nullopt;
}

}  // namespace

LocalHardware LocalHardware::current() {
    LocalHardware hardware;
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0)
        hardware.memoryGiB = static_cast<std::int64_t>((static_cast<unsigned long long>(pages) * pageSize) >> 30);
    hardware.chipName = processorName();
    if (const auto cores = std::thread::hardware_concurrency(); cores > 0) hardware.cpuCores = cores;
    return hardware;
}

bool LocalEngine::supports(const LocalHardware& hardware) const {
    return hardware.macOSMajor >= minimumOS && (!requiresAppleSilicon || hardware.appleSilicon);
}

VelmarCore::ToolDescriptor LocalEngine::tool() const {
    return {id, name, executable, VelmarCore::ToolCategory::modelServer, descriptionKey,
            VelmarCore::ToolProvisioning::external};
}

std::string LocalAISuitability::titleKey() const {
    switch (level) {
        case Level::discouraged: return "local.fit.discouraged";
        case Level::limited: return "local.fit.limited";
        case Level::plausible: return "local.fit.plausible";
    }
    return "local.fit.discouraged";
}

LocalAISuitability LocalAISuitability::assess(const LocalHardware& hardware) {
    const auto& engines = LocalAICatalog::engines();
    const bool anySupported =
        std::any_of(engines.begin(), engines.end(), [&](const LocalEngine& e) { return e.supports(hardware); });
    if (!anySupported) return {Level::discouraged, "local.fit.os"};
    if (!hardware.appleSilicon) return {Level::discouraged, "local.fit.intel"};
    if (hardware.memoryGiB < 16) return {Level::discouraged, "local.fit.memory_low"};
    if (hardware.memoryGiB < 24) return {Level::limited, "local.fit.memory_tight"};
    const bool chipGeneration = hardware.chipName && hardware.chipName->rfind("Apple M", 0) == 0 &&
                                hardware.chipName->size() > 7 && std::isdigit(static_cast<unsigned char>((*hardware.chipName)[7]));
    if (!hardware.gpuCores || !chipGeneration || !hardware.gpuBudgetGiB) return {Level::limited, "local.fit.incomplete"};
    if (*hardware.gpuBudgetGiB < 10) return {Level::limited, "local.fit.gpu_memory"};
    return {Level::plausible, "local.fit.unmeasured"};
}

const std::vector<LocalEngine>& LocalAICatalog::engines() {
    static const std::vector<LocalEngine> engines{
        {"omlx", "oMLX", "local.engine.omlx", "https://github.com/jundot/omlx", true, 15, "omlx"},
        {"ollama", "Ollama", "local.engine.ollama", "https://docs.ollama.com/integrations/opencode", false, 14, "ollama"},
        {"lmstudio", "LM Studio", "local.engine.lmstudio", "https://lmstudio.ai/docs/app", true, 14, "lms"},
    };
    return engines;
}

std::optional<LocalEngine> LocalAICatalog::recommendedEngine(const LocalHardware& hardware) {
    if (LocalAISuitability::assess(hardware).level != LocalAISuitability::Level::plausible) return std::nullopt;
    for (const auto& engine : engines())
        if (engine.supports(hardware)) return engine;
    return std::nullopt;
}

std::string modelKey(std::string_view engineID, std::string_view modelID) {
    std::string key(engineID);
    key += '|';
    key += modelID;
    return key;
}

VelmarCore::JSON LocalAISelection::toJSON() const {
    return VelmarCore::ObjectWriter().set("engineID", engineID).set("modelID", modelID).json();
}

std::expected<LocalAISelection, VelmarCore::DecodingError> LocalAISelection::fromJSON(const VelmarCore::JSON& json) {
    return VelmarCore::decodeRecord<LocalAISelection>(json, "LocalAISelection", [](const VelmarCore::ObjectReader& r) {
        return LocalAISelection(r.required<std::string>("engineID"), r.required<std::string>("modelID"));
    });
}

std::optional<LocalAISelection> LocalAISelection::load(const VelmarPlatform::UserDefaults& defaults) {
    auto data = defaults.dataValue(defaultsKey);
    if (!data) return std::nullopt;
    auto selection = VelmarCore::decodeText<LocalAISelection>(
        std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
    if (!selection) return std::nullopt;
    return *selection;
}

std::expected<void, VelmarPlatform::FileError> LocalAISelection::save(VelmarPlatform::UserDefaults& defaults) const {
    const std::string text = VelmarCore::encodeJSON(toJSON());
    return defaults.setData(defaultsKey, std::vector<std::uint8_t>(text.begin(), text.end()));
}

}  // namespace VelmarLocalAI
