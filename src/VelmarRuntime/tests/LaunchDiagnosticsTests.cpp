/*
 * Checks how a failed launch is described: the text key of a failure, the version read from
 * harness output, the facts gathered from disk and the exported JSON. The collection test writes
 * small shell scripts into a temporary folder and lets collect run them, so version, exit code and
 * file checks are exercised together. What cannot be found out shows as an absent field, a false
 * flag or the word "missing", not as an error.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarRuntime/LaunchDiagnostics.h"

using namespace VelmarRuntime;
namespace fs = std::filesystem;

namespace {

fs::path script(const fs::path& folder, const std::string& name, const std::string& body) {
    const fs::path path = folder / name;
    // The stream is a temporary, so the file is closed at the end of this statement; running a
    // script that is still open for writing can fail as busy.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

VelmarCore::VelmarProject project(const fs::path& root) { return {"P", "P", "#112233", root.string(), "claude"}; }

}  // namespace

TEST(SessionLaunchFailure, TextKeys) {
    EXPECT_EQ(SessionLaunchFailure::executableMissing("shell").localizationKey(), "diagnostic.missing.shell");
    EXPECT_EQ(SessionLaunchFailure::projectDirectoryMissing().localizationKey(), "diagnostic.root_missing");
    EXPECT_EQ(SessionLaunchFailure::endedImmediately().localizationKey(), "diagnostic.ended");
}

// Leading blank lines are skipped, as the codex case shows. The long gemini line has 5 + 90 + 6 =
// 101 characters, one over the limit. For opencode the number counts only after the tool's own
// name, so "tool 1.4.0" gives nothing.
TEST(LaunchDiagnostics, VersionFromTheFirstLine) {
    struct Case {
        const char* harness;
        std::string output;
        std::optional<std::string> expected;
    } cases[] = {
        {"claude", "claude-code 2.1.14-beta.2 (build 77)\nmore", "2.1.14-beta.2"},
        {"codex", "\n\r\ncodex-cli 0.50.0", "0.50.0"},
        {"claude", "2.1.0\n", "2.1.0"},                     // a version followed by a line feed
        {"claude", "2.1.0\t(Claude Code)", "2.1.0"},        // any white space ends it
        {"gemini", "v7", std::nullopt},
        {"gemini", "tool " + std::string(90, 'x') + " 1.2.3", std::nullopt},  // over 100 characters
        {"gemini", "1.2.3.4.5", "1.2.3.4.5"},
        {"gemini", "", std::nullopt},
        {"opencode", "opencode v1.4.0\n", "1.4.0"},
        {"opencode", "tool 1.4.0", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LaunchDiagnostics::harnessVersion(c.harness, c.output), c.expected) << c.output;
}

TEST(LaunchDiagnostics, CollectsWhatIsOnDisk) {
    VelmarTesting::TemporaryHome home;
    const fs::path bin = home.root() / "bin";
    fs::create_directories(bin);
    const auto harness = script(bin, "claude", "echo 'claude 1.0.9 (Claude Code)'");
    // Prints a usable version but exits with 1, which shows that output of a failed run is not
    // used.
    const auto failing = script(bin, "failing", "echo 1.2.3; exit 1");
    const auto silent = script(bin, "silent", "exit 0");

    LaunchDiagnostics diagnostics;
    auto d = diagnostics.collect("agent-start", "diagnostic.ended", project(home.root()), std::string("/usr/bin/tmux"),
                                 std::string("/bin/sh"), harness.string(), "claude",
                                 VelmarCore::LocalModelBinding("ollama", "/models/" + std::string(300, 'm') + ".gguf"));
    EXPECT_TRUE(d.rootExists);
    EXPECT_TRUE(d.runtimeExecutable);
    EXPECT_TRUE(d.harnessExecutable);
    EXPECT_TRUE(d.shellExecutable);
    EXPECT_EQ(d.harnessVersion, "1.0.9");
    EXPECT_EQ(d.shell, "sh");
    EXPECT_EQ(d.localEngine, "ollama");
    // The folder is dropped from the model path and the name is cut to 256 characters, so of 300
    // letters plus ".gguf" only the first 256 letters remain.
    EXPECT_EQ(d.localModel, std::string(256, 'm'));
    EXPECT_EQ(d.operation, "agent-start");
    EXPECT_EQ(d.errorCode, "diagnostic.ended");
    EXPECT_FALSE(d.appVersion.empty());

    std::ofstream(home.root() / "file") << "x";
    for (const auto& probe : {failing, silent}) {
        // The project root is a regular file here: it exists on disk, yet rootExists is false
        // because a directory is required.
        d = diagnostics.collect("terminal-start", "e", project(home.root() / "file"), std::nullopt, std::nullopt,
                                probe.string(), "claude", std::nullopt);
        EXPECT_TRUE(d.harnessExecutable);
        EXPECT_EQ(d.harnessVersion, std::nullopt);
        EXPECT_FALSE(d.rootExists);
        EXPECT_FALSE(d.runtimeExecutable);
        EXPECT_EQ(d.shell, "missing");
        EXPECT_FALSE(d.localModel);
    }
    // A shell path that leads nowhere still yields its file name, "zsh"; "missing" is kept for
    // having no path at all.
    d = diagnostics.collect("agent-start", "e", project(home.root()), std::nullopt, std::string("/no/zsh"),
                            std::string("/no/claude"), "claude", std::nullopt);
    EXPECT_FALSE(d.harnessExecutable);
    EXPECT_FALSE(d.shellExecutable);
    EXPECT_EQ(d.shell, "zsh");
}

TEST(LaunchDiagnostic, ExportTextIsSortedAndOmitsAbsentFields) {
    LaunchDiagnostic d;
    d.id = VelmarCore::UUID::random();
    d.date = VelmarCore::Date::fromUnixSeconds(1767225600);  // 2026-01-01
    d.operation = "agent-start";
    d.appVersion = "1.0";
    d.system = "Linux";
    const std::string text = d.exportText();
    EXPECT_TRUE(text.starts_with("{\n  \"appVersion\": \"1.0\","));
    // Both endings are accepted, so the line break before the last brace is not part of the
    // contract, while "system" as the last key is.
    EXPECT_TRUE(text.ends_with("\"system\": \"Linux\"\n}") || text.ends_with("\"system\": \"Linux\"}")) << text;
    EXPECT_NE(text.find("\"date\": \"2026-01-01T00:00:00Z\""), std::string::npos);
    // Unset optional fields are left out of the text entirely, key included, rather than written
    // as null.
    EXPECT_EQ(text.find("harnessVersion"), std::string::npos);
    EXPECT_EQ(text.find("localModel"), std::string::npos);
    EXPECT_EQ(LaunchDiagnostic::fromJSON(d.toJSON()), d);
}
