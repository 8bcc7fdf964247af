#include "VelmarWebView/WebViewSchemes.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QList>
#include <QWebEngineUrlScheme>

#include <cstdlib>

namespace VelmarWebView {

namespace {

struct Scheme {
    const char* name;
    QWebEngineUrlScheme::Syntax syntax;
    QWebEngineUrlScheme::Flags flags;
    int defaultPort = QWebEngineUrlScheme::PortUnspecified;
};

// The one list of the application's schemes; none of them allows service
// workers.
const Scheme schemes[] = {
    {appletScheme, QWebEngineUrlScheme::Syntax::Host,
     QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled},
    {previewScheme, QWebEngineUrlScheme::Syntax::Host, QWebEngineUrlScheme::SecureScheme},
    {noteLinkScheme, QWebEngineUrlScheme::Syntax::Host, QWebEngineUrlScheme::Flags()},
    {releaseNotesScheme, QWebEngineUrlScheme::Syntax::HostAndPort, QWebEngineUrlScheme::SecureScheme, 443},
    {editorScheme, QWebEngineUrlScheme::Syntax::Host, QWebEngineUrlScheme::SecureScheme},
};

// Switches of the engine that every view needs and no view setting offers.
// WebRTC opens its sockets past every request the interceptor sees, in
// frames no host script reaches (a frame without a source, found by index):
// the policy keeps it off UDP altogether. Two interfaces go: WebTransport
// speaks QUIC over UDP past the interceptor, and a shared worker belongs to
// no frame, so neither its script nor its WebSockets reach the interceptor;
// a worker script, served without a header, has no content policy of its
// own to stop either. No view uses them.
void addEngineSwitches() {
    constexpr const char* removedInterfaces = "WebTransport,SharedWorker";
    constexpr const char* variable = "QTWEBENGINE_CHROMIUM_FLAGS";
    const QByteArray given = qgetenv(variable);
    QList<QByteArray> switches = given.simplified().split(' ');
    switches.removeAll(QByteArray());
    bool merged = false;
    for (auto& entry : switches) {
        if (entry.startsWith("--force-webrtc-ip-handling-policy")) entry = QByteArray();
        if (entry.startsWith("--disable-blink-features=")) {
            entry += QByteArray(",") + removedInterfaces;
            merged = true;
        }
    }
    switches.removeAll(QByteArray());
    switches.append("--force-webrtc-ip-handling-policy=disable_non_proxied_udp");
    if (!merged) switches.append(QByteArray("--disable-blink-features=") + removedInterfaces);
    qputenv(variable, switches.join(' '));
}

}  // namespace

void prepareApplication() {
    static bool done = false;
    if (done) return;
    done = true;
    for (const auto& entry : schemes) {
        QWebEngineUrlScheme scheme(entry.name);
        scheme.setSyntax(entry.syntax);
        scheme.setFlags(entry.flags);
        if (entry.defaultPort != QWebEngineUrlScheme::PortUnspecified) scheme.setDefaultPort(entry.defaultPort);
        QWebEngineUrlScheme::registerScheme(scheme);
    }
    addEngineSwitches();
    // Web views share their GL context with the application's own widgets.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

}  // namespace VelmarWebView
