/*
 * Declares the value types for installed applets, their permissions and the catalog.
 * `AppletRegistry` owns the records, a record owns its grants and hook registrations, and
 * `permissionsOf` reduces the grants to what can be shown. The stored types come with a `fromJSON`
 * and `toJSON` pair, and the defaulted comparisons cover all members, so two values are equal when
 * every field is.
 */
#pragma once
// The records of `registry.json` (the registry, its records, grants and
// text-hook registrations), what the interface derives from them, and one
// entry of the online catalog.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VelmarApplets/AppletError.h"
#include "VelmarApplets/AppletManifest.h"
#include "VelmarCore/UUID.h"

namespace VelmarApplets {

// Stored as the words "local" and "official"; a new value needs both conversion functions
// extended, since `toString` gives "local" for whatever is not `official`.
enum class AppletSource { local, official };
std::string_view toString(AppletSource source);
std::optional<AppletSource> appletSourceFromString(std::string_view text);

// " · ", between a grant's kind word and what it covers.
inline constexpr std::string_view grantSeparator = " \u00B7 ";

// One thing an applet has been allowed to use. `kind` decides how the rest is read: for
// "remote-files", `path` holds the JSON text of a remote source and not a file system path.
struct AppletGrant {
    std::string id;
    std::string kind;
    std::string label;
    std::optional<std::string> path;
    // Raw bytes in memory, Base64 text in JSON.
    std::optional<std::vector<std::uint8_t>> bookmark;
    bool writable = false;

    static std::expected<AppletGrant, AppletError> fromJSON(const nlohmann::json& json);
    nlohmann::json toJSON() const;
    bool operator==(const AppletGrant&) const = default;
};

// The part of a grant meant for display; the path, bookmark and write flag are left behind.
struct AppletPermission {
    std::string id;
    std::string label;
    std::string kind;
    bool operator==(const AppletPermission&) const = default;
};

// Ties a regular expression to one of an applet's declared actions. Decoding checks just the types
// of the members, so call `validate` with the manifest's actions before relying on the values.
struct AppletHookRegistration {
    std::string id;
    std::string name;
    std::string pattern;
    std::string actionID;
    std::map<std::string, std::string> parameters;

    static std::expected<AppletHookRegistration, AppletError> fromJSON(const nlohmann::json& json);
    nlohmann::json toJSON() const;
    // Against the actions one manifest declares; the pattern must compile.
    std::expected<void, AppletError> validate(const std::vector<AppletTextHookAction>& actions) const;
    bool operator==(const AppletHookRegistration&) const = default;
};

// The stored state of one applet, identified by its own UUID separately from the manifest's id.
struct AppletRecord {
    VelmarCore::UUID id;
    std::string manifestID;
    std::string relativeDirectory;
    AppletSource source = AppletSource::local;
    bool enabled = false;
    std::vector<AppletGrant> grants;
    std::map<std::string, std::string> secretNames;
    std::map<std::string, std::vector<std::string>> secretBindings;
    std::optional<std::string> fingerprint;
    bool removed = false;
    bool automaticUpdates = true;
    // `nullopt` means the stored record had no such list, which is distinct from an empty one.
    std::optional<std::vector<AppletHookRegistration>> textHooks;

    static std::expected<AppletRecord, AppletError> fromJSON(const nlohmann::json& json);
    nlohmann::json toJSON() const;
    bool operator==(const AppletRecord&) const = default;
};

struct AppletRegistry {
    // The default applies to a registry built in code; decoding fails when the member is missing.
    bool automaticUpdates = true;
    std::vector<AppletRecord> records;

    static std::expected<AppletRegistry, AppletError> fromJSON(const nlohmann::json& json);
    static std::expected<AppletRegistry, AppletError> fromText(std::string_view text);
    nlohmann::json toJSON() const;
    std::string encoded() const;
    bool operator==(const AppletRegistry&) const = default;
};

// Joins a record's identity and switches with the parsed manifest and a full directory path. It
// has no JSON form here, unlike `AppletRecord`.
struct AppletInstallation {
    VelmarCore::UUID id;
    AppletManifest manifest;
    std::filesystem::path directory;
    bool enabled = false;
    AppletSource source = AppletSource::local;
    bool automaticUpdates = true;
    bool updateAvailable = false;
    bool operator==(const AppletInstallation&) const = default;
};

// `make` takes its arguments as they are, while `fromJSON` also checks the addresses and the
// checksum's form.
struct AppletCatalogEntry {
    AppletManifest manifest;
    std::string downloadURL;
    std::string sha256;
    std::optional<std::string> logoURL;

    static AppletCatalogEntry make(AppletManifest manifest, std::string downloadURL, std::string sha256,
                                   std::optional<std::string> logoURL = std::nullopt);
    static std::expected<AppletCatalogEntry, AppletError> fromJSON(const nlohmann::json& json);
    nlohmann::json toJSON() const;
    // The reference points into this entry's manifest and is valid as long as the entry is.
    const std::string& id() const { return manifest.id; }
    bool operator==(const AppletCatalogEntry&) const = default;
};

// One permission per grant, in grant order.
std::vector<AppletPermission> permissionsOf(const AppletRecord& record);

// An absolute address as the URL parser reads it.
bool parsesAsAddress(std::string_view text);

}  // namespace VelmarApplets
