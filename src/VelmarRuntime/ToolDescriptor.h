#pragma once
// What the runtime needs of the tool records: the static description of a
// tool, the result of looking for it, and the interface of a provider that
// resolves a tool the application carries itself.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace VelmarRuntime {

enum class ToolCategory { harness, modelServer, infrastructure, shell };

std::string_view toString(ToolCategory category);
bool fromString(std::string_view text, ToolCategory& category);

enum class ToolProvisioning { external, bundled };

struct ToolDescriptor {
    std::string id;
    std::string name;
    std::string executable;
    ToolCategory category = ToolCategory::infrastructure;
    std::string summary;
    ToolProvisioning provisioning = ToolProvisioning::external;

    bool operator==(const ToolDescriptor&) const = default;
};

struct ToolDetection {
    ToolDescriptor tool;
    std::optional<std::filesystem::path> executableURL;
    std::optional<std::string> version;
    std::optional<std::string> failure;

    const std::string& id() const { return tool.id; }
    bool isFound() const { return executableURL.has_value(); }
};

// A provider that discovery asks instead of searching for the tool. Never
// fails: an unusable tool comes back with a failure text.
class ManagedToolProviding {
public:
    virtual ~ManagedToolProviding() = default;
    virtual ToolDetection resolve(const ToolDescriptor& tool) = 0;
};

}  // namespace VelmarRuntime
