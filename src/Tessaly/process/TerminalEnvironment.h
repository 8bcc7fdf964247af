#pragma once
// The environment a program on one of our pseudo-terminals starts with:
// what it needs to know of the terminal, plus the user's identity, display
// and character encoding from ours.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Tessaly {

// Whether this system has a locale of that name installed.
bool localeIsInstalled(std::string_view name);

// "TERM=" the name (xterm-256color when none), "COLORTERM=truecolor" when
// asked, "LANG=en_US.UTF-8" (C.UTF-8 where that locale is not installed, as
// Debian does not generate it by default), then LOGNAME, USER, DISPLAY,
// LC_CTYPE and HOME as far as they are set here, in that order.
std::vector<std::string> terminalEnvironmentVariables(const std::optional<std::string>& termName = std::nullopt,
                                                      bool trueColor = true);
std::vector<std::string> terminalEnvironmentVariables(const std::optional<std::string>& termName, bool trueColor,
                                                      const std::function<bool(std::string_view)>& localeInstalled);

}  // namespace Tessaly
