/*
 * Finds models on the hub that suit an engine and turns them into catalogue entries. A call to
 * models() first looks in the cache, then asks the hub for a listing per format, narrows it to
 * candidates, and fetches a detail document for each, since file names and sizes are judged there.
 * parseRepository() decides whether a detail document yields a model. The cache is the state
 * shared between calls; its lock is held for the lookup and the store, not during requests, so two
 * callers with the same key may both go to the hub.
 */
#include "VelmarLocalAI/HuggingFaceCatalog.h"

#include <algorithm>
#include <cctype>
#include <future>
#include <limits>

#include "VelmarCore/TextRules.h"
#include "VelmarPlatform/JSONText.h"
#include "VelmarRuntime/http/HTTPClient.h"

namespace VelmarLocalAI {

using VelmarCore::JSON;

namespace {

// Lookups that run at once. The next batch starts when the whole previous one has ended.
constexpr std::size_t lookupsPerBatch = 4;
// Counted per format: an engine with two formats can cause up to 32 detail requests, in batches of
// four.
constexpr std::size_t candidateLimit = 16;

struct File {
    std::string rfilename;
    std::optional<std::int64_t> size;
};

struct Repo {
    std::string id;
    std::optional<std::int64_t> downloads;
    std::vector<File> siblings;
};

// Failure is gathered in `ok`, which is cleared here and never set, so one flag can serve several
// members. The unsigned test comes first because a value above the signed maximum would otherwise
// wrap to a negative number. An explicit null is not an integer and fails too.
std::optional<std::int64_t> signed64(const JSON& value, bool& ok) {
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        ok = false;
        return std::nullopt;
    }
    if (!value.is_number_integer()) {
        ok = false;
        return std::nullopt;
    }
    return value.get<std::int64_t>();
}

// The hub's repository object; a listed member of the wrong type fails it.
std::optional<Repo> decodeRepo(const JSON& json) {
    if (!json.is_object()) return std::nullopt;
    Repo repo;
    bool ok = true;
    // The id is the one required member. Missing downloads, siblings or sizes are accepted and
    // stay empty.
    auto id = json.find("id");
    if (id == json.end() || !id->is_string()) return std::nullopt;
    repo.id = id->get<std::string>();
    if (auto d = json.find("downloads"); d != json.end()) repo.downloads = signed64(*d, ok);
    // Tags are checked for their type but not kept.
    if (auto t = json.find("tags"); t != json.end()) {
        if (!t->is_array()) return std::nullopt;
        for (const auto& tag : *t)
            if (!tag.is_string()) return std::nullopt;
    }
    if (auto s = json.find("siblings"); s != json.end()) {
        if (!s->is_array()) return std::nullopt;
        for (const auto& sibling : *s) {
            if (!sibling.is_object()) return std::nullopt;
            auto name = sibling.find("rfilename");
            if (name == sibling.end() || !name->is_string()) return std::nullopt;
            File file{name->get<std::string>(), std::nullopt};
            if (auto size = sibling.find("size"); size != sibling.end()) file.size = signed64(*size, ok);
            repo.siblings.push_back(std::move(file));
        }
    }
    if (!ok) return std::nullopt;
    return repo;
}

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// One half of a repository id: 1 to 96 bytes. A leading dash is refused because a command could
// read it as an option, and a leading dot because it can name a hidden or parent folder.
bool pieceAcceptable(std::string_view piece) {
    if (piece.empty() || piece.size() > 96 || piece == ".." || piece.front() == '.' || piece.front() == '-') return false;
    return std::all_of(piece.begin(), piece.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '.' || c == '-' || c == '_';
    });
}

// Encodes the pieces between slashes one by one, so the slashes remain path separators: "a b/c"
// becomes "a%20b/c". percentEncoded() on the whole text would give "a%20b%2Fc".
std::string encodedPath(std::string_view path) {
    std::string out;
    std::size_t start = 0;
    for (;;) {
        const auto slash = path.find('/', start);
        out += HuggingFaceCatalog::percentEncoded(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) break;
        out += '/';
        start = slash + 1;
    }
    return out;
}

}  // namespace

HuggingFaceCatalog::HuggingFaceCatalog() : HuggingFaceCatalog(Settings{}) {}
HuggingFaceCatalog::HuggingFaceCatalog(Settings settings) : settings_(std::move(settings)) {}

// The order is the order of the requests, and equal download counts keep it in the final sort: MLX
// before GGUF. An engine id not named here gets GGUF.
std::vector<std::string> HuggingFaceCatalog::formats(std::string_view engineID, bool macOS) {
    if (engineID == "omlx") return {"mlx"};
    if (engineID == "lmstudio") return macOS ? std::vector<std::string>{"mlx", "gguf"} : std::vector<std::string>{"gguf"};
    return {"gguf"};
}

bool HuggingFaceCatalog::acceptableRepositoryID(std::string_view id) {
    const auto slash = id.find('/');
    if (slash == std::string_view::npos) return false;
    // The split is at the first slash. A second one lands in the name half, where the character
    // test refuses it, so "a/b/c" fails.
    return pieceAcceptable(id.substr(0, slash)) && pieceAcceptable(id.substr(slash + 1));
}

// Looser than the id rule: spaces and subfolders may occur, as in "Q4/my model.gguf". Backslashes,
// control characters and empty, "." or ".." pieces are refused, so "../x.gguf" and "a//b" fail and
// a name cannot climb out of its folder.
bool HuggingFaceCatalog::acceptableFileName(std::string_view name) {
    if (name.find('\\') != std::string_view::npos) return false;
    if (std::any_of(name.begin(), name.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; })) return false;
    std::size_t start = 0;
    for (;;) {
        const auto slash = name.find('/', start);
        const auto piece = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (piece.empty() || piece == "." || piece == "..") return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

std::string HuggingFaceCatalog::percentEncoded(std::string_view piece) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // Works on bytes, so a UTF-8 character becomes several escapes. The unsigned type keeps both
    // table indexes within 0 to 15 for bytes above 127. A space, 0x20, takes hex[2] and hex[0] and
    // gives "%20".
    for (unsigned char c : piece) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string HuggingFaceCatalog::trimmedQuery(std::string_view query) { return VelmarCore::trimmingWhitespaceAndNewlines(query); }

// Queries that differ in case or outer whitespace share an entry: " Llama " and "llama" for ollama
// both give "ollama|llama".
std::string HuggingFaceCatalog::cacheKey(std::string_view engineID, std::string_view query) {
    return std::string(engineID) + "|" + VelmarCore::lowercased(trimmedQuery(query));
}

// Three outcomes: an error when the body does not decode, an empty optional when the repository
// does not fit, or the model. A format other than "mlx" is handled as GGUF.
std::expected<std::optional<CatalogModel>, CatalogError> HuggingFaceCatalog::parseRepository(std::string_view body,
                                                                                             std::string_view format,
                                                                                             std::string_view engineID,
                                                                                             std::string_view shortHost) {
    auto parsed = VelmarPlatform::parseJSONText(body);
    if (!parsed) return std::unexpected(CatalogError::invalidResponse);
    auto repo = decodeRepo(*parsed);
    if (!repo) return std::unexpected(CatalogError::invalidResponse);
    // Ids and file names go into addresses and commands: only plain ones.
    if (!acceptableRepositoryID(repo->id)) return std::nullopt;
    if (format == "mlx") {
        std::int64_t total = 0;
        bool any = false, config = false;
        for (const auto& file : repo->siblings) {
            if (file.rfilename == "config.json") config = true;
            // Weights in subfolders are left out of the total.
            if (!file.rfilename.ends_with(".safetensors") || file.rfilename.find('/') != std::string::npos) continue;
            any = true;
            // A weight with no usable size would make the total wrong, so it rules out the
            // repository. The comparison is arranged as a subtraction so that the check itself
            // cannot overflow.
            if (!file.size || *file.size <= 0 || total > std::numeric_limits<std::int64_t>::max() - *file.size) return std::nullopt;
            total += *file.size;
        }
        if (!any || !config) return std::nullopt;
        return CatalogModel{repo->id, repo->id, "MLX \xC2\xB7 4-bit", total, false, repo->downloads, repo->id};
    }
    auto siblings = repo->siblings;
    // Sorting by name makes the pick independent of the order in which the hub lists files: the
    // first match below wins.
    std::stable_sort(siblings.begin(), siblings.end(), [](const File& a, const File& b) { return a.rfilename < b.rfilename; });
    for (const auto& file : siblings) {
        const auto name = lower(file.rfilename);
        // A name with "-of-", such as "x-Q4_K_M-00001-of-00002.gguf", is one part of a split model
        // and cannot stand for the whole.
        if (!name.ends_with(".gguf") || name.find("q4_k_m") == std::string::npos ||
            file.rfilename.find("-of-") != std::string::npos || !file.size || *file.size <= 0 ||
            !acceptableFileName(file.rfilename))
            continue;
        // Ollama takes a repository and tag, "hf.co/owner/name:Q4_K_M"; the other engines get the
        // exact file, "owner/name/x-Q4_K_M.gguf".
        const std::string id = engineID == "ollama" ? std::string(shortHost) + "/" + repo->id + ":Q4_K_M"
                                                    : repo->id + "/" + file.rfilename;
        return CatalogModel{id, repo->id, "GGUF \xC2\xB7 Q4_K_M", *file.size, false, repo->downloads, repo->id};
    }
    return std::nullopt;
}

// A bad address, a failed transfer and a status other than 200 all come back as `unavailable`;
// judging the content is left to the caller.
std::expected<std::string, CatalogError> HuggingFaceCatalog::fetch(const std::string& url, std::stop_token stop) const {
    VelmarHTTP::Request request;
    request.url = VelmarHTTP::parseURL(url);
    if (!request.url) return std::unexpected(CatalogError::unavailable);
    request.timeout = settings_.timeout;
    request.limit = bodyLimit;
    auto response = VelmarHTTP::perform(std::move(request), stop);
    if (!response || response->status != 200) return std::unexpected(CatalogError::unavailable);
    return std::move(response->body);
}

CatalogResult HuggingFaceCatalog::models(const std::string& engineID, const std::string& query, std::stop_token stop) {
    const std::string trimmed = trimmedQuery(query);
    const std::string key = cacheKey(engineID, query);
    {
        std::lock_guard lock(cacheLock_);
        // The age must be below the lifetime: with 900 seconds, an answer is reused at 899 and
        // fetched again at 900.
        if (auto it = cache_.find(key); it != cache_.end() && settings_.clock() - it->second.first < settings_.lifetime)
            return it->second.second;
    }
    std::vector<CatalogModel> results;
    for (const auto& format : formats(engineID, settings_.macOS)) {
        if (stop.stop_requested()) return std::unexpected(CatalogError::unavailable);
        std::string url = settings_.apiBase + "/api/models?filter=" + format +
                          "&pipeline_tag=text-generation&sort=downloads&direction=-1&limit=40";
        if (!trimmed.empty()) url += "&search=" + percentEncoded(trimmed);
        auto body = fetch(url, stop);
        if (!body) return std::unexpected(body.error());
        auto parsed = VelmarPlatform::parseJSONText(*body);
        if (!parsed || !parsed->is_array()) return std::unexpected(CatalogError::invalidResponse);
        std::vector<std::string> candidates;
        // One entry that does not decode fails the whole answer, unlike the detail lookups below,
        // where a failure just drops that candidate.
        for (const auto& entry : *parsed) {
            auto repo = decodeRepo(entry);
            if (!repo) return std::unexpected(CatalogError::invalidResponse);
            // parseRepository() labels an MLX model as 4-bit without checking it, so this test on
            // the name is what supports the label.
            if (format == "mlx") {
                const auto id = lower(repo->id);
                if (id.find("4bit") == std::string::npos && id.find("4-bit") == std::string::npos) continue;
            }
            candidates.push_back(repo->id);
        }
        // The listing was requested by downloads, highest first, so the cut keeps the most
        // downloaded candidates.
        if (candidates.size() > candidateLimit) candidates.resize(candidateLimit);
        for (std::size_t first = 0; first < candidates.size(); first += lookupsPerBatch) {
            std::mutex found;
            std::vector<std::future<void>> batch;
            for (std::size_t i = first; i < std::min(first + lookupsPerBatch, candidates.size()); ++i) {
                // The id is copied into the task because `i` moves on while it runs. The other
                // locals are captured by reference and must outlive the batch.
                batch.push_back(std::async(std::launch::async, [&, id = candidates[i]] {
                    if (!acceptableRepositoryID(id)) return;
                    auto detail = fetch(settings_.apiBase + "/api/models/" + encodedPath(id) + "?blobs=true", stop);
                    if (!detail) return;
                    auto model = parseRepository(*detail, format, engineID, settings_.shortHost);
                    if (!model || !*model) return;
                    std::lock_guard lock(found);
                    results.push_back(std::move(**model));
                }));
            }
            // Waiting here keeps `found` alive for its users and lets `results` be read without a
            // lock afterwards.
            for (auto& lookup : batch) lookup.wait();
        }
    }
    // A stop during the lookups leaves a partial list. Returning before the store keeps it out of
    // the cache.
    if (stop.stop_requested()) return std::unexpected(CatalogError::unavailable);
    // An empty popular list counts as a failure and is not cached; an empty search result is a
    // valid answer and is.
    if (results.empty() && trimmed.empty()) return std::unexpected(CatalogError::unavailable);
    // Lookups finish in no fixed order, so the ranking is made anew. An unknown count ranks as
    // zero.
    std::stable_sort(results.begin(), results.end(), [](const CatalogModel& a, const CatalogModel& b) {
        return a.downloads.value_or(0) > b.downloads.value_or(0);
    });
    std::lock_guard lock(cacheLock_);
    // Expired entries are not removed one by one: a full cache is emptied before the store, which
    // keeps it at 30 entries or fewer.
    if (cache_.size() >= cacheCapacity) cache_.clear();
    cache_[key] = {settings_.clock(), results};
    return results;
}

}  // namespace VelmarLocalAI
