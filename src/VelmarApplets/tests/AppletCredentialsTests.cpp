/*
 * Checks how secrets are put into an applet's HTTP requests as headers, query parameters, body
 * members or template markers, and which entries are refused. The first fixture calls
 * injectCredential directly on a request, with a fake source that records each binding. The second
 * sends whole requests through the broker to a test server and compares what arrived there with
 * what the applet gets back. Both use one secret and its encodings written out by hand. Entries
 * are applied in order to the same request, so a later entry works on the result of an earlier
 * one.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <optional>

#include "BrokerFixture.h"
#include "VelmarApplets/AppletCredentials.h"
#include "VelmarPlatform/Base64.h"

using namespace VelmarApplets;
using namespace VelmarAppletsTesting;
using VelmarHTTPTesting::ReceivedRequest;
using VelmarHTTPTesting::Reply;
using nlohmann::json;

namespace {

// The secrets family at its interface: known references, every binding seen.
struct FakeSecrets final : AppletCredentialSource {
    std::map<std::string, std::string> values;
    std::vector<std::string> bound;  // "ref|origin"
    // Records the call before looking the reference up, so a refused binding is counted as well.
    // The table of refused entries relies on this for its unknown reference, which expects one
    // binding.
    std::expected<void, AppletError> bindSecret(const std::string& ref, const std::string& origin,
                                                const AppletInstallation&) override {
        bound.push_back(ref + "|" + origin);
        if (!values.contains(ref)) return std::unexpected(AppletError::denied("Unknown secret reference."));
        return {};
    }
    std::expected<std::string, AppletError> secretValue(const std::string& ref, const VelmarCore::UUID&) override {
        auto it = values.find(ref);
        if (it == values.end()) return std::unexpected(AppletError::unavailable("Secret is not available in Keychain (-25300)."));
        return it->second;
    }
};

// Characters every encoding treats differently.
const std::string secret = "p@ss w\u00f6rd/+&=\"\\";
// A space becomes %20 rather than a plus sign, and ö becomes its two UTF-8 bytes, %C3%B6. The
// "form" encoding is expected to give this same text.
const std::string urlEncoded = "p%40ss%20w%C3%B6rd%2F%2B%26%3D%22%5C";
// Only the quote and the backslash gain a backslash; the slash and ö stay as they are.
const std::string jsonEscaped = "p@ss w\u00f6rd/+&=\\\"\\\\";

// Builds an entry for the reference REF. Fields in extra are written last, so they add to the
// three basic ones or replace them.
json entry(std::string location, std::string name, json extra = json::object()) {
    json e = {{"ref", "REF"}, {"name", std::move(name)}, {"location", std::move(location)}};
    for (auto& [k, v] : extra.items()) e[k] = v;
    return e;
}

}  // namespace

class AppletCredentials : public ::testing::Test {
protected:
    FakeSecrets secrets;
    AppletInstallation installation;
    const std::string origin = "https://api.example.com:443";

    void SetUp() override {
        // The two short values are harmless in some places and refused in others: a line break
        // cannot go into a header, and a raw space cannot go into a URL.
        secrets.values = {{"REF", secret}, {"LINE", "a\nb"}, {"SPACE", "a b"}};
        installation.id = VelmarCore::UUID::random();
    }

    AppletHTTPRequest base() const {
        AppletHTTPRequest r;
        // %65 is the letter e, so the middle parameter is "token" in disguise. A query entry named
        // token must compare decoded names to find and replace it.
        r.url = "https://api.example.com/v1/items?a=1&tok%65n=old&b=2";
        return r;
    }

    // Works on its own copy of the request and stops at the first entry that fails, returning that
    // error. The caller's request is left alone either way.
    std::expected<AppletHTTPRequest, AppletError> apply(std::vector<json> entries, AppletHTTPRequest r) {
        for (const auto& e : entries)
            if (auto ok = injectCredential(e, r, origin, installation, secrets); !ok) return std::unexpected(ok.error());
        return r;
    }
};

TEST_F(AppletCredentials, EncodingsAndDestinations) {
    // Gives "-" for a missing field, so a failed lookup shows up as a mismatch instead of
    // dereferencing null.
    auto header = [](const AppletHTTPRequest& r, const char* name) { return r.header(name) ? *r.header(name) : "-"; };
    struct Case {
        std::vector<json> entries;
        // A null prepare leaves the request as base() made it, without body or headers.
        std::function<void(AppletHTTPRequest&)> prepare;
        std::function<void(const AppletHTTPRequest&)> check;
    };
    const std::vector<Case> cases = {
        {{entry("header", "Authorization", {{"prefix", "Bearer "}})}, nullptr,
         [&](const auto& r) { EXPECT_EQ(header(r, "authorization"), "Bearer " + secret); }},
        // A second entry for the same field replaces the first.
        {{entry("header", "X-Key", {{"suffix", "!"}}), entry("header", "x-key", {{"encoding", "url"}})}, nullptr,
         [&](const auto& r) {
             // Header names compare without regard to case, so x-key overwrites X-Key. The whole
             // value is replaced, and nothing of the first entry's "!" suffix is left.
             EXPECT_EQ(header(r, "X-Key"), urlEncoded);
             EXPECT_EQ(r.headers.size(), 1u);
         }},
        {{entry("header", "Authorization", {{"encoding", "basic"}, {"prefix", "Basic "}})}, nullptr,
         [&](const auto& r) { EXPECT_EQ(header(r, "Authorization"), "Basic " + VelmarPlatform::base64Encode(":" + secret)); }},
        {{entry("header", "Authorization", {{"encoding", "basic"}, {"username", "u\u00e9"}})}, nullptr,
         [&](const auto& r) { EXPECT_EQ(header(r, "Authorization"), VelmarPlatform::base64Encode("u\u00e9:" + secret)); }},
        {{entry("header", "X-J", {{"encoding", "json"}})}, nullptr,
         [&](const auto& r) { EXPECT_EQ(header(r, "X-J"), jsonEscaped); }},
        // The parameter, also written percent-encoded, moves to the end.
        {{entry("query", "token", {{"encoding", "form"}})}, nullptr,
         [&](const auto& r) {
             // The value is encoded twice: first by the entry's own "form" encoding, then again as
             // a query value. The @ turns into %40 and then into %2540, so a server that decodes
             // once sees the form-encoded text. Without an encoding, as in the next case, it is
             // encoded once.
             EXPECT_EQ(r.url, "https://api.example.com/v1/items?a=1&b=2&token=" +
                                  AppletCredentialText::percentEncoded(urlEncoded, "-._~"));
         }},
        {{entry("query", "n a", {})}, [](auto& r) { r.url = "https://api.example.com/"; },
         [&](const auto& r) { EXPECT_EQ(r.url, "https://api.example.com/?n%20a=" + urlEncoded); }},
        // JSON bodies: an array gives way to an object with the member alone.
        {{entry("body", "key")},
         [](auto& r) {
             r.setHeader("Content-Type", "application/json; charset=utf-8");
             r.body = "[1,2]";
         },
         [&](const auto& r) {
             // The old array is dropped, because a named member can only be added to an object.
             // The header keeps its charset parameter, so the media type is recognised with
             // parameters after it.
             EXPECT_EQ(json::parse(*r.body), json({{"key", secret}}));
             EXPECT_EQ(header(r, "Content-Type"), "application/json; charset=utf-8");
         }},
        {{entry("body", "key")}, [](auto& r) { r.setHeader("content-type", "application/json"); },
         [&](const auto& r) { EXPECT_EQ(json::parse(*r.body), json({{"key", secret}})); }},
        {{entry("body", "key")},
         [](auto& r) {
             r.setHeader("Content-Type", "application/json");
             // Has a member of the same name, whose value must be replaced, and another one that
             // must survive.
             r.body = R"({"key":"old","other":1})";
         },
         [&](const auto& r) { EXPECT_EQ(json::parse(*r.body), json({{"key", secret}, {"other", 1}})); }},
        // Form bodies.
        {{entry("body", "field")}, nullptr,
         [&](const auto& r) {
             // With no body and no content type, a body entry falls back to a form and sets the
             // header to match.
             EXPECT_EQ(*r.body, "field=" + urlEncoded);
             EXPECT_EQ(header(r, "Content-Type"), "application/x-www-form-urlencoded");
         }},
        {{entry("body", "field", {{"encoding", "url"}})},
         [](auto& r) {
             r.setHeader("Content-Type", "text/plain");
             // fi%65ld decodes to "field", so that pair is removed before the new one is appended.
             // The lone y has no equals sign and must pass through unchanged.
             r.body = "x=1&fi%65ld=old&y";
         },
         [&](const auto& r) {
             EXPECT_EQ(*r.body, "x=1&y&field=" + AppletCredentialText::percentEncoded(urlEncoded, "-._~"));
             // The text/plain header is overwritten, since the body is now a form and the server
             // has to read it as one.
             EXPECT_EQ(header(r, "Content-Type"), "application/x-www-form-urlencoded");
         }},
        // Templates: URL (marker and its escapes in either case), headers, body.
        {{entry("template", "{{__velmar_secret_a__}}")},
         [](auto& r) {
             // The marker stands in the path and in the query, once also with escaped braces in
             // mixed case, since software that builds URLs may escape braces. All three places
             // must be filled.
             r.url = "https://api.example.com/{{__velmar_secret_a__}}/%7b%7b__velmar_secret_a__%7D%7D?q={{__velmar_secret_a__}}";
             r.setHeader("X-T", "k={{__velmar_secret_a__}};%7B%7B__velmar_secret_a__%7D%7D");
             r.setHeader("X-Plain", "untouched");
         },
         [&](const auto& r) {
             // The entry names no encoding, yet the URL receives percent-encoded text, because the
             // raw secret holds characters such as / and & that would change the URL's structure.
             EXPECT_EQ(r.url, "https://api.example.com/" + urlEncoded + "/" + urlEncoded + "?q=" + urlEncoded);
             // A header takes the raw secret, and only for the literal marker. The escaped form is
             // ordinary text there and stays.
             EXPECT_EQ(header(r, "X-T"), "k=" + secret + ";%7B%7B__velmar_secret_a__%7D%7D");
             EXPECT_EQ(header(r, "X-Plain"), "untouched");
         }},
        {{entry("template", "{{__secret_b-1__}}", {{"encoding", "basic"}})},
         [](auto& r) { r.url = "https://api.example.com/{{__secret_b-1__}}"; },
         [&](const auto& r) { EXPECT_EQ(r.url, "https://api.example.com/" + VelmarPlatform::base64Encode(":" + secret)); }},
        {{entry("template", "{{__secret_f__}}")},
         [](auto& r) {
             r.setHeader("Content-Type", "application/x-www-form-urlencoded");
             // In a form body the plain and the escaped marker are both replaced, and the secret
             // is percent-encoded so that its & and = do not split the pair.
             r.body = "a={{__secret_f__}}&b=%7B%7B__secret_f__%7d%7d";
         },
         [&](const auto& r) { EXPECT_EQ(*r.body, "a=" + urlEncoded + "&b=" + urlEncoded); }},
        {{entry("template", "{{__secret_j__}}")},
         [](auto& r) {
             r.setHeader("Content-Type", "application/json");
             // The secret contains a quote and a backslash, which would break the document if
             // inserted raw. Reading the parsed member back shows that it was escaped for JSON.
             r.body = R"({"a":"{{__secret_j__}}"})";
         },
         [&](const auto& r) { EXPECT_EQ(json::parse(*r.body)["a"], secret); }},
        {{entry("template", "{{__secret_t__}}", {{"encoding", "url"}})},
         [](auto& r) { r.body = "plain {{__secret_t__}}"; },
         [&](const auto& r) { EXPECT_EQ(*r.body, "plain " + urlEncoded); }},
        // Bytes that are not UTF-8: exact bytes, so the lower-case escape stays.
        {{entry("template", "{{__secret_n__}}")},
         [](auto& r) { r.body = std::string("\xff{{__secret_n__}}|%7B%7B__secret_n__%7D%7D|%7b%7b__secret_n__%7d%7d"); },
         [&](const auto& r) { EXPECT_EQ(*r.body, "\xff" + secret + "|" + secret + "|%7b%7b__secret_n__%7d%7d"); }},
        // The second entry finds no marker left and still binds its secret.
        {{entry("template", "{{__secret_d__}}"), entry("template", "{{__secret_d__}}", {{"prefix", "again"}})},
         [](auto& r) { r.url = "https://api.example.com/{{__secret_d__}}"; },
         [&](const auto& r) { EXPECT_EQ(r.url, "https://api.example.com/" + urlEncoded); }},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        auto r = base();
        if (cases[i].prepare) cases[i].prepare(r);
        // One recorder serves the whole table, so it is emptied before each case. The count below
        // then belongs to this case alone: two for the X-Key pair, one for a single entry.
        secrets.bound.clear();
        auto done = apply(cases[i].entries, r);
        ASSERT_TRUE(done) << done.error().message;
        cases[i].check(*done);
        EXPECT_EQ(secrets.bound.size(), cases[i].entries.size());
        // The origin is compared in full, with scheme, host and port, because that is what a
        // secret is bound to.
        for (const auto& b : secrets.bound) EXPECT_EQ(b, "REF|" + origin);
    }
}

TEST_F(AppletCredentials, RefusedEntriesNameNoSecret) {
    const std::string marker = "Invalid secret template marker.";
    const std::string header = "Invalid or transport-owned HTTP header.";
    struct Case {
        json entry;
        std::string error;
        // Tells whether the source was asked before the refusal. Entries with a missing reference
        // or a location that is not a string fail earlier and expect no binding; the others expect
        // exactly one.
        bool binds;
        std::function<void(AppletHTTPRequest&)> prepare = nullptr;
    };
    // A marker has to match as a whole. Refused are one without the leading underscores, one with
    // a dot in its name, one with an empty name ("{{__secret___}}"), and ones with text before or
    // a newline after. The last two rows have valid markers but unfit values: a line break in a
    // header, and a space that the json encoding leaves raw in a URL.
    const std::vector<Case> cases = {
        {{{"name", "n"}, {"location", "header"}}, "Invalid credential reference.", false},
        {{{"ref", "REF"}, {"name", "n"}, {"location", 3}}, "Invalid credential reference.", false},
        {{{"ref", "NONE"}, {"name", "n"}, {"location", "header"}}, "Unknown secret reference.", true},
        // The binding comes before the encoding check.
        {entry("header", "n", {{"encoding", "rot13"}}), "Unknown secret encoding.", true},
        {entry("cookie", "n"), "Unsupported secret destination.", true},
        {entry("header", "Host"), header, true},
        {entry("header", "X-A\n"), header, true},
        {{{"ref", "LINE"}, {"name", "X-A"}, {"location", "header"}}, header, true},
        {entry("template", "{{secret_a}}"), marker, true},
        {entry("template", "{{__secret_a.b__}}"), marker, true},
        {entry("template", "{{__secret___}}"), marker, true},
        {entry("template", "{{__secret_a__}}\n"), marker, true},
        {entry("template", "x{{__secret_a__}}"), marker, true},
        {{{"ref", "LINE"}, {"name", "{{__secret_h__}}"}, {"location", "template"}}, header, true,
         [](auto& r) { r.setHeader("X-H", "{{__secret_h__}}"); }},
        {{{"ref", "SPACE"}, {"name", "{{__secret_u__}}"}, {"location", "template"}, {"encoding", "json"}},
         "Secret substitution changed the server.", true, [](auto& r) { r.url = "https://api.example.com/{{__secret_u__}}"; }},
    };
    for (const auto& c : cases) {
        auto r = base();
        if (c.prepare) c.prepare(r);
        const auto before = r;
        secrets.bound.clear();
        auto failed = injectCredential(c.entry, r, origin, installation, secrets);
        ASSERT_FALSE(failed) << c.entry.dump();
        EXPECT_EQ(failed.error().message, c.error) << c.entry.dump();
        // These four characters come from the middle of the secret, so a message quoting it raw or
        // JSON-escaped would contain them.
        EXPECT_EQ(failed.error().message.find("ss w"), std::string::npos);
        EXPECT_EQ(secrets.bound.size(), c.binds ? 1u : 0u) << c.entry.dump();
    }
}

namespace {

// {"a":[[…1…]]}: the object and `arrays` levels inside it.
std::string nestedBody(std::size_t arrays) {
    // The object adds one level to the arrays: nestedBody(2) gives {"a":[[1]]}, which is three
    // levels deep.
    return "{\"a\":" + std::string(arrays, '[') + "1" + std::string(arrays, ']') + "}";
}

// {"a":{"a":…{}…}}: `levels` objects, the outer one included.
std::string nestedObjects(std::size_t levels) {
    // The loop starts at 1 because the innermost {} is itself a level: nestedObjects(3) gives
    // {"a":{"a":{}}}. The argument must be at least 1, since levels - 1 is unsigned and would wrap
    // at 0.
    std::string body;
    for (std::size_t i = 1; i < levels; ++i) body += "{\"a\":";
    return body + "{}" + std::string(levels - 1, '}');
}

// Runs `work` on a thread whose stack is half the main thread's usual
// 8 MiB, which the sanitizer build's writer overflows at 10,000 levels.
void onHalfAMainStack(const std::function<void()>& work) {
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    // 4 shifted left by 20 is 4 MiB. The size has to be set before the thread is created, because
    // a running thread's stack does not change with the attributes.
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, std::size_t(4) << 20), 0);
    pthread_t thread;
    // A lambda without captures converts to the plain function pointer pthread_create wants, so
    // the work has to travel through the void pointer.
    auto run = [](void* work) -> void* {
        (*static_cast<const std::function<void()>*>(work))();
        return nullptr;
    };
    // The cast only satisfies the void* parameter; the thread turns the pointer back into one to
    // const. The function object belongs to the caller and stays alive because the join below
    // waits for the thread to end.
    const int made = pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&work));
    // A created thread no longer needs its attributes, so they are released before the result is
    // checked, and a failed creation does not leak them.
    pthread_attr_destroy(&attributes);
    ASSERT_EQ(made, 0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

}  // namespace

TEST_F(AppletCredentials, JSONBodiesNestedPastTheWritersReachAreRefused) {
    const std::string writerFailed = "The data couldn't be written because it isn't in the correct format.";
    const std::string member = ",\"key\":" + json(secret).dump() + "}";
    const std::string onlyMember = "{\"key\":" + json(secret).dump() + "}";
    // Swaps the closing brace for the new member and a brace. This equals the written text because
    // the bodies are already compact and "key" sorts after "a", so the comparison can be exact.
    auto withMember = [&](const std::string& body) { return body.substr(0, body.size() - 1) + member; };
    const std::size_t bound = maximumJSONBodyDepth;
    // 100,000 open brackets are far past the bound, so code that recursed once per bracket before
    // checking the depth would be likely to run out of stack on the small thread.
    const std::string deep(100'000, '[');
    struct Case {
        std::string body;
        // Without a value the entry must fail and leave the body alone; with one, the body must
        // equal it byte for byte.
        std::optional<std::string> written;  // none: refused
    };
    // Objects and arrays are both tried at the bound, since nestedObjects(bound) and
    // nestedBody(bound - 1) have the same depth. Going one level deeper turns each into a refusal.
    const std::vector<Case> cases = {
        // Up to the bound (the outer object counts as a level) the member is added.
        {nestedBody(99), withMember(nestedBody(99))},
        {nestedObjects(bound), withMember(nestedObjects(bound))},
        {nestedBody(bound - 1), withMember(nestedBody(bound - 1))},
        // One level more, and far more, fails with the writer's error.
        {nestedObjects(bound + 1), std::nullopt},
        {nestedBody(bound), std::nullopt},
        {nestedBody(100'000), std::nullopt},
        // Deep text that is not an object to write again gives way to an empty
        // object, as any such body does; brackets inside strings, escaped
        // quotes included, are no nesting.
        {deep + "1" + std::string(100'000, ']'), onlyMember},
        {"{\"a\":" + deep, onlyMember},
        {"{\"a\":\"\\\"" + deep + "\"}", withMember("{\"a\":\"\\\"" + deep + "\"}")},
    };
    // Written on a thread with less stack than the program's main thread has.
    onHalfAMainStack([&] {
        for (const auto& c : cases) {
            // Some bodies run to 200,000 characters, so the trace shows the first 40 and the size,
            // which is enough to tell the cases apart.
            SCOPED_TRACE(c.body.substr(0, 40) + " … " + std::to_string(c.body.size()) + " bytes");
            auto r = base();
            r.setHeader("Content-Type", "application/json");
            r.body = c.body;
            // Called directly instead of through apply(), which changes a copy, so that the
            // request itself can be examined after a refusal as well.
            auto done = injectCredential(entry("body", "key"), r, origin, installation, secrets);
            if (c.written) {
                EXPECT_TRUE(done) << done.error().message;
                // Comparing with == inside EXPECT_TRUE keeps a failure from printing two bodies of
                // up to 200,000 characters.
                EXPECT_TRUE(*r.body == *c.written);
            } else {
                EXPECT_EQ(done ? "added" : done.error().message, writerFailed);
                EXPECT_TRUE(*r.body == c.body) << "the request stays as it was";
            }
            EXPECT_EQ(*r.header("Content-Type"), "application/json");
        }
    });
}

TEST_F(AppletCredentials, ReplacementLimits) {
    using namespace AppletCredentialText;
    const std::string m = "{{__secret_a__}}";
    std::string text;
    // Builds a text with exactly 4096 markers, the most that one replacement accepts. Each marker
    // and its comma shrink to "v,", which gives the 8192 characters checked below.
    for (int i = 0; i < 4096; ++i) text += m + ",";
    auto full = replacingText(m, "v", text, 1'048'576, false);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->size(), 4096u * 2);
    // Marker number 4097 is refused, by the text version and the byte version alike.
    EXPECT_EQ(replacingText(m, "v", text + m, 1'048'576, false).error().message, "Too many secret template substitutions.");
    EXPECT_EQ(replacingBytes(m, "v", text + m).error().message, "Too many secret template substitutions.");
    // The input is measured before any search: "abc" holds no marker, yet three characters exceed
    // the limit of 2.
    EXPECT_EQ(replacingText(m, "v", "abc", 2, false).error().message, "Secret template exceeds its size limit.");
    // The marker itself has 16 characters and passes the limit of 19; its 20-character replacement
    // does not. The two limits therefore have separate messages.
    EXPECT_EQ(replacingText(m, std::string(20, 'x'), m, 19, false).error().message,
              "Expanded secret template exceeds its size limit.");
    // An empty marker would match everywhere, so the text comes back unchanged. Its four
    // characters also show that a text exactly at the limit passes.
    EXPECT_EQ(*replacingText("", "v", "text", 4, false), "text");
    // The last argument makes matching ignore case, so %7b and %7B are both found.
    EXPECT_EQ(*replacingText("%7B", "{", "%7b%7B", 10, true), "{{");
    // The replacement alone is 67,108,864 bytes, exactly 64 MiB, and the "!" after the marker
    // takes the result one byte over.
    EXPECT_EQ(replacingBytes(m, std::string(67'108'864, 'x'), m + "!").error().message, "Expanded request exceeds 64 MB.");
    // The second argument lists what stays unescaped besides letters and digits. With this set
    // !*'() are escaped, and é becomes its two UTF-8 bytes.
    EXPECT_EQ(percentEncoded("aZ9-._~!*'() \u00e9", "-._~"), "aZ9-._~%21%2A%27%28%29%20%C3%A9");
    // With this wider set only the braces change. The result is the escaped spelling of a marker
    // that URL and form templates look for.
    EXPECT_EQ(percentEncoded(m, "-_.!~*'()"), "%7B%7B__secret_a__%7D%7D");
}

class AppletCredentialBroker : public BrokerFixture {
protected:
    FakeSecrets secrets;
    void SetUp() override {
        BrokerFixture::SetUp();
        secrets.values = {{"REF", secret}};
        // Must follow the base SetUp, which prepares the service. The service receives a plain
        // pointer to the fixture's member, and a test can set it to null to return to the
        // service's own secrets.
        service->credentialSource = &secrets;
    }
};

TEST_F(AppletCredentialBroker, SecretsArriveAtTheServerAndNeverComeBack) {
    server.route("POST", "/in", [](const ReceivedRequest& r) {
        Reply reply = Reply::text(r.body);
        // The server sends secrets back in Location and authorization on purpose, so the test can
        // tell whether the broker hides those fields from the applet.
        reply.headers.emplace_back("Location", "/next?token=" + r.header("X-Key"));
        reply.headers.emplace_back("authorization", r.header("Authorization"));
        reply.headers.emplace_back("X-Seen", r.target);
        return reply;
    });
    // The marker stands where a parameter name would be, which shows that templates replace text
    // in the URL without regard to its query structure.
    const std::string url = server.url("/in?keep=1&{{__secret_q__}}");
    auto r = request({{"url", url},
                      {"method", "POST"},
                      {"headers", {{"X-Key", "k-{{__secret_q__}}"}, {"Content-Type", "application/x-www-form-urlencoded"}}},
                      {"body", "a=1&b={{__secret_q__}}"},
                      {"credentials",
                       {entry("header", "Authorization", {{"encoding", "basic"}, {"username", "me"}, {"prefix", "Basic "}}),
                        entry("query", "token", {{"encoding", "url"}}),
                        entry("body", "json", {{"encoding", "json"}}),
                        entry("template", "{{__secret_q__}}")}}});
    ASSERT_TRUE(r) << r.error().message;
    // Takes the latest request the server recorded. What arrived is checked here, apart from the
    // reply the applet sees.
    const auto seen = receivedAt("/in").back();
    EXPECT_EQ(seen.header("Authorization"), "Basic " + VelmarPlatform::base64Encode("me:" + secret));
    // The template value is encoded once, while the token went through its own "url" encoding and
    // then the query's. The token was appended by the earlier entry, so it comes last.
    EXPECT_EQ(seen.target, "/in?keep=1&" + urlEncoded + "&token=" + AppletCredentialText::percentEncoded(urlEncoded, "-._~"));
    EXPECT_EQ(seen.header("X-Key"), "k-" + secret);
    // The same difference in the body: the marker gets the secret encoded once for a form, while
    // the "json" member is first escaped for JSON and then percent-encoded, so its backslashes
    // arrive as %5C.
    EXPECT_EQ(seen.body, "a=1&b=" + urlEncoded + "&json=" + AppletCredentialText::percentEncoded(jsonEscaped, "-._~"));
    EXPECT_EQ(seen.header("Content-Type"), "application/x-www-form-urlencoded");
    // The applet sees its placeholders and no credential-bearing field.
    EXPECT_EQ((*r)["url"], url);
    EXPECT_EQ((*r)["headers"]["Location"], "[hidden: credential-bearing request]");
    EXPECT_EQ((*r)["headers"]["authorization"], "[hidden: credential-bearing request]");
    EXPECT_EQ((*r)["headers"]["X-Seen"], seen.target);
    for (const auto& b : secrets.bound) EXPECT_EQ(b, "REF|" + origin(0));

    // JSON bodies at the server.
    server.route("PUT", "/json", [](const ReceivedRequest& r) { return Reply::text(r.body); });
    // Here the body is given as a JSON value and not as a string. The template entry comes first
    // and fills the marker inside it, then the body entry adds its member to the result.
    auto j = request({{"url", server.url("/json")},
                      {"method", "PUT"},
                      {"headers", {{"Content-Type", "application/json"}}},
                      {"body", {{"raw", "{{__secret_r__}}"}, {"n", 1}}},
                      {"credentials",
                       {entry("template", "{{__secret_r__}}"), entry("body", "added"),
                        entry("header", "X-Form", {{"encoding", "form"}}), entry("header", "X-Raw", {{"prefix", "<"}})}}});
    ASSERT_TRUE(j) << j.error().message;
    const auto put = receivedAt("/json").back();
    // Parsed values are compared, so the order of members and the spacing do not matter. Both
    // members holding the secret must decode to it exactly.
    EXPECT_EQ(json::parse(put.body), json({{"raw", secret}, {"n", 1}, {"added", secret}}));
    // In a header the "form" encoding is applied once and gives the same text as "url"; there is
    // no second encoding as in a query.
    EXPECT_EQ(put.header("X-Form"), urlEncoded);
    EXPECT_EQ(put.header("X-Raw"), "<" + secret);

    // Without credentials nothing is hidden.
    server.route("GET", "/plain", [](const ReceivedRequest&) {
        Reply reply = Reply::text("p");
        // The same kind of field that was hidden above, on a request without credentials, so that
        // the hiding can be seen to depend on them.
        reply.headers.emplace_back("Location", "/x");
        return reply;
    });
    auto plain = request({{"url", server.url("/plain?x")}});
    EXPECT_EQ((*plain)["headers"]["Location"], "/x");
    EXPECT_EQ((*plain)["url"], server.url("/plain?x"));
}

TEST_F(AppletCredentialBroker, AJSONBodyTooDeepToWriteSendsNothing) {
    server.route("POST", "/deep", [](const ReceivedRequest& r) { return Reply::text(r.body); });
    // Sends a body of the given depth as text with one body credential, so the two calls below
    // differ only in the number of arrays.
    auto send = [&](std::size_t arrays) {
        return request({{"url", server.url("/deep")},
                        {"method", "POST"},
                        {"headers", {{"Content-Type", "application/json"}}},
                        {"body", nestedBody(arrays)},
                        {"credentials", {entry("body", "key")}}});
    };
    // One level past the bound (the outer object counts) is refused; at the
    // bound the body reaches the server, and the broker goes on serving.
    EXPECT_EQ(messageOf(send(maximumJSONBodyDepth)),
              "The data couldn't be written because it isn't in the correct format.");
    // Has to come before the second send, which does reach this route. An empty record means the
    // refusal happened before anything went out.
    EXPECT_TRUE(receivedAt("/deep").empty());
    // Asserted, not just expected, because the next line takes the last recorded request and there
    // would be none if this one had failed.
    ASSERT_EQ(messageOf(send(maximumJSONBodyDepth - 1)), "ok");
    EXPECT_EQ(json::parse(receivedAt("/deep").back().body)["key"], secret);
}

TEST_F(AppletCredentialBroker, ACredentialBearingRedirectStopsAtAnotherServer) {
    server.route("GET", "/go", Reply::redirect(server.url("/landing", "localhost", 1)));
    // The landing route does exist and would answer, so an empty record for it means that the
    // redirect was stopped and not that its target was missing.
    server.route("GET", "/landing", Reply::text("landed"));
    EXPECT_EQ(messageOf(request({{"url", server.url("/go")}, {"credentials", {entry("header", "X-Key")}}})),
              "Redirect to another server was stopped to protect credentials and request data. Open the destination "
              "explicitly.");
    // The first request does go out with its credential; only the step to the other server is held
    // back.
    EXPECT_EQ(receivedAt("/go").size(), 1u);
    EXPECT_TRUE(receivedAt("/landing").empty());

    // A failing entry sends nothing; the default source is the service's own
    // secrets, where this applet saved none.
    server.route("GET", "/none", Reply::text("n"));
    EXPECT_EQ(messageOf(request({{"url", server.url("/none")}, {"credentials", {entry("header", "Host")}}})),
              "Invalid or transport-owned HTTP header.");
    service->credentialSource = nullptr;
    EXPECT_EQ(messageOf(request({{"url", server.url("/none")}, {"credentials", {entry("header", "X-Key")}}})),
              "Unknown secret reference.");
    // Covers both attempts above, the refused Host header and the unknown reference: neither
    // reached the server.
    EXPECT_TRUE(receivedAt("/none").empty());
}
