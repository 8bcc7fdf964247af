#pragma once
// The static description of an outside program the system looks for.
#include <cstddef>
#include <functional>
#include <string>

#include "VelmarCore/ToolCategory.h"
#include "VelmarCore/ToolProvisioning.h"

namespace VelmarCore {

struct ToolDescriptor {
    std::string id;          // unique among the tools discovered together
    std::string name;        // shown to the user
    std::string executable;  // file name discovery looks for
    ToolCategory category = ToolCategory::harness;
    std::string summary;     // a text key or a text shown as is
    ToolProvisioning provisioning = ToolProvisioning::external;

    ToolDescriptor(std::string id, std::string name, std::string executable, ToolCategory category,
                   std::string summary, ToolProvisioning provisioning)
        : id(std::move(id)),
          name(std::move(name)),
          executable(std::move(executable)),
          category(category),
          summary(std::move(summary)),
          provisioning(provisioning) {}

    bool operator==(const ToolDescriptor& other) const;
    std::size_t hashValue() const;
};

}  // namespace VelmarCore

template <>
struct std::hash<VelmarCore::ToolDescriptor> {
    std::size_t operator()(const VelmarCore::ToolDescriptor& tool) const noexcept { return tool.hashValue(); }
};
