#pragma once
// Where the control directory lives and the environment names through which
// helper programs find it and their launch token.
#include <filesystem>
#include <string_view>

namespace VelmarControl {

struct ControlPaths {
    // <application support>/Control; asking for it creates nothing.
    static std::filesystem::path defaultRoot();
    static constexpr std::string_view rootEnvironmentKey = "VELMARIX_CONTROL_ROOT";
    static constexpr std::string_view tokenEnvironmentKey = "VELMARIX_CONTROL_TOKEN";
};

}  // namespace VelmarControl
