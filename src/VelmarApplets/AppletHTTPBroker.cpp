/*
 * Runs an applet's HTTP requests and its cookie calls. A request is checked and built on the
 * calling thread: consent for the server first, then credentials, then a second look at the server
 * they left in the URL. It then travels hop by hop: each hop runs on a worker thread, which posts
 * the result back through the executor, where it is either delivered or turned into the next hop.
 * Running requests and cookie jars are kept per installation and touched only outside the workers,
 * so they carry no lock. Posted work checks the holder's lifetime before it touches the broker.
 */
#include "VelmarApplets/AppletHTTPBroker.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include "VelmarApplets/AppletCookieJar.h"
#include "VelmarApplets/AppletCredentials.h"
#include "VelmarApplets/AppletJSON.h"
#include "VelmarApplets/AppletOrigin.h"
#include "VelmarApplets/AppletPatterns.h"
#include "VelmarPlatform/Base64.h"
#include "VelmarRuntime/http/HTTPClient.h"
#include "VelmarCore/TextRules.h"

namespace VelmarApplets {

using nlohmann::json;
using VelmarCore::UUID;

namespace {

// Independent of the locale: 'A' (65) becomes 'a' (97), while digits, punctuation and bytes above
// 127 pass unchanged.
char foldASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

std::string uppercasedASCII(std::string s) {
    // The unsigned parameter keeps bytes above 127 from turning negative; they match neither bound
    // and stay as they are.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); });
    return s;
}

// Null when `params` is no object or lacks the key. A key with an explicit JSON null still gives a
// pointer, so callers test the type. The pointer lasts only as long as `params` is left unchanged.
const json* member(const json& params, const char* key) {
    if (!params.is_object()) return nullptr;
    auto it = params.find(key);
    return it == params.end() ? nullptr : &*it;
}

// A value of another type reads like a missing one: with "scope": 5 the callers below fall back to
// "default" instead of failing.
const std::string* textMember(const json& params, const char* key) {
    const json* value = member(params, key);
    return value && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

std::string curlText(const CURLU* url) { return VelmarHTTP::urlText(url); }

}  // namespace

// The sizes are compared first because std::equal takes its length from `a` alone and would
// otherwise read past a shorter `b`.
bool sameFieldName(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return foldASCII(x) == foldASCII(y); });
}

// Gives the first match. The pointer leads into `headers`, so a later setHeader or removeHeader
// can invalidate it.
const std::string* AppletHTTPRequest::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (sameFieldName(k, name)) return &v;
    return nullptr;
}

// Leaves exactly one field of that name: the first match takes the new spelling and value, and
// further matches behind it are erased. With no match the field goes to the end.
void AppletHTTPRequest::setHeader(std::string_view name, std::string value) {
    for (auto it = headers.begin(); it != headers.end(); ++it)
        if (sameFieldName(it->first, name)) {
            it->first = std::string(name);
            it->second = std::move(value);
            headers.erase(std::remove_if(std::next(it), headers.end(),
                                         [&](const auto& field) { return sameFieldName(field.first, name); }),
                          headers.end());
            return;
        }
    headers.emplace_back(std::string(name), std::move(value));
}

void AppletHTTPRequest::removeHeader(std::string_view name) {
    std::erase_if(headers, [&](const auto& field) { return sameFieldName(field.first, name); });
}

// One hop's transfer on a worker of its own; joined once it has finished or
// when the service goes.
struct AppletRequestBroker::BrokerTransfer {
    // Set by the worker as its last step, so a join after reading true waits only for the thread
    // to wind down.
    std::atomic<bool> finished{false};
    // Declared after the flag and therefore destroyed before it: the jthread's destructor asks for
    // a stop and joins while the flag the worker writes to still exists.
    std::jthread thread;
};

// What the hop loop carries from one hop to the next.
struct AppletRequestBroker::HopState {
    AppletHTTPRequest request;
    // A copy, since the hops go on after http() has returned and its caller's reference may be
    // gone.
    AppletInstallation installation;
    std::string scope;
    bool follow = true;
    // Set once before the first hop. It keeps the request from following a redirect to another
    // origin and turns the transfer's detailed logging off.
    bool sensitive = false;
    std::stop_token stop;
    // Taken before the first hop and never reset, so the reported duration spans all hops and any
    // consent prompt between them.
    std::chrono::steady_clock::time_point started;
    // Redirects already followed; hopArrived stops at maximumRedirects, so a request makes at most
    // 11 transfers.
    std::size_t redirects = 0;
    std::function<void(std::expected<AppletHTTPResponse, AppletError>)> done;
};

namespace {

AppletError taskCancelled() { return AppletError::unavailable("The request was cancelled."); }

}  // namespace

// The qualified name selects the free function; an unqualified call would find this member first.
std::expected<void, AppletError> AppletRequestBroker::injectCredential(const json& entry, AppletHTTPRequest& request,
                                                                 const std::string& requestOrigin,
                                                                 const AppletInstallation& installation) {
    return VelmarApplets::injectCredential(entry, request, requestOrigin, installation, host_.credentials());
}

// Succeeds at once when the record holds a grant for the URL's origin, otherwise asks the user.
// http() calls it before the first hop and hopArrived before each redirect, so a redirect to a new
// origin prompts as well.
std::expected<void, AppletError> AppletRequestBroker::authorizeNetwork(std::string_view url, const AppletInstallation& installation) {
    auto serverOrigin = origin(url);
    if (!serverOrigin) return std::unexpected(serverOrigin.error());
    auto record = host_.record(installation.id);
    if (!record) return std::unexpected(record.error());
    const std::string grantID = "network:" + *serverOrigin;
    // Takes the record as an argument because it runs twice: on the record found before the prompt
    // and on the one looked up again after it.
    auto granted = [&](const AppletRecord* r) {
        const auto& grants = r->grants;
        return std::any_of(grants.begin(), grants.end(), [&](const AppletGrant& g) { return g.id == grantID; });
    };
    if (granted(*record)) return {};
    const std::string message = VelmarCore::withVisibleMarksOnOneLine(installation.manifest.name) + " wants to connect to " + *serverOrigin +
                                ". This permission is remembered and can be revoked in Applet Settings.";
    if (!host_.confirm("Allow server access?", message)) return std::unexpected(AppletError::denied("Server access denied."));
    // The prompt ran a nested loop: another request may have added the same
    // grant meanwhile, or the record may have gone.
    record = host_.record(installation.id);
    if (!record) return std::unexpected(record.error());
    if (!granted(*record))
        (*record)->grants.push_back({grantID, "network", *serverOrigin, std::nullopt, std::nullopt, false});
    // A failed write fails this call; the grant stays in memory until quit.
    return host_.persist();
}

// Finds or creates the jar of a scope. The limit is tested only for a new scope, so with 100 in
// use the existing ones keep working and the 101st is refused. The pointer stays valid while other
// scopes are added, as std::map does not move its elements.
std::expected<AppletCookieJar*, AppletError> AppletRequestBroker::jar(const UUID& installationID, const std::string& scope) {
    if (scope.empty() || characterCount(scope) > maximumCookieScopeCharacters)
        return std::unexpected(AppletError::invalid("Invalid cookie scope."));
    auto& scopes = sessions_[installationID];
    if (auto it = scopes.find(scope); it != scopes.end()) return &it->second;
    if (scopes.size() >= maximumCookieScopes) return std::unexpected(AppletError::invalid("Too many active cookie scopes."));
    return &scopes[scope];
}

std::expected<json, AppletError> AppletRequestBroker::cookies(const std::string& method, const json& params,
                                                        const AppletInstallation& installation) {
    const std::string* scopeText = textMember(params, "scope");
    const std::string scope = scopeText ? *scopeText : "default";
    std::optional<std::string> url;
    // Text that does not parse counts as no URL at all, whereas a URL that parses but yields no
    // origin is an error.
    if (const std::string* given = textMember(params, "url"); given && parseURL(*given)) url = *given;
    if (url)
        if (auto o = origin(*url); !o) return std::unexpected(o.error());
    auto cookieJar = jar(installation.id, scope);
    if (!cookieJar) return std::unexpected(cookieJar.error());
    // The view points into `url`, which outlives both jar calls below.
    const std::optional<std::string_view> view = url ? std::optional<std::string_view>(*url) : std::nullopt;
    if (method == "cookies.clear") {
        (*cookieJar)->clear(view);
        return json(true);
    }
    return json((*cookieJar)->list(view));
}

// Every failure found here is replied before the function returns. Once performRequest has been
// called, the reply comes from the completion handler at the end.
void AppletRequestBroker::http(const json& params, const AppletInstallation& installation, Reply reply) {
    AppletHTTPRequest request;
    const std::string* urlParameter = textMember(params, "url");
    // An empty ParsedURL stands for a missing or non-string "url", so one test covers both cases
    // and `urlParameter` is non-null after it.
    auto parsed = urlParameter ? parseURL(*urlParameter) : ParsedURL();
    if (!parsed) return reply(std::unexpected(AppletError::invalid("Request URL is required.")));
    if (urlParameter->size() > maximumRequestURLBytes)
        return reply(std::unexpected(AppletError::invalid("Request URL exceeds 1 MB.")));
    // This origin, taken before any substitution, is the one the user consents to, the one given
    // to each credential and the one compared again afterwards.
    auto requestOrigin = origin(parsed.get());
    if (!requestOrigin) return reply(std::unexpected(requestOrigin.error()));
    request.url = curlText(parsed.get());

    // The whole text must be letters, so no line break reaches the request line.
    const std::string* methodText = textMember(params, "method");
    request.method = uppercasedASCII(methodText ? *methodText : "GET");
    if (request.method.size() > 24 || !matchesWhole("[A-Z]+", request.method) || request.method == "CONNECT" ||
        request.method == "TRACE")
        return reply(std::unexpected(AppletError::denied("Unsupported HTTP method.")));
    // Tested after uppercasing, so "post" is refused like "POST", and before the consent prompt,
    // so the user is not asked about a request that cannot run.
    if (installation.manifest.readOnly && request.method != "GET" && request.method != "HEAD")
        return reply(std::unexpected(AppletError::denied("This applet only has read-only HTTP access.")));

    // Comes before the credentials are injected: after a refusal no secret has been put into the
    // request.
    if (auto allowed = authorizeNetwork(request.url, installation); !allowed) return reply(std::unexpected(allowed.error()));

    if (const json* timeout = member(params, "timeoutMs"); timeout && timeout->is_number()) {
        // Held between 1 and 300 seconds: 500 becomes 1000 ms, 2500 stays 2500 ms and 900000
        // becomes 300000 ms. A missing or non-numeric value leaves the default of 30 seconds.
        const double seconds = std::clamp(timeout->get<double>() / 1000.0, 1.0, 300.0);
        request.timeout = std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(seconds * 1000.0)));
    }

    // One value that is not a string leaves out the whole object, without an error.
    if (const json* headers = member(params, "headers"); headers && headers->is_object() &&
                                                         std::all_of(headers->begin(), headers->end(),
                                                                     [](const json& v) { return v.is_string(); })) {
        if (headers->size() > maximumRequestHeaders) return reply(std::unexpected(AppletError::invalid("Too many HTTP headers.")));
        for (const auto& [name, value] : headers->items()) {
            if (auto ok = validateHeader(name, value.get_ref<const std::string&>()); !ok)
                return reply(std::unexpected(ok.error()));
            // Names that differ only in case merge here. JSON objects iterate in key order, so of
            // "Accept" and "accept" the second, lowercase one wins.
            request.setHeader(name, value.get<std::string>());
        }
    }

    // A string in "bodyBase64" takes precedence and "body" is then not looked at. A JSON null in
    // "body" means no body, while an empty string is a body of zero bytes.
    if (const std::string* encoded = textMember(params, "bodyBase64")) {
        auto decoded = VelmarPlatform::base64DecodeText(*encoded);
        if (!decoded) return reply(std::unexpected(AppletError::invalid("Invalid request body encoding.")));
        request.body = std::move(*decoded);
    } else if (const json* body = member(params, "body"); body && !body->is_null()) {
        if (body->is_string()) {
            request.body = body->get<std::string>();
        } else {
            const AppletError notWritten =
                AppletError::invalid("The data couldn't be written because it isn't in the correct format.");
            // Writing recurses once per level on the main thread: a body
            // nests at most as deep as a JSON body that takes a credential.
            if (!nestsWithin(*body, maximumJSONBodyDepth)) return reply(std::unexpected(notWritten));
            // dump() throws when a string inside the value is not valid UTF-8.
            try {
                request.body = body->dump();
            } catch (const json::exception&) {
                return reply(std::unexpected(notWritten));
            }
        }
    }
    if (request.body && request.body->size() > maximumRequestBodyBytes)
        return reply(std::unexpected(AppletError::invalid("Request body exceeds 64 MB.")));

    // Anything but an array made up of objects counts as no credentials.
    const json* credentials = member(params, "credentials");
    if (credentials && !(credentials->is_array() &&
                         std::all_of(credentials->begin(), credentials->end(), [](const json& e) { return e.is_object(); })))
        credentials = nullptr;
    const std::size_t substitutions = credentials ? credentials->size() : 0;
    if (substitutions > maximumCredentialEntries)
        return reply(std::unexpected(AppletError::invalid("A request may use at most 64 credential substitutions.")));
    // The entries work on the same request in order, so a later one sees what the earlier ones
    // changed. The first failure ends the request.
    for (std::size_t i = 0; i < substitutions; ++i)
        if (auto ok = injectCredential((*credentials)[i], request, *requestOrigin, installation); !ok)
            return reply(std::unexpected(ok.error()));
    {
        // A substitution may have rewritten the URL or enlarged the body, so sizes and origin are
        // tested again. Without the comparison a secret could go to a server other than the one
        // consented to.
        const AppletError moved = AppletError::denied("Credential substitution must not change the request server.");
        if (request.url.empty() || request.url.size() > maximumRequestURLBytes ||
            (request.body && request.body->size() > maximumRequestBodyBytes))
            return reply(std::unexpected(moved));
        auto after = origin(request.url);
        if (!after) return reply(std::unexpected(after.error()));
        if (*after != *requestOrigin) return reply(std::unexpected(moved));
    }

    const std::string* scopeText = textMember(params, "cookieScope");
    const std::string scope = scopeText ? *scopeText : "default";
    // Creates the jar in advance: hop and hopArrived only look scopes up, and without an entry the
    // response's cookies would be dropped.
    if (auto cookieJar = jar(installation.id, scope); !cookieJar) return reply(std::unexpected(cookieJar.error()));

    const std::string* idText = textMember(params, "id");
    const std::string id = idText ? *idText : UUID::random().uuidString();
    auto& running = requests_[installation.id];
    if (running.contains(id)) return reply(std::unexpected(AppletError::invalid("A request with this ID is already running.")));
    // `all` includes this installation's own table. The 33rd request of one installation is
    // refused, and so is the 129th over all, for instance when four installations already run 32
    // each.
    std::size_t all = 0;
    for (const auto& [_, table] : requests_) all += table.size();
    if (running.size() >= maximumRequestsPerInstallation || all >= maximumRequestsInAll)
        return reply(std::unexpected(
            AppletError::invalid("Too many simultaneous applet requests; wait for active requests to finish.")));

    // Only false or "manual" turns following off; other values leave it on.
    bool follow = true;
    if (const json* redirect = member(params, "redirect")) {
        if (redirect->is_boolean()) follow = redirect->get<bool>();
        else if (redirect->is_string() && redirect->get<std::string>() == "manual") follow = false;
    }
    // A body counts even when it is empty, since the test is whether one is set.
    const bool sensitive = substitutions > 0 || request.header("Authorization") || request.body;

    std::stop_source stop;
    // The copy in the table shares its stop state with `stop`: a stop requested through the table
    // reaches the running hop, and the completion handler recognises its own entry by comparing
    // the two.
    running.emplace(id, stop);
    const std::string passedURL = *urlParameter;
    std::weak_ptr<void> weak = host_.lifetime();
    const UUID installationID = installation.id;
    performRequest(std::move(request), installation, scope, follow, sensitive, stop.get_token(),
                   [weak, self = this, installationID, id, stop, passedURL, substitutions,
                    reply = std::move(reply)](std::expected<AppletHTTPResponse, AppletError> response) {
                       // The entry goes before the reply is made, so the receiver can start a new
                       // request with the same id straight away.
                       if (auto alive = weak.lock()) {
                           // Only this call's entry: after a cancellation a new
                           // request may own the same id.
                           auto table = self->requests_.find(installationID);
                           if (table != self->requests_.end()) {
                               if (auto entry = table->second.find(id); entry != table->second.end() && entry->second == stop)
                                   table->second.erase(entry);
                               if (table->second.empty()) self->requests_.erase(table);
                           }
                       }
                       if (!response) return reply(std::unexpected(std::move(response.error())));
                       json result = response->json();
                       if (substitutions > 0) {
                           // The final URL may contain an expanded secret, so the applet gets back
                           // the text it passed in, even after redirects.
                           result["url"] = passedURL;
                           for (auto& [name, value] : result["headers"].items()) {
                               if (sameFieldName(name, "location") || sameFieldName(name, "authorization") ||
                                   sameFieldName(name, "proxy-authorization"))
                                   value = hiddenCredentialValue;
                           }
                       }
                       reply(std::move(result));
                   });
}

void AppletRequestBroker::performRequest(AppletHTTPRequest request, const AppletInstallation& installation, std::string scope,
                                   bool follow, bool sensitive, std::stop_token stop,
                                   std::function<void(std::expected<AppletHTTPResponse, AppletError>)> done) {
    auto state = std::make_shared<HopState>();
    state->request = std::move(request);
    state->installation = installation;
    state->scope = std::move(scope);
    state->follow = follow;
    state->sensitive = sensitive;
    state->stop = std::move(stop);
    state->started = std::chrono::steady_clock::now();
    state->done = std::move(done);
    hop(std::move(state));
}

void AppletRequestBroker::hop(std::shared_ptr<HopState> state) {
    auto fail = [&](AppletError error) { state->done(std::unexpected(std::move(error))); };
    // Catches a cancellation that arrived between hops, before another worker is started.
    if (state->stop.stop_requested()) return fail(taskCancelled());
    if (state->request.url.empty()) return fail(AppletError::invalid("Missing request URL."));
    auto& request = state->request;
    // A Cookie field set by the applet wins over the jar. After a redirect the field has been
    // removed, so the jar is asked for the new URL.
    if (!request.header("Cookie")) {
        auto& scopes = sessions_[state->installation.id];
        if (auto it = scopes.find(state->scope); it != scopes.end()) {
            const std::string field = cookieHeader(it->second.matching(request.url));
            if (!field.empty()) request.setHeader("Cookie", field);
        }
    }

    VelmarHTTP::Request transfer;
    transfer.url = VelmarHTTP::parseURL(request.url);
    transfer.method = request.method;
    transfer.headers = request.headers;
    // Copied rather than moved: hopArrived needs the request again to resolve a redirect and to
    // build the next hop.
    transfer.body = request.body;
    transfer.timeout = request.timeout;
    transfer.onlyGivenFields = true;
    // curl's error text can quote the URL, which may hold an expanded secret.
    const bool logDetail = !state->sensitive;

    // Erasing an entry joins its thread, hence the test for finished ones. A worker that has
    // posted its result but not yet set the flag stays until a later hop.
    std::erase_if(transfers_, [](const std::shared_ptr<BrokerTransfer>& t) { return t->finished.load(); });
    auto worker = std::make_shared<BrokerTransfer>();
    std::weak_ptr<void> weak = host_.lifetime();
    auto* executor = executor_;
    // The worker gets a raw pointer to its own entry. A shared one could make the worker the last
    // owner, and the thread would then have to join itself.
    worker->thread = std::jthread([weak, self = this, executor, state, logDetail, transfer = std::move(transfer),
                                   flag = worker.get()](std::stop_token own) mutable {
        // Joins two reasons to stop into one token: the jthread's own, raised when the entry is
        // destroyed, and the request's, raised by a cancellation.
        std::stop_source either;
        const std::stop_token requestStop = state->stop;
        std::stop_callback byService(own, [&] { either.request_stop(); });
        std::stop_callback byRequest(requestStop, [&] { either.request_stop(); });
        AppletTransfer fetcher(maximumResponseBodyBytes);
        fetcher.logsDetail = logDetail;
        auto result = std::make_shared<std::expected<AppletHTTPResponse, AppletError>>(
            fetcher.fetch(std::move(transfer), either.get_token()));
        // The hop's state goes back whole, so it ends on the main thread.
        executor->post([weak, self, state = std::move(state), result] {
            // When the holder has gone the result is dropped and `done` is not called.
            if (auto alive = weak.lock()) self->hopArrived(state, std::move(*result));
        });
        flag->finished = true;
    });
    transfers_.push_back(std::move(worker));
}

void AppletRequestBroker::hopArrived(std::shared_ptr<HopState> state, std::expected<AppletHTTPResponse, AppletError> response) {
    auto fail = [&](AppletError error) { state->done(std::unexpected(std::move(error))); };
    if (!response) return fail(std::move(response.error()));
    auto& request = state->request;
    {
        // Runs before the redirect test and while request.url is still the hop that answered, so
        // cookies set by a redirect are stored under the right URL and can go out with the next
        // hop.
        auto& scopes = sessions_[state->installation.id];
        if (auto it = scopes.find(state->scope); it != scopes.end()) it->second.ingest(response->setCookies, request.url);
    }
    response->duration =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - state->started).count();
    const auto status = response->status;
    // Points into the response's headers, so it must be used before the response is moved. If the
    // field is repeated, the last one counts.
    const std::string* location = nullptr;
    for (const auto& [name, value] : response->headers)
        if (sameFieldName(name, "location")) location = &value;
    const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    // Without a Location, or with following off, a 3xx response is handed to the applet as an
    // ordinary result.
    if (!state->follow || !redirect || !location) return state->done(std::move(*response));

    const AppletError excessive = AppletError::invalid("Invalid or excessive HTTP redirects.");
    if (state->redirects >= maximumRedirects) return fail(excessive);
    auto base = VelmarHTTP::parseURL(request.url);
    if (!base || curl_url_set(base.get(), CURLUPART_URL, location->c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return fail(excessive);
    const std::string next = curlText(base.get());
    auto nextOrigin = origin(next);
    if (!nextOrigin) return fail(nextOrigin.error());
    auto hopOrigin = origin(request.url);
    if (!hopOrigin) return fail(hopOrigin.error());
    const bool moved = *nextOrigin != *hopOrigin;
    // Comes before the consent prompt, so the user is not asked about a server the request will
    // not be sent to.
    if (moved && state->sensitive)
        return fail(AppletError::denied("Redirect to another server was stopped to protect credentials and request data. "
                                        "Open the destination explicitly."));
    if (auto allowed = authorizeNetwork(next, state->installation); !allowed) return fail(allowed.error());

    request.url = next;
    request.removeHeader("Cookie");
    if (moved) {
        // Proxy-Authorization alone does not make a request sensitive in http(), so it is here
        // that the field is kept from another origin.
        request.removeHeader("Authorization");
        request.removeHeader("Proxy-Authorization");
    }
    // A POST answered with 302 goes on as a GET without its body; a PUT answered with 302, and any
    // method after 307 or 308, keeps method and body. HEAD stays HEAD after a 303.
    if (status == 303 || ((status == 301 || status == 302) && request.method == "POST")) {
        request.method = request.method == "HEAD" ? "HEAD" : "GET";
        request.body.reset();
        request.removeHeader("Content-Type");
        request.removeHeader("Content-Length");
    }
    if (state->stop.stop_requested()) return fail(taskCancelled());
    ++state->redirects;
    hop(std::move(state));
}

}  // namespace VelmarApplets
