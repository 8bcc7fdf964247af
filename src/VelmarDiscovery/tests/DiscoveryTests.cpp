/*
 * Checks the tool catalogue and the search for executables against real files in temporary
 * folders. The search tests build a small tree, control PATH and the home folder where these
 * matter, and compare the detections with the paths they made. Detections are read by index, so
 * the tests also require one result per tool, in the order the tools were passed in. Each PATH
 * guard is declared after the temporary home, so PATH is put back before that home is torn down.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "VelmarDiscovery/DefaultToolCatalog.h"
#include "VelmarDiscovery/LocalToolDiscovery.h"
#include "VelmarPlatform/testing/TemporaryHome.h"

using namespace VelmarDiscovery;
using VelmarCore::ToolCategory;
using VelmarCore::ToolDescriptor;
using VelmarCore::ToolDetection;
using VelmarCore::ToolProvisioning;
namespace fs = std::filesystem;

namespace {

void makeFile(const fs::path& path, mode_t mode) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary, so the file is written and closed by the end of this statement.
    // The mode is then set by chmod, which the umask does not touch.
    std::ofstream(path) << "#!/bin/sh\n";
    ::chmod(path.c_str(), mode);
}

// PATH for one test, restored afterwards.
class ScopedPath {
public:
    explicit ScopedPath(const char* value) {
        // The value is copied before setenv runs, because that call may invalidate the pointer
        // getenv returned.
        if (const char* old = std::getenv("PATH")) saved_ = old;
        ::setenv("PATH", value, 1);
    }
    ~ScopedPath() {
        if (saved_) ::setenv("PATH", saved_->c_str(), 1);
        else ::unsetenv("PATH");
    }

private:
    // Empty when PATH was not set at all. The destructor then unsets it, which is not the same as
    // setting it to an empty string.
    std::optional<std::string> saved_;
};

// One string fills the first three fields, so a test can name a file after the id and expect the
// search to match it.
ToolDescriptor harness(const std::string& id) {
    return {id, id, id, ToolCategory::harness, "", ToolProvisioning::external};
}

// Answers with a fixed path and version without looking at the disk, so seeing these values in a
// result shows that the provider was asked.
class FakeProvider : public VelmarRuntime::ManagedToolProviding {
public:
    ToolDetection resolve(const ToolDescriptor& tool) override {
        return {tool, fs::path("/opt/runtime/tmux"), "3.3a", std::nullopt};
    }
};

}  // namespace

TEST(DefaultToolCatalog, HarnessChoicesFollowTheTools) {
    const auto& tools = DefaultToolCatalog::tools();
    ASSERT_EQ(tools.size(), 5u);
    EXPECT_EQ(tools[3].summary, "harness.gemini.summary");
    const auto& choices = DefaultToolCatalog::harnessChoices();
    std::vector<std::string> ids;
    for (const auto& c : choices) {
        ids.push_back(c.id);
        EXPECT_EQ(c.toolID, c.id);
        EXPECT_FALSE(c.providerID);
        EXPECT_FALSE(c.setupURL);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"claude", "codex", "opencode", "gemini"}));
    // Comparing the two conditions checks both directions: tmux must be bundled, and no other tool
    // may be.
    for (const auto& t : tools) EXPECT_EQ(t.provisioning == ToolProvisioning::bundled, t.id == "tmux");
}

TEST(LocalToolDiscovery, DefaultListOrderAndVersionFolders) {
    VelmarTesting::TemporaryHome home;
    const auto abs = home.root() / "first";
    // Splits into four items, of which two may survive: the empty item and the relative one must
    // both be dropped. The test never creates "first", so a folder need not exist to be listed.
    const std::string path = abs.string() + "::relative/bin:/usr/bin";
    ScopedPath scoped(path.c_str());
    // As plain text "v22.9.0" sorts after "v22.11.0"; compared as numbers, 11 beats 9, so v22.11.0
    // has to come first.
    for (const char* v : {"v18.20.4", "v22.9.0", "v22.11.0"}) fs::create_directories(home.home() / ".nvm/versions/node" / v);
    fs::create_directories(home.dataHome() / "Velmarix/Harnesses/claude");

    const auto list = LocalToolDiscovery::defaultDirectories();
    ASSERT_GE(list.size(), 2u);
    EXPECT_EQ(list[0], abs);
    EXPECT_EQ(list[1], fs::path("/usr/bin"));
    EXPECT_EQ(std::count(list.begin(), list.end(), fs::path("/usr/bin")), 1);
    for (const auto& p : list) EXPECT_EQ(p.string().find("relative"), std::string::npos);
    const auto nvm = home.home() / ".nvm/versions/node";
    // Gives list.size() for a path that is not there. The last check in the chain below therefore
    // proves that all three version folders are present as well as ordered.
    auto at = [&](const fs::path& p) { return std::find(list.begin(), list.end(), p) - list.begin(); };
    EXPECT_LT(at(nvm / "v22.11.0/bin"), at(nvm / "v22.9.0/bin"));
    EXPECT_LT(at(nvm / "v22.9.0/bin"), at(nvm / "v18.20.4/bin"));
    EXPECT_LT(at(nvm / "v18.20.4/bin"), static_cast<long>(list.size()));
    EXPECT_EQ(list.back(), home.dataHome() / "Velmarix/Harnesses/claude/current");

    EXPECT_TRUE(LocalToolDiscovery::newerVersionFolder("v10.0.0", "v9.0.0"));
    EXPECT_FALSE(LocalToolDiscovery::newerVersionFolder("v9.0.0", "v10.0.0"));
    // Equal names must compare false, as std::sort requires of its ordering.
    EXPECT_FALSE(LocalToolDiscovery::newerVersionFolder("v1.0", "v1.0"));
}

TEST(LocalToolDiscovery, FindsExecutablesHonoursOverridesAndProviders) {
    VelmarTesting::TemporaryHome home;
    ScopedPath scoped("/nonexistent");
    const auto bin = home.home() / ".local/bin";
    const auto later = home.home() / ".cargo/bin";
    fs::create_directories(bin / "claude");  // a folder named like the program is skipped
    makeFile(later / "claude", 0755);
    makeFile(bin / "codex", 0755);
    makeFile(bin / "gemini", 0644);  // not executable
    makeFile(home.root() / "chosen/opencode-custom", 0700);

    LocalToolDiscovery discovery(std::nullopt, {{"tmux", std::make_shared<FakeProvider>()}});
    const std::vector<ToolDescriptor> tools{harness("claude"), harness("codex"), harness("gemini"), harness("opencode"),
                                            {"tmux", "tmux", "tmux", ToolCategory::infrastructure, "", ToolProvisioning::bundled}};
    // The file's name differs from the tool's, so opencode can be found through the override
    // alone.
    const auto found = discovery.discover(tools, {{"opencode", (home.root() / "chosen/opencode-custom").string()}});
    ASSERT_EQ(found.size(), 5u);
    // The search has to go on past the folder named claude in .local/bin and reach the real file
    // in .cargo/bin.
    EXPECT_EQ(found[0].executableURL, later / "claude");
    EXPECT_EQ(found[1].executableURL, bin / "codex");
    EXPECT_FALSE(found[2].isFound());
    // A tool that is simply not installed carries no failure text, unlike the bundled tool without
    // a provider further down.
    EXPECT_FALSE(found[2].failure);
    EXPECT_EQ(found[3].executableURL, home.root() / "chosen/opencode-custom");
    EXPECT_EQ(found[4].executableURL, fs::path("/opt/runtime/tmux"));
    EXPECT_EQ(found[4].version, "3.3a");

    // A bad override never falls back to the search.
    const auto overridden = discovery.discover({harness("codex")}, {{"codex", (home.root() / "missing").string()}});
    EXPECT_FALSE(overridden[0].isFound());
    // This folder does hold a working codex, but an override must name the program itself and is
    // not searched.
    const auto folderOverride = discovery.discover({harness("codex")}, {{"codex", bin.string()}});
    EXPECT_FALSE(folderOverride[0].isFound());

    LocalToolDiscovery bare(std::nullopt, {});
    const auto tmux = bare.discover({tools[4]}, {});
    EXPECT_FALSE(tmux[0].isFound());
    EXPECT_EQ(tmux[0].failure, "Missing bundled runtime provider");
    EXPECT_TRUE(bare.discover({}, {}).empty());
}

TEST(LocalToolDiscovery, ConfiguredEmptyListFindsOnlyOverridesAndShells) {
    VelmarTesting::TemporaryHome home;
    makeFile(home.home() / ".local/bin/claude", 0755);
    // An empty vector means "search no folders", while an absent one means the default list. The
    // vector type is spelled out because bare braces would make an absent value.
    LocalToolDiscovery discovery(std::vector<fs::path>{}, {});
    const ToolDescriptor sh{"shell.sh", "sh", "sh", ToolCategory::shell, "", ToolProvisioning::external};
    const auto found = discovery.discover({harness("claude"), sh}, {});
    EXPECT_FALSE(found[0].isFound());
    // Debian lists /bin/sh in /etc/shells.
    EXPECT_EQ(found[1].executableURL, fs::path("/bin/sh"));

    // The same file is found once its folder is configured, so the miss above came from the empty
    // list.
    LocalToolDiscovery searched(std::vector<fs::path>{home.home() / ".local/bin"}, {});
    EXPECT_EQ(searched.discover({harness("claude")}, {})[0].executableURL, home.home() / ".local/bin/claude");
}

TEST(LocalToolDiscovery, ExecutableTest) {
    VelmarTesting::TemporaryDirectory dir;
    makeFile(dir.path() / "run", 0755);
    makeFile(dir.path() / "plain", 0644);
    LocalToolDiscovery discovery(std::nullopt, {});
    EXPECT_TRUE(discovery.isExecutable(dir.path() / "run"));
    EXPECT_FALSE(discovery.isExecutable(dir.path() / "plain"));
    // Folders usually carry execute bits too, so testing the permission alone would accept this
    // one.
    EXPECT_FALSE(discovery.isExecutable(dir.path()));
    EXPECT_FALSE(discovery.isExecutable(dir.path() / "missing"));
    fs::create_symlink(dir.path() / "run", dir.path() / "link");
    EXPECT_TRUE(discovery.isExecutable(dir.path() / "link"));
}
