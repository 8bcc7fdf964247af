#include "VelmarControl/ControlBackgroundStore.h"

#include "VelmarControl/ControlPaths.h"

namespace VelmarControl {

using VelmarCore::JSON;

std::string_view toString(ControlBackgroundMode mode) {
    switch (mode) {
    case ControlBackgroundMode::automatic: return "automatic";
    case ControlBackgroundMode::notifyOnly: return "notifyOnly";
    case ControlBackgroundMode::off: return "off";
    }
    return "off";
}

bool fromString(std::string_view text, ControlBackgroundMode& mode) {
    for (auto m : {ControlBackgroundMode::automatic, ControlBackgroundMode::notifyOnly, ControlBackgroundMode::off})
        if (toString(m) == text) {
            mode = m;
            return true;
        }
    return false;
}

JSON ControlBackgroundSettings::toJSON() const { return VelmarCore::ObjectWriter().set("mode", mode).json(); }

std::expected<ControlBackgroundSettings, VelmarCore::DecodingError> ControlBackgroundSettings::fromJSON(const JSON& json) {
    return VelmarCore::decodeRecord<ControlBackgroundSettings>(json, "ControlBackgroundSettings",
                                                               [](const VelmarCore::ObjectReader& r) {
                                                                   ControlBackgroundSettings v;
                                                                   v.mode = r.required<ControlBackgroundMode>("mode");
                                                                   return v;
                                                               });
}

JSON ControlBackgroundRegistration::toJSON() const {
    return VelmarCore::ObjectWriter().set("caller", caller).set("transport", transport).set("endpoint", endpoint).json();
}

std::expected<ControlBackgroundRegistration, VelmarCore::DecodingError> ControlBackgroundRegistration::fromJSON(
    const JSON& json) {
    return VelmarCore::decodeRecord<ControlBackgroundRegistration>(
        json, "ControlBackgroundRegistration", [](const VelmarCore::ObjectReader& r) {
            ControlBackgroundRegistration v;
            v.caller = r.required<ControlCaller>("caller");
            v.transport = r.required<std::string>("transport");
            v.endpoint = r.optional<std::string>("endpoint");
            return v;
        });
}

ControlBackgroundMailbox::ControlBackgroundMailbox(std::optional<std::filesystem::path> root)
    : files_(root ? *root : ControlPaths::defaultRoot()) {}

bool ControlBackgroundMailbox::allowedTransport(std::string_view harness, std::string_view transport) {
    if (harness == "claude") return transport == "claude_inbox" || transport == "claude_channel";
    if (harness == "codex") return transport == "codex_queue";
    if (harness == "opencode") return transport == "opencode_queue";
    if (harness == "gemini") return transport == "gemini_next_turn";
    return false;
}

bool ControlBackgroundMailbox::validEndpoint(std::string_view endpoint) {
    // "unix:" then an absolute socket path, optionally after an empty host.
    if (endpoint.rfind("unix:", 0) != 0 || endpoint.size() > 4096) return false;
    std::string_view path = endpoint.substr(5);
    if (path.rfind("//", 0) == 0) path = path.substr(2);
    if (path.empty() || path.front() != '/') return false;
    for (char c : path)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    return true;
}

std::string ControlBackgroundMailbox::fileName(const VelmarCore::UUID& launchID) {
    return "background-registration-" + launchID.lowercaseString() + ".json";
}

std::expected<void, ControlFailure> ControlBackgroundMailbox::registerLaunch(const ControlCaller& caller,
                                                                             std::string_view transport,
                                                                             const std::optional<std::string>& endpoint) {
    if (!allowedTransport(caller.harnessID, transport))
        return std::unexpected(ControlFailure("invalid_request", "Invalid background transport"));
    if (endpoint && !validEndpoint(*endpoint))
        return std::unexpected(ControlFailure("invalid_request", "Invalid background endpoint"));
    const ControlBackgroundRegistration registration{caller, std::string(transport), endpoint};
    if (auto written = files_.write(registration, fileName(caller.launchID), maximumBytes, false); !written)
        return std::unexpected(ControlFailure(written.error()));
    return {};
}

std::expected<std::optional<ControlBackgroundRegistration>, ControlFailure> ControlBackgroundMailbox::registration(
    const ControlCaller& caller) const {
    auto stored = files_.read<ControlBackgroundRegistration>(fileName(caller.launchID), maximumBytes);
    if (!stored) {
        if (stored.error() == ControlFileErrorKind::fileReadNoSuchFile) return std::optional<ControlBackgroundRegistration>{};
        return std::unexpected(ControlFailure(stored.error()));
    }
    if (!(stored->caller == caller)) return std::optional<ControlBackgroundRegistration>{};
    return std::optional<ControlBackgroundRegistration>(std::move(*stored));
}

}  // namespace VelmarControl
