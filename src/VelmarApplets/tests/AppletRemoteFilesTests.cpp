/*
 * Drives the applets' remote-file methods end to end: requests go in as a method name and JSON, an
 * ssh client talks to a test server, and the reply comes back through an executor that the test
 * runs by hand. An in-memory host supplies the installation, keeps the grants and plays back
 * prepared answers to consent questions. A usual run obtains a grant, takes its token and lists
 * with it, while tests change folders, grants or the installation between those steps. Connection
 * and path rules need no server and are checked directly on the parser.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <deque>

#include "SFTPFixture.h"
#include "VelmarApplets/AppletRemoteFiles.h"
#include "VelmarPlatform/ManualExecutor.h"

using namespace VelmarApplets;
using namespace SFTPTesting;
using VelmarCore::UUID;

namespace {

// The applet service as the family sees it, in memory, with scripted consents.
struct MemoryHost : AppletRemoteHost {
    std::optional<AppletRemoteInstallation> listed = AppletRemoteInstallation{true, "Log Viewer"};
    std::vector<AppletGrant> grants;
    std::optional<AppletError> persistFailure;
    // Answers are taken from the front, one per question. An empty queue means refusal, so a
    // question the test did not foresee fails the grant instead of passing quietly.
    std::deque<bool> answers;
    std::vector<std::string> asked;

    std::optional<AppletRemoteInstallation> installation(const UUID&) override { return listed; }
    std::expected<std::vector<AppletGrant>, AppletError> remoteGrants(const UUID&) override { return grants; }
    std::expected<void, AppletError> appendRemoteGrant(const UUID&, const AppletGrant& grant) override {
        // The grant is kept before the failure is reported, which models a registry whose memory
        // is ahead of its file. The failed-write test needs this order.
        grants.push_back(grant);
        if (persistFailure) return std::unexpected(*persistFailure);
        return {};
    }
    bool confirm(const std::string& title, const std::string&) override {
        asked.push_back(title);
        if (answers.empty()) return false;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

class RemoteFilesTest : public SSHTest {
protected:
    void SetUp() override {
        SSHTest::SetUp();
        family = AppletRemoteFiles::make(host, executor);
        // The factory runs when a client is made, so it reads the server at that moment. The
        // wrapper path makes the client start the test server's ssh in place of the system one.
        family->clientFactory = [this](const SFTPConnection& c) {
            return std::make_shared<SFTPClient>(c, std::nullopt, "en", SFTPClientOptions{server->wrapper().string()});
        };
    }
    void TearDown() override {
        // Every grant and listing reaped its ssh.
        EXPECT_TRUE(noZombieChildren());
        // The family goes first because its factory holds this fixture and reaches the server
        // through it.
        family.reset();
        SSHTest::TearDown();
    }

    // Calls a method and waits (bounded) for its reply on the executor.
    std::expected<AppletJSON, AppletError> call(const std::string& method, nlohmann::json params) {
        // A reply given inside handle skips the loop; otherwise the executor is run for up to 600
        // rounds. Running out of rounds gives the error "no reply", so a hang shows up as a failed
        // comparison.
        std::optional<std::expected<AppletJSON, AppletError>> result;
        family->handle(method, params, id, [&](auto r) { result = std::move(r); });
        for (int i = 0; i < 600 && !result; ++i) executor.waitAndRun(0.1);
        if (!result) return std::unexpected(AppletError::invalid("no reply"));
        return *result;
    }
    std::string message(const std::expected<AppletJSON, AppletError>& r) { return r ? "ok" : r.error().message; }
    nlohmann::json grantParams(const std::string& path) {
        return {{"host", VelmarTesting::TestSSHServer::alias}, {"path", path}};
    }
    std::string token(const std::string& path) {
        // Two approvals cover a path that resolves to another one. A path that resolves to itself
        // uses one and leaves the other queued, so a later test step that counts questions must
        // assign answers afresh.
        host.answers = {true, true};
        auto g = call("remoteFiles.grant", grantParams(path));
        return g ? *g->asObject()->at("token").asString() : "";
    }
    std::vector<std::string> paths(const AppletJSON& listing) {
        std::vector<std::string> out;
        for (const auto& e : *listing.asObject()->at("entries").asArray()) out.push_back(*e.asObject()->at("path").asString());
        return out;
    }

    // Host and executor are declared before the family that is built on them, so they are also
    // destroyed after it.
    MemoryHost host;
    VelmarPlatform::ManualExecutor executor;
    std::shared_ptr<AppletRemoteFiles> family;
    UUID id = UUID::random();
};

}  // namespace

TEST(AppletRemoteSource, DestinationAndPathRules) {
    const std::string hostMessage = "Enter an SSH host alias or hostname, with user and port in their separate fields.";
    const std::string portMessage = "SSH port must be between 1 and 65535.";
    struct Case {
        nlohmann::json params;
        std::string message;  // empty: accepted
    };
    // A line end after a valid host or user must fail, be it a newline, CR LF or U+2028. The port
    // is not coerced from text, a boolean or a fraction, and 0 and 65536 lie just outside its
    // range. An empty user and a null port are accepted like absent ones.
    const std::vector<Case> cases = {
        {{{"host", "example.com"}}, ""},
        {{{"host", "example.com\n"}}, hostMessage},
        {{{"host", "example.com\r\n"}}, hostMessage},
        {{{"host", "example.com\u2028"}}, hostMessage},
        {{{"host", "u@example.com"}}, hostMessage},
        {{{"host", "-x"}}, hostMessage},
        {{{"host", 5}}, hostMessage},
        {{{"host", "h"}, {"user", ""}}, ""},
        {{{"host", "h"}, {"user", "-u"}}, "Invalid SSH user."},
        {{{"host", "h"}, {"user", "me\n"}}, "Invalid SSH user."},
        {{{"host", "h"}, {"user", "me\r\n"}}, "Invalid SSH user."},
        {{{"host", "h"}, {"user", "me\u2028"}}, "Invalid SSH user."},
        {{{"host", "h"}, {"port", "22"}}, portMessage},
        {{{"host", "h"}, {"port", true}}, portMessage},
        {{{"host", "h"}, {"port", 22.5}}, portMessage},
        {{{"host", "h"}, {"port", 0}}, portMessage},
        {{{"host", "h"}, {"port", 65536}}, portMessage},
        {{{"host", "h"}, {"port", nullptr}}, ""},
        {{{"host", "h"}, {"agent", "1Password"}}, "Choose the existing SSH agent or 1Password."},
    };
    for (const auto& c : cases) {
        auto r = AppletRemoteSource::parseConnection(c.params);
        EXPECT_EQ(r ? "" : r.error().message, c.message) << c.params.dump();
    }
    EXPECT_EQ(AppletRemoteSource::parseConnection({{"host", "h"}})->agent, "system");

    struct PathCase {
        std::string path;
        bool absolute;
        bool valid;
    };
    // The flag says which kind of path is wanted, so "srv/x" fails as absolute and "/x" fails as
    // relative. Dot components, a tab and the invisible U+200B are refused, while the trailing
    // slash of "/var/log/" is allowed.
    for (const auto& [path, absolute, valid] : std::vector<PathCase>{{"/srv/../etc", true, false}, {"/srv/./x", true, false},
                                                                    {"srv/x", true, false}, {"/x", false, false},
                                                                    {"/var/log/", true, true}, {"a/b", false, true},
                                                                    {"/a\u200Bb", true, false}, {"/a\tb", true, false}})
        EXPECT_EQ(AppletRemoteSource::validatePath(path, absolute).has_value(), valid) << path;
}

TEST(AppletRemoteFiles, AgentsAndTheAskPassProgram) {
    VelmarTesting::TemporaryHome home;
    // The agent's socket lies deep under the home, where a long temporary
    // folder would take it past what a socket address holds: the home is
    // named through a descriptor of it, which is short wherever it is.
    const int homeFolder = ::open(home.home().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(homeFolder, 0);
    // The link under /proc leads to the folder for as long as the descriptor is open, so the
    // descriptor has to outlive each use of shortHome.
    const fs::path shortHome = "/proc/self/fd/" + std::to_string(homeFolder);
    ::setenv("HOME", shortHome.c_str(), 1);
    MemoryHost host;
    VelmarPlatform::ManualExecutor executor;
    auto family = AppletRemoteFiles::make(host, executor);
    // The result is read right after handle with no run of the executor, so this method has to
    // reply before handle returns.
    auto agents = [&] {
        std::optional<std::expected<AppletJSON, AppletError>> result;
        family->handle("remoteFiles.agents", {}, UUID::random(), [&](auto r) { result = std::move(r); });
        const auto& object = *result->value().asObject();
        return std::pair{*object.at("defaultAgent").asString(), *object.at("onePasswordAvailable").asBool()};
    };
    EXPECT_EQ(agents(), (std::pair<std::string, bool>{"system", false}));
    const auto first = shortHome / ".1password/agent.sock";
    fs::create_directories(first.parent_path());
    // An ordinary file at the agent's path must not count as an agent; being there is not enough.
    std::ofstream(first) << "not a socket";
    EXPECT_EQ(agents(), (std::pair<std::string, bool>{"system", false}));
    const auto second = shortHome / "Library/Group Containers/2BUA8C4S2C.com.1password/t/agent.sock";
    fs::create_directories(second.parent_path());
    // The agent is looked for only where its path fits the 104 bytes of the
    // smallest socket address.
    ASSERT_LT(second.native().size(), 104u) << second << " is too long for a socket address";
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The copy adds no terminator. The zeroed address and the limit of one byte less than the
    // array keep the path null-terminated.
    second.native().copy(address.sun_path, sizeof address.sun_path - 1);
    // Binding creates the socket file itself, so from here on the second place holds a real socket
    // and the answer changes to available.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << second;
    listen(fd, 4);
    EXPECT_EQ(agents(), (std::pair<std::string, bool>{"1password", true}));
    close(fd);
    close(homeFolder);

    const auto program = home.root() / "askpass";
    EXPECT_EQ(AppletRemoteFiles::askPassFor(program.string()), std::nullopt);  // missing
    std::ofstream(program) << "#!/bin/sh\n";
    // The file exists and is readable now, so the missing execute permission is what makes the
    // answer empty. Adding it in the next step is enough to have the path accepted.
    fs::permissions(program, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(AppletRemoteFiles::askPassFor(program.string()), std::nullopt);  // not executable
    fs::permissions(program, fs::perms::owner_all);
    EXPECT_EQ(AppletRemoteFiles::askPassFor(program.string()), program.string());
    EXPECT_EQ(AppletRemoteFiles::askPassFor(std::nullopt), std::nullopt);
}

TEST_F(RemoteFilesTest, GrantsAskOnceOrTwiceAndAreReused) {
    fs::create_directories(remote / "logs");
    // A second name for the same folder, used below to make the requested and the resolved path
    // differ.
    fs::create_directory_symlink(remote / "logs", remote / "via");
    const std::string logs = (remote / "logs").string();

    host.answers = {true};
    // The trailing slash is dropped from the resolved path, and that difference alone does not
    // raise the second question.
    auto first = call("remoteFiles.grant", grantParams(logs + "/"));
    ASSERT_TRUE(first) << message(first);
    EXPECT_EQ(host.asked, std::vector<std::string>{"Allow remote file access?"});
    EXPECT_EQ(*first->asObject()->at("path").asString(), logs);
    EXPECT_EQ(*first->asObject()->at("kind").asString(), "directory");
    EXPECT_EQ(*first->asObject()->at("name").asString(), "logs");
    ASSERT_EQ(host.grants.size(), 1u);
    EXPECT_EQ(host.grants[0].label, "SFTP \u00B7 sftp-test \u00B7 " + logs);
    EXPECT_EQ(host.grants[0].kind, "remote-files");

    // The same destination and path: answered from the record, no dialog.
    host.asked.clear();
    auto again = call("remoteFiles.grant", grantParams(logs + "/"));
    ASSERT_TRUE(again);
    EXPECT_TRUE(host.asked.empty());
    EXPECT_EQ(*again, *first);

    // Both spellings lead to the logs folder but differ from it as text, through a link or a
    // doubled slash, so the resolved path has to be confirmed too. Each approval adds a grant,
    // which brings the count from one to three.
    for (const std::string& path : {(remote / "via").string(), remote.string() + "//logs"}) {
        host.asked.clear();
        host.answers = {true, true};
        auto second = call("remoteFiles.grant", grantParams(path));
        ASSERT_TRUE(second) << message(second);
        EXPECT_EQ(host.asked, (std::vector<std::string>{"Allow remote file access?", "Confirm resolved path"})) << path;
        EXPECT_EQ(*second->asObject()->at("path").asString(), logs);
    }
    // The path was never created, yet the reply is the cancellation: the question is put before a
    // missing path is reported.
    host.answers = {false};
    EXPECT_EQ(message(call("remoteFiles.grant", grantParams(logs + "/x"))), "Remote file access cancelled.");
    host.answers = {true, false};
    // The slash makes this a different request from the "via" granted above, so it is asked again
    // and not answered from the record.
    auto refused = call("remoteFiles.grant", grantParams(remote.string() + "/via/"));
    EXPECT_EQ(message(refused), "Resolved path was not approved.");
    EXPECT_EQ(host.grants.size(), 3u);

    fs::create_directory(remote / "other");
    host.answers = {true};
    // Consent does not help once the installation is disabled: the grant fails and the count stays
    // at three.
    host.listed->enabled = false;
    EXPECT_EQ(message(call("remoteFiles.grant", grantParams((remote / "other").string()))), "Applet is no longer enabled.");
    EXPECT_EQ(host.grants.size(), 3u);
}

TEST_F(RemoteFilesTest, AFailedWriteFailsTheGrantWhichMemoryStillAnswers) {
    fs::create_directory(remote / "logs");
    host.persistFailure = AppletError::unavailable("Registry needs repair before applets can change.");
    host.answers = {true};
    auto failed = call("remoteFiles.grant", grantParams((remote / "logs").string()));
    EXPECT_EQ(message(failed), "Registry needs repair before applets can change.");
    host.asked.clear();
    // The write failure is still set and no answer is queued, so a new question or a new append
    // would fail. Success means the grant kept in memory was found.
    auto repeat = call("remoteFiles.grant", grantParams((remote / "logs").string()));
    ASSERT_TRUE(repeat);
    EXPECT_TRUE(host.asked.empty());
}

TEST_F(RemoteFilesTest, ListingsFollowTheSourceRules) {
    fs::create_directories(remote / "src/sub");
    // Files are created as b before a, so the sorted listing below cannot come from creation
    // order.
    std::ofstream(remote / "src/b");
    std::ofstream(remote / "src/a");
    std::ofstream(remote / "src/sub/c");
    fs::create_directories(remote / "src/linked-target");
    const auto t = token((remote / "src").string());
    ASSERT_FALSE(t.empty());

    auto flat = call("remoteFiles.list", {{"token", t}});
    ASSERT_TRUE(flat) << message(flat);
    EXPECT_EQ(paths(*flat), (std::vector<std::string>{"a", "b", "linked-target", "sub"}));
    auto deep = call("remoteFiles.list", {{"token", t}, {"recursive", true}});
    ASSERT_TRUE(deep);
    EXPECT_EQ(paths(*deep), (std::vector<std::string>{"a", "b", "linked-target", "sub", "sub/c"}));
    EXPECT_EQ(*deep->asObject()->at("truncated").asBool(), false);

    // A subfolder replaced by a link: only paths through it fail.
    fs::remove_all(remote / "src/sub");
    fs::create_directory_symlink(remote / "src/linked-target", remote / "src/sub");
    EXPECT_EQ(message(call("remoteFiles.list", {{"token", t}, {"recursive", true}})), "ok");  // a link is not descended
    {
        // Rebuilds the source from the stored grant and resolves single paths with a client of its
        // own, since a listing would not show which component was refused.
        auto source = AppletRemoteFiles::decodeRemoteSource(host.grants.back());
        ASSERT_TRUE(source);
        auto client = family->clientFactory(source->connection);
        ASSERT_TRUE(client->connect());
        EXPECT_EQ(source->target("sub/c", *client).error().message, "Remote symbolic links are not followed.");
        EXPECT_EQ(source->target("a", *client).value(), (remote / "src/a").string());
        // A relative path may not end in a slash, unlike the absolute path of a grant.
        EXPECT_EQ(source->target("a/", *client).error().message, "Invalid relative remote path.");
    }

    // The granted folder replaced by a link.
    fs::rename(remote / "src", remote / "moved");
    fs::create_directory_symlink(remote / "moved", remote / "src");
    EXPECT_EQ(message(call("remoteFiles.list", {{"token", t}})),
              "The remote source changed. Select and authorize it again.");

    // Revoked while the listing runs.
    fs::remove(remote / "src");
    fs::rename(remote / "moved", remote / "src");
    std::optional<std::expected<AppletJSON, AppletError>> result;
    // Started but not waited for, so the operation is still active when the next call arrives and
    // is refused.
    family->handle("remoteFiles.list", {{"token", t}}, id, [&](auto r) { result = std::move(r); });
    auto second = call("remoteFiles.list", {{"token", t}});
    EXPECT_EQ(message(second), "Another remote operation is active. Wait or cancel it first.");
    // The grants go before the first listing's reply is collected. The permission is looked up
    // again when the listing ends, so the finished work is answered with the revocation and not
    // with entries.
    host.grants.clear();
    for (int i = 0; i < 600 && !result; ++i) executor.waitAndRun(0.1);
    ASSERT_TRUE(result);
    EXPECT_EQ(message(*result), "Remote permission was revoked. Select the source again.");
    EXPECT_EQ(message(call("remoteFiles.list", {{"token", t}})), "Remote permission was revoked. Select the source again.");
    // No token at all gives a different message from a token whose grant is gone.
    EXPECT_EQ(message(call("remoteFiles.list", {})), "Select and authorize a remote source first.");
}

TEST_F(RemoteFilesTest, ListingsStopAtTheirLimits) {
    fs::path deep = remote / "tree";
    // Twenty nested folders, four more than the sixteen levels a listing reports, so the cut must
    // show as truncated.
    for (int i = 0; i < 20; ++i) deep /= "d";
    fs::create_directories(deep);
    const auto treeToken = token((remote / "tree").string());
    auto tree = call("remoteFiles.list", {{"token", treeToken}, {"recursive", true}});
    ASSERT_TRUE(tree) << message(tree);
    EXPECT_EQ(paths(*tree).size(), 16u);  // depths 0 … 15
    EXPECT_EQ(*tree->asObject()->at("truncated").asBool(), true);

    fs::create_directories(remote / "many/x");
    fs::create_directories(remote / "many/y");
    // Two folders with 5,000 files each make 10,002 entries, two above the limit of 10,000.
    // Neither folder reaches the limit alone, so the count has to run across folders.
    for (int i = 0; i < 5'000; ++i) std::ofstream(remote / "many/x" / std::to_string(i)), std::ofstream(remote / "many/y" / std::to_string(i));
    const auto manyToken = token((remote / "many").string());
    auto many = call("remoteFiles.list", {{"token", manyToken}, {"recursive", true}});
    ASSERT_TRUE(many) << message(many);
    EXPECT_EQ(paths(*many).size(), 10'000u);
    EXPECT_EQ(*many->asObject()->at("truncated").asBool(), true);
}

TEST_F(RemoteFilesTest, FileSourceStatusCancelAndUnknownMethods) {
    std::ofstream(remote / "one.log") << "abc";
    const auto t = token((remote / "one.log").string());
    auto listing = call("remoteFiles.list", {{"token", t}});
    ASSERT_TRUE(listing) << message(listing);
    // A granted file lists itself as one entry with an empty relative path; the name still comes
    // from the file.
    EXPECT_EQ(paths(*listing), std::vector<std::string>{""});
    EXPECT_EQ(*listing->asObject()->at("entries").asArray()->at(0).asObject()->at("name").asString(), "one.log");

    auto job = std::make_shared<AppletRemoteJob>();
    const std::string transfer = "0A0B0C0D-0000-4000-8000-000000000001";
    // The job is placed straight into the family's tables, so its state changes only through the
    // calls below and no transfer is running behind it.
    family->jobs[id][transfer] = job;
    family->activeJob[id] = transfer;
    EXPECT_EQ(*call("remoteFiles.status", {{"id", transfer}})->asObject()->at("state").asString(), "connecting");
    // Transfer ids are compared as text, so the lower-case spelling of the same UUID is not found.
    EXPECT_EQ(message(call("remoteFiles.status", {{"id", "0a0b0c0d-0000-4000-8000-000000000001"}})),
              "Transfer is no longer available.");
    // Cancelling an id that is not active still answers true, but must leave the running job
    // alone.
    EXPECT_EQ(*call("remoteFiles.cancel", {{"id", "other"}})->asBool(), true);
    EXPECT_EQ(job->state(), "connecting");
    EXPECT_EQ(*call("remoteFiles.cancel", {{"id", transfer}})->asBool(), true);
    // Cancelled is final: a failure that arrives afterwards must not replace it.
    job->fail("later failure");
    EXPECT_EQ(*call("remoteFiles.status", {{"id", transfer}})->asObject()->at("state").asString(), "cancelled");

    EXPECT_EQ(message(call("remoteFiles.List", {})), "Unknown remote file method.");
    auto agents = call("remoteFiles.agents", {});
    EXPECT_EQ(*agents->asObject()->at("defaultAgent").asString(), "system");
    EXPECT_EQ(message(call("remoteFiles.snapshots", {})), "Log snapshots are not available.");
}

TEST_F(RemoteFilesTest, CancellingTheInstallationStopsItsOperation) {
    fs::create_directory(remote / "dir");
    const auto t = token((remote / "dir").string());
    // The listing's connection waits on a stopped server until the applet's
    // requests are cancelled.
    std::optional<std::expected<AppletJSON, AppletError>> result;
    family->handle("remoteFiles.list", {{"token", t}}, id, [&](auto r) { result = std::move(r); });
    // Waits until the server has a session, because there is nothing to stop before that.
    ASSERT_TRUE(eventually([&] { return !server->sessionProcesses().empty(); }));
    const auto sessions = server->sessionProcesses();
    // A stopped process keeps its connection open but sends nothing, so the listing cannot end by
    // itself and a reply must come from the cancellation.
    for (pid_t p : sessions) kill(p, SIGSTOP);
    family->cancel(id);
    for (int i = 0; i < 600 && !result; ++i) executor.waitAndRun(0.1);
    // Resumed after the wait and before the assertions, so a failed check does not leave stopped
    // processes behind. The saved list makes sure the same processes are resumed.
    for (pid_t p : sessions) kill(p, SIGCONT);
    ASSERT_TRUE(result);
    EXPECT_EQ(message(*result), "The SSH/SFTP operation was cancelled.");
    EXPECT_FALSE(family->hasClient(id));
}
