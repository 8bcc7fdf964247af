#pragma once
// The user defaults: one JSON object of key -> value in
// $XDG_CONFIG_HOME/Velmarix/defaults.json. Every read sees what other
// processes wrote; every write is a locked read-modify-replace. A file that
// cannot be taken (malformed, too large, not a regular file, unreadable) is
// read as empty; the next write moves it aside, never destroys it.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "VelmarPlatform/Base64.h"  // data values are stored in base64
#include "VelmarPlatform/Clock.h"
#include "VelmarPlatform/FileSystem.h"

namespace VelmarPlatform {

class OpenFolder;

class UserDefaults {
public:
    // The store of the current user (configurationDirectory()/defaults.json).
    // Follows the environment: a changed XDG_CONFIG_HOME gives another file.
    static UserDefaults standard();

    // `clock` names the refused files moved aside and ages the leftovers.
    explicit UserDefaults(std::filesystem::path file, WallClock clock = {});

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

    // A file that is there but cannot be taken is moved aside now, rather
    // than at the next write, so the caller can tell the user where it is:
    // its new path, or nothing when the file was fine or absent.
    std::expected<std::optional<std::filesystem::path>, FileError> setAsideRefused();

private:
    struct Loaded {
        nlohmann::json values = nlohmann::json::object();
        std::optional<FileError> refusal;  // a file is there but was not taken
    };
    Loaded read() const;
    nlohmann::json load() const;
    template <typename Change>
    std::expected<void, FileError> modify(Change&& change);
    // Under the store's lock.
    std::expected<std::optional<std::filesystem::path>, FileError> setAside(const OpenFolder& folder,
                                                                            const FileError& refusal) const;

    std::filesystem::path file_;
    WallClock clock_;
};

}  // namespace VelmarPlatform
