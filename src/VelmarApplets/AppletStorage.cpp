// The applet's private key-value store (`storage.*`): one JSON file per key
// in "data/<installation>/storage", named by the key's SHA-256, holding the
// key (so listing can recover it) and the value. Nothing is cached; every
// call goes to the files and answers after its write is on disk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "VelmarApplets/AppletJSON.h"
#include "VelmarApplets/AppletPaths.h"
#include "VelmarApplets/AppletService.h"
#include "VelmarCore/JSONCodec.h"
#include "VelmarCore/Text.h"

namespace VelmarApplets {

namespace fs = std::filesystem;

namespace {

// Counted in bytes of the string, not characters: 1024 two-byte characters just fit. A longer key
// gets the same error as a missing one.
inline constexpr std::size_t maximumKeyBytes = 2048;
// 32 × 1024 × 1024. It bounds the whole encoded entry, so the key, the field names and the
// escaping all take room from the value.
inline constexpr std::size_t maximumEntryBytes = 33'554'432;
// How deep a stored value may nest. What set takes, get must read back: the
// entry is read with room for the object around the value.
inline constexpr std::size_t maximumValueDepth = 1000;
// The entry object adds one level around the value: a value 1000 levels deep makes a file 1001
// levels deep.
inline constexpr std::size_t maximumEntryDepth = maximumValueDepth + 1;

// The whole entry file, or the failure of reading it.
std::expected<std::string, AppletError> readEntry(std::string_view name, const fs::path& folder) {
    // O_NONBLOCK keeps the open from hanging if the name turns out to be a FIFO with no writer.
    auto fd = AppletPaths::openContained(name, folder, O_RDONLY | O_NONBLOCK);
    if (!fd) return std::unexpected(fd.error());
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) return std::unexpected(AppletPaths::systemError(errno));
    // The clamp comes before the cast because a negative size would turn into a huge unsigned
    // count.
    auto text = fd->readUpTo(static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)));
    // The EIO fallback keeps a failed read from being reported as error code 0.
    if (!text) return std::unexpected(AppletPaths::systemError(errno ? errno : EIO));
    return std::move(*text);
}

std::expected<nlohmann::json, AppletError> parsedEntry(const std::string& text) {
    auto json = VelmarCore::parseJSON(text, maximumEntryDepth);
    if (!json) return std::unexpected(AppletError::invalid("The data couldn't be read: " + json.error().message));
    return std::move(*json);
}

}  // namespace

// Flush and list answer before any key is looked at, so they ignore `params`. Get, set and remove
// share the key checks and the file name worked out after them.
std::expected<nlohmann::json, AppletError> AppletService::storage(const std::string& method, const nlohmann::json& params,
                                                                  const AppletInstallation& installation) {
    // The folders come first, whatever the method.
    auto data = AppletPaths::contained("data/" + installation.id.uuidString(), root_, false);
    if (!data) return std::unexpected(data.error());
    if (auto ok = AppletPaths::privateDirectory(*data); !ok) return std::unexpected(ok.error());
    const fs::path folder = *data / "storage";
    if (auto ok = AppletPaths::privateDirectory(folder); !ok) return std::unexpected(ok.error());

    if (method == "storage.flush") return nlohmann::json(true);
    if (method == "storage.list") {
        std::error_code ec;
        fs::directory_iterator it(folder, ec), end;
        if (ec) return std::unexpected(AppletPaths::systemError(ec.value()));
        std::vector<std::string> keys;
        for (; it != end; it.increment(ec)) {
            if (ec) return std::unexpected(AppletPaths::systemError(ec.value()));
            const std::string name = it->path().filename().string();
            if (it->path().extension() != ".json") continue;
            auto text = readEntry(name, folder);
            // An entry that can't be read or parsed is left out, so one damaged file doesn't fail
            // the whole listing. Get reports the error for that same entry.
            if (!text) continue;
            auto json = parsedEntry(*text);
            if (!json || !json->is_object()) continue;
            auto key = json->find("key");
            if (key != json->end() && key->is_string()) keys.push_back(key->get<std::string>());
        }
        // Canonically composed forms, scalar by scalar: "B" before "a".
        std::stable_sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
            // Two keys that differ only in composition, such as "é" as one scalar or as two,
            // compare equal here. Both stay in the list, because each has its own file.
            return VelmarCore::canonicalComposition(a) < VelmarCore::canonicalComposition(b);
        });
        return nlohmann::json(keys);
    }

    const AppletError keyRequired = AppletError::invalid("A storage key is required.");
    if (!params.is_object()) return std::unexpected(keyRequired);
    auto keyParameter = params.find("key");
    if (keyParameter == params.end() || !keyParameter->is_string()) return std::unexpected(keyRequired);
    const std::string key = keyParameter->get<std::string>();
    if (key.empty() || key.size() > maximumKeyBytes) return std::unexpected(keyRequired);
    // The hash is taken over the key's bytes as given, without normalization, and keeps characters
    // such as "/" or ".." in a key out of the path.
    const std::string name = AppletPaths::sha256(key) + ".json";
    auto file = AppletPaths::contained(name, folder, false);
    if (!file) return std::unexpected(file.error());
    struct stat st {};
    // lstat examines the entry itself, so a link whose target is gone still counts as existing and
    // remove can unlink it.
    const bool exists = ::lstat(file->c_str(), &st) == 0;

    if (method == "storage.get") {
        // A key that was never set reads as null, not as an error, so a caller can't tell it from
        // a stored null. Only the listing shows the difference.
        if (!exists) return nlohmann::json(nullptr);
        auto text = readEntry(name, folder);
        if (!text) return std::unexpected(text.error());
        auto json = parsedEntry(*text);
        if (!json) return std::unexpected(json.error());
        if (json->is_object())
            if (auto value = json->find("value"); value != json->end()) return *value;
        return nlohmann::json(nullptr);
    }
    if (method == "storage.set") {
        nlohmann::json entry = nlohmann::json::object();
        entry["key"] = key;
        auto value = params.find("value");
        // Checked before writing, because a deeper value could be stored but get's parse would
        // then refuse it.
        if (value != params.end() && !nestsWithin(*value, maximumValueDepth))
            return std::unexpected(AppletError::invalid("A storage value nests deeper than 1000 levels."));
        // Set without a value stores null and the key stays listed; it doesn't remove the entry.
        entry["value"] = value == params.end() ? nlohmann::json(nullptr) : *value;
        const std::string encoded = VelmarCore::encodeJSON(entry);
        // An entry of exactly the limit passes. A larger one is refused before the write, so the
        // earlier value stays in place.
        if (encoded.size() > maximumEntryBytes)
            return std::unexpected(AppletError::invalid("A storage value exceeds the 32 MB limit."));
        if (auto ok = AppletPaths::atomic(encoded, *file); !ok) return std::unexpected(ok.error());
        return nlohmann::json(true);
    }
    if (method == "storage.remove") {
        // Removing an absent key succeeds, and so does losing a race: ENOENT means the file
        // vanished after the lstat, which is the wanted result.
        if (exists && ::unlink(file->c_str()) != 0 && errno != ENOENT)
            return std::unexpected(AppletPaths::systemError(errno));
        return nlohmann::json(true);
    }
    // Reached only with a valid key; an unknown method without one fails earlier with the key
    // error.
    return std::unexpected(AppletError::invalid("Unknown storage method."));
}

}  // namespace VelmarApplets
