// The organization model on the real organization store in a temporary
// home, with the 0.2 s save on the virtual clock.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "WorkspaceFixture.h"

namespace {

using namespace VelmarixTesting;
using Velmarix::ProjectOrganizationModel;

// Fixture for the tests of this suite: a store in the temporary home, a model driven by a manual
// executor and three projects. The order of the members matters: home is built before the store
// and the model and destroyed after them.
struct Organization {
    VelmarTesting::TemporaryHome home;
    VelmarPlatform::ManualExecutor main;
    std::shared_ptr<VelmarProjects::OrganizationStore> store = std::make_shared<VelmarProjects::OrganizationStore>();
    std::shared_ptr<ProjectOrganizationModel> model = ProjectOrganizationModel::make(store, main, inlineWork());
    int changes = 0;
    std::vector<VelmarProject> projects = {VelmarProject(UUID::random(), "A", "A", "3366FF", "/a", "claude", 1, {}, {}),
                                           VelmarProject(UUID::random(), "B", "B", "3366FF", "/b", "claude", 1, {}, {}),
                                           VelmarProject(UUID::random(), "C", "C", "3366FF", "/c", "claude", 1, {}, {})};

    // The callback keeps `this`, so an Organization has to stay where it was built.
    Organization() { model->onChange = [this] { ++changes; }; }
    void load() {
        model->load(projects);
        main.runPending();
    }
    // Reads through a second store on the same file, so the answer is what was written and not
    // what the model holds. A read that fails gives none.
    std::optional<VelmarCore::WorkspaceOrganization> onDisk() {
        auto read = VelmarProjects::OrganizationStore(store->file()).load();
        if (!read) return std::nullopt;
        return *read;
    }
};

TEST(OrganizationModel, ChangesAreRefusedUntilLoadedAndAFailedReadIsNeverOverwritten) {
    Organization o;
    fs::create_directories(o.store->file().parent_path());
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the load reads it.
    std::ofstream(o.store->file()) << "{not json";
    o.load();
    EXPECT_FALSE(o.model->loaded());
    EXPECT_EQ(o.model->errorKey(), "organization.load_error");
    EXPECT_FALSE(o.model->createWorkspace("Side"));
    EXPECT_FALSE(o.model->renameWorkspace(VelmarCore::NamedWorkspace::globalID, "x"));
    EXPECT_EQ(o.model->errorKey(), "organization.load_error");
    bool flushed = false;
    o.model->flush([&](bool ok) { flushed = ok; });
    o.main.advance(1);
    // With nothing loaded there is nothing to write: the flush reports success and the file keeps
    // its text.
    EXPECT_TRUE(flushed);
    EXPECT_EQ(VelmarRuntimeTesting::readText(o.store->file()), "{not json");
    // A later good read clears the key and schedules a write though nothing changed.
    fs::remove(o.store->file());
    o.load();
    EXPECT_TRUE(o.model->loaded());
    EXPECT_FALSE(o.model->errorKey());
    EXPECT_TRUE(o.model->savePending());
    // Loading is no change, so onChange has not run.
    EXPECT_EQ(o.changes, 0);
    o.main.advance(0.2);
    EXPECT_TRUE(o.onDisk());
}

TEST(OrganizationModel, ABurstOfChangesIsOneWriteOfTheLastSnapshot) {
    Organization o;
    o.load();
    o.main.advance(0.2);
    const auto revision = o.model->revision();
    // An equal change raises nothing.
    o.model->setOverviewMode(VelmarCore::WorkspaceOverviewMode::projects);
    EXPECT_EQ(o.model->revision(), revision);
    EXPECT_EQ(o.changes, 0);
    // C goes from third to second here and to first with the next move, which gives C, A, B.
    o.model->moveProject(o.projects[2].id(), -1);
    o.main.advance(0.1);
    o.model->moveProject(o.projects[2].id(), -5);  // like -1
    EXPECT_EQ(o.changes, 2);
    // The second move came at 0.1 s and began the 0.2 s delay anew: at 0.29 s the file still has
    // the old order, at 0.3 s the new one.
    o.main.advance(0.19);
    EXPECT_NE(o.onDisk()->projectOrder, o.model->value().projectOrder);
    o.main.advance(0.01);
    EXPECT_EQ(*o.onDisk(), o.model->value());
    EXPECT_EQ(o.store->savedRevision(), revision + 2);
    const auto order = o.model->value().projectOrder.at(VelmarCore::NamedWorkspace::globalID);
    EXPECT_EQ(order.front(), o.projects[2].id());
    // The first cannot move earlier, the last not later; moving the
    // second-to-last later puts it at the end.
    o.model->moveProject(order.front(), -1);
    o.model->moveProject(order.back(), 1);
    EXPECT_EQ(o.changes, 2);
    // In C, A, B this moves A behind B.
    o.model->moveProject(order[1], 1);
    EXPECT_EQ(o.model->value().projectOrder.at(VelmarCore::NamedWorkspace::globalID).back(), order[1]);
    // A flush cancels the pending save and writes at once.
    o.model->flush();
    EXPECT_FALSE(o.model->savePending());
    o.main.runPending();
    EXPECT_EQ(*o.onDisk(), o.model->value());
}

TEST(OrganizationModel, WorkspaceNamesAndVisibility) {
    Organization o;
    o.load();
    // Refused are 41 characters, spaces alone, a tab inside the name, and GLOBAL.
    for (const std::string& bad : {std::string(41, 'x'), std::string("   "), std::string("a\tb"), std::string("GLOBAL")}) {
        EXPECT_FALSE(o.model->createWorkspace(bad)) << bad;
        EXPECT_EQ(o.model->errorKey(), "organization.invalid_name");
    }
    // The spaces around the name are dropped, the new workspace is selected, and the error key
    // left by the refusals is cleared.
    auto id = o.model->createWorkspace("  Side  ");
    ASSERT_TRUE(id);
    EXPECT_FALSE(o.model->errorKey());
    EXPECT_EQ(o.model->value().selectedWorkspaceID, *id);
    EXPECT_EQ(o.model->value().overviewMode, VelmarCore::WorkspaceOverviewMode::workspaces);
    const auto changes = o.changes;
    EXPECT_TRUE(o.model->renameWorkspace(*id, " Side "));
    EXPECT_EQ(o.changes, changes) << "renaming to its own name writes nothing";
    EXPECT_FALSE(o.model->renameWorkspace(VelmarCore::NamedWorkspace::globalID, "World"));
    EXPECT_EQ(o.model->errorKey(), "organization.invalid_name");
    // An identifier of no workspace changes nothing and raises nothing.
    o.model->toggleWorkspaceVisibility(UUID::random());
    EXPECT_EQ(o.changes, changes);
    o.model->setAllWorkspacesVisible(false);
    EXPECT_TRUE(o.model->visibleWorkspaces().empty());
    EXPECT_FALSE(o.model->anyWorkspaceVisible());
    // With all of them hidden, toggling one leaves exactly that one visible.
    o.model->toggleWorkspaceVisibility(*id);
    EXPECT_EQ(o.model->visibleWorkspaces().size(), 1u);
}

TEST(OrganizationModel, AFailedSaveStandsUntilASaveOfTheCurrentRevision) {
    Organization o;
    o.load();
    o.main.advance(0.2);
    // The folder refuses writes.
    const auto folder = o.store->file().parent_path();
    ::chmod(folder.c_str(), 0500);
    o.model->moveProject(o.projects[1].id(), -1);
    o.main.advance(0.2);
    // Root can write into a folder of mode 0500, so the failure is expected for other users only.
    const bool root = ::geteuid() == 0;
    if (!root) {
        EXPECT_EQ(o.model->errorKey(), "organization.save_error");
    }
    ::chmod(folder.c_str(), 0700);
    bool ok = false;
    // The folder takes writes again, and the flush saves the current revision, which clears the
    // error key.
    o.model->flush([&](bool saved) { ok = saved; });
    o.main.runPending();
    EXPECT_TRUE(ok);
    EXPECT_FALSE(o.model->errorKey());
}

}  // namespace
