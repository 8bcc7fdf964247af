#pragma once
// Asks an applet's launch-options page, loaded once in a hidden web view of
// its own, for the choices of its launch parameters, and tears the view down
// again. Main thread only; free of Qt, over the web-view port.
#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "VelmarApplets/AppletLaunchOptions.h"
#include "VelmarApplets/AppletRegistry.h"
#include "VelmarApplets/AppletService.h"
#include "VelmarPlatform/Executor.h"
#include "VelmarWebView/WebView.h"

namespace Velmarix {

struct AppletLaunchOptionsQuery {
    VelmarApplets::AppletInstallation installation;
    std::shared_ptr<VelmarApplets::AppletService> service;
    std::string host;      // a fresh lower-case UUID text
    std::string language;  // German texts when it begins with "de"
    nlohmann::json request;  // {"values", "project", "language"}
    VelmarWebView::WebViewFactory* views = nullptr;  // required
    VelmarPlatform::Executor* executor = nullptr;    // required
};

class AppletLaunchOptionsRuntime : public std::enable_shared_from_this<AppletLaunchOptionsRuntime> {
public:
    using Result = std::expected<VelmarApplets::AppletLaunchOptions, VelmarApplets::AppletError>;

    static std::shared_ptr<AppletLaunchOptionsRuntime> make(AppletLaunchOptionsQuery query);
    ~AppletLaunchOptionsRuntime();
    AppletLaunchOptionsRuntime(const AppletLaunchOptionsRuntime&) = delete;
    AppletLaunchOptionsRuntime& operator=(const AppletLaunchOptionsRuntime&) = delete;

    // Runs the query once; `done` is called exactly once, on the main thread.
    void load(double timeoutSeconds, std::function<void(Result)> done);
    // The caller's cancellation.
    void cancel();

    void receive(const nlohmann::json& message, const std::string& pageURL);
    bool finished() const { return finished_; }
    bool queried() const { return queried_; }
    VelmarWebView::WebView* web() const { return web_.get(); }

    static constexpr std::size_t maximumReads = 32;

private:
    explicit AppletLaunchOptionsRuntime(AppletLaunchOptionsQuery query);
    bool enabled() const;
    std::string text(const std::string& english, const std::string& german) const;
    void reply(const std::string& id, const nlohmann::json& result, const std::optional<std::string>& error);
    void answered(const nlohmann::json& params);
    void finish(Result result);

    AppletLaunchOptionsQuery query_;
    std::unique_ptr<VelmarWebView::WebView> web_;
    std::function<void(Result)> continuation_;
    std::optional<VelmarPlatform::ExecutorHandle> timeout_;
    std::map<std::string, std::shared_ptr<bool>> jobs_;  // id -> cancelled
    bool queried_ = false;
    bool finished_ = false;
    std::string callID_;
};

}  // namespace Velmarix
