// What the catalog logo may fetch, and that a refused URL reaches no server.
#include <gtest/gtest.h>

#include "VelmarPlatform/ManualExecutor.h"
#include "VelmarRuntime/http/testing/TestHTTPServer.h"
#include "Velmarix/AppletSettings/AppletCatalogLogoLoader.h"

using namespace Velmarix;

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
    EXPECT_FALSE(appletCatalogLogoAllowed("https://mirror.example/logo.png", ""));
    EXPECT_EQ(AppletCatalogLogoSettings::defaults().mirrorHost, "applets.velmarix.invalid");
}

TEST(AppletCatalogLogo, RefusedURLsMakeNoRequestAndLoadsAreCapped) {
    VelmarHTTPTesting::TestHTTPServer server;
    server.route("GET", "/logo.png", VelmarHTTPTesting::Reply::text("png"));
    VelmarPlatform::ManualExecutor executor;
    AppletCatalogLogoSettings settings;
    settings.mirrorHost = "127.0.0.1";
    settings.timeoutSeconds = 0.5;
    AppletCatalogLogoLoader loader(executor, settings);
    // Plain http on the mirror host itself is refused before any connection.
    EXPECT_EQ(loader.load(server.url("/logo.png"), [](auto) { ADD_FAILURE(); }), 0u);
    EXPECT_FALSE(fetchAppletCatalogLogo(server.url("/logo.png"), settings));
    EXPECT_EQ(server.requestCount("/logo.png"), 0u);

    // Over https to a server that speaks plain http the loads fail; at most six run.
    const auto url = "https://127.0.0.1:" + std::to_string(server.port(0)) + "/logo.png";
    int answered = 0;
    for (int i = 0; i < 8; ++i)
        EXPECT_NE(loader.load(url, [&](std::optional<std::string> body) {
            EXPECT_FALSE(body);
            ++answered;
        }), 0u);
    EXPECT_EQ(loader.running(), 6u);
    EXPECT_EQ(loader.waiting(), 2u);
    for (int i = 0; i < 600 && answered < 8; ++i) executor.waitAndRun(0.1);
    EXPECT_EQ(answered, 8);
}
