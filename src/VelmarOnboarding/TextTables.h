#pragma once
// The string tables shipped with the application: one JSON object of key ->
// text per language, in <resources>/<code>.lproj/Localizable.json. A table
// is read once, when first asked for; a missing or unreadable one stays
// missing for the life of the value.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace VelmarOnboarding {

using TextTable = std::map<std::string, std::string, std::less<>>;

class TextTables {
public:
    static constexpr std::size_t maximumTableBytes = 4 * 1024 * 1024;

    // Without a folder every table is missing and every key shows itself.
    explicit TextTables(std::optional<std::filesystem::path> resources);

    // The tables of the shipped resources folder of the running program.
    static std::shared_ptr<const TextTables> shipped();

    const std::optional<std::filesystem::path>& resources() const { return resources_; }

    // The table of "en" or "de"; none when its folder or file is missing or
    // is not an object of texts.
    const TextTable* table(std::string_view code) const;

    static std::optional<TextTable> read(const std::filesystem::path& file);

private:
    std::optional<std::filesystem::path> resources_;
    mutable std::mutex mutex_;
    mutable std::map<std::string, std::optional<TextTable>, std::less<>> tables_;
};

}  // namespace VelmarOnboarding
