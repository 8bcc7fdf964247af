#pragma once
// The machine's hardware on Linux: the quick profile from /proc and /sys,
// completed with the largest graphics memory of one NVIDIA card (through
// nvidia-smi) or AMD card (through the driver's sysfs files). Never fails: a
// missing or misbehaving tool keeps what the files gave.
#include <chrono>
#include <filesystem>
#include <stop_token>
#include <string>

#include "VelmarLocalAI/LocalAI.h"

namespace VelmarLocalAI {

class LinuxHardwareDetector final : public LocalHardwareDetecting {
public:
    static constexpr std::chrono::seconds defaultDeadline{12};

    explicit LinuxHardwareDetector(std::string procRoot = "/proc", std::string sysRoot = "/sys",
                                   std::filesystem::path nvidiaSMI = "/usr/bin/nvidia-smi",
                                   std::chrono::duration<double> deadline = defaultDeadline);

    LocalHardware detect() override;
    LocalHardware detect(std::stop_token stop);

    // One "name, memory in MiB" line per card; the card with the most memory,
    // as (name, whole GiB). Nothing when no line reads.
    static std::optional<std::pair<std::string, std::int64_t>> parseNvidia(std::string_view output);

private:
    std::string procRoot_;
    std::string sysRoot_;
    std::filesystem::path nvidiaSMI_;
    std::chrono::duration<double> deadline_;
};

}  // namespace VelmarLocalAI
