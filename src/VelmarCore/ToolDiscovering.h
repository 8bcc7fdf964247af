#pragma once
// The tool-discovery service. Calls block; callers run them off the main
// thread. Neither fails: an unresolvable tool yields a detection without an
// executable.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "VelmarCore/ToolDescriptor.h"
#include "VelmarCore/ToolDetection.h"

namespace VelmarCore {

class ToolDiscovering {
public:
    virtual ~ToolDiscovering() = default;

    // One detection per descriptor, in the descriptors' order. `overrides`
    // maps a tool identifier to an executable path the user chose.
    virtual std::vector<ToolDetection> discover(const std::vector<ToolDescriptor>& tools,
                                                const std::map<std::string, std::string>& overrides) = 0;
    virtual bool isExecutable(const std::filesystem::path& path) = 0;
};

}  // namespace VelmarCore
