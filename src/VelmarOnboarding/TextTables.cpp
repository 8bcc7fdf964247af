/*
 * Loads a language's table on first request and keeps the outcome in a map guarded by a mutex, so
 * later requests for that code do not touch the disk.
 */
#include "VelmarOnboarding/TextTables.h"

#include "VelmarCore/JSONCodec.h"
#include "VelmarOnboarding/ResourceLocations.h"
#include "VelmarPlatform/FileSystem.h"

namespace VelmarOnboarding {

TextTables::TextTables(std::optional<std::filesystem::path> resources) : resources_(std::move(resources)) {}

std::shared_ptr<const TextTables> TextTables::shipped() {
    static const auto tables = std::make_shared<const TextTables>(resourcesDirectory());
    return tables;
}

std::optional<TextTable> TextTables::read(const std::filesystem::path& file) {
    auto bytes = VelmarPlatform::readFile(file, maximumTableBytes);
    if (!bytes) return std::nullopt;
    auto json = VelmarCore::parseJSON(*bytes);
    if (!json || !json->is_object()) return std::nullopt;
    TextTable table;
    for (const auto& [key, value] : json->items()) {
        // One value that is not a string rejects the whole table, not just its key.
        if (!value.is_string()) return std::nullopt;
        table.emplace(key, value.get<std::string>());
    }
    return table;
}

const TextTable* TextTables::table(std::string_view code) const {
    std::lock_guard lock(mutex_);
    auto found = tables_.find(code);
    if (found == tables_.end()) {
        std::optional<TextTable> loaded;
        if (resources_) loaded = read(*resources_ / (std::string(code) + ".lproj") / "Localizable.json");
        // A failed load is stored as an empty optional and not tried again. Entries are never
        // erased or replaced and map nodes do not move, so the returned pointer stays valid after
        // the lock is released.
        found = tables_.emplace(std::string(code), std::move(loaded)).first;
    }
    return found->second ? &*found->second : nullptr;
}

}  // namespace VelmarOnboarding
