/*
 * Shows rendered notes in a web view: load() lists a page in a shared map under a fresh token, the
 * view requests the URL ending in that token, and serve() finds the page there on a worker thread.
 * update() takes the preview's inputs and chooses between a new load, a jump inside the shown page
 * and leaving it alone. Once a load is done, finished() restores the reader's place and runs the
 * search, and the page reports its scroll offset to message() with the same token. The map's mutex
 * guards what the threads share.
 */
#include "Velmarix/Notes/views/NotesWebDocument.h"

#include <charconv>
#include <cmath>
#include <map>
#include <mutex>

#include "VelmarNotes/DocumentPath.h"
#include "VelmarWebView/WebViewSchemes.h"
#include "Velmarix/Notes/NotesSerialRunner.h"

namespace Velmarix {

namespace {

using VelmarWebView::NavigationKind;

// The pages of the live previews by their token.
struct Pages {
    // Held for every access to the map: serve() reads it on a worker while load() and the
    // destructor change it on the main thread.
    std::mutex mutex;
    std::map<std::string, NotesWebDocument::Page, std::less<>> byToken;
};
Pages& pages() {
    static Pages shared;
    return shared;
}

// Takes a page out of the list (under its lock) and gives it to the caller.
NotesWebDocument::Page unlisted(const std::string& token) {
    // The page is moved out, not destroyed here, so megabytes are not freed under the lock. An
    // unknown token gives null.
    auto it = pages().byToken.find(token);
    if (it == pages().byToken.end()) return nullptr;
    auto page = std::move(it->second);
    pages().byToken.erase(it);
    return page;
}

std::string pageURL(const std::string& token) {
    return std::string(VelmarWebView::previewScheme) + "://" + NotesWebDocument::pageHost + "/" + token;
}

std::string shortest(double value) {
    char buffer[64];
    // std::to_chars ignores the locale, so the script gets 120.5 and not a decimal comma.
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (error != std::errc()) return "0";
    return std::string(buffer, end);
}

std::string lowerASCII(std::string text) {
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace

NotesWebDocument::NotesWebDocument(Environment environment) : env_(std::move(environment)) {
    auto configuration = NotesWebDocument::configuration();
    configuration.navigationPolicy = [this](const VelmarWebView::NavigationRequest& request) { return decide(request); };
    view_ = env_.makeView(std::move(configuration));
    view_->events.loadFinished = [this](const std::string& url) { finished(url); };
    view_->events.loadFailed = [this](const VelmarWebView::LoadError&) {
        // A failed or replaced load of ours ends the wait for it; a newer
        // load has set its own state already.
        if (view_->url() == navigation_ || navigation_.empty()) loading_ = false;
    };
    view_->events.message = [this](const nlohmann::json& body, const std::string&) { message(body); };
}

NotesWebDocument::~NotesWebDocument() {
    *alive_ = false;
    // html_ and the listed entry share one string. Both references go to the other thread, or the
    // last one would free the page here.
    Page served;
    if (!documentToken_.empty()) {
        std::lock_guard lock(pages().mutex);
        served = unlisted(documentToken_);
    }
    releaseOffMainThread([shown = std::move(html_), served = std::move(served)] {});
    // Cleared before the stop, so that no event of the stopped load reaches an object being
    // destroyed.
    view_->events = {};
    view_->stopLoading();
}

VelmarWebView::WebViewConfiguration NotesWebDocument::configuration() {
    VelmarWebView::WebViewConfiguration configuration;
    configuration.scheme = VelmarWebView::previewScheme;
    configuration.host = pageHost;
    configuration.handler = &NotesWebDocument::serve;
    // Serving a page copies its megabytes; the main thread stays free.
    configuration.handlerOnWorker = true;
    configuration.privateRequestsOnly = true;
    configuration.bridge = true;
    configuration.pageScripts = false;
    configuration.sharedProfile = profileName;
    configuration.failingSchemes = {VelmarWebView::noteLinkScheme};
    configuration.contentPolicy = contentPolicy;
    configuration.backgroundColor = std::array<double, 3>{0.055, 0.065, 0.085};
    return configuration;
}

std::expected<VelmarWebView::SchemeResponse, VelmarWebView::SchemeFailure> NotesWebDocument::serve(
    const VelmarWebView::SchemeRequest& request) {
    // An empty token gives the bare prefix with its closing slash; what follows it in the request
    // is the token.
    const std::string prefix = pageURL("");
    if (request.method != "GET" || !request.url.starts_with(prefix))
        return std::unexpected(VelmarWebView::SchemeFailure::denied);
    const std::string token = request.url.substr(prefix.size());
    Page page;
    {
        std::lock_guard lock(pages().mutex);
        auto it = pages().byToken.find(token);
        if (it == pages().byToken.end()) return std::unexpected(VelmarWebView::SchemeFailure::notFound);
        // Copies the pointer, which keeps the page alive if the main thread unlists it meanwhile.
        page = it->second;
    }
    // The copy outside the lock, which the main thread takes for each load.
    return VelmarWebView::SchemeResponse{"text/html; charset=utf-8", *page};
}

void NotesWebDocument::update(const Inputs& in) {
    openDocument_ = in.openDocument;
    const bool locationChanged = locationRequest_ != in.locationRequest;
    line_ = in.line;
    column_ = in.column;
    locationRequest_ = in.locationRequest;
    search_ = in.search;
    bool jump = anchor_ != in.anchor;
    if (!jump) jump = anchorRequest_ != in.anchorRequest || locationChanged;
    anchor_ = in.anchor;
    anchorRequest_ = in.anchorRequest;
    // The pointers are compared first, so the long texts are compared only when they differ.
    // Another position object forces a load even for the same text, because another offset must be
    // restored.
    const bool samePage = html_ && in.html && (in.html == html_ || *in.html == *html_);
    if (in.html && !in.html->empty() && (!samePage || in.position != position_)) {
        load(in.html, in.position);
    } else if (jump && !loading_ && pageShown_) {
        // A line jump goes before an anchor. The anchor script is built only without one, since
        // building a script marks its request as applied.
        auto script = locationScript();
        if (!script) script = anchorScript();
        if (script) view_->evaluate(*script);
    }
    // During a load the search waits; finished() runs it.
    if (!loading_) find();
    if (in.focusToken && in.focusToken != focusToken_) {
        focusToken_ = in.focusToken;
        std::weak_ptr<bool> alive = alive_;
        // The view lives as long as this object, so the expired flag also tells that the raw
        // pointer is gone.
        auto* view = view_.get();
        env_.post([alive, view] {
            if (!alive.expired()) view->focus();
        });
    }
}

void NotesWebDocument::searchRequested() {
    if (!loading_) find();
}

void NotesWebDocument::load(Page html, std::shared_ptr<NotesPreviewPosition> position) {
    Page shown = std::exchange(html_, html);
    Page served;
    position_ = std::move(position);
    // A new token for each load, even of the same text, lets finished() and message() tell this
    // load from the one it replaces.
    const std::string token = VelmarCore::UUID::random().uuidString();
    {
        std::lock_guard lock(pages().mutex);
        if (!documentToken_.empty()) served = unlisted(documentToken_);
        pages().byToken[token] = std::move(html);
    }
    // The page this one replaces is freed elsewhere.
    releaseOffMainThread([shown = std::move(shown), served = std::move(served)] {});
    documentToken_ = token;
    // Set before the load starts, so the new page reports under its own token.
    view_->setDocumentScript(reportScript(token));
    navigation_ = pageURL(token);
    loading_ = true;
    view_->load(navigation_);
}

// Reports are held back until finished() sets the ready flag; otherwise the first scroll event of
// a new page could overwrite the saved offset before it is restored.
std::string NotesWebDocument::reportScript(const std::string& token) {
    return "window.vxNotesReady = false;\nwindow.vxNotesReport = () => {\n  if (window.vxNotesReady) "
           "window.postMessage({" +
           std::string(VelmarWebView::bridgeMessageKey) + ": {token: '" + token +
           "', y: window.scrollY}}, '*');\n};\nwindow.addEventListener('scroll', window.vxNotesReport, {passive: true});";
}

std::optional<std::string> NotesWebDocument::locationScript() {
    if (!line_ || *line_ <= 0 || !locationRequest_) return std::nullopt;
    // The applied request is kept in the position object, which outlasts a reload, so a page
    // rendered anew does not jump again.
    if (position_ && position_->appliedLocationRequest == locationRequest_) return std::nullopt;
    if (position_) position_->appliedLocationRequest = locationRequest_;
    // Columns count from 1, offsets from 0. Column 8 gives 7: with text nodes of 5 and 10
    // characters the first is passed, 2 remain, and the cursor lands at offset 2 of the second.
    const int col = (!column_ || *column_ <= 1) ? 0 : *column_ - 1;
    return "{ const nodes = Array.from(document.querySelectorAll('[data-source-line]'));\n  const target = "
           "nodes.filter(e => Number(e.dataset.sourceLine) <= " +
           std::to_string(*line_) +
           ").at(-1);\n  if (target) { target.scrollIntoView({block: 'center'});\n    const root = "
           "target.firstChild ? target : target.parentElement;\n    const walker = "
           "document.createTreeWalker(root, NodeFilter.SHOW_TEXT);\n    if (root !== target) walker.currentNode = "
           "target;\n    let remaining = " +
           std::to_string(col) +
           ", node;\n    while ((node = walker.nextNode())) {\n      if (remaining <= node.length) { const range = "
           "document.createRange(); range.setStart(node, remaining); range.collapse(true);\n        const "
           "selection = window.getSelection(); selection.removeAllRanges(); selection.addRange(range); break; }\n "
           "     remaining -= node.length;\n    }\n  }\n}";
}

std::optional<std::string> NotesWebDocument::anchorScript() {
    if (!anchor_) return std::nullopt;
    if (anchorRequest_ && position_ && position_->appliedAnchorRequest == anchorRequest_) return std::nullopt;
    std::string literal;
    try {
        // Dumping as JSON quotes and escapes the anchor for the script. Text that is not valid
        // UTF-8 throws, and the request then stays unapplied.
        literal = nlohmann::json::array({*anchor_}).dump();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    if (position_) position_->appliedAnchorRequest = anchorRequest_;
    return "document.getElementById(" + literal + "[0])?.scrollIntoView();";
}

void NotesWebDocument::find() {
    if (!search_ || searchRequest_ == search_->request) return;
    // Noted before the search starts, so repeated updates with one request search once.
    searchRequest_ = search_->request;
    const auto request = search_->request;
    std::weak_ptr<NotesPreviewSearch> weak = search_;
    view_->find(search_->query, search_->backwards, false, [weak, request](const VelmarWebView::FindResult& result) {
        auto search = weak.lock();
        // A late result of an older request is dropped.
        if (search && search->request == request) search->found.set(result.matches > 0);
    });
}

void NotesWebDocument::finished(const std::string& url) {
    if (navigation_.empty() || url != navigation_) return;
    loading_ = false;
    pageShown_ = true;
    // Line first, then anchor, then the saved offset. Reporting starts after the move, so the
    // first report holds the restored place.
    auto script = locationScript();
    if (!script) script = anchorScript();
    if (!script) script = "window.scrollTo(0, " + shortest(position_ ? position_->y : 0) + ");";
    view_->evaluate(*script + "; window.vxNotesReady = true; window.vxNotesReport();");
    // The new page has not been searched yet, so the current request runs again.
    searchRequest_.reset();
    find();
}

void NotesWebDocument::message(const nlohmann::json& body) {
    if (!body.is_object()) return;
    auto token = body.find("token");
    auto y = body.find("y");
    // A report from a replaced page carries an old token and must not move the new document's
    // offset.
    if (token == body.end() || !token->is_string() || token->get<std::string>() != documentToken_) return;
    if (y == body.end() || !y->is_number()) return;
    const double value = y->get<double>();
    if (!std::isfinite(value) || value < 0) return;
    if (position_) position_->y = value;
}

bool NotesWebDocument::decide(const VelmarWebView::NavigationRequest& request) {
    const std::string& url = request.url;
    switch (request.kind) {
        case NavigationKind::linkClicked: {
            if (url.starts_with(std::string(VelmarWebView::noteLinkScheme) + ":")) {
                // The engine gives the link of a host scheme its root path.
                std::string written = url;
                if (auto uri = VelmarNotes::URIReference::parse(url); uri && uri->path == "/") {
                    uri->path.clear();
                    written = uri->serialised();
                }
                auto link = VelmarNotes::ProjectDocumentPath::parseNoteLink(written);
                if (link && VelmarNotes::ProjectDocumentPath::relativePath(link->identifier)) {
                    // After the engine's call: opening may replace this preview.
                    if (openDocument_)
                        env_.post([open = openDocument_, link = *link] { open(link.identifier, link.fragment); });
                    return false;
                }
            }
            auto uri = VelmarNotes::URIReference::parse(url);
            if (uri && uri->scheme) {
                const auto scheme = lowerASCII(*uri->scheme);
                const auto host = uri->host();
                if ((scheme == "https" || scheme == "http") && host && !host->empty() && env_.openURL) env_.openURL(url);
            }
            // A clicked link never navigates the preview itself; note links and web links with a
            // host are handed out above, the rest is dropped.
            return false;
        }
        case NavigationKind::typed:
        case NavigationKind::other:
            // Lets through the blank page and the URL load() has just set, nothing else.
            return url.empty() || url == "about:blank" || (!navigation_.empty() && url == navigation_);
        default:
            return false;
    }
}

}  // namespace Velmarix
