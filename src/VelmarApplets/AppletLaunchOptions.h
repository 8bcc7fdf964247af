/*
 * Holds launch options as plain comparable values: AppletLaunchOptions maps parameter names to
 * fields, each field carries its options, and decode builds the whole from JSON text or returns an
 * error.
 */
#pragma once
// The launch choices an applet offers for its parameters, checked against
// the manifest's parameters, and which fields depend on which.
#include <nlohmann/json.hpp>

#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "VelmarApplets/AppletError.h"
#include "VelmarApplets/AppletManifest.h"

namespace VelmarApplets {

struct AppletLaunchOption {
    std::string value;
    std::string label;
    std::optional<std::vector<std::string>> aliases;

    nlohmann::json toJSON() const;
    bool operator==(const AppletLaunchOption&) const = default;
};

struct AppletLaunchField {
    std::optional<std::string> label;
    std::optional<std::string> hint;
    std::vector<AppletLaunchOption> options;
    // Names of other parameters, not of options; unset and empty are different values to both
    // toJSON and equality.
    std::optional<std::vector<std::string>> dependsOn;

    nlohmann::json toJSON() const;
    bool operator==(const AppletLaunchField&) const = default;
};

struct AppletLaunchOptions {
    std::map<std::string, AppletLaunchField> fields;

    // Limit in bytes on the raw text, 2 MiB; a text of exactly this size is still accepted.
    static inline constexpr std::size_t maximumBytes = 2'097'152;
    static std::expected<AppletLaunchOptions, AppletError> decode(std::string_view text,
                                                                  const std::vector<AppletParameter>& parameters);
    std::set<std::string> dependents(std::string_view name) const;
    bool operator==(const AppletLaunchOptions&) const = default;
};

}  // namespace VelmarApplets
