#pragma once
// The web-view port: what the rest of the application may ask of a web view,
// free of Qt so that models drive it in unit tests through the fake. The Qt
// WebEngine implementation lives in QtWebView.h, the only code that links it.
#include <nlohmann/json.hpp>

#include <expected>
#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace VelmarWebView {

// One request to the view's private scheme.
struct SchemeRequest {
    std::string url;     // the full URL as the engine gives it
    std::string method;  // "GET" when the engine names none
};

struct SchemeResponse {
    std::string contentType;  // with its charset, if any
    std::string body;
};

// Why a private-scheme request got no body.
enum class SchemeFailure { denied, notFound, failed };

using SchemeHandler = std::function<std::expected<SchemeResponse, SchemeFailure>(const SchemeRequest&)>;

// How a navigation came about; the engine's own loads are `typed`.
enum class NavigationKind { linkClicked, typed, formSubmitted, backForward, reload, redirect, other };

struct NavigationRequest {
    std::string url;
    bool mainFrame = true;
    NavigationKind kind = NavigationKind::typed;
};

struct LoadError {
    int code = 0;
    std::string message;
    bool cancelled = false;  // stopped or replaced by a newer load
};

struct FindResult {
    int matches = 0;
    int active = 0;  // 1-based index of the highlighted match, 0 without one
};

struct WebViewConfiguration {
    // The private scheme and the one host that may be reached under it; the
    // scheme must be one of the registered schemes (WebViewSchemes.h).
    std::string scheme;
    std::string host;
    SchemeHandler handler;
    // The handler runs on a worker thread, so it must be safe to call from
    // any thread; a request the engine dropped meanwhile gets no answer.
    bool handlerOnWorker = false;
    // Lets only the own scheme and host, data: and blob: load; everything
    // else the page or its sub-resources ask for is blocked.
    bool privateRequestsOnly = true;
    // Page-to-host messages and host-to-page calls.
    bool bridge = false;
    // Answers whether a navigation may go ahead; none allows all.
    std::function<bool(const NavigationRequest&)> navigationPolicy;

    // Options of read-only document views (the notes preview).
    // Off: the page's own scripts never run; the host's scripts, the
    // bridge and `evaluate` then run in an isolated world of their own.
    bool pageScripts = true;
    // Views with the same non-empty name share one off-the-record profile
    // for as long as one of them lives; the first view's scheme handler,
    // interceptor and failing schemes serve them all.
    std::string sharedProfile;
    // Further registered schemes of the profile whose every request fails,
    // so that their links reach the policy as links of a known scheme.
    std::vector<std::string> failingSchemes;
    // The colour shown under and around the page, as sRGB components.
    std::optional<std::array<double, 3>> backgroundColor;
    // A script of the host that runs in every new main document as soon as
    // its document element exists (in the host's world when page scripts
    // are off), before the document script.
    std::string creationScript;
    // The Content-Security-Policy of every HTML document the handler serves.
    // The engine takes no response header from a private scheme, so the
    // policy goes into the served bytes as their first element
    // (`withContentPolicy`) and holds before the page's own first byte.
    std::string contentPolicy;
};

// A private-scheme response as the engine gets it under `policy`: an HTML
// body starts with a doctype and the policy's meta element, ahead of
// anything the page could put there (a <base>, a refresh, a script); any
// other body is left as it is. None for an HTML body in UTF-16, which the
// ASCII prefix would garble, so such a page is refused rather than served
// without its policy.
std::optional<SchemeResponse> withContentPolicy(SchemeResponse response, const std::string& policy);

// What a view reports. Set by its owner before the first load; every
// callback runs on the main thread.
struct WebViewEvents {
    std::function<void()> loadStarted;
    std::function<void(const std::string& url)> loadFinished;
    std::function<void(const LoadError&)> loadFailed;
    std::function<void(const std::string& url)> urlChanged;
    std::function<void()> contentProcessEnded;
    // The page asked for a new window (a link with a target, say); none is
    // ever opened: the owner hears the URL and decides what to do with it.
    std::function<void(const std::string& url)> newWindowRequested;
    // A message the main frame's own document posted (see bridge below),
    // with the URL of the main frame when it arrived.
    std::function<void(const nlohmann::json& message, const std::string& pageURL)> message;
};

// The event through which host calls reach the page's own script: a
// cancelable CustomEvent on `document` whose `detail` is the JSON text
// {"function": name, "arguments": [values]}. A listener that accepts the
// call cancels the event (preventDefault), which is the call's boolean result.
inline constexpr const char* hostCallEvent = "velmar-host";
// The page's messages to the host: `window.postMessage({velmarBridge: value}, "*")`
// from the main frame's own window.
inline constexpr const char* bridgeMessageKey = "velmarBridge";

// How deep arrays and objects may nest in a page's message, the message
// itself counted. Parsing does not recurse, but copying and writing the value
// do, once per level on the main thread; an applet's stored value (1,000
// levels) and the call around it fit.
inline constexpr std::size_t maximumMessageDepth = 1'024;

// A page's message text as the host takes it: nothing for text that is not
// JSON or nests deeper than maximumMessageDepth, which is dropped unread.
std::optional<nlohmann::json> pageMessage(std::string_view text);

class WebView {
public:
    virtual ~WebView() = default;
    WebViewEvents events;

    virtual void load(const std::string& url) = 0;
    virtual void reload() = 0;
    virtual void stopLoading() = 0;
    // The main frame's URL.
    virtual std::string url() const = 0;

    // Calls a function of the page with values that cross as JSON, never as
    // script text. `done` gets whether the page accepted the call, or nothing
    // when the document went away first (or the view has no bridge).
    virtual void callPage(const std::string& function, const nlohmann::json& arguments,
                          std::function<void(std::optional<bool>)> done = {}) = 0;
    // Runs fixed script text of the caller in the page's main world; the
    // result is the script's completion value as JSON (null for undefined).
    virtual void evaluate(const std::string& script, std::function<void(const nlohmann::json&)> done = {}) = 0;
    // Highlights the next match of `text` (empty clears the search).
    virtual void find(const std::string& text, bool backward, bool caseSensitive,
                      std::function<void(const FindResult&)> done = {}) = 0;
    // Ends the document: loads an empty page and drops every pending call.
    virtual void close() = 0;
    // The one script the owner runs at the end of each new main document
    // (main frame only, in the host's world), replacing the one set before;
    // empty removes it. Takes effect from the next load.
    virtual void setDocumentScript(const std::string& source) = 0;
    // Gives the page the keyboard focus.
    virtual void focus() = 0;
};

class WebViewFactory {
public:
    virtual ~WebViewFactory() = default;
    // A view on a fresh off-the-record profile of its own, deleted with it.
    virtual std::unique_ptr<WebView> make(WebViewConfiguration configuration) = 0;
};

}  // namespace VelmarWebView
