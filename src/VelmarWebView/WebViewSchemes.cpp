#include "VelmarWebView/WebViewSchemes.h"

#include <QCoreApplication>
#include <QWebEngineUrlScheme>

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
    // Web views share their GL context with the application's own widgets.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

}  // namespace VelmarWebView
