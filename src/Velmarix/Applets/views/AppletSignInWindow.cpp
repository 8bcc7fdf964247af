#include "Velmarix/Applets/views/AppletSignInWindow.h"

#include <QCloseEvent>
#include <QLineEdit>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <utility>

#include "VelmarWebView/QtWebView.h"

namespace Velmarix {

namespace {

std::string lowered(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

const char* cancelledText = "The sign-in was cancelled.";

class Session final : public VelmarApplets::AppletWebAuthenticationSession {
public:
    explicit Session(AppletSignInWindow* window) : window_(window) {}
    ~Session() override { cancel(); }
    void cancel() override {
        if (window_) window_->cancel();
    }

private:
    QPointer<AppletSignInWindow> window_;
};

}  // namespace

AppletSignInWindow::AppletSignInWindow(const std::string& url, std::string callbackScheme, QWidget* anchor,
                                       VelmarApplets::AppletWebAuthentication::Completion completion)
    : QWidget(anchor, Qt::Window),
      callbackScheme_(lowered(std::move(callbackScheme))),
      completion_(std::move(completion)) {
    setObjectName(QStringLiteral("applet-sign-in"));
    setAttribute(Qt::WA_DeleteOnClose);
    resize(520, 680);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    host_ = new QLineEdit(this);
    host_->setReadOnly(true);
    host_->setObjectName(QStringLiteral("applet-sign-in-host"));
    column->addWidget(host_);

    VelmarWebView::WebViewConfiguration configuration;
    // No private scheme, no bridge and no content rules: an ordinary web page
    // on a profile of its own that keeps nothing.
    configuration.privateRequestsOnly = false;
    configuration.bridge = false;
    std::weak_ptr<bool> alive = alive_;
    // A server's redirect to another scheme never reaches the navigation
    // policy: the engine hands it to the callback scheme's handler, which
    // takes the URL and answers nothing, so it is never loaded.
    configuration.scheme = callbackScheme_;
    configuration.handler = [this, alive](const VelmarWebView::SchemeRequest& request)
        -> std::expected<VelmarWebView::SchemeResponse, VelmarWebView::SchemeFailure> {
        if (!alive.expired())
            QTimer::singleShot(0, this, [this, url = request.url] {
                finish(url);
                close();
            });
        return std::unexpected(VelmarWebView::SchemeFailure::denied);
    };
    configuration.navigationPolicy = [this, alive](const VelmarWebView::NavigationRequest& request) {
        if (alive.expired()) return false;
        const QUrl target(QString::fromStdString(request.url));
        const std::string scheme = lowered(target.scheme().toStdString());
        if (request.mainFrame && scheme == callbackScheme_) {
            // Never loaded; answered once the engine has left its callback.
            QTimer::singleShot(0, this, [this, url = request.url] {
                finish(url);
                close();
            });
            return false;
        }
        return scheme == "http" || scheme == "https";
    };
    view_ = std::make_unique<VelmarWebView::QtWebView>(std::move(configuration));
    view_->events.urlChanged = [this, alive](const std::string& current) {
        if (alive.expired()) return;
        host_->setText(QUrl(QString::fromStdString(current)).host());
    };
    if (auto* widget = view_->widget()) {
        widget->setParent(this);
        column->addWidget(widget, 1);
    }
    host_->setText(QUrl(QString::fromStdString(url)).host());
    view_->load(url);
}

AppletSignInWindow::~AppletSignInWindow() {
    *alive_ = false;
    alive_.reset();
    if (view_) view_->events = {};
    finish(std::unexpected(VelmarApplets::AppletError::unavailable(cancelledText)));
    // The web view deletes its own widget.
    if (view_ && view_->widget()) view_->widget()->setParent(nullptr);
    view_.reset();
}

void AppletSignInWindow::finish(std::expected<std::string, VelmarApplets::AppletError> result) {
    if (auto done = std::exchange(completion_, {})) done(std::move(result));
}

void AppletSignInWindow::cancel() {
    finish(std::unexpected(VelmarApplets::AppletError::unavailable(cancelledText)));
    close();
}

void AppletSignInWindow::closeEvent(QCloseEvent* event) {
    finish(std::unexpected(VelmarApplets::AppletError::unavailable(cancelledText)));
    QWidget::closeEvent(event);
}

std::unique_ptr<VelmarApplets::AppletWebAuthenticationSession> QtAppletWebAuthentication::start(
    const std::string& url, const std::string& callbackScheme, VelmarApplets::AppletPresentationAnchor anchor,
    Completion completion) {
    auto* parent = reinterpret_cast<QWidget*>(anchor);
    auto* window = new AppletSignInWindow(url, callbackScheme, parent, std::move(completion));
    window_ = window;
    window->show();
    return std::make_unique<Session>(window);
}

}  // namespace Velmarix
