/*
 * Base class and matchers for ledger tests. The ledger, the raw file layer and the history open
 * the same root, so a test can plant a ledger file without going through the ledger, run an
 * operation, and then read the stored records or compare the folder tree with an earlier snapshot.
 * The message builders take project and recipient from the callers or task they are given.
 */
#pragma once
// A control directory of its own for each ledger test, with the callers of
// one project (a coordinator persona and two plain workers) and the records
// and files the tests plant and inspect.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "VelmarControl/ControlLedger.h"
#include "VelmarControl/ControlTaskNotice.h"
#include "VelmarPlatform/testing/TemporaryHome.h"

namespace LedgerTesting {

using namespace VelmarControl;
using VelmarCore::Date;
using VelmarCore::JSON;
using VelmarCore::UUID;
namespace fs = std::filesystem;

// A failure may hold something other than a ControlError; the first test then gives false before
// anything is dereferenced.
inline bool hasError(const ControlFailure& failure, const char* code, const char* message) {
    return failure.controlError() && *failure.controlError() == ControlError(code, message);
}

template <typename R>
bool failsWith(const R& result, const char* code, const char* message) {
    return !result && hasError(result.error(), code, message);
}

// Wraps the error in ControlFailure first, so results that carry a bare file error can be checked
// as well.
template <typename R>
bool failsWith(const R& result, ControlFileErrorKind kind) {
    return !result && ControlFailure(result.error()).is(kind);
}

class LedgerTest : public ::testing::Test {
protected:
    VelmarTesting::TemporaryDirectory temp;
    // Member order matters: root is derived from temp and the three objects below from root. On
    // teardown temp goes last, after its users.
    fs::path root = temp.path() / "Control";
    ControlLedger ledger{root};
    PrivateControlFiles files{root};
    ControlLedgerHistory history{root};

    UUID project = UUID::random();
    UUID persona = UUID::random();
    ControlCaller coordinator{project, UUID::random(), persona, "claude", UUID::random(), Date{10}};
    ControlCaller worker{project, UUID::random(), std::nullopt, "codex", UUID::random(), Date{20}};
    ControlCaller other{project, UUID::random(), std::nullopt, "gemini", UUID::random(), Date{30}};
    ControlCaller stranger{UUID::random(), UUID::random(), std::nullopt, "claude", UUID::random(), Date{40}};

    ControlTask newTask(std::optional<UUID> assigned = std::nullopt, ControlTaskStatus status = ControlTaskStatus::queued,
                        const ControlCaller* from = nullptr) const {
        // Null means the coordinator. The project comes from the origin, so a task made for
        // stranger lands in stranger's project.
        const ControlCaller& origin = from ? *from : coordinator;
        return ControlTask(UUID::random(), origin.projectID, "Build the thing", "Build it well", origin, "Architect",
                           assigned, status, Date{1000});
    }

    ControlTask finished(ControlTask t, ControlTaskStatus status = ControlTaskStatus::completed) const {
        // t is a copy, so the caller's task stays as it was. The result is "Done" for whichever
        // status is passed, not just completed.
        t.status = status;
        t.result = "Done";
        return t;
    }

    ControlMessage direct(const ControlCaller& from, const ControlCaller& to, std::string body = "Hello",
                          Date at = Date{2000}) const {
        // The project is the recipient's, not the sender's, so a message from stranger to worker
        // is filed under worker's project.
        return ControlMessage(UUID::random(), to.projectID, to.sessionID, from, "Sender", std::move(body), at);
    }

    ControlMessage channel(const ControlCaller& from, std::string body = "To everyone", Date at = Date{2000}) const {
        return ControlMessage(UUID::random(), from.projectID, std::nullopt, from, "Sender", std::move(body), at);
    }

    static ControlMessage assignmentNotice(const ControlTask& t) {
        // The message id is the task's own id, so two notices for one task share it;
        // resultNotice() draws a new id each time.
        return ControlMessage(t.id, t.projectID, t.assignedSessionID, t.origin, "Architect", taskAssignmentBody(t),
                              Date{3000}, t.id, std::nullopt, std::nullopt,
                              ControlMessageNotificationKind::taskAssignment);
    }

    static ControlMessage resultNotice(const ControlTask& t, const ControlCaller& from) {
        // Addressed to the caller that created the task. The body is built from t, so pass it
        // through finished() first if it should carry a result.
        return ControlMessage(UUID::random(), t.origin.projectID, t.origin.sessionID, from, "Worker", taskResultBody(t),
                              Date{4000}, t.id, std::nullopt, std::nullopt, ControlMessageNotificationKind::taskResult);
    }

    void plant(const ControlLedger::Records& records) {
        // The final false lets the write replace an existing ledger. A failed ASSERT ends this
        // helper but not the test that called it.
        ASSERT_TRUE(files.write(records, ControlLedger::ledgerName, ControlLedger::maximumLedgerBytes, false));
    }

    void plantJSON(const JSON& json, const char* name = ControlLedger::ledgerName) {
        // Takes raw JSON, so a test can store shapes that Records could not express, up to 16 MiB.
        ASSERT_TRUE(files.writeJSON(json, name, 16 * 1024 * 1024, false));
    }

    ControlLedger::Records stored() {
        auto read = files.read<ControlLedger::Records>(ControlLedger::ledgerName, ControlLedger::maximumLedgerBytes);
        // A failed read is reported here and the test goes on with empty records; ASSERT can't be
        // used in a function that returns a value.
        EXPECT_TRUE(read) << (read ? "" : read.error().description());
        return read ? *read : ControlLedger::Records{};
    }

    // Every file and link below the test's folder, by relative path, with its
    // bytes (a link by its target).
    std::map<std::string, std::string> tree() const {
        std::map<std::string, std::string> out;
        for (auto it = fs::recursive_directory_iterator(temp.path()); it != fs::recursive_directory_iterator(); ++it) {
            const auto relative = fs::relative(it->path(), temp.path()).string();
            // Links are tested first because is_regular_file() follows them and would record the
            // target's bytes under the link's name.
            if (it->is_symlink()) {
                out[relative] = "-> " + fs::read_symlink(it->path()).string();
                it.disable_recursion_pending();
            } else if (it->is_regular_file()) {
                std::ifstream in(it->path(), std::ios::binary);
                std::stringstream bytes;
                bytes << in.rdbuf();
                out[relative] = bytes.str();
            } else {
                // The trailing slash marks a folder, so an empty one that appears or vanishes also
                // changes the snapshot.
                out[relative + "/"] = "";
            }
        }
        return out;
    }

    // The history's files, relative to the control directory.
    std::set<std::string> historyFiles() const {
        std::set<std::string> out;
        if (!fs::exists(root / "history")) return out;
        for (const auto& entry : fs::recursive_directory_iterator(root / "history")) {
            if (entry.is_regular_file()) out.insert(fs::relative(entry.path(), root).string());
        }
        return out;
    }

    static std::string joined(const std::vector<std::string>& path) {
        std::string out;
        // The separator is chosen before the component is appended: {"a", "b"} gives "a", then
        // "a/b". An empty path gives an empty string.
        for (const auto& component : path) out += (out.empty() ? "" : "/") + component;
        return out;
    }
};

}  // namespace LedgerTesting
