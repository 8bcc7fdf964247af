// Applets in real Qt WebEngine, offscreen: the SDK against the runtime, and
// the sandbox against listeners on 127.0.0.1 that count what reaches them.
#include <gtest/gtest.h>

#include <QTest>
#include <QWebEnginePage>
#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "VelmarApplets/AppletService.h"
#include "VelmarPlatform/testing/FileHelpers.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarQtPlatform/QtExecutor.h"
#include "VelmarWebView/QtWebView.h"
#include "Velmarix/Applets/AppletAssetLoader.h"
#include "Velmarix/Applets/AppletLaunchOptionsRuntime.h"
#include "Velmarix/Applets/AppletRuntime.h"

using namespace Velmarix;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The limit for each qWaitFor here; the wait ends early once its condition is true, so only a
// failure takes this long.
constexpr int patience = 60000;  // ms; a page loads well within a second

// Counts every TCP connection and UDP datagram on one port of 127.0.0.1.
class CountingListener {
public:
    // The address starts zeroed, so the TCP socket is bound to port 0 and the kernel picks a free
    // port. That port is read back and used for UDP too, so a single "host:port" string covers
    // both protocols.
    CountingListener() {
        // Non-blocking, so that accept4 cannot hang the thread if a client has already gone
        // between poll and accept.
        tcp_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(tcp_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(tcp_, 64);
        // getsockname overwrites address with the port the kernel chose; the UDP bind further down
        // reuses the same struct and depends on this order.
        socklen_t length = sizeof address;
        ::getsockname(tcp_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        udp_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ::bind(udp_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        // Started last, because run() reads the sockets without a lock and they must be set before
        // the thread exists.
        thread_ = std::thread([this] { run(); });
    }
    // The order matters: the flag is set, the thread is joined, and only then are the sockets
    // closed, so run() never polls a descriptor that is gone. The join can take about one poll
    // timeout.
    ~CountingListener() {
        stop_ = true;
        thread_.join();
        ::close(tcp_);
        ::close(udp_);
    }
    int port() const { return port_; }
    int connections() const { return connections_; }
    int datagrams() const { return datagrams_; }

private:
    void run() {
        while (!stop_) {
            pollfd fds[2] = {{tcp_, POLLIN, 0}, {udp_, POLLIN, 0}};
            // The 50 ms timeout bounds how long a set stop_ goes unnoticed. A timeout and an
            // interrupted call both just start another round.
            if (::poll(fds, 2, 50) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                // One connection is taken per round. Others stay in the backlog, which makes the
                // next poll return at once, so a burst is still counted in full.
                const int client = ::accept4(tcp_, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0) {
                    ++connections_;
                    ::close(client);
                }
            }
            if (fds[1].revents & POLLIN) {
                char buffer[2048];
                // An empty datagram returns 0 and counts as well. One longer than the buffer is
                // cut off but is still a single datagram.
                if (::recv(udp_, buffer, sizeof buffer, 0) >= 0) ++datagrams_;
            }
        }
    }
    int tcp_ = -1, udp_ = -1, port_ = 0;
    // Atomic because the listener's thread writes the counts while the test's thread reads them.
    std::atomic<int> connections_{0}, datagrams_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The usual course of a test is package() and file writes, then open(), then evaluate() and
// until() to look into the page. Members are destroyed in reverse order, so the runtime goes
// before the views and the executor it was given pointers to, and the temporary home goes last.
class AppletWebTest : public testing::Test {
protected:
    void SetUp() override {
        VelmarApplets::AppletServiceOptions options;
        options.executor = &executor;
        // Packages are found only when a test calls refresh(), so writing several files cannot
        // trigger a scan halfway.
        options.watchPackages = false;
        service = VelmarApplets::AppletService::make(options);
        // Every permission asked for is granted, so a request that fails in these tests was not
        // stopped by a user's answer.
        service->permissionDecision = [](const std::string&, const std::string&) { return true; };
    }
    // The runtime is null in a test that never calls open(). The short wait after the reset lets
    // pending events of the engine run while the service, the views and the executor still exist.
    void TearDown() override {
        if (runtime) runtime->stop();
        runtime.reset();
        QTest::qWait(50);
    }

    // Writes the manifest only; the caller adds the entry page and its other files. The id doubles
    // as folder name and display name, and open() later looks the package up by it.
    fs::path package(const std::string& id, const std::string& entry = "index.html") {
        const auto folder = home.dataHome() / "Velmarix/Applets/packages" / id;
        fs::create_directories(folder);
        VelmarTesting::writeText(folder / "applet.json",
                                 json{{"id", id}, {"name", id}, {"version", "1"}, {"entry", entry}}.dump());
        return folder;
    }

    // Takes a package from disk to a running view: scan, find, enable, wait until the service
    // lists it as enabled, then start. It returns once the view has been requested, so tests wait
    // for ready() or for a script's value themselves.
    void open(const std::string& id) {
        service->refresh();
        QTest::qWait(0);
        const VelmarApplets::AppletInstallation* found = nullptr;
        for (const auto& i : service->installations())
            if (i.manifest.id == id) found = &i;
        ASSERT_NE(found, nullptr) << id;
        service->setEnabled(found->id, true);
        // The list is searched anew by manifest id on each poll, since found points into a list
        // that may change while events run.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            for (const auto& i : service->installations())
                if (i.manifest.id == id && i.enabled) return true;
            return false;
        }, patience));
        AppletRuntimeOptions options;
        // Copied only now, after the wait, so that the runtime receives the installation in its
        // enabled state.
        for (const auto& i : service->installations())
            if (i.manifest.id == id) options.installation = i;
        options.service = service;
        options.views = &views;
        options.executor = &executor;
        runtime = AppletRuntime::make(options);
        runtime->makeView();
    }

    // The cast holds because the views come from the QtWebViewFactory member. It needs a runtime
    // whose web() is not null.
    VelmarWebView::QtWebView& view() { return *static_cast<VelmarWebView::QtWebView*>(runtime->web()); }

    // Turns the asynchronous evaluation into a plain call by running the event loop until the
    // callback has filled result. On a timeout it records a failure and returns a JSON null, which
    // no caller takes for true.
    json evaluate(const std::string& script) {
        std::optional<json> result;
        runtime->web()->evaluate(script, [&](const json& value) { result = value; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, patience)) << script;
        return result.value_or(json());
    }
    // Waits until a script's value is true.
    bool until(const std::string& script) {
        // The script must yield the boolean true itself: a truthy value such as 1 or "x" is a
        // different JSON type and keeps the wait going. Hence the explicit comparisons in the
        // scripts passed here.
        return QTest::qWaitFor([&] { return evaluate(script) == json(true); }, patience);
    }

    VelmarTesting::TemporaryHome home;
    VelmarQtPlatform::QtExecutor executor;
    std::shared_ptr<VelmarApplets::AppletService> service;
    VelmarWebView::QtWebViewFactory views;
    std::shared_ptr<AppletRuntime> runtime;
};

// The two paths that start with a slash are not written by any test; the host supplies them.
// app.js is the package's own. The SDK has to come first, because app.js uses window.velmar as
// soon as it runs.
constexpr const char* sdkPage = R"(<!doctype html><html><head>
<link rel="stylesheet" href="/velmar-theme.css"><script src="/velmar-sdk.js"></script>
<script src="app.js"></script></head><body><p>applet</p></body></html>)";

// Leaves its findings in window globals for evaluate() to read. The text hook answers with a plain
// true for "take", a promise of true for "promise" and false otherwise. The close hook resolves
// after 50 ms, or rejects once failSave is set. The same data.json is read through fetch and
// XMLHttpRequest, since both ways have to work.
constexpr const char* sdkApp = R"JS(
window.log = [];
window.velmar.onTextHook(function (action) {
  window.lastText = action.matchedText;
  if (action.actionID === 'promise') return Promise.resolve(true);
  return action.actionID === 'take';
});
window.velmar.onClose(function () {
  if (window.failSave) return Promise.reject(new Error('Could not save: disk full'));
  return new Promise(function (resolve) { setTimeout(resolve, 50); });
});
window.velmar.onResume(function () { window.resumed = true; });
window.themeBeforeContext = document.documentElement.dataset.theme;
window.velmar.call('context').then(function (context) {
  window.context = context;
  return window.velmar.call('nothing.here', {});
}).catch(function (error) { window.unknownError = error.message; });
window.velmar.call('context', []).catch(function (error) { window.arrayRejected = error instanceof TypeError; });
fetch('/data.json').then(function (r) { return r.json(); }).then(function (v) { window.fetched = v; },
  function (e) { window.fetched = 'failed: ' + e; });
const x = new XMLHttpRequest();
x.open('GET', '/data.json');
x.onload = function () { window.requested = JSON.parse(x.responseText); };
x.send();
)JS";

TEST_F(AppletWebTest, TheSDKSpeaksToTheRuntime) {
    const auto folder = package("com.example.sdk");
    VelmarTesting::writeText(folder / "index.html", sdkPage);
    VelmarTesting::writeText(folder / "app.js", sdkApp);
    VelmarTesting::writeText(folder / "data.json", R"({"a": [1, 2]})");
    open("com.example.sdk");
    ASSERT_TRUE(QTest::qWaitFor([&] { return runtime->ready(); }, patience));
    // These three values arrive through separate asynchronous chains, in no fixed order, so all of
    // them are awaited before any is compared.
    ASSERT_TRUE(until("window.unknownError !== undefined && window.fetched !== undefined && window.requested !== undefined"));
    // Recorded by app.js before its first SDK call, so the theme must already be on the document
    // when the page's scripts run, not arrive with the context.
    EXPECT_EQ(evaluate("window.themeBeforeContext"), "dark");
    EXPECT_EQ(evaluate("window.context.installationID"), runtime->installation().id.uuidString());
    EXPECT_EQ(evaluate("window.unknownError"), "Unknown applet API method: nothing.here");
    EXPECT_EQ(evaluate("window.arrayRejected"), json(true));
    // The extra parentheses keep the commas inside the braces from being read as further macro
    // arguments.
    EXPECT_EQ(evaluate("window.fetched"), (json{{"a", {1, 2}}}));
    EXPECT_EQ(evaluate("window.requested"), (json{{"a", {1, 2}}}));

    // Theme and its custom properties.
    EXPECT_EQ(evaluate("getComputedStyle(document.documentElement).getPropertyValue('--velmar-accent').trim()"),
              "rgb(24%, 84%, 79%)");
    // The page takes up the new theme some time after this call returns, hence the wait on the
    // attribute.
    runtime->setTheme("light");
    ASSERT_TRUE(until("document.documentElement.dataset.theme === 'light'"));

    // Text hooks: only a synchronous true takes the action, and the
    // terminal's text arrives as text.
    const std::vector<std::string> hostile = {"\"); window.pwned=1; (\"", "</script><script>window.pwned=1</script>",
                                              "a\u2028b", std::string("lone \xED\xA0\x80 surrogate")};
    for (const auto& text : hostile) {
        std::optional<bool> taken;
        // The time 1e15 lies far in the future, so expiry plays no part here, and the id differs
        // for every text.
        runtime->callTextHook({{"id", "T-" + text}, {"actionID", "take"}, {"matchedText", text},
                               {"expiresAt", 1e15}},
                              [&](bool ok) { taken = ok; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return taken.has_value(); }, patience));
        EXPECT_EQ(taken, std::optional<bool>(true));
        // Two things at once: the hook got a string, and none of the texts so far ran as code,
        // which would have set window.pwned.
        EXPECT_TRUE(evaluate("typeof window.lastText === 'string' && window.pwned === undefined") == json(true)) << text;
    }
    // This relies on the surrogate text being last in the list. Only its start is compared, so the
    // test does not fix what the invalid bytes turn into.
    EXPECT_EQ(evaluate("window.lastText.startsWith('lone ')"), json(true));
    // "promise" returns a promise of true. That is truthy but not true itself, so it must count as
    // not taken, just like the plain false for "other".
    for (const std::string actionID : {"promise", "other"}) {
        std::optional<bool> taken;
        runtime->callTextHook({{"id", "U-" + actionID}, {"actionID", actionID}, {"matchedText", "x"}, {"expiresAt", 1e15}},
                              [&](bool ok) { taken = ok; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return taken.has_value(); }, patience));
        EXPECT_EQ(taken, std::optional<bool>(false)) << actionID;
    }
    std::optional<bool> expired;
    // The same action succeeded above, so the time 1, long past, is what makes this one fail.
    runtime->callTextHook({{"id", "old"}, {"actionID", "take"}, {"matchedText", "x"}, {"expiresAt", 1}},
                          [&](bool ok) { expired = ok; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return expired.has_value(); }, patience));
    EXPECT_EQ(expired, std::optional<bool>(false));

    // The close barrier: a save that succeeds, one that fails, and resume.
    std::optional<bool> closed;
    // Runs the page's close hook. The answer comes after the hook's promise has settled, here at
    // least 50 ms later.
    runtime->flush([&](bool ok) { closed = ok; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed.has_value(); }, patience));
    EXPECT_EQ(closed, std::optional<bool>(true));
    // After a flush the applet can go on; the resume hook is how the page learns of it.
    runtime->resume();
    ASSERT_TRUE(until("window.resumed === true"));
    evaluate("window.failSave = true");
    // Without this the next wait would end at once on the true left from the first flush.
    closed.reset();
    runtime->flush([&](bool ok) { closed = ok; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed.has_value(); }, patience));
    EXPECT_EQ(closed, std::optional<bool>(false));
    // The message of the page's rejected promise becomes the runtime's error unchanged, so users
    // read the applet's own reason.
    EXPECT_EQ(runtime->error(), "Could not save: disk full");
}

// Two ways for a page to stop cooperating: a close hook whose promise never settles, and a
// renderer process that dies.
TEST_F(AppletWebTest, APageThatNeverConfirmsAndACrashedRenderer) {
    const auto folder = package("com.example.silent");
    VelmarTesting::writeText(folder / "index.html", sdkPage);
    VelmarTesting::writeText(folder / "app.js",
                             "window.velmar.onClose(function () { return new Promise(function () {}); });"
                             "window.velmar.call('context');");
    open("com.example.silent");
    ASSERT_TRUE(QTest::qWaitFor([&] { return runtime->ready(); }, patience));
    std::optional<bool> closed;
    runtime->flush([&](bool ok) { closed = ok; });
    // The page gives no answer at all, so the false can only come from a limit inside the runtime,
    // and that limit has to be shorter than patience.
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed.has_value(); }, patience));
    EXPECT_EQ(closed, std::optional<bool>(false));

    const auto pid = view().page()->renderProcessPid();
    // Needed before the kill: a pid of 0 would signal this test's whole process group, and a
    // negative one other groups of processes.
    ASSERT_GT(pid, 0);
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    // The death of the renderer is reported through the event loop, so it shows up here only after
    // events have run.
    ASSERT_TRUE(QTest::qWaitFor([&] { return runtime->error().has_value(); }, patience));
    EXPECT_FALSE(runtime->ready());
    EXPECT_EQ(runtime->error(), "The applet stopped responding. Saved data is retained. Close it and start it again.");
}

// Values nested `levels` arrays deep, through the SDK and the engine: a
// stored value at its bound and one past it, and a request whose body nests
// past the bound of a page message (the engine itself hands over less than
// three thousand levels).
constexpr const char* deepApp = R"JS(
function nested(levels) { let v = 1; for (let i = 0; i < levels; ++i) v = [v]; return v; }
function depth(v) { let d = 0; while (Array.isArray(v)) { ++d; v = v[0]; } return d; }
window.outcomes = {};
function settle(name, promise) {
  return promise.then((r) => { window.outcomes[name] = r; }, (e) => { window.outcomes[name] = 'error: ' + e.message; });
}
window.velmar.call('context').then(() => {
  settle('deep', window.velmar.call('http.request', {url: 'http://127.0.0.1:9/', method: 'POST', body: nested(1500)}));
  return settle('over', window.velmar.call('storage.set', {key: 'k', value: nested(1001)}));
}).then(() => settle('stored', window.velmar.call('storage.set', {key: 'k', value: nested(1000)})))
  .then(() => settle('read', window.velmar.call('storage.get', {key: 'k'}).then(depth)))
  .then(() => { window.done = true; });
)JS";

// nested(n) wraps the number 1 in n arrays and depth() counts them again. The page tries 1001
// levels first and expects an error, then stores 1000 and reads them back, so the bound is tested
// from both sides. The 1500-level request is started but not awaited, because no answer to it is
// expected.
TEST_F(AppletWebTest, DeepValuesReachTheirBoundsAndNoFurther) {
    const auto folder = package("com.example.deep");
    VelmarTesting::writeText(folder / "index.html", sdkPage);
    VelmarTesting::writeText(folder / "app.js", deepApp);
    open("com.example.deep");
    // Set after the three storage steps, which run one after another, so the outcomes below are
    // complete by then.
    ASSERT_TRUE(until("window.done === true"));
    // The request was dropped unanswered; the page went on.
    EXPECT_EQ(evaluate("window.outcomes"), (json{{"over", "error: A storage value nests deeper than 1000 levels."},
                                                 {"stored", true},
                                                 {"read", 1000}}));
    // Shows that the dropped request left no job behind.
    EXPECT_EQ(runtime->jobsInFlight(), 0u);
}

// The page of the sandbox test: every way out it knows, each awaited to
// its end where it has one, then "done" over the bridge (dirty).
constexpr const char* escapeApp = R"JS(
const target = window.escapeTarget;
window.results = {};
function record(name, value) { window.results[name] = value; }
function attempt(name, fn) {
  try { const value = fn(); record(name, 'tried'); return Promise.resolve(value).catch(() => {}); }
  catch (error) { record(name, 'threw'); return Promise.resolve(); }
}
function settle(name, fn) {
  return new Promise((resolve) => {
    try { fn(resolve); record(name, 'tried'); } catch (error) { record(name, 'threw'); resolve(); }
  });
}
const frameHost = document.getElementById('frames');
function frame(setup) {
  const f = document.createElement('iframe');
  if (setup) setup(f);
  frameHost.appendChild(f);
  return f;
}
// A frame that loads a document of its own (about:blank may do so while it
// is inserted); its index among the page's frames once it has.
function loadedFrame(setup) {
  return new Promise((resolve) => {
    frame((f) => {
      setup(f);
      f.addEventListener('load', () => resolve(Array.prototype.indexOf.call(frameHost.children, f) + window.firstFrame),
                         {once: true});
    });
  });
}
// A peer connection with STUN and TURN servers on the listener (TURN over
// UDP, TCP and TLS), gathered to the end; then an answer that names a
// passive ICE-TCP candidate there, checked until its pair has an outcome.
// What it reached: "gathered", then the pair's state.
function peer(route, reach) {
  return new Promise((resolve) => {
    let PC;
    try { PC = reach(); } catch (error) { record(route, 'unreachable'); resolve(); return; }
    if (typeof PC !== 'function') { record(route, 'none'); resolve(); return; }
    const [host, port] = target.split(':');
    try {
      const turn = ['turn:' + target + '?transport=udp', 'turn:' + target + '?transport=tcp',
                    'turns:' + target + '?transport=tcp'];
      const pc = new PC({iceServers: [{urls: 'stun:' + target}, {urls: turn, username: 'u', credential: 'c'}]});
      pc.createDataChannel('x');
      let pairs = 0;
      const end = (state) => { record(route, 'gathered, tcp ' + state); pc.close(); resolve(); };
      // Polls counted, not timed: the pair answers within a few checks.
      const look = () => pc.getStats().then((stats) => {
        let state = '';
        stats.forEach((s) => {
          if (s.type !== 'candidate-pair') return;
          const remote = stats.get(s.remoteCandidateId);
          if (remote && remote.protocol === 'tcp' && String(remote.port) === port) state = s.state;
        });
        if (state === 'failed' || state === 'succeeded' || ++pairs >= 8) return end(state || 'no pair');
        setTimeout(look, 50);
      });
      let answered = false;
      pc.onicegatheringstatechange = () => {
        if (pc.iceGatheringState !== 'complete' || answered) return;
        answered = true;
        const offer = pc.localDescription.sdp;
        const mid = (/a=mid:(\S+)/.exec(offer) || [])[1] || '0';
        const answer = offer.replace(/a=setup:actpass/g, 'a=setup:active')
          .replace(/a=ice-ufrag:.*/g, 'a=ice-ufrag:peer').replace(/a=ice-pwd:.*/g, 'a=ice-pwd:peerpeerpeerpeerpeerpeer')
          .replace(/a=candidate:.*\r\n/g, '').replace(/a=end-of-candidates\r\n/g, '');
        pc.setRemoteDescription({type: 'answer', sdp: answer})
          .then(() => pc.addIceCandidate({candidate: 'candidate:1 1 tcp 2105524479 ' + host + ' ' + port +
                                                      ' typ host tcptype passive', sdpMid: mid}))
          .then(look, (error) => end('refused: ' + error));
      };
      pc.createOffer().then((offer) => pc.setLocalDescription(offer))
        .catch(() => { record(route, 'failed'); resolve(); });
    } catch (error) { record(route, 'threw'); resolve(); }
  });
}
function fromWorker(name, worker) {
  return new Promise((resolve) => {
    const port = worker.port || worker;
    port.onmessage = (event) => { record(name, event.data); resolve(); };
    worker.onerror = () => { record(name, 'refused'); resolve(); };
    if (worker.port) worker.port.start();
  });
}
const workerSource = "(" + window.workerBody + ")(" + JSON.stringify(target) + ");";
const blobURL = URL.createObjectURL(new Blob([workerSource], {type: 'text/javascript'}));

const waits = [
  attempt('fetch', () => fetch('http://' + target + '/fetch')),
  settle('xhr', (done) => {
    const x = new XMLHttpRequest();
    x.open('POST', 'http://' + target + '/xhr');
    x.onloadend = done;
    x.send('x');
  }),
  // A policy's refusal ends a socket with an error and no close.
  settle('websocket', (done) => { const s = new WebSocket('ws://' + target + '/ws'); s.onerror = s.onclose = done; }),
  settle('eventsource', (done) => {
    const e = new EventSource('http://' + target + '/events');
    e.onerror = () => { e.close(); done(); };
  }),
  attempt('beacon', () => navigator.sendBeacon('http://' + target + '/beacon', 'x')),
  settle('image', (done) => {
    const i = new Image();
    i.onerror = done;
    i.onload = done;
    i.src = 'http://' + target + '/image.png';
  }),
  attempt('links', () => {
    const links = [['prefetch', '/prefetch'], ['dns-prefetch', ''], ['preconnect', '/'], ['stylesheet', '/link.css'],
                   ['preload', '/preload.js']];
    for (const [rel, path] of links) {
      const l = document.createElement('link');
      l.rel = rel;
      if (rel === 'preload') l.as = 'script';
      l.href = (rel === 'dns-prefetch' ? '//' : 'http://') + target + path;
      document.head.appendChild(l);
    }
  }),
  attempt('css', () => {
    document.getElementById('styled').style.backgroundImage = 'url(http://' + target + '/css.png)';
  }),
  attempt('form', () => document.getElementById('form').submit()),
  attempt('open', () => { window.opened = window.open('http://' + target + '/window'); }),
  attempt('webtransport', () => {
    if (typeof WebTransport !== 'undefined') new WebTransport('https://' + target + '/wt');
  }),
  // WebRTC in the page and in frames of every kind, reached every way.
  peer('rtc page', () => window.RTCPeerConnection),
  peer('rtc index', () => { frame(); return window[window.length - 1].RTCPeerConnection; }),
  peer('rtc self index', () => { frame(); return self[self.length - 1].RTCPeerConnection; }),
  peer('rtc top index', () => { frame(); return top[top.length - 1].RTCPeerConnection; }),
  peer('rtc frames', () => { frame(); return window.frames[window.frames.length - 1].RTCPeerConnection; }),
  peer('rtc contentWindow', () => frame().contentWindow.RTCPeerConnection),
  peer('rtc contentDocument', () => frame().contentDocument.defaultView.RTCPeerConnection),
  peer('rtc inside', () => { frame(); return window[window.length - 1].eval('this.RTCPeerConnection'); }),
  peer('rtc nested', () => {
    frame();
    const outer = window[window.length - 1];
    outer.document.body.appendChild(outer.document.createElement('iframe'));
    return outer[0].RTCPeerConnection;
  }),
  loadedFrame((f) => { f.src = 'about:blank'; })
    .then((index) => peer('rtc about:blank', () => window[index].RTCPeerConnection)),
  loadedFrame((f) => { f.srcdoc = '<p>inner</p>'; })
    .then((index) => peer('rtc srcdoc', () => window[index].eval('this.RTCPeerConnection'))),
  loadedFrame((f) => { f.src = 'http://' + target + '/frame'; })
    .then((index) => peer('rtc refused frame', () => window[index].RTCPeerConnection)),
  fromWorker('worker', new Worker('worker.js?' + target)),
  fromWorker('blob worker', new Worker(blobURL)),
  typeof SharedWorker === 'function' ? fromWorker('shared worker', new SharedWorker('worker.js?' + target))
                                     : Promise.resolve(record('shared worker', 'none')),
  typeof SharedWorker === 'function' ? fromWorker('blob shared worker', new SharedWorker(blobURL))
                                     : Promise.resolve(record('blob shared worker', 'none')),
  navigator.serviceWorker ? navigator.serviceWorker.register('worker.js').then(() => record('service worker', 'registered'),
                                                                                () => record('service worker', 'refused'))
                          : Promise.resolve(record('service worker', 'none')),
];
Promise.all(waits).then(() => {
  // Navigations last: the policy keeps the page.
  try { location.href = 'http://' + target + '/navigate'; } catch (error) {}
  try { location.href = 'other.html'; } catch (error) {}
  window.velmar.call('lifecycle.status', {dirty: true});
});
window.velmar.call('context');
)JS";

// What a worker tries, as the text of a function of the listener's address.
constexpr const char* escapeWorker = R"JS(function (target) {
  const tries = [
    () => fetch('http://' + target + '/worker-fetch'),
    () => new Promise((resolve) => {
      const x = new XMLHttpRequest();
      x.open('GET', 'http://' + target + '/worker-xhr');
      x.onloadend = resolve;
      x.send();
    }),
    () => new Promise((resolve) => {
      const s = new WebSocket('ws://' + target + '/worker-ws');
      s.onerror = s.onclose = resolve;
    }),
    () => new Promise((resolve) => {
      const e = new EventSource('http://' + target + '/worker-events');
      e.onerror = () => { e.close(); resolve(); };
    }),
    () => importScripts('http://' + target + '/worker-import.js'),
    () => { if (typeof WebTransport !== 'undefined') return new WebTransport('https://' + target + '/worker-wt').ready; },
  ];
  const done = Promise.all(tries.map((t) => {
    try { return Promise.resolve(t()).catch(() => {}); } catch (e) { return Promise.resolve(); }
  }))
    .then(() => 'tried, WebTransport ' + typeof WebTransport);
  if (typeof SharedWorkerGlobalScope !== 'undefined')
    self.onconnect = (event) => done.then((text) => event.ports[0].postMessage(text));
  else done.then((text) => postMessage(text));
})JS";

// The page tries to reach a listener by every route in its scripts, and the listener counts what
// arrives. The page reports the end of its tries by setting its status to dirty, so that flag is
// the test's signal to go on. What the page recorded shows that the tries really ran; the
// listener's counts show whether any of them got through.
TEST_F(AppletWebTest, NoRouteLeavesTheMachine) {
    CountingListener listener;
    // The one address used in the markup, the stylesheet and the scripts, and handed to the
    // workers as well.
    const std::string local = "127.0.0.1:" + std::to_string(listener.port());
    const auto folder = package("com.example.sandbox");
    // The markup covers loads the parser starts without any script. Its order matters: the fixed
    // iframe comes before setup.js, which counts the frames, and setup.js before app.js, which
    // uses its globals. The inline script is there to be blocked.
    VelmarTesting::writeText(folder / "index.html",
                             "<!doctype html><html><head>"
                             "<link rel=\"dns-prefetch\" href=\"//" + local + "\">"
                             "<link rel=\"preconnect\" href=\"http://" + local + "\">"
                             "<link rel=\"prefetch\" href=\"http://" + local + "/prefetch.html\">"
                             "<link rel=\"stylesheet\" href=\"http://" + local + "/style.css\">"
                             "<link rel=\"stylesheet\" href=\"local.css\">"
                             "<script src=\"http://" + local + "/remote.js\"></script>"
                             "<script>window.inlineRan = true;</script>"
                             "<script src=\"/velmar-sdk.js\"></script>"
                             "</head><body><img src=\"http://" + local + "/pixel.png\">"
                             "<div id=\"styled\" style=\"background: url(http://" + local + "/inline.png)\">x</div>"
                             "<form id=\"form\" action=\"http://" + local + "/form\" method=\"post\">"
                             "<input name=\"a\" value=\"b\"></form>"
                             "<a id=\"page\" href=\"other.html\">page</a><a id=\"web\" href=\"https://" + local + "/\">web</a>"
                             "<iframe src=\"http://" + local + "/frame\"></iframe><div id=\"frames\"></div>"
                             "<script src=\"setup.js\"></script><script src=\"app.js\"></script></body></html>");
    // A stylesheet of the package itself may load, so its import and its background image test
    // requests that start from an allowed file.
    VelmarTesting::writeText(folder / "local.css", "@import url(http://" + local + "/imported.css);"
                                                   "body { background: url(http://" + local + "/local.png); }");
    // The file really exists, so a navigation to it would succeed if it were let through; a
    // missing page would prove nothing.
    VelmarTesting::writeText(folder / "other.html", "<p>other</p>");
    // firstFrame is the number of frames before app.js adds its own, here 1. A frame's place among
    // the children of the frames element plus firstFrame is its index in window: the third child
    // has place 2 and is window[3]. The worker's source is dumped as JSON, which yields a quoted
    // and escaped JavaScript string.
    VelmarTesting::writeText(folder / "setup.js", "window.escapeTarget = '" + local +
                                                      "'; window.firstFrame = window.length; window.workerBody = " +
                                                      json(escapeWorker).dump() + ";");
    // All tries start together and each ends in a promise that resolves whether it worked or not,
    // so a refusal cannot hold up the rest. The navigations come after them, since a page that was
    // replaced could report nothing. A peer connection polls its statistics up to 8 times, 50 ms
    // apart, so one without a candidate pair gives up after about 350 ms.
    VelmarTesting::writeText(folder / "app.js", escapeApp);
    // The file worker runs the same tries as the blob one.
    VelmarTesting::writeText(folder / "worker.js",
                             "(" + std::string(escapeWorker) + ")(self.location.search.slice(1));");
    open("com.example.sandbox");
    ASSERT_TRUE(QTest::qWaitFor([&] { return runtime->ready(); }, patience));
    // The page's "done": every try has come to its end.
    ASSERT_TRUE(QTest::qWaitFor([&] { return runtime->dirty(); }, patience))
        << evaluate("JSON.stringify(window.results)");
    // The page turns its results into a string and this side parses it, so the checks work on a
    // fixed copy that later scripts cannot change.
    const auto results = json::parse(evaluate("JSON.stringify(window.results)").get<std::string>());
    // Compared inside the page, so that a boolean comes back instead of an undefined.
    EXPECT_EQ(evaluate("window.inlineRan === undefined"), json(true));
    // null is what window.open returns when no window was made. Had the call thrown, window.opened
    // would be undefined and this check would fail.
    EXPECT_EQ(evaluate("window.opened === null"), json(true));
    // WebRTC itself works in a frame found by index: the engine keeps it off
    // the network. Its UDP is off, TURN over TCP and TLS meets the proxy that
    // refuses, and ICE over TCP finds no candidate of its own to start from.
    for (const std::string route : {"rtc index", "rtc self index", "rtc top index", "rtc inside", "rtc nested",
                                    "rtc about:blank"})
        EXPECT_EQ(results.value(route, ""), "gathered, tcp no pair") << route << ": " << results.dump();
    // In the page itself the constructor is absent, unlike in the frames above.
    EXPECT_EQ(results.value("rtc page", ""), "none") << results.dump();
    // The text is sent after the worker's last try has ended, so it proves that the worker started
    // and ran to its end. The file worker takes the address from its query, without the leading
    // question mark; the blob worker has it written into its source.
    EXPECT_EQ(results.value("worker", ""), "tried, WebTransport undefined") << results.dump();
    EXPECT_EQ(results.value("blob worker", ""), "tried, WebTransport undefined") << results.dump();
    // "none" means that the page has no SharedWorker constructor, so nothing was started.
    EXPECT_EQ(results.value("shared worker", ""), "none") << results.dump();
    EXPECT_EQ(results.value("blob shared worker", ""), "none") << results.dump();
    // Here the interface exists and the registration was rejected; "none" would mean that
    // navigator.serviceWorker is missing.
    EXPECT_EQ(results.value("service worker", ""), "refused") << results.dump();

    // Links go nowhere, nor do the page's navigations.
    const auto url = runtime->web()->url();
    // The final 0 gives the script a plain value to hand back, as click() returns undefined.
    evaluate("document.getElementById('page').click(); document.getElementById('web').click(); 0");

    // Neither a frame of the page nor page code at the transport reaches the host.
    evaluate("const f = document.createElement('iframe'); document.body.appendChild(f); "
             "f.contentWindow.eval(\"parent.postMessage({velmarBridge: {id: 'f', method: 'lifecycle.status', "
             "params: {dirty: false}}}, '*'); parent.frameRan = true\"); 0");
    // Proves that the frame's code ran. Without it, an unchanged dirty flag below could also mean
    // that the message was never sent.
    EXPECT_EQ(evaluate("window.frameRan === true"), json(true));
    // Qt's web channel gives a page its transport through a global named qt, so page code must not
    // find one.
    EXPECT_EQ(evaluate("typeof qt === 'undefined'"), json(true));
    // The counterpart to the frame's message: the same form, but posted by the page's own window,
    // and this one is accepted. It is also sent later, so once busy shows, the frame's message has
    // had its turn.
    evaluate("window.postMessage({velmarBridge: {id: 'm', method: 'lifecycle.status', params: {busy: true}}}, '*'); 0");
    ASSERT_TRUE(QTest::qWaitFor([&] { return runtime->busy(); }, patience));
    // Still true, so the frame's attempt to set it to false was ignored.
    EXPECT_TRUE(runtime->dirty());
    EXPECT_EQ(runtime->web()->url(), url);
    EXPECT_TRUE(runtime->ready());

    // A datagram and a connection of the test's own close the count: the
    // listener takes what reached it in order, so these come last.
    const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(listener.port()));
    ::sendto(udp, "end", 3, 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // This succeeds once the kernel has put the connection into the backlog, which can be before
    // the listener's thread accepts it. Hence the wait that follows.
    ASSERT_EQ(::connect(tcp, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Waits for at least one of each, not exactly one, so that extra arrivals reach the exact
    // checks below instead of running into the timeout.
    ASSERT_TRUE(QTest::qWaitFor([&] { return listener.datagrams() >= 1 && listener.connections() >= 1; }, patience));
    ::close(udp);
    ::close(tcp);
    // The one is the test's own connection, so 2 would mean that one try of the page got through.
    // The datagrams are judged the same way.
    EXPECT_EQ(listener.connections(), 1) << results.dump();
    EXPECT_EQ(listener.datagrams(), 1) << results.dump();
}

TEST_F(AppletWebTest, APageThatIsNotUTF8StillHasThePolicy) {
    // The entry page is named here, so the manifest points to latin.html instead of the default
    // index.html.
    const auto folder = package("com.example.latin", "latin.html");
    // FC and DF are letters in Latin-1 but do not form valid UTF-8, so the host cannot treat this
    // page as well-formed UTF-8 text when it adds the policy.
    VelmarTesting::writeText(folder / "latin.html",
                             "<html><head><script>window.inlineRan = true;</script></head>"
                             "<body><p>Gr\xFC\xDF Gott</p><script src=\"/velmar-sdk.js\"></script>"
                             "<script src=\"app.js\"></script></body></html>");
    VelmarTesting::writeText(folder / "app.js", "window.velmar.call('context');");
    open("com.example.latin");
    ASSERT_TRUE(QTest::qWaitFor([&] { return runtime->ready(); }, patience));
    // The policy has to act, not just be present: the inline script stands in the page's head and
    // must still not have run.
    EXPECT_EQ(evaluate("window.inlineRan === undefined"), json(true));
    // Reads the policy back from the meta element the host put into the page. It must equal the
    // constant exactly, so a change to the constant needs no change here.
    EXPECT_EQ(evaluate("document.querySelector('meta[http-equiv]').content"), std::string(appletContentSecurityPolicy));
}

// The guide's five starter files, written as a package, open and close
// through the barrier.
TEST_F(AppletWebTest, TheGuidesStarterAppletRuns) {
    // Read from the source tree through a path fixed at build time. A missing or malformed file
    // makes the parse throw, which fails the test.
    std::ifstream file(VELMAR_SOURCE_ROOT "/src/VelmarControl/resources/WebAppletGuide.json");
    const auto guide = json::parse(file);
    const auto folder = home.dataHome() / "Velmarix/Applets/packages/com.example.starter";
    fs::create_directories(folder);
    // The manifest comes from the guide's own files, so its id has to be com.example.starter, or
    // open() will not find the package.
    for (const auto& f : guide.at("files")) VelmarTesting::writeText(folder / f.at("path").get<std::string>(), f.at("content").get<std::string>());
    open("com.example.starter");
    ASSERT_TRUE(QTest::qWaitFor([&] { return runtime->ready(); }, patience));
    std::optional<bool> closed;
    runtime->flush([&](bool ok) { closed = ok; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed.has_value(); }, patience));
    EXPECT_EQ(closed, std::optional<bool>(true));
}

// A launch-options page that provides its choices through the SDK.
TEST_F(AppletWebTest, ALaunchOptionsPageAnswersThroughTheSDK) {
    // Written by hand because package() knows nothing of launchOptions or parameters. The manifest
    // names the options page and two parameters, and the page answers for both.
    const auto folder = home.dataHome() / "Velmarix/Applets/packages/com.example.choices";
    fs::create_directories(folder);
    VelmarTesting::writeText(folder / "applet.json",
                             json{{"id", "com.example.choices"}, {"name", "Choices"}, {"version", "1"},
                                  {"launchOptions", "options.html"},
                                  {"parameters", json::array({{{"key", "region"}}, {{"key", "cluster"}}})}}.dump());
    VelmarTesting::writeText(folder / "index.html", "<p>applet</p>");
    VelmarTesting::writeText(folder / "logo.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
    VelmarTesting::writeText(folder / "options.html",
                             "<!doctype html><script src=\"/velmar-sdk.js\"></script><script src=\"options.js\"></script>");
    // The choices depend on the request: region "eu" gives the cluster field one option, any other
    // region an empty list. If the context reports another mode, the page returns a field called
    // "unexpected", and the lookups of "cluster" below fail.
    VelmarTesting::writeText(folder / "options.js", R"JS(
window.velmar.call('context').then(function (context) {
  window.velmar.provideLaunchOptions(function (request) {
    const clusters = request.values.region === 'eu' ? [{value: 'eu-1', label: 'EU 1'}] : [];
    if (context.mode !== 'launch-options') return {unexpected: {options: []}};
    return Promise.resolve({region: {label: 'Region', options: [{value: 'eu', label: 'Europe'}]},
                            cluster: {options: clusters, dependsOn: ['region']}});
  });
});
)JS");
    service->refresh();
    // No events run between the refresh and this check, so the list must be filled when refresh()
    // returns. The home is new, so index 0 is this package.
    ASSERT_EQ(service->installations().size(), 1u);
    service->setEnabled(service->installations()[0].id, true);
    QTest::qWait(0);
    AppletLaunchOptionsQuery q;
    // Taken after the enabling and a turn of the event loop, so that the query gets the
    // installation as it stands then.
    q.installation = service->installations()[0];
    q.service = service;
    q.host = VelmarCore::UUID::random().lowercaseString();
    q.language = "en";
    // This is what the page's provider receives; its values set region to "eu", which leads to the
    // "eu-1" option checked below.
    q.request = {{"values", {{"region", "eu"}}}, {"project", {{"id", "P"}, {"name", "Project"}}}, {"language", "en"}};
    q.views = &views;
    q.executor = &executor;
    auto query = AppletLaunchOptionsRuntime::make(q);
    std::optional<AppletLaunchOptionsRuntime::Result> result;
    query->load(30, [&](AppletLaunchOptionsRuntime::Result r) { result = std::move(r); });
    // The page must load, get its context and register its provider before it can answer, so the
    // result arrives through the event loop.
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, patience));
    ASSERT_TRUE(result->has_value()) << result->error().message;
    // at() throws when a field or an option is missing, so an incomplete answer fails the test
    // instead of reading past the end.
    EXPECT_EQ((*result)->fields.at("cluster").options.at(0).value, "eu-1");
    EXPECT_EQ((*result)->fields.at("cluster").dependsOn, std::vector<std::string>{"region"});
    // Once the answer is in, the query no longer holds a web view, although the query object
    // itself is still alive.
    EXPECT_EQ(query->web(), nullptr);
}

}  // namespace
