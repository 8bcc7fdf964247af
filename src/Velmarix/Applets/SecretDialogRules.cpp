/*
 * Works out, without touching a window, how the secret entry dialog reads, fits and reacts. Each
 * function depends on its arguments alone, so calls may come in any order; the one shared step is
 * the language choice, which the title and the field label both make through `text`.
 */
#include "Velmarix/Applets/SecretDialogRules.h"

#include <algorithm>

#include "VelmarApplets/AppletLogoFile.h"
#include "Velmarix/Applets/AppletLanguage.h"

namespace Velmarix::SecretDialogRules {

using Kind = SecretDialogRequest::Kind;

const std::string& text(std::string_view language, const std::string& english, const std::string& german) {
    return appletText(language, english, german);
}

// `Kind::secret` leaves the switch and takes the general wording at the end.
std::string title(Kind kind, bool replacing, std::string_view language) {
    switch (kind) {
        case Kind::password:
            return replacing ? text(language, "Replace password", "Passwort ersetzen")
                             : text(language, "Save password securely", "Passwort sicher speichern");
        case Kind::token:
            return replacing ? text(language, "Replace token", "Token ersetzen")
                             : text(language, "Save token securely", "Token sicher speichern");
        case Kind::secret:
            break;
    }
    return replacing ? text(language, "Replace secret", "Secret ersetzen")
                     : text(language, "Save secret securely", "Secret sicher speichern");
}

std::string fieldLabel(Kind kind, std::string_view language) {
    switch (kind) {
        case Kind::password: return text(language, "Password", "Passwort");
        case Kind::token: return "Token";
        case Kind::secret: break;
    }
    return text(language, "Secret value", "Geheimer Wert");
}

// Empty input gives {false, false} and 65,537 bytes give {false, true}, so a caller can tell
// "nothing entered" from "too long"; exactly 65,536 bytes can still be saved.
Validation validate(std::string_view utf8) {
    return Validation{!utf8.empty() && utf8.size() <= maximumValueBytes, utf8.size() > maximumValueBytes};
}

// The floor of 420 applies before the margin comes off, so the result never drops below 380: a
// height of 1000 gives 960, one of 300 gives 380.
double heightLimit(std::optional<double> visibleHeight) {
    if (!visibleHeight) return 760;
    return std::max(*visibleHeight, 420.0) - 40;
}

// No value means the content fits, which includes a natural height equal to the limit. With a
// limit of 760 and a natural height of 900 the body gets 580.
std::optional<double> bodyHeight(double limit, double fittingHeight) {
    if (limit < fittingHeight) return limit - 180;
    return std::nullopt;
}

// The outer max wins, so a dialog larger than the visible frame is pinned to its x and y.
Point placement(const Rect& visible, const Rect& parent, double width, double height) {
    const double midX = parent.x + parent.width / 2;
    const double midY = parent.y + parent.height / 2;
    return Point{std::max(visible.x, std::min(visible.x + visible.width - width, midX - width / 2)),
                 std::max(visible.y, std::min(visible.y + visible.height - height, midY - height / 2))};
}

// Masking drops other modifier bits first; the exact comparison then rejects extra modifiers, such
// as Shift with Command-W.
bool cancelsOnKey(std::uint32_t modifierFlags, std::uint16_t keyCode) {
    const std::uint32_t held = modifierFlags & (shiftKey | controlKey | optionKey | commandKey);
    return (held == commandKey && keyCode == wKeyCode) || (held == 0 && keyCode == escapeKeyCode);
}

std::optional<std::filesystem::path> logoPath(const VelmarApplets::AppletInstallation& installation) {
    return VelmarApplets::appletLogoFile(installation);
}

}  // namespace Velmarix::SecretDialogRules
