/*
 * Lists the models that an engine already holds on this machine. models() picks the route by
 * engine id: oMLX is read from its model folders, Ollama is asked over HTTP with its manifests on
 * disk as the fallback, and LM Studio is queried through its command-line tool. The routes end in
 * installedModel(), so their entries have the same shape. The methods change no members; what they
 * find depends on the home folder, environment and settings given at construction, and on the
 * disk, server or tool at the time of the call.
 */
#include "VelmarLocalAI/InstalledModelInventory.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <limits>
#include <memory>
#include <set>
#include <sstream>

#include "VelmarCore/NaturalOrder.h"
#include "VelmarCore/Text.h"
#include "VelmarPlatform/JSONText.h"
#include "VelmarRuntime/http/HTTPClient.h"
#include "VelmarCore/TextRules.h"

namespace VelmarLocalAI {

namespace fs = std::filesystem;
using VelmarCore::JSON;

namespace {

constexpr const char* middleDot = "\xC2\xB7";

// Accepts an object or an array at the top level, so a bare number or string is refused; callers
// then narrow it to the one they need.
std::optional<JSON> parseDocument(std::string_view text) {
    auto parsed = VelmarPlatform::parseJSONText(text);
    if (!parsed || !(parsed->is_object() || parsed->is_array())) return std::nullopt;
    return std::move(*parsed);
}

// An empty file gives an empty string; nullopt means it could not be opened or read.
std::optional<std::string> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return text.str();
}

// Returns null for a missing key and for a non-object alike, so lookups can be nested without
// checks: member(member(entry, "details"), "quantization_level") is null when "details" is absent.
// The result is a copy and does not depend on the object's lifetime.
JSON member(const JSON& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? JSON(nullptr) : *it;
}

// Any JSON number as a signed 64-bit count, the fraction cut off.
std::optional<std::int64_t> count(const JSON& value) {
    // Must come before the integer test, which also accepts unsigned values and would let a large
    // one wrap.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // Casting a double outside the 64-bit range is undefined. The bound lies just under 2^63,
        // about 9.22e18, and the negated form also refuses NaN, for which both comparisons are
        // false. 3.9 gives 3.
        if (!(d > -9.2e18 && d < 9.2e18)) return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// Describes the entry without following links: a link has `directory` false and no size. omlx()
// relies on that to know when it must ask for the target's size.
struct Entry {
    fs::path path;
    std::string name;
    bool directory = false;
    std::optional<std::uintmax_t> size;
};

// One level, hidden entries left out, the entry itself rather than a link's target.
std::optional<std::vector<Entry>> listing(const fs::path& folder) {
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) return std::nullopt;
    std::vector<Entry> entries;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) return std::nullopt;
        Entry e{it->path(), it->path().filename().string(), false, std::nullopt};
        if (e.name.starts_with(".")) continue;
        std::error_code statError;
        const auto status = fs::symlink_status(e.path, statError);
        // An entry whose status cannot be read stays in the list, as neither a folder nor a file
        // with a size.
        if (!statError) {
            e.directory = fs::is_directory(status);
            if (fs::is_regular_file(status)) {
                const auto size = fs::file_size(e.path, statError);
                if (!statError) e.size = size;
            }
        }
        entries.push_back(std::move(e));
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops without
    // reaching its own check. Without this test a listing cut short would pass for a complete one.
    if (error) return std::nullopt;
    return entries;
}

// Follows links, so a link to nothing is absent. A path that cannot be examined counts as absent
// too.
bool present(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

// The engine's name for the model serves as both id and display name. The last two fields hold the
// hub's download count and repository id, which are unknown here.
CatalogModel installedModel(std::string name, std::string format, std::optional<std::int64_t> bytes) {
    return CatalogModel{name, name, std::move(format), bytes, true, std::nullopt, std::nullopt};
}

// Leaves the total untouched when it returns false. The limit is compared after subtracting the
// value, so the check cannot overflow: with a total of maximum - 5, adding 10 is refused because
// the total exceeds maximum - 10.
bool addWithin(std::int64_t& total, std::int64_t value) {
    if (value > 0 && total > std::numeric_limits<std::int64_t>::max() - value) return false;
    if (value < 0 && total < std::numeric_limits<std::int64_t>::min() - value) return false;
    total += value;
    return true;
}

}  // namespace

InstalledModelInventory::InstalledModelInventory(fs::path home, VelmarRuntime::Environment environment)
    : InstalledModelInventory(std::move(home), std::move(environment), Settings{}) {}

InstalledModelInventory::InstalledModelInventory(fs::path home, VelmarRuntime::Environment environment, Settings settings)
    : home_(std::move(home)), environment_(std::move(environment)), settings_(std::move(settings)) {}

// Expands "~" and a leading "~/" against the given home: "~/models" becomes "models" under it.
// Other text, "~name" included, is kept as it is.
fs::path InstalledModelInventory::expand(const std::string& path) const {
    if (path == "~") return home_;
    if (path.starts_with("~/")) return home_ / path.substr(2);
    return path;
}

CatalogResult InstalledModelInventory::models(std::string_view engineID, const std::optional<std::string>& executable,
                                              std::stop_token stop) const {
    if (engineID == "omlx") return omlx();
    if (engineID == "ollama") {
        if (stop.stop_requested()) return std::unexpected(CatalogError::unavailable);
        // A list from the server is final, even an empty one. An error of whatever kind leads on
        // to the manifests.
        if (auto answer = ollamaAPI(stop)) return answer;
        // The request may have failed because of the stop itself, in which case the disk should
        // not be searched.
        if (stop.stop_requested()) return std::unexpected(CatalogError::unavailable);
        return ollama(stop);
    }
    if (engineID == "lmstudio") {
        if (!executable) return std::unexpected(CatalogError::unavailable);
        // A copy, so that the extra variable reaches this one command and not the stored
        // environment.
        VelmarRuntime::Environment environment = environment_;
        // Asks the tool for output without colour codes, which would not parse as JSON.
        environment["NO_COLOR"] = "1";
        VelmarRuntime::CommandOptions options;
        options.outputPrefix = "velmarix-models-";
        options.discardStandardError = true;
        auto outcome = VelmarRuntime::CommandRunner().execute(*executable, {"ls", "--llm", "--json"}, environment,
                                                              settings_.toolDeadline, settings_.toolOutputLimit, options, stop);
        // Output cut off by the deadline or the size limit, or left by a failed run, may not be
        // the whole list, so it is not parsed.
        if (!outcome || outcome->timedOut || outcome->outputExceeded || outcome->exitCode != 0)
            return std::unexpected(CatalogError::unavailable);
        return parseLMStudio(outcome->output);
    }
    return std::unexpected(CatalogError::unavailable);
}

// Reads the server's answer. A wrong overall shape is an error, while an object without a usable
// name is merely skipped.
CatalogResult InstalledModelInventory::parseOllama(std::string_view json) {
    auto document = parseDocument(json);
    if (!document || !document->is_object()) return std::unexpected(CatalogError::invalidResponse);
    const JSON models = member(*document, "models");
    if (!models.is_array()) return std::unexpected(CatalogError::invalidResponse);
    std::vector<CatalogModel> result;
    // Checked ahead of the main loop: one entry that is not an object invalidates the whole
    // answer.
    for (const auto& entry : models) {
        if (!entry.is_object()) return std::unexpected(CatalogError::invalidResponse);
    }
    for (const auto& entry : models) {
        const JSON name = member(entry, "name");
        // The mere presence of "remote_host" excludes an entry, whatever its value.
        if (!name.is_string() || entry.contains("remote_host")) continue;
        // A level of "Q4_K_M" gives "GGUF · Q4_K_M"; without one the format is plain "GGUF".
        const JSON level = member(member(entry, "details"), "quantization_level");
        std::string format = level.is_string() ? std::string("GGUF ") + middleDot + " " + level.get<std::string>() : "GGUF";
        result.push_back(installedModel(name.get<std::string>(), std::move(format), count(member(entry, "size"))));
    }
    return result;
}

// Reads the tool's output, an array at the top level. As with Ollama, an element that is not an
// object fails the whole list.
CatalogResult InstalledModelInventory::parseLMStudio(std::string_view json) {
    auto document = parseDocument(json);
    if (!document || !document->is_array()) return std::unexpected(CatalogError::invalidResponse);
    for (const auto& entry : *document)
        if (!entry.is_object()) return std::unexpected(CatalogError::invalidResponse);
    std::vector<CatalogModel> result;
    for (const auto& entry : *document) {
        if (member(entry, "type") == "embedding") continue;
        // A null identifier is treated like a missing one and the model is kept; any other value
        // excludes it.
        if (entry.contains("deviceIdentifier") && !entry.at("deviceIdentifier").is_null()) continue;
        const JSON key = member(entry, "modelKey");
        const JSON path = member(entry, "path");
        std::string id;
        // The model key is preferred and the path is the fallback. An entry with neither has no id
        // to be addressed by and is dropped.
        if (key.is_string()) id = key.get<std::string>();
        else if (path.is_string()) id = path.get<std::string>();
        else continue;
        const JSON format = member(entry, "format");
        // The format is shown in capitals, so "gguf" becomes "GGUF". A size that is missing or not
        // a number stays unknown rather than zero.
        result.push_back(installedModel(id, upper(format.is_string() ? format.get<std::string>() : "LM Studio"),
                                        count(member(entry, "sizeBytes"))));
    }
    return result;
}

// Works in three steps: find the base folder, take the model folders from its settings, then
// examine each folder for complete models. A folder that is not a usable model is skipped, but a
// listing that fails ends the call, so that a partial result is not shown as complete.
CatalogResult InstalledModelInventory::omlx() const {
    std::optional<std::string> chosen;
    // The environment variable comes first, then the text of the base-path file, then ".omlx" in
    // the home folder. A base-path file holding just whitespace counts as not set.
    if (auto it = environment_.find("OMLX_BASE_PATH"); it != environment_.end()) {
        chosen = it->second;
    } else if (auto text = readFile(home_ / "Library/Application Support/oMLX/base-path")) {
        if (auto t = VelmarCore::trimmingWhitespaceAndNewlines(*text); !t.empty()) chosen = t;
    }
    const fs::path base = chosen ? expand(*chosen) : home_ / ".omlx";

    JSON settings = JSON::object();
    const fs::path settingsFile = base / "settings.json";
    // No settings file means the defaults apply. One that exists but cannot be read or parsed is
    // an error, since the defaults might then point at the wrong folders.
    if (present(settingsFile)) {
        auto text = readFile(settingsFile);
        if (!text) return std::unexpected(CatalogError::unavailable);
        auto parsed = VelmarPlatform::parseJSONText(*text);
        if (!parsed || !(parsed->is_object() || parsed->is_array())) return std::unexpected(CatalogError::invalidResponse);
        if (!parsed->is_object()) return std::unexpected(CatalogError::invalidResponse);
        settings = std::move(*parsed);
    }
    const JSON model = member(settings, "model");
    std::vector<std::string> folders;
    // The list counts when it is non-empty and holds strings throughout; a single element of
    // another type discards it whole and "model_dir" is tried instead.
    if (const JSON dirs = member(model, "model_dirs");
        dirs.is_array() && !dirs.empty() && std::all_of(dirs.begin(), dirs.end(), [](const JSON& d) { return d.is_string(); })) {
        for (const auto& d : dirs) folders.push_back(d.get<std::string>());
    } else if (const JSON dir = member(model, "model_dir"); dir.is_string()) {
        folders.push_back(dir.get<std::string>());
    }
    // A non-empty variable replaces the folders from the settings rather than adding to them.
    if (auto it = environment_.find("OMLX_MODEL_DIR"); it != environment_.end() && !it->second.empty()) folders = {it->second};
    std::vector<fs::path> paths;
    for (const auto& f : folders) paths.push_back(expand(f));
    if (paths.empty()) paths.push_back(base / "models");

    // Model names already listed. Folders are examined in order, so a model in an earlier folder
    // hides one of the same name in a later folder.
    std::set<std::string> claimed;
    std::vector<CatalogModel> result;
    for (const auto& folder : paths) {
        if (!present(folder)) continue;
        auto entries = listing(folder);
        if (!entries) return std::unexpected(CatalogError::unavailable);
        for (const auto& entry : *entries) {
            // Links are not followed at this level, because listing() does not mark a link as a
            // directory.
            if (!entry.directory) continue;
            std::vector<fs::path> candidates;
            // A folder with its own config.json is a model. Otherwise its children are tried,
            // which covers the "owner/name" layout; the search goes no deeper.
            if (present(entry.path / "config.json")) {
                candidates.push_back(entry.path);
            } else {
                auto inner = listing(entry.path);
                if (!inner) return std::unexpected(CatalogError::unavailable);
                // Plain files are added too; they drop out below, where no config.json can be read
                // beneath them.
                for (const auto& c : *inner) candidates.push_back(c.path);
            }
            for (const auto& candidate : candidates) {
                auto configText = readFile(candidate / "config.json");
                if (!configText) continue;
                auto config = VelmarPlatform::parseJSONText(*configText);
                if (!config || !config->is_object()) continue;
                auto files = listing(candidate);
                if (!files) return std::unexpected(CatalogError::unavailable);
                // Points into `files`, which must stay unchanged while this list is in use.
                std::vector<const Entry*> weights;
                for (const auto& f : *files)
                    if (fs::path(f.name).extension() == ".safetensors" && f.name.size() > std::string(".safetensors").size())
                        weights.push_back(&f);
                if (weights.empty()) continue;
                // The index maps each tensor to the file that holds it. If it names
                // "model-00002-of-00002.safetensors" and just the first part is there, the model
                // is incomplete and skipped. Without a readable index or a map of strings, the
                // weights that are present are taken as they are.
                if (auto indexText = readFile(candidate / "model.safetensors.index.json")) {
                    auto index = VelmarPlatform::parseJSONText(*indexText);
                    const JSON map = index && index->is_object() ? member(*index, "weight_map") : JSON(nullptr);
                    if (map.is_object() && std::all_of(map.begin(), map.end(), [](const JSON& v) { return v.is_string(); })) {
                        bool complete = true;
                        for (const auto& shard : map) {
                            const auto name = shard.get<std::string>();
                            if (std::none_of(weights.begin(), weights.end(), [&](const Entry* w) { return w->name == name; }))
                                complete = false;
                        }
                        if (!complete) continue;
                    }
                }
                std::int64_t total = 0;
                bool usable = true;
                for (const Entry* w : weights) {
                    // A link to the weights counts the file it names.
                    std::error_code error;
                    const auto size = w->size ? *w->size : fs::file_size(w->path, error);
                    // A weight that is empty, cannot be resolved or would overflow the total rules
                    // out the whole model, not just that file.
                    if ((!w->size && error) || size == 0 || size > static_cast<std::uintmax_t>(std::numeric_limits<std::int64_t>::max()) ||
                        !addWithin(total, static_cast<std::int64_t>(size))) {
                        usable = false;
                        break;
                    }
                }
                if (!usable) continue;
                const std::string name = candidate.filename().string();
                // The name is claimed after the checks above, so a broken copy in an earlier
                // folder does not hide a working one later.
                if (!claimed.insert(name).second) continue;
                std::string format = "MLX";
                // With "bits" at 4 the format reads "MLX · 4-bit"; without an integer there it is
                // plain "MLX".
                if (const JSON bits = member(member(*config, "quantization"), "bits"); bits.is_number_integer())
                    format = std::string("MLX ") + middleDot + " " + std::to_string(bits.get<std::int64_t>()) + "-bit";
                result.push_back(installedModel(name, std::move(format), total));
            }
        }
    }
    std::stable_sort(result.begin(), result.end(), [](const CatalogModel& a, const CatalogModel& b) {
        return VelmarCore::localizedStandardLess(a.name, b.name);
    });
    return result;
}

// Asks a running server for its models. Any failure makes models() turn to the manifests instead.
CatalogResult InstalledModelInventory::ollamaAPI(std::stop_token stop) const {
    auto it = environment_.find("OLLAMA_HOST");
    std::string text = it != environment_.end() ? it->second : "http://127.0.0.1:11434";
    if (text.find("://") == std::string::npos) text = "http://" + text;
    auto url = VelmarHTTP::parseURL(text);
    if (!url) return std::unexpected(CatalogError::unavailable);
    char* host = nullptr;
    std::string hostText;
    if (curl_url_get(url.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host) {
        // The text belongs to libcurl and must be released with curl_free, so it is copied first.
        hostText = host;
        curl_free(host);
    }
    // Installed means on this machine, so a server under another host name is not asked. The IPv6
    // loopback is matched with and without brackets.
    if (hostText != "localhost" && hostText != "127.0.0.1" && hostText != "::1" && hostText != "[::1]")
        return std::unexpected(CatalogError::unavailable);
    // Keeps the scheme, host and port, and replaces whatever path, query or fragment the variable
    // carried. Passing null clears a part.
    if (curl_url_set(url.get(), CURLUPART_PATH, "/api/tags", 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_QUERY, nullptr, 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_FRAGMENT, nullptr, 0) != CURLUE_OK)
        return std::unexpected(CatalogError::unavailable);
    VelmarHTTP::Request request;
    request.url = std::move(url);
    request.timeout = settings_.serverTimeout;
    request.limit = 64ull * 1024 * 1024;
    // A loopback address names the machine that connects to it, so through a proxy it could mean
    // the proxy's own.
    request.useProxy = false;
    auto response = VelmarHTTP::perform(std::move(request), stop);
    if (!response || response->status != 200) return std::unexpected(CatalogError::unavailable);
    return parseOllama(response->body);
}

// Walks the store's four levels, registry, namespace, model and tag, where each tag is a manifest
// file. A level that cannot be listed, or a manifest that cannot be read or parsed, ends the call
// with an error; a manifest whose layers do not fit is skipped.
CatalogResult InstalledModelInventory::ollama(std::stop_token stop) const {
    auto it = environment_.find("OLLAMA_MODELS");
    const fs::path store = it != environment_.end() ? expand(it->second) : home_ / ".ollama/models";
    const fs::path manifests = store / "manifests";
    // A store without manifests holds no models: a valid empty answer, not a failure.
    if (!present(manifests)) return std::vector<CatalogModel>{};
    auto registries = listing(manifests);
    if (!registries) return std::unexpected(CatalogError::unavailable);
    std::vector<CatalogModel> result;
    for (const auto& registry : *registries) {
        auto namespaces = listing(registry.path);
        if (!namespaces) return std::unexpected(CatalogError::unavailable);
        for (const auto& space : *namespaces) {
            auto models = listing(space.path);
            if (!models) return std::unexpected(CatalogError::unavailable);
            for (const auto& model : *models) {
                auto tags = listing(model.path);
                if (!tags) return std::unexpected(CatalogError::unavailable);
                for (const auto& tag : *tags) {
                    // Checked before each manifest is read, so a stop takes effect even in a large
                    // store.
                    if (stop.stop_requested()) return std::unexpected(CatalogError::unavailable);
                    auto text = readFile(tag.path);
                    if (!text) return std::unexpected(CatalogError::unavailable);
                    auto manifest = parseDocument(*text);
                    if (!manifest || !manifest->is_object()) return std::unexpected(CatalogError::invalidResponse);
                    const JSON layers = member(*manifest, "layers");
                    if (!layers.is_array() || !std::all_of(layers.begin(), layers.end(), [](const JSON& l) { return l.is_object(); }))
                        continue;
                    std::int64_t total = 0;
                    bool any = false, usable = true;
                    for (const auto& layer : layers) {
                        // Other layers do not count towards the size. A manifest with no model
                        // layer at all is left out.
                        if (member(layer, "mediaType") != "application/vnd.ollama.image.model") continue;
                        any = true;
                        const JSON digest = member(layer, "digest");
                        if (!digest.is_string()) { usable = false; break; }
                        std::string blob = digest.get<std::string>();
                        // A blob's file name has a dash where the digest has a colon:
                        // "sha256:ab12" is stored as "sha256-ab12".
                        std::replace(blob.begin(), blob.end(), ':', '-');
                        // The slash is tested before the path is built, so a digest cannot lead
                        // outside the blobs folder. A missing blob means the model is not fully
                        // there.
                        if (blob.find('/') != std::string::npos || !present(store / "blobs" / blob)) { usable = false; break; }
                        // An absent or unreadable size adds nothing, and the model is still
                        // listed.
                        if (!addWithin(total, count(member(layer, "size")).value_or(0))) { usable = false; break; }
                    }
                    if (!any || !usable) continue;
                    // Models in the default registry's "library" namespace go by their short name,
                    // such as "llama3:latest". Others keep the full path, as in
                    // "hf.co/owner/name:Q4_K_M".
                    std::string name = registry.name == settings_.ollamaRegistry && space.name == "library"
                                           ? model.name + ":" + tag.name
                                           : registry.name + "/" + space.name + "/" + model.name + ":" + tag.name;
                    result.push_back(installedModel(std::move(name), "GGUF", total));
                }
            }
        }
    }
    // Names are compared in composed form, so an accented letter sorts alike whether it is stored
    // as one character or as a letter with a combining mark.
    std::stable_sort(result.begin(), result.end(), [](const CatalogModel& a, const CatalogModel& b) {
        return VelmarCore::canonicalComposition(a.name) < VelmarCore::canonicalComposition(b.name);
    });
    return result;
}

}  // namespace VelmarLocalAI
