/*
 * Runs one query for an applet's launch choices by loading its options page in a web view and
 * trading messages with it. load() starts the timer and the view; the page then announces that it
 * is ready, is sent the request with a call id, and answers in a message carrying the same id.
 * Once the view is started, every outcome goes through finish(), which passes the result on once
 * and shuts out whatever arrives later. Callbacks hold only weak references, so the owner must
 * keep the runtime alive until the result is in. An object serves a single query, as its finished
 * state is never reset.
 */
#include "Velmarix/Applets/AppletLaunchOptionsRuntime.h"

#include <cctype>

#include "VelmarCore/TextRules.h"
#include "VelmarCore/UUID.h"
#include "Velmarix/Applets/AppletAssetLoader.h"
#include "Velmarix/Applets/AppletRuntime.h"
#include "VelmarWebView/WebViewSchemes.h"

namespace Velmarix {

using nlohmann::json;
using VelmarApplets::AppletError;

// A shared owner is required: load() takes weak_from_this(), and without one every callback would
// find nothing to lock and do nothing.
std::shared_ptr<AppletLaunchOptionsRuntime> AppletLaunchOptionsRuntime::make(AppletLaunchOptionsQuery query) {
    return std::shared_ptr<AppletLaunchOptionsRuntime>(new AppletLaunchOptionsRuntime(std::move(query)));
}

AppletLaunchOptionsRuntime::AppletLaunchOptionsRuntime(AppletLaunchOptionsQuery query)
    : query_(std::move(query)), callID_(VelmarCore::UUID::random().uuidString()) {}

// Clears the handlers so the view cannot call into a destroyed object. The callback is not run
// here; a caller who needs an ending must call cancel() first.
AppletLaunchOptionsRuntime::~AppletLaunchOptionsRuntime() {
    if (web_) web_->events = {};
}

std::string AppletLaunchOptionsRuntime::text(const std::string& english, const std::string& german) const {
    // Only the first two letters count, in any case, so "DE-at" and "de_DE" are both German. An
    // empty language gives English.
    std::string prefix = query_.language.substr(0, 2);
    for (auto& c : prefix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return prefix == "de" ? german : english;
}

bool AppletLaunchOptionsRuntime::enabled() const {
    if (!query_.service) return false;
    // Asks the service's present list and not the installation copied into the query, so an applet
    // disabled during the query is noticed at its next message.
    for (const auto& i : query_.service->installations())
        if (i.id == query_.installation.id && i.enabled) return true;
    return false;
}

// The two refusals below call done before load() returns, so the caller must be ready for that.
// Later endings reach it through finish().
void AppletLaunchOptionsRuntime::load(double timeoutSeconds, std::function<void(Result)> done) {
    const auto& entry = query_.installation.manifest.launchOptions;
    if (!enabled() || !entry) {
        if (done)
            done(std::unexpected(AppletError::unavailable(
                text("Enable this applet to load its choices.", "Aktiviere dieses Applet, um seine Auswahl zu laden."))));
        return;
    }
    const AppletAssetLoader loader(query_.installation.directory, query_.host);
    // The choices page runs script too: only as an HTML page, with the policy.
    if (!loader.servesAsPage(*entry)) {
        if (done)
            done(std::unexpected(AppletError::unavailable(
                text("This applet's choices cannot be loaded: their page is not an HTML page.",
                     "Die Auswahl dieses Applets kann nicht geladen werden: Ihre Seite ist keine HTML-Seite."))));
        return;
    }
    // Stored before the timer and the view exist, so that whichever ends the query first finds the
    // callback in place.
    continuation_ = std::move(done);
    std::weak_ptr<AppletLaunchOptionsRuntime> weak = weak_from_this();
    // Started before the page is loaded, so it also covers a page that never gets as far as
    // running its script.
    timeout_ = query_.executor->postAfter(timeoutSeconds, [weak] {
        auto self = weak.lock();
        if (!self) return;
        // The timer has already fired, so its handle is dropped before finish() would try to
        // cancel it.
        self->timeout_.reset();
        self->finish(std::unexpected(AppletError::unavailable(self->text(
            "The applet did not provide its choices in time.", "Das Applet hat seine Auswahl nicht rechtzeitig geliefert."))));
    });

    VelmarWebView::WebViewConfiguration configuration;
    configuration.scheme = VelmarWebView::appletScheme;
    configuration.host = query_.host;
    configuration.handler = loader.handler();
    configuration.privateRequestsOnly = true;
    configuration.bridge = true;
    configuration.navigationPolicy = [weak, host = query_.host, path = *entry](const VelmarWebView::NavigationRequest& r) {
        auto self = weak.lock();
        // Allows only main-frame navigation to the entry page on the applet's own host, and
        // nothing once the query has ended.
        return self && !self->finished_ && r.mainFrame && AppletRuntime::onHost(r.url, host, path);
    };
    web_ = query_.views->make(std::move(configuration));
    // All handlers are attached before load() is called on the view, so no early event is missed.
    web_->events.loadFailed = [weak](const VelmarWebView::LoadError& error) {
        // A cancelled load does not end the query; the timer still does if nothing else follows.
        if (auto self = weak.lock(); self && !error.cancelled) self->finish(std::unexpected(AppletError::unavailable(error.message)));
    };
    web_->events.contentProcessEnded = [weak] {
        if (auto self = weak.lock())
            self->finish(std::unexpected(AppletError::unavailable(
                self->text("The applet's choice provider stopped.", "Die Auswahl des Applets wurde beendet."))));
    };
    web_->events.message = [weak](const json& message, const std::string& pageURL) {
        if (auto self = weak.lock()) self->receive(message, pageURL);
    };
    web_->load(AppletRuntime::pageURL(query_.host, *entry));
}

// After the query has ended this does nothing, because finish() returns at once.
void AppletLaunchOptionsRuntime::cancel() {
    finish(std::unexpected(AppletError::unavailable("The request was cancelled.")));
}

// Messages that are malformed or come from another host are dropped without a reply. The checks
// run in order, so the id is known to be a string of bounded length before it is used as a key.
void AppletLaunchOptionsRuntime::receive(const json& message, const std::string& pageURL) {
    if (finished_) return;
    if (!AppletRuntime::onHost(pageURL, query_.host)) return;
    if (!message.is_object()) return;
    const auto id = message.find("id");
    if (id == message.end() || !id->is_string()) return;
    const auto idText = id->get<std::string>();
    if (VelmarCore::graphemeCount(idText) > 80) return;
    const auto method = message.find("method");
    if (method == message.end() || !method->is_string()) return;
    const auto params = message.find("params");
    if (params == message.end() || !params->is_object()) return;
    // An id whose read is still running is ignored; otherwise the second request would replace the
    // first one's cancel flag.
    if (jobs_.count(idText)) return;
    if (!enabled()) {
        finish(std::unexpected(AppletError::denied(text("Applet disabled.", "Applet deaktiviert."))));
        return;
    }
    const auto methodText = method->get<std::string>();
    if (methodText == "context") {
        reply(idText,
              {{"apiVersion", 1},
               {"installationID", query_.installation.id.uuidString()},
               {"mode", "launch-options"},
               {"theme", "dark"},
               {"language", query_.language},
               {"parameters", query_.request.value("values", json::object())},
               {"project", query_.request.value("project", json::object())},
               {"restored", false}},
              std::nullopt);
        return;
    }
    if (methodText == "launch.optionsReady") {
        reply(idText, true, std::nullopt);
        // A page may announce itself more than once: each time gets a reply, but the request is
        // sent only the first time.
        if (!queried_ && web_) {
            queried_ = true;
            // The page cannot hand back a promise's value here; it answers
            // with a message that carries this call's id.
            web_->callPage("launchOptions", json::array({query_.request, callID_}));
        }
        return;
    }
    if (methodText == "launch.optionsResult") {
        const auto call = params->find("callID");
        // The result counts only after the request was sent and only with this query's id;
        // anything else is ignored and the timer keeps running.
        if (queried_ && call != params->end() && call->is_string() && call->get<std::string>() == callID_) answered(*params);
        return;
    }
    if (methodText == "storage.get") {
        // Limits reads that are open at the same time, not their total, since each finished read
        // leaves the map.
        if (jobs_.size() >= maximumReads) {
            reply(idText, nullptr, std::string("Too many metadata reads."));
            return;
        }
        // Posted work may still run after the query ends. finish() sets this shared flag, and both
        // the posted step and the late result check it before doing anything.
        auto cancelled = std::make_shared<bool>(false);
        jobs_[idText] = cancelled;
        std::weak_ptr<AppletLaunchOptionsRuntime> weak = weak_from_this();
        // The parameters are copied because the message they belong to is only borrowed for the
        // length of this call.
        query_.executor->post([weak, idText, cancelled, params = *params] {
            auto self = weak.lock();
            if (!self || *cancelled) return;
            // The installation id comes from the query and not from the message, so the page has
            // no say in whose settings are read.
            self->query_.service->handle("storage.get", params, self->query_.installation.id,
                                         [weak, idText, cancelled](std::expected<json, AppletError> result) {
                                             auto owner = weak.lock();
                                             if (!owner || *cancelled || owner->finished_) return;
                                             // Frees the id and its place among the open reads
                                             // before the reply, so the page can ask again at
                                             // once.
                                             owner->jobs_.erase(idText);
                                             if (result) {
                                                 owner->reply(idText, *result, std::nullopt);
                                             } else {
                                                 owner->reply(idText, nullptr, result.error().message);
                                             }
                                         });
        });
        return;
    }
    // Every other method is answered with an error, so the page's call does not wait for a reply
    // that will not come.
    reply(idText, nullptr,
          text("Launch options can only read this applet's saved settings.",
               "Die Startauswahl darf nur die gespeicherten Einstellungen dieses Applets lesen."));
}

void AppletLaunchOptionsRuntime::answered(const json& params) {
    if (!enabled()) {
        finish(std::unexpected(AppletError::denied("Applet disabled.")));
        return;
    }
    // An error text wins over a value if the page sends both.
    if (const auto error = params.find("error"); error != params.end() && error->is_string()) {
        finish(std::unexpected(AppletError::invalid(error->get<std::string>())));
        return;
    }
    const auto value = params.find("value");
    // The value has to be JSON text inside a string; decode() parses it and checks it against the
    // parameters the manifest declares.
    if (value == params.end() || !value->is_string()) {
        finish(std::unexpected(AppletError::invalid("Invalid launch options response.")));
        return;
    }
    finish(VelmarApplets::AppletLaunchOptions::decode(value->get<std::string>(), query_.installation.manifest.parameters));
}

void AppletLaunchOptionsRuntime::reply(const std::string& id, const json& result, const std::optional<std::string>& error) {
    if (!web_) return;
    // The page gets id, result and error in that order. Success sends null as the error, and a
    // failed read sends something like ["7", null, "message"].
    web_->callPage("receive", json::array({id, result, error ? json(*error) : json()}));
}

void AppletLaunchOptionsRuntime::finish(Result result) {
    if (finished_) return;
    // Set before anything else, so an event raised while the view closes cannot enter a second
    // time.
    finished_ = true;
    if (timeout_) query_.executor->cancel(*timeout_);
    timeout_.reset();
    // The flags must be set before the map is cleared, since the posted reads hold their own
    // references to them.
    for (auto& [id, cancelled] : jobs_) *cancelled = true;
    jobs_.clear();
    if (web_) {
        web_->close();
        // Released once the event that ended the query has returned.
        std::shared_ptr<VelmarWebView::WebView> old(std::move(web_));
        // The empty task holds the last reference, so the view is destroyed when the executor lets
        // go of the task. web_ is null from here on, which makes a later reply() do nothing.
        query_.executor->post([old] {});
    }
    auto done = std::move(continuation_);
    continuation_ = nullptr;
    // Called last and from a local, because done may release the final reference to this object;
    // no member is touched after it.
    if (done) done(std::move(result));
}

}  // namespace Velmarix
