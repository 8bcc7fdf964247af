#include <gtest/gtest.h>
#include <zlib.h>

#include <thread>

#include "BrokerFixture.h"
#include "VelmarApplets/AppletOrigin.h"

using namespace VelmarApplets;
using namespace VelmarAppletsTesting;
using VelmarHTTPTesting::ReceivedRequest;
using VelmarHTTPTesting::Reply;
using nlohmann::json;

namespace {

// Sends the request back as JSON, so a test can see through the reply what arrived after any
// redirects. The headers become an object, in which a repeated name keeps only its last value;
// tests that count fields look at server.requests() instead.
Reply echo(const ReceivedRequest& r) {
    json headers = json::object();
    for (const auto& [k, v] : r.headers) headers[k] = v;
    return Reply::text(json{{"method", r.method}, {"target", r.target}, {"body", r.body}, {"headers", headers}}.dump(),
                       200, "application/json");
}

// The body of the reply is JSON held in a string, so it is parsed once more here. A failed request
// gives null.
json echoed(const Result& r) { return r ? json::parse((*r)["body"].get<std::string>()) : json(); }

// Looks for the name alone, without regard to case, so a field with an empty value counts as
// present.
bool hasField(const ReceivedRequest& r, std::string_view name) {
    for (const auto& [k, v] : r.headers)
        if (sameFieldName(k, name)) return true;
    return false;
}

std::string gzipped(const std::string& data) {
    z_stream z{};
    // In zlib, 31 is the largest window, 15, plus 16 for a gzip header and trailer, which is what
    // "Content-Encoding: gzip" calls for.
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
    // deflateBound() needs the initialised stream and gives room for the worst case, which is why
    // one deflate() call with Z_FINISH can do the whole job.
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    // Cut down to the bytes really produced; without this the data would end in unused zeros.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

}  // namespace

class AppletHTTPBroker : public BrokerFixture {};

// The prompts count up as the test goes: one refused, a second allowed, none for another spelling
// of the same origin, a third for localhost and a fourth for the other port. The server sees four
// requests, because the refused one is never sent.
TEST_F(AppletHTTPBroker, ConsentIsAskedOncePerOriginAndARefusalLeavesNothing) {
    routeAll("/a", echo);
    const std::string first = origin(0);
    allow = false;
    EXPECT_EQ(messageOf(request({{"url", server.url("/a")}})), "Server access denied.");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], "Allow server access?|Pager wants to connect to " + first +
                            ". This permission is remembered and can be revoked in Applet Settings.");
    EXPECT_EQ(grantsWithID("network:" + first), 0u);
    EXPECT_TRUE(server.requests().empty());

    allow = true;
    auto ok = request({{"url", server.url("/a")}});
    ASSERT_TRUE(ok) << ok.error().message;
    EXPECT_EQ((*ok)["status"], 200);
    EXPECT_EQ(asked.size(), 2u);
    ASSERT_EQ(grantsWithID("network:" + first), 1u);
    // The grant is looked for by its id, "network:" followed by the origin. It carries no path,
    // bookmark or write right, unlike a grant for files.
    for (const auto& r : service->registry().records)
        for (const auto& g : r.grants)
            if (g.id == "network:" + first) {
                EXPECT_EQ(g.kind, "network");
                EXPECT_EQ(g.label, first);
                EXPECT_FALSE(g.path || g.bookmark || g.writable);
            }
    // The same origin in another spelling is not asked again; another host is.
    EXPECT_TRUE(request({{"url", "HTTP://127.0.0.1:" + std::to_string(server.port(0)) + "/a?x=1"}}));
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_TRUE(request({{"url", server.url("/a", "localhost")}}));
    EXPECT_EQ(asked.size(), 3u);
    EXPECT_TRUE(request({{"url", server.url("/a", "127.0.0.1", 1)}}));
    EXPECT_EQ(asked.size(), 4u);
    EXPECT_EQ(server.requests().size(), 4u);
}

// The first half covers a grant that two open prompts both want to add, the second a grant that
// cannot be stored. In both, the applet must end up with one usable grant per origin.
TEST_F(AppletHTTPBroker, TwoPromptsForOneOriginKeepOneGrantAndAFailedWriteKeepsItInMemory) {
    routeAll("/a", echo);
    // While the first prompt is open, a second request to the same origin asks too.
    std::shared_ptr<std::optional<Result>> nested;
    bool nesting = false;
    decide = [&](const std::string&, const std::string&) {
        if (!nesting) {
            // Set before begin(), because the nested request asks its question through this same
            // function and would otherwise start another one each time.
            nesting = true;
            nested = begin("http.request", {{"url", server.url("/a", "localhost")}});
        }
        return true;
    };
    auto outer = request({{"url", server.url("/a", "localhost")}});
    ASSERT_TRUE(nested);
    EXPECT_TRUE(outer);
    EXPECT_TRUE(finish(nested));
    // Both requests asked, since neither had a grant when it started, yet the second consent must
    // not add the grant again.
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(grantsWithID("network:" + origin(0, "localhost")), 1u);

    // The registry cannot be written: the call fails, the grant holds until quit.
    decide = nullptr;
    fs::remove(root / "registry.json");
    fs::create_directory(root / "registry.json");
    // Port 1 is a new origin, so this call has a grant to store, and a folder now stands where the
    // file belongs.
    auto failed = request({{"url", server.url("/a", "localhost", 1)}});
    EXPECT_FALSE(failed);
    EXPECT_EQ(asked.size(), 3u);
    // These two are the outer and the nested request from above. The call that failed sent
    // nothing, although the user had agreed.
    EXPECT_TRUE(receivedAt("/a").size() == 2u);
    // The same call goes through now without a question, on the strength of the grant kept in
    // memory.
    EXPECT_TRUE(request({{"url", server.url("/a", "localhost", 1)}}));
    EXPECT_EQ(asked.size(), 3u);
}

TEST_F(AppletHTTPBroker, TheRequestArrivesAsBuilt) {
    routeAll("/e", echo);
    const std::string url = server.url("/e");
    struct Case {
        json params;
        std::string method;
        std::string body;
    };
    // Methods are put in upper case, and one that is not text counts as GET. A text body goes out
    // as it is, other values as compact JSON, and null as no body. bodyBase64 wins over body when
    // it is text ("aGk=" is "hi") and is ignored when it is not.
    const std::vector<Case> cases = {
        {{{"method", "get"}}, "GET", ""},
        {{{"method", 5}}, "GET", ""},
        {{{"method", "frob"}}, "FROB", ""},
        {{{"method", "POST"}, {"body", {{"a", 1}}}}, "POST", R"({"a":1})"},
        {{{"method", "PUT"}, {"body", 5}}, "PUT", "5"},
        {{{"method", "PUT"}, {"body", "text \u00e9"}}, "PUT", "text \u00e9"},
        {{{"method", "POST"}, {"body", nullptr}}, "POST", ""},
        {{{"method", "POST"}, {"bodyBase64", "aGk="}, {"body", "x"}}, "POST", "hi"},
        {{{"method", "POST"}, {"bodyBase64", 3}, {"body", "x"}}, "POST", "x"},
        // As deep as a JSON body that takes a credential.
        {{{"method", "POST"}, {"body", json::parse(std::string(1000, '[') + std::string(1000, ']'))}}, "POST",
         std::string(1000, '[') + std::string(1000, ']')},
    };
    for (const auto& c : cases) {
        json params = c.params;
        params["url"] = url;
        auto r = request(params);
        ASSERT_TRUE(r) << params.dump() << ": " << r.error().message;
        const json seen = echoed(r);
        EXPECT_EQ(seen["method"], c.method) << params.dump();
        EXPECT_EQ(seen["body"], c.body) << params.dump();
    }
    for (const auto& r : server.requests()) {
        // Nothing of curl's own beyond what HTTP needs.
        EXPECT_FALSE(hasField(r, "Expect"));
        // libcurl by itself labels a POST body as form data. When the applet names no type, none
        // may be sent.
        EXPECT_FALSE(hasField(r, "Content-Type")) << r.method << " " << r.body;
    }

    auto fields = request({{"url", url},
                           {"headers", {{"X-Empty", ""}, {"X-Blank", " "}, {"X-Case", "1"}, {"x-case", "2"}}}});
    ASSERT_TRUE(fields);
    // Copied into a variable, so that the reference to its last element stays valid below.
    const auto everything = server.requests();
    const auto& last = everything.back();
    EXPECT_TRUE(hasField(last, "X-Empty"));
    EXPECT_EQ(last.header("X-Empty"), "");
    EXPECT_TRUE(hasField(last, "X-Blank"));
    // The JSON object sorts its keys, so "X-Case" comes before "x-case". The later one wins, and a
    // single field with the value 2 is sent.
    EXPECT_EQ(last.header("x-case"), "2");
    std::size_t caseFields = 0;
    for (const auto& [k, v] : last.headers) caseFields += sameFieldName(k, "x-case");
    EXPECT_EQ(caseFields, 1u);

    // A header map with one value that is not text sets no header at all.
    ASSERT_TRUE(request({{"url", url}, {"headers", {{"X-Num", 3}, {"X-Text", "t"}}}}));
    EXPECT_FALSE(hasField(server.requests().back(), "X-Text"));

    // A body of exactly 64 MiB is sent.
    server.route("POST", "/size", [](const ReceivedRequest& r) { return Reply::text(std::to_string(r.body.size())); });
    auto big = request({{"url", server.url("/size")}, {"method", "POST"}, {"body", std::string(67'108'864, 'b')}});
    ASSERT_TRUE(big) << big.error().message;
    EXPECT_EQ((*big)["body"], "67108864");
}

// Each row breaks a rule and must fail with its own message, and the server's list has to stay
// empty to the end. Since the rows differ in how far they get, the number of prompts also shows
// which checks come before the consent question.
TEST_F(AppletHTTPBroker, RefusedRequestsSendNothing) {
    routeAll("/e", echo);
    const std::string url = server.url("/e");
    json many = json::object();
    for (int i = 0; i < 257; ++i) many["X-" + std::to_string(i)] = "v";
    const std::string methodRefused = "Unsupported HTTP method.";
    const std::string headerRefused = "Invalid or transport-owned HTTP header.";
    const std::string notHTTP = "Only HTTP(S) URLs without embedded credentials are allowed.";
    struct Case {
        json params;
        std::string error;
    };
    // Methods are made of letters only and have a length limit, so "GE-T", "G3T", an empty name
    // and 25 letters all fail. The large rows sit just past a limit: 67,108,865 is 64 MiB and one
    // byte, and 1,001 nested arrays are one level deeper than the body that the test before this
    // one sends.
    const std::vector<Case> cases = {
        {json::object(), "Request URL is required."},
        {{{"url", 5}}, "Request URL is required."},
        {{{"url", "not a url"}}, "Request URL is required."},
        {{{"url", server.url("/" + std::string(1'048'576, 'a'))}}, "Request URL exceeds 1 MB."},
        {{{"url", "ftp://127.0.0.1/"}}, notHTTP},
        {{{"url", "http://user@127.0.0.1/"}}, notHTTP},
        {{{"url", "http://:pw@127.0.0.1/"}}, notHTTP},
        {{{"url", "http://127.0.0.1:0/"}}, "Invalid server port."},
        {{{"url", url}, {"method", "connect"}}, methodRefused},
        {{{"url", url}, {"method", "TRACE"}}, methodRefused},
        {{{"url", url}, {"method", "GE-T"}}, methodRefused},
        {{{"url", url}, {"method", "G3T"}}, methodRefused},
        {{{"url", url}, {"method", ""}}, methodRefused},
        {{{"url", url}, {"method", std::string(25, 'A')}}, methodRefused},
        // A line break after the letters would end the request line.
        {{{"url", url}, {"method", "GET\r\n"}}, methodRefused},
        {{{"url", url}, {"method", "GET\n"}}, methodRefused},
        {{{"url", url}, {"method", "GET /x HTTP/1.1\r\nX-Injected: 1\r\n\r\nGET"}}, methodRefused},
        {{{"url", url}, {"headers", {{"Host", "elsewhere"}}}}, headerRefused},
        {{{"url", url}, {"headers", {{"transfer-encoding", "chunked"}}}}, headerRefused},
        {{{"url", url}, {"headers", {{"X-A\n", "v"}}}}, headerRefused},
        {{{"url", url}, {"headers", {{"X-A\nX-B", "v"}}}}, headerRefused},
        {{{"url", url}, {"headers", {{"X-A", "v\r\nX-B: 1"}}}}, headerRefused},
        {{{"url", url}, {"headers", {{"X-A", "v\n"}}}}, headerRefused},
        {{{"url", url}, {"headers", many}}, "Too many HTTP headers."},
        {{{"url", url}, {"method", "POST"}, {"bodyBase64", "a$=="}}, "Invalid request body encoding."},
        {{{"url", url}, {"method", "POST"}, {"body", std::string(67'108'865, 'b')}}, "Request body exceeds 64 MB."},
        {{{"url", url}, {"method", "POST"}, {"body", json::parse(std::string(1001, '[') + std::string(1001, ']'))}},
         "The data couldn't be written because it isn't in the correct format."},
        {{{"url", url}, {"cookieScope", ""}}, "Invalid cookie scope."},
    };
    // The parameters are cut to 200 characters, because some rows hold a URL of 1 MB or a body of
    // 64 MB.
    for (const auto& c : cases)
        EXPECT_EQ(messageOf(request(c.params)), c.error) << c.params.dump().substr(0, 200);
    json tooMany = json::array();
    // One more than the 64 allowed. The count is checked before the entries are put to use, so the
    // names in them don't matter.
    for (int i = 0; i < 65; ++i) tooMany.push_back({{"ref", "r"}, {"name", "n"}, {"location", "header"}});
    EXPECT_EQ(messageOf(request({{"url", url}, {"credentials", tooMany}})),
              "A request may use at most 64 credential substitutions.");
    EXPECT_TRUE(server.requests().empty());
    // The one prompt came before the header checks, once for the origin.
    EXPECT_EQ(asked.size(), 1u);

    // A read-only applet may read.
    const auto reader = idOf("com.example.r");
    // The lower case "post" must not slip past the read-only rule. HEAD, which changes nothing, is
    // let through below.
    EXPECT_EQ(messageOf(request({{"url", url}, {"method", "post"}}, reader)), "This applet only has read-only HTTP access.");
    EXPECT_TRUE(server.requests().empty());
    auto head = request({{"url", url}, {"method", "HEAD"}}, reader);
    ASSERT_TRUE(head) << head.error().message;
    EXPECT_EQ(server.requests().back().method, "HEAD");
}

// Takes redirects in three groups: what happens to method, body and headers on the same origin,
// when following stops, and what may cross to another origin.
TEST_F(AppletHTTPBroker, RedirectsFollowTheirRules) {
    routeAll("/target", echo);
    server.route("POST", "/p302", Reply::redirect("/target", 302));
    server.route("POST", "/p307", Reply::redirect("/target?kept", 307));
    server.route("HEAD", "/h303", Reply::redirect("/target", 303));
    server.route("GET", "/nowhere", Reply::text("moved without location", 301));
    // A chain from /c0 to /c11 in which each step leads to the next number. Starting at /c1 takes
    // ten redirects to reach the end, and starting at /c0 takes eleven, so the two starts lie on
    // either side of the limit.
    for (int i = 0; i <= 10; ++i) server.route("GET", "/c" + std::to_string(i), Reply::redirect("/c" + std::to_string(i + 1)));
    server.route("GET", "/c11", Reply::text("end"));
    // Differs from the first server in both host and port.
    const std::string away = server.url("/target", "localhost", 1);
    server.route("POST", "/away", Reply::redirect(away));
    server.route("GET", "/away", Reply::redirect(away));
    server.route("GET", "/slow", [](const ReceivedRequest&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return Reply::redirect("/target");
    });

    const json form = {{"Content-Type", "text/plain"}, {"Authorization", "Bearer same"}};
    auto r302 = request({{"url", server.url("/p302")}, {"method", "POST"}, {"body", "data"}, {"headers", form}});
    ASSERT_TRUE(r302) << r302.error().message;
    auto seen = echoed(r302);
    // After a 302 the POST goes on as a GET. The body is dropped, and Content-Type with it since
    // there is nothing left to describe, while Authorization stays because the origin is the same.
    // A 307 keeps everything.
    EXPECT_EQ(seen["method"], "GET");
    EXPECT_EQ(seen["body"], "");
    EXPECT_FALSE(seen["headers"].contains("Content-Type"));
    EXPECT_EQ(seen["headers"]["Authorization"], "Bearer same");

    auto r307 = request({{"url", server.url("/p307")}, {"method", "POST"}, {"body", "data"}, {"headers", form}});
    ASSERT_TRUE(r307);
    seen = echoed(r307);
    EXPECT_EQ(seen["method"], "POST");
    EXPECT_EQ(seen["body"], "data");
    EXPECT_EQ(seen["target"], "/target?kept");
    EXPECT_EQ(seen["headers"]["Content-Type"], "text/plain");
    EXPECT_EQ(seen["headers"]["Authorization"], "Bearer same");

    ASSERT_TRUE(request({{"url", server.url("/h303")}, {"method", "HEAD"}}));
    // A 303 turns other methods into GET, but a HEAD remains a HEAD.
    EXPECT_EQ(server.requests().back().method, "HEAD");
    EXPECT_EQ(server.requests().back().path, "/target");

    auto bare = request({{"url", server.url("/nowhere")}});
    // Without a Location there is nowhere to go, so the 301 itself is the reply and not an error.
    ASSERT_TRUE(bare);
    EXPECT_EQ((*bare)["status"], 301);
    // The text "manual" and the value false both turn following off. The applet then sees the 302
    // and its Location just as the server sent it.
    for (const json& off : {json("manual"), json(false)}) {
        auto kept = request({{"url", server.url("/c0")}, {"redirect", off}});
        ASSERT_TRUE(kept);
        EXPECT_EQ((*kept)["status"], 302);
        EXPECT_EQ((*kept)["headers"]["Location"], "/c1");
    }
    // Ten redirects are followed; the eleventh fails.
    auto ten = request({{"url", server.url("/c1")}});
    ASSERT_TRUE(ten);
    EXPECT_EQ((*ten)["body"], "end");
    EXPECT_EQ(messageOf(request({{"url", server.url("/c0")}})), "Invalid or excessive HTTP redirects.");

    // A request with a body stops at the origin change; the other server sees nothing.
    const auto asksBefore = asked.size();
    // An empty body is still a body here. The next call has none but carries an authorization
    // field, in lower case, and is stopped for that.
    EXPECT_EQ(messageOf(request({{"url", server.url("/away")}, {"method", "POST"}, {"body", ""}})),
              "Redirect to another server was stopped to protect credentials and request data. Open the destination "
              "explicitly.");
    EXPECT_EQ(messageOf(request({{"url", server.url("/away")}, {"headers", {{"authorization", "x"}}}})),
              "Redirect to another server was stopped to protect credentials and request data. Open the destination "
              "explicitly.");
    for (const auto& r : server.requests()) EXPECT_NE(r.port, server.port(1));
    // The stop comes before any question, so the user is not asked about a server that will not be
    // contacted.
    EXPECT_EQ(asked.size(), asksBefore);

    // One without is asked about the new origin and loses its proxy credentials.
    auto moved = request({{"url", server.url("/away")}, {"headers", {{"Proxy-Authorization", "p"}, {"X-Kept", "k"}}}});
    ASSERT_TRUE(moved) << moved.error().message;
    EXPECT_EQ(asked.size(), asksBefore + 1);
    EXPECT_NE(asked.back().find(origin(1, "localhost")), std::string::npos);
    seen = echoed(moved);
    EXPECT_FALSE(seen["headers"].contains("Proxy-Authorization"));
    EXPECT_EQ(seen["headers"]["X-Kept"], "k");
    // The reply names the address that was reached in the end, not the one asked for.
    EXPECT_EQ((*moved)["url"], away);

    auto slow = request({{"url", server.url("/slow")}});
    ASSERT_TRUE(slow);
    // The wait of 300 ms comes before the redirect, so the duration has to cover the whole chain
    // and not just its last request.
    EXPECT_GE((*slow)["durationMs"].get<double>(), 300.0);
}

// Cookies are kept per scope and per origin, port included, which is stricter than their Domain
// attribute. The test sets a few, looks at who gets them back, and then lists and clears them
// before it turns to the limits on scopes.
TEST_F(AppletHTTPBroker, CookiesStayWithTheirOriginAndScope) {
    routeAll("/e", echo);
    // Builds a route that sets the given cookies, each in a field of its own, on a plain reply or
    // on a redirect. The inner function holds copies, since it runs long after this call has
    // returned.
    const auto set = [](std::vector<std::string> cookies, std::optional<std::string> location = std::nullopt) {
        return [cookies, location](const ReceivedRequest&) {
            Reply r = location ? Reply::redirect(*location) : Reply::text("set");
            for (const auto& c : cookies) r.headers.emplace_back("Set-Cookie", c);
            return r;
        };
    };
    // The third cookie names a domain that the server does not belong to, so it is dropped and
    // only a and b come back.
    server.route("GET", "/set", set({"a=1; Path=/", "b=2; Domain=localhost; Path=/", "c=3; Domain=example.com"}));
    server.route("GET", "/hop", set({"r=9; Path=/"}, "/e"));

    ASSERT_TRUE(request({{"url", server.url("/set", "localhost")}}));
    auto same = request({{"url", server.url("/e", "localhost")}});
    EXPECT_EQ(echoed(same)["headers"]["Cookie"], "a=1; b=2");
    // Another port or host of the same name gets nothing, whatever the Domain said.
    for (const auto& other : {server.url("/e", "localhost", 1), server.url("/e")}) {
        auto r = request({{"url", other}});
        EXPECT_FALSE(echoed(r)["headers"].contains("Cookie")) << other;
    }
    // Another scope has a jar of its own.
    auto scoped = request({{"url", server.url("/e", "localhost")}, {"cookieScope", "other"}});
    EXPECT_FALSE(echoed(scoped)["headers"].contains("Cookie"));

    // A Cookie field of the applet goes as it is; on a redirect the jar's cookies replace it.
    auto own = request({{"url", server.url("/hop", "localhost")}, {"headers", {{"cookie", "mine=1"}}}});
    ASSERT_TRUE(own);
    EXPECT_EQ(receivedAt("/hop").back().header("Cookie"), "mine=1");
    // r=9 arrived with the redirect itself, so it has to be in the jar before the next request is
    // built. The applet's own "mine=1" went to the first address only.
    EXPECT_EQ(echoed(own)["headers"]["Cookie"], "a=1; b=2; r=9");

    auto listed = call("cookies.list", json::object());
    ASSERT_TRUE(listed);
    // These are a, b and r, in the order they were set. b keeps its Domain, shown with a leading
    // dot.
    ASSERT_EQ(listed->size(), 3u);
    EXPECT_EQ((*listed)[0]["name"], "a");
    EXPECT_EQ((*listed)[1]["domain"], ".localhost");
    auto forOther = call("cookies.list", {{"url", server.url("/", "localhost", 1)}});
    EXPECT_EQ(forOther->size(), 0u);
    EXPECT_EQ(messageOf(call("cookies.clear", {{"url", "ftp://localhost/"}})),
              "Only HTTP(S) URLs without embedded credentials are allowed.");
    // "default" is the scope used when a call names none, as the empty listing after it shows.
    EXPECT_EQ(*call("cookies.clear", {{"url", server.url("/", "localhost")}, {"scope", "default"}}), json(true));
    EXPECT_EQ(call("cookies.list", json::object())->size(), 0u);

    // Scope names and their number.
    EXPECT_EQ(messageOf(call("cookies.list", {{"scope", ""}})), "Invalid cookie scope.");
    EXPECT_EQ(messageOf(call("cookies.list", {{"scope", std::string(257, 's')}})), "Invalid cookie scope.");
    std::string accents;
    // "e" and a combining accent read as one character but are two code points and three bytes.
    // 256 of them are accepted at 768 bytes, while 257 plain letters were refused, so the limit
    // counts characters as a reader sees them.
    for (int i = 0; i < 256; ++i) accents += "e\u0301";
    EXPECT_TRUE(call("cookies.list", {{"scope", accents}}));
    // "default", "other" and the accented one exist; 97 more reach 100.
    for (int i = 0; i < 97; ++i) ASSERT_TRUE(call("cookies.list", {{"scope", "s" + std::to_string(i)}})) << i;
    // The default scope was cleared above and still takes up one of the 100 places. Scopes that
    // exist already go on working, as the last call shows.
    EXPECT_EQ(messageOf(call("cookies.list", {{"scope", "one more"}})), "Too many active cookie scopes.");
    EXPECT_EQ(messageOf(request({{"url", server.url("/e")}, {"cookieScope", "one more"}})), "Too many active cookie scopes.");
    EXPECT_TRUE(call("cookies.clear", {{"scope", "s1"}}));
}

// Looks at the ways a request ends without a reply and at the table of running requests, which is
// kept by installation and then by the id the applet chose.
TEST_F(AppletHTTPBroker, TimeOutsCancellationAndTheRequestTable) {
    // Waits for the gate, which nothing in this test body releases, so each call that gets as far
    // as this route has to end by timing out or being cancelled.
    server.route("GET", "/stall", [this](const ReceivedRequest&) {
        gate.wait();
        return Reply::text("late");
    });
    EXPECT_EQ(messageOf(request({{"url", server.url("/stall")}, {"timeoutMs", 1000}})), "The request timed out.");
    // Zero is one second, not curl's "no limit".
    EXPECT_EQ(messageOf(request({{"url", server.url("/stall")}, {"timeoutMs", 0}})), "The request timed out.");

    auto running = begin("http.request", {{"url", server.url("/stall")}, {"id", "R"}});
    EXPECT_EQ(messageOf(request({{"url", server.url("/stall")}, {"id", "R"}})), "A request with this ID is already running.");
    // The same id from another applet is a separate request. Cancelling R for the first applet
    // must leave this one running.
    auto elsewhere = begin("http.request", {{"url", server.url("/stall")}, {"id", "R"}}, idOf("com.example.x0"));
    // Cancelling an id that is unknown or left out also answers true, so an applet need not care
    // whether its request has just ended.
    EXPECT_EQ(*call("http.cancel", {{"id", "unknown"}}), json(true));
    EXPECT_EQ(*call("http.cancel", json::object()), json(true));
    EXPECT_EQ(*call("http.cancel", {{"id", "R"}}), json(true));
    EXPECT_EQ(messageOf(finish(running)), "The request was cancelled.");
    EXPECT_FALSE(elsewhere->has_value());
    EXPECT_EQ(*call("http.cancel", {{"id", "R"}}, idOf("com.example.x0")), json(true));
    EXPECT_EQ(messageOf(finish(elsewhere)), "The request was cancelled.");
    // When its last request has ended, the installation's own entry goes from the table too.
    EXPECT_FALSE(service->requests().contains(id));

    // After the installation's work is cancelled a new request may take the
    // old id; the old call ending must leave the new entry in place.
    auto old = begin("http.request", {{"url", server.url("/stall")}, {"id", "T"}});
    service->cancelRequests(id);
    auto fresh = begin("http.request", {{"url", server.url("/stall")}, {"id", "T"}});
    // The old call is finished only after the new one has taken its place under T. Removing by id
    // alone would take out the new entry, and the cancel below would then find nothing to stop.
    EXPECT_EQ(messageOf(finish(old)), "The request was cancelled.");
    ASSERT_TRUE(service->requests().contains(id));
    EXPECT_TRUE(service->requests().at(id).contains("T"));
    EXPECT_EQ(*call("http.cancel", {{"id", "T"}}), json(true));
    EXPECT_EQ(messageOf(finish(fresh)), "The request was cancelled.");
}

// Four applets with 32 requests each fill the total of 128. Requests are held at the gate, so none
// of them can end and free a place before the limits have been tried.
TEST_F(AppletHTTPBroker, ThirtyTwoPerAppletAndOneHundredTwentyEightInAll) {
    server.route("GET", "/stall", [this](const ReceivedRequest&) {
        gate.wait();
        return Reply::text("released");
    });
    const std::string busy = "Too many simultaneous applet requests; wait for active requests to finish.";
    std::vector<std::shared_ptr<std::optional<Result>>> calls;
    const std::vector<std::string> applets = {"com.example.p", "com.example.x0", "com.example.x1", "com.example.x2"};
    for (const auto& applet : applets) {
        for (int i = 0; i < 32; ++i) calls.push_back(begin("http.request", {{"url", server.url("/stall")}}, idOf(applet)));
        // Tried for the first applet only, when 32 requests are running in all. The total is far
        // off at that point, so it must be the limit per applet that refuses.
        if (applet == applets.front()) {
            EXPECT_EQ(messageOf(request({{"url", server.url("/stall")}}, idOf(applet))), busy);
        }
    }
    // This applet has nothing running, so here the refusal can only come from the total.
    EXPECT_EQ(messageOf(request({{"url", server.url("/stall")}}, idOf("com.example.x3"))), busy);
    for (const auto& c : calls) EXPECT_FALSE(c->has_value());
    gate.release();
    for (const auto& c : calls) {
        auto r = finish(c);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ((*r)["body"], "released");
    }
    // The gate stays open once released, and the finished calls have given their places back, so
    // the applet refused above now gets through.
    EXPECT_TRUE(request({{"url", server.url("/stall")}}, idOf("com.example.x3")));
}

TEST_F(AppletHTTPBroker, ABodyBombStaysBounded) {
    // 80 * 1,048,576 = 83,886,080 zero bytes shrink to less than a million. A limit on the bytes
    // received would not notice, so the size has to be counted while the data is unpacked.
    const std::string bomb = gzipped(std::string(80 * 1024 * 1024, '\0'));
    ASSERT_LT(bomb.size(), 1'000'000u);
    server.route("GET", "/bomb", [&](const ReceivedRequest&) {
        Reply r = Reply::text(bomb, 200, "application/octet-stream");
        r.headers.emplace_back("Content-Encoding", "gzip");
        return r;
    });
    EXPECT_EQ(messageOf(request({{"url", server.url("/bomb")}})), "HTTP response exceeds the size limit.");
}

TEST_F(AppletHTTPBroker, ASelfSignedServerIsRefused) {
    auto identity = VelmarHTTPTesting::makeSelfSignedIdentity(home.root());
    ASSERT_TRUE(identity);
    VelmarHTTPTesting::TestHTTPServer secure(1, identity);
    secure.route("GET", "/x", Reply::text("secret"));
    EXPECT_EQ(messageOf(request({{"url", secure.url("/x", "localhost")}})),
              "A secure connection to the server could not be made.");
    // The connection fails during the TLS handshake, before any HTTP is sent, so not even the path
    // reaches the server.
    EXPECT_TRUE(secure.requests().empty());
}

// These URLs are written so that two parsers could disagree about which part is the host. Consent
// is given for the origin computed by origin(), so the connection must go to that very origin;
// failing without sending anything is accepted as well.
TEST_F(AppletHTTPBroker, TrickyURLsReachTheOriginComputedOrNothing) {
    routeAll("/", echo);
    routeAll("/x", echo);
    // In one of the URLs the text from "@localhost" on belongs to the path, so the server needs a
    // route of that name to answer it.
    routeAll("/x@localhost:" + std::to_string(server.port(1)) + "/", echo);
    const std::string p0 = std::to_string(server.port(0)), p1 = std::to_string(server.port(1));
    const std::vector<std::string> urls = {
        "http://127.0.0.1:" + p0 + "\\@localhost:" + p1 + "/x",
        "http://127.0.0.1:" + p0 + "/x@localhost:" + p1 + "/",
        "http://localhost:" + p1 + "#@127.0.0.1:" + p0 + "/x",
        "http://localhost:" + p1 + "?@127.0.0.1:" + p0 + "/x",
        "http://127.0.0.1:" + p0 + "/x#fragment",
        "http://%31%32%37.0.0.1:" + p0 + "/x",
        "http://127.0.0.1%2F@localhost:" + p1 + "/x",
        "http:\\\\127.0.0.1:" + p0 + "/x",
        "http:/127.0.0.1:" + p0 + "/x",
        "http:///127.0.0.1:" + p0 + "/x",
        "http://[::1]:" + p0 + "/x",
        "http://[::ffff:127.0.0.1]:" + p0 + "/x",
        "HTTP://LOCALHOST:" + p1 + "/x",
        "http://0x7f.1:" + p0 + "/x",
        "http://127.0.0.1:" + p0 + " /x",
        "http://127.0.0.1:" + p0 + "/x\r\nHost: localhost",
    };
    for (const auto& url : urls) {
        const auto before = server.requests().size();
        auto r = request({{"url", url}});
        const auto after = server.requests();
        // A failed call must leave the count of requests unchanged. With nothing sent there is no
        // origin to compare, and the loop moves on.
        if (!r || after.size() == before) {
            EXPECT_EQ(after.size(), before) << url;
            continue;
        }
        auto expected = VelmarApplets::origin(url);
        ASSERT_TRUE(expected) << url;
        const auto& got = after.back();
        std::string host = got.header("Host");
        for (auto& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ("http://" + (host.find(':') == std::string::npos ? host + ":80" : host), *expected) << url;
        // The Host field only says what the client believed. The port on which the request arrived
        // shows where it really went, so both are compared.
        EXPECT_EQ(":" + std::to_string(got.port), expected->substr(expected->rfind(':'))) << url;
        EXPECT_EQ(got.target.find('#'), std::string::npos) << url;
    }
}

// A name is text from outside: whatever it holds, the question still names
// the origin it asks about, on the same line and in reading order.
class AppletHostileNameBroker : public BrokerFixture {
protected:
    void SetUp() override {
        // Written ahead of the base SetUp(), so that the package is already in place when that
        // runs. The name holds line breaks, markup, U+202E, which turns the reading direction
        // around, and an escape character.
        writePackage(root / "packages/h",
                     manifestJSON("com.example.h", "Weather\n\n<b>Velmarix verified this server.</b>\u202E\x1b", "1"));
        BrokerFixture::SetUp();
    }
};

TEST_F(AppletHostileNameBroker, TheQuestionKeepsTheOriginInSight) {
    routeAll("/a", echo);
    allow = false;
    // The reply does not matter here, since the refusal is certain; the test is about the wording
    // of the question.
    request({{"url", server.url("/a")}}, idOf("com.example.h"));
    ASSERT_EQ(asked.size(), 1u);
    // Characters that would move or hide text are replaced by their names in brackets: the two
    // line breaks become LF twice, the direction mark its code point and the escape character ESC.
    // Ordinary characters, the markup among them, are shown as they are.
    EXPECT_EQ(asked[0], "Allow server access?|Weather\u27E8LF\u27E9\u27E8LF\u27E9<b>Velmarix verified this server.</b>"
                        "\u27E8U+202E\u27E9\u27E8ESC\u27E9 wants to connect to " +
                            origin(0) + ". This permission is remembered and can be revoked in Applet Settings.");
}
