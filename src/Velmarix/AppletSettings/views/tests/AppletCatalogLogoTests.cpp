// The catalog logo decodes its body away from the main thread into no more
// pixels than its frame shows, and draws them as they are.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QThreadPool>
#include <csignal>

#include "VelmarPlatform/ManualExecutor.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarRuntime/http/testing/TestHTTPServer.h"
#include "Velmarix/AppletSettings/AppletCatalogLogoLoader.h"
#include "Velmarix/AppletSettings/views/AppletSettingsViews.h"
#include "TestApplication.h"

using namespace Velmarix;

namespace {

// Every decode begun has ended and handed its result to the event loop,
// which then runs it.
void decodesLand() {
    QThreadPool::globalInstance()->waitForDone();
    QApplication::processEvents();
}

std::string png(int width, int height, QColor colour) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, "PNG"));
    return bytes.toStdString();
}

TEST(AppletCatalogLogoDecode, KeepsOnlyTheFramesPixels) {
    VelmarixTesting::application();
    const auto huge = png(4000, 4000, Qt::transparent);
    ASSERT_LT(huge.size(), 512'000u);  // a body the loader accepts
    struct Case {
        std::string body;
        double ratio;
        QSize pixels;
    };
    for (const auto& c : std::vector<Case>{{huge, 1, {44, 44}},
                                           {huge, 2, {88, 88}},
                                           {huge, 1.5, {66, 66}},
                                           {png(4000, 1000, Qt::red), 1, {44, 11}},
                                           {png(1, 4000, Qt::red), 1, {1, 44}},
                                           // A small logo fills its frame too.
                                           {png(4, 2, Qt::red), 2, {88, 44}}}) {
        const QImage image = AppletCatalogLogo::decode(c.body, c.ratio);
        EXPECT_EQ(image.size(), c.pixels) << c.ratio;
        EXPECT_EQ(image.devicePixelRatio(), c.ratio);
    }
    EXPECT_TRUE(AppletCatalogLogo::decode("not an image").isNull());
    EXPECT_TRUE(AppletCatalogLogo::decode(R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"/>)").isNull());
}

// Logos from a TLS mirror: the image comes after the body, through the main
// thread's event loop, and is the one that is drawn.
TEST(AppletCatalogLogoView, TheDecodedImageIsSetOnTheMainThreadAndDrawn) {
    VelmarixTesting::application();
    ::signal(SIGPIPE, SIG_IGN);
    VelmarTesting::TemporaryHome home;
    const auto identity = VelmarHTTPTesting::makeSelfSignedIdentity(home.root());
    ASSERT_TRUE(identity);
    VelmarHTTPTesting::TestHTTPServer server(1, identity);
    server.route("GET", "/huge.png", VelmarHTTPTesting::Reply::text(png(4000, 4000, Qt::transparent), 200, "image/png"));
    server.route("GET", "/small.png", VelmarHTTPTesting::Reply::text(png(4, 4, Qt::red), 200, "image/png"));
    server.route("GET", "/text.png", VelmarHTTPTesting::Reply::text("not an image", 200, "image/png"));
    VelmarPlatform::ManualExecutor executor;
    AppletCatalogLogoSettings settings;
    settings.mirrorHost = "127.0.0.1";
    settings.certificateAuthority = identity->certificate.string();
    auto loader = std::make_shared<AppletCatalogLogoLoader>(executor, settings);

    for (const std::string path : {"/huge.png", "/small.png", "/text.png"}) {
        SCOPED_TRACE(path);
        AppletCatalogLogo logo(loader, server.url(path));
        logo.show();
        // The body arrives on the main executor; nothing is decoded there.
        for (int i = 0; i < 600 && (loader->running() || loader->waiting()); ++i) executor.waitAndRun(0.05);
        ASSERT_EQ(loader->running(), 0u);
        EXPECT_FALSE(logo.showsImage());
        decodesLand();
        if (path == "/text.png") {
            EXPECT_FALSE(logo.showsImage());
            continue;
        }
        ASSERT_TRUE(logo.showsImage());
        const double ratio = logo.devicePixelRatioF();
        EXPECT_LE(logo.image().width(), qRound(AppletCatalogLogo::side * ratio));
        EXPECT_LE(logo.image().height(), qRound(AppletCatalogLogo::side * ratio));
        const QImage drawn = logo.grab().toImage();
        const QRgb middle = drawn.pixel(drawn.width() / 2, drawn.height() / 2);
        if (path == "/small.png") {
            // Fills its frame, edge to edge.
            EXPECT_EQ(logo.image().size(), QSize(44, 44) * ratio);
            EXPECT_EQ(qRed(middle), 255);
            EXPECT_EQ(qGreen(middle), 0);
            const QRgb corner = drawn.pixel(1, 1);
            EXPECT_EQ(qRed(corner), 255);
            EXPECT_EQ(qGreen(corner), 0);
        }
    }
}

// A logo that goes, or starts another load, before its decode ends takes no
// image from it.
TEST(AppletCatalogLogoView, ADecodeThatEndsAfterItsLoadWasLeftIsDropped) {
    VelmarixTesting::application();
    ::signal(SIGPIPE, SIG_IGN);
    VelmarTesting::TemporaryHome home;
    const auto identity = VelmarHTTPTesting::makeSelfSignedIdentity(home.root());
    ASSERT_TRUE(identity);
    VelmarHTTPTesting::TestHTTPServer server(1, identity);
    server.route("GET", "/small.png", VelmarHTTPTesting::Reply::text(png(4, 4, Qt::red), 200, "image/png"));
    VelmarHTTPTesting::HeldAnswers held;
    server.route("GET", "/held.png", held.handler(VelmarHTTPTesting::Reply::text(png(4, 4, Qt::blue), 200, "image/png")));
    VelmarPlatform::ManualExecutor executor;
    AppletCatalogLogoSettings settings;
    settings.mirrorHost = "127.0.0.1";
    settings.certificateAuthority = identity->certificate.string();
    auto loader = std::make_shared<AppletCatalogLogoLoader>(executor, settings);
    const auto bodyArrived = [&] {
        for (int i = 0; i < 600 && (loader->running() || loader->waiting()); ++i) executor.waitAndRun(0.05);
        return loader->running() == 0 && loader->waiting() == 0;
    };

    {
        AppletCatalogLogo logo(loader, server.url("/small.png"));
        ASSERT_TRUE(bodyArrived());
        // Its URL now names an answer that has not come: the red decode is stale.
        logo.setURL(server.url("/held.png"));
        ASSERT_TRUE(held.waitForArrivals(1));
        decodesLand();
        EXPECT_FALSE(logo.showsImage());
        held.release();
        ASSERT_TRUE(bodyArrived());
        decodesLand();
        ASSERT_TRUE(logo.showsImage());
        EXPECT_EQ(logo.image().pixelColor(0, 0), QColor(Qt::blue));
    }
    {
        auto logo = std::make_unique<AppletCatalogLogo>(loader, server.url("/small.png"));
        ASSERT_TRUE(bodyArrived());
        logo.reset();
        decodesLand();
    }
}

}  // namespace
