/*
 * Builds a small resource folder in a temporary home and asks loadEditorAsset for URLs against it,
 * checking content type and bytes of what is served and the kind of failure for what is not. Files
 * placed outside the folder show that a request cannot climb out of it. A second test changes a
 * file between requests to show that no earlier content is served. Both depend on real files, so
 * the folder is laid out before the first request.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "VelmarPlatform/testing/FileHelpers.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "Velmarix/Editor/EditorAssetLoader.h"

namespace {

namespace fs = std::filesystem;
using Velmarix::EditorAssetFailure;
using Velmarix::loadEditorAsset;

// Creates the parent folders first, so a nested path needs no preparation.
void put(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    VelmarTesting::writeText(path, text);
}

constexpr const char* html = "text/html; charset=utf-8";
constexpr const char* script = "text/javascript; charset=utf-8";

TEST(EditorAssetLoader, ServesTheFolderAndRefusesEverythingElse) {
    VelmarTesting::TemporaryHome home;
    const fs::path base = home.root() / "Resources";
    const fs::path root = base / "CodeEditor";
    put(root / "index.html", "<p>page</p>");
    put(root / "app.js", "run()");
    put(root / "style.css", "css");
    put(root / "data.json", "{}");
    put(root / "APP.JS", "upper");
    // The name that "index.html%00.js" would turn into if the null byte were merely dropped; that
    // request has to be refused, not answered with this file.
    put(root / "index.html.js", "not the page");
    put(root / "sub dir/a.js", "nested");
    put(base / "secret.txt", "outside");
    // The folder's name begins with the root's name, so a comparison of plain string prefixes
    // would wrongly take it for a part of the root.
    put(base / "CodeEditorX/x.js", "beside");
    fs::create_directories(root / "folder");

    struct Served {
        const char* url;
        const char* type;
        const char* body;
    };
    // The script type hangs on a lower-case ".js" ending; the other names, "APP.JS" and the style
    // sheet included, get the HTML type. The rows also cover an ignored query and fragment, a host
    // in capitals and dot segments that stay inside the root.
    const Served served[] = {
        {"velmar-editor://bundle/index.html", html, "<p>page</p>"},
        {"velmar-editor://bundle/app.js", script, "run()"},
        {"velmar-editor://bundle/style.css", html, "css"},
        {"velmar-editor://bundle/data.json", html, "{}"},
        {"velmar-editor://bundle/APP.JS", html, "upper"},
        {"velmar-editor://bundle/index.html?x=1#top", html, "<p>page</p>"},
        {"velmar-editor://bundle/./sub%20dir/../app.js", script, "run()"},
        {"velmar-editor://bundle/sub%20dir/a.js", script, "nested"},
        {"velmar-editor://BUNDLE/app.js", script, "run()"},
    };
    for (const auto& c : served) {
        SCOPED_TRACE(c.url);
        auto asset = loadEditorAsset(root, c.url);
        ASSERT_TRUE(asset.has_value());
        EXPECT_EQ(asset->contentType, c.type);
        EXPECT_EQ(asset->bytes, c.body);
    }

    struct Refused {
        const char* url;
        EditorAssetFailure failure;
    };
    // In order: wrong host, port or no file named; ways out of the root, plain and
    // percent-encoded; control characters; broken escapes; another scheme. The last three pass
    // these rules and fail on disk, where a folder gives `failed` and not `notFound`.
    const Refused refused[] = {
        {"velmar-editor://other/index.html", EditorAssetFailure::denied},
        {"velmar-editor://bundle.example/index.html", EditorAssetFailure::denied},
        {"velmar-editor://bundle:80/index.html", EditorAssetFailure::denied},
        {"velmar-editor://bundle", EditorAssetFailure::denied},
        {"velmar-editor://bundle/", EditorAssetFailure::denied},
        {"velmar-editor://bundle/.", EditorAssetFailure::denied},
        {"velmar-editor://bundle/../secret.txt", EditorAssetFailure::denied},
        {"velmar-editor://bundle/..%2Fsecret.txt", EditorAssetFailure::denied},
        {"velmar-editor://bundle/%2E%2E/secret.txt", EditorAssetFailure::denied},
        {"velmar-editor://bundle/../CodeEditorX/x.js", EditorAssetFailure::denied},
        {"velmar-editor://bundle/index.html%00.js", EditorAssetFailure::denied},
        {"velmar-editor://bundle/app%0A.js", EditorAssetFailure::denied},
        {"velmar-editor://bundle/app%7F.js", EditorAssetFailure::denied},
        {"velmar-editor://bundle/app%zz.js", EditorAssetFailure::denied},
        {"velmar-editor://bundle/app.js%2", EditorAssetFailure::denied},
        {"velmar-preview://bundle/index.html", EditorAssetFailure::denied},
        {"velmar-editor://bundle/missing.js", EditorAssetFailure::notFound},
        {"velmar-editor://bundle/index.html/inner", EditorAssetFailure::notFound},
        {"velmar-editor://bundle/folder", EditorAssetFailure::failed},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.url);
        auto asset = loadEditorAsset(root, c.url);
        // An assertion, not an expectation, because error() may only be read when there is no
        // value.
        ASSERT_FALSE(asset.has_value());
        EXPECT_EQ(asset.error(), c.failure);
    }
}

TEST(EditorAssetLoader, ReadsTheDiskAgainForEveryRequest) {
    VelmarTesting::TemporaryHome home;
    const fs::path root = home.root() / "CodeEditor";
    put(root / "editor.js", "one");
    ASSERT_TRUE(loadEditorAsset(root, "velmar-editor://bundle/editor.js").has_value());
    EXPECT_EQ(loadEditorAsset(root, "velmar-editor://bundle/editor.js")->bytes, "one");
    // Differs from "one" in length as well, and is large enough to show that a long file arrives
    // whole.
    put(root / "editor.js", std::string(200000, 'x'));
    EXPECT_EQ(loadEditorAsset(root, "velmar-editor://bundle/editor.js")->bytes.size(), 200000u);
    // A root given with a trailing slash is the same folder.
    EXPECT_TRUE(loadEditorAsset(root.string() + "/", "velmar-editor://bundle/editor.js").has_value());
}

}  // namespace
