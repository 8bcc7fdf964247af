#pragma once
// The engine's build identity, reported to programs that ask for the version.
#include <string>
#include <string_view>

namespace Tessaly {

class TessalyBuildInfo {
public:
    TessalyBuildInfo() = delete;

    static constexpr std::string_view tag = "1.20.0-velmarix.1";
    static const std::string_view branch;
    static const std::string_view commit;
    static constexpr bool hasUncommittedChanges = true;
    // The tag, with "-modified" when the tree had uncommitted changes.
    static const std::string& version();
};

}  // namespace Tessaly
