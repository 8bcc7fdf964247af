#pragma once
// The environment a program on one of our pseudo-terminals starts with:
// what it needs to know of the terminal, plus the user's identity, display
// and character encoding from ours.
#include <optional>
#include <string>
#include <vector>

namespace Tessaly {

// "TERM=" the name (xterm-256color when none), "COLORTERM=truecolor" when
// asked, "LANG=en_US.UTF-8", then LOGNAME, USER, DISPLAY, LC_CTYPE and HOME
// as far as they are set here, in that order.
std::vector<std::string> terminalEnvironmentVariables(const std::optional<std::string>& termName = std::nullopt,
                                                      bool trueColor = true);

}  // namespace Tessaly
