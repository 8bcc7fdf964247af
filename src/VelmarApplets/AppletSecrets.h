#pragma once
// What the secrets family (`secrets.*`) hands to the interface: the request
// to enter one secret, and the built-in alert that stands in when no entry
// dialog is installed. The values themselves live in the system's secret
// store; the registry keeps names and references only.
#include <nlohmann/json.hpp>

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "VelmarApplets/AppletError.h"
#include "VelmarApplets/AppletRegistry.h"

namespace VelmarApplets {

struct AppletSecretPrompt {
    enum class Kind { secret, password, token };
    static constexpr std::array<Kind, 3> allKinds = {Kind::secret, Kind::password, Kind::token};

    AppletInstallation installation;
    std::string name;
    std::string label;
    std::optional<std::string> purpose;
    std::optional<std::string> context;
    Kind kind = Kind::secret;
    bool replacing = false;

    // Checks the name and the entry options ("label", "purpose", "context",
    // "kind") of a "secrets.set" call and fills in the defaults.
    static std::expected<AppletSecretPrompt, AppletError> make(const std::string& name,
                                                               const AppletInstallation& installation, bool replacing,
                                                               const nlohmann::json& options);
    bool operator==(const AppletSecretPrompt&) const = default;
};

std::string_view toString(AppletSecretPrompt::Kind kind);
std::optional<AppletSecretPrompt::Kind> appletSecretKindFromString(std::string_view text);

// The texts of the fallback entry alert: a masked field under the message
// and the informative text, the confirming button first, then "Cancel".
struct AppletSecretAlert {
    std::string messageText;
    std::string informativeText;
    std::string fieldLabel;     // the field's accessibility label
    std::string confirmButton;  // "Save", or "Replace" for a saved name
    std::string cancelButton = "Cancel";
    bool operator==(const AppletSecretAlert&) const = default;
};

AppletSecretAlert fallbackSecretAlert(const AppletSecretPrompt& prompt);

}  // namespace VelmarApplets
