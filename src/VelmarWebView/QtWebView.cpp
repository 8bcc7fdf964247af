#include "VelmarWebView/QtWebView.h"

#include <QBuffer>
#include <QColor>
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QPainter>
#include <QPointer>
#include <QThreadPool>
#include <QWebChannel>
#include <QWebEngineCertificateError>
#include <QWebEngineDownloadRequest>
#include <QWebEngineFileSystemAccessRequest>
#include <QWebEngineFindTextResult>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineRegisterProtocolHandlerRequest>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

#include <map>
#include <set>
#include <vector>

#include "VelmarWebView/WebViewSchemes.h"

namespace VelmarWebView {

// Where a web view would be when this process shows no web pages: the
// sentence of the application's text lookup, drawn as plain text and read
// again at each paint, so it follows the interface language.
class UnavailablePage final : public QWidget {
public:
    UnavailablePage() {
        setObjectName(QStringLiteral("web-pages-unavailable"));
        setMinimumSize(120, 60);
        setAccessibleName(text());
        shown().insert(this);
    }
    ~UnavailablePage() override { shown().erase(this); }
    // The stand-ins that exist, on the main thread.
    static std::set<UnavailablePage*>& shown() {
        static std::set<UnavailablePage*> pages;
        return pages;
    }
    QString text() const { return QString::fromStdString(webPagesUnavailableText()); }

protected:
    void paintEvent(QPaintEvent*) override {
        const QString sentence = text();
        if (accessibleName() != sentence) setAccessibleName(sentence);
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::PlaceholderText));
        painter.drawText(rect().adjusted(24, 24, -24, -24), Qt::AlignCenter | Qt::TextWordWrap, sentence);
    }
};

void repaintUnavailablePages() {
    for (auto* page : UnavailablePage::shown()) page->update();
}

namespace {

// Runs in the isolated world of the main frame only, so page code can reach
// neither the channel nor its transport. It forwards what the main frame's
// own window posts to itself and turns host calls into a synchronous DOM
// event that the page's script answers by cancelling it.
constexpr const char* shimSource = R"JS(
(function () {
  'use strict';
  const pending = [];
  let bridge = null;
  window.addEventListener('message', function (event) {
    if (event.source !== window) return;
    const data = event.data;
    if (data === null || typeof data !== 'object' || !Object.prototype.hasOwnProperty.call(data, 'velmarBridge')) return;
    let text;
    // The host's JSON holds no lone surrogate; such a one becomes U+FFFD.
    const lone = /[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g;
    try {
      text = JSON.stringify(data.velmarBridge, function (key, value) {
        return typeof value === 'string' ? value.replace(lone, '\ufffd') : value;
      });
    } catch (error) { return; }
    if (typeof text !== 'string') return;
    if (bridge) bridge.post(text); else pending.push(text);
  }, true);
  new QWebChannel(qt.webChannelTransport, function (channel) {
    bridge = channel.objects.velmarBridge;
    bridge.hostCall.connect(function (callId, payload) {
      let accepted = false;
      try {
        const event = new CustomEvent('velmar-host', { cancelable: true, detail: payload });
        accepted = !document.dispatchEvent(event);
      } catch (error) {
        accepted = false;
      }
      if (callId > 0) bridge.answer(callId, accepted);
    });
    bridge.probe.connect(function () { bridge.ready(); });
    for (const text of pending.splice(0)) bridge.post(text);
    bridge.ready();
  });
})();
)JS";

// Chromium opens WebRTC's sockets outside every request the interceptor
// sees. The engine's switches (WebViewSchemes.cpp) keep it off UDP and send
// its TCP to a proxy that refuses, in every frame; this takes the interfaces
// away where a host script reaches, which a frame without a source, found by
// index, escapes.
constexpr const char* noWebRTCSource = R"JS(
(function () {
  'use strict';
  const names = ['RTCPeerConnection', 'webkitRTCPeerConnection', 'RTCDataChannel', 'RTCSessionDescription',
    'RTCIceCandidate', 'RTCRtpSender', 'RTCRtpReceiver', 'RTCRtpTransceiver', 'RTCDtlsTransport',
    'RTCIceTransport', 'RTCSctpTransport', 'RTCCertificate', 'RTCDTMFSender', 'RTCStatsReport',
    'RTCTrackEvent', 'RTCPeerConnectionIceEvent', 'RTCPeerConnectionIceErrorEvent', 'RTCDataChannelEvent',
    'RTCDTMFToneChangeEvent', 'RTCError', 'RTCErrorEvent', 'RTCEncodedAudioFrame', 'RTCEncodedVideoFrame'];
  function strip(target) {
    for (const name of names) {
      try { delete target[name]; } catch (error) {}
      try { if (name in target) Object.defineProperty(target, name, { value: undefined, configurable: false, writable: false }); } catch (error) {}
    }
  }
  strip(window);
  // A frame without a source shares this origin and gets no script of its
  // own, so every way to reach its window strips it first.
  function guard(prototype, property) {
    const descriptor = Object.getOwnPropertyDescriptor(prototype, property);
    if (!descriptor || !descriptor.get) return;
    const get = descriptor.get;
    Object.defineProperty(prototype, property, {
      configurable: false, enumerable: descriptor.enumerable,
      get: function () {
        const value = get.call(this);
        try {
          const win = property === 'contentDocument' ? (value && value.defaultView) : value;
          if (win) strip(win);
        } catch (error) {}
        return value;
      }
    });
  }
  for (const element of [HTMLIFrameElement, HTMLFrameElement, HTMLObjectElement, HTMLEmbedElement]) {
    try { guard(element.prototype, 'contentWindow'); } catch (error) {}
    try { guard(element.prototype, 'contentDocument'); } catch (error) {}
  }
  const frames = Object.getOwnPropertyDescriptor(window, 'frames');
  if (frames && frames.get) {
    const get = frames.get;
    try {
      Object.defineProperty(window, 'frames', { configurable: false, get: function () {
        const value = get.call(this);
        for (let i = 0; i < value.length; i++) { try { strip(value[i]); } catch (error) {} }
        return value;
      } });
    } catch (error) {}
  }
})();
)JS";

QString qs(const std::string& text) { return QString::fromStdString(text); }

std::string lower(QString text) { return text.toLower().toStdString(); }

// A scheme answer in the engine's own types, made wherever the handler ran:
// a body of megabytes is copied there, and the main thread only hands it on.
struct PreparedAnswer {
    std::optional<SchemeFailure> failure;
    QByteArray contentType;
    QByteArray body;
};

// The body of a reply. The engine deletes it with its job on the main
// thread; the bytes, megabytes for a large page, are freed on a pool thread.
class ServedBytes final : public QBuffer {
public:
    ServedBytes(QByteArray bytes, QObject* parent) : QBuffer(parent) { setData(bytes); }
    ~ServedBytes() override {
        close();
        QByteArray bytes;
        bytes.swap(buffer());
        if (bytes.size() >= freedElsewhere)
            QThreadPool::globalInstance()->start([bytes = std::move(bytes)]() mutable { bytes.clear(); });
    }

private:
    static constexpr qsizetype freedElsewhere = qsizetype(1) << 20;
};

class SchemeHandlerQt final : public QWebEngineUrlSchemeHandler {
public:
    SchemeHandlerQt(SchemeHandler handler, bool onWorker, std::string policy, QObject* parent)
        : QWebEngineUrlSchemeHandler(parent),
          handler_(std::move(handler)),
          onWorker_(onWorker),
          policy_(std::move(policy)) {}

    void requestStarted(QWebEngineUrlRequestJob* job) override {
        SchemeRequest request;
        request.url = job->requestUrl().toString(QUrl::FullyEncoded).toStdString();
        request.method = job->requestMethod().isEmpty() ? "GET" : job->requestMethod().toStdString();
        if (!handler_) {
            job->fail(QWebEngineUrlRequestJob::RequestDenied);
            return;
        }
        if (!onWorker_) {
            reply(job, prepared(handler_(request), policy_));
            return;
        }
        // The engine deletes a job it no longer wants: the answer goes back
        // to the main thread and finds it gone.
        QPointer<QWebEngineUrlRequestJob> held(job);
        QThreadPool::globalInstance()->start([handler = handler_, policy = policy_, request = std::move(request),
                                              held]() {
            auto answer = std::make_shared<PreparedAnswer>(prepared(handler(request), policy));
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [held, answer]() {
                    if (held) reply(held.data(), std::move(*answer));
                },
                Qt::QueuedConnection);
        });
    }

private:
    // The policy goes into the bytes: this engine sets no response header
    // for a private scheme.
    static PreparedAnswer prepared(std::expected<SchemeResponse, SchemeFailure> answer, const std::string& policy) {
        if (!answer) return {answer.error(), {}, {}};
        auto withPolicy = withContentPolicy(std::move(*answer), policy);
        if (!withPolicy) return {SchemeFailure::failed, {}, {}};
        return {std::nullopt, QByteArray::fromStdString(withPolicy->contentType),
                QByteArray(withPolicy->body.data(), static_cast<qsizetype>(withPolicy->body.size()))};
    }

    static void reply(QWebEngineUrlRequestJob* job, PreparedAnswer answer) {
        if (answer.failure) {
            switch (*answer.failure) {
                case SchemeFailure::denied: job->fail(QWebEngineUrlRequestJob::RequestDenied); break;
                case SchemeFailure::notFound: job->fail(QWebEngineUrlRequestJob::UrlNotFound); break;
                case SchemeFailure::failed: job->fail(QWebEngineUrlRequestJob::RequestFailed); break;
            }
            return;
        }
        auto* buffer = new ServedBytes(std::move(answer.body), job);
        buffer->open(QIODevice::ReadOnly);
        job->reply(answer.contentType, buffer);
    }

    SchemeHandler handler_;
    bool onWorker_ = false;
    std::string policy_;
};

class Interceptor final : public QWebEngineUrlRequestInterceptor {
public:
    Interceptor(std::string scheme, std::string host, QObject* parent)
        : QWebEngineUrlRequestInterceptor(parent), scheme_(std::move(scheme)), host_(std::move(host)) {}

    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        const QUrl url = info.requestUrl();
        const std::string scheme = lower(url.scheme());
        if (scheme == "data" || scheme == "blob") return;
        if (!scheme_.empty() && scheme == scheme_ && lower(url.host()) == host_) return;
        info.block(true);
    }

private:
    std::string scheme_;
    std::string host_;
};

NavigationKind kindOf(QWebEnginePage::NavigationType type) {
    switch (type) {
        case QWebEnginePage::NavigationTypeLinkClicked: return NavigationKind::linkClicked;
        case QWebEnginePage::NavigationTypeTyped: return NavigationKind::typed;
        case QWebEnginePage::NavigationTypeFormSubmitted: return NavigationKind::formSubmitted;
        case QWebEnginePage::NavigationTypeBackForward: return NavigationKind::backForward;
        case QWebEnginePage::NavigationTypeReload: return NavigationKind::reload;
        case QWebEnginePage::NavigationTypeRedirect: return NavigationKind::redirect;
        case QWebEnginePage::NavigationTypeOther: break;
    }
    return NavigationKind::other;
}

class Page final : public QWebEnginePage {
public:
    Page(QWebEngineProfile* profile, std::function<bool(const QUrl&, bool, NavigationKind)> decide)
        : QWebEnginePage(profile), decide_(std::move(decide)) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
        return decide_(url, isMainFrame, kindOf(type));
    }
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
    // Dialogs answer at once, as if the page had no one to ask.
    void javaScriptAlert(const QUrl&, const QString&) override {}
    bool javaScriptConfirm(const QUrl&, const QString&) override { return false; }
    bool javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) override { return false; }
    QStringList chooseFiles(FileSelectionMode, const QStringList&, const QStringList&) override { return {}; }

private:
    std::function<bool(const QUrl&, bool, NavigationKind)> decide_;
};

// A scheme that is registered so that its links parse with their host, and
// whose every request fails.
class FailingSchemeHandler final : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override { job->fail(QWebEngineUrlRequestJob::RequestDenied); }
};

// The off-the-record profiles that several views share by name, alive while
// one of their views is.
std::map<std::string, std::weak_ptr<QWebEngineProfile>>& sharedProfiles() {
    static std::map<std::string, std::weak_ptr<QWebEngineProfile>> profiles;
    return profiles;
}

constexpr const char* documentScriptName = "velmar-document";

}  // namespace

// The page's side of the channel. Its slots are what the shim may call.
class Bridge final : public QObject {
    Q_OBJECT
public:
    explicit Bridge(QtWebView::Parts* parts) : parts_(parts) {}
    Q_INVOKABLE void post(const QString& json);
    Q_INVOKABLE void ready();
    Q_INVOKABLE void answer(int callId, bool accepted);
Q_SIGNALS:
    void hostCall(int callId, const QString& payload);
    void probe();

private:
    QtWebView::Parts* parts_;
};

struct QtWebView::Parts {
    QtWebView* owner = nullptr;
    WebViewConfiguration configuration;
    std::shared_ptr<QWebEngineProfile> profile;
    // None when the process shows no web pages; every call is then answered
    // as the page would answer a document that went away.
    std::unique_ptr<Page> page;
    QPointer<QWebEngineView> view;
    QPointer<UnavailablePage> unavailable;
    std::unique_ptr<QWebChannel> channel;
    std::unique_ptr<Bridge> bridge;
    bool bridgeReady = false;
    int nextCall = 1;
    std::vector<std::pair<int, QString>> queued;
    std::map<int, std::function<void(std::optional<bool>)>> answers;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    // Qt tells a navigation's start before it asks the policy; the start
    // reaches the owner only once the policy let it through.
    bool pendingStart = false;
    bool refusedStart = false;
    // After close() the owner hears nothing more; its callbacks stay, since
    // close() may be called from inside one of them.
    bool closed = false;
    // A load the application asked for is decided before its start.
    std::optional<std::pair<QUrl, bool>> decided;

    void begin() {
        pendingStart = false;
        forgetDocument();
        if (!closed && owner->events.loadStarted) owner->events.loadStarted();
    }
    bool decide(const QUrl& url, bool mainFrame, NavigationKind kind) {
        const auto& policy = configuration.navigationPolicy;
        const bool allowed =
            !policy || policy(NavigationRequest{url.toString(QUrl::FullyEncoded).toStdString(), mainFrame, kind});
        if (mainFrame && pendingStart) {
            if (allowed) {
                begin();
            } else {
                pendingStart = false;
                refusedStart = true;
            }
        } else if (mainFrame) {
            decided = std::make_pair(url, allowed);
        }
        return allowed;
    }

    // The document went away: nothing queued or awaited for it is answered.
    void forgetDocument() {
        bridgeReady = false;
        queued.clear();
        auto waiting = std::move(answers);
        answers.clear();
        for (auto& [id, done] : waiting)
            if (done) done(std::nullopt);
    }
};

void Bridge::post(const QString& json) {
    auto& events = parts_->owner->events;
    if (parts_->closed || !events.message) return;
    const auto message = pageMessage(json.toStdString());
    if (!message) return;
    events.message(*message, parts_->page->url().toString(QUrl::FullyEncoded).toStdString());
}

void Bridge::ready() {
    if (parts_->bridgeReady) return;
    parts_->bridgeReady = true;
    auto queued = std::move(parts_->queued);
    parts_->queued.clear();
    for (auto& [id, payload] : queued) Q_EMIT hostCall(id, payload);
}

void Bridge::answer(int callId, bool accepted) {
    auto it = parts_->answers.find(callId);
    if (it == parts_->answers.end()) return;
    auto done = std::move(it->second);
    parts_->answers.erase(it);
    if (done) done(accepted);
}

QtWebView::QtWebView(WebViewConfiguration configuration) : parts_(std::make_unique<Parts>()) {
    auto& p = *parts_;
    p.owner = this;
    p.configuration = std::move(configuration);
    for (auto& c : p.configuration.host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!webPagesAvailable()) {
        // No profile, page or view: the engine would end the process.
        p.unavailable = new UnavailablePage();
        return;
    }

    if (!p.configuration.sharedProfile.empty())
        p.profile = sharedProfiles()[p.configuration.sharedProfile].lock();
    if (!p.profile) {
        // No storage name: off the record, nothing reaches the disk.
        p.profile = std::make_shared<QWebEngineProfile>();
        if (!p.configuration.sharedProfile.empty()) sharedProfiles()[p.configuration.sharedProfile] = p.profile;
        if (!p.configuration.scheme.empty() && p.configuration.handler)
            p.profile->installUrlSchemeHandler(QByteArray::fromStdString(p.configuration.scheme),
                                               new SchemeHandlerQt(p.configuration.handler,
                                                                   p.configuration.handlerOnWorker,
                                                                   p.configuration.contentPolicy, p.profile.get()));
        for (const auto& scheme : p.configuration.failingSchemes)
            p.profile->installUrlSchemeHandler(QByteArray::fromStdString(scheme),
                                               new FailingSchemeHandler(p.profile.get()));
        if (p.configuration.privateRequestsOnly)
            p.profile->setUrlRequestInterceptor(
                new Interceptor(p.configuration.scheme, p.configuration.host, p.profile.get()));
        QObject::connect(p.profile.get(), &QWebEngineProfile::downloadRequested,
                         [](QWebEngineDownloadRequest* download) { download->cancel(); });
    }

    p.page = std::make_unique<Page>(p.profile.get(), [&p](const QUrl& url, bool mainFrame, NavigationKind kind) {
        return p.decide(url, mainFrame, kind);
    });
    auto* page = p.page.get();
    auto* settings = page->settings();
    if (!p.configuration.pageScripts) {
        // Qt applies this to the main world only; the host's scripts run in
        // the application world.
        settings->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
        settings->setAttribute(QWebEngineSettings::LinksIncludedInFocusChain, true);
        settings->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
        settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
        settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    }
    if (const auto& colour = p.configuration.backgroundColor)
        page->setBackgroundColor(QColor::fromRgbF(static_cast<float>((*colour)[0]), static_cast<float>((*colour)[1]),
                                                  static_cast<float>((*colour)[2])));
    settings->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    settings->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, true);
    if (!p.configuration.creationScript.empty()) {
        QWebEngineScript script;
        script.setName(QStringLiteral("velmar-creation"));
        script.setSourceCode(qs(p.configuration.creationScript));
        script.setInjectionPoint(QWebEngineScript::DocumentCreation);
        script.setWorldId(p.configuration.pageScripts ? QWebEngineScript::MainWorld : QWebEngineScript::ApplicationWorld);
        script.setRunsOnSubFrames(false);
        page->scripts().insert(script);
    }

    QObject::connect(page, &QWebEnginePage::certificateError, [](const QWebEngineCertificateError& error) {
        auto refused = error;
        refused.rejectCertificate();
    });
    QObject::connect(page, &QWebEnginePage::featurePermissionRequested,
                     [page](const QUrl& origin, QWebEnginePage::Feature feature) {
                         page->setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
                     });
    QObject::connect(page, &QWebEnginePage::fileSystemAccessRequested,
                     [](QWebEngineFileSystemAccessRequest request) { request.reject(); });
    QObject::connect(page, &QWebEnginePage::fullScreenRequested,
                     [](QWebEngineFullScreenRequest request) { request.reject(); });
    QObject::connect(page, &QWebEnginePage::registerProtocolHandlerRequested,
                     [](QWebEngineRegisterProtocolHandlerRequest request) { request.reject(); });

    QWebEngineScript noWebRTC;
    noWebRTC.setName(QStringLiteral("velmar-no-webrtc"));
    noWebRTC.setSourceCode(QString::fromUtf8(noWebRTCSource));
    noWebRTC.setInjectionPoint(QWebEngineScript::DocumentCreation);
    noWebRTC.setWorldId(QWebEngineScript::MainWorld);
    noWebRTC.setRunsOnSubFrames(true);
    page->scripts().insert(noWebRTC);

    if (p.configuration.bridge) {
        p.bridge = std::make_unique<Bridge>(&p);
        p.channel = std::make_unique<QWebChannel>();
        p.channel->registerObject(QStringLiteral("velmarBridge"), p.bridge.get());
        page->setWebChannel(p.channel.get(), QWebEngineScript::ApplicationWorld);
        QFile library(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
        library.open(QIODevice::ReadOnly);
        QWebEngineScript shim;
        shim.setName(QStringLiteral("velmar-bridge"));
        shim.setSourceCode(QString::fromUtf8(library.readAll()) + QString::fromUtf8(shimSource));
        shim.setInjectionPoint(QWebEngineScript::DocumentCreation);
        shim.setWorldId(QWebEngineScript::ApplicationWorld);
        shim.setRunsOnSubFrames(false);
        page->scripts().insert(shim);
    }

    QObject::connect(page, &QWebEnginePage::loadingChanged, [this](const QWebEngineLoadingInfo& info) {
        auto& parts = *parts_;
        if (parts.closed) return;
        switch (info.status()) {
            case QWebEngineLoadingInfo::LoadStartedStatus: {
                parts.refusedStart = false;
                auto decided = std::exchange(parts.decided, std::nullopt);
                if (decided && decided->first == info.url()) {
                    if (decided->second) {
                        parts.begin();
                    } else {
                        parts.refusedStart = true;
                    }
                } else {
                    parts.pendingStart = true;
                }
                break;
            }
            case QWebEngineLoadingInfo::LoadSucceededStatus:
                if (parts.pendingStart) parts.begin();
                // A same-document navigation keeps its shim, which says so.
                if (parts.bridge && !parts.bridgeReady) Q_EMIT parts.bridge->probe();
                if (events.loadFinished) events.loadFinished(info.url().toString(QUrl::FullyEncoded).toStdString());
                break;
            case QWebEngineLoadingInfo::LoadStoppedStatus:
                // The end of a navigation the policy refused, or never began.
                if (std::exchange(parts.refusedStart, false) || std::exchange(parts.pendingStart, false)) break;
                if (events.loadFailed) events.loadFailed(LoadError{-999, "The load was cancelled.", true});
                break;
            case QWebEngineLoadingInfo::LoadFailedStatus:
                if (std::exchange(parts.refusedStart, false)) break;
                if (parts.pendingStart) parts.begin();
                if (events.loadFailed) events.loadFailed(LoadError{info.errorCode(), info.errorString().toStdString(), false});
                break;
        }
    });
    QObject::connect(page, &QWebEnginePage::urlChanged, [this](const QUrl& url) {
        if (!parts_->closed && events.urlChanged) events.urlChanged(url.toString(QUrl::FullyEncoded).toStdString());
    });
    // No window is ever made (createWindow gives none); the owner gets the address.
    QObject::connect(page, &QWebEnginePage::newWindowRequested, [this](QWebEngineNewWindowRequest& request) {
        if (!parts_->closed && events.newWindowRequested)
            events.newWindowRequested(request.requestedUrl().toString(QUrl::FullyEncoded).toStdString());
    });
    QObject::connect(page, &QWebEnginePage::renderProcessTerminated,
                     [this](QWebEnginePage::RenderProcessTerminationStatus, int) {
                         parts_->forgetDocument();
                         if (!parts_->closed && events.contentProcessEnded) events.contentProcessEnded();
                     });

    p.view = new QWebEngineView();
    p.view->setPage(page);
    // No menu: its entries would navigate or open what the policy refuses.
    p.view->setContextMenuPolicy(Qt::NoContextMenu);
}

QtWebView::~QtWebView() {
    auto& p = *parts_;
    *p.alive = false;
    events = {};
    p.answers.clear();
    if (p.view) delete p.view.data();
    if (p.unavailable) delete p.unavailable.data();
    // The page before its profile, which Qt WebEngine requires.
    p.page.reset();
    p.channel.reset();
    p.bridge.reset();
    p.profile.reset();
}

void QtWebView::load(const std::string& url) {
    if (parts_->page) parts_->page->load(QUrl(qs(url)));
}

void QtWebView::reload() {
    if (parts_->page) parts_->page->triggerAction(QWebEnginePage::Reload);
}

void QtWebView::stopLoading() {
    if (parts_->page) parts_->page->triggerAction(QWebEnginePage::Stop);
}

std::string QtWebView::url() const {
    return parts_->page ? parts_->page->url().toString(QUrl::FullyEncoded).toStdString() : std::string();
}

void QtWebView::callPage(const std::string& function, const nlohmann::json& arguments,
                         std::function<void(std::optional<bool>)> done) {
    auto& p = *parts_;
    if (!p.bridge || !p.page) {
        if (done) done(std::nullopt);
        return;
    }
    nlohmann::json call = {{"function", function}, {"arguments", arguments.is_array() ? arguments : nlohmann::json::array({arguments})}};
    const QString payload = qs(call.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    const int id = p.nextCall++;
    if (done) p.answers[id] = std::move(done);
    // Without an answer wanted the page is told so by the id 0.
    const int sent = p.answers.count(id) ? id : 0;
    if (p.bridgeReady)
        Q_EMIT p.bridge->hostCall(sent, payload);
    else
        p.queued.emplace_back(sent, payload);
}

namespace {
nlohmann::json toJSON(const QVariant& value) {
    if (!value.isValid() || value.isNull()) return nullptr;
    QJsonArray wrapper;
    wrapper.append(QJsonValue::fromVariant(value));
    try {
        return nlohmann::json::parse(QJsonDocument(wrapper).toJson(QJsonDocument::Compact).toStdString()).at(0);
    } catch (const nlohmann::json::exception&) {
        return nullptr;
    }
}
}  // namespace

void QtWebView::evaluate(const std::string& script, std::function<void(const nlohmann::json&)> done) {
    if (!parts_->page) return;
    std::weak_ptr<bool> alive = parts_->alive;
    const auto world = parts_->configuration.pageScripts ? QWebEngineScript::MainWorld : QWebEngineScript::ApplicationWorld;
    parts_->page->runJavaScript(qs(script), world, [alive, done](const QVariant& value) {
        if (alive.expired() || !done) return;
        done(toJSON(value));
    });
}

void QtWebView::find(const std::string& text, bool backward, bool caseSensitive,
                     std::function<void(const FindResult&)> done) {
    if (!parts_->page) {
        if (done) done(FindResult{});
        return;
    }
    QWebEnginePage::FindFlags flags;
    if (backward) flags |= QWebEnginePage::FindBackward;
    if (caseSensitive) flags |= QWebEnginePage::FindCaseSensitively;
    std::weak_ptr<bool> alive = parts_->alive;
    parts_->page->findText(qs(text), flags, [alive, done](const QWebEngineFindTextResult& result) {
        if (alive.expired() || !done) return;
        done(FindResult{result.numberOfMatches(), result.activeMatch()});
    });
}

void QtWebView::close() {
    auto& p = *parts_;
    p.closed = true;
    p.forgetDocument();
    p.configuration.navigationPolicy = [](const NavigationRequest& request) { return request.url.rfind("data:", 0) == 0; };
    if (!p.page) return;
    p.page->triggerAction(QWebEnginePage::Stop);
    p.page->setHtml(
        QStringLiteral("<!doctype html><meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'\">"));
}

void QtWebView::setDocumentScript(const std::string& source) {
    if (!parts_->page) return;
    auto& scripts = parts_->page->scripts();
    for (const auto& script : scripts.find(QString::fromLatin1(documentScriptName))) scripts.remove(script);
    if (source.empty()) return;
    QWebEngineScript script;
    script.setName(QString::fromLatin1(documentScriptName));
    script.setSourceCode(qs(source));
    script.setInjectionPoint(QWebEngineScript::DocumentReady);
    script.setWorldId(parts_->configuration.pageScripts ? QWebEngineScript::MainWorld
                                                        : QWebEngineScript::ApplicationWorld);
    script.setRunsOnSubFrames(false);
    scripts.insert(script);
}

void QtWebView::focus() {
    if (parts_->view) parts_->view->setFocus(Qt::OtherFocusReason);
}

QWidget* QtWebView::widget() const {
    if (parts_->unavailable) return parts_->unavailable.data();
    return parts_->view.data();
}

QWebEnginePage* QtWebView::page() const { return parts_->page.get(); }

std::unique_ptr<WebView> QtWebViewFactory::make(WebViewConfiguration configuration) {
    return std::make_unique<QtWebView>(std::move(configuration));
}

}  // namespace VelmarWebView

#include "QtWebView.moc"
