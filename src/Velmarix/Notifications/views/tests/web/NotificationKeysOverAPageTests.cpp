// The sidebar's keyboard navigation in a window whose page, a real one of Qt
// WebEngine (offscreen), holds the keyboard as an applet's does. The focus
// widget is then the engine's own object: the keys into the sidebar and back
// must tell it apart from the sidebar's buttons without casting it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QTest>
#include <atomic>
#include <cxxabi.h>
#include <dlfcn.h>

#include "../../../../../VelmarNotifications/tests/ToastTestSupport.h"
#include "../SidebarKeys.h"
#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarOnboarding/TextTables.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarWebView/QtWebView.h"
#include "VelmarWebView/WebViewSchemes.h"
#include "Velmarix/Hotkeys/HotkeyBinding.h"
#include "Velmarix/Kit/views/NotificationActionButton.h"
#include "Velmarix/Notifications/views/NotificationSidebar.h"
#include "Velmarix/Notifications/views/QtNotificationKeyboardWindow.h"
#include "Velmarix/Workspace/views/WorkspaceShortcutWindow.h"

// Much of Qt WebEngine is built without type information, and a cast of one
// of those objects ends the program. The widget that takes a page's keys in
// this Qt has it, so a cast of it passes unseen: every dynamic cast of the
// program goes through here, and those of the watched object are counted.
namespace {
std::atomic<const void*> watchedObject{nullptr};
std::atomic<int> castsOfWatched{0};
}  // namespace

namespace __cxxabiv1 {
extern "C" void* __dynamic_cast(const void* object, const __class_type_info* from, const __class_type_info* to,
                                std::ptrdiff_t hint) {
    using Cast = void* (*)(const void*, const __class_type_info*, const __class_type_info*, std::ptrdiff_t);
    static const auto cast = reinterpret_cast<Cast>(dlsym(RTLD_NEXT, "__dynamic_cast"));
    if (object && object == watchedObject.load()) ++castsOfWatched;
    return cast(object, from, to, hint);
}
}  // namespace __cxxabiv1

namespace {

using namespace Velmarix;
using VelmarCore::AgentStatus;
using VelmarNotifications::AgentToast;

constexpr int patience = 60000;  // ms; a page takes well under a second

// A main window with a page beside the sidebar, the window's real key
// routing with the sidebar's part of the content keys (Alt+Super+N enters
// the sidebar) and the real toast centre.
struct PageWindow {
    VelmarTesting::TemporaryHome home;
    VelmarPlatform::ManualExecutor main;
    VelmarOnboarding::OnboardingModel setup{
        {}, nullptr, VelmarPlatform::UserDefaults(home.configHome() / "Velmarix/defaults.json"),
        VelmarLocalAI::LocalHardware{}, std::nullopt, nullptr, main, {"en"},
        std::make_shared<VelmarOnboarding::TextTables>(std::nullopt)};
    VelmarNotifications::AgentToastCenter center{main, 3, 10};
    VelmarCore::VelmarProject project = VelmarNotificationsTesting::project(3, "Shop");
    VelmarNotifications::AgentStatuses statuses;
    QtWorkspaceFocus focus;
    std::unique_ptr<QtNotificationKeyboardWindow> windows;
    NotificationKeyboardNavigation keyboard;
    std::vector<AgentToast> opened;
    QWidget window;
    // After the window, so that it goes first: the page before the window
    // it stands in.
    std::unique_ptr<VelmarWebView::QtWebView> web;
    std::unique_ptr<WorkspaceShortcutWindow> routing;

    PageWindow() {
        const WorkspaceWindow number = focus.add(&window, true);
        windows = std::make_unique<QtNotificationKeyboardWindow>(focus);
        keyboard.windows = windows.get();
        keyboard.main = &main;
        keyboard.fallback = [this] { page()->setFocus(); };

        VelmarWebView::WebViewConfiguration configuration;
        configuration.scheme = VelmarWebView::appletScheme;
        configuration.host = "page";
        configuration.handler = [](const VelmarWebView::SchemeRequest& request)
            -> std::expected<VelmarWebView::SchemeResponse, VelmarWebView::SchemeFailure> {
            if (request.url != std::string(VelmarWebView::appletScheme) + "://page/index.html")
                return std::unexpected(VelmarWebView::SchemeFailure::notFound);
            return VelmarWebView::SchemeResponse{"text/html; charset=utf-8",
                                                 "<!doctype html><title>p</title><input id=field autofocus>"};
        };
        web = std::make_unique<VelmarWebView::QtWebView>(std::move(configuration));

        auto* row = new QHBoxLayout(&window);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        row->addWidget(web->widget(), 1);
        row->addWidget(new NotificationSidebar(
            center, setup, [this](const AgentToast& t) { opened.push_back(t); },
            [](const AgentToast&, const VelmarQuestions::Answers&, std::function<void(bool)> done) { done(false); },
            keyboard, &window));
        routing = std::make_unique<WorkspaceShortcutWindow>(&window, number);
        VelmarixTesting::routeSidebarKeys(routing->router, keyboard, center, focus);
        for (const auto& session : project.sessions) statuses[session.tmuxName()] = AgentStatus::idle;
        center.observe(project, statuses);
        window.resize(1000, 700);
        window.show();
        QApplication::setActiveWindow(&window);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    ~PageWindow() {
        watchedObject = nullptr;
        keyboard.windows = nullptr;
    }

    // The engine's widget that takes the page's keys.
    QWidget* page() const {
        QWidget* view = web->widget();
        return view->focusProxy() ? view->focusProxy() : view;
    }
    nlohmann::json evaluate(const std::string& script) {
        std::optional<nlohmann::json> result;
        web->evaluate(script, [&](const nlohmann::json& value) { result = value; });
        if (!QTest::qWaitFor([&] { return result.has_value(); }, patience)) return "no answer";
        return *result;
    }
    std::string field() {
        const auto value =
            evaluate("(f => f ? document.activeElement.id + ':' + f.value : 'loading')(document.getElementById('field'))");
        return value.is_string() ? value.get<std::string>() : value.dump();
    }
    void pump() {
        for (int i = 0; i < 5; ++i) {
            QApplication::processEvents();
            main.runPending();
        }
    }
    void complete(int session) {
        const auto name = project.sessions.at(static_cast<std::size_t>(session)).tmuxName();
        for (auto status : {AgentStatus::working, AgentStatus::completed}) {
            statuses[name] = status;
            center.observe(project, statuses);
        }
        pump();
    }
    // A key to whatever holds the keyboard, as typed.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window, key, modifiers);
        pump();
    }
    // The action of the sidebar button with the keyboard, told apart from
    // the page's widget without a cast.
    std::string focusedAction() const {
        QWidget* focused = QApplication::focusWidget();
        if (focused == page()) return "page";
        auto* button = NotificationActionButton::known(focused);
        return button && button->focusID() ? button->focusID()->action : std::string("(other)");
    }
};

}  // namespace

// Into the sidebar from the page and back to it with Escape, a toast arriving
// while the page has the keyboard, and an agent acknowledged from there: the
// page gets its keys back each time and its field keeps what was typed.
TEST(NotificationKeysOverAPage, TheSidebarIsEnteredAndLeftWhileAPageHoldsTheKeyboard) {
    PageWindow w;
    w.complete(0);
    w.web->load(std::string(VelmarWebView::appletScheme) + "://page/index.html");
    w.web->focus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == w.page() && w.field() == "field:"; },
                                patience));
    ASSERT_NE(w.page(), w.web->widget()) << "the engine's own widget holds the keys";
    watchedObject = w.page();
    castsOfWatched = 0;
    QTest::keyClicks(w.page(), "a");
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.field() == "field:a"; }, patience));

    w.press(Qt::Key_N, Qt::AltModifier | Qt::MetaModifier);
    ASSERT_TRUE(w.keyboard.active());
    EXPECT_EQ(w.focusedAction(), "open");
    w.press(Qt::Key_Tab);
    EXPECT_EQ(w.focusedAction(), "acknowledge");
    w.press(Qt::Key_Escape);
    EXPECT_FALSE(w.keyboard.active());
    ASSERT_EQ(w.focusedAction(), "page") << "the page has the keyboard back";
    QTest::keyClicks(w.page(), "b");
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.field() == "field:ab"; }, patience));

    // The sidebar follows a new toast while the page keeps the keyboard.
    w.complete(1);
    ASSERT_EQ(w.center.unresolved().size(), 2u);
    EXPECT_EQ(w.focusedAction(), "page");
    w.press(Qt::Key_N, Qt::AltModifier | Qt::MetaModifier);
    ASSERT_TRUE(w.keyboard.active());
    const auto newest = w.center.unresolved().front().id;
    w.press(Qt::Key_Tab);
    ASSERT_EQ(w.focusedAction(), "acknowledge");
    w.press(Qt::Key_Return);
    ASSERT_EQ(w.center.unresolved().size(), 1u);
    EXPECT_NE(w.center.unresolved().front().id, newest);
    w.press(Qt::Key_Escape);
    EXPECT_FALSE(w.keyboard.active());
    ASSERT_EQ(w.focusedAction(), "page");
    QTest::keyClicks(w.page(), "c");
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.field() == "field:abc"; }, patience));
    EXPECT_TRUE(w.opened.empty());
    EXPECT_EQ(castsOfWatched.load(), 0) << "the page's widget was cast";
}
