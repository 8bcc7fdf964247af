/*
 * Checks certificate trust from both sides against one TLS test server. A curl handle that is
 * given the server's certificate completes a POST, while the library's client, which is not given
 * it, must fail with secureConnection. The server's request list links the two halves: it holds
 * one entry after the first exchange and must still hold one after the second.
 */
#include <gtest/gtest.h>
#include <curl/curl.h>

#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarRuntime/http/HTTPClient.h"
#include "VelmarRuntime/http/testing/TestHTTPServer.h"

using VelmarHTTPTesting::Reply;
using VelmarHTTPTesting::TestHTTPServer;

namespace {

// curl may deliver a body in several chunks, so this appends; returning less than size * count
// would make curl abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

}  // namespace

TEST(TestHTTPServerTLS, ServesWithItsCertificateAndIsRefusedWithoutIt) {
    VelmarTesting::TemporaryHome home;
    auto identity = VelmarHTTPTesting::makeSelfSignedIdentity(home.root());
    ASSERT_TRUE(identity);
    TestHTTPServer server(1, identity);
    server.route("POST", "/x", [](const VelmarHTTPTesting::ReceivedRequest& r) { return Reply::text("got " + r.body); });
    const std::string url = server.url("/x", "localhost");
    ASSERT_TRUE(url.starts_with("https://"));

    // A client that trusts the test's certificate talks to it.
    CURL* h = curl_easy_init();
    std::string body;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_CAINFO, identity->certificate.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, "hello");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    // The asterisk matches all hosts, so a proxy set in the environment can't come between curl
    // and the local server.
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    EXPECT_EQ(curl_easy_perform(h), CURLE_OK);
    curl_easy_cleanup(h);
    EXPECT_EQ(body, "got hello");
    ASSERT_EQ(server.requests().size(), 1u);

    // The library's client trusts only the system's authorities.
    VelmarHTTP::Request request;
    request.url = VelmarHTTP::parseURL(url);
    request.limit = 1000;
    request.useProxy = false;
    auto refused = VelmarHTTP::perform(std::move(request));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, VelmarHTTP::FailureKind::secureConnection);
    EXPECT_EQ(server.requests().size(), 1u);
}
