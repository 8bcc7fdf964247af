/*
 * Drives two local model engines over loopback HTTP: it starts a download, follows it to an
 * outcome, and deletes installed models. run picks the path by engine ID. The Ollama path reads
 * one long streamed answer line by line, while the oMLX path logs in, starts a task and then polls
 * a task list. Both reduce engine answers to a fraction held at or below 0.99, so only a plain
 * return means completion. Failures from HTTP status, transport and JSON are folded into
 * EngineError by the helpers at the top. The cancel flag, the cookie session and the recorded
 * engine ID are shared between calls on one client.
 */
#include "VelmarLocalAI/EngineHTTPClient.h"

#include "VelmarLocalAI/HuggingFaceCatalog.h"

#include <curl/curl.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <thread>

#include "VelmarPlatform/JSONText.h"
#include "VelmarPlatform/Paths.h"
#include "VelmarPlatform/Process.h"
#include "VelmarRuntime/http/HTTPClient.h"

namespace VelmarLocalAI {

namespace fs = std::filesystem;
using VelmarCore::JSON;

namespace {

EngineError failure(ModelDownloadFailure f) { return EngineError::of(f); }
EngineError cancelledError() { return {EngineError::Kind::cancelled, ModelDownloadFailure::cancellation, "cancelled"}; }

// Bare scalars such as 12 or "ok" are valid JSON but are refused here, since callers look for
// keys. Arrays pass, so a caller that needs an object has to check for one itself.
std::expected<JSON, EngineError> parseDocument(std::string_view text) {
    auto parsed = VelmarPlatform::parseJSONText(text);
    if (!parsed) return std::unexpected(EngineError{EngineError::Kind::parse, ModelDownloadFailure::failed, parsed.error()});
    if (!parsed->is_object() && !parsed->is_array())
        return std::unexpected(EngineError{EngineError::Kind::parse, ModelDownloadFailure::failed, "not an object or array"});
    return std::move(*parsed);
}

// Yields JSON null for a missing key and also when the value is not an object, so lookups can be
// chained and checked once at the end by type. With no "server" section, for example, asking the
// result for "host" just gives null again.
JSON member(const JSON& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? JSON(nullptr) : *it;
}

// Turns any JSON number into a signed 64-bit value, clamping at the ends. A value that is not a
// number gives nullopt, which lets the caller keep the count it already had.
std::optional<std::int64_t> count(const JSON& value) {
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? std::numeric_limits<std::int64_t>::max()
                   : static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (!std::isfinite(d)) return std::nullopt;
        // Converting a double outside the target range is undefined behaviour. The largest int64
        // is about 9.223e18, so stopping at 9.2e18 keeps the cast below well inside it.
        if (d >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
        if (d <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

// Sums that stay within 64 bits: past the range they stick at its end.
std::int64_t saturatingSum(const std::map<std::string, std::int64_t>& values) {
    std::int64_t total = 0;
    for (const auto& [_, v] : values) {
        // The room left is tested before adding, because signed overflow is undefined and could
        // not be detected afterwards.
        if (v > 0 && total > std::numeric_limits<std::int64_t>::max() - v) return std::numeric_limits<std::int64_t>::max();
        if (v < 0 && total < std::numeric_limits<std::int64_t>::min() - v) return std::numeric_limits<std::int64_t>::min();
        total += v;
    }
    return total;
}

// Starts from the assumption that the engine was never reached. Callers that know it had already
// answered pass the result through brokenOff.
EngineError transport(const VelmarHTTP::Failure& f) {
    if (f.kind == VelmarHTTP::FailureKind::cancelled) return cancelledError();
    return {EngineError::Kind::transport, ModelDownloadFailure::engineUnavailable, f.message};
}

// The engine answered and then broke off (the stream was cut, or went
// silent past the idle limit): the download failed, the engine was there.
EngineError brokenOff(const EngineError& e) {
    if (e.kind != EngineError::Kind::transport) return e;
    return {EngineError::Kind::transport, ModelDownloadFailure::failed, e.detail};
}
// Goes through transport first, so a cancelled request stays a cancellation and is not turned into
// a failed download.
EngineError brokenOff(const VelmarHTTP::Failure& f) { return brokenOff(transport(f)); }

// An empty result means the status is acceptable. Redirects count as failures too: a 302 falls
// through to the last line.
std::optional<EngineError> judged(long status) {
    if (status >= 200 && status <= 299) return std::nullopt;
    if (status == 401 || status == 403) return failure(ModelDownloadFailure::authentication);
    if (status == 404 || status == 405) return failure(ModelDownloadFailure::unsupported);
    return failure(ModelDownloadFailure::failed);
}

// Empty pieces are dropped, so "org/model" and "org/model/" both give two pieces, and an empty
// text gives none.
std::vector<std::string> slashPieces(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        const auto slash = text.find('/', start);
        const auto end = slash == std::string_view::npos ? text.size() : slash;
        if (end > start) pieces.emplace_back(text.substr(start, end - start));
        if (slash == std::string_view::npos) return pieces;
        start = slash + 1;
    }
}


std::string trimmed(std::string_view text) {
    const auto begin = text.find_first_not_of(" \t\r\n\v\f");
    if (begin == std::string_view::npos) return {};
    const auto end = text.find_last_not_of(" \t\r\n\v\f");
    return std::string(text.substr(begin, end - begin + 1));
}

}  // namespace

// Reads one oMLX task object. A status text that is neither an end nor a failure leaves both flags
// false, which the polling loop takes as still running.
std::expected<EngineDownloadStatus, EngineError> EngineDownloadStatus::omlx(const JSON& task) {
    const JSON status = member(task, "status");
    if (!status.is_string()) return std::unexpected(failure(ModelDownloadFailure::failed));
    EngineDownloadStatus s;
    if (const JSON progress = member(task, "progress"); progress.is_number()) {
        // Progress arrives as a percentage: 45 becomes 0.45, while 100 becomes 0.99 because only
        // the status text may declare completion. NaN has to be replaced before the clamp, since
        // comparisons with it are false and it would pass through min and max unchanged.
        double p = progress.get<double>() / 100.0;
        if (std::isnan(p)) p = 0;
        s.fraction = std::min(std::max(p, 0.0), 0.99);
    }
    const auto text = status.get<std::string>();
    s.complete = text == "completed";
    s.failed = text == "failed" || text == "cancelled";
    return s;
}

std::expected<EngineDownloadStatus, EngineError> EngineDownloadStatus::lmstudio(const JSON& object) {
    const JSON status = member(object, "status");
    if (!status.is_string()) return std::unexpected(failure(ModelDownloadFailure::failed));
    auto number = [](const JSON& v) { return v.is_number() ? v.get<double>() : 0.0; };
    const double total = number(member(object, "total_size_bytes"));
    const double done = number(member(object, "downloaded_bytes"));
    EngineDownloadStatus s;
    // Without a positive total there is nothing to divide by, and the fraction stays empty instead
    // of showing zero. With 500 of 2000 bytes it is 0.25.
    if (total > 0) {
        const double ratio = done / total;
        s.fraction = std::isnan(ratio) || ratio < 0 ? 0.0 : std::min(ratio, 0.99);
    }
    const auto text = status.get<std::string>();
    s.complete = text == "completed" || text == "already_downloaded";
    // A paused download counts as failed here, not as one still in progress.
    s.failed = text == "failed" || text == "paused";
    return s;
}

EngineHTTPClient::EngineHTTPClient() : EngineHTTPClient(VelmarPlatform::processEnvironment(), Settings{}) {}

EngineHTTPClient::EngineHTTPClient(VelmarRuntime::Environment environment, Settings settings)
    : environment_(std::move(environment)),
      settings_(std::move(settings)),
      cookies_(std::make_shared<VelmarHTTP::CookieSession>()) {
    if (settings_.home.empty()) settings_.home = VelmarPlatform::homeDirectory();
}

EngineHTTPClient::~EngineHTTPClient() { ollamaStop_.request_stop(); }

// The flag is set before the lock is taken, and run records the engine ID under the same lock
// before it reads the flag. Whichever side gets the lock first, either run sees the flag or this
// method sees "ollama" and stops the request. Swapping either order would open a gap in which a
// cancel is missed until the next streamed line.
void EngineHTTPClient::cancel() {
    cancelled_ = true;
    std::lock_guard lock(engineLock_);
    if (engineID_ == "ollama") ollamaStop_.request_stop();
}

std::expected<std::string, EngineError> EngineHTTPClient::localURL(std::string_view text, int defaultPort) {
    std::string address(text);
    if (address.find("://") == std::string::npos) address = "http://" + address;
    auto url = VelmarHTTP::parseURL(address);
    if (!url) return std::unexpected(failure(ModelDownloadFailure::unsupported));
    // curl allocates the text it hands out, so it is copied and then released with curl_free. A
    // part the URL does not contain comes back as nullopt.
    auto part = [&](CURLUPart which) -> std::optional<std::string> {
        char* value = nullptr;
        if (curl_url_get(url.get(), which, &value, 0) != CURLUE_OK || !value) return std::nullopt;
        std::string out(value);
        curl_free(value);
        return out;
    };
    auto host = part(CURLUPART_HOST);
    // These addresses mean "every interface" to a listening server and are no destination for a
    // client.
    if (host && (*host == "0.0.0.0" || *host == "::" || *host == "[::]")) host = "127.0.0.1";
    // curl lower-cases the scheme it parsed: compare the text as written.
    const std::string scheme = address.substr(0, address.find("://"));
    // Only loopback hosts are accepted, so requests and the oMLX key are not addressed to another
    // machine. URLs with a user name or password are refused as well.
    if (!host || (*host != "localhost" && *host != "127.0.0.1" && *host != "::1" && *host != "[::1]") ||
        (scheme != "http" && scheme != "https") || part(CURLUPART_USER) || part(CURLUPART_PASSWORD))
        return std::unexpected(failure(ModelDownloadFailure::unsupported));
    const auto port = part(CURLUPART_PORT);
    return scheme + "://" + *host + ":" + (port ? *port : std::to_string(defaultPort));
}

std::expected<std::string, EngineError> EngineHTTPClient::ollamaBase() const {
    auto it = environment_.find("OLLAMA_HOST");
    return localURL(it != environment_.end() ? it->second : "127.0.0.1", 11434);
}

// Sends one request and insists on a 2xx status with a JSON object as the answer. The checks run
// in that order, so an error page in HTML is reported by its status and not as a parse error.
std::expected<JSON, EngineError> EngineHTTPClient::json(const std::string& method, const std::string& url,
                                                        const std::optional<JSON>& body, std::uint64_t limit,
                                                        std::stop_token stop) {
    VelmarHTTP::Request request;
    request.url = VelmarHTTP::parseURL(url);
    request.method = method;
    request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(settings_.transferTimeout);
    request.idleTimeout = settings_.idleTimeout;
    request.limit = limit;
    // A loopback address names this machine only when contacted directly; a proxy would resolve it
    // as its own.
    request.useProxy = false;
    // Sharing the session lets calls made after the oMLX login present the cookies that login
    // received.
    request.cookies = cookies_;
    if (body) {
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = body->dump();
    }
    auto response = VelmarHTTP::perform(std::move(request), stop);
    if (!response) {
        // An answer over the limit proves the engine is there, so it must not be reported as
        // engineUnavailable.
        if (response.error().kind == VelmarHTTP::FailureKind::tooLarge ||
            response.error().kind == VelmarHTTP::FailureKind::declaredTooLarge)
            return std::unexpected(failure(ModelDownloadFailure::failed));
        return std::unexpected(transport(response.error()));
    }
    if (auto bad = judged(response->status)) return std::unexpected(*bad);
    auto parsed = parseDocument(response->body);
    if (!parsed) return std::unexpected(parsed.error());
    if (!parsed->is_object()) return std::unexpected(failure(ModelDownloadFailure::failed));
    return std::move(*parsed);
}

std::expected<void, EngineError> EngineHTTPClient::run(const CatalogModel& model, std::string_view engineID,
                                                       const ModelDownloadProgressHandler& progress) {
    {
        std::lock_guard lock(engineLock_);
        engineID_ = std::string(engineID);
    }
    if (cancelled_) return std::unexpected(cancelledError());
    // The model must not be installed yet, and its repository must have exactly two parts, as in
    // "org/model". The rule applies to Ollama too, although that path sends model.id and not the
    // repository.
    if (!model.installed && model.repository && slashPieces(*model.repository).size() == 2) {
        if (engineID == "ollama") return ollama(model, progress);
        if (engineID == "omlx") return omlx(*model.repository, progress);
    }
    return std::unexpected(failure(ModelDownloadFailure::unsupported));
}

std::expected<void, EngineError> EngineHTTPClient::ollama(const CatalogModel& model, const ModelDownloadProgressHandler& progress) {
    auto base = ollamaBase();
    if (!base) return std::unexpected(base.error());
    // Byte counts are kept per digest because each progress line speaks of one layer. A new report
    // replaces the old value for its digest, so repeated lines are not added up twice.
    std::map<std::string, std::int64_t> totals, completed;
    double last = 0;
    bool succeeded = false, overlong = false;
    std::string line;
    std::optional<EngineError> ended;

    // Takes one complete line and returns false once the outcome is settled, leaving it in
    // succeeded or ended. A true result means keep reading, which also covers empty lines and
    // arrays.
    auto handle = [&](std::string_view text) -> bool {
        if (cancelled_) {
            ended = cancelledError();
            return false;
        }
        if (text.empty() || text.size() > lineLimit) return true;
        auto parsed = parseDocument(text);
        if (!parsed) {
            ended = parsed.error();
            return false;
        }
        if (parsed->is_array()) return true;
        if (parsed->contains("error")) {
            ended = failure(ModelDownloadFailure::failed);
            return false;
        }
        if (member(*parsed, "status") == "success") {
            succeeded = true;
            return false;
        }
        if (const JSON digest = member(*parsed, "digest"); digest.is_string()) {
            const auto d = digest.get<std::string>();
            if (auto t = count(member(*parsed, "total"))) totals[d] = *t;
            if (auto c = count(member(*parsed, "completed"))) completed[d] = *c;
        }
        // Layers are announced one after another, so their sum starts too small; the catalogue
        // size, when larger, is the steadier divisor. With 150 bytes done, 500 announced and a
        // catalogue size of 1000, the fraction is 0.15 instead of 0.3.
        const std::int64_t expected = std::max(model.bytes.value_or(0), saturatingSum(totals));
        std::optional<double> fraction;
        if (expected >= 1) {
            double value = std::min(static_cast<double>(saturatingSum(completed)) / static_cast<double>(expected), 0.99);
            // Keeps progress from moving backwards when a new layer raises the total. If 400 of
            // 400 bytes gave 0.99 and a second layer of 400 appears, the ratio drops to 0.5 but
            // 0.99 is still reported.
            last = std::max(value, last);
            fraction = last;
        }
        if (progress) progress(ModelDownloadProgress(fraction, false));
        return true;
    };

    VelmarHTTP::Request request;
    request.url = VelmarHTTP::parseURL(*base + "/api/pull");
    request.method = "POST";
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = JSON{{"model", model.id}}.dump();
    request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(settings_.transferTimeout);
    request.idleTimeout = settings_.idleTimeout;
    // The number of progress lines is not known in advance, so the stream has no overall cap;
    // lineLimit bounds the line buffer instead.
    request.limit = std::numeric_limits<std::uint64_t>::max();
    request.useProxy = false;
    request.cookies = cookies_;
    bool answered = false;
    request.pieces = [&](long status, std::string_view piece) {
        // Remembers that the engine replied, which later decides between a failed download and an
        // unreachable engine.
        answered = true;
        if (auto bad = judged(status)) {
            ended = *bad;
            return false;
        }
        std::size_t start = 0;
        // Pieces need not end at line breaks. For a piece holding one full line and half of
        // another, the first goes to handle and the rest waits in line until a later piece
        // completes it.
        while (start < piece.size()) {
            const auto newline = piece.find('\n', start);
            const auto chunk = piece.substr(start, newline == std::string_view::npos ? std::string_view::npos : newline - start);
            // A line past the limit is dropped whole, without keeping it.
            if (!overlong) {
                if (line.size() + chunk.size() > lineLimit) {
                    overlong = true;
                    line.clear();
                } else {
                    line.append(chunk);
                }
            }
            if (newline == std::string_view::npos) break;
            std::string complete;
            // The swap empties the buffer before the line is handled, so the next one starts
            // clean. The overlong mark is likewise reset at the line break, which limits the loss
            // to that single line.
            complete.swap(line);
            const bool skip = overlong;
            overlong = false;
            if (!complete.empty() && complete.back() == '\r') complete.pop_back();
            if (!skip && !handle(complete)) return false;
            start = newline + 1;
        }
        return true;
    };
    auto response = VelmarHTTP::perform(std::move(request), ollamaStop_.get_token());
    // What the stream itself said comes before the transfer's result, because the callback ends
    // the transfer early on purpose. A success line therefore also wins over a cancel that arrives
    // just after it.
    if (succeeded) return {};
    if (ended) return std::unexpected(*ended);
    if (cancelled_) return std::unexpected(cancelledError());
    if (!response) return std::unexpected(answered ? brokenOff(response.error()) : transport(response.error()));
    // An answer without a body may never reach the callback, so its status is judged here.
    if (auto bad = judged(response->status)) return std::unexpected(*bad);
    // The last line may end without a line break.
    if (!line.empty() && !overlong) {
        if (!handle(line) && succeeded) return {};
        if (ended) return std::unexpected(*ended);
    }
    // A stream that ends without a success line is a failure, even when the transfer itself went
    // well.
    return std::unexpected(failure(ModelDownloadFailure::failed));
}

// Finds the oMLX settings, derives the server address from them and logs in if needed. The folder
// comes from OMLX_BASE_PATH, else from the base-path file, else it is .omlx in the home folder;
// the file is not consulted when the variable is set.
std::expected<std::string, EngineError> EngineHTTPClient::authenticatedOMLX(std::stop_token stop) {
    std::optional<std::string> chosen;
    if (auto it = environment_.find("OMLX_BASE_PATH"); it != environment_.end()) {
        chosen = it->second;
    } else {
        std::ifstream in(settings_.home / "Library/Application Support/oMLX/base-path", std::ios::binary);
        std::ostringstream text;
        if (in) text << in.rdbuf();
        if (auto t = trimmed(text.str()); !t.empty()) chosen = t;
    }
    fs::path base = settings_.home / ".omlx";
    // A leading tilde is not expanded by the file system library, so it is replaced by hand:
    // "~/omlx" becomes the home folder followed by "/omlx".
    if (chosen) base = chosen->starts_with("~") ? fs::path(settings_.home.string() + chosen->substr(1)) : fs::path(*chosen);
    std::ifstream in(base / "settings.json", std::ios::binary);
    if (!in) return std::unexpected(EngineError{EngineError::Kind::file, ModelDownloadFailure::engineUnavailable,
                                                "cannot read " + (base / "settings.json").string()});
    std::ostringstream text;
    text << in.rdbuf();
    auto settings = parseDocument(text.str());
    if (!settings) return std::unexpected(settings.error());
    if (!settings->is_object()) return std::unexpected(failure(ModelDownloadFailure::unsupported));
    const JSON server = member(*settings, "server");
    const JSON auth = member(*settings, "auth");
    std::string host = "127.0.0.1";
    if (const JSON h = member(server, "host"); h.is_string()) {
        for (const auto& piece : [&] {
                 std::vector<std::string> pieces;
                 std::stringstream list(h.get<std::string>());
                 for (std::string p; std::getline(list, p, ',');)
                     if (!p.empty()) pieces.push_back(p);
                 return pieces;
             }()) {
            host = piece;
            break;
        }
    }
    int port = 8000;
    // The range is checked on the 64-bit value before narrowing to int. A missing, non-integer or
    // out-of-range port leaves 8000 in place.
    if (const JSON p = member(server, "port"); p.is_number_integer() && p.get<std::int64_t>() >= 0 && p.get<std::int64_t>() <= 65535)
        port = static_cast<int>(p.get<std::int64_t>());
    // This has to come before the login, so that a configured host outside loopback is refused
    // before the key is sent.
    auto url = localURL(host, port);
    if (!url) return std::unexpected(url.error());
    if (const JSON skip = member(auth, "skip_api_key_verification"); skip.is_boolean() && skip.get<bool>()) return *url;
    const JSON key = member(auth, "api_key");
    if (!key.is_string() || key.get<std::string>().empty()) return std::unexpected(failure(ModelDownloadFailure::authentication));
    // The answer's content is not used; what matters is that it succeeded and that its cookies
    // stay in the shared session for the calls that follow.
    auto login = json("POST", *url + "/admin/api/login", JSON{{"api_key", key.get<std::string>()}}, answerLimit, stop);
    if (!login) return std::unexpected(login.error());
    return *url;
}

// The answer to the start request already carries a first status, so a task that is complete at
// once returns without polling. After that each round acts on the current status, sleeps, and
// fetches the next.
std::expected<void, EngineError> EngineHTTPClient::omlx(const std::string& repository, const ModelDownloadProgressHandler& progress) {
    auto base = authenticatedOMLX();
    if (!base) return std::unexpected(base.error());
    auto started = json("POST", *base + "/admin/api/hf/download", JSON{{"repo_id", repository}}, answerLimit);
    if (!started) return std::unexpected(started.error());
    const JSON task = member(*started, "task");
    if (!task.is_object() || !member(task, "task_id").is_string()) return std::unexpected(failure(ModelDownloadFailure::failed));
    const std::string taskID = member(task, "task_id").get<std::string>();
    auto status = EngineDownloadStatus::omlx(task);
    if (!status) return std::unexpected(status.error());
    for (;;) {
        if (!cancelled_) {
            if (status->complete) return {};
            if (status->failed) return std::unexpected(failure(ModelDownloadFailure::failed));
            if (progress) progress(ModelDownloadProgress(status->fraction, false));
        } else {
            // A finished task can no longer be stopped, so no cancel request is sent, yet the
            // caller still gets the cancellation it asked for.
            if (status->complete) return std::unexpected(cancelledError());
            auto stopped = json("POST", *base + "/admin/api/hf/cancel/" + HuggingFaceCatalog::percentEncoded(taskID), JSON::object(), answerLimit);
            // Only a confirmed stop is reported as cancelled. Otherwise the error is a failure of
            // kind cancellation, which tells the caller that the task may still be running in
            // oMLX.
            if (stopped && member(*stopped, "success") == true) return std::unexpected(cancelledError());
            return std::unexpected(failure(ModelDownloadFailure::cancellation));
        }
        // A cancel does not interrupt this sleep; it is noticed after the wait and the status
        // request that follows.
        std::this_thread::sleep_for(settings_.pollInterval);
        auto tasks = json("GET", *base + "/admin/api/hf/tasks", std::nullopt, answerLimit);
        if (!tasks && tasks.error().kind == EngineError::Kind::transport)
            return std::unexpected(brokenOff(tasks.error()));  // the download had started
        if (!tasks) return std::unexpected(tasks.error());
        const JSON list = member(*tasks, "tasks");
        if (!list.is_array() || !std::all_of(list.begin(), list.end(), [](const JSON& t) { return t.is_object(); }))
            return std::unexpected(failure(ModelDownloadFailure::failed));
        auto found = std::find_if(list.begin(), list.end(), [&](const JSON& t) { return member(t, "task_id") == taskID; });
        // A task missing from the list has no known outcome and is treated as failed. An empty
        // list ends here too, since it passes the check above.
        if (found == list.end()) return std::unexpected(failure(ModelDownloadFailure::failed));
        status = EngineDownloadStatus::omlx(*found);
        if (!status) return std::unexpected(status.error());
    }
}

// Requires an installed model, the opposite of run. The cancel flag is not read here, so stopping
// a removal depends on the stop token.
std::expected<void, EngineError> EngineHTTPClient::remove(const CatalogModel& model, std::string_view engineID,
                                                          std::stop_token stop) {
    if (!model.installed || model.id.empty()) return std::unexpected(failure(ModelDownloadFailure::unsupported));
    if (engineID == "ollama") {
        auto base = ollamaBase();
        if (!base) return std::unexpected(base.error());
        VelmarHTTP::Request request;
        request.url = VelmarHTTP::parseURL(*base + "/api/delete");
        request.method = "DELETE";
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = JSON{{"model", model.id}}.dump();
        request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(settings_.transferTimeout);
        request.idleTimeout = settings_.idleTimeout;
        request.limit = answerLimit;
        request.useProxy = false;
        // Sent directly and not through json, which would demand a JSON object in the answer; here
        // the status alone decides.
        auto response = VelmarHTTP::perform(std::move(request), stop);
        if (!response) return std::unexpected(transport(response.error()));
        if (auto bad = judged(response->status)) return std::unexpected(*bad);
        return {};
    }
    if (engineID == "omlx") {
        // The ID becomes the last segment of the request path. A slash would add segments, and "."
        // or ".." are path steps in a URL, so the request could name something other than one
        // model.
        if (model.id.find('/') != std::string::npos || model.id == "." || model.id == "..")
            return std::unexpected(failure(ModelDownloadFailure::unsupported));
        auto base = authenticatedOMLX(stop);
        if (!base) return std::unexpected(base.error());
        // The answer is small; the cap only keeps a misbehaving server out of memory.
        auto answer = json("DELETE", *base + "/admin/api/hf/models/" + HuggingFaceCatalog::percentEncoded(model.id), std::nullopt, 64ull << 20, stop);
        if (!answer) return std::unexpected(answer.error());
        // The value must be the boolean true; a missing key reads as null and counts as failure
        // despite a 2xx status.
        if (member(*answer, "success") != true) return std::unexpected(failure(ModelDownloadFailure::failed));
        return {};
    }
    return std::unexpected(failure(ModelDownloadFailure::unsupported));
}

}  // namespace VelmarLocalAI
