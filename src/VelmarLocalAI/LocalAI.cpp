/*
 * Measures the machine, judges whether running models on it makes sense, and picks an engine and a
 * model to suggest. LocalHardware::read() collects memory, processor name and cores from proc and
 * sys files. LocalAISuitability::assess() turns such a profile into a level and a text key, and
 * both recommendations in LocalAICatalog return nothing unless that level is plausible. The rest
 * serves the model catalogue and downloads: a model's fit and JSON form, the match between an
 * installed model and its source, and the chosen engine and model kept in the user defaults.
 */
#include "VelmarLocalAI/LocalAI.h"

#include "VelmarCore/TextRules.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace VelmarLocalAI {

namespace {

// An empty file gives an empty string, not nullopt: inserting nothing sets the fail bit of text,
// while only in is tested afterwards.
std::optional<std::string> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return text.str();
}

std::optional<std::string> processorName(const std::string& procRoot, const std::string& sysRoot) {
    if (auto info = readFile(procRoot + "/cpuinfo")) {
        std::istringstream in(*info);
        std::string line;
        while (std::getline(in, line)) {
            // cpuinfo repeats this line for each logical processor; the first one with a value is
            // enough.
            if (!line.starts_with("model name")) continue;
            const auto colon = line.find(':');
            if (colon == std::string::npos) continue;
            if (auto name = VelmarCore::trimmingWhitespaceAndNewlines(std::string_view(line).substr(colon + 1)); !name.empty()) return name;
        }
    }
    // ARM reports no model name; the device tree names the board.
    if (auto model = readFile(sysRoot + "/firmware/devicetree/base/model")) {
        std::string name(model->c_str());  // the file ends in a NUL
        if (auto t = VelmarCore::trimmingWhitespaceAndNewlines(name); !t.empty()) return t;
    }
    return std::nullopt;
}

std::optional<std::int64_t> readMemoryGiB(const std::string& procRoot) {
    auto info = readFile(procRoot + "/meminfo");
    if (!info) return std::nullopt;
    std::istringstream in(*info);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with("MemTotal:")) continue;
        std::istringstream fields(line.substr(9));
        unsigned long long kilobytes = 0;
        if (!(fields >> kilobytes)) return std::nullopt;
        // MemTotal is in units of 1024 bytes. 24641536 of them are 23.5 GiB, and the shift leaves
        // 23. The 128-bit product cannot overflow, whatever number the file holds.
        return static_cast<std::int64_t>((static_cast<unsigned __int128>(kilobytes) * 1024) >> 30);
    }
    return std::nullopt;
}

// The installed memory, as a Mac counts it: MemTotal leaves out what the
// firmware and the kernel keep, so a 24 GiB machine shows 23.5 GiB there.
// The memory blocks of sysfs count it whole; absent where the kernel has
// no memory blocks.
std::optional<std::int64_t> installedMemoryGiB(const std::string& sysRoot) {
    const std::filesystem::path memory = sysRoot + "/devices/system/memory";
    auto size = readFile((memory / "block_size_bytes").string());
    if (!size) return std::nullopt;
    unsigned long long blockBytes = 0;
    const std::string hex = VelmarCore::trimmingWhitespaceAndNewlines(*size);
    // The kernel writes the size in hexadecimal without a 0x prefix, which from_chars would not
    // accept in any case. "8000000" is 134217728 bytes, or 128 MiB, and 192 such blocks make 24
    // GiB.
    const auto [end, error] = std::from_chars(hex.data(), hex.data() + hex.size(), blockBytes, 16);
    if (error != std::errc() || end != hex.data() + hex.size() || blockBytes == 0) return std::nullopt;
    unsigned long long blocks = 0;
    std::error_code failure;
    for (const auto& entry : std::filesystem::directory_iterator(memory, failure)) {
        const auto name = entry.path().filename().string();
        if (!name.starts_with("memory") || name.size() == 6 ||
            !std::all_of(name.begin() + 6, name.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
            continue;
        // Without an "online" file a block cannot be taken off line: it counts.
        auto online = readFile((entry.path() / "online").string());
        if (!online || VelmarCore::trimmingWhitespaceAndNewlines(*online) == "1") ++blocks;
    }
    // An unreadable folder or a count of no blocks is reported as unknown and not as 0 GiB, so
    // read() keeps the MemTotal figure.
    if (failure || blocks == 0) return std::nullopt;
    return static_cast<std::int64_t>((static_cast<unsigned __int128>(blocks) * blockBytes) >> 30);
}

std::optional<std::int64_t> physicalCores(const std::string& sysRoot) {
    // Two hardware threads of one core share the same pair of package and core number, so the set
    // counts them once. The package belongs in the pair because core numbers repeat from one
    // package to the next.
    std::set<std::pair<std::string, std::string>> cores;
    std::error_code error;
    const std::filesystem::path cpus = sysRoot + "/devices/system/cpu";
    for (const auto& entry : std::filesystem::directory_iterator(cpus, error)) {
        const auto name = entry.path().filename().string();
        // Passes cpu0 and cpu12 but not cpufreq or cpuidle, which lie in the same folder.
        if (!name.starts_with("cpu") || name.size() == 3 ||
            !std::all_of(name.begin() + 3, name.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
            continue;
        auto package = readFile((entry.path() / "topology/physical_package_id").string());
        auto core = readFile((entry.path() / "topology/core_id").string());
        if (package && core) cores.emplace(VelmarCore::trimmingWhitespaceAndNewlines(*package), VelmarCore::trimmingWhitespaceAndNewlines(*core));
    }
    if (!cores.empty()) return static_cast<std::int64_t>(cores.size());
    return std::nullopt;
}

}  // namespace

LocalHardware LocalHardware::read(const std::string& procRoot, const std::string& sysRoot) {
    LocalHardware hardware;
    // Without a total from meminfo the memory stays 0, even if sysfs has a count. current() and
    // LinuxHardwareDetector::detect() take that 0 as the sign to fall back.
    const auto total = readMemoryGiB(procRoot);
    const auto installed = installedMemoryGiB(sysRoot);
    // The blocks can only add what the kernel reserved, never less than it uses.
    hardware.memoryGiB = std::max(total.value_or(0), installed && total ? *installed : total.value_or(0));
    hardware.chipName = processorName(procRoot, sysRoot);
    hardware.cpuCores = physicalCores(sysRoot);
    return hardware;
}

LocalHardware LocalHardware::current() {
    auto hardware = read("/proc", "/sys");
    if (hardware.memoryGiB == 0) {
        // sysconf returns -1 for a value it cannot give, so both results must be positive before
        // they are cast to unsigned and multiplied.
        const long pages = ::sysconf(_SC_PHYS_PAGES);
        const long pageSize = ::sysconf(_SC_PAGESIZE);
        if (pages > 0 && pageSize > 0)
            hardware.memoryGiB =
                static_cast<std::int64_t>((static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(pageSize)) >> 30);
    }
    // This fallback counts logical processors that are online, not cores: 8 cores with two threads
    // each give 16.
    if (!hardware.cpuCores)
        if (const long online = ::sysconf(_SC_NPROCESSORS_ONLN); online > 0) hardware.cpuCores = online;
    return hardware;
}

std::optional<std::int64_t> LocalHardware::chipGeneration() const {
    if (!chipName || !chipName->starts_with("Apple M")) return std::nullopt;
    // "Apple M" is 7 characters long, so for "Apple M3 Pro" the rest is "3 Pro" and the result is
    // 3. A name with no digit after the M gives nothing.
    const std::string_view rest = std::string_view(*chipName).substr(7);
    std::size_t digits = 0;
    while (digits < rest.size() && std::isdigit(static_cast<unsigned char>(rest[digits]))) ++digits;
    if (digits == 0) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + digits, value);
    if (error != std::errc() || end != rest.data() + digits) return std::nullopt;
    return value;
}

std::optional<std::string> LocalHardware::chipVariant() const {
    // A generation guarantees a name that starts with "Apple M" and a digit, so there are at least
    // two pieces below and chipName can be dereferenced.
    if (!chipGeneration()) return std::nullopt;
    std::vector<std::string> pieces;
    std::istringstream words(*chipName);
    for (std::string word; std::getline(words, word, ' ');)
        if (!word.empty()) pieces.push_back(word);
    // "Apple M3" has no words beyond the chip itself and gives "Base"; "Apple M3 Pro" gives "Pro".
    // Further words are joined by single spaces.
    if (pieces.size() == 2) return "Base";
    std::string variant;
    for (std::size_t i = 2; i < pieces.size(); ++i) {
        if (!variant.empty()) variant += ' ';
        variant += pieces[i];
    }
    return variant;
}

bool LocalEngine::supports(const LocalHardware& hardware) const {
    // A macOS version of 0 or less stands for a machine that is not a Mac. The minimum version and
    // the Apple silicon rule apply to Macs only.
    if (hardware.macOSMajor <= 0) return shipsForLinux;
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
    // Reached only if level holds a value outside the enumeration; the cautious answer is given
    // then.
    return "local.fit.discouraged";
}

// The tests run from the hardest obstacle to the mildest and the first that applies decides, so
// their order fixes which reason the user sees. With 12 GiB of memory and no card, the reason is
// the memory and not the card.
LocalAISuitability LocalAISuitability::assess(const LocalHardware& hardware) {
    const auto& engines = LocalAICatalog::engines();
    const bool anySupported =
        std::any_of(engines.begin(), engines.end(), [&](const LocalEngine& e) { return e.supports(hardware); });
    if (!anySupported) return {Level::discouraged, "local.fit.os"};
    const bool macOS = hardware.macOSMajor > 0;
    if (macOS && !hardware.appleSilicon) return {Level::discouraged, "local.fit.intel"};
    // Memory is in whole GiB rounded down, so a value just under a limit falls into the lower
    // class: 15 is discouraged, 16 to 23 are limited, and 24 goes on to the graphics tests.
    if (hardware.memoryGiB < 16) return {Level::discouraged, "local.fit.memory_low"};
    if (hardware.memoryGiB < 24) return {Level::limited, "local.fit.memory_tight"};
    if (macOS) {
        if (!hardware.gpuCores || !hardware.chipGeneration() || !hardware.gpuBudgetGiB)
            return {Level::limited, "local.fit.incomplete"};
    } else if (!hardware.gpuBudgetGiB) {
        // No card: models run on the processor, slowly.
        return {Level::limited, "local.fit.no_gpu"};
    }
    // The dereference needs the branches above: on a Mac and elsewhere alike, a missing budget has
    // already returned.
    if (*hardware.gpuBudgetGiB < 10) return {Level::limited, "local.fit.gpu_memory"};
    return {Level::plausible, "local.fit.unmeasured"};
}

const std::vector<LocalEngine>& LocalAICatalog::engines() {
    // The order is the order of preference, as recommendedEngine() takes the first engine that
    // supports the machine. On Linux oMLX is passed over and Ollama comes first. The ids "omlx"
    // and "lmstudio" are also compared in ModelDownloadIdentity::matches(), so a change here has
    // to be made there too.
    static const std::vector<LocalEngine> engines{
        {"omlx", "oMLX", "local.engine.omlx", "https://github.com/jundot/omlx", true, 15, "omlx", false},
        {"ollama", "Ollama", "local.engine.ollama", "https://docs.ollama.com/integrations/opencode", false, 14, "ollama", true},
        {"lmstudio", "LM Studio", "local.engine.lmstudio", "https://lmstudio.ai/docs/app", true, 14, "lms", true},
    };
    return engines;
}

const std::vector<LocalModelSuggestion>& LocalAICatalog::models() {
    // Listed from the smallest needs to the largest, which recommendedModel() relies on. The last
    // two numbers are the suggested memory and graphics budget in GiB.
    static const std::vector<LocalModelSuggestion> models{
        {"qwen35-9b", "Qwen3.5-9B", "local.model.compact", std::string(CatalogModel::hubWebBase) + "Qwen/Qwen3.5-9B", 24, 10},
        {"qwen3-coder-30b", "Qwen3-Coder-30B-A3B-Instruct", "local.model.coder",
         std::string(CatalogModel::hubWebBase) + "Qwen/Qwen3-Coder-30B-A3B-Instruct", 48, 24},
    };
    return models;
}

std::optional<LocalEngine> LocalAICatalog::recommendedEngine(const LocalHardware& hardware) {
    if (LocalAISuitability::assess(hardware).level != LocalAISuitability::Level::plausible) return std::nullopt;
    for (const auto& engine : engines())
        if (engine.supports(hardware)) return engine;
    return std::nullopt;
}

std::optional<LocalModelSuggestion> LocalAICatalog::recommendedModel(const LocalHardware& hardware) {
    if (LocalAISuitability::assess(hardware).level != LocalAISuitability::Level::plausible) return std::nullopt;
    const auto& list = models();
    // Walks from the most demanding model down, so the first that fits is the largest that fits.
    // With 64 GiB of memory and a budget of 16, the coder model fails on its 24 and the compact
    // one is returned. Both limits have to be met.
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if (hardware.memoryGiB >= it->suggestedMemoryGiB && hardware.gpuBudgetGiB.value_or(0) >= it->suggestedGPUBudgetGiB)
            return *it;
    return std::nullopt;
}

std::string CatalogModel::fitKey(const LocalHardware& hardware) const {
    // A size or budget below 1 is treated like a missing one, so such a model is called unknown
    // and not a good fit.
    if (!bytes || *bytes < 1 || !hardware.gpuBudgetGiB || *hardware.gpuBudgetGiB < 1) return "catalog.fit.unknown";
    const double size = static_cast<double>(*bytes) / 1073741824.0;
    // 4 GiB of memory are set aside, and the budget is the smaller of what remains and the
    // graphics budget. With 32 GiB and a 12 GiB card that is min(28, 12) = 12.
    const std::int64_t headroom = hardware.memoryGiB - 4;
    if (headroom < 0) return "catalog.fit.large";
    const double budget = static_cast<double>(std::min(headroom, *hardware.gpuBudgetGiB));
    if (size > budget) return "catalog.fit.large";
    // A quarter more than the file's size plus 2 GiB has to fit as well. Against a budget of 12, a
    // file of 8 GiB needs exactly 12 and is plausible, one of 9 GiB needs 13.25 and is tight, and
    // one of 13 GiB is already too large by itself.
    if (size * 1.25 + 2 > budget) return "catalog.fit.tight";
    return "catalog.fit.plausible";
}

std::optional<std::string> CatalogModel::modelCard(std::string_view webBase) const {
    if (!repository) return std::nullopt;
    std::string text(webBase);
    text += *repository;
    // A valid address: no white space or control characters.
    if (std::any_of(text.begin(), text.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7F; })) return std::nullopt;
    return text;
}

// Absent optional values are left out altogether, and fromJSON() reads those same keys as
// optional. A key added to one of the two has to be added to the other.
VelmarCore::JSON CatalogModel::toJSON() const {
    VelmarCore::ObjectWriter w;
    w.set("id", id).set("name", name).set("format", format);
    if (bytes) w.set("bytes", *bytes);
    w.set("installed", installed);
    if (downloads) w.set("downloads", *downloads);
    if (repository) w.set("repository", *repository);
    return w.json();
}

std::expected<CatalogModel, VelmarCore::DecodingError> CatalogModel::fromJSON(const VelmarCore::JSON& json) {
    return VelmarCore::decodeRecord<CatalogModel>(json, "CatalogModel", [](const VelmarCore::ObjectReader& r) {
        return CatalogModel{r.required<std::string>("id"), r.required<std::string>("name"),
                            r.required<std::string>("format"), r.optional<std::int64_t>("bytes"),
                            r.required<bool>("installed"), r.optional<std::int64_t>("downloads"),
                            r.optional<std::string>("repository")};
    });
}

// Filters the popular() list by name, so it finds nothing beyond that list, and an error from
// popular() is passed on unchanged. Letter case is ignored, and an empty query keeps every model.
CatalogResult ModelCatalogProviding::search(const std::string& engineID, const std::string& query, std::stop_token stop) {
    auto models = popular(engineID, stop);
    if (!models) return models;
    const auto folded = VelmarCore::lowercased(query);
    std::vector<CatalogModel> kept;
    for (auto& model : *models)
        if (VelmarCore::lowercased(model.name).find(folded) != std::string::npos) kept.push_back(std::move(model));
    return kept;
}

ModelDownloadProgress::ModelDownloadProgress(std::optional<double> fraction, bool verifying) : verifying(verifying) {
    if (fraction) {
        // NaN has to be replaced before clamp, which would hand it through. Infinity becomes 0 as
        // well, not 1. Without a fraction none is set, which keeps unknown progress apart from 0.
        double value = std::isfinite(*fraction) ? *fraction : 0.0;
        this->fraction = std::clamp(value, 0.0, 1.0);
    }
}

std::string messageKey(ModelDownloadFailure failure) {
    switch (failure) {
        case ModelDownloadFailure::engineUnavailable: return "download.error.engine";
        case ModelDownloadFailure::authentication: return "download.error.auth";
        case ModelDownloadFailure::unsupported: return "download.error.unsupported";
        case ModelDownloadFailure::failed: return "download.error.failed";
        case ModelDownloadFailure::verification: return "download.error.verify";
        case ModelDownloadFailure::cancellation: return "download.error.cancel";
        // Shares its text with cancellation, so the user sees no difference between the two.
        case ModelDownloadFailure::stopped: return "download.error.cancel";
    }
    return "download.error.failed";
}

namespace {

// Compares byte by byte, so letters outside ASCII are not folded in UTF-8 text. The casts are
// needed because tolower is undefined for a negative char.
bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Returns views into text, which must outlive them. Empty pieces are dropped: "/org//repo/" gives
// "org" and "repo".
std::vector<std::string_view> slashPieces(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto slash = text.find('/', start);
        const auto end = slash == std::string_view::npos ? text.size() : slash;
        if (end > start) pieces.push_back(text.substr(start, end - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return pieces;
}

}  // namespace

bool ModelDownloadIdentity::matches(const CatalogModel& installed, const CatalogModel& source, std::string_view engineID) {
    if (!installed.installed) return false;
    // Equal ids are enough for any engine. For an engine other than the two named below, this is
    // the only way to match.
    if (equalIgnoringCase(installed.id, source.id)) return true;
    if (!source.repository) return false;
    const auto pieces = slashPieces(*source.repository);
    // oMLX is matched by the last piece of the repository: "org/repo" belongs to the installed id
    // "repo". Unlike the other comparisons, this one respects letter case.
    if (engineID == "omlx") return !pieces.empty() && installed.id == pieces.back();
    if (engineID == "lmstudio") {
        if (source.format.starts_with("GGUF")) {
            if (pieces.empty()) return false;
            // The installed id lacks the owner. For repository "org/repo" and source id
            // "org/repo/m.gguf", drop is 3 + 1 = 4, which leaves "repo/m.gguf". The length test
            // comes first because substr throws when the start lies past the end.
            const std::size_t drop = pieces.front().size() + 1;
            if (drop > source.id.size()) return false;
            return equalIgnoringCase(installed.id, std::string_view(source.id).substr(drop));
        }
        return equalIgnoringCase(installed.id, *source.repository);
    }
    return false;
}

// The engine is part of the key, so the same model id under two engines gives two keys, such as
// "ollama|m" and "lmstudio|m".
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

// A missing entry and one that does not decode both come back as no selection, so the caller
// cannot tell them apart. The stored bytes are read as the JSON text that save() writes under the
// same key.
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
