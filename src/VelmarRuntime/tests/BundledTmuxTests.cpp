/*
 * Checks how a signed tmux bundle is verified, installed under the data home and tried out, and
 * how each failure is reported. The fixture builds a bundle from the system's tmux, and a test
 * then signs it and calls prepare() or resolve(). Order matters: a change made before signing is
 * covered by the signature, while one made after it counts as tampering. The first preparation
 * copies the bundle into a folder named after the manifest's identifier, and later ones check that
 * copy. The last two tests use the application folder from the build instead of the fixture.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "VelmarPlatform/SystemLog.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarRuntime/BundledTmux.h"
#include "VelmarRuntime/MCPHarnessConfiguration.h"

using namespace VelmarRuntime;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Cuts the five characters of "tmux " from the output, so "tmux 3.4" gives "3.4". A failed run
// gives an empty string, which SetUp refuses.
std::string installedTmuxVersion() {
    auto printed = CommandRunner().run("/usr/bin/tmux", {"-V"}, {{"PATH", "/usr/bin:/bin"}}, 5s, 1024);
    return printed ? printed->substr(5) : "";
}

// Creates the parent folders and replaces existing content. The stream is a temporary, so the file
// is closed when the statement ends.
void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Looks at the path itself, not at what a link points to, and drops the file type bits. For a path
// that doesn't exist the zeroed structure gives 0.
mode_t modeOf(const fs::path& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// Sorted, because a directory is read in no fixed order. A folder that can't be opened gives an
// empty list, so an empty result doesn't prove that the folder exists.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// An application folder with a signed tmux bundle made from the system's tmux.
class TmuxBundleTest : public ::testing::Test {
protected:
    // Leaves the bundle unsigned, so that a test can still change it and then sign. The manifest
    // carries the version the copied program prints, because preparation compares the two.
    void SetUp() override {
        auto pair = BundleSignature::generateKeyPair();
        ASSERT_TRUE(pair);
        keys = *pair;
        version = installedTmuxVersion();
        ASSERT_FALSE(version.empty());
        fs::create_directories(source / "Contents/MacOS");
        fs::copy_file("/usr/bin/tmux", source / "Contents/MacOS/tmux");
        // Set explicitly, so that the mode expected of the installed copy doesn't depend on how
        // the system's tmux was installed.
        fs::permissions(source / "Contents/MacOS/tmux", fs::perms(0755));
        fs::create_directories(source / "Contents/Resources/terminfo/x");
        fs::copy_file("/lib/terminfo/x/xterm-256color", source / "Contents/Resources/terminfo/x/xterm-256color");
        writeManifest(source, "test-1.0", version, "x86_64");
        fs::create_directories(probeParent);
    }

    // The manifest is part of what the signature covers, so signBundle must follow unless a broken
    // signature is wanted.
    void writeManifest(const fs::path& bundle, const std::string& id, const std::string& v, const std::string& arch) {
        writeText(bundle / "Contents/Resources/runtime.json",
                  RuntimeManifest{id, v, arch}.toJSON().dump());
    }

    // A failed ASSERT here returns from this helper only; the calling test is marked as failed but
    // goes on.
    void signBundle(const fs::path& bundle, std::string_view identifier = BundledTmux::codeIdentifier) {
        ASSERT_TRUE(BundleSignature::sign(bundle, identifier, keys.privateKey));
    }

    // Each call gives a new instance that checks against the fixture's public key, so a bundle
    // signed with another key is refused.
    std::unique_ptr<BundledTmux> makeTmux() {
        return std::make_unique<BundledTmux>(app, std::nullopt, keys.publicKey, probeParent);
    }

    // The manifest's identifier names the folder, and the bundle inside keeps its own name.
    fs::path installedCopy(const std::string& id = "test-1.0") const { return runtimes() / id / "VelmarTmux.bundle"; }
    fs::path runtimes() const { return home.dataHome() / "Velmarix/Runtimes"; }

    // Declared before the paths, which are computed from it in order of declaration.
    VelmarTesting::TemporaryHome home;
    SigningKeyPair keys;
    std::string version;
    fs::path app = home.root() / "Velmarix";
    fs::path source = app / "Contents/Helpers/VelmarTmux.bundle";
    fs::path probeParent = home.root() / "probe";
};

using Tamper = std::function<void(const fs::path& bundle)>;

// The name is printed with a failed check, as the cases run in a loop within one test.
struct TamperCase {
    const char* name;
    Tamper tamper;
};

// Changes to a bundle that is already signed, each of which must break the verification. They take
// the folder as a parameter, so the same list serves the source and the installed copy.
std::vector<TamperCase> tamperCases() {
    return {
        {"extra file", [](const fs::path& b) { writeText(b / "Contents/Resources/extra", "x"); }},
        {"extra file beside the signature", [](const fs::path& b) { writeText(b / "Contents/_CodeSignature/x", "x"); }},
        {"missing file", [](const fs::path& b) { fs::remove(b / "Contents/Resources/terminfo/x/xterm-256color"); }},
        {"changed file", [](const fs::path& b) {
             // One zero byte at the end changes the content and leaves everything before it as it
             // was.
             std::ofstream(b / "Contents/MacOS/tmux", std::ios::binary | std::ios::app) << '\0';
         }},
        {"changed mode", [](const fs::path& b) { fs::permissions(b / "Contents/MacOS/tmux", fs::perms(0777)); }},
        {"symlinked file", [](const fs::path& b) {
             // The link leads to the program the file was copied from, so the bytes read through
             // it are the same and only the kind of file differs.
             fs::remove(b / "Contents/MacOS/tmux");
             fs::create_symlink("/usr/bin/tmux", b / "Contents/MacOS/tmux");
         }},
        {"symlinked signature", [](const fs::path& b) {
             auto s = b / "Contents/_CodeSignature/CodeResources";
             // The signature's bytes survive under another name, and the link's target is relative
             // to _CodeSignature, so it resolves to Contents/Resources/sealed. Reading through the
             // link would therefore find the signature unchanged.
             fs::rename(s, b / "Contents/Resources/sealed");
             fs::create_symlink("../Resources/sealed", s);
         }},
    };
}

}  // namespace

TEST_F(TmuxBundleTest, FirstPreparationInstallsLaterOnesCheckTheSameCopy) {
    signBundle(source);
    auto tmux = makeTmux();
    // Building the object creates nothing on disk; only prepare() does.
    ASSERT_FALSE(fs::exists(runtimes()));

    auto first = tmux->prepare();
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(*first, installedCopy());
    EXPECT_EQ(modeOf(runtimes()), 0700u);
    EXPECT_EQ(modeOf(runtimes() / "test-1.0"), 0700u);
    // Only the finished folder is left, with no temporary one from the copying beside it.
    EXPECT_EQ(namesIn(runtimes()), std::vector<std::string>{"test-1.0"});
    EXPECT_TRUE(namesIn(probeParent).empty());
    EXPECT_EQ(modeOf(installedCopy() / "Contents/MacOS/tmux"), 0755u);

    // The inode number identifies the file: a program copied anew would normally have another one,
    // even with equal content.
    struct stat before {};
    ::lstat((installedCopy() / "Contents/MacOS/tmux").c_str(), &before);
    auto second = makeTmux()->prepare();
    ASSERT_TRUE(second) << second.error().message;
    struct stat after {};
    ::lstat((installedCopy() / "Contents/MacOS/tmux").c_str(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino) << "copied again";

    // Every preparation checks again: a broken copy is noticed at once. The
    // manifest is changed, not the program: a probe server still running the
    // program would make the write fail with ETXTBSY.
    {
        std::ofstream manifest(installedCopy() / "Contents/Resources/runtime.json", std::ios::app);
        // A space after the JSON keeps it valid with the same values, so only the signature check
        // can notice the change.
        manifest << ' ';
        // Flushing shows whether the write reached the file; without this a write that failed
        // would look like a check that passed.
        ASSERT_TRUE(manifest.flush()) << "the copy could not be changed";
    }
    // The same instance that succeeded before, so an earlier success must not be remembered in
    // place of a new check.
    auto third = tmux->prepare();
    ASSERT_FALSE(third);
    EXPECT_EQ(third.error().message, "Bundled tmux signature verification failed: " + installedCopy().string());

    ToolDescriptor descriptor{"tmux", "tmux", "tmux", ToolCategory::infrastructure, "tool.tmux", ToolProvisioning::bundled};
    // resolve() returns no error of its own: the message moves into failure, and the descriptor is
    // handed back unchanged.
    auto failed = tmux->resolve(descriptor);
    EXPECT_EQ(failed.tool, descriptor);
    EXPECT_FALSE(failed.isFound());
    EXPECT_FALSE(failed.version);
    EXPECT_EQ(failed.failure, third.error().message);
}

TEST_F(TmuxBundleTest, ResolveReportsTheCheckedExecutableAndVersion) {
    signBundle(source);
    ToolDescriptor descriptor{"tmux", "tmux", "tmux", ToolCategory::infrastructure, "tool.tmux", ToolProvisioning::bundled};
    auto detection = makeTmux()->resolve(descriptor);
    EXPECT_EQ(detection.id(), "tmux");
    EXPECT_EQ(detection.executableURL, installedCopy() / "Contents/MacOS/tmux");
    // The version comes without the "tmux " prefix, in the form installedTmuxVersion() gives.
    EXPECT_EQ(detection.version, version);
    EXPECT_FALSE(detection.failure);
}

TEST_F(TmuxBundleTest, TamperedSourceIsRefusedBeforeAnythingIsInstalled) {
    signBundle(source);
    auto cases = tamperCases();
    // Signed again with the right key, so the identifier alone is wrong.
    cases.push_back({"wrong identifier", [this](const fs::path& b) { signBundle(b, "local.dravenli.velmarix.other"); }});
    cases.push_back({"wrong key", [](const fs::path& b) {
                         auto other = BundleSignature::generateKeyPair();
                         ASSERT_TRUE(BundleSignature::sign(b, BundledTmux::codeIdentifier, other->privateKey));
                     }});
    // The whole signature folder goes, unlike the shared cases, which keep one.
    cases.push_back({"unsigned", [](const fs::path& b) { fs::remove_all(b / "Contents/_CodeSignature"); }});
    // Taken after signing, so that each case starts from a bundle that would pass. Links are
    // copied as links.
    const fs::path pristine = home.root() / "pristine";
    fs::copy(source, pristine, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    for (const auto& c : cases) {
        // Restoring the whole bundle keeps the changes of one case from reaching the next, where
        // they could hide that its own change went unnoticed.
        fs::remove_all(source);
        fs::copy(pristine, source, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        c.tamper(source);
        auto result = makeTmux()->prepare();
        ASSERT_FALSE(result) << c.name;
        // The path in the message tells which bundle failed: here the source, in the next test the
        // installed copy.
        EXPECT_EQ(result.error().message, "Bundled tmux signature verification failed: " + source.string()) << c.name;
        EXPECT_FALSE(fs::exists(runtimes())) << c.name;
    }
}

TEST_F(TmuxBundleTest, TamperedInstalledCopyFailsAndStaysUnused) {
    signBundle(source);
    ASSERT_TRUE(makeTmux()->prepare());
    const fs::path pristine = home.root() / "pristine";
    fs::copy(installedCopy(), pristine, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    for (const auto& c : tamperCases()) {
        // Removing and copying gives the program a new file, so the case that appends to it isn't
        // blocked by a process still running the old one.
        fs::remove_all(installedCopy());
        fs::copy(pristine, installedCopy(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        c.tamper(installedCopy());
        auto tmux = makeTmux();
        auto result = tmux->prepare();
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().message, "Bundled tmux signature verification failed: " + installedCopy().string())
            << c.name;
        // The same instance is asked again through resolve(), which must not offer the executable
        // after the failed preparation.
        EXPECT_FALSE(tmux->resolve({"tmux", "tmux", "tmux", ToolCategory::infrastructure, "", ToolProvisioning::bundled}).isFound()) << c.name;
        // The copy is left for repair, never replaced behind the user's back.
        EXPECT_EQ(namesIn(runtimes()), std::vector<std::string>{"test-1.0"}) << c.name;
    }
}

TEST_F(TmuxBundleTest, ManifestProblemsFailWithTheirOwnMessages) {
    // The identifier becomes a folder name: "a/b" would add a level and ".." would leave the
    // runtimes folder. Letters outside ASCII, spaces, underscores and an empty name are refused as
    // well.
    for (const char* id : {"", "a/b", "caf\xC3\xA9", "a b", "a_b", ".", ".."}) {
        writeManifest(source, id, version, "x86_64");
        // Signed anew for each identifier, as otherwise the signature error would come first.
        signBundle(source);
        auto result = makeTmux()->prepare();
        ASSERT_FALSE(result) << id;
        EXPECT_EQ(result.error().message, "Invalid runtime generation identifier") << id;
        EXPECT_FALSE(fs::exists(runtimes())) << id;
    }

    // A missing architecture, a number where a string belongs, and a list in place of the object.
    // They are written as raw text because writeManifest can only produce complete manifests.
    for (const char* text : {R"({"id":"a","version":"3"})", R"({"id":5,"version":"3","architecture":"x"})", "[]"}) {
        writeText(source / "Contents/Resources/runtime.json", text);
        signBundle(source);
        auto result = makeTmux()->prepare();
        ASSERT_FALSE(result) << text;
        // Only the origin is compared, not the wording, which depends on what is wrong with the
        // text.
        EXPECT_EQ(result.error().origin, CommandFailure::Origin::system) << text;
        EXPECT_FALSE(fs::exists(runtimes())) << text;
    }
}

TEST_F(TmuxBundleTest, InstalledManifestMustMatchInEveryField) {
    signBundle(source);
    ASSERT_TRUE(makeTmux()->prepare());
    // Only the architecture differs from the source; identifier and version are equal. Signing the
    // copy again lets it pass the signature check, so that the comparison of the manifests is
    // reached.
    writeManifest(installedCopy(), "test-1.0", version, "arm64");
    signBundle(installedCopy());
    auto result = makeTmux()->prepare();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Installed runtime manifest mismatch");
}

TEST_F(TmuxBundleTest, VersionMustMatchWhole) {
    // Ensures that something is left after the last character is cut off.
    ASSERT_GT(version.size(), 1u);
    // A version such as "3.4" becomes "3.", which is still the start of what the program prints. A
    // comparison by prefix would accept it.
    writeManifest(source, "test-prefix", version.substr(0, version.size() - 1), "x86_64");
    signBundle(source);
    auto result = makeTmux()->prepare();
    ASSERT_FALSE(result);
    // The message holds what the program printed, not the version the manifest expected.
    EXPECT_EQ(result.error().message, "Unexpected tmux version: tmux " + version);
}

TEST_F(TmuxBundleTest, FailedProbeCleansUpAndReportsTheStartFailure) {
    signBundle(source);
    // A socket path too long for a Unix socket: tmux cannot start its server.
    const fs::path longParent = home.root() / std::string(80, 'p');
    fs::create_directories(longParent);
    // Built directly, because makeTmux() passes the fixture's short probe folder.
    BundledTmux tmux(app, std::nullopt, keys.publicKey, longParent);
    auto result = tmux.prepare();
    ASSERT_FALSE(result);
    // The exit status after these words is left open.
    EXPECT_TRUE(result.error().message.starts_with("tmux exited ")) << result.error().message;
    // The probe's own folder must be removed on the failing path too.
    EXPECT_TRUE(namesIn(longParent).empty());
}

TEST_F(TmuxBundleTest, ConcurrentPreparationsShareOrRaceSafely) {
    signBundle(source);
    {
        // Must exist before the threads start, since the number of installations is counted from
        // the log.
        VelmarPlatform::LogCapture log;
        auto tmux = makeTmux();
        // Given its full size before any thread starts, so the references to its elements stay
        // valid. Each thread writes one element, and they are read only after join.
        std::vector<BundledTmux::Result> results(4);
        std::vector<std::thread> threads;
        for (auto& r : results) threads.emplace_back([&] { r = tmux->prepare(); });
        for (auto& t : threads) t.join();
        for (const auto& r : results) {
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_EQ(*r, installedCopy());
        }
        // Callers of one instance that overlap share one run: one install.
        auto entries = log.entries();
        EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                                [](const auto& e) { return e.message.starts_with("installed the tmux runtime"); }),
                  1);
    }
    // Without this the second half would find the installed copy and never race to install it.
    fs::remove_all(runtimes());
    {
        std::vector<std::unique_ptr<BundledTmux>> instances;
        for (int i = 0; i < 4; ++i) instances.push_back(makeTmux());
        std::vector<BundledTmux::Result> results(instances.size());
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < instances.size(); ++i) {
            // The index is captured by value, because the loop changes it while earlier threads
            // may still be running.
            threads.emplace_back([&, i] { results[i] = instances[i]->prepare(); });
        }
        for (auto& t : threads) t.join();
        for (const auto& r : results) {
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_EQ(*r, installedCopy());
        }
        // An instance that loses the race must use the winner's copy and leave no temporary folder
        // behind.
        EXPECT_EQ(namesIn(runtimes()), std::vector<std::string>{"test-1.0"});
    }
}

TEST(BuiltTmuxBundle, PassesEveryCheckWithTheBuildKey) {
    // Created before the tmux object, whose destination has to lie in the temporary data home.
    VelmarTesting::TemporaryHome home;
    // No key is passed, so the constructor's default is used, not one from a test.
    BundledTmux tmux{fs::path(VELMAR_APPLICATION_DIR)};
    EXPECT_EQ(tmux.destinationRoot(), home.dataHome() / "Velmarix/Runtimes");
    auto detection = tmux.resolve({"tmux", "tmux", "tmux", ToolCategory::infrastructure, "", ToolProvisioning::bundled});
    ASSERT_TRUE(detection.isFound()) << detection.failure.value_or("");
    // The tmux the build carries (Debian 12 backports' by default), not the system's.
    auto carried = CommandRunner().run(VELMAR_BUNDLED_TMUX_PROGRAM, {"-V"}, {{"PATH", "/usr/bin:/bin"}}, 5s, 1024);
    ASSERT_TRUE(carried);
    // The detection's version lacks the prefix that the program prints, so it is put back for the
    // comparison.
    EXPECT_EQ("tmux " + detection.version.value_or(""), *carried);
    // The installed copy runs with the libraries it carries, wherever it was copied.
    auto installed = CommandRunner().run(*detection.executableURL, {"-V"}, {{"PATH", "/usr/bin:/bin"}}, 5s, 1024);
    ASSERT_TRUE(installed) << installed.error().message;
    EXPECT_EQ(*installed, *carried);
    // The executable is Contents/MacOS/tmux, so two steps up lead to Contents.
    auto terminfo = detection.executableURL->parent_path().parent_path() / "Resources/terminfo";
    EXPECT_TRUE(fs::is_regular_file(terminfo / "x/xterm-256color"));
    EXPECT_TRUE(fs::is_regular_file(terminfo / "t/tmux-256color"));
}

TEST(BuiltTmuxBundle, CarriesASignedVelmarMCPThatTheLauncherFinds) {
    VelmarTesting::TemporaryHome home;
    MCPHelperResolver resolver(fs::path(VELMAR_APPLICATION_DIR), std::nullopt, std::nullopt);
    // The path found is expected at the same depth as the installed tmux: five steps up from the
    // file through the program folder, Contents, the bundle and the generation lead to Runtimes.
    auto helper = resolver.resolve("/usr/bin/tmux");
    ASSERT_TRUE(helper);
    // The verified installed copy, never the file inside the application.
    EXPECT_EQ(helper->parent_path().parent_path().parent_path().parent_path().parent_path(),
              home.dataHome() / "Velmarix/Runtimes");
    EXPECT_EQ(helper->filename(), "velmar-mcp");
    EXPECT_EQ(modeOf(*helper), 0755u);
    // Without launch credentials it refuses to run.
    auto ran = CommandRunner().run(*helper, {}, {{"PATH", "/usr/bin:/bin"}}, 10s, 1024);
    ASSERT_FALSE(ran);
    // Searched for within the message, because the error may hold more than the helper's own text.
    EXPECT_NE(ran.error().message.find("Velmarix MCP requires private launch credentials from Velmarix."),
              std::string::npos)
        << ran.error().message;
}
