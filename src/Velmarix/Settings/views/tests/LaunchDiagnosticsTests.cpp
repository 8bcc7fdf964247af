// The launch-diagnostics sheet over records the overview model collects
// for real failed starts on a temporary project.
#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "PagesFixture.h"
#include "VelmarOnboarding/TextTables.h"
#include "VelmarPlatform/FileSystem.h"
#include "Velmarix/Settings/views/LaunchDiagnosticsView.h"

using namespace Velmarix;
using namespace VelmarixTesting;

namespace {

// Each test gets its own world. Projects come from missing(), must be loaded into the world, and
// are then made to fail through failStart().
struct DiagnosticsTest : ::testing::Test {
    PagesWorld w;
    // A project whose folder does not exist fails before anything starts.
    VelmarProject missing(const std::string& harness) {
        // The folder "gone" is named but not created here. The random id makes every call a
        // distinct project, even with the same harness.
        return VelmarProject(UUID::random(), "Gone", "GON", "3366FF", (w.f.home.root() / "gone").string(), harness, 1, {}, {});
    }
    // Terminal and agent starts take different entry points of the overview model but report
    // through the same diagnostic.
    void failStart(const VelmarProject& project, bool terminal) {
        bool done = false;
        if (terminal) w.workspace().overview().startTerminal(project, *w.setup, [&](auto) { done = true; });
        else w.workspace().overview().start(project, *w.setup, std::nullopt, [&](auto) { done = true; });
        // Both conditions are needed: on a second failure the diagnostic of the first is still
        // there, so only done tells that the new start has finished. A failed ASSERT leaves this
        // helper, not the calling test.
        ASSERT_TRUE(w.models->pump([&] { return done && w.workspace().overview().diagnostic().has_value(); }));
    }
    std::size_t count(QWidget& view, const QString& name) { return static_cast<std::size_t>(view.findChildren<QLabel*>(name).size()); }
};

}  // namespace

// One sheet is built before any failure and kept through two of them, so each new record has to
// reach a sheet that is already open.
TEST_F(DiagnosticsTest, ShowsTheChecksOfARealRecordAndFollowsOneThatArrives) {
    const auto agent = missing("claude");
    const auto terminal = missing("terminal");
    w.load({agent, terminal});
    LaunchDiagnosticsView sheet(w.workspace().overview(), *w.setup, w.main);
    // Nothing yet: the unavailable text and Close alone; Escape closes.
    EXPECT_EQ(count(sheet, QStringLiteral("unavailable")), 1u);
    EXPECT_EQ(sheet.findChild<QPushButton*>(QStringLiteral("export")), nullptr);

    failStart(agent, false);
    processEvents();
    ASSERT_EQ(count(sheet, QStringLiteral("errorCode")), 1u);
    // Each check is a label of one of two names, so the sum is the number of checks: four for an
    // agent, three for a terminal below.
    EXPECT_EQ(count(sheet, QStringLiteral("checkUnavailable")) + count(sheet, QStringLiteral("checkAvailable")),
              4u);
    EXPECT_GT(count(sheet, QStringLiteral("checkUnavailable")), 0u);  // the folder is gone
    auto* details = sheet.findChild<QLabel*>(QStringLiteral("details"));
    EXPECT_TRUE(details->text().startsWith(QStringLiteral("claude")));
    EXPECT_TRUE(details->textInteractionFlags().testFlag(Qt::TextSelectableByKeyboard));
    EXPECT_TRUE(sheet.findChild<QPushButton*>(QStringLiteral("close"))->isDefault());

    // The second record replaces the first in the same sheet; the counts and details below must
    // hold nothing left over from the agent.
    failStart(terminal, true);
    processEvents();
    EXPECT_EQ(w.workspace().overview().diagnostic()->harness, "terminal");
    EXPECT_EQ(count(sheet, QStringLiteral("checkUnavailable")) + count(sheet, QStringLiteral("checkAvailable")),
              3u);
    EXPECT_EQ(sheet.findChild<QLabel*>(QStringLiteral("details"))->text(), QStringLiteral("terminal"));
}

TEST_F(DiagnosticsTest, ExportsByteForByteAndReportsAFailedWrite) {
    const auto agent = missing("claude");
    w.load({agent});
    failStart(agent, false);
    LaunchDiagnosticsView sheet(w.workspace().overview(), *w.setup, w.main);
    // A regular file stands where the target path needs a folder, so the write fails even for a
    // user whom permissions would not stop.
    const auto blocker = w.f.home.root() / "blocker";
    ASSERT_TRUE(VelmarPlatform::writeFileAtomically(blocker, "x"));
    std::filesystem::path target = blocker / "Velmarix-diagnostic.json";  // below a file: cannot be written
    // The chooser captures target by reference, so assigning a new path further down redirects the
    // next export without setting the chooser again.
    sheet.saveChooser = [&] { return std::optional(target); };
    sheet.exportRecord();
    ASSERT_TRUE(w.models->pump([&] { return sheet.exportFailed(); }));
    EXPECT_EQ(count(sheet, QStringLiteral("exportFailed")), 1u);

    target = w.f.home.root() / "Velmarix-diagnostic.json";
    sheet.exportRecord();
    ASSERT_TRUE(w.models->pump([&] { return std::filesystem::exists(target); }));
    processEvents();
    const auto written = VelmarPlatform::readFile(target, 1 << 20);
    ASSERT_TRUE(written);
    // Compared with the record's own export text, so anything the writing step added or changed
    // would show.
    EXPECT_EQ(*written, w.workspace().overview().diagnostic()->exportText());
    // The failure stays shown until the sheet is closed.
    EXPECT_EQ(count(sheet, QStringLiteral("exportFailed")), 1u);
    // Private whatever the umask: the record can hold the pane's last lines.
    EXPECT_EQ(std::filesystem::status(target).permissions() & std::filesystem::perms::mask,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // A cancelled chooser writes nothing.
    std::filesystem::remove(target);
    // An empty optional stands for a cancelled dialog. The earlier file was removed first, as it
    // would otherwise make the check below fail.
    sheet.saveChooser = [] { return std::optional<std::filesystem::path>(); };
    sheet.exportRecord();
    processEvents();
    EXPECT_FALSE(std::filesystem::exists(target));
}

// The byte E9 opens a three-byte sequence in UTF-8, but the "s" after it is no continuation byte,
// so the path is invalid text. The export must replace that one byte with U+FFFD, written EF BF
// BD, and keep "sh" behind it.
TEST(LaunchDiagnosticExport, BytesThatAreNoUTF8StillExport) {
    VelmarRuntime::LaunchDiagnostic record;
    record.operation = "agent-start";
    record.errorCode = "diagnostic.ended";
    record.harness = "claude";
    record.shell = "/opt/\xE9sh";  // Latin-1, as Linux file names may be
    const std::string text = record.exportText();
    // An empty object would mean that the whole record was lost because of one byte.
    EXPECT_NE(text, "{}");
    EXPECT_NE(text.find("/opt/\xEF\xBF\xBDsh"), std::string::npos);
}
