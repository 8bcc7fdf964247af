#pragma once
// The release-notes window: one release's notes in a locked-down web view.
// The window fetches the page itself and serves it under a private scheme
// to a view whose page runs no script and may load nothing else; https
// links the user activates open in the browser.
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarPlatform/DetachedWork.h"
#include "VelmarPlatform/Signal.h"
#include "VelmarUpdates/ReleaseNotesPage.h"
#include "VelmarUpdates/ReleaseNotesReference.h"
#include "VelmarWebView/WebView.h"

class QLabel;
class QPushButton;
class QStackedLayout;

namespace Velmarix {

class ReleaseNotesContent {
public:
    enum class State { loading, ready, failed };
    explicit ReleaseNotesContent(VelmarUpdates::ReleaseNotesReference reference) : reference(std::move(reference)) {}

    const VelmarUpdates::ReleaseNotesReference reference;
    VelmarPlatform::Property<State> state{State::loading};
    VelmarPlatform::Property<std::int64_t> revision{0};

    void reload() {
        state.set(State::loading);
        revision.set(revision.get() + 1);
    }
};

struct ReleaseNotesOptions {
    std::shared_ptr<VelmarWebView::WebViewFactory> webViews;  // default: Qt WebEngine's
    std::function<void(const std::string& url)> openURL;      // default: the desktop's opener
    VelmarUpdates::ReleaseNotesFetchOptions fetch;
};

// The style sheet and policy the window gives every page.
extern const char* const releaseNotesStyleSheet;
extern const char* const releaseNotesContentPolicy;

class ReleaseNotesView : public QWidget {
public:
    ReleaseNotesView(VelmarOnboarding::OnboardingModel& setup, std::shared_ptr<ReleaseNotesContent> content,
                     std::function<void()> close, const ReleaseNotesOptions& options, QWidget* parent = nullptr);
    ~ReleaseNotesView() override;

    VelmarWebView::WebView* webView() const { return web_.get(); }
    QWidget* overlay() const { return overlay_; }
    QPushButton* retryButton() const { return retry_; }
    QPushButton* closeButton() const { return close_; }
    QLabel* overlayText() const { return overlayText_; }

private:
    void refresh();
    void loadIfNeeded();
    void fetched(std::uint64_t generation,
                 std::expected<VelmarUpdates::ReleaseNotesPage, VelmarUpdates::ReleaseNotesFetchFailure> page);
    bool decide(const VelmarWebView::NavigationRequest& request);
    void openLink(const std::string& address);

    VelmarOnboarding::OnboardingModel& setup_;
    std::shared_ptr<ReleaseNotesContent> content_;
    std::function<void()> close_action_;
    std::function<void(const std::string&)> openURL_;
    VelmarUpdates::ReleaseNotesFetchOptions fetchOptions_;
    // What the private scheme serves: only this page.
    std::shared_ptr<std::optional<VelmarUpdates::ReleaseNotesPage>> page_ =
        std::make_shared<std::optional<VelmarUpdates::ReleaseNotesPage>>();
    std::string privateURL_;
    std::unique_ptr<VelmarWebView::WebView> web_;
    std::optional<std::int64_t> loadedRevision_;
    std::uint64_t generation_ = 0;
    bool awaitingPage_ = false;
    QLabel* title_ = nullptr;
    QLabel* version_ = nullptr;
    QStackedLayout* stack_ = nullptr;
    QWidget* overlay_ = nullptr;
    QLabel* overlayGlyph_ = nullptr;
    QLabel* overlayText_ = nullptr;
    QPushButton* retry_ = nullptr;
    QLabel* keyboard_ = nullptr;
    QPushButton* close_ = nullptr;
    std::vector<VelmarPlatform::Connection> connections_;
    // A replaced or abandoned fetch ends on its own thread; its page is dropped.
    VelmarPlatform::DetachedWork fetches_;
    VelmarPlatform::DetachedWork::Job fetch_ = 0;
};

// The window: closing hides it; Super+W and Escape close, Super+R reloads,
// read by key code so the layout does not matter.
class ReleaseNotesWindow : public QWidget {
public:
    ReleaseNotesWindow();
    std::function<void()> reload;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

class ReleaseNotesWindowController {
public:
    explicit ReleaseNotesWindowController(VelmarOnboarding::OnboardingModel& setup, ReleaseNotesOptions options = {});
    ~ReleaseNotesWindowController();

    void show(const VelmarUpdates::ReleaseNotesReference& reference);

    ReleaseNotesWindow* window() const { return window_.data(); }
    ReleaseNotesContent* content() const { return content_.get(); }
    ReleaseNotesView* view() const { return view_.data(); }

private:
    VelmarOnboarding::OnboardingModel& setup_;
    ReleaseNotesOptions options_;
    QPointer<ReleaseNotesWindow> window_;
    std::shared_ptr<ReleaseNotesContent> content_;
    QPointer<ReleaseNotesView> view_;
};

}  // namespace Velmarix
