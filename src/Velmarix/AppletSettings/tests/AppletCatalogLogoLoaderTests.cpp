// What the catalog logo may fetch, and that a refused URL reaches no server.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <thread>

#include "VelmarPlatform/testing/ProcessThreads.h"
#include "VelmarPlatform/testing/TemporaryHome.h"

#include "VelmarPlatform/ManualExecutor.h"
#include "VelmarRuntime/http/testing/TestHTTPServer.h"
#include "Velmarix/AppletSettings/AppletCatalogLogoLoader.h"

using namespace Velmarix;

// The check compares text, not URLs as a parser would read them: an upper-case scheme or host is
// refused although URL rules treat case there as equal. The catalog has to spell the host just as
// the settings do.
TEST(AppletCatalogLogo, OnlyHTTPSOnTheMirrorHostAsTheCatalogWroteIt) {
    struct Case {
        std::string url;
        bool allowed;
    };
    for (const auto& c : std::vector<Case>{{"https://mirror.example/logo.png", true},
                                           {"https://mirror.example:8443/a/logo.png", true},
                                           {"HTTPS://mirror.example/logo.png", false},
                                           {"http://mirror.example/logo.png", false},
                                           {"https://MIRROR.example/logo.png", false},
                                           {"https://mirror.example.evil/logo.png", false},
                                           {"https://evil@mirror.example.evil/logo.png", false},
                                           {"https:///logo.png", false},
                                           {"", false}}) {
        EXPECT_EQ(appletCatalogLogoAllowed(c.url, "mirror.example"), c.allowed) << c.url;
    }
    // With no mirror host set, nothing is allowed, so empty settings cannot turn into "any host".
    EXPECT_FALSE(appletCatalogLogoAllowed("https://mirror.example/logo.png", ""));
    EXPECT_EQ(AppletCatalogLogoSettings::defaults().mirrorHost, "applets.velmarix.invalid");
}

TEST(AppletCatalogLogo, RefusedURLsMakeNoRequestAndLoadsAreCapped) {
    // Counted before the server and loader exist. Taken later, the figure would include their
    // threads and the last wait would prove nothing.
    const std::size_t threadsBefore = VelmarTesting::threadsOfThisProcess();
    {
        // Locals of this block are destroyed in reverse order, so the loader goes first and the
        // server last, all before the thread checks that follow the block.
        VelmarHTTPTesting::TestHTTPServer server;
        server.route("GET", "/logo.png", VelmarHTTPTesting::Reply::text("png"));
        VelmarPlatform::ManualExecutor executor;
        AppletCatalogLogoSettings settings;
        settings.mirrorHost = "127.0.0.1";
        settings.timeoutSeconds = 0.5;
        AppletCatalogLogoLoader loader(executor, settings);
        // Plain http on the mirror host itself is refused before any connection.
        EXPECT_EQ(loader.load(server.url("/logo.png"), [](auto) { ADD_FAILURE(); }), 0u);
        // A refused load returns handle 0 and never runs its callback, while the direct fetch
        // reports the refusal as a result without a value.
        EXPECT_FALSE(fetchAppletCatalogLogo(server.url("/logo.png"), settings));
        // The route exists and would have answered, so a count of 0 shows that neither call above
        // got as far as a request.
        EXPECT_EQ(server.requestCount("/logo.png"), 0u);

        // Over https to a server that speaks plain http the loads fail; at most six run.
        const auto url = "https://127.0.0.1:" + std::to_string(server.port(0)) + "/logo.png";
        int answered = 0;
        for (int i = 0; i < 8; ++i)
            EXPECT_NE(loader.load(url, [&](std::optional<std::string> body) {
                // A failed load still answers, with an empty optional, so callers can count on one
                // callback for each accepted load.
                EXPECT_FALSE(body);
                ++answered;
            }), 0u);
        // The executor has not been run since the loads were started, so no answer has been
        // handled yet and the split is stable: 8 loads give 6 running and 2 waiting.
        EXPECT_EQ(loader.running(), 6u);
        EXPECT_EQ(loader.waiting(), 2u);
        // Running the executor delivers answers and lets the two waiting loads have their turn.
        // The loop gives up after about 600 x 0.1 s = 60 s, so a lost answer fails the next check
        // instead of hanging the test.
        for (int i = 0; i < 600 && answered < 8; ++i) executor.waitAndRun(0.1);
        EXPECT_EQ(answered, 8);
    }
    // An answer is posted before its transfer's thread has ended.
    ASSERT_TRUE(VelmarPlatform::DetachedWork::waitForThreads(30));
    ASSERT_TRUE(VelmarTesting::waitForThreadsOfThisProcess(threadsBefore));
}

namespace {

using VelmarHTTPTesting::Reply;
using VelmarHTTPTesting::TestHTTPServer;
using enum AppletCatalogLogoFailure;

// A listener on 127.0.0.1 that only counts the connections made to it.
class ConnectionCounter {
public:
    // The zeroed address leaves the port at 0, which asks the system for a free one. getsockname
    // then reads back the port chosen, so test runs side by side do not collide.
    ConnectionCounter() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            ADD_FAILURE() << "cannot listen";
        port_ = ntohs(address.sin_port);
        // accept would block until a client came, and a stop request could not wake it. Polling
        // for 50 ms at a time lets the loop look at the stop token between waits.
        thread_ = std::jthread([this](std::stop_token stop) {
            while (!stop.stop_requested()) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0) continue;
                int client = ::accept(fd_, nullptr, nullptr);
                if (client < 0) continue;
                // Counted before the close, so a client that has seen its connection end can
                // already find it in the count.
                ++count_;
                ::close(client);
            }
        });
    }
    // The thread uses fd_, so it is joined before the descriptor is closed. Left to the jthread
    // member's own destructor, the join would come after this body and thus after the close.
    ~ConnectionCounter() {
        thread_.request_stop();
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }
    int count() const { return count_; }

private:
    int fd_ = -1;
    int port_ = 0;
    // Atomic because the accepting thread raises it while the test's thread reads it.
    std::atomic<int> count_{0};
    std::jthread thread_;
};

// Members are built in the order written, and that order matters: the identity is made inside the
// temporary home, and the server takes the identity. Each test starts by asserting that the
// identity exists, since without a certificate its https checks would mean nothing.
class AppletCatalogLogoHTTPS : public ::testing::Test {
protected:
    // As a static member this runs once for the program, not once per test, and the setting holds
    // for the whole process. The bool exists only to give the initializer something to set.
    static inline const bool ignorePipes = [] {
        // The server writes on after the client hangs up on a refused body.
        ::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    VelmarTesting::TemporaryHome home;
    std::optional<VelmarHTTPTesting::TLSIdentity> identity = VelmarHTTPTesting::makeSelfSignedIdentity(home.root());
    TestHTTPServer server{1, identity};
    ConnectionCounter other;

    // The server's self-signed certificate is named as the authority, which is what lets https to
    // it succeed. Tests pass a shorter timeout where the limit itself matters.
    AppletCatalogLogoSettings settings(double timeout = 30) const {
        AppletCatalogLogoSettings s;
        s.mirrorHost = "127.0.0.1";
        s.timeoutSeconds = timeout;
        s.certificateAuthority = identity ? identity->certificate.string() : "";
        return s;
    }
    std::string url(const std::string& path) const { return server.url(path); }
    // Builds a URL for the counting listener, so a test can vary scheme or host while the port
    // still leads to something that would notice a connection.
    std::string otherURL(const std::string& scheme, const std::string& host) const {
        return scheme + "://" + host + ":" + std::to_string(other.port()) + "/logo.png";
    }
};

}  // namespace

TEST_F(AppletCatalogLogoHTTPS, AnswersRedirectsAndSizes) {
    ASSERT_TRUE(identity);
    const std::string png = "\x89PNG body";
    server.route("GET", "/logo.png", Reply::text(png, 200, "image/png"));
    server.route("GET", "/missing.png", Reply::text("no", 404));
    server.route("GET", "/same.png", Reply::text("", 304));
    server.route("GET", "/hop", Reply::redirect("/logo.png"));
    server.route("GET", "/absolute-hop", Reply::redirect(url("/logo.png"), 301));
    // /chain1 leads to /chain2 and so on up to /chain7, which has the body. Starting at /chain2
    // takes 7 - 2 = 5 redirects, starting at /chain1 takes 6, so one chain tests both sides of the
    // limit.
    for (int i = 1; i <= 6; ++i)
        server.route("GET", "/chain" + std::to_string(i), Reply::redirect("/chain" + std::to_string(i + 1)));
    server.route("GET", "/chain7", Reply::text(png));
    // The cap is exclusive: 511,999 bytes pass and 512,000 are already too large.
    server.route("GET", "/just-under", Reply::text(std::string(511'999, 'x')));
    server.route("GET", "/at-cap", Reply::text(std::string(512'000, 'x')));
    // A chunked reply announces no total, so the loader has to count the bytes as they arrive and
    // cannot rely on a length header.
    Reply chunked = Reply::text(std::string(512'000, 'x'));
    chunked.chunked = true;
    server.route("GET", "/at-cap-chunked", chunked);
    Reply unbounded = Reply::text(std::string(600'000, 'x'));
    unbounded.sendLength = false;
    server.route("GET", "/at-cap-unbounded", unbounded);

    struct Case {
        std::string path;
        std::expected<std::string, AppletCatalogLogoFailure> result;
    };
    const std::vector<Case> cases{
        {"/logo.png", png},
        {"/missing.png", std::unexpected(status)},
        {"/same.png", std::unexpected(status)},
        {"/hop", png},
        {"/absolute-hop", png},
        {"/chain2", png},  // five redirects are followed
        {"/chain1", std::unexpected(redirectRefused)},  // a sixth is not
        {"/just-under", std::string(511'999, 'x')},
        {"/at-cap", std::unexpected(tooLarge)},
        {"/at-cap-chunked", std::unexpected(tooLarge)},
        {"/at-cap-unbounded", std::unexpected(tooLarge)},
    };
    for (const auto& c : cases) {
        const auto result = fetchAppletCatalogLogo(url(c.path), settings());
        // error() may be read only when there is no value, hence the conditional inside the
        // failure message.
        EXPECT_EQ(result, c.result) << c.path << " gave "
                                    << (result ? "a body" : std::to_string(static_cast<int>(result.error())));
    }
    // An untrusted certificate is a failed transfer, not a body.
    auto untrusted = settings();
    // The same URL gave a body in the table above, so the missing authority is the only thing that
    // can make this fetch fail.
    untrusted.certificateAuthority.clear();
    EXPECT_EQ(fetchAppletCatalogLogo(url("/logo.png"), untrusted), std::unexpected(transfer));
}

TEST_F(AppletCatalogLogoHTTPS, RefusedRedirectsAndURLsNeverContactTheirTarget) {
    ASSERT_TRUE(identity);
    const std::vector<std::string> targets{otherURL("https", "localhost"), otherURL("http", "127.0.0.1"),
                                           otherURL("https", "127.0.0.2")};
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const auto path = "/away" + std::to_string(i);
        server.route("GET", path, Reply::redirect(targets[i]));
        // The failure tells the two cases apart: redirectRefused when an allowed URL leads to a
        // bad one, refused when the bad URL is the one asked for.
        EXPECT_EQ(fetchAppletCatalogLogo(url(path), settings()), std::unexpected(redirectRefused)) << targets[i];
        // Asked for directly, these are refused before any connection as well.
        EXPECT_EQ(fetchAppletCatalogLogo(targets[i], settings()), std::unexpected(refused)) << targets[i];
    }
    EXPECT_EQ(other.count(), 0);
    // The counter does see a redirect the rule allows.
    server.route("GET", "/allowed", Reply::redirect(otherURL("https", "127.0.0.1")));
    // Another port on the mirror host is within the rule, so the redirect is followed. The
    // listener closes without a TLS handshake, so the fetch still fails.
    EXPECT_FALSE(fetchAppletCatalogLogo(url("/allowed"), settings(5)));
    // The system completes a connection before the listener's thread accepts it, so the count can
    // lag behind the fetch. This waits up to 200 x 10 ms = 2 s for it.
    for (int i = 0; i < 200 && other.count() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(other.count(), 1);
}

TEST_F(AppletCatalogLogoHTTPS, AnEndlessBodyStopsAtTheCapLongBeforeTheTimeOut) {
    ASSERT_TRUE(identity);
    // Sent whole, this body would take over 40 s; the cap is reached after 32 pieces.
    Reply endless = Reply::text(std::string(16 << 20, 'x'));
    endless.chunked = true;
    endless.chunkSize = 16'384;
    endless.chunkDelay = std::chrono::milliseconds(40);
    server.route("GET", "/endless", endless);
    // At 40 ms a piece, 32 pieces take about 1.3 s, far inside the 30 s limit. Getting tooLarge
    // and not timedOut shows that the transfer is cut off while the body is still arriving.
    EXPECT_EQ(fetchAppletCatalogLogo(url("/endless"), settings(30)), std::unexpected(tooLarge));
}

TEST_F(AppletCatalogLogoHTTPS, SendsNoCookieAndHonoursAShortTimeOut) {
    ASSERT_TRUE(identity);
    Reply cookie = Reply::text("png");
    // Path=/ makes the cookie valid for the very URL that is loaded twice, so a client that kept
    // cookies could send it back.
    cookie.headers.emplace_back("Set-Cookie", "session=1; Path=/");
    server.route("GET", "/logo.png", cookie);
    VelmarPlatform::ManualExecutor executor;
    AppletCatalogLogoLoader loader(executor, settings());
    int answered = 0;
    for (int i = 0; i < 2; ++i)
        loader.load(url("/logo.png"), [&](std::optional<std::string> body) {
            EXPECT_EQ(body, std::optional<std::string>("png"));
            ++answered;
        });
    for (int i = 0; i < 600 && answered < 2; ++i) executor.waitAndRun(0.1);
    ASSERT_EQ(answered, 2);
    ASSERT_EQ(server.requestCount("/logo.png"), 2u);
    for (const auto& request : server.requests()) EXPECT_EQ(request.header("Cookie"), "") << request.target;

    Reply slow = Reply::text(std::string(3 * 16'384, 'x'));
    slow.chunked = true;
    // A 2 s gap between pieces outlasts the 0.3 s limit, and the whole body is only 3 x 16,384 =
    // 49,152 bytes, so the size cap cannot be what ends this fetch.
    slow.chunkDelay = std::chrono::milliseconds(2'000);
    server.route("GET", "/slow.png", slow);
    EXPECT_EQ(fetchAppletCatalogLogo(url("/slow.png"), settings(0.3)), std::unexpected(timedOut));
}

// A slow mirror that answers only when the test lets it: cancelling loads and
// dropping the loader return while the transfers are still held there, and
// their late answers reach nobody.
TEST_F(AppletCatalogLogoHTTPS, CancelAndDestroyNeverWaitForHeldTransfers) {
    ASSERT_TRUE(identity);
    VelmarHTTPTesting::HeldAnswers held;
    server.route("GET", "/held.png", held.handler(Reply::text("png")));
    VelmarPlatform::ManualExecutor executor;
    std::vector<std::string> answered;
    auto loader = std::make_unique<AppletCatalogLogoLoader>(executor, settings());
    std::vector<AppletCatalogLogoLoader::Handle> handles;
    for (int i = 0; i < 6; ++i)
        handles.push_back(loader->load(url("/held.png"), [&answered, i](std::optional<std::string> body) {
            answered.push_back(std::to_string(i) + ":" + body.value_or("none"));
        }));
    // Cancelling before the requests reach the server would test loads that had barely begun.
    // After this wait all six are held mid-transfer.
    ASSERT_TRUE(held.waitForArrivals(6));
    for (int i = 0; i < 3; ++i) loader->cancel(handles[static_cast<std::size_t>(i)]);
    // Cancelled loads leave the running count at once, 6 - 3 = 3, although the server still holds
    // all six requests.
    EXPECT_EQ(loader->running(), 3u);
    EXPECT_EQ(held.held(), 6u);
    // Three loads are still running here. A destructor that waited for them would hang, since
    // nothing releases them until later.
    loader.reset();
    EXPECT_EQ(held.held(), 6u);
    held.release();
    ASSERT_TRUE(VelmarPlatform::DetachedWork::waitForThreads(30));
    // The order matters: once the transfer threads have ended, whatever they posted is already
    // queued, so running the queue now would expose a late answer.
    executor.runPending();
    EXPECT_TRUE(answered.empty());

    // A cancelled load gives way to a waiting one at once, and only that one answers.
    VelmarHTTPTesting::HeldAnswers again;
    server.route("GET", "/again.png", again.handler(Reply::text("png")));
    auto small = settings();
    // With one slot the second load has to wait until the first gives up its place.
    small.concurrent = 1;
    AppletCatalogLogoLoader one(executor, small);
    const auto first = one.load(url("/again.png"), [&](auto body) { answered.push_back("first:" + body.value_or("")); });
    one.load(url("/again.png"), [&](auto body) { answered.push_back("second:" + body.value_or("")); });
    ASSERT_TRUE(again.waitForArrivals(1));
    one.cancel(first);
    // The first request is still held, so a second arrival can only come from the slot that the
    // cancel freed, not from a finished transfer.
    ASSERT_TRUE(again.waitForArrivals(2));
    again.release();
    for (int i = 0; i < 400 && answered.empty(); ++i) executor.waitAndRun(0.05);
    // The loop above stops at the first answer. Ending the threads and draining the queue once
    // more gives a stray "first" answer its chance to show up.
    ASSERT_TRUE(VelmarPlatform::DetachedWork::waitForThreads(30));
    executor.runPending();
    EXPECT_EQ(answered, std::vector<std::string>{"second:png"});
}
