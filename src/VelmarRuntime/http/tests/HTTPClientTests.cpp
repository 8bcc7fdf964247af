/*
 * Checks the client's promises, mostly against a live server on loopback: body limits, redirects,
 * headers and cookies, cancelling, and the kinds of failure. Each test sets routes on its own
 * TestHTTPServer, builds requests with get(), runs perform() and compares the result and, where it
 * matters, the log of what the server received. Timing comes from scripted chunk delays, chosen
 * well apart from the limits under test, so that small differences in speed do not change the
 * outcome.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>
#include <zlib.h>

#include <future>
#include <stop_token>

#include "VelmarRuntime/http/HTTPClient.h"
#include "VelmarRuntime/http/testing/TestHTTPServer.h"

using namespace VelmarHTTP;
using VelmarHTTPTesting::Reply;
using VelmarHTTPTesting::TestHTTPServer;

namespace {

Request get(const std::string& url, std::uint64_t limit) {
    Request r;
    r.url = parseURL(url);
    r.limit = limit;
    r.timeout = std::chrono::seconds(60);
    return r;
}

std::string gzipped(const std::string& data) {
    z_stream z{};
    // Adding 16 to the window size of 15 makes zlib write a gzip header and trailer, which
    // Content-Encoding: gzip calls for.
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Turns success and failure into one string, such as "200:1000" or the failure's message, so a
// table of cases can hold either.
std::string outcome(const std::expected<Response, Failure>& r) {
    if (!r) return r.error().message;
    return std::to_string(r->status) + ":" + std::to_string(r->body.size());
}

}  // namespace

TEST(HTTPClient, LimitsOnDeclaredAndUndeclaredLengths) {
    TestHTTPServer server;
    const std::string body(1000, 'b');
    Reply declared = Reply::text(body);
    Reply undeclared = Reply::text(body);
    undeclared.sendLength = false;
    Reply chunked = Reply::text(body);
    chunked.chunked = true;
    chunked.chunkSize = 100;
    // The compressed bytes, and so the declared length, are far below the limit; only counting
    // decoded bytes makes 99,999 fail, and it fails as tooLarge instead of declaredTooLarge.
    Reply compressed = Reply::text(gzipped(std::string(100'000, 'z')));
    compressed.headers.emplace_back("Content-Encoding", "gzip");
    server.route("GET", "/declared", declared);
    server.route("GET", "/undeclared", undeclared);
    server.route("GET", "/chunked", chunked);
    server.route("GET", "/gzip", compressed);

    struct Case {
        const char* path;
        std::uint64_t limit;
        std::string outcome;
    };
    const std::string declaredTooLarge(failureMessage(FailureKind::declaredTooLarge));
    const std::string tooLarge(failureMessage(FailureKind::tooLarge));
    // Each path runs with the body's exact size and with one byte less, so the limit itself must
    // still be accepted. In the chunked case with 999, nine pieces give 900 bytes and the tenth
    // passes the limit.
    const std::vector<Case> cases = {
        {"/declared", 1000, "200:1000"},   {"/declared", 999, declaredTooLarge},
        {"/undeclared", 1000, "200:1000"}, {"/undeclared", 999, tooLarge},
        {"/chunked", 1000, "200:1000"},    {"/chunked", 999, tooLarge},
        {"/gzip", 100'000, "200:100000"},  {"/gzip", 99'999, tooLarge},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(perform(get(server.url(c.path), c.limit))), c.outcome) << c.path;
}

TEST(HTTPClient, RedirectsAreReturnedNotFollowed) {
    TestHTTPServer server;
    server.route("GET", "/from", Reply::redirect("/to"));
    // This route exists so that a client which follows the redirect would show up as status 200
    // and a count of 1 for /to.
    server.route("GET", "/to", Reply::text("arrived"));
    auto r = perform(get(server.url("/from"), 1 << 20));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, 302);
    EXPECT_EQ(r->body, "moved");
    auto location = std::find_if(r->headers.begin(), r->headers.end(), [](auto& h) { return h.first == "Location"; });
    ASSERT_NE(location, r->headers.end());
    EXPECT_EQ(location->second, "/to");
    EXPECT_EQ(server.requestCount("/to"), 0u);
}

TEST(HTTPClient, SendsMethodHeadersAndBodyAndKeepsRepeatedFields) {
    TestHTTPServer server;
    server.route("POST", "/echo", [](const VelmarHTTPTesting::ReceivedRequest& q) {
        Reply r = Reply::text(q.method + " " + q.header("X-Test") + " " + q.body, 201);
        r.headers.emplace_back("Set-Cookie", "a=1");
        r.headers.emplace_back("Set-Cookie", "b=2");
        return r;
    });
    Request q = get(server.url("/echo"), 1 << 20);
    q.method = "POST";
    q.headers = {{"X-Test", "yes"}};
    q.body = "payload";
    auto r = perform(std::move(q));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, 201);
    EXPECT_EQ(r->body, "POST yes payload");
    // Repeated fields must stay apart: joining them with commas would break cookies, whose Expires
    // date holds a comma itself.
    EXPECT_EQ(std::count_if(r->headers.begin(), r->headers.end(), [](auto& h) { return h.first == "Set-Cookie"; }), 2);
    EXPECT_EQ(server.requests().back().header("Cookie"), "");
}

TEST(HTTPClient, CancelWhileTheBodyArrives) {
    TestHTTPServer server;
    std::promise<void> firstChunk;
    auto arrived = firstChunk.get_future();
    Reply slow = Reply::text(std::string(1000, 's'));
    slow.chunked = true;
    // 100 pieces with 100 ms after each take about ten seconds, so the stop comes long before the
    // body ends.
    slow.chunkSize = 10;
    slow.chunkDelay = std::chrono::milliseconds(100);
    slow.afterFirstChunk = [&] { firstChunk.set_value(); };
    server.route("GET", "/slow", slow);
    std::stop_source stop;
    auto result = std::async(std::launch::async, [&] { return perform(get(server.url("/slow"), 1 << 20), stop.get_token()); });
    // Waits for the first piece to leave the server, so the stop arrives during the body and not
    // before the request.
    arrived.wait();
    stop.request_stop();
    auto r = result.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, FailureKind::cancelled);

    std::stop_source early;
    early.request_stop();
    // A token stopped beforehand must keep the request from being sent: the count stays 1. A
    // second request would also call set_value() on a promise already set, which throws.
    EXPECT_EQ(perform(get(server.url("/slow"), 1 << 20), early.get_token()).error().kind, FailureKind::cancelled);
    EXPECT_EQ(server.requestCount("/slow"), 1u);
}

TEST(HTTPClient, FailuresByClass) {
    TestHTTPServer server;
    Reply stalled = Reply::text(std::string(100, 's'));
    stalled.chunked = true;
    stalled.chunkSize = 1;
    // 100 pieces at 50 ms need about 5 s, so the 300 ms limit ends the exchange while data is
    // still flowing: the whole-exchange limit, not silence, is tested.
    stalled.chunkDelay = std::chrono::milliseconds(50);
    server.route("GET", "/stalled", stalled);
    Request q = get(server.url("/stalled"), 1 << 20);
    q.timeout = std::chrono::milliseconds(300);
    EXPECT_EQ(perform(std::move(q)).error().kind, FailureKind::timedOut);

    // A port nobody listens on: bound, never listening.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    // The socket stays open until the result is in, which keeps another program from taking the
    // port and listening on it.
    auto refused = perform(get("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/", 100));
    ::close(fd);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, FailureKind::cannotConnect);
    EXPECT_EQ(refused.error().message, "Could not connect to the server.");

    // The top-level name .invalid is reserved and never resolves.
    EXPECT_EQ(perform(get("https://velmarix-catalog.invalid/applets/catalog.json", 100)).error().kind,
              FailureKind::cannotResolve);
    EXPECT_EQ(perform(get("ftp://127.0.0.1/", 100)).error().kind, FailureKind::invalidURL);
}

TEST(HTTPClient, BodyInPiecesCookiesOfASessionAndTheIdleLimit) {
    TestHTTPServer server;
    Reply slow = Reply::text(std::string(40, 'x'));
    slow.chunked = true;
    slow.chunkSize = 10;
    slow.chunkDelay = std::chrono::milliseconds(20);
    server.route("GET", "/stream", slow);
    std::vector<std::string> pieces;
    Request streamed = get(server.url("/stream"), 1000);
    streamed.pieces = [&](long status, std::string_view piece) {
        EXPECT_EQ(status, 200);
        pieces.emplace_back(piece);
        return pieces.size() < 100;
    };
    auto done = perform(std::move(streamed));
    ASSERT_TRUE(done);
    EXPECT_TRUE(done->body.empty());
    // The network may join or split the four chunks, so the test asks for two or more pieces and
    // compares the joined text.
    EXPECT_GE(pieces.size(), 2u);
    std::string joined;
    for (const auto& p : pieces) joined += p;
    EXPECT_EQ(joined, std::string(40, 'x'));
    Request stopped = get(server.url("/stream"), 1000);
    stopped.pieces = [](long, std::string_view) { return false; };
    EXPECT_EQ(perform(std::move(stopped)).error().kind, FailureKind::cancelled);

    // The cookie set by one answer goes back with the session's later requests only.
    Reply login = Reply::text("{}");
    login.headers.emplace_back("Set-Cookie", "session=abc; Path=/; HttpOnly");
    server.route("POST", "/login", login);
    server.route("GET", "/after", Reply::text("ok"));
    auto session = std::make_shared<CookieSession>();
    Request first = get(server.url("/login"), 1000);
    first.method = "POST";
    first.body = "{}";
    first.cookies = session;
    ASSERT_TRUE(perform(std::move(first)));
    Request second = get(server.url("/after"), 1000);
    second.cookies = session;
    ASSERT_TRUE(perform(std::move(second)));
    ASSERT_TRUE(perform(get(server.url("/after"), 1000)));
    // The log holds /stream twice, then /login, /after with the session at index 3, and /after
    // without it at index 4.
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[3].header("Cookie"), "session=abc");
    EXPECT_EQ(requests[4].header("Cookie"), "");

    // Silence past the idle limit ends the exchange, though its whole limit is far off.
    Reply stalled = Reply::text("ab");
    stalled.chunked = true;
    stalled.chunkSize = 1;
    // The first byte arrives at once, then 3 s of silence pass the idle limit of 1 s; the body
    // would be complete after about 6 s, far inside the 600 s.
    stalled.chunkDelay = std::chrono::milliseconds(3000);
    server.route("GET", "/stalled", stalled);
    Request idle = get(server.url("/stalled"), 1000);
    idle.idleTimeout = std::chrono::seconds(1);
    idle.timeout = std::chrono::seconds(600);
    EXPECT_EQ(perform(std::move(idle)).error().kind, FailureKind::timedOut);
}
