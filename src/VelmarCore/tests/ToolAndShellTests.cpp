/*
 * Covers the values that describe tools, shells and installation states. Descriptors are compared
 * and hashed, detections say whether a tool was found, and the vocabularies map to exact raw
 * texts. The shell selection goes further: it is tested as JSON and then through user defaults,
 * where unreadable stored data must load as no selection.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "VelmarCore/InstallationPhase.h"
#include "VelmarCore/TerminalShellCatalog.h"
#include "VelmarCore/TerminalShellSelection.h"
#include "VelmarCore/ToolDetection.h"
#include "VelmarCore/ToolInstallationFailure.h"
#include "VelmarPlatform/testing/TemporaryHome.h"

using namespace VelmarCore;

namespace {
// Just the summary varies, so an inequality between two results can come from that field alone.
ToolDescriptor tmux(std::string summary = "Terminal multiplexer") {
    return ToolDescriptor("tmux", "tmux", "tmux", ToolCategory::infrastructure, std::move(summary),
                          ToolProvisioning::bundled);
}
}  // namespace

TEST(ToolDescriptor, EqualityAndHashCoverAllFields) {
    EXPECT_EQ(tmux(), tmux());
    EXPECT_EQ(std::hash<ToolDescriptor>()(tmux()), std::hash<ToolDescriptor>()(tmux()));
    EXPECT_NE(tmux(), tmux("other"));
    ToolDescriptor external = tmux();
    external.provisioning = ToolProvisioning::external;
    EXPECT_NE(external, tmux());
    // Canonically equivalent texts are equal, so they must land in one bucket.
    EXPECT_EQ(tmux("caf\u00e9"), tmux("cafe\u0301"));
    std::unordered_set<ToolDescriptor> set{tmux("caf\u00e9")};
    // A set looks in the bucket given by the hash before it compares. Equality that treats both
    // spellings of the accent as one therefore needs a hash that does so too, or this lookup would
    // miss.
    EXPECT_TRUE(set.contains(tmux("cafe\u0301")));
}

TEST(ToolDetection, FoundOnlyWithExecutable) {
    // The executable path alone decides: a failure text such as "too old" does not make the tool
    // count as missing, and without a path it isn't found, failure text or not.
    EXPECT_TRUE(ToolDetection(tmux(), "/usr/bin/tmux", "3.4", "too old").isFound());
    EXPECT_FALSE(ToolDetection(tmux(), std::nullopt, std::nullopt, "damaged").isFound());
    EXPECT_FALSE(ToolDetection(tmux(), std::nullopt, std::nullopt, std::nullopt).isFound());
    EXPECT_EQ(ToolDetection(tmux(), std::nullopt, std::nullopt, std::nullopt).id(), "tmux");
}

TEST(ToolVocabulary, RawValues) {
    EXPECT_EQ(decode<ToolCategory>(JSON("modelServer")), ToolCategory::modelServer);
    // Raw texts match exactly, so other case, an underscore or an empty text is refused instead of
    // mapped to a near value.
    for (const char* text : {"ModelServer", "model_server", "modelserver", ""})
        EXPECT_FALSE(decode<ToolCategory>(JSON(text))) << text;
    EXPECT_EQ(encode(ToolCategory::infrastructure), JSON("infrastructure"));

    EXPECT_EQ(InstallationPhases::fromRawValue("downloading"), InstallationPhase::downloading);
    for (const char* text : {"Downloading", "done", ""})
        EXPECT_EQ(InstallationPhases::fromRawValue(text), std::nullopt) << text;

    EXPECT_EQ(ToolInstallationFailure::failed("npm exited with 1").message(), "npm exited with 1");
    EXPECT_EQ(ToolInstallationFailure::prerequisiteMissing().kind(), ToolInstallationFailure::Kind::prerequisiteMissing);
    // Only some failures carry a message; callers must allow for its absence and go by the kind.
    EXPECT_FALSE(ToolInstallationFailure::prerequisiteMissing().message());
}

TEST(TerminalShellCatalog, ListsThreeExternalShells) {
    const auto& tools = TerminalShellCatalog::tools();
    // Stops the test on a wrong count, since the fixed indexes below would read past the end of a
    // shorter list.
    ASSERT_EQ(tools.size(), 3u);
    EXPECT_EQ(tools[0], ToolDescriptor("shell.zsh", "zsh", "zsh", ToolCategory::shell, "shell.zsh.summary",
                                       ToolProvisioning::external));
    EXPECT_EQ(tools[1].name, "Bash");
    EXPECT_EQ(tools[1].executable, "bash");
    EXPECT_EQ(tools[2].id, "shell.fish");
    EXPECT_EQ(tools[2].summary, "shell.fish.summary");
    for (const auto& tool : tools) {
        EXPECT_EQ(tool.category, ToolCategory::shell);
        EXPECT_EQ(tool.provisioning, ToolProvisioning::external);
    }
}

TEST(TerminalShellSelection, JSONForm) {
    auto selection = decodeText<TerminalShellSelection>(R"({"id":"shell.zsh","executablePath":"/bin/zsh","x":1})");
    ASSERT_TRUE(selection);
    EXPECT_EQ(*selection, TerminalShellSelection("shell.zsh", "/bin/zsh"));
    // The unknown key x is accepted on reading but not written back.
    EXPECT_EQ(selection->toJSON(), JSON::parse(R"({"id":"shell.zsh","executablePath":"/bin/zsh"})"));

    // Decoding checks neither the shell catalogue nor the disk, so an identifier outside the three
    // listed shells is kept as stored.
    auto foreign = decodeText<TerminalShellSelection>(R"({"id":"shell.nu","executablePath":"/gone/nu"})");
    ASSERT_TRUE(foreign);
    EXPECT_EQ(*foreign, TerminalShellSelection("shell.nu", "/gone/nu"));

    for (const char* text : {R"({"id":"shell.zsh"})", R"({"id":"shell.zsh","executablePath":7})",
                             R"({"id":null,"executablePath":"/bin/zsh"})"})
        EXPECT_FALSE(decodeText<TerminalShellSelection>(text)) << text;
}

TEST(TerminalShellSelection, StoredInUserDefaults) {
    VelmarTesting::TemporaryHome home;
    auto defaults = VelmarPlatform::UserDefaults::standard();
    EXPECT_FALSE(TerminalShellSelection::load(defaults));

    const TerminalShellSelection fish("shell.fish", "/usr/bin/fish");
    ASSERT_TRUE(fish.save(defaults));
    // Loading through a newly fetched defaults object shows that the saved value does not live
    // only in the first one.
    EXPECT_EQ(TerminalShellSelection::load(VelmarPlatform::UserDefaults::standard()), fish);

    const std::string broken = R"({"id":"shell.fish"})";
    // The bytes are valid JSON but lack executablePath, so the failure comes from decoding the
    // selection, not from parsing.
    ASSERT_TRUE(defaults.setData("terminal.shell", std::vector<std::uint8_t>(broken.begin(), broken.end())));
    EXPECT_FALSE(TerminalShellSelection::load(defaults));
    // Here the entry has another type: a string where data is expected. That also loads as
    // nothing, even though the text names a known shell.
    ASSERT_TRUE(defaults.set("terminal.shell", "shell.zsh"));
    EXPECT_FALSE(TerminalShellSelection::load(defaults));
}
