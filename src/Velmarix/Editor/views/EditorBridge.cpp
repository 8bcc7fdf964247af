/*
 * Carries render configurations, commands and flush requests to a page in a web view, and the
 * page's messages back to one handler. The first view() or reload() makes the web view; render()
 * stores the newest configuration, and the page's "ready" message sends it. Until then commands
 * are dropped and synchronize() answers true at once. Each flush waits in a map under its own
 * nonce until the page answers, its time-out runs out or the page goes away. Callbacks hold a weak
 * reference to alive_, so those that outlive the bridge do nothing.
 */
#include "Velmarix/Editor/views/EditorBridge.h"

#include <QUrl>
#include <QWidget>

#include <cstdio>
#include <utility>

#include "VelmarCore/UUID.h"
#include "VelmarOnboarding/ResourceLocations.h"
#include "VelmarWebView/QtWebView.h"
#include "VelmarWebView/WebViewSchemes.h"
#include "Velmarix/Editor/EditorAssetLoader.h"
#include "Velmarix/Kit/views/Palette.h"

namespace Velmarix {

namespace {

using VelmarCore::JSON;

std::filesystem::path defaultFolder() {
    if (auto resources = VelmarOnboarding::resourcesDirectory()) return *resources / "CodeEditor";
    return {};
}

// The result points into the object and lasts only as long as that object stays unchanged. A value
// that is no object has no fields, so callers need no type check.
const JSON* field(const JSON& object, const char* name) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

// Both missing counts as equal.
bool sameText(const JSON& a, const JSON& b, const char* name) {
    // A value that is not a string counts as missing: 5 against nothing is equal, "a" against 5 is
    // not.
    const JSON* x = field(a, name);
    const JSON* y = field(b, name);
    const bool hasX = x && x->is_string();
    const bool hasY = y && y->is_string();
    if (hasX != hasY) return false;
    return !hasX || *x == *y;
}

bool wantsFocus(const JSON& configuration) {
    const JSON* focus = field(configuration, "focus");
    return focus && focus->is_boolean() && focus->get<bool>();
}

// The handler owns its copy of the folder and touches no member of the bridge, so it can run on a
// worker and outlast the bridge.
VelmarWebView::SchemeHandler assetHandler(std::filesystem::path folder) {
    return [folder = std::move(folder)](const VelmarWebView::SchemeRequest& request)
               -> std::expected<VelmarWebView::SchemeResponse, VelmarWebView::SchemeFailure> {
        auto asset = loadEditorAsset(folder, request.url);
        if (asset) return VelmarWebView::SchemeResponse{std::move(asset->contentType), std::move(asset->bytes)};
        switch (asset.error()) {
            case EditorAssetFailure::denied: return std::unexpected(VelmarWebView::SchemeFailure::denied);
            case EditorAssetFailure::notFound: return std::unexpected(VelmarWebView::SchemeFailure::notFound);
            case EditorAssetFailure::failed: break;
        }
        return std::unexpected(VelmarWebView::SchemeFailure::failed);
    };
}

}  // namespace

EditorBridge::EditorBridge(Dependencies dependencies) : deps_(std::move(dependencies)) {
    folder_ = deps_.folder ? *deps_.folder : defaultFolder();
}

EditorBridge::~EditorBridge() {
    *alive_ = false;
    if (deps_.main) {
        deps_.main->cancel(readyTimer_);
        for (auto& [nonce, barrier] : barriers_) deps_.main->cancel(barrier.timer);
    }
    // Callers still waiting are dropped unanswered: the model that asked
    // may be gone already, since the bridge outlives it.
    barriers_.clear();
    // Events are cut before web_ is destroyed, so nothing raised while it closes reaches a
    // half-destroyed bridge.
    if (web_) web_->events = {};
}

void EditorBridge::setMessageHandler(std::function<void(const JSON&)> handler) { onMessage_ = std::move(handler); }

QWidget* EditorBridge::view() {
    if (!web_) makeView();
    if (auto* qt = dynamic_cast<VelmarWebView::QtWebView*>(web_.get())) return qt->widget();
    if (!placeholder_) placeholder_ = std::make_unique<QWidget>();
    return placeholder_.get();
}

void EditorBridge::makeView() {
    VelmarWebView::WebViewConfiguration configuration;
    configuration.scheme = VelmarWebView::editorScheme;
    configuration.host = editorAssetHost;
    configuration.handler = assetHandler(folder_);
    configuration.handlerOnWorker = true;
    configuration.privateRequestsOnly = true;
    configuration.bridge = true;
    configuration.contentPolicy = contentPolicy;
    // Reloads are allowed; links, drops and anything else go nowhere.
    configuration.navigationPolicy = [](const VelmarWebView::NavigationRequest& request) {
        // An exact match: the page's own address with a query or fragment added is refused too.
        return request.url == pageURL;
    };
    const QColor colour = Palette::background();
    configuration.backgroundColor = std::array<double, 3>{colour.redF(), colour.greenF(), colour.blueF()};

    auto* factory = deps_.factory;
    // An own factory is kept in a member declared before web_, so it outlives the view it made.
    if (!factory) {
        ownFactory_ = std::make_unique<VelmarWebView::QtWebViewFactory>();
        factory = ownFactory_.get();
    }
    web_ = factory->make(std::move(configuration));

    std::weak_ptr<bool> alive = alive_;
    auto& events = web_->events;
    events.message = [this, alive](const nlohmann::json& message, const std::string& url) {
        if (!alive.expired()) receive(message, url);
    };
    // A finished load does not prove that the editor runs: the page has readyTimeout, 10 seconds,
    // to send "ready" before it counts as failed. The old timer is cancelled first so that
    // repeated loads leave one running.
    events.loadFinished = [this, alive](const std::string&) {
        if (alive.expired() || !deps_.main) return;
        deps_.main->cancel(readyTimer_);
        readyTimer_ = deps_.main->postAfter(readyTimeout, [this, alive] {
            if (alive.expired()) return;
            readyTimer_ = 0;
            if (!ready_) fail();
        });
    };
    events.loadFailed = [this, alive](const VelmarWebView::LoadError& error) {
        if (alive.expired() || error.cancelled) return;
        fail();
    };
    events.contentProcessEnded = [this, alive] {
        if (!alive.expired()) pageEnded();
    };
    load();
}

void EditorBridge::load() {
    if (!std::filesystem::exists(folder_ / "index.html")) {
        // Without its files the editor cannot work; the model shows the failure.
        std::fprintf(stderr, "velmarix: the editor's page is missing: %s\n", (folder_ / "index.html").c_str());
        fail();
        return;
    }
    web_->load(pageURL);
}

void EditorBridge::reload() {
    if (!web_) {
        makeView();
        return;
    }
    // ready_ falls before the waiting callers are answered, so a synchronize() made from one of
    // those answers returns at once instead of waiting on the old page.
    ready_ = false;
    resolveBarriers(false);
    if (deps_.main) deps_.main->cancel(readyTimer_);
    readyTimer_ = 0;
    load();
}

void EditorBridge::render(const JSON& configuration, const std::string& key, bool focus) {
    // Stored even when the key is unchanged, so a page that becomes ready later gets the newest
    // content; a ready page is called only for a new key. Anything but an object becomes null,
    // which sendRender() turns into "clear".
    pending_ = configuration.is_object() ? configuration : JSON(nullptr);
    if (!renderKey_ || *renderKey_ != key) {
        renderKey_ = key;
        if (ready_) sendRender();
    }
    if (focus) command("focus", "");
}

void EditorBridge::sendRender() {
    if (!web_) return;
    if (pending_.is_null()) {
        web_->callPage("command", JSON::array({"clear", ""}));
        return;
    }
    const char* method = pending_.contains("local") ? "compare" : "show";
    // The page answers show and compare at once; a document that went away
    // first (a reload, a crash) reports itself through the load events.
    std::weak_ptr<bool> alive = alive_;
    // Only what the focus check compares is kept, not the text.
    auto sent = std::make_shared<JSON>(JSON::object());
    for (const char* name : {"id", "generation"})
        if (const JSON* value = field(pending_, name)) (*sent)[name] = *value;
    web_->callPage(method, JSON::array({pending_}), [this, alive, sent](std::optional<bool> accepted) {
        if (alive.expired() || !accepted) return;
        if (!*accepted) {
            fail();
            return;
        }
        // A render that a newer configuration overtook gives no focus.
        if (wantsFocus(pending_) && sameText(pending_, *sent, "id") && sameText(pending_, *sent, "generation"))
            command("focus", "");
    });
}

void EditorBridge::command(const std::string& name, const std::string& nonce) {
    // Commands are not queued: before "ready" they are lost, and a wish for focus survives only
    // inside pending_.
    if (!ready_ || !web_) return;
    if (name != "focus") {
        web_->callPage("command", JSON::array({name, nonce}));
        return;
    }
    // One turn later, so that the views being laid out are in place.
    if (!deps_.main) return;
    std::weak_ptr<bool> alive = alive_;
    deps_.main->post([this, alive] {
        // Checked again here, as the view or the configuration may have changed during the turn.
        if (alive.expired() || !web_ || !wantsFocus(pending_)) return;
        QWidget* widget = view();
        if (!widget || widget->window() == widget) return;  // in no window
        web_->focus();
        web_->callPage("command", JSON::array({"focus", ""}));
    });
}

void EditorBridge::forget(const std::string& id) {
    if (ready_ && web_) web_->callPage("forget", JSON::array({id}));
}

void EditorBridge::synchronize(std::function<void(bool)> done) { synchronize(std::move(done), false); }

void EditorBridge::synchronizeWhileBusy(std::function<void(bool)> done) { synchronize(std::move(done), true); }

void EditorBridge::synchronize(std::function<void(bool)> done, bool whileBusy) {
    // Without a ready page there is nothing to flush, which counts as success.
    if (!ready_ || !web_) {
        if (done) done(true);
        return;
    }
    const std::string nonce = VelmarCore::UUID::random().uuidString();
    auto& barrier = barriers_[nonce];
    barrier.done = std::move(done);
    barrier.whileBusy = whileBusy;
    // The barrier is stored and armed before the call, so even an answer given at once finds it.
    armBarrier(nonce);
    web_->callPage("command", JSON::array({"flush", nonce}));
}

void EditorBridge::armBarrier(const std::string& nonce) {
    if (!deps_.main) return;
    auto it = barriers_.find(nonce);
    if (it == barriers_.end()) return;
    // With messages_ at 7 when armed and 9 when the 3 seconds end, a busy wait is armed again with
    // 9; 3 seconds without a message then end it with false.
    it->second.seen = messages_;
    std::weak_ptr<bool> alive = alive_;
    it->second.timer = deps_.main->postAfter(barrierTimeout, [this, alive, nonce] {
        if (alive.expired()) return;
        auto it = barriers_.find(nonce);
        if (it == barriers_.end()) return;
        // A page still sending what was typed is late, not gone.
        if (it->second.whileBusy && messages_ != it->second.seen) return armBarrier(nonce);
        // Taken out and erased before the call, so the callback may start another flush.
        auto late = std::move(it->second.done);
        barriers_.erase(it);
        if (late) late(false);
    });
}

void EditorBridge::receive(const nlohmann::json& message, const std::string& url) {
    const QUrl page(QString::fromStdString(url));
    // Messages from another scheme or host are ignored; the path is not compared.
    if (page.scheme() != QLatin1String(VelmarWebView::editorScheme) || page.host() != QLatin1String(editorAssetHost))
        return;
    const JSON* kind = field(message, "kind");
    if (!kind || !kind->is_string()) return;
    ++messages_;
    const std::string& name = kind->get_ref<const std::string&>();
    if (name == "ready") {
        ready_ = true;
        if (deps_.main) deps_.main->cancel(readyTimer_);
        readyTimer_ = 0;
        // The handler hears "ready" before the render goes out, so a configuration it passes to
        // render() meanwhile is the one sent.
        deliver(message);
        sendRender();
        return;
    }
    if (name == "barrier") {
        const JSON* nonce = field(message, "nonce");
        if (nonce && nonce->is_string()) {
            auto it = barriers_.find(nonce->get<std::string>());
            // An unknown nonce, such as one already timed out, is dropped and not delivered to the
            // handler.
            if (it == barriers_.end()) return;
            if (deps_.main) deps_.main->cancel(it->second.timer);
            auto done = std::move(it->second.done);
            barriers_.erase(it);
            if (done) done(true);
            return;
        }
    }
    deliver(message);
}

void EditorBridge::deliver(const JSON& message) {
    if (onMessage_) onMessage_(message);
}

void EditorBridge::fail() { deliver(JSON{{"kind", "failed"}}); }

void EditorBridge::pageEnded() {
    ready_ = false;
    // Forgetting the key makes the next render() count as new even if its key is the same.
    renderKey_.reset();
    resolveBarriers(false);
    fail();
}

void EditorBridge::resolveBarriers(bool result) {
    // The map is emptied first, so a callback that starts a new flush does not alter the entries
    // being walked.
    auto waiting = std::exchange(barriers_, {});
    for (auto& [nonce, barrier] : waiting) {
        if (deps_.main) deps_.main->cancel(barrier.timer);
        if (barrier.done) barrier.done(result);
    }
}

}  // namespace Velmarix
