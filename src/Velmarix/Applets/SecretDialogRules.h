#pragma once
// The secure entry dialog of applet secrets, the part that needs no window:
// the request it shows, the language of its texts, its title, the value's
// validation, the height limit and where it is placed over its parent.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "VelmarApplets/AppletRegistry.h"

namespace Velmarix {

// What the dialog shows of the service's secret prompt, field for field.
struct SecretDialogRequest {
    enum class Kind { secret, password, token };

    VelmarApplets::AppletInstallation installation;
    std::string name;  // not shown
    std::string label;
    std::optional<std::string> purpose;
    std::optional<std::string> context;
    Kind kind = Kind::secret;
    bool replacing = false;
};

namespace SecretDialogRules {

inline constexpr std::size_t maximumValueBytes = 65'536;
inline constexpr double width = 560;

// German for "de" as the first piece split at "-"; de-AT and DE are German,
// de_DE and an empty code English.
const std::string& text(std::string_view language, const std::string& english, const std::string& german);

std::string title(SecretDialogRequest::Kind kind, bool replacing, std::string_view language);
std::string fieldLabel(SecretDialogRequest::Kind kind, std::string_view language);

// Bytes are counted, not characters: "é" counts twice.
struct Validation {
    bool canSave = false;
    bool tooLong = false;
    bool operator==(const Validation&) const = default;
};
Validation validate(std::string_view utf8);

// The tallest the dialog may be on a screen of `visibleHeight`, or with no
// screen at all.
double heightLimit(std::optional<double> visibleHeight);
// The height of the scrolling details when the natural height does not fit.
std::optional<double> bodyHeight(double limit, double fittingHeight);

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};
struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};
// Centred over `parent`, kept inside the screen's `visible` frame.
Point placement(const Rect& visible, const Rect& parent, double width, double height);

// The modifier bits and key codes of the key-event translation.
inline constexpr std::uint32_t shiftKey = 1u << 17;
inline constexpr std::uint32_t controlKey = 1u << 18;
inline constexpr std::uint32_t optionKey = 1u << 19;
inline constexpr std::uint32_t commandKey = 1u << 20;
inline constexpr std::uint16_t wKeyCode = 13;
inline constexpr std::uint16_t escapeKeyCode = 53;
// Command-W (Super+W) and a bare Escape cancel; Shift-Escape does not.
bool cancelsOnKey(std::uint32_t modifierFlags, std::uint16_t keyCode);

// The applet's logo inside its package folder; none on any failure and when
// it is no regular file.
std::optional<std::filesystem::path> logoPath(const VelmarApplets::AppletInstallation& installation);

}  // namespace SecretDialogRules

}  // namespace Velmarix
