#pragma once
// A web view without an engine, for the tests of the models over the port.
// Loads run at once through the configuration's policy and scheme handler;
// page messages, host-call answers and a crash of the page are the test's.
#include <deque>
#include <vector>

#include "VelmarWebView/WebView.h"

namespace VelmarWebView {

class FakeWebView final : public WebView {
public:
    struct PageCall {
        std::string function;
        nlohmann::json arguments;
        std::function<void(std::optional<bool>)> done;
    };

    explicit FakeWebView(WebViewConfiguration configuration) : configuration(std::move(configuration)) {}

    void load(const std::string& url) override;
    void reload() override;
    void stopLoading() override {}
    std::string url() const override { return url_; }
    void callPage(const std::string& function, const nlohmann::json& arguments,
                  std::function<void(std::optional<bool>)> done = {}) override;
    void evaluate(const std::string& script, std::function<void(const nlohmann::json&)> done = {}) override;
    void find(const std::string& text, bool backward, bool caseSensitive,
              std::function<void(const FindResult&)> done = {}) override;
    void close() override;
    void setDocumentScript(const std::string& source) override { documentScript = source; }
    void focus() override { ++focusCount; }

    // The test's side of the page.
    void post(const nlohmann::json& message) const;
    void postFrom(const std::string& pageURL, const nlohmann::json& message) const;
    // A message as the page's shim hands over its text, read as the real view reads it.
    void postText(const std::string& text) const;
    void endContentProcess();
    // Answers (and forgets) the oldest page call still waiting for one.
    void answerOldestCall(std::optional<bool> accepted);

    WebViewConfiguration configuration;
    std::vector<std::string> loads;  // every URL the policy let through
    std::vector<PageCall> calls;     // every host call, in order
    std::vector<std::string> scripts;
    std::vector<std::string> searches;
    nlohmann::json evaluationResult = nullptr;
    bool closed = false;
    std::string documentScript;
    int focusCount = 0;
    // What the next finds report; loads finish at once unless held.
    FindResult findResult;
    bool lastFindBackward = false;
    bool holdLoads = false;
    // Finishes the load of `url` that `holdLoads` kept back.
    void finishLoad(const std::string& url);
    // Asks the policy as the engine would for a navigation of the page.
    bool navigate(const std::string& url, NavigationKind kind, bool mainFrame = true) const;
    // The page asks for a new window, as a link with a target does.
    void requestNewWindow(const std::string& url) const;
    std::optional<SchemeResponse> lastResponse;

private:
    std::deque<std::size_t> waiting_;
    std::string url_;
};

class FakeWebViewFactory final : public WebViewFactory {
public:
    std::unique_ptr<WebView> make(WebViewConfiguration configuration) override;
    // Every view made, in order; owned by whoever asked for it.
    std::vector<FakeWebView*> made;
};

}  // namespace VelmarWebView
