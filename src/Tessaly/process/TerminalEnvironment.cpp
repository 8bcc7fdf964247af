#include "Tessaly/process/TerminalEnvironment.h"

#include <clocale>
#include <cstdlib>
#include <locale.h>

namespace Tessaly {

bool localeIsInstalled(std::string_view name) {
    const std::string n(name);
    locale_t loc = ::newlocale(LC_CTYPE_MASK, n.c_str(), static_cast<locale_t>(0));
    if (loc == static_cast<locale_t>(0)) return false;
    ::freelocale(loc);
    return true;
}

std::vector<std::string> terminalEnvironmentVariables(const std::optional<std::string>& termName, bool trueColor) {
    return terminalEnvironmentVariables(termName, trueColor, localeIsInstalled);
}

std::vector<std::string> terminalEnvironmentVariables(const std::optional<std::string>& termName, bool trueColor,
                                                      const std::function<bool(std::string_view)>& localeInstalled) {
    std::vector<std::string> env;
    env.push_back("TERM=" + termName.value_or("xterm-256color"));
    if (trueColor) env.emplace_back("COLORTERM=truecolor");
    // Without an installed UTF-8 locale programs fall back to ASCII and
    // draw "-" for every line-drawing character.
    env.emplace_back(localeInstalled("en_US.UTF-8") ? "LANG=en_US.UTF-8" : "LANG=C.UTF-8");
    // LC_CTYPE is what programs read for the character encoding.
    for (const char* name : {"LOGNAME", "USER", "DISPLAY", "LC_CTYPE", "HOME"}) {
        if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    }
    return env;
}

}  // namespace Tessaly
