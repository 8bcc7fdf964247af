// Preparing an assistant launch: the launch folder and its configuration,
// "current.json", and the wrapper script the pane runs.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <set>

#include "SessionFields.h"
#include "VelmarCore/AssistantFiles.h"
#include "VelmarCore/PersonaConversation.h"
#include "VelmarPlatform/FileSystem.h"
#include "VelmarPlatform/Folder.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarRuntime/AssistantLaunchPreparation.h"

using namespace VelmarRuntimeTesting;
using VelmarRuntime::HarnessStatusContext;
using VelmarRuntime::PersonaActivationFailure;
namespace Preparation = VelmarRuntime::AssistantLaunchPreparation;
namespace files = VelmarCore::AssistantFiles;
namespace fs = std::filesystem;

namespace {

// Fixture for launches that share one session and one project identifier. A test builds a session,
// passes it to prepare(), then reads the results through files::launch and script().
class AssistantLaunchPreparationTest : public ::testing::Test {
protected:
    // Without a harness the session leaves the choice to the project, and persona = false leaves
    // personaID unset. The identifier stays the same in one test, so repeated launches count as
    // launches of one session.
    VelmarCore::AgentSession session(std::optional<std::string> harness, bool persona = true,
                                     std::optional<std::string> resume = std::nullopt) {
        SessionFields fields;
        fields.id = sessionID;
        fields.harnessID = harness;
        fields.harnessPath = "/opt/harness/bin/tool";
        if (persona) fields.personaID = VelmarCore::UUID::random();
        fields.resumeConversationID = resume;
        fields.assistant = true;
        return fields.build();
    }

    // Rebuilds the project around the given session. The launch folder under adapter is the same
    // for each call, so a second call replaces the script of the first, while its launch folder
    // under identity is a new one. identity is read at the time of the call, so a test may change
    // it beforehand.
    std::expected<VelmarRuntime::AssistantLaunchCommand, VelmarRuntime::SessionError> prepare(
        const VelmarCore::AgentSession& s, const std::string& projectHarness = "claude",
        const std::string& bridge = "/opt/velmarix/velmar-question-bridge") {
        project = makeProject((home.root() / "project").string(), projectHarness, {s}, projectID);
        HarnessStatusContext context(s, "/tmp/socket", adapter / "launch", {});
        return Preparation::prepare(context, project, s, identity, bridge, {"--print", "--verbose"});
    }

    // A script that can't be read becomes "missing", which makes the comparison fail with a
    // readable difference instead of an exception.
    std::string script() const {
        return VelmarPlatform::readFile(adapter / "launch/assistant-launch.sh", 65536).value_or("missing");
    }

    // Must stay above adapter and identity: members are initialized in order of declaration, and
    // both paths are computed from home.root().
    VelmarTesting::TemporaryHome home;
    VelmarCore::UUID sessionID = VelmarCore::UUID::random();
    VelmarCore::UUID projectID = VelmarCore::UUID::random();
    VelmarCore::VelmarProject project = makeProject("/", "claude");
    fs::path adapter = home.root() / "adapter";
    fs::path identity = home.root() / "identity";
};

}  // namespace

TEST_F(AssistantLaunchPreparationTest, OnlyPersonasOnClaudeOrCodexAreAssistants) {
    // One condition is broken at a time: the first session has a persona on another harness, the
    // second has the right harness and no persona.
    for (const auto& s : {session("gemini"), session("claude", false)}) {
        auto prepared = prepare(s);
        ASSERT_FALSE(prepared);
        EXPECT_EQ(std::get<PersonaActivationFailure>(prepared.error()), PersonaActivationFailure::unsupportedHarness);
        // The refusal has to come before the assistant folder is created.
        EXPECT_FALSE(fs::exists(identity / "assistant"));
    }
}

TEST_F(AssistantLaunchPreparationTest, AFirstLaunchWritesItsFilesAndAPlainScript) {
    auto prepared = prepare(session("claude", true, "resume-me"));
    ASSERT_TRUE(prepared);
    EXPECT_EQ(prepared->command, (std::vector<std::string>{"/bin/sh", (adapter / "launch/assistant-launch.sh").string()}));
    // Only the socket used with codex gives an endpoint; a claude launch has none.
    EXPECT_FALSE(prepared->endpoint);

    // Finds the session's current launch from the two identifiers, the way a reader of
    // "current.json" would, without knowing the launch identifier beforehand.
    auto info = files::launch(sessionID, projectID, identity / "assistant");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->harnessID, "claude");
    EXPECT_EQ(info->directory, (identity / "assistant" / info->launchID.lowercaseString()).string());
    EXPECT_TRUE(fs::is_directory(fs::path(info->directory) / "commands"));
    auto config = files::read<VelmarCore::AssistantLaunchConfiguration>(fs::path(info->directory) / "config.json", 1048576);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->info, *info);
    EXPECT_EQ(config->executable, "/opt/harness/bin/tool");
    EXPECT_EQ(config->arguments, (std::vector<std::string>{"--print", "--verbose"}));
    EXPECT_EQ(config->projectRoot, (home.root() / "project").string());
    EXPECT_EQ(config->resumeID, "resume-me");
    EXPECT_EQ(config->identityDirectory, identity.string());
    // No wait loop here, because there is no earlier launch whose end the script must await.
    EXPECT_EQ(script(), "#!/bin/sh\numask 077\nexec '/opt/velmarix/velmar-question-bridge' '--assistant-bridge' '" +
                            info->directory + "/config.json'\n");
    // No execute bit is needed, since the command hands the script to /bin/sh as an argument.
    EXPECT_EQ(fs::status(adapter / "launch/assistant-launch.sh").permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(AssistantLaunchPreparationTest, ALaterLaunchWaitsForTheEarlierOneQuotedAsTheShellReadsIt) {
    // The quote and the space in the folder name test the quoting of both paths the script holds.
    // Set before the first prepare(), so both launches land under it.
    identity = home.root() / "it's mine";
    ASSERT_TRUE(prepare(session("claude")));
    auto first = files::launch(sessionID, projectID, identity / "assistant").value();
    ASSERT_TRUE(prepare(session("claude"), "claude", "/opt/o'brien/bridge"));
    auto second = files::launch(sessionID, projectID, identity / "assistant").value();
    EXPECT_NE(first.launchID, second.launchID);
    // Inside single quotes the shell can't escape a quote, so each one closes the string, adds \'
    // and opens it again: it's becomes 'it'\''s'.
    const std::string quotedFirst = "'" + home.root().string() + "/it'\\''s mine/assistant/" + first.launchID.lowercaseString() + "/active'";
    // The loop waits while the earlier launch's "active" file exists. The count is tested before
    // the sleep, so pass 160 exits with 69 after 159 sleeps of 0.05 s, about 8 seconds.
    EXPECT_EQ(script(), "#!/bin/sh\numask 077\nattempt=0\nwhile [ -e " + quotedFirst +
                            " ]; do\n  attempt=$((attempt + 1))\n  if [ \"$attempt\" -ge 160 ]; then exit 69; fi\n"
                            "  sleep 0.05\ndone\nexec '/opt/o'\\''brien/bridge' '--assistant-bridge' '" + home.root().string() +
                            "/it'\\''s mine/assistant/" + second.launchID.lowercaseString() + "/config.json'\n");

    // Run as the pane runs it: the shell reads the quoting back to the paths.
    const fs::path bridge = home.root() / "o'brien";
    // Prints each argument followed by a bar, so that a path split at its space would show up as
    // an additional argument. The script starts it with exec, hence the execute bit in 0700.
    VelmarPlatform::writeFileAtomically(bridge, "#!/bin/sh\nprintf '%s|' \"$@\"\n", {.mode = 0700});
    ASSERT_TRUE(prepare(session("claude"), "claude", bridge.string()));
    auto third = files::launch(sessionID, projectID, identity / "assistant").value();
    // Nothing has run for the second launch, so its "active" file doesn't exist and the loop ends
    // at once. The limit of 5 seconds is shorter than the full wait, so a loop that did wait would
    // fail the test.
    auto ran = VelmarRuntime::CommandRunner().run("/bin/sh", {(adapter / "launch/assistant-launch.sh").string()},
                                                  {{"PATH", "/usr/bin:/bin"}}, std::chrono::seconds(5), 65536);
    ASSERT_TRUE(ran) << ran.error().message;
    EXPECT_EQ(*ran, "--assistant-bridge|" + third.directory + "/config.json|");
}

TEST_F(AssistantLaunchPreparationTest, CodexGetsASocketEndpointAndDropsAPendingConversation) {
    // The conversation record is kept per session and must be in place before prepare(), which
    // compares the session's resume identifier with it.
    const fs::path records = VelmarCore::PersonaConversation::directory(sessionID);
    ASSERT_TRUE(VelmarPlatform::createDirectories(records, 0700));
    ASSERT_TRUE(VelmarPlatform::writeFileAtomically(records / "conversation.json", R"({"sessionID":"thread-1","pending":true})",
                                                    {.mode = 0600}));
    // No harness of its own: the project's counts.
    auto prepared = prepare(session(std::nullopt, true, "thread-1"), "codex");
    ASSERT_TRUE(prepared);
    auto info = files::launch(sessionID, projectID, identity / "assistant").value();
    // The user's number keeps the folders of different users apart. The path is short, because a
    // Unix socket address has little room: with a four-digit user number it takes 77 bytes of the
    // 108 Linux offers.
    const std::string socket = "/tmp/velmarix-background-" + std::to_string(::getuid()) + "/codex-" +
                               info.launchID.lowercaseString() + ".sock";
    EXPECT_EQ(prepared->endpoint, "unix://" + socket);
    EXPECT_EQ(info.endpoint, prepared->endpoint);
    EXPECT_EQ(info.harnessID, "codex");
    // prepare() must leave the socket's folder in place and private to the user. It lies in /tmp,
    // not in the temporary home, so it may already exist from an earlier run.
    EXPECT_TRUE(VelmarPlatform::checkPrivateDirectory(fs::path(socket).parent_path()));
    auto config = files::read<VelmarCore::AssistantLaunchConfiguration>(fs::path(info.directory) / "config.json", 1048576);
    // The session asked for "thread-1", but the record marks that conversation as pending, so the
    // launch starts without resuming.
    EXPECT_FALSE(config->resumeID);

    // Not pending any more: the stored identifier is resumed.
    ASSERT_TRUE(VelmarPlatform::writeFileAtomically(records / "conversation.json", R"({"sessionID":"thread-1","pending":false})",
                                                    {.mode = 0600}));
    ASSERT_TRUE(prepare(session("codex", true, "thread-1")));
    // Every prepare() makes a new launch with its own folder, so both the launch and its
    // configuration are read again.
    info = files::launch(sessionID, projectID, identity / "assistant").value();
    config = files::read<VelmarCore::AssistantLaunchConfiguration>(fs::path(info.directory) / "config.json", 1048576);
    EXPECT_EQ(config->resumeID, "thread-1");
}

namespace {

// A socket file whose server is gone (bound, then closed), or one that is
// served while `keep` lives.
VelmarPlatform::FileDescriptor socketAt(const fs::path& path, int type, bool keep) {
    // The descriptor owns the socket. With keep the caller has to store the result, or the socket
    // closes at the end of the statement.
    VelmarPlatform::FileDescriptor fd(::socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Equal length is refused too, as the terminating zero needs a byte: with 108 bytes of
    // sun_path the longest path is 107.
    if (path.native().size() >= sizeof address.sun_path) {
        ADD_FAILURE() << path << " is too long for a socket address";
        return {};
    }
    // Copies the path without its terminator; the zeroed address supplies it.
    std::memcpy(address.sun_path, path.c_str(), path.native().size());
    // Binding creates the file, and closing the descriptor later does not remove it. That is how a
    // socket without a server comes about.
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0) << path;
    ::chmod(path.c_str(), 0600);
    // A stream socket accepts connections only once it listens, even if nobody calls accept. A
    // datagram socket can be reached as soon as it is bound.
    if (type == SOCK_STREAM) ::listen(fd.get(), 4);
    if (!keep) fd.reset();
    return fd;
}

}  // namespace

TEST(AssistantSocketFolder, TheSweepRemovesOnlyWhatNobodyHolds) {
    VelmarTesting::TemporaryHome home;
    const fs::path folder = home.root() / "sockets";
    fs::create_directory(folder);
    // Replacing the permissions drops the group and other bits that the umask may have left.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    VelmarPlatform::Folder sockets(folder);
    // A killed bridge's launch: its marker, its socket and its voice socket.
    ASSERT_TRUE(sockets.write("codex-a.sock.active", "true"));
    // The result is dropped on purpose: keep is false, so the descriptor is already closed and
    // only the file counts.
    socketAt(folder / "codex-a.sock", SOCK_STREAM, false);
    socketAt(folder / "codex-a.sock.voice", SOCK_DGRAM, false);
    // A live bridge holds its marker; its app-server listens.
    ASSERT_TRUE(sockets.write("codex-b.sock.active", "true"));
    // The lock, not the marker's content, tells a live bridge from a dead one: codex-a's marker
    // holds the same "true" and is swept.
    auto held = sockets.lock("codex-b.sock.active");
    ASSERT_TRUE(held);
    // Both descriptors are named variables so that the sockets stay served until the test ends.
    auto served = socketAt(folder / "codex-b.sock", SOCK_STREAM, true);
    auto voice = socketAt(folder / "codex-b.sock.voice", SOCK_DGRAM, true);
    // A session server's script marks its socket with an empty file and no lock.
    ASSERT_TRUE(sockets.write("codex-c.sock.active", ""));
    // Nobody serves this socket, yet it stays: its empty marker is enough to keep both files.
    socketAt(folder / "codex-c.sock", SOCK_STREAM, false);
    // Sockets without a marker: one served, one not.
    auto other = socketAt(folder / "codex-d.sock", SOCK_STREAM, true);
    socketAt(folder / "codex-e.sock", SOCK_STREAM, false);
    // Has the same content as a marker but not the name of one, so the sweep must leave it.
    ASSERT_TRUE(sockets.write("unrelated", "true"));

    // Of the eleven files four go: codex-a's marker, socket and voice socket, and codex-e's
    // socket.
    EXPECT_EQ(Preparation::sweepSocketFolder(folder), 4u);
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder)) left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"codex-b.sock.active", "codex-b.sock", "codex-b.sock.voice", "codex-c.sock.active",
                                           "codex-c.sock", "codex-d.sock", "unrelated"}));
    // Once its owner lets go, the marker is nobody's.
    EXPECT_FALSE(Preparation::removeUnheldMarker(folder / "codex-b.sock.active"));
    // Releasing the lock leaves the file in place, so the next call has something to remove and
    // the one after it finds nothing and answers false.
    held->release();
    EXPECT_TRUE(Preparation::removeUnheldMarker(folder / "codex-b.sock.active"));
    EXPECT_FALSE(Preparation::removeUnheldMarker(folder / "codex-b.sock.active"));
}
