// The card's git panel: the branch line's distance, the working-tree items
// in their order and the tooltip's lines.
#include <gtest/gtest.h>

#include <QApplication>

#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "Velmarix/Git/views/GitText.h"
#include "Velmarix/Git/views/ProjectGitSummary.h"

using namespace Velmarix;
namespace fs = std::filesystem;

// Works on hand-made status values and runs no git. A tree without changes comes first, then one
// with nearly every kind of change.
TEST(ProjectGitSummary, ShowsTheBranchTheTreeAndTheDetails) {
    int argc = 1;
    char name[] = "tests";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    VelmarTesting::TemporaryHome home;
    VelmarPlatform::ManualExecutor executor;
    VelmarOnboarding::OnboardingModel setup(
        {}, nullptr, VelmarPlatform::UserDefaults(home.configHome() / "d.json"), VelmarLocalAI::LocalHardware::current(),
        std::nullopt, nullptr, executor, {"en"},
        std::make_shared<VelmarOnboarding::TextTables>(fs::path(VELMAR_SOURCE_ROOT) / "src/VelmarOnboarding/resources"));
    // Lets a status be written as one row. The numbers stand for ahead, behind, staged, modified,
    // untracked and conflicts, in this order.
    auto status = [](std::string branch, std::optional<std::string> up, int a, int b, int st, int m, int u, int c) {
        VelmarRuntime::ProjectGitStatus s;
        s.branch = std::move(branch);
        s.upstream = std::move(up);
        s.ahead = a, s.behind = b, s.staged = st, s.modified = m, s.untracked = u, s.conflicts = c;
        return s;
    };

    const auto clean = status("main", "origin/main", 0, 0, 0, 0, 0, 0);
    const auto lines = QString::fromStdString(ProjectGitSummary::details(clean, setup)).split('\n');
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[0], QString::fromUtf8("Git \u00B7 main"));
    EXPECT_EQ(lines[1].toStdString(), setup.text("git.clean"));
    EXPECT_EQ(lines[2].toStdString(), setup.text("git.changes", 0, 0, 0, 0));
    EXPECT_EQ(lines[4].toStdString(), setup.text("git.local_tracking"));
    ProjectGitSummary cleanPanel(clean, setup);
    // Zero ahead and zero behind give no distance at all, not a pair of zeros.
    EXPECT_TRUE(cleanPanel.distance().isEmpty());
    ASSERT_EQ(cleanPanel.treeItems().size(), 1);
    // Only the end is compared, which leaves room for a symbol before the text.
    EXPECT_TRUE(cleanPanel.treeItems()[0].endsWith(QString::fromStdString(setup.text("git.clean"))));

    // Two ahead, one behind, three staged, none modified, four untracked and one conflict, with no
    // upstream.
    const auto busy = status("b\u202Eranch", std::nullopt, 2, 1, 3, 0, 4, 1);
    ProjectGitSummary panel(busy, setup);
    EXPECT_EQ(panel.distance(), (QStringList{QString::fromUtf8("↑2"), QString::fromUtf8("↓1")}));
    // Conflicts lead the list. Modified is 0 and gets no item, so four counts give three entries.
    EXPECT_EQ(panel.treeItems(), (QStringList{QString::fromStdString(setup.text("overview.git_conflicts", 1)),
                                              QString::fromStdString(setup.text("overview.git_staged", 3)),
                                              QString::fromStdString(setup.text("overview.git_untracked", 4))}));
    const auto details = QString::fromStdString(ProjectGitSummary::details(busy, setup)).split('\n');
    EXPECT_EQ(details.back().toStdString(), setup.text("git.no_upstream"));
    // The raw character would reverse the text after it in the tooltip, so only its visible mark
    // may appear.
    EXPECT_FALSE(panel.toolTip().contains(QChar(0x202E)));
    EXPECT_TRUE(panel.toolTip().contains(QString::fromUtf8("\u27E8U+202E\u27E9")));
}
