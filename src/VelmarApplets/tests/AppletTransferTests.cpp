/*
 * Tests the HTTP transfer against a local server and the cookie jar that takes in what a response
 * sets. Most jar tests feed Set-Cookie strings by hand together with the URL they came from; two
 * fetch a real response and pass its setCookies and url to ingest. The jar is then read through
 * matching, which picks the cookies for a URL, and list, which also shows those that do not match.
 * Where expiry matters the jar gets its clock from the test, so time moves without waiting.
 */
#include <gtest/gtest.h>

#include <future>

#include "VelmarApplets/AppletCookieJar.h"
#include "VelmarApplets/AppletTransfer.h"
#include "VelmarRuntime/http/testing/TestHTTPServer.h"

using namespace VelmarApplets;
using VelmarHTTPTesting::Reply;
using VelmarHTTPTesting::TestHTTPServer;
using namespace std::chrono;

namespace {

// The method is left at its default, which has to be GET for the routes below to answer.
VelmarHTTP::Request get(const std::string& url) {
    VelmarHTTP::Request r;
    r.url = VelmarHTTP::parseURL(url);
    r.timeout = seconds(60);
    return r;
}

// Gives "status:size" for any response, error statuses included, and the message when the transfer
// itself failed.
std::string outcome(const std::expected<AppletHTTPResponse, AppletError>& r) {
    return r ? std::to_string(r->status) + ":" + std::to_string(r->data.size()) : r.error().message;
}

}  // namespace

TEST(AppletTransfer, LimitsRedirectsAndResponseForm) {
    TestHTTPServer server;
    Reply exact = Reply::text(std::string(500, 'x'));
    // With no declared length the limit can be noticed only while the body is read. The /declared
    // route announces its 501 bytes, so it is refused with a different message.
    exact.sendLength = false;
    server.route("GET", "/exact", exact);
    server.route("GET", "/declared", Reply::text(std::string(501, 'x')));
    // The target's .invalid name never resolves, so a transfer that followed the redirect would
    // fail instead of returning the 302.
    server.route("GET", "/moved", Reply::redirect("https://elsewhere.invalid/"));
    server.route("GET", "/missing", Reply::text("", 404));
    // These two bytes are not valid UTF-8, so the text body comes out empty and the data is found
    // in the Base64 form, where FF FE becomes "//4=".
    server.route("GET", "/binary", Reply::text(std::string("\xFF\xFE", 2), 500));
    // Both header names are sent in two spellings to show that repeats are recognized without
    // regard to case.
    server.route("GET", "/cookies", [](const auto&) {
        Reply r = Reply::text("c");
        r.headers.emplace_back("Set-Cookie", "a=1; Path=/");
        r.headers.emplace_back("X-Many", "one");
        r.headers.emplace_back("set-cookie", "b=2, with comma");
        r.headers.emplace_back("x-many", "two");
        return r;
    });

    EXPECT_EQ(outcome(AppletTransfer(500).fetch(get(server.url("/exact")))), "200:500");
    EXPECT_EQ(outcome(AppletTransfer(499).fetch(get(server.url("/exact")))), "HTTP response exceeds the size limit.");
    EXPECT_EQ(outcome(AppletTransfer(500).fetch(get(server.url("/declared")))),
              "Response exceeds the size limit or is not HTTP.");

    auto moved = AppletTransfer(1000).fetch(get(server.url("/moved")));
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->status, 302);
    EXPECT_EQ(moved->headers.at("Location"), "https://elsewhere.invalid/");

    auto missing = AppletTransfer(1000).fetch(get(server.url("/missing")));
    ASSERT_TRUE(missing);
    const auto json = missing->json();
    EXPECT_EQ(json["status"], 404);
    EXPECT_EQ(json["statusText"], "Not Found");
    EXPECT_EQ(json["body"], "");
    EXPECT_EQ(json["bodyBase64"], "");
    EXPECT_EQ(json["url"], server.url("/missing"));
    // Pins the whole set of members, so adding one to the response form needs a change here.
    EXPECT_EQ(json.size(), 7u);

    auto binary = AppletTransfer(1000).fetch(get(server.url("/binary")));
    ASSERT_TRUE(binary);
    EXPECT_EQ(binary->json()["body"], "");
    EXPECT_EQ(binary->json()["bodyBase64"], "//4=");

    auto cookies = AppletTransfer(1000).fetch(get(server.url("/cookies")));
    ASSERT_TRUE(cookies);
    // Set-Cookie fields are kept apart because a cookie may itself contain a comma; joined text
    // could not be split again reliably.
    EXPECT_EQ(cookies->setCookies, (std::vector<std::string>{"a=1; Path=/", "b=2, with comma"}));
    EXPECT_EQ(cookies->headers.at("X-Many"), "one, two");
}

TEST(AppletTransfer, CancelWhileTheBodyArrivesAndFixedFailureTexts) {
    TestHTTPServer server;
    // Fulfilled once the first chunk is out, so the stop request meets a transfer that is already
    // receiving its body.
    std::promise<void> first;
    auto arrived = first.get_future();
    Reply slow = Reply::text(std::string(1000, 's'));
    // 1000 bytes in chunks of 10 with 100 ms between them take about ten seconds, which leaves
    // ample time to cancel midway.
    slow.chunked = true;
    slow.chunkSize = 10;
    slow.chunkDelay = milliseconds(100);
    slow.afterFirstChunk = [&] { first.set_value(); };
    server.route("GET", "/slow", slow);
    std::stop_source stop;
    // The fetch blocks until it ends, so it runs on another thread while this one requests the
    // stop.
    auto pending = std::async(std::launch::async, [&] { return AppletTransfer(1 << 20).fetch(get(server.url("/slow")), stop.get_token()); });
    arrived.wait();
    stop.request_stop();
    EXPECT_EQ(outcome(pending.get()), "The request was cancelled.");
    EXPECT_EQ(outcome(AppletTransfer(10).fetch(get("https://catalog.velmarix.invalid/applets/catalog.json"))),
              "A server with the specified hostname could not be found.");
}

TEST(AppletCookieJar, DomainRulesAndOriginBinding) {
    AppletCookieJar jar;
    // Of the five, Domain=com is refused as too broad and Domain=other.com because the host does
    // not belong to it.
    jar.ingest({"tld=1; Domain=com", "parent=1; Domain=example.com", "own=1; Domain=www.example.com", "host=1",
                "other=1; Domain=other.com"},
               "http://www.example.com/");
    std::vector<std::string> names;
    for (const auto& c : jar.matching("http://www.example.com/")) names.push_back(c.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"host", "own", "parent"}));

    // These differ from the setting URL in scheme, port and host. Even the cookie for example.com
    // is withheld from api.example.com, because a cookie goes back only to the origin that set it.
    for (const char* url : {"https://www.example.com/", "http://www.example.com:8080/", "http://api.example.com/"})
        EXPECT_TRUE(jar.matching(url).empty()) << url;
    // Listing without a URL shows everything stored, so the two refused cookies were not kept at
    // all.
    EXPECT_EQ(jar.list(std::nullopt).size(), 3u);
}

TEST(AppletCookieJar, PathSecureExpiryAndOrder) {
    auto now = system_clock::from_time_t(1'800'000'000);
    // The clock captures now by reference; advancing that variable later moves the jar's time.
    AppletCookieJar jar([&] { return now; });
    const std::string site = "https://a.example";
    jar.ingest({"root=1; Path=/", "a=1; Path=/a", "deep=1; Path=/a/b", "sec=1; Path=/; Secure"}, site + "/");
    auto names = [&](const std::string& url) {
        std::vector<std::string> out;
        for (const auto& c : jar.matching(url)) out.push_back(c.name);
        return out;
    };
    // Longer paths come first, and cookies with equally long paths keep the order in which they
    // were stored.
    EXPECT_EQ(names(site + "/a/b/c"), (std::vector<std::string>{"deep", "a", "root", "sec"}));
    EXPECT_EQ(names(site + "/a/"), (std::vector<std::string>{"a", "root", "sec"}));
    EXPECT_EQ(names(site + "/a"), (std::vector<std::string>{"a", "root", "sec"}));
    // Path /a covers /a itself and what lies below it, but not /ab: the match must end at a slash
    // or at the end of the path.
    EXPECT_EQ(names(site + "/ab"), (std::vector<std::string>{"root", "sec"}));

    AppletCookieJar plain([&] { return now; });
    plain.ingest({"sec=1; Secure", "open=1"}, "http://b.example/");
    // The Secure cookie is not given out over plain http, which leaves open.
    EXPECT_EQ(plain.matching("http://b.example/").size(), 1u);

    // Without a Path attribute the path follows from the URL, here "/".
    jar.ingest({"short=1; Max-Age=60", "dated=1; Expires=Wed, 21 Oct 2037 07:28:00 GMT"}, site + "/");
    EXPECT_EQ(jar.list(site + "/").size(), 4u);  // root, sec, short, dated
    auto listed = jar.list(std::nullopt);
    EXPECT_EQ(listed.back()["expires"], "2037-10-21T07:28:00Z");
    EXPECT_EQ(listed.front()["expires"], "");

    // One second past the Max-Age of 60.
    now += seconds(61);
    EXPECT_EQ(jar.list(std::nullopt).size(), 6u);  // expired ones stay until the next matching
    // Root, sec and dated remain for this path, and the call drops the expired short, taking the
    // jar from six to five.
    EXPECT_EQ(jar.matching(site + "/").size(), 3u);
    EXPECT_EQ(jar.list(std::nullopt).size(), 5u);

    // Setting a cookie again in the past removes it and stores nothing.
    jar.ingest({"root=gone; Path=/; Expires=Thu, 01 Jan 1970 00:00:00 GMT"}, site + "/");
    EXPECT_EQ(jar.size(), 4u);
    jar.clear(site + "/a");  // a, sec and dated match; deep at /a/b stays
    EXPECT_EQ(jar.size(), 1u);
    EXPECT_EQ(jar.list(std::nullopt).front()["name"], "deep");
    jar.clear(std::nullopt);
    EXPECT_EQ(jar.size(), 0u);
}

TEST(AppletCookieJar, SeveralSetCookieFieldsOfOneResponse) {
    TestHTTPServer server;
    server.route("GET", "/set", [](const auto&) {
        Reply r = Reply::text("ok");
        r.headers.emplace_back("Set-Cookie", "a=1");
        r.headers.emplace_back("Set-Cookie", "b=2; Expires=Wed, 21 Oct 2037 07:28:00 GMT");
        return r;
    });
    auto response = AppletTransfer(1000).fetch(get(server.url("/set")));
    ASSERT_TRUE(response);
    AppletCookieJar jar;
    jar.ingest(response->setCookies, response->url);
    // Both cookies came from /set without a Path, so they get "/" and match /x. The comma in the
    // Expires date did not split b.
    EXPECT_EQ(cookieHeader(jar.matching(server.url("/x"))), "a=1; b=2");
    // Another port on the same host is another origin.
    EXPECT_TRUE(jar.matching(server.url("/x", "127.0.0.1", 1)).empty());
}

TEST(AppletCookieJar, ASetCookieReplacesOnlyItsExactNamesakeAndMovesToTheEnd) {
    AppletCookieJar jar;
    const std::string site = "https://www.example.com/";
    auto names = [](AppletCookieJar& j) {
        std::vector<std::string> out;
        for (const auto& c : j.list(std::nullopt)) out.push_back(c["name"].get<std::string>() + "=" + c["value"].get<std::string>());
        return out;
    };
    jar.ingest({"a=1; Path=/", "b=1; Path=/", "c=1; Path=/"}, site);
    // Same origin, name, domain and path: replaced, whatever else differs.
    jar.ingest({"a=2; Path=/; Secure; HttpOnly"}, site);
    EXPECT_EQ(names(jar), (std::vector<std::string>{"b=1", "c=1", "a=2"}));
    // Any one of the four differing keeps both: the path, the domain, the
    // name's case, the origin (the same host over http).
    jar.ingest({"a=3; Path=/x", "a=4; Path=/; Domain=example.com", "A=5; Path=/"}, site);
    jar.ingest({"a=6; Path=/"}, "http://www.example.com/");
    EXPECT_EQ(names(jar), (std::vector<std::string>{"b=1", "c=1", "a=2", "a=3", "a=4", "A=5", "a=6"}));
    // Each of them is replaced on its own.
    jar.ingest({"a=7; Path=/; Domain=.example.com", "b=8; Path=/"}, site);
    EXPECT_EQ(names(jar), (std::vector<std::string>{"c=1", "a=2", "a=3", "A=5", "a=6", "a=7", "b=8"}));

    // A copy keeps its own index: replacing in it leaves the original alone.
    AppletCookieJar copy = jar;
    copy.ingest({"c=9; Path=/"}, site);
    EXPECT_EQ(names(copy), (std::vector<std::string>{"a=2", "a=3", "A=5", "a=6", "a=7", "b=8", "c=9"}));
    EXPECT_EQ(names(jar).front(), "c=1");
    // Every cookie matches /x over https; the one set over http goes too, as
    // clearing compares name, domain and path only. What is cleared leaves
    // the index as well: the next cookies of a key replace each other alone.
    jar.clear("https://www.example.com/x");
    EXPECT_EQ(names(jar), (std::vector<std::string>{}));
    jar.ingest({"a=10; Path=/", "a=11; Path=/"}, site);
    EXPECT_EQ(names(jar), (std::vector<std::string>{"a=11"}));
}

TEST(AppletCookieJar, ThousandsOfCookiesIntoALargeJar) {
    const std::string site = "https://api.example.com/";
    auto fields = [](const std::string& prefix, int from, int count, const std::string& value) {
        std::vector<std::string> out;
        for (int i = from; i < from + count; ++i) out.push_back(prefix + std::to_string(i) + "=" + value);
        return out;
    };
    AppletCookieJar jar;
    // No time is asserted. A jar that scanned all stored cookies for each incoming field would
    // make about 1.5 billion comparisons in this test.
    jar.ingest(fields("c", 0, 117'000, "old"), site);
    ASSERT_EQ(jar.size(), 117'000u);
    // 13,000 fields of one response: half replace stored cookies, half are new.
    auto incoming = fields("c", 110'500, 6'500, "new");
    for (auto& field : fields("n", 0, 6'500, "new")) incoming.push_back(std::move(field));
    jar.ingest(incoming, site);
    ASSERT_EQ(jar.size(), 123'500u);
    // All share one path, so matching keeps the stored order: the untouched
    // ones, then the response's cookies as they came.
    const auto stored = jar.matching(site);
    ASSERT_EQ(stored.size(), 123'500u);
    // The 110,500 untouched cookies fill indexes 0 to 110,499, so the response's cookies begin at
    // 110,500.
    EXPECT_EQ(stored[110'499].name, "c110499");
    // An assertion stops at the first mismatch instead of reporting up to 13,000 of them.
    for (std::size_t i = 0; i < incoming.size(); ++i)
        ASSERT_EQ(stored[110'500 + i].name + "=" + stored[110'500 + i].value, incoming[i]);
}

TEST(AppletTransfer, ThousandsOfRepeatedFieldsArriveWholeAndApart) {
    TestHTTPServer server;
    constexpr int count = 10'000;
    server.route("GET", "/many", [](const auto&) {
        Reply r = Reply::text("ok");
        for (int i = 0; i < count; ++i) r.headers.emplace_back("Set-Cookie", "c" + std::to_string(i) + "=1");
        return r;
    });
    // The limit of 1000 covers the body alone: the header fields are far longer, and the response
    // is still accepted.
    auto response = AppletTransfer(1000).fetch(get(server.url("/many")));
    ASSERT_TRUE(response) << response.error().message;
    ASSERT_EQ(response->setCookies.size(), std::size_t(count));
    // The header map holds the joined text while setCookies keeps the fields apart, both in the
    // order sent.
    const std::string& joined = response->headers.at("Set-Cookie");
    EXPECT_TRUE(joined.starts_with("c0=1, c1=1, "));
    EXPECT_TRUE(joined.ends_with(", c9999=1"));
    AppletCookieJar jar;
    jar.ingest(response->setCookies, response->url);
    EXPECT_EQ(jar.size(), std::size_t(count));
}
