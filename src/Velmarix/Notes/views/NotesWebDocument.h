#pragma once
// The preview's page inside a web view: loads each rendered page under a
// URL of its own, remembers the reader's scroll offset per document,
// carries out anchor and line jumps once per document, runs find in page and
// decides every navigation. The page's own scripts never run; the few host
// scripts here run in an isolated world. Main thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "VelmarCore/UUID.h"
#include "VelmarWebView/WebView.h"
#include "Velmarix/Notes/ProjectNotesModel.h"

namespace Velmarix {

class NotesWebDocument {
public:
    using OpenDocument = std::function<void(const std::string& document, const std::optional<std::string>& fragment)>;
    // A rendered page, shared between the preview, this document and the
    // scheme's worker without a copy: a page with images runs to megabytes,
    // and each copy on the main thread would hold the window up.
    using Page = std::shared_ptr<const std::string>;
    struct Inputs {
        Page html;
        std::optional<VelmarCore::UUID> focusToken;
        std::optional<std::string> anchor;
        std::optional<VelmarCore::UUID> anchorRequest;
        std::shared_ptr<NotesPreviewPosition> position;
        OpenDocument openDocument;
        std::optional<int> line;
        std::optional<int> column;
        std::optional<VelmarCore::UUID> locationRequest;
        std::shared_ptr<NotesPreviewSearch> search;
    };
    struct Environment {
        // Makes the web view from the configuration given.
        std::function<std::unique_ptr<VelmarWebView::WebView>(VelmarWebView::WebViewConfiguration)> makeView;
        // Runs work after the current update, on the main thread.
        std::function<void(std::function<void()>)> post;
        // Opens a web link in the browser.
        std::function<void(const std::string& url)> openURL;
    };

    static constexpr const char* profileName = "velmar-notes-preview";
    static constexpr const char* pageHost = "page";
    // The policy of every preview page, ahead of the page's own bytes.
    static constexpr const char* contentPolicy =
        "default-src 'none'; style-src 'unsafe-inline'; script-src 'none'; img-src data:; connect-src 'none'; "
        "frame-src 'none'; base-uri 'none'; form-action 'none'";

    explicit NotesWebDocument(Environment environment);
    ~NotesWebDocument();
    NotesWebDocument(const NotesWebDocument&) = delete;
    NotesWebDocument& operator=(const NotesWebDocument&) = delete;

    void update(const Inputs& inputs);
    // The search's request changed: runs the find when no page is loading.
    void searchRequested();

    VelmarWebView::WebView& view() const { return *view_; }
    const std::string& documentToken() const { return documentToken_; }
    // The URL of the latest load; a finish of any other belongs to a
    // superseded load.
    const std::string& navigation() const { return navigation_; }

    // The configuration every preview view shares (one profile, one handler).
    static VelmarWebView::WebViewConfiguration configuration();
    // Serves a live preview's current page by its token.
    static std::expected<VelmarWebView::SchemeResponse, VelmarWebView::SchemeFailure> serve(
        const VelmarWebView::SchemeRequest& request);

    // The host scripts, for tests.
    std::optional<std::string> locationScript();
    std::optional<std::string> anchorScript();
    static std::string reportScript(const std::string& token);

private:
    void load(Page html, std::shared_ptr<NotesPreviewPosition> position);
    void find();
    void finished(const std::string& url);
    void message(const nlohmann::json& message);
    bool decide(const VelmarWebView::NavigationRequest& request);

    Environment env_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::unique_ptr<VelmarWebView::WebView> view_;
    Page html_;
    std::optional<VelmarCore::UUID> focusToken_;
    std::optional<std::string> anchor_;
    std::optional<VelmarCore::UUID> anchorRequest_;
    std::shared_ptr<NotesPreviewPosition> position_;
    std::optional<int> line_;
    std::optional<int> column_;
    std::optional<VelmarCore::UUID> locationRequest_;
    std::shared_ptr<NotesPreviewSearch> search_;
    std::optional<VelmarCore::UUID> searchRequest_;
    std::string navigation_;
    std::string documentToken_;
    OpenDocument openDocument_;
    bool loading_ = false;
    // No jump is built before a page of this document finished loading,
    // so no request is marked applied unseen.
    bool pageShown_ = false;
};

}  // namespace Velmarix
