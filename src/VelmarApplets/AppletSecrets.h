#pragma once
// What the secrets family (`secrets.*`) hands to the interface: the request
// to enter one secret, and the built-in alert that stands in when no entry
// dialog is installed. The values themselves live in the system's secret
// store; the registry keeps names and references only.
#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "VelmarApplets/AppletCredentials.h"
#include "VelmarApplets/AppletError.h"
#include "VelmarApplets/AppletRegistry.h"
#include "VelmarCore/UUID.h"
#include "VelmarPlatform/SecretStore.h"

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

// What the secrets family asks of the service that holds it.
class AppletSecretsHost {
public:
    virtual ~AppletSecretsHost() = default;
    // The installation's registry record, or the lookup's failure.
    virtual std::expected<AppletRecord*, AppletError> record(const VelmarCore::UUID& id) = 0;
    virtual std::expected<void, AppletError> persist() = 0;
    // The consent prompt; true only for "Allow".
    virtual bool confirm(const std::string& title, const std::string& message) = 0;
    virtual const std::filesystem::path& root() const = 0;
    // The system's store; none: nothing can be saved.
    virtual VelmarPlatform::SecretStore* secretStore() = 0;
    // The entered value; nothing when the user cancelled.
    virtual std::optional<std::string> enterSecret(const AppletSecretPrompt& prompt) = 0;
    // How often the installation's requests were cancelled so far.
    virtual std::uint64_t cancellations(const VelmarCore::UUID& id) = 0;
    // The registry is healthy and the installation still published, enabled
    // and as the caller saw it.
    virtual bool unchanged(const AppletInstallation& installation) = 0;
};

// The secrets family, and the source of the secrets credentials carry.
class AppletSecretsFamily final : public AppletCredentialSource {
public:
    explicit AppletSecretsFamily(AppletSecretsHost& host) : host_(host) {}

    bool entryActive() const { return entryActive_; }
    std::expected<nlohmann::json, AppletError> secrets(const std::string& method, const nlohmann::json& params,
                                                       const AppletInstallation& installation);
    std::expected<void, AppletError> bindSecret(const std::string& ref, const std::string& origin,
                                                const AppletInstallation& installation) override;
    std::expected<std::string, AppletError> secretValue(const std::string& ref,
                                                        const VelmarCore::UUID& installationID) override;
    std::expected<void, AppletError> eraseSecrets(const VelmarCore::UUID& installationID);
    std::string keychainService(const VelmarCore::UUID& installationID) const;

private:
    VelmarPlatform::SecretStore& keychain();
    std::expected<nlohmann::json, AppletError> setSecret(const nlohmann::json& params, const AppletInstallation& installation);

    AppletSecretsHost& host_;
    bool entryActive_ = false;
};

}  // namespace VelmarApplets
