/*
 * Checks the rules of a store that keeps control operations as one file per record, and of the
 * records themselves. Tests reach the directory in two ways: through the store's own calls, which
 * enforce lifecycle, key and capacity rules, and through a raw file writer on the same root, which
 * can set up states that save would refuse. Records come from one helper that yields a valid
 * operation, and a test then alters a copy. Failures are compared by exact error code and message,
 * so the wording is part of the contract.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "VelmarControl/ControlOperationStore.h"
#include "VelmarPlatform/SystemLog.h"
#include "VelmarPlatform/testing/TemporaryHome.h"

using namespace VelmarControl;
using Status = ControlOperationStatus;
using VelmarCore::Date;
using VelmarCore::JSON;
using VelmarCore::UUID;
namespace fs = std::filesystem;

namespace {

// Shared by makeOperation as its default, so operations built without a caller fall into one
// project and session and can collide on an idempotency key.
const ControlCaller caller(UUID::random(), UUID::random(), std::nullopt, "claude", UUID::random(), Date{1000});

// The lifetime of 300 s is the longest that isValid accepts, so the result is valid unless an
// argument makes it otherwise. Ids are random, so two calls never describe the same operation.
ControlOperation makeOperation(Status status = Status::pending, std::optional<std::string> key = std::nullopt,
                               Date created = Date{5000}, const ControlCaller& who = caller,
                               ControlTool tool = ControlTool::startAgent) {
    ControlOperation op;
    op.id = UUID::random();
    op.caller = who;
    op.tool = tool;
    op.arguments = {{"name", JSONValue::string("worker")}};
    op.createdAt = created;
    op.expiresAt = created.addingSeconds(300);
    op.idempotencyKey = std::move(key);
    op.status = status;
    return op;
}

// Member order matters: root is derived from temp, and both store and files are built on root.
// Destruction runs backwards, so temp goes last.
class ControlOperationStoreTest : public ::testing::Test {
protected:
    VelmarTesting::TemporaryDirectory temp;
    fs::path root = temp.path() / "Control";
    ControlOperationStore store{root};
    PrivateControlFiles files{root};

    // Stores a record directly, as an earlier run of the store would have.
    void plant(const ControlOperation& op) {
        // Skips the checks in save, which lets a test exceed limits or duplicate keys. A failed
        // ASSERT returns only from this helper, not from the test that called it.
        ASSERT_TRUE(files.write(op, ControlOperationStore::fileName(op.id), 262144, false));
    }
    std::size_t operationFiles() {
        // Counts by name prefix alone, so unreadable or filler records are included and other
        // files in the directory are not.
        auto names = *files.names();
        return static_cast<std::size_t>(
            std::count_if(names.begin(), names.end(), [](auto& n) { return n.starts_with("operation-"); }));
    }
    // The tests run left to right: error() may be read only once the result is known to hold no
    // value, and the control error may be absent. The auto parameter lets one helper serve save,
    // get and find, whose results differ in type.
    static bool isError(const auto& result, const char* code, const char* message) {
        return !result && result.error().controlError() && *result.error().controlError() == ControlError(code, message);
    }
};

}  // namespace

TEST(ControlOperation, ValidityRules) {
    struct Case {
        const char* what;
        std::function<void(ControlOperation&)> change;
        bool valid;
    };
    // 43 characters of 3 bytes each make 129 bytes, one over the limit, which shows that the key
    // is measured in bytes and not in characters.
    std::string threeByteKey;
    for (int i = 0; i < 43; ++i) threeByteKey += "\xE2\x82\xAC";  // 129 bytes
    const std::vector<Case> cases = {
        {"expires after 300 s", [](ControlOperation& o) { o.expiresAt = o.createdAt.addingSeconds(300); }, true},
        {"expires after 300.001 s", [](ControlOperation& o) { o.expiresAt = o.createdAt.addingSeconds(300.001); }, false},
        {"expires at creation", [](ControlOperation& o) { o.expiresAt = o.createdAt; }, false},
        {"key of 128 bytes", [](ControlOperation& o) { o.idempotencyKey = std::string(128, 'k'); }, true},
        {"key of 129 bytes", [](ControlOperation& o) { o.idempotencyKey = std::string(129, 'k'); }, false},
        {"43 three-byte characters", [&](ControlOperation& o) { o.idempotencyKey = threeByteKey; }, false},
        {"empty key", [](ControlOperation& o) { o.idempotencyKey = ""; }, false},
        {"result and error",
         [](ControlOperation& o) { o.result = JSONValue::number(1); o.error = ControlError("x", "y"); }, false},
        {"result while pending", [](ControlOperation& o) { o.result = JSONValue::number(1); }, true},
        {"error code of 101", [](ControlOperation& o) { o.error = ControlError(std::string(101, 'c'), ""); }, false},
        {"65 arguments",
         [](ControlOperation& o) { for (int i = 0; i < 65; ++i) o.arguments["a" + std::to_string(i)] = {}; }, false},
    };
    // A fresh operation for each case keeps one change from leaking into the next.
    for (const auto& c : cases) {
        auto op = makeOperation();
        c.change(op);
        EXPECT_EQ(op.isValid(), c.valid) << c.what;
    }
}

TEST(ControlOperation, JSONForm) {
    auto op = makeOperation(Status::completed, "key-1");
    // A null value still counts as a result that is set, so the key is written with null, while an
    // unset error leaves no key at all.
    op.result = JSONValue::null();
    JSON j = op.toJSON();
    EXPECT_EQ(j["status"], "completed");
    EXPECT_TRUE(j.contains("result") && j["result"].is_null());
    EXPECT_FALSE(j.contains("error"));
    auto back = ControlOperation::fromJSON(j);
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->result.has_value());  // null reads back as no result
    // A status text that the reader does not know fails the whole record instead of falling back
    // to some default.
    j["status"] = "approval_required";
    EXPECT_FALSE(ControlOperation::fromJSON(j));
}

// One operation goes from pending to running to completed, each save building on the file left by
// the one before. Refused variants are made on copies, so op keeps matching what is stored.
TEST_F(ControlOperationStoreTest, TransitionsFollowTheLifecycle) {
    auto op = makeOperation(Status::pending, "k");
    ASSERT_TRUE(store.save(op));
    ASSERT_TRUE(store.save(op));  // pending again
    // Same id but different arguments: the arguments are part of an operation's identity and may
    // not change after the first save.
    auto changed = op;
    changed.arguments["name"] = JSONValue::string("other");
    EXPECT_TRUE(isError(store.save(changed), "response_conflict", "Operation identity changed"));

    op.status = Status::running;
    ASSERT_TRUE(store.save(op));
    auto back = op;
    back.status = Status::pending;
    EXPECT_TRUE(isError(store.save(back), "response_conflict", "Operation cannot return to approval"));

    op.status = Status::completed;
    op.result = JSONValue::object({{"ok", JSONValue::boolean(true)}});
    ASSERT_TRUE(store.save(op));
    // An unchanged inode number shows that no new file took the place of the stored one.
    const auto path = root / ControlOperationStore::fileName(op.id);
    struct stat before{};
    ::stat(path.c_str(), &before);
    ASSERT_TRUE(store.save(op));  // identical: no write
    struct stat after{};
    ::stat(path.c_str(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino);
    auto rewritten = op;
    rewritten.result = JSONValue::number(2);
    EXPECT_TRUE(isError(store.save(rewritten), "response_conflict", "Operation already has a final result"));
    // The outer dereference unwraps the result, the inner one the optional record. The refused
    // save must have left the earlier result in place.
    EXPECT_EQ(**store.get(op.id), op);

    auto invalid = makeOperation();
    invalid.result = JSONValue::number(1);
    invalid.error = ControlError("x", "y");
    EXPECT_TRUE(isError(store.save(invalid), "invalid_request", "Invalid operation"));
}

TEST_F(ControlOperationStoreTest, IdempotencyKeysBelongToProjectSessionAndTool) {
    auto first = makeOperation(Status::completed, "same");
    ASSERT_TRUE(store.save(first));
    // The second operation has its own id but shares project, session, tool and key. The first one
    // being completed does not free the key.
    EXPECT_TRUE(isError(store.save(makeOperation(Status::pending, "same")), "response_conflict",
                        "Operation key is already in use"));

    auto otherSession = caller;
    otherSession.sessionID = UUID::random();
    EXPECT_TRUE(store.save(makeOperation(Status::pending, "same", Date{5000}, otherSession)));
    EXPECT_TRUE(store.save(makeOperation(Status::pending, "same", Date{5000}, caller, ControlTool::stopAgent)));

    // A later launch of the same session finds the operation of the earlier one.
    auto relaunch = caller;
    // Project and session stay the same while launch, harness and issue time change, so none of
    // these three may take part in the lookup.
    relaunch.launchID = UUID::random();
    relaunch.harnessID = "codex";
    relaunch.issuedAt = Date{2000};
    EXPECT_EQ(**store.find(relaunch, ControlTool::startAgent, "same"), first);
    // No match is a success holding an empty optional, unlike the errors below for a key of 0 or
    // 129 bytes.
    EXPECT_EQ(*store.find(relaunch, ControlTool::startAgent, "other"), std::nullopt);
    EXPECT_TRUE(isError(store.find(caller, ControlTool::startAgent, ""), "invalid_request", "Invalid idempotency key"));
    EXPECT_TRUE(isError(store.find(caller, ControlTool::startAgent, std::string(129, 'k')), "invalid_request",
                        "Invalid idempotency key"));

    // The newest of several matches wins (stored by an older run that allowed them).
    auto older = makeOperation(Status::completed, "dup", Date{100});
    // Created at 100, 300 and 200 and written in that order, so the expected winner is neither the
    // first nor the last one written. They are planted because save refuses a key already in use.
    auto newest = makeOperation(Status::completed, "dup", Date{300});
    auto middle = makeOperation(Status::completed, "dup", Date{200});
    for (const auto& op : {older, newest, middle}) plant(op);
    EXPECT_EQ(**store.find(caller, ControlTool::startAgent, "dup"), newest);
}

TEST_F(ControlOperationStoreTest, GetChecksTheRecordAgainstItsName) {
    EXPECT_EQ(*store.get(UUID::random()), std::nullopt);
    auto op = makeOperation();
    const auto foreignName = UUID::random();
    // The record is valid in itself, but its id differs from the one in the file name, and get
    // must not return it under the foreign id.
    ASSERT_TRUE(files.write(op, ControlOperationStore::fileName(foreignName), 262144, false));
    EXPECT_TRUE(isError(store.get(foreignName), "invalid_request", "Invalid operation record"));
}

TEST_F(ControlOperationStoreTest, TerminalOperationsArePrunedOldestFirst) {
    std::vector<ControlOperation> stored;
    // Fills the store with 512 terminal records created at 10000 to 10511, so stored[0] is the
    // oldest of them.
    for (int i = 0; i < 512; ++i) {
        stored.push_back(makeOperation(Status::completed, std::nullopt, Date{10000.0 + i}));
        plant(stored.back());
    }
    // A pending operation does not count as terminal, so nothing is pruned: 512 + 1 = 513 files.
    ASSERT_TRUE(store.save(makeOperation(Status::pending)));
    EXPECT_EQ(operationFiles(), 513u);

    // This makes 513 terminal records and one is removed, giving 514 - 1 = 513 files. Although the
    // new record is dated 1 and so is the oldest, stored[0] goes instead: the record just saved is
    // spared.
    ASSERT_TRUE(store.save(makeOperation(Status::denied, std::nullopt, Date{1})));
    EXPECT_EQ(operationFiles(), 513u);
    EXPECT_EQ(*store.get(stored[0].id), std::nullopt);
    EXPECT_TRUE(*store.get(stored[1].id));
}

TEST_F(ControlOperationStoreTest, ActiveOperationsAreCapped) {
    std::vector<ControlOperation> active;
    for (int i = 0; i < 128; ++i) {
        // Alternates pending and running, so the cap of 128 is reached only if both count as
        // active.
        active.push_back(makeOperation(i % 2 ? Status::running : Status::pending));
        plant(active.back());
    }
    EXPECT_TRUE(isError(store.save(makeOperation()), "capacity", "Too many pending operations"));
    // Updating a stored operation adds no active one and passes at the cap, as does a new
    // operation that is already final.
    auto update = active[0];
    update.status = Status::running;
    EXPECT_TRUE(store.save(update));
    EXPECT_TRUE(store.save(makeOperation(Status::completed)));

    // 128 active records and one completed make 129, so 511 empty fillers bring the directory to
    // 640. The next save still passes at that number, and the following find meets 641 and
    // refuses.
    for (int i = 0; i < 640 - 129; ++i) std::ofstream(root / ("operation-filler-" + std::to_string(i) + ".json"));
    EXPECT_TRUE(store.save(makeOperation(Status::failed)));  // 641 files now
    EXPECT_TRUE(isError(store.find(caller, ControlTool::startAgent, "k"), "capacity", "Too many operation records"));
}

TEST_F(ControlOperationStoreTest, BadFilesAreSkippedAndLoggedButKept) {
    auto good = makeOperation(Status::running, "key");
    plant(good);
    // Truncated JSON with mode 0600, so the content and not the file mode is what makes it
    // unusable.
    const std::string garbage = "operation-" + UUID::random().lowercaseString() + ".json";
    std::ofstream(root / garbage) << "{\"id\":";
    ::chmod((root / garbage).c_str(), 0600);
    // Parses as JSON but has mode 0644, which lets group and others read it.
    const std::string loose = "operation-" + UUID::random().lowercaseString() + ".json";
    std::ofstream(root / loose) << "{}";
    ::chmod((root / loose).c_str(), 0644);
    auto misnamed = makeOperation();
    ASSERT_TRUE(files.write(misnamed, ControlOperationStore::fileName(UUID::random()), 262144, false));

    // Opened before the first call that meets the bad files, so their log entries are captured.
    VelmarPlatform::LogCapture capture;
    EXPECT_EQ(**store.find(caller, ControlTool::startAgent, "key"), good);
    EXPECT_TRUE(store.save(makeOperation(Status::pending)));
    EXPECT_TRUE(store.recoverInterrupted());
    // Recovery still reached the good running record despite the bad files beside it.
    EXPECT_EQ((**store.get(good.id)).status, Status::failed);
    EXPECT_TRUE(capture.contains(garbage));
    EXPECT_TRUE(capture.contains(loose));
    EXPECT_TRUE(fs::exists(root / garbage));
    EXPECT_TRUE(fs::exists(root / loose));
}

// Operations written by one process are closed by the next one.
TEST_F(ControlOperationStoreTest, OperationsSurviveARestartAndAreMarkedInterrupted) {
    auto waiting = makeOperation(Status::pending, "approve-me");
    auto working = makeOperation(Status::running);
    working.result = JSONValue::string("partial");
    auto done = makeOperation(Status::completed);
    done.result = JSONValue::number(7);
    // The operations are built before the fork, so both processes know the same ids. Memory is
    // separate afterwards, so whatever the parent's new store finds must have come from disk.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child leaves through _exit, which runs no destructors, so its copy of the fixture cannot
    // act on the directory that the parent still needs.
    if (pid == 0) {
        ControlOperationStore previousRun(root);
        bool ok = previousRun.save(waiting) && previousRun.save(working) && previousRun.save(done);
        ::_exit(ok ? 0 : 1);
    }
    // Waiting first ensures that the writes are finished before the second store opens the
    // directory. A child killed by a signal fails the check too.
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    ControlOperationStore restarted(root);
    ASSERT_TRUE(restarted.recoverInterrupted());
    const ControlError interrupted("interrupted",
                                   "The app closed before this operation completed. It will not be executed automatically.");
    // Work that never started ends as expired, work under way as failed, and both carry the same
    // error.
    auto expired = **restarted.get(waiting.id);
    EXPECT_EQ(expired.status, Status::expired);
    EXPECT_EQ(expired.error, interrupted);
    EXPECT_TRUE(expired.sameIdentity(waiting));
    auto failed = **restarted.get(working.id);
    EXPECT_EQ(failed.status, Status::failed);
    EXPECT_EQ(failed.error, interrupted);
    // The partial result has to go, since a record with both a result and an error is invalid.
    EXPECT_FALSE(failed.result.has_value());
    EXPECT_TRUE(failed.sameIdentity(working));
    EXPECT_EQ(**restarted.get(done.id), done);

    // Found again by its key, now final.
    EXPECT_EQ(**restarted.find(caller, ControlTool::startAgent, "approve-me"), expired);
    // The stale pending copy is refused because the stored record is final; that check is reported
    // ahead of the one about returning to approval.
    EXPECT_TRUE(isError(restarted.save(waiting), "response_conflict", "Operation already has a final result"));
}
