/*
 * Refreshes an applet service's catalog from a mirror run by the test and checks which documents
 * are accepted, how entries are ordered and which error text is left behind. A test puts a reply
 * on the mirror, starts a refresh, waits for its completion callback and then reads the service's
 * error and catalog. The service keeps its state between refreshes, so the order of steps in a
 * test matters: the size expected after a refused document is that of the last accepted one. The
 * final test needs no mirror and uses the default options.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "ServiceFixture.h"
#include "VelmarRuntime/http/testing/TestHTTPServer.h"

using namespace VelmarApplets;
using namespace VelmarAppletsTesting;
using VelmarHTTPTesting::Reply;
using VelmarHTTPTesting::TestHTTPServer;
using nlohmann::json;

namespace {

// A mirror on 127.0.0.1 whose files the test changes as it goes.
class Mirror {
public:
    TestHTTPServer server;
    Mirror() {
        // Both routes are registered once and look up their reply on each request, so a later
        // put() takes effect without touching the server. The handlers capture this; the mutex
        // member keeps the class from being copied or moved, so that pointer stays valid.
        server.route("GET", "/applets/catalog.json", [this](const auto&) { return reply("/applets/catalog.json"); });
        server.route("GET", "/pkg/a.zip", [this](const auto&) { return reply("/pkg/a.zip"); });
    }
    void put(const std::string& path, Reply r) {
        std::lock_guard guard(lock_);
        replies_[path] = std::move(r);
    }
    std::string url(const std::string& path) const { return server.url(path); }

private:
    // Copies the reply out under the same lock that put() takes, so a request arriving during a
    // change gets either the old reply or the new one. A path with no reply yet answers 404.
    Reply reply(const std::string& path) {
        std::lock_guard guard(lock_);
        auto it = replies_.find(path);
        return it == replies_.end() ? Reply::text("missing", 404) : it->second;
    }
    std::mutex lock_;
    std::map<std::string, Reply> replies_;
};

// The digest has the length of a SHA-256 in hex, 64 digits, but belongs to no real file. That is
// enough here because the tests list entries and install none.
json entry(const std::string& id, const std::string& name, const std::string& download) {
    json e = manifestJSON(id, name, "1.0");
    e["download"] = download;
    e["sha256"] = std::string(64, 'a');
    return e;
}

}  // namespace

class AppletCatalog : public ServiceFixture {
protected:
    Mirror mirror;
    // The mirror is a member, so it is constructed before SetUp runs and its address is known when
    // the service starts.
    void SetUp() override { start(mirror.url("/applets/catalog.json")); }
    // Gives "ok" when the service holds no error, so one string comparison covers both outcomes.
    // It returns only after the refresh has called back, so the catalog can be read straight away.
    std::string refreshWith(const json& catalog) {
        mirror.put("/applets/catalog.json", Reply::text(catalog.dump(), 200, "application/json"));
        await([&](auto done) { service->refreshCatalog(done); });
        return service->error().value_or("ok");
    }
};

TEST_F(AppletCatalog, FormsLimitsAndTheMirrorRule) {
    const std::string zip = mirror.url("/pkg/a.zip");
    const json one = entry("com.example.one", "One", zip);
    const json two = entry("com.example.two", "Two", zip);
    // When both keys are present "applets" wins: "entries" lists two, yet the catalog has one. A
    // bare array and "entries" alone are accepted too.
    EXPECT_EQ(refreshWith({{"entries", {one, two}}, {"applets", {one}}}), "ok");
    EXPECT_EQ(service->catalog().size(), 1u);
    EXPECT_EQ(refreshWith(json::array({one, two})), "ok");
    EXPECT_EQ(service->catalog().size(), 2u);
    EXPECT_EQ(refreshWith({{"entries", {two}}}), "ok");
    EXPECT_EQ(service->catalog().size(), 1u);

    const std::string prefix = "Applet catalog: ";
    // An object with neither key, and "applets" as a string, number or null, are all unreadable.
    // The single entry from the refresh above has to survive each of them.
    for (const json& bad : {json({{"other", json::array()}}), json({{"applets", "x"}}), json({{"applets", 3}}),
                            json({{"applets", nullptr}})}) {
        const auto message = refreshWith(bad);
        EXPECT_TRUE(message.starts_with(prefix + "The data couldn't be read")) << message;
        EXPECT_EQ(service->catalog().size(), 1u);
    }

    EXPECT_EQ(refreshWith(json::array({one, one})), prefix + "Duplicate or excessive applet catalog entries.");
    json many = json::array();
    // The limit is inclusive: 10,000 entries pass, and the one added afterwards makes 10,001 and
    // is refused with the same message as a repeated id. The 10,000 already loaded stay.
    for (int i = 0; i < 10'000; ++i) many.push_back(entry("com.example.n" + std::to_string(i), "N", zip));
    EXPECT_EQ(refreshWith(many), "ok");
    EXPECT_EQ(service->catalog().size(), 10'000u);
    many.push_back(entry("com.example.last", "N", zip));
    EXPECT_EQ(refreshWith(many), prefix + "Duplicate or excessive applet catalog entries.");
    EXPECT_EQ(service->catalog().size(), 10'000u);

    const std::string refused = prefix + "Catalog assets must use HTTPS on the configured mirror host.";
    // Three ways to break the rule: the mirror's port under the name localhost instead of the
    // configured host, HTTPS on a foreign host, and a valid download whose logo lies elsewhere.
    EXPECT_EQ(refreshWith(json::array({entry("com.example.x", "X", mirror.server.url("/pkg/a.zip", "localhost"))})),
              refused);
    EXPECT_EQ(refreshWith(json::array({entry("com.example.x", "X", "https://elsewhere.example/a.zip")})), refused);
    json logo = one;
    logo["logoURL"] = "http://example.com/logo.svg";
    EXPECT_EQ(refreshWith(json::array({logo})), refused);

    // A redirect counts as a failed download and is not followed, which the zero requests at its
    // target confirm.
    mirror.put("/applets/catalog.json", Reply::redirect(mirror.url("/elsewhere")));
    await([&](auto done) { service->refreshCatalog(done); });
    EXPECT_EQ(service->error(), prefix + "Mirror returned HTTP 302.");
    EXPECT_EQ(mirror.server.requestCount("/elsewhere"), 0u);

    // One byte over the limit. The body is only spaces, so a size error here shows that the length
    // is judged before any JSON is parsed.
    mirror.put("/applets/catalog.json", Reply::text(std::string(catalogDownloadLimit + 1, ' ')));
    await([&](auto done) { service->refreshCatalog(done); });
    EXPECT_EQ(service->error(), prefix + "Response exceeds the size limit or is not HTTP.");
}

TEST_F(AppletCatalog, EntriesSortNaturallyAndStably) {
    const std::string zip = mirror.url("/pkg/a.zip");
    // Digit runs compare as numbers, so 9 comes before 10 although "1" sorts before "9" as text.
    // Case is ignored, which makes the two names with 9 equal, and they keep their input order:
    // a.nine, then b.nine.
    ASSERT_EQ(refreshWith(json::array({entry("a.ten", "Applet 10", zip), entry("a.nine", "Applet 9", zip),
                                       entry("b.nine", "applet 9", zip)})),
              "ok");
    std::vector<std::string> ids;
    for (const auto& e : service->catalog()) ids.push_back(e.manifest.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"a.nine", "b.nine", "a.ten"}));
}

TEST(AppletCatalogDefault, TheDefaultMirrorIsAReservedNameThatDoesNotResolve) {
    VelmarTesting::TemporaryHome home;
    VelmarPlatform::ManualExecutor executor;
    AppletServiceOptions options;
    options.executor = &executor;
    options.watchPackages = false;
    auto service = AppletService::make(options);
    EXPECT_TRUE(service->catalogURL().starts_with("https://"));
    EXPECT_NE(service->catalogURL().find(".invalid/applets/catalog.json"), std::string::npos);
    bool done = false;
    service->refreshCatalog([&] { done = true; });
    // The loop runs the manual executor's work until the callback fires. It gives up after 600
    // rounds, so a lost callback fails the assertion below instead of hanging the run.
    for (int i = 0; i < 600 && !done; ++i) executor.waitAndRun(0.1);
    ASSERT_TRUE(done);
    EXPECT_EQ(service->error(), "Applet catalog: A server with the specified hostname could not be found.");
}
