/*
 * Builds the machine's profile from files and then looks for the graphics card with the most
 * memory. detect() takes the profile from LocalHardware, lets amdCard() search sysfs, and runs
 * nvidia-smi where that file exists, with parseNvidia() reading the reply. Both searches count in
 * whole GiB, and the larger card gives the name and the budget. Entries that do not parse are
 * skipped, so what was found before them stands.
 */
#include "VelmarLocalAI/LinuxHardwareDetector.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

#include "VelmarRuntime/CommandRunner.h"

namespace VelmarLocalAI {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> firstLine(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    return line;
}

std::string trimmed(std::string_view text) {
    const auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string_view::npos) return {};
    const auto end = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(begin, end - begin + 1));
}

// Accepts a number only if it is the whole text apart from surrounding white space: "24 GB" gives
// nothing, not 24. from_chars skips no white space itself, hence the trimming. An unsigned T also
// refuses a minus sign.
template <typename T>
std::optional<T> number(std::string_view text, int base = 10) {
    const std::string t = trimmed(text);
    T value{};
    const auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), value, base);
    if (t.empty() || error != std::errc() || end != t.data() + t.size()) return std::nullopt;
    return value;
}

struct Card {
    std::optional<std::string> name;  // absent where the driver names none
    std::int64_t gib = 0;
};

// The AMD card with the most video memory under <sys>/class/drm.
std::optional<Card> amdCard(const std::string& sysRoot) {
    std::optional<Card> best;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(fs::path(sysRoot) / "class/drm", error)) {
        // Takes card0 but not card0-HDMI-A-1, which is an output of that card. The bare name
        // "card" needs its own size test, because all_of holds for an empty range.
        const auto name = entry.path().filename().string();
        if (!name.starts_with("card") || name.size() == 4 ||
            !std::all_of(name.begin() + 4, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        const fs::path device = entry.path() / "device";
        auto vendor = firstLine(device / "vendor");
        if (!vendor || trimmed(*vendor) != "0x1002") continue;
        auto total = firstLine(device / "mem_info_vram_total");
        if (!total) continue;
        auto bytes = number<std::uint64_t>(*total);
        if (!bytes) continue;
        // The shift drops the fraction: 8573157376 bytes, which is 8176 MiB, become 7 GiB.
        const auto gib = static_cast<std::int64_t>(*bytes >> 30);
        // Only a larger card replaces the best one, so among equals the first one met stays.
        if (!best || gib > best->gib) {
            auto product = firstLine(device / "product_name");
            best = Card{product && !trimmed(*product).empty() ? std::optional(trimmed(*product)) : std::nullopt, gib};
        }
    }
    return best;
}

}  // namespace

LinuxHardwareDetector::LinuxHardwareDetector(std::string procRoot, std::string sysRoot, fs::path nvidiaSMI,
                                             std::chrono::duration<double> deadline)
    : procRoot_(std::move(procRoot)), sysRoot_(std::move(sysRoot)), nvidiaSMI_(std::move(nvidiaSMI)), deadline_(deadline) {}

std::optional<std::pair<std::string, std::int64_t>> LinuxHardwareDetector::parseNvidia(std::string_view output) {
    std::optional<std::pair<std::string, std::int64_t>> best;
    std::istringstream lines{std::string(output)};
    for (std::string line; std::getline(lines, line);) {
        // Splits at the last comma, so a comma inside the name stays part of it. "Card A, 24564"
        // gives "Card A" and 24564 >> 10 = 23 GiB.
        const auto comma = line.rfind(',');
        if (comma == std::string::npos) continue;
        const std::string name = trimmed(std::string_view(line).substr(0, comma));
        auto mebibytes = number<std::int64_t>(std::string_view(line).substr(comma + 1));
        if (name.empty() || !mebibytes || *mebibytes < 0) continue;
        const std::int64_t gib = *mebibytes >> 10;
        if (!best || gib > best->second) best = std::pair{name, gib};
    }
    return best;
}

LocalHardware LinuxHardwareDetector::detect() { return detect({}); }

LocalHardware LinuxHardwareDetector::detect(std::stop_token stop) {
    LocalHardware hardware = LocalHardware::read(procRoot_, sysRoot_);
    // A memory of 0 means that meminfo gave no total. current() describes the running machine, so
    // it steps in only for the real /proc; under another root the 0 stays.
    if (hardware.memoryGiB == 0 && procRoot_ == "/proc") hardware = LocalHardware::current();
    auto best = amdCard(sysRoot_);
    std::error_code error;
    if (fs::exists(nvidiaSMI_, error)) {
        VelmarRuntime::CommandOptions options;
        options.outputPrefix = "velmarix-hardware-";
        auto outcome = VelmarRuntime::CommandRunner().execute(
            nvidiaSMI_, {"--query-gpu=name,memory.total", "--format=csv,noheader,nounits"},
            {{"PATH", "/usr/bin:/bin"}, {"NO_COLOR", "1"}}, deadline_, 65536, options, stop);
        // The reply counts only if the tool ended in time with status 0. At equal size the AMD
        // card found before is kept.
        if (outcome && !outcome->timedOut && outcome->exitCode == 0)
            if (auto card = parseNvidia(outcome->output); card && (!best || card->second > best->gib))
                best = Card{card->first, card->second};
    }
    if (best) {
        hardware.gpuName = best->name;
        hardware.gpuBudgetGiB = best->gib;
    }
    return hardware;
}

}  // namespace VelmarLocalAI
