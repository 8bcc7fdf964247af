/*
 * Runs MCPSettingsModel against real files in a temporary home and compares its memory, its
 * callbacks and what reached the disk. Time is under the tests' control: delayed writes run when
 * the ManualExecutor is advanced, and expiry is judged against the fixture's fixed now. Settings
 * can be changed only after load(), so a test that changes them loads first, unless the refusal
 * before it is the point. It then advances the executor or flushes, and reads the file back
 * through a fresh store. The last test leaves the model out and looks up its text keys in the
 * source tree's tables.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "VelmarCore/JSONCodec.h"
#include "VelmarOnboarding/TextTables.h"
#include "Velmarix/MCPSettings/MCPSettingsModel.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "VelmarPlatform/testing/TemporaryHome.h"

using namespace Velmarix;
using namespace VelmarControl;
using VelmarCore::Date;
using VelmarCore::UUID;

namespace {

// Binary mode keeps the bytes as they are, so two readings can be compared exactly. A file that
// cannot be opened reads as an empty string.
std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The identifiers are random, so two grants made here differ in caller and target and do not count
// as duplicates of each other. The grant names neither a persona nor a target agent.
ControlPermissionGrant grant(ControlTool tool = ControlTool::sendMessage) {
    return ControlPermissionGrant(UUID::random(), UUID::random(), UUID::random(), std::nullopt, tool, UUID::random(),
                                  std::nullopt);
}

class MCPSettingsTest : public ::testing::Test {
protected:
    VelmarTesting::TemporaryHome home;
    std::filesystem::path root = home.root() / "Control";
    VelmarPlatform::ManualExecutor executor;
    // Advancing the executor does not move this clock. A test that needs a later moment passes one
    // in, such as now.addingSeconds(400).
    Date now{800000000};
    // Member initialisers run in the order of declaration, and make() uses root and executor, so
    // both must stay above this line. Destruction runs the other way round: the model goes before
    // the executor it refers to.
    std::unique_ptr<MCPSettingsModel> model = make();
    std::vector<ControlPermissions> changes;
    std::vector<ControlBackgroundMode> backgroundChanges;

    // The model comes back unloaded, and each test decides when load() runs. Both callbacks append
    // to the fixture's vectors, so a test can count the reports as well as compare them.
    std::unique_ptr<MCPSettingsModel> make() {
        auto m = std::make_unique<MCPSettingsModel>(executor, std::make_shared<ControlPermissionStore>(root), nullptr,
                                                    nullptr, [this] { return now; });
        m->onChange = [this](const ControlPermissions& p) { changes.push_back(p); };
        m->onBackgroundChange = [this](const ControlBackgroundSettings& s) { backgroundChanges.push_back(s.mode); };
        return m;
    }
    // Reads through a store of its own, so the answer comes from the file and not from the model's
    // memory. The existence check turns a missing file into nullopt, whatever load() returns for
    // one.
    std::optional<ControlPermissions> onDisk() {
        auto loaded = ControlPermissionStore(root).load();
        if (!loaded || !std::filesystem::exists(root / "permissions.json")) return std::nullopt;
        return *loaded;
    }
    // The permission file becomes a folder: every later write of it fails.
    void breakPermissionWrites() {
        // The inner folder x keeps permissions.json from being empty, so a plain remove() cannot
        // clear it away. Tests mend it with remove_all().
        std::filesystem::remove(root / "permissions.json");
        std::filesystem::create_directories(root / "permissions.json" / "x");
    }
    // Counts the expiry from the fixed now: request(300) has five minutes left, and request(-1) is
    // already over when it arrives.
    MCPApprovalPresentation request(double secondsLeft) {
        MCPApprovalPresentation p;
        p.id = UUID::random();
        p.callerName = "AT1";
        p.callerProjectName = "Atlas";
        p.action = ControlTool::startAgent;
        p.summary = "Harness: codex";
        p.expiresAt = now.addingSeconds(secondsLeft);
        return p;
    }
};

TEST_F(MCPSettingsTest, NothingChangesOrIsWrittenBeforeTheFirstLoad) {
    model->setEnabled(true);
    model->setGlobalRule(ControlRule::deny, ControlTool::createTask);
    EXPECT_FALSE(model->setGuideText("Use the ledger.", "claude", ControlUsageGuideRole::agent));
    model->setBackgroundMode(ControlBackgroundMode::off);
    EXPECT_FALSE(model->remember(grant()));
    // A flush with nothing to write reports success, and it must not leave a file of default
    // values behind.
    EXPECT_TRUE(model->flushPermissions());
    EXPECT_TRUE(model->flushGuides());
    EXPECT_TRUE(model->flushBackground());
    // One second is well past the write delay of 0.15 seconds, so a write scheduled by one of the
    // refused changes would show up in the checks below.
    executor.advance(1);
    EXPECT_FALSE(std::filesystem::exists(root / "permissions.json"));
    EXPECT_FALSE(std::filesystem::exists(root / "usage-guides.json"));
    EXPECT_FALSE(std::filesystem::exists(root / "background-settings.json"));
    EXPECT_EQ(model->value().get(), ControlPermissions::initial());
    EXPECT_EQ(model->background().mode, ControlBackgroundMode::automatic);
    EXPECT_TRUE(changes.empty());
}

TEST_F(MCPSettingsTest, ChangesApplyAtOnceAndAreWrittenOnceAfterTheDelay) {
    model->load();
    EXPECT_TRUE(model->loaded().get() && model->guidesLoaded().get() && model->backgroundLoaded().get());
    EXPECT_FALSE(model->loading().get());
    ASSERT_EQ(changes.size(), 1u);  // the load reports the loaded permissions
    EXPECT_TRUE(backgroundChanges.empty());
    model->load();  // loaded groups are never read again
    EXPECT_EQ(changes.size(), 1u);

    model->setEnabled(true);
    executor.advance(0.1);
    model->setGlobalRule(ControlRule::deny, ControlTool::createTask);
    EXPECT_EQ(model->value().get().globalRules.at(ControlTool::createTask), ControlRule::deny);
    EXPECT_EQ(changes.size(), 3u);
    // The delay starts anew with each change. The second change came at 0.1, so at 0.24 only 0.14
    // seconds have passed since it and nothing is written; at 0.25 its 0.15 seconds are full.
    // Counted from the first change, the file would already have been there at 0.15.
    executor.advance(0.14);
    EXPECT_FALSE(onDisk());
    executor.advance(0.01);
    auto written = onDisk();
    ASSERT_TRUE(written);
    EXPECT_TRUE(written->enabled);
    EXPECT_EQ(written->globalRules.at(ControlTool::createTask), ControlRule::deny);

    // The same value again: no callback, no write.
    const auto revision = model->revision();
    // With the file gone, even a write of identical content would be noticed, because it would
    // bring the file back.
    std::filesystem::remove(root / "permissions.json");
    model->setEnabled(true);
    model->setGlobalRule(ControlRule::deny, ControlTool::createTask);
    executor.advance(1);
    EXPECT_EQ(changes.size(), 3u);
    EXPECT_EQ(model->revision(), revision);
    EXPECT_FALSE(onDisk());

    const UUID persona = UUID::random();
    EXPECT_EQ(model->policy(persona).maxConcurrentAgents, 3);
    EXPECT_FALSE(model->policy(persona).coordinationEnabled);
    // The update starts from the defaults that policy() gives for an unknown persona. Switching
    // coordination on therefore leaves the limit of 3 agents as it was.
    model->updatePolicy(persona, [](ControlPersonaPolicy& p) { p.coordinationEnabled = true; });
    EXPECT_TRUE(model->policy(persona).coordinationEnabled);
    EXPECT_EQ(model->policy(persona).maxConcurrentAgents, 3);
    EXPECT_EQ(model->value().get().personaPolicies.size(), 1u);
}

TEST_F(MCPSettingsTest, WriteErrorsDescribeTheNewestState) {
    model->load();
    breakPermissionWrites();
    model->setEnabled(true);
    executor.advance(0.15);
    EXPECT_EQ(model->errorKey.get(), "mcp.settings.save_error");
    EXPECT_TRUE(model->value().get().enabled);  // the change stays in memory

    std::filesystem::remove_all(root / "permissions.json");
    // The change whose write failed is still held in memory, so the flush can write it without a
    // new change being made.
    EXPECT_TRUE(model->flushPermissions());
    EXPECT_EQ(model->errorKey.get(), "mcp.settings.save_error");  // a flush does not clear it
    EXPECT_TRUE(onDisk()->enabled);

    // A flush overtakes a pending write: the write never runs.
    model->setEnabled(false);
    // An accepted change clears the old error, so the error checked after the next flush must come
    // from that flush.
    EXPECT_EQ(model->errorKey.get(), std::nullopt);
    breakPermissionWrites();
    EXPECT_FALSE(model->flushPermissions());
    EXPECT_EQ(model->errorKey.get(), "mcp.settings.save_error");
    std::filesystem::remove_all(root / "permissions.json");
    // Had the delayed write still been waiting, it would have run within this second and put the
    // file back.
    executor.advance(1);
    EXPECT_FALSE(std::filesystem::exists(root / "permissions.json"));
    EXPECT_EQ(model->errorKey.get(), "mcp.settings.save_error");
}

TEST_F(MCPSettingsTest, AFailedLoadIsRetriedAndChangesWaitForIt) {
    std::filesystem::create_directories(root);
    // The modes of folder and file are set outright, so the process's umask has no part in the
    // outcome and the broken JSON remains as the fault to find.
    std::filesystem::permissions(root, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    {
        // The temporary stream closes at the end of this statement, so the text is in the file
        // before load() reads it.
        std::ofstream(root / "permissions.json") << "{ not json";
    }
    std::filesystem::permissions(root / "permissions.json", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace);
    model->load();
    EXPECT_FALSE(model->loaded().get());
    EXPECT_EQ(model->errorKey.get(), "mcp.settings.load_error");
    // The three groups load independently: unreadable permissions do not hold back the guides.
    EXPECT_TRUE(model->guidesLoaded().get());
    model->setEnabled(true);
    EXPECT_FALSE(model->value().get().enabled);

    // The store never replaces a file it refuses: the user puts it right.
    EXPECT_FALSE(ControlPermissionStore(root).save(ControlPermissions::initial()));
    std::filesystem::remove(root / "permissions.json");
    ASSERT_TRUE(ControlPermissionStore(root).save(ControlPermissions::initial()));
    // The group that failed is read again, and its success also takes the load error away.
    model->load();
    EXPECT_TRUE(model->loaded().get());
    EXPECT_EQ(model->errorKey.get(), std::nullopt);
}

TEST_F(MCPSettingsTest, GuidesAndBackgroundModeFollowTheirOwnRules) {
    model->load();
    // Four refusals in turn: a name that takes no guide, a text of blanks only, a control
    // character, and one byte more than the 16000 allowed. The revision still being 0 shows that
    // none of them got through.
    EXPECT_FALSE(model->setGuideText("Text", "cursor", ControlUsageGuideRole::agent));
    EXPECT_FALSE(model->setGuideText("  \n ", "claude", ControlUsageGuideRole::agent));
    EXPECT_FALSE(model->setGuideText("bell \x07", "claude", ControlUsageGuideRole::agent));
    EXPECT_FALSE(model->setGuideText(std::string(16001, 'a'), "claude", ControlUsageGuideRole::agent));
    EXPECT_EQ(model->guideRevision(), 0u);
    EXPECT_TRUE(model->setGuideText("Report every result.", "codex", ControlUsageGuideRole::agent));
    // Storing the same text again is accepted but changes nothing, so the revision stays at 1.
    EXPECT_TRUE(model->setGuideText("Report every result.", "codex", ControlUsageGuideRole::agent));
    EXPECT_EQ(model->guideRevision(), 1u);
    executor.advance(0.15);
    auto guides = ControlUsageGuideStore(root).load();
    ASSERT_TRUE(guides);
    EXPECT_EQ(guides->text("codex", ControlUsageGuideRole::agent), "Report every result.");
    model->resetGuide("codex", ControlUsageGuideRole::agent);
    EXPECT_TRUE(model->flushGuides());
    EXPECT_FALSE(ControlUsageGuideStore(root).load()->isCustomized("codex", ControlUsageGuideRole::agent));

    const auto start = model->background().mode;
    model->setBackgroundMode(start);
    EXPECT_TRUE(backgroundChanges.empty());
    // Takes a mode that differs from the current one, since setting the current mode again reports
    // nothing.
    const auto other = start == ControlBackgroundMode::off ? ControlBackgroundMode::automatic : ControlBackgroundMode::off;
    model->setBackgroundMode(other);
    EXPECT_EQ(backgroundChanges, std::vector<ControlBackgroundMode>{other});
    executor.advance(0.15);
    EXPECT_EQ(ControlBackgroundSettingsStore(root).load()->mode, other);
}

TEST_F(MCPSettingsTest, NewRequestsAreAnnouncedOnce) {
    int attention = 0;
    model->onApprovalAttention = [&] { ++attention; };
    const auto first = request(300), second = request(300);
    model->setPending({first, second});
    EXPECT_EQ(attention, 1);
    // The generation rises with the announcement, so views can tell a new call for attention from
    // an old one.
    EXPECT_EQ(model->approvalPresentationGeneration().get(), 1u);
    const auto third = request(300);
    model->setPending({first, second, third});
    EXPECT_EQ(attention, 2);
    model->setPending({first, second, third});  // the same list again
    model->setPending({third});                 // removals
    model->setPending({third, first});          // an announced one, back again
    EXPECT_EQ(attention, 2);
    model->setPending({third, request(-1)});    // already expired
    EXPECT_EQ(attention, 2);
    // An expired request is still listed; it just draws no attention.
    EXPECT_EQ(model->pending().size(), 2u);

    EXPECT_TRUE(model->consumeApprovalPresentationRequest(now));
    EXPECT_FALSE(model->consumeApprovalPresentationRequest(now));
    model->setPending({third, request(10)});
    // By now plus 400 seconds both the 300 second and the 10 second request are over. Asking also
    // uses up the announcement, which is why the next call fails although it passes the earlier
    // now.
    EXPECT_FALSE(model->consumeApprovalPresentationRequest(now.addingSeconds(400)));  // all expired by then
    EXPECT_FALSE(model->consumeApprovalPresentationRequest(now));
}

TEST_F(MCPSettingsTest, AnswersReachTheHostOnlyWhileTheyCanBeDelivered) {
    model->load();
    const auto live = request(30), stale = request(30), orphan = request(30);
    model->setPending({live, stale, orphan});
    std::vector<std::pair<UUID, MCPApprovalDecision>> decided;
    // An answer without a handler is lost, yet its request leaves the list all the same. That is
    // why the handler below finds one entry, stale, once live has gone as well.
    EXPECT_FALSE(model->respond(orphan.id, MCPApprovalDecision::allowOnce, now));  // no handler yet
    EXPECT_EQ(model->errorKey.get(), "mcp.approval.expired");
    model->onDecision = [&](UUID id, MCPApprovalDecision d) {
        EXPECT_EQ(model->pending().size(), 1u);  // already gone from the list
        decided.emplace_back(id, d);
    };
    EXPECT_TRUE(model->respond(live.id, MCPApprovalDecision::allowAlways, now));
    // The moment of expiry itself already counts as too late.
    EXPECT_FALSE(model->respond(stale.id, MCPApprovalDecision::reject, stale.expiresAt));
    EXPECT_FALSE(model->respond(UUID::random(), MCPApprovalDecision::reject, now));
    EXPECT_EQ(decided, (std::vector<std::pair<UUID, MCPApprovalDecision>>{{live.id, MCPApprovalDecision::allowAlways}}));
    EXPECT_TRUE(model->pending().empty());
    EXPECT_EQ(model->errorKey.get(), "mcp.approval.expired");

    // A stale answer does not block the next grant; it only stays for the views.
    const auto g = grant();
    // The grant is on disk as soon as remember() returns, without the executor being advanced.
    EXPECT_TRUE(model->remember(g));
    EXPECT_EQ(onDisk()->grants, std::vector<ControlPermissionGrant>{g});
}

TEST_F(MCPSettingsTest, GrantsAreRememberedUpToTheLimitAndOnlyWhenWritten) {
    ControlPermissions full = ControlPermissions::initial();
    // One short of the limit of 2048, so that exactly one more grant fits.
    for (int i = 0; i < 2047; ++i) full.grants.push_back(grant());
    ASSERT_TRUE(ControlPermissionStore(root).save(full));
    model->load();
    ASSERT_EQ(model->value().get().grants.size(), 2047u);

    auto duplicate = full.grants.front();
    duplicate.id = UUID::random();  // the same caller, tool and target
    EXPECT_FALSE(model->remember(duplicate));
    // Here the content is new but the identifier is taken, which is refused as well.
    auto sameID = grant();
    sameID.id = full.grants.back().id;
    EXPECT_FALSE(model->remember(sameID));

    const auto last = grant();
    EXPECT_TRUE(model->remember(last));
    EXPECT_EQ(onDisk()->grants.size(), 2048u);
    EXPECT_EQ(onDisk()->grants.back(), last);
    // These bytes are compared after the refused grant and a full second, so any rewrite that
    // altered the content would be caught.
    const auto before = readText(root / "permissions.json");
    EXPECT_FALSE(model->remember(grant()));
    EXPECT_EQ(model->value().get().grants.size(), 2048u);
    executor.advance(1);
    EXPECT_EQ(readText(root / "permissions.json"), before);

    model->revokeGrant(last.id);
    EXPECT_EQ(model->value().get().grants.size(), 2047u);
    EXPECT_TRUE(model->flushPermissions());
    EXPECT_EQ(onDisk()->grants.size(), 2047u);
}

TEST_F(MCPSettingsTest, AGrantWhoseWriteFailsIsTakenOutAgain) {
    model->load();
    const auto kept = grant();
    ASSERT_TRUE(model->remember(kept));
    breakPermissionWrites();
    const auto lost = grant(ControlTool::startAgent);
    EXPECT_FALSE(model->remember(lost));
    EXPECT_EQ(model->value().get().grants, std::vector<ControlPermissionGrant>{kept});
    EXPECT_EQ(model->errorKey.get(), "mcp.settings.save_error");
    // While the settings are in error no grant is taken.
    std::filesystem::remove_all(root / "permissions.json");
    // The disk would accept the write again, but the save error is still set, and that alone
    // refuses the grant.
    EXPECT_FALSE(model->remember(grant()));
    EXPECT_EQ(model->value().get().grants.size(), 1u);
    model->setEnabled(true);  // an accepted change clears the error
    EXPECT_TRUE(model->remember(lost));
    EXPECT_EQ(onDisk()->grants, (std::vector<ControlPermissionGrant>{kept, lost}));
}

TEST(MCPSettingsTexts, EveryKeyOfTheModelHasTextsInBothTables) {
    const std::filesystem::path resources = std::filesystem::path(VELMAR_SOURCE_ROOT) / "src/VelmarOnboarding/resources";
    std::vector<std::string> keys{"mcp.settings.load_error", "mcp.settings.save_error", "mcp.approval.expired",
                                  "mcp.guides.load_error",   "mcp.guides.save_error",   "mcp.background.load_error",
                                  "mcp.background.save_error"};
    // The keys are built from the tool list itself, so a tool added there without texts in both
    // languages fails here.
    for (auto tool : allControlTools) keys.push_back("mcp.tool." + std::string(toString(tool)));
    for (const char* rule : {"allow", "ask", "deny"}) keys.push_back(std::string("mcp.rule.") + rule);
    for (auto mode : {ControlBackgroundMode::automatic, ControlBackgroundMode::notifyOnly, ControlBackgroundMode::off})
        keys.push_back("mcp.background." + std::string(toString(mode)));
    for (const char* code : {"en", "de"}) {
        auto table = VelmarOnboarding::TextTables::read(resources / (std::string(code) + ".lproj/Localizable.json"));
        // The loop below reads through table, so a table that cannot be read has to end the test.
        // A missing key is only noted, and one run lists every gap.
        ASSERT_TRUE(table);
        for (const auto& key : keys) EXPECT_TRUE(table->contains(key)) << code << " lacks " << key;
    }
}

}  // namespace
