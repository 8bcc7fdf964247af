/*
 * Drives a control host through a failed start, a repair, a restart, recovery and a stop, checking
 * after the steps what accepting() and serving() report. The tests start the host through one
 * helper, which pumps until the callback has fired and hands its outcome back as a return value.
 * What one host life leaves for the next lies outside the host: a broken settings file under root
 * in the first test, a half-done operation in the store in the second.
 */
#include <fstream>

#include "MCPControlHostFixture.h"

using namespace Velmarix;
using namespace Velmarix::testing;

namespace {

class Lifecycle : public HostFixture {
protected:
    // An empty optional means the callback did not come before pumping ended, so callers check it
    // first and only then the Result inside.
    std::optional<MCPControlHost::Result<void>> startOnce() {
        std::optional<MCPControlHost::Result<void>> outcome;
        host->start([&](MCPControlHost::Result<void> r) { outcome = r; });
        pumpUntil([&] { return outcome.has_value(); });
        return outcome;
    }
};

TEST_F(Lifecycle, UnreadableSettingsFailTheStartUntilRepaired) {
    std::filesystem::create_directories(root);
    std::filesystem::permissions(root, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    {
        std::ofstream out(root / "permissions.json");
        out << "{ not json";
    }
    std::filesystem::permissions(root / "permissions.json",
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace);
    auto failed = startOnce();
    ASSERT_TRUE(failed && !*failed);
    EXPECT_EQ(failed->error().description(), "unavailable: Permission settings are unavailable");
    EXPECT_FALSE(host->accepting());
    EXPECT_FALSE(host->serving());

    // Repaired: a new model and host over the same directory start.
    std::filesystem::remove(root / "permissions.json");
    // The old host is destroyed before SetUp() runs again, so two hosts never share the directory.
    host.reset();
    SetUp();
    auto started = startOnce();
    ASSERT_TRUE(started && *started);
    EXPECT_TRUE(host->accepting());
    EXPECT_TRUE(host->serving());
    // A second start changes nothing.
    auto again = startOnce();
    ASSERT_TRUE(again && *again);
    EXPECT_TRUE(host->serving());
}

TEST_F(Lifecycle, StartRecoversInterruptedOperationsAndTheQuitPathToggles) {
    std::size_t atlas = addProject("Atlas", "AT");
    Agent agent = addAgent(atlas);
    VelmarControl::ControlOperation left;
    left.id = UUID::random();
    left.caller = agent.caller;
    left.tool = ControlTool::sendMessage;
    left.createdAt = now();
    left.expiresAt = left.createdAt.addingSeconds(300);
    left.status = VelmarControl::ControlOperationStatus::pending;
    auto saved = stores.operations->save(left);
    ASSERT_TRUE(saved) << saved.error().description();
    // Saved as pending, then as running, which is what an operation looks like when its host ends
    // midway. Start must close it as failed with the code "interrupted", not leave it running.
    left.status = VelmarControl::ControlOperationStatus::running;
    saved = stores.operations->save(left);
    ASSERT_TRUE(saved) << saved.error().description();
    auto started = startOnce();
    ASSERT_TRUE(started && *started);
    auto recovered = stores.operations->get(left.id);
    ASSERT_TRUE(recovered && *recovered);
    EXPECT_EQ((*recovered)->status, VelmarControl::ControlOperationStatus::failed);
    EXPECT_EQ((*recovered)->error->code, "interrupted");

    host->setAccepting(false);
    EXPECT_FALSE(host->accepting());
    host->setAccepting(true);
    EXPECT_TRUE(host->accepting());
    bool stopped = false;
    host->stop([&] { stopped = true; });
    ASSERT_TRUE(pumpUntil([&] { return stopped; }));
    host->setAccepting(true);  // no service loop any more
    EXPECT_FALSE(host->accepting());
    auto after = startOnce();  // stopped for good
    // Start still reports success after a stop, so only serving() shows that nothing runs.
    ASSERT_TRUE(after && *after);
    EXPECT_FALSE(host->serving());
}

}  // namespace
