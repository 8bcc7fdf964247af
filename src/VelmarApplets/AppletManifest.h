#pragma once
// The manifest of an applet package (`applet.json`, or `manifest.json`) with
// its validating decoder, category normalisation, equality and the version
// order by which updates are recognised.
#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VelmarApplets/AppletError.h"
#include "VelmarApplets/AppletJSON.h"

namespace VelmarApplets {

inline constexpr std::size_t maximumManifestBytes = 262'144;

struct AppletParameter {
    std::string name;
    std::string label;
    std::string type = "string";
    std::string description;
    std::optional<AppletJSON> defaultValue;

    // A parameter made in code without a label takes its name as label.
    static AppletParameter make(std::string name, std::optional<std::string> label = std::nullopt,
                                std::string type = "string", std::string description = {},
                                std::optional<AppletJSON> defaultValue = std::nullopt);
    static std::expected<AppletParameter, AppletError> fromJSON(const nlohmann::json& json);
    nlohmann::json toJSON() const;
    bool operator==(const AppletParameter&) const = default;
};

struct AppletTextHookAction {
    std::string id;
    std::string name;
    std::string description;
    std::vector<AppletParameter> parameters;

    static bool validID(std::string_view id);
    std::expected<void, AppletError> validate() const;
    // Decodes and validates.
    static std::expected<AppletTextHookAction, AppletError> fromJSON(const nlohmann::json& json);
    nlohmann::json toJSON() const;
    bool operator==(const AppletTextHookAction&) const = default;
};

struct AppletProjectScript {
    std::string id;
    std::string name;
    std::string path;
    std::string description;

    static std::expected<AppletProjectScript, AppletError> fromJSON(const nlohmann::json& json);
    nlohmann::json toJSON() const;
    bool operator==(const AppletProjectScript&) const = default;
};

struct AppletManifest {
    std::string id;
    std::string name;
    std::string version;
    std::string description;
    std::string author;
    std::string category = "general";
    std::optional<std::string> subcategory;
    std::string entry = "index.html";
    std::optional<std::string> launchOptions;
    std::string logo = "logo.svg";
    int apiVersion = 1;
    bool readOnly = false;
    std::vector<AppletParameter> parameters;
    std::vector<std::string> permissions;
    std::vector<std::string> supportedLanguages{"en"};
    std::vector<AppletTextHookAction> textHookActions;
    std::vector<AppletProjectScript> projectScripts;

    // All seventeen values; only the categories are normalised.
    static AppletManifest make(std::string id, std::string name, std::string version, std::string description,
                               std::string author, std::string entry, std::string logo, int apiVersion,
                               bool readOnly, std::vector<AppletParameter> parameters,
                               std::vector<std::string> permissions, std::vector<std::string> supportedLanguages,
                               std::vector<AppletTextHookAction> textHookActions,
                               std::optional<std::string> launchOptions, std::optional<std::string> category,
                               std::optional<std::string> subcategory,
                               std::vector<AppletProjectScript> projectScripts);

    static std::expected<AppletManifest, AppletError> fromJSON(const nlohmann::json& json);
    static std::expected<AppletManifest, AppletError> fromText(std::string_view text);
    nlohmann::json toJSON() const;
    bool operator==(const AppletManifest&) const = default;
};

std::optional<std::string> resolvedSubcategory(const std::optional<std::string>& value);
std::string resolvedCategory(const std::optional<std::string>& value);

// Whether version `a` is newer than `b`: runs of digits by numeric value,
// other characters by code point, letter case significant.
bool isNewerVersion(std::string_view a, std::string_view b);

// A file named "applet.json" or "manifest.json" exists (links followed).
bool hasManifest(const std::filesystem::path& folder);
std::expected<AppletManifest, AppletError> readManifest(const std::filesystem::path& folder);

}  // namespace VelmarApplets
