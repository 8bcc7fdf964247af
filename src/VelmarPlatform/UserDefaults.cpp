/*
 * Stores settings as one JSON object in a file and caches nothing: every typed getter reads the
 * whole file through object() and load(). Changes go through modify(), which locks, reads, edits
 * and rewrites the file as a whole. A file that exists but cannot be read as an object is a
 * refusal: getters log it and carry on, while modify() moves it aside before it writes.
 */
#include "VelmarPlatform/UserDefaults.h"

#include <cerrno>

#include "VelmarPlatform/Folder.h"
#include "VelmarPlatform/JSONText.h"
#include "VelmarPlatform/Paths.h"
#include "VelmarPlatform/SystemLog.h"

namespace VelmarPlatform {
namespace {

constexpr std::uint64_t maxDefaultsBytes = 8 * 1024 * 1024;
// Marks bytes kept as text: setData() stores an object whose single member has this name and holds
// the base64 form.
constexpr const char* dataTag = "$base64";

const SystemLog& log() {
    static const SystemLog l("local.dravenli.velmarix", "defaults");
    return l;
}

}  // namespace

UserDefaults UserDefaults::standard() { return UserDefaults(configurationDirectory() / "defaults.json"); }

UserDefaults::UserDefaults(std::filesystem::path file, WallClock clock)
    : file_(std::move(file)), clock_(std::move(clock)) {}

UserDefaults::Loaded UserDefaults::read() const {
    Loaded loaded;
    auto text = readFile(file_, maxDefaultsBytes);
    if (!text) {
        // A missing file is the normal state before the first write, so it is not a refusal and
        // nothing gets logged or moved aside.
        if (text.error().fault != FileFault::missing) loaded.refusal = text.error();
        return loaded;
    }
    auto json = parseJSONText(*text);
    if (json && json->is_object()) {
        loaded.values = std::move(*json);
        return loaded;
    }
    // Reached both by text that does not parse and by valid JSON of another type, such as an
    // array. Only the first has a parser reason to add in brackets.
    loaded.refusal = FileError{EINVAL, "defaults file is not a JSON object: " + file_.string() +
                                           (json ? std::string() : " (" + json.error() + ")"),
                               FileFault::refused};
    return loaded;
}

nlohmann::json UserDefaults::load() const {
    auto loaded = read();
    if (loaded.refusal) log().error(loaded.refusal->message);
    return std::move(loaded.values);
}

std::optional<nlohmann::json> UserDefaults::object(const std::string& key) const {
    auto all = load();
    auto it = all.find(key);
    // A stored null counts as no value, so every typed getter treats it like an absent key.
    if (it == all.end() || it->is_null()) return std::nullopt;
    return *it;
}

std::optional<bool> UserDefaults::boolValue(const std::string& key) const {
    auto v = object(key);
    if (!v) return std::nullopt;
    if (v->is_boolean()) return v->get<bool>();
    // Numbers count as true unless zero, so 1 and 0.5 give true. A string such as "true" gives
    // none.
    if (v->is_number()) return v->get<double>() != 0;
    return std::nullopt;
}

bool UserDefaults::boolValue(const std::string& key, bool fallback) const {
    return boolValue(key).value_or(fallback);
}

std::optional<std::string> UserDefaults::stringValue(const std::string& key) const {
    auto v = object(key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<double> UserDefaults::doubleValue(const std::string& key) const {
    auto v = object(key);
    if (!v || !v->is_number()) return std::nullopt;
    return v->get<double>();
}

std::optional<std::int64_t> UserDefaults::integerValue(const std::string& key) const {
    auto v = object(key);
    // The stored form decides: 3 is accepted, but 3.0 is a floating-point number and gives none.
    // doubleValue() takes both.
    if (!v || !v->is_number_integer()) return std::nullopt;
    return v->get<std::int64_t>();
}

std::optional<std::vector<std::uint8_t>> UserDefaults::dataValue(const std::string& key) const {
    auto v = object(key);
    if (!v || !v->is_object()) return std::nullopt;
    auto it = v->find(dataTag);
    // The tag must be the only member, so an object that merely contains it among others is not
    // read as bytes.
    if (it == v->end() || !it->is_string() || v->size() != 1) return std::nullopt;
    return base64Decode(it->get<std::string>());
}

std::optional<nlohmann::json> UserDefaults::dictionaryValue(const std::string& key) const {
    auto v = object(key);
    // Bytes stored by setData() are objects too; the tag keeps them from being handed out as a
    // dictionary.
    if (!v || !v->is_object() || v->contains(dataTag)) return std::nullopt;
    return v;
}

std::optional<std::vector<std::string>> UserDefaults::stringArrayValue(const std::string& key) const {
    auto v = object(key);
    if (!v || !v->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& e : *v) {
        // One element of another type rejects the whole array rather than being skipped. An empty
        // array gives an empty list, not none.
        if (!e.is_string()) return std::nullopt;
        out.push_back(e.get<std::string>());
    }
    return out;
}

template <typename Change>
std::expected<void, FileError> UserDefaults::modify(Change&& change) {
    // The folder is created if needed, so the first setting can be saved before anything else has
    // made it.
    auto folder = Folder(file_.parent_path(), {.isPrivate = false, .create = true, .creationMode = 0700}, clock_).open();
    if (!folder) return std::unexpected(folder.error());
    const std::string name = file_.filename().string();
    // One writer at a time across processes; the lock file stays beside the store.
    auto held = folder->lock(name + ".lock", true);
    // `held` stays in scope until the write has returned, so reading, changing and writing form
    // one step for other writers that take this lock.
    if (!held) return std::unexpected(held.error());
    folder->sweepLeftovers();
    // The read must come after the lock. If two processes both read first and then set different
    // keys, the later write would drop the other's key.
    auto loaded = read();
    if (loaded.refusal)
        if (auto aside = setAside(*folder, *loaded.refusal); !aside) return std::unexpected(aside.error());
    // Runs only once an unreadable file has been moved away; if that move fails, modify() has
    // already returned and the file is not overwritten.
    change(loaded.values);
    return folder->write(name, loaded.values.dump(2), {.mode = 0600, .synchronize = true});
}

// Both callers hold the lock file and pass the refusal they read under it, so the file moved is
// the one that was judged.
std::expected<std::optional<std::filesystem::path>, FileError> UserDefaults::setAside(const OpenFolder& folder,
                                                                                      const FileError& refusal) const {
    // Keep what could not be read for the user to recover; start afresh.
    auto aside = folder.moveAside(file_.filename().string());
    if (!aside) {
        // ENOENT means the file vanished after it was read. There is nothing left to keep, so this
        // is success with no path.
        if (aside.error().code != ENOENT) return std::unexpected(aside.error());
        return std::optional<std::filesystem::path>();
    }
    const auto moved = file_.parent_path() / *aside;
    log().error(refusal.message + "; moved aside as " + moved.string());
    return std::optional(moved);
}

// Gives the new path when a file was moved, an empty optional when there was nothing to move, and
// an error when the folder, the lock or the move failed.
std::expected<std::optional<std::filesystem::path>, FileError> UserDefaults::setAsideRefused() {
    // This first read takes no lock, so the usual case of a readable or missing file ends here
    // without opening the folder.
    if (!read().refusal) return std::optional<std::filesystem::path>();
    auto folder = Folder(file_.parent_path(), {.isPrivate = false, .create = false}, clock_).open();
    if (!folder) return std::unexpected(folder.error());
    auto held = folder->lock(file_.filename().string() + ".lock", true);
    if (!held) return std::unexpected(held.error());
    // Read again under the lock: another process may have mended it meanwhile.
    auto loaded = read();
    if (!loaded.refusal) return std::optional<std::filesystem::path>();
    return setAside(*folder, *loaded.refusal);
}

std::expected<void, FileError> UserDefaults::set(const std::string& key, nlohmann::json value) {
    // Adds the key or replaces its value. The change runs at most once per call, so the value can
    // be moved out.
    return modify([&](nlohmann::json& all) { all[key] = std::move(value); });
}

std::expected<void, FileError> UserDefaults::setData(const std::string& key, const std::vector<std::uint8_t>& data) {
    return set(key, nlohmann::json{{dataTag, base64Encode(data)}});
}

std::expected<void, FileError> UserDefaults::remove(const std::string& key) {
    // Erasing a key the object does not have is no error; the file is still written again.
    return modify([&](nlohmann::json& all) { all.erase(key); });
}

}  // namespace VelmarPlatform
