/*
 * Checks the path rules that applet files go through: which relative paths are accepted, how they
 * are kept inside a base folder, how private folders and files are written, and how a package is
 * reduced to a digest. Each test builds real folders, links and files below a temporary home and
 * compares resulting paths, file modes or exact error messages. Links matter throughout: one in
 * the base path is resolved, while one below it, in a package or at a write target is refused.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <filesystem>

#include "VelmarApplets/AppletPaths.h"
#include "VelmarPlatform/testing/FileHelpers.h"
#include "VelmarPlatform/testing/TemporaryHome.h"

using namespace VelmarApplets;
namespace fs = std::filesystem;

namespace {

// For a void result both overloads match, and the compiler prefers this one because it is not a
// template.
std::string messageOf(const std::expected<void, AppletError>& r) { return r ? "ok" : r.error().message; }
template <typename T>
std::string messageOf(const std::expected<T, AppletError>& r) {
    return r ? "ok" : r.error().message;
}

// The digest expected when a package has no file that counts.
const std::string emptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

}  // namespace

TEST(AppletPaths, RelativePathRule) {
    // The rule looks at whole segments: "..." is an ordinary name and a leading dot is fine, while
    // "." and ".." as segments are refused.
    for (const char* ok : {"index.html", "a/b.js", "a/.../b", ".hidden/x"})
        EXPECT_EQ(messageOf(AppletPaths::validateRelative(ok)), "ok") << ok;
    // These are std::string and not const char* because one holds a NUL byte. With its length of 3
    // given, the bytes after the NUL are kept and checked as well.
    for (std::string bad : std::vector<std::string>{"", "/abs", "a//b", "a/", "./a", "a/./b", "a/../b", "..", "a\\b", "a:b",
                            std::string("a\0b", 3)})
        EXPECT_EQ(messageOf(AppletPaths::validateRelative(bad)), "Unsafe relative path.") << bad;
}

TEST(AppletPaths, ContainmentRefusesLinksAndMissingTargets) {
    VelmarTesting::TemporaryHome home;
    const fs::path real = home.root() / "real";
    fs::create_directories(real / "inner");
    VelmarTesting::writeText(real / "inner/file", "x");
    fs::create_directory_symlink(real, home.root() / "base");  // a link in the base is resolved
    const fs::path base = home.root() / "base";

    // With false the target need not exist. The result is built on the resolved base, so it names
    // real and not base.
    EXPECT_EQ(*AppletPaths::contained("missing/deeper", base, false), real / "missing/deeper");
    EXPECT_EQ(messageOf(AppletPaths::contained("missing/deeper", base, true)), "File does not exist.");
    EXPECT_EQ(*AppletPaths::contained("inner/file", base, true), real / "inner/file");

    fs::create_symlink(real / "inner/file", real / "inner/link");  // points inside, still refused
    fs::create_directory_symlink(real / "inner", real / "dirlink");
    EXPECT_EQ(messageOf(AppletPaths::contained("inner/link", base, true)),
              "Symbolic links are not accessible to applets.");
    // The link is a folder in the middle of the path here. It is refused even when the target is
    // not required to exist.
    EXPECT_EQ(messageOf(AppletPaths::contained("dirlink/file", base, false)),
              "Symbolic links are not accessible to applets.");
    EXPECT_EQ(messageOf(AppletPaths::contained("../x", base, false)), "Unsafe relative path.");
}

TEST(AppletPaths, CanonicalForCreationResolvesTheExistingAncestor) {
    VelmarTesting::TemporaryHome home;
    fs::create_directories(home.root() / "real");
    fs::create_directory_symlink(home.root() / "real", home.root() / "link");
    // Neither a nor b exists, so link, the nearest ancestor that does, is resolved to real and the
    // rest is appended.
    EXPECT_EQ(AppletPaths::canonicalForCreation(home.root() / "link/a/b"), fs::canonical(home.root()) / "real/a/b");
    // When the whole path exists, a link in its last place is resolved too.
    EXPECT_EQ(AppletPaths::canonicalForCreation(home.root() / "link"), fs::canonical(home.root() / "real"));
}

TEST(AppletPaths, PrivateFoldersAndAtomicFiles) {
    VelmarTesting::TemporaryHome home;
    const fs::path folder = home.root() / "open";
    fs::create_directories(folder);
    // Set explicitly, because the mode that create_directories gives depends on the umask.
    fs::permissions(folder, fs::perms(0755));
    // A folder that already exists is accepted and tightened, here from 0755 to 0700.
    ASSERT_TRUE(AppletPaths::privateDirectory(folder));
    EXPECT_EQ(VelmarTesting::modeOf(folder), 0700u);

    // Another user's folder is refused and left as it is (only root can make one here).
    if (::geteuid() == 0) {
        const fs::path foreign = home.root() / "foreign";
        fs::create_directories(foreign);
        fs::permissions(foreign, fs::perms(0755));
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        EXPECT_EQ(messageOf(AppletPaths::privateDirectory(foreign)), "Operation not permitted.");
        // The mode must be unchanged, so a refusal may not come after the permissions have been
        // altered.
        EXPECT_EQ(VelmarTesting::modeOf(foreign), 0755u);
    }

    // The link leads to a folder that was accepted a moment ago, so the link alone is the reason
    // for the refusal.
    fs::create_directory_symlink(folder, home.root() / "linked");
    EXPECT_EQ(messageOf(AppletPaths::privateDirectory(home.root() / "linked")),
              "Applet data directory cannot be a symbolic link.");

    // Neither parent folder exists yet. The first write has to create them, and the second has to
    // replace the file.
    const fs::path file = home.root() / "new/deeper/file.json";
    ASSERT_TRUE(AppletPaths::atomic("one", file));
    ASSERT_TRUE(AppletPaths::atomic("two", file));
    EXPECT_EQ(VelmarTesting::readText(file), "two");
    EXPECT_EQ(VelmarTesting::modeOf(file), 0600u);
    EXPECT_EQ(VelmarTesting::modeOf(file.parent_path()), 0700u);
    // Nothing but the file itself may remain, so no temporary file from either write is left in
    // the folder.
    EXPECT_EQ(VelmarTesting::namesIn(file.parent_path()), std::vector<std::string>{"file.json"});

    VelmarTesting::writeText(home.root() / "target", "keep");
    fs::create_symlink(home.root() / "target", folder / "link.json");
    EXPECT_EQ(messageOf(AppletPaths::atomic("x", folder / "link.json")), "Cannot overwrite symbolic links.");
    EXPECT_EQ(VelmarTesting::readText(home.root() / "target"), "keep");
    // The link must survive as well as its target: replacing the link with a regular file would
    // also be wrong.
    EXPECT_TRUE(fs::is_symlink(folder / "link.json"));
}

TEST(AppletPaths, FingerprintOverNamesAndContents) {
    VelmarTesting::TemporaryHome home;
    const fs::path pkg = home.root() / "pkg";
    // An empty folder and .DS_Store leave no trace in the digest.
    fs::create_directories(pkg / "empty");
    VelmarTesting::writeText(pkg / ".DS_Store", "ignored");
    EXPECT_EQ(*AppletPaths::fingerprint(pkg), emptyDigest);

    fs::create_directories(pkg / "a");
    VelmarTesting::writeText(pkg / "b", "B");
    VelmarTesting::writeText(pkg / "a/c", "C");
    // The digest covers each relative path followed by that file's content, in order of path:
    // "a/c" and "C", then "b" and "B". The file b was written first, so the order of creation
    // plays no part.
    EXPECT_EQ(*AppletPaths::fingerprint(pkg), AppletPaths::sha256("a/cCbB"));
    const auto before = *AppletPaths::fingerprint(pkg);
    fs::create_directories(pkg / "another-empty");
    EXPECT_EQ(*AppletPaths::fingerprint(pkg), before);
    VelmarTesting::writeText(pkg / "b", "b");
    EXPECT_NE(*AppletPaths::fingerprint(pkg), before);

    // The target does not exist, so the link has to be recognised as a link without following it.
    fs::create_symlink("/nowhere", pkg / "a/dangling");
    EXPECT_EQ(messageOf(AppletPaths::fingerprint(pkg)), "Applet packages must not contain symbolic links.");
    fs::remove(pkg / "a/dangling");
    EXPECT_EQ(messageOf(AppletPaths::fingerprint(home.root() / "absent")), "Cannot inspect applet.");
}

TEST(AppletPaths, FingerprintLimits) {
    VelmarTesting::TemporaryHome home;
    const fs::path pkg = home.root() / "pkg";
    fs::create_directories(pkg);
    // The files are empty, so their number is the only limit in play: 20,000 pass and one more
    // fails.
    for (int i = 0; i < 20'000; ++i) VelmarTesting::writeText(pkg / std::to_string(i), "");
    EXPECT_TRUE(AppletPaths::fingerprint(pkg));
    VelmarTesting::writeText(pkg / "one-more", "");
    EXPECT_EQ(messageOf(AppletPaths::fingerprint(pkg)), "Applet contains too many files.");

    const fs::path large = home.root() / "large";
    fs::create_directories(large);
    // Sparse files: the limit counts content bytes read.
    for (const char* name : {"x", "y"}) {
        std::FILE* f = std::fopen((large / name).c_str(), "w");
        // Sets the length without writing any data, and must come before fclose because it needs
        // the open descriptor. Two halves fill the limit exactly, provided that it is even; with
        // an odd limit a byte would stay free and the file z would still fit.
        ASSERT_EQ(::ftruncate(fileno(f), AppletPaths::maximumPackageBytes / 2), 0);
        std::fclose(f);
    }
    EXPECT_TRUE(AppletPaths::fingerprint(large));
    // A single byte takes the total over the limit.
    VelmarTesting::writeText(large / "z", "1");
    EXPECT_EQ(messageOf(AppletPaths::fingerprint(large)), "Applet exceeds the package size limit.");
}
