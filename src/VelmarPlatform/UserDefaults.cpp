#include "VelmarPlatform/UserDefaults.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "VelmarPlatform/Paths.h"
#include "VelmarPlatform/SystemLog.h"

namespace VelmarPlatform {
namespace {

constexpr std::uint64_t maxDefaultsBytes = 8 * 1024 * 1024;
constexpr const char* dataTag = "$base64";

const SystemLog& log() {
    static const SystemLog l("local.dravenli.velmarix", "defaults");
    return l;
}

}  // namespace

UserDefaults UserDefaults::standard() { return UserDefaults(configurationDirectory() / "defaults.json"); }

UserDefaults::UserDefaults(std::filesystem::path file) : file_(std::move(file)) {}

nlohmann::json UserDefaults::load() const {
    auto text = readFile(file_, maxDefaultsBytes);
    if (!text) {
        if (text.error().code != ENOENT) log().error(text.error().message);
        return nlohmann::json::object();
    }
    try {
        auto j = nlohmann::json::parse(*text);
        if (j.is_object()) return j;
    } catch (const nlohmann::json::exception&) {
    }
    log().error("defaults file is not a JSON object: " + file_.string());
    return nlohmann::json::object();
}

std::optional<nlohmann::json> UserDefaults::object(const std::string& key) const {
    auto all = load();
    auto it = all.find(key);
    if (it == all.end() || it->is_null()) return std::nullopt;
    return *it;
}

std::optional<bool> UserDefaults::boolValue(const std::string& key) const {
    auto v = object(key);
    if (!v) return std::nullopt;
    if (v->is_boolean()) return v->get<bool>();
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
    if (!v || !v->is_number_integer()) return std::nullopt;
    return v->get<std::int64_t>();
}

std::optional<std::vector<std::uint8_t>> UserDefaults::dataValue(const std::string& key) const {
    auto v = object(key);
    if (!v || !v->is_object()) return std::nullopt;
    auto it = v->find(dataTag);
    if (it == v->end() || !it->is_string() || v->size() != 1) return std::nullopt;
    return base64Decode(it->get<std::string>());
}

std::optional<nlohmann::json> UserDefaults::dictionaryValue(const std::string& key) const {
    auto v = object(key);
    if (!v || !v->is_object() || v->contains(dataTag)) return std::nullopt;
    return v;
}

std::optional<std::vector<std::string>> UserDefaults::stringArrayValue(const std::string& key) const {
    auto v = object(key);
    if (!v || !v->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& e : *v) {
        if (!e.is_string()) return std::nullopt;
        out.push_back(e.get<std::string>());
    }
    return out;
}

template <typename Change>
std::expected<void, FileError> UserDefaults::modify(Change&& change) {
    if (auto ok = createDirectories(file_.parent_path(), 0700); !ok) return ok;
    // One writer at a time across processes; the lock file stays beside the store.
    const auto lockPath = file_.parent_path() / (file_.filename().string() + ".lock");
    int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(fileErrorFromErrno(errno, "cannot open lock", lockPath));
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            int code = errno;
            ::close(fd);
            return std::unexpected(fileErrorFromErrno(code, "cannot lock", lockPath));
        }
    }
    auto all = load();
    change(all);
    auto result = writeFileAtomically(file_, all.dump(2), {.mode = 0600, .synchronize = true});
    ::flock(fd, LOCK_UN);
    ::close(fd);
    return result;
}

std::expected<void, FileError> UserDefaults::set(const std::string& key, nlohmann::json value) {
    return modify([&](nlohmann::json& all) { all[key] = std::move(value); });
}

std::expected<void, FileError> UserDefaults::setData(const std::string& key, const std::vector<std::uint8_t>& data) {
    return set(key, nlohmann::json{{dataTag, base64Encode(data)}});
}

std::expected<void, FileError> UserDefaults::remove(const std::string& key) {
    return modify([&](nlohmann::json& all) { all.erase(key); });
}

std::string base64Encode(const std::vector<std::uint8_t>& data) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < data.size(); i += 3) {
        std::uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    if (i < data.size()) {
        std::uint32_t v = data[i] << 16;
        if (i + 1 < data.size()) v |= data[i + 1] << 8;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += (i + 1 < data.size()) ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    if (text.size() % 4 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        int a = value(text[i]), b = value(text[i + 1]);
        if (a < 0 || b < 0) return std::nullopt;
        bool last = i + 4 == text.size();
        int c = text[i + 2] == '=' && last ? -2 : value(text[i + 2]);
        int d = text[i + 3] == '=' && last ? -2 : value(text[i + 3]);
        if (c == -1 || d == -1 || (c == -2 && d != -2)) return std::nullopt;
        std::uint32_t v = (a << 18) | (b << 12) | ((c < 0 ? 0 : c) << 6) | (d < 0 ? 0 : d);
        out.push_back(static_cast<std::uint8_t>(v >> 16));
        if (c >= 0) out.push_back(static_cast<std::uint8_t>(v >> 8));
        if (d >= 0) out.push_back(static_cast<std::uint8_t>(v));
    }
    return out;
}

}  // namespace VelmarPlatform
