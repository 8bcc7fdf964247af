#include "Tessaly/process/TerminalEnvironment.h"

#include <cstdlib>

namespace Tessaly {

std::vector<std::string> terminalEnvironmentVariables(const std::optional<std::string>& termName, bool trueColor) {
    std::vector<std::string> env;
    env.push_back("TERM=" + termName.value_or("xterm-256color"));
    if (trueColor) env.emplace_back("COLORTERM=truecolor");
    env.emplace_back("LANG=en_US.UTF-8");
    // LC_CTYPE is what programs read for the character encoding.
    for (const char* name : {"LOGNAME", "USER", "DISPLAY", "LC_CTYPE", "HOME"}) {
        if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    }
    return env;
}

}  // namespace Tessaly
