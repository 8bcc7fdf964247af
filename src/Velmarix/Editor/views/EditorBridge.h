#pragma once
// The application's side of the web editor: one web view on the editor's
// own scheme, created on first use and kept for the bridge's life, the
// latest render configuration until the page is ready, the page's messages
// for the model and the flush barrier. Every call crosses as JSON values
// through the web-view port, never as script text.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "VelmarCore/JSONCodec.h"
#include "VelmarPlatform/Executor.h"
#include "VelmarWebView/WebView.h"
#include "Velmarix/Editor/EditorBridging.h"
#include "Velmarix/Editor/views/EditorWebSurface.h"

class QWidget;

namespace Velmarix {

class EditorBridge final : public EditorBridging, public EditorWebSurface {
public:
    static constexpr double readyTimeout = 10.0;
    static constexpr double barrierTimeout = 3.0;
    static constexpr const char* pageURL = "velmar-editor://bundle/index.html";
    // The page's policy, ahead of its own bytes (the page repeats it).
    static constexpr const char* contentPolicy =
        "default-src 'none'; script-src velmar-editor:; style-src velmar-editor: 'unsafe-inline'; img-src data:; "
        "base-uri 'none'; form-action 'none'";

    struct Dependencies {
        // Its timers; required.
        VelmarPlatform::Executor* main = nullptr;
        // None: Qt WebEngine.
        VelmarWebView::WebViewFactory* factory = nullptr;
        // The page's folder; none: "CodeEditor" in the resources folder.
        std::optional<std::filesystem::path> folder;
    };

    explicit EditorBridge(Dependencies dependencies);
    ~EditorBridge() override;
    EditorBridge(const EditorBridge&) = delete;
    EditorBridge& operator=(const EditorBridge&) = delete;

    bool ready() const override { return ready_; }
    void render(const VelmarCore::JSON& configuration, const std::string& key, bool focus) override;
    void command(const std::string& name, const std::string& nonce) override;
    void forget(const std::string& id) override;
    void synchronize(std::function<void(bool)> done) override;
    void synchronizeWhileBusy(std::function<void(bool)> done) override;
    void reload() override;
    void setMessageHandler(std::function<void(const VelmarCore::JSON&)> handler) override;

    // The page's view, made and loaded on the first call.
    QWidget* view() override;

    // The port's view once made, for tests.
    VelmarWebView::WebView* webView() const { return web_.get(); }
    const std::filesystem::path& folder() const { return folder_; }

private:
    void makeView();
    void load();
    void sendRender();
    void deliver(const VelmarCore::JSON& message);
    void fail();
    void receive(const nlohmann::json& message, const std::string& pageURL);
    void pageEnded();
    void resolveBarriers(bool result);

    Dependencies deps_;
    std::filesystem::path folder_;
    std::function<void(const VelmarCore::JSON&)> onMessage_;
    bool ready_ = false;
    VelmarCore::JSON pending_ = nullptr;
    std::optional<std::string> renderKey_;
    struct Barrier {
        std::function<void(bool)> done;
        VelmarPlatform::ExecutorHandle timer = 0;
        bool whileBusy = false;
        std::uint64_t seen = 0;  // `messages_` when its time-out was last armed
    };
    void synchronize(std::function<void(bool)> done, bool whileBusy);
    void armBarrier(const std::string& nonce);
    std::map<std::string, Barrier> barriers_;
    // Every message the page has sent: its sign of progress.
    std::uint64_t messages_ = 0;
    VelmarPlatform::ExecutorHandle readyTimer_ = 0;
    std::unique_ptr<VelmarWebView::WebViewFactory> ownFactory_;
    std::unique_ptr<VelmarWebView::WebView> web_;
    // Stands in for the page's widget where the port has none (the fake).
    std::unique_ptr<QWidget> placeholder_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace Velmarix
