/*
 * Pins down how launch options are decoded from JSON text and how URL origins and header fields
 * are checked. The option and URL tables pair an input with the exact reply text, where success
 * reads as "ok" or as the computed origin, so rewording a message breaks them. Options are decoded
 * against a fixed set of declared parameter names; separate tests cover the byte limit and the
 * dependency chain.
 */
#include <gtest/gtest.h>

#include "VelmarApplets/AppletLaunchOptions.h"
#include "VelmarApplets/AppletOrigin.h"

using namespace VelmarApplets;
using nlohmann::json;

namespace {

// No case gives "free" a field of its own, which separates a dependency on a declared name without
// options (accepted) from one on an unknown name (refused).
std::vector<AppletParameter> declared() {
    return {AppletParameter::make("region"), AppletParameter::make("cluster"), AppletParameter::make("node"),
            AppletParameter::make("free")};
}

// The JSON is dumped and decoded again from text. Success becomes "ok", so one expected string
// covers both outcomes.
std::string failure(const json& j) {
    auto r = AppletLaunchOptions::decode(j.dump(), declared());
    return r ? std::string("ok") : r.error().message;
}

json options(std::initializer_list<std::string> values) {
    json l = json::array();
    for (const auto& v : values) l.push_back({{"value", v}, {"label", "L"}});
    return l;
}

std::string graphemes(std::size_t count, const std::string& unit) {
    std::string s;
    for (std::size_t i = 0; i < count; ++i) s += unit;
    return s;
}

}  // namespace

TEST(AppletLaunchOptions, RulesAndMessages) {
    const std::string region = "Invalid launch options for region.";
    const std::string option = "Invalid launch option for region.";
    const std::string aliases = "Invalid launch option aliases.";
    // An e followed by a combining acute accent: canonically equal to the single code point
    // U+00E9, though the bytes differ. The two count as duplicate option values.
    const std::string combining = "e\u0301";
    // The aliases are empty and identical, so 16 of them passing shows that neither blanks nor
    // repeats are refused, and 17 can fail only on the count.
    auto aliasList = [](int n) {
        json l = json::array();
        for (int i = 0; i < n; ++i) l.push_back("");
        return l;
    };
    struct Case {
        const char* what;
        json text;
        std::string message;
    };
    // In these braces a list made up of pairs that start with a string becomes a JSON object, and
    // other lists become arrays, so {"region"} is an array of one name. The label limit counts
    // visible characters: 300 accented letters are 600 code points and 900 bytes yet pass, while
    // 301 plain letters fail.
    const std::vector<Case> cases = {
        {"empty object", json::object(), "ok"},
        {"empty options", {{"region", {{"options", json::array()}}}}, "ok"},
        {"undeclared field", {{"region", {{"options", json::array()}}}, {"zone", {{"options", json::array()}}}},
         "Unknown launch parameter."},
        {"a and A", {{"region", {{"options", options({"a", "A"})}}}}, "ok"},
        {"a twice", {{"region", {{"options", options({"a", "a"})}}}}, region},
        {"composed and decomposed", {{"region", {{"options", options({"\u00e9", combining})}}}}, region},
        {"depends on itself", {{"region", {{"options", json::array()}, {"dependsOn", {"region"}}}}}, region},
        {"depends on an undeclared name", {{"region", {{"options", json::array()}, {"dependsOn", {"zone"}}}}}, region},
        {"depends on a declared parameter without a field",
         {{"region", {{"options", json::array()}, {"dependsOn", {"free"}}}}}, "ok"},
        {"a cycle",
         {{"region", {{"options", json::array()}, {"dependsOn", {"cluster"}}}},
          {"cluster", {{"options", json::array()}, {"dependsOn", {"region"}}}}},
         "Cyclic launch parameter dependencies."},
        {"label of 300 combining characters",
         {{"region", {{"options", {{{"value", "v"}, {"label", graphemes(300, combining)}}}}}}}, "ok"},
        {"label of 301", {{"region", {{"options", {{{"value", "v"}, {"label", std::string(301, 'l')}}}}}}}, option},
        {"value of 2,048", {{"region", {{"options", {{{"value", std::string(2048, 'v')}, {"label", "l"}}}}}}}, "ok"},
        {"value of 2,049", {{"region", {{"options", {{{"value", std::string(2049, 'v')}, {"label", "l"}}}}}}}, option},
        {"empty value", {{"region", {{"options", {{{"value", ""}, {"label", "l"}}}}}}}, option},
        {"16 aliases", {{"region", {{"options", {{{"value", "v"}, {"label", "l"}, {"aliases", aliasList(16)}}}}}}}, "ok"},
        {"17 aliases", {{"region", {{"options", {{{"value", "v"}, {"label", "l"}, {"aliases", aliasList(17)}}}}}}},
         aliases},
        {"field label of 301", {{"region", {{"label", std::string(301, 'l')}, {"options", json::array()}}}}, region},
    };
    for (const auto& c : cases) EXPECT_EQ(failure(c.text), c.message) << c.what;
    // A field without "options" must be refused, but the wording is left open here.
    EXPECT_NE(failure({{"region", {{"label", "no options"}}}}), "ok");
}

TEST(AppletLaunchOptions, SizeLimitComesBeforeParsing) {
    // Two bytes of "{}" plus maximumBytes - 2 spaces give exactly the limit. Trailing spaces are
    // valid JSON, so one more can be refused only for its size.
    std::string text = "{}" + std::string(AppletLaunchOptions::maximumBytes - 2, ' ');
    EXPECT_TRUE(AppletLaunchOptions::decode(text, declared()));
    text += ' ';
    EXPECT_EQ(AppletLaunchOptions::decode(text, declared()).error().message, "Launch options are too large.");
}

TEST(AppletLaunchOptions, DependentsFollowTheChain) {
    auto o = AppletLaunchOptions::decode(json({{"region", {{"options", json::array()}}},
                                               {"cluster", {{"options", json::array()}, {"dependsOn", {"region"}}}},
                                               {"node", {{"options", json::array()}, {"dependsOn", {"cluster"}}}}})
                                             .dump(),
                                         declared());
    ASSERT_TRUE(o);
    // The result is transitive: node depends on cluster and cluster on region, so region yields
    // both. The parameter asked about is not in its own set.
    EXPECT_EQ(o->dependents("region"), (std::set<std::string>{"cluster", "node"}));
    EXPECT_EQ(o->dependents("cluster"), (std::set<std::string>{"node"}));
    EXPECT_TRUE(o->dependents("node").empty());
}

TEST(AppletOrigin, OriginsOfURLs) {
    const std::string notHTTP = "Only HTTP(S) URLs without embedded credentials are allowed.";
    struct Case {
        const char* url;
        std::string origin;
    };
    // The port is always written out, 443 or 80 when the URL has none, so equal origins compare as
    // equal strings. Ports 0 and 65536 lie just outside the valid range.
    const std::vector<Case> cases = {
        {"https://example.com/a", "https://example.com:443"},
        {"https://example.com:443/a", "https://example.com:443"},
        {"http://example.com", "http://example.com:80"},
        {"HTTPS://EXAMPLE.com/x", "https://example.com:443"},
        {"http://[::1]:8080/", "http://[::1]:8080"},
        {"http://127.0.0.1:5000/p?q", "http://127.0.0.1:5000"},
        {"https://user@example.com/", notHTTP},
        {"https://user:pw@example.com/", notHTTP},
        {"ftp://example.com/", notHTTP},
        {"https:///path", notHTTP},
        {"not a url", notHTTP},
        {"https://example.com:0/", "Invalid server port."},
        {"https://example.com:65536/", "Invalid server port."},
    };
    for (const auto& c : cases) {
        auto o = origin(c.url);
        EXPECT_EQ(o ? *o : o.error().message, c.origin) << c.url;
    }
}

TEST(AppletOrigin, HeaderFields) {
    // Reserved names are matched without regard to case. The NUL value needs its explicit length
    // 3, because a plain C string would end after the "a".
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"Host", "x"}, {"transfer-encoding", "x"}, {"CONTENT-LENGTH", "1"}, {"Connection", "x"}, {"Upgrade", "x"},
        {"X-A", "a\nb"}, {"X-A", "a\rb"}, {"X-A", std::string("a\0b", 3)}, {"X A", "x"}, {"X:A", "x"},
        {"", "x"}, {std::string(257, 'a'), "x"}, {"X-A", std::string(65'537, 'v')}, {"X-A\n", "x"}};
    for (const auto& [name, value] : refused)
        EXPECT_FALSE(validateHeader(name, value)) << name;
    // These sit on the accepted side of the same limits: a name of 256 bytes and a value of
    // 65,536. An empty value is fine, unlike an empty name.
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"Cookie", "a=b"}, {"Authorization", "Bearer t"}, {"Content-Type", "text/plain"},
             {std::string(256, 'a'), "x"}, {"X-A", std::string(65'536, 'v')}, {"!#$%&'*+.^_`|~-", ""}})
        EXPECT_TRUE(validateHeader(name, value)) << name;
}
