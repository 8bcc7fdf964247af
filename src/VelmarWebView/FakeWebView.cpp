#include "VelmarWebView/FakeWebView.h"

namespace VelmarWebView {

void FakeWebView::load(const std::string& url) {
    if (closed) return;
    if (!navigate(url, NavigationKind::typed)) return;
    loads.push_back(url);
    // A new document: what waited for the old one gets nothing.
    auto pending = std::move(waiting_);
    waiting_.clear();
    for (auto index : pending)
        if (calls[index].done) std::exchange(calls[index].done, {})(std::nullopt);
    if (events.loadStarted) events.loadStarted();
    url_ = url;
    if (events.urlChanged) events.urlChanged(url);
    const std::string prefix = configuration.scheme + "://";
    if (!configuration.scheme.empty() && url.rfind(prefix, 0) == 0) {
        auto answer = configuration.handler ? configuration.handler(SchemeRequest{url, "GET"})
                                            : std::unexpected(SchemeFailure::denied);
        if (answer) {
            auto served = withContentPolicy(std::move(*answer), configuration.contentPolicy);
            if (served) answer = std::move(*served);
            else answer = std::unexpected(SchemeFailure::failed);
        }
        if (!answer) {
            lastResponse.reset();
            if (events.loadFailed) events.loadFailed(LoadError{-3, "The request was refused.", false});
            return;
        }
        lastResponse = *answer;
    }
    if (holdLoads) return;
    if (events.loadFinished) events.loadFinished(url);
}

void FakeWebView::finishLoad(const std::string& url) {
    if (!closed && events.loadFinished) events.loadFinished(url);
}

bool FakeWebView::navigate(const std::string& url, NavigationKind kind, bool mainFrame) const {
    return !configuration.navigationPolicy || configuration.navigationPolicy(NavigationRequest{url, mainFrame, kind});
}

void FakeWebView::requestNewWindow(const std::string& url) const {
    if (!closed && events.newWindowRequested) events.newWindowRequested(url);
}

void FakeWebView::reload() {
    if (!url_.empty()) load(url_);
}

void FakeWebView::callPage(const std::string& function, const nlohmann::json& arguments,
                           std::function<void(std::optional<bool>)> done) {
    if (closed || !configuration.bridge) {
        if (done) done(std::nullopt);
        return;
    }
    calls.push_back(PageCall{function, arguments.is_array() ? arguments : nlohmann::json::array({arguments}),
                             std::move(done)});
    if (calls.back().done) waiting_.push_back(calls.size() - 1);
}

void FakeWebView::evaluate(const std::string& script, std::function<void(const nlohmann::json&)> done) {
    scripts.push_back(script);
    if (done) done(evaluationResult);
}

void FakeWebView::find(const std::string& text, bool backward, bool, std::function<void(const FindResult&)> done) {
    searches.push_back(text);
    lastFindBackward = backward;
    if (done) done(findResult);
}

void FakeWebView::close() {
    closed = true;
    auto pending = std::move(waiting_);
    waiting_.clear();
    for (auto index : pending)
        if (calls[index].done) std::exchange(calls[index].done, {})(std::nullopt);
}

void FakeWebView::post(const nlohmann::json& message) const { postFrom(url_, message); }

void FakeWebView::postFrom(const std::string& pageURL, const nlohmann::json& message) const {
    if (closed || !configuration.bridge || !events.message) return;
    events.message(message, pageURL);
}

void FakeWebView::postText(const std::string& text) const {
    if (auto message = pageMessage(text)) postFrom(url_, *message);
}

void FakeWebView::endContentProcess() {
    if (closed) return;
    auto pending = std::move(waiting_);
    waiting_.clear();
    for (auto index : pending)
        if (calls[index].done) std::exchange(calls[index].done, {})(std::nullopt);
    if (events.contentProcessEnded) events.contentProcessEnded();
}

void FakeWebView::answerOldestCall(std::optional<bool> accepted) {
    if (waiting_.empty()) return;
    auto index = waiting_.front();
    waiting_.pop_front();
    if (calls[index].done) std::exchange(calls[index].done, {})(accepted);
}

std::unique_ptr<WebView> FakeWebViewFactory::make(WebViewConfiguration configuration) {
    auto view = std::make_unique<FakeWebView>(std::move(configuration));
    made.push_back(view.get());
    return view;
}

}  // namespace VelmarWebView
