#pragma once
// The general clipboard, as plain text.
#include <optional>
#include <string>

namespace VelmarQtPlatform {

class Clipboard {
 public:
  // None when the clipboard holds no text.
  static std::optional<std::string> readText();
  // Replaces the clipboard's contents; text that is not valid UTF-8 is refused.
  static bool writeText(const std::string& utf8);
  // The PRIMARY selection of X11 (what middle click pastes); none, and
  // false, where the platform has no such selection.
  static bool hasSelection();
  static std::optional<std::string> readSelectionText();
  static bool writeSelectionText(const std::string& utf8);
};

}  // namespace VelmarQtPlatform
