/*
 * Checks the applet asset loader against a real package folder on disk. The fixture builds a fresh
 * folder for each test, with ordinary files, links, a pipe and files around the size limit, and
 * the tests send request URLs through `serve` and compare either the error code or the type and
 * body. Further tests cover the policy prefix on HTML pages, the extension table and the digest in
 * the applet guide.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "VelmarPlatform/Crypto.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "Velmarix/Applets/AppletAssetLoader.h"
#include "Velmarix/Applets/AppletSDK.h"

using namespace Velmarix;
namespace fs = std::filesystem;

namespace {

constexpr const char* host = "0f8e2a52-3c1d-4b8e-9a51-6d2f4c7e9b10";

// Creates missing parent folders, so "lib/velmar-sdk.js" needs no setup of its own. The temporary
// stream closes at the end of its statement, so the bytes are in the file before the function
// returns.
void write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

class AppletAssetLoaderTest : public testing::Test {
protected:
    // A fatal assertion here keeps the test body from running on a half-built package.
    void SetUp() override {
        package = temp.path() / "package";
        // These two names differ only in case and must stay separate files. On a file system that
        // ignores case the second write would replace the first, and the tests expecting "hi"
        // would fail.
        write(package / "index.html", "<p>hi</p>");
        write(package / "INDEX.HTML", "<p>upper</p>");
        // This text must never come back: "/velmar-sdk.js" at the package root is answered with
        // the built-in script. The copy under "lib" is an ordinary file and is served as written.
        write(package / "velmar-sdk.js", "package copy");
        write(package / "lib/velmar-sdk.js", "lib copy");
        write(package / "a..b.txt", "dots");
        write(package / "code.wasm", "wasm");
        write(package / "data.json", "{}");
        write(temp.path() / "outside.txt", "secret");
        fs::create_symlink(package / "index.html", package / "inside-link.html");
        fs::create_symlink(temp.path() / "outside.txt", package / "outside-link.txt");
        fs::create_directories(package / "folder");
        // Opening a pipe for reading normally blocks until a writer appears, so a loader that
        // opened it like a file could hang the test instead of failing it.
        ASSERT_EQ(::mkfifo((package / "fifo.txt").c_str(), 0600), 0);
        // The two files sit on either side of the size limit: exactly the limit is served, one
        // byte more is refused.
        std::ofstream(package / "exact.bin", std::ios::binary)
            << std::string(static_cast<std::size_t>(appletAssetLimit), 'x');
        std::ofstream(package / "over.bin", std::ios::binary)
            << std::string(static_cast<std::size_t>(appletAssetLimit) + 1, 'x');
    }

    // Builds a new loader for each call, and joins `path` straight to the host, so it has to bring
    // its own leading slash.
    std::expected<AppletAssetResponse, AppletAssetError> get(const std::string& path, const std::string& method = "GET",
                                                             const std::string& onHost = host) {
        return AppletAssetLoader(package, host).serve({"velmar-applet://" + onHost + path, method});
    }

    VelmarTesting::TemporaryDirectory temp;
    fs::path package;
};


TEST_F(AppletAssetLoaderTest, RefusesWhatLiesOutsideThePackageAndItsHost) {
    struct Case {
        std::string url;
        std::string method;
        int code;
    };
    const std::string base = std::string("velmar-applet://") + host;
    // A wrong scheme, host or method and a path leading outside give the permission code; only a
    // path that stays inside but names nothing gives ENOENT. A folder and a pipe share the code of
    // an oversized file. "/lib/%2E%2E/%2e%2e/outside.txt" decodes to two steps up from "lib",
    // where a real file lies, so the refusal can't come from a missing file. The "%00" case would
    // read as "index.html" to code that stops at a NUL.
    const std::vector<Case> cases = {
        {"", "GET", noPermissionsToReadFile},
        {"https://" + std::string(host) + "/index.html", "GET", noPermissionsToReadFile},
        {"velmar-applet://9c1b7b34-0000-4000-8000-000000000000/index.html", "GET", noPermissionsToReadFile},
        {base + "/index.html", "POST", noPermissionsToReadFile},
        {base + "/", "GET", noPermissionsToReadFile},
        {base, "GET", noPermissionsToReadFile},
        {base + "/.", "GET", noPermissionsToReadFile},
        {base + "/../outside.txt", "GET", noPermissionsToReadFile},
        {base + "/lib/%2E%2E/%2e%2e/outside.txt", "GET", noPermissionsToReadFile},
        {base + "/lib%5C..%5Cindex.html", "GET", noPermissionsToReadFile},
        {base + "/index.html%00.png", "GET", noPermissionsToReadFile},
        {base + "/outside-link.txt", "GET", noPermissionsToReadFile},
        {base + "/missing.html", "GET", ENOENT},
        {base + "/folder", "GET", dataLengthExceedsMaximum},
        {base + "/fifo.txt", "GET", dataLengthExceedsMaximum},
        {base + "/over.bin", "GET", dataLengthExceedsMaximum},
    };
    const AppletAssetLoader loader(package, host);
    for (const auto& c : cases) {
        auto answer = loader.serve({c.url, c.method});
        // Has to be fatal, since reading `error()` from an answer that holds a value is undefined.
        ASSERT_FALSE(answer.has_value()) << c.url;
        EXPECT_EQ(answer.error().code, c.code) << c.url;
    }
}

TEST_F(AppletAssetLoaderTest, ServesPackageFilesWithTheirTypes) {
    struct Case {
        std::string path;
        std::string contentType;
        std::string body;
    };
    const std::string prefix(appletPagePrefix);
    // Query, fragment and surplus slashes don't change which file is found, and the two dots in
    // "a..b.txt" are part of a name, not a step up. Only the HTML answers carry the prefix;
    // scripts, styles and data must arrive byte for byte.
    const std::vector<Case> cases = {
        {"/index.html", "text/html; charset=utf-8", prefix + "<p>hi</p>"},
        {"/INDEX.HTML", "text/html; charset=utf-8", prefix + "<p>upper</p>"},
        {"/index.html?x=1#y", "text/html; charset=utf-8", prefix + "<p>hi</p>"},
        {"//index.html//", "text/html; charset=utf-8", prefix + "<p>hi</p>"},
        {"/inside-link.html", "text/html; charset=utf-8", prefix + "<p>hi</p>"},
        {"/lib/velmar-sdk.js", "text/javascript; charset=utf-8", "lib copy"},
        {"/a..b.txt", "text/plain; charset=utf-8", "dots"},
        {"/code.wasm", "application/octet-stream", "wasm"},
        {"/data.json", "application/json; charset=utf-8", "{}"},
        {"/velmar-sdk.js", "text/javascript; charset=utf-8", std::string(AppletSDK::script)},
        {"/velmar-theme.css", "text/css; charset=utf-8", std::string(AppletSDK::stylesheet)},
    };
    for (const auto& c : cases) {
        auto answer = get(c.path);
        // The message reads `error()` only when the assertion fails, which is when an error
        // exists.
        ASSERT_TRUE(answer.has_value()) << c.path << " " << answer.error().code;
        EXPECT_EQ(answer->contentType, c.contentType) << c.path;
        EXPECT_EQ(answer->body, c.body) << c.path;
    }
    auto exact = get("/exact.bin");
    ASSERT_TRUE(exact.has_value());
    EXPECT_EQ(exact->body.size(), static_cast<std::size_t>(appletAssetLimit));
    // A method the engine leaves out counts as GET.
    EXPECT_TRUE(get("/index.html", "").has_value());
}

TEST_F(AppletAssetLoaderTest, EveryPageCarriesThePolicyWhateverItsEncoding) {
    // Pins the layout of the prefix: 67 characters, then the policy of 291, then 46 more, 404 in
    // all. A change to the policy's length has to be carried into these numbers and into the
    // `substr` below.
    EXPECT_EQ(appletContentSecurityPolicy.size(), 291u);
    EXPECT_EQ(appletPagePrefix.size(), 67u + 291u + 46u);
    EXPECT_EQ(appletPagePrefix.substr(67, 291), appletContentSecurityPolicy);
    // Latin-1 text is not UTF-8; the page still begins with the policy.
    write(package / "latin.html", "<p>Gr\xFC\xDF</p>");
    auto answer = get("/latin.html");
    ASSERT_TRUE(answer.has_value());
    // The bytes FC and DF come back unconverted behind the prefix, even though the content type
    // still says utf-8.
    EXPECT_EQ(answer->body, std::string(appletPagePrefix) + "<p>Gr\xFC\xDF</p>");
    EXPECT_EQ(answer->contentType, "text/html; charset=utf-8");
}

TEST_F(AppletAssetLoaderTest, APackageReachedThroughALinkServesNormally) {
    // Here the package root itself is the link, unlike "outside-link.txt" within it. A check that
    // compared resolved file paths with the unresolved root would refuse every file.
    fs::create_symlink(package, temp.path() / "linked");
    auto answer = AppletAssetLoader(temp.path() / "linked", host).serve({"velmar-applet://" + std::string(host) + "/index.html", "GET"});
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->body, std::string(appletPagePrefix) + "<p>hi</p>");
}

TEST(AppletAssetMime, MapsExtensionsIgnoringCase) {
    // Extensions are given without their dot, and the types come back without the charset that
    // `serve` adds to text answers. An empty extension gets the general binary type.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"html", "text/html"}, {"HTM", "text/html"}, {"js", "text/javascript"}, {"mjs", "text/javascript"},
        {"css", "text/css"}, {"json", "application/json"}, {"map", "application/json"}, {"svg", "image/svg+xml"},
        {"png", "image/png"}, {"JPG", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"gif", "image/gif"},
        {"webp", "image/webp"}, {"woff2", "font/woff2"}, {"woff", "font/woff"}, {"txt", "text/plain"},
        {"md", "text/plain"}, {"wasm", "application/octet-stream"}, {"", "application/octet-stream"}};
    for (const auto& [extension, type] : cases) EXPECT_EQ(AppletAssetLoader::mime(extension), type) << extension;
}

// Agents write applets from the guide; its digest names the SDK that is served.
TEST_F(AppletAssetLoaderTest, TheGuideNamesTheServedSDK) {
    // The guide's path is a macro that has to be defined when the test is compiled. A file that
    // can't be read makes `parse` throw, which also fails the test.
    std::ifstream file(VELMAR_APPLET_GUIDE);
    const auto guide = nlohmann::json::parse(file);
    auto served = get("/velmar-sdk.js");
    ASSERT_TRUE(served.has_value());
    // Hashes the body as served, not the script constant, so any change to the delivered SDK fails
    // here until the guide's digest is renewed.
    EXPECT_EQ(guide.at("sdkSHA256").get<std::string>(), VelmarPlatform::sha256Hex(served->body));
}

}  // namespace
