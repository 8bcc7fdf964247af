#pragma once
// The least of background delivery the launcher needs: the user's delivery
// mode ("background-settings.json") and the per-launch registration of how
// events reach an agent ("background-registration-<launch>.json").
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "VelmarControl/ControlCaller.h"
#include "VelmarControl/ControlFailure.h"
#include "VelmarControl/ControlSettingsStore.h"
#include "VelmarControl/PrivateControlFiles.h"

namespace VelmarControl {

enum class ControlBackgroundMode { automatic, notifyOnly, off };
std::string_view toString(ControlBackgroundMode mode);
bool fromString(std::string_view text, ControlBackgroundMode& mode);

struct ControlBackgroundSettings {
    ControlBackgroundMode mode = ControlBackgroundMode::notifyOnly;

    VelmarCore::JSON toJSON() const;
    static std::expected<ControlBackgroundSettings, VelmarCore::DecodingError> fromJSON(const VelmarCore::JSON& json);
};

struct ControlBackgroundSettingsRules {
    using Value = ControlBackgroundSettings;
    using Error = ControlFailure;
    static constexpr std::string_view fileName = "background-settings.json";
    static constexpr std::size_t maximumBytes = 65536;
    // For now a missing file is reported like any other read failure.
    static std::optional<Value> missing() { return std::nullopt; }
    static bool valid(const Value&) { return true; }
    static ControlError invalid() { return ControlError("invalid_request", "Invalid background settings"); }
};

class ControlBackgroundSettingsStore : public ControlSettingsStore<ControlBackgroundSettingsRules> {
public:
    using ControlSettingsStore::ControlSettingsStore;
};

struct ControlBackgroundRegistration {
    ControlCaller caller;
    std::string transport;
    std::optional<std::string> endpoint;

    VelmarCore::JSON toJSON() const;
    static std::expected<ControlBackgroundRegistration, VelmarCore::DecodingError> fromJSON(const VelmarCore::JSON& json);
};

class ControlBackgroundMailbox {
public:
    static constexpr std::size_t maximumBytes = 65536;

    explicit ControlBackgroundMailbox(std::optional<std::filesystem::path> root = std::nullopt);

    // A transport of the caller's harness and, when given, a Unix-socket endpoint.
    std::expected<void, ControlFailure> registerLaunch(const ControlCaller& caller, std::string_view transport,
                                                       const std::optional<std::string>& endpoint);
    // The registration stored for exactly this launch, or none.
    std::expected<std::optional<ControlBackgroundRegistration>, ControlFailure> registration(const ControlCaller& caller) const;

    static bool allowedTransport(std::string_view harnessID, std::string_view transport);
    static bool validEndpoint(std::string_view endpoint);
    static std::string fileName(const VelmarCore::UUID& launchID);

private:
    PrivateControlFiles files_;
};

}  // namespace VelmarControl
