// The web-view port over real Qt WebEngine (offscreen), and the fake held to
// the same table of loads.
#include <gtest/gtest.h>

#include <QTest>
#include <QWebEnginePage>
#include <QWidget>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <atomic>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <algorithm>
#include <map>
#include <set>
#include <sys/types.h>

#include "VelmarWebView/FakeWebView.h"
#include "VelmarWebView/QtWebView.h"
#include "VelmarWebView/WebViewSchemes.h"
#include "VelmarWebView/testing/WithoutWebPages.h"

using namespace VelmarWebView;
using nlohmann::json;

namespace {

// An upper bound, not a delay: `qWaitFor` returns as soon as its condition holds, so a generous
// value costs time only when something fails. Larger loads scale it, as in `4 * patience`, which
// is 240 s.
constexpr int patience = 60000;  // ms; loads take well under a second

// The page's side of the test: every host call is posted back, and calls of
// "accept" are accepted.
constexpr const char* pageScript = R"JS(
document.addEventListener('velmar-host', function (event) {
  const call = JSON.parse(event.detail);
  if (call.function === 'accept') event.preventDefault();
  if (call.function === 'measure') {
    window.postMessage({velmarBridge: {measured: call.arguments[0].length}}, '*');
    return;
  }
  window.postMessage({velmarBridge: {got: call.function, arguments: call.arguments, pwned: window.pwned === 1}}, '*');
});
window.postMessage({velmarBridge: {hello: location.pathname}}, '*');
)JS";

// Counts the TCP connections that reach one port of 127.0.0.1.
class CountingListener {
public:
    // Socket, port and listen queue are ready before the thread starts, so a connection made early
    // waits in the queue and is still counted. The address leaves its port at zero, which lets the
    // kernel choose a free one; `getsockname` then tells which.
    CountingListener() {
        // Non-blocking, because a connection seen by `poll` may be gone by the time `accept4`
        // runs; the call then returns -1 instead of holding the thread, and the destructor's join
        // with it.
        socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(socket_, 64);
        socklen_t length = sizeof address;
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd fd{socket_, POLLIN, 0};
                // The 50 ms timeout bounds how long the destructor waits. Without it a listener
                // nobody connects to would sleep in `poll` and not look at `stop_` again.
                if (::poll(&fd, 1, 50) <= 0) continue;
                const int client = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0) {
                    // Counted at the accept, before a byte is read, so a bare preconnect that
                    // sends nothing counts as much as a full request.
                    ++connections_;
                    ::close(client);
                }
            }
        });
    }
    // The order matters: the thread polls `socket_` until it is joined, so closing first could
    // leave it polling a descriptor number that something else has taken over.
    ~CountingListener() {
        stop_ = true;
        thread_.join();
        ::close(socket_);
    }
    int port() const { return port_; }
    int connections() const { return connections_; }

private:
    // Written only in the constructor before the thread starts, so plain integers do. The counter
    // and the stop flag are touched by both threads while it runs, hence atomic.
    int socket_ = -1, port_ = 0;
    std::atomic<int> connections_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A small site held in memory, its files keyed by path with the leading slash. The handler keeps a
// pointer to this object, so the object must stay in place and outlive every view that uses the
// handler.
struct Site {
    std::map<std::string, SchemeResponse> files;
    std::vector<std::string> requested;
    SchemeHandler handler() {
        return [this](const SchemeRequest& request) -> std::expected<SchemeResponse, SchemeFailure> {
            // Noted before the host is checked, so a request that is about to be denied leaves a
            // trace too. The test for foreign hosts depends on that.
            requested.push_back(request.url);
            const std::string prefix = std::string(appletScheme) + "://test-host";
            if (request.url.rfind(prefix, 0) != 0) return std::unexpected(SchemeFailure::denied);
            // Looked up at each request, so a test may add or change files after the view was
            // made, and a reload then sees the new body.
            auto it = files.find(request.url.substr(prefix.size()));
            if (it == files.end()) return std::unexpected(SchemeFailure::notFound);
            return it->second;
        };
    }
};

// Writes down what a view reports, in the order it arrives. The callbacks hold a pointer to this
// object, so it may be assigned to in place but not moved away while a view can still report.
struct Recorder {
    std::vector<std::string> events;
    std::vector<json> messages;
    std::vector<std::string> messageURLs;
    void attach(WebView& view) {
        view.events.loadStarted = [this] { events.push_back("started"); };
        view.events.loadFinished = [this](const std::string& url) { events.push_back("finished " + url); };
        view.events.loadFailed = [this](const LoadError& e) {
            // One callback gives two event names, so a test waiting for "failed" is not satisfied
            // by a load that was merely cancelled.
            events.push_back(e.cancelled ? "cancelled" : "failed");
        };
        view.events.urlChanged = [this](const std::string& url) { events.push_back("url " + url); };
        view.events.contentProcessEnded = [this] { events.push_back("ended"); };
        view.events.message = [this](const json& m, const std::string& url) {
            // The two lists grow together: the URL at an index belongs to the message at the same
            // index.
            messages.push_back(m);
            messageURLs.push_back(url);
        };
    }
    bool has(const std::string& event) const {
        return std::find(events.begin(), events.end(), event) != events.end();
    }
    // Gives the first message that has the key, in arrival order. A later one with the same key
    // stays hidden behind it, so a test that needs a fresh answer uses a key of its own.
    std::optional<json> messageWith(const std::string& key) const {
        for (const auto& m : messages)
            if (m.is_object() && m.contains(key)) return m;
        return std::nullopt;
    }
};

// Each test gets a fresh fixture. The views live in the test bodies and so end before the site,
// the recorder and the sets that their callbacks point into.
class WebViewTest : public testing::Test {
protected:
    void SetUp() override {
        // The tests lean on details of this page: two "alpha" for the search, one link to another
        // site and one within the host for the policy, and the script last, so that the elements
        // above it exist when it says hello.
        site.files["/index.html"] = {"text/html; charset=utf-8",
                                     "<!doctype html><title>t</title><p>alpha beta alpha</p>"
                                     "<a id=out href=\"https://example.com/\">out</a>"
                                     "<a id=other href=\"/other.html\">other</a>"
                                     "<script src=\"/page.js\"></script>"};
        site.files["/other.html"] = {"text/html; charset=utf-8", "<!doctype html><p>other</p>"};
        site.files["/page.js"] = {"text/javascript; charset=utf-8", pageScript};
    }

    // The recorder is attached before the view is handed out, so no event of the first load can be
    // missed.
    std::unique_ptr<QtWebView> make(bool bridge = true) {
        WebViewConfiguration configuration;
        configuration.scheme = appletScheme;
        configuration.host = "test-host";
        configuration.handler = site.handler();
        configuration.bridge = bridge;
        configuration.navigationPolicy = [this](const NavigationRequest& request) {
            // Every URL asked about is kept, refused ones included. That lets a test tell "asked
            // and refused" from "never asked".
            navigations.push_back(request.url);
            // The URL must match as a whole, fragment included: with only ".../index.html"
            // allowed, ".../index.html#part" is refused until it is added itself. Requests of
            // subframes are refused whatever their URL.
            return request.mainFrame && allowed.count(request.url) > 0;
        };
        auto view = std::make_unique<QtWebView>(std::move(configuration));
        recorder.attach(*view);
        return view;
    }

    // Waits for the hello as well as for the end of the load: the page posts it after adding its
    // listener, so host calls made from here on find someone to answer. Both checks search the
    // whole record, so a second load in one test needs the record cleared first. A failed ASSERT
    // leaves only this helper, not the test that called it.
    void loadIndex(QtWebView& view) {
        view.load(entry);
        ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.has("finished " + entry); }, patience));
        ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.messageWith("hello").has_value(); }, patience));
    }

    // Turns the view's asynchronous answer into a return value by running the event loop until it
    // comes. Scripts run for their effect end in `0`, so that their result is a plain number and
    // not a promise or an element.
    json evaluate(QtWebView& view, const std::string& script) {
        // Optional, because null is a proper answer: `undefined` arrives as null, and only the
        // empty state means that nothing came back yet.
        std::optional<json> result;
        view.evaluate(script, [&](const json& value) { result = value; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, patience)) << script;
        return result.value_or(json());
    }

    // Must stay above `allowed`, whose initialiser reads it; members are initialised in the order
    // of their declaration.
    const std::string entry = std::string(appletScheme) + "://test-host/index.html";
    Site site;
    Recorder recorder;
    std::vector<std::string> navigations;
    std::set<std::string> allowed{entry};
};

TEST_F(WebViewTest, LoadsThroughTheSchemeAndCarriesMessagesBothWays) {
    auto view = make();
    loadIndex(*view);
    EXPECT_TRUE(recorder.has("started"));
    EXPECT_TRUE(recorder.has("url " + entry));
    EXPECT_EQ(*recorder.messageWith("hello"), (json{{"hello", "/index.html"}}));
    EXPECT_EQ(recorder.messageURLs.front(), entry);
    EXPECT_EQ(view->url(), entry);

    // Two layers: the outer one says whether the callback ran, the inner one what it was told,
    // which is true, false, or nothing when no document answered.
    std::optional<std::optional<bool>> accepted, refused;
    view->callPage("accept", json::array({"x"}), [&](std::optional<bool> r) { accepted = r; });
    view->callPage("other", json::array({1}), [&](std::optional<bool> r) { refused = r; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return accepted && refused; }, patience));
    // The page's listener calls `preventDefault()` for "accept" alone, and that is what comes back
    // as true. "other" is handled too but not accepted, so it gives false rather than nothing.
    EXPECT_EQ(*accepted, std::optional<bool>(true));
    EXPECT_EQ(*refused, std::optional<bool>(false));

    // A lone surrogate from the page arrives replaced, not dropped.
    evaluate(*view, "window.postMessage({velmarBridge: {lone: 'a\\ud800b\\udc00c\\ud83d\\ude00'}}, '*'); 0");
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.messageWith("lone").has_value(); }, patience));
    // The high surrogate before "b" and the low one before "c" have no partner and become U+FFFD
    // each; the last two form a pair and survive as one character.
    EXPECT_EQ((*recorder.messageWith("lone"))["lone"], "a\uFFFDb\uFFFDc\U0001F600");

    EXPECT_EQ(evaluate(*view, "1 + 2"), json(3));
    EXPECT_EQ(evaluate(*view, "({a: [1, 'b']})"), (json{{"a", {1, "b"}}}));
    EXPECT_EQ(evaluate(*view, "undefined"), json());
}

TEST_F(WebViewTest, HostCallsCarryHostileTextAndLargeValuesAsData) {
    auto view = make();
    loadIndex(*view);
    // Each text aims at another way of building a call by pasting: a double-quoted string, a
    // script element, the separators U+2028 and U+2029, a single-quoted string and a template
    // literal. If one were run as code, `window.pwned` would be set.
    const std::vector<std::string> hostile = {"\"); window.pwned=1; (\"", "</script><script>window.pwned=1</script>",
                                              "line\u2028separator\u2029", "'; window.pwned=1; '",
                                              "`${window.pwned=1}`"};
    for (const auto& text : hostile) view->callPage("echo", json::array({text, {{"nested", text}}}));
    // The extra one is the page's hello, at index 0. With five texts the wait is for six messages,
    // and the echo of text `i` stands at `1 + i`.
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.messages.size() >= 1 + hostile.size(); }, patience));
    for (std::size_t i = 0; i < hostile.size(); ++i) {
        const auto& m = recorder.messages[1 + i];
        EXPECT_EQ(m["arguments"][0], hostile[i]);
        EXPECT_EQ(m["arguments"][1]["nested"], hostile[i]);
        EXPECT_EQ(m["pwned"], false);
    }
    // Asked again after the echoes, since the page reports the flag as it was while handling each
    // call, and code that ran later would not show there.
    EXPECT_EQ(evaluate(*view, "window.pwned === undefined"), json(true));

    // A lone surrogate cannot be held in UTF-8; it arrives replaced, as text.
    view->callPage("echo", json::array({std::string("a\xED\xA0\x80z")}));
    // The bytes ED A0 80 are the UTF-8 pattern of the lone surrogate U+D800. Hello, five echoes
    // and this one make seven messages.
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.messages.size() >= 2 + hostile.size(); }, patience));
    // Checks only that text arrived; how many replacement characters stand in for the three bytes
    // is left open.
    EXPECT_TRUE(recorder.messages.back()["arguments"][0].is_string());

    // A 32 MiB file's Base64 (about 44.7 MB of text) crosses in one call.
    const std::string large(44'739'244, 'A');
    // The length is that of the Base64 itself: 33,554,432 bytes make 11,184,811 groups of three,
    // the last one padded, at four characters each, so 44,739,244. The page posts back only the
    // length, so the text crosses once.
    view->callPage("measure", json::array({large}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.messageWith("measured").has_value(); }, 4 * patience));
    EXPECT_EQ((*recorder.messageWith("measured"))["measured"], large.size());
}

TEST_F(WebViewTest, FindCountsMatches) {
    auto view = make();
    loadIndex(*view);
    std::optional<FindResult> found;
    view->find("alpha", false, false, [&](const FindResult& r) { found = r; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return found.has_value(); }, patience));
    // The page holds "alpha beta alpha", so two matches, and the active one is counted from 1.
    EXPECT_EQ(found->matches, 2);
    EXPECT_EQ(found->active, 1);
    // Without the reset the next wait would end at once on the first search's result.
    found.reset();
    // The last flag makes the search case-sensitive, so the same word in capitals finds nothing.
    // The callback still comes, with zero matches.
    view->find("ALPHA", false, true, [&](const FindResult& r) { found = r; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return found.has_value(); }, patience));
    EXPECT_EQ(found->matches, 0);
}

TEST_F(WebViewTest, PolicyKeepsThePageWhereItIs) {
    auto view = make();
    loadIndex(*view);
    // Links and script-opened windows go nowhere; dialogs answer at once.
    evaluate(*view, "document.getElementById('out').click(); document.getElementById('other').click(); 0");
    // `window.open` returns null when no window was made. The dialogs below answer as if
    // dismissed: `confirm` with false, `prompt` with null and not with its default text "w".
    EXPECT_EQ(evaluate(*view, "window.open('/other.html') === null"), json(true));
    EXPECT_EQ(evaluate(*view, "alert('x'); [confirm('y'), prompt('z', 'w')]"), json::array({false, nullptr}));
    // Nothing signals that a navigation did not happen, so the test gives a stray one time to show
    // itself before it looks.
    QTest::qWait(300);
    EXPECT_EQ(view->url(), entry);
    // Shows that the click did reach the policy and was refused there; otherwise the unchanged URL
    // could simply mean that the link was never followed.
    EXPECT_TRUE(std::find(navigations.begin(), navigations.end(), "https://example.com/") != navigations.end());
    // The one start is that of `loadIndex`. The same count after the fragment move shows that
    // moving within the document adds none.
    EXPECT_EQ(std::count(recorder.events.begin(), recorder.events.end(), "started"), 1);
    // A move within the document is no new load.
    allowed.insert(entry + "#part");
    evaluate(*view, "location.hash = 'part'; 0");
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->url() == entry + "#part"; }, patience));
    QTest::qWait(300);
    EXPECT_EQ(std::count(recorder.events.begin(), recorder.events.end(), "started"), 1);

    // Only the own scheme and host load; the interceptor stops the rest
    // before it reaches the handler or the network.
    site.requested.clear();
    evaluate(*view, "fetch('velmar-applet://other-host/page.js').catch(() => 0); "
                    "fetch('http://127.0.0.1:9/').catch(() => 0); 0");
    // The rejections are swallowed in the script, so the outcome is read from the handler's side.
    // An empty list passes as well: the loop only forbids the foreign host.
    QTest::qWait(300);
    for (const auto& url : site.requested) EXPECT_EQ(url.find("other-host"), std::string::npos) << url;
    // WebRTC is gone from the page and from a frame without a source.
    EXPECT_EQ(evaluate(*view, "typeof RTCPeerConnection + typeof webkitRTCPeerConnection"), json("undefinedundefined"));
    // The frame is reached in two ways, through its element and by its index in the window, since
    // a page can use either. `typeof` gives "undefined" for a missing name instead of throwing, so
    // both answers can be joined into one string.
    EXPECT_EQ(evaluate(*view, "const f = document.createElement('iframe'); document.body.append(f); "
                              "typeof f.contentWindow.RTCPeerConnection + typeof window[0].RTCPeerConnection"),
              json("undefinedundefined"));
    // Interfaces that reach the network past the interceptor are gone.
    EXPECT_EQ(evaluate(*view, "typeof WebTransport + typeof SharedWorker"), json("undefinedundefined"));
}

// A page of megabytes served on a worker reaches the engine whole, behind
// its policy, as the handler gave it.
TEST_F(WebViewTest, ALargePageServedOnAWorkerArrivesWhole) {
    // Grows to at least 1,572,864 bytes. The lines are numbered, so a lost, doubled or swapped
    // piece changes the text, and they mix characters of one to four UTF-8 bytes, so a piece cut
    // inside a character shows too.
    std::string text;
    for (int i = 0; text.size() < (3u << 19); ++i)
        text += "Zeile " + std::to_string(i) + " \u00e4\u00f6\u00fc \u20ac \U0001F600 \u05d0\u05d1\n";
    WebViewConfiguration configuration;
    configuration.scheme = appletScheme;
    configuration.host = "test-host";
    // The handler may now run beside the test's own thread. It therefore touches only its own copy
    // of the page and the constant `entry`, not `site`, whose list of requests has no lock.
    configuration.handlerOnWorker = true;
    configuration.pageScripts = false;
    configuration.contentPolicy = "default-src 'none'";
    configuration.handler = [this, page = "<pre id=t>" + text + "</pre>"](
                                const SchemeRequest& request) -> std::expected<SchemeResponse, SchemeFailure> {
        if (request.url != entry) return std::unexpected(SchemeFailure::notFound);
        return SchemeResponse{"text/html; charset=utf-8", page};
    };
    QtWebView view(std::move(configuration));
    recorder.attach(view);
    view.load(entry);
    // Megabytes laid out take the engine far longer than a small page on a
    // machine whose every core is busy.
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.has("finished " + entry); }, 3 * patience));
    // The policy is put in front of the body as a meta element, so the parser makes it the first
    // child of the head. Its being first shows that it applies before anything of the page itself.
    EXPECT_EQ(evaluate(view, "document.head.firstElementChild.content"), json("default-src 'none'"));
    // The text has no "<" or "&" and does not begin with a newline, which a `pre` would drop, so
    // it must come back character for character.
    EXPECT_EQ(evaluate(view, "document.getElementById('t').textContent"), json(text));
}

// Without any page policy, the view alone keeps the page off the network.
TEST_F(WebViewTest, TheInterceptorKeepsAPageWithoutPolicyOffTheNetwork) {
    CountingListener listener;
    const std::string local = "127.0.0.1:" + std::to_string(listener.port());
    // Set before the view is made. Each element asks for the network in another way, from a name
    // lookup to a script. The page's own script stays last, so the hello still comes and
    // `loadIndex` can finish.
    site.files["/index.html"].body =
        "<!doctype html><link rel=\"dns-prefetch\" href=\"//" + local + "\">"
        "<link rel=\"preconnect\" href=\"http://" + local + "\">"
        "<link rel=\"stylesheet\" href=\"http://" + local + "/a.css\"><img src=\"http://" + local + "/a.png\">"
        "<script src=\"http://" + local + "/a.js\"></script><script src=\"/page.js\"></script>";
    auto view = make();
    loadIndex(*view);
    // The second round comes from script, through the interfaces that open connections without any
    // element: fetch, WebSocket, EventSource, beacon and XMLHttpRequest.
    evaluate(*view, "fetch('http://" + local + "/f').catch(() => 0); new WebSocket('ws://" + local + "/w'); "
                    "new EventSource('http://" + local + "/e'); navigator.sendBeacon('http://" + local + "/b', 'x'); "
                    "const x = new XMLHttpRequest(); x.open('GET', 'http://" + local + "/x'); x.send(); 0");
    // Long enough for any of these to have connected; nothing signals that none did.
    QTest::qWait(2000);
    EXPECT_EQ(listener.connections(), 0);
}

TEST_F(WebViewTest, FeaturesAreDeniedAndDownloadsGoNowhere) {
    auto view = make();
    loadIndex(*view);
    // The page's request for a permission is answered "denied" by the view.
    evaluate(*view, "Notification.requestPermission().then("
                    "(p) => window.postMessage({velmarBridge: {notification: p}}, '*')); 0");
    // The answer comes as a message because the permission request gives a promise, and `evaluate`
    // has returned by then.
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.messageWith("notification").has_value(); }, patience));
    EXPECT_EQ((*recorder.messageWith("notification"))["notification"], "denied");

    // A download link neither downloads nor navigates; the page stays.
    site.files["/file.bin"] = {"application/octet-stream", "bytes"};
    // The file is served by the site, so a download that stays away is not explained by a missing
    // file.
    evaluate(*view, "const a = document.createElement('a'); a.href = '/file.bin'; a.download = 'file.bin'; "
                    "document.body.append(a); a.click(); 0");
    QTest::qWait(500);
    EXPECT_EQ(view->url(), entry);
    EXPECT_EQ(std::count(recorder.events.begin(), recorder.events.end(), "started"), 1);
}

TEST_F(WebViewTest, OnlyTheMainFramesOwnWindowReachesTheHost) {
    site.files["/frame.html"] = {"text/html; charset=utf-8", "<!doctype html><script src=\"/frame.js\"></script>"};
    // Three routes from a frame: a message to the parent, one to the frame itself, and the
    // parent's own `postMessage` called from the frame's code. None of them may reach the host.
    site.files["/frame.js"] = {"text/javascript; charset=utf-8",
                               "parent.postMessage({velmarBridge: {from: 'frame'}}, '*');"
                               "window.postMessage({velmarBridge: {from: 'frame-self'}}, '*');"
                               "parent.window.postMessage.call(parent, {velmarBridge: {from: 'frame-call'}}, '*');"};
    auto view = make();
    loadIndex(*view);
    // `qt` is the object through which Qt's web channel reaches a page; the page's own scripts
    // must not see it.
    EXPECT_EQ(evaluate(*view, "typeof qt === 'undefined'"), json(true));
    evaluate(*view, "const f = document.createElement('iframe'); f.src = '/frame.html'; document.body.append(f); 0");
    QTest::qWait(1000);
    // Sent last, as a control: its arrival shows that the bridge does carry a message with this
    // key, so the absence of the frame's messages means something.
    evaluate(*view, "window.postMessage({velmarBridge: {from: 'main'}}, '*'); 0");
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.messageWith("from").has_value(); }, patience));
    QTest::qWait(300);
    for (const auto& m : recorder.messages)
        if (m.contains("from")) {
            // Checks every message with the key, since `messageWith` would show only the first.
            // The wait before it leaves time for late ones.
            EXPECT_EQ(m["from"], "main");
        }
}

TEST_F(WebViewTest, EventsOfFailedLoadsReloadsAndAnEndedRenderer) {
    auto view = make();
    const std::string missing = std::string(appletScheme) + "://test-host/missing.html";
    // The policy has to let this URL through. If it refused, no load would begin and there would
    // be nothing to fail; this way the handler answers "not found".
    allowed.insert(missing);
    view->load(missing);
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.has("failed"); }, patience));

    // Clears the failed load away, so that "finished" below is counted from here: one from
    // `loadIndex`, the second from the reload.
    recorder.events.clear();
    loadIndex(*view);
    // A call the old document never answered is dropped at the reload.
    site.files["/page.js"].body = "";
    std::optional<std::optional<bool>> answer;
    view->reload();
    // Made right after the reload was asked for, while the documents change over. The test
    // requires only that the callback runs, not what it is told, since the reloaded page has no
    // listener that could accept.
    view->callPage("accept", json::array(), [&](std::optional<bool> r) { answer = r; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, patience));
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::count(recorder.events.begin(), recorder.events.end(),
                                                        "finished " + entry) == 2; }, patience));

    const auto pid = view->page()->renderProcessPid();
    // More than a check of the getter: `kill` with pid 0 would signal the whole process group,
    // this test program included.
    ASSERT_GT(pid, 0);
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.has("ended"); }, patience));
}

// The fake follows the same events for the same loads.
TEST(FakeWebView, FollowsTheTableOfTheRealView) {
    // `allowed` is the policy's answer and `served` whether the handler has the page. `events` is
    // the complete list expected: a refused load leaves none at all, an unserved one starts, tells
    // its URL and then fails.
    struct Case {
        std::string url;
        bool allowed;
        bool served;
        std::vector<std::string> events;
    };
    const std::string base = std::string(appletScheme) + "://test-host";
    const std::vector<Case> cases = {
        {base + "/index.html", true, true, {"started", "url " + base + "/index.html", "finished " + base + "/index.html"}},
        {base + "/other.html", false, true, {}},
        {base + "/missing.html", true, false, {"started", "url " + base + "/missing.html", "failed"}},
    };
    for (const auto& c : cases) {
        WebViewConfiguration configuration;
        configuration.scheme = appletScheme;
        configuration.host = "test-host";
        configuration.bridge = true;
        configuration.handler = [&](const SchemeRequest&) -> std::expected<SchemeResponse, SchemeFailure> {
            if (!c.served) return std::unexpected(SchemeFailure::notFound);
            return SchemeResponse{"text/html", ""};
        };
        configuration.navigationPolicy = [&](const NavigationRequest&) { return c.allowed; };
        FakeWebViewFactory factory;
        auto view = factory.make(configuration);
        Recorder recorder;
        recorder.attach(*view);
        view->load(c.url);
        // Compared with no wait in between: the fake reports its events before `load` returns.
        EXPECT_EQ(recorder.events, c.events) << c.url;
        std::optional<std::optional<bool>> answer;
        view->callPage("f", json::array(), [&](std::optional<bool> r) { answer = r; });
        view->reload();
        if (!c.events.empty()) {
            // The expected value is an outer optional that is set and an inner one that is empty:
            // the callback ran and was told that no document answered. A callback that never ran
            // would leave the outer one empty and fail here.
            EXPECT_EQ(answer, std::make_optional(std::optional<bool>())) << c.url;
        }
    }
}

TEST_F(WebViewTest, TheRealViewFollowsTheFakesTable) {
    struct Case {
        std::string path;
        bool allowed;
        std::vector<std::string> events;
    };
    const std::string base = std::string(appletScheme) + "://test-host";
    const std::vector<Case> cases = {
        {"/index.html", true, {"started", "url " + base + "/index.html", "finished " + base + "/index.html"}},
        {"/other.html", false, {}},
    };
    for (const auto& c : cases) {
        // The earlier view ended with its round of the loop, so nothing of it can be written into
        // the emptied record. The new view is attached to the same object.
        recorder = {};
        auto view = make();
        // May follow `make()`, because the policy looks into the set at each request and keeps no
        // copy of it.
        allowed = c.allowed ? std::set<std::string>{base + c.path} : std::set<std::string>{};
        view->load(base + c.path);
        if (c.events.empty()) {
            QTest::qWait(500);
        } else {
            // "At least", so that surplus events do not keep the wait from ending; those that have
            // arrived by then make the comparison below fail.
            EXPECT_TRUE(QTest::qWaitFor([&] { return recorder.events.size() >= c.events.size(); }, patience));
        }
        // Qt may tell the URL before the start; the order of those two is its own.
        auto events = recorder.events;
        // Only a leading URL event is swapped, and on a copy. "url, started, finished" becomes
        // "started, url, finished", the order of the fake's table.
        if (events.size() >= 2 && events[0].rfind("url ", 0) == 0) std::swap(events[0], events[1]);
        EXPECT_EQ(events, c.events) << c.path;
    }
}

}  // namespace

namespace {

// Cases of the policy that goes into served bytes.
TEST(ContentPolicy, GoesAheadOfEveryHTMLBodyAndNothingElse) {
    const std::string policy = "default-src 'none'; base-uri 'none'";
    const std::string meta = "<!doctype html><meta http-equiv=\"Content-Security-Policy\" content=\"" + policy + "\">";
    struct Case {
        const char* type;
        std::string body;
        // Empty means that the response is refused altogether, which is different from a body that
        // passes unchanged.
        std::optional<std::string> served;
    };
    const std::string bom = "\xEF\xBB\xBF";
    // The policy is plain ASCII and the body is not converted, so the Latin-1 byte FC stays as it
    // is. A UTF-8 byte order mark must remain the very first bytes, so the policy goes behind it.
    // In UTF-16, named or marked by its first bytes, an ASCII prefix would not read as a tag, so
    // nothing is served. Bodies with zero bytes give their length, or they would end at the first
    // zero.
    const std::vector<Case> cases = {
        {"text/html", "<base href=x><p>", meta + "<base href=x><p>"},
        {"TEXT/HTML; charset=UTF-8", "<p>", meta + "<p>"},
        {" text/html ;charset=\"iso-8859-1\"", "\xFC", meta + "\xFC"},
        {"text/html; charset=utf-8", bom + "<p>", bom + meta + "<p>"},
        {"text/html", "", meta},
        {"text/plain", "<p>", "<p>"},
        {"text/javascript", "x", "x"},
        {"text/html-sandboxed", "<p>", "<p>"},
        {"text/html; charset=utf-16le", std::string("<\0p\0", 4), std::nullopt},
        {"text/html", std::string("\xFE\xFF\0<", 4), std::nullopt},
        {"text/html; charset=utf-8", std::string("\xFF\xFE<\0", 4), std::nullopt},
        {"text/html; charset=utf-16x", "<p>", std::nullopt},
    };
    // Every name of UTF-16 in the Encoding Standard, in any case, padded or quoted.
    std::vector<std::string> types;
    // Nine names in three spellings give 27 content types: plain, upper case in quotes with
    // padding, and upper case with spaces and a tab around the equals sign.
    for (const char* label : {"utf-16", "utf-16le", "utf-16be", "unicode", "ucs-2", "csunicode", "iso-10646-ucs-2",
                              "unicodefeff", "unicodefffe"}) {
        std::string upper = label;
        // The cast comes first because `toupper` is undefined for the negative values a plain
        // `char` can hold.
        for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        types.push_back(std::string("text/html; charset=") + label);
        types.push_back("text/html;charset=\" " + upper + "\t\"");
        types.push_back(std::string("text/html; CHARSET = \t") + upper + " ");
    }
    for (const auto& type : types) {
        SCOPED_TRACE(type);
        EXPECT_FALSE(withContentPolicy(SchemeResponse{type, std::string("<\0p\0", 4)}, policy));
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.body);
        auto served = withContentPolicy(SchemeResponse{c.type, c.body}, policy);
        // An ASSERT, because the comparison below reads `c.served`, which must hold a value by
        // then.
        ASSERT_EQ(served.has_value(), c.served.has_value());
        if (served) {
            EXPECT_EQ(served->body, *c.served);
            EXPECT_EQ(served->contentType, c.type);
        }
    }
    // No policy leaves every body alone; a quote cannot end the attribute.
    EXPECT_EQ(withContentPolicy(SchemeResponse{"text/html", "<p>"}, "")->body, "<p>");
    // An empty HTML body still gets the policy. The quote and the ampersand are escaped, so the
    // policy text stays inside its attribute and reads back as it was given.
    EXPECT_EQ(withContentPolicy(SchemeResponse{"text/html", ""}, "a\"b&c")->body,
              "<!doctype html><meta http-equiv=\"Content-Security-Policy\" content=\"a&quot;b&amp;c\">");
}

// The engine's switches merged into what was given: the application's
// engine has only the refusing proxy, the sign-in program's keeps the
// user's own.
TEST(EngineSwitches, TheApplicationsEngineReachesOnlyTheRefusingProxy) {
    using VelmarWebView::EngineNetwork;
    const std::string policy = "--force-webrtc-ip-handling-policy=disable_non_proxied_udp";
    const std::string removed = "--disable-blink-features=WebTransport,SharedWorker";
    const std::string refusing = "--proxy-server=http://127.0.0.1:4242 --proxy-bypass-list=<-loopback>";
    struct Case {
        std::string given;
        EngineNetwork network;
        int port;
        std::string expected;
    };
    // The user's remaining switches come first, in their order, then the WebRTC policy, the
    // removed interfaces and the proxy. A given list of disabled features is extended where it
    // stands, so "Foo" becomes "Foo,WebTransport,SharedWorker" ahead of the policy. For `web` the
    // port is ignored, and port 0 turns into 1 for `none`.
    const std::vector<Case> cases = {
        {"", EngineNetwork::none, 4242, policy + " " + removed + " " + refusing},
        {"", EngineNetwork::none, 0,
         policy + " " + removed + " --proxy-server=http://127.0.0.1:1 --proxy-bypass-list=<-loopback>"},
        {"", EngineNetwork::web, 4242, policy + " " + removed},
        {"  --proxy-server=socks5://10.0.0.1:1080 --no-proxy-server --proxy-pac-url=http://x/p.pac --proxy-auto-detect"
         " --proxy-bypass-list=*  --enable-logging ",
         EngineNetwork::none, 4242, "--enable-logging " + policy + " " + removed + " " + refusing},
        {"--proxy-server=socks5://10.0.0.1:1080 --enable-logging", EngineNetwork::web, 0,
         "--proxy-server=socks5://10.0.0.1:1080 --enable-logging " + policy + " " + removed},
        {"--force-webrtc-ip-handling-policy=default --disable-blink-features=Foo", EngineNetwork::web, 0,
         "--disable-blink-features=Foo,WebTransport,SharedWorker " + policy},
        // A switch that merely begins like a proxy switch stays.
        {"--proxy-servers-are-fine", EngineNetwork::none, 4242,
         "--proxy-servers-are-fine " + policy + " " + removed + " " + refusing},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VelmarWebView::engineSwitches(c.given, c.network, c.port), c.expected) << c.given;
}

// This program's engine was prepared as the application's: its proxy is a
// port of this process that refuses every connection, and no other socket
// can take it.
TEST(EngineSwitches, TheRefusingPortIsHeldAndRefuses) {
    // Reads what `prepareApplication()` left in this process's environment, so it must have run
    // with `EngineNetwork::none` before the tests start.
    const std::string switches = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").toStdString();
    const std::string prefix = "--proxy-server=http://127.0.0.1:";
    const auto at = switches.find(prefix);
    ASSERT_NE(at, std::string::npos) << switches;
    // `stoi` stops at the first character that is no digit, here the space before the next switch.
    const int port = std::stoi(switches.substr(at + prefix.size()));
    ASSERT_GT(port, 1) << switches;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The holding socket is bound but does not listen, so the kernel refuses the connect at once
    // instead of letting it time out.
    EXPECT_NE(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(errno, ECONNREFUSED);
    ::close(client);
    // `SO_REUSEADDR` lets two sockets share a port only if both have set it. The holder has not,
    // so the second round must fail like the first.
    for (const bool reuse : {false, true}) {
        const int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        if (reuse) ::setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        EXPECT_NE(::bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << reuse;
        EXPECT_EQ(errno, EADDRINUSE) << reuse;
        ::close(other);
    }
}

}  // namespace

// As root the engine ends the process at its first page unless the user
// switched its sandbox off; only the user's own switches count.
TEST(WebPages, AreShownAsRootOnlyWhenTheUserSwitchedTheSandboxOff) {
    using VelmarWebView::webPagesAvailableFor;
    struct Case {
        unsigned user;
        // Empty means that the variable is not set; an empty string or "0" means set, but without
        // switching the sandbox off. The switches are compared word by word, so double spaces do
        // no harm and "--no-sandboxes" does not count.
        std::optional<std::string> disable, switches;
        std::vector<std::string> arguments;
        bool shown;
    } cases[] = {
        {1000, std::nullopt, std::nullopt, {"velmarix"}, true},
        {0, std::nullopt, std::nullopt, {"velmarix"}, false},
        {0, "1", std::nullopt, {"velmarix"}, true},
        {0, "", std::nullopt, {"velmarix"}, false},
        {0, "0", std::nullopt, {"velmarix"}, false},
        {0, std::nullopt, "--disable-gpu  --no-sandbox", {"velmarix"}, true},
        {0, std::nullopt, "--no-sandboxes --disable-gpu", {"velmarix"}, false},
        {0, std::nullopt, std::nullopt, {"velmarix", "--no-sandbox"}, true},
        // The program's own name is no switch.
        {0, std::nullopt, std::nullopt, {"--no-sandbox"}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(webPagesAvailableFor(c.user, c.disable, c.switches, c.arguments), c.shown)
            << c.user << " " << c.disable.value_or("-") << " " << c.switches.value_or("-") << " " << c.arguments.size();
}

// Without web pages a view makes no engine object at all: its widget is the
// sentence, and every call answers as for a document that went away.
TEST(WebPages, AViewWithoutThemIsTheSentenceAndAnswersEveryCall) {
    std::string sentence = "Web pages need a user other than root.";
    VelmarWebViewTesting::WithoutWebPages without([&] { return sentence; });
    WebViewConfiguration configuration;
    configuration.scheme = VelmarWebView::previewScheme;
    configuration.host = "doc";
    configuration.bridge = true;
    int handled = 0;
    configuration.handler = [&](const SchemeRequest&) -> std::expected<SchemeResponse, VelmarWebView::SchemeFailure> {
        ++handled;
        return SchemeResponse{"text/html", "<p>"};
    };
    VelmarWebView::QtWebViewFactory factory;
    auto made = factory.make(std::move(configuration));
    // The cast reaches `page()`, which shows that no engine page was made.
    auto& view = static_cast<VelmarWebView::QtWebView&>(*made);
    EXPECT_EQ(view.page(), nullptr);
    ASSERT_NE(view.widget(), nullptr);
    EXPECT_EQ(view.widget()->objectName(), QStringLiteral("web-pages-unavailable"));
    view.widget()->resize(400, 200);
    view.widget()->show();
    EXPECT_EQ(view.widget()->accessibleName().toStdString(), sentence);
    // Other words (another language): every stand-in is drawn anew with them.
    sentence = "Webseiten brauchen einen anderen Benutzer als root.";
    // The widget keeps its accessible name until it is told to read the sentence again, and the
    // short wait lets the event loop get round to it.
    VelmarWebView::repaintUnavailablePages();
    QTest::qWait(50);
    EXPECT_EQ(view.widget()->accessibleName().toStdString(), sentence);

    bool loaded = false;
    view.events.loadFinished = [&](const std::string&) { loaded = true; };
    // From here on every call meets a view without a page. None may crash, and those with a
    // callback must still run it, or a caller waiting for an answer would wait for good.
    view.setDocumentScript("1");
    view.load("velmar-preview://doc/index.html");
    view.reload();
    std::optional<std::optional<bool>> called;
    view.callPage("f", nlohmann::json::array(), [&](std::optional<bool> accepted) { called = accepted; });
    std::optional<int> matches;
    view.find("x", false, false, [&](const VelmarWebView::FindResult& r) { matches = r.matches; });
    view.focus();
    view.stopLoading();
    view.close();
    QTest::qWait(50);
    EXPECT_FALSE(loaded);
    // The handler belongs to a view that loads nothing, so neither `load` nor `reload` may ask it
    // for a page.
    EXPECT_EQ(handled, 0);
    EXPECT_EQ(view.url(), "");
    ASSERT_TRUE(called.has_value());
    // The callback ran and was told that no document answered, the same answer a call gets when
    // its document goes away.
    EXPECT_EQ(*called, std::nullopt);
    // An empty optional does not equal 0, so this also fails if the search never answered.
    EXPECT_EQ(matches, 0);
}
