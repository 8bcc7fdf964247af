/*
 * Checks the credentials that let a launched session prove who it is. prepare() validates a caller
 * and makes a token without writing, and registration stores the token's digest with the caller in
 * one file per session, so a later launch takes the place of the earlier one. stage() splits
 * registration into writing and publishing. authenticate() goes from token to caller and stays
 * silent on failure, while currentCaller() goes from session to caller and reports unreadable
 * files. Stores on the same directory share their state through these files.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "VelmarControl/ControlCredentials.h"
#include "VelmarPlatform/Crypto.h"
#include "VelmarPlatform/testing/TemporaryHome.h"

using namespace VelmarControl;
using VelmarCore::Date;
using VelmarCore::JSON;
using VelmarCore::UUID;
namespace fs = std::filesystem;

namespace {

// The IDs other than the session are drawn anew on each call, so two callers made for one session
// still count as different launches.
ControlCaller makeCaller(UUID session = UUID::random(), std::string harness = "claude", Date issued = Date::now()) {
    return ControlCaller(UUID::random(), session, UUID::random(), std::move(harness), UUID::random(), issued);
}

// The cast keeps a char above 0x7F from turning negative and indexing outside the digits. For
// example 'a' is 0x61 and gives "61".
std::string hexByte(char c) {
    const char* digits = "0123456789abcdef";
    auto byte = static_cast<unsigned char>(c);
    return std::string{digits[byte >> 4], digits[byte & 15]};
}

class ControlCredentialsTest : public ::testing::Test {
protected:
    // Declared first because root, store and files are built from it in turn. It is also destroyed
    // last, so the directory outlives them.
    VelmarTesting::TemporaryDirectory temp;
    fs::path root = temp.path() / "Control";
    ControlCredentials store{root};
    PrivateControlFiles files{root};

    // Takes a result of whatever type the call returns. It makes sure a control error is present
    // before dereferencing it, then compares code and message together.
    static bool isError(const auto& result, const char* code, const char* message) {
        return !result && result.error().controlError() && *result.error().controlError() == ControlError(code, message);
    }
};

}  // namespace

// Follows one session through prepare, registration, relaunch and revocation.
TEST_F(ControlCredentialsTest, IssuedTokensAuthenticateUntilReplacedOrRevoked) {
    auto caller = makeCaller();
    auto prepared = store.prepare(caller);
    ASSERT_TRUE(prepared);
    EXPECT_TRUE(ControlCredentials::validToken(prepared->token));
    EXPECT_EQ(prepared->caller, caller);
    EXPECT_FALSE(store.authenticate(prepared->token));  // nothing written yet
    // Preparing leaves no trace on disk, so a launch given up at this point needs no cleanup.
    EXPECT_FALSE(fs::exists(root / ControlCredentials::fileName(caller.sessionID)));

    ASSERT_TRUE(store.registerCredential(*prepared));
    EXPECT_EQ(store.authenticate(prepared->token), caller);
    EXPECT_TRUE(store.isCurrent(caller, prepared->token));
    EXPECT_EQ(*store.currentCaller(caller.sessionID), caller);

    // The file holds the digest, never the token.
    auto record = *files.readJSON(ControlCredentials::fileName(caller.sessionID), 65536);
    EXPECT_EQ(record["digest"], VelmarPlatform::sha256Hex(prepared->token));
    EXPECT_EQ(record.dump().find(prepared->token), std::string::npos);

    // A second launch of the session replaces the first.
    auto relaunch = makeCaller(caller.sessionID);
    // Prepares and registers in one call.
    auto second = store.issue(relaunch);
    ASSERT_TRUE(second);
    // Both launches use the file named after the session, so the digest of the first token is
    // gone.
    EXPECT_FALSE(store.authenticate(prepared->token));
    EXPECT_EQ(store.authenticate(second->token), relaunch);

    // Another instance on the same directory sees the same credentials.
    ControlCredentials otherProcess(root);
    EXPECT_EQ(otherProcess.authenticate(second->token), relaunch);

    ASSERT_TRUE(store.revoke(caller.sessionID));
    EXPECT_FALSE(store.authenticate(second->token));
    // The outer value says that the lookup worked, the inner one that no credential exists. A
    // revoked session is not an error.
    EXPECT_EQ(*store.currentCaller(caller.sessionID), std::nullopt);
    EXPECT_TRUE(store.revoke(caller.sessionID));  // nothing left: still success
}

// Tokens are 64 lowercase hex digits. Authentication simply finds no caller for anything else,
// whereas registration names the error.
TEST_F(ControlCredentialsTest, MalformedTokensAndIdentitiesAreRefused) {
    auto good = store.issue(makeCaller());
    ASSERT_TRUE(good);
    std::string upper = good->token;
    for (auto& c : upper) c = static_cast<char>(std::toupper(c));
    // The token ending in an accented letter is 62 + 2 = 64 bytes long, so it has the right length
    // and only its characters give it away.
    for (const std::string& token : {std::string(63, 'a'), std::string(65, 'a'), upper,
                                     std::string(62, 'a') + "\xC3\xA9", std::string()}) {
        EXPECT_FALSE(store.authenticate(token)) << token;
        // The caller is new and valid each time, so the token is the only possible cause of the
        // refusal.
        EXPECT_TRUE(isError(store.registerCredential(ControlCredential(token, makeCaller())), "invalid_request",
                            "Invalid launch identity"))
            << token;
    }

    const Date now = Date::now();
    struct Case {
        const char* what;
        ControlCaller caller;
        bool accepted;
    };
    // Issue times may lie slightly ahead: 4 seconds pass here and 6 are refused below. A time far
    // in the past is accepted.
    const std::vector<Case> cases = {
        {"empty harness", makeCaller(UUID::random(), ""), false},
        {"101 characters", makeCaller(UUID::random(), std::string(101, 'h')), false},
        {"100 characters", makeCaller(UUID::random(), std::string(100, 'h')), true},
        {"100 clusters, more bytes", makeCaller(UUID::random(), [] {
             // Each round adds a letter and a combining mark, 3 bytes that read as one character.
             // The name has 300 bytes but 100 characters, so the limit counts characters as a
             // reader sees them.
             std::string s;
             for (int i = 0; i < 100; ++i) s += "a\xCC\x88";
             return s;
         }()), true},
        {"4 s ahead", makeCaller(UUID::random(), "codex", now.addingSeconds(4)), true},
        {"long ago", makeCaller(UUID::random(), "codex", Date{-1e9}), true},
    };
    for (const auto& c : cases) {
        auto result = store.prepare(c.caller);
        if (c.accepted) EXPECT_TRUE(result) << c.what;
        else EXPECT_TRUE(isError(result, "invalid_request", "Invalid launch identity")) << c.what;
    }
    // Dated just before the check that judges it: an issue time ahead is
    // less far ahead for every moment that passes.
    EXPECT_TRUE(isError(store.prepare(makeCaller(UUID::random(), "codex", Date::now().addingSeconds(6))),
                        "invalid_request", "Invalid launch identity"))
        << "6 s ahead";
}

// A record counts only under the name of the session it was issued to.
TEST_F(ControlCredentialsTest, MisplacedRecordsNeverAuthenticate) {
    auto a = store.issue(makeCaller());
    ASSERT_TRUE(a);
    auto record = *files.readJSON(ControlCredentials::fileName(a->caller.sessionID), 65536);
    const auto otherSession = UUID::random();
    // A copy under another session's name still names the original session inside, and that
    // mismatch is what currentCaller() must notice.
    ASSERT_TRUE(files.writeJSON(record, ControlCredentials::fileName(otherSession), 65536, false));
    ASSERT_TRUE(files.writeJSON(record, "credential-" + a->caller.sessionID.lowercaseString(), 65536, false));
    // Removes the genuine file. Only the misplaced copies are left, so a successful authentication
    // could only have come from one of them.
    ASSERT_TRUE(store.revoke(a->caller.sessionID));
    EXPECT_FALSE(store.authenticate(a->token));
    EXPECT_EQ(*store.currentCaller(otherSession), std::nullopt);

    // A record the launcher would refuse still answers currentCaller, but not authenticate.
    auto caller = makeCaller();
    // Well formed, so the digest would match and the refusal below comes from the caller stored
    // beside it.
    const std::string token(64, '7');
    JSON odd = {{"digest", VelmarPlatform::sha256Hex(token)}, {"caller", caller.toJSON()}};
    odd["caller"]["harnessID"] = "";
    ASSERT_TRUE(files.writeJSON(odd, ControlCredentials::fileName(caller.sessionID), 65536, false));
    EXPECT_FALSE(store.authenticate(token));
    auto current = store.currentCaller(caller.sessionID);
    ASSERT_TRUE(current && *current);
    EXPECT_EQ((*current)->harnessID, "");
    // A malformed digest makes the whole record count as absent, and not as an error.
    odd["digest"] = "short";
    ASSERT_TRUE(files.writeJSON(odd, ControlCredentials::fileName(caller.sessionID), 65536, false));
    EXPECT_EQ(*store.currentCaller(caller.sessionID), std::nullopt);

    // Unreadable files are errors for currentCaller, silence for authenticate.
    ::chmod((root / ControlCredentials::fileName(caller.sessionID)).c_str(), 0644);
    auto unreadable = store.currentCaller(caller.sessionID);
    ASSERT_FALSE(unreadable);
    // Mode 0644 lets group and others read the file. The store refuses it for that reason,
    // although this process could open it.
    EXPECT_TRUE(unreadable.error().is(ControlFileErrorKind::fileReadNoPermission));
}

// A digest written with an escape is the same JSON string but different bytes in the file, so
// searching the raw text for the digest would miss it.
TEST_F(ControlCredentialsTest, RecordWithEscapedTextStillAuthenticates) {
    // Hand-written JSON may escape characters that our writer never escapes.
    auto caller = makeCaller();
    const std::string token(64, 'c');
    std::string digest = VelmarPlatform::sha256Hex(token);
    std::string escaped = "\\u00" + hexByte(digest[0]) + digest.substr(1);
    std::string text = "{\"digest\":\"" + escaped + "\",\"caller\":" + caller.toJSON().dump() + "}";
    auto path = root / ControlCredentials::fileName(caller.sessionID);
    ASSERT_TRUE(store.revoke(caller.sessionID));  // creates the directory
    // The stream is a temporary and closes here, so the text is complete before the mode is
    // narrowed. Without that narrowing the file could be refused for its permissions.
    std::ofstream(path) << text;
    ::chmod(path.c_str(), 0600);
    EXPECT_EQ(store.authenticate(token), caller);
    // Tolerating escapes must not let a token through whose digest differs.
    EXPECT_FALSE(store.authenticate(std::string(64, 'd')));
}

TEST_F(ControlCredentialsTest, IsCurrentComparesEveryField) {
    auto caller = makeCaller();
    auto credential = store.issue(caller);
    ASSERT_TRUE(credential);
    // Each change touches one field. One millisecond on the issue time is already enough to make
    // it another caller.
    std::vector<std::function<void(ControlCaller&)>> changes = {
        [](ControlCaller& c) { c.projectID = UUID::random(); },
        [](ControlCaller& c) { c.personaID.reset(); },
        [](ControlCaller& c) { c.harnessID = "codex"; },
        [](ControlCaller& c) { c.launchID = UUID::random(); },
        [](ControlCaller& c) { c.issuedAt = c.issuedAt.addingSeconds(0.001); },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        // Copied afresh on each pass, so changes do not pile up and hide one another.
        auto other = caller;
        changes[i](other);
        EXPECT_FALSE(store.isCurrent(other, credential->token)) << i;
    }
    EXPECT_TRUE(store.isCurrent(caller, credential->token));
}

// The limit protects the directory from new sessions but must not lock out a session that only
// renews.
TEST_F(ControlCredentialsTest, CapacityLeavesRoomForSessionsThatHoldACredential) {
    auto holder = store.issue(makeCaller());
    ASSERT_TRUE(holder);
    // With the holder's record this makes 1 + 1,023 = 1,024 files. The fillers are empty, so
    // counting goes by name and not by content.
    for (int i = 1; i < 1024; ++i) std::ofstream(root / ("credential-filler-" + std::to_string(i)));
    // Refused while preparing, before a token is handed out.
    auto refused = store.prepare(makeCaller());
    EXPECT_TRUE(isError(refused, "capacity", "Too many launch identities"));
    // The holder's file is replaced, so the count stays at 1,024.
    auto renewed = store.issue(makeCaller(holder->caller.sessionID));
    ASSERT_TRUE(renewed);
    EXPECT_EQ(store.authenticate(renewed->token)->sessionID, holder->caller.sessionID);
}

TEST_F(ControlCredentialsTest, RevokeAllRemovesOnlyCredentialFiles) {
    std::vector<ControlCredential> issued;
    for (int i = 0; i < 3; ++i) issued.push_back(*store.issue(makeCaller()));
    // Shares the directory with the credentials but not their name pattern, and must survive.
    ASSERT_TRUE(files.writeJSON(JSON{{"x", 1}}, "permissions.json", 100, false));
    ASSERT_TRUE(store.revokeAll());
    for (const auto& c : issued) EXPECT_FALSE(store.authenticate(c.token));
    EXPECT_TRUE(fs::exists(root / "permissions.json"));
}

// Staging lets a launch fail late without costing the session its present credential.
TEST_F(ControlCredentialsTest, AStagedRegistrationReplacesTheEarlierCredentialOnlyWhenPublished) {
    const UUID session = UUID::random();
    auto earlier = store.issue(makeCaller(session));
    ASSERT_TRUE(earlier);
    // Compares the complete listing, so a leftover staged file fails it as surely as a missing
    // record.
    const auto onlyTheRecord = [&] {
        return files.names().value() == std::vector<std::string>{ControlCredentials::fileName(session)};
    };

    auto next = store.prepare(makeCaller(session));
    ASSERT_TRUE(next);
    {
        // Checked and written, not yet current: dropped, the earlier one stays alone.
        auto dropped = store.stage(*next);
        ASSERT_TRUE(dropped);
        EXPECT_FALSE(store.authenticate(next->token));
        EXPECT_EQ(store.authenticate(earlier->token), earlier->caller);
        // The current record and the staged one lie side by side until the block ends and the
        // staged one is removed.
        EXPECT_EQ(files.names()->size(), 2u);
    }
    EXPECT_TRUE(onlyTheRecord());
    EXPECT_EQ(*store.currentCaller(session), earlier->caller);

    // Dropping the first attempt did not use up the prepared credential; it can be staged again.
    auto staged = store.stage(*next);
    ASSERT_TRUE(staged);
    EXPECT_EQ(*store.currentCaller(session), earlier->caller);
    ASSERT_TRUE(staged->publish());
    EXPECT_EQ(store.authenticate(next->token), next->caller);
    EXPECT_FALSE(store.authenticate(earlier->token));
    EXPECT_TRUE(onlyTheRecord());
    // A staged registration can be published once. A repeat reports failure.
    EXPECT_FALSE(staged->publish());

    // Staging keeps the registration's checks.
    EXPECT_TRUE(isError(store.stage(ControlCredential(std::string(64, 'A'), next->caller)), "invalid_request",
                        "Invalid launch identity"));
    // One published record and 1,023 fillers reach the limit of 1,024 again.
    for (int i = 1; i < 1024; ++i) std::ofstream(root / ("credential-filler-" + std::to_string(i)));
    // Takes over a well-formed token and pairs it with a new session, so only the capacity check
    // can refuse it.
    auto stranger = ControlCredential(next->token, makeCaller());
    EXPECT_TRUE(isError(store.stage(stranger), "capacity", "Too many launch identities"));
}
