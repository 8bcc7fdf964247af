#pragma once
// Finds each tool's executable by looking at the file system only: it never
// runs what it finds. Tools the application carries itself are handed to
// their managed provider instead.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "VelmarCore/ToolDiscovering.h"
#include "VelmarRuntime/ManagedToolProviding.h"

namespace VelmarDiscovery {

class LocalToolDiscovery final : public VelmarCore::ToolDiscovering {
public:
    using ManagedTools = std::map<std::string, std::shared_ptr<VelmarRuntime::ManagedToolProviding>>;

    // Absent directories: the default list, computed afresh on every call so
    // folders that appear later are seen by the next scan.
    LocalToolDiscovery(std::optional<std::vector<std::filesystem::path>> directories, ManagedTools managedTools);

    std::vector<VelmarCore::ToolDetection> discover(const std::vector<VelmarCore::ToolDescriptor>& tools,
                                                    const std::map<std::string, std::string>& overrides) override;
    bool isExecutable(const std::filesystem::path& path) override;

    // The default search list for this environment, home folder and data folder.
    static std::vector<std::filesystem::path> defaultDirectories();
    // Newest first by numeric string comparison of the last component.
    static bool newerVersionFolder(const std::string& a, const std::string& b);

    static constexpr const char* missingProviderFailure = "Missing bundled runtime provider";

private:
    std::optional<std::filesystem::path> findExternal(const VelmarCore::ToolDescriptor& tool,
                                                      const std::map<std::string, std::string>& overrides);

    const std::optional<std::vector<std::filesystem::path>> configuredDirectories_;
    const ManagedTools managedTools_;
    std::mutex mutex_;
};

}  // namespace VelmarDiscovery
