/*
 * Shows one applet in a web view and answers the calls its page posts. A call passes the checks in
 * receive, becomes a job in jobs_, runs in a later executor turn, is answered by the runtime
 * itself or the service, and ends in finishJob. generation_ ties jobs to the page that posted
 * them: a navigation or stop replaces it, so late answers for an old page are dropped. For
 * closing, flush turns new work away and asks the page whether it is ready; resume lets work in
 * again, while stop is final.
 */
#include "Velmarix/Applets/AppletRuntime.h"

#include <algorithm>
#include <cctype>

#include "VelmarCore/Text.h"
#include "VelmarCore/TextRules.h"
#include "Velmarix/Applets/AppletAssetLoader.h"
#include "VelmarWebView/WebViewSchemes.h"

namespace Velmarix {

using nlohmann::json;

namespace {

// Running calls of these methods are listed in nativeOperations_, and listeners are told when one
// starts or ends. The set does not decide who handles a method.
const std::set<std::string> nativeMethods = {"http.request",      "oauth.authorize",  "projectScripts.run",
                                             "remoteFiles.grant", "remoteFiles.list", "remoteFiles.download"};
// Still accepted after flush, along with the names that begin with "storage.". Without
// "lifecycle.closeReady" here, the page's answer to the close request would itself be turned away
// and flush would run into its time limit.
const std::set<std::string> closingMethods = {"context",     "lifecycle.status",   "lifecycle.closeReady",
                                              "http.cancel", "remoteFiles.cancel", "remoteFiles.status",
                                              "textHooks.replace"};
constexpr std::size_t maximumIDLength = 80;
constexpr std::size_t maximumActionFailure = 2000;

// Escapes byte by byte, so "ü" in UTF-8 becomes "%C3%BC" and a space "%20"; "%" itself is escaped
// too, so decoding gives the name back. The bytes must be unsigned, or the shift could index
// before the digits.
std::string percentEncodedPath(std::string_view path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

struct URLParts {
    std::string scheme;
    std::string host;
    std::string path;  // decoded
};

std::optional<URLParts> split(std::string_view url) {
    const auto colon = url.find("://");
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    URLParts parts;
    parts.scheme = std::string(url.substr(0, colon));
    auto rest = url.substr(colon + 3);
    const auto end = rest.find_first_of("/?#");
    parts.host = std::string(rest.substr(0, end));
    if (end != std::string_view::npos) {
        rest = rest.substr(end);
        parts.path = VelmarCore::percentDecodedLeniently(rest.substr(0, rest.find_first_of("?#")));
    }
    return parts;
}

}  // namespace

std::string AppletRuntime::pageURL(const std::string& host, const std::string& path) {
    return std::string(VelmarWebView::appletScheme) + "://" + host + percentEncodedPath("/" + path);
}

// Without a path, any page on the host passes. The path is compared decoded and without query or
// fragment, so it matches what pageURL builds from the same name. An empty host never passes.
bool AppletRuntime::onHost(const std::string& url, const std::string& host, const std::optional<std::string>& path) {
    const auto parts = split(url);
    if (!parts || parts->scheme != VelmarWebView::appletScheme || parts->host.empty() || parts->host != host) return false;
    return !path || parts->path == "/" + *path;
}

// The callbacks rely on weak_from_this, which yields an empty pointer unless a shared_ptr owns the
// object, so instances have to come from here.
std::shared_ptr<AppletRuntime> AppletRuntime::make(AppletRuntimeOptions options) {
    return std::shared_ptr<AppletRuntime>(new AppletRuntime(std::move(options)));
}

AppletRuntime::AppletRuntime(AppletRuntimeOptions options)
    : options_(std::move(options)),
      host_(VelmarCore::UUID::random().lowercaseString()),
      generation_(VelmarCore::UUID::random()),
      language_(options_.language) {
    if (options_.service) options_.service->remoteLanguage = language_;
}

AppletRuntime::~AppletRuntime() {
    // Takes the handlers off before the members go, so that an event raised while the view is torn
    // down finds none.
    if (web_) web_->events = {};
}

// The first non-empty piece before a hyphen decides, in upper or lower case: "de-AT" and "DE"
// count as German, "en-DE", "den" and an empty text do not.
bool AppletRuntime::german(const std::string& language) {
    std::size_t start = 0;
    while (start <= language.size()) {
        const auto end = std::min(language.find('-', start), language.size());
        if (end > start) {
            std::string piece = language.substr(start, end - start);
            for (auto& c : piece) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return piece == "de";
        }
        start = end + 1;
    }
    return false;
}

std::string AppletRuntime::text(const std::string& english, const std::string& germanText) const {
    return german(language_) ? germanText : english;
}

// Takes the mean of the strongest and the weakest channel: 0.2, 0.3 and 0.6 give 0.4 and so
// "dark". Exactly 0.5 is "light".
std::string AppletRuntime::themeForWindowColor(double red, double green, double blue) {
    const double lightness = (std::max({red, green, blue}) + std::min({red, green, blue})) / 2;
    return lightness < 0.5 ? "dark" : "light";
}

void AppletRuntime::notify() { changed.emit(); }

// Listeners hear of a change alone; the same text set again stays silent.
void AppletRuntime::setError(std::optional<std::string> error) {
    if (error_ == error) return;
    error_ = std::move(error);
    notify();
}

// Builds the view and starts loading on the first call; later calls return that same view. The
// result is null after stop, without a factory, or when the entry is not served as a page.
VelmarWebView::WebView* AppletRuntime::makeView() {
    if (web_) return web_.get();
    if (stopped_ || !options_.views) return nullptr;
    const AppletAssetLoader loader(options_.installation.directory, host_);
    // Only an HTML page carries the policy; the applet stays installed, its
    // data kept, and shows why it does not open.
    if (!loader.servesAsPage(options_.installation.manifest.entry)) {
        setError(text("This applet cannot be opened: its start page is not an HTML page.",
                      "Dieses Applet kann nicht geöffnet werden: Seine Startseite ist keine HTML-Seite."));
        return nullptr;
    }
    std::weak_ptr<AppletRuntime> weak = weak_from_this();

    VelmarWebView::WebViewConfiguration configuration;
    configuration.scheme = VelmarWebView::appletScheme;
    configuration.host = host_;
    configuration.handler = loader.handler();
    configuration.privateRequestsOnly = true;
    configuration.bridge = true;
    // The main frame shows the entry page and nothing else.
    configuration.navigationPolicy = [host = host_, entry = options_.installation.manifest.entry](
                                         const VelmarWebView::NavigationRequest& request) {
        // Subframes and other paths are refused, even on the applet's own host. A changed query or
        // fragment on the entry page passes, because onHost ignores both.
        return request.mainFrame && onHost(request.url, host, entry);
    };
    web_ = options_.views->make(std::move(configuration));
    // The handlers are in place before load, so no event of the first load is missed.
    auto& events = web_->events;
    events.loadStarted = [weak] {
        if (auto self = weak.lock()) self->navigationStarted();
    };
    // Each finished load is a view update: the page is told the theme again.
    events.loadFinished = [weak](const std::string&) {
        if (auto self = weak.lock()) self->setTheme(self->theme_);
    };
    events.loadFailed = [weak](const VelmarWebView::LoadError& error) {
        if (auto self = weak.lock()) self->loadFailed(error);
    };
    events.contentProcessEnded = [weak] {
        if (auto self = weak.lock()) self->contentProcessEnded();
    };
    events.message = [weak](const json& message, const std::string& pageURL) {
        if (auto self = weak.lock()) self->receive(message, pageURL);
    };
    // If an event during load leads to stop, web_ is emptied while the call still runs. stop hands
    // the view to the executor, so this pointer outlives the call, and web_ is tested again for
    // the return.
    auto* view = web_.get();
    view->load(pageURL(host_, options_.installation.manifest.entry));
    return web_ ? web_.get() : nullptr;
}

// A malformed message, or one whose id is still in use, is dropped without a reply. A well-formed
// one turned away because of closing or too many calls gets an error, so the page's call does not
// stay open.
void AppletRuntime::receive(const json& message, const std::string& pageURL) {
    if (stopped_) return;
    // The port hands over only what the main frame's own document posted.
    if (!onHost(pageURL, host_)) return;
    if (!message.is_object()) return;
    const auto id = message.find("id");
    if (id == message.end() || !id->is_string()) return;
    const auto& idText = id->get_ref<const std::string&>();
    if (VelmarCore::graphemeCount(idText) > maximumIDLength) return;
    const auto method = message.find("method");
    if (method == message.end() || !method->is_string()) return;
    const auto params = message.find("params");
    if (params == message.end() || !params->is_object()) return;
    // The id is the key of jobs_ and of the reply; a second job under it would replace the first
    // one's entry.
    if (jobs_.count(idText)) return;

    const auto& methodText = method->get_ref<const std::string&>();
    if (!acceptingWork_ && methodText.rfind("storage.", 0) != 0 && !closingMethods.count(methodText)) {
        reply(idText, nullptr, text("The applet is closing.", "Das Applet wird geschlossen."));
        return;
    }
    if (jobs_.size() >= maximumCallsInFlight) {
        reply(idText, nullptr, text("Too many concurrent applet calls.", "Zu viele gleichzeitige Applet-Aufrufe."));
        return;
    }
    startJob(idText, methodText, *params);
}

// The job is entered at once but runs in a later turn, so the view's message handler returns first
// and a cancel in between still takes effect. The task keeps copies, as the message belongs to the
// caller.
void AppletRuntime::startJob(const std::string& id, const std::string& method, const json& params) {
    auto job = std::make_shared<Job>(Job{generation_, false});
    jobs_[id] = job;
    if (nativeMethods.count(method)) {
        nativeOperations_.insert(id);
        notify();
    }
    std::weak_ptr<AppletRuntime> weak = weak_from_this();
    options_.executor->post([weak, job, id, method, params] {
        auto self = weak.lock();
        if (!self) return;
        if (job->cancelled || self->stopped_ || job->generation != self->generation_) {
            // The empty error never reaches the page: in each of these three cases finishJob skips
            // the reply and just tidies up.
            self->finishJob(id, job, std::unexpected(std::string()));
            return;
        }
        bool pending = false;
        auto outcome = self->own(id, method, params, job, pending);
        // The answer comes later through a callback that calls finishJob itself; finishing here
        // too would reply twice.
        if (pending) return;
        self->finishJob(id, job, std::move(outcome));
    });
}

// Jobs end here, whether answered at once or by a callback. The page gets a reply if the runtime
// still runs, the job is not cancelled and the page is the one that asked.
void AppletRuntime::finishJob(const std::string& id, const std::shared_ptr<Job>& job,
                              std::expected<json, std::string> outcome) {
    const bool current = job->generation == generation_;
    if (!stopped_ && current && !job->cancelled) {
        if (outcome) {
            reply(id, *outcome, std::nullopt);
        } else {
            reply(id, nullptr, outcome.error());
        }
    }
    // After a navigation the new page may use the same ids again, so an outdated job must leave
    // both collections alone.
    if (!current) return;
    auto it = jobs_.find(id);
    // The pointer is compared as well as the id, so that a job removes no entry but its own.
    if (it != jobs_.end() && it->second == job) jobs_.erase(it);
    if (nativeOperations_.erase(id)) notify();
}

// Answers the runtime's own methods and hands the others to the service. It either returns the
// outcome at once or sets `pending`, in which case the returned null is ignored.
std::expected<json, std::string> AppletRuntime::own(const std::string& id, const std::string& method,
                                                    const json& params, const std::shared_ptr<Job>& job,
                                                    bool& pending) {
    // This reader and the next treat a value of the wrong type like a missing one.
    auto boolean = [&](const char* key) -> std::optional<bool> {
        const auto it = params.find(key);
        if (it == params.end() || !it->is_boolean()) return std::nullopt;
        return it->get<bool>();
    };
    auto string = [&](const char* key) -> std::optional<std::string> {
        const auto it = params.find(key);
        if (it == params.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };

    if (method == "context") {
        // The first request for the context marks the page as ready, and only a ready page is
        // asked by flush.
        if (!ready_) {
            ready_ = true;
            notify();
        }
        return context();
    }
    if (method == "textHooks.listen") {
        const bool ready = boolean("ready").value_or(false);
        if (textHooks) textHooks->listen(ready);
        return true;
    }
    if (method == "textHooks.actionFailed") {
        if (auto error = string("error")) setError(VelmarCore::graphemePrefix(*error, maximumActionFailure).first);
        return true;
    }
    if (method == "lifecycle.status") {
        bool changedState = false;
        // Both flags are optional and a missing one keeps its state. Listeners are told once at
        // most, and not at all when the page repeats what is known.
        if (auto busy = boolean("busy"); busy && *busy != reportedBusy_) {
            reportedBusy_ = *busy;
            changedState = true;
        }
        if (auto dirty = boolean("dirty"); dirty && *dirty != dirty_) {
            dirty_ = *dirty;
            changedState = true;
        }
        if (changedState) notify();
        return true;
    }
    if (method == "lifecycle.closeReady") {
        // Answers the close request that flush sent under this nonce. Any error text, even an
        // empty one, means not ready. With an unknown nonce, for instance after the time limit,
        // the error is still shown but no callback runs.
        if (auto nonce = string("nonce")) {
            const auto error = string("error");
            if (error) setError(*error);
            auto it = barriers_.find(*nonce);
            if (it != barriers_.end()) {
                // Taken out of the map before it is called, because the callback may flush or stop
                // and so change barriers_. The timer then finds no entry and does not call it
                // again.
                auto done = std::move(it->second);
                barriers_.erase(it);
                if (done) done(!error.has_value());
            }
        }
        return true;
    }
    if (method == "projectScripts.run") {
        const std::string refused = "This project launch action has not approved that script.";
        const auto requested = string("id");
        // The id must be the sole parameter. The page gets the same text whichever of these
        // conditions failed.
        if (params.size() != 1 || !requested || !scripts || !options_.launchActionID || scriptAccessRevoked_)
            return std::unexpected(refused);
        const auto approved = scripts->approved();
        if (std::find(approved.begin(), approved.end(), *requested) == approved.end())
            return std::unexpected(refused);
        if (scriptRunning_) return std::unexpected(std::string("A project script is already running in this applet."));
        // Both are set before the run starts, so a result given before run returns still clears
        // the flag and is not answered twice.
        scriptRunning_ = true;
        pending = true;
        std::weak_ptr<AppletRuntime> weak = weak_from_this();
        scripts->run(*requested, [weak, id, job](std::expected<json, std::string> result) {
            auto self = weak.lock();
            if (!self) return;
            // navigationStarted has already cleared the flag for the old page, and a late result
            // must not clear it for a script that the new page has started.
            if (job->generation == self->generation_) self->scriptRunning_ = false;
            self->finishJob(id, job, std::move(result));
        });
        return json();
    }

    // Stays pending even if the service answers before handle returns, because the callback has
    // then finished the job already.
    pending = true;
    std::weak_ptr<AppletRuntime> weak = weak_from_this();
    options_.service->handle(method, params, options_.installation.id,
                             [weak, id, job](std::expected<json, VelmarApplets::AppletError> result) {
                                 auto self = weak.lock();
                                 if (!self) return;
                                 if (result) {
                                     self->finishJob(id, job, std::move(*result));
                                 } else {
                                     self->finishJob(id, job, std::unexpected(result.error().message));
                                 }
                             });
    return json();
}

// "project" and "textHookAction" are left out when there is nothing to give, while
// "projectScripts" is always an array, empty once script access was revoked. Parameters that are
// not an object become an empty one.
json AppletRuntime::context() {
    json result = {{"parameters", options_.parameters.is_object() ? options_.parameters : json::object()},
                   {"theme", theme_},
                   {"language", language_},
                   {"restored", options_.restored},
                   {"apiVersion", 1},
                   {"installationID", options_.installation.id.uuidString()}};
    if (options_.project) result["project"] = *options_.project;
    json scriptIDs = json::array();
    if (scripts && !scriptAccessRevoked_)
        for (const auto& id : scripts->approved()) scriptIDs.push_back(id);
    result["projectScripts"] = scriptIDs;
    if (textHooks)
        if (auto action = textHooks->initialAction()) result["textHookAction"] = *action;
    return result;
}

// The page gets id, result and error in that order; a null error marks success.
void AppletRuntime::reply(const std::string& id, const json& result, const std::optional<std::string>& error) {
    if (!web_) return;
    web_->callPage("receive", json::array({id, result, error ? json(*error) : json()}));
}

// The theme is kept without a view too, so that context and the next finished load deliver it. A
// shortcut for an unchanged theme, as in setLanguage, would break the repeat after each load.
void AppletRuntime::setTheme(const std::string& theme) {
    theme_ = theme;
    if (web_) web_->callPage("theme", json::array({theme}));
}

void AppletRuntime::setLanguage(const std::string& language) {
    if (language == language_) return;
    language_ = language;
    if (options_.service) options_.service->remoteLanguage = language;
    if (web_) web_->callPage("language", json::array({language}));
}

// Tells `done` whether the applet can close. A ready page is asked and has closeTimeout to answer;
// otherwise the state known here decides at once. New work stays refused until resume.
void AppletRuntime::flush(std::function<void(bool)> done) {
    acceptingWork_ = false;
    if (web_ && ready_ && !stopped_) {
        const auto nonce = VelmarCore::UUID::random().uuidString();
        // Each flush has a nonce of its own, so overlapping ones are answered separately.
        barriers_[nonce] = std::move(done);
        web_->callPage("close", json::array({nonce}));
        std::weak_ptr<AppletRuntime> weak = weak_from_this();
        options_.executor->postAfter(closeTimeout, [weak, nonce] {
            auto self = weak.lock();
            if (!self) return;
            auto it = self->barriers_.find(nonce);
            // Whoever removes the entry first, the page's answer, this timer or completeBarriers,
            // calls the callback; the others find nothing.
            if (it == self->barriers_.end()) return;
            auto waiting = std::move(it->second);
            self->barriers_.erase(it);
            if (waiting) waiting(false);
        });
        return;
    }
    // With no page to ask, true requires that nothing is unsaved, nothing is running and no error
    // is shown.
    if (done) done(!dirty_ && !busy() && !error_);
}

void AppletRuntime::resume() {
    acceptingWork_ = true;
    if (web_ && !stopped_) web_->callPage("resume", json::array());
}

void AppletRuntime::callTextHook(const json& action, std::function<void(bool)> done) {
    if (!web_ || stopped_) {
        if (done) done(false);
        return;
    }
    std::weak_ptr<AppletRuntime> weak = weak_from_this();
    const auto generation = generation_;
    web_->callPage("textHook", json::array({action}), [weak, generation, done](std::optional<bool> accepted) {
        auto self = weak.lock();
        // An acceptance by a page that has since been replaced or stopped counts as a refusal.
        // `done` is called even when the runtime is gone.
        const bool current = self && !self->stopped_ && self->generation_ == generation;
        if (done) done(current && accepted.value_or(false));
    });
}

void AppletRuntime::completeBarriers(bool value) {
    // The map is moved away first, since a callback may flush again and add an entry during the
    // loop. A moved-from map has no guaranteed content, hence the clear.
    auto waiting = std::move(barriers_);
    barriers_.clear();
    for (auto& [nonce, done] : waiting)
        if (done) done(value);
}

void AppletRuntime::cancelJobs() {
    // Marked as well as removed, because a posted task still holds its job and reads the flag.
    for (auto& [id, job] : jobs_) job->cancelled = true;
    jobs_.clear();
}

void AppletRuntime::cancelScript() {
    if (scriptRunning_ && scripts) scripts->cancel();
    // Cleared at once, without waiting for the cancelled run to report back.
    scriptRunning_ = false;
}

// Drops what belonged to the previous document. The generation changes first, so that whatever the
// cancellations below finish on the spot is already outdated and sends no reply to the new page.
void AppletRuntime::navigationStarted() {
    generation_ = VelmarCore::UUID::random();
    if (options_.service) options_.service->cancelRequests(options_.installation.id);
    cancelScript();
    cancelJobs();
    completeBarriers(false);
    ready_ = false;
    reportedBusy_ = false;
    dirty_ = false;
    nativeOperations_.clear();
    // Reset directly and not through setError, so that listeners are told once, when the whole
    // state is new.
    error_.reset();
    if (textHooks) textHooks->navigationStarted();
    notify();
}

void AppletRuntime::loadFailed(const VelmarWebView::LoadError& error) {
    if (error.cancelled) return;
    setError(error.message);
}

// No page can answer now, so waiting flushes get false. A later flush does not ask the page
// either, as ready_ is off, and the error set here makes it answer false too.
void AppletRuntime::contentProcessEnded() {
    if (textHooks) textHooks->cancel();
    ready_ = false;
    error_ = text("The applet stopped responding. Saved data is retained. Close it and start it again.",
                  "Das Applet reagiert nicht mehr. Gesicherte Daten bleiben erhalten. Schließe es und starte es erneut.");
    if (options_.service) options_.service->cancelRequests(options_.installation.id);
    cancelScript();
    completeBarriers(false);
    notify();
}

void AppletRuntime::stop() {
    if (stopped_) return;
    // Set before the steps below, so that callbacks they trigger already see the applet as
    // stopped: nothing more is answered and makeView gives no new view. Nothing sets it back.
    stopped_ = true;
    if (textHooks) textHooks->cancel();
    generation_ = VelmarCore::UUID::random();
    nativeOperations_.clear();
    reportedBusy_ = false;
    if (options_.service) options_.service->cancelRequests(options_.installation.id);
    cancelScript();
    cancelJobs();
    completeBarriers(false);
    if (web_) {
        web_->close();
        // The view (and its profile, with everything the page stored) goes
        // once the call that stopped it has returned, never inside its own event.
        std::shared_ptr<VelmarWebView::WebView> old(std::move(web_));
        // The empty task does nothing but hold the last reference; the view is destroyed when the
        // executor lets go of it.
        options_.executor->post([old] {});
    }
    web_.reset();
    notify();
}

}  // namespace Velmarix
