#include "VelmarWebView/WebViewSchemes.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QList>
#include <QWebEngineUrlScheme>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "VelmarPlatform/SystemLog.h"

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

// A TCP port on 127.0.0.1 that this process binds and never listens on, held
// for its whole life: a connect to it is refused at once, and no other
// program can take it meanwhile. 0 when none could be bound.
int deadPort() {
    const int held = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (held < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(held, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(held, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(held);
        return 0;
    }
    return ntohs(address.sin_port);  // the socket stays open until the process ends
}

// Switches of the engine that every view needs and no view setting offers.
// WebRTC opens its sockets past every request the interceptor sees, in
// frames no host script reaches (a frame without a source, found by index):
// the policy keeps it off UDP altogether, and its TCP (TURN over TCP, ICE
// over TCP) goes only through a proxy. So the application's engine gets a
// proxy that refuses every connection, loopback included: none of its views
// loads anything over the network (each lets through only its own scheme),
// and the one that must, the sign-in window, runs in a process of its own.
// Two interfaces go: WebTransport speaks QUIC over UDP past the interceptor,
// and a shared worker belongs to no frame, so neither its script nor its
// WebSockets reach the interceptor; a worker script, served without a
// header, has no content policy of its own to stop either. No view uses them.
constexpr const char* switchesVariable = "QTWEBENGINE_CHROMIUM_FLAGS";

bool prepared = false;
// Decided by prepareApplication(); a process that never calls it shows pages.
bool pagesAvailable = true;

std::function<std::string()>& unavailableText() {
    static std::function<std::string()> text;
    return text;
}

std::optional<std::string> environment(const char* name) {
    if (!qEnvironmentVariableIsSet(name)) return std::nullopt;
    return qgetenv(name).toStdString();
}

// The program's own arguments, read before the application object exists.
std::vector<std::string> programArguments() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    for (std::size_t at = 0; at < all.size();) {
        const auto end = all.find('\0', at);
        arguments.push_back(all.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return arguments;
}

std::optional<std::string>& given() {
    static std::optional<std::string> switches;
    return switches;
}

bool holdsNoSandbox(const std::string& switches) {
    for (const auto& entry : QByteArray::fromStdString(switches).simplified().split(' '))
        if (entry == "--no-sandbox") return true;
    return false;
}

// The engine reads no program argument once its switches are set, as they
// always are here: a "--no-sandbox" the user gave the program goes with
// their switches, to this engine and to an engine of its own alike.
void addEngineSwitches(EngineNetwork network, bool argumentNoSandbox) {
    if (qEnvironmentVariableIsSet(switchesVariable)) given() = qgetenv(switchesVariable).toStdString();
    if (argumentNoSandbox && !holdsNoSandbox(given().value_or("")))
        given() = given() && !given()->empty() ? *given() + " --no-sandbox" : std::string("--no-sandbox");
    const int port = network == EngineNetwork::none ? deadPort() : 0;
    qputenv(switchesVariable, QByteArray::fromStdString(engineSwitches(given().value_or(""), network, port)));
}

}  // namespace

void prepareApplication(EngineNetwork network) {
    if (prepared) return;
    // Before the switches are added: only the user's own count.
    const auto arguments = programArguments();
    pagesAvailable = webPagesAvailableFor(::geteuid(), environment("QTWEBENGINE_DISABLE_SANDBOX"),
                                          environment(switchesVariable), arguments);
    bool argumentNoSandbox = false;
    for (std::size_t i = 1; i < arguments.size(); ++i) argumentNoSandbox = argumentNoSandbox || arguments[i] == "--no-sandbox";
    if (!pagesAvailable)
        VelmarPlatform::SystemLog("Velmarix", "WebView")
            .error("Web pages are not shown: the program runs as root, where the web engine's sandbox cannot "
                   "start and the engine would end the program; run it as another user");
    prepared = true;
    for (const auto& entry : schemes) {
        QWebEngineUrlScheme scheme(entry.name);
        scheme.setSyntax(entry.syntax);
        scheme.setFlags(entry.flags);
        if (entry.defaultPort != QWebEngineUrlScheme::PortUnspecified) scheme.setDefaultPort(entry.defaultPort);
        QWebEngineUrlScheme::registerScheme(scheme);
    }
    addEngineSwitches(network, argumentNoSandbox);
    // Web views share their GL context with the application's own widgets.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

std::string engineSwitches(const std::string& given, EngineNetwork network, int refusingPort) {
    constexpr const char* removedInterfaces = "WebTransport,SharedWorker";
    constexpr const char* proxySwitches[] = {"--proxy-server", "--proxy-bypass-list", "--no-proxy-server",
                                             "--proxy-pac-url", "--proxy-auto-detect"};
    QList<QByteArray> switches = QByteArray::fromStdString(given).simplified().split(' ');
    switches.removeAll(QByteArray());
    bool merged = false;
    for (auto& entry : switches) {
        if (entry.startsWith("--force-webrtc-ip-handling-policy")) entry = QByteArray();
        if (network == EngineNetwork::none)
            for (const char* name : proxySwitches)
                if (entry == name || entry.startsWith(QByteArray(name) + '=')) entry = QByteArray();
        if (entry.startsWith("--disable-blink-features=")) {
            entry += QByteArray(",") + removedInterfaces;
            merged = true;
        }
    }
    switches.removeAll(QByteArray());
    switches.append("--force-webrtc-ip-handling-policy=disable_non_proxied_udp");
    if (!merged) switches.append(QByteArray("--disable-blink-features=") + removedInterfaces);
    if (network == EngineNetwork::none) {
        // Port 1 where no port could be held: privileged, and nothing listens there.
        switches.append(QByteArray("--proxy-server=http://127.0.0.1:") +
                        QByteArray::number(refusingPort > 0 ? refusingPort : 1));
        // "<-loopback>" takes loopback off the implicit bypass list.
        switches.append("--proxy-bypass-list=<-loopback>");
    }
    return switches.join(' ').toStdString();
}

bool webPagesAvailableFor(unsigned effectiveUser, const std::optional<std::string>& disableSandbox,
                          const std::optional<std::string>& engineSwitches, const std::vector<std::string>& arguments) {
    if (effectiveUser != 0) return true;
    if (disableSandbox && !disableSandbox->empty() && *disableSandbox != "0") return true;
    if (engineSwitches && holdsNoSandbox(*engineSwitches)) return true;
    for (std::size_t i = 1; i < arguments.size(); ++i)
        if (arguments[i] == "--no-sandbox") return true;
    return false;
}

bool webPagesAvailable() { return pagesAvailable; }

void setWebPagesAvailableForTesting(bool available) { pagesAvailable = available; }

void setWebPagesUnavailableText(std::function<std::string()> text) { unavailableText() = std::move(text); }

std::string webPagesUnavailableText() { return unavailableText() ? unavailableText()() : std::string(); }

std::optional<std::string> givenEngineSwitches() {
    if (!prepared && qEnvironmentVariableIsSet(switchesVariable)) return qgetenv(switchesVariable).toStdString();
    return given();
}

}  // namespace VelmarWebView
