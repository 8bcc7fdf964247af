#pragma once
// The user defaults: one JSON object of key -> value in
// $XDG_CONFIG_HOME/Velmarix/defaults.json. Every read sees what other
// processes wrote; every write is a locked read-modify-replace.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "VelmarPlatform/FileSystem.h"

namespace VelmarPlatform {

class UserDefaults {
public:
    // The store of the current user (configurationDirectory()/defaults.json).
    // Follows the environment: a changed XDG_CONFIG_HOME gives another file.
    static UserDefaults standard();

    explicit UserDefaults(std::filesystem::path file);

    const std::filesystem::path& file() const { return file_; }

    // The stored value, or nothing when absent.
    std::optional<nlohmann::json> object(const std::string& key) const;

    // Absent (nullopt) differs from false.
    std::optional<bool> boolValue(const std::string& key) const;
    bool boolValue(const std::string& key, bool fallback) const;
    std::optional<std::string> stringValue(const std::string& key) const;
    std::optional<double> doubleValue(const std::string& key) const;
    std::optional<std::int64_t> integerValue(const std::string& key) const;
    std::optional<std::vector<std::uint8_t>> dataValue(const std::string& key) const;
    std::optional<nlohmann::json> dictionaryValue(const std::string& key) const;
    std::optional<std::vector<std::string>> stringArrayValue(const std::string& key) const;

    std::expected<void, FileError> set(const std::string& key, nlohmann::json value);
    std::expected<void, FileError> setData(const std::string& key, const std::vector<std::uint8_t>& data);
    std::expected<void, FileError> remove(const std::string& key);

private:
    nlohmann::json load() const;
    template <typename Change>
    std::expected<void, FileError> modify(Change&& change);

    std::filesystem::path file_;
};

// Base64 as data values are stored (standard alphabet, padded).
std::string base64Encode(const std::vector<std::uint8_t>& data);
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text);

}  // namespace VelmarPlatform
