// The system and application facts of the report: the reduction of raw
// values to the report's restricted forms, and the real system's reading.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Velmarix/Diagnostics/DiagnosticSystemCapture.h"

namespace {

using namespace Velmarix;

// Reading takes up to three dotted numbers from the start and stops at the first other character.
// A fourth number is dropped, a missing one is 0, and the 1 of "rc1" is not taken for a patch
// number: "6.10-rc1" gives 6, 10, 0. Text without a leading number gives three zeros instead of an
// error.
TEST(DiagnosticSystemCapture, KernelReleaseGivesThreeNumbers) {
    const struct {
        std::string_view release;
        KernelVersion version;
    } cases[] = {
        {"6.1.0-28-amd64", {6, 1, 0}},
        {"7.3.0-fc-v793", {7, 3, 0}},
        {"6.8", {6, 8, 0}},
        {"5.15.167.4-microsoft-standard-WSL2", {5, 15, 167}},
        {"6.10-rc1", {6, 10, 0}},
        {"", {0, 0, 0}},
        {"linux", {0, 0, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(kernelVersionOf(c.release), c.version) << c.release;
}

// The preference does not depend on the order of the lines: BUILD_ID wins although VERSION_ID=40
// stands before it. Double and single quotes are both removed, and a last line without a newline
// is still read.
TEST(DiagnosticSystemCapture, DistributionBuildPrefersBuildIDThenVersionID) {
    EXPECT_EQ(distributionBuildOf("NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nID=debian\n"), "12");
    EXPECT_EQ(distributionBuildOf("VERSION_ID=40\nBUILD_ID=rolling\n"), "rolling");
    EXPECT_EQ(distributionBuildOf("ID=arch\nBUILD_ID='rolling'"), "rolling");
    EXPECT_EQ(distributionBuildOf("ID=arch\n"), std::nullopt);
    // A key that merely starts with the name is another key.
    EXPECT_EQ(distributionBuildOf("VERSION_ID_LIKE=9\n"), std::nullopt);
}

// A value passes with 1 to 63 ASCII letters or digits. A value of 64 is dropped whole, not cut to
// 63, and a single dot, blank or hyphen is enough to drop it, so "24.04" is not reported. The
// bytes of an accented letter do not count as letters.
TEST(DiagnosticSystemCapture, BuildValueIsLettersAndDigitsOnly) {
    const struct {
        std::optional<std::string> raw;
        bool kept;
    } cases[] = {
        {"12", true},          {"22A380", true},        {std::string(63, 'a'), true}, {std::string(64, 'a'), false},
        {"", false},           {"24.04", false},        {"rolling release", false},   {"a-b", false},
        {"\xc3\xa9t\xc3\xa9", false}, {std::nullopt, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(reportedSystemBuild(c.raw), c.kept ? c.raw : std::nullopt) << c.raw.value_or("<none>");
}

// The limit is 32 characters, and a dot has to stand between digits. Nothing is trimmed or
// repaired: " 1" and "2.4.1-beta" give no value at all.
TEST(DiagnosticSystemCapture, NumericVersionPassesPlainDottedNumbersOnly) {
    const struct {
        std::optional<std::string> text;
        bool kept;
    } cases[] = {
        {"2.4.1", true},  {"318", true},  {std::string(32, '7'), true}, {std::string(33, '7'), false},
        {"2.4.1-beta", false}, {"1..2", false}, {".5", false}, {"5.", false}, {"", false}, {" 1", false},
        {std::nullopt, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(numericVersion(c.text), c.kept ? c.text : std::nullopt) << c.text.value_or("<none>");
}

// Halves round up, so 0.5 gives 1 where rounding to even would give 0. Finite values are held
// between 0 and 100000. Infinity gives 0 and not the upper limit, so values that are not finite
// have to be sorted out before the limit is applied.
TEST(DiagnosticSystemCapture, SizeRule) {
    const struct {
        double in, out;
    } cases[] = {
        {1439.5, 1440},      {1439.4, 1439}, {250000.7, 100000}, {100000, 100000}, {0.5, 1}, {-3, 0},
        {-0.0, 0},           {std::numeric_limits<double>::quiet_NaN(), 0},
        {std::numeric_limits<double>::infinity(), 0}, {-std::numeric_limits<double>::infinity(), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(measuredLength(c.in), c.out) << c.in;
    // The table cannot show this, because -0.0 == 0 holds in a comparison. The sign has to be
    // asked for separately.
    EXPECT_FALSE(std::signbit(measuredLength(-0.0)));
}

// The fields can be changed between two captures, so one object serves both the plain and the odd
// readings.
struct FakeSystem final : DiagnosticSystemSource {
    std::string release = "6.1.0-28-amd64";
    std::optional<std::string> build = "12";
    // The memory is one byte short of 32 GiB. The record counts whole GiB rounded down, so it has
    // to say 31, where rounding to the nearest would say 32.
    std::int64_t uptime = 4242, memory = (std::int64_t{32} << 30) - 1, processors = 8;
    std::string kernelRelease() const override { return release; }
    std::optional<std::string> distributionBuild() const override { return build; }
    std::int64_t uptimeSeconds() const override { return uptime; }
    std::int64_t physicalMemoryBytes() const override { return memory; }
    std::int64_t processorCount() const override { return processors; }
};

// Both answers start as false. The test turns on one of them, so a mix-up of the two would be
// seen.
struct FakeAccessibility final : DiagnosticAccessibility {
    bool motion = false, contrast = false;
    bool reduceMotion() const override { return motion; }
    bool increaseContrast() const override { return contrast; }
};

// The record's macOS fields carry the kernel's version numbers and the distribution's build here.
// The raw values go through the same reductions that the tests above check one by one.
TEST(DiagnosticSystemCapture, SystemRecordFromItsSources) {
    FakeSystem system;
    FakeAccessibility accessibility;
    accessibility.contrast = true;
    const auto record = captureDiagnosticSystem(system, accessibility);
    EXPECT_EQ(record, (WorkspaceDiagnosticReport::System{6, 1, 0, "12", std::string(diagnosticBuildArchitecture), 4242,
                                                         31, 8, false, true}));

    // The slash makes the build value unacceptable and the empty release has no numbers. The
    // capture still succeeds, with no build and a major number of 0.
    system.build = "bookworm/sid";
    system.release = "";
    const auto odd = captureDiagnosticSystem(system, SilentDiagnosticAccessibility{});
    EXPECT_EQ(odd.macOSBuild, std::nullopt);
    EXPECT_EQ(odd.macOSMajor, 0);
    EXPECT_FALSE(odd.reduceMotion);
    EXPECT_FALSE(odd.increaseContrast);
}

TEST(DiagnosticSystemCapture, RealSystemGivesPlausibleFacts) {
    // The distribution's text is passed in, which makes the build value predictable. The other
    // facts come from the machine that runs the test, so they are held to bounds and not to exact
    // values.
    const PosixDiagnosticSystemSource system("ID=debian\nVERSION_ID=\"12\"\n");
    const auto record = captureDiagnosticSystem(system, SilentDiagnosticAccessibility{});
    EXPECT_GT(record.macOSMajor, 2);
    EXPECT_EQ(record.macOSBuild, "12");
    EXPECT_GT(record.uptimeSeconds, 0);
    EXPECT_GE(record.processorCount, 1);
    // Asked of the source in bytes, because the record's whole GiB would be 0 on a machine with
    // less than 1 GiB.
    EXPECT_GT(system.physicalMemoryBytes(), std::int64_t{64} << 20);
    EXPECT_TRUE(record.architecture == "x86_64" || record.architecture == "arm64");
}

// The bundle identifier passes on an exact match only: a different case, an added suffix and a
// missing value all become "other". With both flags true the language is "de", with both false it
// is "en".
TEST(DiagnosticSystemCapture, AppRecord) {
    const auto app = captureDiagnosticApp({"1.4.2", "812", "local.dravenli.velmarix", true, true});
    EXPECT_EQ(app, (WorkspaceDiagnosticReport::App{"1.4.2", "812", "local.dravenli.velmarix", "de", true}));
    for (const auto& identifier : {std::optional<std::string>("Local.Dravenli.Velmarix"),
                                   std::optional<std::string>("local.dravenli.velmarix.dev"),
                                   std::optional<std::string>()})
        EXPECT_EQ(captureDiagnosticApp({"1.0", "1", identifier, false, false}).bundleIdentifier, "other");
    // The version is dropped, not shortened to 1.0, and the missing build stays missing.
    const auto odd = captureDiagnosticApp({"1.0-beta", std::nullopt, std::nullopt, false, false});
    EXPECT_EQ(odd.version, std::nullopt);
    EXPECT_EQ(odd.build, std::nullopt);
    EXPECT_EQ(odd.language, "en");
}

}  // namespace

#include "VelmarRuntime/tests/SessionFields.h"
#include "Velmarix/Diagnostics/DiagnosticWorkspaceCapture.h"

namespace {

using VelmarCore::AgentSession;
using VelmarCore::AgentStatus;
using VelmarCore::UUID;
using VelmarCore::VelmarProject;

// The persona comes before the kind, so a terminal without a persona needs an explicit nullopt as
// its first argument. Fields not set here keep what SessionFields gives them.
AgentSession session(std::optional<UUID> persona = std::nullopt,
                     std::optional<VelmarCore::ProjectSessionKind> kind = std::nullopt) {
    VelmarRuntimeTesting::SessionFields s;
    s.personaID = persona;
    s.kind = kind;
    s.runtimePath = "/usr/bin/tmux";
    s.shellPath = "/bin/sh";
    s.harnessPath = "/bin/true";
    return s.build();
}

// There are 101 projects, one more than the list takes, so the totals can be told apart from sums
// over the listed entries.
TEST(DiagnosticWorkspaceCapture, ProjectsAreNumberedAndCountedOverAll) {
    std::vector<VelmarProject> projects;
    for (int i = 0; i < 101; ++i)
        projects.emplace_back(UUID::random(), "P", "P", "3366FF", "/p", i == 0 ? "codex" : "mystery", 1,
                              std::vector<AgentSession>{session()}, std::vector<VelmarCore::Persona>{});
    const UUID persona = UUID::random();
    // This is a reference into the vector, so no project may be added from here on.
    auto& first = projects.front();
    // The sessions have to be replaced before the maps below are filled, since those use their
    // tmux names as keys. Two sessions share one persona, so three active sessions make one active
    // persona.
    first.sessions = {session(persona), session(persona), session(), session(std::nullopt, VelmarCore::ProjectSessionKind::terminal)};
    // Three sessions of the first project and the one of the 101st project give the total of 4,
    // although that last project is not listed.
    std::map<UUID, std::set<std::string>> active{
        {first.id(), {first.sessions[0].tmuxName(), first.sessions[1].tmuxName(), first.sessions[2].tmuxName()}},
        {projects.back().id(), {projects.back().sessions[0].tmuxName()}}};
    // The second project has a cached idle status and is also in the unavailable set below, so the
    // two sources contradict each other.
    std::map<UUID, std::map<std::string, AgentStatus>> statuses{
        {first.id(), {{first.sessions[0].tmuxName(), AgentStatus::working}, {first.sessions[1].tmuxName(), AgentStatus::question}}},
        {projects[1].id(), {{projects[1].sessions[0].tmuxName(), AgentStatus::idle}}}};
    std::set<UUID> unavailable{projects[1].id()};
    std::set<UUID> starting{projects[2].id(), UUID::random()};

    WorkspaceDiagnosticReport::Workspace out;
    // The inputs are handed over as addresses and have to stay alive during the call.
    captureDiagnosticProjects({&projects, &active, &statuses, &unavailable, &starting, true}, out);
    ASSERT_EQ(out.projects.size(), 100u);
    EXPECT_TRUE(out.projectsTruncated);
    EXPECT_EQ(out.projectCount, 101);
    // The first project has 4 sessions and the other 100 have one each, which makes 104. The
    // terminal is among them.
    EXPECT_EQ(out.sessionCount, 104);  // the 101st project counts too
    EXPECT_EQ(out.terminalCount, 1);
    EXPECT_EQ(out.cachedActiveSessionCount, 4);
    EXPECT_EQ(out.unavailableProjectCount, 1);
    EXPECT_EQ(out.startingProjectCount, 2);  // entries of the set
    const auto& p1 = out.projects[0];
    EXPECT_EQ(p1.alias, 1);
    EXPECT_EQ(p1.preferredHarness, WorkspaceDiagnosticReport::Harness::codex);
    EXPECT_EQ(p1.cachedActiveSessions, 3);
    EXPECT_EQ(p1.cachedActivePersonas, 1);
    // The four sessions are one working, one with a question, and two without a cached status, the
    // third one and the terminal. Those two are the 2 at the end.
    EXPECT_EQ(p1.status, (WorkspaceDiagnosticReport::StatusCounts{0, 1, 1, 0, 0, 2}));
    // Unavailable wins over a cached status.
    EXPECT_TRUE(out.projects[1].statusUnavailable);
    // The project's one session moves to the unavailable count, and the idle count stays 0, so it
    // is not counted twice.
    EXPECT_EQ(out.projects[1].status.unavailable, 1);
    EXPECT_EQ(out.projects[1].status.idle, 0);
    EXPECT_EQ(out.projects[1].preferredHarness, WorkspaceDiagnosticReport::Harness::other);
    EXPECT_TRUE(out.projects[2].starting);
    EXPECT_EQ(out.projects[99].alias, 100);
}

}  // namespace
