#pragma once
// The web-view port over Qt WebEngine: each view has an off-the-record
// profile of its own, with the private scheme handler, the request
// interceptor and the bridge, all deleted with the view.
#include <memory>

#include "VelmarWebView/WebView.h"

class QWidget;
class QWebEnginePage;

namespace VelmarWebView {

class QtWebView final : public WebView {
public:
    explicit QtWebView(WebViewConfiguration configuration);
    ~QtWebView() override;
    QtWebView(const QtWebView&) = delete;
    QtWebView& operator=(const QtWebView&) = delete;

    void load(const std::string& url) override;
    void reload() override;
    void stopLoading() override;
    std::string url() const override;
    void callPage(const std::string& function, const nlohmann::json& arguments,
                  std::function<void(std::optional<bool>)> done = {}) override;
    void evaluate(const std::string& script, std::function<void(const nlohmann::json&)> done = {}) override;
    void find(const std::string& text, bool backward, bool caseSensitive,
              std::function<void(const FindResult&)> done = {}) override;
    void close() override;
    void setDocumentScript(const std::string& source) override;
    void focus() override;

    // The widget that shows the page; owned by the view until a caller
    // reparents it, and deleted with the view in any case.
    QWidget* widget() const;
    // For tests: the page, to reach its render process.
    QWebEnginePage* page() const;

    struct Parts;

private:
    std::unique_ptr<Parts> parts_;
};

class QtWebViewFactory final : public WebViewFactory {
public:
    std::unique_ptr<WebView> make(WebViewConfiguration configuration) override;
};

}  // namespace VelmarWebView
